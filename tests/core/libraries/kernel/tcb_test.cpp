/*
 * Checks how a thread control block (TCB) is built, torn down and rebuilt for another thread, with
 * a fake TLS provider behind it. The fixture installs four hook functions; TcbCtor and TcbReuse
 * take the size of the static area, the main module's image and the generation from them. The
 * tests then read the results back from the block itself and from two static vectors that log
 * allocations and frees. The tests share those vectors, so the fixture empties them before each
 * test, and afterwards it puts a minimal set of hooks in place of the fake.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/kernel/threads/pthread.h"

namespace {

using namespace Libraries::Kernel;

// A linker stand-in with a 64-byte static TLS area holding the main module (index 1, 16 bytes
// at 48 below the TCB) and room for three modules.
struct FakeLinker {
    static constexpr std::uint64_t StaticSize = 64;
    static inline const std::uint8_t image[16] = {1, 2,  3,  4,  5,  6,  7,  8,
                                                  9, 10, 11, 12, 13, 14, 15, 16};
    // Gets one entry per Allocate call, so its size doubles as the number of allocations made.
    static inline std::vector<bool> initial_flags;
    static inline std::vector<void*> freed;

    static void* Allocate(bool initial) {
        initial_flags.push_back(initial);
        // One allocation holds the 64 static bytes with the TCB directly after them, so the
        // pointer to free is the TCB's address minus 64.
        void* const block = std::malloc(StaticSize + sizeof(Tcb));
        // The non-zero fill makes a field or TLS byte that the constructor leaves unset show up in
        // the zero checks.
        std::memset(block, 0xcc, StaticSize + sizeof(Tcb));
        return block;
    }
    static void Free(void* block) {
        // Logged before the memory goes away; the tests compare these addresses and do not read
        // through them.
        freed.push_back(block);
        std::free(block);
    }
    static void* Address(std::uint64_t module, std::uint64_t offset) {
        // Packs both arguments into the result so a test can tell them apart: module 2 with offset
        // 0x18 gives 0x2018. The address is never read.
        return reinterpret_cast<void*>(module * 0x1000 + offset);
    }
    static ThreadTlsLayout Layout() {
        return {.static_tls_size = StaticSize,
                .max_module_index = 3,
                .generation = 9,
                .main_image = image,
                .main_image_size = sizeof(image),
                .main_offset = 48,
                .main_module_index = 1};
    }
};

void* HostAllocate(bool) {
    return std::calloc(1, sizeof(Tcb));
}
void HostFree(void* block) {
    std::free(block);
}
void* HostAddress(std::uint64_t, std::uint64_t) {
    return nullptr;
}
ThreadTlsLayout HostLayout() {
    return {};
}

class TcbTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeLinker::initial_flags.clear();
        FakeLinker::freed.clear();
        SetThreadTlsHooks(
            {&FakeLinker::Allocate, &FakeLinker::Free, &FakeLinker::Address, &FakeLinker::Layout});
    }
    void TearDown() override {
        // The hooks outlive the fixture object, so leaving the fake in place would let later tests
        // in the same process use it.
        SetThreadTlsHooks({&HostAllocate, &HostFree, &HostAddress, &HostLayout});
    }
};

TEST_F(TcbTest, TcbFollowsTheStaticBlockWithTheMainModuleImageBelowIt) {
    Pthread thread;
    Tcb* const tcb = TcbCtor(&thread, true);
    ASSERT_NE(tcb, nullptr);
    // Recovers the pointer Allocate returned, which is the one Free has to receive.
    auto* const base = reinterpret_cast<std::uint8_t*>(tcb) - FakeLinker::StaticSize;
    EXPECT_EQ(FakeLinker::initial_flags, std::vector<bool>{true});

    EXPECT_EQ(tcb->tcb_self, tcb);
    EXPECT_EQ(tcb->tcb_thread, &thread);
    EXPECT_EQ(tcb->tcb_guard, GetStackGuard());
    EXPECT_EQ(tcb->tcb_reserved[0], 0u);
    EXPECT_EQ(tcb->tcb_reserved[1], 0u);
    EXPECT_EQ(tcb->tcb_fiber, nullptr);

    // The static block is zeroed except where the image went.
    auto* const main_block = reinterpret_cast<std::uint8_t*>(tcb) - 48;
    EXPECT_EQ(std::memcmp(main_block, FakeLinker::image, sizeof(FakeLinker::image)), 0);
    EXPECT_EQ(base[0], 0);
    // The image covers bytes 0 to 15 of the main block, so byte 16 is the first one after it that
    // must be zero.
    EXPECT_EQ(main_block[16], 0);

    const std::uint64_t* const dtv = tcb->tcb_dtv;
    // The vector starts with the generation and the highest module index, and module m follows at
    // slot m + 1. Module 1 is therefore at slot 2, and the zeros at slots 3 and 4 mean modules 2
    // and 3 have no block yet.
    EXPECT_EQ(dtv[0], 9u);
    EXPECT_EQ(dtv[1], 3u);
    EXPECT_EQ(dtv[2], reinterpret_cast<std::uint64_t>(main_block));
    EXPECT_EQ(dtv[3], 0u);
    EXPECT_EQ(dtv[4], 0u);

    // Blocks of later modules came from the linker and go back to it; the static one too.
    void* const module2 = std::malloc(8);
    void* const module3 = std::malloc(8);
    // These come from malloc because the fake Free passes whatever it gets to std::free.
    tcb->tcb_dtv[3] = reinterpret_cast<std::uint64_t>(module2);
    tcb->tcb_dtv[4] = reinterpret_cast<std::uint64_t>(module3);
    TcbDtor(tcb);
    // Module blocks go first in index order and the static block last. Slot 2 is not freed by
    // itself, as it points into the static block.
    EXPECT_EQ(FakeLinker::freed, (std::vector<void*>{module2, module3, base}));
}

TEST_F(TcbTest, AKeptTcbIsMadeNewAgainForItsNextThread) {
    Pthread first;
    Pthread second;
    TcbOrigin origin;
    Tcb* const tcb = TcbCtor(&first, false, &origin);
    EXPECT_EQ(origin.static_tls_size, FakeLinker::StaticSize);
    EXPECT_EQ(origin.free_thread_tls, &FakeLinker::Free);
    auto* const base = reinterpret_cast<std::uint8_t*>(tcb) - FakeLinker::StaticSize;

    // Everything the first thread left behind: its TLS written over, a module block made on
    // demand, fibers, the reserved words.
    std::memset(base, 0x5a, FakeLinker::StaticSize);
    void* const module2 = std::malloc(8);
    tcb->tcb_dtv[3] = reinterpret_cast<std::uint64_t>(module2);
    // A stale generation, which reuse has to bring back to the layout's 9.
    tcb->tcb_dtv[0] = 1;
    tcb->tcb_reserved[1] = 77;
    tcb->tcb_fiber = reinterpret_cast<Libraries::Fiber::FiberContext*>(0x1234);
    std::uint64_t* const dtv = tcb->tcb_dtv;

    ASSERT_TRUE(TcbReuse(tcb, origin, &second));
    // Still one allocation, so the block was rebuilt in place.
    EXPECT_EQ(FakeLinker::initial_flags.size(), 1u);
    EXPECT_EQ(FakeLinker::freed, std::vector<void*>{module2});
    EXPECT_EQ(tcb->tcb_self, tcb);
    EXPECT_EQ(tcb->tcb_thread, &second);
    EXPECT_EQ(tcb->tcb_guard, GetStackGuard());
    EXPECT_EQ(tcb->tcb_reserved[1], 0u);
    EXPECT_EQ(tcb->tcb_fiber, nullptr);
    // Same size of vector: the same one, cleared.
    EXPECT_EQ(tcb->tcb_dtv, dtv);
    EXPECT_EQ(dtv[0], 9u);
    EXPECT_EQ(dtv[1], 3u);
    auto* const main_block = reinterpret_cast<std::uint8_t*>(tcb) - 48;
    EXPECT_EQ(dtv[2], reinterpret_cast<std::uint64_t>(main_block));
    EXPECT_EQ(dtv[3], 0u);
    EXPECT_EQ(dtv[4], 0u);
    EXPECT_EQ(std::memcmp(main_block, FakeLinker::image, sizeof(FakeLinker::image)), 0);
    // Covers the 64 - 48 = 16 bytes below the main block, which held 0x5a before the reuse.
    for (std::uint64_t i = 0; i < FakeLinker::StaticSize - 48; ++i) {
        ASSERT_EQ(base[i], 0) << i;
    }
    EXPECT_EQ(main_block[16], 0);
    TcbDtor(tcb);
}

TEST_F(TcbTest, AKeptTcbOfAnotherLayoutOrAllocatorIsNotReused) {
    Pthread thread;
    TcbOrigin origin;
    Tcb* const tcb = TcbCtor(&thread, true, &origin);
    auto* const main_block = reinterpret_cast<std::uint8_t*>(tcb) - 48;
    // Replaces the image's first byte, 1. A reuse that went ahead would copy the image again and
    // lose the 99.
    main_block[0] = 99;

    TcbOrigin smaller = origin;
    // 64 - 16 = 48 no longer matches the 64 bytes the current layout asks for.
    smaller.static_tls_size -= 16;
    EXPECT_FALSE(TcbReuse(tcb, smaller, &thread));
    TcbOrigin elsewhere = origin;
    // The origin must name the free function that is installed now, or the block would be released
    // through the wrong allocator.
    elsewhere.free_thread_tls = &HostFree;
    EXPECT_FALSE(TcbReuse(tcb, elsewhere, &thread));
    // Nothing was touched.
    EXPECT_EQ(main_block[0], 99);
    EXPECT_TRUE(FakeLinker::freed.empty());
    TcbDtor(tcb);
}

TEST_F(TcbTest, EveryThreadCarriesTheSameGuardAndTlsLookupsGoToTheLinker) {
    Pthread a;
    Pthread b;
    Tcb* const ta = TcbCtor(&a, false);
    Tcb* const tb = TcbCtor(&b, false);
    EXPECT_EQ(ta->tcb_guard, tb->tcb_guard);
    EXPECT_NE(ta->tcb_guard, 0u);
    EXPECT_EQ(FakeLinker::initial_flags, (std::vector<bool>{false, false}));
    TcbDtor(ta);
    TcbDtor(tb);

    TlsIndex index{2, 0x18};
    EXPECT_EQ(TlsGetAddr(&index), reinterpret_cast<void*>(0x2018));
}

} // namespace
