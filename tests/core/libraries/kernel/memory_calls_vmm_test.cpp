// The memory calls on the process-wide guest memory manager: the order and answers of their
// argument checks, the rules that follow the game's SDK version, and guest ranges that lie
// outside the managed space, which must come back as statuses and never end the program.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/elf_info.h"
#include "core/file_sys/fs.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/file_system.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/memory.h"
#include "core/loader/symbols_resolver.h"
#include "core/memory.h"
#include "kernel_exports.h"
#include "support/guest_given.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace MemoryCallsVmmFile {

namespace {

using namespace Libraries::Kernel;
using Libraries::ORBIS_OK;
using Core::MemoryManager;

// The kernel calls answer with ORBIS status codes, while the posix twins return -1 and leave a
// POSIX code behind *__Error(). Ok and Inval are compared with the kernel kind only, so posix
// results need POSIX_EINVAL instead.
constexpr std::int32_t Ok = ORBIS_OK;
constexpr std::int32_t Inval = ORBIS_KERNEL_ERROR_EINVAL;
// The mapping calls work in pages of 16 KB, 0x4000. Lengths such as 0x1000, 0x2000 or 0x4001 in
// the tables below are picked because they are no multiple of it.
constexpr std::uint64_t Page = 0x4000;
// Top is 2^64 - 1, so Top - Page + 1 is 0xFFFFFFFFFFFFC000, the last page-aligned address. Adding
// one Page to it wraps to 0, which is how the tables build ranges whose end overflows.
constexpr std::uint64_t Top = std::numeric_limits<std::uint64_t>::max();
constexpr std::int32_t Read = 1;
constexpr std::int32_t ReadWrite = 3;
constexpr std::int32_t Fixed = 0x10;
constexpr std::int32_t Stack = 0x400;
constexpr std::int32_t Anonymous = 0x1000;
constexpr std::int32_t Void = 0x100;

// A game of the given SDK version: its identity, then the memory calls' registration that
// reads it, as the start-up does them.
void BecomeGame(std::uint32_t sdk_version) {
    // The identity belongs to the whole process, so a version set here lasts until the next call.
    // The fixture's SetUp sets its own again, which keeps the version loops of one test from
    // reaching the next.
    Common::ElfInfo& info = Common::ElfInfo::Instance();
    info.initialized = true;
    info.compiled_sdk_version = sdk_version;
    // Only what the registration does to the memory calls is wanted here, so the symbols go to a
    // resolver that is dropped on return. A test that looks exports up needs a resolver that lives
    // longer, as MemoryCallPointers has.
    Core::Loader::SymbolsResolver scratch;
    RegisterMemory(&scratch);
}

// The fixture holds no data of its own: its helpers are static and work on the one memory manager
// of the process. What a test maps or allocates is therefore its own business to give back, and a
// version change must go through BecomeGame.
class MemoryCalls : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // This version lies above 0x02500000, the highest limit tried in the SDK test below. By
        // default a fixed mapping at address 0 is therefore refused, and so is a second mapping of
        // the same direct memory.
        BecomeGame(0x04508101);
    }

    // The size serves two ends: as the end of a search it covers the whole of direct memory, and
    // as an offset it is the first one past it, where nothing can be allocated or found.
    static std::uint64_t Total() {
        return sceKernelGetDirectMemorySize();
    }

    // Direct memory of `len` bytes anywhere, or 0 after a failed check.
    static std::uint64_t AllocateDirect(std::uint64_t len, std::int32_t type = 0) {
        // The check is an EXPECT because an ASSERT returns without a value and cannot be used in a
        // function that returns one. A failure is recorded and the test goes on with phys.
        std::uint64_t phys = 0;
        EXPECT_EQ(sceKernelAllocateDirectMemory(0, static_cast<std::int64_t>(Total()), len, 0, type,
                                                &phys),
                  Ok);
        return phys;
    }

    static std::uint64_t MapFlexible(std::uint64_t len, std::int32_t prot = ReadWrite) {
        // Address 0 with no flags leaves the place to the manager, which writes the chosen address
        // back. If the call fails, the caller gets 0 after the failed check.
        std::uint64_t addr = 0;
        EXPECT_EQ(sceKernelMapFlexibleMemory(&addr, len, prot, 0), Ok);
        return addr;
    }

    // Builds an area from what the guest's own query answers, so tests see the state as a game
    // would. Only base, size and protection are filled in. A refused query is not reported here:
    // the area stays as constructed, and the caller's comparison has to notice it.
    static Core::VirtualMemoryArea AreaAt(std::uint64_t addr) {
        Core::VirtualMemoryArea found;
        OrbisVirtualRangeInfo info{};
        if (sceKernelVirtualQuery(addr, 0, &info, sizeof(info)) == Ok) {
            found.base = info.start;
            // The query answers a start and an end, the end being the first address past the area,
            // so the size is their difference.
            found.size = info.end - info.start;
            found.prot = static_cast<Core::MemoryProt>(info.protection);
        }
        return found;
    }
};

