// The matchmaking library's core: the ten contexts with their room caches, the one dispatcher
// thread that calls the game back, and the callback payloads that hold the console structures
// the game reads in its callbacks, built from the service's replies or from a context's cache.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/thread.h"
#include "core/libraries/error_codes.h"
#include "core/libraries/np/np_types.h"

namespace vosnet {
// Declared by name only, so that code including this header does not pull in the generated
// protobuf headers. References and aliases need no more than that, but a source file that
// instantiates WriteRoomShared or WriteMemberIdentity with one of these messages has to include
// the message's full definition first.
class CreateJoinRoomResponse;
class GetRoomDataExternalListReply;
class GetRoomMemberDataExternalListReply;
class GetUserInfoListReply;
class GetWorldInfoListReply;
class LeaveRoomReply;
class MatchingBinAttr;
class MatchingRoomDataExternal;
class MatchingRoomMemberData;
class SearchRoomReply;
} // namespace vosnet

namespace google::protobuf {
// One template parameter, as in protobuf's own declaration, which this has to match wherever both
// are seen. The BinAttrList and RoomDataExternalList aliases below name the incomplete type and
// pass it by reference only.
template <typename T>
class RepeatedPtrField;
} // namespace google::protobuf

namespace VosNet {
// VosNet and vosnet are two namespaces that differ only in case: these are the notification
// structures HandleRoomEvent and HandleRoomMessage take, while the protobuf messages above are in
// the lower-case one.
struct RoomEventInfo;
struct RoomMessageInfo;
} // namespace VosNet

