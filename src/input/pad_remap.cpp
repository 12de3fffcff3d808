/*
 * Turns the text of an input file into name maps for the pad's buttons, its back paddles and the
 * photo-mode actions. The three map readers fetch the file through ReadConfigLines, strip each
 * line and keep the pairs that parse. Names are checked against the fixed tables below, so a
 * misspelt one drops its line rather than reaching a map. No state is kept between calls; each
 * reader opens the file again. A missing or refused file ends in defaults for buttons and photo
 * actions, and in an empty map for paddles.
 */
#include "input/pad_remap.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"

namespace Input {

namespace {

// The two tables differ in one name: touchpad_center exists as an output only, back as an input
// only. DefaultPadButtonMap ties them together.
constexpr std::array<std::string_view, 16> PadOutputs{
    "cross", "circle", "square",  "triangle",        "l1",     "r1",       "l2",       "r2",
    "l3",    "r3",     "options", "touchpad_center", "pad_up", "pad_down", "pad_left", "pad_right",
};

constexpr std::array<std::string_view, 16> PadInputs{
    "cross", "circle", "square",  "triangle", "l1",     "r1",       "l2",       "r2",
    "l3",    "r3",     "options", "back",     "pad_up", "pad_down", "pad_left", "pad_right",
};

constexpr std::array<std::string_view, 4> Paddles{"lpaddle_high", "rpaddle_high", "lpaddle_low",
                                                  "rpaddle_low"};

constexpr std::array<std::string_view, 4> PhotoActions{
    "qln_hide_ui_pad", "qln_collection_pad", "qln_picture_roll_pad", "qln_rotate_camera_pad"};
// Paired by index with PhotoActions, so both arrays must keep the same order. Entry i is the
// button that joins the hold button; an empty entry gives the hold button alone.
constexpr std::array<std::string_view, 4> PhotoDefaultSeconds{"r2", "l1", "r1", ""};

constexpr std::string_view HoldKey = "touchpad_swipe_combo_hold";

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& names, std::string_view text) {
    return std::find(names.begin(), names.end(), text) != names.end();
}

bool IsPadOutputName(std::string_view text) {
    return Contains(PadOutputs, text);
}

bool IsInputOrPaddle(std::string_view text) {
    return IsPadInputName(text) || IsBackPaddle(text);
}

template <typename Visit>
void ForEachStrippedLine(const std::filesystem::path& path, Visit visit) {
    // A refused file counts as one without lines here; ReadConfigLines has already logged it.
    for (const std::string& line : ReadConfigLines(path).value_or(std::vector<std::string>{})) {
        visit(StripConfigLine(line));
    }
}

} // namespace

std::optional<std::vector<std::string>> ReadConfigLines(const std::filesystem::path& path) {
    const Common::FS::FileContents read = Common::FS::ReadRegularFile(path, MaxInputFileBytes);
    if (!read) {
        if (read.error.failure == Common::FS::FileFailure::Missing) {
            return std::vector<std::string>{};
        }
        LOG_ERROR(Input, "The input file {} is not read: {}", Common::FS::PathToUtf8String(path),
                  read.error.Text());
        return std::nullopt;
    }
    // Split as getline would: a last line without its line feed still counts.
    std::vector<std::string> lines;
    std::string_view rest = read.bytes;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        // Without a line feed, end is npos and substr takes the whole rest. A file ending in a
        // line feed gives no extra empty line after it.
        lines.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return lines;
}

std::span<const std::string_view> PadButtonNames() {
    return PadOutputs;
}

bool IsPadInputName(std::string_view text) {
    return Contains(PadInputs, text);
}

std::span<const std::string_view> BackPaddleNames() {
    return Paddles;
}

bool IsBackPaddle(std::string_view text) {
    return Contains(Paddles, text);
}

std::span<const std::string_view> PhotoPadActions() {
    return PhotoActions;
}

bool IsRotateCameraPad(std::string_view text) {
    return text == "qln_rotate_camera_pad";
}

std::string StripConfigLine(std::string_view line) {
    // Without a '#', find gives npos and the whole line stays. Dropping whitespace also removes
    // the carriage return of a CRLF file, which would otherwise make the last name on the line
    // unknown.
    line = line.substr(0, line.find('#'));
    std::string out;
    for (const char c : line) {
        // isspace is undefined for negative values, which a plain char can hold for bytes above
        // 127, hence the cast.
        if (!std::isspace(static_cast<unsigned char>(c))) {
            out += c;
        }
    }
    return out;
}

std::optional<std::pair<std::string, std::string>> ParsePadMapLine(std::string_view stripped) {
    const auto equals = stripped.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view output = stripped.substr(0, equals);
    // Three spellings fold into one output, so touchpad_left=l1 and touchpad_right=r1 compete for
    // the same key, and the duplicate rule of each reader decides between them.
    if (output == "touchpad_left" || output == "touchpad_right" || output == "touchpad") {
        output = "touchpad_center";
    }
    if (!IsPadOutputName(output)) {
        return std::nullopt;
    }
    // All the text after the first '=' has to be one known name: cross=l1,r1 is refused.
    std::string_view input = stripped.substr(equals + 1);
    if (input == "unmapped") {
        input = {};
    } else if (!IsInputOrPaddle(input)) {
        return std::nullopt;
    }
    return std::pair{std::string{output}, std::string{input}};
}

