// A home network in two namespaces: this process is the home side (eth0, 192.168.77.2/24, a
// hardware address the test sets); a second network namespace is the gateway (lan0
// 192.168.77.1/24, the outer address 80.1.2.3 on wan0, the fixed probe address with a port-80
// listener, and miniupnpd over nftables). Every daemon is ended by its process id.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/libraries/net/net_discovery.h"
#include "core/libraries/net/net_errno.h"
#include "core/libraries/net/net_kernel.h"
#include "core/libraries/net/net_p2p.h"
#include "core/libraries/net/net_upnp.h"
#include "core/libraries/net/net_util.h"
#include "core/net/object_table.h"
#include "support/discovery_search.h"
#include "support/gateway_namespace.h"
#include "support/logged_test.h"

namespace Libraries::Net {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<Test::GatewayNamespace> g_gateway;
std::vector<pid_t> g_daemons;
std::string g_dir;

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string Gateway(const std::string& command) {
    return g_gateway->Command(command);
}

std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            text.append(buffer, got);
        }
        pclose(pipe);
    }
    return text;
}

// A child in the gateway's network namespace that runs `body`.
template <typename Body>
pid_t InGateway(Body body) {
    return g_gateway->Fork(body);
}

class UPnPGateway : public Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        char dir_template[] = "/tmp/orvane-upnp-XXXXXX";
        g_dir = mkdtemp(dir_template);
        g_gateway = std::make_unique<::Test::GatewayNamespace>();
        ASSERT_TRUE(g_gateway->Ready()) << "no gateway namespace";
        const std::string gw = std::to_string(g_gateway->Pid());
        ASSERT_TRUE(Shell("ip link add eth0 type veth peer name lan0 netns " + gw +
                          " && ip link set eth0 address 02:11:22:33:44:55 && "
                          "ip addr add 192.168.77.2/24 dev eth0 && ip link set eth0 up && "
                          "ip route add default via 192.168.77.1 && "
                          "ip route add 239.0.0.0/8 dev eth0"));
        for (const char* step :
             {"ip link set lo up", "ip addr add 192.168.77.1/24 dev lan0", "ip link set lan0 up",
              "ip addr add 1.1.1.1/32 dev lo", "ip link add wan0 type veth peer name wan1",
              "ip addr add 80.1.2.3/24 dev wan0", "ip link set wan0 up", "ip link set wan1 up",
              "ip route add 239.0.0.0/8 dev lan0", "nft add table inet filter",
              "nft add chain inet filter miniupnpd",
              "nft add chain inet filter prerouting_miniupnpd "
              "'{ type nat hook prerouting priority dstnat; }'",
              "nft add chain inet filter postrouting_miniupnpd "
              "'{ type nat hook postrouting priority srcnat; }'"}) {
            ASSERT_TRUE(Shell(Gateway(step))) << step;
        }
        // The probe's listener: accepts and closes.
        g_daemons.push_back(InGateway([] {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(80);
            inet_pton(AF_INET, "1.1.1.1", &at.sin_addr);
            if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || listen(fd, 8)) {
                _exit(4);
            }
            for (;;) {
                const int peer = accept(fd, nullptr, nullptr);
                if (peer >= 0) {
                    close(peer);
                }
            }
        }));
        const std::string conf = g_dir + "/miniupnpd.conf";
        FILE* file = fopen(conf.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs("ext_ifname=wan0\nlistening_ip=lan0\nhttp_port=5555\nenable_natpmp=no\n"
              "enable_upnp=yes\nsecure_mode=no\nsystem_uptime=no\n"
              "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
              "allow 1024-65535 192.168.77.0/24 1024-65535\n"
              "deny 0-65535 0.0.0.0/0 0-65535\n",
              file);
        fclose(file);
        const std::string pid_file = g_dir + "/miniupnpd.pid";
        const std::string log_file = g_dir + "/miniupnpd.log";
        g_daemons.push_back(InGateway([&] {
            const int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, 1);
            dup2(log, 2);
            execlp("miniupnpd", "miniupnpd", "-f", conf.c_str(), "-d", "-4", "-P", pid_file.c_str(),
                   static_cast<char*>(nullptr));
            _exit(5);
        }));
        // Ready once its HTTP port answers.
        for (int i = 0; i < 100; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(5555);
            inet_pton(AF_INET, "192.168.77.1", &at.sin_addr);
            const bool up = connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0;
            close(fd);
            if (up) {
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "miniupnpd did not come up: " << Output("cat " + log_file);
    }
    static void TearDownTestSuite() {
        for (const pid_t pid : g_daemons) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        g_daemons.clear();
        g_gateway.reset();
        std::filesystem::remove_all(g_dir);
    }
    static std::string Forwarded() {
        return Output(Gateway("nft list chain inet filter prerouting_miniupnpd"));
    }
    static bool ForwardsPort(int port) {
        // 0x11: the rule matches UDP.
        const std::string p = std::to_string(port);
        return Forwarded().find("0x11 th dport " + p + " dnat ip to 192.168.77.2:" + p + "\n") !=
               std::string::npos;
    }
};

