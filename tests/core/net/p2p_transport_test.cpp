#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "core/net/p2p_transport.h"
#include "core/net/udp_relay.h"

namespace Core::Net::P2P {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const Key TestKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

Endpoint Loopback(std::uint16_t port) {
    return *Endpoint::FromIPv4("127.0.0.1", port);
}

std::shared_ptr<Transport> Start(TransportConfig config = {}, std::uint16_t port = 0,
                                 Host::Error* error_out = nullptr) {
    auto keyring = std::make_shared<Keyring>();
    keyring->SetDefaultKey(TestKey);
    keyring->SetCommunicationValue(0x5EED, true);
    Host::Error error = 0;
    auto transport = Transport::Create(
        AF_INET, Loopback(port), std::make_unique<FramingCodec>(keyring, nullptr), config, &error);
    if (error_out != nullptr) {
        *error_out = error;
    } else {
        EXPECT_EQ(error, 0u);
    }
    return transport;
}

// Waits until one of the readiness levels is up, at most `limit`.
bool WaitFor(const Readiness& readiness, bool readable, bool writable,
             std::chrono::milliseconds limit = 2000ms) {
    pollfd entries[2] = {{readable ? readiness.readable.read_fd : -1, POLLIN, 0},
                         {writable ? readiness.writable.read_fd : -1, POLLIN, 0}};
    return poll(entries, 2, static_cast<int>(limit.count())) > 0;
}

template <typename F>
bool Eventually(F&& condition, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes data(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& byte : data) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

// Sends `out` and receives `expected` bytes on one socket, waiting on its readiness.
void Pump(StreamSocket& socket, const Bytes& out, Bytes& in, std::size_t expected) {
    std::size_t sent = 0;
    std::vector<std::uint8_t> buffer(65536);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while ((sent < out.size() || in.size() < expected) && std::chrono::steady_clock::now() < end) {
        bool moved = false;
        if (sent < out.size()) {
            const StreamResult r = socket.Send(out.data() + sent, out.size() - sent);
            ASSERT_TRUE(r.error == 0 || r.error == Host::ErrEWOULDBLOCK) << r.error;
            sent += r.count;
            moved |= r.count > 0;
        }
        const StreamResult r = socket.Receive(buffer.data(), buffer.size(), false);
        ASSERT_TRUE(r.error == 0 || r.error == Host::ErrEWOULDBLOCK) << r.error;
        in.insert(in.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.count));
        moved |= r.count > 0;
        if (!moved) {
            WaitFor(*socket.GetReadiness(), true, sent < out.size(), 100ms);
        }
    }
}

struct StreamPair {
    std::shared_ptr<Transport> left = Start();
    std::shared_ptr<Transport> right = Start();
    std::shared_ptr<StreamSocket> listener;
    std::shared_ptr<StreamSocket> client;
    std::shared_ptr<StreamSocket> server;

