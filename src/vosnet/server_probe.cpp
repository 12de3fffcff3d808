/*
 * Opens one TCP connection over IPv4, lets the peer speak first and turns its first packet into a
 * ProbeResult. The steps run strictly in order: resolve, connect, read the header, read the body,
 * compare versions. Nothing is sent, and the socket is closed on every path once it exists. A
 * failure before the connection stands leaves the default Unreachable, while a failure after it
 * gives BadHandshake.
 */
#include "vosnet/server_probe.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "vosnet/packet.h"
#include "vosnet/socket_io.h"

namespace VosNet {

ProbeResult ProbeServer(const std::string& host, std::uint16_t port, std::uint32_t timeout_ms) {
    ProbeResult result;
    if (host.empty()) {
        LOG_WARNING(VosNet, "probe skipped: empty vosNet host");
        return result;
    }
    const std::string shown = EscapeForLog(host);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // Handed over as the service, so getaddrinfo writes the port into the address in network byte
    // order and connect can use it as it is.
    const std::string port_text = std::to_string(port);
    if (::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &list) != 0 || list == nullptr) {
        if (list != nullptr) {
            ::freeaddrinfo(list);
        }
        LOG_WARNING(VosNet, "probe: DNS resolution failed for '{}'", shown);
        return result;
    }
    // Non-blocking, so connect can return with EINPROGRESS and poll bounds the wait instead of the
    // kernel's own connect limit. Only the first resolved address is tried.
    const int fd = ::socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        ::freeaddrinfo(list);
        return result;
    }
    const int rc = ::connect(fd, list->ai_addr, list->ai_addrlen);
    ::freeaddrinfo(list);
    bool ready = rc == 0;
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        int n;
        do {
            // poll takes an int and waits without limit on a negative one, so a large timeout_ms
            // is capped at 0x7fffffff before the cast.
            n = ::poll(&pfd, 1, static_cast<int>(std::min<std::uint32_t>(timeout_ms, 0x7fffffff)));
        } while (n < 0 && errno == EINTR);
        int pending = 0;
        socklen_t len = sizeof(pending);
        // A refused connection also wakes poll, so n > 0 alone proves nothing; SO_ERROR holds the
        // real outcome, with 0 for connected. n is 0 when the time ran out.
        ready =
            n > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) == 0 && pending == 0;
    }
    if (!ready) {
        ::close(fd);
        LOG_WARNING(VosNet, "probe: server {}:{} is unreachable (timeout {} ms)", shown, port,
                    timeout_ms);
        return result;
    }
    // One limit for the whole ServerInfo, header and body.
    const std::int64_t deadline = SteadyNowMs() + timeout_ms;
    std::array<std::uint8_t, HeaderSize> header_bytes{};
    if (!ReceiveBefore(fd, header_bytes.data(), HeaderSize, deadline)) {
        ::close(fd);
        LOG_WARNING(VosNet, "probe: {}:{} reachable but no ServerInfo header received", shown,
                    port);
        result.status = ProbeStatus::BadHandshake;
        return result;
    }
    const PacketHeader header = ParseHeader(header_bytes);
    if (header.type != static_cast<std::uint8_t>(PacketType::ServerInfo)) {
        ::close(fd);
        LOG_WARNING(VosNet, "probe: {}:{} sent packet type {:02x} instead of ServerInfo", shown,
                    port, header.type);
        result.status = ProbeStatus::BadHandshake;
        return result;
    }
    // Must come before the subtraction below, which sizes the allocation from a number the peer
    // chose.
    if (!IsValidTotalSize(header.total_size)) {
        ::close(fd);
        LOG_WARNING(VosNet, "probe: {}:{} sent corrupt ServerInfo (total_sz={})", shown, port,
                    header.total_size);
        result.status = ProbeStatus::BadHandshake;
        return result;
    }
    Bytes body(header.total_size - HeaderSize);
    if (!body.empty() && !ReceiveBefore(fd, body.data(), body.size(), deadline)) {
        ::close(fd);
        LOG_WARNING(VosNet, "probe: {}:{} ServerInfo payload read failed", shown, port);
        result.status = ProbeStatus::BadHandshake;
        return result;
    }
    ::close(fd);
    // The version is read from the first four bytes of the body. A shorter body, even an empty
    // one, still counts as Reachable, with server_version left at 0.
    if (body.size() >= 4) {
        const std::uint32_t version = ReadU32(body, 0);
        if (version == ProtocolVersion) {
            LOG_INFO(VosNet, "probe: server {}:{} is reachable (protocol v{})", shown, port,
                     ProtocolVersion);
            result.status = ProbeStatus::Reachable;
            result.server_version = ProtocolVersion;
            return result;
        }
        LOG_WARNING(VosNet, "probe: server {}:{} protocol version mismatch (server v{}, ours v{})",
                    shown, port, version, ProtocolVersion);
        result.status = ProbeStatus::VersionMismatch;
        result.server_version = version;
        return result;
    }
    LOG_INFO(VosNet, "probe: server {}:{} is reachable (no version field in ServerInfo)", shown,
             port);
    result.status = ProbeStatus::Reachable;
    return result;
}

} // namespace VosNet
