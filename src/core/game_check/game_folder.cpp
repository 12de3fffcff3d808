// Where the game is: the setting's folder, the executable's folder, then the folders the player
// picks, searched for a dump of a title the built-in patch list supports.
#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "common/string_util.h"
#include "core/emulator_settings.h"
#include "core/file_format/psf.h"
#include "core/file_sys/fs.h"
#include "core/file_sys/game_file.h"
#include "core/game_check/game_check.h"
#include "core/game_check/game_patches.h"

namespace Orvane::GameCheck {
namespace {

// A parameter file is a few kilobytes; anything near this is damage.
constexpr std::uint64_t ParamFileLimit = 1ull << 20;
constexpr std::string_view ParamPath = "sce_sys/param.sfo";

FolderQuestion folder_question = nullptr;
std::filesystem::path executable_folder_override;

// The TITLE_ID of the back end's parameter file; nothing when the file is missing, damaged or
// has none. A file that is there but cannot be read or parsed leaves the reader's reason in
// `damage` when given.
std::optional<std::string> ReadTitleId(Core::FileSys::IBackend& backend,
                                       std::string* damage = nullptr) {
    const Common::Log::ErrorCapture reasons;
    const auto bytes = backend.ReadWholeFile(ParamPath, ParamFileLimit);
    PSF param;
    if (!bytes || !param.Open(*bytes)) {
        if (damage != nullptr) {
            *damage = reasons.Joined(TranslateFormat("it cannot be read whole"));
        }
        return std::nullopt;
    }
    const auto title_id = param.GetString("TITLE_ID");
    return title_id ? std::optional<std::string>{std::string{*title_id}} : std::nullopt;
}

// The TITLE_ID of a dump folder or ".zar" archive. An archive refused here is not told: the
// start that follows tells it once.
std::optional<std::string> TitleIdOf(const std::filesystem::path& dump) {
    std::string refused;
    const auto backend = Core::FileSys::OpenZarBackend(dump, true, &refused);
    if (!backend) {
        return std::nullopt;
    }
    return ReadTitleId(*backend);
}

bool IsSupportedTitle(std::string_view title_id) {
    const std::vector<std::string> titles = GamePatches::SupportedTitleIds();
    return std::find(titles.begin(), titles.end(), title_id) != titles.end();
}

// The game's data and not only an update.
bool HoldsGameData(Core::FileSys::IBackend& backend) {
    return backend.Exists("Quillarc_Chunk0.psarc") || backend.IsDirectory("Quillarc_Chunk0") ||
           backend.IsDirectory("xml");
}

bool HoldsGameData(const std::filesystem::path& dump) {
    std::string refused;
    const auto backend = Core::FileSys::OpenZarBackend(dump, true, &refused);
    return backend && HoldsGameData(*backend);
}

// "<name>-patch", else "<name>-UPDATE", beside the game, as a folder or a ".zar" archive, when
// it is of the same title.
std::optional<std::filesystem::path> UpdateBeside(const std::filesystem::path& game,
                                                  std::string_view title_id) {
    const std::filesystem::path name =
        Core::FileSys::IsZarFile(game) ? game.stem() : game.filename();
    for (const std::string_view ending : UpdateEndings) {
        std::filesystem::path update = game.parent_path() / (name.string() + std::string{ending});
        std::error_code error;
        if (!std::filesystem::is_directory(update, error)) {
            update += ".zar";
            if (!Core::FileSys::IsZarFile(update)) {
                continue;
            }
        }
        if (TitleIdOf(update) == title_id) {
            return update;
        }
    }
    return std::nullopt;
}

// The name "<name>" of the game an update "<name>-patch" or "<name>-UPDATE" (a folder or a
// ".zar" archive) belongs to; nothing for another name.
std::optional<std::string> GameNameOfUpdate(const std::filesystem::path& update) {
    const std::string name =
        (Core::FileSys::IsZarFile(update) ? update.stem() : update.filename()).string();
    for (const std::string_view ending : UpdateEndings) {
        if (name.size() > ending.size() && name.ends_with(ending)) {
            return name.substr(0, name.size() - ending.size());
        }
    }
    return std::nullopt;
}

// The game an update belongs to: "<name>" beside it, as a folder or a ".zar" archive, of the
// same title and holding the game's data. A folder of that name without a parameter file goes
// to `rejects`.

std::optional<std::filesystem::path> GameBeside(const std::filesystem::path& update,
                                                std::string_view title_id,
                                                std::vector<std::filesystem::path>& rejects) {
    const std::optional<std::string> name = GameNameOfUpdate(update);
    if (!name) {
        return std::nullopt;
    }
    const std::filesystem::path base = update.parent_path() / *name;
    std::error_code error;
    for (std::filesystem::path game : {base, std::filesystem::path{base}.concat(".zar")}) {
        const bool folder = std::filesystem::is_directory(game, error);
        if (!folder && !Core::FileSys::IsZarFile(game)) {
            continue;
        }
        if (folder && !std::filesystem::exists(game / ParamPath, error)) {
            RecordReject(&rejects, game);
            continue;
        }
        if (TitleIdOf(game) == title_id && HoldsGameData(game)) {
            return game;
        }
    }
    return std::nullopt;
}

// There, or a path through an archive that is (the restart names an executable inside one).
bool GivenPathExists(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        return true;
    }
    std::filesystem::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        if (part.extension() == ".zar") {
            return std::filesystem::is_regular_file(prefix, error);
        }
    }
    return false;
}

