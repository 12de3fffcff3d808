// The list replies (rooms found, rooms' and members' external data, users, worlds) and room
// messages as the console structures the game reads in its callbacks. Every record array is
// sized or reserved once before the first pointer into it is taken.
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "vosnet/vosnet.pb.h"

namespace Libraries::Np::NpMatching2 {

namespace {

// Limits only the hex preview in the room message log line. The payload carries the whole message,
// and msgLen on the same log line is the full length.
constexpr std::uint64_t MessagePreviewBytes = 32;

// The explicit null matters because data() on an empty vector may return a non-null pointer, and
// an empty list has to reach the game as a null first record with a count of 0.
template <typename Record>
Record* FirstOrNull(std::vector<Record>& records) {
    return records.empty() ? nullptr : records.data();
}

// The records' `next` chain over the whole array.
template <typename Record>
void ChainRecords(std::vector<Record>& records) {
    // With three records, 0 points to 1, 1 points to 2 and 2 gets null; with none the loop does
    // not run. The links are addresses inside the vector, so it must not grow or be reassigned
    // afterwards.
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].next = i + 1 < records.size() ? &records[i + 1] : nullptr;
    }
}

// Which log lines a room list builder writes.
enum class RoomLog { None, Plain, A };

// Reached only through LogRoom, which has already checked the log level, so the previews are built
// only when they will be written. The suffix turns searchInt[0] into searchIntA[0] for the A form.
void LogRoomAttrs(const vosnet::MatchingRoomDataExternal& room, RoomLog log) {
    const char* suffix = log == RoomLog::A ? "A" : "";
    for (int i = 0; i < room.searchable_int_attrs_size(); ++i) {
        const auto& attr = room.searchable_int_attrs(i);
        LOG_DEBUG(Lib_NpMatching2, "    searchInt{}[{}] id={:#x} value={}", suffix, i, attr.id(),
                  attr.value());
    }
    for (int i = 0; i < room.searchable_bin_attrs_size(); ++i) {
        const auto& attr = room.searchable_bin_attrs(i);
        LOG_DEBUG(Lib_NpMatching2, "    searchBin{}[{}] id={:#x} size={} data={}", suffix, i,
                  attr.id(), attr.data().size(), AttrPreview(attr.data()));
    }
    for (int i = 0; i < room.external_bin_attrs_size(); ++i) {
        const auto& attr = room.external_bin_attrs(i);
        LOG_DEBUG(Lib_NpMatching2, "    extBin{}[{}] id={:#x} size={} data={}", suffix, i,
                  attr.id(), attr.data().size(), AttrPreview(attr.data()));
    }
}

void LogRoom(std::size_t index, const vosnet::MatchingRoomDataExternal& room, RoomLog log) {
    // Every line here is a debug line.
    if (log == RoomLog::None ||
        !Common::Log::IsEnabled(Common::Log::Class::Lib_NpMatching2, Common::Log::Level::Debug)) {
        // Leaving here also skips the owner string and the attribute previews below, which would
        // otherwise be formatted for each room even with debug logging off.
        return;
    }
    const bool a = log == RoomLog::A;
    // The A form's room line names its owner too.
    const std::string owner =
        a ? fmt::format(" owner='{}' account={} platform={}", room.owner_npid(),
                        room.owner_account_id(), room.owner_platform())
          : std::string{};
    LOG_DEBUG(Lib_NpMatching2,
              "  room{}[{}] id={} max={} cur={} public/open={}/{} private/open={}/{} flags={:#x} "
              "groups={} searchInt={} searchBin={} extBin={}{}",
              a ? "A" : "", index, room.room_id(), room.max_slot(), room.member_count(),
              room.public_slot_count(), room.open_public_slot_count(), room.private_slot_count(),
              room.open_private_slot_count(), room.flags(), room.room_groups_size(),
              room.searchable_int_attrs_size(), room.searchable_bin_attrs_size(),
              room.external_bin_attrs_size(), owner);
    LogRoomAttrs(room, log);
}

