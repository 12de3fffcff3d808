/*
 * Connects Dear ImGui to an SDL2 window: queued copies of SDL events go in, and ImGui's input
 * state, cursor, clipboard and text input come out. HandleEvent only records what events say in
 * the Backend that hangs off ImGui's IO; NewFrame turns those records into the state of one frame,
 * and the key queries read the result. Init comes first and Shutdown last, with an ImGui context
 * current throughout. Calls that SDL wants on its main thread are handed over, either waiting for
 * the result or posted for later. The time source can be replaced and has a lock of its own.
 */
#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/devtools/run_state.h"
#include "core/emulator_settings.h"
#include "input/controller.h"
#include "sdl_window/imgui_platform.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/sdl_window.h"

namespace Frontend::ImGuiPlatform {

namespace PlatformDetail {

// The build stops when EventSize and SDL's event differ in size, since Decode copies a whole
// SDL_Event out of the stored bytes.
static_assert(sizeof(SDL_Event) == EventSize);

// In raw axis units. The divisors in StickLow and StickHigh are the travel left beyond this zone
// (32768 - 8000 and 32767 - 8000), so all three numbers change together.
constexpr int StickDeadZone = 8000;
// A fraction of the trigger's travel: a raw value of 3277 out of 32767 is the first to count as
// pressed.
constexpr float AnalogPressThreshold = 0.1f;
constexpr int FrameRingSize = 60;
// Sizes the per-key arrays, so GamepadLStickDown has to stay the last enumerator of Key; one added
// after it would index past their ends.
constexpr std::size_t KeyCount = static_cast<std::size_t>(Key::GamepadLStickDown) + 1;
// Splits Key in two: values below it are keyboard keys answered by ImGui, the others are answered
// from the pad arrays.
constexpr std::size_t FirstGamepadKey = static_cast<std::size_t>(Key::GamepadStart);

// A replacement time source. With an empty `counter`, Now uses SDL's performance counter and
// ignores `frequency`.
struct Clock {
    std::function<std::uint64_t()> counter;
    std::uint64_t frequency = 0;
};

std::mutex clock_lock;
Clock clock_source;

// Returns the count and sets `frequency` to its ticks per second, both read under one lock so that
// they belong to the same clock. The replacement counter runs with the lock held, so it must not
// call SetClock: the mutex is not recursive.
std::uint64_t Now(std::uint64_t& frequency) {
    std::scoped_lock guard{clock_lock};
    if (clock_source.counter) {
        frequency = clock_source.frequency;
        return clock_source.counter();
    }
    frequency = SDL_GetPerformanceFrequency();
    return SDL_GetPerformanceCounter();
}

// The state of one ImGui context. Init allocates it and Shutdown frees it; in between, IO's
// BackendPlatformUserData points to it.
struct Backend {
    WindowSDL* window = nullptr;
    SDL_Window* sdl_window = nullptr;
    Uint32 window_id = 0;
    bool (*restore_mouse)() = nullptr;
    // The count at the last NewFrame; 0 means that there has been no frame yet.
    std::uint64_t time = 0;
    std::uint64_t frequency = 1;

    // Mouse buttons as the replayed events left them, and those pressed since the last frame:
    // a click shorter than a frame still shows as held for one frame.
    std::array<bool, 5> mouse_down{};
    std::array<bool, 5> mouse_pressed{};
    // The pointer has left the window, but ImGui is not told until all mouse buttons are up.
    bool leave_pending = false;
    bool mouse_captured = false;

    // Indexed by SDL scancode, like ImGui's KeysDown. `key_pressed` does for keys what
    // `mouse_pressed` does for buttons.
    std::array<bool, SDL_NUM_SCANCODES> key_state{};
    std::array<bool, SDL_NUM_SCANCODES> key_pressed{};
    // The modifiers as the last key event left them, and those held at a key's press since the
    // last frame: a press that comes and goes between two frames keeps its modifiers for the
    // frame that sees it, as it keeps the press itself.
    Uint16 modifiers = 0;
    Uint16 pressed_modifiers = 0;

    std::array<SDL_Cursor*, ImGuiMouseCursor_COUNT> cursors{};
    // The shape last handed to SDL. The count is no real shape, so the first visible cursor is set
    // in any case.
    ImGuiMouseCursor shown_shape = ImGuiMouseCursor_COUNT;
    bool cursor_visible = true;
    // The text last given to ImGui, allocated by SDL and kept here because ImGui gets only the
    // pointer.
    char* clipboard = nullptr;

    // The count at the last frame that was not a repeat, kept apart from `time` so that repeats do
    // not shorten the game's frame time.
    std::uint64_t last_game_frame = 0;
    std::array<float, FrameRingSize> frame_ring{};
    int ring_index = 0;
    // The sum of `frame_ring`, adjusted with each new entry instead of being added up anew.
    float ring_sum = 0.0f;
    // No mouse event carries this value, so the first motion differs from it and counts as
    // movement.
    float last_mouse_x = -FLT_MAX;
    float last_mouse_y = -FLT_MAX;
    std::uint64_t last_mouse_activity = 0;

    // Each entry is a reference of our own, closed by us.
    std::vector<SDL_GameController*> gamepads;
    // Starts true so that the first frame looks for a pad without waiting for a device event.
    bool rebuild_gamepads = true;
    // Indexed by Key. The keyboard keys' entries stay false, as only gamepad keys are written.
    std::array<bool, KeyCount> pad_down{};
    std::array<bool, KeyCount> pad_before{};
    std::array<float, KeyCount> pad_analog{};
    // Seconds each key has been held, as of this frame and of the one before.
    std::array<float, KeyCount> pad_held{};
    std::array<float, KeyCount> pad_held_before{};

