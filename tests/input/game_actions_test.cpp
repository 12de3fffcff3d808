// The game's actions that are moves, not buttons: evade and slide on one key, the three kinds of
// style change and the photo touches, timed step by step.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/game_functions.h"
#include "input/input_engine_support.h"

namespace {

using testing::HasSubstr;

constexpr std::uint32_t R2 = Input::ButtonR2;
constexpr std::uint32_t L2 = Input::ButtonL2;

class GameActionTest : public InputTest::EngineTest {
protected:
    std::uint32_t Triggers() {
        return Pad().buttons & (L2 | R2);
    }
};

TEST_F(GameActionTest, ATapEvadesAndAHoldSlides) {
    Parse("");
    ASSERT_TRUE(Input::EvadeSharesL2());
    // A tap: R2 for 80 ms from the release.
    Key(SDLK_LSHIFT, true);
    time.Advance(100);
    EXPECT_EQ(Triggers(), 0u);
    Key(SDLK_LSHIFT, false);
    EXPECT_EQ(Triggers(), R2);
    EXPECT_EQ(Pad().axis_target[5], 255);
    time.Advance(79);
    EXPECT_EQ(Triggers(), R2);
    time.Advance(1);
    EXPECT_EQ(Triggers(), 0u);
    time.Advance(200);

    // A hold: L2 from 200 ms on until the release, and no R2.
    Key(SDLK_LSHIFT, true);
    time.Advance(199);
    EXPECT_EQ(Triggers(), 0u);
    time.Advance(1);
    EXPECT_EQ(Triggers(), L2);
    time.Advance(100);
    Key(SDLK_LSHIFT, false);
    EXPECT_EQ(Triggers(), 0u);
    time.Advance(300);
    EXPECT_EQ(Triggers(), 0u);
}

TEST_F(GameActionTest, EvadeSwipesInTheTouchControlTypes) {
    Parse("qln_vell_slide = q\n");
    ASSERT_FALSE(Input::EvadeSharesL2());
    Input::SetControlType(1);
    // Left stick held left: the flick goes left.
    Key(SDLK_a, true);
    Key(SDLK_LSHIFT, true);
    EXPECT_EQ(Pad().touch[0], (Input::TouchPoint{Pad().touch[0].id, true, 960, 470}));
    time.Advance(200);
    EXPECT_EQ(Pad().touch[0].x, 480);
    Key(SDLK_LSHIFT, false);
    time.Advance(100);
    EXPECT_FALSE(Pad().touch[0].down);
    EXPECT_EQ(Triggers(), 0u);

    // Control type 0: R2 for as long as the key is held.
    Input::SetControlType(0);
    Key(SDLK_LSHIFT, true);
    EXPECT_EQ(Triggers(), R2);
    Key(SDLK_LSHIFT, false);
    EXPECT_EQ(Triggers(), 0u);
    // A type above 4 is ignored.
    Input::SetControlType(7);
    Key(SDLK_LSHIFT, true);
    EXPECT_EQ(Triggers(), R2);
}

TEST_F(GameActionTest, RTwoUntilTheStyleArrives) {
    Parse("");
    Input::SetControlTypeAndStyle(1, 2);
    Wheel(1, false);
    Wheel(1, true);
    const std::uint64_t start = time.NowMs();
    std::vector<std::pair<std::uint64_t, bool>> changes;
    bool held = false;
    for (int ms = 0; ms < 600; ++ms) {
        time.Advance(1);
        const bool now_held = (Triggers() & R2) != 0;
        if (now_held != held) {
            changes.push_back({time.NowMs() - start, now_held});
            held = now_held;
        }
    }
    const std::vector<std::pair<std::uint64_t, bool>> expected{
        {1, true}, {81, false}, {231, true}, {311, false}};
    EXPECT_EQ(changes, expected);

    // Once the game reports the style, the taps stop.
    Wheel(1, false);
    Wheel(1, true);
    time.Advance(1);
    EXPECT_EQ(Triggers(), R2);
    Input::SetControlTypeAndStyle(1, 1);
    time.Advance(300);
    EXPECT_EQ(Triggers(), 0u);
    EXPECT_EQ(time.Pending(), 0u);
}

TEST_F(GameActionTest, RTwoWithAStickOrAButton) {
    Parse("");
    Input::SetControlType(2);
    // Released within 50 ms: R2 alone.
    Wheel(-1, false);
    EXPECT_EQ(Triggers(), R2);
    time.Advance(30);
    Wheel(-1, true);
    EXPECT_EQ(Triggers(), 0u);
    time.Advance(50);
    EXPECT_EQ(Pad().axis_target[1], 128);

    // Held: the left stick goes down from 50 ms, and back to the keys' value at the release.
    Key(SDLK_w, true);
    Wheel(-1, false);
    time.Advance(50);
    EXPECT_EQ(Pad().axis_target[1], 255);
    Wheel(-1, true);
    EXPECT_EQ(Triggers(), 0u);
    EXPECT_EQ(Pad().axis_target[1], 1);

    // Type 4: triangle for lunar.
    Input::SetControlType(4);
    Wheel(1, false);
    time.Advance(50);
    EXPECT_EQ(Pad().buttons & (R2 | 0x1000), R2 | 0x1000);
    Wheel(1, true);
    EXPECT_EQ(Pad().buttons & (R2 | 0x1000), 0u);
}

TEST_F(GameActionTest, TouchStylesOfControlTypeZero) {
    Parse("");
    MouseButton(SDL_BUTTON_MIDDLE, true);
    EXPECT_EQ(Pad().touch[0], (Input::TouchPoint{Pad().touch[0].id, true, 960, 470}));
    EXPECT_EQ(Pad().buttons & Input::ButtonTouchpad, Input::ButtonTouchpad);
    time.Advance(500);
    EXPECT_TRUE(Pad().touch[0].down);
    MouseButton(SDL_BUTTON_MIDDLE, false);
    EXPECT_FALSE(Pad().touch[0].down);
    // Jupiter: a flick down.
    Wheel(-1, false);
    time.Advance(200);
    EXPECT_EQ(Pad().touch[0].y, static_cast<std::uint16_t>(0.75f * 941));
}

TEST_F(GameActionTest, PhotoTouchesOnlyInPhotoMode) {
    bool in_photo = false;
    Input::Neighbours::Hooks hooks;
    hooks.in_photo_mode = [&] { return in_photo; };
    Input::Neighbours::Set(hooks);
    Parse("");
    Key(SDLK_LEFTBRACKET, true);
    EXPECT_FALSE(Pad().touch[0].down);
    Key(SDLK_LEFTBRACKET, false);
    in_photo = true;
    Key(SDLK_RIGHTBRACKET, true);
    EXPECT_EQ(Pad().touch[0], (Input::TouchPoint{Pad().touch[0].id, true, 1680, 823}));
    EXPECT_EQ(Pad().buttons & Input::ButtonTouchpad, Input::ButtonTouchpad);
    Key(SDLK_RIGHTBRACKET, false);
    EXPECT_FALSE(Pad().touch[0].down);
}

TEST_F(GameActionTest, WithoutTimersTheGestureIsCutShort) {
    Parse("");
    time.FailStarts(true);
    Key(SDLK_LSHIFT, true);
    EXPECT_THAT(LoggedLine("Orvane: no timer for the Evade and Vell Slide key"),
                HasSubstr("[Input] <Error>"));
    time.Advance(300);
    // No slide without the check; the evade still happens at the release.
    EXPECT_EQ(Triggers(), 0u);
    Key(SDLK_LSHIFT, false);
    EXPECT_EQ(Triggers(), R2);

    Input::SetControlType(2);
    Wheel(1, false);
    EXPECT_THAT(LoggedLine("Orvane: no timer for a style change"), HasSubstr("[Input] <Error>"));
}

} // namespace
