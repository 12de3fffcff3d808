// The record of one guest thread and the guest thread running on the calling host thread.
#pragma once

#include <string>

namespace Libraries::Fiber {
struct FiberContext;
}

namespace Libraries::Kernel {

// The guest thread control block.
struct Tcb {
    // The fiber context of the fiber the thread runs; null outside fibers.
    Fiber::FiberContext* tcb_fiber = nullptr;
};

struct Pthread {
    std::string name;
    Tcb* tcb = nullptr;
};

// The guest thread of the calling host thread; null on the program's own threads. Set by the
// guest thread start routine before any guest code runs.
extern thread_local Pthread* CurrentPthread;

} // namespace Libraries::Kernel
