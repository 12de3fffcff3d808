/*
 * Exercises the memory manager's map of guest address space against the host memory behind it. The
 * tests build small layouts from User upwards with Map, MapFixed or MapMemory, change them through
 * calls such as Protect, NameVirtualRange and UnmapMemory, then compare three views: the records
 * the query calls return, the bytes and faults seen through host pointers, and the log text of
 * refused calls. Table-driven tests run their cases against one manager, so a case that maps at
 * User has to unmap it again before the next one starts. Expected faults run in a forked child,
 * which leaves the parent's mappings usable afterwards.
 */
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "memory_fixture.h"
#include "support/crash_test_support.h"

namespace MemoryTest {

namespace MappingFile {
namespace {

using Core::VAddr;

// Lowest address of the user part of the space and the base of nearly every layout below. The
// expected log text fixes its value: User + Page prints as 0x1000004000, with a page of 0x4000
// bytes.
constexpr VAddr User = Core::UserMin;

// Runs a table of requests that must be refused, all on the same manager. The setup supplies the
// things to collide with: a physical block that is already mapped, a block handed to the pool, and
// an occupied virtual range at User.
TEST_F(MemoryManagerTest, MapMemoryRefusals) {
    const std::int64_t allocated = Allocate(KiB64);
    // Physical memory given to the pool is no longer available to direct mappings, which the
    // "physical pooled" case relies on. The result is a physical address, with negative values
    // meaning failure, hence the check that follows.
    const std::int64_t pooled = mm->PoolExpand(0, ~0ull, KiB64, 0);
    ASSERT_GE(pooled, 0);
    MapFixed(User, KiB64, VirtualAreaType::Direct, MemoryProt::CpuRead, allocated);
    // The expected messages pin both limits. total - Page prints as 0x11fffc000, so there are
    // 0x120000000 bytes of direct memory; top - Page prints as 0x7fffffc000, so the space ends at
    // 0x8000000000.
    const std::uint64_t total = mm->GetTotalDirectSize();
    const VAddr top = mm->GetHighestAddress();

    struct Case {
        const char* what;
        VAddr addr;
        std::uint64_t size;
        MemoryMapFlags flags;
        VirtualAreaType type;
        // Asks that the physical range not be mapped anywhere yet. A block that is already mapped
        // then gives Busy, while one that was never allocated still gives NoMemory.
        bool exclusive;
        // Set only for direct mappings; the other kinds have no physical address of their own to
        // ask for.
        std::optional<Core::PAddr> phys;
        std::int32_t status;
        // Text the log must contain. It is matched as a substring, so a case can leave out the
        // parts that depend on where a block was allocated.
        std::string message;
    };
    const MemoryMapFlags fixed = MemoryMapFlags::Fixed;
    // NoOverwrite turns a fixed request over an occupied range into a refusal. Fixed alone would
    // replace what is there, as PlacementHintsAndFixedReplacement shows.
    const MemoryMapFlags no_overwrite = MemoryMapFlags::Fixed | MemoryMapFlags::NoOverwrite;
    const MemoryMapFlags none = MemoryMapFlags::NoFlags;
    // Sizes sit just past each limit. The flexible case asks for 0x20000000 + 0x4000 = 0x20004000
    // bytes, one page over the budget. "physical beyond" starts on the last physical page and asks
    // for two, and "fixed across the top" does the same with the last virtual page.
    const Case cases[] = {
        {"flexible over budget", 0, Core::DefaultFlexibleMemorySize + Page, none,
         VirtualAreaType::Flexible, false, std::nullopt, VmmStatus::Invalid,
         "Out of flexible memory, available flexible memory = 0x20000000 requested size = "
         "0x20004000"},
        {"physical beyond", 0, 2 * Page, none, VirtualAreaType::Direct, false, total - Page,
         VmmStatus::NoMemory, "Unable to map 0x8000 bytes at physical address 0x11fffc000"},
        {"physical free", 0, Page, none, VirtualAreaType::Direct, false, 0x400000,
         VmmStatus::NoMemory, "Unable to map 0x4000 bytes at physical address 0x400000"},
        {"physical pooled", 0, Page, none, VirtualAreaType::Direct, false, pooled,
         VmmStatus::NoMemory, "Unable to map 0x4000 bytes at physical address"},
        {"exclusive, mapped", 0, Page, none, VirtualAreaType::Direct, true, allocated,
         VmmStatus::Busy, "Unable to map"},
        {"exclusive, free", 0, Page, none, VirtualAreaType::Direct, true, 0x400000,
         VmmStatus::NoMemory, "Unable to map"},
        {"no overwrite over a mapping", User + Page, Page, no_overwrite, VirtualAreaType::Flexible,
         false, std::nullopt, VmmStatus::NoMemory,
         "Unable to map 0x4000 bytes at address 0x1000004000"},
        {"fixed below the space", 0x100000, Page, fixed, VirtualAreaType::Flexible, false,
         std::nullopt, VmmStatus::NoMemory,
         "addr = 0x100000 size = 0x4000 is outside the memory map"},
        {"fixed across the top", top - Page, 2 * Page, fixed, VirtualAreaType::Reserved, false,
         std::nullopt, VmmStatus::NoMemory,
         "addr = 0x7fffffc000 size = 0x8000 is outside the memory map"},
        {"fixed far above", 0x7f0000000000, Page, no_overwrite, VirtualAreaType::Flexible, false,
         std::nullopt, VmmStatus::NoMemory, "addr = 0x7f0000000000 size = 0x4000 is outside"},
        {"no room anywhere", 0, 0x7f00000000, none, VirtualAreaType::Reserved, false, std::nullopt,
         VmmStatus::NoMemory, "No free virtual range"},
        {"size zero", 0, 0, none, VirtualAreaType::Flexible, false, std::nullopt,
         VmmStatus::Invalid, "Invalid mapping size 0x0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An arbitrary marker that no successful call would return here, so a write to the output
        // on a refusal shows up.
        VAddr out = 0x1234;
        EXPECT_EQ(mm->MapMemory(&out, {.address = c.addr,
                                       .size = c.size,
                                       .prot = MemoryProt::CpuReadWrite,
                                       .flags = c.flags,
                                       .type = c.type,
                                       .name = "refused",
                                       .physical = c.phys,
                                       .exclusive = c.exclusive}),
                  c.status);
        EXPECT_EQ(out, 0x1234u) << "a refusal leaves the output";
        EXPECT_TRUE(LoggedContains(c.message)) << Logged();
    }
    // Nothing of the refused calls took space or budget.
    EXPECT_EQ(mm->GetAvailableFlexibleSize(), Core::DefaultFlexibleMemorySize);
    // The setup mapping covers [User, User + KiB64), so this is the first page after it, where a
    // wrongly accepted request could have landed.
    EXPECT_FALSE(mm->IsRangeMapped(User + KiB64, Page));
}

// Covers how an address is chosen without Fixed and what Fixed does to existing areas. The steps
// build on each other: the two flexible pages mapped first are the ones the stack mapping replaces
// at the end.
TEST_F(MemoryManagerTest, PlacementHintsAndFixedReplacement) {
    // Without Fixed the address is a hint: taken when free, else the next free range above.
    EXPECT_EQ(Map(Page, VirtualAreaType::Flexible, MemoryProt::CpuReadWrite, std::nullopt, User),
              User);
    // The same hint again, now occupied by the mapping above, so the search moves up to the next
    // free page.
    EXPECT_EQ(Map(Page, VirtualAreaType::Flexible, MemoryProt::CpuReadWrite, std::nullopt, User),
              User + Page);
    VAddr out = 0;
    // The hint is not a multiple of the requested alignment. Rounding User + 0x1000 up to the next
    // multiple of 0x100000 gives User + 0x100000, well clear of the two pages already mapped.
    ASSERT_EQ(mm->MapMemory(&out, {.address = User + 0x1000,
                                   .size = Page,
                                   .prot = MemoryProt::CpuRead,
                                   .type = VirtualAreaType::Code,
                                   .name = "aligned",
                                   .alignment = 0x100000}),
              VmmStatus::Ok);
    EXPECT_EQ(out, User + 0x100000) << "the alignment applies to the hint";
    // The alignment has every bit from 14 upwards set, so the request must end in a refusal and
    // not in an address that wrapped around while being rounded up.
    EXPECT_EQ(mm->MapMemory(&out, {.address = User,
                                   .size = Page,
                                   .prot = MemoryProt::CpuRead,
                                   .type = VirtualAreaType::Code,
                                   .name = "huge",
                                   .alignment = ~0ull << 14}),
              VmmStatus::NoMemory);
    // A hint above the space falls back to the bottom.
    EXPECT_EQ(Map(Page, VirtualAreaType::Reserved, MemoryProt::NoAccess, std::nullopt, ~0ull << 40),
              mm->GetLowestAddress());

    // A fixed mapping replaces what was there; the budget follows.
    At<std::uint32_t>(User)[0] = 0xfeedface;
    // Taken while two flexible pages are mapped at User and User + Page. The stack area that
    // replaces them does not count against the flexible budget, so both pages come back: budget +
    // 0x8000.
    const std::uint64_t budget = mm->GetAvailableFlexibleSize();
    EXPECT_EQ(MapFixed(User, 2 * Page, VirtualAreaType::Stack), User);
    EXPECT_EQ(mm->GetAvailableFlexibleSize(), budget + 2 * Page);
    // The marker written through the old mapping must be gone; a replacement that kept the old
    // host pages would still show 0xfeedface.
    EXPECT_EQ(At<std::uint32_t>(User)[0], 0u) << "fresh pages";
    VAddr start = 0, end = 0;
    // Asked about the second page, the call still reports the bounds of the whole two-page stack.
    EXPECT_EQ(mm->IsStack(User + Page, &start, &end), VmmStatus::Ok);
    EXPECT_EQ(start, User);
    EXPECT_EQ(end, User + 2 * Page);
}

// Follows the flexible budget through mapping, exhaustion and unmapping. The first mapping leaves
// exactly 64 KiB, so each later step can be checked against a small number.
TEST_F(MemoryManagerTest, FlexibleBudgetIsTakenAndGivenBack) {
    const std::uint64_t total = Core::DefaultFlexibleMemorySize;
    const VAddr a = Map(total - KiB64, VirtualAreaType::Flexible);
    EXPECT_EQ(mm->GetAvailableFlexibleSize(), KiB64);
    // Other kinds of memory are not counted.
    Map(KiB64 * 4, VirtualAreaType::System);
    // Takes the last 64 KiB. It would fail if the system mapping just above had been charged to
    // the same budget.
    const VAddr b = Map(KiB64, VirtualAreaType::Flexible);
    VAddr out = 0;
    // With nothing left even one page is refused, and the status is Invalid, not the NoMemory that
    // a lack of address space or physical memory gives.
    EXPECT_EQ(
        mm->MapMemory(
            &out, {.size = Page, .prot = MemoryProt::CpuRead, .type = VirtualAreaType::Flexible}),
        VmmStatus::Invalid);
    // A partial unmap returns exactly what it unmapped.
    EXPECT_EQ(mm->UnmapMemory(a + Page, 2 * Page), VmmStatus::Ok);
    // Two pages were cut out of the middle of the large area, so 0x8000 bytes are free again
    // although the rest of that area stays mapped.
    EXPECT_EQ(mm->GetAvailableFlexibleSize(), 2 * Page);
    EXPECT_EQ(mm->UnmapMemory(b, KiB64), VmmStatus::Ok);
    // The two amounts add up: 0x8000 from the partial unmap and 0x10000 from the second area make
    // 0x18000.
    EXPECT_EQ(mm->GetAvailableFlexibleSize(), 2 * Page + KiB64);
}

TEST_F(MemoryManagerTest, UnmapMemoryWidensToPagesAndRefusesOutsideRanges) {
    const VAddr a = MapFixed(User, 3 * Page, VirtualAreaType::Flexible);
    // A zero size succeeds and does nothing. It must not be widened to a whole page, which the
    // next line verifies.
    EXPECT_EQ(mm->UnmapMemory(a, 0), VmmStatus::Ok);
    EXPECT_TRUE(mm->IsRangeMapped(a, 3 * Page));
    // One byte straddling a page boundary takes both pages.
    EXPECT_EQ(mm->UnmapMemory(a + Page - 1, 2), VmmStatus::Ok);
    EXPECT_FALSE(mm->IsRangeMapped(a, Page));
    EXPECT_FALSE(mm->IsRangeMapped(a + Page, Page));
    // The two-byte range ends on the first byte of the second page, so widening stops there and
    // the third page survives.
    EXPECT_TRUE(mm->IsRangeMapped(a + 2 * Page, Page));

    // Ranges that are not wholly inside the space: below it, across its top, far above it, and one
    // whose end wraps past the largest 64-bit value. Unlike Protect, which clamps such ranges,
    // UnmapMemory refuses them.
    struct Case {
        VAddr addr;
        std::uint64_t size;
    } const cases[] = {
        {0x1000, Page},
        {mm->GetHighestAddress() - Page, 2 * Page},
        {0x7f0000000000, Page},
        {~0ull - 0x10, 0x100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        EXPECT_EQ(mm->UnmapMemory(c.addr, c.size), VmmStatus::Invalid);
        // The message carries the address and size as the caller passed them, before any widening
        // to pages.
        EXPECT_TRUE(LoggedContains(
            fmt::format("addr = {:#x} size = {:#x} is outside the memory map", c.addr, c.size)));
    }
    // Unmapping free space is fine.
    EXPECT_EQ(mm->UnmapMemory(User + KiB64, KiB64), VmmStatus::Ok);
}

// Host pages of [addr, addr + size) that hold memory, whatever their protection.
std::uint64_t ResidentPages(VAddr addr, std::uint64_t size) {
    const auto host_page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // One status byte per host page. The division assumes size is a multiple of the host page
    // size, which may be smaller than the guest page.
    std::vector<unsigned char> resident(size / host_page);
    // mincore fails with ENOMEM when part of the range has no host mapping. Expecting 0 therefore
    // also requires that an unmapped guest range stays reserved in the host's address space and
    // merely holds no pages.
    EXPECT_EQ(mincore(At<void>(addr), size, resident.data()), 0);
    std::uint64_t count = 0;
    for (const unsigned char page : resident) {
        // Only the lowest bit of each byte says whether the page is resident; the other bits are
        // reserved and must be masked off.
        count += page & 1;
    }
    return count;
}

// Whatever a range held, private memory mapped there later, after an unmap or straight over it,
// has fresh zero pages of its own with the protection asked for; an unmapped range holds no pages,
// is free for the next mapping and faults on access. Among what it held: a file mapped over code
// by the host itself, as the loader maps module code.
TEST_F(MemoryManagerTest, PrivateMemoryAfterAnythingElseIsFreshAndUnmappedMemoryIsGone) {
    ::Test::TempDir dir;
    const int fd = OpenFilled(dir, KiB64, 'f');
    ASSERT_GE(fd, 0);
    const std::int64_t phys = Allocate(KiB64);
    // Returns true so that it can be chained with && behind a mapping check in the fill functions
    // below; a failed mapping then stops before the write.
    const auto written = [](VAddr at) {
        std::memset(At<void>(at), 0x5a, KiB64);
        return true;
    };
    // A second view of the same physical block, kept for the whole test as a witness. If private
    // memory mapped at User were still joined to the block, the 0x11 bytes written there later
    // would appear here.
    const VAddr view = Map(KiB64, VirtualAreaType::Direct, MemoryProt::CpuReadWrite, phys);
    written(view);
    const std::string zeros(KiB64, '\0');

    // fill puts something at User and reports success; type is the kind of private memory that
    // must come up fresh in its place.
    struct Case {
        const char* what;
        std::function<bool(Core::MemoryManager&)> fill;
        VirtualAreaType type;
    };
    // The fill functions capture by reference and use the open descriptor and the physical block,
    // so both must stay valid until the loop is done.
    const Case cases[] = {
        {"flexible",
         [&](auto&) {
             return MapFixed(User, KiB64, VirtualAreaType::Flexible) == User && written(User);
         },
         VirtualAreaType::Flexible},
        {"stack",
         [&](auto&) {
             return MapFixed(User, KiB64, VirtualAreaType::Stack) == User && written(User);
         },
         VirtualAreaType::System},
        {"file",
         [&](auto& m) {
             // This range is filled with 'f' by the file itself and needs no write; any byte of it
             // left behind would differ from zero.
             VAddr out = 0;
             return m.MapFile(&out, User, KiB64, MemoryProt::CpuRead, MemoryMapFlags::Fixed, fd,
                              0) == VmmStatus::Ok;
         },
         VirtualAreaType::Flexible},
        {"loaded code",
         [&](auto&) {
             // The manager first records a code area, then the host mmap puts file pages over it
             // without the manager knowing. Unmapping or replacing the area must clear those pages
             // as well, although the manager's own records do not mention a file.
             return MapFixed(User, KiB64, VirtualAreaType::Code,
                             MemoryProt::CpuReadWrite | MemoryProt::CpuExec) == User &&
                    mmap(At<void>(User), KiB64, PROT_READ | PROT_WRITE | PROT_EXEC,
                         MAP_PRIVATE | MAP_FIXED, fd, 0) != MAP_FAILED;
         },
         VirtualAreaType::Stack},
        {"direct",
         [&](auto&) {
             // Maps the block that `view` also shows and writes the same 0x5a through it, so the
             // witness keeps the value checked below.
             return MapFixed(User, KiB64, VirtualAreaType::Direct, MemoryProt::CpuReadWrite,
                             phys) == User &&
                    written(User);
         },
         VirtualAreaType::Flexible},
        {"a reservation over written memory",
         [&](auto&) {
             // Writes to flexible pages, then reserves the range over them. The old contents must
             // not come back when private memory is mapped on top of the reservation.
             return MapFixed(User, KiB64, VirtualAreaType::Flexible) == User && written(User) &&
                    MapFixed(User, KiB64, VirtualAreaType::Reserved, MemoryProt::NoAccess) == User;
         },
         VirtualAreaType::Flexible},
    };
    for (const Case& c : cases) {
        // Each case runs twice, once with an explicit unmap before the new mapping and once with a
        // fixed mapping straight over the old contents, since both must discard what was there.
        for (const bool unmap_first : {true, false}) {
            SCOPED_TRACE(fmt::format("{}, {}", c.what, unmap_first ? "unmapped" : "replaced"));
            ASSERT_TRUE(c.fill(*mm));
            if (unmap_first) {
                ASSERT_EQ(mm->UnmapMemory(User, KiB64), VmmStatus::Ok);
                // Must be read before the range is mapped again, while nothing should be resident.
                EXPECT_EQ(ResidentPages(User, KiB64), 0u) << "given back";
                EXPECT_EQ(BookVersusHost(*mm, User, User + KiB64), "");
                // No Fixed here: User is only a hint. Getting exactly User back proves the range
                // is free, because an occupied hint would be moved upwards.
                EXPECT_EQ(Map(KiB64, c.type, MemoryProt::CpuRead, std::nullopt, User), User)
                    << "free for the next mapping";
            } else {
                MapFixed(User, KiB64, c.type, MemoryProt::CpuRead);
            }
            // Comes before any write to the new mapping, so the comparison sees the pages exactly
            // as they were handed out.
            EXPECT_EQ(std::memcmp(At<void>(User), zeros.data(), KiB64), 0) << "fresh pages";
            EXPECT_EQ(BookVersusHost(*mm, User, User + KiB64), "");
            // The new mapping was made read-only, so it has to become writable before the memset
            // below; without this the test process itself would fault.
            ASSERT_EQ(mm->Protect(User, KiB64, MemoryProt::CpuReadWrite), VmmStatus::Ok);
            std::memset(At<void>(User), 0x11, KiB64);
            // In the direct case this shows that User no longer reaches the physical block: 0x11
            // was just written at User while the view keeps its 0x5a.
            EXPECT_EQ(At<char>(view)[0], 0x5a) << "not shared with the direct memory";
            // Leaves User free for the next round, which the hinted mapping and the final fault
            // check both depend on.
            ASSERT_EQ(mm->UnmapMemory(User, KiB64), VmmStatus::Ok);
            EXPECT_EQ(ResidentPages(User, KiB64), 0u) << "given back";
        }
    }
    // Both file cases were followed by writes of 0x11 at User. The file must still hold only 'f',
    // so none of those writes may have reached it.
    EXPECT_EQ(::Test::ReadFile(dir / "file.bin"), std::string(KiB64, 'f'));
    close(fd);

    // The fast style forks and runs the statement directly in the child, which inherits the
    // mappings built so far. The threadsafe style would run the test again from its start in a new
    // process.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The last round left User unmapped, so the read must raise SIGSEGV in the child. The volatile
    // access keeps the compiler from dropping a read whose result is unused.
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            (void)At<volatile char>(User)[0];
        },
        testing::KilledBySignal(SIGSEGV), "");
}

// Builds a layout of seven pages: 0 to 3 flexible, 4 direct, 5 free, 6 reserved. One Protect call
// then spans from inside page 1 into page 6, so it has to split an area, cross a gap and treat
// each kind by its own rules.
TEST_F(MemoryManagerTest, ProtectSplitsAreasAndChangesTheHostProtection) {
    const std::int64_t phys = Allocate(Page);
    const VAddr flex = MapFixed(User, 4 * Page, VirtualAreaType::Flexible);
    const VAddr direct =
        MapFixed(User + 4 * Page, Page, VirtualAreaType::Direct, MemoryProt::CpuReadWrite, phys);
    const VAddr reserved =
        MapFixed(User + 6 * Page, Page, VirtualAreaType::Reserved, MemoryProt::NoAccess);
    // Widened to pages 1-3 of the flexible area, the direct area, the gap and the reserved area.
    EXPECT_EQ(mm->Protect(flex + Page + 8, 5 * Page, MemoryProt::CpuWrite | MemoryProt::CpuExec),
              VmmStatus::Ok);

    // Expected areas after the call. Write access brings read with it, so CpuWrite becomes
    // CpuReadWrite, and the direct area drops the execute bit. Page 0 lies before the widened
    // range and keeps its own area.
    struct Case {
        VAddr addr;
        VAddr start, end;
        MemoryProt prot;
    } const cases[] = {
        {flex, flex, flex + Page, MemoryProt::CpuReadWrite},
        {flex + Page, flex + Page, flex + 4 * Page, MemoryProt::CpuReadWrite | MemoryProt::CpuExec},
        {direct, direct, direct + Page, MemoryProt::CpuReadWrite}, // no exec for direct
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        VAddr start = 0, end = 0;
        MemoryProt prot{};
        EXPECT_EQ(mm->QueryProtection(c.addr, &start, &end, &prot), VmmStatus::Ok);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(prot, c.prot);
    }
    // Page 0 becomes read-only for the checks below: the read must still work, and the write in
    // the child must fault.
    EXPECT_EQ(mm->Protect(flex, Page, MemoryProt::CpuRead), VmmStatus::Ok);
    // The change is accepted for a reserved area, yet it must not make the range readable, as the
    // second child below confirms.
    EXPECT_EQ(mm->Protect(reserved, Page, MemoryProt::CpuRead), VmmStatus::Ok);
    EXPECT_EQ(At<volatile std::uint32_t>(flex)[0], 0u);
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            At<volatile std::uint32_t>(flex)[0] = 1;
        },
        testing::KilledBySignal(SIGSEGV), "");
    // Reads from the reserved page just after it was given CpuRead. The fault must come from the
    // absence of host memory, since the recorded protection would allow the access.
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            (void)At<volatile std::uint32_t>(reserved)[0];
        },
        testing::KilledBySignal(SIGSEGV), "")
        << "a reserved range keeps no host pages whatever its protection";

    // Ranges reaching outside the space are clamped, never refused.
    EXPECT_EQ(mm->Protect(0, mm->GetLowestAddress() + Page, MemoryProt::CpuRead), VmmStatus::Ok);
    // Here the address plus the size wraps past the largest 64-bit value, so clamping has to cope
    // with an end that is smaller than the start.
    EXPECT_EQ(mm->Protect(~0ull - Page, 4 * Page, MemoryProt::CpuRead), VmmStatus::Ok);
    // A zero size succeeds as well, even with NoAccess, and is not widened to a page.
    EXPECT_EQ(mm->Protect(flex, 0, MemoryProt::NoAccess), VmmStatus::Ok);
    // Page 1 was made writable by the first Protect call, and none of the later calls may have
    // changed it. A wrong clamp that reached it would fault here.
    At<volatile std::uint32_t>(flex + Page)[0] = 2; // still writable
}

