// The clock readings of units whose tests step time themselves: a clock in nanoseconds, or the
// test's clock in its place.
#pragma once

#include <chrono>
#include <cstdint>

namespace Orvane::ClockReading {

using Source = std::int64_t (*)();

template <typename Real>
std::int64_t Nanoseconds(Source test) {
    if (test != nullptr) {
        return test();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Real::now().time_since_epoch())
        .count();
}

} // namespace Orvane::ClockReading