// The member count is set here, apart from the fields WriteRoomShared fills, and is narrowed to
// the 16 bits of the guest field.
void WriteRoomHead(RoomDataExternalHead& head, const vosnet::MatchingRoomDataExternal& room) {
    WriteRoomShared(head, room);
    head.curMemberNum = static_cast<std::uint16_t>(room.member_count());
}

// The arrays were reserved for every room of the reply, so appending never moves them.
void WriteRoomLists(CallbackPayload& payload, RoomDataExternalLists& lists,
                    const vosnet::MatchingRoomDataExternal& room) {
    // Each room's groups form one unbroken run in the shared array, because a room is finished
    // before the next one starts. If three rooms have 2, 0 and 3 groups, the first points to slot
    // 0 with count 2, the second keeps a null pointer with count 0, and the third points to slot 2
    // with count 3.
    for (const auto& group : room.room_groups()) {
        auto& out = payload.room_groups_external.emplace_back();
        out = {};
        out.groupId = static_cast<std::uint8_t>(group.group_id());
        out.hasPasswd = group.has_password() ? 1 : 0;
        out.slotNum = group.slot_count();
        out.curGroupMemberNum = group.member_count();
        // Only the first group appended for this room sets the pointer. This relies on the lists
        // being null on entry, which BuildRooms ensures by starting from a fresh Room.
        if (lists.roomGroup == nullptr) {
            lists.roomGroup = &out;
        }
    }
    lists.roomGroupNum = static_cast<std::uint64_t>(room.room_groups_size());
    for (const auto& attr : room.searchable_int_attrs()) {
        auto& out = payload.int_attrs.emplace_back();
        out = {};
        out.id = static_cast<std::uint16_t>(attr.id());
        out.num = attr.value();
        if (lists.searchIntAttr == nullptr) {
            lists.searchIntAttr = &out;
        }
    }
    lists.searchIntAttrNum = static_cast<std::uint64_t>(room.searchable_int_attrs_size());
    // Searchable and external attributes share the one bin_attrs array, as two runs next to each
    // other. The calls must stay one after the other and not be interleaved, since each run is
    // described only by its first element and a count.
    AppendBinAttrs(payload, room.searchable_bin_attrs(), &lists.searchBinAttr,
                   &lists.searchBinAttrNum);
    AppendBinAttrs(payload, room.external_bin_attrs(), &lists.extBinAttr, &lists.extBinAttrNum);
}

// The overload is picked by the record type BuildRooms is instantiated with. This form refers to
// the owner through a pointer, so the id is stored in owner_npids, which was reserved for one
// entry per named owner. A room without an owner name adds no entry and keeps a null owner.
void WriteRoomOwner(CallbackPayload& payload, OrbisNpMatching2RoomDataExternal& out,
                    const vosnet::MatchingRoomDataExternal& room) {
    if (!room.owner_npid().empty()) {
        out.owner = &payload.owner_npids.emplace_back(NpIdFromText(room.owner_npid()));
    }
}

// The A form holds the owner inside the record itself, so the payload is not needed. Account and
// platform are written even when the owner name is empty; only the online id then stays zeroed.
void WriteRoomOwner(CallbackPayload&, OrbisNpMatching2RoomDataExternalA& out,
                    const vosnet::MatchingRoomDataExternal& room) {
    out.ownerAccountId = room.owner_account_id();
    out.ownerPlatform = room.owner_platform();
    if (!room.owner_npid().empty()) {
        out.ownerOnlineId = OnlineIdFromText(room.owner_npid());
    }
}

