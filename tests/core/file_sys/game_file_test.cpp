#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_sys/game_dump.h"
#include "core/file_sys/game_file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Core::FileSys::IsZarFile;
using Core::FileSys::ReadGameFile;

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Packs `folder` into `archive` with the archiver's command-line tool.
bool PackZar(const fs::path& folder, const fs::path& archive) {
    const std::string command =
        "zarchive '" + folder.string() + "' '" + archive.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && fs::is_regular_file(archive);
}

// A dump folder: "eboot.bin", "sce_sys/param.sfo" (the fixture's when present) and extras.
class GameDump : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v zarchive >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "the zarchive tool (package zarchive-tools) is not installed";
        }
        MakeDump(tmp / "Quillon");
    }

    void MakeDump(const fs::path& dir, bool with_param = true) {
        fs::create_directories(dir / "sce_sys");
        ASSERT_TRUE(::Test::WriteFile(dir / "eboot.bin", "ELF-ish"));
        ASSERT_TRUE(::Test::WriteFile(dir / "empty.bin", ""));
        if (with_param) {
            ASSERT_TRUE(::Test::WriteFile(dir / "sce_sys" / "param.sfo", ParamSfo()));
        }
    }

    std::string ParamSfo() const {
        if (const auto fixtures = ::Test::FixturesDir()) {
            return ::Test::ReadFile(*fixtures / "homebrew-2048" / "sce_sys" / "param.sfo");
        }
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
    EXPECT_EQ(ReadGameFile(dump, "/sce_sys//./param.sfo"), Bytes(ParamSfo()));
    EXPECT_EQ(ReadGameFile(dump, "empty.bin"), std::vector<std::uint8_t>{});
    EXPECT_FALSE(ReadGameFile(dump, "sce_sys/missing.sfo"));
    EXPECT_FALSE(ReadGameFile(dump, "sce_sys")) << "a folder is no file";
    EXPECT_FALSE(ReadGameFile(tmp / "nothing-here", "sce_sys/param.sfo"));
}

TEST_F(GameDump, NeverLeavesTheDump) {
    const fs::path dump = tmp / "Quillon";
    ASSERT_TRUE(::Test::WriteFile(tmp / "secret.txt", "outside"));
    EXPECT_FALSE(ReadGameFile(dump, "../secret.txt"));
    EXPECT_FALSE(ReadGameFile(dump, "sce_sys/../../secret.txt"));
    EXPECT_FALSE(ReadGameFile(dump, ""));
}

TEST_F(GameDump, ReadsFromArchive) {
    const fs::path archive = tmp / "Quillon.zar";
    ASSERT_TRUE(PackZar(tmp / "Quillon", archive));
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
    EXPECT_EQ(std::string(param->begin(), param->begin() + 4), std::string("\0PSF", 4));
    EXPECT_EQ(Common::FS::IsGameFolder(archive), archive);
    EXPECT_EQ(Common::FS::IsGameFolder(*fixtures / "homebrew-2048"),
              *fixtures / "homebrew-2048" / "eboot.bin");
}

TEST_F(GameDump, DamagedArchiveGivesNothing) {
    const fs::path archive = tmp / "Quillon.zar";
    ASSERT_TRUE(PackZar(tmp / "Quillon", archive));
    const std::string good = ::Test::ReadFile(archive);

    ASSERT_TRUE(::Test::WriteFile(tmp / "short.zar", good.substr(0, good.size() / 2)));
    ASSERT_TRUE(::Test::WriteFile(tmp / "junk.zar", std::string(4096, '\x5a')));
    ASSERT_TRUE(::Test::WriteFile(tmp / "empty.zar", ""));
    for (const char* name : {"short.zar", "junk.zar", "empty.zar"}) {
        EXPECT_FALSE(ReadGameFile(tmp / name, "sce_sys/param.sfo")) << name;
        EXPECT_FALSE(Common::FS::IsGameFolder(tmp / name)) << name;
    }
}

TEST_F(GameDump, RecognisesFoldersAndArchives) {
    using Common::FS::IsGameFolder;
    const fs::path dump = tmp / "Quillon";
    EXPECT_EQ(IsGameFolder(dump), dump / "eboot.bin");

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
    ASSERT_TRUE(PackZar(dump, tmp / "zars" / "Quillon.zar"));
    EXPECT_EQ(FindGameFolder(tmp / "zars", "Quillon", 0), tmp / "zars" / "Quillon.zar");
    // Deeper: only as far as the depth allows.
    MakeDump(tmp / "a" / "b" / "Deep");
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
    EXPECT_FALSE(Common::FS::FindGameFolder(outer, "Quillon", 3));
    EXPECT_FALSE(Common::FS::FindGameFolder(tmp / "missing-folder", "Quillon", 3));
}

} // namespace
