// The C library's streams over the kernel's file calls.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/guest_host_areas.h"
#include "core/libraries/kernel/file_system.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/libc_internal/libc_internal.h"
#include "core/libraries/libs.h"

namespace Libraries::LibcInternal {

namespace StreamDetail {

using namespace Libraries::Kernel;

constexpr const char* LibraryName = "libSceLibcInternal";
// _Foprep's permission selector for files only their owner may use.
constexpr int OwnerOnlySelector = 85;
// A stream with neither of these bits is not open, whatever its descriptor says.
constexpr std::uint16_t AccessBits = FileRead | FileWrite;

// Guards the table and the making and releasing of stream records. It must be recursive: fopen
// holds it while a failed _Foprep goes through Discard into fclose, which locks it again. Where
// both are held, this lock is taken before a stream's own lock.
std::recursive_mutex table_mutex;
// Stream records by index. FindLocked allocates them and Release deletes those that carry
// FileOwnRecord.
std::map<int, OrbisFILE*> table;

// This byte has two uses: it is the buffer of a stream without an allocated one, and its address
// marks the end of the pushed-back characters, which lie directly before it.
std::uint8_t* Fallback(OrbisFILE* stream) {
    return &stream->fallback;
}

// The buffer positions of a stream with nothing buffered.
void ResetPositions(OrbisFILE* stream) {
    // Equal positions mean nothing to read and no room to write, so the next read must go through
    // _Frprep. The buffer itself stays attached.
    stream->next = stream->buffer_start;
    stream->read_end = stream->buffer_start;
    stream->write_end = stream->buffer_start;
    stream->back_next = Fallback(stream);
    stream->saved_read_end = nullptr;
    stream->wide_read_end = stream->buffer_start;
    stream->wide_write_end = stream->buffer_start;
}

// Forgets the buffer without freeing it, so Release frees an owned one first. The index, the lock
// and the saved state are not touched.
void Reset(OrbisFILE* stream) {
    stream->fd = -1;
    stream->mode = 0;
    stream->buffer_start = Fallback(stream);
    stream->buffer_end = Fallback(stream) + 1;
    ResetPositions(stream);
    stream->wide_back = stream->wide_buffer + 4;
}

// Both halves matter: a record reserved by FindLocked can have its access bits set while its
// descriptor is still -1.
bool IsOpen(const OrbisFILE* stream) {
    return (stream->mode & AccessBits) != 0 && stream->fd >= 0;
}

void SetErrno(int error) {
    *__Error() = error;
}

// Pushed-back characters still to be read.
std::size_t PushedBack(OrbisFILE* stream) {
    // Characters are pushed back from the end of the array towards its start, so the count is the
    // distance to the end: back_next at back + 4 leaves 2, and 6 is the most. A pointer outside
    // the array counts as none.
    if ((stream->mode & FileReadSeen) == 0 || stream->back_next == nullptr) {
        return 0;
    }
    const std::uint8_t* end = Fallback(stream);
    return stream->back_next >= stream->back && stream->back_next < end
               ? static_cast<std::size_t>(end - stream->back_next)
               : 0;
}

// Drops a stream's buffer, record and lock as the mode says; the table lock is held.
void Release(OrbisFILE* stream) {
    // Taken before Reset clears the mode, since the bits decide below what is freed.
    const std::uint16_t mode = stream->mode;
    // The bit alone is not enough: a reused record marked 0xFF7F has it set while its buffer is
    // still the fallback byte inside the record, which must not reach free.
    if ((mode & FileOwnBuffer) != 0 && stream->buffer_start != Fallback(stream)) {
        // Unregistered before it is freed, because the host heap may hand out the same address
        // again at once.
        Core::RemoveGuestHostArea(stream->buffer_start);
        std::free(stream->buffer_start);
    }
    const MutexHandle lock = stream->lock;
    const std::uint8_t index = stream->index;
    Reset(stream);
    if ((mode & FileOwnRecord) != 0) {
        // The entry goes only if it still points to this record, so that a stream carrying
        // another's index cannot remove that other stream.
        if (const auto it = table.find(index); it != table.end() && it->second == stream) {
            table.erase(it);
        }
        if (lock != nullptr) {
            MutexHandle handle = lock;
            _Mtxdst(&handle);
        }
        Core::RemoveGuestHostArea(stream);
        delete stream;
    }
}

// Takes the lowest index that is absent or whose record has mode 0; with 5 and 6 in use the answer
// is 7. Returns null when all indexes up to 255 are taken or memory runs out. The caller holds the
// table lock.
OrbisFILE* FindLocked() {
    for (int index = FirstStreamIndex; index <= LastStreamIndex; ++index) {
        const auto it = table.find(index);
        if (it == table.end()) {
            auto* stream = new (std::nothrow) OrbisFILE{};
            if (stream == nullptr) {
                return nullptr;
            }
            // The game's stream records and buffers, though the host heap holds them: the
            // kernel's reads fill them like any buffer of the game.
            Core::AddGuestHostArea(stream, sizeof(*stream));
            // A nonzero mode marks the record as taken for later searches, and without access bits
            // it does not count as open although its zeroed descriptor is 0. The buffer pointers
            // stay null until _Foprep resets the record.
            stream->mode = FileOwnRecord;
            stream->index = static_cast<std::uint8_t>(index);
            table.emplace(index, stream);
            return stream;
        }
        if (it->second->mode == 0) {
            // Every bit except FileOwnRecord (0x80): the record is taken, but Release will reset
            // it and leave it in the table rather than delete it.
            it->second->mode = 0xFF7F;
            return it->second;
        }
    }
    return nullptr;
}

// Turns mode bits into the kernel's open flags: "w" becomes write-only, truncate and create, and
// "a+" becomes read-write, append and create. FileBinary has no effect here.
int OpenFlags(std::uint16_t mode) {
    int flags = ORBIS_O_RDONLY;
    if ((mode & AccessBits) == AccessBits) {
        flags = ORBIS_O_RDWR;
    } else if ((mode & FileWrite) != 0) {
        flags = ORBIS_O_WRONLY;
    }
    if ((mode & FileAppend) != 0) {
        flags |= ORBIS_O_APPEND;
    }
    if ((mode & FileTruncate) != 0) {
        flags |= ORBIS_O_TRUNC;
    }
    if ((mode & FileCreate) != 0) {
        flags |= ORBIS_O_CREAT;
    }
    return flags;
}

// Writes out what the buffer holds; the stream's lock is held.
int FlushLocked(OrbisFILE* stream) {
    if ((stream->mode & FileWriting) == 0) {
        return 0;
    }
    // The pending data runs from the start of the buffer to next.
    const std::uint8_t* from = stream->buffer_start;
    const std::uint8_t* const to = stream->next;
    while (from < to) {
        // The kernel may take part of the data, so the loop goes on from where it stopped: of 100
        // bytes with 60 taken, the next call offers 40.
        const std::int64_t put =
            sceKernelWrite(stream->fd, from, static_cast<std::uint64_t>(to - from));
        // Zero counts as a failure too, or the loop would repeat without progress. The unwritten
        // bytes are dropped and FileError records it.
        if (put <= 0) {
            stream->mode |= FileError;
            ResetPositions(stream);
            return -1;
        }
        from += put;
    }
    ResetPositions(stream);
    stream->mode &= static_cast<std::uint16_t>(~FileWriting);
    return 0;
}

// A stream that is not writing returns without touching its lock; FlushLocked tests the bit again
// once the lock is held.
int FlushOne(OrbisFILE* stream) {
    if ((stream->mode & FileWriting) == 0) {
        return 0;
    }
    _Lockfilelock(stream);
    const int result = FlushLocked(stream);
    _Unlockfilelock(stream);
    return result;
}

// What fclose does for a prepared stream that failed: the stream goes, the error stays.
void Discard(OrbisFILE* stream, int error) {
    // Must come before the errno is set, because fclose reports EBADF of its own for a stream that
    // never opened.
    fclose(stream);
    SetErrno(error);
}

} // namespace StreamDetail

using namespace StreamDetail;

// The record returned is reserved but not ready: it goes to _Foprep next, or back through _Fofree.
OrbisFILE* _Fofind() {
    std::scoped_lock lk{table_mutex};
    return FindLocked();
}

OrbisFILE* _Foprep(const char* path, const char* mode, OrbisFILE* stream, int fd, int permission,
                   int keep_lock) {
    // Also reached from fopen when FindLocked has no stream to give.
    if (stream == nullptr) {
        SetErrno(POSIX_ENOMEM);
        return nullptr;
    }
    // Reset clears the mode, and with it the bit saying that the record must be deleted on
    // release, so that bit is carried over.
    const std::uint16_t own = stream->mode & FileOwnRecord;
    const std::uint8_t index = stream->index;
    const MutexHandle lock = stream->lock;
    Reset(stream);
    stream->mode = own;
    stream->index = index;
    stream->lock = lock;

    // Brings the lock into the state that Release expects before the stream goes: a lock kept by
    // the caller is unlocked, otherwise a fresh one is made. A record that owns itself is deleted
    // here, so the caller must not use the pointer after a null result.
    const auto refuse = [&](int error) -> OrbisFILE* {
        if (keep_lock != 0) {
            _Unlockfilelock(stream);
        } else {
            _Mtxinit(
                &stream->lock,
                fmt::format("FileFD:0x{:08X}", static_cast<std::uint32_t>(stream->fd)).c_str());
        }
        Discard(stream, error);
        return nullptr;
    };

    std::uint16_t bits = 0;
    // A null mode is read as an empty one and ends in EINVAL.
    const char first = mode != nullptr ? mode[0] : '\0';
    switch (first) {
    case 'r':
        bits = FileRead;
        break;
    case 'w':
        bits = FileWrite | FileTruncate | FileCreate;
        break;
    case 'a':
        bits = FileWrite | FileAppend | FileCreate;
        break;
    default:
        return refuse(POSIX_EINVAL);
    }
    bool binary = false;
    bool update = false;
    // Accepts one b and one + in either order and stops at anything else, a repeat included. "rb+"
    // and "r+b" both give read, write and binary; "rbb+" stops at the second b and stays
    // read-only. The mode has a first character by now, so mode + 1 is still inside the string.
    for (const char* c = mode + 1; *c != '\0'; ++c) {
        if (*c == 'b' && !binary) {
            binary = true;
            bits |= FileBinary;
        } else if (*c == '+' && !update) {
            update = true;
            bits |= FileRead | FileWrite;
        } else {
            break;
        }
    }
    stream->mode |= bits;

    // A given path wins over a given descriptor; the descriptor is adopted just when there is no
    // path.
    if (path != nullptr || fd < 0) {
        const int opened = posix_open(path, OpenFlags(stream->mode),
                                      permission == OwnerOnlySelector ? 0600 : 0666);
        if (opened < 0) {
            // The error is read as the argument, before the cleanup makes calls that can change
            // it.
            return refuse(*__Error());
        }
        stream->fd = opened;
    } else {
        stream->fd = fd;
    }
    // Made after the open so that the name can carry the descriptor: 7 gives "FileFD:0x00000007",
    // which with the prefix of _Mtxinit is 26 characters and escapes the cut.
    if (keep_lock == 0) {
        _Mtxinit(&stream->lock,
                 fmt::format("FileFD:0x{:08X}", static_cast<std::uint32_t>(stream->fd)).c_str());
    }
    return stream;
}

// Returns a bare descriptor and makes no stream. The mode is given in the File bits, not as a
// string, and its low 16 bits are used.
int _Fopen(const char* path, unsigned mode, int restricted) {
    return posix_open(path, OpenFlags(static_cast<std::uint16_t>(mode)),
                      restricted != 0 ? 0600 : 0666);
}

OrbisFILE* fopen(const char* path, const char* mode) {
    // Held from the search to the end of the preparation, so no other thread can find or release
    // the record in between.
    std::scoped_lock lk{table_mutex};
    LOG_INFO(Lib_LibcInternal, "called, path {}, mode {}", path != nullptr ? path : "(null)",
             mode != nullptr ? mode : "(null)");
    OrbisFILE* const stream = _Foprep(path, mode, FindLocked(), -1, 0, 0);
    if (stream == nullptr) {
        LOG_ERROR(Lib_LibcInternal, "failed to open file {}", path != nullptr ? path : "(null)");
    }
    return stream;
}

int fclose(OrbisFILE* stream) {
    if (stream == nullptr) {
        return -1;
    }
    LOG_INFO(Lib_LibcInternal, "called, file handle {:#x}", stream->fd);
    // A stream that is not open is still released, and the call returns 0 with errno set to EBADF.
    if (!IsOpen(stream)) {
        std::scoped_lock lk{table_mutex};
        Release(stream);
        SetErrno(POSIX_EBADF);
        return 0;
    }
    // Flushed before the table lock is taken, so the stream's lock is not held while waiting for
    // the table. A failed flush or close makes the result -1, but the record is released either
    // way.
    int result = FlushOne(stream);
    std::scoped_lock lk{table_mutex};
    if (posix_close(stream->fd) != 0) {
        result = -1;
    }
    Release(stream);
    return result;
}

int fflush(OrbisFILE* stream) {
    if (stream != nullptr) {
        return FlushOne(stream);
    }
    // Keeps entries from being added or erased during the walk. One failure does not stop it: the
    // remaining streams are flushed and the result is -1.
    std::scoped_lock lk{table_mutex};
    int result = 0;
    for (const auto& [index, each] : table) {
        if (FlushOne(each) != 0) {
            result = -1;
        }
    }
    return result;
}

int _Fspos(OrbisFILE* stream, const void* saved, std::int64_t offset, int whence) {
    // Written data belongs at the old position, so it goes out before the descriptor moves. The
    // caller holds the stream's lock, as fseek does.
    if (stream == nullptr || !IsOpen(stream) || FlushLocked(stream) != 0) {
        return -1;
    }
    // A negative value becomes a large unsigned one, so the single test lets through just 0, 1 and
    // 2.
    if (static_cast<unsigned>(whence) >= 3) {
        SetErrno(POSIX_EINVAL);
        return -1;
    }
    const auto* position = static_cast<const std::uint8_t*>(saved);
    // A saved position takes 24 bytes: an 8-byte offset, added to the given one, then the 16 bytes
    // of state restored further down.
    if (position != nullptr) {
        std::int64_t base;
        std::memcpy(&base, position, sizeof(base));
        offset += base;
    }
    if (whence == 1 && (stream->mode & FileReading) != 0) {
        // The position of the descriptor is past what was read ahead.
        const std::uint8_t* end = PushedBack(stream) != 0 && stream->saved_read_end != nullptr
                                      ? stream->saved_read_end
                                      : stream->read_end;
        // Takes back what was read ahead but not consumed. With 65536 bytes read and next at 100,
        // 65436 are unread, so a seek of +10 becomes -65426 and lands on 110.
        offset -= static_cast<std::int64_t>(end - stream->next) +
                  static_cast<std::int64_t>(PushedBack(stream));
    }
    // No kernel call is made for a relative move of 0, as the descriptor is already there, nor for
    // an absolute offset of -1.
    if ((whence == 2 || (whence == 1 && offset != 0) || (whence == 0 && offset != -1)) &&
        posix_lseek(stream->fd, offset, whence) < 0) {
        return -1;
    }
    // Follows the kernel's seek, so a refused one leaves the buffered data readable. After a
    // successful one that data belongs to the old place and is dropped.
    if ((stream->mode & (FileReading | FileWriting)) != 0) {
        ResetPositions(stream);
    }
    if (position != nullptr) {
        std::memcpy(stream->state, position + 8, sizeof(stream->state));
    }
    // Clearing the end mark lets _Frprep ask the kernel again, and clearing the direction bits
    // lets a stream open for both change between reading and writing.
    stream->mode &= static_cast<std::uint16_t>(~(FileEnd | FileReading | FileWriting));
    return 0;
}

int fseek(OrbisFILE* stream, std::int64_t offset, int whence) {
    _Lockfilelock(stream);
    const int result = _Fspos(stream, nullptr, offset, whence);
    _Unlockfilelock(stream);
    return result;
}

// Makes sure there is something to read: 1 when the buffer holds data, 0 at the end of the file,
// -1 on an error. It takes no lock itself; fread calls it with the stream's lock held.
int _Frprep(OrbisFILE* stream) {
    if (stream->next < stream->read_end) {
        return 1;
    }
    // The end is remembered: further calls return 0 without a kernel read until a seek clears the
    // bit.
    if ((stream->mode & FileEnd) != 0) {
        return 0;
    }
    // One comparison for three conditions: FileRead must be set, FileWriting and FileRefused must
    // not. A stream in the middle of writing therefore fails here until a flush or seek ends the
    // writing.
    if ((stream->mode & (FileRead | FileWriting | FileRefused)) != FileRead) {
        stream->mode |= FileError;
        if ((stream->mode & FileRefused) == 0) {
            stream->mode |= FileReadSeen;
        }
        return -1;
    }
    if (stream->buffer_start == Fallback(stream) && (stream->mode & FileNoBuffer) == 0) {
        // Without room for a buffer, one byte at a time.
        if (auto* buffer = static_cast<std::uint8_t*>(std::malloc(StreamBufferSize))) {
            Core::AddGuestHostArea(buffer, StreamBufferSize);
            stream->buffer_start = buffer;
            stream->buffer_end = buffer + StreamBufferSize;
            // Tells Release to free this buffer.
            stream->mode |= FileOwnBuffer;
        }
    }
    // Emptied before the read, so a failed one does not leave old bytes to be read again.
    stream->next = stream->buffer_start;
    stream->read_end = stream->buffer_start;
    const std::int64_t got =
        sceKernelRead(stream->fd, stream->buffer_start,
                      static_cast<std::uint64_t>(stream->buffer_end - stream->buffer_start));
    if (got < 0) {
        stream->mode |= FileError | FileReadSeen;
        return -1;
    }
    if (got == 0) {
        stream->mode |= FileEnd | FileReadSeen;
        stream->mode &= static_cast<std::uint16_t>(~FileReading);
        return 0;
    }
    stream->mode |= FileReading | FileReadSeen;
    // The kernel may return less than asked: 300 bytes put the end 300 past the start, and the
    // next refill comes after those.
    stream->read_end = stream->buffer_start + got;
    return 1;
}

std::size_t fread(void* buffer, std::size_t size, std::size_t count, OrbisFILE* stream) {
    if (size == 0 || count == 0 || stream == nullptr) {
        return 0;
    }
    // Dividing tests for overflow without causing it; size is known to be nonzero here.
    if (count > SIZE_MAX / size) {
        SetErrno(POSIX_EINVAL);
        return 0;
    }
    const std::size_t wanted = size * count;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    _Lockfilelock(stream);
    // Pushed-back characters come before the buffered data. Once the last one is read, read_end
    // gets back the value it had before them.
    if (const std::size_t back = std::min(PushedBack(stream), wanted); back != 0) {
        std::memcpy(out, stream->back_next, back);
        stream->back_next += back;
        done = back;
        if (PushedBack(stream) == 0 && stream->saved_read_end != nullptr) {
            stream->read_end = stream->saved_read_end;
            stream->saved_read_end = nullptr;
        }
    }
    // Alternates between draining the buffer and refilling it, so one request can span many
    // buffers.
    while (done < wanted) {
        const std::size_t buffered = static_cast<std::size_t>(stream->read_end - stream->next);
        if (buffered != 0) {
            const std::size_t take = std::min(buffered, wanted - done);
            std::memcpy(out + done, stream->next, take);
            stream->next += take;
            done += take;
            continue;
        }
        if (_Frprep(stream) <= 0) {
            break;
        }
    }
    _Unlockfilelock(stream);
    // Counts whole elements: 18 bytes read with size 4 give 4, though the 2 extra bytes are also
    // in the caller's buffer and consumed from the stream.
    return done / size;
}

// Releases the record without flushing it or closing its descriptor, unlike fclose.
void _Fofree(OrbisFILE* stream) {
    if (stream == nullptr) {
        return;
    }
    std::scoped_lock lk{table_mutex};
    Release(stream);
}

void _Lockfilelock(OrbisFILE* stream) {
    // A stream that has no lock yet is passed over silently, as is a null stream, so callers need
    // not test for either.
    if (stream != nullptr && stream->lock != nullptr) {
        _Mtxlock(&stream->lock);
    }
}

void _Unlockfilelock(OrbisFILE* stream) {
    if (stream != nullptr && stream->lock != nullptr) {
        _Mtxunlock(&stream->lock);
    }
}

std::size_t StreamTableSize() {
    std::scoped_lock lk{table_mutex};
    return table.size();
}

void RegisterStreams(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, LibraryName};
    // The names here mean this namespace's functions, which hide the host's C functions of the
    // same name.
    add("xeYO4u7uyJ0", fopen);
    add("uodLYyUip20", fclose);
    add("lbB+UlZqVG0", fread);
    add("rQFVBXp-Cxg", fseek);
    add("MUjC4lbHrK4", fflush);
    add("xGT4Mc55ViQ", _Fofind);
    add("dREVnZkAKRE", _Foprep);
    add("sQL8D-jio7U", _Fopen);
    add("A+Y3xfrWLLo", _Fspos);
    add("9s3P+LCvWP8", _Frprep);
    add("jVDuvE3s5Bs", _Fofree);
    add("vZkmJmvqueY", _Lockfilelock);
    add("0x7rx8TKy2Y", _Unlockfilelock);
}

} // namespace Libraries::LibcInternal
