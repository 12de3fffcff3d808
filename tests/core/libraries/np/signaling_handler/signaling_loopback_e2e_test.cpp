// Two processes on 127.0.0.1 signaling each other: this one as "alice", a peer program as
// "bob", each with its own P2P transport, both publishing to the test server's signaling
// stand-in. Activation and its ack, the handshake, the events on both sides, keepalive samples,
// reuse, deactivation and termination, and the STUN echo stored where the queries read it.
// Then a matchmaking room whose other member is the peer: its transport, the member pending
// until active over a second, the established event once, and the dead events on leaving.
#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/libraries/net/net_errno.h"
#include "core/libraries/net/net_p2p.h"
#include "core/libraries/net/net_util.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_signaling.h"
#include "core/libraries/np/np_signaling/np_signaling.h"
#include "core/libraries/np/signaling_handler/signaling_handler.h"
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

// The running game's identity as the signaling library reads it.
void RunAsTheGame() {
    auto& info = Common::ElfInfo::Instance();
    info.initialized = true;
    info.compiled_sdk_version = 0x09008101;
}

// This side's P2P transport on loopback and the peer program started against it and the
// stand-in; null when either did not come up.
std::unique_ptr<::Test::ChildProcess> StartPeer(std::uint16_t server_port, std::uint16_t* own_port,
                                                std::uint16_t* peer_port) {
    Libraries::Net::KernelIntegration integration;
    integration.p2p_port = [] { return 0; };
    integration.local_address = [] { return Loopback; };
    Libraries::Net::SetKernelIntegration(integration);
    if (!Libraries::Net::EnsureP2PTransport()) {
        ADD_FAILURE() << "no P2P transport";
        return nullptr;
    }
    *own_port = Libraries::Net::GetRunningP2PPort();
    auto peer = std::make_unique<::Test::ChildProcess>(
        ORVANE_SIGNALING_PEER,
        std::vector<std::string>{std::to_string(*own_port), std::to_string(server_port)},
        std::map<std::string, std::optional<std::string>>{});
    const bool up = Eventually([&] {
        const std::string out = peer->Stdout();
        const auto at = out.find("port ");
        if (at == std::string::npos || out.find('\n', at) == std::string::npos) {
            return false;
        }
        *peer_port = static_cast<std::uint16_t>(std::stoi(out.substr(at + 5)));
        return true;
    });
    if (!up) {
        ADD_FAILURE() << peer->Stderr();
        return nullptr;
    }
    return peer;
}

