/*
 * Runs many datagram sockets, stream connections and control packets over one host datagram
 * socket, telling them apart by the ports inside each frame. A worker thread receives frames,
 * decodes them through the codec, hands them to a datagram queue, a connection's control block or
 * a control queue, and then runs due timers. Socket calls send directly from the calling thread.
 * Transport's mutex guards the port tables, connections, listeners and socket state, so methods
 * ending in Locked, and helpers such as PostProcess and AllocatePort, need the caller to hold it.
 * PostProcess follows calls that may change a control block's state and brings accept queues,
 * readiness and the connection table into line with it.
 */
#include "core/net/p2p_transport.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>

#include "common/thread.h"

namespace Core::Net::P2P {

namespace {

// The state is taken by reference and advanced by a fixed step on each call, so successive calls
// give different values even though the mixing itself is deterministic.
std::uint64_t SplitMix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// TimeWait and the half-closed states count as alive, so such a connection still receives segments
// and keeps its place in the table.
bool Alive(StreamState state) {
    return state != StreamState::Closed;
}

} // namespace

Readiness::Readiness() {
    readable.Open();
    writable.Open();
}

Readiness::~Readiness() {
    readable.Close();
    writable.Close();
}

StreamTime Transport::Now() {
    return Common::SteadyNowNs();
}

// There is at least one control queue even if control_classes is 0, because Dispatch puts packets
// in queue 0 when no classifier is set. The sequence state mixes the object's address with the
// clock, so transports start from different points.
Transport::Transport(int family, std::unique_ptr<Codec> codec, const TransportConfig& config)
    : family{family}, codec{std::move(codec)}, config{config},
      control_queues(std::max<std::uint64_t>(config.control_classes, 1)),
      buffer(ReceiveBufferSize) {
    sequence_state = reinterpret_cast<std::uintptr_t>(this) ^ static_cast<std::uint64_t>(Now());
    wake.Open();
}

std::shared_ptr<Transport> Transport::Create(int family, const Endpoint& bind,
                                             std::unique_ptr<Codec> codec,
                                             const TransportConfig& config, Host::Error* error) {
    std::shared_ptr<Transport> transport(new Transport(family, std::move(codec), config));
    if (!transport->wake.IsOpen()) {
        *error = Host::ErrENOBUFS;
        return nullptr;
    }
    const int fd = Host::OpenSocket(family, SOCK_DGRAM, 0, error);
    if (fd < 0) {
        return nullptr;
    }
    // From here on the transport owns the descriptor, so the early returns below need no cleanup:
    // dropping the shared pointer runs the destructor, which closes it.
    transport->socket = fd;
    if ((*error = Host::SetReuse(fd, false, false)) != 0 ||
        (*error = Host::Bind(fd, static_cast<const sockaddr*>(bind.Raw()), bind.Length())) != 0) {
        return nullptr;
    }
    const int size = 1 << 20;
    // The result is ignored, so a host that refuses this size leaves the transport working with a
    // smaller receive buffer.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    // The bound address is read back because a bind to port 0 lets the host choose the port, which
    // is known only afterwards.
    sockaddr_storage bound{};
    socklen_t length = sizeof(bound);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        transport->port = Endpoint::FromRaw(&bound, length).Port();
    }
    // The thread starts last, once socket and port are set. It gets a raw pointer because a shared
    // one would keep the count above zero and the destructor would never run; the destructor joins
    // the thread, so the pointer stays valid.
    transport->worker = std::thread([raw = transport.get()] { raw->Run(); });
    *error = 0;
    return transport;
}

Transport::~Transport() {
    // The flag must be set before the signal, so that the worker sees it when its wait returns.
    // The socket and wake object are closed only after the join because the worker waits on both.
    stop = true;
    wake.Signal();
    if (worker.joinable()) {
        worker.join();
    }
    Host::Close(socket);
    wake.Close();
}

std::shared_ptr<DatagramSocket> Transport::NewDatagramSocket() {
    return std::make_shared<DatagramSocket>(shared_from_this());
}

std::shared_ptr<StreamSocket> Transport::NewStreamSocket() {
    return std::make_shared<StreamSocket>(shared_from_this());
}

