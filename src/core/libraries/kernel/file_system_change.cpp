// Creating, removing, renaming and changing files. Every change goes through the mount table,
// which makes it beneath the mount's root in one step.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/time.h>

#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/devices/base_device.h"
#include "core/file_sys/fs.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/file_system.h"
#include "core/libraries/kernel/file_system_internal.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::Kernel {

using namespace FileSystemDetail;
using Core::FileSys::File;
using Core::FileSys::FileType;
using Core::FileSys::HandleTable;
using Core::FileSys::MntPoints;

namespace FileChangeDetail {

// 0xFFF is octal 7777: a guest mode of 0100644 is cut to 0644 before it reaches the host, so
// file-type bits never get into a chmod.
constexpr std::uint32_t PermissionBits = 0xFFF;
constexpr std::int64_t MicrosecondsPerSecond = 1'000'000;

// The checked, normalised form of a guest path argument, or the errno that refuses it.
struct CheckedPath {
    // A view into the guest's own memory, valid only as long as the guest's string. It serves the
    // length checks and the log messages, while the work on files uses `normal`.
    std::string_view raw;
    // An owned copy, filled last: when `error` is 0 it is not empty, so callers pass it on without
    // testing it again.
    std::string normal;
    int error = 0;
};

// `argument_error`, when not 0, is what another argument of the call is refused with: it comes
// after the path's null and length checks and before its emptiness.
CheckedPath CheckPath(const char* path, int argument_error = 0) {
    // The order of the checks decides which errno wins when several arguments are bad. For
    // truncate, a null path with length -1 gives EFAULT, an empty path with length -1 gives
    // EINVAL, and an empty path with length 0 gives ENOENT.
    CheckedPath result;
    const auto guest_path = GuestPath(path);
    if (!guest_path) {
        result.error = POSIX_EFAULT;
        return result;
    }
    result.raw = *guest_path;
    // GuestPath stops one byte past the limit, so a path of any greater length arrives here as 256
    // bytes and is refused, while one of exactly 255 passes.
    if (result.raw.size() > MaxGuestPathBytes) {
        result.error = POSIX_ENAMETOOLONG;
        return result;
    }
    if (argument_error != 0) {
        result.error = argument_error;
        return result;
    }
    if (result.raw.empty()) {
        result.error = POSIX_ENOENT;
        return result;
    }
    // A path that cannot be normalised becomes an empty string and is then refused as ENOENT, the
    // same as one that normalises to nothing.
    result.normal = Core::FileSys::NormalizeGuestPath(result.raw).value_or(std::string{});
    if (result.normal.empty()) {
        result.error = POSIX_ENOENT;
    }
    return result;
}

// What a change of the file at a path is refused with, or 0: a missing file, a folder where
// `refuse_folder` says so, a read-only mount, no host file behind it.
int CheckChangeable(const std::string& normal, bool refuse_folder) {
    const Core::FileSys::PathInfo info = MntPoints::GetInstance()->Lookup(normal);
    // Missing comes before folder, and folder before read-only: truncating a folder on a read-only
    // mount gives EISDIR, while chmod of the same folder, which passes `refuse_folder` as false,
    // gives EROFS.
    if (!info.exists) {
        return POSIX_ENOENT;
    }
    if (refuse_folder && info.is_directory) {
        return POSIX_EISDIR;
    }
    if (info.read_only) {
        return POSIX_EROFS;
    }
    // An entry can exist for the guest without a host path. There is nothing to change on the host
    // then, so it counts as missing.
    return info.host_path.empty() ? POSIX_ENOENT : 0;
}

std::string HostText(const std::filesystem::path& host) {
    return Common::FS::PathToUtf8String(host);
}

// What the two times are refused with, or 0: both must be readable and their microseconds
// within range. No times at all means now.
int TimesError(const OrbisKernelTimeval* times) {
    if (times == nullptr) {
        return 0;
    }
    // Both entries of the guest's array are checked in one go, before either is read. HostTimes
    // reads them without a check of its own, so it may run only after this function has answered
    // 0.
    if (!Core::GuestCanRead(times, 2 * sizeof(*times))) {
        return POSIX_EFAULT;
    }
    const auto in_range = [](std::int64_t microseconds) {
        // The unsigned cast tests both ends at once: -1 becomes a huge number and fails, 0 and
        // 999999 pass, 1000000 fails. The seconds are not checked.
        return static_cast<std::uint64_t>(microseconds) <
               static_cast<std::uint64_t>(MicrosecondsPerSecond);
    };
    return in_range(times[0].tv_usec) && in_range(times[1].tv_usec) ? 0 : POSIX_EINVAL;
}

std::optional<std::array<Core::FileSys::FileTime, 2>> HostTimes(const OrbisKernelTimeval* times) {
    // An empty result means "now". Callers turn it into a null pointer for the host call, so it
    // must not be replaced by an array of zeros, which would set the times to the epoch.
    if (times == nullptr) {
        return std::nullopt;
    }
    return std::array<Core::FileSys::FileTime, 2>{
        Core::FileSys::FileTime{times[0].tv_sec, times[0].tv_usec},
        Core::FileSys::FileTime{times[1].tv_sec, times[1].tv_usec}};
}

// The host descriptor of a regular record's open host file (the caller holds its mutex).
int HostDescriptorOf(File& record) {
    // Either step can come up empty: the record may hold no file, or the file may have no host
    // file object behind it. Both give -1, which sends ChangeDescriptor to its path route.
    auto* host = record.file != nullptr ? record.file->GetIOFile() : nullptr;
    return host != nullptr ? static_cast<int>(host->GetFileDescriptor()) : -1;
}

// What fchmod and futimes refuse before they change anything; 0 when they may go on.
int CheckDescriptorChange(File& record) {
    const FileType type = record.type;
    // Only files and folders have a mode and times to change here; devices and the other
    // descriptor types stop with EINVAL before the record's mutex is taken.
    if (type != FileType::Regular && type != FileType::Directory) {
        return POSIX_EINVAL;
    }
    std::string guest_name;
    {
        // The lock covers just the record's fields. The guest name is copied out so that the mount
        // table is asked after the mutex is released.
        std::scoped_lock lk{record.mutex};
        if (record.file != nullptr && record.file->IsReadOnly()) {
            return POSIX_EROFS;
        }
        if (record.host_path.empty()) {
            return POSIX_EBADF;
        }
        guest_name = record.guest_name;
    }
    const auto mount = MntPoints::GetInstance()->FindMount(guest_name);
    // The mount is asked as well because a folder's record may have no open file whose IsReadOnly
    // could tell. A name under no mount is not refused here.
    return mount != nullptr && mount->read_only ? POSIX_EROFS : 0;
}

// fchmod and futimes: `on_descriptor` changes the open host file, `on_path` a folder through
// the mount table. 0 or -1 with the errno set.
template <typename OnDescriptor, typename OnPath>
int ChangeDescriptor(int fd, OnDescriptor&& on_descriptor, OnPath&& on_path) {
    // The two callbacks report failure differently: `on_descriptor` returns nonzero and leaves the
    // reason in the host's errno, as fchmod and futimes do, while `on_path` returns the host error
    // number itself. Both numbers go through HostErrno before the guest sees them.
    const auto record = HandleTable::GetInstance()->GetFile(fd);
    if (record == nullptr) {
        return FailWith(POSIX_EBADF);
    }
    if (const int error = CheckDescriptorChange(*record); error != 0) {
        return FailWith(error);
    }
    std::string guest_name;
    {
        // CheckDescriptorChange has let go of the mutex, so the descriptor is looked up under a
        // new lock. That lock is held across the host call: posix_unlink drops a record's file
        // under the same mutex and so cannot close the descriptor halfway through.
        std::scoped_lock lk{record->mutex};
        if (const int host_fd = HostDescriptorOf(*record); host_fd >= 0) {
            // The host's errno has to be read straight after the failed call, before anything else
            // can overwrite it.
            return on_descriptor(host_fd) == 0 ? 0 : FailWith(HostErrno(errno));
        }
        guest_name = record->guest_name;
    }
    const int error = on_path(guest_name);
    return error == 0 ? 0 : FailWith(HostErrno(error));
}

} // namespace FileChangeDetail