// Fills one record per room in reply order and returns the first, or null for an empty reply. The
// caller must have run ReserveRoomDataExternalLists for the same rooms, because the records take
// pointers into the shared arrays while those are still being appended to.
template <typename Room>
Room* BuildRooms(CallbackPayload& payload, std::vector<Room>& records,
                 const RoomDataExternalList& rooms, RoomLog log) {
    const std::size_t n = static_cast<std::size_t>(rooms.size());
    // The vector gets its final size before the loop, so the address of record i + 1 can be stored
    // before that record is filled in.
    records.assign(n, Room{});
    for (std::size_t i = 0; i < n; ++i) {
        const auto& room = rooms[static_cast<int>(i)];
        LogRoom(i, room, log);
        Room& out = records[i];
        out = Room{};
        // The link sits inside the record's head here, not directly in the record, so ChainRecords
        // cannot be used for rooms.
        out.head.next = i + 1 < n ? &records[i + 1] : nullptr;
        WriteRoomHead(out.head, room);
        WriteRoomOwner(payload, out, room);
        WriteRoomLists(payload, out.lists, room);
    }
    return FirstOrNull(records);
}

// A room list reply's response in the payload, which it starts afresh: its rooms built into
// `records`, then `fill` giving the response its own fields and the first room.
template <typename Response, typename Room, typename Fill>
Response* BuildRoomResponse(CallbackPayload& payload, const RoomDataExternalList& rooms,
                            std::vector<Room>& records, std::unique_ptr<Response>& response,
                            RoomLog log, Fill&& fill) {
    // The order is fixed: reset the payload, reserve the shared arrays, then build the rooms that
    // point into them. Reserving later could move the arrays and leave the rooms' pointers
    // dangling.
    payload.Reset();
    ReserveRoomDataExternalLists(payload, rooms);
    Room* first = BuildRooms(payload, records, rooms, log);
    // The payload owns the response through this unique_ptr, while request_data and the returned
    // pointer only borrow it. Building the same kind of response again in this payload destroys
    // the earlier one, so pointers to it must not be kept.
    response = std::make_unique<Response>();
    fill(*response, first);
    payload.request_data = response.get();
    return response.get();
}

// Serves both search forms; the record and response types come from the payload members the caller
// passes in. The log argument is separate from those types, so a caller has to choose the one that
// matches.
template <typename Response, typename Room>
Response* BuildSearch(CallbackPayload& payload, const vosnet::SearchRoomReply& reply,
                      std::vector<Room>& records, std::unique_ptr<Response>& response,
                      RoomLog log) {
    if (log == RoomLog::A) {
        LOG_INFO(Lib_NpMatching2, "Search response rooms={} range start={} total={} results={}",
                 reply.rooms_size(), reply.range_start(), reply.total_count(),
                 reply.result_count());
    } else {
        LOG_INFO(Lib_NpMatching2, "Search response rooms={}", reply.rooms_size());
    }
    return BuildRoomResponse(payload, reply.rooms(), records, response, log,
                             [&](Response& out, Room* first) {
                                 // Range start, total and results are the reply's own numbers, not
                                 // derived from the rooms built. A reply holding 20 rooms with a
                                 // total of 57 gives 20 chained records and a total of 57.
                                 out.rangeStart = reply.range_start();
                                 out.total = reply.total_count();
                                 out.results = reply.result_count();
                                 out.rooms = first;
                             });
}

template <typename Response, typename Room>
Response* BuildRoomList(CallbackPayload& payload, const vosnet::GetRoomDataExternalListReply& reply,
                        std::vector<Room>& records, std::unique_ptr<Response>& response,
                        RoomLog log) {
    // None silences this line as well as the per-room debug lines in LogRoom.
    if (log != RoomLog::None) {
        LOG_INFO(Lib_NpMatching2, "getRoomDataExternalList response rooms={}", reply.rooms_size());
    }
    return BuildRoomResponse(payload, reply.rooms(), records, response, log,
                             [&](Response& out, Room* first) {
                                 out.first = first;
                                 // The lambda holds records by reference and runs after BuildRooms
                                 // has sized it, so this is the final number of rooms. Counting
                                 // before the call would give the old size.
                                 out.num = records.size();
                             });
}

