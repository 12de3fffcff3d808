// The launcher first, as the program starts without -nolauncher: its window, then Play clicked
// starts the synthetic release in the game window, and the launcher is gone. Its Setup dialog,
// on a screen that lacks the stored window size, saves only what was changed.

#include <csignal>
#include <fstream>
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

// The screen offers its own size alone (at no known rate): the stored 1280 x 720 at 75 Hz is not
// among its modes. Options, then the upscaler picked from its list with the keyboard, then Ok.
TEST_F(LauncherRun, SetupOkKeepsAStoredSizeTheScreenLacks) {
    Screen screen(1920, 1080, TestName());
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    user.Configure({{"Orvane", {{"width", 1280}, {"height", 720}, {"refresh_rate", 75}}}});
    Program game(screen, user, {"--game", TheRelease().folder.string()});
    const auto launcher = screen.FindWindow(BoxOrLauncher);
    ASSERT_TRUE(launcher) << game.Stderr() << game.Log();
    ASSERT_TRUE(screen.Click(launcher->rect.x + 740, launcher->rect.y + 88 + 9));
    const auto setup = screen.FindWindow("Quillon - Setup", 30s);
    ASSERT_TRUE(setup) << game.Log();
    ASSERT_TRUE(screen.Focus(*setup));
    ASSERT_TRUE(screen.Shot("display-tab"));
    // The Upscaler row's list: down from "Off" to "FSR 3.1".
    ASSERT_TRUE(screen.Click(setup->rect.x + 310, setup->rect.y + 347));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(screen.Key("Down"));
    ASSERT_TRUE(screen.Key("Return"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(screen.Shot("upscaler-changed"));
    ASSERT_TRUE(screen.Click(setup->rect.x + 469, setup->rect.y + 448));
    for (int i = 0; i < 50 && screen.AnyWindow("Quillon - Setup"); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(screen.AnyWindow("Quillon - Setup")) << "Ok did not close the dialog";

    std::ifstream file(user.Root() / "config.json");
    const auto config = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(config.is_object() && config.contains("Orvane")) << config.dump(2);
    const nlohmann::json& orvane = config["Orvane"];
    EXPECT_EQ(orvane.value("upscaler", ""), "fsr3") << orvane.dump(2);
    EXPECT_EQ(orvane.value("width", 0), 1280) << orvane.dump(2);
    EXPECT_EQ(orvane.value("height", 0), 720) << orvane.dump(2);
    EXPECT_EQ(orvane.value("refresh_rate", 0), 75) << orvane.dump(2);

    // The launcher stays, and Quit ends the program.
    ASSERT_TRUE(screen.Click(launcher->rect.x + 740, launcher->rect.y + 124 + 9));
    EXPECT_EQ(game.Wait(30s), 0) << game.Log();
}

} // namespace
} // namespace SystemRun
