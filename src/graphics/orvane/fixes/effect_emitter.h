// The game's effect draw items read a byte of each effect's emitter; an effect whose emitter is
// gone holds a null pointer there. Such draw items are skipped, counted and remembered, and the
// count is reported in the log.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::EffectEmitter {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// One Warning line when draw items were skipped since the last report.
void Report();

} // namespace Orvane::EffectEmitter

namespace Orvane::EffectEmitterDetail {
// The guard record the stub writes: null until Install put the guard in.
struct Record {
    std::uint32_t skipped;
    std::uint32_t reported;
    std::uint64_t effect;
    std::uint64_t words[4];
};
static_assert(sizeof(Record) == 48);
Record* Guard();
// For tests, whose stub blocks go: no guard from now on.
void Forget();
} // namespace Orvane::EffectEmitterDetail
