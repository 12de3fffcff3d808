// Callback payloads from create/join and leave replies and from a context's room cache: the
// chained member records, the owner's bit, `me` and `owner`, attribute pointers into the
// payload, the context learning and forgetting its room, and the cache's answers.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/net/net.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "support/logged_test.h"
#include "vosnet/vosnet.pb.h"

namespace NpMatching2PayloadsFile {

namespace {

using namespace Libraries::Np::NpMatching2;
using Libraries::Np::NpHandler;

// Checks how server replies become the structures a game's callback reads, and what a context
// remembers from them. Helpers build a reply with known values, a builder turns it into a
// CallbackPayload and updates the context and its room cache, and the tests then follow the
// pointers in the result. The cache tests first feed a reply through the create/join builder, let
// that payload go, and ask the cache for the same data. Contexts live in one table shared through
// the NpHandler instance, so the fixture empties it around each test. A final test covers the IPv4
// text parser that peer addresses go through.
ContextTable& Table() {
    return NpHandler::Instance().GetMatching2ContextTable();
}

// Works for room and member attributes alike, since both lists hold the same message type.
// `member` names who last updated the attribute and is left at 0 where a test does not look at it.
void AddAttr(google::protobuf::RepeatedPtrField<vosnet::MatchingBinAttr>* attrs, std::uint32_t id,
             const std::string& data, std::uint64_t date, std::uint32_t member = 0) {
    auto* attr = attrs->Add();
    attr->set_id(id);
    attr->set_data(data);
    attr->set_update_date(date);
    attr->set_update_member_id(member);
}

vosnet::MatchingRoomMemberData* AddMember(vosnet::CreateJoinRoomResponse& resp,
                                          const std::string& npid, std::uint32_t id, bool owner) {
    auto* member = resp.add_members();
    member->set_npid(npid);
    member->set_member_id(id);
    member->set_team_id(0x102); // cut to 8 bits
    member->set_is_owner(owner);
    member->set_value_7(1000 + id);
    member->set_nat_type(2);
    member->set_flags(0x10);
    member->set_addr("10.0.0." + std::to_string(id));
    member->set_port(3658 + id);
    // This is the id of the group that TwoMemberReply adds, which lets a builder link each member
    // to its room group.
    member->set_group_id(1);
    member->set_account_id(0xA000 + id);
    member->set_platform(4);
    return member;
}

// Room `room_id` with two members: 1 (the caller) and 2 (the owner), two attributes each.
vosnet::CreateJoinRoomResponse TwoMemberReply(std::uint64_t room_id) {
    vosnet::CreateJoinRoomResponse resp;
    auto* room = resp.mutable_room_data();
    room->set_room_id(room_id);
    room->set_max_slot(4);
    room->set_public_slot_count(3);
    // The largest 32-bit value shows that the lobby id comes through without a sign extension.
    room->set_lobby_id(0xFFFFFFFF);
    room->set_joined_slot_mask(0x3);
    room->set_flags(0x40);
    auto* group = room->add_room_groups();
    group->set_group_id(1);
    group->set_has_label(false); // passed through even with a label
    // Twelve letters are longer than the label field, which takes the first eight.
    group->set_label("ABCDEFGHIJKL");
    group->set_slot_count(2);
    // An attribute without data must come out as a null pointer with size 0, yet keep its place in
    // the list.
    AddAttr(room->mutable_internal_bin_attrs(), 0x4C, "", 5);
    AddAttr(room->mutable_internal_bin_attrs(), 0x4D, "xyz", 6, 2);
    AddAttr(AddMember(resp, "alice", 1, false)->mutable_internal_bin_attrs(), 0x52, "a1", 7);
    // The second attribute is added through the member already in the reply; calling AddMember
    // again would create another member.
    AddAttr(resp.mutable_members(0)->mutable_internal_bin_attrs(), 0x53, "a22", 8);
    AddAttr(AddMember(resp, "bob", 2, true)->mutable_internal_bin_attrs(), 0x52, "b1", 9);
    AddAttr(resp.mutable_members(1)->mutable_internal_bin_attrs(), 0x53, "b22", 10);
    // The caller and the owner are different members, so a builder that confuses `me` with `owner`
    // is caught.
    resp.set_my_member_id(1);
    resp.set_owner_member_id(2);
    return resp;
}

// Uses the stored size, as attribute bytes carry no terminator, and maps a null pointer to an
// empty string so that it can be compared safely.
std::string Text(const OrbisNpMatching2BinAttr& attr) {
    return attr.ptr == nullptr ? std::string{}
                               : std::string(reinterpret_cast<const char*>(attr.ptr), attr.size);
}

// Offers one plain context and one A context, because the form of the member records depends on
// which kind asks.
class Matching2PayloadTest : public ::Test::LoggedTest {
protected:
    // The table outlives a single test, so it is cleared before the contexts are created as well
    // as after the test.
    void SetUp() override {
        LoggedTest::SetUp();
        Table().Clear();
        std::uint16_t id = 0;
        ASSERT_EQ(CreateContext(Table(), nullptr, 0, &id, false), 0);
        ctx = Table().Find(id);
        ASSERT_EQ(CreateContext(Table(), nullptr, 0, &id, true), 0);
        ctx_a = Table().Find(id);
    }
    void TearDown() override {
        Table().Clear();
        LoggedTest::TearDown();
    }
    // Returns a copy made while the cache is locked, so tests can inspect the peers without
    // holding the lock.
    std::map<std::uint16_t, Matching2PeerEntry> Peers(const ContextObject& c) {
        return NpHandler::Instance().LockMatching2ContextCache(c.id)->peers;
    }
    // Gathers just the ids, so that one comparison shows both that the expected room is cached and
    // that no other one is left.
    std::vector<std::uint64_t> CachedRooms(const ContextObject& c) {
        std::vector<std::uint64_t> rooms;
        for (const auto& [id, room] :
             NpHandler::Instance().LockMatching2ContextCache(c.id)->rooms) {
            rooms.push_back(id);
        }
        return rooms;
    }

