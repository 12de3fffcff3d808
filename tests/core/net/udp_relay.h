// A test tool between two UDP peers on 127.0.0.1 that loses, repeats and reorders datagrams
// by a seeded draw, and may rewrite what passes. Side A talks to `PortForA()`, and side B sees
// the relay at `PortForB()`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Test {

// One worker thread does all the forwarding and alone touches random, held and a_peer, so those
// need no lock. What other threads change while it runs is the rewrite function, under its mutex,
// and the atomic stop flag.
class UdpRelay {
public:
    struct Faults {
        unsigned drop_percent = 5;
        unsigned duplicate_percent = 3;
        unsigned reorder_percent = 5;
    };

    // The worker starts last, because Run reads both sockets and b_peer.
    UdpRelay(std::uint16_t port_b_peer, std::uint32_t seed, Faults faults)
        : random{seed}, faults{faults} {
        facing_a = Open();
        facing_b = Open();
        b_peer = Address(port_b_peer);
        worker = std::thread([this] { Run(); });
    }
    // The join comes before the closes, so the worker never polls a closed descriptor. An idle
    // worker sees stop within about 20 ms, the poll timeout.
    ~UdpRelay() {
        stop = true;
        worker.join();
        close(facing_a);
        close(facing_b);
    }
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    std::uint16_t PortForA() const {
        return PortOf(facing_a);
    }
    std::uint16_t PortForB() const {
        return PortOf(facing_b);
    }
    std::uint64_t Dropped() const {
        return dropped;
    }
    // Applied to every datagram from A to B before the faults; empty forwards them as they are.
    using Rewrite = std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)>;
    // May be called while traffic flows. The function runs on the worker thread with the mutex
    // held, so it must not call SetRewrite itself.
    void SetRewrite(Rewrite rewrite) {
        std::scoped_lock lock{rewrite_mutex};
        rewrite_a_to_b = std::move(rewrite);
    }

private:
    static sockaddr_in Address(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    static int Open() {
        // Run drains a socket until a read fails, which needs a non-blocking one; a blocking read
        // would stall the other side.
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        const sockaddr_in here = Address(0);
        bind(fd, reinterpret_cast<const sockaddr*>(&here), sizeof(here));
        const int size = 1 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        return fd;
    }
    static std::uint16_t PortOf(int fd) {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    // The one datagram kept back to be sent late, with the socket and target of its own direction,
    // since the next one may go the other way.
    struct Held {
        std::vector<std::uint8_t> bytes;
        int fd;
        sockaddr_in to;
    };

    // Draws run from 0 to 99, so a limit of 5 hits on 0 to 4 and a limit of 0 never hits. A
    // datagram is dropped, held back, or sent once or twice.
    void Forward(std::vector<std::uint8_t> bytes, int fd, const sockaddr_in& to) {
        std::uniform_int_distribution<unsigned> percent(0, 99);
        if (percent(random) < faults.drop_percent) {
            ++dropped;
            return;
        }
        const auto send = [&](const std::vector<std::uint8_t>& data, int out,
                              const sockaddr_in& target) {
            sendto(out, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                   sizeof(target));
        };
        // Only one is held at a time. If 1 is held and 2 follows, they leave as 2, 1, or as 2, 2,
        // 1 when 2 is repeated; a dropped datagram does not release the held one.
        if (!held && percent(random) < faults.reorder_percent) {
            held = Held{std::move(bytes), fd, to};
            return;
        }
        send(bytes, fd, to);
        if (percent(random) < faults.duplicate_percent) {
            send(bytes, fd, to);
        }
        if (held) {
            send(held->bytes, held->fd, held->to);
            held.reset();
        }
    }

    void Run() {
        std::vector<std::uint8_t> buffer(65536);
        while (!stop) {
            pollfd entries[2] = {{facing_a, POLLIN, 0}, {facing_b, POLLIN, 0}};
            if (poll(entries, 2, 20) <= 0) {
                if (held) {
                    // Nothing came after it: let it go late rather than never.
                    sendto(held->fd, held->bytes.data(), held->bytes.size(), 0,
                           reinterpret_cast<const sockaddr*>(&held->to), sizeof(held->to));
                    held.reset();
                }
                continue;
            }
            for (int side = 0; side < 2; ++side) {
                for (int n = 0; n < 256; ++n) {
                    sockaddr_in from{};
                    socklen_t length = sizeof(from);
                    const ssize_t got = recvfrom(entries[side].fd, buffer.data(), buffer.size(), 0,
                                                 reinterpret_cast<sockaddr*>(&from), &length);
                    // A result of 0 is an empty datagram and is forwarded; only a failed read ends
                    // the batch.
                    if (got < 0) {
                        break;
                    }
                    std::vector<std::uint8_t> bytes(buffer.begin(), buffer.begin() + got);
                    if (side == 0) {
                        // Datagrams from B go to whoever sent to side A's port last. Until then
                        // there is nowhere to send them, and they are discarded without counting
                        // as dropped.
                        a_peer = from;
                        {
                            std::scoped_lock lock{rewrite_mutex};
                            if (rewrite_a_to_b) {
                                bytes = rewrite_a_to_b(std::move(bytes));
                            }
                        }
                        Forward(std::move(bytes), facing_b, b_peer);
                    } else if (a_peer) {
                        Forward(std::move(bytes), facing_a, *a_peer);
                    }
                }
            }
        }
    }

    // The seed fixes the sequence of draws, not which datagram meets which draw: that depends on
    // the order of arrival.
    std::mt19937 random;
    Faults faults;
    int facing_a = -1;
    int facing_b = -1;
    sockaddr_in b_peer{};
    std::optional<sockaddr_in> a_peer;
    std::optional<Held> held;
    std::mutex rewrite_mutex;
    Rewrite rewrite_a_to_b;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> dropped{0};
    std::thread worker;
};

} // namespace Test
