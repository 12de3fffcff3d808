// The search for the game folder on trees made here: the setting's folder, the executable's
// folder and the folders a scripted question hands back.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "core/game_check/box_recorder.h"
#include "core/game_check/extracted_dump.h"
#include "core/game_check/game_check.h"
#include "support/logged_test.h"

namespace {

namespace fs = std::filesystem;
using namespace Orvane::GameCheck;

// What the scripted question saw and answers.
std::vector<std::string> g_asked;
// Used from front to back, one for each question. An entry without a value, like an exhausted
// list, means the question was answered with no folder.
std::vector<std::optional<fs::path>> g_answers;

// The message is recorded before the answer is chosen, so even a question that gets no folder
// shows up in g_asked. With the list used up it returns no folder, and each test that expects a
// failed search relies on that to end AskFolder.
std::optional<fs::path> Answer(const std::string& message) {
    g_asked.push_back(message);
    if (g_answers.empty()) {
        return std::nullopt;
    }
    auto next = g_answers.front();
    g_answers.erase(g_answers.begin());
    return next;
}

// The search reads state that outlives a test: the question and box handlers, the executable's
// folder, the stored settings and the last checked dump. SetUp and TearDown both reset it, so
// neither an earlier test nor a later one sees what a test left behind.
class GameFolderTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        g_asked.clear();
        g_answers.clear();
        ::Test::g_boxes.clear();
        SetBoxShower(::Test::RecordBox);
        SetFolderQuestion(Answer);
        exe = tmp / "program";
        fs::create_directories(exe);
        // The program's folder is a place the search looks in on its own. Pointing it at an empty
        // temporary folder keeps dumps that lie beside the real test binary out of the results.
        SetExecutableFolder(exe);
        Setting(fs::path{});
        EmulatorSettingsImpl::GetInstance()->SetAllGameInstallDirs({});
        // Clears the remembered result, so that CheckedTitleId() reports only what the running
        // test has checked.
        StoreCheckedDump("", false, {}, {});
    }
    void TearDown() override {
        SetFolderQuestion(nullptr);
        SetExecutableFolder({});
        SetBoxShower(nullptr);
        Setting(fs::path{});
        EmulatorSettingsImpl::GetInstance()->SetAllGameInstallDirs({});
        StoreCheckedDump("", false, {}, {});
        LoggedTest::TearDown();
    }

    // Writes the player's own value in place, without a save. SettingNow reads the same field,
    // which is how the tests see whether AskFolder wrote it.
    static void Setting(const fs::path& folder) {
        EmulatorSettingsImpl::GetInstance()->general.game_directory.value = folder;
    }
    static fs::path SettingNow() {
        return EmulatorSettingsImpl::GetInstance()->general.game_directory.value;
    }

    // Makes a folder that exists and is not empty but has no sce_sys/param.sfo. Whether the search
    // reports it as a reject then depends on its name alone.
    static void Folder(const fs::path& folder) {
        fs::create_directories(folder);
        ::Test::PutDumpFile(folder / "readme.txt", "x");
    }

    fs::path exe;
};

// The setting is written only for a folder the user picked in answer to a question. A dump found
// beside the program needs no question, so the setting stays empty and the search starts afresh
// next time.
TEST_F(GameFolderTest, TheDumpBesideTheProgramLeavesTheSettingEmpty) {
    ::Test::MakeExtractedDump(exe / "CUSA00001", exe / "CUSA00001-patch");
    const auto dump = AskFolder();
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->game_folder, exe / "CUSA00001");
    EXPECT_TRUE(dump->archives_extracted);
    EXPECT_TRUE(SettingNow().empty());
    EXPECT_TRUE(g_asked.empty());
    EXPECT_TRUE(::Test::g_boxes.empty());
}

