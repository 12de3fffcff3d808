// The kernel service thread and the kernel calls outside every other group: system and process
// information, the environment, ioctl, sysconf, UUIDs and the socket entry points.
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <pthread.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/kernel_misc.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/libraries/net/net.h"
#include "core/libraries/net/net_errno.h"
#include "core/libraries/net/net_kernel.h"
#include "core/libraries/network/kernel_sockets.h"
#include "core/loader/symbols_resolver.h"
#include "file_calls_fixture.h"

namespace {

using namespace Libraries::Kernel;
using Libraries::ORBIS_OK;
using namespace std::chrono_literals;

// Asks the host for the calling thread's name, so a handler that calls it reports the thread it
// runs on. The buffer starts zeroed, which leaves an empty string if the lookup writes nothing.
std::string CurrentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// The service is started once for the whole suite, and its tests arm timers on the one shared
// KernelServiceContext.
class KernelService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StartKernelService();
    }
};

TEST_F(KernelService, AnArmedTimerFiresOnTheServiceThreadEvenWhenItWasIdle) {
    // Give the thread time to go idle first.
    std::this_thread::sleep_for(20ms);
    boost::asio::steady_timer timer{KernelServiceContext};
    std::promise<std::string> fired;
    timer.expires_after(5ms);
    // The handler runs on whichever thread is running the context, so the name it puts in the
    // promise shows where the timer fired. A timer error is reported as text that cannot match the
    // expected name.
    timer.async_wait([&fired](const boost::system::error_code& error) {
        fired.set_value(error ? "error" : CurrentThreadName());
    });
    // The wake-up follows async_wait so that the wait is already queued when the service looks for
    // work.
    WakeKernelService();
    // Taking the future after the wake-up loses nothing: the promise keeps the value even if the
    // handler has already run.
    auto result = fired.get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    // Thread names are cut to 15 characters by the host.
    EXPECT_EQ(result.get(), std::string{"Orvane:KernelServiceThread"}.substr(0, 15));
}

TEST_F(KernelService, WorkArmedWhileARunEndsIsNeverLeftWaiting) {
    // Each timer is armed as soon as the previous one has run, so that the run that ran it is
    // often just ending: its wake-up must not be lost.
    for (int i = 0; i < 3000; ++i) {
        boost::asio::steady_timer timer{KernelServiceContext};
        std::promise<void> fired;
        // A zero delay makes the timer due at once, which keeps each round short and brings the
        // next arming close to the end of the previous run.
        timer.expires_after(0ms);
        timer.async_wait([&fired](const boost::system::error_code&) { fired.set_value(); });
        WakeKernelService();
        // ASSERT leaves the test at the first lost wake-up, so a failure costs one five-second
        // wait and not one for each remaining round.
        ASSERT_EQ(fired.get_future().wait_for(5s), std::future_status::ready) << "round " << i;
    }
}

TEST_F(KernelService, AStartedAgainServiceStillRunsTimers) {
    // The suite set-up has already started the service, so this is a second start; it must leave
    // the context able to run handlers.
    StartKernelService();
    boost::asio::steady_timer timer{KernelServiceContext};
    std::promise<void> fired;
    timer.expires_after(1ms);
    timer.async_wait([&fired](const boost::system::error_code&) { fired.set_value(); });
    WakeKernelService();
    EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
}

class KernelMisc : public KernelTest::FileCallsTest {};

