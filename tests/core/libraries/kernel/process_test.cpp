// The process calls the game makes before and around its modules: the console model, the SDK
// version, and the answers of the module calls to bad records, handles and addresses. Loading
// real modules needs the process-wide memory manager: see the guest module tests.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/process.h"
#include "core/module.h"
#include "support/logged_test.h"

namespace {

using namespace Libraries::Kernel;
using Libraries::ORBIS_OK;

// Fixture for calls whose answers come from process-wide state: the emulator settings and the
// ElfInfo singleton. Tests overwrite both directly, so SetUp saves what they may change and
// TearDown puts it back; a test that changes another setting must have it saved here too.
class ProcessCalls : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        settings = EmulatorSettingsImpl::GetInstance();
        saved_neo = settings->general.neo_mode.value;
        saved_dev_kit = settings->general.dev_kit_mode.value;
        // The copy is taken before initialized is set, so TearDown also restores the earlier value
        // of that flag.
        info = Common::ElfInfo::Instance();
        Common::ElfInfo::Instance().initialized = true;
    }
    // The base TearDown runs last, mirroring SetUp, where the base part runs first.
    void TearDown() override {
        settings->general.neo_mode.value = saved_neo;
        settings->general.dev_kit_mode.value = saved_dev_kit;
        Common::ElfInfo::Instance() = info;
        LoggedTest::TearDown();
    }

    std::shared_ptr<EmulatorSettingsImpl> settings;
    bool saved_neo = false;
    bool saved_dev_kit = false;
    Common::ElfInfo info;
};

// Separates two kinds of answer. sceKernelIsNeoMode needs both the setting and the bit in the
// game's attributes, and its result is kept; the other three follow the setting alone. The
// statements build on each other, so their order matters.
TEST_F(ProcessCalls, EnhancedModeNeedsTheGamesDeclarationIsKeptForTheRunAndCanBeSwitchedOn) {
    settings->general.neo_mode.value = true;
    Common::ElfInfo::Instance().psf_attributes = 0x18000; // no enhanced-mode bit
    EXPECT_EQ(sceKernelIsNeoMode(), 0);
    // The setting is on and the bit is missing, yet these three already report the enhanced model.
    EXPECT_EQ(sceKernelHasNeoMode(), 1);
    EXPECT_EQ(sceKernelIsAuthenticNeo(), 1);
    EXPECT_EQ(sceKernelGetMainSocId(), EnhancedSocId);

    // The first answer stays; the setting itself is read afresh.
    Common::ElfInfo::Instance().psf_attributes |= PsfAttributeEnhancedMode;
    // The inputs are now reversed: the attribute bit is present and the setting is off, so the
    // three setting-based answers drop to 0 and the retail id.
    settings->general.neo_mode.value = false;
    EXPECT_EQ(sceKernelIsNeoMode(), 0);
    EXPECT_EQ(sceKernelHasNeoMode(), 0);
    EXPECT_EQ(sceKernelIsAuthenticNeo(), 0);
    EXPECT_EQ(sceKernelGetMainSocId(), RetailSocId);

    // Without the enhanced model there is nothing to switch to.
    EXPECT_EQ(sceKernelSwitchToNeoMode(0), ORBIS_KERNEL_ERROR_ENODEV);
    // A refused switch must leave the mode as it was.
    EXPECT_EQ(sceKernelIsNeoMode(), 0);
    settings->general.neo_mode.value = true;
    // With the setting on, the switch turns the kept 0 into 1 in the middle of the run. The flags
    // value 0x10 is looked for in the log below.
    EXPECT_EQ(sceKernelSwitchToNeoMode(0x10), ORBIS_OK);
    EXPECT_EQ(sceKernelIsNeoMode(), 1);
    EXPECT_TRUE(LoggedContains("called with flags: 0x10"));
}

// The two answers are opposites: for one setting value exactly one of them is 1. Both are asked
// again after the setting changes, so neither may be kept from the first call.
TEST_F(ProcessCalls, DevelopmentKitAndRetailAnswersFollowTheSetting) {
    for (const bool dev_kit : {false, true}) {
        SCOPED_TRACE(dev_kit);
        settings->general.dev_kit_mode.value = dev_kit;
        EXPECT_EQ(sceKernelIsDevKit(), dev_kit ? 1 : 0);
        EXPECT_EQ(sceKernelIsCEX(), dev_kit ? 0 : 1);
    }
    // The loop ends with the setting at true, so the fixed answers below are checked in
    // development kit mode.
    EXPECT_TRUE(LoggedContains("called, isDevkit: true"));
    EXPECT_EQ(sceKernelIsInSandbox(), 1);
    EXPECT_EQ(sceKernelIsProspero(), 0);
    EXPECT_EQ(sceKernelGetCurrentCpu(), 0);
    EXPECT_EQ(posix_getuid(), 1);
}