using namespace FileChangeDetail;

int posix_mkdir(const char* raw_path, std::uint16_t mode) {
    // The path is read once here just so the call can be logged before it is judged. CheckPath
    // reads it again and makes the real decision, which is why an overlong path still shows up in
    // the log.
    const auto guest_path = GuestPath(raw_path);
    if (!guest_path) {
        return FailWith(POSIX_EFAULT);
    }
    LOG_INFO(Kernel_Fs, "path = {} mode = {:#o}", *guest_path, mode);
    const CheckedPath path = CheckPath(raw_path);
    if (path.error != 0) {
        return FailWith(path.error);
    }
    MntPoints* const mounts = MntPoints::GetInstance();
    bool read_only = false;
    const auto host = mounts->GetHostPath(path.normal, &read_only);
    LOG_INFO(Kernel_Fs, "path = {} -> host = {}", path.raw, HostText(host));
    // Existence is tested before the read-only flag, so making a folder that is already there on a
    // read-only mount gives EEXIST, not EROFS.
    if (mounts->Exists(path.normal)) {
        return FailWith(POSIX_EEXIST);
    }
    if (read_only) {
        return FailWith(POSIX_EROFS);
    }
    // The parent has to be there already, as no missing levels are created. For "/a/b/c" the
    // parent is "/a/b": ENOTDIR if that is a file, ENOENT if it is absent.
    const std::string parent = std::filesystem::path{path.normal}.parent_path().generic_string();
    if (!mounts->IsDirectory(parent)) {
        return FailWith(mounts->Exists(parent) ? POSIX_ENOTDIR : POSIX_ENOENT);
    }
    if (host.empty()) {
        return FailWith(POSIX_EIO);
    }
    // The table can still report a clash or a missing parent after the tests above, because the
    // file system may change between them and this call.
    switch (const int error = mounts->MakeDirectory(path.normal)) {
    case 0:
        return 0;
    case ENOENT:
        return FailWith(POSIX_ENOENT);
    case EACCES:
    case EPERM:
        return FailWith(POSIX_EACCES);
    // These four are handed to the guest with the host's number, which is right only where host
    // and guest number them alike. An errno that differs between the two needs a case of its own,
    // like the POSIX_ constants above.
    case EEXIST:
    case ENOTDIR:
    case ENOSPC:
    case EROFS:
        return FailWith(error);
    default:
        return FailWith(POSIX_EIO);
    }
}