    ContextPtr ctx;
    ContextPtr ctx_a;
    // The structures returned by the builders live inside this object. It must outlast the
    // pointers a test holds, and a later build into it replaces what they point to.
    CallbackPayload payload;
};

// Follows one reply all the way: the payload for the game, the fields learnt by the context, the
// peers to connect to and the cached room. The expected values come from TwoMemberReply and
// AddMember.
TEST_F(Matching2PayloadTest, CreateJoinReplyGivesChainedMembersAndTeachesTheContextItsRoom) {
    const auto* r = BuildCreateJoinRoomPayload(*ctx, payload, TwoMemberReply(77));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(payload.request_data, r);
    ASSERT_EQ(r->membersNum, 2u);
    const auto* alice = r->members;
    const auto* bob = alice->next;
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->next, nullptr);
    EXPECT_EQ(r->me, alice);
    EXPECT_EQ(r->owner, bob);
    EXPECT_STREQ(alice->npId.handle.data, "alice");
    EXPECT_EQ(alice->flagAttr, 0x10u);
    // The owner's bit is added while the payload is built; the reply itself carried 0x10 for both
    // members.
    EXPECT_EQ(bob->flagAttr, 0x10u | MemberOwnerFlag);
    EXPECT_EQ(alice->teamId, 2);
    EXPECT_EQ(alice->natType, 2);
    EXPECT_EQ(alice->joinDate, 1001u);
    for (const auto* member : {alice, bob}) {
        ASSERT_EQ(member->roomMemberBinAttrInternalNum, 2u);
        const auto* attrs = member->roomMemberBinAttrInternal;
        const std::string who = member == alice ? "a" : "b";
        EXPECT_EQ(attrs[0].data.id, 0x52);
        EXPECT_EQ(Text(attrs[0].data), who + "1");
        EXPECT_EQ(attrs[1].data.id, 0x53);
        EXPECT_EQ(Text(attrs[1].data), who + "22");
        // Both members point at the group entry inside the room data, not at copies of it.
        EXPECT_EQ(member->roomGroup, r->roomDataInternal->roomGroup);
    }
    EXPECT_EQ(alice->roomMemberBinAttrInternal[0].updateDate, 7u);

