/*
 * Keeps the list of modules with thread-local data and makes the memory each thread uses for it.
 * RegisterModule numbers the modules, and AllocateThreadTls then builds areas that hold room for
 * the first one's block plus the TCB. GetTlsAddress makes other blocks on demand and records them
 * in the calling thread's vector, tcb_dtv. Both go through AllocateBlock, which notes the heap
 * each block came from so that FreeThreadTls can return it there. One mutex guards the shared
 * state and is not recursive, so it is released before AllocateBlock or a guest heap function is
 * called.
 */
#include "core/tls_area.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "common/logging/log.h"
#include "core/guest_host_areas.h"
#include "core/libraries/kernel/threads/tcb.h"
#include "core/tls.h"

namespace Core {

namespace TlsAreaDetail {

constexpr std::uint64_t MinAreaAlign = 16;

// `align` must be a power of two for the mask to work, and the sum may wrap; sizes that come from
// a module's header go through CheckedAlignUp first.
constexpr std::uint64_t AlignUp(std::uint64_t value, std::uint64_t align) {
    return (value + align - 1) & ~(align - 1);
}

// `value` rounded up to `align` (a power of two); false when that does not fit in 64 bits.
bool CheckedAlignUp(std::uint64_t value, std::uint64_t align, std::uint64_t* out) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(value, align - 1, &sum)) {
        return false;
    }
    *out = sum & ~(align - 1);
    return true;
}

} // namespace TlsAreaDetail

using namespace TlsAreaDetail;

std::uint64_t EffectiveTlsAlign(std::uint64_t p_align, std::uint64_t p_vaddr) {
    // Zero or a value that is no power of two would break the rounding masks, so it counts as no
    // alignment.
    if (p_align == 0 || !std::has_single_bit(p_align)) {
        return 1;
    }
    if (p_vaddr == 0) {
        return p_align;
    }
    // Isolates the lowest set bit, the largest power of two that divides the address: 0x1010 gives
    // 0x10, so a header alignment of 0x40 drops to 0x10.
    const std::uint64_t address_align = p_vaddr & (~p_vaddr + 1);
    return std::min(p_align, address_align);
}

TlsModuleInfo MakeTlsModuleInfo(std::uint64_t image_addr, std::uint64_t p_vaddr,
                                std::uint64_t p_filesz, std::uint64_t p_memsz,
                                std::uint64_t p_align) {
    TlsModuleInfo tls;
    tls.align = EffectiveTlsAlign(p_align, p_vaddr);
    tls.image_addr = image_addr;
    // The copy into a block is bounded by the memory size, even when the header claims more file
    // bytes.
    tls.image_size = std::min(p_filesz, p_memsz);
    if (!CheckedAlignUp(p_memsz, tls.align, &tls.aligned_size)) {
        tls.aligned_size = ~std::uint64_t{0}; // refused when registered
    }
    return tls;
}

TlsArea& TlsArea::Instance() {
    // Never destroyed: guest threads may free their areas while the process exits.
    static TlsArea* instance = new TlsArea();
    return *instance;
}

std::uint32_t TlsArea::RegisterModule(TlsModuleInfo& tls) {
    if (tls.aligned_size == 0) {
        tls.index = 0;
        tls.offset = 0;
        return 0;
    }
    if (tls.aligned_size > MaxTlsBlockSize || tls.align > MaxTlsAlign ||
        tls.image_size > tls.aligned_size) {
        LOG_ERROR(Core_Linker, "Refusing a thread-local block of {:#x} bytes aligned to {:#x}",
                  tls.aligned_size, tls.align);
        tls.index = 0;
        tls.offset = 0;
        return 0;
    }
    std::scoped_lock lk{mutex};
    // Indices start at 1 because 0 means no TLS; the entry sits at index - 1.
    tls.index = static_cast<std::uint32_t>(modules.size() + 1);
    tls.offset = 0;
    if (tls.index == 1) {
        if (area_handed_out) {
            LOG_WARNING(Core_Linker,
                        "TLS of module {} arrives after the first thread: no static "
                        "block",
                        tls.index);
        } else {
            // The offset keeps the module's own rounding while the area's size is rounded to at
            // least 16. A block of 0x28 bytes aligned to 8 gets offset 0x28 and a static size of
            // 0x30.
            tls.offset = tls.aligned_size;
            static_tls_size = AlignUp(tls.aligned_size, std::max(MinAreaAlign, tls.align));
        }
    }
    // The registry stores a copy, so index and offset have to be final by now.
    modules.push_back(tls);
    ++generation;
    return tls.index;
}