int posix_rmdir(const char* raw_path) {
    const CheckedPath path = CheckPath(raw_path);
    if (path.error != 0) {
        return FailWith(path.error);
    }
    MntPoints* const mounts = MntPoints::GetInstance();
    const auto mount = mounts->FindMount(path.normal);
    // Only the mount's own root is refused: with a mount at "/data", "/data" gives EBUSY while
    // "/data/save" goes on. The test comes before the read-only one, so a read-only mount's root
    // also answers EBUSY.
    if (path.normal == "/" || (mount != nullptr && mount->mount == path.normal)) {
        LOG_WARNING(Kernel_Fs, "Cannot remove mount point '{}'", path.raw);
        return FailWith(POSIX_EBUSY);
    }
    bool read_only = false;
    const auto host = mounts->GetHostPath(path.normal, &read_only);
    LOG_INFO(Kernel_Fs, "path = {} -> host = {}", path.raw, HostText(host));
    // Unlike in posix_mkdir, read-only wins over existence: removing a missing folder on a
    // read-only mount gives EROFS.
    if (read_only) {
        return FailWith(POSIX_EROFS);
    }
    if (host.empty() || !mounts->Exists(path.normal)) {
        return FailWith(POSIX_ENOENT);
    }
    if (!mounts->IsDirectory(path.normal)) {
        return FailWith(POSIX_ENOTDIR);
    }
    const int error = mounts->RemoveDirectory(path.normal);
    if (error == 0) {
        return 0;
    }
    // Hosts may report a folder with entries in it under either number. The guest gets one answer
    // for both, by its own constant, since ENOTEMPTY is numbered differently across systems.
    if (error == ENOTEMPTY || error == EEXIST) {
        return FailWith(POSIX_ENOTEMPTY);
    }
    LOG_ERROR(Kernel_Fs, "remove failed: {}", std::strerror(error));
    return FailWith(error == EACCES || error == EPERM ? POSIX_EACCES : POSIX_EIO);
}

