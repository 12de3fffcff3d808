// The start-up check of a found dump, on dumps made here: a game folder and its update folder
// (or ".zar" archives of them) with the parameter file, the executable, the four archives and
// the trophy binding file, each of which a case spoils. The boxes are recorded.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/path_util.h"
#include "core/file_format/psf.h"
#include "core/file_sys/fs.h"
#include "core/file_sys/game_file.h"
#include "core/file_sys/host_backend.h"
#include "core/game_check/box_recorder.h"
#include "core/game_check/dump_reference.h"
#include "core/game_check/eboot_maker.h"
#include "core/game_check/game_check.h"
#include "core/game_check/psarc_writer.h"
#include "core/language/language.h"
#include "support/logged_test.h"
#include "support/trophy_files.h"

namespace DumpCheckFile {

namespace {

namespace fs = std::filesystem;
using namespace Orvane::GameCheck;
namespace Psarc = ::Test::Psarc;

// Names the game folder, goes into the parameter files by default and into the reference list, and
// with "-patch" added names the update folder. The expected texts below spell "CUSA00001" out by
// hand, so a change here has to be made in them as well.
constexpr const char* Title = "CUSA00001";
// A std::string, not a plain literal, so that the expected texts can be joined to it with +.
// NoParam is built from it during start-up, which runs top to bottom within a file, so this has to
// stay above it.
const std::string Hint = "If your game dump is in .pkg format, please extract it beforehand.";
// The order matters: the index chooses the members of an archive, Good() puts 0 and 1 in the game
// and 2 and 3 in the update, and FormsReport lists them in the same order.
const char* const Archives[] = {"Quillarc_Chunk0", "Quillarc_Chunk1", "Quillarc_Patch_Chunk0",
                                "Quillarc_Patch_Chunk1"};
// The folders of a dump whose archives were unpacked straight into it. They count only as a full
// set: one case leaves out "txb" and must fail, while a pass spreads all of them over the game and
// the update.
const char* const LooseFolders[] = {"bin", "debug", "eaf", "font", "gcd", "gfx", "hkx",
                                    "lua", "mp4", "pfx", "sxd", "tex", "txb", "xml"};

using ::Test::Box;
using ::Test::g_boxes;
using ::Test::RecordBox;

// The members of the archive at `index` in a good dump.
std::vector<Psarc::Member> MembersOf(std::size_t index) {
    // Gives index + 2 members whose sizes rise from 100: index 0 has file0.bin of 100 and
    // file1.bin of 101, index 3 has five files up to 104. The dumps and the reference list are
    // both built from this function, so a change here keeps them in step.
    std::vector<Psarc::Member> members;
    for (std::size_t i = 0; i <= index + 1; ++i) {
        members.push_back({fmt::format("data/{}/file{}.bin", index, i), 100 + i, std::nullopt});
    }
    return members;
}

// Without a version the APP_VER entry is left out altogether instead of being written empty, which
// is how the cases without versions are made.
std::string ParamSfo(std::optional<std::string> version, const std::string& title = Title) {
    PSF param;
    param.AddString("TITLE_ID", title);
    if (version) {
        param.AddString("APP_VER", *version);
    }
    const auto bytes = param.Encode();
    // Built from the two iterators, so zero bytes inside the encoded file are kept and do not end
    // the string.
    return {bytes.begin(), bytes.end()};
}

// One dump under a folder of its own: the game "CUSA00001" and the update "CUSA00001-patch".
struct Dump {
    // Holds the game and the update side by side. The damaged archive and the file outside the
    // dump are also put here.
    fs::path root;

    fs::path Game() const {
        return root / Title;
    }
    fs::path Update() const {
        return root / (std::string(Title) + "-patch");
    }

    // Parent folders are made on demand, and creating one that exists is no error, so the helpers
    // can be called in any order and again over what Good() wrote. A failed ASSERT leaves only the
    // function it stands in, and needs that function to return void, as all these helpers do.
    void Put(const fs::path& file, std::string_view bytes) const {
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(::Test::WriteFile(file, bytes)) << file;
    }
    void Param(const fs::path& folder, std::optional<std::string> version) const {
        Put(folder / "sce_sys" / "param.sfo", ParamSfo(std::move(version)));
    }
    void Eboot(const fs::path& folder) const {
        fs::create_directories(folder);
        ::Test::Eboot::Make(folder / "eboot.bin", ::Test::Eboot::V111Segments());
    }
    void Archive(const fs::path& folder, std::size_t index) const {
        fs::create_directories(folder);
        ASSERT_TRUE(Psarc::Write(folder / (std::string(Archives[index]) + ".psarc"),
                                 Psarc::Make(MembersOf(index))));
    }
    // A folder with one file, which an archive keeps as well.
    void Folder(const fs::path& folder) const {
        // Also called with names such as "eboot.bin", to put a folder where the check expects a
        // file. A file of that name has to be removed or moved away first, or the folder could not
        // be created.
        Put(folder / "file.txt", "x");
    }
    void NpBind(const fs::path& folder, std::string_view bytes) const {
        Put(folder / "sce_sys" / "npbind.dat", bytes);
    }

