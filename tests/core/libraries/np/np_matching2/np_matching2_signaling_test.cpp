// Signaling between the members of a matchmaking room, against the signaling runtime's records:
// transports made for the room's other members, a member held as pending until its transport
// has been active over a second, the established and dead events, a room's transports failed
// when the context leaves it, and the connection, ping and local net info answers. Transport
// hooks record what goes out; the dispatcher is not running, so the queued events are read from
// its queue; the signaling clock is driven by the test.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/libraries/net/net_util.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_signaling.h"
#include "core/libraries/np/np_signaling/np_signaling.h"
#include "core/libraries/np/np_signaling/np_signaling_state.h"
#include "core/libraries/np/signaling_handler/signaling_handler.h"
#include "support/logged_test.h"

namespace NpMatching2SignalingFile {

namespace {

using namespace Libraries::Np;
using namespace Libraries::Np::NpMatching2;
namespace SH = Libraries::Np::SignalingHandler;
namespace Sig = Libraries::Np::NpSignaling;

constexpr std::uint32_t BobAddr = 0x0200007f; // 127.0.0.2
constexpr std::uint16_t BobPort = 0x3412;
constexpr std::uint32_t CarolAddr = 0x0300007f;
constexpr std::uint16_t CarolPort = 0x5634;
constexpr std::uint32_t Server = 0x0a00007f;
constexpr std::uint16_t ServerPort = 0x5a7a;

ContextTable& Table() {
    return NpHandler::Instance().GetMatching2ContextTable();
}

OrbisNpId MakeNpId(const char* handle) {
    OrbisNpId id{};
    std::memcpy(id.handle.data, handle, std::strlen(handle));
    return id;
}

struct Sent {
    std::vector<std::uint8_t> bytes;
    std::uint32_t addr;
    std::uint16_t port;
};
std::mutex sent_mutex;
std::vector<Sent> sent;

void OnSignaling(std::uint16_t, std::uint64_t, std::uint16_t, std::uint16_t, std::int32_t, void*) {}

struct Queued {
    std::uint16_t ctx;
    std::uint64_t room;
    std::uint16_t member;
    std::uint16_t event;
    std::uint32_t error;
    friend bool operator==(const Queued&, const Queued&) = default;
    friend void PrintTo(const Queued& q, std::ostream* os) {
        *os << "{ctx " << q.ctx << " room " << q.room << " member " << q.member << " event 0x"
            << std::hex << q.event << " error 0x" << q.error << std::dec << "}";
    }
};

class Matching2SignalingTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        Table().Clear();
        TakeQueued();
        Sig::SignalingTransportHooks hooks;
        hooks.sendTo = [](const void* data, std::uint32_t length, std::uint32_t addr,
                          std::uint16_t port) {
            std::lock_guard lock{sent_mutex};
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            sent.push_back({{bytes, bytes + length}, addr, port});
            return static_cast<std::int32_t>(length);
        };
        hooks.sendToPeer = hooks.sendTo;
        hooks.ensureRunning = [] { return true; };
        hooks.getAdvertisedAddress = [] { return 0x0100007fu; };
        Sig::SetTransportHooks(&hooks);
        Sig::SetSignalingInfoRequester(
            [](std::string_view peer, std::uint32_t* addr, std::uint16_t* port) {
                if (peer != "carol") {
                    return false;
                }
                *addr = CarolAddr;
                *port = CarolPort;
                return true;
            });
        Sig::SetMatching2SignalingEnabled(true);
        Sig::SetSignalingServerAddress(Server, ServerPort);
        Sig::SetSignalingClockForTests([this] { return now_us * 1000; });
        {
            auto lock = Sig::LockSignalingState();
            Signaling().signalingTransports.clear();
            Signaling().signalingConnections.clear();
        }
        std::lock_guard lock{sent_mutex};
        sent.clear();
    }
    void TearDown() override {
        Table().Clear();
        TakeQueued();
        {
            auto lock = Sig::LockSignalingState();
            Signaling().signalingTransports.clear();
            Signaling().signalingConnections.clear();
        }
        Sig::SetTransportHooks(nullptr);
        Sig::SetSignalingInfoRequester(nullptr);
        Sig::SetMatching2SignalingEnabled(false);
        Sig::SetSignalingServerAddress(0, 0);
        Sig::SetSignalingClockForTests(nullptr);
        LoggedTest::TearDown();
    }