TEST_F(ProcessCalls, CpuModeComesFromTheGamesAttributes) {
    // Two bits decide the mode. Without 0x10000 the mode is 0, even when 0x8000 is set; with
    // 0x10000 alone it is 5, and with both (0x18000) it is 2. The all-ones case gives 2 as well,
    // so the other bits do not matter.
    const struct {
        std::uint32_t attributes;
        std::int32_t mode;
    } cases[] = {{0x18000, 2}, {0x10000, 5}, {0x8000, 0}, {0, 0}, {0xffffffff, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        // The attributes change between calls within one test, so the mode has to be worked out on
        // each call.
        Common::ElfInfo::Instance().psf_attributes = c.attributes;
        EXPECT_EQ(sceKernelGetCpumode(), c.mode);
    }
}

TEST_F(ProcessCalls, CompiledSdkVersionComesFromTheGameAndNeedsAnOutput) {
    Common::ElfInfo::Instance().compiled_sdk_version = 0x04508101;
    // Starts at a value unlike the expected one, so the check below proves that the call wrote it.
    // The version must come back with its low digits intact, not rounded to a release.
    std::uint32_t version = 7;
    EXPECT_EQ(sceKernelGetCompiledSdkVersion(&version), ORBIS_OK);
    EXPECT_EQ(version, 0x04508101u);
    EXPECT_EQ(sceKernelGetCompiledSdkVersion(nullptr), ORBIS_KERNEL_ERROR_EINVAL);
}

// Walks each call through its checks in order, repairing one argument at a time, so that each
// error code shows which check comes first.
TEST_F(ProcessCalls, ModuleRecordsRefuseBadRecordsHandlesFlagsAndAddresses) {
    // No module is loaded in this program: every handle is past the list.
    Core::OrbisKernelModuleInfo info{};
    EXPECT_EQ(sceKernelGetModuleInfo(0, nullptr), ORBIS_KERNEL_ERROR_EFAULT);
    // Handle 0 names no module either, yet the answer is EINVAL: the size in the record is judged
    // before the handle is looked up.
    info.st_size = 351;
    EXPECT_EQ(sceKernelGetModuleInfo(0, &info), ORBIS_KERNEL_ERROR_EINVAL);
    info.st_size = sizeof(info);
    // With a correct size the lookup is reached, and negative, zero and positive handles all miss.
    for (const std::int32_t handle : {-1, 0, 5}) {
        EXPECT_EQ(sceKernelGetModuleInfo(handle, &info), ORBIS_KERNEL_ERROR_ESRCH) << handle;
    }

    Core::OrbisKernelModuleInfoEx ex{};
    EXPECT_EQ(sceKernelGetModuleInfoInternal(0, nullptr), ORBIS_KERNEL_ERROR_EFAULT);
    ex.st_size = sizeof(Core::OrbisKernelModuleInfoEx) - 4;
    EXPECT_EQ(sceKernelGetModuleInfoInternal(0, &ex), ORBIS_KERNEL_ERROR_EINVAL);
    ex.st_size = sizeof(Core::OrbisKernelModuleInfoEx);
    EXPECT_EQ(sceKernelGetModuleInfoInternal(-1, &ex), ORBIS_KERNEL_ERROR_ESRCH);

    // Flags of 3 and more clear the whole record first.
    std::memset(&ex, 0xab, sizeof(ex));
    EXPECT_EQ(sceKernelGetModuleInfoFromAddr(0x400000, 3, &ex), ORBIS_KERNEL_ERROR_EINVAL);
    // Compares the raw bytes, so st_size and any padding must be zero too, not just the fields a
    // caller would read.
    EXPECT_EQ(std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&ex),
                                        reinterpret_cast<std::uint8_t*>(&ex) + sizeof(ex)),
              std::vector<std::uint8_t>(sizeof(ex), 0));
    // The flags are judged before the pointer: a null record gives EINVAL with flags 3 but EFAULT
    // with flags 0, and the clearing must be skipped for null.
    EXPECT_EQ(sceKernelGetModuleInfoFromAddr(0x400000, 3, nullptr), ORBIS_KERNEL_ERROR_EINVAL);
    EXPECT_EQ(sceKernelGetModuleInfoFromAddr(0x400000, 0, nullptr), ORBIS_KERNEL_ERROR_EFAULT);
    // The clearing above left st_size at 0, and this call still gets as far as the address lookup.
    // The unwind call below does check st_size.
    EXPECT_EQ(sceKernelGetModuleInfoFromAddr(0x400000, 2, &ex), ORBIS_KERNEL_ERROR_ESRCH);

    OrbisModuleInfoForUnwind unwind{};
    std::memset(&unwind, 0xab, sizeof(unwind));
    EXPECT_EQ(sceKernelGetModuleInfoForUnwind(0x400000, 3, &unwind), ORBIS_KERNEL_ERROR_EINVAL);
    EXPECT_EQ(std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&unwind),
                                        reinterpret_cast<std::uint8_t*>(&unwind) + sizeof(unwind)),
              std::vector<std::uint8_t>(sizeof(unwind), 0));
    EXPECT_EQ(sceKernelGetModuleInfoForUnwind(0x400000, 0, nullptr), ORBIS_KERNEL_ERROR_EFAULT);
    unwind.st_size = sizeof(unwind) - 1;
    EXPECT_EQ(sceKernelGetModuleInfoForUnwind(0x400000, 0, &unwind), ORBIS_KERNEL_ERROR_EINVAL);
    // The earlier clearing zeroed st_size, so it has to be filled in again before the address
    // lookup can be reached.
    unwind.st_size = sizeof(unwind);
    EXPECT_EQ(sceKernelGetModuleInfoForUnwind(0x400000, 0, &unwind), ORBIS_KERNEL_ERROR_ESRCH);

    std::uint32_t handles[4] = {};
    std::uint64_t count = 9;
    EXPECT_EQ(sceKernelGetModuleList(nullptr, 4, &count), ORBIS_KERNEL_ERROR_EFAULT);
    EXPECT_EQ(sceKernelGetModuleList(handles, 4, nullptr), ORBIS_KERNEL_ERROR_EFAULT);
    // Room for no handles is accepted because there are none to return; count goes from 9 to 0.
    EXPECT_EQ(sceKernelGetModuleList(handles, 0, &count), ORBIS_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sceKernelGetProcParam(), nullptr);
}