    // The game of version 1.00 with the first two archives, the update of 1.11 with the
    // executable and the other two; both carry the trophy binding.
    void Good() const {
        // The two versions differ on purpose. The same dump passes with its update, whose 01.11
        // counts, and fails when a case holds the update back, because then only the game's 01.00
        // is left.
        Param(Game(), "01.00");
        Param(Update(), "01.11");
        Eboot(Update());
        Archive(Game(), 0);
        Archive(Game(), 1);
        Archive(Update(), 2);
        Archive(Update(), 3);
        NpBind(Game(), ::Test::NpBindBytes({"NPWR00001_00"}));
        NpBind(Update(), ::Test::NpBindBytes({"NPWR00001_00"}));
    }
    // The update copied over the game: one folder.
    void OneFolder() const {
        // The version has to be 01.11 here, since this folder is checked without an update beside
        // it.
        Param(Game(), "01.11");
        Eboot(Game());
        for (std::size_t i = 0; i < 4; ++i) {
            Archive(Game(), i);
        }
        NpBind(Game(), ::Test::NpBindBytes({"NPWR00001_00"}));
    }
};

// A folder made a ".zar" archive of the same name; nothing when the tool is missing.
std::optional<fs::path> Pack(const fs::path& folder) {
    // The ending is added to the whole name, so "CUSA00001-patch" becomes "CUSA00001-patch.zar".
    // The box texts show these names, which is why the tests take them from the path returned
    // here.
    const fs::path archive = folder.string() + ".zar";
    // The quotes keep a path with spaces one word for the shell. The tool's output is dropped, so
    // its exit status alone tells whether it worked.
    const std::string command =
        "zarchive '" + folder.string() + "' '" + archive.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return std::nullopt;
    }
    // Only the archive may remain, or the check could be reading the folder next to it without the
    // test noticing. After a failed run the folder stays as it was.
    fs::remove_all(folder);
    return archive;
}

bool HaveZarchive() {
    // "command -v" is the shell's own lookup and exits with 0 when the tool is found. Asking once
    // up front lets a test report a missing tool as one failure instead of one for each case.
    return std::system("command -v zarchive >/dev/null 2>&1") == 0;
}

// Builds the reference list from the same members as the dumps, so that an unspoiled dump matches
// it, and resets what outlives a test: the box shower, the recorded boxes and the stored dump.
// Tests that run several dumps clear the last two again themselves, since SetUp runs once per test
// and not once per case.
class DumpCheckTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        for (std::size_t i = 0; i < 4; ++i) {
            const Psarc::Bytes archive = Psarc::Make(MembersOf(i));
            // Writes the list in its text form so that ParseList is exercised too. For index 0
            // that is "archive Quillarc_Chunk0", a "form" line with the archive's size and the
            // hash of its table, "titles CUSA00001", and then one line of size and digest for each
            // member, the first starting with 100 and the second with 101.
            reference_text += fmt::format("archive {}\nform {} {}\ntitles {}\n", Archives[i],
                                          archive.size(), Psarc::TocSha256(archive), Title);
            for (const auto& member : MembersOf(i)) {
                reference_text += fmt::format("{} {}\n", member.size, Psarc::Hex(member.Digest()));
            }
        }
        reference = Orvane::DumpReference::ParseList(reference_text);
        g_boxes.clear();
        // From here on a box lands in g_boxes, where a test can count and read it, instead of
        // being shown and waiting for someone to close it.
        SetBoxShower(RecordBox);
        StoreCheckedDump("", false, {}, {});
    }
    void TearDown() override {
        SetBoxShower(nullptr);
        StoreCheckedDump("", false, {}, {});
        Orvane::DumpReference::Write(); // nothing kept goes on to the next test
        LoggedTest::TearDown();
    }

    // A fresh dump folder per run.
    Dump NewDump() {
        // The counter gives run0, run1 and so on within one test. Cases leave changed files and
        // packed archives behind, so none may share a folder with the next.
        Dump dump{tmp / fmt::format("run{}", runs++)};
        fs::create_directories(dump.root);
        return dump;
    }

    std::optional<DumpFolder> Run(const std::optional<fs::path>& game,
                                  const std::optional<fs::path>& update,
                                  const std::vector<fs::path>& rejects = {}) {
        // An empty game or update stands for a folder that was not found, and the rejects are
        // folders that were seen but turned down. An empty result means that the check refused the
        // dump.
        return Check(Title, game, update, rejects, reference);
    }

    std::string reference_text;
    std::vector<Orvane::DumpReference::Archive> reference;
    int runs = 0;
};

