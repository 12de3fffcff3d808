// "/dev/console" and the debug terminals "/dev/deci_tty*": text written to them goes to the
// log; they have nothing to read.
#pragma once

#include <cstdint>
#include <memory>

#include "core/devices/base_device.h"
#include "core/devices/logger.h"

namespace Core::Devices {

class TerminalDevice : public BaseDevice {
public:
    TerminalDevice(std::uint32_t handle, const char* label);

    std::int64_t ioctl(std::uint64_t cmd, std::va_list args) override;
    std::int64_t write(const void* buf, std::size_t nbytes) override;
    std::int64_t readv(const GuestIovec* iov, int iovcnt) override;
    std::int64_t writev(const GuestIovec* iov, int iovcnt) override;
    std::int64_t read(void* buf, std::size_t nbytes) override;
    std::int32_t fstat(GuestStat* sb) override;
    std::int32_t fsync() override;
    std::int64_t pwrite(const void* buf, std::size_t nbytes, std::int64_t offset) override;

    std::uint32_t GetHandle() const {
        return handle;
    }

private:
    std::uint32_t handle;
    Logger sink;
};

class ConsoleDevice final : public TerminalDevice {
public:
    static std::shared_ptr<BaseDevice> Create(std::uint32_t handle, const char* path = nullptr,
                                              int flags = 0, std::uint16_t mode = 0);
    explicit ConsoleDevice(std::uint32_t handle) : TerminalDevice(handle, "console") {}
};

class DeciTtyDevice final : public TerminalDevice {
public:
    static std::shared_ptr<BaseDevice> Create(std::uint32_t handle, const char* path = nullptr,
                                              int flags = 0, std::uint16_t mode = 0);
    explicit DeciTtyDevice(std::uint32_t handle) : TerminalDevice(handle, "deci_tty") {}
};

} // namespace Core::Devices