    bool text_input_on = false;
    ImVec2 text_input_pos{FLT_MAX, FLT_MAX};
    // FLT_MAX means that ImGui has not reported a position yet; UpdateTextInput then takes the one
    // in ImGui's context.
    ImVec2 ime_pos{FLT_MAX, FLT_MAX};
};

Backend* Data() {
    // Null without a current context, and also before Init or after Shutdown.
    return ImGui::GetCurrentContext() != nullptr
               ? static_cast<Backend*>(ImGui::GetIO().BackendPlatformUserData)
               : nullptr;
}

std::uint64_t CurrentTime(Backend& bd) {
    return Now(bd.frequency);
}

// Runs `work` on the main thread and waits for it; on the calling thread when no main loop takes
// calls (the window is gone or not made yet).
template <typename Work>
void OnMainThread(Work&& work) {
    // The lambda captures nothing, so it converts to a plain function pointer, and `work` travels
    // as the data pointer. That pointer refers to the caller's object, which outlives the call
    // only because this function waits.
    auto call = [](void* data) { (*static_cast<std::remove_reference_t<Work>*>(data))(); };
    if (!SDL_RunOnMainThread(call, &work, true)) {
        work();
    }
}

// Queues `work` for the main thread without waiting; dropped when no main loop takes calls.
void PostToMainThread(std::function<void()> work) {
    // The work runs after this function has returned, so it needs a copy on the heap. Anything it
    // captures must outlive the caller too, which is why the callers capture values and not the
    // Backend.
    auto* held = new std::function<void()>(std::move(work));
    auto call = [](void* data) {
        // Takes ownership before the call, so the copy is freed once the work is done.
        std::unique_ptr<std::function<void()>> owned{static_cast<std::function<void()>*>(data)};
        (*owned)();
    };
    if (!SDL_RunOnMainThread(call, held, false)) {
        // The lambda will not run in this case, so the copy is freed here.
        delete held;
    }
}

// UpdateCursor acts on two values: 2 keeps the cursor hidden and 1 hides it after a time without
// movement. With other values it stays visible unless ImGui wants none.
int SettingCursorState() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->input.cursor_state.Get(settings->config_mode);
}

// In seconds, as UpdateCursor multiplies it by the clock's ticks per second.
int SettingCursorTimeout() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->input.cursor_hide_timeout.Get(settings->config_mode);
}

// The returned text belongs to the Backend and lasts until the next call or Shutdown, so the
// previous text is freed only when a new one is fetched.
const char* GetClipboard(void*) {
    Backend* bd = Data();
    OnMainThread([bd] {
        if (bd->clipboard != nullptr) {
            SDL_free(bd->clipboard);
        }
        bd->clipboard = SDL_GetClipboardText();
    });
    return bd->clipboard;
}

void SetClipboard(void*, const char* text) {
    // Waits, so the caller's `text` is still valid when SDL reads it.
    OnMainThread([text] { SDL_SetClipboardText(text); });
}

// ImGui calls this while it builds a frame. The position is only stored here; UpdateTextInput
// passes it to SDL later.
void NoteImePosition(int x, int y) {
    if (Backend* bd = Data()) {
        bd->ime_pos = ImVec2(static_cast<float>(x), static_cast<float>(y));
    }
}

SDL_Scancode ScancodeOf(Key key) {
    switch (key) {
    case Key::Escape:
        return SDL_SCANCODE_ESCAPE;
    case Key::Enter:
        return SDL_SCANCODE_RETURN;
    case Key::F10:
        return SDL_SCANCODE_F10;
    default:
        // Also the answer for gamepad keys. HandleEvent refuses this scancode, so its entry in
        // KeysDown is never set from an event and such a key reads as up.
        return SDL_SCANCODE_UNKNOWN;
    }
}

// The SDL button of the gamepad keys that are one button; -1 for the others.
int ButtonOf(Key key) {
    switch (key) {
    case Key::GamepadStart:
        return SDL_CONTROLLER_BUTTON_START;
    case Key::GamepadBack:
        return SDL_CONTROLLER_BUTTON_BACK;
    case Key::GamepadFaceRight:
        return SDL_CONTROLLER_BUTTON_B;
    case Key::GamepadFaceUp:
        return SDL_CONTROLLER_BUTTON_Y;
    case Key::GamepadFaceDown:
        return SDL_CONTROLLER_BUTTON_A;
    case Key::GamepadFaceLeft:
        return SDL_CONTROLLER_BUTTON_X;
    case Key::GamepadDpadLeft:
        return SDL_CONTROLLER_BUTTON_DPAD_LEFT;
    case Key::GamepadDpadRight:
        return SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    case Key::GamepadDpadUp:
        return SDL_CONTROLLER_BUTTON_DPAD_UP;
    case Key::GamepadDpadDown:
        return SDL_CONTROLLER_BUTTON_DPAD_DOWN;
    case Key::GamepadL1:
        return SDL_CONTROLLER_BUTTON_LEFTSHOULDER;
    case Key::GamepadR1:
        return SDL_CONTROLLER_BUTTON_RIGHTSHOULDER;
    case Key::GamepadL3:
        return SDL_CONTROLLER_BUTTON_LEFTSTICK;
    case Key::GamepadR3:
        return SDL_CONTROLLER_BUTTON_RIGHTSTICK;
    default:
        // Triggers and stick directions end up here, since SDL reports them as axes.
        return -1;
    }
}

// The keyboard keys ImGui names: letters to keypad, the application key, F13 to F24, the
// modifier keys and the browser back and forward keys.
bool IsNamedScancode(int scancode) {
    return (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_APPLICATION) ||
           (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) ||
           (scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI) ||
           scancode == SDL_SCANCODE_AC_BACK || scancode == SDL_SCANCODE_AC_FORWARD;
}

