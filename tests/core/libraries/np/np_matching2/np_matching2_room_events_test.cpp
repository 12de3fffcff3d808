// Room notifications from the service against a context's room cache: members joining and
// leaving with their peer entries and dead signaling event, room and member data updates, room
// updates, dropped notifications and room messages with cached or uncached senders. The
// dispatcher is not running, so the queued events are read from its queue.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/net/net.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "core/libraries/np/np_matching2/np_matching2_signaling.h"
#include "support/logged_test.h"
#include "vosnet/client.h"

namespace NpMatching2RoomEventsFile {

namespace {

using namespace Libraries::Np::NpMatching2;
using Libraries::Np::NpHandler;

constexpr std::uint64_t Room = 0x1234;

// The table belongs to the process-wide handler, so contexts left by one test would be visible to
// the next; the fixture clears it before and after.
ContextTable& Table() {
    return NpHandler::Instance().GetMatching2ContextTable();
}

// Empties the queue under its lock by swapping in an empty vector. Each call thus returns what was
// queued since the previous one, and a call whose result is ignored just discards it.
std::vector<Matching2Event> TakeEvents() {
    Matching2Dispatcher& d = NpHandler::Instance().GetMatching2Dispatcher();
    std::lock_guard lock{d.queueMutex};
    std::vector<Matching2Event> events;
    events.swap(d.queue);
    return events;
}

// The arguments are not in the order of the struct: data comes second here but last in
// `BinAttrInfo`, so that the member can be left out.
VosNet::BinAttrInfo Bin(std::uint32_t id, const std::string& data, std::uint64_t date,
                        std::uint32_t member = 0) {
    return VosNet::BinAttrInfo{id, date, member,
                               std::vector<std::uint8_t>(data.begin(), data.end())};
}

// A null pointer gives an empty string, since building a `std::string` from null and a length is
// undefined.
std::string BytesText(const std::uint8_t* data, std::uint64_t size) {
    return data == nullptr ? std::string{} : std::string(reinterpret_cast<const char*>(data), size);
}

// The common part of a notification; tests overwrite what they need. The cause shows the
// narrowing: 0x105 & 0xFF is 5, the value the tests expect in `eventCause`.
VosNet::RoomEventInfo Event(std::uint16_t ctx, std::uint32_t code, std::uint32_t member_id = 0) {
    VosNet::RoomEventInfo n;
    n.context_id = ctx;
    n.room_id = Room;
    n.event = code;
    n.cause = 0x105; // cut to 8 bits
    n.member.member_id = member_id;
    return n;
}

// Does nothing: the tests need a callback to be registered, and look for its events in the queue.
void OnSignaling(std::uint16_t, std::uint64_t, std::uint16_t, std::uint16_t, std::int32_t, void*) {}

// Gives each test a plain context and an A context whose caches hold the same room, with alice as
// the own member and bob as a peer. A test hands a notification straight to the handler, then
// compares the queued events and the cache.
class Matching2RoomEventTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Table and queue outlive a test, so both are emptied before the contexts are made.
        Table().Clear();
        TakeEvents();
        std::uint16_t id = 0;
        ASSERT_EQ(CreateContext(Table(), nullptr, 0, &id, false), 0);
        ctx = Table().Find(id);
        ASSERT_EQ(CreateContext(Table(), nullptr, 0, &id, true), 0);
        ctx_a = Table().Find(id);
        // Both contexts get the same contents, so a difference in the events comes from the kind
        // of context or from what the test changed.
        for (const ContextPtr& c : {ctx, ctx_a}) {
            c->roomId = Room;
            c->myMemberId = 1;
            auto cache = NpHandler::Instance().LockMatching2ContextCache(c->id);
            Matching2RoomEntry& room = cache->rooms[Room];
            room.roomId = Room;
            room.maxSlot = 4;
            room.flagAttr = 0x10;
            room.passwordSlotMask = 0x6;
            // Group 2 is stored before group 1, so a list sorted by id can be told from one in
            // order of insertion.
            room.groups[2] = OrbisNpMatching2RoomGroup{2, 0, 0, 0, {}, 3, 1};
            room.groups[1] = OrbisNpMatching2RoomGroup{1, 1, 0, 0, {}, 2, 0};
            Matching2MemberEntry& me = room.members[1];
            me.memberId = 1;
            // Copies the letters without a terminator; the string comparisons later depend on the
            // rest of the field being zero.
            std::memcpy(me.npId.handle.data, "alice", 5);
            Matching2MemberEntry& bob = room.members[2];
            bob.memberId = 2;
            bob.teamId = 1;
            bob.flagAttr = 0x20;
            bob.roomGroupId = 2;
            bob.accountId = 0xB0B;
            bob.platform = 4;
            std::memcpy(bob.npId.handle.data, "bob", 3);
            // Again the higher id first. Tests that find 0x53 at index 1 rely on both of these
            // attributes being present.
            bob.binAttrs[0x53] = {0x53, 5, {'o', 'l', 'd'}};
            bob.binAttrs[0x52] = {0x52, 6, {'k', 'e', 'p', 't'}};
            // All values are nonzero, so a status and transport id of 0 after a rejoin show that
            // the entry was replaced and not kept.
            cache->peers[2] = Matching2PeerEntry{0x0200007f, 0x1234, 2, 7, 2};
        }
    }
    void TearDown() override {
        TakeEvents();
        Table().Clear();
        LoggedTest::TearDown();
    }
    // Returns a copy, so a later notification can't change what a test is comparing. `at` throws
    // if the room is not cached.
    static Matching2RoomEntry Cached(const ContextObject& c) {
        auto cache = NpHandler::Instance().LockMatching2ContextCache(c.id);
        return cache->rooms.at(Room);
    }
    static std::map<std::uint16_t, Matching2PeerEntry> Peers(const ContextObject& c) {
        return NpHandler::Instance().LockMatching2ContextCache(c.id)->peers;
    }

