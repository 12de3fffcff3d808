/*
 * Implements socket calls over two back ends, a host descriptor or a P2P transport object, each
 * wrapped in a GuestSocket that is looked up by descriptor. A blocking call registers a Waiter
 * with the socket, then alternates between one attempt that does not wait and a wait that ends on
 * readiness, a wake signal or the deadline. CloseSocket and AbortSocket run on other threads and
 * end such calls by marking the registered waiters and signalling their wake handles. An abort
 * that finds no waiter of its direction is latched and consumed by the next call. Waiters, latches
 * and the closed flag are guarded by state_mutex, epoll watchers and attributes by mutexes of
 * their own, and the functions here take just one of these locks at a time.
 */
#include "core/net/guest_socket.h"
#include "core/net/guest_epoll.h"

#include "core/net/p2p_transport.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Core::Net {

namespace {

// The direction is stored in each waiter entry and selects which of the two pending-abort flags a
// call consumes. Accept counts as a receive and connect as a send.
constexpr int DirectionReceive = 0;
constexpr int DirectionSend = 1;
// Upper bound of a single wait inside a blocking host connect, so that the socket's error is
// looked at regularly even when no event arrives.
constexpr auto ConnectSlice = std::chrono::milliseconds(500);

// Replacement for Host::Send; null means the real call. Relaxed loads are enough because nothing
// but the pointer itself is passed between threads.
std::atomic<HostSendFunction> g_host_send{nullptr};

Result HostSend(int fd, const void* data, std::size_t length, int flags, const sockaddr* address,
                std::uint32_t address_length) {
    if (const auto send = g_host_send.load(std::memory_order_relaxed)) {
        return send(fd, data, length, flags, address, address_length);
    }
    return Host::Send(fd, data, length, flags, address, address_length);
}

// The wake handle of the calling thread, opened on its first blocking call; its eventfd is
// closed when the thread ends, however it ends.
struct ThreadWake {
    Host::WakeHandle handle;
    ~ThreadWake() {
        handle.Close();
    }
};
// One handle per thread is enough because a thread sits in one blocking call at a time. Two
// Waiters must not overlap on the same thread, since constructing the second would drain a signal
// meant for the first.
thread_local ThreadWake t_wake;

// One blocking call's place in its socket's waiter list, for the length of the call.
class Waiter {
public:
    // Either registers the call or leaves the reason in `error`. The closed check, the
    // pending-abort check and the registration share one hold of state_mutex, so a concurrent
    // close or abort either finds this entry and signals it, or has already left a flag that is
    // seen here. No abort can fall between the two.
    Waiter(GuestSocket& socket, int direction) : socket{socket}, direction{direction} {
        Host::WakeHandle& wake = t_wake.handle;
        if (!wake.IsOpen()) {
            wake.Open();
            // Without a wake handle the call could not be interrupted, so it is refused with
            // ENOBUFS instead of being allowed to block.
            if (!wake.IsOpen()) {
                error = Host::ErrENOBUFS;
                return;
            }
        }
        std::scoped_lock lock{socket.state_mutex};
        // Discards a signal left over from an earlier call on this thread, which could otherwise
        // end the first wait for no reason. It must come before the entry is added, while nobody
        // can yet signal the handle on behalf of this call.
        wake.Drain();
        if (socket.closed) {
            error = Host::ErrEBADF;
            return;
        }
        bool& pending = direction == DirectionReceive ? socket.abort_receive_pending
                                                      : socket.abort_send_pending;
        if (pending) {
            // The latch is cleared as it is taken, so one latched abort ends one call and the next
            // call runs normally.
            pending = false;
            error = Host::ErrEINTR;
            return;
        }
        // The entry holds raw pointers to the thread's handle and to this object's flag. They stay
        // valid because the destructor removes the entry before either goes away.
        socket.waiters.push_back({&wake, direction, &aborted});
        registered = true;
    }
    ~Waiter() {
        if (!registered) {
            return;
        }
        // Waits for a close or abort that is walking the list, so that none can write through the
        // `aborted` pointer after this object is gone.
        std::scoped_lock lock{socket.state_mutex};
        // The address of `aborted` is the entry's identity, as it is unique to one live Waiter;
        // the direction may be shared by calls on several threads.
        std::erase_if(socket.waiters,
                      [this](const WaiterEntry& e) { return e.aborted == &aborted; });
    }
    // Copying is barred because the list stores the address of a member, and a copy would remove
    // or outlive the wrong entry.
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // The flag is a plain bool written by other threads under state_mutex, so it must be read
    // under the same lock. Callers test it before each attempt, because a wait that was woken only
    // tells them to go round again.
    bool Aborted() {
        std::scoped_lock lock{socket.state_mutex};
        return aborted;
    }
    const Host::WakeHandle& Wake() const {
        return t_wake.handle;
    }

