/*
 * Checks the bookkeeping behind guest thread-local storage: aligning and bounding module blocks,
 * numbering modules, and supplying threads with memory. A module's info is built first and then
 * registered, which writes its index and offset back into it, and Values reports the resulting
 * layout. Threads get a static block from AllocateThreadTls and per-module blocks from
 * GetTlsAddress, which works through the calling thread's TCB and its vector.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/kernel/threads/tcb.h"
#include "core/tls.h"
#include "core/tls_area.h"

namespace {

using Core::TlsArea;
using Core::TlsModuleInfo;

TEST(TlsAlignTest, AlignmentNeverExceedsWhatTheImageAddressKeeps) {
    struct Case {
        std::uint64_t p_align, p_vaddr, expected;
    };
    // An address keeps the alignment of its lowest set bit: 0x116BC8 ends in binary 1000, so 0x20
    // falls to 8. Address 0 limits nothing, and an alignment of 0 or 12, not being a power of two,
    // becomes 1.
    const Case cases[] = {
        {0x20, 0x116BC8, 8}, // converted executable: header says 0x20, address keeps 8
        {1, 0x5000, 1},      {8, 0, 8}, {0, 0x1000, 1}, {0x10, 0x1000, 0x10}, {12, 0x1000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p_vaddr);
        EXPECT_EQ(Core::EffectiveTlsAlign(c.p_align, c.p_vaddr), c.expected);
    }
    const TlsModuleInfo info = Core::MakeTlsModuleInfo(0x900116BC8, 0x116BC8, 4, 8, 0x20);
    EXPECT_EQ(info.align, 8u);
    EXPECT_EQ(info.aligned_size, 8u);
    EXPECT_EQ(info.image_size, 4u);
}

TEST(TlsAreaTest, FirstModuleSitsBelowTheTcbLaterOnesAreDynamic) {
    TlsArea area;
    TlsModuleInfo none{};
    // A module with no TLS gets index 0 and doesn't advance the generation, which is 2 after the
    // two real ones below.
    EXPECT_EQ(area.RegisterModule(none), 0u);

    TlsModuleInfo main = Core::MakeTlsModuleInfo(0x1000, 0x1000, 8, 0x18, 8);
    TlsModuleInfo lib = Core::MakeTlsModuleInfo(0x2000, 0x2000, 0, 0x40, 0x40);
    EXPECT_EQ(area.RegisterModule(main), 1u);
    EXPECT_EQ(area.RegisterModule(lib), 2u);
    // The offset is the distance down from the TCB: 0x18 bytes at alignment 8. The static block
    // comes to 0x20, and the dynamic module adds nothing to it.
    EXPECT_EQ(main.offset, 0x18u);
    EXPECT_EQ(lib.offset, 0u);

    const Core::TlsValues values = area.Values();
    EXPECT_EQ(values.static_tls_size, 0x20u);
    EXPECT_EQ(values.max_module_index, 2u);
    EXPECT_EQ(values.generation, 2u);
    EXPECT_EQ(values.main_image_addr, 0x1000u);
    EXPECT_EQ(values.main_image_size, 8u);
    EXPECT_EQ(values.main_offset, 0x18u);
    EXPECT_EQ(values.main_index, 1u);

    // 0x1000 is a made-up image address, so this relies on allocation not copying the initial
    // data.
    auto* const block = static_cast<std::uint8_t*>(area.AllocateThreadTls(true));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
    // The TCB room after the static block is zero too: console C libraries use it.
    for (std::uint64_t i = 0; i < values.static_tls_size + Core::TcbAreaSize; ++i) {
        ASSERT_EQ(block[i], 0) << i;
    }
    area.FreeThreadTls(block);
}

// Every thread copies the first block, and block sizes meet the game's heap as size plus
// alignment: both are bounded, and arithmetic that would wrap is refused.
TEST(TlsAreaTest, RefusesBlocksBeyondTheBounds) {
    struct Case {
        const char* what;
        TlsModuleInfo info;
    };
    // In the third case, adding 15 to round up wraps to 10, which would then round down to 0 and
    // slip under the limit.
    const Case cases[] = {
        {"3.75 GiB", Core::MakeTlsModuleInfo(0x1000, 0, 0, 0xF0000000, 16)},
        {"aligned to 2^63", Core::MakeTlsModuleInfo(0x1000, 0, 0, 8, std::uint64_t{1} << 63)},
        {"rounding wraps", Core::MakeTlsModuleInfo(0x1000, 0, 0, ~std::uint64_t{0} - 4, 16)},
        {"image above the block", TlsModuleInfo{0, 0x1000, 0x100, 0x10, 16, 0}},
    };
    TlsArea area;
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(area.RegisterModule(c.info), 0u);
        EXPECT_EQ(c.info.index, 0u);
    }
    EXPECT_EQ(area.Values().max_module_index, 0u);
    EXPECT_EQ(area.Values().static_tls_size, 0u);
    // The limit itself is allowed, and the refused modules have used up no index.
    TlsModuleInfo largest = Core::MakeTlsModuleInfo(0x1000, 0, 0, Core::MaxTlsBlockSize, 16);
    EXPECT_EQ(area.RegisterModule(largest), 1u);
}

TEST(TlsAreaTest, FirstModuleAfterTheFirstThreadGetsNoStaticBlock) {
    // The first thread's block was sized without this module, so the module still gets an index
    // but offset 0, like one loaded later.
    TlsArea area;
    void* const block = area.AllocateThreadTls(true);
    TlsModuleInfo main = Core::MakeTlsModuleInfo(0x1000, 0x1000, 8, 8, 8);
    EXPECT_EQ(area.RegisterModule(main), 1u);
    EXPECT_EQ(main.offset, 0u);
    EXPECT_EQ(area.Values().static_tls_size, 0u);
    EXPECT_EQ(area.Values().main_image_addr, 0u);
    area.FreeThreadTls(block);
}

// Game heap functions that count their calls; host memory behind them.
int g_guest_mallocs = 0;
int g_guest_frees = 0;
void* CountingMalloc(std::uint64_t size) {
    ++g_guest_mallocs;
    return std::malloc(size);
}
void CountingFree(void* ptr) {
    ++g_guest_frees;
    std::free(ptr);
}

TEST(TlsAreaTest, OnlyGuestThreadsUseTheGameHeap) {
    TlsArea area;
    const Core::GuestHeapApi api{&CountingMalloc, &CountingFree};
    area.SetHeapApi(&api);
    // The same address comes back, so the area holds a pointer and not a copy; the table has to
    // stay alive while it is in use.
    EXPECT_EQ(area.GetHeapApi(), &api);
    g_guest_mallocs = g_guest_frees = 0;

    void* const host_block = area.AllocateThreadTls(true);
    void* const guest_block = area.AllocateThreadTls(false);
    ASSERT_NE(host_block, nullptr);
    ASSERT_NE(guest_block, nullptr);
    EXPECT_EQ(g_guest_mallocs, 1);
    // FreeThreadTls isn't told who allocated, so the area has to remember which heap a block came
    // from.
    area.FreeThreadTls(host_block);
    EXPECT_EQ(g_guest_frees, 0);
    area.FreeThreadTls(guest_block);
    EXPECT_EQ(g_guest_frees, 1);

    // Not a block of this area, freed twice, or null: nothing is freed.
    int local = 0;
    area.FreeThreadTls(&local);
    area.FreeThreadTls(guest_block);
    area.FreeThreadTls(nullptr);
    EXPECT_EQ(g_guest_frees, 1);
}

// A TCB as thread creation makes it, for `area`'s current modules.
struct FakeThread {
    explicit FakeThread(TlsArea& area) {
        const Core::TlsValues values = area.Values();
        tcb.tcb_self = &tcb;
        // Entry 0 is the generation, entry 1 the highest index, and module i sits in entry i + 1,
        // hence two more entries than the index. Zero means no block yet.
        tcb.tcb_dtv = new std::uint64_t[values.max_module_index + 2]{};
        tcb.tcb_dtv[0] = values.generation;
        tcb.tcb_dtv[1] = values.max_module_index;
    }
    ~FakeThread() {
        // Widening replaces the vector, so this frees the one the TCB points to now. Module blocks
        // are not freed here; the tests do that themselves.
        delete[] tcb.tcb_dtv;
    }
    Libraries::Kernel::Tcb tcb{};
};

TEST(TlsAreaTest, ModuleBlocksAreMadeOnFirstUsePerThread) {
    TlsArea area;
    const std::uint64_t image[2] = {0x1111, 0x2222};
    TlsModuleInfo main = Core::MakeTlsModuleInfo(0x1000, 0x1000, 8, 8, 8);
    TlsModuleInfo lib = Core::MakeTlsModuleInfo(reinterpret_cast<std::uint64_t>(image), 0x2000,
                                                sizeof(image), 0x20, 0x10);
    area.RegisterModule(main);
    area.RegisterModule(lib);

    std::vector<std::uint64_t*> seen(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            FakeThread thread{area};
            Core::SetTcbBase(&thread.tcb);
            auto* const first = static_cast<std::uint64_t*>(area.GetTlsAddress(2, 0));
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(first[0], 0x1111u);
            EXPECT_EQ(first[1], 0x2222u);
            EXPECT_EQ(first[2], 0u); // past the image: zero
            first[1] = 100 + i;
            // Offset 8 is the second word; finding the written value there shows that a later call
            // doesn't copy the image again.
            EXPECT_EQ(area.GetTlsAddress(2, 8), &first[1]);
            EXPECT_EQ(first[1], 100u + i);
            EXPECT_EQ(thread.tcb.tcb_dtv[3], reinterpret_cast<std::uint64_t>(first));

            EXPECT_EQ(area.GetTlsAddress(0, 0), nullptr);
            EXPECT_EQ(area.GetTlsAddress(3, 0), nullptr);
            seen[i] = first;
            area.FreeThreadTls(first);
        });
        // Joining inside the loop runs the threads one after the other, so the second one checks
        // that the first one's write didn't reach the image.
        threads.back().join();
    }
    EXPECT_EQ(area.GetTlsAddress(2, 0), nullptr); // this thread has no TCB
}

TEST(TlsAreaTest, AThreadOlderThanAModuleGetsItsVectorWidened) {
    TlsArea area;
    std::thread([&] {
        FakeThread thread{area}; // no modules yet: a vector of two entries
        Core::SetTcbBase(&thread.tcb);
        const std::uint64_t image = 0x77;
        TlsModuleInfo late =
            Core::MakeTlsModuleInfo(reinterpret_cast<std::uint64_t>(&image), 0x3000, 8, 8, 8);
        // The thread's vector has generation 0 and no entry for a module, so GetTlsAddress must
        // replace it with a longer one before it can fill entry 2.
        ASSERT_EQ(area.RegisterModule(late), 1u);
        auto* const value = static_cast<std::uint64_t*>(area.GetTlsAddress(1, 0));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, 0x77u);
        EXPECT_EQ(thread.tcb.tcb_dtv[0], 1u);
        EXPECT_EQ(thread.tcb.tcb_dtv[1], 1u);
        EXPECT_EQ(thread.tcb.tcb_dtv[2], reinterpret_cast<std::uint64_t>(value));
        area.FreeThreadTls(value);
    }).join();
}

} // namespace
