// "/dev/random", "/dev/urandom", "/dev/srandom", "/dev/rng" (bytes of the C library generator,
// seeded with the time when a device is made) and "/dev/zero" (zeros). Writes are accepted and
// dropped.
#pragma once

#include <cstdint>
#include <memory>

#include "core/devices/base_device.h"

namespace Core::Devices {

// The common behaviour: reads fill the buffer from `Fill`, seeking does nothing.
class GeneratorDevice : public BaseDevice {
public:
    explicit GeneratorDevice(std::uint32_t handle_) : handle(handle_) {}

    std::int64_t ioctl(std::uint64_t cmd, std::va_list args) override;
    std::int64_t write(const void* buf, std::size_t nbytes) override;
    std::int64_t readv(const GuestIovec* iov, int iovcnt) override;
    std::int64_t writev(const GuestIovec* iov, int iovcnt) override;
    std::int64_t preadv(const GuestIovec* iov, int iovcnt, std::int64_t offset) override;
    std::int64_t pwritev(const GuestIovec* iov, int iovcnt, std::int64_t offset) override;
    std::int64_t lseek(std::int64_t offset, int whence) override;
    std::int64_t read(void* buf, std::size_t nbytes) override;
    std::int32_t fstat(GuestStat* sb) override;
    std::int32_t fsync() override;
    std::int64_t pwrite(const void* buf, std::size_t nbytes, std::int64_t offset) override;

    std::uint32_t GetHandle() const {
        return handle;
    }

protected:
    virtual void Fill(std::uint8_t* buf, std::size_t nbytes) = 0;
    // Bytes of the C library generator.
    static void FillRandom(std::uint8_t* buf, std::size_t nbytes);
    // Seeds the C library generator with the current time.
    static void SeedWithTime();

private:
    std::uint32_t handle;
};

// One device behind the four random paths: each reads the same generator.
class RandomDevice final : public GeneratorDevice {
public:
    static std::shared_ptr<BaseDevice> Create(std::uint32_t handle, const char* path = nullptr,
                                              int flags = 0, std::uint16_t mode = 0);
    explicit RandomDevice(std::uint32_t handle) : GeneratorDevice(handle) {}

protected:
    void Fill(std::uint8_t* buf, std::size_t nbytes) override {
        FillRandom(buf, nbytes);
    }
};

using URandomDevice = RandomDevice;
using SRandomDevice = RandomDevice;
using RngDevice = RandomDevice;

class ZeroDevice final : public GeneratorDevice {
public:
    static std::shared_ptr<BaseDevice> Create(std::uint32_t handle, const char* path = nullptr,
                                              int flags = 0, std::uint16_t mode = 0);
    explicit ZeroDevice(std::uint32_t handle) : GeneratorDevice(handle) {}

protected:
    void Fill(std::uint8_t* buf, std::size_t nbytes) override;
};

} // namespace Core::Devices
