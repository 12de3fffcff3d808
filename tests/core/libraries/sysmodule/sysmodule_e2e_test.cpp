// Guest code asking for system modules by id: the dependency order and handles, refusals, the
// game's own modules started from "/app0/sce_module/" (one of them calling back into the module
// library from its start routine), a served library registered on demand and reached by an
// import that first went to a stub, and the name hiding of the unwind query.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/aerolib/aerolib.h"
#include "core/file_sys/fs.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"
#include "core/libraries/sysmodule/sysmodule_internal.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "support/logged_test.h"
#include "support/own_process.h"

namespace {

using namespace Libraries::SysModule;

std::uint64_t Code(std::int32_t status) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(status));
}

const std::uint64_t Invalid = Code(ORBIS_SYSMODULE_INVALID_ID);
const std::uint64_t NotLoaded = Code(ORBIS_SYSMODULE_NOT_LOADED);
constexpr std::uint64_t Minus1 = static_cast<std::uint64_t>(-1);

std::string GuestFile(const char* name) {
    return std::string(ORVANE_GUEST_DIR) + "/" + name;
}

// One game per process, so each test runs in a process of its own: its identity, its folder
// with the given module files under "sce_module", and the executable.
class SysmoduleGuest : public Test::LoggedTest {
protected:
    void StartGame(const std::vector<std::string>& game_modules,
                   const char* module_file = "sysmodule_lib.prx") {
        const std::filesystem::path modules = tmp / "game" / "sce_module";
        std::filesystem::create_directories(modules);
        for (const std::string& name : game_modules) {
            std::filesystem::copy_file(GuestFile(module_file), modules / name);
        }
        Core::FileSys::MntPoints::GetInstance()->Mount(tmp / "game", "/app0", true);
        const std::string path = GuestFile("sysmodule_exe.elf");
        Common::ElfInfo& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.compiled_sdk_version = Common::ElfInfo::ReadCompiledSdkVersion(path);
        handle = KernelTest::LoadGuestModule(path);
        ASSERT_GE(handle, 0);
    }
    void TearDown() override {
        Core::FileSys::MntPoints::GetInstance()->Unmount("/app0");
        LoggedTest::TearDown();
    }
    std::vector<std::uint64_t> Run(const char* function) {
        LoaderTest::ResetTestLib();
        const auto entry =
            reinterpret_cast<void (*)()>(Core::Linker::Instance().DlSym(handle, function));
        EXPECT_NE(entry, nullptr) << function;
        if (entry != nullptr) {
            entry();
        }
        return LoaderTest::Reported();
    }

    std::int32_t handle = -1;
};

TEST_F(SysmoduleGuest, LoadsWhatAModuleNeedsFirstAndHandsOutHandlesFrom100) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    StartGame({});
    // libSceNpMatching2 after libSceNet, NetCtl, Ssl2, Http, NpCommon and NpManager; loading it
    // again only counts and leaves the result alone.
    const std::vector<std::uint64_t> expected{0,   0, 100,        0, 101, 0, 102, 0,
                                              103, 0, 104,        0, 105, 0, 106, //
                                              0,   0, Minus1 - 4, 0, 106};
    EXPECT_EQ(Run("run_dependency_order"), expected);
    EXPECT_TRUE(LoggedContains("Loading libSceNpMatching2"));
}

TEST_F(SysmoduleGuest, RefusesIdsThatAreZeroUnknownWithdrawnOrForDevelopmentKits) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    StartGame({});
    const std::vector<std::uint64_t> expected{
        Invalid,   Invalid,   Invalid, Invalid, Invalid, Invalid, // loads
        Invalid,   NotLoaded, Invalid,                            // lookups
        NotLoaded,                                                // unload of a module never loaded
        0,         0,         0,                                  // fiber stays loaded
        0,         0,         Invalid};                           // disc map is never unloadable
    EXPECT_EQ(Run("run_refusals"), expected);
}

