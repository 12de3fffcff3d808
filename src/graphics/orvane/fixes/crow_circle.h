// The crow's per-frame amounts (a float it loads as raw bits, an amount it spreads to four
// lanes, a threshold it compares against), each scaled by the step.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::CrowCircle {
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
}
