// The overlay's platform back end for Dear ImGui on SDL2, for modules that never include SDL.
// The main thread inspects and copies each window event for the overlay's queue; the present
// thread replays the copies here and starts each overlay frame, which turns them into ImGui's
// input state (keys by scancode, mouse, navigation inputs) and keeps every key and gamepad
// button for the overlay's layers. Text-input and cursor changes run on the main thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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
    // Key events: the SDL key code.
    std::uint32_t keycode = 0;
    // Text input: the typed text; null for other kinds.
    const char* text = nullptr;
    // Motion, button and wheel events: where the mouse is, in window coordinates.
    bool has_position = false;
    float x = 0.0f;
    float y = 0.0f;
};

EventFacts Inspect(const SDL_Event& event);
void Copy(const SDL_Event& event, EventCopy& out);
// Moves a copied mouse event to (x, y).
void SetPosition(EventCopy& event, float x, float y);
// Makes a copied key event one of `keycode`, with the scancode SDL gives that key.
void SetKey(EventCopy& event, std::uint32_t keycode);

// The back end, on the thread that owns the ImGui context (made before Init). `restore_mouse`
// puts the mouse back where the last real motion left it; false when it knows no such place.
void Init(WindowSDL& window, bool (*restore_mouse)());
void Shutdown();
// Replays one queued event; `text` is the text of a text-input event. True when ImGui used it.
bool HandleEvent(const EventCopy& event, const std::string& text);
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
};
// Within the current overlay frame.
bool IsKeyDown(Key key);
// Went down this frame (key repeats do not count).
bool IsKeyPressed(Key key);
bool IsCtrlDown();
// Any keyboard key or gamepad button other than square; not sticks, mouse or modifier state.
bool IsAnyKeyOrButtonDown();

// The clock of time steps, frame times and cursor hiding: a counter and its ticks per second.
// Null restores SDL's performance counter.
void SetClock(std::function<std::uint64_t()> counter, std::uint64_t frequency);

} // namespace Frontend::ImGuiPlatform
