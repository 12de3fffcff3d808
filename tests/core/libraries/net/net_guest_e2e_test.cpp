// Guest code using the network library: a converted executable whose functions call the
// exports through imports bound by NID, in a network namespace with only loopback.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "support/logged_test.h"

namespace {

std::string GuestExecutable() {
    return std::string(ORVANE_GUEST_DIR) + "/net_exe.elf";
}

class GuestNet : public ::Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        Common::ElfInfo::Instance().compiled_sdk_version =
            Common::ElfInfo::ReadCompiledSdkVersion(GuestExecutable());
        EmulatorSettingsImpl::GetInstance();
        // As the emulator does: descriptors 0 to 2 are the standard streams.
        Core::FileSys::HandleTable::GetInstance()->CreateStdHandles();
        Core::Linker& linker = Core::Linker::Instance();
        Core::Loader::SymbolsResolver* const sym = &linker.GetHLESymbols();
        LoaderTest::RegisterTestLib(sym);
        // As the start-up does: the kernel first, which gives net objects kernel descriptors.
        Libraries::InitHLELibs(sym);
        handle = linker.LoadHostModule(GuestExecutable());
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(linker.Relocate(linker.GetModule(handle)));
    }

    void SetUp() override {
        ASSERT_GE(handle, 0);
        LoggedTest::SetUp();
        LoaderTest::ResetTestLib();
    }

    template <typename Fn>
    static Fn* Guest(const char* name) {
        const std::uint64_t address = Core::Linker::Instance().DlSym(handle, name);
        EXPECT_NE(address, 0u) << name;
        return reinterpret_cast<Fn*>(address);
    }

    static inline std::int32_t handle = -1;
};

TEST_F(GuestNet, DatagramsWaitedForOnAnEpoll) {
    ASSERT_EQ(Guest<int()>("UdpThroughEpoll")(), 0);
    const std::vector<std::uint64_t> expected{5, 1, 0x1234, 5, 1, 0, 0, 0};
    EXPECT_EQ(LoaderTest::Reported(), expected);
}

TEST_F(GuestNet, StreamBetweenTwoThreads) {
    std::uint16_t port = 0;
    const std::int32_t listener = Guest<std::int32_t(std::uint16_t*)>("StreamListen")(&port);
    ASSERT_GE(listener, 0);
    ASSERT_NE(port, 0);
    std::int32_t served = -1;
    std::thread server(
        [&] { served = Guest<std::int32_t(std::int32_t)>("StreamServe")(listener); });
    const long echoed = Guest<long(std::uint16_t)>("StreamClient")(port);
    server.join();
    EXPECT_EQ(served, 5);
    // "HELLO", one byte per place.
    EXPECT_EQ(echoed, 0x48454C4C4FL);
}

TEST_F(GuestNet, AFailureReachesBothErrnos) {
    ASSERT_EQ(Guest<int()>("FailureInBothErrnos")(), 0);
    const std::vector<std::uint64_t> expected{
        static_cast<std::uint64_t>(std::int64_t{-2143223511}), 41, 41,
        static_cast<std::uint64_t>(std::int64_t{-2143223530}), 22, 0};
    EXPECT_EQ(LoaderTest::Reported(), expected);
}

// The thread's start record lives on the guest's stack until the join.
TEST_F(GuestNet, LibraryThreadsRunTheGuestsEntry) {
    ASSERT_EQ(Guest<int()>("ThreadsRunTheirEntry")(), 0);
    const std::vector<std::uint64_t> expected{0, 1, 0, 47, 0, 1, 0, 47};
    EXPECT_EQ(LoaderTest::Reported(), expected);
}

} // namespace