    // Non-zero means that the call was not registered: ENOBUFS without a handle, EBADF on a closed
    // socket, EINTR for a consumed abort. It must be checked before anything waits.
    Host::Error error = 0;

private:
    GuestSocket& socket;
    const int direction;
    bool aborted = false;
    bool registered = false;
};

// The non-blocking form's first step: a pending abort of that direction is taken.
bool TakePendingAbort(GuestSocket& socket, int direction) {
    std::scoped_lock lock{socket.state_mutex};
    bool& pending =
        direction == DirectionReceive ? socket.abort_receive_pending : socket.abort_send_pending;
    return std::exchange(pending, false);
}

// A blocking call's wait on a descriptor: Woken and Ready go round again (0), anything else ends
// the call.
Host::Error WaitOn(int fd, std::uint32_t events, const Waiter& waiter,
                   const Host::Deadline& deadline) {
    switch (Host::WaitReady(fd, events, waiter.Wake(), deadline)) {
    case Host::WaitResult::TimedOut:
        // An expired deadline looks the same to the caller as a non-blocking call that found
        // nothing to do.
        return Host::ErrEWOULDBLOCK;
    case Host::WaitResult::Failed:
        return Host::LastError();
    default:
        return 0;
    }
}

Host::Error WaitFor(const GuestSocket& socket, std::uint32_t events, const Waiter& waiter,
                    const Host::Deadline& deadline) {
    return WaitOn(socket.host_fd, events, waiter, deadline);
}

// One call in its non-blocking form (a pending abort of the direction, else one attempt) or its
// blocking form (registered, attempts until one does not say 35, waiting on `fd` between them).
template <typename F>
Result Attempts(GuestSocket& socket, int direction, bool blocking, int fd,
                const Host::Deadline& deadline, F&& attempt) {
    // This form neither registers nor waits, so `fd` and `deadline` go unused.
    if (!blocking) {
        if (TakePendingAbort(socket, direction)) {
            return Result::Fail(Host::ErrEINTR);
        }
        return attempt();
    }
    // Registration precedes the first attempt, so an abort arriving during the attempt is recorded
    // in the waiter and found on the next round.
    Waiter waiter{socket, direction};
    if (waiter.error != 0) {
        return Result::Fail(waiter.error);
    }
    for (;;) {
        if (waiter.Aborted()) {
            return Result::Fail(Host::ErrEINTR);
        }
        const Result result = attempt();
        if (result.error != Host::ErrEWOULDBLOCK) {
            return result;
        }
        // The wait is for input whatever the operation: the callers pass either a host socket
        // being read or accepted on, or the read end of a P2P readiness handle.
        if (const Host::Error error = WaitOn(fd, Host::EventIn, waiter, deadline)) {
            return Result::Fail(error);
        }
    }
}

// On success the result's value is the new descriptor, which SocketPair relies on.
Result NewSocketObject(std::shared_ptr<GuestSocket> socket) {
    // A failed addition drops the only reference, which closes the host socket.
    return AddObject(std::move(socket), ObjectKind::Socket);
}

// An accepted connection's socket: connected, with a copy of the listener's option record.
Result AddAccepted(GuestSocket& listener, std::shared_ptr<GuestSocket> socket) {
    socket->connected = true;
    {
        // Only the listener's record needs a lock; the new socket has not been added yet, so no
        // other thread can reach it.
        std::scoped_lock lock{listener.attributes_mutex};
        socket->attributes = listener.attributes;
    }
    return NewSocketObject(std::move(socket));
}

// Bytes already moved cannot be taken back, so they win over the error. With 300 of 1000 bytes
// done and a time-out, the answer is success with 300; with 0 done it is the error.
Result CountOrError(std::size_t done, Host::Error error) {
    return done > 0 ? Result::Ok(static_cast<std::int64_t>(done)) : Result::Fail(error);
}

// Runs `step(received)` until `length` bytes came, the peer ended the stream or a step failed;
// a failure after some bytes answers those bytes instead.
template <typename Step>
Result ReceiveAll(std::size_t length, Step&& step) {
    std::size_t received = 0;
    // A length of 0 answers 0 without running a step, so it neither waits nor consumes a pending
    // abort.
    while (received < length) {
        const Result result = step(received);
        if (!result.ok()) {
            return CountOrError(received, result.error);
        }
        // Zero bytes without an error is the end of the stream. With 1000 wanted, steps of 400 and
        // then 0 give 400.
        if (result.value == 0) {
            break;
        }
        received += static_cast<std::size_t>(result.value);
    }
    return Result::Ok(static_cast<std::int64_t>(received));
}

// Common ending of an aborted send. If the abort asked to be reported even after a partial send,
// and some bytes went out, the abort is latched again: a send stopped after 4096 bytes answers
// 4096, and the next send fails with EINTR. With nothing sent, EINTR is returned directly and no
// latch is set. The request flag is cleared in both cases.
Result StreamSendAbort(GuestSocket& socket, std::size_t sent) {
    std::scoped_lock lock{socket.state_mutex};
    if (std::exchange(socket.abort_send_after_partial, false) && sent > 0) {
        socket.abort_send_pending = true;
    }
    return CountOrError(sent, Host::ErrEINTR);
}

// Sends a stream in parts of at most MaxStreamSendPart bytes. The non-blocking form makes one
// attempt and may therefore answer fewer bytes than asked; the blocking form goes on until
// everything is sent, the deadline passes, or an error or abort ends it.
Result StreamSend(GuestSocket& socket, const std::uint8_t* data, std::size_t length, int flags,
                  bool dont_wait, const sockaddr* address, std::uint32_t address_length) {
    const auto part = [&](std::size_t sent) {
        return HostSend(socket.host_fd, data + sent, std::min(length - sent, MaxStreamSendPart),
                        flags, address, address_length);
    };
    if (dont_wait || socket.nonblocking) {
        if (TakePendingAbort(socket, DirectionSend)) {
            return StreamSendAbort(socket, 0);
        }
        const Result result = part(0);
        // An interrupted host call is treated like an abort, so the after-partial request is
        // cleared here too.
        if (result.error == Host::ErrEINTR) {
            return StreamSendAbort(socket, 0);
        }
        return result;
    }
    // Computed once, so the time-out covers the whole transfer and does not start afresh with each
    // part.
    const Host::Deadline deadline = Host::DeadlineFromMicros(socket.send_timeout);
    std::size_t sent = 0;
    // The test comes last so that a send of zero bytes still reaches the host once and reports its
    // errors.
    do {
        // A new Waiter for each part means that an abort latched between two parts, while this
        // call was not registered, is picked up before the next part goes out.
        Waiter waiter{socket, DirectionSend};
        if (waiter.error == Host::ErrEINTR) {
            return StreamSendAbort(socket, sent);
        }
        if (waiter.error != 0) {
            return CountOrError(sent, waiter.error);
        }
        for (;;) {
            if (waiter.Aborted()) {
                return StreamSendAbort(socket, sent);
            }
            const Result result = part(sent);
            if (result.ok()) {
                sent += static_cast<std::size_t>(result.value);
                // Leaves only the retry loop; the outer loop then moves on to the next part from
                // the new `sent` offset.
                break;
            }
            if (result.error == Host::ErrEWOULDBLOCK) {
                if (const Host::Error error = WaitFor(socket, Host::EventOut, waiter, deadline)) {
                    return CountOrError(sent, error);
                }
                continue;
            }
            if (result.error == Host::ErrEINTR) {
                return StreamSendAbort(socket, sent);
            }
            return CountOrError(sent, result.error);
        }
    } while (sent < length);
    return Result::Ok(static_cast<std::int64_t>(sent));
}

// True only for an IPv4 destination of 255.255.255.255. A null address, as on a connected socket,
// or one too short for sockaddr_in is not a broadcast.
bool IsLimitedBroadcast(const sockaddr* address, std::uint32_t length) {
    if (address == nullptr || length < sizeof(sockaddr_in) || address->sa_family != AF_INET) {
        return false;
    }
    sockaddr_in in;
    // Copied instead of cast, because the caller's buffer need not be aligned for sockaddr_in.
    std::memcpy(&in, address, sizeof(in));
    return in.sin_addr.s_addr == htonl(INADDR_BROADCAST);
}

// Makes one attempt and never registers a waiter, so an abort can affect it only through the latch
// taken at the start.
Result DatagramSend(GuestSocket& socket, const void* data, std::size_t length, int flags,
                    const sockaddr* address, std::uint32_t address_length) {
    if (TakePendingAbort(socket, DirectionSend)) {
        return Result::Fail(Host::ErrEINTR);
    }
    if (IsLimitedBroadcast(address, address_length)) {
        int on = 0;
        socklen_t size = sizeof(on);
        // The permission is checked before the host is asked, so a broadcast without SO_BROADCAST
        // fails with EACCES and no datagram is handed over.
        if (getsockopt(socket.host_fd, SOL_SOCKET, SO_BROADCAST, &on, &size) != 0 || on == 0) {
            return Result::Fail(Host::ErrEACCES);
        }
    }
    const Result result = HostSend(socket.host_fd, data, length, flags, address, address_length);
    if (result.error == Host::ErrENOBUFS || result.error == Host::ErrEWOULDBLOCK) {
        // A full queue drops the datagram, as a lossy network would.
        return Result::Ok(static_cast<std::int64_t>(length));
    }
    // Without an address and without a peer there is no destination, and the caller is told so
    // with EDESTADDRREQ. When an address was given, ENOTCONN is passed on unchanged.
    if (result.error == Host::ErrENOTCONN && address == nullptr) {
        return Result::Fail(Host::ErrEDESTADDRREQ);
    }
    return result;
}

Result ReceiveStep(GuestSocket& socket, void* buffer, std::size_t length, int flags, bool blocking,
                   const Host::Deadline& deadline, sockaddr* address,
                   std::uint32_t* address_length) {
    // One receive as a self-contained call: in blocking form it registers, waits and unregisters
    // again, so ReceiveAll may run several in a row on one thread.
    return Attempts(socket, DirectionReceive, blocking, socket.host_fd, deadline, [&] {
        return Host::Receive(socket.host_fd, buffer, length, flags, address, address_length);
    });
}

template <typename F>
Result WithSocket(std::int32_t descriptor, F&& body) {
    // This local reference keeps the socket alive until `body` returns, even if another thread
    // closes the descriptor meanwhile. Bodies can therefore use a plain reference but must not
    // store it.
    const auto socket = GetSocket(descriptor);
    if (!socket) {
        return Result::Fail(Host::ErrEBADF);
    }
    return body(*socket);
}

template <typename F>
Result WithHostSocket(std::int32_t descriptor, F&& body) {
    return WithSocket(descriptor, [&](GuestSocket& socket) {
        // P2P sockets carry -1 as their host descriptor, so they are turned away before a host
        // call could use it.
        return socket.IsP2P() ? Result::Fail(Host::ErrEINVAL) : body(socket);
    });
}

Result FromError(Host::Error error) {
    return error == 0 ? Result::Ok(0) : Result::Fail(error);
}

// A connect on either kind of socket: `start` begins it; a blocking one that is still under way
// is left to `finish`, which is given the registered waiter and the socket's deadline.
template <typename Start, typename Finish>
Result ConnectWith(GuestSocket& socket, Start&& start, Finish&& finish) {
    if (socket.listening) {
        return Result::Fail(Host::ErrEOPNOTSUPP);
    }
    // The order of the two forms differs in their guard: this one only takes a latched abort,
    // while the blocking one below must be registered before `start` so that an abort during the
    // start is not missed.
    if (socket.nonblocking) {
        if (TakePendingAbort(socket, DirectionSend)) {
            return Result::Fail(Host::ErrEINTR);
        }
        const Host::Error error = start();
        // A connect still under way already marks the socket as connected; the flag does not wait
        // for the outcome.
        if (error == 0 || error == Host::ErrEINPROGRESS) {
            socket.connected = true;
        }
        return FromError(error);
    }
    Waiter waiter{socket, DirectionSend};
    if (waiter.error != 0) {
        return Result::Fail(waiter.error);
    }
    const Host::Error error = start();
    if (error == 0 || error == Host::ErrEINPROGRESS) {
        socket.connected = true;
    }
    // Success and immediate failure both end here. Only a connect in progress needs `finish`.
    if (error != Host::ErrEINPROGRESS) {
        return FromError(error);
    }
    return finish(waiter, Host::DeadlineFromMicros(socket.connect_timeout));
}

} // namespace

