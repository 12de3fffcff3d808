/*
 * Serves the guest's socket library on top of Core::Net. A socket call checks the guest's
 * pointers, translates addresses, flags or option numbers, runs the host or the P2P operation, and
 * translates the result back; the `p2p` field of SocketInfo picks the route. Settings that the
 * host socket does not hold live in the socket's SocketAttributes, where bind, connect, send and
 * getsockopt look them up later. Memory pools, DNS settings, guest threads and text conversions
 * stand apart from the sockets. RegisterLib publishes the exports and ties resolvers to the pool
 * table.
 */
#include "core/libraries/net/net.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/logging/log.h"
#include "common/string_util.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/libs.h"
#include "core/libraries/net/net_errno.h"
#include "core/libraries/net/net_log.h"
#include "core/libraries/net/net_p2p.h"
#include "core/libraries/net/net_p2p_ioctl.h"
#include "core/libraries/net/net_resolver.h"
#include "core/libraries/net/net_util.h"
#include "core/memory.h"
#include "core/net/guest_epoll.h"
#include "core/net/guest_socket.h"

namespace Libraries::Net {

namespace {

using Core::Net::Result;
namespace Host = Core::Net::Host;

// Guest error numbers, in the BSD numbering. They differ from Linux in places: EMSGSIZE is 40 here
// and 90 there. The trailing underscore keeps them clear of the host's errno macros. In this code
// NetFail gets `true` with an error taken from a Core::Net Result and `false` with one of these
// numbers or a converter's Error; mixing the two up would report the wrong error to the game.
constexpr std::uint32_t EPERM_ = 1;
constexpr std::uint32_t EBADF_ = 9;
constexpr std::uint32_t EFAULT_ = 14;
constexpr std::uint32_t EACCES_ = 13;
constexpr std::uint32_t EINVAL_ = 22;
constexpr std::uint32_t ENFILE_ = 23;
constexpr std::uint32_t ENOSPC_ = 28;
constexpr std::uint32_t EMSGSIZE_ = 40;
constexpr std::uint32_t ENOPROTOOPT_ = 42;
constexpr std::uint32_t EOPNOTSUPP_ = 45;
constexpr std::uint32_t EAFNOSUPPORT_ = 47;
constexpr std::uint32_t EADDRINUSE_ = 48;
constexpr std::uint32_t EADDRNOTAVAIL_ = 49;
constexpr std::uint32_t EISCONN_ = 56;
constexpr std::uint32_t ENAMETOOLONG_ = 63;
constexpr std::uint32_t ENOTEMPTY_ = 66;
constexpr std::uint32_t EPROCUNAVAIL_ = 76;
constexpr std::uint32_t EPROTO_ = 92;
// Stored in the guest's errno by the thread calls, whose return value carries the pthread error
// itself.
constexpr std::uint32_t ERETURN_ = 205;

// Builds a status code without going through NetFail. The pool create and destroy calls, the
// ErrorEx socket option and the resolver stubs use it.
constexpr std::int32_t Status(std::uint32_t error) {
    return static_cast<std::int32_t>(NetErrorBase | error);
}

// A guest pointer the call may read or write; null counts as absent, not as readable.
bool CanRead(const void* p, std::uint64_t size) {
    return p != nullptr && Core::GuestCanRead(p, size);
}
bool CanWrite(void* p, std::uint64_t size) {
    return p != nullptr && Core::GuestCanWrite(p, size);
}

// The length of a guest text up to `bound`, or `bound` when it is longer or unreadable.
std::size_t BoundedLength(const char* text, std::size_t bound) {
    // Callers test the result with `>= bound`. With a bound of 32 a name of 31 characters passes,
    // while one of 32 characters and an unreadable one are both refused as too long.
    const auto length = Core::GuestStringLength(text, bound);
    return length ? *length : bound;
}

// For log lines: null and unreadable text become an empty string, and a longer text is cut at
// `bound`.
std::string GuestText(const char* text, std::size_t bound = 256) {
    if (text == nullptr) {
        return {};
    }
    const auto length = Core::GuestStringLength(text, bound);
    return length ? std::string(text, *length) : std::string{};
}

const std::uint8_t* Bytes(const void* p) {
    return static_cast<const std::uint8_t*>(p);
}

// Must be asked before std::get takes the value out: on a variant that holds the Error, std::get
// for the value type throws.
template <typename T>
bool Failed(const OrError<T>& value) {
    return std::holds_alternative<Error>(value);
}

bool IsStream(const Core::Net::SocketInfo& info) {
    return info.type == SOCK_STREAM;
}

// Reads a big-endian number byte by byte, so neither alignment nor the host's byte order matters:
// 0x1F 0x90 gives 0x1F90, which is 8080.
std::uint16_t Load16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// The game's address for the log; unreadable memory is named, never read.
std::string AddressText(const OrbisNetSockaddr* address, std::uint32_t length) {
    return FormatSockaddr(CanRead(address, length) ? Bytes(address) : nullptr, length);
}

// The first steps of bind and connect: the socket's state, the address readable, and for a
// host socket its host form. 0, or the failure's status code.
std::int32_t AddressedSocket(OrbisNetId s, const OrbisNetSockaddr* address, std::uint32_t length,
                             Core::Net::SocketInfo& info, HostSockaddr& host,
                             CallSite location = CallSite::current()) {
    // `location` is passed on to NetFail, so a failure found in this helper is attributed to the
    // export that called it.
    if (const Result got = Core::Net::GetSocketInfo(s, &info); !got.ok()) {
        return NetFail(got.error, true, location);
    }
    // A null address passes this test and goes on to the address converters as null; the answer
    // for it is theirs.
    if (address != nullptr && !CanRead(address, length)) {
        return NetFail(EFAULT_, false, location);
    }
    // For a P2P socket `host` stays unfilled. Bind and connect convert the address themselves with
    // ToP2PEndpoint, which also needs to know whether the socket is a stream.
    if (!info.p2p) {
        const auto converted = ToHostSockaddr(Bytes(address), length);
        if (Failed(converted)) {
            return NetFail(std::get<Error>(converted), false, location);
        }
        host = std::get<HostSockaddr>(converted);
    }
    return 0;
}

// The first steps of getsockname and getpeername: the length and the name's room writable, then
// the socket's state. 0, or the failure's status code.
std::int32_t NamedSocket(OrbisNetId s, OrbisNetSockaddr* address, std::uint32_t* length,
                         Core::Net::SocketInfo& info, CallSite location = CallSite::current()) {
    // The order of the operands matters: `*length` is read in the last one, after the earlier ones
    // have shown the pointer to be non-null and writable.
    if (address == nullptr || length == nullptr || !CanWrite(length, sizeof(*length)) ||
        !CanWrite(address, *length)) {
        return NetFail(EFAULT_, false, location);
    }
    if (const Result got = Core::Net::GetSocketInfo(s, &info); !got.ok()) {
        return NetFail(got.error, true, location);
    }
    return 0;
}

// The rest of getsockname and getpeername on a host socket: the host's name, in the guest's form.
std::int32_t HostSocketName(OrbisNetId s, Result (*query)(std::int32_t, sockaddr*, std::uint32_t*),
                            OrbisNetSockaddr* address, std::uint32_t* length,
                            CallSite location = CallSite::current()) {
    sockaddr_storage host{};
    // Goes in as the room in `host`, which is 128 bytes on Linux, and goes on to ToGuestSockaddr
    // as the length of the name.
    std::uint32_t host_length = 128;
    const Result named = query(s, reinterpret_cast<sockaddr*>(&host), &host_length);
    if (!named.ok()) {
        return NetFail(named.error, true, location);
    }
    ToGuestSockaddr(reinterpret_cast<const sockaddr*>(&host), host_length,
                    reinterpret_cast<std::uint8_t*>(address), length);
    return static_cast<std::int32_t>(named.value);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Socket calls

OrbisNetId sceNetSocketImpl(const char* name, std::int32_t family, std::int32_t type,
                            std::int32_t protocol) {
    // Classification comes first because it decides between the two kinds of socket below and
    // refuses unsupported combinations before anything is created.
    const auto kind = ClassifySocket(static_cast<std::uint32_t>(family),
                                     static_cast<std::uint32_t>(type), protocol);
    if (Failed(kind)) {
        return NetFail(std::get<Error>(kind), false);
    }
    const SocketKind socket_kind = std::get<SocketKind>(kind);
    std::size_t name_length = 0;
    if (name != nullptr) {
        // The name is checked before the socket exists, so a refused name leaves no descriptor
        // behind to clean up.
        name_length = BoundedLength(name, 32);
        if (name_length >= 32) {
            return NetFail(ENAMETOOLONG_, false);
        }
    }
    Result created;
    if (socket_kind.p2p) {
        // A P2P socket needs the shared transport. If that cannot be brought up, the game sees an
        // address-in-use error and no socket is made.
        if (!EnsureP2PTransport()) {
            return NetFail(EADDRINUSE_, false);
        }
        created = Core::Net::CreateP2PSocket(static_cast<int>(socket_kind.family),
                                             socket_kind.type == SOCK_STREAM);
    } else {
        created = Core::Net::CreateSocket(static_cast<int>(socket_kind.family),
                                          static_cast<int>(socket_kind.type),
                                          static_cast<int>(socket_kind.protocol));
    }
    if (!created.ok()) {
        return NetFail(created.error, true);
    }
    const auto s = static_cast<OrbisNetId>(created.value);
    if (name != nullptr) {
        // The guest's name is copied here so that the callback below works on memory of its own.
        const std::string text(name, name_length);
        Core::Net::ModifySocketAttributes(s, [&](Core::Net::SocketAttributes& attributes) {
            // The field is zeroed first and at most 31 characters are copied, so a byte behind the
            // name stays zero as its terminator.
            attributes.name.fill(0);
            std::memcpy(attributes.name.data(), text.data(),
                        std::min<std::size_t>(text.size(), 31));
        });
    }
    return s;
}

OrbisNetId sceNetSocket(const char* name, std::int32_t family, std::int32_t type,
                        std::int32_t protocol) {
    // The work sits in the Impl function so that this one line logs success and each kind of
    // failure alike, showing the new id or the error's text.
    const OrbisNetId result = sceNetSocketImpl(name, family, type, protocol);
    LOG_INFO(Lib_Net, "'{}' family {} {} protocol {} -> {}", GuestText(name, 32), family,
             SocketTypeName(static_cast<std::uint32_t>(type)), protocol,
             result >= 0 ? std::to_string(result) : ResultText(static_cast<std::uint32_t>(result)));
    return result;
}

std::int32_t sceNetSocketClose(OrbisNetId s) {
    const Result closed = Core::Net::CloseSocket(s);
    if (!closed.ok()) {
        return NetFail(closed.error, true);
    }
    // Comes after the close has succeeded, so a bad descriptor does not leave a closing entry in
    // the log.
    LogSocketClosed(s);
    return 0;
}

std::int32_t sceNetSocketAbort(OrbisNetId s, std::int32_t flags) {
    LOG_DEBUG(Lib_Net, "s = {}, flags = {:#x}", s, flags);
    const Result aborted = Core::Net::AbortSocket(s, flags);
    if (!aborted.ok()) {
        return NetFail(aborted.error, true);
    }
    return static_cast<std::int32_t>(aborted.value);
}

// The host route converts the address, checks the port, binds, and then joins waiting multicast
// groups. The P2P route checks the address but binds just the virtual port: the transport port in
// the address is validated, not bound, because P2P sockets share one transport.
std::int32_t sceNetBind(OrbisNetId s, const OrbisNetSockaddr* address, std::uint32_t length) {
    LOG_INFO(Lib_Net, "s = {}, addr = {}", s, AddressText(address, length));
    Core::Net::SocketInfo info;
    HostSockaddr h;
    if (const std::int32_t failed = AddressedSocket(s, address, length, info, h)) {
        return failed;
    }
    if (!info.p2p) {
        const auto family = h.address.ss_family;
        if (family == AF_INET || family == AF_INET6) {
            const std::uint16_t port = ntohs(
                family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&h.address)->sin_port
                                  : reinterpret_cast<const sockaddr_in6*>(&h.address)->sin6_port);
            // Port 0 asks for a port of the host's choice, so the test for reserved ports skips
            // it.
            if (port != 0 && IsReservedPort(port)) {
                return NetFail(EACCES_, false);
            }
        }
        const Result bound =
            Core::Net::Bind(s, reinterpret_cast<const sockaddr*>(&h.address), h.length);
        if (!bound.ok()) {
            return NetFail(bound.error, true);
        }
        // Joins that setsockopt had to put off because the socket was unbound. They need the bind
        // above to have succeeded.
        ApplyPendingMemberships(s);
        return 0;
    }
    const bool stream = IsStream(info);
    const auto endpoint = ToP2PEndpoint(Bytes(address), length, stream);
    if (Failed(endpoint)) {
        return NetFail(std::get<Error>(endpoint), false);
    }
    const std::uint16_t v = std::get<P2PAddress>(endpoint).virtual_port;
    const std::uint8_t* raw = Bytes(address);
    if ((raw[4] & 0xF0) == 0xE0) {
        return NetFail(EADDRNOTAVAIL_, false);
    }
    bool reserved = false;
    if (stream) {
        const std::uint16_t field = Load16(raw + 8);
        // On a stream the field at byte 8 may be 0 or must equal the default, the running or the
        // configured P2P port; another number is refused with EINVAL.
        if (field != 0 && field != DefaultP2PPort && field != GetRunningP2PPort() &&
            field != static_cast<std::uint32_t>(GetConfiguredP2PPort())) {
            return NetFail(EINVAL_, false);
        }
        reserved = IsReservedPort(v);
    } else {
        // A datagram socket must name a nonzero port in bytes 2 and 3. It is also checked against
        // the reserved P2P ports, not the reserved host ports that a stream is held to.
        if (Load16(raw + 2) == 0) {
            return NetFail(EADDRNOTAVAIL_, false);
        }
        reserved = IsReservedP2PPort(v);
    }
    // A virtual port of 0 asks for a free one, so it cannot clash with a reserved port.
    if (v != 0 && reserved) {
        return NetFail(EACCES_, false);
    }
    const Result bound = Core::Net::BindP2P(s, v);
    if (!bound.ok()) {
        return NetFail(bound.error, true);
    }
    // This mark makes a later connect on the stream fail with EPROTO. A bind to virtual port 0
    // does not set it, nor does the implicit bind made by connect.
    if (stream && v != 0) {
        Core::Net::ModifySocketAttributes(
            s, [](Core::Net::SocketAttributes& attributes) { attributes.bound = true; });
    }
    return static_cast<std::int32_t>(bound.value);
}

std::int32_t sceNetListen(OrbisNetId s, std::int32_t backlog) {
    LOG_INFO(Lib_Net, "s = {}, backlog = {}", s, backlog);
    Core::Net::SocketInfo info;
    if (const Result got = Core::Net::GetSocketInfo(s, &info); !got.ok()) {
        return NetFail(got.error, true);
    }
    // A P2P socket must have a virtual port before it can listen; without one the answer is
    // EINVAL, and Core::Net::Listen is not reached.
    if (info.p2p) {
        std::uint16_t transport_port = 0;
        std::uint16_t virtual_port = 0;
        const Result ports = Core::Net::GetP2PPorts(s, &transport_port, &virtual_port);
        if (!ports.ok() || virtual_port == 0) {
            return NetFail(EINVAL_, false);
        }
    }
    const Result listened = Core::Net::Listen(s, backlog);
    if (!listened.ok()) {
        return NetFail(listened.error, true);
    }
    return 0;
}

// Host sockets get two extra refusals before the host's own connect. P2P sockets are checked for a
// port, a usable peer address and a fitting state, in that order, and the first failing check
// decides the error the game sees.
std::int32_t sceNetConnect(OrbisNetId s, const OrbisNetSockaddr* address, std::uint32_t length) {
    LOG_DEBUG(Lib_Net, "s = {}, addr = {}", s, AddressText(address, length));
    Core::Net::SocketInfo info;
    HostSockaddr h;
    if (const std::int32_t failed = AddressedSocket(s, address, length, info, h)) {
        return failed;
    }
    if (!info.p2p) {
        // The key {17, 0x80} is the SndOnSuspend option at the UDP level, as SetSendOnSuspend
        // records it. The two exclude each other in both directions: that function refuses to
        // enable the option on a connected socket.
        if (info.type == SOCK_DGRAM) {
            Core::Net::SocketAttributes attributes;
            Core::Net::GetSocketAttributes(s, &attributes);
            const auto found = attributes.options.find({17, 0x80});
            if (found != attributes.options.end() && found->second != 0) {
                return NetFail(EPROCUNAVAIL_, false);
            }
        }
        if (info.type == SOCK_STREAM && h.address.ss_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(&h.address)->sin_addr.s_addr == INADDR_BROADCAST) {
            return NetFail(EACCES_, false);
        }
        const Result connected =
            Core::Net::Connect(s, reinterpret_cast<const sockaddr*>(&h.address), h.length);
        if (!connected.ok()) {
            return NetFail(connected.error, true);
        }
        return 0;
    }
    const bool stream = IsStream(info);
    std::uint16_t transport_port = 0;
    std::uint16_t own_port = 0;
    // True when the ports can be read and the virtual one is nonzero. A datagram socket has to be
    // bound by now; a stream without a port is bound further down.
    const bool has_port =
        Core::Net::GetP2PPorts(s, &transport_port, &own_port).ok() && own_port != 0;
    if (!stream && !has_port) {
        return NetFail(EINVAL_, false);
    }
    const auto endpoint = ToP2PEndpoint(Bytes(address), length, stream);
    if (Failed(endpoint)) {
        return NetFail(std::get<Error>(endpoint), false);
    }
    const P2PAddress& peer = std::get<P2PAddress>(endpoint);
    const std::uint8_t* raw = Bytes(address);
    std::uint32_t peer_address = 0;
    std::memcpy(&peer_address, raw + 4, 4);
    // In the guest's P2P address the port sits at byte 2, the IPv4 address at byte 4 and another
    // port field at byte 8. The address and the first port must be nonzero for both kinds of
    // socket, the field at byte 8 for datagrams.
    if (peer_address == 0 || Load16(raw + 2) == 0 || (!stream && Load16(raw + 8) == 0)) {
        return NetFail(EADDRNOTAVAIL_, false);
    }
    if (info.listening) {
        return NetFail(EOPNOTSUPP_, false);
    }
    if (stream) {
        Core::Net::SocketAttributes attributes;
        Core::Net::GetSocketAttributes(s, &attributes);
        // Set by an explicit bind to a nonzero virtual port; such a stream may listen but not
        // connect.
        if (attributes.bound) {
            return NetFail(EPROTO_, false);
        }
        // A port of 0 lets BindP2P pick one. This happens after the address checks, so a refused
        // address leaves the stream unbound.
        if (!has_port) {
            if (const Result bound = Core::Net::BindP2P(s, 0); !bound.ok()) {
                return NetFail(bound.error, true);
            }
            LOG_DEBUG(Lib_Net, "s = {}: connect on an unbound P2P stream, bound implicitly", s);
        }
    } else {
        Core::Net::P2P::Endpoint fixed;
        std::uint16_t fixed_port = 0;
        // A datagram socket that already has a fixed peer cannot be given another one; finding a
        // peer at all means EISCONN.
        if (Core::Net::GetP2PPeer(s, &fixed, &fixed_port).ok()) {
            return NetFail(EISCONN_, false);
        }
    }
    const Result connected = Core::Net::ConnectP2P(s, peer.endpoint, peer.virtual_port);
    if (!connected.ok()) {
        return NetFail(connected.error, true);
    }
    return 0;
}

// The pointers are checked before a connection is accepted, because an accepted connection cannot
// be put back: a fault found afterwards would lose it. An address without a length is refused,
// while a length without an address is merely checked.
OrbisNetId sceNetAcceptImpl(OrbisNetId s, OrbisNetSockaddr* address, std::uint32_t* length) {
    if (address != nullptr && length == nullptr) {
        return NetFail(EFAULT_, false);
    }
    if (length != nullptr && !CanWrite(length, sizeof(*length))) {
        return NetFail(EFAULT_, false);
    }
    if (address != nullptr && !CanWrite(address, *length)) {
        return NetFail(EFAULT_, false);
    }
    Core::Net::SocketInfo info;
    if (const Result got = Core::Net::GetSocketInfo(s, &info); !got.ok()) {
        return NetFail(got.error, true);
    }
    Result accepted;
    if (info.p2p) {
        Core::Net::P2P::Endpoint peer;
        std::uint16_t port = 0;
        // The peer is fetched whether or not the game wants it, and is written out only after
        // success with an address given. The first check of the function has made sure that
        // `length` is non-null in that case.
        accepted = Core::Net::AcceptP2P(s, &peer, &port);
        if (accepted.ok() && address != nullptr) {
            ToGuestP2PSockaddr(peer, port, true, reinterpret_cast<std::uint8_t*>(address), length);
        }
    } else {
        sockaddr_storage host{};
        std::uint32_t host_length = 128;
        accepted = Core::Net::Accept(s, reinterpret_cast<sockaddr*>(&host), &host_length);
        if (accepted.ok() && address != nullptr) {
            ToGuestSockaddr(reinterpret_cast<const sockaddr*>(&host), host_length,
                            reinterpret_cast<std::uint8_t*>(address), length);
        }
    }
    if (!accepted.ok()) {
        return NetFail(accepted.error, true);
    }
    // The peer is shown from the guest's own buffer, which the branches above have just filled in.
    LOG_DEBUG(Lib_Net, "s = {} -> new socket {}{}", s, accepted.value,
              address != nullptr && length != nullptr
                  ? " from " +
                        FormatSockaddr(reinterpret_cast<const std::uint8_t*>(address), *length)
                  : std::string{});
    return static_cast<OrbisNetId>(accepted.value);
}

OrbisNetId sceNetAccept(OrbisNetId s, OrbisNetSockaddr* address, std::uint32_t* length) {
    return sceNetAcceptImpl(s, address, length);
}

// The shared path of send, sendto and sendmsg. The order of checks is part of the behaviour: the
// data pointer, the socket, the datagram size, the connection state, and then the address. A call
// with several mistakes reports the first of them.
std::int32_t sceNetSendtoImpl(OrbisNetId s, const void* data, std::uint64_t length,
                              std::int32_t flags, const OrbisNetSockaddr* address,
                              std::uint32_t address_length) {
    if (data == nullptr && length != 0) {
        return NetFail(EFAULT_, false);
    }
    // Length 0 skips the memory checks, so an empty message may come with a null pointer.
    if (length != 0 && !CanRead(data, length)) {
        return NetFail(EFAULT_, false);
    }
    const MessageFlags converted = ConvertMessageFlags(static_cast<std::uint32_t>(flags));
    // Flags that have no counterpart are reported and dropped; the send goes ahead without them.
    if (converted.ignored != 0) {
        LOG_WARNING(Lib_Net, "ignoring flags {:#x}", converted.ignored);
    }
    Core::Net::SocketInfo info;
    if (const Result got = Core::Net::GetSocketInfo(s, &info); !got.ok()) {
        return NetFail(got.error, true);
    }
    const bool stream = IsStream(info);
    if (!stream) {
        // A raw socket keeps this fixed limit. Others are measured against the send buffer set
        // with SndBuf, or the default for their type: after a setting of 4096, a datagram of 4096
        // bytes passes and one of 4097 fails with EMSGSIZE.
        std::uint64_t limit = 8192;
        if (info.type != SOCK_RAW) {
            // Read in place: a copy of the attributes would cost every datagram an allocation.
            std::int32_t send_buffer = 0;
            Core::Net::ModifySocketAttributes(s, [&](Core::Net::SocketAttributes& attributes) {
                send_buffer = attributes.send_buffer;
            });
            limit = send_buffer > 0 ? static_cast<std::uint64_t>(send_buffer)
                                    : DefaultSendBufferSize(info.type);
        }
        if (length > limit) {
            return NetFail(EMSGSIZE_, false);
        }
    }
    // A connected stream ignores the address, and drops it before the readability test, so even an
    // unreadable one does no harm there. A connected datagram socket refuses the call instead.
    if (address != nullptr && info.connected) {
        if (stream) {
            address = nullptr;
        } else {
            return NetFail(EISCONN_, false);
        }
    }
    if (address != nullptr && !CanRead(address, address_length)) {
        return NetFail(EFAULT_, false);
    }
    Result sent;
    if (info.p2p) {
        // Stays empty when no address was given, and SendToP2P then gets a null endpoint and port
        // 0.
        std::optional<P2PAddress> peer;
        if (address != nullptr) {
            const auto endpoint = ToP2PEndpoint(Bytes(address), address_length, stream);
            if (Failed(endpoint)) {
                return NetFail(std::get<Error>(endpoint), false);
            }
            const std::uint8_t* raw = Bytes(address);
            std::uint32_t peer_address = 0;
            std::memcpy(&peer_address, raw + 4, 4);
            // A datagram needs a nonzero address and both port fields nonzero, the same rule as in
            // connect. A stream's address is not held to it here.
            if (!stream && (peer_address == 0 || Load16(raw + 2) == 0 || Load16(raw + 8) == 0)) {
                return NetFail(EADDRNOTAVAIL_, false);
            }
            peer = std::get<P2PAddress>(endpoint);
        }
        // A stream has its protection fixed for the whole connection, so flags on a single message
        // are reported. Those of a datagram take effect through the argument below.
        if (stream && (converted.protection.encrypt || converted.protection.authenticate)) {
            LOG_WARNING(Lib_Net,
                        "per-message protection ignored on a stream (fixed per connection)");
        }
        sent = Core::Net::SendToP2P(s, data, length, converted.dont_wait,
                                    peer ? &peer->endpoint : nullptr, peer ? peer->virtual_port : 0,
                                    converted.protection);
    } else {
        std::optional<HostSockaddr> host;
        if (address != nullptr) {
            // Converted just before the send. The result is kept in `host`, outside this block,
            // because SendTo is given a pointer into it.
            const auto converted_address = ToHostSockaddr(Bytes(address), address_length);
            if (Failed(converted_address)) {
                return NetFail(std::get<Error>(converted_address), false);
            }
            host = std::get<HostSockaddr>(converted_address);
        }
        sent = Core::Net::SendTo(s, data, length, static_cast<int>(converted.host_flags),
                                 converted.dont_wait,
                                 host ? reinterpret_cast<const sockaddr*>(&host->address) : nullptr,
                                 host ? host->length : 0);
    }
    if (!sent.ok()) {
        return NetFail(sent.error, true);
    }
    // A send that moved no bytes counts neither as traffic nor as contact with a peer.
    if (sent.value > 0) {
        CountTraffic(s, true, static_cast<std::uint64_t>(sent.value));
        NoteP2PPeer(s, true, Bytes(address), address != nullptr ? address_length : 0);
    }
    return static_cast<std::int32_t>(sent.value);
}

std::int32_t sceNetSendto(OrbisNetId s, const void* data, std::uint64_t length, std::int32_t flags,
                          const OrbisNetSockaddr* address, std::uint32_t address_length) {
    return sceNetSendtoImpl(s, data, length, flags, address, address_length);
}

std::int32_t sceNetSend(OrbisNetId s, const void* data, std::uint64_t length, std::int32_t flags) {
    return sceNetSendtoImpl(s, data, length, flags, nullptr, 0);
}

namespace {

// The entry checks shared by both message calls: 0 and the total, or the errno.
std::uint32_t CheckVector(const OrbisNetMsghdr& message, std::uint64_t* total) {
    // 1024 entries pass and 1025 are refused with EMSGSIZE; a negative count is EINVAL.
    if (message.iov_count > 1024) {
        return EMSGSIZE_;
    }
    if (message.iov_count < 0 || (message.iov_count != 0 && message.iov == nullptr)) {
        return EINVAL_;
    }
    // Covers the array of entries, not the buffers they point to. Those are checked by the
    // callers, since one reads them and the other writes them.
    if (message.iov_count != 0 &&
        !CanRead(message.iov,
                 sizeof(OrbisNetIovec) * static_cast<std::uint64_t>(message.iov_count))) {
        return EFAULT_;
    }
    std::uint64_t sum = 0;
    for (std::int32_t i = 0; i < message.iov_count; ++i) {
        const OrbisNetIovec& entry = message.iov[i];
        // A null entry is harmless while its length is 0 and is skipped; with a length it is a
        // fault.
        if (entry.base == nullptr) {
            if (entry.length != 0) {
                return EFAULT_;
            }
            continue;
        }
        // The total may not pass 0x7FFFFFFF, so the byte count later fits the signed 32-bit
        // answer. Testing the single length first keeps the 64-bit addition from wrapping on a
        // huge entry.
        if (entry.length > 0x7FFFFFFFu || sum + entry.length > 0x7FFFFFFFu) {
            return EINVAL_;
        }
        sum += entry.length;
    }
    *total = sum;
    return 0;
}

} // namespace

// Joins the pieces into one buffer and sends that with sceNetSendtoImpl, so that a datagram leaves
// as one message and the checks there apply to the whole of it.
std::int32_t sceNetSendmsgImpl(OrbisNetId s, const OrbisNetMsghdr* message, std::int32_t flags) {
    if (message == nullptr || !CanRead(message, sizeof(*message))) {
        return NetFail(EFAULT_, false);
    }
    if (message->control != nullptr && message->control_length != 0) {
        LOG_WARNING(Lib_Net, "ancillary data ignored ({} bytes)", message->control_length);
    }
    std::uint64_t total = 0;
    if (const std::uint32_t error = CheckVector(*message, &total)) {
        return NetFail(error, false);
    }
    // Sized by the total that CheckVector has summed. The copy loop skips the same null entries,
    // so `at` ends exactly at that total.
    std::vector<std::uint8_t> buffer(total);
    std::size_t at = 0;
    for (std::int32_t i = 0; i < message->iov_count; ++i) {
        const OrbisNetIovec& entry = message->iov[i];
        if (entry.base == nullptr || entry.length == 0) {
            continue;
        }
        // Each piece is tested just before it is copied. An unreadable one ends the call before
        // anything has been sent.
        if (!CanRead(entry.base, entry.length)) {
            return NetFail(EFAULT_, false);
        }
        std::memcpy(buffer.data() + at, entry.base, entry.length);
        at += entry.length;
    }
    // An empty message is passed as a null pointer with length 0, which the send accepts.
    return sceNetSendtoImpl(s, buffer.empty() ? nullptr : buffer.data(), total, flags,
                            static_cast<const OrbisNetSockaddr*>(message->name),
                            message->name_length);
}

std::int32_t sceNetSendmsg(OrbisNetId s, const OrbisNetMsghdr* message, std::int32_t flags) {
    return sceNetSendmsgImpl(s, message, flags);
}

// The shared path of recv, recvfrom and recvmsg. Guest memory is checked before the receive,
// because a datagram taken off the queue cannot be returned if the buffer turns out to be bad.
std::int32_t sceNetRecvfromImpl(OrbisNetId s, void* buffer, std::uint64_t length,
                                std::int32_t flags, OrbisNetSockaddr* address,
                                std::uint32_t* address_length) {
    const MessageFlags converted = ConvertMessageFlags(static_cast<std::uint32_t>(flags));
    // A length query without a buffer. The call is repeated with flag 0x400000 cleared and 0x2
    // set, into scratch memory whose contents are thrown away; the game gets the count alone.
    if (converted.peek_length && buffer == nullptr) {
        const std::int32_t inner = (flags & ~0x400000) | 0x2;
        if (length == 0) {
            return sceNetRecvfromImpl(s, nullptr, 0, inner, address, address_length);
        }
        // The scratch buffer stops at 524288 bytes, the same cap that setsockopt puts on socket
        // buffers, however large the requested length is.
        std::vector<std::uint8_t> scratch(std::min<std::uint64_t>(length, 524288));
        return sceNetRecvfromImpl(s, scratch.data(), scratch.size(), inner, address,
                                  address_length);
    }
    if (buffer == nullptr && length != 0) {
        return NetFail(EFAULT_, false);
    }
    if (length != 0 && !CanWrite(buffer, length)) {
        return NetFail(EFAULT_, false);
    }
    // An address without a length field is treated as no address at all, unlike in accept, which
    // refuses that pair.
    if (address_length == nullptr) {
        address = nullptr;
    } else if (!CanWrite(address_length, sizeof(*address_length)) ||
               (address != nullptr && !CanWrite(address, *address_length))) {
        return NetFail(EFAULT_, false);
    }
    if (converted.ignored != 0) {
        LOG_WARNING(Lib_Net, "ignoring flags {:#x}", converted.ignored);
    }
    Core::Net::SocketInfo info;
    if (const Result got = Core::Net::GetSocketInfo(s, &info); !got.ok()) {
        return NetFail(got.error, true);
    }
    Result received;
    if (info.p2p) {
        Core::Net::P2P::Endpoint peer;
        std::uint16_t port = 0;
        // `peer` and `port` are requested only when there is an address buffer to put them in;
        // otherwise RecvFromP2P gets null for both.
        received = Core::Net::RecvFromP2P(s, buffer, length, converted.peek, converted.dont_wait,
                                          address != nullptr ? &peer : nullptr,
                                          address != nullptr ? &port : nullptr, converted.wait_all);
        if (received.ok() && address != nullptr) {
            ToGuestP2PSockaddr(peer, port, IsStream(info), reinterpret_cast<std::uint8_t*>(address),
                               address_length);
        }
    } else {
        sockaddr_storage host{};
        // The room in `host`; after the call it is the length handed to the conversion below.
        std::uint32_t host_length = 128;
        received = Core::Net::RecvFrom(
            s, buffer, length, static_cast<int>(converted.host_flags), converted.dont_wait,
            address != nullptr ? reinterpret_cast<sockaddr*>(&host) : nullptr,
            address != nullptr ? &host_length : nullptr);
        if (received.ok() && address != nullptr) {
            ToGuestSockaddr(reinterpret_cast<const sockaddr*>(&host), host_length,
                            reinterpret_cast<std::uint8_t*>(address), address_length);
        }
    }
    if (!received.ok()) {
        return NetFail(received.error, true);
    }
    // An answer of 0 leaves the traffic figures untouched. The peer is noted from the guest's
    // buffer after the conversion has filled it, with the length written there.
    if (received.value > 0) {
        CountTraffic(s, false, static_cast<std::uint64_t>(received.value));
        if (address != nullptr) {
            NoteP2PPeer(s, false, reinterpret_cast<const std::uint8_t*>(address), *address_length);
        }
    }
    return static_cast<std::int32_t>(received.value);
}

std::int32_t sceNetRecvfrom(OrbisNetId s, void* buffer, std::uint64_t length, std::int32_t flags,
                            OrbisNetSockaddr* address, std::uint32_t* address_length) {
    return sceNetRecvfromImpl(s, buffer, length, flags, address, address_length);
}

std::int32_t sceNetRecv(OrbisNetId s, void* buffer, std::uint64_t length, std::int32_t flags) {
    return sceNetRecvfromImpl(s, buffer, length, flags, nullptr, nullptr);
}

// Receives into one buffer and spreads the bytes over the game's pieces afterwards, so one message
// is taken by one receive.
std::int32_t sceNetRecvmsgImpl(OrbisNetId s, OrbisNetMsghdr* message, std::int32_t flags) {
    if (message == nullptr || !CanWrite(message, sizeof(*message))) {
        return NetFail(EFAULT_, false);
    }
    // The two flags together are refused before anything else is looked at; either one alone goes
    // on.
    if ((flags & 0x400002) == 0x400002) {
        return NetFail(EINVAL_, false);
    }
    std::uint64_t total = 0;
    if (const std::uint32_t error = CheckVector(*message, &total)) {
        return NetFail(error, false);
    }
    // All target buffers are tested before the receive. Finding a bad one afterwards would mean
    // losing data already taken from the socket.
    for (std::int32_t i = 0; i < message->iov_count; ++i) {
        const OrbisNetIovec& entry = message->iov[i];
        if (entry.base != nullptr && entry.length != 0 && !CanWrite(entry.base, entry.length)) {
            return NetFail(EFAULT_, false);
        }
    }
    std::vector<std::uint8_t> buffer(total);
    // A local copy serves as the room on the way in and as the length on the way out, so the
    // guest's record changes only after success.
    std::uint32_t name_length = message->name_length;
    const std::int32_t answer =
        sceNetRecvfromImpl(s, buffer.empty() ? nullptr : buffer.data(), total, flags,
                           static_cast<OrbisNetSockaddr*>(message->name),
                           message->name != nullptr ? &name_length : nullptr);
    if (answer >= 0) {
        std::size_t left = static_cast<std::size_t>(answer);
        std::size_t at = 0;
        // Fills the pieces in order until the received bytes run out: with pieces of 4 and 8 bytes
        // and an answer of 6, the first gets 4 bytes, the second gets 2, and the rest of it keeps
        // its old contents.
        for (std::int32_t i = 0; i < message->iov_count && left > 0; ++i) {
            const OrbisNetIovec& entry = message->iov[i];
            if (entry.base == nullptr) {
                continue;
            }
            const std::size_t part = std::min<std::size_t>(left, entry.length);
            std::memcpy(entry.base, buffer.data() + at, part);
            at += part;
            left -= part;
        }
        // Without a name buffer the length is reported as 0.
        message->name_length = message->name != nullptr ? name_length : 0;
    }
    return answer;
}

std::int32_t sceNetRecvmsg(OrbisNetId s, OrbisNetMsghdr* message, std::int32_t flags) {
    return sceNetRecvmsgImpl(s, message, flags);
}

std::int32_t sceNetShutdown(OrbisNetId s, std::int32_t how) {
    LOG_DEBUG(Lib_Net, "s = {}, how = {}", s, how);
    // The unsigned comparison accepts 0, 1 and 2 and refuses negative values along with those from
    // 3 up.
    if (static_cast<std::uint32_t>(how) >= 3) {
        return NetFail(EINVAL_, false);
    }
    const Result done = Core::Net::Shutdown(s, how);
    if (!done.ok()) {
        return NetFail(done.error, true);
    }
    return 0;
}

// Host sockets take their name from the host. A P2P socket has no host name of its own, so its
// name is put together from the transport port and the virtual port.
std::int32_t sceNetGetsockname(OrbisNetId s, OrbisNetSockaddr* address, std::uint32_t* length) {
    Core::Net::SocketInfo info;
    if (const std::int32_t refused = NamedSocket(s, address, length, info); refused != 0) {
        return refused;
    }
    if (info.p2p) {
        std::uint16_t transport_port = 0;
        std::uint16_t virtual_port = 0;
        const Result ports = Core::Net::GetP2PPorts(s, &transport_port, &virtual_port);
        if (!ports.ok()) {
            return NetFail(ports.error, true);
        }
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(transport_port);
        ToGuestP2PSockaddr(Core::Net::P2P::Endpoint::FromRaw(&any, sizeof(any)), virtual_port,
                           IsStream(info), reinterpret_cast<std::uint8_t*>(address), length);
        return 0;
    }
    return HostSocketName(s, Core::Net::GetSockName, address, length);
}

// A P2P socket answers with the peer that ConnectP2P or AcceptP2P has fixed; if there is none, the
// error of the lookup is what the game gets.
std::int32_t sceNetGetpeername(OrbisNetId s, OrbisNetSockaddr* address, std::uint32_t* length) {
    Core::Net::SocketInfo info;
    if (const std::int32_t refused = NamedSocket(s, address, length, info); refused != 0) {
        return refused;
    }
    if (info.p2p) {
        Core::Net::P2P::Endpoint peer;
        std::uint16_t port = 0;
        const Result found = Core::Net::GetP2PPeer(s, &peer, &port);
        if (!found.ok()) {
            return NetFail(found.error, true);
        }
        ToGuestP2PSockaddr(peer, port, IsStream(info), reinterpret_cast<std::uint8_t*>(address),
                           length);
        return static_cast<std::int32_t>(found.value);
    }
    return HostSocketName(s, Core::Net::GetPeerName, address, length);
}

namespace {

// Builds the record in a local and copies it out at the end, so a descriptor that no longer exists
// leaves the caller's record as it was.
bool FillSockInfo(OrbisNetId s, OrbisNetSockInfo& record) {
    Core::Net::SocketInfo info;
    if (!Core::Net::GetSocketInfo(s, &info).ok()) {
        return false;
    }
    Core::Net::SocketAttributes attributes;
    Core::Net::GetSocketAttributes(s, &attributes);
    OrbisNetSockInfo out{};
    std::memcpy(out.name, attributes.name.data(), 31);
    out.socket_id = s;
    out.socket_type = static_cast<std::uint8_t>(GuestSocketType(info.type, info.p2p));
    out.policy = static_cast<std::uint8_t>(attributes.policy);
    out.priority = static_cast<std::uint8_t>(attributes.priority);
    bool peer_known = false;
    if (info.p2p) {
        std::uint16_t transport_port = 0;
        std::uint16_t virtual_port = 0;
        if (Core::Net::GetP2PPorts(s, &transport_port, &virtual_port).ok()) {
            // The record holds ports and addresses in network byte order. These two come in host
            // order and are swapped, while the host branch copies sin_port as it stands.
            out.local_port = htons(transport_port);
            out.local_vport = htons(virtual_port);
        }
        Core::Net::P2P::Endpoint peer;
        std::uint16_t peer_port = 0;
        if (Core::Net::GetP2PPeer(s, &peer, &peer_port).ok()) {
            // The peer goes through the guest's address form and the fields are picked out at
            // their offsets: port at 2, address at 4, virtual port at 8. The record therefore
            // agrees with what sceNetGetpeername reports.
            std::uint8_t guest[16] = {};
            std::uint32_t guest_length = sizeof(guest);
            ToGuestP2PSockaddr(peer, peer_port, IsStream(info), guest, &guest_length);
            std::memcpy(&out.peer_addr, guest + 4, 4);
            std::memcpy(&out.peer_port, guest + 2, 2);
            std::memcpy(&out.peer_vport, guest + 8, 2);
            peer_known = true;
        }
    } else {
        sockaddr_storage host{};
        std::uint32_t host_length = 128;
        // The record has room for IPv4 addresses only; for a socket of another family these fields
        // stay zero.
        if (Core::Net::GetSockName(s, reinterpret_cast<sockaddr*>(&host), &host_length).ok() &&
            host.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&host);
            out.local_addr = in->sin_addr.s_addr;
            out.local_port = in->sin_port;
        }
        // Reset because the call above may have changed it to the length of the first name.
        host_length = 128;
        if (Core::Net::GetPeerName(s, reinterpret_cast<sockaddr*>(&host), &host_length).ok() &&
            host.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&host);
            out.peer_addr = in->sin_addr.s_addr;
            out.peer_port = in->sin_port;
            peer_known = true;
        }
        // Counted for host sockets; for P2P ones the field stays 0, as it does when the count
        // fails.
        const Result readable = Core::Net::BytesReadable(s);
        out.bytes_readable = readable.ok() ? static_cast<std::uint32_t>(readable.value) : 0;
    }
    // The state follows from the peer alone: 6 when one is known, otherwise 2. A listening socket
    // and an idle one therefore look the same here.
    out.state = peer_known ? 6 : 2;
    // Bit 0 is set for each socket listed, and 0x200000 is added for a non-blocking one.
    out.flags = 1u | (info.nonblocking ? 0x200000u : 0u);
    // A stored size of 0 means that the game has not set one, so the default for the socket type
    // is shown, just as getsockopt does.
    out.receive_buffer = attributes.receive_buffer != 0
                             ? static_cast<std::uint32_t>(attributes.receive_buffer)
                             : DefaultReceiveBufferSize(info.type);
    out.send_buffer = attributes.send_buffer != 0
                          ? static_cast<std::uint32_t>(attributes.send_buffer)
                          : DefaultSendBufferSize(info.type);
    record = out;
    return true;
}

} // namespace

