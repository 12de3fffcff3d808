// The P2P transport and its sockets: one host UDP port carrying every P2P stream connection,
// the bound datagram ports and listening stream ports of the P2P sockets, and the control
// frames of the peer signaling, with one worker thread that receives, dispatches and runs the
// stream timers. The sockets hold the transport alive; their readiness is a pair of wake
// handles a guest wait can poll.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/net/host_socket.h"
#include "core/net/p2p_frame.h"
#include "core/net/p2p_stream.h"

namespace Core::Net::P2P {

// Every field has a usable default except classify, which starts as an empty std::function;
// calling it while empty throws std::bad_function_call, so it has to be set or tested first. The
// datagram limit is counted in bytes, the control limit in packets.
struct TransportConfig {
    StreamParameters stream;
    std::uint64_t datagram_queue_bytes = 40960;
    std::uint64_t control_queue_packets = 256;
    std::uint64_t control_classes = 3;
    std::function<std::size_t(std::span<const std::uint8_t>)> classify;
    std::uint32_t max_backlog = 64;
    bool verify_checksums = false;
};

// Identifies one stream connection on the shared host port. The peer's address alone is not
// enough, since one peer can hold several connections that differ only in their ports.
struct ConnectionKey {
    Endpoint peer;
    std::uint16_t remote_port = 0;
    std::uint16_t local_port = 0;

    // Orders by peer, then remote port, then local port, as std::map needs. For the same peer,
    // remote 5 with local 9 comes before remote 6 with local 1, because the remote port decides
    // first. Keys equal in all three fields compare false both ways and so name the same
    // connection.
    friend bool operator<(const ConnectionKey& a, const ConnectionKey& b) {
        if (a.peer < b.peer) {
            return true;
        }
        // Without this second test a greater peer with smaller ports would fall through to the
        // port comparison, two keys could each be less than the other, and lookups in the map
        // would break.
        if (b.peer < a.peer) {
            return false;
        }
        return std::tie(a.remote_port, a.local_port) < std::tie(b.remote_port, b.local_port);
    }
};

// Readable and writable as levels a host poll sees on two descriptors.
struct Readiness {
    Host::WakeHandle readable;
    Host::WakeHandle writable;

    Readiness();
    ~Readiness();
    Readiness(const Readiness&) = delete;
    Readiness& operator=(const Readiness&) = delete;
    // Sets a level, not an event: the handle keeps its state until the next call, so whoever
    // drains the last data also has to call this with false.
    void SetReadable(bool on) {
        readable.SetSignalled(on);
    }
    void SetWritable(bool on) {
        writable.SetSignalled(on);
    }
};

// Declared ahead because the two types refer to each other: a connection points at its listener
// and a listener queues connections.
struct ListenerState;

struct Connection {
    ConnectionKey key;
    Protection protection;
    // Owned by the connection alone; everything else reaches the stream state through the shared
    // Connection.
    std::unique_ptr<StreamControlBlock> block;
    std::shared_ptr<Readiness> readiness;
    // Weak on purpose: the listener's accept_queue holds its connections strongly, so a strong
    // pointer back would form a cycle that never frees. Lock it and test for null before use,
    // since the listener may be gone.
    std::weak_ptr<ListenerState> listener;
    bool pending_accept = false;
    bool detached = true;
};

// Held by the transport's port map and by the listening socket, so it can outlive its entry in the
// map; the closed flag lets a remaining holder see that.
struct ListenerState {
    std::uint16_t port = 0;
    std::uint32_t backlog = 1;
    Protection protection;
    std::shared_ptr<Readiness> readiness;
    std::deque<std::shared_ptr<Connection>> accept_queue;
    std::uint32_t in_progress = 0;
    bool closed = false;
};

// Owns a copy of its bytes, so it stays valid once the transport's receive buffer is overwritten
// by the next packet.
struct ReceivedDatagram {
    std::vector<std::uint8_t> payload;
    Endpoint sender;
    std::uint16_t source_port = 0;
};

// What the transport can reach by port number without knowing the socket. The peer, the connected
// flag and the protection are also fields of DatagramSocket, so a change on one side has to be
// carried to the other.
struct DatagramBinding {
    std::uint16_t port = 0;
    std::shared_ptr<Readiness> readiness;
    // The socket's protection: what a sender holding a key must send with.
    Protection protection;
    Endpoint peer;
    std::uint16_t peer_port = 0;
    bool connected = false;
    std::deque<ReceivedDatagram> queue;
    // Running total of the payload bytes in queue, which spares a walk over the deque to test the
    // byte limit. It has to change together with every push and pop.
    std::uint64_t queued_bytes = 0;
};

struct ControlPacket {
    std::vector<std::uint8_t> payload;
    Endpoint sender;
};

class DatagramSocket;
class StreamSocket;

class Transport : public std::enable_shared_from_this<Transport> {
public:
    static constexpr std::size_t MaxBatch = 1024;
    // Larger than the biggest payload a UDP datagram can carry, so a received packet is not cut
    // short.
    static constexpr std::size_t ReceiveBufferSize = 65536;
    // The stream range overlaps the datagram range from 49152 to 49999. That causes no clash,
    // because the two kinds of port are kept in separate maps.
    static constexpr std::uint16_t FirstStreamPort = 49152;
    static constexpr std::uint16_t FirstDatagramPort = 32768;
    static constexpr std::uint16_t LastDatagramPort = 49999;

