// The capture switch of the game's frames: on at start; while off, no game frame is captured.
#pragma once

namespace Orvane {
// Flips the switch and returns its new value. Any thread.
bool ToggleCapture();
bool CaptureOn();
} // namespace Orvane