std::filesystem::path ExecutableFolder() {
    return executable_folder_override.empty() ? Common::FS::GetExecutableDir()
                                              : executable_folder_override;
}

} // namespace

void SetFolderQuestion(FolderQuestion question) {
    folder_question = question;
}

void SetExecutableFolder(std::filesystem::path folder) {
    executable_folder_override = std::move(folder);
}

void RecordReject(std::vector<std::filesystem::path>* rejects, const std::filesystem::path& path) {
    if (rejects == nullptr) {
        return;
    }
    const std::string name = Common::FS::PathToUtf8String(path.filename());
    if (name.size() < 9) {
        return;
    }
    if (!Common::StartsWithIgnoreCase(name, "cusa")) {
        return;
    }
    for (std::size_t i = 4; i < 9; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return;
        }
    }
    rejects->push_back(path);
}

std::vector<Candidate> ScanCandidates(const std::filesystem::path& folder,
                                      std::vector<std::filesystem::path>* rejects,
                                      std::vector<DamagedEntry>* damaged) {
    std::vector<std::filesystem::path> kept;
    std::error_code error;
    std::filesystem::directory_iterator it{folder, error};
    for (; !error && it != std::filesystem::directory_iterator{}; it.increment(error)) {
        const std::filesystem::path& path = it->path();
        std::error_code kind_error;
        if (std::filesystem::is_directory(path, kind_error) || Core::FileSys::IsZarFile(path)) {
            kept.push_back(path);
        }
    }
    std::sort(kept.begin(), kept.end());
    std::vector<Candidate> candidates;
    for (const std::filesystem::path& path : kept) {
        std::error_code kind_error;
        const bool is_folder = std::filesystem::is_directory(path, kind_error);
        if (is_folder && !std::filesystem::exists(path / ParamPath, kind_error)) {
            RecordReject(rejects, path);
            continue;
        }
        std::string refused;
        const auto backend = Core::FileSys::OpenZarBackend(path, true, &refused);
        if (!backend) {
            continue;
        }
        if (!backend->Exists(ParamPath)) {
            RecordReject(rejects, path);
            continue;
        }
        std::string damage;
        const auto title_id = ReadTitleId(*backend, &damage);
        if (!title_id) {
            // Named like a dump, it is one whose parameter file broke: told by that name.
            std::vector<std::filesystem::path> named;
            RecordReject(&named, path);
            if (damaged != nullptr && !damage.empty() && !named.empty()) {
                damaged->push_back({path, std::move(damage)});
            }
            continue;
        }
        candidates.push_back({path, *title_id, HoldsGameData(*backend)});
    }
    return candidates;
}

bool FindDump(const std::filesystem::path& folder, std::optional<DumpFolder>& result,
              std::vector<std::filesystem::path>& rejects, std::vector<Candidate>* others) {
    std::vector<std::filesystem::path> own;
    std::vector<DamagedEntry> damaged;
    const std::vector<Candidate> candidates = ScanCandidates(folder, &own, &damaged);
    // A game or an update missing because its parameter file broke is told as that.
    const auto tell_damaged = [&](std::string_view title_id, bool update) {
        for (const DamagedEntry& entry : damaged) {
            if (FindNamedReject({entry.path}, title_id, update)) {
                Tell(DamagedParamText(entry));
                result.reset();
                return true;
            }
        }
        return false;
    };
    for (const std::string& title : GamePatches::SupportedTitleIds()) {
        std::optional<std::filesystem::path> game;
        std::optional<std::filesystem::path> update;
        for (const Candidate& candidate : candidates) {
            if (candidate.title_id != title) {
                continue;
            }
            if (candidate.holds_game_data && !game) {
                game = candidate.path;
            } else if (!candidate.holds_game_data && !update) {
                update = candidate.path;
            }
        }
        if (game || update) {
            if ((!game && tell_damaged(title, false)) || (!update && tell_damaged(title, true))) {
                return true;
            }
            result = Check(title, game, update, own);
            return true;
        }
    }
    // No title could be read: a dump whose parameter file broke is the likely reason.
    if (!damaged.empty()) {
        Tell(DamagedParamText(damaged.front()));
        result.reset();
        return true;
    }
    rejects.insert(rejects.end(), own.begin(), own.end());
    // Every candidate left is of a title the patch list does not name.
    if (others != nullptr) {
        others->insert(others->end(), candidates.begin(), candidates.end());
    }
    return false;
}

