// Guest signals, cancellation and the user-context calls, on guest threads that run host
// functions.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/exception.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/time.h"
#include "guest_thread_fixture.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::Kernel;
using Libraries::ORBIS_OK;
using namespace std::chrono_literals;

// Every test starts with an empty action table and leaves it that way, since handlers set by one
// test would otherwise be seen by the next.
class SignalTest : public KernelTest::GuestThreadTest {
protected:
    // Done once for the suite, before any test raises a signal or cancels a thread.
    static void SetUpTestSuite() {
        InstallGuestSignalDelivery();
        InstallCancellationHandler();
    }
    void TearDown() override {
        // The action table is process-wide.
        for (int sig = 1; sig <= OrbisSignalCount; ++sig) {
            // An all-zero action puts the default back. Numbers that refuse an action, such as 9,
            // fail here and are ignored.
            const OrbisSigaction none{};
            posix_sigaction(sig, &none, nullptr);
        }
        GuestThreadTest::TearDown();
    }

    // Builds a set holding one signal. A number outside 1 to 128 would leave it empty, because the
    // result of posix_sigaddset is not looked at.
    static OrbisSigset Set(int sig) {
        OrbisSigset set{};
        posix_sigaddset(&set, sig);
        return set;
    }
};

std::atomic<int> g_handled{0};
// Address of a local variable in the last CountHandler call, which shows on which stack the
// handler ran.
std::atomic<std::uintptr_t> g_handler_stack{0};

// A plain function, because the action record holds the handler as an integer address and leaves
// no room for captured state. It reports through the two globals, which are atomic as handlers may
// run on other threads than the one checking.
void CountHandler(int) {
    g_handled++;
    int local = 0;
    g_handler_stack = reinterpret_cast<std::uintptr_t>(&local);
}

TEST_F(SignalTest, ActionsTakeTheConsoleSignalNumbers) {
    const OrbisSigaction action{reinterpret_cast<std::uint64_t>(&CountHandler), 0, {}, 0};
    struct Case {
        int sig;
        int result;
    };
    // 0, -1 and 129 lie outside the range 1 to 128. 9, 17 and 32 lie inside it and are refused all
    // the same, while 33 and 128 are accepted.
    for (const Case c : {Case{0, -1}, Case{9, -1}, Case{17, -1}, Case{32, -1}, Case{33, 0},
                         Case{128, 0}, Case{129, -1}, Case{-1, -1}}) {
        *__Error() = 0;
        EXPECT_EQ(posix_sigaction(c.sig, &action, nullptr), c.result) << c.sig;
        // The error value is cleared before each call, so this also proves that a successful call
        // leaves it untouched.
        EXPECT_EQ(*__Error(), c.result == 0 ? 0 : POSIX_EINVAL) << c.sig;
    }
    OrbisSigaction old{};
    // A null new action makes the call a pure query.
    EXPECT_EQ(posix_sigaction(33, nullptr, &old), 0);
    EXPECT_EQ(old.handler, action.handler);
    // `signal` asks for the restart flag and hands back the previous handler.
    EXPECT_EQ(posix_signal(33, 1), action.handler);
    EXPECT_EQ(posix_sigaction(33, nullptr, &old), 0);
    EXPECT_EQ(old.handler, 1u);
    EXPECT_EQ(old.flags, ORBIS_SA_RESTART);
    // A refused posix_signal answers with all bits set, which cannot be mistaken for the address
    // of a previous handler.
    EXPECT_EQ(posix_signal(9, 1), ~std::uint64_t{0});

    OrbisSigset set{};
    EXPECT_EQ(posix_sigaddset(&set, 129), -1);
    EXPECT_EQ(posix_sigaddset(&set, 128), 0);
    // Signal n is kept at bit n - 1: for 128 that is bit 127, so word 127 / 32 = 3 and bit 127 %
    // 32 = 31, which gives 0x80000000.
    EXPECT_EQ(set.bits[3], 0x80000000u);
    EXPECT_EQ(posix_sigismember(&set, 128), 1);
    // An invalid number is an error, distinct from the 0 that means "not a member".
    EXPECT_EQ(posix_sigismember(&set, 0), -1);
}

