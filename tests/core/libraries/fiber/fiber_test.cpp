/*
 * Drives the fiber calls from test threads dressed up as guest threads and checks return codes,
 * the order of events and the state left in the fiber record. Two global fibers and two global
 * stack areas are shared by the tests, so a test initialises the ones it uses before it runs them.
 * Control goes from a guest thread into a fiber entry through a run call, between fibers through a
 * switch, and back through a return to the thread; a number travels with each hop. Entries report
 * through globals, which the test reads once the guest thread has been joined. The two death tests
 * let a child process die and then read the log it left.
 */
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <xmmintrin.h>

#include "common/thread.h"
#include "core/libraries/fiber/fiber.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"
#include "core/loader/symbols_resolver.h"
#include "core/tls.h"
#include "support/crash_test_support.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::Fiber;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::KilledBySignal;

// 65536 bytes, a multiple of 16 as the initialisation checks demand, and above the size that draws
// the small stack warning.
constexpr std::uint64_t ContextSize = 64 * 1024;

// A context area the fibers of a test own.
struct alignas(16) ContextArea {
    // The stack grows down from the end of this array, so the first bytes are the last to be
    // reached; the overflow and margin tests write there on purpose.
    std::uint8_t bytes[ContextSize];
};

// Runs `body` on a fresh host thread set up as a named guest thread with its own TCB.
void OnGuestThread(const std::string& name, const std::function<void()>& body) {
    // The record and the TCB live on the new thread's own stack, and `body` is captured by
    // reference. Joining before returning keeps `body` and `name` alive for the whole run and
    // makes what the thread wrote visible to the caller.
    std::thread([&] {
        Libraries::Kernel::Pthread record;
        Libraries::Kernel::Tcb tcb;
        // The TCB points to itself and to the record, and the record points back, so either can be
        // found from the other. All links are set before the body runs.
        tcb.tcb_self = &tcb;
        tcb.tcb_thread = &record;
        record.tcb = &tcb;
        record.name = name;
        Libraries::Kernel::current_thread = &record;
        Core::SetTcbBase(&tcb);
        body();
        // Both pointers are cleared before the locals they refer to go out of scope. A failed
        // ASSERT in the body only leaves the body, so this still happens.
        Libraries::Kernel::current_thread = nullptr;
        Core::SetTcbBase(nullptr);
    }).join();
}

// What the fiber entries of one test see, in order.
std::vector<std::string> g_events;

// Takes no lock: the fibers of a test run one at a time, and the test reads the list after the
// join.
void Event(const std::string& what) {
    g_events.push_back(what);
}

// Global because the entries are plain functions that take two numbers and can't capture a fiber
// to switch to. Tests initialise these again without always finalising them first.
Fiber g_a;
Fiber g_b;
ContextArea g_area_a;
ContextArea g_area_b;

// Passes size 0 when there is no area, because an address without a size, or a size without an
// address, is refused. Build 0 selects the behaviour without the clean control words.
std::int32_t Init(Fiber* fiber, const char* name, OrbisFiberEntry entry, std::uint64_t arg,
                  ContextArea* area, std::uint32_t build = 0) {
    return _sceFiberInitializeImpl(fiber, name, entry, arg, area, area ? ContextSize : 0, nullptr,
                                   build);
}

// Sends 100, 101 and 102 to the pong fiber and gets each back with 100 added, so it logs 200, 201
// and 202. `init` is the argument fixed at initialisation, `run` the one from the run or switch
// that first entered the fiber.
void PingEntry(std::uint64_t init, std::uint64_t run) {
    Event("A " + std::to_string(init) + " " + std::to_string(run) + " " +
          Common::CurrentThreadLogName());
    std::uint64_t got = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sceFiberSwitch(&g_b, 100 + i, &got), 0);
        Event("A<-" + std::to_string(got));
    }
    // The first pass hands 999 to the thread. When something resumes the fiber, the call returns
    // with the new argument in `got`, and the next pass hands over 1000. The loop has no end
    // because an entry must not return.
    for (std::uint64_t value = 999;; ++value) {
        EXPECT_EQ(sceFiberReturnToThread(value, &got), 0);
        Event("A resumed " + std::to_string(got));
    }
}

