/*
 * Maps small areas into a guest address space and checks which byte ranges a guest may read or
 * write, as told by the memory manager, by GuestCanRead and GuestCanWrite and by the inline
 * Remembered look. A full check leaves an answer that the inline look reuses, so call order
 * matters: a change of the map ends that answer until the next full check. Readable host memory is
 * not writable in general; registering it as a guest area makes it so until it is taken back.
 */
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "core/guest_check.h"
#include "core/guest_host_areas.h"
#include "core/thread.h"
#include "core/tls_area.h"
#include "memory_fixture.h"

namespace MemoryTest {
namespace {

using Core::GuestAccess;
using Core::VAddr;

constexpr VAddr User = Core::UserMin;

// Page by page the guest map is read-write, read-write, read-only, a hole, read-write. A range
// passes only if its whole length allows the access, so a single byte in the hole or beyond the
// last area refuses it.
TEST_F(MemoryManagerTest, AccessFollowsTheAreasAndTheirProtection) {
    MapFixed(User, 2 * Page, VirtualAreaType::Flexible, MemoryProt::CpuReadWrite);
    MapFixed(User + 2 * Page, Page, VirtualAreaType::Flexible, MemoryProt::CpuRead);
    MapFixed(User + 4 * Page, Page, VirtualAreaType::Flexible, MemoryProt::CpuReadWrite);
    std::vector<char> host(64);
    // Host memory given to the guest, as the program gives it thread areas and signal stacks.
    std::vector<char> given(256);
    // Registers bytes 64 to 191 of 256. The 64 spare bytes on either side let the table step over
    // an edge and stay inside the vector, so a refused write there comes from the registration's
    // bounds, not from unmapped memory.
    Core::AddGuestHostArea(given.data() + 64, 128);
    // A host page mapped without access after readable ones, as a thread stack's guard lies;
    // more readable pages than the host is asked about at once.
    constexpr std::uint64_t HostPage = 4096;
    constexpr std::uint64_t Readable = 300 * HostPage;
    auto* const guarded = static_cast<char*>(mmap(nullptr, Readable + HostPage,
                                                  PROT_READ | PROT_WRITE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(guarded, MAP_FAILED);
    ASSERT_EQ(mprotect(guarded + Readable, HostPage, PROT_NONE), 0);
    const auto guard = reinterpret_cast<VAddr>(guarded + Readable);

    struct Case {
        const char* what;
        VAddr addr;
        std::uint64_t size;
        bool read;
        bool write;
    };
    // Some ranges are off by one byte on purpose. The one past a given area starts at byte 128 and
    // takes 65, ending at 193 where the registration ends at 192. The last host range starts one
    // byte late, so its 300 pages of length put one byte into the closed page. The wrapping range
    // overflows, while the huge length ends at the top address without overflow and fails on the
    // hole. An empty range passes even at address zero.
    const Case cases[] = {
        {"inside one area", User + 16, 100, true, true},
        {"across two areas", User + Page, 2 * Page, true, false},
        {"read-only area", User + 2 * Page, Page, true, false},
        {"into the hole after", User + 2 * Page, 2 * Page, false, false},
        {"the hole", User + 3 * Page, 1, false, false},
        {"past the last area", User + 4 * Page, Page + 1, false, false},
        {"null page", 0, 8, false, false},
        {"below the space", 0x1000, 8, false, false},
        {"wraps", ~VAddr{0} - 4, 8, false, false},
        {"nothing", 0, 0, true, true},
        // The game may read host records served calls hand it, but no call writes the host's.
        {"host memory", reinterpret_cast<VAddr>(host.data()), host.size(), true, false},
        {"host memory given to the guest", reinterpret_cast<VAddr>(given.data() + 64), 128, true,
         true},
        {"the end of a given area", reinterpret_cast<VAddr>(given.data() + 191), 1, true, true},
        {"before a given area", reinterpret_cast<VAddr>(given.data() + 63), 2, true, false},
        {"past a given area", reinterpret_cast<VAddr>(given.data() + 128), 65, true, false},
        {"unmapped host memory", 0x600000000000, 8, false, false},
        {"host page mapped without access", guard, 8, false, false},
        {"host memory running into a page without access", guard - 8, 16, false, false},
        {"host memory ending before a page without access", guard - 8, 8, true, false},
        {"many readable host pages", guard - Readable, Readable, true, false},
        {"many host pages running into one without access", guard - Readable + 1, Readable,
         false, false},
        {"huge length", User, ~VAddr{0} - User, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mm->IsAccessible(c.addr, c.size, GuestAccess::Read), c.read);
        EXPECT_EQ(mm->IsAccessible(c.addr, c.size, GuestAccess::Write), c.write);
        EXPECT_EQ(Core::GuestCanRead(reinterpret_cast<const void*>(c.addr), c.size), c.read);
        EXPECT_EQ(Core::GuestCanWrite(reinterpret_cast<void*>(c.addr), c.size), c.write);
    }
    munmap(guarded, Readable + HostPage);
    // The area is taken back by its start address alone. The vector is still alive here, so the
    // refused write below can only come from the lost registration.
    Core::RemoveGuestHostArea(given.data() + 64);
    EXPECT_FALSE(mm->IsAccessible(reinterpret_cast<VAddr>(given.data() + 64), 8,
                                  GuestAccess::Write))
        << "an area taken back is the host's again";
    EXPECT_TRUE(LoggedContains("is refused"));
}

// The host memory guest code runs on before the game's heap exists: thread areas from the host
// heap, and the signal stacks its handlers run on. Their variables may be handed to served calls.
TEST_F(MemoryManagerTest, HostThreadAreasAndSignalStacksAreTheGuests) {
    Core::TlsArea area;
    void* const block = area.AllocateThreadTls(true);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(Core::GuestCanWrite(block, Core::TcbAreaSize));
    area.FreeThreadTls(block);
    EXPECT_FALSE(mm->IsAccessible(reinterpret_cast<VAddr>(block), 8, GuestAccess::Write));

    // Shared with the new thread through its argument pointer. It lives on the test's stack, so
    // the test must not leave this scope before the join.
    struct Seen {
        Core::HostThread thread;
        bool stack_writable = false;
        std::promise<void> done;
    } seen;
    ASSERT_EQ(seen.thread.Create(
                  [](void* arg) -> void* {
                      auto& self = *static_cast<Seen*>(arg);
                      self.thread.Initialize();
                      self.stack_writable = Core::GuestCanWrite(
                          self.thread.GetSignalStack(), self.thread.GetSignalStackSize());
                      self.done.set_value();
                      self.thread.Exit();
                      return nullptr;
                  },
                  &seen),
              0);
    seen.done.get_future().wait();
    // The promise only says that the answer is ready. The thread still uses the struct for Exit,
    // and the join ends that use.
    pthread_join(seen.thread.GetHandle(), nullptr);
    EXPECT_TRUE(seen.stack_writable);
}

TEST_F(MemoryManagerTest, AReservationGivenAProtectionStillHasNoPages) {
    MapFixed(User, Page, VirtualAreaType::Reserved, MemoryProt::NoAccess);
    MapFixed(User + Page, Page, VirtualAreaType::PoolReserved, MemoryProt::NoAccess);
    // One call spans both kinds of reservation and succeeds, yet access must still be refused: the
    // area's type counts as well as its protection.
    ASSERT_EQ(mm->Protect(User, 2 * Page, MemoryProt::CpuReadWrite), VmmStatus::Ok);
    for (const Core::VAddr at : {User, User + Page}) {
        SCOPED_TRACE(at);
        EXPECT_FALSE(mm->IsAccessible(at, 8, GuestAccess::Read));
        EXPECT_FALSE(mm->IsAccessible(at, 8, GuestAccess::Write));
    }
}

// Answers are remembered per thread, and must follow every change of the map.
TEST_F(MemoryManagerTest, RememberedAnswersFollowTheMapsChanges) {
    MapFixed(User, 2 * Page, VirtualAreaType::Flexible, MemoryProt::CpuRead);
    const void* at = reinterpret_cast<const void*>(User + 64);
    void* writable = reinterpret_cast<void*>(User + 64);
    ASSERT_TRUE(Core::GuestCanRead(at, 8));
    EXPECT_FALSE(Core::GuestCanWrite(writable, 8)) << "a read answer serves no write";
    // Closing only the first page splits the stretch: the remembered read answer must go for that
    // page, while the second stays readable.
    ASSERT_EQ(mm->Protect(User, Page, MemoryProt::NoAccess), VmmStatus::Ok);
    EXPECT_FALSE(Core::GuestCanRead(at, 8));
    EXPECT_TRUE(Core::GuestCanRead(reinterpret_cast<const void*>(User + Page), 8));
    // Both pages share one protection again, so a range from byte 64 may cross the former split
    // and end exactly at the mapping's end.
    ASSERT_EQ(mm->Protect(User, 2 * Page, MemoryProt::CpuReadWrite), VmmStatus::Ok);
    EXPECT_TRUE(Core::GuestCanWrite(writable, 8));
    EXPECT_TRUE(Core::GuestCanRead(at, 2 * Page - 64)) << "the whole stretch";
    EXPECT_FALSE(Core::GuestCanRead(at, 2 * Page)) << "one byte past it";
    ASSERT_EQ(mm->UnmapMemory(User, 2 * Page), VmmStatus::Ok);
    EXPECT_FALSE(Core::GuestCanRead(at, 8));
    EXPECT_FALSE(Core::GuestCanWrite(writable, 8));
}

// The inline first look answers only inside the stretch the last check found, only for the
// access that check allowed, and only while the map stands; otherwise it leaves the answer to
// the full check.
TEST_F(MemoryManagerTest, TheInlineLookAnswersForTheLastStretchWhileTheMapStands) {
    using Core::GuestCheck::Remembered;
    MapFixed(User, 2 * Page, VirtualAreaType::Flexible, MemoryProt::CpuReadWrite);
    const auto at = [](VAddr addr) { return reinterpret_cast<void*>(addr); };
    EXPECT_FALSE(Remembered(at(User + 64), 8, false)) << "the map changed since any check";
    // This full write check fills the remembered stretch for the table below. It asks about 8
    // bytes, but the answer covers the whole two-page area and serves reads too.
    ASSERT_TRUE(Core::GuestCanWrite(at(User + 64), 8));
    struct Case {
        const char* what;
        VAddr addr;
        std::uint64_t size;
        bool write;
        bool remembered;
    };
    // An empty range is left to the full check, though that check accepts one. The wrapping case
    // starts at User + 64 and adds 2^64 - 33, so its computed end is User + 31, inside the
    // stretch; comparing ends alone would let it through.
    const Case cases[] = {
        {"inside", User + 64, 8, true, true},
        {"read inside", User + Page, 8, false, true},
        {"the whole stretch", User, 2 * Page, true, true},
        {"one byte past it", User, 2 * Page + 1, false, false},
        {"past its end", User + 2 * Page + 8, 8, false, false},
        {"below it", User - 8, 8, false, false},
        {"nothing", User + 64, 0, false, false},
        {"wraps", User + 64, ~VAddr{0} - 32, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Remembered(at(c.addr), c.size, c.write), c.remembered);
    }
    ASSERT_EQ(mm->Protect(User, 2 * Page, MemoryProt::CpuRead), VmmStatus::Ok);
    EXPECT_FALSE(Remembered(at(User + 64), 8, false)) << "a protection change";
    ASSERT_TRUE(Core::GuestCanRead(at(User + 64), 8));
    EXPECT_TRUE(Remembered(at(User + 64), 8, false));
    EXPECT_FALSE(Remembered(at(User + 64), 8, true)) << "a read answer serves no write";
    ASSERT_EQ(mm->UnmapMemory(User, 2 * Page), VmmStatus::Ok);
    EXPECT_FALSE(Remembered(at(User + 64), 8, false)) << "an unmap";
}

// Host memory that takes a write is answered by the full check each time: the inline look never
// says yes for it, so an area taken back is refused at once.
TEST_F(MemoryManagerTest, TheInlineLookNeverAnswersForHostMemory) {
    using Core::GuestCheck::Remembered;
    MapFixed(User, Page, VirtualAreaType::Flexible, MemoryProt::CpuReadWrite);
    // Puts a guest stretch in memory first, so the test can show that checks of host memory do not
    // replace it.
    ASSERT_TRUE(Core::GuestCanWrite(reinterpret_cast<void*>(User + 64), 8));
    std::vector<char> given(64);
    Core::AddGuestHostArea(given.data(), given.size());
    std::vector<char> host(64);
    // Never registered, yet a write to it passes the full check because it lies on the running
    // thread's stack; the unregistered heap vector above is refused.
    char local[64] = {};
    struct Case {
        const char* what;
        void* addr;
        bool write;
    };
    const Case cases[] = {
        {"host memory given to the guest", given.data(), true},
        {"the host stack the call runs on", local, true},
        {"other host memory", host.data(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Core::GuestCanWrite(c.addr, 8), c.write);
        EXPECT_FALSE(Remembered(c.addr, 8, true));
        EXPECT_FALSE(Remembered(c.addr, 8, false));
    }
    EXPECT_TRUE(Remembered(reinterpret_cast<void*>(User + 64), 8, true))
        << "the guest's stretch still answers";
    Core::RemoveGuestHostArea(given.data());
    EXPECT_FALSE(Core::GuestCanWrite(given.data(), 8)) << "an area taken back";
}

TEST_F(MemoryManagerTest, GuestStringsEndAtTheirNulOrFailAtAnUnreadablePage) {
    MapFixed(User, Page, VirtualAreaType::Flexible, MemoryProt::CpuReadWrite);
    char* area = reinterpret_cast<char*>(User);
    // The page holds no NUL and the next page is unmapped. With a bound of two pages the search
    // meets the hole and fails; with a bound of 100 it stops early and returns the bound itself as
    // the length.
    std::memset(area, 'a', Page);
    // A string that runs to the end of the mapping has no readable end.
    EXPECT_EQ(Core::GuestStringLength(area, 2 * Page), std::nullopt);
    // The bound ends the search before the unmapped page is reached.
    EXPECT_EQ(Core::GuestStringLength(area, 100), 100u);
    // With the NUL at index Page - 1, a string starting at index 10 has Page - 1 - 10 = Page - 11
    // characters.
    area[Page - 1] = '\0';
    EXPECT_EQ(Core::GuestStringLength(area + 10, 2 * Page), Page - 11);
    EXPECT_EQ(Core::GuestStringLength(reinterpret_cast<const char*>(User + Page), 16),
              std::nullopt);
    const std::string host = "host text";
    EXPECT_EQ(Core::GuestStringLength(host.c_str(), 64), host.size());
}

} // namespace
} // namespace MemoryTest
