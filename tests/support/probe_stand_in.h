// A TCP listener of the test's own on 127.0.0.1 that stands for the public host the local
// address is found towards: every connection attempt the lookup makes shows in its count.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/libraries/net/net_util.h"

namespace Test {

class ProbeStandIn {
public:
    ProbeStandIn() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(at);
        ready = bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0 &&
                listen(fd, 16) == 0 &&
                getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0;
        Libraries::Net::NetUtil::Instance().SetProbeForTests("127.0.0.1", ntohs(at.sin_port));
    }
    ~ProbeStandIn() {
        Libraries::Net::NetUtil::Instance().SetProbeForTests("", 0);
        close(fd);
    }
    ProbeStandIn(const ProbeStandIn&) = delete;
    ProbeStandIn& operator=(const ProbeStandIn&) = delete;

    bool Ready() const {
        return ready;
    }
    // Connections made since the last call.
    int Attempts() {
        int count = 0;
        for (int peer; (peer = accept(fd, nullptr, nullptr)) >= 0; ++count) {
            close(peer);
        }
        return count;
    }

private:
    int fd = -1;
    bool ready = false;
};

} // namespace Test
