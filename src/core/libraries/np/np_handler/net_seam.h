// What the handler needs of the network library (UPnP port mapping, the P2P transport) and of
// matchmaking.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "vosnet/client.h"

namespace Libraries::Np::NetSeam {

void SetUPnPMatching2Enabled(bool enabled);
void StartUPnP();
void StopP2P();
// The one client of matchmaking; empty clears it.
void SetMmVosNetClient(std::shared_ptr<VosNet::VosNetClient> client, const std::string& host,
                       std::uint16_t port);
void OnMatchingReply(const VosNet::VosNetClient* client, std::uint16_t command,
                     std::uint64_t packet_id, std::uint8_t error,
                     std::span<const std::uint8_t> body);
void OnRoomEvent(const VosNet::RoomEventInfo& info);
void OnRoomMessage(const VosNet::RoomMessageInfo& info);

} // namespace Libraries::Np::NetSeam
