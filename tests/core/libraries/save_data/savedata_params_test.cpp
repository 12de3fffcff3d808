// A mounted save's title, subtitle, detail, user parameter, time and icon.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "save_data_fixture.h"
#include "support/test_support.h"

namespace SaveDataTest {
namespace {

using namespace Libraries::SaveData;

// Checks that parameter and icon calls on a mounted save agree with what lies in its folder. SetUp
// creates the save "SAVE" and keeps a mount point for "/savedata0", which the tests pass to the
// set, get and icon calls. Parameter changes live with the mount until Umount writes them to
// "param.sfo", while icons reach their file at once. Tests that look at stored parameters or edit
// the file therefore unmount first, and mount again to see the result through the API.
class Params : public SaveDataFixture {
protected:
    void SetUp() override {
        SaveDataFixture::SetUp();
        Init();
        ASSERT_EQ(Create("SAVE"), 0);
        point = Point("/savedata0");
    }

    // The size includes the terminator, so a text with no characters is passed as 1 byte. A size
    // of 0 is a different case, which the library refuses as a bad parameter.
    std::int32_t SetText(SaveDataParamType type, const std::string& text) {
        return sceSaveDataSetParam(point.get(), type, text.c_str(), text.size() + 1);
    }

    std::filesystem::path ParamFile() const {
        return Folder("SAVE") / "sce_sys" / "param.sfo";
    }

