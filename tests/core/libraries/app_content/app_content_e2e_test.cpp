// A converted executable finds its add-on, kept as a .zar archive in the add-on folder, mounts
// it, reads a file of it through the kernel's file calls by NID and unmounts it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/file_format/psf.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Packs up to eight characters into one word, the first in the lowest byte, which is what a
// little-endian 64-bit load of the same bytes gives. Text("0") is therefore 0x30, and characters
// past the eighth are dropped.
std::uint64_t Text(const std::string& text) {
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < 8 && i < text.size(); ++i) {
        // Without the step through unsigned char, a character of 0x80 or more could sign-extend
        // and set the bits above its own byte.
        packed |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    }
    return packed;
}

class AppContentGuest : public Test::LoggedTest {};

TEST_F(AppContentGuest, MountsAnArchivedAddonAndReadsItThroughTheKernel) {
    if (std::system("command -v zarchive >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the zarchive tool (package zarchive-tools) is not installed";
    }
    const fs::path staging = tmp / "staging";
    fs::create_directories(staging / "sce_sys");
    PSF addon;
    addon.AddString("CATEGORY", "ac");
    // The label is what follows the 20-character prefix, so the guest is expected to report
    // MAPPACK1.
    addon.AddString("CONTENT_ID", "UP0001-CUSA00001_00-MAPPACK1");
    ASSERT_TRUE(addon.Encode(staging / "sce_sys" / "param.sfo"));
    ASSERT_TRUE(::Test::WriteFile(staging / "data.txt", "map pack"));
    // The folder carries the TITLE_ID set below; the two have to agree for the archive to be
    // found.
    fs::create_directories(tmp / "addons" / "CUSA00001");
    const std::string command = "zarchive '" + staging.string() + "' '" +
                                (tmp / "addons" / "CUSA00001" / "maps.zar").string() +
                                "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EmulatorSettingsImpl::GetInstance()->SetAddonInstallDir(tmp / "addons");

    PSF& game = PSF::Instance();
    game.AddString("TITLE_ID", "CUSA00001");
    game.AddString("CONTENT_ID", "UP0001-CUSA00001_00-GAME000000000000");
    game.AddInteger("USER_DEFINED_PARAM_1", 7);
    Common::ElfInfo& info = Common::ElfInfo::Instance();
    info.initialized = true;
    const std::string path = std::string(ORVANE_GUEST_DIR) + "/app_content_exe.elf";
    info.compiled_sdk_version = Common::ElfInfo::ReadCompiledSdkVersion(path);
    // As the program's start-up makes them, so the game's own files get 3 and on.
    Core::FileSys::HandleTable::GetInstance()->CreateStdHandles();
    const std::int32_t handle = KernelTest::LoadGuestModule(path);
    ASSERT_GE(handle, 0);

    // Clears earlier reports, so the comparison at the end sees this run alone.
    LoaderTest::ResetTestLib();
    const auto run =
        reinterpret_cast<void (*)()>(Core::Linker::Instance().DlSym(handle, "run_addon"));
    ASSERT_NE(run, nullptr);
    run();
    // The values stand in the order the guest reports them. The mount point /addcont0 has nine
    // characters, so /addcont fills one word and the 0 goes into the next; the 8 before the file's
    // text matches the eight characters of "map pack".
    const std::vector<std::uint64_t> expected{0,
                                              7, // the game's parameter
                                              0, // initialised
                                              0,
                                              1,
                                              Text("MAPPACK1"),
                                              4, // one add-on, installed
                                              0,
                                              Text("/addcont"),
                                              Text("0"), // mounted
                                              1,
                                              8,
                                              Text("map pack"),
                                              0, // read through the mount
                                              0,
                                              1}; // unmounted: the file is gone
    EXPECT_EQ(LoaderTest::Reported(), expected);
    // The settings object is shared by the whole process while the folder belongs to this test, so
    // the setting is emptied for whatever runs next.
    EmulatorSettingsImpl::GetInstance()->SetAddonInstallDir({});
}

} // namespace
