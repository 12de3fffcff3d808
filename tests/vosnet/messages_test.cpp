// The message set's encodings, checked against the bytes the protocol fixes.
#include <gtest/gtest.h>

#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"

namespace {

using VosNet::Bytes;

template <typename Message>
Bytes Encode(const Message& message) {
    // The string may hold zero bytes; copying by iterators keeps them, and comparing byte vectors
    // makes a mismatch show up as numbers.
    const std::string s = message.SerializeAsString();
    return Bytes(s.begin(), s.end());
}

TEST(VosNetMessages, ScoreEncodings) {
    vosnet::GetScoreRangeRequest range;
    range.set_boardid(1);
    range.set_startrank(1);
    range.set_numranks(10);
    range.set_withcomment(true);
    range.set_withgameinfo(false);
    // Each field starts with its number times 8 plus the wire type: 0x08, 0x10, 0x18 and 0x20 are
    // fields 1 to 4 as varints. The false withgameinfo leaves no bytes.
    const Bytes range_bytes{0x08, 0x01, 0x10, 0x01, 0x18, 0x0A, 0x20, 0x01};
    EXPECT_EQ(Encode(range), range_bytes);

    VosNet::ComId com_id{'N', 'P', 'W', 'R', '0', '0', '0', '0', '1', '_', '0', '0'};
    const std::string s = range.SerializeAsString();
    const Bytes payload = VosNet::BuildComIdPayload(
        com_id, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    Bytes expected(com_id.begin(), com_id.end());
    // The 12 id bytes are followed by the message length, 8, as a little-endian 32-bit number and
    // then the message, 24 bytes in all.
    expected.insert(expected.end(), {0x08, 0x00, 0x00, 0x00});
    expected.insert(expected.end(), range_bytes.begin(), range_bytes.end());
    EXPECT_EQ(payload, expected);

    vosnet::GetScoreNpIdRequest by_npid;
    by_npid.set_boardid(5);
    auto* entry = by_npid.add_npids();
    entry->set_npid("abc");
    entry->set_pcid(2);
    by_npid.set_withcomment(true);
    // 0x12 0x07 opens an entry of seven bytes: five for "abc" with its tag and length, two for
    // pcid. The 0x18 0x01 after it belongs to the outer request.
    EXPECT_EQ(Encode(by_npid), (Bytes{0x08, 0x05, 0x12, 0x07, 0x0A, 0x03, 0x61, 0x62, 0x63, 0x10,
                                      0x02, 0x18, 0x01}));
    // The pointer still refers to the entry inside by_npid. Setting pcid to 0 drops its two bytes,
    // so the entry's length falls from 7 to 5.
    entry->set_pcid(0);
    EXPECT_EQ(Encode(by_npid),
              (Bytes{0x08, 0x05, 0x12, 0x05, 0x0A, 0x03, 0x61, 0x62, 0x63, 0x18, 0x01}));

    vosnet::BoardInfo board;
    board.set_ranklimit(100);
    board.set_updatemode(1);
    board.set_sortmode(0);
    board.set_uploadnumlimit(10);
    board.set_uploadsizelimit(1024);
    // 1024 takes two varint bytes, low seven bits first: 0x80 is zero with the continuation bit,
    // and 0x08 stands for 8 * 128. The zero sortmode leaves a gap between tags 0x10 and 0x20.
    EXPECT_EQ(Encode(board), (Bytes{0x08, 0x64, 0x10, 0x01, 0x20, 0x0A, 0x28, 0x80, 0x08}));

    vosnet::RecordScoreRequest record;
    record.set_pcid(-1);
    // A negative int32 is sign-extended to 64 bits before encoding, so -1 takes ten bytes: nine
    // full groups of seven bits and a last single bit.
    EXPECT_EQ(Encode(record),
              (Bytes{0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
    record.set_pcid(0);
    record.set_boardid(3);
    EXPECT_EQ(Encode(record), (Bytes{0x08, 0x03}));
}

TEST(VosNetMessages, TrophyEncodings) {
    vosnet::UnlockTrophyRequest unlock;
    unlock.set_trophy_id(3);
    unlock.set_timestamp(1700000000);
    // The timestamp fills five varint bytes after tag 0x10, while the id needs one after 0x08.
    const Bytes unlock_bytes{0x08, 0x03, 0x10, 0x80, 0xE2, 0xCF, 0xAA, 0x06};
    EXPECT_EQ(Encode(unlock), unlock_bytes);

    vosnet::SyncTrophiesRequest sync;
    auto* entry = sync.add_trophies();
    entry->set_trophy_id(3);
    entry->set_timestamp(1700000000);
    // 0x0A is field 1 with a length and 0x08 the entry's size. The entry encodes exactly like the
    // single unlock request, so its bytes are reused.
    Bytes sync_bytes{0x0A, 0x08};
    sync_bytes.insert(sync_bytes.end(), unlock_bytes.begin(), unlock_bytes.end());
    EXPECT_EQ(Encode(sync), sync_bytes);

    vosnet::UnlockTrophyRequest minus;
    minus.set_trophy_id(-1);
    EXPECT_EQ(Encode(minus),
              (Bytes{0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));

    EXPECT_TRUE(Encode(vosnet::UnlockTrophyRequest{}).empty());
    EXPECT_TRUE(Encode(vosnet::SyncTrophiesRequest{}).empty());
    vosnet::SyncTrophiesRequest zero_entry;
    zero_entry.add_trophies();
    // An added entry counts even if all its fields are default: it costs a tag and a zero length,
    // whereas a request without entries is empty.
    EXPECT_EQ(Encode(zero_entry), (Bytes{0x0A, 0x00}));

    // Extra fields of other numbers ride along without disturbing the known ones.
    // One entry {5, 9, field 3 = 7, field 4 = "hi"}, then field 5 = 1 of the reply itself.
    const Bytes reply_bytes{0x0A, 0x0A, 0x08, 0x05, 0x10, 0x09, 0x18,
                            0x07, 0x22, 0x02, 'h',  'i',  0x28, 0x01};
    vosnet::SyncTrophiesReply reply;
    // The second 0x0A is the entry's length, ten bytes up to and including 'i'. The parser has to
    // step over unknown fields both inside the entry and after it.
    ASSERT_TRUE(reply.ParseFromArray(reply_bytes.data(), static_cast<int>(reply_bytes.size())));
    ASSERT_EQ(reply.trophies_size(), 1);
    EXPECT_EQ(reply.trophies(0).trophy_id(), 5);
    EXPECT_EQ(reply.trophies(0).timestamp(), 9u);
}

TEST(VosNetMessages, EmptyMessagesAreZeroBytes) {
    EXPECT_TRUE(Encode(vosnet::ServerFeaturesReply{}).empty());
    EXPECT_TRUE(Encode(vosnet::TssGetDataRequest{}).empty());
    EXPECT_TRUE(Encode(vosnet::MatchingRoomDataInternal{}).empty());
    vosnet::CreateRoomRequest create;
    create.set_user_id_type(vosnet::MATCHING_USER_ID_ONLINE_ID);
    // Setting an enum to its zero value is the same as leaving it unset, so nothing is written.
    EXPECT_TRUE(Encode(create).empty());
    vosnet::MatchingRoomMemberData member;
    member.add_internal_bin_attrs();
    // 0x32 is field 6 with a length, here zero.
    EXPECT_EQ(Encode(member), (Bytes{0x32, 0x00}));
}

TEST(VosNetMessages, LoginRequestOmitsDefaults) {
    vosnet::LoginRequest login;
    login.set_npid("a");
    login.set_password("p");
    EXPECT_EQ(Encode(login), (Bytes{0x0A, 0x01, 'a', 0x12, 0x01, 'p'}));
    // Tag 0x30 is field 6; until the flag is true, the request carries just the id and the
    // password.
    login.set_appear_offline(true);
    EXPECT_EQ(Encode(login), (Bytes{0x0A, 0x01, 'a', 0x12, 0x01, 'p', 0x30, 0x01}));
}

TEST(VosNetMessages, InvalidUtf8FailsTheWholeParse) {
    vosnet::LoginReply reply;
    reply.set_user_id(9);
    for (const char* name : {"alice", "bob", "carol"}) {
        auto* entry = reply.add_friends();
        entry->set_npid(name);
        // The length 3 is given because the text holds a zero byte, at which a plain C string
        // would end.
        entry->set_extra(std::string("\xff\x00\xfe", 3)); // bytes: anything goes
    }
    const std::string good = reply.SerializeAsString();
    vosnet::LoginReply parsed;
    ASSERT_TRUE(parsed.ParseFromString(good));
    EXPECT_EQ(parsed.friends_size(), 3);
    EXPECT_EQ(parsed.blocked_size(), 0);

    // "bob" becomes "\xffob": a friend's npid that is no UTF-8.
    std::string bad = good;
    const auto at = bad.find("bob");
    ASSERT_NE(at, std::string::npos);
    // One byte is swapped for another, so all lengths still fit and the UTF-8 check alone can fail
    // the parse. One bad name among three friends rejects the whole reply.
    bad[at] = '\xff';
    EXPECT_FALSE(parsed.ParseFromString(bad));

    vosnet::GetScoreResponse scores;
    scores.add_commentarray("ok");
    std::string bad_comment = scores.SerializeAsString();
    // Replaces the 'k' of "ok" with a lead byte whose second byte is missing, so text cut off in
    // mid-character is refused as well.
    bad_comment.back() = '\xc3';
    EXPECT_FALSE(scores.ParseFromString(bad_comment));
}

TEST(VosNetMessages, RoundTrips) {
    vosnet::NotifyRoomEvent event;
    // This id and the member id below need more than 16 bits, so a field cut to that width would
    // show in the comparison.
    event.set_context_id(0x10003);
    event.set_room_id(77);
    event.set_event(0x1101);
    event.set_value_5(-4);
    auto* member = event.mutable_member();
    member->set_npid("m");
    member->set_member_id(0x10005);
    member->set_addr("10.0.0.5");
    auto* attr = member->add_internal_bin_attrs();
    attr->set_id(0x54);
    attr->set_data(std::string("\x00\x01", 2));
    vosnet::NotifyRoomEvent back;
    ASSERT_TRUE(back.ParseFromString(event.SerializeAsString()));
    EXPECT_EQ(back.SerializeAsString(), event.SerializeAsString());
    EXPECT_EQ(back.member().internal_bin_attrs(0).data().size(), 2u);

    vosnet::TusGetMultiUserDataStatusRequest by_status;
    vosnet::TusGetMultiUserVariableRequest by_variable;
    // The same field name has a different number in each of these two requests, so their encodings
    // must not be swapped.
    by_status.add_accountids(5);
    by_variable.add_accountids(5);
    EXPECT_EQ(Encode(by_status), (Bytes{0x22, 0x01, 0x05}));   // field 4, packed
    EXPECT_EQ(Encode(by_variable), (Bytes{0x12, 0x01, 0x05})); // field 2, packed

    vosnet::TusVariable variable;
    variable.set_variable(-5);
    vosnet::TusVariable variable_back;
    ASSERT_TRUE(variable_back.ParseFromString(variable.SerializeAsString()));
    EXPECT_EQ(variable_back.variable(), -5);

    vosnet::CreateRoomRequest create;
    // The cast keeps the low 32 bits, so 0x100000002 is sent as 2. The list has field number 24,
    // whose tag needs two bytes, 0xC2 0x01 (24 * 8 + 2 = 194), followed by the packed length 2.
    create.set_lobby_id(static_cast<std::uint32_t>(0x100000002ull));
    create.add_allowed_account_ids(1);
    create.add_allowed_account_ids(2);
    EXPECT_EQ(Encode(create), (Bytes{0x28, 0x02, 0xC2, 0x01, 0x02, 0x01, 0x02}));
}

} // namespace
