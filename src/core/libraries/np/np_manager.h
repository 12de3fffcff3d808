// The console NP manager library, as far as the user service reaches it: sign-in state changes
// that follow the users' logins and logouts. Online play is not served yet, so every login or
// logout becomes a "signed out" state change, queued for the game's NP state callbacks.
#pragma once

#include <cstdint>
#include <vector>

namespace Libraries::Np::NpManager {

enum class OrbisNpState : std::int32_t {
    Unknown = 0,
    SignedOut = 1,
    SignedIn = 2,
};

struct StateEvent {
    std::int32_t user_id;
    OrbisNpState state;
};

// Called by the user service each time the game takes a user-service event, after it has left
// that queue. Type 0 is a login, 1 a logout; other types are ignored.
void OnUserLoginEvent(std::int32_t event_type, std::int32_t user_id);

// Moves the queued state changes out, oldest first, leaving the queue empty.
std::vector<StateEvent> TakeStateEvents();

} // namespace Libraries::Np::NpManager