Host::Error Transport::SendFrame(const std::vector<std::uint8_t>& frame, const Endpoint& to) {
    return Host::Send(socket, frame.data(), frame.size(), 0, static_cast<const sockaddr*>(to.Raw()),
                      to.Length())
        .error;
}

Host::Error Transport::SendControl(const std::uint8_t* bytes, std::size_t length,
                                   const Endpoint& to) {
    std::scoped_lock lock{mutex};
    return SendFrame(codec->EncodeControl(bytes, length), to);
}

// Returns false both for an index with no queue and for an empty queue, leaving the outputs
// untouched. Packets within one queue come out in arrival order.
bool Transport::PopControl(std::size_t index, std::vector<std::uint8_t>* payload,
                           Endpoint* sender) {
    std::scoped_lock lock{mutex};
    if (index >= control_queues.size() || control_queues[index].empty()) {
        return false;
    }
    ControlPacket& packet = control_queues[index].front();
    *payload = std::move(packet.payload);
    *sender = packet.sender;
    // Popping ends the life of the object that packet refers to, so the payload and sender have to
    // be taken out first.
    control_queues[index].pop_front();
    return true;
}

std::size_t Transport::ConnectionCount() {
    std::scoped_lock lock{mutex};
    return connections.size();
}

// Adds a mixed value to a clock that ticks once every 4000 ns and keeps the low 32 bits, so the
// sum may wrap around. It changes sequence_state and so needs the mutex.
std::uint32_t Transport::NextSequence() {
    return static_cast<std::uint32_t>(SplitMix64(sequence_state) +
                                      static_cast<std::uint64_t>(Now() / 4000));
}

// Creates a connection and enters it in the table under its key, replacing whatever is there; both
// callers first check that the key is free. The caller still has to start the block with Connect
// or AcceptSyn.
std::shared_ptr<Connection> Transport::NewConnection(const ConnectionKey& key,
                                                     Protection protection,
                                                     std::shared_ptr<Readiness> readiness) {
    auto connection = std::make_shared<Connection>();
    connection->key = key;
    connection->protection = protection;
    connection->readiness = std::move(readiness);
    const AddressPair addresses = codec->ResolveLocal(key.peer);
    // The block sends through this callback, which takes no lock because the block is driven with
    // the mutex already held. A segment the codec cannot encode is dropped, and a send error is
    // ignored, so to the block both look like loss on the network. The raw this is enough, as the
    // table belongs to the transport and sockets keep the transport alive.
    connection->block = std::make_unique<StreamControlBlock>(
        config.stream, addresses, key.local_port, key.remote_port, NextSequence(),
        [this, peer = key.peer, protection](const std::vector<std::uint8_t>& segment) {
            if (const auto frame =
                    codec->EncodeSegment(segment.data(), segment.size(), peer, protection)) {
                SendFrame(*frame, peer);
            }
        });
    connections[key] = connection;
    return connection;
}

// Call this with the mutex held after any call that may change the block's state. It settles a
// pending accept first, then readiness, then removal, so the later steps see the effect of an
// Abort made in the first.
void Transport::PostProcess(const std::shared_ptr<Connection>& connection) {
    StreamControlBlock& block = *connection->block;
    // Runs once for an incoming connection, when its handshake ends either way. The slot moves
    // from in_progress to accept_queue if the connection is alive and is simply freed if it died,
    // so the backlog sum in SegmentArrival stays right.
    if (connection->pending_accept && block.State() != StreamState::SynReceived) {
        connection->pending_accept = false;
        const auto listener = connection->listener.lock();
        connection->listener.reset();
        if (listener && !listener->closed) {
            --listener->in_progress;
            if (Alive(block.State())) {
                listener->accept_queue.push_back(connection);
                listener->readiness->SetReadable(true);
            }
        } else {
            // The listener went away during the handshake, so no Accept could ever pick this
            // connection up.
            block.Abort();
        }
    }
    if (connection->readiness) {
        connection->readiness->SetReadable(block.IsReadable());
        connection->readiness->SetWritable(block.IsWritable());
    }
    // A closed connection that a socket still holds stays in the table, which keeps its key taken
    // until the socket closes.
    if (!Alive(block.State()) && connection->detached) {
        const auto it = connections.find(connection->key);
        // The key may already belong to a newer connection. For example, a queued connection dies
        // and is removed, the peer connects again from the same port, and the old one is processed
        // once more when the listener closes; comparing pointers keeps the new entry.
        if (it != connections.end() && it->second == connection) {
            connections.erase(it);
        }
    }
}

