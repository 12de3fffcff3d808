// The binding engine.

#include "input/input_handler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "input/controller.h"
#include "input/game_functions.h"
#include "input/input_handler_state.h"
#include "input/input_mouse.h"
#include "input/neighbours.h"
#include "input/timing.h"
#include "sdl_window/input_glue.h"
#include "sdl_window/sdl_glue.h"

namespace Input {

namespace {

namespace Glue = Frontend::InputGlue;
using Handler::PressedEntry;
using Handler::TheState;

// FromSDLEvent gives these codes to wheel steps. They live in the same KBM code space as keys and
// mouse buttons, so a new code here must not equal one of those.
constexpr std::uint32_t WheelUp = 0x406;
constexpr std::uint32_t WheelDown = 0x407;
constexpr std::uint32_t WheelLeft = 0x408;
constexpr std::uint32_t WheelRight = 0x40A;
// A deflection of 64 does not yet count as a press, 65 does. FindPressed and AddUpdate both follow
// this, so combos and axis-driven buttons switch at the same point.
constexpr int AxisPressThreshold = 64;

const char* KindName(InputKind kind) {
    switch (kind) {
    case InputKind::Axis:
        return "Axis";
    case InputKind::KBM:
        return "KBM";
    case InputKind::Controller:
        return "Controller";
    default:
        return "Unknown";
    }
}

// Identity of an input is kind, code and gamepad. Axis value and active state live in InputEvent
// and play no part, so a stick matches its entry at any deflection.
bool SameInput(const InputKey& a, const InputKey& b) {
    return a.kind == b.kind && a.code == b.code && a.gamepad == b.gamepad;
}

// A set without a controller slot gives null. FinalizeUpdate then still records the output's state
// but sends nothing.
GameController* SlotOfSet(std::size_t set) {
    if (set >= GameControllers::SlotCount) {
        return nullptr;
    }
    return (*GameControllers::GetInstance())[set];
}

// The pressed entry of `key`, for axes only while deflected beyond the press threshold.
PressedEntry* FindPressed(const InputKey& key) {
    for (PressedEntry& entry : TheState().pressed) {
        if (SameInput(entry.event.key, key)) {
            // UpdatePressedKeys does not erase axis entries, so finding one in the list says
            // nothing about its being deflected; the value has to be checked as well.
            if (key.kind == InputKind::Axis &&
                std::abs(static_cast<int>(entry.event.axis_value)) <= AxisPressThreshold) {
                return nullptr;
            }
            return &entry;
        }
    }
    return nullptr;
}

bool IsHotkeyOutput(const PadOutput& output) {
    return output.button >= 0xF0000001 && output.button <= 0xF0000012;
}

// Marks entries as used before the bindings are looked at, which hides them from ProcessBinding.
// It runs once for each output set, and the edges in the settings carry over between those runs,
// so one press still makes one swipe.
void SwipeComboLayer() {
    Handler::State& state = TheState();
    Handler::ParsedSettings& settings = state.settings;
    if (!settings.swipe_combo_enabled || settings.swipe_hold.IsEmpty()) {
        return;
    }
    PressedEntry* hold = FindPressed(settings.swipe_hold);
    const bool active = hold != nullptr;
    if (hold != nullptr && !settings.swipe_combo_passthrough) {
        // The hold key is normally kept from the bindings while it is down. The exception is a
        // hotkey combo of two or more keys that contains it and is completely pressed: then the
        // key must stay free, or ProcessBinding could not match that hotkey.
        const bool hotkey_needs_hold =
            std::any_of(state.bindings.begin(), state.bindings.end(), [&](const Binding& b) {
                if (!IsHotkeyOutput(*b.output) || b.combo.Count() < 2) {
                    return false;
                }
                bool has_hold = false;
                for (const InputKey& key : b.combo.keys) {
                    if (key.IsEmpty()) {
                        continue;
                    }
                    has_hold |= SameInput(key, settings.swipe_hold);
                    // One key that is not pressed rules the whole combo out, even if the hold key
                    // was already seen.
                    if (FindPressed(key) == nullptr) {
                        return false;
                    }
                }
                return has_hold;
            });
        if (!hotkey_needs_hold) {
            hold->used = true;
        }
    }
    for (std::size_t d = 0; d < settings.swipe_keys.size(); ++d) {
        const InputKey& key = settings.swipe_keys[d];
        if (key.IsEmpty()) {
            continue;
        }
        Handler::SwipeEdge& edge = settings.swipe_edges[d];
        PressedEntry* entry = FindPressed(key);
        if (entry == nullptr) {
            // Releasing the direction key clears both flags, so its next press can swipe again.
            edge = {};
            continue;
        }
        // A swipe needs the direction key to go down while the hold key is already down. With the
        // direction first and the hold second, pressed_before is already true, so no swipe is made
        // and the key keeps its normal binding.
        if (active && !edge.pressed_before) {
            TriggerButtonSwipe(SlotOfSet(0), static_cast<std::uint32_t>(d));
            edge.swiped = true;
            entry->used = true;
        } else if (edge.swiped) {
            // After a swipe the key stays hidden until it is released, even if the hold key is let
            // go first. Without this its normal binding would fire at that moment.
            entry->used = true;
        }
        edge.pressed_before = true;
    }
}

// Handles the photo combos and the camera rotation ahead of the bindings. It runs for each output
// set, so second_before also keeps a single press from starting the same combo again in a later
// set.
void PhotoCombos() {
    Handler::State& state = TheState();
    const Handler::ParsedSettings& settings = state.settings;
    const bool in_photo = Neighbours::InPhotoMode();
    constexpr std::array<InputKey, 3> DefaultSeconds{InputKey{InputKind::Axis, 5, 1},
                                                     InputKey{InputKind::Controller, 9, 1},
                                                     InputKey{InputKind::Controller, 10, 1}};
    for (std::size_t which = 0; which < settings.photo.size(); ++which) {
        InputKey first = settings.photo[which].first;
        InputKey second = settings.photo[which].second;
        // A combo that is not configured falls back to the swipe hold key plus a default second
        // key. If there is no hold key, or both would be the same input, the combo is emptied and
        // cannot start.
        if (!settings.photo[which].set) {
            first = settings.swipe_hold;
            second = DefaultSeconds[which];
            if (first.IsEmpty() || SameInput(first, second)) {
                first = {};
                second = {};
            }
        }
        PressedEntry* second_entry = second.IsEmpty() ? nullptr : FindPressed(second);
        const bool a = second_entry != nullptr;
        // An empty first key counts as held, so a configured combo may consist of the second key
        // alone.
        const bool f = first.IsEmpty() || FindPressed(first) != nullptr;
        Handler::PhotoEdge& edge = state.photo_edges[which];
        if (a) {
            // Only the second key's press starts the combo, with the first one already held.
            // Pressing them the other way round does nothing until the second key is pressed anew.
            if (in_photo && f && !edge.second_before) {
                edge.active = true;
                // Combo 0 is a toggle and has nothing to undo. Combos 1 and 2 put down touches 0
                // and 1, which need a matching release.
                if (which == 0) {
                    Neighbours::TogglePhotoUiHidden();
                } else {
                    PhotoTouch(SlotOfSet(0), static_cast<int>(which) - 1, true);
                }
            }
        } else if (edge.active) {
            // The end depends on the second key alone. A touch is therefore lifted even if photo
            // mode ended or the first key was released in between, and does not stay down.
            edge.active = false;
            if (which != 0) {
                PhotoTouch(SlotOfSet(0), static_cast<int>(which) - 1, false);
            }
        }
        // While the combo is active its second key is withheld from the bindings. The first key is
        // left as it is here.
        if (edge.active && second_entry != nullptr) {
            second_entry->used = true;
        }
        edge.second_before = a;
    }

    const InputKey rotate = settings.rotate_camera_set ? settings.rotate_camera : settings.swipe_hold;
    float x = 0;
    float y = 0;
    if (!rotate.IsEmpty() && in_photo && FindPressed(rotate) != nullptr) {
        for (PressedEntry& entry : state.pressed) {
            const InputKey& key = entry.event.key;
            if (key.kind != InputKind::Axis || key.gamepad != 1) {
                // The rotation takes the right stick of gamepad 1 only, whichever set is being
                // processed.
                continue;
            }
            if (key.code == static_cast<std::uint32_t>(Axis::RightX)) {
                x = static_cast<float>(entry.event.axis_value) / 127.0f;
                // The stick is marked as used so that it does not also drive its normal binding
                // while it rotates the camera.
                entry.used = true;
            } else if (key.code == static_cast<std::uint32_t>(Axis::RightY)) {
                y = static_cast<float>(entry.event.axis_value) / 127.0f;
                entry.used = true;
            }
        }
    }
    // Sent on every call, so the stick returns to 0, 0 as soon as the rotate key is released or
    // photo mode ends.
    Neighbours::SetPhotoStick(x, y);
}

bool IsToggled(const InputKey& key) {
    const auto& toggled = TheState().toggled;
    return std::any_of(toggled.begin(), toggled.end(),
                       [&](const InputKey& t) { return SameInput(t, key); });
}

// The result of one binding, passed from ProcessBinding to AddUpdate. `analog` tells that the
// value came from a real axis and not from a key's fixed parameter; ApplyAxis later turns
// smoothing off for it.
struct Decision {
    InputEvent event;
    bool analog = false;
};

// The combo's first key that is not empty: keys of gamepads 2 and up sort after the empty ones.
const InputKey& FirstKey(const KeyCombo& combo) {
    for (const InputKey& key : combo.keys) {
        if (!key.IsEmpty()) {
            return key;
        }
    }
    return combo.keys[0];
}

// Decides whether one binding is active. Every combo key must be toggled on or have an unused
// pressed entry. A binding that matched may then consume its entries, so the order of the binding
// list is also a priority order.
Decision ProcessBinding(const Binding& binding) {
    Handler::State& state = TheState();
    Decision r;
    // For a key toggle the event carries the key to be toggled, while the combo still decides
    // whether it happens.
    const bool key_toggle = binding.output->button == KeyToggleOutput;
    r.event.key = key_toggle ? binding.toggle : FirstKey(binding.combo);
    // A key or button has no deflection of its own, so the low byte of axis_param stands in as a
    // signed value: 0x7F gives 127 and 0x81 gives -127. A real axis gets its value from the
    // pressed entry further down.
    r.event.axis_value = r.event.key.kind != InputKind::Axis
                             ? static_cast<std::int8_t>(binding.axis_param & 0xFF)
                             : 0;

    std::array<const InputKey*, 3> to_check{};
    std::size_t count = 0;
    for (const InputKey& key : binding.combo.keys) {
        if (!key.IsEmpty() && !IsToggled(key)) {
            to_check[count++] = &key;
        }
    }
    // Keys that are toggled on count as held even when nothing else is.
    if (count == 0) {
        LOG_DEBUG(Input, "No actual inputs to check, returning true");
        r.event.active = true;
        return r;
    }
    if (state.pressed.empty()) {
        return r;
    }

    std::array<PressedEntry*, 3> found{};
    auto at = state.pressed.begin();
    // `at` does not go back to the start for the next key. A key is found only at or behind the
    // match of the key before it, so the sort order in KeyCombo and the order of the pressed list
    // depend on each other.
    for (std::size_t i = 0; i < count; ++i) {
        const InputKey& key = *to_check[i];
        while (at != state.pressed.end() && (at->used || !SameInput(at->event.key, key))) {
            ++at;
        }
        if (at == state.pressed.end()) {
            // Nothing has been marked as used yet, so a combo that matches only in part leaves its
            // keys free for later bindings.
            return r;
        }
        // Only outputs with `positive` set consume their inputs. For the others the entries stay
        // free, and a later binding on the same axis can still read them.
        if (binding.output->positive) {
            found[i] = &*at;
        }
        // If a combo holds several axes, the last one in combo order supplies the value.
        if (key.kind == InputKind::Axis) {
            r.event.axis_value = at->event.axis_value;
            r.analog = true;
        }
    }
    for (PressedEntry* entry : found) {
        if (entry != nullptr) {
            entry->used = true;
        }
    }
    if (FirstKey(binding.combo).kind != InputKind::Axis) {
        LOG_DEBUG(Input, "Input found: {}", binding.combo.ToString());
    }
    r.event.active = true;
    return r;
}

// Adds one binding's result to its output. Several bindings may share an output, so values are
// combined here and nothing is sent until FinalizeUpdate.
void AddUpdate(PadOutput& output, const Decision& r) {
    if (output.button == KeyToggleOutput) {
        if (r.event.active) {
            // The toggle takes effect at once, so bindings further down the list already see the
            // changed toggle list in the same pass.
            ToggleKeyInList(r.event.key);
        }
    } else if (output.button != NoCode) {
        if (r.event.key.kind != InputKind::Axis) {
            // One active binding is enough to press the button; an inactive one must not clear
            // what another has set.
            output.new_state |= r.event.active;
        } else {
            // The sign is turned for the negative side, so one comparison serves both halves of
            // the axis. With `positive` false, a value of -100 becomes 100 and presses the button,
            // while 100 becomes -100 and does not.
            const int value = output.positive ? r.event.axis_value : -r.event.axis_value;
            if (r.event.active && value >= AxisPressThreshold + 1) {
                output.new_state = true;
                LOG_DEBUG(Input, "Toggled a button from an axis");
            }
        }
    } else if (output.axis != NoCode) {
        if (r.event.active) {
            // Contributions add up: two opposite keys with 127 and -127 give 0. Two with 127 give
            // 254, which fits the 16-bit field and is limited later in ApplyAxis.
            output.new_param = static_cast<std::int16_t>(output.new_param + r.event.axis_value);
            output.analog |= r.analog;
        }
    }
}

// Translates a binding's button code to the mask GameController::Button takes. Codes without a
// mask, such as 4 and 5, give 0, and Act then sends nothing.
std::uint32_t MaskOfButton(std::uint32_t code) {
    switch (code) {
    case 0:
        return 0x4000;
    case 1:
        return 0x2000;
    case 2:
        return 0x8000;
    case 3:
        return 0x1000;
    case 6:
        return 0x8;
    case 7:
        return 0x2;
    case 8:
        return 0x4;
    case 9:
        return 0x400;
    case 10:
        return 0x800;
    case 11:
        return 0x10;
    case 12:
        return 0x40;
    case 13:
        return 0x80;
    case 14:
        return 0x20;
    default:
        return 0;
    }
}

// The two-finger press: the touchpad button goes down 50 ms after both fingers, unless the
// output changed meanwhile.
std::atomic<std::uint64_t> g_two_finger_count{0};
// TwoFinger writes the slot before it starts the timer, and the callback reads it. Both variables
// are atomic, so this also holds when the callback runs on another thread.
std::atomic<GameController*> g_two_finger_slot{nullptr};

std::uint32_t TwoFingerPress(void* data, int, std::uint32_t) {
    const auto count = reinterpret_cast<std::uintptr_t>(data);
    // If a press makes the count 5, its timer carries 5. A release before the timer fires makes it
    // 6, and the late callback then leaves the button alone.
    if (count == g_two_finger_count) {
        if (GameController* slot = g_two_finger_slot) {
            slot->Button(ButtonTouchpad, true);
        }
    }
    return 0;
}

void TwoFinger(GameController& slot, bool pressed) {
    const std::uint64_t count = ++g_two_finger_count;
    if (pressed) {
        slot.SetTouchpadState(0, true, 0.08f, 0.5f);
        slot.SetTouchpadState(1, true, 0.92f, 0.5f);
        g_two_finger_slot = &slot;
        // The count travels as the pointer's value and is not an address to be read. If no timer
        // could be started, the button goes down at once, so the press is not lost.
        if (AddTimer(50, &TwoFingerPress, reinterpret_cast<void*>(count)) == 0) {
            slot.Button(ButtonTouchpad, true);
        }
        return;
    }
    // The release is sent even if the timer had not pressed the button yet. The count was raised
    // above, so that timer can no longer press it afterwards.
    slot.Button(ButtonTouchpad, false);
    slot.SetTouchpadState(1, false, 0.92f, 0.5f);
    slot.SetTouchpadState(0, false, 0.08f, 0.5f);
}

void ChangeVolume(bool up) {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const int v = settings->general.volume_slider.Get(settings->config_mode);
    // The inner limits keep the result within 0 to 500 in either direction: 495 goes up to 500, 5
    // goes down to 0, and a value that starts out of range is pulled back in.
    settings->general.volume_slider.value = up ? std::min(std::max(v, -10), 490) + 10
                                               : std::min(std::max(v, 10), 510) - 10;
    Neighbours::ShowVolumeWindow();
}

// Applies the deadzone, then scales the value to the range of a stick or a trigger and sends it to
// the slot.
void ApplyAxis(PadOutput& output, std::size_t set, GameController& slot) {
    Handler::State& state = TheState();
    const std::uint32_t axis = output.axis;
    const std::size_t group = axis <= 1 ? 0 : axis <= 3 ? 1 : axis == 4 ? 2 : 3;
    Handler::Deadzone zone{};
    if (set < Handler::DeadzoneGamepads) {
        zone = state.settings.deadzones[group][set];
    }
    const int v = output.new_param;
    const int m = std::abs(v);
    int result = 0;
    // Maps the span from min to max onto 0 to 128. With min 28 and max 128, an input of 78 gives
    // 50 * 128 / 100 = 64. Equal limits give 0, which also avoids a division by zero. The inner
    // clamp bounds the double before it is converted to int.
    if (m > zone.min && zone.max != zone.min) {
        const double scaled = static_cast<double>(m - zone.min) * 128.0 / (zone.max - zone.min);
        const int d = std::clamp(static_cast<int>(std::trunc(std::clamp(scaled, -1.0e6, 1.0e6))),
                                 0, 128);
        result = v < 0 ? -d : d;
    }
    // FinalizeUpdate has already stored the raw value in old_param, so later passes still compare
    // raw with raw. ApplyGameAction reads new_param and gets the scaled value if the axis was
    // applied earlier in the pass.
    output.new_param = static_cast<std::int16_t>(result);
    // Only values from keys are smoothed, since they jump from rest to full; a real stick already
    // moves gradually.
    const bool smoothing = !output.analog;
    if (axis <= static_cast<std::uint32_t>(Axis::RightY)) {
        const bool half = axis <= 1 ? state.left_half : state.right_half;
        const double f = half ? 0.5 : 1.0;
        // The stick is sent as 0 to 255 with its centre at 128. A result of 128 is cut to 127 and
        // sent as 255; in half mode it becomes 64 and is sent as 192.
        const auto value = static_cast<std::int8_t>(
            static_cast<int>(std::trunc(std::min(std::max(f * result, -128.0), 127.0))));
        slot.Axis(static_cast<int>(axis), value + 128, smoothing);
        return;
    }
    // A trigger has no negative side, so negative results become 0. At the top, 128 * 255 / 127 is
    // 257 and is cut to 255.
    const int value = std::clamp(result * 255 / 127, 0, 255);
    slot.Axis(static_cast<int>(axis), value, smoothing);
    // The digital button follows the trigger's analog value and goes down from a result of 33 out
    // of 128.
    slot.Button(axis == static_cast<std::uint32_t>(Axis::TriggerLeft) ? ButtonL2 : ButtonR2,
                result >= 33);
}

void ApplyGameAction(PadOutput& output, std::size_t set, GameController& slot) {
    const bool s = output.new_state;
    const auto param = [set](std::uint32_t axis) {
        // The result of FindOutput is used without a check, so a set must hold outputs for axes 0,
        // 1 and 3, which the actions below ask for.
        return static_cast<int>(FindOutput(set, NoCode, axis)->new_param);
    };
    switch (output.button) {
    case 0x8000000:
        if (EvadeSharesL2()) {
            EvadeOrSlide(&slot, s, param(0), param(1));
        } else {
            Evade(&slot, s, param(0), param(1));
        }
        break;
    case 0x8000001:
    case 0x8000002:
    case 0x8000003:
        ChangeStyle(&slot, static_cast<int>(output.button - 0x8000001), s, param(1), param(3));
        break;
    case 0x8000004:
        if (s) {
            Neighbours::TogglePhotoUiHidden();
        }
        break;
    case 0x8000005:
    case 0x8000006:
        // Gives touch 0 or 1, the same two that PhotoCombos uses for its combos 1 and 2.
        PhotoTouch(&slot, static_cast<int>(output.button - 0x8000005), s);
        break;
    case 0x8000007:
        Neighbours::SetPhotoMouseHeld(s);
        break;
    default:
        break;
    }
}

// Carries out one output. FinalizeUpdate calls it for a button only when its state has changed, so
// the branches under `if (s)` run once per press and not on every pass while it is held.
void Act(PadOutput& output, std::size_t set, GameController& slot) {
    Handler::State& state = TheState();
    const bool s = output.new_state;
    const std::uint32_t button = output.button;
    if (button == NoCode) {
        if (output.axis <= static_cast<std::uint32_t>(Axis::TriggerRight)) {
            ApplyAxis(output, set, slot);
        }
        return;
    }
    constexpr float TouchAreas[5][2] = {
        {0.25f, 0.5f}, {0.5f, 0.5f}, {0.75f, 0.5f}, {0.5f, 0.25f}, {0.5f, 0.75f}};
    if (button >= 27 && button <= 31) {
        // Codes 27 to 31 index the table directly: 27 is the point at 0.25, 0.5 and 31 the one at
        // 0.5, 0.75.
        const float* point = TouchAreas[button - 27];
        slot.SetTouchpadState(0, s, point[0], point[1]);
        slot.Button(ButtonTouchpad, s);
        return;
    }
    if (button >= 32 && button <= 35) {
        if (s) {
            TriggerButtonSwipe(&slot, button - 32);
        }
        return;
    }
    if (button >= 0x8000000 && button <= 0x8000007) {
        ApplyGameAction(output, set, slot);
        return;
    }
    switch (button) {
    case 36:
        TwoFinger(slot, s);
        break;
    case 0x10000:
        // Only the flag changes here. ApplyBindings notices the difference and sends the stick's
        // axes again, even if the stick did not move.
        state.left_half = s;
        break;
    case 0x20000:
        state.right_half = s;
        break;
    // Nothing is left to do: AddUpdate has already changed the toggle list.
    case KeyToggleOutput:
        break;
    case 0x400000:
        SetMouseGyroRollMode(s);
        break;
    case 0x800000:
        slot.SetTilt(1, s);
        break;
    case 0x1000000:
        slot.SetTilt(-1, s);
        break;
    case 0x2000000:
        slot.SetShake(s);
        break;
    case 0x4000000:
        SetMouseGyroHold(s);
        break;
    case 0xF0000001:
    case 0xF0000002:
    case 0xF0000003:
    case 0xF0000004:
    case 0xF0000011:
        if (s) {
            constexpr auto EventOf = [](std::uint32_t hotkey) -> std::uint32_t {
                switch (hotkey) {
                case 0xF0000001:
                    return Frontend::ToggleFullscreen;
                case 0xF0000002:
                    return Frontend::TogglePause;
                case 0xF0000003:
                    return Frontend::ShowFrameInfo;
                case 0xF0000004:
                    return Frontend::QuitConfirmation;
                default:
                    return Frontend::ToggleMouseSwipe;
                }
            };
            Frontend::PushUserEvent(EventOf(button));
        }
        break;
    case 0xF0000005:
        if (s) {
            ParseInputConfig(std::string{Common::ElfInfo::Instance().GameSerial()});
        }
        break;
    case 0xF0000009:
        if (s) {
            Neighbours::RequestScreenshot();
        }
        break;
    case 0xF000000A:
    case 0xF000000B:
        if (s) {
            ChangeVolume(button == 0xF000000A);
        }
        break;
    case 0xF0000012:
        if (s) {
            Neighbours::ToggleTrophyList();
        }
        break;
    default:
        if (const std::uint32_t mask = MaskOfButton(button)) {
            slot.Button(mask, s);
        }
        break;
    }
}

// `restick`: the stick's half mode changed in this pass, so its value is due again even when
// its inputs did not change.
void FinalizeUpdate(PadOutput& output, std::size_t set, bool restick) {
    // A changed state is enough to act. If the state is the same, the value must differ from the
    // last one, or `restick` must ask for it.
    if (output.new_state == output.old_state) {
        output.changed = output.new_param != output.old_param || restick;
        if (!output.changed) {
            return;
        }
    } else {
        output.changed = true;
    }
    // These must be saved before Act, because ApplyAxis overwrites new_param with the scaled
    // value.
    output.old_state = output.new_state;
    output.old_param = output.new_param;
    if (GameController* slot = SlotOfSet(set)) {
        Act(output, set, *slot);
    }
}

// Where a new pressed entry goes: after every entry this says comes before it.
bool ComesBefore(const PressedEntry& existing, const InputEvent& added) {
    const InputKey& a = existing.event.key;
    const InputKey& b = added.key;
    if (b.kind == InputKind::Axis) {
        return a.gamepad < b.gamepad ||
               (a.gamepad == b.gamepad && a.kind == InputKind::Axis && a.code < b.code);
    }
    return a.kind < b.kind || (a.kind == b.kind && a.code < b.code);
}

// Puts the entry at its ordered place, which the forward scan in ProcessBinding builds on. Entries
// may move, so a pointer from FindPressed should not be kept across this call.
void Insert(const InputEvent& event) {
    auto& pressed = TheState().pressed;
    const auto at = std::lower_bound(pressed.begin(), pressed.end(), event, ComesBefore);
    pressed.insert(at, PressedEntry{event, false});
}

} // namespace

// The code is printed in hexadecimal, so a wheel step up reads "(1. KBM: 406)".
std::string InputKey::ToString() const {
    return fmt::format("({}. {}: {:x})", gamepad, KindName(kind), code);
}

KeyCombo::KeyCombo(const InputKey& first, const InputKey& second, const InputKey& third)
    : keys{first, second, third} {
    // A repeated key is emptied and its first occurrence stays, so Count gives the number of
    // different keys. Otherwise a combo of A, A, B would count as three keys.
    for (std::size_t i = 1; i < keys.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (!keys[i].IsEmpty() && SameInput(keys[i], keys[j])) {
                keys[i] = InputKey{};
            }
        }
    }
    // Gives the same keys one order however they were passed in. Empty keys take part in the sort,
    // so keys[0] may be empty in a combo that has keys; use FirstKey to get a real one.
    std::sort(keys.begin(), keys.end(), [](const InputKey& a, const InputKey& b) {
        if (a.gamepad != b.gamepad) {
            return a.gamepad < b.gamepad;
        }
        if (a.kind != b.kind) {
            return a.kind < b.kind;
        }
        return a.code < b.code;
    });
}

