// The game's matchmaking requests as the service's request messages: each builder reads the
// game's request record in place, fills its message, frames it behind its 32-bit length and
// submits it under its command and request event.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "core/libraries/np/np_types.h"

namespace google::protobuf {
// A forward declaration is enough because BuildMmPayload takes the message by reference only, so
// files that include this header need not pull in protobuf's own headers.
class MessageLite;
}

namespace Libraries::Np::NpMatching2 {

// ---- The game's request records (little-endian, the console's offsets) ----

struct OrbisNpMatching2RoomGroupConfig {
    std::uint32_t slotNum;
    std::uint8_t withLabel;
    // The label starts unaligned at offset 5 and runs through 12, which puts withPassword at 13;
    // the two pad bytes then close the record at 16.
    std::uint8_t label[8];
    std::uint8_t withPassword;
    std::uint8_t pad[2];
};
// groupConfig points to an array of these, so the size is also the stride: entry 2 begins 32 bytes
// in. A field added or widened here would shift the entries after the first.
static_assert(sizeof(OrbisNpMatching2RoomGroupConfig) == 16);

// Only the create-join record points to this one, and through a pointer with no count, so it
// stands for a single record and not a list.
struct OrbisNpMatching2SignalingOptParam {
    std::uint8_t type;
    std::uint8_t flag;
    std::uint16_t hubMemberId;
};
static_assert(sizeof(OrbisNpMatching2SignalingOptParam) == 4);

// The room's external attributes as a create-join and a set-external request name them, under
// the same names.
#define MATCHING2_EXTERNAL_ATTR_FIELDS                                                             \
    const OrbisNpMatching2IntAttr* externalSearchIntAttr;                                          \
    std::uint64_t externalSearchIntAttrNum;                                                        \
    const OrbisNpMatching2BinAttr* externalSearchBinAttr;                                          \
    std::uint64_t externalSearchBinAttrNum;                                                        \
    const OrbisNpMatching2BinAttr* externalBinAttr;                                                \
    std::uint64_t externalBinAttrNum;

// The plain form names users by online id, the A form by 64-bit account id.
template <typename User>
struct CreateJoinRoomRequestOf {
    std::uint16_t maxSlot;
    std::uint8_t teamId;
    // Spelled out so that flagAttr lands on offset 8: maxSlot takes bytes 0 and 1, teamId byte 2,
    // and these five the rest.
    std::uint8_t pad[5];
    std::uint32_t flagAttr;
    std::uint32_t worldId;
    std::uint64_t lobbyId;
    const std::uint8_t* roomPassword;
    // Held by pointer, so a null can be told apart from a mask of 0. Like roomPassword and
    // joinGroupLabel it carries no length in the record, unlike the lists, which pair a pointer
    // with a count.
    const std::uint64_t* passwordSlotMask;
    const OrbisNpMatching2RoomGroupConfig* groupConfig;
    // Counts are 64 bits wide and come from the game, so they must be bounded before being
    // multiplied by an element size: 2^60 entries of 16 bytes make 2^64, which wraps to 0.
    std::uint64_t groupConfigNum;
    const std::uint8_t* joinGroupLabel;
    // The two forms differ in what the user pointers lead to. The record keeps its layout, but the
    // element stride changes, so walking a list with the wrong form would read every user after
    // the first from the wrong place.
    const User* allowedUser;
    std::uint64_t allowedUserNum;
    const User* blockedUser;
    std::uint64_t blockedUserNum;
    const OrbisNpMatching2BinAttr* internalBinAttr;
    std::uint64_t internalBinAttrNum;
    // Expands to three pointer and count pairs, 48 bytes at offsets 112 to 159, so
    // memberInternalBinAttr follows at 160.
    MATCHING2_EXTERNAL_ATTR_FIELDS
    const OrbisNpMatching2BinAttr* memberInternalBinAttr;
    std::uint64_t memberInternalBinAttrNum;
    const OrbisNpMatching2SignalingOptParam* sigOptParam;
};
using OrbisNpMatching2CreateJoinRoomRequest = CreateJoinRoomRequestOf<OrbisNpOnlineId>;
using OrbisNpMatching2CreateJoinRoomRequestA = CreateJoinRoomRequestOf<std::uint64_t>;
// The last pointer sits at offset 176 and ends the record at 184. User appears only behind
// pointers, which is why both forms must come to the same size.
static_assert(sizeof(OrbisNpMatching2CreateJoinRoomRequest) == 184);
static_assert(sizeof(OrbisNpMatching2CreateJoinRoomRequestA) == 184);

template <typename User>
struct JoinRoomRequestOf {
    std::uint64_t roomId;
    const std::uint8_t* roomPassword;
    const std::uint8_t* joinGroupLabel;
    const OrbisNpMatching2BinAttr* memberInternalBinAttr;
    std::uint64_t memberInternalBinAttrNum;
    // Keeps teamId at offset 64; with the three pad bytes after teamId, flagAttr then falls on 68.
    // Dropping these bytes would shift all that follows.
    std::uint8_t reserved[24];
    std::uint8_t teamId;
    std::uint8_t pad[3];
    std::uint32_t flagAttr;
    const User* blockedUser;
    std::uint64_t blockedUserNum;
};
using OrbisNpMatching2JoinRoomRequest = JoinRoomRequestOf<OrbisNpOnlineId>;
using OrbisNpMatching2JoinRoomRequestA = JoinRoomRequestOf<std::uint64_t>;
// This holds for the A form too, since User appears there only behind the blockedUser pointer.
static_assert(sizeof(OrbisNpMatching2JoinRoomRequest) == 88);

// This and the next two records have a single field each, so the field's type alone fixes the
// layout: 8 bytes for a room id, 2 for a server id.
struct OrbisNpMatching2LeaveRoomRequest {
    std::uint64_t roomId;
};

struct OrbisNpMatching2GetWorldInfoListRequest {
    std::uint16_t serverId;
};

struct OrbisNpMatching2GetRoomMemberDataExternalListRequest {
    std::uint64_t roomId;
};

struct OrbisNpMatching2IntSearchFilter {
    std::uint8_t op;
    // Explicit padding puts attr at offset 8 instead of leaving its place to the attribute's own
    // alignment. The asserted 16 bytes thus leave 8 for the attribute itself.
    std::uint8_t pad[7];
    OrbisNpMatching2IntAttr attr;
};
static_assert(sizeof(OrbisNpMatching2IntSearchFilter) == 16);

struct OrbisNpMatching2BinSearchFilter {
    std::uint8_t op;
    // Same shape as the integer filter, but the attribute takes 24 bytes, so a list of these
    // advances by 32 and not by 16.
    std::uint8_t pad[7];
    OrbisNpMatching2BinAttr attr;
};
static_assert(sizeof(OrbisNpMatching2BinSearchFilter) == 32);

struct OrbisNpMatching2SearchRoomRequest {
    std::uint8_t reserved[4];
    std::uint32_t worldId;
    std::uint64_t lobbyId;
    std::uint32_t rangeStartIndex;
    std::uint32_t rangeMax;
    std::uint32_t flagFilter;
    std::uint32_t flagAttr;
    const OrbisNpMatching2IntSearchFilter* intFilter;
    std::uint64_t intFilterNum;
    const OrbisNpMatching2BinSearchFilter* binFilter;
    std::uint64_t binFilterNum;
    const std::uint16_t* attrId;
    // Counts ids, not bytes: five ids take up 10 bytes at attrId.
    std::uint64_t attrIdNum;
};
static_assert(sizeof(OrbisNpMatching2SearchRoomRequest) == 80);

struct OrbisNpMatching2GetRoomDataExternalListRequest {
    // Unlike the roomId of the other records, this is a pointer to a list of ids and not an id.
    const std::uint64_t* roomId;
    std::uint64_t roomIdNum;
    const std::uint16_t* attrId;
    std::uint64_t attrIdNum;
};
static_assert(sizeof(OrbisNpMatching2GetRoomDataExternalListRequest) == 32);

// Read alike by the plain and the A call.
struct OrbisNpMatching2GetUserInfoListRequest {
    std::uint8_t reserved[8];
    // Users are named by the full id record here, not by online id or account id, so one record
    // type serves both calls.
    const OrbisNpId* npId;
    std::uint64_t npIdNum;
    const std::uint16_t* attrId;
    std::uint64_t attrIdNum;
    std::int32_t option;
    // The compiler would round 44 up to 48 anyway, as the pointers need 8-byte alignment; naming
    // the bytes makes the layout visible.
    std::uint8_t pad[4];
};
static_assert(sizeof(OrbisNpMatching2GetUserInfoListRequest) == 48);

struct OrbisNpMatching2SetUserInfoRequest {
    std::uint16_t serverId;
    std::uint8_t pad[6];
    const OrbisNpMatching2BinAttr* userBinAttr;
    std::uint64_t userBinAttrNum;
};
static_assert(sizeof(OrbisNpMatching2SetUserInfoRequest) == 24);

// Values of castType in the room message record, which tell what kind of destination its dst union
// holds.
inline constexpr std::uint8_t CastTypeBroadcast = 1;
inline constexpr std::uint8_t CastTypeUnicast = 2;
inline constexpr std::uint8_t CastTypeMulticast = 3;

struct OrbisNpMatching2SendRoomMessageRequest {
    std::uint64_t roomId;
    std::uint8_t castType;
    std::uint8_t pad[7];
    // The arms overlap: unicastTarget shares its bytes with the low end of the memberId pointer.
    // Look at castType before reading either, or a member id such as 3 would be taken for part of
    // an address.
    union {
        std::uint16_t unicastTarget;
        struct {
            const std::uint16_t* memberId;
            std::uint64_t memberIdNum;
        } multicastTarget;
    } dst;
    const std::uint8_t* msg;
    // A 32-bit byte count, unlike the 64-bit list counts. The union is 16 bytes long whichever arm
    // is used, so msg stays at offset 32 and this at 40.
    std::uint32_t msgLen;
    std::int32_t option;
};
static_assert(sizeof(OrbisNpMatching2SendRoomMessageRequest) == 48);

struct OrbisNpMatching2SetRoomDataInternalRequest {
    std::uint64_t roomId;
    std::uint32_t flagFilter;
    std::uint32_t flagAttr;
    const OrbisNpMatching2BinAttr* internalBinAttr;
    std::uint64_t internalBinAttrNum;
    // Holds passwordSlotMask at offset 48; the fields before it end at 32.
    std::uint8_t reserved[16];
    const std::uint64_t* passwordSlotMask;
};
static_assert(sizeof(OrbisNpMatching2SetRoomDataInternalRequest) == 56);

struct OrbisNpMatching2SetRoomMemberDataInternalRequest {
    std::uint64_t roomId;
    std::uint16_t memberId;
    std::uint8_t teamId;
    // Five bytes after teamId at offset 10 bring flagFilter to 16.
    std::uint8_t pad[5];
    std::uint32_t flagFilter;
    std::uint32_t flagAttr;
    const OrbisNpMatching2BinAttr* memberInternalBinAttr;
    std::uint64_t memberInternalBinAttrNum;
};
static_assert(sizeof(OrbisNpMatching2SetRoomMemberDataInternalRequest) == 40);

struct OrbisNpMatching2SetRoomDataExternalRequest {
    std::uint64_t roomId;
    // The same six fields as in the create-join record, here from offset 8. A change to the macro
    // moves both records, and both size assertions would catch a change in its length.
    MATCHING2_EXTERNAL_ATTR_FIELDS
};
static_assert(sizeof(OrbisNpMatching2SetRoomDataExternalRequest) == 56);
#undef MATCHING2_EXTERNAL_ATTR_FIELDS

struct OrbisNpMatching2KickoutRoomMemberRequest {
    std::uint64_t roomId;
    std::uint16_t targetMemberId;
    std::uint8_t kickFlag;
    std::uint8_t pad[5];
};
static_assert(sizeof(OrbisNpMatching2KickoutRoomMemberRequest) == 16);

// ---- Checks made before a request id is drawn ----

// 0, or 0x80550C0A when the record, one of its lists or an attribute's bytes lie outside what
// the game may read, a list has a count without a pointer, or the message could not fit in one
// packet. Every count is bounded before anything is reserved for it. The builders below check
// again and return 0x80550C0A without submitting.
std::int32_t CheckMmRequest(const OrbisNpMatching2CreateJoinRoomRequest* request);
// The overload is picked by record type. The plain and A records are distinct types despite their
// equal size, so passing one where the other is meant does not compile.
std::int32_t CheckMmRequest(const OrbisNpMatching2CreateJoinRoomRequestA* request);
std::int32_t CheckMmRequest(const OrbisNpMatching2JoinRoomRequest* request);
std::int32_t CheckMmRequest(const OrbisNpMatching2JoinRoomRequestA* request);
std::int32_t CheckMmRequest(const OrbisNpMatching2LeaveRoomRequest* request);
std::int32_t CheckMmRequest(const OrbisNpMatching2GetWorldInfoListRequest* request);
std::int32_t CheckMmRequest(const OrbisNpMatching2SearchRoomRequest* request);
std::int32_t CheckMmRequest(const OrbisNpMatching2GetRoomDataExternalListRequest* request);
std::int32_t CheckMmRequest(const OrbisNpMatching2GetRoomMemberDataExternalListRequest* request);
std::int32_t CheckMmRequest(const OrbisNpMatching2GetUserInfoListRequest* request);
std::int32_t CheckMmRequest(const OrbisNpMatching2SetUserInfoRequest* request);
std::int32_t CheckMmRequest(const OrbisNpMatching2SendRoomMessageRequest* request);
std::int32_t CheckMmRequest(const OrbisNpMatching2SetRoomDataInternalRequest* request);
std::int32_t CheckMmRequest(const OrbisNpMatching2SetRoomMemberDataInternalRequest* request);
std::int32_t CheckMmRequest(const OrbisNpMatching2SetRoomDataExternalRequest* request);
std::int32_t CheckMmRequest(const OrbisNpMatching2KickoutRoomMemberRequest* request);

// ---- Builders: each returns MmSubmitRequest's status unchanged ----

std::uint32_t MmCreateJoinRoom(std::uint16_t ctx_id, std::uint32_t req_id,
                               const OrbisNpMatching2CreateJoinRoomRequest* request);
// The record type already tells the A form apart here and for joining, so these builders take no
// flag.
std::uint32_t MmCreateJoinRoomA(std::uint16_t ctx_id, std::uint32_t req_id,
                                const OrbisNpMatching2CreateJoinRoomRequestA* request);
std::uint32_t MmJoinRoom(std::uint16_t ctx_id, std::uint32_t req_id,
                         const OrbisNpMatching2JoinRoomRequest* request);
std::uint32_t MmJoinRoomA(std::uint16_t ctx_id, std::uint32_t req_id,
                          const OrbisNpMatching2JoinRoomRequestA* request);
std::uint32_t MmLeaveRoom(std::uint16_t ctx_id, std::uint32_t req_id,
                          const OrbisNpMatching2LeaveRoomRequest* request);
std::uint32_t MmGetWorldInfoList(std::uint16_t ctx_id, std::uint32_t req_id,
                                 const OrbisNpMatching2GetWorldInfoListRequest* request);
// One record type serves both calls here, so the caller has to say which form it is through
// a_variant; the record itself cannot show it.
std::uint32_t MmSearchRoom(std::uint16_t ctx_id, std::uint32_t req_id,
                           const OrbisNpMatching2SearchRoomRequest* request, bool a_variant);
std::uint32_t
MmGetRoomDataExternalList(std::uint16_t ctx_id, std::uint32_t req_id,
                          const OrbisNpMatching2GetRoomDataExternalListRequest* request,
                          bool a_variant);
std::uint32_t
MmGetRoomMemberDataExternalList(std::uint16_t ctx_id, std::uint32_t req_id,
                                const OrbisNpMatching2GetRoomMemberDataExternalListRequest* request,
                                bool a_variant);
std::uint32_t MmGetUserInfoList(std::uint16_t ctx_id, std::uint32_t req_id,
                                const OrbisNpMatching2GetUserInfoListRequest* request,
                                bool a_variant);
std::uint32_t MmSetUserInfo(std::uint16_t ctx_id, std::uint32_t req_id,
                            const OrbisNpMatching2SetUserInfoRequest* request);
// Destinations are 16-bit member ids, not users, so the record has a single form.
std::uint32_t MmSendRoomMessage(std::uint16_t ctx_id, std::uint32_t req_id,
                                const OrbisNpMatching2SendRoomMessageRequest* request);
std::uint32_t MmSetRoomDataInternal(std::uint16_t ctx_id, std::uint32_t req_id,
                                    const OrbisNpMatching2SetRoomDataInternalRequest* request);
std::uint32_t
MmSetRoomMemberDataInternal(std::uint16_t ctx_id, std::uint32_t req_id,
                            const OrbisNpMatching2SetRoomMemberDataInternalRequest* request);
std::uint32_t MmSetRoomDataExternal(std::uint16_t ctx_id, std::uint32_t req_id,
                                    const OrbisNpMatching2SetRoomDataExternalRequest* request);
std::uint32_t MmKickoutRoomMember(std::uint16_t ctx_id, std::uint32_t req_id,
                                  const OrbisNpMatching2KickoutRoomMemberRequest* request);

// ---- Shared helpers ----

// The message serialised behind its length as a little-endian u32.
std::vector<std::uint8_t> BuildMmPayload(const google::protobuf::MessageLite& message);
// One Info line each; `list` carries its leading blanks.
void LogBinAttr(std::string_view list, std::uint64_t index, const OrbisNpMatching2BinAttr& attr);
void LogIntAttr(std::string_view list, std::uint64_t index, const OrbisNpMatching2IntAttr& attr);

} // namespace Libraries::Np::NpMatching2
