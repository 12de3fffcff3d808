// The launcher's game-controller input: every connected pad read through SDL and turned into a
// short queue of navigation commands, one per press, with held directions repeating. The
// launcher's windows take one command per timer tick. Only the GUI thread calls these.
#pragma once

#include <cstdint>
#include <optional>

namespace Orvane::Launcher {

enum class PadCommand : int {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    Confirm = 4,
    Back = 5,
    PreviousTab = 6,
    NextTab = 7,
};

// Starts SDL's game-controller subsystem for the input when it is not running for it yet; a
// failed start is tried again by the next call.
void StartPadInput();
// Closes every pad the input opened, stops the subsystem it started and forgets everything,
// suspensions included.
void StopPadInput();
// Polls the pads (queuing unless suspended) and hands out the oldest command; nothing when the
// queue is empty or the input is not started.
std::optional<PadCommand> NextPadCommand();
// Reads the pads once; with `queuing` false the state is taken in without queuing anything.
void PollPadInput(bool queuing);
// While suspended (nesting), nothing is queued; the queue is emptied at the start. The last
// resume takes in the buttons still held, so that they do not fire.
void SuspendPadInput();
void ResumePadInput();

// Test seam: the steady clock in nanoseconds the repeats are timed by (null: the real one).
using PadClock = std::int64_t (*)();
void SetPadClock(PadClock clock);
// How many pads the input has open.
std::size_t OpenPadCount();

} // namespace Orvane::Launcher