TEST_F(KernelMisc, VersionAndProcessRecords) {
    OrbisKernelSwVersion version{};
    // The size is a marker: the call fills in the text and number but must leave this field as the
    // caller set it.
    version.size = 77;
    EXPECT_EQ(sceKernelGetSystemSwVersion(&version), ORBIS_OK);
    EXPECT_STREQ(version.text, "14.008.001");
    EXPECT_EQ(version.version, 0x14008001u);
    EXPECT_EQ(version.size, 77u);
    EXPECT_EQ(sceKernelGetSystemSwVersion(nullptr), ORBIS_OK);

    std::uint32_t allowed = 0;
    EXPECT_EQ(sceKernelGetAllowedSdkVersionOnSystem(&allowed), ORBIS_OK);
    EXPECT_EQ(allowed, 0x14008FFFu);
    // A null output pointer is an error here, while the version call above accepts one and reports
    // success.
    EXPECT_EQ(sceKernelGetAllowedSdkVersionOnSystem(nullptr), ORBIS_KERNEL_ERROR_EINVAL);

    OrbisKernelAppInfo app;
    // The fill pattern separates written fields from untouched ones: the refused call must leave
    // word44 at 0xABABABAB, and the successful one must also clear the reserved bytes.
    std::memset(&app, 0xAB, sizeof(app));
    EXPECT_EQ(sceKernelGetAppInfo(0, &app), ORBIS_KERNEL_ERROR_EPERM);
    EXPECT_EQ(app.word44, 0xABABABABu);
    EXPECT_EQ(sceKernelGetAppInfo(GuestProcessId, nullptr), ORBIS_OK);
    EXPECT_EQ(sceKernelGetAppInfo(GuestProcessId, &app), ORBIS_OK);
    EXPECT_EQ(app.word44, 1u);
    EXPECT_EQ(app.reserved0[0], 0);
    EXPECT_EQ(app.reserved2[23], 0);

    OrbisKernelAuthInfo auth;
    std::memset(&auth, 0xCD, sizeof(auth));
    // Process 0 is accepted here, though sceKernelGetAppInfo refuses it. This call also reports
    // failure as -1 with errno set, not as a status code.
    EXPECT_EQ(get_authinfo(0, &auth), 0);
    EXPECT_EQ(auth.capabilities, 0x2000000000000000ull);
    EXPECT_EQ(auth.reserved0, 0u);
    EXPECT_EQ(auth.reserved1[119], 0);
    EXPECT_EQ(get_authinfo(GuestProcessId, &auth), 0);
    EXPECT_EQ(get_authinfo(5, &auth), -1);
    EXPECT_EQ(Errno(), POSIX_ESRCH);
    // A null record gives EPERM even with an accepted process id.
    EXPECT_EQ(get_authinfo(0, nullptr), -1);
    EXPECT_EQ(Errno(), POSIX_EPERM);

    for (const auto& [pid, expected] :
         {std::pair{-1, ORBIS_OK}, std::pair{0, ORBIS_OK}, std::pair{GuestProcessId, ORBIS_OK},
          std::pair{1, ORBIS_KERNEL_ERROR_ESRCH}}) {
        EXPECT_EQ(sceKernelGetProcessType(pid), expected) << pid;
    }
}

TEST_F(KernelMisc, TitleWorkaroundBitsEndAt57) {
    // The flags are read from the second word, where only bits 57 and 0 are set. Bit 1 therefore
    // answers 0 below, although the first word has every bit set.
    const std::uint64_t record[2] = {~0ull, (1ull << 57) | 1};
    std::uint32_t enabled = 9;
    EXPECT_EQ(sceKernelTitleWorkaroundIsEnabled(record, 57, &enabled), ORBIS_OK);
    EXPECT_EQ(enabled, 1u);
    EXPECT_EQ(sceKernelTitleWorkaroundIsEnabled(record, 1, &enabled), ORBIS_OK);
    EXPECT_EQ(enabled, 0u);
    // Resetting the marker shows that a rejected bit number leaves the output alone; 58 is the
    // first one past the end.
    enabled = 9;
    EXPECT_EQ(sceKernelTitleWorkaroundIsEnabled(record, 58, &enabled), ORBIS_KERNEL_ERROR_EINVAL);
    EXPECT_EQ(enabled, 9u);
    EXPECT_EQ(sceKernelTitleWorkaroundIsEnabled(nullptr, 0, &enabled), ORBIS_KERNEL_ERROR_EFAULT);
    EXPECT_EQ(sceKernelTitleWorkaroundIsEnabled(record, 0, nullptr), ORBIS_KERNEL_ERROR_EFAULT);
}

TEST_F(KernelMisc, SysconfAnswersItsTableAndZeroWithALogLineElsewhere) {
    // The pairs are a sysconf name and its answer. For 5 and 95 the answer is itself -1, which a
    // caller can tell from a failure only by errno.
    const std::pair<int, std::int64_t> cases[] = {
        {0, 131072},      {1, 0x588BC000}, {4, 1604},
        {5, -1},          {6, 6},          {8, 1},
        {11, 200809},     {22, 200809},    {25, 0},
        {26, 2147483647}, {29, 200809},    {30, 16384},
        {47, 16384},      {36, 99},        {37, 2048},
        {40, 2},          {85, 294912},    {86, 0x1A078630B2DD7},
        {89, 700},        {95, -1},        {41, 0},
        {82, 0},          {96, 0},         {-1, 0},
    };
    *__Error() = 0;
    for (const auto& [name, value] : cases) {
        EXPECT_EQ(posix_sysconf(name), value) << name;
    }
    // Errno was cleared before the loop, so this proves that neither the -1 answers nor the
    // unknown names set it.
    EXPECT_EQ(Errno(), 0);
    EXPECT_TRUE(LoggedContains("unhandled 41"));
    EXPECT_FALSE(LoggedContains("unhandled 40"));
    // The same page size that names 30 and 47 report above.
    EXPECT_EQ(posix_getpagesize(), 16384);
}

