/*
 * Reads and rewrites the option lines of the input files while leaving unrelated lines in place.
 * Readers pass each line through NormaliseInto, which removes blanks and comments, and match the
 * result by its "name=" prefix. Writers take one of two paths: UpdateInputLines swaps single lines
 * where they stand, and WriteBlock gathers a whole family into one block. Both end in
 * ReplaceInputFile, which puts a complete new file in the old one's place. In memory an unbound
 * entry is an empty string, in the file it is "unmapped".
 */
#include "launcher/qt/input_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "input/binding_names.h"
#include "input/game_functions.h"
#include "input/pad_remap.h"

namespace Orvane::Launcher {
namespace {

// The same six characters as BlankTable. A carriage return is among them, so a line with a Windows
// ending compares like one without, and a line holding just "\r" is blank.
bool IsInputBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsBlankInputLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(), IsInputBlank);
}

// A file's lines as views into its bytes, without their line feeds (a last line without one
// counts too). Neither moves nor copies: the views point into `bytes` where it stands.
struct InputFileText {
    InputFileText() = default;
    InputFileText(const InputFileText&) = delete;
    InputFileText& operator=(const InputFileText&) = delete;

    std::string bytes;
    std::vector<std::string_view> lines;
};

// False for a file that must not be read (no regular file, too large, unreadable), which the
// writers then leave alone; a missing file has no lines.
bool ReadInputFileLines(const std::filesystem::path& path, InputFileText& text) {
    Common::FS::FileContents read = Common::FS::ReadRegularFile(path, MaxEditedInputFileBytes);
    // Missing passes this test with no bytes, so a writer can create the file from nothing. For
    // other failures a writer must stop, or it would replace content it could not read.
    if (!read && read.error.failure != Common::FS::FileFailure::Missing) {
        LOG_WARNING(Frontend, "The input file {} is left as it is: {}",
                    Common::FS::PathToUtf8String(path), read.error.Text());
        return false;
    }
    text.bytes = std::move(read.bytes);
    // The views are cut only after the bytes have reached their final place in `text`; moving the
    // string afterwards could leave them dangling.
    std::string_view rest = text.bytes;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        // With no line feed left, `end` is npos and substr takes the whole rest. "a\n\nb" gives
        // "a", "" and "b", while "a\n" gives just "a", so a final line feed adds no empty line.
        text.lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return true;
}

// Indexed by unsigned char: a plain char may be negative for bytes from 128 up and would then
// index outside the table.
constexpr std::array<bool, 256> BlankTable = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : std::string_view{" \t\n\v\f\r"}) {
        table[c] = true;
    }
    return table;
}();

void NormaliseInto(std::string_view line, std::string& out) {
    // Sized once and trimmed after, one pass up to the '#': appending char by char costs more
    // than the whole rest of a block rewrite.
    out.resize(line.size());
    char* end = out.data();
    for (const char c : line) {
        if (c == '#') {
            break;
        }
        *end = c;
        // The character is written first and the position moves on only if it was no blank, so the
        // next character overwrites a blank. "l3, r3 # x" becomes "l3,r3". `end` never overtakes
        // the reading position, so the size set above is enough.
        end += BlankTable[static_cast<unsigned char>(c)] ? 0 : 1;
    }
    out.resize(static_cast<std::size_t>(end - out.data()));
}

// The normalised text before the line's first '=', without normalising the rest; nothing when
// the normalised line holds no '='. Most names have blanks only around them, so the view into
// the line is the answer and `scratch` is used only for blanks inside a name.
std::optional<std::string_view> NormalisedNameOf(std::string_view line, std::string& scratch) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view name = line.substr(0, equals);
    // A '#' before the '=' starts a comment that swallows the '=', so "# a = b" has no name.
    if (name.find('#') != std::string_view::npos) {
        return std::nullopt;
    }
    while (!name.empty() && BlankTable[static_cast<unsigned char>(name.front())]) {
        name.remove_prefix(1);
    }
    while (!name.empty() && BlankTable[static_cast<unsigned char>(name.back())]) {
        name.remove_suffix(1);
    }
    if (std::none_of(name.begin(), name.end(),
                     [](char c) { return BlankTable[static_cast<unsigned char>(c)]; })) {
        return name;
    }
    // Reached by a name such as "a b", which becomes "ab". The returned view then points into
    // `scratch` and holds only until the next call that uses the same buffer.
    NormaliseInto(name, scratch);
    return std::string_view{scratch};
}

