// The process-wide bridge from the NP libraries to the users' online sessions. No online
// session is made yet: every user is signed out.
#pragma once

#include <cstdint>

#include "core/libraries/np/np_types.h"

namespace Libraries::Np {

class NpHandler {
public:
    // Created on first use; callers never free it.
    static NpHandler& Instance();

    // Whether the user has an online session whose client is logged in.
    bool IsSignedIn(std::int32_t user_id) const;
    // The NpId of the user's online session; all zero bytes when the user has none.
    OrbisNpId GetNpId(std::int32_t user_id) const;
};

} // namespace Libraries::Np