TEST_F(KernelMisc, IdentifiersAndByteOrder) {
    std::uint8_t first[16] = {};
    std::uint8_t second[16] = {};
    EXPECT_EQ(sceKernelUuidCreate(first), ORBIS_OK);
    EXPECT_EQ(sceKernelUuidCreate(second), ORBIS_OK);
    EXPECT_NE(std::memcmp(first, second, sizeof(first)), 0);
    // A version 1 or 4 UUID of the standard variant.
    EXPECT_TRUE((first[6] >> 4) == 4 || (first[6] >> 4) == 1);
    // The variant sits in the top two bits of byte 8 and must be binary 10, so values from 0x80 to
    // 0xBF pass.
    EXPECT_EQ(first[8] & 0xC0, 0x80);
    EXPECT_EQ(sceKernelUuidCreate(nullptr), ORBIS_KERNEL_ERROR_EINVAL);

    std::uint8_t open_id[16] = {};
    EXPECT_EQ(sceKernelGetOpenPsId(open_id), ORBIS_OK);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(open_id[i], i + 1);
    }
    // The plain errno number, not a status code.
    EXPECT_EQ(sceKernelGetOpenPsId(nullptr), 22);

    // The byte order is really reversed, as network order is big-endian and the guest's is
    // little-endian.
    EXPECT_EQ(posix_htonl(0x11223344u), 0x44332211u);
    EXPECT_EQ(posix_htons(0x1122), 0x2211u);
    EXPECT_STREQ(sceKernelGetFsSandboxRandomWord(), "sys");
}

// A device that answers the request's first argument, or the status code it is given.
class EchoDevice final : public Core::Devices::BaseDevice {
public:
    std::int64_t ioctl(std::uint64_t cmd, std::va_list args) override {
        // The argument is read as a long, so callers must pass one; hence the L suffix on the
        // values given to posix_ioctl below.
        const long first = va_arg(args, long);
        return cmd == 1 ? first : static_cast<std::int64_t>(ORBIS_KERNEL_ERROR_EBUSY);
    }
};

TEST_F(KernelMisc, IoctlReachesDevicesOnlyAndTurnsTheirCodesIntoErrno) {
    // The device record is built by hand and put straight into the handle table, which lets
    // posix_ioctl find it by descriptor without any path being opened.
    auto record = std::make_shared<Core::FileSys::File>();
    record->type = Core::FileSys::FileType::Device;
    record->is_opened = true;
    record->device = std::make_shared<EchoDevice>();
    auto* const handles = Core::FileSys::HandleTable::GetInstance();
    const int device = handles->CreateHandle(record);
    EXPECT_EQ(posix_ioctl(device, 1, 4242L), 4242);
    // Request 2 makes the device return a negative status code, which the caller sees as -1 with
    // the matching errno.
    EXPECT_EQ(posix_ioctl(device, 2, 0L), -1);
    EXPECT_EQ(Errno(), POSIX_EBUSY);
    // The handle table is a shared instance, so the hand-made entry is removed before the test
    // goes on.
    handles->DeleteHandle(device);

    // No create flag is given, so the file has to exist already.
    const int file = posix_open("/data/file.txt", ORBIS_O_RDONLY, 0);
    ASSERT_GE(file, 0);
    EXPECT_EQ(posix_ioctl(file, 1, 0L), -1);
    EXPECT_EQ(Errno(), POSIX_ENOTTY);
    EXPECT_TRUE(LoggedContains("file->type != Device"));
    EXPECT_EQ(posix_close(file), 0);
    // The same descriptor now gives EBADF, not ENOTTY: once closed, it has no file whose type
    // could be checked.
    EXPECT_EQ(posix_ioctl(file, 1, 0L), -1);
    EXPECT_EQ(Errno(), POSIX_EBADF);
    // A device's own answer passes unchanged: /dev/null accepts every request.
    const int null_device = posix_open("/dev/null", ORBIS_O_RDONLY, 0);
    ASSERT_GE(null_device, 0);
    EXPECT_EQ(posix_ioctl(null_device, 0x1234, 0L), 0);
    EXPECT_EQ(posix_close(null_device), 0);
}