std::int32_t sceNetGetSockInfo(OrbisNetId s, OrbisNetSockInfo* records, std::int32_t n,
                               std::int32_t flags) {
    LOG_DEBUG(Lib_Net, "s = {}, n = {}, flags = {:#x}", s, n, flags);
    if (records == nullptr) {
        // With no records and a negative id the call just counts the open sockets, which lets the
        // game size its array. No records with a specific socket is an error.
        if (s < 0) {
            return static_cast<std::int32_t>(Core::Net::ListSockets().size());
        }
        return NetFail(EINVAL_, false);
    }
    if (n <= 0) {
        return NetFail(EINVAL_, false);
    }
    // A specific socket fills one record whatever `n` says, so one record is all that has to be
    // writable. A negative id lists sockets, up to `n` of them.
    const std::uint64_t wanted = s < 0 ? static_cast<std::uint64_t>(n) : 1;
    if (!CanWrite(records, wanted * sizeof(OrbisNetSockInfo))) {
        return NetFail(EFAULT_, false);
    }
    if (s < 0) {
        std::int32_t k = 0;
        for (const std::int32_t descriptor : Core::Net::ListSockets()) {
            if (k >= n) {
                break;
            }
            // A socket closed after the list was taken is passed over. Because `k` moves only on
            // success, the records stay contiguous and `k` is the true count.
            if (FillSockInfo(descriptor, records[k])) {
                ++k;
            }
        }
        return k;
    }
    if (!FillSockInfo(s, records[0])) {
        return NetFail(EBADF_, false);
    }
    return 1;
}