// Action records and signal sets at addresses the guest may not use answer EFAULT; a refused
// sigaction changes neither the table nor the old record.
TEST_F(SignalTest, RecordsTheGuestCannotUseAreRefused) {
    const Core::VAddr read_only =
        Map(MemoryTest::Page, Core::VirtualAreaType::Flexible, Core::MemoryProt::CpuRead);
    const Core::VAddr closed =
        Map(MemoryTest::Page, Core::VirtualAreaType::Flexible, Core::MemoryProt::NoAccess);
    const OrbisSigaction action{reinterpret_cast<std::uint64_t>(&CountHandler), 0, {}, 0};
    ASSERT_EQ(posix_sigaction(33, &action, nullptr), 0);
    // Its handler differs from the one in `action`, so a refused call that still changed the table
    // would be noticed below.
    const OrbisSigaction other{1, 0, {}, 0};
    OrbisSigaction old{};
    struct Case {
        const char* what;
        const OrbisSigaction* act;
        OrbisSigaction* oact;
    };
    // The first case fails on reading the new action, the other two on writing the old one. The
    // last two have a valid new action, so they show that the old record is checked before the
    // table changes.
    for (const Case c : {Case{"new record unreadable", MemoryTest::At<OrbisSigaction>(closed),
                              &old},
                         Case{"old record read-only", &other,
                              MemoryTest::At<OrbisSigaction>(read_only)},
                         Case{"old record unreachable", &other,
                              MemoryTest::At<OrbisSigaction>(closed)}}) {
        SCOPED_TRACE(c.what);
        *__Error() = 0;
        EXPECT_EQ(posix_sigaction(33, c.act, c.oact), -1);
        EXPECT_EQ(*__Error(), POSIX_EFAULT);
        // In the first case `old` is the output record, and it must stay zero although it could
        // have been written.
        EXPECT_EQ(old.handler, 0u);
    }
    EXPECT_EQ(posix_sigaction(33, nullptr, &old), 0);
    EXPECT_EQ(old.handler, action.handler);

    auto* const wild_set = MemoryTest::At<OrbisSigset>(closed);
    EXPECT_EQ(posix_sigemptyset(wild_set), -1);
    // Adding a signal has to write the set, so a page that can merely be read is not enough.
    EXPECT_EQ(posix_sigaddset(MemoryTest::At<OrbisSigset>(read_only), 3), -1);
    EXPECT_EQ(*__Error(), POSIX_EFAULT);
    EXPECT_EQ(posix_sigismember(wild_set, 3), -1);
    // These calls work on the signal state of the calling thread, so they need a guest thread; a
    // host thread would get EINVAL instead. Two conventions meet here: posix_sigprocmask and
    // posix_sigwait return the error code itself, while posix_sigpending and posix_sigaltstack
    // return -1 and set the error value.
    OnGuestThread([&] {
        EXPECT_EQ(posix_sigprocmask(1, wild_set, nullptr), POSIX_EFAULT);
        EXPECT_EQ(posix_sigprocmask(1, nullptr, wild_set), POSIX_EFAULT);
        EXPECT_EQ(posix_sigpending(wild_set), -1);
        EXPECT_EQ(*__Error(), POSIX_EFAULT);
        int sig = 0;
        EXPECT_EQ(posix_sigwait(wild_set, &sig), POSIX_EFAULT);
        EXPECT_EQ(posix_sigaltstack(MemoryTest::At<OrbisStack>(closed), nullptr), -1);
        EXPECT_EQ(*__Error(), POSIX_EFAULT);
    });
}

