#include "core/libraries/kernel/threads/guest_access.h"

#include <array>

#include "core/memory.h"

namespace Libraries::Kernel {

namespace GuestAccessDetail {

constexpr std::size_t RememberedPages = 8;

// A guest page this thread found usable, while the map has not been written since.
struct Remembered {
    const Core::MemoryManager* manager = nullptr;
    std::uint64_t map_writes = 0;
    Core::VAddr page = ~Core::VAddr{0};
    bool writable = false;
};

thread_local std::array<Remembered, RememberedPages> remembered{};

} // namespace GuestAccessDetail

bool GuestCanUse(const void* address, std::uint64_t size, bool write) {
    using namespace GuestAccessDetail;
    const auto addr = reinterpret_cast<Core::VAddr>(address);
    const auto ask = [&] {
        return write ? Core::GuestCanWrite(const_cast<void*>(address), size)
                     : Core::GuestCanRead(address, size);
    };
    Core::MemoryManager* const manager = Core::MemoryManager::Current();
    const Core::VAddr page = addr & ~(Core::GuestPageSize - 1);
    // Only a range within one guest page is remembered; host memory can change behind the
    // manager's back and is asked about every time.
    if (manager == nullptr || size == 0 || size > Core::GuestPageSize - (addr - page) ||
        addr < manager->GetLowestAddress() || addr >= manager->GetHighestAddress()) {
        return ask();
    }
    // Read before asking: a change made meanwhile leaves the entry stale, never wrong.
    const std::uint64_t map_writes = manager->MapWriteCount();
    Remembered& entry = remembered[(page / Core::GuestPageSize) % RememberedPages];
    if (entry.page == page && entry.manager == manager && entry.map_writes == map_writes &&
        (entry.writable || !write)) {
        return true;
    }
    if (!ask()) {
        return false;
    }
    // Writable pages are readable too.
    entry = {manager, map_writes, page, write};
    return true;
}

std::optional<std::string> ReadGuestName(const char* name, std::size_t bound) {
    const auto length = Core::GuestStringLength(name, bound);
    if (!length) {
        return std::nullopt;
    }
    return std::string{name, *length};
}

} // namespace Libraries::Kernel
