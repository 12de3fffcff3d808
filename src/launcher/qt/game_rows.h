// The rows of the Setup dialog that show the port settings' game group: FPS Cap, Aspect Ratio
// and Render Resolution on the Display tab, the photo-items and screenshot pop-up boxes and the
// built-in patch list on the DLC and Cheats && Extras tabs. The tabs that build the widgets put
// them here; a row that is not built is left alone by both directions.
#pragma once

#include <string>
#include <vector>

#include "graphics/orvane/settings.h"

class QCheckBox;
class QComboBox;
class QListWidget;

namespace Orvane::Launcher {

struct Dialog;

// One built-in patch of the list, in list order.
struct PatchChoice {
    std::string name;
    bool on_by_default = false;
};

struct GameRows {
    // Entries in the order of the frame-rate, aspect and render-size tables.
    QComboBox* frame_rate = nullptr;
    QComboBox* aspect = nullptr;
    QComboBox* render_size = nullptr;
    // "Halloween Photo Items" and "Disable F12 Screenshot Popup".
    QCheckBox* halloween = nullptr;
    QCheckBox* no_screenshot_popup = nullptr;
    // One checkable item per entry of `patches`, same order.
    QListWidget* patch_list = nullptr;
    std::vector<PatchChoice> patches;
};

// Fills the three combo boxes from the shared tables.
void FillGameRows(Dialog& dialog);
// The game group of the dialog's settings with the rows' choices written over it; an unchosen
// entry keeps the stored value and `extras` keeps only the patches set away from their default.
Settings::GameValues ReadGame(const Dialog& dialog);

} // namespace Orvane::Launcher
