// The signaling datagrams handed to the runtime one by one, with transport hooks that record
// what goes out and report the transport down, so the runtime's own threads stay idle.
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/libraries/net/net_util.h"
#include "core/libraries/np/np_signaling/np_signaling.h"
#include "core/libraries/np/signaling_handler/signaling_handler.h"
#include "support/logged_test.h"

namespace SignalingPacketsFile {

namespace {

using namespace Libraries::Np;
using namespace Libraries::Np::NpSignaling;
namespace SH = Libraries::Np::SignalingHandler;

// Feeds hand-built datagrams straight into the control packet handler and checks the resulting
// state, replies, events and log lines. The fixture starts the signaling library with one context
// for alice and replaces the transport by hooks that append each outgoing datagram to a shared
// list. A typical test activates bob, empties that list, delivers a packet as if bob had sent it,
// then takes the list again to see the answer. Library events arrive through a callback into a
// second list, which is polled. Both lists are globals with their own mutex, and the library's
// tables are read under its state lock.
constexpr std::uint32_t Server = 0x0a00007f; // 127.0.0.10
// Addresses and ports are held in network byte order, as read on a little-endian host: the bytes
// 7f 00 00 0a load as 0x0a00007f, and the port bytes 12 34 load as 0x3412, which is port 4660.
constexpr std::uint16_t ServerPort = 0x5a7a;
constexpr std::uint32_t Peer = 0x0200007f; // 127.0.0.2
constexpr std::uint16_t PeerPort = 0x3412;

struct Sent {
    std::vector<std::uint8_t> bytes;
    std::uint32_t addr;
    std::uint16_t port;
    // Tells which hook was used: true for sendToPeer, false for sendTo.
    bool to_peer;
};

// Guards the list below, which the hooks fill from whichever thread sends.
std::mutex sent_mutex;
std::vector<Sent> sent;

// Hands over what was sent so far and leaves the list empty, so two calls in a row never report
// the same datagram. Tests also call it just to discard the traffic of their preparation.
std::vector<Sent> TakeSent() {
    std::lock_guard lock{sent_mutex};
    return std::exchange(sent, {});
}

OrbisNpId MakeNpId(const char* handle) {
    OrbisNpId id{};
    // At most 16 bytes are copied, so a handle of full length gets no terminator from here; a
    // shorter one is followed by the zeros of the initialised struct.
    std::memcpy(id.handle.data, handle, std::min<std::size_t>(std::strlen(handle), 16));
    return id;
}

// Builds an activation packet: magic at 0, kind at 4, subkind at 5, two 16-byte names at 6 and 22,
// the transport id at 38, the mapped address at 42 and the flag at 48. Bytes not written stay
// zero, which also pads the names. The names are copied without a length check, so keep them
// within 16 bytes or they run into the next field.
std::vector<std::uint8_t> Activation(std::uint8_t subkind, const char* sender, const char* receiver,
                                     std::uint32_t transport = 9, std::uint32_t mapped = 0,
                                     std::uint16_t flag = 0) {
    std::vector<std::uint8_t> packet(SH::ActivationSize, 0);
    std::memcpy(packet.data(), "VOST", 4);
    packet[4] = SH::Kind::Activation;
    packet[5] = subkind;
    std::memcpy(packet.data() + 6, sender, std::strlen(sender));
    std::memcpy(packet.data() + 22, receiver, std::strlen(receiver));
    std::memcpy(packet.data() + 38, &transport, 4);
    std::memcpy(packet.data() + 42, &mapped, 4);
    std::memcpy(packet.data() + 48, &flag, 2);
    return packet;
}

// Shares the first 38 bytes of its layout with the activation packet, then carries a 64-bit time
// at offset 54. The probe reply test sets that time; elsewhere it stays 0.
std::vector<std::uint8_t> Handshake(std::uint8_t kind, const char* sender, const char* receiver,
                                    std::uint64_t time = 0) {
    std::vector<std::uint8_t> packet(SH::HandshakeSize, 0);
    std::memcpy(packet.data(), "VOST", 4);
    packet[4] = SH::Kind::Handshake;
    packet[5] = kind;
    std::memcpy(packet.data() + 6, sender, std::strlen(sender));
    std::memcpy(packet.data() + 22, receiver, std::strlen(receiver));
    std::memcpy(packet.data() + 54, &time, 8);
    return packet;
}

// Runs the handler on the calling thread, so replies it sends directly are in the list on return.
// The address and port are those the datagram appears to come from.
void Deliver(const std::vector<std::uint8_t>& packet, std::uint32_t addr = Peer,
             std::uint16_t port = PeerPort) {
    SH::HandleControlPacket(packet.data(), static_cast<std::int32_t>(packet.size()), addr, port);
}

struct Recorded {
    std::uint32_t event;
    std::int32_t error;
};
// The callback may run on another thread than the test, hence the lock here and the polling in
// WaitEvents.
std::mutex event_mutex;
std::vector<Recorded> events;
// Keeps the event and its error and drops the ids and the user argument, so tests tell events
// apart by order and kind.
void Record(std::uint32_t, std::uint32_t, std::uint32_t event, std::int32_t error, void*) {
    std::lock_guard lock{event_mutex};
    events.push_back({event, error});
}

class SignalingPackets : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Some tests search the log or count lines in it, so the level is lowered to Debug before
        // the library starts.
        Common::Log::UpdateLogLevels("*:Debug");
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.compiled_sdk_version = 0x09008101;
        SignalingTransportHooks hooks;
        // Makes one hook per direction, differing in the captured flag. The bytes are copied
        // during the call because the caller's buffer need not outlive it.
        const auto record = [](bool to_peer) {
            return [to_peer](const void* data, std::uint32_t length, std::uint32_t addr,
                             std::uint16_t port) {
                std::lock_guard lock{sent_mutex};
                const auto* bytes = static_cast<const std::uint8_t*>(data);
                sent.push_back({{bytes, bytes + length}, addr, port, to_peer});
                // Reporting the full length makes every send look successful.
                return static_cast<std::int32_t>(length);
            };
        };
        hooks.sendTo = record(false);
        hooks.sendToPeer = record(true);
        hooks.ensureRunning = [] { return false; };
        SetTransportHooks(&hooks);
        SetSignalingServerAddress(Server, ServerPort);
        SetMatching2SignalingEnabled(true);
        // Hooks, server address and the enabling switch are in place before this, so nothing sent
        // during start-up can miss the recorder.
        ASSERT_EQ(sceNpSignalingInitialize(0, 0, 0, 0), 0);
        const OrbisNpId owner = MakeNpId("alice");
        std::int32_t made = 0;
        ASSERT_EQ(sceNpSignalingCreateContext(&owner, Record, nullptr, &made), 0);
        ctx = made;
        // The mapped address lives in a process-wide object, so a value learnt by an earlier test
        // would otherwise still be there.
        Libraries::Net::NetUtil::Instance().SetMappedAddress(0);
        {
            // Transports outlive terminate: each test starts without the last one's.
            auto lock = LockSignalingState();
            Signaling().signalingTransports.clear();
        }
        // Drops whatever initialisation and context creation sent; the events are cleared below
        // for the same reason.
        TakeSent();
        std::lock_guard lock{event_mutex};
        events.clear();
    }
    void TearDown() override {
        // Terminates while the recording hooks are still installed, so anything sent on the way
        // out goes to the list.
        EXPECT_EQ(sceNpSignalingTerminate(), 0);
        SetTransportHooks(nullptr);
        SetSignalingServerAddress(0, 0);
        SetMatching2SignalingEnabled(false);
        LoggedTest::TearDown();
    }
    // Takes no lock itself: the caller must hold the signaling state lock for the call and for as
    // long as it uses the pointer, which points into the table. Entries with state 0 are passed
    // over, and null means that no live transport has this peer.
    static const SignalingTransport* TransportOf(const char* peer) {
        for (const auto& [id, transport] : Signaling().signalingTransports) {
            if (transport.state != 0 && OnlineIdToString(&transport.peerOnlineId) == peer) {
                return &transport;
            }
        }
        return nullptr;
    }
    // Activates `bob` from alice's context and returns the transport it made.
    std::uint32_t ActivateBob() {
        const OrbisNpId bob = MakeNpId("bob");
        std::int32_t activated = 0;
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(sceNpSignalingActivateConnection(ctx, &bob, &activated), 0);
        conn = activated;
        auto lock = LockSignalingState();
        return Signaling().signalingConnections.at(conn).transportId;
    }
    // Polls up to 500 times, 2 ms apart, so about a second at least, then returns a copy of
    // whatever has arrived. The result can be shorter or longer than asked, so callers must check
    // its size before indexing.
    static std::vector<Recorded> WaitEvents(std::size_t count) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock{event_mutex};
                if (events.size() >= count) {
                    return events;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::lock_guard lock{event_mutex};
        return events;
    }

