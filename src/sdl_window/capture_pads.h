// The pads that the press-to-bind dialog reads, for launcher code that never includes SDL.
// GUI thread only.
#pragma once

#include <set>
#include <string>

namespace Orvane::Launcher {

// Starts SDL's game-controller subsystem and opens every pad; false when the subsystem does not
// start (nothing then to close).
bool OpenCapturePads();
// Closes the pads and stops the subsystem that OpenCapturePads started.
void CloseCapturePads();
// Names of the capturable buttons held on any open pad (triggers past half way), in name order.
std::set<std::string> HeldCapturePadButtons();

} // namespace Orvane::Launcher
