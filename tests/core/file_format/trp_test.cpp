/*
 * Checks TRP::Extract, which unpacks a trophy package into an Icons and an Xml folder, and the
 * parsing of ids and keys around it. Trp builds a package in memory, Write puts it on disk, and
 * tests then compare the folder tree and the log with what the entries should give. Extraction is
 * all or nothing: a single refused entry must leave neither the target nor a staging folder, which
 * ExtractOrLeaveNothing and the counts of FilesBelow verify. Size and nesting limits are tested at
 * the bound and one step above it.
 */
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/file_format/trp.h"
#include "core/file_sys/logged_test.h"
#include "support/test_support.h"
#include "support/trophy_cipher.h"

namespace TrpFile {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The PNG signature and three more bytes: enough to be extracted as a picture, though no decoder
// could show it.
const Bytes Png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 'p', 'i', 'x'};

Bytes FromText(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Writes big-endian by index into bytes that must already exist: 3 with width 4 gives 00 00 00 03.
void PutBe(Bytes& out, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

struct TrpItem {
    std::string name; // up to 32 bytes; exactly 32 leaves no terminator
    Bytes data;
};

// A package in the console's layout: header, entry table, data back to back.
Bytes Trp(const std::vector<TrpItem>& items) {
    Bytes out(0x60 + 0x40 * items.size());
    const std::uint8_t magic[] = {0xDC, 0xA2, 0x4D, 0x00};
    std::memcpy(out.data(), magic, 4);
    PutBe(out, 0x04, 3, 4);
    PutBe(out, 0x10, items.size(), 4);
    PutBe(out, 0x14, 0x40, 4);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::size_t at = 0x60 + 0x40 * i;
        // The table is zeroed, so a name shorter than 32 bytes is followed by NULs; a longer one
        // is cut at 32 to stay out of the offset field.
        std::memcpy(out.data() + at, items[i].name.data(),
                    std::min<std::size_t>(32, items[i].name.size()));
        // The offset is the package's size before the data is appended, so it has to be written
        // ahead of the insert. With two entries the first data starts at 0x60 + 2 * 0x40 = 0xE0.
        PutBe(out, at + 0x20, out.size(), 8);
        PutBe(out, at + 0x28, items[i].data.size(), 8);
        out.insert(out.end(), items[i].data.begin(), items[i].data.end());
    }
    // The header declares the size of the whole package, which is known only once all data is in.
    PutBe(out, 0x08, out.size(), 8);
    return out;
}

bool Write(const fs::path& path, const Bytes& data) {
    return ::Test::WriteFile(
        path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Bytes Encipher(const TrophyKey& secret, std::string_view np_comm_id, std::string_view text) {
    return ::Test::EncipherTrophyEntry(secret, np_comm_id, text);
}

// Lists folders as well as files, as paths relative to `root`. Sorting is needed because directory
// iteration has no defined order.
std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        names.push_back(fs::relative(entry.path(), root).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

using TrpTest = FsTest::LoggedTest;

// Starts with a comment instead of an XML declaration, and still has to pass as a readable
// document.
constexpr const char* Conf = "<!--Sce-Np-Trophy-Signature: x-->\n<trophyconf/>";
constexpr const char* List = "<?xml version=\"1.0\"?><trophyset/>";

TEST_F(TrpTest, PicturesAndPlainXmlAreExtractedWithoutAKey) {
    // This key only builds the enciphered entry. Extract is called without one, so that entry is
    // skipped and counted in the log while the package still succeeds.
    TrophyKey secret;
    secret.key.fill(1);
    const fs::path package = tmp / "TROPHY00.TRP";
    ASSERT_TRUE(Write(package, Trp({{"ICON0.PNG", Png},
                                    {"TROP000.PNG", Png},
                                    {"TROPCONF.SFM", FromText(Conf)},
                                    {"TROP.XML", FromText(List)},
                                    {"TROP_00.ESFM", Encipher(secret, "NPWR00001_00", List)},
                                    {"DATA.BIN", FromText("other")}})));
    const fs::path dest = tmp / "trophy" / "NPWR00001_00";
    TRP trp;
    ASSERT_TRUE(trp.Extract(package, "NPWR00001_00", dest));
    // Of six entries four come out: DATA.BIN has no place in either folder, and the .SFM document
    // gets the ending .XML.
    EXPECT_EQ(FilesBelow(dest),
              (std::vector<std::string>{"Icons", "Icons/ICON0.PNG", "Icons/TROP000.PNG", "Xml",
                                        "Xml/TROP.XML", "Xml/TROPCONF.XML"}));
    EXPECT_EQ(::Test::ReadFile(dest / "Xml/TROPCONF.XML"), Conf);
    EXPECT_EQ(::Test::ReadFile(dest / "Icons/ICON0.PNG").size(), Png.size());
    // The staging folder is gone.
    EXPECT_EQ(FilesBelow(tmp / "trophy").size(), FilesBelow(dest).size() + 1);
    EXPECT_TRUE(LoggedContains("Successfully extracted 4 trophy files for NPWR00001_00"));
    EXPECT_TRUE(LoggedContains("1 enciphered entries of"));

    // A second run over the same folder replaces the files.
    EXPECT_TRUE(trp.Extract(package, "NPWR00001_00", dest));
}

TEST_F(TrpTest, EncipheredXmlIsReadWithTheKey) {
    TrophyKey secret;
    for (std::uint8_t i = 0; i < 16; ++i) {
        secret.key[i] = i;
        secret.iv[i] = static_cast<std::uint8_t>(0xF0 + i);
    }
    // 33 + 40 = 73 characters, 9 more than a multiple of 16, so the comparison below also fails if
    // padding from the last block stays in the text.
    const std::string text = std::string(List) + std::string(40, ' '); // not block-aligned
    const fs::path package = tmp / "trophy00.trp";
    ASSERT_TRUE(Write(package, Trp({{"TROP_00.ESFM", Encipher(secret, "NPWR00001_00", text)},
                                    {"ICON0.PNG", Png}})));
    TRP trp;
    ASSERT_TRUE(trp.Extract(package, "NPWR00001_00", tmp / "ok", secret));
    EXPECT_EQ(::Test::ReadFile(tmp / "ok/Xml/TROP_00.XML"), text);

    // The wrong key (or the wrong id) gives no readable text: nothing is left behind.
    TrophyKey wrong = secret;
    // One flipped bit is enough. The call after it keeps the right key and changes the id, which
    // shows that the id takes part in the deciphering.
    wrong.key[0] ^= 1;
    EXPECT_FALSE(trp.Extract(package, "NPWR00001_00", tmp / "bad", wrong));
    EXPECT_FALSE(trp.Extract(package, "NPWR00002_00", tmp / "bad", secret));
    EXPECT_FALSE(fs::exists(tmp / "bad"));
    EXPECT_EQ(FilesBelow(tmp.path()).size(), FilesBelow(tmp / "ok").size() + 2); // ok/ and package
}

TEST_F(TrpTest, UnsafeNpCommIdsAreRefused) {
    const fs::path package = tmp / "t.trp";
    ASSERT_TRUE(Write(package, Trp({{"ICON0.PNG", Png}})));
    TRP trp;
    // In order: empty, a climbing path, a separator, a space, a trailing dot, and 17 characters.
    for (const char* id :
         {"", "../NPWR", "NPWR/00001", "NPWR 00001", "NPWR00001_00.", "A234567890123456X"}) {
        EXPECT_FALSE(TRP::IsValidNpCommId(id)) << id;
        EXPECT_FALSE(trp.Extract(package, id, tmp / "out")) << id;
    }
    EXPECT_TRUE(TRP::IsValidNpCommId("NPWR00001_00"));
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

// The package of `items` with its last entry grown to `size` bytes: the data written is its
// first bytes, the rest is a hole in the file.
bool WriteWithLargeLastEntry(const fs::path& path, const std::vector<TrpItem>& items,
                             std::uint64_t size) {
    // `items` must not be empty. Growing works for the last entry alone, since its data ends the
    // package and no other offset has to move.
    Bytes data = Trp(items);
    const std::size_t last = 0x60 + 0x40 * (items.size() - 1);
    PutBe(data, last + 0x28, size, 8);
    // Swaps the old data length for the new one. Two 11-byte entries make 246 bytes, so a last
    // entry of `size` bytes gives 246 - 11 + `size`. The header must declare this total too, or
    // the package would be refused for its size and not for the entry.
    const std::uint64_t total = data.size() - items.back().data.size() + size;
    PutBe(data, 0x08, total, 8);
    if (!Write(path, data)) {
        return false;
    }
    std::error_code ec;
    // Extending a file fills it with zeros that need no disk space on file systems with holes. A
    // failure comes back as false through `ec` and not as an exception.
    fs::resize_file(path, total, ec);
    return !ec;
}

// Extracts `package` into a folder below `parent`; a refusal leaves nothing there.
bool ExtractOrLeaveNothing(const fs::path& package, const fs::path& parent,
                           const std::optional<TrophyKey>& key = std::nullopt) {
    TRP trp;
    const bool extracted = trp.Extract(package, "NPWR00001_00", parent / "NPWR00001_00", key);
    if (!extracted) {
        // The parent may have been created on the way, but a staging folder left in it counts as a
        // failure.
        EXPECT_TRUE(!fs::exists(parent) || fs::is_empty(parent));
    }
    return extracted;
}

std::uint64_t PeakResidentBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. It is the highest value since the process started, so it never
    // falls after memory is freed.
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST_F(TrpTest, EntriesAreBoundedByWhatTheyHoldBeforeTheyAreRead) {
    constexpr std::uint64_t Huge = 1ULL << 30;
    struct Case {
        const char* name;
        std::string entry;
        Bytes head;
        std::uint64_t size;
        bool extracted;
    };
    const Case cases[] = {
        {"a picture of 1 GiB", "TROP001.PNG", Png, Huge, false},
        {"a picture one byte over", "TROP001.PNG", Png, TRP::MaxEntryBytes + 1, false},
        {"a picture of the largest size", "TROP001.PNG", Png, TRP::MaxEntryBytes, true},
        {"a document one byte over", "TROP.XML", FromText("<?xml "), TRP::MaxEntryBytes + 1, false},
        {"an enciphered entry over the bound", "TROPCONF.ESFM", Bytes(16, 7), Huge, false},
        // Neither read nor written: what they hold is never looked at.
        {"an unknown entry of 1 GiB", "SIGNATURE.BIN", FromText("other"), Huge, true},
    };
    TrophyKey secret;
    secret.key.fill(3);
    // Taken before the first package, so the difference at the end covers all cases together.
    const std::uint64_t peak_before = PeakResidentBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path package = tmp / "large.trp";
        // A valid picture precedes the large entry, so a refusal must also leave no trace of an
        // entry that was fine.
        ASSERT_TRUE(
            WriteWithLargeLastEntry(package, {{"ICON0.PNG", Png}, {c.entry, c.head}}, c.size));
        // Each case has its own parent folder, so what an accepted case leaves cannot disturb the
        // emptiness check of another.
        const fs::path parent = tmp / c.name;
        EXPECT_EQ(ExtractOrLeaveNothing(package, parent, secret), c.extracted);
        if (!c.extracted) {
            EXPECT_TRUE(
                LoggedContains(fmt::format("TRP: entry {} of {} holds {} bytes, more "
                                           "than a trophy file's {}; the package is "
                                           "refused",
                                           c.entry, package.string(), c.size, TRP::MaxEntryBytes)));
        } else if (c.entry.ends_with(".PNG")) {
            const fs::path copied = parent / "NPWR00001_00" / "Icons" / c.entry;
            EXPECT_EQ(fs::file_size(copied), c.size);
            // This reads the copy whole, so TRP::MaxEntryBytes also counts towards the peak
            // checked at the end.
            EXPECT_EQ(::Test::ReadFile(copied).substr(0, Png.size()),
                      std::string(Png.begin(), Png.end()));
        }
        fs::remove(package);
    }
    // The peak only grows.
    EXPECT_LT(PeakResidentBytes() - peak_before, 256ULL << 20) << "an entry was read whole";
}

TEST_F(TrpTest, DocumentsNestedDeeperThanATrophyFileRefuseThePackage) {
    // Gives exactly `levels` nested elements. With `closed` false the second loop never runs and
    // the text ends at the deepest start tag.
    const auto nested = [](std::size_t levels, bool closed) {
        std::string text = "<?xml version=\"1.0\"?>";
        for (std::size_t i = 0; i < levels; ++i) {
            text += "<a>";
        }
        for (std::size_t i = 0; closed && i < levels; ++i) {
            text += "</a>";
        }
        return text;
    };
    TrophyKey secret;
    secret.key.fill(5);
    struct Case {
        const char* name;
        std::string entry;
        Bytes data;
        bool extracted;
    };
    const Case cases[] = {
        {"as deep as allowed", "TROPCONF.SFM", FromText(nested(TRP::MaxXmlDepth, true)), true},
        {"one level deeper", "TROPCONF.SFM", FromText(nested(TRP::MaxXmlDepth + 1, true)), false},
        {"deep and never closed", "TROP.XML", FromText(nested(100000, false)), false},
        {"deep once deciphered", "TROP_00.ESFM",
         Encipher(secret, "NPWR00001_00", nested(TRP::MaxXmlDepth + 1, true)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path package = tmp / "deep.trp";
        ASSERT_TRUE(Write(package, Trp({{"ICON0.PNG", Png}, {c.entry, c.data}})));
        EXPECT_EQ(ExtractOrLeaveNothing(package, tmp / c.name, secret), c.extracted);
        // The unclosed document must be refused with this message as well, so the depth has to be
        // noticed before the missing end tags are. The exact count means one report for a refusal
        // and none for an accepted package.
        EXPECT_EQ(LoggedCount(fmt::format("TRP: entry {} of {} nests deeper than {} levels; the "
                                          "package is refused",
                                          c.entry, package.string(), TRP::MaxXmlDepth)),
                  c.extracted ? 0u : 1u);
    }
}

TEST(TrophyKey, FromHexTakesAKeyOrAKeyAndIv) {
    const std::string key = "000102030405060708090a0B0c0D0e0F";
    const std::string iv = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
    // Blanks around the digits are ignored and both letter cases count. 32 digits give the key
    // alone and the iv stays zero; 64 give both.
    const auto only_key = TrophyKey::FromHex(" " + key + "\t");
    ASSERT_TRUE(only_key);
    for (std::uint8_t i = 0; i < 16; ++i) {
        EXPECT_EQ(only_key->key[i], i);
        EXPECT_EQ(only_key->iv[i], 0);
    }
    const auto both = TrophyKey::FromHex(key + iv);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->iv[0], 0xF0);
    EXPECT_EQ(both->iv[15], 0xFF);
    // The wrong lengths are 0, 30, 33 and 66 digits. The last two strings have the right length of
    // 32, so they are caught by their characters: a "g" and a blank in the middle.
    for (const std::string& bad : {std::string{}, key.substr(2), key + "0", key + iv + "00",
                                   "g" + key.substr(1), key.substr(0, 16) + " " + key.substr(17)}) {
        EXPECT_FALSE(TrophyKey::FromHex(bad)) << bad;
    }
}

TEST_F(TrpTest, MalformedPackagesAreRefusedWithoutLeavingFiles) {
    // 0xE0 bytes of header and table, then 11 and 33 bytes of data: 268 in total.
    const Bytes good = Trp({{"ICON0.PNG", Png}, {"TROP.XML", FromText(List)}});
    struct Case {
        const char* name;
        Bytes data;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    // One byte less than the 0x60-byte header; the next case ends inside the first table entry,
    // which runs to 0xA0.
    cases.push_back({"header cut", Bytes(good.begin(), good.begin() + 0x5F)});
    cases.push_back({"table cut", Bytes(good.begin(), good.begin() + 0x90)});
    cases.push_back({"data cut", Bytes(good.begin(), good.end() - 1)});
    // Patches one number in a fresh copy of `good`, so each case differs from a valid package in a
    // single field.
    auto changed = [&](const char* name, std::size_t at, std::uint64_t value, std::size_t width) {
        Bytes data = good;
        PutBe(data, at, value, width);
        cases.push_back({name, data});
    };
    changed("magic", 0, 0xDCA24D01, 4);
    changed("version 0", 4, 0, 4);
    changed("version 4", 4, 4, 4);
    changed("declared size", 8, good.size() + 1, 8);
    // A third entry would end the table at 0x120 = 288, past the 268 bytes there are.
    changed("count", 0x10, 3, 4);
    changed("hostile count", 0x10, 0xFFFFFFFF, 4);
    changed("entry size", 0x14, 0x20, 4);
    changed("offset", 0x60 + 0x20, good.size(), 8);
    changed("length", 0x60 + 0x28, good.size(), 8);
    // The first entry's offset is 0xE0. Added to this length in 64 bits, the sum wraps to 0x7F =
    // 127, which looks like an end within the file, so checking the sum alone would let it pass.
    changed("wrapping length", 0x60 + 0x28, ~std::uint64_t{0} - 0x60, 8);
    cases.push_back({"unterminated name", Trp({{std::string(32, 'A'), Png}})});
    cases.push_back({"climbing name", Trp({{"../ICON0.PNG", Png}})});
    cases.push_back({"hidden name", Trp({{".PNG", Png}})});
    cases.push_back({"empty name", Trp({{"", Png}})});
    // Both entries would be written to the same path in the Icons folder.
    cases.push_back({"duplicate name", Trp({{"ICON0.PNG", Png}, {"ICON0.PNG", Png}})});

    TRP trp;
    // A pipe in the package's place is not waited on.
    ASSERT_TRUE(::Test::MakeFifo(tmp / "pipe.trp"));
    EXPECT_TRUE(::Test::RunsWithoutWaitingOn({tmp / "pipe.trp"}, [&] {
        EXPECT_FALSE(trp.Extract(tmp / "pipe.trp", "NPWR00001_00", tmp / "root" / "NPWR00001_00"));
    }));
    EXPECT_TRUE(
        LoggedContains("TRP: cannot open " + (tmp / "pipe.trp").string() + ": not a regular file"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path package = tmp / "bad.trp";
        ASSERT_TRUE(Write(package, c.data));
        EXPECT_FALSE(ExtractOrLeaveNothing(package, tmp / "root"));
    }
    EXPECT_FALSE(trp.Extract(tmp / "missing.trp", "NPWR00001_00", tmp / "root" / "x"));
    // The counter-check: the unpatched package has a valid index, so the refusals above come from
    // the changes made to it.
    EXPECT_TRUE(TRP::ReadIndex(good, good.size()));
}

} // namespace

} // namespace TrpFile
