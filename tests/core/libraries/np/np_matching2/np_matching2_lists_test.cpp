// List replies and room messages as console structures: rooms with and without owners in both
// forms, chained records pointing at their own groups and attributes, empty lists as null,
// members, users with and without attributes, worlds, and message destinations by cast type.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "support/logged_test.h"
#include "vosnet/vosnet.pb.h"

namespace NpMatching2ListsFile {

namespace {

using namespace Libraries::Np::NpMatching2;
using Libraries::Np::OrbisNpId;

// Reads the attribute by its size, since the bytes carry no terminator. A null pointer becomes an
// empty string instead of being handed to the string constructor.
std::string AttrText(const OrbisNpMatching2BinAttr& attr) {
    return attr.ptr == nullptr ? std::string{}
                               : std::string(reinterpret_cast<const char*>(attr.ptr), attr.size);
}

// Appends one attribute to the reply. Empty data still makes an entry, which the tests use to get
// an attribute that counts but has no bytes.
void AddBin(google::protobuf::RepeatedPtrField<vosnet::MatchingBinAttr>* attrs, std::uint32_t id,
            const std::string& data) {
    auto* attr = attrs->Add();
    attr->set_id(id);
    attr->set_data(data);
}

// Room 10 owned by "alice" with a group, two integer and three binary attributes; room 20
// without an owner text and with one external attribute.
void FillTwoRooms(google::protobuf::RepeatedPtrField<vosnet::MatchingRoomDataExternal>* rooms) {
    // A repeated message field holds its elements by pointer, so this one stays valid when the
    // second room is added.
    auto* first = rooms->Add();
    first->set_room_id(10);
    first->set_max_slot(0x10004); // cut to 16 bits
    first->set_member_count(2);
    first->set_flags(0x80);
    first->set_server_id(1);
    first->set_world_id(1);
    // Wider than 32 bits, so a lobby id cut short on the way would show.
    first->set_lobby_id(0x123456789);
    first->set_public_slot_count(3);
    first->set_open_public_slot_count(1);
    first->set_owner_npid("alice");
    first->set_owner_account_id(0xA11CE);
    first->set_owner_platform(4);
    auto* group = first->add_room_groups();
    group->set_group_id(1);
    group->set_has_password(true);
    group->set_has_label(true);
    group->set_label("LABEL");
    group->set_slot_count(2);
    group->set_member_count(1);
    auto* int_attr = first->add_searchable_int_attrs();
    int_attr->set_id(0x4C);
    int_attr->set_value(7);
    int_attr = first->add_searchable_int_attrs();
    int_attr->set_id(0x4D);
    int_attr->set_value(8);
    AddBin(first->mutable_searchable_bin_attrs(), 0x55, "sb");
    AddBin(first->mutable_external_bin_attrs(), 0x56, "ext-one");
    // The empty value must come out as a counted attribute with a null pointer and size 0, not be
    // left out.
    AddBin(first->mutable_external_bin_attrs(), 0x57, "");
    auto* second = rooms->Add();
    second->set_room_id(20);
    // An account and platform without a name separate the two forms: the plain one has no owner to
    // show, while the A form keeps these numbers.
    second->set_owner_account_id(0xB0B);
    second->set_owner_platform(2);
    AddBin(second->mutable_external_bin_attrs(), 0x56, "ext-two");
}

class Matching2ListTest : public ::Test::LoggedTest {
protected:
    // The structures the builders return point into this object, so it has to live as long as they
    // are read. Each builder resets it first, so a result must be checked before the next builder
    // runs on the same payload.
    CallbackPayload payload;
};

TEST_F(Matching2ListTest, SearchRoomsPointAtTheirOwnRecordsAndOnlyANamedOwnerGetsAnNpId) {
    vosnet::SearchRoomReply reply;
    FillTwoRooms(reply.mutable_rooms());
    reply.set_range_start(1);
    reply.set_total_count(5);
    reply.set_result_count(2);
    const auto* response = BuildSearchRoomPayload(payload, reply);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(payload.request_data, response);
    EXPECT_EQ(response->rangeStart, 1u);
    EXPECT_EQ(response->total, 5u);
    EXPECT_EQ(response->results, 2u);
    // Console code walks the rooms through the next pointer in each head. The link has no full
    // room type, hence the cast, and null ends the chain.
    const OrbisNpMatching2RoomDataExternal* first = response->rooms;
    ASSERT_NE(first, nullptr);
    const auto* second = static_cast<const OrbisNpMatching2RoomDataExternal*>(first->head.next);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->head.next, nullptr);