// ImGui counts left, right, middle while SDL counts left, middle, right, so subtracting one from
// SDL's number would swap the last two. -1 stands for a button ImGui has no place for.
int MouseButtonIndex(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    case SDL_BUTTON_X1:
        return 3;
    case SDL_BUTTON_X2:
        return 4;
    default:
        return -1;
    }
}

Uint32 WindowIdOf(const SDL_Event& event) {
    switch (event.type) {
    case SDL_MOUSEMOTION:
        return event.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return event.button.windowID;
    case SDL_MOUSEWHEEL:
        return event.wheel.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return event.key.windowID;
    case SDL_TEXTINPUT:
        return event.text.windowID;
    case SDL_WINDOWEVENT:
        return event.window.windowID;
    default:
        // No window: HandleEvent lets such events through, which is how controller device events
        // reach it.
        return 0;
    }
}

// Each mask covers the left and the right key, so either one sets the flag.
void SetModifiers(ImGuiIO& io, Uint16 mods) {
    io.KeyCtrl = (mods & KMOD_CTRL) != 0;
    io.KeyShift = (mods & KMOD_SHIFT) != 0;
    io.KeyAlt = (mods & KMOD_ALT) != 0;
    io.KeySuper = (mods & KMOD_GUI) != 0;
}

void CloseGamepads(Backend& bd) {
    for (SDL_GameController* pad : bd.gamepads) {
        SDL_GameControllerClose(pad);
    }
    bd.gamepads.clear();
}

// A reference of our own to a gamepad someone else opened: the owner may close its reference on
// the main thread at any time, SDL frees the gamepad only when the last reference goes.
SDL_GameController* ShareGamepad(SDL_GameController* pad) {
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
    SDL_GameController* shared = nullptr;
    // SDL2 opens by device index, and indices shift when a device comes or goes. The lock keeps
    // the index valid between finding and opening it; opening a pad that is open already adds a
    // reference to it.
    SDL_LockJoysticks();
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == id) {
            shared = SDL_GameControllerOpen(index);
            break;
        }
    }
    SDL_UnlockJoysticks();
    // Null when the pad is no longer among the listed devices or cannot be opened.
    return shared;
}

// Prefers the pad of the first controller slot, so the overlay follows the same pad as that slot.
// The old references are dropped first, and the list ends up with one pad at most.
void RebuildGamepads(Backend& bd) {
    CloseGamepads(bd);
    Input::GameController* slot = (*Input::GameControllers::GetInstance())[0];
    {
        std::scoped_lock guard{slot->m_mutex};
        // The slot closes its pad only after letting go of it under this lock.
        if (SDL_GameController* own = slot->GetGamepad(); own != nullptr) {
            if (SDL_GameController* shared = ShareGamepad(own)) {
                bd.gamepads.push_back(shared);
            }
        }
    }
    // The slot has no pad, or it could not be shared: the first controller that opens is taken,
    // and one that fails to open is passed over.
    if (bd.gamepads.empty()) {
        for (int index = 0; index < SDL_NumJoysticks(); ++index) {
            if (!SDL_IsGameController(index)) {
                continue;
            }
            if (SDL_GameController* pad = SDL_GameControllerOpen(index)) {
                bd.gamepads.push_back(pad);
                break;
            }
        }
    }
    // Cleared even when no pad was found; the next search waits for a device to be added or
    // removed rather than running every frame.
    bd.rebuild_gamepads = false;
}

// How far the stick is pushed left or up, from 0 to 1. -32768 gives -24768 / -24768 = 1, -20384
// gives 0.5, and -8000 or anything above it gives 0.
float StickLow(Sint16 value) {
    return std::clamp((static_cast<float>(value) + StickDeadZone) / -24768.0f, 0.0f, 1.0f);
}
// The same for right or down: 32767 gives 24767 / 24767 = 1, and 8000 or less gives 0.
float StickHigh(Sint16 value) {
    return std::clamp((static_cast<float>(value) - StickDeadZone) / 24767.0f, 0.0f, 1.0f);
}
float Trigger(Sint16 value) {
    return std::clamp(static_cast<float>(value) / 32767.0f, 0.0f, 1.0f);
}

