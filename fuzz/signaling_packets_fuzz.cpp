// Random datagrams from random sources into the signaling runtime, with live contexts and
// transports in every handshake state and a matchmaking room whose members use them, synced
// after each datagram: nothing may read past a datagram, and every record must stay in the
// states the runtime knows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_signaling.h"
#include "core/libraries/np/np_signaling/np_signaling_state.h"
#include "core/libraries/np/signaling_handler/signaling_handler.h"
#include "fuzz_support.h"

namespace {

using namespace Libraries::Np;
namespace SH = Libraries::Np::SignalingHandler;

// Rebuilds a known signaling state for each input, then plays the input into it as a series of
// datagrams. Setup makes the contexts, transports and connections, and SetupRoom must follow it
// because the room's peer entries are found by searching those transports. Within one input
// nothing is rebuilt, so a handshake can advance over several datagrams. After each one the peers
// are synced, then Check tests the signaling tables and CheckRoom the room's peers and queued
// events, aborting on a value outside the allowed set.
constexpr std::uint32_t Server = 0x0a00007f;
constexpr std::uint16_t ServerPort = 0x5a7a;
constexpr std::uint32_t Peer = 0x0200007f;
constexpr std::uint16_t PeerPort = 0x3412;

OrbisNpId MakeNpId(const char* handle) {
    // The zeroed id supplies the terminator that the copy leaves out, and makes two ids built from
    // the same name equal byte for byte.
    OrbisNpId id{};
    std::memcpy(id.handle.data, handle, std::strlen(handle));
    return id;
}

void Setup() {
    static bool hooks_set = false;
    if (!hooks_set) {
        NpSignaling::SignalingTransportHooks hooks;
        const auto send = [](const void* data, std::uint32_t length, std::uint32_t, std::uint16_t) {
            // Touch every byte handed out, so a short buffer shows.
            volatile std::uint8_t sink = 0;
            for (std::uint32_t i = 0; i < length; ++i) {
                sink = sink ^ static_cast<const std::uint8_t*>(data)[i];
            }
            return static_cast<std::int32_t>(length);
        };
        hooks.sendTo = send;
        hooks.sendToPeer = send;
        NpSignaling::SetTransportHooks(&hooks);
        NpSignaling::SetSignalingServerAddress(Server, ServerPort);
        hooks_set = true;
    }
    auto lock = NpSignaling::LockSignalingState();
    SignalingState& state = Signaling();
    NpSignaling::ClearSignalingTables();
    state.signalingTransports.clear();
    // Restarting the count along with the cleared table gives the transports the same ids for
    // every input, so a failing input can be replayed.
    state.nextTransportId = 0;
    state.signalingInitialized = true;
    for (std::uint32_t id : {1u, 2u}) {
        SignalingContext& context = state.signalingContexts[id];
        context.active = 1;
        context.ownerNpId = MakeNpId(id == 1 ? "alice" : "dora");
        context.ownerOnlineId = context.ownerNpId.handle;
    }
    const char* peers[] = {"bob", "carol", "erin", "frank", "gus"};
    const std::uint32_t states[] = {5, 7, 8, 10, 0};
    for (int i = 0; i < 5; ++i) {
        const OrbisNpId peer = MakeNpId(peers[i]);
        // All five transports belong to alice, the owner of context 1, although the connections
        // below alternate between contexts 1 and 2. The last peer, gus, gets address 0; the other
        // four share one address and port.
        const std::int32_t transport =
            SH::FindOrCreateTransport(&state.signalingContexts[1].ownerOnlineId, &peer.handle,
                                      &peer, i == 4 ? 0 : Peer, PeerPort);
        SignalingTransport& record = state.signalingTransports.at(transport);
        record.state = states[i];
        // Status and established must agree with the state: frank in state 10 gets status 2 and is
        // established, gus in state 0 gets status 0, and states 5, 7 and 8 get status 1.
        record.status = states[i] == 10 ? 2 : (states[i] == 0 ? 0 : 1);
        record.established = states[i] == 10;
        const std::int32_t conn = NpSignaling::NewConnectionId();
        SignalingConnection connection;
        connection.connId = conn;
        connection.ctxId = 1 + (i % 2);
        connection.transportId = transport;
        connection.status = record.status;
        connection.peerNpId = peer;
        connection.peerOnlineId = peer.handle;
        connection.localActive = i % 2 == 0;
        state.signalingConnections.emplace(conn, connection);
        // The index key carries the same context id as the connection; Check aborts when the two
        // differ.
        state.connectionIndex[NpSignaling::MakeConnectionKey(connection.ctxId, &peer)] = conn;
    }
}

namespace M2 = Libraries::Np::NpMatching2;

// Does nothing, since CheckRoom reads the dispatcher's queue itself.
void OnSignaling(std::uint16_t, std::uint64_t, std::uint16_t, std::uint16_t, std::int32_t, void*) {}

// Alice's started matchmaking context in room 7 with bob, carol and erin, whose peer entries
// name their transports.
void SetupRoom() {
    auto& handler = NpHandler::Instance();
    M2::ContextTable& table = handler.GetMatching2ContextTable();
    table.Clear();
    {
        auto& dispatcher = handler.GetMatching2Dispatcher();
        // Held for this block only, so the queue's mutex is released before the signaling and
        // cache locks are taken.
        std::lock_guard lock{dispatcher.queueMutex};
        dispatcher.queue.clear();
    }
    const OrbisNpId alice = MakeNpId("alice");
    std::uint16_t id = 0;
    if (M2::CreateContext(table, &alice, 0, &id, false) != 0) {
        std::abort();
    }
    const M2::ContextPtr ctx = table.Find(id);
    ctx->myMemberId = 1;
    ctx->started = true;
    ctx->signalingCallback = OnSignaling;
    auto lock = NpSignaling::LockSignalingState();
    auto cache = handler.LockMatching2ContextCache(id);
    M2::Matching2RoomEntry& room = cache->rooms[7];
    room.roomId = 7;
    const char* members[] = {"alice", "bob", "carol", "erin"};
    for (std::uint16_t member = 1; member <= 4; ++member) {
        M2::Matching2MemberEntry& entry = room.members[member];
        entry.memberId = member;
        entry.npId = MakeNpId(members[member - 1]);
        for (const auto& [transport_id, transport] : Signaling().signalingTransports) {
            // Member 1 is alice herself and gets no peer entry. Member 2 is members[1], "bob", and
            // so on; frank and gus have transports but are not in the room.
            if (member != 1 &&
                NpSignaling::OnlineIdToString(&transport.peerOnlineId) == members[member - 1]) {
                M2::Matching2PeerEntry& peer = cache->peers[member];
                peer.memberId = member;
                peer.transportId = transport_id;
                // Matches the status Setup gave the transports of bob, carol and erin.
                peer.status = 1;
            }
        }
    }
}

void CheckRoom() {
    auto& handler = NpHandler::Instance();
    {
        // The id is fixed at 1 here, while SetupRoom uses the one CreateContext returned; the two
        // must be the same for this to look at the room's peers.
        auto cache = handler.LockMatching2ContextCache(1);
        for (const auto& [member, peer] : cache->peers) {
            if (peer.status > 2 || member != peer.memberId) {
                std::abort();
            }
        }
    }
    auto& dispatcher = handler.GetMatching2Dispatcher();
    std::lock_guard lock{dispatcher.queueMutex};
    for (const M2::Matching2Event& event : dispatcher.queue) {
        if (event.type != M2::Matching2EventType::SIGNALING || event.roomId != 7 ||
            (event.signalingEvent != M2::SignalingEventDead &&
             event.signalingEvent != M2::SignalingEventEstablished)) {
            std::abort();
        }
    }
    // Emptied after the check, so each event is tested once and the next datagram starts with an
    // empty queue.
    dispatcher.queue.clear();
}

void Check() {
    auto lock = NpSignaling::LockSignalingState();
    for (const auto& [id, transport] : Signaling().signalingTransports) {
        const std::uint32_t s = transport.state;
        if ((s != 0 && s != 5 && s != 7 && s != 8 && s != 10) || transport.status > 2 ||
            transport.rttCursor > 6 || id != transport.transportId) {
            std::abort();
        }
    }
    for (const auto& [key, conn] : Signaling().connectionIndex) {
        const auto found = Signaling().signalingConnections.find(conn);
        // An index entry whose connection is gone is accepted; only one that leads to a connection
        // of another context is an error.
        if (found != Signaling().signalingConnections.end() && found->second.ctxId != key.ctxId) {
            std::abort();
        }
    }
}

} // namespace

