#include <algorithm>
#include <cstring>

#include <sys/mman.h>

#include "common/assert.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/memory.h"

namespace Libraries::Kernel {

namespace StackDetail {

constexpr std::uint64_t RoundUp(std::uint64_t value, std::uint64_t granule) {
    return (value + granule - 1) / granule * granule;
}

// The top of a stack, which nearly every thread writes, is cleared by hand.
constexpr std::uint64_t StackHotBytes = 0x10000;

// A reused stack reads as zero over its whole size. Below the hot top the pages go back to the
// host, which hands out zero pages on the next touch (stacks are private anonymous mappings):
// clearing a whole 1 MiB stack for every short thread would cost more than the thread itself.
void ZeroStack(void* address, std::uint64_t size) {
    auto* const base = static_cast<std::uint8_t*>(address);
    const std::uint64_t hot = std::min(size, StackHotBytes);
    const std::uint64_t cold = size - hot;
    if (cold != 0 && madvise(base, cold, MADV_DONTNEED) != 0) {
        std::memset(base, 0, cold);
    }
    std::memset(base + cold, 0, hot);
}

} // namespace StackDetail

int ThreadState::CreateStack(PthreadAttr* attr) {
    if (attr->stack_address != nullptr) {
        attr->guard_size = 0;
        attr->attr_flags |= PthreadAttrStackUser;
        return 0;
    }
    attr->attr_flags &= ~PthreadAttrStackUser;

    // Sizes from the game: ones whose rounding or sum would wrap could never be mapped, and a
    // wrapped size would hand the thread a stack far smaller than asked, or none at all.
    constexpr std::uint64_t Largest = ~std::uint64_t{0} / 2 - StackGranule;
    if (attr->stack_size > Largest || attr->guard_size > Largest) {
        return -1;
    }
    std::unique_lock lk{list_lock};
    const std::uint64_t stack_size = StackDetail::RoundUp(attr->stack_size, StackGranule);
    const std::uint64_t guard_size = StackDetail::RoundUp(attr->guard_size, StackGranule);
    attr->stack_size = stack_size;
    attr->guard_size = guard_size;

    CachedStack* cached = nullptr;
    if (stack_size == DefaultStackSize && guard_size == DefaultGuardSize) {
        if (!default_stacks.empty()) {
            cached = default_stacks.back();
            default_stacks.pop_back();
        }
    } else {
        const auto it =
            std::find_if(other_stacks.begin(), other_stacks.end(), [&](const CachedStack* stack) {
                return stack->stack_size == stack_size && stack->guard_size == guard_size;
            });
        if (it != other_stacks.end()) {
            cached = *it;
            other_stacks.erase(it);
            other_stack_count--;
        }
    }
    if (cached != nullptr) {
        void* const address = cached->stack_address;
        lk.unlock();
        StackDetail::ZeroStack(address, stack_size);
        attr->stack_address = address;
        return 0;
    }

    if (last_stack == 0) {
        last_stack = StackTop;
    }
    last_stack -= stack_size + guard_size;
    const Core::VAddr request = last_stack;
    lk.unlock();

    Core::VAddr mapped = 0;
    const std::int32_t status = memory.MapMemory(&mapped, {.address = request,
                                                           .size = stack_size + guard_size,
                                                           .prot = Core::MemoryProt::CpuReadWrite,
                                                           .type = Core::VirtualAreaType::Stack});
    ASSERT_MSG(status == 0, "Unable to map stack memory");
    if (guard_size != 0) {
        ASSERT_MSG(memory.Protect(mapped, guard_size, Core::MemoryProt::NoAccess) == 0,
                   "Unable to protect guard page");
    }
    // A fresh mapping is already zero.
    attr->stack_address = reinterpret_cast<void*>(mapped + guard_size);
    return attr->stack_address != nullptr ? 0 : -1;
}

void ThreadState::ReleaseStack(PthreadAttr* attr) {
    if (attr == nullptr || (attr->attr_flags & PthreadAttrStackUser) != 0 ||
        attr->stack_address == nullptr) {
        return;
    }
    auto* const top = static_cast<std::uint8_t*>(attr->stack_address) + attr->stack_size;
    auto* const cached = reinterpret_cast<CachedStack*>(top - sizeof(CachedStack));
    cached->stack_size = attr->stack_size;
    cached->guard_size = attr->guard_size;
    cached->stack_address = attr->stack_address;
    if (attr->stack_size == DefaultStackSize && attr->guard_size == DefaultGuardSize) {
        default_stacks.push_back(cached);
    } else {
        other_stacks.push_back(cached);
        other_stack_count++;
    }
    attr->stack_address = nullptr;
}

} // namespace Libraries::Kernel
