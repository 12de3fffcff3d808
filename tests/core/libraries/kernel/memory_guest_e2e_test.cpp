// Guest code driving the memory and module calls through its imports: converted executables
// (one per SDK generation, from the same source) and a converted module they load themselves.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/file_sys/fs.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/memory.h"
#include "core/libraries/kernel/process.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "core/module.h"
#include "guest_module_support.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::Kernel;
using Libraries::ORBIS_OK;

// A status as the guest reports it: the 32-bit code sign-extended to 64 bits.
std::uint64_t Code(std::int32_t status) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(status));
}

const std::uint64_t Inval = Code(ORBIS_KERNEL_ERROR_EINVAL);
const std::uint64_t NoEntry = Code(ORBIS_KERNEL_ERROR_ENOENT);
constexpr std::uint64_t Minus1 = static_cast<std::uint64_t>(-1);

std::string GuestFile(const char* name) {
    return std::string(ORVANE_GUEST_DIR) + "/" + name;
}

// The start-up of one game: its identity with the SDK version read from the executable, then
// the kernel's memory registration, which reads it. The served libraries register once per
// program; a second game here gets the memory registration again, as its own start-up would.
std::int32_t StartGame(const char* executable) {
    const std::string path = GuestFile(executable);
    Common::ElfInfo& info = Common::ElfInfo::Instance();
    info.initialized = true;
    info.compiled_sdk_version = Common::ElfInfo::ReadCompiledSdkVersion(path);
    Core::Loader::SymbolsResolver scratch;
    RegisterMemory(&scratch);
    return KernelTest::LoadGuestModule(path);
}

std::vector<std::uint64_t> RunGuest(std::int32_t handle, const char* function) {
    LoaderTest::ResetTestLib();
    const auto entry =
        reinterpret_cast<void (*)()>(Core::Linker::Instance().DlSym(handle, function));
    EXPECT_NE(entry, nullptr) << function;
    if (entry != nullptr) {
        entry();
    }
    return LoaderTest::Reported();
}

class GuestMemory : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handle = StartGame("kernel_memory_exe.elf");
    }
    void SetUp() override {
        ASSERT_GE(handle, 0);
    }
    static inline std::int32_t handle = -1;
};

TEST_F(GuestMemory, DirectMemoryIsMappedQueriedRetypedAndReleased) {
    const std::vector<std::uint64_t> expected{
        0,  0,
        0,  0x5a, // allocated on its alignment, mapped, written
        0,  1,
        1,  3,
        3,  0xf2,
        1, // the virtual query: range, offset, protection, type, bits, name
        0,  1,
        0,  3, // the direct-memory query and type
        0,  0,
        10, 0,
        1,  0,
        10, // re-typed and read-only, through the mapping and the memory
        0,  0,
        1,     // renamed
        0,  1, // unmapped: the query refuses
        0,  Code(ORBIS_KERNEL_ERROR_ENOENT),
        1}; // released once; nothing left to query
    EXPECT_EQ(RunGuest(handle, "run_direct"), expected);
}

TEST_F(GuestMemory, FlexibleMemoryRunsOutWithEinvalAndComesBackWhenUnmapped) {
    const std::vector<std::uint64_t> expected{
        0, 1,    0, 1, // the whole budget mapped in two pieces
        1, 1,          // one more page is refused by both calls
        0, 0,          // nothing left
        0, 0x11,       // flexible and committed
        0, 0,    0, 0, // unmapping gives the page back
        0, 1};         // and the whole budget
    EXPECT_EQ(RunGuest(handle, "run_flexible_budget"), expected);
}

TEST_F(GuestMemory, PoolCommitsAndDecommitsMoveTheBlockStatistics) {
    const std::vector<std::uint64_t> expected{0, 0,    0, // expanded, reserved on a 2 MiB boundary
                                              0, 0,    0, 0, 0, // nothing committed
                                              0,                // three 64 KiB blocks committed
                                              0, 3,    0, 3, 0, //
                                              0, 0x18,          // pooled and committed
                                              0,                // one block back
                                              0, 2,    0, 2, 0, //
                                              0,                // the rest back
                                              0, 0,    0, 0, 0, //
                                              1, 2, // the batch stops at its third entry, two done
                                              0, 3,    0, 3, 0, //
                                              0, 2,             // and is undone by another
                                              0, 0,    0, 0, 0, //
                                              0};
    EXPECT_EQ(RunGuest(handle, "run_pool"), expected);
}

