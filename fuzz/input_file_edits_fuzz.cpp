// Arbitrary bytes as the input file the launcher edits: the option updater and the two block
// writers run over it, every line they do not own must stay (in order), what they wrote must
// read back, and the game's own parser must still take the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/path_util.h"
#include "fuzz_support.h"
#include "input/input_handler.h"
#include "launcher/qt/input_files.h"

namespace {

using namespace Orvane::Launcher;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return lines;
}

std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void Write(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Check(static_cast<bool>(out));
}

// Every line of `before` that `kept` says stays is found in `after`, in the same order.
template <typename Kept>
void ExpectKeptInOrder(const std::vector<std::string>& before, const std::vector<std::string>& after,
                       Kept kept) {
    std::size_t at = 0;
    for (const std::string& line : before) {
        if (!kept(line)) {
            continue;
        }
        while (at < after.size() && after[at] != line) {
            ++at;
        }
        Check(at < after.size());
        ++at;
    }
}

bool IsBlank(std::string_view line) {
    return line.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "input_config";
    std::filesystem::create_directories(folder);
    const auto file = folder / "CUSA00001.ini";
    Write(folder / "global.ini", nullptr, 0);
    Write(file, data, size);
    const std::vector<std::string> original = Lines(Read(file));

    // Options: a line no edit key begins stays where it was.
    std::vector<InputLine> edits = DeadzoneLines(Deadzones{});
    edits.push_back(TouchpadSwipeLine(true));
    const auto hotkeys = HotkeyLines(DefaultHotkeyBindings());
    edits.insert(edits.end(), hotkeys.begin(), hotkeys.end());
    Check(UpdateInputLines(file, edits));
    const std::vector<std::string> updated = Lines(Read(file));
    Check(updated.size() >= original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
        const std::string normalised = NormaliseLine(original[i]);
        bool edited = false;
        for (const InputLine& edit : edits) {
            edited = edited || normalised.starts_with(edit.key);
        }
        Check(edited || updated[i] == original[i]);
    }
    Check(ReadTouchpadSwipe(file));
    Check(ReadHotkeyBindings(file) == DefaultHotkeyBindings());
    Check(ReadDeadzones(file) == Deadzones{});

    // Blocks: lines without '=' are no binding and stay (blank runs aside).
    const auto no_binding = [](const std::string& line) {
        return NormaliseLine(line).find('=') == std::string::npos && !IsBlank(line);
    };
    Check(WriteKeyBindings(file, DefaultKeyBindings()));
    Check(ReadKeyBindings(file) == DefaultKeyBindings());
    Check(WritePadMaps(file, DefaultPadMaps()));
    const std::vector<std::string> written = Lines(Read(file));
    ExpectKeptInOrder(updated, written, no_binding);
    const PadMaps read = ReadPadMaps(file);
    Check(read.buttons == DefaultPadMaps().buttons && read.paddles.empty());
    Check(ReadKeyBindings(file) == DefaultKeyBindings());

    Input::ParseInputConfig("CUSA00001");
    for (const Input::Binding& binding : Input::CurrentBindings()) {
        Check(binding.output != nullptr);
    }
    return 0;
}
