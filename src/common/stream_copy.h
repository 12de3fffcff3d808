// Copies into memory that the copying thread does not read again: the stores go past the caches,
// so a large copy neither reads its destination in first nor pushes the thread's data out.
#pragma once

#include <cstddef>

namespace Common {

// What memcpy(to, from, count) does, for ranges that do not overlap. The stores are fenced before
// it returns, so another thread handed the bytes after it sees them all.
void StreamCopy(void* to, const void* from, std::size_t count);

// Makes every page of [to, to + count), a range about to be written whole, present and writable,
// so that the stores that fill it take no page fault: a zero is stored at the range's first byte
// in each page. A page already present costs one store, where asking the kernel to populate the
// range walks every page of it; nothing is read, so write-combined memory stays fast.
void FaultInForStores(void* to, std::size_t count);

} // namespace Common
