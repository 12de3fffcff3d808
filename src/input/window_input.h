// How the game window's main loop reaches the input code: the window hooks of the pads, the
// bindings, the mouse modes and the light bar.
#pragma once

#include <functional>
#include <string>

namespace Frontend {
struct WindowHooks;
}

union SDL_Event;

namespace Input {

class GameController;

// Sees every key, mouse-button and wheel event first, with player 1's pad; true takes it.
using KeyMouseFilter = bool (*)(const SDL_Event& event, GameController& player1);
void SetKeyMouseFilter(KeyMouseFilter filter);

// Fills the input hooks of `hooks`; `serial` gives the running game's serial when the input
// files are read.
void FillWindowHooks(Frontend::WindowHooks& hooks, std::function<std::string()> serial);

// Reads the input files of `name` on the main thread (at once when called there); for the
// control channel's "RELOAD_INPUTS", whose reader runs on a thread of its own.
void ReloadInputsOnMainThread(const std::string& name);

} // namespace Input