// Puts the file names into an expected text, so one text serves folders and archives: "@U\n@G"
// becomes "CUSA00001-patch\nCUSA00001" for folders, and the same names with ".zar" when packed.
std::string Replaced(std::string text, const std::string& game, const std::string& update) {
    for (const auto& [mark, name] : {std::pair{"@G", game}, std::pair{"@U", update}}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            text.replace(at, 2, name);
            // Goes on behind the inserted name, so the name itself is not searched for the mark
            // again and the loop is sure to end. The 2 above is the length of either mark.
            at += name.size();
        }
    }
    return text;
}

// One dump that must bring up a box. The game and update flags only say whether the check is
// handed that folder; the folder itself may well be on the disk, as in "OnlyTheUpdate", which
// arranges a whole dump and holds the game back.
struct Case {
    const char* name;
    std::function<void(const Dump&)> arrange;
    bool game = true;
    bool update = true;
    // Names only, joined to the dump's root before the check. Nothing is created for them, so the
    // check has to work from the name.
    std::vector<std::string> rejects;
    // "@G" and "@U" stand for the game's and the update's file names.
    std::string text;
    // An error refuses the dump. The cases about trophies set Warning instead, and there the check
    // must still return and store the dump.
    BoxIcon icon = BoxIcon::Error;
};

// The arguments follow the order of Archives. The leading line break, after the one that ends the
// sentence before it, makes the blank line in the box.
std::string FormsReport(const char* a, const char* b, const char* c, const char* d) {
    return fmt::format("\nQuillarc_Chunk0: {}\nQuillarc_Chunk1: {}\nQuillarc_Patch_Chunk0: {}\n"
                       "Quillarc_Patch_Chunk1: {}",
                       a, b, c, d);
}

// Starts with a space because the name of the rejected folder is put in front of it.
const std::string NoParam =
    " has no sce_sys\\param.sfo directly inside it, so Orvane cannot use it. If its files are "
    "one folder deeper, move them up a level.\n\n" + Hint;