    static std::shared_ptr<Transport> Create(int family, const Endpoint& bind,
                                             std::unique_ptr<Codec> codec,
                                             const TransportConfig& config, Host::Error* error);
    // The worker has to be stopped and joined before the members go: destroying a std::thread that
    // is still joinable ends the process.
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    std::uint16_t Port() const {
        return port;
    }
    int Family() const {
        return family;
    }
    std::shared_ptr<DatagramSocket> NewDatagramSocket();
    std::shared_ptr<StreamSocket> NewStreamSocket();

    Host::Error SendControl(const std::uint8_t* bytes, std::size_t length, const Endpoint& to);
    bool PopControl(std::size_t index, std::vector<std::uint8_t>* payload, Endpoint* sender);
    std::size_t ConnectionCount();

    // Mutex held by the caller for these.
    std::shared_ptr<Connection> NewConnection(const ConnectionKey& key, Protection protection,
                                              std::shared_ptr<Readiness> readiness);
    void PostProcess(const std::shared_ptr<Connection>& connection);
    std::uint16_t AllocatePort(bool stream);
    void WakeForDeadline(const Connection& connection);
    Host::Error SendFrame(const std::vector<std::uint8_t>& frame, const Endpoint& to);

    static StreamTime Now();

private:
    // The sockets work directly on the maps and the mutex below, so the locking rule applies to
    // their code as well.
    friend class DatagramSocket;
    friend class StreamSocket;

    // Private so that a transport is made through Create and owned by a shared_ptr, without which
    // shared_from_this would throw.
    Transport(int family, std::unique_ptr<Codec> codec, const TransportConfig& config);
    void Run();
    void Dispatch(const std::uint8_t* bytes, std::size_t length, const Endpoint& from,
                  StreamTime now);
    void SegmentArrival(const Frame& frame, const Endpoint& from, StreamTime now);
    void RunTimers(StreamTime now);
    std::uint32_t NextSequence();

    const int family;
    std::unique_ptr<Codec> codec;
    TransportConfig config;
    int socket = -1;
    // Port() reads this without the mutex, so it must not change once other threads can see the
    // transport.
    std::uint16_t port = 0;

    // Not recursive: a thread that holds it must not call a method that locks it again.
    std::mutex mutex;
    std::map<std::uint16_t, std::shared_ptr<DatagramBinding>> datagram_ports;
    std::map<std::uint16_t, std::shared_ptr<ListenerState>> listeners;
    std::map<ConnectionKey, std::shared_ptr<Connection>> connections;
    // A count rather than a flag: several holders can share one stream port, and the number is
    // free again only when the last of them lets go.
    std::map<std::uint16_t, std::uint32_t> stream_port_counts;
    std::vector<std::deque<ControlPacket>> control_queues;
    std::uint16_t next_stream_port = FirstStreamPort;
    std::uint16_t next_datagram_port = FirstDatagramPort;
    std::uint64_t sequence_state = 0;
    StreamTime next_deadline = 0;