    void Open(Protection protection = {}) {
        listener = right->NewStreamSocket();
        listener->SetProtection(protection);
        ASSERT_EQ(listener->Bind(7), 0u);
        ASSERT_EQ(listener->Listen(4), 0u);
        client = left->NewStreamSocket();
        client->SetProtection(protection);
        ASSERT_EQ(client->Connect(Loopback(right->Port()), 7), 36u);
        ASSERT_TRUE(WaitFor(*listener->GetReadiness(), true, false));
        Endpoint peer;
        std::uint16_t peer_port = 0;
        auto [accepted, error] = listener->Accept(&peer, &peer_port);
        ASSERT_EQ(error, 0u);
        server = accepted;
        EXPECT_EQ(peer.Port(), left->Port());
        EXPECT_EQ(peer_port, client->LocalPort());
        EXPECT_EQ(server->LocalPort(), 7);
        ASSERT_TRUE(Eventually([&] { return client->Status() == 0; }));
        EXPECT_EQ(server->Status(), 0u);
    }
};

TEST(P2PTransport, CarriesEightMebibytesEachWayWithBothProtections) {
    StreamPair pair;
    pair.Open({true, true});
    const Bytes to_right = Pattern(8 << 20, 1);
    const Bytes to_left = Pattern(8 << 20, 2);
    Bytes at_right;
    Bytes at_left;
    std::thread right([&] { Pump(*pair.server, to_left, at_right, to_right.size()); });
    Pump(*pair.client, to_right, at_left, to_left.size());
    right.join();
    EXPECT_TRUE(at_right == to_right);
    EXPECT_TRUE(at_left == to_left);

    // An orderly close: the peer reads the end, and the connections leave the tables.
    pair.client->Shutdown(1);
    ASSERT_TRUE(WaitFor(*pair.server->GetReadiness(), true, false));
    std::uint8_t byte;
    EXPECT_EQ(pair.server->Receive(&byte, 1, false).count, 0u);
    EXPECT_NE(pair.server->Poll() & PollBit::HangUp, 0u);
    pair.server->Close();
    pair.client->Close();
    EXPECT_TRUE(Eventually([&] { return pair.right->ConnectionCount() == 0; }));
    EXPECT_TRUE(Eventually([&] { return pair.left->ConnectionCount() == 0; }, 5000ms));
}

TEST(P2PTransport, ASynWithNoListenerIsRefusedAndAFullBacklogDropsTheSyn) {
    StreamPair pair;
    auto lone = pair.left->NewStreamSocket();
    EXPECT_EQ(lone->Connect(Loopback(pair.right->Port()), 99), 36u);
    // A peer that never answers keeps the attempt going.
    Host::Error open_error = 0;
    const int silent_fd = Host::OpenSocket(AF_INET, SOCK_DGRAM, 0, &open_error);
    const Endpoint here = Loopback(0);
    ASSERT_EQ(Host::Bind(silent_fd, static_cast<const sockaddr*>(here.Raw()), here.Length()), 0u);
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof(bound);
    getsockname(silent_fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
    auto waiting = pair.left->NewStreamSocket();
    const Endpoint silent = Endpoint::FromRaw(&bound, bound_length);
    EXPECT_EQ(waiting->Connect(silent, 99), 36u);
    EXPECT_EQ(waiting->Connect(silent, 99), 37u);
    EXPECT_EQ(waiting->Status(), 36u);
    Host::Close(silent_fd);
    ASSERT_TRUE(Eventually([&] { return lone->Status() == 61u; }));
    EXPECT_NE(lone->Poll() & PollBit::Error, 0u);
    EXPECT_EQ(lone->Connect(Loopback(pair.right->Port()), 99), 56u);

    auto listener = pair.right->NewStreamSocket();
    ASSERT_EQ(listener->Listen(0), 0u);
    EXPECT_EQ(listener->Backlog(), 1u);
    ASSERT_EQ(listener->Listen(1000), 0u);
    EXPECT_EQ(listener->Backlog(), 64u);
    ASSERT_EQ(listener->Listen(1), 0u);
    EXPECT_GE(listener->LocalPort(), Transport::FirstStreamPort);
    auto first = pair.left->NewStreamSocket();
    auto second = pair.left->NewStreamSocket();
    ASSERT_EQ(first->Connect(Loopback(pair.right->Port()), listener->LocalPort()), 36u);
    ASSERT_TRUE(Eventually([&] { return first->Status() == 0; }));
    ASSERT_EQ(second->Connect(Loopback(pair.right->Port()), listener->LocalPort()), 36u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(second->Status(), 36u);
    // Accepting makes room; the retried SYN then gets in.
    EXPECT_EQ(listener->Accept(nullptr, nullptr).second, 0u);
    EXPECT_EQ(listener->Accept(nullptr, nullptr).second, 35u);
    ASSERT_TRUE(Eventually([&] { return second->Status() == 0; }, 4000ms));
    EXPECT_TRUE(WaitFor(*listener->GetReadiness(), true, false));
    auto [accepted, error] = listener->Accept(nullptr, nullptr);
    EXPECT_EQ(error, 0u);
    // Closing the listener resets what still waits in its queue.
    auto third = pair.left->NewStreamSocket();
    ASSERT_EQ(third->Connect(Loopback(pair.right->Port()), listener->LocalPort()), 36u);
    ASSERT_TRUE(Eventually([&] { return third->Status() == 0; }));
    listener->Close();
    EXPECT_TRUE(Eventually([&] { return third->Status() == 54u; }));
}

TEST(P2PTransport, PortsInUseAndCursorsThatWrap) {
    auto transport = Start();
    Host::Error error = 0;
    auto again = Start({}, transport->Port(), &error);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(error, 48u);

    auto a = transport->NewStreamSocket();
    auto b = transport->NewStreamSocket();
    EXPECT_EQ(a->Bind(5000), 0u);
    EXPECT_EQ(b->Bind(5000), 48u);
    EXPECT_EQ(a->Bind(5001), 22u);
    auto d1 = transport->NewDatagramSocket();
    auto d2 = transport->NewDatagramSocket();
    EXPECT_EQ(d1->Bind(40), 0u);
    EXPECT_EQ(d2->Bind(40), 48u);
    EXPECT_EQ(d1->Bind(41), 22u);
    a->Close();
    EXPECT_EQ(b->Bind(5000), 0u);

    // Nothing holds the candidates here, so each call moves the cursor on by one.
    std::uint16_t last = 0;
    for (int i = 0; i < 16384; ++i) {
        last = transport->AllocatePort(true);
    }
    EXPECT_EQ(last, 65535);
    EXPECT_EQ(transport->AllocatePort(true), Transport::FirstStreamPort);
    for (int i = 0; i < 17232; ++i) {
        last = transport->AllocatePort(false);
    }
    EXPECT_EQ(last, Transport::LastDatagramPort);
    EXPECT_EQ(transport->AllocatePort(false), Transport::FirstDatagramPort);
}

TEST(P2PTransport, DatagramPortsQueuesFiltersTruncationAndPeek) {
    auto left = Start();
    auto right = Start();
    auto sender = left->NewDatagramSocket();
    auto other = left->NewDatagramSocket();
    auto receiver = right->NewDatagramSocket();
    ASSERT_EQ(receiver->Bind(9), 0u);
    EXPECT_EQ(sender->LocalPort(), 0);
    const Bytes hello = Pattern(100, 3);
    const Endpoint to = Loopback(right->Port());
    EXPECT_EQ(sender->SendTo(hello.data(), hello.size(), nullptr, 0, 0).error, 39u);
    EXPECT_EQ(sender->SendTo(hello.data(), hello.size(), &to, 9, 0x101).count, 100u);
    EXPECT_EQ(sender->LocalPort(), Transport::FirstDatagramPort);
    EXPECT_EQ(sender->SendTo(hello.data(), hello.size(), &to, 0, 0).error, 49u);
    ASSERT_TRUE(WaitFor(*receiver->GetReadiness(), true, false));
    EXPECT_EQ(receiver->Poll(), PollBit::Readable | PollBit::Writable);

    Bytes buffer(40);
    Endpoint from;
    std::uint16_t from_port = 0;
    EXPECT_EQ(receiver->ReceiveFrom(buffer.data(), buffer.size(), true, &from, &from_port).count,
              40u);
    EXPECT_EQ(from.Port(), left->Port());
    EXPECT_EQ(from_port, Transport::FirstDatagramPort);
    Bytes whole(2000);
    EXPECT_EQ(receiver->ReceiveFrom(whole.data(), whole.size(), true, nullptr, nullptr).count,
              100u);
    EXPECT_EQ(receiver->ReceiveFrom(buffer.data(), buffer.size(), false, nullptr, nullptr).count,
              40u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), hello.begin()));
    // The rest of a truncated datagram is gone.
    EXPECT_EQ(receiver->ReceiveFrom(whole.data(), whole.size(), false, nullptr, nullptr).error,
              35u);
    EXPECT_EQ(receiver->Poll(), PollBit::Writable);

    // The queue holds 40960 payload bytes; more is dropped.
    const Bytes block = Pattern(1000, 4);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(sender->SendTo(block.data(), block.size(), &to, 9, 0).count, 1000u);
    }
    std::this_thread::sleep_for(200ms);
    int queued = 0;
    while (receiver->ReceiveFrom(whole.data(), 1000, false, nullptr, nullptr).count == 1000) {
        ++queued;
    }
    EXPECT_EQ(queued, 40);

