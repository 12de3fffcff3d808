/*
 * Opens and closes guest descriptors, keeps the registry of advisory file locks, and exports both
 * calls to the game. An open validates the guest path and flags, reserves a number in HandleTable,
 * then fills a File record from the device table or from the mounts, and publishes it only when
 * complete. A close sends sockets and event queues to their own teardown; for other records it
 * releases the locks first and the number last. The posix_ functions report failure through the
 * guest errno, which the sceKernel wrappers turn into kernel error codes. FlockRegistry holds one
 * shared state per locked file and drops it once nobody holds or awaits it.
 */
#include "core/libraries/kernel/file_system.h"

#include <cerrno>
#include <string_view>

#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/devices/console_device.h"
#include "core/devices/nop_device.h"
#include "core/devices/random_device.h"
#include "core/file_sys/directories/base_directory.h"
#include "core/file_sys/fs.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/file_system_internal.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/libs.h"
#include "core/libraries/network/kernel_sockets.h"

namespace Libraries::Kernel {

namespace FileSystemDetail {

// Turns a host errno into the number the guest expects. Codes listed here never reach
// NativeToPosixErrno, which gets only the remainder. ELOOP shows why a mapping is needed: it is 40
// on Linux, but the guest receives 62.
int HostErrno(int host_error) {
    switch (host_error) {
    // Numbered alike on both systems.
    case EPERM:
    case ENOENT:
    case EIO:
    case EBADF:
    case EACCES:
    case EFAULT:
    case EBUSY:
    case EEXIST:
    case EXDEV:
    case ENOTDIR:
    case EISDIR:
    case EINVAL:
    case ENFILE:
    case EMFILE:
    case ETXTBSY:
    case EFBIG:
    case ENOSPC:
    case EROFS:
    case EMLINK:
        return host_error;
    case ENAMETOOLONG:
        return POSIX_ENAMETOOLONG;
    case ENOTEMPTY:
        return POSIX_ENOTEMPTY;
    case ELOOP:
        return 62;
    case EOPNOTSUPP:
        return POSIX_EOPNOTSUPP;
    case EDQUOT:
        return 69;
    default:
        return NativeToPosixErrno(host_error);
    }
}

// Expects the failing call to have set the guest errno already. The value is copied before
// logging, so nothing the logger does can change the code returned. The message is issued by hand
// because the caller's function name has to appear in it, not this helper's.
std::int32_t SceFailure(const char* function) {
    const int error = *__Error();
    if (::Common::Log::IsEnabled(::Common::Log::Class::Kernel_Fs, ::Common::Log::Level::Error)) {
        ::Common::Log::FmtLogMessage(::Common::Log::Class::Kernel_Fs, ::Common::Log::Level::Error,
                                     __FILE__, __LINE__, function, "error = {}", error);
    }
    return ErrnoToSceKernelError(error);
}

} // namespace FileSystemDetail

using namespace FileSystemDetail;
using Core::FileSys::File;
using Core::FileSys::FileType;
using Core::FileSys::HandleTable;
using Core::FileSys::MntPoints;

namespace FileOpenDetail {

// A device of the standard descriptors, shared with every alias opened on it.
DeviceFactory StdDevice(std::int32_t fd) {
    // The record is looked up at each open, not when the table is built, so an alias gets the
    // device the descriptor holds at that moment. Null, when the descriptor has no record, makes
    // posix_open answer EIO.
    return [fd](std::uint32_t, const char*, int, std::uint16_t) {
        const auto record = HandleTable::GetInstance()->GetFile(fd);
        return record != nullptr ? record->device : nullptr;
    };
}

// The access mode is a field with distinct values, not a set of independent bits, so it is masked
// and compared whole.
bool IsWriting(int flags) {
    const int access = flags & ORBIS_O_ACCMODE;
    return access == ORBIS_O_WRONLY || access == ORBIS_O_RDWR;
}

// Picks the host mode for flags posix_open has already checked. O_WRONLY with O_TRUNC gives
// ReadWrite; the mode does not do the truncating, which is a separate SetSize(0) once the file is
// open.
Common::FS::FileAccessMode FileModeFor(int flags) {
    using Common::FS::FileAccessMode;
    const int access = flags & ORBIS_O_ACCMODE;
    if (access == ORBIS_O_RDONLY) {
        return FileAccessMode::Read;
    }
    if ((flags & ORBIS_O_TRUNC) != 0) {
        return FileAccessMode::ReadWrite;
    }
    const bool append = (flags & ORBIS_O_APPEND) != 0;
    if (access == ORBIS_O_WRONLY) {
        return append ? FileAccessMode::Append : FileAccessMode::Write;
    }
    return append ? FileAccessMode::ReadAppend : FileAccessMode::ReadWrite;
}

} // namespace FileOpenDetail

// Built on the first call and never changed afterwards, so the reference can be used from several
// threads without a lock. Keys are matched exactly against the normalized guest path.
const DeviceTable& GetDeviceTable() {
    using namespace Core::Devices;
    static const DeviceTable table = [] {
        DeviceTable rows;
        for (const char* path : {"/dev/stdin", "/dev/fd/0", "/dev/deci_stdin"}) {
            rows.emplace(path, FileOpenDetail::StdDevice(0));
        }
        for (const char* path : {"/dev/stdout", "/dev/fd/1", "/dev/deci_stdout"}) {
            rows.emplace(path, FileOpenDetail::StdDevice(1));
        }
        for (const char* path : {"/dev/stderr", "/dev/fd/2", "/dev/deci_stderr"}) {
            rows.emplace(path, FileOpenDetail::StdDevice(2));
        }
        rows.emplace("/dev/null", &NopDevice::Create);
        rows.emplace("/dev/zero", &ZeroDevice::Create);
        rows.emplace("/dev/random", &RandomDevice::Create);
        rows.emplace("/dev/urandom", &URandomDevice::Create);
        rows.emplace("/dev/srandom", &SRandomDevice::Create);
        rows.emplace("/dev/rng", &RngDevice::Create);
        rows.emplace("/dev/console", &ConsoleDevice::Create);
        rows.emplace("/dev/deci_tty6", &DeciTtyDevice::Create);
        rows.emplace("/dev/deci_tty7", &DeciTtyDevice::Create);
        return rows;
    }();
    return table;
}

// Returns the new descriptor, or fails through FailWith with the guest errno set. Checks that need
// no descriptor come first and return directly; from the reservation onwards errors must go
// through `fail`, or the number would stay occupied by the placeholder.
int posix_open(const char* raw_path, int flags, std::uint16_t mode) {
    using namespace FileOpenDetail;
    const auto guest_path = GuestPath(raw_path);
    if (!guest_path) {
        return FailWith(POSIX_EFAULT);
    }
    const std::string_view path = *guest_path;
    LOG_INFO(Kernel_Fs, "path = {} flags = {:#x} mode = {:#o}", path, flags, mode);
    if (path.empty()) {
        return FailWith(POSIX_ENOENT);
    }
    const int access = flags & ORBIS_O_ACCMODE;
    // All access bits set together name no valid mode. Refusing them here leaves IsWriting and
    // FileModeFor with three cases: read, write, or both.
    if (access == ORBIS_O_ACCMODE) {
        LOG_ERROR(Kernel_Fs, "Opening path {} failed, invalid flags {:#x}", path, flags);
        return FailWith(POSIX_EINVAL);
    }
    if (path.size() > MaxGuestPathBytes) {
        LOG_ERROR(Kernel_Fs, "Opening path {} failed, path is too long", path);
        return FailWith(POSIX_ENAMETOOLONG);
    }
    // This guarantees that the truncation near the end only meets a file opened for writing.
    if (access == ORBIS_O_RDONLY && (flags & ORBIS_O_TRUNC) != 0) {
        LOG_ERROR(Kernel_Fs, "Opening path {} failed, O_TRUNC specified without write access",
                  path);
        return FailWith(POSIX_EINVAL);
    }
    // These flags only cause a warning; the open goes on as if they were absent, apart from a
    // device factory, which receives them unchanged.
    if ((flags & (ORBIS_O_NONBLOCK | ORBIS_O_SYNC | ORBIS_O_DSYNC | ORBIS_O_DIRECT)) != 0) {
        LOG_WARNING(Kernel_Fs, "flags {:#x} not fully handled", flags);
    }
    // Look-ups use the normalized form from here on. The original `path` serves only the log and
    // the test for a trailing slash.
    const auto normalized = Core::FileSys::NormalizeGuestPath(path);
    if (!normalized) {
        LOG_ERROR(Kernel_Fs, "Opening path {} failed, invalid path", path);
        return FailWith(POSIX_EINVAL);
    }

    // The number is held by an empty record until the real one is complete; nothing else ever
    // sees a record half filled.
    HandleTable* const handles = HandleTable::GetInstance();
    const auto placeholder = std::make_shared<File>();
    const std::int32_t fd = handles->CreateHandle(placeholder);
    // Passing the placeholder's address names the record to be removed, not just the number, which
    // another thread may have closed meanwhile.
    const auto fail = [&](int error) {
        handles->DeleteHandle(fd, placeholder.get());
        return FailWith(error);
    };
    const auto publish = [&](std::shared_ptr<File> record) {
        // Set before the record becomes visible: posix_close treats a record with this flag clear
        // as already closed, so setting it after the swap would let a prompt close fail with
        // EBADF.
        record->is_opened = true;
        if (!handles->ReplaceHandle(fd, placeholder.get(), std::move(record))) {
            return FailWith(POSIX_EBADF); // closed by a guessing thread meanwhile
        }
        return fd;
    };
    auto record = std::make_shared<File>();

    // A listed device is taken before any mount is consulted. A /dev/ name without a row falls
    // through and is looked up like an ordinary path.
    if (normalized->size() > 4 && normalized->starts_with("/dev/")) {
        const auto& devices = GetDeviceTable();
        if (const auto row = devices.find(*normalized); row != devices.end()) {
            record->type = FileType::Device;
            record->guest_name = *normalized;
            record->device =
                row->second(static_cast<std::uint32_t>(fd), normalized->c_str(), flags, mode);
            if (record->device == nullptr) {
                LOG_ERROR(Kernel_Fs, "Opening device {} failed", path);
                return fail(POSIX_EIO);
            }
            return publish(std::move(record));
        }
    }

    MntPoints* const mounts = MntPoints::GetInstance();
    record->guest_name = *normalized;
    // An existing file is opened by the look-up itself when nothing is to be created.
    const bool plain = (flags & (ORBIS_O_CREAT | ORBIS_O_DIRECTORY)) == 0;
    Core::FileSys::PathInfo info =
        mounts->Lookup(*normalized, plain ? std::optional{FileModeFor(flags)} : std::nullopt);
    record->host_path = std::move(info.host_path);
    const bool read_only = info.read_only;
    const bool exists = info.exists;
    // The normal form drops a trailing "/", which names a folder: never a file.
    const bool names_folder = path.ends_with('/');

    // An existing file without O_EXCL passes through this block untouched and is opened as if
    // O_CREAT had not been given, even on a read-only mount if only reading is asked for.
    if ((flags & ORBIS_O_CREAT) != 0) {
        const bool exclusive = (flags & ORBIS_O_EXCL) != 0;
        if (exists && exclusive) {
            LOG_ERROR(Kernel_Fs, "Creating {} failed, file already exists", path);
            return fail(POSIX_EEXIST);
        }
        if (!exists && read_only) {
            LOG_ERROR(Kernel_Fs, "Creating {} failed, path is read-only", path);
            return fail(POSIX_EROFS);
        }
        if (!exists && names_folder) {
            LOG_ERROR(Kernel_Fs, "Creating {} failed, a file cannot end in '/'", path);
            return fail(POSIX_EISDIR);
        }
        if (!exists) {
            // For "/data/a/b" the parent is "/data/a": the open fails with ENOENT if that is
            // missing and with ENOTDIR if it is a file.
            const std::string parent =
                std::filesystem::path{*normalized}.parent_path().generic_string();
            if (!mounts->IsDirectory(parent)) {
                LOG_ERROR(Kernel_Fs, "Creating {} failed, parent is not a directory", path);
                return fail(mounts->Exists(parent) ? POSIX_ENOTDIR : POSIX_ENOENT);
            }
            // Exclusive creation is the check itself: two racing creators cannot both win.
            if (const int error = mounts->CreateFile(*normalized, exclusive); error != 0) {
                // CreateFile returns a host errno: strerror needs it as it is, while the guest
                // must get it through HostErrno.
                LOG_ERROR(Kernel_Fs, "Creating {} failed: {}", path, std::strerror(error));
                return fail(HostErrno(error));
            }
            // `info` was filled before the file existed, so the kind is set here to lead the new
            // file into the regular branch below.
            info.is_directory = false;
        }
    } else if (!exists) {
        LOG_ERROR(Kernel_Fs, "Opening path {} failed, file does not exist", path);
        return fail(POSIX_ENOENT);
    }

    const bool is_directory = info.is_directory;
    // A folder opens as a directory even without O_DIRECTORY, provided the access is read-only;
    // O_RDWR on it gives EISDIR.
    if ((flags & ORBIS_O_DIRECTORY) != 0 || is_directory) {
        if (!is_directory) {
            LOG_ERROR(Kernel_Fs, "Opening directory {} failed, file is not a directory", path);
            return fail(POSIX_ENOTDIR);
        }
        if (IsWriting(flags)) {
            LOG_ERROR(Kernel_Fs, "Opening directory {} failed, cannot open directories for writing",
                      path);
            return fail(POSIX_EISDIR);
        }
        record->type = FileType::Directory;
        const bool package =
            normalized->starts_with("/app0") || normalized->starts_with("/addcont");
        record->directory = package ? Core::Directories::PfsDirectory::Create(*normalized)
                                    : Core::Directories::NormalDirectory::Create(*normalized);
        return publish(std::move(record));
    }

    record->type = FileType::Regular;
    // "/data/a.txt/" normalizes to "/data/a.txt" and may find a regular file, yet the caller asked
    // for a folder, hence ENOTDIR. The same spelling for a missing file under O_CREAT has already
    // ended in EISDIR.
    if (names_folder) {
        LOG_ERROR(Kernel_Fs, "Opening {} failed, file is not a directory", path);
        return fail(POSIX_ENOTDIR);
    }
    if (IsWriting(flags) && read_only) {
        LOG_ERROR(Kernel_Fs, "Opening {} for writing failed, path is read-only", path);
        return fail(POSIX_EROFS);
    }
    // The look-up has already opened the file in the plain case; with O_CREAT it was given no
    // mode, so the file is opened here.
    record->file = info.file != nullptr ? std::move(info.file)
                                        : mounts->OpenFile(*normalized, FileModeFor(flags), info);
    if (record->file != nullptr && record->file->IsOpen()) {
        if ((flags & ORBIS_O_TRUNC) != 0) {
            if (auto* host = record->file->GetIOFile(); host != nullptr && !host->SetSize(0)) {
                return fail(POSIX_EIO);
            }
        }
        return publish(std::move(record));
    }
    // The mount is fetched only to choose the error: EINVAL without a mount, EROFS for writing on
    // a read-only one, EIO otherwise.
    const auto mount = mounts->FindMount(*normalized);
    LOG_ERROR(Kernel_Fs, "Opening {} failed, backend did not serve the file", path);
    if (mount == nullptr) {
        return fail(POSIX_EINVAL);
    }
    return fail(IsWriting(flags) && mount->read_only ? POSIX_EROFS : POSIX_EIO);
}

std::int32_t sceKernelOpen(const char* path, int flags, std::uint16_t mode) {
    const int fd = posix_open(path, flags, mode);
    return fd < 0 ? ErrnoToSceKernelError(*__Error()) : fd;
}

int posix_close(int fd) {
    HandleTable* const handles = HandleTable::GetInstance();
    const auto record = handles->GetFile(fd);
    if (record == nullptr) {
        return FailWith(POSIX_EBADF);
    }
    // Standard descriptors cannot be closed by the guest, whatever they hold, so the aliases made
    // by StdDevice keep finding their records. The test follows the look-up, so an empty slot
    // still answers EBADF.
    if (fd >= 0 && fd <= 2) {
        return FailWith(POSIX_EPERM);
    }
    if (record->type == FileType::Socket) {
        return Net::KernelClose(fd);
    }
    // Closing a queue's descriptor deletes the queue, so that its number never answers for a
    // later file.
    if (record->type == FileType::Equeue) {
        return DeleteEqueue(fd) ? 0 : FailWith(POSIX_EBADF);
    }
    // One close wins; a second one, or one of a record still being opened, finds it closed.
    if (!record->is_opened.exchange(false)) {
        return FailWith(POSIX_EBADF);
    }
    // Waiters for a lock through this record leave now, with EBADF.
    if (FlockRegistry& locks = FlockRegistry::Instance(); !locks.Empty()) {
        locks.Release(FlockKey(*record), record.get());
    }
    std::string guest_name;
    {
        // FlockKey locks this same mutex, so the lock release above has to stay outside this
        // scope. Resetting the file lets go of it now, even if another thread still holds a
        // reference to the record.
        std::scoped_lock lk{record->mutex};
        if (record->type == FileType::Regular) {
            record->file.reset();
        }
        guest_name = record->guest_name;
    }
    LOG_INFO(Kernel_Fs, "Closing {}", guest_name);
    // The number is given up last, so a concurrent open cannot be handed it while this record is
    // still being torn down.
    handles->DeleteHandle(fd, record.get());
    return 0;
}

std::int32_t sceKernelClose(int fd) {
    const int result = posix_close(fd);
    return FS_SCE_RESULT(result);
}

// ---- Advisory lock registry ----

std::string FlockKey(const File& record) {
    // Only the mutex needs the cast; the record's contents are not changed.
    auto& mutable_record = const_cast<File&>(record);
    std::scoped_lock lk{mutable_record.mutex};
    // Keying by host path makes two guest names for one host file share a lock state. Records
    // without a host path fall back to their guest name.
    return record.host_path.empty() ? record.guest_name
                                    : Common::FS::PathToUtf8String(record.host_path);
}

FlockRegistry& FlockRegistry::Instance() {
    static FlockRegistry registry;
    return registry;
}

// With `create` false an unknown key yields null and adds nothing. The shared pointer keeps a
// state usable by its holder even after it has been erased from the map.
std::shared_ptr<FlockState> FlockRegistry::Find(const std::string& key, bool create) {
    std::scoped_lock lk{mutex};
    if (const auto it = states.find(key); it != states.end()) {
        return it->second;
    }
    if (!create) {
        return nullptr;
    }
    auto state = states.emplace(key, std::make_shared<FlockState>()).first->second;
    // Mirrors the map's size and is updated under the mutex wherever an entry is added or erased;
    // a new place that changes `states` must do the same.
    count.store(states.size(), std::memory_order_release);
    return state;
}

// Drops whatever this record holds, exclusive or shared; locks of other records on the same file
// stay. Calling it for a record without a lock is harmless.
void FlockRegistry::Release(const std::string& key, const File* record) {
    const auto state = Find(key, false);
    if (state == nullptr) {
        return;
    }
    // `state` is declared before the lock, so the mutex is unlocked before this reference goes
    // away. That matters when RemoveIfUnused erases the map's own reference below.
    std::scoped_lock lk{state->mutex};
    bool changed = false;
    if (state->exclusive && state->exclusive_holder == record) {
        state->exclusive = false;
        state->exclusive_holder = nullptr;
        changed = true;
    }
    changed |= state->shared_holders.erase(record) != 0;
    // Waiters are woken even if no lock was freed, because one of them may be waiting through the
    // very record being closed and has to notice that.
    if (changed || state->waiters > 0) {
        state->changed.notify_all();
    }
    RemoveIfUnused(key, *state);
}

// The caller holds the state's mutex, so the three conditions cannot change during the check. The
// registry mutex is taken inside it; Find releases the registry mutex before returning, and taking
// the two in the opposite order elsewhere could deadlock.
void FlockRegistry::RemoveIfUnused(const std::string& key, const FlockState& state) {
    if (state.exclusive || !state.shared_holders.empty() || state.waiters != 0) {
        return;
    }
    std::scoped_lock lk{mutex};
    // The address is compared because the key may by now belong to a newer state, which must not
    // be erased in place of this one.
    if (const auto it = states.find(key); it != states.end() && it->second.get() == &state) {
        states.erase(it);
        count.store(states.size(), std::memory_order_release);
    }
}

std::size_t FlockRegistry::Size() {
    std::scoped_lock lk{mutex};
    return states.size();
}

// ---- Registration ----

void RegisterFileSystem(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("6c3rCVE-fTU", posix_open);
    // The POSIX calls are exported a second time under libScePosix with the same function, so both
    // imports behave alike; the sceKernel forms are registered under libkernel only.
    add("wuCroIGjt2g", {"libScePosix", "libkernel"}, posix_open);
    add("1G3lF1Gg1k8", sceKernelOpen);
    add("NNtFaKJbPt0", posix_close);
    add("bY-PO6JhzhQ", {"libScePosix", "libkernel"}, posix_close);
    add("UK2Tl2DWUns", sceKernelClose);
    RegisterFileIo(sym);
    RegisterFileStatus(sym);
    RegisterFileChanges(sym);
    RegisterFileLocks(sym);
    RegisterSelect(sym);
}

} // namespace Libraries::Kernel
