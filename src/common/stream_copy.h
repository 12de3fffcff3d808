// Copies into memory that the copying thread does not read again: the stores go past the caches,
// so a large copy neither reads its destination in first nor pushes the thread's data out.
#pragma once

#include <cstddef>

namespace Common {

// What memcpy(to, from, count) does, for ranges that do not overlap. The stores are fenced before
// it returns, so another thread handed the bytes after it sees them all.
void StreamCopy(void* to, const void* from, std::size_t count);

} // namespace Common