    // A connected socket takes only its peer's port.
    ASSERT_EQ(receiver->Connect(Loopback(left->Port()), Transport::FirstDatagramPort), 0u);
    EXPECT_EQ(other->SendTo(hello.data(), hello.size(), &to, 9, 0).count, 100u);
    EXPECT_EQ(sender->SendTo(block.data(), 10, &to, 9, 0).count, 10u);
    ASSERT_TRUE(WaitFor(*receiver->GetReadiness(), true, false));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(receiver->ReceiveFrom(whole.data(), whole.size(), false, nullptr, nullptr).count,
              10u);
    EXPECT_EQ(receiver->ReceiveFrom(whole.data(), whole.size(), false, nullptr, nullptr).error,
              35u);
    Endpoint peer;
    std::uint16_t peer_port = 0;
    EXPECT_TRUE(receiver->PeerAddress(&peer, &peer_port));
    EXPECT_EQ(peer_port, Transport::FirstDatagramPort);
}

TEST(P2PTransport, ControlClassesHoldAtMost256Packets) {
    TransportConfig config;
    config.classify = [](std::span<const std::uint8_t> payload) {
        return payload.empty() ? std::size_t{0} : std::size_t{payload[0]};
    };
    auto left = Start();
    auto right = Start(config);
    const Endpoint to = Loopback(right->Port());
    for (std::uint8_t cls = 0; cls < 4; ++cls) {
        for (int i = 0; i < 300; ++i) {
            const std::uint8_t packet[3] = {cls, static_cast<std::uint8_t>(i), 0x55};
            ASSERT_EQ(left->SendControl(packet, sizeof(packet), to), 0u);
        }
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(200ms);
    for (std::uint8_t cls = 0; cls < 4; ++cls) {
        std::vector<std::uint8_t> payload;
        Endpoint sender;
        int count = 0;
        while (right->PopControl(cls, &payload, &sender)) {
            EXPECT_EQ(payload[0], cls);
            EXPECT_EQ(payload[1], static_cast<std::uint8_t>(count));
            EXPECT_EQ(sender.Port(), left->Port());
            ++count;
        }
        EXPECT_EQ(count, cls < 3 ? 256 : 0) << int(cls);
    }
}

TEST(P2PTransport, AStoppedTransportLivesWhileASocketHoldsIt) {
    auto left = Start();
    auto right = Start();
    auto receiver = right->NewDatagramSocket();
    ASSERT_EQ(receiver->Bind(3), 0u);
    const std::uint16_t port = right->Port();
    std::weak_ptr<Transport> alive = right;
    right.reset();
    EXPECT_FALSE(alive.expired());
    auto sender = left->NewDatagramSocket();
    const Endpoint to = Loopback(port);
    ASSERT_EQ(sender->SendTo(reinterpret_cast<const std::uint8_t*>("hi"), 2, &to, 3, 0).count, 2u);
    ASSERT_TRUE(WaitFor(*receiver->GetReadiness(), true, false));
    receiver.reset();
    EXPECT_TRUE(alive.expired());
}

TEST(P2PTransport, CarriesAStreamThroughALossyRelay) {
    for (const std::uint32_t seed : {1u, 2u}) {
        auto left = Start();
        auto right = Start();
        ::Test::UdpRelay relay(right->Port(), seed, {});
        auto listener = right->NewStreamSocket();
        listener->SetProtection({true, true});
        ASSERT_EQ(listener->Listen(4), 0u);
        auto client = left->NewStreamSocket();
        client->SetProtection({true, true});
        ASSERT_EQ(client->Connect(Loopback(relay.PortForA()), listener->LocalPort()), 36u);
        std::shared_ptr<StreamSocket> server;
        ASSERT_TRUE(Eventually(
            [&] {
                server = listener->Accept(nullptr, nullptr).first;
                return server != nullptr;
            },
            20000ms));
        const Bytes to_right = Pattern(1 << 20, 5);
        const Bytes to_left = Pattern(1 << 20, 6);
        Bytes at_right;
        Bytes at_left;
        std::thread other([&] { Pump(*server, to_left, at_right, to_right.size()); });
        Pump(*client, to_right, at_left, to_left.size());
        other.join();
        EXPECT_TRUE(at_right == to_right) << "seed " << seed;
        EXPECT_TRUE(at_left == to_left) << "seed " << seed;
        EXPECT_GT(relay.Dropped(), 0u);
    }
}

} // namespace
} // namespace Core::Net::P2P