// Tries ports in turn from a cursor that moves on even after success, so a port just released is
// not handed out again at once. After 65535 the stream cursor returns to FirstStreamPort. The port
// is not reserved here: the caller must register it before releasing the mutex. A result of 0
// means no free port was found.
std::uint16_t Transport::AllocatePort(bool stream) {
    if (stream) {
        for (std::uint32_t i = 0; i < 16384; ++i) {
            const std::uint16_t candidate = next_stream_port;
            next_stream_port =
                candidate == 65535 ? FirstStreamPort : static_cast<std::uint16_t>(candidate + 1);
            if (!stream_port_counts.contains(candidate) && !listeners.contains(candidate)) {
                return candidate;
            }
        }
        return 0;
    }
    for (std::uint32_t i = 0; i < 17232; ++i) {
        const std::uint16_t candidate = next_datagram_port;
        next_datagram_port = candidate == LastDatagramPort
                                 ? FirstDatagramPort
                                 : static_cast<std::uint16_t>(candidate + 1);
        if (!datagram_ports.contains(candidate)) {
            return candidate;
        }
    }
    return 0;
}

// The worker sleeps until next_deadline, so a timer armed from another thread needs a signal only
// if it is due sooner. With the worker waiting for 500, a deadline of 300 wakes it and one of 800
// does not.
void Transport::WakeForDeadline(const Connection& connection) {
    const auto deadline = connection.block->NextDeadline();
    if (deadline && *deadline < next_deadline) {
        next_deadline = *deadline;
        wake.Signal();
    }
}

void Transport::Run() {
    while (!stop) {
        Host::Deadline deadline;
        {
            std::scoped_lock lock{mutex};
            std::optional<StreamTime> earliest;
            for (const auto& [key, connection] : connections) {
                const auto next = connection->block->NextDeadline();
                if (next && (!earliest || *next < *earliest)) {
                    earliest = next;
                }
            }
            // With no timer pending the maximum is stored, so the first deadline a socket call
            // sets is earlier and wakes the worker.
            next_deadline = earliest.value_or(INT64_MAX);
            if (earliest) {
                // This relies on Now() counting nanoseconds on the same epoch as steady_clock.
                deadline =
                    std::chrono::steady_clock::time_point(std::chrono::nanoseconds(*earliest));
            }
        }
        const Host::WaitResult waited = Host::WaitReady(socket, Host::EventIn, wake, deadline);
        if (stop) {
            return;
        }
        if (waited == Host::WaitResult::Woken) {
            wake.Drain();
        }
        std::scoped_lock lock{mutex};
        // Until the next pass recomputes it, the minimum stops WakeForDeadline from signalling: no
        // deadline is earlier, and the worker will scan all connections before it sleeps again.
        next_deadline = INT64_MIN;
        const StreamTime now = Now();
        // The batch limit keeps a steady stream of datagrams from holding the mutex and delaying
        // timers without end. The loop also stops at the first failed receive, which includes an
        // empty socket.
        for (std::size_t i = 0; i < MaxBatch; ++i) {
            sockaddr_storage from{};
            std::uint32_t from_length = sizeof(from);
            const Result got = Host::Receive(socket, buffer.data(), buffer.size(), 0,
                                             reinterpret_cast<sockaddr*>(&from), &from_length);
            if (!got.ok()) {
                break;
            }
            Dispatch(buffer.data(), static_cast<std::size_t>(got.value),
                     Endpoint::FromRaw(&from, from_length), now);
        }
        RunTimers(now);
    }
}

