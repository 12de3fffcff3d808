// System code on guest threads: a stoppable worker that runs a host function on a guest thread
// of its own, and the call that switches to another stack.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

namespace Libraries::Kernel {

struct Pthread;

// One guest thread running `function` until Join asks it to stop. Not copied; destruction joins.
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts a guest thread that calls `function` with a token of this object's stop source.
    void Run(std::function<void(std::stop_token)> function);
    // Asks the function to stop and waits for its thread; the object may Run again after.
    void Join();

    bool Joinable() const {
        return thread != nullptr;
    }

private:
    static void* RunThread(void* arg);

    Pthread* thread = nullptr;
    std::function<void(std::stop_token)> function;
    std::stop_source stop_source;
};

// Calls `function(arg)` with the stack and frame pointers at `stack_top` (16-byte aligned) and
// gives back its result once the caller's stack is back.
std::uint64_t CallOnStack(void* arg, std::uint64_t (*function)(void*), void* stack_top);

} // namespace Libraries::Kernel
