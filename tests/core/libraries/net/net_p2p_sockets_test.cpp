// The network library's exports on P2P sockets, called as the game calls them: keys and the
// communication value through sceNetIoctl, protection through the socket options, datagrams and
// streams over the one transport (which talks to itself on 127.0.0.1:3658 here).
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "core/emulator_settings.h"
#include "core/libraries/net/net.h"
#include "core/libraries/net/net_errno.h"
#include "core/libraries/net/net_kernel.h"
#include "core/libraries/net/net_p2p.h"
#include "core/net/object_table.h"
#include "support/logged_test.h"
#include "support/net_records.h"

namespace Libraries::Net {
namespace {

constexpr std::int32_t Code(std::uint32_t e) {
    return static_cast<std::int32_t>(0x80410100u | e);
}

constexpr std::int32_t DgramP2P = 6, StreamP2P = 10;
constexpr std::int32_t SolSocket = 0xFFFF, UseCrypto = 0x20000, UseSignature = 0x40000;
constexpr std::uint16_t TransportPort = 3658;

// The port field, then the virtual port of a datagram address or the UDP port of a stream one.
using Test::GuestIPv4;

std::uint16_t Field(const OrbisNetSockaddr& a, int offset) {
    std::uint16_t v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(&a) + offset, 2);
    return ntohs(v);
}

// The key record for a peer (host order), key bytes key0, key0 + 1, ...
std::array<std::uint8_t, 36> KeyRecord(std::uint32_t host_order_address, std::uint16_t port,
                                       std::uint8_t key0, std::uint8_t id) {
    return Test::P2PKeyRequest(htonl(host_order_address), htons(port), key0, id);
}

class P2PSockets : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        settings = std::make_shared<EmulatorSettingsImpl>();
        settings->network.enable_upnp.value = false;
        EmulatorSettingsImpl::SetInstance(settings);
        InstallKernelIntegration();
    }
    void TearDown() override {
        // The keyring outlives the test: its communication value goes.
        if (!opened.empty()) {
            sceNetIoctl(opened.front(), 0x200050D9, nullptr);
        }
        for (const OrbisNetId s : opened) {
            sceNetSocketClose(s);
        }
        StopP2P();
        Core::Net::SetDescriptorHooks({});
        SetErrnoHook(nullptr);
        SetKernelIntegration({});
        EmulatorSettingsImpl::SetInstance(nullptr);
        LoggedTest::TearDown();
    }
    OrbisNetId Open(std::int32_t type, const char* name = nullptr) {
        const OrbisNetId s = sceNetSocket(name, 2, type, 0);
        EXPECT_GE(s, 0) << std::hex << s;
        if (s >= 0) {
            opened.push_back(s);
        }
        return s;
    }
    static void Protect(OrbisNetId s, std::int32_t crypto, std::int32_t signature) {
        EXPECT_EQ(sceNetSetsockopt(s, SolSocket, UseCrypto, &crypto, 4), 0);
        EXPECT_EQ(sceNetSetsockopt(s, SolSocket, UseSignature, &signature, 4), 0);
        std::int32_t value = -1;
        std::uint32_t length = 4;
        EXPECT_EQ(sceNetGetsockopt(s, SolSocket, UseCrypto, &value, &length), 0);
        EXPECT_EQ(value, crypto != 0 ? 1 : 0);
        EXPECT_EQ(sceNetGetsockopt(s, SolSocket, UseSignature, &value, &length), 0);
        EXPECT_EQ(value, signature != 0 ? 1 : 0);
    }
    // Waits through an epoll of the library until s is readable.
    static bool WaitReadable(OrbisNetId s) {
        const OrbisNetId eid = sceNetEpollCreate("wait", 0);
        OrbisNetEpollEvent event{};
        event.events = 0x1;
        event.data = 77;
        EXPECT_EQ(sceNetEpollControl(eid, 1, s, &event), 0);
        OrbisNetEpollEvent out{};
        const std::int32_t n = sceNetEpollWait(eid, &out, 1, 5'000'000);
        sceNetEpollDestroy(eid);
        return n == 1 && out.ident == static_cast<std::uint64_t>(s) && out.data == 77 &&
               (out.events & 0x1) != 0;
    }

    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::vector<OrbisNetId> opened;
};

