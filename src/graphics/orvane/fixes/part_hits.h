// A body part's hit above 30 fps: the game's routine runs once per whole 30 fps step for each
// caller and pair of objects, and the frames in between get its last result.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::PartHits {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// In place of the game's routine (p, q); the result is the 64-bit value at q + 0x68.
void Hit(std::uint64_t p, std::uint64_t q);

} // namespace Orvane::PartHits

namespace Orvane::PartHitsDetail {
// For tests: forgets the table.
void Reset();
} // namespace Orvane::PartHitsDetail
