// The field-of-view setting: the camera's field of view is scaled each time the game copies it
// into its view, and a few of the game's projections see the unscaled value again. The factor
// may change while the game runs.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::FieldOfView {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// The factor percent / 100, from the next camera update on.
void Set(std::uint32_t percent);
float Factor();

} // namespace Orvane::FieldOfView

namespace Orvane::FieldOfViewDetail {
// For tests: the last scaled value and the unscaled one it was made from, as float bits.
std::uint32_t Scaled();
std::uint32_t Unscaled();
} // namespace Orvane::FieldOfViewDetail
