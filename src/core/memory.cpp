/*
 * Keeps the book of the guest's address space and of its direct memory, and makes the host's
 * mappings follow it. Two ordered maps hold the areas: one by guest address, mirrored in an index
 * for fast look-ups, and one by physical offset, whose states say whether memory is free,
 * allocated, mapped or pooled. Changes run under the exclusive lock, split areas at the edges of a
 * range, ask the host first, record what it granted and join equal neighbours again. Pointer
 * checks go through Accessible, which remembers recent answers per thread and otherwise asks the
 * manager, or the host for addresses outside the guest space.
 */
#include "core/memory.h"
#include "core/guest_check.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/guest_host_areas.h"

namespace Core {

namespace MemoryDetail {

// Saturates instead of wrapping: a guest alignment near 2^64 must not turn into address 0.
constexpr std::uint64_t VmmAlignUp(std::uint64_t value, std::uint64_t align) {
    const std::uint64_t rest = value % align;
    if (rest == 0) {
        return value;
    }
    // With value 0x5000 and align 0x4000 the rest is 0x1000, the step 0x3000 and the result
    // 0x8000.
    const std::uint64_t step = align - rest;
    return value > ~std::uint64_t{0} - step ? ~std::uint64_t{0} : value + step;
}

// Division instead of a mask, so the alignment need not be a power of two: 0x5000 with align
// 0x3000 gives 0x3000. Zero is not allowed.
constexpr std::uint64_t VmmAlignDown(std::uint64_t value, std::uint64_t align) {
    return value / align * align;
}

// Queries answer only the parts the caller asked for by passing somewhere to write them.
template <typename Out, typename Value>
void Answer(Out* out, const Value& value) {
    if (out) {
        *out = value;
    }
}

// Splits the areas around [start, start + size) so that the range begins and ends on area
// boundaries; the area that now begins at `start`.
template <typename Find, typename Split>
auto CarveRange(std::uint64_t start, std::uint64_t size, Find find, Split split) {
    // The callers have checked that the range lies inside the map and is not empty. For an area
    // [0, 100) and the range [20, 50), the first split leaves [0, 20) and [20, 100), the second
    // turns the latter into [20, 50) and [50, 100).
    auto it = find(start);
    if (it->first < start) {
        it = split(it, start - it->first);
    }
    const std::uint64_t end = start + size;
    // Looked up after the first split, since the area that holds the end may be the one just made.
    // Using end - 1 keeps a range that stops exactly at a boundary from reaching into the next
    // area. A split shrinks the lower part in place, so `it` still names the first area of the
    // range.
    auto last = find(end - 1);
    if (last->second.End() > end) {
        split(last, end - last->first);
    }
    return it;
}

// Runs `merge` from the area before the one holding `start` through the one holding `end`;
// `merge` returns the area it joined the following ones into.
template <typename Map, typename Find, typename Merge>
void MergeRange(Map& map, std::uint64_t start, std::uint64_t end, Find find, Merge merge) {
    // Begins one area early, because the first area of the range may have become equal to the one
    // before it.
    auto it = find(start);
    if (it != map.begin()) {
        it = std::prev(it);
    }
    while (it != map.end() && it->first <= end) {
        // The successor is taken after the merge: the areas that followed may have been erased by
        // it.
        it = std::next(merge(it));
    }
}

constexpr std::uint32_t VmmBits(MemoryProt prot) {
    return static_cast<std::uint32_t>(prot);
}

// The host GPU side reads and writes guest memory through the same pages, so GPU access needs
// host access too.
HostProt VmmToHost(MemoryProt prot) {
    const std::uint32_t bits = VmmBits(prot);
    int host = PROT_NONE;
    // Write access alone also gives PROT_READ here, and execution below does too, so a host
    // protection other than PROT_NONE is readable. IsAccessibleWithin judges readability by this
    // result, not by the guest's own bits.
    if (bits & (VmmBits(MemoryProt::CpuReadWrite) | VmmBits(MemoryProt::GpuReadWrite))) {
        host |= PROT_READ;
    }
    if (bits & (VmmBits(MemoryProt::CpuWrite) | VmmBits(MemoryProt::GpuWrite))) {
        host |= PROT_WRITE;
    }
    if (bits & VmmBits(MemoryProt::CpuExec)) {
        host |= PROT_READ | PROT_EXEC;
    }
    return static_cast<HostProt>(host);
}

MemoryProt VmmWithoutExec(MemoryProt prot) {
    return static_cast<MemoryProt>(VmmBits(prot) & ~VmmBits(MemoryProt::CpuExec));
}

MemoryProt VmmWriteImpliesRead(MemoryProt prot) {
    if (True(prot & MemoryProt::CpuWrite)) {
        return prot | MemoryProt::CpuRead;
    }
    return prot;
}

// Protect drops CpuExec from a request on these types before it compares with the recorded
// protection, so asking for execution on a direct area that already has the rest changes nothing
// and costs no host call.
bool VmmLosesExec(VirtualAreaType type) {
    return type == VirtualAreaType::Direct || type == VirtualAreaType::Pooled ||
           type == VirtualAreaType::File;
}

// These types exist in the book alone, with the host's bare reservation behind them. Mapping,
// access checks, unmapping and the committed bit of VirtualQuery depend on this distinction.
bool VmmHasNoPages(VirtualAreaType type) {
    return type == VirtualAreaType::Free || type == VirtualAreaType::Reserved ||
           type == VirtualAreaType::PoolReserved;
}

// Whether an area from `it` up to `end` has host pages behind it (`with_pages`), or one has none.
template <typename It>
bool VmmAnyAreaUpTo(It it, It last, VAddr end, bool with_pages) {
    // The two truth values differ exactly when the area is of the wanted kind: with `with_pages`
    // true, an area for which VmmHasNoPages is false ends the search. An empty range answers
    // false.
    for (; it != last && it->first < end; ++it) {
        if (VmmHasNoPages(it->second.type) != with_pages) {
            return true;
        }
    }
    return false;
}

// Maps private memory over a range that holds nothing but the reservation (never mapped, or
// unmapped since, which puts a fresh one back): the reservation's untouched pages read as zeros,
// so giving them the protection is the whole mapping. The host then moves area boundaries only,
// where a new mapping over the reservation would split it and join it again on the unmap.
MapResult VmmMapReserved(AddressSpace& space, VAddr addr, std::uint64_t size, HostProt prot) {
    // PROT_NONE pages of the reservation become usable by a change of protection alone. When that
    // fails, the Unmap below restores the whole range, so that Refused means the same as for the
    // other ways to map: nothing has changed.
    if (space.Protect(addr, size, prot)) {
        return MapResult::Mapped;
    }
    // Linux may have changed a part of the range before it refused.
    const bool reserved = space.Unmap(addr, size);
    ASSERT_MSG(reserved, "Failed to reserve {:#x} size {:#x} of the guest address space again",
               addr, size);
    return MapResult::Refused;
}

// Neighbours that no query can tell apart are kept as one area.
bool VmmCanJoin(const VirtualMemoryArea& low, const VirtualMemoryArea& high) {
    // Views of physical memory must also continue physically: a low area at physical 0x10000 with
    // size 0x4000 joins a high one at 0x14000 and no other. Checking HasPhysical on one side is
    // enough, as the types are already equal.
    return low.End() == high.base && low.type == high.type && low.prot == high.prot &&
           low.name == high.name &&
           (!low.HasPhysical() || low.phys_base + low.size == high.phys_base);
}

// Widens [addr, addr + size) to whole pages; false when the end passes 2^64.
bool VmmWidenToPages(VAddr addr, std::uint64_t size, VAddr* start, std::uint64_t* length) {
    const VAddr first = VmmAlignDown(addr, GuestPageSize);
    // The second test leaves a page of room above the end, so rounding up cannot saturate. Both
    // ends are widened: a size of one page that starts one byte into a page becomes two pages.
    if (size > ~std::uint64_t{0} - addr || addr + size > ~std::uint64_t{0} - GuestPageSize) {
        return false;
    }
    *start = first;
    *length = VmmAlignUp(addr + size, GuestPageSize) - first;
    return true;
}

} // namespace MemoryDetail

using namespace MemoryDetail;

namespace GuestCheck {

// The manager that pointer checks consult. The constructor publishes it and the destructor
// withdraws it; while it is null, the checks fall back to asking the host.
std::atomic<MemoryManager*> current_manager{nullptr};
constinit thread_local Stretch last{};

} // namespace GuestCheck

namespace {

using GuestCheck::current_manager;

// What is mapped: mincore fails with ENOMEM on any unmapped page of the range but cannot see
// protection.
bool MincoreMapped(VAddr addr, std::uint64_t size) {
    constexpr std::uint64_t page = 4096;
    const VAddr start = addr & ~(page - 1);
    const VAddr last = (addr + size - 1) & ~(page - 1);
    unsigned char vec[256];
    for (VAddr at = start;;) {
        // The vector takes one byte per page, so a round covers up to 256 pages. For 300 pages the
        // first round asks about 256 and the second about the remaining 44.
        const std::uint64_t pages = std::min<std::uint64_t>((last - at) / page + 1, std::size(vec));
        if (mincore(reinterpret_cast<void*>(at), pages * page, vec) != 0) {
            return false;
        }
        // Compares distances rather than addresses, so a range at the very top of the address
        // space does not wrap `at` past its end.
        if (last - at < pages * page) {
            return true;
        }
        at += pages * page;
    }
}

// Outside the guest space only the host knows what is mapped and readable. The kernel reads one
// byte of every page of the range on our behalf and answers a fault instead of taking it, so a
// page mapped without access (a stack's guard, a reservation) is refused as an unmapped one is.
// Pages are read in batches; a batch read short stops at a page that cannot be read.
bool HostReadable(VAddr addr, std::uint64_t size) {
    if (size == 0) {
        return true;
    }
    constexpr std::uint64_t page = 4096;
    constexpr std::size_t batch = 256;
    // The first bytes of the first and last page are what gets compared and read. Address 0x1ff0
    // with size 0x20 gives the pages 0x1000 and 0x2000, although the range is far shorter than a
    // page.
    const VAddr last = (addr + size - 1) & ~(page - 1);
    std::array<iovec, batch> pages;
    std::array<char, batch> sink;
    // The process's own id each time: a forked child must not read its parent's memory.
    const pid_t self = getpid();
    VAddr at = addr & ~(page - 1);
    while (true) {
        std::size_t count = 0;
        while (count < batch) {
            // One byte on each page is enough, as protection applies to whole pages. The loop
            // stops on the last page before advancing, so `at` does not step past the end of the
            // address space.
            pages[count++] = iovec{reinterpret_cast<void*>(at), 1};
            if (at == last) {
                break;
            }
            at += page;
        }
        iovec local{sink.data(), count};
        const ssize_t read = process_vm_readv(self, &local, 1, pages.data(), count, 0);
        // The host may lack this call or forbid it, for instance in a sandbox. The answer is then
        // the weaker one: mapped, without knowledge of the protection.
        if (read < 0 && (errno == ENOSYS || errno == EPERM)) {
            return MincoreMapped(addr, size);
        }
        // Covers both a failure on the first page, which gives -1, and a shorter count when a
        // later page could not be read.
        if (read != static_cast<ssize_t>(count)) {
            return false;
        }
        // The batch ended with the last page of the range. Otherwise it was full and `at` already
        // points to the first page of the next one.
        if (pages[count - 1].iov_base == reinterpret_cast<void*>(last)) {
            return true;
        }
    }
}

// Host areas that count as the guest's (AddGuestHostArea), by start. Few and rarely changed.
struct GuestHostAreas {
    std::shared_mutex mutex;
    std::map<VAddr, std::uint64_t> areas;