TEST_F(GuestMemory, BatchMapStopsAtABadEntryAndReportsHowManyWereDone) {
    const std::vector<std::uint64_t> expected{
        0, 0,             // a reserved range and direct memory
        1, 1,    1,       // stopped at the second entry; the first mapped where it asked
        0, 0x12, 1,       // direct and committed, on its physical memory
        0, 0,             // the third entry never ran: still reserved
        0, 3,    1,       // a full batch: protect, unmap, map flexible in place
        0, 1,    0, 0x11, //
        0, 0};
    EXPECT_EQ(RunGuest(handle, "run_batch_map"), expected);
}

TEST_F(GuestMemory, WildOutputsAndUnknownMemoryTypesAreRefusedAndTheProgramGoesOn) {
    const std::uint64_t efault = Code(ORBIS_KERNEL_ERROR_EFAULT);
    const std::vector<std::uint64_t> expected{
        0,      0,              // a range reserved without pages; the flexible budget
        efault, efault, efault, // size, virtual query and allocation into the range
        efault, efault,         // a mapping's address and name there
        efault, 0,              // a batch of entries there: none processed
        0,      1,              // the budget is what it was
        0,      0,              // direct memory, mapped
        Inval,  Inval,          // types 11 and -1
        0,      3,              // the type is still the one allocated
        0,      0,      0};
    EXPECT_EQ(RunGuest(handle, "run_wild_pointers"), expected);
}

// The same source built for two SDK generations gets two behaviours.
TEST(GuestSdkRules, AGameBuiltWithANewSdkGetsTheStrictRules) {
    const std::int32_t game = StartGame("kernel_memory_exe.elf");
    ASSERT_GE(game, 0);
    const std::vector<std::uint64_t> expected{Inval,
                                              0, // a fixed mapping at address 0 is refused
                                              0,
                                              0, // direct memory mapped once
                                              Code(ORBIS_KERNEL_ERROR_EBUSY),
                                              0}; // and not a second time
    EXPECT_EQ(RunGuest(game, "run_sdk_rules"), expected);
}

TEST(GuestSdkRules, AGameBuiltWithAnOldSdkGetsTheLenientRules) {
    const std::int32_t game = StartGame("kernel_memory_old_exe.elf");
    ASSERT_GE(game, 0);
    const std::vector<std::uint64_t> expected{
        0,    1,    // a fixed mapping at address 0 lands anywhere
        0,    0, 0, // direct memory mapped twice
        1234, 0};   // both views show the same memory
    EXPECT_EQ(RunGuest(game, "run_sdk_rules"), expected);
}

class GuestModules : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handle = StartGame("kernel_memory_exe.elf");
        game_folder = std::make_unique<::Test::TempDir>();
        const std::filesystem::path folder = game_folder->path();
        std::filesystem::copy_file(GuestFile("kernel_module_lib.prx"),
                                   folder / "kernel_module_lib.prx");
        std::filesystem::copy_file(GuestFile("kernel_memory_exe.elf"),
                                   folder / "kernel_memory_exe.elf");
        std::filesystem::create_directory(folder / "folder");
        ::Test::WriteFile(folder / "junk.prx", std::string(4096, 'j'));
        for (int i = 0; i < CopiedModules; ++i) {
            std::filesystem::copy_file(GuestFile("kernel_module_lib.prx"),
                                       folder / ("copy" + std::to_string(i) + ".prx"));
        }
        Core::FileSys::MntPoints::GetInstance()->Mount(folder, "/app0", true);
    }
    static void TearDownTestSuite() {
        Core::FileSys::MntPoints::GetInstance()->Unmount("/app0");
        game_folder.reset();
    }
    void SetUp() override {
        ASSERT_GE(handle, 0);
    }

    static constexpr int CopiedModules = 12;
    static inline std::int32_t handle = -1;
    static inline std::unique_ptr<::Test::TempDir> game_folder;
};