    const auto& room = *r->roomDataInternal;
    EXPECT_EQ(room.roomId, 77u);
    EXPECT_EQ(room.maxSlot, 4);
    EXPECT_EQ(room.publicSlotNum, 3);
    EXPECT_EQ(room.lobbyId, 0xFFFFFFFFu);
    EXPECT_EQ(room.joinedSlotMask, 3u);
    EXPECT_EQ(room.flagAttr, 0x40u);
    ASSERT_EQ(room.roomGroupNum, 1u);
    // Exactly eight bytes are read, because a label that fills its field leaves no room for a
    // terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(room.roomGroup->label), 8), "ABCDEFGH");
    EXPECT_EQ(room.roomGroup->hasLabel, 0);
    EXPECT_EQ(room.roomGroup->slotNum, 2u);
    ASSERT_EQ(room.roomBinAttrInternalNum, 2u);
    EXPECT_EQ(room.roomBinAttrInternal[0].data.ptr, nullptr);
    EXPECT_EQ(room.roomBinAttrInternal[0].data.size, 0u);
    EXPECT_EQ(Text(room.roomBinAttrInternal[1].data), "xyz");
    EXPECT_EQ(room.roomBinAttrInternal[1].updateMemberId, 2);

    EXPECT_EQ(ctx->roomId, 77u);
    EXPECT_EQ(ctx->myMemberId, 1);
    EXPECT_FALSE(ctx->isRoomOwner);
    const auto peers = Peers(*ctx);
    // The caller is member 1 and is left out, so of the two members only Bob becomes a peer.
    ASSERT_EQ(peers.size(), 1u);
    const Matching2PeerEntry& peer = peers.at(2);
    EXPECT_EQ(peer.status, 0u);
    EXPECT_EQ(peer.transportId, 0u);
    EXPECT_EQ(peer.peerAddr, ParseIpv4("10.0.0.2"));
    // Member 2's port is 3658 + 2 = 3660, and it is stored in network order.
    EXPECT_EQ(peer.peerPort, Libraries::Net::sceNetHtons(3660));
    EXPECT_STREQ(peer.onlineId.data, "bob");
    // The lock is held to the end of the test, which keeps the references into the cache valid
    // while they are checked.
    auto cache = NpHandler::Instance().LockMatching2ContextCache(ctx->id);
    const Matching2RoomEntry& entry = cache->rooms.at(77);
    EXPECT_EQ(entry.hubMemberId, 2);
    EXPECT_EQ(entry.signalingType, 1);
    // The cache keeps the flags as the server sent them, without the owner's bit that the payload
    // shows for the same member.
    EXPECT_EQ(entry.members.at(2).flagAttr, 0x10u);
    EXPECT_EQ(entry.members.at(2).binAttrs.at(0x53).data.size(), 3u);
    ASSERT_EQ(entry.binAttrs.size(), 2u);
    // The cache keeps bytes of its own, not the payload's.
    EXPECT_NE(entry.binAttrs[1].data.ptr, room.roomBinAttrInternal[1].data.ptr);
    EXPECT_EQ(Text(entry.binAttrs[1].data), "xyz");
}

// An A context fills a separate list of records that identify members by account id and online id.
// A name of 20 letters is cut to the 16 the field holds, and the terminator after it stays 0.
TEST_F(Matching2PayloadTest, TheAFormCarriesAccountIdsAndOnlineIds) {
    auto reply = TwoMemberReply(5);
    reply.mutable_members(1)->set_npid("abcdefghijklmnopqrst"); // cut to 16
    const auto* r = BuildCreateJoinRoomPayloadA(*ctx_a, payload, reply);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(payload.members.empty());
    ASSERT_EQ(payload.members_a.size(), 2u);
    const auto& bob = payload.members_a[1];
    EXPECT_EQ(r->owner, &bob);
    EXPECT_EQ(bob.accountId, 0xA002u);
    EXPECT_EQ(bob.platform, 4u);
    EXPECT_EQ(std::string(bob.onlineId.data, 16), "abcdefghijklmnop");
    EXPECT_EQ(bob.onlineId.term, 0);
    // Games read these records by offset, so the raw bytes are checked too: the online id starts
    // at 32 and the member id at 56. Moving a field would break callers even if the named checks
    // still passed.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&bob);
    EXPECT_EQ(std::memcmp(raw + 32, "abcdefghijklmnop", 16), 0);
    EXPECT_EQ(raw[56], 2); // memberId
}

// A context holds one room at a time. Joining room 20 drops room 10 along with its peers, so a
// late leave reply for room 10 must not erase what is known about room 20.
TEST_F(Matching2PayloadTest, ALaterRoomReplacesTheFirstAndALeaveOnlyForgetsItsOwnRoom) {
    BuildCreateJoinRoomPayload(*ctx, payload, TwoMemberReply(10));
    auto second = TwoMemberReply(20);
    AddMember(second, "carol", 3, false);
    // The caller is now member 2, whom the reply names as owner. That makes isRoomOwner true and
    // leaves members 1 and 3 as the peers.
    second.set_my_member_id(2);
    BuildCreateJoinRoomPayload(*ctx, payload, second);
    EXPECT_EQ(CachedRooms(*ctx), std::vector<std::uint64_t>{20});
    EXPECT_EQ(ctx->roomId, 20u);
    EXPECT_TRUE(ctx->isRoomOwner);
    auto peers = Peers(*ctx);
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_TRUE(peers.contains(1));
    EXPECT_TRUE(peers.contains(3));

    vosnet::LeaveRoomReply other;
    other.set_room_id(10);
    // The payload still reports room 10 to the game, although the context and its cache stay as
    // they were.
    const auto* left = BuildLeaveRoomPayload(*ctx, payload, other);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->roomId, 10u);
    EXPECT_EQ(payload.request_data, left);
    EXPECT_EQ(ctx->roomId, 20u);
    EXPECT_EQ(Peers(*ctx).size(), 2u);
    EXPECT_EQ(CachedRooms(*ctx), std::vector<std::uint64_t>{20});