TEST_F(GameFolderTest, NothingFoundNamesEachRejectOnceInFirstMetOrder) {
    // The setting names the program's folder: scanned twice, named twice, rejects once each.
    Folder(exe / "cusa00009-patch" / "inner");
    Folder(exe / "CUSA00007" / "CUSA00007");
    // Neither this folder nor the next appears in the message: "Game" is not title-like, and
    // "CUSA0001x" has a letter where the fifth digit belongs.
    Folder(exe / "Game");
    Folder(exe / "CUSA0001x");
    Setting(exe);
    EXPECT_FALSE(AskFolder());
    ASSERT_EQ(g_asked.size(), 1u);
    const std::string& message = g_asked[0];
    // The expected text holds the same path twice, once as the program's folder and once as the
    // setting's. The rejects under it are still listed once.
    const std::string searched = exe.string() + "\n" + exe.string();
    EXPECT_EQ(message, TranslateFormat(
                           "No viable CUSAXXXXX and CUSAXXXXX-patch folder found in\n{}\n\nThese "
                           "folders have no sce_sys/param.sfo directly inside them:\n{}\n\nIf "
                           "the game's files are one folder deeper, move them up a level.\n\n{}",
                           searched, "CUSA00007\ncusa00009-patch",
                           "If your game dump is in .pkg format, please extract it beforehand."));
    EXPECT_EQ(LoggedCount("Orvane: No viable CUSAXXXXX"), 1u);
    // An empty folder gives the first text.
    fs::remove_all(exe);
    fs::create_directories(exe);
    Setting({});
    g_asked.clear();
    EXPECT_FALSE(AskFolder());
    ASSERT_EQ(g_asked.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message is left open here.
    EXPECT_EQ(g_asked[0].rfind("No CUSAXXXXX and/or CUSAXXXXX-patch folder found in\n" +
                                   exe.string() + "\n\nPut Quillon",
                               0),
              0u)
        << g_asked[0];
    EXPECT_TRUE(SettingNow().empty());
}

// The order of the search is the program's folder, the setting's folder, then the added folders in
// list order. The message lists them in that same order, including those that do not exist.
TEST_F(GameFolderTest, TheAddedFoldersAreSearchedLastAndEveryFolderSearchedIsNamed) {
    const fs::path gone = tmp / "gone";
    const fs::path empty = tmp / "empty";
    const fs::path off = tmp / "off";
    const fs::path games = tmp / "games";
    fs::create_directories(empty);
    ::Test::MakeExtractedDump(off / "CUSA00001", off / "CUSA00001-patch");
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const auto added = [&](std::vector<GameInstallDir> dirs) {
        settings->SetAllGameInstallDirs(dirs);
    };
    // A disabled folder is not searched, a missing one is said to be missing.
    added({{gone, true}, {off, false}, {empty, true}});
    Setting(tmp / "setting");
    EXPECT_FALSE(AskFolder());
    ASSERT_EQ(g_asked.size(), 1u);
    const std::string searched = exe.string() + "\n" + (tmp / "setting").string() +
                                 " (does not exist)\n" + gone.string() + " (does not exist)\n" +
                                 empty.string();
    EXPECT_EQ(g_asked[0].rfind("No CUSAXXXXX and/or CUSAXXXXX-patch folder found in\n" + searched +
                                   "\n\nPut Quillon",
                               0),
              0u)
        << g_asked[0];

    // Found in an added folder: used, and the setting is not written.
    ::Test::MakeExtractedDump(games / "CUSA00001", games / "CUSA00001-patch");
    added({{gone, true}, {games, true}});
    Setting({});
    g_asked.clear();
    auto dump = AskFolder();
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->game_folder, games / "CUSA00001");
    EXPECT_TRUE(g_asked.empty());
    EXPECT_TRUE(SettingNow().empty());
    // The setting's folder and the program's come first.
    ::Test::MakeExtractedDump(exe / "CUSA00001", exe / "CUSA00001-patch");
    // Both the added folder and the program's folder now hold a usable dump, so this result shows
    // which place wins and not merely which one has a game.
    dump = AskFolder();
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->game_folder, exe / "CUSA00001");
}

