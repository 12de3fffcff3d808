// The network library's exports called as host functions against the same work on host
// sockets: a UDP ping-pong through sceNetSendto and sceNetRecvfrom, and a datagram that wakes
// a thread waiting in sceNetEpollWait (against epoll_wait).
#include <atomic>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/libraries/net/net.h"

namespace {

using namespace Libraries::Net;

OrbisNetSockaddr GuestLoopback(std::uint16_t port_network_order) {
    OrbisNetSockaddr a{};
    a.sa_len = 16;
    a.sa_family = 2;
    const std::uint32_t ip = htonl(INADDR_LOOPBACK);
    std::memcpy(a.sa_data, &port_network_order, 2);
    std::memcpy(a.sa_data + 2, &ip, 4);
    return a;
}

OrbisNetId BoundGuestSocket(OrbisNetSockaddr* name) {
    const OrbisNetId s = sceNetSocket(nullptr, 2, 2, 0);
    OrbisNetSockaddr any = GuestLoopback(0);
    sceNetBind(s, &any, 16);
    std::uint32_t length = sizeof(*name);
    sceNetGetsockname(s, name, &length);
    return s;
}

sockaddr_in HostLoopback() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int BoundHostSocket(sockaddr_in* name) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = HostLoopback();
    bind(s, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    socklen_t length = sizeof(*name);
    getsockname(s, reinterpret_cast<sockaddr*>(name), &length);
    return s;
}

// The echo side either waits in the library's epoll or receives directly.
void LibraryRounds(benchmark::State& state, bool through_epoll) {
    OrbisNetSockaddr to_a{};
    OrbisNetSockaddr to_b{};
    const OrbisNetId a = BoundGuestSocket(&to_a);
    const OrbisNetId b = BoundGuestSocket(&to_b);
    const OrbisNetId eid = sceNetEpollCreate("bench", 0);
    OrbisNetEpollEvent want{1, 0, 0, 0};
    sceNetEpollControl(eid, 1, b, &want);
    std::atomic<bool> done{false};
    std::thread echo([&] {
        char buffer[64];
        OrbisNetEpollEvent ready[4];
        while (!done) {
            if (through_epoll && sceNetEpollWait(eid, ready, 4, -1) <= 0) {
                break;
            }
            const std::int32_t got = sceNetRecvfrom(b, buffer, sizeof(buffer), 0, nullptr, nullptr);
            if (got <= 0) {
                break;
            }
            sceNetSendto(b, buffer, static_cast<std::uint64_t>(got), 0, &to_a, 16);
        }
    });
    char message[64] = {1};
    for (auto _ : state) {
        sceNetSendto(a, message, sizeof(message), 0, &to_b, 16);
        sceNetRecvfrom(a, message, sizeof(message), 0, nullptr, nullptr);
    }
    done = true;
    // An empty datagram wakes the echo thread, whose receive of 0 bytes ends it.
    sceNetSendto(a, message, 0, 0, &to_b, 16);
    echo.join();
    sceNetEpollDestroy(eid);
    sceNetSocketClose(a);
    sceNetSocketClose(b);
}

void HostRounds(benchmark::State& state, bool through_epoll) {
    sockaddr_in to_a{};
    sockaddr_in to_b{};
    const int a = BoundHostSocket(&to_a);
    const int b = BoundHostSocket(&to_b);
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event want{};
    want.events = EPOLLIN;
    epoll_ctl(epoll, EPOLL_CTL_ADD, b, &want);
    std::thread echo([&] {
        char buffer[64];
        epoll_event ready[4];
        for (;;) {
            if (through_epoll && epoll_wait(epoll, ready, 4, -1) <= 0) {
                break;
            }
            const ssize_t got = recv(b, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                break;
            }
            sendto(b, buffer, static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr*>(&to_a),
                   sizeof(to_a));
        }
    });
    char message[64] = {1};
    for (auto _ : state) {
        sendto(a, message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&to_b), sizeof(to_b));
        recv(a, message, sizeof(message), 0);
    }
    sendto(a, message, 0, 0, reinterpret_cast<sockaddr*>(&to_b), sizeof(to_b));
    echo.join();
    close(epoll);
    close(a);
    close(b);
}

void PingPongLibrary(benchmark::State& state) {
    LibraryRounds(state, false);
}
void PingPongHost(benchmark::State& state) {
    HostRounds(state, false);
}
void EpollWaitLibrary(benchmark::State& state) {
    LibraryRounds(state, true);
}
void EpollWaitHost(benchmark::State& state) {
    HostRounds(state, true);
}
BENCHMARK(PingPongLibrary)->UseRealTime();
BENCHMARK(PingPongHost)->UseRealTime();
BENCHMARK(EpollWaitLibrary)->UseRealTime();
BENCHMARK(EpollWaitHost)->UseRealTime();

} // namespace
