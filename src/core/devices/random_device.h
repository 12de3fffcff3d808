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
    // Seeds the C library generator with the current time.
    static void SeedWithTime();

private:
    std::uint32_t handle;
};

// Bytes of the C library generator, and zeros.
void FillRandom(std::uint8_t* buf, std::size_t nbytes);
void FillZeros(std::uint8_t* buf, std::size_t nbytes);

// A device whose reads `FillBytes` fills; making one seeds the generator with the time.
template <void (*FillBytes)(std::uint8_t*, std::size_t)>
class FilledDevice final : public GeneratorDevice {
public:
    static std::shared_ptr<BaseDevice> Create(std::uint32_t handle, const char* = nullptr, int = 0,
                                              std::uint16_t = 0) {
        SeedWithTime();
        return std::make_shared<FilledDevice>(handle);
    }
    explicit FilledDevice(std::uint32_t handle) : GeneratorDevice(handle) {}

protected:
    void Fill(std::uint8_t* buf, std::size_t nbytes) override {
        FillBytes(buf, nbytes);
    }
};

// One device behind the four random paths: each reads the same generator.
using RandomDevice = FilledDevice<FillRandom>;
using URandomDevice = RandomDevice;
using SRandomDevice = RandomDevice;
using RngDevice = RandomDevice;
using ZeroDevice = FilledDevice<FillZeros>;

} // namespace Core::Devices