NameMap DefaultPadButtonMap() {
    NameMap map;
    for (const std::string_view name : PadOutputs) {
        map[std::string{name}] = name == "touchpad_center" ? "back" : std::string{name};
    }
    return map;
}

NameMap ReadPadButtonMap(const std::filesystem::path& path) {
    NameMap map;
    ForEachStrippedLine(path, [&](const std::string& line) {
        const auto pair = ParsePadMapLine(line);
        // Paddle lines belong to ReadPaddleBindings. Counted here, they would keep the defaults
        // from a file that remaps nothing else.
        if (!pair || IsBackPaddle(pair->second)) {
            return;
        }
        // The first real input for an output wins, but an unmapped entry gives way to a later
        // line: cross=unmapped, cross=circle, cross=square leaves circle.
        const auto [at, added] = map.try_emplace(pair->first, pair->second);
        if (!added && at->second.empty()) {
            at->second = pair->second;
        }
    });
    // The defaults apply as a whole or not at all: one valid line is enough to leave the outputs
    // the file does not name unmapped.
    if (map.empty()) {
        return DefaultPadButtonMap();
    }
    for (const std::string_view name : PadOutputs) {
        map.try_emplace(std::string{name});
    }
    return map;
}

NameMap ReadPaddleBindings(const std::filesystem::path& path) {
    NameMap map;
    ForEachStrippedLine(path, [&](const std::string& line) {
        const auto pair = ParsePadMapLine(line);
        if (pair && IsBackPaddle(pair->second)) {
            // The first paddle for an output is kept. Outputs without a paddle stay absent, unlike
            // in ReadPadButtonMap.
            map.try_emplace(pair->first, pair->second);
        }
    });
    return map;
}

// Rotating the camera takes a single name. Other actions take one paddle or two different names:
// l3,r2 passes, while l3 alone, l3,l3 and l3,r2,l1 fail, the last because the text after its first
// comma is no name.
bool IsValidPhotoBinding(std::string_view name, std::string_view value) {
    if (IsRotateCameraPad(name)) {
        return value.find(',') == std::string_view::npos && IsInputOrPaddle(value);
    }
    if (IsBackPaddle(value)) {
        return true;
    }
    const auto comma = value.find(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    const std::string_view first = value.substr(0, comma);
    const std::string_view second = value.substr(comma + 1);
    return first != second && IsInputOrPaddle(first) && IsInputOrPaddle(second);
}

NameMap DefaultPhotoBindings(std::string_view hold) {
    NameMap map;
    for (std::size_t i = 0; i < PhotoActions.size(); ++i) {
        const std::string_view second = PhotoDefaultSeconds[i];
        std::string value;
        // With hold l3 the first action becomes l3,r2. With hold r2 it would be r2,r2, which
        // IsValidPhotoBinding refuses, so it stays unmapped. An empty hold leaves all actions
        // unmapped.
        if (!hold.empty() && hold != second) {
            value = std::string{hold};
            if (!second.empty()) {
                value += ",";
                value += second;
            }
        }
        map[std::string{PhotoActions[i]}] = std::move(value);
    }
    return map;
}

// Looks at the name alone: a line with a bad value is still a photo line, though ParsePhotoLine
// returns nothing for it.
bool IsPhotoLine(std::string_view stripped) {
    const auto equals = stripped.find('=');
    return equals != std::string_view::npos && Contains(PhotoActions, stripped.substr(0, equals));
}

std::optional<std::pair<std::string, std::string>> ParsePhotoLine(std::string_view stripped) {
    if (!IsPhotoLine(stripped)) {
        return std::nullopt;
    }
    const auto equals = stripped.find('=');
    const std::string_view name = stripped.substr(0, equals);
    const std::string_view value = stripped.substr(equals + 1);
    if (value == "unmapped") {
        return std::pair{std::string{name}, std::string{}};
    }
    if (!IsValidPhotoBinding(name, value)) {
        return std::nullopt;
    }
    return std::pair{std::string{name}, std::string{value}};
}

NameMap ReadPhotoBindings(const std::filesystem::path& path) {
    std::string hold = "l3";
    NameMap collected;
    ForEachStrippedLine(path, [&](const std::string& line) {
        const std::string_view text = line;
        // The '=' test keeps a longer key that merely starts with HoldKey from being taken for it.
        if (text.starts_with(HoldKey) && text.size() > HoldKey.size() &&
            text[HoldKey.size()] == '=') {
            const std::string_view value = text.substr(HoldKey.size() + 1);
            if (value == "unmapped") {
                hold.clear();
            } else if (IsInputOrPaddle(value)) {
                hold = std::string{value};
            }
            return;
        }
        if (auto pair = ParsePhotoLine(text)) {
            // The last line for an action wins here, whereas the paddle reader keeps the first.
            collected[pair->first] = std::move(pair->second);
        }
    });
    // Built after the whole file is read, since the hold line may stand below the action lines.
    // The file's own bindings then replace the defaults, and an empty one from an unmapped line
    // does so too.
    NameMap map = DefaultPhotoBindings(hold);
    for (auto& [name, value] : collected) {
        map[name] = value;
    }
    return map;
}

} // namespace Input
