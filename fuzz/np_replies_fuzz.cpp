// Server bytes into the NP handler: reply bodies into the lookup, authorization-code and trophy
// readers, and notification bodies through the client's decoder into the friend and notice
// handlers. A reader that reports success must hand out what its caller may rely on, and no
// friend list may outgrow its cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_request.h"
#include "vosnet/client.h"
#include "vosnet/packet.h"

namespace {

using Libraries::Np::NpHandler;

constexpr std::int32_t User = 1;
// Friend query, new, lost, status; service unavailable, client rejected.
constexpr std::uint16_t Notifications[] = {5, 6, 7, 8, 18, 19};

void Notify(std::uint16_t type, std::span<const std::uint8_t> body) {
    NpHandler& handler = NpHandler::Instance();
    auto client = std::make_shared<VosNet::VosNetClient>();
    client->on_friend_query = [&](const std::string& npid) { handler.OnFriendQuery(User, npid); };
    client->on_friend_new = [&](const VosNet::FriendInfo& info) {
        handler.OnFriendNew(User, info);
    };
    client->on_friend_lost = [&](const std::string& npid) { handler.OnFriendLost(User, npid); };
    client->on_friend_status = [&](const VosNet::FriendStatusInfo& info) {
        handler.OnFriendStatus(User, info);
    };
    client->on_service_unavailable = [&](const VosNet::ServiceUnavailableInfo& info) {
        handler.OnServiceUnavailable(User, info);
    };
    client->on_client_rejected = [&](const VosNet::ClientRejectedInfo& info) {
        handler.OnClientRejected(User, info);
    };
    client->DispatchPacket(static_cast<std::uint8_t>(VosNet::PacketType::Notification), type, 1,
                           body);
    const auto list = handler.GetFriendList(User);
    constexpr std::size_t Cap = NpHandler::MaxFriendListEntries;
    if (list.friends.size() > Cap || list.received.size() > Cap || list.sent.size() > Cap ||
        list.blocked.size() > Cap) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint8_t selector = data[0];
    const std::uint8_t error = data[1];
    const std::span<const std::uint8_t> body{data + 2, size - 2};
    switch (selector % 4) {
    case 0: {
        const auto reply = NpHandler::DecodeLookupReply(User, 1, error, body);
        if (reply.result == 0 && error != 0) {
            std::abort();
        }
        break;
    }
    case 1: {
        const auto reply = NpHandler::DecodeAuthReply(User, error, body);
        if (reply.result == 0 &&
            (reply.code.empty() ||
             reply.code.size() > Libraries::Np::NpAuth::MaxAuthorizationCodeLength)) {
            std::abort();
        }
        break;
    }
    case 2: {
        const auto held = NpHandler::DecodeTrophySyncReply(error, body);
        if (held && error != 0) {
            std::abort();
        }
        break;
    }
    default:
        Notify(Notifications[error % std::size(Notifications)], body);
        break;
    }
    return 0;
}
