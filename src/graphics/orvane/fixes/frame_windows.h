// Short windows the game times by counting frames: two counts and stores happen only on frames
// that complete a whole 30 fps step, a product and a constant follow the step factor, and two
// comparisons take a value derived from xmm0 into account.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::FrameWindows {
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
}