bool KeyCombo::IsEmpty() const {
    return Count() == 0;
}

int KeyCombo::Count() const {
    return static_cast<int>(
        std::count_if(keys.begin(), keys.end(), [](const InputKey& k) { return !k.IsEmpty(); }));
}

std::string KeyCombo::ToString() const {
    std::vector<std::string> parts;
    for (const InputKey& key : keys) {
        if (!key.IsEmpty()) {
            parts.push_back(key.ToString());
        }
    }
    if (parts.empty()) {
        return "Empty";
    }
    return fmt::format("({})", fmt::join(parts, ", "));
}

InputEvent InputEvent::FromSDLEvent(const SDL_Event& sdl_event) {
    const Glue::EventData e = Glue::Decode(sdl_event);
    InputEvent event;
    // Controller indices start at 0 but gamepad numbers in an InputKey at 1. Keyboard and mouse
    // events use gamepad 1 directly.
    const auto gamepad_number = [&] {
        return static_cast<std::uint8_t>(
            GameControllers::GetInstance()->GetGamepadIndexFromJoystickId(
                static_cast<JoystickId>(e.which)) +
            1);
    };
    switch (e.type) {
    case Glue::EventKeyDown:
    case Glue::EventKeyUp:
        event.key = {InputKind::KBM, e.key, 1};
        event.active = e.down;
        break;
    case Glue::EventMouseButtonDown:
    case Glue::EventMouseButtonUp:
        event.key = {InputKind::KBM, e.button, 1};
        event.active = e.down;
        break;
    case Glue::EventMouseWheel: {
        // Vertical movement wins if both directions are present. With no movement the code is
        // UnmappedCode, which UpdatePressedKeys rejects.
        const std::uint32_t code = e.y > 0   ? WheelUp
                                   : e.y < 0 ? WheelDown
                                   : e.x > 0 ? WheelRight
                                   : e.x < 0 ? WheelLeft
                                             : UnmappedCode;
        event.key = {InputKind::KBM, code, 1};
        // A wheel step has no release event of its own. Its entry stays in the pressed list until
        // UpdatePressedKeys gets the same key with `active` false.
        event.active = true;
        break;
    }
    case Glue::EventGamepadAxisMotion:
        event.key = {InputKind::Axis, e.axis, gamepad_number()};
        event.active = true;
        // Scales 16 bits to 8: -32768 becomes -128 and 32767 becomes 127. The division cuts toward
        // zero, so raw values between -255 and 255 become 0.
        event.axis_value = static_cast<std::int8_t>(e.axis_value / 256);
        break;
    case Glue::EventGamepadButtonDown:
    case Glue::EventGamepadButtonUp:
        event.key = {InputKind::Controller, e.button, gamepad_number()};
        event.active = e.down;
        break;
    default:
        break;
    }
    return event;
}

