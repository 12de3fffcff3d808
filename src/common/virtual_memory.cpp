/*
 * Wraps mmap and munmap so that a range can be reserved without access, opened in parts and given
 * back.
 */
#include "common/virtual_memory.h"

#include <sys/mman.h>

#include "common/assert.h"

namespace Common {

void* VirtualReserve(std::size_t size) {
    void* const address =
        mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT(address != MAP_FAILED);
    return address;
}

void VirtualCommit(void* address, std::size_t size) {
    // MAP_FIXED replaces whatever the range held, so committing it a second time discards its
    // contents.
    void* const committed =
        mmap(address, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    ASSERT(committed == address);
}

void VirtualRelease(void* address, std::size_t size) {
    if (address == nullptr) {
        return;
    }
    ASSERT(munmap(address, size) == 0);
}

} // namespace Common