    // Alice's context, member 1 of her rooms, with a signaling callback unless told otherwise.
    ContextPtr NewContext(bool with_callback = true) {
        const OrbisNpId alice = MakeNpId("alice");
        std::uint16_t id = 0;
        EXPECT_EQ(CreateContext(Table(), &alice, 0, &id, false), 0);
        ContextPtr ctx = Table().Find(id);
        ctx->myMemberId = 1;
        ctx->serverId = 3;
        ctx->worldId = 0x44;
        if (with_callback) {
            ctx->signalingCallback = OnSignaling;
        }
        return ctx;
    }
    // Puts a room in the context's cache with the context's own member 1 and the given others.
    static void PutRoom(const ContextObject& ctx, std::uint64_t room_id,
                        std::vector<Matching2MemberEntry> others, std::uint8_t type = 1,
                        std::uint16_t hub = 0) {
        auto cache = NpHandler::Instance().LockMatching2ContextCache(ctx.id);
        Matching2RoomEntry& room = cache->rooms[room_id];
        room.roomId = room_id;
        room.serverId = 5;
        room.worldId = 0x77;
        room.signalingType = type;
        room.hubMemberId = hub;
        Matching2MemberEntry me;
        me.memberId = 1;
        me.npId = MakeNpId("alice");
        room.members[1] = me;
        for (Matching2MemberEntry& other : others) {
            room.members[other.memberId] = other;
        }
    }
    static Matching2MemberEntry Member(std::uint16_t id, const char* name, std::uint32_t addr = 0,
                                       std::uint16_t port = 0, std::uint64_t account = 0) {
        Matching2MemberEntry member;
        member.memberId = id;
        member.npId = MakeNpId(name);
        member.address = addr;
        member.port = port;
        member.accountId = account;
        member.platform = 2;
        return member;
    }
    static Matching2PeerEntry Peer(const ContextObject& ctx, std::uint16_t member) {
        auto cache = NpHandler::Instance().LockMatching2ContextCache(ctx.id);
        return cache->peers[member];
    }
    static bool HasPeer(const ContextObject& ctx, std::uint16_t member) {
        auto cache = NpHandler::Instance().LockMatching2ContextCache(ctx.id);
        return cache->peers.contains(member);
    }
    static std::vector<Queued> TakeQueued() {
        auto& d = NpHandler::Instance().GetMatching2Dispatcher();
        std::lock_guard lock{d.queueMutex};
        std::vector<Queued> out;
        for (const Matching2Event& e : d.queue) {
            EXPECT_EQ(e.type, Matching2EventType::SIGNALING);
            out.push_back({e.ctxId, e.roomId, e.memberId, e.signalingEvent,
                           static_cast<std::uint32_t>(e.errorCode)});
        }
        d.queue.clear();
        return out;
    }
    static SignalingTransport* TransportOf(const char* peer) {
        for (auto& [id, transport] : Signaling().signalingTransports) {
            if (transport.state != 0 && Sig::OnlineIdToString(&transport.peerOnlineId) == peer) {
                return &transport;
            }
        }
        return nullptr;
    }
    static std::vector<Sent> TakeSent() {
        std::lock_guard lock{sent_mutex};
        return std::exchange(sent, {});
    }

    std::int64_t now_us = 5'000'000'000;
};

