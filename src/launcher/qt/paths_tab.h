// The Setup dialog's Paths page: the game folder with its Browse button, the user-data folder
// mode, the save import and the verification of the game's archives.
#pragma once

#include <functional>
#include <memory>

#include "launcher/qt/setup_dialog.h"

namespace Orvane::Launcher {

// Builds the page's rows into `page` and shows the stored game folder and folder mode.
void BuildPaths(Dialog& dialog, QWidget* page);
// The line of one archive of the whole read.
Text VerifyText(const GameCheck::FileEntry& entry);

// The command line's game (SetCommandLineGame), empty without one.
const std::filesystem::path& CommandLineGame();
// Set by Ok when the player chose another game folder than the command line's: the fresh start
// then goes without --game.
void DropCommandLineGame();
bool CommandLineGameDropped();

// Test seam: what "Verify Game Files" starts (null: GameCheck::StartWholeRead).
void SetWholeReadStarter(std::function<std::unique_ptr<GameCheck::WholeRead>()> starter);

} // namespace Orvane::Launcher
