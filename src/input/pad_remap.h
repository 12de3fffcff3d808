// Small readers of the input files for the launcher's controller page and the prompt packs: how
// a file remaps the pad's own buttons, which back paddle drives them, and what the photo-mode
// pad functions are bound to. They accept only the line shapes they know, ignore every other
// line and report nothing. An empty text in a result means unmapped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Input {

using NameMap = std::map<std::string, std::string>;

std::span<const std::string_view> PadButtonNames();
bool IsPadInputName(std::string_view text);
std::span<const std::string_view> BackPaddleNames();
bool IsBackPaddle(std::string_view text);
std::span<const std::string_view> PhotoPadActions();
bool IsRotateCameraPad(std::string_view text);

// An input file holds a few KiB of lines; a larger one is refused.
constexpr std::uint64_t MaxInputFileBytes = 1u << 20;

// The lines of an input file, without their line feeds; none for a missing file. Nothing for one
// that is no regular file or is larger than MaxInputFileBytes, with a line in the log naming it
// (a pipe there would block the start).
std::optional<std::vector<std::string>> ReadConfigLines(const std::filesystem::path& path);

// The line cut at its first '#', every whitespace character removed.
std::string StripConfigLine(std::string_view line);
// (pad output, pad input or paddle) of a stripped remap line.
std::optional<std::pair<std::string, std::string>> ParsePadMapLine(std::string_view stripped);
NameMap DefaultPadButtonMap();
NameMap ReadPadButtonMap(const std::filesystem::path& path);
NameMap ReadPaddleBindings(const std::filesystem::path& path);

bool IsValidPhotoBinding(std::string_view name, std::string_view value);
NameMap DefaultPhotoBindings(std::string_view hold);
bool IsPhotoLine(std::string_view stripped);
std::optional<std::pair<std::string, std::string>> ParsePhotoLine(std::string_view stripped);
NameMap ReadPhotoBindings(const std::filesystem::path& path);

} // namespace Input