// A member is pending until its transport has been active for more than a second; then the
// established event comes once, for the first room (in room id order) that has the member.
TEST_F(Matching2SignalingTest, MemberReadsPendingUntilActiveOverASecondThenEstablishedOnce) {
    const ContextPtr ctx = NewContext();
    PutRoom(*ctx, 9, {Member(2, "bob", BobAddr, BobPort)});
    PutRoom(*ctx, 4, {Member(2, "bob", BobAddr, BobPort)});
    SH::RefreshMatching2Peers(*ctx);

    std::uint32_t transport_id = 0;
    {
        auto lock = Sig::LockSignalingState();
        ASSERT_EQ(Signaling().signalingTransports.size(), 1u);
        SignalingTransport* transport = TransportOf("bob");
        ASSERT_NE(transport, nullptr);
        transport_id = transport->transportId;
        EXPECT_EQ(transport->peerAddr, BobAddr);
        EXPECT_EQ(transport->peerPort, BobPort);
        EXPECT_EQ(Sig::OnlineIdToString(&transport->localOnlineId), "alice");
    }
    // The refresh said hello to the member at once (once per room that has him).
    const auto hello = TakeSent();
    ASSERT_EQ(hello.size(), 2u);
    for (const Sent& packet : hello) {
        EXPECT_EQ(packet.bytes.size(), SH::HandshakeSize);
        EXPECT_EQ(packet.bytes[5], SH::Handshake::Hello);
        EXPECT_EQ(packet.addr, BobAddr);
    }
    EXPECT_EQ(Peer(*ctx, 2).transportId, transport_id);
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
    EXPECT_EQ(GetMatching2ConnectionStatus(*ctx, 4, 2, &addr, &port), 1u);
    EXPECT_EQ(addr, BobAddr);
    EXPECT_EQ(port, BobPort);

    SH::MarkTransportEstablished(static_cast<std::int32_t>(transport_id));
    {
        auto lock = Sig::LockSignalingState();
        const std::int32_t samples[6] = {100, -1, 0, 300, -1, -1};
        std::memcpy(Signaling().signalingTransports.at(transport_id).rttSamples, samples,
                    sizeof(samples));
    }
    const std::int64_t start = now_us;
    for (const std::int64_t after : {0, 500'000, 999'999}) {
        now_us = start + after;
        SH::SyncMatching2Peers();
        EXPECT_EQ(GetMatching2ConnectionStatus(*ctx, 4, 2, nullptr, nullptr), 1u) << after;
        EXPECT_TRUE(TakeQueued().empty()) << after;
    }
    now_us = start + 1'000'000;
    SH::SyncMatching2Peers();
    EXPECT_EQ(GetMatching2ConnectionStatus(*ctx, 4, 2, nullptr, nullptr), 2u);
    EXPECT_EQ(TakeQueued(), (std::vector<Queued>{{ctx->id, 4, 2, SignalingEventEstablished, 0}}));
    EXPECT_TRUE(LoggedContains("Matching2 signaling established: ctx=1 room=4 member=2"));
    now_us += 3'000'000;
    SH::SyncMatching2Peers();
    EXPECT_TRUE(TakeQueued().empty());
    // The mean round trip ignores the empty and zero samples.
    EXPECT_EQ(Peer(*ctx, 2).rtt, 200u);
    EXPECT_EQ(GetRoomAverageRtt(*ctx, 9), 200u);

    // The transport stalls: dead with its reason, pending flags cleared, the id kept.
    SH::FailTransport(static_cast<std::int32_t>(transport_id), 0x80552711, SignalingStalled);
    EXPECT_EQ(TakeQueued(),
              (std::vector<Queued>{{ctx->id, 4, 2, SignalingEventDead, SignalingStalled}}));
    const Matching2PeerEntry dead = Peer(*ctx, 2);
    EXPECT_EQ(dead.status, 0u);
    EXPECT_FALSE(dead.establishedNotified);
    EXPECT_EQ(dead.activeSince, 0u);
    EXPECT_EQ(dead.transportId, transport_id);
}

