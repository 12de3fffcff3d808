// Copies into memory that the copying thread does not read again: the stores go past the caches,
// so a large copy neither reads its destination in first nor pushes the thread's data out.
#pragma once

#include <cstddef>

namespace Common {

// What memcpy(to, from, count) does, for ranges that do not overlap. The stores are fenced before
// it returns, so another thread handed the bytes after it sees them all.
void StreamCopy(void* to, const void* from, std::size_t count);

// Makes every page of [to, to + count) present and writable without changing a byte, so that
// stores into it later take no page fault. One write access per page: pages already present cost
// a store, where asking the kernel to populate the range walks every page of it.
void FaultInForStores(void* to, std::size_t count);

} // namespace Common
