// Guest devices behind descriptors ("/dev/..."): the operation set every device answers, with
// the console's stat record, I/O vector and status codes those operations use.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace Core::Devices {

// Kernel status codes: 0x80020000 plus the console's errno.
inline constexpr std::int32_t StatusBase = static_cast<std::int32_t>(0x80020000);
inline constexpr std::int32_t ErrorBadF = StatusBase + 9;    // EBADF
inline constexpr std::int32_t ErrorNotDir = StatusBase + 20; // ENOTDIR
inline constexpr std::int32_t ErrorInval = StatusBase + 22;  // EINVAL
inline constexpr std::int32_t ErrorNoTty = StatusBase + 25;  // ENOTTY
inline constexpr std::int32_t ErrorSPipe = StatusBase + 29;  // ESPIPE

struct GuestTimespec {
    std::int64_t tv_sec;
    std::int64_t tv_nsec;
};

// The console's 120-byte stat record.
struct GuestStat {
    std::uint32_t st_dev;
    std::uint32_t st_ino;
    std::uint16_t st_mode;
    std::uint16_t st_nlink;
    std::uint32_t st_uid;
    std::uint32_t st_gid;
    std::uint32_t st_rdev;
    GuestTimespec st_atim;
    GuestTimespec st_mtim;
    GuestTimespec st_ctim;
    std::int64_t st_size;
    std::int64_t st_blocks;
    std::uint32_t st_blksize;
    std::uint32_t st_flags;
    std::uint32_t st_gen;
    std::int32_t st_lspare;
    GuestTimespec st_birthtim;
};
static_assert(sizeof(GuestStat) == 120);

inline constexpr std::uint16_t ModeCharDevice = 0x21B6; // character device, rw for everyone
inline constexpr std::uint16_t ModeDirectory = 0x41FF;

struct GuestIovec {
    void* iov_base;
    std::uint64_t iov_len;
};

// Runs `transfer(base, length, done_so_far)` over each buffer in turn, stopping at a short or
// failed one; a failure after some bytes moved answers those bytes instead.
template <typename Transfer>
std::int64_t TransferVector(const GuestIovec* iov, int iovcnt, Transfer&& transfer) {
    if (iov == nullptr || iovcnt < 0) {
        return ErrorInval;
    }
    std::int64_t total = 0;
    for (int i = 0; i < iovcnt; ++i) {
        const std::int64_t moved = transfer(iov[i].iov_base, iov[i].iov_len, total);
        if (moved < 0) {
            return total != 0 ? total : moved;
        }
        total += moved;
        if (static_cast<std::uint64_t>(moved) < iov[i].iov_len) {
            break;
        }
    }
    return total;
}

class BaseDevice {
public:
    virtual ~BaseDevice();

    // Negative results are status codes; the defaults answer ENOTTY (ioctl) or EBADF.
    virtual std::int64_t ioctl(std::uint64_t cmd, std::va_list args);
    virtual std::int64_t write(const void* buf, std::size_t nbytes);
    virtual std::int64_t readv(const GuestIovec* iov, int iovcnt);
    virtual std::int64_t writev(const GuestIovec* iov, int iovcnt);
    virtual std::int64_t preadv(const GuestIovec* iov, int iovcnt, std::int64_t offset);
    virtual std::int64_t pwritev(const GuestIovec* iov, int iovcnt, std::int64_t offset);
    virtual std::int64_t lseek(std::int64_t offset, int whence);
    virtual std::int64_t read(void* buf, std::size_t nbytes);
    virtual std::int32_t fstat(GuestStat* sb);
    virtual std::int32_t fsync();
    virtual std::int32_t ftruncate(std::int64_t length);
    virtual std::int64_t getdents(void* buf, std::uint32_t nbytes, std::int64_t* basep);
    virtual std::int64_t pwrite(const void* buf, std::size_t nbytes, std::int64_t offset);

protected:
    // Runs `read` over each buffer in turn, stopping at a short or failed one.
    std::int64_t ReadVector(const GuestIovec* iov, int iovcnt);
    // Runs `write` over each buffer in turn, stopping at a short or failed one.
    std::int64_t WriteVector(const GuestIovec* iov, int iovcnt);
    // A character device's record: zeros, the device mode and one link.
    static std::int32_t FillCharDeviceStat(GuestStat* sb);
};

} // namespace Core::Devices