// Whether a normalised name can be one of `names`, by its length and first character: a
// filter that turns away the lines of other options before any string is compared.
class NameFilter {
public:
    template <typename... Lists>
    explicit NameFilter(const Lists&... lists) {
        (Add(lists), ...);
    }
    // A true result means only "perhaps": two names of equal length and first character look the
    // same here, so the caller still has to compare strings. False is certain.
    bool MayHold(std::string_view name) const {
        if (name.empty() || name.size() >= Lengths) {
            return unfiltered; // the table cannot tell: let it through
        }
        const auto first = static_cast<unsigned char>(name[0]);
        // For "l3" the length selects row 2; 'l' is 108, so 108 >> 6 selects word 1 and 108 & 63
        // selects bit 44.
        return (first_chars[name.size()][first >> 6] >> (first & 63) & 1) != 0;
    }

private:
    static constexpr std::size_t Lengths = 64;
    template <typename List>
    void Add(const List& list) {
        for (const std::string_view name : list) {
            if (name.empty() || name.size() >= Lengths) {
                // A listed name that the table has no row for cannot be filtered by it, so from
                // then on names of such lengths are let through.
                unfiltered = true;
                continue;
            }
            const auto first = static_cast<unsigned char>(name[0]);
            first_chars[name.size()][first >> 6] |= std::uint64_t{1} << (first & 63);
        }
    }
    // One row per name length, each with 256 bits, one for each possible first byte, split into
    // four 64-bit words.
    std::array<std::array<std::uint64_t, 4>, Lengths> first_chars{};
    bool unfiltered = false;
};

template <typename Visit>
void ForEachNormalisedInputLine(const std::filesystem::path& path, Visit visit) {
    InputFileText text;
    if (!ReadInputFileLines(path, text)) {
        // An unreadable file causes no visit, so the readers return whatever they started with,
        // usually the defaults.
        return;
    }
    std::string normalised;
    for (const std::string_view line : text.lines) {
        // The buffer is reused for the next line, so a visitor must copy what it wants to keep.
        // Blank and comment lines arrive as empty strings.
        NormaliseInto(line, normalised);
        visit(normalised);
    }
}

// The file a symbolic link chain ends at; nothing for a loop or an unreadable link.
std::optional<std::filesystem::path> FollowInputFileLinks(std::filesystem::path path) {
    // The bound turns a loop of links into a failure after 40 steps instead of an endless walk.
    for (int depth = 0; depth < 40; ++depth) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(path, error);
        // A path that does not exist is not an error here: it is no link and is returned, so a
        // link to a missing file leads to that file being created.
        if (error && error != std::errc::no_such_file_or_directory) {
            return std::nullopt;
        }
        if (!std::filesystem::is_symlink(status)) {
            return path;
        }
        const std::filesystem::path link = std::filesystem::read_symlink(path, error);
        if (error) {
            return std::nullopt;
        }
        // A relative link counts from the folder that holds the link, not from the working
        // directory.
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return std::nullopt;
}

// Replaces the file by `bytes` whole: a reader sees the old file or the new one, never a part.
bool ReplaceInputFile(const std::filesystem::path& path, std::string_view bytes) {
    // Renaming over a symbolic link would replace the link, so the file it leads to is the one
    // replaced and the link stays.
    const auto target = FollowInputFileLinks(path);
    if (!target) {
        return false;
    }
    struct stat old {};
    const bool existed = ::stat(target->c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode)) {
        return false;
    }
    static std::atomic<unsigned> serial{0};
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = *target;
        // The temporary file sits beside the target because rename cannot cross file systems.
        // Process id and serial number keep concurrent writers apart, and O_EXCL below detects a
        // leftover of the same name, for which the next number is tried.
        temp += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(serial++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    struct stat made {};
    // The new file gets its mode from 0666 and the umask, so an existing file's permission bits
    // are carried over when they differ. fchmod is not subject to the umask.
    if (existed && (::fstat(fd, &made) != 0 || (made.st_mode & 07777) != (old.st_mode & 07777))) {
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    }
    // The data is flushed before the rename, so that after a crash the name does not stand for a
    // file whose contents never reached the disk.
    ok = ok && Common::FS::WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // close comes first in the expression so that it runs even after an earlier failure; its own
    // error also counts.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target->c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
    }
    return ok;
}

