/*
 * Exercises the dump reference code on small archives built in a temporary folder, comparing
 * returned names, entry states and logged lines with a reference list written as text. The first
 * group parses lists, or hands list and folders to CheckArchives, which judges each archive by its
 * table of contents and, where that differs, by the files it holds. The second group drives
 * WholeRead, which digests whole archives in the background while the test polls its results; a
 * wrapping back end lets a test hold or fail single reads. Kept log lines are shared state that
 * outlives a call, so Write() is called between checks and in TearDown to empty it.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/file_sys/fs.h"
#include "core/file_sys/host_backend.h"
#include "core/game_check/dump_reference.h"
#include "core/game_check/psarc_writer.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

using namespace Orvane::DumpReference;
using Orvane::GameCheck::FileEntry;
using Orvane::GameCheck::FileState;
using Orvane::GameCheck::WholeRead;
namespace Psarc = Test::Psarc;

constexpr const char* Title = "CUSA00001";
// The tests take this as the length of one read of WholeRead: a file of 2 * Piece + 5 bytes needs
// three reads, and progress moves on by this much after a full one. It has to match the length the
// reader really uses, or the held and failed reads land at other byte counts.
constexpr std::uint64_t Piece = 4ull << 20;

// Builds `count` members whose sizes rise by one, so that each file has a size of its own:
// Members(3) gives file000 to file002 with 100, 101 and 102 bytes. The digest is left unset, which
// makes it follow from the path; a test sets it to make entry and path disagree.
std::vector<Psarc::Member> Members(int count, std::uint64_t size = 100) {
    std::vector<Psarc::Member> members;
    for (int i = 0; i < count; ++i) {
        members.push_back({fmt::format("data/file{:03}.bin", i), size + i, std::nullopt});
    }
    return members;
}

// The reference list lines of one archive form holding `members`.
std::string FormLines(std::uint64_t size, const std::string& toc, const std::string& whole,
                      const std::string& titles) {
    // The three lines must stay in this order, since "whole" and "titles" belong to the form line
    // given last. `titles` may hold several titles parted by one space.
    return fmt::format("form {} {}\nwhole {}\ntitles {}\n", size, toc, whole, titles);
}

// Gives one "size key" line for each member, the key being the hex digest of its name. Tests pass
// the members as they were before changing sizes or names, so these lines stand for the good dump
// and the archive for the altered one.
std::string FileLines(const std::vector<Psarc::Member>& members) {
    std::string text;
    for (const auto& member : members) {
        text += fmt::format("{} {}\n", member.size, Psarc::Hex(member.Digest()));
    }
    return text;
}

// Returns, in their order, the lines holding a plain substring, so tests can count messages as
// well as find them. A last line without a newline is found too.
std::vector<std::string> Lines(const std::string& text, const std::string& holding) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(holding) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// Gives each test an empty game folder and update folder with a back end over each. The back ends
// are opened once, before any archive is put there, so files written later in a test have to be
// seen through them.
class DumpReferenceTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        std::filesystem::create_directory(tmp / "game");
        std::filesystem::create_directory(tmp / "update");
        game = std::make_unique<Core::FileSys::HostFsBackend>(tmp / "game", true);
        update = std::make_unique<Core::FileSys::HostFsBackend>(tmp / "update", true);
    }

    void TearDown() override {
        Write(); // into this test's log: nothing kept goes on to the next test
        LoggedTest::TearDown();
    }

    // Writes an archive into one of the two folders, replacing an earlier one of that name, which
    // loops over cases rely on. A `size` larger than the bytes makes the file that long. A failed
    // assertion leaves just this helper, not the test that called it.
    void Put(const std::string& folder, const std::string& name, const Psarc::Bytes& bytes,
             std::uint64_t size = 0) {
        ASSERT_TRUE(Psarc::Write(tmp / folder / name, bytes, size));
    }

    // Parses the list and checks the archives against it, giving the names to show the user. The
    // update back end is passed as null unless asked for, which stands for a game without an
    // update.
    std::vector<std::string> Check(const std::string& list, bool with_update = false,
                                   std::string_view title = Title) {
        reference_text = list;
        reference = ParseList(reference_text);
        return CheckArchives(reference, title, *game, with_update ? update.get() : nullptr, true);
    }

    // Holds the text that `reference` points into: the parsed titles are string_views, not copies.
    // It is declared first so that it is destroyed last, and it must not change while the parsed
    // list is still in use.
    std::string reference_text;
    std::vector<Archive> reference;
    std::unique_ptr<Core::FileSys::IBackend> game;
    std::unique_ptr<Core::FileSys::IBackend> update;
};

// Feeds the parser well-formed, misplaced and broken lines in one text. The form and file lines
// before the first "archive" are dropped, so three archives remain and "One" has a single form.
// Nothing makes the parser fail: bad numbers become 0 and a missing name becomes empty.
TEST(DumpReferenceList, ReadsEveryKindOfLine) {
    const std::string text = "# comment\n"
                             "form 1 aa\n"
                             "12 before-any-archive\n"
                             "archive One\n"
                             "whole 5 read-as-a-file-line\n"
                             "form 123 abcd\n"
                             "whole feed\n"
                             "titles CUSA00001  CUSA00002\n"
                             "10 key1\n"
                             "# inside the block\n"
                             "\n"
                             "11,12 key2\n"
                             "archive Two\n"
                             "whole beef\n"
                             "titles CUSA00003\n"
                             "form 99999999999999999999 ffff\n"
                             "form x\n"
                             "archive\n"
                             "7 last-without-lf";
    // "whole 5 ..." stands in archive One before that archive has any form, so it has nothing to
    // attach to and counts as a file line. That is why the file block below begins with it.
    const std::vector<Archive> archives = ParseList(text);
    ASSERT_EQ(archives.size(), 3u);
    EXPECT_EQ(archives[0].name, "One");
    ASSERT_EQ(archives[0].forms.size(), 1u);
    // Across the archive line, "whole" and "titles" still belong to the form given last.
    EXPECT_EQ(archives[0].forms[0].size, 123u);
    EXPECT_EQ(archives[0].forms[0].toc, "abcd");
    // The digest was "feed" until the "whole beef" line under archive Two replaced it, as Two had
    // no form yet at that point.
    EXPECT_EQ(archives[0].forms[0].whole, "beef");
    // Titles are split at each single space, so the two spaces in the list leave an empty title
    // between them. The later "titles" line adds CUSA00003 to the list instead of replacing it.
    EXPECT_EQ(archives[0].forms[0].titles,
              (std::vector<std::string_view>{"CUSA00001", "", "CUSA00002", "CUSA00003"}));
    // From the first file line to the end of the last, whatever stands between.
    const std::size_t first = text.find("whole 5");
    EXPECT_EQ(archives[0].files, text.substr(first, text.find("\narchive Two") - first));
    EXPECT_EQ(archives[1].name, "Two");
    ASSERT_EQ(archives[1].forms.size(), 2u);
    EXPECT_EQ(archives[1].forms[0].size, 0u); // beyond 64 bits
    EXPECT_EQ(archives[1].forms[0].toc, "ffff");
    EXPECT_EQ(archives[1].forms[1].size, 0u); // no digits
    EXPECT_EQ(archives[1].forms[1].toc, "");
    EXPECT_TRUE(archives[1].files.empty());
    EXPECT_EQ(archives[2].name, "");
    // The last line is kept whole even though the text ends without a newline.
    EXPECT_EQ(archives[2].files, "7 last-without-lf");
}

// Checks the shape of the built-in list, on which the real checks rest: archive names, the number
// of forms and the spelling of digests and titles.
TEST(DumpReferenceList, EmbeddedListLoads) {
    const std::vector<Archive>& archives = Load();
    // The same address twice shows that the list is parsed once and then shared, so callers may
    // keep references into it.
    EXPECT_EQ(&archives, &Load());
    ASSERT_EQ(archives.size(), 4u);
    EXPECT_EQ(archives[0].name, "Quillarc_Chunk0");
    EXPECT_EQ(archives[1].name, "Quillarc_Chunk1");
    EXPECT_EQ(archives[2].name, "Quillarc_Patch_Chunk0");
    EXPECT_EQ(archives[3].name, "Quillarc_Patch_Chunk1");
    ASSERT_EQ(archives[2].forms.size(), 2u);
    // The sizes are unsigned, so this also fixes the order of the two forms: were the smaller one
    // first, the difference would wrap to a huge number. The order matters because a file line
    // with several sizes gives them in the order of the forms.
    EXPECT_EQ(archives[2].forms[0].size - archives[2].forms[1].size, 8192u);
    EXPECT_EQ(archives[2].forms[0].titles.size(), 2u);
    EXPECT_EQ(archives[2].forms[1].titles.size(), 1u);
    // Digests are compared as text, so each has to be 64 lower-case hex digits; one capital letter
    // or a stray space would keep an archive from ever matching.
    const std::regex digest("[0-9a-f]{64}");
    for (const Archive& archive : archives) {
        ASSERT_FALSE(archive.forms.empty());
        for (const Form& form : archive.forms) {
            EXPECT_TRUE(std::regex_match(std::string(form.toc), digest)) << archive.name;
            EXPECT_TRUE(std::regex_match(std::string(form.whole), digest)) << archive.name;
            for (const auto title : form.titles) {
                EXPECT_TRUE(std::regex_match(std::string(title), std::regex("[A-Z]{4}[0-9]{5}")));
            }
        }
    }
}

// The last argument says whether the archives are to be checked at all. The archive here is
// present and unlike its form, so a check would report it; with false, both overloads return an
// empty list and log nothing.
TEST_F(DumpReferenceTest, ExtractedArchivesAreNotChecked) {
    Put("game", "Quillarc_Chunk0.psarc", Psarc::Make(Members(2)));
    reference_text = "archive Quillarc_Chunk0\nform 1 00\ntitles CUSA00001\n";
    reference = ParseList(reference_text);
    EXPECT_TRUE(CheckArchives(reference, Title, *game, nullptr, false).empty());
    EXPECT_TRUE(CheckArchives(Title, *game, nullptr, false).empty());
    EXPECT_FALSE(LoggedContains("Orvane: dump"));
}

// Covers the three verdicts with four archives made from two byte strings. A table of contents
// matching any form is good, whatever title that form names; the title matters only once no form
// matches, when it decides between "NOT as in a good dump" and "no reference for this title".
TEST_F(DumpReferenceTest, VerdictsByFormAndTitle) {
    const auto members = Members(3);
    const Psarc::Bytes good = Psarc::Make(members);
    auto changed = members;
    changed[0].path = "data/renamed.bin"; // another manifest: another table of contents
    const Psarc::Bytes other = Psarc::Make(changed);
    const std::string toc = Psarc::TocSha256(good);
    const std::string size = std::to_string(good.size());
    // Chunk0 is the good form; Chunk1's table matches the form of another title and size;
    // Patch_Chunk0 differs for the title; Patch_Chunk1 has no form for the title.
    Put("game", "Quillarc_Chunk0.psarc", good);
    Put("game", "Quillarc_Chunk1.psarc", good);
    Put("game", "Quillarc_Patch_Chunk0.psarc", other);
    Put("game", "Quillarc_Patch_Chunk1.psarc", other);
    const std::string list =
        "archive Quillarc_Chunk0\n" + FormLines(good.size(), toc, "", Title) +
        FileLines(members) + "archive Quillarc_Chunk1\n" +
        FormLines(good.size() + 8192, std::string(64, '0'), "", Title) +
        FormLines(good.size(), toc, "", "CUSA00009") + FileLines(members) +
        "archive Quillarc_Patch_Chunk0\n" + FormLines(good.size(), toc, "", Title) +
        FileLines(members) + "archive Quillarc_Patch_Chunk1\n" +
        FormLines(good.size(), toc, "", "CUSA00009") + FileLines(members);
    const auto result = Check(list);
    // The archive is named without a path because its one fault is a file it lacks, and such a
    // file is known just by its digest. The archive without a reference is not reported, since
    // nothing can be said against it.
    EXPECT_EQ(result, std::vector<std::string>{"Quillarc_Patch_Chunk0.psarc"});

    const std::string logged = Logged();
    // Expects exactly one line with the whole message, at the given level and with nothing after
    // the verdict. The count holds because `logged` was taken before any Write(), which would log
    // each kept line a second time. The 4 entries are the three files and the manifest.
    const auto expect_line = [&](const std::string& name, const Psarc::Bytes& bytes,
                                 const std::string& verdict, const char* level) {
        const std::string text =
            fmt::format("Orvane: dump: {}, {} bytes, 4 entries, table of contents SHA-256 {}: {}",
                        name, bytes.size(), Psarc::TocSha256(bytes), verdict);
        const auto lines = Lines(logged, text);
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_NE(lines[0].find(level), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].substr(lines[0].size() - text.size()), text);
    };
    expect_line("Quillarc_Chunk0.psarc", good, "as in a good dump", "<Info>");
    expect_line("Quillarc_Chunk1.psarc", good, "as in a good dump", "<Info>");
    expect_line("Quillarc_Patch_Chunk0.psarc", other, "NOT as in a good dump", "<Info>");
    expect_line("Quillarc_Patch_Chunk1.psarc", other, "no reference for this title", "<Info>");
    // Only the archive that is not a good dump's is looked into: the renamed file is missing
    // and the new name is not expected.
    EXPECT_EQ(Lines(logged, "holds").size(), 1u);
    EXPECT_EQ(Lines(logged, "Quillarc_Patch_Chunk0.psarc holds 3 files; of a good dump's files, 1 "
                            "missing and 0 of another size")
                  .size(),
              1u);
    EXPECT_EQ(Lines(logged, fmt::format("the file of name MD5 {} is missing, 100 bytes in a good "
                                        "dump",
                                        Psarc::Hex(members[0].Digest())))
                  .size(),
              1u);
}

// An archive in the update folder hides the one of the same name in the game folder. The game's
// Chunk0 has three files and so another table than the form, which makes it plain which copy was
// judged.
TEST_F(DumpReferenceTest, UpdateArchiveComesFirst) {
    const auto members = Members(2);
    const Psarc::Bytes good = Psarc::Make(members);
    Put("game", "Quillarc_Chunk0.psarc", Psarc::Make(Members(3)));
    Put("update", "Quillarc_Chunk0.psarc", good);
    Put("game", "Quillarc_Chunk1.psarc", good);
    const std::string list = "archive Quillarc_Chunk0\n" +
                             FormLines(good.size(), Psarc::TocSha256(good), "", Title) +
                             "archive Quillarc_Chunk1\n" +
                             FormLines(good.size(), Psarc::TocSha256(good), "", Title) +
                             "archive Quillarc_Chunk2\n" + FormLines(1, "00", "", Title);
    // Chunk1 is only in the game folder; Chunk2 is nowhere and passes silently.
    EXPECT_TRUE(Check(list, true).empty());
    // The colon in front matters: it leaves out "NOT as in a good dump", which ends in the same
    // words.
    EXPECT_EQ(Lines(Logged(), ": as in a good dump").size(), 2u);
    EXPECT_FALSE(LoggedContains("Quillarc_Chunk2"));
    // Without the update the game folder's archive is judged.
    Write();
    // Only the bare archive name comes back, as the list gives no file lines from which a file
    // could be called wrong.
    EXPECT_EQ(Check(list, false), std::vector<std::string>{"Quillarc_Chunk0.psarc"});
}

// Each case breaks one header rule and must end in a single error line and the archive's name,
// with no attempt to look at its files. The cases are built so that the other bounds hold where
// they can, which leaves the named one to refuse the archive.
TEST_F(DumpReferenceTest, EveryHeaderBoundIsKept) {
    const auto members = Members(2);
    // One byte more than 64 MiB. The file is made just as long, so the table still fits in it and
    // the upper limit is what turns it down.
    const std::uint64_t over = (64ull << 20) + 1;
    struct Case {
        const char* what;
        std::function<void(Psarc::Layout&)> change;
        std::uint64_t file_size = 0; // made this long (sparse) when larger
        std::size_t cut = 0;         // only this many bytes kept when not 0
    };
    // Two members and the manifest make three entries. With a 32-byte header and 30 bytes an entry
    // the table needs 122 bytes, so the case that gives 121 is one byte short. The cuts at 20 and
    // 60 bytes end inside the header and inside the entries.
    const std::vector<Case> cases = {
        {"magic", [](Psarc::Layout& l) { l.magic = "PSAX"; }},
        {"table of contents over 64 MiB",
         [&](Psarc::Layout& l) { l.toc_length = static_cast<std::uint32_t>(over); }, over},
        {"table of contents past the file", [](Psarc::Layout& l) { l.toc_length = 4096; }},
        {"table of contents shorter than its entries",
         [](Psarc::Layout& l) { l.toc_length = 32 + 30 * 3 - 1; }},
        {"entry size 29", [](Psarc::Layout& l) { l.entry_size = 29; }},
        {"entry count 0", [](Psarc::Layout& l) { l.entry_count = 0; }},
        // 2^27 entries of 32 bytes wrap to 0 in 32 bits.
        {"entry count times size wraps in 32 bits",
         [](Psarc::Layout& l) {
             l.entry_size = 32;
             // A table of 4096 bytes fits the 8192-byte file, so that check passes. The entries
             // really need 4 GiB, but a product taken in 32 bits would be 0 and seem to fit as
             // well; the sum has to be done in 64 bits to refuse it.
             l.toc_length = 4096;
             l.entry_count = 1u << 27;
         },
         8192},
        {"block size 0", [](Psarc::Layout& l) { l.block_size_field = 0; }},
        {"truncated header", [](Psarc::Layout&) {}, 0, 20},
        {"truncated table of contents", [](Psarc::Layout&) {}, 0, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Psarc::Layout layout;
        c.change(layout);
        Psarc::Bytes bytes = Psarc::Make(members, layout);
        if (c.cut != 0) {
            bytes.resize(c.cut);
        }
        Put("game", "Quillarc_Chunk0.psarc", bytes, c.file_size);
        // Marks where this case's lines begin. The Write() at the end of the loop has by then
        // logged the earlier case's lines again, so those repeats fall before the mark.
        const std::size_t logged_before = Logged().size();
        // The length the file has on disk: the written bytes, or the sparse length where that is
        // larger. The form gets the same size, so no line about a differing archive size can join
        // the one expected.
        const std::uint64_t size = std::max<std::uint64_t>(bytes.size(), c.file_size);
        const std::string list = "archive Quillarc_Chunk0\n" +
                                 FormLines(size, std::string(64, '0'), "", Title) +
                                 FileLines(members);
        EXPECT_EQ(Check(list), std::vector<std::string>{"Quillarc_Chunk0.psarc"});
        const std::string logged = Logged().substr(logged_before);
        const auto found = Lines(logged, "Orvane: dump: ");
        ASSERT_EQ(found.size(), 1u) << logged;
        EXPECT_NE(found[0].find("<Error>"), std::string::npos) << found[0];
        EXPECT_NE(found[0].find(fmt::format("Orvane: dump: Quillarc_Chunk0.psarc, {} bytes, has "
                                            "no table of contents to read",
                                            size)),
                  std::string::npos)
            << found[0];
        Write();
    }
}

// Checks both limits on a long report: the result names six files and counts the rest, while the
// log gives forty file lines and a summary with the full counts.
TEST_F(DumpReferenceTest, ManyBadFilesGiveFortyLinesSixNamesAndTheRest) {
    // 50 files in the archive, 45 of them of another size than the good dump's, which also
    // holds 3 that the archive lacks.
    auto members = Members(50);
    std::vector<Psarc::Member> expected = members;
    // File 0 now has 1100 bytes against 100 in the list, file 44 has 1144 against 144, and the
    // last five files still fit.
    for (int i = 0; i < 45; ++i) {
        members[i].size += 1000;
    }
    for (int i = 0; i < 3; ++i) {
        expected.push_back({fmt::format("gone/{}.bin", i), 7, std::nullopt});
    }
    const Psarc::Bytes bytes = Psarc::Make(members);
    Put("game", "Quillarc_Chunk0.psarc", bytes);
    // The size is one byte off and the table digest matches nothing, so the archive gets its own
    // size line and is then searched file by file.
    const std::string list = "archive Quillarc_Chunk0\n" +
                             FormLines(bytes.size() + 1, std::string(64, '0'), "", Title) +
                             FileLines(expected);
    const auto result = Check(list);
    std::vector<std::string> wanted;
    for (int i = 0; i < 6; ++i) {
        wanted.push_back("Quillarc_Chunk0.psarc: " + members[i].path);
    }
    // 45 files of another size and 3 missing ones make 48; six are named, which leaves 42. Missing
    // files count here although they cannot be named.
    wanted.push_back("(+42)");
    EXPECT_EQ(result, wanted);

    const std::string logged = Logged();
    EXPECT_EQ(Lines(logged, fmt::format("Orvane: dump: Quillarc_Chunk0.psarc is {} bytes, {} in "
                                        "a good dump",
                                        bytes.size(), bytes.size() + 1))
                  .size(),
              1u);
    // The per-file lines: all 40 of them size lines, in entry order.
    std::vector<std::string> size_lines;
    // Both texts are needed to pick the size lines: the verdict line has " in a good dump" but no
    // " is ", and a missing file's line has " is " but says "bytes in a good dump" as well, so the
    // count below also depends on none being logged.
    for (const std::string& line : Lines(logged, " is ")) {
        if (line.find(" in a good dump") != std::string::npos) {
            size_lines.push_back(line);
        }
    }
    ASSERT_EQ(size_lines.size(), 41u); // and the archive's own size line
    // The archive's own line comes first, so file i is at i + 1. The list's size is the member's
    // less the 1000 added above.
    for (int i = 0; i < 40; ++i) {
        EXPECT_NE(size_lines[i + 1].find(fmt::format("Orvane: dump: {} is {} bytes, {} in a good "
                                                     "dump",
                                                     members[i].path, members[i].size,
                                                     members[i].size - 1000)),
                  std::string::npos)
            << size_lines[i + 1];
    }
    // Size lines are logged before missing ones and used up all forty, so the three missing files
    // appear just in the summary.
    EXPECT_TRUE(Lines(logged, " is missing").empty());
    // The archive's size line, forty file lines and the summary make 42. The verdict line is not
    // among them, being logged as information.
    EXPECT_EQ(Lines(logged, "<Error>").size(), 42u);
    EXPECT_EQ(Lines(logged, "Orvane: dump: Quillarc_Chunk0.psarc holds 50 files; of a good "
                            "dump's files, 3 missing and 45 of another size")
                  .size(),
              1u);
}

// An entry may be named by a path from the manifest only if the path's MD5 is the entry's own
// digest. Otherwise a damaged or shifted manifest would put the blame on the wrong file.
TEST_F(DumpReferenceTest, FilesWhosePathsDoNotMatchAreNamedByDigest) {
    auto members = Members(4);
    const auto expected = members;
    members[0].size += 1;
    members[1].size += 1;
    // Entry 2 names another path than its manifest line: it is counted but never named by path.
    members[1].digest = Psarc::Md5("elsewhere/other.bin");
    // The list gets the same odd digest, so the entry is still found by its key and its size
    // compared: 102 bytes against 101. What fails is just the step from entry to path.
    auto listed = expected;
    listed[1].digest = members[1].digest;
    const Psarc::Bytes bytes = Psarc::Make(members);
    Put("game", "Quillarc_Chunk0.psarc", bytes);
    const std::string list = "archive Quillarc_Chunk0\n" +
                             FormLines(bytes.size(), std::string(64, '0'), "", Title) +
                             FileLines(listed);
    // Two files are wrong but one can be named, so the other goes into "(+1)".
    EXPECT_EQ(Check(list),
              (std::vector<std::string>{"Quillarc_Chunk0.psarc: data/file000.bin", "(+1)"}));
    EXPECT_TRUE(LoggedContains(fmt::format("Orvane: dump: the file of name MD5 {} is 102 bytes, "
                                           "101 in a good dump",
                                           Psarc::Hex(*members[1].digest))));

    // A file line that cannot be any entry's key is only ever missing: upper-case digits too.
    Write();
    // The list still has the right lower-case line for this file, so the file itself stays matched
    // and the upper-case line is one more key that no entry has.
    std::string upper = Psarc::Hex(members[2].Digest());
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The unnamed file of another size and the two lines that match nothing make the three in
    // "(+3)".
    EXPECT_EQ(Check(list + "5 NOT-A-DIGEST\n9 " + upper + "\n"),
              (std::vector<std::string>{"Quillarc_Chunk0.psarc: data/file000.bin", "(+3)"}));
    EXPECT_TRUE(LoggedContains("the file of name MD5 NOT-A-DIGEST is missing, 5 bytes in a good "
                               "dump"));
    EXPECT_TRUE(LoggedContains(fmt::format("the file of name MD5 {} is missing, 9 bytes", upper)));
}

// A key given twice in the list counts as one file, with the size of its later line. The order of
// the two lines therefore decides whether the same archive has a wrong file.
TEST_F(DumpReferenceTest, RepeatedKeysTakeTheLaterLine) {
    const auto members = Members(2);
    const Psarc::Bytes bytes = Psarc::Make(members);
    Put("game", "Quillarc_Chunk0.psarc", bytes);
    const std::string head = "archive Quillarc_Chunk0\n" +
                             FormLines(bytes.size(), std::string(64, '0'), "", Title);
    const std::string key = Psarc::Hex(members[0].Digest());
    const std::string right = fmt::format("{} {}\n", members[0].size, key);
    const std::string wrong = fmt::format("999 {}\n", key);
    // The later line's size holds, and a repeated file counts once.
    EXPECT_EQ(Check(head + wrong + right + FileLines({members[1]})),
              std::vector<std::string>{"Quillarc_Chunk0.psarc"});
    EXPECT_TRUE(LoggedContains("holds 2 files; of a good dump's files, 0 missing and 0 of another "
                               "size"));
    Write();
    // The same two lines the other way round: 999 now holds and the file is reported.
    EXPECT_EQ(Check(head + right + wrong + FileLines({members[1]})),
              std::vector<std::string>{"Quillarc_Chunk0.psarc: data/file000.bin"});
    EXPECT_TRUE(LoggedContains("data/file000.bin is 100 bytes, 999 in a good dump"));
    Write();
    // The rule is the same for a key that no entry has: it is missing once, with the 6 bytes of
    // the later line. With no file to name, the result is the bare archive name and has no "(+1)".
    EXPECT_EQ(Check(head + "5 odd-key\n6 odd-key\n" + FileLines(members)),
              std::vector<std::string>{"Quillarc_Chunk0.psarc"});
    EXPECT_TRUE(LoggedContains("the file of name MD5 odd-key is missing, 6 bytes"));
    EXPECT_FALSE(LoggedContains("the file of name MD5 odd-key is missing, 5 bytes"));
    EXPECT_TRUE(LoggedContains("1 missing and 0 of another size"));
}

// The digests and sizes come from the entries, so a manifest that cannot be read costs the paths
// and nothing else. The wrong size is still found and logged, but under its MD5, and the result
// falls back to the archive's name.
TEST_F(DumpReferenceTest, UnreadableManifestsOnlyTakeThePathsAway) {
    auto members = Members(3);
    const auto expected = members;
    // File 2 goes from 102 to 107 bytes, which gives each case one wrong file to report.
    members[2].size += 5;
    // A manifest of two blocks whose first holds every path, padded with a line no entry uses.
    const std::string padded = Psarc::ManifestOf(members) + "\n" + std::string(2 << 20, 'a');
    struct Case {
        const char* what;
        std::function<void(Psarc::Layout&)> change;
    };
    // The stored length of the first block is set to 3 to cut its stream short, or to 65535 to
    // reach past the end of this small archive. Both leave the entries intact, so the archive is
    // still searched.
    const std::vector<Case> cases = {
        {"damaged zlib stream", [](Psarc::Layout& l) { l.first_block_stored = 3; }},
        {"block index past the table",
         [&](Psarc::Layout& l) {
             // The header and four entries take 32 + 120 = 152 bytes, which leaves 3 bytes for the
             // block table, too few for all the blocks of the padded manifest.
             l.toc_length = 32 + 30 * 4 + 3;
             l.block_size = 1u << 20;
             l.manifest = padded;
         }},
        {"block past the end of the file",
         [](Psarc::Layout& l) { l.first_block_stored = 0xFFFF; }},
        {"empty manifest", [](Psarc::Layout& l) { l.manifest = ""; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Psarc::Layout layout;
        c.change(layout);
        const Psarc::Bytes bytes = Psarc::Make(members, layout);
        Put("game", "Quillarc_Chunk0.psarc", bytes);
        const std::string list = "archive Quillarc_Chunk0\n" +
                                 FormLines(bytes.size(), std::string(64, '0'), "", Title) +
                                 FileLines(expected);
        EXPECT_EQ(Check(list), std::vector<std::string>{"Quillarc_Chunk0.psarc"});
        EXPECT_TRUE(LoggedContains(fmt::format("the file of name MD5 {} is 107 bytes, 102 in a "
                                               "good dump",
                                               Psarc::Hex(members[2].Digest()))));
        Write();
    }
    // Stored blocks, and a manifest of several blocks, read as well as one zlib block.
    Psarc::Layout stored;
    stored.compress = false;
    Psarc::Layout small_blocks;
    // Each path is 16 bytes long, so three of them with the line breaks between need a fourth
    // block, and the later paths run across block borders. They can be told apart only after the
    // blocks are joined.
    small_blocks.block_size = 16;
    for (const Psarc::Layout& layout : {stored, small_blocks}) {
        const Psarc::Bytes bytes = Psarc::Make(members, layout);
        Put("game", "Quillarc_Chunk0.psarc", bytes);
        const std::string list = "archive Quillarc_Chunk0\n" +
                                 FormLines(bytes.size(), std::string(64, '0'), "", Title) +
                                 FileLines(expected);
        // The path is back in the result, which shows that the bare names above came from the
        // unreadable manifests and not from the way the list was made.
        EXPECT_EQ(Check(list), std::vector<std::string>{"Quillarc_Chunk0.psarc: data/file002.bin"});
    }
}

// A block stored larger than the block size cannot be a piece of the manifest, even where it
// would inflate.
TEST_F(DumpReferenceTest, ManifestBlockStoredAboveItsBlockSizeIsUnreadable) {
    // Paths of bytes that do not compress, so that the stored block outgrows its block.
    std::vector<Psarc::Member> members;
    // A fixed start value gives the same paths on every run. The steps below wrap in 32 bits,
    // which is well defined for unsigned numbers.
    std::uint32_t state = 12345;
    for (int i = 0; i < 3; ++i) {
        std::string path;
        for (int j = 0; j < 40; ++j) {
            state = state * 1103515245u + 12345u;
            // Takes the top byte of the state and sets its high bit, giving bytes from 0x80 to
            // 0xFF. None can be a newline, which would split a path into two manifest lines.
            path += static_cast<char>(0x80 | (state >> 24));
        }
        members.push_back({path, 10, std::nullopt});
    }
    const auto expected = members;
    // One size is off by a byte, so there is a file to name if the manifest can be read.
    members[0].size = 11;
    const auto manifest_size = static_cast<std::uint32_t>(Psarc::ManifestOf(members).size());
    // Both rounds deflate the same manifest as one block. With a block size equal to the
    // manifest's length the stored block is larger than that and is refused; with twice the length
    // it is within bounds and is read. The second round shows that the stream itself is sound.
    for (const std::uint32_t block : {manifest_size, manifest_size * 2}) {
        SCOPED_TRACE(block);
        Psarc::Layout layout;
        layout.block_size = block;
        layout.always_compress = true;
        const Psarc::Bytes bytes = Psarc::Make(members, layout);
        Put("game", "Quillarc_Chunk0.psarc", bytes);
        const std::string list = "archive Quillarc_Chunk0\n" +
                                 FormLines(bytes.size(), std::string(64, '0'), "", Title) +
                                 FileLines(expected);
        const std::string named = "Quillarc_Chunk0.psarc: " + members[0].path;
        // An unreadable manifest gives the bare archive name, a readable one the path of the first
        // file.
        EXPECT_EQ(Check(list), std::vector<std::string>{block == manifest_size
                                                            ? "Quillarc_Chunk0.psarc"
                                                            : named});
        Write();
    }
}

// A file line may give several sizes parted by commas, one for each form in order, and the title
// chooses the form. The same archive thus has a different wrong file for each of the two titles.
TEST_F(DumpReferenceTest, TheTitlesFormGivesTheSizes) {
    auto members = Members(3);
    members[0].size = 214716;
    const Psarc::Bytes bytes = Psarc::Make(members);
    Put("game", "Quillarc_Patch_Chunk0.psarc", bytes);
    // File 0 has 214716 bytes, the second size of its line, and file 1 has 101, the first of
    // "101,999". File 2 has a single size, which holds for both forms.
    const std::string files = fmt::format("214812,214716 {}\n{},999 {}\n{} {}\n",
                                          Psarc::Hex(members[0].Digest()), members[1].size,
                                          Psarc::Hex(members[1].Digest()), members[2].size,
                                          Psarc::Hex(members[2].Digest()));
    const std::string list =
        "archive Quillarc_Patch_Chunk0\n" +
        FormLines(bytes.size() + 8192, std::string(64, '0'), "", "CUSA00001 CUSA00002") +
        FormLines(bytes.size(), std::string(64, '1'), "", "CUSA00003") + files;
    // The second form's sizes: the first file fits, the second does not; the third has one size.
    EXPECT_EQ(Check(list, false, "CUSA00003"),
              std::vector<std::string>{"Quillarc_Patch_Chunk0.psarc: data/file001.bin"});
    EXPECT_TRUE(LoggedContains("Orvane: dump: data/file001.bin is 101 bytes, 999 in a good dump"));
    // The second form has the archive's true size, so no line about the archive's own length may
    // appear.
    EXPECT_FALSE(LoggedContains("Quillarc_Patch_Chunk0.psarc is"));
    // The first form's sizes for its titles, and its archive size.
    Write();
    // For the first form's title file 0 should have 214812 bytes and is wrong, file 1 fits with
    // 101, and the archive is 8192 bytes shorter than the form says.
    EXPECT_EQ(Check(list, false, "CUSA00002"),
              std::vector<std::string>{"Quillarc_Patch_Chunk0.psarc: data/file000.bin"});
    EXPECT_TRUE(LoggedContains("Orvane: dump: data/file000.bin is 214716 bytes, 214812 in a good "
                               "dump"));
    EXPECT_TRUE(LoggedContains(fmt::format("Quillarc_Patch_Chunk0.psarc is {} bytes, {} in a good "
                                           "dump",
                                           bytes.size(), bytes.size() + 8192)));
}

// Opening a named pipe for reading can block until a writer comes, so the check must find out what
// the path is before it opens it. A pipe is then passed over like an archive that is not there.
TEST_F(DumpReferenceTest, ArchivesThatAreNotRegularFilesAreSkippedWithoutWaiting) {
    ASSERT_TRUE(::Test::MakeFifo(tmp / "game" / "Quillarc_Chunk0.psarc"));
    const std::string list = "archive Quillarc_Chunk0\nform 1 00\ntitles CUSA00001\n";
    // Starts with a value so that an empty result proves that Check returned and did not just
    // hang.
    std::vector<std::string> result{"unchanged"};
    EXPECT_TRUE(::Test::RunsWithoutWaitingOn({tmp / "game" / "Quillarc_Chunk0.psarc"},
                                           [&] { result = Check(list); }));
    EXPECT_TRUE(result.empty());
}

// Keep logs a line at once and stores it with its level, true meaning an error. Write logs the
// stored lines once more, in order and at their levels, and empties the store, so the second call
// adds nothing: two lines, then four.
TEST_F(DumpReferenceTest, WriteLogsTheKeptLinesAgainOnce) {
    Keep(false, "first");
    Keep(true, "second");
    const auto before = Lines(Logged(), "Orvane: dump: ");
    ASSERT_EQ(before.size(), 2u);
    EXPECT_NE(before[0].find("<Info>"), std::string::npos);
    EXPECT_NE(before[1].find("<Error>"), std::string::npos);
    Write();
    Write();
    const auto after = Lines(Logged(), "Orvane: dump: ");
    ASSERT_EQ(after.size(), 4u);
    EXPECT_NE(after[2].find("<Info>"), std::string::npos);
    EXPECT_NE(after[2].find("Orvane: dump: first"), std::string::npos);
    EXPECT_NE(after[3].find("<Error>"), std::string::npos);
    EXPECT_NE(after[3].find("Orvane: dump: second"), std::string::npos);
}

// A back end over a host folder whose files can hold a read back until released, or fail
// after their first read, and which counts the reads.
struct ReadControl {
    // Guards the counters shared by the test and the reading thread. Tests set `hold_at` and
    // `fail_after_first` before the read starts, and look at `reads` without the lock only after
    // the read has been destroyed.
    std::mutex mutex;
    std::condition_variable changed;
    // Counts the reads of all files opened through one back end, not of each file. With
    // `fail_after_first`, every read after the very first one fails, whichever archive it belongs
    // to.
    int reads = 0;
    int hold_at = 0; // the read (counted from 1) that waits for `released`
    // Stays true once set, so a release that comes before the read reaches its wait is not lost.
    bool released = false;
    bool fail_after_first = false;

    // Sets the flag under the mutex, so that the change cannot fall between the waiting read's
    // look at the flag and its going to sleep.
    void Release() {
        std::scoped_lock lock{mutex};
        released = true;
        changed.notify_all();
    }
};

// Passes every call on to the wrapped file and steps in on Read alone. Data taken through Map or
// GetIOFile would go uncounted and could not be held back.
class ControlledFile final : public Core::FileSys::IFile {
public:
    ControlledFile(std::unique_ptr<Core::FileSys::IFile> inner_, ReadControl& control_)
        : inner(std::move(inner_)), control(control_) {}

    std::int64_t Read(void* buffer, std::uint64_t length) override {
        {
            std::unique_lock lock{control.mutex};
            // Counted before any byte is fetched, so a test that sees 2 knows that the second read
            // has begun but has not yet returned.
            const int read = ++control.reads;
            control.changed.notify_all();
            if (control.fail_after_first && read > 1) {
                return -1;
            }
            if (read == control.hold_at) {
                // The wait gives up the mutex, which lets the test read the counter and call
                // Release meanwhile. The lock ends with this block, so the real read below runs
                // without it.
                control.changed.wait(lock, [&] { return control.released; });
            }
        }
        return inner->Read(buffer, length);
    }
    std::int64_t Write(const void* bytes, std::uint64_t length) override {
        return inner->Write(bytes, length);
    }
    bool Seek(std::int64_t offset, int whence) override {
        return inner->Seek(offset, whence);
    }
    std::int64_t Tell() override {
        return inner->Tell();
    }
    std::uint64_t GetSize() override {
        return inner->GetSize();
    }
    bool Commit() override {
        return inner->Commit();
    }
    bool IsOpen() const override {
        return inner->IsOpen();
    }
    std::optional<std::filesystem::path> GetHostPath() const override {
        return inner->GetHostPath();
    }
    std::optional<std::filesystem::path> GetBackingPath() const override {
        return inner->GetBackingPath();
    }
    bool Stat(Core::FileSys::StatRecord& record) override {
        return inner->Stat(record);
    }
    Common::FS::IOFile* GetIOFile() override {
        return inner->GetIOFile();
    }
    Core::FileSys::FileKind GetKind() const override {
        return inner->GetKind();
    }
    bool Map(void* buffer, std::uint64_t length, std::uint64_t offset, int protection,
             const Core::FileSys::MapHooks& hooks) override {
        return inner->Map(buffer, length, offset, protection, hooks);
    }
    bool IsReadOnly() const override {
        return inner->IsReadOnly();
    }
    bool IsWritable() const override {
        return inner->IsWritable();
    }
    bool IsWriteOnly() const override {
        return inner->IsWriteOnly();
    }

private:
    std::unique_ptr<Core::FileSys::IFile> inner;
    ReadControl& control;
};

// A host folder back end whose opened files are all tied to one ReadControl. It keeps a reference,
// so the control has to outlive the back end and its files.
class ControlledBackend final : public Core::FileSys::IBackend {
public:
    ControlledBackend(const std::filesystem::path& root, ReadControl& control_)
        : inner(root, true), control(control_) {}

    std::unique_ptr<Core::FileSys::IFile> OpenFile(std::string_view path,
                                                   Common::FS::FileAccessMode mode) override {
        auto file = inner.OpenFile(path, mode);
        // A file that cannot be opened stays null, so the reader sees the same failure as with the
        // plain back end.
        return file ? std::make_unique<ControlledFile>(std::move(file), control) : nullptr;
    }
    bool Exists(std::string_view path) override {
        return inner.Exists(path);
    }
    bool IsDirectory(std::string_view path) override {
        return inner.IsDirectory(path);
    }
    bool Stat(std::string_view path, Core::FileSys::StatRecord& record) override {
        return inner.Stat(path, record);
    }
    std::optional<std::vector<Core::FileSys::DirEntry>> List(std::string_view path) override {
        return inner.List(path);
    }
    std::optional<std::filesystem::path> GetHostPath(std::string_view path) override {
        return inner.GetHostPath(path);
    }
    const std::filesystem::path& GetRoot() const override {
        return inner.GetRoot();
    }
    bool IsReadOnly() const override {
        return true;
    }

private:
    Core::FileSys::HostFsBackend inner;
    ReadControl& control;
};

// Adds to the fixture what whole reads need. Each test holds its WholeRead as a local, so its
// thread has been joined before the fixture's reference text, list and control are destroyed.
class WholeReadTest : public DumpReferenceTest {
protected:
    // The list's four archives: the first `sizes.size()` are written with those sizes (zero
    // bytes; a size of -1 leaves the archive out).
    std::string MakeArchives(const std::vector<std::int64_t>& sizes) {
        std::string list;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::string name = fmt::format("Quillarc_Chunk{}", i);
            list += "archive " + name + "\n";
            if (sizes[i] >= 0) {
                // A sparse file reads as zero bytes without filling the disk, and its digest can
                // be worked out with ZerosSha256. EXPECT is used because a fatal assertion cannot
                // stand in a function that returns a value.
                EXPECT_TRUE(::Test::MakeSparseFile(tmp / "game" / (name + ".psarc"),
                                                 static_cast<std::uint64_t>(sizes[i])));
            }
        }
        return list;
    }

    // Parses the list and begins the read at once on its own thread. Whatever the thread is to
    // find in `control` has to be set before this call.
    std::unique_ptr<WholeRead> Start(const std::string& list, bool controlled = false) {
        reference_text = list;
        reference = ParseList(reference_text);
        // Called with a folder and gives the back end to read from. It captures `this`, which is
        // sound because the read ends before the fixture does.
        WholeRead::Opener open = [this, controlled](const std::filesystem::path& path)
            -> std::unique_ptr<Core::FileSys::IBackend> {
            if (controlled) {
                return std::make_unique<ControlledBackend>(path, control);
            }
            return Core::FileSys::OpenZarBackend(path);
        };
        // The order of the folders is the order of search: the update's copy of an archive is
        // taken before the game's.
        return std::make_unique<WholeRead>(Title, std::vector{tmp / "update", tmp / "game"},
                                           reference, open);
    }

    ReadControl control;
};

std::string ZerosSha256(std::uint64_t size) {
    return Psarc::Sha256Hex(std::vector<std::uint8_t>(size, 0));
}

// Reads five archives that end in each of the four final states. One that cannot be opened must
// not stop those after it, so Chunk4 is reached after the pipe at Chunk3.
TEST_F(WholeReadTest, JudgesEveryArchiveAndGoesOnPastTheUnopenable) {
    const std::uint64_t size = Piece + 100;
    std::string list = MakeArchives({static_cast<std::int64_t>(size), 10, 20, -1});
    // The update folder's copy of Chunk2 is the one read.
    ASSERT_TRUE(::Test::MakeSparseFile(tmp / "update" / "Quillarc_Chunk2.psarc", 30));
    list += "archive Quillarc_Chunk4\n";
    // Chunk0 good (its second form's whole digest), Chunk1 bad for the title, Chunk2 no
    // reference for the title; Chunk3 (a named pipe) and Chunk4 (nowhere) cannot be opened.
    const auto pipe = tmp / "game" / "Quillarc_Chunk3.psarc";
    ASSERT_TRUE(::Test::MakeFifo(pipe));
    // The forms are put right behind their archive line, so that they belong to that archive. The
    // matching digest for Chunk0 is under another title, and the archive is still good: as with
    // tables of contents, a match with any form is enough.
    list = std::regex_replace(list, std::regex("archive Quillarc_Chunk0\n"),
                              "archive Quillarc_Chunk0\n" +
                                  FormLines(1, "00", std::string(64, 'a'), "CUSA00009") +
                                  FormLines(1, "00", ZerosSha256(size), "CUSA00009"));
    // The form has the true size of 10 but the digest of 11 zeros, so the digest alone makes the
    // archive bad.
    list = std::regex_replace(list, std::regex("archive Quillarc_Chunk1\n"),
                              "archive Quillarc_Chunk1\n" +
                                  FormLines(10, "00", ZerosSha256(11), Title));
    // This form describes the 20-byte copy in the game folder. The update's 30 bytes are read
    // instead, match nothing and have no form for the title, which gives "no reference".
    list = std::regex_replace(list, std::regex("archive Quillarc_Chunk2\n"),
                              "archive Quillarc_Chunk2\n" +
                                  FormLines(20, "00", ZerosSha256(20), "CUSA00009"));
    auto read = Start(list);
    bool done = false;
    // The pipe would be opened on the reading thread, so the whole wait for Done is watched, not
    // just the start.
    EXPECT_TRUE(::Test::RunsWithoutWaitingOn(
        {pipe}, [&] { done = ::Test::WaitUntil([&] { return read->Done(); }); }));
    ASSERT_TRUE(done);
    const std::vector<FileEntry> results = read->Results();
    ASSERT_EQ(results.size(), 5u);
    const auto expect = [&](std::size_t i, const char* name, std::uint64_t total,
                            std::uint64_t done, FileState state) {
        EXPECT_EQ(results[i].name, name);
        EXPECT_EQ(results[i].total, total) << name;
        EXPECT_EQ(results[i].done, done) << name;
        EXPECT_EQ(results[i].state, state) << name;
    };
    expect(0, "Quillarc_Chunk0.psarc", size, size, FileState::Good);
    expect(1, "Quillarc_Chunk1.psarc", 10, 10, FileState::Bad);
    expect(2, "Quillarc_Chunk2.psarc", 30, 30, FileState::NoReference);
    expect(3, "Quillarc_Chunk3.psarc", 0, 0, FileState::Unreadable);
    expect(4, "Quillarc_Chunk4.psarc", 0, 0, FileState::Unreadable);
    // Destroying the read joins its thread, so the log taken next is complete.
    read.reset();

    const std::string logged = Logged();
    const auto line = [&](const std::string& text) { return LoggedLine("Orvane: dump: " + text); };
    EXPECT_NE(line(fmt::format("Quillarc_Chunk0.psarc, {} bytes, whole file SHA-256 {}: as in a "
                               "good dump",
                               size, ZerosSha256(size)))
                  .find("<Info>"),
              std::string::npos);
    EXPECT_NE(line(fmt::format("Quillarc_Chunk1.psarc, 10 bytes, whole file SHA-256 {}: NOT as in "
                               "a good dump",
                               ZerosSha256(10)))
                  .find("<Error>"),
              std::string::npos);
    EXPECT_NE(line(fmt::format("Quillarc_Chunk2.psarc, 30 bytes, whole file SHA-256 {}: no "
                               "reference for this title",
                               ZerosSha256(30)))
                  .find("<Info>"),
              std::string::npos);
    EXPECT_NE(line("Quillarc_Chunk3.psarc cannot be opened").find("<Error>"), std::string::npos);
    EXPECT_NE(line("Quillarc_Chunk4.psarc cannot be opened").find("<Error>"), std::string::npos);
}

// A file of no bytes gets the digest of empty input and is judged by it like any other. It needs
// no call to Read, which the count of 0 shows.
TEST_F(WholeReadTest, ZeroLengthArchivesAreJudgedWithoutReading) {
    const std::string empty = ZerosSha256(0);
    const std::string list = std::regex_replace(
        MakeArchives({0}), std::regex("\n$"), "\n" + FormLines(0, "00", empty, Title));
    auto read = Start(list, true);
    ASSERT_TRUE(::Test::WaitUntil([&] { return read->Done(); }));
    const auto results = read->Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].state, FileState::Good);
    EXPECT_EQ(results[0].total, 0u);
    read.reset();
    EXPECT_EQ(control.reads, 0);
    EXPECT_TRUE(LoggedContains(fmt::format("Quillarc_Chunk0.psarc, 0 bytes, whole file SHA-256 "
                                           "{}: as in a good dump",
                                           empty)));
}

// The file is read in pieces of 4 MiB, 4 MiB and 5 bytes. Holding the second gives a fixed moment
// at which to look at the progress and to cancel.
TEST_F(WholeReadTest, ShowsProgressAndStopsWithinOnePiece) {
    const std::uint64_t size = 2 * Piece + 5;
    const std::string list = MakeArchives({static_cast<std::int64_t>(size), 1, 2});
    control.hold_at = 2;
    auto read = Start(list, true);
    ASSERT_TRUE(::Test::WaitUntil([&] {
        std::scoped_lock lock{control.mutex};
        return control.reads == 2;
    }));
    // The second piece is being read: the first is counted.
    auto results = read->Results();
    EXPECT_EQ(results[0].state, FileState::Reading);
    EXPECT_EQ(results[0].total, size);
    EXPECT_EQ(results[0].done, Piece);
    EXPECT_EQ(results[1].state, FileState::Waiting);
    EXPECT_EQ(results[2].state, FileState::Waiting);
    EXPECT_FALSE(read->Done());

    // The cancel must come before the release. The other way round, the thread could finish the
    // second piece and begin the third before it saw the cancel.
    read->Cancel();
    control.Release();
    // A piece already under way is finished and counted, so progress moves on to 8 MiB and stops
    // there.
    ASSERT_TRUE(::Test::WaitUntil([&] { return read->Results()[0].done == 2 * Piece; }));
    // Stopped before the third piece: the entries stay as they were, and the read is not done.
    results = read->Results();
    EXPECT_EQ(results[0].state, FileState::Reading);
    EXPECT_EQ(results[1].state, FileState::Waiting);
    EXPECT_EQ(results[2].state, FileState::Waiting);
    // Done means that all archives were judged, so a cancelled read does not report it, even after
    // its thread has stopped.
    EXPECT_FALSE(read->Done());
    read.reset(); // joins
    EXPECT_EQ(control.reads, 2);
    // No digest may be logged for a file read in part, since it would look like that of a damaged
    // archive.
    EXPECT_FALSE(LoggedContains("whole file SHA-256"));
}

// The first read gives 4 MiB and the second returns -1 with 10 bytes still to come. The entry
// keeps its full total and the bytes read so far, and is unreadable instead of bad.
TEST_F(WholeReadTest, ShortReadsAreUnreadableAndTheNextArchiveIsRead) {
    const std::uint64_t size = Piece + 10;
    const std::string list = std::regex_replace(
        MakeArchives({static_cast<std::int64_t>(size), 0}), std::regex("Chunk1\n$"),
        "Chunk1\n" + FormLines(0, "00", ZerosSha256(0), Title));
    // Later archives share the failing control, so Chunk1 is made empty: it needs no read and can
    // still be judged good after the failure.
    control.fail_after_first = true;
    auto read = Start(list, true);
    ASSERT_TRUE(::Test::WaitUntil([&] { return read->Done(); }));
    const auto results = read->Results();
    EXPECT_EQ(results[0].state, FileState::Unreadable);
    EXPECT_EQ(results[0].total, size);
    EXPECT_EQ(results[0].done, Piece);
    EXPECT_EQ(results[1].state, FileState::Good);
    read.reset();
    EXPECT_NE(LoggedLine(fmt::format("Orvane: dump: Quillarc_Chunk0.psarc, {} bytes, cannot be "
                                     "read after byte {}",
                                     size, Piece))
                  .find("<Error>"),
              std::string::npos);
}

// With an empty list there is nothing to wait for, so Done is already true right after the start
// and no polling is needed.
TEST_F(WholeReadTest, NoArchivesIsDoneAtOnce) {
    auto read = Start("");
    EXPECT_TRUE(read->Results().empty());
    EXPECT_TRUE(read->Done());
}

} // namespace