TlsValues TlsArea::Values() const {
    std::scoped_lock lk{mutex};
    TlsValues values;
    values.static_tls_size = static_tls_size;
    values.max_module_index = modules.size();
    values.generation = generation;
    // A first module without a static block has offset 0, and the main fields then stay zero.
    if (!modules.empty() && modules[0].offset != 0) {
        values.main_image_addr = modules[0].image_addr;
        values.main_image_size = modules[0].image_size;
        values.main_offset = modules[0].offset;
        values.main_index = modules[0].index;
    }
    return values;
}

// Returns zeroed memory, or null after logging. The guest heap is used only when asked for and
// when its table has both functions; if its malloc fails, there is no second try on the host heap.
void* TlsArea::AllocateBlock(std::uint64_t size, std::uint64_t align, bool use_guest) {
    align = std::max(align, MinAreaAlign);
    const GuestHeapApi* api = nullptr;
    if (use_guest) {
        std::scoped_lock lk{mutex};
        api = heap_api;
    }
    void* raw = nullptr;
    void* block = nullptr;
    std::uint64_t padded = 0;
    std::uint64_t rounded = 0;
    // `padded` leaves room to move the start up to the alignment, `rounded` is the multiple of it
    // that aligned_alloc expects. For 0x130 bytes aligned to 0x20 they are 0x150 and 0x140; a raw
    // pointer 0x1010 then yields block 0x1020, ending at 0x1150 within the raw end 0x1160.
    if (align > MaxTlsAlign || __builtin_add_overflow(size, align, &padded) ||
        !CheckedAlignUp(size, align, &rounded)) {
        LOG_ERROR(Core_Linker, "A TLS block of {:#x} bytes aligned to {:#x} cannot be made", size,
                  align);
        return nullptr;
    }
    if (api != nullptr && api->malloc != nullptr && api->free != nullptr) {
        // The game's malloc promises no more than 16 bytes of alignment.
        raw = api->malloc(padded);
        if (raw != nullptr) {
            block = reinterpret_cast<void*>(AlignUp(reinterpret_cast<std::uint64_t>(raw), align));
        }
    } else {
        // From here on a null `api` means the host heap, also for a table that lacks a function.
        api = nullptr;
        raw = std::aligned_alloc(align, rounded);
        block = raw;
    }
    if (block == nullptr) {
        LOG_ERROR(Core_Linker, "Unable to allocate a TLS block of {:#x} bytes", size);
        return nullptr;
    }
    std::memset(block, 0, size);
    if (api == nullptr) {
        // The guest's own thread data, though the host heap holds it: served calls may write
        // the variables the game keeps there.
        AddGuestHostArea(block, rounded);
    }
    std::scoped_lock lk{mutex};
    // Keyed by the aligned address callers see; `raw` is what the heap must get back.
    blocks.emplace(block, Allocation{raw, api != nullptr});
    return block;
}

void* TlsArea::AllocateThreadTls(bool initial) {
    std::uint64_t size = 0;
    std::uint64_t align = MinAreaAlign;
    {
        std::scoped_lock lk{mutex};
        // Set under the same lock that reads the size, so a first module registered later cannot
        // claim a static place this area has no room for.
        area_handed_out = true;
        size = static_tls_size + TcbAreaSize;
        if (!modules.empty()) {
            align = std::max(align, modules[0].align);
        }
    }
    return AllocateBlock(size, align, !initial);
}

