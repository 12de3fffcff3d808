/*
 * Exercises physical direct memory: allocating, freeing and querying pieces, and mapping them at
 * virtual addresses. Allocate returns a physical address; mappings are views of it, several may
 * share one range, and freeing the physical range removes the views on it. Refused calls are
 * checked for their status and, in places, for their log message and for leaving earlier state
 * alone. The last tests look at memory handed back to the host by a release, and at the total size
 * growing and shrinking.
 */
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "memory_fixture.h"

namespace MemoryTest {
namespace {

using Libraries::Kernel::OrbisDirectRangeInfo;

TEST_F(MemoryManagerTest, AllocateHandsOutAlignedPiecesInsideTheSearchRange) {
    EXPECT_EQ(mm->GetTotalDirectSize(), Core::RetailDirectMemorySize);
    EXPECT_EQ(mm->Allocate(0, 0x100000, Page, 0, 3), 0);
    // The next piece follows, aligned up to the requested alignment.
    EXPECT_EQ(mm->Allocate(0, 0x100000, Page, KiB64, 3), static_cast<std::int64_t>(KiB64));
    EXPECT_EQ(mm->Allocate(0x200000, 0x300000, Page, 0, 0), 0x200000);

    // Nothing fits: larger than the range, or past the end of direct memory.
    EXPECT_EQ(mm->Allocate(0x400000, 0x404000, 2 * Page, 0, 0), -1);
    // The range from 0x400000 to 0x404000 holds one page of 0x4000 bytes, half of what was asked.
    EXPECT_TRUE(LoggedContains("Unable to find free direct memory area: size = 0x8000"));
    // Refused because pieces are already taken, so the whole size is no longer free in one run.
    EXPECT_EQ(mm->Allocate(0, ~0ull, mm->GetTotalDirectSize(), 0, 0), -1);
    EXPECT_EQ(mm->Allocate(mm->GetTotalDirectSize(), ~0ull, Page, 0, 0), -1);
    // An alignment near 2^64 must not wrap around to the taken address 0.
    EXPECT_EQ(mm->Allocate(0, ~0ull, Page, ~0ull << 14, 0), -1);
}

TEST_F(MemoryManagerTest, FreeRefusalsDependOnChecked) {
    const std::int64_t phys = Allocate(2 * Page);
    const std::uint64_t total = mm->GetTotalDirectSize();
    // 0x11fffc000 is the total less one page, so two pages run past the end by one. In the
    // wrapping row the start is 0xffffffffffffc000, and adding 0x8000 gives 0x4000: a check of the
    // end alone would accept it.
    struct Case {
        const char* what;
        std::uint64_t start, size;
        const char* message;
    } const cases[] = {
        {"beyond", total - Page, 2 * Page, "phys_addr 0x11fffc000, size 0x8000 goes outside"},
        {"wraps", ~0ull - Page + 1, 2 * Page, "goes outside dmem map"},
        {"free inside", 0x100000, Page, "Attempting to release a free dmem area"},
        {"partly free", static_cast<std::uint64_t>(phys), 4 * Page,
         "Attempting to release a free dmem area"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mm->Free(c.start, c.size, true), VmmStatus::NoEntry);
        EXPECT_TRUE(LoggedContains(c.message)) << Logged();
        // Refused checked releases change nothing.
        std::int32_t type = -1;
        EXPECT_EQ(mm->GetDirectMemoryType(phys, &type, nullptr, nullptr), VmmStatus::Ok);
        // The unchecked form accepts the same range and releases whatever is allocated in it. The
        // row overlapping the allocation has to come last, because this call frees it and the type
        // query would fail for a later row.
        EXPECT_EQ(mm->Free(c.start, c.size, false), VmmStatus::Ok);
    }
    // The unchecked release of the partly free range released the allocation.
    EXPECT_EQ(mm->GetDirectMemoryType(phys, nullptr, nullptr, nullptr), VmmStatus::NoEntry);
    EXPECT_EQ(mm->Allocate(0, total, total, 0, 0), 0) << "all of direct memory is free again";
}

TEST_F(MemoryManagerTest, DirectQueryAvailableReportsTheLargestAlignedFreePiece) {
    ASSERT_EQ(mm->Allocate(0x10000, 0x20000, Page, 0, 0), 0x10000);
    ASSERT_EQ(mm->Allocate(0x30000, 0x40000, Page, 0, 0), 0x30000);
    // Free pieces are [0, 0x10000), [0x14000, 0x30000) and everything from 0x34000. Results are
    // clipped to the search range, so the last row gives 0x4000 though the free piece goes on.
    struct Case {
        std::uint64_t start, end, align;
        std::uint64_t want_start, want_size;
    } const cases[] = {
        {0, 0x30000, 0, 0x14000, 0x1c000},             // [0x14000, 0x30000) beats [0, 0x10000)
        {0x14000, 0x30000, 0x10000, 0x20000, 0x10000}, // the aligned start shrinks it
        {0x10000, 0x14000, 0, 0, 0},                   // only allocated memory: size 0
        {0x34000, 0x38000, 0, 0x34000, 0x4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // Non-zero starting values show that a size of 0 is really written.
        std::uint64_t start = 1, size = 1;
        EXPECT_EQ(mm->DirectQueryAvailable(c.start, c.end, c.align, &start, &size), VmmStatus::Ok);
        EXPECT_EQ(size, c.want_size);
        if (c.want_size != 0) {
            EXPECT_EQ(start, c.want_start);
        }
    }
}

TEST_F(MemoryManagerTest, DirectMemoryQueryAndTypes) {
    // Two adjacent pieces of type 3 and a third of type 5, then a gap and a type-3 piece.
    ASSERT_EQ(mm->Allocate(0, ~0ull, Page, 0, 3), 0);
    ASSERT_EQ(mm->Allocate(0, ~0ull, Page, 0, 3), static_cast<std::int64_t>(Page));
    ASSERT_EQ(mm->Allocate(0, ~0ull, Page, 0, 5), static_cast<std::int64_t>(2 * Page));
    ASSERT_EQ(mm->Allocate(0x100000, ~0ull, Page, 0, 3), 0x100000);
    // A mapped piece of the same type still extends the run.
    MapFixed(Core::UserMin, Page, VirtualAreaType::Direct, MemoryProt::CpuRead, Page);

    OrbisDirectRangeInfo info{};
    // Page / 2 lies inside the first piece; the answer covers the whole run of equal type, not
    // just that piece.
    EXPECT_EQ(mm->DirectMemoryQuery(Page / 2, false, &info), VmmStatus::Ok);
    EXPECT_EQ(info.start, 0u);
    EXPECT_EQ(info.end, 2 * Page) << "run of type 3 stops at the type-5 piece";
    EXPECT_EQ(info.memory_type, 3);

    // 0x50000 lies in the gap. With true the query goes on to the next allocated piece; with false
    // it is refused.
    EXPECT_EQ(mm->DirectMemoryQuery(0x50000, true, &info), VmmStatus::Ok);
    EXPECT_EQ(info.start, 0x100000u);
    EXPECT_EQ(info.end, 0x100000u + Page);

    EXPECT_EQ(mm->DirectMemoryQuery(0x50000, false, &info), VmmStatus::Access);
    EXPECT_TRUE(LoggedContains("Unable to find allocated direct memory region to query!"));
    // Nothing is allocated from here on, so searching forward fails as well.
    EXPECT_EQ(mm->DirectMemoryQuery(0x200000, true, &info), VmmStatus::Access);
    EXPECT_EQ(mm->DirectMemoryQuery(mm->GetTotalDirectSize(), true, &info), VmmStatus::Access);

    std::int32_t type = -1;
    std::uint64_t start = 0, end = 0;
    // An address inside the piece is enough: 2 * Page + 8 gives the bounds of the type-5 piece.
    EXPECT_EQ(mm->GetDirectMemoryType(2 * Page + 8, &type, &start, &end), VmmStatus::Ok);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(start, 2 * Page);
    EXPECT_EQ(end, 3 * Page);
    EXPECT_EQ(mm->GetDirectMemoryType(0x50000, &type, &start, &end), VmmStatus::NoEntry);
    EXPECT_TRUE(LoggedContains("Unable to find allocated direct memory region to check type!"));
    EXPECT_EQ(mm->GetDirectMemoryType(~0ull, &type, &start, &end), VmmStatus::NoEntry);
}

TEST_F(MemoryManagerTest, OnePhysicalRangeMappedTwiceSharesItsBytes) {
    const std::int64_t phys = Allocate(KiB64);
    const Core::VAddr a = Map(KiB64, VirtualAreaType::Direct, MemoryProt::CpuReadWrite, phys);
    const Core::VAddr b = Map(KiB64, VirtualAreaType::Direct, MemoryProt::CpuReadWrite, phys);
    ASSERT_NE(a, b);
    std::strcpy(At<char>(a + 0x5000), "written through a");
    EXPECT_STREQ(At<char>(b + 0x5000), "written through a");
    // The other direction, at the last byte of the range.
    At<char>(b + KiB64 - 1)[0] = 'z';
    EXPECT_EQ(At<char>(a + KiB64 - 1)[0], 'z');

    // Validation refuses a mapped piece as long as any view of it is left.
    Core::VAddr out = 0;
    // One request, repeated as views disappear. The address is left to the manager and comes back
    // in out once the request succeeds.
    const auto validated = [&] {
        return mm->MapMemory(&out, {.size = KiB64,
                                    .prot = MemoryProt::CpuRead,
                                    .type = VirtualAreaType::Direct,
                                    .name = "v",
                                    .physical = phys,
                                    .exclusive = true});
    };
    EXPECT_EQ(validated(), VmmStatus::Busy);
    EXPECT_EQ(mm->UnmapMemory(a, KiB64), VmmStatus::Ok);
    EXPECT_EQ(validated(), VmmStatus::Busy) << "still mapped at b";
    EXPECT_EQ(mm->UnmapMemory(b, KiB64), VmmStatus::Ok);
    EXPECT_EQ(validated(), VmmStatus::Ok);
    EXPECT_STREQ(At<char>(out + 0x5000), "written through a") << "the bytes outlive the views";
}

TEST_F(MemoryManagerTest, ReleasingDirectMemoryUnmapsEveryView) {
    const std::int64_t phys = Allocate(2 * Page);
    const Core::VAddr a = Map(2 * Page, VirtualAreaType::Direct, MemoryProt::CpuReadWrite, phys);
    // b shows the same physical page as the second half of a.
    const Core::VAddr b = Map(Page, VirtualAreaType::Direct, MemoryProt::CpuRead, phys + Page);
    // Releasing that page takes the second half of a and the whole of b, while the first page
    // stays mapped and allocated.
    EXPECT_EQ(mm->Free(phys + Page, Page, true), VmmStatus::Ok);
    EXPECT_TRUE(mm->IsRangeMapped(a, Page));
    EXPECT_FALSE(mm->IsRangeMapped(a + Page, Page));
    EXPECT_FALSE(mm->IsRangeMapped(b, Page));
    EXPECT_TRUE(LoggedContains(fmt::format("Unmapping direct mapping {:#x} with size 0x4000", b)));
    std::int32_t type = 0;
    EXPECT_EQ(mm->GetDirectMemoryType(phys, &type, nullptr, nullptr), VmmStatus::Ok);
    EXPECT_EQ(mm->GetDirectMemoryType(phys + Page, &type, nullptr, nullptr), VmmStatus::NoEntry);
}

TEST_F(MemoryManagerTest, DirectAndPooledAreasNeedPhysicalMemory) {
    // The first allocation lies at physical address 0.
    const std::int64_t phys = Allocate(Page);
    // Address 0 matters: if a missing physical address were read as 0, the areas below would land
    // on the owner's page.
    ASSERT_EQ(phys, 0);
    const Core::VAddr owner = Map(Page, VirtualAreaType::Direct, MemoryProt::CpuReadWrite, phys);
    std::strcpy(At<char>(owner), "mine");
    const Core::VAddr at = Core::UserMin + KiB64;
    for (const VirtualAreaType type : {VirtualAreaType::Direct, VirtualAreaType::Pooled}) {
        SCOPED_TRACE(static_cast<int>(type));
        // A recognisable value, to show that a refused call leaves the output alone.
        Core::VAddr out = 0x1234;
        EXPECT_EQ(mm->MapMemory(&out, {.address = at,
                                       .size = Page,
                                       .prot = MemoryProt::CpuReadWrite,
                                       .flags = MemoryMapFlags::Fixed,
                                       .type = type,
                                       .name = "none"}),
                  VmmStatus::Invalid);
        EXPECT_EQ(out, 0x1234u);
        EXPECT_TRUE(LoggedContains(
            fmt::format("A direct or pooled area needs physical memory: {:#x} size 0x4000", at)));
        EXPECT_FALSE(mm->IsRangeMapped(at, Page));
        // Seven bytes are the six letters and the terminator. Were an area left behind over
        // physical page 0, this would overwrite "mine".
        EXPECT_FALSE(mm->TryWriteBacking(at, "theirs", 7));
    }
    EXPECT_STREQ(At<char>(owner), "mine");

    // Whatever kind of area maps a piece, unmapping the last one makes the piece unmapped again.
    const Core::VAddr pooled_view = Map(Page, VirtualAreaType::Pooled, MemoryProt::CpuRead, phys);
    // Both views have to go, or the exclusive request below would be refused as busy.
    EXPECT_EQ(mm->UnmapMemory(owner, Page), VmmStatus::Ok);
    EXPECT_EQ(mm->UnmapMemory(pooled_view, Page), VmmStatus::Ok);
    Core::VAddr out = 0;
    EXPECT_EQ(mm->MapMemory(&out, {.size = Page,
                                   .prot = MemoryProt::CpuRead,
                                   .type = VirtualAreaType::Direct,
                                   .name = "again",
                                   .physical = phys,
                                   .exclusive = true}),
              VmmStatus::Ok);
}

// Bytes of host memory behind the direct-memory file.
std::uint64_t DirectMemoryHostBytes() {
    // Entries here are links to the open files; a memfd's link reads "/memfd:" and its name,
    // followed by more text, hence the prefix test.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // The overload with an error code lets unreadable entries be skipped instead of throwing.
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("/memfd:orvane-direct-memory")) {
            struct stat st {};
            if (stat(entry.path().c_str(), &st) == 0) {
                // st_blocks counts units of 512 bytes whatever the file system's block size.
                return static_cast<std::uint64_t>(st.st_blocks) * 512;
            }
        }
    }
    ADD_FAILURE() << "no direct-memory file";
    return 0;
}

TEST_F(MemoryManagerTest, ReleasedDirectMemoryGoesBackToTheHostAndComesBackZeroed) {
    const std::uint64_t size = 16 * Page;
    const std::int64_t phys = Allocate(size, 1);
    const Core::VAddr view = Map(size, VirtualAreaType::Direct, MemoryProt::CpuReadWrite, phys);
    // Writing every byte makes the host back the whole range, so there is something to give back.
    std::memset(At<char>(view), 0x5a, size);
    const std::uint64_t held = DirectMemoryHostBytes();
    EXPECT_GE(held, size);

    ASSERT_EQ(mm->Free(phys, size, true), VmmStatus::Ok);
    EXPECT_LE(DirectMemoryHostBytes(), held - size);

    // The next owner of the same memory finds zeros.
    ASSERT_EQ(mm->Allocate(0, mm->GetTotalDirectSize(), size, 0, 2), phys);
    const Core::VAddr next = Map(size, VirtualAreaType::Direct, MemoryProt::CpuRead, phys);
    // Every byte held 0x5a before, so one byte in each 0x1000 is enough to notice an old host
    // page: 64 checks for 16 pages of 0x4000.
    for (std::uint64_t offset = 0; offset < size; offset += 0x1000) {
        ASSERT_EQ(At<char>(next + offset)[0], 0) << offset;
    }
}

TEST_F(MemoryManagerTest, SetupMemoryRegionsGrowsAndShrinksOnlyFreeMemory) {
    constexpr std::uint64_t extra = 100ull << 20;
    ASSERT_TRUE(mm->SetupMemoryRegions(Core::EnhancedDirectMemorySize + extra, 0x30000000));
    EXPECT_EQ(mm->GetTotalDirectSize(), Core::EnhancedDirectMemorySize + extra);
    EXPECT_EQ(mm->GetAvailableFlexibleSize(), 0x30000000u);

    // The new top of direct memory is usable through a mapping.
    const std::int64_t top = mm->Allocate(Core::EnhancedDirectMemorySize, ~0ull, extra, 0, 0);
    ASSERT_EQ(top, static_cast<std::int64_t>(Core::EnhancedDirectMemorySize));
    // The last page of the added 100 MiB is used, so the backing must reach the new end.
    const Core::VAddr v =
        Map(Page, VirtualAreaType::Direct, MemoryProt::CpuReadWrite, top + extra - Page);
    At<std::uint64_t>(v)[0] = 42;

    // Shrinking would cut off the allocated top, so it is refused and the size stays.
    EXPECT_FALSE(mm->SetupMemoryRegions(Core::RetailDirectMemorySize, 0x30000000));
    EXPECT_EQ(mm->GetTotalDirectSize(), Core::EnhancedDirectMemorySize + extra);
    ASSERT_EQ(mm->Free(top, extra, true), VmmStatus::Ok);
    EXPECT_TRUE(mm->SetupMemoryRegions(Core::RetailDirectMemorySize, 0x30000000));
    // The new total is the first address past the end, where no piece can be found.
    EXPECT_EQ(mm->GetDirectMemoryType(Core::RetailDirectMemorySize, nullptr, nullptr, nullptr),
              VmmStatus::NoEntry);
}

} // namespace
} // namespace MemoryTest
