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

// Test seam: what "Verify Game Files" starts (null: GameCheck::StartWholeRead).
void SetWholeReadStarter(std::function<std::unique_ptr<GameCheck::WholeRead>()> starter);

} // namespace Orvane::Launcher
