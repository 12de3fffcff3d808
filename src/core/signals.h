// The process's one host signal handler, the fault handlers registered with it and the hand-over
// of what they leave to the guest's own signal delivery.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <signal.h>

namespace Core {

// Given the host context (a ucontext_t*) and the faulting address; true when the handler dealt
// with the fault and the faulting instruction may run again.
using AccessViolationHandler = bool (*)(void* context, void* fault_address);
// Given the host context; true when the handler dealt with the instruction.
using IllegalInstructionHandler = bool (*)(void* context);

// Writes a readable name of the served function whose code holds `host_address` into `text`
// (at most `size` bytes, terminated); false when no served function holds it.
using ServedCallNamer = bool (*)(std::uint64_t host_address, char* text, std::size_t size);

// The guest side of signal handling, served by the kernel library. Every member may be left
// empty; all of them run inside the host signal handler, on the thread that took the signal.
struct GuestSignalDelivery {
    // Hands a host signal that no host handler claimed to the calling guest thread's delivery.
    // True when a guest handler ran and the thread may go on; false stops the process.
    bool (*deliver)(int host_signal, siginfo_t* info, void* context) = nullptr;
    // SIGUSR1: the calling guest thread delivers its pending guest signals; a handler may
    // change the interrupted context.
    void (*deliver_pending)(siginfo_t* info, void* context) = nullptr;
    // SIGVTALRM: stores the interrupted context in the calling guest thread's record and marks
    // it saved; false on a thread that is not a guest thread.
    bool (*save_suspended_context)(void* context) = nullptr;
    // Clears that mark once the thread is let go again.
    void (*clear_suspended_context)() = nullptr;
};

class SignalDispatch {
public:
    // Room in each handler list; more registrations than this are a host programming error.
    static constexpr std::size_t MaxHandlers = 16;

    // The process-wide dispatcher, created on first use and destroyed at normal exit.
    static SignalDispatch& GetInstance();

    SignalDispatch();
    ~SignalDispatch();
    SignalDispatch(const SignalDispatch&) = delete;
    SignalDispatch& operator=(const SignalDispatch&) = delete;

    // Gives every handled signal its default action back. Ends the process when that fails.
    void RemoveHandlers();

    // Handlers are asked in the order they were added, the first that claims the fault ends the
    // search. Adding is safe while other threads take faults.
    void AddAccessViolationHandler(AccessViolationHandler handler);
    void AddIllegalInstructionHandler(IllegalInstructionHandler handler);

    // Replaces the guest side; until it is set, every unclaimed fault ends the process.
    void SetGuestSignalDelivery(const GuestSignalDelivery& delivery);

    // Lets the report of an unclaimed fault name the served call the guest was in.
    static void SetServedCallNamer(ServedCallNamer namer);

    bool HandleAccessViolation(void* context, void* fault_address) const;
    bool HandleIllegalInstruction(void* context) const;

    // The host signal handler's work for one signal; returns only when the thread may go on.
    void Dispatch(int sig, siginfo_t* info, void* context) const;

private:
    template <typename Handler>
    struct HandlerList {
        std::array<std::atomic<Handler>, MaxHandlers> slots{};
        std::atomic<std::size_t> count{0};
    };

    bool DeliverToGuest(int sig, siginfo_t* info, void* context) const;
    void SuspendForTimerSignal(void* context) const;

    std::mutex registration_mutex;
    HandlerList<AccessViolationHandler> access_violation_handlers;
    HandlerList<IllegalInstructionHandler> illegal_instruction_handlers;
    std::atomic<bool (*)(int, siginfo_t*, void*)> deliver{nullptr};
    std::atomic<void (*)(siginfo_t*, void*)> deliver_pending{nullptr};
    std::atomic<bool (*)(void*)> save_suspended_context{nullptr};
    std::atomic<void (*)()> clear_suspended_context{nullptr};
};

} // namespace Core
