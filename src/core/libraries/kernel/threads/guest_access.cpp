/*
 * Passes access questions on to Core's guest memory checks, and copies a guest string only after
 * its length has been measured within a bound.
 */
#include "core/libraries/kernel/threads/guest_access.h"

#include "core/memory.h"

namespace Libraries::Kernel {

bool GuestCanUse(const void* address, std::uint64_t size, bool write) {
    return write ? Core::GuestCanWrite(const_cast<void*>(address), size)
                 : Core::GuestCanRead(address, size);
}

std::optional<std::string> ReadGuestName(const char* name, std::size_t bound) {
    const auto length = Core::GuestStringLength(name, bound);
    if (!length) {
        return std::nullopt;
    }
    return std::string{name, *length};
}

} // namespace Libraries::Kernel
