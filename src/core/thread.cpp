/*
 * Starts a guest thread's host thread, gives it an alternate signal stack and ends it. Create only
 * launches the routine; the new thread then calls Initialize on itself, because pthread_self,
 * gettid and sigaltstack all act on the calling thread. Exit undoes this on that same thread.
 */
#include <algorithm>
#include <cerrno>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/assert.h"
#include "core/guest_host_areas.h"
#include "core/thread.h"

namespace Core {
namespace ThreadDetail {

constexpr std::size_t MinimumSignalStack = 64 * 1024;

std::size_t HostMinimumSignalStack() {
#ifdef _SC_MINSIGSTKSZ
    const long size = sysconf(_SC_MINSIGSTKSZ);
    // sysconf gives -1 when it has no answer, so only a positive size replaces the constant.
    if (size > 0) {
        return static_cast<std::size_t>(size);
    }
#endif
    return MINSIGSTKSZ;
}

} // namespace ThreadDetail

std::size_t HostThread::SignalStackSize() {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size =
        std::max(ThreadDetail::MinimumSignalStack, ThreadDetail::HostMinimumSignalStack());
    // With 4096-byte pages, 65536 stays as it is and 70000 becomes 73728.
    return (size + page - 1) / page * page;
}

int HostThread::Create(StartRoutine start, void* arg) {
    // The new thread records its own handle in Initialize, possibly before this call returns.
    pthread_t started{};
    return pthread_create(&started, nullptr, start, arg);
}

void HostThread::Initialize() {
    const std::size_t size = SignalStackSize();
    void* const stack =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_MSG(stack != MAP_FAILED, "Failed to allocate signal stack: {}", errno);
    Initialize(stack, size);
    // Set after the call, since the two-argument Initialize clears it for stacks the caller owns.
    owns_signal_stack = true;
}

void HostThread::Initialize(void* stack, std::size_t size) {
    native_handle = pthread_self();
    has_handle = true;
    native_id = static_cast<std::uint64_t>(gettid());
    signal_stack = stack;
    signal_stack_size = size;
    owns_signal_stack = false;
    // The game's signal handlers run here, and may hand served calls their locals.
    AddGuestHostArea(signal_stack, signal_stack_size);

    stack_t alternate{};
    alternate.ss_sp = signal_stack;
    alternate.ss_size = signal_stack_size;
    alternate.ss_flags = 0;
    ASSERT_MSG(sigaltstack(&alternate, nullptr) == 0, "Failed to set signal stack: {}", errno);
}

void HostThread::Exit() {
    if (!has_handle) {
        return;
    }
    native_id = 0;
    if (signal_stack != nullptr && owns_signal_stack) {
        stack_t disabled{};
        disabled.ss_flags = SS_DISABLE;
        // Refused while a handler runs on it; the stack must then stay mapped.
        if (sigaltstack(&disabled, nullptr) == 0) {
            // The area is withdrawn before munmap, so it never names addresses the host may
            // already have given to another mapping.
            RemoveGuestHostArea(signal_stack);
            munmap(signal_stack, signal_stack_size);
            signal_stack = nullptr;
            signal_stack_size = 0;
        }
    }
    pthread_exit(nullptr);
}

} // namespace Core
