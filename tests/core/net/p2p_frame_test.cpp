/*
 * Checks the peer-to-peer frame layer from the outside: frames built by FramingCodec are compared
 * with a fixed byte layout and with cryptography done here through OpenSSL, then handed back to
 * Decode. The fixture shares one Keyring between the test and its codec, so a key or communication
 * value set on it governs the encodes and decodes that follow. Encoding yields nothing when
 * sealing fails, and Decode answers FrameKind::None for a frame it drops. The last tests use
 * Keyring and Endpoint alone, or a codec of their own, to pin key lookup, address comparison, the
 * address cache and the observer limit.
 */
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "core/net/host_socket.h"
#include "core/net/p2p_frame.h"
#include "support/logged_test.h"

namespace Core::Net::P2P {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sixteen bytes, as AES-128 needs. The same key serves for the HMAC.
const Key TestKey = {0x3C, 0x91, 0x0E, 0xA7, 0x55, 0x12, 0xF0, 0x6B,
                     0xD4, 0x28, 0x8E, 0x47, 0xB9, 0x03, 0x6A, 0xC1};

// FromIPv4 gives an optional, dereferenced unchecked because the literal address parses. Tests
// vary just the port, so Peer(9) is another endpoint at the same address.
Endpoint Peer(std::uint16_t port = 3658) {
    return *Endpoint::FromIPv4("127.0.0.1", port);
}

// The receiving side's view, done with OpenSSL directly.
Bytes EvpDecrypt(const Key& key, const std::uint8_t* seed, const Bytes& data) {
    std::uint8_t iv[16];
    // The frame carries four seed bytes, and the 16-byte IV is those four repeated: 01 02 03 04
    // becomes 01 02 03 04 01 02 03 04 and so on. In CFB a wrong IV garbles the first 16 bytes of
    // output.
    for (int i = 0; i < 4; ++i) {
        std::memcpy(iv + 4 * i, seed, 4);
    }
    Bytes out(data.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_cfb128(), nullptr, key.data(), iv), 1);
    // CFB works as a stream, so the output is as long as the input and no padding step has to
    // follow.
    EXPECT_EQ(EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())),
              1);
    EXPECT_EQ(static_cast<std::size_t>(n), data.size());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

Bytes HmacSha1(const Key& key, const std::uint8_t* data, std::size_t length) {
    // SHA-1 gives 20 bytes. A frame carries just the first four, so the caller cuts the result.
    Bytes out(20);
    unsigned int size = 0;
    HMAC(EVP_sha1(), key.data(), 16, data, length, out.data(), &size);
    return out;
}

std::string Hex(const Key& key) {
    std::string text;
    for (const auto byte : key) {
        // Two lowercase digits per byte without separators: the LoggedContains checks look for the
        // key in this form.
        text += fmt::format("{:02x}", byte);
    }
    return text;
}

class P2PFrame : public Test::LoggedTest {
protected:
    // Declared before codec because codec's initializer reads it; members are built in declaration
    // order.
    std::shared_ptr<Keyring> keyring = std::make_shared<Keyring>();
    FramingCodec codec{keyring, nullptr};
    void TearDown() override {
        // Takes back any CryptoOps a test installed. The override is set through a free function,
        // not held in the fixture, so it could otherwise reach the next test.
        SetCryptoForTests(nullptr);
        LoggedTest::TearDown();
    }
};

