// Keeping the images of textures whose contents change current: linear surfaces the game writes
// while they are shown, surfaces its text job draws into, and the planes of playing movies. Each
// frame Refresh (declared with the textures) copies their bytes into the images they already
// have, in place; everything here runs on the render thread.
#pragma once

#include <cstdint>

namespace Orvane::Textures {

// Called when `slot` is bound to a new image: its movie frame is copied afresh, and a slot's
// first image has no movie surface pointing at it yet.
void ResetMovieState(std::uint32_t slot, bool first_image);

} // namespace Orvane::Textures

namespace Orvane::TexturesDetail {
// For tests: the movie surfaces, last movie frames and the line limit back to the start.
void ResetRefresh();
// For tests: called after a movie frame was copied and before it is checked for a change.
void SetMovieCopied(void (*copied)());
} // namespace Orvane::TexturesDetail