    // Looks for one area that holds the whole range; two areas that touch are not taken together.
    bool Hold(VAddr addr, std::uint64_t size) {
        std::shared_lock lk{mutex};
        // The first area that starts above the address; the one before it is the candidate that
        // starts at or below. None before means the address lies below them all.
        auto it = areas.upper_bound(addr);
        if (it == areas.begin()) {
            return false;
        }
        --it;
        // Works on the offset into the area so that no sum can wrap. For an area at 0x1000 of size
        // 0x100, address 0x10c0 has offset 0xc0 and 0x40 bytes left: size 0x40 is held, 0x41 is
        // not.
        return addr - it->first <= it->second && size <= it->second - (addr - it->first);
    }
};

GuestHostAreas& HostAreas() {
    // Never destroyed: guest threads may still ask while the process exits.
    static GuestHostAreas* areas = new GuestHostAreas();
    return *areas;
}

// The host stack this thread was started on, found once per thread; empty when the host does not
// say.
struct HostStack {
    bool known = false;
    VAddr low = 0;
    VAddr high = 0;
};
thread_local HostStack host_stack;

// The program's own calls of served exports hand them records on the host stack they run on.
// A game's call runs on a guest stack: the host stack of its thread is not where it runs, so it
// stays out of reach.
bool OnRunningHostStack(VAddr addr, std::uint64_t size) {
    if (!host_stack.known) {
        // Set before the look-up, so a failure is not tried again on later checks. The bounds then
        // stay 0 and the test at the end answers false.
        host_stack.known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* base = nullptr;
            std::size_t length = 0;
            if (pthread_attr_getstack(&attr, &base, &length) == 0) {
                host_stack.low = reinterpret_cast<VAddr>(base);
                host_stack.high = host_stack.low + length;
            }
            pthread_attr_destroy(&attr);
        }
    }
    // Where this very call runs. On a guest stack the address lies outside the bounds, and the
    // answer is false even if the range itself is on the host stack.
    const auto running = reinterpret_cast<VAddr>(__builtin_frame_address(0));
    return running >= host_stack.low && running < host_stack.high && addr >= host_stack.low &&
           addr < host_stack.high && size <= host_stack.high - addr;
}

// Outside the guest space: a write goes only into a host area given to the guest, or into the
// host stack the caller runs on. The areas given are the program's own, mapped for reading and
// writing: of them only whether they are still mapped is asked.
bool HostAccessible(VAddr addr, std::uint64_t size, GuestAccess access) {
    // The order matters: an area given to the guest is settled first, for reads and writes alike,
    // before the rule that refuses other writes. What is left are reads of host memory and writes
    // to the running stack.
    if (HostAreas().Hold(addr, size)) {
        return MincoreMapped(addr, size);
    }
    if (access == GuestAccess::Write && !OnRunningHostStack(addr, size)) {
        LOG_WARNING(Kernel_Vmm, "A write to host memory {:#x} ({:#x} bytes) is refused", addr,
                    size);
        return false;
    }
    return HostReadable(addr, size);
}

// Stretches of guest memory this thread found usable, while the map has not been written since.
// Served libraries and hooks check every game pointer before they touch it, most of them again
// and again in the same few areas: a remembered answer takes no lock.
constexpr std::size_t RememberedStretches = 8;
thread_local std::array<GuestCheck::Stretch, RememberedStretches> remembered{};
// Counts up without being reset; its remainder by 8 picks the slot, so the ninth remembered
// stretch replaces the first.
thread_local std::size_t next_remembered = 0;

// The common entry of GuestCanRead, GuestCanWrite and GuestStringLength. It tries the last
// stretch, then the remembered ones, and takes the manager's lock only when none of them holds the
// range.
bool Accessible(VAddr addr, std::uint64_t size, GuestAccess access) {
    MemoryManager* manager = current_manager.load(std::memory_order_acquire);
    if (manager != nullptr) {
        // Host memory can change behind the manager's back: it is asked about every time.
        if (size == 0 || addr > ~VAddr{0} - size || addr < manager->GetLowestAddress() ||
            addr + size > manager->GetHighestAddress()) {
            return manager->IsAccessible(addr, size, access);
        }
        const bool write = access == GuestAccess::Write;
        // Read before asking: a change made meanwhile leaves an entry stale, never wrong.
        const std::uint64_t map_writes = manager->MapWriteCount();
        // An entry counts for this manager and this state of the map alone. The recorded number of
        // map writes replaces an explicit invalidation: when the number moves on, older entries
        // simply stop matching.
        const auto holds = [&](const GuestCheck::Stretch& entry) {
            return entry.manager == manager && entry.map_writes == map_writes &&
                   addr >= entry.start && addr + size <= entry.end && (entry.writable || !write);
        };
        // Checks come in runs on one area: the stretch that answered last is asked first.
        if (holds(GuestCheck::last)) {
            return true;
        }
        for (const GuestCheck::Stretch& entry : remembered) {
            if (holds(entry)) {
                // Moves the hit to the front, so the next check on the same area is answered by
                // the first comparison.
                GuestCheck::last = entry;
                return true;
            }
        }
        VAddr start = 0;
        VAddr end = 0;
        if (!manager->IsAccessibleWithin(addr, size, access, &start, &end)) {
            return false;
        }
        // Writable areas are readable too.
        GuestCheck::last = {manager, map_writes, start, end, write};
        remembered[next_remembered++ % RememberedStretches] = GuestCheck::last;
        return true;
    }
    if (size == 0) {
        return true;
    }
    // No manager exists, so the guest's bounds are unknown: low addresses are refused outright and
    // the rest is left to the host.
    if (addr > ~VAddr{0} - size || addr < SystemManagedMin) {
        return false;
    }
    return HostReadable(addr, size);
}

} // namespace

// Areas are keyed by their start: adding the same start again replaces its size. Null and empty
// areas are ignored.
void AddGuestHostArea(const void* addr, std::uint64_t size) {
    if (addr == nullptr || size == 0) {
        return;
    }
    GuestHostAreas& host = HostAreas();
    std::unique_lock lk{host.mutex};
    host.areas[reinterpret_cast<VAddr>(addr)] = size;
}

// The address must be the start that was given to AddGuestHostArea; another address removes
// nothing.
void RemoveGuestHostArea(const void* addr) {
    GuestHostAreas& host = HostAreas();
    std::unique_lock lk{host.mutex};
    host.areas.erase(reinterpret_cast<VAddr>(addr));
}

MemoryManager* MemoryManager::Current() {
    return current_manager.load(std::memory_order_acquire);
}

bool GuestCanRead(const void* addr, std::uint64_t size) {
    return Accessible(reinterpret_cast<VAddr>(addr), size, GuestAccess::Read);
}

bool GuestCanWrite(void* addr, std::uint64_t size) {
    return Accessible(reinterpret_cast<VAddr>(addr), size, GuestAccess::Write);
}

// Gives the number of characters before the terminator, or `bound` itself when none was found
// within it, so a caller must compare with `bound` to tell the two apart. No value means that a
// page needed for the answer cannot be read.
std::optional<std::size_t> GuestStringLength(const char* addr, std::size_t bound) {
    // Host pages, not guest ones: a host string may end just below an unmapped host page that
    // shares its guest page (the top of a thread's stack).
    constexpr std::uint64_t page = 4096;
    const VAddr start = reinterpret_cast<VAddr>(addr);
    std::size_t length = 0;
    while (length < bound) {
        const VAddr at = start + length;
        // One check per page: a string may end just before an unmapped page.
        const std::size_t chunk = std::min<std::uint64_t>(page - at % page, bound - length);
        if (!Accessible(at, chunk, GuestAccess::Read)) {
            return std::nullopt;
        }
        const void* nul = std::memchr(addr + length, 0, chunk);
        if (nul != nullptr) {
            return length +
                   static_cast<std::size_t>(static_cast<const char*>(nul) - (addr + length));
        }
        length += chunk;
    }
    return length;
}

MemoryManager& MemoryManager::Instance() {
    // Never destroyed: guest threads may still touch guest memory while the process exits.
    static MemoryManager* instance = new MemoryManager();
    return *instance;
}

// Both maps start as a single free area that covers everything. From then on areas are split,
// joined and retyped without leaving gaps, which is what lets FindVma and FindDmem return the
// holder of an address without a check of their own.
MemoryManager::MemoryManager(const HostCalls& host) : address_space(RetailDirectMemorySize, host) {
    VirtualMemoryArea all;
    all.base = address_space.MinAddress();
    all.size = address_space.MaxAddress() - address_space.MinAddress();
    EmplaceVma(vma_map.end(), std::move(all));
    dmem_map.emplace(0, DirectMemoryArea{.base = 0, .size = total_direct_size});
    // Published last, with release order: a thread that loads the pointer with acquire order sees
    // the finished maps.
    current_manager.store(this, std::memory_order_release);
}