    vosnet::LeaveRoomReply own;
    // This time the id matches the context's room, so room id, member id, owner flag, peers and
    // cached room are all reset.
    own.set_room_id(20);
    BuildLeaveRoomPayload(*ctx, payload, own);
    EXPECT_EQ(ctx->roomId, 0u);
    EXPECT_EQ(ctx->myMemberId, 0);
    EXPECT_FALSE(ctx->isRoomOwner);
    EXPECT_TRUE(Peers(*ctx).empty());
    EXPECT_TRUE(CachedRooms(*ctx).empty());
}

// A missing room message reads as default values: the game still gets a non-null room structure,
// with null members and groups, and the cache gains an entry under id 0.
TEST_F(Matching2PayloadTest, ReplyWithoutRoomDataIsARoomOfZeros) {
    vosnet::CreateJoinRoomResponse resp;
    const auto* r = BuildCreateJoinRoomPayload(*ctx, payload, resp);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->members, nullptr);
    EXPECT_EQ(r->me, nullptr);
    EXPECT_EQ(r->roomDataInternal->roomId, 0u);
    EXPECT_EQ(r->roomDataInternal->roomGroup, nullptr);
    EXPECT_EQ(CachedRooms(*ctx), std::vector<std::uint64_t>{0});
}

TEST_F(Matching2PayloadTest, RoomDataFromTheCache) {
    // The address of a local variable serves as a recognisable value, to show that a failed lookup
    // leaves request_data alone and does not set it to null.
    const int marker = 0;
    payload.request_data = &marker;
    EXPECT_EQ(BuildRoomDataInternalFromCache(*ctx, payload, 77), nullptr);
    EXPECT_EQ(payload.request_data, &marker);

    auto reply = TwoMemberReply(77);
    auto* late = reply.mutable_room_data()->add_room_groups();
    late->set_group_id(0); // a lower id than the first: the cache answers in id order
    // Member 0 is added last but has the lowest id, so the walk below can tell id order from the
    // order of arrival.
    AddMember(reply, "dave", 0, false);
    {
        // This payload is destroyed before the cache is read, so the answers below cannot lean on
        // its memory.
        CallbackPayload built;
        BuildCreateJoinRoomPayload(*ctx, built, reply);
    }
    const auto* r = BuildRoomDataInternalFromCache(*ctx, payload, 77);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(payload.request_data, r);
    const auto& room = *r->roomDataInternal;
    ASSERT_EQ(room.roomGroupNum, 2u);
    EXPECT_EQ(room.roomGroup[0].groupId, 0);
    EXPECT_EQ(room.roomGroup[1].groupId, 1);
    ASSERT_EQ(room.roomBinAttrInternalNum, 2u);
    EXPECT_EQ(room.roomBinAttrInternal[0].data.ptr, nullptr);
    EXPECT_EQ(Text(room.roomBinAttrInternal[1].data), "xyz");
    ASSERT_EQ(r->membersNum, 3u);
    std::vector<std::uint16_t> order;
    // The chain is followed through `next` as a game would do it. In this room-wide answer members
    // come without group or attributes, even though the cache has them; the single-member question
    // returns both.
    for (const auto* m = r->members; m != nullptr; m = m->next) {
        order.push_back(m->memberId);
        EXPECT_EQ(m->roomGroup, nullptr);
        EXPECT_EQ(m->roomMemberBinAttrInternalNum, 0u);
    }
    EXPECT_EQ(order, (std::vector<std::uint16_t>{0, 1, 2}));
    ASSERT_NE(r->me, nullptr);
    EXPECT_EQ(r->me->memberId, 1);
    EXPECT_STREQ(r->me->npId.handle.data, "alice");
}

