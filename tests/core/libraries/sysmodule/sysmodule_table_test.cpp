// The module table on the host: its shape, the ids withdrawn by SDK version, file names of the
// model variants, the name hiding, and the start-up preload with its fatal paths.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/file_sys/fs.h"
#include "core/libraries/sysmodule/sysmodule.h"
#include "core/libraries/sysmodule/sysmodule_internal.h"
#include "core/loader/symbol_stubs.h"
#include "support/crash_test_support.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::SysModule;
using Libraries::ORBIS_OK;

// Checks the module table and the functions that read and change it, on the host with no game
// running. The state involved is process-wide: the version SetSdkVersion writes into the ElfInfo
// singleton, the table rows, the handle counter, the mounts and the mode settings. A version stays
// set until the next call, so each test that depends on one sets it or gets it from the
// SysmoduleHost fixture. The row test expects untouched handles and counts, so a test that loads
// modules has to put the rows back.
void SetSdkVersion(std::uint32_t version) {
    Common::ElfInfo& info = Common::ElfInfo::Instance();
    info.initialized = true;
    info.compiled_sdk_version = version;
}

TEST(SysmoduleTable, HoldsTheConsolesRowsWithTheirKindsAndLists) {
    int named = 0;
    int game_libraries = 0;
    int debug = 0;
    for (const SysmoduleEntry& entry : g_module_table) {
        // A bool adds as 0 or 1, so each sum is the number of rows that match.
        named += entry.name != nullptr;
        game_libraries += (entry.flags & FlagGameLibrary) != 0;
        debug += (entry.flags & FlagDebug) != 0;
        EXPECT_EQ(entry.handle, -1);
        EXPECT_EQ(entry.loaded, 0);
        if (entry.dependency_count > 0) {
            // A dependency list starts with its own row. The pointer difference is the row's
            // index, so the 75 entries of row 291 must begin with 291. Rows with a count of 0,
            // such as row 1, have no first entry to look at.
            EXPECT_EQ(entry.dependencies[0], &entry - g_module_table.data());
        }
    }
    EXPECT_EQ(named, 293);
    EXPECT_EQ(game_libraries, 15);
    EXPECT_EQ(debug, 9);
    EXPECT_STREQ(g_module_table[309].name, "libSceNpAuthAuthorizedAppDialog");
    // A row's index is not its id: row 309 holds 0x139, which is 313.
    EXPECT_EQ(g_module_table[309].id, 0x139u);
    EXPECT_EQ(g_module_table[13].flags, FlagNeoMode);
    EXPECT_EQ(g_module_table[105].flags, FlagNeoModel);
    EXPECT_EQ(g_module_table[1].dependency_count, 0u);
    EXPECT_EQ(g_module_table[291].dependency_count, 75u);
    EXPECT_EQ(g_module_table[0].name, nullptr);
    EXPECT_EQ(kPreloadModules.front(), 1);
    EXPECT_EQ(kPreloadModules.back(), 30);
}

// A module id, the SDK version of the game that asks for it, and the status validateModuleId must
// return for the two.
struct WithdrawnCase {
    std::uint32_t id;
    std::uint32_t sdk_version;
    std::int32_t status;
};

class SysmoduleWithdrawn : public ::testing::TestWithParam<WithdrawnCase> {};

TEST_P(SysmoduleWithdrawn, DependsOnTheGamesSdkVersion) {
    SetSdkVersion(GetParam().sdk_version);
    EXPECT_EQ(validateModuleId(GetParam().id), GetParam().status);
}

// Each withdrawn id is tried on both sides of its limit: 0x80 passes at 0x02FFFFFF and is refused
// at 0x03000000, so a comparison that is off by one fails one of the pair. 0x80000000, nothing but
// the top bit, is refused even under the lowest version listed.
INSTANTIATE_TEST_SUITE_P(
    Ids, SysmoduleWithdrawn,
    ::testing::Values(WithdrawnCase{0x80, 0x02FFFFFF, ORBIS_OK},
                      WithdrawnCase{0x80, 0x03000000, ORBIS_SYSMODULE_INVALID_ID},
                      WithdrawnCase{0xB0, 0x06FFFFFF, ORBIS_OK},
                      WithdrawnCase{0xB0, 0x07000000, ORBIS_SYSMODULE_INVALID_ID},
                      WithdrawnCase{0xB8, 0x074FFFFF, ORBIS_OK},
                      WithdrawnCase{0xB8, 0x07500000, ORBIS_SYSMODULE_INVALID_ID},
                      WithdrawnCase{0x80000000, 0x01000000, ORBIS_SYSMODULE_INVALID_ID},
                      // Unknown ids pass here; the load refuses them.
                      WithdrawnCase{0x4321, 0x01000000, ORBIS_OK}),
    [](const ::testing::TestParamInfo<WithdrawnCase>& info) {
        // Test names may hold only letters, digits and underscores and must differ, so id and
        // version are joined in hex: the first case becomes Id80Sdk2FFFFFF. The longest possible
        // name has 2 + 8 + 3 + 8 = 21 characters and fits the buffer.
        char name[40];
        std::snprintf(name, sizeof(name), "Id%XSdk%X", info.param.id, info.param.sdk_version);
        return std::string(name);
    });

