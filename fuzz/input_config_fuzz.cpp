// Parses arbitrary bytes as the input files a game start reads (the global file, the game's own
// and a prompt pack's), then with the small readers the launcher and the prompt packs use on
// the same file. Every binding the parse keeps must name an output of the pad.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/path_util.h"
#include "fuzz_support.h"
#include "input/input_handler.h"
#include "input/neighbours.h"
#include "input/pad_remap.h"

namespace {

constexpr const char* Serial = "CUSA00001";

void Write(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::abort();
    }
}

const std::filesystem::path& PackFile() {
    static const std::filesystem::path file = [] {
        const auto path = Fuzz::ScratchDir() / "pack_input.ini";
        Input::Neighbours::Update(
            [path](Input::Neighbours::Hooks& hooks) { hooks.active_input_ini = [path] { return path; }; });
        return path;
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "input_config";
    std::filesystem::create_directories(folder);
    for (const char* name : {"global.ini", "default.ini", "CUSA00001.ini"}) {
        Write(folder / name, data, size);
    }
    Write(PackFile(), data, size);
    Input::ParseInputConfig(Serial);
    for (const Input::Binding& binding : Input::CurrentBindings()) {
        if (binding.output == nullptr) {
            std::abort();
        }
    }
    const auto game_file = folder / "CUSA00001.ini";
    (void)Input::ReadPadButtonMap(game_file);
    (void)Input::ReadPaddleBindings(game_file);
    (void)Input::ReadPhotoBindings(game_file);
    return 0;
}

// The pad slots live as long as the process, by design: a colour line is the first to make them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:Input::GameControllers::GameControllers\n";
}
