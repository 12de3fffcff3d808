// The full-screen list of the running game's trophies: progress, earned counts per grade,
// filters and one row per trophy. The trophy-list hotkey opens and closes it; while it is open
// it takes the gamepad from the game.
#pragma once

namespace Orvane::TrophyList {

// Main thread: opens the list when it is closed, asks it to close when it is open. It closes in
// the first overlay frame in which no key or button is held.
void Toggle();
// Any thread: the list is open (from the toggle until it has closed).
bool IsOpen();

// For tests, while the overlay is shut down: no list, as in a fresh process.
void ResetForTests();

} // namespace Orvane::TrophyList
