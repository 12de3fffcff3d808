/*
 * Carries out, on the host, the memory writes of four game functions that Install redirects here.
 * Three adapters bring the game's arguments into shape; values of a given kind pass through
 * WriteValue, and everything ends in Write, which drops and logs what guest memory does not back.
 */
#include "graphics/orvane/gpu_writes.h"

#include <atomic>
#include <chrono>

#include "common/logging/log.h"
#include "common/native_clock.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/kernel/time.h"
#include "core/memory.h"
#include "graphics/orvane/hooks.h"

namespace Orvane::GpuWrites {

namespace {

constexpr std::uint64_t AddressMask = (std::uint64_t{1} << 40) - 1;
constexpr std::uint64_t BaseGpuRate = 800'000'000;
constexpr std::uint64_t NeoGpuRate = 911'000'000;

// The unnamed parameters keep the used ones at the positions in which the game passes them.
void ValueWriter(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t address,
                 std::uint64_t kind, std::uint64_t value) {
    WriteValue(address, static_cast<std::uint32_t>(kind), value);
}

void Writer32(std::uint64_t, std::uint64_t, std::uint64_t address, std::uint64_t value) {
    const auto word = static_cast<std::uint32_t>(value);
    Write((address & AddressMask) & ~std::uint64_t{3}, &word, sizeof(word));
}

void BlockWriter(std::uint64_t, std::uint64_t address, const void* source, std::uint64_t count) {
    // Only the low 32 bits count. Widening them again before the multiplication keeps large counts
    // from wrapping.
    const auto words = static_cast<std::uint32_t>(count);
    if (words == 0) {
        return;
    }
    Write(address & ~std::uint64_t{3}, source, std::uint64_t{words} * 4);
}

struct Replacement {
    Hooks::Place place;
    std::uint64_t target;
};

const Replacement Replacements[] = {
    {Hooks::Prologue(0x4164D0), reinterpret_cast<std::uint64_t>(&ValueWriter)},
    {Hooks::Prologue(0x416F50), reinterpret_cast<std::uint64_t>(&Writer32)},
    {Hooks::Prologue(0x412000), reinterpret_cast<std::uint64_t>(&BlockWriter)},
    {Hooks::Prologue(0x429910), reinterpret_cast<std::uint64_t>(&ValueWriter)},
};

std::atomic<bool> g_refusal_logged{false};

} // namespace

// Whole seconds and the remainder are scaled apart, because tsc * rate would overflow within
// seconds. With tsc 4,500,000,000, frequency 3,000,000,000 and rate 800,000,000 this gives
// 800,000,000 + 400,000,000 ticks.
std::uint64_t GpuTicks(std::uint64_t tsc, std::uint64_t frequency, std::uint64_t rate) {
    if (frequency == 0) {
        return 0;
    }
    return tsc / frequency * rate + (tsc % frequency) * rate / frequency;
}

// Checks all places before the first redirect, so unexpected code at one of them leaves all four
// unchanged.
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity) {
    for (const Replacement& r : Replacements) {
        if (!Hooks::IsExpected(base, r.place)) {
            return false;
        }
    }
    for (const Replacement& r : Replacements) {
        if (Hooks::Redirect(base, r.place, generator, capacity, r.target) != Hooks::Installed) {
            return false;
        }
    }
    return true;
}

void WriteValue(std::uint64_t address, std::uint32_t kind, std::uint64_t value) {
    // Keeps the low 40 bits and aligns to 4 bytes: 0x10000001007 becomes 0x1004. The eight-byte
    // kinds are aligned further below, to 0x1000.
    const std::uint64_t aligned = (address & AddressMask) & ~std::uint64_t{3};
    std::uint64_t eight = 0;
    switch (kind) {
    case 1: {
        const auto word = static_cast<std::uint32_t>(value);
        Write(aligned, &word, sizeof(word));
        return;
    }
    case 2:
        eight = value;
        break;
    case 3:
        // Kinds 3 and 4 ignore `value` and write a time taken now.
        eight = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
        break;
    case 4: {
        // Before the kernel's clock exists the game has not run: there is no time to give.
        const Common::NativeClock* clock = Libraries::Kernel::GetClock();
        eight = GpuTicks(Libraries::Kernel::sceKernelReadTsc(),
                         clock != nullptr ? clock->GetTscFrequency() : 0,
                         Libraries::Kernel::sceKernelIsNeoMode() != 0 ? NeoGpuRate : BaseGpuRate);
        break;
    }
    default:
        return;
    }
    Write(aligned & ~std::uint64_t{7}, &eight, sizeof(eight));
}

void Write(std::uint64_t address, const void* source, std::uint64_t size) {
    if (Core::MemoryManager::Instance().TryWriteBacking(address, source, size)) {
        return;
    }
    // The exchange lets only the first refusal log; later ones are dropped silently. Relaxed order
    // is enough, as the flag guards no other data.
    if (!g_refusal_logged.exchange(true, std::memory_order_relaxed)) {
        LOG_WARNING(Render_Vulkan,
                    "Orvane: a GPU write of {} bytes at {:#x} is not backed guest memory; such "
                    "writes are dropped",
                    size, address);
    }
}

} // namespace Orvane::GpuWrites
