/*
 * Turns the path the program was given into a game folder, an executable and the path between
 * them, and reads the game's identity out of its param.sfo. ResolveGamePaths first settles on one
 * executable, then splits the path at a ".zar" component, takes the given root, or uses the parent
 * folder, and last swaps an overlay folder for its base game. The file checks use the non-throwing
 * filesystem calls, so a path that can't be examined counts as absent. ReadGameParams works on its
 * own and keeps a default for each key the file lacks.
 */
#include "Orvane/game_paths.h"

#include <array>
#include <charconv>
#include <string_view>
#include <system_error>

#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/file_format/psf.h"

namespace Core {

namespace fs = std::filesystem;

namespace GamePathsDetail {

// The parent folder is made relative to `folder` with links resolved, then the untouched file name
// is put back: /games/A/bin/x.elf against /games/A gives "bin", then "bin/x.elf". An empty result
// means there is no usable path inside the folder.
fs::path RelativeOrLexical(const fs::path& file, const fs::path& folder) {
    std::error_code ec;
    // Only the folders are resolved: the executable itself may be a link to a file kept
    // elsewhere (players keep large files on other drives), and resolving it would take the
    // path out of the game folder.
    fs::path relative;
    if (file.has_filename() && file.filename() != "." && file.filename() != "..") {
        relative = fs::relative(file.parent_path(), folder, ec);
        if (!ec) {
            // When the executable lies directly in the folder the relative parent is ".", and
            // joining would give "./eboot.bin" instead of "eboot.bin".
            relative = relative == "." ? file.filename() : relative / file.filename();
        }
    } else {
        relative = fs::relative(file, folder, ec);
    }
    if (ec) {
        LOG_WARNING(Common_Filesystem,
                    "Failed to canonicalize executable path {} relative to {}: {}. Falling back "
                    "to lexical path resolution.",
                    Common::FS::PathToUtf8String(file), Common::FS::PathToUtf8String(folder),
                    ec.message());
        // Works on the text of the paths alone, so it needs no access to the disk; it gives an
        // empty path when the two have no common root.
        relative = file.lexically_relative(folder);
    }
    // "." means the file is the folder itself: there is no executable inside.
    if (relative == ".") {
        relative.clear();
    }
    return relative;
}

bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool IsRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

} // namespace GamePathsDetail

using namespace GamePathsDetail;

namespace GamePathsDetail {

// The base game's name when the folder's name (without ".zar") ends in an overlay marker.
std::optional<std::string> OverlayBaseName(const fs::path& overlay) {
    // Only a ".zar" ending is cut off. Taking the stem of each name would damage a folder with a
    // dot in it, such as "Game v1.2-patch".
    fs::path name = overlay.filename();
    if (name.extension() == ".zar") {
        name = name.stem();
    }
    const std::string text = name.string();
    static constexpr std::array<std::string_view, 3> Endings{"-UPDATE", "-patch", "-mods"};
    for (const std::string_view ending : Endings) {
        // The strict size comparison keeps a folder called just "-mods" from giving an empty base
        // name. "CUSA12345-UPDATE.zar" has become "CUSA12345-UPDATE" by now and gives "CUSA12345".
        // The match is case-sensitive.
        if (text.size() > ending.size() && std::string_view{text}.ends_with(ending)) {
            return text.substr(0, text.size() - ending.size());
        }
    }
    return std::nullopt;
}

// Tries the name as a folder, then as an archive, then with ".zar" added, so an unpacked base game
// wins over an archive beside it.
std::optional<fs::path> ResolveBaseCandidate(const fs::path& candidate) {
    if (IsFolder(candidate)) {
        return candidate;
    }
    if (candidate.extension() == ".zar" && IsRegularFile(candidate)) {
        return candidate;
    }
    fs::path archive = candidate;
    // Appends instead of replacing the extension: "Game v1.2" must become "Game v1.2.zar", not
    // "Game v1.zar".
    archive += ".zar";
    if (IsRegularFile(archive)) {
        return archive;
    }
    return std::nullopt;
}

} // namespace GamePathsDetail

using namespace GamePathsDetail;

GamePaths ResolveGamePaths(fs::path file, const std::optional<fs::path>& override_root) {
    if (IsFolder(file)) {
        file /= "eboot.bin";
    }

    fs::path archive;
    fs::path inner;
    {
        fs::path prefix;
        bool found = false;
        // Splits at the first ".zar" component: /games/A.zar/bin/x.elf gives the archive
        // /games/A.zar and the inner path bin/x.elf. A later ".zar" component stays part of the
        // inner path.
        for (const fs::path& component : file) {
            if (found) {
                inner /= component;
                continue;
            }
            prefix /= component;
            if (component.extension() == ".zar") {
                archive = prefix;
                found = true;
            }
        }
        // The default executable is filled in only for an archive that exists as a file; otherwise
        // `inner`, and with it `relative`, stays empty.
        if (found && inner.empty() && IsRegularFile(archive)) {
            inner = "eboot.bin";
        }
    }

    GamePaths paths;
    bool overlay_resolution = true;
    // An archive in the path is taken before `override_root` is looked at.
    if (!archive.empty()) {
        paths.game_folder = archive;
        file = archive / inner;
        paths.relative = inner;
    } else if (override_root) {
        paths.game_folder = *override_root;
        paths.relative = RelativeOrLexical(file, paths.game_folder);
        // A root the caller chose is kept as it is, even when its name ends like an overlay's.
        overlay_resolution = false;
    } else {
        paths.game_folder = file.parent_path();
        paths.relative = RelativeOrLexical(file, paths.game_folder);
    }
    paths.file = file;

    if (overlay_resolution) {
        if (const auto name = OverlayBaseName(paths.game_folder)) {
            const fs::path overlay = paths.game_folder;
            if (const auto base = ResolveBaseCandidate(overlay.parent_path() / *name)) {
                LOG_INFO(Loader, "Launched from overlay {}, using base game {} as /app0",
                         Common::FS::PathToUtf8String(overlay),
                         Common::FS::PathToUtf8String(*base));
                // Only the mounted folder changes. For /games/CUSA12345-UPDATE/eboot.bin, `file`
                // still points into the overlay and `relative` is still "eboot.bin", while
                // `game_folder` becomes /games/CUSA12345.
                paths.game_folder = *base;
            } else {
                LOG_WARNING(Loader, "Launched from overlay {} but no base game was found",
                            Common::FS::PathToUtf8String(overlay));
            }
        }
    }
    return paths;
}

bool IsSerial(std::string_view text) {
    if (text.size() != SerialLetters + SerialDigits) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool fits = i < SerialLetters ? (c >= 'A' && c <= 'Z') : (c >= '0' && c <= '9');
        if (!fits) {
            return false;
        }
    }
    return true;
}

