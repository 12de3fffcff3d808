// What the library's source files share: log lines under the export's own name, and the reading
// of the game's owner names, which may point anywhere.
#pragma once

#include <cstring>
#include <optional>
#include <string>

#include "common/logging/log.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_tus/np_tus.h"
#include "core/memory.h"

#define TUS_LOG(level, function, ...)                                                              \
    do {                                                                                           \
        if (::Common::Log::IsEnabled(::Common::Log::Class::Lib_NpTus,                              \
                                     ::Common::Log::Level::level)) {                               \
            ::Common::Log::FmtLogMessage(                                                          \
                ::Common::Log::Class::Lib_NpTus, ::Common::Log::Level::level,                      \
                "src/core/libraries/np/np_tus/np_tus", __LINE__, function, __VA_ARGS__);           \
        }                                                                                          \
    } while (0)

namespace Libraries::Np::NpTus {

inline constexpr auto ErrorNullArgument = static_cast<std::int32_t>(0x8055070c);
inline constexpr auto ErrorUnknownId = static_cast<std::int32_t>(0x8055070e);
inline constexpr auto ErrorTooMany = static_cast<std::int32_t>(0x80550706);
inline constexpr auto ErrorUndefinedOpeType = static_cast<std::int32_t>(0x80550711);
inline constexpr auto ErrorSizeMismatch = static_cast<std::int32_t>(0x80550714);
inline constexpr auto ErrorTooManySlots = static_cast<std::int32_t>(0x80550718);
inline constexpr auto ErrorTooManyUsers = static_cast<std::int32_t>(0x80550719);
inline constexpr std::size_t VirtualUserLength = 16;
inline constexpr std::size_t VirtualUserStride = 20;
inline constexpr std::size_t NpIdStride = sizeof(OrbisNpId);

// A text of at most 16 characters the game points at; none when it cannot be read.
inline std::optional<std::string> GuestText16(const char* text) {
    if (text == nullptr) {
        return std::string{};
    }
    const auto length = Core::GuestStringLength(text, VirtualUserLength);
    if (!length) {
        return std::nullopt;
    }
    return std::string(text, *length);
}

// The online-id text of an NP id record; empty for a null pointer.
inline std::optional<std::string> OnlineIdText(const OrbisNpId* np_id) {
    if (np_id == nullptr) {
        return std::string{};
    }
    if (!GuestRecordReadable(np_id)) {
        return std::nullopt;
    }
    return GuestFieldText(np_id->handle.data);
}

// For argument lines: what can be read of a text, else nothing.
inline std::string LogText(const char* text) {
    return GuestText16(text).value_or(std::string{});
}
inline std::string LogText(const OrbisNpId* np_id) {
    return OnlineIdText(np_id).value_or(std::string{});
}

} // namespace Libraries::Np::NpTus
