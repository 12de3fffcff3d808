// Guest memory calls against the host's in the same run: a 64 KiB flexible map and unmap made
// by converted guest code against the host's mmap and munmap of the same size (goal: within
// 1.3x) and against the two host calls it comes down to, and one virtual query made by guest
// code on a process with 100, 1,000 and 10,000 mappings, visited in a scattered order and walked
// in order (goal: growing no faster than the logarithm of their number), next to the same
// scattered lookups in a bare tree of the same areas, in an index like the manager's alone, the
// area records read with no look-up at all, and one line a look-up read alone. As a game's
// thread does, the guest code runs on a stack in guest memory, so the calls check the pointers
// it passes against the guest's map as they do in the program.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <vector>

#include <sys/mman.h>

#include <benchmark/benchmark.h>

#include "core/area_index.h"
#include "core/libraries/kernel/kernel_thread.h"
#include "core/libraries/kernel/memory.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/memory.h"
#include "guest_module.h"

namespace {

using MapUnmap = long (*)(long iterations, std::uint64_t len);
using Query = long (*)(long iterations, std::uint64_t addr);

constexpr std::uint64_t MapSize = 0x10000;
constexpr std::uint64_t QueryPage = 0x4000;
// Mappings with a free page between them stay apart, however neighbours are merged.
constexpr std::uint64_t QueryStride = 2 * QueryPage;
constexpr std::uint64_t QueryBase = 0x2000000000;

// Which mapping each look-up visits. Scattered, in a pseudo-random order that does not repeat
// with their number: a fixed stride would, and a branch predictor learns a round of 1,000
// look-ups but not one of 10,000, which flatters the smaller sizes. With 10,000 mappings the
// areas and the index no longer stay in the core's cache, so each scattered look-up also pays
// for the lines it touches. Walked, one after the other as a game lists its areas, each look-up
// touching lines the previous one brought in.
class QueryOrder {
public:
    QueryOrder(std::uint64_t count, bool walk) : count{count}, walk{walk} {}

    std::uint64_t Next() {
        if (walk) {
            at = (at + 1) % count;
            return at;
        }
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state % count;
    }

private:
    std::uint64_t count;
    bool walk;
    std::uint64_t at = 0;
    std::uint64_t state = 0x9e3779b97f4a7c15;
};

template <typename F>
F GuestFunction(const char* name) {
    static const std::int32_t handle = [] {
        Core::Linker& linker = Core::Linker::Instance();
        Libraries::InitHLELibs(&linker.GetHLESymbols());
        const std::int32_t loaded = Bench::LoadGuestModule(BENCH_GUEST_KERNEL_MEMORY);
        return loaded;
    }();
    return reinterpret_cast<F>(Core::Linker::Instance().DlSym(handle, name));
}

// Calls a guest function of two arguments on a stack in guest memory, mapped once.
long OnGuestStack(long (*function)(long, std::uint64_t), long iterations, std::uint64_t arg) {
    constexpr std::uint64_t StackSize = 256u << 10;
    static char* const top = [] {
        Core::VAddr stack = 0;
        if (Core::MemoryManager::Instance().MapMemory(
                &stack, {.size = StackSize,
                         .prot = Core::MemoryProt::CpuReadWrite,
                         .type = Core::VirtualAreaType::Stack}) != 0) {
            std::fprintf(stderr, "cannot map a guest stack\n");
            std::abort();
        }
        return reinterpret_cast<char*>(stack + StackSize);
    }();
    struct Call {
        long (*function)(long, std::uint64_t);
        long iterations;
        std::uint64_t arg;
    } call{function, iterations, arg};
    const auto run = [](void* raw) -> std::uint64_t {
        const auto* c = static_cast<const Call*>(raw);
        return static_cast<std::uint64_t>(c->function(c->iterations, c->arg));
    };
    return static_cast<long>(Libraries::Kernel::CallOnStack(&call, run, top));
}

void BM_GuestMapFlexibleUnmap64K(benchmark::State& state) {
    const auto map_unmap = GuestFunction<MapUnmap>("bench_map_unmap");
    for (auto _ : state) {
        if (OnGuestStack(map_unmap, 1, MapSize) != 0) {
            state.SkipWithError("guest call failed");
            break;
        }
    }
}
BENCHMARK(BM_GuestMapFlexibleUnmap64K);

void BM_HostMmapMunmap64K(benchmark::State& state) {
    for (auto _ : state) {
        void* p =
            mmap(nullptr, MapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        benchmark::DoNotOptimize(p);
        munmap(p, MapSize);
    }
}
BENCHMARK(BM_HostMmapMunmap64K);

constexpr std::size_t Reserved = 1u << 30;
constexpr int ReserveFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

// A part of a reserved range given access, and the reservation put back over it: how a private
// mapping was given back before. The kernel moves the boundaries of the reservation's parts and
// joins them again each time, which a fresh mmap and munmap of their own never do; that costs
// about what the fresh pair costs (0.95-1.12x of it, median 1.03x, in five runs side by side on
// one core).
void BM_HostProtectAndReserve64K(benchmark::State& state) {
    void* const reserved = mmap(nullptr, Reserved, PROT_NONE, ReserveFlags, -1, 0);
    if (reserved == MAP_FAILED) {
        state.SkipWithError("cannot reserve");
        return;
    }
    char* const at = static_cast<char*>(reserved) + Reserved / 2;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mprotect(at, MapSize, PROT_READ | PROT_WRITE));
        mmap(at, MapSize, PROT_NONE, ReserveFlags | MAP_FIXED, -1, 0);
    }
    munmap(reserved, Reserved);
}
BENCHMARK(BM_HostProtectAndReserve64K);