    // Names the mount by its path, so the same object works again after an unmount and a new mount
    // at "/savedata0".
    std::unique_ptr<SaveDataMountPoint> point;
};

TEST_F(Params, SetThenReadBackBeforeAndAfterTheUnmount) {
    ASSERT_EQ(SetText(SaveDataParamType::TITLE, "My title"), 0);
    ASSERT_EQ(SetText(SaveDataParamType::SUB_TITLE, "Chapter 3"), 0);
    ASSERT_EQ(SetText(SaveDataParamType::DETAIL, "Level 12"), 0);
    // The top bit is set, so the value must survive the trip through the file as a full unsigned
    // 32-bit number.
    const std::uint32_t user = 0xDEADBEEF;
    ASSERT_EQ(sceSaveDataSetParam(point.get(), SaveDataParamType::USER_PARAM, &user, 4), 0);

    SaveDataParam param{};
    std::uint64_t got = 0;
    ASSERT_EQ(sceSaveDataGetParam(point.get(), SaveDataParamType::ALL, &param, sizeof(param), &got),
              0);
    EXPECT_EQ(got, sizeof(param));
    EXPECT_STREQ(param.title, "My title");
    EXPECT_STREQ(param.sub_title, "Chapter 3");
    EXPECT_STREQ(param.detail, "Level 12");
    EXPECT_EQ(param.user_param, user);
    // Not in the file yet: a crash now loses the change.
    PSF on_disk;
    ASSERT_TRUE(on_disk.OpenFromFile(ParamFile()));
    // The title the new save was created with. The get above already returns "My title", so the
    // two reads show the mount's copy and the file apart.
    EXPECT_EQ(on_disk.GetString("MAINTITLE"), "Saved Data");

    ASSERT_EQ(Umount("/savedata0"), 0);
    // Reopening is needed because the PSF object holds what it read before the unmount.
    ASSERT_TRUE(on_disk.OpenFromFile(ParamFile()));
    EXPECT_EQ(on_disk.GetString("MAINTITLE"), "My title");
    EXPECT_EQ(on_disk.GetInteger("SAVEDATA_LIST_PARAM"), user);

    // "ALL" sets the three texts and the user parameter, leaving the time alone.
    ASSERT_EQ(Mount("SAVE", ORBIS_SAVE_DATA_MOUNT_MODE_READ_ONLY), 0);
    SaveDataParam all{};
    std::strcpy(all.title, "T");
    std::strcpy(all.sub_title, "S");
    std::strcpy(all.detail, "D");
    all.user_param = 7;
    // An old time that the real file cannot have, so finding it in the read-back would mean ALL
    // had stored it.
    all.mtime = 12345;
    // A read-only mount takes parameter changes and writes them at its unmount.
    ASSERT_EQ(sceSaveDataSetParam(point.get(), SaveDataParamType::ALL, &all, sizeof(all)), 0);
    ASSERT_EQ(sceSaveDataGetParam(point.get(), SaveDataParamType::ALL, &param, sizeof(param),
                                  nullptr),
              0);
    EXPECT_STREQ(param.title, "T");
    EXPECT_EQ(param.user_param, 7u);
    EXPECT_NE(param.mtime, 12345);
    ASSERT_EQ(Umount("/savedata0"), 0);
    ASSERT_TRUE(on_disk.OpenFromFile(ParamFile()));
    EXPECT_EQ(on_disk.GetString("DETAIL"), "D");
}

TEST_F(Params, TextsAreCutToTheirFieldAndTheCallersBuffer) {
    const std::string long_title(200, 't');
    ASSERT_EQ(SetText(SaveDataParamType::TITLE, long_title), 0);
    SaveDataParam param{};
    ASSERT_EQ(sceSaveDataGetParam(point.get(), SaveDataParamType::ALL, &param, sizeof(param),
                                  nullptr),
              0);
    // A title keeps 127 characters and its terminator: of the 200 set here, 73 are dropped and the
    // call still succeeds.
    EXPECT_EQ(std::string(param.title), long_title.substr(0, 127));

    // Filled with '#' and no terminator, so building a string from it below depends on the get
    // writing a '\0' inside the 64 bytes.
    std::vector<char> buffer(64, '#');
    std::uint64_t got = 0;
    ASSERT_EQ(sceSaveDataGetParam(point.get(), SaveDataParamType::TITLE, buffer.data(),
                                  buffer.size(), &got),
              0);
    // The reported size counts the terminator: 63 characters plus 1. It is the size copied, not
    // the 128 bytes the stored title would need.
    EXPECT_EQ(got, 64u);
    EXPECT_EQ(std::string(buffer.data()), long_title.substr(0, 63));

    ASSERT_EQ(SetText(SaveDataParamType::SUB_TITLE, ""), 0);
    ASSERT_EQ(sceSaveDataGetParam(point.get(), SaveDataParamType::SUB_TITLE, buffer.data(),
                                  buffer.size(), &got),
              0);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buffer[0], '\0');
}

TEST_F(Params, MissingTitleReadsAsUnknownOnlyThroughAll) {
    ASSERT_EQ(Umount("/savedata0"), 0);
    PSF stripped;
    stripped.AddString("SAVEDATA_DIRECTORY", "SAVE");
    // Written between the unmount and the next mount, so that the new mount is the one that reads
    // the stripped file.
    WriteParamSfo(stripped, ParamFile());
    ASSERT_EQ(Mount("SAVE", ORBIS_SAVE_DATA_MOUNT_MODE_READ_WRITE), 0);
    SaveDataParam param{};
    ASSERT_EQ(sceSaveDataGetParam(point.get(), SaveDataParamType::ALL, &param, sizeof(param),
                                  nullptr),
              0);
    EXPECT_STREQ(param.title, "Unknown");
    EXPECT_EQ(param.user_param, 0u);
    // Text and count start with values the call must replace, so leftovers cannot pass for an
    // empty title. Reading TITLE alone gives just the terminator, hence a count of 1, where ALL
    // put "Unknown" in its place.
    char title[16] = "xxxx";
    std::uint64_t got = 99;
    ASSERT_EQ(sceSaveDataGetParam(point.get(), SaveDataParamType::TITLE, title, sizeof(title),
                                  &got),
              0);
    EXPECT_EQ(got, 1u);
    EXPECT_STREQ(title, "");
    // A save without a block count gets the largest.
    SaveDataMountInfo info{};
    ASSERT_EQ(sceSaveDataGetMountInfo(point.get(), &info), 0);
    EXPECT_EQ(info.blocks, 32768u);
}

TEST_F(Params, TimeIsTheFilesLastWriteAsMountedAndCannotBeSet) {
    std::int64_t created = 0;
    std::uint64_t got = 0;
    ASSERT_EQ(sceSaveDataGetParam(point.get(), SaveDataParamType::MTIME, &created, 8, &got), 0);
    EXPECT_EQ(got, 8u);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The save was created moments ago in SetUp; five seconds allow for a slow run and for times
    // cut to whole seconds.
    EXPECT_LE(std::abs(now - created), 5);
    ASSERT_EQ(Umount("/savedata0"), 0);

    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    // The file is aged by 400 days while nothing is mounted, since an unmount that writes
    // parameters would give it a new time. The next mount must then report this time and not its
    // own.
    std::filesystem::last_write_time(ParamFile(), past);
    ASSERT_EQ(Mount("SAVE", ORBIS_SAVE_DATA_MOUNT_MODE_READ_WRITE), 0);
    std::int64_t mounted = 0;
    ASSERT_EQ(sceSaveDataGetParam(point.get(), SaveDataParamType::MTIME, &mounted, 8, nullptr), 0);
    // The file clock may have another epoch than the system clock, so the time is converted before
    // it is cut to seconds, the unit MTIME uses.
    EXPECT_EQ(mounted, std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::file_clock::to_sys(past).time_since_epoch())
                           .count());
    const std::int64_t value = 1;
    // Pointer and size are both valid for MTIME, which leaves the type itself as the reason for
    // the refusal.
    EXPECT_EQ(sceSaveDataSetParam(point.get(), SaveDataParamType::MTIME, &value, 8),
              ORBIS_SAVE_DATA_ERROR_PARAMETER);
}

