// The NP common library over the kernel's primitives, run on guest threads of a fresh thread
// registry: identity rules, mutex and wait codes, thread creation, versions, and callouts
// firing in due order on their context's thread.
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"
#include "core/libraries/kernel/guest_thread_fixture.h"
#include "core/libraries/np/np_codes.h"
#include "core/libraries/np/np_common.h"
#include "core/loader/symbols_resolver.h"

namespace NpCommonFile {

namespace {

using namespace Libraries::Np::NpCommon;
using Libraries::Np::OrbisNpId;
using Libraries::Np::OrbisNpOnlineId;
using NpCommonTest = KernelTest::GuestThreadTest;

using NpTest::Code;

// Copies at most 16 bytes into a zeroed id, so shorter text stays zero-padded and a 16-character
// name fills the data with no terminator among those bytes. The term and dummy fields keep zero
// until a test sets them.
OrbisNpOnlineId Id(const char* text) {
    OrbisNpOnlineId id{};
    std::memcpy(id.data, text, std::min<std::size_t>(std::strlen(text), 16));
    return id;
}

TEST(NpCommonIdentity, OnlineIdRulesComparisonsAndPlatform) {
    struct Case {
        const char* text;
        std::int32_t valid;
    };
    // The neighbouring cases isolate one rule each: two characters fail where three pass, and an
    // underscore or hyphen is refused in front but accepted further in. The last name has exactly
    // 16 characters, the longest that Id can carry. The non-ASCII case is three bytes long, so its
    // length is not what rejects it.
    const Case cases[] = {{"ab", 0},     {"ab1", 1}, {"_ab", 0},       {"-ab", 0},
                          {"a_b-c9", 1}, {"a b", 0}, {"a\xC3\xA9", 0}, {"abcdefghij_-1234", 1}};
    for (const Case& c : cases) {
        const auto id = Id(c.text);
        EXPECT_EQ(sceNpIntIsValidOnlineId(&id), c.valid) << c.text;
    }
    // All 16 characters are plain letters, so the nonzero term after them is what makes this id
    // invalid.
    auto long_id = Id("abcdefghijklmnop");
    long_id.term = 'q';
    EXPECT_EQ(sceNpIntIsValidOnlineId(&long_id), 0);
    EXPECT_EQ(sceNpIntIsValidOnlineId(nullptr), 0);

    OrbisNpId a{};
    OrbisNpId b{};
    a.handle = Id("alice");
    b.handle = Id("alice");
    b.handle.dummy[1] = 7; // padding is not compared
    EXPECT_EQ(sceNpCmpNpId(&a, &b), 0);
    // The handles still match, so this one reserved byte decides the result. It is 0 in a and 1 in
    // b, which puts a first: -1 here and 1 with the arguments swapped. The order variable starts
    // at 5 so that an unwritten result cannot pass.
    b.reserved[3] = 1;
    EXPECT_EQ(sceNpCmpNpId(&a, &b), Code(0x80550609));
    std::int32_t order = 5;
    EXPECT_EQ(sceNpCmpNpIdInOrder(&a, &b, &order), 0);
    EXPECT_EQ(order, -1);
    EXPECT_EQ(sceNpCmpNpIdInOrder(&b, &a, &order), 0);
    EXPECT_EQ(order, 1);
    EXPECT_EQ(sceNpCmpNpIdInOrder(&a, &b, nullptr), Code(0x80550003));
    // Comparing online ids looks at the handles alone, so the reserved byte that separates a from
    // b above has no effect here.
    EXPECT_EQ(sceNpCmpOnlineId(&a.handle, &b.handle), 0);
    const auto bob = Id("bob");
    EXPECT_EQ(sceNpCmpOnlineId(&a.handle, &bob), Code(0x80550609));
    EXPECT_EQ(sceNpCmpOnlineId(nullptr, &bob), Code(0x80550003));

    const std::pair<const char*, std::int32_t> platforms[] = {
        {"\0\0\0\0", 0}, {"ps3\0", 1}, {"psp2", 2}, {"ps4\0", 3}, {"ps5\0", Code(0x80550004)}};
    for (const auto& [tag, type] : platforms) {
        // The tag sits in bytes 4 to 7 of opt and is always copied whole, so nothing of the
        // previous tag survives. An all-zero tag is a valid answer of 0, while an unknown one such
        // as ps5 is an error.
        std::memcpy(a.opt + 4, tag, 4);
        EXPECT_EQ(sceNpGetPlatformType(&a), type) << tag;
    }
    EXPECT_EQ(sceNpGetPlatformType(nullptr), Code(0x80550003));
}

TEST(NpCommonRegistration, EveryExportUnderBothLibraryNames) {
    const std::pair<const char*, const char*> exports[] = {
        {"i8UmXTSq7N4", "sceNpCmpNpId"},
        {"TcwEFnakiSc", "sceNpCmpNpIdInOrder"},
        {"dj+O5aD2a0Q", "sceNpCmpOnlineId"},
        {"1a+iY5YUJcI", "sceNpCondDestroy"},
        {"9+m5nRdJ-wQ", "sceNpCalloutInitCtx"},
        {"AqJ4xkWsV+I", "sceNpCalloutTermCtx"},
        {"18j+qk6dRwk", "sceNpLwMutexLock"},
        {"1CiXI-MyEKs", "sceNpLwMutexInit"},
        {"4zxevggtYrQ", "sceNpLwMutexDestroy"},
        {"CQG2oyx1-nM", "sceNpLwMutexUnlock"},
        {"DuslmoqQ+nk", "sceNpMutexTryLock"},
        {"EjMsfO3GCIA", "sceNpJoinThread"},
        {"fClnlkZmA6k", "sceNpCalloutStartOnCtx"},
        {"fhJ5uKzcn0w", "sceNpCreateThread"},
        {"hkeX9iuCwlI", "sceNpIntIsValidOnlineId"},
        {"hp0kVgu5Fxw", "sceNpLwMutexTryLock"},
        {"in19gH7G040", "sceNpCalloutStopOnCtx"},
        {"lQ11BpMM4LU", "sceNpMutexDestroy"},
        {"lpr66Gby8dQ", "sceNpCalloutStartOnCtx64"},
        {"oZyb9ktuCpA", "sceNpMutexUnlock"},
        {"PVVsRmMkO1g", "sceNpGetSystemClockUsec"},
        {"q2tsVO3lM4A", "sceNpCondInit"},
        {"r9Bet+s6fKc", "sceNpMutexLock"},
        {"sXVQUIGmk2U", "sceNpGetPlatformType"},
        {"ss2xO9IJxKQ", "sceNpCondTimedwait"},
        {"uEwag-0YZPc", "sceNpMutexInit"},
        {"uMJFOA62mVU", "sceNpCondSignal"},
    };
    Core::Loader::SymbolsResolver sym;
    RegisterLib(&sym);
    // Each entry in the table is registered twice, once per library name. The extra one is
    // sceNpGetSdkVersion, which is checked at the end and exists under libSceNpCommon only.
    EXPECT_EQ(sym.Size(), 2 * std::size(exports) + 1);
    // A missing symbol yields 0, so two missing symbols would compare equal. The loop therefore
    // checks for a nonzero address before it compares the two libraries.
    const auto address = [&sym](const char* nid, const char* library) -> std::uint64_t {
        const auto* record = sym.FindSymbol(nid, library, "libSceNpCommon");
        return record ? record->virtual_address : 0;
    };
    for (const auto& [nid, name] : exports) {
        // Guest code built from names binds to these NIDs.
        EXPECT_EQ(Core::AeroLib::NidFromName(name), nid) << name;
        EXPECT_NE(address(nid, "libSceNpCommon"), 0u) << name;
        EXPECT_EQ(address(nid, "libSceNpCommonCompat"), address(nid, "libSceNpCommon")) << name;
    }
    EXPECT_EQ(Core::AeroLib::NidFromName("sceNpGetSdkVersion"), "Pglk7zFj0DI");
    EXPECT_NE(address("Pglk7zFj0DI", "libSceNpCommon"), 0u);
    EXPECT_EQ(address("Pglk7zFj0DI", "libSceNpCommonCompat"), 0u);
}

TEST_F(NpCommonTest, VersionAndClock) {
    OnGuestThread([] {
        char text[8] = {};
        // The expected 5 is the number of characters in 14.00, without the terminator, which still
        // fits in the 8-byte buffer.
        EXPECT_EQ(sceNpGetSdkVersion(text), 5);
        EXPECT_STREQ(text, "14.00");
        EXPECT_EQ(sceNpGetSdkVersion(nullptr), Code(0x80550003));
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        EXPECT_EQ(sceNpGetSystemClockUsec(&first), 0);
        EXPECT_EQ(sceNpGetSystemClockUsec(&second), 0);
        // Two readings can fall in the same microsecond, so equality has to be allowed.
        EXPECT_LE(first, second);
        EXPECT_GT(first, 0u);
        EXPECT_EQ(sceNpGetSystemClockUsec(nullptr), Code(0x80550003));
    });
}

TEST_F(NpCommonTest, MutexAndWaitCodes) {
    OnGuestThread([this] {
        std::uint64_t plain = 0;
        std::uint64_t recursive = 0;
        std::uint64_t cond = 0;
        ASSERT_EQ(sceNpMutexInit(&plain, nullptr, 0), 0);
        ASSERT_EQ(sceNpLwMutexInit(&recursive, "np", 1), 0);
        ASSERT_EQ(sceNpCondInit(&cond, "np", 0), 0);
        // This lock is held until after the timed wait, which needs the mutex owned by the caller.
        // Meanwhile a second lock by the owner returns an error instead of blocking, and a
        // try-lock reports busy with a different code.
        EXPECT_EQ(sceNpMutexLock(&plain), 0);
        EXPECT_EQ(sceNpMutexLock(&plain), Code(0x8002000b)) << "own non-recursive lock";
        EXPECT_EQ(sceNpMutexTryLock(&plain), Code(0x8055800f));
        // The owner takes the recursive mutex twice, so two unlocks must follow before it can be
        // destroyed.
        EXPECT_EQ(sceNpLwMutexLock(&recursive), 0);
        EXPECT_EQ(sceNpLwMutexTryLock(&recursive), 0);
        struct Shared {
            std::uint64_t* recursive;
            std::int32_t try_result = 0;
        } shared{&recursive};
        // The attempt has to come from another thread, because the owner's own try-lock succeeds
        // on a recursive mutex. It also uses the plain call on a handle made by the Lw call, so
        // both families must accept the same handles.
        Libraries::Kernel::PthreadT other = Create(
            [](void* arg) -> void* {
                auto* s = static_cast<Shared*>(arg);
                s->try_result = sceNpMutexTryLock(s->recursive);
                return nullptr;
            },
            &shared);
        // Joining first makes try_result safe to read and keeps the stack-held struct alive while
        // the thread uses it.
        EXPECT_EQ(Libraries::Kernel::posix_pthread_join(other, nullptr), 0);
        EXPECT_EQ(shared.try_result, Code(0x8055800f));
        EXPECT_EQ(sceNpLwMutexUnlock(&recursive), 0);
        EXPECT_EQ(sceNpLwMutexUnlock(&recursive), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(sceNpCondTimedwait(&cond, &plain, 1000), Code(0x8055800b));
        // The wait is 1000 microseconds; the bound of 900 leaves some slack for clock differences.
        // The successful unlock that follows shows that the mutex is owned again after a timeout.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(900));
        EXPECT_EQ(sceNpMutexUnlock(&plain), 0);
        EXPECT_EQ(sceNpCondDestroy(&cond), 0);
        EXPECT_EQ(sceNpMutexDestroy(&plain), 0);
        EXPECT_EQ(sceNpLwMutexDestroy(&recursive), 0);
    });
}

TEST_F(NpCommonTest, ThreadsStartAndJoin) {
    OnGuestThread([] {
        std::uint64_t thread = 0;
        // With zero for all three numeric arguments creation is refused and the handle stays 0, so
        // there is no thread to join.
        EXPECT_EQ(sceNpCreateThread(
                      &thread, [](void*) -> void* { return nullptr; }, nullptr, 0, 0, 0, "x"),
                  Code(0x80020016));
        EXPECT_EQ(thread, 0u);
        int value = 41;
        // The thread raises value from 41 to 42 and returns its argument, so the join must hand
        // back that same pointer. Both are checked only after the join, when the thread can no
        // longer write.
        ASSERT_EQ(sceNpCreateThread(
                      &thread,
                      [](void* arg) -> void* {
                          ++*static_cast<int*>(arg);
                          return arg;
                      },
                      &value, 700, 0x8000, 0, "SceNpTest"),
                  0);
        void* ret = nullptr;
        EXPECT_EQ(sceNpJoinThread(&thread, &ret), 0);
        EXPECT_EQ(ret, &value);
        EXPECT_EQ(value, 42);
    });
}

// Fired callouts in firing order.
std::mutex g_fired_mutex;
// Written by the callout thread and read by the polling test thread, so access goes through
// g_fired_mutex while callouts can run.
std::vector<std::uint64_t> g_fired;
void Fire(std::uint64_t arg) {
    std::lock_guard lock{g_fired_mutex};
    g_fired.push_back(arg);
}
// Returns a copy, so the caller can inspect it without holding the lock.
std::vector<std::uint64_t> Fired() {
    std::lock_guard lock{g_fired_mutex};
    return g_fired;
}

TEST_F(NpCommonTest, CalloutsFireInDueOrder) {
    // No callout thread exists yet, so the lock is not needed. Clearing keeps results of a
    // repeated run in the same process out of the count.
    g_fired.clear();
    OnGuestThread([] {
        OrbisNpCalloutContext ctx{};
        std::array<OrbisNpCallout, 4> callouts{};
        // Refused before initialisation; if tag 9 fired anyway, the final count of three would be
        // wrong.
        EXPECT_EQ(sceNpCalloutStartOnCtx(&ctx, &callouts[0], 0, Fire, 9), Code(0x80558001));
        sceNpCalloutTermCtx(&ctx); // uninitialised: nothing happens
        ASSERT_EQ(sceNpCalloutInitCtx(&ctx, "callouts", 0x8000, 0, 0), 0);
        EXPECT_EQ(sceNpCalloutInitCtx(&ctx, "callouts", 0x8000, 0, 0), Code(0x80558002));
        // Held so that both land before the thread looks: equal times fire newest first.
        ASSERT_EQ(sceNpMutexLock(&ctx.mutex), 0);
        // Tag 1 is started first but is due at 60'000 microseconds, after tags 2 and 3 at 30'000,
        // so start order and firing order differ. The 64-bit and plain calls are mixed on one
        // context to show that they share its schedule.
        EXPECT_EQ(sceNpCalloutStartOnCtx64(&ctx, &callouts[0], 60'000, Fire, 1), 0);
        EXPECT_EQ(sceNpCalloutStartOnCtx64(&ctx, &callouts[1], 30'000, Fire, 2), 0);
        EXPECT_EQ(sceNpCalloutStartOnCtx(&ctx, &callouts[2], 30'000, Fire, 3), 0);
        EXPECT_EQ(sceNpCalloutStartOnCtx(&ctx, &callouts[3], 5'000'000, Fire, 4), 0);
        // A callout that is still pending cannot be started again, even with a shorter delay.
        EXPECT_EQ(sceNpCalloutStartOnCtx(&ctx, &callouts[3], 10, Fire, 4), Code(0x80558006));
        ASSERT_EQ(sceNpMutexUnlock(&ctx.mutex), 0);
        std::int32_t removed = -1;
        // The first stop takes the pending callout out and reports 1. The second finds nothing and
        // reports 0, yet still returns success.
        EXPECT_EQ(sceNpCalloutStopOnCtx(&ctx, &callouts[3], &removed), 0);
        EXPECT_EQ(removed, 1);
        EXPECT_EQ(sceNpCalloutStopOnCtx(&ctx, &callouts[3], &removed), 0);
        EXPECT_EQ(removed, 0);
        // Polling normally ends soon after the last callout at 60 milliseconds; the five-second
        // limit only keeps a failure from hanging the test.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Fired().size() < 3 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The context must be terminated before ctx and callouts leave the stack. It also clears
        // initialized, which lets the same context be set up again below.
        sceNpCalloutTermCtx(&ctx);
        EXPECT_EQ(ctx.initialized, 0);
        // Equal due times only when started in the same microsecond; both orders of 2 and 3
        // are fine then, never 1 before them.
        const auto fired = Fired();
        // Exactly three also proves that the stopped tag 4 did not fire, and it guards the index
        // below.
        ASSERT_EQ(fired.size(), 3u);
        EXPECT_EQ(fired[2], 1u);
        ASSERT_EQ(sceNpCalloutInitCtx(&ctx, "again", 0x8000, 0, 0), 0);
        sceNpCalloutTermCtx(&ctx);
    });
}

} // namespace

} // namespace NpCommonFile
