// The host refusing a call: the manager reports it and its book keeps telling the truth about the
// host's mappings.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "memory_fixture.h"

namespace MemoryTest {

namespace HostFailureFile {
namespace {

using Core::VAddr;
using Libraries::Kernel::OrbisVirtualRangeInfo;

// The fixed mappings in these tests are placed from this address upwards.
constexpr VAddr User = Core::UserMin;

// What the fake host refuses next: calls of one kind that touch [low, high).
struct Refusal {
    enum class Call { None, Map, Protect, PunchHole, Discard } call = Call::None;
    // For PunchHole the range holds offsets into the backing file rather than addresses.
    VAddr low = 0;
    VAddr high = 0;
    // A refused map first drops what was mapped there, as Linux may do.
    bool drop_pages = false;
    // How many matching calls are still to fail; at 0 every call goes through. Tests read it
    // afterwards: a count that did not reach 0 means the refusal was never met.
    int remaining = 0;
    // Only protection changes that take write access away are refused.
    bool only_losing_write = false;
    // A second kind of call refused as well, from the same count.
    Call also = Call::None;
};
// The fakes are plain functions with no parameter for state, so the tests steer them through this
// global.
Refusal g_refusal;
// How many times the fake host was asked for a mapping.
int g_maps = 0;

// True when the call is to fail. It also uses up one refusal and sets errno as a failing host call
// would, so ask only when the answer will be acted on. Touching the range is enough: with pages 2
// to 3 refused, a call on pages 1 to 3 fails as a whole.
bool Refused(Refusal::Call call, VAddr addr, std::uint64_t length) {
    if ((g_refusal.call != call && g_refusal.also != call) || g_refusal.remaining == 0 ||
        addr >= g_refusal.high ||
        addr + length <= g_refusal.low) {
        return false;
    }
    --g_refusal.remaining;
    errno = ENOMEM;
    return true;
}

void* FakeMap(void* addr, std::size_t length, int prot, int flags, int fd, std::int64_t offset) {
    // Counted before the refusal is decided, so refused attempts are included.
    ++g_maps;
    if (Refused(Refusal::Call::Map, reinterpret_cast<VAddr>(addr), length)) {
        if (g_refusal.drop_pages) {
            munmap(addr, length);
            // Set again, because the munmap above may have changed the value the manager is going
            // to read.
            errno = ENOMEM;
        }
        return MAP_FAILED;
    }
    return mmap(addr, length, prot, flags, fd, offset);
}

int FakeProtect(void* addr, std::size_t length, int prot) {
    // The write test has to come first: Refused uses up a refusal, so a call that grants write
    // access must not reach it while only_losing_write is set.
    if ((!g_refusal.only_losing_write || (prot & PROT_WRITE) == 0) &&
        Refused(Refusal::Call::Protect, reinterpret_cast<VAddr>(addr), length)) {
        return -1;
    }
    return mprotect(addr, length, prot);
}

int FakeDiscard(void* addr, std::size_t length) {
    if (Refused(Refusal::Call::Discard, reinterpret_cast<VAddr>(addr), length)) {
        return -1;
    }
    // For private anonymous memory this drops the contents, and the next read finds zeros.
    return madvise(addr, length, MADV_DONTNEED);
}

int FakePunchHole(int fd, std::uint64_t offset, std::uint64_t length) {
    if (Refused(Refusal::Call::PunchHole, offset, length)) {
        return -1;
    }
    // Linux accepts FALLOC_FL_PUNCH_HOLE only together with FALLOC_FL_KEEP_SIZE.
    return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                     static_cast<off_t>(length));
}

// Replaces the base fixture's manager with one whose host calls go through the fakes. These pass
// on to the real system unless a refusal matches, so the book can be compared with real mappings.
class HostFailureTest : public MemoryManagerTest {
protected:
    void SetUp() override {
        MemoryManagerTest::SetUp();
        Fresh();
    }
    // A new manager on the fake host, which refuses nothing yet.
    void Fresh() {
        // Refusals go first, so that none can hit the old manager while it is destroyed. The reset
        // comes before make_unique because the assignment alone would build the new manager while
        // the old one still existed.
        g_refusal = {};
        mm.reset();
        mm = std::make_unique<Core::MemoryManager>(Core::HostCalls{.map = &FakeMap,
                                                                   .protect = &FakeProtect,
                                                                   .punch_hole = &FakePunchHole,
                                                                   .discard = &FakeDiscard});
    }
    void TearDown() override {
        // Cleared before the base class cleans up, so that a refusal left over from a failed test
        // does not disturb it.
        g_refusal = {};
        MemoryManagerTest::TearDown();
    }