// Rebuilds the pad state for this frame. The last frame's values are saved before they are
// cleared, as IsKeyPressed and IsKeyRepeated compare the two. With gamepad navigation off or no
// pad open it returns early, leaving every key up; `pad_held` is then stale, but its reader checks
// `pad_down` first.
void UpdateGamepads(Backend& bd, ImGuiIO& io) {
    bd.pad_before = bd.pad_down;
    bd.pad_down.fill(false);
    bd.pad_analog.fill(0.0f);
    bd.pad_held_before = bd.pad_held;
    if (bd.rebuild_gamepads) {
        RebuildGamepads(bd);
    }
    if ((io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) == 0) {
        return;
    }
    if (bd.gamepads.empty()) {
        io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
        return;
    }
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    // Merges by OR, so a key is down when any pad in the list holds it, and a held button has the
    // full analog value.
    const auto press = [&bd](Key key, bool down) {
        bd.pad_down[static_cast<std::size_t>(key)] |= down;
        if (down) {
            bd.pad_analog[static_cast<std::size_t>(key)] = 1.0f;
        }
    };
    // A stick direction counts as down past half of the travel beyond the dead zone, about 20384
    // in raw units.
    const auto analog = [&bd](Key key, float value) {
        const auto index = static_cast<std::size_t>(key);
        bd.pad_down[index] |= value > 0.5f;
        bd.pad_analog[index] = std::max(bd.pad_analog[index], value);
    };
    // Keeps the strongest value within a frame; ImGui clears NavInputs at the end of each one.
    const auto nav = [&io](ImGuiNavInput input, float value) {
        io.NavInputs[input] = std::max(io.NavInputs[input], value);
    };
    for (SDL_GameController* pad : bd.gamepads) {
        const auto button = [pad](SDL_GameControllerButton b) {
            return SDL_GameControllerGetButton(pad, b) != 0;
        };
        const auto axis = [pad](SDL_GameControllerAxis a) {
            return SDL_GameControllerGetAxis(pad, a);
        };
        // Square is not mapped at all, and triangle stays out of navigation: the game's own
        // use of them must never activate anything in the overlay.
        for (const Key key :
             {Key::GamepadStart, Key::GamepadBack, Key::GamepadFaceRight, Key::GamepadFaceUp,
              Key::GamepadFaceDown, Key::GamepadDpadLeft, Key::GamepadDpadRight, Key::GamepadDpadUp,
              Key::GamepadDpadDown, Key::GamepadL1, Key::GamepadR1, Key::GamepadL3, Key::GamepadR3,
              Key::GamepadFaceLeft}) {
            // This feeds only the Key queries. ImGui's navigation sees just what `nav` writes
            // further down, where the face up and face left keys do not appear.
            press(key, button(static_cast<SDL_GameControllerButton>(ButtonOf(key))));
        }
        press(Key::GamepadL2,
              Trigger(axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT)) > AnalogPressThreshold);
        press(Key::GamepadR2,
              Trigger(axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT)) > AnalogPressThreshold);
        const auto l2 = static_cast<std::size_t>(Key::GamepadL2);
        const auto r2 = static_cast<std::size_t>(Key::GamepadR2);
        bd.pad_analog[l2] =
            std::max(bd.pad_analog[l2], Trigger(axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT)));
        bd.pad_analog[r2] =
            std::max(bd.pad_analog[r2], Trigger(axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT)));
        analog(Key::GamepadLStickLeft, StickLow(axis(SDL_CONTROLLER_AXIS_LEFTX)));
        analog(Key::GamepadLStickRight, StickHigh(axis(SDL_CONTROLLER_AXIS_LEFTX)));
        analog(Key::GamepadLStickUp, StickLow(axis(SDL_CONTROLLER_AXIS_LEFTY)));
        analog(Key::GamepadLStickDown, StickHigh(axis(SDL_CONTROLLER_AXIS_LEFTY)));

        const auto held = [&bd](Key key) {
            return bd.pad_down[static_cast<std::size_t>(key)] ? 1.0f : 0.0f;
        };
        nav(ImGuiNavInput_Activate, held(Key::GamepadFaceDown));
        nav(ImGuiNavInput_Cancel, held(Key::GamepadFaceRight));
        nav(ImGuiNavInput_DpadLeft, held(Key::GamepadDpadLeft));
        nav(ImGuiNavInput_DpadRight, held(Key::GamepadDpadRight));
        nav(ImGuiNavInput_DpadUp, held(Key::GamepadDpadUp));
        nav(ImGuiNavInput_DpadDown, held(Key::GamepadDpadDown));
        nav(ImGuiNavInput_FocusPrev, held(Key::GamepadL1));
        nav(ImGuiNavInput_FocusNext, held(Key::GamepadR1));
        nav(ImGuiNavInput_TweakSlow, held(Key::GamepadL1));
        nav(ImGuiNavInput_TweakFast, held(Key::GamepadR1));
        // Sticks go to navigation with their graded value, not as the on or off state that the Key
        // queries use.
        nav(ImGuiNavInput_LStickLeft, StickLow(axis(SDL_CONTROLLER_AXIS_LEFTX)));
        nav(ImGuiNavInput_LStickRight, StickHigh(axis(SDL_CONTROLLER_AXIS_LEFTX)));
        nav(ImGuiNavInput_LStickUp, StickLow(axis(SDL_CONTROLLER_AXIS_LEFTY)));
        nav(ImGuiNavInput_LStickDown, StickHigh(axis(SDL_CONTROLLER_AXIS_LEFTY)));
    }
    for (std::size_t key = 0; key < KeyCount; ++key) {
        // -1 while the key is up, 0 in the frame it goes down, then the time since: at 20 ms a
        // frame it runs -1, 0, 0.02, 0.04. NewFrame must have set DeltaTime by now.
        bd.pad_held[key] = !bd.pad_down[key]    ? -1.0f
                           : bd.pad_before[key] ? bd.pad_held[key] + io.DeltaTime
                                                : 0.0f;
    }
}

// Remembers what was last asked for and posts only changes, so a steady state costs the main
// thread nothing.
void SetCursorVisible(Backend& bd, bool visible) {
    if (bd.cursor_visible == visible) {
        return;
    }
    bd.cursor_visible = visible;
    PostToMainThread([visible] { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); });
}

void WarpMouse(Backend& bd, float x, float y) {
    // Copied out because the posted work may run after the Backend is gone.
    SDL_Window* window = bd.sdl_window;
    const int to_x = static_cast<int>(x);
    const int to_y = static_cast<int>(y);
    PostToMainThread([window, to_x, to_y] {
        // Checked when the work runs, not when it is posted: the focus may have moved by then, and
        // the pointer must not be pulled away from another window.
        if (SDL_GetKeyboardFocus() == window) {
            SDL_WarpMouseInWindow(window, to_x, to_y);
        }
    });
}

