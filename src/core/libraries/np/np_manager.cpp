#include <mutex>
#include <utility>

#include "common/logging/log.h"
#include "core/libraries/np/np_manager.h"

namespace Libraries::Np::NpManager {

namespace NpManagerDetail {
std::mutex g_event_mutex;
std::vector<StateEvent> g_state_events;
} // namespace NpManagerDetail

void OnUserLoginEvent(std::int32_t event_type, std::int32_t user_id) {
    if (event_type != 0 && event_type != 1) {
        return;
    }
    LOG_DEBUG(Lib_NpManager, "user {} {}: online play is off, signed out", user_id,
              event_type == 0 ? "logged in" : "logged out");
    std::lock_guard lock{NpManagerDetail::g_event_mutex};
    NpManagerDetail::g_state_events.push_back({user_id, OrbisNpState::SignedOut});
}

std::vector<StateEvent> TakeStateEvents() {
    std::lock_guard lock{NpManagerDetail::g_event_mutex};
    return std::exchange(NpManagerDetail::g_state_events, {});
}

} // namespace Libraries::Np::NpManager