TEST_F(SignalTest, DefaultActionsAndOneShotHandlers) {
    OnGuestThread([] {
        Pthread* const self = posix_pthread_self();
        // A default action either counts as handled or leaves the fault to the host.
        struct Case {
            int sig;
            bool handled;
        };
        // No action is installed for these four, so the result comes from the default of each
        // signal. False means that the fault is left to the host.
        for (const Case c : {Case{20, true}, Case{11, false}, Case{30, false}, Case{64, true}}) {
            EXPECT_EQ(DeliverSignal(self, c.sig, nullptr, nullptr), c.handled) << c.sig;
        }
        EXPECT_FALSE(DeliverSignal(self, 0, nullptr, nullptr));
        EXPECT_FALSE(DeliverSignal(self, 129, nullptr, nullptr));

        g_handled = 0;
        const OrbisSigaction once{
            reinterpret_cast<std::uint64_t>(&CountHandler), ORBIS_SA_RESETHAND, {}, 0};
        // The first raise runs the handler and resets the action to the default. The second then
        // meets the default of signal 40, so it still returns 0 but the count stays at 1.
        ASSERT_EQ(posix_sigaction(40, &once, nullptr), 0);
        EXPECT_EQ(posix_raise(40), 0);
        EXPECT_EQ(g_handled.load(), 1);
        EXPECT_EQ(posix_raise(40), 0);
        EXPECT_EQ(g_handled.load(), 1);

        // Masks: an unknown `how` still reports the old mask.
        OrbisSigset old{};
        const OrbisSigset block = Set(41);
        // With `how` as 1 the set is added to the mask, which the next call confirms by reporting
        // 41 as blocked.
        EXPECT_EQ(posix_sigprocmask(1, &block, nullptr), 0);
        EXPECT_EQ(posix_sigprocmask(4, &block, &old), POSIX_EINVAL);
        EXPECT_EQ(posix_sigismember(&old, 41), 1);
        // Raised while blocked: pending, then delivered by sigsuspend, which reports EINTR.
        const OrbisSigaction count{reinterpret_cast<std::uint64_t>(&CountHandler), 0, {}, 0};
        ASSERT_EQ(posix_sigaction(41, &count, nullptr), 0);
        // Raising a blocked signal succeeds at once, but the handler does not run yet: the count
        // is still 1 from signal 40.
        EXPECT_EQ(posix_raise(41), 0);
        EXPECT_EQ(g_handled.load(), 1);
        OrbisSigset pending{};
        EXPECT_EQ(posix_sigpending(&pending), 0);
        EXPECT_EQ(posix_sigismember(&pending, 41), 1);
        const OrbisSigset none{};
        // The empty mask replaces the thread's own for the length of the call, so the pending 41
        // gets through and the count goes from 1 to 2. -1 with EINTR is the normal outcome here,
        // not a failure.
        EXPECT_EQ(posix_sigsuspend(&none), -1);
        EXPECT_EQ(*__Error(), POSIX_EINTR);
        EXPECT_EQ(g_handled.load(), 2);
        EXPECT_EQ(posix_sigprocmask(3, &none, nullptr), 0);
        EXPECT_EQ(posix_raise(0), POSIX_EINVAL);
        EXPECT_EQ(posix_raise(129), POSIX_EINVAL);
    });
    // Threads of the program itself have no guest signal state.
    EXPECT_EQ(posix_sigprocmask(1, nullptr, nullptr), POSIX_EINVAL);
    EXPECT_EQ(posix_raise(20), POSIX_EINVAL);
}

TEST_F(SignalTest, HandlersAskingForTheAlternateStackRunOnIt) {
    OnGuestThread([] {
        // Static, so the memory outlives the guest thread that registers it as its alternate
        // stack.
        static std::vector<std::uint8_t> stack(64 * 1024);
        OrbisStack alt{stack.data(), 2047, 0, 0};
        EXPECT_EQ(posix_sigaltstack(&alt, nullptr), -1);
        EXPECT_EQ(*__Error(), POSIX_ENOMEM);
        // The size is still the refused 2047, so getting EINVAL rather than ENOMEM shows that the
        // flags are checked before the size.
        alt.flags = 0x8;
        EXPECT_EQ(posix_sigaltstack(&alt, nullptr), -1);
        EXPECT_EQ(*__Error(), POSIX_EINVAL);
        alt = OrbisStack{stack.data(), stack.size(), 0, 0};
        ASSERT_EQ(posix_sigaltstack(&alt, nullptr), 0);
        const OrbisSigaction onstack{
            reinterpret_cast<std::uint64_t>(&CountHandler), ORBIS_SA_ONSTACK, {}, 0};
        ASSERT_EQ(posix_sigaction(42, &onstack, nullptr), 0);
        // The handler has run by the time this returns, so the address it stored can be checked
        // right away.
        EXPECT_EQ(posix_raise(42), 0);
        const auto base = reinterpret_cast<std::uintptr_t>(stack.data());
        EXPECT_GE(g_handler_stack.load(), base);
        EXPECT_LT(g_handler_stack.load(), base + stack.size());
        OrbisStack old{};
        EXPECT_EQ(posix_sigaltstack(nullptr, &old), 0);
        // Back outside the handler, the thread no longer counts as running on the alternate stack.
        EXPECT_EQ(old.flags, 0);
    });
}

