/*
 * Wraps Linux sockets, eventfds and epoll so that failures reach the caller as console error
 * numbers and descriptors start out non-blocking. Calls that would block return at once, and
 * waiting is done in a poll over the socket and a wake handle, or in an epoll instance with its
 * own wake handle. Signalling the handle from another thread ends either wait, and the handle
 * stays readable until it is drained. Time limits are kept as absolute points of the steady clock,
 * so an interrupted wait resumes with just the time that is left. Errors are read from errno, so
 * each must be fetched before another system call can overwrite it.
 */
#include "core/net/host_socket.h"

#include <array>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Core::Net::Host {

// Translates by name, as the two systems number most socket errors differently: EAGAIN is 11 on
// Linux and becomes 35, ECONNREFUSED is 111 and becomes 61. A host error without a case becomes
// ErrEINTERNAL (204), so an untranslated Linux number does not leak to the game.
Error MapErrno(int host_errno) {
    switch (host_errno) {
    case 0:
        return 0;
    case EPERM:
    case ENOENT:
    case EINTR:
    case EIO:
    case EBADF:
    case ENOMEM:
    case EACCES:
    case EFAULT:
    case EBUSY:
    case EEXIST:
    case ENODEV:
    case EINVAL:
    case ENFILE:
    case EMFILE:
    case ENOSPC:
    case EPIPE:
        // The low numbers are the same on both systems.
        return static_cast<Error>(host_errno);
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so this case covers both, and 35 is what
    // callers compare with ErrEWOULDBLOCK.
    case EAGAIN:
        return 35;
    case ENAMETOOLONG:
        return 63;
    case ENOTEMPTY:
        return 66;
    case ELOOP:
        return 62;
    case ENOTSOCK:
        return 38;
    case EDESTADDRREQ:
        return 39;
    case EMSGSIZE:
        return 40;
    case EPROTOTYPE:
        return 41;
    case ENOPROTOOPT:
        return 42;
    case EPROTONOSUPPORT:
        return 43;
    case ESOCKTNOSUPPORT:
        return 44;
    case EOPNOTSUPP:
        return 45;
    case EPFNOSUPPORT:
        return 46;
    case EAFNOSUPPORT:
        return 47;
    case EADDRINUSE:
        return 48;
    case EADDRNOTAVAIL:
        return 49;
    case ENETDOWN:
        return 50;
    case ENETUNREACH:
        return 51;
    case ENETRESET:
        return 52;
    case ECONNABORTED:
        return 53;
    case ECONNRESET:
        return 54;
    case ENOBUFS:
        return 55;
    case EISCONN:
        return 56;
    case ENOTCONN:
        return 57;
    case ESHUTDOWN:
        return 32;
    case ETOOMANYREFS:
        return 59;
    case ETIMEDOUT:
        return 60;
    case ECONNREFUSED:
        return 61;
    case EHOSTDOWN:
        return 64;
    case EHOSTUNREACH:
        return 65;
    case EALREADY:
        return 37;
    case EINPROGRESS:
        return 36;
    case ECANCELED:
        return 85;
    default:
        return ErrEINTERNAL;
    }
}

// Must run straight after the failing call on the same thread; even a close in between may replace
// errno.
Error LastError() {
    return MapErrno(errno);
}

bool HostNetworkAvailable() {
    return true;
}

// The present flags are read first and kept, since F_SETFL replaces the whole set. On false, errno
// still holds the reason for LastError.
bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool SetCloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

Deadline DeadlineFromMicros(std::int64_t timeout_us) {
    if (timeout_us <= 0) {
        return std::nullopt;
    }
    // Saturates rather than wraps for time-outs of centuries.
    constexpr std::int64_t max_us = INT64_MAX / 1000 / 2;
    // The cap is about 4.6e15 us; times 1000 that is 4.6e18 ns, half of the 64-bit range, which
    // leaves the other half for adding the clock's present value without overflow.
    const std::int64_t us = timeout_us > max_us ? max_us : timeout_us;
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(us * 1000);
}