    std::int32_t ctx = 0;
    std::int32_t conn = 0;
};

// Only the signaling server's answer moves the mapped endpoint; the same six bytes from a peer,
// or from the server's address on another port, change nothing.
TEST_F(SignalingPackets, StunEchoOnlyFromTheServer) {
    const std::vector<std::uint8_t> echo = {1, 2, 3, 4, 0x12, 0x34};
    Deliver(echo, Peer, PeerPort);
    // The right address with the wrong port must fail too, which shows that both are compared.
    Deliver(echo, Server, ServerPort + 1);
    {
        auto lock = LockSignalingState();
        EXPECT_EQ(Signaling().signalingContexts.at(ctx).mappedAddr.load(), 0u);
    }
    EXPECT_EQ(Libraries::Net::NetUtil::Instance().GetMappedAddress(), 0u);
    Deliver(echo, Server, ServerPort);
    {
        auto lock = LockSignalingState();
        // The first four bytes 1, 2, 3, 4 load as 0x04030201 and the last two, 0x12 and 0x34, as
        // 0x3412. The log line below prints the port in host order, 0x1234 or 4660.
        EXPECT_EQ(Signaling().signalingContexts.at(ctx).mappedAddr.load(), 0x04030201u);
        EXPECT_EQ(Signaling().signalingContexts.at(ctx).mappedPort.load(), 0x3412);
    }
    EXPECT_EQ(Libraries::Net::NetUtil::Instance().GetMappedAddress(), 0x04030201u);
    EXPECT_TRUE(LoggedContains("STUN echo: ctxId=1 ext_addr=0x4030201 ext_port=4660"));
}