// Takes the sealed frame apart by hand before Decode sees it, so that a mistake shared by encoder
// and decoder cannot pass as a clean round trip.
TEST_F(P2PFrame, AProtectedFrameFromTheWireOpensWithOpenSsl) {
    keyring->SetDefaultKey(TestKey);
    keyring->SetCommunicationValue(0xA1B2C3D4, true);
    Bytes payload(1200);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    const auto frame =
        codec.EncodeDatagram(0x1234, 0x0102, payload.data(), payload.size(), Peer(), {true, true});
    ASSERT_TRUE(frame);

    // Through a real UDP datagram on loopback.
    Host::Error error = 0;
    const int a = Host::OpenSocket(AF_INET, SOCK_DGRAM, 0, &error);
    const int b = Host::OpenSocket(AF_INET, SOCK_DGRAM, 0, &error);
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one; getsockname then reads it back
    // for the send.
    ASSERT_EQ(Host::Bind(b, reinterpret_cast<sockaddr*>(&here), sizeof(here)), 0u);
    socklen_t size = sizeof(here);
    getsockname(b, reinterpret_cast<sockaddr*>(&here), &size);
    ASSERT_EQ(Host::Send(a, frame->data(), frame->size(), 0, reinterpret_cast<sockaddr*>(&here),
                         sizeof(here))
                  .value,
              static_cast<std::int64_t>(frame->size()));
    Host::WakeHandle wake;
    // Waits two seconds at most, so a datagram that never arrives fails the test instead of
    // blocking in Receive.
    ASSERT_EQ(Host::WaitReady(b, Host::EventIn, wake, Host::DeadlineFromMicros(2'000'000)),
              Host::WaitResult::Ready);
    // Larger than the 1218 bytes expected, so that an overlong frame shows up in the size check
    // and is not cut to fit.
    Bytes wire(2048);
    const Result got = Host::Receive(b, wire.data(), wire.size(), 0, nullptr, nullptr);
    ASSERT_TRUE(got.ok());
    wire.resize(static_cast<std::size_t>(got.value));
    Host::Close(a);
    Host::Close(b);

    // Two lead bytes, two ports, communication value, seed and tag make 18 bytes; with 1200 of
    // ciphertext the frame is 1218 long.
    ASSERT_EQ(wire.size(), 2 + 4 + 4 + 4 + 4 + payload.size());
    EXPECT_EQ(wire[0], 0xFF);
    // 0x20 announces the communication value. The low nibble is 3 for a datagram, plus 1 for
    // encryption, plus 2 for the tag, so the byte is 0xA6.
    EXPECT_EQ(wire[1], 0x80 | 0x20 | 6);
    EXPECT_EQ(Bytes(wire.begin() + 2, wire.begin() + 6), (Bytes{0x12, 0x34, 0x01, 0x02}));
    // Unlike the ports, which go high byte first, the value goes low byte first: 0xA1B2C3D4 is
    // sent as D4 C3 B2 A1.
    EXPECT_EQ(Bytes(wire.begin() + 6, wire.begin() + 10), (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));
    const std::uint8_t* seed = wire.data() + 10;
    const std::uint8_t* tag = wire.data() + 14;
    const Bytes data(wire.begin() + 18, wire.end());
    // The tag is taken over the ciphertext alone, so encryption comes first. Ports, value and seed
    // are not covered by it.
    const Bytes mac = HmacSha1(TestKey, data.data(), data.size());
    EXPECT_EQ(Bytes(tag, tag + 4), Bytes(mac.begin(), mac.begin() + 4));
    EXPECT_EQ(EvpDecrypt(TestKey, seed, data), payload);
    EXPECT_NE(data, payload);

    const Frame decoded = codec.Decode(wire.data(), wire.size(), Peer());
    EXPECT_EQ(decoded.kind, FrameKind::Datagram);
    EXPECT_EQ(decoded.source_port, 0x1234);
    EXPECT_EQ(decoded.destination_port, 0x0102);
    EXPECT_EQ(decoded.payload, payload);
    EXPECT_FALSE(LoggedContains(Hex(TestKey)));
}