// Chains the records and answers them as the request's list.
template <typename Response, typename Record>
Response* AnswerList(CallbackPayload& payload, std::vector<Record>& records,
                     std::unique_ptr<Response>& response) {
    // The records must already have their final size, since both the chain and the response's
    // first pointer are addresses inside the vector. An empty vector gives a null first and a num
    // of 0.
    ChainRecords(records);
    response = std::make_unique<Response>();
    response->first = FirstOrNull(records);
    response->num = records.size();
    payload.request_data = response.get();
    return response.get();
}

template <typename Response, typename Member>
Response* BuildMemberList(CallbackPayload& payload,
                          const vosnet::GetRoomMemberDataExternalListReply& reply,
                          std::vector<Member>& records, std::unique_ptr<Response>& response) {
    payload.Reset();
    // Sizing the vector up front with blank records lets the loop fill them by index, and fields
    // the loop does not write keep their default values.
    records.assign(static_cast<std::size_t>(reply.members_size()), Member{});
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& member = reply.members(static_cast<int>(i));
        Member& out = records[i];
        WriteMemberIdentity(out, member);
        // The reply message gives these two fields only numbered names: value_5 is passed on as
        // the join date and value_6 as the role, cut to 8 bits.
        out.joinDate = member.value_5();
        out.role = static_cast<std::uint8_t>(member.value_6());
    }
    return AnswerList(payload, records, response);
}

// The regular form identifies the user by the NpId alone; the A overload below writes account,
// platform and online id instead. BuildUserList selects between them by its record type.
void WriteUserIdentity(OrbisNpMatching2UserInfo& out, const vosnet::MatchingUserInfo& user) {
    out.npId = NpIdFromText(user.npid());
}

void WriteUserIdentity(OrbisNpMatching2UserInfoA& out, const vosnet::MatchingUserInfo& user) {
    out.accountId = user.account_id();
    out.platform = user.platform();
    out.onlineId = OnlineIdFromText(user.npid());
}

template <typename Response, typename User>
Response* BuildUserList(CallbackPayload& payload, const vosnet::GetUserInfoListReply& reply,
                        std::vector<User>& records, std::unique_ptr<Response>& response) {
    payload.Reset();
    // A first pass over the reply counts attributes and their bytes for all users together,
    // because the users share one attribute array and one byte store. Two users with attributes of
    // 4 and 8 bytes and of 16 bytes give 3 attributes and 28 bytes.
    std::size_t attr_total = 0;
    std::size_t byte_total = 0;
    for (const auto& user : reply.users()) {
        attr_total += static_cast<std::size_t>(user.user_bin_attrs_size());
        for (const auto& attr : user.user_bin_attrs()) {
            byte_total += attr.data().size();
        }
    }
    // Both reservations must come before the fill loop: it stores the address of each user's first
    // attribute, and a reallocation during a later user's append would invalidate the earlier
    // ones.
    payload.user_bin_attrs.reserve(attr_total);
    ReserveAttrBytes(payload, byte_total);
    records.assign(static_cast<std::size_t>(reply.users_size()), User{});
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& user = reply.users(static_cast<int>(i));
        User& out = records[i];
        WriteUserIdentity(out, user);
        for (const auto& attr : user.user_bin_attrs()) {
            auto& bin = payload.user_bin_attrs.emplace_back();
            bin = {};
            bin.id = static_cast<std::uint16_t>(attr.id());
            bin.ptr = CopyAttrBytes(payload, attr.data());
            bin.size = attr.data().size();
            // Later attributes of the same user are reached by index from this first one, so a
            // user's attributes must be appended without another user's in between.
            if (out.userBinAttr == nullptr) {
                out.userBinAttr = &bin;
            }
        }
        // Set for users without attributes too, giving a count of 0 beside the null pointer.
        out.userBinAttrNum = static_cast<std::uint64_t>(user.user_bin_attrs_size());
    }
    return AnswerList(payload, records, response);
}

} // namespace

