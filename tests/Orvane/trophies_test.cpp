/*
 * Runs the emulator's trophy extraction on small game folders built in temporary directories. A
 * test builds a game with MakeGame, mounts it at /app0, calls Extract and then compares the
 * returned map, the id lists in ElfInfo, the files in the trophy root and the log. The emulator,
 * the mount table, ElfInfo and the user paths are shared by the whole process, so the fixture
 * clears or redirects what it needs before a test and puts the paths back afterwards.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Orvane/emulator.h"
#include "common/elf_info.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/file_format/trp.h"
#include "core/file_sys/fs.h"
#include "support/logged_test.h"
#include "support/test_support.h"
#include "support/trophy_cipher.h"
#include "support/trophy_files.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// A trophy package holding a plain configuration file, one picture and the extra entries.
std::string MakeTrp(std::string_view config = "<?xml version=\"1.0\"?><trophyconf/>",
                    const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // Only the eight-byte PNG signature is genuine and the rest is filler; the tests look at
    // whether the picture arrives, not at what it shows.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";
    std::vector<std::pair<std::string, std::string>> entries = {
        {"TROPCONF.XML", std::string(config)},
        {"ICON0.PNG", png},
    };
    entries.insert(entries.end(), extra.begin(), extra.end());
    return ::Test::TrophyPackage(entries);
}

std::string MakeNpBind(const std::vector<std::string>& ids) {
    return ::Test::NpBindBytes(ids);
}

// Keeps what a test writes in three temporary folders: the trophy root, the host's temporary
// folder (by way of TMPDIR) and the games to be mounted.
class TrophiesTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        old_trophy_root = Common::FS::GetUserPath(Common::FS::PathType::TrophyDir);
        Common::FS::SetUserPath(Common::FS::PathType::TrophyDir, trophy_root.path());
        // Copied into a string before setenv can invalidate the pointer. An unset variable is
        // remembered as an empty string, which TearDown takes as the sign to unset it again.
        old_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", host_tmp.path().c_str(), 1);
        auto& info = Common::ElfInfo::Instance();
        // Ids left by an earlier test would otherwise show through, because a failed load of
        // npbind.dat does not clear them.
        info.np_comm_ids.clear();
        info.trophy_np_comm_ids.clear();
    }
    void TearDown() override {
        // Done here so that a test that stops at a failed ASSERT leaves no mount behind. It also
        // comes before the temporary folders go, since gtest runs TearDown ahead of the fixture's
        // destructor.
        mounts->Unmount("/app0");
        if (old_tmpdir.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", old_tmpdir.c_str(), 1);
        }
        Common::FS::SetUserPath(Common::FS::PathType::TrophyDir, old_trophy_root);
        LoggedTest::TearDown();
    }

    // A game folder with npbind.dat (when ids are given) and the named packages.
    fs::path MakeGame(const fs::path& dir, const std::vector<std::string>& ids,
                      const std::map<std::string, std::string>& packages) {
        fs::create_directories(dir / "sce_sys" / "trophy");
        // No ids means no npbind.dat at all, not an empty one. The trophy folder, in contrast, is
        // made in both cases.
        if (!ids.empty()) {
            EXPECT_TRUE(::Test::WriteFile(dir / "sce_sys" / "npbind.dat", MakeNpBind(ids)));
        }
        for (const auto& [name, bytes] : packages) {
            EXPECT_TRUE(::Test::WriteFile(dir / "sce_sys" / "trophy" / name, bytes));
        }
        return dir;
    }

    // Both paths are guest paths, so a game has to be mounted at /app0 first. The result maps the
    // number in a package's name to the set id at that position in npbind.dat.
    std::map<int, std::string> Extract() {
        return emulator.ExtractTrophies("/app0/sce_sys/npbind.dat", "/app0/sce_sys/trophy");
    }

    // Everything in the trophy root, by name.
    std::vector<std::string> RootNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(trophy_root.path())) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator promises no order, so the names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    Core::Emulator& emulator = Core::Emulator::GetInstance();
    Core::FileSys::MntPoints* mounts = Core::FileSys::MntPoints::GetInstance();
    ::Test::TempDir trophy_root;
    ::Test::TempDir host_tmp;
    ::Test::TempDir games;
    // The values found by SetUp, kept for TearDown to put back.
    fs::path old_trophy_root;
    std::string old_tmpdir;
};

TEST_F(TrophiesTest, PackagesMapToTheirSetsAndAreExtractedOnce) {
    // The number in the file name picks the id, counted from 0: trophy00.trp takes NPWR00001_00,
    // and TROPHY01.TRP takes NPWR00002_00 whatever its letter case. trophy02.trp finds no third id
    // and is reported. The names without a number and the text file must not end up in the map.
    const auto game = MakeGame(games / "Game", {"NPWR00001_00", "NPWR00002_00"},
                               {{"trophy00.trp", MakeTrp("<?xml?><first/>")},
                                {"TROPHY01.TRP", MakeTrp("<?xml?><second/>")},
                                {"trophy02.trp", MakeTrp()},
                                {"trophy.trp", MakeTrp()},
                                {"trophyX.trp", MakeTrp()},
                                {"notes.txt", "not a package"}});
    // A folder named like a package. No id exists for number 3, so a log line about index 3 would
    // reveal that it had been taken for a file.
    fs::create_directories(game / "sce_sys" / "trophy" / "trophy03.trp");
    mounts->Mount(game, "/app0", true);

    const std::map<int, std::string> expected{{0, "NPWR00001_00"}, {1, "NPWR00002_00"}};
    EXPECT_EQ(Extract(), expected);
    const auto& info = Common::ElfInfo::Instance();
    EXPECT_EQ(info.np_comm_ids, (std::vector<std::string>{"NPWR00001_00", "NPWR00002_00"}));
    EXPECT_EQ(info.trophy_np_comm_ids, expected);

    const fs::path root = trophy_root.path();
    EXPECT_EQ(::Test::ReadFile(root / "NPWR00001_00" / "Xml" / "TROPCONF.XML"), "<?xml?><first/>");
    EXPECT_TRUE(fs::is_regular_file(root / "NPWR00002_00" / "Icons" / "ICON0.PNG"));
    // The configuration is expected twice: inside the set's folder and as a copy beside it, named
    // after the id.
    EXPECT_EQ(::Test::ReadFile(root / "NPWR00002_00.xml"), "<?xml?><second/>");
    // No staging folders are left behind.
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"NPWR00001_00", "NPWR00001_00.xml",
                                                     "NPWR00002_00", "NPWR00002_00.xml"}));

    const std::string log = Logged();
    EXPECT_THAT(log, HasSubstr("Trophy index 2 does not have a corresponding NPCommId"));
    EXPECT_THAT(log, Not(HasSubstr("Trophy index 3")));
    EXPECT_THAT(log, Not(HasSubstr("trophyX")));
    EXPECT_THAT(log, Not(HasSubstr("No usable trophy files")));

    // A second start extracts nothing and leaves the configuration copies alone.
    ASSERT_TRUE(::Test::WriteFile(root / "NPWR00001_00.xml", "edited by the trophy layer"));
    // The missing picture is a marker: a second extraction would bring it back. A set whose folder
    // exists counts as extracted even when files in it are gone.
    fs::remove(root / "NPWR00002_00" / "Icons" / "ICON0.PNG");
    EXPECT_EQ(Extract(), expected);
    EXPECT_EQ(::Test::ReadFile(root / "NPWR00001_00.xml"), "edited by the trophy layer");
    EXPECT_FALSE(fs::exists(root / "NPWR00002_00" / "Icons" / "ICON0.PNG"));

    // A lost configuration copy is placed again from the set's folder.
    fs::remove(root / "NPWR00002_00.xml");
    EXPECT_EQ(Extract(), expected);
    EXPECT_EQ(::Test::ReadFile(root / "NPWR00002_00.xml"), "<?xml?><second/>");
}

TEST_F(TrophiesTest, GamesWithoutTrophiesLeaveTheMapsEmpty) {
    // The real homebrew dump has neither npbind.dat nor trophies.
    const auto fixtures = ::Test::FixturesDir();
    // Without the fixtures a made-up game without npbind.dat stands in. It has an empty trophy
    // folder, but the expected results are the same.
    const fs::path game =
        fixtures ? *fixtures / "homebrew-2048" : MakeGame(games / "Plain", {}, {});
    mounts->Mount(game, "/app0", true);
    EXPECT_TRUE(Extract().empty());
    EXPECT_TRUE(Common::ElfInfo::Instance().np_comm_ids.empty());
    EXPECT_TRUE(Common::ElfInfo::Instance().trophy_np_comm_ids.empty());
    EXPECT_THAT(LoggedLine("Failed to load npbind.dat file"), HasSubstr("Common.Filesystem"));
    mounts->Unmount("/app0");

    // A damaged npbind.dat leaves the ids of before untouched.
    Common::ElfInfo::Instance().np_comm_ids = {"KEPT"};
    // The package itself is intact, so the empty result can only come from the unreadable
    // npbind.dat.
    const auto damaged = MakeGame(games / "Damaged", {}, {{"trophy00.trp", MakeTrp()}});
    ASSERT_TRUE(::Test::WriteFile(damaged / "sce_sys" / "npbind.dat", "\xD2\x94\xA0\x18short"));
    mounts->Mount(damaged, "/app0", true);
    EXPECT_TRUE(Extract().empty());
    EXPECT_EQ(Common::ElfInfo::Instance().np_comm_ids, std::vector<std::string>{"KEPT"});
    mounts->Unmount("/app0");

    // npbind.dat without a trophy folder: the ids are known, nothing is mapped.
    const auto no_folder = games / "NoFolder";
    // Built by hand because MakeGame would create the trophy folder as well.
    fs::create_directories(no_folder / "sce_sys");
    ASSERT_TRUE(::Test::WriteFile(no_folder / "sce_sys" / "npbind.dat", MakeNpBind({"NPWR1_00"})));
    mounts->Mount(no_folder, "/app0", true);
    EXPECT_TRUE(Extract().empty());
    EXPECT_EQ(Common::ElfInfo::Instance().np_comm_ids, std::vector<std::string>{"NPWR1_00"});
    EXPECT_THAT(Logged(), HasSubstr("Game does not contain a trophy directory"));
    mounts->Unmount("/app0");

    // Packages whose sets npbind.dat does not name.
    const auto unnamed = MakeGame(games / "Unnamed", {"NPWR1_00"}, {{"trophy05.trp", MakeTrp()}});
    mounts->Mount(unnamed, "/app0", true);
    EXPECT_TRUE(Extract().empty());
    EXPECT_THAT(Logged(), HasSubstr("No usable trophy files found in /app0/sce_sys/trophy"));
    // Checked last, so it covers the four games of this test together.
    EXPECT_TRUE(RootNames().empty());
}

TEST_F(TrophiesTest, HostileInputNeverWritesOutsideTheTrophyFolder) {
    // Three different failures: an intact package whose id climbs out of the folder, a good id
    // whose package is cut off after 0x70 (112) bytes, and a good id with a file that is no
    // package.
    const auto game = MakeGame(games / "Hostile", {"../../escape", "NPWR00002_00", "NPWR3_00"},
                               {{"trophy00.trp", MakeTrp()},
                                {"trophy01.trp", MakeTrp().substr(0, 0x70)},
                                {"trophy02.trp", "garbage that is no package at all"}});
    mounts->Mount(game, "/app0", true);

    // A set that was not extracted is not mapped: its game is told so when it registers.
    EXPECT_TRUE(Extract().empty());
    // The ids are known as listed, but none of them became a folder.
    EXPECT_EQ(Common::ElfInfo::Instance().np_comm_ids.size(), 3u);
    EXPECT_TRUE(RootNames().empty());
    // Joined to the trophy root, "../../escape" leads to the parent of the root's parent. The
    // parent itself is looked at as well.
    EXPECT_FALSE(fs::exists(trophy_root.path().parent_path() / "escape"));
    EXPECT_FALSE(fs::exists(trophy_root.path().parent_path().parent_path() / "escape"));
    const std::string log = Logged();
    EXPECT_THAT(log, HasSubstr("Couldn't extract trophy file trophy01.trp"));
    EXPECT_THAT(log, HasSubstr("Couldn't extract trophy file trophy02.trp"));
    EXPECT_THAT(log, HasSubstr("unusable NPCommID \"../../escape\""));
    // Nothing is left in the host's temporary folder either.
    EXPECT_TRUE(fs::is_empty(host_tmp.path()));
}

TEST_F(TrophiesTest, ADamagedUpdatePackageFallsBackToTheBaseGame) {
    const auto base =
        MakeGame(games / "Game", {"NPWR00001_00"}, {{"trophy00.trp", MakeTrp("<?xml?><base/>")}});
    // The -UPDATE folder next to the game is layered over it, so the damaged trophy00.trp hides
    // the intact one. It has no npbind.dat of its own, which leaves the base game's ids in effect.
    MakeGame(games / "Game-UPDATE", {}, {{"trophy00.trp", "damaged"}});
    mounts->Mount(base, "/app0", true);

    EXPECT_EQ(Extract(), (std::map<int, std::string>{{0, "NPWR00001_00"}}));
    EXPECT_THAT(Logged(), HasSubstr("Retrying trophy extraction with base game file " +
                                    (base / "sce_sys" / "trophy" / "trophy00.trp").string()));
    EXPECT_EQ(::Test::ReadFile(trophy_root / "NPWR00001_00.xml"), "<?xml?><base/>");
}

TEST_F(TrophiesTest, TheTrophyKeySettingOpensEncipheredLists) {
    const TrophyKey secret = ::Test::SampleTrophyKey();
    const std::string key_text(::Test::SampleTrophyKeyText);
    const std::string list = "<?xml version=\"1.0\"?><trophyset/>";
    // The entry is enciphered for the same id that npbind.dat lists below; keep the two equal when
    // changing either.
    const auto enciphered = ::Test::EncipherTrophyEntry(secret, "NPWR00001_00", list);
    const auto game =
        MakeGame(games / "Game", {"NPWR00001_00"},
                 {{"trophy00.trp",
                   MakeTrp("<?xml?><conf/>",
                           {{"TROP.ESFM", std::string(enciphered.begin(), enciphered.end())}})}});
    mounts->Mount(game, "/app0", true);
    const auto settings = EmulatorSettingsImpl::GetInstance();
    // The settings object is shared by the process, so the old key goes back at the end. Only
    // EXPECT checks stand in between: a failing ASSERT would return early and leave the test key
    // in place.
    const std::string old_key = settings->general.trophy_key.value;
    const fs::path list_file = trophy_root / "NPWR00001_00" / "Xml" / "TROP.XML";
    // Both the set's folder and its configuration copy have to go, or the set would count as
    // extracted and a changed key would have no effect. The set is expected in the map each time,
    // even when its list stays closed.
    const auto extract_afresh = [&] {
        fs::remove_all(trophy_root / "NPWR00001_00");
        fs::remove(trophy_root / "NPWR00001_00.xml");
        EXPECT_EQ(Extract(), (std::map<int, std::string>{{0, "NPWR00001_00"}}));
    };

    // Without a key the enciphered list is skipped.
    settings->general.trophy_key.value = "";
    extract_afresh();
    EXPECT_FALSE(fs::exists(list_file));

    // A key that is no key is reported without its text.
    settings->general.trophy_key.value = "not-a-key-271828";
    extract_afresh();
    EXPECT_FALSE(fs::exists(list_file));
    EXPECT_THAT(Logged(), HasSubstr("The trophy key in the settings is not"));

    // The key opens the list.
    settings->general.trophy_key.value = key_text;
    extract_afresh();
    // The entry packed as TROP.ESFM comes out deciphered under the name TROP.XML.
    EXPECT_EQ(::Test::ReadFile(list_file), list);
    settings->general.trophy_key.value = old_key;

    // The secret never reaches the log.
    EXPECT_THAT(Logged(), Not(HasSubstr("271828")));
    // The first 16 characters are enough to catch a key that was logged only in part. The check
    // above does the same for the digits in the rejected key.
    EXPECT_THAT(Logged(), Not(HasSubstr(key_text.substr(0, 16))));
}

TEST_F(TrophiesTest, PackagesInsideAnArchiveAreCopiedOutFirst) {
    // The shell's non-zero status means the external tool was not found; the test is then skipped,
    // not failed.
    if (std::system("command -v zarchive >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the zarchive tool (package zarchive-tools) is not installed";
    }
    const auto folder =
        MakeGame(games / "Packed", {"NPWR00001_00"}, {{"TROPHY00.TRP", MakeTrp("<?xml?><zar/>")}});
    const auto archive = games / "Packed.zar";
    const std::string command =
        "zarchive '" + folder.string() + "' '" + archive.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // With the source folder gone, the trophies can only come out of the archive.
    fs::remove_all(folder);
    mounts->Mount(archive, "/app0", true);

    EXPECT_EQ(Extract(), (std::map<int, std::string>{{0, "NPWR00001_00"}}));
    EXPECT_EQ(::Test::ReadFile(trophy_root / "NPWR00001_00" / "Xml" / "TROPCONF.XML"),
              "<?xml?><zar/>");
    // The temporary copy is gone.
    EXPECT_TRUE(fs::is_empty(host_tmp.path()));
}

} // namespace