// Records, lists and answers at an address nobody may use answer EFAULT instead of faulting the
// host; unknown flags still answer EINVAL and clear nothing there.
TEST_F(ProcessCalls, ModuleCallsRefuseRecordsTheGameCannotWrite) {
    // The page is mapped just to obtain a plausible, aligned address, then unmapped so that
    // nothing lies behind it. A new mapping could take the address again, so keep mapping work out
    // of the lines that use hole.
    void* const hole = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(hole, MAP_FAILED);
    ASSERT_EQ(munmap(hole, 4096), 0);
    std::uint32_t handles[4] = {};
    std::uint64_t count = 9;
    std::int32_t result = 5;
    // Each case has a single bad address; the label names the failing one, since the calls share
    // one loop.
    const struct {
        const char* what;
        std::function<std::int32_t()> call;
        std::int32_t error;
    } cases[] = {
        {"info by handle",
         [&] { return sceKernelGetModuleInfo(0, static_cast<Core::OrbisKernelModuleInfo*>(hole)); },
         ORBIS_KERNEL_ERROR_EFAULT},
        {"extended info by handle",
         [&] {
             return sceKernelGetModuleInfoInternal(
                 0, static_cast<Core::OrbisKernelModuleInfoEx*>(hole));
         },
         ORBIS_KERNEL_ERROR_EFAULT},
        {"info by address",
         [&] {
             return sceKernelGetModuleInfoFromAddr(
                 0x400000, 0, static_cast<Core::OrbisKernelModuleInfoEx*>(hole));
         },
         ORBIS_KERNEL_ERROR_EFAULT},
        {"info by address, unknown flags",
         [&] {
             // With a writable record these flags clear it before answering. Here the clearing has
             // to be skipped without changing the EINVAL answer.
             return sceKernelGetModuleInfoFromAddr(
                 0x400000, 3, static_cast<Core::OrbisKernelModuleInfoEx*>(hole));
         },
         ORBIS_KERNEL_ERROR_EINVAL},
        {"unwind info",
         [&] {
             return sceKernelGetModuleInfoForUnwind(0x400000, 0,
                                                    static_cast<OrbisModuleInfoForUnwind*>(hole));
         },
         ORBIS_KERNEL_ERROR_EFAULT},
        {"unwind info, unknown flags",
         [&] {
             return sceKernelGetModuleInfoForUnwind(0x400000, 3,
                                                    static_cast<OrbisModuleInfoForUnwind*>(hole));
         },
         ORBIS_KERNEL_ERROR_EINVAL},
        {"module list count",
         [&] { return sceKernelGetModuleList(handles, 4, static_cast<std::uint64_t*>(hole)); },
         ORBIS_KERNEL_ERROR_EFAULT},
        {"symbol address", [&] { return sceKernelDlsym(0, "main", static_cast<void**>(hole)); },
         ORBIS_KERNEL_ERROR_EFAULT},
        {"unload result",
         [&] {
             return sceKernelStopUnloadModule(0, 0, nullptr, 0, nullptr,
                                              static_cast<std::int32_t*>(hole));
         },
         ORBIS_KERNEL_ERROR_EFAULT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.error) << c.what;
    }
    // The same calls succeed with usable outputs, so the refusals above came from the address. The
    // start values 9 and 5 show that both outputs are written.
    EXPECT_EQ(sceKernelGetModuleList(handles, 4, &count), ORBIS_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sceKernelStopUnloadModule(0, 0, nullptr, 0, nullptr, &result), ORBIS_OK);
    EXPECT_EQ(result, 0);
}

