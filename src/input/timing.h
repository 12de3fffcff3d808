// The clock of the pad states and the timers of the input code. Both can be replaced, so that a
// gesture's timing can be played step by step.
#pragma once

#include <cstdint>

#include "sdl_window/input_glue.h"

namespace Input {

// Pad times: the process time in microseconds.
std::uint64_t Now();
using TimeSource = std::uint64_t (*)();
// Replaces the clock (null: the process clock again).
void SetTimeSource(TimeSource source);

using TimerCallback = Frontend::InputGlue::TimerCallback;
// Starts a timer; 0 when none could be started.
int AddTimer(std::uint32_t interval_ms, TimerCallback callback, void* userdata);
using TimerAdder = int (*)(std::uint32_t interval_ms, TimerCallback callback, void* userdata);
// Replaces what starts timers (null: SDL's timers again).
void SetTimerAdder(TimerAdder adder);

} // namespace Input