    EXPECT_EQ(first->head.roomId, 10u);
    EXPECT_EQ(first->head.maxSlot, 4);
    EXPECT_EQ(first->head.curMemberNum, 2);
    EXPECT_EQ(first->head.flagAttr, 0x80u);
    EXPECT_EQ(first->head.lobbyId, 0x123456789u);
    EXPECT_EQ(first->head.publicSlotNum, 3);
    EXPECT_EQ(first->head.openPublicSlotNum, 1);
    ASSERT_NE(first->owner, nullptr);
    EXPECT_STREQ(first->owner->handle.data, "alice");
    // The plain form can show an owner only through a pointer to its name. Without a name the
    // pointer is null, even though the reply had an account id.
    EXPECT_EQ(second->owner, nullptr);

    ASSERT_EQ(first->lists.roomGroupNum, 1u);
    EXPECT_EQ(first->lists.roomGroup->groupId, 1);
    EXPECT_EQ(first->lists.roomGroup->hasPasswd, 1);
    EXPECT_EQ(first->lists.roomGroup->slotNum, 2u);
    EXPECT_EQ(first->lists.roomGroup->curGroupMemberNum, 1u);
    ASSERT_EQ(first->lists.searchIntAttrNum, 2u);
    // Checking the second element shows that the attributes lie side by side as an array behind
    // the first pointer.
    EXPECT_EQ(first->lists.searchIntAttr[1].id, 0x4D);
    EXPECT_EQ(first->lists.searchIntAttr[1].num, 8u);
    ASSERT_EQ(first->lists.searchBinAttrNum, 1u);
    EXPECT_EQ(AttrText(first->lists.searchBinAttr[0]), "sb");
    ASSERT_EQ(first->lists.extBinAttrNum, 2u);
    EXPECT_EQ(AttrText(first->lists.extBinAttr[0]), "ext-one");
    // The attribute with empty data is still counted in the two above, but has nothing to point
    // at.
    EXPECT_EQ(first->lists.extBinAttr[1].ptr, nullptr);
    EXPECT_EQ(first->lists.extBinAttr[1].size, 0u);

