// Reading a value out of raw bytes that need not be aligned for its type.
#pragma once

#include <cstring>
#include <type_traits>

namespace Common {

// The T whose bytes stand at `at`, in the host's byte order.
template <typename T>
T Load(const void* at) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

} // namespace Common