// Each datagram: a source byte (server, peer, the server's address on another port, or the
// next six bytes), a length byte, then that many bytes copied into a buffer of exactly that
// size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Setup();
    SetupRoom();
    std::size_t at = 0;
    // The bytes 00 03 AA BB CC make one datagram from the server holding AA BB CC, after which at
    // is 5 and the loop ends. A single trailing byte is ignored.
    while (at + 2 <= size) {
        const std::uint8_t source = data[at];
        const std::size_t length = data[at + 1];
        at += 2;
        std::uint32_t address = Peer;
        std::uint16_t port = PeerPort;
        switch (source % 4) {
        case 0:
            address = Server;
            port = ServerPort;
            break;
        case 1:
            break;
        case 2:
            address = Server;
            port = ServerPort + 1;
            break;
        default:
            // The address and port come after the length byte and before the datagram, and are not
            // counted in the length. With fewer than six bytes left the run ends.
            if (at + 6 > size) {
                return 0;
            }
            std::memcpy(&address, data + at, 4);
            std::memcpy(&port, data + at + 4, 2);
            at += 6;
            break;
        }
        // A length of 200 with 10 bytes left gives a datagram of 10. The subtraction cannot wrap,
        // because at never passes size.
        const std::size_t taken = length <= size - at ? length : size - at;
        // A copy of exactly that size, so a read past the datagram shows.
        auto* const bytes = new std::uint8_t[taken == 0 ? 1 : taken];
        std::memcpy(bytes, data + at, taken);
        SH::HandleControlPacket(bytes, static_cast<std::int32_t>(taken), address, port);
        delete[] bytes;
        at += taken;
        SH::SyncMatching2Peers();
        Check();
        CheckRoom();
    }
    return 0;
}
