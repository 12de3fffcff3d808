// Guest memory calls next to the raw host calls they stand on, and the reader path of the
// manager's lock next to std::shared_mutex. Targets: map/unmap and protect within 3x of the raw
// calls; an uncontended shared lock/unlock within 1.5x of std::shared_mutex.
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include "common/shared_mutex.h"
#include "core/memory.h"

namespace {

// Each benchmark of a guest memory call or of the project's lock is paired with one that runs the
// same loop on the host call or the standard lock. The sizes below are shared by both halves of a
// pair. The two guest memory benchmarks use one manager, built on first use, and unmap what they
// mapped so that the next one finds it as before.
constexpr std::uint64_t MapSize = 0x10000;
constexpr std::uint64_t PageSize = Core::GuestPageSize;
constexpr std::uint64_t ProtectPages = 4096;

Core::MemoryManager& Manager() {
    static auto manager = std::make_unique<Core::MemoryManager>();
    return *manager;
}

void BM_MapUnmapFlexible64K(benchmark::State& state) {
    Core::MemoryManager& mm = Manager();
    for (auto _ : state) {
        // Passed by pointer and filled with the mapped address, so it is reset to 0 each time;
        // otherwise the next call would ask with the previous address.
        Core::VAddr addr = 0;
        mm.MapMemory(&addr, {.size = MapSize,
                             .prot = Core::MemoryProt::CpuReadWrite,
                             .type = Core::VirtualAreaType::Flexible});
        benchmark::DoNotOptimize(addr);
        mm.UnmapMemory(addr, MapSize);
    }
}
BENCHMARK(BM_MapUnmapFlexible64K);

void BM_RawMmapMunmap64K(benchmark::State& state) {
    for (auto _ : state) {
        void* p =
            mmap(nullptr, MapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        benchmark::DoNotOptimize(p);
        munmap(p, MapSize);
    }
}
BENCHMARK(BM_RawMmapMunmap64K);

// Alternates each page of a large area between two protections, so every call changes it.
void BM_ProtectPage16K(benchmark::State& state) {
    Core::MemoryManager& mm = Manager();
    Core::VAddr base = 0;
    mm.MapMemory(&base, {.size = ProtectPages * PageSize,
                         .prot = Core::MemoryProt::CpuReadWrite,
                         .type = Core::VirtualAreaType::Code});
    std::uint64_t i = 0;
    for (auto _ : state) {
        // Walks the area page by page and flips the protection after each full walk. Calls 0 to
        // 4095 make the pages read-only, and 4096 to 8191 make them writable again; call 5000
        // gives page 904 write access. The area starts writable, so the first walk changes every
        // page too.
        const std::uint64_t page = i % ProtectPages;
        const bool odd = (i / ProtectPages) % 2 != 0;
        mm.Protect(base + page * PageSize, PageSize,
                   odd ? Core::MemoryProt::CpuReadWrite : Core::MemoryProt::CpuRead);
        ++i;
    }
    mm.UnmapMemory(base, ProtectPages * PageSize);
}
BENCHMARK(BM_ProtectPage16K);

void BM_RawMprotect16K(benchmark::State& state) {
    const std::uint64_t size = ProtectPages * PageSize;
    auto* base = static_cast<std::uint8_t*>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::uint64_t i = 0;
    for (auto _ : state) {
        // The same walk as in BM_ProtectPage16K, so that both sides change the same pages in the
        // same order.
        const std::uint64_t page = i % ProtectPages;
        const bool odd = (i / ProtectPages) % 2 != 0;
        mprotect(base + page * PageSize, PageSize, odd ? PROT_READ | PROT_WRITE : PROT_READ);
        ++i;
    }
    munmap(base, size);
}
BENCHMARK(BM_RawMprotect16K);

void BM_SharedMutexLockShared(benchmark::State& state) {
    // Only the benchmark's own thread takes this lock, so the uncontended path is measured.
    static Common::SharedMutex mutex;
    for (auto _ : state) {
        mutex.lock_shared();
        mutex.unlock_shared();
    }
}
BENCHMARK(BM_SharedMutexLockShared);

void BM_StdSharedMutexLockShared(benchmark::State& state) {
    static std::shared_mutex mutex;
    for (auto _ : state) {
        mutex.lock_shared();
        mutex.unlock_shared();
    }
}
BENCHMARK(BM_StdSharedMutexLockShared);

} // namespace
