#include "core/libraries/np/np_handler/net_seam.h"

#include "common/logging/log.h"

namespace Libraries::Np::NetSeam {

void SetUPnPMatching2Enabled(bool /*enabled*/) {}

void StartUPnP() {
    LOG_DEBUG(NpHandler, "UPnP port mapping is not served; nothing started");
}

void StopP2P() {}

void SetMmVosNetClient(std::shared_ptr<VosNet::VosNetClient> /*client*/,
                       const std::string& /*host*/, std::uint16_t /*port*/) {}

void OnMatchingReply(std::uint16_t command, std::uint64_t packet_id, std::uint8_t /*error*/,
                     std::span<const std::uint8_t> /*body*/) {
    LOG_DEBUG(NpHandler, "matching reply cmd={} pkt_id={} dropped: matchmaking is not served",
              command, packet_id);
}

} // namespace Libraries::Np::NetSeam