void Transport::Dispatch(const std::uint8_t* bytes, std::size_t length, const Endpoint& from,
                         StreamTime now) {
    Frame frame = codec->Decode(bytes, length, from);
    switch (frame.kind) {
    case FrameKind::Segment:
        SegmentArrival(frame, from, now);
        return;
    case FrameKind::Datagram: {
        const auto it = datagram_ports.find(frame.destination_port);
        if (it == datagram_ports.end()) {
            return;
        }
        DatagramBinding& binding = *it->second;
        if (!frame.Satisfies(binding.protection)) {
            return;
        }
        // A connected datagram socket accepts only frames whose sender address and inner source
        // port both match its peer.
        if (binding.connected &&
            (!(from == binding.peer) || frame.source_port != binding.peer_port)) {
            return;
        }
        // The limit counts payload bytes, and a datagram that does not fit is dropped whole. With
        // a limit of 1000 and 900 queued, 100 more bytes are accepted and 101 are not.
        if (binding.queued_bytes + frame.payload.size() > config.datagram_queue_bytes) {
            return;
        }
        // The size must be added before the payload is moved into the queue, since a moved-from
        // payload no longer has it.
        binding.queued_bytes += frame.payload.size();
        binding.queue.push_back({std::move(frame.payload), from, frame.source_port});
        binding.readiness->SetReadable(true);
        return;
    }
    case FrameKind::Control: {
        const std::size_t index =
            config.classify ? config.classify(std::span<const std::uint8_t>(frame.payload)) : 0;
        // Packets with a class outside the configured queues, or for a full queue, are dropped
        // without notice to the sender.
        if (index < control_queues.size() &&
            control_queues[index].size() < config.control_queue_packets) {
            control_queues[index].push_back({std::move(frame.payload), from});
        }
        return;
    }
    default:
        return;
    }
}

// Tries three outcomes in order: an existing live connection, a new one for a listener, and
// otherwise a reset. Segments that fail parsing or the required protection are dropped without a
// reply.
void Transport::SegmentArrival(const Frame& frame, const Endpoint& from, StreamTime now) {
    std::optional<AddressPair> verify;
    if (config.verify_checksums) {
        verify = codec->ResolveLocal(from);
    }
    const SegmentHeader segment =
        ParseSegment(frame.payload.data(), frame.payload.size(), verify ? &*verify : nullptr);
    if (!segment.valid) {
        return;
    }
    const ConnectionKey key{from, segment.source_port, segment.destination_port};
    if (const auto it = connections.find(key); it != connections.end()) {
        // A copy of the pointer is needed because PostProcess may erase the table entry while the
        // connection is still in use here.
        const std::shared_ptr<Connection> connection = it->second;
        if (!frame.Satisfies(connection->protection)) {
            return;
        }
        if (Alive(connection->block->State())) {
            connection->block->Input(segment, now);
            PostProcess(connection);
            return;
        }
        // A closed connection without a socket is cleared away so that the same segment can open a
        // new one below. If a socket still holds it, the key stays taken and the segment goes on
        // to the reset.
        if (connection->detached) {
            connections.erase(it);
        }
    }
    // Only a plain Syn opens a connection. Syn with Ack leaves both bits after the mask, fails the
    // comparison and goes on to the reset.
    if ((segment.flags & (SegmentFlag::Syn | SegmentFlag::Rst | SegmentFlag::Ack)) ==
            SegmentFlag::Syn &&
        !connections.contains(key)) {
        const auto listening = listeners.find(segment.destination_port);
        if (listening != listeners.end()) {
            ListenerState& listener = *listening->second;
            if (!frame.Satisfies(listener.protection) ||
                listener.accept_queue.size() + listener.in_progress >= listener.backlog) {
                return;
            }
            auto connection =
                NewConnection(key, listener.protection, std::make_shared<Readiness>());
            // PostProcess reads these fields when the handshake ends, so they and the in_progress
            // count must be set before AcceptSyn drives the block.
            connection->listener = listening->second;
            connection->pending_accept = true;
            ++listener.in_progress;
            connection->block->AcceptSyn(segment, now);
            PostProcess(connection);
            return;
        }
    }
    if (const auto reply = BuildReset(codec->ResolveLocal(from), segment)) {
        // As protected as what it answers, so that a peer's protected connection takes it.
        if (const auto frame_bytes =
                codec->EncodeSegment(reply->data(), reply->size(), from, frame.protection)) {
            SendFrame(*frame_bytes, from);
        }
    }
}

