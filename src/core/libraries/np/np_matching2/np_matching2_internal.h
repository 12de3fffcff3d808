// The matchmaking library's core: the ten contexts with their room caches, the one dispatcher
// thread that calls the game back, and the callback payloads that hold the console structures
// the game reads in its callbacks, built from the service's replies or from a context's cache.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/libraries/np/np_types.h"

namespace vosnet {
class CreateJoinRoomResponse;
class LeaveRoomReply;
class MatchingRoomMemberData;
} // namespace vosnet

namespace Libraries::Np::NpMatching2 {

// ---- Console structures handed to the game (little-endian, the console's offsets) ----

struct OrbisNpMatching2BinAttr {
    std::uint16_t id;
    std::uint8_t pad[6];
    const std::uint8_t* ptr;
    std::uint64_t size;
};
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
    std::uint8_t pad[4];
    OrbisNpMatching2RoomBinAttrInternal* roomBinAttrInternal;
    std::uint64_t roomBinAttrInternalNum;
};
static_assert(sizeof(OrbisNpMatching2RoomDataInternal) == 88);

// The owner's bit in a delivered member's flag word.
inline constexpr std::uint32_t MemberOwnerFlag = 0x80000000u;

struct OrbisNpMatching2RoomMemberDataInternal {
    OrbisNpMatching2RoomMemberDataInternal* next;
    std::uint64_t joinDate;
    OrbisNpId npId;
    std::uint8_t pad[4];
    std::uint16_t memberId;
    std::uint8_t teamId;
    std::uint8_t natType;
    std::uint32_t flagAttr;
    OrbisNpMatching2RoomGroup* roomGroup;
    OrbisNpMatching2RoomMemberBinAttrInternal* roomMemberBinAttrInternal;
    std::uint64_t roomMemberBinAttrInternalNum;
};
static_assert(sizeof(OrbisNpMatching2RoomMemberDataInternal) == 88);

struct OrbisNpMatching2RoomMemberDataInternalA {
    OrbisNpMatching2RoomMemberDataInternalA* next;
    std::uint64_t joinDate;
    std::uint64_t accountId;
    std::uint32_t platform;
    std::uint8_t pad[4];
    OrbisNpOnlineId onlineId;
    std::uint8_t pad2[4];
    std::uint16_t memberId;
    std::uint8_t teamId;
    std::uint8_t natType;
    std::uint32_t flagAttr;
    OrbisNpMatching2RoomGroup* roomGroup;
    OrbisNpMatching2RoomMemberBinAttrInternal* roomMemberBinAttrInternal;
    std::uint64_t roomMemberBinAttrInternalNum;
};
static_assert(sizeof(OrbisNpMatching2RoomMemberDataInternalA) == 88);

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
    const std::uint16_t* attrId;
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

inline constexpr std::int32_t ErrContextMax = static_cast<std::int32_t>(0x80550C04);
inline constexpr std::int32_t ErrContextAlreadyStarted = static_cast<std::int32_t>(0x80550C07);
inline constexpr std::int32_t ErrContextNotStarted = static_cast<std::int32_t>(0x80550C08);
inline constexpr std::int32_t ErrInvalidArgument = static_cast<std::int32_t>(0x80550C0A);
inline constexpr std::int32_t ErrContextNotFound = static_cast<std::int32_t>(0x80550C0B);

inline constexpr std::uint16_t EventContextStarted = 0x6F02;
inline constexpr std::uint16_t EventContextStopped = 0x6F03;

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
    RequestCallback requestOptCallback = nullptr;
    void* requestOptCallbackArg = nullptr;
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
};
using ContextPtr = std::shared_ptr<ContextObject>;

// Another member of the context's room as signaling knows it; address and port in network order.
struct Matching2PeerEntry {
    std::uint32_t peerAddr = 0;
    std::uint16_t peerPort = 0;
    std::uint16_t memberId = 0;
    std::uint32_t transportId = 0;
    std::uint32_t status = 0; // 0 inactive, 1 pending, 2 active
    OrbisNpOnlineId onlineId{};
    bool establishedNotified = false;
    std::uint64_t activeSince = 0; // steady clock, us
    std::uint32_t rtt = 0;         // us
};

struct Matching2MemberBinAttr {
    std::uint16_t id = 0;
    std::uint64_t updateDate = 0;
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
    std::vector<std::vector<std::uint8_t>> binAttrBytes;
    std::map<std::uint8_t, OrbisNpMatching2RoomGroup> groups;
    std::map<std::uint16_t, Matching2MemberEntry> members;
    bool isOwner = false;
};

struct Matching2ContextCache {
    std::recursive_mutex mutex;
    std::map<std::uint16_t, Matching2PeerEntry> peers;
    std::map<std::uint64_t, Matching2RoomEntry> rooms;
};