// Takes ownership of `host_fd`, which the destructor closes. P2P sockets pass -1 and receive their
// stream or datagram object afterwards.
GuestSocket::GuestSocket(int host_fd, std::int32_t type, std::int32_t id)
    : host_fd{host_fd}, type{type}, id{id} {}

// Runs when the last reference goes, which may be in a call that CloseSocket has just woken, on
// that call's thread.
GuestSocket::~GuestSocket() {
    if (p2p_stream) {
        p2p_stream->Close();
    }
    if (p2p_datagram) {
        p2p_datagram->Close();
    }
    // P2P sockets stop here, as they have no host descriptor to close.
    if (host_fd < 0) {
        return;
    }
    // Must precede Host::Close, since it works on the open descriptor. The socket's blocking mode
    // is passed along because the guest's mode is kept in this object.
    if (type == SOCK_STREAM) {
        Host::PrepareLingeringClose(host_fd, !nonblocking);
    }
    Host::Close(host_fd);
}

// Passing null restores Host::Send. The replacement applies to stream and datagram sends on host
// sockets; P2P sends do not go through it.
void SetHostSendForTests(HostSendFunction send) {
    g_host_send.store(send);
}

Result CreateSocket(int family, int type, int protocol) {
    // Protocol 0 leaves the choice to the host. A named protocol must fit the type for the two
    // internet families: SOCK_STREAM with IPPROTO_UDP fails with EPROTONOSUPPORT before a
    // descriptor is opened. Other families are not checked here.
    if ((family == AF_INET || family == AF_INET6) && protocol != 0) {
        const bool matches = (type == SOCK_STREAM && protocol == IPPROTO_TCP) ||
                             (type == SOCK_DGRAM && protocol == IPPROTO_UDP);
        if (!matches) {
            return Result::Fail(Host::ErrEPROTONOSUPPORT);
        }
    }
    Host::Error error = 0;
    const int fd = Host::OpenSocket(family, type, protocol, &error);
    if (fd < 0) {
        return Result::Fail(error);
    }
    return NewSocketObject(std::make_shared<GuestSocket>(fd, type, NextObjectId()));
}

