// The game's built-in patch list and the decision which of its patches are applied.
#pragma once

#include <string_view>

namespace Orvane::GamePatches {

// The text of the built-in patch list, valid for the whole run. Throws std::system_error when
// the embedded file is missing.
std::string_view BuiltInPatchXml();

// Whether the patch of that Name and Category is applied. The port settings do not decide any
// patch yet, so the patch's own isEnabled value (`enabled`) decides.
bool IsPatchWanted(std::string_view name, std::string_view category, bool enabled);

// Gives the memory patcher what it asks of the layers above it: the built-in list, the
// wanted-test, the game's "APP_VER" and the auto-patch switch. Call once at start-up, before
// the game's executable is loaded.
void ConnectMemoryPatcher();

} // namespace Orvane::GamePatches