TEST_F(Params, BadArgumentsAndSmallBuffersAreRefusedUntouched) {
    struct Case {
        const char* what;
        SaveDataParamType type;
        std::uint64_t size;
    };
    // Sizes just under what a type needs: 3 of 4 bytes for the user parameter, 7 of 8 for the
    // time. Texts differ, as they are cut to fit, so only a size of 0 is refused for them.
    const std::vector<Case> get_cases{
        {"ALL short", SaveDataParamType::ALL, sizeof(SaveDataParam) - 1},
        {"TITLE empty", SaveDataParamType::TITLE, 0},
        {"USER_PARAM short", SaveDataParamType::USER_PARAM, 3},
        {"MTIME short", SaveDataParamType::MTIME, 7},
        {"type 6", static_cast<SaveDataParamType>(6), 64},
    };
    // Larger than the structure and filled with a marker, so a partial copy made before the
    // refusal would show up below.
    std::vector<std::uint8_t> buffer(sizeof(SaveDataParam) + 8, 0xAB);
    for (const Case& c : get_cases) {
        EXPECT_EQ(sceSaveDataGetParam(point.get(), c.type, buffer.data(), c.size, nullptr),
                  ORBIS_SAVE_DATA_ERROR_PARAMETER)
            << c.what;
    }
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xAB; }));
    const std::vector<Case> set_cases{
        {"ALL short", SaveDataParamType::ALL, 100},
        {"TITLE empty", SaveDataParamType::TITLE, 0},
        {"USER_PARAM short", SaveDataParamType::USER_PARAM, 2},
        {"MTIME", SaveDataParamType::MTIME, 8},
    };
    for (const Case& c : set_cases) {
        EXPECT_EQ(sceSaveDataSetParam(point.get(), c.type, buffer.data(), c.size),
                  ORBIS_SAVE_DATA_ERROR_PARAMETER)
            << c.what;
    }
    EXPECT_EQ(sceSaveDataGetParam(nullptr, SaveDataParamType::ALL, buffer.data(), 1328, nullptr),
              ORBIS_SAVE_DATA_ERROR_PARAMETER);
    EXPECT_EQ(sceSaveDataGetParam(point.get(), SaveDataParamType::ALL, nullptr, 1328, nullptr),
              ORBIS_SAVE_DATA_ERROR_PARAMETER);
    // The temporary mount point lives until the end of the full expression, so the raw pointer
    // stays valid during the call.
    EXPECT_EQ(sceSaveDataGetParam(Point("/savedata9").get(), SaveDataParamType::ALL,
                                  buffer.data(), 1328, nullptr),
              ORBIS_SAVE_DATA_ERROR_NOT_MOUNTED);
    EXPECT_EQ(sceSaveDataSetParam(Point("/savedata9").get(), SaveDataParamType::TITLE,
                                  buffer.data(), 4),
              ORBIS_SAVE_DATA_ERROR_NOT_MOUNTED);
    EXPECT_TRUE(LoggedContains("called with invalid parameter"));
}