Result SocketPair(int family, int type, int protocol, std::int32_t descriptors[2]) {
    int fds[2];
    if (const Host::Error error = Host::OpenSocketPair(family, type, protocol, fds)) {
        return Result::Fail(error);
    }
    // Each object owns its end from here: a failed addition closes what it holds.
    auto first_socket = std::make_shared<GuestSocket>(fds[0], type, NextObjectId());
    auto second_socket = std::make_shared<GuestSocket>(fds[1], type, NextObjectId());
    const Result first = NewSocketObject(std::move(first_socket));
    if (!first.ok()) {
        return first;
    }
    const Result second = NewSocketObject(std::move(second_socket));
    if (!second.ok()) {
        // The first socket is already reachable by its descriptor, so it has to be removed again;
        // the second is closed by the failed addition itself.
        CloseSocket(static_cast<std::int32_t>(first.value));
        return second;
    }
    // Written only after both additions succeeded, so a failure leaves the caller's array
    // untouched.
    descriptors[0] = static_cast<std::int32_t>(first.value);
    descriptors[1] = static_cast<std::int32_t>(second.value);
    return Result::Ok(0);
}

// Removes the descriptor first, so later lookups fail with EBADF, then ends the calls that already
// hold the socket. Calls that are registered see an abort and finish with EINTR or the bytes sent
// so far; a call that looked the socket up but registers later finds `closed` and fails with
// EBADF.
Result CloseSocket(std::int32_t descriptor) {
    const auto socket = RemoveSocket(descriptor);
    if (!socket) {
        return Result::Fail(Host::ErrEBADF);
    }
    {
        std::scoped_lock lock{socket->state_mutex};
        socket->closed = true;
        for (const WaiterEntry& waiter : socket->waiters) {
            *waiter.aborted = true;
            // The flag is set before the signal and both happen under the lock, so a thread that
            // wakes and calls Aborted() is certain to see it.
            waiter.wake->Signal();
        }
    }
    std::vector<std::weak_ptr<GuestEpoll>> watchers;
    {
        std::scoped_lock lock{socket->watchers_mutex};
        socket->closed_for_epoll = true;
        // Emptying the list under the lock that sets closed_for_epoll makes the two appear as one
        // change to others who hold it. The weak references are released after the lock, when the
        // local vector ends.
        watchers.swap(socket->watchers);
    }
    // The socket itself ends with its last reference, which a woken call may still hold.
    return Result::Ok(0);
}

Result Bind(std::int32_t descriptor, const sockaddr* address, std::uint32_t length) {
    return WithHostSocket(descriptor, [&](GuestSocket& socket) {
        // The setters for address and port reuse only record the wish in the object. It is applied
        // here, just before the bind, because it has to be in place when the address is claimed.
        if (const Host::Error error =
                Host::SetReuse(socket.host_fd, socket.reuse_address, socket.reuse_port)) {
            return Result::Fail(error);
        }
        return FromError(Host::Bind(socket.host_fd, address, length));
    });
}

Result Listen(std::int32_t descriptor, int backlog) {
    return WithSocket(descriptor, [&](GuestSocket& socket) {
        if (socket.p2p_datagram) {
            return Result::Fail(Host::ErrEOPNOTSUPP);
        }
        const Result result = FromError(socket.p2p_stream ? socket.p2p_stream->Listen(backlog)
                                                          : Host::Listen(socket.host_fd, backlog));
        if (result.ok()) {
            // From now on ConnectWith refuses this socket with EOPNOTSUPP. A failed listen leaves
            // the flag as it was.
            socket.listening = true;
        }
        return result;
    });
}

Result Connect(std::int32_t descriptor, const sockaddr* address, std::uint32_t length) {
    return WithHostSocket(descriptor, [&](GuestSocket& socket) {
        const auto start = [&] { return Host::Connect(socket.host_fd, address, length); };
        // Waits for the outcome in slices of at most 500 ms. With a time-out of 1200 ms and no
        // event the waits end at 500, 1000 and 1200 ms, and the next round finds the deadline
        // passed and answers EWOULDBLOCK. Without a deadline the slices go on until the connect
        // ends or is aborted.
        return ConnectWith(socket, start, [&](Waiter& waiter, const Host::Deadline& deadline) {
            for (;;) {
                if (waiter.Aborted()) {
                    return Result::Fail(Host::ErrEINTR);
                }
                // The pending error is read at least every slice, whatever the time-out.
                auto slice_end = std::chrono::steady_clock::now() + ConnectSlice;
                // The last slice is shortened to the deadline. The clock is compared only here,
                // after the error check of the previous round, so a failure that coincides with
                // the time-out is still reported as that failure.
                if (deadline && *deadline < slice_end) {
                    if (std::chrono::steady_clock::now() >= *deadline) {
                        return Result::Fail(Host::ErrEWOULDBLOCK);
                    }
                    slice_end = *deadline;
                }
                const auto waited =
                    Host::WaitReady(socket.host_fd, Host::EventOut, waiter.Wake(), slice_end);
                // A wake says nothing about the connection, so the loop returns to the abort check
                // at once.
                if (waited == Host::WaitResult::Woken) {
                    continue;
                }
                if (waited == Host::WaitResult::Failed) {
                    return Result::Fail(Host::LastError());
                }
                // Must come before the Ready test: a socket also becomes writable when its connect
                // fails, and only the pending error tells the two apart. After a timed-out slice
                // with no error the loop simply continues.
                if (const Host::Error pending = Host::PendingError(socket.host_fd)) {
                    return Result::Fail(pending);
                }
                if (waited == Host::WaitResult::Ready) {
                    return Result::Ok(0);
                }
            }
        });
    });
}

