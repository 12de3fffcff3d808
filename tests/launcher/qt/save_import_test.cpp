/*
 * Checks FindSaveFolder, HasTitleSaves, ImportSaves and EmulatorDataFolder on real files in
 * temporary folders. MakeEmulator and Put lay out the folders, the call under test runs, and the
 * outcome is read back from disk or from the captured log. An import that worked answers with the
 * path of the backup, which is empty when there was nothing to keep; a refused one answers with no
 * value. After most refusals the tests also look for the old text in the target and for leftover
 * staging or backup folders, as a failed import must leave no trace.
 */
#include "launcher/qt/save_import.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/qt/read_only_folder.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace Orvane::Launcher;

// The titles most tests ask for. MakeEmulator writes one title at a time, so a search for both
// passes when just one of them has saves.
const std::vector<std::string> Ids{"CUSA00001", "CUSA00002"};

// create_directories throws when it fails, so a false answer comes from writing the file itself.
bool Put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    return ::Test::WriteFile(file, text);
}

// An emulator folder holding one save of `title` under user/home/1000/savedata.
fs::path MakeEmulator(const fs::path& folder, const std::string& title = "CUSA00001") {
    // The savedata folder is returned and not `folder`: it is what a search should give back and
    // what ImportSaves takes as its source.
    const fs::path saves = folder / "user" / "home" / "1000" / "savedata";
    // The text carries the title, so a copy can be told from an older save. EXPECT is used because
    // a fatal ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(Put(saves / title / "SAVE0" / "data0000.bin", "save of " + title));
    return saves;
}

// GoogleTest makes a new fixture object for each test, so `tmp` starts empty every time.
class SaveImportTest : public ::Test::LoggedTest {
protected:
    ::Test::TempDir tmp;
};

