// The kernel's file calls: guest descriptors over the guest file system (files, folders and the
// devices under "/dev/"), reading and writing, status and listings, changes to the file
// system, advisory locks and waiting for ready descriptors.
//
// Every operation has one POSIX-style body (`posix_open` ...): a result of at least 0, or -1
// with the guest errno set. The sceKernel twins answer 0x80020000 plus that errno instead and
// log it. Socket descriptors are handed to the network library (network/kernel_sockets.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Core::Devices {
class BaseDevice;
struct GuestIovec;
struct GuestStat;
} // namespace Core::Devices

namespace Core::FileSys {
struct File;
}

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

struct OrbisKernelTimeval;

// Open flags, the console's values.
constexpr int ORBIS_O_RDONLY = 0x0;
constexpr int ORBIS_O_WRONLY = 0x1;
constexpr int ORBIS_O_RDWR = 0x2;
constexpr int ORBIS_O_ACCMODE = 0x3;
constexpr int ORBIS_O_NONBLOCK = 0x4;
constexpr int ORBIS_O_APPEND = 0x8;
constexpr int ORBIS_O_SYNC = 0x80;
constexpr int ORBIS_O_CREAT = 0x200;
constexpr int ORBIS_O_TRUNC = 0x400;
constexpr int ORBIS_O_EXCL = 0x800;
constexpr int ORBIS_O_DSYNC = 0x1000;
constexpr int ORBIS_O_DIRECT = 0x10000;
constexpr int ORBIS_O_DIRECTORY = 0x20000;

// flock operations.
constexpr int ORBIS_LOCK_SH = 1;
constexpr int ORBIS_LOCK_EX = 2;
constexpr int ORBIS_LOCK_NB = 4;
constexpr int ORBIS_LOCK_UN = 8;

// Guest paths are at most this long.
constexpr std::size_t MaxGuestPathBytes = 255;

// ---- Devices ----

using DeviceFactory = std::function<std::shared_ptr<Core::Devices::BaseDevice>(
    std::uint32_t fd, const char* path, int flags, std::uint16_t mode)>;
// Guest device path -> factory; ordered byte-wise.
using DeviceTable = std::map<std::string, DeviceFactory>;
// The 18 rows, built once: the standard streams' aliases share descriptors 0-2's devices.
const DeviceTable& GetDeviceTable();

// ---- Advisory locks ----

// A lock's key: the record's host path, else its guest name.
std::string FlockKey(const Core::FileSys::File& record);

struct FlockState {
    std::mutex mutex;
    std::condition_variable changed;
    bool exclusive = false;
    const Core::FileSys::File* exclusive_holder = nullptr;
    std::unordered_map<const Core::FileSys::File*, int> shared_holders;
    int waiters = 0;
};

class FlockRegistry {
public:
    static FlockRegistry& Instance();

    // The state of a key; with `create`, a new one when there is none. Null otherwise.
    std::shared_ptr<FlockState> Find(const std::string& key, bool create);
    // What LOCK_UN does for `record`: drops its holds, wakes the waiters, forgets the key once
    // nobody holds or waits.
    void Release(const std::string& key, const Core::FileSys::File* record);
    // Under the state's mutex: forgets the key when its state is unused.
    void RemoveIfUnused(const std::string& key, const FlockState& state);
    std::size_t Size();
    // Without the mutex: whether no key is in use (most closes release nothing).
    bool Empty() const {
        return count.load(std::memory_order_acquire) == 0;
    }

private:
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<FlockState>> states;
    std::atomic<std::size_t> count{0};
};

// ---- The calls ----

// Opening and closing.
int posix_open(const char* path, int flags, std::uint16_t mode);
std::int32_t sceKernelOpen(const char* path, int flags, std::uint16_t mode);
int posix_close(int fd);
std::int32_t sceKernelClose(int fd);

// Reading, writing, seeking, flushing.
std::int64_t posix_read(int fd, void* buf, std::uint64_t nbytes);
std::int64_t posix_write(int fd, const void* buf, std::uint64_t nbytes);
std::int64_t posix_readv(int fd, const Core::Devices::GuestIovec* iov, int iovcnt);
std::int64_t posix_writev(int fd, const Core::Devices::GuestIovec* iov, int iovcnt);
std::int64_t posix_pread(int fd, void* buf, std::uint64_t nbytes, std::int64_t offset);
std::int64_t posix_pwrite(int fd, const void* buf, std::uint64_t nbytes, std::int64_t offset);
std::int64_t posix_preadv(int fd, const Core::Devices::GuestIovec* iov, int iovcnt,
                          std::int64_t offset);
