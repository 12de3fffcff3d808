#include <algorithm>
#include <cstdarg>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/devices/console_device.h"
#include "core/devices/random_device.h"
#include "core/file_sys/logged_test.h"

namespace {

using namespace Core::Devices;

std::int64_t CallIoctl(BaseDevice& device, std::uint64_t cmd, ...) {
    std::va_list args;
    va_start(args, cmd);
    const std::int64_t result = device.ioctl(cmd, args);
    va_end(args);
    return result;
}

TEST(BaseDevice, DefaultsRefuseEveryOperation) {
    struct Bare : BaseDevice {};
    Bare device;
    char buf[16] = {};
    GuestIovec iov{buf, sizeof(buf)};
    GuestStat st{};
    std::int64_t pos = 0;
    EXPECT_EQ(CallIoctl(device, 1, 2), static_cast<std::int32_t>(0x80020019));
    EXPECT_EQ(device.write(buf, 1), static_cast<std::int32_t>(0x80020009));
    EXPECT_EQ(device.readv(&iov, 1), ErrorBadF);
    EXPECT_EQ(device.writev(&iov, 1), ErrorBadF);
    EXPECT_EQ(device.preadv(&iov, 1, 0), ErrorBadF);
    EXPECT_EQ(device.pwritev(&iov, 1, 0), ErrorBadF);
    EXPECT_EQ(device.lseek(0, 0), ErrorBadF);
    EXPECT_EQ(device.read(buf, 1), ErrorBadF);
    EXPECT_EQ(device.fstat(&st), ErrorBadF);
    EXPECT_EQ(device.fsync(), ErrorBadF);
    EXPECT_EQ(device.ftruncate(0), ErrorBadF);
    EXPECT_EQ(device.getdents(buf, sizeof(buf), &pos), ErrorBadF);
    EXPECT_EQ(device.pwrite(buf, 1, 0), ErrorBadF);
}

TEST(GeneratorDevices, ReadFillAndKeepTheirDescriptor) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<BaseDevice>(std::uint32_t)> create;
        bool zeros;
    };
    const Case cases[] = {
        {"random", [](std::uint32_t d) { return RandomDevice::Create(d); }, false},
        {"urandom", [](std::uint32_t d) { return URandomDevice::Create(d); }, false},
        {"srandom", [](std::uint32_t d) { return SRandomDevice::Create(d); }, false},
        {"rng", [](std::uint32_t d) { return RngDevice::Create(d); }, false},
        {"zero", [](std::uint32_t d) { return ZeroDevice::Create(d, "/dev/zero", 0, 0666); }, true},
    };
    for (const auto& c : cases) {
        auto device = c.create(7);
        ASSERT_NE(device, nullptr) << c.name;
        EXPECT_EQ(static_cast<GeneratorDevice&>(*device).GetHandle(), 7u) << c.name;
        std::vector<std::uint8_t> a(256, 0xAA), b(256, 0xAA);
        GuestIovec iov[2] = {{a.data(), 100}, {a.data() + 100, 156}};
        EXPECT_EQ(device->readv(iov, 2), 256) << c.name;
        EXPECT_EQ(device->read(b.data(), b.size()), 256) << c.name;
        const bool all_zero = std::all_of(a.begin(), a.end(), [](auto x) { return x == 0; }) &&
                              std::all_of(b.begin(), b.end(), [](auto x) { return x == 0; });
        EXPECT_EQ(all_zero, c.zeros) << c.name;
        if (!c.zeros) {
            EXPECT_NE(a, b) << c.name;
        }
        EXPECT_EQ(device->write("xyz", 3), 3) << c.name;
        EXPECT_EQ(device->writev(iov, 2), 256) << c.name;
        GuestStat st{};
        EXPECT_EQ(device->fstat(&st), 0) << c.name;
        EXPECT_EQ(st.st_mode, ModeCharDevice) << c.name;
        EXPECT_EQ(device->ftruncate(0), ErrorBadF) << c.name;
    }
}

using TerminalDevices = FsTest::LoggedTest;

TEST_F(TerminalDevices, WriteToTheLogAndReadNothing) {
    auto console = ConsoleDevice::Create(3);
    auto tty = DeciTtyDevice::Create(4, "/dev/deci_tty6", 0, 0);
    EXPECT_EQ(static_cast<TerminalDevice&>(*console).GetHandle(), 3u);
    EXPECT_EQ(static_cast<TerminalDevice&>(*tty).GetHandle(), 4u);
    EXPECT_EQ(console->write("to console\n", 11), 11);
    const char part1[] = "to ";
    const char part2[] = "tty\n";
    GuestIovec iov[2] = {{const_cast<char*>(part1), 3}, {const_cast<char*>(part2), 4}};
    EXPECT_EQ(tty->writev(iov, 2), 7);
    EXPECT_TRUE(LoggedContains("[console] to console"));
    EXPECT_TRUE(LoggedContains("[deci_tty] to tty"));
    char byte = 0;
    EXPECT_EQ(console->read(&byte, 1), 0);
    EXPECT_EQ(CallIoctl(*tty, 0x40000000), 0);
    EXPECT_EQ(tty->lseek(0, 0), ErrorBadF);
}

// The text of a write is taken a bounded piece at a time: an unbroken megabyte reaches the log
// as several long lines, never as one copy of the whole.
TEST_F(TerminalDevices, AHugeUnbrokenWriteReachesTheLogInBoundedPieces) {
    auto console = ConsoleDevice::Create(3);
    const std::string text(1 << 20, 'z');
    EXPECT_EQ(console->write(text.data(), text.size()), static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(console->fsync(), 0);
    std::istringstream logged(Logged());
    std::size_t lines = 0;
    std::size_t longest = 0;
    std::size_t total = 0;
    for (std::string line; std::getline(logged, line);) {
        const std::string_view marker = "[console] ";
        if (const auto at = line.find(marker); at != std::string::npos) {
            const std::size_t zs = line.size() - at - marker.size();
            ++lines;
            longest = std::max(longest, zs);
            total += zs;
        }
    }
    EXPECT_EQ(total, text.size());
    EXPECT_GT(lines, 1u);
    EXPECT_LE(longest, std::size_t{0x10000 + 4096});
}

} // namespace
