// How far the sun's shadows reach, where their cascades split and how far casters are drawn:
// three places of the game's code jump into code generated here, which reads its factors from a
// small block beside it, so that these follow the shadow distance and quality settings.
#pragma once

#include <cstdint>

#include "graphics/orvane/settings.h"

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::ShadowDistance {

// Places the block and the three code pieces and redirects the three places: all of it, or,
// when the room is short or a place is not the expected code, nothing (one Error line, false).
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// Rewrites the block's quality factors; does nothing before Install placed the block.
void Apply(Settings::Quality quality);

} // namespace Orvane::ShadowDistance

namespace Orvane::ShadowDistanceDetail {
// For tests: forgets the block, as before Install (its memory goes with the test's game).
void Forget();
} // namespace Orvane::ShadowDistanceDetail
