// The options and binding blocks that the Setup dialog edits in the input files: a reader (file
// to values) and a line builder or writer (values to text) for each family. No Qt here, so the
// fuzz targets and benchmarks take it alone.
//
// Readers never fail: a missing, unreadable or oversized file gives the defaults. Writers keep
// every line they do not own byte for byte and replace the file as a whole (a temporary file
// beside it, flushed, then renamed over it, keeping its mode and following a symbolic link), so
// a failed write leaves the old file as it was.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Orvane::Launcher {

// Input files larger than this are neither read nor rewritten.
inline constexpr std::uint64_t MaxEditedInputFileBytes = 16u << 20;

// The line cut before its first '#', every whitespace character removed.
std::string NormaliseLine(std::string_view line);

// One edit: every line whose normalised form begins with `key` becomes `text`; appended at the
// end when no line matches.
struct InputLine {
    std::string key;
    std::string text;

    bool operator==(const InputLine&) const = default;
};

// True when the file now holds the edits. False (file untouched) when it cannot be read, is
// no regular file, is larger than MaxEditedInputFileBytes, or cannot be replaced.
bool UpdateInputLines(const std::filesystem::path& path, std::span<const InputLine> edits);

// (minimum, maximum) of "leftjoystick", "rightjoystick", "l2", "r2", each in 1..127.
struct Deadzones {
    std::array<std::pair<std::int32_t, std::int32_t>, 4> pairs{
        {{1, 127}, {1, 127}, {1, 127}, {1, 127}}};

    bool operator==(const Deadzones&) const = default;
};
inline constexpr std::array<std::string_view, 4> DeadzoneDevices{"leftjoystick", "rightjoystick",
                                                                 "l2", "r2"};

Deadzones ReadDeadzones(const std::filesystem::path& path);
std::vector<InputLine> DeadzoneLines(const Deadzones& deadzones);

bool ReadTouchpadSwipe(const std::filesystem::path& path);
InputLine TouchpadSwipeLine(bool enabled);

// Eight bindings in the order of the hotkey table, normalised; empty for unbound.
std::vector<std::string> DefaultHotkeyBindings();
std::vector<std::string> ReadHotkeyBindings(const std::filesystem::path& path);
std::vector<InputLine> HotkeyLines(std::span<const std::string> bindings);

struct TrophyListHotkeys {
    std::string keyboard;
    std::string controller;

    bool operator==(const TrophyListHotkeys&) const = default;
};
TrophyListHotkeys ReadTrophyListHotkeys(const std::filesystem::path& path);
std::vector<InputLine> TrophyListHotkeyLines(std::string_view keyboard, std::string_view controller);

// The keyboard bindings of the 32 game actions, in the order of the action table.
std::vector<std::string> DefaultKeyBindings();
std::vector<std::string> ReadKeyBindings(const std::filesystem::path& path);
bool WriteKeyBindings(const std::filesystem::path& path, std::span<const std::string> bindings);

// The controller bindings: pad output to the physical button driving it, back paddle to the
// pad output it presses, photo pad action to its combination ("l3,r2"). Empty means unbound.
struct PadMaps {
    std::map<std::string, std::string> buttons;
    std::map<std::string, std::string> paddles;
    std::map<std::string, std::string> combos;

    bool operator==(const PadMaps&) const = default;
};
PadMaps DefaultPadMaps();
PadMaps ReadPadMaps(const std::filesystem::path& path);
bool WritePadMaps(const std::filesystem::path& path, const PadMaps& maps);

// The names of a binding, sorted bytewise, duplicates kept.
std::vector<std::string> SplitBinding(std::string_view binding);

// The label (untranslated) of the first action, hotkey or the trophy list that already uses the
// same set of inputs as `candidate`; empty when none does. `bound_name` (the action or hotkey
// being bound) is never reported against itself.
std::string FindBindingUser(std::string_view candidate, std::span<const std::string> key_bindings,
                            std::span<const std::string> hotkey_bindings,
                            std::string_view trophy_list_key, std::string_view bound_name);

} // namespace Orvane::Launcher