TEST_F(GameFolderTest, TheMessageNamesOtherTitlesTheProgramAndEscapedNames) {
    // A dump of another title, a title-like folder with a name that is no UTF-8, nothing else.
    ::Test::PutDumpFile(exe / "Other" / "sce_sys" / "param.sfo",
                        ::Test::DumpParamSfo("HOME00001", "01.00"));
    // The name begins with CUSA and five digits, so it still counts as title-like although a stray
    // byte follows. The byte is shown as \xFF, which keeps the message valid UTF-8.
    Folder(exe / "CUSA00007\xff" / "inner");
    EXPECT_FALSE(AskFolder());
    ASSERT_EQ(g_asked.size(), 1u);
    const std::string& message = g_asked[0];
    EXPECT_NE(message.find("have no sce_sys/param.sfo directly inside them:\nCUSA00007\\xFF\n"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("These hold another title, not Quillon:\nOther (HOME00001)\n\nIf "
                           "your game dump is in .pkg format"),
              std::string::npos)
        << message;
    // Without rejects, the text names the program's own file, not a Windows one.
    fs::remove_all(exe / "CUSA00007\xff");
    g_asked.clear();
    EXPECT_FALSE(AskFolder());
    ASSERT_EQ(g_asked.size(), 1u);
    // The link names the running test binary, so the expected name follows the build target
    // instead of being fixed here.
    const std::string program = fs::read_symlink("/proc/self/exe").filename().string();
    EXPECT_NE(g_asked[0].find("Put Quillon and its 1.11 update beside " + program + ": either"),
              std::string::npos)
        << g_asked[0];
    EXPECT_NE(g_asked[0].find("Other (HOME00001)"), std::string::npos);
    EXPECT_EQ(g_asked[0].find(".exe"), std::string::npos);
}

// Valid UTF-8 passes through unchanged, also beyond ASCII. In a malformed sequence each byte is
// escaped by itself with two upper-case hex digits: the cut-off pair E2 82 becomes \xE2\x82, while
// the letters before it stay as they are.
TEST_F(GameFolderTest, ShownNamesEscapeWhatIsNoUtf8) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"Spiele für Ännchen", "Spiele für Ännchen"},
        {"\xF0\x9F\x8E\xAE game", "\xF0\x9F\x8E\xAE game"},
        {"bad\xFF", "bad\\xFF"},
        // Overlong, a surrogate, past U+10FFFF, cut short.
        {"\xC0\xAF", "\\xC0\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"end\xE2\x82", "end\\xE2\\x82"},
        // A line break would make a name look like two.
        {"two\nlines", "two\\x0Alines"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShownName(c.bytes), c.shown) << c.shown;
    }
}

TEST_F(GameFolderTest, AChosenFolderIsSearchedAndWrittenOnlyWhenFoundThere) {
    const fs::path chosen = tmp / "Spiele für Ännchen";
    ::Test::MakeExtractedDump(chosen / "CUSA00001", chosen / "CUSA00001-patch");
    const fs::path empty = tmp / "empty";
    fs::create_directories(empty);
    // The first answer leads nowhere, so the question is put again; the second holds the dump.
    // Only that second folder may reach the setting.
    g_answers = {empty, chosen};
    const auto dump = AskFolder();
    ASSERT_TRUE(dump);
    EXPECT_EQ(g_asked.size(), 2u);
    // What is remembered is the folder the user chose, not the CUSA00001 folder inside it. The
    // next search then scans the same place again.
    EXPECT_EQ(SettingNow(), chosen);
    // The second question names the folder chosen first.
    EXPECT_NE(g_asked[1].find(empty.string()), std::string::npos);
}

// A dump that is found but incomplete ends the search: the box tells the reason and no other
// folder is asked for. The second answer in the list is there to be left unused, since a further
// question would raise the count to 2.
TEST_F(GameFolderTest, AFoundDumpThatFailsItsCheckAsksNothingMore) {
    const fs::path games = tmp / "games";
    ::Test::MakeExtractedDump(games / "CUSA00001", games / "CUSA00001-patch");
    // Without this file the update is still recognised by its parameter file, so the dump is found
    // first and fails only in the check that follows.
    fs::remove(games / "CUSA00001-patch" / "eboot.bin");
    g_answers = {games, tmp.path()};
    EXPECT_FALSE(AskFolder());
    EXPECT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(::Test::g_boxes.size(), 1u);
    // Not found usable, so not remembered.
    EXPECT_TRUE(SettingNow().empty());
}