TEST_F(P2PFrame, SegmentsAndEachProtectionUseTheirNibble) {
    // Just this endpoint gets a key. With no wildcard or default set, Peer(9) further down has
    // none to fall back on.
    keyring->AddPeerKey(Peer(), {TestKey, 0, 0, 1, 0});
    const Bytes payload{1, 2, 3, 4, 5};
    // The first flag asks for encryption, the second for the tag. They count 1 and 2 in the
    // nibble.
    const std::pair<Protection, std::uint8_t> cases[] = {
        {{false, false}, 0}, {{true, false}, 1}, {{false, true}, 2}, {{true, true}, 3}};
    for (const auto& [protection, bits] : cases) {
        const auto datagram =
            codec.EncodeDatagram(7, 8, payload.data(), payload.size(), Peer(), protection);
        ASSERT_TRUE(datagram);
        EXPECT_EQ((*datagram)[1], 0x80 | (3 + bits));
        // Encryption adds a 4-byte seed and the tag another 4, so the five-byte payload gives 11,
        // 15, 15 and 19 bytes.
        EXPECT_EQ(datagram->size(), 6 + payload.size() + 4 * std::popcount(bits));
        EXPECT_EQ(codec.Decode(datagram->data(), datagram->size(), Peer()).payload, payload);
        const auto segment =
            codec.EncodeSegment(payload.data(), payload.size(), Peer(), protection);
        ASSERT_TRUE(segment);
        // Segments continue where datagrams stop: 3 to 6 are datagrams, 7 to 10 segments.
        EXPECT_EQ((*segment)[1], 0x80 | (7 + bits));
        const Frame frame = codec.Decode(segment->data(), segment->size(), Peer());
        EXPECT_EQ(frame.kind, FrameKind::Segment);
        EXPECT_EQ(frame.payload, payload);
        // Another peer has no key: protected frames from it are dropped, plain ones pass.
        EXPECT_EQ(codec.Decode(segment->data(), segment->size(), Peer(9)).kind,
                  bits == 0 ? FrameKind::Segment : FrameKind::None);
    }
    // A segment has no port fields, so these two bytes are already a whole frame with an empty
    // payload.
    const std::uint8_t empty_segment[] = {0xFF, 0x87};
    const Frame empty = codec.Decode(empty_segment, 2, Peer());
    EXPECT_EQ(empty.kind, FrameKind::Segment);
    EXPECT_TRUE(empty.payload.empty());
    // Asked to protect for a peer without a key: plain, nibble 3.
    const auto plain =
        codec.EncodeDatagram(7, 8, payload.data(), payload.size(), Peer(9), {true, true});
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)[1], 0x83);
    EXPECT_EQ(Bytes(plain->begin() + 6, plain->end()), payload);
}

