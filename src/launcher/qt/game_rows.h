// The rows of the Setup dialog that show the port settings' game group: FPS Cap, Aspect Ratio
// and Render Resolution on the Display tab, with the photo-items and screenshot pop-up boxes and
// the built-in patch list of the DLC and Cheats && Extras tabs (extras_tab.h).
#pragma once

#include "graphics/orvane/settings.h"

class QComboBox;

namespace Orvane::Launcher {

struct Dialog;

struct GameRows {
    // Entries in the order of the frame-rate, aspect and render-size tables.
    QComboBox* frame_rate = nullptr;
    QComboBox* aspect = nullptr;
    QComboBox* render_size = nullptr;
};

// Fills the three combo boxes from the shared tables.
void FillGameRows(Dialog& dialog);
// The game group of the dialog's settings with the rows' choices written over it; an unchosen
// entry keeps the stored value.
Settings::GameValues ReadGame(const Dialog& dialog);

} // namespace Orvane::Launcher
