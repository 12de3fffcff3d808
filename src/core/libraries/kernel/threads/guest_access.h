// Typed questions about the guest variables that kernel calls read or write, asked before they
// are touched so that a wild address answers an error instead of ending the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/guest_check.h"

namespace Libraries::Kernel {

// Whether the guest may read (or write) [address, address + size).
bool GuestCanUse(const void* address, std::uint64_t size, bool write);

// The whole variable at `address` may be written (or read); null never may.
template <typename T>
bool GuestWritable(const T* address) {
    return Core::GuestCheck::Remembered(address, sizeof(T), true) ||
           GuestCanUse(address, sizeof(T), true);
}
template <typename T>
bool GuestReadable(const T* address) {
    return Core::GuestCheck::Remembered(address, sizeof(T), false) ||
           GuestCanUse(address, sizeof(T), false);
}

// For records a call takes optionally: null (none given) passes.
template <typename T>
bool NoneOrWritable(const T* address) {
    return address == nullptr || GuestWritable(address);
}
template <typename T>
bool NoneOrReadable(const T* address) {
    return address == nullptr || GuestReadable(address);
}

// Names the guest gives objects are read up to this length and cut there.
constexpr std::size_t MaxGuestName = 255;

// The name at `name`, up to its end or the bound; nothing when a byte before either cannot be
// read.
std::optional<std::string> ReadGuestName(const char* name, std::size_t bound = MaxGuestName);

} // namespace Libraries::Kernel
