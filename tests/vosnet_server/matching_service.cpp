/*
 * Answers matching commands 100 to 116 from rooms, contexts and user attributes held in memory.
 * Handle takes the mutex, counts the command and lets a silent flag or a set fault replace the
 * real reply; otherwise Answer runs under that same lock. Answer updates the state and returns a
 * reply plus notifications addressed to member connections, which the caller has to deliver.
 * Members are found by connection, while their address comes from the signaling service's record
 * for their npid. A client should therefore start its context and be seen by signaling before it
 * creates or joins a room.
 */
#include "vosnet_server/matching_service.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "vosnet/vosnet.pb.h"
#include "vosnet_server/replies.h"
#include "vosnet_server/signaling_service.h"

namespace VosNetTest {

namespace {

// Both bounds are inclusive. Handle turns away commands outside them before it counts anything, so
// a new command needs the range widened as well as a case in Answer.
constexpr std::uint16_t FirstCommand = 100;
constexpr std::uint16_t LastCommand = 116;
constexpr std::uint16_t RoomEventNotification = 10;
constexpr std::uint16_t RoomMessageNotification = 11;
constexpr std::uint32_t ServerId = 1;
// Used for a room whose create request leaves the world at 0, and the one world listed by command
// 111.
constexpr std::uint32_t WorldId = 1;

namespace Event {
constexpr std::uint32_t MemberJoined = 0x1101;
constexpr std::uint32_t MemberLeft = 0x1102;
constexpr std::uint32_t Kickedout = 0x1103;
constexpr std::uint32_t RoomDataChanged = 0x1106;
constexpr std::uint32_t MemberDataChanged = 0x1107;
} // namespace Event

// Error bytes of this server.
constexpr std::uint8_t ErrBadRequest = 1;
// These codes must stay non-zero, because Membership::error uses 0 for success and commands 100
// and 106 report success with ErrorReply(0).
constexpr std::uint8_t ErrNoRoom = 2;
constexpr std::uint8_t ErrRoomFull = 3;
constexpr std::uint8_t ErrNotMember = 4;
constexpr std::uint8_t ErrNotOwner = 5;
constexpr std::uint8_t ErrNoMember = 6;
constexpr std::uint8_t ErrNoEndpoint = 7;

// An address in network order as dotted text.
std::string Dotted(std::uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{};
    in.s_addr = address;
    inet_ntop(AF_INET, &in, text, sizeof(text));
    return text;
}

std::vector<std::uint8_t> ToVector(const std::string& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Merges into the store and does not replace it: with ids 1 and 2 stored, attributes 2 and 3
// overwrite 2, add 3 and leave 1 alone. If an id is repeated in the request, the last one wins.
// Each written entry gets the same date and member id.
void StoreAttrs(std::map<std::uint32_t, MatchingAttr>& store,
                const google::protobuf::RepeatedPtrField<vosnet::MatchingBinAttr>& attrs,
                std::uint64_t date, std::uint32_t member) {
    for (const auto& attr : attrs) {
        store[attr.id()] = MatchingAttr{ToVector(attr.data()), date, member};
    }
}

// Copies out in ascending id order. An empty `wanted` means no filter, so a request that names no
// ids gets the whole set. A wanted id that is not stored is left out without an error, and one
// named twice still appears once.
void PutAttrs(google::protobuf::RepeatedPtrField<vosnet::MatchingBinAttr>& out,
              const std::map<std::uint32_t, MatchingAttr>& attrs,
              const std::vector<std::uint32_t>& wanted = {}) {
    for (const auto& [id, attr] : attrs) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), id) == wanted.end()) {
            continue;
        }
        auto* entry = out.Add();
        entry->set_id(id);
        entry->set_data(attr.data.data(), attr.data.size());
        entry->set_update_date(attr.update_date);
        entry->set_update_member_id(attr.update_member_id);
    }
}

void FillMember(vosnet::MatchingRoomMemberData& out, const MatchingRoom& room,
                const MatchingMember& member) {
    out.set_npid(member.npid);
    out.set_member_id(member.member_id);
    out.set_team_id(member.team_id);
    // Ownership is not stored in the member but derived from the room, so room.owner must be
    // settled before this runs.
    out.set_is_owner(member.member_id == room.owner);
    PutAttrs(*out.mutable_internal_bin_attrs(), member.bin_attrs);
    out.set_value_7(member.join_date);
    out.set_flags(member.flags);
    out.set_addr(member.addr);
    out.set_port(member.port);
    out.set_account_id(member.account_id);
}

