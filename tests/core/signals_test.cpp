/*
 * Exercises the signal dispatcher: installing and removing its handlers, offering faults to
 * registered handlers in turn, handing the rest to the guest side, and ending the process when
 * nobody takes them. Apart from the install test, every test runs its scenario in the child
 * process of EXPECT_EXIT, because the installed handlers and the deaths must not touch the test
 * process. The child reports through its exit status, its stderr text or a log file that the
 * parent reads afterwards. The globals carry what a handler saw to the code that prints it;
 * changes made in a child never reach the parent, so each child starts from the initial values.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/assert.h"
#include "core/linker.h"
#include "core/loader/symbols_resolver.h"
#include "core/signals.h"
#include "support/crash_test_support.h"
#include "support/test_support.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;
using testing::KilledBySignal;
using testing::Not;

// The signals whose actions are compared before and after removal. SIGUSR1 is in this list and is
// also expected in the blocked mask of every entry.
constexpr int HandledSignals[] = {SIGSEGV, SIGBUS,  SIGILL, SIGABRT,  SIGTRAP,
                                  SIGSYS,  SIGUSR1, SIGFPE, SIGVTALRM};

// The `struct` keyword is needed because the function of the same name hides the type.
struct sigaction ActionOf(int sig) {
    struct sigaction action {};
    // A null new action makes this a pure query: it fills `action` and changes nothing.
    sigaction(sig, nullptr, &action);
    return action;
}

// Besides the handler, the flags and the mask are checked, so a removal that only swapped the
// handler pointer would not pass.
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
            // A local object instead of GetInstance, so that its destructor runs at the end of
            // this block and can be observed.
            Core::SignalDispatch dispatch;
            // The handler of SIGSEGV serves as the reference: all the other signals must share it.
            const auto handler = ActionOf(SIGSEGV).sa_sigaction;
            EXPECT_NE(reinterpret_cast<void*>(handler), reinterpret_cast<void*>(SIG_DFL));
            for (const int sig : HandledSignals) {
                SCOPED_TRACE(sig);
                const struct sigaction action = ActionOf(sig);
                EXPECT_EQ(action.sa_sigaction, handler);
                // SA_SIGINFO passes the handler the fault address and the register context.
                // SA_ONSTACK lets it run on an alternate stack, which matters when the thread's
                // own stack is what overflowed.
                EXPECT_EQ(action.sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK);
                // SIGUSR1 stays blocked while a handler runs. Guest delivery has to lift that
                // again, which a later test checks through DeliverByUnlocking.
                EXPECT_EQ(sigismember(&action.sa_mask, SIGUSR1), 1);
            }
            if (remove_explicitly) {
                dispatch.RemoveHandlers();
                ExpectDefaultActions();
            }
        }
        // In the first pass the destructor runs after an explicit removal, so this also shows that
        // doing both leaves the defaults in place.
        ExpectDefaultActions();
    }
}

// Volatile: its store must not sink below the faulting access.
void* volatile g_locked_page = nullptr;
int g_declined_faults = 0;

// Returning false passes the fault on to the next handler; the counter proves that this one was
// asked.
bool DeclineFault(void*, void*) {
    ++g_declined_faults;
    return false;
}

// Takes only a fault at the first byte of the locked page and declines any other. After a true
// result the interrupted instruction runs again and now succeeds, because the page has become
// writable.
bool UnlockPage(void*, void* fault_address) {
    if (fault_address != g_locked_page) {
        return false;
    }
    return mprotect(g_locked_page, 4096, PROT_READ | PROT_WRITE) == 0;
}

// ud2 is two bytes long. The saved instruction pointer must move past it, or returning from the
// signal would run it again without end.
bool SkipUd2(void* context) {
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP] += 2;
    return true;
}

// The store faults once: DeclineFault counts 1 and passes, UnlockPage opens the page, and the
// repeated store writes 42. The later read no longer faults, so the count stays at 1. The ud2 then
// goes to the separate list of illegal-instruction handlers.
TEST(SignalDispatch, RegisteredHandlersTakeFaultsInOrder) {
    // The signal fence keeps the compiler from reading the counter before the faulting store; it
    // cannot know that the store runs a handler that changes the counter.
    EXPECT_EXIT(
        {
            auto& dispatch = Core::SignalDispatch::GetInstance();
            dispatch.AddAccessViolationHandler(&DeclineFault);
            dispatch.AddAccessViolationHandler(&UnlockPage);
            dispatch.AddIllegalInstructionHandler(&SkipUd2);
            g_locked_page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(g_locked_page) = 42;
            __asm__ volatile("ud2");
            std::atomic_signal_fence(std::memory_order_seq_cst);
            std::fprintf(stderr, "value %d, declined %d\n",
                         *static_cast<volatile int*>(g_locked_page), g_declined_faults);
            std::_Exit(0);
        },
        ExitedWithCode(0), "value 42, declined 1");
}

TEST(SignalDispatch, UnclaimedFaultsAndCrashesEndInTheTrap) {
    // `expected` must occur in the child's log and `absent` must not, so a fault reported a second
    // time as another kind fails the case.
    struct Case {
        const char* name;
        void (*statement)();
        const char* expected;
        const char* absent;
    };
    const Case cases[] = {
        {"write fault",
         [] {
             // The pointer variable itself is volatile, so the compiler cannot see the constant
             // address and drop or replace the access.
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
        {"execute fault",
         [] {
             // The page is mapped without any access, so the call faults on fetching its first
             // instruction and not on reading data.
             void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             reinterpret_cast<void (*)()>(page)();
         },
         ": Execute address 0x", "Unhandled signal"},
        {"unclaimed illegal instruction", [] { __asm__ volatile("ud2"); },
         "Unreachable code!\nUnhandled signal 4 at code address 0x", "Unhandled access"},
        // The handlers are gone before the trap, so the trap itself is not reported again.
        {"assertion", [] { ASSERT_MSG(false, "with the dispatcher"); },
         "Assertion Failed!\nwith the dispatcher\n", "Unhandled signal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::Test::TempDir dir;
        // The log is started before the dispatcher is created, so that it is ready when the report
        // is written. Core dumps are turned off because these children are meant to crash.
        EXPECT_EXIT(
            {
                ::Test::DisableCoreDumps();
                ::Test::StartLogIn(dir.path());
                Core::SignalDispatch::GetInstance();
                c.statement();
            },
            KilledBySignal(SIGTRAP), "");
        // The parent owns the folder, so the log is still there after the child has died.
        const std::string log = ::Test::ReadFile(dir / "log.txt");
        EXPECT_THAT(log, HasSubstr(c.expected));
        EXPECT_THAT(log, Not(HasSubstr(c.absent)));
    }
}

// A served function that follows the pointer it is given, as a served call given a wild string
// does.
__attribute__((noinline)) int FollowsItsArgument(const int* pointer) {
    // The volatile read makes the load really happen inside this function, which is what places
    // the fault there.
    const int value = *static_cast<const volatile int*>(pointer);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return value + 1;
}

// Calls `function(argument)` from code in a page of its own, as guest code outside every host
// object calls a served function.
int CallFromOutside(int (*function)(const int*), const int* argument) {
    // The stack pointer is 8 off a 16-byte boundary on entry; subtracting 8 restores the alignment
    // the calling convention asks for at the call. The function's result stays in eax, since
    // nothing after the call touches it.
    unsigned char code[] = {
        0x48, 0x83, 0xEC, 0x08,                   // sub rsp, 8
        0x48, 0xBF, 0,    0,    0, 0, 0, 0, 0, 0, // mov rdi, argument
        0x48, 0xB8, 0,    0,    0, 0, 0, 0, 0, 0, // mov rax, function
        0xFF, 0xD0,                               // call rax
        0x48, 0x83, 0xC4, 0x08,                   // add rsp, 8
        0xC3,                                     // ret
    };
    // Offset 6 is the operand of the first mov: 4 bytes of sub plus 2 opcode bytes. The second
    // operand starts at 16, after another 8 operand bytes and 2 opcode bytes. Changing an
    // instruction moves these offsets.
    std::memcpy(code + 6, &argument, 8);
    const auto address = reinterpret_cast<std::uintptr_t>(function);
    std::memcpy(code + 16, &address, 8);
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::memcpy(page, code, sizeof(code));
    // The page is filled while writable and only then made executable, so it is never both at
    // once.
    mprotect(page, 4096, PROT_READ | PROT_EXEC);
    return reinterpret_cast<int (*)()>(page)();
}

// A served call that faults on what the guest gave it ends in the trap, and the report names
// the call; a fault outside any served call names none.
TEST(SignalDispatch, AFaultInsideAServedCallNamesTheCall) {
    // Both passes register the function and make it read address 0x10; only the caller differs.
    // The name in the report must therefore depend on the call having come from outside the host
    // objects, not on the faulting function alone.
    for (const bool served : {true, false}) {
        SCOPED_TRACE(served);
        ::Test::TempDir dir;
        EXPECT_EXIT(
            {
                ::Test::DisableCoreDumps();
                ::Test::StartLogIn(dir.path());
                Core::SignalDispatch::GetInstance();
                Core::Linker::Instance().GetHLESymbols().AddSymbol(
                    "FaultProbeNid", "libFaultProbe", 1, "libFaultProbe",
                    reinterpret_cast<std::uint64_t>(&FollowsItsArgument),
                    Core::Loader::SymbolType::Function);
                const int* const wild = reinterpret_cast<const int*>(0x10);
                std::fprintf(stderr, "%d",
                             served ? CallFromOutside(&FollowsItsArgument, wild)
                                    : FollowsItsArgument(wild));
            },
            KilledBySignal(SIGTRAP), "");
        const std::string log = ::Test::ReadFile(dir / "log.txt");
        EXPECT_THAT(log, HasSubstr("Unhandled access violation at code address 0x"));
        if (served) {
            // The library and the NID are the ones given to AddSymbol, which is how the report is
            // tied to the registered entry.
            EXPECT_THAT(log, HasSubstr("Read address 0x10 inside the served call unnamed "
                                       "(libFaultProbe, NID FaultProbeNid)"));
        } else {
            EXPECT_THAT(log, Not(HasSubstr("inside the served call")));
        }
    }
}

// What the guest side saw of the signals handed to it.
int g_delivered_signal = 0;
bool g_usr1_unblocked_at_delivery = false;
int g_pending_deliveries = 0;

// Records the signal and the mask in force, then resolves the fault the way UnlockPage does, so
// that the interrupted store can be repeated.
bool DeliverByUnlocking(int host_signal, siginfo_t* info, void* context) {
    g_delivered_signal = host_signal;
    sigset_t blocked;
    // With a null new set the call only reads the current mask, and its first argument has no
    // effect.
    pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
    g_usr1_unblocked_at_delivery = sigismember(&blocked, SIGUSR1) == 0;
    return UnlockPage(context, info->si_addr);
}

// Returning true claims the signal, so the interrupted code goes on.
bool DeliverAndResume(int host_signal, siginfo_t*, void*) {
    g_delivered_signal = host_signal;
    return true;
}

// Returning false leaves the signal unclaimed, though the call is still recorded.
bool DeliverNothing(int host_signal, siginfo_t*, void*) {
    g_delivered_signal = host_signal;
    return false;
}

// The registered handler is asked first and declines, which gives the count of 1; only then does
// the guest side get signal 11, SIGSEGV. It unlocks the page and the repeated store writes 7.
TEST(SignalDispatch, UnclaimedFaultGoesToTheGuestDeliveryWithSigusr1Unblocked) {
    EXPECT_EXIT(
        {
            auto& dispatch = Core::SignalDispatch::GetInstance();
            dispatch.AddAccessViolationHandler(&DeclineFault);
            dispatch.SetGuestSignalDelivery({.deliver = &DeliverByUnlocking});
            g_locked_page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(g_locked_page) = 7;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            std::fprintf(stderr, "value %d, declined %d, signal %d, usr1 unblocked %d\n",
                         *static_cast<volatile int*>(g_locked_page), g_declined_faults,
                         g_delivered_signal, g_usr1_unblocked_at_delivery);
            std::_Exit(0);
        },
        ExitedWithCode(0), "value 7, declined 1, signal 11, usr1 unblocked 1");
}

// A signal nobody takes ends the program by itself when a process sent it (kill, abort), and in
// the trap when the code that ran caused it.
TEST(SignalDispatch, OtherSignalsGoToTheGuestDeliveryOrEndTheProgram) {
    // SIGILL reaches the guest only after the illegal-instruction handlers declined it.
    for (const int sig : {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGSYS}) {
        SCOPED_TRACE(sig);
        // The print is reached only if raise returns, which shows that a claimed signal lets the
        // program continue.
        EXPECT_EXIT(
            {
                auto& dispatch = Core::SignalDispatch::GetInstance();
                dispatch.AddIllegalInstructionHandler([](void*) { return false; });
                dispatch.SetGuestSignalDelivery({.deliver = &DeliverAndResume});
                raise(sig);
                std::fprintf(stderr, "resumed after %d\n", g_delivered_signal);
                std::_Exit(0);
            },
            ExitedWithCode(0), "resumed after " + std::to_string(sig));

        ::Test::TempDir dir;
        // The child must die from the raised signal itself, not from SIGTRAP as it does after a
        // fault. raise counts as sent by a process, here the child itself.
        EXPECT_EXIT(
            {
                ::Test::DisableCoreDumps();
                ::Test::StartLogIn(dir.path());
                Core::SignalDispatch::GetInstance().SetGuestSignalDelivery(
                    {.deliver = &DeliverNothing});
                raise(sig);
            },
            KilledBySignal(sig), "");
        const std::string log = ::Test::ReadFile(dir / "log.txt");
        // sigabbrev_np gives the name without its prefix: for SIGILL the line reads "Orvane: ended
        // by SIGILL (signal 4), sent by process ".
        EXPECT_THAT(log, HasSubstr("Orvane: ended by SIG" + std::string{sigabbrev_np(sig)} +
                                   " (signal " + std::to_string(sig) + "), sent by process "));
        EXPECT_THAT(log, Not(HasSubstr("Unreachable code!")));
    }

    // The same kind of signal from a fault of the running code.
    ::Test::TempDir dir;
    // The volatile operands keep the compiler from working out the division in advance. On x86
    // dividing an integer by zero raises SIGFPE, so here the signal comes from the code itself and
    // the run ends in the trap.
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            ::Test::StartLogIn(dir.path());
            Core::SignalDispatch::GetInstance().SetGuestSignalDelivery(
                {.deliver = &DeliverNothing});
            volatile int seven = 7;
            volatile int zero = 0;
            std::fprintf(stderr, "%d", seven / zero);
        },
        KilledBySignal(SIGTRAP), "");
    const std::string log = ::Test::ReadFile(dir / "log.txt");
    EXPECT_THAT(log, HasSubstr("Unreachable code!\nUnhandled signal " + std::to_string(SIGFPE) +
                               " at code address 0x"));
    // A fault must not also be reported as a signal that a process sent.
    EXPECT_THAT(log, Not(HasSubstr("Orvane: ended by")));
}

TEST(SignalDispatch, Sigusr1DeliversPendingGuestSignalsWhenTheGuestSideIsThere) {
    // Three signals are raised but two deliveries expected, since the first comes before
    // deliver_pending is set. raise returns only after the handler has run in this thread, so the
    // count is final when it is printed.
    EXPECT_EXIT(
        {
            auto& dispatch = Core::SignalDispatch::GetInstance();
            raise(SIGUSR1); // nothing to deliver to yet: ignored
            dispatch.SetGuestSignalDelivery(
                {.deliver_pending = [](siginfo_t*, void*) { ++g_pending_deliveries; }});
            raise(SIGUSR1);
            raise(SIGUSR1);
            std::fprintf(stderr, "pending deliveries %d\n", g_pending_deliveries);
            std::_Exit(0);
        },
        ExitedWithCode(0), "pending deliveries 2");
}

// Atomic because the handler runs on the worker thread while the main thread polls these values.
std::atomic<bool> g_context_saved{false};
std::atomic<int> g_context_clears{0};
std::atomic<long> g_worker_progress{0};

TEST(SignalDispatch, TimerSignalHoldsAThreadUntilTheNextOne) {
    // The first SIGVTALRM saves the context and keeps the worker inside its handler, so the
    // counter must stand still for 50 milliseconds with no clear. The second one lets it go: the
    // counter moves past held_at and the context has been cleared once. Waiting for the saved
    // context before reading held_at matters, because until then the worker may still be counting.
    EXPECT_EXIT(
        {
            auto& dispatch = Core::SignalDispatch::GetInstance();
            dispatch.SetGuestSignalDelivery({
                .save_suspended_context =
                    [](void* context) {
                        g_context_saved = context != nullptr;
                        return true;
                    },
                .clear_suspended_context = [] { ++g_context_clears; },
            });
            std::atomic<bool> stop{false};
            std::thread worker([&] {
                // The counter is the only sign of life; it stops as soon as the thread is held in
                // the handler.
                while (!stop) {
                    ++g_worker_progress;
                }
            });
            const auto wait_until = [](auto done) {
                while (!done()) {
                    std::this_thread::yield();
                }
            };
            wait_until([] { return g_worker_progress > 0; });
            pthread_kill(worker.native_handle(), SIGVTALRM);
            wait_until([] { return g_context_saved.load(); });
            const long held_at = g_worker_progress;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const bool held = g_worker_progress == held_at && g_context_clears == 0;

            pthread_kill(worker.native_handle(), SIGVTALRM);
            wait_until([&] { return g_worker_progress > held_at; });
            stop = true;
            worker.join();
            std::fprintf(stderr, "held %d, clears %d\n", held, g_context_clears.load());
            std::_Exit(0);
        },
        ExitedWithCode(0), "held 1, clears 1");
}

TEST(SignalDispatch, HandlerListsHaveAFixedRoom) {
    ::Test::TempDir dir;
    // The loop runs up to and including MaxHandlers, one registration more than fits; the 17 in
    // the message means there is room for 16. The last one must end the process instead of being
    // dropped.
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            ::Test::StartLogIn(dir.path());
            auto& dispatch = Core::SignalDispatch::GetInstance();
            for (std::size_t i = 0; i <= Core::SignalDispatch::MaxHandlers; ++i) {
                // The same function is added again and again, so a repeated handler is not merged
                // and takes a place each time.
                dispatch.AddAccessViolationHandler(&DeclineFault);
            }
        },
        KilledBySignal(SIGTRAP), "");
    EXPECT_THAT(::Test::ReadFile(dir / "log.txt"),
                HasSubstr("Too many signal handlers of one kind: 17"));
}

} // namespace
