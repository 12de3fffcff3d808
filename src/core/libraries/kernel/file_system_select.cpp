// Waiting for ready descriptors: files, folders and devices are always ready; sockets are
// asked of the network library, which does the waiting.
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/logging/log.h"
#include "common/thread.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/file_system.h"
#include "core/libraries/kernel/file_system_internal.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/libs.h"
#include "core/libraries/network/kernel_sockets.h"
#include "core/memory.h"

namespace Libraries::Kernel {

using namespace FileSystemDetail;
using Core::FileSys::FileType;
using Core::FileSys::HandleTable;

namespace FileSelectDetail {

// Checks the arguments of a select call, sorts the requested descriptors and builds fresh result
// sets. Descriptors other than sockets count as ready for reading and writing at once; sockets are
// gathered and passed to the network library in one call, which does not wait if something else is
// ready already. With no sockets and nothing ready, the call sleeps for the timeout. The guest's
// sets are overwritten only at the end, so a failing call leaves them as they were.
constexpr int MaxDescriptors = 1024;
constexpr std::int64_t SelectUsPerSecond = 1'000'000;
// Accepted timeouts are never negative, so -1 cannot be mistaken for one.
constexpr std::int64_t NoTimeout = -1;
constexpr std::int64_t IdleSleepMicroseconds = 10'000;
constexpr int EventRead = 1;
constexpr int EventWrite = 2;
// Covers two bits; either of them in a socket's answer marks it in the except set.
constexpr int EventExcept = 12;

bool IsSet(const OrbisFdSet* set, int fd) {
    // Descriptor 70 is bit 6 of word 1: 70 / 64 = 1 and 70 % 64 = 6. A null set contains nothing.
    return set != nullptr && (set->bits[fd / 64] >> (fd % 64) & 1) != 0;
}

void Set(OrbisFdSet& set, int fd) {
    // The 1 has to be 64 bits wide, since the shift goes up to 63.
    set.bits[fd / 64] |= std::uint64_t{1} << (fd % 64);
}

void SleepMicroseconds(std::int64_t microseconds) {
    // Caps the sleep where the conversion to nanoseconds would overflow.
    const std::int64_t ns = microseconds > INT64_MAX / 1000 ? INT64_MAX : microseconds * 1000;
    Common::NanoSleep(ns, nullptr, false);
}

} // namespace FileSelectDetail

int posix_select(int nfds, OrbisFdSet* readfds, OrbisFdSet* writefds, OrbisFdSet* exceptfds,
                 OrbisKernelTimeval* timeout) {
    using namespace FileSelectDetail;
    LOG_DEBUG(Kernel_Fs, "nfds = {}, readfds = {}, writefds = {}, exceptfds = {}, timeout = {}",
              nfds, fmt::ptr(readfds), fmt::ptr(writefds), fmt::ptr(exceptfds), fmt::ptr(timeout));
    // The unsigned cast turns a negative count into a huge one, so one comparison refuses both
    // ends. 1024 itself passes and makes 1023 the highest descriptor.
    if (static_cast<unsigned>(nfds) > MaxDescriptors) {
        return FailWith(POSIX_EINVAL);
    }
    // Each set given is read and then written whole.
    for (OrbisFdSet* set : {readfds, writefds, exceptfds}) {
        if (set != nullptr && !Core::GuestCanWrite(set, sizeof(*set))) {
            return FailWith(POSIX_EFAULT);
        }
    }
    if (timeout != nullptr && !Core::GuestCanRead(timeout, sizeof(*timeout))) {
        return FailWith(POSIX_EFAULT);
    }
    std::int64_t timeout_us = NoTimeout;
    if (timeout != nullptr) {
        // A negative tv_usec becomes huge as unsigned, so it fails the same test as 1000000 or
        // more.
        if (timeout->tv_sec < 0 || static_cast<std::uint64_t>(timeout->tv_usec) >=
                                       static_cast<std::uint64_t>(SelectUsPerSecond)) {
            return FailWith(POSIX_EINVAL);
        }
        // One second is held back in the limit to leave room for tv_usec, so the sum cannot
        // overflow. 2 s and 500000 us give 2500000; anything too long becomes INT64_MAX.
        timeout_us = timeout->tv_sec > (INT64_MAX - SelectUsPerSecond) / SelectUsPerSecond
                         ? INT64_MAX
                         : timeout->tv_sec * SelectUsPerSecond + timeout->tv_usec;
    }

    OrbisFdSet read_result{};
    OrbisFdSet write_result{};
    OrbisFdSet except_result{};
    int ready = 0;
    std::vector<Net::KernelSelectEntry> sockets;
    HandleTable* const handles = HandleTable::GetInstance();
    for (int fd = 0; fd < nfds; ++fd) {
        const bool in_read = IsSet(readfds, fd);
        const bool in_write = IsSet(writefds, fd);
        const bool in_except = IsSet(exceptfds, fd);
        if (!in_read && !in_write && !in_except) {
            continue;
        }
        const auto record = handles->GetFile(fd);
        bool usable = record != nullptr && record->is_opened;
        // A regular record also needs an open file behind it, and that pointer is read under the
        // record's mutex.
        if (usable && record->type == FileType::Regular) {
            std::scoped_lock lk{record->mutex};
            usable = record->file != nullptr && record->file->IsOpen();
        }
        // One bad descriptor fails the whole call, even if others are ready.
        if (!usable) {
            LOG_ERROR(Kernel_Fs, "posix_select: fd {} is null, closed or invalid", fd);
            return FailWith(POSIX_EBADF);
        }
        if (record->type == FileType::Socket) {
            const int events = (in_read ? EventRead : 0) | (in_write ? EventWrite : 0) |
                               (in_except ? EventExcept : 0);
            sockets.push_back({fd, events, 0});
            continue;
        }
        // Counts set bits, not descriptors: one asked for in both sets adds 2. A request in the
        // except set alone adds nothing here.
        if (in_read) {
            Set(read_result, fd);
            ++ready;
        }
        if (in_write) {
            Set(write_result, fd);
            ++ready;
        }
    }

    if (!sockets.empty()) {
        const int got = Net::KernelSelect(sockets.data(), static_cast<int>(sockets.size()),
                                          ready > 0 ? 0 : timeout_us);
        if (got < 0) {
            return -1;
        }
        ready += got;
        for (const auto& entry : sockets) {
            if ((entry.returned_events & EventRead) != 0) {
                Set(read_result, entry.fd);
            }
            if ((entry.returned_events & EventWrite) != 0) {
                Set(write_result, entry.fd);
            }
            if ((entry.returned_events & EventExcept) != 0) {
                Set(except_result, entry.fd);
            }
        }
    } else if (ready == 0 && timeout_us != 0) {
        // No descriptor here can become ready later, so only time is left to pass. Without a
        // timeout the call returns 0 after 10000 us instead of blocking for good.
        SleepMicroseconds(timeout_us > 0 ? timeout_us : IdleSleepMicroseconds);
    }

    // Sets are replaced whole, so descriptors that were asked for but are not ready come back
    // cleared.
    if (readfds != nullptr) {
        *readfds = read_result;
    }
    if (writefds != nullptr) {
        *writefds = write_result;
    }
    if (exceptfds != nullptr) {
        *exceptfds = except_result;
    }
    return ready;
}

void RegisterSelect(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("T8fER+tIGgk", {"libScePosix", "libkernel"}, posix_select);
}

} // namespace Libraries::Kernel