Result Accept(std::int32_t descriptor, sockaddr* address, std::uint32_t* length) {
    return WithHostSocket(descriptor, [&](GuestSocket& listener) {
        const Host::Deadline deadline = Host::DeadlineFromMicros(listener.accept_timeout);
        const Result accepted = Attempts(
            listener, DirectionReceive, !listener.nonblocking, listener.host_fd, deadline, [&] {
                Host::Error error = 0;
                const int fd = Host::Accept(listener.host_fd, address, length, &error);
                // The new descriptor travels as the result's value until the GuestSocket below
                // takes ownership of it.
                return fd < 0 ? Result::Fail(error) : Result::Ok(fd);
            });
        if (!accepted.ok()) {
            return accepted;
        }
        const int fd = static_cast<int>(accepted.value);
        auto socket = std::make_shared<GuestSocket>(fd, listener.type, NextObjectId());
        // Atomics cannot be copy-assigned, hence the explicit loads. The accepted socket starts
        // with the listener's mode, reuse options and time-outs; AddAccepted adds the attribute
        // record.
        socket->nonblocking = listener.nonblocking.load();
        socket->reuse_address = listener.reuse_address.load();
        socket->reuse_port = listener.reuse_port.load();
        socket->receive_timeout = listener.receive_timeout.load();
        socket->send_timeout = listener.send_timeout.load();
        socket->connect_timeout = listener.connect_timeout.load();
        socket->accept_timeout = listener.accept_timeout.load();
        return AddAccepted(listener, std::move(socket));
    });
}

Result SendTo(std::int32_t descriptor, const void* data, std::size_t length, int flags,
              bool dont_wait, const sockaddr* address, std::uint32_t address_length) {
    return WithHostSocket(descriptor, [&](GuestSocket& socket) {
        // Only streams are sent in parts. Other types go out in one piece, and `dont_wait` has no
        // effect on them because DatagramSend does not wait for room.
        if (socket.type == SOCK_STREAM) {
            return StreamSend(socket, static_cast<const std::uint8_t*>(data), length, flags,
                              dont_wait, address, address_length);
        }
        return DatagramSend(socket, data, length, flags, address, address_length);
    });
}

Result RecvFrom(std::int32_t descriptor, void* buffer, std::size_t length, int flags,
                bool dont_wait, sockaddr* address, std::uint32_t* address_length) {
    return WithHostSocket(descriptor, [&](GuestSocket& socket) {
        const bool blocking = !dont_wait && !socket.nonblocking;
        const bool wait_all = (flags & MSG_WAITALL) != 0;
        // The flag is removed before the host sees it, because waiting for the full length is done
        // by ReceiveAll, where each step can be aborted and obeys the shared deadline. For
        // non-blocking calls and other socket types the flag has no effect.
        flags &= ~MSG_WAITALL;
        const Host::Deadline deadline = Host::DeadlineFromMicros(socket.receive_timeout);
        if (!(wait_all && blocking && socket.type == SOCK_STREAM)) {
            return ReceiveStep(socket, buffer, length, flags, blocking, deadline, address,
                               address_length);
        }
        auto* const out = static_cast<std::uint8_t*>(buffer);
        return ReceiveAll(length, [&](std::size_t received) {
            // Only the first step passes the address, so later steps do not write the caller's
            // address and length again.
            const bool first = received == 0;
            // `deadline` was fixed before the first step, so the time-out limits the whole
            // receive. If it expires after 400 bytes, the caller gets 400.
            return ReceiveStep(socket, out + received, length - received, flags, true, deadline,
                               first ? address : nullptr, first ? address_length : nullptr);
        });
    });
}

Result Shutdown(std::int32_t descriptor, int how) {
    return WithSocket(descriptor, [&](GuestSocket& socket) {
        // A P2P datagram socket accepts the call as a successful no-op.
        if (socket.p2p_datagram) {
            return Result::Ok(0);
        }
        if (socket.p2p_stream) {
            return FromError(socket.p2p_stream->Shutdown(how));
        }
        return FromError(Host::Shutdown(socket.host_fd, how));
    });
}

Result GetSockName(std::int32_t descriptor, sockaddr* address, std::uint32_t* length) {
    return WithHostSocket(descriptor, [&](GuestSocket& socket) {
        // The cast relies on socklen_t being a 32-bit unsigned integer on Linux, like the caller's
        // length.
        return getsockname(socket.host_fd, address, reinterpret_cast<socklen_t*>(length)) == 0
                   ? Result::Ok(0)
                   : Result::Fail(Host::LastError());
    });
}

Result GetPeerName(std::int32_t descriptor, sockaddr* address, std::uint32_t* length) {
    return WithHostSocket(descriptor, [&](GuestSocket& socket) {
        return getpeername(socket.host_fd, address, reinterpret_cast<socklen_t*>(length)) == 0
                   ? Result::Ok(0)
                   : Result::Fail(Host::LastError());
    });
}

Result SetHostOption(std::int32_t descriptor, int level, int option, const void* value,
                     std::uint32_t length) {
    return WithSocket(descriptor, [&](GuestSocket& socket) {
        // Uses WithSocket instead of WithHostSocket so that a P2P socket answers ENOPROTOOPT, as
        // for an unknown option, and not EINVAL.
        if (socket.IsP2P()) {
            return Result::Fail(Host::ErrENOPROTOOPT);
        }
        return setsockopt(socket.host_fd, level, option, value, length) == 0
                   ? Result::Ok(0)
                   : Result::Fail(Host::LastError());
    });
}