    // An empty list is a null pointer with a zero count, not a pointer to where the next room's
    // records would start.
    EXPECT_EQ(second->lists.roomGroup, nullptr);
    EXPECT_EQ(second->lists.roomGroupNum, 0u);
    EXPECT_EQ(second->lists.searchIntAttr, nullptr);
    EXPECT_EQ(second->lists.searchBinAttr, nullptr);
    ASSERT_EQ(second->lists.extBinAttrNum, 1u);
    // Both rooms have external attributes, so a wrong offset would make the second room show the
    // first one's.
    EXPECT_NE(second->lists.extBinAttr, first->lists.extBinAttr);
    EXPECT_EQ(AttrText(second->lists.extBinAttr[0]), "ext-two");
    EXPECT_TRUE(LoggedContains("Search response rooms=2"));
}

TEST_F(Matching2ListTest, AnARoomKeepsItsOwnersAccountWithAnEmptyOwnerText) {
    vosnet::SearchRoomReply reply;
    FillTwoRooms(reply.mutable_rooms());
    reply.set_total_count(2);
    const auto* response = BuildSearchRoomPayloadA(payload, reply);
    const OrbisNpMatching2RoomDataExternalA* first = response->rooms;
    ASSERT_NE(first, nullptr);
    const auto* second = static_cast<const OrbisNpMatching2RoomDataExternalA*>(first->head.next);
    ASSERT_NE(second, nullptr);
    // The A form holds the owner's name inside the room record instead of behind a pointer, so it
    // cannot be null and is left empty when there is no name.
    EXPECT_STREQ(first->ownerOnlineId.data, "alice");
    EXPECT_EQ(first->ownerAccountId, 0xA11CEu);
    EXPECT_EQ(first->ownerPlatform, 4u);
    EXPECT_EQ(second->ownerAccountId, 0xB0Bu);
    EXPECT_EQ(second->ownerPlatform, 2u);
    const Libraries::Np::OrbisNpOnlineId zero{};
    // Compares the whole structure, so stray bytes after an empty first character would also fail.
    EXPECT_EQ(std::memcmp(&second->ownerOnlineId, &zero, sizeof(zero)), 0);
    EXPECT_EQ(AttrText(second->lists.extBinAttr[0]), "ext-two");
    // With the name inline, no separate owner records are built in the payload.
    EXPECT_TRUE(payload.owner_npids.empty());
    // The reply never set the range start or the result count, so they read as 0. The total is
    // passed through, and the number of rooms is counted from the list itself.
    EXPECT_TRUE(LoggedContains("Search response rooms=2 range start=0 total=2 results=0"));
}

TEST_F(Matching2ListTest, NoRoomsGiveANullListWithTheRangePassedThrough) {
    vosnet::SearchRoomReply reply;
    reply.set_range_start(3);
    reply.set_total_count(9);
    const auto* response = BuildSearchRoomPayload(payload, reply);
    EXPECT_EQ(response->rooms, nullptr);
    EXPECT_EQ(response->rangeStart, 3u);
    EXPECT_EQ(response->total, 9u);
    // This resets the payload, which is why the plain response was checked completely before this
    // call.
    const auto* response_a = BuildSearchRoomPayloadA(payload, reply);
    EXPECT_EQ(response_a->rooms, nullptr);
    EXPECT_EQ(payload.search_room_response, nullptr) << "the payload is reset by each builder";

    const vosnet::GetRoomDataExternalListReply none;
    const auto* list = BuildGetRoomDataExternalListPayload(payload, none);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->num, 0u);
}

TEST_F(Matching2ListTest, RoomDataListsCountTheirRoomsInBothForms) {
    vosnet::GetRoomDataExternalListReply reply;
    FillTwoRooms(reply.mutable_rooms());
    const auto* list = BuildGetRoomDataExternalListPayload(payload, reply);
    // This reply has no count filled in; the 2 comes from the number of rooms.
    ASSERT_EQ(list->num, 2u);
    EXPECT_EQ(list->first->head.roomId, 10u);
    // The rooms can be reached by index as well as by the chain, since they sit in one array.
    EXPECT_EQ(list->first->head.next, &list->first[1]);
    EXPECT_STREQ(list->first->owner->handle.data, "alice");
    EXPECT_TRUE(LoggedContains("getRoomDataExternalList response rooms=2"));
    // Rebuilding from the same reply is fine because the builder reads the reply and resets just
    // the payload.
    const auto* list_a = BuildGetRoomDataExternalListPayloadA(payload, reply);
    ASSERT_EQ(list_a->num, 2u);
    EXPECT_EQ(list_a->first[1].head.roomId, 20u);
    EXPECT_EQ(list_a->first[1].ownerAccountId, 0xB0Bu);
}