// Recomputed before every poll or epoll_wait, so retries do not lengthen the total wait. A
// deadline already passed gives 0, which still makes one non-blocking check.
int RemainingMillis(const Deadline& deadline) {
    if (!deadline) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          *deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
        return 0;
    }
    // Rounding up keeps the waits from spinning: with 1 ns left the result is 1 ms, and 1,500,000
    // ns gives 2 ms. Rounding down would give 0 for the last fraction of a millisecond and poll in
    // a tight loop.
    const std::int64_t ms = (left + 999'999) / 1'000'000;
    // A longer wait is cut to INT_MAX ms; the wait loops then see that the deadline has not come
    // and go round again.
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

namespace {

// A descriptor just made by the host, checked to be non-blocking and close-on-exec: -1 with the
// error where the host gave none or it cannot be set (it is closed then).
int Fresh(int fd, Error* error) {
    if (fd < 0) {
        *error = LastError();
        return -1;
    }
    // The error is taken before the close below, which could change errno.
    if (!SetNonBlocking(fd)) {
        *error = LastError();
        close(fd);
        return -1;
    }
    SetCloseOnExec(fd);
    *error = 0;
    return fd;
}

} // namespace

// The flags go in with the type, so the socket has both properties from birth and no exec in
// another thread can inherit it in between.
int OpenSocket(int family, int type, int protocol, Error* error) {
    return Fresh(socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol), error);
}

// The caller's array holds -1 twice unless the whole call succeeds, so it never sees half a pair.
Error OpenSocketPair(int family, int type, int protocol, int fds[2]) {
    fds[0] = -1;
    fds[1] = -1;
    int pair[2];
    if (socketpair(family, type, protocol, pair) != 0) {
        return LastError();
    }
    for (const int fd : pair) {
        // If either end cannot be made non-blocking, both are closed, including one already
        // prepared; the error is saved before the closes.
        if (!SetNonBlocking(fd)) {
            const Error error = LastError();
            close(pair[0]);
            close(pair[1]);
            return error;
        }
        SetCloseOnExec(fd);
    }
    fds[0] = pair[0];
    fds[1] = pair[1];
    return 0;
}

// Sets both options to the given state, so false clears one that was on. A failure of the first
// does not stop the second, and the earliest error is the one returned.
Error SetReuse(int fd, bool reuse_address, bool reuse_port) {
    const int address = reuse_address ? 1 : 0;
    const int port = reuse_port ? 1 : 0;
    Error first = 0;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &address, sizeof(address)) != 0) {
        first = LastError();
    }
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &port, sizeof(port)) != 0 && first == 0) {
        first = LastError();
    }
    return first;
}

Error Bind(int fd, const sockaddr* address, std::uint32_t length) {
    return bind(fd, address, length) == 0 ? 0 : LastError();
}

Error Listen(int fd, int backlog) {
    return listen(fd, backlog) == 0 ? 0 : LastError();
}

Error Shutdown(int fd, int how) {
    return shutdown(fd, how) == 0 ? 0 : LastError();
}

// On a non-blocking stream socket a connection still being made comes back as ErrEINPROGRESS (36).
// Its outcome is known once the socket turns writable and is then read with PendingError.
Error Connect(int fd, const sockaddr* address, std::uint32_t length) {
    return connect(fd, address, length) == 0 ? 0 : LastError();
}

