#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"
#include "core/emulator_settings.h"
#include "core/entry.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "core/memory.h"
#include "core/tls.h"

namespace ExecuteTestDetail {

// What the guest's finish call saw on the thread it ran on.
struct FinishSeen {
    int code = -1;
    Libraries::Kernel::Pthread* record = nullptr;
    std::string record_name;
    std::string host_name;
    std::uint64_t gs_tcb = 0;
};

std::mutex g_mutex;
std::condition_variable g_cv;
std::optional<FinishSeen> g_finish;

// Registered ahead of the test library's own finish, so it wins the NID. The entry has nowhere
// to return to: the thread leaves the way a console thread does.
void FinishOnGuestThread(int code) {
    FinishSeen seen;
    seen.code = code;
    seen.record = Libraries::Kernel::current_thread;
    if (seen.record != nullptr) {
        seen.record_name = seen.record->name;
    }
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    seen.host_name = name;
    seen.gs_tcb = reinterpret_cast<std::uint64_t>(Core::GetTcbBase());
    {
        std::scoped_lock lk{g_mutex};
        g_finish = seen;
    }
    g_cv.notify_all();
    if (seen.record != nullptr) {
        Libraries::Kernel::posix_pthread_exit(nullptr);
    }
    // Not a kernel thread: returning would crash the entry, so park until the process ends.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours{1});
    }
}

// Served libraries as the program registers them, and the executable in slot 0.
Core::Module* LoadEntryExecutable() {
    Core::Linker& linker = Core::Linker::Instance();
    Core::Loader::SymbolsResolver* const sym = &linker.GetHLESymbols();
    static const std::string finish_nid = Core::AeroLib::NidFromName(LoaderTest::TestFinishName);
    LIB_FUNCTION(sym, finish_nid.c_str(), LoaderTest::TestLibraryName, 1,
                 LoaderTest::TestLibraryName, FinishOnGuestThread);
    LoaderTest::RegisterTestLib(sym);
    Libraries::InitHLELibs(sym);
    if (linker.LoadHostModule(std::string(ORVANE_GUEST_DIR) + "/entry_exe.elf") != 0) {
        return nullptr;
    }
    return linker.GetExecutable();
}

std::optional<FinishSeen> WaitForFinish() {
    std::unique_lock lk{g_mutex};
    g_cv.wait_for(lk, std::chrono::seconds{30}, [] { return g_finish.has_value(); });
    return g_finish;
}

struct RegionCase {
    bool neo_mode;
    int extra_dmem_mb;
    int extra_fmem_mb;
    std::uint64_t direct_size;
    std::uint64_t flexible_size;
};

constexpr std::uint64_t MiB = 1024 * 1024;

class LinkerExecuteTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(LinkerExecuteTest, StartsGameMainOnAKernelThread) {
    const RegionCase& param = GetParam();
    const auto settings = EmulatorSettingsImpl::GetInstance();
    settings->general.neo_mode.value = param.neo_mode;
    settings->general.extra_dmem_in_mbytes.value = param.extra_dmem_mb;
    settings->general.extra_fmem_in_mbytes.value = param.extra_fmem_mb;

    Core::Module* const module = LoadEntryExecutable();
    ASSERT_NE(module, nullptr);
    const std::vector<std::string> args{"eboot.bin", "-x"};
    ASSERT_TRUE(Core::Linker::Instance().Execute(args));

    const std::optional<FinishSeen> seen = WaitForFinish();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->code, 0);
    ASSERT_NE(seen->record, nullptr);
    EXPECT_EQ(seen->record_name, "Game:Main");
    EXPECT_EQ(seen->host_name, "Game:Main");
    const auto record_tcb = reinterpret_cast<std::uint64_t>(seen->record->tcb);
    EXPECT_EQ(seen->gs_tcb, record_tcb);

    // argc, RDI == RSP, RSP mod 16, RBP, first letters, nulls after argv, the thread-local
    // counter (5 + argc) and its address in the executable's static block below the TCB.
    const std::vector<std::uint64_t> expected{
        2, 1, 8, 0, 'e', '-', 1, 7, record_tcb - module->tls.offset};
    EXPECT_EQ(LoaderTest::Reported(), expected);
    EXPECT_EQ(Core::GetEntryArgc(), 2);

    Core::MemoryManager& memory = Core::MemoryManager::Instance();
    EXPECT_EQ(memory.GetTotalDirectSize(), param.direct_size);
    EXPECT_EQ(memory.GetTotalFlexibleSize(), param.flexible_size);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, LinkerExecuteTest,
    ::testing::Values(RegionCase{false, 64, 32, Core::RetailDirectMemorySize + 64 * MiB,
                                 Core::DefaultFlexibleMemorySize + 32 * MiB},
                      RegionCase{true, 0, 0, Core::EnhancedDirectMemorySize,
                                 Core::DefaultFlexibleMemorySize},
                      // A negative extra would wrap the size: it counts as none.
                      RegionCase{false, -16, -16, Core::RetailDirectMemorySize,
                                 Core::DefaultFlexibleMemorySize}));

TEST(LinkerExecute, RefusesWithoutAnExecutable) {
    Core::Linker& linker = Core::Linker::Instance();
    if (linker.GetModuleCount() != 0) {
        GTEST_SKIP() << "needs a process of its own";
    }
    const std::vector<std::string> args{"eboot.bin"};
    EXPECT_FALSE(linker.Execute(args));
    std::scoped_lock lk{g_mutex};
    EXPECT_FALSE(g_finish.has_value());
}

} // namespace ExecuteTestDetail