TEST_F(MemoryCalls, AllocationChecksItsArgumentsInOrder) {
    // The call takes signed offsets, which is why the size is cast and why rows with a negative
    // start or end can be written at all.
    const auto total = static_cast<std::int64_t>(Total());
    std::uint64_t out = 0;
    // Each of the first seven rows spoils one argument of a call that would otherwise pass. They
    // all answer EINVAL, so only the logged text shows which check spoke. The later rows have
    // arguments that are valid one by one but leave no room, and answer EAGAIN. The length
    // 0x8000000000000000 must be compared as unsigned: read as signed it would be negative and
    // look smaller than the range.
    const struct {
        const char* name;
        std::int64_t start;
        std::int64_t end;
        std::uint64_t len;
        std::uint64_t alignment;
        std::int32_t type;
        std::uint64_t* out;
        std::int32_t expected;
        const char* logged;
    } cases[] = {
        {"negative start", -1, total, Page, 0, 0, &out, Inval, "Invalid parameters!"},
        {"negative end", 0, -static_cast<std::int64_t>(Page), Page, 0, 0, &out, Inval,
         "Invalid parameters!"},
        {"zero length", 0, total, 0, 0, 0, &out, Inval, "Length 0x0 is invalid!"},
        {"odd length", 0, total, 0x4001, 0, 0, &out, Inval, "Length 0x4001 is invalid!"},
        {"small alignment", 0, total, Page, 0x2000, 0, &out, Inval, "Alignment 0x2000 is invalid!"},
        {"type 11", 0, total, Page, 0, 11, &out, Inval, "Memory type 0xb is invalid!"},
        {"no output", 0, total, Page, 0, 0, nullptr, Inval, "Result physical address pointer"},
        {"range below the length", 0, Page, 2 * Page, 0, 0, &out, ORBIS_KERNEL_ERROR_EAGAIN,
         "Provided address range is too small! searchStart = 0x0, searchEnd = 0x4000"},
        {"reversed range", 2 * Page, Page, Page, 0, 0, &out, ORBIS_KERNEL_ERROR_EAGAIN,
         "Provided address range is too small!"},
        {"length past 2^63", 0, total, 0x8000000000000000, 0, 0, &out, ORBIS_KERNEL_ERROR_EAGAIN,
         "Provided address range is too small!"},
        // The alignment saturates instead of wrapping to address 0: nothing fits.
        {"alignment near 2^64", static_cast<std::int64_t>(Page), total, Page, Top - Page + 1, 0,
         &out, ORBIS_KERNEL_ERROR_EAGAIN, "Unable to find free direct memory area"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set afresh in every round, so that a refused call which writes an address anyway is
        // caught by the comparison with 7 below.
        out = 7;
        EXPECT_EQ(sceKernelAllocateDirectMemory(c.start, c.end, c.len, c.alignment, c.type, c.out),
                  c.expected);
        EXPECT_EQ(out, 7u);
        EXPECT_TRUE(LoggedContains(c.logged));
    }

    // Type 10, and an alignment that is a multiple of the unit but no power of two.
    EXPECT_EQ(sceKernelAllocateDirectMemory(0, total, Page, 0xC000, 10, &out), Ok);
    // 0xC000 is three pages, so a fitting offset is 0, 0xC000, 0x18000 and so on. Rounding with a
    // mask, which works for powers of two only, would give wrong offsets here.
    EXPECT_EQ(out % 0xC000, 0u);
    // -1 is no memory type, so the 10 read below must have been written by the query. The query
    // accepts null for the two range outputs.
    std::int32_t type = -1;
    EXPECT_EQ(sceKernelGetDirectMemoryType(out, &type, nullptr, nullptr), Ok);
    EXPECT_EQ(type, 10);
    // The main-memory call takes no search range, but it judges an odd length as the general call
    // does and takes a whole page.
    EXPECT_EQ(sceKernelAllocateMainDirectMemory(0x4001, 0, 0, &out), Inval);
    EXPECT_EQ(sceKernelAllocateMainDirectMemory(Page, 0, 0, &out), Ok);
}

TEST_F(MemoryCalls, ReleasingAndQueryingDirectMemory) {
    // Three pages in one piece, so that giving the middle one back leaves a hole between two
    // allocated pages that the queries and the checked release can be tried on.
    const std::uint64_t phys = AllocateDirect(3 * Page, 3);
    EXPECT_EQ(sceKernelReleaseDirectMemory(0x1000, Page), Inval);
    EXPECT_TRUE(LoggedContains("Misaligned start or length, start = 0x1000"));
    // An empty release succeeds and frees nothing: the queries further down still find the page at
    // phys allocated.
    EXPECT_EQ(sceKernelReleaseDirectMemory(phys, 0), Ok);
    EXPECT_EQ(sceKernelReleaseDirectMemory(phys + Page, Page), Ok);

    // A free offset: refused, or with flags 1 the next allocated area.
    OrbisDirectRangeInfo info{};
    // With flags 0 the query answers just for the offset asked about, and phys + Page was freed a
    // moment ago.
    EXPECT_EQ(sceKernelDirectMemoryQuery(phys + Page, 0, &info, sizeof(info)),
              ORBIS_KERNEL_ERROR_EACCES);
    // With flags 1 the query looks onward from the offset, but past the end of direct memory there
    // is nothing left to find.
    EXPECT_EQ(sceKernelDirectMemoryQuery(Total(), 1, &info, sizeof(info)),
              ORBIS_KERNEL_ERROR_EACCES);
    EXPECT_EQ(sceKernelDirectMemoryQuery(phys, 0, nullptr, 0), Inval);
    // The search starts in the hole and must step over it to the third page, which kept the type
    // given to the whole piece.
    EXPECT_EQ(sceKernelDirectMemoryQuery(phys + Page, 1, &info, sizeof(info)), Ok);
    EXPECT_EQ(info.start, phys + 2 * Page);
    EXPECT_EQ(info.memory_type, 3);
    EXPECT_EQ(sceKernelDirectMemoryQuery(phys, 0, &info, sizeof(info)), Ok);
    EXPECT_EQ(info.start, phys);
    // The area used to be three pages long. An end of phys + Page shows that the release cut it at
    // the hole.
    EXPECT_EQ(info.end, phys + Page);
    // A range holding a free piece is refused whole by the checked release.
    EXPECT_EQ(sceKernelCheckedReleaseDirectMemory(phys, 3 * Page), ORBIS_KERNEL_ERROR_ENOENT);
    // The refused release covered this page too, so it must have looked at the whole range before
    // freeing any of it.
    EXPECT_EQ(sceKernelDirectMemoryQuery(phys, 0, &info, sizeof(info)), Ok);

    // Never allocated: the checked release says so, the plain one does not.
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    // Asserted because the offset found here, the start of a free piece, is what the next two
    // releases are tried on.
    ASSERT_EQ(sceKernelAvailableDirectMemorySize(0, Total(), 0, &start, &size), Ok);
    EXPECT_EQ(sceKernelCheckedReleaseDirectMemory(start, Page), ORBIS_KERNEL_ERROR_ENOENT);
    EXPECT_EQ(sceKernelReleaseDirectMemory(start, Page), Ok);
    EXPECT_EQ(sceKernelCheckedReleaseDirectMemory(Total(), Page), ORBIS_KERNEL_ERROR_ENOENT);
    // The last page below 2^64: start plus length wraps to 0. The answer is ENOENT like that for
    // any range without allocated memory.
    EXPECT_EQ(sceKernelCheckedReleaseDirectMemory(Top - Page + 1, Page), ORBIS_KERNEL_ERROR_ENOENT);
    // The two remaining pages go back one by one, as a checked release across the hole between
    // them is refused.
    EXPECT_EQ(sceKernelCheckedReleaseDirectMemory(phys, Page), Ok);
    EXPECT_EQ(sceKernelCheckedReleaseDirectMemory(phys + 2 * Page, Page), Ok);
    std::int32_t type = 0;
    EXPECT_EQ(sceKernelGetDirectMemoryType(phys, &type, &start, &size), ORBIS_KERNEL_ERROR_ENOENT);
    EXPECT_EQ(sceKernelGetDirectMemoryType(Total(), &type, &start, &size),
              ORBIS_KERNEL_ERROR_ENOENT);

    // No free piece in the range: ENOMEM and the outputs untouched.
    start = 1;
    size = 2;
    EXPECT_EQ(sceKernelAvailableDirectMemorySize(Total(), Top, 0, &start, &size),
              ORBIS_KERNEL_ERROR_ENOMEM);
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(sceKernelAvailableDirectMemorySize(0, Total(), 0, nullptr, &size), Inval);
}

TEST_F(MemoryCalls, MappingCallsCheckLengthsStartsAlignmentsNamesAndProtections) {
    // The two rows that succeed and the second direct call each take a different page of this
    // piece, at p, p + Page and p + 2 * Page. On one shared page the later ones would answer
    // EBUSY, since the fixture's SDK version has double mappings refused.
    const std::uint64_t phys = AllocateDirect(4 * Page);
    const auto p = static_cast<std::int64_t>(phys);
    constexpr auto SPage = static_cast<std::int64_t>(Page);
    // The limit of 32 bytes counts the terminator: 31 characters fill it exactly, and 32 are one
    // too many.
    const std::string name31(31, 'n');
    const std::string name32(32, 'n');
    // Fixes the flags at 0, so no row asks for a fixed address and the call chooses the place
    // itself.
    const auto named = [](std::uint64_t* addr, std::uint64_t len, std::int32_t prot,
                          std::int64_t start, std::uint64_t alignment, const char* n) {
        return sceKernelMapNamedDirectMemory(addr, len, prot, 0, start, alignment, n);
    };
    struct Row {
        const char* name;
        std::uint64_t len;
        std::int32_t prot;
        std::int64_t start;
        std::uint64_t alignment;
        const char* map_name;
        std::int32_t expected;
        const char* logged;
    };
    // Alignments are judged in their own way here. 0x1000 is accepted though it is below a page,
    // and 0xC000 though it is no power of two, while 0x3000 is neither a power of two nor a
    // multiple of a page and is refused. Offsets at or past the end of direct memory pass the
    // argument checks and fail later, with ENOMEM from the mapping itself.
    const Row rows[] = {
        {"zero length", 0, ReadWrite, p, 0, "anon", Inval, "Map size is either zero or not 16KB"},
        {"odd length", 0x1000, ReadWrite, p, 0, "anon", Inval, "not 16KB aligned!"},
        {"odd start", Page, ReadWrite, p + 0x1000, 0, "anon", Inval,
         "Start address is not 16KB aligned!"},
        {"alignment 0x3000", Page, ReadWrite, p, 0x3000, "anon", Inval,
         "Alignment value is invalid!"},
        {"null name", Page, ReadWrite, p, 0, nullptr, ORBIS_KERNEL_ERROR_EFAULT,
         "name is invalid!"},
        {"32-byte name", Page, ReadWrite, p, 0, name32.c_str(), ORBIS_KERNEL_ERROR_ENAMETOOLONG,
         "name exceeds 32 bytes!"},
        {"executable", Page, 7, p, 0, "anon", ORBIS_KERNEL_ERROR_EACCES,
         "Executable permissions are not allowed."},
        {"past direct memory", Page, ReadWrite, static_cast<std::int64_t>(Total()), 0, "anon",
         ORBIS_KERNEL_ERROR_ENOMEM, "Unable to map"},
        {"negative start", Page, ReadWrite, -static_cast<std::int64_t>(Page), 0, "anon",
         ORBIS_KERNEL_ERROR_ENOMEM, "Unable to map"},
        {"alignment 0x1000", Page, ReadWrite, p, 0x1000, "anon", Ok, "out_addr"},
        {"alignment 0xC000", Page, ReadWrite, p + SPage, 0xC000, name31.c_str(), Ok, "out_addr"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starting from 0 lets one variable test both outcomes: a successful row must replace it,
        // and a refused one must leave it.
        std::uint64_t addr = 0;
        EXPECT_EQ(named(&addr, row.len, row.prot, row.start, row.alignment, row.map_name),
                  row.expected);
        EXPECT_TRUE(LoggedContains(row.logged));
        if (row.expected == Ok) {
            EXPECT_NE(addr, 0u);
            // Only the 0xC000 row asks for more than the page alignment, so the other successful
            // row compares 0 with 0.
            EXPECT_EQ(row.alignment == 0xC000 ? addr % 0xC000 : 0, 0u);
        } else {
            EXPECT_EQ(addr, 0u);
        }
    }
    EXPECT_EQ(named(nullptr, Page, ReadWrite, p, 0, "anon"), Inval);
    // The second direct call refuses execution with EINVAL, not EACCES.
    std::uint64_t addr = 0;
    // Protection 7 is ReadWrite, 3, with the execute bit 4 added.
    EXPECT_EQ(sceKernelMapDirectMemory2(&addr, Page, 0, 7, 0, p + 2 * SPage, 0), Inval);
    EXPECT_EQ(sceKernelMapDirectMemory2(&addr, 0x2000, 0, ReadWrite, 0, p + 2 * SPage, 0), Inval);
    // The memory was allocated with type 0. Type 9 is given to the mapping call, and the query
    // below must answer it, so this call also changes the type of the memory it maps.
    EXPECT_EQ(sceKernelMapDirectMemory2(&addr, Page, 9, ReadWrite, 0, p + 2 * SPage, 0), Ok);
    OrbisVirtualRangeInfo info{};
    ASSERT_EQ(sceKernelVirtualQuery(addr, 0, &info, sizeof(info)), Ok);
    EXPECT_EQ(info.memory_type, 9);

    // Flexible, system and reservation checks.
    EXPECT_EQ(sceKernelMapNamedFlexibleMemory(&addr, 0x2000, ReadWrite, 0, "f"), Inval);
    EXPECT_TRUE(LoggedContains("len is 0 or not 16kb multiple"));
    EXPECT_EQ(sceKernelMapNamedFlexibleMemory(&addr, Page, ReadWrite, 0, nullptr),
              ORBIS_KERNEL_ERROR_EFAULT);
    EXPECT_EQ(sceKernelMapNamedFlexibleMemory(&addr, Page, ReadWrite, 0, name32.c_str()),
              ORBIS_KERNEL_ERROR_ENAMETOOLONG);
    EXPECT_EQ(sceKernelMapNamedFlexibleMemory(nullptr, Page, ReadWrite, 0, "f"), Inval);
    // addr still holds the address of the last direct mapping, which the call would take as the
    // place asked for.
    addr = 0;
    EXPECT_EQ(sceKernelMapNamedSystemFlexibleMemory(&addr, Page, ReadWrite, 0, "sys"), Ok);
    // With no address given, system flexible memory is expected at the very start of its own
    // region, unlike the other mappings here, for which any address will do.
    EXPECT_EQ(addr, SystemFlexibleBase);
    EXPECT_EQ(sceKernelMunmap(addr, Page), Ok);

    // A reservation takes alignment 0 to mean one page. Otherwise 0x1000 is refused for being
    // smaller than a page, 0x6000 for not being a whole number of pages, and 0x100000000 for being
    // too large, while 0x80000000 still passes.
    const struct {
        std::uint64_t alignment;
        std::int32_t expected;
    } reserves[] = {{0x100000000, Inval}, {0x80000000, Ok}, {0x6000, Inval},
                    {0x1000, Inval},      {0x8000, Ok},     {0, Ok}};
    for (const auto& r : reserves) {
        SCOPED_TRACE(r.alignment);
        addr = 0;
        EXPECT_EQ(sceKernelReserveVirtualRange(&addr, Page, 0, r.alignment), r.expected);
        if (r.expected == Ok) {
            // Alignment 0 stands for the page, and replacing it here also avoids a remainder by
            // zero.
            EXPECT_EQ(addr % (r.alignment == 0 ? Page : r.alignment), 0u);
            // Given back at once, so the six rounds do not depend on each other.
            EXPECT_EQ(sceKernelMunmap(addr, Page), Ok);
        }
    }
    EXPECT_EQ(sceKernelReserveVirtualRange(nullptr, Page, 0, 0), Inval);
    EXPECT_TRUE(LoggedContains("Address is invalid!"));
    EXPECT_EQ(sceKernelReserveVirtualRange(&addr, 0x2000, 0, 0), Inval);
}

TEST_F(MemoryCalls, FixedMappingsAtZeroAndDirectChecksFollowTheSdkVersion) {
    // The versions come in pairs on either side of a limit. From 0x01700000 on a fixed mapping at
    // address 0 is refused, and from 0x02500000 on the first direct call refuses memory that is
    // already mapped. The last value before each limit must still behave the old way.
    const struct {
        std::uint32_t sdk;
        bool zero_refused;
        bool double_map_refused;
    } games[] = {{0x016fffff, false, false},
                 {0x01700000, true, false},
                 {0x024fffff, true, false},
                 {0x02500000, true, true}};
    for (const auto& game : games) {
        SCOPED_TRACE(game.sdk);
        BecomeGame(game.sdk);
        // For the older games Fixed at address 0 does not mean address 0: the mapping is placed
        // somewhere else and its address handed back, hence the check for a value other than 0.
        std::uint64_t addr = 0;
        const std::int32_t flexible =
            sceKernelMapNamedFlexibleMemory(&addr, Page, ReadWrite, Fixed, "zero");
        EXPECT_EQ(flexible, game.zero_refused ? Inval : Ok);
        if (flexible == Ok) {
            EXPECT_NE(addr, 0u);
            EXPECT_EQ(sceKernelMunmap(addr, Page), Ok);
        }
        // The flexible mapping may have written its address here. The reservation must start from
        // 0 again to be tested on the same rule.
        addr = 0;
        const std::int32_t reserved = sceKernelReserveVirtualRange(&addr, Page, Fixed, 0);
        EXPECT_EQ(reserved, game.zero_refused ? Inval : Ok);
        if (reserved == Ok) {
            EXPECT_EQ(sceKernelMunmap(addr, Page), Ok);
        }

        // A fresh page in each round, not yet mapped anywhere, so that the first mapping below
        // must succeed whatever the version.
        const std::uint64_t phys = AllocateDirect(Page);
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        ASSERT_EQ(sceKernelMapDirectMemory(&first, Page, ReadWrite, 0, phys, 0), Ok);
        // The same physical page at a second address, which is the case the version decides.
        EXPECT_EQ(sceKernelMapDirectMemory(&second, Page, ReadWrite, 0, phys, 0),
                  game.double_map_refused ? ORBIS_KERNEL_ERROR_EBUSY : Ok);
        // A stack mapping is never checked; the second direct call checks whatever the SDK.
        std::uint64_t third = 0;
        EXPECT_EQ(sceKernelMapDirectMemory(&third, Page, ReadWrite, Stack, phys, 0), Ok);
        std::uint64_t fourth = 0;
        // The page has at least two views by now, the first and the stack one. The answer is EBUSY
        // in all four rounds, as this call does not look at the version.
        EXPECT_EQ(sceKernelMapDirectMemory2(&fourth, Page, 0, ReadWrite, 0, phys, 0),
                  ORBIS_KERNEL_ERROR_EBUSY);
        // The memory is released while it is still mapped, and none of its views is unmapped by
        // hand. This also leaves the next round without leftovers.
        EXPECT_EQ(sceKernelCheckedReleaseDirectMemory(phys, Page), Ok);
        // Releasing the memory took every view of it away.
        EXPECT_EQ(sceKernelQueryMemoryProtection(first, nullptr, nullptr, nullptr),
                  ORBIS_KERNEL_ERROR_EACCES);
        EXPECT_EQ(sceKernelQueryMemoryProtection(third, nullptr, nullptr, nullptr),
                  ORBIS_KERNEL_ERROR_EACCES);
    }
}

TEST_F(MemoryCalls, MmapRoundsItsRangeAndChoosesTheKindOfMapping) {
    // posix_mmap reports failure as the pointer value -1, which becomes 0xFFFFFFFFFFFFFFFF when it
    // is compared as an address.
    const std::uint64_t failed = static_cast<std::uint64_t>(-1);
    // Clears the guest's error number before each call, so that a code read afterwards comes from
    // this call and not from an earlier refusal.
    const auto mmap_at = [](std::uint64_t addr, std::uint64_t len, std::int32_t prot,
                            std::int32_t flags, std::int32_t fd = -1, std::int64_t offset = 0) {
        *__Error() = 0;
        return reinterpret_cast<std::uint64_t>(posix_mmap(addr, len, prot, flags, fd, offset));
    };
    EXPECT_EQ(mmap_at(0, 0, ReadWrite, Anonymous), failed);
    EXPECT_EQ(*__Error(), POSIX_EINVAL);
    EXPECT_TRUE(LoggedContains("Invalid length"));

    // An odd length maps whole pages.
    const std::uint64_t anon = mmap_at(0, 0x1001, ReadWrite, Anonymous);
    ASSERT_NE(anon, failed);
    // 0x1001 bytes round up to one page of 0x4000. The whole page is then written, which would
    // fault if only the asked part were mapped.
    EXPECT_EQ(AreaAt(anon).size, Page);
    std::memset(reinterpret_cast<void*>(anon), 0x33, Page);

    // An odd address is rounded up without Fixed and refused with it.
    const std::uint64_t hint = anon + 16 * Page + 0x10;
    const std::uint64_t rounded = mmap_at(hint, Page, ReadWrite, Anonymous);
    ASSERT_NE(rounded, failed);
    EXPECT_EQ(rounded % Page, 0u);
    EXPECT_GE(rounded, hint);
    EXPECT_EQ(mmap_at(hint, Page, ReadWrite, Anonymous | Fixed), failed);
    EXPECT_EQ(*__Error(), POSIX_EINVAL);
    EXPECT_TRUE(LoggedContains("Misaligned input address"));

    // Lengths that round past 2^64 or the space are refused, not wrapped.
    EXPECT_EQ(mmap_at(0, Top, ReadWrite, Anonymous), failed);
    EXPECT_EQ(*__Error(), POSIX_EINVAL);
    EXPECT_EQ(mmap_at(Top, Page, ReadWrite, Anonymous | Fixed), failed);

    // Reservations, stacks and system memory.
    const std::uint64_t reserved = mmap_at(0, Page, ReadWrite, Void);
    ASSERT_NE(reserved, failed);
    OrbisVirtualRangeInfo info{};
    ASSERT_EQ(sceKernelVirtualQuery(reserved, 0, &info, sizeof(info)), Ok);
    // ReadWrite was asked for, yet a reservation has no pages to give access to, so its protection
    // is 0.
    EXPECT_EQ(info.protection, 0);
    EXPECT_EQ(info.bits & 0x1f, 0);
    const std::uint64_t stack = mmap_at(0, 2 * Page, ReadWrite, Stack);
    ASSERT_NE(stack, failed);
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    // The address asked about is in the second page. The answer must be the bounds of the whole
    // stack mapping and not just of what follows the address.
    EXPECT_EQ(sceKernelIsStack(stack + Page, &start, &end), Ok);
    EXPECT_EQ(start, stack);
    EXPECT_EQ(end, stack + 2 * Page);
    // Memory that is no stack is not an error: the call succeeds and says so with two zero bounds.
    EXPECT_EQ(sceKernelIsStack(anon, &start, &end), Ok);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u);
    // Read by a lambda run on the spot, so the value can be const. It is taken just before the
    // system mapping, since the mappings made above may have used flexible memory themselves.
    const std::uint64_t available = [] {
        std::uint64_t size = 0;
        EXPECT_EQ(sceKernelAvailableFlexibleMemorySize(&size), Ok);
        return size;
    }();
    const std::uint64_t system = mmap_at(0, Page, ReadWrite, Anonymous | 0x2000);
    ASSERT_NE(system, failed);
    std::uint64_t after = 0;
    EXPECT_EQ(sceKernelAvailableFlexibleMemorySize(&after), Ok);
    EXPECT_EQ(after, available) << "system memory is not flexible memory";

    // The kernel twin and unmapping.
    std::uint64_t res = 0;
    // The kernel form returns a status and hands the address out through its last argument, so a
    // null there is refused as an argument, which the posix form has no need for.
    EXPECT_EQ(sceKernelMmap(0, Page, ReadWrite, Anonymous, -1, 0, &res), Ok);
    EXPECT_NE(res, 0u);
    EXPECT_EQ(sceKernelMmap(0, 0, ReadWrite, Anonymous, -1, 0, &res), Inval);
    EXPECT_EQ(sceKernelMmap(0, Page, ReadWrite, Anonymous, -1, 0, nullptr), Inval);
    // An empty unmapping is refused, unlike the empty release of direct memory, and each form
    // reports it in its own way.
    EXPECT_EQ(posix_munmap(res, 0), -1);
    EXPECT_EQ(*__Error(), POSIX_EINVAL);
    EXPECT_EQ(sceKernelMunmap(res, 0), Inval);
    // The stack is two pages long and the loop frees one page of each mapping, so its second page
    // is left for the line after the loop. Unmapping part of a mapping has to work for this.
    for (const std::uint64_t addr : {anon, rounded, reserved, stack, system, res}) {
        EXPECT_EQ(posix_munmap(addr, Page), 0);
    }
    EXPECT_EQ(posix_munmap(stack + Page, Page), 0);
}

TEST_F(MemoryCalls, MmapMapsGuestFilesByTheirDescriptor) {
    // One page of 'q' and four bytes more: the first byte of each mapped page tells whether the
    // right part of the file was put there.
    ASSERT_TRUE(::Test::WriteFile(tmp.path() / "data.bin", std::string(Page, 'q') + "tail"));
    Core::FileSys::MntPoints* const mounts = Core::FileSys::MntPoints::GetInstance();
    mounts->Mount(tmp.path(), "/data", false);
    // The record is made by hand instead of by an open call, because the mapping looks the file up
    // by its number in the handle table. It needs the host file and the opened mark before it goes
    // in.
    auto record = std::make_shared<Core::FileSys::File>();
    record->file = mounts->OpenFile("/data/data.bin", Common::FS::FileAccessMode::Read);
    ASSERT_NE(record->file, nullptr);
    record->guest_name = "/data/data.bin";
    record->is_opened = true;
    Core::FileSys::HandleTable* const table = Core::FileSys::HandleTable::GetInstance();
    const std::int32_t fd = table->CreateHandle(record);

    std::uint64_t res = 0;
    // The mapping is longer than the file: two pages, 0x8000 bytes, for a file of 0x4004. The last
    // page is backed by only four bytes of file.
    ASSERT_EQ(sceKernelMmap(0, 2 * Page, Read, 0, fd, 0, &res), Ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(res + Page), 4), "tail");
    EXPECT_EQ(reinterpret_cast<const char*>(res)[0], 'q');
    EXPECT_EQ(sceKernelMunmap(res, 2 * Page), Ok);

    // GPU access to a file mapping is refused instead of stopping the program.
    EXPECT_EQ(sceKernelMmap(0, Page, 0x31, 0, fd, 0, &res), Inval);
    EXPECT_TRUE(LoggedContains("Files cannot be mapped to GPU memory"));
    EXPECT_EQ(sceKernelMmap(0, Page, Read, 0, fd, -0x1000, &res), Inval);
    // A number with nothing behind it in the table. Without Anonymous a mapping must have a file,
    // so the missing descriptor -1 gets the same answer below.
    EXPECT_EQ(sceKernelMmap(0, Page, Read, 0, fd + 100, 0, &res), ORBIS_KERNEL_ERROR_EBADF);
    EXPECT_TRUE(LoggedContains("Invalid file for mmap, fd " + std::to_string(fd + 100)));
    EXPECT_EQ(sceKernelMmap(0, Page, Read, 0, -1, 0, &res), ORBIS_KERNEL_ERROR_EBADF);
    table->DeleteHandle(fd);
    // The number was good a moment ago. After its removal from the table it must be refused like
    // one that never existed.
    EXPECT_EQ(sceKernelMmap(0, Page, Read, 0, fd, 0, &res), ORBIS_KERNEL_ERROR_EBADF);
    // The mount table is shared by the whole process, so a mount left behind would be seen by
    // later tests.
    mounts->Unmount("/data");
}