// The figures are constants, not measurements; 16777216 is 16 MiB.
std::int32_t sceNetGetStatisticsInfo(OrbisNetStatisticsInfo* record, std::int32_t flags) {
    LOG_DEBUG(Lib_Net, "flags = {:#x}", flags);
    if (!CanWrite(record, sizeof(*record))) {
        return NetFail(EFAULT_, false);
    }
    *record = {{16777216, 16777216, 0, 0, 16777216, 16777216}};
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Socket options

namespace {

namespace Kind {
// One bit for each kind of socket, so that an option's record can name several; All, 0x1F, is the
// five bits together.
constexpr std::uint8_t Tcp = 1 << 0;
constexpr std::uint8_t Udp = 1 << 1;
constexpr std::uint8_t Raw = 1 << 2;
constexpr std::uint8_t P2PDatagram = 1 << 3;
constexpr std::uint8_t P2PStream = 1 << 4;
constexpr std::uint8_t All = 0x1F;
} // namespace Kind

// What one option allows. Without `get_allowed` or `set_allowed` the call fails with ENOPROTOOPT;
// a socket outside `kinds` gets EPROCUNAVAIL, unless `tolerated` makes the value merely be
// remembered. `record_only` keeps the value in the socket's attributes even if the host knows the
// option, and `byte_value` also accepts a value one byte long.
struct OptionRecord {
    std::int32_t level;
    std::int32_t option;
    bool get_allowed;
    bool set_allowed;
    std::uint8_t kinds;
    bool tolerated;
    bool record_only;
    bool byte_value;
};

constexpr std::int32_t SolSocket = 0xFFFF;
constexpr std::int32_t IpProtoIp = 0;
constexpr std::int32_t IpProtoTcp = 6;
constexpr std::int32_t IpProtoUdp = 17;

namespace Opt {
// Numbers are unique within a level, not across levels: 128 is Linger here, KeepListen for TCP and
// SndOnSuspend for UDP. Lookups and recorded values therefore use the level and the option as a
// pair.
constexpr std::int32_t ReuseAddr = 0x4, KeepAlive = 0x8, Broadcast = 0x20, Linger = 0x80,
                       ReusePort = 0x200, SndBuf = 0x1001, RcvBuf = 0x1002, SndTimeoBsd = 0x1005,
                       RcvTimeoBsd = 0x1006, Error = 0x1007, Type = 0x1008, SndTimeo = 0x1105,
                       RcvTimeo = 0x1106, ErrorEx = 0x1107, AcceptTimeo = 0x1108,
                       ConnectTimeo = 0x1109, Nbio = 0x1200, Policy = 0x1201, Name = 0x1202,
                       Priority = 0x1203, OnesBcast = 0x10000, UseCrypto = 0x20000,
                       UseSignature = 0x40000;
constexpr std::int32_t HdrIncl = 2, Tos = 3, Ttl = 4, MulticastIf = 9, MulticastTtl = 10,
                       MulticastLoop = 11, AddMembership = 12, DropMembership = 13, TtlChk = 30,
                       MaxTtl = 31, DontFrag = 67;
constexpr std::int32_t NoDelay = 1, MaxSeg = 2, MssToAdvertise = 3, KeepListen = 128;
constexpr std::int32_t SndOnSuspend = 128;
} // namespace Opt

using K = std::uint8_t;
// Shorthand for combinations of kinds that several rows of the table share.
constexpr K TcpP2PStream = Kind::Tcp | Kind::P2PStream;
constexpr K UdpP2PDatagram = Kind::Udp | Kind::P2PDatagram;
constexpr K P2P = Kind::P2PDatagram | Kind::P2PStream;
constexpr K TcpUdpP2P = Kind::Tcp | Kind::Udp | Kind::P2PDatagram | Kind::P2PStream;

// The one place that says which options exist. The size must be kept equal to the number of rows:
// one row too many does not compile, and one too few leaves a zeroed record at the end that
// matches level 0, option 0. An option that needs handling of its own also needs a case in both
// sceNetSetsockopt and sceNetGetsockoptImpl.
constexpr std::array<OptionRecord, 39> OptionTable{{
    {SolSocket, Opt::ReuseAddr, true, true, Kind::All, false, false, false},
    {SolSocket, Opt::KeepAlive, true, true, TcpP2PStream, false, false, false},
    {SolSocket, Opt::Broadcast, true, true, UdpP2PDatagram, true, false, false},
    {SolSocket, Opt::Linger, true, true, TcpP2PStream, false, false, false},
    {SolSocket, Opt::ReusePort, true, true, Kind::All, false, true, false},
    {SolSocket, Opt::SndBuf, true, true, Kind::All, false, false, false},
    {SolSocket, Opt::RcvBuf, true, true, Kind::All, false, false, false},
    {SolSocket, Opt::SndTimeoBsd, true, true, Kind::All, false, false, false},
    {SolSocket, Opt::RcvTimeoBsd, true, true, Kind::All, false, false, false},
    {SolSocket, Opt::Error, true, false, Kind::All, false, false, false},
    {SolSocket, Opt::Type, true, false, Kind::All, false, false, false},
    {SolSocket, Opt::SndTimeo, true, true, Kind::All, false, false, false},
    {SolSocket, Opt::RcvTimeo, true, true, Kind::All, false, false, false},
    {SolSocket, Opt::ErrorEx, true, false, Kind::All, false, false, false},
    {SolSocket, Opt::AcceptTimeo, true, true, Kind::All, false, false, false},
    {SolSocket, Opt::ConnectTimeo, true, true, Kind::All, false, false, false},
    {SolSocket, Opt::Nbio, true, true, Kind::All, false, false, false},
    {SolSocket, Opt::Policy, true, true, Kind::All, false, false, false},
    {SolSocket, Opt::Name, false, true, Kind::All, false, false, false},
    {SolSocket, Opt::Priority, true, true, Kind::All, false, false, false},
    {SolSocket, Opt::OnesBcast, true, true, Kind::All, false, true, false},
    {SolSocket, Opt::UseCrypto, true, true, P2P, false, false, false},
    {SolSocket, Opt::UseSignature, true, true, P2P, false, false, false},
    {IpProtoIp, Opt::HdrIncl, true, true, Kind::Raw, false, false, false},
    {IpProtoIp, Opt::Tos, true, true, Kind::All, false, false, false},
    {IpProtoIp, Opt::Ttl, true, true, Kind::All, false, false, false},
    {IpProtoIp, Opt::MulticastIf, true, true, Kind::Udp, false, false, false},
    {IpProtoIp, Opt::MulticastTtl, true, true, Kind::Udp | Kind::Raw, false, false, true},
    {IpProtoIp, Opt::MulticastLoop, true, true, Kind::Udp | Kind::Raw, false, false, true},
    {IpProtoIp, Opt::AddMembership, false, true, Kind::Udp | Kind::Raw, false, false, false},
    {IpProtoIp, Opt::DropMembership, false, true, Kind::Udp | Kind::Raw, false, false, false},
    {IpProtoIp, Opt::TtlChk, true, true, TcpUdpP2P, true, true, false},
    {IpProtoIp, Opt::MaxTtl, true, false, TcpUdpP2P, false, true, false},
    {IpProtoIp, Opt::DontFrag, true, true, Kind::Udp | Kind::Raw | Kind::P2PDatagram, false, true,
     false},
    {IpProtoTcp, Opt::NoDelay, true, true, TcpP2PStream, false, false, false},
    {IpProtoTcp, Opt::MaxSeg, true, true, TcpP2PStream, false, false, false},
    {IpProtoTcp, Opt::MssToAdvertise, true, true, TcpP2PStream, false, true, false},
    {IpProtoTcp, Opt::KeepListen, true, true, Kind::Tcp, false, true, false},
    {IpProtoUdp, Opt::SndOnSuspend, true, true, Kind::Udp, false, true, false},
}};

// Null means that the option is unknown at this level, which both option calls answer with
// ENOPROTOOPT.
const OptionRecord* FindOption(std::int32_t level, std::int32_t option) {
    for (const OptionRecord& record : OptionTable) {
        if (record.level == level && record.option == option) {
            return &record;
        }
    }
    return nullptr;
}

// Gives exactly one bit, to be tested against an option's `kinds`. A host socket that is neither
// stream nor datagram counts as raw.
std::uint8_t KindOf(const Core::Net::SocketInfo& info) {
    if (info.p2p) {
        return info.type == SOCK_STREAM ? Kind::P2PStream : Kind::P2PDatagram;
    }
    if (info.type == SOCK_STREAM) {
        return Kind::Tcp;
    }
    return info.type == SOCK_DGRAM ? Kind::Udp : Kind::Raw;
}

// The value that the game set earlier, or what it should see before it has set one. A P2P stream
// has no TCP underneath, so it reports NoDelay as 1 and MaxSeg as 1200, where a host socket falls
// back to 0 for both; the TTL default is 64.
std::int32_t RecordedValue(const Core::Net::SocketAttributes& attributes, bool p2p,
                           std::int32_t level, std::int32_t option) {
    const auto found = attributes.options.find({level, option});
    if (found != attributes.options.end()) {
        return found->second;
    }
    if (level == IpProtoTcp && option == Opt::NoDelay) {
        return p2p ? 1 : 0;
    }
    if (level == IpProtoTcp && option == Opt::MaxSeg) {
        return p2p ? 1200 : 0;
    }
    if (level == IpProtoIp && option == Opt::Ttl) {
        return 64;
    }
    if (level == IpProtoIp && (option == Opt::MulticastTtl || option == Opt::MulticastLoop)) {
        return 1;
    }
    return 0;
}

// Remembers a value without asking the host; RecordedValue finds it again under the same pair. A
// second set replaces the first.
std::int32_t Record(OrbisNetId s, std::int32_t level, std::int32_t option, std::int32_t value,
                    CallSite location = CallSite::current()) {
    const Result changed =
        Core::Net::ModifySocketAttributes(s, [&](Core::Net::SocketAttributes& attributes) {
            attributes.options[{level, option}] = value;
        });
    if (!changed.ok()) {
        return NetFail(changed.error, true, location);
    }
    return 0;
}

// For calls whose success is a plain 0: the value inside the Result is dropped.
std::int32_t FromResult(const Result& result, CallSite location = CallSite::current()) {
    if (!result.ok()) {
        return NetFail(result.error, true, location);
    }
    return 0;
}

// Joins or leaves a multicast group. Some joins come before the bind and are refused by the host;
// they wait in pending_memberships until ApplyPendingMemberships runs after the bind.
std::int32_t SetMembership(OrbisNetId s, bool add, const HostOption& host, const void* value,
                           std::uint32_t length, CallSite location = CallSite::current()) {
    if (value == nullptr || length < 8 || !CanRead(value, 8)) {
        return NetFail(EINVAL_, false, location);
    }
    // The entry is copied because a queued join outlives this call and the guest's memory may
    // change by then.
    std::array<std::uint8_t, 8> entry;
    std::memcpy(entry.data(), value, 8);
    // Leaving a group whose join is still waiting just removes it from the queue. The host has not
    // joined it, so asking the host to leave would fail.
    if (!add) {
        bool found = false;
        Core::Net::ModifySocketAttributes(s, [&](Core::Net::SocketAttributes& attributes) {
            found = std::erase(attributes.pending_memberships, entry) > 0;
        });
        if (found) {
            return 0;
        }
    }
    const Result set = Core::Net::SetHostOption(s, static_cast<int>(host.level),
                                                static_cast<int>(host.option), entry.data(), 8);
    if (set.ok()) {
        return 0;
    }
    // The error is a host number compared with a guest constant; that works because EINVAL is 22
    // in both numberings.
    if (add && set.error == EINVAL_) {
        sockaddr_storage name{};
        std::uint32_t name_length = 128;
        const Result named =
            Core::Net::GetSockName(s, reinterpret_cast<sockaddr*>(&name), &name_length);
        // The socket counts as unbound when its name cannot be read or its port is 0. On a bound
        // socket the EINVAL has another cause and is reported as it is.
        bool unbound = !named.ok();
        if (named.ok() && name.ss_family == AF_INET) {
            unbound = reinterpret_cast<const sockaddr_in*>(&name)->sin_port == 0;
        } else if (named.ok() && name.ss_family == AF_INET6) {
            unbound = reinterpret_cast<const sockaddr_in6*>(&name)->sin6_port == 0;
        }
        if (unbound) {
            const Result queued =
                Core::Net::ModifySocketAttributes(s, [&](Core::Net::SocketAttributes& attributes) {
                    attributes.pending_memberships.push_back(entry);
                });
            return FromResult(queued, location);
        }
    }
    return NetFail(set.error, true, location);
}

// Checks the 40-byte record: the enable word at offset 0, 8-byte fields at 8 and 24, and a size at
// 32. With enable set both fields must be nonzero and the size between 1 and 512. Just the on or
// off state is kept, which is what connect looks at.
std::int32_t SetSendOnSuspend(OrbisNetId s, const Core::Net::SocketInfo& info, const void* value,
                              std::uint32_t length, CallSite location = CallSite::current()) {
    if (value == nullptr || length < 40 || !CanRead(value, 40)) {
        return NetFail(EINVAL_, false, location);
    }
    const auto* raw = Bytes(value);
    std::uint32_t enable = 0;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::uint32_t size = 0;
    std::memcpy(&enable, raw, 4);
    std::memcpy(&first, raw + 8, 8);
    std::memcpy(&second, raw + 24, 8);
    std::memcpy(&size, raw + 32, 4);
    if (enable != 0) {
        if (first == 0 || second == 0 || size < 1 || size > 512) {
            return NetFail(EINVAL_, false, location);
        }
        // The counterpart of the test in sceNetConnect. Turning the option off is allowed on a
        // connected socket, since this test sits inside the enable branch.
        if (info.connected) {
            return NetFail(EPROCUNAVAIL_, false, location);
        }
    }
    return Record(s, IpProtoUdp, Opt::SndOnSuspend, enable != 0 ? 1 : 0, location);
}

// The integer writer of the get.
std::int32_t WriteInteger(std::int64_t value, void* out, std::uint32_t* length,
                          CallSite location = CallSite::current()) {
    // Fewer than 4 bytes of room is an error rather than a shortened value; with more room, 4
    // bytes are written and the length is set to 4.
    if (*length < 4) {
        return NetFail(EINVAL_, false, location);
    }
    // Timeouts are kept in 64 bits: one of 3000 seconds is 3000000000 microseconds and is reported
    // as 2147483647 instead of wrapping to a negative number.
    const auto clamped =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
    std::memcpy(out, &clamped, 4);
    *length = 4;
    return 0;
}

std::int32_t WriteTimeval(std::int64_t microseconds, void* out, std::uint32_t* length,
                          CallSite location = CallSite::current()) {
    if (*length < 16) {
        return NetFail(EINVAL_, false, location);
    }
    // Whole seconds, then the remaining microseconds: 2500000 becomes {2, 500000}. As two 64-bit
    // numbers they fill the 16 bytes required above.
    const std::int64_t parts[2] = {microseconds / 1000000, microseconds % 1000000};
    std::memcpy(out, parts, 16);
    *length = 16;
    return 0;
}

} // namespace

// After the pointer, socket and table checks, an option takes one of three ways: a case of its
// own, the socket's attributes, or the host under the converted number. Cases that end with
// `break`, and options without a case, go on to the general part below the switch.
std::int32_t sceNetSetsockopt(OrbisNetId s, std::int32_t level, std::int32_t option,
                              const void* value, std::uint32_t length) {
    // Worked out once before the logging, so that the log line does not touch unreadable memory.
    const bool readable = value != nullptr && CanRead(value, length);
    if (readable && length >= 4) {
        std::int32_t shown = 0;
        std::memcpy(&shown, value, 4);
        LOG_DEBUG(Lib_Net, "s = {}, {} = {} (optlen {})", s,
                  DescribeSocketOption(static_cast<std::uint32_t>(level),
                                       static_cast<std::uint32_t>(option)),
                  shown, length);
    } else {
        LOG_DEBUG(Lib_Net, "s = {}, {} (optlen {})", s,
                  DescribeSocketOption(static_cast<std::uint32_t>(level),
                                       static_cast<std::uint32_t>(option)),
                  length);
    }
    // Null with length 0 is let through; the options that need a value refuse it later because
    // `given` stays false.
    if (value == nullptr && length != 0) {
        return NetFail(EFAULT_, false);
    }
    if (value != nullptr && !readable) {
        return NetFail(EFAULT_, false);
    }
    Core::Net::SocketInfo info;
    if (const Result got = Core::Net::GetSocketInfo(s, &info); !got.ok()) {
        return NetFail(got.error, true);
    }
    const OptionRecord* record = FindOption(level, option);
    if (record == nullptr || !record->set_allowed) {
        return NetFail(ENOPROTOOPT_, false);
    }
    // `v` is the integer value and `given` says whether there was one. One byte is enough for the
    // options marked `byte_value`, so a multicast TTL may come as a single 0x05; two or three
    // bytes do not count as a value.
    bool given = false;
    std::int32_t v = 0;
    if (value != nullptr && length >= 4) {
        std::memcpy(&v, value, 4);
        given = true;
    } else if (value != nullptr && length == 1 && record->byte_value) {
        v = *Bytes(value);
        given = true;
    }
    // The option exists but does not fit this kind of socket. Broadcast on a TCP socket, for
    // example, is tolerated and just remembered, while Linger on a UDP socket is refused.
    if ((record->kinds & KindOf(info)) == 0) {
        if (record->tolerated) {
            return given ? Record(s, level, option, v) : 0;
        }
        return NetFail(EPROCUNAVAIL_, false);
    }
    const bool host_socket = !info.p2p;
    if (level == SolSocket) {
        switch (option) {
        case Opt::Nbio:
            return given ? FromResult(Core::Net::SetNonBlocking(s, v != 0))
                         : NetFail(EINVAL_, false);
        case Opt::ReuseAddr:
            return given ? FromResult(Core::Net::SetReuseAddress(s, v != 0))
                         : NetFail(EINVAL_, false);
        case Opt::ReusePort:
            if (!given) {
                return NetFail(EINVAL_, false);
            }
            // On a P2P socket the flag is just recorded, since there is no host socket to set it
            // on. On a host socket it is recorded after the host has accepted it.
            if (host_socket) {
                if (const Result set = Core::Net::SetReusePort(s, v != 0); !set.ok()) {
                    return NetFail(set.error, true);
                }
            }
            return Record(s, level, option, v);
        case Opt::SndTimeo:
        case Opt::RcvTimeo:
        case Opt::AcceptTimeo:
        case Opt::ConnectTimeo: {
            if (!given) {
                return NetFail(EINVAL_, false);
            }
            // The value is in microseconds; a negative one is taken as 0.
            const std::int64_t us = std::max(v, 0);
            // The four setters have the same signature, so the option merely picks the function
            // and one call serves them all.
            const auto setter = option == Opt::SndTimeo      ? Core::Net::SetSendTimeout
                                : option == Opt::RcvTimeo    ? Core::Net::SetReceiveTimeout
                                : option == Opt::AcceptTimeo ? Core::Net::SetAcceptTimeout
                                                             : Core::Net::SetConnectTimeout;
            return FromResult(setter(s, us));
        }
        case Opt::SndTimeoBsd:
        case Opt::RcvTimeoBsd: {
            // The BSD form passes seconds and microseconds as two 64-bit numbers, 16 bytes in all.
            if (value == nullptr || length < 16) {
                return NetFail(EINVAL_, false);
            }
            std::int64_t parts[2];
            std::memcpy(parts, value, 16);
            // The unsigned conversion refuses a negative microsecond part together with one of a
            // million or more; 999999 is the largest that passes.
            if (parts[0] < 0 || static_cast<std::uint64_t>(parts[1]) >= 1000000) {
                return NetFail(EINVAL_, false);
            }
            // The limit is computed by division before multiplying, so the multiplication cannot
            // overflow. {2, 500000} gives 2500000, and a number of seconds beyond the range is cut
            // to INT64_MAX.
            const std::int64_t us = parts[0] > (INT64_MAX - parts[1]) / 1000000
                                        ? INT64_MAX
                                        : parts[0] * 1000000 + parts[1];
            return FromResult(option == Opt::SndTimeoBsd ? Core::Net::SetSendTimeout(s, us)
                                                         : Core::Net::SetReceiveTimeout(s, us));
        }
        case Opt::SndBuf:
        case Opt::RcvBuf: {
            // The size must be positive: 0 in the attributes means that none was set, and readers
            // then use the default.
            if (!given || v <= 0) {
                return NetFail(EINVAL_, false);
            }
            // The capped value is what the game reads back and what the host is given: a request
            // for 1000000 bytes is stored as 524288.
            v = std::min(v, 524288);
            const bool send = option == Opt::SndBuf;
            const Result stored =
                Core::Net::ModifySocketAttributes(s, [&](Core::Net::SocketAttributes& attributes) {
                    (send ? attributes.send_buffer : attributes.receive_buffer) = v;
                });
            if (!stored.ok()) {
                return NetFail(stored.error, true);
            }
            // For P2P and raw sockets the stored number is all there is. TCP and UDP sockets leave
            // the switch with `v` already capped and set the host's buffer in the general part as
            // well.
            if (info.p2p || (info.type != SOCK_STREAM && info.type != SOCK_DGRAM)) {
                return 0;
            }
            break;
        }
        case Opt::Policy:
        case Opt::Priority: {
            const bool policy = option == Opt::Policy;
            // The policy runs from -1 to 15 and the priority from 8 to 23, both ends included.
            if (!given || (policy ? (v < -1 || v > 15) : (v < 8 || v > 23))) {
                return NetFail(EINVAL_, false);
            }
            return FromResult(
                Core::Net::ModifySocketAttributes(s, [&](Core::Net::SocketAttributes& attributes) {
                    (policy ? attributes.policy : attributes.priority) = v;
                }));
        }
        case Opt::Name: {
            std::size_t measured = 0;
            if (value != nullptr) {
                const char* text = static_cast<const char*>(value);
                // The text need not end in a zero: without one the whole length is the name. 31
                // characters pass and 32 are refused, the same limit as when a socket is created.
                measured = static_cast<std::size_t>(std::find(text, text + length, '\0') - text);
                if (measured >= 32) {
                    return NetFail(ENAMETOOLONG_, false);
                }
            }
            return FromResult(
                Core::Net::ModifySocketAttributes(s, [&](Core::Net::SocketAttributes& attributes) {
                    attributes.name.fill(0);
                    if (measured != 0) {
                        std::memcpy(attributes.name.data(), value, measured);
                    }
                }));
        }
        case Opt::OnesBcast:
            return given ? Record(s, level, option, v) : NetFail(EINVAL_, false);
        case Opt::UseCrypto:
        case Opt::UseSignature: {
            if (!given) {
                return NetFail(EINVAL_, false);
            }
            bool encrypt = false;
            bool authenticate = false;
            // The setter takes both protections at once, so the current pair is read first and one
            // half is changed. Otherwise, turning on encryption would reset the signature setting.
            if (const Result got = Core::Net::GetP2PProtection(s, &encrypt, &authenticate);
                !got.ok()) {
                return NetFail(got.error, true);
            }
            (option == Opt::UseCrypto ? encrypt : authenticate) = v != 0;
            return FromResult(Core::Net::SetP2PProtection(s, encrypt, authenticate));
        }
        default:
            break;
        }
    } else if (level == IpProtoUdp && option == Opt::SndOnSuspend) {
        // Has its own record layout, so it leaves before the general part, which deals in integers
        // and host options.
        return SetSendOnSuspend(s, info, value, length);
    } else if (level == IpProtoTcp && option == Opt::MssToAdvertise) {
        // Values from 1 to 215 are refused; 0 and 216 pass and are recorded further down.
        if (!given || (v >= 1 && v <= 215)) {
            return NetFail(EINVAL_, false);
        }
    }
    // The general treatment.
    const HostOption host =
        ConvertSocketOption(static_cast<std::uint32_t>(level), static_cast<std::uint32_t>(option));
    // Linger takes two 32-bit words, and a P2P socket has no host option to hold them. The
    // attributes map stores one integer per key, so the second word goes under the negated option
    // number, which is no option in the table.
    if (level == SolSocket && option == Opt::Linger && info.p2p) {
        if (length < 8) {
            return NetFail(EINVAL_, false);
        }
        std::int32_t words[2];
        std::memcpy(words, value, 8);
        return FromResult(
            Core::Net::ModifySocketAttributes(s, [&](Core::Net::SocketAttributes& attributes) {
                attributes.options[{SolSocket, Opt::Linger}] = words[0];
                attributes.options[{SolSocket, -Opt::Linger}] = words[1];
            }));
    }
    // Options that the host cannot or should not take are remembered instead, and a get then
    // answers from the record.
    if (info.p2p || !host.supported || record->record_only) {
        if (!given) {
            return NetFail(EINVAL_, false);
        }
        // Although the table marks this option as recorded, a host socket also has the host's own
        // setting changed, to 2 for on and 0 for off. It is recorded only if that succeeds.
        if (level == IpProtoIp && option == Opt::DontFrag && host_socket) {
            const std::int32_t discover = v != 0 ? 2 : 0;
            if (const Result set = Core::Net::SetHostOption(s, 0, 10, &discover, 4); !set.ok()) {
                return NetFail(set.error, true);
            }
        }
        return Record(s, level, option, v);
    }
    // The converter's `value_kind` tells the form of the value: 0 is one integer, 1 is an 8-byte
    // pair as Linger uses, and 2 is a block passed on with the length the game gave.
    switch (host.value_kind) {
    case 0:
        if (!given) {
            return NetFail(EINVAL_, false);
        }
        // Passes `v` and not the guest's pointer, so a one-byte value arrives widened and a buffer
        // size arrives capped.
        return FromResult(Core::Net::SetHostOption(s, static_cast<int>(host.level),
                                                   static_cast<int>(host.option), &v, 4));
    case 1:
        if (value == nullptr || length < 8) {
            return NetFail(EINVAL_, false);
        }
        return FromResult(Core::Net::SetHostOption(s, static_cast<int>(host.level),
                                                   static_cast<int>(host.option), value, 8));
    case 2:
        // Group joins and leaves need the waiting queue, so they do not go straight to the host
        // like other blocks.
        if (level == IpProtoIp && (option == Opt::AddMembership || option == Opt::DropMembership)) {
            return SetMembership(s, option == Opt::AddMembership, host, value, length);
        }
        return FromResult(Core::Net::SetHostOption(s, static_cast<int>(host.level),
                                                   static_cast<int>(host.option), value, length));
    default:
        return NetFail(ENOPROTOOPT_, false);
    }
}

// Called by sceNetBind after a successful host bind. Taking the queue out with a swap empties it
// in the same step, so a later bind does not repeat the joins, and the host calls run outside the
// attribute callback.
void ApplyPendingMemberships(OrbisNetId s) {
    std::vector<std::array<std::uint8_t, 8>> pending;
    Core::Net::ModifySocketAttributes(s, [&](Core::Net::SocketAttributes& attributes) {
        pending.swap(attributes.pending_memberships);
    });
    for (const auto& entry : pending) {
        // A failed join is logged but does not undo the bind, which has succeeded by now; the
        // remaining entries are still tried.
        const Result joined = Core::Net::SetHostOption(s, 0, 35, entry.data(), 8);
        if (!joined.ok()) {
            LOG_WARNING(Lib_Net, "multicast join after bind failed: {}", joined.error);
        }
    }
}

// Mirrors the set: the table checks come first, then options with an answer of their own, then
// recorded values, and last the host. `*length` is the room on entry and the number of bytes
// written on return.
std::int32_t sceNetGetsockoptImpl(OrbisNetId s, std::int32_t level, std::int32_t option,
                                  void* value, std::uint32_t* length) {
    if (value == nullptr || length == nullptr || !CanWrite(length, sizeof(*length)) ||
        !CanWrite(value, *length)) {
        return NetFail(EFAULT_, false);
    }
    Core::Net::SocketInfo info;
    // The last argument of the query is true for the two error options and false for the others,
    // so asking for another option does not count as reading the pending error.
    if (const Result got = Core::Net::GetSocketInfo(
            s, &info, level == SolSocket && (option == Opt::Error || option == Opt::ErrorEx));
        !got.ok()) {
        return NetFail(got.error, true);
    }
    const OptionRecord* record = FindOption(level, option);
    if (record == nullptr || !record->get_allowed) {
        return NetFail(ENOPROTOOPT_, false);
    }
    Core::Net::SocketAttributes attributes;
    Core::Net::GetSocketAttributes(s, &attributes);
    // A tolerated option answers with what a set on this socket recorded, or with the default.
    if ((record->kinds & KindOf(info)) == 0) {
        if (record->tolerated) {
            return WriteInteger(RecordedValue(attributes, info.p2p, level, option), value, length);
        }
        return NetFail(EPROCUNAVAIL_, false);
    }
    if (level == SolSocket) {
        switch (option) {
        // Answers with the size the game set, not the host's: Linux reports twice the requested
        // size for SO_SNDBUF, which the game would not expect.
        case Opt::SndBuf:
            return WriteInteger(attributes.send_buffer != 0 ? attributes.send_buffer
                                                            : DefaultSendBufferSize(info.type),
                                value, length);
        case Opt::RcvBuf:
            return WriteInteger(attributes.receive_buffer != 0
                                    ? attributes.receive_buffer
                                    : DefaultReceiveBufferSize(info.type),
                                value, length);
        case Opt::SndTimeoBsd:
            return WriteTimeval(info.send_timeout, value, length);
        case Opt::RcvTimeoBsd:
            return WriteTimeval(info.receive_timeout, value, length);
        // Error gives the bare guest number, or 0 when nothing is pending, while ErrorEx gives the
        // same error as a full status code.
        case Opt::Error:
            return WriteInteger(info.pending_error != 0 ? MapNetError(info.pending_error) : 0,
                                value, length);
        case Opt::ErrorEx:
            return WriteInteger(info.pending_error != 0 ? Status(MapNetError(info.pending_error))
                                                        : 0,
                                value, length);
        case Opt::Type:
            return WriteInteger(GuestSocketType(info.type, info.p2p), value, length);
        case Opt::ReuseAddr:
            return WriteInteger(info.reuse_address ? 1 : 0, value, length);
        case Opt::Nbio:
            return WriteInteger(info.nonblocking ? 1 : 0, value, length);
        // The same timeout can be read in two forms: here as one integer, cut off at the 32-bit
        // limit, and through the BSD option as seconds and microseconds.
        case Opt::SndTimeo:
            return WriteInteger(info.send_timeout, value, length);
        case Opt::RcvTimeo:
            return WriteInteger(info.receive_timeout, value, length);
        case Opt::AcceptTimeo:
            return WriteInteger(info.accept_timeout, value, length);
        case Opt::ConnectTimeo:
            return WriteInteger(info.connect_timeout, value, length);
        case Opt::Policy:
            return WriteInteger(attributes.policy, value, length);
        case Opt::Priority:
            return WriteInteger(attributes.priority, value, length);
        case Opt::UseCrypto:
        case Opt::UseSignature: {
            bool encrypt = false;
            bool authenticate = false;
            // Reads both protections with one query and answers with the one asked for.
            if (const Result got = Core::Net::GetP2PProtection(s, &encrypt, &authenticate);
                !got.ok()) {
                return NetFail(got.error, true);
            }
            return WriteInteger((option == Opt::UseCrypto ? encrypt : authenticate) ? 1 : 0, value,
                                length);
        }
        default:
            break;
        }
    }
    if (level == IpProtoUdp && option == Opt::SndOnSuspend) {
        if (*length < 40) {
            return NetFail(EINVAL_, false);
        }
        // Only the enable word was kept by the set, so the other 36 bytes of the record come back
        // as zero.
        std::uint8_t out[40] = {};
        const std::int32_t enable = RecordedValue(attributes, info.p2p, level, option);
        std::memcpy(out, &enable, 4);
        std::memcpy(value, out, 40);
        *length = 40;
        return 0;
    }
    const HostOption host =
        ConvertSocketOption(static_cast<std::uint32_t>(level), static_cast<std::uint32_t>(option));
    // Reads back the two words that the set stored under Linger and its negated number; without a
    // set both are 0.
    if (level == SolSocket && option == Opt::Linger && info.p2p) {
        if (*length < 8) {
            return NetFail(EINVAL_, false);
        }
        const std::int32_t words[2] = {RecordedValue(attributes, true, SolSocket, Opt::Linger),
                                       RecordedValue(attributes, true, SolSocket, -Opt::Linger)};
        std::memcpy(value, words, 8);
        *length = 8;
        return 0;
    }
    if (info.p2p || !host.supported || record->record_only) {
        const std::int32_t recorded = RecordedValue(attributes, info.p2p, level, option);
        // A buffer of exactly one byte gets the low byte of the value and its length stays 1. With
        // more room the answer is a 4-byte integer.
        if (record->byte_value && *length == 1) {
            *static_cast<std::uint8_t*>(value) = static_cast<std::uint8_t>(recorded);
            return 0;
        }
        return WriteInteger(recorded, value, length);
    }
    switch (host.value_kind) {
    case 0: {
        // Starts at 0 so that a host option that fills fewer than 4 bytes leaves the upper ones
        // clear.
        std::int32_t v = 0;
        std::uint32_t size = 4;
        const Result got = Core::Net::GetHostOption(s, static_cast<int>(host.level),
                                                    static_cast<int>(host.option), &v, &size);
        if (!got.ok()) {
            return NetFail(got.error, true);
        }
        if (record->byte_value && *length == 1) {
            *static_cast<std::uint8_t*>(value) = static_cast<std::uint8_t>(v);
            return 0;
        }
        return WriteInteger(v, value, length);
    }
    case 1: {
        if (*length < 8) {
            return NetFail(EINVAL_, false);
        }
        // Read into a local first, so the game's buffer stays unchanged when the host refuses.
        std::uint8_t linger[8] = {};
        std::uint32_t size = 8;
        const Result got = Core::Net::GetHostOption(s, static_cast<int>(host.level),
                                                    static_cast<int>(host.option), linger, &size);
        if (!got.ok()) {
            return NetFail(got.error, true);
        }
        std::memcpy(value, linger, 8);
        *length = 8;
        return 0;
    }
    // The host writes straight into the game's buffer, whose writability was checked at the top.
    // `size` limits it to the given room and then holds the actual length.
    case 2: {
        std::uint32_t size = *length;
        const Result got = Core::Net::GetHostOption(s, static_cast<int>(host.level),
                                                    static_cast<int>(host.option), value, &size);
        if (!got.ok()) {
            return NetFail(got.error, true);
        }
        *length = size;
        return 0;
    }
    default:
        return NetFail(ENOPROTOOPT_, false);
    }
}

std::int32_t sceNetGetsockopt(OrbisNetId s, std::int32_t level, std::int32_t option, void* value,
                              std::uint32_t* length) {
    const std::int32_t result = sceNetGetsockoptImpl(s, level, option, value, length);
    const std::string option_text =
        DescribeSocketOption(static_cast<std::uint32_t>(level), static_cast<std::uint32_t>(option));
    // The failure case comes first because a failed call may have been given a null `length`;
    // after success the pointer is known to be valid and can be read below.
    if (result < 0) {
        LOG_DEBUG(Lib_Net, "s = {}, {} -> {}", s, option_text,
                  ResultText(static_cast<std::uint32_t>(result)));
    } else if (*length >= 4) {
        std::int32_t shown = 0;
        std::memcpy(&shown, value, 4);
        LOG_DEBUG(Lib_Net, "s = {}, {} -> {}", s, option_text, shown);
    } else {
        LOG_DEBUG(Lib_Net, "s = {}, {} -> ok", s, option_text);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Start, epoll, ioctl

namespace {
// The host is examined once per process. The flag starts as true and is changed inside call_once
// alone, so threads that come later see the finished result.
std::once_flag g_init_once;
bool g_host_networking = true;
} // namespace

std::int32_t sceNetInit() {
    LOG_INFO(Lib_Net, "called");
    std::call_once(g_init_once, [] { g_host_networking = Host::HostNetworkAvailable(); });
    // Logged at each init, but the answer stays 0: the game goes on, and its socket calls report
    // their own errors.
    if (!g_host_networking) {
        LOG_ERROR(Lib_Net, "host networking could not be initialized");
    }
    return 0;
}

std::int32_t sceNetTerm() {
    LOG_INFO(Lib_Net, "called");
    return 0;
}

std::int32_t sceNetEmulationGet() {
    LOG_WARNING(Lib_Net, "network emulation is not available on retail units");
    return NetFail(EOPNOTSUPP_, false);
}

std::int32_t sceNetEmulationSet() {
    LOG_WARNING(Lib_Net, "network emulation is not available on retail units");
    return NetFail(EOPNOTSUPP_, false);
}

OrbisNetId sceNetEpollCreate(const char* name, std::int32_t flags) {
    LOG_DEBUG(Lib_Net, "name = {}, flags = {:#x}", GuestText(name, 32), flags);
    if (flags != 0) {
        return NetFail(EINVAL_, false);
    }
    // The name is checked and logged but not kept: CreateEpoll takes no name.
    if (name != nullptr && BoundedLength(name, 32) >= 32) {
        return NetFail(ENAMETOOLONG_, false);
    }
    const Result created = Core::Net::CreateEpoll();
    if (!created.ok()) {
        return NetFail(created.error, true);
    }
    return static_cast<OrbisNetId>(created.value);
}

// Validates the operation and the event, then the two descriptors, and changes the watch last. The
// guest numbers operations from 1 (add, modify, delete); Core::Net counts from 0.
std::int32_t sceNetEpollControl(OrbisNetId eid, std::int32_t op, OrbisNetId id,
                                OrbisNetEpollEvent* event) {
    // Tested up front because the log line already reads the event. The game's pointer is judged
    // again below, where null and unreadable lead to different errors.
    const bool event_readable = CanRead(event, sizeof(*event));
    LOG_DEBUG(Lib_Net, "eid = {}, op = {}, id = {}, events = {}", eid,
              op == 1   ? "ADD"
              : op == 2 ? "MOD"
              : op == 3 ? "DEL"
                        : "invalid",
              id, event_readable ? DescribeEpollEvents(event->events) : std::string{"none"});
    if (op < 1 || op > 3) {
        return NetFail(EINVAL_, false);
    }
    // Add and modify need an event; delete must come without one.
    if ((op != 3 && event == nullptr) || (op == 3 && event != nullptr)) {
        return NetFail(EINVAL_, false);
    }
    if (event != nullptr && !event_readable) {
        return NetFail(EFAULT_, false);
    }
    const auto kind = Core::Net::GetObjectKind(id);
    // `eid` must be an epoll object and `id` must exist at all; either failing is EBADF.
    if (Core::Net::GetObjectKind(eid) != Core::Net::ObjectKind::Epoll || !kind) {
        return NetFail(EBADF_, false);
    }
    // Watching one epoll object through another is not allowed.
    if (kind == Core::Net::ObjectKind::Epoll) {
        return NetFail(EPERM_, false);
    }
    std::uint32_t events = 0;
    std::uint64_t data = 0;
    if (event != nullptr) {
        // An event that asks for nothing is refused. Of the others, the two lowest bits are
        // translated and further bits are dropped.
        if (event->events == 0) {
            return NetFail(EINVAL_, false);
        }
        events = ToInternalEvents(event->events & 0x3);
        data = event->data;
    }
    Result result = Core::Net::ControlEpoll(eid, op - 1, id, events, data);
    // Modifying a watch that does not exist adds it instead. A repeated ENOENT, such as a delete
    // of an id that was not watched, becomes EBADF below.
    if (op == 2 && result.error == Host::ErrENOENT) {
        result = Core::Net::ControlEpoll(eid, Core::Net::EpollAdd, id, events, data);
    }
    if (result.error == Host::ErrENOENT) {
        return NetFail(EBADF_, false);
    }
    if (!result.ok()) {
        return NetFail(result.error, true);
    }
    return static_cast<std::int32_t>(result.value);
}

// Waits into an array of its own and translates the reports for the game afterwards. An answer of
// 0 means that nothing was ready within the timeout.
std::int32_t sceNetEpollWait(OrbisNetId eid, OrbisNetEpollEvent* events, std::int32_t maxevents,
                             std::int32_t timeout) {
    if (Core::Net::GetObjectKind(eid) != Core::Net::ObjectKind::Epoll) {
        return NetFail(EBADF_, false);
    }
    if (events == nullptr || maxevents <= 0) {
        return NetFail(EINVAL_, false);
    }
    // At most 256 events are handed out per call, matching the array below, so `maxevents` of 1000
    // needs room for just 256.
    const auto n = static_cast<std::uint32_t>(std::min(maxevents, 256));
    if (!CanWrite(events, sizeof(OrbisNetEpollEvent) * n)) {
        return NetFail(EFAULT_, false);
    }
    std::array<Core::Net::EpollReport, 256> reports{};
    // Each negative timeout is passed on as -1, so -5 and -1 behave alike.
    const Result waited = Core::Net::WaitEpoll(eid, reports.data(), n, timeout < 0 ? -1 : timeout);
    if (!waited.ok()) {
        return NetFail(waited.error, true);
    }
    for (std::int64_t i = 0; i < waited.value; ++i) {
        events[i].events = ToGuestEvents(reports[i].events);
        events[i].reserved = 0;
        // Widened through a signed 64-bit number, so the descriptor keeps its sign before it is
        // stored as unsigned.
        events[i].ident =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(reports[i].descriptor));
        events[i].data = reports[i].data;
    }
    return static_cast<std::int32_t>(waited.value);
}

std::int32_t sceNetEpollAbort(OrbisNetId eid, std::int32_t flags) {
    LOG_DEBUG(Lib_Net, "eid = {}, flags = {:#x}", eid, flags);
    if (Core::Net::GetObjectKind(eid) != Core::Net::ObjectKind::Epoll) {
        return NetFail(EBADF_, false);
    }
    // Accepts 0 and 1; the unsigned comparison also turns away negative flags.
    if (static_cast<std::uint32_t>(flags) >= 2) {
        return NetFail(EINVAL_, false);
    }
    return FromResult(Core::Net::AbortEpoll(eid, flags));
}

std::int32_t sceNetEpollDestroy(OrbisNetId eid) {
    LOG_DEBUG(Lib_Net, "eid = {}", eid);
    const auto kind = Core::Net::GetObjectKind(eid);
    // An id that exists but is something else is EPERM. An id that does not exist goes on to
    // CloseEpoll, and its error is reported.
    if (kind && kind != Core::Net::ObjectKind::Epoll) {
        return NetFail(EPERM_, false);
    }
    return FromResult(Core::Net::CloseEpoll(eid));
}

// P2P sockets take key commands and host sockets take two commands of their own; the kind of
// socket decides which set applies.
std::int32_t sceNetIoctl(OrbisNetId s, std::uint64_t cmd, void* arg) {
    LOG_DEBUG(Lib_Net, "s = {}, cmd = {:#x}", s, cmd);
    Core::Net::SocketInfo info;
    if (const Result got = Core::Net::GetSocketInfo(s, &info); !got.ok()) {
        return NetFail(got.error, true);
    }
    // Only the low 32 bits select the command, so a number that arrives sign-extended to 64 bits
    // still matches the constants below.
    const auto command = static_cast<std::uint32_t>(cmd);
    if (info.p2p) {
        // The key records are 36 bytes; an unreadable one is refused before the ioctl reads it.
        if (arg != nullptr && !CanWrite(arg, 36)) {
            return NetFail(EFAULT_, false);
        }
        // The keyring belongs to the library and not to the socket, so a key set through one P2P
        // socket applies to the others too. The running port is passed in network byte order.
        const std::uint32_t error = P2PKeyIoctl(*GetP2PKeyring(), htons(GetRunningP2PPort()),
                                                command, static_cast<std::uint8_t*>(arg));
        if (error != 0) {
            LOG_WARNING(Lib_Net, "P2P ioctl {:#x} failed: {}", cmd, error);
            return NetFail(error, false);
        }
        return 0;
    }
    // Writes the number of bytes waiting to be read as a 32-bit integer.
    if (command == 0x4004667F) {
        if (!CanWrite(arg, 4)) {
            return NetFail(EFAULT_, false);
        }
        const Result readable = Core::Net::BytesReadable(s);
        if (!readable.ok()) {
            return NetFail(readable.error, true);
        }
        const auto count = static_cast<std::int32_t>(readable.value);
        std::memcpy(arg, &count, 4);
        return 0;
    }
    // Switches non-blocking mode: nonzero turns it on, 0 turns it off. It ends in the same call as
    // the Nbio socket option.
    if (command == 0x8004667E) {
        if (!CanRead(arg, 4)) {
            return NetFail(EFAULT_, false);
        }
        std::int32_t on = 0;
        std::memcpy(&on, arg, 4);
        return FromResult(Core::Net::SetNonBlocking(s, on != 0));
    }
    LOG_WARNING(Lib_Net, "unsupported ioctl {:#x} on a non-P2P socket", cmd);
    return NetFail(EINVAL_, false);
}

// ---------------------------------------------------------------------------------------------
// Pools, memory, threads

namespace {

// Pool ids run from 3000 to 3030. The offset keeps them apart from 0, which CheckPoolId treats as
// an invalid argument.
constexpr std::int32_t FirstPoolId = 3000;
constexpr std::int32_t PoolCount = 31;

// A pool is bookkeeping only: the size is stored to be reported, and no memory is set aside for
// it. `users` counts the resolvers made in the pool.
struct PoolSlot {
    std::uint8_t in_use = 0;
    std::int32_t size = 0;
    std::int32_t users = 0;
};

// Read and changed with PoolLock held; the functions ending in Locked rely on their caller for
// that.
std::array<PoolSlot, PoolCount> g_pools;

// Null for an id out of range and for a free slot alike, so callers need one test. The pointer is
// good only while the lock is held, as another thread may destroy the pool after that.
PoolSlot* SlotOf(std::int32_t pool_id) {
    if (pool_id < FirstPoolId || pool_id >= FirstPoolId + PoolCount) {
        return nullptr;
    }
    PoolSlot& slot = g_pools[static_cast<std::size_t>(pool_id - FirstPoolId)];
    return slot.in_use != 0 ? &slot : nullptr;
}

} // namespace

// A function rather than a global, so the mutex exists from the first call on, whichever caller
// comes first. It is not recursive: code that holds it must use the Locked functions and not the
// exports, which lock it themselves.
std::mutex& PoolLock() {
    static std::mutex lock;
    return lock;
}

bool PoolInUseLocked(std::int32_t pool_id) {
    return SlotOf(pool_id) != nullptr;
}

// An unknown id is ignored, and the count stops at 0, so releasing a user too many does not drive
// it negative.
void ChangePoolUsersLocked(std::int32_t pool_id, std::int32_t delta) {
    if (PoolSlot* slot = SlotOf(pool_id)) {
        slot->users = std::max(0, slot->users + delta);
    }
}

std::int32_t sceNetPoolCreate(const char* name, std::int32_t size, std::int32_t flags) {
    LOG_INFO(Lib_Net, "name = {}, size = {}, flags = {:#x}", GuestText(name, 32), size, flags);
    // The create and destroy calls return the status code directly instead of going through
    // NetFail, as the socket calls do.
    if (name != nullptr && BoundedLength(name, 32) >= 32) {
        return Status(ENAMETOOLONG_);
    }
    // 4096 is the smallest size accepted; a negative size fails the same test.
    if (flags != 0 || size < 4096) {
        return Status(EINVAL_);
    }
    std::scoped_lock lock{PoolLock()};
    // Takes the lowest free slot, so the id of a destroyed pool is given out again: after 3000 and
    // 3001 exist and 3000 is destroyed, the next pool is 3000.
    for (std::int32_t i = 0; i < PoolCount; ++i) {
        PoolSlot& slot = g_pools[static_cast<std::size_t>(i)];
        if (slot.in_use == 0) {
            slot = {1, size, 0};
            return FirstPoolId + i;
        }
    }
    return Status(ENFILE_);
}

std::int32_t sceNetPoolDestroy(std::int32_t pool_id) {
    LOG_INFO(Lib_Net, "pool_id = {}", pool_id);
    std::scoped_lock lock{PoolLock()};
    PoolSlot* slot = SlotOf(pool_id);
    if (slot == nullptr) {
        return Status(EBADF_);
    }
    // A pool with resolvers still in it stays as it is. Otherwise the slot is zeroed as a whole,
    // which marks it free.
    if (slot->users > 0) {
        return Status(ENOTEMPTY_);
    }
    *slot = {};
    return 0;
}

std::int32_t sceNetGetMemoryPoolStats(std::int32_t pool_id, OrbisNetMemoryPoolStats* stats) {
    std::int64_t size = 0;
    {
        // The size is copied out and the lock released before the game's memory is touched. The id
        // is looked up before the pointer is judged, so a bad id wins over a null `stats`.
        std::scoped_lock lock{PoolLock()};
        const PoolSlot* slot = SlotOf(pool_id);
        if (slot == nullptr) {
            return NetFail(EBADF_, false);
        }
        size = slot->size;
    }
    if (stats == nullptr) {
        return NetFail(EINVAL_, false);
    }
    if (!CanWrite(stats, sizeof(*stats))) {
        return NetFail(EFAULT_, false);
    }
    // Size is the one figure kept per pool; the other fields are reported as 0.
    OrbisNetMemoryPoolStats out{};
    out.size = size;
    std::memcpy(stats, &out, sizeof(out));
    return 0;
}

// Returns a bare guest error number, not a status code: 0 for a live pool, EINVAL for id 0 and
// EBADF for an unknown id. Callers turn it into a status with NetFail, as NET_STUB_POOL does. The
// answer holds for the moment of the call, since the lock is gone on return.
std::int32_t CheckPoolId(std::int32_t pool_id, CallSite caller) {
    if (pool_id == 0) {
        return static_cast<std::int32_t>(EINVAL_);
    }
    {
        // The lock covers just the lookup, so the logging below runs without it.
        std::scoped_lock lock{PoolLock()};
        if (SlotOf(pool_id) != nullptr) {
            return 0;
        }
    }
    LOG_ERROR(Lib_Net, "{}: unknown memory pool id {}", ShortFunctionName(caller.function_name()),
              pool_id);
    return static_cast<std::int32_t>(EBADF_);
}

// Flag 0x2 asks for zeroed memory. The block comes from the host's heap and has to go back through
// sceNetMemoryFree; sizes of 0 and below give null.
void* sceNetMemoryAllocate(std::int64_t size, std::int32_t flags) {
    if (size <= 0) {
        return nullptr;
    }
    const auto bytes = static_cast<std::size_t>(size);
    return (flags & 0x2) != 0 ? std::calloc(1, bytes) : std::malloc(bytes);
}

void sceNetMemoryFree(void* p) {
    std::free(p);
}

namespace {

// The game's layout: two pointers, 8 unused bytes, and the flags at offset 24. Alignment makes
// sizeof 32, more than the 25 bytes the record really has, so its readability is checked by the
// offset of `flags`.
struct ThreadStart {
    void* (*entry)(void*);
    void* argument;
    std::uint8_t unused[8];
    std::uint8_t flags;
};

// What the thread needs of the game's record, copied before the create returns: the record is
// the caller's (often on its stack) and may be gone by the time the thread runs.
struct ThreadStartCopy {
    // Allocated by sceNetThreadCreate and owned by the new thread from the moment the create
    // succeeds.
    void* (*entry)(void*);
    void* argument;
    bool explicit_exit;
};

void* NetThreadEntry(void* start_copy) {
    // Copied to the stack and freed before the game's function runs, because that function may end
    // the thread itself and not come back here.
    const ThreadStartCopy start = *static_cast<const ThreadStartCopy*>(start_copy);
    delete static_cast<ThreadStartCopy*>(start_copy);
    const auto entry = start.entry;
    void* const argument = start.argument;
    const bool explicit_exit = start.explicit_exit;
    entry(argument);
    // With bit 0 of the record's flags set, the thread ends through an explicit exit call; without
    // it, by returning. The game's return value is dropped in both cases.
    if (explicit_exit) {
        Kernel::posix_pthread_exit(nullptr);
    }
    return nullptr;
}

} // namespace

std::int32_t sceNetThreadCreate(Kernel::Pthread** thread, void* start, const char* name) {
    if (start == nullptr) {
        return NetFail(EINVAL_, false);
    }
    // The record ends with its flags byte at 24.
    if (!CanRead(start, offsetof(ThreadStart, flags) + 1) ||
        (thread != nullptr && !CanWrite(thread, sizeof(*thread)))) {
        return NetFail(EFAULT_, false);
    }
    const auto* record = static_cast<const ThreadStart*>(start);
    // The copy is made before the thread exists. From a successful create on it must not be
    // touched here, as the new thread may already have freed it.
    auto* copy = new ThreadStartCopy{record->entry, record->argument, (record->flags & 1) != 0};
    Kernel::PthreadT created = nullptr;
    const int error =
        Kernel::posix_pthread_create_name_np(&created, nullptr, NetThreadEntry, copy, name);
    // No thread has taken over the copy, so it is freed here. The game gets the pthread error
    // added to 0x80020000, which for 22 is 0x80020016, and errno is set to ERETURN.
    if (error != 0) {
        delete copy;
        LOG_ERROR(Lib_Net, "thread '{}' not created: {}", GuestText(name, 32), error);
        *sceNetErrnoLoc() = static_cast<std::int32_t>(ERETURN_);
        return static_cast<std::int32_t>(0x80020000u + static_cast<std::uint32_t>(error));
    }
    if (thread != nullptr) {
        *thread = created;
    }
    return 0;
}

std::int32_t sceNetThreadJoin(Kernel::Pthread* thread) {
    // The thread's result is not collected; a failure is reported in the same form as a failed
    // create.
    const int error = Kernel::posix_pthread_join(thread, nullptr);
    if (error != 0) {
        *sceNetErrnoLoc() = static_cast<std::int32_t>(ERETURN_);
        return static_cast<std::int32_t>(0x80020000u + static_cast<std::uint32_t>(error));
    }
    return 0;
}

void sceNetThreadExit() {
    Kernel::posix_pthread_exit(nullptr);
}

std::int32_t sceNetUsleep(std::int32_t usec) {
    // A negative time would become a very long sleep once converted to unsigned.
    if (usec < 0) {
        return NetFail(EINVAL_, false);
    }
    return Kernel::sceKernelUsleep(static_cast<std::uint32_t>(usec));
}

// ---------------------------------------------------------------------------------------------
// Utilities

std::uint32_t sceNetHtonl(std::uint32_t x) {
    // Swaps in both directions, host to network and back, because the console and the host both
    // store the low byte first: 0x01020304 becomes 0x04030201. The other five functions do the
    // same for their widths.
    return __builtin_bswap32(x);
}
std::uint32_t sceNetNtohl(std::uint32_t x) {
    return __builtin_bswap32(x);
}
std::uint64_t sceNetHtonll(std::uint64_t x) {
    return __builtin_bswap64(x);
}
std::uint64_t sceNetNtohll(std::uint64_t x) {
    return __builtin_bswap64(x);
}
std::uint16_t sceNetHtons(std::uint16_t x) {
    return __builtin_bswap16(x);
}
std::uint16_t sceNetNtohs(std::uint16_t x) {
    return __builtin_bswap16(x);
}

// Failure is a null result with the reason in the guest's errno, so NetFail, which yields a status
// code, is not used. The guest numbers IPv6 as family 28 and Linux as 10, hence the translation
// before the host call.
const char* sceNetInetNtop(std::int32_t af, const void* src, char* dst, std::uint32_t size) {
    if (src == nullptr || dst == nullptr) {
        *sceNetErrnoLoc() = static_cast<std::int32_t>(EFAULT_);
        return nullptr;
    }
    if (af != 2 && af != 28) {
        *sceNetErrnoLoc() = static_cast<std::int32_t>(EAFNOSUPPORT_);
        return nullptr;
    }
    const std::uint64_t source_size = af == 2 ? 4 : 16;
    // A size of 0 skips the write check, so the host call judges it and the error is ENOSPC
    // instead of EFAULT.
    if (!CanRead(src, source_size) || (size != 0 && !CanWrite(dst, size))) {
        *sceNetErrnoLoc() = static_cast<std::int32_t>(EFAULT_);
        return nullptr;
    }
    if (inet_ntop(af == 2 ? AF_INET : AF_INET6, src, dst, size) == nullptr) {
        *sceNetErrnoLoc() = static_cast<std::int32_t>(ENOSPC_);
        return nullptr;
    }
    return dst;
}

// Answers 1 for a converted address, 0 for text that is not an address, and a status code for bad
// arguments.
std::int32_t sceNetInetPton(std::int32_t af, const char* src, void* dst) {
    if (src == nullptr || dst == nullptr) {
        return NetFail(EFAULT_, false);
    }
    if (af != 2 && af != 28) {
        return NetFail(EAFNOSUPPORT_, false);
    }
    // A text longer than the longest address form cannot be one.
    constexpr std::size_t Longest = 64;
    const auto length = Core::GuestStringLength(src, Longest + 1);
    if (!length || !CanWrite(dst, af == 2 ? 4 : 16)) {
        return NetFail(EFAULT_, false);
    }
    // Text over the limit is not an address, so it is 0 and not an error. One character more than
    // the limit was measured to tell the two apart.
    if (*length > Longest) {
        return 0;
    }
    const std::string text(src, *length);
    // Parsed into a local, so `dst` stays unchanged when the text is refused. The copy takes 4
    // bytes for IPv4 and 16 for IPv6.
    std::uint8_t parsed[16];
    if (inet_pton(af == 2 ? AF_INET : AF_INET6, text.c_str(), parsed) != 1) {
        return 0;
    }
    std::memcpy(dst, parsed, af == 2 ? 4 : 16);
    return 1;
}

std::int32_t sceNetInetPtonEx(std::int32_t af, const char* src, void* dst, std::int32_t flags) {
    if (flags != 0) {
        LOG_WARNING(Lib_Net, "ignoring flags {:#x}", flags);
    }
    return sceNetInetPton(af, src, dst);
}

std::int32_t sceNetEtherNtostr(const OrbisNetEtherAddr* addr, char* buf, std::uint64_t size) {
    if (addr == nullptr || buf == nullptr) {
        return NetFail(EFAULT_, false);
    }
    // The text takes 17 characters and a terminating zero, so 18 is the smallest size that passes.
    if (size <= 17) {
        return NetFail(ENOSPC_, false);
    }
    if (!CanRead(addr, 6) || !CanWrite(buf, 18)) {
        return NetFail(EFAULT_, false);
    }
    std::snprintf(buf, 18, "%02x:%02x:%02x:%02x:%02x:%02x", addr->data[0], addr->data[1],
                  addr->data[2], addr->data[3], addr->data[4], addr->data[5]);
    return 0;
}

// Reads six hexadecimal groups separated by ':' or '-', each of one or two digits: "0:1b:2-3:4:ff"
// is accepted.
std::int32_t sceNetEtherStrton(const char* text, OrbisNetEtherAddr* addr) {
    if (text == nullptr || addr == nullptr) {
        return NetFail(EFAULT_, false);
    }
    // Six groups of at most two digits and five separators: 17 characters and the zero.
    const auto length = Core::GuestStringLength(text, 18);
    if (!length || !CanWrite(addr, 6)) {
        return NetFail(EFAULT_, false);
    }
    std::uint8_t out[6];
    std::size_t at = 0;
    const std::size_t end = *length;
    for (int group = 0; group < 6; ++group) {
        if (group > 0) {
            // From the second group on a separator is required, and a text that ends too early
            // fails here.
            if (at >= end || (text[at] != ':' && text[at] != '-')) {
                return NetFail(EINVAL_, false);
            }
            ++at;
        }
        if (at >= end || Common::HexDigitValue(text[at]) < 0) {
            return NetFail(EINVAL_, false);
        }
        // The second digit is optional: "1b" gives 1 * 16 + 11 = 27, and "b" alone gives 11.
        int value = Common::HexDigitValue(text[at++]);
        if (at < end && Common::HexDigitValue(text[at]) >= 0) {
            value = value * 16 + Common::HexDigitValue(text[at++]);
        }
        out[group] = static_cast<std::uint8_t>(value);
    }
    // Something is left over behind the sixth group. A text of 18 characters or more also ends
    // here, because `end` is then 18 and the groups reach 17 at most.
    if (at != end) {
        return NetFail(EINVAL_, false);
    }
    std::memcpy(addr->data, out, 6);
    return 0;
}

// Index 0 is the loopback interface, so the index counts from 0. Past the end the result is an
// empty string, not null, with EINVAL in the guest's errno.
const char* sceNetGetIfName(std::uint32_t index) {
    static constexpr std::array<const char*, 10> names{"lo0",   "eth0", "eth1", "dbg0",   "wlan0",
                                                       "wlan1", "gbe0", "bt0",  "phone0", "pppoe0"};
    if (index < names.size()) {
        return names[index];
    }
    *sceNetErrnoLoc() = static_cast<std::int32_t>(EINVAL_);
    return "";
}

std::int32_t sceNetGetMacAddress(OrbisNetEtherAddr* addr, std::int32_t flags) {
    LOG_DEBUG(Lib_Net, "flags = {:#x}", flags);
    if (addr == nullptr) {
        return NetFail(EINVAL_, false);
    }
    if (!CanWrite(addr, 6)) {
        return NetFail(EFAULT_, false);
    }
    std::uint8_t mac[6] = {};
    const KernelIntegration hooks = GetKernelIntegration();
    // Without the hook the address stays zero and nothing is logged. A hook that fails may have
    // written part of it, so the bytes are cleared again; the call succeeds either way.
    if (hooks.host_mac_address && !hooks.host_mac_address(mac)) {
        LOG_WARNING(Lib_Net, "host MAC address not available");
        std::memset(mac, 0, sizeof(mac));
    }
    std::memcpy(addr->data, mac, 6);
    return 0;
}

namespace {
// Guards the two DNS arrays, which are process-wide. An all-zero first server means that the game
// has set none.
std::mutex g_dns_mutex;
std::uint32_t g_dns4[2] = {};
std::uint8_t g_dns6[32] = {};
} // namespace

std::int32_t sceNetGetDnsInfo(std::uint32_t* addr, std::int32_t flags) {
    if (addr == nullptr || flags != 0) {
        return NetFail(EINVAL_, false);
    }
    if (!CanWrite(addr, 8)) {
        return NetFail(EFAULT_, false);
    }
    // Taken as a pair under the lock, so that a set on another thread cannot mix old and new
    // servers. Guest memory is written after the lock is released.
    std::uint32_t stored[2];
    {
        std::scoped_lock lock{g_dns_mutex};
        stored[0] = g_dns4[0];
        stored[1] = g_dns4[1];
    }
    // The answer is the number of servers: {a, 0} gives 1 and {a, b} gives 2. What the game set
    // wins over the default, connected or not.
    if (stored[0] != 0) {
        addr[0] = stored[0];
        addr[1] = stored[1];
        return stored[1] == 0 ? 1 : 2;
    }
    const KernelIntegration hooks = GetKernelIntegration();
    // Without a hook the network counts as connected, and the default server is then reported in
    // both places.
    if (!hooks.network_connected || hooks.network_connected()) {
        addr[0] = DefaultDnsServer;
        addr[1] = DefaultDnsServer;
        return 2;
    }
    addr[0] = 0;
    addr[1] = 0;
    return 0;
}

std::int32_t sceNetSetDnsInfo(const std::uint32_t* addr, std::int32_t flags) {
    if (flags != 0) {
        return NetFail(EINVAL_, false);
    }
    // Null clears the setting, after which sceNetGetDnsInfo goes back to the default.
    if (addr == nullptr) {
        std::scoped_lock lock{g_dns_mutex};
        g_dns4[0] = g_dns4[1] = 0;
        return 0;
    }
    if (!CanRead(addr, 8)) {
        return NetFail(EFAULT_, false);
    }
    // The first server may not be 0, because a 0 there means that nothing is set.
    if (addr[0] == 0) {
        return NetFail(EINVAL_, false);
    }
    std::scoped_lock lock{g_dns_mutex};
    g_dns4[0] = addr[0];
    g_dns4[1] = addr[1];
    return 0;
}

std::int32_t sceNetGetDns6Info(void* addr, std::int32_t flags) {
    if (addr == nullptr || flags != 0) {
        return NetFail(EINVAL_, false);
    }
    if (!CanWrite(addr, 32)) {
        return NetFail(EFAULT_, false);
    }
    // Two IPv6 addresses of 16 bytes each, copied out under the lock and handed over after it.
    std::uint8_t stored[32];
    {
        std::scoped_lock lock{g_dns_mutex};
        std::memcpy(stored, g_dns6, 32);
    }
    std::memcpy(addr, stored, 32);
    const auto zero = [](const std::uint8_t* p) {
        return std::all_of(p, p + 16, [](std::uint8_t b) { return b == 0; });
    };
    // Counts like the IPv4 call, but has no default: with nothing set the 32 bytes are zero and
    // the answer is 0.
    if (zero(stored)) {
        return 0;
    }
    return zero(stored + 16) ? 1 : 2;
}

std::int32_t sceNetSetDns6Info(const void* addr, std::int32_t flags) {
    if (flags != 0) {
        return NetFail(EINVAL_, false);
    }
    if (addr == nullptr) {
        std::scoped_lock lock{g_dns_mutex};
        std::memset(g_dns6, 0, sizeof(g_dns6));
        return 0;
    }
    if (!CanRead(addr, 32)) {
        return NetFail(EFAULT_, false);
    }
    // Copied first, so the check and the store see the same bytes even if the game changes its
    // buffer in between.
    std::uint8_t incoming[32];
    std::memcpy(incoming, addr, 32);
    // Only the first address has to be nonzero; a zero second one means that there is a single
    // server.
    if (std::all_of(incoming, incoming + 16, [](std::uint8_t b) { return b == 0; })) {
        return NetFail(EINVAL_, false);
    }
    std::scoped_lock lock{g_dns_mutex};
    std::memcpy(g_dns6, incoming, 32);
    return 0;
}

std::int32_t sceNetGetRandom(std::uint32_t* out) {
    if (out == nullptr) {
        return NetFail(EINVAL_, false);
    }
    if (!CanWrite(out, 4)) {
        return NetFail(EFAULT_, false);
    }
    // One generator serves all threads. Drawing a number changes its state, so each draw is
    // locked; it is seeded once, on the first call to get this far.
    static std::mutex generator_mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::uint32_t value;
    {
        std::scoped_lock lock{generator_mutex};
        value = static_cast<std::uint32_t>(generator());
    }
    *out = value;
    return 0;
}

void sceNetGetSystemTime(std::uint64_t* time) {
    // There is no return value to carry an error, so a null or unwritable pointer is ignored.
    if (time != nullptr && CanWrite(time, sizeof(*time))) {
        *time = Kernel::sceKernelGetProcessTime();
    }
}
// ---------------------------------------------------------------------------------------------
// Exports not served: they log and answer with their fixed result

#define NET_STUB_RESOLVER(name)                                                                    \
    std::int32_t name() {                                                                          \
        LOG_ERROR(Lib_Net, "(STUBBED) called");                                                    \
        *sceNetErrnoLoc() = static_cast<std::int32_t>(ResolverNotSupported);                       \
        return Status(ResolverNotSupported);                                                       \
    }
// Stubs that take a pool id still check it: a bad id fails with its proper error, and a live one
// is logged and answered with 0.
#define NET_STUB_POOL(name)                                                                        \
    std::int32_t name(std::int32_t memid) {                                                        \
        if (const std::int32_t error = CheckPoolId(memid); error != 0) {                           \
            return NetFail(static_cast<std::uint32_t>(error), false);                              \
        }                                                                                          \
        LOG_ERROR(Lib_Net, "(STUBBED) called, memid = {}", memid);                                 \
        return 0;                                                                                  \
    }

namespace {
// Defined after the macro that names it, which works because a macro is resolved where it is used.
// The stubs both store it as errno and return it as a status code.
constexpr std::uint32_t ResolverNotSupported = 227;
} // namespace

// The name passed here becomes the function's name, and RegisterLib has to add it under its id for
// the game to reach it.
LIB_STUB(Lib_Net, sceNetAddrConfig6GetInfo)
LIB_STUB(Lib_Net, sceNetAddrConfig6Start)
LIB_STUB(Lib_Net, sceNetAddrConfig6Stop)
LIB_STUB(Lib_Net, sceNetAllocateAllRouteInfo)
LIB_STUB(Lib_Net, sceNetBandwidthControlGetDataTraffic)
LIB_STUB(Lib_Net, sceNetBandwidthControlGetDefaultParam)
LIB_STUB(Lib_Net, sceNetBandwidthControlGetIfParam)
LIB_STUB(Lib_Net, sceNetBandwidthControlGetPolicy)
LIB_STUB(Lib_Net, sceNetBandwidthControlSetDefaultParam)
LIB_STUB(Lib_Net, sceNetBandwidthControlSetIfParam)
LIB_STUB(Lib_Net, sceNetBandwidthControlSetPolicy)
LIB_STUB(Lib_Net, sceNetClearDnsCache)
LIB_STUB(Lib_Net, sceNetConfigAddArp)
LIB_STUB(Lib_Net, sceNetConfigAddArpWithInterface)
LIB_STUB(Lib_Net, sceNetConfigAddIfaddr)
LIB_STUB(Lib_Net, sceNetConfigAddMRoute)
LIB_STUB(Lib_Net, sceNetConfigAddRoute)
LIB_STUB(Lib_Net, sceNetConfigAddRoute6)
LIB_STUB(Lib_Net, sceNetConfigAddRouteWithInterface)
LIB_STUB(Lib_Net, sceNetConfigCleanUpAllInterfaces)
LIB_STUB(Lib_Net, sceNetConfigDelArp)
LIB_STUB(Lib_Net, sceNetConfigDelArpWithInterface)
LIB_STUB(Lib_Net, sceNetConfigDelDefaultRoute)
LIB_STUB(Lib_Net, sceNetConfigDelDefaultRoute6)
LIB_STUB(Lib_Net, sceNetConfigDelIfaddr)
LIB_STUB(Lib_Net, sceNetConfigDelIfaddr6)
LIB_STUB(Lib_Net, sceNetConfigDelMRoute)
LIB_STUB(Lib_Net, sceNetConfigDelRoute)
LIB_STUB(Lib_Net, sceNetConfigDelRoute6)
LIB_STUB(Lib_Net, sceNetConfigDownInterface)
LIB_STUB(Lib_Net, sceNetConfigEtherGetLinkMode)
LIB_STUB(Lib_Net, sceNetConfigEtherPostPlugInOutEvent)
LIB_STUB(Lib_Net, sceNetConfigEtherSetLinkMode)
LIB_STUB(Lib_Net, sceNetConfigFlushRoute)
LIB_STUB(Lib_Net, sceNetConfigGetDefaultRoute)
LIB_STUB(Lib_Net, sceNetConfigGetDefaultRoute6)
LIB_STUB(Lib_Net, sceNetConfigGetIfaddr)
LIB_STUB(Lib_Net, sceNetConfigGetIfaddr6)
LIB_STUB(Lib_Net, sceNetConfigRoutingShowRoutingConfig)
LIB_STUB(Lib_Net, sceNetConfigRoutingShowtCtlVar)
LIB_STUB(Lib_Net, sceNetConfigRoutingStart)
LIB_STUB(Lib_Net, sceNetConfigRoutingStop)
LIB_STUB(Lib_Net, sceNetConfigSetDefaultRoute)
LIB_STUB(Lib_Net, sceNetConfigSetDefaultRoute6)
LIB_STUB(Lib_Net, sceNetConfigSetDefaultScope)
LIB_STUB(Lib_Net, sceNetConfigSetIfaddr)
LIB_STUB(Lib_Net, sceNetConfigSetIfaddr6)
LIB_STUB(Lib_Net, sceNetConfigSetIfaddr6WithFlags)
LIB_STUB(Lib_Net, sceNetConfigSetIfFlags)
LIB_STUB(Lib_Net, sceNetConfigSetIfLinkLocalAddr6)
LIB_STUB(Lib_Net, sceNetConfigSetIfmtu)
LIB_STUB(Lib_Net, sceNetConfigUnsetIfFlags)
LIB_STUB(Lib_Net, sceNetConfigUpInterface)
LIB_STUB(Lib_Net, sceNetConfigUpInterfaceWithFlags)
LIB_STUB(Lib_Net, sceNetConfigWlanAdhocClearWakeOnWlan)
LIB_STUB(Lib_Net, sceNetConfigWlanAdhocCreate)
LIB_STUB(Lib_Net, sceNetConfigWlanAdhocGetWakeOnWlanInfo)
LIB_STUB(Lib_Net, sceNetConfigWlanAdhocJoin)
LIB_STUB(Lib_Net, sceNetConfigWlanAdhocLeave)
LIB_STUB(Lib_Net, sceNetConfigWlanAdhocPspEmuClearWakeOnWlan)
LIB_STUB(Lib_Net, sceNetConfigWlanAdhocPspEmuGetWakeOnWlanInfo)
LIB_STUB(Lib_Net, sceNetConfigWlanAdhocPspEmuSetWakeOnWlan)
LIB_STUB(Lib_Net, sceNetConfigWlanAdhocScanJoin)
LIB_STUB(Lib_Net, sceNetConfigWlanAdhocSetExtInfoElement)
LIB_STUB(Lib_Net, sceNetConfigWlanAdhocSetWakeOnWlan)
LIB_STUB(Lib_Net, sceNetConfigWlanApStart)
LIB_STUB(Lib_Net, sceNetConfigWlanApStop)
LIB_STUB(Lib_Net, sceNetConfigWlanBackgroundScanQuery)
LIB_STUB(Lib_Net, sceNetConfigWlanBackgroundScanStart)
LIB_STUB(Lib_Net, sceNetConfigWlanBackgroundScanStop)
LIB_STUB(Lib_Net, sceNetConfigWlanDiagGetDeviceInfo)
LIB_STUB(Lib_Net, sceNetConfigWlanDiagSetAntenna)
LIB_STUB(Lib_Net, sceNetConfigWlanDiagSetTxFixedRate)
LIB_STUB(Lib_Net, sceNetConfigWlanGetDeviceConfig)
LIB_STUB(Lib_Net, sceNetConfigWlanInfraGetRssiInfo)
LIB_STUB(Lib_Net, sceNetConfigWlanInfraLeave)
LIB_STUB(Lib_Net, sceNetConfigWlanInfraScanJoin)
LIB_STUB(Lib_Net, sceNetConfigWlanScan)
LIB_STUB(Lib_Net, sceNetConfigWlanSetDeviceConfig)
LIB_STUB(Lib_Net, sceNetControl)
LIB_STUB(Lib_Net, sceNetDhcpdStart)
LIB_STUB(Lib_Net, sceNetDhcpdStop)
LIB_STUB(Lib_Net, sceNetDhcpGetAutoipInfo)
LIB_STUB(Lib_Net, sceNetDhcpGetInfo)
LIB_STUB(Lib_Net, sceNetDhcpGetInfoEx)
LIB_STUB(Lib_Net, sceNetDhcpStart)
LIB_STUB(Lib_Net, sceNetDhcpStop)
LIB_STUB(Lib_Net, sceNetDumpAbort)
LIB_STUB(Lib_Net, sceNetDumpCreate)
LIB_STUB(Lib_Net, sceNetDumpDestroy)
LIB_STUB(Lib_Net, sceNetDumpRead)
LIB_STUB(Lib_Net, sceNetDuplicateIpStart)
LIB_STUB(Lib_Net, sceNetDuplicateIpStop)
LIB_STUB(Lib_Net, sceNetEventCallbackCreate)
LIB_STUB(Lib_Net, sceNetEventCallbackDestroy)
LIB_STUB(Lib_Net, sceNetEventCallbackGetError)
LIB_STUB(Lib_Net, sceNetEventCallbackWaitCB)
LIB_STUB(Lib_Net, sceNetFreeAllRouteInfo)
LIB_STUB(Lib_Net, sceNetGetArpInfo)
LIB_STUB(Lib_Net, sceNetGetIfList)
LIB_STUB(Lib_Net, sceNetGetIfListOnce)
LIB_STUB(Lib_Net, sceNetGetIfnameNumList)
LIB_STUB(Lib_Net, sceNetGetNameToIndex)
LIB_STUB(Lib_Net, sceNetGetRouteInfo)
LIB_STUB(Lib_Net, sceNetGetSockInfo6)
LIB_STUB(Lib_Net, sceNetGetStatisticsInfoInternal)
LIB_STUB(Lib_Net, sceNetInetNtopWithScopeId)
LIB_STUB(Lib_Net, sceNetInetPtonWithScopeId)
LIB_STUB(Lib_Net, sceNetInfoDumpStart)
LIB_STUB(Lib_Net, sceNetInfoDumpStop)
LIB_STUB(Lib_Net, sceNetInitParam)
LIB_STUB(Lib_Net, sceNetPppoeStart)
LIB_STUB(Lib_Net, sceNetPppoeStop)
LIB_STUB(Lib_Net, sceNetSetDns6InfoToKernel)
LIB_STUB(Lib_Net, sceNetSetDnsInfoToKernel)
LIB_STUB(Lib_Net, sceNetShowIfconfig)
LIB_STUB(Lib_Net, sceNetShowIfconfigForBuffer)
LIB_STUB(Lib_Net, sceNetShowNetstat)
LIB_STUB(Lib_Net, sceNetShowNetstatEx)
LIB_STUB(Lib_Net, sceNetShowNetstatExForBuffer)
LIB_STUB(Lib_Net, sceNetShowNetstatForBuffer)
LIB_STUB(Lib_Net, sceNetShowPolicy)
LIB_STUB(Lib_Net, sceNetShowRoute)
LIB_STUB(Lib_Net, sceNetShowRoute6)
LIB_STUB(Lib_Net, sceNetShowRoute6ForBuffer)
LIB_STUB(Lib_Net, sceNetShowRouteForBuffer)
LIB_STUB(Lib_Net, sceNetSyncCreate)
LIB_STUB(Lib_Net, sceNetSyncDestroy)
LIB_STUB(Lib_Net, sceNetSyncGet)
LIB_STUB(Lib_Net, sceNetSyncSignal)
LIB_STUB(Lib_Net, sceNetSyncWait)
LIB_STUB(Lib_Net, sceNetSysctl)
LIB_STUB(Lib_Net, Func_0E707A589F751C68)
NET_STUB_RESOLVER(sceNetResolverConnect)
NET_STUB_RESOLVER(sceNetResolverConnectAbort)
NET_STUB_RESOLVER(sceNetResolverConnectCreate)
NET_STUB_RESOLVER(sceNetResolverConnectDestroy)
NET_STUB_RESOLVER(sceNetResolverStartAton6)
NET_STUB_RESOLVER(sceNetResolverStartNtoa6)
NET_STUB_POOL(sceNetShowIfconfigWithMemory)
NET_STUB_POOL(sceNetShowNetstatWithMemory)
NET_STUB_POOL(sceNetShowPolicyWithMemory)
NET_STUB_POOL(sceNetShowRoute6WithMemory)
NET_STUB_POOL(sceNetShowRouteWithMemory)

#undef NET_STUB_RESOLVER
#undef NET_STUB_POOL

// ---------------------------------------------------------------------------------------------
// Registration

namespace {

// Variables the game accesses in place: it gets their address, so they must exist for the whole
// run and cannot be temporaries.
std::uint8_t in6addr_any[16] = {};
std::uint8_t in6addr_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// A single integer, so it is registered with `&`; the arrays around it turn into pointers by
// themselves.
std::uint32_t sce_net_dummy = 0;
std::uint8_t sce_net_in6addr_any[16] = {};
std::uint8_t sce_net_in6addr_linklocal_allnodes[16] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0,
                                                       0,    0,    0, 0, 0, 0, 0, 1};
std::uint8_t sce_net_in6addr_linklocal_allrouters[16] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0,
                                                         0,    0,    0, 0, 0, 0, 0, 2};
std::uint8_t sce_net_in6addr_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
std::uint8_t sce_net_in6addr_nodelocal_allnodes[16] = {0xFF, 0x01, 0, 0, 0, 0, 0, 0,
                                                       0,    0,    0, 0, 0, 0, 0, 1};

} // namespace