    void Refuse(Refusal::Call call, VAddr low, std::uint64_t length, bool drop_pages = false) {
        // Sets exactly one refusal and overwrites the whole record, including only_losing_write. A
        // test that wants that flag has to set it after this call.
        g_refusal = {call, low, low + length, drop_pages, 1, false};
    }

    OrbisVirtualRangeInfo Query(VAddr addr) {
        // Starts zeroed, so that fields VirtualQuery leaves alone are equal when two results are
        // compared byte by byte.
        OrbisVirtualRangeInfo info{};
        EXPECT_EQ(mm->VirtualQuery(addr, 0, &info), VmmStatus::Ok);
        return info;
    }
};

// Each operation would remove or replace a mapping, and its host call is refused. Contents, query
// result, flexible budget, allocation type and host state all have to be what they were before.
TEST_F(HostFailureTest, ARefusedRemovalOrReplacementKeepsTheMapping) {
    ::Test::TempDir dir;
    const int fd = OpenFilled(dir, Page, 'f');
    ASSERT_GE(fd, 0);

    enum class Kind { Flexible, Direct, Pooled };
    struct Case {
        const char* what;
        Kind kind;
        std::function<std::int32_t(Core::MemoryManager&, std::int64_t phys)> call;
        // The defaults describe the common case, a refused host mapping reported as NoMemory. The
        // first case differs because unmapping private memory begins by taking its access away,
        // and the file case because it reports BadFile.
        std::int32_t status = VmmStatus::NoMemory;
        Refusal::Call refused = Refusal::Call::Map;
    };
    const Case cases[] = {
        {"unmap", Kind::Flexible, [](auto& m, auto) { return m.UnmapMemory(User, Page); },
         VmmStatus::NoMemory, Refusal::Call::Protect},
        {"unmap of direct memory", Kind::Direct,
         [](auto& m, auto) { return m.UnmapMemory(User, Page); }},
        {"fixed map over it", Kind::Flexible,
         [](auto& m, auto) {
             VAddr out = 0;
             return m.MapMemory(&out, {.address = User,
                                       .size = Page,
                                       .prot = MemoryProt::CpuRead,
                                       .flags = MemoryMapFlags::Fixed,
                                       .type = VirtualAreaType::Stack});
         }},
        {"fixed reservation over it", Kind::Direct,
         [](auto& m, auto) {
             VAddr out = 0;
             return m.MapMemory(&out, {.address = User,
                                       .size = Page,
                                       .prot = MemoryProt::NoAccess,
                                       .flags = MemoryMapFlags::Fixed,
                                       .type = VirtualAreaType::Reserved});
         }},
        {"file over it", Kind::Flexible,
         [fd](auto& m, auto) {
             VAddr out = 0;
             return m.MapFile(&out, User, Page, MemoryProt::CpuRead, MemoryMapFlags::Fixed, fd, 0);
         },
         VmmStatus::BadFile},
        {"release its direct memory", Kind::Direct,
         [](auto& m, auto phys) { return m.Free(phys, Page, true); }},
        {"decommit it", Kind::Pooled, [](auto& m, auto) { return m.PoolDecommit(User, Page); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        std::int64_t phys = -1;
        switch (c.kind) {
        case Kind::Flexible:
            MapFixed(User, Page, VirtualAreaType::Flexible);
            break;
        case Kind::Direct:
            // The type 5 serves as a marker: reading it back later shows that the allocation
            // survived.
            phys = Allocate(Page, 5);
            MapFixed(User, Page, VirtualAreaType::Direct, MemoryProt::CpuReadWrite, phys);
            break;
        case Kind::Pooled:
            // The order matters: the pool needs memory and the range has to be reserved for it
            // before a part can be committed. The commit fills only the start of the 0x200000
            // bytes.
            ASSERT_GE(mm->PoolExpand(0, ~0ull, KiB64, 0), 0);
            MapFixed(User, 0x200000, VirtualAreaType::PoolReserved, MemoryProt::NoAccess);
            ASSERT_EQ(mm->PoolCommit(User, KiB64, MemoryProt::CpuReadWrite, 0), VmmStatus::Ok);
            break;
        }
        std::strcpy(At<char>(User), "keep");
        const OrbisVirtualRangeInfo before = Query(User);
        const std::uint64_t budget = mm->GetAvailableFlexibleSize();

        // Set only after the mapping is in place, since building it asks the host for mappings at
        // the same address.
        Refuse(c.refused, User, Page);
        EXPECT_EQ(c.call(*mm, phys), c.status);
        EXPECT_EQ(g_refusal.remaining, 0) << "the host was asked";

        EXPECT_STREQ(At<char>(User), "keep");
        const OrbisVirtualRangeInfo after = Query(User);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0) << "the same mapping";
        EXPECT_EQ(mm->GetAvailableFlexibleSize(), budget);
        // Only the direct case allocates; for the others phys is still -1 and there is no type to
        // ask for.
        if (phys >= 0) {
            std::int32_t type = 0;
            EXPECT_EQ(mm->GetDirectMemoryType(phys, &type, nullptr, nullptr), VmmStatus::Ok);
            EXPECT_EQ(type, 5) << "still allocated";
        }
        // An empty string means that book and host agree. The range reaches past the page in
        // question, so damage to its neighbours would show as well.
        EXPECT_EQ(BookVersusHost(*mm, User, User + 4 * Page), "");
    }
    close(fd);
}

// Unmapping one private area takes its access away and drops its pages, with no new host
// mapping; where the pages cannot be dropped a new reservation replaces them, and where that
// is refused too the mapping stays as it was, its access given back. Mappings of direct memory,
// files, or several areas at once are replaced by a new reservation.
TEST_F(HostFailureTest, UnmappingPrivatePagesDropsThemWithoutANewHostMapping) {
    ::Test::TempDir dir;
    const int fd = OpenFilled(dir, Page, 'f');
    ASSERT_GE(fd, 0);
    enum class Kind { Flexible, Stack, TwoProtections, Direct, File };
    struct Case {
        const char* what;
        Kind kind;
        Refusal::Call refused;
        int refusals;
        // Host mappings asked for during the unmap, refused ones included.
        int maps;
        bool unmapped;
    };
    using Call = Refusal::Call;
    // In the last case the refused discard lowers the count from 2 to 1 and the refused
    // reservation lowers it to 0. That reservation was still asked for, so maps is 1 although
    // nothing was mapped.
    const Case cases[] = {
        {"flexible", Kind::Flexible, Call::None, 0, 0, true},
        {"stack", Kind::Stack, Call::None, 0, 0, true},
        {"two areas", Kind::TwoProtections, Call::None, 0, 1, true},
        {"direct", Kind::Direct, Call::None, 0, 1, true},
        {"file", Kind::File, Call::None, 0, 1, true},
        {"pages not dropped", Kind::Flexible, Call::Discard, 1, 1, true},
        {"pages not dropped, no reservation", Kind::Stack, Call::Discard, 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        const std::uint64_t size = 2 * Page;
        switch (c.kind) {
        case Kind::Flexible:
            MapFixed(User, size, VirtualAreaType::Flexible);
            break;
        case Kind::Stack:
            MapFixed(User, size, VirtualAreaType::Stack);
            break;
        case Kind::TwoProtections:
            // Different protections keep the two pages as separate areas, so the unmap spans more
            // than one.
            MapFixed(User, Page, VirtualAreaType::Flexible);
            MapFixed(User + Page, Page, VirtualAreaType::Flexible, MemoryProt::CpuRead);
            break;
        case Kind::Direct:
            MapFixed(User, size, VirtualAreaType::Direct, MemoryProt::CpuReadWrite,
                     Allocate(size));
            break;
        case Kind::File: {
            VAddr out = 0;
            ASSERT_EQ(mm->MapFile(&out, User, size, MemoryProt::CpuRead, MemoryMapFlags::Fixed,
                                  fd, 0),
                      VmmStatus::Ok);
            break;
        }
        }
        // The file is mapped for reading only, so writing the marker there would crash.
        if (c.kind != Kind::File) {
            std::strcpy(At<char>(User), "kept");
        }
        // Two refusals: the dropping of the pages, then the new reservation in their place.
        g_refusal = {c.refused, User, User + size, false, c.refusals, false,
                     c.refusals == 2 ? Call::Map : Call::None};
        // Reset after the setup, whose own mappings would otherwise be counted.
        g_maps = 0;
        const std::int32_t status = mm->UnmapMemory(User, size);
        EXPECT_EQ(status, c.unmapped ? VmmStatus::Ok : VmmStatus::NoMemory);
        EXPECT_EQ(g_maps, c.maps);
        EXPECT_EQ(BookVersusHost(*mm, User, User + size + Page), "");
        if (!c.unmapped) {
            // Reading the marker proves two things: the pages were not dropped, and the access
            // taken away at the start was given back.
            EXPECT_STREQ(At<char>(User), "kept");
            continue;
        }
        EXPECT_FALSE(mm->IsRangeMapped(User, Page));
        // One byte for each host page, whose size may differ from Page. Starting at 1 means an
        // entry that mincore did not fill would count as still resident. The call fails on
        // unmapped addresses, so its success also shows that the range is still reserved on the
        // host.
        std::vector<unsigned char> resident(size / static_cast<std::uint64_t>(getpagesize()), 1);
        ASSERT_EQ(mincore(At<void>(User), size, resident.data()), 0);
        EXPECT_EQ(std::count(resident.begin(), resident.end(), 0), std::ssize(resident))
            << "the pages are given back";
        MapFixed(User, size, VirtualAreaType::Flexible);
        EXPECT_EQ(*At<char>(User), 0) << "a new mapping reads zeros";
    }
    close(fd);
}

// Linux may drop the old pages before it refuses a mapping over them: then the range is free
// in the book too, and reserved again on the host.
TEST_F(HostFailureTest, AMappingRefusedAfterTheOldPagesWentFreesTheRange) {
    const std::int64_t phys = Allocate(Page);
    MapFixed(User, Page, VirtualAreaType::Direct, MemoryProt::CpuReadWrite, phys);
    MapFixed(User + Page, 2 * Page, VirtualAreaType::Flexible);
    const std::uint64_t budget = mm->GetAvailableFlexibleSize();

    // Only one call is refused, so the later one that reserves the range again gets through.
    Refuse(Refusal::Call::Map, User, 3 * Page, true);
    VAddr out = 0;
    EXPECT_EQ(mm->MapMemory(&out, {.address = User,
                                   .size = 3 * Page,
                                   .prot = MemoryProt::CpuRead,
                                   .flags = MemoryMapFlags::Fixed,
                                   .type = VirtualAreaType::Code}),
              VmmStatus::NoMemory);
    EXPECT_FALSE(mm->IsRangeMapped(User, Page));
    EXPECT_FALSE(mm->IsRangeMapped(User + Page, 2 * Page));
    EXPECT_EQ(HostProtection(User), PROT_NONE) << "reserved again, not left to anyone";
    // Only the two flexible pages come back to the budget; the direct page was never taken from
    // it.
    EXPECT_EQ(mm->GetAvailableFlexibleSize(), budget + 2 * Page);
    Core::VAddr view = 0;
    EXPECT_EQ(mm->MapMemory(&view, {.size = Page,
                                    .prot = MemoryProt::CpuRead,
                                    .type = VirtualAreaType::Direct,
                                    .name = "view",
                                    .physical = phys,
                                    .exclusive = true}),
              VmmStatus::Ok)
        << "the direct memory is no longer mapped";
    EXPECT_EQ(BookVersusHost(*mm, User, User + 4 * Page), "");
}

TEST_F(HostFailureTest, ARefusedPoolCommitCommitsNothing) {
    // Two pool pieces apart, so the commit maps twice; the host refuses the second.
    ASSERT_GE(mm->PoolExpand(0, ~0ull, KiB64, 0), 0);
    // This allocation lies between the two expansions and keeps their memory from being
    // contiguous. Without it one host mapping could serve the whole commit, and there would be no
    // second one to refuse.
    ASSERT_GE(mm->Allocate(0, ~0ull, KiB64, 0, 0), 0);
    ASSERT_GE(mm->PoolExpand(0, ~0ull, KiB64, 0), 0);
    MapFixed(User, 0x200000, VirtualAreaType::PoolReserved, MemoryProt::NoAccess);
    // Covers only the second half, so the first mapping succeeds and has to be undone.
    Refuse(Refusal::Call::Map, User + KiB64, KiB64);
    EXPECT_EQ(mm->PoolCommit(User, 2 * KiB64, MemoryProt::CpuReadWrite, 0), VmmStatus::NoMemory);
    Libraries::Kernel::OrbisPoolBlockStats stats{};
    mm->GetPoolBlockStats(&stats);
    EXPECT_EQ(stats.values[0], 0);
    const OrbisVirtualRangeInfo info = Query(User);
    EXPECT_EQ(info.end, User + 0x200000) << "one reservation again";
    EXPECT_EQ(info.bits & 0x1f, 0x08);
    EXPECT_EQ(BookVersusHost(*mm, User, User + 4 * KiB64), "");
    // The same commit now works. It needs both pieces the pool was given, so this also shows that
    // the refused attempt returned them.
    EXPECT_EQ(mm->PoolCommit(User, 2 * KiB64, MemoryProt::CpuReadWrite, 0), VmmStatus::Ok);
}

TEST_F(HostFailureTest, ARefusedProtectionChangeIsReportedAndNotRecorded) {
    MapFixed(User, 4 * Page, VirtualAreaType::Flexible);
    // Only the last page of the change is refused, but the change reaches the host as a call that
    // touches it, so none of it may be recorded for that page.
    Refuse(Refusal::Call::Protect, User + 2 * Page, Page);
    EXPECT_EQ(mm->Protect(User + Page, 2 * Page, MemoryProt::CpuRead), VmmStatus::NoMemory);
    MemoryProt prot{};
    ASSERT_EQ(mm->QueryProtection(User + 2 * Page, nullptr, nullptr, &prot), VmmStatus::Ok);
    EXPECT_EQ(prot, MemoryProt::CpuReadWrite);
    // If the host had made the page read-only after all, this write would crash the test. volatile
    // keeps the compiler from dropping it.
    At<volatile char>(User + 2 * Page)[0] = 1; // still writable
    EXPECT_EQ(BookVersusHost(*mm, User, User + 4 * Page), "");

    // A backing write that cannot take write access away again records that the pages have it.
    const VAddr code = MapFixed(User + 8 * Page, 2 * Page, VirtualAreaType::Code,
                                MemoryProt::CpuRead | MemoryProt::CpuExec);
    Refuse(Refusal::Call::Protect, code, Page);
    // Set after Refuse, which clears it. Making the page writable now passes without using up the
    // refusal, and the attempt to make it read-only again is the call that fails.
    g_refusal.only_losing_write = true;
    // False although the bytes did arrive, as the check of the text below shows: the result also
    // covers putting the protection back.
    EXPECT_FALSE(mm->TryWriteBacking(code + 8, "new", 4));
    EXPECT_EQ(g_refusal.remaining, 0);
    EXPECT_STREQ(At<char>(code + 8), "new");
    ASSERT_EQ(mm->QueryProtection(code, nullptr, nullptr, &prot), VmmStatus::Ok);
    // The book has to record what the host really allows, so the first page now has write access
    // as well. The second page was not touched and keeps its original protection.
    EXPECT_EQ(prot, MemoryProt::CpuReadWrite | MemoryProt::CpuExec);
    ASSERT_EQ(mm->QueryProtection(code + Page, nullptr, nullptr, &prot), VmmStatus::Ok);
    EXPECT_EQ(prot, MemoryProt::CpuRead | MemoryProt::CpuExec);
    EXPECT_EQ(BookVersusHost(*mm, User, User + 12 * Page), "");
}

TEST_F(HostFailureTest, DirectMemoryWhoseBytesCannotBeDroppedStaysAllocated) {
    const std::int64_t phys = Allocate(Page, 7);
    const VAddr view = Map(Page, VirtualAreaType::Direct, MemoryProt::CpuReadWrite, phys);
    std::strcpy(At<char>(view), "secret");
    // The physical offset goes in where the other tests pass an address, because FakePunchHole
    // compares offsets.
    Refuse(Refusal::Call::PunchHole, static_cast<VAddr>(phys), Page);
    EXPECT_EQ(mm->Free(phys, Page, true), VmmStatus::NoMemory);
    EXPECT_EQ(g_refusal.remaining, 0);
    std::int32_t type = 0;
    EXPECT_EQ(mm->GetDirectMemoryType(phys, &type, nullptr, nullptr), VmmStatus::Ok);
    EXPECT_EQ(type, 7) << "not handed to the next owner with its bytes";
    // The search is limited to exactly this page, so -1 shows that it is still taken and cannot go
    // to anyone else while it holds the old bytes.
    EXPECT_EQ(mm->Allocate(phys, phys + Page, Page, 0, 0), -1);
}

} // namespace
} // namespace HostFailureFile

} // namespace MemoryTest
