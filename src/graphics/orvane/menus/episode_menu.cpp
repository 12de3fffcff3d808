/*
 * Lets keys, mouse buttons and the wheel act as controller buttons while a particular game screen
 * is up. Whether it is up is inferred from two frame numbers: a debug print must be recent and
 * player control must not be. Keys and mouse buttons are tracked as held inputs, while wheel steps
 * are queued and played as short taps by an SDL timer. Events and timer share one state under a
 * mutex, and both check it before releasing a button the other may still need.
 */
#include "graphics/orvane/menus/episode_menu.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include <SDL.h>

#include "common/logging/log.h"
#include "core/game_check/episode_select.h"
#include "core/game_check/game_patches.h"
#include "graphics/orvane/catcher/catcher.h"
#include "input/controller.h"
#include "input/window_input.h"

namespace Orvane::EpisodeMenu {

// Several keys lead to the same button, so a key going up does not by itself mean that the button
// goes up.
const std::array<KeyButton, 17> kKeyButtons{{
    {0x40000052, 0x10},
    {0x77, 0x10},
    {0x40000051, 0x40},
    {0x73, 0x40},
    {0x4000004F, 0x20},
    {0x64, 0x20},
    {0x0D, 0x20},
    {0x40000058, 0x20},
    {0x20, 0x20},
    {0x40000050, 0x80},
    {0x61, 0x80},
    {0x08, 0x80},
    {0x1B, 0x80},
    {0x4000004B, 0x400},
    {0x71, 0x400},
    {0x4000004E, 0x800},
    {0x65, 0x800},
}};

namespace {

// The top bit keeps mouse buttons apart from the key codes in the table, which are all positive,
// so both fit in one `held` list.
constexpr std::int32_t MouseInput = static_cast<std::int32_t>(0x80000000u);
constexpr std::uint32_t DpadUp = 0x10;
constexpr std::uint32_t DpadRight = 0x20;
constexpr std::uint32_t DpadDown = 0x40;
constexpr std::uint32_t DpadLeft = 0x80;

// Zero means that no print has been seen yet, which ScreenUp treats as the screen being down.
std::atomic<std::uint64_t> g_print_frame{0};
std::atomic<std::uint64_t> g_control_frame{0};

// The mutex guards every other field, as SDL runs timer callbacks on a thread of its own.
struct State {
    std::mutex mutex;
    std::vector<HeldInput> held;
    std::deque<std::uint32_t> taps;
    // The button a tap is pressing right now, or 0 between taps.
    std::uint32_t tapping = 0;
    Input::GameController* tap_controller = nullptr;
    bool timer_running = false;
};

State& TheState() {
    static State state;
    return state;
}

// The caller must hold the state's mutex.
bool HeldButton(const State& s, std::uint32_t button) {
    return std::any_of(s.held.begin(), s.held.end(),
                       [&](const HeldInput& h) { return h.button == button; });
}

} // namespace

void Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity) {
    if (!GamePatches::IsPatchWanted(EpisodeSelect::PatchName, {}, false)) {
        return;
    }
    // The event filter is set only once the hook is in: without it no print frame would be
    // recorded and ScreenUp would stay false.
    if (Hooks::Hook(base, DebugPrint, generator, capacity, &OnDebugPrint, 0) < Hooks::NotExpected) {
        Input::SetKeyMouseFilter(&OnEvent);
    } else {
        LOG_ERROR(Render_Vulkan, "Orvane: the debug print is not the expected code, so the "
                                 "episode select takes no keys or mouse buttons");
    }
}

void OnDebugPrint(std::uint32_t, const Hooks::Arguments*, std::uint64_t) {
    g_print_frame.store(Catcher::GameFrameCount(), std::memory_order_relaxed);
}

void NotePlayerControl() {
    const std::uint64_t now = Catcher::GameFrameCount();
    std::uint64_t seen = g_control_frame.load(std::memory_order_relaxed);
    // Keeps the highest frame seen. A failed exchange reloads `seen`, so a caller with frame 10
    // stops as soon as another has stored 12.
    while (now > seen && !g_control_frame.compare_exchange_weak(seen, now)) {
    }
}

