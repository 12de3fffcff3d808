// Whether a whole record the game points at lies in memory the game may read or write (a null
// pointer never does), and the game's texts read with their bounds checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/memory.h"

namespace Libraries::Np {

template <typename T>
bool GuestRecordReadable(const T* record) {
    return record != nullptr && Core::GuestCanRead(record, sizeof(T));
}

template <typename T>
bool GuestRecordWritable(T* record) {
    return record != nullptr && Core::GuestCanWrite(record, sizeof(T));
}

template <typename T>
bool GuestRecordWritableOrNull(T* record) {
    return record == nullptr || Core::GuestCanWrite(record, sizeof(T));
}

// Writes `value` into the game's record when it may be written; a null or unwritable one gets
// nothing.
template <typename T>
void StoreIfWritable(T* record, std::type_identity_t<T> value) {
    if (GuestRecordWritable(record)) {
        *record = value;
    }
}

// Whether `count` records of `size` bytes at `base` are memory the game may write; a null or
// empty array has nothing to write and passes.
inline bool GuestArrayWritableOrNull(void* base, std::uint64_t count, std::size_t size) {
    if (base == nullptr || count == 0) {
        return true;
    }
    if (count > std::numeric_limits<std::uint64_t>::max() / size) {
        return false;
    }
    return Core::GuestCanWrite(base, count * size);
}

// Longer texts than this from the game count as unterminated.
inline constexpr std::size_t MaxGuestText = 64 * 1024;

// A NUL-terminated text the game may read, or none (null, unreadable or unterminated).
inline std::optional<std::string> GuestText(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    const auto length = Core::GuestStringLength(text, MaxGuestText);
    if (!length || *length >= MaxGuestText) {
        return std::nullopt;
    }
    return std::string(text, *length);
}

// A text in a fixed-size field of a game record: up to its NUL or the field's end.
template <std::size_t N>
std::string_view GuestFieldView(const char (&field)[N]) {
    return {field, strnlen(field, N)};
}
template <std::size_t N>
std::string GuestFieldText(const char (&field)[N]) {
    return std::string(GuestFieldView(field));
}

} // namespace Libraries::Np
