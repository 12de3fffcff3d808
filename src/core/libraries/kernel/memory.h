// Memory calls of the kernel library: direct memory, mappings, protections, names and queries,
// batch maps and memory pools. Each checks the game's arguments, then hands the work to the
// guest memory manager and passes its status back.
#pragma once

#include <cstdint>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

struct OrbisDirectRangeInfo;
struct OrbisVirtualRangeInfo;
struct OrbisPoolBlockStats;

// Direct memory comes in 16 KiB units, pools expand and commit in 64 KiB and reserve in 2 MiB.
constexpr std::uint64_t DirectMemoryUnit = 0x4000;
constexpr std::uint64_t PoolCommitUnit = 0x10000;
constexpr std::uint64_t PoolReserveUnit = 0x200000;
// Memory types from here on are refused.
constexpr std::int32_t MemoryTypeLimit = 11;
// Mapping names hold at most this many bytes before their terminator.
constexpr std::uint64_t MappingNameLimit = 31;
// Games built with an SDK from these on get the stricter rules.
constexpr std::uint32_t FixedAtZeroSdk = 0x01700000;
constexpr std::uint32_t DirectCheckSdk = 0x02500000;
// Where system flexible memory goes when the game names no address.
constexpr std::uint64_t SystemFlexibleBase = 0x880000000;
// Largest alignment a virtual range reservation may ask for.
constexpr std::uint64_t MaxReserveAlignment = 0x80000000;
// PRT apertures: ids 0-2, inside [0x1000000000, 0xfc00000000), on 4 KiB boundaries.
constexpr std::int32_t PrtApertureCount = 3;
constexpr std::uint64_t PrtApertureStart = 0x1000000000;
constexpr std::uint64_t PrtApertureEnd = 0xfc00000000;
constexpr std::uint64_t PrtApertureAlignment = 0x1000;

// One operation of sceKernelBatchMap.
struct OrbisBatchMapEntry {
    std::uint64_t start; // for the map operations: requested address in, mapped address out
    std::uint64_t offset;
    std::uint64_t length;
    std::int8_t protection;
    std::int8_t memory_type;
    std::uint8_t reserved[2];
    std::int32_t operation;
};
static_assert(sizeof(OrbisBatchMapEntry) == 32);

enum class BatchMapOperation : std::int32_t {
    MapDirect = 0,
    Unmap = 1,
    Protect = 2,
    MapFlexible = 3,
    TypeProtect = 4,
};

// One operation of sceKernelMemoryPoolBatch.
struct OrbisPoolBatchEntry {
    std::int32_t operation;
    std::int32_t flags;
    std::uint64_t address;
    std::uint64_t length;
    std::uint8_t protection;
    std::uint8_t memory_type;
    std::uint8_t reserved[6];
};
static_assert(sizeof(OrbisPoolBatchEntry) == 32);

enum class PoolBatchOperation : std::int32_t {
    Commit = 1,
    Decommit = 2,
    Protect = 3,
    TypeProtect = 4,
    Move = 5,
};

// Direct memory.
std::int32_t sceKernelAllocateDirectMemory(std::int64_t search_start, std::int64_t search_end,
                                           std::uint64_t len, std::uint64_t alignment,
                                           std::int32_t memory_type, std::uint64_t* phys_addr_out);
std::int32_t sceKernelAllocateMainDirectMemory(std::uint64_t len, std::uint64_t alignment,
                                               std::int32_t memory_type,
                                               std::uint64_t* phys_addr_out);
std::int32_t sceKernelReleaseDirectMemory(std::uint64_t start, std::uint64_t len);
std::int32_t sceKernelCheckedReleaseDirectMemory(std::uint64_t start, std::uint64_t len);
std::int32_t sceKernelAvailableDirectMemorySize(std::uint64_t search_start,
                                                std::uint64_t search_end, std::uint64_t alignment,
                                                std::uint64_t* phys_addr_out,
                                                std::uint64_t* size_out);
std::uint64_t sceKernelGetDirectMemorySize();
std::int32_t sceKernelDirectMemoryQuery(std::uint64_t offset, std::int32_t flags,
                                        OrbisDirectRangeInfo* info, std::uint64_t info_size);
std::int32_t sceKernelGetDirectMemoryType(std::uint64_t addr, std::int32_t* type_out,
                                          std::uint64_t* start_out, std::uint64_t* end_out);
std::int32_t sceKernelEnableDmemAliasing();

// Mappings. `addr` holds the requested address (0: anywhere) and receives the mapped one.
std::int32_t sceKernelMapNamedDirectMemory(std::uint64_t* addr, std::uint64_t len,
                                           std::int32_t prot, std::int32_t flags,
                                           std::int64_t direct_memory_start,
                                           std::uint64_t alignment, const char* name);
std::int32_t sceKernelMapDirectMemory(std::uint64_t* addr, std::uint64_t len, std::int32_t prot,
                                      std::int32_t flags, std::int64_t direct_memory_start,
                                      std::uint64_t alignment);
std::int32_t sceKernelMapDirectMemory2(std::uint64_t* addr, std::uint64_t len,
                                       std::int32_t memory_type, std::int32_t prot,
                                       std::int32_t flags, std::int64_t direct_memory_start,
                                       std::uint64_t alignment);
