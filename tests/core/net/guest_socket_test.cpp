/*
 * Drives the guest socket calls over real loopback and local host sockets and checks the values
 * and console error numbers they return. A parameterised suite runs the same scenarios over TCP,
 * UDP and a local pair; a second suite puts a recording function in place of the host send, so
 * that a long stream send can be stalled at a chosen byte. Blocking is tested with a second thread
 * that sits in a call while the main thread aborts it or closes the socket; the socket's waiter
 * list, read under its state mutex, tells when that thread is waiting. The socket table and the
 * send hook are shared by the whole process, so tests close what they open and take the hook out
 * again.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "core/net/guest_socket.h"

namespace Core::Net {

namespace GuestSocketFile {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Port 0 lets the host pick a free port at bind, so the tests depend on no fixed port; NameOf then
// reads back the one chosen.
sockaddr_in Loopback(std::uint16_t port = 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

const sockaddr* Raw(const sockaddr_in& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

// Reports a failure with EXPECT because gtest's ASSERT macros return without a value and don't
// compile in a function that has a result. After a failure the test goes on with whatever value
// the result carries.
std::int32_t Must(const Result& result) {
    EXPECT_TRUE(result.ok()) << "error " << result.error;
    return static_cast<std::int32_t>(result.value);
}

// The length goes in as the size of the buffer and comes out as the size of the name, so it must
// be set before the call.
sockaddr_in NameOf(std::int32_t fd) {
    sockaddr_in address{};
    std::uint32_t length = sizeof(address);
    EXPECT_TRUE(GetSockName(fd, reinterpret_cast<sockaddr*>(&address), &length).ok());
    return address;
}

// Two connected guest sockets of one kind, closed at the end of the test.
struct Pair {
    // -1 stands for an end that was not opened or that the test has closed itself. The destructor
    // passes it to CloseSocket all the same and ignores the result.
    std::int32_t a = -1;
    std::int32_t b = -1;
    // In the parameterised tests the pair is a local of the test body, so this runs before
    // TearDown, which expects an empty socket list. In StreamSend it is a member of the fixture
    // and closes after TearDown.
    ~Pair() {
        CloseSocket(a);
        CloseSocket(b);
    }
};

enum class Kind { Tcp, Udp, Local };

// Gives both ends a peer, so that the tests can send without an address. A failed ASSERT leaves
// this helper but not the calling test. The name hides the guest call of the same name, which is
// why that one is written as Core::Net::Connect.
void Connect(Kind kind, Pair& pair) {
    if (kind == Kind::Local) {
        std::int32_t fds[2];
        ASSERT_TRUE(SocketPair(AF_UNIX, SOCK_STREAM, 0, fds).ok());
        pair.a = fds[0];
        pair.b = fds[1];
        return;
    }
    if (kind == Kind::Udp) {
        pair.a = Must(CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
        pair.b = Must(CreateSocket(AF_INET, SOCK_DGRAM, 0));
        const sockaddr_in any = Loopback();
        // Both ends must be bound before either name is read: port 0 becomes a real port at bind,
        // and each end is then connected to the other's port.
        ASSERT_TRUE(Bind(pair.a, Raw(any), sizeof(any)).ok());
        ASSERT_TRUE(Bind(pair.b, Raw(any), sizeof(any)).ok());
        const sockaddr_in to_b = NameOf(pair.b);
        const sockaddr_in to_a = NameOf(pair.a);
        ASSERT_TRUE(Core::Net::Connect(pair.a, Raw(to_b), sizeof(to_b)).ok());
        ASSERT_TRUE(Core::Net::Connect(pair.b, Raw(to_a), sizeof(to_a)).ok());
        return;
    }
    const std::int32_t listener = Must(CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const sockaddr_in any = Loopback();
    // What is set on the listener from here on, the reuse option, the attributes and the 777
    // microsecond receive time-out, is looked for on the accepted socket further down, which must
    // inherit it.
    ASSERT_TRUE(SetReuseAddress(listener, true).ok());
    ASSERT_TRUE(Bind(listener, Raw(any), sizeof(any)).ok());
    ASSERT_TRUE(Listen(listener, 4).ok());
    ASSERT_TRUE(ModifySocketAttributes(listener, [](SocketAttributes& a) {
                    a.priority = 3;
                    a.name[0] = 'L';
                }).ok());
    ASSERT_TRUE(SetReceiveTimeout(listener, 777).ok());
    const sockaddr_in to = NameOf(listener);
    pair.a = Must(CreateSocket(AF_INET, SOCK_STREAM, 0));
    // The connect may block, so it gets its own thread while this one waits in Accept. It uses
    // locals by reference and must be joined before they go out of scope.
    std::thread client([&] { EXPECT_TRUE(Core::Net::Connect(pair.a, Raw(to), sizeof(to)).ok()); });
    sockaddr_in peer{};
    std::uint32_t length = sizeof(peer);
    pair.b = Must(Accept(listener, reinterpret_cast<sockaddr*>(&peer), &length));
    client.join();
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    SocketInfo info;
    ASSERT_TRUE(GetSocketInfo(pair.b, &info).ok());
    EXPECT_TRUE(info.connected);
    EXPECT_FALSE(info.listening);
    EXPECT_TRUE(info.reuse_address);
    EXPECT_EQ(info.receive_timeout, 777);
    // Takes the inherited time-out off again. With 777 microseconds left in place, a receive meant
    // to block for tens of milliseconds would end by itself with 35.
    ASSERT_TRUE(SetReceiveTimeout(pair.b, 0).ok());
    SocketAttributes copied;
    ASSERT_TRUE(GetSocketAttributes(pair.b, &copied).ok());
    EXPECT_EQ(copied.priority, 3);
    EXPECT_EQ(copied.name[0], 'L');
    EXPECT_TRUE(CloseSocket(listener).ok());
}

// Runs its tests once per Kind. By the time TearDown runs the test body has destroyed its Pair, so
// a descriptor still in the list is one that the test failed to close.
class GuestSockets : public ::testing::TestWithParam<Kind> {
protected:
    void TearDown() override {
        SetHostSendForTests(nullptr);
        EXPECT_TRUE(ListSockets().empty());
    }
};

TEST_P(GuestSockets, CarryDataBetweenTwoThreads) {
    Pair pair;
    Connect(GetParam(), pair);
    std::thread sender(
        [&] { EXPECT_EQ(SendTo(pair.a, "ping", 4, 0, false, nullptr, 0).value, 4); });
    // Zero-filled so that the 4 received bytes are followed by a terminator, which the string
    // comparison needs.
    char buffer[16] = {};
    EXPECT_EQ(RecvFrom(pair.b, buffer, sizeof(buffer), 0, false, nullptr, nullptr).value, 4);
    sender.join();
    EXPECT_STREQ(buffer, "ping");
    EXPECT_EQ(BytesReadable(pair.b).value, 0);
    // Nothing there: the non-blocking form answers at once.
    EXPECT_EQ(RecvFrom(pair.b, buffer, sizeof(buffer), 0, true, nullptr, nullptr).error, 35u);
}

TEST_P(GuestSockets, AReceiveTimeOutEndsWithEwouldblock) {
    Pair pair;
    Connect(GetParam(), pair);
    // The long case once; the other kinds show the same path in less time.
    const std::int64_t timeout = GetParam() == Kind::Udp ? 1'500'000 : 150'000;
    ASSERT_TRUE(SetReceiveTimeout(pair.b, timeout).ok());
    char byte;
    const auto start = Clock::now();
    const Result result = RecvFrom(pair.b, &byte, 1, 0, false, nullptr, nullptr);
    const auto took = Clock::now() - start;
    EXPECT_EQ(result.error, 35u);
    EXPECT_EQ(result.value, -1);
    // The lower bound shows that the wait lasted the full time-out and did not return early; the
    // extra second in the upper bound is slack for a busy machine.
    EXPECT_GE(took, std::chrono::microseconds(timeout));
    EXPECT_LT(took, std::chrono::microseconds(timeout) + 1s);
}

// Flag 1 is for receives and flag 2 for sends; 0 is refused with 15. An abort ends a waiting call
// with 4 or, if none waits, is kept for the next call of that direction. One call uses it up,
// which the test shows by repeating the call after each abort.
TEST_P(GuestSockets, AbortWakesABlockedReceiveOrPreemptsTheNextOne) {
    Pair pair;
    Connect(GetParam(), pair);
    EXPECT_EQ(AbortSocket(pair.b, 0).error, 15u);
    // Nothing waits: the next receive fails once.
    EXPECT_TRUE(AbortSocket(pair.b, 1).ok());
    char byte = 0;
    EXPECT_EQ(RecvFrom(pair.b, &byte, 1, 0, false, nullptr, nullptr).error, 4u);
    // With a byte already there the next receive can return at once, so it gives 1 unless the
    // abort is still pending.
    ASSERT_EQ(SendTo(pair.a, "x", 1, 0, false, nullptr, 0).value, 1);
    EXPECT_EQ(RecvFrom(pair.b, &byte, 1, 0, false, nullptr, nullptr).value, 1);

    std::atomic<bool> done{false};
    Result blocked;
    std::thread receiver([&] {
        blocked = RecvFrom(pair.b, &byte, 1, 0, false, nullptr, nullptr);
        done = true;
    });
    // Time for the thread to reach its wait. Should it be slower than this, the abort is kept for
    // its receive, which then fails with 4 as well, so the checks below hold either way.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done);
    EXPECT_TRUE(AbortSocket(pair.b, 1).ok());
    receiver.join();
    EXPECT_EQ(blocked.error, 4u);
    // The waiting call took the abort: none is left for the next one.
    ASSERT_EQ(SendTo(pair.a, "y", 1, 0, false, nullptr, 0).value, 1);
    EXPECT_EQ(RecvFrom(pair.b, &byte, 1, 0, false, nullptr, nullptr).value, 1);
    // A send abort with no send waiting fails the next send once.
    EXPECT_TRUE(AbortSocket(pair.a, 2).ok());
    EXPECT_EQ(SendTo(pair.a, "z", 1, 0, false, nullptr, 0).error, 4u);
    EXPECT_EQ(SendTo(pair.a, "z", 1, 0, false, nullptr, 0).value, 1);
}

TEST_P(GuestSockets, ACloseFromAnotherThreadEndsABlockedReceive) {
    Pair pair;
    Connect(GetParam(), pair);
    Result blocked;
    const auto socket = GetSocket(pair.b);
    std::thread receiver([&] {
        char byte;
        blocked = RecvFrom(pair.b, &byte, 1, 0, false, nullptr, nullptr);
    });
    // Spins until the receiver is on the waiter list, so that the close meets a call that is
    // already blocked. If the close came first, the receive would find the descriptor gone and
    // fail with 9, not 4. The lock is released on each pass, which lets the receiver in.
    while (true) {
        std::scoped_lock lock{socket->state_mutex};
        if (!socket->waiters.empty()) {
            break;
        }
    }
    const auto start = Clock::now();
    EXPECT_TRUE(CloseSocket(pair.b).ok());
    receiver.join();
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_EQ(blocked.error, 4u);
    // Later calls see the descriptor gone.
    char byte;
    EXPECT_EQ(RecvFrom(pair.b, &byte, 1, 0, false, nullptr, nullptr).error, 9u);
    // The number is closed already. Without this the destructor would close it a second time, and
    // a freed number can be given to a new socket.
    pair.b = -1;
}

// The lambda names the instances, so a failure reads as
// Kinds/GuestSockets.CarryDataBetweenTwoThreads/Tcp and not as index 0.
INSTANTIATE_TEST_SUITE_P(Kinds, GuestSockets, ::testing::Values(Kind::Tcp, Kind::Udp, Kind::Local),
                         [](const auto& info) {
                             return std::string(info.param == Kind::Tcp   ? "Tcp"
                                                : info.param == Kind::Udp ? "Udp"
                                                                          : "Local");
                         });

// The host sends of a stream send, and a point where the host stops taking bytes.
std::vector<std::size_t> g_parts;
// Total of accepted bytes at which RecordingSend starts to refuse; SIZE_MAX means no stall. This
// and the next counter are atomic because WaitUntilBlocked reads them while a sender thread is
// running.
std::atomic<std::size_t> g_stall_after = SIZE_MAX;
// Bytes the host really accepted since SetUp, summed over several sends, so a new stall point is
// set relative to it.
std::atomic<std::size_t> g_taken = 0;

// Until a send waits on the socket (having reached the stall point, when asked), and a little
// longer so that it sits in its wait.
void WaitUntilBlocked(GuestSocket& socket, bool stalled) {
    for (;;) {
        {
            std::scoped_lock lock{socket.state_mutex};
            // For a stalled send a waiter alone is not enough: the send could be waiting for room
            // in the host's buffer before the stall point, and an abort at that moment would
            // return fewer bytes than the test expects.
            if (!socket.waiters.empty() && (!stalled || g_taken >= g_stall_after)) {
                break;
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(20ms);
}

// Passes data on to the host until g_stall_after bytes have gone, then answers as a full host
// buffer would. With a stall point of 100000 and 65536 bytes taken, a request for 65536 is cut to
// 34464, and once those are taken the next request is refused.
Result RecordingSend(int fd, const void* data, std::size_t length, int flags,
                     const sockaddr* address, std::uint32_t address_length) {
    if (g_taken >= g_stall_after) {
        return Result::Fail(Host::ErrEWOULDBLOCK);
    }
    const std::size_t part = std::min(length, g_stall_after - g_taken);
    // Keeps the length that was asked for, not the shortened part, because the limit under test
    // applies to the requests. A refusal at the stall point is not recorded.
    g_parts.push_back(length);
    const Result result = Host::Send(fd, data, part, flags, address, address_length);
    // The host may accept less than the part it was offered, so its answer is what counts.
    if (result.ok()) {
        g_taken += static_cast<std::size_t>(result.value);
    }
    return result;
}

// Sends over one TCP connection with RecordingSend between the guest call and the host. The
// counters are globals that keep their values from one test to the next, so SetUp resets them
// before the hook goes in.
class StreamSend : public ::testing::Test {
protected:
    void SetUp() override {
        g_parts.clear();
        g_taken = 0;
        g_stall_after = SIZE_MAX;
        SetHostSendForTests(&RecordingSend);
        Connect(Kind::Tcp, pair);
    }
    void TearDown() override {
        SetHostSendForTests(nullptr);
    }
    // Reads everything the peer has been sent, in the background.
    std::thread Drain(std::size_t expected, std::vector<std::uint8_t>& out) {
        // The thread fills the caller's vector by reference: the vector must outlive the thread
        // and may be read once the thread has been joined.
        return std::thread([this, expected, &out] {
            out.resize(expected);
            // MSG_WAITALL asks for the full count in one call; a plain stream receive may return
            // with the first bytes that arrive. The vector is then cut to what came, or to nothing
            // on an error, so that a short read shows up in the comparison.
            const Result got =
                RecvFrom(pair.b, out.data(), expected, MSG_WAITALL, false, nullptr, nullptr);
            out.resize(got.ok() ? static_cast<std::size_t>(got.value) : 0);
        });
    }
    Pair pair;
};

TEST_F(StreamSend, GoesToTheHostInPartsOfAtMost64KiB) {
    std::vector<std::uint8_t> data(200000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::vector<std::uint8_t> received;
    // The reader starts before the send, because 200000 bytes may not fit into the host's buffers
    // and the blocking send would then wait for somebody to read.
    std::thread reader = Drain(data.size(), received);
    EXPECT_EQ(SendTo(pair.a, data.data(), data.size(), 0, false, nullptr, 0).value, 200000);
    reader.join();
    EXPECT_EQ(received, data);
    // 200000 bytes make three parts of 65536 and a rest of 3392, so at least four requests. There
    // may be more when the host takes only some of a part.
    EXPECT_GE(g_parts.size(), 4u);
    for (const std::size_t part : g_parts) {
        EXPECT_LE(part, MaxStreamSendPart);
    }
}

// An aborted send that has already moved bytes reports their count and no error. Flag 4 then makes
// the following send fail once, while flag 2 does not.
TEST_F(StreamSend, AnAbortPartWayReturnsWhatWasSentAndFlagFourFailsTheNextSend) {
    g_stall_after = 100000;
    std::vector<std::uint8_t> data(200000, 0x5A);
    Result sent;
    std::thread sender(
        [&] { sent = SendTo(pair.a, data.data(), data.size(), 0, false, nullptr, 0); });
    const auto socket = GetSocket(pair.a);
    // Waiting for the stall point makes the count below exact. Nobody reads from the peer here, so
    // the host's buffers have to hold the 100000 bytes for the point to be reached.
    WaitUntilBlocked(*socket, true);
    EXPECT_TRUE(AbortSocket(pair.a, 4).ok());
    sender.join();
    EXPECT_EQ(sent.error, 0u);
    EXPECT_EQ(sent.value, 100000);
    // The stall is lifted first, so the error 4 that follows comes from the abort and not from a
    // wait.
    g_stall_after = SIZE_MAX;
    EXPECT_EQ(SendTo(pair.a, "a", 1, 0, false, nullptr, 0).error, 4u);
    EXPECT_EQ(SendTo(pair.a, "a", 1, 0, false, nullptr, 0).value, 1);

    // Flag 2 alone leaves the next send alone.
    g_stall_after = g_taken + 10;
    // The host takes 10 of these 100 bytes before the new stall point, and 10 is what the aborted
    // send returns.
    std::thread again([&] { sent = SendTo(pair.a, data.data(), 100, 0, false, nullptr, 0); });
    WaitUntilBlocked(*socket, true);
    EXPECT_TRUE(AbortSocket(pair.a, 2).ok());
    again.join();
    EXPECT_EQ(sent.value, 10);
    g_stall_after = SIZE_MAX;
    EXPECT_EQ(SendTo(pair.a, "b", 1, 0, false, nullptr, 0).value, 1);

    // Aborted before anything went: 4.
    g_stall_after = g_taken.load();
    std::thread none([&] { sent = SendTo(pair.a, data.data(), 100, 0, false, nullptr, 0); });
    // The stall point is reached before this send starts, so a waiter on the list is all there is
    // to wait for.
    WaitUntilBlocked(*socket, false);
    EXPECT_TRUE(AbortSocket(pair.a, 4).ok());
    none.join();
    EXPECT_EQ(sent.error, 4u);
    g_stall_after = SIZE_MAX;
    // The abort's error is delivered once. This time the aborted send reported the 4 itself, so
    // the next one goes through; above, the first send returned a count and the 4 went to the send
    // after it.
    EXPECT_EQ(SendTo(pair.a, "c", 1, 0, false, nullptr, 0).value, 1);
}

TEST_F(StreamSend, TimesOutWithWhatWasSent) {
    // Small host buffers and a peer that reads nothing: the host stops taking bytes for real.
    const int small = 4096;
    ASSERT_TRUE(SetHostOption(pair.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)).ok());
    ASSERT_TRUE(SetHostOption(pair.b, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)).ok());
    ASSERT_TRUE(SetSendTimeout(pair.a, 50'000).ok());
    // 4 MiB is far more than the shrunken buffers hold. The first send moves some bytes, waits out
    // its 50 ms and returns the partial count without an error.
    std::vector<std::uint8_t> data(4 << 20, 1);
    const Result some = SendTo(pair.a, data.data(), data.size(), 0, false, nullptr, 0);
    EXPECT_EQ(some.error, 0u);
    EXPECT_GT(some.value, 0);
    EXPECT_LT(some.value, static_cast<std::int64_t>(data.size()));
    // The buffers are still full, so no byte goes out this time and the time-out shows as 35.
    EXPECT_EQ(SendTo(pair.a, data.data(), data.size(), 0, false, nullptr, 0).error, 35u);
}

// A datagram send that the host queues nowhere.
std::vector<std::size_t> g_datagrams;
// Claims that the whole datagram went out. The recorded lengths tell whether a send got as far as
// the host call.
Result SwallowingSend(int, const void*, std::size_t length, int, const sockaddr*, std::uint32_t) {
    g_datagrams.push_back(length);
    return Result::Ok(static_cast<std::int64_t>(length));
}

TEST(GuestDatagrams, BroadcastNeedsTheOptionAndASendNeedsADestination) {
    const std::int32_t fd = Must(CreateSocket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in broadcast = Loopback(9);
    broadcast.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    // Nothing reaches the host here: no datagram leaves this machine.
    g_datagrams.clear();
    SetHostSendForTests(&SwallowingSend);
    EXPECT_EQ(SendTo(fd, "b", 1, 0, false, Raw(broadcast), sizeof(broadcast)).error, 13u);
    // Shows that the 13 comes from the guest call itself, before the host send is tried.
    EXPECT_TRUE(g_datagrams.empty());
    const int on = 1;
    ASSERT_TRUE(SetHostOption(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)).ok());
    EXPECT_EQ(SendTo(fd, "b", 1, 0, false, Raw(broadcast), sizeof(broadcast)).value, 1);
    EXPECT_EQ(g_datagrams, std::vector<std::size_t>{1});
    SetHostSendForTests(nullptr);

    // The socket is not connected, so a send without an address has nowhere to go and gives 39.
    EXPECT_EQ(SendTo(fd, "x", 1, 0, false, nullptr, 0).error, 39u);
    int value = 0;
    std::uint32_t length = sizeof(value);
    EXPECT_TRUE(GetHostOption(fd, SOL_SOCKET, SO_BROADCAST, &value, &length).ok());
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(CloseSocket(fd).ok());
}

TEST(GuestDatagrams, AFullHostQueueCountsTheDatagramAsSent) {
    std::int32_t fds[2];
    ASSERT_TRUE(SocketPair(AF_UNIX, SOCK_DGRAM, 0, fds).ok());
    std::vector<std::uint8_t> datagram(4096, 3);
    // Far more than the host queue of a local pair holds; nobody reads.
    for (int i = 0; i < 2000; ++i) {
        // The socket is in blocking mode, yet the loop must come to its end with nobody reading. A
        // send that waited for room would hang here.
        ASSERT_EQ(SendTo(fds[0], datagram.data(), datagram.size(), 0, false, nullptr, 0).value,
                  4096);
    }
    // Going straight to the host descriptor proves that the queue is full. The guest send on the
    // same socket still reports all 4096 bytes.
    EXPECT_EQ(Host::Send(GetSocket(fds[0])->host_fd, "q", 1, 0, nullptr, 0).error, 35u);
    EXPECT_EQ(SendTo(fds[0], datagram.data(), datagram.size(), 0, false, nullptr, 0).value, 4096);
    EXPECT_TRUE(CloseSocket(fds[0]).ok());
    EXPECT_TRUE(CloseSocket(fds[1]).ok());
}

// One stream socket serves the whole test, so the order counts: it is made non-blocking early on,
// and the first accepts rely on that until it is switched back.
TEST(GuestSocketCalls, CreationSettersAndRefusals) {
    EXPECT_EQ(CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_UDP).error, 43u);
    EXPECT_EQ(CreateSocket(AF_INET6, SOCK_DGRAM, IPPROTO_TCP).error, 43u);
    EXPECT_EQ(CreateSocket(12345, SOCK_DGRAM, 0).error, 47u);
    const std::int32_t fd = Must(CreateSocket(AF_INET, SOCK_STREAM, 0));
    ASSERT_TRUE(SetConnectTimeout(fd, -1).ok());
    ASSERT_TRUE(SetAcceptTimeout(fd, -7).ok());
    ASSERT_TRUE(SetReceiveTimeout(fd, -1).ok());
    ASSERT_TRUE(SetSendTimeout(fd, 12).ok());
    ASSERT_TRUE(SetNonBlocking(fd, true).ok());
    SocketInfo info;
    ASSERT_TRUE(GetSocketInfo(fd, &info).ok());
    // Negative connect and accept time-outs are stored as 0, whereas the receive time-out keeps
    // its -1.
    EXPECT_EQ(info.connect_timeout, 0);
    EXPECT_EQ(info.accept_timeout, 0);
    EXPECT_EQ(info.receive_timeout, -1);
    EXPECT_EQ(info.send_timeout, 12);
    EXPECT_TRUE(info.nonblocking);
    EXPECT_EQ(info.type, SOCK_STREAM);
    EXPECT_FALSE(info.p2p);
    SocketAttributes attributes;
    ASSERT_TRUE(GetSocketAttributes(fd, &attributes).ok());
    EXPECT_EQ(attributes.priority, 16);
    EXPECT_EQ(attributes.policy, 0);
    // The empty function is called, not skipped, and its exception reaches the caller.
    EXPECT_THROW(ModifySocketAttributes(fd, {}), std::bad_function_call);

    // Refused, then the port is closed: a blocking connect to it ends with the refusal.
    const std::int32_t probe = Must(CreateSocket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in here = Loopback();
    ASSERT_TRUE(Bind(probe, Raw(here), sizeof(here)).ok());
    // The name must be read while the probe is open. Once it is closed, nothing listens on that
    // port.
    const sockaddr_in nobody = NameOf(probe);
    EXPECT_TRUE(CloseSocket(probe).ok());
    const std::int32_t client = Must(CreateSocket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(Core::Net::Connect(client, Raw(nobody), sizeof(nobody)).error, 61u);

    ASSERT_TRUE(Bind(fd, Raw(here), sizeof(here)).ok());
    ASSERT_TRUE(Listen(fd, 2).ok());
    const sockaddr_in to = NameOf(fd);
    // A listening socket cannot connect and gives 45. It is still non-blocking, so an accept with
    // no client answers 35 at once, and an abort made beforehand turns the next accept's error
    // into 4.
    EXPECT_EQ(Core::Net::Connect(fd, Raw(to), sizeof(to)).error, 45u);
    EXPECT_EQ(Accept(fd, nullptr, nullptr).error, 35u);
    EXPECT_TRUE(AbortSocket(fd, 1).ok());
    EXPECT_EQ(Accept(fd, nullptr, nullptr).error, 4u);
    // A blocking accept waits out its time-out.
    ASSERT_TRUE(SetNonBlocking(fd, false).ok());
    ASSERT_TRUE(SetAcceptTimeout(fd, 30'000).ok());
    EXPECT_EQ(Accept(fd, nullptr, nullptr).error, 35u);

    // Numbers that name no socket: a negative one, 0, which lies below the first descriptor, and
    // one far above those in use.
    for (const std::int32_t bad : {-1, 0, 4096}) {
        EXPECT_EQ(SendTo(bad, "x", 1, 0, false, nullptr, 0).error, 9u);
        EXPECT_EQ(SetNonBlocking(bad, true).error, 9u);
        EXPECT_EQ(AbortSocket(bad, 1).error, 9u);
        EXPECT_EQ(GetSocketInfo(bad, &info).error, 9u);
    }
    EXPECT_TRUE(CloseSocket(client).ok());
    EXPECT_TRUE(CloseSocket(fd).ok());
    EXPECT_TRUE(ListSockets().empty());
}

// The count includes the descriptor that the iterator itself holds on the directory. It is there
// in both counts, so it cancels out in the comparison.
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// 30 rounds of 10 threads each block for 1 ms on the same socket. One descriptor left behind per
// thread would raise the count by 300. The joins come before the second count, so that whatever a
// thread releases on its exit is released by then.
TEST(GuestSocketThreads, ShortLivedThreadsThatBlockedLeaveNoDescriptorOpen) {
    const std::int32_t fd = Must(CreateSocket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_TRUE(SetReceiveTimeout(fd, 1000).ok());
    // Taken after the socket is made, so that what the socket itself holds open is in both counts.
    const std::size_t before = OpenDescriptors();
    for (int round = 0; round < 30; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 10; ++i) {
            threads.emplace_back([fd] {
                char byte;
                EXPECT_EQ(RecvFrom(fd, &byte, 1, 0, false, nullptr, nullptr).error, 35u);
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(CloseSocket(fd).ok());
}

} // namespace
} // namespace GuestSocketFile

} // namespace Core::Net