void TlsArea::FreeThreadTls(void* block) {
    if (block == nullptr) {
        return;
    }
    Allocation allocation{};
    const GuestHeapApi* api = nullptr;
    {
        std::scoped_lock lk{mutex};
        const auto it = blocks.find(block);
        if (it == blocks.end()) {
            LOG_ERROR(Core_Linker, "Not a TLS block: {}", block);
            return;
        }
        allocation = it->second;
        // Erased before the memory is released: a second free of the same block finds no entry,
        // and a new block at the same address can be recorded.
        blocks.erase(it);
        api = heap_api;
    }
    if (!allocation.guest) {
        RemoveGuestHostArea(block);
        std::free(allocation.raw);
    } else if (api != nullptr && api->free != nullptr) {
        api->free(allocation.raw);
    } else {
        // The table that made it is gone; leaking beats freeing into the wrong heap.
        LOG_WARNING(Core_Linker, "TLS block {} outlived the game's heap functions", block);
    }
}

void* TlsArea::GetTlsAddress(std::uint64_t index, std::uint64_t offset) {
    auto* const tcb = static_cast<Libraries::Kernel::Tcb*>(GetTcbBase());
    if (tcb == nullptr || tcb->tcb_dtv == nullptr) {
        LOG_ERROR(Core_Linker, "TLS access for module {} on a thread without TCB", index);
        return nullptr;
    }
    TlsModuleInfo module;
    std::uint64_t max_index = 0;
    std::uint64_t current_generation = 0;
    {
        std::scoped_lock lk{mutex};
        max_index = modules.size();
        current_generation = generation;
        if (index == 0 || index > max_index) {
            LOG_ERROR(Core_Linker, "TLS access for unknown module index {}", index);
            return nullptr;
        }
        // Copied, because a registration on another thread may move the vector's storage once the
        // lock is gone.
        module = modules[index - 1];
    }
    if (offset >= module.aligned_size) {
        LOG_WARNING(Core_Linker, "TLS offset {:#x} past module {}'s block of {:#x} bytes", offset,
                    index, module.aligned_size);
    }

    // Word 0 holds the generation, word 1 the highest index the vector covers, and word index + 1
    // the block of that module, 0 until it is made.
    std::uint64_t* dtv = tcb->tcb_dtv;
    if (dtv[1] < index) {
        // The module came after this thread: widen its vector to today's modules.
        auto* const wider = new std::uint64_t[max_index + 2]{};
        // A vector for 2 modules has 4 words; with 5 registered the new one has 7, and the last 3
        // stay zero, so those blocks are made on first use.
        std::memcpy(wider, dtv, (dtv[1] + 2) * sizeof(std::uint64_t));
        wider[0] = current_generation;
        wider[1] = max_index;
        delete[] dtv;
        tcb->tcb_dtv = wider;
        dtv = wider;
    }
    if (dtv[index + 1] == 0) {
        // Guest threads made after the heap table was set use the game's heap.
        void* const block = AllocateBlock(module.aligned_size, module.align, true);
        if (block == nullptr) {
            return nullptr;
        }
        if (module.image_size != 0) {
            std::memcpy(block, reinterpret_cast<const void*>(module.image_addr), module.image_size);
        }
        dtv[index + 1] = reinterpret_cast<std::uint64_t>(block);
    }
    return reinterpret_cast<std::uint8_t*>(dtv[index + 1]) + offset;
}

void TlsArea::SetHeapApi(const GuestHeapApi* api) {
    std::scoped_lock lk{mutex};
    // Only the pointer is kept, so the table must stay valid while it is set. Blocks made earlier
    // keep their recorded heap.
    heap_api = api;
}

const GuestHeapApi* TlsArea::GetHeapApi() const {
    std::scoped_lock lk{mutex};
    return heap_api;
}

} // namespace Core