    ContextPtr ctx;
    ContextPtr ctx_a;
};

// A join must do three things: queue an event with a full member record, store the member in the
// room and add a peer entry. The second half repeats it on the A context for a member who is
// already there.
TEST_F(Matching2RoomEventTest, AJoinedMemberIsCachedWithAFreshPeerEntryAndItsGroup) {
    VosNet::RoomEventInfo n = Event(ctx->id, 0x1101, 3);
    n.member.npid = "carol";
    // Cut to 8 bits like the cause: 0x102 becomes 2 in the record.
    n.member.team_id = 0x102;
    n.member.nat_type = 2;
    n.member.flags = 0x40;
    n.member.group_id = 2;
    // Comes back as the `joinDate` of the record.
    n.member.value_7 = 99;
    n.member.addr = "10.0.0.3";
    n.member.port = 3658;
    n.member.account_id = 0xCA;
    n.member.platform = 4;
    // Given in descending order, while the record lists them by ascending id, so "c2" is expected
    // at index 1.
    n.member.internal_bin_attrs = {Bin(0x53, "c2", 1), Bin(0x52, "c1", 2)};
    HandleRoomEvent(n);
    const auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    const Matching2Event& event = events[0];
    EXPECT_EQ(event.type, Matching2EventType::ROOM_EVENT);
    EXPECT_EQ(event.roomEvent, 0x1101);
    EXPECT_EQ(event.roomId, Room);
    const auto* info =
        static_cast<const OrbisNpMatching2RoomMemberUpdateInfo*>(event.roomEventData);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->eventCause, 5);
    const auto* record = info->roomMemberDataInternal;
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->npId.handle.data, "carol");
    EXPECT_EQ(record->memberId, 3);
    EXPECT_EQ(record->teamId, 2);
    EXPECT_EQ(record->flagAttr, 0x40u);
    EXPECT_EQ(record->joinDate, 99u);
    // The notification holds just the group id. The group's slot count of 3 comes from the cached
    // room.
    ASSERT_NE(record->roomGroup, nullptr);
    EXPECT_EQ(record->roomGroup->groupId, 2);
    EXPECT_EQ(record->roomGroup->slotNum, 3u);
    ASSERT_EQ(record->roomMemberBinAttrInternalNum, 2u);
    EXPECT_EQ(record->roomMemberBinAttrInternal[0].data.id, 0x52) << "ascending id order";
    EXPECT_EQ(BytesText(record->roomMemberBinAttrInternal[1].data.ptr,
                        record->roomMemberBinAttrInternal[1].data.size),
              "c2");

    const Matching2RoomEntry room = Cached(*ctx);
    ASSERT_TRUE(room.members.contains(3));
    // The address text is stored in network byte order: on a little-endian machine its first
    // number, 10, is the low byte 0x0A and its last, 3, the high byte. The port is swapped in the
    // same way.
    EXPECT_EQ(room.members.at(3).address, 0x0300000Au);
    EXPECT_EQ(room.members.at(3).port, Libraries::Net::sceNetHtons(3658));
    const auto peers = Peers(*ctx);
    ASSERT_TRUE(peers.contains(3));
    // The new peer starts with status 0, but its name is already filled in from the notification.
    EXPECT_EQ(peers.at(3).status, 0u);
    EXPECT_STREQ(peers.at(3).onlineId.data, "carol");

    // A rejoin replaces the older peer entry of that id, and an A context hears 0x8101.
    VosNet::RoomEventInfo again = Event(ctx_a->id, 0x1101, 2);
    again.member.npid = "bob";
    again.member.account_id = 0xB0B;
    HandleRoomEvent(again);
    const auto events_a = TakeEvents();
    ASSERT_EQ(events_a.size(), 1u);
    // The A code is the plain code plus 0x7000: 0x1101 becomes 0x8101. Leaving, member data and
    // messages follow the same step; the room update does not.
    EXPECT_EQ(events_a[0].roomEvent, 0x8101);
    const auto* info_a =
        static_cast<const OrbisNpMatching2RoomMemberUpdateInfoA*>(events_a[0].roomEventData);
    EXPECT_EQ(info_a->roomMemberDataInternal->accountId, 0xB0Bu);
    EXPECT_STREQ(info_a->roomMemberDataInternal->onlineId.data, "bob");
    // This notification names no group, so the pointer is null, although the cached bob was in
    // group 2.
    EXPECT_EQ(info_a->roomMemberDataInternal->roomGroup, nullptr);
    // The seeded entry had a transport id; zero here means that nothing of the old connection was
    // carried over.
    EXPECT_EQ(Peers(*ctx_a).at(2).transportId, 0u);
    EXPECT_EQ(Peers(*ctx_a).at(2).status, 0u);
}