namespace Libraries::Np::NpMatching2 {

#include "core/libraries/np/np_matching2/np_matching2_errors.inc"

// ---- Console structures handed to the game (little-endian, the console's offsets) ----

struct OrbisNpMatching2BinAttr {
    std::uint16_t id;
    // Written out so that the pointer's 8-byte alignment is visible: 2 bytes of id and 6 of
    // padding put `ptr` at offset 8 and `size` at 16, 24 bytes in all. The other `pad` fields in
    // these structures do the same work.
    std::uint8_t pad[6];
    const std::uint8_t* ptr;
    std::uint64_t size;
};
// The game reads these structures by fixed offsets, so the asserts stop the build when a field is
// added or changes width. They check the total only: swapping two fields of equal size would still
// pass, so the order has to be kept by hand.
static_assert(sizeof(OrbisNpMatching2BinAttr) == 24);

struct OrbisNpMatching2IntAttr {
    std::uint16_t id;
    std::uint8_t pad[2];
    std::uint32_t num;
};
static_assert(sizeof(OrbisNpMatching2IntAttr) == 8);

struct OrbisNpMatching2RoomGroup {
    std::uint8_t groupId;
    std::uint8_t hasPasswd;
    std::uint8_t hasLabel;
    std::uint8_t pad;
    std::uint8_t label[8];
    std::uint32_t slotNum;
    std::uint32_t curGroupMemberNum;
};
static_assert(sizeof(OrbisNpMatching2RoomGroup) == 20);

struct OrbisNpMatching2RoomBinAttrInternal {
    std::uint64_t updateDate;
    std::uint16_t updateMemberId;
    std::uint8_t pad[6];
    OrbisNpMatching2BinAttr data;
};
static_assert(sizeof(OrbisNpMatching2RoomBinAttrInternal) == 40);

// Unlike the room's record, this one names no updating member, which makes it 32 bytes instead of
// 40. The two cannot stand in for each other in an array, as every element after the first would
// be read from the wrong offset.
struct OrbisNpMatching2RoomMemberBinAttrInternal {
    std::uint64_t updateDate;
    OrbisNpMatching2BinAttr data;
};
static_assert(sizeof(OrbisNpMatching2RoomMemberBinAttrInternal) == 32);

struct OrbisNpMatching2RoomDataInternal {
    std::uint16_t publicSlotNum;
    std::uint16_t privateSlotNum;
    std::uint16_t openPublicSlotNum;
    std::uint16_t openPrivateSlotNum;
    std::uint16_t maxSlot;
    std::uint16_t serverId;
    std::uint32_t worldId;
    std::uint64_t lobbyId;
    std::uint64_t roomId;
    std::uint64_t passwordSlotMask;
    std::uint64_t joinedSlotMask;
    OrbisNpMatching2RoomGroup* roomGroup;
    std::uint64_t roomGroupNum;
    std::uint32_t flagAttr;
    // Fills the gap after the 4-byte flag word at offset 64, so that the attribute pointer falls
    // on offset 72 and its count on 80, which gives the 88 bytes asserted below.
    std::uint8_t pad[4];
    OrbisNpMatching2RoomBinAttrInternal* roomBinAttrInternal;
    std::uint64_t roomBinAttrInternalNum;
};
static_assert(sizeof(OrbisNpMatching2RoomDataInternal) == 88);

// The owner's bit in a delivered member's flag word.
inline constexpr std::uint32_t MemberOwnerFlag = 0x80000000u;

// What a member's internal record holds after its identity, alike in both forms.
#define MATCHING2_MEMBER_INTERNAL_FIELDS                                                           \
    std::uint16_t memberId;                                                                        \
    std::uint8_t teamId;                                                                           \
    std::uint8_t natType;                                                                          \
    std::uint32_t flagAttr;                                                                        \
    OrbisNpMatching2RoomGroup* roomGroup;                                                          \
    OrbisNpMatching2RoomMemberBinAttrInternal* roomMemberBinAttrInternal;                          \
    std::uint64_t roomMemberBinAttrInternalNum;
// The size of 88 leaves 36 bytes for the NpId: 16 bytes of `next` and `joinDate`, 36 of identity
// and 4 of padding bring the shared fields to offset 56. The A form reaches the same 56 by another
// split, so the two forms differ only in the identity between offsets 16 and 56.
struct OrbisNpMatching2RoomMemberDataInternal {
    OrbisNpMatching2RoomMemberDataInternal* next;
    std::uint64_t joinDate;
    OrbisNpId npId;
    std::uint8_t pad[4];
    MATCHING2_MEMBER_INTERNAL_FIELDS
};
static_assert(sizeof(OrbisNpMatching2RoomMemberDataInternal) == 88);

struct OrbisNpMatching2RoomMemberDataInternalA {
    // Links records of the A form only. The plain record has its link at the same offset and the
    // same total size, so a chain that mixed the forms would still be walked without a crash while
    // the identities in it were misread.
    OrbisNpMatching2RoomMemberDataInternalA* next;
    std::uint64_t joinDate;
    std::uint64_t accountId;
    std::uint32_t platform;
    std::uint8_t pad[4];
    OrbisNpOnlineId onlineId;
    // With an account id of 8 bytes, a platform and padding of 4 each and an online id of 20, the
    // identity ends at offset 52. These 4 bytes bring the shared fields to 56, where the plain
    // form has them too.
    std::uint8_t pad2[4];
    MATCHING2_MEMBER_INTERNAL_FIELDS
};
static_assert(sizeof(OrbisNpMatching2RoomMemberDataInternalA) == 88);
#undef MATCHING2_MEMBER_INTERNAL_FIELDS

// The response holds only pointers and a count, so its 40 bytes are the same for both member
// forms. `me` and `owner` are pointers to member records rather than copies, so the records must
// already be at their final address when the two are set.
template <typename Member>
struct CreateJoinRoomResponseOf {
    OrbisNpMatching2RoomDataInternal* roomDataInternal;
    Member* members;
    std::uint64_t membersNum;
    Member* me;
    Member* owner;
};
using OrbisNpMatching2CreateJoinRoomResponse =
    CreateJoinRoomResponseOf<OrbisNpMatching2RoomMemberDataInternal>;
using OrbisNpMatching2CreateJoinRoomResponseA =
    CreateJoinRoomResponseOf<OrbisNpMatching2RoomMemberDataInternalA>;
static_assert(sizeof(OrbisNpMatching2CreateJoinRoomResponse) == 40);
static_assert(sizeof(OrbisNpMatching2CreateJoinRoomResponseA) == 40);

struct OrbisNpMatching2LeaveRoomResponse {
    std::uint64_t roomId;
};

// Points at one member record, of the A form for contexts of the A variant.
struct OrbisNpMatching2GetRoomMemberDataInternalResponse {
    const void* roomMemberDataInternal;
};
static_assert(sizeof(OrbisNpMatching2GetRoomMemberDataInternalResponse) == 8);

// Read from the game.
struct OrbisNpMatching2GetRoomMemberDataInternalRequest {
    std::uint64_t roomId;
    std::uint16_t memberId;
    std::uint8_t pad[6];
    // This list is in the game's memory and is not copied by the record.
    // CheckRoomMemberDataInternalRequest has to accept the request before an id is read through
    // the pointer.
    const std::uint16_t* attrId;
    // Counts ids, not bytes. At the limit of 65536 ids of 2 bytes each the list spans 131072
    // bytes, and that many entries are enough to name each value a 16-bit id can take.
    std::uint64_t attrIdNum;
};
static_assert(sizeof(OrbisNpMatching2GetRoomMemberDataInternalRequest) == 32);

// The signaling answers of matchmaking. Connection info is a union by info type, as bytes.
struct OrbisNpMatching2SignalingConnectionInfo {
    std::uint8_t bytes[36];
};
static_assert(sizeof(OrbisNpMatching2SignalingConnectionInfo) == 36);

struct OrbisNpMatching2SignalingNetInfo {
    std::uint64_t size;
    std::uint32_t localAddr;
    std::uint32_t mappedAddr;
    std::uint32_t natStatus;
    std::uint32_t reserved;
};
static_assert(sizeof(OrbisNpMatching2SignalingNetInfo) == 24);

struct OrbisNpMatching2SignalingPingInfo {
    std::uint16_t serverId;
    std::uint8_t pad[2];
    std::uint32_t worldId;
    std::uint64_t roomId;
    std::uint32_t rtt;
    std::uint8_t reserved[20];
};
static_assert(sizeof(OrbisNpMatching2SignalingPingInfo) == 40);

// ---- Lists: rooms found, rooms' and members' external data, users, worlds ----

struct OrbisNpMatching2RoomGroupExternal {
    std::uint8_t groupId;
    std::uint8_t hasPasswd;
    std::uint8_t pad[2];
    std::uint32_t slotNum;
    std::uint32_t curGroupMemberNum;
};
static_assert(sizeof(OrbisNpMatching2RoomGroupExternal) == 12);

// The fields both room forms share, up to the owner.
struct RoomDataExternalHead {
    // Untyped because one head serves both room forms. It has to lead to a record of the same form
    // as this one, since the forms are 136 and 168 bytes long and differ from offset 64 onward.
    // Being first in the head, it is also the first field of the whole room record.
    void* next;
    std::uint16_t maxSlot;
    std::uint16_t curMemberNum;
    std::uint32_t flagAttr;
    std::uint16_t serverId;
    std::uint8_t pad[2];
    std::uint32_t worldId;
    std::uint64_t lobbyId;
    std::uint64_t roomId;
    std::uint64_t passwordSlotMask;
    std::uint64_t joinedSlotMask;
    std::uint16_t publicSlotNum;
    std::uint16_t privateSlotNum;
    std::uint16_t openPublicSlotNum;
    std::uint16_t openPrivateSlotNum;
};
static_assert(sizeof(RoomDataExternalHead) == 64);

// Kept apart from the head because the owner stands between them: the lists start at offset 72
// after the plain form's owner pointer, and at 104 after the A form's 40 bytes of account,
// platform, online id and padding.
struct RoomDataExternalLists {
    OrbisNpMatching2RoomGroupExternal* roomGroup;
    std::uint64_t roomGroupNum;
    OrbisNpMatching2IntAttr* searchIntAttr;
    std::uint64_t searchIntAttrNum;
    OrbisNpMatching2BinAttr* searchBinAttr;
    std::uint64_t searchBinAttrNum;
    OrbisNpMatching2BinAttr* extBinAttr;
    std::uint64_t extBinAttrNum;
};
static_assert(sizeof(RoomDataExternalLists) == 64);

struct OrbisNpMatching2RoomDataExternal {
    RoomDataExternalHead head;
    // A pointer here, where the A form stores the owner's identity inline. The NpId it leads to
    // needs storage that lives as long as the record, which the payload offers in `owner_npids`;
    // that vector must not grow once addresses into it have been handed out.
    OrbisNpId* owner;
    RoomDataExternalLists lists;
};
static_assert(sizeof(OrbisNpMatching2RoomDataExternal) == 136);

struct OrbisNpMatching2RoomDataExternalA {
    RoomDataExternalHead head;
    std::uint64_t ownerAccountId;
    std::uint32_t ownerPlatform;
    std::uint8_t pad[4];
    OrbisNpOnlineId ownerOnlineId;
    std::uint8_t pad2[4];
    RoomDataExternalLists lists;
};
static_assert(sizeof(OrbisNpMatching2RoomDataExternalA) == 168);

// Differs from ListResponseOf in shape as well as meaning: the counts are 32 bits wide and come
// first, and the room pointer follows at offset 16. The result is 24 bytes against 16, so a search
// answer cannot be delivered through the general list type.
template <typename Room>
struct SearchRoomResponseOf {
    std::uint32_t rangeStart;
    std::uint32_t total;
    std::uint32_t results;
    std::uint8_t pad[4];
    Room* rooms;
};
using OrbisNpMatching2SearchRoomResponse = SearchRoomResponseOf<OrbisNpMatching2RoomDataExternal>;
using OrbisNpMatching2SearchRoomResponseA = SearchRoomResponseOf<OrbisNpMatching2RoomDataExternalA>;
static_assert(sizeof(OrbisNpMatching2SearchRoomResponse) == 24);

// A list response: the first record and the record count.
template <typename Record>
struct ListResponseOf {
    Record* first;
    std::uint64_t num;
};
using OrbisNpMatching2GetRoomDataExternalListResponse =
    ListResponseOf<OrbisNpMatching2RoomDataExternal>;
using OrbisNpMatching2GetRoomDataExternalListResponseA =
    ListResponseOf<OrbisNpMatching2RoomDataExternalA>;

struct OrbisNpMatching2RoomMemberDataExternal {
    OrbisNpMatching2RoomMemberDataExternal* next;
    OrbisNpId npId;
    std::uint8_t pad[4];
    std::uint64_t joinDate;
    std::uint8_t role;
    std::uint8_t pad2[7];
};
static_assert(sizeof(OrbisNpMatching2RoomMemberDataExternal) == 64);

// Both external forms keep `joinDate` at offset 48 and `role` at 56. Only the 40 bytes between the
// link and the date differ: an NpId with padding in the plain form, account, platform and online
// id in this one.
struct OrbisNpMatching2RoomMemberDataExternalA {
    OrbisNpMatching2RoomMemberDataExternalA* next;
    std::uint64_t accountId;
    std::uint32_t platform;
    std::uint8_t pad[4];
    OrbisNpOnlineId onlineId;
    std::uint8_t pad2[4];
    std::uint64_t joinDate;
    std::uint8_t role;
    std::uint8_t pad3[7];
};
static_assert(sizeof(OrbisNpMatching2RoomMemberDataExternalA) == 64);

using OrbisNpMatching2GetRoomMemberDataExternalListResponse =
    ListResponseOf<OrbisNpMatching2RoomMemberDataExternal>;
using OrbisNpMatching2GetRoomMemberDataExternalListResponseA =
    ListResponseOf<OrbisNpMatching2RoomMemberDataExternalA>;

struct OrbisNpMatching2UserInfo {
    OrbisNpMatching2UserInfo* next;
    OrbisNpId npId;
    std::uint8_t pad[4];
    OrbisNpMatching2BinAttr* userBinAttr;
    std::uint64_t userBinAttrNum;
    std::uint8_t reserved[40];
};
static_assert(sizeof(OrbisNpMatching2UserInfo) == 104);

struct OrbisNpMatching2UserInfoA {
    OrbisNpMatching2UserInfoA* next;
    std::uint64_t accountId;
    std::uint32_t platform;
    std::uint8_t pad[4];
    OrbisNpOnlineId onlineId;
    std::uint8_t pad2[4];
    // At offset 48, as in the plain form, because the identity and its padding take 40 bytes after
    // the link in both. The attribute records it leads to are of one type for the two forms.
    OrbisNpMatching2BinAttr* userBinAttr;
    std::uint64_t userBinAttrNum;
    std::uint8_t reserved[40];
};
static_assert(sizeof(OrbisNpMatching2UserInfoA) == 104);

using OrbisNpMatching2GetUserInfoListResponse = ListResponseOf<OrbisNpMatching2UserInfo>;
using OrbisNpMatching2GetUserInfoListResponseA = ListResponseOf<OrbisNpMatching2UserInfoA>;

struct OrbisNpMatching2World {
    OrbisNpMatching2World* next;
    std::uint32_t worldId;
    std::uint32_t values[5];
    std::uint8_t reserved[8];
};
static_assert(sizeof(OrbisNpMatching2World) == 40);

using OrbisNpMatching2GetWorldInfoListResponse = ListResponseOf<OrbisNpMatching2World>;

// ---- Room messages ----

struct OrbisNpMatching2RoomMessageMulticast {
    const std::uint16_t* memberId;
    std::uint64_t memberIdNum;
};

// The union carries no tag of its own, so a reader must know from elsewhere which member was
// written. A unicast id occupies the first two bytes, which in the multicast case are part of the
// list's pointer; reading the wrong member gives a meaningless id or address.
struct OrbisNpMatching2RoomMessageDestination {
    union {
        std::uint16_t unicastTarget;
        OrbisNpMatching2RoomMessageMulticast multicastTarget;
    };
};
static_assert(sizeof(OrbisNpMatching2RoomMessageDestination) == 16);

struct OrbisNpMatching2RoomMessageInfo {
    std::uint8_t filtered;
    std::uint8_t castType;
    std::uint8_t pad[6];
    const OrbisNpMatching2RoomMessageDestination* dst;
    const OrbisNpId* srcMember;
    const std::uint8_t* msg;
    // The length is 32 bits here and 64 bits in the A form. The A form also has `dst` at offset 48
    // instead of 8, so a builder has to fill each form by its own type and cannot share code that
    // works on offsets.
    std::uint32_t msgLen;
    std::uint8_t pad2[4];
};
static_assert(sizeof(OrbisNpMatching2RoomMessageInfo) == 40);

struct OrbisNpMatching2RoomMessageInfoA {
    std::uint8_t filtered;
    std::uint8_t castType;
    std::uint8_t pad[6];
    // The sender's identity is stored inline, where the plain form only points at an NpId. A
    // message in this form therefore needs no separate storage for its sender, though its
    // destination and bytes are still pointers.
    std::uint64_t srcAccountId;
    std::uint32_t srcPlatform;
    std::uint8_t pad2[4];
    OrbisNpOnlineId srcOnlineId;
    std::uint8_t pad3[4];
    const OrbisNpMatching2RoomMessageDestination* dst;
    const std::uint8_t* msg;
    std::uint64_t msgLen;
};
static_assert(sizeof(OrbisNpMatching2RoomMessageInfoA) == 72);

// ---- Room events ----

template <typename Member>
struct RoomMemberUpdateInfoOf {
    Member* roomMemberDataInternal;
    std::uint8_t eventCause;
    std::uint8_t reserved[31];
};
using OrbisNpMatching2RoomMemberUpdateInfo =
    RoomMemberUpdateInfoOf<OrbisNpMatching2RoomMemberDataInternal>;
using OrbisNpMatching2RoomMemberUpdateInfoA =
    RoomMemberUpdateInfoOf<OrbisNpMatching2RoomMemberDataInternalA>;
static_assert(sizeof(OrbisNpMatching2RoomMemberUpdateInfo) == 40);

struct OrbisNpMatching2RoomUpdateInfo {
    std::uint8_t eventCause;
    std::uint8_t pad[3];
    std::int32_t errorCode;
    std::uint8_t reserved[24];
};
static_assert(sizeof(OrbisNpMatching2RoomUpdateInfo) == 32);

struct OrbisNpMatching2RoomDataInternalUpdateInfo {
    OrbisNpMatching2RoomDataInternal* newRoomDataInternal;
    // The flag words and password masks are passed by address, so the values need storage that
    // outlives the call. The payload has fields of these types, `new_flag_attr` to
    // `prev_password_slot_mask`, that live as long as the structure pointing at them.
    const std::uint32_t* newFlagAttr;
    const std::uint32_t* prevFlagAttr;
    const std::uint64_t* newRoomPasswordSlotMask;
    const std::uint64_t* prevRoomPasswordSlotMask;
    // An array of pointers to groups, not an array of groups, unlike `roomGroup` in the room data.
    // It needs two pieces of storage that stay in place: the groups themselves and the pointer
    // array, for which the payload has `room_group_ptrs`.
    OrbisNpMatching2RoomGroup** newRoomGroup;
    std::uint64_t newRoomGroupNum;
    OrbisNpMatching2RoomBinAttrInternal** newRoomBinAttrInternal;
    std::uint64_t newRoomBinAttrInternalNum;
};
static_assert(sizeof(OrbisNpMatching2RoomDataInternalUpdateInfo) == 72);

template <typename Member>
struct RoomMemberDataInternalUpdateInfoOf {
    Member* newRoomMemberDataInternal;
    const std::uint32_t* newFlagAttr;
    const std::uint32_t* prevFlagAttr;
    const std::uint8_t* newTeamId;
    // Again an array of pointers. Code that passed the address of the first attribute record here
    // would have the game take the record's `updateDate` for a pointer.
    OrbisNpMatching2RoomMemberBinAttrInternal** newRoomMemberBinAttrInternal;
    std::uint64_t newRoomMemberBinAttrInternalNum;
};
using OrbisNpMatching2RoomMemberDataInternalUpdateInfo =
    RoomMemberDataInternalUpdateInfoOf<OrbisNpMatching2RoomMemberDataInternal>;
using OrbisNpMatching2RoomMemberDataInternalUpdateInfoA =
    RoomMemberDataInternalUpdateInfoOf<OrbisNpMatching2RoomMemberDataInternalA>;
static_assert(sizeof(OrbisNpMatching2RoomMemberDataInternalUpdateInfo) == 48);

inline constexpr std::uint16_t RoomEventMemberJoined = 0x1101;
inline constexpr std::uint16_t RoomEventMemberLeft = 0x1102;
inline constexpr std::uint16_t RoomEventRoomUpdated = 0x1103;
inline constexpr std::uint16_t RoomEventRoomDataInternalUpdated = 0x1106;
inline constexpr std::uint16_t RoomEventMemberDataInternalUpdated = 0x1107;
inline constexpr std::uint16_t RoomMessageEvent = 0x2102;
inline constexpr std::uint16_t RoomMessageEventA = 0x9102;

// ---- The game's callbacks, called directly ----

using ContextCallback = void (*)(std::uint16_t ctx_id, std::uint16_t event, std::uint8_t cause,
                                 std::int32_t error_code, void* arg);
using RequestCallback = void (*)(std::uint16_t ctx_id, std::uint32_t req_id, std::uint16_t event,
                                 std::int32_t error_code, const void* data, void* arg);
using SignalingCallback = void (*)(std::uint16_t ctx_id, std::uint64_t room_id,
                                   std::uint16_t member_id, std::uint16_t event,
                                   std::int32_t error_code, void* arg);
using RoomEventCallback = void (*)(std::uint16_t ctx_id, std::uint64_t room_id, std::uint16_t event,
                                   const void* data, void* arg);
using LobbyEventCallback = void (*)(std::uint16_t ctx_id, std::uint64_t lobby_id,
                                    std::uint16_t event, const void* data, void* arg);
using MessageCallback = void (*)(std::uint16_t ctx_id, std::uint64_t id, std::uint16_t src_member,
                                 std::uint16_t event, const void* data, void* arg);

// ---- Contexts ----

inline constexpr std::uint16_t MaxContexts = 10;

inline constexpr std::uint16_t EventContextStarted = 0x6F02;
inline constexpr std::uint16_t EventContextStopped = 0x6F03;

// Reached through ContextPtr, so that a queued event can hold a context after its slot in the
// table is emptied. `shared_from_this` works only for an object already owned by a shared_ptr and
// throws otherwise, so a context must not be made on the stack or as a plain member. The mutex
// inside also makes it impossible to copy.
struct ContextObject : std::enable_shared_from_this<ContextObject> {
    std::uint16_t id = 0;
    bool started = false;
    bool stopPending = false;
    bool destroyPending = false;
    bool aVariant = false;
    std::uint16_t serverId = 1;
    std::uint32_t serviceLabel = 0;
    OrbisNpId npId{};
    OrbisNpOnlineId onlineId{};
    std::uint32_t worldId = 0;
    std::uint64_t roomId = 0;
    std::uint16_t myMemberId = 0;
    bool isRoomOwner = false;
    ContextCallback contextCallback = nullptr;
    void* contextCallbackArg = nullptr;
    RequestCallback defaultRequestCallback = nullptr;
    void* defaultRequestCallbackArg = nullptr;
    // The one-shot option callbacks, one per game thread between its request's option and the
    // request taking it, so that two threads' requests never take each other's.
    std::map<std::thread::id, std::pair<RequestCallback, void*>> requestOptCallbacks;
    RoomEventCallback roomEventCallback = nullptr;
    void* roomEventCallbackArg = nullptr;
    MessageCallback roomMessageCallback = nullptr;
    void* roomMessageCallbackArg = nullptr;
    LobbyEventCallback lobbyEventCallback = nullptr;
    void* lobbyEventCallbackArg = nullptr;
    MessageCallback lobbyMessageCallback = nullptr;
    void* lobbyMessageCallbackArg = nullptr;
    SignalingCallback signalingCallback = nullptr;
    void* signalingCallbackArg = nullptr;
    // Held while a callback and its argument are written or read together, so the dispatcher
    // never calls one callback with another's argument.
    mutable std::mutex callbackMutex;
};
using ContextPtr = std::shared_ptr<ContextObject>;

// `Fn` is deduced from both `callback` and `value`, so the two must have exactly the same type.
// Clearing a callback with a bare nullptr does not compile, as it deduces a second type; pass a
// null value of the callback's type.
template <typename Fn>
void StoreCallbackPair(ContextObject& ctx, Fn& callback, void*& arg, Fn value, void* value_arg) {
    // The lock covers the context's own pairs, so `callback` and `arg` have to be two fields of
    // this same `ctx`. The mutex is not recursive: calling this with it already held on the same
    // thread would deadlock.
    std::lock_guard lock{ctx.callbackMutex};
    callback = value;
    arg = value_arg;
}

// The fields come in by reference so that they are read after the lock is taken. Taken by value,
// they would be copied at the call, before the lock, and a store on another thread could slip
// between the two copies.
template <typename Fn>
std::pair<Fn, void*> LoadCallbackPair(const ContextObject& ctx, const Fn& callback,
                                      void* const& arg) {
    std::lock_guard lock{ctx.callbackMutex};
    // The pair is copied out and the lock ends with the return, so the caller invokes the callback
    // without holding the mutex. A game callback may then register another callback on the same
    // context without blocking on its own thread.
    return {callback, arg};
}

// Another member of the context's room as signaling knows it; address and port in network order.
struct Matching2PeerEntry {
    std::uint32_t peerAddr = 0;
    std::uint16_t peerPort = 0;
    std::uint16_t memberId = 0;
    std::uint32_t transportId = 0;
    std::uint32_t status = 0; // 0 inactive, 1 pending, 2 active
    OrbisNpOnlineId onlineId{};
    bool establishedNotified = false;
    // In microseconds, while the events' `dueTime` counts nanoseconds of the steady clock. A
    // comparison between them needs a factor of 1000: 2500 here is the moment 2500000 there.
    std::uint64_t activeSince = 0; // steady clock, us
    std::uint32_t rtt = 0;         // us
};

struct Matching2MemberBinAttr {
    std::uint16_t id = 0;
    std::uint64_t updateDate = 0;
    // The cache owns its bytes, where the console's record has only a pointer. A payload needs its
    // own copy of them, since an update of the cache may free or overwrite this buffer before the
    // event is delivered.
    std::vector<std::uint8_t> data;
};

struct Matching2MemberEntry {
    OrbisNpId npId{};
    std::uint64_t accountId = 0;
    std::uint32_t platform = 0;
    std::uint64_t joinDate = 0;
    std::uint16_t memberId = 0;
    std::uint8_t teamId = 0;
    std::uint8_t roomGroupId = 0;
    std::uint8_t natType = 0;
    std::uint32_t flagAttr = 0; // without the owner bit
    std::uint32_t address = 0;  // network order
    std::uint16_t port = 0;     // network order
    std::map<std::uint16_t, Matching2MemberBinAttr> binAttrs;
};

struct Matching2RoomEntry {
    std::uint32_t maxSlotCopy = 0;
    std::uint64_t passwordSlotMaskCopy = 0;
    std::uint8_t signalingType = 1;
    std::uint16_t hubMemberId = 0;
    std::uint16_t serverId = 0;
    std::uint32_t worldId = 0;
    std::uint64_t lobbyId = 0;
    std::uint64_t roomId = 0;
    std::uint16_t maxSlot = 0;
    std::uint16_t publicSlotNum = 0;
    std::uint16_t privateSlotNum = 0;
    std::uint16_t openPublicSlotNum = 0;
    std::uint16_t openPrivateSlotNum = 0;
    std::uint64_t passwordSlotMask = 0;
    std::uint64_t joinedSlotMask = 0;
    std::uint32_t flagAttr = 0;
    // Each record's pointer leads into the matching entry of `binAttrBytes`.
    std::vector<OrbisNpMatching2RoomBinAttrInternal> binAttrs;
    // Moving an entry, or growing this outer vector, leaves the inner buffers where they are, so
    // the records' pointers stay good. Copying an entry does not: the copy's records still lead
    // into the original's buffers and have to be pointed at its own. Resizing an inner buffer
    // likewise calls for its record to be set again.
    std::vector<std::vector<std::uint8_t>> binAttrBytes;
    std::map<std::uint8_t, OrbisNpMatching2RoomGroup> groups;
    std::map<std::uint16_t, Matching2MemberEntry> members;
    bool isOwner = false;
};

// The mutex is recursive, so a function that holds it may call another that locks it again on the
// same thread. Pointers to entries survive insertions, as a std::map does not move its nodes, but
// they are for use under the lock only, because another thread may erase or change the entry once
// it is released.
struct Matching2ContextCache {
    std::recursive_mutex mutex;
    std::map<std::uint16_t, Matching2PeerEntry> peers;
    std::map<std::uint64_t, Matching2RoomEntry> rooms;
};

class ContextTable {
public:
    // Returns a reference of the caller's own rather than a pointer into the slot, so the context
    // stays alive for the caller even if another thread destroys it in the table meanwhile. The
    // result has to be tested, as a slot may be empty.
    ContextPtr Find(std::uint16_t id);
    std::int32_t Start(std::uint16_t id);
    std::int32_t Stop(std::uint16_t id);
    bool Destroy(std::uint16_t id);
    void CompleteStop(std::uint16_t id, const ContextPtr& ctx);
    void SetContextCallback(ContextCallback callback, void* arg);
    void Clear();