TEST_F(KernelMisc, SocketEntryPointsAnswerWithTheKernelsConventions) {
    Libraries::Net::InstallKernelIntegration();
    std::int32_t* const net_errno = Libraries::Net::sceNetErrnoLoc();
    *net_errno = 77;
    // Type 2 asks for a datagram socket, which the listen and send failures below depend on.
    const int s = Libraries::Net::KernelSocketEx("named", 2, 2, 0);
    ASSERT_GE(s, 0);
    // A datagram socket cannot listen, and has nobody to send to.
    *__Error() = 0;
    EXPECT_EQ(Libraries::Net::KernelListen(s, 5), -1);
    EXPECT_EQ(Errno(), 45);
    EXPECT_EQ(Libraries::Net::KernelSendTo(s, "x", 1, 0, nullptr, 0), -1);
    EXPECT_EQ(Errno(), 39);
    std::uint8_t name[16] = {16, 2};
    std::uint32_t length = 3;
    // The length of 3 is too short for the 16-byte address, so bind fails with 22, the
    // invalid-argument number.
    EXPECT_EQ(Libraries::Net::KernelBind(s, name, length), -1);
    EXPECT_EQ(Errno(), 22);
    // The net errno of the thread is never touched by the kernel's calls.
    EXPECT_EQ(*net_errno, 77);
    // A stream socket (type 1) cannot use protocol 17, UDP, so creation itself fails.
    EXPECT_EQ(Libraries::Net::KernelSocket(2, 1, 17), -1);
    EXPECT_EQ(Errno(), 41);
    EXPECT_EQ(*net_errno, 77);
    // Through the network library the same failure sets both.
    EXPECT_EQ(Libraries::Net::sceNetSocket(nullptr, 2, 1, 17), static_cast<int>(0x80410129));
    // The status returned above carries the same number in its low byte: 0x29 is 41.
    EXPECT_EQ(*net_errno, 41);
    EXPECT_EQ(Errno(), 41);
    EXPECT_EQ(posix_close(s), 0);
    EXPECT_EQ(posix_htons(0x1234), 0x3412u);
    EXPECT_EQ(posix_htonl(0x01020304), 0x04030201u);
}

TEST_F(KernelMisc, RegistrationExportsTheEnvironmentAndProgramNameAsVariables) {
    Core::Loader::SymbolsResolver resolver;
    RegisterLib(&resolver);
    const auto* environ_record = resolver.FindSymbol("+2thxYZ4syk", "libkernel", "libkernel");
    const auto* progname_record = resolver.FindSymbol("djxxOmW6-aw", "libkernel", "libkernel");
    const auto* guard_record = resolver.FindSymbol("f7uOxY9mM1U", "libkernel", "libkernel");
    ASSERT_NE(environ_record, nullptr);
    ASSERT_NE(progname_record, nullptr);
    ASSERT_NE(guard_record, nullptr);
    // These exports are data, so each record must be marked as an object and its address is that
    // of a variable, not of code to call.
    for (const auto* record : {environ_record, progname_record, guard_record}) {
        EXPECT_EQ(record->type, Core::Loader::SymbolType::Object);
    }

    // The entries are written after registration and read back through the export, which shows
    // that the variable points at this live list. A null entry ends it.
    const auto guest_environ = GuestEnvironment();
    guest_environ[0] = "ORVANE_A=1";
    guest_environ[1] = nullptr;
    // The record holds the address of the environment variable, which itself points to the list,
    // so one dereference comes before the indexing.
    const auto* const* environ_variable =
        reinterpret_cast<const char* const* const*>(environ_record->virtual_address);
    EXPECT_STREQ((*environ_variable)[0], "ORVANE_A=1");
    EXPECT_EQ((*environ_variable)[1], nullptr);
    // Emptying the list again keeps this entry from reaching later tests in the process.
    guest_environ[0] = nullptr;

    EXPECT_STREQ(*reinterpret_cast<const char* const*>(progname_record->virtual_address),
                 "eboot.bin");
    EXPECT_NE(*reinterpret_cast<const std::uint64_t*>(guard_record->virtual_address), 0u);
}

TEST(KernelMiscDeathTest, AFailedStackGuardEndsTheProcess) {
    // The call runs in a child process, so its death does not end the test run.
    EXPECT_DEATH(__stack_chk_fail(), "");
}

} // namespace