// Many rooms with many attributes: every pointer still leads into the payload's arrays, which
// were sized once before the first pointer was taken.
TEST_F(Matching2ListTest, ManyRoomsKeepEveryPointerInsideThePayload) {
    vosnet::SearchRoomReply reply;
    // With 5 entries per room each array grows to 10000. Had an array been enlarged while rooms
    // were being filled, it could have moved and left earlier rooms pointing at freed memory.
    constexpr int Rooms = 2000;
    for (int i = 0; i < Rooms; ++i) {
        auto* room = reply.add_rooms();
        room->set_room_id(static_cast<std::uint64_t>(i));
        // Every second room has an empty owner name, so owner pointers and null ones alternate.
        room->set_owner_npid(i % 2 == 0 ? "owner" : "");
        for (int j = 0; j < 5; ++j) {
            room->add_searchable_int_attrs()->set_id(static_cast<std::uint32_t>(j));
            // The values are 0 to 4 bytes long, 10 bytes per room and 20000 in all. The fifth one
            // is the "xxxx" checked below.
            AddBin(room->mutable_external_bin_attrs(), static_cast<std::uint32_t>(j),
                   std::string(static_cast<std::size_t>(j), 'x'));
            room->add_room_groups()->set_group_id(static_cast<std::uint32_t>(j));
        }
    }
    const auto* response = BuildSearchRoomPayload(payload, reply);
    int count = 0;
    for (const auto* room = response->rooms; room != nullptr;
         room = static_cast<const OrbisNpMatching2RoomDataExternal*>(room->head.next)) {
        const auto i = static_cast<std::size_t>(count);
        // The records of all rooms lie in one array in room order, so room 3 starts at index 15.
        // The same sum works for the binary attributes because these rooms have no searchable
        // ones.
        EXPECT_EQ(room->lists.searchIntAttr, &payload.int_attrs[i * 5]);
        EXPECT_EQ(room->lists.extBinAttr, &payload.bin_attrs[i * 5]);
        EXPECT_EQ(room->lists.roomGroup, &payload.room_groups_external[i * 5]);
        EXPECT_EQ(AttrText(room->lists.extBinAttr[4]), "xxxx");
        // The loop counter follows the order of the reply, so an even count means a named owner.
        EXPECT_EQ(room->owner != nullptr, count % 2 == 0);
        ++count;
    }
    // Also catches a chain that ends too early, which the checks inside the loop would miss.
    EXPECT_EQ(count, Rooms);
    ASSERT_EQ(payload.attr_bytes.size(), 1u) << "the attribute bytes share one reserved buffer";
}

TEST_F(Matching2ListTest, MembersChainInBothForms) {
    vosnet::GetRoomMemberDataExternalListReply reply;
    // The second name has 28 characters, and the handle has room for 16.
    for (const char* npid : {"alice", "a-handle-longer-than-sixteen"}) {
        auto* member = reply.add_members();
        member->set_npid(npid);
        member->set_account_id(0xACC);
        member->set_platform(4);
        member->set_value_5(1234);
        // 0x102 keeps just 0x02 when cut to one byte, so the role is 2.
        member->set_value_6(0x102); // the role's low byte
    }
    const auto* list = BuildGetRoomMemberDataExternalListPayload(payload, reply);
    ASSERT_EQ(list->num, 2u);
    EXPECT_EQ(list->first->next, &list->first[1]);
    EXPECT_EQ(list->first[1].next, nullptr);
    EXPECT_STREQ(list->first->npId.handle.data, "alice");
    // The cut name fills all 16 characters, so the string is built with an explicit length. The
    // zero that ends it is in the separate field checked next.
    EXPECT_EQ(std::string(list->first[1].npId.handle.data, 16), "a-handle-longer-");
    EXPECT_EQ(list->first[1].npId.handle.term, 0);
    EXPECT_EQ(list->first->joinDate, 1234u);
    EXPECT_EQ(list->first->role, 2);
    const auto* list_a = BuildGetRoomMemberDataExternalListPayloadA(payload, reply);
    ASSERT_EQ(list_a->num, 2u);
    EXPECT_EQ(list_a->first->accountId, 0xACCu);
    EXPECT_EQ(list_a->first->platform, 4u);
    EXPECT_STREQ(list_a->first->onlineId.data, "alice");
    EXPECT_EQ(list_a->first->joinDate, 1234u);
    EXPECT_EQ(list_a->first[1].next, nullptr);
    const vosnet::GetRoomMemberDataExternalListReply none;
    // An empty reply gives a null first pointer here too.
    EXPECT_EQ(BuildGetRoomMemberDataExternalListPayload(payload, none)->first, nullptr);
}