// On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so accept4 is asked
// for it. With no connection waiting the result is -1 and ErrEWOULDBLOCK.
int Accept(int fd, sockaddr* address, std::uint32_t* length, Error* error) {
    int client;
    do {
        client = accept4(fd, address, reinterpret_cast<socklen_t*>(length),
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (client < 0 && errno == EINTR);
    return Fresh(client, error);
}

// MSG_NOSIGNAL turns a send to a closed stream into ErrEPIPE; without it the host would raise
// SIGPIPE, which by default ends the process. The count may be less than length on a stream, and
// the caller has to send the rest.
Result Send(int fd, const void* data, std::size_t length, int flags, const sockaddr* address,
            std::uint32_t address_length) {
    ssize_t sent;
    do {
        sent = address != nullptr
                   ? sendto(fd, data, length, flags | MSG_NOSIGNAL, address, address_length)
                   : send(fd, data, length, flags | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? Result::Fail(LastError()) : Result::Ok(sent);
}

// A count of 0 is a success: the end of a stream, or an empty datagram. The address length is used
// just when an address is asked for.
Result Receive(int fd, void* buffer, std::size_t length, int flags, sockaddr* address,
               std::uint32_t* address_length) {
    ssize_t got;
    do {
        got = address != nullptr ? recvfrom(fd, buffer, length, flags, address,
                                            reinterpret_cast<socklen_t*>(address_length))
                                 : recv(fd, buffer, length, flags);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? Result::Fail(LastError()) : Result::Ok(got);
}

// SO_ERROR delivers a host errno as its value and resets it, so a second call normally returns 0.
// A failure of getsockopt itself comes back through the same return value.
Error PendingError(int fd) {
    int value = 0;
    socklen_t length = sizeof(value);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0) {
        return LastError();
    }
    return MapErrno(value);
}

Result BytesReadable(int fd) {
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0) {
        return Result::Fail(LastError());
    }
    return Result::Ok(count);
}

// Must come before the close, as it alters how that close behaves. Sockets with linger off, or on
// with a time of 0, are left as they are.
void PrepareLingeringClose(int fd, bool blocking) {
    linger value{};
    socklen_t length = sizeof(value);
    if (getsockopt(fd, SOL_SOCKET, SO_LINGER, &value, &length) != 0 || value.l_onoff == 0 ||
        value.l_linger <= 0) {
        return;
    }
    // The linger time stays in force and the descriptor goes back to blocking mode; the flag is
    // not restored, since the close follows.
    if (blocking) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) {
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        }
    } else {
        // With linger off, close returns at once and the host goes on sending queued data in the
        // background.
        value.l_onoff = 0;
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof(value));
    }
}

void Close(int fd) {
    if (fd != -1) {
        close(fd);
    }
}

// If eventfd fails, both fields become -1 and IsOpen reports it; there is no other error return.
void WakeHandle::Open() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    read_fd = fd;
    write_fd = fd;
}

void WakeHandle::Close() {
    if (read_fd >= 0) {
        close(read_fd);
    }
    // Both fields usually hold one descriptor, which must be closed once: by a second close its
    // number might already belong to something another thread opened.
    if (write_fd >= 0 && write_fd != read_fd) {
        close(write_fd);
    }
    read_fd = -1;
    write_fd = -1;
}

// Adds 1 to the eventfd's counter. The result can be ignored, because a write refused for a full
// counter means the handle is readable already.
void WakeHandle::Signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(write_fd, &one, sizeof(one));
}

// One read takes the whole counter, so three signals are cleared together; the next read fails
// with EAGAIN and ends the loop. This relies on the eventfd being non-blocking.
void WakeHandle::Drain() const {
    if (read_fd < 0) {
        return;
    }
    std::array<std::uint8_t, 64> chunk;
    while (read(read_fd, chunk.data(), chunk.size()) > 0) {
    }
}

// Acts on a change of state alone, so repeated calls do not pile up signals. The flag is a plain
// bool, so callers must serialise their calls, and direct use of Signal or Drain does not update
// it.
void WakeHandle::SetSignalled(bool on) {
    if (signalled == on) {
        return;
    }
    signalled = on;
    if (on) {
        Signal();
    } else {
        Drain();
    }
}

// Errors and hang-ups need no bit here, since poll reports them unasked.
short ToPollEvents(std::uint32_t events) {
    short out = 0;
    if (events & EventIn) {
        out |= POLLIN;
    }
    if (events & EventOut) {
        out |= POLLOUT;
    }
    return out;
}

std::uint32_t ToHostEpollEvents(std::uint32_t events) {
    // Unlike EPOLLERR and EPOLLHUP, the peer's half-close is reported only on request, so it is
    // requested even when events is 0.
    std::uint32_t out = EPOLLRDHUP;
    if (events & EventIn) {
        out |= EPOLLIN;
    }
    if (events & EventOut) {
        out |= EPOLLOUT;
    }
    return out;
}

