#include <cstring>

#include "memory_fixture.h"

namespace MemoryTest {
namespace {

using Core::VAddr;
using Libraries::Kernel::OrbisPoolBlockStats;

constexpr VAddr Pool = Core::UserMin;
constexpr std::uint64_t MiB2 = 0x200000;

class PoolTest : public MemoryManagerTest {
protected:
    void SetUp() override {
        MemoryManagerTest::SetUp();
        pooled = mm->PoolExpand(0, ~0ull, 4 * KiB64, KiB64);
        ASSERT_GE(pooled, 0);
        MapFixed(Pool, MiB2, VirtualAreaType::PoolReserved, MemoryProt::NoAccess);
    }

    OrbisPoolBlockStats Stats() {
        OrbisPoolBlockStats stats;
        std::memset(&stats, 0x55, sizeof(stats));
        mm->GetPoolBlockStats(&stats);
        return stats;
    }

    std::int64_t pooled = -1;
};

TEST_F(PoolTest, CommitAndDecommitMoveBlocksAndStatistics) {
    EXPECT_EQ(Stats().values[0], 0);
    ASSERT_EQ(mm->PoolCommit(Pool, 2 * KiB64, MemoryProt::CpuReadWrite, 3), VmmStatus::Ok);
    ASSERT_EQ(mm->PoolCommit(Pool + 4 * KiB64, KiB64, MemoryProt::CpuRead, 3), VmmStatus::Ok);
    OrbisPoolBlockStats stats = Stats();
    EXPECT_EQ(stats.values[0], 3);
    EXPECT_EQ(stats.values[1], 0);
    EXPECT_EQ(stats.values[2], 3);
    EXPECT_EQ(stats.values[3], 0);

    // Committed pool memory is real memory, backed by the pooled direct memory.
    std::strcpy(At<char>(Pool + KiB64), "pooled");
    EXPECT_TRUE(mm->IsRangeMapped(Pool, 2 * KiB64));
    std::int32_t type = -1;
    EXPECT_EQ(mm->GetDirectMemoryType(pooled, &type, nullptr, nullptr), VmmStatus::Ok);
    EXPECT_EQ(type, 3) << "committed with the commit's memory type";

    // Only one block left in the pool.
    EXPECT_EQ(mm->PoolCommit(Pool + 8 * KiB64, 2 * KiB64, MemoryProt::CpuRead, 0),
              VmmStatus::NoMemory);
    EXPECT_TRUE(LoggedContains("Not enough pooled memory to perform mapping"));

    // Decommit half of the first commit: its block goes back to the pool.
    ASSERT_EQ(mm->PoolDecommit(Pool + KiB64, KiB64), VmmStatus::Ok);
    EXPECT_EQ(Stats().values[0], 2);
    EXPECT_EQ(Stats().values[2], 2);
    Libraries::Kernel::OrbisVirtualRangeInfo info{};
    ASSERT_EQ(mm->VirtualQuery(Pool + KiB64, 0, &info), VmmStatus::Ok);
    EXPECT_EQ(info.bits & 0x1f, 0x08) << "pool-reserved again, not committed";
    EXPECT_EQ(info.protection, 0);
    EXPECT_EQ(mm->QueryProtection(Pool, nullptr, nullptr, nullptr), VmmStatus::Ok);

    // Now two blocks fit again.
    EXPECT_EQ(mm->PoolCommit(Pool + 8 * KiB64, 2 * KiB64, MemoryProt::CpuRead, 0), VmmStatus::Ok);
    EXPECT_EQ(Stats().values[0], 4);

    // Decommitting a whole reserved range returns everything.
    ASSERT_EQ(mm->PoolDecommit(Pool, MiB2), VmmStatus::Ok);
    EXPECT_EQ(Stats().values[0], 0);
    ASSERT_EQ(mm->VirtualQuery(Pool, 0, &info), VmmStatus::Ok);
    EXPECT_EQ(info.bits & 0x1f, 0x08);
    ASSERT_EQ(mm->PoolCommit(Pool, 4 * KiB64, MemoryProt::CpuReadWrite, 0), VmmStatus::Ok);
    EXPECT_EQ(Stats().values[0], 4);
}

// A commit that fills its reservation has no reserved neighbour to join when it goes: the area
// itself turns back into a reservation, and queries say so.
TEST_F(PoolTest, DecommittingAWholeReservationMakesItAReservationAgain) {
    constexpr VAddr Alone = Pool + 2 * MiB2;
    MapFixed(Alone, KiB64, VirtualAreaType::PoolReserved, MemoryProt::NoAccess);
    ASSERT_EQ(mm->PoolCommit(Alone, KiB64, MemoryProt::CpuReadWrite, 0), VmmStatus::Ok);
    ASSERT_EQ(mm->PoolDecommit(Alone, KiB64), VmmStatus::Ok);
    Libraries::Kernel::OrbisVirtualRangeInfo info{};
    ASSERT_EQ(mm->VirtualQuery(Alone, 0, &info), VmmStatus::Ok);
    EXPECT_EQ(info.start, Alone);
    EXPECT_EQ(info.end, Alone + KiB64);
    EXPECT_EQ(info.bits & 0x1f, 0x08);
    EXPECT_EQ(info.protection, 0);
    EXPECT_EQ(Stats().values[0], 0);
}

TEST_F(PoolTest, Refusals) {
    MapFixed(Pool + MiB2, KiB64, VirtualAreaType::Flexible);
    struct Case {
        const char* what;
        VAddr addr;
        std::uint64_t size;
        std::string message;
    } const commits[] = {
        {"flexible area", Pool + MiB2, KiB64,
         "Attempting to commit non-pooled memory at 0x1000200000"},
        {"free space", Pool + 2 * MiB2, KiB64,
         "Attempting to commit non-pooled memory at 0x1000400000"},
        {"outside the space", 0x1000, KiB64, "Attempting to commit non-pooled memory at 0x1000"},
        {"past the reserved range", Pool + MiB2 - KiB64, 2 * KiB64,
         "Pooled region 0x1000000000 to 0x1000200000 is not large enough to commit from "
         "0x10001f0000 to 0x1000210000"},
    };
    for (const Case& c : commits) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mm->PoolCommit(c.addr, c.size, MemoryProt::CpuRead, 0), VmmStatus::Invalid);
        EXPECT_TRUE(LoggedContains(c.message)) << Logged();
    }
    for (const VAddr addr : {Pool + MiB2, Pool + 2 * MiB2, VAddr{0x1000}}) {
        SCOPED_TRACE(addr);
        EXPECT_EQ(mm->PoolDecommit(addr, KiB64), VmmStatus::Invalid);
    }
    EXPECT_TRUE(LoggedContains("Attempting to decommit non-pooled memory!"));
    EXPECT_EQ(Stats().values[0], 0);