TEST_F(ProcessCalls, SymbolLookupAndModuleLoadRefuseWhatTheyCannotUse) {
    void* address = reinterpret_cast<void*>(1);
    EXPECT_EQ(sceKernelDlsym(0, "modAdd", &address), ORBIS_KERNEL_ERROR_ESRCH);
    EXPECT_EQ(sceKernelDlsym(0, nullptr, &address), ORBIS_KERNEL_ERROR_EINVAL);
    // A null output is EINVAL, while the unmapped one in the test above is EFAULT.
    EXPECT_EQ(sceKernelDlsym(0, "modAdd", nullptr), ORBIS_KERNEL_ERROR_EINVAL);

    // A marker no call here should write: it must still be 77 after the four failed loads.
    std::int32_t result = 77;
    EXPECT_EQ(sceKernelLoadStartModule(nullptr, 0, nullptr, 0, nullptr, &result),
              ORBIS_KERNEL_ERROR_EINVAL);
    const std::string long_name(MaxGuestPathLength + 1, 'a');
    EXPECT_EQ(sceKernelLoadStartModule(long_name.c_str(), 0, nullptr, 0, nullptr, &result),
              ORBIS_KERNEL_ERROR_ENAMETOOLONG);
    // The argument size is checked before the path is searched; otherwise lib.prx, which does not
    // exist here, would give ENOENT.
    EXPECT_EQ(
        sceKernelLoadStartModule("lib.prx", MaxModuleArgsSize + 1, nullptr, 0, nullptr, &result),
        ORBIS_KERNEL_ERROR_EINVAL);
    // Nothing is mounted here, so no path leads to a module.
    EXPECT_EQ(sceKernelLoadStartModule("missing.prx", 0, nullptr, 0, nullptr, &result),
              ORBIS_KERNEL_ERROR_ENOENT);
    EXPECT_TRUE(LoggedContains("called filename = missing.prx, args = 0"));
    EXPECT_EQ(result, 77);

    // Unloading a handle that matches no module still succeeds and reports 0, and the result
    // pointer may be null.
    EXPECT_EQ(sceKernelStopUnloadModule(3, 0, nullptr, 0, nullptr, &result), ORBIS_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sceKernelStopUnloadModule(3, 0, nullptr, 0, nullptr, nullptr), ORBIS_OK);
}

TEST_F(ProcessCalls, DebugTextGoesToDescriptorOne) {
    Core::FileSys::HandleTable* const table = Core::FileSys::HandleTable::GetInstance();
    // The handle table is shared by the whole program, so an earlier test may already have opened
    // descriptor 1. The EBADF check makes sense just while it is absent, and the standard handles
    // are created once.
    if (table->GetFile(1) == nullptr) {
        EXPECT_EQ(sceKernelDebugOutText(0, "lost\n"), ORBIS_KERNEL_ERROR_EBADF);
        table->CreateStdHandles();
    }
    // The answer is the number of bytes written: 19 characters plus the newline make 20, without
    // the terminator. The first argument is 0, yet the text goes to descriptor 1.
    EXPECT_EQ(sceKernelDebugOutText(0, "hello from the game\n"), 20);
    EXPECT_TRUE(LoggedContains("hello from the game"));
    EXPECT_EQ(sceKernelDebugOutText(0, nullptr), ORBIS_KERNEL_ERROR_EFAULT);
}

} // namespace