std::uint32_t FromHostEpollEvents(std::uint32_t host_events) {
    std::uint32_t out = 0;
    if (host_events & EPOLLIN) {
        out |= EventIn;
    }
    if (host_events & EPOLLOUT) {
        out |= EventOut;
    }
    if (host_events & EPOLLERR) {
        out |= EventErr;
    }
    if (host_events & (EPOLLHUP | EPOLLRDHUP)) {
        out |= EventHup;
    }
    return out;
}

// The wake handle is not drained here, so it ends later waits too until its owner drains it.
WaitResult WaitReady(int fd, std::uint32_t events, const WakeHandle& wake,
                     const Deadline& deadline) {
    for (;;) {
        pollfd entries[2] = {{fd, ToPollEvents(events), 0}, {wake.read_fd, POLLIN, 0}};
        const int timeout = RemainingMillis(deadline);
        const int ready = poll(entries, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitResult::Failed;
        }
        // Tested before the socket, so an abort or close wins even when data has arrived at the
        // same moment.
        if (entries[1].revents != 0) {
            return WaitResult::Woken;
        }
        // Error and hang-up bits count as ready as well; the caller's next host call then brings
        // out the actual error.
        if (entries[0].revents != 0) {
            return WaitResult::Ready;
        }
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            return WaitResult::TimedOut;
        }
    }
}

void Epoll::Create() {
    wake.Open();
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd >= 0 && wake.IsOpen()) {
        epoll_event event{};
        event.events = EPOLLIN;
        // All ones marks the wake handle in Wait's results, so no socket may be added under that
        // value.
        event.data.u64 = WakeData;
        epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake.read_fd, &event);
    }
}

namespace {
// No edge-triggered flag is set, so a descriptor is reported again by each wait while its
// condition lasts.
Error Control(int epoll_fd, int op, int fd, std::uint64_t data, std::uint32_t events) {
    epoll_event event{};
    event.events = ToHostEpollEvents(events);
    event.data.u64 = data;
    return epoll_ctl(epoll_fd, op, fd, &event) == 0 ? 0 : LastError();
}
} // namespace

Error Epoll::Add(int fd, std::uint64_t data, std::uint32_t events) {
    return Control(epoll_fd, EPOLL_CTL_ADD, fd, data, events);
}

Error Epoll::Modify(int fd, std::uint64_t data, std::uint32_t events) {
    return Control(epoll_fd, EPOLL_CTL_MOD, fd, data, events);
}

Error Epoll::Remove(int fd) {
    return Control(epoll_fd, EPOLL_CTL_DEL, fd, 0, 0);
}

// Returns on the first batch of events, on a wake or at the deadline. An outcome with count 0, no
// wake and no error means the time ran out.
Epoll::WaitOutcome Epoll::Wait(EpollEvent* out, std::uint32_t max, const Deadline& deadline) {
    if (max == 0) {
        return {0, false, ErrEINVAL};
    }
    // A request for 200 events is served with at most 64; those left over stay ready for the next
    // call.
    const std::uint32_t limit = max < MaxEventsPerWait ? max : MaxEventsPerWait;
    std::array<epoll_event, MaxEventsPerWait> host;
    for (;;) {
        const int got =
            epoll_wait(epoll_fd, host.data(), static_cast<int>(limit), RemainingMillis(deadline));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {0, false, LastError()};
        }
        if (got > 0) {
            WaitOutcome outcome;
            for (int i = 0; i < got; ++i) {
                // The wake takes a slot of the host batch but none of the caller's, so with max at
                // 1 the outcome may be woken with a count of 0.
                if (host[i].data.u64 == WakeData) {
                    outcome.woken = true;
                    continue;
                }
                out[outcome.count++] = {host[i].data.u64, FromHostEpollEvents(host[i].events)};
            }
            return outcome;
        }
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            return {};
        }
    }
}

// Resetting the descriptors to -1 makes a second call harmless.
void Epoll::Destroy() {
    if (epoll_fd >= 0) {
        close(epoll_fd);
        epoll_fd = -1;
    }
    wake.Close();
}

} // namespace Core::Net::Host