MemoryManager::~MemoryManager() {
    MemoryManager* self = this;
    // Clears the pointer only if it still names this manager, so destroying an older one does not
    // withdraw a newer one that has taken its place.
    current_manager.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

// Sets both sizes. Growing or shrinking the direct memory changes the tail of its map; the
// flexible size is only a limit, so it may be set below what is already in use.
bool MemoryManager::SetupMemoryRegions(std::uint64_t direct_size, std::uint64_t flexible_size) {
    std::unique_lock lk{mutex};
    direct_size = VmmAlignUp(direct_size, GuestPageSize);
    if (direct_size == 0) {
        LOG_ERROR(Kernel_Vmm, "Direct memory size cannot be 0");
        return false;
    }
    if (direct_size < total_direct_size) {
        for (const auto& [base, area] : dmem_map) {
            // An area that merely crosses the new end counts as well. For a new size of 0x8000, a
            // used area [0x4000, 0xc000) refuses the change, while a free one is cut below.
            if (area.state != DirectAreaState::Free && area.End() > direct_size) {
                LOG_ERROR(Kernel_Vmm, "Direct memory {:#x} in use, cannot shrink to {:#x}",
                          area.base, direct_size);
                return false;
            }
        }
    }
    // After the checks and before the map is touched, so a refusal here leaves the book as it was.
    if (!address_space.ResizeBacking(direct_size)) {
        return false;
    }
    if (direct_size > total_direct_size) {
        auto last = std::prev(dmem_map.end());
        // Free space at the end simply grows, which keeps free areas joined; otherwise the new
        // room becomes a free area of its own. With a free area from 0x8000 and a new size of
        // 0x20000, that area gets size 0x18000.
        if (last->second.state == DirectAreaState::Free) {
            last->second.size = direct_size - last->second.base;
        } else {
            dmem_map.emplace(total_direct_size,
                             DirectMemoryArea{.base = total_direct_size,
                                              .size = direct_size - total_direct_size});
        }
    } else if (direct_size < total_direct_size) {
        // A free area that crosses the new end is split there and its upper part goes with the
        // rest. Since the size is not 0, the area at offset 0 remains, and FindDmem relies on
        // that.
        auto it = FindDmem(direct_size);
        if (it->first < direct_size) {
            it = SplitDmem(it, direct_size - it->first);
        }
        dmem_map.erase(it, dmem_map.end());
    }
    total_direct_size = direct_size;
    total_flexible_size = flexible_size;
    LOG_INFO(Kernel_Vmm, "Direct memory size = {:#x}, flexible memory size = {:#x}", direct_size,
             flexible_size);
    return true;
}

std::uint64_t MemoryManager::GetTotalDirectSize() const {
    std::shared_lock lk{mutex};
    return total_direct_size;
}

std::uint64_t MemoryManager::GetTotalFlexibleSize() const {
    std::shared_lock lk{mutex};
    return total_flexible_size;
}

std::uint64_t MemoryManager::GetAvailableFlexibleSize() const {
    std::shared_lock lk{mutex};
    return AvailableFlexible();
}

// The caller holds the lock. The limit may lie below the usage after SetupMemoryRegions; the
// answer is then 0 instead of a wrapped difference.
std::uint64_t MemoryManager::AvailableFlexible() const {
    return total_flexible_size > flexible_usage ? total_flexible_size - flexible_usage : 0;
}

// Compares the size with the room left, so no sum can wrap. Size 0 is accepted for an address
// inside the space, and callers use that to test a single address.
bool MemoryManager::InSpace(VAddr addr, std::uint64_t size) const {
    const VAddr min = address_space.MinAddress();
    const VAddr max = address_space.MaxAddress();
    return addr >= min && addr < max && size <= max - addr;
}

// The area that starts at or below the address. Inside the space that is the one holding it, as
// areas leave no gaps; below the space it is end(), and above the space it is the last area.
// Callers that need the holder must check the range first.
MemoryManager::VmaIt MemoryManager::FindVma(VAddr addr) {
    const IndexedArea* found = vma_index.FindNotAbove(addr);
    return found != nullptr ? found->it : vma_map.end();
}

// Copies into the index what look-ups and VirtualQuery read, next to the iterator that leads back
// to the full area. The name goes into a field of fixed size: a longer one is cut, a shorter one
// leaves the rest at zero.
MemoryManager::IndexedArea MemoryManager::Indexed(VmaIt it) {
    const VirtualMemoryArea& area = it->second;
    IndexedArea indexed{.it = it,
                        .end = area.End(),
                        .phys_base = area.phys_base,
                        .type = area.type,
                        .prot = area.prot};
    std::memcpy(indexed.name.data(), area.name.data(),
                std::min(area.name.size(), indexed.name.size()));
    return indexed;
}

// To be called after a change to an area in the map; otherwise queries answered from the index
// still see the old values. It finds the entry by the area's start, so that must be unchanged:
// MoveBase handles a new start.
void MemoryManager::Reindex(VmaIt it) {
    *vma_index.FindNotAbove(it->first) = Indexed(it);
}

MemoryManager::VmaIt MemoryManager::EmplaceVma(VmaIt hint, VirtualMemoryArea area) {
    const VAddr base = area.base;
    const std::size_t before = vma_map.size();
    const auto it = vma_map.emplace_hint(hint, base, std::move(area));
    // emplace_hint inserts nothing when an area with this start exists. The size tells whether it
    // did, so that the index gets an entry exactly when the map does.
    if (vma_map.size() != before) {
        vma_index.Insert(base, Indexed(it));
    }
    return it;
}

void MemoryManager::EraseVma(VmaIt it) {
    // The index goes first: the key is read through the iterator, which the map's erase
    // invalidates.
    vma_index.Erase(it->first);
    vma_map.erase(it);
}

// There is an area at offset 0, so upper_bound is never the first element and std::prev is valid.
// An offset past the end gives the last area, so callers check against the total size beforehand.
MemoryManager::DmemIt MemoryManager::FindDmem(PAddr addr) {
    return std::prev(dmem_map.upper_bound(addr));
}

// Cuts an area in two and returns the upper part; `it` stays valid and names the lower. The offset
// must lie strictly inside. An area at 0x10000 with physical base 0x40000, split at offset 0x4000,
// gets an upper part at 0x14000 with physical base 0x44000.
MemoryManager::VmaIt MemoryManager::SplitVma(VmaIt it, std::uint64_t offset) {
    VirtualMemoryArea upper = it->second;
    upper.base += offset;
    upper.size -= offset;
    if (upper.HasPhysical()) {
        upper.phys_base += offset;
    }
    it->second.size = offset;
    Reindex(it);
    return EmplaceVma(std::next(it), std::move(upper));
}

// State and memory type are copied to both parts, so a split by itself changes no answer about a
// given offset.
MemoryManager::DmemIt MemoryManager::SplitDmem(DmemIt it, std::uint64_t offset) {
    DirectMemoryArea upper = it->second;
    upper.base += offset;
    upper.size -= offset;
    it->second.size = offset;
    return dmem_map.emplace_hint(std::next(it), upper.base, upper);
}

// The parts are equal neighbours until the caller changes the range, so callers end with a merge,
// unless the change itself sets the range apart.
MemoryManager::VmaIt MemoryManager::CarveVma(VAddr start, std::uint64_t size) {
    return CarveRange(
        start, size, [this](VAddr addr) { return FindVma(addr); },
        [this](VmaIt it, std::uint64_t offset) { return SplitVma(it, offset); });
}

MemoryManager::DmemIt MemoryManager::CarveDmem(PAddr start, std::uint64_t size) {
    return CarveRange(
        start, size, [this](PAddr addr) { return FindDmem(addr); },
        [this](DmemIt it, std::uint64_t offset) { return SplitDmem(it, offset); });
}

// Joins forward only, as long as the next area is equal, and returns `it`, which survives. The
// index entry is rewritten once at the end instead of after each step.
MemoryManager::VmaIt MemoryManager::MergeEqualVmas(VmaIt it) {
    bool grown = false;
    for (auto next = std::next(it); next != vma_map.end() && VmmCanJoin(it->second, next->second);
         next = std::next(it)) {
        it->second.size += next->second.size;
        EraseVma(next);
        grown = true;
    }
    if (grown) {
        Reindex(it);
    }
    return it;
}

// Free areas alone are joined. Allocated neighbours stay apart even with the same memory type;
// DirectMemoryQuery puts them together when it answers.
MemoryManager::DmemIt MemoryManager::MergeFreeDmem(DmemIt it) {
    while (it->second.state == DirectAreaState::Free) {
        auto next = std::next(it);
        if (next == dmem_map.end() || next->second.state != DirectAreaState::Free) {
            break;
        }
        it->second.size += next->second.size;
        dmem_map.erase(next);
    }
    return it;
}

// One step back is enough after a single insertion, because the areas before it were already
// joined among themselves. MergeEqualVmas then takes in both the new area and what follows it.
MemoryManager::VmaIt MemoryManager::JoinNeighbours(VmaIt it) {
    if (it != vma_map.begin()) {
        const auto prev = std::prev(it);
        if (VmmCanJoin(prev->second, it->second)) {
            it = prev;
        }
    }
    return MergeEqualVmas(it);
}

void MemoryManager::MergeVmasAround(VAddr start, VAddr end) {
    MergeRange(
        vma_map, start, end, [this](VAddr addr) { return FindVma(addr); },
        [this](VmaIt it) { return MergeEqualVmas(it); });
}

void MemoryManager::MergeFreeDmemAround(PAddr start, PAddr end) {
    MergeRange(
        dmem_map, start, end, [this](PAddr addr) { return FindDmem(addr); },
        [this](DmemIt it) { return MergeFreeDmem(it); });
}

// Calls `visit` with the aligned start and the limit of each free stretch within the search range,
// from low to high, until it returns true. A visitor that carves the map must return true, since
// the limits it was given no longer describe the area.
template <typename Visit>
void MemoryManager::VisitFreeDmem(PAddr search_start, PAddr search_end, std::uint64_t align,
                                  Visit&& visit) {
    search_end = std::min(search_end, total_direct_size);
    if (search_start >= search_end) {
        return;
    }
    for (auto it = FindDmem(search_start); it != dmem_map.end() && it->first < search_end; ++it) {
        const DirectMemoryArea& area = it->second;
        if (area.state != DirectAreaState::Free) {
            continue;
        }
        // Clipped to the search range first and aligned afterwards. A free area [0x4000, 0x20000)
        // with align 0x10000 offers [0x10000, 0x20000); when alignment pushes the start to the
        // limit or past it, the area is skipped.
        const PAddr start = VmmAlignUp(std::max(area.base, search_start), align);
        const PAddr limit = std::min(area.End(), search_end);
        if (start < limit && visit(start, limit)) {
            return;
        }
    }
}

// Takes the lowest stretch that fits and marks it with the given state; the caller holds the lock.
// The result is the physical offset, or -1 for a size of 0 or no fit, because 0 is a valid offset.
std::int64_t MemoryManager::AllocateDirect(PAddr search_start, PAddr search_end, std::uint64_t size,
                                           std::uint64_t alignment, std::int32_t memory_type,
                                           DirectAreaState state) {
    const std::uint64_t align = std::max<std::uint64_t>(alignment, GuestPageSize);
    std::int64_t found = -1;
    if (size != 0) {
        VisitFreeDmem(search_start, search_end, align, [&](PAddr start, PAddr limit) {
            if (size > limit - start) {
                return false;
            }
            auto carved = CarveDmem(start, size);
            carved->second.state = state;
            carved->second.memory_type = memory_type;
            found = static_cast<std::int64_t>(start);
            return true;
        });
    }
    if (found < 0) {
        LOG_ERROR(Kernel_Vmm, "Unable to find free direct memory area: size = {:#x}", size);
    }
    return found;
}

std::int64_t MemoryManager::Allocate(PAddr search_start, PAddr search_end, std::uint64_t size,
                                     std::uint64_t alignment, std::int32_t memory_type) {
    std::unique_lock lk{mutex};
    return AllocateDirect(search_start, search_end, size, alignment, memory_type,
                          DirectAreaState::Allocated);
}

// Gives direct memory back: first its views are unmapped, then its contents dropped, then the book
// changed. With `checked`, a range outside the memory or touching a free area is refused before
// anything happens; without it, the range is cut to the memory and free parts are passed over.
std::int32_t MemoryManager::Free(PAddr start, std::uint64_t size, bool checked) {
    std::unique_lock lk{mutex};
    PAddr end = start + size;
    // The first comparison catches a sum that wrapped. Unchecked, both cases mean everything from
    // `start` to the end of direct memory.
    if (end < start || end > total_direct_size) {
        if (checked) {
            LOG_ERROR(Kernel_Vmm, "phys_addr {:#x}, size {:#x} goes outside dmem map", start, size);
            return VmmStatus::NoEntry;
        }
        end = total_direct_size;
    }
    start = VmmAlignDown(start, GuestPageSize);
    end = VmmAlignUp(end, GuestPageSize);
    if (start >= end) {
        return VmmStatus::Ok;
    }
    if (checked) {
        for (auto it = FindDmem(start); it != dmem_map.end() && it->first < end; ++it) {
            if (it->second.state == DirectAreaState::Free) {
                LOG_ERROR(Kernel_Vmm, "Attempting to release a free dmem area");
                return VmmStatus::NoEntry;
            }
        }
    }

    // Unmap every view of the range first, so no guest page keeps pointing at freed memory.
    std::vector<std::pair<VAddr, std::uint64_t>> views;
    for (const auto& [base, vma] : vma_map) {
        if (!vma.HasPhysical()) {
            continue;
        }
        // The part of this view that shows freed memory. A view at 0x900000 of physical 0x10000 to
        // 0x20000, when 0x18000 to 0x30000 is freed, gives lo 0x18000 and hi 0x20000: 0x8000 bytes
        // at 0x908000.
        const PAddr lo = std::max(vma.phys_base, start);
        const PAddr hi = std::min(vma.phys_base + vma.size, end);
        if (lo < hi) {
            views.emplace_back(base + (lo - vma.phys_base), hi - lo);
        }
    }
    for (const auto& [addr, length] : views) {
        LOG_INFO(Kernel_Vmm, "Unmapping direct mapping {:#x} with size {:#x}", addr, length);
        // Memory that is still mapped somewhere is not released.
        if (!UnmapRange(addr, length)) {
            return VmmStatus::NoMemory;
        }
    }

    // The next owner must not see these bytes; the host gets the memory back.
    if (!address_space.DropDirect(start, end - start)) {
        return VmmStatus::NoMemory;
    }
    auto it = CarveDmem(start, end - start);
    while (it != dmem_map.end() && it->first < end) {
        it->second.state = DirectAreaState::Free;
        it->second.memory_type = 0;
        ++it;
    }
    // Also reaches the free areas on both sides of the range, so the released memory can serve a
    // larger request at once.
    MergeFreeDmemAround(start, end);
    return VmmStatus::Ok;
}

// Finds the largest aligned free stretch in the search range. Nothing free is not an error: the
// answer is then start 0 and size 0.
std::int32_t MemoryManager::DirectQueryAvailable(PAddr search_start, PAddr search_end,
                                                 std::uint64_t alignment, PAddr* start_out,
                                                 std::uint64_t* size_out) {
    std::shared_lock lk{mutex};
    // Alignment is computed with a remainder, so 0 has to become 1.
    const std::uint64_t align = alignment == 0 ? 1 : alignment;
    PAddr best_start = 0;
    std::uint64_t best_size = 0;
    VisitFreeDmem(search_start, search_end, align, [&](PAddr start, PAddr limit) {
        // Strictly larger, so the lowest of several equally large stretches wins. Returning false
        // below keeps the visit going to the end.
        if (limit - start > best_size) {
            best_start = start;
            best_size = limit - start;
        }
        return false;
    });
    Answer(start_out, best_start);
    Answer(size_out, best_size);
    return VmmStatus::Ok;
}

std::int32_t MemoryManager::DirectMemoryQuery(PAddr offset, bool find_next,
                                              Libraries::Kernel::OrbisDirectRangeInfo* info) {
    std::shared_lock lk{mutex};
    const auto refuse = [] {
        LOG_WARNING(Kernel_Vmm, "Unable to find allocated direct memory region to query!");
        return VmmStatus::Access;
    };
    if (offset >= total_direct_size) {
        return refuse();
    }
    auto it = FindDmem(offset);
    if (it->second.state == DirectAreaState::Free) {
        if (!find_next) {
            return refuse();
        }
        while (it != dmem_map.end() && it->second.state == DirectAreaState::Free) {
            ++it;
        }
        if (it == dmem_map.end()) {
            return refuse();
        }
    }
    // Checked after the search, so a query that finds nothing reports that even when `info` is
    // null.
    if (!info) {
        return VmmStatus::Invalid;
    }
    const std::int32_t type = it->second.memory_type;
    PAddr end = it->second.End();
    // Mapping part of an allocation splits its area, and this puts the parts together again. With
    // [0, 0x4000) allocated, [0x4000, 0x8000) mapped and [0x8000, 0xc000) allocated, all of one
    // type, offset 0 answers 0 to 0xc000. Joining goes forward only: offset 0x5000 answers 0x4000
    // to 0xc000.
    for (auto next = std::next(it); next != dmem_map.end(); ++next) {
        const DirectMemoryArea& area = next->second;
        const bool in_use =
            area.state == DirectAreaState::Allocated || area.state == DirectAreaState::Mapped;
        if (area.base != end || !in_use || area.memory_type != type) {
            break;
        }
        end = area.End();
    }
    info->start = it->second.base;
    info->end = end;
    info->memory_type = type;
    return VmmStatus::Ok;
}

// Answers for the single area that holds the address, with its own bounds; unlike
// DirectMemoryQuery it joins no neighbours and does not look further.
std::int32_t MemoryManager::GetDirectMemoryType(PAddr addr, std::int32_t* type_out,
                                                PAddr* start_out, PAddr* end_out) {
    std::shared_lock lk{mutex};
    if (addr >= total_direct_size || FindDmem(addr)->second.state == DirectAreaState::Free) {
        LOG_ERROR(Kernel_Vmm, "Unable to find allocated direct memory region to check type!");
        return VmmStatus::NoEntry;
    }
    const DirectMemoryArea& area = FindDmem(addr)->second;
    Answer(type_out, area.memory_type);
    Answer(start_out, area.base);
    Answer(end_out, area.End());
    return VmmStatus::Ok;
}

// Looks for the first fitting free range from the hint upwards and then from the bottom up to the
// hint. The result is 0 when there is none, which PlaceMapping turns into an error. A hint outside
// the space counts as its lowest address.
VAddr MemoryManager::FindFreeRange(VAddr hint, std::uint64_t size, std::uint64_t alignment) {
    const VAddr min = address_space.MinAddress();
    const VAddr max = address_space.MaxAddress();
    const std::uint64_t align = std::max<std::uint64_t>(alignment, GuestPageSize);
    if (hint < min || hint >= max) {
        hint = min;
    }
    const auto search = [&](VAddr from, VAddr until) -> VAddr {
        for (auto it = FindVma(from); it != vma_map.end() && it->first < until; ++it) {
            const VirtualMemoryArea& area = it->second;
            if (!area.IsFree()) {
                continue;
            }
            const VAddr start = VmmAlignUp(std::max(area.base, from), align);
            // The order of the two tests matters: alignment may put the start past the area's end,
            // where the subtraction would wrap. A start saturated by VmmAlignUp fails the first
            // test too.
            if (start < area.End() && size <= area.End() - start) {
                return start;
            }
        }
        return 0;
    };
    VAddr found = search(hint, max);
    if (found == 0 && hint > min) {
        // This pass also sees the free area that holds the hint, this time from its beginning, so
        // a range that straddles the hint can still be found.
        found = search(min, hint);
    }
    return found;
}

// Chooses the address and changes nothing. Without Fixed the address is a hint; with it the
// address is taken as it stands and `alignment` plays no part. An occupied fixed range is accepted
// unless NoOverwrite is given, and the caller then replaces what is there.
std::int32_t MemoryManager::PlaceMapping(VAddr virtual_addr, std::uint64_t size,
                                         MemoryMapFlags flags, std::uint64_t alignment,
                                         VAddr* placed) {
    if (!True(flags & MemoryMapFlags::Fixed)) {
        *placed = FindFreeRange(virtual_addr, size, alignment);
        if (*placed == 0) {
            LOG_ERROR(Kernel_Vmm, "No free virtual range of {:#x} bytes at or near {:#x}", size,
                      virtual_addr);
            return VmmStatus::NoMemory;
        }
        return VmmStatus::Ok;
    }
    // Must precede the walk below, which needs an address that an area holds and a sum that cannot
    // wrap.
    if (!InSpace(virtual_addr, size)) {
        LOG_ERROR(Kernel_Vmm, "addr = {:#x} size = {:#x} is outside the memory map", virtual_addr,
                  size);
        return VmmStatus::NoMemory;
    }
    if (virtual_addr % GuestPageSize != 0) {
        LOG_ERROR(Kernel_Vmm, "Fixed address {:#x} is not page aligned", virtual_addr);
        return VmmStatus::Invalid;
    }
    if (True(flags & MemoryMapFlags::NoOverwrite)) {
        const VAddr end = virtual_addr + size;
        for (auto it = FindVma(virtual_addr); it != vma_map.end() && it->first < end; ++it) {
            if (!it->second.IsFree()) {
                LOG_ERROR(Kernel_Vmm, "Unable to map {:#x} bytes at address {:#x}", size,
                          virtual_addr);
                return VmmStatus::NoMemory;
            }
        }
    }
    *placed = virtual_addr;
    return VmmStatus::Ok;
}

// Turns the range into one area with these properties. It only overwrites: usage counts and
// physical states of what was there are not given back, so callers first call ForgetRange or know
// the range to be a pool reservation.
MemoryManager::VmaIt MemoryManager::InsertVma(VAddr addr, std::uint64_t size, VirtualAreaType type,
                                              MemoryProt prot, std::string_view name,
                                              PAddr phys_base) {
    auto it = CarveVma(addr, size);
    VirtualMemoryArea& area = it->second;
    area.type = type;
    area.prot = prot;
    area.name = std::string{name};
    area.phys_base = phys_base;
    Reindex(it);
    return it;
}

// Maps memory in three stages: the request and the physical range are checked, the host maps, and
// then the book is changed. Up to the host call a refusal leaves everything as it was.
std::int32_t MemoryManager::MapMemory(VAddr* out_addr, const MapRequest& request) {
    const VAddr virtual_addr = request.address;
    std::uint64_t size = request.size;
    const VirtualAreaType type = request.type;
    const bool direct = request.physical.has_value();
    ASSERT_MSG(!direct || type == VirtualAreaType::Direct || type == VirtualAreaType::Pooled,
               "Physical memory mapped as area type {}", static_cast<std::uint32_t>(type));
    std::unique_lock lk{mutex};
    // The upper limit is tested before rounding, so the rounded size and the sums below stay
    // within range.
    if (size == 0 || size > GuestSpaceEnd) {
        LOG_ERROR(Kernel_Vmm, "Invalid mapping size {:#x}", size);
        return VmmStatus::Invalid;
    }
    size = VmmAlignUp(size, GuestPageSize);
    if (!direct && (type == VirtualAreaType::Direct || type == VirtualAreaType::Pooled)) {
        LOG_ERROR(Kernel_Vmm, "A direct or pooled area needs physical memory: {:#x} size {:#x}",
                  virtual_addr, size);
        return VmmStatus::Invalid;
    }

    // Flexible memory that a fixed mapping is about to replace still counts as used here; it is
    // given back only by ForgetRange below.
    if (type == VirtualAreaType::Flexible && size > AvailableFlexible()) {
        LOG_ERROR(Kernel_Vmm,
                  "Out of flexible memory, available flexible memory = {:#x} requested size = "
                  "{:#x}",
                  AvailableFlexible(), size);
        return VmmStatus::Invalid;
    }

    const PAddr phys = request.physical.value_or(0);
    if (direct) {
        const auto refuse = [&](std::int32_t status) {
            LOG_ERROR(Kernel_Vmm, "Unable to map {:#x} bytes at physical address {:#x}", size,
                      phys);
            return status;
        };
        // Written as a difference so that phys + size cannot wrap. With a total of 0x100000 and
        // size 0x10000, the highest offset accepted is 0xf0000.
        if (phys % GuestPageSize != 0 || size > total_direct_size ||
            phys > total_direct_size - size) {
            return refuse(VmmStatus::NoMemory);
        }
        for (auto it = FindDmem(phys); it != dmem_map.end() && it->first < phys + size; ++it) {
            const DirectAreaState state = it->second.state;
            // An exclusive request needs memory that no one has mapped, and tells mapped memory
            // apart with Busy. Other requests may add a second view of mapped memory. Free and
            // pooled states are refused either way.
            if (request.exclusive) {
                if (state == DirectAreaState::Mapped) {
                    return refuse(VmmStatus::Busy);
                }
                if (state != DirectAreaState::Allocated) {
                    return refuse(VmmStatus::NoMemory);
                }
            } else if (state != DirectAreaState::Allocated && state != DirectAreaState::Mapped) {
                return refuse(VmmStatus::NoMemory);
            }
        }
    }

    VAddr placed = 0;
    if (const std::int32_t status =
            PlaceMapping(virtual_addr, size, request.flags, request.alignment, &placed);
        status != VmmStatus::Ok) {
        return status;
    }
    // A fixed mapping replaces whatever was there, in one host call: a refusal keeps it.
    const bool reserve_only =
        type == VirtualAreaType::Reserved || type == VirtualAreaType::PoolReserved;
    MapResult result = MapResult::Mapped;
    if (!reserve_only) {
        const HostProt host = VmmToHost(request.prot);
        if (direct) {
            result = address_space.MapDirect(placed, size, phys, host);
        } else if (!VmmAnyAreaUpTo(FindVma(placed), vma_map.end(), placed + size, true)) {
            result = VmmMapReserved(address_space, placed, size, host);
        } else {
            result = address_space.MapPrivate(placed, size, host);
        }
    } else if (!RangeIsFree(placed, size) && !address_space.Unmap(placed, size)) {
        result = MapResult::Refused;
    }
    // Lost and Refused both fail the request but differ in the book: after Lost the old areas are
    // forgotten, after Refused they stay.
    if (result == MapResult::Lost) {
        ForgetRange(placed, size);
    }
    if (result != MapResult::Mapped) {
        return VmmStatus::NoMemory;
    }
    // Before InsertVma overwrites the range, so the flexible usage and the physical memory of the
    // replaced areas are given back.
    ForgetRange(placed, size);
    JoinNeighbours(InsertVma(placed, size, type, request.prot, request.name, phys));
    if (direct) {
        // Comes after ForgetRange on purpose. If the replaced area was the last view of this same
        // physical memory, ForgetRange has just set it back to Allocated, and here it becomes
        // Mapped again.
        for (auto it = CarveDmem(phys, size); it != dmem_map.end() && it->first < phys + size;
             ++it) {
            if (it->second.state == DirectAreaState::Allocated) {
                it->second.state = DirectAreaState::Mapped;
            }
        }
    }
    if (type == VirtualAreaType::Flexible) {
        flexible_usage += size;
    }
    if (out_addr) {
        *out_addr = placed;
    }
    return VmmStatus::Ok;
}

// Maps a regular file as an area of its own type, without execution. The descriptor is examined
// before the lock is taken; after that the steps are those of MapMemory, and a host failure is
// reported as BadFile.
std::int32_t MemoryManager::MapFile(VAddr* out_addr, VAddr virtual_addr, std::uint64_t size,
                                    MemoryProt prot, MemoryMapFlags flags, int fd,
                                    std::uint64_t offset) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        LOG_WARNING(Kernel_Vmm, "Invalid file for mmap, fd {}", fd);
        return VmmStatus::BadFile;
    }
    if (!S_ISREG(st.st_mode)) {
        LOG_WARNING(Kernel_Vmm, "Unsupported file type for mmap, fd {}", fd);
        return VmmStatus::BadFile;
    }
    ASSERT_MSG(!True(prot & MemoryProt::GpuReadWrite), "Files cannot be mapped to GPU memory");
    // The offset is checked against 4 KiB, the host's page, not the guest's: the host maps files
    // from such offsets.
    if (size == 0 || size > GuestSpaceEnd || offset % 0x1000 != 0) {
        LOG_ERROR(Kernel_Vmm, "Invalid file mapping: size = {:#x} offset = {:#x}", size, offset);
        return VmmStatus::Invalid;
    }
    size = VmmAlignUp(size, GuestPageSize);
    prot = VmmWithoutExec(prot);

    std::unique_lock lk{mutex};
    VAddr placed = 0;
    if (const std::int32_t status = PlaceMapping(virtual_addr, size, flags, 0, &placed);
        status != VmmStatus::Ok) {
        return status;
    }
    const MapResult result = address_space.MapHostFile(placed, size, fd, offset, VmmToHost(prot));
    if (result == MapResult::Lost) {
        ForgetRange(placed, size);
    }
    if (result != MapResult::Mapped) {
        return VmmStatus::BadFile;
    }
    ForgetRange(placed, size);
    JoinNeighbours(InsertVma(placed, size, VirtualAreaType::File, prot, "anon", 0));
    if (out_addr) {
        *out_addr = placed;
    }
    return VmmStatus::Ok;
}