TEST(SignalingLoopback, TwoProcesses) {
    RunAsTheGame();
    Common::Log::UpdateLogLevels("*:Info");

    VosNetTest::SignalingService server;
    ASSERT_TRUE(server.Start(0));

    std::uint16_t own_port = 0;
    std::uint16_t peer_port = 0;
    const auto started = StartPeer(server.Port(), &own_port, &peer_port);
    ASSERT_TRUE(started);
    ::Test::ChildProcess& peer = *started;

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

// A program that ends with signaling and its P2P transport still running (as the NP benchmark
// program does): the signaling threads end before what they use is torn down.
TEST(SignalingLoopback, APeerThatJustExitsEndsItsSignalingFirst) {
    RunAsTheGame();
    VosNetTest::SignalingService server;
    ASSERT_TRUE(server.Start(0));
    std::uint16_t own_port = 0;
    std::uint16_t peer_port = 0;
    const auto started = StartPeer(server.Port(), &own_port, &peer_port);
    ASSERT_TRUE(started);
    started->Send("exit");
    EXPECT_EQ(started->Wait(30s), 0) << started->Stderr();
    Libraries::Net::StopP2P();
    server.Stop();
}

struct Matching2Seen {
    std::uint64_t room;
    std::uint16_t member;
    std::uint16_t event;
    std::int32_t error;
};
std::mutex matching2_mutex;
std::vector<Matching2Seen> matching2_seen;
void RecordMatching2(std::uint16_t, std::uint64_t room, std::uint16_t member, std::uint16_t event,
                     std::int32_t error, void*) {
    std::lock_guard lock{matching2_mutex};
    matching2_seen.push_back({room, member, event, error});
}
std::vector<Matching2Seen> Matching2Events() {
    std::lock_guard lock{matching2_mutex};
    return matching2_seen;
}

TEST(SignalingLoopback, MatchmakingRoomWithThePeer) {
    namespace M2 = Libraries::Np::NpMatching2;
    namespace SH = Libraries::Np::SignalingHandler;
    RunAsTheGame();
    Common::Log::UpdateLogLevels("*:Info");
    {
        // Transports outlive the signaling library: start without another test's.
        auto lock = LockSignalingState();
        Signaling().signalingTransports.clear();
    }

    VosNetTest::SignalingService server;
    ASSERT_TRUE(server.Start(0));
    std::uint16_t own_port = 0;
    std::uint16_t peer_port = 0;
    const auto started = StartPeer(server.Port(), &own_port, &peer_port);
    ASSERT_TRUE(started);
    ::Test::ChildProcess& peer = *started;

    const SignalingTransportHooks hooks = P2PTransportHooks();
    SetTransportHooks(&hooks);
    SetMatching2SignalingEnabled(true);
    SetSignalingServerAddress(Loopback, htons(server.Port()));

    // Alice's started context, member 1 of room 7 with bob as member 2 at his P2P port.
    auto& handler = NpHandler::Instance();
    M2::ContextTable& table = handler.GetMatching2ContextTable();
    table.Clear();
    M2::InitEventDispatcher();
    const OrbisNpId alice = MakeNpId("alice");
    std::uint16_t id = 0;
    ASSERT_EQ(M2::CreateContext(table, &alice, 0, &id, false), 0);
    const M2::ContextPtr ctx = table.Find(id);
    ctx->myMemberId = 1;
    ctx->started = true;
    ctx->signalingCallback = RecordMatching2;
    {
        auto cache = handler.LockMatching2ContextCache(id);
        M2::Matching2RoomEntry& room = cache->rooms[7];
        room.roomId = 7;
        M2::Matching2MemberEntry self;
        self.memberId = 1;
        self.npId = alice;
        room.members[1] = self;
        M2::Matching2MemberEntry bob;
        bob.memberId = 2;
        bob.npId = MakeNpId("bob");
        bob.address = Loopback;
        bob.port = htons(peer_port);
        room.members[2] = bob;
    }
    SH::AddContextRef();

    peer.Send("room");
    ASSERT_TRUE(Eventually([&] { return peer.Stdout().find("room 0\n") != std::string::npos; }))
        << peer.Stdout() << peer.Stderr();
    SH::RefreshMatching2Peers(*ctx);
    std::uint32_t transport_id = 0;
    {
        auto cache = handler.LockMatching2ContextCache(id);
        transport_id = cache->peers[2].transportId;
    }
    ASSERT_NE(transport_id, 0u);

    // Until the event the member reads pending, also while its transport is already active.
    // The event is queued as the member turns active and reaches the callback a little later:
    // in between it may read active, but only once the event is on its way.
    bool active_while_pending = false;
    ASSERT_TRUE(Eventually([&] {
        const bool notified = !Matching2Events().empty();
        const std::uint32_t status = M2::GetMatching2ConnectionStatus(*ctx, 7, 2, nullptr, nullptr);
        if (!notified && status == 2) {
            auto cache = handler.LockMatching2ContextCache(id);
            EXPECT_TRUE(cache->peers[2].establishedNotified) << "active before its event";
        } else if (!notified) {
            EXPECT_LE(status, 1u);
            auto lock = LockSignalingState();
            const auto transport = Signaling().signalingTransports.find(transport_id);
            active_while_pending |= transport != Signaling().signalingTransports.end() &&
                                    transport->second.status == 2 && status == 1;
        }
        return notified;
    }));
    EXPECT_TRUE(active_while_pending);
    {
        auto cache = handler.LockMatching2ContextCache(id);
        const M2::Matching2PeerEntry& entry = cache->peers[2];
        EXPECT_TRUE(entry.establishedNotified);
        EXPECT_GT(static_cast<std::uint64_t>(NowMicroseconds()) - entry.activeSince, 999'999u);
        EXPECT_EQ(entry.peerAddr, Loopback);
        EXPECT_EQ(entry.peerPort, htons(peer_port));
    }
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
    EXPECT_EQ(M2::GetMatching2ConnectionStatus(*ctx, 7, 2, &addr, &port), 2u);
    EXPECT_EQ(addr, Loopback);
    EXPECT_EQ(port, htons(peer_port));
    // Bob's side establishes alice the same way.
    ASSERT_TRUE(Eventually([&] {
        return peer.Stdout().find("m2event 7 1 0x5102 0\n") != std::string::npos;
    })) << peer.Stdout();
    // The started context's user was published to the stand-in.
    ASSERT_TRUE(Eventually([&] { return server.Endpoint("alice").has_value(); }));

    // Once only, whatever more cycles run.
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(Matching2Events().size(), 1u);
    EXPECT_EQ(Matching2Events()[0].room, 7u);
    EXPECT_EQ(Matching2Events()[0].member, 2u);
    EXPECT_EQ(Matching2Events()[0].event, M2::SignalingEventEstablished);
    EXPECT_EQ(Matching2Events()[0].error, 0);

    // Leaving the room: bob is dead with the local code, and the transport, which no signaling
    // connection uses, is gone.
    M2::QueueMatching2DeadForRoomPeers(*ctx, 7, M2::SignalingLocalEnded);
    ASSERT_TRUE(Eventually([] { return Matching2Events().size() >= 2; }));
    EXPECT_EQ(Matching2Events()[1].event, M2::SignalingEventDead);
    EXPECT_EQ(static_cast<std::uint32_t>(Matching2Events()[1].error), M2::SignalingLocalEnded);
    {
        auto lock = LockSignalingState();
        EXPECT_FALSE(Signaling().signalingTransports.contains(transport_id));
    }

    peer.Send("quit");
    EXPECT_EQ(peer.Wait(30s), 0) << peer.Stderr();
    SH::ReleaseContextRef();
    M2::ShutdownEventDispatcher();
    table.Clear();
    SetTransportHooks(nullptr);
    SetMatching2SignalingEnabled(false);
    SetSignalingServerAddress(0, 0);
    Libraries::Net::StopP2P();
    server.Stop();
}

} // namespace