// A file with no host file behind it, a member of a dump packed as an archive, is mapped by
// copying its bytes in: what the game reads is the file, zeros past its end, at the protection
// it asked for; the range and offset are judged as for any file.
TEST_F(MemoryCalls, MmapMapsAnArchiveMemberByCopyingItIn) {
    // The member is written to a directory of its own, so that the archive is packed from it alone
    // and not from whatever else lies in the temporary directory.
    const std::filesystem::path stage = tmp.path() / "stage";
    std::filesystem::create_directories(stage);
    const std::string bytes = std::string(Page, 'z') + "end";
    ASSERT_TRUE(::Test::WriteFile(stage / "member.bin", bytes));
    // Runs the zarchive tool of the host, which must be installed for the test to pass. The quotes
    // keep a path with spaces in one piece.
    const std::string pack = "zarchive '" + stage.string() + "' '" +
                             (tmp.path() / "game.zar").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    Core::FileSys::MntPoints* const mounts = Core::FileSys::MntPoints::GetInstance();
    // The mount names the path without its extension, and no directory of that name was made. The
    // archive game.zar next to it has to be found in its place.
    mounts->Mount(tmp.path() / "game", "/app0", true);
    auto record = std::make_shared<Core::FileSys::File>();
    record->file = mounts->OpenFile("/app0/member.bin", Common::FS::FileAccessMode::Read);
    ASSERT_NE(record->file, nullptr);
    // A null host file is what sets this test apart from the one before. If the member came from a
    // plain file, the checks below would pass without trying the copying at all.
    ASSERT_EQ(record->file->GetIOFile(), nullptr) << "not an archive member";
    record->guest_name = "/app0/member.bin";
    record->is_opened = true;
    Core::FileSys::HandleTable* const table = Core::FileSys::HandleTable::GetInstance();
    const std::int32_t fd = table->CreateHandle(record);

    // An empty stretch counts as zeros, since all_of is true for an empty range.
    const auto zeros = [](std::uint64_t at, std::uint64_t length) {
        const auto* p = reinterpret_cast<const char*>(at);
        return std::all_of(p, p + length, [](char c) { return c == 0; });
    };
    struct Case {
        const char* what;
        std::uint64_t len;
        std::int64_t offset;
        std::string start; // what the mapping begins with; zeros after it
    };
    // The file is 0x4003 bytes long. Three pages from offset 0 hold those bytes and 0x7FFD zeros.
    // One page from offset 0x4000 holds "end" and 0x3FFD zeros. One page from offset 0x10000
    // starts past the end and is all zeros, which is a valid mapping and no error.
    for (const Case& c :
         {Case{"the whole file and a page past it", 3 * Page, 0, bytes},
          Case{"from its second page", Page, static_cast<std::int64_t>(Page), "end"},
          Case{"wholly past its end", Page, static_cast<std::int64_t>(4 * Page), ""}}) {
        SCOPED_TRACE(c.what);
        std::uint64_t res = 0;
        ASSERT_EQ(sceKernelMmap(0, c.len, Read, 0, fd, c.offset, &res), Ok);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(res), c.start.size()), c.start);
        EXPECT_TRUE(zeros(res + c.start.size(), c.len - c.start.size()));
        const Core::VirtualMemoryArea area = AreaAt(res);
        EXPECT_EQ(area.base, res);
        EXPECT_EQ(area.size, c.len);
        // The bytes had to be written into the pages first. The game asked for reading only, so no
        // write access may be left over from the copying.
        EXPECT_EQ(area.prot, Core::MemoryProt::CpuRead);
        EXPECT_EQ(sceKernelMunmap(res, c.len), Ok);
    }
    std::uint64_t res = 0;
    EXPECT_EQ(sceKernelMmap(0, Page, Read, 0, fd, 0x10, &res), Inval);
    EXPECT_TRUE(LoggedContains("Invalid file mapping"));
    // An offset of 0x10 is off the page boundary. The refusal must come from that and not from the
    // file's being an archive member.
    EXPECT_FALSE(LoggedContains("Unsupported file type for mmap"));
    table->DeleteHandle(fd);
    mounts->Unmount("/app0");
}

