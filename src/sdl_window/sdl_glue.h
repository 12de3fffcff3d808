// Requests to the main thread, for modules that never include SDL. Work is handed over with
// SDL_RunOnMainThread (the main loop runs it while it waits for events); other requests travel
// as SDL user events whose type alone says what is wanted. Every function here is thread-safe.
#pragma once

#include <cstdint>

namespace Frontend {

// User event types the main loop understands.
enum UserEvent : std::uint32_t {
    ToggleFullscreen = 0x8001,
    TogglePause = 0x8002,
    ShowFrameInfo = 0x8004,
    ReloadInputs = 0x8005,
    QuitConfirmation = 0x8009,
    ReplayKeyMouse = 0x800A,
    ToggleMouseSwipe = 0x8010,
    BadDump = 0x8011,
};

// Asks the main loop to end. False when the event could not be queued.
bool PushQuitEvent();
// Main thread: runs what other threads handed it with SDL_RunOnMainThread, for a main thread
// that waits for another thread which may need it meanwhile. Does nothing on other threads.
void RunMainThreadCalls();
// Queues a user event of `type` (0x8000 and up). False when it could not be queued.
bool PushUserEvent(std::uint32_t type);

} // namespace Frontend

using SDL_MainThreadCallback = void (*)(void* userdata);

// Runs `callback` on the main thread: at once when called there, otherwise queued for the main
// loop, which runs it while it waits for events. With `wait_complete` it returns after the
// callback ran. False when no main loop takes calls (no window yet, or the window is gone).
bool SDL_RunOnMainThread(SDL_MainThreadCallback callback, void* userdata, bool wait_complete);
