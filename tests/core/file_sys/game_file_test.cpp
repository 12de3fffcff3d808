/*
 * Checks that single files can be read out of a game dump, whether the dump is a folder or a
 * packed archive, and that dumps are recognised and found by name. Fixtures build a small dump in
 * a temporary folder and pack it with the external archiver, skipping the test when that tool is
 * not installed. For damage tests, a packed archive is loaded as bytes, altered at known places,
 * given a fitting checksum where asked, and written back for the readers to refuse. The last group
 * counts log lines to see when an archive's checksum is computed again and when an earlier pass is
 * reused.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "common/path_util.h"
#include "core/file_sys/game_dump.h"
#include "core/file_sys/game_file.h"
#include "core/file_sys/zar_backend.h"
#include "core/file_sys/zar_check.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Core::FileSys::IsZarFile;
using Core::FileSys::ReadGameFile;

// A literal passed here ends at its first zero byte, while a std::string keeps its full length.
// Content with zero bytes, such as the parameter file, must therefore come as a std::string.
std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Packs `folder` into `archive` with the archiver's command-line tool.
bool PackZar(const fs::path& folder, const fs::path& archive) {
    // The single quotes let the paths contain spaces; the paths themselves must not contain a
    // single quote. The tool's output is discarded, so success is judged by its exit status and by
    // the archive being there.
    const std::string command =
        "zarchive '" + folder.string() + "' '" + archive.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && fs::is_regular_file(archive);
}

// A dump folder: "eboot.bin", "sce_sys/param.sfo" (the fixture's when present) and extras.
class GameDump : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body, so the
        // tests need no check of their own.
        if (std::system("command -v zarchive >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "the zarchive tool (package zarchive-tools) is not installed";
        }
        MakeDump(tmp / "Quillon");
    }

    // Returns nothing because the ASSERT macros only work in void functions. Without `with_param`
    // the "sce_sys" folder is still made, so only the parameter file is missing.
    void MakeDump(const fs::path& dir, bool with_param = true) {
        fs::create_directories(dir / "sce_sys");
        ASSERT_TRUE(::Test::WriteFile(dir / "eboot.bin", "ELF-ish"));
        // Lets the tests tell an empty file, which reads as an empty vector, from a missing one,
        // which reads as no value.
        ASSERT_TRUE(::Test::WriteFile(dir / "empty.bin", ""));
        if (with_param) {
            ASSERT_TRUE(::Test::WriteFile(dir / "sce_sys" / "param.sfo", ParamSfo()));
        }
    }

    std::string ParamSfo() const {
        if (const auto fixtures = ::Test::FixturesDir()) {
            return ::Test::ReadFile(*fixtures / "homebrew-2048" / "sce_sys" / "param.sfo");
        }
        // The length is given because the text starts with a zero byte; built from the literal
        // alone, the string would be empty.
        return std::string("\0PSF fake", 9);
    }

    ::Test::TempDir tmp;
};

TEST(IsZarFile, ExtensionAndKind) {
    ::Test::TempDir tmp;
    ASSERT_TRUE(::Test::WriteFile(tmp / "game.zar", "x"));
    ASSERT_TRUE(::Test::WriteFile(tmp / "GAME.ZAR", "x"));
    ASSERT_TRUE(::Test::WriteFile(tmp / "game.zar.bak", "x"));
    ASSERT_TRUE(::Test::WriteFile(tmp / "zar", "x"));
    fs::create_directory(tmp / "folder.zar");
    fs::create_symlink(tmp / "game.zar", tmp / "link.zar");
    fs::create_symlink(tmp / "missing", tmp / "dangling.zar");

    // The extension is compared with its case and must be the last one. A link counts by what it
    // leads to, so "link.zar" passes and "dangling.zar" does not, and a folder is refused despite
    // its name.
    const struct {
        const char* name;
        bool expected;
    } cases[] = {
        {"game.zar", true}, {"link.zar", true},    {"GAME.ZAR", false},     {"game.zar.bak", false},
        {"zar", false},     {"folder.zar", false}, {"dangling.zar", false}, {"missing.zar", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsZarFile(tmp / c.name), c.expected) << c.name;
    }
}

TEST_F(GameDump, ReadsFromFolder) {
    const fs::path dump = tmp / "Quillon";
    EXPECT_EQ(ReadGameFile(dump, "sce_sys/param.sfo"), Bytes(ParamSfo()));
    // A leading slash means the top of the dump, not of the host, and doubled slashes and "." are
    // skipped.
    EXPECT_EQ(ReadGameFile(dump, "/sce_sys//./param.sfo"), Bytes(ParamSfo()));
    EXPECT_EQ(ReadGameFile(dump, "empty.bin"), std::vector<std::uint8_t>{});
    EXPECT_FALSE(ReadGameFile(dump, "sce_sys/missing.sfo"));
    EXPECT_FALSE(ReadGameFile(dump, "sce_sys")) << "a folder is no file";
    EXPECT_FALSE(ReadGameFile(tmp / "nothing-here", "sce_sys/param.sfo"));
    // Neither a pipe nor 3 GiB of nothing is read whole.
    ASSERT_TRUE(::Test::MakeFifo(dump / "pipe.bin"));
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // does here. The reader has to notice the file's kind without waiting.
    EXPECT_TRUE(::Test::RunsWithoutWaitingOn(
        {dump / "pipe.bin"}, [&] { EXPECT_FALSE(ReadGameFile(dump, "pipe.bin")); }));
    // A sparse file has the full size, 3221225472 bytes, while taking up next to no disk space.
    ASSERT_TRUE(::Test::MakeSparseFile(dump / "huge.bin", 3ull << 30));
    EXPECT_FALSE(ReadGameFile(dump, "huge.bin"));
}

TEST_F(GameDump, NeverLeavesTheDump) {
    const fs::path dump = tmp / "Quillon";
    // The file really exists just above the dump, so the refusals below cannot be explained by a
    // missing target. The second path goes down one level and up two, which ends at the same
    // place.
    ASSERT_TRUE(::Test::WriteFile(tmp / "secret.txt", "outside"));
    EXPECT_FALSE(ReadGameFile(dump, "../secret.txt"));
    EXPECT_FALSE(ReadGameFile(dump, "sce_sys/../../secret.txt"));
    EXPECT_FALSE(ReadGameFile(dump, ""));
}

TEST_F(GameDump, ReadsFromArchive) {
    const fs::path archive = tmp / "Quillon.zar";
    ASSERT_TRUE(PackZar(tmp / "Quillon", archive));
    // With the folder gone, the reads by "Quillon" without an extension can only be answered from
    // the archive.
    fs::remove_all(tmp / "Quillon");

    EXPECT_EQ(ReadGameFile(archive, "sce_sys/param.sfo"), Bytes(ParamSfo()));
    EXPECT_EQ(ReadGameFile(archive, "eboot.bin"), Bytes("ELF-ish"));
    EXPECT_EQ(ReadGameFile(archive, "empty.bin"), std::vector<std::uint8_t>{});
    // The path without its extension names the archive too.
    EXPECT_EQ(ReadGameFile(tmp / "Quillon", "eboot.bin"), Bytes("ELF-ish"));
    EXPECT_FALSE(ReadGameFile(archive, "sce_sys/missing.sfo"));
    EXPECT_FALSE(ReadGameFile(archive, "sce_sys")) << "a folder is no file";
    EXPECT_FALSE(ReadGameFile(archive, "../eboot.bin"));
}

TEST_F(GameDump, FixtureParamSfoSurvivesTheArchive) {
    const auto fixtures = ::Test::FixturesDir();
    if (!fixtures) {
        GTEST_SKIP() << "the shared fixtures folder is absent";
    }
    const fs::path archive = tmp / "homebrew.zar";
    ASSERT_TRUE(PackZar(*fixtures / "homebrew-2048", archive));
    const auto param = ReadGameFile(archive, "sce_sys/param.sfo");
    ASSERT_TRUE(param);
    EXPECT_EQ(*param,
              Bytes(::Test::ReadFile(*fixtures / "homebrew-2048" / "sce_sys" / "param.sfo")));
    // The length 4 is needed because the marker begins with a zero byte.
    EXPECT_EQ(std::string(param->begin(), param->begin() + 4), std::string("\0PSF", 4));
    // The result is what is to be started: for an archive the archive itself, for a folder the
    // "eboot.bin" inside it.
    EXPECT_EQ(Common::FS::IsGameFolder(archive), archive);
    EXPECT_EQ(Common::FS::IsGameFolder(*fixtures / "homebrew-2048"),
              *fixtures / "homebrew-2048" / "eboot.bin");
}

TEST_F(GameDump, DamagedArchiveGivesNothing) {
    const fs::path archive = tmp / "Quillon.zar";
    ASSERT_TRUE(PackZar(tmp / "Quillon", archive));
    const std::string good = ::Test::ReadFile(archive);

    // The footer sits at the end of an archive, so half a file has lost it. The junk file is long
    // enough to have bytes there, but they are all 0x5a.
    ASSERT_TRUE(::Test::WriteFile(tmp / "short.zar", good.substr(0, good.size() / 2)));
    ASSERT_TRUE(::Test::WriteFile(tmp / "junk.zar", std::string(4096, '\x5a')));
    ASSERT_TRUE(::Test::WriteFile(tmp / "empty.zar", ""));
    for (const char* name : {"short.zar", "junk.zar", "empty.zar"}) {
        EXPECT_FALSE(ReadGameFile(tmp / name, "sce_sys/param.sfo")) << name;
        EXPECT_FALSE(Common::FS::IsGameFolder(tmp / name)) << name;
    }
}

// The bytes of a packed archive, with the footer's fields at hand for damaging them.
class ZarBytes {
public:
    explicit ZarBytes(std::string bytes_) : bytes{std::move(bytes_)} {}

    // The layout as used here: six pairs of offset and size, 16 bytes each, fill bytes 0 to 95;
    // the checksum takes 96 to 127, the total size is at 128, the version at 136, and the last
    // four bytes close the file.
    static constexpr std::size_t FooterSize = 144;
    std::size_t Footer() const {
        return bytes.size() - FooterSize;
    }
    // Numbers are stored with the highest byte first. The bytes 01 02 read with width 2 give
    // 0x0102.
    std::uint64_t Get(std::size_t at, int width) const {
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i) {
            v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
        }
        return v;
    }
    // The reverse of Get. For 0x0102 and width 2 the shifts are 8 and then 0, which writes 01 and
    // 02. Bits above the given width are dropped.
    void Put(std::size_t at, std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) {
            bytes[at + i] = static_cast<char>(v >> (8 * (width - 1 - i)));
        }
    }
    // Section 0 data, 1 block table, 2 name table, 3 folder tree.
    std::uint64_t SectionOffset(int i) const {
        return Get(Footer() + i * 16, 8);
    }
    std::uint64_t SectionSize(int i) const {
        // The size follows the offset within each 16-byte pair. For the folder tree, section 3,
        // that is byte 56 of the footer, the place several of the damages below write to.
        return Get(Footer() + i * 16 + 8, 8);
    }
    // Tree entries are 16 bytes each. The first four bytes hold the kind and the name's place; for
    // a folder, the first child's index follows at 4 and the child count at 8.
    std::size_t Entry(std::uint64_t i) const {
        return static_cast<std::size_t>(SectionOffset(3) + i * 16);
    }
    std::uint64_t EntryCount() const {
        return SectionSize(3) / 16;
    }
    bool IsFile(std::uint64_t i) const {
        // The top bit of an entry's first word marks a file; the other 31 bits give the name's
        // place in the name table.
        return (Get(Entry(i), 4) & 0x80000000u) != 0;
    }
    // Starts at 1 because entry 0 is the root. When nothing matches, the test is marked as failed
    // and 0 is returned, so the caller goes on with the root's index.
    std::uint64_t First(bool file) const {
        for (std::uint64_t i = 1; i < EntryCount(); ++i) {
            if (IsFile(i) == file) {
                return i;
            }
        }
        ADD_FAILURE() << "no such entry";
        return 0;
    }
    // What a hostile archive would do: a checksum that fits the damage.
    void Rehash() {
        // The checksum covers the whole archive with its own 32 bytes taken as zero. They must be
        // cleared before hashing, or the old value would go into the new one and the result would
        // not match.
        const std::size_t hash_at = Footer() + 96;
        std::fill_n(bytes.begin() + hash_at, 32, '\0');
        unsigned char digest[32];
        unsigned int length = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
        std::copy_n(digest, 32, bytes.begin() + hash_at);
    }

    std::string bytes;
};

struct ZarDamage {
    const char* name;
    std::function<void(ZarBytes&)> apply;
    // Without a new checksum, the checksum alone could refuse the archive. With one, that check
    // passes, and the refusal has to come from examining the structure.
    bool rehash; // the damage comes with a fitting checksum
};

// The footer positions follow from index * 16, plus 8 for a size: 24 is the size of the block
// table, 40 of the names, 56 of the tree and 88 of section 5. "TreeSizeHuge" writes 2^64 - 16,
// still a multiple of 16, so only a range check that allows for wrap-around catches it, while
// "TreeCut" breaks the multiple. Pointing children at entry 0 makes the tree a loop.
const ZarDamage kZarDamages[] = {
    {"CutByOneByte", [](ZarBytes& z) { z.bytes.pop_back(); }, false},
    {"CutInHalf", [](ZarBytes& z) { z.bytes.resize(z.bytes.size() / 2); }, false},
    {"Empty", [](ZarBytes& z) { z.bytes.clear(); }, false},
    {"TextFile", [](ZarBytes& z) { z.bytes = "not an archive, only text\n"; }, false},
    {"FlippedMagic", [](ZarBytes& z) { z.bytes.back() ^= 0x20; }, false},
    {"FlippedDataBit",
     [](ZarBytes& z) { z.bytes[z.SectionOffset(0) + z.SectionSize(0) / 2] ^= 0x04; }, false},
    {"FlippedNameByte", [](ZarBytes& z) { z.bytes[z.SectionOffset(2) + 1] ^= 0x01; }, false},
    {"VersionChanged", [](ZarBytes& z) { z.Put(z.Footer() + 136, 0x61bf3a02, 4); }, true},
    {"SizeInFooterWrong", [](ZarBytes& z) { z.Put(z.Footer() + 128, z.bytes.size() + 1, 8); },
     true},
    {"DataSectionPastEnd", [](ZarBytes& z) { z.Put(z.Footer(), 1ull << 40, 8); }, true},
    {"TreeSizeHuge", [](ZarBytes& z) { z.Put(z.Footer() + 56, ~0ull - 15, 8); }, true},
    {"MetaSizePastFooter",
     [](ZarBytes& z) { z.Put(z.Footer() + 88, z.Footer() - z.SectionOffset(5) + 1, 8); }, true},
    {"NameTableEmpty", [](ZarBytes& z) { z.Put(z.Footer() + 40, 0, 8); }, true},
    {"TreeEmpty", [](ZarBytes& z) { z.Put(z.Footer() + 56, 0, 8); }, true},
    {"TreeCut", [](ZarBytes& z) { z.Put(z.Footer() + 56, z.SectionSize(3) - 3, 8); }, true},
    {"BlockTableCut", [](ZarBytes& z) { z.Put(z.Footer() + 24, z.SectionSize(1) - 1, 8); }, true},
    {"RootIsAFile", [](ZarBytes& z) { z.Put(z.Entry(0), 0xFFFFFFFF, 4); }, true},
    {"RootNameOutside", [](ZarBytes& z) { z.Put(z.Entry(0), 0x00FFFFFF, 4); }, true},
    {"RootChildrenOutside", [](ZarBytes& z) { z.Put(z.Entry(0) + 4, 1000, 4); }, true},
    {"RootChildCountHuge", [](ZarBytes& z) { z.Put(z.Entry(0) + 8, 0xFFFFFFFF, 4); }, true},
    {"RootHoldsItself", [](ZarBytes& z) { z.Put(z.Entry(0) + 4, 0, 4); }, true},
    {"FolderHoldsItsParent", [](ZarBytes& z) { z.Put(z.Entry(z.First(false)) + 4, 0, 4); }, true},
    {"NameOutside",
     [](ZarBytes& z) {
         const auto e = z.Entry(z.First(true));
         // The top bit is kept so the entry remains a file; only the name's place moves far beyond
         // the table.
         z.Put(e, (z.Get(e, 4) & 0x80000000u) | 0x7FFFFFF0u, 4);
     },
     true},
    {"NameRunsPastTable", [](ZarBytes& z) { z.bytes[z.SectionOffset(2)] = '\x7f'; }, true},
    {"FileDataPastBlocks", [](ZarBytes& z) { z.Put(z.Entry(z.First(true)) + 12, 0x0000FFFF, 4); },
     true},
    {"FileSizeHuge", [](ZarBytes& z) { z.Put(z.Entry(z.First(true)) + 12, 0xFFFF0000, 4); }, true},
    {"BlockOutsideData", [](ZarBytes& z) { z.Put(z.SectionOffset(1), 0xFFFFFFFFFFFF0000ull, 8); },
     true},
    {"BlockLargerThanData", [](ZarBytes& z) { z.Put(z.SectionOffset(1) + 8, 0xFFFF, 2); }, true},
};

TEST_F(GameDump, DamagedArchivesAreRefusedByEveryReader) {
    const fs::path good = tmp / "Quillon.zar";
    ASSERT_TRUE(PackZar(tmp / "Quillon", good));
    const std::string original = ::Test::ReadFile(good);
    // The undamaged archive opens, so each refusal below is due to the damage and not to the
    // packing.
    ASSERT_NE(Core::FileSys::ZArchiveBackend::Open(good), nullptr);

    for (const ZarDamage& damage : kZarDamages) {
        SCOPED_TRACE(damage.name);
        // Each damage starts from a fresh copy, so they do not add up.
        ZarBytes zar{original};
        damage.apply(zar);
        // The checksum must be computed after the damage, since it has to cover the altered bytes.
        if (damage.rehash) {
            zar.Rehash();
        }
        const fs::path bad = tmp / (std::string{damage.name} + ".zar");
        ASSERT_TRUE(::Test::WriteFile(bad, zar.bytes));

        std::string error;
        EXPECT_EQ(Core::FileSys::ZArchiveBackend::Open(bad, &error), nullptr);
        // The message must name the archive, and each damaged copy has a file name of its own to
        // look for.
        EXPECT_NE(error.find(bad.string()), std::string::npos) << error;
        EXPECT_FALSE(ReadGameFile(bad, "eboot.bin"));
        EXPECT_FALSE(ReadGameFile(bad, "sce_sys/param.sfo"));
        EXPECT_FALSE(Common::FS::IsGameFolder(bad));
    }
}

TEST_F(GameDump, LongNamesAndEmptyFoldersPassTheChecks) {
    // 120 bytes take one length byte in the name table, 200 take two.
    const std::string long_name(120, 'n');
    ASSERT_TRUE(::Test::WriteFile(tmp / "Quillon" / long_name, "long"));
    ASSERT_TRUE(::Test::WriteFile(tmp / "Quillon" / std::string(200, 'm'), "longer"));
    // A folder with no children is valid, so the tree checks must accept a child count of 0.
    fs::create_directories(tmp / "Quillon" / "empty_folder");
    ASSERT_TRUE(PackZar(tmp / "Quillon", tmp / "Quillon.zar"));
    EXPECT_NE(Core::FileSys::ZArchiveBackend::Open(tmp / "Quillon.zar"), nullptr);
    EXPECT_EQ(ReadGameFile(tmp / "Quillon.zar", long_name), Bytes("long"));
}

// Hash checks are remembered in a folder of the test's own.
class ArchiveCheck : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        ::Test::LoggedTest::SetUp();
        if (std::system("command -v zarchive >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "the zarchive tool (package zarchive-tools) is not installed";
        }
        // Set before anything is opened, so that passes are recorded in the temporary folder and
        // not in the user's cache.
        Core::FileSys::SetZarCheckFolder(cache.path());
        fs::create_directories(tmp / "Game" / "sce_sys");
        // Several blocks of data that does not compress.
        std::string big(300000, '\0');
        std::uint32_t x = 12345;
        // A simple generator with a fixed start, so the data is the same on every run. The top
        // byte of `x` is used because the low bits of such a generator repeat after a short
        // period.
        for (char& c : big) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        ASSERT_TRUE(::Test::WriteFile(tmp / "Game" / "eboot.bin", big));
        ASSERT_TRUE(::Test::WriteFile(tmp / "Game" / "sce_sys" / "param.sfo", "param"));
        ASSERT_TRUE(PackZar(tmp / "Game", archive));
    }
    void TearDown() override {
        // The folder is a process-wide setting. It is put back so that later tests do not use a
        // temporary folder that has been deleted.
        Core::FileSys::SetZarCheckFolder(Common::FS::GetUserPath(Common::FS::PathType::CacheDir));
        ::Test::LoggedTest::TearDown();
    }
    // Counts the checks logged so far in this test. The number only grows, so the tests compare
    // running totals: an unchanged total means that an earlier pass was reused.
    int Checks() {
        const std::string log = Logged();
        int count = 0;
        for (std::size_t at = log.find("Checking the archive"); at != std::string::npos;
             at = log.find("Checking the archive", at + 1)) {
            ++count;
        }
        return count;
    }

    ::Test::TempDir cache;
    // `tmp` comes from the base class and so exists before this initialiser runs.
    fs::path archive = tmp / "Game.zar";
};

TEST_F(ArchiveCheck, AFlippedBitIsRefusedWithTheArchivesName) {
    std::string bytes = ::Test::ReadFile(archive);
    bytes[70000] ^= 0x01; // inside the second block of eboot.bin
    ASSERT_TRUE(::Test::WriteFile(archive, bytes));
    std::string error;
    EXPECT_EQ(Core::FileSys::ZArchiveBackend::Open(archive, &error), nullptr);
    EXPECT_NE(error.find(archive.string()), std::string::npos) << error;
    EXPECT_NE(error.find("checksum"), std::string::npos) << error;
    EXPECT_FALSE(ReadGameFile(archive, "eboot.bin"));
    // Only passes are recorded; after nothing but refusals the file is not even created.
    EXPECT_FALSE(fs::exists(cache / "zar_checks.txt"));
}

TEST_F(ArchiveCheck, APassIsRememberedUntilTheArchiveChanges) {
    const std::string eboot = ::Test::ReadFile(tmp / "Game" / "eboot.bin");
    EXPECT_EQ(ReadGameFile(archive, "eboot.bin"), Bytes(eboot));
    EXPECT_EQ(Checks(), 1);
    // This second opening finds the pass recorded by the read above, so the total stays at 1.
    EXPECT_NE(Core::FileSys::ZArchiveBackend::Open(archive), nullptr);
    EXPECT_EQ(Checks(), 1) << "checked once per process";

    // A new run: the check file remembers it.
    Core::FileSys::SetZarCheckFolder(cache.path());
    // Setting the folder, even to the same one, drops what the process remembers. The pass can
    // then only come from the check file.
    EXPECT_NE(Core::FileSys::ZArchiveBackend::Open(archive), nullptr);
    EXPECT_EQ(Checks(), 1) << ::Test::ReadFile(cache / "zar_checks.txt");

    // Changed (here only its time), it is checked again; damaged, it is refused.
    fs::last_write_time(archive, fs::last_write_time(archive) + std::chrono::seconds{5});
    // The content is the same as before, so it passes again, but the new time alone makes the
    // recorded pass invalid.
    EXPECT_NE(Core::FileSys::ZArchiveBackend::Open(archive), nullptr);
    EXPECT_EQ(Checks(), 2);
    std::string bytes = ::Test::ReadFile(archive);
    bytes[1000] ^= 0x40;
    ASSERT_TRUE(::Test::WriteFile(archive, bytes));
    EXPECT_EQ(Core::FileSys::ZArchiveBackend::Open(archive), nullptr);
    // The refused opening counts as well, because the line is logged whether or not the checksum
    // turns out to fit.
    EXPECT_EQ(Checks(), 3);

    // Without a check folder nothing is remembered across runs, and nothing is written.
    const std::string remembered = ::Test::ReadFile(cache / "zar_checks.txt");
    Core::FileSys::SetZarCheckFolder({});
    // A second archive is needed here because it has no earlier pass, which makes a new check
    // certain.
    ASSERT_TRUE(PackZar(tmp / "Game", tmp / "Other.zar"));
    EXPECT_NE(Core::FileSys::ZArchiveBackend::Open(tmp / "Other.zar"), nullptr);
    EXPECT_EQ(Checks(), 4);
    EXPECT_EQ(::Test::ReadFile(cache / "zar_checks.txt"), remembered);
}

TEST_F(ArchiveCheck, ACheckFileThatIsNoFileIsLeftAloneAndAHugeOneStartsOver) {
    // A pipe: read, it would hold the archive's opening until something wrote to it.
    const fs::path checks = cache / "zar_checks.txt";
    // SetUp packs the archive but does not open it, so no check file exists yet and the pipe can
    // take its name.
    ASSERT_TRUE(::Test::MakeFifo(checks));
    EXPECT_TRUE(::Test::RunsWithoutWaitingOn(
        {checks}, [&] { EXPECT_NE(Core::FileSys::ZArchiveBackend::Open(archive), nullptr); }));
    // The pipe is neither replaced nor written over, and the archive still opens; only the
    // remembering is lost.
    EXPECT_TRUE(fs::is_fifo(checks));
    EXPECT_NE(Logged().find("The archive checks in " + checks.string() +
                            " are not used: not a regular file"),
              std::string::npos);
    EXPECT_EQ(Checks(), 1);

    // 3 GiB of nothing is not read; the passes start over in a file of their own.
    fs::remove(checks);
    ASSERT_TRUE(::Test::MakeSparseFile(checks, 3ull << 30));
    // Drops the pass remembered from the opening above. Without this the oversized file would not
    // be looked at.
    Core::FileSys::SetZarCheckFolder(cache.path());
    EXPECT_NE(Core::FileSys::ZArchiveBackend::Open(archive), nullptr);
    EXPECT_EQ(Checks(), 2);
    // 3 << 30 is 3221225472, and the limit is 1048576 bytes, or 1 MiB.
    EXPECT_NE(Logged().find("are dropped: 3221225472 bytes, more than 1048576"), std::string::npos);
    // The huge file has been replaced, not appended to: what is left holds little more than the
    // one new pass.
    EXPECT_LT(fs::file_size(checks), 4096u);
    Core::FileSys::SetZarCheckFolder(cache.path());
    EXPECT_NE(Core::FileSys::ZArchiveBackend::Open(archive), nullptr);
    EXPECT_EQ(Checks(), 2) << "remembered again";
}

TEST_F(GameDump, RecognisesFoldersAndArchives) {
    using Common::FS::IsGameFolder;
    const fs::path dump = tmp / "Quillon";
    EXPECT_EQ(IsGameFolder(dump), dump / "eboot.bin");

    // Both parts are required. One dump lacks the parameter file, the other loses its "eboot.bin",
    // and either gap is enough for a refusal.
    MakeDump(tmp / "no-param", false);
    EXPECT_FALSE(IsGameFolder(tmp / "no-param"));
    MakeDump(tmp / "no-eboot");
    fs::remove(tmp / "no-eboot" / "eboot.bin");
    EXPECT_FALSE(IsGameFolder(tmp / "no-eboot"));

    ASSERT_TRUE(PackZar(dump, tmp / "Quillon.zar"));
    EXPECT_EQ(IsGameFolder(tmp / "Quillon.zar"), tmp / "Quillon.zar");
    ASSERT_TRUE(PackZar(tmp / "no-param", tmp / "no-param.zar"));
    EXPECT_FALSE(IsGameFolder(tmp / "no-param.zar"));
    // An archive under another extension is not a dump, nor is a plain file or nothing.
    fs::copy_file(tmp / "Quillon.zar", tmp / "Quillon.zip");
    EXPECT_FALSE(IsGameFolder(tmp / "Quillon.zip"));
    EXPECT_FALSE(IsGameFolder(dump / "eboot.bin"));
    EXPECT_FALSE(IsGameFolder(tmp / "missing"));
}

TEST_F(GameDump, FindsByNameAtEachPlace) {
    using Common::FS::FindGameFolder;
    const fs::path dump = tmp / "Quillon";
    // The folder itself, with or without a trailing separator.
    EXPECT_EQ(FindGameFolder(dump, "Quillon", 0), dump / "eboot.bin");
    EXPECT_EQ(FindGameFolder(fs::path(dump.string() + "/"), "Quillon", 0),
              fs::path(dump.string() + "/") / "eboot.bin");
    // Directly inside.
    EXPECT_EQ(FindGameFolder(tmp.path(), "Quillon", 0), dump / "eboot.bin");
    // As an archive directly inside.
    fs::create_directory(tmp / "zars");
    // Packed into a folder of its own, so that the unpacked dump of the same name cannot be found
    // first.
    ASSERT_TRUE(PackZar(dump, tmp / "zars" / "Quillon.zar"));
    EXPECT_EQ(FindGameFolder(tmp / "zars", "Quillon", 0), tmp / "zars" / "Quillon.zar");
    // Deeper: only as far as the depth allows.
    MakeDump(tmp / "a" / "b" / "Deep");
    // Depth 0 looks directly inside the given folder. "Deep" lies in "a/b", two levels further
    // down, so a depth of 1 stops at "a" and 2 is just enough.
    EXPECT_FALSE(FindGameFolder(tmp.path(), "Deep", 1));
    EXPECT_EQ(FindGameFolder(tmp.path(), "Deep", 2), tmp / "a" / "b" / "Deep" / "eboot.bin");
    EXPECT_FALSE(FindGameFolder(tmp.path(), "Absent", 5));
    // Names that are not one component find nothing.
    EXPECT_FALSE(FindGameFolder(tmp / "a", "../Quillon", 3));
    EXPECT_FALSE(FindGameFolder(tmp.path(), "", 3));
}

TEST_F(GameDump, ADumpOfAnotherNameIsNotSearched) {
    const fs::path outer = tmp / "Other";
    MakeDump(outer);
    MakeDump(outer / "Quillon");
    // The inner "Quillon" is a complete dump directly inside "Other". It is still not found,
    // because the search does not go into a folder that is itself a dump.
    EXPECT_FALSE(Common::FS::FindGameFolder(outer, "Quillon", 3));
    // A starting folder that does not exist gives no result instead of an exception.
    EXPECT_FALSE(Common::FS::FindGameFolder(tmp / "missing-folder", "Quillon", 3));
}

} // namespace