// Sets bit id - 1 for each member: members 1 and 3 give binary 101, which is 5. Ids keep growing
// as members come and go, so one may exceed 64; the range check leaves it out, as a shift by 64 or
// more bits is undefined.
std::uint64_t JoinedMask(const MatchingRoom& room) {
    std::uint64_t mask = 0;
    for (const auto& [id, member] : room.members) {
        if (id >= 1 && id <= 64) {
            mask |= std::uint64_t{1} << (id - 1);
        }
    }
    return mask;
}

std::uint32_t OpenSlots(const MatchingRoom& room) {
    const auto used = static_cast<std::uint32_t>(room.members.size());
    // Guards against unsigned wrap-around. Creation does not compare the creator with max_slot, so
    // a room made with 0 slots has one member and must report 0 open slots, not a huge number.
    return room.max_slot > used ? room.max_slot - used : 0;
}

void FillInternal(vosnet::MatchingRoomDataInternal& out, const MatchingRoom& room) {
    out.set_public_slot_count(room.max_slot);
    out.set_open_public_slot_count(OpenSlots(room));
    out.set_max_slot(room.max_slot);
    out.set_server_id(ServerId);
    out.set_world_id(room.world_id);
    out.set_lobby_id(static_cast<std::uint32_t>(room.lobby_id));
    out.set_room_id(room.room_id);
    out.set_password_slot_mask(room.password_slot_mask);
    // This field takes only the low 32 bits, so members 33 to 64 do not show here; FillExternal
    // passes the full 64-bit mask.
    out.set_joined_slot_mask(static_cast<std::uint32_t>(JoinedMask(room)));
    out.set_flags(room.flags);
    // Groups are numbered from 1 in the order of the create request: slot counts 2 and 6 become
    // group 1 with 2 slots and group 2 with 6.
    std::uint32_t group_id = 1;
    for (const std::uint32_t slots : room.group_slots) {
        auto* group = out.add_room_groups();
        group->set_group_id(group_id++);
        group->set_slot_count(slots);
    }
    PutAttrs(*out.mutable_internal_bin_attrs(), room.internal_attrs);
}

// Shared by create and join. The new member must already be in room.members and the owner set, or
// the reply would lack the very member that `me` names.
void FillCreateJoin(vosnet::CreateJoinRoomResponse& out, const MatchingRoom& room,
                    std::uint32_t me) {
    FillInternal(*out.mutable_room_data(), room);
    for (const auto& [id, member] : room.members) {
        FillMember(*out.add_members(), room, member);
    }
    out.set_my_member_id(me);
    out.set_owner_member_id(room.owner);
}

// The view of a room for search and for lists. `wanted` filters the integer, searchable binary and
// external attributes alike; the internal attributes and the member list are not part of it.
void FillExternal(vosnet::MatchingRoomDataExternal& out, const MatchingRoom& room,
                  const std::vector<std::uint32_t>& wanted) {
    out.set_max_slot(room.max_slot);
    out.set_member_count(static_cast<std::uint32_t>(room.members.size()));
    out.set_flags(room.flags);
    out.set_server_id(ServerId);
    out.set_world_id(room.world_id);
    out.set_lobby_id(room.lobby_id);
    out.set_room_id(room.room_id);
    out.set_password_slot_mask(room.password_slot_mask);
    out.set_joined_slot_mask(JoinedMask(room));
    out.set_public_slot_count(room.max_slot);
    out.set_open_public_slot_count(OpenSlots(room));
    for (const auto& [id, value] : room.search_int_attrs) {
        if (wanted.empty() || std::find(wanted.begin(), wanted.end(), id) != wanted.end()) {
            auto* attr = out.add_searchable_int_attrs();
            attr->set_id(id);
            attr->set_value(value);
        }
    }
    PutAttrs(*out.mutable_searchable_bin_attrs(), room.search_bin_attrs, wanted);
    PutAttrs(*out.mutable_external_bin_attrs(), room.external_attrs, wanted);
    // Looked up through the member table on each call, so the name and account follow a change of
    // owner without being stored in the room.
    if (const auto owner = room.members.find(room.owner); owner != room.members.end()) {
        out.set_owner_npid(owner->second.npid);
        out.set_owner_account_id(owner->second.account_id);
    }
}

// The integer filter operators: equal, not equal, less, less or equal, greater, greater or
// equal. A room without the attribute matches no filter on it.
bool Matches(const MatchingRoom& room, const vosnet::MatchingIntSearchFilter& filter) {
    const auto found = room.search_int_attrs.find(filter.attr_id());
    if (found == room.search_int_attrs.end()) {
        return false;
    }
    // Both sides are unsigned 32-bit values, so the order comparisons are unsigned too: a stored
    // 0xFFFFFFFF is greater than 1.
    const std::uint32_t have = found->second;
    const std::uint32_t want = filter.attr_value();
    switch (filter.search_operator()) {
    case 1:
        return have == want;
    case 2:
        return have != want;
    case 3:
        return have < want;
    case 4:
        return have <= want;
    case 5:
        return have > want;
    case 6:
        return have >= want;
    // An unknown operator matches no room, and since a search needs all its filters to match, one
    // such filter empties the result.
    default:
        return false;
    }
}

