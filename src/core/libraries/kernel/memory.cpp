/*
 * Checks the game's memory calls and hands the work to the shared MemoryManager; this layer itself
 * keeps just the compiled SDK version, the aliasing switch and the PRT aperture table. A mapping
 * call tests its output, size, alignment and name, builds a request for the manager, and writes
 * the address back once the mapping exists. Variants of a call share one Vmc body, and the POSIX
 * forms turn a failing status into the guest errno and -1. RegisterMemory must run before the game
 * does, since it loads the SDK version that some checks compare against.
 */
#include "core/libraries/kernel/memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/error.h"
#include "common/logging/log.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::Kernel {

namespace MemoryCallsDetail {

using Core::MemoryManager;
using Core::MemoryMapFlags;
using Core::MemoryProt;
using Core::VirtualAreaType;

constexpr std::uint64_t VmcU64Max = std::numeric_limits<std::uint64_t>::max();

// The game's compiled SDK version, read at registration.
std::atomic<std::uint32_t> g_vmc_sdk_version{0};
// Set by sceKernelEnableDmemAliasing, never cleared.
std::atomic<bool> g_vmc_dmem_aliasing{false};

// Both fields stay 0 until sceKernelSetPrtAperture stores a range, and sceKernelGetPrtAperture
// answers those zeros for an id that was not set.
struct VmcPrtAperture {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
};
// Held for a whole entry on both sides, so a reader cannot pair the address of one set call with
// the size of another.
std::mutex g_vmc_prt_mutex;
std::array<VmcPrtAperture, PrtApertureCount> g_vmc_prt_apertures{};

// Turns an address into a pointer for the log messages; nothing reads through the result.
const void* VmcPtr(std::uint64_t address) {
    return reinterpret_cast<const void*>(address);
}

// Clearing the lowest set bit leaves 0 just for a power of two: 0x4000 & 0x3FFF is 0, while 0xC000
// & 0xBFFF is 0x8000. Zero would pass that test, so it is excluded first.
bool VmcIsPowerOfTwo(std::uint64_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// Rounds up, saturating at the highest multiple below 2^64 instead of wrapping to 0.
std::uint64_t VmcAlignUpSaturating(std::uint64_t value, std::uint64_t unit) {
    // With a unit of 0x4000, the value 0x4001 has a rest of 1 and a step of 0x3FFF and rises to
    // 0x8000. The unit must not be 0.
    const std::uint64_t rest = value % unit;
    if (rest == 0) {
        return value;
    }
    const std::uint64_t step = unit - rest;
    // Compares before adding, so the sum cannot wrap. For 0xFFFFFFFFFFFFC001 and a unit of 0x4000
    // the answer is 0xFFFFFFFFFFFFC000: when it saturates, the result lies below the value given.
    return value > VmcU64Max - step ? VmcU64Max / unit * unit : value + step;
}

// [addr, addr + size) widened to whole pages. A range whose end passes 2^64 keeps running to
// the top instead of wrapping into a short one: the manager clamps or refuses it.
void VmcWidenToPages(std::uint64_t addr, std::uint64_t size, std::uint64_t* start,
                     std::uint64_t* length) {
    *start = addr / DirectMemoryUnit * DirectMemoryUnit;
    // The first test catches an end that passes 2^64, which makes the addition in the second one
    // valid. The second leaves room for the rounding below. The length stored here runs up to the
    // last address and is not a multiple of the page size.
    if (size > VmcU64Max - addr || addr + size > VmcU64Max - (DirectMemoryUnit - 1)) {
        *length = VmcU64Max - *start;
        return;
    }
    // For address 0x5000 and size 0x4000 with 16KB pages, the start is 0x4000, the end 0x9000
    // rounds up to 0xC000, and the length is 0x8000. A size of 0 gives length 0 on a page
    // boundary, but one whole page when the address lies inside a page.
    const std::uint64_t end = addr + size;
    *length = (end + DirectMemoryUnit - 1) / DirectMemoryUnit * DirectMemoryUnit - *start;
}

// A mapping name's bytes, reading one past the longest allowed; nothing when the guest may not
// read them (null included).
std::optional<std::string_view> VmcName(const char* name) {
    // A length of one past the limit is how a too long name shows itself to VmcCheckNameLength,
    // without the rest being read.
    const auto length = Core::GuestStringLength(name, MappingNameLimit + 1);
    if (!length) {
        return std::nullopt;
    }
    // The view points at the guest's own bytes and copies nothing, so it is good only while that
    // memory stays mapped and unchanged.
    return std::string_view{name, *length};
}

// A name read by VmcName, or one of the calls' own.
using VmcNameRead = std::optional<std::string_view>;

// A name as a message shows it, read only as far as the guest lets it be read.
std::string_view VmcLoggedName(const VmcNameRead& name) {
    // An unreadable name shows as empty text. The mapping calls also use this to pass on the name
    // itself, which is sound after VmcCheckName has ruled the unreadable case out.
    return name.value_or(std::string_view{});
}

// 0 when the name may be given to a mapping, else the status to answer.
std::int32_t VmcCheckName(const VmcNameRead& name) {
    // Kept apart from the length check because VmcMapFlexible has to place the fixed-at-zero rule
    // between the two for system memory.
    if (!name) {
        LOG_ERROR(Kernel_Vmm, "name is invalid!");
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    return ORBIS_OK;
}

// After VmcCheckName.
std::int32_t VmcCheckNameLength(const VmcNameRead& name) {
    // The terminator is not counted: a name of 32 characters passes and one of 33 is refused.
    if (VmcLoggedName(name).size() > MappingNameLimit) {
        LOG_ERROR(Kernel_Vmm, "name exceeds 32 bytes!");
        return ORBIS_KERNEL_ERROR_ENAMETOOLONG;
    }
    return ORBIS_OK;
}

// An unreadable name is reported as EFAULT before its length is considered.
std::int32_t VmcCheckWholeName(const VmcNameRead& name) {
    const std::int32_t status = VmcCheckName(name);
    return status != ORBIS_OK ? status : VmcCheckNameLength(name);
}

// Memory types from 0 to 10 exist.
bool VmcMemoryTypeRefused(std::int32_t memory_type) {
    if (memory_type < 0 || memory_type >= MemoryTypeLimit) {
        LOG_ERROR(Kernel_Vmm, "Memory type {:#x} is invalid!", memory_type);
        return true;
    }
    return false;
}

// Whether some output given is one the guest may not write; null outputs are left to each
// call's own rule.
template <typename... T>
bool VmcOutputsRefused(T*... outputs) {
    // Tests the outputs from left to right, each for the size of its own type, and stops at the
    // first one refused. With nulls for all of them the answer is false.
    return ((outputs != nullptr && !Core::GuestCanWrite(outputs, sizeof(T))) || ...);
}

// Stores a result through an output the call checked before it acted. The call's own mapping
// may have taken the output's page away meanwhile: EFAULT then.
template <typename T>
std::int32_t VmcStore(T* output, T value) {
    if (!Core::GuestCanWrite(output, sizeof(T))) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    *output = value;
    return ORBIS_OK;
}

// The end of a batch: how many entries it processed, through the output when one is given, and
// its result.
std::int32_t VmcStoreProcessed(std::int32_t* processed_out, std::int32_t processed,
                               std::int32_t result) {
    // Without an output for the count, the batch's result is the whole answer.
    if (processed_out == nullptr) {
        return result;
    }
    const std::int32_t stored = VmcStore(processed_out, processed);
    // The failure of an entry outranks a failure to store the count, so EFAULT from the store
    // shows up just when the batch itself succeeded.
    return result != ORBIS_OK ? result : stored;
}

// A fixed mapping at address 0: refused for newer games, an ordinary mapping for older ones.
bool VmcFixedAtZeroRefused(std::uint64_t requested, std::int32_t* flags) {
    // The flags come in by pointer because the older-game case changes them: the Fixed bit is
    // cleared and the request goes on as one where the manager may pick the address. Callers must
    // therefore run this before they build the mapping request.
    const auto fixed = static_cast<std::int32_t>(MemoryMapFlags::Fixed);
    if (requested != 0 || (*flags & fixed) == 0) {
        return false;
    }
    // The version is 0 until RegisterMemory has stored the real one, and 0 would count as an older
    // game.
    if (g_vmc_sdk_version.load(std::memory_order_relaxed) >= FixedAtZeroSdk) {
        return true;
    }
    *flags &= ~fixed;
    return false;
}

bool VmcHasExec(std::int32_t prot) {
    return (prot & static_cast<std::int32_t>(MemoryProt::CpuExec)) != 0;
}

// Checks shared by the direct mapping calls; 0 or the status to answer.
std::int32_t VmcCheckDirectMapping(std::uint64_t len, std::int64_t direct_memory_start,
                                   std::uint64_t alignment) {
    // A size of 0x4000 or 0x8000 passes; 0 and 0x5000 do not.
    if (len == 0 || len % DirectMemoryUnit != 0) {
        LOG_ERROR(Kernel_Vmm, "Map size is either zero or not 16KB aligned!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (direct_memory_start % static_cast<std::int64_t>(DirectMemoryUnit) != 0) {
        LOG_ERROR(Kernel_Vmm, "Start address is not 16KB aligned!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // An alignment is refused when it is neither a power of two nor a multiple of 16KB: 0x1000 and
    // 0xC000 pass, 0x5000 does not. Zero means that no alignment was asked for.
    if (alignment != 0 && !VmcIsPowerOfTwo(alignment) && alignment % DirectMemoryUnit != 0) {
        LOG_ERROR(Kernel_Vmm, "Alignment value is invalid!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    return ORBIS_OK;
}

std::int32_t VmcRefuseNullAddress() {
    LOG_ERROR(Kernel_Vmm, "Address is invalid!");
    return ORBIS_KERNEL_ERROR_EINVAL;
}

// A required output: EINVAL without one, EFAULT where the guest may not write it.
template <typename T>
std::int32_t VmcCheckOutput(T* output) {
    // Both cases are tested before a call acts, so a refusal here leaves the memory map as it was.
    if (output == nullptr) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    return VmcOutputsRefused(output) ? ORBIS_KERNEL_ERROR_EFAULT : ORBIS_OK;
}

// The address the map calls take and answer through, whose absence is logged.
std::int32_t VmcCheckAddressOut(std::uint64_t* addr) {
    return addr == nullptr ? VmcRefuseNullAddress() : VmcCheckOutput(addr);
}

// Where the direct-memory allocations answer the start of what they found.
std::int32_t VmcCheckPhysicalOut(std::uint64_t* phys_addr_out) {
    if (phys_addr_out == nullptr) {
        LOG_ERROR(Kernel_Vmm, "Result physical address pointer is null!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    return VmcOutputsRefused(phys_addr_out) ? ORBIS_KERNEL_ERROR_EFAULT : ORBIS_OK;
}

// The range a pool commit or decommit works on.
std::int32_t VmcCheckPoolRange(std::uint64_t addr, std::uint64_t len) {
    // Pool commits work in 64KB steps, so a length of 0x10000 passes and 0x4000, good enough for
    // the other mapping calls, is refused.
    if (addr == 0) {
        return VmcRefuseNullAddress();
    }
    if (len == 0 || len % PoolCommitUnit != 0) {
        LOG_ERROR(Kernel_Vmm, "Map size is either zero or not 64KB aligned!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    return ORBIS_OK;
}

// Protects the whole pages over [addr, addr + size) and, where one is given, sets their memory
// type.
std::int32_t VmcProtectPages(std::uint64_t addr, std::uint64_t size, std::int32_t prot,
                             std::optional<std::int32_t> memory_type) {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    // Protection applies to whole pages, so a range that touches a page partly changes all of it,
    // neighbouring data included.
    VmcWidenToPages(addr, size, &start, &length);
    // An empty range has nothing to change and counts as success, without asking the manager.
    if (length == 0) {
        return ORBIS_OK;
    }
    MemoryManager& memory = MemoryManager::Instance();
    const std::int32_t status = memory.Protect(start, length, static_cast<MemoryProt>(prot));
    // The memory type is changed after the protection and only if that succeeded; without a type
    // the status of the protection is the answer.
    if (status != ORBIS_OK || !memory_type) {
        return status;
    }
    return memory.SetDirectMemoryType(start, length, *memory_type);
}

// The guest errno for a kernel status, and -1.
std::int32_t VmcFailWithStatus(std::int32_t status) {
    // Takes failing statuses, since the errno comes from subtracting 0x80020000. The -1 lets a
    // POSIX-style call return the result directly.
    SetErrnoFromSceKernelError(status);
    return -1;
}

// A guest file with no host file behind it (an archive member, an overlay or a generated file)
// gets its bytes copied into an anonymous host file at the same offset, which is then mapped as
// any host file is, with the same checks. Only the pages that hold the file's bytes are filled:
// the rest of a long mapping stays unwritten and costs nothing.
std::int32_t VmcMapFileCopy(std::uint64_t* out, std::uint64_t addr, std::uint64_t len,
                            std::int32_t prot, std::int32_t flags, std::int32_t fd,
                            Core::FileSys::IFile& file, std::uint64_t offset) {
    // The anonymous file exists as long as a descriptor or a mapping refers to it, so nothing has
    // to be removed from the file system afterwards.
    const int copy = ::memfd_create("orvane-guest-file", MFD_CLOEXEC);
    // Tests offset + len against the largest host file offset without computing the sum, which
    // could overflow. The subtraction cannot wrap because the caller has already refused negative
    // offsets.
    const bool fits = len <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - offset;
    // The copy is as long as offset + len so that the bytes sit at the same offset as in the guest
    // file. Growing it this way leaves a hole that reads as zeros.
    if (copy < 0 || !fits || ::ftruncate(copy, static_cast<off_t>(offset + len)) != 0) {
        // When the size does not fit, no host call has failed and errno says nothing about it, so
        // EFBIG supplies the text in that case.
        LOG_ERROR(Kernel_Vmm, "The file of fd {} cannot be copied for mmap: {}", fd,
                  std::strerror(copy < 0 || fits ? errno : EFBIG));
        // The descriptor may exist already when the size check or ftruncate fails, and it has to
        // be closed on this path too.
        if (copy >= 0) {
            ::close(copy);
        }
        return ORBIS_KERNEL_ERROR_ENOMEM;
    }
    const std::uint64_t size = file.GetSize();
    // For a file of 0x5000 bytes mapped from offset 0x4000 with length 0x8000, just 0x1000 bytes
    // are copied and the rest reads as zeros. An offset at or past the end copies nothing, and
    // avoiding the subtraction there keeps it from wrapping.
    const std::uint64_t bytes = offset < size ? std::min(len, size - offset) : 0;
    // An offset that no mapping takes is left for MapFile to refuse.
    if (bytes > 0 && offset % 0x1000 == 0) {
        // A temporary writable view of the copy. It has to be shared: with a private one the bytes
        // would stay in this view and not reach the file that is mapped for the game.
        void* const at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, copy,
                                static_cast<off_t>(offset));
        // One flag covers both failures, the temporary view and the reading of the guest file. The
        // view is dropped in either outcome, since the contents already belong to the copy.
        const bool filled = at != MAP_FAILED && file.Map(at, bytes, offset, prot, {});
        if (at != MAP_FAILED) {
            ::munmap(at, bytes);
        }
        if (!filled) {
            LOG_ERROR(Kernel_Vmm, "The file of fd {} cannot be read for mmap", fd);
            ::close(copy);
            return ORBIS_KERNEL_ERROR_EBADF;
        }
    }
    // From here the copy is treated like any host file. A host mapping keeps its file alive after
    // the descriptor is closed, so the close that follows does not take the pages away.
    const std::int32_t status =
        MemoryManager::Instance().MapFile(out, addr, len, static_cast<MemoryProt>(prot),
                                          static_cast<MemoryMapFlags>(flags), copy, offset);
    ::close(copy);
    return status;
}

std::int32_t VmcMapGuestFile(std::uint64_t* out, std::uint64_t addr, std::uint64_t len,
                             std::int32_t prot, std::int32_t flags, std::int32_t fd,
                             std::int64_t offset) {
    const auto record = Core::FileSys::HandleTable::GetInstance()->GetFile(fd);
    // An entry can exist without being open; both cases are answered as a bad descriptor.
    if (record == nullptr || !record->is_opened.load()) {
        LOG_WARNING(Kernel_Vmm, "Invalid file for mmap, fd {}", fd);
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    // One GPU bit, read or write, is enough for the refusal.
    if ((prot & static_cast<std::int32_t>(MemoryProt::GpuReadWrite)) != 0) {
        LOG_ERROR(Kernel_Vmm, "Files cannot be mapped to GPU memory");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // Must come before the casts to unsigned below, where a negative offset would turn into a huge
    // one.
    if (offset < 0) {
        LOG_ERROR(Kernel_Vmm, "Invalid file offset {:#x}", offset);
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // Held until the mapping is made: a close drops the host file under this lock, and the host
    // may hand its number to another file at once.
    std::scoped_lock lk{record->mutex};
    Common::FS::IOFile* const host =
        record->type.load() == Core::FileSys::FileType::Regular && record->file
            ? record->file->GetIOFile()
            : nullptr;
    // Stays -1 when the entry is not a regular file or has no host file of its own; the steps
    // below then tell those cases apart.
    const std::int64_t host_fd = host != nullptr ? host->GetFileDescriptor() : -1;
    if (host_fd >= 0) {
        return MemoryManager::Instance().MapFile(
            out, addr, len, static_cast<MemoryProt>(prot), static_cast<MemoryMapFlags>(flags),
            static_cast<int>(host_fd), static_cast<std::uint64_t>(offset));
    }
    // Anything but a regular file ends here. A regular one without a host descriptor goes on to be
    // copied.
    if (record->type.load() != Core::FileSys::FileType::Regular || !record->file) {
        LOG_WARNING(Kernel_Vmm, "Unsupported file type for mmap, fd {}", fd);
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    // The lock is still held during the copy, which reads through the entry's file object.
    return VmcMapFileCopy(out, addr, len, prot, flags, fd, *record->file,
                          static_cast<std::uint64_t>(offset));
}

// Comparing the length with the room left above the address finds an end past 2^64 without adding:
// address 0x1000 with the largest length is refused.
bool VmcLockRangeRefused(std::uint64_t addr, std::uint64_t len) {
    return addr == 0 || len == 0 || len > VmcU64Max - addr;
}

} // namespace MemoryCallsDetail

using namespace MemoryCallsDetail;

// Looks for a free stretch of direct memory within [search_start, search_end) and answers its
// physical start; no address is mapped by this. Bad arguments give EINVAL, while a range that is
// too small or has no room gives EAGAIN.
std::int32_t sceKernelAllocateDirectMemory(std::int64_t search_start, std::int64_t search_end,
                                           std::uint64_t len, std::uint64_t alignment,
                                           std::int32_t memory_type, std::uint64_t* phys_addr_out) {
    // With both bounds known to be non-negative, the casts to unsigned further down keep their
    // values.
    if (search_start < 0 || search_end < 0) {
        LOG_ERROR(Kernel_Vmm, "Invalid parameters!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (len == 0 || len % DirectMemoryUnit != 0) {
        LOG_ERROR(Kernel_Vmm, "Length {:#x} is invalid!", len);
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // An alignment of 0 passes, as 0 is a multiple of everything.
    if (alignment % DirectMemoryUnit != 0) {
        LOG_ERROR(Kernel_Vmm, "Alignment {:#x} is invalid!", alignment);
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (memory_type >= MemoryTypeLimit) {
        LOG_ERROR(Kernel_Vmm, "Memory type {:#x} is invalid!", memory_type);
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // Refused before the allocation: memory nobody learns of could never be released.
    if (const std::int32_t status = VmcCheckPhysicalOut(phys_addr_out); status != ORBIS_OK) {
        return status;
    }
    const auto start = static_cast<std::uint64_t>(search_start);
    const auto end = static_cast<std::uint64_t>(search_end);
    // The order comparison comes first so that end - start cannot wrap. With a range from 0x4000
    // to 0xC000, a length of 0xC000 is refused because just 0x8000 bytes lie between the bounds.
    if (search_start >= search_end || end - start < len || end < len) {
        LOG_ERROR(Kernel_Vmm,
                  "Provided address range is too small! searchStart = {:#x}, searchEnd = {:#x}, "
                  "length = {:#x}",
                  search_start, search_end, len);
        return ORBIS_KERNEL_ERROR_EAGAIN;
    }
    const std::int64_t phys =
        MemoryManager::Instance().Allocate(start, end, len, alignment, memory_type);
    // -1 is the manager's sign that nothing was found. Physical address 0 is a valid result, so
    // the test must not be for 0.
    if (phys == -1) {
        return ORBIS_KERNEL_ERROR_EAGAIN;
    }
    *phys_addr_out = static_cast<std::uint64_t>(phys);
    LOG_INFO(Kernel_Vmm,
             "searchStart = {:#x}, searchEnd = {:#x}, len = {:#x}, alignment = {:#x}, memoryType = "
             "{:#x}, physAddrOut = {:#x}",
             search_start, search_end, len, alignment, memory_type, *phys_addr_out);
    return ORBIS_OK;
}

std::int32_t sceKernelAllocateMainDirectMemory(std::uint64_t len, std::uint64_t alignment,
                                               std::int32_t memory_type,
                                               std::uint64_t* phys_addr_out) {
    // Searches the whole of direct memory, from 0 to its total size, under the same checks as the
    // ranged call.
    const std::uint64_t total = MemoryManager::Instance().GetTotalDirectSize();
    return sceKernelAllocateDirectMemory(0, static_cast<std::int64_t>(total), len, alignment,
                                         memory_type, phys_addr_out);
}

namespace MemoryCallsDetail {

// Shared by both release calls. Misaligned input is refused for either, but the status of the
// manager reaches the caller just in the checked form; the unchecked one reports success whatever
// Free answered.
std::int32_t VmcReleaseDirect(std::uint64_t start, std::uint64_t len, bool checked) {
    LOG_INFO(Kernel_Vmm, "called start = {:#x}, len = {:#x}", start, len);
    if (start % DirectMemoryUnit != 0 || len % DirectMemoryUnit != 0) {
        LOG_ERROR(Kernel_Vmm, "Misaligned start or length, start = {:#x}, length = {:#x}", start,
                  len);
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // Releasing nothing is a success, even in the checked form, and the manager is not asked.
    if (len == 0) {
        return ORBIS_OK;
    }
    const std::int32_t status = MemoryManager::Instance().Free(start, len, checked);
    return checked ? status : ORBIS_OK;
}

} // namespace MemoryCallsDetail

std::int32_t sceKernelReleaseDirectMemory(std::uint64_t start, std::uint64_t len) {
    return VmcReleaseDirect(start, len, false);
}

std::int32_t sceKernelCheckedReleaseDirectMemory(std::uint64_t start, std::uint64_t len) {
    return VmcReleaseDirect(start, len, true);
}

std::int32_t sceKernelAvailableDirectMemorySize(std::uint64_t search_start,
                                                std::uint64_t search_end, std::uint64_t alignment,
                                                std::uint64_t* phys_addr_out,
                                                std::uint64_t* size_out) {
    LOG_INFO(Kernel_Vmm, "called searchStart = {:#x}, searchEnd = {:#x}, alignment = {:#x}",
             search_start, search_end, alignment);
    // Both outputs are required here, and a missing one is EINVAL. VmcOutputsRefused alone would
    // let a null through.
    if (phys_addr_out == nullptr || size_out == nullptr) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (VmcOutputsRefused(phys_addr_out, size_out)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    const std::int32_t status = MemoryManager::Instance().DirectQueryAvailable(
        search_start, search_end, alignment, &start, &size);
    // A size of 0 means that no free stretch was found. It is answered as ENOMEM whatever the
    // status says, and the caller's outputs keep their old contents.
    if (size == 0) {
        return ORBIS_KERNEL_ERROR_ENOMEM;
    }
    *phys_addr_out = start;
    *size_out = size;
    return status;
}

std::uint64_t sceKernelGetDirectMemorySize() {
    return MemoryManager::Instance().GetTotalDirectSize();
}

std::int32_t sceKernelDirectMemoryQuery(std::uint64_t offset, std::int32_t flags,
                                        OrbisDirectRangeInfo* info, std::uint64_t info_size) {
    (void)info_size;
    LOG_INFO(Kernel_Vmm, "called offset = {:#x}, flags = {:#x}", offset, flags);
    // Only the start, the end and the type are written.
    constexpr std::uint64_t written =
        offsetof(OrbisDirectRangeInfo, memory_type) + sizeof(std::int32_t);
    // Tests just the bytes that get written, so a guest buffer that ends right after the type
    // field is accepted. A null record is not refused at this point and goes on to the manager.
    if (info != nullptr && !Core::GuestCanWrite(info, written)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    // The flag counts only when it is exactly 1; 0, 2 or 3 select the plain query.
    return MemoryManager::Instance().DirectMemoryQuery(offset, flags == 1, info);
}

std::int32_t sceKernelGetDirectMemoryType(std::uint64_t addr, std::int32_t* type_out,
                                          std::uint64_t* start_out, std::uint64_t* end_out) {
    LOG_WARNING(Kernel_Vmm, "called, direct memory addr = {:#x}", addr);
    // Each output may be null: those pass the test and are handed to the manager as they are.
    if (VmcOutputsRefused(type_out, start_out, end_out)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    return MemoryManager::Instance().GetDirectMemoryType(addr, type_out, start_out, end_out);
}

std::int32_t sceKernelEnableDmemAliasing() {
    LOG_DEBUG(Kernel_Vmm, "called");
    // Affects direct mappings requested from now on, which are no longer marked exclusive. Relaxed
    // order is enough because no other data is published along with the flag.
    g_vmc_dmem_aliasing.store(true, std::memory_order_relaxed);
    return ORBIS_OK;
}

namespace MemoryCallsDetail {

// The shared body of the named and unnamed direct maps and of the batch call's direct entries. The
// address is both input and output: it is read once at the start and overwritten after the mapping
// succeeded, so a failed call leaves the requested address in place.
std::int32_t VmcMapDirect(std::uint64_t* addr, std::uint64_t len, std::int32_t prot,
                          std::int32_t flags, std::int64_t direct_memory_start,
                          std::uint64_t alignment, const VmcNameRead& name) {
    if (const std::int32_t status = VmcCheckAddressOut(addr); status != ORBIS_OK) {
        return status;
    }
    const std::uint64_t requested = *addr;
    LOG_INFO(Kernel_Vmm,
             "in_addr = {}, len = {:#x}, prot = {:#x}, flags = {:#x}, phys_addr = {:#x}, alignment "
             "= {:#x}, name = '{}'",
             VmcPtr(requested), len, prot, flags, direct_memory_start, alignment,
             VmcLoggedName(name));
    if (const std::int32_t status = VmcCheckDirectMapping(len, direct_memory_start, alignment);
        status != ORBIS_OK) {
        return status;
    }
    if (const std::int32_t status = VmcCheckWholeName(name); status != ORBIS_OK) {
        return status;
    }
    // This form answers EACCES for executable memory, while sceKernelMapDirectMemory2 and the pool
    // commit answer EINVAL for the same request.
    if (VmcHasExec(prot)) {
        LOG_ERROR(Kernel_Vmm, "Executable permissions are not allowed.");
        return ORBIS_KERNEL_ERROR_EACCES;
    }
    // May clear the Fixed bit in this function's own copy of the flags, which is the copy the
    // request below is built from.
    if (VmcFixedAtZeroRefused(requested, &flags)) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // Three conditions must hold together for an exclusive mapping: a game built for a new enough
    // SDK, no Stack flag, and aliasing not enabled.
    const bool exclusive = g_vmc_sdk_version.load(std::memory_order_relaxed) >= DirectCheckSdk &&
                           (flags & static_cast<std::int32_t>(MemoryMapFlags::Stack)) == 0 &&
                           !g_vmc_dmem_aliasing.load(std::memory_order_relaxed);
    std::uint64_t mapped = requested;
    const std::int32_t status = MemoryManager::Instance().MapMemory(
        &mapped, {.address = requested,
                  .size = len,
                  .prot = static_cast<MemoryProt>(prot),
                  .flags = static_cast<MemoryMapFlags>(flags),
                  .type = VirtualAreaType::Direct,
                  .name = VmcLoggedName(name),
                  .physical = static_cast<Core::PAddr>(direct_memory_start),
                  .exclusive = exclusive,
                  .alignment = alignment});
    LOG_INFO(Kernel_Vmm, "out_addr = {}", VmcPtr(mapped));
    // On failure the manager's status is returned and the caller's address is not written.
    return status != ORBIS_OK ? status : VmcStore(addr, mapped);
}

} // namespace MemoryCallsDetail

std::int32_t sceKernelMapNamedDirectMemory(std::uint64_t* addr, std::uint64_t len,
                                           std::int32_t prot, std::int32_t flags,
                                           std::int64_t direct_memory_start,
                                           std::uint64_t alignment, const char* name) {
    return VmcMapDirect(addr, len, prot, flags, direct_memory_start, alignment, VmcName(name));
}

std::int32_t sceKernelMapDirectMemory(std::uint64_t* addr, std::uint64_t len, std::int32_t prot,
                                      std::int32_t flags, std::int64_t direct_memory_start,
                                      std::uint64_t alignment) {
    // Unnamed maps take the same path under the name "anon", which is a literal and so passes the
    // name checks.
    return VmcMapDirect(addr, len, prot, flags, direct_memory_start, alignment, "anon");
}

// Also sets the memory type of the new mapping. It differs from VmcMapDirect in more than that: it
// has no name, does not apply the fixed-at-zero rule, and decides on exclusive mappings by the
// aliasing switch alone, without looking at the SDK version or the Stack flag.
std::int32_t sceKernelMapDirectMemory2(std::uint64_t* addr, std::uint64_t len,
                                       std::int32_t memory_type, std::int32_t prot,
                                       std::int32_t flags, std::int64_t direct_memory_start,
                                       std::uint64_t alignment) {
    if (const std::int32_t status = VmcCheckAddressOut(addr); status != ORBIS_OK) {
        return status;
    }
    const std::uint64_t requested = *addr;
    LOG_INFO(Kernel_Vmm,
             "in_addr = {}, len = {:#x}, prot = {:#x}, flags = {:#x}, phys_addr = {:#x}, alignment "
             "= {:#x}",
             VmcPtr(requested), len, prot, flags, direct_memory_start, alignment);
    if (const std::int32_t status = VmcCheckDirectMapping(len, direct_memory_start, alignment);
        status != ORBIS_OK) {
        return status;
    }
    if (VmcHasExec(prot)) {
        LOG_ERROR(Kernel_Vmm, "Executable permissions are not allowed.");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    MemoryManager& memory = MemoryManager::Instance();
    std::uint64_t mapped = requested;
    const std::int32_t status = memory.MapMemory(
        &mapped, {.address = requested,
                  .size = len,
                  .prot = static_cast<MemoryProt>(prot),
                  .flags = static_cast<MemoryMapFlags>(flags),
                  .type = VirtualAreaType::Direct,
                  .physical = static_cast<Core::PAddr>(direct_memory_start),
                  .exclusive = !g_vmc_dmem_aliasing.load(std::memory_order_relaxed),
                  .alignment = alignment});
    if (status != ORBIS_OK) {
        return status;
    }
    // Uses the address the manager chose, which can differ from the requested one, so it has to
    // follow the mapping.
    memory.SetDirectMemoryType(mapped, len, memory_type);
    LOG_INFO(Kernel_Vmm, "out_addr = {:#x}", mapped);
    return VmcStore(addr, mapped);
}

namespace MemoryCallsDetail {

// Serves flexible and system memory alike; the two differ in the order of their checks and in
// where a request without an address is placed. Callers can tell the order from the status when
// several arguments are bad at once.
std::int32_t VmcMapFlexible(std::uint64_t* addr, std::uint64_t len, std::int32_t prot,
                            std::int32_t flags, const VmcNameRead& name, VirtualAreaType type) {
    if (const std::int32_t status = VmcCheckAddressOut(addr); status != ORBIS_OK) {
        return status;
    }
    std::uint64_t mapped = *addr;
    const bool system = type == VirtualAreaType::System;
    LOG_INFO(Kernel_Vmm, "in_addr = {}, len = {:#x}, prot = {:#x}, flags = {:#x}, name = '{}'",
             VmcPtr(mapped), len, prot, flags, VmcLoggedName(name));
    if (len == 0 || len % DirectMemoryUnit != 0) {
        LOG_ERROR(Kernel_Vmm, "len is 0 or not 16kb multiple");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // Readability is tested ahead of the length for both kinds, so an unreadable name gives EFAULT
    // before the fixed-at-zero rule is looked at.
    if (const std::int32_t status = VmcCheckName(name); status != ORBIS_OK) {
        return status;
    }
    // System memory applies the SDK rule before it looks at the name's length.
    if (system && VmcFixedAtZeroRefused(mapped, &flags)) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (const std::int32_t status = VmcCheckNameLength(name); status != ORBIS_OK) {
        return status;
    }
    // For flexible memory the name's length comes first: a fixed map at 0 with a name that is too
    // long answers ENAMETOOLONG here, but EINVAL for system memory in a newer game.
    if (!system && VmcFixedAtZeroRefused(mapped, &flags)) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // System memory without an address starts from its own base. This comes after the
    // fixed-at-zero rule, which has to see the 0 the game passed.
    const std::uint64_t requested = system && mapped == 0 ? SystemFlexibleBase : mapped;
    const std::int32_t status =
        MemoryManager::Instance().MapMemory(&mapped, {.address = requested,
                                                      .size = len,
                                                      .prot = static_cast<MemoryProt>(prot),
                                                      .flags = static_cast<MemoryMapFlags>(flags),
                                                      .type = type,
                                                      .name = VmcLoggedName(name)});
    LOG_INFO(Kernel_Vmm, "out_addr = {}", VmcPtr(mapped));
    return status != ORBIS_OK ? status : VmcStore(addr, mapped);
}

} // namespace MemoryCallsDetail

std::int32_t sceKernelMapNamedFlexibleMemory(std::uint64_t* addr, std::uint64_t len,
                                             std::int32_t prot, std::int32_t flags,
                                             const char* name) {
    return VmcMapFlexible(addr, len, prot, flags, VmcName(name), VirtualAreaType::Flexible);
}

std::int32_t sceKernelMapFlexibleMemory(std::uint64_t* addr, std::uint64_t len, std::int32_t prot,
                                        std::int32_t flags) {
    // Unnamed flexible memory also carries the name "anon".
    return VmcMapFlexible(addr, len, prot, flags, "anon", VirtualAreaType::Flexible);
}

std::int32_t sceKernelMapNamedSystemFlexibleMemory(std::uint64_t* addr, std::uint64_t len,
                                                   std::int32_t prot, std::int32_t flags,
                                                   const char* name) {
    return VmcMapFlexible(addr, len, prot, flags, VmcName(name), VirtualAreaType::System);
}

// Claims addresses without giving them memory: the range is mapped with no access. The address is
// both input and output, as in the map calls.
std::int32_t sceKernelReserveVirtualRange(std::uint64_t* addr, std::uint64_t len,
                                          std::int32_t flags, std::uint64_t alignment) {
    if (const std::int32_t status = VmcCheckAddressOut(addr); status != ORBIS_OK) {
        return status;
    }
    std::uint64_t mapped = *addr;
    LOG_INFO(Kernel_Vmm, "addr = {}, len = {:#x}, flags = {:#x}, alignment = {:#x}", VmcPtr(mapped),
             len, flags, alignment);
    if (len == 0 || len % DirectMemoryUnit != 0) {
        LOG_ERROR(Kernel_Vmm, "Map size is either zero or not 16KB aligned!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // Stricter than VmcCheckDirectMapping: the alignment must be a power of two, a multiple of
    // 16KB and within the limit, all at once. 0xC000 is refused here though the direct maps accept
    // it.
    if (alignment != 0 && (!VmcIsPowerOfTwo(alignment) || alignment % DirectMemoryUnit != 0 ||
                           alignment > MaxReserveAlignment)) {
        LOG_ERROR(Kernel_Vmm, "Alignment value is invalid!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (VmcFixedAtZeroRefused(mapped, &flags)) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // The request holds a copy of the address, taken before the manager writes its answer into the
    // same variable.
    const std::int32_t status =
        MemoryManager::Instance().MapMemory(&mapped, {.address = mapped,
                                                      .size = len,
                                                      .prot = MemoryProt::NoAccess,
                                                      .flags = static_cast<MemoryMapFlags>(flags),
                                                      .type = VirtualAreaType::Reserved,
                                                      .alignment = alignment});
    if (status != ORBIS_OK) {
        return status;
    }
    LOG_INFO(Kernel_Vmm, "out_addr = {}", VmcPtr(mapped));
    return VmcStore(addr, mapped);
}

// Picks the kind of memory from the flags and answers the mapped address, or -1 with the guest
// errno set. The address and the length are rounded up to 16KB units first, so a length of 1 maps
// 0x4000 bytes.
void* posix_mmap(std::uint64_t addr, std::uint64_t len, std::int32_t prot, std::int32_t flags,
                 std::int32_t fd, std::int64_t offset) {
    LOG_INFO(Kernel_Vmm,
             "called addr = {}, len = {:#x}, prot = {:#x}, flags = {:#x}, fd = {}, phys_addr = "
             "{:#x}",
             VmcPtr(addr), len, prot, flags, fd, offset);
    // The failure value is -1 and not null, so callers must compare with -1.
    void* const failed = reinterpret_cast<void*>(-1);
    if (len == 0) {
        *__Error() = POSIX_EINVAL;
        LOG_ERROR(Kernel_Vmm, "Invalid length");
        return failed;
    }
    const std::uint64_t aligned = VmcAlignUpSaturating(addr, DirectMemoryUnit);
    const auto has = [flags](MemoryMapFlags flag) {
        return (flags & static_cast<std::int32_t>(flag)) != 0;
    };
    // A fixed mapping has to land exactly where it was asked for, so an address that rounding
    // would move is refused. Without the flag the address is a wish and 0x10001 simply becomes
    // 0x14000.
    if (has(MemoryMapFlags::Fixed) && aligned != addr) {
        *__Error() = POSIX_EINVAL;
        LOG_ERROR(Kernel_Vmm, "Misaligned input address");
        return failed;
    }
    const std::uint64_t length = VmcAlignUpSaturating(len, DirectMemoryUnit);
    MemoryManager& memory = MemoryManager::Instance();
    const auto map_flags = static_cast<MemoryMapFlags>(flags);
    std::uint64_t out = 0;
    std::int32_t status = ORBIS_OK;
    // The first matching flag decides, so Anonymous wins over Stack, Stack over Void, and a file
    // is used when none of the three is set. The descriptor and the offset matter in the file case
    // alone.
    if (has(MemoryMapFlags::Anonymous)) {
        status = memory.MapMemory(&out, {.address = aligned,
                                         .size = length,
                                         .prot = static_cast<MemoryProt>(prot),
                                         .flags = map_flags,
                                         .type = has(MemoryMapFlags::System)
                                                     ? VirtualAreaType::System
                                                     : VirtualAreaType::Flexible});
    } else if (has(MemoryMapFlags::Stack)) {
        status = memory.MapMemory(&out, {.address = aligned,
                                         .size = length,
                                         .prot = static_cast<MemoryProt>(prot),
                                         .flags = map_flags,
                                         .type = VirtualAreaType::Stack});
    } else if (has(MemoryMapFlags::Void)) {
        // The requested protection is dropped here, as a reserved range has no access.
        status = memory.MapMemory(&out, {.address = aligned,
                                         .size = length,
                                         .prot = MemoryProt::NoAccess,
                                         .flags = map_flags,
                                         .type = VirtualAreaType::Reserved});
    } else {
        // The file's offset is passed on as given, without rounding; the address and the length
        // are the rounded ones.
        status = VmcMapGuestFile(&out, aligned, length, prot, flags, fd, offset);
    }
    // The branches above answer with kernel statuses, and this is the one place where they become
    // an errno.
    if (status != ORBIS_OK) {
        SetErrnoFromSceKernelError(status);
        LOG_ERROR(Kernel_Vmm, "error = {}", *__Error());
        return failed;
    }
    LOG_INFO(Kernel_Vmm, "addr_out = {}", VmcPtr(out));
    return reinterpret_cast<void*>(out);
}

std::int32_t sceKernelMmap(std::uint64_t addr, std::uint64_t len, std::int32_t prot,
                           std::int32_t flags, std::int32_t fd, std::int64_t offset,
                           std::uint64_t* res) {
    // Refused before anything is mapped: a mapping nobody learns of could never be freed.
    if (const std::int32_t status = VmcCheckAddressOut(res); status != ORBIS_OK) {
        return status;
    }
    // Goes through the POSIX form, so a failure also leaves the guest errno set. The errno is
    // turned back into a status right away on the same thread: 22 comes out as 0x80020016.
    void* const mapped = posix_mmap(addr, len, prot, flags, fd, offset);
    if (mapped == reinterpret_cast<void*>(-1)) {
        return ErrnoToSceKernelError(*__Error());
    }
    return VmcStore(res, reinterpret_cast<std::uint64_t>(mapped));
}

// Just an empty length is refused here; the address and the length go to the manager without being
// rounded.
std::int32_t sceKernelMunmap(std::uint64_t addr, std::uint64_t len) {
    LOG_INFO(Kernel_Vmm, "addr = {}, len = {:#x}", VmcPtr(addr), len);
    if (len == 0) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    return MemoryManager::Instance().UnmapMemory(addr, len);
}

std::int32_t posix_munmap(std::uint64_t addr, std::uint64_t len) {
    const std::int32_t status = sceKernelMunmap(addr, len);
    // Failing statuses are negative as 32-bit numbers; anything else is returned unchanged.
    if (status < 0) {
        LOG_ERROR(Kernel_Pthread, "posix_munmap: error = {}", status);
        return VmcFailWithStatus(status);
    }
    return status;
}

// Gives the pages of a range back to the host while the range itself stays mapped. The address and
// the length must both be whole 16KB units, since a partly covered page cannot be dropped.
std::int32_t sceKernelReleaseFlexibleMemory(std::uint64_t addr, std::uint64_t len) {
    if (addr == 0 || len == 0 || addr % DirectMemoryUnit != 0 || len % DirectMemoryUnit != 0) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    LOG_DEBUG(Kernel_Vmm, "addr = {}, len = {:#x}", VmcPtr(addr), len);
    // Dropping pages outside the game's mappings would zero the program's own memory.
    if (!MemoryManager::Instance().IsRangeMapped(addr, len)) {
        LOG_ERROR(Kernel_Vmm, "addr = {:#x} len = {:#x} is not mapped guest memory", addr, len);
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // The advice discards contents at once: private anonymous memory reads as zeros on the next
    // access.
    if (madvise(reinterpret_cast<void*>(addr), len, MADV_DONTNEED) != 0) {
        LOG_ERROR(Kernel_Vmm, "madvise failed: {}", Common::LastErrorText());
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    return ORBIS_OK;
}

// Reports what is still free, where sceKernelConfiguredFlexibleMemorySize reports the total.
std::int32_t sceKernelAvailableFlexibleMemorySize(std::uint64_t* size_out) {
    if (const std::int32_t status = VmcCheckOutput(size_out); status != ORBIS_OK) {
        return status;
    }
    *size_out = MemoryManager::Instance().GetAvailableFlexibleSize();
    LOG_INFO(Kernel_Vmm, "called size = {:#x}", *size_out);
    return ORBIS_OK;
}

std::int32_t sceKernelConfiguredFlexibleMemorySize(std::uint64_t* size_out) {
    if (const std::int32_t status = VmcCheckOutput(size_out); status != ORBIS_OK) {
        return status;
    }
    *size_out = MemoryManager::Instance().GetTotalFlexibleSize();
    return ORBIS_OK;
}

std::int32_t sceKernelMprotect(std::uint64_t addr, std::uint64_t size, std::int32_t prot) {
    LOG_INFO(Kernel_Vmm, "called addr = {}, size = {:#x}, prot = {:#x}", VmcPtr(addr), size, prot);
    // Passing no memory type leaves the type of the range as it is.
    return VmcProtectPages(addr, size, prot, std::nullopt);
}

std::int32_t posix_mprotect(std::uint64_t addr, std::uint64_t size, std::int32_t prot) {
    const std::int32_t status = sceKernelMprotect(addr, size, prot);
    // The POSIX form shares the work and changes the shape of a failure: -1, with the status moved
    // into the guest errno.
    return status < 0 ? VmcFailWithStatus(status) : status;
}

std::int32_t sceKernelMtypeprotect(std::uint64_t addr, std::uint64_t size, std::int32_t memory_type,
                                   std::int32_t prot) {
    LOG_INFO(Kernel_Vmm, "called addr = {}, size = {:#x}, prot = {:#x}", VmcPtr(addr), size, prot);
    // Checked before the protection is touched, so a bad type leaves the range unchanged.
    if (VmcMemoryTypeRefused(memory_type)) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    return VmcProtectPages(addr, size, prot, memory_type);
}

std::int32_t sceKernelQueryMemoryProtection(std::uint64_t addr, std::uint64_t* start_out,
                                            std::uint64_t* end_out, std::int32_t* prot_out) {
    if (VmcOutputsRefused(start_out, end_out, prot_out)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    // The protection is fetched into a local because the guest's output is a 32-bit integer and
    // the manager writes a MemoryProt. Null is passed on when the game did not ask for it.
    MemoryProt prot = MemoryProt::NoAccess;
    const std::int32_t status = MemoryManager::Instance().QueryProtection(
        addr, start_out, end_out, prot_out != nullptr ? &prot : nullptr);
    // On failure the game's protection output keeps its old value.
    if (status == ORBIS_OK && prot_out != nullptr) {
        *prot_out = static_cast<std::int32_t>(prot);
    }
    return status;
}

std::int32_t sceKernelVirtualQuery(std::uint64_t addr, std::int32_t flags,
                                   OrbisVirtualRangeInfo* info, std::uint64_t info_size) {
    (void)info_size;
    LOG_INFO(Kernel_Vmm, "called addr = {}, flags = {:#x}", VmcPtr(addr), flags);
    // The whole record must be writable whatever size the caller states, since info_size is
    // ignored. A null record passes this test and reaches the manager.
    if (VmcOutputsRefused(info)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    return MemoryManager::Instance().VirtualQuery(addr, flags, info);
}

std::int32_t sceKernelIsStack(std::uint64_t addr, std::uint64_t* start_out,
                              std::uint64_t* end_out) {
    LOG_DEBUG(Kernel_Vmm, "called, addr = {}", VmcPtr(addr));
    // Either bound may be left out with a null; the manager receives the pointers unchanged.
    if (VmcOutputsRefused(start_out, end_out)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    return MemoryManager::Instance().IsStack(addr, start_out, end_out);
}

std::int32_t sceKernelSetVirtualRangeName(std::uint64_t addr, std::uint64_t len, const char* name) {
    // Kept so that the checks and the naming below use one reading of the pointer and agree on the
    // length.
    const VmcNameRead read = VmcName(name);
    if (const std::int32_t status = VmcCheckWholeName(read); status != ORBIS_OK) {
        return status;
    }
    return MemoryManager::Instance().NameVirtualRange(addr, len, VmcLoggedName(read));
}

std::int32_t sceKernelClearVirtualRangeName(std::uint64_t addr, std::uint64_t len) {
    // Goes straight to the manager with an empty name, so none of the name checks apply.
    return MemoryManager::Instance().NameVirtualRange(addr, len, "");
}

// Checks the range and does nothing else: no page is locked on the host, and success means just
// that the arguments were plausible.
std::int32_t posix_mlock(std::uint64_t addr, std::uint64_t len) {
    if (VmcLockRangeRefused(addr, len)) {
        return FailWith(POSIX_EINVAL);
    }
    LOG_DEBUG(Kernel_Vmm, "(STUBBED) addr = {}, len = {:#x}", VmcPtr(addr), len);
    return 0;
}

std::int32_t posix_munlock(std::uint64_t addr, std::uint64_t len) {
    // No lock was taken, so there is none to undo; unlocking needs the same range check and
    // nothing more.
    return posix_mlock(addr, len);
}

std::int32_t sceKernelMlock(std::uint64_t addr, std::uint64_t len) {
    // Answers with a status yet also sets the guest errno to EINVAL, where posix_mlock sets the
    // errno and answers -1.
    if (VmcLockRangeRefused(addr, len)) {
        *__Error() = POSIX_EINVAL;
        LOG_ERROR(Kernel_Vmm, "addr = {}, len = {:#x}, error = {:#x}", VmcPtr(addr), len,
                  POSIX_EINVAL);
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    LOG_DEBUG(Kernel_Vmm, "(STUBBED) addr = {}, len = {:#x}", VmcPtr(addr), len);
    return ORBIS_OK;
}

std::int32_t sceKernelMunlock(std::uint64_t addr, std::uint64_t len) {
    return sceKernelMlock(addr, len);
}

// Writes nothing back and accepts any range and flags; the call is logged and reported as
// successful.
std::int32_t posix_msync(std::uint64_t addr, std::uint64_t len, std::int32_t flags) {
    LOG_ERROR(Kernel_Vmm, "(STUBBED) called, addr = {}, len = {:#x}, flags = {}", VmcPtr(addr), len,
              flags);
    return 0;
}

std::int32_t sceKernelSetPrtAperture(std::int32_t id, std::uint64_t addr, std::uint64_t size) {
    // The cast turns a negative id into a large number, so one comparison covers both ends. The
    // address is bounded before the size is compared with the room above it, so that subtraction
    // cannot wrap.
    if (static_cast<std::uint32_t>(id) >= PrtApertureCount || addr % PrtApertureAlignment != 0 ||
        addr < PrtApertureStart || addr > PrtApertureEnd || size > PrtApertureEnd - addr) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    LOG_WARNING(Kernel_Vmm,
                "PRT aperture id = {}, address = {:#x}, size = {:#x} is set but not used", id, addr,
                size);
    // The range is given to the manager and also kept in the table below, which is where
    // sceKernelGetPrtAperture reads it back.
    MemoryManager::Instance().SetPrtArea(static_cast<std::uint32_t>(id), addr, size);
    std::scoped_lock lk{g_vmc_prt_mutex};
    g_vmc_prt_apertures[static_cast<std::size_t>(id)] = VmcPrtAperture{addr, size};
    return ORBIS_OK;
}

std::int32_t sceKernelGetPrtAperture(std::int32_t id, std::uint64_t* addr_out,
                                     std::uint64_t* size_out) {
    // The id is tested in the same way as in the set call, which makes it a valid index for the
    // table below.
    if (static_cast<std::uint32_t>(id) >= PrtApertureCount || addr_out == nullptr ||
        size_out == nullptr) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (VmcOutputsRefused(addr_out, size_out)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    std::scoped_lock lk{g_vmc_prt_mutex};
    *addr_out = g_vmc_prt_apertures[static_cast<std::size_t>(id)].address;
    *size_out = g_vmc_prt_apertures[static_cast<std::size_t>(id)].size;
    return ORBIS_OK;
}

std::int32_t sceKernelIsAddressSanitizerEnabled() {
    LOG_DEBUG(Kernel, "called");
    return 0;
}

std::int32_t sceKernelBatchMap(OrbisBatchMapEntry* entries, std::int32_t count,
                               std::int32_t* processed_out) {
    // Maps at exactly the addresses named in the entries by using the Fixed flag;
    // sceKernelBatchMap2 lets the caller choose the flags.
    return sceKernelBatchMap2(entries, count, processed_out,
                              static_cast<std::int32_t>(MemoryMapFlags::Fixed));
}

// Runs the entries in order and stops at the first failure, without undoing the ones before it.
// The count reported is then the index of the failing entry: if the third of three fails, it is 2.
// A count of 0 or less runs nothing and succeeds.
std::int32_t sceKernelBatchMap2(OrbisBatchMapEntry* entries, std::int32_t count,
                                std::int32_t* processed_out, std::int32_t flags) {
    std::int32_t processed = 0;
    std::int32_t result = ORBIS_OK;
    // Not returned at once: a missing list still reports 0 processed entries through the output,
    // and an output that cannot be written takes precedence as EFAULT.
    if (count > 0 && entries == nullptr) {
        result = ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (VmcOutputsRefused(processed_out)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    for (; result == ORBIS_OK && processed < count; ++processed) {
        // Looked at entry by entry: an earlier entry may have unmapped a later one.
        if (!Core::GuestCanWrite(&entries[processed], sizeof(OrbisBatchMapEntry))) {
            result = ORBIS_KERNEL_ERROR_EFAULT;
            break;
        }
        // A reference into guest memory and not a copy, because the two map operations write the
        // address they got back into the entry's start. That is also why the entry must be
        // writable and not just readable.
        OrbisBatchMapEntry& entry = entries[processed];
        const auto operation = static_cast<BatchMapOperation>(entry.operation);
        // Tested on the raw number. The switch below has no default, so an unknown operation that
        // got through would leave the result at success and count as processed.
        if (entry.length == 0 || entry.operation < 0 ||
            entry.operation > static_cast<std::int32_t>(BatchMapOperation::TypeProtect)) {
            result = ORBIS_KERNEL_ERROR_EINVAL;
            break;
        }
        switch (operation) {
        case BatchMapOperation::MapDirect:
            // The entry's offset is the position in direct memory. The alignment of 0 asks for
            // none.
            result = VmcMapDirect(&entry.start, entry.length, entry.protection, flags,
                                  static_cast<std::int64_t>(entry.offset), 0, "anon");
            break;
        case BatchMapOperation::Unmap:
            result = sceKernelMunmap(entry.start, entry.length);
            break;
        case BatchMapOperation::Protect:
            result = sceKernelMprotect(entry.start, entry.length, entry.protection);
            break;
        case BatchMapOperation::MapFlexible:
            result = VmcMapFlexible(&entry.start, entry.length, entry.protection, flags, "anon",
                                    VirtualAreaType::Flexible);
            break;
        case BatchMapOperation::TypeProtect:
            // Of the five operations, this one alone uses the entry's memory type.
            result = sceKernelMtypeprotect(entry.start, entry.length, entry.memory_type,
                                           entry.protection);
            break;
        }
        // Leaves the loop before the count goes up, so the failing entry is not counted as
        // processed.
        if (result != ORBIS_OK) {
            LOG_ERROR(Kernel_Vmm, "failed with error code {:#x}",
                      static_cast<std::uint32_t>(result));
            break;
        }
    }
    return VmcStoreProcessed(processed_out, processed, result);
}

// Works in 64KB units and answers a physical start, as the direct allocation does, but reports a
// lack of room as ENOMEM instead of EAGAIN.
std::int32_t sceKernelMemoryPoolExpand(std::uint64_t search_start, std::uint64_t search_end,
                                       std::uint64_t len, std::uint64_t alignment,
                                       std::uint64_t* phys_addr_out) {
    // Makes sure the range is not empty or reversed, so that the subtraction further down cannot
    // wrap.
    if (search_end <= search_start) {
        LOG_ERROR(Kernel_Vmm, "Provided address range is invalid!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (len == 0 || len % PoolCommitUnit != 0) {
        LOG_ERROR(Kernel_Vmm, "Provided length {:#x} is invalid!", len);
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (alignment % PoolCommitUnit != 0) {
        LOG_ERROR(Kernel_Vmm, "Alignment {:#x} is invalid!", alignment);
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // Refused before the pool grows, for an expansion whose address cannot be reported would be
    // lost to the game.
    if (const std::int32_t status = VmcCheckPhysicalOut(phys_addr_out); status != ORBIS_OK) {
        return status;
    }
    if (search_end - search_start < len || search_end < len) {
        LOG_ERROR(Kernel_Vmm,
                  "Provided address range is too small! searchStart = {:#x}, searchEnd = {:#x}, "
                  "length = {:#x}",
                  search_start, search_end, len);
        return ORBIS_KERNEL_ERROR_ENOMEM;
    }
    const std::int64_t phys =
        MemoryManager::Instance().PoolExpand(search_start, search_end, len, alignment);
    // As in the direct allocation, -1 means failure and 0 is a valid physical address.
    if (phys == -1) {
        return ORBIS_KERNEL_ERROR_ENOMEM;
    }
    *phys_addr_out = static_cast<std::uint64_t>(phys);
    LOG_INFO(Kernel_Vmm,
             "searchStart = {:#x}, searchEnd = {:#x}, len = {:#x}, alignment = {:#x}, physAddrOut "
             "= {:#x}",
             search_start, search_end, len, alignment, *phys_addr_out);
    return ORBIS_OK;
}

// Sets addresses aside for a pool with no access; sceKernelMemoryPoolCommit is the call that asks
// for usable memory in them. The wish comes in by value and the result goes out through a separate
// pointer, unlike the map calls that use one variable for both.
std::int32_t sceKernelMemoryPoolReserve(std::uint64_t addr_in, std::uint64_t len,
                                        std::uint64_t alignment, std::int32_t flags,
                                        std::uint64_t* addr_out) {
    LOG_INFO(Kernel_Vmm, "addr_in = {}, len = {:#x}, alignment = {:#x}, flags = {:#x}",
             VmcPtr(addr_in), len, alignment, flags);
    if (len == 0 || len % PoolReserveUnit != 0) {
        LOG_ERROR(Kernel_Vmm, "Map size is either zero or not 2MB aligned!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // The alignment may be a power of two of any size or a multiple of 2MB; just a value that is
    // neither is refused.
    if (alignment != 0 && !VmcIsPowerOfTwo(alignment) && alignment % PoolReserveUnit != 0) {
        LOG_ERROR(Kernel_Vmm, "Alignment value is invalid!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (const std::int32_t status = VmcCheckAddressOut(addr_out); status != ORBIS_OK) {
        return status;
    }
    std::uint64_t mapped = 0;
    // An alignment of 0 becomes 2MB, so the manager gets a non-zero alignment in either case. The
    // fixed-at-zero rule is not applied here.
    const std::int32_t status = MemoryManager::Instance().MapMemory(
        &mapped, {.address = addr_in,
                  .size = len,
                  .prot = MemoryProt::NoAccess,
                  .flags = static_cast<MemoryMapFlags>(flags),
                  .type = VirtualAreaType::PoolReserved,
                  .alignment = alignment == 0 ? PoolReserveUnit : alignment});
    return status != ORBIS_OK ? status : VmcStore(addr_out, mapped);
}

std::int32_t sceKernelMemoryPoolCommit(std::uint64_t addr, std::uint64_t len,
                                       std::int32_t memory_type, std::int32_t prot,
                                       std::int32_t flags) {
    // The range is judged first, then the protection, then the memory type; the order decides the
    // log message when several are wrong, as each gives EINVAL.
    if (const std::int32_t status = VmcCheckPoolRange(addr, len); status != ORBIS_OK) {
        return status;
    }
    if (VmcHasExec(prot)) {
        LOG_ERROR(Kernel_Vmm, "Executable permissions are not allowed.");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (VmcMemoryTypeRefused(memory_type)) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    LOG_INFO(Kernel_Vmm, "addr = {}, len = {:#x}, type = {:#x}, prot = {:#x}, flags = {:#x}",
             VmcPtr(addr), len, memory_type, prot, flags);
    // The flags have been logged above and go no further; the manager gets the range, the
    // protection and the type.
    return MemoryManager::Instance().PoolCommit(addr, len, static_cast<MemoryProt>(prot),
                                                memory_type);
}

// The range must meet the same 64KB rule as a commit. The flags are logged and not passed on.
std::int32_t sceKernelMemoryPoolDecommit(std::uint64_t addr, std::uint64_t len,
                                         std::int32_t flags) {
    if (const std::int32_t status = VmcCheckPoolRange(addr, len); status != ORBIS_OK) {
        return status;
    }
    LOG_INFO(Kernel_Vmm, "addr = {}, len = {:#x}, flags = {:#x}", VmcPtr(addr), len, flags);
    return MemoryManager::Instance().PoolDecommit(addr, len);
}

// Works like sceKernelBatchMap2, with entries run in order up to the first failure and the index
// of that entry as the count. A missing list is refused here even when the count is 0, and nothing
// is stored through the output then.
std::int32_t sceKernelMemoryPoolBatch(const OrbisPoolBatchEntry* entries, std::int32_t count,
                                      std::int32_t* processed_out) {
    if (entries == nullptr) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (VmcOutputsRefused(processed_out)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    std::int32_t processed = 0;
    std::int32_t result = ORBIS_OK;
    for (; processed < count; ++processed) {
        // Looked at entry by entry: an earlier entry may have unmapped a later one.
        if (!Core::GuestCanRead(&entries[processed], sizeof(OrbisPoolBatchEntry))) {
            result = ORBIS_KERNEL_ERROR_EFAULT;
            break;
        }
        // The entries are read and not changed, so read access is enough, unlike for the map
        // batch.
        const OrbisPoolBatchEntry& entry = entries[processed];
        switch (static_cast<PoolBatchOperation>(entry.operation)) {
        case PoolBatchOperation::Commit:
            result = sceKernelMemoryPoolCommit(entry.address, entry.length, entry.memory_type,
                                               entry.protection, entry.flags);
            break;
        case PoolBatchOperation::Decommit:
            result = sceKernelMemoryPoolDecommit(entry.address, entry.length, entry.flags);
            break;
        case PoolBatchOperation::Protect:
            // Changes the protection through the general call, so the range is widened to 16KB
            // pages and not to the pool's 64KB units.
            result = sceKernelMprotect(entry.address, entry.length, entry.protection);
            break;
        case PoolBatchOperation::TypeProtect:
            result = sceKernelMtypeprotect(entry.address, entry.length, entry.memory_type,
                                           entry.protection);
            break;
        case PoolBatchOperation::Move:
            // A move ends the batch with EINVAL; entries before it stay done and the ones after it
            // do not run.
            LOG_ERROR(Kernel_Vmm, "Moving pooled memory is not supported");
            result = ORBIS_KERNEL_ERROR_EINVAL;
            break;
        // Catches unknown operation numbers, negative ones included, so no range test is needed
        // before the switch.
        default:
            result = ORBIS_KERNEL_ERROR_EINVAL;
            break;
        }
        if (result != ORBIS_OK) {
            break;
        }
    }
    return VmcStoreProcessed(processed_out, processed, result);
}

std::int32_t sceKernelMemoryPoolGetBlockStats(OrbisPoolBlockStats* stats, std::uint64_t size) {
    LOG_WARNING(Kernel_Vmm, "called");
    // Asking for no bytes succeeds before the pointer is looked at, so null is fine with a size of
    // 0.
    if (size == 0) {
        return ORBIS_OK;
    }
    if (stats == nullptr) {
        LOG_ERROR(Kernel_Vmm, "Block stats cannot be null");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // Writes no more than the caller asked for and no more than the record holds: a size of 8 gets
    // the first 8 bytes, and a larger size than the record leaves the caller's remaining bytes
    // untouched.
    const std::uint64_t written = std::min<std::uint64_t>(size, sizeof(OrbisPoolBlockStats));
    if (!Core::GuestCanWrite(stats, written)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    // Filled as a local first because the manager needs a complete record to write to, while the
    // caller's buffer may be shorter.
    OrbisPoolBlockStats record{};
    MemoryManager::Instance().GetPoolBlockStats(&record);
    std::memcpy(stats, &record, written);
    return ORBIS_OK;
}

void RegisterMemory(Core::Loader::SymbolsResolver* sym) {
    std::uint32_t sdk_version = 0;
    // A missing SDK version is treated as fatal, because the fixed-at-zero rule and the exclusive
    // direct mappings both depend on it.
    ASSERT_MSG(sceKernelGetCompiledSdkVersion(&sdk_version) == ORBIS_OK,
               "Failed to get compiled SDK verision.");
    // Stored before the calls are registered, so none of them can run with the initial 0.
    g_vmc_sdk_version.store(sdk_version, std::memory_order_relaxed);

    const LibExports in{sym, "libkernel", KernelLibraryVersion, KernelModuleName};
    // Registers one function under the same id twice, once with the default library name and once
    // for libScePosix. It is used for the POSIX-named calls.
    const auto both = [&in](const char* nid, auto function) {
        in(nid, function);
        in(nid, "libScePosix", function);
    };
    // Direct memory.
    in("rTXw65xmLIA", sceKernelAllocateDirectMemory);
    in("B+vc2AO2Zrc", sceKernelAllocateMainDirectMemory);
    in("MBuItvba6z8", sceKernelReleaseDirectMemory);
    in("hwVSPCmp5tM", sceKernelCheckedReleaseDirectMemory);
    in("C0f7TJcbfac", sceKernelAvailableDirectMemorySize);
    in("pO96TwzOm5E", sceKernelGetDirectMemorySize);
    in("BHouLQzh0X0", sceKernelDirectMemoryQuery);
    in("BC+OG5m9+bw", sceKernelGetDirectMemoryType);
    // The same id is offered under a second library name, and both lead to the one aliasing
    // switch.
    in("usHTMoFoBTM", "libkernel_dmem_aliasing2", sceKernelEnableDmemAliasing);
    in("usHTMoFoBTM", sceKernelEnableDmemAliasing);
    // Mappings.
    in("NcaWUxfMNIQ", sceKernelMapNamedDirectMemory);
    in("L-Q3LEjIbgA", sceKernelMapDirectMemory);
    in("BQQniolj9tQ", sceKernelMapDirectMemory2);
    in("mL8NDH86iQI", sceKernelMapNamedFlexibleMemory);
    in("IWIBBdTHit4", sceKernelMapFlexibleMemory);
    in("kc+LEEIYakc", sceKernelMapNamedSystemFlexibleMemory);
    in("7oxv3PPCumo", sceKernelReserveVirtualRange);
    both("BPE9s9vQQXo", posix_mmap);
    in("PGhQHd-dzv8", sceKernelMmap);
    in("cQke9UuBQOk", sceKernelMunmap);
    both("UqDGjXA5yUM", posix_munmap);
    in("teiItL2boFw", sceKernelReleaseFlexibleMemory);
    in("aNz11fnnzi4", sceKernelAvailableFlexibleMemorySize);
    // A further library name for the call registered just above.
    in("aNz11fnnzi4", "libkernel_avlfmem", sceKernelAvailableFlexibleMemorySize);
    in("n1-v6FgU7MQ", sceKernelConfiguredFlexibleMemorySize);
    // Protection, names and queries.
    in("vSMAm3cxYTY", sceKernelMprotect);
    both("YQOfxL4QfeU", posix_mprotect);
    in("9bfdLIyuwCY", sceKernelMtypeprotect);
    in("WFcfL2lzido", sceKernelQueryMemoryProtection);
    in("rVjRvHJ0X6c", sceKernelVirtualQuery);
    in("yDBwVAolDgg", sceKernelIsStack);
    in("DGMG3JshrZU", sceKernelSetVirtualRangeName);
    in("mkgXxsoxWHg", sceKernelClearVirtualRangeName);
    in("3k6kx-zOOSQ", sceKernelMlock);
    both("mTBZfEal2Bw", posix_mlock);
    in("xQIIfJ860sk", sceKernelMunlock);
    both("OG4RsDwLguo", posix_munlock);
    both("tZY4+SZNFhA", posix_msync);
    in("BohYr-F7-is", sceKernelSetPrtAperture);
    in("L0v2Go5jOuM", sceKernelGetPrtAperture);
    in("jh+8XiK4LeE", sceKernelIsAddressSanitizerEnabled);
    // Batch maps and pools.
    in("2SKEx6bSq-4", sceKernelBatchMap);
    in("kBJzF8x4SyE", sceKernelBatchMap2);
    in("qCSfqDILlns", sceKernelMemoryPoolExpand);
    in("pU-QydtGcGY", sceKernelMemoryPoolReserve);
    in("Vzl66WmfLvk", sceKernelMemoryPoolCommit);
    in("LXo1tpFqJGs", sceKernelMemoryPoolDecommit);
    in("YN878uKRBbE", sceKernelMemoryPoolBatch);
    in("bvD+95Q6asU", sceKernelMemoryPoolGetBlockStats);
}

} // namespace Libraries::Kernel
