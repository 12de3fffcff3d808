// vosNet wire format: the 15-byte packet header, packet types, commands and notification types,
// the request body forms, reply splitting and the raw readers beside protobuf (push events).
// Nothing here touches a socket; the client and the test server both frame through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace VosNet {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t ProtocolVersion = 1;
inline constexpr std::size_t HeaderSize = 15;
inline constexpr std::uint32_t MaxPacketSize = 0x800000;
inline constexpr std::size_t MaxBodySize = MaxPacketSize - HeaderSize;
inline constexpr std::size_t ComIdSize = 12;
// An NP communication id, the first bytes of the score, storage and trophy requests.
using ComId = std::array<std::uint8_t, ComIdSize>;

enum class PacketType : std::uint8_t { Request = 0, Reply = 1, Notification = 2, ServerInfo = 3 };

enum class CommandType : std::uint16_t {
    Login = 0,
    AddFriend = 8,
    RemoveFriend = 9,
    BlockUser = 10,
    UnblockUser = 11,
    GetServerFeatures = 12,
    SetClientVersion = 13,
    GetBoardInfo = 30,
    RecordScore = 31,
    RecordScoreGameData = 32,
    GetScoreGameData = 33,
    GetScoreRange = 34,
    GetScoreFriends = 35,
    GetScoreNpId = 36,
    GetScoreAccountId = 37,
    GetScoreGameDataByAccountId = 38,
    GetToken = 39,
    SetAppearOffline = 40,
    LookupOnlineId = 41,
    GetAuthorizationCode = 42,
    ContextStart = 100,
    CreateRoom = 101,
    JoinRoom = 102,
    LeaveRoom = 103,
    SearchRoom = 104,
    RequestSignalingInfos = 105,
    ContextStop = 106,
    SetUserInfo = 107,
    SetRoomDataInternal = 108,
    SetRoomDataExternal = 109,
    KickoutRoomMember = 110,
    GetWorldInfoList = 111,
    GetRoomDataExternalList = 112,
    GetUserInfoList = 113,
    GetRoomMemberDataExternalList = 114,
    SendRoomMessage = 115,
    SetRoomMemberDataInternal = 116,
    TusSetData = 201,
    TusGetData = 202,
    TusSetMultiSlotVariable = 203,
    TusGetMultiSlotVariable = 204,
    TusAddAndGetVariable = 205,
    TusGetMultiSlotDataStatus = 206,
    TusGetMultiUserDataStatus = 207,
    TusGetFriendsDataStatus = 208,
    TusDeleteMultiSlotData = 209,
    TusGetMultiUserVariable = 210,
    TusTryAndSetVariable = 211,
    TusGetFriendsVariable = 212,
    TusDeleteMultiSlotVariable = 213,
    TssGetData = 214,
    UnlockTrophy = 301,
    SyncTrophies = 302,
};

enum class NotificationType : std::uint16_t {
    FriendQuery = 5,
    FriendNew = 6,
    FriendLost = 7,
    FriendStatus = 8,
    RoomEvent = 10,
    RoomMessage = 11,
    WebApiPushEvent = 17,
    ServiceUnavailable = 18,
    ClientRejected = 19,
};

struct PacketHeader {
    std::uint8_t type = 0;
    std::uint16_t command = 0;
    std::uint32_t total_size = 0;
    std::uint64_t packet_id = 0;
};

// Header bytes are read and written field by field, little-endian.
PacketHeader ParseHeader(std::span<const std::uint8_t, HeaderSize> bytes);
void WriteHeader(const PacketHeader& header, std::uint8_t* out);
// Whether a received total size is one a packet may have (15 to 8,388,608 bytes).
constexpr bool IsValidTotalSize(std::uint32_t total_size) {
    return total_size >= HeaderSize && total_size <= MaxPacketSize;
}

// A request packet (type 0). The total size is the payload size + 15 modulo 2^32, as the peer
// expects; callers that must not wrap check the payload against MaxBodySize first.
Bytes BuildPacket(std::uint16_t command, std::uint64_t packet_id,
                  std::span<const std::uint8_t> payload);
// Any packet type; the test server frames replies and notifications with it.
Bytes BuildAnyPacket(PacketType type, std::uint16_t command, std::uint64_t packet_id,
                     std::span<const std::uint8_t> payload);

// Body form M: u32 length, then the bytes of one serialized message.
Bytes WithLength(std::span<const std::uint8_t> message);
template <typename Message>
Bytes SerializeWithLength(const Message& message) {
    const std::string bytes = message.SerializeAsString();
    return WithLength({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}
// Body form C: the 12-byte communication id, then form M of `message`.
Bytes BuildComIdPayload(std::span<const std::uint8_t> com_id,
                        std::span<const std::uint8_t> message);

std::uint16_t ReadU16(std::span<const std::uint8_t> data, std::size_t pos);
std::uint32_t ReadU32(std::span<const std::uint8_t> data, std::size_t pos);
std::uint64_t ReadU64(std::span<const std::uint8_t> data, std::size_t pos);
void WriteU16(std::uint8_t* out, std::uint16_t value);
// Little-endian stores; inline, since the reply fillers write several per record.
inline void WriteU32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}
inline void WriteU64(std::uint8_t* out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}
void AppendU32(Bytes& out, std::uint32_t value);
void AppendString(Bytes& out, std::string_view text);

// A raw string (u32 count, bytes) at `pos`. A count past the end, or fewer than 4 bytes for it,
// gives an empty string; `pos` always advances by 4 plus the bytes actually read.
std::string ReadString(std::span<const std::uint8_t> data, std::size_t& pos);

// A reply body split into its error byte and payload: empty body = error 1.
struct SplitReplyBody {
    std::uint8_t error = 1;
    Bytes payload;
};
SplitReplyBody SplitReply(std::span<const std::uint8_t> body);

// The message bytes of form M starting at `offset`: empty (missing) when the length does not
// fit in what is left or is 0.
std::span<const std::uint8_t> FormMMessage(std::span<const std::uint8_t> body, std::size_t offset);

struct WebApiPushEventInfo {
    std::string service;
    std::uint32_t context = 0;
    std::string type;
    std::string data;
    std::string from;
    std::string to;
    std::vector<std::pair<std::string, std::string>> extended_data;
    std::uint64_t from_account_id = 0;
    std::uint64_t to_account_id = 0;
};
inline constexpr std::uint32_t MaxPushEventPairs = 256;
// Reads a type-17 body; every field that cannot be read stays empty or 0.
WebApiPushEventInfo ReadPushEvent(std::span<const std::uint8_t> body);

// Text from the server made safe for one log line: control bytes become \xNN escapes.
std::string EscapeForLog(std::string_view text);

// The same escapes as a log argument, written straight into the line.
struct LogSafe {
    std::string_view text;
};

} // namespace VosNet

template <>
struct fmt::formatter<VosNet::LogSafe> {
    constexpr auto parse(fmt::format_parse_context& ctx) {
        return ctx.begin();
    }
    fmt::format_context::iterator format(const VosNet::LogSafe& safe,
                                         fmt::format_context& ctx) const;
};
