#include "core/devices/console_device.h"

namespace Core::Devices {

std::shared_ptr<BaseDevice> ConsoleDevice::Create(std::uint32_t handle, const char*, int,
                                                  std::uint16_t) {
    return std::make_shared<ConsoleDevice>(handle);
}

std::shared_ptr<BaseDevice> DeciTtyDevice::Create(std::uint32_t handle, const char*, int,
                                                  std::uint16_t) {
    return std::make_shared<DeciTtyDevice>(handle);
}

TerminalDevice::TerminalDevice(std::uint32_t handle_, const char* label)
    : handle(handle_), sink(label, false) {}

std::int64_t TerminalDevice::ioctl(std::uint64_t, std::va_list) {
    return 0;
}
std::int64_t TerminalDevice::write(const void* buf, std::size_t nbytes) {
    return sink.write(buf, nbytes);
}
std::int64_t TerminalDevice::readv(const GuestIovec* iov, int iovcnt) {
    return ReadVector(iov, iovcnt);
}
std::int64_t TerminalDevice::writev(const GuestIovec* iov, int iovcnt) {
    return WriteVector(iov, iovcnt);
}
std::int64_t TerminalDevice::read(void*, std::size_t) {
    return 0;
}
std::int32_t TerminalDevice::fstat(GuestStat* sb) {
    return FillCharDeviceStat(sb);
}
std::int32_t TerminalDevice::fsync() {
    return sink.fsync();
}
std::int64_t TerminalDevice::pwrite(const void* buf, std::size_t nbytes, std::int64_t) {
    return write(buf, nbytes);
}

} // namespace Core::Devices
