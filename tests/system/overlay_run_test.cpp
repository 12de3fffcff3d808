// The overlay over the running synthetic release, on the real screen: the frame-rate text on
// F10 at each of its sizes, the developer tools on Ctrl+F10 with their menus under the mouse and
// the movement keys, the trophy pop-up that the game raises coming and going, F12's screenshot
// in the user folder and its notice, a full and a read-only screenshot folder, the frame-rate
// text in a small window, and the quit confirmation's Escape.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "system/system_test.h"

namespace SystemRun {
namespace {
// Apart from the other tests' places: the system tests build as one unit.
namespace Overlay {

class OverlayRun : public SystemTest {
protected:
    // Shots until `seen` holds for one or a minute has passed.
    static std::optional<Picture> ShotUntil(const Screen& screen, const std::string& name,
                                            const std::function<bool(const Picture&)>& seen) {
        return SystemRun::ShotUntil(screen, name, seen, 60s);
    }
    // Whether `seen` comes to hold within a minute.
    static bool Sees(const Screen& screen, const std::string& name,
                     const std::function<bool(const Picture&)>& seen) {
        const auto shot = ShotUntil(screen, name, seen);
        return shot && seen(*shot);
    }
};

// The overlay's colours: the menu bar, a focused window's title bar, a highlighted menu item,
// the notice box.
constexpr Rgb BarGrey{36, 36, 36};
constexpr Rgb TitleBlue{41, 74, 122};
constexpr Rgb Highlight{57, 124, 204};
constexpr Rgb NoticeGrey{26, 26, 26};

// Runs of text along a row at least `gap` apart: the menus of a menu bar, left to right.
std::vector<Rect> Words(const Picture& shot, Rect row, int gap) {
    std::vector<Rect> words;
    int last = -gap - 1;
    for (int x = row.x; x < row.x + row.width; ++x) {
        if (shot.BrightBounds({x, row.y, 1, row.height}, 180).width == 0) {
            continue;
        }
        if (x - last > gap) {
            words.push_back({x, row.y, 1, row.height});
        } else {
            words.back().width = x - words.back().x + 1;
        }
        last = x;
    }
    return words;
}

TEST_F(OverlayRun, FrameRateToolsTrophyPopUpScreenshotsAndTheQuitConfirmation) {
    // The window as large as the game's picture, so that a screenshot is the window's size.
    Screen screen(1920, 1080, TestName());
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    user.Configure({{"Orvane", {{"width", 1920}, {"height", 1080}}},
                    // Long enough for a screenshot to catch it where a loaded machine draws a
                    // picture or two a second.
                    {"General", {{"trophy_notification_duration", 6.0}}}});
    // Before the program starts, so that it shares the folders mounted later.
    const bool mounts = OwnMountNamespace();
    Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
    const auto window = screen.FindWindow(GameWindow);
    ASSERT_TRUE(window) << game.Log();
    ASSERT_EQ(window->rect.width, 1920);
    ASSERT_EQ(window->rect.height, 1080);
    const int w = window->rect.width;
    const int h = window->rect.height;
    // The overlay's 1280 x 720 canvas fills the window: a canvas pixel is 1.5 of the screen's.
    const auto canvas = [](double units) { return static_cast<int>(units * 1.5); };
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

    // F10: the frame-rate text in the top right corner, one line above the HUD's button.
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
    const Rect first_line = rate->BrightBounds(corner, 200);
    std::printf("frame-rate text: %d wide, %d high\n", first_line.width, first_line.height);

    // Ctrl+F10, typed as quickly as a script types it (all four key events within one overlay
    // frame): the menu bar along the top and the "Video debug info" window with its blue
    // title bar below it.
    const Rect bar = Inside(*window, 0, 0, w / 4, h / 60);
    const Rect tools = Inside(*window, 0, h / 20, w / 3, h / 3);
    const auto panel_shown = [&](const Picture& shot) {
        return shot.Share(bar, BarGrey, 12) > 0.5 && shot.Share(tools, TitleBlue, 10) > 0.01;
    };
    ASSERT_TRUE(screen.Key("ctrl+F10", 0ms));
    const auto opened = ShotUntil(screen, "developer_tools", panel_shown);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(panel_shown(*opened)) << "no developer tools";
    // "Video debug info" shows the sizes the renderer draws at, its window as wide as its text:
    // "Renderer info" (13 characters) gives the width of a character of its font.
    const Rect title = opened->Bounds(tools, TitleBlue, 10);
    ASSERT_GT(title.width, 0);
    const Rect body{title.x, title.y + title.height, title.width, canvas(240)};
    const std::vector<Rect> lines = opened->BrightLines(body, 160);
    // Frame graph, Renderer info, frame time, presenter time, flip frame, game size, output
    // size, FSR.
    ASSERT_GE(lines.size(), 8u);
    const std::size_t renderer_info = lines.size() - 7;
    const double character = lines[renderer_info].width / 13.0;
    const auto characters = [&](const Rect& line) {
        return static_cast<int>(std::lround(line.width / character));
    };
    for (std::size_t i = renderer_info + 1; i < lines.size(); ++i) {
        EXPECT_LT(lines[i].x + lines[i].width, title.x + title.width - canvas(6))
            << "line " << i << " reaches the window's edge";
    }
    const std::string drawn_at = "Orvane: the scene is drawn at ";
    const std::string log = game.Log();
    const auto size_at = log.find(drawn_at);
    ASSERT_NE(size_at, std::string::npos) << log;
    const auto size_begin = size_at + drawn_at.size();
    const std::string render_size = log.substr(size_begin, log.find(' ', size_begin) - size_begin);
    EXPECT_EQ(characters(lines[renderer_info + 4]),
              static_cast<int>(std::string{"Game Res: "}.size() + render_size.size()))
        << "Game Res: " << render_size;
    EXPECT_EQ(characters(lines[renderer_info + 5]),
              static_cast<int>(std::string{"Output Res: 1920x1080"}.size()));

    // The menus under the mouse, which the game's camera holds while no tools show: a click
    // opens "Debug" with its two items. The movement keys move the highlight as the arrow keys
    // do (S down, W up; the menu wraps around).
    const std::vector<Rect> menus =
        Words(*opened, Inside(*window, 0, 0, w / 2, canvas(19)), canvas(12));
    ASSERT_GE(menus.size(), 3u);
    const Rect debug = menus[2];
    const Rect items{debug.x - canvas(8), debug.y + debug.height, canvas(160), canvas(50)};
    // The middle of the highlighted item once it is not at `before` any more; -1 for none.
    const auto highlighted = [&](const std::string& name, int before) {
        const auto middle = [&](const Picture& seen) {
            const Rect found = seen.Bounds(items, Highlight, 25);
            return found.height > canvas(10) ? found.y + found.height / 2 : -1;
        };
        const auto shot = SystemRun::ShotUntil(
            screen, name, [&](const Picture& seen) { return std::abs(middle(seen) - before) > 3; });
        return shot ? middle(*shot) : -1;
    };
    ASSERT_TRUE(screen.Click(debug.x + debug.width / 2, debug.y + debug.height / 2));
    const auto menu = ShotUntil(screen, "debug_menu", [&](const Picture& shot) {
        return shot.BrightShare(items, 180) > 0.02;
    });
    ASSERT_TRUE(menu);
    ASSERT_GT(menu->BrightShare(items, 180), 0.02) << "the click opened no menu";
    ASSERT_TRUE(screen.Key("s"));
    const int second = highlighted("debug_menu_s", -1);
    ASSERT_GT(second, 0) << "S moved nothing";
    ASSERT_TRUE(screen.Key("w"));
    const int first = highlighted("debug_menu_sw", second);
    EXPECT_GT(second, first + canvas(10)) << "W did not move up";
    ASSERT_TRUE(screen.Key("Down"));
    EXPECT_NEAR(highlighted("debug_menu_down", first), second, 3);
    ASSERT_TRUE(screen.Key("Up"));
    EXPECT_NEAR(highlighted("debug_menu_up", second), first, 3);
    // The first item opens the memory map (600 x 500 at 60, 60, over "Video debug info"), the
    // second one the module list, which reaches 100 lower.
    const Rect in_map = Inside(*window, canvas(100), canvas(420), canvas(400), canvas(100));
    const Rect below_map = Inside(*window, canvas(100), canvas(580), canvas(400), canvas(60));
    const auto dark = [](const Picture& shot, Rect r) { return shot.Mean(r).r < 40; };
    ASSERT_FALSE(dark(*opened, in_map)) << "no game where the memory map will be";
    ASSERT_TRUE(screen.Key("space"));
    const auto memory_map =
        ShotUntil(screen, "memory_map", [&](const Picture& shot) { return dark(shot, in_map); });
    ASSERT_TRUE(memory_map);
    EXPECT_TRUE(dark(*memory_map, in_map)) << "no memory map";
    EXPECT_FALSE(dark(*memory_map, below_map)) << "something dark below the memory map";
    ASSERT_TRUE(screen.Click(debug.x + debug.width / 2, debug.y + debug.height / 2));
    ASSERT_TRUE(Sees(screen, "debug_menu_again",
                     [&](const Picture& shot) { return shot.BrightShare(items, 180) > 0.02; }));
    ASSERT_TRUE(screen.Click(debug.x + canvas(20), second));
    const auto modules = ShotUntil(screen, "module_list",
                                   [&](const Picture& shot) { return dark(shot, below_map); });
    ASSERT_TRUE(modules);
    EXPECT_TRUE(dark(*modules, below_map)) << "no module list";

    ASSERT_TRUE(screen.Key("ctrl+F10", 0ms));
    const auto closed = ShotUntil(screen, "developer_tools_closed",
                                  [&](const Picture& shot) { return !panel_shown(shot); });
    ASSERT_TRUE(closed);
    EXPECT_FALSE(panel_shown(*closed)) << "the developer tools stay";
    // The frame-rate text kept its size: Ctrl+F10 is the tools' key alone.
    const Rect top = Inside(*window, 0, 0, w, canvas(40));
    const Rect line_after_tools = closed->BrightBounds(top, 200);
    EXPECT_LT(line_after_tools.height, first_line.height + 4) << "the frame-rate text grew";

    // F10 twice more: the text at 1.5 and 2.0 of its size stays whole within the window (broken
    // at its separators where one line would not fit), its end never cut at the window's edge.
    int height_before = line_after_tools.height;
    for (const char* name : {"frame_rate_1.5", "frame_rate_2.0"}) {
        ASSERT_TRUE(screen.Key("F10"));
        const auto larger = ShotUntil(screen, name, [&](const Picture& shot) {
            return shot.BrightBounds(top, 200).height > height_before + 5;
        });
        ASSERT_TRUE(larger);
        const Rect text = larger->BrightBounds(top, 200);
        std::printf("%s: %d to %d, %d high\n", name, text.x, text.x + text.width, text.height);
        EXPECT_GT(text.x, window->rect.x + 4) << name;
        EXPECT_LE(text.x + text.width, window->rect.x + w - canvas(4))
            << name << " cut at the edge";
        height_before = text.height;
    }
    ASSERT_TRUE(screen.Key("F10"));
    ASSERT_TRUE(Sees(screen, "frame_rate_hidden",
                     [&](const Picture& shot) { return shot.BrightShare(corner, 200) < 0.0005; }));

    // F12: a PNG of the game's picture, without the overlay, in the user folder's screenshots,
    // and its notice at the bottom right: the file's name broken at its separators, every line
    // inside the notice's box.
    ASSERT_TRUE(screen.Key("F10"));
    ASSERT_TRUE(Sees(screen, "frame_rate_again",
                     [&](const Picture& shot) { return shot.BrightShare(corner, 200) > 0.005; }));
    const Rect corner_notice = Inside(*window, w - w / 4, h - h / 4, w / 4, h / 4);
    ASSERT_TRUE(screen.Key("F12"));
    ASSERT_TRUE(game.WaitForLog("Orvane: saved a screenshot of 1920x1080 to")) << game.Log();
    // In its place once it has slid in from the right.
    const auto in_place = [&](const Picture& shot) {
        const Rect box = shot.Bounds(corner_notice, NoticeGrey, 6);
        return box.width > canvas(200) && box.x + box.width < window->rect.x + w - canvas(10) &&
               shot.BrightShare(box, 200) > 0.01;
    };
    const auto notice = ShotUntil(screen, "screenshot_notice", in_place);
    ASSERT_TRUE(notice);
    const Rect box = notice->Bounds(corner_notice, NoticeGrey, 6);
    ASSERT_GT(box.width, canvas(200)) << "no notice";
    const Rect text = notice->BrightBounds(box, 200);
    EXPECT_GT(text.height, 0) << "no text in the notice";
    EXPECT_LE(text.x + text.width, box.x + box.width - canvas(6)) << "the text runs to the edge";
    EXPECT_LE(text.y + text.height, box.y + box.height - canvas(6));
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

    // A full and a read-only screenshot folder: no file (nor a piece of one) is left, and the
    // notice says so and why.
    const fs::path shots = user.Root() / "screenshots";
    const bool read_only_by_mode = !mounts && ::geteuid() != 0;
    // Taken away again however the test ends, so that its folder can go.
    struct Mounted {
        fs::path folder;
        ~Mounted() {
            if (!folder.empty()) {
                Unmount(folder);
            }
        }
    } mounted;
    if (mounts) {
        ASSERT_TRUE(MountSmall(shots, 64 * 1024)) << std::strerror(errno);
        mounted.folder = shots;
    }
    const auto refused = [&](const char* name, const char* reason) {
        ASSERT_TRUE(Sees(screen, std::string{name} + "_before", [&](const Picture& shot) {
            return shot.Share(corner_notice, NoticeGrey, 6) < 0.02;
        })) << "the last notice stays";
        const std::size_t failures = Count(game.Log(), "Orvane: the screenshot was not saved to");
        ASSERT_TRUE(screen.Key("F12"));
        for (int i = 0; i < 100 && Count(game.Log(), "the screenshot was not saved to") == failures;
             ++i) {
            std::this_thread::sleep_for(100ms);
        }
        const std::string log = game.Log();
        EXPECT_NE(log.find(reason), std::string::npos) << log;
        const auto told = ShotUntil(screen, name, in_place);
        ASSERT_TRUE(told);
        EXPECT_GT(told->Bounds(corner_notice, NoticeGrey, 6).width, canvas(200)) << "no notice";
        EXPECT_EQ(::Test::FileNames(shots), std::vector<std::string>{}) << name;
    };
    if (mounts) {
        refused("full_folder", "No space left on device");
        ASSERT_TRUE(RemountReadOnly(shots)) << std::strerror(errno);
        refused("read_only_folder", "Read-only file system");
    } else if (read_only_by_mode) {
        for (const fs::path& file : saved) {
            fs::remove(file);
        }
        fs::permissions(shots, fs::perms::owner_read | fs::perms::owner_exec);
        refused("read_only_folder", "Permission denied");
        fs::permissions(shots, fs::perms::owner_all);
    } else {
        std::printf("This machine lets the test make neither a full nor a read-only folder\n");
    }

    // A small window: the frame-rate text is drawn no smaller on the screen than in a window of
    // the overlay's own size (two thirds of its size in this one).
    ASSERT_TRUE(screen.Resize(*window, 900, 700));
    ASSERT_TRUE(game.WaitForLog("Orvane: swapchain 900x700", 30s)) << game.Log();
    // The canvas fitted into 900 x 700: 0.703 of its size, 97 pixels from the top. The first
    // pictures at the new size may still hold an overlay laid out for the old one.
    const Rect small_top = Inside(*window, 0, 97, 900, 26);
    const auto legible = [&](const Rect& line) {
        return line.width > 200 && line.height * 3 >= first_line.height * 2 - 3;
    };
    const auto small = ShotUntil(screen, "small_window_text", [&](const Picture& shot) {
        return legible(shot.BrightBounds(small_top, 200));
    });
    ASSERT_TRUE(small);
    const Rect small_line = small->BrightBounds(small_top, 200);
    std::printf("frame-rate text in 900x700: %d wide, %d high\n", small_line.width,
                small_line.height);
    EXPECT_TRUE(legible(small_line)) << "too small to read";
    EXPECT_LE(small_line.x + small_line.width, window->rect.x + 900);

    // The quit confirmation: Escape closes it, and the game does not see that Escape (its System
    // Menu stays shut); the next Escape is the game's again.
    const Rect middle = Inside(*window, 900 / 4, 700 / 3, 900 / 2, 700 / 3);
    ASSERT_TRUE(screen.Key("ctrl+shift+End"));
    ASSERT_TRUE(Sees(screen, "quit_confirmation",
                     [&](const Picture& shot) { return shot.BrightShare(middle, 200) > 0.002; }));
    ASSERT_TRUE(Press(screen, "Escape"));
    ASSERT_TRUE(Sees(screen, "quit_confirmation_gone",
                     [&](const Picture& shot) { return shot.BrightShare(middle, 200) < 0.002; }));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Count(game.Log(), "release menu: the System Menu is open"), 0u)
        << "the game took the Escape that closed the confirmation";
    ASSERT_TRUE(Press(screen, "Escape"));
    EXPECT_TRUE(game.WaitForLog("release menu: the System Menu is open", 10s)) << game.Log();

    EXPECT_GT(game.PeakMemoryKiB(), 0);
    game.Signal(SIGTERM);
    EXPECT_EQ(game.Wait(), 0);
    EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
    // The game's own calls name only its memory: no served call is refused a write.
    EXPECT_EQ(game.Log().find("A write to host memory"), std::string::npos) << game.Log();
}

} // namespace Overlay
} // namespace
} // namespace SystemRun
