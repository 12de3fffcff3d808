/*
 * Tests how a host thread installs an alternate signal stack, gives it up on exit and runs on it
 * when its own stack overflows. In the first two tests the thread body records what it sees in a
 * report on the test's stack, and an EndSignal fulfils the report's promise as the thread ends.
 * The test waits for that promise before it reads the report. The overflow test runs in a child
 * process and hands the stack's bounds to the handler through globals.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/signals.h"
#include "core/thread.h"

namespace {

using testing::ExitedWithCode;

// msync fails with ENOMEM when part of the range is not mapped, so success or another error counts
// as mapped.
bool IsMapped(void* address, std::size_t size) {
    return msync(address, size, MS_ASYNC) == 0 || errno != ENOMEM;
}

struct ThreadReport {
    Core::HostThread thread;
    bool handle_is_self = false;
    bool id_is_tid = false;
    stack_t installed{};
    void* stack = nullptr;
    std::size_t stack_size = 0;
    bool returned_from_exit = false;
    std::promise<void> ended;
};

// Fulfilled while the thread unwinds, after Exit has given up its alternate stack.
struct EndSignal {
    std::promise<void>& ended;
    ~EndSignal() {
        ended.set_value();
    }
};

void* RunAndExit(void* arg) {
    auto& report = *static_cast<ThreadReport*>(arg);
    // Built before Initialize, so its destructor runs whether Exit unwinds the thread or the
    // function returns.
    EndSignal end{report.ended};
    report.thread.Initialize();
    report.handle_is_self = pthread_equal(report.thread.GetHandle(), pthread_self()) != 0;
    report.id_is_tid = report.thread.GetId() == static_cast<std::uint64_t>(gettid());
    // A null first argument changes nothing and reads back the installed stack. This and the two
    // getters below must run before Exit, which leaves GetSignalStack null.
    sigaltstack(nullptr, &report.installed);
    report.stack = report.thread.GetSignalStack();
    report.stack_size = report.thread.GetSignalStackSize();
    report.thread.Exit();
    report.returned_from_exit = true;
    return nullptr;
}

TEST(HostThread, RunsWithItsOwnAlternateStackUntilExitTakesItDown) {
    // A thread that was never initialised is not ended by Exit.
    Core::HostThread never_started;
    never_started.Exit();

    ThreadReport report;
    ASSERT_EQ(report.thread.Create(&RunAndExit, &report), 0);
    report.ended.get_future().wait();

    EXPECT_TRUE(report.handle_is_self);
    EXPECT_TRUE(report.id_is_tid);
    EXPECT_EQ(report.thread.GetId(), 0u);
    EXPECT_FALSE(report.returned_from_exit);

    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    EXPECT_GE(report.stack_size, 64u * 1024u);
    EXPECT_GE(report.stack_size, static_cast<std::size_t>(sysconf(_SC_MINSIGSTKSZ)));
    EXPECT_EQ(report.stack_size % page, 0u);
    EXPECT_EQ(report.stack_size, Core::HostThread::SignalStackSize());
    EXPECT_EQ(report.installed.ss_sp, report.stack);
    EXPECT_EQ(report.installed.ss_size, report.stack_size);
    EXPECT_EQ(report.installed.ss_flags & SS_DISABLE, 0);
    EXPECT_EQ(report.thread.GetSignalStack(), nullptr);
    EXPECT_FALSE(IsMapped(report.stack, report.stack_size));
}

struct GivenStackReport {
    Core::HostThread thread;
    void* given = nullptr;
    std::size_t given_size = 0;
    stack_t installed{};
    std::promise<void> ended;
};

// A signal stack the caller owns (and reuses once the thread has ended) is installed as it is
// and left mapped by Exit.
TEST(HostThread, AGivenSignalStackIsInstalledAndOutlivesExit) {
    GivenStackReport report;
    report.given_size = Core::HostThread::SignalStackSize();
    report.given = mmap(nullptr, report.given_size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(report.given, MAP_FAILED);
    ASSERT_EQ(report.thread.Create(
                  [](void* arg) -> void* {
                      auto& self = *static_cast<GivenStackReport*>(arg);
                      EndSignal end{self.ended};
                      self.thread.Initialize(self.given, self.given_size);
                      sigaltstack(nullptr, &self.installed);
                      self.thread.Exit();
                      return nullptr;
                  },
                  &report),
              0);
    report.ended.get_future().wait();
    EXPECT_EQ(report.installed.ss_sp, report.given);
    EXPECT_EQ(report.installed.ss_size, report.given_size);
    EXPECT_EQ(report.installed.ss_flags & SS_DISABLE, 0);
    // The promise is fulfilled while the thread is still ending, so the join has to come before
    // the mapping is checked and removed.
    pthread_join(report.thread.GetHandle(), nullptr);
    EXPECT_TRUE(IsMapped(report.given, report.given_size));
    munmap(report.given, report.given_size);
}

const volatile char* g_deepest_frame = nullptr;
void* g_overflow_stack = nullptr;
std::size_t g_overflow_stack_size = 0;

// Far deeper than any host stack.
volatile int g_depth_limit = 1 << 30;

[[gnu::noinline]] int Recurse(int depth) {
    // The limit is volatile, so the compiler cannot work out where the recursion ends. 1 << 30
    // frames of 16 KiB would take 16 TiB, so the stack overflows first.
    if (depth == g_depth_limit) {
        return 0;
    }
    volatile char frame[16 * 1024];
    frame[0] = static_cast<char>(depth);
    g_deepest_frame = frame;
    // Reading the frame after the call keeps it alive and rules out a tail call that would reuse
    // it.
    return Recurse(depth + 1) + frame[0];
}

// The address of a local tells which stack the handler runs on. _Exit then ends the child at once,
// without destructors or atexit handlers.
bool ReportOverflowStack(void*, void*) {
    const char local = 0;
    const auto* base = static_cast<const char*>(g_overflow_stack);
    const bool on_alternate = &local >= base && &local < base + g_overflow_stack_size;
    std::fprintf(stderr, "overflow handled on the alternate stack: %d\n", on_alternate);
    std::_Exit(0);
}

// The child's main thread waits in pause until the handler ends the process with code 0; the
// trailing 1 in the pattern is the printed on_alternate.
TEST(HostThread, StackOverflowIsHandledOnTheAlternateStack) {
    EXPECT_EXIT(
        {
            Core::SignalDispatch::GetInstance().AddAccessViolationHandler(&ReportOverflowStack);
            Core::HostThread thread;
            thread.Create(
                [](void* arg) -> void* {
                    auto& self = *static_cast<Core::HostThread*>(arg);
                    self.Initialize();
                    // The handler reads both globals, so they must be set before the recursion
                    // starts.
                    g_overflow_stack = self.GetSignalStack();
                    g_overflow_stack_size = self.GetSignalStackSize();
                    Recurse(0);
                    return nullptr;
                },
                &thread);
            pause();
        },
        ExitedWithCode(0), "overflow handled on the alternate stack: 1");
}

} // namespace