// Which members get a transport: not the context's own, not member 0, none in a room without
// signaling, only the hub's links in a hub room; a member without an endpoint is resolved, and
// one that cannot be resolved is left for the next refresh.
TEST_F(Matching2SignalingTest, RefreshPicksTheMembersToReach) {
    struct Case {
        const char* name;
        std::uint8_t type;
        std::uint16_t hub;
        std::uint16_t me;
        std::vector<std::uint16_t> reached;
    };
    for (const Case& c :
         {Case{"full mesh", 1, 0, 1, {2, 3}}, Case{"no signaling", 0, 0, 1, {}},
          Case{"hub is another", 2, 2, 1, {2}}, Case{"I am the hub", 2, 1, 1, {2, 3}},
          Case{"hub type without hub", 2, 0, 1, {2, 3}}}) {
        SCOPED_TRACE(c.name);
        Table().Clear();
        {
            auto lock = Sig::LockSignalingState();
            Signaling().signalingTransports.clear();
        }
        const ContextPtr ctx = NewContext();
        ctx->myMemberId = c.me;
        PutRoom(*ctx, 7,
                {Member(0, "zero", BobAddr, BobPort), Member(2, "bob", BobAddr, BobPort),
                 Member(3, "carol"), Member(4, "dave")},
                c.type, c.hub);
        SH::RefreshMatching2Peers(*ctx);
        std::vector<std::uint16_t> reached;
        for (std::uint16_t member = 0; member <= 4; ++member) {
            if (HasPeer(*ctx, member)) {
                reached.push_back(member);
            }
        }
        EXPECT_EQ(reached, c.reached);
        if (std::find(reached.begin(), reached.end(), 3) != reached.end()) {
            EXPECT_EQ(Peer(*ctx, 3).peerAddr, CarolAddr);
            EXPECT_EQ(Peer(*ctx, 3).peerPort, CarolPort);
        }
    }

    // Without a signaling callback nothing is made, and no event ever queued.
    Table().Clear();
    {
        auto lock = Sig::LockSignalingState();
        Signaling().signalingTransports.clear();
    }
    const ContextPtr silent = NewContext(false);
    PutRoom(*silent, 7, {Member(2, "bob", BobAddr, BobPort)});
    SH::RefreshMatching2Peers(*silent);
    EXPECT_FALSE(HasPeer(*silent, 2));
    EXPECT_TRUE(Signaling().signalingTransports.empty());
    SH::ReleaseAllRoomTransports(*silent, SignalingLocalEnded);
    EXPECT_TRUE(TakeQueued().empty());
}

// Leaving a room: every other member is dead with the local code, and the transports that no
// signaling connection still uses are failed; one a live connection uses stays.
TEST_F(Matching2SignalingTest, LeavingARoomFailsTheTransportsNoConnectionUses) {
    const ContextPtr ctx = NewContext();
    PutRoom(*ctx, 7,
            {Member(2, "bob", BobAddr, BobPort), Member(3, "carol", CarolAddr, CarolPort)});
    SH::RefreshMatching2Peers(*ctx);
    const std::uint32_t bob = Peer(*ctx, 2).transportId;
    const std::uint32_t carol = Peer(*ctx, 3).transportId;
    ASSERT_NE(bob, 0u);
    ASSERT_NE(carol, 0u);
    {
        auto lock = Sig::LockSignalingState();
        SignalingConnection connection;
        connection.connId = 40;
        connection.ctxId = 1;
        connection.transportId = bob;
        connection.status = 1;
        Signaling().signalingConnections.emplace(40, connection);
    }

    QueueMatching2DeadForRoomPeers(*ctx, 8, SignalingLocalEnded); // not cached: nothing
    EXPECT_TRUE(TakeQueued().empty());

    QueueMatching2DeadForRoomPeers(*ctx, 7, SignalingLocalEnded);
    // Both members are dead to the game; carol's failed transport tells it once more.
    const Queued bob_dead{ctx->id, 7, 2, SignalingEventDead, SignalingLocalEnded};
    const Queued carol_dead{ctx->id, 7, 3, SignalingEventDead, SignalingLocalEnded};
    EXPECT_EQ(TakeQueued(), (std::vector<Queued>{bob_dead, carol_dead, carol_dead}));
    EXPECT_EQ(LoggedCount("Matching2 signaling dead: ctx=1 room=7"), 2u);
    EXPECT_EQ(Peer(*ctx, 2).status, 0u);
    auto lock = Sig::LockSignalingState();
    EXPECT_TRUE(Signaling().signalingTransports.contains(bob));
    EXPECT_FALSE(Signaling().signalingTransports.contains(carol));
}