// Keeps at most one entry per input and returns true only if the list or an axis value in it has
// changed.
bool UpdatePressedKeys(const InputEvent& event) {
    if (event.key.code == UnmappedCode) {
        return false;
    }
    auto& pressed = TheState().pressed;
    const auto same = [&](const PressedEntry& entry) {
        return SameInput(entry.event.key, event.key);
    };
    const auto found = std::find_if(pressed.begin(), pressed.end(), same);
    if (event.key.kind == InputKind::Axis) {
        if (found != pressed.end()) {
            // The comparison is with the last stored value, so slow movement is not lost: from 10,
            // a step to 11 is ignored, but 12 is taken.
            if (std::abs(found->event.axis_value - event.axis_value) < 2) {
                return false;
            }
            found->event.axis_value = event.axis_value;
            return true;
        }
        Insert(event);
        LOG_DEBUG(Input, "Added axis {} to the input list", event.key.code);
        return true;
    }
    if (event.active) {
        // Repeated down events of a held key end here and do not count as a change.
        if (found != pressed.end()) {
            LOG_DEBUG(Input, "No change was made!");
            return false;
        }
        Insert(event);
        return true;
    }
    if (found == pressed.end()) {
        LOG_DEBUG(Input, "No change was made!");
        return false;
    }
    pressed.erase(found);
    return true;
}