void UpdateCursor(Backend& bd, ImGuiIO& io, std::uint64_t now) {
    if (io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) {
        return;
    }
    const int state = SettingCursorState();
    const ImGuiMouseCursor shape = ImGui::GetMouseCursor();
    // Hidden by the setting, by ImGui, or because ImGui draws a cursor itself and the system's
    // would appear next to it.
    if (state == 2 || shape == ImGuiMouseCursor_None || io.MouseDrawCursor) {
        SetCursorVisible(bd, false);
        return;
    }
    // Converts seconds to clock ticks: 5 seconds at 1000 ticks a second is 5000. A negative
    // setting is raised to 0 before the unsigned cast, which would otherwise make it enormous.
    const std::uint64_t timeout =
        static_cast<std::uint64_t>(std::max(SettingCursorTimeout(), 0)) * bd.frequency;
    if (state == 1 && now - bd.last_mouse_activity >= timeout) {
        const bool was_visible = bd.cursor_visible;
        SetCursorVisible(bd, false);
        // Runs once, in the frame that hides the cursor. `restore_mouse` gets the first chance;
        // without it, or when it returns false, the pointer goes back to its last known place.
        // HandleEvent does not count motion to an unchanged position as activity, so this does not
        // bring the cursor back.
        if (was_visible && (bd.restore_mouse == nullptr || !bd.restore_mouse())) {
            WarpMouse(bd, bd.last_mouse_x, bd.last_mouse_y);
        }
        return;
    }
    // Sets the cursor only when the shape changes; a shape without a cursor of its own uses the
    // arrow.
    if (bd.shown_shape != shape) {
        bd.shown_shape = shape;
        SDL_Cursor* cursor =
            bd.cursors[shape] != nullptr ? bd.cursors[shape] : bd.cursors[ImGuiMouseCursor_Arrow];
        PostToMainThread([cursor] { SDL_SetCursor(cursor); });
    }
    SetCursorVisible(bd, true);
}

// Publishes the last frame's duration and an average rate over the ring. The first frame has
// nothing to measure from and is taken as 1/60 second.
void UpdateFrameTimes(Backend& bd, std::uint64_t now) {
    const float frame_time =
        bd.last_game_frame != 0 ? static_cast<float>(static_cast<double>(now - bd.last_game_frame) /
                                                     static_cast<double>(bd.frequency))
                                : 1.0f / 60.0f;
    bd.last_game_frame = now;
    auto& run_state = Core::Devtools::RunState::Instance();
    run_state.frame_time = frame_time;
    // Swaps the oldest entry for the new one in the sum. With a full ring of 20 ms frames the sum
    // is 1.2 seconds, and 60 / 1.2 gives 50 frames per second.
    bd.ring_sum += frame_time - bd.frame_ring[bd.ring_index];
    bd.frame_ring[bd.ring_index] = frame_time;
    bd.ring_index = (bd.ring_index + 1) % FrameRingSize;
    run_state.frames_per_second =
        bd.ring_sum > 0.0f ? static_cast<float>(FrameRingSize) / bd.ring_sum : FLT_MAX;
}

void UpdateMouse(Backend& bd, ImGuiIO& io) {
    const bool any_down =
        std::any_of(bd.mouse_down.begin(), bd.mouse_down.end(), [](bool down) { return down; });
    // A drag may leave the window and go on, so the position survives until the last button is up.
    // -FLT_MAX is ImGui's value for no mouse.
    if (bd.leave_pending && !any_down) {
        bd.leave_pending = false;
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }
    // A press and release that both came since the last frame leave `mouse_down` false and
    // `mouse_pressed` true: this frame shows the button held and the next shows it released.
    for (std::size_t button = 0; button < bd.mouse_down.size(); ++button) {
        io.MouseDown[button] = bd.mouse_down[button] || bd.mouse_pressed[button];
    }
    bd.mouse_pressed.fill(false);
    // Captures the mouse while a button is held, so that SDL keeps reporting motion outside the
    // window. Only changes are posted.
    if (any_down != bd.mouse_captured) {
        bd.mouse_captured = any_down;
        PostToMainThread([any_down] { SDL_CaptureMouse(any_down ? SDL_TRUE : SDL_FALSE); });
    }
    // ImGui raises this when it wants to move the pointer itself, which Init's HasSetMousePos flag
    // allows.
    if (io.WantSetMousePos) {
        WarpMouse(bd, io.MousePos.x, io.MousePos.y);
    }
}

// Must run once per frame after the events: it uses up the short presses and their modifiers, so a
// second call would lose them.
void UpdateKeys(Backend& bd, ImGuiIO& io) {
    for (std::size_t scancode = 0; scancode < bd.key_state.size(); ++scancode) {
        io.KeysDown[scancode] = bd.key_state[scancode] || bd.key_pressed[scancode];
    }
    bd.key_pressed.fill(false);
    SetModifiers(io, bd.modifiers | bd.pressed_modifiers);
    bd.pressed_modifiers = 0;
}

// KeysDown is indexed by scancode, and this table tells ImGui which entry stands for each key it
// handles itself, such as those for text editing and shortcuts.
void MapKeys(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

// Copies the bytes into a real SDL_Event rather than casting the pointer, which avoids alignment
// and aliasing trouble.
SDL_Event Decode(const EventCopy& copy) {
    SDL_Event event;
    std::memcpy(&event, copy.bytes.data(), sizeof(event));
    return event;
}

} // namespace PlatformDetail

using namespace PlatformDetail;

namespace {

// A mouse event's kind, window and position, and where in the event its position lies.
void Place(EventFacts& facts, EventKind kind, std::uint32_t window_id, std::int32_t x,
           std::int32_t y, std::uint8_t x_at, std::uint8_t y_at) {
    // The offsets count from the start of the event, since every member of the SDL_Event union
    // begins there.
    facts.kind = kind;
    facts.window_id = window_id;
    facts.has_position = true;
    facts.x = static_cast<float>(x);
    facts.y = static_cast<float>(y);
    facts.x_at = x_at;
    facts.y_at = y_at;
}

} // namespace

