/*
 * Keeps one inaccessible reservation over the guest's range and places mappings into it with fixed
 * mmap calls. The Map methods and Unmap go through MapOver, which tells a refusal that kept the
 * old pages from one that lost them; UnmapPrivate tries to drop the pages in place first and falls
 * back on Unmap. Physical addresses are offsets into the memfd, so dropping and writing direct
 * memory work on the file and show through the mappings of it.
 */
#include "core/address_space.h"

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/error.h"
#include "common/logging/log.h"

namespace Core {

namespace AddressSpaceDetail {

// MAP_NORESERVE keeps a reservation of nearly 512 GiB from being charged as memory in use. The
// fixed-address flag is left out because the constructor and MapOver each add a different one.
constexpr int GuestReserveFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

void* GuestSpacePointer(VAddr addr) {
    return reinterpret_cast<void*>(addr);
}

void* HostMap(void* addr, std::size_t length, int prot, int flags, int fd, std::int64_t offset) {
    return mmap(addr, length, prot, flags, fd, static_cast<off_t>(offset));
}

// On private anonymous pages the next read after this finds zeros. On a shared file mapping the
// file's bytes would come back instead, so direct memory is released by punching a hole.
int HostDiscard(void* addr, std::size_t length) {
    return madvise(addr, length, MADV_DONTNEED);
}

// The kernel accepts PUNCH_HOLE only together with KEEP_SIZE, so the file's length never changes
// here.
int HostPunchHole(int fd, std::uint64_t offset, std::uint64_t length) {
    return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                     static_cast<off_t>(length));
}

} // namespace AddressSpaceDetail

using AddressSpaceDetail::GuestReserveFlags;
using AddressSpaceDetail::GuestSpacePointer;

// Empty host members are filled in first, so the other methods call through them without a check.
// The first reservation, the file's creation, its sizing and WriteDirect use the system calls
// directly and cannot be replaced through HostCalls.
AddressSpace::AddressSpace(std::uint64_t backing_size_, const HostCalls& host_) : host{host_} {
    if (host.map == nullptr) {
        host.map = &AddressSpaceDetail::HostMap;
    }
    if (host.protect == nullptr) {
        host.protect = &mprotect;
    }
    if (host.punch_hole == nullptr) {
        host.punch_hole = &AddressSpaceDetail::HostPunchHole;
    }
    if (host.discard == nullptr) {
        host.discard = &AddressSpaceDetail::HostDiscard;
    }
    const std::uint64_t span = GuestSpaceEnd - SystemManagedMin;
    // NOREPLACE makes the call fail when something already occupies part of the range, where plain
    // MAP_FIXED would silently wipe out the process's own mappings.
    void* base = mmap(GuestSpacePointer(SystemManagedMin), span, PROT_NONE,
                      GuestReserveFlags | MAP_FIXED_NOREPLACE, -1, 0);
    if (base != MAP_FAILED && base != GuestSpacePointer(SystemManagedMin)) {
        // A kernel without MAP_FIXED_NOREPLACE took the address as a hint.
        munmap(base, span);
        base = MAP_FAILED;
        // Set after munmap, which could overwrite it, so the message below gives a reason for the
        // failure.
        errno = EEXIST;
    }
    ASSERT_MSG(base != MAP_FAILED, "Failed to reserve the guest address space at {:#x}: {}",
               SystemManagedMin, Common::LastErrorText());

    backing_fd = memfd_create("orvane-direct-memory", MFD_CLOEXEC);
    ASSERT_MSG(backing_fd >= 0, "Failed to create the direct memory file: {}",
               Common::LastErrorText());
    ASSERT_MSG(ResizeBacking(backing_size_), "Failed to size the direct memory file to {:#x}",
               backing_size_);
}

AddressSpace::~AddressSpace() {
    // One call removes the reservation together with every guest mapping placed over it.
    munmap(GuestSpacePointer(SystemManagedMin), GuestSpaceEnd - SystemManagedMin);
    if (backing_fd >= 0) {
        close(backing_fd);
    }
}

bool AddressSpace::ResizeBacking(std::uint64_t size) {
    std::scoped_lock lk{backing_lock};
    if (ftruncate(backing_fd, static_cast<off_t>(size)) != 0) {
        LOG_ERROR(Core, "Failed to resize direct memory to {:#x}: {}", size,
                  Common::LastErrorText());
        return false;
    }
    // Recorded only after the file has its new length, so a refused resize leaves the old size in
    // place.
    backing_size = size;
    return true;
}

// Replaces the range in a single mmap call rather than unmapping first, so on success there is no
// moment when another thread's allocation could land in it. On failure errno holds the reason of
// the first refusal, which the callers log.
MapResult AddressSpace::MapOver(VAddr addr, std::uint64_t size, int prot, int flags, int fd,
                                std::uint64_t offset) {
    void* const at = GuestSpacePointer(addr);
    if (host.map(at, size, prot, flags | MAP_FIXED, fd, static_cast<std::int64_t>(offset)) !=
        MAP_FAILED) {
        return MapResult::Mapped;
    }
    // mincore and the second mapping below may overwrite errno, so it is saved here and put back
    // before returning.
    const int error = errno;
    // Linux refuses most mappings before it touches the range, but may also drop the old pages
    // first; either all of them or none. Then the range is taken back at once, so that no host
    // allocation lands inside the guest's space.
    unsigned char resident = 0;
    // Probing the first page is enough, as the range is dropped whole or not at all. ENOMEM is
    // mincore's answer for unmapped memory; another error does not show that the pages are gone,
    // so it counts as still mapped.
    const bool still_mapped =
        mincore(at, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), &resident) == 0 ||
        errno != ENOMEM;
    if (!still_mapped) {
        ASSERT_MSG(host.map(at, size, PROT_NONE, GuestReserveFlags | MAP_FIXED, -1, 0) !=
                       MAP_FAILED,
                   "Failed to reserve {:#x} size {:#x} of the guest address space again: {}", addr,
                   size, Common::LastErrorText());
    }
    errno = error;
    return still_mapped ? MapResult::Refused : MapResult::Lost;
}