bool WriteInputFileLines(const std::filesystem::path& path,
                         const std::vector<std::string_view>& lines) {
    std::size_t size = 0;
    for (const std::string_view line : lines) {
        // One byte more for the line feed that each line gets, including a last line that had
        // none.
        size += line.size() + 1;
    }
    // The same limit that ReadInputFileLines applies: a larger file could be written but not read
    // again. Nothing has been touched at this point.
    if (size > MaxEditedInputFileBytes) {
        return false;
    }
    std::string bytes;
    bytes.reserve(size);
    for (const std::string_view line : lines) {
        bytes += line;
        bytes += '\n';
    }
    return ReplaceInputFile(path, bytes);
}

// -?[0-9]+ fitting a signed 32-bit integer.
std::optional<std::int32_t> ParseDeadzoneNumber(std::string_view text) {
    const std::string_view digits = text.starts_with("-") ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                       [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports overflow as an error, so a number such as 99999999999 is refused, not cut
    // down. "-5" is accepted and left for the caller to clamp.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Lines dropped by a block writer are replaced by its block, which stands where the first of
// them stood; runs of blank lines left behind shrink to one.
// `candidate` sees the normalised name before '=' alone and must hold for every line `dropped`
// may take; only those lines are normalised whole.
template <typename Candidate, typename Dropped>
bool WriteBlock(const std::filesystem::path& path, std::vector<std::string> block,
                bool comment_when_new, Candidate candidate, Dropped dropped) {
    InputFileText text;
    if (!ReadInputFileLines(path, text)) {
        return false;
    }
    std::vector<std::string_view> kept;
    // The 3 leaves room for the blank line and heading of a new block and for the separating blank
    // line after it.
    kept.reserve(text.lines.size() + block.size() + 3);
    std::optional<std::size_t> first_dropped;
    std::string scratch;
    std::string normalised;
    for (const std::string_view line : text.lines) {
        bool drop = false;
        const std::optional<std::string_view> name = NormalisedNameOf(line, scratch);
        // The cheap test on the name comes first, so most lines of other options are never
        // normalised whole. A line without a name cannot be dropped.
        if (name && candidate(*name)) {
            NormaliseInto(line, normalised);
            drop = dropped(std::string_view{normalised});
        }
        if (drop) {
            if (!first_dropped) {
                // An index into the surviving lines, not into the file, because that is where the
                // block is inserted below.
                first_dropped = kept.size();
            }
            continue;
        }
        // Looks at the last survivor, so two blank lines that had only dropped lines between them
        // become one.
        if (IsBlankInputLine(line) && !kept.empty() && IsBlankInputLine(kept.back())) {
            continue;
        }
        kept.push_back(line);
    }
    if (!first_dropped && comment_when_new) {
        block.insert(block.begin(), {std::string{}, "# Controller bindings"});
    }
    // The block's strings stay put from here on: the views below point into them.
    const std::size_t at = first_dropped.value_or(kept.size());
    // Keeps a blank line between the block and what follows. For "a", "", dropped, "", "b" the
    // second blank was skipped above, `at` is 2 and points at "b", so the block brings its own
    // blank line.
    if (at < kept.size() && !IsBlankInputLine(kept[at])) {
        block.emplace_back();
    }
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
    return WriteInputFileLines(path, kept);
}

// Keyboard names and "unmapped" only, a ',' at the very end aside.
bool IsKeyboardValue(std::string_view value) {
    if (value.empty()) {
        return true;
    }
    // One trailing comma is tolerated: "a,b," is checked as "a" and "b".
    if (value.back() == ',') {
        value.remove_suffix(1);
    }
    while (true) {
        const std::size_t comma = value.find(',');
        if (!Input::KeyCodes.contains(value.substr(0, comma))) {
            return false;
        }
        if (comma == std::string_view::npos) {
            return true;
        }
        value.remove_prefix(comma + 1);
    }
}

// Names that an older layout could use on the left of a keyboard line. Pad lines use some of the
// same names, so WriteKeyBindings also checks the value before it drops such a line.
bool IsOldKeyboardOutput(std::string_view name) {
    if (name == "r2" || name == "l3") {
        return true;
    }
    const auto actions = Input::GameActions();
    return std::any_of(actions.begin(), actions.end(), [name](const Input::GameAction& action) {
        return !action.pad_binding.empty() && action.pad_binding == name;
    });
}

std::string InputOptionLine(std::string_view name, std::string_view value) {
    std::string line{name};
    line += " = ";
    // An empty value is spelled out, since the readers turn "unmapped" back into an empty string.
    line += value.empty() ? std::string_view{"unmapped"} : value;
    return line;
}

std::string MapValueOrEmpty(const std::map<std::string, std::string>& map, std::string_view key) {
    const auto found = map.find(std::string{key});
    return found == map.end() ? std::string{} : found->second;
}

} // namespace

std::string NormaliseLine(std::string_view line) {
    std::string out;
    NormaliseInto(line, out);
    return out;
}

// Replaces every line whose normalised text starts with an edit's key and appends the edits that
// matched none. Duplicates all receive the new text, so it makes no difference which of them a
// reader prefers. The lines become views into `edits`, which must stay unchanged until the write
// is done.
bool UpdateInputLines(const std::filesystem::path& path, std::span<const InputLine> edits) {
    InputFileText text;
    if (!ReadInputFileLines(path, text)) {
        return false;
    }
    std::vector<bool> done(edits.size(), false);
    std::string normalised;
    for (std::string_view& line : text.lines) {
        NormaliseInto(line, normalised);
        for (std::size_t i = 0; i < edits.size(); ++i) {
            if (normalised.starts_with(edits[i].key)) {
                line = edits[i].text;
                done[i] = true;
            }
        }
    }
    for (std::size_t i = 0; i < edits.size(); ++i) {
        if (!done[i]) {
            text.lines.push_back(edits[i].text);
        }
    }
    return WriteInputFileLines(path, text.lines);
}

Deadzones ReadDeadzones(const std::filesystem::path& path) {
    Deadzones deadzones;
    ForEachNormalisedInputLine(path, [&](const std::string& line) {
        for (std::size_t device = 0; device < DeadzoneDevices.size(); ++device) {
            // The comma ends the device name, so a name that is merely the start of another one
            // does not match.
            const std::string prefix = "analog_deadzone=" + std::string{DeadzoneDevices[device]} + ",";
            if (!line.starts_with(prefix)) {
                continue;
            }
            const std::string_view rest = std::string_view{line}.substr(prefix.size());
            const std::size_t comma = rest.find(',');
            if (comma == std::string_view::npos) {
                continue;
            }
            const auto low = ParseDeadzoneNumber(rest.substr(0, comma));
            // A third value leaves a comma in this part, the number fails to parse and the whole
            // line is ignored. An earlier valid line then keeps its effect.
            const auto high = ParseDeadzoneNumber(rest.substr(comma + 1));
            if (low && high) {
                // The last valid line for a device wins. Each value is clamped by itself, so
                // "0,200" becomes 1 and 127, but a minimum above its maximum is not reordered.
                deadzones.pairs[device] = {std::clamp(*low, 1, 127), std::clamp(*high, 1, 127)};
            }
        }
    });
    return deadzones;
}

std::vector<InputLine> DeadzoneLines(const Deadzones& deadzones) {
    std::vector<InputLine> lines;
    for (std::size_t device = 0; device < DeadzoneDevices.size(); ++device) {
        const std::string name{DeadzoneDevices[device]};
        const auto [low, high] = deadzones.pairs[device];
        // The key is in the normalised form that UpdateInputLines compares with, the text is what
        // lands in the file. They differ in blanks only, so a written line is found again by the
        // same key.
        lines.push_back({"analog_deadzone=" + name + ",", "analog_deadzone = " + name + ", " +
                                                              std::to_string(low) + ", " +
                                                              std::to_string(high)});
    }
    return lines;
}

bool ReadTouchpadSwipe(const std::filesystem::path& path) {
    constexpr std::string_view Prefix = "touchpad_swipe_enabled=";
    bool enabled = false;
    ForEachNormalisedInputLine(path, [&](const std::string& line) {
        if (line.starts_with(Prefix)) {
            const std::string_view rest = std::string_view{line}.substr(Prefix.size());
            // Assigned for each matching line, so the last one decides, and any value other than
            // "true" or "1" switches it off.
            enabled = rest == "true" || rest == "1";
        }
    });
    return enabled;
}

InputLine TouchpadSwipeLine(bool enabled) {
    return {"touchpad_swipe_enabled=",
            std::string{"touchpad_swipe_enabled = "} + (enabled ? "true" : "false")};
}

std::vector<std::string> DefaultHotkeyBindings() {
    std::vector<std::string> bindings;
    for (const Input::HotkeyDefault& hotkey : Input::HotkeyDefaults()) {
        bindings.push_back(NormaliseLine(hotkey.input));
    }
    return bindings;
}

// Starts from the defaults, so a hotkey without a line keeps its default, while "unmapped" unbinds
// it. With several lines for one hotkey the last wins.
std::vector<std::string> ReadHotkeyBindings(const std::filesystem::path& path) {
    std::vector<std::string> bindings = DefaultHotkeyBindings();
    const auto hotkeys = Input::HotkeyDefaults();
    ForEachNormalisedInputLine(path, [&](const std::string& line) {
        for (std::size_t i = 0; i < hotkeys.size(); ++i) {
            const std::string prefix = std::string{hotkeys[i].name} + "=";
            if (line.starts_with(prefix)) {
                const std::string rest = line.substr(prefix.size());
                bindings[i] = rest == "unmapped" ? std::string{} : rest;
            }
        }
    });
    return bindings;
}

std::vector<InputLine> HotkeyLines(std::span<const std::string> bindings) {
    std::vector<InputLine> lines;
    const auto hotkeys = Input::HotkeyDefaults();
    for (std::size_t i = 0; i < hotkeys.size(); ++i) {
        // A list shorter than the hotkeys is allowed: the remaining ones are written as
        // "unmapped". Normalising first means "a,  b" and "a,b" both come out as "a, b".
        const std::string value = i < bindings.size() ? NormaliseLine(bindings[i]) : std::string{};
        std::string joined;
        for (const char c : value) {
            joined += c;
            if (c == ',') {
                joined += ' ';
            }
        }
        const std::string name{hotkeys[i].name};
        lines.push_back({name + "=", InputOptionLine(name, joined)});
    }
    return lines;
}

TrophyListHotkeys ReadTrophyListHotkeys(const std::filesystem::path& path) {
    constexpr std::string_view Keyboard = "hotkey_trophy_list=";
    constexpr std::string_view Controller = "hotkey_trophy_list_pad=";
    TrophyListHotkeys hotkeys;
    ForEachNormalisedInputLine(path, [&](const std::string& line) {
        // The '=' in the prefix separates the two options, as the keyboard name is also the
        // beginning of the controller name.
        if (line.starts_with(Keyboard)) {
            hotkeys.keyboard = line.substr(Keyboard.size());
        } else if (line.starts_with(Controller)) {
            hotkeys.controller = line.substr(Controller.size());
        }
    });
    for (std::string* binding : {&hotkeys.keyboard, &hotkeys.controller}) {
        if (*binding == "unmapped") {
            binding->clear();
        }
    }
    return hotkeys;
}

std::vector<InputLine> TrophyListHotkeyLines(std::string_view keyboard, std::string_view controller) {
    return {{"hotkey_trophy_list=", InputOptionLine("hotkey_trophy_list", keyboard)},
            {"hotkey_trophy_list_pad=", InputOptionLine("hotkey_trophy_list_pad", controller)}};
}

std::vector<std::string> DefaultKeyBindings() {
    std::vector<std::string> bindings;
    for (const Input::GameAction& action : Input::GameActions()) {
        bindings.emplace_back(action.default_key);
    }
    return bindings;
}

// Differs from the hotkeys in two ways: one known action line in the file discards all defaults,
// and the first line for an action wins, not the last.
std::vector<std::string> ReadKeyBindings(const std::filesystem::path& path) {
    std::vector<std::string> bindings = DefaultKeyBindings();
    const auto actions = Input::GameActions();
    std::vector<bool> seen(actions.size(), false);
    bool any = false;
    ForEachNormalisedInputLine(path, [&](const std::string& line) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            return;
        }
        const Input::GameAction* action = Input::FindGameAction(line.substr(0, equals));
        if (action == nullptr) {
            return;
        }
        if (!any) {
            // From here on the file counts as complete: an action it does not mention is unbound
            // instead of keeping a default key that may already serve another action.
            std::fill(bindings.begin(), bindings.end(), std::string{});
            any = true;
        }
        // Works only because FindGameAction returns a pointer into the same array that GameActions
        // exposes; the distance is the action's index.
        const auto index = static_cast<std::size_t>(action - actions.data());
        if (seen[index]) {
            return;
        }
        seen[index] = true;
        const std::string value = line.substr(equals + 1);
        bindings[index] = value == "unmapped" ? std::string{} : value;
    });
    return bindings;
}