TEST_F(Matching2RoomEventTest, ALeavingMemberIsDeadToSignalingFirstThenGone) {
    // Set on the plain context alone. The A context, left without one, shows below that the dead
    // event depends on it.
    ctx->signalingCallback = OnSignaling;
    HandleRoomEvent(Event(ctx->id, 0x1102, 2));
    const auto events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    // The order matters to a game: it hears that the connection is dead before it hears that the
    // member has left.
    EXPECT_EQ(events[0].type, Matching2EventType::SIGNALING);
    EXPECT_EQ(events[0].signalingEvent, SignalingEventDead);
    EXPECT_EQ(static_cast<std::uint32_t>(events[0].errorCode), 0x80550E10u);
    EXPECT_EQ(events[0].memberId, 2);
    EXPECT_EQ(events[1].roomEvent, 0x1102);
    const auto* info =
        static_cast<const OrbisNpMatching2RoomMemberUpdateInfo*>(events[1].roomEventData);
    // The notification carries only the member id. Name and attributes come from the cache, so the
    // record has to be built before the member is erased.
    EXPECT_STREQ(info->roomMemberDataInternal->npId.handle.data, "bob");
    EXPECT_EQ(info->roomMemberDataInternal->roomMemberBinAttrInternalNum, 2u);
    // Room and peer list are separate maps, and the member has to go from both.
    EXPECT_FALSE(Cached(*ctx).members.contains(2));
    EXPECT_FALSE(Peers(*ctx).contains(2));
    HandleRoomEvent(Event(ctx_a->id, 0x1102, 2));
    const auto events_a = TakeEvents();
    ASSERT_EQ(events_a.size(), 1u) << "no signaling callback, no dead event";
    EXPECT_EQ(events_a[0].roomEvent, 0x8102);
}