std::vector<std::uint32_t> Ids(const google::protobuf::RepeatedField<std::uint32_t>& ids) {
    return {ids.begin(), ids.end()};
}

// Builds one receiver's body. `context_id` is that receiver's own, while `member` is the one the
// event is about and may be null when the event concerns the room as a whole.
VosNet::Bytes RoomEventBody(std::uint32_t context_id, const MatchingRoom& room,
                            std::uint32_t event, const MatchingMember* member) {
    vosnet::NotifyRoomEvent notify;
    notify.set_context_id(context_id);
    notify.set_room_id(room.room_id);
    notify.set_event(event);
    if (member != nullptr) {
        FillMember(*notify.mutable_member(), room, *member);
    }
    // Sends the full set of internal attributes and the current flags, not just what changed, so a
    // receiver needs no earlier state.
    if (event == Event::RoomDataChanged) {
        PutAttrs(*notify.mutable_internal_bin_attrs(), room.internal_attrs);
        notify.set_flags(room.flags);
        notify.set_has_password_slot_mask(room.has_password_slot_mask);
        notify.set_password_slot_mask(room.password_slot_mask);
    }
    return VosNet::SerializeWithLength(notify);
}

// The event for every member but `except`.
void Broadcast(std::vector<MatchingNotification>& out, const MatchingRoom& room,
               std::uint32_t event, const MatchingMember* member, std::uint32_t except) {
    // The body is built anew for each receiver because it carries that member's context id. An
    // `except` that matches no member leaves nobody out.
    for (const auto& [id, other] : room.members) {
        if (id != except) {
            out.push_back({other.connection, RoomEventNotification,
                           RoomEventBody(other.context_id, room, event, member)});
        }
    }
}

// Goes by connection, not by npid. If one connection holds several members in the room, the lowest
// id is returned. The pointer leads into the room's map and is good until that member is erased.
MatchingMember* MemberOf(MatchingRoom& room, const void* connection) {
    for (auto& [id, member] : room.members) {
        if (member.connection == connection) {
            return &member;
        }
    }
    return nullptr;
}

// The room a request names and the sender's member in it, or the error byte for what is missing.
struct Membership {
    // Both pointers lead into the service's rooms, so they hold only under the lock and until the
    // room or member is erased. Read them only when error is 0: for a sender who is not a member,
    // room is set but self is null.
    MatchingRoom* room = nullptr;
    MatchingMember* self = nullptr;
    std::uint8_t error = 0;
};

// Tests the room first and the membership second, so an unknown room gives ErrNoRoom and a room
// the sender has not joined gives ErrNotMember.
Membership FindMembership(std::map<std::uint64_t, MatchingRoom>& rooms, std::uint64_t room_id,
                          const void* connection) {
    const auto found = rooms.find(room_id);
    if (found == rooms.end()) {
        return {nullptr, nullptr, ErrNoRoom};
    }
    MatchingMember* self = MemberOf(found->second, connection);
    if (self == nullptr) {
        return {&found->second, nullptr, ErrNotMember};
    }
    return {&found->second, self, 0};
}

} // namespace

// A fault stays in force for later uses of the command until it is set to None. The error byte
// matters only for ScoreFault::ErrorByte; the other kinds ignore it.
void MatchingService::SetFault(std::uint16_t command, ScoreFault fault, std::uint8_t error) {
    std::lock_guard lock{mutex};
    if (fault == ScoreFault::None) {
        faults.erase(command);
    } else {
        faults[command] = {fault, error};
    }
}

// A silent command is still counted but gets an empty answer and changes no room. Silence is
// checked before faults, so it wins when both are set.
void MatchingService::SetSilent(std::uint16_t command, bool value) {
    std::lock_guard lock{mutex};
    silent[command] = value;
}

