/*
 * Polls SDL game controllers and turns their buttons, d-pads and left sticks into a bounded queue
 * of navigation commands. A poll refreshes the open pads, compares their merged state with what
 * the last poll stored, and queues the changes plus timed repeats. Taking a command runs such a
 * poll first, so input advances only as fast as the caller asks for it. The functions share one
 * unlocked global state, and no command is handed out until a start has succeeded.
 */
#include "sdl_window/launcher_pad.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <limits>
#include <vector>

#include <SDL.h>

namespace Orvane::Launcher {
namespace {

constexpr std::size_t QueueLimit = 8;
constexpr std::int64_t FirstRepeatNs = 400'000'000;
constexpr std::int64_t RepeatNs = 100'000'000;
// The largest possible time, so the test `now >= next_repeat` stays false and no repeat falls due.
constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();
// The stick takes a direction past half its travel and lets it go only below a quarter.
constexpr int StickPress = 16384;
// The gap between the two limits stops flicker: a stick at -10000 is too weak to start Left but
// strong enough to keep it, and at -8000 it lets go.
constexpr int StickHold = 8192;

struct PadInput {
    bool started = false;
    std::vector<SDL_GameController*> pads;
    // Confirm, Back, PreviousTab, NextTab at the last poll.
    bool buttons[4] = {};
    PadCommand direction = PadCommand::Up;
    bool held = false;
    std::int64_t next_repeat = Never;
    int suspended = 0;
    std::deque<PadCommand> queue;
    // SDL's device count at the last look for new pads; -1 before the first.
    int known_devices = -1;
};

PadInput input;
PadClock clock_source = nullptr;

std::int64_t Now() {
    if (clock_source != nullptr) {
        return clock_source();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A full queue drops its oldest command, so after a stall the latest eight presses survive rather
// than the first eight.
void Queue(PadCommand command) {
    if (input.queue.size() >= QueueLimit) {
        input.queue.pop_front();
    }
    input.queue.push_back(command);
}

SDL_JoystickID IdOf(SDL_GameController* pad) {
    return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
}

void RefreshPads() {
    const std::size_t before = input.pads.size();
    std::erase_if(input.pads, [](SDL_GameController* pad) {
        if (SDL_GameControllerGetAttached(pad)) {
            return false;
        }
        // The handle has to be closed here, because erasing the pointer drops the last record of
        // it.
        SDL_GameControllerClose(pad);
        return true;
    });
    // Asking SDL about every device costs far more than the rest of a poll: look for new pads
    // only when the device count moved or a pad went away (a swap between polls shows as both).
    const int count = SDL_NumJoysticks();
    if (count == input.known_devices && input.pads.size() == before) {
        return;
    }
    input.known_devices = count;
    for (int index = 0; index < count; ++index) {
        if (!SDL_IsGameController(index)) {
            continue;
        }
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        // Device indices shift as pads come and go, while an instance id stays with one
        // connection, so ids decide whether a pad is already open.
        const bool known = std::any_of(input.pads.begin(), input.pads.end(),
                                       [id](SDL_GameController* pad) { return IdOf(pad) == id; });
        if (known) {
            continue;
        }
        if (SDL_GameController* pad = SDL_GameControllerOpen(index)) {
            input.pads.push_back(pad);
        }
    }
}

bool AnyDown(SDL_GameControllerButton button) {
    return std::any_of(input.pads.begin(), input.pads.end(), [button](SDL_GameController* pad) {
        return SDL_GameControllerGetButton(pad, button) != 0;
    });
}

// The direction the pads point in now, if any.
std::optional<PadCommand> ReadDirection() {
    for (SDL_GameController* pad : input.pads) {
        if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP)) {
            return PadCommand::Up;
        }
        if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) {
            return PadCommand::Down;
        }
        if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) {
            return PadCommand::Left;
        }
        if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) {
            return PadCommand::Right;
        }
    }
    // The held direction is tested before the stronger press limit and on its own axis alone. With
    // Left held, x = -9000 and y = 20000 still reads as Left; Down takes over only once x is no
    // longer below -8192.
    if (input.held) {
        for (SDL_GameController* pad : input.pads) {
            const int x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
            const int y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
            const bool still = (input.direction == PadCommand::Up && y < -StickHold) ||
                               (input.direction == PadCommand::Down && y > StickHold) ||
                               (input.direction == PadCommand::Left && x < -StickHold) ||
                               (input.direction == PadCommand::Right && x > StickHold);
            if (still) {
                return input.direction;
            }
        }
    }
    for (SDL_GameController* pad : input.pads) {
        const int x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
        const int y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
        if (std::max(std::abs(x), std::abs(y)) < StickPress) {
            continue;
        }
        // The longer axis wins, and an exact diagonal counts as vertical because the comparison is
        // strict.
        if (std::abs(x) > std::abs(y)) {
            return x < 0 ? PadCommand::Left : PadCommand::Right;
        }
        return y < 0 ? PadCommand::Up : PadCommand::Down;
    }
    return std::nullopt;
}

} // namespace