// Each case lacks something the handler needs: the room, the member, a known code or the context.
// None may queue an event. The 0x1103 case shows that a room update, which needs no cached room,
// still needs a context.
TEST_F(Matching2RoomEventTest, NotificationsTheCacheCannotPlaceAreDropped) {
    struct Case {
        std::uint16_t ctx;
        std::uint32_t code;
        std::uint32_t member;
        std::uint64_t room;
    };
    const std::uint16_t id = ctx->id;
    for (const Case& c :
         {Case{id, 0x1101, 3, Room + 1}, Case{id, 0x1102, 9, Room}, Case{id, 0x1102, 2, Room + 1},
          Case{id, 0x1106, 0, Room + 1}, Case{id, 0x1107, 9, Room}, Case{id, 0x1104, 2, Room},
          Case{id, 0x1105, 2, Room}, Case{9, 0x1103, 2, Room}, Case{0, 0x1101, 2, Room}}) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code << " member " << std::dec
                                        << c.member << " ctx " << c.ctx);
        VosNet::RoomEventInfo n = Event(c.ctx, c.code, c.member);
        n.room_id = c.room;
        HandleRoomEvent(n);
        EXPECT_TRUE(TakeEvents().empty());
    }
    EXPECT_TRUE(LoggedContains("unhandled room event 0x1104"));
    EXPECT_TRUE(LoggedContains("unhandled room event 0x1105"));
    // Still alice and bob: the dropped joins added nobody, and the leave sent for another room did
    // not remove bob from this one.
    EXPECT_EQ(Cached(*ctx).members.size(), 2u);
}

// A room update reports a cause and an error and takes nothing from the cache, so an unknown room
// id does not stop it.
TEST_F(Matching2RoomEventTest, ARoomUpdateIsDeliveredEvenForAnUncachedRoom) {
    VosNet::RoomEventInfo n = Event(ctx_a->id, 0x1103);
    n.room_id = 0xDEAD;
    // `value_5` is signed, hence the cast; the event passes the same bits on as its `errorCode`.
    n.value_5 = static_cast<std::int32_t>(0x80550C25);
    HandleRoomEvent(n);
    const auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].roomEvent, 0x1103) << "no A code for room updates";
    const auto* info = static_cast<const OrbisNpMatching2RoomUpdateInfo*>(events[0].roomEventData);
    EXPECT_EQ(info->eventCause, 5);
    EXPECT_EQ(static_cast<std::uint32_t>(info->errorCode), 0x80550C25u);
}