// Walks the address map for an area that shows part of this physical range. Ranges are half-open:
// a view ending at 0x20000 does not overlap one that starts there. The caller must have retyped
// its own area first, or it would find itself.
bool MemoryManager::PhysicalMappedElsewhere(PAddr phys, std::uint64_t size) const {
    for (const auto& [base, vma] : vma_map) {
        if (vma.HasPhysical() && vma.phys_base < phys + size && phys < vma.phys_base + vma.size) {
            return true;
        }
    }
    return false;
}

// Takes memory whose view is gone back one step: Mapped to Allocated, Committed to Pooled. It
// remains owned; Free is what releases it.
void MemoryManager::ReleasePhysical(PAddr phys, std::uint64_t size) {
    for (auto it = CarveDmem(phys, size); it != dmem_map.end() && it->first < phys + size; ++it) {
        DirectAreaState& state = it->second.state;
        if ((state == DirectAreaState::Mapped || state == DirectAreaState::Committed) &&
            !PhysicalMappedElsewhere(it->second.base, it->second.size)) {
            state = state == DirectAreaState::Mapped ? DirectAreaState::Allocated
                                                     : DirectAreaState::Pooled;
        }
    }
}

// Looks at the one area holding the address. Free neighbours are kept joined, so a free range lies
// in a single area. The caller has made sure that the address is inside the space.
bool MemoryManager::RangeIsFree(VAddr addr, std::uint64_t size) {
    const VirtualMemoryArea& area = FindVma(addr)->second;
    return area.IsFree() && area.End() >= addr + size;
}

