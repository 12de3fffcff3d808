#include <poll.h>
#include <sys/socket.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/net/p2p_transport.h"
#include "core/net/udp_relay.h"

namespace Core::Net::P2P {

namespace P2pTransportFile {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const Key TestKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

Endpoint Loopback(std::uint16_t port) {
    return *Endpoint::FromIPv4("127.0.0.1", port);
}

// Port 0 binds to a free port, which callers read back with Port(). A caller that expects failure
// passes error_out; without it an error counts as a test failure here.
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
    // poll skips entries with a negative descriptor, so a level that was not asked for cannot end
    // the wait. A timeout gives 0 and so false.
    pollfd entries[2] = {{readable ? readiness.readable.read_fd : -1, POLLIN, 0},
                         {writable ? readiness.writable.read_fd : -1, POLLIN, 0}};
    return poll(entries, 2, static_cast<int>(limit.count())) > 0;
}

// Stops at the first true, so a condition with side effects is not run again after it succeeds.
// The extra call after the deadline catches a change made during the last sleep.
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

// The next connection the listener accepts within `limit`, or none.
std::shared_ptr<StreamSocket> AcceptWithin(StreamSocket& listener,
                                           std::chrono::milliseconds limit) {
    std::shared_ptr<StreamSocket> accepted;
    Eventually(
        [&] {
            accepted = listener.Accept(nullptr, nullptr).first;
            return accepted != nullptr;
        },
        limit);
    return accepted;
}

// Fills the block from a linear congruential generator that wraps modulo 2^32. The same seed gives
// the same bytes, so a lost, repeated or swapped piece shows up in a comparison.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes data(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& byte : data) {
        x = x * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the top eight are used:
        // 0xAB123456 gives 0xAB.
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

// Sends `out` and receives `expected` bytes on one socket, waiting on its readiness.
void Pump(StreamSocket& socket, const Bytes& out, Bytes& in, std::size_t expected) {
    std::size_t sent = 0;
    std::vector<std::uint8_t> buffer(65536);
    const auto end = std::chrono::steady_clock::now() + 60s;
    // Both directions advance in one loop, so neither end leaves the other's data unread. Reaching
    // the 60 s deadline ends the loop quietly, and the caller's comparison of the bytes then
    // fails.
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
            // Writability is waited for only while bytes remain to be sent: free send space would
            // otherwise end the wait at once and make the loop spin. The 100 ms cap lets the
            // deadline be checked.
            WaitFor(*socket.GetReadiness(), true, sent < out.size(), 100ms);
        }
    }
}

// The sockets are null until Open has run. Members are destroyed in reverse order, so the sockets
// go before the transports they came from.
struct StreamPair {
    std::shared_ptr<Transport> left = Start();
    std::shared_ptr<Transport> right = Start();
    std::shared_ptr<StreamSocket> listener;
    std::shared_ptr<StreamSocket> client;
    std::shared_ptr<StreamSocket> server;

    // Connects left to right through port 7 and leaves both ends established. It returns void
    // because the ASSERT macros need that.
    void Open(Protection protection = {}) {
        listener = right->NewStreamSocket();
        listener->SetProtection(protection);
        ASSERT_EQ(listener->Bind(7), 0u);
        ASSERT_EQ(listener->Listen(4), 0u);
        client = left->NewStreamSocket();
        client->SetProtection(protection);
        // Connect does not block: 36 reports an attempt under way, and Status() turns to 0 once it
        // is established.
        ASSERT_EQ(client->Connect(Loopback(right->Port()), 7), 36u);
        ASSERT_TRUE(WaitFor(*listener->GetReadiness(), true, false));
        Endpoint peer;
        std::uint16_t peer_port = 0;
        auto [accepted, error] = listener->Accept(&peer, &peer_port);
        ASSERT_EQ(error, 0u);
        server = accepted;
        // Two kinds of port are checked: Port() is the UDP port of the whole transport,
        // LocalPort() the stream port inside it.
        EXPECT_EQ(peer.Port(), left->Port());
        EXPECT_EQ(peer_port, client->LocalPort());
        EXPECT_EQ(server->LocalPort(), 7);
        ASSERT_TRUE(Eventually([&] { return client->Status() == 0; }));
        EXPECT_EQ(server->Status(), 0u);
    }
};