TEST_F(SignalingPackets, MalformedDatagramsAreDropped) {
    ActivateBob();
    TakeSent();
    auto wrong_magic = Handshake(SH::Handshake::Hello, "bob", "alice");
    wrong_magic[0] = 'X';
    auto wrong_kind = Handshake(SH::Handshake::Hello, "bob", "alice");
    // Sixteen is not a kind the handler accepts; the rest of the packet is well formed, so the
    // kind alone must cause the drop.
    wrong_kind[4] = 16;
    auto short_handshake = Handshake(SH::Handshake::Hello, "bob", "alice");
    // One byte less than a handshake needs, with everything before it valid.
    short_handshake.pop_back();
    const std::vector<std::uint8_t> cases[] = {
        {},
        {'V', 'O', 'S', 'T'},
        {'V', 'O', 'S', 'T', 5, 0, 0},
        wrong_magic,
        wrong_kind,
        short_handshake,
        std::vector<std::uint8_t>(SH::KeepaliveSize, 0),
        Handshake(SH::Handshake::Hello, "mallory", "alice"),
        Activation(SH::Activation::Ack, "mallory", "alice"),
        Activation(SH::Activation::Deactivate, "mallory", "alice"),
    };
    // The runtime's threads log meanwhile: only the packet handling's own lines count.
    const auto own_lines = [this] { return LoggedCount("signaling_packets.cpp:"); };
    // Counted after ActivateBob, so that lines logged by the activation are not held against the
    // dropped packets.
    const std::size_t before = own_lines();
    for (const auto& packet : cases) {
        Deliver(packet);
    }
    // Longer than the receive buffer: not read at all.
    std::vector<std::uint8_t> huge(300, 0);
    SH::HandleControlPacket(huge.data(), 300, Peer, PeerPort);
    // A plausible length with a null pointer: the handler must reject it before reading a byte.
    SH::HandleControlPacket(nullptr, 62, Peer, PeerPort);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(own_lines(), before);
    auto lock = LockSignalingState();
    EXPECT_EQ(TransportOf("bob")->state, SH::State::Activating);
    // An ack or a deactivation from a stranger must not create a transport, whereas an activation
    // request does, as a later test shows.
    EXPECT_EQ(TransportOf("mallory"), nullptr);
}

