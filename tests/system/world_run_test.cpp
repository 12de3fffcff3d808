// The synthetic release's own world on the real screen: its guest code builds a floor and a
// textured box through the game's mesh builder and texture init, and hands its frame graph to
// the game's frame-graph entry every frame; the capture, the shadow cascade and the world's
// light draw it. The picture is judged by what the scene must show.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "system/system_test.h"
#include "system/window_updates.h"

namespace SystemRun {
namespace {

class WorldRun : public SystemTest {};

// Places of the scene in the window, as shares of its size: the camera looks down -z from the
// origin with a 60-degree 16:9 view; the box (edge 2, turned by 45 degrees) stands at z -7 on
// the floor at y -1.5, its front edge at the middle; the sun shines from the left.
struct Spot {
    double x;
    double y;
};
constexpr Spot LitFace{0.455, 0.58};    // the box's face toward the sun
constexpr Spot ShadedFace{0.545, 0.58}; // the face away from it
constexpr Spot Shadow{0.66, 0.70};      // floor (2.2, -1.5, -6.6), in the box's shadow
constexpr Spot OpenFloor{0.77, 0.83};   // floor (2.2, -1.5, -4), in the sun

Rect Around(const Window& window, Spot spot, int half = 6) {
    return Inside(window, static_cast<int>(spot.x * window.rect.width) - half,
                  static_cast<int>(spot.y * window.rect.height) - half, 2 * half, 2 * half);
}

int Brightness(Rgb c) {
    return c.r + c.g + c.b;
}

struct WorldSeen {
    Rgb lit, shaded, shadow, floor;
    double orange = 0.0, blue = 0.0;

