// The guest's address space: one reservation at fixed host addresses below 512 GiB, so a guest
// address is the host address. Direct memory lives in one memfd, so a physical range can be
// mapped at several guest addresses and every mapping sees the same bytes.
// Callers serialise the mapping calls (the memory manager holds its lock exclusively).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/spin_lock.h"

namespace Core {

using VAddr = std::uint64_t;
using PAddr = std::uint64_t;

// Guest page size; every guest mapping is a whole number of these.
constexpr std::uint64_t GuestPageSize = 0x4000;

// Layout of the guest space. Below the system-reserved region the system-managed region holds
// modules and thread stacks; above it the user region runs up to 512 GiB.
constexpr VAddr SystemManagedMin = 0x400000;
constexpr VAddr SystemReservedMin = 0x800000000;
constexpr VAddr SystemReservedEnd = 0x1000000000;
constexpr VAddr UserMin = SystemReservedEnd;
constexpr VAddr GuestSpaceEnd = 0x8000000000;

// The host calls behind the address space. An empty member means the real call; tests put in
// refusing ones to reach the paths where the host says no.
struct HostCalls {
    void* (*map)(void* addr, std::size_t length, int prot, int flags, int fd,
                 std::int64_t offset) = nullptr;
    int (*protect)(void* addr, std::size_t length, int prot) = nullptr;
    // Gives the file's pages in [offset, offset + length) back; reads there see zeros.
    int (*punch_hole)(int fd, std::uint64_t offset, std::uint64_t length) = nullptr;
    // Drops the private pages of [addr, addr + length); reads there see zeros.
    int (*discard)(void* addr, std::size_t length) = nullptr;
};

// Host protection for a guest mapping, as PROT_* bits.
enum class HostProt : int {
    None = 0,
    Read = 1,
    ReadWrite = 3,
    ReadExec = 5,
    ReadWriteExec = 7,
};

// What became of a range the host was asked to map over.
enum class MapResult {
    Mapped,
    Refused, // the range is as it was
    Lost,    // the host dropped what was there before refusing; the range is reserved again
};

class AddressSpace {
public:
    // Reserves [SystemManagedMin, GuestSpaceEnd) and creates the direct-memory file of
    // `backing_size` bytes. Not being able to is fatal: nothing guest-side can run without it.
    explicit AddressSpace(std::uint64_t backing_size, const HostCalls& host = {});
    ~AddressSpace();
    AddressSpace(const AddressSpace&) = delete;
    AddressSpace& operator=(const AddressSpace&) = delete;

    VAddr MinAddress() const {
        return SystemManagedMin;
    }
    VAddr MaxAddress() const {
        return GuestSpaceEnd;
    }
    VAddr SystemReservedBase() const {
        return SystemReservedMin;
    }
    std::uint64_t SystemReservedSize() const {
        return SystemReservedEnd - SystemReservedMin;
    }

    // Grows or shrinks the direct-memory file. False (logged) when the host refuses.
    bool ResizeBacking(std::uint64_t size);
    std::uint64_t BackingSize() const {
        return backing_size;
    }

    // Each replaces whatever the range held; a refusal is logged.
    MapResult MapDirect(VAddr addr, std::uint64_t size, PAddr phys, HostProt prot);
    MapResult MapPrivate(VAddr addr, std::uint64_t size, HostProt prot);
    MapResult MapHostFile(VAddr addr, std::uint64_t size, int fd, std::uint64_t offset,
                          HostProt prot);
    // False (logged) when the host refuses; the range is then left as it was.
    bool Protect(VAddr addr, std::uint64_t size, HostProt prot);
    // Gives the pages back and leaves the range reserved and inaccessible. False (logged) when
    // the host refuses; the range is then left as it was.
    bool Unmap(VAddr addr, std::uint64_t size);
    // The same for private pages made from the reservation (not direct memory nor a file), all
    // of protection `prot`: their protection taken away and the pages dropped, which only moves
    // the host's area boundaries where a new reservation over them is one more host mapping to
    // split off and join again.
    bool UnmapPrivate(VAddr addr, std::uint64_t size, HostProt prot);

    // Gives the host memory behind [phys, phys + size) back; the range reads as zeros again.
    // False (logged) when the host refuses.
    bool DropDirect(PAddr phys, std::uint64_t size);

    // Writes into direct memory through the file, whatever the mappings' protection.
    bool WriteDirect(PAddr phys, const void* src, std::uint64_t size);

private:
    MapResult MapOver(VAddr addr, std::uint64_t size, int prot, int flags, int fd,
                      std::uint64_t offset);

    HostCalls host;
    int backing_fd = -1;
    std::uint64_t backing_size = 0;
    Common::SpinLock backing_lock;
};

} // namespace Core
