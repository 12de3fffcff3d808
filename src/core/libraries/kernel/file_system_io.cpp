// Reading, writing, seeking and flushing through descriptors.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/devices/base_device.h"
#include "core/file_sys/directories/base_directory.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/file_system.h"
#include "core/libraries/kernel/file_system_internal.h"
#include "core/libraries/libs.h"
#include "core/libraries/network/kernel_sockets.h"
#include "core/memory.h"

namespace Libraries::Kernel {

using namespace FileSystemDetail;
using Core::Devices::GuestIovec;
using Core::FileSys::File;
using Core::FileSys::FileType;
using Core::FileSys::HandleTable;
using Core::FileSys::IFile;

namespace FileIoDetail {

// Moves bytes between guest memory and whatever a descriptor holds: a regular file, a device, a
// folder or a socket. Single-buffer calls pass through Transfer; vectored and positioned ones pass
// through Vectored, which checks the arguments, looks up the record and picks a branch by its
// type. File positions belong to the record, so work on files, devices and folders runs under the
// record's mutex. The posix_ functions report failure as -1 with the errno set, and the sceKernel
// functions call them and convert that result.
constexpr int MaxIovecs = 1024;

// A device's or directory's answer: a count, or -1 with the errno of its status code.
std::int64_t ObjectResult(std::int64_t result) {
    if (result < 0) {
        // Status codes are handled as 32-bit values, so the widened negative result is narrowed
        // again before its errno is looked up.
        SetErrnoFromSceKernelError(static_cast<std::int32_t>(result));
        return -1;
    }
    return result;
}

// Whether the guest lets the entry be filled (a read) or its bytes be taken (a write).
bool EntryAccessible(const GuestIovec& entry, bool writing) {
    return writing ? Core::GuestCanRead(entry.iov_base, entry.iov_len)
                   : Core::GuestCanWrite(entry.iov_base, entry.iov_len);
}

// Every entry that has a base, for devices and folders, which take the vector whole; a null
// base is left to their own rule.
bool EntriesAccessible(const GuestIovec* iov, int iovcnt, bool writing) {
    for (int i = 0; i < iovcnt; ++i) {
        if (iov[i].iov_base != nullptr && !EntryAccessible(iov[i], writing)) {
            return false;
        }
    }
    return true;
}

// Whether the vector asks for more than a signed count can report.
bool VectorTooLong(const GuestIovec* iov, int iovcnt) {
    std::uint64_t total = 0;
    for (int i = 0; i < iovcnt; ++i) {
        // Compares with the room left instead of adding first, so the sum cannot wrap. With total
        // at INT64_MAX - 10, a length of 10 is accepted and 11 is refused; total therefore stays
        // within INT64_MAX and the subtraction cannot go below zero.
        if (iov[i].iov_len > static_cast<std::uint64_t>(INT64_MAX) - total) {
            return true;
        }
        total += iov[i].iov_len;
    }
    return false;
}

// The open file of a regular record (the caller holds its mutex), or null.
IFile* OpenFileOf(File& record) {
    // The record keeps ownership of the file, so the pointer is for use inside the locked section
    // and must not be stored.
    return record.file != nullptr && record.file->IsOpen() ? record.file.get() : nullptr;
}

// Moves each entry in turn; a short transfer ends the loop. `file` may be null.
std::int64_t VectorLoop(IFile* file, const GuestIovec* iov, int iovcnt, bool writing) {
    std::int64_t total = 0;
    for (int i = 0; i < iovcnt; ++i) {
        const GuestIovec& entry = iov[i];
        // Skipped before the base is looked at, so a null base with no length is not an error.
        if (entry.iov_len == 0) {
            continue;
        }
        // Tested as the loop reaches the entry and ahead of the file test, so a bad address is
        // reported as EFAULT even when no file is open.
        if (entry.iov_base == nullptr || !EntryAccessible(entry, writing)) {
            return FailWith(POSIX_EFAULT);
        }
        // A missing file matters only once an entry has bytes to move; a vector made up of empty
        // entries yields 0 without one.
        if (file == nullptr) {
            return total > 0 ? total : FailWith(POSIX_EBADF);
        }
        const std::int64_t moved = writing ? file->Write(entry.iov_base, entry.iov_len)
                                           : file->Read(entry.iov_base, entry.iov_len);
        // Bytes already moved have advanced the file, so they are reported in place of the error.
        // If 100 bytes went through and the next entry fails, the caller gets 100; a failure on
        // the first transfer gives EIO.
        if (moved < 0) {
            return total > 0 ? total : FailWith(POSIX_EIO);
        }
        total += moved;
        // With 130 bytes left in the file, a read into two entries of 100 moves 100, then 30, and
        // returns 130. Going on after a short transfer would leave a gap in the middle of the
        // guest's data.
        if (static_cast<std::uint64_t>(moved) < entry.iov_len) {
            break;
        }
    }
    return total;
}

// The vector at `offset`, leaving the file's position where it was.
std::int64_t PositionedLoop(File& record, const GuestIovec* iov, int iovcnt, std::int64_t offset,
                            bool writing) {
    IFile* const file = OpenFileOf(record);
    // The positioned forms answer EIO here, while the plain vectored path answers EBADF from
    // VectorLoop.
    if (file == nullptr) {
        return FailWith(POSIX_EIO);
    }
    // Refused before the seek, so a file opened for the other direction keeps its position
    // untouched.
    if (writing ? file->IsReadOnly() : file->IsWriteOnly()) {
        return FailWith(POSIX_EBADF);
    }
    // Between this line and the last Seek the shared position is a temporary one. The record's
    // mutex, held by OnLockedRecord, keeps other locked reads, writes and seeks from seeing it.
    const std::int64_t position = file->Tell();
    std::int64_t result;
    // A failed seek sets the result instead of returning, so that the position is still put back
    // below.
    if (!file->Seek(offset, 0)) {
        result = FailWith(POSIX_EIO);
    } else {
        result = VectorLoop(file, iov, iovcnt, writing);
    }
    file->Seek(position, 0);
    return result;
}

// What readv and writev check before the descriptor is looked at; 0 when they pass.
int CheckVector(const GuestIovec* iov, int iovcnt) {
    // Must come first: a negative count cast to 64 bits in the next check would become an enormous
    // length.
    if (iovcnt < 1 || iovcnt > MaxIovecs) {
        return POSIX_EINVAL;
    }
    if (!Core::GuestCanRead(iov, static_cast<std::uint64_t>(iovcnt) * sizeof(GuestIovec))) {
        return POSIX_EFAULT; // null too
    }
    // Reads the entries themselves, so it has to follow the check that the array is readable.
    return VectorTooLong(iov, iovcnt) ? POSIX_EINVAL : 0;
}

// Runs `act` on the descriptor's record under the record's lock; EBADF for one that is not open.
template <typename Act>
auto OnLockedRecord(int fd, Act&& act) -> decltype(act(std::declval<File&>())) {
    // The shared pointer keeps the record alive until `act` has returned, even if another thread
    // drops the descriptor meanwhile.
    const auto record = HandleTable::GetInstance()->GetFile(fd);
    if (record == nullptr) {
        return FailWith(POSIX_EBADF);
    }
    // Held for the whole of `act`, so reading the type, using the object and moving the position
    // form one step for other users of this mutex. `act` must not lock it again.
    std::scoped_lock lk{record->mutex};
    return act(*record);
}

// readv and writev, and with `offset` their positioned forms, which leave the file's position
// as it was.
std::int64_t Vectored(int fd, const GuestIovec* iov, int iovcnt, bool writing,
                      std::optional<std::int64_t> offset) {
    // Comes before the vector and the descriptor are looked at, so a negative offset is EINVAL
    // whatever else is wrong.
    if (offset && *offset < 0) {
        return FailWith(POSIX_EINVAL);
    }
    if (const int error = CheckVector(iov, iovcnt); error != 0) {
        return FailWith(error);
    }
    return OnLockedRecord(fd, [&](File& record) -> std::int64_t {
        // Read once, so that the access check and the switch below work from the same type.
        const FileType type = record.type.load();
        // Regular files are left out because VectorLoop tests their entries one by one.
        if ((type == FileType::Device || type == FileType::Directory) &&
            !EntriesAccessible(iov, iovcnt, writing)) {
            return FailWith(POSIX_EFAULT);
        }
        switch (type) {
        case FileType::Device:
            if (record.device == nullptr) {
                return FailWith(POSIX_EBADF);
            }
            if (offset) {
                return ObjectResult(writing ? record.device->pwritev(iov, iovcnt, *offset)
                                            : record.device->preadv(iov, iovcnt, *offset));
            }
            return ObjectResult(writing ? record.device->writev(iov, iovcnt)
                                        : record.device->readv(iov, iovcnt));
        case FileType::Directory:
            if (writing || record.directory == nullptr) {
                return FailWith(POSIX_EBADF);
            }
            return ObjectResult(offset ? record.directory->preadv(iov, iovcnt, *offset)
                                       : record.directory->readv(iov, iovcnt));
        default: {
            if (offset) {
                return PositionedLoop(record, iov, iovcnt, *offset, writing);
            }
            IFile* const file = OpenFileOf(record);
            // A null file is let through on purpose: VectorLoop then reports a bad entry address
            // first, and EBADF only when there are bytes to move.
            if (file != nullptr && (writing ? file->IsReadOnly() : file->IsWriteOnly())) {
                return FailWith(POSIX_EBADF);
            }
            return VectorLoop(file, iov, iovcnt, writing);
        }
        }
    });
}

// The record a plain read or write goes to once its arguments pass; null with the errno set.
std::shared_ptr<File> TransferRecord(int fd, const void* buf, std::uint64_t nbytes, bool writing) {
    // The buffer and length are judged before the descriptor, so a bad buffer on a closed
    // descriptor gives EFAULT, not EBADF.
    if (buf == nullptr && nbytes != 0) {
        FailWith(POSIX_EFAULT);
        return nullptr;
    }
    // The byte count is returned as a signed 64-bit number, so a longer request could not be
    // reported.
    if (nbytes > static_cast<std::uint64_t>(INT64_MAX)) {
        FailWith(POSIX_EINVAL);
        return nullptr;
    }
    // The cast only makes the buffer fit the entry type; the entry is used for the access check
    // and nothing is written through it here.
    const GuestIovec entry{const_cast<void*>(buf), nbytes};
    if (!EntryAccessible(entry, writing)) {
        FailWith(POSIX_EFAULT);
        return nullptr;
    }
    auto record = HandleTable::GetInstance()->GetFile(fd);
    if (record == nullptr) {
        FailWith(POSIX_EBADF);
    }
    return record;
}

// A plain read or write, on whatever the descriptor holds.
std::int64_t Transfer(int fd, void* buf, std::uint64_t nbytes, bool writing) {
    const auto record = TransferRecord(fd, buf, nbytes, writing);
    // TransferRecord has already set the errno, so -1 is enough.
    if (record == nullptr) {
        return -1;
    }
    // Branches off before the mutex is taken, so a socket read that waits for data does not keep
    // the record locked. The network library gets the descriptor, not the record, and its result
    // is returned as it comes.
    if (record->type == FileType::Socket) {
        return writing ? Net::KernelWrite(fd, buf, nbytes) : Net::KernelRead(fd, buf, nbytes);
    }
    std::scoped_lock lk{record->mutex};
    switch (record->type.load()) {
    case FileType::Device:
        if (record->device == nullptr) {
            return FailWith(POSIX_EBADF);
        }
        return ObjectResult(writing ? record->device->write(buf, nbytes)
                                    : record->device->read(buf, nbytes));
    case FileType::Directory:
        if (writing || record->directory == nullptr) {
            return FailWith(POSIX_EBADF);
        }
        return ObjectResult(record->directory->read(buf, nbytes));
    default: {
        IFile* const file = OpenFileOf(*record);
        // Stricter than the vectored path: a file that is not open is EBADF here even for zero
        // bytes.
        if (file == nullptr || (writing ? file->IsReadOnly() : file->IsWriteOnly())) {
            return FailWith(POSIX_EBADF);
        }
        // An empty read ends here, after the open and direction checks, without reaching the file.
        // An empty write is still passed to Write.
        if (!writing && nbytes == 0) {
            return 0;
        }
        const std::int64_t done = writing ? file->Write(buf, nbytes) : file->Read(buf, nbytes);
        return done < 0 ? FailWith(POSIX_EIO) : done;
    }
    }
}

} // namespace FileIoDetail

using namespace FileIoDetail;

std::int64_t posix_read(int fd, void* buf, std::uint64_t nbytes) {
    return Transfer(fd, buf, nbytes, false);
}

std::int64_t posix_write(int fd, const void* buf, std::uint64_t nbytes) {
    // The cast lets both directions share Transfer; with `writing` true the buffer is handed only
    // to write calls.
    return Transfer(fd, const_cast<void*>(buf), nbytes, true);
}

std::int64_t posix_readv(int fd, const GuestIovec* iov, int iovcnt) {
    // An empty offset selects the form that starts at the current position and moves it.
    return Vectored(fd, iov, iovcnt, false, std::nullopt);
}

std::int64_t posix_writev(int fd, const GuestIovec* iov, int iovcnt) {
    return Vectored(fd, iov, iovcnt, true, std::nullopt);
}

std::int64_t posix_preadv(int fd, const GuestIovec* iov, int iovcnt, std::int64_t offset) {
    // Passing the number fills the optional, so offset 0 still means a positioned read and not the
    // current position.
    return Vectored(fd, iov, iovcnt, false, offset);
}

std::int64_t posix_pwritev(int fd, const GuestIovec* iov, int iovcnt, std::int64_t offset) {
    return Vectored(fd, iov, iovcnt, true, offset);
}

std::int64_t posix_pread(int fd, void* buf, std::uint64_t nbytes, std::int64_t offset) {
    // A vector of one entry gives pread the same checks and position restore as preadv. A length
    // above INT64_MAX is turned away by VectorTooLong with EINVAL.
    const GuestIovec entry{buf, nbytes};
    return Vectored(fd, &entry, 1, false, offset);
}

std::int64_t posix_pwrite(int fd, const void* buf, std::uint64_t nbytes, std::int64_t offset) {
    const GuestIovec entry{const_cast<void*>(buf), nbytes};
    return Vectored(fd, &entry, 1, true, offset);
}

std::int64_t posix_lseek(int fd, std::int64_t offset, int whence) {
    return OnLockedRecord(fd, [&](File& record) -> std::int64_t {
        // Devices and folders judge offset and whence themselves; the checks after the switch
        // concern the remaining types.
        switch (record.type.load()) {
        case FileType::Device:
            return record.device != nullptr ? ObjectResult(record.device->lseek(offset, whence))
                                            : FailWith(POSIX_EBADF);
        case FileType::Directory:
            return record.directory != nullptr
                       ? ObjectResult(record.directory->lseek(offset, whence))
                       : FailWith(POSIX_EBADF);
        default:
            break;
        }
        // Has to precede the range test, which would otherwise answer EINVAL for these two values.
        if (whence == 3 || whence == 4) {
            return FailWith(POSIX_ENOTTY); // seeking to data or holes
        }
        // The unsigned cast catches negative values in the same comparison: -1 becomes 4294967295.
        if (static_cast<unsigned>(whence) > 2) {
            return FailWith(POSIX_EINVAL);
        }
        IFile* const file = OpenFileOf(record);
        if (file == nullptr) {
            return FailWith(POSIX_EBADF);
        }
        // Cleared so that a value found after a failed Seek comes from that Seek and not from an
        // earlier call. If it is still 0, the file refused without a host error and EINVAL is
        // used.
        errno = 0;
        if (!file->Seek(offset, whence)) {
            return FailWith(errno != 0 ? HostErrno(errno) : POSIX_EINVAL);
        }
        // Asked of the file because a seek relative to the position or the end does not reveal the
        // result: -10 from the end of a 100-byte file gives 90.
        const std::int64_t position = file->Tell();
        if (position < 0) {
            SetErrnoFromNative(errno);
            return -1;
        }
        return position;
    });
}

int posix_fsync(int fd) {
    return OnLockedRecord(fd, [&](File& record) -> int {
        switch (record.type.load()) {
        case FileType::Device:
            return record.device != nullptr ? static_cast<int>(ObjectResult(record.device->fsync()))
                                            : FailWith(POSIX_EBADF);
        case FileType::Directory:
            // Nothing is flushed for a folder, and the call still succeeds.
            return 0;
        default:
            // A record without an open file has nothing to commit and also answers 0.
            if (IFile* const file = OpenFileOf(record)) {
                file->Commit();
            }
            return 0;
        }
    });
}

int posix_sync() {
    return HandleTable::GetInstance()->FlushAll();
}

std::int64_t sceKernelRead(int fd, void* buf, std::uint64_t nbytes) {
    // Kept in a local so the read runs once, however often the macro uses its argument. The
    // wrappers below follow the same pattern.
    const std::int64_t result = posix_read(fd, buf, nbytes);
    return FS_SCE_RESULT(result);
}

std::int64_t sceKernelWrite(int fd, const void* buf, std::uint64_t nbytes) {
    const std::int64_t result = posix_write(fd, buf, nbytes);
    return FS_SCE_RESULT(result);
}

std::int64_t sceKernelReadv(int fd, const GuestIovec* iov, int iovcnt) {
    const std::int64_t result = posix_readv(fd, iov, iovcnt);
    return FS_SCE_RESULT(result);
}

std::int64_t sceKernelWritev(int fd, const GuestIovec* iov, int iovcnt) {
    const std::int64_t result = posix_writev(fd, iov, iovcnt);
    return FS_SCE_RESULT(result);
}

std::int64_t sceKernelPread(int fd, void* buf, std::uint64_t nbytes, std::int64_t offset) {
    const std::int64_t result = posix_pread(fd, buf, nbytes, offset);
    return FS_SCE_RESULT(result);
}

std::int64_t sceKernelPreadv(int fd, const GuestIovec* iov, int iovcnt, std::int64_t offset) {
    const std::int64_t result = posix_preadv(fd, iov, iovcnt, offset);
    return FS_SCE_RESULT(result);
}

std::int64_t sceKernelPwrite(int fd, const void* buf, std::uint64_t nbytes, std::int64_t offset) {
    const std::int64_t result = posix_pwrite(fd, buf, nbytes, offset);
    return FS_SCE_RESULT(result);
}

std::int64_t sceKernelPwritev(int fd, const GuestIovec* iov, int iovcnt, std::int64_t offset) {
    const std::int64_t result = posix_pwritev(fd, iov, iovcnt, offset);
    return FS_SCE_RESULT(result);
}

std::int64_t sceKernelLseek(int fd, std::int64_t offset, int whence) {
    const std::int64_t result = posix_lseek(fd, offset, whence);
    return FS_SCE_RESULT(result);
}

std::int32_t sceKernelFsync(int fd) {
    const int result = posix_fsync(fd);
    return FS_SCE_RESULT(result);
}

std::int32_t sceKernelFdatasync(int fd) {
    // Takes the same path as sceKernelFsync, so data and metadata are not told apart.
    const int result = posix_fsync(fd);
    return FS_SCE_RESULT(result);
}

std::int32_t sceKernelSync() {
    // The result is dropped: this form reports success whatever FlushAll returned, while
    // posix_sync passes it on.
    posix_sync();
    return 0;
}

void RegisterFileIo(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("DRuBt2pvICk", posix_read);
    // One function may stand under several identifiers, here with its own list of libraries, so a
    // change to posix_read reaches all of its entries.
    add("AqBioC2vF3I", {"libScePosix", "libkernel"}, posix_read);
    add("Cg4srZ6TKbU", sceKernelRead);
    add("FxVZqBAA7ks", posix_write);
    add("FN4gaPmuFV8", {"libScePosix", "libkernel"}, posix_write);
    add("4wSze92BhLI", sceKernelWrite);
    add("+WRlkKjZvag", posix_readv);
    add("I7ImcLds-uU", posix_readv);
    add("QqxBetgJH+g", sceKernelReadv);
    add("YSHRBRLn2pI", posix_writev);
    add("Z2aKdxzS4KE", posix_writev);
    add("kAt6VDbHmro", sceKernelWritev);
    add("ezv-RSBNKqI", {"libScePosix", "libkernel"}, posix_pread);
    add("+r3rMFwItV4", sceKernelPread);
    add("ZaRzaapAZwM", posix_preadv);
    add("yTj62I7kw4s", sceKernelPreadv);
    add("C2kJ-byS5rM", {"libkernel", "libScePosix"}, posix_pwrite);
    add("nKWi-N2HBV4", sceKernelPwrite);
    add("FCcmRZhWtOk", {"libScePosix", "libkernel"}, posix_pwritev);
    add("mBd4AfLP+u8", sceKernelPwritev);
    add("Oy6IpwgtYOk", {"libScePosix", "libkernel"}, posix_lseek);
    add("oib76F-12fk", sceKernelLseek);
    add("juWbTNM+8hw", {"libScePosix", "libkernel"}, posix_fsync);
    add("fTx66l5iWIA", sceKernelFsync);
    add("KIbJFQ0I1Cg", {"libkernel", "libScePosix"}, posix_fsync);
    add("30Rh4ixbKy4", sceKernelFdatasync);
    add("Y2OqwJQ3lr8", {"libkernel", "libScePosix"}, posix_sync);
    add("uvT2iYBBnkY", sceKernelSync);
}

} // namespace Libraries::Kernel
