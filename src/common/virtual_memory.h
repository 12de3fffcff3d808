// Address space that is reserved up front and made usable piece by piece. Every refusal by the
// host is fatal: callers size their reservations once and cannot go on without them.
#pragma once

#include <cstddef>

namespace Common {

// Reserves `size` bytes of inaccessible address space at an address the host picks.
void* VirtualReserve(std::size_t size);

// Makes a reserved range readable and writable; its pages read as zero.
void VirtualCommit(void* address, std::size_t size);

// Gives a range back to the host; a null address does nothing.
void VirtualRelease(void* address, std::size_t size);

} // namespace Common