    // stop, wake and buffer are declared after the thread and therefore destroyed before it, so
    // the join cannot be left to member destruction.
    std::thread worker;
    std::atomic<bool> stop{false};
    Host::WakeHandle wake;
    std::vector<std::uint8_t> buffer;
};

// Readiness bits of the poll operations.
namespace PollBit {
// Separate powers of two, so states combine by OR: readable with hang-up is 1 | 8 = 9.
constexpr std::uint32_t Readable = 1;
constexpr std::uint32_t Writable = 2;
constexpr std::uint32_t Error = 4;
constexpr std::uint32_t HangUp = 8;
} // namespace PollBit

class DatagramSocket {
public:
    explicit DatagramSocket(std::shared_ptr<Transport> transport);
    ~DatagramSocket();
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    Host::Error Bind(std::uint16_t port);
    Host::Error Connect(const Endpoint& peer, std::uint16_t port);
    void SetProtection(Protection value);
    Protection GetProtection();
    StreamResult SendTo(const std::uint8_t* bytes, std::size_t length, const Endpoint* to,
                        std::uint16_t to_port, std::uint32_t flags);
    StreamResult ReceiveFrom(std::uint8_t* buffer, std::size_t length, bool peek, Endpoint* sender,
                             std::uint16_t* source_port);
    std::uint32_t Poll();
    std::uint16_t LocalPort();
    std::uint16_t TransportPort() const {
        return transport->Port();
    }
    bool PeerAddress(Endpoint* peer_out, std::uint16_t* port_out);
    void Close();
    const std::shared_ptr<Readiness>& GetReadiness() const {
        return readiness;
    }

private:
    // For callers that already hold the transport's mutex, which cannot be taken twice.
    Host::Error BindLocked(std::uint16_t port);

    // Declared first: the transport outlives everything the socket holds in it.
    std::shared_ptr<Transport> transport;
    std::shared_ptr<Readiness> readiness;
    std::shared_ptr<DatagramBinding> binding;
    Protection protection;
    Endpoint peer;
    std::uint16_t peer_port = 0;
    bool connected = false;
};

class StreamSocket {
public:
    // A readiness passed in lets the socket share wake handles that already exist, such as those
    // of a Connection, so that a waiter and the transport look at the same pair.
    explicit StreamSocket(std::shared_ptr<Transport> transport,
                          std::shared_ptr<Readiness> readiness = nullptr);
    ~StreamSocket();
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    Host::Error Bind(std::uint16_t port);
    Host::Error Listen(std::int32_t backlog);
    Host::Error Connect(const Endpoint& peer, std::uint16_t port);
    std::pair<std::shared_ptr<StreamSocket>, Host::Error> Accept(Endpoint* peer_out,
                                                                 std::uint16_t* port_out);
    StreamResult Send(const std::uint8_t* bytes, std::size_t length);
    StreamResult Receive(std::uint8_t* buffer, std::size_t length, bool peek);
    Host::Error Shutdown(int how);
    std::uint32_t Poll();
    Host::Error Status();
    std::uint16_t LocalPort();
    std::uint16_t TransportPort() const {
        return transport->Port();
    }
    void SetProtection(Protection value);
    Protection GetProtection();
    bool PeerAddress(Endpoint* peer_out, std::uint16_t* port_out);
    void Close();
    const std::shared_ptr<Readiness>& GetReadiness() const {
        return readiness;
    }
    std::uint32_t Backlog();

private:
    Host::Error ReservePortLocked(std::uint16_t port);
    void CloseLocked();

    std::shared_ptr<Transport> transport;
    std::shared_ptr<Readiness> readiness;
    Protection protection;
    std::uint16_t local_port = 0;
    bool port_reserved = false;
    bool read_shutdown = false;
    bool closed = false;
    // Both pointers are null on a fresh socket, so each use has to test the one it needs.
    std::shared_ptr<ListenerState> listener;
    std::shared_ptr<Connection> connection;
};

} // namespace Core::Net::P2P