    std::mutex mutex;
    // One slot more than MaxContexts gives indices 0 to 10, so an id counted from 1 up to 10 can
    // serve as the index without subtracting one.
    std::array<ContextPtr, MaxContexts + 1> slots{};
    std::uint16_t nextId = 1;
    // Kept on the table, apart from the `contextCallback` each ContextObject has. This pair is not
    // covered by a context's `callbackMutex`, so StoreCallbackPair and LoadCallbackPair do not
    // protect it.
    ContextCallback contextCallback = nullptr;
    void* contextCallbackArg = nullptr;

private:
    // Gives the slot itself and not a copy of its ContextPtr, so the result is for use only while
    // `mutex` is held. Once that is released, another thread could replace or empty the slot being
    // looked at.
    ContextPtr* SlotLocked(std::uint16_t id);
};

std::int32_t CreateContext(ContextTable& table, const OrbisNpId* np_id, std::uint32_t service_label,
                           std::uint16_t* out_id, bool a_variant);

// The console's request option record: the callback, then its argument.
struct RequestOptCallbackRecord {
    RequestCallback callback;
    void* arg;
};
// The option is remembered under the calling thread's id, so it reaches a request only if the
// request is made on the same thread. An option set on one thread and a request sent from another
// do not meet.
void SetRequestOptCallback(const ContextPtr& ctx, const RequestOptCallbackRecord* opt);
std::pair<RequestCallback, void*> TakeRequestCallback(const ContextPtr& ctx);

// ---- Callback payloads ----

// Owns every structure one callback receives; the structures point into it only.
struct CallbackPayload {
    std::unique_ptr<OrbisNpMatching2RoomDataInternal> room_data;
    std::unique_ptr<OrbisNpMatching2CreateJoinRoomResponse> create_join_response;
    std::unique_ptr<OrbisNpMatching2CreateJoinRoomResponseA> create_join_response_a;
    std::unique_ptr<OrbisNpMatching2LeaveRoomResponse> leave_room_response;
    std::unique_ptr<OrbisNpMatching2GetRoomMemberDataInternalResponse>
        member_data_internal_response;
    std::unique_ptr<OrbisNpMatching2GetRoomMemberDataInternalResponse>
        member_data_internal_response_a;
    std::unique_ptr<OrbisNpMatching2SignalingPingInfo> ping_info;
    // The response, the `next` links and the `me` and `owner` pointers all refer to elements by
    // address. The vector therefore has to reach its full size, or have it reserved, before the
    // first address is taken; one growth afterwards would move the records and leave those
    // pointers dangling.
    std::vector<OrbisNpMatching2RoomMemberDataInternal> members;
    std::vector<OrbisNpMatching2RoomMemberDataInternalA> members_a;
    std::vector<OrbisNpMatching2RoomGroup> room_groups;
    std::vector<OrbisNpMatching2RoomBinAttrInternal> room_bin_attrs;
    // One vector for the attributes of however many members the payload holds, each member
    // pointing at its own run. If a first member has 3 attributes and a second has 2, space for
    // all 5 is needed before the first run's address is stored.
    std::vector<OrbisNpMatching2RoomMemberBinAttrInternal> member_bin_attrs;
    // A buffer's bytes never move once made, whatever is added after it: copies go into the
    // last buffer only while it has room reserved for them.
    std::vector<std::vector<std::uint8_t>> attr_bytes;
    // A plain pointer without ownership. Its type is erased because the structure delivered
    // differs from request to request and between the two forms; the typed owner beside it is what
    // keeps the memory alive.
    const void* request_data = nullptr;

