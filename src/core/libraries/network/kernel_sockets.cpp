/*
 * Routes kernel-side socket calls to whichever back end is installed, and refuses them while there
 * is none. Each free function takes a shared pointer from Current() and forwards its arguments
 * unchanged to the matching virtual method. The base class supplies a refusal for the socket calls
 * proper, so a back end that overrides only some of them still answers the others in a defined
 * way. StandIn completes the set for the plain descriptor calls and is used until
 * SetKernelSocketBackend supplies an object. The installed pointer is the one piece of mutable
 * state here, and a mutex guards it.
 */
#include "core/libraries/network/kernel_sockets.h"

#include <mutex>

#include "common/logging/log.h"
#include "core/libraries/kernel/file_system.h"
#include "core/libraries/kernel/kernel.h"

namespace Libraries::Net {

KernelSocketBackend::~KernelSocketBackend() = default;

namespace KernelSocketsDetail {

// Logs the call by name, sets the kernel errno and hands back -1, so a caller can return the
// result directly. Methods with a 64-bit result widen it and still yield -1. Calls that have no
// descriptor pass -1 as fd, which serves the log line only.
int Refuse(const char* call, int fd) {
    LOG_ERROR(Lib_Net, "Sockets are not served: {} on descriptor {} refused", call, fd);
    *Kernel::__Error() = Kernel::POSIX_EOPNOTSUPP;
    return -1;
}

} // namespace KernelSocketsDetail

// Until a back end serves them, the socket calls are refused.
using KernelSocketsDetail::Refuse;

// Unlike the calls that go through Refuse, this one and ReadableBytes put the error in the answer
// itself; they neither log nor touch the kernel errno.
KernelSocketAnswer KernelSocketBackend::Poll(KernelSelectEntry* entries, int count) {
    // The null test sits in the loop condition, so a null array is skipped whatever the count, and
    // a zero or negative count runs no pass.
    for (int i = 0; entries != nullptr && i < count; ++i) {
        // Cleared even though the look fails, so a caller that reads the entries without checking
        // the result finds no stale events.
        entries[i].returned_events = 0;
    }
    return {-1, Kernel::POSIX_EOPNOTSUPP};
}
KernelSocketAnswer KernelSocketBackend::ReadableBytes(int) {
    return {-1, Kernel::POSIX_EOPNOTSUPP};
}
int KernelSocketBackend::Socket(const char*, int, int, int) {
    return Refuse("socket", -1);
}
int KernelSocketBackend::SocketPair(int, int, int, int*) {
    return Refuse("socketpair", -1);
}
int KernelSocketBackend::Connect(int fd, const void*, std::uint32_t) {
    return Refuse("connect", fd);
}
int KernelSocketBackend::Bind(int fd, const void*, std::uint32_t) {
    return Refuse("bind", fd);
}
int KernelSocketBackend::Listen(int fd, int) {
    return Refuse("listen", fd);
}
int KernelSocketBackend::Accept(int fd, void*, std::uint32_t*) {
    return Refuse("accept", fd);
}
int KernelSocketBackend::Shutdown(int fd, int) {
    return Refuse("shutdown", fd);
}
int KernelSocketBackend::GetSockOpt(int fd, int, int, void*, std::uint32_t*) {
    return Refuse("getsockopt", fd);
}
int KernelSocketBackend::SetSockOpt(int fd, int, int, const void*, std::uint32_t) {
    return Refuse("setsockopt", fd);
}
int KernelSocketBackend::GetPeerName(int fd, void*, std::uint32_t*) {
    return Refuse("getpeername", fd);
}
int KernelSocketBackend::GetSockName(int fd, void*, std::uint32_t*) {
    return Refuse("getsockname", fd);
}
std::int64_t KernelSocketBackend::Send(int fd, const void*, std::uint64_t, int) {
    return Refuse("send", fd);
}
std::int64_t KernelSocketBackend::SendTo(int fd, const void*, std::uint64_t, int, const void*,
                                         std::uint32_t) {
    return Refuse("sendto", fd);
}
std::int64_t KernelSocketBackend::SendMsg(int fd, const void*, int) {
    return Refuse("sendmsg", fd);
}
std::int64_t KernelSocketBackend::Recv(int fd, void*, std::uint64_t, int) {
    return Refuse("recv", fd);
}
std::int64_t KernelSocketBackend::RecvFrom(int fd, void*, std::uint64_t, int, void*,
                                           std::uint32_t*) {
    return Refuse("recvfrom", fd);
}
std::int64_t KernelSocketBackend::RecvMsg(int fd, void*, int) {
    return Refuse("recvmsg", fd);
}
const char* KernelSocketBackend::InetNtop(int, const void*, char*, std::uint32_t) {
    // The result type is a pointer, so the -1 is dropped and null signals the failure; the call is
    // still needed for its log line and errno.
    Refuse("inet_ntop", -1);
    return nullptr;
}
int KernelSocketBackend::InetPton(int, const char*, void*) {
    return Refuse("inet_pton", -1);
}

namespace KernelSocketsDetail {

// No socket can be made while the network library is not served: any socket call is refused.
class StandIn final : public KernelSocketBackend {
public:
    int Close(int fd) override {
        return Refuse("close", fd);
    }
    std::int64_t Read(int fd, void*, std::uint64_t) override {
        return Refuse("read", fd);
    }
    std::int64_t Write(int fd, const void*, std::uint64_t) override {
        return Refuse("write", fd);
    }
    int Fstat(int fd, Core::Devices::GuestStat*) override {
        return Refuse("fstat", fd);
    }
    int Select(KernelSelectEntry* entries, int count, std::int64_t) override {
        // One descriptor stands for the whole request in the log: entries for 5, 7 and 9 are
        // reported as 5. The count is tested before entries[0] is read, so an empty or null array
        // logs -1 instead.
        return Refuse("select", count > 0 && entries != nullptr ? entries[0].fd : -1);
    }
};

// Guards the pointer below, not the back end's own work; calls into a back end run without it.
std::mutex installed_mutex;
std::shared_ptr<KernelSocketBackend> installed;

// Returns a copy of the shared pointer, which keeps the back end alive until the forwarded call
// ends, even if another thread replaces it meanwhile. The lock ends with this function, so a call
// that waits, such as a select, does not hold up other callers. The result is never null, which is
// why callers dereference it directly.
std::shared_ptr<KernelSocketBackend> Current() {
    // Built once on first use, and kept outside the lock because the language already makes this
    // initialisation thread-safe.
    static const auto stand_in = std::make_shared<StandIn>();
    std::scoped_lock lk{installed_mutex};
    return installed != nullptr ? installed : stand_in;
}

} // namespace KernelSocketsDetail

// Passing null brings the refusals back. Calls already under way finish on the old back end, later
// ones use the new one. If the old back end loses its last reference here, its destructor runs
// with the mutex held, so that destructor must not call the functions of this file that take the
// mutex.
void SetKernelSocketBackend(std::shared_ptr<KernelSocketBackend> backend) {
    std::scoped_lock lk{KernelSocketsDetail::installed_mutex};
    KernelSocketsDetail::installed = std::move(backend);
}

int KernelClose(int fd) {
    return KernelSocketsDetail::Current()->Close(fd);
}

std::int64_t KernelRead(int fd, void* buf, std::uint64_t nbytes) {
    return KernelSocketsDetail::Current()->Read(fd, buf, nbytes);
}

std::int64_t KernelWrite(int fd, const void* buf, std::uint64_t nbytes) {
    return KernelSocketsDetail::Current()->Write(fd, buf, nbytes);
}

int KernelFstat(int fd, Core::Devices::GuestStat* sb) {
    return KernelSocketsDetail::Current()->Fstat(fd, sb);
}

int KernelSelect(KernelSelectEntry* entries, int count, std::int64_t timeout_us) {
    return KernelSocketsDetail::Current()->Select(entries, count, timeout_us);
}

} // namespace Libraries::Net

