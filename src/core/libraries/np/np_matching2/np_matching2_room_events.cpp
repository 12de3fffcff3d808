// What the service tells a context about its room unasked: members joining and leaving, room
// and member data changing, room updates and room messages. Each keeps the room cache in step
// and becomes one event for the game's room event or room message callback.
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "common/logging/log.h"
#include "core/libraries/net/net.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "core/libraries/np/np_matching2/np_matching2_signaling.h"
#include "vosnet/client.h"

namespace Libraries::Np::NpMatching2 {

namespace {

// Maps the plain event code to the one an A context's game expects. Just the three member events
// change, the same three whose records are built in an A form; room events keep their code. For
// example, a member joining is reported as 0x8101 to an A context and as RoomEventMemberJoined to
// a plain one.
std::uint16_t ACode(std::uint16_t code, bool a_variant) {
    if (!a_variant) {
        return code;
    }
    switch (code) {
    case RoomEventMemberJoined:
        return 0x8101;
    case RoomEventMemberLeft:
        return 0x8102;
    case RoomEventMemberDataInternalUpdated:
        return 0x8107;
    default:
        return code;
    }
}

// Adds the attribute or overwrites the one already held under its id. Ids that a notification does
// not mention keep their old value, so repeated updates merge. The id is cut to 16 bits first, so
// that key and stored id agree.
void StoreMemberAttr(Matching2MemberEntry& member, const VosNet::BinAttrInfo& attr) {
    const auto id = static_cast<std::uint16_t>(attr.id);
    Matching2MemberBinAttr& stored = member.binAttrs[id];
    stored.id = id;
    stored.updateDate = attr.update_date;
    stored.data = attr.data;
}

// Puts a new value in the slot and returns a reference into the payload. The memset also clears
// padding bytes, so the game sees zeros wherever no field is written later. T must be a plain
// record for this, and another call on the same slot ends the life of the previous value.
template <typename T>
T& Fresh(std::optional<T>& slot) {
    T& value = slot.emplace();
    std::memset(&value, 0, sizeof(T));
    return value;
}

// One body for the plain and A records, which share these field names but not their types. Only
// the address of the record is stored, so it has to live in the payload, as the info itself does.
template <typename Info, typename Member>
void StoreMemberUpdate(CallbackPayload& payload, std::optional<Info>& slot, Member& record,
                       std::uint8_t cause) {
    Info& info = Fresh(slot);
    info.roomMemberDataInternal = &record;
    info.eventCause = cause;
    payload.event_data = &info;
}

// Call BuildEventMemberRecord first with the same a_variant: it fills the slot dereferenced here,
// and the other slot stays empty. Dereferencing an empty optional is undefined.
void MemberUpdateInfo(CallbackPayload& payload, bool a_variant, std::uint8_t cause) {
    if (a_variant) {
        StoreMemberUpdate(payload, payload.room_member_update_a, *payload.joined_member_a, cause);
    } else {
        StoreMemberUpdate(payload, payload.room_member_update, *payload.joined_member, cause);
    }
}

bool MemberJoined(ContextObject& ctx, Matching2ContextCache& cache, CallbackPayload& payload,
                  const VosNet::RoomEventInfo& n, std::uint8_t cause) {
    const auto room = cache.rooms.find(n.room_id);
    // Without a cached room there is nothing to attach the member to, so nothing is stored and no
    // event is sent.
    if (room == cache.rooms.end()) {
        return false;
    }
    const VosNet::RoomMemberInfo& m = n.member;
    const auto member_id = static_cast<std::uint16_t>(m.member_id);
    Matching2MemberEntry& member = room->second.members[member_id];
    // The index above returns an existing entry when the id is already known. Resetting it keeps
    // attributes and flags of an earlier holder of the same member id from showing up on the new
    // one.
    member = Matching2MemberEntry{};
    member.memberId = member_id;
    member.teamId = static_cast<std::uint8_t>(m.team_id);
    member.natType = static_cast<std::uint8_t>(m.nat_type);
    member.flagAttr = m.flags;
    member.roomGroupId = static_cast<std::uint8_t>(m.group_id);
    member.joinDate = m.value_7;
    member.address = ParseIpv4(m.addr);
    // Stored in network byte order: on a little-endian host port 0x1234 is kept as 0x3412. The
    // peer entry below copies the value as it is, so it must not be swapped again.
    member.port = Libraries::Net::sceNetHtons(static_cast<std::uint16_t>(m.port));
    member.npId = NpIdFromText(m.npid);
    member.accountId = m.account_id;
    member.platform = m.platform;
    for (const auto& attr : m.internal_bin_attrs) {
        StoreMemberAttr(member, attr);
    }
    Matching2PeerEntry peer{};
    peer.peerAddr = member.address;
    peer.peerPort = member.port;
    peer.memberId = member_id;
    peer.onlineId = member.npId.handle;
    // Peers are keyed by member id alone, without the room, and any entry under that id is
    // replaced. MemberLeft removes it by the same key.
    cache.peers[member_id] = peer;
    // Runs after the entry is complete, attributes included, because the record is a snapshot of
    // it.
    BuildEventMemberRecord(payload, room->second, member, ctx.aVariant);
    MemberUpdateInfo(payload, ctx.aVariant, cause);
    return true;
}

bool MemberLeft(ContextObject& ctx, Matching2ContextCache& cache, CallbackPayload& payload,
                const VosNet::RoomEventInfo& n, std::uint8_t cause) {
    const auto room = cache.rooms.find(n.room_id);
    if (room == cache.rooms.end()) {
        return false;
    }
    const auto member_id = static_cast<std::uint16_t>(n.member.member_id);
    const auto member = room->second.members.find(member_id);
    // A member that is not in the cache gives no event, so a second notice that the same member
    // left is dropped: the first one erased the entry.
    if (member == room->second.members.end()) {
        return false;
    }
    // The record is taken from the cache entry, not from the notification, and therefore has to be
    // built before the erase below.
    BuildEventMemberRecord(payload, room->second, member->second, ctx.aVariant);
    MemberUpdateInfo(payload, ctx.aVariant, cause);
    // The game hears that the member's signaling died before the member is gone.
    QueueMatching2SignalingEvent(ctx, n.room_id, member_id, SignalingEventDead, SignalingPeerEnded);
    // This ends the entry the iterator refers to, so only the copied member_id is used afterwards.
    room->second.members.erase(member);
    cache.peers.erase(member_id);
    return true;
}

// Touches no cached state and so needs no cached room: HandleRoomEvent delivers this event for any
// known context.
void RoomUpdated(CallbackPayload& payload, const VosNet::RoomEventInfo& n, std::uint8_t cause) {
    OrbisNpMatching2RoomUpdateInfo& info = Fresh(payload.room_update);
    info.eventCause = cause;
    info.errorCode = n.value_5;
    payload.event_data = &info;
}

bool RoomDataUpdated(Matching2ContextCache& cache, CallbackPayload& payload,
                     const VosNet::RoomEventInfo& n) {
    const auto found = cache.rooms.find(n.room_id);
    if (found == cache.rooms.end()) {
        return false;
    }
    Matching2RoomEntry& room = found->second;
    // Saved before the cache is overwritten, since the game is given both the old and the new
    // values.
    const std::uint32_t prev_flags = room.flagAttr;
    const std::uint64_t prev_mask = room.passwordSlotMask;
    room.flagAttr = n.flags;
    // The flags are replaced on each update, but the mask only when the notification carries one.
    // Otherwise the old and new masks reported below are equal.
    if (n.has_password_slot_mask) {
        room.passwordSlotMask = n.password_slot_mask;
    }
    std::vector<OrbisNpMatching2RoomBinAttrInternal> updated;
    updated.reserve(n.internal_bin_attrs.size());
    std::size_t byte_total = 0;
    for (const auto& attr : n.internal_bin_attrs) {
        const auto id = static_cast<std::uint16_t>(attr.id);
        std::size_t index = 0;
        // The linear search yields an index and not an iterator, because binAttrs and binAttrBytes
        // run in parallel: entry i of one describes the bytes in entry i of the other. They must
        // grow together.
        while (index < room.binAttrs.size() && room.binAttrs[index].data.id != id) {
            ++index;
        }
        // An id keeps one byte copy in the cache: a server updating it often must not grow the
        // room, and earlier callbacks read their own payload's copy.
        if (index == room.binAttrs.size()) {
            room.binAttrs.emplace_back();
            room.binAttrBytes.emplace_back();
        }
        std::vector<std::uint8_t>& bytes = room.binAttrBytes[index];
        // Assigning may move the buffer, so the cached record is rebuilt right after with the new
        // address and size. Appending to the outer list leaves other records' pointers good, as a
        // moved vector keeps its heap buffer.
        bytes = attr.data;
        OrbisNpMatching2RoomBinAttrInternal& record = room.binAttrs[index];
        record = {};
        record.updateDate = attr.update_date;
        record.updateMemberId = static_cast<std::uint16_t>(attr.update_member_id);
        record.data.id = id;
        record.data.ptr = bytes.empty() ? nullptr : bytes.data();
        record.data.size = bytes.size();
        updated.push_back(record);
        byte_total += bytes.size();
    }

    payload.room_groups.reserve(room.groups.size());
    for (const auto& [id, group] : room.groups) {
        payload.room_groups.push_back(group);
    }
    // Space for all the bytes is set aside before the first copy, because the records keep
    // pointers to the copies. Two attributes of 16 and 32 bytes reserve 48.
    ReserveAttrBytes(payload, byte_total);
    payload.room_bin_attrs.reserve(updated.size());
    for (const auto& record : updated) {
        auto& out = payload.room_bin_attrs.emplace_back(record);
        // Swaps the pointer into the cache for one to the payload's copy, so that the event does
        // not depend on the cache once its lock is released.
        out.data.ptr = CopyAttrBytes(payload, record.data.ptr, record.data.size);
    }
    // Element addresses are taken only now that both lists are complete; adding to a list
    // afterwards could move its elements and leave these pointers behind.
    for (auto& group : payload.room_groups) {
        payload.room_group_ptrs.push_back(&group);
    }
    for (auto& attr : payload.room_bin_attrs) {
        payload.room_bin_attr_ptrs.push_back(&attr);
    }

    payload.room_data = std::make_unique<OrbisNpMatching2RoomDataInternal>();
    OrbisNpMatching2RoomDataInternal& data = *payload.room_data;
    std::memset(&data, 0, sizeof(data));
    data.publicSlotNum = room.publicSlotNum;
    data.privateSlotNum = room.privateSlotNum;
    data.openPublicSlotNum = room.openPublicSlotNum;
    data.openPrivateSlotNum = room.openPrivateSlotNum;
    data.maxSlot = room.maxSlot;
    data.serverId = room.serverId;
    data.worldId = room.worldId;
    data.lobbyId = room.lobbyId;
    data.roomId = room.roomId;
    data.passwordSlotMask = room.passwordSlotMask;
    data.joinedSlotMask = room.joinedSlotMask;
    data.flagAttr = room.flagAttr;
    data.roomGroup = payload.room_groups.empty() ? nullptr : payload.room_groups.data();
    data.roomGroupNum = payload.room_groups.size();
    // Lists just the attributes this notification carried, whereas the groups above are all those
    // in the cache. An empty list is given as a null pointer with a count of 0.
    data.roomBinAttrInternal =
        payload.room_bin_attrs.empty() ? nullptr : payload.room_bin_attrs.data();
    data.roomBinAttrInternalNum = payload.room_bin_attrs.size();

    // The update info refers to these values by pointer, so they are kept in the payload and not
    // in locals that would end with this function.
    payload.new_flag_attr = room.flagAttr;
    payload.prev_flag_attr = prev_flags;
    payload.new_password_slot_mask = room.passwordSlotMask;
    payload.prev_password_slot_mask = prev_mask;
    OrbisNpMatching2RoomDataInternalUpdateInfo& info = Fresh(payload.room_data_update);
    info.newRoomDataInternal = &data;
    info.newFlagAttr = &payload.new_flag_attr;
    info.prevFlagAttr = &payload.prev_flag_attr;
    info.newRoomPasswordSlotMask = &payload.new_password_slot_mask;
    info.prevRoomPasswordSlotMask = &payload.prev_password_slot_mask;
    info.newRoomGroup = payload.room_group_ptrs.empty() ? nullptr : payload.room_group_ptrs.data();
    info.newRoomGroupNum = payload.room_group_ptrs.size();
    info.newRoomBinAttrInternal =
        payload.room_bin_attr_ptrs.empty() ? nullptr : payload.room_bin_attr_ptrs.data();
    info.newRoomBinAttrInternalNum = payload.room_bin_attr_ptrs.size();
    payload.event_data = &info;
    return true;
}

// The flag and team pointers lead to payload fields, and the attribute pointer to the list's
// storage as it is now. The list must therefore be complete before this is called, since its
// address and size are taken here.
template <typename Info, typename Member>
void StoreMemberDataUpdate(CallbackPayload& payload, std::optional<Info>& slot, Member& record) {
    Info& info = Fresh(slot);
    info.newRoomMemberDataInternal = &record;
    info.newFlagAttr = &payload.new_flag_attr;
    info.prevFlagAttr = &payload.prev_flag_attr;
    info.newTeamId = &payload.new_team_id;
    info.newRoomMemberBinAttrInternal =
        payload.member_bin_attr_ptrs.empty() ? nullptr : payload.member_bin_attr_ptrs.data();
    info.newRoomMemberBinAttrInternalNum = payload.member_bin_attr_ptrs.size();
    payload.event_data = &info;
}

bool MemberDataUpdated(ContextObject& ctx, Matching2ContextCache& cache, CallbackPayload& payload,
                       const VosNet::RoomEventInfo& n) {
    const auto room = cache.rooms.find(n.room_id);
    if (room == cache.rooms.end()) {
        return false;
    }
    const VosNet::RoomMemberInfo& m = n.member;
    const auto found = room->second.members.find(static_cast<std::uint16_t>(m.member_id));
    // An update never creates a member: one that is not cached is skipped without an event.
    if (found == room->second.members.end()) {
        return false;
    }
    Matching2MemberEntry& member = found->second;
    const std::uint32_t prev_flags = member.flagAttr;
    member.teamId = static_cast<std::uint8_t>(m.team_id);
    member.flagAttr = m.flags;
    member.roomGroupId = static_cast<std::uint8_t>(m.group_id);
    std::vector<std::uint16_t> updated;
    updated.reserve(m.internal_bin_attrs.size());
    for (const auto& attr : m.internal_bin_attrs) {
        StoreMemberAttr(member, attr);
        // Remembers which ids changed. After the merge the cache entry no longer tells new
        // attributes from old ones.
        updated.push_back(static_cast<std::uint16_t>(attr.id));
    }
    BuildEventMemberRecord(payload, room->second, member, ctx.aVariant);
    payload.new_flag_attr = member.flagAttr;
    payload.prev_flag_attr = prev_flags;
    payload.new_team_id = member.teamId;
    payload.member_bin_attr_ptrs.reserve(updated.size());
    // The member record lists all cached attributes, this list only the changed ones. With ids 1,
    // 2 and 3 cached and an update for 2, the record shows three and this list holds one pointer,
    // to the record for 2. One match per id is enough, as the cache holds each id once.
    for (const std::uint16_t id : updated) {
        for (auto& attr : payload.member_bin_attrs) {
            if (attr.data.id == id) {
                payload.member_bin_attr_ptrs.push_back(&attr);
                break;
            }
        }
    }
    if (ctx.aVariant) {
        StoreMemberDataUpdate(payload, payload.member_data_update_a, *payload.joined_member_a);
    } else {
        StoreMemberDataUpdate(payload, payload.member_data_update, *payload.joined_member);
    }
    return true;
}

} // namespace

// Snapshots a cached member into the payload, with its group and attribute bytes, in the plain or
// the A slot. It expects a payload without groups: when the member's group is not found, a group
// already there would be passed on as the member's own.
void BuildEventMemberRecord(CallbackPayload& payload, const Matching2RoomEntry& room,
                            const Matching2MemberEntry& member, bool a_variant) {
    // Group id 0 means no group. An id the room does not know also leaves the list empty, and the
    // record then gets a null group.
    if (member.roomGroupId != 0) {
        if (const auto group = room.groups.find(member.roomGroupId); group != room.groups.end()) {
            payload.room_groups.assign(1, group->second);
        }
    }
    std::size_t byte_total = 0;
    for (const auto& [id, attr] : member.binAttrs) {
        byte_total += attr.data.size();
    }
    ReserveAttrBytes(payload, byte_total);
    // Sized once, before any address into the list is taken, so the pointers handed to
    // WriteCachedMember and later to the changed list stay good.
    payload.member_bin_attrs.resize(member.binAttrs.size());
    std::size_t i = 0;
    for (const auto& [id, attr] : member.binAttrs) {
        auto& out = payload.member_bin_attrs[i++];
        out = {};
        out.updateDate = attr.updateDate;
        out.data.id = id;
        out.data.ptr = CopyAttrBytes(payload, attr.data.data(), attr.data.size());
        out.data.size = attr.data.size();
    }
    OrbisNpMatching2RoomGroup* group =
        payload.room_groups.empty() ? nullptr : payload.room_groups.data();
    OrbisNpMatching2RoomMemberBinAttrInternal* attrs =
        payload.member_bin_attrs.empty() ? nullptr : payload.member_bin_attrs.data();
    const std::uint64_t count = payload.member_bin_attrs.size();
    if (a_variant) {
        WriteCachedMember(Fresh(payload.joined_member_a), member, group, attrs, count);
    } else {
        WriteCachedMember(Fresh(payload.joined_member), member, group, attrs, count);
    }
}

// Updates the cache and builds the payload under the cache lock, then schedules the event without
// it. A notification for an unknown context is dropped, and a handler that returns false leaves
// nothing to schedule.
void HandleRoomEvent(const VosNet::RoomEventInfo& notification) {
    NpHandler& handler = NpHandler::Instance();
    const ContextPtr ctx = FindContext(static_cast<std::uint16_t>(notification.context_id));
    if (!ctx) {
        return;
    }
    auto payload = std::make_shared<CallbackPayload>();
    const auto code = static_cast<std::uint16_t>(notification.event);
    const auto cause = static_cast<std::uint8_t>(notification.cause);
    auto cache = handler.LockMatching2ContextCache(ctx->id);
    bool deliver = false;
    switch (code) {
    case RoomEventMemberJoined:
        deliver = MemberJoined(*ctx, *cache.cache, *payload, notification, cause);
        break;
    case RoomEventMemberLeft:
        deliver = MemberLeft(*ctx, *cache.cache, *payload, notification, cause);
        break;
    case RoomEventRoomUpdated:
        RoomUpdated(*payload, notification, cause);
        deliver = true;
        break;
    case RoomEventRoomDataInternalUpdated:
        deliver = RoomDataUpdated(*cache.cache, *payload, notification);
        break;
    case RoomEventMemberDataInternalUpdated:
        deliver = MemberDataUpdated(*ctx, *cache.cache, *payload, notification);
        break;
    // deliver stays false, so an unknown code is logged and goes no further.
    default:
        LOG_WARNING(Lib_NpMatching2, "unhandled room event {:#x}", notification.event);
        break;
    }
    // From here on only the context, the notification and the payload are read, so the cache need
    // not stay locked while the event is scheduled.
    cache.lock.unlock();
    if (!deliver) {
        return;
    }
    LOG_DEBUG(Lib_NpMatching2, "RoomEvent ctx={} room={} event={:#x} cause={}", ctx->id,
              notification.room_id, notification.event, notification.cause);
    Matching2Event event = EventNow(Matching2EventType::ROOM_EVENT, ctx, ctx->id);
    event.roomId = notification.room_id;
    event.roomEvent = ACode(code, ctx->aVariant);
    // Has to be read before the payload is moved away below. The address stays good after the
    // move, because only the shared pointer changes hands and the payload object stays where it
    // is.
    event.roomEventData = payload->event_data;
    event.payload = std::move(payload);
    ScheduleEvent(std::move(event));
    // Compares the plain code, not event.roomEvent, which would be 0x8101 for an A context. The
    // refresh comes after the cache lock is released and the join has been scheduled.
    if (code == RoomEventMemberJoined) {
        SignalingHandler::RefreshMatching2Peers(*ctx);
    }
}

// Turns a room message into an event, with the sender described from the cache where possible.
// Unlike the member events, it is delivered even when the room or the sender is not cached.
void HandleRoomMessage(const VosNet::RoomMessageInfo& notification) {
    NpHandler& handler = NpHandler::Instance();
    const ContextPtr ctx = FindContext(static_cast<std::uint16_t>(notification.context_id));
    if (!ctx) {
        return;
    }
    const auto src = static_cast<std::uint16_t>(notification.src_member_id);
    RoomMessageSender sender;
    bool cached = false;
    {
        auto cache = handler.LockMatching2ContextCache(ctx->id);
        if (const auto room = cache->rooms.find(notification.room_id); room != cache->rooms.end()) {
            if (const auto member = room->second.members.find(src);
                member != room->second.members.end()) {
                // The fields are copied out, so the lock can end with this block and no reference
                // into the cache outlives it.
                sender.npId = member->second.npId;
                sender.accountId = member->second.accountId;
                sender.platform = member->second.platform;
                sender.memberId = member->second.memberId;
                cached = true;
            }
        }
    }
    // A sender missing from the cache is described by what the message itself carries. The flag
    // makes it one source or the other, never a mix of both.
    if (!cached) {
        sender.npId = NpIdFromText(notification.src_npid);
        sender.memberId = src;
        sender.accountId = notification.src_account_id;
        sender.platform = notification.src_platform;
    }
    std::vector<std::uint16_t> destinations;
    destinations.reserve(notification.dst_member_ids.size());
    // The service sends 32-bit ids, while the game's member ids are 16 bits wide.
    for (const std::uint32_t id : notification.dst_member_ids) {
        destinations.push_back(static_cast<std::uint16_t>(id));
    }
    auto payload = std::make_shared<CallbackPayload>();
    const void* data = BuildRoomMessagePayload(*payload, ctx->aVariant,
                                               static_cast<std::uint8_t>(notification.cast_type),
                                               &destinations, &sender, &notification.message);
    Matching2Event event = EventNow(Matching2EventType::ROOM_MESSAGE, ctx, ctx->id);
    event.roomId = notification.room_id;
    event.srcMemberId = src;
    // Message events have their own pair of codes, so the choice is made here and not through
    // ACode, which covers room events.
    event.messageEvent = ctx->aVariant ? RoomMessageEventA : RoomMessageEvent;
    event.messageData = data;
    // The event takes over the payload along with the data pointer, so the payload lives at least
    // as long as the event holds it.
    event.payload = std::move(payload);
    ScheduleEvent(std::move(event));
}

} // namespace Libraries::Np::NpMatching2