void PongEntry(std::uint64_t init, std::uint64_t run) {
    Event("B " + std::to_string(init) + " " + std::to_string(run) + " " +
          Common::CurrentThreadLogName());
    Fiber* self = nullptr;
    EXPECT_EQ(sceFiberGetSelf(&self), 0);
    EXPECT_EQ(self, &g_b);
    // The first value comes as the entry's argument and the later ones through the switch, so
    // `got` is seeded from `run`: 100 in, 200 out, then 101 in, 201 out.
    std::uint64_t got = run;
    for (;;) {
        EXPECT_EQ(sceFiberSwitch(&g_a, got + 100, &got), 0);
        Event("B<-" + std::to_string(got));
    }
}

TEST(Fiber, PingPongPassesArgumentsBothWaysAndNamesTheLogColumn) {
    g_events.clear();
    ASSERT_EQ(Init(&g_a, "Ping", &PingEntry, 10, &g_area_a), 0);
    ASSERT_EQ(Init(&g_b, "Pong", &PongEntry, 20, &g_area_b), 0);
    OnGuestThread("Game:Worker", [] {
        std::uint64_t returned = 0;
        ASSERT_EQ(sceFiberRun(&g_a, 1, &returned), 0);
        EXPECT_EQ(returned, 999u);
        EXPECT_EQ(Common::CurrentThreadLogName(), "Game:Worker");
        // The pong fiber resumes inside its switch and hands over to the ping fiber, which
        // resumes inside its return to the thread.
        ASSERT_EQ(sceFiberRun(&g_b, 7, &returned), 0);
        // The 7 reaches the pong fiber, which sends 107 on to the ping fiber; that one logs it and
        // returns its next value, 1000. The thread gets its answer from a different fiber than the
        // one it ran.
        EXPECT_EQ(returned, 1000u);
    });
    EXPECT_THAT(g_events,
                ElementsAre("A 10 1 Game:Worker@@Ping", "B 20 100 Game:Worker@@Pong", "A<-200",
                            "B<-101", "A<-201", "B<-102", "A<-202", "B<-7", "A resumed 107"));
    // Both ended idle.
    EXPECT_EQ(sceFiberFinalize(&g_a), 0);
    // Finalising succeeds only on a fiber that isn't running, so these also prove that both were
    // put back to idle. The run after them shows that a finalised record is refused for its state.
    EXPECT_EQ(sceFiberFinalize(&g_b), 0);
    OnGuestThread("T", [] { EXPECT_EQ(sceFiberRun(&g_a, 0, nullptr), ORBIS_FIBER_ERROR_STATE); });
}

void WanderEntry(std::uint64_t, std::uint64_t run) {
    // A local that has to survive the move to another host thread. It is 5 before the suspension
    // and 6 after, which would fail if the stack weren't kept.
    int on_fiber_stack = 5;
    Event(Common::CurrentThreadLogName() + " " + std::to_string(run));
    std::uint64_t got = 0;
    EXPECT_EQ(sceFiberReturnToThread(1, &got), 0);
    on_fiber_stack += 1;
    Event(Common::CurrentThreadLogName() + " " + std::to_string(got) + " " +
          std::to_string(on_fiber_stack));
    // Renaming the running fiber must show in the log name at once, not at the next switch.
    EXPECT_EQ(sceFiberRename(&g_a, "Renamed"), 0);
    Event(Common::CurrentThreadLogName());
    sceFiberReturnToThread(2, nullptr);
    // Reached only if the fiber were resumed after its last return to the thread, which no test
    // does.
    std::abort();
}

TEST(Fiber, SuspendedFiberResumesOnAnotherThread) {
    g_events.clear();
    ASSERT_EQ(Init(&g_a, "Wanderer", &WanderEntry, 0, &g_area_a), 0);
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    // This guest thread has ended, and its record and TCB are gone, before the second one resumes
    // the fiber. Nothing the fiber keeps may depend on the first thread.
    OnGuestThread("First", [&] { ASSERT_EQ(sceFiberRun(&g_a, 11, &first), 0); });
    OnGuestThread("Second", [&] {
        ASSERT_EQ(sceFiberRun(&g_a, 42, &second), 0);
        EXPECT_EQ(Common::CurrentThreadLogName(), "Second");
    });
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_THAT(g_events,
                ElementsAre("First@@Wanderer 11", "Second@@Wanderer 42 6", "Second@@Renamed"));
}

