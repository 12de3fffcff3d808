// Values read where the game's memory or a host record holds them, whatever their alignment.
#pragma once

#include <cstdint>
#include <cstring>

namespace Orvane::Host {

// The value of T at a host address.
template <typename T>
T Load(std::uint64_t address) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}

} // namespace Orvane::Host
