#include <cstring>

#include "core/devices/base_device.h"

namespace Core::Devices {

BaseDevice::~BaseDevice() = default;

std::int64_t BaseDevice::ioctl(std::uint64_t, std::va_list) {
    return ErrorNoTty;
}
std::int64_t BaseDevice::write(const void*, std::size_t) {
    return ErrorBadF;
}
std::int64_t BaseDevice::readv(const GuestIovec*, int) {
    return ErrorBadF;
}
std::int64_t BaseDevice::writev(const GuestIovec*, int) {
    return ErrorBadF;
}
std::int64_t BaseDevice::preadv(const GuestIovec*, int, std::int64_t) {
    return ErrorBadF;
}
std::int64_t BaseDevice::pwritev(const GuestIovec*, int, std::int64_t) {
    return ErrorBadF;
}
std::int64_t BaseDevice::lseek(std::int64_t, int) {
    return ErrorBadF;
}
std::int64_t BaseDevice::read(void*, std::size_t) {
    return ErrorBadF;
}
std::int32_t BaseDevice::fstat(GuestStat*) {
    return ErrorBadF;
}
std::int32_t BaseDevice::fsync() {
    return ErrorBadF;
}
std::int32_t BaseDevice::ftruncate(std::int64_t) {
    return ErrorBadF;
}
std::int64_t BaseDevice::getdents(void*, std::uint32_t, std::int64_t*) {
    return ErrorBadF;
}
std::int64_t BaseDevice::pwrite(const void*, std::size_t, std::int64_t) {
    return ErrorBadF;
}

std::int64_t BaseDevice::ReadVector(const GuestIovec* iov, int iovcnt) {
    return TransferVector(iov, iovcnt, [this](void* base, std::uint64_t length, std::int64_t) {
        return read(base, length);
    });
}

std::int64_t BaseDevice::WriteVector(const GuestIovec* iov, int iovcnt) {
    return TransferVector(iov, iovcnt, [this](void* base, std::uint64_t length, std::int64_t) {
        return write(base, length);
    });
}

std::int32_t BaseDevice::FillCharDeviceStat(GuestStat* sb) {
    if (sb == nullptr) {
        return ErrorInval;
    }
    std::memset(sb, 0, sizeof(*sb));
    sb->st_mode = ModeCharDevice;
    sb->st_nlink = 1;
    return 0;
}

} // namespace Core::Devices