Result GetHostOption(std::int32_t descriptor, int level, int option, void* value,
                     std::uint32_t* length) {
    return WithSocket(descriptor, [&](GuestSocket& socket) {
        if (socket.IsP2P()) {
            return Result::Fail(Host::ErrENOPROTOOPT);
        }
        return getsockopt(socket.host_fd, level, option, value,
                          reinterpret_cast<socklen_t*>(length)) == 0
                   ? Result::Ok(0)
                   : Result::Fail(Host::LastError());
    });
}

Result BytesReadable(std::int32_t descriptor) {
    return WithHostSocket(descriptor,
                          [](GuestSocket& socket) { return Host::BytesReadable(socket.host_fd); });
}

// Fills `info` field by field without a common lock, so settings changed by another thread
// meanwhile may show up in part.
Result GetSocketInfo(std::int32_t descriptor, SocketInfo* info, bool take_pending_error) {
    return WithSocket(descriptor, [&](GuestSocket& socket) {
        info->type = socket.type;
        info->p2p = socket.IsP2P();
        info->nonblocking = socket.nonblocking;
        info->reuse_address = socket.reuse_address;
        info->receive_timeout = socket.receive_timeout;
        info->send_timeout = socket.send_timeout;
        info->connect_timeout = socket.connect_timeout;
        info->accept_timeout = socket.accept_timeout;
        info->connected = socket.connected;
        info->listening = socket.listening;
        if (socket.p2p_stream) {
            const Host::Error status = socket.p2p_stream->Status();
            // A stream that is still connecting, or was never connected, is in an ordinary state
            // and not a failed one, so both codes are reported as 0. `take_pending_error` plays no
            // part for P2P streams.
            info->pending_error =
                status == Host::ErrEINPROGRESS || status == Host::ErrENOTCONN ? 0 : status;
        } else {
            // The host is asked only when the caller wants to take the error; otherwise, and for
            // P2P datagram sockets, the field is 0.
            info->pending_error =
                socket.IsP2P() || !take_pending_error ? 0 : Host::PendingError(socket.host_fd);
        }
        return Result::Ok(0);
    });
}

Result GetSocketAttributes(std::int32_t descriptor, SocketAttributes* attributes) {
    return WithSocket(descriptor, [&](GuestSocket& socket) {
        std::scoped_lock lock{socket.attributes_mutex};
        *attributes = socket.attributes;
        return Result::Ok(0);
    });
}

Result ModifySocketAttributes(std::int32_t descriptor,
                              const std::function<void(SocketAttributes&)>& change) {
    return WithSocket(descriptor, [&](GuestSocket& socket) {
        std::scoped_lock lock{socket.attributes_mutex};
        // The callback runs with attributes_mutex held, so its read and write form one step for
        // others who use that lock. Keep it short, as readers and accepts on this socket wait for
        // it.
        change(socket.attributes);
        return Result::Ok(0);
    });
}

namespace {
// Shared body of the setters below: finds the socket and replaces the one atomic member that
// `field` points to. A call that is already blocked keeps the deadline it computed, so a new
// time-out takes effect with later calls.
template <typename T, typename V>
Result Store(std::int32_t descriptor, std::atomic<T> GuestSocket::*field, V value) {
    return WithSocket(descriptor, [&](GuestSocket& socket) {
        (socket.*field).exchange(static_cast<T>(value));
        return Result::Ok(0);
    });
}
} // namespace

Result SetNonBlocking(std::int32_t descriptor, bool on) {
    return Store(descriptor, &GuestSocket::nonblocking, on);
}
Result SetReuseAddress(std::int32_t descriptor, bool on) {
    return Store(descriptor, &GuestSocket::reuse_address, on);
}
Result SetReusePort(std::int32_t descriptor, bool on) {
    return Store(descriptor, &GuestSocket::reuse_port, on);
}
Result SetReceiveTimeout(std::int32_t descriptor, std::int64_t timeout_us) {
    return Store(descriptor, &GuestSocket::receive_timeout, timeout_us);
}
Result SetSendTimeout(std::int32_t descriptor, std::int64_t timeout_us) {
    return Store(descriptor, &GuestSocket::send_timeout, timeout_us);
}
Result SetConnectTimeout(std::int32_t descriptor, std::int64_t timeout_us) {
    // Negative values become 0 for the connect and accept time-outs, while the receive and send
    // time-outs above are stored as given.
    return Store(descriptor, &GuestSocket::connect_timeout, std::max<std::int64_t>(timeout_us, 0));
}
Result SetAcceptTimeout(std::int32_t descriptor, std::int64_t timeout_us) {
    return Store(descriptor, &GuestSocket::accept_timeout, std::max<std::int64_t>(timeout_us, 0));
}

// Interrupts calls waiting on the socket and its epoll watchers, and latches an abort for a
// direction nobody waits in. Bit 1 stands for receive, bits 2 and 4 for send, with 4 also asking
// that a partly finished send be followed by EINTR.
Result AbortSocket(std::int32_t descriptor, int flags) {
    return WithSocket(descriptor, [&](GuestSocket& socket) {
        std::vector<std::weak_ptr<GuestEpoll>> watchers;
        {
            std::scoped_lock lock{socket.watchers_mutex};
            // Copied so that watchers_mutex is released before NotifySocketAborted is called,
            // which keeps the lock from being held while epoll code runs.
            watchers = socket.watchers;
        }
        bool acted = false;
        for (const auto& watcher : watchers) {
            if (const auto epoll = watcher.lock()) {
                // The call has to stand on the left of `||`. Written the other way round, it would
                // be skipped for the remaining watchers once one had acted.
                acted = NotifySocketAborted(*epoll, descriptor, socket.id) || acted;
            }
        }
        std::scoped_lock lock{socket.state_mutex};
        bool receive_waiting = false;
        bool send_waiting = false;
        // The flags do not filter this loop: waiters of both directions are ended. They matter
        // below, for what is left behind for later calls.
        for (const WaiterEntry& waiter : socket.waiters) {
            *waiter.aborted = true;
            waiter.wake->Signal();
            acted = true;
            (waiter.direction == DirectionReceive ? receive_waiting : send_waiting) = true;
        }
        // With flags 1 and only a sender waiting, the sender is ended here and the next receive
        // also fails with EINTR, because no receive was there to take the abort.
        if ((flags & 1) != 0 && !receive_waiting) {
            socket.abort_receive_pending = true;
            acted = true;
        }
        if ((flags & (2 | 4)) != 0) {
            if (send_waiting) {
                if ((flags & 4) != 0) {
                    // The woken sender cannot miss this although it was signalled earlier: its
                    // Aborted() needs state_mutex, which is held until this function returns.
                    socket.abort_send_after_partial = true;
                }
            } else {
                socket.abort_send_pending = true;
                acted = true;
            }
        }
        // ENOTBLK says that there was nothing to interrupt, for example with flags 0, no waiters
        // and no watcher that acted.
        return acted ? Result::Ok(0) : Result::Fail(Host::ErrENOTBLK);
    });
}