    bool Drawn() const {
        return Brightness(lit) > 60 && Brightness(floor) > 60;
    }
};

WorldSeen LookAtWorld(const Picture& shot, const Window& window) {
    WorldSeen seen;
    seen.lit = shot.Mean(Around(window, LitFace));
    seen.shaded = shot.Mean(Around(window, ShadedFace));
    seen.shadow = shot.Mean(Around(window, Shadow));
    seen.floor = shot.Mean(Around(window, OpenFloor));
    // The lit face's texture: a check of orange and blue.
    const Rect face = Inside(window, static_cast<int>(0.42 * window.rect.width),
                             static_cast<int>(0.50 * window.rect.height),
                             static_cast<int>(0.07 * window.rect.width),
                             static_cast<int>(0.15 * window.rect.height));
    const CheckShares check = CheckColours(shot, face);
    seen.orange = check.orange;
    seen.blue = check.blue;
    return seen;
}

// The world as the window shows it, once the textures are in (they are converted on the render
// thread a few frames after the game made them); the last shot.
std::optional<Picture> ShotOfTheWorld(const Screen& screen, const Window& window,
                                      const std::string& name, WorldSeen& seen) {
    std::optional<Picture> shot;
    for (int i = 0; i < 100; ++i) {
        shot = screen.Shot(name);
        if (!shot) {
            break;
        }
        seen = LookAtWorld(*shot, window);
        if (seen.Drawn() && seen.orange > 0.05 && seen.blue > 0.05) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    return shot;
}

void ExpectTheWorld(const WorldSeen& seen, const std::string& where) {
    PrintColour("lit face", seen.lit);
    PrintColour("shaded face", seen.shaded);
    PrintColour("shadow", seen.shadow);
    PrintColour("open floor", seen.floor);
    std::printf("check: %.3f orange, %.3f blue\n", seen.orange, seen.blue);
    EXPECT_TRUE(seen.Drawn()) << where;
    EXPECT_GT(Brightness(seen.lit), Brightness(seen.shaded) + 60)
        << where << ": the box is not lit";
    EXPECT_LT(Brightness(seen.shadow) + 60, Brightness(seen.floor))
        << where << ": no shadow on the floor";
    EXPECT_GT(seen.orange, 0.05) << where << ": the box's check has no orange";
    EXPECT_GT(seen.blue, 0.05) << where << ": the box's check has no blue";
}

// tests/system/data/world.png is this test's shot, checked by eye: the sky, the floor, the box
// with its orange and blue check on the lit face, the dark face and the shadow to its right;
// world_overlay.png its frame-rate shot, with the text and the trophy pop-up over the world.
TEST_F(WorldRun, TheGamesOwnWorldLitShadowedAndTexturedAndF12KeepsItWithoutTheOverlay) {
    Screen screen(1280, 800, TestName());
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
    const auto window = WindowOfFirstFrame(screen, game);
    ASSERT_TRUE(window);
    WorldSeen seen;
    ASSERT_TRUE(ShotOfTheWorld(screen, *window, "world", seen));
    ExpectTheWorld(seen, "on the screen");

    // The frame-rate text over the world, then F12: the PNG is the game's picture (the world at
    // the picture's 1920x1080) without the text.
    const int w = window->rect.width;
    const int h = window->rect.height;
    const Rect corner = Inside(*window, w / 2, 0, w / 2, h / 24);
    // The first overlay element waits for the fonts, built off the present thread: on two busy
    // cores that and the next drawn frames can take longer than the default limit.
    ASSERT_TRUE(screen.Key("F10"));
    const auto rate = ShotUntil(
        screen, "frame_rate",
        [&](const Picture& shot) { return shot.BrightShare(corner, 200) > 0.005; }, 60s);
    ASSERT_TRUE(rate);
    EXPECT_GT(rate->BrightShare(corner, 200), 0.005) << "no frame-rate text over the world";
    ASSERT_TRUE(screen.Key("F12"));
    ASSERT_TRUE(game.WaitForLog("Orvane: saved a screenshot of 1920x1080 to")) << game.Log();
    const auto png = OnlyScreenshot(user);
    ASSERT_TRUE(png);
    const Window picture{"", {0, 0, png->Width(), png->Height()}, true};
    ExpectTheWorld(LookAtWorld(*png, picture), "in the PNG");
    EXPECT_LT(png->BrightShare({png->Width() / 2, 0, png->Width() / 2, png->Height() / 24}, 200),
              0.0005)
        << "the overlay is in the screenshot";

    game.Signal(SIGTERM);
    EXPECT_EQ(game.Wait(30s), 0);
    EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
}

// Pictures presented per frame, counted from the X server's updates of the window over a stretch
// of whole frames (at least `frames` of them, within `limit`), and the frame times seen.
Stretch CountPictures(const WindowUpdates& updates, std::size_t frames,
                      std::chrono::seconds limit) {
    const std::size_t first = updates.Times().size();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Stretch stretch;
    while (stretch.frames < frames && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(250ms);
        stretch = WholeFrames(updates.Times(), first);
    }
    std::printf("%zu pictures in %zu frames (up to %.0f ms apart in a frame, %.0f ms at most "
                "seen); frame times median %.0f ms, 95%% %.0f ms\n",
                stretch.updates, stretch.frames, stretch.same_frame_ms, stretch.longest_inside_ms,
                Percentile(stretch.frame_ms, 0.5), Percentile(stretch.frame_ms, 0.95));
    return stretch;
}

// Each upscaler and frame generation on the same world: the program says it runs them, the
// window shows the lit, shadowed, checked box, the window gets one picture a frame, two with
// frame generation, and the validation layer finds nothing.
TEST_F(WorldRun, EachUpscalerAndFrameGenerationDrawTheSameWorld) {
    struct Case {
        const char* name;
        nlohmann::json settings;
        std::vector<std::string> started;
        double pictures_per_frame;
    };
    // The upscalers draw the scene at 1280x720 for the 1920x1080 picture; FSR 3.1 is the
    // portable bridge.
    const Case cases[] = {
        {"sgsr2",
         {{"upscaler", "sgsr2"}},
         {"Orvane upscaler: SGSR 2 at 1.50x", "Orvane upscaler: SGSR 2 1280x720 -> 1920x1080"},
         1.0},
        {"fsr3",
         {{"upscaler", "fsr3"}},
         {"Orvane upscaler: FSR 3.1 at 1.50x", "Orvane upscaler: FSR 3.1 1280x720 -> 1920x1080"},
         1.0},
        {"frame_generation",
         {{"frame_generation", true}},
         {"Orvane frame generation: FSR ", "Orvane frame generation: on"},
         2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen(1280, 800, TestName() + "." + c.name);
        ASSERT_TRUE(screen.Up());
        UserFolder user;
        user.Configure({{"Orvane", c.settings}});
        Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
        const auto window = WindowOfFirstFrame(screen, game);
        ASSERT_TRUE(window);
        const WindowUpdates updates(screen.Display(), window->id);
        ASSERT_EQ(updates.Failure(), "");
        for (const std::string& line : c.started) {
            EXPECT_TRUE(game.WaitForLog(line, 60s)) << line << "\n" << game.Log();
            const std::string log = game.Log();
            const auto at = log.find(line);
            if (at != std::string::npos) {
                std::printf("%s\n", log.substr(at, log.find('\n', at) - at).c_str());
            }
        }
        WorldSeen seen;
        ASSERT_TRUE(ShotOfTheWorld(screen, *window, c.name, seen));
        ExpectTheWorld(seen, c.name);
        const Stretch counted = CountPictures(updates, 4, 40s);
        ASSERT_GE(counted.frames, 4u) << "too few frames reached the window";
        EXPECT_NEAR(static_cast<double>(counted.updates) / static_cast<double>(counted.frames),
                    c.pictures_per_frame, 0.2)
            << counted.updates << " pictures in " << counted.frames << " frames";
        game.Signal(SIGTERM);
        EXPECT_EQ(game.Wait(30s), 0);
        EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
    }
}

struct TimerReport {
    long frames = 0;
    long steps = 0; // thousandths of a step
    long clock_steps = 0; // what the game's clock gave, thousandths
    long ms = 0;
};

// The stand-in game's timer lines (its standard output, which the program logs), in order.
std::vector<TimerReport> TimerReports(const std::string& log) {
    std::vector<TimerReport> reports;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const auto at = line.find("release timer: ");
        TimerReport r;
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at,
                        "release timer: %ld frames %ld steps of %ld in %ld ms", &r.frames,
                        &r.steps, &r.clock_steps, &r.ms) == 4) {
            reports.push_back(r);
        }
    }
    return reports;
}

// The game's pace at 60 frames a second, once the first frames' pipeline builds are behind:
// from the first report at 4 s or later to the first one at least 8 s after it. The script's
// timer constant, rewritten every frame to its share of a 30 fps step, moves the timer by the
// steps the game's clock gave, 30 a second while no frame outlasts a step; untouched it would
// count the frames. The clock caps a frame at one step, so on a starved machine it gives fewer:
// the timer is held to the clock, not to the wall.
void ExpectThirtyStepsASecond(const std::string& log) {
    const std::vector<TimerReport> reports = TimerReports(log);
    const auto first = std::find_if(reports.begin(), reports.end(),
                                    [](const TimerReport& r) { return r.ms >= 4000; });
    ASSERT_NE(first, reports.end()) << log;
    const auto last = std::find_if(first, reports.end(), [&](const TimerReport& r) {
        return r.ms - first->ms >= 8000;
    });
    ASSERT_NE(last, reports.end()) << log;
    const double seconds = (last->ms - first->ms) / 1000.0;
    const double rate = (last->frames - first->frames) / seconds;
    const double pace = (last->steps - first->steps) / 1000.0 / seconds;
    const double clock = (last->clock_steps - first->clock_steps) / 1000.0 / seconds;
    std::printf("%.1f frames a second, the timer at %.2f steps a second of the clock's %.2f over "
                "%.1f s\n",
                rate, pace, clock, seconds);
    EXPECT_GT(rate, 36.0) << "the game does not run above 30";
    EXPECT_LT(clock, 30.5);
    EXPECT_NEAR(pace, clock, clock * 0.03);
}

// The game asked for 60 frames a second: the frame-rate fixes go in (none of their places is
// refused; they say nothing when they go in), the game runs above 30 with its scripted timer at
// 30 steps a second, and a minute of the world keeps its resident memory: what it holds once it
// has settled after its first 10 s it still holds at the end, within 64 MiB. On a busy machine
// the start's loading runs on past 10 s (seen: 1.49 GB at 10 s, 1.64 GB from 15 s on); settled
// is the first 3 s that add less than 4 MiB, at 30 s at the latest, which still leaves a leak
// 30 s to show.
TEST_F(WorldRun, AtSixtyFramesTheTimerKeepsItsPaceAndAMinuteOfTheWorldKeepsItsMemory) {
    Screen screen(1280, 800, TestName());
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    user.Configure({{"Orvane", {{"frame_rate", 60}}}});
    Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
    const auto window = WindowOfFirstFrame(screen, game);
    ASSERT_TRUE(window);
    const auto start = std::chrono::steady_clock::now();

    std::this_thread::sleep_until(start + 10s);
    long settled = game.ResidentMemoryKiB();
    auto settled_at = std::chrono::steady_clock::now();
    while (settled_at < start + 30s) {
        std::this_thread::sleep_for(3s);
        const long now = game.ResidentMemoryKiB();
        const long before = std::exchange(settled, now);
        settled_at = std::chrono::steady_clock::now();
        if (now - before < 4 * 1024) {
            break;
        }
    }
    WorldSeen seen;
    ASSERT_TRUE(ShotOfTheWorld(screen, *window, "world_at_60", seen));
    ExpectTheWorld(seen, "at 60 frames a second");
    std::this_thread::sleep_until(start + 60s);
    const long after = game.ResidentMemoryKiB();
    std::printf("resident memory: %ld KiB settled after %lld s, %ld KiB after 60 s\n", settled,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::seconds>(settled_at - start).count()),
                after);
    ASSERT_GT(settled, 0);
    EXPECT_LE(after, settled + 64 * 1024);
    // The game's pace and the renderer's frame times, as the program reports them.
    const std::string ran = game.Log();
    for (const std::string line : {"Orvane frame rate: ", "Orvane renderer: "}) {
        const auto at = ran.rfind(line);
        if (at != std::string::npos) {
            std::printf("%s\n", ran.substr(at, ran.find('\n', at) - at).c_str());
        }
    }
    // The last report of the game's pace: above 30 frames a second.
    const auto rate = ran.rfind("Orvane frame rate: ");
    ASSERT_NE(rate, std::string::npos);
    EXPECT_GT(std::atof(ran.c_str() + rate + 19), 30.0) << ran.substr(rate, 80);
    ExpectThirtyStepsASecond(ran);
    for (const std::string_view refused : {"not the expected code", "no room for", "did not go in",
                                           "could not be hooked"}) {
        EXPECT_EQ(ran.find(refused), std::string::npos) << refused << "\n" << ran;
    }