bool ScreenUp(std::uint64_t now) {
    const std::uint64_t printed = g_print_frame.load(std::memory_order_relaxed);
    const std::uint64_t control = g_control_frame.load(std::memory_order_relaxed);
    // At frame 100 a print at 96 still counts and one at 95 does not; control must have been noted
    // at 95 or earlier.
    return printed != 0 && now <= printed + 4 && control + 4 < now;
}

// Returns true when the event was used here. Releases skip the ScreenUp check, so a button pressed
// on the screen still comes up if the screen closes meanwhile.
bool OnEvent(const SDL_Event& event, Input::GameController& controller) {
    std::int32_t input = 0;
    std::uint32_t button = 0;
    bool press = false;
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const auto it =
            std::find_if(kKeyButtons.begin(), kKeyButtons.end(), [&](const KeyButton& k) {
                return k.key == static_cast<std::int32_t>(event.key.keysym.sym);
            });
        if (it == kKeyButtons.end()) {
            return false;
        }
        input = it->key;
        button = it->button;
        press = event.type == SDL_KEYDOWN;
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (event.button.button != SDL_BUTTON_LEFT && event.button.button != SDL_BUTTON_RIGHT) {
            return false;
        }
        input = MouseInput | event.button.button;
        button = event.button.button == SDL_BUTTON_LEFT ? DpadRight : DpadLeft;
        press = event.type == SDL_MOUSEBUTTONDOWN;
        break;
    case SDL_MOUSEWHEEL: {
        if (event.wheel.y == 0 || !ScreenUp(Catcher::GameFrameCount())) {
            return false;
        }
        State& s = TheState();
        std::scoped_lock lock{s.mutex};
        // Steps beyond the limit are dropped, yet the event still counts as used.
        if (s.taps.size() < MaxTaps) {
            s.taps.push_back(event.wheel.y > 0 ? DpadUp : DpadDown);
        }
        s.tap_controller = &controller;
        if (!s.timer_running) {
            // A failed start leaves the flag false, so the next wheel step tries again.
            s.timer_running = SDL_AddTimer(1, &OnTapTimer, nullptr) != 0;
        }
        return true;
    }
    default:
        return false;
    }

    State& s = TheState();
    std::scoped_lock lock{s.mutex};
    const auto held = std::find_if(s.held.begin(), s.held.end(),
                                   [&](const HeldInput& h) { return h.input == input; });
    if (!press) {
        // The press was not taken here, so its release is not either.
        if (held == s.held.end()) {
            return false;
        }
        s.held.erase(held);
        // The button stays down while another input holds it or a tap is pressing it; in the
        // latter case the timer releases it.
        if (!HeldButton(s, button) && s.tapping != button) {
            controller.Button(button, false);
        }
        return true;
    }
    // Key repeat sends further presses; they are swallowed without pressing the button again.
    if (held != s.held.end()) {
        return true;
    }
    if (!ScreenUp(Catcher::GameFrameCount())) {
        return false;
    }
    s.held.push_back({input, button});
    controller.Button(button, true);
    return true;
}

// Alternates between pressing and releasing, so two queued taps run as press, release, press,
// release, stop. The return value is the delay to the next call, and 0 ends the timer.
unsigned OnTapTimer(unsigned, void*) {
    State& s = TheState();
    std::scoped_lock lock{s.mutex};
    if (s.tapping != 0) {
        const std::uint32_t button = s.tapping;
        s.tapping = 0;
        // If a key or mouse button took hold of the same button during the tap, it stays down
        // until that input is released.
        if (!HeldButton(s, button) && s.tap_controller != nullptr) {
            s.tap_controller->Button(button, false);
        }
        return TapMs;
    }
    if (s.taps.empty()) {
        // Cleared under the mutex together with the empty-queue check, so a wheel step arriving
        // afterwards starts a new timer.
        s.timer_running = false;
        return 0;
    }
    s.tapping = s.taps.front();
    s.taps.pop_front();
    if (s.tap_controller != nullptr) {
        s.tap_controller->Button(s.tapping, true);
    }
    return TapMs;
}

// With both frames back at 0, ScreenUp is false until a print is recorded again.
void ResetForTests() {
    g_print_frame = 0;
    g_control_frame = 0;
    State& s = TheState();
    std::scoped_lock lock{s.mutex};
    s.held.clear();
    s.taps.clear();
    s.tapping = 0;
    s.tap_controller = nullptr;
    s.timer_running = false;
}

} // namespace Orvane::EpisodeMenu
