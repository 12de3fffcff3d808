// The console's NP identity records.
#pragma once

#include <cstdint>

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

} // namespace Libraries::Np