// Sums up an event without touching ImGui or the Backend, so it needs no Init. An event of a type
// not listed keeps the default facts, and a window event always gets its window's id even when its
// kind stays the default.
EventFacts Inspect(const SDL_Event& event) {
    EventFacts facts;
    switch (event.type) {
    case SDL_MOUSEMOTION:
        Place(facts, EventKind::MouseMotion, event.motion.windowID, event.motion.x, event.motion.y,
              offsetof(SDL_MouseMotionEvent, x), offsetof(SDL_MouseMotionEvent, y));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        Place(facts,
              event.type == SDL_MOUSEBUTTONDOWN ? EventKind::MouseButtonDown
                                                : EventKind::MouseButtonUp,
              event.button.windowID, event.button.x, event.button.y,
              offsetof(SDL_MouseButtonEvent, x), offsetof(SDL_MouseButtonEvent, y));
        break;
    case SDL_MOUSEWHEEL:
        // The pointer's position at the time of the scroll, not the distance scrolled.
        Place(facts, EventKind::MouseWheel, event.wheel.windowID, event.wheel.mouseX,
              event.wheel.mouseY, offsetof(SDL_MouseWheelEvent, mouseX),
              offsetof(SDL_MouseWheelEvent, mouseY));
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        facts.kind = event.type == SDL_KEYDOWN ? EventKind::KeyDown : EventKind::KeyUp;
        facts.keycode = static_cast<std::uint32_t>(event.key.keysym.sym);
        facts.ctrl = (event.key.keysym.mod & KMOD_CTRL) != 0;
        break;
    case SDL_TEXTINPUT:
        facts.kind = EventKind::TextInput;
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        facts.kind = EventKind::GamepadInput;
        // Only a press fills this in; releases, axes, touchpad and sensors are reported as gamepad
        // input without a button.
        facts.pad_button = event.cbutton.button;
        break;
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERTOUCHPADDOWN:
    case SDL_CONTROLLERTOUCHPADMOTION:
    case SDL_CONTROLLERTOUCHPADUP:
    case SDL_CONTROLLERSENSORUPDATE:
        facts.kind = EventKind::GamepadInput;
        break;
    case SDL_WINDOWEVENT:
        facts.window_id = event.window.windowID;
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
            facts.kind = EventKind::MouseLeave;
        } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                   event.window.event == SDL_WINDOWEVENT_RESIZED) {
            facts.kind = EventKind::WindowResized;
        }
        break;
    default:
        break;
    }
    return facts;
}

// Turns a key event into one for another key; other events stay as they are. Apply it to the press
// and the release alike, or HandleEvent leaves the first key held.
void SetKey(EventCopy& copy, std::uint32_t keycode) {
    SDL_Event event = Decode(copy);
    if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) {
        return;
    }
    event.key.keysym.sym = static_cast<SDL_Keycode>(keycode);
    // Both fields must agree: Inspect reports the keycode, while HandleEvent goes by the scancode.
    // A keycode that no key produces gives the unknown scancode, which HandleEvent refuses.
    event.key.keysym.scancode = SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(keycode));
    Copy(event, copy);
}

// Needs a current ImGui context and a window that outlives the Backend, which keeps pointers to
// it.
void Init(WindowSDL& window, bool (*restore_mouse)()) {
    ImGuiIO& io = ImGui::GetIO();
    ASSERT_MSG(io.BackendPlatformUserData == nullptr, "The overlay's platform is set up twice");
    auto* bd = IM_NEW(Backend)();
    bd->window = &window;
    bd->sdl_window = window.GetSDLWindow();
    bd->window_id = SDL_GetWindowID(bd->sdl_window);
    bd->restore_mouse = restore_mouse;
    // Starts the time without movement from now, and also fills in `frequency` for the first time.
    bd->last_mouse_activity = CurrentTime(*bd);
    io.BackendPlatformUserData = bd;
    io.BackendPlatformName = "imgui_impl_sdl3_orvane";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_HasSetMousePos;
    io.SetClipboardTextFn = &SetClipboard;
    io.GetClipboardTextFn = &GetClipboard;
    io.ClipboardUserData = nullptr;
    io.ImeSetInputScreenPosFn = &NoteImePosition;
    MapKeys(io);

    // Waits, so the cursors and the visibility are known before the first frame uses them.
    OnMainThread([bd] {
        bd->cursor_visible = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
        // ImGui's wait and progress shapes have no cursor of their own: the arrow stands in.
        bd->cursors[ImGuiMouseCursor_Arrow] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        bd->cursors[ImGuiMouseCursor_TextInput] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
        bd->cursors[ImGuiMouseCursor_ResizeAll] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL);
        bd->cursors[ImGuiMouseCursor_ResizeNS] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENS);
        bd->cursors[ImGuiMouseCursor_ResizeEW] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEWE);
        bd->cursors[ImGuiMouseCursor_ResizeNESW] =
            SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENESW);
        bd->cursors[ImGuiMouseCursor_ResizeNWSE] =
            SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE);
        bd->cursors[ImGuiMouseCursor_Hand] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
        bd->cursors[ImGuiMouseCursor_NotAllowed] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO);
        // Lets the click that gives the window focus arrive as a click too.
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        // UpdateMouse decides about capturing, so SDL must not do it on its own.
        SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    });
}