// Counts what all rooms of the reply will append and reserves it in one go. Call it before taking
// any pointer into these arrays, as the reserve itself may move what they already hold. Whatever
// WriteRoomLists or WriteRoomOwner appends has to be counted here, so a new list needs a change in
// both places.
void ReserveRoomDataExternalLists(CallbackPayload& payload, const RoomDataExternalList& rooms) {
    std::size_t groups = 0;
    std::size_t ints = 0;
    std::size_t bins = 0;
    std::size_t bytes = 0;
    std::size_t owners = 0;
    for (const auto& room : rooms) {
        groups += static_cast<std::size_t>(room.room_groups_size());
        ints += static_cast<std::size_t>(room.searchable_int_attrs_size());
        // Searchable and external attributes are added together because AppendBinAttrs puts both
        // into bin_attrs.
        bins += static_cast<std::size_t>(room.searchable_bin_attrs_size()) +
                static_cast<std::size_t>(room.external_bin_attrs_size());
        for (const auto& attr : room.searchable_bin_attrs()) {
            bytes += attr.data().size();
        }
        for (const auto& attr : room.external_bin_attrs()) {
            bytes += attr.data().size();
        }
        // Uses the same test as WriteRoomOwner, so there is room for exactly the ids the regular
        // form appends. The A form appends none and leaves this space unused.
        owners += room.owner_npid().empty() ? 0 : 1;
    }
    // The current size is added because reserve takes a total capacity, not an increment: with 3
    // entries present and 5 to come, reserving 5 would leave space for only 2 more.
    payload.room_groups_external.reserve(payload.room_groups_external.size() + groups);
    payload.int_attrs.reserve(payload.int_attrs.size() + ints);
    payload.bin_attrs.reserve(payload.bin_attrs.size() + bins);
    payload.owner_npids.reserve(payload.owner_npids.size() + owners);
    ReserveAttrBytes(payload, bytes);
}

// Appends one run to bin_attrs and reports it through first and count. The caller must have
// reserved enough entries and pass a first that points to null; a non-null one is kept, and would
// then not refer to this run. An empty list leaves first alone and sets count to 0.
void AppendBinAttrs(CallbackPayload& payload, const BinAttrList& attrs,
                    OrbisNpMatching2BinAttr** first, std::uint64_t* count) {
    for (const auto& attr : attrs) {
        auto& out = payload.bin_attrs.emplace_back();
        out = {};
        out.id = static_cast<std::uint16_t>(attr.id());
        // The bytes are copied into the payload, so the guest pointer does not depend on the
        // protobuf reply staying alive.
        out.ptr = CopyAttrBytes(payload, attr.data());
        out.size = attr.data().size();
        if (*first == nullptr) {
            *first = &out;
        }
    }
    *count = static_cast<std::uint64_t>(attrs.size());
}

// The returned response and all it points to belong to the payload, and stay valid only until the
// payload is reset, rebuilt or destroyed. The same holds for the other builders below.
OrbisNpMatching2SearchRoomResponse* BuildSearchRoomPayload(CallbackPayload& payload,
                                                           const vosnet::SearchRoomReply& reply) {
    return BuildSearch(payload, reply, payload.room_data_external, payload.search_room_response,
                       RoomLog::Plain);
}

// Uses its own record vector and response slot in the payload, apart from the regular form's. The
// arrays for groups, attributes and bytes are shared by both forms, so one payload holds one reply
// at a time.
OrbisNpMatching2SearchRoomResponseA* BuildSearchRoomPayloadA(CallbackPayload& payload,
                                                             const vosnet::SearchRoomReply& reply) {
    return BuildSearch(payload, reply, payload.room_data_external_a, payload.search_room_response_a,
                       RoomLog::A);
}

OrbisNpMatching2GetRoomDataExternalListResponse*
BuildGetRoomDataExternalListPayload(CallbackPayload& payload,
                                    const vosnet::GetRoomDataExternalListReply& reply) {
    return BuildRoomList(payload, reply, payload.room_data_external,
                         payload.room_data_external_list_response, RoomLog::Plain);
}

// Passes RoomLog::None, so unlike the regular form it writes neither the response line nor the
// room lines.
OrbisNpMatching2GetRoomDataExternalListResponseA*
BuildGetRoomDataExternalListPayloadA(CallbackPayload& payload,
                                     const vosnet::GetRoomDataExternalListReply& reply) {
    return BuildRoomList(payload, reply, payload.room_data_external_a,
                         payload.room_data_external_list_response_a, RoomLog::None);
}

