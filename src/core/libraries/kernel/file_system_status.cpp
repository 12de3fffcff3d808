// File status, directory listings and reachability.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/logging/log.h"
#include "core/devices/base_device.h"
#include "core/file_sys/directories/base_directory.h"
#include "core/file_sys/fs.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/file_system.h"
#include "core/libraries/kernel/file_system_internal.h"
#include "core/libraries/libs.h"
#include "core/libraries/network/kernel_sockets.h"
#include "core/memory.h"

namespace Libraries::Kernel {

using namespace FileSystemDetail;
using Core::Devices::GuestStat;
using Core::FileSys::FileType;
using Core::FileSys::HandleTable;
using Core::FileSys::MntPoints;

namespace FileStatusDetail {

// Answers what a path or descriptor refers to, lists folder entries and tells whether a path
// exists. Path calls first copy the guest's string through GuestPath and then ask the mount table;
// descriptor calls go to the handle table and leave folders, devices and sockets to describe
// themselves. Status buffers are cleared before they are filled, so fields without a source read
// as zero. The posix_ functions fail with -1 and the errno set, while the sceKernel ones return
// converted codes.
constexpr std::uint16_t ModeDirectory = 0x41FF;
constexpr std::uint16_t ModeRegular = 0x81FF;
constexpr std::int64_t DirectorySize = 0x10000;
// 128 blocks of 512 bytes are exactly the 0x10000 bytes of DirectorySize, so the two have to
// change together.
constexpr std::int64_t DirectoryBlocks = 128;
constexpr std::uint32_t FileBlockSize = 512;
constexpr std::uint64_t MinDirentBuffer = 512;

void FillDirectory(GuestStat& sb) {
    // Sets fixed values and leaves the other fields alone, so the caller must have cleared the
    // structure.
    sb.st_mode = ModeDirectory;
    sb.st_nlink = 2;
    sb.st_size = DirectorySize;
    sb.st_blksize = static_cast<std::uint32_t>(DirectorySize);
    sb.st_blocks = DirectoryBlocks;
}

std::int64_t Blocks(std::uint64_t size) {
    // Rounds up without adding to the size first, which could wrap near the top of the range. 0
    // bytes take 0 blocks, 512 take 1 and 513 take 2.
    return static_cast<std::int64_t>(size / FileBlockSize + (size % FileBlockSize != 0 ? 1 : 0));
}

void FillTimes(GuestStat& sb, const Core::FileSys::StatRecord& record) {
    sb.st_mtim = {record.mtime_sec, record.mtime_nsec};
    sb.st_atim = {record.atime_sec, record.atime_nsec};
    sb.st_ctim = {record.ctime_sec, record.ctime_nsec};
}

// A status the descriptor's directory or device object answers: EBADF without one, its failure
// turned into the guest's errno.
template <typename Object>
int ObjectStat(Object* object, GuestStat* sb) {
    if (object == nullptr) {
        return FailWith(POSIX_EBADF);
    }
    const std::int32_t result = object->fstat(sb);
    if (result < 0) {
        SetErrnoFromSceKernelError(result);
        return -1;
    }
    // The object's own success value is passed on, so callers test for a negative result and not
    // for 0.
    return result;
}

} // namespace FileStatusDetail

using namespace FileStatusDetail;

int posix_stat(const char* raw_path, GuestStat* sb) {
    const auto guest_path = GuestPath(raw_path);
    // Both pointers are judged before the path's content, so an unwritable `sb` is EFAULT even for
    // an empty path.
    if (!guest_path || !Core::GuestCanWrite(sb, sizeof(*sb))) {
        return FailWith(POSIX_EFAULT);
    }
    const std::string_view path = *guest_path;
    if (path.empty()) {
        return FailWith(POSIX_ENOENT);
    }
    LOG_DEBUG(Kernel_Fs, "(PARTIAL) path = {}", path);
    if (path.size() > MaxGuestPathBytes) {
        return FailWith(POSIX_ENAMETOOLONG);
    }
    MntPoints* const mounts = MntPoints::GetInstance();
    // Happens before it is known whether the path exists, so a call that ends in ENOENT leaves the
    // structure zeroed.
    std::memset(sb, 0, sizeof(*sb));
    const bool is_directory = mounts->IsDirectory(path);
    const bool exists = is_directory || mounts->Exists(path);
    // The root is described as a folder whatever the mount table says about it, so this test must
    // precede the ENOENT one.
    if (path == "/") {
        LOG_WARNING(Kernel_Fs, "Attempting to access filesystem root");
        FillDirectory(*sb);
        return 0;
    }
    if (!exists) {
        return FailWith(POSIX_ENOENT);
    }
    Core::FileSys::StatRecord record;
    if (is_directory) {
        FillDirectory(*sb);
        // The time of the layer that holds the folder; archives keep none.
        if (mounts->StatPath(path, record)) {
            sb->st_mtim.tv_sec = record.mtime_sec;
        }
        return 0;
    }
    sb->st_mode = ModeRegular;
    sb->st_nlink = 1;
    if (!mounts->StatPath(path, record)) {
        LOG_ERROR(Kernel_Fs, "Could not get metadata for {}", path);
        return FailWith(POSIX_EIO);
    }
    // Inode 0 is treated as missing metadata; posix_fstat applies the same rule.
    if (record.inode == 0) {
        return FailWith(POSIX_EIO);
    }
    sb->st_ino = record.inode;
    // The record's size is unsigned and the guest's field signed, so an oversized value is capped
    // instead of turning negative.
    sb->st_size = static_cast<std::int64_t>(
        std::min<std::uint64_t>(record.size, std::numeric_limits<std::int64_t>::max()));
    // With no modification time recorded, the access and change times are skipped as well and all
    // three stay zero.
    if (record.mtime_sec != 0 || record.mtime_nsec != 0) {
        FillTimes(*sb, record);
    }
    sb->st_blksize = FileBlockSize;
    // Counted from the uncapped size, with the last partial block included.
    sb->st_blocks = Blocks(record.size);
    return 0;
}

int posix_fstat(int fd, GuestStat* sb) {
    LOG_DEBUG(Kernel_Fs, "(PARTIAL) fd = {}", fd);
    if (!Core::GuestCanWrite(sb, sizeof(*sb))) {
        return FailWith(POSIX_EFAULT); // null too
    }
    const auto record = HandleTable::GetInstance()->GetFile(fd);
    if (record == nullptr) {
        return FailWith(POSIX_EBADF);
    }
    std::memset(sb, 0, sizeof(*sb));
    switch (const FileType type = record->type.load()) {
    case FileType::Regular: {
        sb->st_mode = ModeRegular;
        sb->st_nlink = 1;
        sb->st_blksize = FileBlockSize;
        Core::FileSys::StatRecord stat;
        {
            // The inner block ends the lock once `stat` is filled; the fields below are copied
            // from that local without holding the mutex.
            std::scoped_lock lk{record->mutex};
            if (record->file == nullptr || !record->file->Stat(stat) || stat.inode == 0) {
                return FailWith(POSIX_EIO);
            }
        }
        sb->st_ino = stat.inode;
        sb->st_size = static_cast<std::int64_t>(
            std::min<std::uint64_t>(stat.size, std::numeric_limits<std::int64_t>::max()));
        sb->st_blocks = Blocks(stat.size);
        FillTimes(*sb, stat);
        return 0;
    }
    case FileType::Directory: {
        const int result = ObjectStat(record->directory.get(), sb);
        // The link count of 2 replaces whatever the object wrote, matching what FillDirectory
        // gives posix_stat.
        if (result >= 0) {
            sb->st_nlink = 2;
        }
        return result;
    }
    case FileType::Device: {
        return ObjectStat(record->device.get(), sb);
    }
    case FileType::Socket:
        return Net::KernelFstat(fd, sb);
    default:
        LOG_ERROR(Kernel_Fs, "(STUBBED) file type {}", type);
        return 0;
    }
}

std::int64_t posix_getdirentries(int fd, char* buf, std::uint64_t nbytes, std::int64_t* basep) {
    // The order of checks decides the error: null buffer, then descriptor, then size, then
    // writable memory. A small buffer on a closed descriptor is therefore EBADF, not EINVAL.
    if (buf == nullptr) {
        return FailWith(POSIX_EFAULT);
    }
    const auto record = HandleTable::GetInstance()->GetFile(fd);
    if (record == nullptr) {
        return FailWith(POSIX_EBADF);
    }
    if (nbytes < MinDirentBuffer) {
        return FailWith(POSIX_EINVAL);
    }
    // The objects take a 32-bit size; a larger buffer is only partly used.
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(nbytes, UINT32_MAX));
    // Tests just the part the object can fill, not the full `nbytes`. `basep` is optional, and
    // posix_getdents passes null.
    if (!Core::GuestCanWrite(buf, size) ||
        (basep != nullptr && !Core::GuestCanWrite(basep, sizeof(*basep)))) {
        return FailWith(POSIX_EFAULT);
    }
    std::int64_t result;
    switch (record->type.load()) {
    case FileType::Device:
        if (record->device == nullptr) {
            return FailWith(POSIX_EBADF);
        }
        result = record->device->getdents(buf, size, basep);
        break;
    case FileType::Directory:
        if (record->directory == nullptr) {
            return FailWith(POSIX_EBADF);
        }
        result = record->directory->getdents(buf, size, basep);
        break;
    default:
        // Regular files and sockets have no entries to list.
        return FailWith(POSIX_ENOTDIR);
    }
    if (result < 0) {
        SetErrnoFromSceKernelError(static_cast<std::int32_t>(result));
        return -1;
    }
    return result;
}

