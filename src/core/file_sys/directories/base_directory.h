// Open guest directories behind descriptors. Listings come from the mount table (all layers
// merged) when the directory is opened; `getdents` writes the console's directory entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/devices/base_device.h"
#include "core/file_sys/file.h"

namespace Core::Directories {

using Core::Devices::GuestIovec;
using Core::Devices::GuestStat;

class BaseDirectory {
public:
    virtual ~BaseDirectory();

    // Negative results are status codes; every default answers EBADF.
    virtual std::int64_t read(void* buf, std::size_t nbytes);
    virtual std::int64_t readv(const GuestIovec* iov, int iovcnt);
    virtual std::int64_t preadv(const GuestIovec* iov, int iovcnt, std::int64_t offset);
    virtual std::int64_t lseek(std::int64_t offset, int whence);
    virtual std::int32_t fstat(GuestStat* sb);
    virtual std::int64_t getdents(void* buf, std::uint32_t nbytes, std::int64_t* basep);
};

// The console's directory entry: u32 file number, u16 record length, u8 type, u8 name length,
// the name with its NUL; records are 4-byte aligned.
namespace Dirent {
inline constexpr std::size_t HeaderSize = 8;
inline constexpr std::size_t Align = 4;
inline constexpr std::uint8_t TypeDirectory = 4;
inline constexpr std::uint8_t TypeRegular = 8;
} // namespace Dirent

// The record that reading a package-file-system directory gives: s32 file number, s32 type,
// s32 name length, s32 record length, the name with its NUL; 8-byte aligned. Unconfirmed on
// hardware: kept here so it changes in one place.
namespace PfsDirent {
inline constexpr std::size_t HeaderSize = 16;
inline constexpr std::size_t Align = 8;
inline constexpr std::int32_t TypeFile = 2;
inline constexpr std::int32_t TypeDirectory = 3;
inline constexpr std::int32_t TypeDot = 4;
inline constexpr std::int32_t TypeDotDot = 5;
} // namespace PfsDirent

// A directory of an ordinary mount. `read` gives the same records as `getdents`.
class NormalDirectory : public BaseDirectory {
public:
    // A listing of the guest folder taken now; a folder that cannot be listed gives one with
    // only "." and "..".
    static std::shared_ptr<BaseDirectory> Create(std::string_view guest_path);
    NormalDirectory(std::string_view guest_path,
                    const std::vector<Core::FileSys::DirEntry>& entries);

    std::int64_t read(void* buf, std::size_t nbytes) override;
    std::int64_t readv(const GuestIovec* iov, int iovcnt) override;
    std::int64_t preadv(const GuestIovec* iov, int iovcnt, std::int64_t offset) override;
    std::int64_t lseek(std::int64_t offset, int whence) override;
    std::int32_t fstat(GuestStat* sb) override;
    std::int64_t getdents(void* buf, std::uint32_t nbytes, std::int64_t* basep) override;

protected:
    struct Named {
        std::string name;
        std::uint32_t fileno;
        bool is_folder;
    };
    // Entries with "." and ".." first.
    std::vector<Named> named;
    // The bytes `read` walks.
    std::vector<std::uint8_t> read_stream;

private:
    std::int64_t ReadAt(void* buf, std::size_t nbytes, std::uint64_t at);

    std::string guest_path;
    std::vector<std::uint8_t> dirents;
    std::vector<std::size_t> record_starts;
    std::mutex mutex;
    std::uint64_t offset = 0;
};

// A directory of the game's package file system ("/app0", "/addcont"): `read` gives its own
// records, `getdents` the console's.
class PfsDirectory final : public NormalDirectory {
public:
    static std::shared_ptr<BaseDirectory> Create(std::string_view guest_path);
    PfsDirectory(std::string_view guest_path, const std::vector<Core::FileSys::DirEntry>& entries);
};

} // namespace Core::Directories
