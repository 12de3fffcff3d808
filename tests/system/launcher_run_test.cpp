// The launcher first, as the program starts without -nolauncher: its window, then Play clicked
// starts the synthetic release in the game window, and the launcher is gone.

#include <csignal>
#include <thread>

#include "system/system_test.h"

namespace SystemRun {
namespace {

class LauncherRun : public SystemTest {};

TEST_F(LauncherRun, PlayStartsTheRelease) {
    Screen screen(1280, 800, TestName());
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    Program game(screen, user, {"--game", TheRelease().folder.string()});

    // The launcher: its fixed window in the middle of the screen, the art and the white items
    // right-aligned on x 751 (Play, Options, Quit from y 65 down).
    const auto launcher = screen.FindWindow(BoxOrLauncher);
    ASSERT_TRUE(launcher) << game.Stderr() << game.Log();
    EXPECT_EQ(launcher->rect.width, 790);
    EXPECT_EQ(launcher->rect.height, 445);
    EXPECT_FALSE(screen.AnyWindow(GameWindow)) << "the game started before Play";
    const auto items_drawn = [&](const Picture& shot) {
        for (const int top : {65, 88, 124}) {
            if (shot.BrightShare(Inside(*launcher, 691, top, 60, 18), 230) < 0.02) {
                return false;
            }
        }
        return true;
    };
    std::optional<Picture> shot;
    for (int i = 0; i < 50; ++i) {
        shot = screen.Shot("launcher");
        ASSERT_TRUE(shot);
        if (items_drawn(*shot)) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(items_drawn(*shot)) << "no menu items";
    EXPECT_GT(shot->Spread(Inside(*launcher, 0, 0, 600, 445)), 60) << "no art";

    // Play, clicked: the launcher goes, the game window comes and the game runs.
    ASSERT_TRUE(screen.Click(launcher->rect.x + 740, launcher->rect.y + 65 + 9));
    const auto window = screen.FindWindow(GameWindow);
    ASSERT_TRUE(window) << game.Log();
    EXPECT_EQ(window->rect.width, 1280);
    EXPECT_FALSE(screen.Describe(launcher->id) && screen.Describe(launcher->id)->viewable)
        << "the launcher stays";
    EXPECT_FALSE(screen.AnyWindow(BoxOrLauncher));
    ASSERT_TRUE(game.WaitForLog("Orvane: first frame drawn")) << game.Log();
    const auto playing = screen.Shot("game");
    ASSERT_TRUE(playing);

    game.Signal(SIGTERM);
    EXPECT_EQ(game.Wait(30s), 0);
    EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
}

} // namespace
} // namespace SystemRun
