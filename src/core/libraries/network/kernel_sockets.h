// What the kernel asks of the network library: its descriptor calls on socket descriptors, the
// readiness looks of the event queues, and the POSIX socket entry points it exports. The
// network library installs its own back end; until then a stand-in refuses every call with
// ENOTSUP.
#pragma once

#include <cstdint>
#include <memory>

namespace Core::Devices {
struct GuestStat;
}

namespace Libraries::Net {

// One descriptor of a select request: events 1 read, 2 write, 12 exceptional.
struct KernelSelectEntry {
    std::int32_t fd;
    std::int32_t events;
    std::int32_t returned_events;
};
static_assert(sizeof(KernelSelectEntry) == 12);

// A look that does not wait: a result (a count) or -1, with the errno of a failure (0 else).
struct KernelSocketAnswer {
    std::int64_t value;
    int error;
};

// Each call answers as its POSIX namesake: a result of at least 0, or -1 with the guest errno
// set.
class KernelSocketBackend {
public:
    virtual ~KernelSocketBackend();
    virtual int Close(int fd) = 0;
    virtual std::int64_t Read(int fd, void* buf, std::uint64_t nbytes) = 0;
    virtual std::int64_t Write(int fd, const void* buf, std::uint64_t nbytes) = 0;
    // Mode 0xC1FF, one link, block size 4096 for a socket.
    virtual int Fstat(int fd, Core::Devices::GuestStat* sb) = 0;
    // Fills every entry's returned events; waits up to `timeout_us` (-1: no limit); the number
    // of ready sockets.
    virtual int Select(KernelSelectEntry* entries, int count, std::int64_t timeout_us) = 0;

    // Fills the returned events of every entry without waiting: (ready entries, 0), or
    // (-1, errno) with EBADF when a descriptor is not a network object.
    virtual KernelSocketAnswer Poll(KernelSelectEntry* entries, int count);
    // Bytes waiting on a socket: (count, 0); (-1, EBADF) for a descriptor that is not a network
    // object.
    virtual KernelSocketAnswer ReadableBytes(int fd);

    // The POSIX socket entry points, with the guest's arguments. Addresses and messages are the
    // game's own records, passed through.
    virtual int Socket(const char* name, int family, int type, int protocol);
    virtual int SocketPair(int family, int type, int protocol, int* pair);
    virtual int Connect(int fd, const void* addr, std::uint32_t addrlen);
    virtual int Bind(int fd, const void* addr, std::uint32_t addrlen);
    virtual int Listen(int fd, int backlog);
    virtual int Accept(int fd, void* addr, std::uint32_t* addrlen);
    virtual int Shutdown(int fd, int how);
    virtual int GetSockOpt(int fd, int level, int name, void* value, std::uint32_t* length);
    virtual int SetSockOpt(int fd, int level, int name, const void* value, std::uint32_t length);
    virtual int GetPeerName(int fd, void* addr, std::uint32_t* addrlen);
    virtual int GetSockName(int fd, void* addr, std::uint32_t* addrlen);
    virtual std::int64_t Send(int fd, const void* buf, std::uint64_t len, int flags);
    virtual std::int64_t SendTo(int fd, const void* buf, std::uint64_t len, int flags,
                                const void* to, std::uint32_t tolen);
    virtual std::int64_t SendMsg(int fd, const void* msg, int flags);
    virtual std::int64_t Recv(int fd, void* buf, std::uint64_t len, int flags);
    virtual std::int64_t RecvFrom(int fd, void* buf, std::uint64_t len, int flags, void* from,
                                  std::uint32_t* fromlen);
    virtual std::int64_t RecvMsg(int fd, void* msg, int flags);
    // The address conversions: the text, or null with the guest errno set; 1, 0 for text that
    // is no address, or -1 with the guest errno set.
    virtual const char* InetNtop(int family, const void* src, char* dst, std::uint32_t size);
    virtual int InetPton(int family, const char* src, void* dst);
};

// Null puts the stand-in back.
void SetKernelSocketBackend(std::shared_ptr<KernelSocketBackend> backend);

int KernelClose(int fd);
std::int64_t KernelRead(int fd, void* buf, std::uint64_t nbytes);
std::int64_t KernelWrite(int fd, const void* buf, std::uint64_t nbytes);
int KernelFstat(int fd, Core::Devices::GuestStat* sb);
int KernelSelect(KernelSelectEntry* entries, int count, std::int64_t timeout_us);
KernelSocketAnswer PollSockets(KernelSelectEntry* entries, int count);
KernelSocketAnswer GetReadableBytes(int fd);

// The kernel's socket exports, forwarded to the installed back end; each answers as its POSIX
// namesake (-1 with the guest errno set on failure).
int KernelSocket(int family, int type, int protocol);
int KernelSocketEx(const char* name, int family, int type, int protocol);
int KernelSocketPair(int family, int type, int protocol, int* pair);
int KernelConnect(int fd, const void* addr, std::uint32_t addrlen);
int KernelBind(int fd, const void* addr, std::uint32_t addrlen);
int KernelListen(int fd, int backlog);
int KernelAccept(int fd, void* addr, std::uint32_t* addrlen);
int KernelShutdown(int fd, int how);
int KernelGetSockOpt(int fd, int level, int name, void* value, std::uint32_t* length);
int KernelSetSockOpt(int fd, int level, int name, const void* value, std::uint32_t length);
int KernelGetPeerName(int fd, void* addr, std::uint32_t* addrlen);
int KernelGetSockName(int fd, void* addr, std::uint32_t* addrlen);
std::int64_t KernelSend(int fd, const void* buf, std::uint64_t len, int flags);
std::int64_t KernelSendTo(int fd, const void* buf, std::uint64_t len, int flags, const void* to,
                          std::uint32_t tolen);
std::int64_t KernelSendMsg(int fd, const void* msg, int flags);
std::int64_t KernelRecv(int fd, void* buf, std::uint64_t len, int flags);
std::int64_t KernelRecvFrom(int fd, void* buf, std::uint64_t len, int flags, void* from,
                            std::uint32_t* fromlen);
std::int64_t KernelRecvMsg(int fd, void* msg, int flags);
const char* KernelInetNtop(int family, const void* src, char* dst, std::uint32_t size);
int KernelInetPton(int family, const char* src, void* dst);

} // namespace Libraries::Net
