#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "core/net/guest_socket.h"
#include "core/net/p2p_transport.h"

namespace Core::Net {

namespace GuestSocketP2pFile {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

std::shared_ptr<P2P::Transport> StartTransport() {
    auto keyring = std::make_shared<P2P::Keyring>();
    // Each transport started here gets the same default key, so the two ends of a protected
    // connection share it.
    keyring->SetDefaultKey({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    Host::Error error = 0;
    // Port 0 lets the system choose, so both transports can be open at once.
    auto transport =
        P2P::Transport::Create(AF_INET, *P2P::Endpoint::FromIPv4("127.0.0.1", 0),
                               std::make_unique<P2P::FramingCodec>(keyring, nullptr), {}, &error);
    EXPECT_EQ(error, 0u);
    return transport;
}

// The port is known only once the transport exists, so it is asked for here rather than fixed.
P2P::Endpoint At(const std::shared_ptr<P2P::Transport>& transport) {
    return *P2P::Endpoint::FromIPv4("127.0.0.1", transport->Port());
}

std::int32_t Must(const Result& result) {
    EXPECT_TRUE(result.ok()) << result.error;
    return static_cast<std::int32_t>(result.value);
}

// Guest P2P sockets on two transports: `right` takes the slot first, then `left`.
class GuestP2P : public ::testing::Test {
protected:
    // With no transport set, creation must fail. This also shows that the previous test emptied
    // the slot, since a transport left there would let the call succeed.
    void SetUp() override {
        ASSERT_EQ(CreateP2PSocket(AF_INET, true).error, 50u);
        SetP2PTransport(AF_INET, right);
    }
    // Closes whatever is still open, even after an ASSERT ended the test early, so the tests need
    // no cleanup of their own. The slot is emptied only after the sockets are closed.
    void TearDown() override {
        for (const std::int32_t fd : ListSockets()) {
            CloseSocket(fd);
        }
        SetP2PTransport(AF_INET, nullptr);
    }
    // Must does not leave the function on failure, so `right` is put back in either case.
    std::int32_t OnLeft(bool stream) {
        SetP2PTransport(AF_INET, left);
        const std::int32_t fd = Must(CreateP2PSocket(AF_INET, stream));
        SetP2PTransport(AF_INET, right);
        return fd;
    }

    // Built with the fixture object, before SetUp runs, so each test gets a new pair with new
    // ports.
    std::shared_ptr<P2P::Transport> left = StartTransport();
    std::shared_ptr<P2P::Transport> right = StartTransport();
};

TEST_F(GuestP2P, StreamsConnectAcceptAndCarryDataBlocking) {
    const std::int32_t listener = Must(CreateP2PSocket(AF_INET, true));
    ASSERT_TRUE(BindP2P(listener, 5).ok());
    // A listener hands its protection, as set when it starts listening, to what it accepts.
    ASSERT_TRUE(SetP2PProtection(listener, true, true).ok());
    ASSERT_TRUE(Listen(listener, 8).ok());
    // Set after Listen with an odd value, so that the 0 read from the accepted socket below proves
    // it was not inherited.
    ASSERT_TRUE(SetReceiveTimeout(listener, 999).ok());
    const std::int32_t client = OnLeft(true);
    ASSERT_TRUE(SetP2PProtection(client, true, true).ok());
    // A socket that already listens cannot connect.
    EXPECT_EQ(ConnectP2P(listener, At(left), 5).error, 45u);

    // Connecting gets its own thread because this one blocks in the accept.
    std::thread connector([&] { EXPECT_TRUE(ConnectP2P(client, At(right), 5).ok()); });
    P2P::Endpoint peer;
    std::uint16_t peer_port = 0;
    const std::int32_t server = Must(AcceptP2P(listener, &peer, &peer_port));
    connector.join();
    // The peer endpoint carries the port of the left transport, not a virtual port.
    EXPECT_EQ(peer.Port(), left->Port());
    SocketInfo info;
    ASSERT_TRUE(GetSocketInfo(server, &info).ok());
    EXPECT_TRUE(info.p2p);
    EXPECT_TRUE(info.connected);
    EXPECT_EQ(info.receive_timeout, 0);
    EXPECT_EQ(info.pending_error, 0u);
    bool encrypt = false;
    bool authenticate = false;
    ASSERT_TRUE(GetP2PProtection(server, &encrypt, &authenticate).ok());
    EXPECT_TRUE(encrypt && authenticate);
    std::uint16_t transport_port = 0;
    std::uint16_t virtual_port = 0;
    ASSERT_TRUE(GetP2PPorts(server, &transport_port, &virtual_port).ok());
    // The accepted socket keeps the listener's two ports: the right transport's own and virtual
    // port 5.
    EXPECT_EQ(transport_port, right->Port());
    EXPECT_EQ(virtual_port, 5);

    Bytes data(300000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The pattern wraps at 256: index 23 gives 253, index 24 gives 264, stored as 8. Lost or
        // swapped bytes then show up in the comparison.
        data[i] = static_cast<std::uint8_t>(i * 11);
    }
    // Sending runs beside the receive, so 300000 bytes need not fit into buffers at once. The
    // receive uses wait_all and must return the full count in one call.
    std::thread sender([&] {
        EXPECT_EQ(SendToP2P(client, data.data(), data.size(), false, nullptr, 0, {}).value,
                  static_cast<std::int64_t>(data.size()));
    });
    Bytes got(data.size());
    EXPECT_EQ(
        RecvFromP2P(server, got.data(), got.size(), false, false, &peer, &peer_port, true).value,
        static_cast<std::int64_t>(data.size()));
    sender.join();
    EXPECT_EQ(got, data);

    // wait_all with peek is one step.
    ASSERT_EQ(SendToP2P(client, "ab", 2, false, nullptr, 0, {}).value, 2);
    // Lets both bytes arrive first: the peek asks for four but returns the 2 it finds instead of
    // waiting for more.
    std::this_thread::sleep_for(50ms);
    std::uint8_t four[4];
    EXPECT_EQ(RecvFromP2P(server, four, 4, true, false, nullptr, nullptr, true).value, 2);

    // A time-out, an abort and a close from another thread end blocked receives.
    std::uint8_t drain[2];
    // The peek left the two bytes queued. Unless they are taken out, the next receive would return
    // them instead of timing out.
    RecvFromP2P(server, drain, 2, false, false, nullptr, nullptr, false);
    ASSERT_TRUE(SetReceiveTimeout(server, 100'000).ok());
    EXPECT_EQ(RecvFromP2P(server, four, 4, false, false, nullptr, nullptr, false).error, 35u);
    // Removes the limit again, so the next receive ends through the abort and not through the
    // time-out.
    ASSERT_TRUE(SetReceiveTimeout(server, 0).ok());
    Result blocked;
    std::thread receiver(
        [&] { blocked = RecvFromP2P(server, four, 4, false, false, nullptr, nullptr, false); });
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(AbortSocket(server, 1).ok());
    receiver.join();
    EXPECT_EQ(blocked.error, 4u);
    std::thread closer_wait(
        [&] { blocked = RecvFromP2P(server, four, 4, false, false, nullptr, nullptr, false); });
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(CloseSocket(server).ok());
    closer_wait.join();
    EXPECT_EQ(blocked.error, 4u);
    // The peer sees the reset of a close with unread data, or the end of the stream.
    ASSERT_TRUE(SetReceiveTimeout(client, 2'000'000).ok());
    // Both endings are accepted, because which one arrives depends on whether unread data was left
    // at the close.
    const Result end = RecvFromP2P(client, four, 4, false, false, nullptr, nullptr, false);
    EXPECT_TRUE(end.value == 0 || end.error == 54u) << end.error;
}

TEST_F(GuestP2P, NonBlockingConnectAndAcceptCopyOnlyTheBlockingMode) {
    const std::int32_t listener = Must(CreateP2PSocket(AF_INET, true));
    ASSERT_TRUE(BindP2P(listener, 6).ok());
    ASSERT_TRUE(Listen(listener, 1).ok());
    ASSERT_TRUE(SetNonBlocking(listener, true).ok());
    // The accepted socket must show 0 here but still be non-blocking: the mode is copied, the
    // time-out is not.
    ASSERT_TRUE(SetSendTimeout(listener, 5).ok());
    EXPECT_EQ(AcceptP2P(listener, nullptr, nullptr).error, 35u);
    const std::int32_t client = OnLeft(true);
    ASSERT_TRUE(SetNonBlocking(client, true).ok());
    const Result started = ConnectP2P(client, At(right), 6);
    // The connect returns at once with error 36, and the socket already counts as connected, with
    // no pending error.
    EXPECT_EQ(started.error, 36u);
    SocketInfo info;
    ASSERT_TRUE(GetSocketInfo(client, &info).ok());
    EXPECT_TRUE(info.connected);
    EXPECT_EQ(info.pending_error, 0u);
    Result accepted;
    // The connection arrives in the background, so accept is polled, up to 2000 times with a 1 ms
    // pause. Error 35 means try again; success or another error ends the loop. If the tries run
    // out, the check after the loop fails.
    for (int i = 0; i < 2000; ++i) {
        accepted = AcceptP2P(listener, nullptr, nullptr);
        if (accepted.error != 35u) {
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(accepted.ok());
    ASSERT_TRUE(GetSocketInfo(static_cast<std::int32_t>(accepted.value), &info).ok());
    EXPECT_TRUE(info.nonblocking);
    EXPECT_EQ(info.send_timeout, 0);
    P2P::Endpoint peer;
    std::uint16_t port = 0;
    EXPECT_TRUE(GetP2PPeer(static_cast<std::int32_t>(accepted.value), &peer, &port).ok());
    // A listener has no peer, unlike the socket it accepted.
    EXPECT_EQ(GetP2PPeer(listener, &peer, &port).error, 57u);
}

TEST_F(GuestP2P, DatagramsAndTheCallsThatDoNotApply) {
    const std::int32_t receiver = Must(CreateP2PSocket(AF_INET, false));
    ASSERT_TRUE(BindP2P(receiver, 77).ok());
    const std::int32_t sender = OnLeft(false);
    EXPECT_EQ(Listen(receiver, 1).error, 45u);
    EXPECT_EQ(AcceptP2P(receiver, nullptr, nullptr).error, 45u);
    // Shutdown succeeds on a datagram socket and must not stop it from receiving: the datagram
    // further down still arrives.
    EXPECT_TRUE(Shutdown(receiver, 2).ok());
    // The fifth argument makes the call return instead of blocking on the empty queue.
    EXPECT_EQ(RecvFromP2P(receiver, nullptr, 0, false, true, nullptr, nullptr, false).error, 35u);
    const sockaddr_in any{};
    EXPECT_EQ(Bind(receiver, reinterpret_cast<const sockaddr*>(&any), sizeof(any)).error, 22u);
    // The two kinds of bind do not mix: Bind refuses a P2P socket, and BindP2P refuses an ordinary
    // one with the same error.
    const std::int32_t host = Must(CreateSocket(AF_INET, SOCK_DGRAM, 0));
    EXPECT_EQ(BindP2P(host, 1).error, 22u);

    const P2P::Endpoint to = At(right);
    // The delay lets the receive below block first, so the datagram has to wake it.
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(SendToP2P(sender, "datagram", 8, false, &to, 77, {true, true}).value, 8);
    });
    // The eight bytes arrive without a terminator; the zeroed buffer supplies it for the string
    // comparison.
    char buffer[32] = {};
    P2P::Endpoint from;
    std::uint16_t from_port = 0;
    EXPECT_EQ(
        RecvFromP2P(receiver, buffer, sizeof(buffer), false, false, &from, &from_port, false).value,
        8);
    later.join();
    EXPECT_STREQ(buffer, "datagram");
    EXPECT_EQ(from.Port(), left->Port());
    // The sender was never bound, so sending gave it a virtual port, the first of the datagram
    // range on a new transport.
    EXPECT_EQ(from_port, P2P::Transport::FirstDatagramPort);
}

} // namespace
} // namespace GuestSocketP2pFile

} // namespace Core::Net