// Has no stack area of its own, so nothing after a switch or return is ever reached: the next run
// starts again at the top. The abort catches a resume in the middle.
void RestartingEntry(std::uint64_t init, std::uint64_t run) {
    Event("N " + std::to_string(init) + " " + std::to_string(run));
    if (run == 1) {
        // Away to a fiber with its own stack, which goes back to the thread.
        sceFiberSwitch(&g_b, 5, nullptr);
    } else {
        sceFiberReturnToThread(run * 2, nullptr);
    }
    std::abort();
}

void ReturningEntry(std::uint64_t, std::uint64_t run) {
    Event("D " + std::to_string(run));
    // Loops so that a resumed fiber would hand over 77 again instead of falling off the end of its
    // entry.
    for (;;) {
        sceFiberReturnToThread(77, nullptr);
    }
}

TEST(Fiber, FiberWithoutContextRestartsAtItsEntry) {
    g_events.clear();
    ASSERT_EQ(Init(&g_a, "NoStack", &RestartingEntry, 3, nullptr), 0);
    ASSERT_EQ(Init(&g_b, "Stack", &ReturningEntry, 0, &g_area_b), 0);
    OnGuestThread("T", [] {
        std::uint64_t returned = 0;
        ASSERT_EQ(sceFiberRun(&g_a, 1, &returned), 0);
        // The 77 comes from the second fiber, which the first switched to with 5. The next run
        // passes 4 and gets 8, and the log shows "N 3 4", so the entry began anew with the same
        // initial argument 3.
        EXPECT_EQ(returned, 77u);
        ASSERT_EQ(sceFiberRun(&g_a, 4, &returned), 0);
        EXPECT_EQ(returned, 8u);
    });
    EXPECT_THAT(g_events, ElementsAre("N 3 1", "D 5", "N 3 4"));
}

std::uint32_t g_mxcsr_at_entry = 0;

void CsrEntry(std::uint64_t, std::uint64_t) {
    // Read first, before other code in the entry can alter the register.
    g_mxcsr_at_entry = _mm_getcsr();
    sceFiberReturnToThread(0, nullptr);
    std::abort();
}

TEST(Fiber, NewBuildsStartWithCleanControlWordsAndTheThreadGetsItsOwnBack) {
    for (const std::uint32_t build : {0u, FiberNewBuildVersion}) {
        ASSERT_EQ(Init(&g_a, "Csr", &CsrEntry, 0, &g_area_a, build), 0);
        std::uint32_t after = 0;
        OnGuestThread("T", [&] {
            // 0x1F80 | 0x6000 is 0x7F80, a value unlike both the processor's default and the clean
            // one, so inheriting, resetting and restoring can be told apart.
            _mm_setcsr(0x1F80 | 0x6000); // round toward zero
            ASSERT_EQ(sceFiberRun(&g_a, 0, nullptr), 0);
            // The low six bits are sticky exception flags that ordinary arithmetic may set, so
            // they are masked out of both comparisons.
            after = _mm_getcsr() & ~0x3Fu;
        });
        // Build 0 inherits the thread's 0x7F80. The new build starts with 0x9FC0: exceptions
        // masked, rounding to nearest, and denormals treated as zero on input and output. The
        // thread must find its own 0x7F80 afterwards in both cases.
        EXPECT_EQ(g_mxcsr_at_entry & ~0x3Fu, build == 0 ? 0x7F80u : 0x9FC0u) << build;
        EXPECT_EQ(after, 0x7F80u) << build;
    }
}

// Work for the next run of `InsideEntry`. It must be set before that run, since calling an empty
// function throws; tests that only need a valid entry address leave it empty.
std::function<void()> g_inside;

void InsideEntry(std::uint64_t, std::uint64_t) {
    g_inside();
    sceFiberReturnToThread(0, nullptr);
    std::abort();
}