std::vector<Case> FailingCases() {
    // For cases where the dump on the disk is whole and the fault lies in which folders the check
    // is given.
    const auto good = [](const Dump& d) { d.Good(); };
    const std::string npbind_missing = "No sce_sys\\npbind.dat found in:\n";
    const std::string trophies =
        "You will not be able to earn trophies. Please dump the game and the update again.";
    // The two cases with rejects and NoParam also pin which reject is named. Looking for the game,
    // "CUSA00001-patch" is passed over as an update and "cusa00001 (copy)" wins over the later
    // "CUSA00001". Looking for the update, "CUSA00001 (copy)" is passed over and "cusa00001-PATCH"
    // is named.
    return {
        {"OnlyTheUpdate", good, false, true, {},
         "No CUSA00001 folder found beside @U. Orvane needs the game as well as its update: put "
         "the game beside it as CUSA00001, or copy the update over the game folder.\n\n" + Hint},
        {"OnlyTheUpdateAndAGameWithoutParameters", good, false, true,
         {"CUSA00001-patch", "cusa00001 (copy)", "CUSA00001"},
         "cusa00001 (copy)" + NoParam},
        {"UpdateOfAnotherVersion", [](const Dump& d) { d.Good(); d.Param(d.Update(), "01.10"); },
         true, true, {},
         "The update in @U is version 01.10. Orvane needs Quillon update 1.11."},
        {"GameOfAnotherVersionWithoutUpdate", good, true, false, {"CUSA00001 (copy)"},
         "No CUSA00001-patch folder found. @G holds version 01.00 of the game, and Orvane needs "
         "the 1.11 update: put it beside the game as CUSA00001-patch, or copy it over the game "
         "folder.\n\n" + Hint},
        {"GameOfAnotherVersionAndAnUpdateWithoutParameters", good, true, false,
         {"CUSA00001 (copy)", "cusa00001-PATCH"},
         "cusa00001-PATCH" + NoParam},
        {"NoExecutable", [](const Dump& d) { d.Good(); fs::remove(d.Update() / "eboot.bin"); },
         true, true, {}, "No eboot.bin found. Your game files may be corrupted."},
        {"TheUpdatesExecutableChanged",
         [](const Dump& d) {
             // Good() has to come first, since it makes the executable that is changed here.
             d.Good();
             ::Test::Eboot::Poke(d.Update() / "eboot.bin", 0x137a6d8, 0xeb);
         },
         true, true, {},
         "Your game files are corrupted: eboot.bin in @U is not the Quillon v1.11 eboot.bin that "
         "Orvane's patches fit."},
        {"AnExecutableThatIsAFolder",
         [](const Dump& d) {
             // The game gets a fitting executable, yet the box must blame the update: whatever
             // bears the name eboot.bin in the update is the one judged, even a folder. Archives
             // behave otherwise, as a case below shows.
             d.Good();
             fs::remove(d.Update() / "eboot.bin");
             d.Folder(d.Update() / "eboot.bin");
             d.Eboot(d.Game());
         },
         true, true, {},
         "Your game files are corrupted: eboot.bin in @U is not the Quillon v1.11 eboot.bin that "
         "Orvane's patches fit."},
        {"OnlyTheGameHasAnExecutableAndItDoesNotFit",
         [](const Dump& d) {
             // With no eboot.bin in the update the game's is judged, so the text must name the
             // game's folder.
             d.Good();
             fs::remove(d.Update() / "eboot.bin");
             d.Eboot(d.Game());
             ::Test::Eboot::Poke(d.Game() / "eboot.bin", 0x95d17f, 0x07);
         },
         true, true, {},
         "Your game files are corrupted: eboot.bin in @G is not the Quillon v1.11 eboot.bin that "
         "Orvane's patches fit."},
        {"TwoArchivesAndTwoFolders",
         [](const Dump& d) {
             // One extracted folder goes into the game and the other into the update, so the
             // report is right only if both places are searched for folders as well as for
             // archives.
             d.Good();
             fs::remove(d.Update() / "Quillarc_Patch_Chunk0.psarc");
             fs::remove(d.Update() / "Quillarc_Patch_Chunk1.psarc");
             d.Folder(d.Game() / "Quillarc_Patch_Chunk0");
             d.Folder(d.Update() / "Quillarc_Patch_Chunk1");
         },
         true, true, {},
         "Bad dump: the game's four archives must all be .psarc files, or all be extracted to "
         "folders of the same names.\n" +
             FormsReport(".psarc archive", ".psarc archive", "extracted folder",
                         "extracted folder")},
        {"OneArchiveMissingAndAFolderNamedLikeAnArchive",
         [](const Dump& d) {
             // Chunk1 is gone from both folders and is reported as missing. The first patch
             // archive is moved to the game before a folder takes its name in the update; that
             // folder must not hide the real file, so the report still says ".psarc archive".
             d.Good();
             fs::remove(d.Game() / "Quillarc_Chunk1.psarc");
             // Not a file in the update: the game's archive counts.
             fs::rename(d.Update() / "Quillarc_Patch_Chunk0.psarc",
                        d.Game() / "Quillarc_Patch_Chunk0.psarc");
             d.Folder(d.Update() / "Quillarc_Patch_Chunk0.psarc");
         },
         true, true, {},
         "Bad dump: the game's four archives must all be .psarc files, or all be extracted to "
         "folders of the same names.\n" +
             FormsReport(".psarc archive", "missing", ".psarc archive", ".psarc archive")},
        {"LooseFilesLackingOneFolder",
         [](const Dump& d) {
             // Thirteen of the fourteen loose folders are there. That is not a full set, and since
             // there is neither an archive nor a folder with an archive's name, all four are
             // reported as missing.
             d.Param(d.Game(), "01.00");
             d.Param(d.Update(), "01.11");
             d.Eboot(d.Update());
             for (const char* folder : LooseFolders) {
                 if (std::string_view{folder} != "txb") {
                     d.Folder(d.Game() / folder);
                 }
             }
         },
         true, true, {},
         "Bad dump: the game's four archives must all be .psarc files, or all be extracted to "
         "folders of the same names.\n" +
             FormsReport("missing", "missing", "missing", "missing")},
        {"ArchivesUnlikeAGoodDump",
         [](const Dump& d) {
             d.Good();
             auto members = MembersOf(1);
             // Turns the 101 bytes of file1.bin into 102 while its neighbours keep their sizes, so
             // the box must name that member alone. The patch archive below cannot be read as an
             // archive at all, so it is listed without a member.
             members[1].size += 1;
             ASSERT_TRUE(Psarc::Write(d.Game() / "Quillarc_Chunk1.psarc", Psarc::Make(members)));
             d.Put(d.Update() / "Quillarc_Patch_Chunk1.psarc", "not an archive");
             // The update's copy is judged, not the game's.
             d.Put(d.Game() / "Quillarc_Patch_Chunk0.psarc", "not an archive either");
         },
         true, true, {},
         "Bad dump: these game files differ from a good dump of Quillon with its 1.11 update. "
         "Please dump the game and the update again.\n\nQuillarc_Chunk1.psarc: data/1/file1.bin\n"
         "Quillarc_Patch_Chunk1.psarc"},
        {"NoTrophyBinding",
         [](const Dump& d) {
             // Both copies have to go, because one good binding file in either folder is enough.
             // The text lists the update before the game, the order in which the dump folders are
             // read.
             d.Good();
             fs::remove(d.Game() / "sce_sys" / "npbind.dat");
             fs::remove(d.Update() / "sce_sys" / "npbind.dat");
             // A folder of that name is no file.
             d.Folder(d.Update() / "sce_sys" / "npbind.dat");
         },
         true, true, {}, npbind_missing + "@U\n@G\n\n" + trophies, BoxIcon::Warning},
        {"NoTrophyBindingInOneFolder",
         [](const Dump& d) {
             // A single folder was checked, so the text must list the game alone.
             d.OneFolder();
             fs::remove(d.Game() / "sce_sys" / "npbind.dat");
         },
         true, false, {}, npbind_missing + "@G\n\n" + trophies, BoxIcon::Warning},
        {"TheUpdatesTrophyBindingDamaged",
         [](const Dump& d) {
             d.Good();
             // The game's binding is still good here, but the update's copy is the one judged and
             // must not be skipped in favour of it. The last escape ends before "short" because
             // "s" is no hexadecimal digit.
             d.NpBind(d.Update(), "\xD2\x94\xA0\x18short");
         },
         true, true, {},
         "sce_sys\\npbind.dat in @U is corrupted. " + trophies, BoxIcon::Warning},
        {"TheGamesTrophyBindingNamesNoSet",
         [](const Dump& d) {
             d.Good();
             // Removing the update's copy makes the game's the one judged. It is a binding file
             // made with no set in it, which counts as corrupted and not as missing.
             fs::remove(d.Update() / "sce_sys" / "npbind.dat");
             d.NpBind(d.Game(), ::Test::NpBindBytes({}));
         },
         true, true, {},
         "sce_sys\\npbind.dat in @G is corrupted. " + trophies, BoxIcon::Warning},
    };
}

