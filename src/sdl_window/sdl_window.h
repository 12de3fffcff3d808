// The game window and the program's only main loop. The window is made on the main thread,
// which then calls WaitEvent for as long as IsOpen is true. Other threads reach the main thread
// through sdl_window/sdl_glue.h. The parts of the loop that belong to the overlay, the guest
// mouse and keyboard, the prompt packs, the pads' bindings and the renderer are hooks, unset
// (doing nothing) until their owners set them. The 4 ms pad timers push each slot's state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "input/controller.h"

struct SDL_Window;
union SDL_Event;

namespace Frontend {

class WindowSDL;

struct WindowHooks {
    // Sees every event first and never takes it.
    std::function<void(const SDL_Event&)> observe_event;
    // In this order; each returns true when it took the event, which then goes no further.
    std::function<bool(const SDL_Event&)> guest_mouse;
    std::function<bool(const SDL_Event&)> guest_keyboard;
    std::function<bool(const SDL_Event&)> overlay;

    // Makes the SDL window; null is fatal. Unset: a hidden, resizable 1280 x 720 window.
    std::function<SDL_Window*()> open_window;
    // Reads the input files for the running game; at start-up and on ReloadInputs.
    std::function<void()> parse_input_config;
    // The factor on all mouse motion (the port setting mouse_dpi, in percent, over 100).
    std::function<float()> mouse_speed;
    // The input handler's mouse mode: 1 (joystick) and 2 (gyro) want relative mouse mode.
    std::function<int()> mouse_mode;

    std::function<void()> focus_gained;
    std::function<void()> toggle_fullscreen;
    std::function<void()> show_frame_info;
    std::function<void()> toggle_quit_confirmation;
    // Flips mouse-to-touchpad swipe emulation and sets the mouse mode; returns whether it was on.
    std::function<bool()> toggle_mouse_swipe;
    std::function<void(WindowSDL&)> show_bad_files_message;

    // Key, mouse button and wheel events: `intercept` (episode menu, touchpad swipe) sees them
    // first and stops them by returning true; `bindings` gets the rest. A wheel notch comes
    // once as it happened and once about 33 ms later with `released` set.
    std::function<bool(const SDL_Event&)> key_mouse_intercept;
    std::function<void(const SDL_Event&, bool released)> key_mouse_bindings;
    std::function<void(float x, float y)> mouse_motion;
    // Gamepad input from the pad in `slot`; events of pads that hold no slot never come here.
    std::function<void(const SDL_Event&, int slot)> gamepad_input;
    // A pad was added or removed.
    std::function<void(Input::GameControllers&)> gamepads_changed;

    // On SDL's timer thread every 33 ms once the timers run.
    std::function<void()> mouse_poll;
    std::function<void()> start_light_bar;
};

// Replaces the hooks; any thread. open_window, parse_input_config, mouse_speed and mouse_mode
// are read when the window is made, the rest as their events arrive.
void SetWindowHooks(WindowHooks hooks);

class WindowSDL {
public:
    // Starts SDL video, opens the window hidden and reads the input files. Failures are fatal.
    explicit WindowSDL(Input::GameControllers* controllers);
    ~WindowSDL();
    WindowSDL(const WindowSDL&) = delete;
    WindowSDL& operator=(const WindowSDL&) = delete;

    // The game's icon0.png bytes; null and 0 for the program's own icon.
    void SetIcon(const void* data, std::size_t size);
    // Starts the 4 ms pad timers of slots 0 to 3, the 33 ms mouse timer and the light bar.
    // Once; later calls do nothing.
    void InitTimers();
    // Waits for one event and handles it. Main thread only.
    void WaitEvent();

    // Counted: the first request turns SDL text input on, the last release turns it off.
    void RequestTextInput();
    void ReleaseTextInput();

    bool IsOpen() const {
        return open;
    }
    bool IsShown() const {
        return shown;
    }
    std::int32_t GetWidth() const {
        return width;
    }
    std::int32_t GetHeight() const {
        return height;
    }
    SDL_Window* GetSDLWindow() const {
        return window;
    }
    std::uint32_t GetWindowId() const;
    Input::GameControllers& GetControllers() {
        return controllers;
    }

private:
    void HandleKeyMouseEvent(const SDL_Event& event, bool replayed);
    void HandleGamepadEvent(const SDL_Event& event);
    void HandleUserEvent(const SDL_Event& event);
    void RefreshSize();

    std::int32_t text_input_requests = 0;
    // Read by the mouse timer while the main loop resizes.
    std::atomic<std::int32_t> width = 0;
    std::atomic<std::int32_t> height = 0;
    Input::GameControllers controllers;
    SDL_Window* window = nullptr;
    bool shown = false;
    bool open = true;
    bool timers_started = false;
    std::vector<int> timers;
};

// The window the program runs, null when none.
WindowSDL* GetWindow();
void SetWindow(WindowSDL* window);

// Nothing can be shown here: no video driver, no display or no Vulkan surface. Says so once, in
// the log and on standard error, with what to do, and ends the process with status 1 without
// running exit handlers (the start has made nothing that needs them).
[[noreturn]] void EndWithoutDisplay(std::string_view reason);

} // namespace Frontend
