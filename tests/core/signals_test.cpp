#include <cstdio>
#include <cstdlib>
#include <string>

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/assert.h"
#include "core/signals.h"
#include "support/crash_test_support.h"
#include "support/test_support.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;
using testing::KilledBySignal;
using testing::Not;

constexpr int HandledSignals[] = {SIGSEGV, SIGBUS,  SIGILL, SIGABRT,  SIGTRAP,
                                  SIGSYS,  SIGUSR1, SIGFPE, SIGVTALRM};

struct sigaction ActionOf(int sig) {
    struct sigaction action {};
    sigaction(sig, nullptr, &action);
    return action;
}

void ExpectDefaultActions() {
    for (const int sig : HandledSignals) {
        SCOPED_TRACE(sig);
        const struct sigaction action = ActionOf(sig);
        EXPECT_EQ(action.sa_handler, SIG_DFL);
        EXPECT_EQ(action.sa_flags & (SA_SIGINFO | SA_ONSTACK), 0);
        EXPECT_EQ(sigismember(&action.sa_mask, SIGUSR1), 0);
    }
}

TEST(SignalDispatch, InstallsOneHandlerThatRemovalAndDestructionTakeBack) {
    for (const bool remove_explicitly : {true, false}) {
        SCOPED_TRACE(remove_explicitly ? "RemoveHandlers" : "destructor");
        {
            Core::SignalDispatch dispatch;
            const auto handler = ActionOf(SIGSEGV).sa_sigaction;
            EXPECT_NE(reinterpret_cast<void*>(handler), reinterpret_cast<void*>(SIG_DFL));
            for (const int sig : HandledSignals) {
                SCOPED_TRACE(sig);
                const struct sigaction action = ActionOf(sig);
                EXPECT_EQ(action.sa_sigaction, handler);
                EXPECT_EQ(action.sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK);
                EXPECT_EQ(sigismember(&action.sa_mask, SIGUSR1), 1);
            }
            if (remove_explicitly) {
                dispatch.RemoveHandlers();
                ExpectDefaultActions();
            }
        }
        ExpectDefaultActions();
    }
}

void* g_locked_page = nullptr;
int g_declined_faults = 0;

bool DeclineFault(void*, void*) {
    ++g_declined_faults;
    return false;
}

bool UnlockPage(void*, void* fault_address) {
    if (fault_address != g_locked_page) {
        return false;
    }
    return mprotect(g_locked_page, 4096, PROT_READ | PROT_WRITE) == 0;
}

bool SkipUd2(void* context) {
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP] += 2;
    return true;
}

TEST(SignalDispatch, RegisteredHandlersTakeFaultsInOrder) {
    EXPECT_EXIT(
        {
            auto& dispatch = Core::SignalDispatch::GetInstance();
            dispatch.AddAccessViolationHandler(&DeclineFault);
            dispatch.AddAccessViolationHandler(&UnlockPage);
            dispatch.AddIllegalInstructionHandler(&SkipUd2);
            g_locked_page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(g_locked_page) = 42;
            __asm__ volatile("ud2");
            std::fprintf(stderr, "value %d, declined %d\n",
                         *static_cast<volatile int*>(g_locked_page), g_declined_faults);
            std::_Exit(0);
        },
        ExitedWithCode(0), "value 42, declined 1");
}

TEST(SignalDispatch, UnclaimedFaultsAndCrashesEndInTheTrap) {
    struct Case {
        const char* name;
        void (*statement)();
        const char* expected;
        const char* absent;
    };
    const Case cases[] = {
        {"write fault",
         [] {
             int* volatile address = reinterpret_cast<int*>(0x10);
             *address = 1;
         },
         "Unreachable code!\nUnhandled access violation at code address 0x", "Unhandled signal"},
        {"read fault",
         [] {
             int* volatile address = reinterpret_cast<int*>(0x10);
             std::fprintf(stderr, "%d", *address);
         },
         ": Read address 0x10\n", "Unhandled signal"},
        {"unclaimed illegal instruction", [] { __asm__ volatile("ud2"); },
         "Unreachable code!\nUnhandled signal 4 at code address 0x", "Unhandled access"},
        // The handlers are gone before the trap, so the trap itself is not reported again.
        {"assertion", [] { ASSERT_MSG(false, "with the dispatcher"); },
         "Assertion Failed!\nwith the dispatcher\n", "Unhandled signal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::Test::TempDir dir;
        EXPECT_EXIT(
            {
                ::Test::DisableCoreDumps();
                ::Test::StartLogIn(dir.path());
                Core::SignalDispatch::GetInstance();
                c.statement();
            },
            KilledBySignal(SIGTRAP), "");
        const std::string log = ::Test::ReadFile(dir / "log.txt");
        EXPECT_THAT(log, HasSubstr(c.expected));
        EXPECT_THAT(log, Not(HasSubstr(c.absent)));
    }
}

} // namespace
