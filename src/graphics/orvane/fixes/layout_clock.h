// The layout clock's rounding follows the step fraction, and the comic caption's two speeds
// take the game's fixed constants in place of per-frame ones.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::LayoutClock {
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
}