// Makes one whole area free in the book and gives back what it used; the host is not touched.
// Callers carve the range first and merge afterwards.
void MemoryManager::ForgetArea(VmaIt it) {
    VirtualMemoryArea& area = it->second;
    if (area.IsFree()) {
        return;
    }
    if (area.type == VirtualAreaType::Flexible) {
        // The minimum keeps the count from wrapping below 0.
        flexible_usage -= std::min(flexible_usage, area.size);
    }
    // Saved before the fields are cleared, because the release must come last:
    // PhysicalMappedElsewhere would otherwise still find this area and keep the memory marked as
    // in use.
    const bool had_physical = area.HasPhysical();
    const PAddr phys = area.phys_base;
    const std::uint64_t size = area.size;
    area.type = VirtualAreaType::Free;
    area.prot = MemoryProt::NoAccess;
    area.name.clear();
    area.phys_base = 0;
    Reindex(it);
    if (had_physical) {
        ReleasePhysical(phys, size);
    }
}

void MemoryManager::ForgetRange(VAddr addr, std::uint64_t size) {
    // Nothing to do over free space: keep the map as it is.
    if (RangeIsFree(addr, size)) {
        return;
    }
    const VAddr end = addr + size;
    for (auto it = CarveVma(addr, size); it != vma_map.end() && it->first < end; ++it) {
        ForgetArea(it);
    }
    MergeVmasAround(addr, end);
}

