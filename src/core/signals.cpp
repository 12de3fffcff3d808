#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>

#include "common/assert.h"
#include "common/crash_hooks.h"
#include "common/logging/log.h"
#include "common/signal_context.h"
#include "core/signals.h"

namespace Core {
namespace SignalsDetail {

constexpr std::array HandledSignals{SIGSEGV, SIGBUS,  SIGILL, SIGABRT,  SIGTRAP,
                                    SIGSYS,  SIGUSR1, SIGFPE, SIGVTALRM};
constexpr std::array RestoredSignals{SIGSEGV, SIGBUS,  SIGILL,  SIGFPE,   SIGTRAP,
                                     SIGSYS,  SIGUSR1, SIGABRT, SIGVTALRM};

std::atomic<const SignalDispatch*> g_signal_dispatch{nullptr};

const char* AccessKind(const void* context) {
    if (Common::SignalContextIsExecute(context)) {
        return "Execute";
    }
    return Common::SignalContextIsWrite(context) ? "Write" : "Read";
}

void SignalHandler(int sig, siginfo_t* info, void* context) {
    const SignalDispatch* dispatch = g_signal_dispatch.load(std::memory_order_acquire);
    if (dispatch != nullptr) {
        dispatch->Dispatch(sig, info, context);
        return;
    }
    // Only reachable in the moment between installation and removal by another thread.
    if (sig == SIGUSR1 || sig == SIGVTALRM) {
        return;
    }
    UNREACHABLE_MSG("Unhandled signal {} at code address {}", sig,
                    Common::SignalContextCodeAddress(context));
}

void RestoreDefaultSignalActions() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    bool restored = true;
    for (const int sig : RestoredSignals) {
        restored = sigaction(sig, &action, nullptr) == 0 && restored;
    }
    if (!restored) {
        LOG_CRITICAL(Core, "Failed to remove signal handlers.");
        std::quick_exit(1);
    }
}

template <typename List, typename Handler>
void AddToList(List& list, Handler handler) {
    const std::size_t index = list.count.load(std::memory_order_relaxed);
    ASSERT_MSG(index < list.slots.size(), "Too many signal handlers of one kind: {}", index + 1);
    list.slots[index].store(handler, std::memory_order_relaxed);
    // The handler reads the count first, so a slot is complete before it becomes visible.
    list.count.store(index + 1, std::memory_order_release);
}

std::atomic<ServedCallNamer> served_call_namer{nullptr};

// The served function the guest called and the fault happened under, as the stack shows it:
// the innermost frame of this program whose caller lies in no host object, which is guest
// code. Empty when the fault did not happen inside a served call. Runs only on the way down.
std::string ServedCallOnStack() {
    const ServedCallNamer namer = served_call_namer.load(std::memory_order_acquire);
    Dl_info program{};
    if (namer == nullptr || dladdr(reinterpret_cast<void*>(&ServedCallOnStack), &program) == 0) {
        return {};
    }
    std::array<void*, 64> frames{};
    const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
    for (int i = 1; i < count; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) != 0) {
            continue;
        }
        Dl_info callee{};
        if (dladdr(frames[i - 1], &callee) == 0 || callee.dli_fbase != program.dli_fbase) {
            return {};
        }
        std::array<char, 256> text{};
        if (!namer(reinterpret_cast<std::uint64_t>(frames[i - 1]), text.data(), text.size())) {
            return {};
        }
        return std::string{" inside the served call "} + text.data();
    }
    return {};
}

// A signal that some process sent (kill, or abort() of a thread of ours) rather than a fault of
// the code that runs: nobody took it, so it ends the program by itself, as its sender expects.
// A fault goes on to the fatal trap.
void EndWhenSent(int sig, const siginfo_t* info) {
    if (info->si_code > 0) {
        return;
    }
    const char* name = sigabbrev_np(sig);
    LOG_CRITICAL(Core,
                 "Orvane: ended by SIG{} (signal {}), sent by process {}; the game has no "
                 "handler for it",
                 name != nullptr ? name : "?", sig, info->si_pid);
    Common::CrashBySignal(sig);
}

} // namespace SignalsDetail

SignalDispatch& SignalDispatch::GetInstance() {
    static SignalDispatch instance;
    return instance;
}

SignalDispatch::SignalDispatch() {
    // Installed first, so that a failed installation below still stops with default actions.
    Common::SetSignalHandlerRemovalHook(&SignalsDetail::RestoreDefaultSignalActions);
    SignalsDetail::g_signal_dispatch.store(this, std::memory_order_release);

    struct sigaction action {};
    action.sa_sigaction = &SignalsDetail::SignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGUSR1);
    bool installed = true;
    for (const int sig : SignalsDetail::HandledSignals) {
        installed = sigaction(sig, &action, nullptr) == 0 && installed;
    }
    ASSERT_MSG(installed, "Failed to register signal handlers.");
}

