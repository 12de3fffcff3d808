#include "core/devices/logger.h"

#include <algorithm>

#include "common/logging/log.h"

namespace Core::Devices {

constexpr std::size_t LoggerLongLine = 4096;
// The most of one write taken into the pending text at a time: a huge write is logged piece by
// piece instead of being copied whole first.
constexpr std::size_t LoggerWritePiece = 0x10000;

Logger::Logger(std::string prefix_, bool is_err_) : prefix(std::move(prefix_)), is_err(is_err_) {}

Logger::~Logger() {
    std::scoped_lock lk{mutex};
    LogPending(true);
}

void Logger::LogPending(bool all) {
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string_view line(pending.data() + start, nl - start);
        if (is_err) {
            LOG_ERROR(Tty, "[{}] {}", prefix, line);
        } else {
            LOG_INFO(Tty, "[{}] {}", prefix, line);
        }
    }
    pending.erase(0, start);
    // Text that never ends a line is still logged once it grows long.
    if ((all || pending.size() >= LoggerLongLine) && !pending.empty()) {
        if (is_err) {
            LOG_ERROR(Tty, "[{}] {}", prefix, pending);
        } else {
            LOG_INFO(Tty, "[{}] {}", prefix, pending);
        }
        pending.clear();
    }
}

std::int64_t Logger::ioctl(std::uint64_t, std::va_list) {
    return 0;
}

std::int64_t Logger::write(const void* buf, std::size_t nbytes) {
    if (buf == nullptr && nbytes != 0) {
        return ErrorInval;
    }
    const auto* text = static_cast<const char*>(buf);
    std::scoped_lock lk{mutex};
    for (std::size_t done = 0; done < nbytes;) {
        const std::size_t piece = std::min(nbytes - done, LoggerWritePiece);
        pending.append(text + done, piece);
        LogPending(false);
        done += piece;
    }
    return static_cast<std::int64_t>(nbytes);
}

std::int64_t Logger::readv(const GuestIovec* iov, int iovcnt) {
    return ReadVector(iov, iovcnt);
}

std::int64_t Logger::writev(const GuestIovec* iov, int iovcnt) {
    return WriteVector(iov, iovcnt);
}

std::int64_t Logger::lseek(std::int64_t, int) {
    return ErrorSPipe;
}

std::int64_t Logger::read(void*, std::size_t) {
    return 0;
}

std::int32_t Logger::fstat(GuestStat* sb) {
    return FillCharDeviceStat(sb);
}

std::int32_t Logger::fsync() {
    std::scoped_lock lk{mutex};
    LogPending(true);
    return 0;
}

std::int64_t Logger::pwrite(const void* buf, std::size_t nbytes, std::int64_t) {
    return write(buf, nbytes);
}

} // namespace Core::Devices