void Transport::RunTimers(StreamTime now) {
    // Due connections are collected first because PostProcess may erase entries, which would
    // invalidate an iterator over the table. The shared pointers also keep them alive until their
    // turn.
    std::vector<std::shared_ptr<Connection>> due;
    for (const auto& [key, connection] : connections) {
        const auto next = connection->block->NextDeadline();
        if (next && *next <= now) {
            due.push_back(connection);
        }
    }
    for (const auto& connection : due) {
        connection->block->OnTimers(now);
        PostProcess(connection);
    }
}

DatagramSocket::DatagramSocket(std::shared_ptr<Transport> transport)
    : transport{std::move(transport)}, readiness{std::make_shared<Readiness>()} {
    // Datagram sends do not wait for queue space, so the socket is writable from the start, as
    // Poll also reports.
    readiness->SetWritable(true);
}

DatagramSocket::~DatagramSocket() {
    Close();
}

// Port 0 asks for an automatic port. The binding is shared with the transport's table and carries
// copies of the peer and protection, so that Dispatch can filter without the socket; Connect and
// SetProtection update both copies.
Host::Error DatagramSocket::BindLocked(std::uint16_t port) {
    if (binding) {
        return Host::ErrEINVAL;
    }
    if (port == 0) {
        port = transport->AllocatePort(false);
        if (port == 0) {
            return 49;
        }
    } else if (transport->datagram_ports.contains(port)) {
        return Host::ErrEADDRINUSE;
    }
    binding = std::make_shared<DatagramBinding>();
    binding->port = port;
    binding->readiness = readiness;
    binding->protection = protection;
    binding->peer = peer;
    binding->peer_port = peer_port;
    binding->connected = connected;
    transport->datagram_ports[port] = binding;
    return 0;
}

Host::Error DatagramSocket::Bind(std::uint16_t port) {
    std::scoped_lock lock{transport->mutex};
    return BindLocked(port);
}

Host::Error DatagramSocket::Connect(const Endpoint& to, std::uint16_t port) {
    std::scoped_lock lock{transport->mutex};
    if (port == 0) {
        return 49;
    }
    peer = to;
    peer_port = port;
    connected = true;
    if (binding) {
        binding->peer = to;
        binding->peer_port = port;
        binding->connected = true;
    }
    return 0;
}

void DatagramSocket::SetProtection(Protection value) {
    std::scoped_lock lock{transport->mutex};
    protection = value;
    if (binding) {
        binding->protection = value;
    }
}

Protection DatagramSocket::GetProtection() {
    std::scoped_lock lock{transport->mutex};
    return protection;
}

StreamResult DatagramSocket::SendTo(const std::uint8_t* bytes, std::size_t length,
                                    const Endpoint* to, std::uint16_t to_port,
                                    std::uint32_t flags) {
    std::scoped_lock lock{transport->mutex};
    // The first send binds an automatic port. This comes before the destination checks, so a call
    // that then fails still leaves the socket bound.
    if (!binding && BindLocked(0) != 0) {
        return {0, 49};
    }
    Endpoint destination;
    if (to == nullptr) {
        if (!connected) {
            return {0, Host::ErrEDESTADDRREQ};
        }
        destination = peer;
        to_port = peer_port;
    } else {
        destination = *to;
    }
    if (to_port == 0) {
        return {0, 49};
    }
    // Flags can add protection for one datagram but not remove it. If the socket only
    // authenticates, flag 1 adds encryption and authentication stays on.
    const Protection used{protection.encrypt || (flags & 1) != 0,
                          protection.authenticate || (flags & 0x100) != 0};
    const auto frame =
        transport->codec->EncodeDatagram(binding->port, to_port, bytes, length, destination, used);
    if (!frame) {
        // Lost like a dropped datagram.
        return {length, 0};
    }
    const Host::Error error = transport->SendFrame(*frame, destination);
    // A full host queue is also reported as a complete send, because the caller must expect
    // datagrams to get lost anyway.
    if (error == 0 || error == Host::ErrEWOULDBLOCK || error == Host::ErrENOBUFS) {
        return {length, 0};
    }
    return {0, error};
}