    std::unique_ptr<OrbisNpMatching2SearchRoomResponse> search_room_response;
    std::unique_ptr<OrbisNpMatching2SearchRoomResponseA> search_room_response_a;
    std::unique_ptr<OrbisNpMatching2GetRoomDataExternalListResponse>
        room_data_external_list_response;
    std::unique_ptr<OrbisNpMatching2GetRoomDataExternalListResponseA>
        room_data_external_list_response_a;
    std::unique_ptr<OrbisNpMatching2GetRoomMemberDataExternalListResponse>
        member_data_external_list_response;
    std::unique_ptr<OrbisNpMatching2GetRoomMemberDataExternalListResponseA>
        member_data_external_list_response_a;
    std::unique_ptr<OrbisNpMatching2GetUserInfoListResponse> user_info_list_response;
    std::unique_ptr<OrbisNpMatching2GetUserInfoListResponseA> user_info_list_response_a;
    std::unique_ptr<OrbisNpMatching2GetWorldInfoListResponse> world_info_list_response;
    std::vector<OrbisNpMatching2World> worlds;
    std::vector<OrbisNpMatching2RoomMemberDataExternal> member_data_external;
    std::vector<OrbisNpMatching2RoomMemberDataExternalA> member_data_external_a;
    std::vector<OrbisNpMatching2RoomDataExternal> room_data_external;
    std::vector<OrbisNpMatching2RoomDataExternalA> room_data_external_a;
    std::vector<OrbisNpMatching2UserInfo> user_infos;
    std::vector<OrbisNpMatching2UserInfoA> user_infos_a;
    std::vector<OrbisNpMatching2BinAttr> user_bin_attrs;
    std::vector<OrbisNpMatching2IntAttr> int_attrs;
    std::vector<OrbisNpMatching2BinAttr> bin_attrs;
    std::vector<OrbisNpMatching2RoomGroupExternal> room_groups_external;
    std::vector<OrbisNpId> owner_npids;