std::int64_t posix_getdents(int fd, char* buf, std::uint64_t nbytes) {
    return posix_getdirentries(fd, buf, nbytes, nullptr);
}

std::int32_t sceKernelCheckReachability(const char* raw_path) {
    const auto guest_path = GuestPath(raw_path);
    if (!guest_path) {
        // Codes are returned directly in this function, and the errno is not set by it.
        return ErrnoToSceKernelError(POSIX_EFAULT);
    }
    const std::string_view path = *guest_path;
    if (path.size() > MaxGuestPathBytes) {
        return ErrnoToSceKernelError(POSIX_ENAMETOOLONG);
    }
    if (path == "/") {
        return ORBIS_OK;
    }
    for (const auto& [device, factory] : GetDeviceTable()) {
        // Matches by prefix, so a longer path that starts with a device's name counts as reachable
        // too. The device is not created for this.
        if (path.starts_with(device)) {
            return ORBIS_OK;
        }
    }
    return MntPoints::GetInstance()->Exists(path) ? ORBIS_OK : ErrnoToSceKernelError(POSIX_ENOENT);
}

int posix_access(const char* raw_path, int mode) {
    const auto guest_path = GuestPath(raw_path);
    if (!guest_path) {
        return FailWith(POSIX_EFAULT);
    }
    const std::string_view path = *guest_path;
    if (path.empty()) {
        return FailWith(POSIX_ENOENT);
    }
    LOG_INFO(Kernel_Fs, "(PARTIAL) path = {}, mode = {}", path, mode);
    if (path.size() > MaxGuestPathBytes) {
        return FailWith(POSIX_ENAMETOOLONG);
    }
    if (path == "/") {
        LOG_WARNING(Kernel_Fs, "Checking accessibility of filesystem root");
        return 0;
    }
    MntPoints* const mounts = MntPoints::GetInstance();
    // Existence decides the answer: a folder or file known to the mount table gives 0, anything
    // else ENOENT.
    return mounts->IsDirectory(path) || mounts->Exists(path) ? 0 : FailWith(POSIX_ENOENT);
}

