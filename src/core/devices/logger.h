// The device of the standard descriptors 0-2: what the game writes goes to the log, line by
// line; reading gives the end of file at once.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/devices/base_device.h"

namespace Core::Devices {

class Logger final : public BaseDevice {
public:
    // `prefix` names the stream in each line ("stdout"); error streams log at Error.
    Logger(std::string prefix, bool is_err);
    ~Logger() override;

    std::int64_t ioctl(std::uint64_t cmd, std::va_list args) override;
    std::int64_t write(const void* buf, std::size_t nbytes) override;
    std::int64_t readv(const GuestIovec* iov, int iovcnt) override;
    std::int64_t writev(const GuestIovec* iov, int iovcnt) override;
    std::int64_t lseek(std::int64_t offset, int whence) override;
    std::int64_t read(void* buf, std::size_t nbytes) override;
    std::int32_t fstat(GuestStat* sb) override;
    std::int32_t fsync() override;
    std::int64_t pwrite(const void* buf, std::size_t nbytes, std::int64_t offset) override;

private:
    // Logs every complete line of the pending text; with `all`, the rest too.
    void LogPending(bool all);

    std::string prefix;
    bool is_err;
    std::mutex mutex;
    std::string pending;
};

} // namespace Core::Devices