// The runtime tells matchmaking about ends it sees: a peer's deactivation that matches no
// connection, and a connection ended on a room member's transport.
TEST_F(Matching2SignalingTest, RuntimeEndsReachTheRoom) {
    const ContextPtr ctx = NewContext();
    PutRoom(*ctx, 7, {Member(2, "bob", BobAddr, BobPort)});
    SH::RefreshMatching2Peers(*ctx);
    const std::uint32_t transport = Peer(*ctx, 2).transportId;

    std::vector<std::uint8_t> packet(SH::ActivationSize, 0);
    std::memcpy(packet.data(), "VOST", 4);
    packet[4] = SH::Kind::Activation;
    packet[5] = SH::Activation::Deactivate;
    std::memcpy(packet.data() + 6, "bob", 3);
    std::memcpy(packet.data() + 22, "alice", 5);
    SH::HandleControlPacket(packet.data(), static_cast<std::int32_t>(packet.size()), BobAddr,
                            BobPort);
    EXPECT_EQ(TakeQueued(),
              (std::vector<Queued>{{ctx->id, 7, 2, SignalingEventDead, SignalingPeerEnded}}));

    // A new refresh makes a new transport; a connection on it ends locally.
    SH::RefreshMatching2Peers(*ctx);
    const std::uint32_t again = Peer(*ctx, 2).transportId;
    EXPECT_NE(again, transport);
    {
        auto lock = Sig::LockSignalingState();
        SignalingConnection connection;
        connection.connId = 41;
        connection.transportId = again;
        connection.status = 1;
        Signaling().signalingConnections.emplace(41, connection);
    }
    SH::TerminateConnection(41, 0x80552718, SignalingLocalEnded);
    EXPECT_EQ(TakeQueued(),
              (std::vector<Queued>{{ctx->id, 7, 2, SignalingEventDead, SignalingLocalEnded}}));
}

