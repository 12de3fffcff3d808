// The stand-in game's photo mode in the real program: D-pad up ("1") opens it, cross ("space")
// takes a photo: the photo mode's palette item draws the frame into the photo object's target,
// which the renderer reads back and hands to the photo mode's encoder; circle ("r") leaves photo
// mode with the game running on. And the game's scripted timer at 60 frames a second: it still
// moves 30 steps a second.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <thread>

#include "system/system_test.h"

namespace SystemRun {
namespace {

class PhotoRun : public SystemTest {};

bool Sky(Rgb c) {
    return c.b > c.r + 40;
}

// The first row from the top of the column at share `x` of `area` that is not sky: the
// horizon there; -1 when the column is all sky.
int HorizonAt(const Picture& picture, Rect area, double x) {
    const int column = area.x + static_cast<int>(x * area.width);
    for (int y = area.y; y < area.y + area.height; ++y) {
        if (!Sky(picture.At(column, y))) {
            return y - area.y;
        }
    }
    return -1;
}

struct Horizon {
    int left = -1;
    int right = -1;

    bool Seen() const {
        return left > 0 && right > 0;
    }
    int Slope() const {
        return right - left;
    }
};

Horizon HorizonOf(const Picture& picture, Rect area) {
    return {HorizonAt(picture, area, 0.2), HorizonAt(picture, area, 0.8)};
}

// Shots of the window until the horizon is seen and `wanted` holds; the last one.
std::optional<Picture> ShotUntil(const Screen& screen, const Window& window,
                                 const std::string& name, bool (*wanted)(const Horizon&),
                                 Horizon& horizon) {
    std::optional<Picture> shot;
    for (int i = 0; i < 100; ++i) {
        shot = screen.Shot(name);
        if (!shot) {
            break;
        }
        horizon = HorizonOf(*shot, window.rect);
        if (horizon.Seen() && wanted(horizon)) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    std::printf("%s: horizon at rows %d and %d\n", name.c_str(), horizon.left, horizon.right);
    return shot;
}

bool Level(const Horizon& h) {
    return std::abs(h.Slope()) <= 4;
}

// A key held over a few of the game's frames: the game reads the pad's state once a frame.
bool Press(const Screen& screen, const std::string& key) {
    if (!screen.KeyDown(key)) {
        return false;
    }
    std::this_thread::sleep_for(200ms);
    return screen.KeyUp(key);
}

TEST_F(PhotoRun, PhotoModesPhotoIsDrawnReadBackAndHandedToTheEncoder) {
    Screen screen(1280, 800, TestName());
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
    const auto window = screen.FindWindow(GameWindow);
    ASSERT_TRUE(window) << game.Stderr() << game.Log();
    ASSERT_TRUE(game.WaitForLog("Orvane: first frame drawn")) << game.Log();
    Horizon horizon;
    ASSERT_TRUE(ShotUntil(screen, *window, "level", &Level, horizon));
    ASSERT_TRUE(horizon.Seen()) << "no floor under the sky";
    EXPECT_TRUE(Level(horizon)) << "the camera is not level before photo mode";

    ASSERT_TRUE(Press(screen, "1"));
    std::this_thread::sleep_for(500ms);

    // The photo: the palette item draws the frame into the photo object's target, the renderer
    // reads that target back at 1024 x 1024 and hands it to the encoder when the game encodes.
    ASSERT_TRUE(Press(screen, "space"));
    ASSERT_TRUE(game.WaitForLog("Orvane photo: drawn into target 2, the frame from ", 30s))
        << game.Log();
    ASSERT_TRUE(game.WaitForLog("read back, 1024x1024", 30s)) << game.Log();
    // The game encodes 4 s after the shot.
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(game.Log().find("no photo drawn for the encoder"), std::string::npos)
        << "the encoder did not get the photo\n" << game.Log();

    // Circle leaves photo mode: the game draws on, and a second cross draws no photo.
    ASSERT_TRUE(Press(screen, "r"));
    std::this_thread::sleep_for(1s);
    const std::size_t drawn = Count(game.Log(), "Orvane photo: drawn into target");
    ASSERT_TRUE(Press(screen, "space"));
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(ShotUntil(screen, *window, "left", &Level, horizon));
    EXPECT_TRUE(horizon.Seen() && Level(horizon)) << "no world after photo mode";
    EXPECT_EQ(Count(game.Log(), "Orvane photo: drawn into target"), drawn)
        << "a photo outside photo mode";

    game.Signal(SIGTERM);
    EXPECT_EQ(game.Wait(30s), 0);
    EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
}

struct TimerReport {
    long frames = 0;
    long steps = 0; // thousandths of a step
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
            std::sscanf(line.c_str() + at, "release timer: %ld frames %ld steps in %ld ms",
                        &r.frames, &r.steps, &r.ms) == 3) {
            reports.push_back(r);
        }
    }
    return reports;
}

class FrameRateRun : public SystemTest {};

// At 60 frames a second the frame-rate fixes go in without a refusal, the game runs above 30,
// and the script's timer constant, rewritten every frame to its share of a 30 fps step, keeps
// the timer at 30 steps a second; untouched it would count the frames.
TEST_F(FrameRateRun, AtSixtyFramesTheScriptedTimerKeepsThirtyStepsASecond) {
    Screen screen(1280, 800, TestName());
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    user.Configure({{"Orvane", {{"frame_rate", 60}}}});
    Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
    ASSERT_TRUE(screen.FindWindow(GameWindow)) << game.Stderr() << game.Log();
    ASSERT_TRUE(game.WaitForLog("Orvane: first frame drawn")) << game.Log();
    // The pace once the first frames' pipeline builds are behind, over at least 8 s.
    std::vector<TimerReport> reports;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 60s) {
        reports = TimerReports(game.Log());
        if (reports.size() >= 2) {
            const auto first = std::find_if(reports.begin(), reports.end(),
                                            [](const TimerReport& r) { return r.ms >= 4000; });
            if (first != reports.end() && reports.back().ms - first->ms >= 8000) {
                break;
            }
        }
        std::this_thread::sleep_for(250ms);
    }
    const auto first = std::find_if(reports.begin(), reports.end(),
                                    [](const TimerReport& r) { return r.ms >= 4000; });
    ASSERT_NE(first, reports.end()) << game.Log();
    const TimerReport& last = reports.back();
    ASSERT_GE(last.ms - first->ms, 8000) << game.Log();
    const double seconds = (last.ms - first->ms) / 1000.0;
    const double rate = (last.frames - first->frames) / seconds;
    const double pace = (last.steps - first->steps) / 1000.0 / seconds;
    std::printf("%.1f frames a second, the timer at %.2f steps a second over %.1f s\n", rate,
                pace, seconds);
    EXPECT_GT(rate, 36.0) << "the game does not run above 30";
    EXPECT_GT(pace, 27.0);
    EXPECT_LT(pace, 31.5);

    const std::string log = game.Log();
    for (const std::string_view refused : {"not the expected code", "no room for", "did not go in",
                                           "could not be hooked"}) {
        EXPECT_EQ(log.find(refused), std::string::npos) << refused << "\n" << log;
    }
    EXPECT_TRUE(game.WaitForLog("Orvane frame rate: ", 30s)) << log;
    game.Signal(SIGTERM);
    EXPECT_EQ(game.Wait(30s), 0);
    EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
}

} // namespace
} // namespace SystemRun