Result CreateP2PSocket(int family, bool stream) {
    const auto transport = GetP2PTransport(family);
    if (!transport) {
        return Result::Fail(Host::ErrENETDOWN);
    }
    auto socket =
        std::make_shared<GuestSocket>(-1, stream ? SOCK_STREAM : SOCK_DGRAM, NextObjectId());
    // Borrowed from the stream or datagram object that `socket` owns, and used only while `socket`
    // is alive.
    const P2P::Readiness* readiness;
    if (stream) {
        socket->p2p_stream = transport->NewStreamSocket();
        readiness = socket->p2p_stream->GetReadiness().get();
    } else {
        socket->p2p_datagram = transport->NewDatagramSocket();
        readiness = socket->p2p_datagram->GetReadiness().get();
    }
    // Blocking P2P calls wait on these two handles, so a socket without them is refused. Returning
    // drops the only reference, and the destructor closes the P2P object.
    if (!readiness->readable.IsOpen() || !readiness->writable.IsOpen()) {
        return Result::Fail(Host::ErrENOBUFS);
    }
    return NewSocketObject(std::move(socket));
}

namespace {
template <typename F>
Result WithP2PSocket(std::int32_t descriptor, F&& body) {
    return WithSocket(descriptor, [&](GuestSocket& socket) {
        return socket.IsP2P() ? body(socket) : Result::Fail(Host::ErrEINVAL);
    });
}

// Requires a P2P socket, where one of the two pointers is set; call it only inside WithP2PSocket.
// The reference is used while that socket is held.
const P2P::Readiness& ReadinessOf(const GuestSocket& socket) {
    return socket.p2p_stream ? *socket.p2p_stream->GetReadiness()
                             : *socket.p2p_datagram->GetReadiness();
}

Result FromStream(const P2P::StreamResult& result) {
    return result.error == 0 ? Result::Ok(static_cast<std::int64_t>(result.count))
                             : Result::Fail(result.error);
}
} // namespace

Result BindP2P(std::int32_t descriptor, std::uint16_t port) {
    return WithP2PSocket(descriptor, [&](GuestSocket& socket) {
        return FromError(socket.p2p_stream ? socket.p2p_stream->Bind(port)
                                           : socket.p2p_datagram->Bind(port));
    });
}

Result ConnectP2P(std::int32_t descriptor, const P2P::Endpoint& peer, std::uint16_t port) {
    return WithP2PSocket(descriptor, [&](GuestSocket& socket) {
        // A datagram connect finishes at once, so it needs neither a waiter nor the time-out.
        if (socket.p2p_datagram) {
            const Host::Error error = socket.p2p_datagram->Connect(peer, port);
            if (error == 0) {
                socket.connected = true;
            }
            return FromError(error);
        }
        P2P::StreamSocket& stream = *socket.p2p_stream;
        const auto start = [&] { return stream.Connect(peer, port); };
        return ConnectWith(socket, start, [&](Waiter& waiter, const Host::Deadline& deadline) {
            for (;;) {
                if (waiter.Aborted()) {
                    return Result::Fail(Host::ErrEINTR);
                }
                const Host::Error status = stream.Status();
                if (status != Host::ErrEINPROGRESS) {
                    return FromError(status);
                }
                // No slices are needed here, unlike the host connect: the status is read again
                // after each wake. The wait is for input even though it is about writing, because
                // the readiness handle is signalled by making its read end readable.
                if (const Host::Error waited = WaitOn(stream.GetReadiness()->writable.read_fd,
                                                      Host::EventIn, waiter, deadline)) {
                    return Result::Fail(waited);
                }
            }
        });
    });
}

Result AcceptP2P(std::int32_t descriptor, P2P::Endpoint* peer, std::uint16_t* port) {
    return WithP2PSocket(descriptor, [&](GuestSocket& listener) {
        if (listener.p2p_datagram) {
            return Result::Fail(Host::ErrEOPNOTSUPP);
        }
        P2P::StreamSocket& stream = *listener.p2p_stream;
        const Host::Deadline deadline = Host::DeadlineFromMicros(listener.accept_timeout);
        std::shared_ptr<P2P::StreamSocket> accepted;
        const Result result = Attempts(listener, DirectionReceive, !listener.nonblocking,
                                       stream.GetReadiness()->readable.read_fd, deadline, [&] {
                                           auto [socket, error] = stream.Accept(peer, port);
                                           // The stream leaves the lambda through `accepted`, as a
                                           // Result can carry only a number; the 0 returned on
                                           // success is not a descriptor.
                                           accepted = std::move(socket);
                                           return error == 0 ? Result::Ok(0) : Result::Fail(error);
                                       });
        if (!result.ok()) {
            return result;
        }
        auto socket = std::make_shared<GuestSocket>(-1, SOCK_STREAM, NextObjectId());
        socket->p2p_stream = std::move(accepted);
        socket->nonblocking = listener.nonblocking.load();
        return AddAccepted(listener, std::move(socket));
    });
}

