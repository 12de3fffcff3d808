// The launcher's entry points as the program's start-up sees them; no Qt types, so that main
// and the game checks can include it freely.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Orvane::Launcher {

// Shows the launcher window and runs it until it closes. True when the player chose Play; false
// for Quit, a closed window or a failed relaunch. A relaunch that works does not return.
bool Run();

} // namespace Orvane::Launcher