    std::unique_ptr<OrbisNpMatching2RoomMessageInfo> room_message_info;
    std::unique_ptr<OrbisNpMatching2RoomMessageInfoA> room_message_info_a;
    std::unique_ptr<OrbisNpMatching2RoomMessageDestination> message_destination;
    std::unique_ptr<OrbisNpId> message_src_npid;
    std::vector<std::uint16_t> message_dst_ids;
    std::vector<std::uint8_t> message_bytes;
    const void* message_data = nullptr;

    // Held in place: a room event's payload is made once per event, on the reader thread.
    std::optional<OrbisNpMatching2RoomMemberUpdateInfo> room_member_update;
    // An optional keeps its value inside the payload, unlike the unique_ptr fields above, so the
    // structure's address is part of the payload's own. Moving the payload to another object would
    // leave pointers to it behind. Build it where it will stay, behind a PayloadPtr, and pass the
    // shared pointer on.
    std::optional<OrbisNpMatching2RoomMemberUpdateInfoA> room_member_update_a;
    std::optional<OrbisNpMatching2RoomMemberDataInternalUpdateInfo> member_data_update;
    std::optional<OrbisNpMatching2RoomMemberDataInternalUpdateInfoA> member_data_update_a;
    std::optional<OrbisNpMatching2RoomUpdateInfo> room_update;
    std::optional<OrbisNpMatching2RoomDataInternalUpdateInfo> room_data_update;
    std::uint32_t new_flag_attr = 0;
    std::uint32_t prev_flag_attr = 0;
    std::uint8_t new_team_id = 0;
    std::uint64_t new_password_slot_mask = 0;
    std::uint64_t prev_password_slot_mask = 0;
    std::optional<OrbisNpMatching2RoomMemberDataInternal> joined_member;
    std::optional<OrbisNpMatching2RoomMemberDataInternalA> joined_member_a;
    std::vector<OrbisNpMatching2RoomGroup*> room_group_ptrs;
    std::vector<OrbisNpMatching2RoomBinAttrInternal*> room_bin_attr_ptrs;
    std::vector<OrbisNpMatching2RoomMemberBinAttrInternal*> member_bin_attr_ptrs;
    const void* event_data = nullptr;