TEST(Fiber, CallsInTheWrongPlaceOrStateAreRefused) {
    ASSERT_EQ(Init(&g_a, "Inside", &InsideEntry, 0, &g_area_a), 0);
    ASSERT_EQ(Init(&g_b, "Other", &InsideEntry, 0, &g_area_b), 0);
    OnGuestThread("T", [] {
        Fiber* self = nullptr;
        std::uint64_t value = 0;
        // On a guest thread that isn't running a fiber, the calls that need a current fiber are
        // refused for permission, even with valid arguments.
        EXPECT_EQ(sceFiberSwitch(&g_b, 0, nullptr), ORBIS_FIBER_ERROR_PERMISSION);
        EXPECT_EQ(sceFiberGetSelf(&self), ORBIS_FIBER_ERROR_PERMISSION);
        EXPECT_EQ(sceFiberReturnToThread(0, nullptr), ORBIS_FIBER_ERROR_PERMISSION);
        EXPECT_EQ(_sceFiberGetThreadFramePointerAddress(&value), ORBIS_FIBER_ERROR_PERMISSION);
        g_inside = [] {
            Fiber* self = nullptr;
            std::uint64_t frame_pointer = 0;
            EXPECT_EQ(sceFiberGetSelf(nullptr), ORBIS_FIBER_ERROR_NULL);
            EXPECT_EQ(sceFiberGetSelf(&self), 0);
            // The running fiber can be neither finalised nor switched to, which is a matter of
            // state. Starting a run from inside a fiber is refused for permission instead,
            // although the other fiber is idle.
            EXPECT_EQ(sceFiberFinalize(self), ORBIS_FIBER_ERROR_STATE);
            EXPECT_EQ(sceFiberRun(&g_b, 0, nullptr), ORBIS_FIBER_ERROR_PERMISSION);
            EXPECT_EQ(sceFiberSwitch(self, 0, nullptr), ORBIS_FIBER_ERROR_STATE);
            EXPECT_EQ(_sceFiberGetThreadFramePointerAddress(nullptr), ORBIS_FIBER_ERROR_NULL);
            EXPECT_EQ(_sceFiberGetThreadFramePointerAddress(&frame_pointer), 0);
        };
        EXPECT_EQ(sceFiberRun(&g_a, 0, nullptr), 0);
    });
    g_inside = nullptr;
}

// One call to the initialiser. A fiber offset of 0 stands for a null pointer, other offsets are
// added to 16-byte aligned storage: 8 is accepted and 12 is not.
struct InitCase {
    const char* what;
    std::uintptr_t fiber_offset;
    bool name;
    bool entry;
    std::uintptr_t context_offset;
    bool with_context;
    std::uint64_t size;
    int opt; // 0 none, 1 valid, 2 misaligned, 3 wrong magic
    std::int32_t expected;
};

