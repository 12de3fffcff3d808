// Finding the game folder and executable from the path the program was given, and reading the
// identity values of param.sfo.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Orvane/game_paths.h"
#include "core/file_format/psf.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

class GamePathsTest : public ::testing::Test {
protected:
    fs::path Folder(const std::string& name) {
        fs::create_directories(temp / name);
        return temp / name;
    }
    fs::path File(const std::string& name) {
        fs::create_directories((temp / name).parent_path());
        ::Test::WriteFile(temp / name, "x");
        return temp / name;
    }

    ::Test::TempDir temp;
};

TEST_F(GamePathsTest, ExecutablesFoldersAndArchives) {
    // A plain executable path and a folder that holds it.
    File("Title/eboot.bin");
    for (const fs::path& given : {temp / "Title" / "eboot.bin", temp / "Title"}) {
        const auto paths = Core::ResolveGamePaths(given, std::nullopt);
        EXPECT_EQ(paths.game_folder, temp / "Title");
        EXPECT_EQ(paths.relative, "eboot.bin");
        EXPECT_EQ(paths.file, temp / "Title" / "eboot.bin");
    }

    // An archive alone means its eboot.bin; a path through it keeps the inner part.
    const fs::path archive = File("Packed.zar");
    auto paths = Core::ResolveGamePaths(archive, std::nullopt);
    EXPECT_EQ(paths.game_folder, archive);
    EXPECT_EQ(paths.relative, "eboot.bin");
    paths = Core::ResolveGamePaths(archive / "bin" / "app.elf", std::nullopt);
    EXPECT_EQ(paths.game_folder, archive);
    EXPECT_EQ(paths.relative, fs::path("bin") / "app.elf");

    // An override root is the game folder and the executable is found relative to it.
    File("Root/sub/next.elf");
    paths = Core::ResolveGamePaths(temp / "Root" / "sub" / "next.elf", temp / "Root");
    EXPECT_EQ(paths.game_folder, temp / "Root");
    EXPECT_EQ(paths.relative, fs::path("sub") / "next.elf");
}

TEST_F(GamePathsTest, OverlaysUseTheirBaseGame) {
    File("A-UPDATE/eboot.bin");
    Folder("A");
    File("B-patch/eboot.bin");
    File("B.zar");
    File("C-mods/eboot.bin");
    File("-UPDATE/eboot.bin");
    File("D-UPDATE/eboot.bin");
    Folder("D");

    const auto folder_of = [&](const fs::path& given,
                               std::optional<fs::path> override_root = std::nullopt) {
        return Core::ResolveGamePaths(given, override_root).game_folder;
    };
    EXPECT_EQ(folder_of(temp / "A-UPDATE"), temp / "A");
    EXPECT_EQ(folder_of(temp / "B-patch"), temp / "B.zar");
    // No base beside it: the overlay itself.
    EXPECT_EQ(folder_of(temp / "C-mods"), temp / "C-mods");
    // A name that is only the ending is no overlay.
    EXPECT_EQ(folder_of(temp / "-UPDATE"), temp / "-UPDATE");
    // An override root is taken as it is.
    EXPECT_EQ(folder_of(temp / "D-UPDATE" / "eboot.bin", temp / "D-UPDATE"), temp / "D-UPDATE");
    // The executable keeps its place relative to the overlay.
    EXPECT_EQ(Core::ResolveGamePaths(temp / "A-UPDATE", std::nullopt).relative, "eboot.bin");
}

TEST_F(GamePathsTest, AnArchiveThatIsNoFileNamesNoExecutable) {
    // Run gives up on such a path before mounting anything.
    EXPECT_TRUE(Core::ResolveGamePaths(temp / "Missing.zar", std::nullopt).relative.empty());
    // An unpacked folder named like an archive holds its eboot.bin.
    Folder("Dir.zar");
    EXPECT_EQ(Core::ResolveGamePaths(temp / "Dir.zar", std::nullopt).relative, "eboot.bin");
}

