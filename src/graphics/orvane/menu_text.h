// What the port's menus read of the game's own state. No game image is known to this build
// yet, so the answers are those for a missing image.
#pragma once

#include <cstdint>

namespace Orvane::MenuText {

// The game's current language as a language id; -1 without a game image.
std::int32_t GameLanguage();
// Whether the game swaps its confirm and back buttons; false without a game image.
bool GameFlag();

} // namespace Orvane::MenuText