// Returns a copy made under the lock, so the caller can look at it while other connections go on
// changing the room.
std::optional<MatchingRoom> MatchingService::Room(std::uint64_t room_id) const {
    std::lock_guard lock{mutex};
    const auto found = rooms.find(room_id);
    if (found == rooms.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<std::uint64_t> MatchingService::RoomIds() const {
    std::lock_guard lock{mutex};
    std::vector<std::uint64_t> ids;
    for (const auto& [id, room] : rooms) {
        ids.push_back(id);
    }
    return ids;
}

// An unknown user and a user without attributes both give an empty map.
std::map<std::uint32_t, MatchingAttr> MatchingService::UserInfo(const std::string& npid) const {
    std::lock_guard lock{mutex};
    const auto found = user_infos.find(npid);
    return found == user_infos.end() ? std::map<std::uint32_t, MatchingAttr>{} : found->second;
}

// Counts arrivals, not successes: silenced, faulted and malformed requests are included, which
// lets a test see that a command came in even though it got no reply.
std::size_t MatchingService::Handled(std::uint16_t command) const {
    std::lock_guard lock{mutex};
    const auto found = handled.find(command);
    return found == handled.end() ? 0 : found->second;
}

std::optional<MatchingAnswer> MatchingService::Handle(std::uint16_t command,
                                                      std::span<const std::uint8_t> body,
                                                      const MatchingSender& sender) {
    if (command < FirstCommand || command > LastCommand) {
        // No value means that the command does not belong to this service. That differs from the
        // empty MatchingAnswer below, which means handled with nothing to send.
        return std::nullopt;
    }
    std::lock_guard lock{mutex};
    ++handled[command];
    if (const auto quiet = silent.find(command); quiet != silent.end() && quiet->second) {
        return MatchingAnswer{};
    }
    if (const auto it = faults.find(command); it != faults.end()) {
        MatchingAnswer answer;
        switch (it->second.first) {
        case ScoreFault::ErrorByte:
            answer.reply = ErrorReply(it->second.second);
            break;
        // The next three start with error byte 0, so the client takes them as success and goes on
        // to the broken body: one too short for its length field, one whose length of 9 exceeds
        // the 2 bytes that follow, and one with a fitting length of 3 but bytes that do not parse.
        case ScoreFault::Short:
            answer.reply = ErrorReply(0, {1, 2});
            break;
        case ScoreFault::LengthPast:
            answer.reply = ErrorReply(0, {9, 0, 0, 0, 1, 2});
            break;
        case ScoreFault::Unparsable:
            answer.reply = ErrorReply(0, {3, 0, 0, 0, 0xFF, 0xFF, 0xFF});
            break;
        case ScoreFault::None:
            break;
        }
        return answer;
    }
    // The lock is still held here, so Answer and its helpers must use the maps directly and not
    // call the locking accessors such as Room or UserInfo.
    return Answer(command, VosNet::FormMMessage(body, 0), sender);
}

MatchingAnswer MatchingService::Answer(std::uint16_t command,
                                       std::span<const std::uint8_t> message,
                                       const MatchingSender& sender) {
    MatchingAnswer answer;
    // A logical time, not a wall clock: it goes up by one per command that gets this far, failed
    // ones included. It dates joins and attributes, so a later change has a larger date, and all
    // that one request writes shares one date.
    const std::uint64_t now = ++clock;
    switch (command) {
    case 100: {
        vosnet::ContextStartRequest request;
        if (!ParseRequest(message, request)) {
            answer.reply = ErrorReply(ErrBadRequest);
            break;
        }
        // Kept per connection and copied into the member at create or join. Starting a new context
        // later does not change the members that already exist.
        contexts[sender.connection] = request.context_id();
        answer.reply = ErrorReply(0);
        break;
    }
    // Succeeds without reading the message or touching any state.
    case 106:
        answer.reply = ErrorReply(0);
        break;
    case 101: {
        vosnet::CreateRoomRequest request;
        if (!ParseRequest(message, request)) {
            answer.reply = ErrorReply(ErrBadRequest);
            break;
        }
        MatchingRoom room;
        // Taken only after the request has parsed, so a malformed one uses up no id. The counter
        // does not go back, so the id of a deleted room is not given out again.
        room.room_id = next_room++;
        room.world_id = request.world_id() != 0 ? request.world_id() : WorldId;
        room.lobby_id = request.lobby_id();
        room.max_slot = request.max_slot();
        room.flags = request.flags();
        room.password = ToVector(request.password());
        room.has_password_slot_mask = request.has_password_slot_mask();
        room.password_slot_mask = request.password_slot_mask();
        for (const auto& group : request.group_configs()) {
            room.group_slots.push_back(group.slot_count());
        }
        for (const auto& attr : request.searchable_int_attrs()) {
            room.search_int_attrs[attr.id()] = attr.value();
        }
        // The creator's member record does not exist yet, so its id is written here as 1.
        StoreAttrs(room.search_bin_attrs, request.searchable_bin_attrs(), now, 1);
        StoreAttrs(room.external_attrs, request.external_bin_attrs(), now, 1);
        StoreAttrs(room.internal_attrs, request.internal_bin_attrs(), now, 1);
        MatchingMember creator;
        creator.connection = sender.connection;
        // Without an earlier command 100 on this connection, operator[] inserts a context id of 0
        // and the creation still goes through.
        creator.context_id = contexts[sender.connection];
        creator.npid = sender.npid;
        creator.account_id = sender.account_id;
        creator.member_id = room.next_member++;
        creator.team_id = request.team_id();
        creator.join_date = now;
        StoreAttrs(creator.bin_attrs, request.member_internal_bin_attrs(), now, creator.member_id);
        // The endpoint is read once, at creation. If signaling has not seen this npid yet, the
        // address and port keep their defaults and the room is created all the same. The record is
        // in network order, hence ntohs.
        if (const auto seen = signaling.Endpoint(sender.npid)) {
            creator.addr = Dotted(seen->address);
            creator.port = ntohs(seen->port);
        }
        room.owner = creator.member_id;
        room.members[creator.member_id] = creator;
        vosnet::CreateRoomReply reply;
        // The reply has to be filled before the next line, which moves the room into the map and
        // leaves the local one without its contents.
        FillCreateJoin(*reply.mutable_response(), room, creator.member_id);
        rooms[room.room_id] = std::move(room);
        answer.reply = OkReply(reply);
        break;
    }
    case 102: {
        vosnet::JoinRoomRequest request;
        if (!ParseRequest(message, request)) {
            answer.reply = ErrorReply(ErrBadRequest);
            break;
        }
        const auto found = rooms.find(request.room_id());
        if (found == rooms.end()) {
            answer.reply = ErrorReply(ErrNoRoom);
            break;
        }
        MatchingRoom& room = found->second;
        // Checked before an id is taken, so a refused join leaves no gap in the numbering. With
        // max_slot 2, the third member is refused.
        if (room.members.size() >= room.max_slot) {
            answer.reply = ErrorReply(ErrRoomFull);
            break;
        }
        MatchingMember joiner;
        joiner.connection = sender.connection;
        joiner.context_id = contexts[sender.connection];
        joiner.npid = sender.npid;
        joiner.account_id = sender.account_id;
        // Ids are not reused: once 1 and 2 have been given out, the next joiner gets 3 even if 2
        // has left.
        joiner.member_id = room.next_member++;
        joiner.team_id = request.team_id();
        joiner.flags = request.value_4();
        joiner.join_date = now;
        StoreAttrs(joiner.bin_attrs, request.member_internal_bin_attrs(), now, joiner.member_id);
        if (const auto seen = signaling.Endpoint(sender.npid)) {
            joiner.addr = Dotted(seen->address);
            joiner.port = ntohs(seen->port);
        }
        const std::uint32_t id = joiner.member_id;
        room.members[id] = joiner;
        // Tells the others only; the joiner learns of everyone, itself included, from the member
        // list in its reply.
        Broadcast(answer.notifications, room, Event::MemberJoined, &room.members[id], id);
        vosnet::JoinRoomReply reply;
        FillCreateJoin(*reply.mutable_response(), room, id);
        answer.reply = OkReply(reply);
        break;
    }
    case 103:
    case 110: {
        // Leave and kick share the removal below. They differ in who is removed, in the owner
        // check and in who is notified.
        const bool kick = command == 110;
        std::uint64_t room_id = 0;
        std::uint32_t target = 0;
        if (kick) {
            vosnet::KickoutRoomMemberRequest request;
            if (!ParseRequest(message, request)) {
                answer.reply = ErrorReply(ErrBadRequest);
                break;
            }
            room_id = request.room_id();
            target = request.target_member_id();
        } else {
            vosnet::LeaveRoomRequest request;
            if (!ParseRequest(message, request)) {
                answer.reply = ErrorReply(ErrBadRequest);
                break;
            }
            room_id = request.room_id();
        }
        const Membership in = FindMembership(rooms, room_id, sender.connection);
        if (in.error != 0) {
            answer.reply = ErrorReply(in.error);
            break;
        }
        MatchingRoom& room = *in.room;
        const MatchingMember* self = in.self;
        // Copied because the erase below may free the member that self points to, and the id is
        // still needed for the broadcast after it.
        const std::uint32_t self_id = self->member_id;
        if (!kick) {
            // A leave request names no member: the target is the sender, known only once the
            // membership has been found.
            target = self_id;
        } else if (self_id != room.owner) {
            answer.reply = ErrorReply(ErrNotOwner);
            break;
        }
        const auto gone = room.members.find(target);
        if (gone == room.members.end()) {
            answer.reply = ErrorReply(ErrNoMember);
            break;
        }
        // A copy, since the erase destroys the entry while the later events still have to describe
        // the member.
        const MatchingMember left = gone->second;
        if (kick) {
            // The removed member gets an event of its own. Once erased it is out of reach of
            // Broadcast, which goes through the remaining members.
            answer.notifications.push_back(
                {left.connection, RoomEventNotification,
                 RoomEventBody(left.context_id, room, Event::Kickedout, &left)});
        }
        room.members.erase(gone);
        // Ownership passes to the lowest remaining id: if owner 1 goes and 3 and 5 stay, 3 takes
        // over. This comes before the broadcast, so the MemberLeft event no longer marks the
        // departed member as owner.
        if (room.owner == target && !room.members.empty()) {
            room.owner = room.members.begin()->first;
        }
        // After a kick the owner is left out, as the reply already informs it. After a leave the
        // sender is gone from the map, so nobody needs leaving out.
        Broadcast(answer.notifications, room, Event::MemberLeft, &left, kick ? self_id : 0);
        // The last member takes the room with it. `room` dangles after this erase, which is why
        // the replies below use room_id.
        if (room.members.empty()) {
            rooms.erase(room_id);
        }
        if (kick) {
            vosnet::KickoutRoomMemberReply reply;
            reply.set_room_id(room_id);
            answer.reply = OkReply(reply);
        } else {
            vosnet::LeaveRoomReply reply;
            reply.set_room_id(room_id);
            answer.reply = OkReply(reply);
        }
        break;
    }
    case 104: {
        vosnet::SearchRoomRequest request;
        if (!ParseRequest(message, request)) {
            answer.reply = ErrorReply(ErrBadRequest);
            break;
        }
        std::vector<const MatchingRoom*> found;
        for (const auto& [id, room] : rooms) {
            // World 0 in the request searches all worlds.
            if (request.world_id() != 0 && room.world_id != request.world_id()) {
                continue;
            }
            // A room must pass every filter; with no filters all_of is true, so each room of the
            // world is found.
            const bool all = std::all_of(request.int_filters().begin(), request.int_filters().end(),
                                         [&r = room](const auto& f) { return Matches(r, f); });
            if (all) {
                found.push_back(&room);
            }
        }
        // The range starts at 1; 0 reads as 1.
        const std::uint32_t start = std::max<std::uint32_t>(request.range_start(), 1);
        // A maximum of 0 stands for the default page of 20 rooms.
        const std::uint32_t max = request.range_max() != 0 ? request.range_max() : 20;
        vosnet::SearchRoomReply reply;
        const auto wanted = Ids(request.attr_ids());
        // Pages through the matches in room id order. With 5 matches, start 3 and maximum 2, it
        // returns indexes 2 and 3, and the reply says total 5, result 2. A start beyond the end
        // gives no rooms but still the total.
        for (std::size_t i = start - 1; i < found.size() && reply.rooms_size() < static_cast<int>(max);
             ++i) {
            FillExternal(*reply.add_rooms(), *found[i], wanted);
        }
        reply.set_range_start(start);
        reply.set_total_count(static_cast<std::uint32_t>(found.size()));
        reply.set_result_count(static_cast<std::uint32_t>(reply.rooms_size()));
        answer.reply = OkReply(reply);
        break;
    }
    case 105: {
        vosnet::RequestSignalingInfosRequest request;
        if (!ParseRequest(message, request)) {
            answer.reply = ErrorReply(ErrBadRequest);
            break;
        }
        // Needs only a signaling record for the target, not a room shared with it. The record
        // holds network order, so the port is converted for the reply.
        const auto seen = signaling.Endpoint(request.target_npid());
        if (!seen) {
            answer.reply = ErrorReply(ErrNoEndpoint);
            break;
        }
        vosnet::RequestSignalingInfosReply reply;
        reply.set_target_npid(request.target_npid());
        reply.set_target_ip(Dotted(seen->address));
        reply.set_port(ntohs(seen->port));
        answer.reply = OkReply(reply);
        break;
    }
    case 107: {
        vosnet::SetUserInfoRequest request;
        if (!ParseRequest(message, request)) {
            answer.reply = ErrorReply(ErrBadRequest);
            break;
        }
        // Keyed by npid and not by connection or room, so the attributes remain after the user
        // leaves a room. Member id 0 marks them as not written by a room member.
        StoreAttrs(user_infos[sender.npid], request.user_bin_attrs(), now, 0);
        answer.reply = OkReply(vosnet::SetUserInfoReply{});
        break;
    }
    case 108: {
        vosnet::SetRoomDataInternalRequest request;
        if (!ParseRequest(message, request)) {
            answer.reply = ErrorReply(ErrBadRequest);
            break;
        }
        const Membership in = FindMembership(rooms, request.room_id(), sender.connection);
        if (in.error != 0) {
            answer.reply = ErrorReply(in.error);
            break;
        }
        MatchingRoom& room = *in.room;
        const MatchingMember* self = in.self;
        // Only the bits in the filter change: flags 1100 with filter 0110 and attributes 0011 keep
        // 1000, take 0010 and end as 1010.
        room.flags = (room.flags & ~request.flag_filter()) |
                     (request.flag_attr() & request.flag_filter());
        StoreAttrs(room.internal_attrs, request.internal_bin_attrs(), now, self->member_id);
        // Tests presence, not value: a mask sent as 0 clears the old one, while a missing mask
        // leaves it as it is.
        if (request.has_password_slot_mask()) {
            room.has_password_slot_mask = true;
            room.password_slot_mask = request.password_slot_mask();
        }
        // Sent after all the changes, because the event body is built from the room's current
        // state. The sender gets just the reply.
        Broadcast(answer.notifications, room, Event::RoomDataChanged, nullptr, self->member_id);
        vosnet::SetRoomDataInternalReply reply;
        reply.set_room_id(room.room_id);
        answer.reply = OkReply(reply);
        break;
    }
    case 109: {
        vosnet::SetRoomDataExternalRequest request;
        if (!ParseRequest(message, request)) {
            answer.reply = ErrorReply(ErrBadRequest);
            break;
        }
        // Looks up the room alone, without a membership, so there is no member id to record and
        // the attributes are stored under 0. Members get no event for this change.
        const auto found = rooms.find(request.room_id());
        if (found == rooms.end()) {
            answer.reply = ErrorReply(ErrNoRoom);
            break;
        }
        MatchingRoom& room = found->second;
        for (const auto& attr : request.searchable_int_attrs()) {
            room.search_int_attrs[attr.id()] = attr.value();
        }
        StoreAttrs(room.search_bin_attrs, request.searchable_bin_attrs(), now, 0);
        StoreAttrs(room.external_attrs, request.external_bin_attrs(), now, 0);
        vosnet::SetRoomDataExternalReply reply;
        reply.set_room_id(room.room_id);
        answer.reply = OkReply(reply);
        break;
    }
    case 111: {
        vosnet::GetWorldInfoListReply reply;
        // The message is not parsed, as the answer does not depend on it.
        reply.add_worlds()->set_world_id(WorldId);
        answer.reply = OkReply(reply);
        break;
    }
    case 112: {
        vosnet::GetRoomDataExternalListRequest request;
        if (!ParseRequest(message, request)) {
            answer.reply = ErrorReply(ErrBadRequest);
            break;
        }
        vosnet::GetRoomDataExternalListReply reply;
        const auto wanted = Ids(request.attr_ids());
        // Follows the order of the request. Unknown ids are skipped without an error, so the reply
        // may hold fewer rooms than were asked for.
        for (const std::uint64_t id : request.room_ids()) {
            if (const auto found = rooms.find(id); found != rooms.end()) {
                FillExternal(*reply.add_rooms(), found->second, wanted);
            }
        }
        answer.reply = OkReply(reply);
        break;
    }
    case 113: {
        vosnet::GetUserInfoListRequest request;
        if (!ParseRequest(message, request)) {
            answer.reply = ErrorReply(ErrBadRequest);
            break;
        }
        vosnet::GetUserInfoListReply reply;
        const auto wanted = Ids(request.attr_ids());
        for (const auto& npid : request.npids()) {
            // Each requested npid gets an entry, known or not. The account id is found only
            // through a room the user is in now, so it stays unset for a user who has attributes
            // but no room.
            auto* user = reply.add_users();
            user->set_npid(npid);
            for (const auto& [id, room] : rooms) {
                for (const auto& [member_id, member] : room.members) {
                    if (member.npid == npid) {
                        user->set_account_id(member.account_id);
                    }
                }
            }
            if (const auto found = user_infos.find(npid); found != user_infos.end()) {
                PutAttrs(*user->mutable_user_bin_attrs(), found->second, wanted);
            }
        }
        answer.reply = OkReply(reply);
        break;
    }
    case 114: {
        vosnet::GetRoomMemberDataExternalListRequest request;
        if (!ParseRequest(message, request)) {
            answer.reply = ErrorReply(ErrBadRequest);
            break;
        }
        const auto found = rooms.find(request.room_id());
        if (found == rooms.end()) {
            answer.reply = ErrorReply(ErrNoRoom);
            break;
        }
        vosnet::GetRoomMemberDataExternalListReply reply;
        for (const auto& [id, member] : found->second.members) {
            auto* out = reply.add_members();
            out->set_npid(member.npid);
            out->set_value_2(member.member_id);
            out->set_account_id(member.account_id);
            out->set_value_5(member.join_date);
            // Carries ownership as 1 or 0, compared with the room's current owner.
            out->set_value_6(id == found->second.owner ? 1 : 0);
        }
        answer.reply = OkReply(reply);
        break;
    }
    case 115: {
        vosnet::SendRoomMessageRequest request;
        if (!ParseRequest(message, request)) {
            answer.reply = ErrorReply(ErrBadRequest);
            break;
        }
        const Membership in = FindMembership(rooms, request.room_id(), sender.connection);
        if (in.error != 0) {
            answer.reply = ErrorReply(in.error);
            break;
        }
        MatchingRoom& room = *in.room;
        const MatchingMember* self = in.self;
        const auto dst = Ids(request.dst_member_ids());
        // Goes through the members and not the destination list, so a member named twice gets one
        // message and an id that is not in the room is ignored. The sender gets no copy of its own
        // message.
        for (const auto& [id, member] : room.members) {
            if (id == self->member_id) {
                continue;
            }
            bool named = false;
            switch (request.cast_type()) {
            case 1: // everyone
                named = true;
                break;
            case 2: // one member
                // Only the first destination counts here, and an empty list reaches nobody.
                named = !dst.empty() && dst.front() == id;
                break;
            case 3: // a list of members
                named = std::find(dst.begin(), dst.end(), id) != dst.end();
                break;
            case 4: // the sender's team
                // Team 0 is compared like any other, so a sender without a team reaches the
                // members without one.
                named = member.team_id == self->team_id;
                break;
            // An unknown cast type is delivered to nobody, yet the sender still gets a success
            // reply.
            default:
                break;
            }
            if (!named) {
                continue;
            }
            vosnet::NotifyRoomMessage notify;
            // The receiver's context id, not the sender's, so the notification differs from member
            // to member.
            notify.set_context_id(member.context_id);
            notify.set_room_id(room.room_id);
            notify.set_src_member_id(self->member_id);
            notify.set_cast_type(request.cast_type());
            for (const std::uint32_t d : dst) {
                notify.add_dst_member_ids(d);
            }
            notify.set_src_npid(self->npid);
            notify.set_src_account_id(self->account_id);
            notify.set_message(request.message());
            answer.notifications.push_back({member.connection, RoomMessageNotification,
                                            VosNet::SerializeWithLength(notify)});
        }
        vosnet::SendRoomMessageReply reply;
        reply.set_room_id(room.room_id);
        answer.reply = OkReply(reply);
        break;
    }
    case 116: {
        vosnet::SetRoomMemberDataInternalRequest request;
        if (!ParseRequest(message, request)) {
            answer.reply = ErrorReply(ErrBadRequest);
            break;
        }
        const Membership in = FindMembership(rooms, request.room_id(), sender.connection);
        if (in.error != 0) {
            answer.reply = ErrorReply(in.error);
            break;
        }
        MatchingRoom& room = *in.room;
        MatchingMember* self = in.self;
        // Member 0 names the sender.
        const std::uint32_t target = request.member_id() != 0 ? request.member_id() : self->member_id;
        const auto member = room.members.find(target);
        if (member == room.members.end()) {
            answer.reply = ErrorReply(ErrNoMember);
            break;
        }
        // Team 0 reads as "not given", so this command can move a member to another team but not
        // back to team 0.
        if (request.team_id() != 0) {
            member->second.team_id = request.team_id();
        }
        member->second.flags = (member->second.flags & ~request.flag_filter()) |
                               (request.flag_attr() & request.flag_filter());
        // Recorded under the changed member's id, even when another member sent the request.
        StoreAttrs(member->second.bin_attrs, request.member_internal_bin_attrs(), now, target);
        // Leaves out the sender, not the target: a member whose data was changed by someone else
        // does get the event.
        Broadcast(answer.notifications, room, Event::MemberDataChanged, &member->second,
                  self->member_id);
        vosnet::SetRoomMemberDataInternalReply reply;
        reply.set_room_id(room.room_id);
        answer.reply = OkReply(reply);
        break;
    }
    // Handle lets through 100 to 116 and each of these has a case, so this answers a number that
    // was added to the range without one.
    default:
        answer.reply = ErrorReply(ErrBadRequest);
        break;
    }
    return answer;
}

} // namespace VosNetTest