// Unmaps on the host and then in the book; false means that the host refused and the areas are as
// before. The caller holds the lock and passes whole pages inside the space.
bool MemoryManager::UnmapRange(VAddr addr, std::uint64_t size) {
    if (RangeIsFree(addr, size)) {
        return true;
    }
    const VAddr end = addr + size;
    // Splits before the host is asked, so that `first` begins at `addr` and a single area covering
    // the range can be recognised by its end.
    const auto first = CarveVma(addr, size);
    const VirtualMemoryArea& area = first->second;
    // One area of the game's private memory, as most unmappings are: without its access and
    // its pages it is the reservation again. Loaded code may be the loader's file mapping.
    const VirtualAreaType type = area.type;
    const bool private_area =
        area.End() == end && (type == VirtualAreaType::Flexible ||
                              type == VirtualAreaType::System || type == VirtualAreaType::Stack);
    // Three cases: bare reservations need no host call, a single private area takes the shorter
    // way, and everything else goes through the general Unmap.
    const bool unmapped =
        !VmmAnyAreaUpTo(first, vma_map.end(), end, true) ||
        (private_area ? address_space.UnmapPrivate(addr, size, VmmToHost(area.prot))
                      : address_space.Unmap(addr, size));
    if (unmapped) {
        for (auto it = first; it != vma_map.end() && it->first < end; ++it) {
            ForgetArea(it);
        }
    }
    // Refused, the split areas join again.
    MergeVmasAround(addr, end);
    return unmapped;
}

// Works on whole pages: a range that touches part of a page unmaps that page. Size 0 succeeds
// without doing anything.
std::int32_t MemoryManager::UnmapMemory(VAddr virtual_addr, std::uint64_t size) {
    if (size == 0) {
        return VmmStatus::Ok;
    }
    VAddr start = 0;
    std::uint64_t length = 0;
    std::unique_lock lk{mutex};
    if (!VmmWidenToPages(virtual_addr, size, &start, &length) || !InSpace(start, length)) {
        LOG_ERROR(Kernel_Vmm, "addr = {:#x} size = {:#x} is outside the memory map", virtual_addr,
                  size);
        return VmmStatus::Invalid;
    }
    return UnmapRange(start, length) ? VmmStatus::Ok : VmmStatus::NoMemory;
}

// Changes the protection area by area. Free space and pool reservations are skipped, so a range
// with holes still succeeds. When the host refuses, the walk stops there and the areas before it
// keep their new protection.
std::int32_t MemoryManager::Protect(VAddr addr, std::uint64_t size, MemoryProt prot) {
    if (size == 0) {
        return VmmStatus::Ok;
    }
    // Clamped, not refused: a range running past 2^64 simply ends at the top of the space.
    const VAddr begin = std::max(VmmAlignDown(addr, GuestPageSize), GetLowestAddress());
    // The last byte instead of the end, because the end of a range at the top would be 2^64. For
    // address 2^64 - 0x1000 and size 0x2000, size - 1 exceeds the 0xfff bytes above the address,
    // so the last byte becomes 2^64 - 1.
    const VAddr last = size - 1 > ~std::uint64_t{0} - addr ? ~std::uint64_t{0} : addr + size - 1;
    const VAddr end =
        std::min(VmmAlignDown(last, GuestPageSize) + GuestPageSize - 1, GetHighestAddress() - 1) +
        1;
    if (begin >= end) {
        return VmmStatus::Ok;
    }
    prot = VmmWriteImpliesRead(prot);

    std::unique_lock lk{mutex};
    std::int32_t status = VmmStatus::Ok;
    for (auto it = FindVma(begin); it != vma_map.end() && it->first < end; ++it) {
        const VirtualAreaType type = it->second.type;
        if (type == VirtualAreaType::Free || type == VirtualAreaType::PoolReserved) {
            continue;
        }
        const MemoryProt wanted = VmmLosesExec(type) ? VmmWithoutExec(prot) : prot;
        // Saves the host call and, more importantly, the split: an area that already has the
        // protection stays whole.
        if (wanted == it->second.prot) {
            continue;
        }
        // The host first: what it refuses is not recorded, and areas already done stay done.
        const VAddr lo = std::max(it->first, begin);
        const VAddr hi = std::min(it->second.End(), end);
        // A plain reservation only has the value recorded, as there are no pages to protect.
        if (type != VirtualAreaType::Reserved &&
            !address_space.Protect(lo, hi - lo, VmmToHost(wanted))) {
            status = VmmStatus::NoMemory;
            break;
        }
        // The returned area holds the changed part, so the loop goes on with what follows it even
        // when areas were joined or erased.
        it = ProtectPart(it, lo, hi, wanted);
    }
    return status;
}

// Records a new protection for [lo, hi), a part of the area `it`, in one of three ways: the part
// goes to the area before, to the area after, or becomes an area of its own. The result is the
// area that now holds the part.
MemoryManager::VmaIt MemoryManager::ProtectPart(VmaIt it, VAddr lo, VAddr hi, MemoryProt prot) {
    VirtualMemoryArea& area = it->second;
    // The test of VmmCanJoin, asked as if `area` already had the new protection. The neighbour may
    // be on either side, so it is picked out by address.
    const auto joins = [&](const VirtualMemoryArea& low, const VirtualMemoryArea& high) {
        const VirtualMemoryArea& other = &low == &area ? high : low;
        return low.End() == high.base && other.type == area.type && other.prot == prot &&
               other.name == area.name &&
               (!area.HasPhysical() || low.phys_base + low.size == high.phys_base);
    };
    // A part at either end of its area goes to an equal neighbour by moving the boundary, so
    // changing page after page neither grows the map nor makes new areas.
    if (lo == area.base && it != vma_map.begin()) {
        const auto prev = std::prev(it);
        if (joins(prev->second, area)) {
            // With the area before at [0, 0x4000) and this one at [0x4000, 0x10000), giving it the
            // part up to 0x8000 makes them [0, 0x8000) and [0x8000, 0x10000).
            prev->second.size += hi - lo;
            Reindex(prev);
            if (hi != area.End()) {
                MoveBase(it, hi);
                return prev;
            }
            // The whole area went: the one after may join as well.
            EraseVma(it);
            return MergeEqualVmas(prev);
        }
    }
    if (hi == area.End()) {
        const auto next = std::next(it);
        if (next != vma_map.end() && joins(area, next->second)) {
            // If the part is the whole area, it disappears; otherwise it keeps what lies below
            // `lo`. In both cases the next area then reaches down to `lo`.
            if (lo == area.base) {
                EraseVma(it);
            } else {
                area.size = lo - area.base;
                Reindex(it);
            }
            return MoveBase(next, lo);
        }
    }
    // Otherwise the part becomes an area of its own. Neighbours that could join it would have
    // taken it above, so the map stays free of equal neighbours.
    if (it->first < lo) {
        it = SplitVma(it, lo - it->first);
    }
    // The end is read through `it` again, since the split above may have made it name the upper
    // part. This second split leaves `it` on the lower piece, which is exactly [lo, hi).
    if (it->second.End() > hi) {
        SplitVma(it, hi - it->first);
    }
    it->second.prot = prot;
    Reindex(it);
    return it;
}

// Moves the start of an area up or down while its end stays. The new start must not pass a
// neighbour's. Map keys cannot be changed in place, so the node is taken out, given the new key
// and put back, without a new allocation.
MemoryManager::VmaIt MemoryManager::MoveBase(VmaIt it, VAddr base) {
    vma_index.Erase(it->first);
    auto node = vma_map.extract(it);
    VirtualMemoryArea& area = node.mapped();
    const VAddr end = area.End();
    if (area.HasPhysical()) {
        // The physical base moves by the same distance and needs the old base, so it comes first.
        // From base 0x10000 and physical 0x40000, a move to 0x14000 gives 0x44000, and a move to
        // 0xc000 gives 0x3c000.
        area.phys_base = area.phys_base - area.base + base;
    }
    area.base = base;
    area.size = end - base;
    node.key() = base;
    const auto moved = vma_map.insert(std::move(node)).position;
    vma_index.Insert(base, Indexed(moved));
    return moved;
}