// Runs one search per row, each in a temporary folder of its own, so that an emulator folder from
// an earlier row cannot be found by a later one.
TEST_F(SaveImportTest, FindsTheSaveFolderWhereTheSearchReaches) {
    struct Case {
        const char* name;
        // Where the emulator folder is, where the search starts and the default data folder,
        // all under the temporary folder; `found` false: nothing is found.
        const char* emulator;
        // Joined to the root as it stands, so a trailing slash reaches the search.
        const char* chosen;
        const char* default_data;
        bool found;
    };
    // The depth limit is pinned from both sides: from `c`, the steps 1, 2, 3, 4, Vostek make five
    // and are found, while one folder more makes six and is not.
    const Case cases[] = {
        {"the emulator folder itself", "Vostek", "Vostek", "", true},
        {"with a trailing separator", "Vostek", "Vostek/", "", true},
        {"five levels down", "c/1/2/3/4/Vostek", "c", "", true},
        {"six levels down", "c/1/2/3/4/5/Vostek", "c", "", false},
        {"the savedata folder inside, upwards", "Vostek", "Vostek/user/home/1000/savedata", "",
         true},
        {"the default data folder", "data/Vostek", "elsewhere", "data/Vostek/user", true},
        {"nothing there", "Vostek", "elsewhere", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::Test::TempDir root;
        const fs::path saves = MakeEmulator(root / c.emulator);
        fs::create_directories(root / "elsewhere");
        // Adds nothing where the chosen folder is part of the emulator folder; for the row that
        // starts at `c` it exists already too.
        fs::create_directories(root / c.chosen);
        // An empty entry has to become an empty path. Joined to the root it would name the
        // temporary folder itself, which holds the emulator folder.
        const fs::path default_data = *c.default_data ? root / c.default_data : fs::path{};
        const fs::path found = FindSaveFolder(root / c.chosen, default_data, Ids);
        if (c.found) {
            // Both sides are normalized, so a trailing separator or a link in the path of the
            // temporary folder does not count as a difference.
            EXPECT_EQ(fs::weakly_canonical(found), fs::weakly_canonical(saves));
        } else {
            EXPECT_TRUE(found.empty()) << found;
        }
    }
}

TEST_F(SaveImportTest, LinksAndEmptyTitleFoldersDoNotCount) {
    // These saves can be reached from `chosen` through the link only, so finding them would mean
    // that the search follows links.
    MakeEmulator(tmp / "real" / "Vostek");
    fs::create_directories(tmp / "chosen");
    fs::create_directory_symlink(tmp / "real", tmp / "chosen" / "link");
    // A loop the search must not follow either.
    fs::create_directory_symlink(tmp / "chosen", tmp / "chosen" / "loop");
    EXPECT_TRUE(FindSaveFolder(tmp / "chosen", {}, Ids).empty());

    // A title folder with nothing in it is no save, neither for HasTitleSaves nor for the search.
    // One file directly inside it, without a save folder around it, is enough to turn the answer.
    const fs::path empty = tmp / "empty" / "user" / "home" / "1000" / "savedata";
    fs::create_directories(empty / "CUSA00002");
    EXPECT_FALSE(HasTitleSaves(empty, "CUSA00002"));
    EXPECT_TRUE(FindSaveFolder(tmp / "empty", {}, Ids).empty());
    ASSERT_TRUE(Put(empty / "CUSA00002" / "x", "x"));
    EXPECT_EQ(FindSaveFolder(tmp / "empty", {}, Ids), empty);
    // Only the listed titles count.
    EXPECT_TRUE(FindSaveFolder(tmp / "empty", {}, {"CUSA00001"}).empty());
}

// The target starts with an older save of the imported title and a save of a title that is not in
// Ids. Both must move to the backup, since the folder is replaced and not merged.
TEST_F(SaveImportTest, ReplacesTheSaveFolderAndKeepsItAsTheNextFreeBackup) {
    const fs::path source = MakeEmulator(tmp / "Vostek", "CUSA00002");
    const fs::path target = tmp / "root" / "savedata";
    ASSERT_TRUE(Put(target / "CUSA00002" / "OLD" / "data0000.bin", "old"));
    ASSERT_TRUE(Put(target / "CUSA77777" / "OTHER" / "data0000.bin", "other game"));
    // With `savedata.old` and `savedata.old.2` taken, the next free name is `savedata.old.3`.
    fs::create_directories(tmp / "root" / "savedata.old");
    fs::create_directories(tmp / "root" / "savedata.old.2");

    const auto backup = ImportSaves(source, target, Ids);
    ASSERT_TRUE(backup);
    EXPECT_EQ(*backup, tmp / "root" / "savedata.old.3");
    EXPECT_EQ(::Test::ReadFile(target / "CUSA00002" / "SAVE0" / "data0000.bin"),
              "save of CUSA00002");
    // If the new save were copied over the old folder, OLD would still be here beside SAVE0.
    EXPECT_FALSE(fs::exists(target / "CUSA00002" / "OLD"));
    // The other game's saves are in the backup only.
    EXPECT_FALSE(fs::exists(target / "CUSA77777"));
    EXPECT_EQ(::Test::ReadFile(*backup / "CUSA77777" / "OTHER" / "data0000.bin"), "other game");
    EXPECT_EQ(::Test::ReadFile(*backup / "CUSA00002" / "OLD" / "data0000.bin"), "old");
    // The staging folder stands beside the target while the copy is made and must be gone after a
    // success too.
    EXPECT_FALSE(fs::exists(tmp / "root" / "savedata.importing"));
    // The source is left as it was.
    EXPECT_TRUE(fs::exists(source / "CUSA00002" / "SAVE0" / "data0000.bin"));
}

TEST_F(SaveImportTest, AnEmptySaveFolderIsRemovedWithoutBackup) {
    const fs::path source = MakeEmulator(tmp / "Vostek");
    const fs::path target = tmp / "root" / "savedata";
    fs::create_directories(target);
    const auto backup = ImportSaves(source, target, Ids);
    ASSERT_TRUE(backup);
    // An empty path inside a filled optional: the import worked and there was nothing to keep. A
    // refusal would have failed the assertion before.
    EXPECT_TRUE(backup->empty());
    EXPECT_TRUE(fs::exists(target / "CUSA00001" / "SAVE0" / "data0000.bin"));
    EXPECT_FALSE(fs::exists(tmp / "root" / "savedata.old"));
    // No save folder at all: the same.
    fs::remove_all(target);
    const auto again = ImportSaves(source, target, Ids);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
}

// Each source is the target or contains it, up to the root of the file system. Copying from there
// would mean reading the folder that is being replaced.
TEST_F(SaveImportTest, RefusesToImportFromTheTargetOrAFolderAboveIt) {
    const fs::path target = tmp / "root" / "savedata";
    ASSERT_TRUE(Put(target / "CUSA00001" / "S" / "data0000.bin", "mine"));
    for (const fs::path& source : {target, tmp / "root", tmp.path(), fs::path{"/"}}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(ImportSaves(source, target, Ids));
        // Checked on every round, as the next source relies on the target still being whole.
        EXPECT_EQ(::Test::ReadFile(target / "CUSA00001" / "S" / "data0000.bin"), "mine");
        EXPECT_FALSE(fs::exists(tmp / "root" / "savedata.importing"));
        EXPECT_FALSE(fs::exists(tmp / "root" / "savedata.old"));
    }
}

TEST_F(SaveImportTest, NothingToCopyChangesNothing) {
    const fs::path target = tmp / "root" / "savedata";
    ASSERT_TRUE(Put(target / "CUSA00001" / "S" / "data0000.bin", "mine"));
    fs::create_directories(tmp / "source" / "CUSA00001");
    // Two ways to have nothing to copy: with Ids, one title folder is empty and the other does not
    // exist; with the empty list, no title is asked for at all.
    for (const auto& ids : {Ids, std::vector<std::string>{}}) {
        EXPECT_FALSE(ImportSaves(tmp / "source", target, ids));
        EXPECT_EQ(::Test::ReadFile(target / "CUSA00001" / "S" / "data0000.bin"), "mine");
        EXPECT_FALSE(fs::exists(tmp / "root" / "savedata.importing"));
    }
}

TEST_F(SaveImportTest, AReadOnlyFolderLeavesTheSavesAndNoStagingFolder) {
    const fs::path source = MakeEmulator(tmp / "Vostek");
    const fs::path target = tmp / "root" / "savedata";
    ASSERT_TRUE(Put(target / "CUSA00001" / "S" / "data0000.bin", "mine"));
    {
        // The inner scope ends the guard before the checks and before `tmp` is deleted, which
        // needs the write permission back. Only `root` itself is locked, so no staging or backup
        // folder can be created beside the target.
        LauncherTest::ReadOnlyFolder read_only(tmp / "root");
        // Leaving the test here still runs the guard's destructor, so the folder is unlocked on
        // this way out as well.
        if (!read_only.Holds()) {
            GTEST_SKIP() << "nothing stops this process from writing";
        }
        EXPECT_FALSE(ImportSaves(source, target, Ids));
    }
    EXPECT_EQ(::Test::ReadFile(target / "CUSA00001" / "S" / "data0000.bin"), "mine");
    EXPECT_FALSE(fs::exists(tmp / "root" / "savedata.importing"));
    EXPECT_FALSE(fs::exists(tmp / "root" / "savedata.old"));
    // The log must name the folder that could not be made.
    EXPECT_TRUE(LoggedContains("savedata.importing"));
}

// Fills a save with two links to outside, a loop and a pipe. The import has to succeed with the
// plain file alone and name in the log what it skipped.
TEST_F(SaveImportTest, LinksInsideTheSavesAreLeftOutWithALogLine) {
    const fs::path source = MakeEmulator(tmp / "Vostek");
    const fs::path title = source / "CUSA00001";
    ASSERT_TRUE(Put(tmp / "private" / "secret.txt", "not a save"));
    fs::create_directory_symlink(tmp / "private", title / "SAVE0" / "outside");
    fs::create_symlink(tmp / "private" / "secret.txt", title / "SAVE0" / "file_link");
    // A loop back to the title folder, which a copy that follows links never finishes.
    fs::create_directory_symlink(title, title / "SAVE0" / "loop");
    // Opening a pipe for reading blocks until somebody opens it for writing, so a copy that treats
    // it as a file would hang.
    ASSERT_TRUE(::Test::MakeFifo(title / "SAVE0" / "pipe"));
    const fs::path target = tmp / "root" / "savedata";

    bool imported = false;
    // The helper's result speaks of the waiting alone, so the import's own answer is carried out
    // through `imported`.
    EXPECT_TRUE(::Test::RunsWithoutWaitingOn({title / "SAVE0" / "pipe"}, [&] {
        imported = ImportSaves(source, target, Ids).has_value();
    }));
    ASSERT_TRUE(imported);
    const fs::path copy = target / "CUSA00001" / "SAVE0";
    EXPECT_EQ(::Test::ReadFile(copy / "data0000.bin"), "save of CUSA00001");
    for (const char* name : {"outside", "file_link", "loop", "pipe"}) {
        std::error_code ec;
        // symlink_status looks at the entry itself. A plain exists follows links and would report
        // a copied link with a missing target as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(copy / name, ec))) << name;
    }
    EXPECT_TRUE(LoggedContains("leaves out the link " + (title / "SAVE0" / "loop").string()));
    EXPECT_TRUE(LoggedContains("leaves out the link " + (title / "SAVE0" / "outside").string()));
    EXPECT_TRUE(LoggedContains("which is neither a folder nor a file"));

    // A title folder that is itself a link is not copied either.
    fs::remove_all(target);
    // The saves stay complete under `moved` and only the title folder becomes a link. With no
    // other title in the source, nothing is left to copy and the import is refused.
    fs::rename(title, tmp / "moved");
    fs::create_directory_symlink(tmp / "moved", title);
    EXPECT_FALSE(ImportSaves(source, target, Ids));
    EXPECT_FALSE(fs::exists(target / "CUSA00001"));
}

TEST_F(SaveImportTest, TheEmulatorFolderIsBesideTheGlobalDataFolder) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied before the change, because the pointer from getenv need not stay valid once setenv
    // has run.
    const std::string keep = saved != nullptr ? saved : "";
    ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
    EXPECT_EQ(EmulatorDataFolder(), tmp / "Vostek");
    // A variable that was not set is removed again and not left behind as an empty one, since the
    // two differ for whoever reads it next.
    if (saved != nullptr) {
        ::setenv("XDG_DATA_HOME", keep.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

} // namespace