// Runs one full pass over all output sets: reset, special layers, bindings, then sending. The
// layers must come after the used flags are cleared and before the bindings, or their marks would
// be lost or come too late.
void ApplyBindings() {
    Handler::State& state = TheState();
    for (std::size_t set = 0; set < OutputSetCount; ++set) {
        // Cleared for each set, so an input consumed in one set is available again in the next.
        for (PressedEntry& entry : state.pressed) {
            entry.used = false;
        }
        for (PadOutput& output : state.sets[set]) {
            // old_state and old_param are left alone, since FinalizeUpdate needs them to detect a
            // change.
            output.new_state = false;
            output.changed = false;
            output.analog = false;
            output.new_param = 0;
        }
        ConsumeTouchpadMouseButtons();
        SwipeComboLayer();
        PhotoCombos();
        // A reload from a hotkey replaces the list; the pass goes on with the new one.
        for (std::size_t i = 0; i < state.bindings.size(); ++i) {
            const Binding binding = state.bindings[i];
            if (binding.output->set != set) {
                continue;
            }
            AddUpdate(*binding.output, ProcessBinding(binding));
        }
        // The half modes come before the axes in every set.
        const bool left_half = state.left_half;
        const bool right_half = state.right_half;
        for (PadOutput& output : state.sets[set]) {
            // Act changes the half flags during this loop, so a difference from the copies means
            // the mode switched in this pass. A stick held at full then goes from 255 to 192
            // without any new input from it.
            const bool restick = output.axis <= 1   ? state.left_half != left_half
                                 : output.axis <= 3 ? state.right_half != right_half
                                                    : false;
            FinalizeUpdate(output, set, restick);
        }
    }
}