// Some rows break two rules at once to pin the order: a misaligned option with size 256 reports
// alignment, so alignment comes before range; size 1 with a wrong magic reports range, so range
// comes before the magic.
TEST(Fiber, InitialisationChecksInOrder) {
    const InitCase cases[] = {
        {"null fiber", 0, true, true, 0, true, ContextSize, 0, ORBIS_FIBER_ERROR_NULL},
        {"null name", 8, false, true, 0, true, ContextSize, 0, ORBIS_FIBER_ERROR_NULL},
        {"null entry", 8, true, false, 0, true, ContextSize, 0, ORBIS_FIBER_ERROR_NULL},
        {"fiber misaligned", 12, true, true, 0, true, ContextSize, 0, ORBIS_FIBER_ERROR_ALIGNMENT},
        {"context misaligned", 8, true, true, 8, true, ContextSize, 0, ORBIS_FIBER_ERROR_ALIGNMENT},
        {"option misaligned", 8, true, true, 0, true, 256, 2, ORBIS_FIBER_ERROR_ALIGNMENT},
        {"size 256", 8, true, true, 0, true, 256, 0, ORBIS_FIBER_ERROR_RANGE},
        {"size 1", 8, true, true, 0, true, 1, 3, ORBIS_FIBER_ERROR_RANGE},
        {"size not a multiple of 16", 8, true, true, 0, true, 520, 0, ORBIS_FIBER_ERROR_INVALID},
        {"address without size", 8, true, true, 0, true, 0, 0, ORBIS_FIBER_ERROR_INVALID},
        {"size without address", 8, true, true, 0, false, 4096, 0, ORBIS_FIBER_ERROR_INVALID},
        {"wrong option magic", 8, true, true, 0, true, ContextSize, 3, ORBIS_FIBER_ERROR_INVALID},
        {"valid option", 8, true, true, 0, true, ContextSize, 1, 0},
        {"no context", 8, true, true, 0, false, 0, 0, 0},
    };
    // The 16 spare bytes leave room for a whole record at the largest offset used, 12.
    alignas(16) static std::uint8_t fiber_storage[sizeof(Fiber) + 16];
    alignas(16) static std::uint64_t opt_storage[2];
    OrbisFiberOptParam* const valid_opt = reinterpret_cast<OrbisFiberOptParam*>(opt_storage);
    ASSERT_EQ(sceFiberOptParamInitialize(nullptr), ORBIS_FIBER_ERROR_NULL);
    ASSERT_EQ(sceFiberOptParamInitialize(reinterpret_cast<OrbisFiberOptParam*>(
                  reinterpret_cast<std::uint8_t*>(opt_storage) + 4)),
              ORBIS_FIBER_ERROR_ALIGNMENT);
    for (const InitCase& c : cases) {
        // Wiped for each row, so the magic written for a valid option can't leak into a later row
        // that wants it missing.
        opt_storage[0] = 0;
        opt_storage[1] = 0;
        const OrbisFiberOptParam* opt = nullptr;
        if (c.opt == 1) {
            ASSERT_EQ(sceFiberOptParamInitialize(valid_opt), 0);
            opt = valid_opt;
        } else if (c.opt == 2) {
            opt = reinterpret_cast<const OrbisFiberOptParam*>(
                reinterpret_cast<std::uint8_t*>(opt_storage) + 4);
        } else if (c.opt == 3) {
            // Same address as the valid option but never initialised, so it holds zeros where the
            // magic should be.
            opt = valid_opt;
        }
        Fiber* const fiber = c.fiber_offset == 0
                                 ? nullptr
                                 : reinterpret_cast<Fiber*>(fiber_storage + c.fiber_offset);
        void* const context = c.with_context ? g_area_a.bytes + c.context_offset : nullptr;
        EXPECT_EQ(_sceFiberInitializeImpl(fiber, c.name ? "F" : nullptr,
                                          c.entry ? &InsideEntry : nullptr, 0, context, c.size, opt,
                                          0),
                  c.expected)
            << c.what;
    }
}

TEST(Fiber, RecordChecksOfTheOtherCalls) {
    // Initialised without a context, so that the attach calls below have something to attach.
    ASSERT_EQ(Init(&g_a, "Checked", &InsideEntry, 0, nullptr), 0);
    OnGuestThread("T", [] {
        Fiber garbage{};
        EXPECT_EQ(sceFiberFinalize(nullptr), ORBIS_FIBER_ERROR_NULL);
        EXPECT_EQ(sceFiberFinalize(&garbage), ORBIS_FIBER_ERROR_INVALID);
        EXPECT_EQ(sceFiberRun(nullptr, 0, nullptr), ORBIS_FIBER_ERROR_NULL);
        EXPECT_EQ(sceFiberRun(&garbage, 0, nullptr), ORBIS_FIBER_ERROR_INVALID);
        EXPECT_EQ(sceFiberRun(reinterpret_cast<Fiber*>(reinterpret_cast<std::uint8_t*>(&g_a) + 4),
                              0, nullptr),
                  ORBIS_FIBER_ERROR_ALIGNMENT);
        EXPECT_EQ(sceFiberRename(&g_a, nullptr), ORBIS_FIBER_ERROR_NULL);
        EXPECT_EQ(sceFiberRename(&garbage, "x"), ORBIS_FIBER_ERROR_INVALID);
        // The name is cut to 31 characters rather than refused.
        EXPECT_EQ(sceFiberRename(&g_a, "A_name_much_longer_than_31_characters"), 0);
        EXPECT_STREQ(g_a.name, "A_name_much_longer_than_31_char");
        EXPECT_EQ(_sceFiberAttachContextAndRun(&g_a, g_area_a.bytes, 256, 0, nullptr),
                  ORBIS_FIBER_ERROR_RANGE);
        EXPECT_EQ(_sceFiberAttachContextAndRun(&g_a, g_area_a.bytes + 8, 4096, 0, nullptr),
                  ORBIS_FIBER_ERROR_ALIGNMENT);
        EXPECT_EQ(_sceFiberAttachContextAndRun(&g_a, nullptr, 4096, 0, nullptr),
                  ORBIS_FIBER_ERROR_INVALID);

        // The attach forms attach before they look at the state.
        ASSERT_EQ(sceFiberFinalize(&g_a), 0);
        EXPECT_EQ(sceFiberFinalize(&g_a), ORBIS_FIBER_ERROR_STATE);
        EXPECT_EQ(_sceFiberAttachContextAndRun(&g_a, g_area_a.bytes, ContextSize, 0, nullptr),
                  ORBIS_FIBER_ERROR_STATE);
        EXPECT_EQ(g_a.addr_context, g_area_a.bytes);
        // The failed attempt above did attach the first area, so this one is refused as invalid
        // for already having a context, before the state is looked at.
        EXPECT_EQ(_sceFiberAttachContextAndRun(&g_a, g_area_b.bytes, ContextSize, 0, nullptr),
                  ORBIS_FIBER_ERROR_INVALID);
    });
}