// The directions use different seeds, so data echoed back to its sender would not pass. The server
// end needs its own thread because Pump blocks until its end has sent and received everything.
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
    // The wait above matters: a count of 0 also comes back when there is nothing to read yet. Pump
    // has taken all the data, so what made the socket readable is the end.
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
    // A bound socket that is never read takes the SYNs without a reply; a closed port could make
    // the system report an error back instead.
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
    // A refused socket cannot be used for another attempt: Connect now gives 56, not 36.
    EXPECT_EQ(lone->Connect(Loopback(pair.right->Port()), 99), 56u);

    auto listener = pair.right->NewStreamSocket();
    // Listen keeps the backlog between 1 and 64 and may be called again on a listening socket. The
    // last call sets 1, so a single unaccepted connection fills the queue.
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
    // A dropped SYN gives no event to wait for, so time has to pass: second must be neither
    // connected nor refused afterwards.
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
    // third counts as connected once it is queued, before any Accept, so the close below can still
    // reset it.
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
    // A bound socket refuses a second Bind with 22, unlike the 48 for a port that another socket
    // holds.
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
    // If the first call gives p, the last of the 16384 gives p + 16383 = 65535, so p is 49152 and
    // the next call starts there again. The explicit binds above did not move the cursor.
    for (int i = 0; i < 16384; ++i) {
        last = transport->AllocatePort(true);
    }
    EXPECT_EQ(last, 65535);
    EXPECT_EQ(transport->AllocatePort(true), Transport::FirstStreamPort);
    // The datagram range holds 17232 ports, and its cursor is separate: the stream calls have not
    // moved it.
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
    // Sending from an unbound socket binds it to the next automatic port, here the first of the
    // range.
    EXPECT_EQ(sender->LocalPort(), Transport::FirstDatagramPort);
    EXPECT_EQ(sender->SendTo(hello.data(), hello.size(), &to, 0, 0).error, 49u);
    ASSERT_TRUE(WaitFor(*receiver->GetReadiness(), true, false));
    EXPECT_EQ(receiver->Poll(), PollBit::Readable | PollBit::Writable);

    Bytes buffer(40);
    Endpoint from;
    std::uint16_t from_port = 0;
    // A peek leaves the datagram queued: 40 of its 100 bytes come back here, then all 100 with the
    // larger buffer. Only the third read takes it out.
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
        // The sender reports success for all fifty, since dropping happens at the receiving queue.
        // 40 blocks make 40000 bytes and a 41st would make 41000, over 40960, so ten are lost.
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
    // Both senders share one transport and thus one UDP address, so only their datagram ports tell
    // them apart. The sizes, 100 and 10, show which one got through.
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
            // The queue keeps the oldest packets, so the numbers start at 0; if the oldest were
            // dropped, 300 - 256 = 44 would come first.
            EXPECT_EQ(payload[1], static_cast<std::uint8_t>(count));
            EXPECT_EQ(sender.Port(), left->Port());
            ++count;
        }
        // Classes 0 to 2 have queues. Packets of class 3 are not stored, and PopControl finds
        // none.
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
    // This drops the test's own reference. The bound receiver keeps the transport alive, and the
    // datagram below shows that it still receives.
    right.reset();
    EXPECT_FALSE(alive.expired());
    auto sender = left->NewDatagramSocket();
    const Endpoint to = Loopback(port);
    ASSERT_EQ(sender->SendTo(reinterpret_cast<const std::uint8_t*>("hi"), 2, &to, 3, 0).count, 2u);
    ASSERT_TRUE(WaitFor(*receiver->GetReadiness(), true, false));
    // The socket was the last owner, so the transport is gone when reset returns, with no need to
    // wait.
    receiver.reset();
    EXPECT_TRUE(alive.expired());
}

TEST(P2PTransport, CarriesAStreamThroughALossyRelay) {
    // Different seeds give different patterns of loss. The relay runs with its default faults: 5
    // percent dropped, 3 repeated, 5 reordered.
    for (const std::uint32_t seed : {1u, 2u}) {
        auto left = Start();
        auto right = Start();
        ::Test::UdpRelay relay(right->Port(), seed, {});
        auto listener = right->NewStreamSocket();
        listener->SetProtection({true, true});
        ASSERT_EQ(listener->Listen(4), 0u);
        auto client = left->NewStreamSocket();
        client->SetProtection({true, true});
        // The client connects to the relay, which passes frames on to right. The SYN or its answer
        // may be lost and tried again, hence the 20 s for the accept.
        ASSERT_EQ(client->Connect(Loopback(relay.PortForA()), listener->LocalPort()), 36u);
        const std::shared_ptr<StreamSocket> server = AcceptWithin(*listener, 20000ms);
        ASSERT_NE(server, nullptr);
        const Bytes to_right = Pattern(1 << 20, 5);
        const Bytes to_left = Pattern(1 << 20, 6);
        Bytes at_right;
        Bytes at_left;
        std::thread other([&] { Pump(*server, to_left, at_right, to_right.size()); });
        Pump(*client, to_right, at_left, to_left.size());
        other.join();
        EXPECT_TRUE(at_right == to_right) << "seed " << seed;
        EXPECT_TRUE(at_left == to_left) << "seed " << seed;
        // Without a dropped datagram the run would not have shown that lost data is sent again.
        EXPECT_GT(relay.Dropped(), 0u);
    }
}

