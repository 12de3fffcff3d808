/*
 * Runs a loopback UDP responder on one background thread. Start binds the sockets and launches
 * Loop, which decodes each datagram, stores accepted ones under the mutex and then echoes the
 * sender's endpoint as the mode demands. Records and Endpoint hand out copies under the same
 * mutex, while the mode and the stop flag are atomics. Stop ends the thread before the sockets
 * close.
 */
#include "vosnet_server/signaling_service.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/net/p2p_frame.h"

namespace VosNetTest {

namespace {

int BoundUdp(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

SignalingService::~SignalingService() {
    Stop();
}

bool SignalingService::Start(std::uint16_t wanted) {
    fd = BoundUdp(wanted);
    if (fd < 0) {
        std::perror("vosnet test server: signaling bind");
        return false;
    }
    other_fd = BoundUdp(0);
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    port = ntohs(bound.sin_port);
    // Cleared before the thread starts, since Loop would leave at once if an earlier Stop had left
    // it set.
    stopping = false;
    thread = std::thread([this] { Loop(); });
    return true;
}

void SignalingService::Stop() {
    stopping = true;
    // The join comes before the close, so Loop can't poll a descriptor already given back. A
    // second Stop finds nothing to join and both descriptors at -1.
    if (thread.joinable()) {
        thread.join();
    }
    for (int* descriptor : {&fd, &other_fd}) {
        if (*descriptor >= 0) {
            ::close(*descriptor);
            *descriptor = -1;
        }
    }
}

std::vector<SignalingRecord> SignalingService::Records() const {
    std::lock_guard lock{mutex};
    return records;
}

std::optional<SignalingRecord> SignalingService::Endpoint(const std::string& online_id) const {
    std::lock_guard lock{mutex};
    const auto found = endpoints.find(online_id);
    if (found == endpoints.end()) {
        return std::nullopt;
    }
    return found->second;
}

void SignalingService::Loop() {
    // No keys: control frames travel in the clear.
    Core::Net::P2P::FramingCodec codec(std::make_shared<Core::Net::P2P::Keyring>(), nullptr);
    std::uint8_t buffer[2048];
    while (!stopping.load()) {
        pollfd waiting{fd, POLLIN, 0};
        // The 20 ms limit lets the loop look at the stop flag even when no packet arrives.
        if (::poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t got =
            ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got <= 0) {
            continue;
        }
        const auto endpoint = Core::Net::P2P::Endpoint::FromRaw(&from, length);
        const auto frame = codec.Decode(buffer, static_cast<std::size_t>(got), endpoint);
        // A type byte of 1, 16 id bytes and 4 address bytes make 21; other sizes are dropped
        // unanswered.
        if (frame.kind != Core::Net::P2P::FrameKind::Control || frame.payload.size() != 21 ||
            frame.payload[0] != 1) {
            continue;
        }
        SignalingRecord record;
        // An id that fills all 16 bytes has no terminator, hence the bounded length.
        record.online_id.assign(
            reinterpret_cast<const char*>(frame.payload.data() + 1),
            strnlen(reinterpret_cast<const char*>(frame.payload.data() + 1), 16));
        std::memcpy(&record.advertised, frame.payload.data() + 17, 4);
        record.address = from.sin_addr.s_addr;
        record.port = from.sin_port;
        {
            std::lock_guard lock{mutex};
            records.push_back(record);
            // A repeated id replaces its table entry, while the list keeps both packets.
            endpoints[record.online_id] = record;
        }
        const EchoMode now = mode.load();
        // Checked after storing, so a silent server still records.
        if (now == EchoMode::Silent) {
            continue;
        }
        std::uint8_t echo[6];
        std::memcpy(echo, &record.address, 4);
        std::memcpy(echo + 4, &record.port, 2);
        const auto control = codec.EncodeControl(echo, sizeof(echo));
        const int out = now == EchoMode::FromOtherPort ? other_fd : fd;
        ::sendto(out, control.data(), control.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 length);
    }
}

} // namespace VosNetTest
