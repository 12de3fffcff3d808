// Two processes on 127.0.0.1 signaling each other: this one as "alice", a peer program as
// "bob", each with its own P2P transport, both publishing to the test server's signaling
// stand-in. Activation and its ack, the handshake, the events on both sides, keepalive samples,
// reuse, deactivation and termination, and the STUN echo stored where the queries read it.
#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/libraries/net/net_errno.h"
#include "core/libraries/net/net_p2p.h"
#include "core/libraries/net/net_util.h"
#include "core/libraries/np/np_signaling/np_signaling.h"
#include "support/child_process.h"
#include "support/logged_test.h"
#include "vosnet_server/signaling_service.h"

namespace {

using namespace std::chrono_literals;
using namespace Libraries::Np;
using namespace Libraries::Np::NpSignaling;

const std::uint32_t Loopback = htonl(INADDR_LOOPBACK);

OrbisNpId MakeNpId(const char* handle) {
    OrbisNpId id{};
    std::memcpy(id.handle.data, handle, std::strlen(handle));
    return id;
}

struct Seen {
    std::uint32_t conn;
    std::uint32_t event;
    std::int32_t error;
};
std::mutex seen_mutex;
std::vector<Seen> seen;
void Record(std::uint32_t, std::uint32_t conn, std::uint32_t event, std::int32_t error, void*) {
    std::lock_guard lock{seen_mutex};
    seen.push_back({conn, event, error});
}
std::size_t Count(std::uint32_t event, std::int32_t error = 0) {
    std::lock_guard lock{seen_mutex};
    std::size_t n = 0;
    for (const Seen& s : seen) {
        n += s.event == event && s.error == error ? 1 : 0;
    }
    return n;
}

// Polls `done` every 10 ms for at most 15 s (a hang guard, not a speed check).
template <typename Done>
bool Eventually(Done done) {
    for (int i = 0; i < 1500; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(SignalingLoopback, TwoProcesses) {
    auto& info = Common::ElfInfo::Instance();
    info.initialized = true;
    info.compiled_sdk_version = 0x09008101;
    Common::Log::UpdateLogLevels("*:Info");

    VosNetTest::SignalingService server;
    ASSERT_TRUE(server.Start(0));

    Libraries::Net::KernelIntegration integration;
    integration.p2p_port = [] { return 0; };
    integration.local_address = [] { return Loopback; };
    Libraries::Net::SetKernelIntegration(integration);
    ASSERT_TRUE(Libraries::Net::EnsureP2PTransport());
    const std::uint16_t own_port = Libraries::Net::GetRunningP2PPort();

    ::Test::ChildProcess peer(ORVANE_SIGNALING_PEER,
                              {std::to_string(own_port), std::to_string(server.Port())}, {});
    std::uint16_t peer_port = 0;
    ASSERT_TRUE(Eventually([&] {
        const std::string out = peer.Stdout();
        const auto at = out.find("port ");
        if (at == std::string::npos || out.find('\n', at) == std::string::npos) {
            return false;
        }
        peer_port = static_cast<std::uint16_t>(std::stoi(out.substr(at + 5)));
        return true;
    })) << peer.Stderr();

    const SignalingTransportHooks hooks = P2PTransportHooks();
    SetTransportHooks(&hooks);
    SetSignalingInfoRequester(
        [peer_port](std::string_view name, std::uint32_t* addr, std::uint16_t* port) {
            if (name != "bob") {
                return false;
            }
            *addr = Loopback;
            *port = htons(peer_port);
            return true;
        });
    SetMatching2SignalingEnabled(true);
    SetSignalingServerAddress(Loopback, htons(server.Port()));

    ASSERT_EQ(sceNpSignalingInitialize(0, 0, 0, 0), 0);
    const OrbisNpId alice = MakeNpId("alice");
    const OrbisNpId bob = MakeNpId("bob");
    std::int32_t ctx = 0;
    ASSERT_EQ(sceNpSignalingCreateContext(&alice, Record, nullptr, &ctx), 0);

    // Alice activates; bob has not: established here, PEER_ACTIVATED for bob's other context.
    std::int32_t conn = 0;
    ASSERT_EQ(sceNpSignalingActivateConnection(ctx, &bob, &conn), 0);
    ASSERT_TRUE(Eventually([] { return Count(Event::Established) == 1; }));
    ASSERT_TRUE(Eventually([&] { return peer.Stdout().find(" 10 0\n") != std::string::npos; }))
        << peer.Stdout();
    EXPECT_EQ(Count(Event::MutualActivated), 0u);

    // Bob activates too: mutual on both sides, once each.
    peer.Send("activate");
    ASSERT_TRUE(Eventually([] { return Count(Event::MutualActivated) == 1; }));
    ASSERT_TRUE(Eventually([&] { return peer.Stdout().find(" 12 0\n") != std::string::npos; }))
        << peer.Stdout();
    EXPECT_EQ(Occurrences(peer.Stdout(), " 1 0\n"), 1u);
    EXPECT_EQ(Count(Event::Established), 1u);

    // Round trips are measured: the mean of the positive samples.
    ASSERT_TRUE(Eventually([&] {
        OrbisNpSignalingConnectionInfo rtt{};
        if (sceNpSignalingGetConnectionInfo(ctx, conn, 1, &rtt) != 0) {
            return false;
        }
        std::uint32_t mean = 0;
        std::memcpy(&mean, rtt.bytes, 4);
        return mean > 0;
    }));
    std::int32_t status = 0;
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
    ASSERT_EQ(sceNpSignalingGetConnectionStatus(ctx, conn, &status, &addr, &port), 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(addr, Loopback);
    EXPECT_EQ(port, htons(peer_port));

    // A second activation of the pair reuses the connection.
    std::int32_t again = 0;
    ASSERT_EQ(sceNpSignalingActivateConnection(ctx, &bob, &again), 0);
    EXPECT_EQ(again, conn);

    // Both users published; the echo is stored in the context and the net-util record.
    ASSERT_TRUE(Eventually([&] { return server.Endpoint("alice") && server.Endpoint("bob"); }));
    EXPECT_EQ(server.Endpoint("alice")->address, Loopback);
    EXPECT_EQ(server.Endpoint("alice")->port, htons(own_port));
    EXPECT_EQ(server.Endpoint("alice")->advertised, Loopback);
    ASSERT_TRUE(Eventually(
        [] { return Libraries::Net::NetUtil::Instance().GetMappedAddress() == Loopback; }));
    {
        auto lock = LockSignalingState();
        EXPECT_EQ(Signaling().signalingContexts.at(ctx).mappedAddr.load(), Loopback);
        EXPECT_EQ(Signaling().signalingContexts.at(ctx).mappedPort.load(), htons(own_port));
    }

    // Bob ends the connection: DEAD with his own code there, with the peer's code here.
    peer.Send("terminate");
    ASSERT_TRUE(Eventually([] { return Count(Event::Dead, ErrPeerDeactivated) == 1; }));
    ASSERT_TRUE(Eventually([&] {
        return peer.Stdout().find(" 0 0x80552718\n") != std::string::npos;
    })) << peer.Stdout();

    // A new activation makes a new connection; deactivating it while established tells bob.
    std::int32_t second = 0;
    ASSERT_EQ(sceNpSignalingActivateConnection(ctx, &bob, &second), 0);
    ASSERT_TRUE(Eventually([] { return Count(Event::Established) == 2; }));
    // Bob's side reaches the established state by its own probe, a little later.
    ASSERT_TRUE(Eventually([&] { return Occurrences(peer.Stdout(), " 10 0\n") == 2; }))
        << peer.Stdout();
    EXPECT_EQ(sceNpSignalingDeactivateConnection(ctx, second), 0);
    ASSERT_TRUE(Eventually([] { return Count(Event::Dead, ErrLocalDeactivated) == 1; }));
    ASSERT_TRUE(Eventually([&] { return peer.Stdout().find(" 11 0\n") != std::string::npos; }))
        << peer.Stdout();

    peer.Send("quit");
    EXPECT_EQ(peer.Wait(30s), 0) << peer.Stderr();
    EXPECT_EQ(sceNpSignalingTerminate(), 0);
    SetTransportHooks(nullptr);
    SetSignalingInfoRequester(nullptr);
    Libraries::Net::StopP2P();
    server.Stop();
}

} // namespace