    game.Signal(SIGTERM);
    EXPECT_EQ(game.Wait(30s), 0);
    EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
}

// The last of the run's closer looks.
constexpr std::string_view LastLook = "closer look 6 of at most 6: ";

std::string LineAt(const std::string& log, std::size_t at) {
    const auto start = log.rfind('\n', at) + 1;
    return log.substr(start, log.find('\n', at) - start);
}

// Where the watch first says, after `from`, that the render thread has been in the present for
// two seconds or more.
std::size_t StallLine(const std::string& log, std::size_t from) {
    constexpr std::string_view line = "the render thread has been in the present for ";
    for (std::size_t at = from == std::string::npos ? from : log.find(line, from);
         at != std::string::npos; at = log.find(line, at + 1)) {
        if (std::atol(log.c_str() + at + line.size()) >= 2000) {
            return at;
        }
    }
    return std::string::npos;
}

// The crash catcher on and its test switch asking for about 1.3 s of GPU work in the world's
// water pass from game frame 300 on: the test announces itself, and the catcher reports the
// stall. On the software driver the frame's work lasts far longer than on a GPU, and both the
// present and the watch's read of the pass times wait for it (the driver answers the read once
// the GPU is idle): the watch reports the render thread long in the present, or, when the
// present ended before the read answered, the frame the GPU had all that time, and takes the
// closer look that belongs to it. The program is killed once the report is in; validation finds
// nothing in what it recorded.
TEST_F(WorldRun, TheCatchersGpuStallTestIsReportedByTheWatch) {
    Screen screen(1280, 800, TestName());
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    user.Configure({{"Orvane", {{"gpu_crash_catcher", "lite"}}}});
    // A first start keeps the case short: after a warm start the driver holds the watch's read
    // through the whole stall (40 to 55 s on two cores) before the report can come.
    Program::Variables variables = Program::FirstStart();
    variables["ORVANE_CATCHER_TEST"] = "stall,300";
    Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"},
                 variables);
    ASSERT_TRUE(screen.FindWindow(GameWindow)) << game.Stderr() << game.Log();
    ASSERT_TRUE(game.WaitForLog("Orvane catcher test: \"stall\" at game frame 300")) << game.Log();
    const std::string announced =
        "Orvane catcher test: the GPU gets about 1.3 s of work in the water pass now";
    ASSERT_TRUE(game.WaitForLog(announced)) << game.Log();
    // The report's lines, in their order, after the announcement; a step is met by the first
    // of its lines found. When the driver holds the watch's read, the guard first says the
    // watch has not run; that line is not asked for.
    const std::vector<std::vector<std::string_view>> report = {
        {"the render thread has been in the present for ", "the GPU has not finished a frame for "},
        {": the render thread has been in one call for over two seconds",
         ": the GPU has had a frame for over a second"},
        {"Orvane catcher: load: "},
        {"Orvane catcher: probe: "},
        {"Orvane catcher: history: "},
        {"Orvane catcher: stack: "},
    };
    const auto find = [](const std::string& log, const std::vector<std::string_view>& lines,
                         std::size_t from) {
        std::size_t first = std::string::npos;
        for (const std::string_view line : lines) {
            first = from == std::string::npos ? first : std::min(first, log.find(line, from));
        }
        return first;
    };
    std::string log;
    bool whole = false;
    bool spent = false;
    for (int i = 0; i < 1200 && !whole && !spent && game.Running(); ++i) {
        std::this_thread::sleep_for(100ms);
        log = game.Log();
        std::size_t at = log.find(announced);
        for (const auto& lines : report) {
            at = find(log, lines, at);
        }
        whole = at != std::string::npos;
        const std::size_t stalled = StallLine(log, log.find(announced));
        spent = !whole && stalled != std::string::npos &&
                log.rfind(LastLook, stalled) != std::string::npos;
    }
    // Closer looks are capped per run. On a loaded machine, frames slow on the software GPU
    // before the stall can have taken them all; then the watch's line is all the report holds,
    // and no look past the cap follows it.
    if (spent) {
        std::printf("the run's closer looks were taken before the stall:\n");
        for (std::size_t look = log.find("closer look "); look != std::string::npos;
             look = log.find("closer look ", look + 1)) {
            std::printf("%.200s\n", LineAt(log, look).c_str());
        }
        const std::size_t stalled = StallLine(log, log.find(announced));
        std::printf("%s\n", LineAt(log, stalled).c_str());
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(game.Log().find("closer look 7 "), std::string::npos);
    } else {
        std::size_t at = log.find(announced);
        for (const auto& lines : report) {
            at = find(log, lines, at);
            ASSERT_NE(at, std::string::npos) << lines[0] << "\n" << log.substr(log.find(announced));
            std::printf("%.300s\n", LineAt(log, at).c_str());
        }
    }
    game.Signal(SIGKILL);
    game.Wait(30s);
    EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
}

} // namespace
} // namespace SystemRun