// Installs the pool hooks and then adds the rows, the variables first and the functions after
// them.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Resolvers count as users of the pool they were made in, so a pool with live resolvers
    // cannot be destroyed.
    SetResolverPoolHooks({[](std::int32_t pool_id) {
                              // The test and the increment share one lock, so the pool cannot be
                              // destroyed between them. False tells the caller that the pool does
                              // not exist.
                              std::scoped_lock lock{PoolLock()};
                              if (!PoolInUseLocked(pool_id)) {
                                  return false;
                              }
                              ChangePoolUsersLocked(pool_id, 1);
                              return true;
                          },
                          [](std::int32_t pool_id) {
                              // The counterpart, for when a resolver goes away: at 0 users
                              // sceNetPoolDestroy accepts the pool again.
                              std::scoped_lock lock{PoolLock()};
                              ChangePoolUsersLocked(pool_id, -1);
                          }});
    // Library and module are both libSceNet, in version 1, for the rows that name no other
    // library.
    const LibExports add{sym, "libSceNet"};
    add.Object("ZRAJo-A-ukc", in6addr_any);
    add.Object("XCuA-GqjA-k", in6addr_loopback);
    add.Object("VZgoeBxPXUQ", &sce_net_dummy);
    add.Object("GAtITrgxKDE", sce_net_in6addr_any);
    add.Object("84MgU4MMTLQ", sce_net_in6addr_linklocal_allnodes);
    add.Object("2uSWyOKYc1M", sce_net_in6addr_linklocal_allrouters);
    add.Object("P3AeWBvPrkg", sce_net_in6addr_loopback);
    add.Object("PgNI+j4zxzM", sce_net_in6addr_nodelocal_allnodes);

    // In the library's order: by name without regard to case, the nameless one, then the two
    // of the debug library.
    add("PIWqhn9oSxc", sceNetAccept);
    add("BTUvkWzrP68", sceNetAddrConfig6GetInfo);
    add("3qG7UJy2Fq8", sceNetAddrConfig6Start);
    add("P+0ePpDfUAQ", sceNetAddrConfig6Stop);
    add("PcdLABhYga4", sceNetAllocateAllRouteInfo);
    add("xHq87H78dho", sceNetBandwidthControlGetDataTraffic);
    add("c8IRpl4L74I", sceNetBandwidthControlGetDefaultParam);
    add("b9Ft65tqvLk", sceNetBandwidthControlGetIfParam);
    add("PDkapOwggRw", sceNetBandwidthControlGetPolicy);
    add("P4zZXE7bpsA", sceNetBandwidthControlSetDefaultParam);
    add("g4DKkzV2qC4", sceNetBandwidthControlSetIfParam);
    add("7Z1hhsEmkQU", sceNetBandwidthControlSetPolicy);
    add("bErx49PgxyY", sceNetBind);
    add("eyLyLJrdEOU", sceNetClearDnsCache);
    add("Ea2NaVMQNO8", sceNetConfigAddArp);
    add("0g0qIuPN3ZQ", sceNetConfigAddArpWithInterface);
    add("ge7g15Sqhks", sceNetConfigAddIfaddr);
    add("FDHr4Iz7dQU", sceNetConfigAddMRoute);
    add("Cyjl1yzi1qY", sceNetConfigAddRoute);
    add("Bu+L5r1lKRg", sceNetConfigAddRoute6);
    add("wIGold7Lro0", sceNetConfigAddRouteWithInterface);
    add("MzA1YrRE6rA", sceNetConfigCleanUpAllInterfaces);
    add("HJt+4x-CnY0", sceNetConfigDelArp);
    add("xTcttXJ3Utg", sceNetConfigDelArpWithInterface);
    add("RuVwHEW6dM4", sceNetConfigDelDefaultRoute);
    add("UMlVCy7RX1s", sceNetConfigDelDefaultRoute6);
    add("0239JNsI6PE", sceNetConfigDelIfaddr);
    add("hvCXMwd45oc", sceNetConfigDelIfaddr6);
    add("5Yl1uuh5i-A", sceNetConfigDelMRoute);
    add("QO7+2E3cD-U", sceNetConfigDelRoute);
    add("4wDGvfhmkmk", sceNetConfigDelRoute6);
    add("3WzWV86AJ3w", sceNetConfigDownInterface);
    add("mOUkgTaSkJU", sceNetConfigEtherGetLinkMode);
    add("pF3Vy1iZ5bs", sceNetConfigEtherPostPlugInOutEvent);
    add("QltDK6wWqF0", sceNetConfigEtherSetLinkMode);
    add("18KNgSvYx+Y", sceNetConfigFlushRoute);
    add("lFJb+BlPK1c", sceNetConfigGetDefaultRoute);
    add("mCLdiNIKtW0", sceNetConfigGetDefaultRoute6);
    add("ejwa0hWWhDs", sceNetConfigGetIfaddr);
    add("FU6NK4RHQVE", sceNetConfigGetIfaddr6);
    add("vbZLomImmEE", sceNetConfigRoutingShowRoutingConfig);
    add("a6sS6iSE0IA", sceNetConfigRoutingShowtCtlVar);
    add("eszLdtIMfQE", sceNetConfigRoutingStart);
    add("toi8xxcSfJ0", sceNetConfigRoutingStop);
    add("EAl7xvi7nXg", sceNetConfigSetDefaultRoute);
    add("4zLOHbt3UFk", sceNetConfigSetDefaultRoute6);
    add("yaVAdLDxUj0", sceNetConfigSetDefaultScope);
    add("8Kh+1eidI3c", sceNetConfigSetIfaddr);
    add("QJbV3vfBQ8Q", sceNetConfigSetIfaddr6);
    add("POrSEl8zySw", sceNetConfigSetIfaddr6WithFlags);
    add("0sesmAYH3Lk", sceNetConfigSetIfFlags);
    add("uNTluLfYgS8", sceNetConfigSetIfLinkLocalAddr6);
    add("s31rYkpIMMQ", sceNetConfigSetIfmtu);
    add("tvdzQkm+UaY", sceNetConfigUnsetIfFlags);
    add("oGEBX0eXGFs", sceNetConfigUpInterface);
    add("6HNbayHPL7c", sceNetConfigUpInterfaceWithFlags);
    add("6A6EweB3Dto", sceNetConfigWlanAdhocClearWakeOnWlan);
    add("ZLdJyQJUMkM", sceNetConfigWlanAdhocCreate);
    add("Yr3UeApLWTY", sceNetConfigWlanAdhocGetWakeOnWlanInfo);
    add("Xma8yHmV+TQ", sceNetConfigWlanAdhocJoin);
    add("K4o48GTNbSc", sceNetConfigWlanAdhocLeave);
    add("ZvKgNrrLCCQ", sceNetConfigWlanAdhocPspEmuClearWakeOnWlan);
    add("1j4DZ5dXbeQ", sceNetConfigWlanAdhocPspEmuGetWakeOnWlanInfo);
    add("C-+JPjaEhdA", sceNetConfigWlanAdhocPspEmuSetWakeOnWlan);
    add("7xYdUWg1WdY", sceNetConfigWlanAdhocScanJoin);
    add("Q7ee2Uav5f8", sceNetConfigWlanAdhocSetExtInfoElement);
    add("xaOTiuxIQNY", sceNetConfigWlanAdhocSetWakeOnWlan);
    add("QlRJWya+dtE", sceNetConfigWlanApStart);
    add("6uYcvVjH7Ms", sceNetConfigWlanApStop);
    add("MDbg-oAj8Aw", sceNetConfigWlanBackgroundScanQuery);
    add("cMA8f6jI6s0", sceNetConfigWlanBackgroundScanStart);
    add("3T5aIe-7L84", sceNetConfigWlanBackgroundScanStop);
    add("+3KMyS93TOs", sceNetConfigWlanDiagGetDeviceInfo);
    add("9oiOWQ5FMws", sceNetConfigWlanDiagSetAntenna);
    add("fHr45B97n0U", sceNetConfigWlanDiagSetTxFixedRate);
    add("PNDDxnqqtk4", sceNetConfigWlanGetDeviceConfig);
    add("Pkx0lwWVzmQ", sceNetConfigWlanInfraGetRssiInfo);
    add("IkBCxG+o4Nk", sceNetConfigWlanInfraLeave);
    add("273-I-zD8+8", sceNetConfigWlanInfraScanJoin);
    add("-Mi5hNiWC4c", sceNetConfigWlanScan);
    add("U1q6DrPbY6k", sceNetConfigWlanSetDeviceConfig);
    add("OXXX4mUk3uk", sceNetConnect);
    add("lDTIbqNs0ps", sceNetControl);
    add("Q6T-zIblNqk", sceNetDhcpdStart);
    add("xwWm8jzrpeM", sceNetDhcpdStop);
    add("KhQxhlEslo0", sceNetDhcpGetAutoipInfo);
    add("ix4LWXd12F0", sceNetDhcpGetInfo);
    add("DrZuCQDnm3w", sceNetDhcpGetInfoEx);
    add("Wzv6dngR-DQ", sceNetDhcpStart);
    add("6AN7OlSMWk0", sceNetDhcpStop);
    add("+ezgWao0wo8", sceNetDumpAbort);
    add("bghgkeLKq1Q", sceNetDumpCreate);
    add("xZ54Il-u1vs", sceNetDumpDestroy);
    add("YWTpt45PxbI", sceNetDumpRead);
    add("TwjkDIPdZ1Q", sceNetDuplicateIpStart);
    add("QCbvCx9HL30", sceNetDuplicateIpStop);
    add("w21YgGGNtBk", sceNetEpollAbort);
    add("ZVw46bsasAk", sceNetEpollControl);
    add("SF47kB2MNTo", sceNetEpollCreate);
    add("Inp1lfL+Jdw", sceNetEpollDestroy);
    add("drjIbDbA7UQ", sceNetEpollWait);
    add("HQOwnfMGipQ", sceNetErrnoLoc);
    add("v6M4txecCuo", sceNetEtherNtostr);
    add("b-bFZvNV59I", sceNetEtherStrton);
    add("cWGGXoeZUzA", sceNetEventCallbackCreate);
    add("jzP0MoZpYnI", sceNetEventCallbackDestroy);
    add("tB3BB8AsrjU", sceNetEventCallbackGetError);
    add("5isaotjMWlA", sceNetEventCallbackWaitCB);
    add("2ee14ktE1lw", sceNetFreeAllRouteInfo);
    add("q8j9OSdnN1Y", sceNetGetArpInfo);
    add("wmoIm94hqik", sceNetGetDns6Info);
    add("nCL0NyZsd5A", sceNetGetDnsInfo);
    add("HoV-GJyx7YY", sceNetGetIfList);
    add("ahiOMqoYYMc", sceNetGetIfListOnce);
    add("0MT2l3uIX7c", sceNetGetIfName);
    add("5lrSEHdqyos", sceNetGetIfnameNumList);
    add("6Oc0bLsIYe0", sceNetGetMacAddress);
    add("rMyh97BU5pY", sceNetGetMemoryPoolStats);
    add("+S-2-jlpaBo", sceNetGetNameToIndex);
    add("TCkRD0DWNLg", sceNetGetpeername);
    add("G3O2j9f5z00", sceNetGetRandom);
    add("6Nx1hIQL9h8", sceNetGetRouteInfo);
    add("hLuXdjHnhiI", sceNetGetSockInfo);
    add("Cidi9Y65mP8", sceNetGetSockInfo6);
    add("hoOAofhhRvE", sceNetGetsockname);
    add("xphrZusl78E", sceNetGetsockopt);
    add("GA5ZDaLtUBE", sceNetGetStatisticsInfo);
    add("9mIcUExH34w", sceNetGetStatisticsInfoInternal);
    add("p2vxsE2U3RQ", sceNetGetSystemTime);
    add("9T2pDF2Ryqg", sceNetHtonl);
    add("3CHi1K1wsCQ", sceNetHtonll);
    add("iWQWrwiSt8A", sceNetHtons);
    add("9vA2aW+CHuA", sceNetInetNtop);
    add("Eh+Vqkrrc00", sceNetInetNtopWithScopeId);
    add("8Kcp5d-q1Uo", sceNetInetPton);
    add("Xn2TA2QhxHc", sceNetInetPtonEx);
    add("b+LixqREH6A", sceNetInetPtonWithScopeId);
    add("cYW1ISGlOmo", sceNetInfoDumpStart);
    add("XfV-XBCuhDo", sceNetInfoDumpStop);
    add("Nlev7Lg8k3A", sceNetInit);
    add("6MojQ8uFHEI", sceNetInitParam);
    add("ghqRRVQxqKo", sceNetIoctl);
    add("kOj1HiAGE54", sceNetListen);
    add("HKIa-WH0AZ4", sceNetMemoryAllocate);
    add("221fvqVs+sQ", sceNetMemoryFree);
    add("pQGpHYopAIY", sceNetNtohl);
    add("tOrRi-v3AOM", sceNetNtohll);
    add("Rbvt+5Y2iEw", sceNetNtohs);
    add("dgJBaeJnGpo", sceNetPoolCreate);
    add("K7RlrTkI-mw", sceNetPoolDestroy);
    add("QGOqGPnk5a4", sceNetPppoeStart);
    add("FIV95WE1EuE", sceNetPppoeStop);
    add("9wO9XrMsNhc", sceNetRecv);
    add("304ooNZxWDY", sceNetRecvfrom);
    add("wvuUDv0jrMI", sceNetRecvmsg);
    add("AzqoBha7js4", sceNetResolverAbort);
    add("JQk8ck8vnPY", sceNetResolverConnect);
    add("bonnMiDoOZg", sceNetResolverConnectAbort);
    add("V5q6gvEJpw4", sceNetResolverConnectCreate);
    add("QFPjG6rqeZg", sceNetResolverConnectDestroy);
    add("C4UgDHHPvdw", sceNetResolverCreate);
    add("kJlYH5uMAWI", sceNetResolverDestroy);
    add("J5i3hiLJMPk", sceNetResolverGetError);
    add("Apb4YDxKsRI", sceNetResolverStartAton);
    add("zvzWA5IZMsg", sceNetResolverStartAton6);
    add("Nd91WaWmG2w", sceNetResolverStartNtoa);
    add("zl35YNs9jnI", sceNetResolverStartNtoa6);
    add("RCCY01Xd+58", sceNetResolverStartNtoaMultipleRecords);
    add("sT4nBQKUPqM", sceNetResolverStartNtoaMultipleRecordsEx);
    add("beRjXBn-z+o", sceNetSend);
    add("2eKbgcboJso", sceNetSendmsg);
    add("gvD1greCu0A", sceNetSendto);
    add("15Ywg-ZsSl0", sceNetSetDns6Info);
    add("E3oH1qsdqCA", sceNetSetDns6InfoToKernel);
    add("B-M6KjO8-+w", sceNetSetDnsInfo);
    add("8s+T0bJeyLQ", sceNetSetDnsInfoToKernel);
    add("2mKX2Spso7I", sceNetSetsockopt);
    add("k1V1djYpk7k", sceNetShowIfconfig);
    add("j6pkkO2zJtg", sceNetShowIfconfigForBuffer);
    add("E8dTcvQw3hg", sceNetShowIfconfigWithMemory);
    add("WxislcDAW5I", sceNetShowNetstat);
    add("rX30iWQqqzg", sceNetShowNetstatEx);
    add("vjwKTGa21f0", sceNetShowNetstatExForBuffer);
    add("mqoB+LN0pW8", sceNetShowNetstatForBuffer);
    add("H5WHYRfDkR0", sceNetShowNetstatWithMemory);
    add("tk0p0JmiBkM", sceNetShowPolicy);
    add("dbrSNEuZfXI", sceNetShowPolicyWithMemory);
    add("cEMX1VcPpQ8", sceNetShowRoute);
    add("fCa7-ihdRdc", sceNetShowRoute6);
    add("nTJqXsbSS1I", sceNetShowRoute6ForBuffer);
    add("TCZyE2YI1uM", sceNetShowRoute6WithMemory);
    add("n-IAZb7QB1Y", sceNetShowRouteForBuffer);
    add("0-XSSp1kEFM", sceNetShowRouteWithMemory);
    add("TSM6whtekok", sceNetShutdown);
    add("Q4qBuN-c0ZM", sceNetSocket);
    add("zJGf8xjFnQE", sceNetSocketAbort);
    add("45ggEzakPJQ", sceNetSocketClose);
    add("6AJE2jKg-c0", sceNetSyncCreate);
    add("atGfzCaXMak", sceNetSyncDestroy);
    add("sAleh-BoxLA", sceNetSyncGet);
    add("Z-8Jda650Vk", sceNetSyncSignal);
    add("NP5gxDeYhIM", sceNetSyncWait);
    add("3zRdT3O2Kxo", sceNetSysctl);
    add("cTGkc6-TBlI", sceNetTerm);
    add("j-Op3ibRJaQ", sceNetThreadCreate);
    add("KirVfZbqniw", sceNetThreadExit);
    add("pRbEzaV30qI", sceNetThreadJoin);
    add("bjrzRLFali0", sceNetUsleep);
    // The export without a name is registered under its id like the others; the function's name is
    // just a label within this code.
    add("DnB6WJ91HGg", Func_0E707A589F751C68);
    // The three-argument form changes the library alone: these two rows still carry libSceNet as
    // their module and version 1.
    add("JK1oZe4UysY", "libSceNetDebug", sceNetEmulationGet);
    add("pfn3Fha1ydc", "libSceNetDebug", sceNetEmulationSet);
}

} // namespace Libraries::Net
