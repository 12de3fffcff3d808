// Initialisation, mounting in every mode and firmware band, unmounting, mount information and
// the damage marker, called as the game calls the library.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "save_data_fixture.h"
#include "support/test_support.h"

namespace SaveDataTest {
namespace {

using namespace Libraries::SaveData;

// Calls the library as a game would and compares each answer with what is left on disk: the
// parameter file, the damage marker, the backup folder and the mount points. A test starts the
// library with a chosen firmware, creates or opens saves, and unmounts them; unmounting writes the
// parameters and clears the marker. Firmware bands change both error codes and the meaning of
// modes, so several tests end the library and start it again with another version. Mounts take
// numbered slots, so a fixed "/savedata0" relies on no other save being mounted at the time.
constexpr std::uint32_t Create_ = ORBIS_SAVE_DATA_MOUNT_MODE_CREATE;
constexpr std::uint32_t CreateOrOpen = ORBIS_SAVE_DATA_MOUNT_MODE_CREATE2;
constexpr std::uint32_t ReadWrite = ORBIS_SAVE_DATA_MOUNT_MODE_READ_WRITE;
constexpr std::uint32_t ReadOnly = ORBIS_SAVE_DATA_MOUNT_MODE_READ_ONLY;
// A flag added to one of the modes above, not a mode by itself.
constexpr std::uint32_t NoDamageCheck = ORBIS_SAVE_DATA_MOUNT_MODE_DESTRUCT_OFF;

using Mounting = SaveDataFixture;

TEST_F(Mounting, BeforeAnyInitialisationTheOldestCodeAnswers) {
    // A fresh process: nothing has recorded a firmware version yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process. The "threadsafe" style starts the test program afresh
    // for it, so firmware recorded by earlier tests is not there. Only the exit code comes back,
    // so the comparison is turned into 0 or 1.
    EXPECT_EXIT(
        {
            SaveDataMount2 mount{};
            mount.dir_name = "SAVE";
            SaveDataMountResult result{};
            std::exit(sceSaveDataMount2(&mount, &result) == ORBIS_SAVE_DATA_ERROR_INTERNAL ? 0
                                                                                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Mounting, NotInitialisedCodeFollowsTheRecordedFirmware) {
    struct Case {
        std::uint32_t firmware;
        std::int32_t status;
    };
    // The pairs sit on either side of each boundary: the code changes at 0x2000000 and again at
    // 0x2500000.
    const std::vector<Case> cases{
        {0x1000000, ORBIS_SAVE_DATA_ERROR_INTERNAL},
        {0x1FFFFFF, ORBIS_SAVE_DATA_ERROR_INTERNAL},
        {0x2000000, ORBIS_SAVE_DATA_ERROR_LEGACY_NOT_INITIALIZED},
        {0x24FFFFF, ORBIS_SAVE_DATA_ERROR_LEGACY_NOT_INITIALIZED},
        {0x2500000, ORBIS_SAVE_DATA_ERROR_NOT_INITIALIZED},
        {Fw470, ORBIS_SAVE_DATA_ERROR_NOT_INITIALIZED},
    };
    for (const Case& c : cases) {
        Init(c.firmware);
        // Ending the library keeps the firmware recorded, and that is what the calls below are
        // answered by.
        ASSERT_EQ(sceSaveDataTerminate(), 0);
        EXPECT_EQ(Create("SAVE"), c.status) << std::hex << c.firmware;
        EXPECT_EQ(Umount("/savedata0"), c.status);
        SaveDataMountInfo info{};
        EXPECT_EQ(sceSaveDataGetMountInfo(Point("/savedata0").get(), &info), c.status);
        // A second termination is refused with the same code as any other call.
        EXPECT_EQ(sceSaveDataTerminate(), c.status);
    }
    EXPECT_TRUE(LoggedContains("called without initialize"));
    EXPECT_FALSE(std::filesystem::exists(Folder("SAVE")));
}

TEST_F(Mounting, ModesByFirmwareBand) {
    struct Case {
        const char* what;
        std::uint32_t firmware;
        bool exists_before;
        std::uint32_t mode;
        std::int32_t status;
        std::uint32_t mount_status; // 7: not written
    };
    // Mount status 1 means create-or-open had to create the save, 0 that it did not. Before 4.50
    // the create-or-open bit has no effect: alone it acts as a plain open and misses the save, and
    // together with create it no longer conflicts.
    const std::vector<Case> cases{
        {"create a new save", Fw470, false, Create_, 0, 0},
        {"create an existing save", Fw470, true, Create_, ORBIS_SAVE_DATA_ERROR_EXISTS, 7},
        {"open a missing save", Fw470, false, ReadWrite, ORBIS_SAVE_DATA_ERROR_NOT_FOUND, 7},
        {"open an existing save", Fw470, true, ReadWrite, 0, 0},
        {"create-or-open a missing save", Fw470, false, CreateOrOpen, 0, 1},
        {"create-or-open an existing save", Fw470, true, CreateOrOpen, 0, 0},
        {"create-or-open before 4.50", 0x4000000, false, CreateOrOpen,
         ORBIS_SAVE_DATA_ERROR_NOT_FOUND, 7},
        {"both creates", Fw470, false, Create_ | CreateOrOpen, ORBIS_SAVE_DATA_ERROR_PARAMETER, 7},
        {"both creates before 4.50", 0x4000000, false, Create_ | CreateOrOpen, 0, 7},
        {"create before 4.50", 0x4000000, false, Create_, 0, 7},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new name for each round, so a save made by an earlier case cannot count as existing.
        const std::string dir = "MODE" + std::to_string(round++);
        // The existing save is always made under the same firmware, and the library is then
        // restarted with the one being tested, so only the mount differs between cases.
        Init(Fw470);
        if (c.exists_before) {
            MakeSave(dir);
        }
        ASSERT_EQ(sceSaveDataTerminate(), 0);
        Init(c.firmware);
        SaveDataMountResult result{};
        // The bands that do not write this field must leave the 7 standing, even when the mount
        // succeeds.
        result.mount_status = 7;
        EXPECT_EQ(Mount(dir, c.mode, 1000, &result), c.status);
        EXPECT_EQ(result.mount_status, c.mount_status);
        if (c.status == 0) {
            EXPECT_STREQ(result.mount_point, "/savedata0");
            EXPECT_TRUE(std::filesystem::exists(Folder(dir) / "sce_sys" / "param.sfo"));
            EXPECT_EQ(Umount("/savedata0"), 0);
        } else if (!c.exists_before) {
            // A refused mode must not leave an empty folder behind, which only means something
            // where none existed before.
            EXPECT_FALSE(std::filesystem::exists(Folder(dir)));
        }
        ASSERT_EQ(sceSaveDataTerminate(), 0);
    }
}

TEST_F(Mounting, NewSaveHoldsTheEightKeysInOrderAndTheClampedLimit) {
    Init();
    struct Case {
        std::uint64_t blocks;
        std::uint64_t stored;
    };
    // Sizes are held between 96 and 32768. The last one shows that only the low 32 bits count:
    // 0x100000060 becomes 0x60, which is 96, where a 64-bit clamp would give 32768.
    const std::vector<Case> cases{{0, 96}, {96, 96}, {1000, 1000}, {32768, 32768},
                                  {32769, 32768}, {0x100000060, 96}};
    for (const Case& c : cases) {
        const std::string dir = "B" + std::to_string(c.blocks);
        ASSERT_EQ(Create(dir, c.blocks), 0);
        ASSERT_EQ(Umount(last_mount_point), 0);
        PSF psf;
        ASSERT_TRUE(psf.OpenFromFile(Folder(dir) / "sce_sys" / "param.sfo"));
        EXPECT_EQ(BlockLimitOf(psf), c.stored) << c.blocks;
        std::vector<std::string> keys;
        for (const auto& entry : psf.GetEntries()) {
            keys.push_back(entry.key);
        }
        // Compared as an ordered list, so a key that moved fails just as a missing one does.
        EXPECT_EQ(keys, (std::vector<std::string>{"ACCOUNT_ID", "MAINTITLE", "SUBTITLE", "DETAIL",
                                                  "SAVEDATA_DIRECTORY", "SAVEDATA_LIST_PARAM",
                                                  "TITLE_ID", "SAVEDATA_BLOCKS"}));
        EXPECT_EQ(psf.GetString("MAINTITLE"), "Saved Data");
        EXPECT_EQ(psf.GetString("SAVEDATA_DIRECTORY"), dir);
        EXPECT_EQ(psf.GetString("TITLE_ID"), Title);
    }
    EXPECT_TRUE(LoggedContains("called with invalid block size"));
}

TEST_F(Mounting, DefaultTitleFollowsTheConsoleLanguage) {
    Init();
    const std::vector<std::pair<int, std::string>> cases{
        {0, "セーブデータ"}, {2, "Données sauvegardées"}, {11, "Saved Data"},
        {18, "Saved Data"}, {19, "Kayıtlı Veriler"},   {400, "Saved Data"}};
    for (const auto& [language, title] : cases) {
        // Changed while the library is running: the title is chosen when a save is created, not at
        // initialisation. Numbers without a title of their own, such as 400, fall back to "Saved
        // Data".
        settings->general.console_language.value = language;
        const std::string dir = "LANG" + std::to_string(language);
        ASSERT_EQ(Create(dir), 0);
        ASSERT_EQ(Umount(last_mount_point), 0);
        PSF psf;
        ASSERT_TRUE(psf.OpenFromFile(Folder(dir) / "sce_sys" / "param.sfo"));
        EXPECT_EQ(psf.GetString("MAINTITLE"), title) << language;
    }
}

TEST_F(Mounting, SaveTitleComesFromTheGamesInstallDirKey) {
    // Set before Init, so the library starts with this key in place and puts the save under that
    // title's folder instead of the default one.
    PSF::Instance().AddString("INSTALL_DIR_SAVEDATA", "CUSA99999");
    Init();
    ASSERT_EQ(Create("SAVE"), 0);
    EXPECT_TRUE(std::filesystem::exists(Folder("SAVE", "CUSA99999") / "sce_sys" / "param.sfo"));
    EXPECT_FALSE(std::filesystem::exists(Folder("SAVE")));
}

TEST_F(Mounting, SlotsAreTakenLowestFirstAndNamesOnlyOnce) {
    Init();
    // Fills all 16 slots, so the next create fails for want of a slot and not because of its name.
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(Create("S" + std::to_string(i)), 0);
        EXPECT_EQ(last_mount_point, "/savedata" + std::to_string(i));
    }
    EXPECT_EQ(Create("S16"), ORBIS_SAVE_DATA_ERROR_MOUNT_FULL);
    // The same name is refused whichever slot holds it, also for another user.
    EXPECT_EQ(Mount("S5", ReadWrite, 1000, nullptr, 2), ORBIS_SAVE_DATA_ERROR_BUSY);
    // With slot 3 the only free one, the next mount has to take it, although higher slots were
    // handed out later.
    ASSERT_EQ(Umount("/savedata3"), 0);
    ASSERT_EQ(Create("S16"), 0);
    EXPECT_EQ(last_mount_point, "/savedata3");
    // Slot 1's point does not stand for slot 10's.
    EXPECT_TRUE(Core::FileSys::MntPoints::GetInstance()->Exists("/savedata10/sce_sys/param.sfo"));
    // "/savedata1" is also the beginning of "/savedata10", so a match by prefix alone would take
    // slot 10 down with it.
    EXPECT_EQ(Umount("/savedata1"), 0);
    EXPECT_EQ(Umount("/savedata1"), ORBIS_SAVE_DATA_ERROR_NOT_FOUND);
    EXPECT_TRUE(Core::FileSys::MntPoints::GetInstance()->Exists("/savedata10/sce_sys/param.sfo"));
}

TEST_F(Mounting, BadRequestsAreRefusedAndCreateNothing) {
    Init();
    SaveDataMountResult result{};
    SaveDataMount2 mount{};
    mount.user_id = 1;
    mount.mount_mode = Create_;
    EXPECT_EQ(sceSaveDataMount2(nullptr, &result), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    // The name is still unset here; the request becomes complete only with the line below.
    EXPECT_EQ(sceSaveDataMount2(&mount, &result), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    mount.dir_name = "SAVE";
    EXPECT_EQ(sceSaveDataMount2(&mount, nullptr), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    // The older mount call has its own request type and must refuse a missing result as well.
    SaveDataMount first{};
    first.dir_name = "SAVE";
    EXPECT_EQ(sceSaveDataMount(&first, nullptr), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    EXPECT_TRUE(LoggedContains("called with invalid parameter"));
    // The name and result are valid by now, so only the user is left to be refused.
    mount.user_id = -1;
    EXPECT_EQ(sceSaveDataMount2(&mount, &result), ORBIS_SAVE_DATA_ERROR_INVALID_USER);

    const std::string too_long(256, 'a');
    const std::string with_nul("A\0B", 3);
    for (const std::string& name : {std::string(""), std::string("."), std::string(".."),
                                    std::string("a/b"), std::string("../x"), too_long}) {
        EXPECT_EQ(Create(name), ORBIS_SAVE_DATA_ERROR_PARAMETER) << name;
    }
    // Every created save has a "param.sfo", so finding none anywhere under the temporary folder
    // shows that no refused request got as far as creating one, even outside the save root.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path())) {
        if (entry.path().filename() == "param.sfo") {
            left.push_back(entry.path().string());
        }
    }
    // The text after the check is evaluated only when it fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(left.empty()) << left.front();
    // The longest name the host takes is fine.
    EXPECT_EQ(Create(std::string(255, 'b')), 0);
}

TEST_F(Mounting, AGameTitleThatIsNotOneFolderIsRefused) {
    // Joined to a path, this title would climb out of the save root, so the mount must be refused
    // before any folder is made.
    PSF::Instance().AddString("INSTALL_DIR_SAVEDATA", "../elsewhere");
    Init();
    EXPECT_EQ(Create("SAVE"), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    EXPECT_FALSE(std::filesystem::exists(tmp / "elsewhere"));
}

TEST_F(Mounting, MarkerFollowsWritableMountsOnly) {
    Init();
    const auto marker = Folder("SAVE") / "sce_sys" / "corrupted";
    ASSERT_EQ(Create("SAVE"), 0);
    EXPECT_TRUE(std::filesystem::exists(marker));
    // The marker lasts exactly as long as the writable mount. If the process dies in between it
    // stays behind, and that is how the next mount knows of the damage.
    ASSERT_EQ(Umount("/savedata0"), 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
    const auto param = Folder("SAVE") / "sce_sys" / "param.sfo";
    // Set back an hour: a write within the file clock's tick of the first one would keep
    // its time.
    const auto before = std::filesystem::last_write_time(param) - std::chrono::hours(1);
    std::filesystem::last_write_time(param, before);
    ASSERT_EQ(Mount("SAVE", ReadOnly), 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
    ASSERT_EQ(Umount("/savedata0"), 0);
    // A read-only mount still writes its parameters back.
    EXPECT_NE(std::filesystem::last_write_time(param), before);
    // This mount is writable, but ignoring damage also means that no marker is written.
    ASSERT_EQ(Mount("SAVE", ReadWrite | NoDamageCheck), 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Mounting, DamagedSaveIsRestoredFromItsBackupOrRefused) {
    Init();
    MakeSave("SAVE", "good");
    // A backup of the good state, made as the worker makes it.
    std::filesystem::copy(Folder("SAVE"), tmp / "copy", std::filesystem::copy_options::recursive);
    // Copied outside first and then moved in, because a recursive copy into the folder being
    // copied would meet its own output.
    std::filesystem::rename(tmp / "copy", Folder("SAVE") / "sce_backup");
    MakeSave("OTHER", "other");

    // A crash while mounted leaves the marker and a half-written file.
    ASSERT_EQ(Mount("SAVE", ReadWrite), 0);
    ASSERT_TRUE(::Test::WriteFile(Folder("SAVE") / "game.bin", "to"));
    ASSERT_TRUE(::Test::WriteFile(Folder("SAVE") / "extra.bin", "x"));
    // Unmounting clears the marker, so the crash is acted out by writing it again afterwards.
    ASSERT_EQ(Umount("/savedata0"), 0);
    ::Test::WriteFile(Folder("SAVE") / "sce_sys" / "corrupted", "");
    ASSERT_EQ(Mount("OTHER", ReadWrite), 0);
    ASSERT_EQ(Umount("/savedata0"), 0);
    ::Test::WriteFile(Folder("OTHER") / "sce_sys" / "corrupted", "");

    ASSERT_EQ(Mount("SAVE", ReadWrite), 0);
    EXPECT_EQ(::Test::ReadFile(Folder("SAVE") / "game.bin"), "good");
    // This file was not in the backup. Its absence shows that a restore replaces the contents and
    // does not just copy the backup over them.
    EXPECT_FALSE(std::filesystem::exists(Folder("SAVE") / "extra.bin"));
    // The backup outlives its own use, so the save can be restored again.
    EXPECT_TRUE(std::filesystem::exists(Folder("SAVE") / "sce_backup"));
    EXPECT_TRUE(LoggedContains("Restoring backup for"));

    // Without a backup the mount fails and leaves nothing mounted.
    EXPECT_EQ(Mount("OTHER", ReadWrite), ORBIS_SAVE_DATA_ERROR_BROKEN);
    EXPECT_TRUE(LoggedContains("Corrupted save data"));
    // The first save still holds slot 0, so slot 1 is the one the refused mount would have taken.
    EXPECT_EQ(Umount("/savedata1"), ORBIS_SAVE_DATA_ERROR_NOT_FOUND);
    EXPECT_EQ(Mount("OTHER", ReadOnly), ORBIS_SAVE_DATA_ERROR_BROKEN);
    // Ignoring damage mounts it; the marker stays until the unmount.
    ASSERT_EQ(Mount("OTHER", ReadWrite | NoDamageCheck), 0);
    EXPECT_TRUE(std::filesystem::exists(Folder("OTHER") / "sce_sys" / "corrupted"));
    ASSERT_EQ(Umount("/savedata1"), 0);
    EXPECT_FALSE(std::filesystem::exists(Folder("OTHER") / "sce_sys" / "corrupted"));
}

TEST_F(Mounting, OldFirmwareNeverChecksDamage) {
    // This save is marked and has no backup, which newer firmware refuses as broken; here it
    // mounts.
    Init(0x1500000);
    MakeSave("SAVE");
    ::Test::WriteFile(Folder("SAVE") / "sce_sys" / "corrupted", "");
    EXPECT_EQ(Mount("SAVE", ReadWrite), 0);
}

TEST_F(Mounting, BrokenParamFilesAreBrokenSavesNotCrashes) {
    Init();
    // The truncated entry needs its length given because it contains zero bytes, and the last one
    // is two megabytes of text.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"EMPTY", ""},
        {"GARBAGE", "not a parameter file at all"},
        {"TRUNCATED", std::string("\0PSF\x01\x01\0\0", 8)},
        {"HUGE", std::string(2u << 20, 'x')},
    };
    for (const auto& [dir, bytes] : cases) {
        MakeSave(dir);
        ASSERT_TRUE(::Test::WriteFile(Folder(dir) / "sce_sys" / "param.sfo", bytes));
        EXPECT_EQ(Mount(dir, ReadWrite), ORBIS_SAVE_DATA_ERROR_BROKEN) << dir;
        // Ignoring damage skips only the marker. Without readable parameters there is nothing to
        // mount, so the answer stays the same.
        EXPECT_EQ(Mount(dir, ReadWrite | NoDamageCheck), ORBIS_SAVE_DATA_ERROR_BROKEN) << dir;
    }
    // A folder in place of the file, and a pipe, which must not stall the mount.
    MakeSave("FOLDER");
    std::filesystem::remove(Folder("FOLDER") / "sce_sys" / "param.sfo");
    std::filesystem::create_directory(Folder("FOLDER") / "sce_sys" / "param.sfo");
    EXPECT_EQ(Mount("FOLDER", ReadWrite), ORBIS_SAVE_DATA_ERROR_BROKEN);
    MakeSave("PIPE");
    std::filesystem::remove(Folder("PIPE") / "sce_sys" / "param.sfo");
    // Opening a pipe for reading normally waits until someone writes to it, and nobody does here,
    // so a mount that simply opened the file would hang the test.
    ASSERT_EQ(::mkfifo((Folder("PIPE") / "sce_sys" / "param.sfo").c_str(), 0600), 0);
    EXPECT_EQ(Mount("PIPE", ReadWrite), ORBIS_SAVE_DATA_ERROR_BROKEN);
}

TEST_F(Mounting, ParamFileIsReplacedWholeNeverRewrittenInPlace) {
    Init();
    ASSERT_EQ(Create("SAVE"), 0);
    const auto param = Folder("SAVE") / "sce_sys" / "param.sfo";
    const std::string before = ::Test::ReadFile(param);
    // A second name for the old file: rewriting in place would change it too.
    std::filesystem::create_hard_link(param, tmp / "old.sfo");
    // What a replace killed before its rename left behind goes with the next one.
    ASSERT_TRUE(::Test::WriteFile(param.string() + ".new", "half"));
    const std::string title = "A title long enough to change the file";
    ASSERT_EQ(sceSaveDataSetParam(Point("/savedata0").get(), SaveDataParamType::TITLE,
                                  title.c_str(), title.size() + 1),
              0);
    ASSERT_EQ(Umount("/savedata0"), 0);
    // A rename gives the name to a new file and leaves the old one to its second name, so the
    // linked copy must still hold the old bytes.
    EXPECT_EQ(::Test::ReadFile(tmp / "old.sfo"), before);
    PSF now;
    ASSERT_TRUE(now.OpenFromFile(param));
    EXPECT_EQ(now.GetString("MAINTITLE"), title);
    EXPECT_FALSE(std::filesystem::exists(Folder("SAVE") / "sce_sys" / "param.sfo.new"));
}

TEST_F(Mounting, FailedParamWriteAtUnmountKeepsTheSaveMounted) {
    Init();
    ASSERT_EQ(Create("SAVE"), 0);
    const std::string title = "kept";
    ASSERT_EQ(sceSaveDataSetParam(Point("/savedata0").get(), SaveDataParamType::TITLE,
                                  title.c_str(), title.size() + 1),
              0);
    // The temporary file cannot be made while a folder stands in its place.
    const auto blocker = Folder("SAVE") / "sce_sys" / "param.sfo.new";
    // The entry inside matters: a plain remove clears a stale file or an empty folder, but not a
    // folder that holds something.
    std::filesystem::create_directories(blocker / "x");
    EXPECT_EQ(Umount("/savedata0"), ORBIS_SAVE_DATA_ERROR_INTERNAL);
    EXPECT_FALSE(LoggedLine("Failed to write").empty());
    EXPECT_NE(LoggedLine("Failed to unmount").find("<Error>"), std::string::npos);
    EXPECT_TRUE(Core::FileSys::MntPoints::GetInstance()->Exists("/savedata0/game.bin") ||
                Core::FileSys::MntPoints::GetInstance()->Exists("/savedata0/sce_sys"));
    // The marker may go only after the parameters have been written, so a failed unmount leaves it
    // in place.
    EXPECT_TRUE(std::filesystem::exists(Folder("SAVE") / "sce_sys" / "corrupted"));
    // The save still counts as mounted.
    ASSERT_EQ(sceSaveDataTerminate(), ORBIS_SAVE_DATA_ERROR_BUSY);

    std::filesystem::remove_all(blocker);
    // The same unmount works once the way is clear, and the title set before the failure is still
    // written, so the parameters were kept in memory.
    ASSERT_EQ(Umount("/savedata0"), 0);
    PSF psf;
    ASSERT_TRUE(psf.OpenFromFile(Folder("SAVE") / "sce_sys" / "param.sfo"));
    EXPECT_EQ(psf.GetString("MAINTITLE"), "kept");
    EXPECT_FALSE(std::filesystem::exists(Folder("SAVE") / "sce_sys" / "corrupted"));
}

TEST_F(Mounting, TerminationWithSavesMountedByFirmware) {
    Init(Fw470);
    ASSERT_EQ(Create("SAVE"), 0);
    EXPECT_EQ(sceSaveDataTerminate(), ORBIS_SAVE_DATA_ERROR_BUSY);
    EXPECT_TRUE(Core::FileSys::MntPoints::GetInstance()->Exists("/savedata0/sce_sys/param.sfo"));
    ASSERT_EQ(Umount("/savedata0"), 0);
    ASSERT_EQ(sceSaveDataTerminate(), 0);

    // Older firmware does not refuse: termination unmounts what is left and clears its marker, as
    // a proper unmount would.
    Init(0x3000000);
    ASSERT_EQ(Mount("SAVE", ReadWrite), 0);
    ASSERT_EQ(sceSaveDataTerminate(), 0);
    EXPECT_FALSE(Core::FileSys::MntPoints::GetInstance()->Exists("/savedata0/sce_sys/param.sfo"));
    EXPECT_FALSE(std::filesystem::exists(Folder("SAVE") / "sce_sys" / "corrupted"));
    // The refusal shows that the call before it really ended the library.
    EXPECT_EQ(sceSaveDataTerminate(), ORBIS_SAVE_DATA_ERROR_NOT_INITIALIZED);
}

TEST_F(Mounting, FullDiskRefusesNewSavesWithTheBlocksMissing) {
    Init();
    SD::Detail::SetFreeSpaceQuery([](const std::filesystem::path&) -> std::uint64_t {
        return 100ull << 20;
    });
    SaveDataMountResult result{};
    EXPECT_EQ(Mount("BIG", Create_, 32768, &result), ORBIS_SAVE_DATA_ERROR_NO_SPACE_FS);
    // With blocks of 32 KiB the 100 MiB free make 3200 blocks, and 32768 - 3200 leaves 29568
    // missing.
    EXPECT_EQ(result.required_blocks, 29568u);
    EXPECT_FALSE(std::filesystem::exists(Folder("BIG")));
    // Exactly the 3200 blocks that are free, so a request that just fits is accepted.
    EXPECT_EQ(Mount("SMALL", Create_, 3200, &result), 0);
    // An existing save is not measured again.
    ASSERT_EQ(Umount("/savedata0"), 0);
    SD::Detail::SetFreeSpaceQuery([](const std::filesystem::path&) -> std::uint64_t {
        return 0;
    });
    EXPECT_EQ(Mount("SMALL", ReadWrite), 0);
}

TEST_F(Mounting, MountInfoCountsEveryFileAndNeverGoesBelowZero) {
    Init();
    ASSERT_EQ(Create("SAVE", 1000), 0);
    SaveDataMountInfo info{};
    EXPECT_EQ(sceSaveDataGetMountInfo(Point("/savedata0").get(), &info), 0);
    EXPECT_EQ(info.blocks, 1000u);
    EXPECT_EQ(info.free_blocks, 1000u);
    ASSERT_TRUE(::Test::WriteFile(Folder("SAVE") / "a.bin", std::string(BlockSize * 3 + 1, 'a')));
    EXPECT_EQ(sceSaveDataGetMountInfo(Point("/savedata0").get(), &info), 0);
    // Three blocks and one byte, together with the small parameter file, use up 3 of the 1000: the
    // total is rounded down to whole blocks.
    EXPECT_EQ(info.free_blocks, 997u);
    ASSERT_EQ(Umount("/savedata0"), 0);
    ASSERT_EQ(Create("TINY", 96), 0);
    // A backup counts too: here the folder holds more than its limit.
    std::filesystem::create_directories(Folder("TINY") / "sce_backup");
    {
        std::ofstream big(Folder("TINY") / "sce_backup" / "big.bin", std::ios::binary);
        // Seeking ahead and writing one byte makes a file just over 100 blocks long without
        // writing them all.
        big.seekp(static_cast<std::streamoff>(BlockSize * 100));
        big.put('x');
    }
    EXPECT_EQ(sceSaveDataGetMountInfo(Point("/savedata0").get(), &info), 0);
    EXPECT_EQ(info.blocks, 96u);
    // More than 100 blocks used out of 96 must stop at zero; the plain difference would wrap to a
    // huge count in an unsigned field.
    EXPECT_EQ(info.free_blocks, 0u);
    EXPECT_EQ(sceSaveDataGetMountInfo(Point("/savedata5").get(), &info),
              ORBIS_SAVE_DATA_ERROR_NOT_MOUNTED);
    EXPECT_EQ(sceSaveDataGetMountInfo(nullptr, &info), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    EXPECT_EQ(sceSaveDataGetMountInfo(Point("/savedata0").get(), nullptr),
              ORBIS_SAVE_DATA_ERROR_PARAMETER);
}

TEST_F(Mounting, TransferringMountReadsAnotherTitlesSaveReadOnly) {
    PSF::Instance().AddString("INSTALL_DIR_SAVEDATA", "CUSA00002");
    Init();
    ASSERT_EQ(Create("SHARED"), 0);
    ASSERT_EQ(Umount("/savedata0"), 0);
    // Drops the other title's key, so the library is back on its own title and has to reach the
    // save through title_id.
    PSF::Instance() = PSF{};
    Init();
    SaveDataTransferringMount mount{};
    mount.user_id = 1;
    mount.dir_name = "SHARED";
    SaveDataMountResult result{};
    // No title has been given yet, and a transferring mount does not fall back to the game's own.
    EXPECT_EQ(sceSaveDataTransferringMount(&mount, &result), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    mount.title_id = "../CUSA00002";
    EXPECT_EQ(sceSaveDataTransferringMount(&mount, &result), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    mount.title_id = "CUSA00002";
    ASSERT_EQ(sceSaveDataTransferringMount(&mount, &result), 0);
    EXPECT_STREQ(result.mount_point, "/savedata0");
    EXPECT_FALSE(std::filesystem::exists(Folder("SHARED", "CUSA00002") / "sce_sys" / "corrupted"));
    auto file = Core::FileSys::MntPoints::GetInstance()->OpenFile(
        "/savedata0/new.bin", Common::FS::FileAccessMode::Create);
    // Creating a file through the mount point fails because this mount is read-only, which is also
    // why no marker was written above.
    EXPECT_EQ(file, nullptr);
    ASSERT_EQ(Umount("/savedata0"), 0);
    mount.dir_name = "MISSING";
    EXPECT_EQ(sceSaveDataTransferringMount(&mount, &result), ORBIS_SAVE_DATA_ERROR_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(Folder("MISSING", "CUSA00002")));
}

TEST_F(Mounting, CopiedIconReplacesAnOldOneAndAMissingOneIsNoError) {
    Init();
    // A folder without "param.sfo" does not count as an existing save, so the create below
    // succeeds instead of answering that it exists.
    std::filesystem::create_directories(Folder("NOICON") / "sce_sys");
    ASSERT_EQ(Mount("NOICON", Create_ | ORBIS_SAVE_DATA_MOUNT_MODE_COPY_ICON), 0);
    EXPECT_FALSE(std::filesystem::exists(Folder("NOICON") / "sce_sys" / "icon0.png"));
    ASSERT_TRUE(::Test::WriteFile(app0 / "sce_sys" / "save_data.png", "game icon"));
    std::filesystem::create_directories(Folder("ICON") / "sce_sys");
    // An icon already in the way: the copy has to replace it, not fail or skip because the file is
    // there.
    ASSERT_TRUE(::Test::WriteFile(Folder("ICON") / "sce_sys" / "icon0.png", "stale"));
    ASSERT_EQ(Mount("ICON", Create_ | ORBIS_SAVE_DATA_MOUNT_MODE_COPY_ICON), 0);
    EXPECT_EQ(::Test::ReadFile(Folder("ICON") / "sce_sys" / "icon0.png"), "game icon");
}

} // namespace
} // namespace SaveDataTest
