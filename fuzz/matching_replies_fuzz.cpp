// Random bytes as the matchmaking replies that list things (each read behind its 32-bit length
// as the reply handling reads it, in both forms) and as room event and room message
// notifications parsed by the online client and handed to the room handlers, against two
// contexts with a cached room; and as the reply, or the error byte, to a pending request of
// every kind, through the binding's reply path. Every structure handed out is walked and every byte it points
// at read, so the address checker sees any pointer that leaves its payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "core/libraries/np/np_matching2/np_matching2_mm.h"
#include "vosnet/client.h"
#include "vosnet/vosnet.pb.h"

namespace {

using namespace Libraries::Np::NpMatching2;
using Libraries::Np::NpHandler;

// Volatile keeps the byte loads in Read from being dropped as unused work, which would leave the
// address checker blind to a bad pointer.
volatile std::uint8_t g_sink = 0;

// Null with a length other than 0 aborts, so a call with a fixed size also asserts that the
// pointer is set. Null with size 0 passes.
void Read(const void* data, std::size_t size) {
    if (size != 0 && data == nullptr) {
        std::abort();
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    g_sink = static_cast<std::uint8_t>(g_sink + sum);
}

void ReadBin(const OrbisNpMatching2BinAttr& attr) {
    Read(attr.ptr, attr.size);
}

// The link sits in the shared head, so each step casts it back to the form being walked. `counted`
// is false for search answers, whose callers pass no number to compare with; otherwise the chain
// must have exactly `expected` rooms, and an empty chain passes with 0.
template <typename Room>
void ReadRooms(const Room* room, std::uint64_t expected, bool counted) {
    std::uint64_t count = 0;
    for (; room != nullptr; room = static_cast<const Room*>(room->head.next), ++count) {
        Read(room, sizeof(*room));
        const RoomDataExternalLists& lists = room->lists;
        Read(lists.roomGroup, lists.roomGroupNum * sizeof(OrbisNpMatching2RoomGroupExternal));
        Read(lists.searchIntAttr, lists.searchIntAttrNum * sizeof(OrbisNpMatching2IntAttr));
        for (std::uint64_t i = 0; i < lists.searchBinAttrNum; ++i) {
            ReadBin(lists.searchBinAttr[i]);
        }
        for (std::uint64_t i = 0; i < lists.extBinAttrNum; ++i) {
            ReadBin(lists.extBinAttr[i]);
        }
        // Decided at compile time: a room form without an `owner` field skips this part, so one
        // template serves both forms.
        if constexpr (requires { room->owner; }) {
            if (room->owner != nullptr) {
                Read(room->owner, sizeof(*room->owner));
            }
        }
    }
    if (counted && count != expected) {
        std::abort();
    }
}

// Returns the number of records walked and leaves the comparison to the caller. Record types
// without user attributes drop the inner loop at compile time.
template <typename Record>
std::uint64_t ReadChain(const Record* record) {
    std::uint64_t count = 0;
    for (; record != nullptr; record = record->next, ++count) {
        Read(record, sizeof(*record));
        if constexpr (requires { record->userBinAttr; }) {
            for (std::uint64_t i = 0; i < record->userBinAttrNum; ++i) {
                ReadBin(record->userBinAttr[i]);
            }
        }
    }
    return count;
}

// An empty list is a response with a null `first` and `num` 0; a missing response is an error. The
// whole chain is walked before its length is compared.
template <typename Response>
void ReadList(const Response* response) {
    if (response == nullptr || ReadChain(response->first) != response->num) {
        std::abort();
    }
}

// Null aborts, so callers with an optional member, such as `me` or `owner`, have to test it first.
template <typename Member>
void ReadMember(const Member* member) {
    if (member == nullptr) {
        std::abort();
    }
    Read(member, sizeof(*member));
    if (member->roomGroup != nullptr) {
        Read(member->roomGroup, sizeof(OrbisNpMatching2RoomGroup));
    }
    for (std::uint64_t i = 0; i < member->roomMemberBinAttrInternalNum; ++i) {
        ReadBin(member->roomMemberBinAttrInternal[i].data);
    }
}

// The flag and team pointers are read with fixed sizes, so an event that leaves one of them null
// aborts even when the value did not change.
template <typename Member>
void ReadMemberDataUpdate(const void* data) {
    const auto* info = static_cast<const RoomMemberDataInternalUpdateInfoOf<Member>*>(data);
    Read(info, sizeof(*info));
    ReadMember(info->newRoomMemberDataInternal);
    Read(info->newFlagAttr, 4);
    Read(info->prevFlagAttr, 4);
    Read(info->newTeamId, 1);
    // This is an array of pointers to attributes, unlike the array of records inside the member,
    // so each element is followed once more.
    for (std::uint64_t i = 0; i < info->newRoomMemberBinAttrInternalNum; ++i) {
        ReadBin(info->newRoomMemberBinAttrInternal[i]->data);
    }
}

void ReadRoomInternal(const OrbisNpMatching2RoomDataInternal* room) {
    if (room == nullptr) {
        std::abort();
    }
    Read(room, sizeof(*room));
    Read(room->roomGroup, room->roomGroupNum * sizeof(OrbisNpMatching2RoomGroup));
    for (std::uint64_t i = 0; i < room->roomBinAttrInternalNum; ++i) {
        ReadBin(room->roomBinAttrInternal[i].data);
    }
}

// The chain's length must equal membersNum. `me` and `owner` may be null, but when set they are
// read in full, with their group and attributes.
template <typename Member>
void ReadCreateJoin(const void* data) {
    const auto* response = static_cast<const CreateJoinRoomResponseOf<Member>*>(data);
    Read(response, sizeof(*response));
    ReadRoomInternal(response->roomDataInternal);
    std::uint64_t count = 0;
    for (const Member* member = response->members; member != nullptr; member = member->next) {
        ReadMember(member);
        ++count;
    }
    if (count != response->membersNum) {
        std::abort();
    }
    if (response->me != nullptr) {
        ReadMember(response->me);
    }
    if (response->owner != nullptr) {
        ReadMember(response->owner);
    }
}

// A request's answer: no data with an error byte, else the structures of its event.
void ReadRequestEvent(const Matching2Event& event) {
    const void* data = event.requestData;
    // An answer with an error must carry no data. One without an error may also have none,
    // whatever its event, so the switch below only sees successful answers with data.
    if (event.errorCode != 0 || data == nullptr) {
        if (event.errorCode != 0 && data != nullptr) {
            std::abort();
        }
        return;
    }
    switch (event.requestEvent) {
    case MmEvent::CreateJoinRoom:
    case MmEvent::JoinRoom:
        ReadCreateJoin<OrbisNpMatching2RoomMemberDataInternal>(data);
        break;
    case MmEvent::CreateJoinRoomA:
    case MmEvent::JoinRoomA:
        ReadCreateJoin<OrbisNpMatching2RoomMemberDataInternalA>(data);
        break;
    case MmEvent::LeaveRoom:
        Read(data, sizeof(OrbisNpMatching2LeaveRoomResponse));
        break;
    // Search answers go in uncounted: the 0 is a filler that ReadRooms ignores.
    case MmEvent::SearchRoom:
        ReadRooms(static_cast<const OrbisNpMatching2SearchRoomResponse*>(data)->rooms, 0, false);
        break;
    case MmEvent::SearchRoomA:
        ReadRooms(static_cast<const OrbisNpMatching2SearchRoomResponseA*>(data)->rooms, 0, false);
        break;
    case MmEvent::GetRoomDataExternalList: {
        const auto* r = static_cast<const OrbisNpMatching2GetRoomDataExternalListResponse*>(data);
        ReadRooms(r->first, r->num, true);
        break;
    }
    case MmEvent::GetRoomDataExternalListA: {
        const auto* r = static_cast<const OrbisNpMatching2GetRoomDataExternalListResponseA*>(data);
        ReadRooms(r->first, r->num, true);
        break;
    }
    case MmEvent::GetRoomMemberDataExternalList:
        ReadList(static_cast<const ListResponseOf<OrbisNpMatching2RoomMemberDataExternal>*>(data));
        break;
    case MmEvent::GetRoomMemberDataExternalListA:
        ReadList(static_cast<const ListResponseOf<OrbisNpMatching2RoomMemberDataExternalA>*>(data));
        break;
    // Both forms share this event number, so the form comes from the context; an event without a
    // context is read as the plain form. Reading one form's records with the other's layout would
    // give wrong links and sizes.
    case MmEvent::GetUserInfoList:
        if (event.context != nullptr && event.context->aVariant) {
            ReadList(static_cast<const ListResponseOf<OrbisNpMatching2UserInfoA>*>(data));
        } else {
            ReadList(static_cast<const ListResponseOf<OrbisNpMatching2UserInfo>*>(data));
        }
        break;
    case MmEvent::GetWorldInfoList:
        ReadList(static_cast<const OrbisNpMatching2GetWorldInfoListResponse*>(data));
        break;
    default:
        // The other requests answer without data.
        std::abort();
    }
}

// Unlike a request's answer, a room event must always have data. The 0x81 numbers carry the A form
// of a member, and 0x1103 and 0x1106 have one layout for both forms. An unlisted number aborts, so
// a new event needs its own case here.
void ReadRoomEvent(const Matching2Event& event) {
    const void* data = event.roomEventData;
    if (data == nullptr) {
        std::abort();
    }
    switch (event.roomEvent) {
    case 0x1101:
    case 0x1102:
        ReadMember(
            static_cast<const OrbisNpMatching2RoomMemberUpdateInfo*>(data)->roomMemberDataInternal);
        break;
    case 0x8101:
    case 0x8102:
        ReadMember(static_cast<const OrbisNpMatching2RoomMemberUpdateInfoA*>(data)
                       ->roomMemberDataInternal);
        break;
    case 0x1103:
        Read(data, sizeof(OrbisNpMatching2RoomUpdateInfo));
        break;
    case 0x1106: {
        const auto* info = static_cast<const OrbisNpMatching2RoomDataInternalUpdateInfo*>(data);
        ReadRoomInternal(info->newRoomDataInternal);
        // Both masks must be set, the previous one too: a null pointer with size 8 aborts.
        Read(info->newRoomPasswordSlotMask, 8);
        Read(info->prevRoomPasswordSlotMask, 8);
        // The groups and attributes of an update are arrays of pointers, so each element is
        // followed by itself instead of reading one block.
        for (std::uint64_t i = 0; i < info->newRoomGroupNum; ++i) {
            Read(info->newRoomGroup[i], sizeof(OrbisNpMatching2RoomGroup));
        }
        for (std::uint64_t i = 0; i < info->newRoomBinAttrInternalNum; ++i) {
            ReadBin(info->newRoomBinAttrInternal[i]->data);
        }
        break;
    }
    case 0x1107:
        ReadMemberDataUpdate<OrbisNpMatching2RoomMemberDataInternal>(data);
        break;
    case 0x8107:
        ReadMemberDataUpdate<OrbisNpMatching2RoomMemberDataInternalA>(data);
        break;
    default:
        std::abort();
    }
}

// The two forms differ in layout, so the lambda reads the event's own form and hands back only the
// destination, whose type they share.
void ReadRoomMessage(const Matching2Event& event) {
    const auto* destination = [&]() -> const OrbisNpMatching2RoomMessageDestination* {
        if (event.messageEvent == RoomMessageEventA) {
            const auto* info =
                static_cast<const OrbisNpMatching2RoomMessageInfoA*>(event.messageData);
            Read(info, sizeof(*info));
            Read(info->msg, info->msgLen);
            return info->dst;
        }
        const auto* info = static_cast<const OrbisNpMatching2RoomMessageInfo*>(event.messageData);
        Read(info, sizeof(*info));
        Read(info->msg, info->msgLen);
        // The sender is read without a null test, so a plain message must always name one.
        Read(info->srcMember, sizeof(*info->srcMember));
        return info->dst;
    }();
    Read(destination, sizeof(*destination));
    // castType is read through the plain layout for both forms, which holds only while the field
    // sits at the same offset in each. The member id list is read for cast type 3 alone, because
    // for other types the destination need not hold one.
    const auto* info = static_cast<const OrbisNpMatching2RoomMessageInfo*>(event.messageData);
    if (info->castType == 3 && destination->multicastTarget.memberId != nullptr) {
        Read(destination->multicastTarget.memberId,
             destination->multicastTarget.memberIdNum * sizeof(std::uint16_t));
    }
}

// Empties the dispatcher's queue and walks what was in it, so the next input starts with no events
// left from this one. Events of other types are dropped unread.
void DrainEvents() {
    Matching2Dispatcher& d = NpHandler::Instance().GetMatching2Dispatcher();
    std::vector<Matching2Event> events;
    {
        // The lock covers only the swap. The walk then works on a local list and does not hold up
        // the queue.
        std::lock_guard lock{d.queueMutex};
        events.swap(d.queue);
    }
    for (const Matching2Event& event : events) {
        if (event.type == Matching2EventType::ROOM_EVENT) {
            ReadRoomEvent(event);
        } else if (event.type == Matching2EventType::ROOM_MESSAGE) {
            ReadRoomMessage(event);
        } else if (event.type == Matching2EventType::REQUEST) {
            ReadRequestEvent(event);
        }
    }
}

// Contexts 1 (plain) and 2 (A form), each in room 1 with members 1 to 3 and two groups.
void SeedRooms() {
    // The contexts are made once per process, while the rooms below are rebuilt on each call. The
    // loop counts on the first two contexts of the table getting the ids 1 and 2, so nothing may
    // create a context earlier.
    static bool made = false;
    ContextTable& table = NpHandler::Instance().GetMatching2ContextTable();
    if (!made) {
        std::uint16_t id = 0;
        if (CreateContext(table, nullptr, 0, &id, false) != 0 ||
            CreateContext(table, nullptr, 0, &id, true) != 0) {
            std::abort();
        }
        made = true;
    }
    for (std::uint16_t ctx = 1; ctx <= 2; ++ctx) {
        auto cache = NpHandler::Instance().LockMatching2ContextCache(ctx);
        // Handlers can change the cached room, so it is thrown away and built again. Otherwise a
        // result would depend on the inputs run before it, and a crash could not be repeated from
        // its input alone.
        cache->peers.clear();
        cache->rooms.clear();
        Matching2RoomEntry& room = cache->rooms[1];
        room.roomId = 1;
        room.groups[1] = OrbisNpMatching2RoomGroup{1, 0, 0, 0, {}, 2, 1};
        room.groups[2] = OrbisNpMatching2RoomGroup{2, 1, 0, 0, {}, 2, 0};
        for (std::uint16_t member = 1; member <= 3; ++member) {
            Matching2MemberEntry& entry = room.members[member];
            entry.memberId = member;
            // Members 1 and 2 land in the groups 1 and 2. Member 3 gets 0, which is no seeded
            // group, so the case of a member without a group is covered too.
            entry.roomGroupId = static_cast<std::uint8_t>(member % 3);
            entry.binAttrs[0x52] = {0x52, member, {1, 2, 3}};
        }
    }
}

// Puts a 32-bit length in the host's byte order before the bytes: an input of 3 bytes gives 7, the
// first four holding the number 3. The copy is skipped for size 0, where `data` may not be a valid
// pointer.
std::vector<std::uint8_t> Framed(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> body(4 + size);
    const auto length = static_cast<std::uint32_t>(size);
    std::memcpy(body.data(), &length, 4);
    if (size != 0) {
        std::memcpy(body.data() + 4, data, size);
    }
    return body;
}

// Every event a pending request can wait for, with its form.
struct PendingKind {
    std::uint16_t event;
    // Kept apart from the event because LeaveRoom and GetUserInfoList use one number for both
    // forms and so appear twice in the table. It also picks the context in DriveReply.
    bool aVariant;
};
// An entry's position is what the input's first byte selects. Adding, removing or moving one
// changes what existing corpus files exercise.
constexpr PendingKind PendingKinds[] = {
    {MmEvent::CreateJoinRoom, false},
    {MmEvent::CreateJoinRoomA, true},
    {MmEvent::JoinRoom, false},
    {MmEvent::JoinRoomA, true},
    {MmEvent::LeaveRoom, false},
    {MmEvent::LeaveRoom, true},
    {MmEvent::SearchRoom, false},
    {MmEvent::SearchRoomA, true},
    {MmEvent::GetWorldInfoList, false},
    {MmEvent::GetRoomDataExternalList, false},
    {MmEvent::GetRoomDataExternalListA, true},
    {MmEvent::GetRoomMemberDataExternalList, false},
    {MmEvent::GetRoomMemberDataExternalListA, true},
    {MmEvent::GetUserInfoList, false},
    {MmEvent::GetUserInfoList, true},
    {MmEvent::SetUserInfo, false},
    {MmEvent::SetRoomDataExternal, false},
    {MmEvent::KickoutRoomMember, false},
    {MmEvent::SendRoomMessage, false},
    {MmEvent::SetRoomDataInternal, false},
    {MmEvent::SetRoomMemberDataInternal, false},
    {EventContextStarted, false},
    {EventContextStopped, false},
};

// `data`: a selector byte (error byte or none, a reply matching the entry or another packet
// id) then the payload as the reader hands it over.
void DriveReply(const PendingKind& kind, const std::uint8_t* data, std::size_t size) {
    // One client serves all runs, and its address goes into both the pending entry and the reply.
    // The packet id grows with each run, so an entry is never registered under an id used before.
    static const auto client = std::make_shared<VosNet::VosNetClient>();
    static std::uint64_t packet_id = 0;
    SeedRooms();
    // An empty input counts as selector 0: no error, no stray reply and an empty payload.
    const std::uint8_t selector = size == 0 ? 0 : data[0];
    if (size != 0) {
        ++data;
        --size;
    }
    // Bit 0 asks for an error and the upper six bits give its value, at most 63. Selector 13
    // (binary 1101) sends error 3; selector 1 sends error 0, the same as none.
    const std::uint8_t error = (selector & 1) != 0 ? static_cast<std::uint8_t>(selector >> 2) : 0;
    // These are the ids SeedRooms relies on: 1 is the plain context, 2 the A form.
    const std::uint16_t ctx = kind.aVariant ? 2 : 1;
    ++packet_id;
    // The entry has to exist before the reply arrives. It is filed under the full 64-bit packet
    // id, while the request id inside it is only the low 32 bits.
    AddPendingMatchingRequest({client.get(), ctx, static_cast<std::uint32_t>(packet_id), kind.event,
                               kind.aVariant, nullptr, nullptr},
                              packet_id);
    // A reply to another packet finds no entry; the entry is then taken by its own below.
    if ((selector & 2) != 0) {
        OnMatchingReply(client.get(), 101, packet_id + 1, error, {data, size});
    }
    OnMatchingReply(client.get(), 101, packet_id, error, {data, size});
    // The reply must use up its entry even when the payload makes no sense or carries an error. As
    // each run adds just one, anything left means a request that would wait for ever.
    if (PendingMatchingRequestCount() != 0) {
        std::abort();
    }
    DrainEvents();
}

template <typename Reply>
bool Parse(Reply& reply, const std::string& body) {
    return reply.ParseFromString(body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    constexpr std::size_t PendingKindCount = std::size(PendingKinds);
    // Kinds 0 to 11 are handled by the switch below, the rest index the table. With its 23 entries
    // the byte is taken modulo 35, so 16 and 51 both pick entry 4, the plain LeaveRoom. The 12
    // here, in the test and in the index must change together when a case is added.
    const std::size_t kind = data[0] % (12 + PendingKindCount);
    ++data;
    --size;
    if (kind >= 12) {
        DriveReply(PendingKinds[kind - 12], data, size);
        return 0;
    }
    // Declared outside the switch so that it outlives every walk: the structures the builders
    // return point into it.
    CallbackPayload payload;
    // Takes the message from behind its length field. The notification kinds ignore this result
    // and use the raw bytes.
    const std::string body = ReadMmPayloadBody(data, data + size);
    switch (kind) {
    case 0:
    case 1: {
        vosnet::SearchRoomReply reply;
        // Bytes that do not parse end the run quietly, here and in the cases below, so a builder
        // only ever sees a message protobuf accepted.
        if (Parse(reply, body)) {
            // In the paired cases up to 7 the even kind builds the plain form and the odd one the
            // A form, both from the same reply type.
            if (kind == 0) {
                const auto* r = BuildSearchRoomPayload(payload, reply);
                ReadRooms(r->rooms, 0, false);
            } else {
                const auto* r = BuildSearchRoomPayloadA(payload, reply);
                ReadRooms(r->rooms, 0, false);
            }
        }
        break;
    }
    case 2:
    case 3: {
        vosnet::GetRoomDataExternalListReply reply;
        if (Parse(reply, body)) {
            if (kind == 2) {
                const auto* r = BuildGetRoomDataExternalListPayload(payload, reply);
                // Unlike the search answer, this one states its number of rooms, and the chain
                // must agree with it.
                ReadRooms(r->first, r->num, true);
            } else {
                const auto* r = BuildGetRoomDataExternalListPayloadA(payload, reply);
                ReadRooms(r->first, r->num, true);
            }
        }
        break;
    }
    case 4:
    case 5: {
        vosnet::GetRoomMemberDataExternalListReply reply;
        if (Parse(reply, body)) {
            if (kind == 4) {
                ReadList(BuildGetRoomMemberDataExternalListPayload(payload, reply));
            } else {
                ReadList(BuildGetRoomMemberDataExternalListPayloadA(payload, reply));
            }
        }
        break;
    }
    case 6:
    case 7: {
        vosnet::GetUserInfoListReply reply;
        if (Parse(reply, body)) {
            if (kind == 6) {
                ReadList(BuildGetUserInfoListPayload(payload, reply));
            } else {
                ReadList(BuildGetUserInfoListPayloadA(payload, reply));
            }
        }
        break;
    }
    case 8: {
        vosnet::GetWorldInfoListReply reply;
        if (Parse(reply, body)) {
            ReadList(BuildWorldInfoListPayload(payload, reply));
        }
        break;
    }
    default: {
        // Notifications: the whole input is the message, parsed by the client itself.
        static const std::shared_ptr<VosNet::VosNetClient> client = [] {
            auto made = std::make_shared<VosNet::VosNetClient>();
            // The real room handlers are attached once, when the client is made. No connection is
            // opened here; packets are put straight into its dispatch.
            made->on_room_event = HandleRoomEvent;
            made->on_room_message = HandleRoomMessage;
            return made;
        }();
        // The handlers need a cached room to apply a notification to, so the seeding comes before
        // the dispatch.
        SeedRooms();
        // Kind 11 is a room message, while 9 and 10 are both room events, which so get twice the
        // share of inputs.
        const auto type =
            static_cast<std::uint16_t>(kind == 11 ? VosNet::NotificationType::RoomMessage
                                                  : VosNet::NotificationType::RoomEvent);
        // The input has no length field of its own, so Framed adds a correct one. The random bytes
        // then reach the message parser instead of failing at the length.
        client->DispatchPacket(static_cast<std::uint8_t>(VosNet::PacketType::Notification), type, 0,
                               Framed(data, size));
        // The handlers leave their results in the dispatcher's queue; without this call the
        // payloads would go unread and pile up from run to run.
        DrainEvents();
        break;
    }
    }
    return 0;
}