// The host calls the guest's map and unmap of private memory come down to, and nothing else: a
// part of a reserved range beside a mapped one given access, then its access taken away and its
// pages dropped, which only moves the boundary between the two. Against the fresh pair this
// is the floor of the guest's pair; the rest of the guest's time is the memory manager's own.
void BM_HostProtectAndDrop64K(benchmark::State& state) {
    void* const reserved = mmap(nullptr, Reserved, PROT_NONE, ReserveFlags, -1, 0);
    if (reserved == MAP_FAILED) {
        state.SkipWithError("cannot reserve");
        return;
    }
    char* const at = static_cast<char*>(reserved) + Reserved / 2;
    mprotect(at - MapSize, MapSize, PROT_READ);
    for (auto _ : state) {
        benchmark::DoNotOptimize(mprotect(at, MapSize, PROT_READ | PROT_WRITE));
        mprotect(at, MapSize, PROT_NONE);
        madvise(at, MapSize, MADV_DONTNEED);
    }
    munmap(reserved, Reserved);
}
BENCHMARK(BM_HostProtectAndDrop64K);

void GuestVirtualQuery(benchmark::State& state, bool walk) {
    const auto query = GuestFunction<Query>("bench_virtual_query");
    const auto count = static_cast<std::uint64_t>(state.range(0));
    constexpr std::int32_t FixedNoOverwrite = 0x10 | 0x80;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t addr = QueryBase + i * QueryStride;
        if (Libraries::Kernel::sceKernelMapFlexibleMemory(&addr, QueryPage, 3, FixedNoOverwrite) !=
            0) {
            state.SkipWithError("cannot map the mappings to query");
            return;
        }
    }
    QueryOrder order{count, walk};
    for (auto _ : state) {
        if (OnGuestStack(query, 1, QueryBase + order.Next() * QueryStride) != 0) {
            state.SkipWithError("guest call failed");
            break;
        }
    }
    state.SetComplexityN(state.range(0));
    Libraries::Kernel::sceKernelMunmap(QueryBase, count * QueryStride);
}

void BM_GuestVirtualQuery(benchmark::State& state) {
    GuestVirtualQuery(state, false);
}
BENCHMARK(BM_GuestVirtualQuery)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

void BM_GuestVirtualQueryWalk(benchmark::State& state) {
    GuestVirtualQuery(state, true);
}
BENCHMARK(BM_GuestVirtualQueryWalk)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

using Areas = std::map<std::uint64_t, Core::VirtualMemoryArea>;