TEST_F(Matching2ListTest, AUserWithoutAttributesHasANullListWhileOthersKeepTheirs) {
    vosnet::GetUserInfoListReply reply;
    auto* alice = reply.add_users();
    alice->set_npid("alice");
    alice->set_account_id(1);
    AddBin(alice->mutable_user_bin_attrs(), 0x5F, "a1");
    AddBin(alice->mutable_user_bin_attrs(), 0x60, "a2");
    // Bob has neither attributes nor an account id and stands between two users who have
    // attributes, so a wrong offset would shift Carol's.
    auto* bob = reply.add_users();
    bob->set_npid("bob");
    auto* carol = reply.add_users();
    carol->set_npid("carol");
    carol->set_account_id(3);
    carol->set_platform(2);
    AddBin(carol->mutable_user_bin_attrs(), 0x5F, "c1");
    const auto* list = BuildGetUserInfoListPayload(payload, reply);
    ASSERT_EQ(list->num, 3u);
    const auto* users = list->first;
    EXPECT_EQ(users[0].next, &users[1]);
    EXPECT_EQ(users[2].next, nullptr);
    EXPECT_STREQ(users[0].npId.handle.data, "alice");
    ASSERT_EQ(users[0].userBinAttrNum, 2u);
    EXPECT_EQ(AttrText(users[0].userBinAttr[1]), "a2");
    EXPECT_EQ(users[1].userBinAttr, nullptr);
    EXPECT_EQ(users[1].userBinAttrNum, 0u);
    ASSERT_EQ(users[2].userBinAttrNum, 1u);
    // The attributes of all users share one array: Alice takes indexes 0 and 1, Bob none, so
    // Carol's start at 2.
    EXPECT_EQ(users[2].userBinAttr, &payload.user_bin_attrs[2]);
    EXPECT_EQ(AttrText(users[2].userBinAttr[0]), "c1");
    // The payload is rebuilt here, and the pointers from the plain list are not used after this.
    const auto* list_a = BuildGetUserInfoListPayloadA(payload, reply);
    const auto* users_a = list_a->first;
    EXPECT_EQ(users_a[2].accountId, 3u);
    EXPECT_EQ(users_a[2].platform, 2u);
    EXPECT_STREQ(users_a[2].onlineId.data, "carol");
    EXPECT_EQ(users_a[1].userBinAttr, nullptr);
    EXPECT_EQ(AttrText(users_a[0].userBinAttr[0]), "a1");
}

TEST_F(Matching2ListTest, WorldsCarryTheirFiveValuesInOrder) {
    vosnet::GetWorldInfoListReply reply;
    auto* world = reply.add_worlds();
    world->set_world_id(1);
    // The five values differ from each other, so a swapped or skipped one would show in the
    // comparison.
    world->set_value_2(2);
    world->set_value_3(3);
    world->set_value_4(4);
    world->set_value_5(5);
    world->set_value_6(6);
    // A second world with just an id is enough to check the chain and its end.
    reply.add_worlds()->set_world_id(9);
    const auto* list = BuildWorldInfoListPayload(payload, reply);
    ASSERT_EQ(list->num, 2u);
    EXPECT_EQ(list->first->worldId, 1u);
    EXPECT_EQ(std::vector<std::uint32_t>(list->first->values, list->first->values + 5),
              (std::vector<std::uint32_t>{2, 3, 4, 5, 6}));
    EXPECT_EQ(list->first->next, &list->first[1]);
    EXPECT_EQ(list->first[1].worldId, 9u);
    EXPECT_EQ(list->first[1].next, nullptr);
}