Result SendToP2P(std::int32_t descriptor, const void* data, std::size_t length, bool dont_wait,
                 const P2P::Endpoint* peer, std::uint16_t port, P2P::Protection protection) {
    return WithP2PSocket(descriptor, [&](GuestSocket& socket) {
        const auto* const bytes = static_cast<const std::uint8_t*>(data);
        // A stream continues at offset `sent`, while a datagram is always handed over whole.
        // `protection` is given to datagrams only; a stream uses what SetP2PProtection stored in
        // it.
        const auto step = [&](std::size_t sent) {
            if (socket.p2p_stream) {
                return socket.p2p_stream->Send(bytes + sent, length - sent);
            }
            return socket.p2p_datagram->SendTo(bytes, length, peer, port, protection.Pack());
        };
        if (dont_wait || socket.nonblocking) {
            if (TakePendingAbort(socket, DirectionSend)) {
                return StreamSendAbort(socket, 0);
            }
            const Result result = FromStream(step(0));
            return result.error == Host::ErrEINTR ? StreamSendAbort(socket, 0) : result;
        }
        const Host::Deadline deadline = Host::DeadlineFromMicros(socket.send_timeout);
        const int writable = ReadinessOf(socket).writable.read_fd;
        // One registration lasts for the whole transfer, so an abort at any point is recorded in
        // this waiter.
        Waiter waiter{socket, DirectionSend};
        if (waiter.error == Host::ErrEINTR) {
            return StreamSendAbort(socket, 0);
        }
        if (waiter.error != 0) {
            return Result::Fail(waiter.error);
        }
        std::size_t sent = 0;
        for (;;) {
            if (waiter.Aborted()) {
                return StreamSendAbort(socket, sent);
            }
            const P2P::StreamResult result = step(sent);
            if (result.error == 0) {
                sent += result.count;
                // A datagram is complete after its first success. A stream goes on: if 6000 of
                // 10000 bytes are taken, the next step offers the remaining 4000, and a deadline
                // that passes before they are taken gives 6000.
                if (socket.p2p_datagram || sent >= length) {
                    return Result::Ok(static_cast<std::int64_t>(sent));
                }
                // Progress means trying again at once. Zero bytes without an error falls through
                // to the wait below, which keeps the loop from spinning.
                if (result.count > 0) {
                    continue;
                }
            } else if (result.error != Host::ErrEWOULDBLOCK) {
                return CountOrError(sent, result.error);
            }
            if (const Host::Error error = WaitOn(writable, Host::EventIn, waiter, deadline)) {
                return CountOrError(sent, error);
            }
        }
    });
}

Result RecvFromP2P(std::int32_t descriptor, void* buffer, std::size_t length, bool peek,
                   bool dont_wait, P2P::Endpoint* peer, std::uint16_t* port, bool wait_all) {
    return WithP2PSocket(descriptor, [&](GuestSocket& socket) {
        const bool blocking = !dont_wait && !socket.nonblocking;
        const Host::Deadline deadline = Host::DeadlineFromMicros(socket.receive_timeout);
        const int readable = ReadinessOf(socket).readable.read_fd;
        auto* const out = static_cast<std::uint8_t*>(buffer);
        const auto attempt = [&](std::size_t offset) {
            if (socket.p2p_stream) {
                const P2P::StreamResult result =
                    socket.p2p_stream->Receive(out + offset, length - offset, peek);
                // Both pointers are needed to report a stream's peer. Datagram sockets get the
                // sender from ReceiveFrom instead, which is given the pointers as they are.
                if (result.error == 0 && peer != nullptr && port != nullptr) {
                    socket.p2p_stream->PeerAddress(peer, port);
                }
                return result;
            }
            return socket.p2p_datagram->ReceiveFrom(out + offset, length - offset, peek, peer,
                                                    port);
        };
        const auto step = [&](std::size_t offset) {
            return Attempts(socket, DirectionReceive, blocking, readable, deadline,
                            [&] { return FromStream(attempt(offset)); });
        };
        // Peeking is excluded because peeked bytes stay in the stream, so a loop would store the
        // same bytes again at the next offset. Datagrams are excluded because one receive answers
        // one message.
        if (!(wait_all && blocking && !peek && socket.p2p_stream)) {
            return step(0);
        }
        return ReceiveAll(length, step);
    });
}

Result SetP2PProtection(std::int32_t descriptor, bool encrypt, bool authenticate) {
    return WithP2PSocket(descriptor, [&](GuestSocket& socket) {
        const P2P::Protection protection{encrypt, authenticate};
        // A stream applies the stored setting itself, whereas SendToP2P also passes a protection
        // value with each datagram.
        if (socket.p2p_stream) {
            socket.p2p_stream->SetProtection(protection);
        } else {
            socket.p2p_datagram->SetProtection(protection);
        }
        return Result::Ok(0);
    });
}

Result GetP2PProtection(std::int32_t descriptor, bool* encrypt, bool* authenticate) {
    return WithP2PSocket(descriptor, [&](GuestSocket& socket) {
        const P2P::Protection protection = socket.p2p_stream ? socket.p2p_stream->GetProtection()
                                                             : socket.p2p_datagram->GetProtection();
        *encrypt = protection.encrypt;
        *authenticate = protection.authenticate;
        return Result::Ok(0);
    });
}

Result GetP2PPorts(std::int32_t descriptor, std::uint16_t* transport_port,
                   std::uint16_t* virtual_port) {
    return WithP2PSocket(descriptor, [&](GuestSocket& socket) {
        if (socket.p2p_stream) {
            *transport_port = socket.p2p_stream->TransportPort();
            *virtual_port = socket.p2p_stream->LocalPort();
        } else {
            *transport_port = socket.p2p_datagram->TransportPort();
            *virtual_port = socket.p2p_datagram->LocalPort();
        }
        return Result::Ok(0);
    });
}

Result GetP2PPeer(std::int32_t descriptor, P2P::Endpoint* peer, std::uint16_t* port) {
    return WithP2PSocket(descriptor, [&](GuestSocket& socket) {
        const bool has_peer = socket.p2p_stream ? socket.p2p_stream->PeerAddress(peer, port)
                                                : socket.p2p_datagram->PeerAddress(peer, port);
        // The P2P object reports a missing peer as false, which becomes ENOTCONN here.
        return has_peer ? Result::Ok(0) : Result::Fail(Host::ErrENOTCONN);
    });
}

} // namespace Core::Net
