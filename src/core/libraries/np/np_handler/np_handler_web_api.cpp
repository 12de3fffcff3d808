// Push events from the online service: each one goes to the web API library's queue, which
// hands it to the game at its next sceNpCheckCallback; session invitations among them are also
// kept as the user's pending invitations.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/logging/log.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_web_api/np_web_api_push_queue.h"
#include "vosnet/packet.h"

namespace Libraries::Np {

// Turns each push event into a queue entry for the web API library and then, for the session
// invitation service, into a stored invitation as well. Missing sender and receiver details are
// filled in from the extended data or the user's own record before the event is queued. Storing
// replaces an entry with the same id and keeps the list within MaxPendingInvitations. The lists
// and their warning flags share invitation_mutex.
void NpHandler::RecordSessionInvitation(std::int32_t user_id, SessionInvitation invitation) {
    std::lock_guard lock{invitation_mutex};
    auto& list = invitations[user_id];
    std::erase_if(list, [&](const SessionInvitation& stored) {
        return stored.invitation_id == invitation.invitation_id;
    });
    // Limits the warning to one for each time the list fills up; it is armed again once an
    // invitation arrives while there is room.
    bool& logged = invitation_cap_logged[user_id];
    if (list.size() < MaxPendingInvitations) {
        logged = false;
    } else {
        // Leaves one place free for the push below. With a cap of 3 and 3 entries, the first goes,
        // 2 stay and the new one makes 3 again. New entries go to the end, so the front holds the
        // oldest.
        list.erase(list.begin(), list.end() - (MaxPendingInvitations - 1));
        if (!logged) {
            logged = true;
            LOG_WARNING(NpHandler,
                        "user_id={} has {} pending session invitations: dropping the oldest",
                        user_id, MaxPendingInvitations);
        }
    }
    list.push_back(std::move(invitation));
}

void NpHandler::OnWebApiPushEvent(std::int32_t user_id, const VosNet::WebApiPushEventInfo& info) {
    LOG_INFO(NpHandler, "user_id={} WebApiPushEvent svc='{}' type='{}' bytes={}", user_id,
             VosNet::EscapeForLog(info.service), VosNet::EscapeForLog(info.type), info.data.size());

    NpWebApi::PushEvent event;
    event.userId = user_id;
    event.serviceName = info.service;
    event.serviceLabel = info.context;
    event.dataType = info.type;
    event.data = info.data;
    event.extdData = info.extended_data;
    if (!info.from.empty()) {
        event.fromOnlineId = OnlineIdFromText(info.from);
        event.hasFromOnlineId = true;
    }
    if (!info.to.empty()) {
        event.toOnlineId = OnlineIdFromText(info.to);
        event.hasToOnlineId = true;
    }
    event.toAccountId = info.to_account_id != 0 ? info.to_account_id : GetAccountId(user_id);
    event.fromAccountId = info.from_account_id;
    // An id absent from the event itself may still stand in the extended data as decimal text;
    // text that is no number gives 0.
    if (event.fromAccountId == 0) {
        const auto pair = std::ranges::find(info.extended_data, std::string{"fromAccountId"},
                                            &std::pair<std::string, std::string>::first);
        if (pair != info.extended_data.end()) {
            event.fromAccountId = std::strtoull(pair->second.c_str(), nullptr, 10);
        }
    }
    // An event for this user names the user as receiver even when the server left `to` out.
    if (event.toAccountId != 0 && !event.hasToOnlineId) {
        event.hasToOnlineId = true;
        // np_ids is read under handler_mutex, held for this copy only.
        std::lock_guard lock{handler_mutex};
        if (const auto it = np_ids.find(user_id); it != np_ids.end()) {
            std::memcpy(event.toOnlineId.data, it->second.handle.data,
                        sizeof(event.toOnlineId.data));
        }
    }
    // Taken before the move on the next line empties the event.
    const std::uint64_t from_account_id = event.fromAccountId;
    NpWebApi::enqueuePushEvent(std::move(event));

    if (info.service != "sessionInvitation") {
        return;
    }
    SessionInvitation invitation;
    // If a key occurs twice the last one counts. A validUntil that is no number becomes 0, which
    // means no expiry.
    for (const auto& [key, value] : info.extended_data) {
        if (key == "validUntil") {
            invitation.valid_until = std::strtoll(value.c_str(), nullptr, 10);
        } else if (key == "sessionId") {
            invitation.session_id = value;
        } else if (key == "invitationId") {
            invitation.invitation_id = value;
        }
    }
    // The event has been queued by now; only the pending entry is skipped.
    if (invitation.session_id.empty()) {
        return;
    }
    invitation.from_online_id = info.from;
    invitation.to_online_id = info.to;
    invitation.from_account_id = from_account_id;
    RecordSessionInvitation(user_id, std::move(invitation));
}

} // namespace Libraries::Np
