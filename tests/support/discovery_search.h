// A device-discovery search as another device on the network sends it, and the reply the
// host gives when it answers.
#pragma once

#include <cstddef>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Test {

// Sends `payload` from `from` (port chosen by the host) to port 987 of `to`; the reply, or
// empty after `wait_ms`.
inline std::string SearchForDevices(const std::string& payload, const char* from = "127.0.0.1",
                                    const char* to = "127.0.0.1", int wait_ms = 500) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    inet_pton(AF_INET, from, &own.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(987);
    inet_pton(AF_INET, to, &target.sin_addr);
    std::string reply;
    if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof(own)) != 0 ||
        sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&target),
               sizeof(target)) < 0) {
        close(fd);
        return "search not sent";
    }
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, wait_ms) == 1) {
        char buffer[4096];
        const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got > 0) {
            reply.assign(buffer, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return reply;
}

inline std::string DiscoveryReply(const std::string& host_id, const std::string& title,
                                  const std::string& serial) {
    return "HTTP/1.1 200 Ok\nhost-id:" + host_id +
           "\nhost-type:PS4\nhost-name:Orvane\nhost-request-port:997\n"
           "device-discovery-protocol-version:00020020\nsystem-version:14008001\n"
           "running-app-name:" +
           title + "\nrunning-app-titleid:" + serial + "\n";
}

} // namespace Test