// Nothing loaded and no handle handed out, as in a fresh process.
void ForgetLoads() {
    std::scoped_lock lk{g_module_mutex};
    for (SysmoduleEntry& entry : g_module_table) {
        entry.handle = -1;
        entry.loaded = 0;
    }
    // Without this, handle numbers would depend on the tests that ran before, and the comparisons
    // with kFirstModuleHandle would fail.
    g_next_module_handle = kFirstModuleHandle;
}

// Starts each test with no module loaded and a temporary folder as /app0. The SDK version lies
// past the limit of id 0x80 and before that of 0xB0, so a test that needs 0x80 sets an older one
// itself.
class SysmoduleHost : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        ForgetLoads();
        SetSdkVersion(0x04508101);
        Core::FileSys::MntPoints::GetInstance()->Mount(tmp.path(), "/app0", true);
    }
    void TearDown() override {
        Core::FileSys::MntPoints::GetInstance()->Unmount("/app0");
        // The settings outlive the test, and a mode left on would change what later tests load.
        // Resetting them here also covers a test that left early through a failed ASSERT.
        const auto settings = EmulatorSettingsImpl::GetInstance();
        settings->general.dev_kit_mode.value = false;
        settings->general.neo_mode.value = false;
        ForgetLoads();
        LoggedTest::TearDown();
    }
};

TEST_F(SysmoduleHost, AnOldGameLoadsJsonAndHearsThereIsNoServedLibrary) {
    SetSdkVersion(0x02000000);
    ASSERT_EQ(validateModuleId(0x80), ORBIS_OK);
    EXPECT_EQ(loadModule(0x80, 0, nullptr, nullptr), ORBIS_OK);
    // A library that nothing serves still loads with ORBIS_OK and takes a handle; the log line is
    // the one sign of it.
    EXPECT_TRUE(LoggedContains("No HLE available for libSceJson.sprx module"));
    std::int32_t handle = -1;
    EXPECT_EQ(getModuleHandle(0x80, &handle), ORBIS_OK);
    EXPECT_EQ(handle, kFirstModuleHandle);
}

TEST_F(SysmoduleHost, TheGraphicsDriverVariantOfAnEnhancedDevelopmentKitIsMarkedLoadedSilently) {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    settings->general.dev_kit_mode.value = true;
    settings->general.neo_mode.value = true;
    Common::ElfInfo::Instance().psf_attributes = 0x800000;
    // Starts at -1, so the 0 expected below proves that the load wrote it.
    std::int32_t result = -1;
    EXPECT_EQ(loadModuleInternal(13, 0, nullptr, &result), ORBIS_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_module_table[13].loaded, 1);
    EXPECT_EQ(g_module_table[13].handle, kFirstModuleHandle);
    EXPECT_FALSE(LoggedContains("libSceGnmDriver"));
    // A debug module is loadable on a development kit.
    EXPECT_EQ(validateModuleId(0x80000025), ORBIS_OK);
}

