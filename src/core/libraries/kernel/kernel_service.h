// The kernel service thread "Orvane:KernelServiceThread": one host thread that runs a Boost.Asio
// context whenever another part of the kernel has armed work on it (the event queues' timers).
// Users that arm timers include Asio themselves (with <utility> first: Boost 1.74's Asio uses
// std::exchange without including it, which g++ 12 in C++20 does not forgive).
#pragma once

#include <stop_token>

namespace boost::asio {
class io_context;
}

namespace Libraries::Kernel {

// Timers are created on it; their handlers run on the service thread, one at a time. Never
// destroyed, so timers owned by objects that outlive the service thread stay valid.
extern boost::asio::io_context& KernelServiceContext;

// Call after arming work on the context: the thread runs it even when it was idle.
void WakeKernelService();

// The thread's body; returns once a stop is requested (a run in progress is stopped too).
void KernelServiceLoop(std::stop_token stop);

// Starts the thread, replacing (stopping and joining) one started before.
void StartKernelService();

} // namespace Libraries::Kernel
