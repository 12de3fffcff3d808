// A converted executable takes a photo as the game's photo mode does, through the photo layer's
// functions by NID: the encoder stores the renderer's read-back in the gallery, the album lists
// it, reads its file through "/screenshot", decodes it, reads its comment and deletes it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/path_util.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/libraries/qln_photo/photo_gallery.h"
#include "core/libraries/qln_photo/qln_photo.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "graphics/orvane/photo/photo.h"
#include "support/logged_test.h"

namespace {

namespace fs = std::filesystem;

class PhotoGuest : public Test::LoggedTest {};

TEST_F(PhotoGuest, APhotoIsTakenListedReadDecodedAndDeleted) {
    Common::ElfInfo& info = Common::ElfInfo::Instance();
    info.initialized = true;
    info.game_serial = "CUSA00003";
    Libraries::QlnOnline::SetGameTitleIdsForTest({"CUSA00003"});
    const std::string path = std::string(ORVANE_GUEST_DIR) + "/photo_exe.elf";
    info.compiled_sdk_version = Common::ElfInfo::ReadCompiledSdkVersion(path);
    Core::FileSys::HandleTable::GetInstance()->CreateStdHandles();
    const std::int32_t handle = KernelTest::LoadGuestModule(path);
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(LoggedContains("Quillon: photo mode runs on HLE")) << Logged();

    // The renderer's read-back of the photo: noise, which no JPEG makes small.
    std::vector<std::uint8_t> photo(1024 * 1024 * 4);
    std::uint32_t x = 99;
    for (auto& b : photo) {
        x = x * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    Orvane::PhotoDetail::Reset(nullptr);
    Orvane::PhotoDetail::Put(photo, {1024, 1024}, 1);

    LoaderTest::ResetTestLib();
    const auto run =
        reinterpret_cast<void (*)()>(Core::Linker::Instance().DlSym(handle, "run_photo"));
    ASSERT_NE(run, nullptr);
    run();
    const std::vector<std::uint64_t> expected{0,
                                              1,
                                              1,
                                              1024,
                                              0, // encoded: a photo, its record
                                              0,
                                              0,
                                              19, // exported under its 19-character name
                                              0,
                                              1,
                                              0,
                                              1, // one photo listed
                                              Libraries::QlnPhoto::Gallery::FirstId,
                                              1,
                                              1,
                                              1, // read-only, opened, read whole
                                              0,
                                              1024,
                                              0,
                                              0,
                                              0x80, // header, decode with the alpha asked
                                              0,
                                              0,
                                              0x0072756F62726148, // "Harbour" and the comment's NUL
                                              0,
                                              0,
                                              0,
                                              0}; // deleted, then unknown; none left
    EXPECT_EQ(LoaderTest::Reported(), expected) << Logged();
    EXPECT_TRUE(LoggedContains("Unknown content id 0x514c4e4400000001")) << Logged();
    std::size_t files = 0;
    for (const auto& entry :
         fs::directory_iterator(Common::FS::GetUserPath(Common::FS::PathType::UserDir) /
                                "Capture Gallery" / "Quillon")) {
        static_cast<void>(entry);
        ++files;
    }
    EXPECT_EQ(files, 0u) << "the photo's file went with it";
    Libraries::QlnOnline::SetGameTitleIdsForTest({});
    Orvane::PhotoDetail::Reset(nullptr);
}

} // namespace
