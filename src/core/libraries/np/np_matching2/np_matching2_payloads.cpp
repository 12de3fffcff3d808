/*
 * Turns the server's room replies, or the room state cached from them, into the records the game
 * reads. Each response builder empties a CallbackPayload, fills its arrays, links the records with
 * raw pointers into those arrays and stores the result in request_data. The pointers fix the order
 * of steps: an array must have its final size before an address inside it is handed out, and
 * attribute bytes are copied into buffers the payload owns. A create or join reply also rewrites
 * the context's room, member and peer cache, which the FromCache builders read later and a leave
 * reply for the current room clears.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "common/logging/log.h"
#include "core/libraries/net/net.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "core/memory.h"
#include "vosnet/vosnet.pb.h"

namespace Libraries::Np::NpMatching2 {

namespace {

// Size of the zeroed buffer given for an attribute id the member does not have. The reported size
// stays 0, so these bytes matter only to a game that reads through the pointer without looking at
// the size.
constexpr std::size_t MissingAttrBytes = 64;

// The sum goes to ReserveAttrBytes, so that the attribute copies of one response can share a
// single buffer.
std::size_t AttrBytes(const google::protobuf::RepeatedPtrField<vosnet::MatchingBinAttr>& attrs) {
    std::size_t total = 0;
    for (const auto& attr : attrs) {
        total += attr.data().size();
    }
    return total;
}

// The label is cut to the size of the record's field, and a shorter one leaves the rest zero from
// the initialiser; a label that fills the field has no terminator. The group id is narrowed to 8
// bits.
OrbisNpMatching2RoomGroup MakeGroup(const vosnet::MatchingRoomGroup& group) {
    OrbisNpMatching2RoomGroup out{};
    out.groupId = static_cast<std::uint8_t>(group.group_id());
    out.hasPasswd = group.has_password() ? 1 : 0;
    out.hasLabel = group.has_label() ? 1 : 0;
    std::memcpy(out.label, group.label().data(), std::min(group.label().size(), sizeof(out.label)));
    out.slotNum = group.slot_count();
    out.curGroupMemberNum = group.member_count();
    return out;
}

// Narrows the id as MakeGroup did before comparing, so 257 finds the group stored as 1. The first
// match wins and null means no such group. The pointer leads into room_groups and lasts only while
// that array does not reallocate.
OrbisNpMatching2RoomGroup* FindGroup(CallbackPayload& payload, std::uint32_t group_id) {
    const auto wanted = static_cast<std::uint8_t>(group_id);
    for (auto& group : payload.room_groups) {
        if (group.groupId == wanted) {
            return &group;
        }
    }
    return nullptr;
}

// Takes the addresses of room_groups and room_bin_attrs, so both must be complete before the call:
// growing either one later could leave the record pointing at freed memory. An empty array becomes
// null with a count of 0. The scalar room fields stay zero for the caller to fill.
OrbisNpMatching2RoomDataInternal* MakeRoomData(CallbackPayload& payload) {
    payload.room_data = std::make_unique<OrbisNpMatching2RoomDataInternal>();
    OrbisNpMatching2RoomDataInternal& data = *payload.room_data;
    data = {};
    data.roomGroup = payload.room_groups.empty() ? nullptr : payload.room_groups.data();
    data.roomGroupNum = payload.room_groups.size();
    data.roomBinAttrInternal =
        payload.room_bin_attrs.empty() ? nullptr : payload.room_bin_attrs.data();
    data.roomBinAttrInternalNum = payload.room_bin_attrs.size();
    return &data;
}

// Writes the fields that both member forms have in common; WriteMemberIdentity adds those that
// name the user. The owner flag is set when either the server's flags or is_owner carries it.
template <typename Member>
void WriteMemberCommon(Member& out, const vosnet::MatchingRoomMemberData& member) {
    out.joinDate = member.value_7();
    out.memberId = static_cast<std::uint16_t>(member.member_id());
    out.teamId = static_cast<std::uint8_t>(member.team_id());
    out.natType = static_cast<std::uint8_t>(member.nat_type());
    out.flagAttr = member.flags() | (member.is_owner() ? MemberOwnerFlag : 0);
}

// Builds either response form, chosen by the Member type of the array passed in. It goes over the
// reply twice: the first pass only counts attributes and bytes, the second writes the records,
// because the storage must be large enough before a pointer into it is given away.
template <typename Member>
CreateJoinRoomResponseOf<Member>*
BuildCreateJoin(ContextObject& ctx, CallbackPayload& payload,
                const vosnet::CreateJoinRoomResponse& resp, std::vector<Member>& members,
                std::unique_ptr<CreateJoinRoomResponseOf<Member>>& response) {
    payload.Reset();
    std::size_t attr_total = 0;
    std::size_t byte_total = AttrBytes(resp.room_data().internal_bin_attrs());
    for (const auto& member : resp.members()) {
        attr_total += static_cast<std::size_t>(member.internal_bin_attrs_size());
        byte_total += AttrBytes(member.internal_bin_attrs());
    }
    // Reserves for the room and all members at once. With room attributes of 16 and 32 bytes and
    // two members holding 8 bytes each, one buffer of 64 bytes takes all four copies.
    ReserveAttrBytes(payload, byte_total);
    // Has to run before the member loop: it fills room_groups, which FindGroup searches, and
    // room_data, which the response points to.
    BuildCreateJoinRoomPayloadCommon(ctx, payload, resp);
    const std::size_t n = static_cast<std::size_t>(resp.members_size());
    // Sized once for the whole reply, so the next links and the me and owner pointers stay valid.
    members.assign(n, Member{});
    // Records are handed out while the array fills: it must never move.
    payload.member_bin_attrs.reserve(payload.member_bin_attrs.size() + attr_total);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& member = resp.members(static_cast<int>(i));
        Member& out = members[i];
        out = Member{};
        // The records are a linked list in reply order as well as an array; the last one ends the
        // list with null.
        out.next = i + 1 < n ? &members[i + 1] : nullptr;
        WriteMemberCommon(out, member);
        WriteMemberIdentity(out, member);
        out.roomGroup = FindGroup(payload, member.group_id());
        out.roomMemberBinAttrInternal =
            AppendMemberBinAttrs(payload, member, &out.roomMemberBinAttrInternalNum);
    }
    response = std::make_unique<CreateJoinRoomResponseOf<Member>>();
    auto& r = *response;
    r = {};
    r.roomDataInternal = payload.room_data.get();
    r.members = n == 0 ? nullptr : members.data();
    r.membersNum = n;
    const auto me = static_cast<std::uint16_t>(resp.my_member_id());
    const auto owner = static_cast<std::uint16_t>(resp.owner_member_id());
    // me and owner stay null when no member carries the id. Both point to the same record when the
    // local member owns the room.
    for (Member& member : members) {
        if (member.memberId == me) {
            r.me = &member;
        }
        if (member.memberId == owner) {
            r.owner = &member;
        }
    }
    payload.request_data = response.get();
    return response.get();
}

} // namespace

// Opens a new buffer at the end, which is where CopyAttrBytes looks for space. A total of 0 adds
// none, since empty data is never copied.
void ReserveAttrBytes(CallbackPayload& payload, std::size_t total) {
    if (total != 0) {
        payload.attr_bytes.emplace_back().reserve(total);
    }
}

// The last buffer takes the copy only while its reserved room lasts, so it never moves.
const std::uint8_t* CopyAttrBytes(CallbackPayload& payload, const std::uint8_t* data,
                                  std::size_t size) {
    if (size == 0) {
        return nullptr;
    }
    if (!payload.attr_bytes.empty()) {
        std::vector<std::uint8_t>& last = payload.attr_bytes.back();
        // With a capacity of 100 and 60 bytes used, a copy of 40 goes in at offset 60, while one
        // of 50 would make the vector reallocate and break the pointers already given out.
        if (last.capacity() - last.size() >= size) {
            const std::size_t at = last.size();
            last.insert(last.end(), data, data + size);
            return last.data() + at;
        }
    }
    // The copy gets its own buffer, and as only the last buffer is examined, space left in earlier
    // ones stays unused. Pointers into those remain valid, because moving a vector does not move
    // its heap storage.
    return payload.attr_bytes.emplace_back(data, data + size).data();
}

const std::uint8_t* CopyAttrBytes(CallbackPayload& payload, const std::string& data) {
    return CopyAttrBytes(payload, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

HexPreview AttrPreview(const std::string& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), 128};
}

// Fills what both response forms share, then replaces the cached room and the context's own room
// fields. The caller has already reset the payload and reserved its attribute bytes. Members are
// written only to the cache here; the caller makes the member records of the response.
void BuildCreateJoinRoomPayloadCommon(ContextObject& ctx, CallbackPayload& payload,
                                      const vosnet::CreateJoinRoomResponse& resp) {
    const vosnet::MatchingRoomDataInternal& room =
        resp.has_room_data() ? resp.room_data()
                             : vosnet::MatchingRoomDataInternal::default_instance();
    // The handle is kept until the function returns, so the room, its members and the peers are
    // rewritten under one lock.
    auto cache = NpHandler::Instance().LockMatching2ContextCache(ctx.id);
    LOG_DEBUG(Lib_NpMatching2,
              "Room payload: room={} me={} owner={} max={} public/open={}/{} private/open={}/{} "
              "flags={:#x} passwdMask={:#x} joinedMask={:#x} groups={} internalBinAttrs={} "
              "members={}",
              room.room_id(), resp.my_member_id(), resp.owner_member_id(), room.max_slot(),
              room.public_slot_count(), room.open_public_slot_count(), room.private_slot_count(),
              room.open_private_slot_count(), room.flags(), room.password_slot_mask(),
              room.joined_slot_mask(), room.room_groups_size(), room.internal_bin_attrs_size(),
              resp.members_size());

    // Both arrays get their final size before they are filled by index, and nothing below grows
    // them, so MakeRoomData can safely take their addresses.
    payload.room_groups.resize(static_cast<std::size_t>(room.room_groups_size()));
    for (int i = 0; i < room.room_groups_size(); ++i) {
        const auto& group = room.room_groups(i);
        LOG_DEBUG(Lib_NpMatching2,
                  "  roomGroup[{}] id={} slots={} members={} hasPasswd={} hasLabel={} "
                  "labelSize={}",
                  i, group.group_id(), group.slot_count(), group.member_count(),
                  group.has_password(), group.has_label(), group.label().size());
        payload.room_groups[static_cast<std::size_t>(i)] = MakeGroup(group);
    }
    payload.room_bin_attrs.resize(static_cast<std::size_t>(room.internal_bin_attrs_size()));
    for (int i = 0; i < room.internal_bin_attrs_size(); ++i) {
        const auto& attr = room.internal_bin_attrs(i);
        LOG_DEBUG(Lib_NpMatching2,
                  "  roomInternalBin[{}] id={:#x} updateMember={} updateDate={} size={} data={}", i,
                  attr.id(), attr.update_member_id(), attr.update_date(), attr.data().size(),
                  AttrPreview(attr.data()));
        auto& out = payload.room_bin_attrs[static_cast<std::size_t>(i)];
        out = {};
        out.updateDate = attr.update_date();
        out.updateMemberId = static_cast<std::uint16_t>(attr.update_member_id());
        out.data.id = static_cast<std::uint16_t>(attr.id());
        // The record has to point at bytes the payload owns, not into the reply message, which
        // belongs to the caller.
        out.data.ptr = CopyAttrBytes(payload, attr.data());
        out.data.size = attr.data().size();
    }
    OrbisNpMatching2RoomDataInternal& data = *MakeRoomData(payload);
    // Must come before the cache code, which reads the room id, the slots and the masks back out
    // of this record.
    WriteRoomShared(data, room);

    // A context is in one room at a time. If it was in room 5 and this reply is for room 9, the
    // entry of 5 goes; a second reply for 5 keeps the entry, which is then blanked below.
    if (ctx.roomId != 0 && ctx.roomId != data.roomId) {
        cache->rooms.erase(ctx.roomId);
    }
    // The peers belong to the room just replaced; the member loop at the end fills the table again
    // from this reply.
    cache->peers.clear();
    Matching2RoomEntry& entry = cache->rooms[data.roomId];
    // Joining the same room again finds the old entry. Blanking it keeps members, groups and
    // attributes of the earlier stay from mixing with the new ones.
    entry = Matching2RoomEntry{};
    entry.maxSlotCopy = data.maxSlot;
    entry.serverId = data.serverId;
    entry.worldId = data.worldId;
    entry.lobbyId = data.lobbyId;
    entry.roomId = data.roomId;
    entry.maxSlot = data.maxSlot;
    entry.publicSlotNum = data.publicSlotNum;
    entry.privateSlotNum = data.privateSlotNum;
    entry.openPublicSlotNum = data.openPublicSlotNum;
    entry.openPrivateSlotNum = data.openPrivateSlotNum;
    entry.passwordSlotMaskCopy = data.passwordSlotMask;
    entry.passwordSlotMask = data.passwordSlotMask;
    entry.joinedSlotMask = data.joinedSlotMask;
    entry.flagAttr = data.flagAttr;
    entry.isOwner = resp.my_member_id() == resp.owner_member_id();
    entry.signalingType = 1;
    entry.hubMemberId = static_cast<std::uint16_t>(resp.owner_member_id());

    entry.binAttrs.reserve(payload.room_bin_attrs.size());
    entry.binAttrBytes.reserve(payload.room_bin_attrs.size());
    // The copied record still points into the payload, so the entry keeps its own bytes in
    // binAttrBytes and the pointer is turned to them. An empty attribute gets null.
    for (const auto& attr : payload.room_bin_attrs) {
        auto& copy = entry.binAttrs.emplace_back(attr);
        auto& bytes = entry.binAttrBytes.emplace_back();
        if (attr.data.size != 0) {
            bytes.assign(attr.data.ptr, attr.data.ptr + attr.data.size);
        }
        copy.data.ptr = bytes.empty() ? nullptr : bytes.data();
    }

    // Set only now, because the check above compares with the previous room id. The member loop
    // below needs the new member id.
    ctx.roomId = data.roomId;
    ctx.myMemberId = static_cast<std::uint16_t>(resp.my_member_id());
    ctx.isRoomOwner = entry.isOwner;

    for (const auto& group : payload.room_groups) {
        entry.groups[group.groupId] = group;
    }

    for (int i = 0; i < resp.members_size(); ++i) {
        const auto& member = resp.members(i);
        LOG_DEBUG(Lib_NpMatching2,
                  "  member[{}] id={} npid='{}' owner={} team={} nat={} flags={:#x} group={} "
                  "addr={}:{} account={} platform={} bins={}",
                  i, member.member_id(), member.npid(), member.is_owner(), member.team_id(),
                  member.nat_type(), member.flags(), member.group_id(), member.addr(),
                  member.port(), member.account_id(), member.platform(),
                  member.internal_bin_attrs_size());
        const auto member_id = static_cast<std::uint16_t>(member.member_id());
        Matching2MemberEntry& stored = entry.members[member_id];
        // A member id that occurs twice in the reply keeps only the later record.
        stored = Matching2MemberEntry{};
        stored.memberId = member_id;
        stored.teamId = static_cast<std::uint8_t>(member.team_id());
        stored.natType = static_cast<std::uint8_t>(member.nat_type());
        stored.flagAttr = member.flags();
        stored.roomGroupId = static_cast<std::uint8_t>(member.group_id());
        stored.joinDate = member.value_7();
        // ParseIpv4 puts the first part in the lowest byte, which is network order in memory on a
        // little-endian host, and the port is swapped to match. An address it refuses is stored as
        // 0.
        stored.address = ParseIpv4(member.addr());
        stored.port = Libraries::Net::sceNetHtons(static_cast<std::uint16_t>(member.port()));
        stored.npId = NpIdFromText(member.npid());
        stored.accountId = member.account_id();
        stored.platform = member.platform();
        for (const auto& attr : member.internal_bin_attrs()) {
            LOG_INFO(Lib_NpMatching2, "    memberBin id={:#x} updateDate={} size={} data={}",
                     attr.id(), attr.update_date(), attr.data().size(), AttrPreview(attr.data()));
            // Keyed by the 16-bit attribute id, so a repeated id keeps its last value. The entry
            // owns these bytes, and BuildRoomMemberDataInternalFromCache copies them out again.
            auto& bin = stored.binAttrs[static_cast<std::uint16_t>(attr.id())];
            bin.id = static_cast<std::uint16_t>(attr.id());
            bin.updateDate = attr.update_date();
            bin.data.assign(attr.data().begin(), attr.data().end());
        }
        // The local member is listed among the members but is not its own peer.
        if (member_id != ctx.myMemberId) {
            Matching2PeerEntry peer{};
            peer.peerAddr = stored.address;
            peer.peerPort = stored.port;
            peer.memberId = member_id;
            peer.onlineId = OnlineIdFromText(member.npid());
            cache->peers[member_id] = peer;
        }
    }
}

// The result belongs to the payload, as do the records it points to; none of them may be used
// after the payload is reset or destroyed.
OrbisNpMatching2CreateJoinRoomResponse*
BuildCreateJoinRoomPayload(ContextObject& ctx, CallbackPayload& payload,
                           const vosnet::CreateJoinRoomResponse& resp) {
    return BuildCreateJoin(ctx, payload, resp, payload.members, payload.create_join_response);
}

// The same steps on members_a and create_join_response_a, with the same ownership.
OrbisNpMatching2CreateJoinRoomResponseA*
BuildCreateJoinRoomPayloadA(ContextObject& ctx, CallbackPayload& payload,
                            const vosnet::CreateJoinRoomResponse& resp) {
    return BuildCreateJoin(ctx, payload, resp, payload.members_a, payload.create_join_response_a);
}

// Appends one member's attributes and returns the first of them, or null if there are none. With 2
// attributes for one member and 3 for the next, the results point at elements 0 and 2 of the
// shared array. The caller must have reserved room for all members, or a later append would
// invalidate the earlier results.
OrbisNpMatching2RoomMemberBinAttrInternal*
AppendMemberBinAttrs(CallbackPayload& payload, const vosnet::MatchingRoomMemberData& member,
                     std::uint64_t* count_out) {
    OrbisNpMatching2RoomMemberBinAttrInternal* first = nullptr;
    for (const auto& attr : member.internal_bin_attrs()) {
        auto& out = payload.member_bin_attrs.emplace_back();
        out = {};
        out.updateDate = attr.update_date();
        out.data.id = static_cast<std::uint16_t>(attr.id());
        out.data.ptr = CopyAttrBytes(payload, attr.data());
        out.data.size = attr.data().size();
        if (first == nullptr) {
            first = &out;
        }
    }
    if (count_out != nullptr) {
        *count_out = static_cast<std::uint64_t>(member.internal_bin_attrs_size());
    }
    return first;
}

// The response always carries the room id of the reply, but the context and its cache are cleared
// only when that is the room the context is in. A late reply for a room already replaced by
// another leaves the current one alone.
OrbisNpMatching2LeaveRoomResponse* BuildLeaveRoomPayload(ContextObject& ctx,
                                                         CallbackPayload& payload,
                                                         const vosnet::LeaveRoomReply& reply) {
    payload.Reset();
    payload.leave_room_response = std::make_unique<OrbisNpMatching2LeaveRoomResponse>();
    payload.leave_room_response->roomId = reply.room_id();
    const std::uint64_t current = ctx.roomId;
    if (reply.room_id() == current) {
        auto cache = NpHandler::Instance().LockMatching2ContextCache(ctx.id);
        cache->rooms.erase(current);
        cache->peers.clear();
        ctx.roomId = 0;
        ctx.myMemberId = 0;
        ctx.isRoomOwner = false;
    }
    payload.request_data = payload.leave_room_response.get();
    return payload.leave_room_response.get();
}

// Rebuilds the room response without asking the server, always in the plain form. An unknown room
// returns null before Reset, so the payload then keeps its former contents.
OrbisNpMatching2CreateJoinRoomResponse* BuildRoomDataInternalFromCache(ContextObject& ctx,
                                                                       CallbackPayload& payload,
                                                                       std::uint64_t room_id) {
    // Held to the end, since the entry is used by reference while its contents are copied.
    auto cache = NpHandler::Instance().LockMatching2ContextCache(ctx.id);
    const auto found = cache->rooms.find(room_id);
    if (found == cache->rooms.end()) {
        return nullptr;
    }
    const Matching2RoomEntry& entry = found->second;
    payload.Reset();
    payload.room_groups.reserve(entry.groups.size());
    for (const auto& [id, group] : entry.groups) {
        payload.room_groups.push_back(group);
    }
    payload.room_bin_attrs.reserve(entry.binAttrs.size());
    std::size_t byte_total = 0;
    for (const auto& attr : entry.binAttrs) {
        byte_total += attr.data.size;
    }
    // One reservation for all the attributes, made before the first copy, as for a server reply.
    ReserveAttrBytes(payload, byte_total);
    for (const auto& attr : entry.binAttrs) {
        auto& out = payload.room_bin_attrs.emplace_back();
        out = {};
        out.updateDate = attr.updateDate;
        out.updateMemberId = attr.updateMemberId;
        out.data.id = attr.data.id;
        out.data.ptr = CopyAttrBytes(payload, attr.data.ptr, attr.data.size);
        out.data.size = attr.data.size;
    }
    OrbisNpMatching2RoomDataInternal& data = *MakeRoomData(payload);
    data.publicSlotNum = entry.publicSlotNum;
    data.privateSlotNum = entry.privateSlotNum;
    data.openPublicSlotNum = entry.openPublicSlotNum;
    data.openPrivateSlotNum = entry.openPrivateSlotNum;
    data.maxSlot = entry.maxSlot;
    data.serverId = entry.serverId;
    data.worldId = entry.worldId;
    data.lobbyId = entry.lobbyId;
    data.roomId = entry.roomId;
    data.passwordSlotMask = entry.passwordSlotMask;
    data.joinedSlotMask = entry.joinedSlotMask;
    data.flagAttr = entry.flagAttr;

    auto& members = payload.members;
    // Resized once, so the next links taken in the loop below stay valid.
    members.resize(entry.members.size());
    std::size_t i = 0;
    for (const auto& [id, member] : entry.members) {
        auto& out = members[i];
        out = {};
        out.next = i + 1 < members.size() ? &members[i + 1] : nullptr;
        out.joinDate = member.joinDate;
        out.npId = member.npId;
        out.memberId = member.memberId;
        out.teamId = member.teamId;
        out.natType = member.natType;
        out.flagAttr = member.flagAttr;
        ++i;
    }
    payload.create_join_response = std::make_unique<OrbisNpMatching2CreateJoinRoomResponse>();
    auto& response = *payload.create_join_response;
    response = {};
    response.roomDataInternal = &data;
    response.members = members.empty() ? nullptr : members.data();
    response.membersNum = members.size();
    for (auto& member : members) {
        // me stays null when the cached room has no member with the context's id.
        if (member.memberId == ctx.myMemberId) {
            response.me = &member;
        }
        if ((member.flagAttr & MemberOwnerFlag) != 0) {
            response.owner = &member;
        }
    }
    payload.request_data = &response;
    return &response;
}

// Returns 0 for a request that can be served. A count of 0 passes whatever the list pointer is,
// because it asks for all attributes and the list is then not read.
std::int32_t CheckRoomMemberDataInternalRequest(
    const OrbisNpMatching2GetRoomMemberDataInternalRequest* request) {
    if (request == nullptr) {
        return ErrInvalidArgument;
    }
    if (request->attrIdNum == 0) {
        return 0;
    }
    // The count is the game's: bounded before anything is reserved or read for it.
    if (request->attrId == nullptr || request->attrIdNum > MaxMemberAttrIds ||
        !Core::GuestCanRead(request->attrId, request->attrIdNum * sizeof(std::uint16_t))) {
        return ErrInvalidArgument;
    }
    return 0;
}

// Answers from the cache with one member and the requested attributes, in the order requested.
// Null comes back for a refused request, an unknown room or an unknown member, each found before
// Reset touches the payload. The context's aVariant flag decides which member form is written.
OrbisNpMatching2GetRoomMemberDataInternalResponse* BuildRoomMemberDataInternalFromCache(
    ContextObject& ctx, CallbackPayload& payload,
    const OrbisNpMatching2GetRoomMemberDataInternalRequest* request) {
    if (const std::int32_t refused = CheckRoomMemberDataInternalRequest(request); refused != 0) {
        LOG_ERROR(Lib_NpMatching2, "member data request refused: {:#x}",
                  static_cast<std::uint32_t>(refused));
        return nullptr;
    }
    auto cache = NpHandler::Instance().LockMatching2ContextCache(ctx.id);
    const auto room = cache->rooms.find(request->roomId);
    if (room == cache->rooms.end()) {
        return nullptr;
    }
    const auto found = room->second.members.find(request->memberId);
    if (found == room->second.members.end()) {
        return nullptr;
    }
    const Matching2MemberEntry& member = found->second;
    payload.Reset();
    OrbisNpMatching2RoomGroup* group = nullptr;
    // Group id 0 stands for no group. The pointer stays valid because this is the only group added
    // after the reset.
    if (member.roomGroupId != 0) {
        if (const auto it = room->second.groups.find(member.roomGroupId);
            it != room->second.groups.end()) {
            group = &payload.room_groups.emplace_back(it->second);
        }
    }
    std::vector<std::uint16_t> ids;
    // An empty request list means every attribute cached for the member.
    if (request->attrIdNum != 0) {
        ids.assign(request->attrId, request->attrId + request->attrIdNum);
    } else {
        ids.reserve(member.binAttrs.size());
        for (const auto& [id, attr] : member.binAttrs) {
            ids.push_back(id);
        }
    }
    payload.member_bin_attrs.reserve(ids.size());
    for (const std::uint16_t id : ids) {
        auto& out = payload.member_bin_attrs.emplace_back();
        out = {};
        out.data.id = id;
        if (const auto attr = member.binAttrs.find(id); attr != member.binAttrs.end()) {
            out.updateDate = attr->second.updateDate;
            out.data.ptr =
                CopyAttrBytes(payload, attr->second.data.data(), attr->second.data.size());
            out.data.size = attr->second.data.size();
        } else {
            // The game may read an absent attribute's buffer: it gets zeros, not a null pointer.
            out.data.ptr = payload.attr_bytes.emplace_back(MissingAttrBytes, 0).data();
        }
    }
    // Taken after the loop, when the array no longer grows.
    auto* attrs = payload.member_bin_attrs.empty() ? nullptr : payload.member_bin_attrs.data();
    const std::uint64_t count = payload.member_bin_attrs.size();
    const void* record = nullptr;
    if (ctx.aVariant) {
        auto& out = payload.members_a.emplace_back();
        out = {};
        WriteCachedMember(out, member, group, attrs, count);
        record = &out;
    } else {
        auto& out = payload.members.emplace_back();
        out = {};
        WriteCachedMember(out, member, group, attrs, count);
        record = &out;
    }
    // Both forms use one response type, whose member pointer is untyped; the slot it is kept in
    // follows the same flag as the record.
    auto& response = ctx.aVariant ? payload.member_data_internal_response_a
                                  : payload.member_data_internal_response;
    response = std::make_unique<OrbisNpMatching2GetRoomMemberDataInternalResponse>();
    response->roomMemberDataInternal = record;
    payload.request_data = response.get();
    return response.get();
}

std::uint32_t ParseIpv4(std::string_view text) {
    // By hand: every member event parses one, and a formatted scan costs more than the event.
    std::uint32_t address = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part != 0) {
            if (at >= text.size() || text[at] != '.') {
                return 0;
            }
            ++at;
        }
        const std::size_t start = at;
        std::uint32_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
            // Tested after each digit, so the value never passes 2559 and a long run of digits
            // cannot overflow.
            if (value > 255) {
                return 0;
            }
            ++at;
        }
        // A part without digits, as in "1..2.3", is refused.
        if (at == start) {
            return 0;
        }
        address |= value << (8 * part);
    }
    return address;
}

} // namespace Libraries::Np::NpMatching2
