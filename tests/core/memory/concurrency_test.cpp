/*
 * Runs four writers that map, fill, check and unmap memory while a reader keeps querying the same
 * manager. The threads only count failures in an atomic; the assertions come after all of them
 * have joined, when no mapping of theirs should be left.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "memory_fixture.h"

namespace MemoryTest {
namespace {

TEST_F(MemoryManagerTest, ConcurrentMappingsAndQueriesStayConsistent) {
    constexpr int Writers = 4;
    constexpr int Rounds = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};

    std::thread reader([&] {
        Libraries::Kernel::OrbisVirtualRangeInfo info{};
        while (!stop.load()) {
            const std::int32_t status = mm->VirtualQuery(0, 1, &info);
            // A query that finds nothing is no failure, since the writers' mappings come and go.
            if (status == VmmStatus::Ok && (info.end <= info.start || (info.bits & 0x11) != 0x11)) {
                failures.fetch_add(1);
            }
            // The answer may be either, so it is ignored; the call is here to compete with the
            // writers.
            mm->IsRangeMapped(Core::UserMin, Page);
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w) {
        writers.emplace_back([&, w] {
            for (int round = 0; round < Rounds; ++round) {
                Core::VAddr addr = 0;
                if (mm->MapMemory(&addr, {.size = KiB64,
                                          .prot = MemoryProt::CpuReadWrite,
                                          .type = VirtualAreaType::Flexible}) != VmmStatus::Ok) {
                    failures.fetch_add(1);
                    continue;
                }
                // Each mapping is ours alone until we unmap it.
                std::fill_n(At<int>(addr), KiB64 / sizeof(int), w);
                // A writer given an overlapping range would put its own number here.
                if (At<int>(addr)[KiB64 / sizeof(int) - 1] != w ||
                    !mm->IsRangeMapped(addr, KiB64)) {
                    failures.fetch_add(1);
                }
                if (mm->UnmapMemory(addr, KiB64) != VmmStatus::Ok) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (auto& t : writers) {
        t.join();
    }
    // Stopping the reader only now keeps it querying for the writers' whole run.
    stop = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mm->GetAvailableFlexibleSize(), Core::DefaultFlexibleMemorySize);
    EXPECT_EQ(mm->GetVirtualAreas().size(), 1u) << "all free space merged back into one area";
}

} // namespace
} // namespace MemoryTest
