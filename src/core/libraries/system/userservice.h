// The console user service: the users a game starts with and sees logged in, their names and
// colours, and the queue of login and logout events. The queue (userservice_events.cpp) sits
// below the users store, which feeds it; the exports and their registration sit above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::UserService {

#include "core/libraries/system/userservice_errors.inc"

// Stands for "no user" where the exports hand out user ids.
constexpr std::int32_t ORBIS_USER_SERVICE_USER_ID_INVALID = -1;

enum class OrbisUserServiceEventType : std::uint32_t {
    Login = 0,
    Logout = 1,
};

struct OrbisUserServiceEvent {
    OrbisUserServiceEventType eventType;
    std::int32_t userId;
};
static_assert(sizeof(OrbisUserServiceEvent) == 8);

// Entry i: the user logged in at player index i + 1, or -1.
struct OrbisUserServiceLoginUserIdList {
    std::int32_t userId[4];
};
static_assert(sizeof(OrbisUserServiceLoginUserIdList) == 16);

// Appends the event at the back of the queue. Any thread.
void AddUserServiceEvent(OrbisUserServiceEvent event);
// Takes the event at the front of the queue, or nothing when it is empty.
std::optional<OrbisUserServiceEvent> TakeUserServiceEvent();
std::size_t QueuedUserServiceEvents();

// Whether a signed-in user's name is answered with the user's online id. Fixed by RegisterLib
// for the whole run.
extern bool online_names_enabled;

std::int32_t sceUserServiceInitialize();
std::int32_t sceUserServiceGetInitialUser(std::int32_t* user_id);
std::int32_t sceUserServiceGetLoginUserIdList(OrbisUserServiceLoginUserIdList* userIdList);
std::int32_t sceUserServiceGetUserColor(std::int32_t user_id, std::int32_t* color);
std::int32_t sceUserServiceGetUserName(std::int32_t user_id, char* user_name, std::size_t size);
// Hands the oldest event to the game, then to the NP manager.
std::int32_t sceUserServiceGetEvent(OrbisUserServiceEvent* event);

// Fixes `online_names_enabled` and registers every export under its four library names.
// Once, on the main thread, before the game runs.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::UserService