StreamResult DatagramSocket::ReceiveFrom(std::uint8_t* buffer, std::size_t length, bool peek,
                                         Endpoint* sender, std::uint16_t* source_port) {
    std::scoped_lock lock{transport->mutex};
    if (!binding || binding->queue.empty()) {
        return {0, Host::ErrEWOULDBLOCK};
    }
    ReceivedDatagram& oldest = binding->queue.front();
    // A datagram longer than the buffer is cut, and unless peeking the rest is lost: reading 1500
    // bytes into 512 returns 512 and discards 988. An empty datagram returns 0 with no error,
    // unlike an empty queue.
    const std::size_t count = std::min(length, oldest.payload.size());
    if (count > 0) {
        std::memcpy(buffer, oldest.payload.data(), count);
    }
    if (sender != nullptr) {
        *sender = oldest.sender;
    }
    if (source_port != nullptr) {
        *source_port = oldest.source_port;
    }
    if (!peek) {
        // The whole payload size is subtracted, not the copied count, to match what Dispatch
        // added.
        binding->queued_bytes -= oldest.payload.size();
        binding->queue.pop_front();
        if (binding->queue.empty()) {
            readiness->SetReadable(false);
        }
    }
    return {count, 0};
}

std::uint32_t DatagramSocket::Poll() {
    std::scoped_lock lock{transport->mutex};
    return PollBit::Writable | (binding && !binding->queue.empty() ? PollBit::Readable : 0);
}

std::uint16_t DatagramSocket::LocalPort() {
    std::scoped_lock lock{transport->mutex};
    return binding ? binding->port : 0;
}

bool DatagramSocket::PeerAddress(Endpoint* peer_out, std::uint16_t* port_out) {
    std::scoped_lock lock{transport->mutex};
    if (connected) {
        *peer_out = peer;
        *port_out = peer_port;
    }
    return connected;
}

void DatagramSocket::Close() {
    std::scoped_lock lock{transport->mutex};
    if (!binding) {
        return;
    }
    const auto it = transport->datagram_ports.find(binding->port);
    if (it != transport->datagram_ports.end() && it->second == binding) {
        transport->datagram_ports.erase(it);
    }
    binding.reset();
}

// An accepted socket takes over the Readiness its connection has used since the handshake, so data
// that arrived before Accept is already signalled. Other sockets create their own.
StreamSocket::StreamSocket(std::shared_ptr<Transport> transport, std::shared_ptr<Readiness> shared)
    : transport{std::move(transport)}, readiness{shared ? std::move(shared)
                                                        : std::make_shared<Readiness>()} {}

StreamSocket::~StreamSocket() {
    Close();
}

// Records the port as owned by this socket. The port_reserved flag tells CloseLocked to give it
// back.
Host::Error StreamSocket::ReservePortLocked(std::uint16_t port) {
    if (port == 0) {
        port = transport->AllocatePort(true);
        if (port == 0) {
            return 49;
        }
    }
    if (transport->stream_port_counts.contains(port)) {
        return Host::ErrEADDRINUSE;
    }
    ++transport->stream_port_counts[port];
    local_port = port;
    port_reserved = true;
    return 0;
}

Host::Error StreamSocket::Bind(std::uint16_t port) {
    std::scoped_lock lock{transport->mutex};
    if (local_port != 0 || closed) {
        return Host::ErrEINVAL;
    }
    return ReservePortLocked(port);
}

Host::Error StreamSocket::Listen(std::int32_t backlog) {
    std::scoped_lock lock{transport->mutex};
    if (connection || closed) {
        return Host::ErrEINVAL;
    }
    if (local_port == 0) {
        if (const Host::Error error = ReservePortLocked(0)) {
            return error == Host::ErrEADDRINUSE ? 49 : error;
        }
    }
    // The backlog is kept between 1 and the smaller of max_backlog and 64. With max_backlog 128, a
    // request for 200 gives 64 and a request for -5 gives 1.
    const std::uint32_t limit = std::min<std::uint32_t>(transport->config.max_backlog, 64);
    const std::uint32_t wanted = static_cast<std::uint32_t>(std::max<std::int32_t>(backlog, 1));
    const std::uint32_t value = std::max<std::uint32_t>(std::min(wanted, limit), 1);
    // A repeated Listen only changes the backlog; connections already queued stay, and the
    // protection remains that of the first call.
    if (listener) {
        listener->backlog = value;
        return 0;
    }
    listener = std::make_shared<ListenerState>();
    listener->port = local_port;
    listener->backlog = value;
    listener->protection = protection;
    listener->readiness = readiness;
    transport->listeners[local_port] = listener;
    return 0;
}

