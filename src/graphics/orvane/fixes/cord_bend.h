// The Himo chain's spring: its per-frame amount scaled by the step factor where the chain
// reads it.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::CordBend {
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
}