namespace GamePathsDetail {

// A value from the player's file, shown without its control characters.
std::string Printable(std::string_view text) {
    std::string shown;
    // At most 64 bytes are shown. Bytes outside printable ASCII become escapes, so a line feed
    // appears as \x0a and can't start a new log line.
    for (const char c : text.substr(0, 64)) {
        const auto byte = static_cast<unsigned char>(c);
        shown += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : fmt::format("\\x{:02x}", byte);
    }
    return shown;
}

} // namespace GamePathsDetail

GameParams ReadGameParams(const PSF& psf) {
    GameParams params;
    // The serial names records and files (play time, settings, saves): only the console's form
    // is taken. The content id holds it from its 8th character; "TITLE_ID" is the other place.
    const auto content_id = psf.GetString("CONTENT_ID");
    const auto title_id = psf.GetString("TITLE_ID");
    std::optional<std::string_view> refused;
    if (content_id && content_id->size() > 7) {
        // In "UP0000-CUSA12345_00" the first seven characters are "UP0000-", and the nine after
        // them are the serial. A shorter rest gives a shorter candidate, which IsSerial refuses by
        // its length.
        const std::string_view candidate = content_id->substr(7, SerialLetters + SerialDigits);
        if (IsSerial(candidate)) {
            params.serial = std::string{candidate};
        } else {
            refused = *content_id;
        }
    }
    if (params.serial.empty() && title_id) {
        if (IsSerial(*title_id)) {
            params.serial = std::string{*title_id};
        } else {
            refused = *title_id;
        }
    }
    // Warns only when a value was there and refused; a file with neither key leaves the serial
    // empty silently. When both were refused, the title id is the one shown.
    if (params.serial.empty() && refused) {
        LOG_WARNING(Loader,
                    "param.sfo names the game \"{}\", which is not a serial like CUSA12345; the "
                    "game runs without a serial",
                    Printable(*refused));
    }
    if (const auto title = psf.GetString("TITLE")) {
        params.title = std::string{*title};
    }
    if (const auto system_ver = psf.GetInteger("SYSTEM_VER")) {
        params.firmware_version = *system_ver;
    }
    if (const auto app_ver = psf.GetString("APP_VER")) {
        params.app_version = std::string{*app_ver};
    }
    if (const auto attributes = psf.GetInteger("ATTRIBUTE")) {
        params.attributes = *attributes;
    }

    // "sdk_ver=XXXXXXXX" inside PUBTOOLINFO; no digits or a number past 32 bits keeps the
    // firmware version.
    params.psf_sdk_version = params.firmware_version;
    const std::string_view tool_info = psf.GetString("PUBTOOLINFO").value_or("Unknown value");
    if (const auto at = tool_info.find("sdk_ver"); at != std::string_view::npos) {
        // Skips the seven letters of "sdk_ver" and the one character after them. The bounds check
        // below covers a text that ends right there.
        const std::size_t start = at + 8;
        if (start < tool_info.size()) {
            const char* const first = tool_info.data() + start;
            const char* const last = tool_info.data() + tool_info.size();
            std::uint32_t value = 0;
            // Reads hexadecimal digits up to the first other character: "sdk_ver=05050000,x" gives
            // 0x5050000. On failure `value` is not used.
            const auto [end, ec] = std::from_chars(first, last, value, 16);
            if (ec == std::errc{} && end != first) {
                params.psf_sdk_version = value;
            }
        }
    }
    return params;
}

} // namespace Core