    // Assigning a fresh payload frees every structure and buffer and sets the plain pointers back
    // to null. Each address taken from the payload before is dead afterwards, so it must not be
    // called while an event that delivers the payload is still waiting.
    void Reset() {
        *this = CallbackPayload{};
    }
};
using PayloadPtr = std::shared_ptr<CallbackPayload>;

// ---- Events and the dispatcher ----

enum class Matching2EventType : std::uint32_t {
    CONTEXT = 0,
    REQUEST = 1,
    SIGNALING = 2,
    ROOM_EVENT = 3,
    LOBBY_EVENT = 4,
    LOBBY_MESSAGE = 5,
    ROOM_MESSAGE = 6,
};

// One record serves all event types, and `type` tells which of the fields matter; the rest keep
// their defaults. It owns what delivery needs through two shared pointers, `context` and
// `payload`, so the thread that schedules an event may drop its own references at once.
struct Matching2Event {
    Matching2EventType type = Matching2EventType::CONTEXT;
    std::uint16_t ctxId = 0;
    ContextPtr context;
    // A point in time, not a delay. An event meant for 50 ms from now has SteadyNowNs() +
    // 50000000, while the default of 0 is already in the past.
    std::int64_t dueTime = 0; // steady clock, ns
    std::uint16_t contextEvent = 0;
    std::uint8_t contextEventCause = 0;
    std::int32_t errorCode = 0;
    std::uint32_t reqId = 0;
    std::uint16_t requestEvent = 0;
    RequestCallback requestCallback = nullptr;
    void* requestCallbackArg = nullptr;
    // Not owned by the event. It has to point into `payload`, or at memory that lasts until the
    // callback has returned, since delivery happens later and on another thread. `roomEventData`,
    // `lobbyEventData` and `messageData` are under the same rule.
    const void* requestData = nullptr;
    PayloadPtr payload;
    std::uint64_t roomId = 0;
    std::uint16_t memberId = 0;
    std::uint16_t signalingEvent = 0;
    std::uint16_t roomEvent = 0;
    const void* roomEventData = nullptr;
    std::uint64_t lobbyId = 0;
    std::uint16_t lobbyEvent = 0;
    const void* lobbyEventData = nullptr;
    std::uint16_t srcMemberId = 0;
    std::uint16_t messageEvent = 0;
    const void* messageData = nullptr;
};

// The most events that wait for delivery; past it the oldest goes, so a callback that never
// returns cannot make the queue grow without end.
inline constexpr std::size_t MaxQueuedEvents = 1024;

struct Matching2Dispatcher {
    std::atomic<bool> initialized{false};
    std::uint32_t nextRequestId = 1;
    std::mutex requestIdMutex;
    void* thread = nullptr; // the console thread handle
    std::mutex queueMutex;
    // Used together with `queueMutex`. A wait on it may end without a notification, so the queue,
    // the due times and `running` have to be looked at again after every wakeup.
    std::condition_variable wake;
    std::vector<Matching2Event> queue;
    std::uint64_t dropped = 0; // events the full queue let go, under queueMutex
    std::atomic<bool> running{false};
    // Advanced by every shutdown: a batch being delivered stops at the next event.
    std::atomic<std::uint64_t> generation{0};
};

// The current steady-clock time in the events' unit.
using Common::SteadyNowNs;
// An event of `type` for the context, due now.
Matching2Event EventNow(Matching2EventType type, const ContextPtr& ctx, std::uint16_t ctx_id);
// The context the handler's table holds under this id, if any.
ContextPtr FindContext(std::uint16_t ctx_id);

void InitEventDispatcher();
// From one of the game's callbacks the dispatcher thread is told to end once the callback
// returns, as it cannot join itself; the next start or shutdown elsewhere joins it.
void ShutdownEventDispatcher();
bool IsDispatcherThread();
// Takes the event by rvalue, so a caller with a named event writes std::move and must not rely on
// its contents afterwards. The references to the context and payload go along with it.
void ScheduleEvent(Matching2Event&& event);
void* FireEvent(void* unused);
bool IsInitialized();
bool SetInitialized(bool value); // the previous value
std::uint32_t NextRequestId();
void ResetNextRequestId();
std::string FormatHexPreview(const std::uint8_t* bytes, std::uint64_t length, std::uint64_t max);
// The same text, written straight into a log line by fmt.
struct HexPreview {
    // Only a view: the bytes must still exist when the log line is formatted, not just when the
    // preview is made. A preview of a temporary string is good until the end of the full
    // expression that made it, and should not be stored.
    const std::uint8_t* bytes;
    std::uint64_t length;
    std::uint64_t max;
};
// An attribute's data as the server sent it, its first 128 bytes shown.
HexPreview AttrPreview(const std::string& data);

// ---- Payload builders ----

void BuildCreateJoinRoomPayloadCommon(ContextObject& ctx, CallbackPayload& payload,
                                      const vosnet::CreateJoinRoomResponse& resp);
// The pointer returned belongs to the payload: it is not to be deleted, and it ends with the
// payload or its Reset. An event that carries it therefore has to hold the PayloadPtr as well.
OrbisNpMatching2CreateJoinRoomResponse*
BuildCreateJoinRoomPayload(ContextObject& ctx, CallbackPayload& payload,
                           const vosnet::CreateJoinRoomResponse& resp);
OrbisNpMatching2CreateJoinRoomResponseA*
BuildCreateJoinRoomPayloadA(ContextObject& ctx, CallbackPayload& payload,
                            const vosnet::CreateJoinRoomResponse& resp);
OrbisNpMatching2LeaveRoomResponse* BuildLeaveRoomPayload(ContextObject& ctx,
                                                         CallbackPayload& payload,
                                                         const vosnet::LeaveRoomReply& reply);
OrbisNpMatching2CreateJoinRoomResponse*
BuildRoomDataInternalFromCache(ContextObject& ctx, CallbackPayload& payload, std::uint64_t room_id);

// The most attribute ids one member-data request may name.
inline constexpr std::uint64_t MaxMemberAttrIds = 65536;
// 0, or 0x80550C0A for a null request, a count without a list, more than MaxMemberAttrIds ids
// or a list the game may not read. The builder below answers null for a refused request.
std::int32_t
CheckRoomMemberDataInternalRequest(const OrbisNpMatching2GetRoomMemberDataInternalRequest* request);
OrbisNpMatching2GetRoomMemberDataInternalResponse* BuildRoomMemberDataInternalFromCache(
    ContextObject& ctx, CallbackPayload& payload,
    const OrbisNpMatching2GetRoomMemberDataInternalRequest* request);

// Answers with the first record and the count by way of `count_out`, the pair a member record
// stores. As it appends to a vector shared by all members, a later call must not make that vector
// grow, or the pointers returned earlier are lost.
OrbisNpMatching2RoomMemberBinAttrInternal*
AppendMemberBinAttrs(CallbackPayload& payload, const vosnet::MatchingRoomMemberData& member,
                     std::uint64_t* count_out);
// Dotted text to an address in network order; 0 unless it starts with four numbers.
std::uint32_t ParseIpv4(std::string_view text);

// The fields a room's internal and external records share, from the server's message of
// either kind.
template <typename Record, typename Room>
void WriteRoomShared(Record& out, const Room& room) {
    // The casts keep the low 16 bits of counts and ids that the message holds in wider fields, so
    // 65537 would arrive as 1. An external room passes its `head` here, since that is where these
    // fields are. `next`, the member count, the groups and the attribute lists are left untouched
    // and need filling by the caller.
    out.maxSlot = static_cast<std::uint16_t>(room.max_slot());
    out.flagAttr = room.flags();
    out.serverId = static_cast<std::uint16_t>(room.server_id());
    out.worldId = room.world_id();
    out.lobbyId = room.lobby_id();
    out.roomId = room.room_id();
    out.passwordSlotMask = room.password_slot_mask();
    out.joinedSlotMask = room.joined_slot_mask();
    out.publicSlotNum = static_cast<std::uint16_t>(room.public_slot_count());
    out.privateSlotNum = static_cast<std::uint16_t>(room.private_slot_count());
    out.openPublicSlotNum = static_cast<std::uint16_t>(room.open_public_slot_count());
    out.openPrivateSlotNum = static_cast<std::uint16_t>(room.open_private_slot_count());
}
// A room member's identity as a member record holds it: its NpId in the plain records, its
// account, platform and online id in the A forms.
template <typename Record>
void WriteMemberIdentity(Record& out, const OrbisNpId& np_id, std::uint64_t account_id,
                         std::uint32_t platform) {
    // Chosen at compile time by whether the record has an `accountId` field, and the other branch
    // is not compiled, so plain records need no `platform`. Records that name their fields
    // otherwise, such as `ownerAccountId` or `srcAccountId`, match neither branch and have to be
    // filled by hand.
    if constexpr (requires { out.accountId; }) {
        out.accountId = account_id;
        out.platform = platform;
        out.onlineId = np_id.handle;
    } else {
        out.npId = np_id;
    }
}
// The same from the server's record of the member.
template <typename Record, typename Member>
void WriteMemberIdentity(Record& out, const Member& member) {
    // The server's text id is turned into an NpId for both forms; the A form then keeps only its
    // `handle`, next to the account id and platform.
    WriteMemberIdentity(out, NpIdFromText(member.npid()), member.account_id(), member.platform());
}
// Room in the payload for `total` attribute bytes that the copies which follow share.
void ReserveAttrBytes(CallbackPayload& payload, std::size_t total);
// A copy of the bytes in the payload that never moves; null for no bytes.
const std::uint8_t* CopyAttrBytes(CallbackPayload& payload, const std::uint8_t* data,
                                  std::size_t size);
// The same for an attribute's data as the server sent it.
const std::uint8_t* CopyAttrBytes(CallbackPayload& payload, const std::string& data);

// A cached member as a member record of either form, with the group and attributes given.
template <typename Record>
void WriteCachedMember(Record& out, const Matching2MemberEntry& member,
                       OrbisNpMatching2RoomGroup* group,
                       OrbisNpMatching2RoomMemberBinAttrInternal* attrs, std::uint64_t count) {
    WriteMemberIdentity(out, member.npId, member.accountId, member.platform);
    // The link starts out null, which is right for a single record or the last in a list. For a
    // chain, the caller sets `next` after this call and once the records are at their final
    // addresses; setting it earlier would have it wiped here.
    out.next = nullptr;
    out.joinDate = member.joinDate;
    out.memberId = member.memberId;
    out.teamId = member.teamId;
    out.natType = member.natType;
    // The cache stores the word without the owner's bit, and it is copied as it stands. A caller
    // delivering the room's owner has to add MemberOwnerFlag afterwards: a cached 0x00000001 then
    // goes out as 0x80000001.
    out.flagAttr = member.flagAttr;
    out.roomGroup = group;
    // The pointers are stored as given, not copied, so the group and attribute records must
    // already be in the payload that will own this member. For a member without attributes the
    // pair is null and 0.
    out.roomMemberBinAttrInternal = attrs;
    out.roomMemberBinAttrInternalNum = count;
}

// ---- List and message payloads ----

using BinAttrList = google::protobuf::RepeatedPtrField<vosnet::MatchingBinAttr>;
using RoomDataExternalList = google::protobuf::RepeatedPtrField<vosnet::MatchingRoomDataExternal>;

// Has to run before the first room is appended. Rooms keep addresses into vectors shared by the
// whole list, so if two rooms bring 3 and 2 attributes, space for 5 must exist first; growing for
// the second room would move the 3 records the first one already points at.
void ReserveRoomDataExternalLists(CallbackPayload& payload, const RoomDataExternalList& rooms);
// `first` and `count` are where the record's own pointer and count are written. The addresses lead
// into the payload's storage, so they hold only as long as later appends stay within the reserved
// space.
void AppendBinAttrs(CallbackPayload& payload, const BinAttrList& attrs,
                    OrbisNpMatching2BinAttr** first, std::uint64_t* count);

OrbisNpMatching2SearchRoomResponse* BuildSearchRoomPayload(CallbackPayload& payload,
                                                           const vosnet::SearchRoomReply& reply);
OrbisNpMatching2SearchRoomResponseA* BuildSearchRoomPayloadA(CallbackPayload& payload,
                                                             const vosnet::SearchRoomReply& reply);
OrbisNpMatching2GetRoomDataExternalListResponse*
BuildGetRoomDataExternalListPayload(CallbackPayload& payload,
                                    const vosnet::GetRoomDataExternalListReply& reply);
OrbisNpMatching2GetRoomDataExternalListResponseA*
BuildGetRoomDataExternalListPayloadA(CallbackPayload& payload,
                                     const vosnet::GetRoomDataExternalListReply& reply);
OrbisNpMatching2GetRoomMemberDataExternalListResponse*
BuildGetRoomMemberDataExternalListPayload(CallbackPayload& payload,
                                          const vosnet::GetRoomMemberDataExternalListReply& reply);
OrbisNpMatching2GetRoomMemberDataExternalListResponseA*
BuildGetRoomMemberDataExternalListPayloadA(CallbackPayload& payload,
                                           const vosnet::GetRoomMemberDataExternalListReply& reply);
OrbisNpMatching2GetUserInfoListResponse*
BuildGetUserInfoListPayload(CallbackPayload& payload, const vosnet::GetUserInfoListReply& reply);
OrbisNpMatching2GetUserInfoListResponseA*
BuildGetUserInfoListPayloadA(CallbackPayload& payload, const vosnet::GetUserInfoListReply& reply);
OrbisNpMatching2GetWorldInfoListResponse*
BuildWorldInfoListPayload(CallbackPayload& payload, const vosnet::GetWorldInfoListReply& reply);

// The sender of a room message as the room event handling knows it.
struct RoomMessageSender {
    // Carries what both message forms need: the plain form points at an NpId, while the A form
    // wants the account id, the platform and the online id, which is this NpId's `handle`.
    OrbisNpId npId{};
    std::uint64_t accountId = 0;
    std::uint32_t platform = 0;
    std::uint16_t memberId = 0;
};
// The message info of the form, or its A form when `a_variant`; `sender` may be null.
const void* BuildRoomMessagePayload(CallbackPayload& payload, bool a_variant,
                                    std::uint8_t cast_type,
                                    const std::vector<std::uint16_t>* destinations,
                                    const RoomMessageSender* sender,
                                    const std::vector<std::uint8_t>* message);

// ---- Room events and messages from the service (the online client's reader thread) ----

void HandleRoomEvent(const VosNet::RoomEventInfo& notification);
void HandleRoomMessage(const VosNet::RoomMessageInfo& notification);
// If `room` and `member` are the cache's own entries, the cache's mutex has to be held for the
// whole call, since both are read by reference. What the event delivers must be copied into the
// payload, because the callback runs later, without that lock.
void BuildEventMemberRecord(CallbackPayload& payload, const Matching2RoomEntry& room,
                            const Matching2MemberEntry& member, bool a_variant);

} // namespace Libraries::Np::NpMatching2

