// Matchmaking over the online service: the binding to the signed-in user's client, the
// requests sent on it and remembered until their replies, the replies turned into the game's
// context and request events, a peer's signaling endpoint asked of the server, and the start
// and stop requests of a context.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/libraries/np/np_matching2/np_matching2_internal.h"

namespace VosNet {
class VosNetClient;
struct RoomEventInfo;
struct RoomMessageInfo;
} // namespace VosNet

namespace Libraries::Np::NpMatching2 {

// Commands of the matching service.
namespace MmCommand {
inline constexpr std::uint16_t ContextStart = 100;
inline constexpr std::uint16_t CreateRoom = 101;
inline constexpr std::uint16_t JoinRoom = 102;
inline constexpr std::uint16_t LeaveRoom = 103;
inline constexpr std::uint16_t SearchRoom = 104;
inline constexpr std::uint16_t RequestSignalingInfos = 105;
inline constexpr std::uint16_t ContextStop = 106;
inline constexpr std::uint16_t SetUserInfo = 107;
inline constexpr std::uint16_t SetRoomDataInternal = 108;
inline constexpr std::uint16_t SetRoomDataExternal = 109;
inline constexpr std::uint16_t KickoutRoomMember = 110;
inline constexpr std::uint16_t GetWorldInfoList = 111;
inline constexpr std::uint16_t GetRoomDataExternalList = 112;
inline constexpr std::uint16_t GetUserInfoList = 113;
inline constexpr std::uint16_t GetRoomMemberDataExternalList = 114;
inline constexpr std::uint16_t SendRoomMessage = 115;
inline constexpr std::uint16_t SetRoomMemberDataInternal = 116;
} // namespace MmCommand

// Request events the replies complete with (plain form; the A forms where they differ).
namespace MmEvent {
inline constexpr std::uint16_t GetWorldInfoList = 0x0002;
inline constexpr std::uint16_t GetRoomMemberDataExternalList = 0x0003;
inline constexpr std::uint16_t SetRoomDataExternal = 0x0004;
inline constexpr std::uint16_t GetRoomDataExternalList = 0x0005;
inline constexpr std::uint16_t SetUserInfo = 0x0007;
inline constexpr std::uint16_t GetUserInfoList = 0x0008;
inline constexpr std::uint16_t CreateJoinRoom = 0x0101;
inline constexpr std::uint16_t JoinRoom = 0x0102;
inline constexpr std::uint16_t LeaveRoom = 0x0103;
inline constexpr std::uint16_t KickoutRoomMember = 0x0104;
inline constexpr std::uint16_t SearchRoom = 0x0106;
inline constexpr std::uint16_t SendRoomMessage = 0x0108;
inline constexpr std::uint16_t SetRoomDataInternal = 0x0109;
inline constexpr std::uint16_t SetRoomMemberDataInternal = 0x010B;
inline constexpr std::uint16_t GetRoomMemberDataExternalListA = 0x7003;
inline constexpr std::uint16_t GetRoomDataExternalListA = 0x7005;
inline constexpr std::uint16_t CreateJoinRoomA = 0x7101;
inline constexpr std::uint16_t JoinRoomA = 0x7102;
inline constexpr std::uint16_t SearchRoomA = 0x7106;
} // namespace MmEvent

// The request sent and not yet answered, with the client it went out on.
struct PendingMatchingRequest {
    const VosNet::VosNetClient* client = nullptr; // identity only, never called through
    std::uint16_t ctxId = 0;
    std::uint32_t reqId = 0;
    std::uint16_t event = 0;
    bool aVariant = false;
    RequestCallback callback = nullptr;
    void* callbackArg = nullptr;
};

// Binds matchmaking to the client of the user that logged in last; an empty client unbinds it.
// Requests still pending on a client bound before end with their event and 0x80550C0B.
void SetMmVosNetClient(std::shared_ptr<VosNet::VosNetClient> client, std::string_view host,
                       std::uint16_t port);

// What a signed-in client's room notification callbacks call, on its reader thread. The NP
// handler installs them before the client starts, so the reader never sees them change.
void DeliverRoomEvent(const VosNet::RoomEventInfo& info);
void DeliverRoomMessage(const VosNet::RoomMessageInfo& info);

// 0 when sent or answered through an event: matchmaking off, or no logged-in client (the request
// event, or the started event of a context start, carries 0x80550C0B). 0x80550C0B without an
// event for an unknown context and for a context stop without a client (its caller completes
// the stop itself).
std::int32_t MmSubmitRequest(std::uint16_t ctx_id, std::uint32_t req_id, std::uint16_t event,
                             std::uint16_t command, std::vector<std::uint8_t> body,
                             bool a_variant);

// A reply of commands 100 to 200 on `client`'s reader thread. A reply completes only a request
// that was sent on the client that received it.
void OnMatchingReply(const VosNet::VosNetClient* client, std::uint16_t command,
                     std::uint64_t packet_id, std::uint8_t error,
                     std::span<const std::uint8_t> payload);

// The peer's signaling endpoint (network order) as the server knows it; false on any failure,
// at once on a reader thread, after 5 seconds without an answer.
bool RequestSignalingInfos(std::string_view target, std::uint32_t* address, std::uint16_t* port);

void MmContextStart(std::uint16_t ctx_id);
std::int32_t MmContextStop(std::uint16_t ctx_id);

// The body behind a payload's 32-bit length; empty when the range is shorter than 4 bytes or
// than the length says. Bytes after the body are ignored.
std::string ReadMmPayloadBody(const std::uint8_t* begin, const std::uint8_t* end);

// For tests: the number of requests still pending and of command-105 replies kept.
std::size_t PendingMatchingRequestCount();
std::size_t KeptSignalingReplyCount();
// For tests without a server: `entry` pending as if sent on `entry.client` as `packet_id`.
void AddPendingMatchingRequest(const PendingMatchingRequest& entry, std::uint64_t packet_id);

} // namespace Libraries::Np::NpMatching2
