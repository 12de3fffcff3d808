// Asking the texture cache to convert game textures again after their bytes were rewritten.
#pragma once

#include <cstdint>

namespace Orvane::Textures {

// Any thread: queues a new conversion of the listed game texture objects into their current
// images; objects without a live slot are passed over.
void Reload(const std::uint64_t* objects, std::uint64_t count);
// Render thread, once a frame: refills the images of the queued slots. A slot still being
// converted waits for that conversion; a slot destroyed since is dropped.
void Reconvert();

} // namespace Orvane::Textures