// Covers two promises: the cache does not grow when an attribute is updated again and again, and a
// record already handed out does not change with later updates.
TEST_F(Matching2RoomEventTest, RoomDataUpdatesKeepOneCopyPerAttributeAndListOnlyTheNewOnes) {
    VosNet::RoomEventInfo n = Event(ctx->id, 0x1106);
    n.flags = 0x30;
    n.has_password_slot_mask = false;
    // Must be ignored, as the flag above says that no mask was sent. New and previous mask are
    // both the cached 0x6 below.
    n.password_slot_mask = 0xFF;
    n.internal_bin_attrs = {Bin(0x4C, "first", 10, 2), Bin(0x4D, "other", 11, 2)};
    HandleRoomEvent(n);
    auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].roomEvent, 0x1106);
    const auto* info =
        static_cast<const OrbisNpMatching2RoomDataInternalUpdateInfo*>(events[0].roomEventData);
    EXPECT_EQ(*info->newFlagAttr, 0x30u);
    EXPECT_EQ(*info->prevFlagAttr, 0x10u);
    EXPECT_EQ(*info->newRoomPasswordSlotMask, 0x6u);
    EXPECT_EQ(*info->prevRoomPasswordSlotMask, 0x6u);
    ASSERT_EQ(info->newRoomGroupNum, 2u);
    EXPECT_EQ(info->newRoomGroup[0]->groupId, 1) << "ascending group id order";
    // The list holds pointers into the array of the record itself, not copies, so the addresses
    // are compared.
    EXPECT_EQ(info->newRoomGroup[1], &info->newRoomDataInternal->roomGroup[1]);
    // Kept across the thousand updates below, to read the bytes again when the cache has long
    // moved on.
    const OrbisNpMatching2RoomBinAttrInternal* earlier = info->newRoomBinAttrInternal[0];
    EXPECT_EQ(BytesText(earlier->data.ptr, earlier->data.size), "first");
    EXPECT_EQ(info->newRoomDataInternal->flagAttr, 0x30u);

    // Many updates of one id: one record and one byte copy in the cache, the new date, member
    // and bytes; the earlier callback's record still reads its own bytes.
    for (int i = 0; i < 1000; ++i) {
        VosNet::RoomEventInfo update = Event(ctx->id, 0x1106);
        update.flags = 0x31;
        update.has_password_slot_mask = true;
        update.password_slot_mask = 0x1;
        update.internal_bin_attrs = {Bin(0x4C, "update" + std::to_string(i), 20 + i, 3)};
        HandleRoomEvent(update);
    }
    // A new vector, so the first batch stays in `events`, from which `earlier` was reached.
    auto updates = TakeEvents();
    ASSERT_EQ(updates.size(), 1000u);
    const auto* last = static_cast<const OrbisNpMatching2RoomDataInternalUpdateInfo*>(
        updates.back().roomEventData);
    // The previous mask is the one set by the update before this one, not the seeded 0x6.
    EXPECT_EQ(*last->prevRoomPasswordSlotMask, 0x1u);
    EXPECT_EQ(*last->newRoomPasswordSlotMask, 0x1u);
    ASSERT_EQ(last->newRoomBinAttrInternalNum, 1u);
    // The room record lists just the attribute that was sent, though the cache holds two. The
    // member record in the next test differs: it lists all the cached ones.
    EXPECT_EQ(last->newRoomDataInternal->roomBinAttrInternalNum, 1u);
    const Matching2RoomEntry room = Cached(*ctx);
    EXPECT_EQ(room.binAttrs.size(), 2u);
    // Records and their bytes are kept side by side, so both counts must stay at two; index 0 in
    // either belongs to 0x4C.
    EXPECT_EQ(room.binAttrBytes.size(), 2u);
    EXPECT_EQ(room.binAttrs[0].data.id, 0x4C);
    // The last round has i = 999: the date is 20 + 999 = 1019 and the text "update999".
    EXPECT_EQ(room.binAttrs[0].updateDate, 1019u);
    EXPECT_EQ(room.binAttrs[0].updateMemberId, 3);
    EXPECT_EQ(BytesText(room.binAttrBytes[0].data(), room.binAttrBytes[0].size()), "update999");
    EXPECT_EQ(BytesText(earlier->data.ptr, earlier->data.size), "first");
}