TEST_F(SignalTest, ExceptionHandlersTakeOnlyTheFaultSignals) {
    const auto handler = [](int, void*) {};
    // Signal 2 is refused for its number, and 11 in the next call for its null handler.
    EXPECT_EQ(sceKernelInstallExceptionHandler(2, handler), ORBIS_KERNEL_ERROR_EINVAL);
    EXPECT_EQ(sceKernelInstallExceptionHandler(11, nullptr), ORBIS_KERNEL_ERROR_EINVAL);
    EXPECT_EQ(sceKernelInstallExceptionHandler(8, handler), ORBIS_OK);
    // One handler per signal: a second install is refused, even with the same function, until the
    // first is removed.
    EXPECT_EQ(sceKernelInstallExceptionHandler(8, handler), ORBIS_KERNEL_ERROR_EAGAIN);
    OrbisSigaction action{};
    // The exception handler lives in the same action table as posix_sigaction, so it can be
    // inspected there, and removing it brings back handler 0.
    EXPECT_EQ(posix_sigaction(8, nullptr, &action), 0);
    EXPECT_EQ(action.flags, ORBIS_SA_SIGINFO | ORBIS_SA_RESTART);
    EXPECT_EQ(sceKernelRemoveExceptionHandler(8), ORBIS_OK);
    EXPECT_EQ(posix_sigaction(8, nullptr, &action), 0);
    EXPECT_EQ(action.handler, 0u);
    EXPECT_EQ(sceKernelRemoveExceptionHandler(2), ORBIS_KERNEL_ERROR_EINVAL);
    EXPECT_EQ(sceKernelRaiseException(nullptr, 11), ORBIS_KERNEL_ERROR_EINVAL);
    EXPECT_EQ(sceKernelDebugRaiseException(0x1234, 1), ORBIS_KERNEL_ERROR_EINVAL);
}

// Shared between a test and its Spin thread. It lives on the test's stack, so the thread must be
// joined before the test returns.
struct Spinner {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> count{0};
    // Read once when the thread starts, so it has to be set before the thread is created.
    bool block_pause_signal = false;
};

// Spins without making any guest call, so a suspend has to interrupt running code. A growing
// `count` is the proof that the thread runs.
void* Spin(void* arg) {
    auto* const spinner = static_cast<Spinner*>(arg);
    if (spinner->block_pause_signal) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGVTALRM);
        // pthread_sigmask changes the mask of the calling thread, so the blocking has to happen
        // here and not in the test.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
    while (!spinner->stop.load()) {
        spinner->count++;
    }
    return nullptr;
}

TEST_F(SignalTest, SuspendHoldsAThreadUntilResumeAndChecksItsTarget) {
    Spinner spinner;
    PthreadT thread = Create(&Spin, &spinner);
    // A count above 1000 means that the thread is well inside its loop and not still starting up.
    ASSERT_TRUE(::Test::WaitUntil([&] { return spinner.count.load() > 1000; }));
    ASSERT_EQ(posix_pthread_suspend_user_context_np(thread), 0);
    ASSERT_TRUE(thread->context_saved.load());
    // A second suspend keeps it held instead of letting it go.
    EXPECT_EQ(posix_pthread_suspend_user_context_np(thread), 0);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(thread->context_saved.load());
    // Sampled while the thread is held: if it still ran, 20 ms would be ample for the count to
    // move.
    const std::uint64_t frozen = spinner.count.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(spinner.count.load(), frozen);

    OrbisUcontext context{};
    EXPECT_EQ(posix_pthread_get_user_context_np(thread, &context), 0);
    const auto base = reinterpret_cast<std::uint64_t>(thread->attr.stack_address);
    // A held thread gives its real registers, so the stack pointer must lie in its own stack, from
    // the base up to but not including base + size.
    EXPECT_GE(context.uc_mcontext.rsp, base);
    EXPECT_LT(context.uc_mcontext.rsp, base + thread->attr.stack_size);
    EXPECT_NE(context.uc_mcontext.rip, 0u);

    // Two suspends are undone by one resume: they do not nest.
    EXPECT_EQ(posix_pthread_resume_user_context_np(thread), 0);
    ASSERT_TRUE(::Test::WaitUntil([&] { return spinner.count.load() > frozen + 1000; }));
    // Resuming a thread that runs leaves it running.
    EXPECT_EQ(posix_pthread_resume_user_context_np(thread), 0);
    std::this_thread::sleep_for(20ms);
    const std::uint64_t later = spinner.count.load();
    ASSERT_TRUE(::Test::WaitUntil([&] { return spinner.count.load() > later + 1000; }));

    // Nothing is pretended: the registers of another thread cannot be set.
    EXPECT_EQ(posix_pthread_set_user_context_np(thread, &context), POSIX_ENOTSUP_THR);
    // The null context is reported before the lack of support, and below an ended thread is
    // reported before either.
    EXPECT_EQ(posix_pthread_set_user_context_np(thread, nullptr), POSIX_EINVAL);
    spinner.stop = true;
    EXPECT_EQ(posix_pthread_join(thread, nullptr), 0);
    // An ended thread is not looked at.
    EXPECT_EQ(posix_pthread_suspend_user_context_np(thread), POSIX_ESRCH);
    EXPECT_EQ(posix_pthread_resume_user_context_np(thread), POSIX_ESRCH);
    EXPECT_EQ(posix_pthread_set_user_context_np(thread, &context), POSIX_ESRCH);
    EXPECT_EQ(posix_pthread_kill(thread, 20), POSIX_ESRCH);
    EXPECT_EQ(posix_pthread_cancel(thread), POSIX_ESRCH);
    // A null thread is a bad argument, unlike an ended one, which answers ESRCH.
    EXPECT_EQ(posix_pthread_kill(nullptr, 20), POSIX_EINVAL);
    EXPECT_EQ(posix_pthread_suspend_user_context_np(nullptr), POSIX_EINVAL);
}