int posix_unlink(const char* raw_path) {
    const CheckedPath path = CheckPath(raw_path);
    if (path.error != 0) {
        return FailWith(path.error);
    }
    MntPoints* const mounts = MntPoints::GetInstance();
    // One lookup answers all the questions below, and its host path is kept because the open
    // record has to be found by it after the file is gone.
    const Core::FileSys::PathInfo info = mounts->Lookup(path.normal);
    if (!info.exists || info.host_path.empty()) {
        return FailWith(POSIX_ENOENT);
    }
    if (info.read_only) {
        return FailWith(POSIX_EROFS);
    }
    // Unlinking a folder is EPERM for the guest. The same answer is given below if the host
    // reports EISDIR, so a path that turns into a folder after the lookup gets no different errno.
    if (info.is_directory) {
        return FailWith(POSIX_EPERM);
    }
    if (const int error = mounts->RemoveFile(path.normal); error != 0) {
        LOG_ERROR(Kernel_Fs, "Unlinking {} failed: {}", path.raw, std::strerror(error));
        return FailWith(error == EISDIR ? POSIX_EPERM : HostErrno(error));
    }
    // A descriptor open on the file loses its host file: its later transfers fail.
    if (const auto record = HandleTable::GetInstance()->GetFileByHostPath(info.host_path)) {
        // Just the host file is dropped, under the mutex that guards it. The record stays in the
        // handle table, so the guest's descriptor number remains taken until it is closed.
        std::scoped_lock lk{record->mutex};
        if (record->type == FileType::Regular) {
            record->file.reset();
        }
    }
    LOG_INFO(Kernel_Fs, "Unlinked {}", path.raw);
    return 0;
}

int posix_rename(const char* raw_from, const char* raw_to) {
    const CheckedPath from = CheckPath(raw_from);
    const CheckedPath to = CheckPath(raw_to);
    // A null in either argument is reported ahead of other faults in the first: an overlong `from`
    // with a null `to` gives EFAULT, not ENAMETOOLONG.
    if (raw_from == nullptr || raw_to == nullptr) {
        return FailWith(POSIX_EFAULT);
    }
    if (from.error != 0) {
        return FailWith(from.error);
    }
    if (to.error != 0) {
        return FailWith(to.error);
    }
    MntPoints* const mounts = MntPoints::GetInstance();
    const Core::FileSys::PathInfo from_info = mounts->Lookup(from.normal);
    // Both sides must be writable, since a rename takes an entry from one folder and adds one to
    // another. For the source, read-only is reported even when the file is missing.
    if (from_info.read_only) {
        return FailWith(POSIX_EROFS);
    }
    if (from_info.host_path.empty() || !from_info.exists) {
        return FailWith(POSIX_ENOENT);
    }
    const Core::FileSys::PathInfo to_info = mounts->Lookup(to.normal);
    if (to_info.read_only) {
        return FailWith(POSIX_EROFS);
    }
    const auto& from_host = from_info.host_path;
    const auto& to_host = to_info.host_path;
    // Renaming a file to itself succeeds and changes nothing. The host paths are compared too,
    // because two different guest names can lead to the same host file.
    if (from_host == to_host || from.normal == to.normal) {
        return 0;
    }
    bool copied = false;
    if (const int error = mounts->Rename(from.normal, to.normal, &copied); error != 0) {
        LOG_ERROR(Kernel_Fs, "Renaming {} to {} failed: {}", from.raw, to.raw,
                  std::strerror(error));
        // EEXIST from the host means that the target is a folder with entries in it, which the
        // guest knows as ENOTEMPTY; other numbers take the common mapping.
        return FailWith(error == EEXIST ? POSIX_ENOTEMPTY : HostErrno(error));
    }
    // A descriptor open on the old name follows the file. After a copy between devices its
    // host file is the removed original: it is opened again on the new name.
    if (const auto record = HandleTable::GetInstance()->GetFileByHostPath(from_host)) {
        std::scoped_lock lk{record->mutex};
        // The record was found by the old host path, which `from_info` still holds after the move.
        // Path and name change together under the mutex, because later calls on the descriptor,
        // such as fchmod on a folder, go by the guest name.
        record->host_path = mounts->Lookup(to.normal).host_path;
        record->guest_name = to.normal;
        if (copied && record->file != nullptr) {
            // The access mode and the position must be taken before `record->file` is assigned
            // below, as the assignment lets go of the old file. A guest that had read 4096 bytes
            // then carries on at byte 4096 of the copy.
            auto* host = record->file->GetIOFile();
            const auto mode =
                host != nullptr ? host->GetAccessMode() : Common::FS::FileAccessMode::ReadWrite;
            const std::int64_t position = record->file->Tell();
            record->file = mounts->OpenFile(to.normal, mode);
            // Opening can fail, which leaves the record without a host file although the rename
            // itself succeeded and still returns 0. A new file starts at 0, so a position of 0
            // needs no seek.
            if (record->file != nullptr && position > 0) {
                record->file->Seek(position, 0);
            }
        }
    }
    return 0;
}

