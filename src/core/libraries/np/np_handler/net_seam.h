// What the handler needs of the network library (UPnP port mapping, the P2P transport) and of
// matchmaking. Matchmaking is not served yet: its calls are made where they belong and do
// nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace VosNet {
class VosNetClient;
}

namespace Libraries::Np::NetSeam {

void SetUPnPMatching2Enabled(bool enabled);
void StartUPnP();
void StopP2P();
// The one client of matchmaking; empty clears it.
void SetMmVosNetClient(std::shared_ptr<VosNet::VosNetClient> client, const std::string& host,
                       std::uint16_t port);
void OnMatchingReply(std::uint16_t command, std::uint64_t packet_id, std::uint8_t error,
                     std::span<const std::uint8_t> body);

} // namespace Libraries::Np::NetSeam
