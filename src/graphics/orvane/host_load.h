// Values read where the game's memory or a host record holds them, whatever their alignment.
#pragma once

#include <cstdint>

#include "common/unaligned.h"

namespace Orvane::Host {

// The value of T at a host address.
template <typename T>
T Load(std::uint64_t address) {
    return Common::Load<T>(reinterpret_cast<const void*>(address));
}

} // namespace Orvane::Host