TEST_F(P2PSockets, ProtectedDatagramsNeedTheKeysTheGameInstalls) {
    const OrbisNetId a = Open(DgramP2P, "a");
    const OrbisNetId b = Open(DgramP2P, "b");
    ASSERT_EQ(GetRunningP2PPort(), TransportPort);
    OrbisNetSockaddr at_a = GuestIPv4(0, TransportPort, 1001);
    OrbisNetSockaddr at_b = GuestIPv4(0, TransportPort, 1002);
    ASSERT_EQ(sceNetBind(a, &at_a, 16), 0);
    ASSERT_EQ(sceNetBind(b, &at_b, 16), 0);
    Protect(a, 1, 1);

    // No key for the peer yet: the frame goes out unprotected and arrives.
    OrbisNetSockaddr to_b = GuestIPv4(INADDR_LOOPBACK, TransportPort, 1002);
    EXPECT_EQ(sceNetSendto(a, "early", 5, 0, &to_b, 16), 5);
    ASSERT_TRUE(WaitReadable(b));
    char buffer[64] = {};
    EXPECT_EQ(sceNetRecvfrom(b, buffer, sizeof(buffer), 0x80, nullptr, nullptr), 5);
    EXPECT_EQ(sceNetRecvfrom(b, buffer, sizeof(buffer), 0x80, nullptr, nullptr), Code(35));

    // The key for this host's own transport, and a communication value.
    auto key = KeyRecord(INADDR_LOOPBACK, TransportPort, 0x30, 4);
    ASSERT_EQ(sceNetIoctl(a, 0xC02450CB, key.data()), 0);
    ASSERT_EQ(sceNetIoctl(b, 0xC01050D8, key.data() + 16), 0);
    EXPECT_EQ(sceNetSendto(a, "sealed", 6, 0, &to_b, 16), 6);
    ASSERT_TRUE(WaitReadable(b));
    OrbisNetSockaddr from{};
    std::uint32_t from_length = sizeof(from);
    ASSERT_EQ(sceNetRecvfrom(b, buffer, sizeof(buffer), 0, &from, &from_length), 6);
    EXPECT_EQ(std::string(buffer, 6), "sealed");
    EXPECT_EQ(from_length, 16u);
    EXPECT_EQ(Field(from, 2), TransportPort);
    EXPECT_EQ(Field(from, 8), 1001);

    // A reply from b: unprotected, a drops it, as it holds a key for b's side and asks for
    // protection; protected, it comes back. A connected datagram socket refuses a second peer.
    OrbisNetSockaddr to_a = GuestIPv4(INADDR_LOOPBACK, TransportPort, 1001);
    ASSERT_EQ(sceNetConnect(b, &to_a, 16), 0);
    EXPECT_EQ(sceNetConnect(b, &to_a, 16), Code(56));
    EXPECT_EQ(sceNetSend(b, "plain", 5, 0), 5);
    Protect(b, 1, 1);
    EXPECT_EQ(sceNetSend(b, "back", 4, 0), 4);
    ASSERT_TRUE(WaitReadable(a));
    EXPECT_EQ(sceNetRecv(a, buffer, sizeof(buffer), 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "back");
    EXPECT_EQ(sceNetRecv(a, buffer, sizeof(buffer), 0x80), Code(35)) << "the plain one came";
    OrbisNetSockaddr peer{};
    std::uint32_t peer_length = sizeof(peer);
    ASSERT_EQ(sceNetGetpeername(b, &peer, &peer_length), 0);
    EXPECT_EQ(Field(peer, 8), 1001);

    // Removing the key (the game's release) makes protected sends drop again.
    ASSERT_EQ(sceNetIoctl(a, 0xC02450CC, key.data()), 0);
    EXPECT_EQ(sceNetIoctl(a, 0xC02450CC, key.data()), Code(2));
    EXPECT_TRUE(LoggedContains("P2P ioctl 0xc02450cc failed: 2"));
    EXPECT_EQ(sceNetIoctl(a, 0xC02450E0, key.data()), Code(22));
    EXPECT_EQ(sceNetIoctl(a, 0xC00050CB, nullptr), Code(14));
    EXPECT_EQ(sceNetIoctl(a, 0x200050C8, nullptr), 0);
    // Ports: the running transport's UDP port in network order.
    std::array<std::uint8_t, 36> ports{};
    ASSERT_EQ(sceNetIoctl(a, 0xC00250CF, ports.data()), 0);
    EXPECT_EQ(ports[0] << 8 | ports[1], TransportPort);
    ASSERT_EQ(sceNetIoctl(a, 0x200050D9, nullptr), 0);
}

TEST_F(P2PSockets, TheOptionsDecideWhatTheWireCarries) {
    // A host socket stands for a remote peer and sees the frames as they leave.
    const int wire = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(wire, 0);
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(wire, reinterpret_cast<sockaddr*>(&here), sizeof(here)), 0);
    socklen_t size = sizeof(here);
    ASSERT_EQ(getsockname(wire, reinterpret_cast<sockaddr*>(&here), &size), 0);
    const std::uint16_t wire_port = ntohs(here.sin_port);

    const OrbisNetId s = Open(DgramP2P);
    OrbisNetSockaddr at = GuestIPv4(0, TransportPort, 1003);
    ASSERT_EQ(sceNetBind(s, &at, 16), 0);
    const auto next_frame = [wire] {
        std::vector<std::uint8_t> frame(2048);
        pollfd p{wire, POLLIN, 0};
        const ssize_t n = poll(&p, 1, 5000) == 1 ? recv(wire, frame.data(), frame.size(), 0) : -1;
        frame.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return frame;
    };
    const std::string text = "a plainly readable payload";
    OrbisNetSockaddr to = GuestIPv4(INADDR_LOOPBACK, wire_port, 9);
    // Protection asked for a peer without a key: the frame goes plain (type nibble 3).
    Protect(s, 1, 1);
    ASSERT_EQ(sceNetSendto(s, text.data(), text.size(), 0, &to, 16),
              static_cast<std::int32_t>(text.size()));
    const auto unkeyed = next_frame();
    ASSERT_GT(unkeyed.size(), 6u);
    EXPECT_EQ(unkeyed[1], 0x83);
    EXPECT_TRUE(std::search(unkeyed.begin(), unkeyed.end(), text.begin(), text.end()) !=
                unkeyed.end());

    auto key = KeyRecord(INADDR_LOOPBACK, wire_port, 0x50, 1);
    ASSERT_EQ(sceNetIoctl(s, 0xC02450CB, key.data()), 0);
    auto value_key = KeyRecord(0, 0, 0x11, 0);
    ASSERT_EQ(sceNetIoctl(s, 0xC01050D8, value_key.data() + 16), 0);

    // The socket's options, or the send's own requests (0x100000 encrypt, 0x200000 sign).
    struct Case {
        std::int32_t crypto, signature, flags;
        bool encrypted, signed_;
    };
    const Case cases[] = {
        {0, 0, 0, false, false},      {0, 1, 0, false, true},        {1, 0, 0, true, false},
        {1, 1, 0, true, true},        {0, 0, 0x100000, true, false}, {0, 0, 0x200000, false, true},
        {1, 0, 0x200000, true, true}, {0, 0, 0x300000, true, true},
    };
    std::size_t plain_size = 0;
    for (const Case& c : cases) {
        Protect(s, c.crypto, c.signature);
        ASSERT_EQ(sceNetSendto(s, text.data(), text.size(), c.flags, &to, 16),
                  static_cast<std::int32_t>(text.size()));
        const auto frame = next_frame();
        ASSERT_GT(frame.size(), 10u);
        EXPECT_EQ(frame[0], 0xFF);
        // The communication value is carried; the type nibble tells the protection.
        EXPECT_EQ(frame[1], 0xA3 + (c.encrypted ? 1 : 0) + (c.signed_ ? 2 : 0))
            << c.crypto << c.signature << " " << std::hex << c.flags;
        const bool plain =
            std::search(frame.begin(), frame.end(), text.begin(), text.end()) != frame.end();
        EXPECT_EQ(plain, !c.encrypted) << c.crypto << c.signature << " " << std::hex << c.flags;
        if (!c.encrypted && !c.signed_) {
            plain_size = frame.size();
        } else {
            EXPECT_GT(frame.size(), plain_size) << "a protected frame carries its tag";
        }
    }
    // The option needs a value, and a host socket has no key ioctl.
    EXPECT_EQ(sceNetSetsockopt(s, SolSocket, UseCrypto, nullptr, 0), Code(22));
    const OrbisNetId udp = Open(2);
    EXPECT_EQ(sceNetIoctl(udp, 0xC02450CB, key.data()), Code(22));
    EXPECT_EQ(sceNetIoctl(s, 0xC02450CC, key.data()), 0);
    close(wire);
}

