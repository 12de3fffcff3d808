// The mouse as a stick, as the gyro and as the touchpad, and the touchpad swipes.

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/input_mouse.h"
#include "input/input_test_support.h"

namespace {

using Frontend::InputGlue::MouseMotion;
using Frontend::InputGlue::MouseState;
using InputTest::Drain;
using testing::HasSubstr;

// The mouse sources are plain function pointers, so what they hand out lives in globals that SetUp
// clears for each test.
MouseMotion g_motion{};
int g_motion_reads = 0;
MouseState g_pointer{};

MouseMotion TakeMotion() {
    ++g_motion_reads;
    const MouseMotion taken = g_motion;
    // Taking clears the motion, as SDL_GetRelativeMouseState does, so one movement is not seen by
    // two ticks.
    g_motion = {};
    return taken;
}

MouseState Pointer() {
    return g_pointer;
}

// Drives MouseTick by hand on a slot of its own, apart from the ones GameControllers holds. Each
// test starts in MouseOff with the values SetUp gives, and many expected numbers below depend on
// them.
class MouseModeTest : public InputTest::InputTestBase {
protected:
    void SetUp() override {
        InputTestBase::SetUp();
        g_motion = {};
        g_motion_reads = 0;
        g_pointer = {};
        Input::SetMouseSources(&TakeMotion, &Pointer);
        Input::SetMouseMode(Input::MouseOff);
        Input::SetMouseJoystickStick(2);
        Input::SetMouseMovementParams(0.5f, 1.0f, 0.125f);
        Input::SetMouseSensitivity(1.0f, 1.0f, 1.0f);
        Input::SetMouseSpeed(1.0f);
        Input::SetMouseGyroHold(false);
        Input::SetMouseGyroRollMode(false);
        Input::SetTouchpadSwipeThreshold(15.0f);
        Input::SetTouchpadSwipeButtonDelay(200);
        slot.SetGamepad(nullptr);
    }
    void TearDown() override {
        // Switching swipes off lifts the finger of a running gesture, so it is done while slot
        // still exists; the fixture's members go after TearDown.
        Input::EnableTouchpadSwipe(false);
        Input::SetMouseSources(nullptr, nullptr);
        InputTestBase::TearDown();
    }

    void Tick(float dx = 0, float dy = 0) {
        // Replaces motion that no earlier tick took instead of adding to it. Without arguments the
        // mouse stands still.
        g_motion = {dx, dy};
        Input::MouseTick(&slot, 0, 33);
    }