std::int64_t posix_pwritev(int fd, const Core::Devices::GuestIovec* iov, int iovcnt,
                           std::int64_t offset);
std::int64_t posix_lseek(int fd, std::int64_t offset, int whence);
int posix_fsync(int fd);
int posix_sync();
std::int64_t sceKernelRead(int fd, void* buf, std::uint64_t nbytes);
std::int64_t sceKernelWrite(int fd, const void* buf, std::uint64_t nbytes);
std::int64_t sceKernelPread(int fd, void* buf, std::uint64_t nbytes, std::int64_t offset);
std::int64_t sceKernelPwrite(int fd, const void* buf, std::uint64_t nbytes, std::int64_t offset);
std::int64_t sceKernelLseek(int fd, std::int64_t offset, int whence);
std::int64_t sceKernelReadv(int fd, const Core::Devices::GuestIovec* iov, int iovcnt);
std::int64_t sceKernelWritev(int fd, const Core::Devices::GuestIovec* iov, int iovcnt);
std::int64_t sceKernelPreadv(int fd, const Core::Devices::GuestIovec* iov, int iovcnt,
                             std::int64_t offset);
std::int64_t sceKernelPwritev(int fd, const Core::Devices::GuestIovec* iov, int iovcnt,
                              std::int64_t offset);
std::int32_t sceKernelFsync(int fd);
std::int32_t sceKernelFdatasync(int fd);
std::int32_t sceKernelSync();

// Status, listings, reachability.
int posix_stat(const char* path, Core::Devices::GuestStat* sb);
int posix_fstat(int fd, Core::Devices::GuestStat* sb);
std::int64_t posix_getdirentries(int fd, char* buf, std::uint64_t nbytes, std::int64_t* basep);
std::int64_t posix_getdents(int fd, char* buf, std::uint64_t nbytes);
std::int32_t sceKernelCheckReachability(const char* path);
int posix_access(const char* path, int mode);
int posix_chdir(const char* path);
std::int32_t sceKernelStat(const char* path, Core::Devices::GuestStat* sb);
std::int32_t sceKernelFstat(int fd, Core::Devices::GuestStat* sb);
std::int64_t sceKernelGetdents(int fd, char* buf, std::uint64_t nbytes);
std::int64_t sceKernelGetdirentries(int fd, char* buf, std::uint64_t nbytes, std::int64_t* basep);

// Changes.
int posix_mkdir(const char* path, std::uint16_t mode);
int posix_rmdir(const char* path);
int posix_unlink(const char* path);
int posix_rename(const char* from, const char* to);
int posix_truncate(const char* path, std::int64_t length);
int posix_ftruncate(int fd, std::int64_t length);
int posix_chmod(const char* path, std::uint16_t mode);
int posix_fchmod(int fd, std::uint16_t mode);
int posix_utimes(const char* path, const OrbisKernelTimeval* times);
int posix_futimes(int fd, const OrbisKernelTimeval* times);
// The twins of truncate, chmod, fchmod, utimes and futimes log their arguments on failure.
std::int32_t sceKernelMkdir(const char* path, std::uint16_t mode);
std::int32_t sceKernelRmdir(const char* path);
std::int32_t sceKernelUnlink(const char* path);
std::int32_t sceKernelRename(const char* from, const char* to);
std::int32_t sceKernelTruncate(const char* path, std::int64_t length);
std::int32_t sceKernelFtruncate(int fd, std::int64_t length);
std::int32_t sceKernelChmod(const char* path, std::uint16_t mode);
std::int32_t sceKernelFchmod(int fd, std::uint16_t mode);
std::int32_t sceKernelUtimes(const char* path, const OrbisKernelTimeval* times);
std::int32_t sceKernelFutimes(int fd, const OrbisKernelTimeval* times);

// Advisory locks and readiness.
int posix_flock(int fd, int operation);
std::int32_t sceKernelFlock(int fd, int operation);
// The console's 1024-bit descriptor set.
struct OrbisFdSet {
    std::uint64_t bits[16];
};
int posix_select(int nfds, OrbisFdSet* readfds, OrbisFdSet* writefds, OrbisFdSet* exceptfds,
                 OrbisKernelTimeval* timeout);

// Every file export, under each library that offers it.
void RegisterFileSystem(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
