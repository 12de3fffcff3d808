#include "core/devices/nop_device.h"

#include <cstdint>

namespace Core::Devices {

std::shared_ptr<BaseDevice> NopDevice::Create(std::uint32_t handle, const char*, int,
                                              std::uint16_t) {
    return std::make_shared<NopDevice>(handle);
}

std::int64_t NopDevice::ioctl(std::uint64_t, std::va_list) {
    return 0;
}

std::int64_t NopDevice::write(const void*, std::size_t nbytes) {
    return static_cast<std::int64_t>(nbytes);
}

std::int64_t NopDevice::readv(const GuestIovec*, int) {
    return 0;
}

std::int64_t NopDevice::writev(const GuestIovec* iov, int iovcnt) {
    if (iov == nullptr || iovcnt <= 0) {
        return 0;
    }
    // A sum past the signed range is no count a caller could have written.
    std::uint64_t total = 0;
    for (int i = 0; i < iovcnt; ++i) {
        if (iov[i].iov_len > static_cast<std::uint64_t>(INT64_MAX) - total) {
            return ErrorInval;
        }
        total += iov[i].iov_len;
    }
    return static_cast<std::int64_t>(total);
}

std::int64_t NopDevice::preadv(const GuestIovec*, int, std::int64_t) {
    return 0;
}

std::int64_t NopDevice::pwritev(const GuestIovec* iov, int iovcnt, std::int64_t) {
    return writev(iov, iovcnt);
}

std::int64_t NopDevice::lseek(std::int64_t, int) {
    return 0;
}

std::int64_t NopDevice::read(void*, std::size_t) {
    return 0;
}

std::int32_t NopDevice::fstat(GuestStat* sb) {
    if (sb != nullptr) {
        FillCharDeviceStat(sb);
    }
    return 0;
}

std::int32_t NopDevice::fsync() {
    return 0;
}

std::int32_t NopDevice::ftruncate(std::int64_t) {
    return ErrorInval;
}

std::int64_t NopDevice::getdents(void*, std::uint32_t, std::int64_t*) {
    return ErrorNotDir;
}

std::int64_t NopDevice::pwrite(const void*, std::size_t nbytes, std::int64_t) {
    return static_cast<std::int64_t>(nbytes);
}

} // namespace Core::Devices