TEST_F(Params, IconsLoadWholeOrCutAndSaveTheSmallerSize) {
    // Larger than the 32768-byte load buffer, so the later load has to cut it. The pattern i * 7
    // wraps at 256 and steps from byte to byte, which would reveal shifted data.
    std::vector<std::uint8_t> icon_bytes(40000);
    for (std::size_t i = 0; i < icon_bytes.size(); ++i) {
        icon_bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::vector<std::uint8_t> buffer(32768);
    SaveDataIcon icon{};
    icon.buf = buffer.data();
    icon.buf_size = buffer.size();
    // Must run before the first save of an icon, while the folder has none.
    EXPECT_EQ(sceSaveDataLoadIcon(point.get(), &icon), ORBIS_SAVE_DATA_ERROR_NOT_FOUND);

    SaveDataIcon save{};
    save.buf = icon_bytes.data();
    save.buf_size = 500;
    save.data_size = 1000;
    ASSERT_EQ(sceSaveDataSaveIcon(point.get(), &save), 0);
    // The smaller of the two sizes wins: min(500, 1000) = 500 bytes are written.
    EXPECT_EQ(std::filesystem::file_size(Folder("SAVE") / "sce_sys" / "icon0.png"), 500u);
    save.buf_size = save.data_size = icon_bytes.size();
    ASSERT_EQ(sceSaveDataSaveIcon(point.get(), &save), 0);

    ASSERT_EQ(sceSaveDataLoadIcon(point.get(), &icon), 0);
    // The size of the whole icon is reported although only 32768 bytes were copied, so a caller
    // can tell that its buffer was too small.
    EXPECT_EQ(icon.data_size, 40000u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), icon_bytes.begin()));

    icon.buf = nullptr;
    EXPECT_EQ(sceSaveDataLoadIcon(point.get(), &icon), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    EXPECT_EQ(sceSaveDataSaveIcon(point.get(), nullptr), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    EXPECT_EQ(sceSaveDataSaveIcon(Point("/savedata3").get(), &save),
              ORBIS_SAVE_DATA_ERROR_NOT_MOUNTED);

    ASSERT_EQ(Umount("/savedata0"), 0);
    ASSERT_EQ(Mount("SAVE", ORBIS_SAVE_DATA_MOUNT_MODE_READ_ONLY), 0);
    // Differs from the 40000 bytes stored, so a write that slipped through would change the file
    // size checked below.
    save.buf_size = save.data_size = 10;
    EXPECT_EQ(sceSaveDataSaveIcon(point.get(), &save), ORBIS_SAVE_DATA_ERROR_READ_ONLY_MOUNT);
    EXPECT_EQ(std::filesystem::file_size(Folder("SAVE") / "sce_sys" / "icon0.png"), 40000u);
}

TEST_F(Params, IconThatCannotBeReadOrWrittenIsAnInternalError) {
    const auto icon_path = Folder("SAVE") / "sce_sys" / "icon0.png";
    // A directory stands where the icon file belongs. The child keeps it from being empty, so a
    // plain remove cannot clear the way for the write.
    std::filesystem::create_directories(icon_path / "inside");
    std::vector<std::uint8_t> buffer(16);
    SaveDataIcon icon{};
    icon.buf = buffer.data();
    icon.buf_size = icon.data_size = buffer.size();
    EXPECT_EQ(sceSaveDataSaveIcon(point.get(), &icon), ORBIS_SAVE_DATA_ERROR_INTERNAL);
    EXPECT_TRUE(std::filesystem::is_directory(icon_path / "inside"));
    EXPECT_EQ(sceSaveDataLoadIcon(point.get(), &icon), ORBIS_SAVE_DATA_ERROR_INTERNAL);
    EXPECT_FALSE(LoggedLine("Failed to load icon").empty());
}

} // namespace
} // namespace SaveDataTest