TEST_F(GameFolderTest, TheFirstSupportedTitleWinsAndArchivesOfAnyName) {
    const fs::path games = tmp / "games";
    // The patch list names CUSA00001 before CUSA00002, whatever the folders are called.
    ::Test::MakeExtractedDump(games / "A-second", games / "A-second-update", "CUSA00002");
    ::Test::MakeExtractedDump(games / "Z-first", games / "Z-first-update", "CUSA00001");
    Setting(games);
    auto dump = AskFolder();
    ASSERT_TRUE(dump);
    // In order of folder names "A-second" comes before "Z-first", yet the title of the latter is
    // chosen. The patch list's order decides, not the order of the directory.
    EXPECT_EQ(CheckedTitleId(), "CUSA00001");
    EXPECT_TRUE(g_asked.empty());

    // The archive half needs an external tool. The skip comes after the title order has been
    // checked, so that part runs on every machine.
    if (std::system("command -v zarchive >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "zarchive is missing";
    }
    const fs::path packed = tmp / "packed";
    ::Test::MakeExtractedDump(tmp / "src" / "game", tmp / "src" / "update");
    fs::create_directories(packed);
    for (const char* name : {"game", "update"}) {
        // The paths are quoted for the shell because the archive names contain spaces, as in "any
        // name game.zar".
        const std::string command = "zarchive '" + (tmp / "src" / name).string() + "' '" +
                                    (packed / (std::string("any name ") + name + ".zar")).string() +
                                    "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    const auto candidates = ScanCandidates(packed);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].title_id, "CUSA00001");
    // Game and update carry the same title id, so this flag is what tells them apart. The game is
    // listed first.
    EXPECT_TRUE(candidates[0].holds_game_data);
    EXPECT_FALSE(candidates[1].holds_game_data);
    EXPECT_TRUE(HoldsSupportedGame(packed));
    // A folder that does not exist answers false instead of throwing.
    EXPECT_FALSE(HoldsSupportedGame(tmp / "nothing here"));
}

TEST_F(GameFolderTest, ASettingThatNamesTheGameItselfRunsIt) {
    const fs::path games = tmp / "games";
    ::Test::MakeExtractedDump(games / "CUSA00001", games / "CUSA00001-patch");
    Setting(games / "CUSA00001");
    const auto dump = AskFolder();
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->game_folder, games / "CUSA00001");
    EXPECT_TRUE(g_asked.empty());
    // A title the patch list does not know starts unchecked.
    ::Test::PutDumpFile(tmp / "homebrew" / "sce_sys" / "param.sfo",
                        ::Test::DumpParamSfo("HOME00001", "01.00"));
    // Inside a searched folder a title like this is only named in the message. When the setting
    // points straight at it, it is taken as the user's choice and started.
    Setting(tmp / "homebrew");
    const auto homebrew = AskFolder();
    ASSERT_TRUE(homebrew);
    EXPECT_EQ(homebrew->game_folder, tmp / "homebrew");
    EXPECT_TRUE(g_asked.empty());
}

TEST_F(GameFolderTest, AnUpdateNamedInPlaceOfTheGameRunsTheGameBesideIt) {
    const fs::path games = tmp / "games";
    ::Test::MakeExtractedDump(games / "CUSA00001", games / "CUSA00001-patch");
    // Appending an empty name adds a trailing separator, and filename() of such a path is empty.
    // Both spellings have to be recognised as the update and lead to the same game.
    for (const fs::path& given : {games / "CUSA00001-patch", games / "CUSA00001-patch" / ""}) {
        SCOPED_TRACE(given.string());
        const auto dump = UseGivenGame(given);
        ASSERT_TRUE(dump) << Logged();
        EXPECT_EQ(dump->game_folder, games / "CUSA00001");
        EXPECT_TRUE(::Test::g_boxes.empty());
        EXPECT_TRUE(LoggedContains("update in " + (games / "CUSA00001-patch").string()))
            << Logged();
    }

    // Without the game beside it the box says what is missing and where it belongs.
    const std::string hint = "If your game dump is in .pkg format, please extract it beforehand.";
    // The game folder stays but loses its parameter file, which gives the "not directly inside it"
    // text. Removing the folder altogether further down gives the other text, so the two
    // situations are told apart.
    fs::rename(games / "CUSA00001" / "sce_sys", games / "sce_sys elsewhere");
    EXPECT_FALSE(UseGivenGame(games / "CUSA00001-patch"));
    ASSERT_EQ(::Test::g_boxes.size(), 1u);
    EXPECT_EQ(::Test::g_boxes[0].text,
              "CUSA00001 has no sce_sys\\param.sfo directly inside it, so Orvane cannot use it. "
              "If its files are one folder deeper, move them up a level.\n\n" +
                  hint);
    fs::remove_all(games / "CUSA00001");
    EXPECT_FALSE(UseGivenGame(games / "CUSA00001-patch"));
    // The boxes are not cleared between the two calls, so the second one is at index 1.
    ASSERT_EQ(::Test::g_boxes.size(), 2u);
    EXPECT_EQ(::Test::g_boxes[1].text,
              "No CUSA00001 folder found beside CUSA00001-patch. Orvane needs the game as well "
              "as its update: put the game beside it as CUSA00001, or copy the update over the "
              "game folder.\n\n" +
                  hint);
}

// The update beside the game may be named "-UPDATE" as well as "-patch"; named either way in
// place of the game, the game beside it runs.
TEST_F(GameFolderTest, AnUpdateNamedDashUpdateIsTheGamesUpdate) {
    const fs::path games = tmp / "games";
    ::Test::MakeExtractedDump(games / "CUSA00001", games / "CUSA00001-UPDATE");
    // The game, its update and the folder that holds both must lead to the same game with the same
    // update.
    for (const fs::path& given : {games / "CUSA00001", games / "CUSA00001-UPDATE", games}) {
        SCOPED_TRACE(given.string());
        const auto dump = UseGivenGame(given);
        ASSERT_TRUE(dump) << Logged();
        EXPECT_EQ(dump->game_folder, games / "CUSA00001");
        // The streamed text is evaluated only when the expectation fails, and then the list has an
        // entry, so reading index 0 is valid.
        EXPECT_TRUE(::Test::g_boxes.empty()) << ::Test::g_boxes[0].text;
        EXPECT_TRUE(LoggedContains("update in " + (games / "CUSA00001-UPDATE").string()))
            << Logged();
    }
}

// What --game names is searched as the setting's folder is: a path that is not there and a
// folder without a dump are told as the search tells them, and give nothing; a folder or file
// of a game of its own still starts unchecked.
TEST_F(GameFolderTest, AGivenPathWithoutADumpIsToldAsTheSearchTellsIt) {
    const std::string hint = "If your game dump is in .pkg format, please extract it beforehand.";
    const fs::path empty = tmp / "empty";
    fs::create_directories(empty);
    const fs::path nested = tmp / "nested";
    // The dump sits one level too deep. The outer CUSA00001 is title-like but has no parameter
    // file directly inside, so it is reported as a reject.
    Folder(nested / "CUSA00001" / "CUSA00001");
    struct Case {
        fs::path given;
        std::string told; // the box's first lines
    };
    const Case cases[] = {
        {tmp / "gone", "No CUSAXXXXX and/or CUSAXXXXX-patch folder found in\n" +
                           (tmp / "gone").string() + " (does not exist)\n\nPut Quillon"},
        {empty, "No CUSAXXXXX and/or CUSAXXXXX-patch folder found in\n" + empty.string() +
                    "\n\nPut Quillon"},
        {nested, "No viable CUSAXXXXX and CUSAXXXXX-patch folder found in\n" + nested.string() +
                     "\n\nThese folders have no sce_sys/param.sfo directly inside them:\n"
                     "CUSA00001\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.string());
        ::Test::g_boxes.clear();
        EXPECT_FALSE(UseGivenGame(c.given));
        ASSERT_EQ(::Test::g_boxes.size(), 1u);
        // The start and the end of the text are fixed, the advice between them is not. The message
        // comes in a box here, whereas AskFolder hands its message to the folder question.
        EXPECT_EQ(::Test::g_boxes[0].text.rfind(c.told, 0), 0u) << ::Test::g_boxes[0].text;
        EXPECT_TRUE(::Test::g_boxes[0].text.ends_with(hint));
    }
    ::Test::g_boxes.clear();
    ::Test::PutDumpFile(tmp / "loose" / "eboot.bin", "an executable");
    // There is no parameter file here, so no title can be checked. The path is returned exactly as
    // given, even when it names the executable file and not a folder.
    for (const fs::path& own : {tmp / "loose", tmp / "loose" / "eboot.bin"}) {
        const auto unchecked = UseGivenGame(own);
        ASSERT_TRUE(unchecked);
        EXPECT_EQ(unchecked->game_folder, own);
    }
    EXPECT_TRUE(::Test::g_boxes.empty());
}

// A parameter file that is there but broken (wild table offsets, an entry count of 2^32-1) is
// told as damaged, with the reader's reason, in place of the game or the update it kept from
// being found.
TEST_F(GameFolderTest, ADamagedParameterFileIsToldWithItsReason) {
    std::string damaged = ::Test::DumpParamSfo("CUSA00001", "01.00");
    // Three neighbouring 4-byte fields, the bytes 0x08 to 0x13, are all set to 0xFF. The last of
    // them then reads as 4294967295, the number quoted in the expected reason.
    for (const std::size_t at : {0x08u, 0x0Cu, 0x10u}) {
        for (std::size_t i = 0; i < 4; ++i) {
            damaged[at + i] = static_cast<char>(0xFF);
        }
    }
    const std::string reason = "PSF: the index of 4294967295 entries does not fit the file";
    const auto text = [&](const char* name) {
        return "The sce_sys\\param.sfo of " + std::string{name} + " is damaged (" + reason +
               "), so Orvane cannot use it. Please dump the game and the update again.";
    };
    struct Case {
        const char* name;
        std::vector<const char*> damaged;
        std::string told;
    };
    // With both files damaged the game is the one reported, in a single box. The update's damage
    // would show only after the game has been replaced.
    const Case cases[] = {
        {"game", {"CUSA00001"}, text("CUSA00001")},
        {"update", {"CUSA00001-patch"}, text("CUSA00001-patch")},
        {"both", {"CUSA00001", "CUSA00001-patch"}, text("CUSA00001")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its dump in a folder of its own name, so a damaged file cannot reach
        // the next case. The "game" folder is used once more after the loop.
        const fs::path games = tmp / c.name;
        ::Test::MakeExtractedDump(games / "CUSA00001", games / "CUSA00001-patch");
        for (const char* folder : c.damaged) {
            ::Test::PutDumpFile(games / folder / "sce_sys" / "param.sfo", damaged);
        }
        ::Test::g_boxes.clear();
        EXPECT_FALSE(UseGivenGame(games));
        ASSERT_EQ(::Test::g_boxes.size(), 1u);
        EXPECT_EQ(::Test::g_boxes[0].text, c.told);
        // A failed check must leave no title behind, or later code would take the damaged dump for
        // a checked one.
        EXPECT_EQ(CheckedTitleId(), "");
    }
    // Found by the search the same way, which then asks nothing more.
    Setting(tmp / "game");
    ::Test::g_boxes.clear();
    EXPECT_FALSE(AskFolder());
    EXPECT_TRUE(g_asked.empty());
    ASSERT_EQ(::Test::g_boxes.size(), 1u);
    EXPECT_EQ(::Test::g_boxes[0].text, text("CUSA00001"));
}

// A reject is kept only when its name starts with CUSA, in either case, and five digits.
// "cUsA12345-patch" passes because text may follow the digits; "CUSA1234" is one digit short. The
// folders are never created, so the name alone decides.
TEST_F(GameFolderTest, RejectNames) {
    struct Case {
        const char* name;
        bool kept;
    };
    const Case cases[] = {{"CUSA12345", true},  {"cUsA12345-patch", true}, {"CUSA1234", false},
                          {"CUSA1234x", false}, {"Game", false},           {"XUSA12345", false}};
    for (const Case& c : cases) {
        std::vector<fs::path> rejects;
        RecordReject(&rejects, tmp / c.name);
        EXPECT_EQ(rejects.size(), c.kept ? 1u : 0u) << c.name;
    }
    // A null list means the caller does not collect rejects. The call must simply return.
    RecordReject(nullptr, tmp / "CUSA12345");
}

} // namespace
