// The network library's exports called as the game calls them, on host sockets of this
// machine's loopback.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/net/net.h"
#include "core/libraries/net/net_errno.h"
#include "core/libraries/net/net_kernel.h"
#include "core/libraries/net/net_p2p.h"
#include "core/libraries/net/net_resolver.h"
#include "core/libraries/net/net_util.h"
#include "core/loader/symbols_resolver.h"
#include "core/net/guest_socket.h"
#include "core/net/object_table.h"
#include "support/logged_test.h"
#include "support/net_records.h"

namespace Libraries::Net {

// Declared here: the export bodies the registration points at.
std::int32_t sceNetAddrConfig6Start();
std::int32_t sceNetGetIfList();
std::int32_t sceNetResolverStartNtoa6();
std::int32_t sceNetShowRouteWithMemory(std::int32_t memid);

namespace {

// The library returns an error as 0x80410100 with the error number in the low bits: Code(22) is
// 0x80410116. As a signed value that is negative, so a test for less than zero catches it.
constexpr std::int32_t Code(std::uint32_t e) {
    return static_cast<std::int32_t>(0x80410100u | e);
}

// Returns a reference into the library's own errno, so a test can preset a value and later see
// whether a call changed it. The value belongs to the calling thread.
std::int32_t& NetErrno() {
    return *sceNetErrnoLoc();
}

// The game's IPv4 socket address.
OrbisNetSockaddr Address(std::uint32_t host_order_address, std::uint16_t port,
                         std::uint16_t vport = 0) {
    return Test::GuestIPv4(host_order_address, port, vport);
}

// The port is the first two bytes of sa_data, in network order. It is copied out because a byte
// array need not be aligned for a 16-bit read. The result is in host order.
std::uint16_t PortOf(const OrbisNetSockaddr& a) {
    std::uint16_t p;
    std::memcpy(&p, a.sa_data, 2);
    return ntohs(p);
}

// Runs the exports with the real kernel integration and a settings object of the test's own.
// Sockets made through Open are closed in TearDown; a test that calls sceNetSocket itself has to
// close the result itself.
class NetLibrary : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        InstallKernelIntegration();
        settings = std::make_shared<EmulatorSettingsImpl>();
        EmulatorSettingsImpl::SetInstance(settings);
    }
    void TearDown() override {
        // The sockets are closed while the hooks and the integration are still those they were
        // created under. The result is ignored, since a test may have closed some of them already.
        for (const OrbisNetId s : opened) {
            sceNetSocketClose(s);
        }
        // The other tests of the program number their objects privately.
        Core::Net::SetDescriptorHooks({});
        SetErrnoHook(nullptr);
        SetKernelIntegration({});
        EmulatorSettingsImpl::SetInstance(nullptr);
        LoggedTest::TearDown();
    }

    // Makes an IPv4 socket and remembers it for TearDown. A failure is recorded but does not end
    // the test, so the caller may get a negative value back, which is not kept for closing.
    OrbisNetId Open(std::int32_t type, std::int32_t protocol = 0, const char* name = nullptr) {
        const OrbisNetId s = sceNetSocket(name, 2, type, protocol);
        EXPECT_GE(s, 0) << std::hex << s;
        if (s >= 0) {
            opened.push_back(s);
        }
        return s;
    }
    // A socket bound to a loopback port of its own; its port.
    std::uint16_t BindLoopback(OrbisNetId s) {
        // Port 0 lets the host pick a free port, so tests don't collide on fixed numbers. The name
        // is then read back to learn which port it was. length goes in as the room available and
        // comes out as the 16 bytes used.
        OrbisNetSockaddr any = Address(INADDR_LOOPBACK, 0);
        EXPECT_EQ(sceNetBind(s, &any, 16), 0);
        OrbisNetSockaddr name{};
        std::uint32_t length = sizeof(name);
        EXPECT_EQ(sceNetGetsockname(s, &name, &length), 0);
        EXPECT_EQ(length, 16u);
        return PortOf(name);
    }

    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::vector<OrbisNetId> opened;
};

TEST_F(NetLibrary, SocketCreationChecks) {
    struct Case {
        const char* name;
        std::int32_t family, type, protocol;
        std::int32_t expected_error; // 0: a descriptor
    };
    // A name may have 31 characters; with 32 the creation fails with 63. Both sides of the limit
    // are in the table.
    const std::string long_name(32, 'n');
    const std::string longest(31, 'n');
    const Case cases[] = {
        {"", 2, 1, 0, 0},        {longest.c_str(), 2, 2, 0, 0}, {long_name.c_str(), 2, 1, 0, 63},
        {nullptr, 2, 1, 17, 41}, {nullptr, 28, 1, 0, 43},       {nullptr, 2, 9, 0, 43},
    };
    for (const Case& c : cases) {
        // errno is cleared for each case, so the success cases prove that it is left alone and the
        // failing ones that it was set by this call. The socket count taken next shows that a
        // refused creation leaves no object behind.
        NetErrno() = 0;
        const auto before = Core::Net::ListSockets().size();
        const OrbisNetId s = sceNetSocket(c.name, c.family, c.type, c.protocol);
        if (c.expected_error == 0) {
            EXPECT_GE(s, 0);
            sceNetSocketClose(s);
            EXPECT_EQ(NetErrno(), 0);
        } else {
            EXPECT_EQ(s, Code(c.expected_error)) << c.family << " " << c.type;
            EXPECT_EQ(NetErrno(), c.expected_error);
            // The kernel errno follows through the integration.
            EXPECT_EQ(*Kernel::__Error(), c.expected_error);
            EXPECT_EQ(Core::Net::ListSockets().size(), before);
        }
    }
    EXPECT_TRUE(LoggedContains("family 2 STREAM protocol 17 -> EPROTOTYPE"));
}

TEST_F(NetLibrary, BindRefusesReservedPorts) {
    // Both ports are refused on a loopback address that is otherwise fine, while port 0 further
    // down binds and gets a port from the host.
    for (const std::uint16_t port : {1023, 40000}) {
        const OrbisNetId s = Open(2);
        OrbisNetSockaddr a = Address(INADDR_LOOPBACK, port);
        EXPECT_EQ(sceNetBind(s, &a, 16), Code(13)) << port;
    }
    const OrbisNetId s = Open(2);
    EXPECT_NE(BindLoopback(s), 0);
    // This socket is never bound, so the results come from the argument checks and not from an
    // earlier bind. An address length of 3, a null address and an unknown id each have their own
    // error.
    const OrbisNetId bad = Open(2);
    OrbisNetSockaddr a = Address(INADDR_LOOPBACK, 0);
    EXPECT_EQ(sceNetBind(bad, &a, 3), Code(22));
    EXPECT_EQ(sceNetBind(bad, nullptr, 16), Code(14));
    EXPECT_EQ(sceNetBind(12345, &a, 16), Code(9));
}

