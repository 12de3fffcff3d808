// The console's NP identity records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Libraries::Np {

// Characters padded with NUL bytes; not necessarily terminated within the 16.
struct OrbisNpOnlineId {
    char data[16];
    char term;
    char dummy[3];
};
static_assert(sizeof(OrbisNpOnlineId) == 20);

struct OrbisNpId {
    OrbisNpOnlineId handle;
    std::uint8_t opt[8];
    std::uint8_t reserved[8];
};
static_assert(sizeof(OrbisNpId) == 36);

// The records of an online id's text: its first 16 characters, zeros after.
inline OrbisNpOnlineId OnlineIdFromText(std::string_view text) {
    OrbisNpOnlineId id{};
    std::memcpy(id.data, text.data(), std::min(text.size(), sizeof(id.data)));
    return id;
}
inline OrbisNpId NpIdFromText(std::string_view text) {
    OrbisNpId id{};
    id.handle = OnlineIdFromText(text);
    return id;
}

} // namespace Libraries::Np