TEST_F(Matching2SignalingTest, ConnectionInfoByTypeAndForm) {
    const ContextPtr ctx = NewContext();
    Matching2MemberEntry bob = Member(2, "bob", BobAddr, BobPort, 0xabcdef);
    PutRoom(*ctx, 7, {bob, Member(3, "carol", CarolAddr, CarolPort)});
    {
        auto cache = NpHandler::Instance().LockMatching2ContextCache(ctx->id);
        Matching2PeerEntry& peer = cache->peers[2];
        peer.memberId = 2;
        peer.rtt = 1234;
        peer.peerAddr = 0x0900007f;
        peer.peerPort = 0x1111;
    }
    Libraries::Net::NetUtil::Instance().SetMappedAddress(0x0800007f);

    const auto u32 = [](const OrbisNpMatching2SignalingConnectionInfo& info, std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, info.bytes + at, 4);
        return v;
    };
    const auto u16 = [](const OrbisNpMatching2SignalingConnectionInfo& info, std::size_t at) {
        std::uint16_t v = 0;
        std::memcpy(&v, info.bytes + at, 2);
        return v;
    };
    struct Case {
        std::uint16_t member;
        std::uint32_t type;
        bool a_form;
        std::int32_t rc;
        std::uint32_t word0;
        std::uint32_t word1; // low 16 bits: the port of the address types
    };
    for (const Case& c : {
             Case{2, 1, false, 0, 1234, 0}, Case{2, 1, true, 0, 1234, 0},
             Case{2, 2, false, 0, 0, 0}, Case{2, 6, true, 0, 0, 0},
             Case{2, 4, false, 0, 0x0900007f, 0x1111},   // the peer entry's endpoint
             Case{3, 4, false, 0, CarolAddr, CarolPort}, // else the member's
             Case{5, 4, false, 0, 0, 0},                 // else nothing
             Case{2, 5, true, 0, 0x0800007f, 0},         // the mapped address
             Case{2, 0, false, ErrUnsupportedConnectionInfo, 0, 0},
             Case{2, 8, false, ErrUnsupportedConnectionInfo, 0, 0},
             Case{2, 3, true, ErrUnsupportedConnectionInfo, 0, 0},
             Case{2, 0, true, ErrUnsupportedConnectionInfo, 0, 0},
             Case{2, 7, true, 0, 0xabcdef, 0}, // account id, then platform at 8
         }) {
        OrbisNpMatching2SignalingConnectionInfo info;
        std::memset(&info, 0xee, sizeof(info));
        EXPECT_EQ(FillMatching2ConnectionInfo(*ctx, 7, c.member, c.type, &info, c.a_form), c.rc)
            << c.type << " " << c.a_form;
        EXPECT_EQ(u32(info, 0), c.word0) << c.type << " " << c.a_form;
        if (c.type == 4) {
            EXPECT_EQ(u16(info, 4), c.word1) << c.type;
        }
        if (c.type == 7 && c.a_form) {
            EXPECT_EQ(u32(info, 8), 2u);
        }
    }
    EXPECT_TRUE(LoggedContains("unsupported connection info A type=3"));
    EXPECT_TRUE(LoggedContains("unsupported connection info type=8"));
    // The plain form writes the NpId for 3 and 7, nothing for a member not in the room.
    for (const std::uint32_t type : {3u, 7u}) {
        OrbisNpMatching2SignalingConnectionInfo info;
        std::memset(&info, 0xee, sizeof(info));
        ASSERT_EQ(FillMatching2ConnectionInfo(*ctx, 7, 2, type, &info, false), 0);
        EXPECT_EQ(std::memcmp(info.bytes, &bob.npId, sizeof(bob.npId)), 0) << type;
        std::memset(&info, 0xee, sizeof(info));
        ASSERT_EQ(FillMatching2ConnectionInfo(*ctx, 7, 9, type, &info, false), 0);
        EXPECT_EQ(info.bytes[0], 0) << type;
        EXPECT_EQ(info.bytes[35], 0) << type;
    }
    // A room not cached: zero and 0, the whole plain buffer, the first 4 bytes of the A one.
    OrbisNpMatching2SignalingConnectionInfo info;
    std::memset(&info, 0xee, sizeof(info));
    EXPECT_EQ(FillMatching2ConnectionInfo(*ctx, 99, 2, 1, &info, false), 0);
    EXPECT_EQ(info.bytes[0], 0);
    EXPECT_EQ(info.bytes[35], 0);
    std::memset(&info, 0xee, sizeof(info));
    EXPECT_EQ(FillMatching2ConnectionInfo(*ctx, 99, 2, 7, &info, true), 0);
    EXPECT_EQ(u32(info, 0), 0u);
    EXPECT_EQ(info.bytes[4], 0xee);
    EXPECT_TRUE(LoggedContains("room=99 not cached for connection info"));
    EXPECT_EQ(FillMatching2ConnectionInfo(*ctx, 7, 2, 1, nullptr, false), ErrInvalidArgument);
    EXPECT_TRUE(LoggedContains("connInfo null"));
    // A buffer in memory nobody mapped is refused before anything is written.
    void* gone = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(gone, MAP_FAILED);
    munmap(gone, 4096);
    auto* unwritable = static_cast<OrbisNpMatching2SignalingConnectionInfo*>(gone);
    EXPECT_EQ(FillMatching2ConnectionInfo(*ctx, 7, 2, 1, unwritable, false), ErrInvalidArgument);
    EXPECT_EQ(FillMatching2ConnectionInfo(*ctx, 99, 2, 1, unwritable, true), ErrInvalidArgument);
    EXPECT_EQ(FillMatching2LocalNetInfo(static_cast<OrbisNpMatching2SignalingNetInfo*>(gone)),
              ErrInvalidArgument);
    EXPECT_TRUE(LoggedContains("connection infoA: ctx=1 room=7 member=2 type=7 rtt=1234"));
    Libraries::Net::NetUtil::Instance().SetMappedAddress(0);
}

