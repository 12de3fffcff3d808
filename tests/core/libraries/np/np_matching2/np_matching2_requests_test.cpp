// The request messages as the test server receives them: create-room attribute routing and its
// option fields, the A forms' account ids, join flags, search, lists, room message destinations
// and kick fields, each read back field by field (and some through `protoc --decode_raw`), the
// events they are submitted under, and the bounds checked before anything is read or sent.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/libraries/np/np_matching2/matching_session.h"

namespace NpMatching2RequestsFile {

namespace {

using namespace MatchingTest;

// Tests send a request through the Mm calls and then read back the packet the server recorded. The
// context opened here is a plain one; the A-form test opens its own with `NewContext(true)`.
class MatchingRequestsTest : public MatchingSessionTest {
protected:
    void SetUp() override {
        // The base comes first: signing in and opening a context use the session it prepares.
        MatchingSessionTest::SetUp();
        SignIn("alice");
        ctx = NewContext();
    }

    // The message of the `index`-th request of `command` the server received.
    std::string Sent(std::uint16_t command, std::size_t index = 0) {
        // The packet arrives on another thread, so the list is polled, 500 rounds of 10 ms or
        // about five seconds. Every round scans from the first packet again, which is why `seen`
        // restarts at zero inside the loop.
        for (int i = 0; i < 500; ++i) {
            std::size_t seen = 0;
            for (const auto& packet : server.Packets()) {
                // The short circuit keeps `seen` a count of packets with this command: for index 1
                // the first match compares 0 with 1 and steps on, and the second match is
                // returned.
                if (packet.command == command && seen++ == index) {
                    return ReadMmPayloadBody(packet.body.data(),
                                             packet.body.data() + packet.body.size());
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        // The failure is recorded but does not stop the test. The empty string returned next then
        // parses as a message with default values, so the field checks after it may fail as well;
        // this line names the real cause.
        ADD_FAILURE() << "no request " << index << " of command " << command;
        return {};
    }

    // Waits for the packet as `Sent` does and parses it with the schema. The check inside is an
    // EXPECT because the ASSERT macros return without a value and can't be used in a function that
    // returns one.
    template <typename Message>
    Message SentAs(std::uint16_t command, std::size_t index = 0) {
        Message message;
        EXPECT_TRUE(message.ParseFromString(Sent(command, index)));
        return message;
    }

    // The message as protoc sees it without a schema.
    std::string DecodeRaw(const std::string& message) {
        // Both files have fixed names in the test's temporary directory, so a second call in the
        // same test overwrites the first one's. The decoded text is returned as a string and is
        // not affected.
        const auto in = tmp.path() / "message.bin";
        const auto out = tmp.path() / "decoded.txt";
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before protoc opens it; a named stream would still be holding the bytes.
        std::ofstream(in, std::ios::binary) << message;
        const std::string command =
            "protoc --decode_raw < '" + in.string() + "' > '" + out.string() + "'";
        // A shell that can't find protoc also returns a nonzero status, so the tool must be on the
        // path for the tests that look at raw fields.
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::stringstream text;
        text << std::ifstream(out).rdbuf();
        return text.str();
    }

    std::uint16_t ctx = 0;
};

// The attribute borrows the bytes of `data` and does not copy them, so the string has to outlive
// every use of the attribute.
OrbisNpMatching2BinAttr Attr(std::uint16_t id, const std::string& data) {
    OrbisNpMatching2BinAttr attr{};
    attr.id = id;
    attr.ptr = reinterpret_cast<const std::uint8_t*>(data.data());
    attr.size = data.size();
    return attr;
}

// Keeps the order of the message, so comparing the result with a vector checks both which
// attributes reached a list and in what order. It is a template because the lists may hold
// different message types.
template <typename Repeated>
std::vector<std::uint32_t> IdsOf(const Repeated& attrs) {
    std::vector<std::uint32_t> ids;
    for (const auto& attr : attrs) {
        ids.push_back(attr.id());
    }
    return ids;
}

// Copies no more than the field holds and writes no terminator. Shorter names end in the zeros of
// the value initialisation; a name that fills the field has none inside `data`.
OrbisNpOnlineId OnlineId(const char* text) {
    OrbisNpOnlineId id{};
    std::memcpy(id.data, text, std::min<std::size_t>(std::strlen(text), sizeof(id.data)));
    return id;
}

// The id of a binary attribute decides where it is sent, not the list the game put it in. The
// lists below therefore mix attributes that stay, attributes that move and one that is dropped,
// and the message is compared with the result.
TEST_F(MatchingRequestsTest, CreateRoomRoutesBinaryAttributesByIdAndFillsItsOptions) {
    const std::string a = "a", bb = "bb", c = "c", d = "d", x = "x", m = "m";
    // 0x57 stays internal, while 0x55 is moved to the external list although it is given here.
    const OrbisNpMatching2BinAttr internal[] = {Attr(0x57, a), Attr(0x55, bb)};
    // 0x54 is searchable and stays. 0x59 does not belong in this list and is left out of the
    // message with a log line; the same id is accepted below as a member attribute.
    const OrbisNpMatching2BinAttr search[] = {Attr(0x54, d), Attr(0x59, x)};
    // The opposite move to 0x55: given as external, sent as internal.
    const OrbisNpMatching2BinAttr external[] = {Attr(0x58, c)};
    const OrbisNpMatching2BinAttr member[] = {Attr(0x59, m)};
    const OrbisNpMatching2IntAttr ints[] = {{0x4C, {}, 7}};
    OrbisNpMatching2RoomGroupConfig groups[2] = {};
    groups[0].slotNum = 2;
    groups[0].withLabel = 1;
    std::memcpy(groups[0].label, "LABEL123", 8);
    groups[0].withPassword = 1;
    // `withLabel` is 2 here and 1 in the first group. Only the first group's label is sent, so the
    // flag is not treated as plain nonzero, and the label bytes filled in below must not appear in
    // the message.
    groups[1].slotNum = 3;
    groups[1].withLabel = 2;
    std::memcpy(groups[1].label, "NOTSENT!", 8);
    // The second name takes up all sixteen bytes, so reading it back whole shows that the copy is
    // bounded by the field and does not need a terminator inside it.
    const OrbisNpOnlineId allowed[] = {OnlineId("bob"), OnlineId("sixteen-chars-id")};
    const std::uint8_t password[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    const std::uint64_t mask = 0x0F;
    const OrbisNpMatching2SignalingOptParam signaling{2, 1, 7};

    OrbisNpMatching2CreateJoinRoomRequest create{};
    create.maxSlot = 4;
    create.teamId = 1;
    create.flagAttr = 0x30;
    create.worldId = 1;
    // Wider than the field on the wire: the low 32 bits of 0x100000005 are 5, which is what the
    // message carries, while the log prints the full value, 4294967301.
    create.lobbyId = 0x100000005ull;
    create.roomPassword = password;
    // Given by pointer, so the message can tell a mask that was given from none:
    // `has_password_slot_mask` is true here, and false in the SetRoomDataInternal request further
    // down that leaves the pointer null.
    create.passwordSlotMask = &mask;
    create.groupConfig = groups;
    create.groupConfigNum = 2;
    create.allowedUser = allowed;
    create.allowedUserNum = 2;
    create.internalBinAttr = internal;
    create.internalBinAttrNum = 2;
    create.externalSearchIntAttr = ints;
    create.externalSearchIntAttrNum = 1;
    create.externalSearchBinAttr = search;
    create.externalSearchBinAttrNum = 2;
    create.externalBinAttr = external;
    create.externalBinAttrNum = 1;
    create.memberInternalBinAttr = member;
    create.memberInternalBinAttrNum = 1;
    create.sigOptParam = &signaling;
    ASSERT_EQ(MmCreateJoinRoom(ctx, 5, &create), 0u);

    const auto sent = SentAs<vosnet::CreateRoomRequest>(MmCommand::CreateRoom);
    EXPECT_EQ(sent.req_id(), 5u);
    EXPECT_EQ(sent.lobby_id(), 5u);
    EXPECT_EQ(sent.internal_bin_attr_count(), 2u);
    // 0x55 has left and 0x58 has come in, so there are two entries again. The one from the
    // internal list precedes the one from the external list.
    EXPECT_EQ(IdsOf(sent.internal_bin_attrs()), (std::vector<std::uint32_t>{0x57, 0x58}));
    EXPECT_EQ(IdsOf(sent.external_bin_attrs()), (std::vector<std::uint32_t>{0x55}));
    EXPECT_EQ(IdsOf(sent.searchable_bin_attrs()), (std::vector<std::uint32_t>{0x54}));
    EXPECT_EQ(IdsOf(sent.member_internal_bin_attrs()), (std::vector<std::uint32_t>{0x59}));
    EXPECT_EQ(sent.external_bin_attrs(0).data(), "bb");
    // An ASSERT, because the lines below index the list and must not run if it is shorter.
    ASSERT_EQ(sent.group_configs_size(), 2);
    EXPECT_TRUE(sent.group_configs(0).has_label());
    EXPECT_EQ(sent.group_configs(0).label(), "LABEL123");
    EXPECT_TRUE(sent.group_configs(0).has_password());
    EXPECT_FALSE(sent.group_configs(1).has_label());
    EXPECT_TRUE(sent.group_configs(1).label().empty());
    ASSERT_EQ(sent.allowed_online_ids_size(), 2);
    EXPECT_EQ(sent.allowed_online_ids(1), "sixteen-chars-id");
    EXPECT_EQ(sent.user_id_type(), vosnet::MATCHING_USER_ID_ONLINE_ID);
    EXPECT_EQ(sent.password(), "password");
    EXPECT_TRUE(sent.has_password());
    // No join group label was set in the request, so its flag stays false although a password is
    // present.
    EXPECT_FALSE(sent.has_join_group_label());
    EXPECT_TRUE(sent.has_password_slot_mask());
    EXPECT_EQ(sent.password_slot_mask(), 0x0Fu);
    EXPECT_EQ(sent.signaling_opt_1(), 2u);
    EXPECT_EQ(sent.signaling_opt_member_id(), 7u);

    EXPECT_TRUE(LoggedContains(
        "CreateJoinRoom: unexpected bin attr id=0x59 from externalSearchBinAttr size=1"));
    EXPECT_TRUE(LoggedContains(
        "CreateJoinRoom: routed bin attr id=0x55 from internalBinAttr to external size=2"));
    EXPECT_TRUE(LoggedContains("lobby=4294967301"));
    // The preview is in hexadecimal: 6d is the letter m, the single byte of the member attribute.
    EXPECT_TRUE(LoggedContains("  createMemberInternalBin[0]: id=0x59 size=1 data=6d"));

    // The same bytes without the schema: the lobby cut to 32 bits, the count before routing,
    // and 0x54 alone in field 12.
    const std::string raw = DecodeRaw(Sent(MmCommand::CreateRoom));
    // protoc starts top-level fields at the beginning of a line and indents nested ones. The
    // leading newline in the pattern therefore rules out a nested field 5 as well as the tail of a
    // number such as 15.
    EXPECT_NE(raw.find("\n5: 5\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("\n10: 2\n"), std::string::npos) << raw;
    // 84 is 0x54 in decimal, followed by its one byte of data.
    EXPECT_NE(raw.find("12 {\n  1: 84\n  2: \"d\"\n}"), std::string::npos) << raw;
    // The text before `1: 89` in the second pattern is seven characters long, so equality means
    // that the first 0x59 found is the one inside field 14. If neither pattern is found, npos + 7
    // wraps to 6 and the check still fails.
    EXPECT_EQ(raw.find("1: 89"), raw.find("14 {\n  1: 89") + 7) << raw; // 0x59 only in 14
    EXPECT_EQ(raw.find("\n21:"), std::string::npos) << raw;            // 0 is not written
}

TEST_F(MatchingRequestsTest, AFormsCarryPackedAccountIds) {
    // As a varint 0x1111 is 0x91 0x22: the low seven bits 0x11 with the continuation bit set, then
    // 0x1111 >> 7 = 0x22. protoc prints the first byte in octal as \221, which the search in the
    // raw text below relies on.
    const std::uint64_t allowed[] = {0x1111, 0x2222};
    const std::uint64_t blocked[] = {0x3333};
    OrbisNpMatching2CreateJoinRoomRequestA create{};
    create.maxSlot = 2;
    create.allowedUser = allowed;
    create.allowedUserNum = 2;
    create.blockedUser = blocked;
    create.blockedUserNum = 1;
    const std::uint16_t a_ctx = NewContext(true);
    ASSERT_EQ(MmCreateJoinRoomA(a_ctx, 6, &create), 0u);
    // Kept as bytes, so that the parsed fields and the raw dump are checked on the same packet.
    const std::string message = Sent(MmCommand::CreateRoom);
    vosnet::CreateRoomRequest sent;
    ASSERT_TRUE(sent.ParseFromString(message));
    EXPECT_EQ(sent.user_id_type(), vosnet::MATCHING_USER_ID_ACCOUNT_ID);
    EXPECT_EQ(sent.allowed_user_count(), 2u);
    ASSERT_EQ(sent.allowed_account_ids_size(), 2);
    EXPECT_EQ(sent.allowed_account_ids(0), 0x1111u);
    EXPECT_EQ(sent.allowed_account_ids(1), 0x2222u);
    EXPECT_EQ(sent.blocked_account_ids_size(), 1);
    EXPECT_EQ(sent.allowed_online_ids_size(), 0);
    const std::string raw = DecodeRaw(message);
    EXPECT_NE(raw.find("\n21: 1\n"), std::string::npos) << raw;
    // Packed: one length-delimited field 24 holding both varints (0x91 0x22 0xA2 0x44).
    EXPECT_NE(raw.find("24: \"\\221\\"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("\n22:"), std::string::npos) << raw;
    // Also orders the two halves of the test: once the create event has arrived the server has the
    // room, and its id can be taken for the join.
    const auto events = WaitEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].requestEvent, MmEvent::CreateJoinRoomA);

    // Joining in the A form: the blocked ids the same way, the flags of password and label only.
    OrbisNpMatching2JoinRoomRequestA join{};
    join.roomId = server.Matching().RoomIds().at(0);
    join.roomPassword = reinterpret_cast<const std::uint8_t*>("secret!!");
    join.blockedUser = blocked;
    join.blockedUserNum = 1;
    join.teamId = 3;
    join.flagAttr = 0x44;
    ASSERT_EQ(MmJoinRoomA(a_ctx, 7, &join), 0u);
    const std::string joined = Sent(MmCommand::JoinRoom);
    const auto join_sent = SentAs<vosnet::JoinRoomRequest>(MmCommand::JoinRoom);
    EXPECT_EQ(join_sent.req_id(), 7u);
    EXPECT_TRUE(join_sent.has_password());
    EXPECT_FALSE(join_sent.has_join_group_label());
    EXPECT_EQ(join_sent.value_4(), 0x44u);
    EXPECT_EQ(join_sent.team_id(), 3u);
    EXPECT_EQ(join_sent.user_id_type(), vosnet::MATCHING_USER_ID_ACCOUNT_ID);
    ASSERT_EQ(join_sent.blocked_account_ids_size(), 1);
    // The join message says that a password was given but does not contain it, unlike the create
    // message, which carries the text.
    EXPECT_EQ(joined.find("secret"), std::string::npos);
    const std::string join_raw = DecodeRaw(joined);
    EXPECT_NE(join_raw.find("\n7: 1\n"), std::string::npos) << join_raw;
    EXPECT_EQ(join_raw.find("\n8:"), std::string::npos) << join_raw;
}

// The cast type alone decides which destinations are sent. The expected lists are in `cases`, one
// packet per case.
TEST_F(MatchingRequestsTest, RoomMessageDestinationsFollowTheCastType) {
    const std::uint16_t list[] = {4, 5, 6};
    const std::uint8_t bytes[] = {1, 2, 3};
    struct Case {
        std::uint8_t cast;
        std::uint32_t length;
        std::vector<std::uint32_t> dst;
    };
    // Casts 1 and 4 expect no destinations, cast 2 the single target and cast 3 the list. The last
    // case has an empty message, which is still sent with its destinations.
    const Case cases[] = {
        {1, 3, {}}, {2, 3, {9}}, {3, 3, {4, 5, 6}}, {4, 3, {}}, {3, 0, {4, 5, 6}},
    };
    // All cases use the same command, so the running index picks the packet of the current case
    // and not the first one again.
    std::size_t index = 0;
    for (const Case& c : cases) {
        OrbisNpMatching2SendRoomMessageRequest message{};
        message.roomId = 77;
        message.castType = c.cast;
        // The list is filled for casts 1 and 4 too, so an empty result there comes from the cast
        // type and not from missing input.
        if (c.cast == 2) {
            message.dst.unicastTarget = 9;
        } else {
            message.dst.multicastTarget.memberId = list;
            message.dst.multicastTarget.memberIdNum = 3;
        }
        message.msg = bytes;
        message.msgLen = c.length;
        // Negative, to show that the sign survives the trip through `value_5`.
        message.option = -2;
        EXPECT_EQ(MmSendRoomMessage(ctx, 40, &message), 0u);
        const auto sent = SentAs<vosnet::SendRoomMessageRequest>(MmCommand::SendRoomMessage, index++);
        EXPECT_EQ(std::vector<std::uint32_t>(sent.dst_member_ids().begin(),
                                             sent.dst_member_ids().end()),
                  c.dst)
            << "cast " << int{c.cast};
        EXPECT_EQ(sent.message().size(), c.length);
        EXPECT_EQ(sent.value_5(), -2);
        EXPECT_EQ(sent.room_id(), 77u);
    }
    // `dstN` counts the destinations sent, not the three ids in the request: cast 1 logs 0 and
    // cast 3 logs 3.
    EXPECT_TRUE(LoggedContains("sendRoomMessage room=77 cast=1 dstN=0 bytes=3"));
    EXPECT_TRUE(LoggedContains("sendRoomMessage room=77 cast=3 dstN=3 bytes=0"));
    // The server answers each with an error (not in the room); the event is the message's.
    const auto events = WaitEvents(5);
    ASSERT_EQ(events.size(), 5u);
    for (const auto& event : events) {
        EXPECT_EQ(event.requestEvent, MmEvent::SendRoomMessage);
    }
}

// Six requests of six different commands, so `SentAs` can use its default index for each. Their
// events are collected together at the end.
TEST_F(MatchingRequestsTest, SearchListsAndDataRequestsCarryTheirFields) {
    const std::uint16_t attr_ids[] = {0x4C, 0x4D, 0x4E};
    OrbisNpMatching2IntSearchFilter int_filter{};
    int_filter.op = 5;
    int_filter.attr = {0x4C, {}, 9};
    OrbisNpMatching2BinSearchFilter bin_filter{};
    bin_filter.op = 1;
    bin_filter.attr.id = 0x54;
    // A size without a pointer is not refused: the filter is still sent, with its id and empty
    // data.
    bin_filter.attr.size = 4; // no data pointer
    OrbisNpMatching2SearchRoomRequest search{};
    search.worldId = 1;
    search.lobbyId = 3;
    search.rangeStartIndex = 1;
    search.rangeMax = 10;
    search.intFilter = &int_filter;
    search.intFilterNum = 1;
    search.binFilter = &bin_filter;
    search.binFilterNum = 1;
    search.attrId = attr_ids;
    search.attrIdNum = 3;
    ASSERT_EQ(MmSearchRoom(ctx, 1, &search, true), 0u);
    const auto searched = SentAs<vosnet::SearchRoomRequest>(MmCommand::SearchRoom);
    EXPECT_EQ(std::vector<std::uint32_t>(searched.attr_ids().begin(), searched.attr_ids().end()),
              (std::vector<std::uint32_t>{0x4C, 0x4D, 0x4E}));
    ASSERT_EQ(searched.bin_filters_size(), 1);
    EXPECT_EQ(searched.bin_filters(0).attr_id(), 0x54u);
    EXPECT_TRUE(searched.bin_filters(0).attr_data().empty());
    ASSERT_EQ(searched.int_filters_size(), 1);
    EXPECT_EQ(searched.int_filters(0).search_operator(), 5u);
    EXPECT_EQ(searched.int_filters(0).attr_value(), 9u);
    EXPECT_TRUE(LoggedContains("  intFilter[0] op=5 id=0x4c num=9"));

    const OrbisNpId ids[] = {{OnlineId("bob"), {}, {}}, {OnlineId("carol"), {}, {}}};
    OrbisNpMatching2GetUserInfoListRequest users{};
    users.npId = ids;
    users.npIdNum = 2;
    users.attrId = attr_ids;
    // One of the three ids in the array; the count limits what is taken.
    users.attrIdNum = 1;
    users.option = 3;
    ASSERT_EQ(MmGetUserInfoList(ctx, 2, &users, true), 0u);
    const auto listed = SentAs<vosnet::GetUserInfoListRequest>(MmCommand::GetUserInfoList);
    ASSERT_EQ(listed.npids_size(), 2);
    EXPECT_EQ(listed.npids(1), "carol");
    EXPECT_EQ(listed.value_3(), 3);

    const std::string value = "v";
    const OrbisNpMatching2IntAttr ints[] = {{0x4C, {}, 1}, {0x4D, {}, 2}};
    OrbisNpMatching2SetRoomDataExternalRequest external{};
    external.roomId = 9;
    external.externalSearchIntAttr = ints;
    external.externalSearchIntAttrNum = 2;
    ASSERT_EQ(MmSetRoomDataExternal(ctx, 3, &external), 0u);
    const auto ext = SentAs<vosnet::SetRoomDataExternalRequest>(MmCommand::SetRoomDataExternal);
    EXPECT_EQ(ext.req_id(), 3u);
    EXPECT_EQ(ext.searchable_int_attrs_size(), 2);
    // Both sizes are unsigned in meaning and can't cancel out, so a zero sum means that both lists
    // are empty.
    EXPECT_EQ(ext.searchable_bin_attrs_size() + ext.external_bin_attrs_size(), 0);
    EXPECT_EQ(LoggedCount("  externalSearchInt["), 2u);

    const OrbisNpMatching2BinAttr internal[] = {Attr(0x57, value)};
    OrbisNpMatching2SetRoomDataInternalRequest data{};
    data.roomId = 9;
    data.flagFilter = 1;
    data.flagAttr = 1;
    data.internalBinAttr = internal;
    data.internalBinAttrNum = 1;
    ASSERT_EQ(MmSetRoomDataInternal(ctx, 4, &data), 0u);
    const auto in = SentAs<vosnet::SetRoomDataInternalRequest>(MmCommand::SetRoomDataInternal);
    EXPECT_EQ(in.req_id(), 4u);
    // The request leaves the mask pointer null, and that is sent as not given instead of as a mask
    // of 0.
    EXPECT_FALSE(in.has_password_slot_mask());
    EXPECT_EQ(in.internal_bin_attrs(0).data(), "v");

    OrbisNpMatching2KickoutRoomMemberRequest kick{};
    kick.roomId = 9;
    kick.targetMemberId = 0x1234;
    kick.kickFlag = 0xAB;
    ASSERT_EQ(MmKickoutRoomMember(ctx, 5, &kick), 0u);
    const auto kicked = SentAs<vosnet::KickoutRoomMemberRequest>(MmCommand::KickoutRoomMember);
    EXPECT_EQ(kicked.req_id(), 5u);
    EXPECT_EQ(kicked.target_member_id(), 0x1234u);
    EXPECT_EQ(kicked.value_4(), 0xABu);

    const std::uint64_t rooms[] = {9, 10};
    OrbisNpMatching2GetRoomDataExternalListRequest room_list{rooms, 2, attr_ids, 2};
    ASSERT_EQ(MmGetRoomDataExternalList(ctx, 6, &room_list, false), 0u);
    const auto got = SentAs<vosnet::GetRoomDataExternalListRequest>(
        MmCommand::GetRoomDataExternalList);
    EXPECT_EQ(got.room_ids_size(), 2);
    EXPECT_EQ(got.attr_ids_size(), 2);

    const auto events = WaitEvents(6);
    ASSERT_EQ(events.size(), 6u);
    std::vector<std::uint16_t> codes;
    for (const auto& e : events) {
        codes.push_back(e.requestEvent);
    }
    // The test does not depend on the order in which the answers arrive, so the codes are sorted
    // before they are compared.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{0x0004, 0x0005, 0x0008, 0x0104, 0x0109,
                                                 0x7106}));
}

TEST_F(MatchingRequestsTest, CountsAndSizesAreBoundedBeforeAnythingIsReadOrSent) {
    // One attribute larger than a packet.
    std::vector<std::uint8_t> huge(9u << 20);
    OrbisNpMatching2BinAttr big{};
    big.id = 1;
    big.ptr = huge.data();
    // 9 << 20 is 9437184 bytes. Pointer and size agree and the memory is readable, so it is the
    // size limit that refuses this attribute.
    big.size = huge.size();
    OrbisNpMatching2SetUserInfoRequest info{1, {}, &big, 1};
    EXPECT_EQ(CheckMmRequest(&info), ErrInvalidArgument);
    // The call itself returns the same error as the check, at once and as an unsigned value. That
    // nothing was sent is checked on the last line of the test.
    EXPECT_EQ(MmSetUserInfo(ctx, 1, &info), static_cast<std::uint32_t>(ErrInvalidArgument));

    // A count no packet could hold, behind a real pointer; a list the game may not read.
    OrbisNpMatching2BinAttr one = Attr(1, "x");
    info.userBinAttr = &one;
    // Just one element exists behind the pointer. The count has to be refused before the array is
    // walked, or the loop would run far beyond it.
    info.userBinAttrNum = std::uint64_t{1} << 40;
    EXPECT_EQ(CheckMmRequest(&info), ErrInvalidArgument);
    const long page = ::sysconf(_SC_PAGESIZE);
    // A page that was mapped and is gone again.
    void* closed = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(closed, MAP_FAILED);
    ::munmap(closed, page);
    // The address is not null, so a null check would let it through; reading it would end the
    // process with a fault. The check has to find out that the memory can't be read.
    info.userBinAttr = static_cast<const OrbisNpMatching2BinAttr*>(closed);
    info.userBinAttrNum = 1;
    EXPECT_EQ(CheckMmRequest(&info), ErrInvalidArgument);
    const std::uint16_t* ids = static_cast<const std::uint16_t*>(closed);
    OrbisNpMatching2SendRoomMessageRequest message{};
    // With this cast type the member list is used, so its pointer is checked. The same request
    // passes below once the cast type names a single member.
    message.castType = CastTypeMulticast;
    message.dst.multicastTarget.memberId = ids;
    message.dst.multicastTarget.memberIdNum = 2;
    EXPECT_EQ(CheckMmRequest(&message), ErrInvalidArgument);
    message.castType = CastTypeUnicast; // the list is not read for one member
    EXPECT_EQ(CheckMmRequest(&message), 0);
    OrbisNpMatching2CreateJoinRoomRequest create{};
    // The password has no count of its own, so the pointer is enough to have it checked; all the
    // other lists of this request are null and empty.
    create.roomPassword = static_cast<const std::uint8_t*>(closed);
    EXPECT_EQ(CheckMmRequest(&create), ErrInvalidArgument);
    // Here the request itself can't be read, so it must be checked before any of its fields is
    // touched. The null request after it gives the same error.
    EXPECT_EQ(CheckMmRequest(static_cast<const OrbisNpMatching2LeaveRoomRequest*>(closed)),
              ErrInvalidArgument);
    EXPECT_EQ(CheckMmRequest(static_cast<const OrbisNpMatching2LeaveRoomRequest*>(nullptr)),
              ErrInvalidArgument);

    // A null list with a count is an empty list; the count field still says what the game gave.
    create = {};
    create.internalBinAttrNum = 5;
    create.allowedUserNum = 3;
    EXPECT_EQ(CheckMmRequest(&create), 0);
    ASSERT_EQ(MmCreateJoinRoom(ctx, 2, &create), 0u);
    const auto sent = SentAs<vosnet::CreateRoomRequest>(MmCommand::CreateRoom);
    EXPECT_EQ(sent.internal_bin_attr_count(), 5u);
    EXPECT_EQ(sent.allowed_user_count(), 3u);
    EXPECT_EQ(sent.allowed_online_ids_size(), 0);
    // `SentAs` has already waited for a create-room request that was made after the refused call,
    // so a SetUserInfo packet sent earlier would have had its chance to arrive.
    EXPECT_EQ(server.Matching().Handled(MmCommand::SetUserInfo), 0u);
}

// The log shows at most 96 bytes of an attribute. Sizes 97 and 96 test both sides of that limit,
// and a null pointer with a size must give an empty preview.
TEST_F(MatchingRequestsTest, BinaryAttributePreviewIsBounded) {
    std::vector<std::uint8_t> bytes(97, 0xAB);
    OrbisNpMatching2BinAttr attr{};
    attr.id = 0x5F;
    attr.ptr = bytes.data();
    attr.size = 97;
    LogBinAttr("  long", 0, attr);
    attr.size = 96;
    LogBinAttr("  exact", 1, attr);
    attr.ptr = nullptr;
    LogBinAttr("  none", 2, attr);
    // Builds the expected preview: 96 pairs with 95 spaces between them, 287 characters.
    std::string pairs = "ab";
    for (int i = 1; i < 96; ++i) {
        pairs += " ab";
    }
    EXPECT_TRUE(LoggedContains("  long[0]: id=0x5f size=97 data=" + pairs + " ...\n") ||
                LoggedContains("  long[0]: id=0x5f size=97 data=" + pairs + " ..."));
    // The newline right after the last pair shows that nothing was cut, so no dots are added at
    // exactly 96 bytes.
    EXPECT_TRUE(LoggedContains("  exact[1]: id=0x5f size=96 data=" + pairs + "\n"));
    // The size is logged as given, although there are no bytes to show.
    EXPECT_TRUE(LoggedContains("  none[2]: id=0x5f size=96 data=\n"));
    const OrbisNpMatching2IntAttr value{0x4C, {}, 12};
    LogIntAttr("  ints", 3, value);
    EXPECT_TRUE(LoggedContains("LogIntAttr:   ints[3]: id=0x4c value=12"));
}

} // namespace

} // namespace NpMatching2RequestsFile
