// Host facts, discovery and UPnP in the test's own network namespace: a dummy interface with a
// hardware address the test sets stands in for the machine's network card.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/libraries/net/net_discovery.h"
#include "core/libraries/net/net_p2p.h"
#include "core/libraries/net/net_upnp.h"
#include "core/libraries/net/net_util.h"
#include "support/discovery_search.h"
#include "support/logged_test.h"

namespace Libraries::Net {
namespace {

using namespace std::chrono_literals;

// A fatal assertion returns only from this function, so after a failed command the caller carries
// on with the test already marked as failed.
void Run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// eth0: one end of a veth pair with 00:1A:2B:3C:4D:5E and 10.9.0.2/24; the default route goes
// through 10.9.0.1, a neighbour that is only a fixed entry, so what goes there is silently
// lost at the other end. 198.51.100.0/24 is local but on no interface's subnet.
void MakeCard() {
    // The card stays in the namespace after the test that made it, so several tests may call this
    // in any order. A second "ip link add" for the same name would fail.
    if (std::system("ip link show eth0 >/dev/null 2>&1") == 0) {
        return;
    }
    // Order matters: the default route is accepted only once eth0 is up with an address whose
    // subnet holds 10.9.0.1. The permanent neighbour entry avoids ARP, which would get no answer
    // and turn a silent timeout into a quick "no route to host" error.
    Run("ip link add eth0 type veth peer name gw0 && ip link set eth0 address 00:1a:2b:3c:4d:5e "
        "&& ip addr add 10.9.0.2/24 dev eth0 && ip link set gw0 up && ip link set eth0 up && "
        "ip neigh add 10.9.0.1 lladdr 02:00:00:00:00:01 dev eth0 nud permanent && "
        "ip route add default via 10.9.0.1 && ip route add local 198.51.100.0/24 dev lo");
}

class HostFacts : public Test::LoggedTest {};

TEST_F(HostFacts, LoopbackOnlyThenACard) {
    NetUtil util;
    // The loopback-only expectations hold only while no earlier test in this namespace has made
    // the card, so they are skipped when eth0 exists.
    if (std::system("ip link show eth0 >/dev/null 2>&1") != 0) {
        EXPECT_FALSE(util.RetrieveEthernetAddress());
        EXPECT_EQ(util.GetEthernetAddress(), (std::array<std::uint8_t, 6>{}));
        EXPECT_TRUE(util.RetrieveNetmask());
        EXPECT_EQ(util.GetNetmaskText(), "255.0.0.0");
        EXPECT_FALSE(util.RetrieveDefaultGateway());
        EXPECT_EQ(util.GetDefaultGatewayText(), "");
    }
    MakeCard();
    // The same object is asked again: an earlier failed lookup must not stick once the card
    // appears.
    EXPECT_TRUE(util.RetrieveEthernetAddress());
    EXPECT_EQ(util.GetEthernetAddress(),
              (std::array<std::uint8_t, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    EXPECT_TRUE(util.RetrieveNetmask());
    EXPECT_EQ(util.GetNetmaskText(), "255.255.255.0"); // lo first, eth0 last
    EXPECT_TRUE(util.RetrieveDefaultGateway());
    EXPECT_EQ(util.GetDefaultGatewayText(), "10.9.0.1");
    EXPECT_EQ(util.GetMappedAddress(), 0u);
    util.SetMappedAddress(0x01020304);
    EXPECT_EQ(util.GetMappedAddress(), 0x01020304u);
    EXPECT_EQ(util.GetNatType(), 0u);
}

TEST_F(HostFacts, LocalAddressProbeIsBoundedAndHoldsNoLock) {
    MakeCard();
    NetUtil util;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so the kernel picks a free one and getsockname reads it back for
    // the probe.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof(at);
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
    util.SetProbeForTests("127.0.0.1", ntohs(at.sin_port));
    // Nobody calls accept here. The kernel completes the handshake from the listen backlog, which
    // is enough for the probe to connect and learn its own address.
    EXPECT_TRUE(util.RetrieveLocalAddress());
    EXPECT_EQ(util.GetLocalAddressText(), "127.0.0.1");
    close(listener);

    // The fixed probe address goes out through eth0, where nothing ever answers.
    util.SetProbeForTests("", 0);
    const auto start = std::chrono::steady_clock::now();
    // Written by the probe thread and read by this one while both run, hence atomic.
    std::atomic<bool> done{false};
    std::thread probe([&] {
        EXPECT_FALSE(util.RetrieveLocalAddress());
        done = true;
    });
    // Long enough for the probe to be inside its connection attempt, and well short of its limit.
    std::this_thread::sleep_for(300ms);
    const auto before = std::chrono::steady_clock::now();
    // One call that updates a fact and one that reads a fact must both finish while the probe is
    // pending. A lock held across the connection attempt would keep them waiting until it timed
    // out.
    EXPECT_TRUE(util.RetrieveNetmask());
    EXPECT_EQ(util.GetLocalAddressText(), "127.0.0.1");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "a reader queued behind the probe";
    // Shows the two calls above really overlapped the probe; had it already ended, their speed
    // would prove nothing.
    EXPECT_FALSE(done.load());
    probe.join();
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound rules out a probe that failed at once, for example for want of a route. The
    // upper bound leaves two seconds for a slow machine.
    EXPECT_GE(took, LocalAddressProbeLimit - 100ms);
    EXPECT_LT(took, LocalAddressProbeLimit + 2s);
    EXPECT_EQ(util.GetLocalAddressText(), "127.0.0.1"); // the failure kept the old value
}

TEST(RouteTable, DefaultGatewayOfTheTable) {
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        std::string body;
        std::optional<std::string> gateway;
    };
    // Gateways are hex digits of the address as a little-endian word: 0101A8C0 is stored as C0 A8
    // 01 01, which is 192.168.1.1. In the second case the first default route wins although its
    // metric is 600 against 0. A destination of seven digits is refused even though it is zero,
    // while a 17-digit gateway keeps its low 32 bits and spaces separate fields as well as tabs.
    const Case cases[] = {
        {"eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "192.168.1.1"},
        {"eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
         "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         "10.0.0.1"},
        {"eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", std::nullopt},
        {"eth0\t00000000\tZZ\t0003\n", std::nullopt},
        {"eth0\t00000000\n", std::nullopt},
        {"eth0\t0000000\t0101A8C0\t0003\n", std::nullopt},
        {"eth0 00000000 1FFFFFFFF0101A8C0 3", "192.168.1.1"},
    };
    for (const Case& c : cases) {
        const auto found = ParseDefaultGateway(header + c.body);
        // Must be fatal: the block below dereferences the expected gateway, which is empty in the
        // cases without a route.
        ASSERT_EQ(found.has_value(), c.gateway.has_value()) << c.body;
        if (found) {
            char text[INET_ADDRSTRLEN]{};
            inet_ntop(AF_INET, &*found, text, sizeof(text));
            EXPECT_EQ(text, *c.gateway) << c.body;
        }
    }
    // The header line is never a route.
    EXPECT_FALSE(ParseDefaultGateway("eth0\t00000000\t0101A8C0\t0003\n"));

    const ::Test::TempDir dir;
    NetUtil util;
    util.SetRouteTableForTests((dir.path() / "missing").string());
    EXPECT_FALSE(util.RetrieveDefaultGateway());
    // Linux lets a directory be opened for reading and fails only the read, so this takes another
    // failure path than the missing file.
    util.SetRouteTableForTests(dir.path().string()); // a folder is no table
    EXPECT_FALSE(util.RetrieveDefaultGateway());
    EXPECT_EQ(util.GetDefaultGatewayText(), "");
}

TEST(P2PPortSetting, OutsideTheUdpRangeGivesTheDefault) {
    EXPECT_EQ(P2PPortFromSetting(3700), 3700);
    // Zero is inside the range and is kept, not replaced by the default.
    EXPECT_EQ(P2PPortFromSetting(0), 0);
    EXPECT_EQ(P2PPortFromSetting(65535), 65535);
    EXPECT_EQ(P2PPortFromSetting(65536), 3658);
    // Cut to 16 bits, 70000 would become 4464, a valid but wrong port; the range check has to come
    // before the narrowing.
    EXPECT_EQ(P2PPortFromSetting(70000), 3658);
    EXPECT_EQ(P2PPortFromSetting(-1), 3658);     // not 65535
    EXPECT_EQ(P2PPortFromSetting(-61878), 3658); // not 3658 by wrapping, nor any other port
}

// The reply is built from the card's hardware address and the running title, so both are put in
// place before each test.
class Discovery : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        MakeCard();
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.title = "Quillon";
        info.game_serial = "CUSA00001";
    }
    static std::string Ask(const std::string& payload, const char* from = "127.0.0.1",
                           const char* to = "127.0.0.1") {
        return ::Test::SearchForDevices(payload, from, to);
    }
};

TEST_F(Discovery, AnswersSearchesFromTheLocalNetworkOnly) {
    const std::string expected = "HTTP/1.1 200 Ok\n"
                                 "host-id:001A2B3C4D5E\n"
                                 "host-type:PS4\n"
                                 "host-name:Orvane\n"
                                 "host-request-port:997\n"
                                 "device-discovery-protocol-version:00020020\n"
                                 "system-version:14008001\n"
                                 "running-app-name:Quillon\n"
                                 "running-app-titleid:CUSA00001\n";
    {
        // The inner scope ends the responder before the later check that port 987 no longer
        // answers.
        DiscoveryResponder responder;
        responder.Start();
        // A second start must change nothing; the single "answering" line counted below proves it.
        responder.Start();
        // Start returns before the responder is known to listen, so this polls the log for about a
        // second at most.
        for (int i = 0; i < 100 && !LoggedContains("DDP: answering"); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(LoggedCount("DDP: answering device discovery on UDP port 987"), 1u);
        EXPECT_EQ(Ask("SRCH * HTTP/1.1\n"), expected);
        EXPECT_EQ(Ask("SRCH "), expected);
        // 5 + 2995 makes a 3000-byte search. Only the leading "SRCH " counts: the space is
        // required and the case must match, as the next checks show.
        EXPECT_EQ(Ask("SRCH " + std::string(2995, 'x')), expected);
        EXPECT_EQ(Ask("SRCH " + std::string(2995, 'x'), "10.9.0.2", "10.9.0.2"), expected);
        EXPECT_EQ(Ask("SRCH"), "");
        EXPECT_EQ(Ask("srch "), "");
        // A sender on no subnet of this host gets nothing: the reply would be a reflector.
        EXPECT_EQ(Ask("SRCH ", "198.51.100.7", "10.9.0.2"), "");
        EXPECT_EQ(Ask("SRCH ", "127.0.0.1"), expected); // still running
        // Leaves the responder idle for a moment, so that the check after the scope covers a quiet
        // wait and the shutdown too.
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(LoggedContains("DDP: wait failed"));
    EXPECT_EQ(Ask("SRCH "), "") << "the socket was closed";
    EXPECT_FALSE(IsLocalSender(htonl(0xC6336407)));
    EXPECT_TRUE(IsLocalSender(htonl(0x0A0900FE)));
    EXPECT_TRUE(IsLocalSender(htonl(0x7F000002)));
}

TEST_F(Discovery, HostWithoutACardAnswersZeros) {
    const std::uint8_t none[6]{};
    EXPECT_NE(BuildDiscoveryReply(none, "T", "S").find("host-id:000000000000\n"),
              std::string::npos);
}

class UPnP : public Test::LoggedTest {};

TEST_F(UPnP, WithoutAGatewayNothingIsForwarded) {
    UPnPClient client;
    // Keeps the search far below the 20 seconds allowed further down.
    client.SetDiscoveryWaitForTests(1500ms);
    client.SetMatching2Enabled(false);
    client.Start();
    EXPECT_TRUE(LoggedContains("UPNP: skipped because Matching2 is disabled"));
    EXPECT_FALSE(LoggedContains("UPNP: starting discovery thread"));
    // A request before any search gives up after its wait.
    client.MapPortAsync(3658);
    // The log is checked right after this call, so the test relies on it not returning before the
    // pending mapping request has given up.
    client.UnmapPort(3658);
    EXPECT_TRUE(LoggedContains("UPNP: no IGD, UDP port 3658 is not forwarded"));
    EXPECT_EQ(client.CurrentPort(), 0);
    client.SetMatching2Enabled(true);
    // The start refused while disabled must not count as the one start: the first call here
    // launches the thread and the second does nothing.
    client.Start();
    client.Start();
    EXPECT_EQ(LoggedCount("UPNP: starting discovery thread"), 1u);
    // False alone could also mean that the wait ran out; the log line checked next shows that the
    // search itself ended.
    EXPECT_FALSE(client.WaitForDiscovery(20000ms));
    EXPECT_TRUE(LoggedContains("UPNP: no IGD found (error="));
    EXPECT_EQ(client.GetExternalAddress(), 0u);
    client.MapPortAsync(3659);
    // The port differs from the requested one, yet the call still has to let the request for 3659
    // finish. Nothing was mapped, so no removal may be logged.
    client.UnmapPort(4000);
    EXPECT_TRUE(LoggedContains("UPNP: no IGD, UDP port 3659 is not forwarded"));
    EXPECT_FALSE(LoggedContains("UPNP: removed"));
}

} // namespace
} // namespace Libraries::Net
