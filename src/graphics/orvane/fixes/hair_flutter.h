// The heroine's hair and strands advance by the share of a 30 fps step that the frame lasts:
// per-step amounts in the hair code scaled by the step, its flutter damped for short frames,
// and the strands' whole step run with coefficients for a fractional step.
#pragma once

#include <cstdint>

#include <xbyak/xbyak.h>

namespace Orvane::HairFlutter {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// In place of the game's multiplication of the hair's flutter amount.
float Flutter(std::uint64_t hair, float amount);
// In place of the game's strands' step (strand set in rdi).
void StepStrands(std::uint64_t strands);
// In place of one call of the game's phase update.
void StepPhases(std::uint64_t phases, float* vector, float e, float f);
// One stub of the styles' push: xmm0 += t x the game's vector, with the 30.0 at `thirty`.
// Returns its start.
std::uint64_t EmitScaledPush(Xbyak::CodeGenerator& generator, std::uint64_t base,
                             std::uint64_t constant, std::uint64_t back,
                             const Xbyak::Label& thirty);

} // namespace Orvane::HairFlutter

namespace Orvane::HairFlutterDetail {
// For tests: this thread's carry from the strands' step to the phase update.
float StrandCarry();
void SetStrandCarry(float carry);
} // namespace Orvane::HairFlutterDetail