int posix_chdir(const char* path) {
    LOG_ERROR(Kernel_Fs, "(STUBBED) path = {}",
              path == nullptr ? "null" : GuestPath(path).value_or(UnreadablePath));
    return 0;
}

std::int32_t sceKernelStat(const char* path, GuestStat* sb) {
    // As with the other sceKernel wrappers here, the posix_ function does the work and the macro
    // converts its result.
    const int result = posix_stat(path, sb);
    return FS_SCE_RESULT(result);
}

std::int32_t sceKernelFstat(int fd, GuestStat* sb) {
    const int result = posix_fstat(fd, sb);
    return FS_SCE_RESULT(result);
}

std::int64_t sceKernelGetdents(int fd, char* buf, std::uint64_t nbytes) {
    const std::int64_t result = posix_getdents(fd, buf, nbytes);
    return FS_SCE_RESULT(result);
}

std::int64_t sceKernelGetdirentries(int fd, char* buf, std::uint64_t nbytes, std::int64_t* basep) {
    const std::int64_t result = posix_getdirentries(fd, buf, nbytes, basep);
    return FS_SCE_RESULT(result);
}

void RegisterFileStatus(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    // posix_stat stands under two identifiers with different library lists, and
    // posix_getdirentries also has two, so changes to either reach both of its entries.
    add("E6ao34wPw+U", {"libScePosix", "libkernel"}, posix_stat);
    add("DRGXpDDh8Ng", {"libkernel", "libkernel_psmkit"}, posix_stat);
    add("eV9wAD2riIA", sceKernelStat);
    add("mqQMh1zPPT8", {"libScePosix", "libkernel"}, posix_fstat);
    add("A0O5kF5x4LQ", posix_fstat);
    add("kBwCPsYX-m4", sceKernelFstat);
    add("2G6i6hMIUUY", posix_getdents);
    add("f09KvIPy-QY", posix_getdirentries);
    add("sfKygSjIbI8", posix_getdirentries);
    add("j2AIqSqJP0w", sceKernelGetdents);
    add("taRWhTJFTgE", sceKernelGetdirentries);
    add("uWyW3v98sU4", sceKernelCheckReachability);
    add("8vE6Z6VEYyk", "libkernel_psmkit", posix_access);
    add("6mMQ1MSPW-Q", {"libkernel", "libkernel_psmkit"}, posix_chdir);
}

} // namespace Libraries::Kernel