    // Pool expansion refuses like allocation when nothing fits.
    EXPECT_EQ(mm->PoolExpand(0, 0x10000, 2 * KiB64, 0), -1);
    EXPECT_TRUE(LoggedContains("Unable to find free direct memory area: size = 0x20000"));
}

TEST_F(PoolTest, CommitFromScatteredPoolPiecesCoversTheWholeRange) {
    // A second pool piece away from the first, so a large commit spans both.
    ASSERT_GE(mm->Allocate(0, ~0ull, KiB64, 0, 0), 0);
    const std::int64_t second = mm->PoolExpand(0, ~0ull, 2 * KiB64, 0);
    ASSERT_GT(second, pooled + static_cast<std::int64_t>(4 * KiB64));
    ASSERT_EQ(mm->PoolCommit(Pool, 6 * KiB64, MemoryProt::CpuReadWrite, 0), VmmStatus::Ok);
    EXPECT_EQ(Stats().values[0], 6);
    EXPECT_TRUE(mm->IsRangeMapped(Pool, 6 * KiB64));
    std::memset(At<char>(Pool), 0x5a, 6 * KiB64);
    // Unmapping the range gives the committed memory back to the pool.
    ASSERT_EQ(mm->UnmapMemory(Pool, MiB2), VmmStatus::Ok);
    EXPECT_EQ(Stats().values[0], 0);
}

} // namespace
} // namespace MemoryTest
