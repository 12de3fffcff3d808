// "/dev/null": reads end at once, writes take every byte and drop it.
#pragma once

#include <cstdint>
#include <memory>

#include "core/devices/base_device.h"

namespace Core::Devices {

class NopDevice final : public BaseDevice {
public:
    static std::shared_ptr<BaseDevice> Create(std::uint32_t handle, const char* path = nullptr,
                                              int flags = 0, std::uint16_t mode = 0);
    explicit NopDevice(std::uint32_t handle_) : handle(handle_) {}

    std::int64_t ioctl(std::uint64_t cmd, std::va_list args) override;
    std::int64_t write(const void* buf, std::size_t nbytes) override;
    std::int64_t readv(const GuestIovec* iov, int iovcnt) override;
    std::int64_t writev(const GuestIovec* iov, int iovcnt) override;
    std::int64_t preadv(const GuestIovec* iov, int iovcnt, std::int64_t offset) override;
    std::int64_t pwritev(const GuestIovec* iov, int iovcnt, std::int64_t offset) override;
    std::int64_t lseek(std::int64_t offset, int whence) override;
    std::int64_t read(void* buf, std::size_t nbytes) override;
    // Zeros, the character-device mode and one link; nothing written for a null record.
    std::int32_t fstat(GuestStat* sb) override;
    std::int32_t fsync() override;
    std::int32_t ftruncate(std::int64_t length) override;
    std::int64_t getdents(void* buf, std::uint32_t nbytes, std::int64_t* basep) override;
    std::int64_t pwrite(const void* buf, std::size_t nbytes, std::int64_t offset) override;

    std::uint32_t GetHandle() const {
        return handle;
    }

private:
    std::uint32_t handle;
};

} // namespace Core::Devices
