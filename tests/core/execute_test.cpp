#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/aerolib/aerolib.h"
#include "core/emulator_settings.h"
#include "core/entry.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/loader/elf.h"
#include "core/loader/test_library.h"
#include "core/memory.h"
#include "core/tls.h"
#include "support/logged_test.h"
#include "support/own_process.h"
#include "support/test_support.h"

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
Core::Module* LoadEntryExecutable(const char* file) {
    Core::Linker& linker = Core::Linker::Instance();
    Core::Loader::SymbolsResolver* const sym = &linker.GetHLESymbols();
    static const std::string finish_nid = Core::AeroLib::NidFromName(LoaderTest::TestFinishName);
    const Libraries::LibExports add{sym, LoaderTest::TestLibraryName};
    add(finish_nid.c_str(), FinishOnGuestThread);
    LoaderTest::RegisterTestLib(sym);
    Libraries::InitHLELibs(sym);
    const std::filesystem::path path(file);
    const std::string host_path =
        path.is_absolute() ? path.string() : std::string(ORVANE_GUEST_DIR) + "/" + file;
    if (linker.LoadHostModule(host_path) != 0) {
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
    const char* name;
    const char* executable;
    bool neo_mode;
    bool dev_kit_mode;
    int extra_dmem_mb;
    int extra_fmem_mb;
    std::uint64_t direct_size;
    std::uint64_t flexible_size;
    // The game's param.sfo attributes: 0x800000 declares support for the enhanced model.
    std::uint32_t psf_attributes = 0x800000;
};

constexpr std::uint64_t MiB = 1024 * 1024;

class LinkerExecuteTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(LinkerExecuteTest, StartsGameMainOnAKernelThread) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    const RegionCase& param = GetParam();
    const auto settings = EmulatorSettingsImpl::GetInstance();
    settings->general.neo_mode.value = param.neo_mode;
    settings->general.dev_kit_mode.value = param.dev_kit_mode;
    settings->general.extra_dmem_in_mbytes.value = param.extra_dmem_mb;
    settings->general.extra_fmem_in_mbytes.value = param.extra_fmem_mb;
    Common::ElfInfo::Instance().psf_attributes = param.psf_attributes;

    Core::Module* const module = LoadEntryExecutable(param.executable);
    ASSERT_NE(module, nullptr);
    const std::vector<std::string> args{"eboot.bin", "-x"};
    ASSERT_TRUE(Core::Linker::Instance().Execute(args));
    // The start registered the C library internals among the served functions.
    EXPECT_NE(Core::Linker::Instance().GetHLESymbols().FindSymbol(
                  Core::AeroLib::NidFromName("snprintf"), "libSceLibcInternal",
                  "libSceLibcInternal"),
              nullptr);

    const std::optional<FinishSeen> seen = WaitForFinish();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->code, 0);
    ASSERT_NE(seen->record, nullptr);
    EXPECT_EQ(seen->record_name, "Game:Main");
    EXPECT_EQ(seen->host_name, "Game:Main");
    const auto record_tcb = reinterpret_cast<std::uint64_t>(seen->record->tcb);
    EXPECT_EQ(seen->gs_tcb, record_tcb);

    // argc, RDI == RSP, RSP mod 16, RBP, first letters, nulls after argv, the thread-local
    // counter (5 + argc) and its address; the thread pointer read from fs:[0] (moved to gs:[0]
    // at load: the TCB's self pointer) and the initial-exec variable found from it (11), and its
    // address. The two variables fill the executable's static block below the TCB.
    const std::uint64_t static_block = record_tcb - module->tls.offset;
    std::vector<std::uint64_t> reported = LoaderTest::Reported();
    ASSERT_EQ(reported.size(), 12u);
    const std::uint64_t counter_address = reported[8];
    const std::uint64_t ie_address = reported[11];
    reported.erase(reported.begin() + 11);
    reported.erase(reported.begin() + 8);
    EXPECT_EQ(reported, (std::vector<std::uint64_t>{2, 1, 8, 0, 'e', '-', 1, 7, record_tcb, 11}));
    EXPECT_EQ(std::min(counter_address, ie_address), static_block);
    EXPECT_EQ(std::max(counter_address, ie_address), static_block + 8);
    EXPECT_EQ(module->tls.offset, 16u);
    EXPECT_EQ(module->GetThreadPointerSites(), 2u);
    EXPECT_EQ(Core::GetEntryArgc(), 2);

    Core::MemoryManager& memory = Core::MemoryManager::Instance();
    EXPECT_EQ(memory.GetTotalDirectSize(), param.direct_size);
    EXPECT_EQ(memory.GetTotalFlexibleSize(), param.flexible_size);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, LinkerExecuteTest,
    ::testing::Values(RegionCase{"RetailWithExtras", "entry_exe.elf", false, false, 64, 32,
                                 Core::RetailDirectMemorySize + 64 * MiB,
                                 Core::DefaultFlexibleMemorySize + 32 * MiB},
                      RegionCase{"Enhanced", "entry_exe.elf", true, false, 0, 0,
                                 Core::EnhancedDirectMemorySize, Core::DefaultFlexibleMemorySize},
                      // The enhanced model only for a game that declares it supports it.
                      RegionCase{"EnhancedUndeclared", "entry_exe.elf", true, false, 0, 0,
                                 Core::RetailDirectMemorySize, Core::DefaultFlexibleMemorySize, 0},
                      // A negative extra would wrap the size: it counts as none.
                      RegionCase{"NegativeExtras", "entry_exe.elf", false, false, -16, -16,
                                 Core::RetailDirectMemorySize, Core::DefaultFlexibleMemorySize},
                      // A development kit's larger direct memory, on either model.
                      RegionCase{"DevKit", "entry_exe.elf", false, true, 0, 0, 0x150000000,
                                 Core::DefaultFlexibleMemorySize},
                      RegionCase{"EnhancedDevKit", "entry_exe.elf", true, true, 16, 0,
                                 0x150000000 + 16 * MiB, Core::DefaultFlexibleMemorySize},
                      // The budget the process parameters ask for (0x30001000, rounded up to
                      // whole pages), plus the extra.
                      RegionCase{"RequestedFlexible", "entry_flexible_exe.elf", false, false, 0, 16,
                                 Core::RetailDirectMemorySize, 0x30004000 + 16 * MiB}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

// Damaged process parameters are not believed: the game gets the default budget and a warning.
struct DamageCase {
    const char* name;
    std::string_view find;    // bytes of the intact file; empty: the pointer to the kernel
                              // memory parameters is aimed outside the executable instead
    std::string_view replace; // written over them
    const char* logged;
};

// Aims the relocation that fills the process parameters' kernel memory pointer at `target`.
bool AimKernelMemoryPointer(std::string& bytes, const std::filesystem::path& source,
                            std::int64_t target) {
    Core::Loader::Elf elf;
    if (!elf.Open(source)) {
        return false;
    }
    const auto* param = elf.FindProgramHeader(Core::Loader::kPtProcParam);
    const auto* dynlib = elf.FindProgramHeader(Core::Loader::kPtDynLibData);
    const auto info = elf.ReadDynamicInfo();
    if (param == nullptr || dynlib == nullptr || !info) {
        return false;
    }
    std::uint64_t rela = 0;
    for (const auto& entry : info->entries) {
        if (entry.tag == Core::Loader::kDtSceRela) {
            rela = dynlib->offset + entry.value;
        }
    }
    for (std::size_t i = 0; i < info->relocations.size(); ++i) {
        if (info->relocations[i].offset == param->vaddr + 0x40) {
            std::memcpy(bytes.data() + rela + i * Core::Loader::kRelaEntrySize + 16, &target,
                        sizeof(target));
            return true;
        }
    }
    return false;
}

class DamagedParamsTest : public Test::LoggedTest,
                          public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedParamsTest, FallBackToTheDefaultFlexibleBudget) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    const DamageCase& param = GetParam();
    const auto source = std::filesystem::path(ORVANE_GUEST_DIR) / "entry_flexible_exe.elf";
    std::string bytes = ::Test::ReadFile(source);
    if (param.find.empty()) {
        ASSERT_TRUE(AimKernelMemoryPointer(bytes, source, 0x7FFF0000));
    } else {
        const auto at = bytes.find(param.find);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(bytes.find(param.find, at + 1), std::string::npos);
        bytes.replace(at, param.replace.size(), param.replace);
    }
    const auto path = tmp.path() / "damaged.elf";
    ASSERT_TRUE(::Test::WriteFile(path, bytes));

    const auto settings = EmulatorSettingsImpl::GetInstance();
    settings->general.neo_mode.value = false;
    settings->general.dev_kit_mode.value = false;
    settings->general.extra_dmem_in_mbytes.value = 0;
    settings->general.extra_fmem_in_mbytes.value = 0;
    ASSERT_NE(LoadEntryExecutable(path.string().c_str()), nullptr);
    const std::vector<std::string> args{"eboot.bin"};
    ASSERT_TRUE(Core::Linker::Instance().Execute(args));
    ASSERT_TRUE(WaitForFinish().has_value());
    EXPECT_EQ(Core::MemoryManager::Instance().GetTotalFlexibleSize(),
              Core::DefaultFlexibleMemorySize);
    EXPECT_TRUE(LoggedContains(param.logged)) << Logged();
}

