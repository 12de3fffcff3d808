// The test server's signaling stand-in: control frames in, the endpoint table and the echo out,
// in each of its modes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/net/p2p_frame.h"
#include "vosnet_server/signaling_service.h"

namespace {

using namespace Core::Net::P2P;
using VosNetTest::EchoMode;

// A bare UDP client on loopback that speaks the control framing through the same codec type for
// both directions. It owns its socket from construction to destruction.
class Udp {
public:
    Udp() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // Binding to port 0 lets the system choose, so the real port has to be read back. It stays
        // in network order, which lets the test compare it with the echoed bytes unconverted.
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = address.sin_port;
    }
    ~Udp() {
        ::close(fd);
    }
    void SendInfo(std::uint16_t to, const char* online_id, std::uint32_t advertised) {
        // Byte 0 is 1, bytes 1 to 16 hold the id padded with zeros, and bytes 17 to 20 the
        // advertised address. An id may therefore take at most 16 bytes: "alice" fills 1 to 5 and
        // leaves 6 to 16 zero.
        std::uint8_t packet[21] = {1};
        std::memcpy(packet + 1, online_id, std::strlen(online_id));
        std::memcpy(packet + 17, &advertised, 4);
        const auto frame = codec.EncodeControl(packet, sizeof(packet));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(to);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&address),
                 sizeof(address));
    }
    // The control payload that arrives within `ms` and the port it came from (network order).
    std::optional<std::pair<std::vector<std::uint8_t>, std::uint16_t>> Receive(int ms) {
        // poll bounds the wait, since recvfrom on this blocking socket would hang in the silent
        // mode. A time-out and a poll error both come back as nullopt.
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, ms) <= 0) {
            return std::nullopt;
        }
        std::uint8_t buffer[512];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t got =
            ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
        const Frame frame =
            codec.Decode(buffer, static_cast<std::size_t>(got), Endpoint::FromRaw(&from, length));
        return std::make_pair(frame.payload, from.sin_port);
    }

    int fd = -1;
    std::uint16_t port = 0; // network order
    FramingCodec codec{std::make_shared<Keyring>(), nullptr};
};

TEST(SignalingService, RecordsAndEchoesInEachMode) {
    VosNetTest::SignalingService service;
    // Port 0 leaves the choice to the system; Port() then gives the number in host order, hence
    // the htons in the comparisons below.
    ASSERT_TRUE(service.Start(0));
    Udp client;
    client.SendInfo(service.Port(), "alice", 0x0500000a);
    const auto echo = client.Receive(5000);
    ASSERT_TRUE(echo);
    // The echo is the sender's endpoint as the service saw it: four address bytes, then two port
    // bytes, both in network order.
    std::vector<std::uint8_t> expected(6);
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    std::memcpy(expected.data(), &loopback, 4);
    std::memcpy(expected.data() + 4, &client.port, 2);
    EXPECT_EQ(echo->first, expected);
    EXPECT_EQ(echo->second, htons(service.Port()));
    const auto record = service.Endpoint("alice");
    ASSERT_TRUE(record);
    // The advertised value and the observed address are kept apart: the record holds 0x0500000a as
    // sent, next to the loopback address the datagram came from.
    EXPECT_EQ(record->advertised, 0x0500000au);
    EXPECT_EQ(record->address, loopback);
    EXPECT_EQ(record->port, client.port);

    service.SetMode(EchoMode::FromOtherPort);
    client.SendInfo(service.Port(), "bob", 0);
    const auto other = client.Receive(5000);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->first, expected);
    // Same payload as before, but the source port must differ from the one the client sent to.
    EXPECT_NE(other->second, htons(service.Port()));

    service.SetMode(EchoMode::Silent);
    client.SendInfo(service.Port(), "carol", 0);
    // Waiting out the 200 ms also gives the service time to store the record that the next line
    // looks up.
    EXPECT_FALSE(client.Receive(200));
    EXPECT_TRUE(service.Endpoint("carol"));
    // alice, bob and carol: a change of mode keeps the earlier records.
    EXPECT_EQ(service.Records().size(), 3u);
    service.Stop();
}

} // namespace
