// The vell slide: its steering blend and steering accumulation follow the frame's share of a
// 30 fps frame at every frame rate; above 30 fps its ground motion and the glass's break time
// take the step factor into account too.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::VellSlide {
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
}
