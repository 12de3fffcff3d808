#include <atomic>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <pthread.h>

#include "common/assert.h"
#include "common/crash_hooks.h"
#include "common/logging/log.h"

namespace Common {
namespace {

std::atomic<CrashHook> g_out_of_memory_report{nullptr};
std::atomic<CrashHook> g_signal_handler_removal{nullptr};
std::atomic<CrashHook> g_emergency_shutdown{nullptr};

// The hook has no caller's place to report, so its line names a fixed place of its own.
constexpr unsigned int AssertHookLine = 32;

} // namespace

void SetOutOfMemoryReportHook(CrashHook hook) {
    g_out_of_memory_report.store(hook, std::memory_order_release);
}

void SetSignalHandlerRemovalHook(CrashHook hook) {
    g_signal_handler_removal.store(hook, std::memory_order_release);
}

void SetEmergencyShutdownHook(CrashHook hook) {
    g_emergency_shutdown.store(hook, std::memory_order_release);
}

bool OutOfMemorySeen() {
    return false;
}

namespace {

// What Crash and CrashBySignal do before they end the process.
void RunCrashHooks() {
    if (const CrashHook report = g_out_of_memory_report.load(std::memory_order_acquire)) {
        report();
    }
    // Without a dispatcher no handler of ours is installed, so there is nothing to restore.
    if (const CrashHook remove = g_signal_handler_removal.load(std::memory_order_acquire)) {
        remove();
    }
    if (const CrashHook shutdown = g_emergency_shutdown.load(std::memory_order_acquire)) {
        shutdown();
    } else {
        RunEmergencyShutdown();
    }
}

} // namespace

void Crash() {
    RunCrashHooks();
    __asm__ volatile("int3");
}

void CrashBySignal(int sig) {
    RunCrashHooks();
    EndBySignal(sig);
}

void EndBySignal(int sig) {
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    std::_Exit(128 + sig);
}

void Unreachable() {
    Crash();
    throw std::runtime_error("Unreachable code");
}

} // namespace Common

void assert_fail_debug_msg(const char* msg) {
    using namespace Common::Log;
    if (IsEnabled(Class::Debug, Level::Critical)) {
        // fmt refuses a null C string by throwing, which must not happen on the way down.
        const char* text = msg != nullptr ? msg : "";
        LogMessage(Class::Debug, Level::Critical, __FILE__, Common::AssertHookLine,
                   "assert_fail_debug_msg", "Assertion Failed!\n{}", fmt::make_format_args(text));
    }
    Common::Crash();
}