// Calls `visit` for the areas that touch the range widened to whole pages, and returns that range,
// or nothing when it leaves the space. The caller holds the lock.
template <typename Visit>
std::optional<std::pair<VAddr, VAddr>> MemoryManager::VisitAreasIn(VAddr addr, std::uint64_t size,
                                                                   Visit&& visit) {
    VAddr start = 0;
    std::uint64_t length = 0;
    if (!VmmWidenToPages(addr, size, &start, &length) || !InSpace(start, length)) {
        LOG_ERROR(Kernel_Vmm, "Attempted to access invalid address {:#x}", addr);
        return std::nullopt;
    }
    const VAddr end = start + length;
    for (auto it = FindVma(start); it != vma_map.end() && it->first < end; ++it) {
        // The iterator is passed by reference: a visitor that splits an area moves it to the part
        // it worked on, and the loop continues from there.
        visit(it, start, end);
    }
    return std::pair{start, end};
}

// The type belongs to the physical memory, not to the address range, so another view of the same
// memory reports the new type too. Areas without physical memory are passed over.
std::int32_t MemoryManager::SetDirectMemoryType(VAddr addr, std::uint64_t size,
                                                std::int32_t memory_type) {
    std::unique_lock lk{mutex};
    const auto range = VisitAreasIn(addr, size, [&](VmaIt& it, VAddr start, VAddr end) {
        const VirtualMemoryArea& area = it->second;
        if (!area.HasPhysical()) {
            return;
        }
        const VAddr lo = std::max(area.base, start);
        const VAddr hi = std::min(area.End(), end);
        // Goes from the guest address to the physical one: for an area at 0x10000 with physical
        // base 0x40000, lo 0x14000 gives 0x44000. The direct pieces stay split afterwards, since
        // equal used areas are joined only in the answer of a query.
        const PAddr phys = area.phys_base + (lo - area.base);
        for (auto d = CarveDmem(phys, hi - lo); d != dmem_map.end() && d->first < phys + (hi - lo);
             ++d) {
            d->second.memory_type = memory_type;
        }
    });
    return range ? VmmStatus::Ok : VmmStatus::Invalid;
}

// Names the parts of areas inside the range, splitting at its edges; free space is left without a
// name.
std::int32_t MemoryManager::NameVirtualRange(VAddr addr, std::uint64_t size,
                                             std::string_view name) {
    std::unique_lock lk{mutex};
    const auto range = VisitAreasIn(addr, size, [&](VmaIt& it, VAddr start, VAddr end) {
        if (it->second.IsFree()) {
            return;
        }
        if (it->first < start) {
            // Moves on to the upper part, the one inside the range. The second split below keeps
            // `it` on the lower part, so the name goes to what lies between both cuts.
            it = SplitVma(it, start - it->first);
        }
        if (it->second.End() > end) {
            SplitVma(it, end - it->first);
        }
        it->second.name = std::string{name};
        Reindex(it);
    });
    if (!range) {
        return VmmStatus::Invalid;
    }
    // Areas that differed only by name may now be equal, and the pieces of a renaming to the same
    // name have to be joined again.
    MergeVmasAround(range->first, range->second);
    return VmmStatus::Ok;
}

std::int32_t MemoryManager::QueryProtection(VAddr addr, VAddr* start_out, VAddr* end_out,
                                            MemoryProt* prot_out) {
    std::shared_lock lk{mutex};
    // Size 0 asks whether the address itself lies in the space, which must hold before FindVma's
    // result is used.
    if (!InSpace(addr, 0) || FindVma(addr)->second.IsFree()) {
        LOG_ERROR(Kernel_Vmm, "Address {:#x} is not mapped", addr);
        return VmmStatus::Access;
    }
    const VirtualMemoryArea& area = FindVma(addr)->second;
    Answer(start_out, area.base);
    Answer(end_out, area.End());
    Answer(prot_out, area.prot);
    return VmmStatus::Ok;
}

// Describes the area at the address. Flag 1 moves on from free space to the next area that is not
// free; below the lowest address, a flag other than 0 starts at that address instead of failing.
std::int32_t MemoryManager::VirtualQuery(VAddr addr, std::int32_t flags,
                                         Libraries::Kernel::OrbisVirtualRangeInfo* info) {
    std::shared_lock lk{mutex};
    const auto refuse = [] {
        LOG_WARNING(Kernel_Vmm, "VirtualQuery on free memory region");
        return VmmStatus::Access;
    };
    if (addr < GetLowestAddress()) {
        if (flags == 0) {
            return refuse();
        }
        addr = GetLowestAddress();
    }
    if (addr >= GetHighestAddress()) {
        return refuse();
    }
    // Answered from the index alone, unless free areas are skipped to the next mapping.
    VAddr base = 0;
    const IndexedArea* area = vma_index.FindNotAbove(addr, &base);
    IndexedArea next;
    if (area->type == VirtualAreaType::Free) {
        if (flags != 1) {
            return refuse();
        }
        // Leaves the index for the ordered map through the stored iterator. The result is copied
        // to a local entry in the index's form, so the code below serves both cases.
        auto it = std::next(area->it);
        while (it != vma_map.end() && it->second.IsFree()) {
            ++it;
        }
        if (it == vma_map.end()) {
            return refuse();
        }
        base = it->first;
        next = Indexed(it);
        area = &next;
    }
    if (!info) {
        return VmmStatus::Invalid;
    }

    const VirtualAreaType type = area->type;
    const bool direct = type == VirtualAreaType::Direct;
    const bool reserved =
        type == VirtualAreaType::Reserved || type == VirtualAreaType::PoolReserved;
    info->start = base;
    info->end = area->end;
    // Only a direct area reports its physical offset; a pooled one reports 0 although it has
    // physical memory.
    info->offset = direct ? area->phys_base : 0;
    info->protection = reserved ? 0 : static_cast<std::int32_t>(area->prot);
    info->memory_type = 0;
    // The bound protects FindDmem, which would answer an offset past the end with the last area.
    if (direct && area->phys_base < total_direct_size) {
        info->memory_type = FindDmem(area->phys_base)->second.memory_type;
    }
    // Keeps the caller's top three bits and rebuilds the lower five. A flexible area gives 0x11, a
    // direct one 0x12, a pooled one 0x18 and a pool reservation 0x08.
    std::uint8_t bits = info->bits & 0xe0;
    bits |= type == VirtualAreaType::Flexible ? 0x01 : 0;
    bits |= direct ? 0x02 : 0;
    bits |= type == VirtualAreaType::Stack ? 0x04 : 0;
    bits |= (type == VirtualAreaType::Pooled || type == VirtualAreaType::PoolReserved) ? 0x08 : 0;
    bits |= !VmmHasNoPages(type) ? 0x10 : 0;
    info->bits = bits;
    static_assert(sizeof(info->name) == sizeof(area->name));
    std::memcpy(info->name, area->name.data(), sizeof(info->name));
    return VmmStatus::Ok;
}

std::int32_t MemoryManager::IsStack(VAddr addr, VAddr* start_out, VAddr* end_out) {
    std::shared_lock lk{mutex};
    if (!InSpace(addr, 0)) {
        LOG_ERROR(Kernel_Vmm, "Attempted to access invalid address {:#x}", addr);
        return VmmStatus::Invalid;
    }
    const VirtualMemoryArea& area = FindVma(addr)->second;
    if (area.IsFree()) {
        return VmmStatus::Access;
    }
    const bool stack = area.type == VirtualAreaType::Stack;
    // An area that is no stack is not an error: the call succeeds with both bounds 0.
    Answer(start_out, stack ? area.base : 0);
    Answer(end_out, stack ? area.End() : 0);
    return VmmStatus::Ok;
}

// Mapped means not free here, so reservations count although they have no pages; IsAccessible is
// the stricter question.
bool MemoryManager::IsRangeMapped(VAddr addr, std::uint64_t size) {
    std::shared_lock lk{mutex};
    if (!InSpace(addr, size)) {
        return false;
    }
    const VAddr end = addr + size;
    VAddr covered = addr;
    for (auto it = FindVma(addr); covered < end; ++it) {
        if (it == vma_map.end() || it->second.IsFree()) {
            return false;
        }
        // Each area ends where the next one starts, so the end of the last one seen is how far the
        // range is covered.
        covered = it->second.End();
    }
    return true;
}

// Divides a range at the top of the guest space: the part above is judged by the host rules, the
// part below by the map, and both must pass. Ranges that wrap or start below the space are
// refused.
bool MemoryManager::IsAccessible(VAddr addr, std::uint64_t size, GuestAccess access) {
    if (size == 0) {
        return true;
    }
    if (addr > ~VAddr{0} - size || addr < address_space.MinAddress()) {
        return false;
    }
    const VAddr min = address_space.MinAddress();
    const VAddr max = address_space.MaxAddress();
    const VAddr end = addr + size;
    if (end > max) {
        // For a range that starts 0x10 below the top and is 0x30 long, the host part is the 0x20
        // bytes from the top on, and the guest part the 0x10 bytes below it.
        const VAddr host_start = std::max(addr, max);
        if (!HostAccessible(host_start, end - host_start, access)) {
            return false;
        }
        if (addr >= max) {
            return true;
        }
    }
    VAddr stretch_start = 0;
    VAddr stretch_end = 0;
    return IsAccessibleWithin(std::max(addr, min), std::min(end, max) - std::max(addr, min), access,
                              &stretch_start, &stretch_end);
}

// Requires that the areas holding the range have pages and allow the access. On success it also
// reports the whole stretch of the areas it passed, usually wider than the question, which is what
// Accessible remembers. The size must not be 0.
bool MemoryManager::IsAccessibleWithin(VAddr addr, std::uint64_t size, GuestAccess access,
                                       VAddr* stretch_start, VAddr* stretch_end) {
    const int wanted = access == GuestAccess::Write ? PROT_WRITE : PROT_READ;
    // A reservation keeps the protection it is given but has no pages behind it.
    const auto usable = [&](const VirtualMemoryArea& area) {
        return !VmmHasNoPages(area.type) && (static_cast<int>(VmmToHost(area.prot)) & wanted) != 0;
    };
    const VAddr end = addr + size;
    std::shared_lock lk{mutex};
    VAddr covered = addr;
    auto it = FindVma(covered);
    if (it == vma_map.end() || !usable(it->second)) {
        return false;
    }
    *stretch_start = it->second.base;
    for (; covered < end; ++it) {
        if (it == vma_map.end() || it->second.base > covered || !usable(it->second)) {
            return false;
        }
        covered = it->second.End();
    }
    *stretch_end = covered;
    return true;
}

