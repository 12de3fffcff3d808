/*
 * Both functions have empty bodies: they ignore their arguments and change or record nothing.
 */
#include "graphics/orvane/texture_refresh.h"

#include <span>

#include "graphics/orvane/textures.h"

namespace Orvane::Textures {

void Refresh(vk::CommandBuffer, std::uint64_t, std::span<const std::uint32_t>) {}

void ResetMovieState(std::uint32_t, bool) {}

} // namespace Orvane::Textures
