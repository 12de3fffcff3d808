// Matchmaking's side of the NP handler for the fuzz targets that compile the handler without
// the matchmaking library: nothing is bound, matching replies and room notifications go nowhere.
#include "core/libraries/np/np_matching2/np_matching2_mm.h"

namespace Libraries::Np::NpMatching2 {

void SetMmVosNetClient(std::shared_ptr<VosNet::VosNetClient>, std::string_view, std::uint16_t) {}

void OnMatchingReply(const VosNet::VosNetClient*, std::uint16_t, std::uint64_t, std::uint8_t,
                     std::span<const std::uint8_t>) {}

void DeliverRoomEvent(const VosNet::RoomEventInfo&) {}

void DeliverRoomMessage(const VosNet::RoomMessageInfo&) {}

} // namespace Libraries::Np::NpMatching2
