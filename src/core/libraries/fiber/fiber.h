// The fiber state a guest thread carries while it runs fibers.
#pragma once

#include <cstddef>

namespace Libraries::Fiber {

inline constexpr std::size_t MaxFiberNameLength = 31;

struct Fiber {
    // Zero-terminated, given when the fiber is initialised.
    char name[MaxFiberNameLength + 1];
};

// Reached through the guest thread's TCB while the thread runs fibers.
struct FiberContext {
    Fiber* current_fiber = nullptr;
};

} // namespace Libraries::Fiber
