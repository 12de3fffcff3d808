/*
 * Connects the window's event loop to the pads, the bindings, the mouse modes and the light bar by
 * filling a table of hooks. Gamepad touch and sensor events go straight to their slot, while its
 * other buttons and its axes pass through the same binding step as keys and mouse. A reload of the
 * input files is handed to the main thread together with a heap copy of the name.
 */
#include "input/window_input.h"

#include <atomic>

#include "common/logging/log.h"
#include "input/controller.h"
#include "input/input_handler.h"
#include "input/input_mouse.h"
#include "input/light_bar.h"
#include "sdl_window/input_glue.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/sdl_window.h"

namespace Input {

namespace {

namespace Glue = Frontend::InputGlue;

constexpr std::uint32_t MouseTickMs = 33;
constexpr std::uint8_t LeftButton = 1;
constexpr std::int32_t SensorAccelerometer = 1;
constexpr std::int32_t SensorGyroscope = 2;

GameController* FirstSlot() {
    return (*GameControllers::GetInstance())[0];
}

void RunBindings(const InputEvent& event) {
    // The bindings are worked out again only when UpdatePressedKeys returns true; otherwise the
    // event ends here.
    if (UpdatePressedKeys(event)) {
        ApplyBindings();
    }
}

std::atomic<KeyMouseFilter> g_filter{nullptr};

bool InterceptKeyMouse(const SDL_Event& sdl_event) {
    if (const KeyMouseFilter filter = g_filter.load(std::memory_order_acquire)) {
        // The filter takes the pad by reference, so it is skipped while the first slot is null. It
        // runs ahead of the swipe handling and can keep a click from it.
        if (GameController* first = FirstSlot(); first != nullptr && filter(sdl_event, *first)) {
            return true;
        }
    }
    const Glue::EventData e = Glue::Decode(sdl_event);
    // The release counts as well as the press, because a swipe needs both its start and its end
    // point.
    const bool left_button =
        (e.type == Glue::EventMouseButtonDown || e.type == Glue::EventMouseButtonUp) &&
        e.button == LeftButton;
    if (!left_button || !IsTouchpadSwipeEnabled()) {
        return false;
    }
    if (e.down) {
        TouchpadSwipeOnFingerDown(FirstSlot(), e.x, e.y);
    } else {
        TouchpadSwipeOnFingerUp(e.x, e.y);
    }
    return true;
}

void GamepadInput(const SDL_Event& sdl_event, int slot_index) {
    const Glue::EventData e = Glue::Decode(sdl_event);
    // The caller must pass the index of an existing slot: the pointer is dereferenced at once.
    GameController& slot = *(*GameControllers::GetInstance())[static_cast<std::size_t>(slot_index)];
    switch (e.type) {
    case Glue::EventGamepadButtonDown:
    case Glue::EventGamepadButtonUp:
        // The touchpad click bypasses the bindings and is set directly on the slot the event came
        // from.
        if (e.button == Glue::GamepadButtonTouchpad) {
            slot.Button(ButtonTouchpad, e.down);
            return;
        }
        RunBindings(InputEvent::FromSDLEvent(sdl_event));
        return;
    case Glue::EventGamepadAxisMotion:
        RunBindings(InputEvent::FromSDLEvent(sdl_event));
        return;
    case Glue::EventGamepadTouchpadDown:
    case Glue::EventGamepadTouchpadMotion:
    case Glue::EventGamepadTouchpadUp:
        slot.SetTouchpadState(e.finger, e.down, e.x, e.y);
        return;
    case Glue::EventGamepadSensorUpdate:
        if (e.sensor == SensorGyroscope) {
            slot.SetGyroFromSensor({e.data[0], e.data[1], e.data[2]});
        } else if (e.sensor == SensorAccelerometer) {
            slot.SetAcceleration({e.data[0], e.data[1], e.data[2]});
        }
        return;
    default:
        return;
    }
}

// Takes ownership of the string behind `data` and frees it after parsing.
void ParseOnMainThread(void* data) {
    auto* name = static_cast<std::string*>(data);
    ParseInputConfig(*name);
    delete name;
}

} // namespace

void SetKeyMouseFilter(KeyMouseFilter filter) {
    g_filter.store(filter, std::memory_order_release);
}

void FillWindowHooks(Frontend::WindowHooks& hooks, std::function<std::string()> serial) {
    // `serial` is copied into the hook and called at each parse, so the files read are those of
    // the game running at that moment.
    hooks.parse_input_config = [serial] { ParseInputConfig(serial()); };
    hooks.mouse_mode = [] { return GetMouseMode(); };
    hooks.toggle_mouse_swipe = [] {
        // The state before the change decides both steps and is the result: with swiping on, it
        // goes off, the mouse mode becomes MouseJoystick and true is returned.
        const bool was_on = IsTouchpadSwipeEnabled();
        EnableTouchpadSwipe(!was_on);
        SetMouseMode(was_on ? MouseJoystick : MouseOff);
        return was_on;
    };
    hooks.key_mouse_intercept = &InterceptKeyMouse;
    hooks.key_mouse_bindings = [](const SDL_Event& event, bool released) {
        InputEvent input = InputEvent::FromSDLEvent(event);
        // The caller's word overrides the active state that FromSDLEvent gave the input.
        if (released) {
            input.active = false;
        }
        RunBindings(input);
    };
    hooks.mouse_motion = [](float x, float y) { OnMouseMotion(x, y); };
    hooks.gamepad_input = &GamepadInput;
    hooks.gamepads_changed = [](GameControllers& controllers) {
        controllers.TryOpenSDLControllers();
    };
    hooks.mouse_poll = [] { MouseTick(FirstSlot(), 0, MouseTickMs); };
    hooks.start_light_bar = [] { LightBar::Start(FirstSlot()); };
}

void ReloadInputsOnMainThread(const std::string& name) {
    auto* copy = new std::string{name};
    // With false the call does not wait for the parse, so the callback needs a string that
    // outlives this function. When queuing fails the callback never runs, and the copy is freed
    // here instead.
    if (!SDL_RunOnMainThread(&ParseOnMainThread, copy, false)) {
        LOG_WARNING(Input, "The input files of {} were not read: no main loop runs", name);
        delete copy;
    }
}

} // namespace Input
