// Signaling between the members of a matchmaking room: a signaling transport per other member,
// the members' status, endpoint and round-trip time copied from their transports, the game's
// established and dead events, the teardown of a room's transports, the announcement of a
// started context's user to the signaling server, and the answers of the matchmaking library's
// signaling queries.
#pragma once

#include <cstdint>

#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "core/libraries/np/np_types.h"

namespace Libraries::Np::NpMatching2 {

inline constexpr std::uint16_t SignalingEventDead = 0x5101;
inline constexpr std::uint16_t SignalingEventEstablished = 0x5102;

// Connection info types.
namespace ConnectionInfo {
inline constexpr std::uint32_t Rtt = 1;
inline constexpr std::uint32_t Bandwidth = 2;
inline constexpr std::uint32_t NpId = 3;
inline constexpr std::uint32_t PeerAddress = 4;
inline constexpr std::uint32_t MappedAddress = 5;
inline constexpr std::uint32_t PacketLoss = 6;
inline constexpr std::uint32_t Member = 7;
} // namespace ConnectionInfo

void QueueMatching2SignalingEvent(ContextObject& ctx, std::uint64_t room_id,
                                  std::uint16_t member_id, std::uint16_t event,
                                  std::uint32_t error_code);
// The context leaves the room: its other members are dead to the game, their transports go.
void QueueMatching2DeadForRoomPeers(ContextObject& ctx, std::uint64_t room_id,
                                    std::uint32_t reason);
// Announces the context's user to the signaling server; false when nothing could be sent.
bool SendMatching2StunPing(ContextObject& ctx);
void StopMatching2Signaling();

// 0, or 0x80550C0A for a null buffer, 0x80550E15 for a type the form does not have.
std::int32_t FillMatching2ConnectionInfo(ContextObject& ctx, std::uint64_t room_id,
                                         std::uint16_t member_id, std::uint32_t type,
                                         OrbisNpMatching2SignalingConnectionInfo* info,
                                         bool a_form);
void FillMatching2MappedAddress(OrbisNpMatching2SignalingConnectionInfo* info);
// 0, or 0x80550C0A for a null record or one whose size is not 24.
std::int32_t FillMatching2LocalNetInfo(OrbisNpMatching2SignalingNetInfo* info);
void FillMatching2PingInfo(ContextObject& ctx, CallbackPayload& payload, std::uint64_t room_id);
std::uint32_t GetRoomAverageRtt(ContextObject& ctx, std::uint64_t room_id);
// A member's signaling status as the game reads it (0 inactive, 1 pending, 2 active) with the
// endpoint its transport uses; a member of the room gets its peer entry here when it has none.
std::uint32_t GetMatching2ConnectionStatus(ContextObject& ctx, std::uint64_t room_id,
                                           std::uint16_t member_id, std::uint32_t* addr,
                                           std::uint16_t* port);

} // namespace Libraries::Np::NpMatching2

// The runtime's side: these run with the signaling runtime's state.
namespace Libraries::Np::SignalingHandler {

// After a context's room cache changed: a transport for every other member it should reach.
void RefreshMatching2Peers(NpMatching2::ContextObject& ctx);
// The transports' status, endpoint and round-trip time into the contexts' peer entries.
void SyncMatching2Peers();
// A transport or a connection on it ended. May be called with the signaling lock held.
void NotifyMatching2Dead(std::int32_t transport_id, std::uint32_t reason);
void ReleaseRoomTransports(NpMatching2::ContextObject& ctx, std::uint64_t room_id,
                           std::uint32_t error);
void ReleaseAllRoomTransports(NpMatching2::ContextObject& ctx, std::uint32_t error);
bool FindRoomMemberNpIdByAccountId(std::uint64_t account_id, OrbisNpId* out);

} // namespace Libraries::Np::SignalingHandler
