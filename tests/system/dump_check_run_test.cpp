// The dump check as a player meets it: a copy of the synthetic release with a damaged archive,
// without its update, or with an executable that is not the 1.11 one shows its message box on
// the screen, whole, and the program ends with status 1 once the box is answered, having written
// nothing into the dump and shown no game.

#include <functional>

#include "system/system_test.h"

namespace SystemRun {
namespace {

class DumpCheckRun : public SystemTest {};

struct BadDump {
    const char* name;
    // Spoils the copy of the release in the folder.
    std::function<void(const fs::path& release)> spoil;
    const char* message; // the start of the text the box and the log show
};

TEST_F(DumpCheckRun, ABadDumpIsToldAndNothingStarts) {
    const std::string base = TheRelease().description["base"];
    const std::string update = TheRelease().description["update"];
    const std::vector<BadDump> cases{
        {"damaged_archive",
         [&](const fs::path& release) {
             // A copy that stopped short: its table of contents is whole, its size is not.
             const fs::path archive = release / base / "Quillarc_Chunk1.psarc";
             fs::resize_file(archive, fs::file_size(archive) - 1000);
         },
         "Orvane: Bad dump: these game files differ from a good dump of Quillon with its 1.11 "
         "update. Please dump the game and the update again.\n\nQuillarc_Chunk1.psarc"},
        {"without_update", [&](const fs::path& release) { fs::remove_all(release / update); },
         "Orvane: No CUSA00001-patch folder found. CUSA00001 holds version 01.00 of the game"},
        {"older_executable",
         [&](const fs::path& release) {
             // The base game's own executable in the update: not the one the patches fit.
             fs::copy_file(release / base / "eboot.bin", release / update / "eboot.bin",
                           fs::copy_options::overwrite_existing);
         },
         "Orvane: Your game files are corrupted: eboot.bin in CUSA00001-patch is not the Quillon "
         "v1.11 eboot.bin that Orvane's patches fit."},
    };
    for (const BadDump& bad : cases) {
        SCOPED_TRACE(bad.name);
        ::Test::TempDir temp;
        const fs::path release = CopyRelease(temp.path());
        bad.spoil(release);
        const auto before = Snapshot(release);

        Screen screen(1280, 800, TestName() + "." + bad.name);
        ASSERT_TRUE(screen.Up());
        UserFolder user;
        Program check(screen, user, {"--game", release.string(), "-nolauncher"});
        const auto box = screen.FindWindow(BoxOrLauncher);
        ASSERT_TRUE(box) << check.Stderr() << check.Log();
        // The whole box on the screen, its text drawn.
        EXPECT_GE(box->rect.x, 0);
        EXPECT_GE(box->rect.y, 0);
        EXPECT_LE(box->rect.x + box->rect.width, screen.Width());
        EXPECT_LE(box->rect.y + box->rect.height, screen.Height());
        const auto shot = screen.Shot("message_box");
        ASSERT_TRUE(shot);
        EXPECT_GT(shot->BrightShare(box->rect, 180), 0.01) << "an empty box";
        EXPECT_NE(check.Log().find(bad.message), std::string::npos) << check.Log();
        EXPECT_TRUE(check.Running()) << "gone before the box was answered";

        ASSERT_TRUE(screen.Focus(*box));
        ASSERT_TRUE(screen.Key("Return"));
        EXPECT_EQ(check.Wait(30s), 1) << check.Stderr();
        EXPECT_FALSE(check.Killed());
        EXPECT_FALSE(screen.AnyWindow(GameWindow));
        EXPECT_EQ(check.Log().find("Orvane: renderer started"), std::string::npos);
        EXPECT_EQ(Snapshot(release), before) << "the check wrote into the dump";
    }
}

// On an X server without the core fonts SDL's own box draws with (and without a box program),
// no box can be shown: the program still ends with status 1, and the log says why besides the
// check's text.
TEST_F(DumpCheckRun, WithoutABoxTheReasonIsLogged) {
    ::Test::TempDir temp;
    const fs::path release = CopyRelease(temp.path());
    fs::remove_all(release / std::string{TheRelease().description["update"]});
    Screen screen(1280, 800, TestName(), false);
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    Program check(screen, user, {"--game", release.string(), "-nolauncher"});
    EXPECT_EQ(check.Wait(60s), 1) << check.Stderr();
    const std::string log = check.Log();
    EXPECT_NE(log.find("No message box could be shown ("), std::string::npos) << log;
    EXPECT_NE(log.find("Quillon: No CUSA00001-patch folder found."), std::string::npos) << log;
}

} // namespace
} // namespace SystemRun