OrbisNpMatching2GetRoomMemberDataExternalListResponse*
BuildGetRoomMemberDataExternalListPayload(CallbackPayload& payload,
                                          const vosnet::GetRoomMemberDataExternalListReply& reply) {
    return BuildMemberList(payload, reply, payload.member_data_external,
                           payload.member_data_external_list_response);
}

OrbisNpMatching2GetRoomMemberDataExternalListResponseA* BuildGetRoomMemberDataExternalListPayloadA(
    CallbackPayload& payload, const vosnet::GetRoomMemberDataExternalListReply& reply) {
    return BuildMemberList(payload, reply, payload.member_data_external_a,
                           payload.member_data_external_list_response_a);
}

OrbisNpMatching2GetUserInfoListResponse*
BuildGetUserInfoListPayload(CallbackPayload& payload, const vosnet::GetUserInfoListReply& reply) {
    return BuildUserList(payload, reply, payload.user_infos, payload.user_info_list_response);
}

OrbisNpMatching2GetUserInfoListResponseA*
BuildGetUserInfoListPayloadA(CallbackPayload& payload, const vosnet::GetUserInfoListReply& reply) {
    return BuildUserList(payload, reply, payload.user_infos_a, payload.user_info_list_response_a);
}

// Follows the same sequence as the other lists, with the chaining and the response written out
// here instead of going through AnswerList.
OrbisNpMatching2GetWorldInfoListResponse*
BuildWorldInfoListPayload(CallbackPayload& payload, const vosnet::GetWorldInfoListReply& reply) {
    payload.Reset();
    payload.worlds.assign(static_cast<std::size_t>(reply.worlds_size()), OrbisNpMatching2World{});
    for (std::size_t i = 0; i < payload.worlds.size(); ++i) {
        const auto& world = reply.worlds(static_cast<int>(i));
        OrbisNpMatching2World& out = payload.worlds[i];
        out.worldId = world.world_id();
        // The numbered reply fields are copied in order, shifted by two: value_2 goes to values[0]
        // and value_6 to values[4].
        out.values[0] = world.value_2();
        out.values[1] = world.value_3();
        out.values[2] = world.value_4();
        out.values[3] = world.value_5();
        out.values[4] = world.value_6();
    }
    ChainRecords(payload.worlds);
    payload.world_info_list_response = std::make_unique<OrbisNpMatching2GetWorldInfoListResponse>();
    payload.world_info_list_response->first = FirstOrNull(payload.worlds);
    payload.world_info_list_response->num = payload.worlds.size();
    payload.request_data = payload.world_info_list_response.get();
    return payload.world_info_list_response.get();
}