TEST_F(Matching2RoomEventTest, AMemberDataUpdateListsOnlyTheAttributesItCarried) {
    VosNet::RoomEventInfo n = Event(ctx->id, 0x1107, 2);
    n.member.team_id = 3;
    n.member.flags = 0x21;
    n.member.group_id = 1;
    n.member.internal_bin_attrs = {Bin(0x53, "new", 30)};
    HandleRoomEvent(n);
    auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].roomEvent, 0x1107);
    const auto* info = static_cast<const OrbisNpMatching2RoomMemberDataInternalUpdateInfo*>(
        events[0].roomEventData);
    EXPECT_EQ(*info->newFlagAttr, 0x21u);
    // The old value is the seeded flag, so it has to be read before the cache is overwritten.
    EXPECT_EQ(*info->prevFlagAttr, 0x20u);
    EXPECT_EQ(*info->newTeamId, 3);
    const auto* record = info->newRoomMemberDataInternal;
    // The record holds 0x52 and 0x53, while the list of new ones has just 0x53. That entry points
    // at index 1 of the record, where ascending order puts it.
    ASSERT_EQ(record->roomMemberBinAttrInternalNum, 2u);
    ASSERT_EQ(info->newRoomMemberBinAttrInternalNum, 1u);
    EXPECT_EQ(info->newRoomMemberBinAttrInternal[0], &record->roomMemberBinAttrInternal[1]);
    EXPECT_EQ(BytesText(info->newRoomMemberBinAttrInternal[0]->data.ptr, 3), "new");
    EXPECT_EQ(record->roomGroup->groupId, 1);
    EXPECT_EQ(Cached(*ctx).members.at(2).teamId, 3);

    // With no attributes in the notification the list is null with a count of 0, but the record
    // still shows the two cached ones.
    VosNet::RoomEventInfo empty = Event(ctx_a->id, 0x1107, 2);
    empty.member.flags = 0x20;
    HandleRoomEvent(empty);
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].roomEvent, 0x8107);
    const auto* info_a = static_cast<const OrbisNpMatching2RoomMemberDataInternalUpdateInfoA*>(
        events[0].roomEventData);
    EXPECT_EQ(info_a->newRoomMemberBinAttrInternal, nullptr);
    EXPECT_EQ(info_a->newRoomMemberBinAttrInternalNum, 0u);
    EXPECT_EQ(info_a->newRoomMemberDataInternal->roomMemberBinAttrInternalNum, 2u);
    // The notification sets no account id, so this one can only be from the cache.
    EXPECT_EQ(info_a->newRoomMemberDataInternal->accountId, 0xB0Bu);
}

// For a sender in the cache the cached name wins over the one in the message; for an unknown
// sender the message is the only source, and its fields are used.
TEST_F(Matching2RoomEventTest, ARoomMessageNamesACachedSenderFromTheCache) {
    VosNet::RoomMessageInfo m;
    m.context_id = ctx->id;
    m.room_id = Room;
    m.src_member_id = 2;
    m.cast_type = 3;
    // Member ids are 16 bits wide in the event: 0x10001 becomes 1.
    m.dst_member_ids = {0x10001, 3};
    m.src_npid = "impostor";
    m.message = {'h', 'e', 'y'};
    HandleRoomMessage(m);
    auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, Matching2EventType::ROOM_MESSAGE);
    EXPECT_EQ(events[0].messageEvent, 0x2102);
    EXPECT_EQ(events[0].srcMemberId, 2);
    const auto* info = static_cast<const OrbisNpMatching2RoomMessageInfo*>(events[0].messageData);
    EXPECT_STREQ(info->srcMember->handle.data, "bob");
    ASSERT_EQ(info->dst->multicastTarget.memberIdNum, 2u);
    EXPECT_EQ(info->dst->multicastTarget.memberId[0], 1) << "cut to 16 bits";
    EXPECT_EQ(BytesText(info->msg, info->msgLen), "hey");

    m.context_id = ctx_a->id;
    // Member 7 is not in the room, yet the message is delivered, unlike a leave or data update for
    // an unknown member, which is dropped.
    m.src_member_id = 7;
    m.src_npid = "dave";
    m.src_account_id = 0xDA;
    m.src_platform = 2;
    m.cast_type = 1;
    HandleRoomMessage(m);
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].messageEvent, 0x9102);
    const auto* info_a =
        static_cast<const OrbisNpMatching2RoomMessageInfoA*>(events[0].messageData);
    EXPECT_STREQ(info_a->srcOnlineId.data, "dave");
    EXPECT_EQ(info_a->srcAccountId, 0xDAu);
    EXPECT_EQ(info_a->srcPlatform, 2u);

    // No context has this id, so there is nobody to deliver to and the message is dropped.
    m.context_id = 9;
    HandleRoomMessage(m);
    EXPECT_TRUE(TakeEvents().empty());
}

} // namespace

} // namespace NpMatching2RoomEventsFile