// A mapping made while another thread closes the descriptor maps the file the descriptor named,
// or is refused: never a file the host opened meanwhile under the host number the closed one had.
TEST_F(MemoryCalls, AFileMappingRacingTheCloseOfItsDescriptorMapsThatFileOrNothing) {
    // Each file is filled with a letter of its own, so one byte of a mapping tells which file it
    // shows.
    ASSERT_TRUE(::Test::WriteFile(tmp.path() / "mine.bin", std::string(Page, 'm')));
    ASSERT_TRUE(::Test::WriteFile(tmp.path() / "other.bin", std::string(Page, 'o')));
    Core::FileSys::MntPoints* const mounts = Core::FileSys::MntPoints::GetInstance();
    mounts->Mount(tmp.path(), "/data", false);
    const std::string other = (tmp.path() / "other.bin").string();
    constexpr int Rounds = 1000;
    // Other mapping work keeps the memory manager busy, so a mapping also waits for its turn
    // there, after it has looked at the descriptor.
    std::atomic<bool> stop{false};
    // Maps and unmaps sixteen pages until told to stop. A refusal is simply tried again, because
    // the thread is there for the load and checks nothing itself.
    std::thread busy([&] {
        while (!stop.load()) {
            std::uint64_t addr = 0;
            if (sceKernelMapFlexibleMemory(&addr, 16 * Page, Read, 0) == Ok) {
                sceKernelMunmap(addr, 16 * Page);
            }
        }
    });
    // Wrong mappings are counted and reported once at the end, which shows how often the race was
    // lost and not just that it was.
    int foreign = 0;
    for (int r = 0; r < Rounds; ++r) {
        // Every round needs a new descriptor, as the closing thread uses it up.
        const int fd = posix_open("/data/mine.bin", 0, 0);
        ASSERT_GE(fd, 0);
        // Holds the closing thread at its start until the main thread is ready. Otherwise the time
        // taken to create the thread would decide the race.
        std::atomic<bool> go{false};
        int host_fd = -1;
        std::thread closer([&] {
            while (!go.load()) {
            }
            posix_close(fd);
            // The host hands the lowest free number out again.
            host_fd = ::open(other.c_str(), O_RDONLY);
        });
        go = true;
        // The mapping starts at a different point of the close's way in each round.
        for (int spin = 0; spin < r % 1000; ++spin) {
            __builtin_ia32_pause();
        }
        std::uint64_t res = 0;
        const std::int32_t status = sceKernelMmap(0, Page, Read, 0, fd, 0, &res);
        // Joined before anything is judged: the close is then certainly over, and host_fd, written
        // by the other thread, may be read here.
        closer.join();
        if (status == Ok) {
            // The read comes after the descriptor was closed, so a successful mapping must also go
            // on showing its file without it.
            foreign += reinterpret_cast<const char*>(res)[0] != 'm' ? 1 : 0;
            EXPECT_EQ(sceKernelMunmap(res, Page), Ok);
        } else {
            // Losing to the close has one proper answer, the one for an unknown descriptor. Any
            // other error would mean that a half-closed file was seen.
            EXPECT_EQ(status, ORBIS_KERNEL_ERROR_EBADF);
        }
        ::close(host_fd);
    }
    // The flag has to be set before the join, or the loop in the busy thread would never end.
    stop = true;
    busy.join();
    EXPECT_EQ(foreign, 0) << "mappings of another file in " << Rounds << " rounds";
    mounts->Unmount("/data");
}