// Builds the message the game's callback receives, with copies of the destinations, message and
// sender so nothing refers to the caller's arguments. Null or empty destinations, a null sender
// and a null message are all accepted. The result is handed over through message_data, not
// request_data as for the lists.
const void* BuildRoomMessagePayload(CallbackPayload& payload, bool a_variant,
                                    std::uint8_t cast_type,
                                    const std::vector<std::uint16_t>* destinations,
                                    const RoomMessageSender* sender,
                                    const std::vector<std::uint8_t>* message) {
    payload.Reset();
    payload.message_destination = std::make_unique<OrbisNpMatching2RoomMessageDestination>();
    OrbisNpMatching2RoomMessageDestination& dst = *payload.message_destination;
    std::memset(&dst, 0, sizeof(dst));
    const bool has_destinations = destinations != nullptr && !destinations->empty();
    // Cast type 3 takes the whole destination list and 2 only its first entry; any other type, or
    // an empty list, leaves the target zeroed. With destinations 5 and 9, type 3 gives a pointer
    // to both and a count of 2, while type 2 gives member 5 and ignores 9.
    if (cast_type == 3 && has_destinations) {
        // The pointer must be taken after this copy, because assigning to the vector can move its
        // storage.
        payload.message_dst_ids = *destinations;
        dst.multicastTarget.memberId = payload.message_dst_ids.data();
        dst.multicastTarget.memberIdNum = payload.message_dst_ids.size();
    } else if (cast_type == 2 && has_destinations) {
        dst.unicastTarget = destinations->front();
    }
    if (message != nullptr) {
        payload.message_bytes = *message;
    }
    // An empty message is passed as a null pointer with length 0. The pointer refers to the
    // payload's own copy, which must not be changed once it is stored in the info below.
    const std::uint8_t* msg =
        payload.message_bytes.empty() ? nullptr : payload.message_bytes.data();
    const std::size_t msg_len = payload.message_bytes.size();
    LOG_INFO(Lib_NpMatching2,
             "variant={} cast={} dstN={} srcMember={} srcMid={} srcAccount={} srcPlatform={} "
             "msg={} msgLen={} preview=[{}]",
             a_variant ? "A" : "regular", cast_type,
             destinations != nullptr ? destinations->size() : 0, fmt::ptr(sender),
             sender != nullptr ? sender->memberId : 0, sender != nullptr ? sender->accountId : 0,
             sender != nullptr ? sender->platform : 0, fmt::ptr(msg), msg_len,
             HexPreview{msg, msg_len, MessagePreviewBytes});
    if (a_variant) {
        payload.room_message_info_a = std::make_unique<OrbisNpMatching2RoomMessageInfoA>();
        OrbisNpMatching2RoomMessageInfoA& info = *payload.room_message_info_a;
        std::memset(&info, 0, sizeof(info));
        info.castType = cast_type;
        // Without a sender the account, platform and online id stay zero from the memset above.
        if (sender != nullptr) {
            info.srcAccountId = sender->accountId;
            info.srcPlatform = sender->platform;
            info.srcOnlineId = sender->npId.handle;
        }
        info.dst = &dst;
        info.msg = msg;
        info.msgLen = msg_len;
        LOG_INFO(Lib_NpMatching2,
                 "RoomMessageInfoA: info={} dst={} srcMember={} msg={} msgLen={} account={} "
                 "platform={} onlineId='{}'",
                 fmt::ptr(&info), fmt::ptr(&dst), fmt::ptr(&info.srcAccountId), fmt::ptr(msg),
                 msg_len, info.srcAccountId, info.srcPlatform,
                 GuestFieldView(info.srcOnlineId.data));
        payload.message_data = &info;
    } else {
        // This form points to the sender's NpId instead of embedding it, so the id needs its own
        // place in the payload. Without a sender it is a blank id, and srcMember is still not
        // null.
        payload.message_src_npid = std::make_unique<OrbisNpId>();
        *payload.message_src_npid = sender != nullptr ? sender->npId : OrbisNpId{};
        payload.room_message_info = std::make_unique<OrbisNpMatching2RoomMessageInfo>();
        OrbisNpMatching2RoomMessageInfo& info = *payload.room_message_info;
        std::memset(&info, 0, sizeof(info));
        info.castType = cast_type;
        info.dst = &dst;
        info.srcMember = payload.message_src_npid.get();
        info.msg = msg;
        info.msgLen = static_cast<std::uint32_t>(msg_len);
        LOG_DEBUG(Lib_NpMatching2,
                  "Payload: info={} dst={} srcNpId={} msg={} msgLen={} onlineId='{}'",
                  fmt::ptr(&info), fmt::ptr(&dst), fmt::ptr(info.srcMember), fmt::ptr(msg), msg_len,
                  GuestFieldView(payload.message_src_npid->handle.data));
        payload.message_data = &info;
    }
    // The pointer is untyped because its target depends on a_variant:
    // OrbisNpMatching2RoomMessageInfoA when true, OrbisNpMatching2RoomMessageInfo otherwise. The
    // reader has to use the type matching the flag passed in.
    return payload.message_data;
}

} // namespace Libraries::Np::NpMatching2