std::string ShownName(std::string_view bytes) {
    std::string shown;
    const auto escape = [&shown](unsigned char byte) { shown += fmt::format("\\x{:02X}", byte); };
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) {
                escape(byte);
            } else {
                shown += static_cast<char>(byte);
            }
            ++at;
            continue;
        }
        // A well-formed sequence: no overlong forms, no surrogates, nothing above U+10FFFF.
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
        bool valid = length != 0 && byte <= 0xF4 && at + length <= bytes.size();
        std::uint32_t code = length == 2 ? byte & 0x1Fu : length == 3 ? byte & 0x0Fu : byte & 0x07u;
        for (std::size_t i = 1; valid && i < length; ++i) {
            const auto next = static_cast<unsigned char>(bytes[at + i]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        constexpr std::array<std::uint32_t, 5> Smallest{0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= Smallest[length] && code <= 0x10FFFF &&
                (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            escape(byte);
            ++at;
            continue;
        }
        shown.append(bytes.substr(at, length));
        at += length;
    }
    return shown;
}

std::string ShownFolder(const std::filesystem::path& folder) {
    const std::string shown = ShownName(Common::FS::PathToUtf8String(folder));
    std::error_code error;
    const bool missing =
        std::filesystem::status(folder, error).type() == std::filesystem::file_type::not_found;
    return missing ? TranslateFormat("{} (does not exist)", shown) : shown;
}

std::string SearchedFolders(const std::filesystem::path& executable_folder,
                            const std::filesystem::path& setting_folder,
                            const std::vector<std::filesystem::path>& added_folders) {
    std::string text;
    const auto add = [&text](const std::filesystem::path& folder) {
        text += (text.empty() ? "" : "\n") + ShownFolder(folder);
    };
    add(executable_folder);
    if (!setting_folder.empty()) {
        add(setting_folder);
    }
    for (const std::filesystem::path& folder : added_folders) {
        add(folder);
    }
    return text;
}

std::string ProgramName() {
    const std::filesystem::path program = Common::FS::GetExecutablePath().filename();
    return program.empty() ? std::string{"orvane"}
                           : ShownName(Common::FS::PathToUtf8String(program));
}

std::string NoDumpText(const std::string& searched,
                       const std::vector<std::filesystem::path>& rejects,
                       const std::vector<Candidate>& others) {
    // The paragraphs after the main text, the hint last.
    std::string tail;
    if (!others.empty()) {
        std::vector<std::string> lines;
        for (const Candidate& other : others) {
            // A title id is nine characters; a longer one is damage, shown in part.
            constexpr std::size_t ShownTitleBytes = 32;
            const std::string line =
                ShownName(Common::FS::PathToUtf8String(other.path.filename())) + " (" +
                ShownName(std::string_view{other.title_id}.substr(0, ShownTitleBytes)) + ")";
            if (std::find(lines.begin(), lines.end(), line) == lines.end()) {
                lines.push_back(line);
            }
        }
        tail = TranslateFormat("These hold another title, not Quillon:\n{}",
                               fmt::format("{}", fmt::join(lines, "\n"))) +
               "\n\n";
    }
    tail += TranslateFormat("If your game dump is in .pkg format, please extract it beforehand.");
    if (rejects.empty()) {
        const std::string program_name = ProgramName();
        return TranslateFormat(
            "No CUSAXXXXX and/or CUSAXXXXX-patch folder found in\n{}\n\nPut Quillon and its 1.11 "
            "update beside {}: either two folders, the game and the update (for example "
            "CUSA12345 and CUSA12345-patch), or one folder with the update copied over the game. "
            "Folders and .zar archives both work.\n\n{}",
            searched, program_name, tail);
    }
    std::vector<std::string> names;
    for (const std::filesystem::path& reject : rejects) {
        const std::string name = ShownName(Common::FS::PathToUtf8String(reject.filename()));
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return TranslateFormat(
        "No viable CUSAXXXXX and CUSAXXXXX-patch folder found in\n{}\n\nThese folders have no "
        "sce_sys/param.sfo directly inside them:\n{}\n\nIf the game's files are one folder "
        "deeper, move them up a level.\n\n{}",
        searched, fmt::format("{}", fmt::join(names, "\n")), tail);
}

bool HoldsSupportedGame(const std::filesystem::path& folder) {
    const std::vector<std::string> titles = GamePatches::SupportedTitleIds();
    for (const Candidate& candidate : ScanCandidates(folder)) {
        if (std::find(titles.begin(), titles.end(), candidate.title_id) != titles.end()) {
            return true;
        }
    }
    return false;
}

std::optional<DumpFolder> UseGivenGame(const std::filesystem::path& given) {
    if (!GivenPathExists(given)) {
        Tell(NoDumpText(ShownFolder(given), {}));
        return std::nullopt;
    }
    const auto title_id = TitleIdOf(given);
    std::error_code error;
    if (!title_id && std::filesystem::is_directory(given, error)) {
        // The folder that holds the game and its update side by side, as the setting names it:
        // searched as the setting's folder is.
        std::optional<DumpFolder> found;
        std::vector<std::filesystem::path> rejects;
        std::vector<Candidate> others;
        if (FindDump(given, found, rejects, &others)) {
            return found;
        }
        // Neither a game nor a folder that holds one: told as the search tells an empty folder.
        if (!std::filesystem::exists(given / ParamPath, error) &&
            !std::filesystem::exists(given / "eboot.bin", error)) {
            Tell(NoDumpText(ShownFolder(given), rejects, others));
            return std::nullopt;
        }
    }
    // An archive that does not open and a game of its own that is broken start unchecked too:
    // the start tells why, once.
    if (!title_id || !IsSupportedTitle(*title_id)) {
        return DumpFolder{given};
    }
    // Named without a trailing separator, for the messages and the update beside it.
    const std::filesystem::path game = given.has_filename() ? given : given.parent_path();
    if (GameNameOfUpdate(game) && !HoldsGameData(game)) {
        // The update named in place of the game: the game is the one beside it, and without one
        // the check says what is missing.
        std::vector<std::filesystem::path> rejects;
        const std::optional<std::filesystem::path> beside = GameBeside(game, *title_id, rejects);
        if (beside) {
            LOG_INFO(Loader, "Orvane: {} holds the update; the game beside it is {}",
                     Common::FS::PathToUtf8String(game), Common::FS::PathToUtf8String(*beside));
        }
        return Check(*title_id, beside, game, rejects);
    }
    return Check(*title_id, game, UpdateBeside(game, *title_id), {});
}

std::optional<DumpFolder> AskFolder() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    std::filesystem::path folder = settings->general.game_directory.Get(settings->config_mode);
    // A setting saved by older starts may name the game itself rather than the folder it lies
    // in: that game runs as the command line's would.
    std::error_code kind_error;
    if (!folder.empty() && (std::filesystem::is_regular_file(folder, kind_error) ||
                            std::filesystem::exists(folder / ParamPath, kind_error))) {
        return UseGivenGame(folder);
    }
    const std::filesystem::path executable_folder = ExecutableFolder();
    // The folders --add-game-folder remembered, searched last.
    const std::vector<std::filesystem::path> added = settings->GetGameInstallDirs();
    std::optional<DumpFolder> result;
    while (true) {
        std::vector<std::filesystem::path> rejects;
        std::vector<Candidate> others;
        if (!folder.empty() && FindDump(folder, result, rejects, &others)) {
            if (result && folder != settings->general.game_directory.Get(settings->config_mode)) {
                settings->general.game_directory.value = folder;
                settings->Save("");
            }
            break;
        }
        if (FindDump(executable_folder, result, rejects, &others)) {
            break;
        }
        const auto found_in =
            std::find_if(added.begin(), added.end(), [&](const auto& added_folder) {
                return FindDump(added_folder, result, rejects, &others);
            });
        if (found_in != added.end()) {
            break;
        }
        const std::string message =
            NoDumpText(SearchedFolders(executable_folder, folder, added), rejects, others);
        LOG_TELL_USER(Loader, Error, "Orvane: {}", message);
        const std::optional<std::filesystem::path> chosen =
            folder_question ? folder_question(message) : std::nullopt;
        if (!chosen) {
            break;
        }
        folder = *chosen;
    }
    return result;
}

} // namespace Orvane::GameCheck
