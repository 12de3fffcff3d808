// Reads and writes of the game's records that check the guest memory map first.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/memory.h"

namespace Libraries::QlnPhoto::Guest {

// On failure value keeps what it held, so callers' initial values stand. The bytes are copied, so
// the guest address needs no alignment.
template <typename T>
bool Read(const void* base, std::uint64_t offset, T& value) {
    if (base == nullptr) {
        return false;
    }
    const auto* at = static_cast<const std::uint8_t*>(base) + offset;
    if (!Core::GuestCanRead(at, sizeof(T))) {
        return false;
    }
    std::memcpy(&value, at, sizeof(T));
    return true;
}

// Writes the whole value or nothing; the result tells which, and callers with optional outputs may
// ignore it.
template <typename T>
bool Write(void* base, std::uint64_t offset, const T& value) {
    if (base == nullptr) {
        return false;
    }
    auto* at = static_cast<std::uint8_t*>(base) + offset;
    if (!Core::GuestCanWrite(at, sizeof(T))) {
        return false;
    }
    std::memcpy(at, &value, sizeof(T));
    return true;
}

using Core::GuestMayRead;
using Core::GuestMayWrite;

} // namespace Libraries::QlnPhoto::Guest
