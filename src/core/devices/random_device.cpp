#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/devices/random_device.h"

namespace Core::Devices {

void GeneratorDevice::SeedWithTime() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

void FillRandom(std::uint8_t* buf, std::size_t nbytes) {
    for (std::size_t i = 0; i < nbytes; ++i) {
        buf[i] = static_cast<std::uint8_t>(std::rand() & 0xFF);
    }
}

std::int64_t GeneratorDevice::ioctl(std::uint64_t, std::va_list) {
    return 0;
}
std::int64_t GeneratorDevice::write(const void*, std::size_t nbytes) {
    return static_cast<std::int64_t>(nbytes);
}
std::int64_t GeneratorDevice::readv(const GuestIovec* iov, int iovcnt) {
    return ReadVector(iov, iovcnt);
}
std::int64_t GeneratorDevice::writev(const GuestIovec* iov, int iovcnt) {
    return WriteVector(iov, iovcnt);
}
std::int64_t GeneratorDevice::preadv(const GuestIovec* iov, int iovcnt, std::int64_t) {
    return ReadVector(iov, iovcnt);
}
std::int64_t GeneratorDevice::pwritev(const GuestIovec* iov, int iovcnt, std::int64_t) {
    return WriteVector(iov, iovcnt);
}
std::int64_t GeneratorDevice::lseek(std::int64_t, int) {
    return 0;
}
std::int64_t GeneratorDevice::read(void* buf, std::size_t nbytes) {
    if (buf == nullptr && nbytes != 0) {
        return ErrorInval;
    }
    Fill(static_cast<std::uint8_t*>(buf), nbytes);
    return static_cast<std::int64_t>(nbytes);
}
std::int32_t GeneratorDevice::fstat(GuestStat* sb) {
    return FillCharDeviceStat(sb);
}
std::int32_t GeneratorDevice::fsync() {
    return 0;
}
std::int64_t GeneratorDevice::pwrite(const void*, std::size_t nbytes, std::int64_t) {
    return static_cast<std::int64_t>(nbytes);
}

void FillZeros(std::uint8_t* buf, std::size_t nbytes) {
    std::memset(buf, 0, nbytes);
}

} // namespace Core::Devices