// A host UDP socket on 127.0.0.1 that writes P2P frames of its own making: the key and the
// communication value it uses are the test's.
struct Injector {
    int fd = -1;
    // The address that this socket's frames come from; a receiving keyring files the sender's key
    // under it.
    Endpoint self;
    std::shared_ptr<Keyring> keyring = std::make_shared<Keyring>();
    // Built from keyring, so it has to stay declared after it: members are initialised in
    // declaration order.
    FramingCodec codec{keyring, nullptr};

    Injector() {
        Host::Error error = 0;
        fd = Host::OpenSocket(AF_INET, SOCK_DGRAM, 0, &error);
        const Endpoint here = Loopback(0);
        EXPECT_EQ(Host::Bind(fd, static_cast<const sockaddr*>(here.Raw()), here.Length()), 0u);
        sockaddr_storage bound{};
        socklen_t length = sizeof(bound);
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
        self = Endpoint::FromRaw(&bound, length);
        keyring->SetDefaultKey(TestKey);
        keyring->SetCommunicationValue(0x5EED, true);
    }
    ~Injector() {
        Host::Close(fd);
    }
    void Send(const Endpoint& to, std::uint16_t port, const std::string& text,
              Protection protection) {
        const auto frame =
            codec.EncodeDatagram(77, port, reinterpret_cast<const std::uint8_t*>(text.data()),
                                 text.size(), to, protection);
        ASSERT_TRUE(frame.has_value());
        ASSERT_EQ(sendto(fd, frame->data(), frame->size(), 0,
                         static_cast<const sockaddr*>(to.Raw()), to.Length()),
                  static_cast<ssize_t>(frame->size()));
    }
};

// {true, false} gives "E-" and {false, true} gives "-A". The result marks the payloads, so a
// received text tells how it was sent.
std::string ProtectionName(Protection p) {
    return std::string(p.encrypt ? "E" : "-") + (p.authenticate ? "A" : "-");
}