template <>
struct fmt::formatter<Libraries::Np::NpMatching2::HexPreview> {
    // Consumes nothing, so only a plain {} is accepted. With a format spec such as {:x}, fmt finds
    // characters left before the closing brace and reports an error.
    constexpr auto parse(fmt::format_parse_context& ctx) {
        return ctx.begin();
    }
    template <typename Context>
    auto format(const Libraries::Np::NpMatching2::HexPreview& preview, Context& ctx) const {
        static constexpr char Digits[] = "0123456789abcdef";
        auto out = ctx.out();
        // A null pointer or a length of 0 writes nothing at all, not even a placeholder. The test
        // comes before the loop so that a null pointer with a nonzero length is never read
        // through.
        if (preview.bytes == nullptr || preview.length == 0) {
            return out;
        }
        // Bounds the loop by the real length as well as the limit, so a short buffer is not read
        // past its end. With 200 bytes and a limit of 128, 128 are shown; with 5 bytes, just those
        // 5.
        const std::uint64_t shown = std::min(preview.length, preview.max);
        for (std::uint64_t i = 0; i < shown; ++i) {
            // The space goes in front of each byte but the first, so the text has none at its end.
            // The bytes 0x0F and 0xA0 come out as "0f a0": the high four bits pick the first digit
            // and the low four the second, which keeps the leading zero.
            if (i != 0) {
                *out++ = ' ';
            }
            *out++ = Digits[preview.bytes[i] >> 4];
            *out++ = Digits[preview.bytes[i] & 0xF];
        }
        // Strictly greater, so a buffer of exactly `max` bytes is shown whole without the mark.
        // With a `max` of 0 and any bytes present, the mark alone is written.
        if (preview.length > preview.max) {
            out = fmt::format_to(out, " ...");
        }
        // The iterator has moved on with each character and has to be returned as it now stands,
        // as fmt goes on writing the rest of the log line from there.
        return out;
    }
};