int posix_truncate(const char* raw_path, std::int64_t length) {
    // A negative length always ends in some error here, so the cast to unsigned further down sees
    // only values from 0 up.
    const CheckedPath path = CheckPath(raw_path, length < 0 ? POSIX_EINVAL : 0);
    if (path.error != 0) {
        return FailWith(path.error);
    }
    if (const int error = CheckChangeable(path.normal, true); error != 0) {
        return FailWith(error);
    }
    const int error =
        MntPoints::GetInstance()->Truncate(path.normal, static_cast<std::uint64_t>(length));
    return error == 0 ? 0 : FailWith(HostErrno(error));
}

int posix_ftruncate(int fd, std::int64_t length) {
    if (length < 0) {
        return FailWith(POSIX_EINVAL);
    }
    const auto record = HandleTable::GetInstance()->GetFile(fd);
    if (record == nullptr) {
        return FailWith(POSIX_EBADF);
    }
    const FileType type = record->type;
    if (type == FileType::Device) {
        if (record->device == nullptr) {
            return FailWith(POSIX_EBADF);
        }
        // The device answers with a status code in the sceKernel style, not with -1, so a negative
        // result is first turned into the guest errno. The device call is made without the
        // record's mutex.
        const std::int32_t result = record->device->ftruncate(length);
        if (result < 0) {
            SetErrnoFromSceKernelError(result);
            return -1;
        }
        return result;
    }
    std::scoped_lock lk{record->mutex};
    // The refusals differ by cause: EINVAL for a folder or a descriptor not open for writing,
    // EACCES for a record with no host path, EROFS for one with no host file object.
    if (type == FileType::Directory || (record->file != nullptr && record->file->IsReadOnly())) {
        return FailWith(POSIX_EINVAL);
    }
    if (record->host_path.empty()) {
        return FailWith(POSIX_EACCES);
    }
    auto* host = record->file != nullptr ? record->file->GetIOFile() : nullptr;
    if (host == nullptr) {
        return FailWith(POSIX_EROFS);
    }
    // Flushing must come before the cut. If 100 bytes were still buffered when the file was cut to
    // 10, writing them out afterwards could make it grow again.
    host->Flush();
    return host->SetSize(static_cast<std::uint64_t>(length)) ? 0 : FailWith(POSIX_EIO);
}