// Each case as folders and as ".zar" archives: one box with its text, nothing stored after an
// error, the dump stored after a warning.
TEST_F(DumpCheckTest, EveryFailureIsToldOnceWithItsText) {
    const bool zar = HaveZarchive();
    for (const bool packed : {false, true}) {
        if (packed && !zar) {
            // Adds a failure without leaving the test, and comes after the round with plain
            // folders, so those results are still reported on a machine without the tool.
            ADD_FAILURE() << "the zarchive tool (package zarchive-tools) is not installed";
            break;
        }
        for (const Case& c : FailingCases()) {
            // Adds the case and its form to any failure below. Without it, the shared assertions
            // would not tell which case broke.
            SCOPED_TRACE(fmt::format("{} ({})", c.name, packed ? ".zar" : "folders"));
            const Dump dump = NewDump();
            c.arrange(dump);
            std::optional<fs::path> game = dump.Game();
            std::optional<fs::path> update = dump.Update();
            if (packed) {
                game = Pack(dump.Game());
                ASSERT_TRUE(game);
                // The one-folder case makes no update folder, so there is nothing to pack for it.
                if (fs::exists(dump.Update())) {
                    update = Pack(dump.Update());
                    ASSERT_TRUE(update);
                }
            }
            const std::string game_name = game->filename().string();
            const std::string update_name =
                c.update ? update->filename().string() : std::string(Title) + "-patch";
            std::vector<fs::path> rejects;
            for (const std::string& name : c.rejects) {
                rejects.push_back(dump.root / name);
            }
            // Each round needs an empty start: the count of one box below would include earlier
            // ones, and a dump stored by a warning would look as if the next error had stored it.
            g_boxes.clear();
            StoreCheckedDump("", false, {}, {});

            const auto result = Run(c.game ? game : std::nullopt,
                                    c.update ? update : std::nullopt, rejects);

            const std::string text = Replaced(c.text, game_name, update_name);
            ASSERT_EQ(g_boxes.size(), 1u);
            EXPECT_EQ(g_boxes[0].icon, c.icon);
            EXPECT_EQ(g_boxes[0].title, "Quillon");
            EXPECT_EQ(g_boxes[0].text, text);
            EXPECT_TRUE(LoggedContains("Orvane: " + text));
            // An error must leave no trace, neither a title id nor an update folder for the guest
            // file system. A warning returns and stores the dump like a pass.
            if (c.icon == BoxIcon::Error) {
                EXPECT_FALSE(result);
                EXPECT_EQ(CheckedTitleId(), "");
                EXPECT_TRUE(Core::FileSys::UpdateFolder.empty());
            } else {
                ASSERT_TRUE(result);
                EXPECT_EQ(result->game_folder, *game);
                EXPECT_EQ(CheckedTitleId(), Title);
            }
        }
    }
}