TEST_F(P2PSockets, ProtectedStreamsBothWays) {
    // Both ends are this host's own transport. (A peer key, not the default one: the keyring
    // keeps a default key for the rest of the process.)
    const OrbisNetId listener = Open(StreamP2P, "listener");
    auto key = KeyRecord(INADDR_LOOPBACK, TransportPort, 0x70, 2);
    ASSERT_EQ(sceNetIoctl(listener, 0xC02450CB, key.data()), 0);
    Protect(listener, 1, 1);
    OrbisNetSockaddr at = GuestIPv4(0, 2000, 0);
    ASSERT_EQ(sceNetBind(listener, &at, 16), 0);
    ASSERT_EQ(sceNetListen(listener, 4), 0);
    // A stream socket the game bound itself may not connect.
    const OrbisNetId bound = Open(StreamP2P);
    OrbisNetSockaddr other = GuestIPv4(0, 2001, 0);
    ASSERT_EQ(sceNetBind(bound, &other, 16), 0);
    OrbisNetSockaddr to_listener = GuestIPv4(INADDR_LOOPBACK, 2000, TransportPort);
    EXPECT_EQ(sceNetConnect(bound, &to_listener, 16), Code(92));
    EXPECT_EQ(sceNetConnect(listener, &to_listener, 16), Code(45));

    const OrbisNetId client = Open(StreamP2P, "client");
    Protect(client, 1, 1);
    ASSERT_EQ(sceNetConnect(client, &to_listener, 16), 0);
    EXPECT_TRUE(LoggedContains("connect on an unbound P2P stream, bound implicitly"));
    ASSERT_TRUE(WaitReadable(listener));
    OrbisNetSockaddr from{};
    std::uint32_t from_length = sizeof(from);
    const OrbisNetId served = sceNetAccept(listener, &from, &from_length);
    ASSERT_GE(served, 0) << std::hex << served;
    opened.push_back(served);
    EXPECT_EQ(Field(from, 8), TransportPort);
    OrbisNetSockaddr client_name{};
    std::uint32_t name_length = sizeof(client_name);
    ASSERT_EQ(sceNetGetsockname(client, &client_name, &name_length), 0);
    EXPECT_EQ(Field(from, 2), Field(client_name, 2));

    const std::string ask(3000, 'q');
    ASSERT_EQ(sceNetSend(client, ask.data(), ask.size(), 0), 3000);
    std::string got;
    char buffer[4096];
    while (got.size() < ask.size()) {
        ASSERT_TRUE(WaitReadable(served));
        const std::int32_t n = sceNetRecv(served, buffer, sizeof(buffer), 0);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, ask);
    ASSERT_EQ(sceNetSend(served, "answer", 6, 0), 6);
    ASSERT_TRUE(WaitReadable(client));
    EXPECT_EQ(sceNetRecv(client, buffer, sizeof(buffer), 0), 6);
    EXPECT_EQ(std::string(buffer, 6), "answer");
    EXPECT_FALSE(LoggedContains("protection failed"));
    EXPECT_EQ(sceNetIoctl(listener, 0xC02450CC, key.data()), 0);
    // No key reaches the log.
    EXPECT_FALSE(LoggedContains("707172737475"));
}

} // namespace
} // namespace Libraries::Net
