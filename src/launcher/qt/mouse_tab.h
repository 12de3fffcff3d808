// The Setup dialog's Mouse && Keyboard page: the mouse camera speeds of the two camera modes,
// the mouse resolution scale, the button prompts, the touch-to-swipe switch and the entry to the
// keyboard bindings editor.
#pragma once

#include <cstdint>

class QWidget;

namespace Orvane::Launcher {

struct Dialog;

// A stored value held to the slider's range.
int HeldTo(std::uint32_t stored, int low, int high);

void BuildMouse(Dialog& dialog, QWidget* page);
// The sliders from the dialog's settings, the swipe box from what was read of the input file.
void LoadMouse(Dialog& dialog);
void ConnectMouse(Dialog& dialog);

} // namespace Orvane::Launcher
