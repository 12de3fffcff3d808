// The guest memory manager: direct memory (physical pieces with a memory type), the flexible
// budget, memory pools and the map of virtual areas of the guest address space. Every
// guest-facing call answers a kernel status code; nothing a guest passes ends in an assertion
// except what is documented below. Queries take the lock shared, changes take it exclusively.
// A call the host refuses answers a status, and the map of areas stays what the host holds.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/enum_names.h"
#include "common/shared_mutex.h"
#include "core/address_space.h"
#include "core/area_index.h"

namespace Libraries::Kernel {

// Guest record of sceKernelDirectMemoryQuery.
struct OrbisDirectRangeInfo {
    std::uint64_t start;
    std::uint64_t end;
    std::int32_t memory_type;
};

// Guest record of sceKernelVirtualQuery; 65 bytes, nothing after them is written.
#pragma pack(push, 1)
struct OrbisVirtualRangeInfo {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t offset;
    std::int32_t protection;
    std::int32_t memory_type;
    std::uint8_t bits; // flexible, direct, stack, pooled, committed; bits 5-7 kept
    char name[32];
};
#pragma pack(pop)
static_assert(sizeof(OrbisVirtualRangeInfo) == 65);

// Guest record of sceKernelMemoryPoolGetBlockStats.
struct OrbisPoolBlockStats {
    std::int32_t values[4];
};

} // namespace Libraries::Kernel

