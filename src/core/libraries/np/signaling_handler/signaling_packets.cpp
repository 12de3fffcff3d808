// The signaling datagrams: their layouts, and what the runtime does with each one it receives.
#include <cstring>
#include <string>

#include "common/logging/log.h"
#include "common/unaligned.h"
#include "core/libraries/net/net_util.h"
#include "core/libraries/np/np_matching2/np_matching2_signaling.h"
#include "core/libraries/np/np_signaling/np_signaling_state.h"
#include "core/libraries/np/signaling_handler/signaling_handler.h"

namespace Libraries::Np::SignalingHandler {

namespace {

using namespace NpSignaling;

// Opens the activation, keepalive and handshake datagrams. The 6-byte STUN echo and the signaling
// info packet go without it, so HandleControlPacket has to recognise the echo by its size alone.
constexpr std::uint8_t Magic[4] = {'V', 'O', 'S', 'T'};

// The 16 id bytes of a packet up to the first zero byte.
std::string PacketIdText(const std::uint8_t* at) {
    // An id that fills all 16 bytes has no terminating zero, so the count stops there instead of
    // running on into the next field: "abc" and a zero give 3, sixteen letters give 16.
    std::size_t length = 0;
    while (length < 16 && at[length] != 0) {
        ++length;
    }
    return std::string(reinterpret_cast<const char*>(at), length);
}

std::uint32_t LocalMappedAddress() {
    return Libraries::Net::NetUtil::Instance().GetMappedAddress();
}

// Matches on the peer's online id text and not on the transport id in the packet, which is the
// sender's own number. Idle transports are passed over. The result points into the shared map, so
// the caller holds the signaling lock while using it.
SignalingTransport* LiveTransportOf(const std::string& peer_text) {
    for (auto& [id, transport] : Signaling().signalingTransports) {
        if (transport.state != State::Idle &&
            OnlineIdToString(&transport.peerOnlineId) == peer_text) {
            return &transport;
        }
    }
    return nullptr;
}

// The first live connection of any context with this peer.
SignalingConnection* LiveConnectionOf(const std::string& peer_text, std::uint32_t ctx_id,
                                      bool any_context) {
    // `ctx_id` is ignored when `any_context` is set, so callers then pass 0. Terminated
    // connections and those with status 0 are skipped. The returned pointer is good only under the
    // signaling lock.
    for (auto& [id, connection] : Signaling().signalingConnections) {
        if ((any_context || connection.ctxId == ctx_id) && !connection.terminated &&
            connection.status != 0 && OnlineIdToString(&connection.peerOnlineId) == peer_text) {
            return &connection;
        }
    }
    return nullptr;
}

// A ring of six samples. The cursor is stored as slot + 1, so it stays within 1 to 6: at 6 the
// slot is 0, the oldest sample is overwritten and the cursor becomes 1.
void StoreSample(SignalingTransport& transport, std::int32_t sample) {
    const std::uint32_t slot = transport.rttCursor % 6;
    transport.rttSamples[slot] = sample;
    transport.rttCursor = slot + 1;
}

// What a handshake or activation packet says after its kind: the subkind, the sender's and the
// receiver's ids, the transport, and the sender's mapped address at `mapped_at`.
void WriteTransportHead(std::uint8_t* packet, std::uint8_t subkind,
                        const SignalingTransport& transport, std::size_t mapped_at) {
    // Ids take bytes 6 to 21 and 22 to 37, the transport id 38 to 41. The mapped address sits at
    // 42 in an activation packet and at 46 in a handshake; the handlers below read the same
    // offsets, so both must change together.
    packet[5] = subkind;
    std::memcpy(packet + 6, transport.localOnlineId.data, 16);
    std::memcpy(packet + 22, transport.peerOnlineId.data, 16);
    std::memcpy(packet + 38, &transport.transportId, 4);
    const std::uint32_t mapped = LocalMappedAddress();
    std::memcpy(packet + mapped_at, &mapped, 4);
}

// Clears all 62 bytes first, since callers pass an unset stack buffer and the head covers only
// part of it. The 8-byte time at 54 stays zero unless the caller writes it after this call.
void FillHandshake(std::uint8_t* packet, const SignalingTransport& transport, std::uint8_t kind) {
    std::memset(packet, 0, HandshakeSize);
    std::memcpy(packet, Magic, 4);
    packet[4] = Kind::Handshake;
    WriteTransportHead(packet, kind, transport, 46);
}

// The caller holds the signaling lock, which the transport reference and SyncConnectionStatus
// need. `packet` must be a full 62 bytes.
void SendHandshakeLocked(SignalingTransport& transport, const std::uint8_t* packet) {
    // Without an endpoint nothing goes out and lastHandshakeSend keeps its old value, so a skipped
    // packet isn't counted as a send.
    if (transport.peerAddr == 0 || transport.peerPort == 0) {
        LOG_DEBUG(
            Lib_NpSignaling, "Signaling handshake skipped: transport={} kind={} endpoint={:#x}:{}",
            transport.transportId, packet[5], transport.peerAddr, HostPort(transport.peerPort));
        return;
    }
    transport.lastHandshakeSend = static_cast<std::uint64_t>(NowMicroseconds());
    const std::int32_t rc =
        TransportSendTo(packet, HandshakeSize, transport.peerAddr, transport.peerPort);
    LOG_DEBUG(
        Lib_NpSignaling, "Signaling handshake send: transport={} kind={} endpoint={:#x}:{} rc={}",
        transport.transportId, packet[5], transport.peerAddr, HostPort(transport.peerPort), rc);
    SyncConnectionStatus(static_cast<std::int32_t>(transport.transportId));
}

// Takes the 6 bytes, address then port, as this host's mapped endpoint. Active contexts get both
// and their waiters are woken; the address alone also goes to NetUtil, from where later packets
// take it.
void HandleStunEcho(const std::uint8_t* data, std::uint32_t source, std::uint16_t source_port) {
    // Only the signaling server knows our mapped endpoint: an echo from anyone else would let
    // any peer rewrite it.
    const auto settings = CurrentSignalingSettings();
    if (settings->serverAddr == 0 || settings->serverPort == 0 || source != settings->serverAddr ||
        source_port != settings->serverPort) {
        return;
    }
    const std::uint32_t address = Common::Load<std::uint32_t>(data);
    const auto port = Common::Load<std::uint16_t>(data + 4);
    {
        auto lock = LockSignalingState();
        for (auto& [id, context] : Signaling().signalingContexts) {
            if (context.active == 0) {
                continue;
            }
            context.mappedAddr.exchange(address);
            context.mappedPort.exchange(port);
            context.echoArrived.notify_all();
            LOG_DEBUG(Lib_NpSignaling, "STUN echo: ctxId={} ext_addr={:#x} ext_port={}", id,
                      address, HostPort(port));
        }
    }
    Libraries::Net::NetUtil::Instance().SetMappedAddress(address);
}

void HandleKeepaliveReply(const std::uint8_t* data) {
    const auto now = static_cast<std::uint32_t>(NowMicroseconds());
    // The subtraction is unsigned on the low 32 bits of the microsecond clock, so a wrap in
    // between does no harm: sent at 0xFFFFFFF0 and back at 0x10 gives 32. A difference of 2^31 or
    // more turns negative in the cast and is stored as 0.
    auto sample = static_cast<std::int32_t>(now - Common::Load<std::uint32_t>(data + 9));
    if (sample < 0) {
        sample = 0;
    }
    auto lock = LockSignalingState();
    // The reply repeats the keepalive's own bytes, so the id at byte 5 is one this side wrote. If
    // that transport has been removed in the meantime, the sample is dropped.
    const auto found = Signaling().signalingTransports.find(Common::Load<std::uint32_t>(data + 5));
    if (found != Signaling().signalingTransports.end()) {
        StoreSample(found->second, sample);
    }
}

// State is changed under the signaling lock, while local variables note which of the ack, the
// establishing, the event and the termination are due; those run once the lock is released. The
// packet must be a full 50 bytes, since the flag is read from 48 and 49.
void HandleActivationPacket(const std::uint8_t* data, std::uint32_t source,
                            std::uint16_t source_port) {
    SignalingState& state = Signaling();
    const std::string sender = PacketIdText(data + 6);
    const std::string receiver = PacketIdText(data + 22);
    const std::uint32_t mapped = Common::Load<std::uint32_t>(data + 42);
    const auto flag = Common::Load<std::uint16_t>(data + 48);
    const std::uint8_t subkind = data[5];

    std::uint8_t reply[ActivationSize] = {'V', 'O', 'S', 'T', Kind::Activation};
    bool send_reply = false;
    std::uint32_t reply_addr = 0;
    std::uint16_t reply_port = 0;
    bool mark = false;
    std::uint32_t peer_deactivated = 0;
    std::uint32_t terminate = 0;
    std::uint32_t transport_id = 0;
    {
        auto lock = LockSignalingState();
        SignalingTransport* transport = LiveTransportOf(sender);
        transport_id = transport != nullptr ? transport->transportId : 0;
        if (subkind == Activation::Request) {
            std::uint32_t ctx_id = 0;
            for (const auto& [id, context] : state.signalingContexts) {
                if (context.active != 0 && OnlineIdToString(&context.ownerOnlineId) == receiver) {
                    ctx_id = id;
                    break;
                }
            }
            OrbisNpOnlineId peer_id{};
            std::memcpy(peer_id.data, sender.data(), sender.size());
            const OrbisNpId peer_np_id = NpIdFromOnlineId(&peer_id);
            OrbisNpOnlineId local{};
            // With no active context owned by the receiver, the id from the packet serves as the
            // local one. The transport and the ack are then still made, but no connection is.
            if (ctx_id != 0) {
                local = state.signalingContexts.at(ctx_id).ownerOnlineId;
            } else {
                std::memcpy(local.data, data + 22, 16);
            }
            const std::uint32_t peer_addr = mapped != 0 ? mapped : source;
            if (transport_id == 0) {
                const std::int32_t created =
                    FindOrCreateTransport(&local, &peer_id, &peer_np_id, peer_addr, source_port);
                if (created < 0) {
                    return;
                }
                transport_id = static_cast<std::uint32_t>(created);
            }
            SignalingTransport& live = state.signalingTransports.at(transport_id);
            live.peerAddr = peer_addr;
            live.peerPort = source_port;
            if (ctx_id != 0) {
                SignalingConnection* connection = LiveConnectionOf(sender, ctx_id, false);
                if (connection == nullptr) {
                    connection = LiveConnectionOf(sender, 0, true);
                }
                if (connection == nullptr) {
                    const std::int32_t conn_id = NewConnectionId();
                    if (conn_id < 0) {
                        return;
                    }
                    SignalingConnection made;
                    made.connId = static_cast<std::uint32_t>(conn_id);
                    made.ctxId = ctx_id;
                    made.transportId = transport_id;
                    made.status = live.status;
                    made.peerNpId = peer_np_id;
                    made.peerOnlineId = peer_id;
                    made.peerActive = true;
                    connection =
                        &state.signalingConnections.emplace(made.connId, made).first->second;
                    state.connectionIndex[MakeConnectionKey(static_cast<std::int32_t>(ctx_id),
                                                            &peer_np_id)] = made.connId;
                }
                connection->peerActive = true;
                connection->transportId = transport_id;
                LOG_DEBUG(Lib_NpSignaling,
                          "Signaling activation request received: conn={} transport={} peer='{}' "
                          "state={} local_active={}",
                          connection->connId, transport_id, sender, live.state,
                          connection->localActive);
            }
            SyncConnectionStatus(static_cast<std::int32_t>(transport_id));
            mark = live.state == State::Established;
            WriteTransportHead(reply, Activation::Ack, live, 42);
            send_reply = true;
            reply_addr = live.peerAddr;
            reply_port = live.peerPort;
        } else if (transport != nullptr) {
            SignalingConnection* connection = LiveConnectionOf(sender, 0, true);
            switch (subkind) {
            case Activation::Ack:
                // An ack may correct the peer's address but not its port, and unlike a request it
                // doesn't fall back on the source address.
                if (mapped != 0) {
                    transport->peerAddr = mapped;
                }
                if (connection != nullptr) {
                    LOG_DEBUG(Lib_NpSignaling,
                              "Signaling activation ack received: conn={} transport={} peer='{}' "
                              "state={} local_active={}",
                              connection->connId, transport_id, sender, transport->state,
                              connection->localActive);
                }
                SyncConnectionStatus(static_cast<std::int32_t>(transport_id));
                break;
            case Activation::Deactivate:
                if (connection != nullptr) {
                    // Flag 1 on an established transport just queues an event and leaves the
                    // connection in place. Another flag value, or a transport that isn't
                    // established, terminates the connection.
                    if (flag == 1 && transport->state == State::Established) {
                        peer_deactivated = connection->connId;
                    } else {
                        terminate = connection->connId;
                    }
                } else {
                    // No connection is left to terminate, so the transport is idled here and
                    // matching is told directly. Idle also hides it from LiveTransportOf.
                    transport->status = 0;
                    transport->state = State::Idle;
                    NotifyMatching2Dead(static_cast<std::int32_t>(transport_id),
                                        MatchingPeerDeactivated);
                }
                break;
            case Activation::Established:
                // This message cannot promote a transport by itself; it counts only once the local
                // state has reached Established.
                mark = transport->state == State::Established;
                break;
            default:
                break;
            }
        }
    }
    if (send_reply && reply_addr != 0 && reply_port != 0) {
        TransportSendToPeer(reply, sizeof(reply), reply_addr, reply_port);
    }
    if (mark) {
        MarkTransportEstablished(static_cast<std::int32_t>(transport_id));
    }
    if (peer_deactivated != 0) {
        QueueSignalingEvent(static_cast<std::int32_t>(peer_deactivated), Event::PeerDeactivated, 0);
    }
    if (terminate != 0) {
        TerminateConnection(static_cast<std::int32_t>(terminate),
                            static_cast<std::uint32_t>(ErrPeerDeactivated),
                            MatchingPeerDeactivated);
    }
}

// Answers one handshake step and moves the transport on. Say A starts: its Hello puts B in
// Answering, B's HelloReply puts A in Probing, A's Probe puts B in Probing, and B's ProbeReply
// lets A be marked established. B gets there by the Probe that SendHandshake sends in that state.
// A peer without a live transport gets no answer.
void HandleHandshakePacket(std::uint32_t source, std::uint16_t source_port,
                           const std::uint8_t* packet) {
    SignalingState& state = Signaling();
    const std::string sender = PacketIdText(packet + 6);
    std::uint8_t reply[HandshakeSize];
    bool has_reply = false;
    bool mark = false;
    std::uint32_t transport_id = 0;
    {
        auto lock = LockSignalingState();
        SignalingTransport* transport = LiveTransportOf(sender);
        if (transport == nullptr) {
            return;
        }
        transport_id = transport->transportId;
        const std::uint32_t advertised = Common::Load<std::uint32_t>(packet + 46);
        const auto take_endpoint = [&] {
            transport->peerAddr = advertised != 0 ? advertised : source;
            transport->peerPort = source_port;
        };
        switch (packet[5]) {
        case Handshake::Hello:
            take_endpoint();
            // A Hello on an established transport is still answered and may move the endpoint, but
            // it doesn't throw the state back.
            if (transport->state != State::Established) {
                transport->status = 1;
                transport->state = State::Answering;
            }
            FillHandshake(reply, *transport, Handshake::HelloReply);
            has_reply = true;
            break;
        case Handshake::HelloReply:
            take_endpoint();
            // A repeated HelloReply finds the state at Probing and sends nothing more, so
            // duplicates don't start further probes.
            if (transport->state == State::Activating || transport->state == State::Answering) {
                transport->status = 1;
                transport->state = State::Probing;
                FillHandshake(reply, *transport, Handshake::Probe);
                const auto now = static_cast<std::uint64_t>(NowMicroseconds());
                std::memcpy(reply + 54, &now, 8);
                has_reply = true;
            }
            break;
        case Handshake::Probe:
            FillHandshake(reply, *transport, Handshake::ProbeReply);
            // The prober's time goes back untouched, so it measures the round trip on its own
            // clock and the two hosts' clocks need not agree.
            std::memcpy(reply + 54, packet + 54, 8);
            has_reply = true;
            if (transport->state == State::Answering) {
                transport->status = 1;
                transport->state = State::Probing;
            }
            break;
        case Handshake::ProbeReply: {
            const std::int64_t sample =
                NowMicroseconds() -
                static_cast<std::int64_t>(Common::Load<std::uint64_t>(packet + 54));
            // A time later than now gives a negative sample, which is dropped here and not stored
            // as 0 as for keepalives. Above INT32_MAX microseconds, about 35 minutes, the sample
            // is capped.
            if (sample >= 0) {
                StoreSample(*transport,
                            static_cast<std::int32_t>(std::min<std::int64_t>(sample, INT32_MAX)));
            }
            mark = transport->state != State::Established;
            break;
        }
        default:
            break;
        }
        SyncConnectionStatus(static_cast<std::int32_t>(transport_id));
    }
    if (has_reply) {
        // The lock was released after the state change, so the transport is looked up again by id;
        // if it has gone, the reply isn't sent. The endpoint used is the one it has now.
        auto lock = LockSignalingState();
        const auto found = state.signalingTransports.find(transport_id);
        if (found != state.signalingTransports.end()) {
            SendHandshakeLocked(found->second, reply);
        }
    }
    if (mark) {
        MarkTransportEstablished(static_cast<std::int32_t>(transport_id));
    }
}

} // namespace

void BuildSignalingInfoPacket(std::uint8_t* buffer, const OrbisNpOnlineId* id,
                              std::uint32_t local_address) {
    buffer[0] = 1;
    std::memcpy(buffer + 1, id->data, 16);
    std::memcpy(buffer + 17, &local_address, 4);
}

// For an unknown transport the packet holds just magic and kind, with subkind 0. The flag at 48 is
// left 0, so a caller that needs another value writes it afterwards.
void BuildActivationPacket(std::uint8_t* buffer, std::int32_t transport_id, std::uint8_t subkind) {
    std::memset(buffer, 0, ActivationSize);
    std::memcpy(buffer, Magic, 4);
    buffer[4] = Kind::Activation;
    const auto found =
        Signaling().signalingTransports.find(static_cast<std::uint32_t>(transport_id));
    if (found == Signaling().signalingTransports.end()) {
        return;
    }
    WriteTransportHead(buffer, subkind, found->second, 42);
}

// Sends the packet that fits the transport's current state, so it can be called repeatedly as a
// retry: Activating repeats the Hello, Answering the HelloReply, Probing a Probe with a fresh
// time. Established and unknown transports send nothing.
void SendHandshake(std::int32_t transport_id) {
    auto lock = LockSignalingState();
    const auto found =
        Signaling().signalingTransports.find(static_cast<std::uint32_t>(transport_id));
    if (found == Signaling().signalingTransports.end()) {
        return;
    }
    SignalingTransport& transport = found->second;
    std::uint8_t packet[HandshakeSize];
    switch (transport.state) {
    case State::Activating:
        FillHandshake(packet, transport, Handshake::Hello);
        break;
    case State::Probing: {
        FillHandshake(packet, transport, Handshake::Probe);
        const auto now = static_cast<std::uint64_t>(NowMicroseconds());
        std::memcpy(packet + 54, &now, 8);
        break;
    }
    case State::Answering:
        FillHandshake(packet, transport, Handshake::HelloReply);
        break;
    case State::Established:
        return;
    default:
        // Reached from Idle: the first call starts the handshake, setting the state before the
        // packet goes out so that a HelloReply finds Activating.
        transport.status = 1;
        transport.state = State::Activating;
        FillHandshake(packet, transport, Handshake::Hello);
        break;
    }
    SendHandshakeLocked(transport, packet);
}

// Picks the handler by exact size and kind together, which lets the handlers read fixed offsets
// without checking again. A datagram that fits none of them is dropped without an answer.
void HandleControlPacket(const std::uint8_t* data, std::int32_t length, std::uint32_t address,
                         std::uint16_t port) {
    if (data == nullptr || length <= 0 || static_cast<std::size_t>(length) > ReceiveBufferSize) {
        return;
    }
    const auto size = static_cast<std::size_t>(length);
    if (size == StunEchoSize) {
        HandleStunEcho(data, address, port);
        return;
    }
    if (size < 5 || std::memcmp(data, Magic, 4) != 0) {
        return;
    }
    if (size == ActivationSize && data[4] == Kind::Activation) {
        HandleActivationPacket(data, address, port);
    } else if (size == KeepaliveSize && data[4] == Kind::Keepalive) {
        std::uint8_t reply[KeepaliveSize];
        // Answered straight to the source, with no lock and no lookup: the 17 bytes return with
        // just the kind changed, so the sender finds its own transport id and time in them.
        std::memcpy(reply, data, KeepaliveSize);
        reply[4] = Kind::KeepaliveReply;
        TransportSendTo(reply, sizeof(reply), address, port);
    } else if (size == KeepaliveSize && data[4] == Kind::KeepaliveReply) {
        HandleKeepaliveReply(data);
    } else if (size == HandshakeSize && data[4] == Kind::Handshake) {
        std::uint8_t copy[HandshakeSize];
        std::memcpy(copy, data, HandshakeSize);
        HandleHandshakePacket(address, port, copy);
    }
}

} // namespace Libraries::Np::SignalingHandler
