/*
 * Checks how the launcher turns raw display reports into the lists it offers: numbered displays,
 * then sizes with whole refresh rates in ascending order. The fixture registers a fake
 * DisplaySource, and tests swap its callbacks between calls to change what the platform reports.
 * WithMode is tested on plain data, since it only merges a stored mode into a list already made.
 * The last test runs against the machine's own displays and is skipped where video cannot start.
 */
#include "launcher/qt/display_lists.h"

#include <tuple>

#include <gtest/gtest.h>

#include "launcher/qt/setup_tab_fixture.h"
#include "sdl_window/render_glue.h"

namespace {

using namespace Orvane::Launcher;

class DisplayListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = LauncherTest::FakeDisplays();
        // Registers the address of the member, so a callback replaced later in a test is used by
        // the next list call without registering again.
        SetDisplaySource(&source);
    }
    void TearDown() override {
        // The source dies with the fixture, so the pointer is cleared first; tests outside the
        // fixture then do not meet the fake.
        SetDisplaySource(nullptr);
    }
    DisplaySource source;
};

TEST_F(DisplayListsTest, ADisplayWithoutBoundsIsLeftOutAndTheOthersKeepTheirNumbers) {
    const std::vector<DisplayEntry> list = ListDisplays();
    // Labels are numbered by place in the platform's report, not in this list: the second entry is
    // still called 3 because the display left out keeps its number.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].label, "1 (A)");
    EXPECT_EQ(list[0].id, 10u);
    EXPECT_FALSE(list[0].primary);
    // No name: empty parentheses.
    EXPECT_EQ(list[1].label, "3 ()");
    EXPECT_EQ(list[1].x, 1920);
    EXPECT_EQ(list[1].width, 2560);
    EXPECT_TRUE(list[1].primary);
    // A failed query, as opposed to an empty report, also gives an empty list.
    source.displays = [] { return std::optional<std::vector<std::uint32_t>>{}; };
    EXPECT_TRUE(ListDisplays().empty());
}

TEST_F(DisplayListsTest, ModesRoundTheirRatesCollapseAndKeepTheLimits) {
    const DisplayModes modes = ListDisplayModes(10);
    ASSERT_EQ(modes.resolutions.size(), 2u);
    EXPECT_EQ(modes.resolutions[0].width, 1280);
    EXPECT_EQ(modes.resolutions[0].rates, std::vector<std::int32_t>{60});
    EXPECT_EQ(modes.resolutions[1].width, 1920);
    // 59.94 and 60 are one 60; 1.2 Hz rounds below the floor.
    EXPECT_EQ(modes.resolutions[1].rates, (std::vector<std::int32_t>{60, 144}));
    EXPECT_EQ(modes.current.width, 1920);
    EXPECT_EQ(modes.current.rate, 60);

    // A 640 x 480 desktop stays the current mode without being listed.
    source.modes = [](std::uint32_t) { return std::vector<DisplaySource::Mode>{}; };
    source.current = [](std::uint32_t) -> std::optional<DisplaySource::Mode> {
        return DisplaySource::Mode{640, 480, 59.94f};
    };
    // The current mode skips the size limit but not the rounding: 640 x 480 at 59.94 is kept as
    // the current mode with rate 60.
    const DisplayModes small = ListDisplayModes(10);
    EXPECT_TRUE(small.resolutions.empty());
    EXPECT_EQ(small.current.width, 640);
    EXPECT_EQ(small.current.rate, 60);
    // No current mode: zeros.
    source.current = [](std::uint32_t) { return std::optional<DisplaySource::Mode>{}; };
    EXPECT_EQ(ListDisplayModes(10).current.width, 0);
}

TEST_F(DisplayListsTest, ADisplayThatReportsNoRateListsItsModesWithTheRateUnknown) {
    // Xvfb and virtual outputs report 0 Hz for every mode, the current one included.
    source.modes = [](std::uint32_t) {
        return std::vector<DisplaySource::Mode>{
            {1920, 1080, 0.0f}, {1280, 720, 0.0f}, {1280, 720, 60.0f}, {640, 480, 0.0f}};
    };
    source.current = [](std::uint32_t) -> std::optional<DisplaySource::Mode> {
        return DisplaySource::Mode{1600, 900, 0.0f};
    };
    // Worked through: 640 x 480 is too small and drops out, the two 1280 x 720 entries merge into
    // rates 0 and 60, and the current 1600 x 900 is added between the others. A rate of exactly 0
    // means unknown and is kept, unlike the 1.2 Hz of the test before.
    const DisplayModes modes = ListDisplayModes(10);
    ASSERT_EQ(modes.resolutions.size(), 3u);
    EXPECT_EQ(modes.resolutions[0].width, 1280);
    EXPECT_EQ(modes.resolutions[0].rates, (std::vector<std::int32_t>{0, 60}));
    // The current mode is kept though the platform does not list it.
    EXPECT_EQ(modes.resolutions[1].width, 1600);
    EXPECT_EQ(modes.resolutions[1].rates, std::vector<std::int32_t>{0});
    EXPECT_EQ(modes.resolutions[2].width, 1920);
    EXPECT_EQ(modes.current.width, 1600);
    EXPECT_EQ(modes.current.rate, 0);
}