    InputTest::ManualTime time;
    Input::GameController slot;
};

TEST_F(MouseModeTest, JoystickModeDeflectsTheStick) {
    Input::SetMouseMode(Input::MouseJoystick);
    struct Case {
        float dx, dy;
        int x, y;
    };
    // Motions of 1 and -2 both land 64 from the centre 128, half the range, while 500 is held at
    // the ends 0 and 255.
    const Case cases[] = {
        {1, 0, 192, 128},   {500, 0, 255, 128}, {-500, 0, 0, 128},
        {0, -2, 128, 64},   {0, 500, 128, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        Tick(c.dx, c.dy);
        EXPECT_EQ(slot.GetLastState().axes[2], c.x);
        EXPECT_EQ(slot.GetLastState().axes[3], c.y);
        EXPECT_FALSE(slot.GetLastState().smooth[2]);
    }
    // The first still tick centres; further ones write nothing.
    Tick();
    EXPECT_EQ(slot.GetLastState().axes[2], 128);
    EXPECT_EQ(slot.GetLastState().axes[3], 128);
    // Empties the buffer, which holds the centring, so the next check sees only the second still
    // tick.
    Drain(slot);
    Tick();
    EXPECT_TRUE(Drain(slot).empty());

    // Sensitivity and speed shape the motion; the left stick can be driven instead.
    Input::SetMouseJoystickStick(1);
    // With the first value at 0 small motions are no longer lifted to 64, and the sensitivities
    // 2.0 and 0.5 cancel out, so 40 gives 40 steps. Halving the speed then gives 20.
    Input::SetMouseMovementParams(0.0f, 1.0f, 0.0f);
    Input::SetMouseSensitivity(2.0f, 0.5f, 1.0f);
    Tick(40, 0);
    EXPECT_EQ(slot.GetLastState().axes[0], 128 + 40);
    Input::SetMouseSpeed(0.5f);
    Tick(40, 0);
    EXPECT_EQ(slot.GetLastState().axes[0], 128 + 20);
}

TEST_F(MouseModeTest, WithoutAStickNothingIsTaken) {
    Input::SetMouseMode(Input::MouseJoystick);
    Input::SetMouseJoystickStick(0);
    Drain(slot);
    Tick(10, 10);
    // Zero reads show that TakeMotion was not called. The counter is not reset below, so the last
    // check covers both ticks.
    EXPECT_EQ(g_motion_reads, 0);
    EXPECT_TRUE(Drain(slot).empty());
    // Off and Touchpad modes leave the motion to pile up in SDL too.
    Input::SetMouseMode(Input::MouseOff);
    Tick(10, 10);
    EXPECT_EQ(g_motion_reads, 0);
}

TEST_F(MouseModeTest, TheCameraFixWinsOverTheStick) {
    Input::SetMouseMode(Input::MouseJoystick);
    Input::AddMouseDelta(5, 5);
    // No take yet: motion is dropped.
    Input::TakeMouseDelta();
    Input::OnMouseMotion(3, -4);
    Input::OnMouseMotion(1, 1);
    // Motion adds up between takes: 3 + 1 is 4 and -4 + 1 is -3. The take also marks the delta as
    // in use, which keeps the stick at 128 in the next tick.
    EXPECT_EQ(Input::TakeMouseDelta(), std::make_pair(4.0f, -3.0f));
    EXPECT_TRUE(Input::MouseDeltaTakenRecently());
    Tick(50, 0);
    EXPECT_EQ(slot.GetLastState().axes[2], 128);
    // After 200 ms without a take the stick moves again and the motion is dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Input::MouseDeltaTakenRecently());
    Input::OnMouseMotion(3, 3);
    EXPECT_EQ(Input::TakeMouseDelta(), std::make_pair(0.0f, 0.0f));
    // The take just above counts as a recent one even though it returned zeros, so the 200 ms have
    // to pass again before the stick moves.
    std::this_thread::sleep_for(std::chrono::milliseconds(210));
    Tick(500, 0);
    EXPECT_EQ(slot.GetLastState().axes[2], 255);
}

TEST_F(MouseModeTest, GyroModeAndTheGyroHold) {
    Input::SetMouseMode(Input::MouseGyro);
    Tick(100, -50);
    slot.UpdateState();
    // Each part is the motion times -0.01, crossed over: dy -50 gives 0.5 about x and dx 100 gives
    // -1.0 about y. Roll mode below moves the dx part to z. The 9.81 on y is gravity.
    EXPECT_EQ(slot.GetLastState().angular_velocity, (Input::Vec3{0.5f, -1.0f, 0}));
    EXPECT_EQ(slot.GetLastState().acceleration, (Input::Vec3{0, 9.81f, 0}));
    Input::SetMouseGyroRollMode(true);
    Tick(100, -50);
    slot.UpdateState();
    EXPECT_EQ(slot.GetLastState().angular_velocity, (Input::Vec3{0.5f, 0, -1.0f}));
    Input::SetMouseGyroRollMode(false);

    // Joystick mode with the hold: the stick is centred first, then the mouse is the gyro.
    Input::SetMouseMode(Input::MouseJoystick);
    Tick(500, 0);
    EXPECT_EQ(slot.GetLastState().axes[2], 255);
    Input::SetMouseGyroHold(true);
    // One tick does both: the stick goes from 255 back to 128, and dy 100 becomes -1.0 about x.
    // Without the centring the stick would be left fully deflected during the hold.
    Tick(0, 100);
    slot.UpdateState();
    EXPECT_EQ(slot.GetLastState().axes[2], 128);
    EXPECT_EQ(slot.GetLastState().angular_velocity, (Input::Vec3{-1.0f, 0, 0}));
    // Letting go zeroes the gyro once.
    Input::SetMouseGyroHold(false);
    Tick();
    slot.UpdateState();
    EXPECT_EQ(slot.GetLastState().angular_velocity, (Input::Vec3{0, 0, 0}));
}

TEST_F(MouseModeTest, TouchpadModePointAndButtons) {
    Input::SetMouseMode(Input::MouseTouchpad);
    // The left button is the finger, the right one the click.
    g_pointer = {100, 100, 1u | 4u};
    Tick();
    EXPECT_TRUE(slot.GetLastState().touch[0].down);
    EXPECT_EQ(slot.GetLastState().buttons & Input::ButtonTouchpad, Input::ButtonTouchpad);
    g_pointer = {100, 100, 0};
    Tick();
    EXPECT_FALSE(slot.GetLastState().touch[0].down);

    struct Case {
        float x, y;
        int width, height;
        float px, py;
    };
    // The position is divided by the window size and held to 0..1: 320 / 1280 is 0.25, while 900 /
    // 720 would be 1.25 and gives 1.
    const Case cases[] = {
        {320, 180, 1280, 720, 0.25f, 0.25f},
        {-50, 900, 1280, 720, 0.0f, 1.0f},
        {5000, -1, 1280, 720, 1.0f, 0.0f},
        // No size, no position: the finger rests at the centre.
        {320, 180, 0, 720, 0.5f, 0.5f},
        {320, 180, 1280, 0, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " in " << c.width << "x"
                                        << c.height);
        const auto [px, py] = Input::PointerToTouchpad(c.x, c.y, c.width, c.height);
        EXPECT_FLOAT_EQ(px, c.px);
        EXPECT_FLOAT_EQ(py, c.py);
    }
}

TEST_F(MouseModeTest, DragsBecomeSwipesAndShortOnesTaps) {
    Input::EnableTouchpadSwipe(true);
    struct Case {
        float dx, dy;
        std::uint16_t x, y;
    };
    // A drag of exactly 15 is a swipe; 14.9 is a tap that stays at the centre 960, 470. Equal
    // parts move both axes, and -0.0f must count as no vertical movement.
    const Case cases[] = {
        {30, 0, 1728, 470},   {0, -30, 960, 94},   {-30, 0, 192, 470},
        {-30, -0.0f, 192, 470}, {20, 20, 1728, 846}, {15, 0, 1728, 470},
        {14.9f, 0, 960, 470},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        // Starting at 0, 0 makes the finger-up position equal to the drag. The gesture then moves
        // on with MouseTick, not with timers, so each step below is one tick.
        Input::TouchpadSwipeOnFingerDown(&slot, 0, 0);
        Input::TouchpadSwipeOnFingerUp(c.dx, c.dy);
        // Two ticks at the centre with the click, two at the end, the fifth lifts.
        for (int tick = 1; tick <= 2; ++tick) {
            Tick();
            EXPECT_EQ(slot.GetLastState().touch[0].x, 960);
            EXPECT_EQ(slot.GetLastState().buttons & Input::ButtonTouchpad, Input::ButtonTouchpad);
        }
        for (int tick = 3; tick <= 4; ++tick) {
            Tick();
            EXPECT_EQ(slot.GetLastState().touch[0].x, c.x);
            EXPECT_EQ(slot.GetLastState().touch[0].y, c.y);
            EXPECT_TRUE(slot.GetLastState().touch[0].down);
        }
        Tick();
        EXPECT_FALSE(slot.GetLastState().touch[0].down);
        EXPECT_EQ(slot.GetLastState().buttons & Input::ButtonTouchpad, 0u);
    }
    // A finger up without a finger down is nothing.
    Drain(slot);
    Input::TouchpadSwipeOnFingerUp(10, 10);
    Tick();
    EXPECT_TRUE(Drain(slot).empty());
}

TEST_F(MouseModeTest, NoFingerStaysDown) {
    Input::EnableTouchpadSwipe(true);
    Input::TouchpadSwipeOnFingerDown(&slot, 0, 0);
    Input::TouchpadSwipeOnFingerUp(100, 0);
    Tick();
    Tick();
    Tick();
    // After the third tick the finger is at the end point and still down; without this the check
    // that a new gesture lifts it would prove nothing.
    ASSERT_TRUE(slot.GetLastState().touch[0].down);
    // A new gesture lifts the running one at once.
    Input::TouchpadSwipeOnFingerDown(&slot, 0, 0);
    EXPECT_FALSE(slot.GetLastState().touch[0].down);
    EXPECT_EQ(slot.GetLastState().buttons & Input::ButtonTouchpad, 0u);

    // Switching the emulation off mid-gesture lifts the finger too.
    Input::TouchpadSwipeOnFingerUp(0, 100);
    Tick();
    ASSERT_TRUE(slot.GetLastState().touch[0].down);
    Input::EnableTouchpadSwipe(false);
    EXPECT_FALSE(slot.GetLastState().touch[0].down);
    EXPECT_EQ(slot.GetLastState().buttons & Input::ButtonTouchpad, 0u);
    EXPECT_THAT(LoggedLine("Touchpad swipe emulation disabled"), HasSubstr("[Input] <Info>"));
    // Switched on again, nothing of the old gesture comes back.
    Input::EnableTouchpadSwipe(true);
    for (int i = 0; i < 6; ++i) {
        Tick();
    }
    EXPECT_FALSE(slot.GetLastState().touch[0].down);
}

TEST_F(MouseModeTest, ButtonSwipes) {
    // Neither the number 4 nor a null slot may start a swipe.
    Input::TriggerButtonSwipe(&slot, 4);
    Input::TriggerButtonSwipe(nullptr, 0);
    EXPECT_FALSE(slot.GetLastState().touch[0].down);

    Input::SetTouchpadSwipeButtonDelay(0);
    Input::TriggerButtonSwipe(&slot, 3);
    ASSERT_FALSE(time.Started().empty());
    // A delay of 0 is raised to 1 ms for the timer.
    EXPECT_EQ(time.Started().back(), 1u);
    Input::SetTouchpadSwipeButtonDelay(200);
    time.Advance(200);
    EXPECT_FALSE(slot.GetLastState().touch[0].down);

    Input::TriggerButtonSwipe(&slot, 3);
    EXPECT_TRUE(slot.GetLastState().touch[0].down);
    EXPECT_EQ(slot.GetLastState().touch[0].x, 960);
    // A second request while one runs is dropped.
    Input::TriggerButtonSwipe(&slot, 0);
    // At 199 ms the finger is still at the centre, at 200 it jumps from 960 to 1440, and 100 ms
    // later it lifts. Landing at 1440 also shows that request 0 did not replace 3.
    time.Advance(199);
    EXPECT_EQ(slot.GetLastState().touch[0].x, 960);
    time.Advance(1);
    EXPECT_EQ(slot.GetLastState().touch[0].x, 1440);
    time.Advance(100);
    EXPECT_FALSE(slot.GetLastState().touch[0].down);
    EXPECT_EQ(slot.GetLastState().buttons & Input::ButtonTouchpad, 0u);
    // Nothing left waiting means the callbacks returned 0; another value would have put the timer
    // back.
    EXPECT_EQ(time.Pending(), 0u);
}

TEST_F(MouseModeTest, AButtonSwipeWithoutTimersLetsGo) {
    struct Case {
        int failing_start;
        std::uint16_t last_x;
    };
    // The first timer failing releases at the centre; the second, at the end point.
    for (const Case c : {Case{1, 960}, Case{2, 480}}) {
        SCOPED_TRACE(c.failing_start);
        // Only the first case fails the start made inside TriggerButtonSwipe, which then lets go
        // before any time passes.
        time.FailStarts(c.failing_start == 1);
        Input::TriggerButtonSwipe(&slot, 2);
        // In the second case the first timer is already waiting, so this fails the start its
        // callback makes at 200 ms. The finger has reached 480 by then and lifts there, where a
        // working timer would hold it until 300 ms.
        time.FailStarts(true);
        time.Advance(200);
        time.FailStarts(false);
        EXPECT_FALSE(slot.GetLastState().touch[0].down);
        EXPECT_EQ(slot.GetLastState().touch[0].x, c.last_x);
        EXPECT_EQ(slot.GetLastState().buttons & Input::ButtonTouchpad, 0u);
        // Not busy any more: the next swipe runs.
        Input::TriggerButtonSwipe(&slot, 0);
        EXPECT_TRUE(slot.GetLastState().touch[0].down);
        time.Advance(300);
        EXPECT_FALSE(slot.GetLastState().touch[0].down);
    }
    EXPECT_THAT(LoggedLine("TriggerButtonSwipe: SDL_AddTimer failed, releasing immediately"),
                HasSubstr("[Input] <Error>"));
}

} // namespace
