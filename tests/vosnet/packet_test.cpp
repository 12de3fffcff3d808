/*
 * Checks the hand-written wire layer under the messages: the packet header, the split of a reply
 * into error byte and payload, length-prefixed messages and strings, push events and the escaping
 * of text for logs. Most inputs are byte lists written out in full, so a change of layout shows
 * directly. Push event bodies are put together with the append helpers and then read back. Much of
 * the weight lies on short or overlong input, where the readers are expected to return empty or
 * zero values.
 */
#include <gtest/gtest.h>

#include "vosnet/packet.h"

namespace {

using VosNet::Bytes;

// The announced count and the pairs really written are separate, so a test can build a body whose
// count doesn't match its contents. The account ids are two 64-bit numbers at the very end.
Bytes PushEventBody(std::uint32_t count, std::uint32_t pairs_written, bool accounts) {
    Bytes body;
    VosNet::AppendString(body, "svc");
    VosNet::AppendU32(body, 7);
    VosNet::AppendString(body, "type");
    VosNet::AppendString(body, "data!");
    VosNet::AppendString(body, "alice");
    VosNet::AppendString(body, "bob");
    VosNet::AppendU32(body, count);
    for (std::uint32_t i = 0; i < pairs_written; ++i) {
        VosNet::AppendString(body, "k" + std::to_string(i));
        VosNet::AppendString(body, "v");
    }
    if (accounts) {
        Bytes ids(16);
        VosNet::WriteU64(ids.data(), 0x1122334455667788ull);
        VosNet::WriteU64(ids.data() + 8, 42);
        body.insert(body.end(), ids.begin(), ids.end());
    }
    return body;
}

TEST(VosNetPacket, HeaderIsLittleEndianFieldByField) {
    const Bytes payload{0xaa, 0xbb};
    const Bytes packet = VosNet::BuildPacket(0x1234, 0x0102030405060708ull, payload);
    // One type byte, two of command, four of size and eight of packet id make a 15-byte header.
    // The size covers the header too: 15 + 2 = 17.
    const Bytes expected{0x00, 0x34, 0x12, 17,   0,    0,    0,    0x08, 0x07,
                         0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xaa, 0xbb};
    EXPECT_EQ(packet, expected);
    const auto header = VosNet::ParseHeader(std::span<const std::uint8_t, 15>(packet.data(), 15));
    EXPECT_EQ(header.command, 0x1234);
    EXPECT_EQ(header.total_size, 17u);
    EXPECT_EQ(header.packet_id, 0x0102030405060708ull);
}

TEST(VosNetPacket, SizeBounds) {
    EXPECT_TRUE(VosNet::IsValidTotalSize(15));
    EXPECT_FALSE(VosNet::IsValidTotalSize(14));
    // Both ends are included: a bare header of 15 bytes is the smallest packet, and 0x800000 bytes
    // the largest.
    EXPECT_TRUE(VosNet::IsValidTotalSize(0x800000));
    EXPECT_FALSE(VosNet::IsValidTotalSize(0x800001));
    EXPECT_FALSE(VosNet::IsValidTotalSize(0));
}

TEST(VosNetPacket, ReplySplitting) {
    const auto empty = VosNet::SplitReply({});
    // A reply without even an error byte is reported as error 1, so it can't pass for success.
    EXPECT_EQ(empty.error, 1);
    EXPECT_TRUE(empty.payload.empty());
    const Bytes one{0};
    const auto only_error = VosNet::SplitReply(one);
    EXPECT_EQ(only_error.error, 0);
    EXPECT_TRUE(only_error.payload.empty());
    const Bytes full{5, 1, 2};
    const auto split = VosNet::SplitReply(full);
    EXPECT_EQ(split.error, 5);
    EXPECT_EQ(split.payload, (Bytes{1, 2}));
}

TEST(VosNetPacket, FormMMessageMissingWhenLengthDoesNotFit) {
    const Bytes fits{3, 0, 0, 0, 'a', 'b', 'c'};
    EXPECT_EQ(VosNet::FormMMessage(fits, 0).size(), 3u);
    const Bytes past{4, 0, 0, 0, 'a', 'b', 'c'};
    EXPECT_TRUE(VosNet::FormMMessage(past, 0).empty());
    const Bytes huge{0xff, 0xff, 0xff, 0xff, 'a'};
    // With 32-bit arithmetic, this length plus the 4 bytes before it would wrap round to 3 and
    // seem to fit in the 5 bytes given.
    EXPECT_TRUE(VosNet::FormMMessage(huge, 0).empty());
    const Bytes zero{0, 0, 0, 0};
    // A length of zero gives the same result as a missing message, so the caller can't tell the
    // two apart.
    EXPECT_TRUE(VosNet::FormMMessage(zero, 0).empty());
    const Bytes short_length{1, 0, 0};
    EXPECT_TRUE(VosNet::FormMMessage(short_length, 0).empty());
    // Behind a reply's error byte.
    const Bytes reply{0, 1, 0, 0, 0, 'x'};
    EXPECT_EQ(VosNet::FormMMessage(reply, 1).size(), 1u);
    EXPECT_TRUE(VosNet::FormMMessage(reply, 9).empty());
}

TEST(VosNetPacket, RawStringAdvancesByFourPlusWhatWasRead) {
    Bytes body;
    VosNet::AppendString(body, "hey");
    VosNet::AppendU32(body, 100); // runs past the end
    body.push_back('x');
    std::size_t pos = 0;
    EXPECT_EQ(VosNet::ReadString(body, pos), "hey");
    // Four length bytes plus three characters.
    EXPECT_EQ(pos, 7u);
    EXPECT_EQ(VosNet::ReadString(body, pos), "");
    // The announced 100 bytes aren't there, so none are taken and the position moves by 4 alone.
    // It keeps doing so past the end of the 12-byte body, so a caller may go on reading and gets
    // empty strings.
    EXPECT_EQ(pos, 11u);
    EXPECT_EQ(VosNet::ReadString(body, pos), ""); // fewer than 4 bytes left
    EXPECT_EQ(pos, 15u);
    EXPECT_EQ(VosNet::ReadString(body, pos), ""); // already past the end
    EXPECT_EQ(pos, 19u);
}

TEST(VosNetPacket, PushEventCount300GivesFirst256PairsAndNoAccounts) {
    const auto event = VosNet::ReadPushEvent(PushEventBody(300, 300, true));
    EXPECT_EQ(event.service, "svc");
    EXPECT_EQ(event.context, 7u);
    EXPECT_EQ(event.type, "type");
    EXPECT_EQ(event.data, "data!");
    EXPECT_EQ(event.from, "alice");
    EXPECT_EQ(event.to, "bob");
    // Reading stops at 256 pairs. The position then stands at the 257th pair and not at the
    // account ids, so both ids stay 0.
    ASSERT_EQ(event.extended_data.size(), 256u);
    EXPECT_EQ(event.extended_data[255].first, "k255");
    EXPECT_EQ(event.from_account_id, 0u);
    EXPECT_EQ(event.to_account_id, 0u);
}

TEST(VosNetPacket, PushEventWithTwoPairsReadsBothAccounts) {
    const auto event = VosNet::ReadPushEvent(PushEventBody(2, 2, true));
    ASSERT_EQ(event.extended_data.size(), 2u);
    EXPECT_EQ(event.extended_data[1], (std::pair<std::string, std::string>{"k1", "v"}));
    EXPECT_EQ(event.from_account_id, 0x1122334455667788ull);
    EXPECT_EQ(event.to_account_id, 42u);
}

TEST(VosNetPacket, PushEventCutShortKeepsWhatWasRead) {
    Bytes cut;
    VosNet::AppendString(cut, "service-only");
    const auto event = VosNet::ReadPushEvent(cut);
    EXPECT_EQ(event.service, "service-only");
    EXPECT_EQ(event.context, 0u);
    EXPECT_TRUE(event.type.empty());
    EXPECT_TRUE(event.to.empty());
    EXPECT_TRUE(event.extended_data.empty());

    // Pairs announced but missing: no account ids.
    Bytes missing = PushEventBody(3, 1, false);
    // One of three announced pairs is present, so these 16 bytes stand where the second should
    // begin. They must not be taken for account ids.
    Bytes ids(16, 0x11);
    missing.insert(missing.end(), ids.begin(), ids.end());
    const auto partial = VosNet::ReadPushEvent(missing);
    EXPECT_EQ(partial.from_account_id, 0u);

    const auto empty = VosNet::ReadPushEvent({});
    EXPECT_TRUE(empty.service.empty());
    EXPECT_EQ(empty.to_account_id, 0u);
}

TEST(VosNetPacket, LogEscapesControlBytes) {
    // The newline and the escape character turn into visible text, so a logged string can't start
    // a line of its own or switch terminal colours.
    EXPECT_EQ(VosNet::EscapeForLog("ok\nfake line\x1b[31m"), "ok\\x0afake line\\x1b[31m");
    EXPECT_EQ(VosNet::EscapeForLog("plain"), "plain");
    // The same escapes written straight into a line, with the text around them kept.
    EXPECT_EQ(fmt::format("id='{}' n={}", VosNet::LogSafe{"a\\b\x7f\x01z"}, 3),
              "id='a\\x5cb\\x7f\\x01z' n=3");
    // A default LogSafe prints as nothing.
    EXPECT_EQ(fmt::format("[{}]", VosNet::LogSafe{}), "[]");
}

} // namespace