// Asks for one member, first without an attribute list, which returns every attribute, and then
// with a list, which returns one entry per requested id in the order requested.
TEST_F(Matching2PayloadTest, MemberDataFromTheCache) {
    {
        CallbackPayload built;
        BuildCreateJoinRoomPayload(*ctx, built, TwoMemberReply(77));
        BuildCreateJoinRoomPayload(*ctx_a, built, TwoMemberReply(77));
    }
    OrbisNpMatching2GetRoomMemberDataInternalRequest request{};
    request.roomId = 77;
    request.memberId = 2;
    // The request names no attribute ids, so both of Bob's come back, 0x52 before 0x53.
    const auto* r = BuildRoomMemberDataInternalFromCache(*ctx, payload, &request);
    ASSERT_NE(r, nullptr);
    const auto* bob =
        static_cast<const OrbisNpMatching2RoomMemberDataInternal*>(r->roomMemberDataInternal);
    EXPECT_EQ(bob, &payload.members.at(0));
    EXPECT_STREQ(bob->npId.handle.data, "bob");
    ASSERT_NE(bob->roomGroup, nullptr);
    EXPECT_EQ(bob->roomGroup->groupId, 1);
    ASSERT_EQ(bob->roomMemberBinAttrInternalNum, 2u);
    EXPECT_EQ(Text(bob->roomMemberBinAttrInternal[0].data), "b1");
    EXPECT_EQ(Text(bob->roomMemberBinAttrInternal[1].data), "b22");
    EXPECT_EQ(bob->roomMemberBinAttrInternal[1].updateDate, 10u);

    // Member 2 has 0x53 but not 0x99. The unknown id still takes up a slot, so the game can match
    // answers to ids by position.
    const std::uint16_t ids[] = {0x53, 0x99};
    request.attrId = ids;
    request.attrIdNum = 2;
    const auto* picked = static_cast<const OrbisNpMatching2RoomMemberDataInternalA*>(
        BuildRoomMemberDataInternalFromCache(*ctx_a, payload, &request)->roomMemberDataInternal);
    // The same payload served a plain context just before, so its old member records must be gone
    // once the A form is built.
    EXPECT_TRUE(payload.members.empty());
    EXPECT_EQ(picked->accountId, 0xA002u);
    EXPECT_STREQ(picked->onlineId.data, "bob");
    ASSERT_EQ(picked->roomMemberBinAttrInternalNum, 2u);
    EXPECT_EQ(Text(picked->roomMemberBinAttrInternal[0].data), "b22");
    const auto& missing = picked->roomMemberBinAttrInternal[1];
    EXPECT_EQ(missing.data.id, 0x99);
    EXPECT_EQ(missing.data.size, 0u);
    EXPECT_EQ(missing.updateDate, 0u);
    // An id that was not found has size 0 but points at zeroed bytes, at least 64 of them, unlike
    // an empty room attribute, whose pointer is null.
    ASSERT_NE(missing.data.ptr, nullptr);
    EXPECT_TRUE(std::all_of(missing.data.ptr, missing.data.ptr + 64,
                            [](std::uint8_t b) { return b == 0; }));

    const int marker = 0;
    payload.request_data = &marker;
    // An unknown member in a known room and a known member in an unknown room both give null, and
    // neither disturbs request_data.
    request.memberId = 9;
    EXPECT_EQ(BuildRoomMemberDataInternalFromCache(*ctx, payload, &request), nullptr);
    request.memberId = 2;
    request.roomId = 78;
    EXPECT_EQ(BuildRoomMemberDataInternalFromCache(*ctx, payload, &request), nullptr);
    EXPECT_EQ(payload.request_data, &marker);
}