TEST(DisplayListsKept, AStoredModeJoinsTheListInOrder) {
    const DisplayModes display{{{1280, 720, {60}}, {1920, 1080, {60, 144}}}, {1920, 1080, 60}};
    using Sizes = std::vector<std::tuple<std::int32_t, std::int32_t, std::vector<std::int32_t>>>;
    struct Case {
        const char* name;
        ModeSize kept;
        Sizes listed;
    };
    // Sizes are ordered by width and then height, so 1280 x 1024 follows 1280 x 720. A stored size
    // below the display limits is still added. A rate of -1 adds the size with no rates, while a
    // width of 0 or a height of -1 leaves the list as it was.
    const Case cases[] = {
        {"listed already", {1920, 1080, 144}, {{1280, 720, {60}}, {1920, 1080, {60, 144}}}},
        {"a size between",
         {1600, 900, 75},
         {{1280, 720, {60}}, {1600, 900, {75}}, {1920, 1080, {60, 144}}}},
        {"first", {1024, 768, 0}, {{1024, 768, {0}}, {1280, 720, {60}}, {1920, 1080, {60, 144}}}},
        {"last",
         {2560, 1440, 165},
         {{1280, 720, {60}}, {1920, 1080, {60, 144}}, {2560, 1440, {165}}}},
        {"same width, taller",
         {1280, 1024, 60},
         {{1280, 720, {60}}, {1280, 1024, {60}}, {1920, 1080, {60, 144}}}},
        // The stored 0 lets the display choose: it stays 0 beside the rates the size has.
        {"a rate the size lacks", {1920, 1080, 0}, {{1280, 720, {60}}, {1920, 1080, {0, 60, 144}}}},
        {"a rate between", {1920, 1080, 75}, {{1280, 720, {60}}, {1920, 1080, {60, 75, 144}}}},
        {"below the display limits",
         {640, 480, 60},
         {{640, 480, {60}}, {1280, 720, {60}}, {1920, 1080, {60, 144}}}},
        {"no rate", {1600, 900, -1}, {{1280, 720, {60}}, {1600, 900, {}}, {1920, 1080, {60, 144}}}},
        {"no size", {0, 720, 60}, {{1280, 720, {60}}, {1920, 1080, {60, 144}}}},
        {"no height", {1280, -1, 60}, {{1280, 720, {60}}, {1920, 1080, {60, 144}}}},
    };
    for (const Case& c : cases) {
        const DisplayModes kept = WithMode(display, c.kept);
        Sizes listed;
        for (const Resolution& r : kept.resolutions) {
            listed.emplace_back(r.width, r.height, r.rates);
        }
        EXPECT_EQ(listed, c.listed) << c.name;
        // Merging a stored mode must not change which mode the display is in now.
        EXPECT_EQ(kept.current.width, 1920) << c.name;
    }
    // A display without modes offers the stored one alone.
    EXPECT_EQ(WithMode({}, {1280, 720, 60}).resolutions.size(), 1u);
}

TEST(DisplayListsPlatform, TheRealDisplaysAreListedWithTheirModes) {
    // Machines without a display server, such as build hosts, cannot start video; skipping returns
    // here, so StopVideo below runs only after a successful start.
    if (!Frontend::RenderGlue::StartVideo()) {
        GTEST_SKIP() << "no video: " << Frontend::RenderGlue::LastError();
    }
    const std::vector<DisplayEntry> list = ListDisplays();
    ASSERT_FALSE(list.empty());
    EXPECT_TRUE(list[0].primary);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(list[0].label.rfind("1 (", 0), 0u);
    const DisplayModes modes = ListDisplayModes(list[0].id);
    EXPECT_GT(modes.current.width, 0);
    for (const Resolution& resolution : modes.resolutions) {
        // The limits apply to listed sizes; the current mode above is only required to have a
        // width.
        EXPECT_GE(resolution.width, 800);
        EXPECT_GE(resolution.height, 600);
        EXPECT_TRUE(std::is_sorted(resolution.rates.begin(), resolution.rates.end()));
    }
    Frontend::RenderGlue::StopVideo();
}

} // namespace