// Pieces split off an area join it again once they are equal to it: the map does not grow with
// every protection change, and every lookup sees the joined area.
TEST_F(MemoryManagerTest, EqualNeighboursJoinAgain) {
    // Enough pages that a map which only ever splits would visibly grow.
    constexpr std::uint64_t Pages = 4096;
    const VAddr code = MapFixed(User, Pages * Page, VirtualAreaType::Code);
    // Counted with the code area in place, so it is the number to return to once all pieces have
    // joined.
    const std::size_t areas = mm->GetVirtualAreas().size();
    // Even pages become read-only and odd ones stay read-write, so no two neighbours are equal.
    // One area turns into 4096, which is 4095 more than before.
    for (std::uint64_t page = 0; page < Pages; ++page) {
        ASSERT_EQ(mm->Protect(code + page * Page, Page,
                              page % 2 == 0 ? MemoryProt::CpuRead : MemoryProt::CpuReadWrite),
                  VmmStatus::Ok);
    }
    EXPECT_EQ(mm->GetVirtualAreas().size(), areas + Pages - 1) << "every page apart";
    // A single call over the whole range makes all pages equal again and must fold the 4096 pieces
    // back into one area.
    ASSERT_EQ(mm->Protect(code, Pages * Page, MemoryProt::CpuReadWrite), VmmStatus::Ok);
    EXPECT_EQ(mm->GetVirtualAreas().size(), areas);

    // The block has memory type 3, the value the "direct memory type" case sets again when it
    // joins.
    const std::int64_t phys = Allocate(4 * Page, 3);
    // The code area covers 4096 * 0x4000 = 0x4000000 bytes, so this address leaves free space
    // between the two. One free area becomes a gap, the direct area and the rest, hence areas + 2
    // at the end.
    const VAddr direct =
        MapFixed(User + 0x10000000, 4 * Page, VirtualAreaType::Direct, MemoryProt::CpuRead, phys);
    // split changes one property of a single page and join sets it back to the value the rest of
    // the area has; both receive the address of that page.
    struct Case {
        const char* what;
        VAddr start;
        std::uint64_t pages;
        std::function<void(VAddr)> split;
        std::function<void(VAddr)> join;
    } const cases[] = {
        {"protection", code, Pages, [&](VAddr a) { mm->Protect(a, Page, MemoryProt::CpuRead); },
         [&](VAddr a) { mm->Protect(a, Page, MemoryProt::CpuReadWrite); }},
        {"name", code, Pages, [&](VAddr a) { mm->NameVirtualRange(a, Page, "other"); },
         [&](VAddr a) { mm->NameVirtualRange(a, Page, "anon"); }},
        {"direct protection", direct, 4,
         [&](VAddr a) { mm->Protect(a, Page, MemoryProt::CpuReadWrite); },
         [&](VAddr a) { mm->Protect(a, Page, MemoryProt::CpuRead); }},
        {"direct memory type", direct, 4, [&](VAddr a) { mm->SetDirectMemoryType(a, Page, 9); },
         [&](VAddr a) { mm->SetDirectMemoryType(a, Page, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VAddr end = c.start + c.pages * Page;
        // Zero-filled before the query. The records are compared byte for byte later, and a query
        // leaves some bits of the record untouched, so both sides must start out the same.
        Libraries::Kernel::OrbisVirtualRangeInfo whole{};
        ASSERT_EQ(mm->VirtualQuery(c.start, 0, &whole), VmmStatus::Ok);
        // The second page, so that the split leaves a piece on either side and the join has to
        // merge in both directions.
        const VAddr middle = c.start + Page;
        c.split(middle);
        Libraries::Kernel::OrbisVirtualRangeInfo piece{};
        // Looks the page up while it stands apart. The lookups after the join must not answer from
        // what this one found.
        ASSERT_EQ(mm->VirtualQuery(middle + 8, 0, &piece), VmmStatus::Ok);
        c.join(middle);
        // Every address reports the whole area as it did before the split.
        for (const VAddr addr : {c.start, middle, middle + Page, end - 1}) {
            Libraries::Kernel::OrbisVirtualRangeInfo info{};
            ASSERT_EQ(mm->VirtualQuery(addr, 0, &info), VmmStatus::Ok);
            EXPECT_EQ(std::memcmp(&info, &whole, sizeof(info)), 0) << addr;
            VAddr start = 0, stop = 0;
            ASSERT_EQ(mm->QueryProtection(addr, &start, &stop, nullptr), VmmStatus::Ok);
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(stop, end);
        }
        EXPECT_TRUE(mm->IsRangeMapped(c.start, c.pages * Page));
    }
    EXPECT_EQ(mm->GetVirtualAreas().size(), areas + 2) << "the direct area and the gap before it";
}

// A protection change at the edge of an area hands the pages to an equal neighbour; the layout
// and every record are what splitting and joining would give.
TEST_F(MemoryManagerTest, ProtectionChangesAtAreaEdgesJoinTheNeighbour) {
    // Eight pages cover the highest one used below: the "physically apart" case maps two pages
    // from physical page 5 on.
    const std::int64_t phys = Allocate(8 * Page);
    const auto P = [](std::uint64_t pages) { return pages * Page; };
    const MemoryProt r = MemoryProt::CpuRead;
    const MemoryProt rw = MemoryProt::CpuReadWrite;
    struct Area {
        std::uint64_t pages;
        MemoryProt prot;
        const char* name = "anon";
        std::int64_t phys_page = -1; // a direct area from this page of `phys` on
    };
    // One area expected after the change. For a direct area phys_page is the physical page its
    // first page maps, so it must move along when the area loses its head.
    struct Expect {
        std::uint64_t first, last; // pages, last excluded
        MemoryProt prot;
        std::int64_t phys_page = -1;
    };
    // Lays out the areas, changes the protection of pages [first, last) and compares the result.
    // In the first case pages 0-1 are read-only and 2-3 read-write; making page 2 read-only gives
    // 0-2 and 3. With physical pages 0-1 and 5-6 instead, page 2 stays an area of its own, because
    // physical page 5 does not follow page 1.
    struct Case {
        const char* what;
        std::vector<Area> areas;
        std::uint64_t first, last;
        MemoryProt prot;
        std::vector<Expect> expect;
    } const cases[] = {
        {"head to the area before", {{2, r}, {2, rw}}, 2, 3, r, {{0, 3, r}, {3, 4, rw}}},
        {"tail to the area after", {{2, r}, {2, rw}}, 1, 2, rw, {{0, 1, r}, {1, 4, rw}}},
        {"whole area joins both", {{1, r}, {2, rw}, {1, r}}, 1, 3, r, {{0, 4, r}}},
        {"middle splits", {{3, rw}}, 1, 2, r, {{0, 1, rw}, {1, 2, r}, {2, 3, rw}}},
        {"across areas", {{1, r}, {1, rw}, {1, r}, {1, rw}}, 0, 4, rw, {{0, 4, rw}}},
        {"other name", {{2, r, "a"}, {2, rw, "b"}}, 2, 3, r, {{0, 2, r}, {2, 3, r}, {3, 4, rw}}},
        {"direct, physically next",
         {{2, r, "anon", 0}, {2, rw, "anon", 2}},
         2,
         3,
         r,
         {{0, 3, r, 0}, {3, 4, rw, 3}}},
        {"direct, tail to the next",
         {{2, r, "anon", 0}, {2, rw, "anon", 2}},
         1,
         2,
         rw,
         {{0, 1, r, 0}, {1, 4, rw, 1}}},
        {"direct, physically apart",
         {{2, r, "anon", 0}, {2, rw, "anon", 5}},
         2,
         3,
         r,
         {{0, 2, r, 0}, {2, 3, r, 5}, {3, 4, rw, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Running address: the areas are placed one after another without gaps, and after the loop
        // it marks the end of the layout.
        VAddr at = User;
        for (const Area& a : c.areas) {
            const bool direct = a.phys_page >= 0;
            VAddr out = 0;
            ASSERT_EQ(
                mm->MapMemory(
                    &out, {.address = at,
                           .size = P(a.pages),
                           .prot = a.prot,
                           .flags = MemoryMapFlags::Fixed,
                           .type = direct ? VirtualAreaType::Direct : VirtualAreaType::Flexible,
                           .name = a.name,
                           .physical = direct ? std::optional<Core::PAddr>(phys + P(a.phys_page))
                                              : std::nullopt}),
                VmmStatus::Ok);
            at += P(a.pages);
        }
        ASSERT_EQ(mm->Protect(User + P(c.first), P(c.last - c.first), c.prot), VmmStatus::Ok);
        for (const Expect& e : c.expect) {
            Libraries::Kernel::OrbisVirtualRangeInfo info{};
            // Asks at the last byte of the expected area. The reported start then shows whether
            // everything before it really joined, and the end whether too much did.
            ASSERT_EQ(mm->VirtualQuery(User + P(e.last) - 1, 0, &info), VmmStatus::Ok);
            EXPECT_EQ(info.start, User + P(e.first)) << e.first;
            EXPECT_EQ(info.end, User + P(e.last)) << e.first;
            EXPECT_EQ(info.protection, static_cast<std::int32_t>(e.prot)) << e.first;
            // Direct areas report the physical address of their first page, other kinds report
            // zero. When "physically next" gives virtual page 2 away, the remaining area begins at
            // page 3 and its offset must advance to phys + 3 * Page.
            EXPECT_EQ(info.offset, e.phys_page < 0 ? 0 : phys + P(e.phys_page)) << e.first;
        }
        EXPECT_EQ(BookVersusHost(*mm, User, at), "");
        // Clears the whole layout so that areas of this case cannot join those of the next.
        ASSERT_EQ(mm->UnmapMemory(User, at - User), VmmStatus::Ok);
    }
}

// Areas that differ in anything a query reports stay apart.
TEST_F(MemoryManagerTest, UnequalNeighboursStayApart) {
    const std::int64_t phys = Allocate(4 * Page);
    // Describes the second of two adjacent pages. The first is read-write and named "anon" in
    // every case, so each row differs from it in one respect.
    struct Case {
        const char* what;
        VirtualAreaType type;
        MemoryProt prot;
        const char* name;
        // Only the last row sets this. The first page then maps the start of the block and the
        // second its fourth page, so they touch virtually but not physically.
        std::optional<Core::PAddr> phys;
    } const cases[] = {
        {"kind", VirtualAreaType::Stack, MemoryProt::CpuReadWrite, "anon", std::nullopt},
        {"protection", VirtualAreaType::Flexible, MemoryProt::CpuRead, "anon", std::nullopt},
        {"name", VirtualAreaType::Flexible, MemoryProt::CpuReadWrite, "other", std::nullopt},
        {"physical memory not next to the neighbour's", VirtualAreaType::Direct,
         MemoryProt::CpuReadWrite, "anon", phys + 3 * Page},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first page takes the kind that leaves only the tested difference: direct for the
        // physical case, flexible for the others.
        const bool direct = c.phys.has_value();
        const VAddr first = MapFixed(
            User, Page, direct ? VirtualAreaType::Direct : VirtualAreaType::Flexible,
            MemoryProt::CpuReadWrite, direct ? std::optional<Core::PAddr>(phys) : std::nullopt);
        VAddr second = 0;
        ASSERT_EQ(mm->MapMemory(&second, {.address = User + Page,
                                          .size = Page,
                                          .prot = c.prot,
                                          .flags = MemoryMapFlags::Fixed,
                                          .type = c.type,
                                          .name = c.name,
                                          .physical = c.phys}),
                  VmmStatus::Ok);
        Libraries::Kernel::OrbisVirtualRangeInfo info{};
        ASSERT_EQ(mm->VirtualQuery(second, 0, &info), VmmStatus::Ok);
        // The start shows that the second page did not merge downwards; the end of the first page,
        // checked further down, shows the same from the other side.
        EXPECT_EQ(info.start, second);
        EXPECT_EQ(info.offset, c.phys.value_or(0));
        ASSERT_EQ(mm->VirtualQuery(first, 0, &info), VmmStatus::Ok);
        EXPECT_EQ(info.end, second);
        ASSERT_EQ(mm->UnmapMemory(User, 2 * Page), VmmStatus::Ok);
    }
}

TEST_F(MemoryManagerTest, QueryProtectionRefusesFreeAndOutsideAddresses) {
    // Zero and 0x1000 lie below the space, User is inside it but nothing is mapped there, and the
    // last address is above it. All four give the same status, so callers cannot tell free from
    // outside by it.
    for (const VAddr addr : {VAddr{0}, VAddr{0x1000}, User, VAddr{0x7f0000000000}}) {
        SCOPED_TRACE(addr);
        // Each output may be null; here the address alone decides the result.
        EXPECT_EQ(mm->QueryProtection(addr, nullptr, nullptr, nullptr), VmmStatus::Access);
        EXPECT_TRUE(LoggedContains(fmt::format("Address {:#x} is not mapped", addr)));
    }
}

// Places one area of each kind with gaps between them and checks the complete record for each. The
// gaps keep areas from joining and provide free addresses for the refusals at the end.
TEST_F(MemoryManagerTest, VirtualQueryRecords) {
    using Libraries::Kernel::OrbisVirtualRangeInfo;
    // Takes the page at physical address 0 first. The block allocated next then starts above zero,
    // and its offset can be told from the zero other kinds report.
    ASSERT_EQ(mm->Allocate(0, ~0ull, Page, 0, 0), 0);
    const std::int64_t phys = Allocate(2 * Page, 10);
    MapFixed(User, 2 * Page, VirtualAreaType::Direct, MemoryProt::CpuRead | MemoryProt::GpuRead,
             phys);
    // Mapped with CpuReadWrite on purpose: the expected record for this area still shows
    // protection 0.
    MapFixed(User + 4 * Page, Page, VirtualAreaType::Reserved, MemoryProt::CpuReadWrite);
    MapFixed(User + 6 * Page, Page, VirtualAreaType::Flexible);
    MapFixed(User + 8 * Page, Page, VirtualAreaType::Stack);
    // The pool must hold physical memory before PoolCommit below can back any pages with it.
    const std::int64_t pooled = mm->PoolExpand(0, ~0ull, KiB64, 0);
    MapFixed(User + 12 * Page, 8 * Page, VirtualAreaType::PoolReserved, MemoryProt::NoAccess);
    // Commits the first four of eight reserved pages, which splits the range into a committed area
    // at pages 12 to 15 and a reserved one at 16 to 19. The table expects a separate record for
    // each.
    ASSERT_EQ(mm->PoolCommit(User + 12 * Page, 4 * Page, MemoryProt::CpuReadWrite, 3),
              VmmStatus::Ok);
    ASSERT_GE(pooled, 0);
    // Longer than a record can report: only the first 32 characters are expected back.
    const std::string long_name(40, 'n');
    ASSERT_EQ(mm->NameVirtualRange(User + 6 * Page, Page, long_name), VmmStatus::Ok);
    ASSERT_EQ(mm->NameVirtualRange(User, 2 * Page, "direct"), VmmStatus::Ok);

    struct Case {
        VAddr addr;
        // With 0 the address itself must be mapped. With 1 a free address moves on to the next
        // area above, so the query at page 2 returns the area at page 4.
        std::int32_t flags;
        VAddr start, end;
        std::uint64_t offset;
        std::int32_t prot, type;
        // In this table 0x10 is set for the four areas that have memory behind them and clear for
        // the two that are merely reserved.
        std::uint8_t bits;
        std::string name;
    } const cases[] = {
        {User + 8, 0, User, User + 2 * Page, static_cast<std::uint64_t>(phys), 0x11, 10, 0x12,
         "direct"},
        {User + 2 * Page, 1, User + 4 * Page, User + 5 * Page, 0, 0, 0, 0x00, "anon"},
        {User + 6 * Page, 0, User + 6 * Page, User + 7 * Page, 0, 3, 0, 0x11, std::string(32, 'n')},
        {User + 8 * Page, 0, User + 8 * Page, User + 9 * Page, 0, 3, 0, 0x14, "anon"},
        {User + 13 * Page, 0, User + 12 * Page, User + 16 * Page, 0, 3, 0, 0x18, "anon"},
        {User + 17 * Page, 0, User + 16 * Page, User + 20 * Page, 0, 0, 0, 0x08, "anon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        OrbisVirtualRangeInfo info;
        // Filling the record with a pattern reveals what the query leaves alone. The top three
        // bits of 0xee stay, giving 0x12 | 0xe0 = 0xf2 for the direct area, while the lower five
        // must be overwritten.
        std::memset(&info, 0xee, sizeof(info));
        ASSERT_EQ(mm->VirtualQuery(c.addr, c.flags, &info), VmmStatus::Ok);
        EXPECT_EQ(info.start, c.start);
        EXPECT_EQ(info.end, c.end);
        EXPECT_EQ(info.offset, c.offset);
        EXPECT_EQ(info.protection, c.prot);
        EXPECT_EQ(info.memory_type, c.type);
        EXPECT_EQ(info.bits, c.bits | 0xe0) << "bits 5 to 7 are left as they were";
        // The length is bounded by the field because a name that fills it completely need not be
        // followed by a terminator.
        EXPECT_EQ(std::string(info.name, strnlen(info.name, sizeof(info.name))), c.name);
    }

    Libraries::Kernel::OrbisVirtualRangeInfo info{};
    // Below the space: refused for flags 0, raised to the lowest address otherwise.
    EXPECT_EQ(mm->VirtualQuery(0x1000, 0, &info), VmmStatus::Access);
    EXPECT_TRUE(LoggedContains("VirtualQuery on free memory region"));
    EXPECT_EQ(mm->VirtualQuery(0x1000, 1, &info), VmmStatus::Ok);
    // Nothing is mapped between the lowest address and User, so the search upwards ends at the
    // direct area.
    EXPECT_EQ(info.start, User);
    EXPECT_EQ(mm->VirtualQuery(User + 2 * Page, 0, &info), VmmStatus::Access);
    // Page 20 lies just past the last area. The search finds nothing above it, so flag 1 does not
    // help.
    EXPECT_EQ(mm->VirtualQuery(User + 20 * Page, 1, &info), VmmStatus::Access);
    EXPECT_EQ(mm->VirtualQuery(0x7f0000000000, 1, &info), VmmStatus::Access);
}

// Works on one four-page direct area: the type changes on page 1, the name on page 2, and the
// neighbours must keep their own values.
TEST_F(MemoryManagerTest, NamesTypesAndStacksOfRanges) {
    const std::int64_t phys = Allocate(4 * Page, 1);
    const VAddr a = MapFixed(User, 4 * Page, VirtualAreaType::Direct, MemoryProt::CpuRead, phys);
    EXPECT_EQ(mm->SetDirectMemoryType(a + Page, Page, 7), VmmStatus::Ok);
    std::int32_t type = 0;
    std::uint64_t start = 0, end = 0;
    // The type was set through the virtual address but is read back by physical address, which
    // shows that the change reached the physical block and split off exactly one page of it.
    ASSERT_EQ(mm->GetDirectMemoryType(phys + Page, &type, &start, &end), VmmStatus::Ok);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(start, phys + Page);
    EXPECT_EQ(end, phys + 2 * Page);
    // The page before the changed one keeps type 1, and the range outputs may be null.
    ASSERT_EQ(mm->GetDirectMemoryType(phys, &type, nullptr, nullptr), VmmStatus::Ok);
    EXPECT_EQ(type, 1);

    // Naming splits the area at the range's ends.
    EXPECT_EQ(mm->NameVirtualRange(a + 2 * Page, Page, "middle"), VmmStatus::Ok);
    VAddr qs = 0, qe = 0;
    // The type change affected page 1 only, so the bounds found here come from the new name alone.
    ASSERT_EQ(mm->QueryProtection(a + 2 * Page, &qs, &qe, nullptr), VmmStatus::Ok);
    EXPECT_EQ(qs, a + 2 * Page);
    EXPECT_EQ(qe, a + 3 * Page);

    // Any other area is no stack; free space is refused.
    VAddr s = 1, e = 1;
    // Succeeds for an area that is not a stack and reports that with zero bounds. Starting both
    // outputs at 1 proves that they are written.
    EXPECT_EQ(mm->IsStack(a, &s, &e), VmmStatus::Ok);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(mm->IsStack(User + KiB64, &s, &e), VmmStatus::Access);

    // Ranges outside the space are refused, not fatal.
    for (const VAddr bad : {VAddr{0x1000}, VAddr{0x7f0000000000}, VAddr{~0ull - 8}}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(mm->IsStack(bad, nullptr, nullptr), VmmStatus::Invalid);
        EXPECT_EQ(mm->NameVirtualRange(bad, Page, "x"), VmmStatus::Invalid);
        EXPECT_EQ(mm->SetDirectMemoryType(bad, Page, 2), VmmStatus::Invalid);
        EXPECT_TRUE(LoggedContains(fmt::format("Attempted to access invalid address {:#x}", bad)));
    }
}

// The layout is page 0 flexible, page 1 reserved, page 2 free, page 3 code, plus the last page of
// the space. A reservation counts as mapped even though it has no memory.
TEST_F(MemoryManagerTest, IsRangeMappedNeedsGaplessCoverageInsideTheSpace) {
    MapFixed(User, Page, VirtualAreaType::Flexible);
    MapFixed(User + Page, Page, VirtualAreaType::Reserved, MemoryProt::NoAccess);
    MapFixed(User + 3 * Page, Page, VirtualAreaType::Code);
    const VAddr top = mm->GetHighestAddress();
    // With the last page mapped, the case that crosses the top can only fail because of the bound,
    // not because it touches free space.
    MapFixed(top - Page, Page, VirtualAreaType::Flexible);
    struct Case {
        VAddr addr;
        std::uint64_t size;
        bool mapped;
    } const cases[] = {
        {User + 16, 128, true},        {User, 2 * Page, true}, // two adjacent areas
        {User, 3 * Page, false},                               // runs into free space
        {User + 2 * Page, 96, false},                          // free
        {User + 3 * Page, Page, true}, {top - Page, Page, true},
        {top - 96, 128, false},   // crosses the top
        {0x1000, 96, false},      // below the space
        {~0ull - 64, 128, false}, // wraps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        EXPECT_EQ(mm->IsRangeMapped(c.addr, c.size), c.mapped);
    }
}

// Checks that the manager can write into guest memory that the guest itself may not write, and
// that it writes either the full range or nothing. Pages 0 to 3 are code, no-access, read-only
// direct and reserved.
TEST_F(MemoryManagerTest, TryWriteBackingIgnoresGuestProtectionButNeedsPages) {
    const std::int64_t phys = Allocate(Page);
    const VAddr code =
        MapFixed(User, Page, VirtualAreaType::Code, MemoryProt::CpuRead | MemoryProt::CpuExec);
    const VAddr none = MapFixed(User + Page, Page, VirtualAreaType::Flexible, MemoryProt::NoAccess);
    const VAddr d1 =
        MapFixed(User + 2 * Page, Page, VirtualAreaType::Direct, MemoryProt::CpuRead, phys);
    // A second, writable view of the page behind d1. Changes made through d1 have to be visible
    // here, since both map the same physical memory.
    const VAddr d2 =
        MapFixed(User + 8 * Page, Page, VirtualAreaType::Direct, MemoryProt::CpuReadWrite, phys);
    MapFixed(User + 3 * Page, Page, VirtualAreaType::Reserved, MemoryProt::NoAccess);

    // 14 bytes with the terminator. Written from four bytes before the no-access page, 4 of them
    // land at the end of the code page and the other 10 at the start of the next one.
    const char text[] = "patched bytes";
    // Across the code and no-access areas into the read-only direct view.
    ASSERT_TRUE(mm->TryWriteBacking(none - 4, text, sizeof(text)));
    ASSERT_TRUE(mm->TryWriteBacking(d1 + Page - 4, text, 4));
    EXPECT_EQ(std::memcmp(At<char>(code + Page - 4), text, 4), 0);
    EXPECT_EQ(std::memcmp(At<char>(d2 + Page - 4), text, 4), 0) << "seen through the alias";
    // The page has no access at all, so the test must make it readable before it can compare the
    // remaining 10 bytes.
    ASSERT_EQ(mm->Protect(none, Page, MemoryProt::CpuRead), VmmStatus::Ok);
    EXPECT_EQ(std::memcmp(At<char>(none), text + 4, sizeof(text) - 4), 0);

    // Guest protection is back as it was: the code page is still not writable.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The earlier write into this page succeeded; a write through the guest's own mapping must
    // still fault.
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            At<volatile char>(code)[0] = 1;
        },
        testing::KilledBySignal(SIGSEGV), "");

    // No pages behind part of the range: nothing is written at all.
    const char other[] = "XXXXXXXX";
    // The first four bytes would fit into the direct page and only the last four fall into the
    // reserved one. Writing the part that fits would already break the all-or-nothing rule.
    EXPECT_FALSE(mm->TryWriteBacking(d1 + Page - 4, other, 8)); // into the reserved area
    // Starts in the last four bytes of the reserved page and runs on into free space, so neither
    // half has memory behind it.
    EXPECT_FALSE(mm->TryWriteBacking(User + 4 * Page - 4, other, 8));
    EXPECT_FALSE(mm->TryWriteBacking(0x1000, other, 8));
    EXPECT_FALSE(mm->TryWriteBacking(~0ull - 4, other, 8));
    // The end of the direct page still holds the first four bytes of `text`, so the refused write
    // starting there stored none of its bytes.
    EXPECT_EQ(std::memcmp(At<char>(d2 + Page - 4), text, 4), 0);
}

TEST_F(MemoryManagerTest, MapFileMapsHostFileContents) {
    ::Test::TempDir dir;
    // Two pages of 'a' with a 'B' at the start of the second, so the first mapped byte tells
    // whether the file offset was honoured.
    std::string contents(2 * 0x4000, 'a');
    contents[0x4000] = 'B';
    ASSERT_TRUE(::Test::WriteFile(dir / "data.bin", contents));
    const int fd = open((dir / "data.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    VAddr out = 0;
    // Asks for execute permission as well, which the manager is expected to drop without refusing
    // the call.
    ASSERT_EQ(mm->MapFile(&out, User, 0x4000, MemoryProt::CpuRead | MemoryProt::CpuExec,
                          MemoryMapFlags::Fixed, fd, 0x4000),
              VmmStatus::Ok);
    EXPECT_EQ(out, User);
    EXPECT_EQ(At<char>(out)[0], 'B');
    MemoryProt prot{};
    ASSERT_EQ(mm->QueryProtection(out, nullptr, nullptr, &prot), VmmStatus::Ok);
    EXPECT_EQ(prot, MemoryProt::CpuRead) << "file mappings never execute";

    // Fixed + NoOverwrite over it is refused like any mapping.
    EXPECT_EQ(mm->MapFile(&out, User, 0x4000, MemoryProt::CpuRead,
                          MemoryMapFlags::Fixed | MemoryMapFlags::NoOverwrite, fd, 0),
              VmmStatus::NoMemory);

    // A valid descriptor that is not a regular file. It gives the same BadFile status as a
    // descriptor that is not open, so only the log message tells the two apart.
    const int dir_fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(mm->MapFile(&out, 0, 0x4000, MemoryProt::CpuRead, MemoryMapFlags::NoFlags, dir_fd, 0),
              VmmStatus::BadFile);
    EXPECT_TRUE(LoggedContains(fmt::format("Unsupported file type for mmap, fd {}", dir_fd)));
    close(dir_fd);
    EXPECT_EQ(mm->MapFile(&out, 0, 0x4000, MemoryProt::CpuRead, MemoryMapFlags::NoFlags, 987654, 0),
              VmmStatus::BadFile);
    EXPECT_TRUE(LoggedContains("Invalid file for mmap, fd 987654"));

    GTEST_FLAG_SET(death_test_style, "fast");
    // Asking for GPU access to a file is treated as a fatal error, not as a refusal: the process
    // stops with SIGTRAP, so the call has to run in a child.
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            mm->MapFile(&out, 0, 0x4000, MemoryProt::GpuRead, MemoryMapFlags::NoFlags, fd, 0);
        },
        testing::KilledBySignal(SIGTRAP), "");
    // The message was logged by the child. The parent can find it only because the log the fixture
    // reads is not confined to the child's own memory.
    EXPECT_TRUE(LoggedContains("Files cannot be mapped to GPU memory"));
    close(fd);
}

TEST_F(MemoryManagerTest, PrtAreasAndLayout) {
    // The third argument is a size, not an end address: 0x1000000000 + 0x4000 gives the end
    // 0x1000004000 checked below. Only the entry with this index is set.
    mm->SetPrtArea(2, 0x1000000000, 0x4000);
    const Core::PrtArea area = mm->GetPrtArea(2);
    EXPECT_EQ(area.start, 0x1000000000u);
    EXPECT_EQ(area.end, 0x1000004000u);
    EXPECT_TRUE(area.set);
    EXPECT_FALSE(mm->GetPrtArea(0).set);
    mm->SetPrtArea(3, 0x1000000000, 0x4000); // ignored
    EXPECT_FALSE(mm->GetPrtArea(3).set);

    // The system reserved region ends exactly where the user part begins, with no gap between
    // them.
    EXPECT_EQ(mm->GetSystemReservedBase() + mm->GetSystemReservedSize(), 0x1000000000u);
    // 512 GiB is 0x8000000000, so every guest address fits in 39 bits.
    EXPECT_LE(mm->GetHighestAddress(), 512ull << 30);
    // The fixed requests other parts make must fit: the thread heap, stacks, system memory.
    EXPECT_EQ(MapFixed(mm->GetSystemReservedBase(), 0x11740000, VirtualAreaType::Reserved,
                       MemoryProt::NoAccess),
              mm->GetSystemReservedBase());
    // The third figure is the top of the stack; the mapping starts 64 KiB below it and ends there.
    EXPECT_EQ(MapFixed(0x7efdf4000 - KiB64, KiB64, VirtualAreaType::Stack), 0x7efdf4000 - KiB64);
    // Uses a hint without Fixed, so getting the same address back also shows that the range was
    // free and inside the space.
    EXPECT_EQ(
        Map(Page, VirtualAreaType::System, MemoryProt::CpuReadWrite, std::nullopt, 0x880000000),
        0x880000000u);
}

} // namespace
} // namespace MappingFile

} // namespace MemoryTest