class ContextTable {
public:
    ContextPtr Find(std::uint16_t id);
    std::int32_t Start(std::uint16_t id);
    std::int32_t Stop(std::uint16_t id);
    bool Destroy(std::uint16_t id);
    void CompleteStop(std::uint16_t id, const ContextPtr& ctx);
    void SetContextCallback(ContextCallback callback, void* arg);
    void Clear();

    std::mutex mutex;
    std::array<ContextPtr, MaxContexts + 1> slots{};
    std::uint16_t nextId = 1;
    ContextCallback contextCallback = nullptr;
    void* contextCallbackArg = nullptr;

private:
    ContextPtr* SlotLocked(std::uint16_t id);
};

std::int32_t CreateContext(ContextTable& table, const OrbisNpId* np_id, std::uint32_t service_label,
                           std::uint16_t* out_id, bool a_variant);

// The console's request option record: the callback, then its argument.
struct RequestOptCallbackRecord {
    RequestCallback callback;
    void* arg;
};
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
    std::vector<OrbisNpMatching2RoomMemberDataInternal> members;
    std::vector<OrbisNpMatching2RoomMemberDataInternalA> members_a;
    std::vector<OrbisNpMatching2RoomGroup> room_groups;
    std::vector<OrbisNpMatching2RoomBinAttrInternal> room_bin_attrs;
    std::vector<OrbisNpMatching2RoomMemberBinAttrInternal> member_bin_attrs;
    // A buffer's bytes never move once made, whatever is added after it: copies go into the
    // last buffer only while it has room reserved for them.
    std::vector<std::vector<std::uint8_t>> attr_bytes;
    const void* request_data = nullptr;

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

struct Matching2Event {
    Matching2EventType type = Matching2EventType::CONTEXT;
    std::uint16_t ctxId = 0;
    ContextPtr context;
    std::int64_t dueTime = 0; // steady clock, ns
    std::uint16_t contextEvent = 0;
    std::uint8_t contextEventCause = 0;
    std::int32_t errorCode = 0;
    std::uint32_t reqId = 0;
    std::uint16_t requestEvent = 0;
    RequestCallback requestCallback = nullptr;
    void* requestCallbackArg = nullptr;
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

struct Matching2Dispatcher {
    std::atomic<bool> initialized{false};
    std::uint32_t nextRequestId = 1;
    std::mutex requestIdMutex;
    void* thread = nullptr; // the console thread handle
    std::mutex queueMutex;
    std::condition_variable wake;
    std::vector<Matching2Event> queue;
    std::atomic<bool> running{false};
};

// The current steady-clock time in the events' unit.
std::int64_t SteadyNowNs();

void InitEventDispatcher();
void ShutdownEventDispatcher();
void ScheduleEvent(Matching2Event&& event);
void* FireEvent(void* unused);
bool IsInitialized();
bool SetInitialized(bool value); // the previous value
std::uint32_t NextRequestId();
void ResetNextRequestId();
std::string FormatHexPreview(const std::uint8_t* bytes, std::uint64_t length, std::uint64_t max);
// The same text, written straight into a log line by fmt.
struct HexPreview {
    const std::uint8_t* bytes;
    std::uint64_t length;
    std::uint64_t max;
};

// ---- Payload builders ----

void BuildCreateJoinRoomPayloadCommon(ContextObject& ctx, CallbackPayload& payload,
                                      const vosnet::CreateJoinRoomResponse& resp);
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

OrbisNpMatching2RoomMemberBinAttrInternal*
AppendMemberBinAttrs(CallbackPayload& payload, const vosnet::MatchingRoomMemberData& member,
                     std::uint64_t* count_out);
// Dotted text to an address in network order; 0 unless it starts with four numbers.
std::uint32_t ParseIpv4(std::string_view text);

} // namespace Libraries::Np::NpMatching2

template <>
struct fmt::formatter<Libraries::Np::NpMatching2::HexPreview> {
    constexpr auto parse(fmt::format_parse_context& ctx) {
        return ctx.begin();
    }
    template <typename Context>
    auto format(const Libraries::Np::NpMatching2::HexPreview& preview, Context& ctx) const {
        static constexpr char Digits[] = "0123456789abcdef";
        auto out = ctx.out();
        if (preview.bytes == nullptr || preview.length == 0) {
            return out;
        }
        const std::uint64_t shown = std::min(preview.length, preview.max);
        for (std::uint64_t i = 0; i < shown; ++i) {
            if (i != 0) {
                *out++ = ' ';
            }
            *out++ = Digits[preview.bytes[i] >> 4];
            *out++ = Digits[preview.bytes[i] & 0xF];
        }
        if (preview.length > preview.max) {
            out = fmt::format_to(out, " ...");
        }
        return out;
    }
};