// Undoes Init in an order that matters: the main thread releases what the Backend holds, and only
// after that wait is it detached from ImGui and deleted.
void Shutdown() {
    Backend* bd = Data();
    ASSERT_MSG(bd != nullptr, "The overlay's platform is shut down without being set up");
    ImGuiIO& io = ImGui::GetIO();
    CloseGamepads(*bd);
    OnMainThread([bd] {
        // Released only if still requested, so requests and releases stay in pairs.
        if (bd->text_input_on) {
            bd->window->ReleaseTextInput();
        }
        if (bd->mouse_captured) {
            SDL_CaptureMouse(SDL_FALSE);
        }
        if (bd->clipboard != nullptr) {
            SDL_free(bd->clipboard);
        }
        for (SDL_Cursor* cursor : bd->cursors) {
            if (cursor != nullptr) {
                SDL_FreeCursor(cursor);
            }
        }
    });
    io.BackendPlatformName = nullptr;
    io.BackendPlatformUserData = nullptr;
    io.SetClipboardTextFn = nullptr;
    io.GetClipboardTextFn = nullptr;
    io.ImeSetInputScreenPosFn = nullptr;
    io.BackendFlags &= ~(ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_HasSetMousePos |
                         ImGuiBackendFlags_HasGamepad);
    IM_DELETE(bd);
}

// Records one event for the next NewFrame and returns whether it was used. It needs Init to have
// run. Events of other windows are refused, as are unknown buttons, scancodes out of range and
// event types not handled here.
bool HandleEvent(const EventCopy& copy) {
    Backend* bd = Data();
    ImGuiIO& io = ImGui::GetIO();
    const SDL_Event event = Decode(copy);
    const Uint32 window_id = WindowIdOf(event);
    if (window_id != 0 && window_id != bd->window_id) {
        return false;
    }
    switch (event.type) {
    case SDL_MOUSEMOTION: {
        const float x = static_cast<float>(event.motion.x);
        const float y = static_cast<float>(event.motion.y);
        io.MousePos = ImVec2(x, y);
        // SDL may report motion without movement; only a real change of position restarts the time
        // until the cursor hides.
        if (x != bd->last_mouse_x || y != bd->last_mouse_y) {
            bd->last_mouse_x = x;
            bd->last_mouse_y = y;
            if (SettingCursorState() == 1) {
                bd->last_mouse_activity = CurrentTime(*bd);
            }
        }
        return true;
    }
    case SDL_MOUSEWHEEL:
        // Scrolling right moves the view right: ImGui counts the other way round.
        io.MouseWheelH -= event.wheel.preciseX;
        // Adds up, as several wheel events can arrive before one frame; ImGui resets the sum when
        // the frame ends.
        io.MouseWheel += event.wheel.preciseY;
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const int button = MouseButtonIndex(event.button.button);
        if (button < 0) {
            return false;
        }
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        bd->mouse_down[button] = down;
        bd->mouse_pressed[button] |= down;
        return true;
    }
    case SDL_TEXTINPUT: {
        // Read within the event's own text field, whatever the queued copy holds.
        char text[sizeof(event.text.text) + 1] = {};
        // The array is one byte longer than the field and zeroed, so the text is terminated even
        // when it fills the field.
        std::memcpy(text, event.text.text, sizeof(event.text.text));
        io.AddInputCharactersUTF8(text);
        return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        bd->modifiers = event.key.keysym.mod;
        const int scancode = event.key.keysym.scancode;
        // The scancode indexes fixed arrays below, so the range is checked first. The modifiers
        // above are taken over even from a refused key.
        if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= SDL_NUM_SCANCODES) {
            return false;
        }
        const bool down = event.type == SDL_KEYDOWN;
        bd->key_state[scancode] = down;
        bd->key_pressed[scancode] |= down;
        // Ctrl down, C down, C up and Ctrl up within one frame leave `modifiers` at 0, but the
        // press of C has stored Ctrl here, so the frame sees Ctrl+C. A modifier's own press adds
        // nothing.
        if (down && (scancode < SDL_SCANCODE_LCTRL || scancode > SDL_SCANCODE_RGUI)) {
            bd->pressed_modifiers |= event.key.keysym.mod;
        }
        return true;
    }
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_ENTER:
            // The pointer came back before the leave took effect, for instance during a drag, so
            // its position is kept.
            bd->leave_pending = false;
            bd->last_mouse_activity = CurrentTime(*bd);
            return true;
        case SDL_WINDOWEVENT_LEAVE:
            bd->leave_pending = true;
            bd->last_mouse_activity = CurrentTime(*bd);
            return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            io.AddFocusEvent(true);
            return true;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            io.AddFocusEvent(false);
            return true;
        default:
            return false;
        }
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
        // Only marked here; the next NewFrame reopens the pads, so several device events cost one
        // search.
        bd->rebuild_gamepads = true;
        return true;
    default:
        return false;
    }
}

// Call it after the frame's events and before ImGui::NewFrame, which reads what is set here. With
// `repeat` true, input and ImGui's time move on, but the game's frame time and rate stay
// untouched.
void NewFrame(bool repeat) {
    Backend* bd = Data();
    ASSERT_MSG(bd != nullptr, "The overlay's platform is not set up");
    ImGuiIO& io = ImGui::GetIO();

    std::uint64_t now = CurrentTime(*bd);
    // ImGui needs a positive DeltaTime, and a replaced clock may stand still or step back. Time
    // then moves on by one tick: a last frame at 500 and a reading of 500 or 300 both give 501.
    if (bd->time != 0 && now <= bd->time) {
        now = bd->time + 1;
    }
    io.DeltaTime = bd->time != 0 ? static_cast<float>(static_cast<double>(now - bd->time) /
                                                      static_cast<double>(bd->frequency))
                                 : 1.0f / 60.0f;
    bd->time = now;
    if (!repeat) {
        UpdateFrameTimes(*bd, now);
    }
    UpdateMouse(*bd, io);
    UpdateKeys(*bd, io);
    // Follows the reading of the clock, as it depends on `now` and on the `frequency` that reading
    // refreshed.
    UpdateCursor(*bd, io, now);
    UpdateGamepads(*bd, io);
}

