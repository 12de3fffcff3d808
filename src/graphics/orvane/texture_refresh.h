// Keeping the images of textures whose contents change current: linear surfaces the game writes
// while they are shown, surfaces its text job draws into, and the planes of playing movies.
#pragma once

#include <cstdint>

namespace Orvane::Textures {

// Called when `slot` is bound to a new image: a slot's first image starts with no movie frame
// copied and no movie surface pointing at it.
void ResetMovieState(std::uint32_t slot, bool first_image);

} // namespace Orvane::Textures