void StartPadInput() {
    if (!input.started) {
        input.started = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    }
}

void StopPadInput() {
    // Pads are closed while the subsystem is still running. The state is reset last, since it
    // holds both the handles and the flag that says whether there is a subsystem to stop. A clock
    // set by SetPadClock lives outside it and stays.
    for (SDL_GameController* pad : input.pads) {
        SDL_GameControllerClose(pad);
    }
    if (input.started) {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    input = PadInput{};
}

void PollPadInput(bool queuing) {
    // The button, axis and attachment queries below report the state as of this update, so it has
    // to come first.
    SDL_GameControllerUpdate();
    RefreshPads();

    static constexpr SDL_GameControllerButton Buttons[4] = {
        SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER};
    static constexpr PadCommand Commands[4] = {PadCommand::Confirm, PadCommand::Back,
                                               PadCommand::PreviousTab, PadCommand::NextTab};
    for (int i = 0; i < 4; ++i) {
        const bool down = !input.pads.empty() && AnyDown(Buttons[i]);
        // Only the change from up to down queues a command. The pads are merged, so pressing A on
        // a second pad while the first still holds it adds nothing.
        if (down && !input.buttons[i] && queuing) {
            Queue(Commands[i]);
        }
        input.buttons[i] = down;
    }

    const std::int64_t now = Now();
    const std::optional<PadCommand> direction = ReadDirection();
    const bool held = direction.has_value();
    const bool unchanged =
        (!held && !input.held) || (held && input.held && *direction == input.direction);
    if (!unchanged) {
        input.held = held;
        if (held) {
            input.direction = *direction;
        }
        // A new direction drops the old timer. When queuing, a press at 0 ms is queued at once and
        // repeats at 400, 500 and 600 ms if polls fall on those times. The next repeat counts from
        // the current poll, so a late poll yields one repeat and not a burst.
        input.next_repeat = Never;
        if (held && queuing) {
            Queue(*direction);
            input.next_repeat = now + FirstRepeatNs;
        }
    } else if (queuing) {
        if (input.held && now >= input.next_repeat) {
            Queue(input.direction);
            input.next_repeat = now + RepeatNs;
        }
    } else {
        // A direction held through a poll that does not queue loses its timer for good: it stays
        // silent afterwards until it is released or changed.
        input.next_repeat = Never;
    }
}

std::optional<PadCommand> NextPadCommand() {
    if (!input.started) {
        return std::nullopt;
    }
    // The poll runs even while suspended, so that the stored button state follows the pads.
    PollPadInput(input.suspended == 0);
    if (input.queue.empty()) {
        return std::nullopt;
    }
    const PadCommand command = input.queue.front();
    input.queue.pop_front();
    return command;
}

void SuspendPadInput() {
    ++input.suspended;
    input.queue.clear();
}

void ResumePadInput() {
    // Suspensions are counted: two need two resumes, and a surplus resume does nothing.
    if (input.suspended > 0 && --input.suspended == 0 && input.started) {
        PollPadInput(false);
    }
}

void SetPadClock(PadClock clock) {
    clock_source = clock;
}

std::size_t OpenPadCount() {
    return input.pads.size();
}

} // namespace Orvane::Launcher