TEST_F(Matching2SignalingTest, PingInfoAndLocalNetInfo) {
    const ContextPtr ctx = NewContext();
    PutRoom(*ctx, 7, {Member(2, "bob"), Member(3, "carol"), Member(4, "dave")});
    {
        auto cache = NpHandler::Instance().LockMatching2ContextCache(ctx->id);
        cache->peers[1].rtt = 9999; // the context's own member never counts
        cache->peers[2].rtt = 100;
        cache->peers[3].rtt = 0; // nor one without a sample
        cache->peers[4].rtt = 300;
    }
    CallbackPayload payload;
    payload.members.resize(3);
    FillMatching2PingInfo(*ctx, payload, 7);
    EXPECT_TRUE(payload.members.empty());
    ASSERT_NE(payload.ping_info, nullptr);
    EXPECT_EQ(payload.request_data, payload.ping_info.get());
    EXPECT_EQ(payload.ping_info->serverId, 5);
    EXPECT_EQ(payload.ping_info->worldId, 0x77u);
    EXPECT_EQ(payload.ping_info->roomId, 7u);
    EXPECT_EQ(payload.ping_info->rtt, 200u);

    // A room not cached: the context's server and world, the room asked for, no round trip.
    FillMatching2PingInfo(*ctx, payload, 0x1234);
    EXPECT_EQ(payload.ping_info->serverId, 3);
    EXPECT_EQ(payload.ping_info->worldId, 0x44u);
    EXPECT_EQ(payload.ping_info->roomId, 0x1234u);
    EXPECT_EQ(payload.ping_info->rtt, 0u);

    EXPECT_EQ(FillMatching2LocalNetInfo(nullptr), ErrInvalidArgument);
    EXPECT_TRUE(LoggedContains("bad net info (size 0)"));
    OrbisNpMatching2SignalingNetInfo net{};
    net.size = 23;
    EXPECT_EQ(FillMatching2LocalNetInfo(&net), ErrInvalidArgument);
    EXPECT_TRUE(LoggedContains("bad net info (size 23)"));
    net.size = 24;
    net.reserved = 7;
    auto& util = Libraries::Net::NetUtil::Instance();
    util.SetMappedAddress(0x0800007f);
    ASSERT_EQ(FillMatching2LocalNetInfo(&net), 0);
    const std::uint32_t local = NpSignaling::ParseIpv4Text(util.GetLocalAddressText());
    EXPECT_EQ(net.localAddr, local != 0 ? local : 0x0100007fu);
    EXPECT_EQ(net.mappedAddr, 0x0800007fu); // the echoed address
    EXPECT_EQ(net.natStatus, util.GetNatType());
    EXPECT_EQ(net.reserved, 0u);
    util.SetMappedAddress(0);
    ASSERT_EQ(FillMatching2LocalNetInfo(&net), 0);
    EXPECT_EQ(net.mappedAddr, net.localAddr); // no echo: the local address
}