TEST_F(SignalTest, ASuspendTheTargetNeverConfirmsIsAnError) {
    Spinner spinner;
    spinner.block_pause_signal = true;
    PthreadT thread = Create(&Spin, &spinner);
    ASSERT_TRUE(::Test::WaitUntil([&] { return spinner.count.load() > 1000; }));
    // The thread blocks the host signal that would pause it, so no confirmation arrives and the
    // wait for it has to end by itself.
    EXPECT_EQ(posix_pthread_suspend_user_context_np(thread), POSIX_ETIMEDOUT);
    EXPECT_FALSE(thread->context_saved.load());
    // The failed suspend must leave the thread running, or it would not see `stop` and the join
    // would hang.
    spinner.stop = true;
    EXPECT_EQ(posix_pthread_join(thread, nullptr), 0);
}

TEST_F(SignalTest, UserContextOfAThreadThatIsNotHeldPointsBelowItsStackTop) {
    Spinner spinner;
    PthreadT thread = Create(&Spin, &spinner);
    OrbisUcontext context{};
    EXPECT_EQ(posix_pthread_get_user_context_np(thread, &context), 0);
    // The end of the stack, rounded down to 16 bytes. With a base of 0x10000 and a size of 0x4008
    // the end is 0x14008, `top` is 0x14000 and the expected stack pointer is 0x13F00.
    const std::uint64_t top =
        (reinterpret_cast<std::uint64_t>(thread->attr.stack_address) + thread->attr.stack_size) &
        ~std::uint64_t{15};
    EXPECT_EQ(context.uc_mcontext.rsp, top - 256);
    EXPECT_EQ(context.uc_mcontext.rbp, top - 256);
    // Without a suspend there are no saved registers, so the context is made up from what is known
    // of the thread: its stack and its start routine.
    EXPECT_EQ(context.uc_mcontext.rip, reinterpret_cast<std::uint64_t>(&Spin));
    EXPECT_EQ(posix_pthread_get_user_context_np(thread, nullptr), POSIX_EINVAL);
    spinner.stop = true;
    EXPECT_EQ(posix_pthread_join(thread, nullptr), 0);
}