TEST_F(SysmoduleHost, UnloadCheckAnswersForPreloadedAndMissingNeeds) {
    // Preloaded once: answered at once, whatever it needs.
    g_module_table[26].loaded = 1; // libSceSystemService, which needs RegMgr and Ipmi
    EXPECT_EQ(unloadModule(0x80000010, nullptr), ORBIS_OK);
    // With a count of 2 the shortcut for a single load no longer applies and the needs are looked
    // at. Rows 8 and 6 still have a count of 0, so the answer is NOT_LOADED until both are set to
    // 1 below.
    g_module_table[26].loaded = 2;
    EXPECT_EQ(unloadModule(0x80000010, nullptr), ORBIS_SYSMODULE_NOT_LOADED);
    g_module_table[8].loaded = 1;
    g_module_table[6].loaded = 1;
    std::int32_t result = -1;
    EXPECT_EQ(unloadModule(0x80000010, &result), ORBIS_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(unloadModule(0, nullptr), ORBIS_SYSMODULE_INVALID_ID);
}

// Every load waits for the module lock, the GPU-exception module's too: while another thread
// holds it, the load neither finishes nor touches the table.
TEST_F(SysmoduleHost, TheGpuExceptionModuleWaitsForTheModuleLock) {
    constexpr std::uint32_t GpuException = 0x80000039;
    SysmoduleEntry& row = g_module_table[168];
    ASSERT_STREQ(row.name, "libSceGpuException");
    // Copied before the load and written back at the end, together with the handle counter, so the
    // test leaves no trace in the table.
    const SysmoduleEntry before = row;
    const std::int32_t next_handle = g_next_module_handle;
    const std::int32_t loads_before = row.loaded;
    std::unique_lock held{g_module_mutex};
    // The async policy matters: a deferred call would not start before get(), and wait_for would
    // report deferred instead of timeout.
    auto load = std::async(std::launch::async,
                           [] { return sceSysmoduleLoadModuleInternal(GpuException); });
    EXPECT_EQ(load.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(row.loaded, loads_before);
    // Must come before get(), or this thread would wait for the load while the load waits for the
    // lock.
    held.unlock();
    EXPECT_EQ(load.get(), ORBIS_OK);
    EXPECT_EQ(row.loaded, loads_before + 1);
    row = before;
    g_next_module_handle = next_handle;
}

// The ending counts for some names: libSceFace is hidden as .prx and kept as .sprx, while libc is
// hidden with either.
TEST(SysmoduleNames, OnlyTheGamesOwnLibraryFilesAreHidden) {
    const struct {
        const char* name;
        bool hidden;
    } cases[] = {
        {"libSceFace.prx", true},   {"libc.prx", true},          {"libc.sprx", true},
        {"libSceFios2.sprx", true}, {"libSceFontGsm.prx", true}, {"libSceFace.sprx", false},
        {"libSceNet.prx", false},   {"eboot.bin", false},        {"libSceNpToolkit2.prx", true}};
    for (const auto& c : cases) {
        char name[256] = {};
        // Copying at most 255 characters into a zeroed buffer keeps a NUL at the end. A hidden
        // name is then seen as an empty string.
        std::strncpy(name, c.name, sizeof(name) - 1);
        hideGameLibraryName(name);
        EXPECT_EQ(name[0] == 0, c.hidden) << c.name;
    }
    // A name filling all 256 bytes has no NUL: it is compared within them.
    char full[256];
    std::memset(full, 'a', sizeof(full));
    hideGameLibraryName(full);
    EXPECT_EQ(full[255], 'a');
}

TEST_F(SysmoduleHost, PreloadPassesOverMissingRuntimeModulesTheGameDoesNotUse) {
    EXPECT_EQ(preloadModulesForLibkernel(), ORBIS_OK);
    // A row can count as loaded and still have no handle. Row 1 does, which is why the first
    // handle number is left for row 5.
    EXPECT_EQ(g_module_table[1].loaded, 1);
    EXPECT_EQ(g_module_table[1].handle, -1);
    EXPECT_EQ(g_module_table[3].loaded, 0);
    EXPECT_EQ(g_module_table[4].loaded, 0);
    // Served rows take handles; debug rows, disc map (SDK 2.00 on) and the 7.x rows do not.
    EXPECT_EQ(g_module_table[5].handle, kFirstModuleHandle);
    EXPECT_EQ(g_module_table[18].loaded, 0);
    EXPECT_EQ(g_module_table[34].loaded, 0);
    EXPECT_EQ(g_module_table[37].loaded, 1);
    EXPECT_EQ(g_module_table[40].loaded, 0);
    EXPECT_FALSE(LoggedContains("expect crashes"));
}

// The preload ends the process when the game imports its own runtime module and the file is
// not there.
TEST(SysmodulePreload, AGameThatUsesItsOwnLibcOrFios2CannotRunWithoutIt) {
    SetSdkVersion(0x04508101);
    ::Test::TempDir game;
    // Pairs the flag that says the game imports the module with the message its absence must log.
    const struct {
        bool* needed;
        const char* message;
    } cases[] = {{&g_libc_needed, "libc.prx cannot be loaded, but the guest attempted to use it"},
                 {&g_fios2_needed, "libSceFios2.prx cannot be loaded, but the guest attempted"}};
    for (const auto& c : cases) {
        ::Test::TempDir logs;
        // The statement runs in a child process, so the flag, the mount and the fatal signal do
        // not reach this one. Each case has its own log folder and cannot find the message of the
        // case before.
        EXPECT_EXIT(
            {
                ::Test::DisableCoreDumps();
                ::Test::StartLogIn(logs.path());
                Core::FileSys::MntPoints::GetInstance()->Mount(game.path(), "/app0", true);
                *c.needed = true;
                preloadModulesForLibkernel();
            },
            testing::KilledBySignal(SIGTRAP), "");
        // The child has died by now, so the message must have reached the file before the trap.
        EXPECT_NE(::Test::ReadFile(logs / "log.txt").find(c.message), std::string::npos);
    }
}

} // namespace