TEST_F(GamePathsTest, AnExecutableLinkedFromAnotherDriveStaysInTheGame) {
    File("Drive/games/eboot.bin");
    File("Drive/next.elf");
    Folder("Title/sub");
    fs::create_symlink(temp / "Drive" / "games" / "eboot.bin", temp / "Title" / "eboot.bin");
    fs::create_symlink("../../Drive/next.elf", temp / "Title" / "sub" / "next.elf");
    for (const fs::path& given : {temp / "Title" / "eboot.bin", temp / "Title"}) {
        const auto paths = Core::ResolveGamePaths(given, std::nullopt);
        EXPECT_EQ(paths.game_folder, temp / "Title");
        EXPECT_EQ(paths.relative, "eboot.bin");
    }
    EXPECT_EQ(Core::ResolveGamePaths(temp / "Title" / "sub" / "next.elf", temp / "Title").relative,
              fs::path("sub") / "next.elf");
    // Folders are still resolved: a link to the game folder leads to the same executable.
    fs::create_directory_symlink(temp / "Title", temp / "TitleLink");
    EXPECT_EQ(Core::ResolveGamePaths(temp / "TitleLink" / "eboot.bin", temp / "Title").relative,
              "eboot.bin");
}

TEST(GameParamsTest, SerialVersionsAndDefaults) {
    PSF psf;
    auto params = Core::ReadGameParams(psf);
    EXPECT_EQ(params.serial, "");
    EXPECT_EQ(params.title, "Unknown title");
    EXPECT_EQ(params.app_version, "Unknown version");
    EXPECT_EQ(params.firmware_version, 0x4700000u);
    EXPECT_EQ(params.psf_sdk_version, 0x4700000u);
    EXPECT_EQ(params.attributes, 0u);

    psf.AddString("CONTENT_ID", "UP0000-CUSA12345_00-0000000000000000");
    psf.AddString("TITLE_ID", "CUSA99999");
    psf.AddString("TITLE", "Game");
    psf.AddString("APP_VER", "01.11");
    psf.AddInteger("SYSTEM_VER", 0x05508001);
    psf.AddInteger("ATTRIBUTE", 1u << 14);
    psf.AddString("PUBTOOLINFO", "c_date=20200101,sdk_ver=04508101,st_type=digital50");
    params = Core::ReadGameParams(psf);
    EXPECT_EQ(params.serial, "CUSA12345");
    EXPECT_EQ(params.title, "Game");
    EXPECT_EQ(params.app_version, "01.11");
    EXPECT_EQ(params.firmware_version, 0x05508001u);
    EXPECT_EQ(params.psf_sdk_version, 0x04508101u);
    EXPECT_EQ(params.attributes, 1u << 14);

    // An empty or too short content id falls back to the title id; an sdk_ver without digits
    // keeps the firmware version.
    for (const char* content_id : {"", "UP0000"}) {
        PSF other;
        other.AddString("CONTENT_ID", content_id);
        other.AddString("TITLE_ID", "CUSA99999");
        other.AddInteger("SYSTEM_VER", 0x05508001);
        other.AddString("PUBTOOLINFO", "sdk_ver=zz");
        params = Core::ReadGameParams(other);
        EXPECT_EQ(params.serial, "CUSA99999") << content_id;
        EXPECT_EQ(params.psf_sdk_version, 0x05508001u);
    }
}

TEST(GameParamsTest, OnlyTheConsolesSerialFormIsTaken) {
    const struct {
        const char* content_id; // null: absent
        const char* title_id;
        const char* serial;
    } cases[] = {
        {"UP0000-CUSA12345_00-0000000000000000", nullptr, "CUSA12345"},
        {nullptr, "SKID02048", "SKID02048"},
        {nullptr, "CUSA1234\n5", ""},
        {nullptr, "CUSA12345\n", ""},
        {nullptr, "../../x", ""},
        {nullptr, "cusa12345", ""},
        {nullptr, "CUSA1234", ""},
        {nullptr, "CUSA123456", ""},
        {nullptr, "CU5A12345", ""},
        {nullptr, "CUSA1234A", ""},
        {"UP0000-../../x_00-0000000000000000", "CUSA99999", "CUSA99999"},
        {"UP0000-CUSA\n2345_00-0000000000000000", nullptr, ""},
        {"UP0000-CUSA12345_00", "../../x", "CUSA12345"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.content_id ? c.content_id : "-"} + " / " +
                     (c.title_id ? c.title_id : "-"));
        PSF psf;
        if (c.content_id) {
            psf.AddString("CONTENT_ID", c.content_id);
        }
        if (c.title_id) {
            psf.AddString("TITLE_ID", c.title_id);
        }
        EXPECT_EQ(Core::ReadGameParams(psf).serial, c.serial);
    }
}

} // namespace