TEST_F(GuestModules, ALoadedModuleStartsIsSearchedAndIsFoundFromItsAddresses) {
    const std::vector<std::uint64_t> reported = RunGuest(handle, "run_modules");
    const std::vector<std::uint64_t> expected{
        16,
        42, // the start routine saw the argument block
        1,
        1016, // a new handle and the start routine's result
        0,
        12, // found by name and called
        0,
        1, // found by NID: the same function
        Code(ORBIS_KERNEL_ERROR_ESRCH),
        1, // an unknown name: ESRCH and null
        0,
        424,
        1,
        1, // the extended record from an address inside the module
        0,
        1, // the plain record by handle
        0,
        1, // listed
        1,
        Minus1, // loading it again starts nothing
        NoEntry,
        NoEntry,
        NoEntry,
        NoEntry}; // missing, a folder, not a module, an executable
    EXPECT_EQ(reported, expected);

    // The loader agrees with what the game was told.
    Core::Linker& linker = Core::Linker::Instance();
    const Core::VAddr add = linker.DlSym(handle, "run_modules");
    ASSERT_NE(add, 0u);
    const Core::Module* const executable = linker.FindByAddress(add);
    ASSERT_NE(executable, nullptr);
    EXPECT_EQ(executable->handle, handle);
    Core::OrbisKernelModuleInfoEx info{};
    EXPECT_EQ(sceKernelGetModuleInfoFromAddr(add, 1, &info), ORBIS_OK);
    EXPECT_EQ(std::string(info.name), "kernel_memory_exe.elf");
    OrbisModuleInfoForUnwind unwind{};
    unwind.st_size = sizeof(unwind);
    EXPECT_EQ(sceKernelGetModuleInfoForUnwind(add, 0, &unwind), ORBIS_OK);
    EXPECT_EQ(unwind.st_size, 0u);
    EXPECT_EQ(std::string(unwind.name), "kernel_memory_exe.elf");
    EXPECT_EQ(unwind.eh_frame_hdr_addr, info.eh_frame_hdr_addr);
    EXPECT_EQ(unwind.seg0_addr, info.segments[0].address);
}

TEST_F(GuestModules, TheModuleListIsConsistentWhileAnotherThreadLoadsModules) {
    std::atomic<bool> loading{true};
    std::atomic<int> loaded{0};
    std::thread loader([&] {
        for (int i = 0; i < CopiedModules; ++i) {
            std::int32_t result = 0;
            const std::string name = "copy" + std::to_string(i) + ".prx";
            if (sceKernelLoadStartModule(name.c_str(), 0, nullptr, 0, nullptr, &result) > 0 &&
                result == 1000) {
                ++loaded;
            }
        }
        loading = false;
    });
    int views = 0;
    bool consistent = true;
    while (loading || views == 0) {
        std::uint32_t handles[64];
        std::uint64_t count = 0;
        if (sceKernelGetModuleList(handles, 64, &count) != ORBIS_OK) {
            consistent = false;
            break;
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            Core::OrbisKernelModuleInfo info{};
            info.st_size = sizeof(info);
            consistent &= handles[i] == i;
            consistent &=
                sceKernelGetModuleInfo(static_cast<std::int32_t>(handles[i]), &info) == ORBIS_OK;
        }
        ++views;
    }
    loader.join();
    EXPECT_TRUE(consistent);
    EXPECT_EQ(loaded.load(), CopiedModules);
    std::uint32_t handles[64];
    std::uint64_t count = 0;
    ASSERT_EQ(sceKernelGetModuleList(handles, 64, &count), ORBIS_OK);
    EXPECT_GE(count, static_cast<std::uint64_t>(CopiedModules) + 1);
    // A list too small for the modules is refused and leaves the count alone.
    std::uint64_t small = 99;
    EXPECT_EQ(sceKernelGetModuleList(handles, count - 1, &small), ORBIS_KERNEL_ERROR_ENOMEM);
    EXPECT_EQ(small, 99u);
    EXPECT_EQ(sceKernelGetModuleList(handles, 0, &small), ORBIS_KERNEL_ERROR_ENOMEM);
}

} // namespace