TEST(P2PTransport, AProtectedDatagramSocketTakesNothingLessFromASenderItHoldsAKeyFor) {
    // The receiving side holds a key for one sender only; both know the communication value,
    // which travels in the clear in every frame.
    auto keyring = std::make_shared<Keyring>();
    // No default key is set here, unlike in Start. The only key is the one added below for keyed's
    // address, which differs from stranger's by its port.
    keyring->SetCommunicationValue(0x5EED, true);
    Host::Error error = 0;
    auto right = Transport::Create(AF_INET, Loopback(0),
                                   std::make_unique<FramingCodec>(keyring, nullptr), {}, &error);
    ASSERT_EQ(error, 0u);
    Injector keyed;
    Injector stranger;
    keyring->AddPeerKey(keyed.self, {TestKey, 0, 0, 1, 0});
    const Endpoint to = Loopback(right->Port());

    const Protection kinds[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    std::vector<std::shared_ptr<DatagramSocket>> receivers;
    for (std::uint16_t i = 0; i < 4; ++i) {
        auto receiver = right->NewDatagramSocket();
        receiver->SetProtection(kinds[i]);
        // Bound first, then protected: the binding follows the socket.
        ASSERT_EQ(receiver->Bind(static_cast<std::uint16_t>(20 + i)), 0u);
        receivers.push_back(receiver);
    }
    // Changing the setting after the bind also counts, and the last call wins: receiver 0 ends up
    // without protection again.
    receivers[0]->SetProtection({true, true});
    receivers[0]->SetProtection({});

    for (std::uint16_t r = 0; r < 4; ++r) {
        for (const Protection sent : kinds) {
            stranger.Send(to, static_cast<std::uint16_t>(20 + r), "S" + ProtectionName(sent), sent);
            keyed.Send(to, static_cast<std::uint16_t>(20 + r), "K" + ProtectionName(sent), sent);
        }
        // Every receiver takes this one; what was sent before it has been dealt with by then.
        keyed.Send(to, static_cast<std::uint16_t>(20 + r), "END", {true, true});
    }
    for (std::uint16_t r = 0; r < 4; ++r) {
        std::set<std::string> got;
        // got outlives the polls, so texts collect over several rounds. A read error means the
        // queue is empty for now, and only END makes that final.
        const bool ended = Eventually([&] {
            char buffer[64];
            for (;;) {
                const StreamResult result =
                    receivers[r]->ReceiveFrom(reinterpret_cast<std::uint8_t*>(buffer),
                                              sizeof(buffer), false, nullptr, nullptr);
                if (result.error != 0) {
                    return got.contains("END");
                }
                got.emplace(buffer, result.count);
            }
        });
        ASSERT_TRUE(ended) << r;
        std::set<std::string> expected{"END"};
        for (const Protection sent : kinds) {
            if (kinds[r].MetBy(sent)) {
                expected.insert("K" + ProtectionName(sent));
            }
        }
        // Without a key nothing protected can be opened, and the clear is all it can speak.
        expected.insert("S--");
        EXPECT_EQ(got, expected) << "receiver " << ProtectionName(kinds[r]);
    }
}

// Rewrites the frames going through a relay as a sender without protection would send them.
std::vector<std::uint8_t> StripProtection(FramingCodec& codec, const Endpoint& from,
                                          std::vector<std::uint8_t> bytes) {
    Frame frame = codec.Decode(bytes.data(), bytes.size(), from);
    if (frame.kind != FrameKind::Segment) {
        return bytes;
    }
    // The payload is framed anew with no protection. If that fails the original bytes go on;
    // value_or moves from them only in that case.
    return codec.EncodeSegment(frame.payload.data(), frame.payload.size(), from, {})
        .value_or(std::move(bytes));
}

TEST(P2PTransport, AProtectedStreamTakesNoPlainSegmentsFromAPeerWithAKey) {
    TransportConfig quick;
    // Short retry times keep the test quick: with a cap of 400 ms, a 700 ms pause spans at least
    // one retry.
    quick.stream.initial_rto_ms = 200;
    quick.stream.max_rto_ms = 400;
    auto left = Start(quick);
    auto right = Start(quick);
    ::Test::UdpRelay relay(right->Port(), 1, {0, 0, 0});
    auto keyring = std::make_shared<Keyring>();
    keyring->SetDefaultKey(TestKey);
    keyring->SetCommunicationValue(0x5EED, true);
    FramingCodec codec(keyring, nullptr);
    // Frames are decoded as coming from left itself, the end that made them, not from the relay's
    // port.
    const Endpoint left_end = Loopback(left->Port());
    // Read by the relay's thread and set by the test's, so it has to be atomic.
    std::atomic<bool> strip{true};
    relay.SetRewrite([&](std::vector<std::uint8_t> bytes) {
        return strip ? StripProtection(codec, left_end, std::move(bytes)) : bytes;
    });

    auto listener = right->NewStreamSocket();
    listener->SetProtection({true, true});
    ASSERT_EQ(listener->Listen(4), 0u);
    auto client = left->NewStreamSocket();
    client->SetProtection({true, true});
    ASSERT_EQ(client->Connect(Loopback(relay.PortForA()), listener->LocalPort()), 36u);
    // Plain SYNs get no answer, not even a reset.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(client->Status(), 36u);
    EXPECT_EQ(listener->Accept(nullptr, nullptr).second, 35u);
    // From here the relay passes the client's retries untouched, and the same attempt completes
    // without a new Connect.
    strip = false;
    const std::shared_ptr<StreamSocket> server = AcceptWithin(*listener, 10000ms);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(Eventually([&] { return client->Status() == 0; }));

    // Once connected, plain data is not taken either; sent again protected, it arrives once.
    strip = true;
    const std::string text = "INJECTED-PLAIN";
    ASSERT_EQ(client->Send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()).count,
              text.size());
    std::this_thread::sleep_for(700ms);
    std::uint8_t buffer[64];
    EXPECT_EQ(server->Receive(buffer, sizeof(buffer), false).error, Host::ErrEWOULDBLOCK);
    strip = false;
    std::string got;
    ASSERT_TRUE(Eventually(
        [&] {
            const StreamResult r = server->Receive(buffer, sizeof(buffer), false);
            // A stream may deliver the text in pieces, so they are joined. The comparison
            // afterwards would also fail on extra bytes that came with them.
            got.append(reinterpret_cast<const char*>(buffer), r.count);
            return got.size() >= text.size();
        },
        10000ms));
    EXPECT_EQ(got, text);

    // A protected connect to a port nobody listens on is still refused: the reset comes back
    // as protected as the SYN.
    auto lone = left->NewStreamSocket();
    lone->SetProtection({true, true});
    // This one goes straight to right, past the relay, so nothing rewrites its frames.
    ASSERT_EQ(lone->Connect(Loopback(right->Port()), 99), 36u);
    EXPECT_TRUE(Eventually([&] { return lone->Status() == 61u; }));
}

} // namespace
} // namespace P2pTransportFile

} // namespace Core::Net::P2P