std::int32_t sceKernelMapNamedFlexibleMemory(std::uint64_t* addr, std::uint64_t len,
                                             std::int32_t prot, std::int32_t flags,
                                             const char* name);
std::int32_t sceKernelMapFlexibleMemory(std::uint64_t* addr, std::uint64_t len, std::int32_t prot,
                                        std::int32_t flags);
std::int32_t sceKernelMapNamedSystemFlexibleMemory(std::uint64_t* addr, std::uint64_t len,
                                                   std::int32_t prot, std::int32_t flags,
                                                   const char* name);
std::int32_t sceKernelReserveVirtualRange(std::uint64_t* addr, std::uint64_t len,
                                          std::int32_t flags, std::uint64_t alignment);
// The mapped address, or MAP_FAILED (-1) with the guest errno set.
void* posix_mmap(std::uint64_t addr, std::uint64_t len, std::int32_t prot, std::int32_t flags,
                 std::int32_t fd, std::int64_t offset);
std::int32_t sceKernelMmap(std::uint64_t addr, std::uint64_t len, std::int32_t prot,
                           std::int32_t flags, std::int32_t fd, std::int64_t offset,
                           std::uint64_t* res);
std::int32_t sceKernelMunmap(std::uint64_t addr, std::uint64_t len);
std::int32_t posix_munmap(std::uint64_t addr, std::uint64_t len);
std::int32_t sceKernelReleaseFlexibleMemory(std::uint64_t addr, std::uint64_t len);
std::int32_t sceKernelAvailableFlexibleMemorySize(std::uint64_t* size_out);
std::int32_t sceKernelConfiguredFlexibleMemorySize(std::uint64_t* size_out);

// Protection, names and queries.
std::int32_t sceKernelMprotect(std::uint64_t addr, std::uint64_t size, std::int32_t prot);
std::int32_t posix_mprotect(std::uint64_t addr, std::uint64_t size, std::int32_t prot);
std::int32_t sceKernelMtypeprotect(std::uint64_t addr, std::uint64_t size, std::int32_t memory_type,
                                   std::int32_t prot);
std::int32_t sceKernelQueryMemoryProtection(std::uint64_t addr, std::uint64_t* start_out,
                                            std::uint64_t* end_out, std::int32_t* prot_out);
std::int32_t sceKernelVirtualQuery(std::uint64_t addr, std::int32_t flags,
                                   OrbisVirtualRangeInfo* info, std::uint64_t info_size);
std::int32_t sceKernelIsStack(std::uint64_t addr, std::uint64_t* start_out, std::uint64_t* end_out);
std::int32_t sceKernelSetVirtualRangeName(std::uint64_t addr, std::uint64_t len, const char* name);
std::int32_t sceKernelClearVirtualRangeName(std::uint64_t addr, std::uint64_t len);
std::int32_t sceKernelMlock(std::uint64_t addr, std::uint64_t len);
std::int32_t posix_mlock(std::uint64_t addr, std::uint64_t len);
std::int32_t sceKernelMunlock(std::uint64_t addr, std::uint64_t len);
std::int32_t posix_munlock(std::uint64_t addr, std::uint64_t len);
std::int32_t posix_msync(std::uint64_t addr, std::uint64_t len, std::int32_t flags);
std::int32_t sceKernelSetPrtAperture(std::int32_t id, std::uint64_t addr, std::uint64_t size);
std::int32_t sceKernelGetPrtAperture(std::int32_t id, std::uint64_t* addr_out,
                                     std::uint64_t* size_out);
std::int32_t sceKernelIsAddressSanitizerEnabled();

// Batch maps and memory pools.
std::int32_t sceKernelBatchMap(OrbisBatchMapEntry* entries, std::int32_t count,
                               std::int32_t* processed_out);
std::int32_t sceKernelBatchMap2(OrbisBatchMapEntry* entries, std::int32_t count,
                                std::int32_t* processed_out, std::int32_t flags);
std::int32_t sceKernelMemoryPoolExpand(std::uint64_t search_start, std::uint64_t search_end,
                                       std::uint64_t len, std::uint64_t alignment,
                                       std::uint64_t* phys_addr_out);
std::int32_t sceKernelMemoryPoolReserve(std::uint64_t addr_in, std::uint64_t len,
                                        std::uint64_t alignment, std::int32_t flags,
                                        std::uint64_t* addr_out);
std::int32_t sceKernelMemoryPoolCommit(std::uint64_t addr, std::uint64_t len,
                                       std::int32_t memory_type, std::int32_t prot,
                                       std::int32_t flags);
std::int32_t sceKernelMemoryPoolDecommit(std::uint64_t addr, std::uint64_t len, std::int32_t flags);
std::int32_t sceKernelMemoryPoolBatch(const OrbisPoolBatchEntry* entries, std::int32_t count,
                                      std::int32_t* processed_out);
std::int32_t sceKernelMemoryPoolGetBlockStats(OrbisPoolBlockStats* stats, std::uint64_t size);

// Reads the game's compiled SDK version for the rules that depend on it, then registers every
// memory export. Once per registration of the kernel library.
void RegisterMemory(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
