// The game's GPU commands that would write into memory the game later reads (fences, labels,
// time stamps) are never executed: their emitters are replaced by host writes made at once.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::GpuWrites {

// False, with nothing changed, when any of the four emitters is not the expected code.
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);

// Kinds: 1 the low 32 bits, 2 the value, 3 the host clock in ns, 4 the console GPU clock.
void WriteValue(std::uint64_t address, std::uint32_t kind, std::uint64_t value);
// Into backed guest memory only; a refused write warns once per run.
void Write(std::uint64_t address, const void* source, std::uint64_t size);

// The time-stamp counter in ticks of `rate` Hz, without overflowing.
std::uint64_t GpuTicks(std::uint64_t tsc, std::uint64_t tsc_frequency, std::uint64_t rate);

} // namespace Orvane::GpuWrites
