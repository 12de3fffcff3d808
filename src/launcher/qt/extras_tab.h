// The Setup dialog's DLC page (the Halloween photo items) and Cheats && Extras page (the
// screenshot pop-up and the built-in game patches the player switches on or off).
#pragma once

#include "launcher/qt/setup_dialog.h"

namespace Orvane::Launcher {

// The pages' rows; the patch list is taken from the built-in list unless the dialog holds one.
void BuildDlc(Dialog& dialog, QWidget* page);
void BuildExtras(Dialog& dialog, QWidget* page);
// Ticks the two check boxes and the patch items: a patch `extras` names takes that value,
// any other its default.
void ShowExtras(Dialog& dialog, const Settings::GameValues& game);
// The check boxes into `game`, and `extras` emptied and refilled with exactly the patches
// whose item differs from their default; names the list does not hold are gone.
void ReadExtras(const Dialog& dialog, Settings::GameValues& game);

} // namespace Orvane::Launcher