int posix_chmod(const char* raw_path, std::uint16_t mode) {
    const CheckedPath path = CheckPath(raw_path);
    if (path.error != 0) {
        return FailWith(path.error);
    }
    if (const int error = CheckChangeable(path.normal, false); error != 0) {
        return FailWith(error);
    }
    const int error = MntPoints::GetInstance()->ChangeMode(path.normal, mode & PermissionBits);
    return error == 0 ? 0 : FailWith(HostErrno(error));
}

int posix_fchmod(int fd, std::uint16_t mode) {
    return ChangeDescriptor(
        fd, [&](int host_fd) { return ::fchmod(host_fd, mode & PermissionBits); },
        [&](const std::string& guest_name) {
            return MntPoints::GetInstance()->ChangeMode(guest_name, mode & PermissionBits);
        });
}

int posix_utimes(const char* raw_path, const OrbisKernelTimeval* times) {
    // TimesError runs before the path is looked at, but CheckPath ranks its result: a null path
    // with bad times still gives EFAULT for the path.
    const CheckedPath path = CheckPath(raw_path, TimesError(times));
    if (path.error != 0) {
        return FailWith(path.error);
    }
    if (const int error = CheckChangeable(path.normal, false); error != 0) {
        return FailWith(error);
    }
    // Safe to read now that `path.error` is 0, which includes the verdict on the times. The array
    // must outlive the SetTimes call, which gets a bare pointer into it.
    const auto host_times = HostTimes(times);
    const int error =
        MntPoints::GetInstance()->SetTimes(path.normal, host_times ? host_times->data() : nullptr);
    return error == 0 ? 0 : FailWith(HostErrno(error));
}

int posix_futimes(int fd, const OrbisKernelTimeval* times) {
    // The times are judged before the descriptor, so bad times on a closed descriptor give the
    // error for the times and not EBADF.
    if (const int error = TimesError(times); error != 0) {
        return FailWith(error);
    }
    const auto host_times = HostTimes(times);
    return ChangeDescriptor(
        fd,
        [&](int host_fd) {
            timeval host[2]{};
            if (host_times) {
                for (int i = 0; i < 2; ++i) {
                    host[i].tv_sec = static_cast<time_t>((*host_times)[i].seconds);
                    host[i].tv_usec = static_cast<suseconds_t>((*host_times)[i].microseconds);
                }
            }
            // A null pointer makes the host use the current time; the zeroed array is passed only
            // once it has been filled.
            return ::futimes(host_fd, host_times ? host : nullptr);
        },
        [&](const std::string& guest_name) {
            return MntPoints::GetInstance()->SetTimes(guest_name,
                                                      host_times ? host_times->data() : nullptr);
        });
}

std::int32_t sceKernelMkdir(const char* path, std::uint16_t mode) {
    // The result goes into a variable because FS_SCE_RESULT names its argument twice: given the
    // call itself, it would make the folder a second time after a success. The macro also passes
    // on `__func__`, so it must be used directly in the twin for the log to carry the right name.
    const int result = posix_mkdir(path, mode);
    return FS_SCE_RESULT(result);
}

std::int32_t sceKernelRmdir(const char* path) {
    const int result = posix_rmdir(path);
    return FS_SCE_RESULT(result);
}

std::int32_t sceKernelUnlink(const char* path) {
    const int result = posix_unlink(path);
    return FS_SCE_RESULT(result);
}

std::int32_t sceKernelRename(const char* from, const char* to) {
    const int result = posix_rename(from, to);
    return FS_SCE_RESULT(result);
}

std::int32_t sceKernelFtruncate(int fd, std::int64_t length) {
    const int result = posix_ftruncate(fd, length);
    // A device's ftruncate may answer more than 0, and that value passes through unchanged.
    return FS_SCE_RESULT(result);
}

namespace FileChangeDetail {

std::string_view LoggedPath(const char* path) {
    // Runs after a failure, so the pointer may be the very thing that was refused: null and
    // unreadable paths get a fixed text, and an overlong one is shown up to 256 bytes.
    return path == nullptr ? "(null)" : GuestPath(path).value_or(UnreadablePath);
}

} // namespace FileChangeDetail