TEST_F(SysmoduleGuest, StartsTheGamesOwnModulesWhoseStartMayCallTheModuleLibrary) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    StartGame({"libSceFace.prx", "libSceFaceTracker.prx"});
    // The face library's start: argument size and sum, the lookup it makes while its own load
    // holds the module lock, the unwind record's name from the kernel and hidden by the module
    // library. Then the start result, and the tracker, whose start sees the face library loaded.
    const std::vector<std::uint64_t> expected{16, 7,      NotLoaded, 0, 'l', 0, 1, //
                                              0,  516,    0,         0, 1,         //
                                              0,  Minus1, 0,         0, 'l', 0, 1, //
                                              0,  0};
    EXPECT_EQ(Run("run_game_library"), expected);
}

TEST_F(SysmoduleGuest, AMissingGameModuleFailsWithTheLinkersAnswerAndLoadsNothingAfterIt) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    StartGame({});
    const std::vector<std::uint64_t> expected{Minus1, NotLoaded, NotLoaded};
    EXPECT_EQ(Run("run_missing_game_library"), expected);
    EXPECT_TRUE(LoggedContains("Failed to load game library /app0/sce_module/libSceFace.prx"));
}

TEST_F(SysmoduleGuest, RegistersTheAvPlayerOnceAndRelinksSoAStubbedImportReachesIt) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    StartGame({});
    const std::size_t symbols_before = Core::Linker::Instance().GetHLESymbols().Size();
    std::vector<std::uint64_t> reported = Run("run_on_demand");
    const std::vector<std::uint64_t> expected{0, 0, Code(static_cast<std::int32_t>(0x806A0001u)),
                                              0};
    EXPECT_EQ(reported, expected);
    EXPECT_TRUE(LoggedContains("Registering the HLE library of libSceAvPlayer.sprx"));
    const std::size_t symbols_after = Core::Linker::Instance().GetHLESymbols().Size();
    EXPECT_GT(symbols_after, symbols_before);
    // Loaded once more: nothing registered again.
    Run("run_on_demand");
    EXPECT_EQ(Core::Linker::Instance().GetHLESymbols().Size(), symbols_after);
}

TEST_F(SysmoduleGuest, TheUnwindQueryKeepsTheExecutablesNameAndPassesKernelRefusals) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    StartGame({});
    const std::vector<std::uint64_t> expected{0, 1, Code(static_cast<std::int32_t>(0x80020016u))};
    EXPECT_EQ(Run("run_unwind"), expected);
}

std::mutex g_finish_mutex;
std::condition_variable g_finish_cv;
std::optional<int> g_finish_code;

// The entry has nowhere to return to: the thread leaves the way a console thread does.
void FinishOnGuestThread(int code) {
    {
        std::scoped_lock lk{g_finish_mutex};
        g_finish_code = code;
    }
    g_finish_cv.notify_all();
    Libraries::Kernel::posix_pthread_exit(nullptr);
}

TEST_F(SysmoduleGuest, GameMainPreloadsTheGamesOwnRuntimeModulesBeforeTheEntry) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    // Ahead of the test library's own finish, so it wins the NID.
    static const std::string finish_nid = Core::AeroLib::NidFromName(LoaderTest::TestFinishName);
    const Libraries::LibExports add{&Core::Linker::Instance().GetHLESymbols(),
                                    LoaderTest::TestLibraryName};
    add(finish_nid.c_str(), FinishOnGuestThread);
    StartGame({"libc.prx", "libSceFios2.prx"}, "sysmodule_preload_lib.prx");
    ASSERT_EQ(handle, 0);
    LoaderTest::ResetTestLib();
    ASSERT_TRUE(Core::Linker::Instance().Execute(std::vector<std::string>{"eboot.bin"}));
    {
        std::unique_lock lk{g_finish_mutex};
        ASSERT_TRUE(g_finish_cv.wait_for(lk, std::chrono::seconds{60},
                                         [] { return g_finish_code.has_value(); }));
    }
    // Fios2 comes before libc in the preload order; the game's entry runs after both.
    EXPECT_EQ(LoaderTest::Reported(), (std::vector<std::uint64_t>{'S', 'c', 'E'}));
    EXPECT_EQ(g_module_table[4].loaded, 1);
    EXPECT_GE(g_module_table[4].handle, 0);
    EXPECT_LT(g_module_table[4].handle, 100);
    EXPECT_EQ(g_module_table[1].loaded, 1);
}

} // namespace
