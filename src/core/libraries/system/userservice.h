// The console user service, as far as the local users store needs it: the process-wide queue
// of login and logout events that the game drains with sceUserServiceGetEvent.
#pragma once

#include <cstdint>
#include <optional>

namespace Libraries::UserService {

enum class OrbisUserServiceEventType : std::uint32_t {
    Login = 0,
    Logout = 1,
};

struct OrbisUserServiceEvent {
    OrbisUserServiceEventType eventType;
    std::int32_t userId;
};
static_assert(sizeof(OrbisUserServiceEvent) == 8);

// Appends the event at the back of the queue.
void AddUserServiceEvent(OrbisUserServiceEvent event);

// Takes the event at the front of the queue, or nothing when it is empty.
std::optional<OrbisUserServiceEvent> TakeUserServiceEvent();

} // namespace Libraries::UserService
