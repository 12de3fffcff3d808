// The game's epoll instances over host epoll instances: registrations of guest sockets (host and
// P2P) and of pollable external handles, waits that several threads may share, stale events of
// a reused descriptor dropped by object id, socket aborts reported as HUP, and the one-shot
// readiness test behind the kernel's select and event queues.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/net/host_socket.h"

namespace Core::Net {

// Marks a report about an external handle.
constexpr std::uint32_t EventDescId = 0x10;

struct EpollRegistration {
    std::int32_t id = 0;
    std::uint64_t data = 0;
    std::uint32_t events = 0;
    bool p2p = false;
    bool writable_registered = false;
    bool external = false;
    bool external_registered = false;
    bool external_fired = false;
};

struct EpollWaiter {
    bool aborted = false;
};

struct EpollReport {
    std::uint32_t events = 0;
    std::int32_t descriptor = 0;
    std::uint64_t data = 0;
};

struct SelectEntry {
    std::int32_t descriptor = 0;
    std::uint32_t events = 0;
    std::uint32_t revents = 0;
};

class GuestEpoll {
public:
    GuestEpoll();
    ~GuestEpoll();
    GuestEpoll(const GuestEpoll&) = delete;
    GuestEpoll& operator=(const GuestEpoll&) = delete;

    Host::Epoll host;
    std::mutex mutex;
    std::unordered_map<std::int32_t, EpollRegistration> registrations;
    std::vector<EpollWaiter*> waiters;
    std::int32_t aborted_waiters = 0;
    bool abort_pending = false;
    bool closed = false;
    std::vector<std::pair<std::int32_t, std::int32_t>> abort_list;
};

enum : std::int32_t { EpollAdd = 0, EpollModify = 1, EpollDelete = 2 };

Result CreateEpoll();
Result ControlEpoll(std::int32_t epoll, std::int32_t op, std::int32_t descriptor,
                    std::uint32_t events, std::uint64_t data);
// A negative time-out waits without limit.
Result WaitEpoll(std::int32_t epoll, EpollReport* reports, std::uint32_t max,
                 std::int64_t timeout_us);
Result AbortEpoll(std::int32_t epoll, std::int32_t flags);
Result CloseEpoll(std::int32_t descriptor);
// The total of bits set over every entry's revents.
Result Select(std::span<SelectEntry> entries, std::int64_t timeout_us);

// From a socket abort: queues the socket's HUP for the threads waiting in the instance. True
// when the instance had a waiting thread and a registration of this socket.
bool NotifySocketAborted(GuestEpoll& epoll, std::int32_t descriptor, std::int32_t id);
// From the close of an external handle: takes its registration out of the instance.
void ForgetExternal(GuestEpoll& epoll, std::int32_t descriptor, std::int32_t id, int wake_fd);

} // namespace Core::Net
