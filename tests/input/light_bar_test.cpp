// The light bar following the game's style and warning reports.

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "input/controller.h"
#include "input/light_bar.h"

namespace {

constexpr std::uint32_t Red = Input::PackColor(255, 0, 0);
constexpr std::uint32_t Dark = 0;

std::uint32_t TickAndRead(Input::GameController& slot) {
    EXPECT_EQ(Input::LightBar::Tick(&slot, 0, 100), 100u);
    return slot.GetLightBarColor();
}

TEST(LightBar, FollowsTheReportsUntilStopped) {
    Input::GameController slot;
    slot.SetLightBarColor(Input::ColorBlue);
    // Before the first report the user's colour stays.
    EXPECT_EQ(TickAndRead(slot), Input::ColorBlue);

    Input::LightBar::Set(1, false);
    EXPECT_EQ(TickAndRead(slot), Input::PackColor(90, 170, 255));
    Input::LightBar::Set(2, false);
    EXPECT_EQ(TickAndRead(slot), Input::PackColor(255, 72, 0));

    // Warnings arriving often: three ticks red, three dark, then red again.
    std::vector<std::uint32_t> seen;
    for (int i = 0; i < 7; ++i) {
        Input::LightBar::Set(0, true);
        seen.push_back(TickAndRead(slot));
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{Red, Red, Red, Dark, Dark, Dark, Red}));

    // Reports stop: after 250 ms the style colour shows and the blinking starts over.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(TickAndRead(slot), Input::PackColor(255, 200, 90));
    Input::LightBar::Set(0, true);
    EXPECT_EQ(TickAndRead(slot), Red);

    // The input files' override still wins.
    slot.OverrideLightBar(1, 2, 3);
    Input::LightBar::Set(1, false);
    EXPECT_EQ(TickAndRead(slot), Input::PackColor(1, 2, 3));

    Input::LightBar::Stop();
    EXPECT_EQ(Input::LightBar::Tick(&slot, 0, 100), 0u);
}

} // namespace
