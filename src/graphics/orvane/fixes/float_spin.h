// The heroine's turn in the air: its per-frame amount scaled by the step, so that the turn
// takes the same time at any frame rate.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::FloatSpin {
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
}
