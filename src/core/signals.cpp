#include <array>
#include <atomic>
#include <cstdlib>

#include <signal.h>
#include <ucontext.h>

#include "common/assert.h"
#include "common/crash_hooks.h"
#include "common/logging/log.h"
#include "core/signals.h"

namespace Core {
namespace {

constexpr std::array HandledSignals{SIGSEGV, SIGBUS,  SIGILL, SIGABRT,  SIGTRAP,
                                    SIGSYS,  SIGUSR1, SIGFPE, SIGVTALRM};
constexpr std::array RestoredSignals{SIGSEGV, SIGBUS,  SIGILL,  SIGFPE,   SIGTRAP,
                                     SIGSYS,  SIGUSR1, SIGABRT, SIGVTALRM};

std::atomic<const SignalDispatch*> g_signal_dispatch{nullptr};

void* SignalCodeAddress(void* raw_context) {
    const auto* context = static_cast<const ucontext_t*>(raw_context);
    return reinterpret_cast<void*>(context->uc_mcontext.gregs[REG_RIP]);
}

bool SignalIsWriteFault(void* raw_context) {
    // Bit 1 of the page-fault error code is set for a write.
    const auto* context = static_cast<const ucontext_t*>(raw_context);
    return (context->uc_mcontext.gregs[REG_ERR] & 0x2) != 0;
}

void HostSignalHandler(int sig, siginfo_t* info, void* raw_context) {
    const SignalDispatch* dispatch = g_signal_dispatch.load(std::memory_order_acquire);
    switch (sig) {
    case SIGSEGV:
    case SIGBUS:
        if (dispatch != nullptr && dispatch->HandleAccessViolation(raw_context, info->si_addr)) {
            return;
        }
        UNREACHABLE_MSG("Unhandled access violation at code address {}: {} address {}",
                        SignalCodeAddress(raw_context),
                        SignalIsWriteFault(raw_context) ? "Write" : "Read", info->si_addr);
    case SIGILL:
        if (dispatch != nullptr && dispatch->HandleIllegalInstruction(raw_context)) {
            return;
        }
        [[fallthrough]];
    case SIGTRAP:
    case SIGABRT:
    case SIGFPE:
    case SIGSYS:
        UNREACHABLE_MSG("Unhandled signal {} at code address {}", sig,
                        SignalCodeAddress(raw_context));
    default:
        // SIGUSR1 and SIGVTALRM carry requests between guest threads; nothing sends them yet.
        return;
    }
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

} // namespace

SignalDispatch& SignalDispatch::GetInstance() {
    static SignalDispatch instance;
    return instance;
}

SignalDispatch::SignalDispatch() {
    // Installed first, so that a failed installation below still stops with default actions.
    Common::SetSignalHandlerRemovalHook(&RestoreDefaultSignalActions);
    g_signal_dispatch.store(this, std::memory_order_release);

    struct sigaction action {};
    action.sa_sigaction = &HostSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGUSR1);
    bool installed = true;
    for (const int sig : HandledSignals) {
        installed = sigaction(sig, &action, nullptr) == 0 && installed;
    }
    ASSERT_MSG(installed, "Failed to register signal handlers.");
}

SignalDispatch::~SignalDispatch() {
    RemoveHandlers();
    Common::SetSignalHandlerRemovalHook(nullptr);
    g_signal_dispatch.store(nullptr, std::memory_order_release);
    access_violation_handlers.clear();
    illegal_instruction_handlers.clear();
}

void SignalDispatch::RemoveHandlers() {
    RestoreDefaultSignalActions();
}

void SignalDispatch::AddAccessViolationHandler(AccessViolationHandler handler) {
    access_violation_handlers.push_back(handler);
}

void SignalDispatch::AddIllegalInstructionHandler(IllegalInstructionHandler handler) {
    illegal_instruction_handlers.push_back(handler);
}

bool SignalDispatch::HandleAccessViolation(void* context, void* fault_address) const {
    for (const AccessViolationHandler handler : access_violation_handlers) {
        if (handler(context, fault_address)) {
            return true;
        }
    }
    return false;
}

bool SignalDispatch::HandleIllegalInstruction(void* context) const {
    for (const IllegalInstructionHandler handler : illegal_instruction_handlers) {
        if (handler(context)) {
            return true;
        }
    }
    return false;
}

} // namespace Core
