/*
 * Passes each call straight on to the UPnP client, the P2P transport or matchmaking, with no
 * state, lock or check of its own, so the handler's code depends on these few functions and not on
 * the headers behind them.
 */
#include "core/libraries/np/np_handler/net_seam.h"

#include "core/libraries/net/net_p2p.h"
#include "core/libraries/net/net_upnp.h"
#include "core/libraries/np/np_matching2/np_matching2_mm.h"

namespace Libraries::Np::NetSeam {

void SetUPnPMatching2Enabled(bool enabled) {
    Libraries::Net::UPnPClient::Instance().SetMatching2Enabled(enabled);
}

void StartUPnP() {
    Libraries::Net::UPnPClient::Instance().Start();
}

void StopP2P() {
    Libraries::Net::StopP2P();
}

void SetMmVosNetClient(std::shared_ptr<VosNet::VosNetClient> client, const std::string& host,
                       std::uint16_t port) {
    // The shared pointer arrives by value and is moved on, which hands over the caller's reference
    // without taking another.
    NpMatching2::SetMmVosNetClient(std::move(client), host, port);
}

void OnMatchingReply(const VosNet::VosNetClient* client, std::uint16_t command,
                     std::uint64_t packet_id, std::uint8_t error,
                     std::span<const std::uint8_t> body) {
    NpMatching2::OnMatchingReply(client, command, packet_id, error, body);
}

void OnRoomEvent(const VosNet::RoomEventInfo& info) {
    NpMatching2::DeliverRoomEvent(info);
}

void OnRoomMessage(const VosNet::RoomMessageInfo& info) {
    NpMatching2::DeliverRoomMessage(info);
}

} // namespace Libraries::Np::NetSeam
