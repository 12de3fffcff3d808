// The user-service event queue. It lives below the users store, which fills it; the export
// that drains it lives with the rest of the library in userservice.cpp.
#include <deque>
#include <mutex>

#include "common/logging/log.h"
#include "core/libraries/system/userservice.h"

namespace Libraries::UserService {

namespace UserServiceDetail {
// Filled on the main thread (pads logging users in) and drained by game threads.
std::mutex g_event_mutex;
std::deque<OrbisUserServiceEvent> g_events;
} // namespace UserServiceDetail

void AddUserServiceEvent(OrbisUserServiceEvent event) {
    LOG_DEBUG(Lib_UserService, "Event added to queue: {} {}",
              static_cast<std::uint8_t>(event.eventType), event.userId);
    std::lock_guard lock{UserServiceDetail::g_event_mutex};
    UserServiceDetail::g_events.push_back(event);
}

std::optional<OrbisUserServiceEvent> TakeUserServiceEvent() {
    std::lock_guard lock{UserServiceDetail::g_event_mutex};
    if (UserServiceDetail::g_events.empty()) {
        return std::nullopt;
    }
    const OrbisUserServiceEvent event = UserServiceDetail::g_events.front();
    UserServiceDetail::g_events.pop_front();
    return event;
}

std::size_t QueuedUserServiceEvents() {
    std::lock_guard lock{UserServiceDetail::g_event_mutex};
    return UserServiceDetail::g_events.size();
}

} // namespace Libraries::UserService
