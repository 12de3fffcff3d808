/*
 * Checks how trophy packages become files in the trophy folder, and how those files become the
 * titles and entries that a list shows. The extraction tests write a game dump and an update, call
 * Extract and compare the resulting files and log lines. Extract takes no arguments: it finds its
 * input through the stored dump, the trophy path and the settings, so the fixture has to set these
 * first and put them back afterwards. The loading tests skip extraction and write the title
 * folders and unlock files by hand before calling Load with a language number. The last test
 * stands apart and pins the launcher's list of language ids.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/game_check/game_check.h"
#include "core/game_check/trophy_list.h"
#include "support/logged_test.h"
#include "support/test_support.h"
#include "support/trophy_cipher.h"
#include "support/trophy_files.h"

namespace TrophyListFile {

namespace {

namespace fs = std::filesystem;
using Orvane::TrophyList::Entry;
using Orvane::TrophyList::Title;
using testing::HasSubstr;
using testing::Not;

// The PNG signature followed by plain text, so the icon starts like a picture but cannot be
// decoded as one. That is enough here, because the tests only ask whether the icon file exists.
const std::string Png = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

// A package whose configuration file tells where it came from.
std::string Package(const std::string& origin) {
    // The origin is pasted in without escaping, so it has to be text that needs none in XML. Tests
    // read it back from TROPCONF.XML to learn which package was used.
    return ::Test::TrophyPackage(
        {{"TROPCONF.XML", "<?xml?><trophyconf>" + origin + "</trophyconf>"}, {"ICON0.PNG", Png}});
}

// The trophy path, TMPDIR and the stored dump belong to the whole process, so two of these tests
// must not run at the same time within one process.
class TrophyListTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Read before SetUserPath replaces it below; afterwards the former path could no longer be
        // found for TearDown.
        old_root = Common::FS::GetUserPath(Common::FS::PathType::TrophyDir);
        fs::create_directories(root);
        Common::FS::SetUserPath(Common::FS::PathType::TrophyDir, root);
        const char* tmpdir = std::getenv("TMPDIR");
        // Copied into a string at once, because the setenv that follows may invalidate the pointer
        // getenv returned. An unset variable becomes nullopt, which stays distinct from one that
        // is set but empty.
        old_tmpdir = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
        ::setenv("TMPDIR", host_tmp.path().c_str(), 1);
        // The update stands before the game, the order in which the fallback test expects them to
        // be searched. Only paths are handed over: neither folder exists until a test writes into
        // it.
        Orvane::GameCheck::StoreCheckedDump("CUSA00001", true, {update, game}, update);
    }
    // Undoes SetUp: an empty dump replaces the stored one, so a later test in this process does
    // not find paths whose temporary folder is gone.
    void TearDown() override {
        Orvane::GameCheck::StoreCheckedDump("", false, {}, {});
        // A variable that was unset before is removed again, since setting it to an empty string
        // would not be the same state.
        if (old_tmpdir) {
            ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        Common::FS::SetUserPath(Common::FS::PathType::TrophyDir, old_root);
        LoggedTest::TearDown();
    }

    // Creates the missing parent folders, so tests never build the folder tree themselves. The
    // ASSERT leaves only this function: after a failed write the test is marked failed but carries
    // on.
    static void Put(const fs::path& path, const std::string& contents) {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(::Test::WriteFile(path, contents)) << path;
    }
    // The position of an id is its trophy number: the id at index 1 belongs to trophy01.trp.
    // Reordering the ids pairs them with other packages.
    static void PutNpBind(const fs::path& dump, const std::vector<std::string>& ids) {
        Put(dump / "sce_sys" / "npbind.dat", ::Test::NpBindBytes(ids));
    }
    // The name is taken as it stands, including its case, because tests need both trophy00.trp and
    // TROPHY00.TRP.
    static void PutPackage(const fs::path& dump, const std::string& name,
                           const std::string& contents) {
        Put(dump / "sce_sys" / "trophy" / name, contents);
    }

    // Everything in the trophy folder, by name, with the files of each title folder.
    std::set<std::string> TrophyFolder() const {
        // A set, because directory iteration has no fixed order. Folders are listed as well as
        // files, so a stray empty folder makes a comparison fail too.
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            names.insert(fs::relative(entry.path(), root).string());
        }
        return names;
    }

    ::Test::TempDir dumps;
    ::Test::TempDir host_tmp;
    const fs::path root = tmp / "trophy";
    // Members are initialised in the order of their declaration, so dumps has to stay above the
    // two paths built from it.
    const fs::path game = dumps / "CUSA00001";
    const fs::path update = dumps / "CUSA00001-UPDATE";
    fs::path old_root;
    std::optional<std::string> old_tmpdir;
};

// The three titles start in three states: the first has nothing, the second has its Xml folder but
// no unlock file, and the third has an unlock file but no folder. One call has to add just what
// each one lacks.
TEST_F(TrophyListTest, ExtractFillsMissingTitlesAndCreatesTheirUnlockFiles) {
    PutNpBind(game, {"NPWR00001_00", "NPWR00002_00", "NPWR00003_00"});
    PutPackage(game, "trophy00.trp", Package("first"));
    // Only the upper-case name: the second form is tried when no folder has the first.
    PutPackage(game, "TROPHY01.TRP", Package("second"));
    PutPackage(game, "trophy02.trp", Package("third"));
    // A title extracted before keeps its folder; only its missing unlock file is made.
    Put(root / "NPWR00002_00" / "Xml" / "TROPCONF.XML", "<?xml?><trophyconf>kept</trophyconf>");
    // The trophy library's unlock file is never overwritten.
    Put(root / "NPWR00003_00.xml", "<?xml?><trophyconf>unlocked by the game</trophyconf>");

    Orvane::TrophyList::Extract();

    // NPWR00002_00 has no Icons folder in this list although its package holds an icon: the title
    // was there already, so nothing was unpacked for it.
    EXPECT_EQ(
        TrophyFolder(),
        (std::set<std::string>{
            "NPWR00001_00", "NPWR00001_00/Icons", "NPWR00001_00/Icons/ICON0.PNG",
            "NPWR00001_00/Xml", "NPWR00001_00/Xml/TROPCONF.XML", "NPWR00001_00.xml", "NPWR00002_00",
            "NPWR00002_00/Xml", "NPWR00002_00/Xml/TROPCONF.XML", "NPWR00002_00.xml", "NPWR00003_00",
            "NPWR00003_00/Icons", "NPWR00003_00/Icons/ICON0.PNG", "NPWR00003_00/Xml",
            "NPWR00003_00/Xml/TROPCONF.XML", "NPWR00003_00.xml"}));
    // A new unlock file starts as a copy of the title's TROPCONF.XML, so it carries the origin of
    // the package.
    EXPECT_EQ(::Test::ReadFile(root / "NPWR00001_00.xml"), "<?xml?><trophyconf>first</trophyconf>");
    // The text is "kept" and not "second": the copy comes from the folder already on disk, not
    // from the package in the dump.
    EXPECT_EQ(::Test::ReadFile(root / "NPWR00002_00.xml"), "<?xml?><trophyconf>kept</trophyconf>");
    EXPECT_EQ(::Test::ReadFile(root / "NPWR00003_00.xml"),
              "<?xml?><trophyconf>unlocked by the game</trophyconf>");
    EXPECT_EQ(::Test::ReadFile(root / "NPWR00003_00" / "Xml" / "TROPCONF.XML"),
              "<?xml?><trophyconf>third</trophyconf>");
    // The scratch copies went with their private folder.
    EXPECT_TRUE(fs::is_empty(host_tmp.path()));
    EXPECT_THAT(Logged(), Not(HasSubstr("Trophies:")));

    // Again: nothing changes, whatever the trophy library did to the unlock files since.
    Put(root / "NPWR00001_00.xml", "<?xml?><trophyconf>edited</trophyconf>");
    fs::remove(root / "NPWR00001_00" / "Icons" / "ICON0.PNG");
    Orvane::TrophyList::Extract();
    EXPECT_EQ(::Test::ReadFile(root / "NPWR00001_00.xml"),
              "<?xml?><trophyconf>edited</trophyconf>");
    // The deleted icon stays away. A title that was extracted before is not unpacked again to
    // replace a single lost file.
    EXPECT_FALSE(fs::exists(root / "NPWR00001_00" / "Icons" / "ICON0.PNG"));
}

// Runs one title through combinations of update and game files. Every case starts from empty
// folders and checks three things: the files written, the new log lines, and that no scratch file
// is left.
TEST_F(TrophyListTest, ExtractTakesTheUpdateFirstAndFallsBackPerPackage) {
    struct Case {
        const char* name;
        // The raw bytes of the file, so a case can also supply a broken one. With nullopt the
        // update has no npbind.dat and the game's, which names NPWR00001_00, is used.
        std::optional<std::string> update_npbind;
        std::optional<std::string> update_package; // trophy00.trp
        std::optional<std::string> game_package;   // trophy00.trp
        std::optional<std::string> game_upper;     // TROPHY00.TRP
        // The title extracted and where its configuration came from; empty: nothing at all.
        std::string id;
        std::string origin;
        // Text the case must log, or nullptr when no line with "Trophies:" may appear.
        const char* logged;
    };
    // The two kinds of file fall back differently. A broken package in the update gives way to the
    // game's package, but a broken npbind.dat in the update ends the extraction even though the
    // game has a good one. The list and the package may also come from different folders:
    // NPWR00009_00 is named by the update and filled from the game. In the third case the broken
    // trophy00.trp still counts as present, so TROPHY00.TRP is not tried.
    const Case cases[] = {
        {"the update's package wins", std::nullopt, Package("update"), Package("game"),
         std::nullopt, "NPWR00001_00", "update", nullptr},
        {"a broken update package falls back to the game's", std::nullopt, "broken",
         Package("game"), std::nullopt, "NPWR00001_00", "game", nullptr},
        {"the upper-case name only when no folder has the lower-case one", std::nullopt, "broken",
         std::nullopt, Package("upper"), "", "", "Trophies: trophy file 0 cannot be extracted"},
        {"the upper-case name in the game folder", std::nullopt, std::nullopt, std::nullopt,
         Package("upper"), "NPWR00001_00", "upper", nullptr},
        {"the update's npbind.dat is read first", ::Test::NpBindBytes({"NPWR00009_00"}),
         std::nullopt, Package("game"), std::nullopt, "NPWR00009_00", "game", nullptr},
        {"a broken npbind.dat in the update stops everything", std::string("\xD2\x94\xA0\x18"),
         std::nullopt, Package("game"), std::nullopt, "", "",
         "Trophies: the game's npbind.dat cannot be read"},
        {"no package at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", "",
         "Trophies: trophy file 0 cannot be extracted"},
        {"a damaged package", std::nullopt, std::nullopt, Package("game").substr(0, 0x70),
         std::nullopt, "", "", "Trophies: trophy file 0 cannot be extracted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A title left by the previous case would count as already extracted and hide the result
        // of this one. The trophy folder is made again because iterating over a missing folder
        // throws.
        fs::remove_all(game);
        fs::remove_all(update);
        fs::remove_all(root);
        fs::create_directories(root);
        fs::create_directories(update);
        PutNpBind(game, {"NPWR00001_00"});
        if (c.update_npbind) {
            Put(update / "sce_sys" / "npbind.dat", *c.update_npbind);
        }
        if (c.update_package) {
            PutPackage(update, "trophy00.trp", *c.update_package);
        }
        if (c.game_package) {
            PutPackage(game, "trophy00.trp", *c.game_package);
        }
        if (c.game_upper) {
            PutPackage(game, "TROPHY00.TRP", *c.game_upper);
        }
        // The log grows over the whole test, so its length before the call marks where the lines
        // of this case begin.
        const std::string before = Logged();

        Orvane::TrophyList::Extract();

        if (c.id.empty()) {
            // A failed extraction leaves nothing behind, not even an empty title folder.
            EXPECT_TRUE(TrophyFolder().empty());
        } else {
            const fs::path config = root / c.id / "Xml" / "TROPCONF.XML";
            EXPECT_EQ(::Test::ReadFile(config), "<?xml?><trophyconf>" + c.origin + "</trophyconf>");
            EXPECT_EQ(::Test::ReadFile(root / (c.id + ".xml")), ::Test::ReadFile(config));
        }
        const std::string logged = Logged().substr(before.size());
        if (c.logged != nullptr) {
            EXPECT_THAT(logged, HasSubstr(c.logged));
            EXPECT_THAT(logged, HasSubstr("Loader"));
        } else {
            EXPECT_THAT(logged, Not(HasSubstr("Trophies:")));
        }
        // Holds for the failing cases too: the scratch copy has to go whether or not the package
        // could be unpacked.
        EXPECT_TRUE(fs::is_empty(host_tmp.path()));
    }
}

TEST_F(TrophyListTest, ExtractRefusesIdsThatAreNoFolderNames) {
    // A title folder beside the trophy folder that a climbing id would reach.
    const fs::path outside = root.parent_path() / "outside";
    Put(outside / "Xml" / "TROPCONF.XML", "<?xml?><trophyconf>outside</trophyconf>");
    // Joining a path with an absolute one such as "/tmp" drops the left side altogether, so that
    // id would leave the trophy folder just as ".." does. The last two stay inside it but have
    // extra characters after a well-formed id.
    const std::vector<std::string> bad = {"../outside",       "..", "a/b", "/tmp", "NPWR00001_00.x",
                                          "NPWR00001_00_long"};
    std::vector<std::string> ids = bad;
    ids.push_back("NPWR00002_00");
    PutNpBind(game, ids);
    // Every id gets a good package, so a refusal can only come from the id. The bad ids take
    // numbers 0 to 5, which leaves trophy06.trp and the text "6" for the good one.
    for (std::size_t n = 0; n < ids.size(); ++n) {
        PutPackage(game, fmt::format("trophy{:02d}.trp", n), Package(std::to_string(n)));
    }

    Orvane::TrophyList::Extract();

    // Only the good id, numbered by its place in the list.
    EXPECT_EQ(::Test::ReadFile(root / "NPWR00002_00.xml"), "<?xml?><trophyconf>6</trophyconf>");
    // The title folder, Icons, ICON0.PNG, Xml, TROPCONF.XML and the unlock file make six.
    EXPECT_EQ(TrophyFolder().size(), 6u);
    // The folder planted above looks like a title extracted earlier that lacks only its unlock
    // file. If "../outside" were accepted, that file would appear here, next to the trophy folder.
    EXPECT_FALSE(fs::exists(root.parent_path() / "outside.xml"));
    EXPECT_FALSE(fs::exists(root.parent_path() / "a"));
    const std::string logged = Logged();
    for (std::size_t n = 0; n < bad.size(); ++n) {
        EXPECT_THAT(logged,
                    HasSubstr(fmt::format(
                        "Trophies: trophy file {} has an unusable NP communication id", n)));
    }
    EXPECT_TRUE(fs::is_empty(host_tmp.path()));
}

TEST_F(TrophyListTest, ExtractWritesNoScratchFileWhereOthersCanPlaceOne) {
    // Another user's link at the scratch file's name in the shared temporary folder.
    const fs::path victim = dumps / "victim";
    Put(victim, "precious");
    // The link carries the title id and package name. A scratch file opened under that name in
    // TMPDIR would write through the link into the victim.
    fs::create_symlink(victim, host_tmp / "NPWR00001_00_trophy00.trp");
    PutNpBind(game, {"NPWR00001_00"});
    PutPackage(game, "trophy00.trp", Package("game"));

    Orvane::TrophyList::Extract();

    EXPECT_EQ(::Test::ReadFile(victim), "precious");
    EXPECT_EQ(::Test::ReadFile(root / "NPWR00001_00.xml"), "<?xml?><trophyconf>game</trophyconf>");
    // Only the link itself remains. The folder cannot be expected to be empty here, so its entries
    // are counted.
    EXPECT_EQ(std::distance(fs::directory_iterator(host_tmp.path()), fs::directory_iterator()), 1);
}

// Opening a pipe for reading normally blocks until someone opens it for writing. Here the pipe
// stands in for the TROPCONF.XML that the missing unlock file would be copied from, so a plain
// open would hang the extraction.
TEST_F(TrophyListTest, ExtractNeverWaitsOnAPipeForTheUnlockFile) {
    PutNpBind(game, {"NPWR00001_00"});
    fs::create_directories(root / "NPWR00001_00" / "Xml");
    const fs::path config = root / "NPWR00001_00" / "Xml" / "TROPCONF.XML";
    ASSERT_TRUE(::Test::MakeFifo(config));

    EXPECT_TRUE(::Test::RunsWithoutWaitingOn({config}, [] { Orvane::TrophyList::Extract(); }));
    // With no regular file to copy from, no unlock file is made, not even an empty one.
    EXPECT_FALSE(fs::exists(root / "NPWR00001_00.xml"));
}

TEST_F(TrophyListTest, ExtractOpensEncipheredListsWithThePlayersKey) {
    const TrophyKey secret = ::Test::SampleTrophyKey();
    const std::string list = "<?xml version=\"1.0\"?><trophyconf/>";
    // The list is enciphered for the same id that npbind.dat names below. A mismatch between the
    // two would make this a test of a different case.
    const auto enciphered = ::Test::EncipherTrophyEntry(secret, "NPWR00001_00", list);
    PutNpBind(game, {"NPWR00001_00"});
    PutPackage(
        game, "trophy00.trp",
        ::Test::TrophyPackage({{"TROPCONF.XML", "<?xml?><trophyconf/>"},
                               {"TROP.ESFM", std::string(enciphered.begin(), enciphered.end())}}));
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const std::string old_key = settings->general.trophy_key.value;
    // The settings hold the key as text while the entry was enciphered with its binary form; both
    // have to stand for the same key. The settings object is shared, so the old value goes back
    // right after the call.
    settings->general.trophy_key.value = std::string(::Test::SampleTrophyKeyText);

    Orvane::TrophyList::Extract();
    settings->general.trophy_key.value = old_key;

    // The enciphered TROP.ESFM comes out as readable TROP.XML, byte for byte the text that went
    // in.
    EXPECT_EQ(::Test::ReadFile(root / "NPWR00001_00" / "Xml" / "TROP.XML"), list);
}

// A language file: the title's name and one `trophy` element per line of attributes and
// children.
std::string TrophyFile(const std::string& title, const std::vector<std::string>& trophies) {
    // Each string has to close the start tag itself: id="0"><name>x</name> becomes <trophy
    // id="0"><name>x</name></trophy>.
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<trophyconf version=\"1.0\">";
    if (!title.empty()) {
        out += "<title-name>" + title + "</title-name>";
    }
    for (const std::string& trophy : trophies) {
        out += "<trophy " + trophy + "</trophy>\n";
    }
    return out + "</trophyconf>";
}

// An unlock file: one `trophy` element per line of attributes.
std::string UnlockFile(const std::vector<std::string>& trophies) {
    // The comment before the root element makes the reader skip something before it reaches
    // trophyconf. Unlike in TrophyFile, the strings hold attributes only, because the element
    // closes itself.
    std::string out = "<!--Sce-Np-Trophy-Signature: x-->\n<trophyconf version=\"1.0\">";
    for (const std::string& trophy : trophies) {
        out += "<trophy " + trophy + "/>";
    }
    return out + "</trophyconf>";
}

// Seven trophies go in and five come out: the one with id -1 and the one with no id are left out,
// while odd grades and hidden values do not cost a trophy its place.
TEST_F(TrophyListTest, LoadReadsEachTrophyAsTheFileSaysIt) {
    Put(root / "NPWR00001_00" / "Xml" / "TROP.XML",
        TrophyFile(
            "Quillon",
            {R"(id="000" hidden="no" ttype="P" pid="000"><name>All</name><detail>Every one</detail>)",
             R"(id="001" hidden="yes" ttype="G"><name>Secret</name><detail>Hush</detail>)",
             R"(id="002" hidden="Yes" ttype="S"><name>Capital</name>)",
             R"(id="003" ttype=""><name>Empty type</name><detail><![CDATA[a < b]]></detail>)",
             R"(id="-1" ttype="B"><name>Negative</name>)", R"(ttype="B"><name>No id</name>)",
             R"(id="12" hidden="YES" ttype="Bronze"><name>Twelve</name>)"}));
    // Ids are matched as numbers, so the record "012" unlocks the trophy written as "12". Trophy 3
    // has two records, and the outcome is that of the second.
    Put(root / "NPWR00001_00.xml",
        UnlockFile({R"(id="000" unlockstate="true" timestamp="9999999999")",
                    R"(id="001" unlockstate="true" timestamp="10000000000")",
                    R"(id="002" unlockstate="false" timestamp="1614834360")",
                    R"(id="003" unlockstate="1" timestamp="1614834360")",
                    R"(id="003" unlockstate="yes" timestamp="1700000000")",
                    R"(id="012" unlockstate="true")"}));

    const std::vector<Title> titles = Orvane::TrophyList::Load(1);

    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0].name, "Quillon");
    struct Want {
        std::int32_t id;
        char grade;
        bool hidden;
        bool unlocked;
        std::uint64_t timestamp;
        const char* name;
        const char* detail;
        const char* icon;
    };
    // Only the exact word "yes" hides a trophy; "Yes" and "YES" do not. Time 9999999999 is kept
    // but 10000000000 becomes 0, with the trophy still unlocked. A locked trophy reports 0 even
    // though its record has a time. Both an empty grade and "Bronze" end up as 'B'.
    const Want wanted[] = {
        {0, 'P', false, true, 9'999'999'999, "All", "Every one", "TROP000.PNG"},
        {1, 'G', true, true, 0, "Secret", "Hush", "TROP001.PNG"},
        {2, 'S', false, false, 0, "Capital", "", "TROP002.PNG"},
        {3, 'B', false, true, 1'700'000'000, "Empty type", "a < b", "TROP003.PNG"},
        {12, 'B', false, true, 0, "Twelve", "", "TROP012.PNG"},
    };
    ASSERT_EQ(titles[0].entries.size(), std::size(wanted));
    for (std::size_t i = 0; i < std::size(wanted); ++i) {
        const Entry& got = titles[0].entries[i];
        const Want& want = wanted[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.grade, want.grade);
        EXPECT_EQ(got.hidden, want.hidden);
        EXPECT_EQ(got.unlocked, want.unlocked);
        EXPECT_EQ(got.timestamp, want.timestamp);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.detail, want.detail);
        // The icon path is built from the id with three digits, 12 giving TROP012.PNG. No icon was
        // written in this test, so the path is given without the file being there.
        EXPECT_EQ(got.icon, root / "NPWR00001_00" / "Icons" / want.icon);
    }
}

TEST_F(TrophyListTest, LoadPicksTheLanguageFileOrTheDefault) {
    const fs::path xml = root / "NPWR00001_00" / "Xml";
    Put(xml / "TROP.XML", TrophyFile("Default", {R"(id="0"><name>Default</name>)"}));
    Put(xml / "TROP_01.XML", TrophyFile("English", {R"(id="0"><name>English</name>)"}));
    Put(xml / "TROP_02.XML", TrophyFile("Francais", {R"(id="0"><name>Francais</name>)"}));
    Put(xml / "TROP_12.XML", TrophyFile("Twelve", {R"(id="0"><name>Twelve</name>)"}));
    // A language file that is there but broken hides the title rather than falling back.
    Put(xml / "TROP_03.XML", "<?xml?><trophyconf><trophy id=\"0\">");
    // Not a file: there, but not readable as one.
    fs::create_directories(xml / "TROP_04.XML");

    // The number is padded to two digits, so 1 reads TROP_01.XML. Languages 5, 0 and -1 have no
    // file of their own and take TROP.XML. Languages 3 and 4 do have something under their name
    // that cannot be used, so the title vanishes; nullptr marks that.
    const std::pair<std::int32_t, const char*> cases[] = {
        {1, "English"}, {2, "Francais"}, {12, "Twelve"}, {5, "Default"},
        {0, "Default"}, {3, nullptr},    {4, nullptr},   {-1, "Default"},
    };
    for (const auto& [language, name] : cases) {
        SCOPED_TRACE(language);
        const std::vector<Title> titles = Orvane::TrophyList::Load(language);
        if (name == nullptr) {
            EXPECT_TRUE(titles.empty());
            continue;
        }
        ASSERT_EQ(titles.size(), 1u);
        EXPECT_EQ(titles[0].name, name);
        ASSERT_EQ(titles[0].entries.size(), 1u);
        EXPECT_EQ(titles[0].entries[0].name, name);
    }
}

TEST_F(TrophyListTest, LoadListsReadableTitlesInPathOrder) {
    // Deliberately out of order, so that neither the order of creation nor the order in which the
    // folder is read can pass for sorting.
    const std::vector<std::string> names = {"NPWR00009_00", "NPWR00003_00", "NPWR00007_00",
                                            "NPWR00001_00", "NPWR00005_00", "NPWR00002_00",
                                            "NPWR00008_00", "NPWR00004_00", "NPWR00006_00"};
    for (const std::string& name : names) {
        Put(root / name / "Xml" / "TROP.XML",
            TrophyFile(name, {R"(id="0"><name>)" + name + "</name>"}));
    }
    // Not titles: a title folder without trophies, one without "Xml", an unlock file alone,
    // a language file that is no XML, and one too large to be a trophy list.
    Put(root / "NPWR00010_00" / "Xml" / "TROP.XML", TrophyFile("Empty", {}));
    Put(root / "NPWR00011_00" / "TROP.XML", TrophyFile("Flat", {R"(id="0"><name>x</name>)"}));
    Put(root / "NPWR00012_00.xml", UnlockFile({R"(id="0" unlockstate="true")"}));
    Put(root / "NPWR00013_00" / "Xml" / "TROP.XML", "\x89PNG not xml");
    // The detail alone is 17 MiB, or 17825792 bytes. The XML is well formed, so only its size can
    // keep this title out.
    Put(root / "NPWR00014_00" / "Xml" / "TROP.XML",
        TrophyFile("Large", {R"(id="0"><name>x</name><detail>)" + std::string(17 << 20, 'x') +
                             "</detail>"}));
    // A broken or missing unlock file only leaves the trophies locked.
    Put(root / "NPWR00001_00.xml", "<?xml?><trophyconf><trophy id=\"0\" unlockstate=\"true\"");
    Put(root / "NPWR00002_00.xml", UnlockFile({R"(id="0" unlockstate="true")"}));

    const std::vector<Title> titles = Orvane::TrophyList::Load(0);

    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> listed;
    for (const Title& title : titles) {
        listed.push_back(title.name);
    }
    EXPECT_EQ(listed, sorted);
    ASSERT_EQ(titles.size(), names.size());
    // After sorting, index 0 is NPWR00001_00 with the cut-off unlock file and index 1 is
    // NPWR00002_00 with the good one.
    EXPECT_FALSE(titles[0].entries[0].unlocked);
    EXPECT_TRUE(titles[1].entries[0].unlocked);
    EXPECT_THAT(Logged(), Not(HasSubstr("NPWR"))) << "a missing or broken file is not logged";
}

// Covers both places where Load may meet a pipe. As the unlock file it counts as unreadable, so
// the trophies stay locked; as the language file it hides the title, like any other unreadable
// language file.
TEST_F(TrophyListTest, LoadNeverWaitsOnAPipeInTheTrophyFolder) {
    const fs::path xml = root / "NPWR00001_00" / "Xml";
    Put(xml / "TROP.XML", TrophyFile("Quillon", {R"(id="0"><name>x</name>)"}));
    ASSERT_TRUE(::Test::MakeFifo(xml / "TROP_02.XML"));
    ASSERT_TRUE(::Test::MakeFifo(root / "NPWR00001_00.xml"));

    // Declared outside the lambda so that the results can be checked once the guarded run is over.
    std::vector<Title> default_titles;
    std::vector<Title> pipe_titles;
    EXPECT_TRUE(::Test::RunsWithoutWaitingOn({xml / "TROP_02.XML", root / "NPWR00001_00.xml"}, [&] {
        default_titles = Orvane::TrophyList::Load(1);
        pipe_titles = Orvane::TrophyList::Load(2);
    }));
    ASSERT_EQ(default_titles.size(), 1u);
    EXPECT_FALSE(default_titles[0].entries[0].unlocked);
    EXPECT_TRUE(pipe_titles.empty());
}

TEST(LanguageIdsTest, TheLauncherOffersEveryConsoleLanguageOnceInItsOrder) {
    const auto ids = Orvane::Launcher::LanguageIds();
    EXPECT_EQ(
        std::vector<std::int32_t>(ids.begin(), ids.end()),
        (std::vector<std::int32_t>{0,  1,  18, 2,  22, 3,  20, 4,  5,  6,  7,  17, 8,  9,  10, 11,
                                   12, 13, 14, 15, 16, 19, 21, 23, 24, 25, 26, 27, 28, 29, 30}));
    // In a sorted copy, value n at index n for 0 to 30 shows that no id is missing or doubled,
    // independently of the display order pinned above.
    std::vector<std::int32_t> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    for (std::int32_t id = 0; id < 31; ++id) {
        EXPECT_EQ(sorted[static_cast<std::size_t>(id)], id);
    }
}

} // namespace

} // namespace TrophyListFile
