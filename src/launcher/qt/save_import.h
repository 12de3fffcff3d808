// Bringing saves over from the Vostek emulator or from Tessaly: finding their save folder in or
// around a folder the player chose, and replacing this program's save folder with the game's
// title folders from it, the old save folder kept as a backup beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::Launcher {

// The emulator's save folder found from `chosen` (downwards six levels, then upwards five, then
// in `default_data`), or empty.
std::filesystem::path FindSaveFolder(const std::filesystem::path& chosen,
                                     const std::filesystem::path& default_data,
                                     const std::vector<std::string>& title_ids);
// base/"home"/"1000"/"savedata" when it holds saves of one of the titles, else empty.
std::filesystem::path FindSavesIn(const std::filesystem::path& base,
                                  const std::vector<std::string>& title_ids);
// folder/title_id is a folder that is not empty (or whose emptiness cannot be read).
bool HasTitleSaves(const std::filesystem::path& folder, const std::string& title_id);
// Nothing when nothing was imported (the saves are as they were); otherwise the backup of the
// old save folder, empty when there was none to keep.
std::optional<std::filesystem::path> ImportSaves(const std::filesystem::path& source,
                                                 const std::filesystem::path& target,
                                                 const std::vector<std::string>& title_ids);
// "Vostek" beside the global data folder; empty when that is unknown.
std::filesystem::path EmulatorDataFolder();
// Copies the folders and regular files under `from` into `to`, which must not exist; links
// and other kinds of entries are left out with a log line each. False at the first failure.
bool CopySaveTree(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace Orvane::Launcher