// Follows what ImGui's widgets asked for, so it belongs after the frame's widgets have run. SDL is
// called only when text input starts, stops or moves.
void UpdateTextInput() {
    Backend* bd = Data();
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // ImGui uses -1 for no request, so only the value 1 counts as wanted.
    const bool wanted = g.WantTextInputNextFrame == 1;
    if (bd->text_input_on && !wanted) {
        bd->text_input_on = false;
        WindowSDL* window = bd->window;
        OnMainThread([window] { window->ReleaseTextInput(); });
        return;
    }
    if (!wanted) {
        return;
    }
    const ImVec2 pos = bd->ime_pos.x != FLT_MAX ? bd->ime_pos : g.PlatformImePos;
    if (bd->text_input_on && pos.x == bd->text_input_pos.x && pos.y == bd->text_input_pos.y) {
        return;
    }
    // The caret's place, one pixel wide and a text line high, which tells an input method where to
    // put its window.
    SDL_Rect area{static_cast<int>(pos.x), static_cast<int>(pos.y), 1,
                  static_cast<int>(g.FontSize)};
    const bool start = !bd->text_input_on;
    WindowSDL* window = bd->window;
    // Capturing `area` by reference works only because the call waits.
    OnMainThread([&area, start, window] {
        SDL_SetTextInputRect(&area);
        if (start) {
            window->RequestTextInput();
        }
    });
    bd->text_input_on = true;
    bd->text_input_pos = pos;
}

bool IsKeyDown(Key key) {
    Backend* bd = Data();
    const auto index = static_cast<std::size_t>(key);
    if (index >= FirstGamepadKey) {
        return bd != nullptr && bd->pad_down[index];
    }
    return ImGui::IsKeyDown(ScancodeOf(key));
}

// True only in the frame the key goes down: down now and up in the frame before. For keyboard
// keys, `false` turns ImGui's repeat off.
bool IsKeyPressed(Key key) {
    Backend* bd = Data();
    const auto index = static_cast<std::size_t>(key);
    if (index >= FirstGamepadKey) {
        return bd != nullptr && bd->pad_down[index] && !bd->pad_before[index];
    }
    return ImGui::IsKeyPressed(ScancodeOf(key), false);
}

// True in the frame the key goes down, then again at ImGui's repeat times while it is held.
bool IsKeyRepeated(Key key) {
    Backend* bd = Data();
    const auto index = static_cast<std::size_t>(key);
    if (index < FirstGamepadKey) {
        return ImGui::IsKeyPressed(ScancodeOf(key), true);
    }
    if (bd == nullptr || !bd->pad_down[index] || bd->pad_held[index] < 0.0f) {
        return false;
    }
    const ImGuiIO& io = ImGui::GetIO();
    // The repeat check asks whether a repeat time lies between the last frame and this one. With a
    // delay of 0.25, going from 0.24 to 0.26 seconds crosses it and counts as a repeat.
    const float before = bd->pad_before[index] ? bd->pad_held_before[index] : -1.0f;
    return bd->pad_held[index] == 0.0f ||
           ImGui::CalcTypematicRepeatAmount(before, bd->pad_held[index], io.KeyRepeatDelay,
                                            io.KeyRepeatRate) > 0;
}

float GetKeyAnalog(Key key) {
    Backend* bd = Data();
    const auto index = static_cast<std::size_t>(key);
    if (index < FirstGamepadKey) {
        return ImGui::IsKeyDown(ScancodeOf(key)) ? 1.0f : 0.0f;
    }
    return bd != nullptr ? bd->pad_analog[index] : 0.0f;
}

bool IsCtrlDown() {
    return ImGui::GetIO().KeyCtrl;
}

bool PressesKey(const EventFacts& facts, Key key) {
    // A pad event is judged by its button alone. Keys without a button give -1 from ButtonOf, so
    // they cannot match.
    if (facts.pad_button >= 0) {
        return facts.pad_button == ButtonOf(key);
    }
    const SDL_Scancode scancode = ScancodeOf(key);
    // The unknown scancode is ruled out first, as its keycode would equal that of an event with an
    // unknown key. The comparison goes through the current keyboard layout.
    return facts.kind == EventKind::KeyDown && scancode != SDL_SCANCODE_UNKNOWN &&
           facts.keycode == static_cast<std::uint32_t>(SDL_GetKeyFromScancode(scancode));
}

bool IsAnyKeyOrButtonDown() {
    const ImGuiIO& io = ImGui::GetIO();
    for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) {
        // Scancodes outside the named ranges are skipped, so a held key that ImGui has no name for
        // does not count.
        if (io.KeysDown[scancode] && IsNamedScancode(scancode)) {
            return true;
        }
    }
    Backend* bd = Data();
    // Square and the stick's directions are the game's as much as the overlay's.
    constexpr auto Buttons = static_cast<std::size_t>(Key::GamepadFaceLeft);
    // The range stops just before GamepadFaceLeft, so the order of Key's enumerators decides which
    // pad keys count; moving one across it changes the answer.
    return bd != nullptr && std::any_of(bd->pad_down.begin(), bd->pad_down.begin() + Buttons,
                                        [](bool down) { return down; });
}

// Replaces the clock for every later reading; an empty function brings SDL's counter back.
void SetClock(std::function<std::uint64_t()> counter, std::uint64_t frequency) {
    std::scoped_lock guard{clock_lock};
    clock_source.counter = std::move(counter);
    // Tests the stored function, because `counter` has been moved from. A frequency of 0 is raised
    // to 1, as elapsed ticks are divided by it.
    clock_source.frequency = clock_source.counter ? std::max<std::uint64_t>(frequency, 1) : 0;
}

} // namespace Frontend::ImGuiPlatform