TEST_F(DumpCheckTest, BackEndsThatDoNotOpenAreNamed) {
    const Dump dump = NewDump();
    dump.Good();
    // Stands for an archive that exists but cannot be opened; "gone" is never created. Each is
    // tried once as the game and once as the update, and the box must name the one that failed by
    // its last path part.
    dump.Put(dump.root / "damaged.zar", "not an archive");
    struct Opening {
        fs::path game;
        std::optional<fs::path> update;
        std::string named;
    };
    for (const Opening& o : {Opening{dump.root / "damaged.zar", dump.Update(), "damaged.zar"},
                             Opening{dump.root / "gone", std::nullopt, "gone"},
                             Opening{dump.Game(), dump.root / "damaged.zar", "damaged.zar"},
                             Opening{dump.Game(), dump.root / "gone", "gone"}}) {
        g_boxes.clear();
        EXPECT_FALSE(Run(o.game, o.update));
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0].text, o.named + " cannot be opened. Your game files may be corrupted.");
    }
    // The message has to be logged at error level too, not only shown.
    EXPECT_TRUE(LoggedLine("Orvane: gone cannot be opened").find("Error") != std::string::npos);
}

// A dump that must go through without a box. The update flag says whether the update folder is
// passed at all, and extracted is the form of the archives that the check should find.
struct Pass {
    const char* name;
    std::function<void(const Dump&)> arrange;
    bool update;
    bool extracted;
};

// A pass shows nothing, stores the dump (the update first) and hands the update folder to the
// guest file system.
TEST_F(DumpCheckTest, APassStoresTheCheckedDump) {
    const std::vector<Pass> passes{
        {"Archives", [](const Dump& d) { d.Good(); }, true, false},
        {"UpdateCopiedOverTheGame", [](const Dump& d) { d.OneFolder(); }, false, false},
        {"NoVersions",
         [](const Dump& d) {
             // A parameter file without APP_VER is not taken for a wrong version, so the dump
             // passes on its other files.
             d.Good();
             d.Param(d.Game(), std::nullopt);
             d.Param(d.Update(), std::nullopt);
         },
         true, false},
        {"GameOfAnotherVersionWithoutVersionedUpdate",
         [](const Dump& d) {
             // The game still says 01.00, but an update that is present and names no version is
             // enough to let it through.
             d.Good();
             d.Param(d.Update(), std::nullopt);
         },
         true, false},
        {"ExtractedArchives",
         [](const Dump& d) {
             d.Good();
             for (std::size_t i = 0; i < 4; ++i) {
                 // The same split as in Good(), so each folder takes the place of the archive just
                 // removed beside it.
                 const fs::path folder = i < 2 ? d.Game() : d.Update();
                 fs::remove(folder / (std::string(Archives[i]) + ".psarc"));
                 d.Folder(folder / Archives[i]);
             }
         },
         true, true},
        {"LooseFiles",
         [](const Dump& d) {
             d.Param(d.Game(), "01.00");
             d.Param(d.Update(), "01.11");
             d.Eboot(d.Update());
             // The update alone carries a trophy binding, which must be enough to avoid the
             // warning.
             d.NpBind(d.Update(), ::Test::NpBindBytes({"NPWR00001_00"}));
             for (std::size_t i = 0; i < std::size(LooseFolders); ++i) {
                 // Even positions go to the update and odd ones to the game: "bin" to the update,
                 // "debug" to the game, "eaf" to the update. Neither holds the full set, so the
                 // check has to count both together.
                 d.Folder((i % 2 ? d.Game() : d.Update()) / LooseFolders[i]);
             }
         },
         true, true},
    };
    const bool zar = HaveZarchive();
    for (const bool packed : {false, true}) {
        if (packed && !zar) {
            ADD_FAILURE() << "the zarchive tool (package zarchive-tools) is not installed";
            break;
        }
        for (const Pass& p : passes) {
            SCOPED_TRACE(fmt::format("{} ({})", p.name, packed ? ".zar" : "folders"));
            const Dump dump = NewDump();
            p.arrange(dump);
            fs::path game = dump.Game();
            std::optional<fs::path> update;
            if (p.update) {
                update = dump.Update();
            }
            if (packed) {
                game = *Pack(game);
                if (update) {
                    update = *Pack(*update);
                }
            }
            g_boxes.clear();
            StoreCheckedDump("", false, {}, {});

            const auto result = Run(game, update);

            // Any box fails a pass, warnings included. This comes before the result is asserted,
            // so the reason is printed even when the check refused the dump.
            for (const Box& box : g_boxes) {
                ADD_FAILURE() << box.text;
            }
            ASSERT_TRUE(result);
            EXPECT_EQ(result->game_folder, game);
            EXPECT_EQ(result->archives_extracted, p.extracted);
            EXPECT_EQ(ArchivesExtracted(), p.extracted);
            EXPECT_EQ(CheckedTitleId(), Title);
            // Without an update the guest file system must be given an empty path, not the game's
            // folder.
            EXPECT_EQ(Core::FileSys::UpdateFolder, update.value_or(fs::path{}));
            // Only archives can be read whole in the background, so extracted files must give a
            // null pointer and archives a reader.
            EXPECT_EQ(StartWholeRead() == nullptr, p.extracted);
            // The dump folders in order: the update's parameter file, then the game's.
            std::vector<std::vector<std::uint8_t>> params;
            for (const fs::path& folder : update ? std::vector{*update, game} : std::vector{game}) {
                // Read through the same function for folders and ".zar" archives, so the expected
                // bytes come out alike in both rounds. Each pass writes a parameter file into
                // every folder it hands over, so there is always a value here.
                params.push_back(*Core::FileSys::ReadGameFile(folder, "sce_sys/param.sfo"));
            }
            EXPECT_EQ(ReadFromDumpFolders("sce_sys/param.sfo"), params);
            const std::string line = fmt::format(
                "Orvane: Quillon v1.11 CUSA00001 in {}, {}; update in {}",
                Common::FS::PathToUtf8String(game), p.extracted ? "loose files" : "archives",
                update ? Common::FS::PathToUtf8String(*update) : "the game's folder");
            EXPECT_NE(LoggedLine(line).find("Info"), std::string::npos) << Logged();
        }
    }
}

