// The overlay's platform back end for Dear ImGui on SDL2, for modules that never include SDL.
// The main thread inspects and copies each window event for the overlay's queue; the present
// thread replays the copies here and starts each overlay frame, which turns them into ImGui's
// input state (keys by scancode, mouse, navigation inputs) and keeps every key and gamepad
// button for the overlay's layers. Text-input and cursor changes run on the main thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

union SDL_Event;

namespace Frontend {
class WindowSDL;
}

namespace Frontend::ImGuiPlatform {

// An SDL event kept whole as bytes.
inline constexpr std::size_t EventSize = 56;
struct alignas(8) EventCopy {
    std::array<std::uint8_t, EventSize> bytes{};
};

enum class EventKind : std::uint8_t {
    Other,
    MouseMotion,
    MouseButtonDown,
    MouseButtonUp,
    MouseWheel,
    MouseLeave,
    KeyDown,
    KeyUp,
    TextInput,
    // Axis, button, touchpad and sensor events of a gamepad.
    GamepadInput,
    // The window's size in pixels changed.
    WindowResized,
};

struct EventFacts {
    EventKind kind = EventKind::Other;
    // The window the event names; 0 for none.
    std::uint32_t window_id = 0;
    // Key events: the SDL key code, and whether a Ctrl key was held.
    std::uint32_t keycode = 0;
    bool ctrl = false;
    // A gamepad button going down: the SDL button; -1 for every other event.
    std::int32_t pad_button = -1;
    // Motion, button and wheel events: where the mouse is, in window coordinates, and where
    // the event keeps the two coordinates (32-bit integers).
    bool has_position = false;
    float x = 0.0f;
    float y = 0.0f;
    std::uint8_t x_at = 0;
    std::uint8_t y_at = 0;
};

EventFacts Inspect(const SDL_Event& event);
// The main thread does these for every event: they are kept inline.
inline void Copy(const SDL_Event& event, EventCopy& out) {
    std::memcpy(out.bytes.data(), &event, EventSize);
}
// Moves a copied mouse event, as Inspect described it, to (x, y).
inline void SetPosition(EventCopy& event, const EventFacts& facts, float x, float y) {
    const auto whole = [](float value) {
        return static_cast<std::int32_t>(std::clamp(value, -1.0e9f, 1.0e9f));
    };
    const std::int32_t to_x = whole(x);
    const std::int32_t to_y = whole(y);
    std::memcpy(event.bytes.data() + facts.x_at, &to_x, sizeof(to_x));
    std::memcpy(event.bytes.data() + facts.y_at, &to_y, sizeof(to_y));
}
// Makes a copied key event one of `keycode`, with the scancode SDL gives that key.
void SetKey(EventCopy& event, std::uint32_t keycode);

// The back end, on the thread that owns the ImGui context (made before Init). `restore_mouse`
// puts the mouse back where the last real motion left it; false when it knows no such place.
void Init(WindowSDL& window, bool (*restore_mouse)());
void Shutdown();
// Replays one queued event (a text-input event carries its text inside). True when ImGui used it.
bool HandleEvent(const EventCopy& event);
// Before ImGui's frame; `repeat` marks a frame that shows the previous game frame again.
void NewFrame(bool repeat);
// After ImGui's frame has ended: starts or stops text input as ImGui wants it.
void UpdateTextInput();

// Keys and buttons the layers ask about, by what they are rather than where.
enum class Key : std::uint8_t {
    Escape,
    Enter,
    F10,
    GamepadStart,
    GamepadBack,
    GamepadFaceRight,
    GamepadFaceUp,
    GamepadFaceDown,
    GamepadDpadLeft,
    GamepadDpadRight,
    GamepadDpadUp,
    GamepadDpadDown,
    GamepadL1,
    GamepadR1,
    GamepadL2,
    GamepadR2,
    GamepadL3,
    GamepadR3,
    // For the layers that ask for them; never a navigation input.
    GamepadFaceLeft,
    GamepadLStickLeft,
    GamepadLStickRight,
    GamepadLStickUp,
    GamepadLStickDown,
};
// Within the current overlay frame.
bool IsKeyDown(Key key);
// Went down this frame (key repeats do not count).
bool IsKeyPressed(Key key);
// Held, and a repeat falls in this frame by io.KeyRepeatDelay and io.KeyRepeatRate.
bool IsKeyRepeated(Key key);
// A gamepad's analog value 0..1 (the triggers and the stick directions); 0 or 1 for the others.
float GetKeyAnalog(Key key);
bool IsCtrlDown();
// A key-down event, as Inspect described it, of this keyboard key, or a button-down event of
// this gamepad button.
bool PressesKey(const EventFacts& facts, Key key);
// Any keyboard key or gamepad button other than square; not sticks, mouse or modifier state.
bool IsAnyKeyOrButtonDown();

// The clock of time steps, frame times and cursor hiding: a counter and its ticks per second.
// Null restores SDL's performance counter.
void SetClock(std::function<std::uint64_t()> counter, std::uint64_t frequency);

} // namespace Frontend::ImGuiPlatform