Host::Error StreamSocket::Connect(const Endpoint& peer, std::uint16_t port) {
    std::scoped_lock lock{transport->mutex};
    if (listener || closed) {
        return Host::ErrEINVAL;
    }
    // A socket keeps its connection until Close, so a second Connect fails in every state, even
    // after the first attempt has failed. The code only tells a handshake in progress from the
    // rest.
    if (connection) {
        const StreamState state = connection->block->State();
        return state == StreamState::SynSent || state == StreamState::SynReceived ? 37 : 56;
    }
    if (port == 0) {
        return 49;
    }
    if (local_port == 0) {
        if (const Host::Error error = ReservePortLocked(0)) {
            return error == Host::ErrEADDRINUSE ? 49 : error;
        }
    }
    const ConnectionKey key{peer, port, local_port};
    // A connection can outlive its socket while it finishes closing, so the same peer and ports
    // may still be in the table although the local port is free to reserve.
    if (transport->connections.contains(key)) {
        return Host::ErrEADDRINUSE;
    }
    connection = transport->NewConnection(key, protection, readiness);
    // This must come before PostProcess, which would otherwise remove the connection from the
    // table if the block had closed at once.
    connection->detached = false;
    connection->block->Connect(Transport::Now());
    transport->PostProcess(connection);
    transport->WakeForDeadline(*connection);
    // Success is reported as in progress; the outcome comes later through readiness, Poll or
    // Status.
    return Host::ErrEINPROGRESS;
}

std::pair<std::shared_ptr<StreamSocket>, Host::Error>
StreamSocket::Accept(Endpoint* peer_out, std::uint16_t* port_out) {
    std::scoped_lock lock{transport->mutex};
    if (!listener) {
        return {nullptr, Host::ErrEINVAL};
    }
    if (listener->accept_queue.empty()) {
        return {nullptr, Host::ErrEWOULDBLOCK};
    }
    auto accepted = std::move(listener->accept_queue.front());
    listener->accept_queue.pop_front();
    if (listener->accept_queue.empty()) {
        readiness->SetReadable(false);
    }
    // The connection may have died while queued. Marking it as held first keeps PostProcess below
    // from removing it, and the new socket then reports its state.
    accepted->detached = false;
    auto socket = std::make_shared<StreamSocket>(transport, accepted->readiness);
    socket->protection = accepted->protection;
    // The port is copied without setting port_reserved, as it belongs to the listening socket;
    // closing an accepted socket must not release it.
    socket->local_port = accepted->key.local_port;
    socket->connection = accepted;
    if (peer_out != nullptr) {
        *peer_out = accepted->key.peer;
    }
    if (port_out != nullptr) {
        *port_out = accepted->key.remote_port;
    }
    transport->PostProcess(accepted);
    return {socket, 0};
}

StreamResult StreamSocket::Send(const std::uint8_t* bytes, std::size_t length) {
    std::scoped_lock lock{transport->mutex};
    if (!connection) {
        return {0, Host::ErrENOTCONN};
    }
    const StreamResult result = connection->block->Send(bytes, length, Transport::Now());
    transport->PostProcess(connection);
    // Sending may arm a timer earlier than the one the worker is sleeping for.
    transport->WakeForDeadline(*connection);
    return result;
}

StreamResult StreamSocket::Receive(std::uint8_t* buffer, std::size_t length, bool peek) {
    std::scoped_lock lock{transport->mutex};
    if (!connection) {
        return {0, Host::ErrENOTCONN};
    }
    if (read_shutdown) {
        return {0, 0};
    }
    const StreamResult result = connection->block->Receive(buffer, length, peek);
    transport->PostProcess(connection);
    return result;
}

// 0 ends reading, 1 ends writing and 2 does both. Ending reading is purely local: later Receive
// calls return 0 bytes without an error, and the block is not told.
Host::Error StreamSocket::Shutdown(int how) {
    std::scoped_lock lock{transport->mutex};
    if (!connection) {
        return Host::ErrENOTCONN;
    }
    if (how < 0 || how > 2) {
        return Host::ErrEINVAL;
    }
    if (how == 0 || how == 2) {
        read_shutdown = true;
        readiness->SetReadable(true);
        if (how == 0) {
            return 0;
        }
    }
    connection->block->Shutdown(Transport::Now());
    transport->PostProcess(connection);
    transport->WakeForDeadline(*connection);
    return 0;
}