bool WriteKeyBindings(const std::filesystem::path& path, std::span<const std::string> bindings) {
    std::vector<std::string> block;
    const auto actions = Input::GameActions();
    for (std::size_t i = 0; i < actions.size(); ++i) {
        block.push_back(InputOptionLine(actions[i].key, i < bindings.size() ? bindings[i] : ""));
    }
    // Broader than the test on the whole line below, as WriteBlock requires: it sees the name
    // alone and cannot yet tell a keyboard line from a pad line.
    const auto candidate = [](std::string_view name) {
        return Input::FindGameAction(name) != nullptr || IsOldKeyboardOutput(name);
    };
    return WriteBlock(path, std::move(block), false, candidate, [](std::string_view line) {
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return false;
        }
        const std::string_view name = line.substr(0, equals);
        // A line named after an action always goes. One with an old output name goes only if its
        // value consists of keyboard names, so a line binding that output to a pad button stays.
        return Input::FindGameAction(name) != nullptr ||
               (IsOldKeyboardOutput(name) && IsKeyboardValue(line.substr(equals + 1)));
    });
}

PadMaps DefaultPadMaps() {
    // The empty middle member means that no back paddle is assigned.
    return {Input::DefaultPadButtonMap(), {}, Input::DefaultPhotoBindings("l3")};
}

