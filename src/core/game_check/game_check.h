// Start-up checks that speak to the player through message boxes (the single-instance lock on
// the user folder), and the record of the dump that passed its check, which the launcher, the
// built-in patches, the trophy lists and the whole-file read consult later.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_sys/file.h"
#include "core/game_check/dump_reference.h"

struct SDL_Window;

namespace Orvane::GameCheck {

class WholeRead;

// What a passing dump check hands to the start: the folder (or ".zar") the game runs from.
struct DumpFolder {
    std::filesystem::path game_folder;
    // False only when all four game archives are ".psarc" files.
    bool archives_extracted = false;
};

// Readers of the checked dump; before a check passed: false, "", null, nothing.
bool ArchivesExtracted();
std::string CheckedTitleId();
// A whole-file read of the checked dump's archives, or null when they are extracted (nothing to
// read whole).
std::unique_ptr<WholeRead> StartWholeRead();
// `relative` read whole from each checked dump folder in order (the update first), leaving out
// the folders that cannot give it.
std::vector<std::vector<std::uint8_t>> ReadFromDumpFolders(std::string_view relative);

// Written once by a passing check, before any reader runs; tests set it directly. Also hands the
// update folder (empty when the update was copied over the game) to the guest file system.
void StoreCheckedDump(std::string title_id, bool archives_extracted,
                      std::vector<std::filesystem::path> dump_folders,
                      std::filesystem::path update_folder);

// Takes an exclusive lock on the user folder, held until the process ends. False when another
// process holds it: logged, told in a warning box (once the player closed it). True when this
// process holds the lock, and also when the folder cannot be opened or locked for another
// reason (the program then runs without the guard).
bool HoldUserFolder();

// The arrival watch's verdict for the player: an error box over `window`, the game's; returns
// once the player closed it.
void ShowBadFilesMessage(SDL_Window* window);

enum class BoxIcon { Error, Warning };
// Test seam: shows the start-up checks' boxes instead of SDL; null brings SDL back.
using BoxShower = void (*)(BoxIcon icon, const std::string& title, const std::string& text);
void SetBoxShower(BoxShower shower);

// Whether the folders found for `title_id` make a usable dump of the game with its 1.11 update:
// the game, the update's version, the executable, the archives' form and contents, and the
// trophy binding file (which only warns). The first failure is logged and told in an error box
// and gives nothing; a pass stores the checked dump. `rejects` are the title-id-like entries
// the search saw without a parameter file, named when the game or the update is missing.
std::optional<DumpFolder> Check(const std::string& title_id,
                                const std::optional<std::filesystem::path>& game,
                                const std::optional<std::filesystem::path>& update,
                                const std::vector<std::filesystem::path>& rejects);
// As above with the archives judged against `reference`.
std::optional<DumpFolder> Check(const std::string& title_id,
                                const std::optional<std::filesystem::path>& game,
                                const std::optional<std::filesystem::path>& update,
                                const std::vector<std::filesystem::path>& rejects,
                                std::span<const DumpReference::Archive> reference);

// Logs "Orvane: <text>" (error, warning) and shows it in a box, returning once it is closed.
void Tell(const std::string& text);
void Warn(const std::string& text);
// A start that cannot go on, told in the same error box where a display answers (without one
// nothing is tried); no log line, the caller has logged the reason. Returns once it is closed.
void ShowError(const std::string& text);

// The English text in the player's language with its "{}" filled in order; the English text
// when the translation does not format.
std::string TranslateFormat(std::string_view english);
std::string TranslateFormat(std::string_view english, std::string_view a);
std::string TranslateFormat(std::string_view english, std::string_view a, std::string_view b);
std::string TranslateFormat(std::string_view english, std::string_view a, std::string_view b,
                            std::string_view c);
std::string TranslateFormat(std::string_view english, std::string_view a, std::string_view b,
                            std::string_view c, std::string_view d);
std::string TranslateFormat(std::string_view english, std::string_view a, std::string_view b,
                            std::string_view c, std::string_view d, std::string_view e);

// The endings of an update's name after its game's ("CUSA12345-patch"), in the order they are
// looked for; case counts.
inline constexpr std::array<std::string_view, 2> UpdateEndings{"-patch", "-UPDATE"};

// One entry of a searched folder that carries a game parameter file.
struct Candidate {
    std::filesystem::path path; // a folder or a ".zar" archive
    std::string title_id;       // as read, not trimmed
    // The game's data and not only an update.
    bool holds_game_data = false;
};

// The game folder to run: the folder of the setting game_directory, then the executable's
// folder, then the folders --add-game-folder remembered (the enabled ones), searched for a dump
// of a supported title; while none is found the player is asked for another folder. A found dump
// that fails its check ends the search with nothing. The setting is written when the dump was found
// in a folder it did not name. A setting that names a game itself (a ".zar" file or a folder with a
// parameter file) runs it as UseGivenGame.
std::optional<DumpFolder> AskFolder();
// The game the command line names (a folder or ".zar" archive), checked with its "<name>-patch"
// (or "<name>-UPDATE") sibling as the update when the built-in patch list supports its title;
// named by its update, the game is the one beside it. A folder that holds the game and its
// update side by side is searched as the setting's folder is. A path that is not there, and a
// folder that is neither a game nor holds one, are told as the search tells a folder without
// a dump, and give nothing. Other titles, and an archive or game that cannot be read, start
// unchecked (the start tells what is wrong).
std::optional<DumpFolder> UseGivenGame(const std::filesystem::path& given);
// The question for another folder: the message in, the chosen folder (or nothing) out.
using FolderQuestion = std::optional<std::filesystem::path> (*)(const std::string& message);
// Set by main to the launcher's folder dialog; without one nothing is asked.
void SetFolderQuestion(FolderQuestion question);
// The executable's folder AskFolder searches (tests; empty: the real one).
void SetExecutableFolder(std::filesystem::path folder);

// An entry named like a title id whose parameter file is there but cannot be read or parsed.
struct DamagedEntry {
    std::filesystem::path path;
    std::string reason; // the reader's
};

// The folders and ".zar" files of `folder` carrying a parameter file with a TITLE_ID, in path
// order; title-id-like names without a parameter file go to `rejects` when given, those whose
// parameter file is damaged to `damaged`.
std::vector<Candidate> ScanCandidates(const std::filesystem::path& folder,
                                      std::vector<std::filesystem::path>* rejects = nullptr,
                                      std::vector<DamagedEntry>* damaged = nullptr);
// Appends `path` when its name looks like a title id ("cusa" and five digits, any case, first).
void RecordReject(std::vector<std::filesystem::path>* rejects, const std::filesystem::path& path);
// True when `folder` held a supported title; `result` then holds its check's outcome. Also
// true, with nothing in `result`, when the title's game or update, or every title, is missing
// because an entry's parameter file is damaged: that is told. False appends the folder's
// rejects to `rejects` and, when given, its dumps of other titles to `others`.
bool FindDump(const std::filesystem::path& folder, std::optional<DumpFolder>& result,
              std::vector<std::filesystem::path>& rejects,
              std::vector<Candidate>* others = nullptr);
// A folder as the messages show it: ShownName, said to be missing when it is.
std::string ShownFolder(const std::filesystem::path& folder);
// The executable's folder, then the setting's when there is one, then the added folders, a line
// apart; each shown with ShownFolder.
std::string SearchedFolders(const std::filesystem::path& executable_folder,
                            const std::filesystem::path& setting_folder,
                            const std::vector<std::filesystem::path>& added_folders = {});
// The message of a search that found nothing: the folders searched, the title-id-like names
// without a parameter file, the dumps of other titles with their title ids, and where the game
// belongs.
std::string NoDumpText(const std::string& searched,
                       const std::vector<std::filesystem::path>& rejects,
                       const std::vector<Candidate>& others = {});
// The program's file name, for the player's eyes ("orvane" when it cannot be read).
std::string ProgramName();
// `bytes` for the player's eyes: well-formed UTF-8 as it is, any other byte and the control
// characters as "\xNN".
std::string ShownName(std::string_view bytes);
// Some entry of `folder` carries a supported TITLE_ID.
bool HoldsSupportedGame(const std::filesystem::path& folder);

// The first reject named after the title (letter case aside): its update ("<title>-patch...",
// "<title>-UPDATE...") when `update` is set, else one that is not the update.
std::optional<std::filesystem::path> FindNamedReject(
    const std::vector<std::filesystem::path>& rejects, std::string_view title_id, bool update);
// Why the reject cannot be used, and how to fix it.
std::string NoParamSfoText(const std::filesystem::path& reject);
// Why the entry cannot be used: its parameter file is damaged, as the reader said.
std::string DamagedParamText(const DamagedEntry& entry);
// The APP_VER of the back end's "sce_sys/param.sfo"; nothing when it cannot be read or parsed
// or has none.
std::optional<std::string> ReadAppVer(Core::FileSys::IBackend& backend);

} // namespace Orvane::GameCheck
