// The game's scripts (Lua 5.2 functions it loads, runs as coroutines and releases) keep their
// 30 fps timing at higher frame rates: known functions, recognised at load by their first and
// last source lines and instruction count, get their timer constants scaled by the step factor,
// their counting instructions switched off on frames without a whole 30 fps step, their waits
// lengthened to the next whole step, and one function's moved object blended between steps.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::Hooks {
struct Arguments;
struct WrapArguments;
} // namespace Orvane::Hooks

namespace Orvane::ScriptTimers {

// The load and release hooks; always.
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// The wait and setTransform hooks; above 30 fps.
bool InstallFrameCounts(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// Once per game frame, after the frame's capture: the timer constants follow the step factor.
void OnFrame();
// Once per frame from the scripted moves' update: the moved objects between steps.
void Interpolate();

// Hook callbacks.
void OnScriptLoaded(std::uint32_t value, const Hooks::WrapArguments* arguments,
                    std::uint64_t result);
void OnScriptReleased(std::uint32_t value, const Hooks::Arguments* registers, std::uint64_t frame);
void OnSetTransform(std::uint32_t value, const Hooks::Arguments* registers, std::uint64_t frame);
// Non-zero: the wait lasts until a frame with a whole step.
int OnWait(std::uint64_t state);
void OnWaitDone(std::uint64_t state);

struct TimerSlot {
    std::uint64_t prototype;
    double* constant;
    double base;
};
struct InstructionPatch {
    std::uint64_t prototype;
    std::uint32_t* instruction; // null: a mark of the whole function
    std::uint32_t loaded;
    std::uint32_t replacement;
    std::uint8_t whole_step_wait;
};
struct TransformRecord {
    std::uint64_t state;
    std::uint64_t object;
    std::uint64_t first_word;
    std::uint8_t from[16];
    std::uint8_t to[16];
    std::uint32_t stamp;
    std::uint8_t pending;
};
static_assert(sizeof(TransformRecord) == 64);

void AddPatch(std::uint64_t prototype, std::uint32_t* instruction, std::uint32_t loaded,
              std::uint32_t replacement, bool whole_step_wait);
TransformRecord* FreeTransform();

} // namespace Orvane::ScriptTimers

namespace Orvane::ScriptTimersDetail {
// For tests and the fuzz target: the unit's state as Install would leave it, and its tables.
void Set(std::uint64_t base, bool frame_rate, bool frame_counts);
void Reset();
const ScriptTimers::TimerSlot* Slots();
const ScriptTimers::InstructionPatch* Patches();
std::uint32_t PatchCount();
const ScriptTimers::TransformRecord* Transforms();
} // namespace Orvane::ScriptTimersDetail
