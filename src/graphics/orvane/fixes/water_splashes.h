// The heroine's water splashes: each of the game's two splash starts goes through a gate that
// keeps a running share of a 30 fps step per splash source and lets one splash through per step.
#pragma once

#include <cstdint>

#include <xbyak/xbyak.h>

namespace Orvane::WaterSplashes {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// One gate stub; with `index` set, the share is indexed by that register, and an index above 3
// leaves the splash to the game's own test. Returns its start.
std::uint64_t EmitGate(Xbyak::CodeGenerator& generator, std::uint64_t base,
                       const Xbyak::Address& share, const Xbyak::Reg64* index, std::uint64_t go_on,
                       std::uint64_t skip, const Xbyak::Label& constants);

} // namespace Orvane::WaterSplashes

namespace Orvane::WaterSplashesDetail {
// For tests: the four shares, and putting them back to 0.
const float* Shares();
void Reset();
} // namespace Orvane::WaterSplashesDetail
