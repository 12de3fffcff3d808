// The host thread under one guest thread, with the alternate stack its signal handlers run on.
#pragma once

#include <cstddef>
#include <cstdint>

#include <pthread.h>

namespace Core {

class HostThread {
public:
    using StartRoutine = void* (*)(void* arg);

    HostThread() = default;
    // Ending the host thread is Exit's work, on the thread itself.
    ~HostThread() {}

    // Starts a host thread with default attributes running `start(arg)`; the host error number,
    // 0 on success.
    int Create(StartRoutine start, void* arg);

    // On the new thread: records it and gives it its alternate signal stack.
    void Initialize();
    // The same on a signal stack of at least SignalStackSize bytes that the caller owns and
    // reuses once the thread has ended; Exit leaves it alone.
    void Initialize(void* stack, std::size_t size);

    // On the thread itself: takes its own alternate stack down and ends the thread. Does nothing
    // on a thread that was never initialised.
    void Exit();

    pthread_t GetHandle() const {
        return native_handle;
    }
    std::uint64_t GetId() const {
        return native_id;
    }
    void* GetSignalStack() const {
        return signal_stack;
    }
    std::size_t GetSignalStackSize() const {
        return signal_stack_size;
    }

    // max(64 KiB, the host's minimum signal stack) rounded up to a whole page.
    static std::size_t SignalStackSize();

private:
    pthread_t native_handle{};
    bool has_handle = false;
    void* signal_stack = nullptr;
    std::size_t signal_stack_size = 0;
    bool owns_signal_stack = false;
    std::uint64_t native_id = 0;
};

} // namespace Core
