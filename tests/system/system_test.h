// What every system test does first: it needs the synthetic release and the X tools.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "system/harness/system_run.h"

namespace SystemRun {

class SystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The release comes with the test build: without it the build is broken.
        ASSERT_FALSE(TheRelease().folder.empty())
            << "the test build wrote no synthetic release to " << ORVANE_SYNTHETIC_RELEASE;
        for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "import", "pngcheck"}) {
            if (!HaveTool(tool)) {
                GTEST_SKIP() << tool << " is missing: ./scripts/install-deps.sh installs it";
            }
        }
    }

    // The name of the running test, for its screenshot folder.
    static std::string TestName() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string{info->test_suite_name()} + "." + info->name();
    }
};

// The game window's name, and the name of the program's message boxes and launcher.
inline constexpr const char* GameWindow = "Quillon™";
inline constexpr const char* BoxOrLauncher = "Quillon";

// A rectangle of `window` in root coordinates, given inside the window.
inline Rect Inside(const Window& window, int x, int y, int width, int height) {
    return {window.rect.x + x, window.rect.y + y, width, height};
}

// The game's 1920x1080 picture fitted into the window, its aspect kept.
struct Fit {
    double scale = 1.0;
    int x = 0;
    int y = 0;
};

inline Fit FitOf(const Window& window) {
    Fit fit;
    fit.scale = std::min(window.rect.width / 1920.0, window.rect.height / 1080.0);
    fit.x = window.rect.x + static_cast<int>((window.rect.width - 1920.0 * fit.scale) / 2);
    fit.y = window.rect.y + static_cast<int>((window.rect.height - 1080.0 * fit.scale) / 2);
    return fit;
}

// A rectangle of the layout, on the screen.
inline Rect Layout(const Fit& fit, double left, double top, double right, double bottom) {
    const int x = fit.x + static_cast<int>(left * fit.scale + 0.5);
    const int y = fit.y + static_cast<int>(top * fit.scale + 0.5);
    return {x, y, std::max(1, static_cast<int>(right * fit.scale + 0.5) + fit.x - x),
            std::max(1, static_cast<int>(bottom * fit.scale + 0.5) + fit.y - y)};
}

// Shots until `seen` holds for one (the overlay draws on its own thread, the renderer's pictures
// come as a loaded machine allows, textures are converted a few frames after first use) or the
// limit has passed; the last shot.
inline std::optional<Picture> ShotUntil(const Screen& screen, const std::string& name,
                                        const std::function<bool(const Picture&)>& seen,
                                        std::chrono::seconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<Picture> shot;
    while (true) {
        shot = screen.Shot(name);
        if (!shot || seen(*shot) || std::chrono::steady_clock::now() > deadline) {
            return shot;
        }
        std::this_thread::sleep_for(100ms);
    }
}

// The shares of the rectangle's pixels that are the stand-in box's orange and its blue.
struct CheckShares {
    double orange = 0.0;
    double blue = 0.0;
};
inline CheckShares CheckColours(const Picture& picture, Rect r) {
    int orange = 0, blue = 0, all = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            const Rgb c = picture.At(x, y);
            orange += c.r > c.b + 40 && c.r > c.g;
            blue += c.b > c.r + 40;
            ++all;
        }
    }
    if (all == 0) {
        return {};
    }
    return {static_cast<double>(orange) / all, static_cast<double>(blue) / all};
}

// The game's window once the program says it drew its first frame; nothing, with the program's
// output and log as a failure, when either does not come.
inline std::optional<Window> WindowOfFirstFrame(const Screen& screen, Program& game) {
    auto window = screen.FindWindow(GameWindow);
    if (!window) {
        ADD_FAILURE() << "no game window\n" << game.Stderr() << game.Log();
        return std::nullopt;
    }
    if (!game.WaitForLog("Orvane: first frame drawn")) {
        ADD_FAILURE() << "no first frame\n" << game.Log();
        return std::nullopt;
    }
    return window;
}

// The one screenshot (F12) in the user's folder; nothing, with a failure, when there is not
// exactly one or it does not load.
inline std::optional<Picture> OnlyScreenshot(const UserFolder& user) {
    std::vector<fs::path> saved;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(user.Root() / "screenshots", error)) {
        saved.push_back(entry.path());
    }
    if (saved.size() != 1) {
        ADD_FAILURE() << saved.size() << " screenshots saved, not one " << error.message();
        return std::nullopt;
    }
    auto png = Picture::Load(saved[0]);
    if (!png) {
        ADD_FAILURE() << saved[0] << " does not load";
    }
    return png;
}

// The seconds play_time.txt holds for the release; -1 without its line.
inline int PlayedSeconds(const UserFolder& user) {
    const std::string text = ::Test::ReadFile(user.Root() / "play_time.txt");
    std::smatch found;
    const std::regex line{TheRelease().TitleId() + " ([0-9]+):([0-9]{2}):([0-9]{2}) [0-9]+\n"};
    if (!std::regex_search(text, found, line)) {
        return -1;
    }
    return std::stoi(found[1]) * 3600 + std::stoi(found[2]) * 60 + std::stoi(found[3]);
}

// A key held over a few of the game's frames: the game reads the pad's state once a frame.
inline bool Press(const Screen& screen, const std::string& key) {
    if (!screen.KeyDown(key)) {
        return false;
    }
    std::this_thread::sleep_for(200ms);
    return screen.KeyUp(key);
}

// A colour seen, on the test's output.
inline void PrintColour(const char* what, Rgb c) {
    std::printf("%s: %d %d %d\n", what, c.r, c.g, c.b);
}

} // namespace SystemRun