TEST_F(UPnPGateway, HostFactsOfTheHomeSide) {
    NetUtil util;
    EXPECT_TRUE(util.RetrieveEthernetAddress());
    EXPECT_EQ(util.GetEthernetAddress(),
              (std::array<std::uint8_t, 6>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_TRUE(util.RetrieveDefaultGateway());
    EXPECT_EQ(util.GetDefaultGatewayText(), "192.168.77.1");
    EXPECT_TRUE(util.RetrieveNetmask());
    EXPECT_EQ(util.GetNetmaskText(), "255.255.255.0");
    EXPECT_TRUE(util.RetrieveLocalAddress()); // the fixed probe, 1.1.1.1 port 80
    EXPECT_EQ(util.GetLocalAddressText(), "192.168.77.2");
}

TEST_F(UPnPGateway, MapsRemapsAndRemovesThePort) {
    {
        UPnPClient client;
        client.Start();
        EXPECT_TRUE(client.WaitForDiscovery(15000ms));
        in_addr outer{client.GetExternalAddress()};
        EXPECT_STREQ(inet_ntoa(outer), "80.1.2.3");
        EXPECT_TRUE(LoggedContains(
            "UPNP: IGD found - external IP=80.1.2.3 lan=192.168.77.2 (port mapping available)"));

        client.MapPortAsync(3658);
        client.MapPortAsync(3658); // again, without a removal in between
        client.UnmapPort(4000);    // waits for the requests; not the current port
        EXPECT_TRUE(ForwardsPort(3658)) << Forwarded();
        EXPECT_EQ(LoggedCount("UPNP: mapped UDP port 3658"), 2u);
        EXPECT_FALSE(LoggedContains("UPNP: removed"));

        client.MapPortAsync(3659);
        client.UnmapPort(1); // only waits
        EXPECT_FALSE(ForwardsPort(3658)) << Forwarded();
        EXPECT_TRUE(ForwardsPort(3659)) << Forwarded();
        EXPECT_TRUE(LoggedContains("UPNP: removed UDP port mapping 3658"));

        client.UnmapPort(3659);
        EXPECT_EQ(client.CurrentPort(), 0);
        EXPECT_FALSE(ForwardsPort(3659)) << Forwarded();

        // A port the gateway refuses (outside its permission rules) stays current.
        client.MapPortAsync(80);
        client.UnmapPort(1);
        EXPECT_TRUE(LoggedContains("UPNP: failed to map port 80 ("));
        EXPECT_EQ(client.CurrentPort(), 80);

        client.MapPortAsync(3700);
    }
    // The end of the client (the program's exit) removes what it mapped.
    EXPECT_FALSE(ForwardsPort(3700)) << Forwarded();
    EXPECT_TRUE(LoggedContains("UPNP: removed UDP port mapping 3700"));
}

// What the router reports for its forwarding of a UDP port, asked as any UPnP client on the
// home network would: the seconds its lease has left, or none when it forwards no such port.
std::optional<long> GatewayLease(int port) {
    struct Control {
        UPNPUrls urls{};
        IGDdatas data{};
        bool found = false;
        Control() {
            int error = 0;
            UPNPDev* devices =
                upnpDiscover(2000, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
            char lan[64]{};
            found = devices != nullptr &&
                    UPNP_GetValidIGD(devices, &urls, &data, lan, sizeof(lan)) == 1;
            freeUPNPDevlist(devices);
        }
    };
    static Control control;
    if (!control.found) {
        ADD_FAILURE() << "the test found no gateway";
        return std::nullopt;
    }
    const std::string text = std::to_string(port);
    char client[16]{};
    char internal_port[6]{};
    char description[80]{};
    char enabled[4]{};
    char lease[16]{};
    if (UPNP_GetSpecificPortMappingEntry(control.urls.controlURL, control.data.first.servicetype,
                                         text.c_str(), "UDP", nullptr, client, internal_port,
                                         description, enabled, lease) != UPNPCOMMAND_SUCCESS) {
        return std::nullopt;
    }
    EXPECT_STREQ(description, "Orvane");
    return std::strtol(lease, nullptr, 10);
}

// A killed program must not leave the router forwarding for good: the lease is finite, asked
// for again while the port is current, and the orderly stop removes the forwarding.
TEST_F(UPnPGateway, TheForwardingHasAFiniteLeaseRenewedWhileCurrent) {
    // What the router gives a forwarding the client just asked for.
    const auto map = [](UPnPClient& client, int port) {
        client.Start();
        EXPECT_TRUE(client.WaitForDiscovery(15000ms));
        client.MapPortAsync(static_cast<std::uint16_t>(port));
        client.UnmapPort(1); // waits for the request
        return GatewayLease(port);
    };
    {
        UPnPClient defaults;
        const auto lease = map(defaults, 3730);
        ASSERT_TRUE(lease.has_value());
        EXPECT_GT(*lease, 3500);
        EXPECT_LE(*lease, 3600);
        defaults.UnmapPort(3730);
        EXPECT_FALSE(GatewayLease(3730).has_value());
    }
    UPnPClient client;
    client.SetLeaseForTests(8s);
    const auto first = map(client, 3731);
    ASSERT_TRUE(first.has_value());
    EXPECT_GT(*first, 0);
    EXPECT_LE(*first, 8);
    // Past the end of the first lease: renewed at half of it, it still runs.
    std::this_thread::sleep_for(10s);
    const auto later = GatewayLease(3731);
    ASSERT_TRUE(later.has_value()) << "the forwarding ran out";
    EXPECT_GT(*later, 0);
    EXPECT_GE(LoggedCount("UPNP: mapped UDP port 3731"), 2u);
    client.UnmapPort(3731);
    EXPECT_FALSE(GatewayLease(3731).has_value());
    EXPECT_FALSE(ForwardsPort(3731)) << Forwarded();
    // Nothing asks for it again once it was removed.
    const std::size_t mapped = LoggedCount("UPNP: mapped UDP port 3731");
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(LoggedCount("UPNP: mapped UDP port 3731"), mapped);
    EXPECT_FALSE(GatewayLease(3731).has_value());
}

TEST_F(UPnPGateway, WithoutMatchingTheMappingIsNotAsked) {
    UPnPClient client;
    client.Start();
    ASSERT_TRUE(client.WaitForDiscovery(15000ms));
    client.SetMatching2Enabled(false);
    client.MapPortAsync(3800);
    client.UnmapPort(1);
    EXPECT_EQ(client.CurrentPort(), 3800);
    EXPECT_FALSE(ForwardsPort(3800));
    EXPECT_FALSE(LoggedContains("UPNP: mapped UDP port 3800"));
    EXPECT_FALSE(LoggedContains("UPNP: failed to map port 3800"));
}

// The program's path: the kernel library's integration starts UPnP when P2P starts and asks
// for the forwarding, and P2P's stop removes it.
TEST_F(UPnPGateway, P2PStartAndStopForwardThroughTheIntegration) {
    auto settings = std::make_shared<EmulatorSettingsImpl>();
    settings->network.connected_to_network.value = true;
    settings->network.enable_upnp.value = true;
    settings->network.p2p_port.value = 3710;
    EmulatorSettingsImpl::SetInstance(settings);
    InstallKernelIntegration();
    auto& upnp = UPnPClient::Instance();

    ASSERT_TRUE(EnsureP2PTransport());
    EXPECT_EQ(GetRunningP2PPort(), 3710);
    ASSERT_TRUE(upnp.WaitForDiscovery(15000ms));
    upnp.UnmapPort(1); // waits for the mapping request
    EXPECT_TRUE(ForwardsPort(3710)) << Forwarded();
    EXPECT_TRUE(LoggedContains("P2P on UDP port 3710: asking the router to forward it (UPnP)"));
    // What the matching code publishes for this player is the router's outer address.
    in_addr advertised{GetP2PAdvertisedAddress()};
    EXPECT_STREQ(inet_ntoa(advertised), "80.1.2.3");

    // Another port on the next start: the old forwarding goes, the new one comes.
    StopP2P();
    EXPECT_FALSE(ForwardsPort(3710)) << Forwarded();
    settings->network.p2p_port.value = 3711;
    ASSERT_TRUE(EnsureP2PTransport());
    EXPECT_EQ(GetRunningP2PPort(), 3711);
    upnp.UnmapPort(1);
    EXPECT_TRUE(ForwardsPort(3711)) << Forwarded();
    EXPECT_FALSE(ForwardsPort(3710)) << Forwarded();
    StopP2P();
    EXPECT_FALSE(ForwardsPort(3711)) << Forwarded();
    EXPECT_TRUE(LoggedContains("UPNP: removed UDP port mapping 3711"));

    // With forwarding switched off a start asks for nothing.
    settings->network.enable_upnp.value = false;
    settings->network.p2p_port.value = 3712;
    ASSERT_TRUE(EnsureP2PTransport());
    upnp.UnmapPort(1);
    EXPECT_FALSE(ForwardsPort(3712)) << Forwarded();
    EXPECT_TRUE(LoggedContains("P2P on UDP port 3712: UPnP forwarding off"));
    StopP2P();

    Core::Net::SetDescriptorHooks({});
    SetErrnoHook(nullptr);
    SetKernelIntegration({});
    EmulatorSettingsImpl::SetInstance(nullptr);
}

// A device search sent from the gateway's side, from `from`, to this host's discovery port;
// the reply, or empty when none came within 500 ms.
std::string SearchFromTheGateway(const std::string& payload, const char* from) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return "no pipe";
    }
    const pid_t child = InGateway([&] {
        const std::string reply = ::Test::SearchForDevices(payload, from, "192.168.77.2");
        if (!reply.empty()) {
            [[maybe_unused]] const auto w = write(pipe_fds[1], reply.data(), reply.size());
        }
        _exit(0);
    });
    close(pipe_fds[1]);
    std::string reply;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) {
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << from;
    return reply;
}

// The process-wide responder, started as the program starts it once the game is known, seen
// from another machine of the home network.
TEST_F(UPnPGateway, DiscoveryAnswersTheHomeNetworkWithTheCardsAddress) {
    auto& info = Common::ElfInfo::Instance();
    info.initialized = true;
    info.title = "Quillon";
    info.game_serial = "CUSA00001";
    DiscoveryResponder::Instance().Start();
    for (int i = 0; i < 200 && !LoggedContains("DDP: answering"); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const std::string expected = ::Test::DiscoveryReply("021122334455", "Quillon", "CUSA00001");
    EXPECT_EQ(SearchFromTheGateway("SRCH * HTTP/1.1\n", "192.168.77.1"), expected);
    EXPECT_EQ(SearchFromTheGateway("SRCH", "192.168.77.1"), "");
    EXPECT_EQ(SearchFromTheGateway("srch * HTTP/1.1\n", "192.168.77.1"), "");
    // The gateway's outer address is on no subnet of this host.
    EXPECT_EQ(SearchFromTheGateway("SRCH * HTTP/1.1\n", "80.1.2.3"), "");
    EXPECT_EQ(SearchFromTheGateway("SRCH ", "192.168.77.1"), expected);
    EXPECT_FALSE(LoggedContains("DDP: wait failed"));
}

} // namespace
} // namespace Libraries::Net
