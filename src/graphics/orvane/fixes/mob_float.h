// Floating people: the per-frame amounts of their float, field, tumble and tilt tasks and of
// their rises and falls scaled by the step, and the tilt's per-frame smoothing turned into
// smoothing over the step.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::MobFloat {
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
}