// The account-id activation finds a room member's NpId; the started context's user is
// published and pinged to the signaling server once per id.
TEST_F(Matching2SignalingTest, RoomMembersByAccountAndPublishedUsers) {
    const ContextPtr ctx = NewContext();
    PutRoom(*ctx, 9, {Member(2, "bob", 0, 0, 0x55)});
    PutRoom(*ctx, 4, {Member(3, "", 0, 0, 0x66), Member(5, "carol", 0, 0, 0x66)});
    OrbisNpId found{};
    ASSERT_TRUE(SH::FindRoomMemberNpIdByAccountId(0x55, &found));
    EXPECT_EQ(Sig::OnlineIdToString(&found.handle), "bob");
    // A member without an NpId is passed over.
    ASSERT_TRUE(SH::FindRoomMemberNpIdByAccountId(0x66, &found));
    EXPECT_EQ(Sig::OnlineIdToString(&found.handle), "carol");
    EXPECT_FALSE(SH::FindRoomMemberNpIdByAccountId(0x77, &found));

    EXPECT_FALSE(SendMatching2StunPing(*ctx)); // not started
    EXPECT_EQ(SH::PublishSignalingInfo(), 0u);
    ctx->started = true;
    EXPECT_TRUE(SendMatching2StunPing(*ctx));
    TakeSent();
    // A second started context of the same user is published once.
    const ContextPtr twin = NewContext();
    twin->started = true;
    EXPECT_EQ(SH::PublishSignalingInfo(), 1u);
    const auto published = TakeSent();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].bytes.size(), SH::SignalingInfoSize);
    EXPECT_EQ(published[0].addr, Server);
    EXPECT_EQ(published[0].port, ServerPort);
    EXPECT_EQ(std::memcmp(published[0].bytes.data() + 1, "alice", 5), 0);
    Sig::SetSignalingServerAddress(0, 0);
    EXPECT_FALSE(SendMatching2StunPing(*ctx));
}

// The account-id activation of the signaling library reaches a room member as the NpId the room
// knows; the owner's own NpId is refused as the own account; an account in no room stays pending.
TEST_F(Matching2SignalingTest, AccountActivationOfARoomMember) {
    const ContextPtr ctx = NewContext();
    PutRoom(*ctx, 4, {Member(2, "bob", BobAddr, BobPort, 0x55), Member(5, "alice", 0, 0, 0x99)});
    // The library's records as its initialise and context creation leave them: its heap would
    // take the guest address space the memory tests of this program reserve themselves.
    const std::int32_t sctx = 1;
    {
        auto lock = Sig::LockSignalingState();
        Signaling().signalingInitialized = true;
        SignalingContext& context = Signaling().signalingContexts[sctx];
        context.active = 1;
        context.ownerNpId = MakeNpId("alice");
        context.ownerOnlineId = context.ownerNpId.handle;
    }

    const Sig::OrbisNpSignalingPeerA member{0x55, 1, 0};
    std::int32_t conn = 0;
    ASSERT_EQ(Sig::sceNpSignalingActivateConnectionA(sctx, &member, &conn), 0);
    {
        auto lock = Sig::LockSignalingState();
        const SignalingConnection& made = Signaling().signalingConnections.at(conn);
        EXPECT_EQ(Sig::OnlineIdToString(&made.peerOnlineId), "bob");
        EXPECT_NE(made.transportId, 0u);
    }
    EXPECT_TRUE(LoggedContains("accountId=0x55 platform=1 peer='bob' rc=0x0 connId="));

    const Sig::OrbisNpSignalingPeerA own{0x99, 1, 0};
    EXPECT_EQ(Sig::sceNpSignalingActivateConnectionA(sctx, &own, &conn), Sig::ErrOwnAccount);

    const Sig::OrbisNpSignalingPeerA stranger{0x1234, 1, 0};
    ASSERT_EQ(Sig::sceNpSignalingActivateConnectionA(sctx, &stranger, &conn), 0);
    {
        auto lock = Sig::LockSignalingState();
        EXPECT_EQ(Signaling().signalingConnections.at(conn).transportId, 0u);
    }
    auto lock = Sig::LockSignalingState();
    Sig::ClearSignalingTables();
    Signaling().signalingInitialized = false;
}

} // namespace

} // namespace NpMatching2SignalingFile