SignalDispatch::~SignalDispatch() {
    RemoveHandlers();
    Common::SetSignalHandlerRemovalHook(nullptr);
    SignalsDetail::g_signal_dispatch.store(nullptr, std::memory_order_release);
    std::scoped_lock lock{registration_mutex};
    access_violation_handlers.count.store(0, std::memory_order_release);
    illegal_instruction_handlers.count.store(0, std::memory_order_release);
}

void SignalDispatch::RemoveHandlers() {
    SignalsDetail::RestoreDefaultSignalActions();
}

void SignalDispatch::AddAccessViolationHandler(AccessViolationHandler handler) {
    std::scoped_lock lock{registration_mutex};
    SignalsDetail::AddToList(access_violation_handlers, handler);
}

void SignalDispatch::AddIllegalInstructionHandler(IllegalInstructionHandler handler) {
    std::scoped_lock lock{registration_mutex};
    SignalsDetail::AddToList(illegal_instruction_handlers, handler);
}

void SignalDispatch::SetGuestSignalDelivery(const GuestSignalDelivery& delivery) {
    std::scoped_lock lock{registration_mutex};
    deliver.store(delivery.deliver, std::memory_order_release);
    deliver_pending.store(delivery.deliver_pending, std::memory_order_release);
    save_suspended_context.store(delivery.save_suspended_context, std::memory_order_release);
    clear_suspended_context.store(delivery.clear_suspended_context, std::memory_order_release);
}

bool SignalDispatch::HandleAccessViolation(void* context, void* fault_address) const {
    const std::size_t count = access_violation_handlers.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        const auto handler = access_violation_handlers.slots[i].load(std::memory_order_relaxed);
        if (handler(context, fault_address)) {
            return true;
        }
    }
    return false;
}

bool SignalDispatch::HandleIllegalInstruction(void* context) const {
    const std::size_t count = illegal_instruction_handlers.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        const auto handler = illegal_instruction_handlers.slots[i].load(std::memory_order_relaxed);
        if (handler(context)) {
            return true;
        }
    }
    return false;
}

bool SignalDispatch::DeliverToGuest(int sig, siginfo_t* info, void* context) const {
    const auto to_guest = deliver.load(std::memory_order_acquire);
    if (to_guest == nullptr) {
        return false;
    }
    if (sig == SIGSEGV || sig == SIGBUS) {
        // A guest handler that runs long must still be reachable by guest signals.
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    }
    return to_guest(sig, info, context);
}

void SignalDispatch::SetServedCallNamer(ServedCallNamer namer) {
    // The first backtrace loads the unwinder: done here, not inside a fault.
    std::array<void*, 2> frames{};
    backtrace(frames.data(), static_cast<int>(frames.size()));
    SignalsDetail::served_call_namer.store(namer, std::memory_order_release);
}

void SignalDispatch::SuspendForTimerSignal(void* context) const {
    const auto save = save_suspended_context.load(std::memory_order_acquire);
    const bool saved = save != nullptr && save(context);
    // SIGVTALRM stays blocked while its handler runs, so the next one waits here for us.
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, SIGVTALRM);
    int received = 0;
    while (sigwait(&wake, &received) != 0) {
    }
    if (saved) {
        if (const auto clear = clear_suspended_context.load(std::memory_order_acquire)) {
            clear();
        }
    }
}

void SignalDispatch::Dispatch(int sig, siginfo_t* info, void* context) const {
    switch (sig) {
    case SIGSEGV:
    case SIGBUS:
        if (HandleAccessViolation(context, info->si_addr) || DeliverToGuest(sig, info, context)) {
            return;
        }
        SignalsDetail::EndWhenSent(sig, info);
        UNREACHABLE_MSG("Unhandled access violation at code address {}: {} address {}{}",
                        Common::SignalContextCodeAddress(context),
                        SignalsDetail::AccessKind(context), info->si_addr,
                        SignalsDetail::ServedCallOnStack());
    case SIGILL:
        if (HandleIllegalInstruction(context)) {
            return;
        }
        [[fallthrough]];
    case SIGTRAP:
    case SIGABRT:
    case SIGFPE:
    case SIGSYS:
        if (DeliverToGuest(sig, info, context)) {
            return;
        }
        SignalsDetail::EndWhenSent(sig, info);
        UNREACHABLE_MSG("Unhandled signal {} at code address {}", sig,
                        Common::SignalContextCodeAddress(context));
    case SIGUSR1:
        if (const auto pending = deliver_pending.load(std::memory_order_acquire)) {
            pending(info, context);
        }
        return;
    case SIGVTALRM:
        SuspendForTimerSignal(context);
        return;
    default:
        return;
    }
}

} // namespace Core