std::int32_t sceKernelTruncate(const char* path, std::int64_t length) {
    if (posix_truncate(path, length) == 0) {
        return ORBIS_OK;
    }
    LOG_ERROR(Kernel_Fs, "path = {}, length = {}, error = {}", LoggedPath(path), length,
              *__Error());
    // The errno is added to the status base: EINVAL, 22 or 0x16, becomes 0x80020016.
    return ErrnoToSceKernelError(*__Error());
}

std::int32_t sceKernelChmod(const char* path, std::uint16_t mode) {
    if (posix_chmod(path, mode) == 0) {
        return ORBIS_OK;
    }
    LOG_ERROR(Kernel_Fs, "path = {}, mode = {:o}, error = {}", LoggedPath(path), mode, *__Error());
    return ErrnoToSceKernelError(*__Error());
}

std::int32_t sceKernelFchmod(int fd, std::uint16_t mode) {
    if (posix_fchmod(fd, mode) == 0) {
        return ORBIS_OK;
    }
    LOG_ERROR(Kernel_Fs, "fd = {}, mode = {:o}, error = {}", fd, mode, *__Error());
    return ErrnoToSceKernelError(*__Error());
}

std::int32_t sceKernelUtimes(const char* path, const OrbisKernelTimeval* times) {
    if (posix_utimes(path, times) == 0) {
        return ORBIS_OK;
    }
    LOG_ERROR(Kernel_Fs, "path = {}, error = {}", LoggedPath(path), *__Error());
    return ErrnoToSceKernelError(*__Error());
}

std::int32_t sceKernelFutimes(int fd, const OrbisKernelTimeval* times) {
    if (posix_futimes(fd, times) == 0) {
        return ORBIS_OK;
    }
    LOG_ERROR(Kernel_Fs, "fd = {}, error = {}", fd, *__Error());
    return ErrnoToSceKernelError(*__Error());
}

void RegisterFileChanges(Core::Loader::SymbolsResolver* sym) {
    // The POSIX bodies are listed under both libScePosix and libkernel, while the sceKernel twins
    // are added without a list of their own. The pairs must stay distinct: swapping a body and its
    // twin would give the guest -1 where it expects a status code, or the reverse.
    const LibExports add{sym, "libkernel"};
    add("JGMio+21L4c", {"libScePosix", "libkernel"}, posix_mkdir);
    add("1-LFLmRFxxM", sceKernelMkdir);
    add("c7ZnT7V1B98", {"libScePosix", "libkernel"}, posix_rmdir);
    add("naInUjYt3so", sceKernelRmdir);
    add("VAzswvTOCzI", {"libkernel", "libScePosix"}, posix_unlink);
    add("AUXVxWeJU-A", sceKernelUnlink);
    add("NN01qLRhiqU", {"libScePosix", "libkernel"}, posix_rename);
    add("52NcYU9+lEo", sceKernelRename);
    add("ayrtszI7GBg", {"libkernel", "libScePosix"}, posix_truncate);
    add("WlyEA-sLDf0", sceKernelTruncate);
    add("ih4CD9-gghM", {"libkernel", "libScePosix"}, posix_ftruncate);
    add("VW3TVZiM4-E", sceKernelFtruncate);
    add("z0dtnPxYgtg", {"libkernel", "libScePosix"}, posix_chmod);
    add("fgIsQ10xYVA", sceKernelChmod);
    add("n01yNbQO5W4", {"libkernel", "libScePosix"}, posix_fchmod);
    add("UtszJWHrDcA", sceKernelFchmod);
    add("GDuV00CHrUg", {"libkernel", "libScePosix"}, posix_utimes);
    add("0Cq8ipKr9n0", sceKernelUtimes);
    add("+0EDo7YzcoU", {"libkernel", "libScePosix"}, posix_futimes);
    add("NLq2b1jOaN0", sceKernelFutimes);
}

} // namespace Libraries::Kernel