std::uint32_t StreamSocket::Poll() {
    std::scoped_lock lock{transport->mutex};
    if (listener) {
        return listener->accept_queue.empty() ? 0 : PollBit::Readable;
    }
    if (!connection) {
        return 0;
    }
    const StreamControlBlock& block = *connection->block;
    std::uint32_t bits = 0;
    if (block.IsReadable() || read_shutdown) {
        bits |= PollBit::Readable;
    }
    if (block.IsWritable()) {
        bits |= PollBit::Writable;
    }
    // The bits are independent, so HangUp can appear together with Readable while received data is
    // still waiting to be read.
    if (block.Error() != 0) {
        bits |= PollBit::Error;
    }
    if (block.State() == StreamState::Closed || block.State() == StreamState::TimeWait ||
        block.PeerFinReceived()) {
        bits |= PollBit::HangUp;
    }
    return bits;
}

Host::Error StreamSocket::Status() {
    std::scoped_lock lock{transport->mutex};
    if (!connection) {
        return Host::ErrENOTCONN;
    }
    const StreamControlBlock& block = *connection->block;
    // A recorded error takes precedence over the state, so a failed connection reports its cause
    // and not just that it is not connected.
    if (block.Error() != 0) {
        return block.Error();
    }
    switch (block.State()) {
    case StreamState::Closed:
        return Host::ErrENOTCONN;
    case StreamState::SynSent:
    case StreamState::SynReceived:
        return Host::ErrEINPROGRESS;
    default:
        return 0;
    }
}

std::uint16_t StreamSocket::LocalPort() {
    std::scoped_lock lock{transport->mutex};
    return local_port;
}

// Takes effect at the next Connect or first Listen, which copy the value; an existing connection
// or listener keeps what it was given.
void StreamSocket::SetProtection(Protection value) {
    std::scoped_lock lock{transport->mutex};
    protection = value;
}

Protection StreamSocket::GetProtection() {
    std::scoped_lock lock{transport->mutex};
    return protection;
}

bool StreamSocket::PeerAddress(Endpoint* peer_out, std::uint16_t* port_out) {
    std::scoped_lock lock{transport->mutex};
    if (!connection) {
        return false;
    }
    *peer_out = connection->key.peer;
    *port_out = connection->key.remote_port;
    return true;
}

std::uint32_t StreamSocket::Backlog() {
    std::scoped_lock lock{transport->mutex};
    return listener ? listener->backlog : 0;
}

void StreamSocket::Close() {
    std::scoped_lock lock{transport->mutex};
    CloseLocked();
}

void StreamSocket::CloseLocked() {
    if (closed) {
        return;
    }
    closed = true;
    if (listener) {
        // Handshakes still in progress are not in accept_queue. They find this flag, or an expired
        // listener, when they finish, and PostProcess aborts them.
        listener->closed = true;
        const auto it = transport->listeners.find(listener->port);
        if (it != transport->listeners.end() && it->second == listener) {
            transport->listeners.erase(it);
        }
        // PostProcess does not add to the queue during this loop, because pending_accept was
        // already cleared when each connection was queued.
        for (const auto& waiting : listener->accept_queue) {
            waiting->block->Abort();
            transport->PostProcess(waiting);
        }
        listener->accept_queue.clear();
        listener.reset();
    }
    if (connection) {
        // Set before Close so that PostProcess can remove the connection if it ends at once.
        // Otherwise it stays in the table and the worker carries it through the remaining exchange
        // without a socket.
        connection->detached = true;
        connection->block->Close(Transport::Now());
        transport->PostProcess(connection);
        transport->WakeForDeadline(*connection);
        connection.reset();
    }
    if (port_reserved) {
        const auto it = transport->stream_port_counts.find(local_port);
        if (it != transport->stream_port_counts.end() && --it->second == 0) {
            transport->stream_port_counts.erase(it);
        }
        port_reserved = false;
    }
}

} // namespace Core::Net::P2P
