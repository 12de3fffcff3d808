// The network library's exports called as host functions against the same work on host
// sockets: a UDP ping-pong through sceNetSendto and sceNetRecvfrom, and a datagram that wakes
// a thread waiting in sceNetEpollWait (against epoll_wait). As a game's are, the library side's
// buffers, socket addresses and event arrays are in guest memory, so the calls check its pointers
// against the guest's map as they do in the program.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/libraries/net/net.h"
#include "core/memory.h"

namespace {

using namespace Libraries::Net;

// Everything the library side hands the exports, in one guest mapping.
struct GuestSide {
    char message[64];
    char buffer[64];
    OrbisNetSockaddr to_a;
    OrbisNetSockaddr to_b;
    OrbisNetSockaddr any;
    std::uint32_t length;
    OrbisNetEpollEvent want;
    OrbisNetEpollEvent ready[4];
};

GuestSide& Guest() {
    static GuestSide* const side = [] {
        Core::VAddr at = 0;
        if (Core::MemoryManager::Instance().MapMemory(
                &at, {.size = 64u << 10,
                      .prot = Core::MemoryProt::CpuReadWrite,
                      .type = Core::VirtualAreaType::Flexible}) != 0) {
            std::fprintf(stderr, "cannot map guest memory\n");
            std::abort();
        }
        return new (reinterpret_cast<void*>(at)) GuestSide{};
    }();
    return *side;
}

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
    GuestSide& guest = Guest();
    guest.any = GuestLoopback(0);
    sceNetBind(s, &guest.any, 16);
    guest.length = sizeof(*name);
    sceNetGetsockname(s, name, &guest.length);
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
    GuestSide& guest = Guest();
    const OrbisNetId a = BoundGuestSocket(&guest.to_a);
    const OrbisNetId b = BoundGuestSocket(&guest.to_b);
    const OrbisNetId eid = sceNetEpollCreate("bench", 0);
    guest.want = {1, 0, 0, 0};
    sceNetEpollControl(eid, 1, b, &guest.want);
    std::atomic<bool> done{false};
    std::thread echo([&] {
        while (!done) {
            if (through_epoll && sceNetEpollWait(eid, guest.ready, 4, -1) <= 0) {
                break;
            }
            const std::int32_t got =
                sceNetRecvfrom(b, guest.buffer, sizeof(guest.buffer), 0, nullptr, nullptr);
            if (got <= 0) {
                break;
            }
            sceNetSendto(b, guest.buffer, static_cast<std::uint64_t>(got), 0, &guest.to_a, 16);
        }
    });
    guest.message[0] = 1;
    for (auto _ : state) {
        sceNetSendto(a, guest.message, sizeof(guest.message), 0, &guest.to_b, 16);
        sceNetRecvfrom(a, guest.message, sizeof(guest.message), 0, nullptr, nullptr);
    }
    done = true;
    // An empty datagram wakes the echo thread, whose receive of 0 bytes ends it.
    sceNetSendto(a, guest.message, 0, 0, &guest.to_b, 16);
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
