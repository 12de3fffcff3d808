// The screen-shake setting scales the game's camera shake: its offset and amount by the factor,
// its rotation blended towards no rotation. 100 leaves the game's shake, 0 removes it.
#pragma once

#include <cstdint>

#include <xbyak/xbyak.h>

namespace Orvane::ScreenShake {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// The factor percent / 100, from the next frame on.
void Set(std::uint32_t percent);

// One stub each, returning to the game address `back`; each answers its start.
std::uint64_t EmitRotation(Xbyak::CodeGenerator& generator, std::uint64_t base,
                           const Xbyak::Reg64& camera, const Xbyak::Xmm& destination,
                           const Xbyak::Xmm& first, const Xbyak::Xmm& second,
                           const Xbyak::Reg64& scratch, std::uint64_t back);
std::uint64_t EmitOffset(Xbyak::CodeGenerator& generator, std::uint64_t base,
                         const Xbyak::Reg64& camera, const Xbyak::Reg64& scratch,
                         std::uint64_t back);
std::uint64_t EmitReload(Xbyak::CodeGenerator& generator, std::uint64_t base,
                         const Xbyak::Reg64& camera, std::uint64_t back);

} // namespace Orvane::ScreenShake

namespace Orvane::ScreenShakeDetail {
// For tests: the factor the stubs read.
float Factor();
} // namespace Orvane::ScreenShakeDetail
