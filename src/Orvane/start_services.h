// What the program's start-up asks of subsystems that come later (the GPU crash
// catcher, the port settings and USB storage), and CUDA's start for DLSS. Each
// call here is the hook point those subsystems take over; until they do, it does nothing or
// gives the answer of a machine without them. The game-folder question is real. The crash
// catcher's switches and the port settings live with the renderer, which reads them too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/game_check/game_check.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/settings.h"

namespace Orvane {

// Adds the developers' files to the log folder; written once by main before logging starts.
extern bool DebugFiles;

} // namespace Orvane

// Prepares CUDA before the guest address space is reserved.
void StartCudaForDlss();

namespace Libraries::UsbStorage {
// Host folder of USB storage device `index`: "usb{index}" in the user data folder.
std::filesystem::path GetStoragePath(int index);
} // namespace Libraries::UsbStorage

namespace Orvane::Pads {
// Switches the light-bar effects off and gives each pad slot its user's colour back.
void RestoreLightBars();
} // namespace Orvane::Pads