TEST_F(SignalTest, EnablingCancellationWithOnePendingEndsTheThreadAtOnce) {
    // Static, because the thread body must be a lambda without captures to convert to a function
    // pointer. Both are reset below in case the test is repeated in one process.
    static std::atomic<int> reached{0};
    static std::atomic<bool> cancelled{false};
    reached = 0;
    cancelled = false;
    PthreadT thread = Create([](void*) -> void* {
        int old = -1;
        // State 1 disables cancellation, and the old state 0 shows that a new thread starts with
        // it enabled.
        EXPECT_EQ(posix_pthread_setcancelstate(1, &old), 0);
        EXPECT_EQ(old, 0);
        EXPECT_EQ(posix_pthread_setcancelstate(5, nullptr), POSIX_EINVAL);
        EXPECT_EQ(posix_pthread_setcanceltype(1, nullptr), POSIX_EINVAL);
        reached = 1;
        // Holds the thread until the cancellation is pending, so that the two calls after the loop
        // really meet one.
        while (!cancelled.load()) {
            std::this_thread::sleep_for(1ms);
        }
        posix_pthread_testcancel(); // disabled: nothing happens
        reached = 2;
        // The pending cancellation takes effect inside this call, so the next line is not reached
        // and `reached` stays at 2.
        posix_pthread_setcancelstate(0, nullptr);
        reached = 3;
        return nullptr;
    });
    ASSERT_TRUE(::Test::WaitUntil([] { return reached.load() == 1; }));
    EXPECT_EQ(posix_pthread_cancel(thread), 0);
    // A second cancel changes nothing.
    EXPECT_EQ(posix_pthread_cancel(thread), 0);
    // Set after both cancels have returned, which is what makes the request certain to be pending
    // when the thread moves on.
    cancelled = true;
    void* value = nullptr;
    EXPECT_EQ(posix_pthread_join(thread, &value), 0);
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(value), CanceledExitValue);
    EXPECT_EQ(reached.load(), 2);
}

TEST_F(SignalTest, AJoinerCancelledWhileItWaitsEndsAndLeavesTheTargetJoinable) {
    std::atomic<bool> release{false};
    PthreadT target = Create(&WaitForRelease, &release);
    // Carries the target and a flag to the joiner, whose lambda cannot capture them.
    struct Join {
        PthreadT target;
        std::atomic<bool> returned{false};
    } join{target};
    PthreadT joiner = Create(
        [](void* arg) -> void* {
            auto* const j = static_cast<Join*>(arg);
            // The cancellation ends the thread in here, so `returned` must stay false.
            posix_pthread_join(j->target, nullptr);
            j->returned = true;
            return nullptr;
        },
        &join);
    ASSERT_TRUE(::Test::WaitUntil([&] { return target->joiner == joiner; }));
    // Long enough for the joiner to be asleep when the cancellation comes.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(posix_pthread_cancel(joiner), 0);

    // Bounded: a cancellation the sleeping joiner missed would leave it waiting on the target.
    OrbisKernelTimespec deadline{};
    ASSERT_EQ(posix_clock_gettime(ORBIS_CLOCK_REALTIME, &deadline), 0);
    // The timed join takes an absolute time, so the ten seconds are added to the current clock.
    deadline.tv_sec += 10;
    void* value = nullptr;
    EXPECT_EQ(posix_pthread_timedjoin_np(joiner, &value, &deadline), 0);
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(value), CanceledExitValue);
    EXPECT_FALSE(join.returned.load());
    // The cancelled joiner must take itself off the target, or the join below would find the place
    // occupied.
    EXPECT_EQ(target->joiner, nullptr);

    release = true;
    // A non-null start value, so that the null checked below must have been written by the join.
    value = reinterpret_cast<void*>(1);
    EXPECT_EQ(posix_pthread_join(target, &value), 0);
    EXPECT_EQ(value, nullptr);
}

// Every signal a sigwait sleeps for wakes it, not only the first the thread ever got.
TEST_F(SignalTest, SigwaitIsWokenByEverySignalItWaitsFor) {
    // Signals taken so far. The sender waits for it to reach i before it sends signal number i, so
    // two of them cannot merge into one pending signal.
    static std::atomic<int> taken{0};
    taken = 0;
    PthreadT thread = Create([](void*) -> void* {
        const OrbisSigset set = Set(42);
        // Blocked, as sigwait wants it: nothing but the wait's own wake-up brings it back.
        EXPECT_EQ(posix_sigprocmask(1, &set, nullptr), 0);
        for (int i = 0; i < 3; ++i) {
            int sig = 0;
            EXPECT_EQ(posix_sigwait(&set, &sig), 0);
            EXPECT_EQ(sig, 42);
            taken++;
        }
        return nullptr;
    });
    for (int i = 0; i < 3; ++i) {
        // Each one once the thread sleeps in its wait again.
        ASSERT_TRUE(::Test::WaitUntil(
            [&] { return taken.load() == i && thread->in_sigwait.load(); }));
        // The flag can be up shortly before the thread is really asleep, and this pause lets it
        // get there, so that the signal has to wake it.
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(posix_pthread_kill(thread, 42), 0);
    }
    ASSERT_TRUE(::Test::WaitUntil([] { return taken.load() == 3; }));
    EXPECT_EQ(posix_pthread_join(thread, nullptr), 0);
}

} // namespace
