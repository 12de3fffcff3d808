// The smoke-and-dust setting: while it is off, the game's effect spawn is given the identifier
// of no effect file in place of a built-in set of smoke and dust effect files.
#pragma once

#include <cstdint>
#include <span>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::SmokeAndDust {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// In place of the game's spawn (a, b, effect file identifier).
std::uint64_t Spawn(std::uint64_t a, std::uint64_t b, std::uint32_t id);
// The set, ascending.
std::span<const std::uint32_t> Set();
// The FNV hash of an empty name: no effect file.
constexpr std::uint32_t NoEffect = 0x811C9DC5;

} // namespace Orvane::SmokeAndDust
