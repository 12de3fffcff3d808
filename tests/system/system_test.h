// What every system test does first: it needs the synthetic release and the X tools.
#pragma once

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

} // namespace SystemRun