namespace Core {

// Kernel status codes of the memory calls (0x80020000 plus the console errno).
namespace VmmStatus {
constexpr std::int32_t Ok = 0;
constexpr std::int32_t NoEntry = static_cast<std::int32_t>(0x80020002);
constexpr std::int32_t BadFile = static_cast<std::int32_t>(0x80020009);
constexpr std::int32_t NoMemory = static_cast<std::int32_t>(0x8002000c);
constexpr std::int32_t Access = static_cast<std::int32_t>(0x8002000d);
constexpr std::int32_t Busy = static_cast<std::int32_t>(0x80020010);
constexpr std::int32_t Invalid = static_cast<std::int32_t>(0x80020016);
} // namespace VmmStatus

// Direct memory of each console model and the flexible budget a game gets unless it asks for
// another one. The console maker's public figures; the kernel's exact byte counts are unknown.
constexpr std::uint64_t RetailDirectMemorySize = 0x120000000;   // 4.5 GiB
constexpr std::uint64_t EnhancedDirectMemorySize = 0x140000000; // 5 GiB
constexpr std::uint64_t DefaultFlexibleMemorySize = 0x20000000; // 512 MiB

#define ORVANE_MEMORY_PROTS(X)                                                                     \
    X(NoAccess, 0)                                                                                 \
    X(CpuRead, 1)                                                                                  \
    X(CpuWrite, 2)                                                                                 \
    X(CpuReadWrite, 3)                                                                             \
    X(CpuExec, 4)                                                                                  \
    X(GpuRead, 0x10)                                                                               \
    X(GpuWrite, 0x20)                                                                              \
    X(GpuReadWrite, 0x30)
enum class MemoryProt : std::uint32_t { ORVANE_MEMORY_PROTS(ORVANE_ENUMERATOR) };

enum class MemoryMapFlags : std::uint32_t {
    NoFlags = 0,
    Fixed = 0x10,
    NoOverwrite = 0x80,
    Void = 0x100,
    Stack = 0x400,
    Anonymous = 0x1000,
    System = 0x2000,
};

enum class VirtualAreaType : std::uint32_t {
    Free = 0,
    Reserved = 1,
    Direct = 2,
    Flexible = 3,
    Pooled = 4,
    PoolReserved = 5,
    Stack = 6,
    Code = 7,
    File = 8,
    System = 9,
};

enum class DirectAreaState : std::uint32_t {
    Free = 0,
    Allocated = 1,
    Mapped = 2,
    Pooled = 3,
    Committed = 4,
};

constexpr MemoryProt operator|(MemoryProt a, MemoryProt b) {
    return static_cast<MemoryProt>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr MemoryProt operator&(MemoryProt a, MemoryProt b) {
    return static_cast<MemoryProt>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
constexpr bool True(MemoryProt prot) {
    return static_cast<std::uint32_t>(prot) != 0;
}
constexpr MemoryMapFlags operator|(MemoryMapFlags a, MemoryMapFlags b) {
    return static_cast<MemoryMapFlags>(static_cast<std::uint32_t>(a) |
                                       static_cast<std::uint32_t>(b));
}
constexpr MemoryMapFlags operator&(MemoryMapFlags a, MemoryMapFlags b) {
    return static_cast<MemoryMapFlags>(static_cast<std::uint32_t>(a) &
                                       static_cast<std::uint32_t>(b));
}
constexpr bool True(MemoryMapFlags flags) {
    return static_cast<std::uint32_t>(flags) != 0;
}

// A mapping asked of MemoryManager::MapMemory. Without `Fixed` in `flags` the address is a hint.
struct MapRequest {
    VAddr address = 0;
    std::uint64_t size = 0;
    MemoryProt prot = MemoryProt::NoAccess;
    MemoryMapFlags flags = MemoryMapFlags::NoFlags;
    VirtualAreaType type = VirtualAreaType::Flexible;
    std::string_view name = "anon";
    // The direct memory behind a direct or pooled area; none for every other kind.
    std::optional<PAddr> physical = std::nullopt;
    // The direct memory may not be mapped already: Busy where it is.
    bool exclusive = false;
    std::uint64_t alignment = 0;
};

struct DirectMemoryArea {
    PAddr base = 0;
    std::uint64_t size = 0;
    std::int32_t memory_type = 0;
    DirectAreaState state = DirectAreaState::Free;

    PAddr End() const {
        return base + size;
    }
};

// One area of the guest space. Direct and Pooled areas map one contiguous physical range
// starting at `phys_base`.
struct VirtualMemoryArea {
    VAddr base = 0;
    std::uint64_t size = 0;
    VirtualAreaType type = VirtualAreaType::Free;
    MemoryProt prot = MemoryProt::NoAccess;
    std::string name;
    PAddr phys_base = 0;

    VAddr End() const {
        return base + size;
    }
    bool IsFree() const {
        return type == VirtualAreaType::Free;
    }
    bool HasPhysical() const {
        return type == VirtualAreaType::Direct || type == VirtualAreaType::Pooled;
    }
};

struct PrtArea {
    VAddr start = 0;
    VAddr end = 0;
    bool set = false;
};

enum class GuestAccess { Read, Write };

class MemoryManager {
public:
    // The manager that exists now, if any; nullptr before the first one is made.
    static MemoryManager* Current();

    // The process-wide manager, created (and the guest space reserved) on the first call.
    static MemoryManager& Instance();

    // Only one manager may exist at a time: it owns the fixed guest addresses. `host` replaces
    // host calls where tests need the host to refuse.
    explicit MemoryManager(const HostCalls& host = {});
    ~MemoryManager();
    MemoryManager(const MemoryManager&) = delete;
    MemoryManager& operator=(const MemoryManager&) = delete;

    // Sets the direct and flexible totals. Direct memory cannot shrink below an area in use:
    // false (logged) and nothing changes.
    bool SetupMemoryRegions(std::uint64_t direct_size, std::uint64_t flexible_size);

    std::uint64_t GetTotalDirectSize() const;
    std::uint64_t GetTotalFlexibleSize() const;
    std::uint64_t GetAvailableFlexibleSize() const;
    VAddr GetLowestAddress() const {
        return address_space.MinAddress();
    }
    VAddr GetHighestAddress() const {
        return address_space.MaxAddress();
    }
    VAddr GetSystemReservedBase() const {
        return address_space.SystemReservedBase();
    }
    std::uint64_t GetSystemReservedSize() const {
        return address_space.SystemReservedSize();
    }

    void SetBackingWriteMemo(bool on) {
        backing_write_memo = on;
    }
    bool GetBackingWriteMemo() const {
        return backing_write_memo;
    }

    // Direct memory.
    std::int64_t Allocate(PAddr search_start, PAddr search_end, std::uint64_t size,
                          std::uint64_t alignment, std::int32_t memory_type);
    std::int32_t Free(PAddr start, std::uint64_t size, bool checked);
    std::int32_t DirectQueryAvailable(PAddr search_start, PAddr search_end, std::uint64_t alignment,
                                      PAddr* start_out, std::uint64_t* size_out);
    std::int32_t DirectMemoryQuery(PAddr offset, bool find_next,
                                   Libraries::Kernel::OrbisDirectRangeInfo* info);
    std::int32_t GetDirectMemoryType(PAddr addr, std::int32_t* type_out, PAddr* start_out,
                                     PAddr* end_out);

    // Mapping; the mapped address goes to out.
    std::int32_t MapMemory(VAddr* out_addr, const MapRequest& request);
    // `fd` is a host file descriptor of a regular file: the kernel's mmap finds it behind the
    // guest's descriptor in the handle table, or copies a guest file that has none into one.
    // A protection with GPU bits is fatal; execution is never granted.
    std::int32_t MapFile(VAddr* out_addr, VAddr virtual_addr, std::uint64_t size, MemoryProt prot,
                         MemoryMapFlags flags, int fd, std::uint64_t offset);
    std::int32_t UnmapMemory(VAddr virtual_addr, std::uint64_t size);
    std::int32_t Protect(VAddr addr, std::uint64_t size, MemoryProt prot);
    std::int32_t SetDirectMemoryType(VAddr addr, std::uint64_t size, std::int32_t memory_type);
    std::int32_t NameVirtualRange(VAddr addr, std::uint64_t size, std::string_view name);

    // Queries.
    std::int32_t QueryProtection(VAddr addr, VAddr* start_out, VAddr* end_out,
                                 MemoryProt* prot_out);
    std::int32_t VirtualQuery(VAddr addr, std::int32_t flags,
                              Libraries::Kernel::OrbisVirtualRangeInfo* info);
    std::int32_t IsStack(VAddr addr, VAddr* start_out, VAddr* end_out);
    bool IsRangeMapped(VAddr addr, std::uint64_t size);
    // True when every byte of [addr, addr + size) is in guest areas whose protection allows
    // `access`. Outside the guest space a read is answered by the host's own map, since served
    // libraries hand the guest host records to read; a write passes only into host memory given
    // to the guest or on the host stack the caller runs on (core/guest_host_areas.h). A size of
    // 0 asks about nothing: true.
    bool IsAccessible(VAddr addr, std::uint64_t size, GuestAccess access);
    // The same question for a range inside the guest space, also giving the whole stretch of
    // areas around it that allow `access` (so an answer can serve the neighbouring questions).
    bool IsAccessibleWithin(VAddr addr, std::uint64_t size, GuestAccess access, VAddr* stretch_start,
                            VAddr* stretch_end);
    // Moves on whenever the map may change: an IsAccessible answer kept with this value holds
    // while the value stays the same.
    std::uint64_t MapWriteCount() const {
        return mutex.write_count();
    }

    // Pools.
    std::int64_t PoolExpand(PAddr search_start, PAddr search_end, std::uint64_t size,
                            std::uint64_t alignment);
    std::int32_t PoolCommit(VAddr addr, std::uint64_t size, MemoryProt prot,
                            std::int32_t memory_type);
    std::int32_t PoolDecommit(VAddr addr, std::uint64_t size);
    void GetPoolBlockStats(Libraries::Kernel::OrbisPoolBlockStats* stats);

    void SetPrtArea(std::uint32_t id, VAddr addr, std::uint64_t size);
    PrtArea GetPrtArea(std::uint32_t id);

    // Copies into guest memory that has host pages behind it, whatever its guest protection.
    // False, and nothing written, when any part of the range has none.
    bool TryWriteBacking(VAddr addr, const void* src, std::uint64_t size);

    // For readers of the maps (debug views): hold the lock while looking at them.
    Common::SharedMutex& GetMutex() {
        return mutex;
    }
    const std::map<VAddr, VirtualMemoryArea>& GetVirtualAreas() const {
        return vma_map;
    }
    const std::map<PAddr, DirectMemoryArea>& GetDirectAreas() const {
        return dmem_map;
    }

private:
    using VmaIt = std::map<VAddr, VirtualMemoryArea>::iterator;
    using DmemIt = std::map<PAddr, DirectMemoryArea>::iterator;

    // An area as the index holds it: the area, and what a virtual query answers of it. A
    // scattered query then reads one line of the index, where reading the area's own record
    // after the index's line would wait for a second miss once the areas outgrow the cache.
    struct alignas(64) IndexedArea {
        VmaIt it;
        VAddr end = 0;
        PAddr phys_base = 0;
        VirtualAreaType type = VirtualAreaType::Free;
        MemoryProt prot = MemoryProt::NoAccess;
        // The first bytes of the name, as many as a query gives, the rest zeros.
        std::array<char, 32> name{};
    };
    static_assert(sizeof(IndexedArea) == 64);

    bool InSpace(VAddr addr, std::uint64_t size) const;
    std::uint64_t AvailableFlexible() const;
    VmaIt FindVma(VAddr addr);
    DmemIt FindDmem(PAddr addr);
    VmaIt SplitVma(VmaIt it, std::uint64_t offset);
    DmemIt SplitDmem(DmemIt it, std::uint64_t offset);
    // Splits so that an area starts at `start` and one ends at `start + size`; returns the first.
    VmaIt CarveVma(VAddr start, std::uint64_t size);
    DmemIt CarveDmem(PAddr start, std::uint64_t size);
    // Gives [lo, hi), a part of the area at `it`, the protection; returns the area now
    // holding that part.
    VmaIt ProtectPart(VmaIt it, VAddr lo, VAddr hi, MemoryProt prot);
    // Moves the start of the area at `it` to `base`, keeping its end.
    VmaIt MoveBase(VmaIt it, VAddr base);
    // Absorbs the following areas that equal it in everything but place; returns it.
    VmaIt MergeEqualVmas(VmaIt it);
    // Absorbs the free areas that follow a free area; returns it.
    DmemIt MergeFreeDmem(DmemIt it);
    // Joins the area with its equal neighbours; returns the joined area.
    VmaIt JoinNeighbours(VmaIt it);
    // Joins equal neighbours from the area before `start` to the one holding `end`.
    void MergeVmasAround(VAddr start, VAddr end);
    void MergeFreeDmemAround(PAddr start, PAddr end);
    // Widens [addr, addr + size) to pages and calls `visit(it, start, end)` for each area
    // meeting it, in address order (`visit` may split the area and move `it` within it);
    // the widened range, or none (logged) when it leaves the space. Under the writer lock.
    template <typename Visit>
    std::optional<std::pair<VAddr, VAddr>> VisitAreasIn(VAddr addr, std::uint64_t size,
                                                        Visit&& visit);

    // Calls `visit(start, limit)` for each free direct area's part within [search_start,
    // search_end), from its first address aligned to `align`, in address order, until `visit`
    // returns true (it may then change the map).
    template <typename Visit>
    void VisitFreeDmem(PAddr search_start, PAddr search_end, std::uint64_t align, Visit&& visit);
    std::int64_t AllocateDirect(PAddr search_start, PAddr search_end, std::uint64_t size,
                                std::uint64_t alignment, std::int32_t memory_type,
                                DirectAreaState state);
    // Finds room for `size` bytes at or above `hint` (then anywhere); 0 when none.
    VAddr FindFreeRange(VAddr hint, std::uint64_t size, std::uint64_t alignment);
    // Checks the virtual range of a mapping call and picks its address; 0 or a status.
    std::int32_t PlaceMapping(VAddr virtual_addr, std::uint64_t size, MemoryMapFlags flags,
                              std::uint64_t alignment, VAddr* placed);
    VmaIt InsertVma(VAddr addr, std::uint64_t size, VirtualAreaType type, MemoryProt prot,
                    std::string_view name, PAddr phys_base);
    bool RangeIsFree(VAddr addr, std::uint64_t size);
    // Unmaps the range on the host and in the book; false (and nothing changed) when the host
    // refuses.
    bool UnmapRange(VAddr addr, std::uint64_t size);
    // The book's side of an unmapping: the areas become free, their budget and physical
    // memory are given back.
    void ForgetRange(VAddr addr, std::uint64_t size);
    void ForgetArea(VmaIt it);
    // Turns the committed pool areas of [start, end) back into reservations.
    std::int32_t DecommitRange(VAddr start, VAddr end);
    // After a mapping of [phys, phys + size) went away: pieces no other mapping covers go
    // from `Mapped` back to `Allocated` and from `Committed` back to `Pooled`.
    void ReleasePhysical(PAddr phys, std::uint64_t size);
    bool PhysicalMappedElsewhere(PAddr phys, std::uint64_t size) const;

    // Every change of vma_map's keys goes through these, so the index stays in step.
    VmaIt EmplaceVma(VmaIt hint, VirtualMemoryArea area);
    void EraseVma(VmaIt it);
    // After any other change of an area: its index entry says what it says now.
    void Reindex(VmaIt it);
    static IndexedArea Indexed(VmaIt it);

    AddressSpace address_space;
    std::map<PAddr, DirectMemoryArea> dmem_map;
    std::map<VAddr, VirtualMemoryArea> vma_map;
    // Finds the area holding an address without walking the tree.
    AreaIndex<IndexedArea> vma_index;
    std::uint64_t total_direct_size = RetailDirectMemorySize;
    std::uint64_t total_flexible_size = DefaultFlexibleMemorySize;
    std::uint64_t flexible_usage = 0;
    std::array<PrtArea, 3> prt_areas{};
    bool backing_write_memo = true;
    mutable Common::SharedMutex mutex;
};

// Whether the guest may read or write [addr, addr + size): the current manager's answer, or the
// host's map when no manager exists yet. Kernel calls check guest pointers with this before they
// touch them, so a wild pointer answers EFAULT instead of ending the program.
bool GuestCanRead(const void* addr, std::uint64_t size);
bool GuestCanWrite(void* addr, std::uint64_t size);
// The same for a pointer the game passed, which may be null: null may never be used. The size
// defaults to the record's.
template <typename T>
bool GuestMayRead(const T* addr, std::uint64_t size = sizeof(T)) {
    return addr != nullptr && GuestCanRead(addr, size);
}
template <typename T>
bool GuestMayWrite(T* addr, std::uint64_t size = sizeof(T)) {
    return addr != nullptr && GuestCanWrite(addr, size);
}
// The length of the string at `addr`, reading at most `bound` bytes and only bytes the guest
// may read; nullopt when a byte before the end or the bound cannot be read.
std::optional<std::size_t> GuestStringLength(const char* addr, std::size_t bound);

} // namespace Core
