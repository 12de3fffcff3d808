// Start-up checks that speak to the player through message boxes (the single-instance lock on
// the user folder), and the record of the dump that passed its check, which the launcher, the
// built-in patches, the trophy lists and the whole-file read consult later.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

enum class BoxIcon { Error, Warning };
// Test seam: shows the start-up checks' boxes instead of SDL; null brings SDL back.
using BoxShower = void (*)(BoxIcon icon, const std::string& title, const std::string& text);
void SetBoxShower(BoxShower shower);

} // namespace Orvane::GameCheck