TEST_F(MemoryCalls, GuestRangesOutsideTheSpaceGetStatusesNotAssertions) {
    MemoryManager& memory = MemoryManager::Instance();
    // One page below the lowest managed address. A range of two pages from here starts outside the
    // space and reaches into it, so the start alone must be enough for a refusal.
    const std::uint64_t below = memory.GetLowestAddress() - Page;
    const std::uint64_t above = memory.GetHighestAddress();
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::int32_t prot = 0;
    OrbisVirtualRangeInfo info{};
    // Address 0, the page before the space, the first address past it, and the last page below
    // 2^64, where start plus length wraps to 0.
    for (const std::uint64_t addr : {std::uint64_t{0}, below, above, Top - Page + 1}) {
        SCOPED_TRACE(addr);
        EXPECT_EQ(sceKernelIsStack(addr, &start, &end), Inval);
        EXPECT_EQ(sceKernelSetVirtualRangeName(addr, Page, "x"), Inval);
        EXPECT_EQ(sceKernelClearVirtualRangeName(addr, 2 * Page), Inval);
        EXPECT_EQ(sceKernelMtypeprotect(addr, Page, 0, Read), Inval);
        EXPECT_EQ(sceKernelMunmap(addr, 2 * Page), Inval);
        // The exception among these calls: protecting a range without guest memory succeeds, while
        // unmapping, naming or retyping it answers EINVAL.
        EXPECT_EQ(sceKernelMprotect(addr, 2 * Page, Read), Ok);
        EXPECT_EQ(sceKernelQueryMemoryProtection(addr, &start, &end, &prot),
                  ORBIS_KERNEL_ERROR_EACCES);
        EXPECT_EQ(sceKernelVirtualQuery(addr, 0, &info, sizeof(info)), ORBIS_KERNEL_ERROR_EACCES);
        // A copy, because the call takes the address by pointer and may write to it. The
        // comparison after the call shows that a refusal left it alone.
        std::uint64_t fixed = addr;
        // Address 0 fails early, on the SDK rule for fixed mappings, hence EINVAL. The other
        // addresses pass the argument checks and fail for lack of a place, hence ENOMEM.
        EXPECT_EQ(sceKernelMapNamedFlexibleMemory(&fixed, Page, ReadWrite, Fixed, "x"),
                  addr == 0 ? Inval : ORBIS_KERNEL_ERROR_ENOMEM);
        EXPECT_EQ(fixed, addr);
        // The pool calls treat address 0 as a bad argument of its own, which the pool test covers.
        // Here the first page stands in for it, so that the range is what gets judged.
        EXPECT_EQ(sceKernelMemoryPoolCommit(addr == 0 ? Page : addr, 0x10000, 0, ReadWrite, 0),
                  Inval);
        EXPECT_EQ(sceKernelMemoryPoolDecommit(addr == 0 ? Page : addr, 0x10000, 0), Inval);
    }
    // A range whose end wraps past 2^64.
    const std::uint64_t flexible = MapFlexible(Page);
    EXPECT_EQ(sceKernelMunmap(flexible, Top - Page), Inval);
    EXPECT_EQ(sceKernelSetVirtualRangeName(flexible, Top - Page, "x"), Inval);
    // The same kind of range that unmapping and naming refuse is accepted here, and the protection
    // does reach the mapped page, as the next check shows.
    EXPECT_EQ(sceKernelMprotect(flexible, Top, Read), Ok);
    EXPECT_EQ(AreaAt(flexible).prot, Core::MemoryProt::CpuRead);
    // Below the space a query with flags 1 starts at the lowest address.
    EXPECT_EQ(sceKernelVirtualQuery(0, 1, &info, sizeof(info)), Ok);
    // Address 0 lies below the space, so without flags this query answered EACCES in the loop
    // above. With flags 1 it must find an area inside.
    EXPECT_GE(info.start, memory.GetLowestAddress());
    EXPECT_EQ(sceKernelVirtualQuery(flexible, 0, nullptr, 0), Inval);
}

TEST_F(MemoryCalls, ProtectionAndNamesCoverWholePages) {
    // Four pages in one mapping, each used for a different case: read-write again, read-only,
    // named, and read-only through an empty range.
    const std::uint64_t base = MapFlexible(4 * Page);
    // Part of a page protects that page.
    EXPECT_EQ(sceKernelMprotect(base + Page + 0x1000, 0x10, Read), Ok);
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::int32_t prot = 0;
    ASSERT_EQ(sceKernelQueryMemoryProtection(base + Page, &start, &end, &prot), Ok);
    // The 0x10 bytes at base + 0x5000 grow to the page from base + 0x4000 to base + 0x8000. The
    // bounds also show that the mapping was split there and the neighbours kept their protection.
    EXPECT_EQ(start, base + Page);
    EXPECT_EQ(end, base + 2 * Page);
    EXPECT_EQ(prot, Read);
    // An empty range on a page boundary changes nothing; an odd one still covers its page.
    EXPECT_EQ(sceKernelMprotect(base, 0, Read), Ok);
    EXPECT_EQ(AreaAt(base).prot, Core::MemoryProt::CpuReadWrite);
    // The start rounds down and the end rounds up. For base + 0xC010 with length 0 that gives base
    // + 0xC000 to base + 0x10000, a whole page. On a boundary both roundings give the same address
    // and nothing is covered.
    EXPECT_EQ(sceKernelMprotect(base + 3 * Page + 0x10, 0, Read), Ok);
    EXPECT_EQ(AreaAt(base + 3 * Page).prot, Core::MemoryProt::CpuRead);
    // Protection 2 asks for writing alone.
    EXPECT_EQ(posix_mprotect(base, Page, 2), 0);
    EXPECT_EQ(AreaAt(base).prot, Core::MemoryProt::CpuReadWrite) << "write implies read";
    // Write only what is still writable; the page protected read-only is not touched.
    std::memset(reinterpret_cast<void*>(base), 1, Page);

    const std::string name31(31, 'r');
    EXPECT_EQ(sceKernelSetVirtualRangeName(base + 2 * Page, Page, name31.c_str()), Ok);
    OrbisVirtualRangeInfo info{};
    ASSERT_EQ(sceKernelVirtualQuery(base + 2 * Page, 0, &info, sizeof(info)), Ok);
    // The length is bounded by the field, so a name stored without a terminator fails the
    // comparison and does not make the test read past the structure.
    EXPECT_EQ(std::string(info.name, strnlen(info.name, sizeof(info.name))), name31);
    EXPECT_EQ(sceKernelSetVirtualRangeName(base, Page, std::string(32, 'r').c_str()),
              ORBIS_KERNEL_ERROR_ENAMETOOLONG);
    EXPECT_EQ(sceKernelSetVirtualRangeName(base, Page, nullptr), ORBIS_KERNEL_ERROR_EFAULT);
    EXPECT_EQ(sceKernelClearVirtualRangeName(base + 2 * Page, Page), Ok);
    ASSERT_EQ(sceKernelVirtualQuery(base + 2 * Page, 0, &info, sizeof(info)), Ok);
    EXPECT_EQ(info.name[0], '\0');
    // By now the four pages differ in protection, so they are no longer one area. A single
    // unmapping must still take them all.
    EXPECT_EQ(sceKernelMunmap(base, 4 * Page), Ok);
}

TEST_F(MemoryCalls, ReleasingFlexibleMemoryDropsOnlyGuestPages) {
    // Both pages are filled before the second one is released, so that the first shows what was
    // kept and the second what was dropped.
    const std::uint64_t base = MapFlexible(2 * Page);
    std::memset(reinterpret_cast<void*>(base), 0x7e, 2 * Page);
    EXPECT_EQ(sceKernelReleaseFlexibleMemory(base + Page, Page), Ok);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(base)[0], 0x7e);
    // The page can still be read after the release and reads as zeros: its contents are gone but
    // its address range is not.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(base)[Page], 0);
    ASSERT_EQ(AreaAt(base + Page).base, base) << "the mapping stays";

    // In order: address 0, an empty range, an odd start, an odd length, a range running two pages
    // past the mapping, and one whose end wraps past 2^64.
    const struct {
        std::uint64_t addr;
        std::uint64_t len;
    } refused[] = {{0, Page},      {base, 0},        {base + 0x1000, Page},
                   {base, 0x1000}, {base, 4 * Page}, {Top - Page + 1, 2 * Page}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.addr);
        EXPECT_EQ(sceKernelReleaseFlexibleMemory(r.addr, r.len), Inval);
    }

    // The program's own memory outside the guest space keeps its contents.
    void* host =
        mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(host, MAP_FAILED);
    // The host aligns to its own page size, which may be smaller than 16 KB, so the start is
    // rounded up: an address ending in 0x1000 moves to 0x4000. Two pages are mapped because the
    // rounding uses up less than one, which leaves a full guest page.
    const auto host_page = (reinterpret_cast<std::uint64_t>(host) + Page - 1) / Page * Page;
    auto* const bytes = reinterpret_cast<std::uint8_t*>(host_page);
    bytes[0] = 0x42;
    if (host_page + Page <= reinterpret_cast<std::uint64_t>(host) + 2 * Page) {
        EXPECT_EQ(sceKernelReleaseFlexibleMemory(host_page, Page), Inval);
        // Had the release been carried out on this page, the byte would read 0, as the released
        // guest page above does.
        EXPECT_EQ(bytes[0], 0x42);
        EXPECT_TRUE(LoggedContains("is not mapped guest memory"));
    }
    munmap(host, 2 * Page);
    EXPECT_EQ(sceKernelMunmap(base, 2 * Page), Ok);
}

TEST_F(MemoryCalls, LockCallsRefuseEmptyAndWrappingRanges) {
    // The end decides: Top - Page plus one page is 2^64 - 1 and still fits, while one byte further
    // it wraps to 0. The range at Top - Page lies outside the managed space and is accepted all
    // the same, so these calls judge the numbers and not the mapping.
    const struct {
        std::uint64_t addr;
        std::uint64_t len;
        bool refused;
    } cases[] = {{0, Page, true},
                 {0x10000000, 0, true},
                 {Top - Page + 1, Page, true},
                 {Top - Page, Page, false},
                 {0x10000000, Page, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addr);
        // Locking and unlocking share their rules, so both run through the same pointer loop.
        for (auto* const posix : {&posix_mlock, &posix_munlock}) {
            *__Error() = 0;
            EXPECT_EQ(posix(c.addr, c.len), c.refused ? -1 : 0);
            // A successful call must leave the cleared error number at 0.
            EXPECT_EQ(*__Error(), c.refused ? POSIX_EINVAL : 0);
        }
        for (auto* const sce : {&sceKernelMlock, &sceKernelMunlock}) {
            EXPECT_EQ(sce(c.addr, c.len), c.refused ? Inval : Ok);
        }
    }
    EXPECT_EQ(posix_msync(0x10000000, Page, 0), 0);
    EXPECT_TRUE(LoggedContains("(STUBBED) called, addr ="));
    EXPECT_EQ(sceKernelIsAddressSanitizerEnabled(), 0);
}