TEST_F(Matching2ListTest, MessageDestinationsFollowTheCastType) {
    const std::vector<std::uint16_t> ids{5, 7};
    const std::vector<std::uint8_t> bytes{'h', 'i'};
    // The same sender serves each case; its account and platform matter for the A form and are not
    // part of the regular one.
    RoomMessageSender sender;
    sender.npId.handle.data[0] = 'b';
    sender.accountId = 0xB0B;
    sender.platform = 4;
    sender.memberId = 2;
    // A count of 0 means the destination is read as a single member id, otherwise as a list of
    // ids.
    struct Case {
        std::uint8_t cast;
        const std::vector<std::uint16_t>* ids;
        std::uint16_t unicast;
        std::uint64_t count;
    };
    const std::vector<std::uint16_t> empty;
    // Cast 2 takes the first id, so {5, 7} gives 5, and cast 3 takes both. Cast 1 ignores the ids
    // it is given. An empty list and a missing one both leave the destination at zero.
    for (const Case& c : {Case{2, &ids, 5, 0}, Case{3, &ids, 0, 2}, Case{1, &ids, 0, 0},
                          Case{3, &empty, 0, 0}, Case{2, nullptr, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "cast " << int{c.cast});
        // The builder returns an untyped pointer because its second argument picks the form; false
        // gives the regular structure.
        const auto* info = static_cast<const OrbisNpMatching2RoomMessageInfo*>(
            BuildRoomMessagePayload(payload, false, c.cast, c.ids, &sender, &bytes));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(payload.message_data, info);
        EXPECT_EQ(info->castType, c.cast);
        EXPECT_EQ(info->filtered, 0);
        // The destination is present even when there is nobody to name, so a callback can read it
        // without a null check.
        ASSERT_NE(info->dst, nullptr);
        if (c.count != 0) {
            ASSERT_EQ(info->dst->multicastTarget.memberIdNum, c.count);
            EXPECT_EQ(info->dst->multicastTarget.memberId[1], 7);
        } else {
            EXPECT_EQ(info->dst->unicastTarget, c.unicast);
            const std::uint8_t* raw = reinterpret_cast<const std::uint8_t*>(info->dst);
            // The id takes the first two of the 16 bytes and the other 14 must be zero. The cast 1
            // case runs right after the multicast one, so a pointer or count left over from it
            // would be caught.
            EXPECT_EQ(std::vector<std::uint8_t>(raw + 2, raw + 16), std::vector<std::uint8_t>(14));
        }
        EXPECT_EQ(info->srcMember->handle.data[0], 'b');
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->msg), info->msgLen), "hi");
    }
    // The log reports how many ids were passed in, 2 here, although a cast of type 2 uses just the
    // first.
    EXPECT_TRUE(LoggedContains("variant=regular cast=2 dstN=2"));
}

TEST_F(Matching2ListTest, AnAMessageCarriesItsSenderInlineAndAnEmptyMessageIsNull) {
    RoomMessageSender sender;
    std::memcpy(sender.npId.handle.data, "bob", 3);
    sender.accountId = 0xB0B;
    sender.platform = 4;
    const std::vector<std::uint8_t> none;
    // The third argument is the cast type, and true selects the A structure, so the result must be
    // cast to match.
    const auto* info = static_cast<const OrbisNpMatching2RoomMessageInfoA*>(
        BuildRoomMessagePayload(payload, true, 1, nullptr, &sender, &none));
    EXPECT_EQ(info->srcAccountId, 0xB0Bu);
    EXPECT_EQ(info->srcPlatform, 4u);
    EXPECT_STREQ(info->srcOnlineId.data, "bob");
    // An empty message is given as a null pointer with length 0, the same as no message at all.
    EXPECT_EQ(info->msg, nullptr);
    EXPECT_EQ(info->msgLen, 0u);
    EXPECT_TRUE(LoggedContains("onlineId='bob'"));
    // Without a sender the inline fields are zero instead of keeping Bob's values from the build
    // before.
    const auto* anonymous = static_cast<const OrbisNpMatching2RoomMessageInfoA*>(
        BuildRoomMessagePayload(payload, true, 1, nullptr, nullptr, nullptr));
    EXPECT_EQ(anonymous->srcAccountId, 0u);
    EXPECT_EQ(anonymous->srcOnlineId.data[0], 0);
    const auto* plain = static_cast<const OrbisNpMatching2RoomMessageInfo*>(
        BuildRoomMessagePayload(payload, false, 1, nullptr, nullptr, nullptr));
    // The regular form refers to its sender through a pointer, which stays valid without a sender
    // and leads to an empty id.
    ASSERT_NE(plain->srcMember, nullptr);
    EXPECT_EQ(plain->srcMember->handle.data[0], 0);
    EXPECT_EQ(plain->msg, nullptr);
}

} // namespace

} // namespace NpMatching2ListsFile
