// Inside the window module only: the SDL3 behaviour that SDL2 lacks, built over SDL2.
#pragma once

#include <cstdint>

#include <SDL.h>

#include "sdl_window/input_glue.h"

namespace Frontend::Glue {

// Event types as SDL3 numbers them (SDL2 shares most of them; its window events differ).
enum EventType : std::uint32_t {
    EventNone = 0,
    EventQuit = 0x100,
    EventWindowShown = 0x202,
    EventWindowHidden = 0x203,
    EventWindowExposed = 0x204,
    EventWindowMoved = 0x205,
    EventWindowResized = 0x206,
    EventWindowPixelSizeChanged = 0x207,
    EventWindowMinimized = 0x209,
    EventWindowMaximized = 0x20A,
    EventWindowRestored = 0x20B,
    EventWindowMouseEnter = 0x20C,
    EventWindowMouseLeave = 0x20D,
    EventWindowFocusGained = 0x20E,
    EventWindowFocusLost = 0x20F,
    EventWindowCloseRequested = 0x210,
    EventWindowHitTest = 0x211,
    EventWindowIccProfChanged = 0x212,
    EventWindowDisplayChanged = 0x213,
    EventWindowEnterFullscreen = 0x217,
    EventWindowLeaveFullscreen = 0x218,
    EventGamepadAdded = 0x653,
    EventGamepadRemoved = 0x654,
    EventGamepadRemapped = 0x655,
    EventUser = 0x8000,
};
// The key, mouse and gamepad input events: the input code's list.
using enum InputGlue::EventType;

// Wakes the main loop for queued main-thread calls; never handed to the window. Kept out of
// the range SDL_RegisterEvents hands out from 0x8000 up and of our own user events.
inline constexpr std::uint32_t WakeEventType = 0xFF00;

// The SDL3 type of an event.
std::uint32_t TypeOf(const SDL_Event& event);

// The calling thread becomes the main thread and SDL_RunOnMainThread starts taking calls.
void StartMainThreadCalls();
// Refuses further calls and runs those still queued. Main thread only.
void StopMainThreadCalls();
// Waits for the next event for the window, running queued main-thread calls meanwhile. False
// when SDL_WaitEvent failed.
bool WaitEvent(SDL_Event& event);

} // namespace Frontend::Glue