TEST_F(MemoryCalls, PrtAperturesKeepWhatWasSetWithinTheirWindow) {
    // Starts from 1 to show that the call writes zeros for an aperture not yet set. Aperture 2
    // must not have been set earlier in the process for this to hold, and it is set further down
    // in this test.
    std::uint64_t addr = 1;
    std::uint64_t size = 1;
    EXPECT_EQ(sceKernelGetPrtAperture(2, &addr, &size), Ok);
    EXPECT_EQ(addr, 0u);
    EXPECT_EQ(size, 0u);
    // The ids are 0 to 2. The end of the window may be touched but not crossed: 0x1000 bytes from
    // PrtApertureEnd - 0x1000 fit exactly, and 0x2000 bytes overshoot by 0x1000. The size Top must
    // be refused without the wrapped sum passing for an address inside.
    const struct {
        std::int32_t id;
        std::uint64_t addr;
        std::uint64_t size;
        std::int32_t expected;
    } cases[] = {
        {3, PrtApertureStart, 0x10000, Inval},
        {-1, PrtApertureStart, 0x10000, Inval},
        {0, PrtApertureStart + 0x800, 0x10000, Inval},
        {0, PrtApertureStart - 0x1000, 0x10000, Inval},
        {0, PrtApertureEnd - 0x1000, 0x2000, Inval},
        {0, PrtApertureStart, Top, Inval},
        {1, PrtApertureEnd - 0x1000, 0x1000, Ok},
        {2, PrtApertureStart, 0x10000, Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(sceKernelSetPrtAperture(c.id, c.addr, c.size), c.expected);
    }
    EXPECT_EQ(sceKernelGetPrtAperture(2, &addr, &size), Ok);
    EXPECT_EQ(addr, PrtApertureStart);
    EXPECT_EQ(size, 0x10000u);
    EXPECT_TRUE(LoggedContains("is set but not used"));
    // The manager keeps the end of the aperture, where the guest gave a size.
    const Core::PrtArea area = MemoryManager::Instance().GetPrtArea(1);
    EXPECT_TRUE(area.set);
    EXPECT_EQ(area.end, PrtApertureEnd);
    EXPECT_EQ(sceKernelGetPrtAperture(3, &addr, &size), Inval);
    EXPECT_EQ(sceKernelGetPrtAperture(0, nullptr, &size), Inval);
}

TEST_F(MemoryCalls, BatchMapsStopAtTheFirstBadEntryAndCountWhatWasDone) {
    const std::uint64_t area = MapFlexible(4 * Page);
    // Value-initialises the entry, so the fields a row does not mention are zero and not
    // leftovers.
    const auto entry = [](std::uint64_t start, std::uint64_t length, std::int32_t operation,
                          std::int8_t prot = Read) {
        OrbisBatchMapEntry e{};
        e.start = start;
        e.length = length;
        e.protection = prot;
        e.operation = operation;
        return e;
    };
    // processed counts the entries finished before the first bad one. In the row with a zero
    // length the third entry is fine but comes after the bad one, so the count is 1 and not 2. A
    // bad entry does not undo those before it. A count of -3 is treated like an empty batch.
    const struct {
        const char* name;
        std::vector<OrbisBatchMapEntry> entries;
        std::int32_t count;
        std::int32_t expected;
        std::int32_t processed;
    } cases[] = {
        {"nothing", {}, 0, Ok, 0},
        {"negative count", {entry(area, Page, 2)}, -3, Ok, 0},
        {"move", {entry(area, Page, 2), entry(area, Page, 5)}, 2, Inval, 1},
        {"negative operation", {entry(area, Page, -1)}, 1, Inval, 0},
        {"zero length",
         {entry(area, Page, 2), entry(area, 0, 2), entry(area, Page, 2)},
         3,
         Inval,
         1},
        {"failing operation", {entry(area, Page, 2), entry(Top - Page + 1, Page, 1)}, 2, Inval, 1},
        {"all done", {entry(area, Page, 2), entry(area + Page, Page, 4)}, 2, Ok, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the call may write into the entries while the table is const.
        std::vector<OrbisBatchMapEntry> entries = c.entries;
        // The batch writes the mapped addresses back into the entries.
        const ::Test::GuestGiven given{entries};
        std::int32_t processed = -1;
        EXPECT_EQ(sceKernelBatchMap2(entries.data(), c.count, &processed, 0), c.expected);
        EXPECT_EQ(processed, c.processed);
        // The count may be left out. The same entries run a second time here, which works because
        // the operations in the table can be repeated.
        EXPECT_EQ(sceKernelBatchMap2(entries.data(), c.count, nullptr, 0), c.expected);
    }
    std::int32_t processed = -1;
    EXPECT_EQ(sceKernelBatchMap(nullptr, 1, &processed), Inval);
    // With the entries missing the count is still written, as 0. The pool batch below behaves
    // differently and leaves it alone.
    EXPECT_EQ(processed, 0);
    // 0x80020016 is the status EINVAL as the batch logs it.
    EXPECT_TRUE(LoggedContains("failed with error code 0x80020016"));

    // Without Fixed a map entry places its mapping anywhere and hands the address back.
    std::vector<OrbisBatchMapEntry> map{entry(0, Page, 3, ReadWrite)};
    const ::Test::GuestGiven given_map{map};
    EXPECT_EQ(sceKernelBatchMap2(map.data(), 1, &processed, 0), Ok);
    EXPECT_NE(map[0].start, 0u);
    EXPECT_EQ(sceKernelMunmap(map[0].start, Page), Ok);
    EXPECT_EQ(sceKernelMunmap(area, 4 * Page), Ok);
}

TEST_F(MemoryCalls, PoolCallsCheckUnitsAndAlignments) {
    const std::uint64_t total = Total();
    std::uint64_t out = 0;
    // The pool takes physical memory in blocks of 64 KB, 0x10000, so 0x8000 is refused both as a
    // length and as an alignment although it is two whole pages.
    const struct {
        const char* name;
        std::uint64_t start;
        std::uint64_t end;
        std::uint64_t len;
        std::uint64_t alignment;
        std::uint64_t* out;
        std::int32_t expected;
        const char* logged;
    } expands[] = {
        {"empty range", 0x10000, 0x10000, 0x10000, 0, &out, Inval,
         "Provided address range is invalid!"},
        {"odd length", 0, total, 0x8000, 0, &out, Inval, "Provided length 0x8000 is invalid!"},
        {"odd alignment", 0, total, 0x10000, 0x8000, &out, Inval, "Alignment 0x8000 is invalid!"},
        {"no output", 0, total, 0x10000, 0, nullptr, Inval, "Result physical address pointer"},
        {"small range", 0, 0x10000, 0x20000, 0, &out, ORBIS_KERNEL_ERROR_ENOMEM,
         "Provided address range is too small!"},
        {"past direct memory", total, Top, 0x10000, 0, &out, ORBIS_KERNEL_ERROR_ENOMEM,
         "Unable to find free direct memory area"},
        {"fits", 0, total, 0x20000, 0x20000, &out, Ok, "physAddrOut"},
    };
    for (const auto& c : expands) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sceKernelMemoryPoolExpand(c.start, c.end, c.len, c.alignment, c.out), c.expected);
        EXPECT_TRUE(LoggedContains(c.logged));
    }
    // Only the last row succeeds and writes the offset, so this judges the alignment asked for
    // there.
    EXPECT_EQ(out % 0x20000, 0u);

    // Reservations are made in units of 2 MB, 0x200000. Half a unit is refused. The alignment
    // 0x300000 is one and a half units and is refused, 0x600000 is three units and passes though
    // it is no power of two, and 0x4000 passes though it is below a unit.
    const struct {
        std::uint64_t len;
        std::uint64_t alignment;
        std::int32_t expected;
    } reserves[] = {{0x100000, 0, Inval},        {0, 0, Inval},
                    {0x200000, 0x300000, Inval}, {0x200000, 0, Ok},
                    {0x200000, 0x600000, Ok},    {0x200000, 0x4000, Ok}};
    for (const auto& r : reserves) {
        SCOPED_TRACE(r.len + r.alignment);
        std::uint64_t base = 0;
        EXPECT_EQ(sceKernelMemoryPoolReserve(0, r.len, r.alignment, 0, &base), r.expected);
        if (r.expected == Ok) {
            // Alignment 0 means one unit, so the remainder is taken with 0x200000 in that case.
            EXPECT_EQ(base % (r.alignment == 0 ? 0x200000 : r.alignment), 0u);
            // Commits check their own units and refuse execution.
            EXPECT_EQ(sceKernelMemoryPoolCommit(base, 0x8000, 0, ReadWrite, 0), Inval);
            // Length and address are good here, so it is the execute bit in protection 7 that gets
            // the call refused.
            EXPECT_EQ(sceKernelMemoryPoolCommit(base, 0x10000, 0, 7, 0), Inval);
            EXPECT_EQ(sceKernelMemoryPoolCommit(0, 0x10000, 0, ReadWrite, 0), Inval);
            EXPECT_EQ(sceKernelMemoryPoolDecommit(base, 0x8000, 0), Inval);
            EXPECT_EQ(sceKernelMemoryPoolDecommit(0, 0x10000, 0), Inval);
            EXPECT_EQ(sceKernelMunmap(base, r.len), Ok);
        }
    }
    EXPECT_EQ(sceKernelMemoryPoolReserve(0, 0x200000, 0, 0, nullptr), Inval);
    // Outside a reservation nothing is committed.
    const std::uint64_t flexible = MapFlexible(0x10000);
    EXPECT_EQ(sceKernelMemoryPoolCommit(flexible, 0x10000, 0, ReadWrite, 0), Inval);
    EXPECT_TRUE(LoggedContains("Attempting to commit non-pooled memory"));
    EXPECT_EQ(sceKernelMemoryPoolDecommit(flexible, 0x10000, 0), Inval);
    EXPECT_TRUE(LoggedContains("Attempting to decommit non-pooled memory!"));

    // A batch without entries leaves the count alone; a move stops it.
    std::int32_t processed = 42;
    EXPECT_EQ(sceKernelMemoryPoolBatch(nullptr, 1, &processed), Inval);
    EXPECT_EQ(processed, 42);
    // Without entries the call is refused even when the count says that there are none to read.
    // With a valid pointer a count of 0 or -1 is accepted below.
    EXPECT_EQ(sceKernelMemoryPoolBatch(nullptr, 0, &processed), Inval);
    OrbisPoolBatchEntry move{};
    move.operation = 5;
    move.address = flexible;
    move.length = 0x10000;
    EXPECT_EQ(sceKernelMemoryPoolBatch(&move, 1, &processed), Inval);
    // The count is written this time, since the entries could be read: none came before the
    // refused one.
    EXPECT_EQ(processed, 0);
    EXPECT_EQ(sceKernelMemoryPoolBatch(&move, 0, &processed), Ok);
    EXPECT_EQ(sceKernelMemoryPoolBatch(&move, -1, &processed), Ok);
    EXPECT_EQ(processed, 0);
    EXPECT_EQ(sceKernelMunmap(flexible, 0x10000), Ok);
}

