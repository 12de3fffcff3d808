// What the kernel's descriptor calls ask of the network library for socket descriptors. The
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
};

// Null puts the stand-in back.
void SetKernelSocketBackend(std::shared_ptr<KernelSocketBackend> backend);

int KernelClose(int fd);
std::int64_t KernelRead(int fd, void* buf, std::uint64_t nbytes);
std::int64_t KernelWrite(int fd, const void* buf, std::uint64_t nbytes);
int KernelFstat(int fd, Core::Devices::GuestStat* sb);
int KernelSelect(KernelSelectEntry* entries, int count, std::int64_t timeout_us);

} // namespace Libraries::Net