std::int64_t MemoryManager::PoolExpand(PAddr search_start, PAddr search_end, std::uint64_t size,
                                       std::uint64_t alignment) {
    std::unique_lock lk{mutex};
    // Pool memory gets type 0 for now; PoolCommit sets the real one.
    return AllocateDirect(search_start, search_end, size, alignment, 0, DirectAreaState::Pooled);
}

// Puts pooled physical memory behind a part of a pool reservation. Everything is checked first,
// then pieces of memory are chosen, then they are mapped one after another from `addr` upwards.
std::int32_t MemoryManager::PoolCommit(VAddr addr, std::uint64_t size, MemoryProt prot,
                                       std::int32_t memory_type) {
    std::unique_lock lk{mutex};
    if (size == 0 || !InSpace(addr, size) || addr % GuestPageSize != 0 ||
        FindVma(addr)->second.type != VirtualAreaType::PoolReserved) {
        LOG_ERROR(Kernel_Vmm, "Attempting to commit non-pooled memory at {:#x}", addr);
        return VmmStatus::Invalid;
    }
    size = VmmAlignUp(size, GuestPageSize);
    const VirtualMemoryArea& region = FindVma(addr)->second;
    // The whole range must lie in one reserved area. That holds again after a decommit only
    // because DecommitRange joins the pieces.
    if (region.End() < addr + size) {
        LOG_ERROR(Kernel_Vmm,
                  "Pooled region {:#x} to {:#x} is not large enough to commit from {:#x} to "
                  "{:#x}",
                  region.base, region.End(), addr, addr + size);
        return VmmStatus::Invalid;
    }
    // Added up before anything is chosen, so the pieces picked below are certain to reach the
    // size.
    std::uint64_t pooled = 0;
    for (const auto& [base, area] : dmem_map) {
        if (area.state == DirectAreaState::Pooled) {
            pooled += area.size;
        }
    }
    if (pooled < size) {
        LOG_ERROR(Kernel_Vmm, "Not enough pooled memory to perform mapping");
        return VmmStatus::NoMemory;
    }
    // A copy, because InsertVma splits and overwrites the area that `region` refers to.
    const std::string name = region.name;
    prot = VmmWithoutExec(VmmWriteImpliesRead(prot));

    // One contiguous piece keeps the commit a single area; otherwise take pieces in order.
    std::vector<std::pair<PAddr, std::uint64_t>> pieces;
    for (const auto& [base, area] : dmem_map) {
        if (area.state == DirectAreaState::Pooled && area.size >= size) {
            pieces.emplace_back(base, size);
            break;
        }
    }
    if (pieces.empty()) {
        std::uint64_t remaining = size;
        for (const auto& [base, area] : dmem_map) {
            if (area.state == DirectAreaState::Pooled && remaining > 0) {
                // The last piece is cut to what is still missing: a size of 0x30000 from two pools
                // of 0x20000 takes 0x20000 and 0x10000.
                const std::uint64_t take = std::min(remaining, area.size);
                pieces.emplace_back(base, take);
                remaining -= take;
            }
        }
    }

    VAddr virt = addr;
    for (const auto& [phys, length] : pieces) {
        // A range the host refuses stays reserved (also when it dropped the reservation: that
        // comes back). A refused commit takes back what it committed so far.
        if (address_space.MapDirect(virt, length, phys, VmmToHost(prot)) != MapResult::Mapped) {
            // Covers the pieces before this one. If the first is refused, the range is empty and
            // nothing is taken back.
            DecommitRange(addr, virt);
            return VmmStatus::NoMemory;
        }
        for (auto it = CarveDmem(phys, length); it != dmem_map.end() && it->first < phys + length;
             ++it) {
            it->second.state = DirectAreaState::Committed;
            it->second.memory_type = memory_type;
        }
        InsertVma(virt, length, VirtualAreaType::Pooled, prot, name, phys);
        virt += length;
    }
    MergeVmasAround(addr, virt);
    return VmmStatus::Ok;
}

// Only the area at the start must belong to a pool; further on, areas that are not committed are
// skipped by DecommitRange.
std::int32_t MemoryManager::PoolDecommit(VAddr addr, std::uint64_t size) {
    std::unique_lock lk{mutex};
    VAddr start = 0;
    std::uint64_t length = 0;
    const auto refuse = [] {
        LOG_ERROR(Kernel_Vmm, "Attempting to decommit non-pooled memory!");
        return VmmStatus::Invalid;
    };
    if (size == 0 || !VmmWidenToPages(addr, size, &start, &length) || !InSpace(start, length)) {
        return refuse();
    }
    const VirtualAreaType first = FindVma(start)->second.type;
    if (first != VirtualAreaType::Pooled && first != VirtualAreaType::PoolReserved) {
        return refuse();
    }
    return DecommitRange(start, start + length);
}

// Turns committed parts of [start, end) back into reservations and their memory back into pool
// memory. It stops at the first refusal of the host, and what was done before stays done.
// PoolCommit uses it to undo a partial commit; the lock is held by the caller.
std::int32_t MemoryManager::DecommitRange(VAddr start, VAddr end) {
    std::int32_t status = VmmStatus::Ok;
    for (auto it = FindVma(start); it != vma_map.end() && it->first < end; ++it) {
        if (it->second.type != VirtualAreaType::Pooled) {
            continue;
        }
        const VAddr lo = std::max(it->first, start);
        const VAddr hi = std::min(it->second.End(), end);
        // Asked before the area is split, so a refusal leaves this area exactly as it was.
        if (!address_space.Unmap(lo, hi - lo)) {
            status = VmmStatus::NoMemory;
            break;
        }
        if (it->first < lo) {
            it = SplitVma(it, lo - it->first);
        }
        if (it->second.End() > hi) {
            SplitVma(it, hi - it->first);
        }
        VirtualMemoryArea& area = it->second;
        // Read after the splits, when it is the physical address of `lo`. As in ForgetArea, the
        // area is retyped before the release, so that it does not count as a remaining view.
        const PAddr phys = area.phys_base;
        area.type = VirtualAreaType::PoolReserved;
        area.prot = MemoryProt::NoAccess;
        area.phys_base = 0;
        Reindex(it);
        ReleasePhysical(phys, area.size);
    }
    // Rejoin the pieces of the reservation, so a later commit can span them again.
    MergeVmasAround(start, end);
    return status;
}

void MemoryManager::GetPoolBlockStats(Libraries::Kernel::OrbisPoolBlockStats* stats) {
    std::shared_lock lk{mutex};
    std::uint64_t committed = 0;
    for (const auto& [base, area] : dmem_map) {
        if (area.state == DirectAreaState::Committed) {
            committed += area.size;
        }
    }
    // Counts blocks of 64 KiB: 0x30000 committed bytes give 3.
    const auto blocks = static_cast<std::int32_t>(committed / 0x10000);
    stats->values[0] = blocks;
    stats->values[1] = 0;
    stats->values[2] = blocks;
    stats->values[3] = 0;
}

// Stores the range for this id and replaces an earlier one; an id out of range is logged and
// ignored.
void MemoryManager::SetPrtArea(std::uint32_t id, VAddr addr, std::uint64_t size) {
    std::unique_lock lk{mutex};
    if (id >= prt_areas.size()) {
        LOG_ERROR(Kernel_Vmm, "PRT aperture id {} is out of range", id);
        return;
    }
    prt_areas[id] = PrtArea{.start = addr, .end = addr + size, .set = true};
}

PrtArea MemoryManager::GetPrtArea(std::uint32_t id) {
    std::shared_lock lk{mutex};
    // An id that is out of range gives a default PrtArea instead of an error.
    return id < prt_areas.size() ? prt_areas[id] : PrtArea{};
}

// Writes to guest memory whatever protection the guest has set. The exclusive lock is needed
// because protections may be lifted for a moment and areas must not change meanwhile.
bool MemoryManager::TryWriteBacking(VAddr addr, const void* src, std::uint64_t size) {
    std::unique_lock lk{mutex};
    if (!InSpace(addr, size)) {
        return false;
    }
    const VAddr end = addr + size;
    // Checked for the whole range before the first byte is written, so a hole at the far end does
    // not leave half a write. A host refusal later on can still come after earlier areas were
    // written.
    if (VmmAnyAreaUpTo(FindVma(addr), vma_map.end(), end, false)) {
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(src);
    for (auto it = FindVma(addr); it != vma_map.end() && it->first < end; ++it) {
        const VirtualMemoryArea& area = it->second;
        const VAddr lo = std::max(area.base, addr);
        const VAddr hi = std::min(area.End(), end);
        const std::uint8_t* from = bytes + (lo - addr);
        if (area.HasPhysical()) {
            // Written through the backing by physical address, so the protection of the view does
            // not matter and does not have to be changed.
            if (!address_space.WriteDirect(area.phys_base + (lo - area.base), from, hi - lo)) {
                return false;
            }
            continue;
        }
        const HostProt host = VmmToHost(area.prot);
        const bool writable = (static_cast<int>(host) & PROT_WRITE) != 0;
        // Protection works on whole pages, while the bytes to write may begin and end inside one.
        const VAddr page_lo = VmmAlignDown(lo, GuestPageSize);
        const VAddr page_hi = VmmAlignUp(hi, GuestPageSize);
        // Adds reading and writing to what the pages have, so code on the same pages stays
        // executable during the write.
        if (!writable && !address_space.Protect(page_lo, page_hi - page_lo,
                                                static_cast<HostProt>(static_cast<int>(host) |
                                                                      PROT_READ | PROT_WRITE))) {
            return false;
        }
        std::memcpy(reinterpret_cast<void*>(lo), from, hi - lo);
        if (!writable && !address_space.Protect(page_lo, page_hi - page_lo, host)) {
            // The pages stay writable: the book says so.
            const VAddr page_end = page_hi;
            // Carved so that just these pages get the wider protection in the book and the rest of
            // the area keeps its own.
            for (auto piece = CarveVma(page_lo, page_hi - page_lo);
                 piece != vma_map.end() && piece->first < page_end; ++piece) {
                piece->second.prot = piece->second.prot | MemoryProt::CpuReadWrite;
                Reindex(piece);
            }
            MergeVmasAround(page_lo, page_end);
            return false;
        }
    }
    return true;
}

} // namespace Core