// MAP_SHARED is what joins the views: with the same `phys` mapped at two addresses, a store
// through one is read through the other, and WriteDirect reaches both. A private mapping would
// split off its own copy at the first store.
MapResult AddressSpace::MapDirect(VAddr addr, std::uint64_t size, PAddr phys, HostProt prot) {
    const MapResult result =
        MapOver(addr, size, static_cast<int>(prot), MAP_SHARED, backing_fd, phys);
    if (result != MapResult::Mapped) {
        LOG_ERROR(Core, "Failed to map direct memory {:#x} at {:#x} size {:#x}: {}", phys, addr,
                  size, Common::LastErrorText());
    }
    return result;
}

MapResult AddressSpace::MapPrivate(VAddr addr, std::uint64_t size, HostProt prot) {
    const MapResult result =
        MapOver(addr, size, static_cast<int>(prot), MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (result != MapResult::Mapped) {
        LOG_ERROR(Core, "Failed to map memory at {:#x} size {:#x}: {}", addr, size,
                  Common::LastErrorText());
    }
    return result;
}

// MAP_PRIVATE keeps guest writes in copied pages, so they never reach the host file.
MapResult AddressSpace::MapHostFile(VAddr addr, std::uint64_t size, int fd, std::uint64_t offset,
                                    HostProt prot) {
    const MapResult result = MapOver(addr, size, static_cast<int>(prot), MAP_PRIVATE, fd, offset);
    if (result != MapResult::Mapped) {
        LOG_ERROR(Core, "Failed to map fd {} offset {:#x} at {:#x} size {:#x}: {}", fd, offset,
                  addr, size, Common::LastErrorText());
    }
    return result;
}

bool AddressSpace::Protect(VAddr addr, std::uint64_t size, HostProt prot) {
    if (host.protect(GuestSpacePointer(addr), size, static_cast<int>(prot)) != 0) {
        LOG_ERROR(Core, "Failed to protect {:#x} size {:#x}: {}", addr, size,
                  Common::LastErrorText());
        return false;
    }
    return true;
}

// Puts a fresh reservation over the range instead of calling munmap, which would leave a hole that
// the host could fill with an allocation of its own.
bool AddressSpace::Unmap(VAddr addr, std::uint64_t size) {
    // Lost pages are what was asked for: the range ends up reserved either way.
    if (MapOver(addr, size, PROT_NONE, GuestReserveFlags, -1, 0) == MapResult::Refused) {
        LOG_ERROR(Core, "Failed to unmap {:#x} size {:#x}: {}", addr, size,
                  Common::LastErrorText());
        return false;
    }
    return true;
}

bool AddressSpace::UnmapPrivate(VAddr addr, std::uint64_t size, HostProt prot) {
    // Inaccessible before the pages go: a write landing in between would keep its page.
    if (!Protect(addr, size, HostProt::None)) {
        return false;
    }
    // Unmap runs only when the discard fails. After a successful discard the old mapping stays,
    // empty and without access, and serves as the reservation.
    if (host.discard(GuestSpacePointer(addr), size) == 0 || Unmap(addr, size)) {
        return true;
    }
    // Neither gave the pages back, so the mapping stays, as it was.
    Protect(addr, size, prot);
    return false;
}

// The mappings of this range stay in place and read zeros from then on, so no address has to be
// mapped again.
bool AddressSpace::DropDirect(PAddr phys, std::uint64_t size) {
    if (host.punch_hole(backing_fd, phys, size) != 0) {
        LOG_ERROR(Core, "Failed to release direct memory {:#x} size {:#x}: {}", phys, size,
                  Common::LastErrorText());
        return false;
    }
    return true;
}

// pwrite may store fewer bytes than asked, so the loop advances by what was written: of 0x4000
// bytes with 0x1000 written, the next round sends 0x3000 from `phys` + 0x1000. On failure the part
// already written remains.
bool AddressSpace::WriteDirect(PAddr phys, const void* src, std::uint64_t size) {
    const auto* bytes = static_cast<const char*>(src);
    while (size > 0) {
        const ssize_t written = pwrite(backing_fd, bytes, size, static_cast<off_t>(phys));
        // A result of zero counts as failure, since retrying it could loop forever. Only an
        // interrupted call is repeated.
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            LOG_ERROR(Core, "Failed to write direct memory at {:#x}: {}", phys,
                      Common::LastErrorText());
            return false;
        }
        bytes += written;
        phys += static_cast<std::uint64_t>(written);
        size -= static_cast<std::uint64_t>(written);
    }
    return true;
}

} // namespace Core
