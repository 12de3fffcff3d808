// What the kernel asks of the network library: its descriptor calls on net descriptors (file
// type 3), the readiness looks of the event queues, and the POSIX socket entry points it
// exports. Each answers as its POSIX namesake: a result of at least 0, or -1 with the kernel
// errno set; the calling thread's net errno is left as it was.
#pragma once

#include <cstdint>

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

int KernelClose(int fd);
std::int64_t KernelRead(int fd, void* buf, std::uint64_t nbytes);
std::int64_t KernelWrite(int fd, const void* buf, std::uint64_t nbytes);
// Mode 0xC1FF, one link, block size 4096 for every net object.
int KernelFstat(int fd, Core::Devices::GuestStat* sb);
// Fills every entry's returned events; waits up to `timeout_us` (-1: no limit); the number of
// bits reported.
int KernelSelect(KernelSelectEntry* entries, int count, std::int64_t timeout_us);
// Fills the returned events of every entry without waiting: (bits reported, 0), or (-1, errno)
// with EBADF when a descriptor is not a socket.
KernelSocketAnswer PollSockets(KernelSelectEntry* entries, int count);
// Bytes waiting on a socket: (count, 0); (-1, EBADF) for a descriptor that is not a socket.
KernelSocketAnswer GetReadableBytes(int fd);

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

} // namespace Libraries::Net