void ToggleKeyInList(const InputKey& key) {
    // ProcessBinding skips the lookup of toggled keys, so a toggled axis would have no deflection
    // to pass on.
    if (key.kind == InputKind::Axis) {
        LOG_ERROR(Input, "Toggling analog inputs is not supported!");
        return;
    }
    auto& toggled = TheState().toggled;
    const auto at = std::find_if(toggled.begin(), toggled.end(),
                                 [&](const InputKey& t) { return SameInput(t, key); });
    if (at != toggled.end()) {
        toggled.erase(at);
        LOG_DEBUG(Input, "Removed {} from toggled keys", key.ToString());
    } else {
        toggled.push_back(key);
        LOG_DEBUG(Input, "Added {} to toggled keys", key.ToString());
    }
}

std::uint32_t ArrowKeyForKey(std::uint32_t code) {
    const InputKey wanted{InputKind::KBM, code, 1};
    for (const Binding& binding : TheState().bindings) {
        // Looks only at bindings where this key alone drives axis 0 or 1 with a direction. The
        // first match in list order decides, and 0 means there is none.
        if (binding.combo.Count() != 1 || !SameInput(binding.combo.keys[0], wanted) ||
            binding.axis_param == 0 || binding.output->axis > 1) {
            continue;
        }
        const bool positive = binding.axis_param > 0;
        if (binding.output->axis == 1) {
            return positive ? 0x40000051 : 0x40000052;
        }
        return positive ? 0x4000004F : 0x40000050;
    }
    return 0;
}

void ConsumeTouchpadMouseButtons() {
    if (GetMouseMode() != MouseTouchpad) {
        return;
    }
    for (PressedEntry& entry : TheState().pressed) {
        const InputKey& key = entry.event.key;
        // Marks mouse buttons 1 and 3 as used, so their bindings do not fire while the mouse acts
        // as the touchpad. The marks last only until ApplyBindings clears them for the next set,
        // so it calls this again for each one.
        if (key.kind == InputKind::KBM && (key.code == 1 || key.code == 3)) {
            entry.used = true;
        }
    }
}

} // namespace Input
