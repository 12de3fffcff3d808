// The light bar of pad slot 0 follows the game: one colour per style of the player, blinking red
// while the game reports a warning. The game's player-control hook reports; a 100 ms SDL timer
// turns the newest report into a colour for the slot.
#pragma once

#include <cstdint>

namespace Input {
class GameController;
}

namespace Input::LightBar {

// Style index 0..2 and whether a gauge of the game is below its threshold. Any thread.
void Set(std::uint32_t index, bool warning);
// Adds the 100 ms timer for `slot`; once, after the window exists.
void Start(GameController* slot);
// The timer ends at its next tick.
void Stop();
// The timer's callback.
std::uint32_t Tick(void* slot, int timer, std::uint32_t interval);

} // namespace Input::LightBar
