// The overlay over the running synthetic release, on the real screen: the frame-rate text on
// F10, the developer tools on Ctrl+F10, the trophy pop-up that the game raises coming and
// going, and F12's screenshot in the user folder.

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "system/system_test.h"

namespace SystemRun {
namespace {

class OverlayRun : public SystemTest {
protected:
    // Shots until `seen` holds for one or a minute has passed.
    static std::optional<Picture> ShotUntil(const Screen& screen, const std::string& name,
                                            const std::function<bool(const Picture&)>& seen) {
        return SystemRun::ShotUntil(screen, name, seen, 60s);
    }
};

TEST_F(OverlayRun, FrameRateToolsTrophyPopUpAndScreenshot) {
    // The window as large as the game's picture, so that a screenshot is the window's size.
    Screen screen(1920, 1080, TestName());
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    user.Configure({{"Orvane", {{"width", 1920}, {"height", 1080}}},
                    // Long enough for a screenshot to catch it where a loaded machine draws a
                    // picture or two a second.
                    {"General", {{"trophy_notification_duration", 6.0}}}});
    Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
    const auto window = screen.FindWindow(GameWindow);
    ASSERT_TRUE(window) << game.Log();
    ASSERT_EQ(window->rect.width, 1920);
    ASSERT_EQ(window->rect.height, 1080);
    const int w = window->rect.width;
    const int h = window->rect.height;
    ASSERT_TRUE(game.WaitForLog("Orvane: first frame drawn")) << game.Log();
    screen.MoveMouse(window->rect.x + w / 2, window->rect.y + h / 2);

    // The trophy that the game unlocks: its pop-up at the top right corner, the trophy's grade
    // art (bronze) and white text on a dark box; gone again after its six seconds.
    const Rect popup = Inside(*window, w - w / 4, h / 24, w / 4, h / 8);
    const auto& trophy = TheRelease().description["trophies"][1];
    ASSERT_EQ(trophy["id"], TheRelease().description["unlocked_trophy"]);
    ASSERT_TRUE(game.WaitForLog("Trophy 1 successfully saved")) << game.Log();
    const auto shown = ShotUntil(screen, "trophy_popup", [&](const Picture& shot) {
        return shot.BrightShare(popup, 200) > 0.005 && shot.Spread(popup) > 100;
    });
    ASSERT_TRUE(shown);
    EXPECT_GT(shown->BrightShare(popup, 200), 0.005) << "no pop-up text";
    EXPECT_GT(shown->Share(popup, {205, 127, 50}, 60), 0.005) << "no bronze art";
    const auto faded = ShotUntil(screen, "trophy_popup_gone",
                                 [&](const Picture& shot) { return shot.Spread(popup) < 8; });
    ASSERT_TRUE(faded);
    EXPECT_LT(faded->Spread(popup), 8) << "the pop-up stays";

    // F10: the frame-rate text in the top right corner.
    const Rect corner = Inside(*window, w / 2, 0, w / 2, h / 24);
    const auto before = screen.Shot("before_f10");
    ASSERT_TRUE(before);
    EXPECT_LT(before->BrightShare(corner, 200), 0.0005);
    ASSERT_TRUE(screen.Key("F10"));
    const auto rate = ShotUntil(screen, "frame_rate", [&](const Picture& shot) {
        return shot.BrightShare(corner, 200) > 0.005;
    });
    ASSERT_TRUE(rate);
    EXPECT_GT(rate->BrightShare(corner, 200), 0.005) << "no frame-rate text";

    // Ctrl+F10, typed as quickly as a script types it (all four key events within one overlay
    // frame): the menu bar along the top and the "Video debug info" window with its blue
    // title bar below it. Again: gone.
    const Rect bar = Inside(*window, 0, 0, w / 4, h / 60);
    const Rect tools = Inside(*window, 0, h / 20, w / 3, h / 3);
    const Rgb title_blue{41, 74, 122};
    const auto panel_shown = [&](const Picture& shot) {
        return shot.Share(bar, {36, 36, 36}, 12) > 0.5 && shot.Share(tools, title_blue, 10) > 0.01;
    };
    ASSERT_TRUE(screen.Key("ctrl+F10", 0ms));
    const auto opened = ShotUntil(screen, "developer_tools", panel_shown);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(panel_shown(*opened)) << "no developer tools";
    ASSERT_TRUE(screen.Key("ctrl+F10", 0ms));
    const auto closed = ShotUntil(screen, "developer_tools_closed",
                                  [&](const Picture& shot) { return !panel_shown(shot); });
    ASSERT_TRUE(closed);
    EXPECT_FALSE(panel_shown(*closed)) << "the developer tools stay";

    // F12: a PNG of the game's picture, without the overlay, in the user folder's screenshots,
    // and the notification with it at the bottom right.
    const Rect corner_notice = Inside(*window, w - w / 4, h - h / 6, w / 4, h / 6);
    ASSERT_TRUE(screen.Key("F12"));
    ASSERT_TRUE(game.WaitForLog("Orvane: saved a screenshot of 1920x1080 to")) << game.Log();
    const auto notice = ShotUntil(screen, "screenshot_notice", [&](const Picture& shot) {
        return shot.BrightShare(corner_notice, 200) > 0.002;
    });
    ASSERT_TRUE(notice);
    EXPECT_GT(notice->BrightShare(corner_notice, 200), 0.002) << "no notification";
    std::vector<fs::path> saved;
    for (const auto& entry : fs::directory_iterator(user.Root() / "screenshots")) {
        saved.push_back(entry.path());
    }
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved[0].filename().string().starts_with(TheRelease().TitleId() + "_"));
    EXPECT_TRUE(screen.Tool("pngcheck", {saved[0].string()})) << saved[0];
    const auto png = Picture::Load(saved[0]);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->Width(), w);
    EXPECT_EQ(png->Height(), h);
    // The picture is the game's, without the overlay: the frame-rate text on the screen is not
    // in it, and it matches the screen where no overlay window lies and nothing of the game
    // moves (the skinned box swings to 0.45 of the width and back every second and a half, so
    // the screen's shot, taken later, may hold it where the PNG does not).
    const Rect png_corner{w / 2, 0, w / 2, h / 24};
    EXPECT_GT(notice->BrightShare(corner, 200), 0.005);
    EXPECT_LT(png->BrightShare(png_corner, 200), 0.0005) << "the overlay is in the screenshot";
    const Rect open_area{0, h / 4, w * 2 / 5, h / 2};
    const Rect on_screen =
        Inside(*window, open_area.x, open_area.y, open_area.width, open_area.height);
    EXPECT_TRUE(Near(png->Mean(open_area), notice->Mean(on_screen), 6));
    EXPECT_LE(png->Spread(open_area), notice->Spread(on_screen) + 6);

    EXPECT_GT(game.PeakMemoryKiB(), 0);
    game.Signal(SIGTERM);
    EXPECT_EQ(game.Wait(), 0);
    EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
    // The game's own calls name only its memory: no served call is refused a write.
    EXPECT_EQ(game.Log().find("A write to host memory"), std::string::npos) << game.Log();
}

} // namespace
} // namespace SystemRun