TEST(Fiber, InformationAndTheContextSizeCheck) {
    OrbisFiberInfo info{};
    // The caller has to fill in the size of the structure before asking; any mismatch such as 120
    // is refused.
    info.size = 120;
    ASSERT_EQ(Init(&g_a, "Info", &InsideEntry, 33, &g_area_a), 0);
    EXPECT_EQ(sceFiberGetInfo(&g_a, nullptr), ORBIS_FIBER_ERROR_NULL);
    EXPECT_EQ(sceFiberGetInfo(&g_a, &info), ORBIS_FIBER_ERROR_INVALID);
    info.size = sizeof(OrbisFiberInfo);
    ASSERT_EQ(sceFiberGetInfo(&g_a, &info), 0);
    EXPECT_EQ(info.entry, &InsideEntry);
    EXPECT_EQ(info.arg_on_initialize, 33u);
    EXPECT_EQ(info.addr_context, g_area_a.bytes);
    EXPECT_EQ(info.size_context, ContextSize);
    EXPECT_STREQ(info.name, "Info");
    // -1 means not measured: the fiber was initialised while the size check was off.
    EXPECT_EQ(info.size_context_margin, -1);

    EXPECT_EQ(sceFiberStopContextSizeCheck(), ORBIS_FIBER_ERROR_STATE);
    EXPECT_EQ(sceFiberStartContextSizeCheck(1), ORBIS_FIBER_ERROR_INVALID);
    ASSERT_EQ(sceFiberStartContextSizeCheck(0), 0);
    EXPECT_EQ(sceFiberStartContextSizeCheck(0), ORBIS_FIBER_ERROR_STATE);
    // Has to happen between start and stop, because initialisation decides whether the area is
    // prepared for measuring. The margin can still be read after the check is stopped.
    ASSERT_EQ(Init(&g_a, "Checked", &InsideEntry, 0, &g_area_a), 0);
    ASSERT_EQ(sceFiberStopContextSizeCheck(), 0);
    ASSERT_EQ(sceFiberGetInfo(&g_a, &info), 0);
    // Nothing has used the stack yet, so all of it is free except the 8 guard bytes at the bottom:
    // 65536 - 8 = 65528.
    EXPECT_EQ(info.size_context_margin, static_cast<std::int64_t>(ContextSize - 8));

    // A run uses the top of the stack; the margin shrinks but stays most of the area.
    g_inside = [] {};
    OnGuestThread("T", [] { ASSERT_EQ(sceFiberRun(&g_a, 0, nullptr), 0); });
    ASSERT_EQ(sceFiberGetInfo(&g_a, &info), 0);
    EXPECT_LT(info.size_context_margin, static_cast<std::int64_t>(ContextSize - 8));
    EXPECT_GT(info.size_context_margin, 0);

    // Flipping one bit of the guard makes the area count as used to the very end, so the margin
    // drops to 0.
    g_area_a.bytes[0] ^= 1;
    ASSERT_EQ(sceFiberGetInfo(&g_a, &info), 0);
    EXPECT_EQ(info.size_context_margin, 0);
    g_inside = nullptr;
}