// The number of requested ids comes from the game and decides how many entries are built, so it is
// capped at MaxMemberAttrIds. The limit itself is accepted and one more is refused.
TEST_F(Matching2PayloadTest, MemberDataRequestsNamingTooManyIdsAreRefused) {
    {
        CallbackPayload built;
        BuildCreateJoinRoomPayload(*ctx, built, TwoMemberReply(77));
    }
    // The same id is repeated throughout; duplicates are not merged, so each one yields an entry
    // and the count reaches the limit.
    std::vector<std::uint16_t> ids(MaxMemberAttrIds, 0x52);
    OrbisNpMatching2GetRoomMemberDataInternalRequest request{};
    request.roomId = 77;
    request.memberId = 2;
    request.attrId = ids.data();
    request.attrIdNum = MaxMemberAttrIds;
    EXPECT_EQ(CheckRoomMemberDataInternalRequest(&request), 0);
    ASSERT_NE(BuildRoomMemberDataInternalFromCache(*ctx, payload, &request), nullptr);
    EXPECT_EQ(payload.member_bin_attrs.size(), MaxMemberAttrIds);

    const int marker = 0;
    payload.request_data = &marker;
    struct Case {
        const std::uint16_t* list;
        std::uint64_t count;
    };
    // Covers one id over the limit, a count so large that multiplying it by 4 wraps to 0 in 64
    // bits (2^62 times 4 is 2^64), and a null list that claims one entry.
    for (const Case& c :
         {Case{ids.data(), MaxMemberAttrIds + 1}, Case{ids.data(), 1ull << 62}, Case{nullptr, 1}}) {
        request.attrId = c.list;
        request.attrIdNum = c.count;
        EXPECT_EQ(CheckRoomMemberDataInternalRequest(&request), ErrInvalidArgument) << c.count;
        // The builder refuses these by itself as well, so it does not depend on its caller having
        // run the check first.
        EXPECT_EQ(BuildRoomMemberDataInternalFromCache(*ctx, payload, &request), nullptr);
        EXPECT_EQ(payload.request_data, &marker);
    }
    EXPECT_EQ(CheckRoomMemberDataInternalRequest(nullptr), ErrInvalidArgument);
}

TEST(Matching2Ipv4, DottedTextToNetworkOrder) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"10.0.0.1", 0x0100000Au},
        {"127.0.0.1", 0x0100007Fu},
        {"192.168.1.2 tail", 0x0201A8C0u},
        {"10.0.1", 0},
        {"", 0},
        {"host.example", 0},
        {"10.0.0.0001", 0x0100000Au},
        {"10.0.0.300", 0},
        {"10..0.1", 0},
    };
    for (const auto& [text, address] : cases) {
        EXPECT_EQ(ParseIpv4(text), address) << text;
    }
}

} // namespace

} // namespace NpMatching2PayloadsFile