using namespace std::string_view_literals;
INSTANTIATE_TEST_SUITE_P(
    Blocks, DamagedParamsTest,
    ::testing::Values(
        DamageCase{"WrongMagic", "ORBI"sv, "ORBX"sv, "Process parameters without their magic"},
        // The flexible size 0x30001000 becomes 0x3000000000001000.
        DamageCase{"HugeFlexibleSize", "\0\x10\0\x30\0\0\0\0"sv, "\0\x10\0\0\0\0\0\x30"sv,
                   "Ignoring the requested flexible memory size 0x3000000000001000"},
        DamageCase{"PointerOutsideTheExecutable", ""sv, ""sv, "Kernel memory parameters at 0x"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// "debug_dump" lists every module the game starts with, with where it lies and its entry.
class DebugDumpTest : public Test::LoggedTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DebugDumpTest, ListsTheModulesOnlyWhenAsked) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    const bool dump = GetParam();
    const auto settings = EmulatorSettingsImpl::GetInstance();
    settings->general.neo_mode.value = false;
    settings->general.dev_kit_mode.value = false;
    settings->debug.debug_dump.value = dump;
    const Core::Module* const module = LoadEntryExecutable("entry_exe.elf");
    ASSERT_NE(module, nullptr);
    const std::vector<std::string> args{"eboot.bin"};
    ASSERT_TRUE(Core::Linker::Instance().Execute(args));
    ASSERT_TRUE(WaitForFinish().has_value());

    const std::string line = LoggedLine("Module " + module->GetName() + " from ");
    if (!dump) {
        EXPECT_EQ(line, "");
        return;
    }
    EXPECT_NE(line.find(module->GetPath()), std::string::npos) << line;
    EXPECT_NE(line.find(fmt::format("{:#x} bytes at {:#x}", module->GetImageSize(),
                                    module->base_virtual_addr)),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(fmt::format("entry {:#x}", module->GetEntryAddress())),
              std::string::npos)
        << line;
}

INSTANTIATE_TEST_SUITE_P(Setting, DebugDumpTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string{"On"} : std::string{"Off"};
                         });

TEST(LinkerExecute, RefusesWithoutAnExecutable) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    const std::vector<std::string> args{"eboot.bin"};
    EXPECT_FALSE(Core::Linker::Instance().Execute(args));
    std::scoped_lock lk{g_mutex};
    EXPECT_FALSE(g_finish.has_value());
}

} // namespace ExecuteTestDetail