TEST_F(MemoryCalls, BlockStatsCopyOnlyWhatTheCallerAsksFor) {
    // One megabyte is given to the pool, 16 blocks of 64 KB, and 0x50000 of it is committed, which
    // is 5 blocks. The 5 in the statistics comes from there.
    std::uint64_t phys = 0;
    ASSERT_EQ(sceKernelMemoryPoolExpand(0, Total(), 0x100000, 0, &phys), Ok);
    std::uint64_t base = 0;
    ASSERT_EQ(sceKernelMemoryPoolReserve(0, 0x200000, 0, 0, &base), Ok);
    ASSERT_EQ(sceKernelMemoryPoolCommit(base, 0x50000, 0, ReadWrite, 0), Ok);
    // No counter is negative, so a -1 that is still there afterwards was not written.
    std::int32_t stats[4] = {-1, -1, -1, -1};
    // Eight bytes are asked for, which is the first two counters. The other two must stay at -1.
    EXPECT_EQ(sceKernelMemoryPoolGetBlockStats(reinterpret_cast<OrbisPoolBlockStats*>(stats), 8),
              Ok);
    EXPECT_EQ(stats[0], 5);
    EXPECT_EQ(stats[1], 0);
    EXPECT_EQ(stats[2], -1);
    EXPECT_EQ(stats[3], -1);
    // More is asked for than the array's 16 bytes. The copy has to stop at the end of the
    // structure, or it would write past the array.
    EXPECT_EQ(sceKernelMemoryPoolGetBlockStats(reinterpret_cast<OrbisPoolBlockStats*>(stats), 64),
              Ok);
    EXPECT_EQ(stats[2], 5);
    EXPECT_EQ(stats[3], 0);
    EXPECT_EQ(sceKernelMemoryPoolGetBlockStats(nullptr, 16), Inval);
    // With a size of 0 there is nothing to write, so the null pointer is never needed.
    EXPECT_EQ(sceKernelMemoryPoolGetBlockStats(nullptr, 0), Ok);
    EXPECT_EQ(sceKernelMunmap(base, 0x200000), Ok);
}

// Guest memory the memory calls may not write their answers to: a read-only page, a writable
// page with an unmapped hole after it, and a reservation without pages.
class MemoryCallPointers : public MemoryCalls {
protected:
    void SetUp() override {
        MemoryCalls::SetUp();
        // The base class registered with a resolver that is already gone. This one lives as long
        // as the test, so exports can be looked up in it.
        RegisterMemory(&resolver);
        read_only = MapFlexible(Page, Read);
        writable = MapFlexible(2 * Page);
        // Two pages are mapped and the second is taken away, which puts the hole directly after
        // writable memory. The tests rely on nothing being mapped there later.
        ASSERT_EQ(sceKernelMunmap(writable + Page, Page), Ok);
        std::uint64_t at = 0;
        ASSERT_EQ(sceKernelReserveVirtualRange(&at, Page, 0, 0), Ok);
        reserved = at;
    }
    void TearDown() override {
        // Only one page is unmapped from writable, since SetUp already removed the other. All this
        // comes before the base class takes down what it set up.
        EXPECT_EQ(sceKernelMunmap(read_only, Page), Ok);
        EXPECT_EQ(sceKernelMunmap(writable, Page), Ok);
        EXPECT_EQ(sceKernelMunmap(reserved, Page), Ok);
        MemoryCalls::TearDown();
    }

    // Guest addresses can be used directly as pointers in this process, so a cast is enough.
    // Nothing is checked: the result may point at memory that faults when touched.
    template <typename T = std::uint64_t>
    T* At(std::uint64_t address) const {
        return reinterpret_cast<T*>(address);
    }
    // The first byte past the writable page. Something placed at Hole() - 8 has eight bytes that
    // can be used and runs out of memory after them.
    std::uint64_t Hole() const {
        return writable + Page;
    }

    Core::Loader::SymbolsResolver resolver;
    std::uint64_t read_only = 0;
    std::uint64_t writable = 0;
    std::uint64_t reserved = 0;
};