TEST_F(SignalingPackets, KeepaliveIsEchoedAndItsReplyMeasured) {
    const std::uint32_t transport = ActivateBob();
    auto keepalive = std::vector<std::uint8_t>{'V', 'O', 'S', 'T', SH::Kind::Keepalive};
    keepalive.resize(SH::KeepaliveSize, 0);
    // The transport id sits at offset 5 and the eight time bytes at 9. The filler 0x77 makes any
    // change to the time visible in the echo.
    std::memcpy(keepalive.data() + 5, &transport, 4);
    std::memset(keepalive.data() + 9, 0x77, 8);
    TakeSent();
    Deliver(keepalive);
    const auto out = TakeSent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].addr, Peer);
    EXPECT_EQ(out[0].port, PeerPort);
    auto expected = keepalive;
    // The echo must equal the request in every byte but the kind.
    expected[4] = SH::Kind::KeepaliveReply;
    EXPECT_EQ(out[0].bytes, expected);

    // A reply from the future gives the sample 0.
    auto reply = expected;
    // Ten seconds ahead, cut to 32 bits. Subtracting it from the present gives a negative round
    // trip, which must be stored as 0 and still advance the cursor.
    const auto future = static_cast<std::uint32_t>(NowMicroseconds() + 10'000'000);
    std::memcpy(reply.data() + 9, &future, 4);
    Deliver(reply);
    auto lock = LockSignalingState();
    EXPECT_EQ(Signaling().signalingTransports.at(transport).rttSamples[0], 0);
    EXPECT_EQ(Signaling().signalingTransports.at(transport).rttCursor, 1u);
}