class FiberLog : public ::Test::LoggedTest {};

// The limit is inclusive: 4096 bytes draw the warning, and 4112, the next multiple of 16, don't.
// The larger size goes first, since its check is that nothing has been logged so far.
TEST_F(FiberLog, SmallStackAreasAreWarnedAbout) {
    ASSERT_EQ(
        _sceFiberInitializeImpl(&g_a, "Big", &InsideEntry, 0, g_area_a.bytes, 4112, nullptr, 0), 0);
    EXPECT_FALSE(LoggedContains("small stack area"));
    ASSERT_EQ(
        _sceFiberInitializeImpl(&g_a, "Small", &InsideEntry, 0, g_area_a.bytes, 4096, nullptr, 0),
        0);
    EXPECT_THAT(LoggedLine("Fiber initialized with small stack area."),
                HasSubstr("[Lib.Fiber] <Warning>"));
}

void EntryThatReturns(std::uint64_t, std::uint64_t) {}

// Damages the guard directly instead of recursing deeply. The write itself goes unnoticed; the
// return to the thread is what checks the guard and ends the process.
void EntryThatOverflows(std::uint64_t, std::uint64_t) {
    g_area_a.bytes[3] = 0;
    sceFiberReturnToThread(0, nullptr);
}

TEST(FiberDeath, EntryThatReturnsEndsTheProcess) {
    ::Test::TempDir dir;
    // The block runs in a child process, so its fibers and log don't touch those of the parent.
    // The parent learns the reason for the death from the log file in the directory both know.
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            ::Test::StartLogIn(dir.path());
            Init(&g_a, "Returns", &EntryThatReturns, 0, &g_area_a);
            OnGuestThread("T", [] { sceFiberRun(&g_a, 0, nullptr); });
        },
        KilledBySignal(SIGTRAP), "");
    EXPECT_THAT(::Test::ReadFile(dir / "log.txt"),
                HasSubstr("Unreachable code!\nFiber entry function returned."));
}

TEST(FiberDeath, BrokenStackGuardEndsTheProcessAtTheNextSwitch) {
    ::Test::TempDir dir;
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            ::Test::StartLogIn(dir.path());
            Init(&g_a, "Overflows", &EntryThatOverflows, 0, &g_area_a);
            OnGuestThread("T", [] { sceFiberRun(&g_a, 0, nullptr); });
        },
        KilledBySignal(SIGTRAP), "");
    // The size in the message is that of the fiber's area: 0x10000 is 65536, so changing
    // `ContextSize` changes this text.
    EXPECT_THAT(
        ::Test::ReadFile(dir / "log.txt"),
        HasSubstr("Unreachable code!\nStack overflow detected in fiber with size = 0x10000"));
}

TEST(Fiber, RegistersItsExportsUnderTheFiberLibrary) {
    Core::Loader::SymbolsResolver sym;
    RegisterLib(&sym);
    const auto* const run = sym.FindSymbol("a0LLrZWac0M", "libSceFiber", "libSceFiber");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->virtual_address, reinterpret_cast<std::uint64_t>(&sceFiberRun));
    EXPECT_EQ(run->library_version, 1);
    const auto* const frame = sym.FindSymbol("0dy4JtMUcMQ", "libSceFiber", "libSceFiber");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->virtual_address,
              reinterpret_cast<std::uint64_t>(&_sceFiberGetThreadFramePointerAddress));
    // Counts all the symbols the library registers, so adding or removing an export means changing
    // this number.
    EXPECT_EQ(sym.Size(), 15u);
    const auto rows = Libraries::kHleLibraries;
    ASSERT_FALSE(rows.empty());
    // Expects the fiber library in the last row of the table; a library added after it would break
    // this check.
    EXPECT_EQ(rows.back().file_name, "libSceFiber.sprx");
    EXPECT_EQ(rows.back().register_lib, &RegisterLib);
}

} // namespace