TEST_F(MemoryCallPointers, OutputsTheGuestCannotWriteAnswerEfaultAndChangeNothing) {
    const std::uint64_t phys = AllocateDirect(Page);
    const auto p = static_cast<std::int64_t>(phys);
    // The free amounts are noted before any call, because a refused call that had mapped or
    // allocated something first would show up in them afterwards.
    const std::uint64_t free_flexible = MemoryManager::Instance().GetAvailableFlexibleSize();
    std::uint64_t free_start = 0;
    std::uint64_t free_direct = 0;
    ASSERT_EQ(sceKernelAvailableDirectMemorySize(0, Total(), 0, &free_start, &free_direct), Ok);
    // Eight bytes of name at the end of the writable page, the hole after them.
    char* const unterminated = At<char>(Hole() - 8);
    // No terminator is written, so whoever looks for the end of this name must stop at the hole
    // and not read on into it.
    std::memset(unterminated, 'n', 8);
    // The calls are taken from the resolver, as a loaded game gets them, and not called by their
    // C++ names. The cases thus go the whole way a guest call takes.
    const auto allocate = KERNEL_EXPORT(resolver, sceKernelAllocateDirectMemory);
    const auto allocate_main = KERNEL_EXPORT(resolver, sceKernelAllocateMainDirectMemory);
    const auto available_direct = KERNEL_EXPORT(resolver, sceKernelAvailableDirectMemorySize);
    const auto direct_query = KERNEL_EXPORT(resolver, sceKernelDirectMemoryQuery);
    const auto direct_type = KERNEL_EXPORT(resolver, sceKernelGetDirectMemoryType);
    const auto map_direct = KERNEL_EXPORT(resolver, sceKernelMapDirectMemory);
    const auto map_named_direct = KERNEL_EXPORT(resolver, sceKernelMapNamedDirectMemory);
    const auto map_direct2 = KERNEL_EXPORT(resolver, sceKernelMapDirectMemory2);
    const auto map_flexible = KERNEL_EXPORT(resolver, sceKernelMapFlexibleMemory);
    const auto map_named_flexible = KERNEL_EXPORT(resolver, sceKernelMapNamedFlexibleMemory);
    const auto map_system = KERNEL_EXPORT(resolver, sceKernelMapNamedSystemFlexibleMemory);
    const auto reserve = KERNEL_EXPORT(resolver, sceKernelReserveVirtualRange);
    const auto mmap_call = KERNEL_EXPORT(resolver, sceKernelMmap);
    const auto available_flexible = KERNEL_EXPORT(resolver, sceKernelAvailableFlexibleMemorySize);
    const auto configured_flexible = KERNEL_EXPORT(resolver, sceKernelConfiguredFlexibleMemorySize);
    const auto query_protection = KERNEL_EXPORT(resolver, sceKernelQueryMemoryProtection);
    const auto virtual_query = KERNEL_EXPORT(resolver, sceKernelVirtualQuery);
    const auto is_stack = KERNEL_EXPORT(resolver, sceKernelIsStack);
    const auto name_range = KERNEL_EXPORT(resolver, sceKernelSetVirtualRangeName);
    const auto prt = KERNEL_EXPORT(resolver, sceKernelGetPrtAperture);
    const auto batch = KERNEL_EXPORT(resolver, sceKernelBatchMap);
    const auto pool_expand = KERNEL_EXPORT(resolver, sceKernelMemoryPoolExpand);
    const auto pool_reserve = KERNEL_EXPORT(resolver, sceKernelMemoryPoolReserve);
    const auto pool_batch = KERNEL_EXPORT(resolver, sceKernelMemoryPoolBatch);
    const auto block_stats = KERNEL_EXPORT(resolver, sceKernelMemoryPoolGetBlockStats);

    std::uint64_t out = 0;
    std::uint64_t other = 0;
    std::int32_t processed = -1;
    auto* const hole = At(Hole());
    auto* const locked = At(read_only);
    auto* const pages_none = At(reserved);
    // Each case aims a pointer at the hole, the read-only page or the reservation. Some objects
    // start in good memory: the 24 bytes at Hole() - 8 have 16 in the hole, and the 65 bytes at
    // Hole() - 32 have 33 there, so checking the first byte is not enough. The batch of 0 entries
    // has no work to do, yet its read-only count must still be refused.
    const struct {
        const char* call;
        std::function<std::int32_t()> run;
    } cases[] = {
        {"allocate into the hole",
         [&] { return allocate(0, static_cast<std::int64_t>(Total()), Page, 0, 0, hole); }},
        {"allocate main into read-only memory", [&] { return allocate_main(Page, 0, 0, locked); }},
        {"available direct into a reservation",
         [&] { return available_direct(0, Total(), 0, &out, pages_none); }},
        {"direct query into the hole",
         [&] { return direct_query(phys, 0, At<OrbisDirectRangeInfo>(Hole() - 8), 24); }},
        {"direct type into read-only memory",
         [&] { return direct_type(phys, At<std::int32_t>(read_only), &out, &other); }},
        {"map direct at an unmapped address",
         [&] { return map_direct(hole, Page, ReadWrite, 0, p, 0); }},
        {"map direct named from the hole",
         [&] { return map_named_direct(&out, Page, ReadWrite, 0, p, 0, At<char>(Hole())); }},
        {"map direct with a name running into the hole",
         [&] { return map_named_direct(&out, Page, ReadWrite, 0, p, 0, unterminated); }},
        {"map direct 2 at a read-only address",
         [&] { return map_direct2(locked, Page, 0, ReadWrite, 0, p, 0); }},
        {"map flexible at a reservation", [&] { return map_flexible(pages_none, Page, 3, 0); }},
        {"map flexible named from a reservation",
         [&] { return map_named_flexible(&out, Page, 3, 0, At<char>(reserved)); }},
        {"map system flexible with a name running into the hole",
         [&] { return map_system(&out, Page, 3, 0, unterminated); }},
        {"reserve at an unmapped address", [&] { return reserve(hole, Page, 0, 0); }},
        {"mmap into read-only memory",
         [&] { return mmap_call(0, Page, ReadWrite, Anonymous, -1, 0, locked); }},
        {"available flexible into the hole", [&] { return available_flexible(hole); }},
        {"configured flexible into read-only memory", [&] { return configured_flexible(locked); }},
        {"protection query into the hole",
         [&] { return query_protection(writable, &out, hole, nullptr); }},
        {"virtual query into read-only memory",
         [&] { return virtual_query(writable, 0, At<OrbisVirtualRangeInfo>(read_only), 65); }},
        {"virtual query running into the hole",
         [&] { return virtual_query(writable, 0, At<OrbisVirtualRangeInfo>(Hole() - 32), 65); }},
        {"stack test into a reservation", [&] { return is_stack(writable, pages_none, &out); }},
        {"range named from the hole", [&] { return name_range(writable, Page, At<char>(Hole())); }},
        {"aperture into the hole", [&] { return prt(0, hole, &out); }},
        {"batch of unmapped entries",
         [&] { return batch(At<OrbisBatchMapEntry>(Hole()), 1, &processed); }},
        {"batch counted into read-only memory",
         [&] { return batch(At<OrbisBatchMapEntry>(writable), 0, At<std::int32_t>(read_only)); }},
        {"pool expand into the hole", [&] { return pool_expand(0, Total(), 0x10000, 0, hole); }},
        {"pool reserve into read-only memory",
         [&] { return pool_reserve(0, 0x200000, 0, 0, locked); }},
        {"pool batch of unmapped entries",
         [&] { return pool_batch(At<OrbisPoolBatchEntry>(Hole()), 1, &processed); }},
        {"block stats into a reservation",
         [&] { return block_stats(At<OrbisPoolBlockStats>(reserved), 16); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Reset for each case. Afterwards it is -1 if the call did not touch it or 0 if the call
        // wrote a count, and both mean that no entry was carried out.
        processed = -1;
        EXPECT_EQ(c.run(), ORBIS_KERNEL_ERROR_EFAULT);
        EXPECT_LE(processed, 0) << "no entry of a batch was processed";
    }
    EXPECT_EQ(MemoryManager::Instance().GetAvailableFlexibleSize(), free_flexible);
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    ASSERT_EQ(sceKernelAvailableDirectMemorySize(0, Total(), 0, &start, &size), Ok);
    // The same free piece with the same size, so none of the refused allocations kept any direct
    // memory.
    EXPECT_EQ(start, free_start);
    EXPECT_EQ(size, free_direct);
    std::uint64_t mapped = 0;
    // The fixture's SDK version refuses a second mapping of direct memory. Success here therefore
    // proves that none of the refused direct mappings left a view of this page behind.
    EXPECT_EQ(sceKernelMapDirectMemory(&mapped, Page, ReadWrite, 0, p, 0), Ok) << "mapped nowhere";
    EXPECT_EQ(sceKernelMunmap(mapped, Page), Ok);
    EXPECT_EQ(sceKernelCheckedReleaseDirectMemory(phys, Page), Ok);
}

// A batch looks at each entry before it uses it: entries before the hole are carried out and
// counted, the one in the hole answers EFAULT.
TEST_F(MemoryCallPointers, BatchesStopAtTheFirstEntryTheGuestCannotRead) {
    // Two entries fill the end of the writable page exactly, so a third one would begin at the
    // first byte of the hole.
    auto* const entries = At<OrbisBatchMapEntry>(Hole() - 2 * sizeof(OrbisBatchMapEntry));
    for (int i = 0; i < 2; ++i) {
        entries[i] = OrbisBatchMapEntry{};
        entries[i].start = read_only;
        entries[i].length = Page;
        // The first entry makes the page writable and the second makes it read-only again, so the
        // final protection comes from the second and the page ends as SetUp made it.
        entries[i].protection = static_cast<std::int8_t>(i == 0 ? ReadWrite : Read);
        entries[i].operation = static_cast<std::int32_t>(BatchMapOperation::Protect);
    }
    std::int32_t processed = -1;
    // Three entries are announced and two can be read. The count of 2 and the changed page show
    // that the work before the hole is kept and not rolled back.
    EXPECT_EQ(sceKernelBatchMap(entries, 3, &processed), ORBIS_KERNEL_ERROR_EFAULT);
    EXPECT_EQ(processed, 2);
    EXPECT_EQ(AreaAt(read_only).prot, Core::MemoryProt::CpuRead) << "both entries were done";

    // The pool batch gets the same treatment with one entry before the hole. It overwrites part of
    // the entries above, which are no longer needed.
    auto* const pool_entries = At<OrbisPoolBatchEntry>(Hole() - sizeof(OrbisPoolBatchEntry));
    *pool_entries = OrbisPoolBatchEntry{};
    pool_entries->operation = static_cast<std::int32_t>(PoolBatchOperation::Protect);
    pool_entries->address = read_only;
    pool_entries->length = Page;
    pool_entries->protection = Read;
    EXPECT_EQ(sceKernelMemoryPoolBatch(pool_entries, 2, &processed), ORBIS_KERNEL_ERROR_EFAULT);
    EXPECT_EQ(processed, 1);
}

// Types 0 to 10 exist; the calls that change a type refuse others as allocation does.
TEST_F(MemoryCalls, MemoryTypesOutsideTheTableAreRefused) {
    // Type 3, so that a change to another type, or a reset to 0, can be told from no change.
    const std::uint64_t phys = AllocateDirect(Page, 3);
    std::uint64_t mapped = 0;
    ASSERT_EQ(sceKernelMapDirectMemory(&mapped, Page, ReadWrite, 0, phys, 0), Ok);
    std::uint64_t pool_phys = 0;
    // One block of 64 KB is put in the pool, enough for the single commit at the end. The refused
    // commits must therefore be refused for their type and not for want of memory.
    ASSERT_EQ(sceKernelMemoryPoolExpand(0, Total(), 0x10000, 0, &pool_phys), Ok);
    std::uint64_t pool = 0;
    ASSERT_EQ(sceKernelMemoryPoolReserve(0, 0x200000, 0, 0, &pool), Ok);
    // The entry carries its type in eight signed bits, so the large values of the first loop
    // cannot be written into it and the second loop has values of its own.
    const auto type_entry = [&](std::int8_t type) {
        OrbisBatchMapEntry entry{};
        entry.start = mapped;
        entry.length = Page;
        entry.protection = ReadWrite;
        entry.memory_type = type;
        entry.operation = static_cast<std::int32_t>(BatchMapOperation::TypeProtect);
        return entry;
    };
    // Taken before the refused calls and compared byte by byte after them.
    OrbisPoolBlockStats before{};
    ASSERT_EQ(sceKernelMemoryPoolGetBlockStats(&before, sizeof(before)), Ok);
    for (const std::int32_t type : {11, 12, 0x7FFFFFFF, -1, -0x7FFFFFFF}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(sceKernelMtypeprotect(mapped, Page, type, Read), Inval);
        EXPECT_EQ(sceKernelMemoryPoolCommit(pool, 0x10000, type, ReadWrite, 0), Inval);
        // The value is formatted here in the way the log writes it, with its sign, so -1 is looked
        // for as -0x1.
        EXPECT_TRUE(LoggedContains(fmt::format("Memory type {:#x} is invalid!", type)));
    }
    for (const std::int8_t type : {std::int8_t{11}, std::int8_t{-1}, std::int8_t{-128}}) {
        SCOPED_TRACE(type);
        OrbisBatchMapEntry entry = type_entry(type);
        std::int32_t processed = -1;
        EXPECT_EQ(sceKernelBatchMap2(&entry, 1, &processed, 0), Inval);
        EXPECT_EQ(processed, 0);
    }
    std::int32_t type = -1;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    EXPECT_EQ(sceKernelGetDirectMemoryType(phys, &type, &start, &end), Ok);
    EXPECT_EQ(type, 3) << "never changed";
    // The refused calls asked for Read. Finding read-write shows that the type was judged before
    // the protection was touched.
    EXPECT_EQ(AreaAt(mapped).prot, Core::MemoryProt::CpuReadWrite) << "nor protected";
    OrbisPoolBlockStats after{};
    ASSERT_EQ(sceKernelMemoryPoolGetBlockStats(&after, sizeof(after)), Ok);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0) << "nothing was committed";

    // The last type there is is taken.
    OrbisBatchMapEntry last = type_entry(10);
    std::int32_t processed = -1;
    EXPECT_EQ(sceKernelBatchMap2(&last, 1, &processed, 0), Ok);
    EXPECT_EQ(processed, 1);
    EXPECT_EQ(sceKernelGetDirectMemoryType(phys, &type, &start, &end), Ok);
    EXPECT_EQ(type, 10);
    EXPECT_EQ(sceKernelMemoryPoolCommit(pool, 0x10000, 10, ReadWrite, 0), Ok);
    // The block is taken back before the reservation itself is unmapped.
    EXPECT_EQ(sceKernelMemoryPoolDecommit(pool, 0x10000, 0), Ok);
    EXPECT_EQ(sceKernelMunmap(pool, 0x200000), Ok);
    EXPECT_EQ(sceKernelMunmap(mapped, Page), Ok);
    EXPECT_EQ(sceKernelCheckedReleaseDirectMemory(phys, Page), Ok);
}

// Last in this program: the switch cannot be turned off again.
TEST_F(MemoryCalls, AliasingLetsCheckedDirectMemoryBeMappedTwice) {
    // Also above 0x02500000, so the check for double mappings is on and there is something for the
    // switch to turn off.
    BecomeGame(0x05008001);
    const std::uint64_t phys = AllocateDirect(Page);
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    ASSERT_EQ(sceKernelMapDirectMemory(&first, Page, ReadWrite, 0, phys, 0), Ok);
    // The refusal before the switch is part of the test: without it the success after the switch
    // would prove nothing.
    EXPECT_EQ(sceKernelMapDirectMemory(&second, Page, ReadWrite, 0, phys, 0),
              ORBIS_KERNEL_ERROR_EBUSY);
    EXPECT_EQ(sceKernelEnableDmemAliasing(), Ok);
    EXPECT_EQ(sceKernelMapDirectMemory(&second, Page, ReadWrite, 0, phys, 0), Ok);
    std::uint64_t third = 0;
    // The second direct call checks whatever the SDK version, as seen above, so the switch has to
    // reach it separately.
    EXPECT_EQ(sceKernelMapDirectMemory2(&third, Page, 0, ReadWrite, 0, phys, 0), Ok);
    *reinterpret_cast<volatile std::uint32_t*>(first) = 0xfeed;
    // Written through one address and read through the other two, which works only if all three
    // show the same physical page. The volatile makes the compiler go to memory for each access.
    EXPECT_EQ(*reinterpret_cast<volatile std::uint32_t*>(second), 0xfeedu);
    EXPECT_EQ(*reinterpret_cast<volatile std::uint32_t*>(third), 0xfeedu);
    EXPECT_EQ(sceKernelCheckedReleaseDirectMemory(phys, Page), Ok);
}

} // namespace

} // namespace MemoryCallsVmmFile