TEST_F(NetLibrary, UdpAndTcpBetweenTwoThreads) {
    // UDP both ways, with the sender's address reported.
    const OrbisNetId a = Open(2);
    const OrbisNetId b = Open(2);
    const std::uint16_t port_a = BindLoopback(a);
    const std::uint16_t port_b = BindLoopback(b);
    OrbisNetSockaddr to_b = Address(INADDR_LOOPBACK, port_b);
    EXPECT_EQ(sceNetSendto(a, "ping", 4, 0, &to_b, 16), 4);
    char buffer[16] = {};
    OrbisNetSockaddr from{};
    std::uint32_t from_length = sizeof(from);
    EXPECT_EQ(sceNetRecvfrom(b, buffer, sizeof(buffer), 0, &from, &from_length), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(from_length, 16u);
    EXPECT_EQ(PortOf(from), port_a);
    // A connected datagram socket refuses a destination.
    OrbisNetSockaddr to_a = Address(INADDR_LOOPBACK, port_a);
    ASSERT_EQ(sceNetConnect(b, &to_a, 16), 0);
    // The destination is refused with 56 even though it is the very peer the socket is connected
    // to. A plain send then goes to that peer.
    EXPECT_EQ(sceNetSendto(b, "x", 1, 0, &to_a, 16), Code(56));
    EXPECT_EQ(sceNetSend(b, "pong", 4, 0), 4);
    EXPECT_EQ(sceNetRecv(a, buffer, sizeof(buffer), 0), 4);
    OrbisNetSockaddr peer{};
    std::uint32_t peer_length = sizeof(peer);
    EXPECT_EQ(sceNetGetpeername(b, &peer, &peer_length), 0);
    EXPECT_EQ(PortOf(peer), port_a);
    // Non-blocking receive with nothing waiting.
    EXPECT_EQ(sceNetRecv(a, buffer, sizeof(buffer), 0x80), Code(35));

    // TCP: a listener on one thread, a client on another.
    const OrbisNetId listener = Open(1);
    const std::uint16_t port = BindLoopback(listener);
    // The socket listens before the server thread exists, so the client can connect even if the
    // accept has not been reached yet: the connection waits in the queue.
    ASSERT_EQ(sceNetListen(listener, 4), 0);
    std::string served;
    std::thread server([&] {
        OrbisNetSockaddr client_address{};
        std::uint32_t length = sizeof(client_address);
        const OrbisNetId accepted = sceNetAccept(listener, &client_address, &length);
        // Inside a lambda, ASSERT returns from the lambda only. A failed accept ends the server
        // thread while the test body goes on.
        ASSERT_GE(accepted, 0);
        char incoming[8] = {};
        // The client sends "hel" and "lo" in two calls, and a plain stream receive may return with
        // the first part alone. Flag 0x40 is passed so that this receive brings all five bytes.
        const std::int32_t got = sceNetRecv(accepted, incoming, 5, 0x40);
        served.assign(incoming, got > 0 ? got : 0);
        EXPECT_EQ(sceNetSend(accepted, "reply", 5, 0), 5);
        // Ending the sending side after the reply is what lets the client's last receive return 0
        // and not wait for more.
        EXPECT_EQ(sceNetShutdown(accepted, 1), 0);
        sceNetSocketClose(accepted);
    });
    const OrbisNetId client = Open(1);
    OrbisNetSockaddr to = Address(INADDR_LOOPBACK, port);
    ASSERT_EQ(sceNetConnect(client, &to, 16), 0);
    EXPECT_EQ(sceNetSend(client, "hel", 3, 0), 3);
    EXPECT_EQ(sceNetSend(client, "lo", 2, 0), 2);
    char reply[8] = {};
    EXPECT_EQ(sceNetRecv(client, reply, 5, 0x40), 5);
    EXPECT_EQ(std::string(reply, 5), "reply");
    EXPECT_EQ(sceNetRecv(client, reply, 5, 0), 0);
    // The server thread writes served without a lock, so it may be read only after the join.
    server.join();
    EXPECT_EQ(served, "hello");
    // A stream socket to the broadcast address is refused before the host sees it.
    const OrbisNetId broadcast = Open(1);
    OrbisNetSockaddr all = Address(INADDR_BROADCAST, 80);
    EXPECT_EQ(sceNetConnect(broadcast, &all, 16), Code(13));
}

TEST_F(NetLibrary, MessageVectorsGatherAndScatter) {
    const OrbisNetId a = Open(2);
    const OrbisNetId b = Open(2);
    BindLoopback(a);
    OrbisNetSockaddr to_b = Address(INADDR_LOOPBACK, BindLoopback(b));
    char one[] = "ab";
    char two[] = "cde";
    // An entry with a null pointer is accepted as long as its length is 0. The datagram is 2 + 0 +
    // 3 = 5 bytes long.
    std::vector<OrbisNetIovec> entries{{one, 2}, {nullptr, 0}, {two, 3}};
    OrbisNetMsghdr message{};
    message.name = &to_b;
    message.name_length = 16;
    message.iov = entries.data();
    message.iov_count = 3;
    EXPECT_EQ(sceNetSendmsg(a, &message, 0), 5);

    // Peeking at the length only leaves the datagram queued.
    EXPECT_EQ(sceNetRecvfrom(b, nullptr, 100, 0x400002, nullptr, nullptr), 5);
    // The five bytes fill the buffers in order: two in x, two in y and one in z. z[1] must stay 0,
    // which shows that nothing is written past the received length.
    char x[2] = {}, y[2] = {}, z[4] = {};
    std::vector<OrbisNetIovec> into{{x, 2}, {y, 2}, {z, 4}};
    OrbisNetSockaddr from{};
    OrbisNetMsghdr in{};
    in.name = &from;
    in.name_length = sizeof(from);
    in.iov = into.data();
    in.iov_count = 3;
    // A value the call has no reason to produce. It is unchanged afterwards, so the receive does
    // not write this field.
    in.flags = 0x1234;
    EXPECT_EQ(sceNetRecvmsg(b, &in, 0), 5);
    EXPECT_EQ(std::string(x, 2), "ab");
    EXPECT_EQ(std::string(y, 2), "cd");
    EXPECT_EQ(std::string(z, 1), "e");
    EXPECT_EQ(z[1], 0);
    EXPECT_EQ(in.name_length, 16u);
    EXPECT_EQ(in.flags, 0x1234);

    struct Case {
        std::int32_t count;
        bool null_vector;
        bool bad_entry;
        std::int32_t expected;
    };
    // All 1025 entries are valid at first, so in the first case the count alone is at fault.
    std::vector<OrbisNetIovec> many(1025, OrbisNetIovec{one, 1});
    for (const Case& c : {Case{1025, false, false, Code(40)}, Case{-1, false, false, Code(22)},
                          Case{2, true, false, Code(22)}, Case{2, false, true, Code(14)}}) {
        OrbisNetMsghdr bad{};
        bad.name = &to_b;
        bad.name_length = 16;
        if (c.bad_entry) {
            // The bad entry stays in the shared vector, so this case has to come last. Unlike the
            // empty entry above, it has a null pointer with a length of 4, which gives 14.
            many[1] = {nullptr, 4};
        }
        bad.iov = c.null_vector ? nullptr : many.data();
        bad.iov_count = c.count;
        EXPECT_EQ(sceNetSendmsg(a, &bad, 0), c.expected) << c.count;
        // The same checks apply to receiving. Flag 0x80 keeps the call from blocking on the empty
        // queue if it ever got past them.
        EXPECT_EQ(sceNetRecvmsg(b, &bad, 0x80), c.expected) << c.count;
    }
    EXPECT_EQ(sceNetSendmsg(a, nullptr, 0), Code(14));
    // The flag value that asks for the length in sceNetRecvfrom is not accepted by sceNetRecvmsg.
    EXPECT_EQ(sceNetRecvmsg(b, &in, 0x400002), Code(22));
}

TEST_F(NetLibrary, SendLimitsAndShutdownChecks) {
    const OrbisNetId s = Open(2);
    OrbisNetSockaddr to = Address(INADDR_LOOPBACK, BindLoopback(s));
    // The same 9217 bytes are refused at the default setting and go through once option 0x1001,
    // called sndbuf in the option table below, is raised to 65536. The limit follows the option.
    std::vector<char> big(9217, 'b');
    EXPECT_EQ(sceNetSendto(s, big.data(), big.size(), 0, &to, 16), Code(40));
    const std::int32_t size = 65536;
    ASSERT_EQ(sceNetSetsockopt(s, 0xFFFF, 0x1001, &size, 4), 0);
    EXPECT_EQ(sceNetSendto(s, big.data(), big.size(), 0, &to, 16), 9217);
    // Null data is fine when the length is 0 and sends an empty datagram. With a length of 1 the
    // same pointer is refused.
    EXPECT_EQ(sceNetSendto(s, nullptr, 0, 0, &to, 16), 0);
    EXPECT_EQ(sceNetSendto(s, nullptr, 1, 0, &to, 16), Code(14));
    EXPECT_EQ(sceNetShutdown(s, 3), Code(22));
    EXPECT_EQ(sceNetShutdown(s, -1), Code(22));
    OrbisNetStatisticsInfo statistics{};
    EXPECT_EQ(sceNetGetStatisticsInfo(&statistics, 0), 0);
    EXPECT_EQ(statistics.fields[0], 16777216u);
    EXPECT_EQ(statistics.fields[2], 0u);
    EXPECT_EQ(sceNetGetStatisticsInfo(nullptr, 0), Code(14));
    EXPECT_EQ(sceNetSocketAbort(s, 0), Code(15));
}

TEST_F(NetLibrary, SocketInformationRecords) {
    // The checks below count sockets and read the records from the first one on, so whatever is
    // still open has to go first.
    for (OrbisNetId s : Core::Net::ListSockets()) {
        sceNetSocketClose(s);
    }
    std::vector<OrbisNetId> five;
    for (int i = 0; i < 5; ++i) {
        five.push_back(Open(i == 0 ? 1 : 2, 0, i == 0 ? "first" : nullptr));
    }
    // With id -1, no buffer and a count of 0, the call answers how many sockets there are. A
    // buffer with a count of 0 is an error, and so is a null buffer for a single id. With room for
    // two of the five, two records are written and 2 is returned, in the order of creation.
    EXPECT_EQ(sceNetGetSockInfo(-1, nullptr, 0, 0), 5);
    EXPECT_EQ(sceNetGetSockInfo(3, nullptr, 0, 0), Code(22));
    std::array<OrbisNetSockInfo, 2> records{};
    EXPECT_EQ(sceNetGetSockInfo(-1, records.data(), 0, 0), Code(22));
    ASSERT_EQ(sceNetGetSockInfo(-1, records.data(), 2, 0), 2);
    EXPECT_EQ(records[0].socket_id, five[0]);
    EXPECT_EQ(records[1].socket_id, five[1]);
    EXPECT_STREQ(records[0].name, "first");
    EXPECT_EQ(records[0].socket_type, 1);
    EXPECT_EQ(records[0].state, 2u);
    EXPECT_EQ(records[0].flags, 1u);
    EXPECT_EQ(records[0].priority, 16);
    const std::int32_t on = 1;
    // Switching on option 0x1200, called nbio in the option table, shows up as an extra bit in the
    // flags: 1 becomes 0x200001. The address and port in the record are in network order.
    ASSERT_EQ(sceNetSetsockopt(five[1], 0xFFFF, 0x1200, &on, 4), 0);
    const std::uint16_t port = BindLoopback(five[1]);
    ASSERT_EQ(sceNetGetSockInfo(five[1], records.data(), 1, 0), 1);
    EXPECT_EQ(records[0].flags, 0x200001u);
    EXPECT_EQ(ntohs(records[0].local_port), port);
    EXPECT_EQ(records[0].local_addr, htonl(INADDR_LOOPBACK));
    EXPECT_NE(records[0].send_buffer, 0u);
    EXPECT_EQ(sceNetGetSockInfo(9999, records.data(), 1, 0), Code(9));
}

TEST_F(NetLibrary, OptionTable) {
    // One option on one new socket: set value, check set_result, then read back with a buffer of
    // get_length bytes and check get_result and read_back. For "sndbuf clamped", 1000000 is
    // accepted and 524288 is read back. For "acceptto clamps at 0", -5 becomes 0.
    struct Case {
        const char* what;
        std::int32_t type; // 1 TCP, 2 UDP
        std::int32_t level, option;
        std::vector<std::uint8_t> value;
        std::int32_t set_result;
        std::int32_t get_length; // -1: no get
        std::int32_t get_result;
        std::int64_t read_back; // the s32 (or byte, or the first s64) read back
    };
    const auto s32 = [](std::int32_t v) {
        std::vector<std::uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    // Seconds and microseconds as two 64-bit values, 16 bytes in all. The microseconds must be
    // below one million: 500000 passes and 1000000 is refused.
    const auto timeval = [](std::int64_t sec, std::int64_t usec) {
        std::vector<std::uint8_t> b(16);
        std::memcpy(b.data(), &sec, 8);
        std::memcpy(b.data() + 8, &usec, 8);
        return b;
    };
    const std::vector<Case> cases{
        {"broadcast on tcp is recorded", 1, 0xFFFF, 0x20, s32(1), 0, 4, 0, 1},
        {"hdrincl on udp", 2, 0, 2, s32(1), Code(76), -1, 0, 0},
        {"sndbuf clamped", 2, 0xFFFF, 0x1001, s32(1000000), 0, 4, 0, 524288},
        {"sndbuf 0", 2, 0xFFFF, 0x1001, s32(0), Code(22), -1, 0, 0},
        {"sndbuf -1", 2, 0xFFFF, 0x1001, s32(-1), Code(22), -1, 0, 0},
        {"bsd rcvtimeo", 2, 0xFFFF, 0x1006, timeval(1, 500000), 0, 16, 0, 1},
        {"bsd rcvtimeo 1e6 us", 2, 0xFFFF, 0x1006, timeval(1, 1000000), Code(22), -1, 0, 0},
        {"bsd sndtimeo negative", 2, 0xFFFF, 0x1005, timeval(-1, 0), Code(22), -1, 0, 0},
        {"priority 7", 2, 0xFFFF, 0x1203, s32(7), Code(22), -1, 0, 0},
        {"priority 24", 2, 0xFFFF, 0x1203, s32(24), Code(22), -1, 0, 0},
        {"priority 8", 2, 0xFFFF, 0x1203, s32(8), 0, 4, 0, 8},
        {"priority 23", 2, 0xFFFF, 0x1203, s32(23), 0, 4, 0, 23},
        {"policy -1", 2, 0xFFFF, 0x1201, s32(-1), 0, 4, 0, -1},
        {"policy 15", 2, 0xFFFF, 0x1201, s32(15), 0, 4, 0, 15},
        {"policy 16", 2, 0xFFFF, 0x1201, s32(16), Code(22), -1, 0, 0},
        {"multicast ttl one byte", 2, 0, 10, {5}, 0, 1, 0, 5},
        {"mss to advertise 100", 1, 6, 3, s32(100), Code(22), -1, 0, 0},
        {"mss to advertise 0", 1, 6, 3, s32(0), 0, 4, 0, 0},
        {"mss to advertise 216", 1, 6, 3, s32(216), 0, 4, 0, 216},
        {"so_type with length 2", 2, 0xFFFF, 0x1008, {}, Code(22), 2, Code(22), 0},
        {"so_type with length 8", 1, 0xFFFF, 0x1008, {}, Code(22), 8, 0, 1},
        {"unknown option", 2, 0xFFFF, 0x7777, s32(1), Code(42), 4, Code(42), 0},
        {"name has no get", 2, 0xFFFF, 0x1202, {'a', 'b', 'c'}, 0, 4, Code(42), 0},
        {"usecrypto on a host socket", 2, 0xFFFF, 0x20000, s32(1), Code(76), 4, Code(76), 0},
        {"nbio", 1, 0xFFFF, 0x1200, s32(1), 0, 4, 0, 1},
        {"reuseaddr", 1, 0xFFFF, 0x4, s32(1), 0, 4, 0, 1},
        {"reuseport is recorded", 2, 0xFFFF, 0x200, s32(1), 0, 4, 0, 1},
        {"ttl reaches the host", 2, 0, 4, s32(33), 0, 4, 0, 33},
        {"keeplisten on tcp", 1, 6, 128, s32(9), 0, 4, 0, 9},
        {"acceptto clamps at 0", 1, 0xFFFF, 0x1108, s32(-5), 0, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a socket of its own, so a value set by one row cannot show up in another.
        const OrbisNetId s = Open(c.type);
        // The so_type rows have no value to set. For them the test tries a well-formed four-byte
        // set instead and expects 42, so their set_result column is not used.
        if (c.option != 0x1008 || !c.value.empty()) {
            EXPECT_EQ(sceNetSetsockopt(s, c.level, c.option,
                                       c.value.empty() ? nullptr : c.value.data(),
                                       static_cast<std::uint32_t>(c.value.size())),
                      c.set_result);
        } else {
            const std::int32_t one = 1;
            EXPECT_EQ(sceNetSetsockopt(s, c.level, c.option, &one, 4), Code(42));
        }
        if (c.get_length < 0) {
            continue;
        }
        std::array<std::uint8_t, 16> out{};
        // length goes in as the buffer size and comes back as the size written: the so_type row
        // that offers 8 bytes gets 4 back. With an offer of 2 the read is refused.
        std::uint32_t length = static_cast<std::uint32_t>(c.get_length);
        EXPECT_EQ(sceNetGetsockopt(s, c.level, c.option, out.data(), &length), c.get_result);
        if (c.get_result != 0) {
            continue;
        }
        if (c.get_length == 1) {
            EXPECT_EQ(out[0], c.read_back);
        } else if (c.get_length == 16) {
            std::int64_t parts[2];
            std::memcpy(parts, out.data(), 16);
            // This branch expects 1 second and 500000 microseconds and ignores read_back, so
            // another 16-byte row would have to use the same value or extend the branch.
            EXPECT_EQ(parts[0], 1);
            EXPECT_EQ(parts[1], 500000);
            EXPECT_EQ(length, 16u);
            std::int32_t micros = 0;
            std::uint32_t four = 4;
            // Option 0x1106 gives the same timeout as one number of microseconds: 1 * 1000000 +
            // 500000 = 1500000. Both options therefore work on one stored value.
            EXPECT_EQ(sceNetGetsockopt(s, 0xFFFF, 0x1106, &micros, &four), 0);
            EXPECT_EQ(micros, 1500000);
        } else {
            std::int32_t v;
            std::memcpy(&v, out.data(), 4);
            EXPECT_EQ(v, c.read_back);
            EXPECT_EQ(length, 4u);
        }
    }

    const OrbisNetId s = Open(2);
    EXPECT_EQ(sceNetSetsockopt(s, 0xFFFF, 0x1202, "abc", 3), 0);
    const std::string forty(40, 'q');
    // The refused name must not replace the earlier one, which is why the record read next still
    // says "abc".
    EXPECT_EQ(sceNetSetsockopt(s, 0xFFFF, 0x1202, forty.c_str(), 40), Code(63));
    OrbisNetSockInfo info{};
    ASSERT_EQ(sceNetGetSockInfo(s, &info, 1, 0), 1);
    EXPECT_STREQ(info.name, "abc");
    EXPECT_EQ(sceNetSetsockopt(s, 0xFFFF, 0x4, nullptr, 4), Code(14));
    std::uint32_t length = 4;
    EXPECT_EQ(sceNetGetsockopt(s, 0xFFFF, 0x4, nullptr, &length), Code(14));
}

TEST_F(NetLibrary, APendingErrorWaitsForTheOptionThatReportsIt) {
    // A port nobody listens on.
    const OrbisNetId closed = sceNetSocket(nullptr, 2, 1, 0);
    const std::uint16_t port = BindLoopback(closed);
    // The host has just handed out this port and the socket is closed again without listening, so
    // a connection to it is refused.
    sceNetSocketClose(closed);
    const OrbisNetId s = Open(1);
    const std::int32_t on = 1;
    ASSERT_EQ(sceNetSetsockopt(s, 0xFFFF, 0x1200, &on, 4), 0);
    OrbisNetSockaddr to = Address(INADDR_LOOPBACK, port);
    const std::int32_t connected = sceNetConnect(s, &to, 16);
    // A non-blocking connect is under way; the refusal comes as the socket's pending error.
    ASSERT_EQ(connected, Code(36));
    // The refusal reaches the socket after the connect call has returned. Without the pause the
    // pending error might not be there yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Other calls in between leave the refusal for SO_ERROR_EX.
    OrbisNetSockInfo info{};
    // Reading a pending error from a host socket clears it. If this call or the ttl read below
    // took it along the way, the read of option 0x1107 would give 0 instead of Code(61).
    EXPECT_EQ(sceNetGetSockInfo(s, &info, 1, 0), 1);
    std::int32_t ttl = 0;
    std::uint32_t length = 4;
    EXPECT_EQ(sceNetGetsockopt(s, 0, 4, &ttl, &length), 0);
    std::int32_t error = 0;
    length = 4;
    ASSERT_EQ(sceNetGetsockopt(s, 0xFFFF, 0x1107, &error, &length), 0);
    EXPECT_EQ(error, Code(61));
    length = 4;
    // The first read consumed the error, so the second one gives 0.
    ASSERT_EQ(sceNetGetsockopt(s, 0xFFFF, 0x1107, &error, &length), 0);
    EXPECT_EQ(error, 0);
}

TEST_F(NetLibrary, SendOnSuspendRecordAndConnect) {
    const OrbisNetId s = Open(2);
    // The record is laid out by hand: the enable word at offset 0, pointers at 8 and 24 and the
    // size at 32. Bytes not filled in stay 0.
    std::array<std::uint8_t, 40> record{};
    const std::uint32_t enable = 1;
    const std::uint64_t pointer = 0x1000;
    // One above the limit: the record is refused with 513 and accepted with 512, everything else
    // being equal.
    std::uint32_t size = 513;
    std::memcpy(record.data(), &enable, 4);
    std::memcpy(record.data() + 8, &pointer, 8);
    std::memcpy(record.data() + 24, &pointer, 8);
    std::memcpy(record.data() + 32, &size, 4);
    EXPECT_EQ(sceNetSetsockopt(s, 17, 128, record.data(), 40), Code(22));
    size = 512;
    std::memcpy(record.data() + 32, &size, 4);
    EXPECT_EQ(sceNetSetsockopt(s, 17, 128, record.data(), 40), 0);
    std::array<std::uint8_t, 40> out{};
    std::uint32_t length = 40;
    ASSERT_EQ(sceNetGetsockopt(s, 17, 128, out.data(), &length), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[8], 0);
    // While it is on, the socket cannot be connected.
    OrbisNetSockaddr to = Address(INADDR_LOOPBACK, 9);
    EXPECT_EQ(sceNetConnect(s, &to, 16), Code(76));
    // An all-zero record has its enable word at 0 and so switches the feature off. The same
    // connect that was just refused then succeeds.
    std::array<std::uint8_t, 40> off{};
    EXPECT_EQ(sceNetSetsockopt(s, 17, 128, off.data(), 40), 0);
    EXPECT_EQ(sceNetConnect(s, &to, 16), 0);
}

TEST_F(NetLibrary, MembershipsWaitForTheBind) {
    const OrbisNetId s = Open(2);
    std::uint8_t membership[8];
    // The membership value is the group followed by the interface, four bytes each in network
    // order. inet_addr already returns that order, whereas the loopback constant needs htonl.
    const std::uint32_t group = inet_addr("239.1.2.3");
    const std::uint32_t interface = htonl(INADDR_LOOPBACK);
    std::memcpy(membership, &group, 4);
    std::memcpy(membership + 4, &interface, 4);
    // Joining before a bind is either taken by the host or kept until the bind.
    EXPECT_EQ(sceNetSetsockopt(s, 0, 12, membership, 8), 0);
    Core::Net::SocketAttributes attributes;
    // This copies the socket's state as it is now, so it is fetched again after each call that may
    // change it.
    Core::Net::GetSocketAttributes(s, &attributes);
    // Whether a join before the bind works depends on the host. The pending path is tested only
    // where the host refused it; in both cases the list must be empty after the bind.
    if (!attributes.pending_memberships.empty()) {
        // A drop of the same entry takes it out without a host call.
        EXPECT_EQ(sceNetSetsockopt(s, 0, 13, membership, 8), 0);
        Core::Net::GetSocketAttributes(s, &attributes);
        EXPECT_TRUE(attributes.pending_memberships.empty());
        // The entry was just dropped, so it is joined again to give the bind something to apply.
        EXPECT_EQ(sceNetSetsockopt(s, 0, 12, membership, 8), 0);
    }
    BindLoopback(s);
    Core::Net::GetSocketAttributes(s, &attributes);
    EXPECT_TRUE(attributes.pending_memberships.empty());
    EXPECT_EQ(sceNetSetsockopt(s, 0, 12, membership, 4), Code(22));
}

TEST_F(NetLibrary, EpollExports) {
    const std::string thirty_one(31, 'e');
    const std::string thirty_two(32, 'e');
    const OrbisNetId eid = sceNetEpollCreate(thirty_one.c_str(), 0);
    ASSERT_GE(eid, 0);
    EXPECT_EQ(sceNetEpollCreate(thirty_two.c_str(), 0), Code(63));
    EXPECT_EQ(sceNetEpollCreate(thirty_one.c_str(), 1), Code(22));
    // The name is too long and the flags are bad. The answer is 22 and not 63, so the flags are
    // checked first.
    EXPECT_EQ(sceNetEpollCreate(thirty_two.c_str(), 1), Code(22));

    const OrbisNetId a = Open(2);
    const OrbisNetId b = Open(2);
    BindLoopback(a);
    OrbisNetSockaddr to_b = Address(INADDR_LOOPBACK, BindLoopback(b));
    OrbisNetEpollEvent event{0x1, 0, 0, 0x55};
    // The event pointer must match the operation: removing (3) takes none, adding (1) needs one. 4
    // is not an operation.
    EXPECT_EQ(sceNetEpollControl(eid, 3, b, &event), Code(22));
    EXPECT_EQ(sceNetEpollControl(eid, 1, b, nullptr), Code(22));
    EXPECT_EQ(sceNetEpollControl(eid, 4, b, &event), Code(22));
    // The epoll id can't be added to itself, which gives 1. An unknown socket gives 9, and so does
    // a socket id used in place of the epoll id.
    EXPECT_EQ(sceNetEpollControl(eid, 1, eid, &event), Code(1));
    EXPECT_EQ(sceNetEpollControl(eid, 1, 9999, &event), Code(9));
    EXPECT_EQ(sceNetEpollControl(a, 1, b, &event), Code(9));
    OrbisNetEpollEvent none{0, 0, 0, 0};
    EXPECT_EQ(sceNetEpollControl(eid, 1, b, &none), Code(22));
    // MOD of a socket never added adds it.
    EXPECT_EQ(sceNetEpollControl(eid, 2, b, &event), 0);
    EXPECT_EQ(sceNetEpollControl(eid, 1, b, &event), Code(17));
    // ERR alone passes the check and asks for nothing.
    OrbisNetEpollEvent only_error{0x8, 0, 0, 1};
    EXPECT_EQ(sceNetEpollControl(eid, 1, a, &only_error), 0);

    EXPECT_EQ(sceNetSendto(a, "x", 1, 0, &to_b, 16), 1);
    // The records are filled with 7 so that untouched ones can be told from written ones.
    std::vector<OrbisNetEpollEvent> events(1000, OrbisNetEpollEvent{7, 7, 7, 7});
    // Two sockets are registered but one event comes back, because the one added with 0x8 alone
    // has nothing to report. ident holds the socket id although the registered event had 0 there,
    // while data is returned as it was given.
    ASSERT_EQ(sceNetEpollWait(eid, events.data(), 1000, 1'000'000), 1);
    EXPECT_EQ(events[0].events, 0x1u);
    EXPECT_EQ(events[0].reserved, 0u);
    EXPECT_EQ(events[0].ident, static_cast<std::uint64_t>(b));
    EXPECT_EQ(events[0].data, 0x55u);
    // Past the 256 records the wait never writes.
    EXPECT_EQ(events[256].events, 7u);
    EXPECT_EQ(sceNetEpollWait(eid, nullptr, 1, 0), Code(22));
    EXPECT_EQ(sceNetEpollWait(eid, events.data(), 0, 0), Code(22));
    EXPECT_EQ(sceNetEpollWait(a, events.data(), 1, 0), Code(9));
    EXPECT_EQ(sceNetEpollAbort(eid, 2), Code(22));
    // Nobody is waiting, so an abort with flag 0 fails with 15. With flag 1 it is remembered, and
    // the next wait returns 4.
    EXPECT_EQ(sceNetEpollAbort(eid, 0), Code(15));
    EXPECT_EQ(sceNetEpollAbort(eid, 1), 0);
    EXPECT_EQ(sceNetEpollWait(eid, events.data(), 1, 0), Code(4));
    EXPECT_EQ(sceNetEpollControl(eid, 3, b, nullptr), 0);
    EXPECT_EQ(sceNetEpollControl(eid, 3, b, nullptr), Code(9));
    EXPECT_EQ(sceNetEpollDestroy(a), Code(1));
    // This socket was never connected and the call names no destination, so even a send of zero
    // bytes is refused.
    EXPECT_EQ(sceNetSend(a, "y", 0, 0), Code(39));
    EXPECT_EQ(sceNetEpollDestroy(eid), 0);
    EXPECT_EQ(sceNetEpollDestroy(eid), Code(9));
}

TEST_F(NetLibrary, IoctlOnHostSockets) {
    const OrbisNetId a = Open(2);
    const OrbisNetId b = Open(2);
    BindLoopback(a);
    OrbisNetSockaddr to_b = Address(INADDR_LOOPBACK, BindLoopback(b));
    EXPECT_EQ(sceNetIoctl(b, 0x4004667F, nullptr), Code(14));
    EXPECT_EQ(sceNetIoctl(b, 0, nullptr), Code(22));
    EXPECT_TRUE(LoggedContains("unsupported ioctl 0x0 on a non-P2P socket"));
    EXPECT_EQ(sceNetSendto(a, "12345", 5, 0, &to_b, 16), 5);
    // The datagram needs a moment to reach the other socket before the waiting bytes are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::int32_t waiting = 0;
    EXPECT_EQ(sceNetIoctl(b, 0x4004667F, &waiting), 0);
    EXPECT_EQ(waiting, 5);
    const std::int32_t on = 1;
    // This is command 0x8004667E with its top bit extended through the upper half, as happens when
    // a negative 32-bit number is widened to 64 bits. It must still be recognised, and the socket
    // info read below proves that it took effect.
    EXPECT_EQ(sceNetIoctl(b, 0xFFFFFFFF8004667Eull, const_cast<std::int32_t*>(&on)), 0);
    Core::Net::SocketInfo info;
    Core::Net::GetSocketInfo(b, &info);
    EXPECT_TRUE(info.nonblocking);
    EXPECT_EQ(sceNetIoctl(9999, 0, nullptr), Code(9));
}

TEST_F(NetLibrary, PoolsStartAndThreadChecks) {
    std::vector<std::int32_t> pools;
    // Ids start at 3000 and there is room for 31 pools, 3000 to 3030. One more fails with 23.
    for (int i = 0; i < 31; ++i) {
        pools.push_back(sceNetPoolCreate("pool", 4096, 0));
        EXPECT_EQ(pools.back(), 3000 + i);
    }
    // The preset 3 is still there after three failed calls, so creating a pool reports errors by
    // its result alone. The table is full here, yet a bad size and a long name get their own
    // errors: the arguments are checked before the space.
    NetErrno() = 3;
    EXPECT_EQ(sceNetPoolCreate("pool", 4096, 0), Code(23));
    EXPECT_EQ(sceNetPoolCreate("pool", 4095, 0), Code(22));
    EXPECT_EQ(sceNetPoolCreate(std::string(32, 'p').c_str(), 4096, 0), Code(63));
    EXPECT_EQ(NetErrno(), 3);
    EXPECT_EQ(sceNetPoolDestroy(3005), 0);
    EXPECT_EQ(sceNetPoolDestroy(3005), Code(9));
    // Every other slot is taken, so the new pool gets the id that was just freed.
    EXPECT_EQ(sceNetPoolCreate(nullptr, 8192, 0), 3005);
    OrbisNetMemoryPoolStats stats{};
    EXPECT_EQ(sceNetGetMemoryPoolStats(3005, &stats), 0);
    EXPECT_EQ(stats.size, 8192);
    EXPECT_EQ(sceNetGetMemoryPoolStats(3005, nullptr), Code(22));
    EXPECT_EQ(sceNetGetMemoryPoolStats(2999, &stats), Code(9));
    {
        // ChangePoolUsersLocked needs its caller to hold the pool lock. The braces release it
        // before the next library call.
        std::scoped_lock lock{PoolLock()};
        ChangePoolUsersLocked(3006, 1);
    }
    // A pool with a user can't be destroyed. The count goes back down afterwards so that the
    // clean-up loop can remove this pool too.
    EXPECT_EQ(sceNetPoolDestroy(3006), Code(66));
    {
        std::scoped_lock lock{PoolLock()};
        ChangePoolUsersLocked(3006, -1);
    }
    // CheckPoolId returns the bare error number, not a Code value. Id 0 gives 22 and no log line,
    // while an unknown id gives 9 and is logged.
    EXPECT_EQ(CheckPoolId(0), 22);
    EXPECT_FALSE(LoggedContains("unknown memory pool id 0"));
    EXPECT_EQ(CheckPoolId(2999), 9);
    EXPECT_TRUE(LoggedContains("unknown memory pool id 2999"));
    EXPECT_EQ(CheckPoolId(3000), 0);

    // The unserved exports that take a pool id.
    NetErrno() = 0;
    EXPECT_EQ(sceNetShowRouteWithMemory(0), Code(22));
    EXPECT_EQ(NetErrno(), 22);
    // The ids just below and just above the range in use, 3000 to 3030.
    for (const std::int32_t id : {2999, 3031}) {
        EXPECT_EQ(sceNetShowRouteWithMemory(id), Code(9));
        EXPECT_EQ(NetErrno(), 9);
    }
    EXPECT_EQ(sceNetShowRouteWithMemory(3001), 0);
    EXPECT_TRUE(LoggedContains("sceNetShowRouteWithMemory: (STUBBED) called, memid = 3001"));
    // The pools live in the library and not in the fixture, so they are removed here. pools still
    // lists 3005, which by now is the pool created second under that id.
    for (const std::int32_t id : pools) {
        sceNetPoolDestroy(id);
    }
    EXPECT_EQ(sceNetShowRouteWithMemory(3001), Code(9));

    EXPECT_EQ(sceNetInit(), 0);
    EXPECT_EQ(sceNetTerm(), 0);
    EXPECT_EQ(sceNetEmulationSet(), Code(45));
    EXPECT_EQ(NetErrno(), 45);
    EXPECT_EQ(sceNetEmulationGet(), Code(45));
    EXPECT_EQ(sceNetThreadCreate(nullptr, nullptr, "t"), Code(22));
    EXPECT_EQ(sceNetUsleep(-1), Code(22));
    EXPECT_EQ(sceNetUsleep(0), 0);
    EXPECT_EQ(sceNetMemoryAllocate(0, 0), nullptr);
    auto* zeroed = static_cast<std::uint8_t*>(sceNetMemoryAllocate(64, 2));
    // The next lines read through the pointer, so a failed allocation has to end the test here.
    // With flag 2 the 64 bytes come back zeroed.
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(std::count(zeroed, zeroed + 64, 0), 64);
    sceNetMemoryFree(zeroed);
    sceNetMemoryFree(nullptr);
}

TEST_F(NetLibrary, UnservedExportsAnswerTheirFixedResults) {
    // A stub that succeeds must leave this 5 alone; one that fails sets errno as well as returning
    // the code.
    NetErrno() = 5;
    EXPECT_EQ(sceNetGetIfList(), 0);
    EXPECT_EQ(NetErrno(), 5);
    EXPECT_TRUE(LoggedContains("sceNetGetIfList: (STUBBED) called"));
    std::int32_t other_thread_errno = -1;
    EXPECT_EQ(sceNetResolverStartNtoa6(), Code(227));
    // A new thread sees its own errno, 0, while this thread still has 227. The variable starts at
    // -1, so a 0 in it can only have come from the thread.
    std::thread([&] { other_thread_errno = NetErrno(); }).join();
    EXPECT_EQ(NetErrno(), 227);
    EXPECT_EQ(other_thread_errno, 0);
    // At level Critical they are silent and answer the same.
    Common::Log::UpdateLogLevels("*:Critical");
    const auto before = LoggedCount("(STUBBED)");
    EXPECT_EQ(sceNetAddrConfig6Start(), 0);
    EXPECT_EQ(sceNetResolverStartNtoa6(), Code(227));
    EXPECT_EQ(LoggedCount("(STUBBED)"), before);
}

TEST_F(NetLibrary, UtilityCases) {
    EXPECT_EQ(sceNetHtons(0x1234), 0x3412);
    EXPECT_EQ(sceNetNtohs(0x3412), 0x1234);
    EXPECT_EQ(sceNetHtonl(0x01020304u), 0x04030201u);
    EXPECT_EQ(sceNetNtohll(0x0102030405060708ull), 0x0807060504030201ull);
    EXPECT_EQ(sceNetHtonll(0x0807060504030201ull), 0x0102030405060708ull);

    const std::uint8_t address[4] = {192, 168, 100, 200};
    char text[64] = {};
    NetErrno() = 0;
    EXPECT_EQ(sceNetInetNtop(2, address, text, sizeof(text)), text);
    EXPECT_STREQ(text, "192.168.100.200");
    EXPECT_EQ(sceNetInetNtop(1, address, text, sizeof(text)), nullptr);
    EXPECT_EQ(NetErrno(), 47);
    // The text needs 16 bytes, 15 characters and the terminator, so 7 are too few. The null
    // address in the next call gives 14 with the same short buffer, so it is checked before the
    // size.
    EXPECT_EQ(sceNetInetNtop(2, address, text, 7), nullptr);
    EXPECT_EQ(NetErrno(), 28);
    EXPECT_EQ(sceNetInetNtop(2, nullptr, text, 7), nullptr);
    EXPECT_EQ(NetErrno(), 14);

    std::uint8_t parsed[16] = {9, 9, 9, 9};
    NetErrno() = 4;
    // Text that is not an address gives 0, which is no error: the output and errno stay as they
    // were. Null output or an unknown family are errors.
    EXPECT_EQ(sceNetInetPton(2, "1.2.3", parsed), 0);
    EXPECT_EQ(parsed[0], 9);
    EXPECT_EQ(NetErrno(), 4);
    EXPECT_EQ(sceNetInetPton(2, "1.2.3.4", nullptr), Code(14));
    EXPECT_EQ(sceNetInetPton(3, "1.2.3.4", parsed), Code(47));
    EXPECT_EQ(sceNetInetPtonEx(2, "10.0.0.1", parsed, 4), 1);
    EXPECT_EQ(parsed[0], 10);
    EXPECT_TRUE(LoggedContains("ignoring flags 0x4"));
    EXPECT_EQ(sceNetInetPton(28, "ff02::1", parsed), 1);
    EXPECT_EQ(parsed[0], 0xFF);
    EXPECT_EQ(parsed[15], 1);

    const OrbisNetEtherAddr mac{{0x00, 0x1B, 0x0C, 0xDD, 0x0E, 0x0F}};
    char ether[18];
    EXPECT_EQ(sceNetEtherNtostr(&mac, ether, 18), 0);
    EXPECT_STREQ(ether, "00:1b:0c:dd:0e:0f");
    // The text is six pairs and five colons, 17 characters, so 18 bytes with the terminator are
    // the least that will do.
    EXPECT_EQ(sceNetEtherNtostr(&mac, ether, 17), Code(28));
    EXPECT_EQ(sceNetEtherNtostr(nullptr, ether, 18), Code(14));
    OrbisNetEtherAddr back{};
    // Both separators may be mixed, a group may have one or two digits, and either letter case is
    // accepted. The result equals the address above.
    EXPECT_EQ(sceNetEtherStrton("0-1B:c:dd-0E:f", &back), 0);
    EXPECT_EQ(std::memcmp(back.data, mac.data, 6), 0);
    // In order: seven groups, a trailing separator, a group of three digits, no text, five groups,
    // an empty group and a digit that is not hex. The output must stay untouched in each case.
    for (const char* bad : {"0:1:2:3:4:5:6", "0:1:2:3:4:5:", "0:1:2:3:4:500", "", "0:1:2:3:4",
                            "0::1:2:3:4", "g:1:2:3:4:5"}) {
        OrbisNetEtherAddr untouched{{1, 1, 1, 1, 1, 1}};
        EXPECT_EQ(sceNetEtherStrton(bad, &untouched), Code(22)) << bad;
        EXPECT_EQ(untouched.data[0], 1);
    }
    EXPECT_EQ(sceNetEtherStrton(nullptr, &back), Code(14));

    EXPECT_STREQ(sceNetGetIfName(4), "wlan0");
    NetErrno() = 0;
    // An unknown interface gives an empty string and not a null pointer; the failure shows in
    // errno.
    EXPECT_STREQ(sceNetGetIfName(10), "");
    EXPECT_EQ(NetErrno(), 22);

    std::uint32_t random = 0;
    EXPECT_EQ(sceNetGetRandom(&random), 0);
    EXPECT_EQ(sceNetGetRandom(nullptr), Code(22));
    // The process clock starts with the kernel's registration.
    Core::Loader::SymbolsResolver kernel_symbols;
    Kernel::RegisterTime(&kernel_symbols);
    // The preset is the largest value there is, so the check below also fails if the call writes
    // nothing.
    std::uint64_t time = ~0ull;
    sceNetGetSystemTime(&time);
    EXPECT_LT(time, 60'000'000u);
    sceNetGetSystemTime(nullptr);
}

TEST_F(NetLibrary, RandomValuesFromManyThreadsComeFromOneSequence) {
    std::vector<std::thread> threads;
    std::vector<std::vector<std::uint32_t>> drawn(8);
    for (auto& list : drawn) {
        // Each thread appends to its own list, so no lock is needed here. The outer vector is
        // sized before the threads start and must not grow while they hold references into it.
        threads.emplace_back([&list] {
            for (int i = 0; i < 500; ++i) {
                std::uint32_t v;
                sceNetGetRandom(&v);
                list.push_back(v);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Eight threads with 500 draws each make 4000 values. The check allows one repeat, because
    // among some eight million pairs of 32-bit values a chance match is rare but possible.
    std::set<std::uint32_t> all;
    for (const auto& list : drawn) {
        all.insert(list.begin(), list.end());
    }
    // 4000 draws of a 32-bit generator: a repeat would mean two threads got one draw.
    EXPECT_GE(all.size(), 3999u);
}

TEST_F(NetLibrary, TheAdvertisedAddressIsTheMappedOneWithoutAGateway) {
    // No UPnP gateway was found in this process, so the mapped address answers.
    const std::uint32_t before = NetUtil::Instance().GetMappedAddress();
    NetUtil::Instance().SetMappedAddress(0x0A00A8C0);
    EXPECT_EQ(GetP2PAdvertisedAddress(), 0x0A00A8C0u);
    NetUtil::Instance().SetMappedAddress(before);
}

TEST_F(NetLibrary, DnsRecordsAndTheMacAddress) {
    std::uint32_t servers[2] = {1, 1};
    settings->network.connected_to_network.value = true;
    EXPECT_EQ(sceNetGetDnsInfo(servers, 0), 2);
    EXPECT_EQ(servers[0], DefaultDnsServer);
    EXPECT_EQ(servers[1], DefaultDnsServer);
    // With the setting off and no servers set, the answer is 0 and the output is cleared. Servers
    // set by the call below are then reported although the setting stays off.
    settings->network.connected_to_network.value = false;
    EXPECT_EQ(sceNetGetDnsInfo(servers, 0), 0);
    EXPECT_EQ(servers[0], 0u);
    const std::uint32_t primary_only[2] = {inet_addr("192.168.1.1"), 0};
    EXPECT_EQ(sceNetSetDnsInfo(primary_only, 0), 0);
    EXPECT_EQ(sceNetGetDnsInfo(servers, 0), 1);
    EXPECT_EQ(servers[0], inet_addr("192.168.1.1"));
    // A second server without a first is refused, and the earlier setting survives: the next read
    // still gives 1. A null pointer clears it.
    const std::uint32_t zero_primary[2] = {0, 5};
    EXPECT_EQ(sceNetSetDnsInfo(zero_primary, 0), Code(22));
    EXPECT_EQ(sceNetGetDnsInfo(servers, 0), 1);
    EXPECT_EQ(sceNetSetDnsInfo(nullptr, 0), 0);
    EXPECT_EQ(sceNetGetDnsInfo(servers, 0), 0);
    EXPECT_EQ(sceNetGetDnsInfo(servers, 1), Code(22));
    EXPECT_EQ(sceNetSetDnsInfo(primary_only, 1), Code(22));

    std::uint8_t six[32] = {};
    EXPECT_EQ(sceNetGetDns6Info(six, 0), 0);
    // The 32 bytes are two addresses of 16 bytes, the second starting at pair[16]. The read
    // returns how many are set: first 1, then 2. Clearing the first while the second is set is
    // refused, as with the IPv4 servers.
    std::uint8_t pair[32] = {};
    pair[0] = 0xFE;
    EXPECT_EQ(sceNetSetDns6Info(pair, 0), 0);
    EXPECT_EQ(sceNetGetDns6Info(six, 0), 1);
    pair[16] = 0xFE;
    EXPECT_EQ(sceNetSetDns6Info(pair, 0), 0);
    EXPECT_EQ(sceNetGetDns6Info(six, 0), 2);
    pair[0] = 0;
    EXPECT_EQ(sceNetSetDns6Info(pair, 0), Code(22));
    EXPECT_EQ(sceNetSetDns6Info(nullptr, 0), 0);
    EXPECT_EQ(sceNetGetDns6Info(six, 0), 0);

    // The kernel integration answers with the host card's address.
    OrbisNetEtherAddr mac{{1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(sceNetGetMacAddress(&mac, 0), 0);
    // Not each host has a card whose address can be read, so the comparison is made only where one
    // is found.
    if (NetUtil::Instance().RetrieveEthernetAddress()) {
        const auto host = NetUtil::Instance().GetEthernetAddress();
        EXPECT_TRUE(std::equal(host.begin(), host.end(), mac.data));
    }

    // No host-address hook: six zeros, no warning.
    const KernelIntegration installed = GetKernelIntegration();
    KernelIntegration without = installed;
    without.host_mac_address = nullptr;
    SetKernelIntegration(without);
    // The address is filled again, so that the six zeros must come from the call.
    mac = {{1, 2, 3, 4, 5, 6}};
    EXPECT_EQ(sceNetGetMacAddress(&mac, 0), 0);
    EXPECT_EQ(std::count(mac.data, mac.data + 6, 0), 6);
    EXPECT_FALSE(LoggedContains("host MAC address not available"));
    SetKernelIntegration(installed);
    EXPECT_EQ(sceNetGetMacAddress(nullptr, 0), Code(22));
}

TEST_F(NetLibrary, AResolverHoldsItsPoolUntilItIsDestroyed) {
    Core::Loader::SymbolsResolver symbols;
    RegisterLib(&symbols);
    const std::int32_t pool = sceNetPoolCreate("resolvers", 4096, 0);
    ASSERT_GT(pool, 0);
    const std::int32_t rid = sceNetResolverCreate("lookups", pool, 0);
    ASSERT_GE(rid, 0);
    // The resolver counts as a user of its pool, so the pool can't be destroyed until the resolver
    // is. After that the same call succeeds.
    EXPECT_EQ(sceNetPoolDestroy(pool), Code(66));
    EXPECT_EQ(sceNetResolverDestroy(rid), 0);
    EXPECT_EQ(sceNetPoolDestroy(pool), 0);
    // A pool that is gone takes no resolvers.
    EXPECT_LT(sceNetResolverCreate("late", pool, 0), 0);
}

TEST_F(NetLibrary, P2PPortSettingOutsideTheUdpRange) {
    struct Case {
        std::int32_t configured;
        std::int32_t used;
        bool warned;
    };
    // A negative port is refused like one above the range, not wrapped into 0..65535.
    for (const Case& c : {Case{70000, 3658, true}, Case{-1, 3658, true}, Case{-62000, 3658, true},
                          Case{0, 0, false}, Case{65535, 65535, false}, Case{4000, 4000, false}}) {
        settings->network.p2p_port.value = c.configured;
        // The log keeps growing from case to case, so the warning is counted relative to this
        // value.
        const auto before = LoggedCount("is not a UDP port, using 3658");
        EXPECT_EQ(GetKernelIntegration().p2p_port(), c.used) << c.configured;
        EXPECT_EQ(LoggedCount("is not a UDP port, using 3658"), before + (c.warned ? 1 : 0));
    }
    settings->network.connected_to_network.value = true;
    settings->network.enable_upnp.value = false;
    // The hook is called directly and no transport is running. With forwarding switched off in the
    // settings it just logs that.
    GetKernelIntegration().p2p_started(3658);
    EXPECT_TRUE(LoggedContains("P2P on UDP port 3658: UPnP forwarding off"));
}

TEST(NetRegistration, TheLibrarysRecordsInOrder) {
    Core::Loader::SymbolsResolver resolver;
    RegisterLib(&resolver);
    ASSERT_EQ(resolver.Size(), 219u);
    std::size_t net = 0, debug = 0, objects = 0;
    std::set<std::string> nids;
    for (std::size_t i = 0; i < resolver.Size(); ++i) {
        const auto& record = resolver.At(i);
        EXPECT_EQ(record.module, "libSceNet");
        EXPECT_EQ(record.library_version, 1);
        // The comparisons add 0 or 1, so these are counts: 217 records of one library and 2 of the
        // other make the 219.
        net += record.library == "libSceNet";
        debug += record.library == "libSceNetDebug";
        objects += record.type == Core::Loader::SymbolType::Object;
        // insert reports false for a value already in the set, so a nid registered twice fails
        // here.
        EXPECT_TRUE(nids.insert(record.nid).second) << record.nid;
        if (i < 8) {
            EXPECT_EQ(record.type, Core::Loader::SymbolType::Object);
        }
    }
    EXPECT_EQ(net, 217u);
    EXPECT_EQ(debug, 2u);
    EXPECT_EQ(objects, 8u);
    EXPECT_EQ(resolver.At(0).nid, "ZRAJo-A-ukc");
    EXPECT_EQ(resolver.At(7).nid, "PgNI+j4zxzM");
    // The last three: the nameless one, then the debug library's two.
    const auto* nameless = resolver.FindSymbol("DnB6WJ91HGg", "libSceNet", "libSceNet");
    ASSERT_NE(nameless, nullptr);
    // The lookup returns a pointer into the resolver's own records, which is why the position can
    // be checked by address.
    EXPECT_EQ(nameless, &resolver.At(216));
    // The library is part of the key: this nid is not found under libSceNet, but it is under
    // libSceNetDebug.
    EXPECT_EQ(resolver.FindSymbol("JK1oZe4UysY", "libSceNet", "libSceNet"), nullptr);
    const auto* emulation = resolver.FindSymbol("JK1oZe4UysY", "libSceNetDebug", "libSceNet");
    ASSERT_NE(emulation, nullptr);
    EXPECT_EQ(emulation->virtual_address, reinterpret_cast<std::uint64_t>(&sceNetEmulationGet));
    EXPECT_EQ(resolver.At(218).nid, "pfn3Fha1ydc");
    const auto* ntop = resolver.FindSymbol("9vA2aW+CHuA", "libSceNet", "libSceNet");
    ASSERT_NE(ntop, nullptr);
    EXPECT_EQ(ntop->virtual_address, reinterpret_cast<std::uint64_t>(&sceNetInetNtop));
    EXPECT_NE(resolver.FindSymbol("8Kcp5d-q1Uo", "libSceNet", "libSceNet"), nullptr);
    const auto* loopback = resolver.FindSymbol("XCuA-GqjA-k", "libSceNet", "libSceNet");
    ASSERT_NE(loopback, nullptr);
    // For an object record the address points at the data itself. These are the 16 bytes of the
    // IPv6 loopback address, zeros with a 1 at the end.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(loopback->virtual_address);
    EXPECT_EQ(bytes[15], 1);
    EXPECT_EQ(bytes[0], 0);
}

} // namespace
} // namespace Libraries::Net
