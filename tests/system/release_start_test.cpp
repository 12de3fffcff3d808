// The real program started on the synthetic release as a player starts it from a terminal:
// the window shows, the splash draws its picture and the builds' text, the renderer starts on
// the software driver with the validation layer finding nothing, the game's main thread goes on
// once the pipelines are built, and SIGTERM ends the game at once with status 0.

#include <csignal>
#include <cstdio>
#include <thread>

#include "system/system_test.h"

namespace SystemRun {
namespace {

class ReleaseStart : public SystemTest {};

// The splash on the window: the release's picture (four quadrants of known colours) fitted to
// the window, and the builds' white text over the darkened picture at the top left. The
// picture is 16:9 as the window is, so it fills the window.
struct SplashSeen {
    bool picture = false;
    bool text = false;
};

SplashSeen LookAtSplash(const Picture& shot, const Window& window) {
    const auto& colours = TheRelease().description["splash"]["colours"];
    const int w = window.rect.width;
    const int h = window.rect.height;
    SplashSeen seen;
    seen.picture = true;
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const Rgb colour{colours[quadrant][0], colours[quadrant][1], colours[quadrant][2]};
        // The middle of the quadrant, away from the blurred edges and the text.
        const int x = (quadrant % 2) * w / 2 + w / 8;
        const int y = (quadrant / 2) * h / 2 + h / 8;
        seen.picture &= shot.Share(Inside(window, x, y, w / 4, h / 4), colour, 12) > 0.95;
    }
    // The text box: white glyphs within the first rows of the window's top left.
    seen.text = shot.BrightShare(Inside(window, 0, 0, w / 3, h / 10), 230) > 0.01;
    return seen;
}

TEST_F(ReleaseStart, WindowSplashRendererAndTheGameAfterItsPipelines) {
    Screen screen(1280, 800, TestName());
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    // A player who asked in config.json for the list of the game's modules at its start.
    user.Configure({{"Debug", {{"debug_dump", true}}}});
    const auto before = Snapshot(TheRelease().folder);
    // The first start on a machine: the splash shows while the driver compiles every shader.
    Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"},
                 Program::FirstStart());

    // The window, mapped and viewable at the size of the settings, whole on the screen.
    const auto window = screen.FindWindow(GameWindow);
    ASSERT_TRUE(window) << game.Stderr() << game.Log();
    EXPECT_TRUE(window->viewable);
    EXPECT_EQ(window->rect.width, 1280);
    EXPECT_EQ(window->rect.height, 720);
    EXPECT_GE(window->rect.x, 0);
    EXPECT_GE(window->rect.y, 0);
    EXPECT_LE(window->rect.x + window->rect.width, screen.Width());
    EXPECT_LE(window->rect.y + window->rect.height, screen.Height());

    // The splash while the pipelines build: looked at until both parts were seen or the
    // builds are over.
    ASSERT_TRUE(game.WaitForLog("Orvane: splash 160x90 shown")) << game.Log();
    SplashSeen splash;
    for (int shot = 0; shot < 200 && !(splash.picture && splash.text); ++shot) {
        const bool building = game.Log().find("Orvane: the game starts after") == std::string::npos;
        const auto picture = screen.Shot("splash");
        ASSERT_TRUE(picture);
        const SplashSeen now = LookAtSplash(*picture, *window);
        splash.picture |= now.picture;
        splash.text |= now.picture && now.text;
        if (!building) {
            break;
        }
    }
    EXPECT_TRUE(splash.picture) << "the splash's picture is not on the window";
    EXPECT_TRUE(splash.text) << "the builds' text is not over the splash";

    // The dump check passed on the archives, the trophy files came from the release's package,
    // the Halloween photo items (on by default) joined the game's prompt packs, the game's
    // executable was listed, the renderer started, and the game's main thread was held back
    // until the builds were done.
    ASSERT_TRUE(game.WaitForLog("Orvane: first frame drawn")) << game.Log();
    const std::string log = game.Log();
    const std::string checked = "Orvane: Quillon v1.11 " + TheRelease().TitleId() + " in " +
                                TheRelease().Base().string() + ", archives; update in " +
                                TheRelease().Update().string();
    const std::string trophies = "Successfully extracted 5 trophy files for " +
                                 std::string{TheRelease().description["np_comm_id"]};
    // Logged before the log file is opened again for the game: on the console only.
    EXPECT_NE(game.Stdout().find(checked), std::string::npos) << checked;
    for (const std::string& line :
         {trophies, std::string{"Prompt packs: QLN halloween "},
          std::string{"Module eboot.bin from /app0/eboot.bin: "},
          std::string{"Orvane: the validation layer checks the renderer"},
          std::string{"Orvane: renderer device llvmpipe"},
          std::string{"Orvane: swapchain 1280x720"},
          std::string{"Orvane scene ring: 5 slots of 16 MB"},
          std::string{"Orvane: renderer started"}, std::string{"Orvane: the game starts after"}}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    const auto builds_done = log.find("Orvane: the game starts after");
    const auto entered = log.find("Entering the game");
    const auto first_game_call = log.find("(Game:Main) userservice.cpp");
    EXPECT_LT(builds_done, entered);
    EXPECT_LT(entered, first_game_call);

    // The game's frames replace the splash.
    bool splash_gone = false;
    for (int shot = 0; shot < 100 && !splash_gone; ++shot) {
        const auto picture = screen.Shot("game");
        ASSERT_TRUE(picture);
        splash_gone = !LookAtSplash(*picture, *window).picture;
    }
    EXPECT_TRUE(splash_gone);

    EXPECT_GT(game.PeakMemoryKiB(), 0);

    // SIGTERM, as a desktop's session end sends it: the game ends at once, as after a quit.
    const auto asked = std::chrono::steady_clock::now();
    game.Signal(SIGTERM);
    EXPECT_EQ(game.Wait(30s), 0) << game.Stderr();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    std::printf("SIGTERM ended the game in %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_LE(took, 3s);
    EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
    // The game's own calls name only its memory: no served call is refused a write.
    EXPECT_EQ(game.Log().find("A write to host memory"), std::string::npos) << game.Log();
    EXPECT_NE(
        ::Test::ReadFile(user.Root() / "play_time.txt").find(TheRelease().TitleId() + " 0:00:"),
        std::string::npos);
    EXPECT_EQ(Snapshot(TheRelease().folder), before) << "the run wrote into the dump";
}

} // namespace
} // namespace SystemRun
