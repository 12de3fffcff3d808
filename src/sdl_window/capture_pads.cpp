/*
 * Polls the connected game controllers and reports held buttons by name, reading SDL's state
 * directly instead of handling events. Opening fills one list of pads, the query walks that list
 * against a fixed table, and closing empties it. The list and the flag for a started subsystem are
 * globals without a lock, so the calls belong on one thread. A query before opening or after
 * closing returns an empty set.
 */
#include "sdl_window/capture_pads.h"

#include <vector>

#include <SDL.h>

namespace Orvane::Launcher {
namespace {

// A row is either a button or a trigger: the unused one of `button` and `axis` holds SDL's invalid
// value, and the query tests `button` first.
struct PadSource {
    const char* name;
    SDL_GameControllerButton button;
    SDL_GameControllerAxis axis;
};

// SDL2's paddles 1 to 4 are the upper right, upper left, lower right and lower left ones.
constexpr PadSource Sources[] = {
    {"cross", SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_AXIS_INVALID},
    {"circle", SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_AXIS_INVALID},
    {"square", SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_AXIS_INVALID},
    {"triangle", SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_AXIS_INVALID},
    {"l1", SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_AXIS_INVALID},
    {"r1", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_AXIS_INVALID},
    {"l2", SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_TRIGGERLEFT},
    {"r2", SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_TRIGGERRIGHT},
    {"l3", SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_AXIS_INVALID},
    {"r3", SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_AXIS_INVALID},
    {"options", SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_AXIS_INVALID},
    {"back", SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_AXIS_INVALID},
    {"pad_up", SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_AXIS_INVALID},
    {"pad_down", SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_AXIS_INVALID},
    {"pad_left", SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_AXIS_INVALID},
    {"pad_right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_AXIS_INVALID},
    {"lpaddle_high", SDL_CONTROLLER_BUTTON_PADDLE2, SDL_CONTROLLER_AXIS_INVALID},
    {"rpaddle_high", SDL_CONTROLLER_BUTTON_PADDLE1, SDL_CONTROLLER_AXIS_INVALID},
    {"lpaddle_low", SDL_CONTROLLER_BUTTON_PADDLE4, SDL_CONTROLLER_AXIS_INVALID},
    {"rpaddle_low", SDL_CONTROLLER_BUTTON_PADDLE3, SDL_CONTROLLER_AXIS_INVALID},
};

// Half of an axis's 32767, rounded up. The test is strictly greater, so 16384 still counts as
// released and 16385 as held.
constexpr int TriggerPressed = 16384;

bool started = false;
std::vector<SDL_GameController*> pads;

} // namespace

bool OpenCapturePads() {
    // A second call starts afresh, so neither pad references nor the subsystem's count pile up.
    CloseCapturePads();
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        return false;
    }
    // Set before any pad is opened, so closing balances the start even when the list stays empty.
    started = true;
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (!SDL_IsGameController(index)) {
            continue;
        }
        if (SDL_GameController* pad = SDL_GameControllerOpen(index); pad != nullptr) {
            pads.push_back(pad);
        }
    }
    return true;
}

void CloseCapturePads() {
    for (SDL_GameController* pad : pads) {
        SDL_GameControllerClose(pad);
    }
    pads.clear();
    if (started) {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        started = false;
    }
}

std::set<std::string> HeldCapturePadButtons() {
    std::set<std::string> held;
    if (pads.empty()) {
        return held;
    }
    // Brings button and axis state up to date even when nobody pumps SDL's events.
    SDL_GameControllerUpdate();
    for (SDL_GameController* pad : pads) {
        for (const PadSource& source : Sources) {
            const bool down = source.button != SDL_CONTROLLER_BUTTON_INVALID
                                  ? SDL_GameControllerGetButton(pad, source.button) != 0
                                  : SDL_GameControllerGetAxis(pad, source.axis) > TriggerPressed;
            if (down) {
                // The set merges all pads: two pads holding the same button give one name.
                held.insert(source.name);
            }
        }
    }
    return held;
}

} // namespace Orvane::Launcher
