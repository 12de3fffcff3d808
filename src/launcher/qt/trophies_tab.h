// The Setup dialog's Trophies page: the in-game trophy pop-up switch, the trophy viewer and the
// keyboard key and controller button that open the trophy list in the game.
#pragma once

#include <string>

class QWidget;

namespace Orvane::Launcher {

struct Dialog;

// The trophy list's own entry in the global input file, which is no conflict for its key.
inline constexpr const char* TrophyListName = "hotkey_trophy_list";

void BuildTrophies(Dialog& dialog, QWidget* page);
// The pop-up switch from the store and the key boxes from the keys the dialog read.
void LoadTrophies(Dialog& dialog);

// The online service's trophy page from the settings; empty when none is set.
std::string TrophyPageAddress();

} // namespace Orvane::Launcher