TEST_F(P2PFrame, DropsWhatFailsItsChecks) {
    keyring->SetWildcardKey(TestKey);
    keyring->SetCommunicationValue(77, true);
    const Bytes payload(40, 9);
    const Bytes good =
        *codec.EncodeDatagram(1, 2, payload.data(), payload.size(), Peer(), {true, true});
    ASSERT_EQ(codec.Decode(good.data(), good.size(), Peer()).kind, FrameKind::Datagram);
    // The tag is bytes 14-17: header 6, value 4, seed 4.
    for (int bit = 0; bit < 32; bit += 7) {
        // Steps of seven pick bits 0, 7, 14, 21 and 28, which lie in bytes 14, 14, 15, 16 and 17,
        // so each byte of the tag is hit.
        Bytes flipped = good;
        flipped[14 + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_EQ(codec.Decode(flipped.data(), flipped.size(), Peer()).kind, FrameKind::None);
    }
    Bytes wrong_value = good;
    // Byte 6 is the low byte of 77, so the frame now says 76. The ciphertext and its tag still
    // match, which leaves the value as the reason for the drop.
    wrong_value[6] ^= 1;
    EXPECT_EQ(codec.Decode(wrong_value.data(), wrong_value.size(), Peer()).kind, FrameKind::None);
    Bytes no_value(good.begin(), good.begin() + 6);
    // Clears the value flag and cuts out bytes 6 to 9. The tag still fits, but once a value is
    // configured a frame without one is dropped too.
    no_value[1] &= ~0x20;
    no_value.insert(no_value.end(), good.begin() + 10, good.end());
    EXPECT_EQ(codec.Decode(no_value.data(), no_value.size(), Peer()).kind, FrameKind::None);

    // The unlabelled rows are an empty frame, a lone first byte, a first byte other than 0xFF, a
    // second byte without 0x80, and nibbles 2 and 11, just outside the range 3 to 10. The 0xA6 row
    // has seven of the eight bytes that seed and tag take.
    const std::vector<Bytes> malformed = {
        {},
        {0xFF},
        {0xFE, 0x83, 0, 1, 0, 2},
        {0xFF, 0x03, 0, 1, 0, 2},
        {0xFF, 0x82, 0, 1, 0, 2},
        {0xFF, 0x8B, 0, 1, 0, 2},
        {0xFF, 0x83, 0, 1, 0},                                      // ports cut short
        {0xFF, 0xA3, 0, 1, 0, 2, 77, 0},                            // value cut short
        {0xFF, 0xA6, 0, 1, 0, 2, 77, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}, // seed and tag cut short
        {0xFF, 0xC7, 0, 1},                                         // a single-port segment
        {0xFF, 0xC3, 0},                                            // a single-port frame cut short
    };
    for (const Bytes& frame : malformed) {
        // For the empty row data() may be null, so the length has to be looked at before any byte.
        EXPECT_EQ(codec.Decode(frame.data(), frame.size(), Peer()).kind, FrameKind::None)
            << frame.size();
    }
    EXPECT_FALSE(LoggedContains(Hex(TestKey)));
}

TEST_F(P2PFrame, ControlFramesSkipTheValueCheck) {
    keyring->SetCommunicationValue(5, true);
    // Both ports at 0xFFFF make this a control frame. It carries no value although 5 is
    // configured, and still gets through.
    const std::uint8_t control[] = {0xFF, 0x83, 0xFF, 0xFF, 0xFF, 0xFF, 0x61, 0x62};
    const Frame frame = codec.Decode(control, sizeof(control), Peer());
    EXPECT_EQ(frame.kind, FrameKind::Control);
    EXPECT_EQ(frame.source_port, 0xFFFF);
    EXPECT_EQ(frame.destination_port, 0xFFFF);
    EXPECT_EQ(frame.payload, (Bytes{0x61, 0x62}));
    const std::uint8_t ab[] = {0x61, 0x62};
    const Bytes encoded = codec.EncodeControl(ab, 2);
    EXPECT_EQ(encoded, Bytes(control, control + sizeof(control)));

    // Without a configured value, one that comes along is accepted.
    keyring->SetCommunicationValue(0, false);
    const std::uint8_t with_value[] = {0xFF, 0xA3, 0, 1, 0, 2, 9, 9, 9, 9, 0x41};
    // The four value bytes are stepped over and stay out of the payload, which is the single byte
    // 0x41.
    const Frame accepted = codec.Decode(with_value, sizeof(with_value), Peer());
    EXPECT_EQ(accepted.kind, FrameKind::Datagram);
    EXPECT_EQ(accepted.payload, Bytes{0x41});
}

TEST_F(P2PFrame, ProtectionThatFailsDropsTheFrameInsteadOfSendingItPlain) {
    keyring->SetDefaultKey(TestKey);
    // Each set breaks one operation and borrows the other two. They are static because
    // SetCryptoForTests is given a pointer and the codec uses them in later calls.
    static const CryptoOps no_random{[](std::uint8_t*, std::size_t) { return false; },
                                     OpenSslCrypto().cfb128, OpenSslCrypto().hmac_sha1};
    static const CryptoOps no_cipher{OpenSslCrypto().random,
                                     [](const Key&, const std::array<std::uint8_t, 16>&,
                                        const std::uint8_t*, std::uint8_t*, std::size_t,
                                        bool) { return false; },
                                     OpenSslCrypto().hmac_sha1};
    static const CryptoOps no_mac{OpenSslCrypto().random, OpenSslCrypto().cfb128,
                                  [](const Key&, const std::uint8_t*, std::size_t,
                                     std::array<std::uint8_t, 20>&) { return false; }};
    const Bytes payload(64, 1);
    // Each pairing asks for a protection that reaches the broken step: the seed needs random
    // bytes, encryption the cipher, the tag the HMAC.
    const std::pair<const CryptoOps*, Protection> cases[] = {
        {&no_random, {true, false}}, {&no_cipher, {true, true}}, {&no_mac, {false, true}}};
    std::uint64_t failures = 0;
    for (const auto& [ops, protection] : cases) {
        SetCryptoForTests(ops);
        EXPECT_FALSE(
            codec.EncodeDatagram(1, 2, payload.data(), payload.size(), Peer(), protection));
        EXPECT_FALSE(codec.EncodeSegment(payload.data(), payload.size(), Peer(), protection));
        // Datagrams and segments share one counter, so it reads 2, 4 and 6 after the three rounds.
        failures += 2;
        EXPECT_EQ(codec.SealFailures(), failures);
        // Unprotected frames need no cryptography.
        EXPECT_TRUE(codec.EncodeDatagram(1, 2, payload.data(), payload.size(), Peer(), {}));
    }
    // 16 lines, then one per 1000.
    SetCryptoForTests(&no_random);
    // Each pass adds one failure, so the loop stops at exactly 2000. Failures 1 to 16, 1000 and
    // 2000 are logged, which makes the 18 lines.
    while (codec.SealFailures() < 2000) {
        codec.EncodeSegment(payload.data(), payload.size(), Peer(), {true, false});
    }
    EXPECT_EQ(LoggedCount("P2P: a frame to 127.0.0.1:3658 was dropped"), 18u);
    EXPECT_TRUE(LoggedContains(", 2000 times so far"));
    EXPECT_FALSE(LoggedContains(Hex(TestKey)));
}

TEST(P2PKeyring, CountsReferencesAndFallsBackToWildcardThenDefault) {
    Keyring keyring;
    const Endpoint peer = Peer(1000);
    EXPECT_FALSE(keyring.LookupKey(peer));
    Key other = TestKey;
    // Flipping a different byte in each copy gives three distinct keys, so a lookup shows which
    // entry answered.
    other[0] ^= 0xFF;
    keyring.SetDefaultKey(other);
    EXPECT_EQ(keyring.LookupKey(peer), other);
    Key wildcard = TestKey;
    wildcard[1] ^= 0xFF;
    keyring.SetWildcardKey(wildcard);
    EXPECT_EQ(keyring.LookupKey(peer), wildcard);

    // The 99 is not taken over as the count: two adds of one key give 2. The id of the first add
    // stays as well, 3 and not 4.
    keyring.AddPeerKey(peer, {TestKey, 5, 1, 3, 99});
    keyring.AddPeerKey(peer, {TestKey, 6, 2, 4, 0});
    EXPECT_EQ(keyring.GetPeerKey(peer)->references, 2u);
    EXPECT_EQ(keyring.GetPeerKey(peer)->id, 3);
    // A removal must match both the stored key and the stored id. A match gives up one reference,
    // and the entry keeps answering lookups while one is left.
    EXPECT_FALSE(keyring.RemovePeerKey(peer, TestKey, 4));
    EXPECT_FALSE(keyring.RemovePeerKey(peer, other, 3));
    EXPECT_TRUE(keyring.RemovePeerKey(peer, TestKey, 3));
    EXPECT_EQ(keyring.GetPeerKey(peer)->references, 1u);
    EXPECT_EQ(keyring.LookupKey(peer), TestKey);
    // Another key replaces the entry with one reference.
    keyring.AddPeerKey(peer, {other, 0, 0, 8, 0});
    keyring.AddPeerKey(peer, {other, 0, 0, 8, 0});
    EXPECT_EQ(keyring.GetPeerKey(peer)->references, 2u);
    EXPECT_EQ(keyring.GetPeerKey(peer)->id, 8);
    keyring.AddPeerKey(Peer(1001), {TestKey, 0, 0, 8, 0});
    keyring.AddPeerKey(Peer(1002), {TestKey, 0, 0, 9, 0});
    // Removal by id disregards the count: peer holds two references and still goes in one call.
    keyring.RemoveKeysWithId(8);
    EXPECT_FALSE(keyring.GetPeerKey(peer));
    EXPECT_FALSE(keyring.GetPeerKey(Peer(1001)));
    EXPECT_TRUE(keyring.GetPeerKey(Peer(1002)));
    // This was the last reference, so the entry itself disappears.
    EXPECT_TRUE(keyring.RemovePeerKey(Peer(1002), TestKey, 9));
    EXPECT_FALSE(keyring.GetPeerKey(Peer(1002)));

    keyring.SetCommunicationValue(12, true);
    EXPECT_EQ(keyring.GetCommunicationValue(), 12u);
    // With false the value is unset, and the 12 passed along is not kept.
    keyring.SetCommunicationValue(12, false);
    EXPECT_FALSE(keyring.GetCommunicationValue());
}

TEST(P2PEndpoint, ComparesFamilyAddressPortAndScope) {
    const Endpoint a = Peer(5);
    EXPECT_EQ(a.Family(), AF_INET);
    EXPECT_EQ(a.Port(), 5);
    EXPECT_EQ(a.Length(), 16u);
    EXPECT_EQ(a.ToString(), "127.0.0.1:5");
    EXPECT_FALSE(Endpoint::FromIPv4("not an address", 1));
    EXPECT_TRUE(a == Peer(5));
    EXPECT_FALSE(a == Peer(6));
    // The address decides before the port: .1 with port 5 sorts ahead of .2 with port 1.
    EXPECT_TRUE(*Endpoint::FromIPv4("127.0.0.1", 5) < *Endpoint::FromIPv4("127.0.0.2", 1));
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(9);
    six.sin6_addr = in6addr_loopback;
    six.sin6_scope_id = 3;
    const Endpoint b = Endpoint::FromRaw(&six, sizeof(six));
    EXPECT_EQ(b.Length(), 28u);
    EXPECT_EQ(b.Port(), 9);
    EXPECT_EQ(b.ScopeId(), 3u);
    EXPECT_EQ(b.Address()[15], 1);
    EXPECT_TRUE(a < b);
    // More bytes than a sockaddr_storage holds, which is 128 on Linux, so FromRaw has to cope with
    // overlong input. With family 0 the port reads as 0.
    std::uint8_t big[200] = {};
    const Endpoint clipped = Endpoint::FromRaw(big, sizeof(big));
    EXPECT_EQ(clipped.Port(), 0);
}

TEST(P2PCodec, ResolveLocalCachesAtMost256Peers) {
    FramingCodec codec{std::make_shared<Keyring>(), nullptr};
    const AddressPair first = codec.ResolveLocal(Peer(1));
    EXPECT_EQ(first.family, static_cast<std::uint32_t>(AF_INET));
    EXPECT_EQ(first.local[0], 127);
    EXPECT_EQ(first.remote[0], 127);
    EXPECT_EQ(first.remote[3], 1);
    // These endpoints share one address, yet each port takes its own entry, so together with port
    // 1 the cache holds 256.
    for (std::uint16_t port = 2; port <= 256; ++port) {
        codec.ResolveLocal(Peer(port));
    }
    EXPECT_EQ(codec.CachedPeers(), 256u);
    codec.ResolveLocal(Peer(100));
    EXPECT_EQ(codec.CachedPeers(), 256u);
    // A peer beyond the limit empties the cache and leaves just its own entry, so the count falls
    // from 256 to 1.
    codec.ResolveLocal(Peer(257));
    EXPECT_EQ(codec.CachedPeers(), 1u);
    // A peer the host cannot reach stays cached with no local address.
    const AddressPair odd = codec.ResolveLocal(Endpoint::FromRaw("\x01\x00", 2));
    EXPECT_EQ(odd.local, (std::array<std::uint8_t, 16>{}));
    EXPECT_EQ(codec.CachedPeers(), 2u);
}

TEST(P2PCodec, ShowsAtMost16SinglePortFramesToTheObserver) {
    int seen = 0;
    FramingCodec codec{std::make_shared<Keyring>(),
                       [&](std::span<const std::uint8_t> bytes, const Endpoint& from) {
                           EXPECT_EQ(bytes.size(), 5u);
                           EXPECT_EQ(from, Peer(7));
                           ++seen;
                       }};
    // 0xC3 is 0x80, 0x40 for a single port, and nibble 3. The one port is reported as both source
    // and destination, and the observer gets all five raw bytes.
    const std::uint8_t single[] = {0xFF, 0xC3, 0x12, 0x34, 0x55};
    // The limit holds back the observer, not the decoder: frames 17 to 20 still decode.
    for (int i = 0; i < 20; ++i) {
        const Frame frame = codec.Decode(single, sizeof(single), Peer(7));
        EXPECT_EQ(frame.kind, FrameKind::Datagram);
        EXPECT_EQ(frame.source_port, 0x1234);
        EXPECT_EQ(frame.destination_port, 0x1234);
    }
    EXPECT_EQ(seen, 16);
}

} // namespace
} // namespace Core::Net::P2P
