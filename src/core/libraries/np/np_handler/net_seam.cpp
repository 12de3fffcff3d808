#include "core/libraries/np/np_handler/net_seam.h"

#include "common/logging/log.h"
#include "core/libraries/net/net_p2p.h"
#include "core/libraries/net/net_upnp.h"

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

void SetMmVosNetClient(std::shared_ptr<VosNet::VosNetClient> /*client*/,
                       const std::string& /*host*/, std::uint16_t /*port*/) {}

void OnMatchingReply(std::uint16_t command, std::uint64_t packet_id, std::uint8_t /*error*/,
                     std::span<const std::uint8_t> /*body*/) {
    LOG_DEBUG(NpHandler, "matching reply cmd={} pkt_id={} dropped: matchmaking is not served",
              command, packet_id);
}

} // namespace Libraries::Np::NetSeam
