/*
 * Supplies the two callbacks that signal delivery runs when a thread parks on SIGVTALRM and when
 * it is let go. WithSuspendHooks puts them into a delivery record. The interrupted context is kept
 * in the thread's own Pthread record, with context_saved as its mark, while the process-wide
 * atomics carry only the counts.
 */
#include "core/libraries/kernel/thread_suspend.h"

#include <atomic>
#include <cstring>

#include <ucontext.h>

#include "core/libraries/kernel/threads/pthread.h"

namespace Libraries::Kernel {

// The save copies a whole ucontext_t with memcpy, so a smaller buffer in the record would be
// overrun.
static_assert(sizeof(ucontext_t) <= sizeof(Pthread::saved_context));

namespace ThreadSuspendDetail {

std::atomic<bool> g_hooks_in_use{false};
std::atomic<std::uint64_t> g_park_count{0};
std::atomic<std::uint64_t> g_wake_count{0};

// True on every thread, so that the wake is counted on host threads too.
bool SaveOnSignal(void* context) {
    g_park_count.fetch_add(1, std::memory_order_acq_rel);
    SaveSuspendedContext(context);
    return true;
}

void ClearOnSignal() {
    ClearSuspendedContext();
    g_wake_count.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace ThreadSuspendDetail

bool SaveSuspendedContext(void* context) {
    Pthread* const thread = current_thread;
    if (thread == nullptr) {
        return false;
    }
    // The copy comes before the release store, so a reader that sees the mark through an acquire
    // load also sees the complete context.
    std::memcpy(thread->saved_context.data(), context, sizeof(ucontext_t));
    thread->context_saved.store(true, std::memory_order_release);
    return true;
}

void ClearSuspendedContext() {
    if (Pthread* const thread = current_thread) {
        thread->context_saved.store(false, std::memory_order_release);
    }
}

Core::GuestSignalDelivery WithSuspendHooks(Core::GuestSignalDelivery delivery) {
    delivery.save_suspended_context = &ThreadSuspendDetail::SaveOnSignal;
    delivery.clear_suspended_context = &ThreadSuspendDetail::ClearOnSignal;
    ThreadSuspendDetail::g_hooks_in_use.store(true, std::memory_order_release);
    return delivery;
}

bool SuspendHooksInUse() {
    return ThreadSuspendDetail::g_hooks_in_use.load(std::memory_order_acquire);
}

std::uint64_t SignalParkCount() {
    return ThreadSuspendDetail::g_park_count.load(std::memory_order_acquire);
}

std::uint64_t SignalWakeCount() {
    return ThreadSuspendDetail::g_wake_count.load(std::memory_order_acquire);
}

} // namespace Libraries::Kernel