namespace Libraries::Net {

KernelSocketAnswer PollSockets(KernelSelectEntry* entries, int count) {
    return KernelSocketsDetail::Current()->Poll(entries, count);
}

KernelSocketAnswer GetReadableBytes(int fd) {
    return KernelSocketsDetail::Current()->ReadableBytes(fd);
}

int KernelSocket(int family, int type, int protocol) {
    // A null name marks a socket made without one, so a back end's Socket must accept null;
    // KernelSocketEx shares the same method and passes its name through.
    return KernelSocketsDetail::Current()->Socket(nullptr, family, type, protocol);
}

int KernelSocketEx(const char* name, int family, int type, int protocol) {
    return KernelSocketsDetail::Current()->Socket(name, family, type, protocol);
}

int KernelSocketPair(int family, int type, int protocol, int* pair) {
    return KernelSocketsDetail::Current()->SocketPair(family, type, protocol, pair);
}

int KernelConnect(int fd, const void* addr, std::uint32_t addrlen) {
    return KernelSocketsDetail::Current()->Connect(fd, addr, addrlen);
}

int KernelBind(int fd, const void* addr, std::uint32_t addrlen) {
    return KernelSocketsDetail::Current()->Bind(fd, addr, addrlen);
}

int KernelListen(int fd, int backlog) {
    return KernelSocketsDetail::Current()->Listen(fd, backlog);
}

int KernelAccept(int fd, void* addr, std::uint32_t* addrlen) {
    return KernelSocketsDetail::Current()->Accept(fd, addr, addrlen);
}

int KernelShutdown(int fd, int how) {
    return KernelSocketsDetail::Current()->Shutdown(fd, how);
}

int KernelGetSockOpt(int fd, int level, int name, void* value, std::uint32_t* length) {
    return KernelSocketsDetail::Current()->GetSockOpt(fd, level, name, value, length);
}

int KernelSetSockOpt(int fd, int level, int name, const void* value, std::uint32_t length) {
    return KernelSocketsDetail::Current()->SetSockOpt(fd, level, name, value, length);
}

int KernelGetPeerName(int fd, void* addr, std::uint32_t* addrlen) {
    return KernelSocketsDetail::Current()->GetPeerName(fd, addr, addrlen);
}

int KernelGetSockName(int fd, void* addr, std::uint32_t* addrlen) {
    return KernelSocketsDetail::Current()->GetSockName(fd, addr, addrlen);
}

std::int64_t KernelSend(int fd, const void* buf, std::uint64_t len, int flags) {
    return KernelSocketsDetail::Current()->Send(fd, buf, len, flags);
}

std::int64_t KernelSendTo(int fd, const void* buf, std::uint64_t len, int flags, const void* to,
                          std::uint32_t tolen) {
    return KernelSocketsDetail::Current()->SendTo(fd, buf, len, flags, to, tolen);
}

std::int64_t KernelSendMsg(int fd, const void* msg, int flags) {
    return KernelSocketsDetail::Current()->SendMsg(fd, msg, flags);
}

std::int64_t KernelRecv(int fd, void* buf, std::uint64_t len, int flags) {
    return KernelSocketsDetail::Current()->Recv(fd, buf, len, flags);
}

std::int64_t KernelRecvFrom(int fd, void* buf, std::uint64_t len, int flags, void* from,
                            std::uint32_t* fromlen) {
    return KernelSocketsDetail::Current()->RecvFrom(fd, buf, len, flags, from, fromlen);
}

std::int64_t KernelRecvMsg(int fd, void* msg, int flags) {
    return KernelSocketsDetail::Current()->RecvMsg(fd, msg, flags);
}

const char* KernelInetNtop(int family, const void* src, char* dst, std::uint32_t size) {
    return KernelSocketsDetail::Current()->InetNtop(family, src, dst, size);
}

int KernelInetPton(int family, const char* src, void* dst) {
    return KernelSocketsDetail::Current()->InetPton(family, src, dst);
}

} // namespace Libraries::Net