// A bare tree of the same areas as the guest's query mappings make: each mapping and the gap
// after it, each handed to `add` with whether it is the mapping.
template <typename Add>
void MakeQueryAreas(Areas& areas, std::uint64_t count, Add add) {
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t base = QueryBase + i * QueryStride;
        const auto mapped = areas.try_emplace(base).first;
        mapped->second.base = base;
        mapped->second.size = QueryPage;
        mapped->second.type = Core::VirtualAreaType::Flexible;
        mapped->second.prot = Core::MemoryProt::CpuReadWrite;
        mapped->second.name = "anon";
        add(mapped, true);
        const auto gap = areas.try_emplace(base + QueryPage).first;
        gap->second.base = base + QueryPage;
        gap->second.size = QueryStride - QueryPage;
        add(gap, false);
    }
}

// The same areas, and the mappings among them in order.
std::vector<Areas::iterator> MakeQueryMappings(Areas& areas, std::uint64_t count) {
    std::vector<Areas::iterator> mappings;
    MakeQueryAreas(areas, count, [&mappings](Areas::iterator area, bool mapping) {
        if (mapping) {
            mappings.push_back(area);
        }
    });
    return mappings;
}

// The lookup alone, in the bare tree visited in the same order: what the growth of a query owes
// to the tree rather than to the call.
void BM_HostAreaTreeLookup(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    Areas areas;
    MakeQueryAreas(areas, count, [](Areas::iterator, bool) {});
    QueryOrder order{count, false};
    for (auto _ : state) {
        const auto it = std::prev(areas.upper_bound(QueryBase + order.Next() * QueryStride));
        benchmark::DoNotOptimize(it->second.size);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HostAreaTreeLookup)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

// An index entry as the manager keeps one beside its tree: the area, and a line's worth of what
// a query answers of it.
struct alignas(64) QueryEntry {
    Areas::iterator area;
    std::uint64_t end;
    std::uint64_t rest[6];
};

// The same look-ups through an index like the manager's, answered from its entries: what is
// left of the growth once the tree walk and the area records are gone.
void BM_HostAreaIndexLookup(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    Areas areas;
    Core::AreaIndex<QueryEntry> index;
    MakeQueryAreas(areas, count, [&index](Areas::iterator area, bool) {
        index.Insert(area->first, {.area = area, .end = area->second.End(), .rest = {}});
    });
    QueryOrder order{count, false};
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.FindNotAbove(QueryBase + order.Next() * QueryStride)->end);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HostAreaIndexLookup)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

// The areas the index look-ups reach, read in the same order from a list of them with no look-up
// at all: the least any index that answers with the tree's areas costs. The reads of one look-up
// and the next overlap, as the index's do.
void BM_HostAreaReadsAlone(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    Areas areas;
    const std::vector<Areas::iterator> mappings = MakeQueryMappings(areas, count);
    QueryOrder order{count, false};
    for (auto _ : state) {
        benchmark::DoNotOptimize(mappings[order.Next()]->second.size);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HostAreaReadsAlone)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

// The same areas read field by field as a query answers from them, each read waiting for the one
// before, as one guest call waits for the last: the least the area records themselves cost a
// scattered query, which the overlapping reads above hide.
void BM_HostAreaReadsChained(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    Areas areas;
    const std::vector<Areas::iterator> mappings = MakeQueryMappings(areas, count);
    QueryOrder order{count, false};
    std::uint64_t carried = 0;
    for (auto _ : state) {
        const Core::VirtualMemoryArea& area = mappings[(order.Next() + carried) % count]->second;
        const std::uint64_t read = area.base + area.size + static_cast<std::uint64_t>(area.type) +
                                   static_cast<std::uint64_t>(area.prot) + area.name.size() +
                                   area.phys_base;
        // Always zero, but only known once the reads are done.
        carried = read >> 63;
    }
    benchmark::DoNotOptimize(carried);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HostAreaReadsChained)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

// One line of its own read for each look-up, from lines laid out as the index's entries are (a
// mapping's, then its gap's), in the same order and each read waiting for the one before: the
// least a query that reads one line of answers costs once those lines outgrow the core's cache.
void BM_HostAnswerLineReadsChained(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    std::vector<QueryEntry> lines(2 * count);
    QueryOrder order{count, false};
    std::uint64_t carried = 0;
    for (auto _ : state) {
        const QueryEntry& line = lines[2 * ((order.Next() + carried) % count)];
        // Always zero, but only known once the read is done.
        carried = (line.end + line.rest[5]) >> 63;
    }
    benchmark::DoNotOptimize(carried);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HostAnswerLineReadsChained)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

} // namespace
