// Random bytes as create-room, join-room (A form) and leave-room replies of the online service,
// built into callback payloads, then the context's cache built into its room and member data
// with attribute ids from the input. Every structure handed out is walked and every byte it
// points at read, so the address checker sees any pointer that leaves its payload; the member
// chains must have the length their responses give.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "vosnet/vosnet.pb.h"

namespace {

using namespace Libraries::Np::NpMatching2;
using Libraries::Np::NpHandler;

// Volatile, so the store at the end of Read has to happen and the loop that loads each byte cannot
// be optimised away. With a plain variable the loads could vanish, and the address checker would
// have nothing to look at.
volatile std::uint8_t g_sink = 0;

// A null pointer is accepted only with size 0; a null pointer with a length aborts. The sum wraps
// at 256 and its value means nothing, only the loads matter.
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

// With size 0, a set pointer and the flag on, 64 bytes are read; with the flag off, or with a null
// pointer, none are.
void ReadAttr(const OrbisNpMatching2BinAttr& attr, bool zero_filled_when_empty) {
    // An absent attribute of a member-data answer reads as 64 zero bytes.
    Read(attr.ptr,
         attr.size == 0 && zero_filled_when_empty && attr.ptr != nullptr ? 64 : attr.size);
}

void ReadRoom(const OrbisNpMatching2RoomDataInternal* room) {
    if (room == nullptr) {
        std::abort();
    }
    Read(room, sizeof(*room));
    // The groups are read as one block, so a count larger than the array behind it runs past the
    // payload's end. A count of 0 allows a null pointer.
    Read(room->roomGroup, room->roomGroupNum * sizeof(OrbisNpMatching2RoomGroup));
    for (std::uint64_t i = 0; i < room->roomBinAttrInternalNum; ++i) {
        Read(&room->roomBinAttrInternal[i], sizeof(OrbisNpMatching2RoomBinAttrInternal));
        ReadAttr(room->roomBinAttrInternal[i].data, false);
    }
}

template <typename Member>
void ReadMember(const Member* member, bool zero_filled_when_empty) {
    Read(member, sizeof(*member));
    // A member points at one group, not at an array, and null means it has none.
    if (member->roomGroup != nullptr) {
        Read(member->roomGroup, sizeof(OrbisNpMatching2RoomGroup));
    }
    for (std::uint64_t i = 0; i < member->roomMemberBinAttrInternalNum; ++i) {
        Read(&member->roomMemberBinAttrInternal[i],
             sizeof(OrbisNpMatching2RoomMemberBinAttrInternal));
        ReadAttr(member->roomMemberBinAttrInternal[i].data, zero_filled_when_empty);
    }
}

// The count is checked inside the loop as well as after it, because a chain that loops back would
// otherwise never end. With membersNum 2, a third record aborts at once, and a chain of one aborts
// after the loop.
template <typename Member>
void ReadResponse(const CreateJoinRoomResponseOf<Member>* response) {
    if (response == nullptr) {
        std::abort();
    }
    ReadRoom(response->roomDataInternal);
    std::uint64_t count = 0;
    for (const Member* m = response->members; m != nullptr; m = m->next) {
        if (++count > response->membersNum) {
            std::abort();
        }
        ReadMember(m, false);
    }
    if (count != response->membersNum) {
        std::abort();
    }
    // Both may be null. Only the record's own bytes are read here, not the group or attributes
    // behind it.
    for (const Member* m : {response->me, response->owner}) {
        if (m != nullptr) {
            Read(m, sizeof(*m));
        }
    }
}

// Both contexts are made on the first call, whichever form is asked for, and their ids are kept
// for the life of the process. Nothing here resets them, so what one input leaves in a context is
// there for the next.
ContextPtr Context(bool a_variant) {
    ContextTable& table = NpHandler::Instance().GetMatching2ContextTable();
    static const std::array<std::uint16_t, 2> ids = [&table] {
        std::array<std::uint16_t, 2> made{};
        if (CreateContext(table, nullptr, 0, &made[0], false) != 0 ||
            CreateContext(table, nullptr, 0, &made[1], true) != 0) {
            std::abort();
        }
        return made;
    }();
    return table.Find(ids[a_variant ? 1 : 0]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    // Three bytes steer the run. For example 4, 3, 10 gives kind 1 (join), the A context and up to
    // 2 attribute ids.
    const std::uint8_t kind = data[0] % 3;
    const bool a_variant = (data[1] & 1) != 0;
    const std::size_t id_count = data[2] % 8;
    data += 3;
    size -= 3;
    // The attribute ids of the member-data request come first, the reply after them.
    std::vector<std::uint16_t> ids;
    // Stops early when fewer than two bytes are left, so there may be fewer ids than asked for.
    // The low byte comes first: 0x52 0x00 is id 0x0052.
    for (std::size_t i = 0; i < id_count && size >= 2; ++i, data += 2, size -= 2) {
        ids.push_back(static_cast<std::uint16_t>(data[0] | data[1] << 8));
    }
    const ContextPtr ctx = Context(a_variant);
    if (!ctx) {
        std::abort();
    }
    auto payload = std::make_shared<CallbackPayload>();
    // Taken before any reply is built, since building one may change the context. The leave check
    // below needs the room as it was before.
    std::uint64_t room_id = ctx->roomId;
    std::uint16_t member_id = ctx->myMemberId;
    if (kind == 0) {
        vosnet::CreateRoomReply reply;
        if (!reply.ParseFromArray(data, static_cast<int>(size))) {
            return 0;
        }
        const auto& resp = reply.response();
        if (a_variant) {
            ReadResponse(BuildCreateJoinRoomPayloadA(*ctx, *payload, resp));
        } else {
            ReadResponse(BuildCreateJoinRoomPayload(*ctx, *payload, resp));
        }
        room_id = resp.room_data().room_id();
        // A reply without members keeps the context's own member id. The cast keeps the low 16
        // bits, so 65537 becomes 1.
        if (resp.members_size() != 0) {
            member_id = static_cast<std::uint16_t>(resp.members(0).member_id());
        }
    } else if (kind == 1) {
        vosnet::JoinRoomReply reply;
        if (!reply.ParseFromArray(data, static_cast<int>(size))) {
            return 0;
        }
        // The A builder is used for both contexts here, so the form bit only chooses which context
        // receives the reply.
        ReadResponse(BuildCreateJoinRoomPayloadA(*ctx, *payload, reply.response()));
        room_id = reply.response().room_data().room_id();
    } else {
        vosnet::LeaveRoomReply reply;
        if (!reply.ParseFromArray(data, static_cast<int>(size))) {
            return 0;
        }
        // Leaving the room the context was in must set its roomId to 0. If it was in room 5, a
        // reply for 5 must clear it, while a reply for 7 demands nothing.
        const auto* left = BuildLeaveRoomPayload(*ctx, *payload, reply);
        if (left == nullptr || left->roomId != reply.room_id() ||
            (reply.room_id() == room_id && ctx->roomId != 0)) {
            std::abort();
        }
    }
    // The cache answers after the reply, from a fresh payload each.
    if (const auto* room = BuildRoomDataInternalFromCache(*ctx, *payload, room_id)) {
        ReadResponse(room);
    }
    // The request only borrows the id array, so `ids` has to outlive the call below.
    OrbisNpMatching2GetRoomMemberDataInternalRequest request{};
    request.roomId = room_id;
    request.memberId = member_id;
    request.attrId = ids.empty() ? nullptr : ids.data();
    request.attrIdNum = ids.size();
    if (const auto* answer = BuildRoomMemberDataInternalFromCache(*ctx, *payload, &request)) {
        // The answer's member pointer does not tell its form, so the context's form picks the
        // layout to read it with.
        if (ctx->aVariant) {
            ReadMember(static_cast<const OrbisNpMatching2RoomMemberDataInternalA*>(
                           answer->roomMemberDataInternal),
                       true);
        } else {
            ReadMember(static_cast<const OrbisNpMatching2RoomMemberDataInternal*>(
                           answer->roomMemberDataInternal),
                       true);
        }
    }
    return 0;
}