TEST_F(DumpCheckTest, ReadersOfTheCheckedDump) {
    const Dump dump = NewDump();
    dump.Put(dump.Update() / "same.txt", "update");
    dump.Put(dump.Game() / "same.txt", "game");
    dump.Put(dump.Game() / "only.txt", "game only");
    dump.Put(dump.root / "outside.txt", "outside");
    // Stores the folders directly, without a check, so these few files are enough. The update
    // comes first in the list, and that order decides the order of the copies below.
    StoreCheckedDump(Title, true, {dump.Update(), dump.Game()}, dump.Update());

    using Copies = std::vector<std::vector<std::uint8_t>>;
    const auto bytes = [](std::string_view text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    EXPECT_EQ(ReadFromDumpFolders("same.txt"), (Copies{bytes("update"), bytes("game")}));
    EXPECT_EQ(ReadFromDumpFolders("only.txt"), (Copies{bytes("game only")}));
    // The file does exist one level up, so an empty answer shows that a path may not climb out of
    // the dump folders.
    EXPECT_EQ(ReadFromDumpFolders("../outside.txt"), Copies{});
    EXPECT_EQ(ReadFromDumpFolders("missing.txt"), Copies{});
    EXPECT_EQ(StartWholeRead(), nullptr);
    EXPECT_EQ(Core::FileSys::UpdateFolder, dump.Update());

    // A second store replaces the first completely: archives are readable again and the earlier
    // update folder is gone.
    StoreCheckedDump(Title, false, {dump.Game()}, {});
    EXPECT_NE(StartWholeRead(), nullptr);
    EXPECT_TRUE(Core::FileSys::UpdateFolder.empty());
}

TEST(DumpCheckHelpers, FindNamedRejectMatchesTheTitleInAnyCase) {
    // The paths need not exist, since only their last part is compared. The third argument of the
    // calls below asks for an update when true and for the game when false.
    const std::vector<fs::path> rejects{"/g/Game", "/g/CUSA00002", "/g/cusa00001-PATCH",
                                        "/g/Cusa00001 copy", "/g/CUSA00001-patch2"};
    // "cusa00001-PATCH" comes earlier in the list but is an update, so the search for the game has
    // to go past it.
    EXPECT_EQ(FindNamedReject(rejects, Title, false), fs::path("/g/Cusa00001 copy"));
    EXPECT_EQ(FindNamedReject(rejects, Title, true), fs::path("/g/cusa00001-PATCH"));
    EXPECT_EQ(FindNamedReject(rejects, "CUSA00003", false), std::nullopt);
    // One character short of the title: a name has to hold the whole title id, not just its
    // beginning.
    EXPECT_EQ(FindNamedReject({"/g/CUSA0000"}, Title, false), std::nullopt);
    // The other name an update goes by is an update too, not the game.
    EXPECT_EQ(FindNamedReject({"/g/CUSA00001-UPDATE"}, Title, false), std::nullopt);
    EXPECT_EQ(FindNamedReject({"/g/CUSA00001-UPDATE"}, Title, true),
              fs::path("/g/CUSA00001-UPDATE"));
    EXPECT_EQ(NoParamSfoText("/g/CUSA00001"), "CUSA00001" + NoParam);
}

class ReadAppVerTest : public ::Test::LoggedTest {};

TEST_F(ReadAppVerTest, OnlyAReadableParameterFileWithTheStringGivesAVersion) {
    struct Param {
        const char* name;
        std::optional<std::string> bytes;
        std::optional<std::string> version;
    };
    PSF number;
    // The right key with the wrong type. A number must give no version instead of being turned
    // into text.
    number.AddInteger("APP_VER", 111);
    const auto number_bytes = number.Encode();
    // The damaged file is given with its length of 12 because it starts with a zero byte, where a
    // plain literal would end at once. "NoFile" has a folder but no parameter file in it.
    const std::vector<Param> params{
        {"Given", ParamSfo("01.11"), "01.11"},
        {"Absent", ParamSfo(std::nullopt), std::nullopt},
        {"ANumber", std::string(number_bytes.begin(), number_bytes.end()), std::nullopt},
        {"Damaged", std::string("\0PSF damaged", 12), std::nullopt},
        {"NoFile", std::nullopt, std::nullopt},
    };
    for (const Param& p : params) {
        SCOPED_TRACE(p.name);
        const fs::path folder = tmp / p.name;
        fs::create_directories(folder / "sce_sys");
        if (p.bytes) {
            ASSERT_TRUE(::Test::WriteFile(folder / "sce_sys" / "param.sfo", *p.bytes));
        }
        Core::FileSys::HostFsBackend backend(folder, true);
        EXPECT_EQ(ReadAppVer(backend), p.version);
    }
}

std::map<std::string, std::string>& Tables() {
    // Made on the first call and kept until the program ends, so the views that TestTables returns
    // into its strings stay valid after the call.
    static std::map<std::string, std::string> tables;
    return tables;
}

std::optional<std::string_view> TestTables(const std::string& path) {
    const auto found = Tables().find(path);
    if (found == Tables().end()) {
        return std::nullopt;
    }
    return std::string_view{found->second};
}

class DumpCheckTexts : public ::testing::Test {
protected:
    // The table source and the language are shared by the whole program, so a test that kept them
    // would hand its French texts to the tests after it.
    void TearDown() override {
        Orvane::Language::SetTableSource(nullptr);
        Orvane::Language::Set(-1);
    }
};

TEST_F(DumpCheckTexts, ATranslationThatDoesNotFormatFallsBackToEnglish) {
    // The first entry takes one argument like its English text. The other two ask for one more
    // than the callers pass: three marks for two arguments, and one mark for none.
    Tables()["src/resources/languages/2.json"] =
        R"j({"name": "Français", "strings": {)j"
        R"j("{} cannot be opened. Your game files may be corrupted.": "{} ne s'ouvre pas.",)j"
        R"j("The update in {} is version {}. Orvane needs Quillon update 1.11.": "{} {} {}",)j"
        R"j("missing": "absente {"}})j";
    Orvane::Language::SetTableSource(&TestTables);
    Orvane::Language::Set(2);
    EXPECT_EQ(TranslateFormat("{} cannot be opened. Your game files may be corrupted.", "X.zar"),
              "X.zar ne s'ouvre pas.");
    // The third mark of the translation has no argument, so formatting it fails and the English
    // text is formatted with the same arguments instead.
    EXPECT_EQ(TranslateFormat("The update in {} is version {}. Orvane needs Quillon update 1.11.",
                              "P", "01.10"),
              "The update in P is version 01.10. Orvane needs Quillon update 1.11.");
    EXPECT_EQ(TranslateFormat("missing"), "missing");
    // A text that the table lacks is its own translation and still gets its arguments filled in.
    EXPECT_EQ(TranslateFormat("Not in the table {} {}", "a", "b"), "Not in the table a b");
}

} // namespace

} // namespace DumpCheckFile
