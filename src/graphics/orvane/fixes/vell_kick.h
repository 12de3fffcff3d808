// The vell kick's sweep: it reads the frame time, but never less than that of a 30 fps frame,
// so that above 30 fps the sweep is computed as at 30.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::VellKick {
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
}
