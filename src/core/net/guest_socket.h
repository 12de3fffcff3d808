// The game's sockets over non-blocking host sockets: the console-side state a host socket does
// not carry (blocking mode, four time-outs, connected and listening, the option record), and
// the game's blocking calls built as waits that an abort or a close from another thread ends.
// Every operation takes a descriptor of the object table and host values.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/net/host_socket.h"
#include "core/net/object_table.h"

struct sockaddr;

namespace Core::Net {

namespace P2P {
class DatagramSocket;
class StreamSocket;
struct Endpoint;
struct Protection;
} // namespace P2P

struct SocketAttributes {
    std::array<char, 32> name{};
    std::int32_t send_buffer = 0;
    std::int32_t receive_buffer = 0;
    std::int32_t policy = 0;
    std::int32_t priority = 16;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> options;
    bool bound = false;
    std::vector<std::array<std::uint8_t, 8>> pending_memberships;
};

struct SocketInfo {
    std::int32_t type = 0;
    bool p2p = false;
    bool nonblocking = false;
    bool reuse_address = false;
    std::int64_t receive_timeout = 0;
    std::int64_t send_timeout = 0;
    std::int64_t connect_timeout = 0;
    std::int64_t accept_timeout = 0;
    bool connected = false;
    bool listening = false;
    Host::Error pending_error = 0;
};

// A blocking call in progress, as its socket sees it.
struct WaiterEntry {
    const Host::WakeHandle* wake;
    int direction; // 0 receive and accept, 1 send and connect
    bool* aborted;
};

class GuestSocket {
public:
    GuestSocket(int host_fd, std::int32_t type, std::int32_t id);
    ~GuestSocket();
    GuestSocket(const GuestSocket&) = delete;
    GuestSocket& operator=(const GuestSocket&) = delete;

    bool IsP2P() const {
        return p2p_datagram != nullptr || p2p_stream != nullptr;
    }

    const int host_fd;
    const std::int32_t type;
    const std::int32_t id;
    std::shared_ptr<P2P::DatagramSocket> p2p_datagram;
    std::shared_ptr<P2P::StreamSocket> p2p_stream;

    std::atomic<bool> nonblocking{false};
    std::atomic<bool> reuse_address{false};
    std::atomic<bool> reuse_port{false};
    std::atomic<std::int64_t> receive_timeout{0};
    std::atomic<std::int64_t> send_timeout{0};
    std::atomic<std::int64_t> connect_timeout{0};
    std::atomic<std::int64_t> accept_timeout{0};
    std::atomic<bool> connected{false};
    std::atomic<bool> listening{false};

    std::mutex attributes_mutex;
    SocketAttributes attributes;

    // Never held during a host call or a wait.
    std::mutex state_mutex;
    std::vector<WaiterEntry> waiters;
    bool abort_receive_pending = false;
    bool abort_send_pending = false;
    bool abort_send_after_partial = false;
    bool closed = false;

    std::mutex watchers_mutex;
    bool closed_for_epoll = false;
    std::vector<std::weak_ptr<GuestEpoll>> watchers;
};

// The largest part of a stream send handed to the host in one call.
constexpr std::size_t MaxStreamSendPart = 0x10000;

Result CreateSocket(int family, int type, int protocol);
Result SocketPair(int family, int type, int protocol, std::int32_t descriptors[2]);
Result CloseSocket(std::int32_t descriptor);

Result Bind(std::int32_t descriptor, const sockaddr* address, std::uint32_t length);
Result Listen(std::int32_t descriptor, int backlog);
Result Connect(std::int32_t descriptor, const sockaddr* address, std::uint32_t length);
Result Accept(std::int32_t descriptor, sockaddr* address, std::uint32_t* length);
Result SendTo(std::int32_t descriptor, const void* data, std::size_t length, int flags,
              bool dont_wait, const sockaddr* address, std::uint32_t address_length);
Result RecvFrom(std::int32_t descriptor, void* buffer, std::size_t length, int flags,
                bool dont_wait, sockaddr* address, std::uint32_t* address_length);
Result Shutdown(std::int32_t descriptor, int how);
Result GetSockName(std::int32_t descriptor, sockaddr* address, std::uint32_t* length);
Result GetPeerName(std::int32_t descriptor, sockaddr* address, std::uint32_t* length);
Result SetHostOption(std::int32_t descriptor, int level, int option, const void* value,
                     std::uint32_t length);
Result GetHostOption(std::int32_t descriptor, int level, int option, void* value,
                     std::uint32_t* length);
Result BytesReadable(std::int32_t descriptor);

// Reading a host socket's pending error clears it: only the option that reports it takes it.
Result GetSocketInfo(std::int32_t descriptor, SocketInfo* info, bool take_pending_error = false);
Result GetSocketAttributes(std::int32_t descriptor, SocketAttributes* attributes);
Result ModifySocketAttributes(std::int32_t descriptor,
                              const std::function<void(SocketAttributes&)>& change);

Result SetNonBlocking(std::int32_t descriptor, bool on);
Result SetReuseAddress(std::int32_t descriptor, bool on);
Result SetReusePort(std::int32_t descriptor, bool on);
Result SetReceiveTimeout(std::int32_t descriptor, std::int64_t timeout_us);
Result SetSendTimeout(std::int32_t descriptor, std::int64_t timeout_us);
Result SetConnectTimeout(std::int32_t descriptor, std::int64_t timeout_us);
Result SetAcceptTimeout(std::int32_t descriptor, std::int64_t timeout_us);

// Flags: 1 ends or pre-empts a receive or accept; 2 a send or connect; 4 as 2, and a send
// already part-way also fails the next send.
Result AbortSocket(std::int32_t descriptor, int flags);

// The game's P2P sockets: guest sockets over a socket of the running P2P transport of the family.
Result CreateP2PSocket(int family, bool stream);
Result BindP2P(std::int32_t descriptor, std::uint16_t port);
Result ConnectP2P(std::int32_t descriptor, const P2P::Endpoint& peer, std::uint16_t port);
Result AcceptP2P(std::int32_t descriptor, P2P::Endpoint* peer, std::uint16_t* port);
Result SendToP2P(std::int32_t descriptor, const void* data, std::size_t length, bool dont_wait,
                 const P2P::Endpoint* peer, std::uint16_t port, P2P::Protection protection);
Result RecvFromP2P(std::int32_t descriptor, void* buffer, std::size_t length, bool peek,
                   bool dont_wait, P2P::Endpoint* peer, std::uint16_t* port, bool wait_all);
Result SetP2PProtection(std::int32_t descriptor, bool encrypt, bool authenticate);
Result GetP2PProtection(std::int32_t descriptor, bool* encrypt, bool* authenticate);
Result GetP2PPorts(std::int32_t descriptor, std::uint16_t* transport_port,
                   std::uint16_t* virtual_port);
Result GetP2PPeer(std::int32_t descriptor, P2P::Endpoint* peer, std::uint16_t* port);

// Replaces the host send under every guest socket (null puts the real one back), so a test can
// watch and steer the host calls.
using HostSendFunction = Result (*)(int fd, const void* data, std::size_t length, int flags,
                                    const sockaddr* address, std::uint32_t address_length);
void SetHostSendForTests(HostSendFunction send);

} // namespace Core::Net
