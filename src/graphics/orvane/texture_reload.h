// Asking the texture cache to convert game textures again after their bytes were rewritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Orvane::Textures {

// Queues a new conversion of the listed game texture objects; returns at once. Until the
// texture cache takes the requests the latest 64 are kept in order.
void Reload(const std::uint64_t* textures, std::size_t count);
// The lists handed to Reload so far, oldest first; taking them empties the record.
std::vector<std::vector<std::uint64_t>> TakeReloadRequests();
// Render thread, once a frame: starts the queued conversions.
void Reconvert();

} // namespace Orvane::Textures