TEST_F(SignalingPackets, HandshakeReachesEstablishedWithEvents) {
    const std::uint32_t transport = ActivateBob();
    {
        auto lock = LockSignalingState();
        auto& record = Signaling().signalingTransports.at(transport);
        // Filled in by hand, as no server answers here to tell where bob is.
        record.peerAddr = Peer;
        record.peerPort = PeerPort;
    }
    // The peer's activation request: the connection becomes mutual, an ack goes back.
    Deliver(Activation(SH::Activation::Request, "bob", "alice", 4));
    auto out = TakeSent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].to_peer);
    EXPECT_EQ(out[0].bytes[5], SH::Activation::Ack);

    // Hello: answering, with a hello reply.
    Deliver(Handshake(SH::Handshake::Hello, "bob", "alice"));
    out = TakeSent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes[5], SH::Handshake::HelloReply);
    {
        auto lock = LockSignalingState();
        EXPECT_EQ(TransportOf("bob")->state, SH::State::Answering);
    }
    // Hello reply: probing, with a probe carrying our clock.
    Deliver(Handshake(SH::Handshake::HelloReply, "bob", "alice"));
    out = TakeSent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes[5], SH::Handshake::Probe);
    // A probe reply from the future: no sample, established all the same.
    Deliver(Handshake(SH::Handshake::ProbeReply, "bob", "alice",
                      static_cast<std::uint64_t>(NowMicroseconds() + 10'000'000)));
    out = TakeSent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].to_peer);
    EXPECT_EQ(out[0].bytes[5], SH::Activation::Established);
    {
        auto lock = LockSignalingState();
        const SignalingTransport& record = Signaling().signalingTransports.at(transport);
        EXPECT_EQ(record.state, SH::State::Established);
        EXPECT_EQ(record.status, 2u);
        // Unlike the keepalive reply above, a probe reply with a time in the future stores
        // nothing, so the slot still holds -1.
        EXPECT_EQ(record.rttSamples[0], -1);
    }
    // Hello while established: still answered, state kept; a second establishment raises
    // nothing more.
    Deliver(Handshake(SH::Handshake::Hello, "bob", "alice"));
    out = TakeSent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes[5], SH::Handshake::HelloReply);
    Deliver(Activation(SH::Activation::Established, "bob", "alice"));
    const auto got = WaitEvents(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event, Event::Established);
    EXPECT_EQ(got[1].event, Event::MutualActivated);
    std::int32_t status = 0;
    ASSERT_EQ(sceNpSignalingGetConnectionStatus(ctx, conn, &status, nullptr, nullptr), 0);
    EXPECT_EQ(status, 2);

    // The peer deactivates with flag 1 while established: PEER_DEACTIVATED only.
    Deliver(Activation(SH::Activation::Deactivate, "bob", "alice", 4, 0, 1));
    const auto after = WaitEvents(3);
    // Exactly three also proves that the repeated establishment raised no late event after the
    // earlier wait.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].event, Event::PeerDeactivated);
}

TEST_F(SignalingPackets, DeactivationBeforeEstablishmentEndsTheConnection) {
    ActivateBob();
    Deliver(Activation(SH::Activation::Deactivate, "bob", "alice", 4, 0, 1));
    const auto got = WaitEvents(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, Event::Dead);
    EXPECT_EQ(got[0].error, ErrPeerDeactivated);
    // Starts at -1 so that the expected 0 must have been written by the call.
    std::int32_t status = -1;
    ASSERT_EQ(sceNpSignalingGetConnectionStatus(ctx, conn, &status, nullptr, nullptr), 0);
    EXPECT_EQ(status, 0);
}

TEST_F(SignalingPackets, ActivationRequestForAnUnknownUserMakesNoConnection) {
    Deliver(Activation(SH::Activation::Request, "bob", "zed", 4, 0x0300007f));
    const auto out = TakeSent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].addr, 0x0300007fu);
    EXPECT_EQ(out[0].port, PeerPort);
    auto lock = LockSignalingState();
    ASSERT_NE(TransportOf("bob"), nullptr);
    EXPECT_EQ(OnlineIdToString(&TransportOf("bob")->localOnlineId), "zed");
    EXPECT_TRUE(Signaling().signalingConnections.empty());
}

TEST_F(SignalingPackets, PublishGoesToTheServerOncePerUser) {
    const OrbisNpId owner = MakeNpId("alice");
    std::int32_t second = 0;
    // A second context for the same user: two contexts, yet one datagram is expected.
    ASSERT_EQ(sceNpSignalingCreateContext(&owner, nullptr, nullptr, &second), 0);
    EXPECT_EQ(SH::PublishSignalingInfo(), 1u);
    const auto out = TakeSent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].addr, Server);
    EXPECT_EQ(out[0].port, ServerPort);
    ASSERT_EQ(out[0].bytes.size(), SH::SignalingInfoSize);
    // This datagram has no magic: byte 0 is 1 and the user name follows at once.
    EXPECT_EQ(out[0].bytes[0], 1);
    EXPECT_EQ(std::memcmp(out[0].bytes.data() + 1, "alice", 5), 0);
    SetMatching2SignalingEnabled(false);
    EXPECT_EQ(SH::PublishSignalingInfo(), 0u);
}

} // namespace

} // namespace SignalingPacketsFile