PadMaps ReadPadMaps(const std::filesystem::path& path) {
    PadMaps maps;
    maps.buttons = Input::ReadPadButtonMap(path);
    ForEachNormalisedInputLine(path, [&](const std::string& line) {
        const auto pair = Input::ParsePadMapLine(line);
        if (pair && Input::IsBackPaddle(pair->second)) {
            // The file has the output on the left and the paddle on the right; the map is keyed by
            // paddle. try_emplace keeps the first output found for a paddle and ignores later
            // ones.
            maps.paddles.try_emplace(pair->second, pair->first);
        }
    });
    maps.combos = Input::ReadPhotoBindings(path);
    return maps;
}

// Builds one block in a fixed order: a line for each pad button name, then the assigned paddles,
// then the photo actions. Unbound buttons and actions are written as "unmapped", unassigned
// paddles get no line.
bool WritePadMaps(const std::filesystem::path& path, const PadMaps& maps) {
    std::vector<std::string> block;
    for (const std::string_view output : Input::PadButtonNames()) {
        block.push_back(InputOptionLine(output, MapValueOrEmpty(maps.buttons, output)));
    }
    if (!maps.paddles.empty()) {
        for (const std::string_view paddle : Input::BackPaddleNames()) {
            const std::string output = MapValueOrEmpty(maps.paddles, paddle);
            if (!output.empty()) {
                // Turned back into the file's direction, output first. The same output may thus
                // have two lines, one for its button and one for a paddle.
                block.push_back(output + " = " + std::string{paddle});
            }
        }
    }
    for (const std::string_view action : Input::PhotoPadActions()) {
        std::string combo = MapValueOrEmpty(maps.combos, action);
        if (const std::size_t comma = combo.find(','); comma != std::string::npos) {
            // Cosmetic only: "l3,r3" is written as "l3, r3", and normalising removes the blank
            // again on reading.
            combo.insert(comma + 1, " ");
        }
        block.push_back(InputOptionLine(action, combo));
    }
    // Every name the pad line parser takes, its touchpad aliases included, and the combo actions.
    static constexpr std::array<std::string_view, 3> Touchpad{"touchpad", "touchpad_left",
                                                             "touchpad_right"};
    // Built on the first call and reused, which relies on the Input name lists staying the same
    // while the program runs.
    static const NameFilter filter{Input::PadButtonNames(), Input::PhotoPadActions(), Touchpad};
    const auto candidate = [](std::string_view name) {
        if (!filter.MayHold(name)) {
            return false;
        }
        const auto outputs = Input::PadButtonNames();
        const auto actions = Input::PhotoPadActions();
        return std::find(Touchpad.begin(), Touchpad.end(), name) != Touchpad.end() ||
               std::find(outputs.begin(), outputs.end(), name) != outputs.end() ||
               std::find(actions.begin(), actions.end(), name) != actions.end();
    };
    return WriteBlock(path, std::move(block), true, candidate, [](std::string_view line) {
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return false;
        }
        // Button and paddle lines are recognised by the parser that also reads them, so a line it
        // rejects, such as a keyboard line with the same output name, is left in the file.
        if (Input::ParsePadMapLine(line)) {
            return true;
        }
        const auto actions = Input::PhotoPadActions();
        return std::find(actions.begin(), actions.end(), line.substr(0, equals)) != actions.end();
    });
}

