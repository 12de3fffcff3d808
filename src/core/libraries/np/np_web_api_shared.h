// What the two web API libraries do alike: the lock their contexts are guarded by, the poll that
// lets another thread finish with a record, a request's time-out start, and error codes as the
// logs show them.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/libraries/kernel/time.h"

namespace Libraries::Np::WebApiShared {

inline constexpr std::uint32_t TeardownPollMicroseconds = 50'000;

using LibraryLock = std::unique_lock<std::recursive_mutex>;

// Sleeps one poll with one level of `lock` given up.
inline void PollWithout(LibraryLock& lock, std::uint32_t microseconds = TeardownPollMicroseconds) {
    lock.unlock();
    Kernel::sceKernelUsleep(microseconds);
    lock.lock();
}

// Starts the request's time-out, once, when its exchange begins; none when it has no time-out.
template <typename Request>
void ArmDeadline(Request& request) {
    std::scoped_lock lock{request.library->mutex};
    if (request.timeout != 0 && request.deadline == 0) {
        request.deadline = Kernel::sceKernelGetProcessTime() + request.timeout;
    }
}

constexpr std::uint32_t Hex(std::int32_t code) {
    return static_cast<std::uint32_t>(code);
}

} // namespace Libraries::Np::WebApiShared
