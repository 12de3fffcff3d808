// The first look of the checks on guest pointers, made inline for the calls that check a pointer
// on every use (a mutex's lock and unlock): the stretch of guest memory this thread's last check
// found usable answers again, without a call, while the map has not been written since. Anything
// else goes to GuestCanRead and GuestCanWrite.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/memory.h"

namespace Core::GuestCheck {

struct Stretch {
    const MemoryManager* manager = nullptr;
    std::uint64_t map_writes = 0;
    VAddr start = 0;
    VAddr end = 0;
    bool writable = false;

    // Whether [addr, addr + size) lies in the stretch, which serves the access.
    bool Covers(VAddr addr, std::uint64_t size, bool write) const {
        return size != 0 && addr >= start && addr < end && size <= end - addr &&
               (writable || !write);
    }
};

// The manager that exists now, and the stretch that answered this thread last.
extern std::atomic<MemoryManager*> current_manager;
extern constinit thread_local Stretch last;

// True when the last stretch answers for the range; false says nothing.
inline bool Remembered(const void* address, std::uint64_t size, bool write) {
    const MemoryManager* const manager = current_manager.load(std::memory_order_acquire);
    const Stretch& stretch = last;
    return manager != nullptr && stretch.manager == manager &&
           stretch.Covers(reinterpret_cast<VAddr>(address), size, write) &&
           stretch.map_writes == manager->MapWriteCount();
}

} // namespace Core::GuestCheck