// Gives a form in which two bindings can be compared whatever their order: "r3, l3" and "l3,r3"
// both yield l3 and r3. Empty parts are skipped, so a blank binding or stray commas yield no
// names.
std::vector<std::string> SplitBinding(std::string_view binding) {
    const std::string normalised = NormaliseLine(binding);
    std::vector<std::string> names;
    std::string_view rest = normalised;
    while (true) {
        const std::size_t comma = rest.find(',');
        if (const std::string_view name = rest.substr(0, comma); !name.empty()) {
            names.emplace_back(name);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Returns the label of the first other user of the binding, or an empty string if it is free.
// `bound_name` is the entry being edited, skipped so that it does not clash with itself.
std::string FindBindingUser(std::string_view candidate, std::span<const std::string> key_bindings,
                            std::span<const std::string> hotkey_bindings,
                            std::string_view trophy_list_key, std::string_view bound_name) {
    const auto names = SplitBinding(candidate);
    // Without this exit an empty candidate would equal every unbound entry and be reported as
    // taken.
    if (names.empty()) {
        return {};
    }
    const auto actions = Input::GameActions();
    for (std::size_t i = 0; i < actions.size() && i < key_bindings.size(); ++i) {
        // The complete name lists must agree, so "a" does not clash with "a,b". The loop's second
        // bound allows a binding list shorter than the actions.
        if (actions[i].key != bound_name && SplitBinding(key_bindings[i]) == names) {
            return std::string{actions[i].label};
        }
    }
    const auto hotkeys = Input::HotkeyDefaults();
    for (std::size_t i = 0; i < hotkeys.size() && i < hotkey_bindings.size(); ++i) {
        if (hotkeys[i].name != bound_name && SplitBinding(hotkey_bindings[i]) == names) {
            return std::string{hotkeys[i].label};
        }
    }
    // The trophy list key is in neither table, so its name and label are spelled out here. It is
    // checked last, after the actions and hotkeys.
    if (bound_name != "hotkey_trophy_list" && SplitBinding(trophy_list_key) == names) {
        return "Trophy List in Game";
    }
    return {};
}

} // namespace Orvane::Launcher
