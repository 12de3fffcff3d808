// Where a game is: the game folder (or ".zar" archive) mounted as /app0 and the executable's path
// inside it, from the path the program was given; and the identity values of its param.sfo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class PSF;

namespace Core {

struct GamePaths {
    std::filesystem::path file;        // the executable's host path (or path through an archive)
    std::filesystem::path game_folder; // mounted as /app0
    std::filesystem::path relative;    // the executable inside the game folder; empty: none
};

// A folder gets "eboot.bin" appended; a path through a ".zar" archive splits at the archive
// (a bare archive file means its "eboot.bin"). Without `override_root` the game folder is the
// executable's folder, or the archive, and an update or mods overlay ("Title-UPDATE",
// "Title-patch", "Title-mods") is replaced by its base game beside it when one exists.
GamePaths ResolveGamePaths(std::filesystem::path file,
                           const std::optional<std::filesystem::path>& override_root);

struct GameParams {
    std::string serial;
    std::string title = "Unknown title";
    std::uint32_t firmware_version = 0x4700000;
    std::string app_version = "Unknown version";
    std::uint32_t attributes = 0;
    std::uint32_t psf_sdk_version = 0x4700000;
};

// The console's serial form: four capital letters, then five digits ("CUSA12345").
inline constexpr std::size_t SerialLetters = 4;
inline constexpr std::size_t SerialDigits = 5;
bool IsSerial(std::string_view text);

// The identity values of a parsed param.sfo, with the defaults for absent keys. A serial that
// is not of the console's form is left empty (with a warning in the log).
GameParams ReadGameParams(const PSF& psf);

} // namespace Core
