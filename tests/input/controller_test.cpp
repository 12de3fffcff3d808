/*
 * Tests the set of controller slots first, for sharing, bounds and a single instance, and then the
 * state of one slot. In the slot tests, setters change the live state and may push a copy into a
 * ring, which ReadStates and Drain empty, while GetLastState shows the newest state. Smoothing,
 * gyro, orientation and simulated motion move on when UpdateState runs, so those tests advance the
 * manual clock first and then update. The settings object is shared between tests, which is why
 * the fixture puts its values back.
 */
#include <cmath>
#include <csignal>
#include <limits>
#include <memory>
#include <optional>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "input/controller.h"
#include "input/input_test_support.h"
#include "support/crash_test_support.h"
#include "support/test_support.h"

namespace {

using testing::HasSubstr;
using testing::KilledBySignal;

TEST(GameControllers, FiveDistinctSlotsSharedByCopies) {
    const Input::GameControllers slots;
    std::set<Input::GameController*> seen;
    for (std::size_t i = 0; i < Input::GameControllers::SlotCount; ++i) {
        ASSERT_NE(slots[i], nullptr);
        // A set drops repeated pointers, so five entries at the end prove that no two slots name
        // the same controller.
        seen.insert(slots[i]);
    }
    EXPECT_EQ(seen.size(), 5u);

    // A copy (the window keeps one) names the same controllers, it makes none of its own.
    const Input::GameControllers copy = slots;
    for (std::size_t i = 0; i < Input::GameControllers::SlotCount; ++i) {
        EXPECT_EQ(copy[i], slots[i]);
    }
}

TEST(GameControllers, IndexPastTheLastSlotIsFatal) {
    const Input::GameControllers slots;
    EXPECT_NE(slots[4], nullptr);

    ::Test::TempDir dir;
    // The statement runs in a child process, so the trap, the disabled core dumps and the started
    // log do not reach the test process. What comes back is the exit signal and the log file on
    // disk, which is read afterwards.
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            ::Test::StartLogIn(dir.path());
            static_cast<void>(slots[5]);
        },
        KilledBySignal(SIGTRAP), "");
    EXPECT_THAT(::Test::ReadFile(dir / "log.txt"),
                HasSubstr("Index 5 is out of bounds for GameControllers!"));
}

TEST(GameControllers, OneInstanceWhoeverAsksFirst) {
    constexpr int Threads = 8;
    // The latch holds the threads until all eight have arrived, so their first calls overlap as
    // closely as possible. Its count must equal the number of threads: with fewer arrivals, none
    // would get past it.
    std::latch start{Threads};
    std::vector<Input::GameControllers*> got(Threads);
    std::vector<std::jthread> threads;
    for (int i = 0; i < Threads; ++i) {
        // i is captured by value because the loop goes on changing it. Each thread writes its own
        // element, so the vector needs no lock.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            got[i] = Input::GameControllers::GetInstance();
        });
    }
    // Destroying a jthread joins it. Without this, the reads below would race with the writes to
    // got.
    threads.clear();
    ASSERT_NE(got[0], nullptr);
    for (Input::GameControllers* instance : got) {
        EXPECT_EQ(instance, got[0]);
    }
    EXPECT_EQ(Input::GameControllers::GetInstance(), got[0]);
}

} // namespace

// The slot's states, timed by a clock the tests move.
namespace SlotStates {

using Input::ControllerState;
using Input::GameController;
using InputTest::Drain;
using InputTest::ManualTime;

// Members are built in declaration order, so the manual clock exists before the slot and outlives
// it.
class PadSlotTest : public InputTest::InputTestBase {
protected:
    void SetUp() override {
        InputTestBase::SetUp();
        settings = EmulatorSettingsImpl::GetInstance();
    }
    void TearDown() override {
        // GetInstance hands out a shared object, so a flag left on would change the gyro results
        // of whichever test runs next.
        for (Setting<bool>* flag :
             {&settings->input.gyro_invert_x, &settings->input.gyro_invert_yaw,
              &settings->input.gyro_invert_roll, &settings->input.gyro_swap_yaw_roll}) {
            flag->value = false;
        }
        settings->input.gyro_deadzone.value = 0;
        InputTestBase::TearDown();
    }

    ManualTime time;
    GameController slot;
    std::shared_ptr<EmulatorSettingsImpl> settings;
};

TEST_F(PadSlotTest, ReadingCountsAndTheRing) {
    std::vector<ControllerState> out(70);
    // A count of zero or less reads nothing, even while unconnected, when a positive count yields
    // a state.
    EXPECT_EQ(slot.ReadStates(out.data(), 0), 0);
    EXPECT_EQ(slot.ReadStates(out.data(), -3), 0);
    // Not connected: the live state, every time, however many are asked for.
    slot.Button(0x4000, true);
    EXPECT_EQ(slot.ReadStates(out.data(), 8), 1);
    EXPECT_EQ(out[0].buttons, 0x4000u);
    EXPECT_FALSE(out[0].connected);

    // A null gamepad still connects the slot, and connecting pushes the one state that Drain
    // finds.
    slot.SetGamepad(nullptr);
    EXPECT_EQ(Drain(slot).size(), 1u);
    // With the ring empty, asking for several states gives 0, but asking for exactly one gives the
    // current state, as often as it is asked.
    EXPECT_EQ(slot.ReadStates(out.data(), 8), 0);
    EXPECT_EQ(slot.ReadStates(out.data(), 1), 1);
    EXPECT_EQ(slot.ReadStates(out.data(), 1), 1);

    // 65 pushes without a read keep the newest 64, oldest first.
    for (int i = 1; i <= 65; ++i) {
        time.Advance(1);
        // Unsmoothed, so each push records i itself and the value tells which push a state came
        // from.
        slot.Axis(0, i, false);
    }
    const auto states = Drain(slot);
    ASSERT_EQ(states.size(), 64u);
    for (std::size_t i = 0; i < states.size(); ++i) {
        // The first push, value 1, was overwritten: index 0 holds 2 and index 63 holds 65.
        EXPECT_EQ(states[i].axes[0], static_cast<int>(i) + 2);
    }
    EXPECT_LT(states.front().time, states.back().time);
}

TEST_F(PadSlotTest, ConnectionCountWrapsAndADisconnectLeavesOneState) {
    slot.SetGamepad(nullptr);
    EXPECT_EQ(slot.GetLastState().connected_count, 1);
    // A second attach while connected counts nothing.
    slot.SetGamepad(nullptr);
    EXPECT_EQ(slot.GetLastState().connected_count, 1);
    for (int round = 2; round <= 256; ++round) {
        slot.Disconnect();
        slot.SetGamepad(nullptr);
        // The count goes from 255 to 1 and skips 0, so a slot that has been connected never
        // reports 0 again.
        EXPECT_EQ(slot.GetLastState().connected_count, round == 256 ? 1 : round) << round;
    }

    // A button and a finger are left down so that the checks below can tell that Disconnect
    // releases them.
    slot.Button(0x10, true);
    slot.SetTouchpadState(0, true, 0.5f, 0.5f);
    slot.Disconnect();
    std::vector<ControllerState> out(8);
    ASSERT_EQ(slot.ReadStates(out.data(), 8), 1);
    EXPECT_FALSE(out[0].connected);
    EXPECT_EQ(out[0].buttons, 0u);
    EXPECT_FALSE(out[0].touch[0].down);
    // The connection count survives the reset that clears buttons and touches.
    EXPECT_EQ(out[0].connected_count, 1);
    // A reconnect empties the ring.
    slot.SetGamepad(nullptr);
    EXPECT_EQ(Drain(slot).size(), 1u);
}

TEST_F(PadSlotTest, SmoothedAxesGlideOver33Milliseconds) {
    struct Case {
        int from;
        int to;
        std::uint64_t after_ms;
        int expected;
    };
    // The glide is linear and drops the fraction: from 128 to 255 after 11 ms is 128 + 127 * 11 /
    // 33 = 170.33, so 170. From 0 to 128 it is 42.67, so 42.
    const Case cases[] = {
        {128, 255, 0, 128},   {128, 255, 11, 170}, {128, 255, 22, 212},
        {128, 255, 33, 255},  {128, 255, 500, 255}, {0, 128, 11, 42},
        // A change of 15 or less takes effect at once.
        {128, 143, 0, 143},   {128, 113, 1, 113},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " after " << c.after_ms);
        // A new controller for each row keeps an unfinished glide out of the next one. The clock
        // runs on between rows, so the glide has to be timed from its own Axis call.
        GameController fresh;
        fresh.Axis(0, c.from, false);
        fresh.Axis(0, c.to, true);
        time.Advance(c.after_ms);
        // The position within the glide is worked out here, so the state must be read after this
        // call.
        fresh.UpdateState();
        EXPECT_EQ(fresh.GetLastState().axes[0], c.expected);
    }
}

TEST_F(PadSlotTest, TriggersDriveTheirButtonBits) {
    slot.Axis(4, 1, false);
    // This axis is smoothed, yet its button bit is expected with no time passed and no
    // UpdateState. On the other trigger, a value of 1 is already enough.
    slot.Axis(5, 200, true);
    EXPECT_EQ(slot.GetLastState().buttons, Input::ButtonL2 | Input::ButtonR2);
    slot.Axis(4, 0, false);
    EXPECT_EQ(slot.GetLastState().buttons, Input::ButtonR2);
}

TEST_F(PadSlotTest, TouchIdsTimesAndScale) {
    slot.SetGamepad(nullptr);
    Drain(slot);
    slot.SetTouchpadState(0, true, 0.5f, 1.0f);
    time.Advance(40);
    slot.SetTouchpadState(1, true, 0.25f, 0.0f);
    time.Advance(10);
    ControllerState state = slot.GetLastState();
    // Coordinates scale to a pad 1920 wide: 0.5 gives 960 and 0.25 gives 480. A y of 1.0 gives
    // 941.
    EXPECT_EQ(state.touch[0], (Input::TouchPoint{1, true, 960, 941}));
    EXPECT_EQ(state.touch[1], (Input::TouchPoint{2, true, 480, 0}));
    // The time is in microseconds and counts from the first finger. It still reads 40 ms, the
    // moment of the second press; the 10 ms since then show up after UpdateState.
    EXPECT_EQ(state.touch_time, 40'000u);
    slot.UpdateState();
    EXPECT_EQ(slot.GetLastState().touch_time, 50'000u);
    // A finger going up keeps its id; the time ends with the last finger.
    slot.SetTouchpadState(0, false, 0.5f, 0.5f);
    EXPECT_EQ(slot.GetLastState().touch[0].id, 1);
    EXPECT_NE(slot.GetLastState().touch_time, 0u);
    slot.SetTouchpadState(1, false, 0.5f, 0.5f);
    EXPECT_EQ(slot.GetLastState().touch_time, 0u);

    // Index 2 and up changes nothing and pushes nothing.
    Drain(slot);
    slot.SetTouchpadState(2, true, 0.5f, 0.5f);
    slot.SetTouchpadState(-1, true, 0.5f, 0.5f);
    EXPECT_TRUE(Drain(slot).empty());

    // Ids run 1..127 and start again at 1, also after a disconnect.
    for (int press = 3; press <= 128; ++press) {
        // Ids 1 and 2 are already used, so the count starts at 3. Press 127 gets id 127 and press
        // 128 wraps to 1; the release at the end makes the next round a new press.
        slot.SetTouchpadState(0, true, 0.1f, 0.1f);
        EXPECT_EQ(slot.GetLastState().touch[0].id, press == 128 ? 1 : press) << press;
        slot.SetTouchpadState(0, false, 0.1f, 0.1f);
    }
    slot.Disconnect();
    slot.SetTouchpadState(0, true, 0.1f, 0.1f);
    // The last press before the disconnect had id 1, so without a restart this one would be 2.
    EXPECT_EQ(slot.GetLastState().touch[0].id, 1);
    // Coordinates no integer holds read as 0, never as undefined behaviour.
    slot.SetTouchpadState(1, true, std::numeric_limits<float>::quiet_NaN(), 1e30f);
    EXPECT_EQ(slot.GetLastState().touch[1].x, 0);
    EXPECT_EQ(slot.GetLastState().touch[1].y, 0);
}

TEST_F(PadSlotTest, GyroDeadzoneAndAxisSettings) {
    settings->input.gyro_deadzone.value = 10;
    // The deadzone is in degrees and the sensor in radians, so 9.9 degrees become about 0.173,
    // just under the limit of 10.
    const float just_inside = 9.9f * 3.1415927f / 180.0f;
    slot.SetGyroFromSensor({just_inside, 0, 0});
    slot.UpdateState();
    EXPECT_EQ(slot.GetLastState().angular_velocity, (Input::Vec3{0, 0, 0}));
    // The deadzone does not cut single components: 0.1 is about 5.7 degrees, below the limit, and
    // is kept because the reading as a whole lies outside.
    slot.SetGyroFromSensor({0.1f, 0.2f, 0.3f});
    slot.UpdateState();
    EXPECT_EQ(slot.GetLastState().angular_velocity, (Input::Vec3{0.1f, 0.2f, 0.3f}));

    struct Case {
        bool invert_x, invert_yaw, invert_roll, swap;
        Input::Vec3 gyro;
        Input::Vec3 accel;
    };
    // The swap comes before the inversion: with both set, y first takes 0.3 from z and is then
    // negated to -0.3. Acceleration follows the swap but ignores the inversions.
    const Case cases[] = {
        {false, false, false, false, {0.1f, 0.2f, 0.3f}, {1, 2, 3}},
        {true, false, false, false, {-0.1f, 0.2f, 0.3f}, {1, 2, 3}},
        {false, true, true, false, {0.1f, -0.2f, -0.3f}, {1, 2, 3}},
        {false, false, false, true, {0.1f, 0.3f, 0.2f}, {1, 3, 2}},
        {false, true, false, true, {0.1f, -0.3f, 0.2f}, {1, 3, 2}},
    };
    slot.SetAcceleration({1, 2, 3});
    for (const Case& c : cases) {
        settings->input.gyro_invert_x.value = c.invert_x;
        settings->input.gyro_invert_yaw.value = c.invert_yaw;
        settings->input.gyro_invert_roll.value = c.invert_roll;
        settings->input.gyro_swap_yaw_roll.value = c.swap;
        // The readings are set once and each update starts from them again, so a flag from one row
        // does not add up with the next.
        slot.UpdateState();
        EXPECT_EQ(slot.GetLastState().angular_velocity, c.gyro);
        EXPECT_EQ(slot.GetLastState().acceleration, c.accel);
    }
}

TEST_F(PadSlotTest, OrientationFollowsTheAngularVelocity) {
    slot.SetGyro({0, 0, 1.0f});
    // The first update has no earlier one to measure from, so it turns nothing and sets the
    // starting time.
    slot.UpdateState();
    EXPECT_EQ(slot.GetLastState().orientation, (Input::Quaternion{0, 0, 0, 1}));
    // 10 ms at 1 rad/s about z: half the angle goes into the quaternion's z.
    time.Advance(10);
    slot.UpdateState();
    const Input::Quaternion q = slot.GetLastState().orientation;
    EXPECT_NEAR(q.z, 0.005f, 1e-5f);
    EXPECT_NEAR(q.w, 1.0f, 1e-4f);
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
    // A long gap counts as 50 ms at most.
    time.Advance(2000);
    slot.UpdateState();
    // The angles add up to 0.01 + 0.05 = 0.06 rad, so z is sin(0.03), about 0.03. Counting the
    // full two seconds would give about 0.84.
    EXPECT_NEAR(slot.GetLastState().orientation.z, std::sin(0.5f * (0.01f + 0.05f)), 1e-3f);
    slot.ResetOrientation();
    EXPECT_EQ(slot.GetLastState().orientation, (Input::Quaternion{0, 0, 0, 1}));
}

TEST_F(PadSlotTest, TiltAndShakeSimulation) {
    slot.UpdateState();
    time.Advance(100);
    slot.SetTilt(1, true);
    time.Advance(100);
    slot.UpdateState();
    // 7.85 rad/s for 0.1 s reaches the quarter turn: gravity moves onto x.
    ControllerState state = slot.GetLastState();
    EXPECT_NEAR(state.acceleration.x, 9.81f, 0.01f);
    EXPECT_NEAR(state.acceleration.y, 0.0f, 0.02f);
    EXPECT_GT(state.angular_velocity.z, 0.0f);

    // Both keys: the target is level again.
    slot.SetTilt(0, true);
    // The way back to level takes time, so the clock moves in ten steps of 50 ms with an update
    // after each.
    for (int i = 0; i < 10; ++i) {
        time.Advance(50);
        slot.UpdateState();
    }
    state = slot.GetLastState();
    EXPECT_NEAR(state.acceleration.x, 0.0f, 1e-4f);
    EXPECT_NEAR(state.acceleration.y, 9.81f, 1e-3f);
    // Level and still: the host readings (gravity up, as the sensor reports it) are back.
    slot.SetTilt(1, false);
    slot.SetTilt(0, false);
    time.Advance(50);
    slot.UpdateState();
    EXPECT_EQ(slot.GetLastState().acceleration, (Input::Vec3{0, 9.81f, 0}));

    // A released shake goes on until one second after it began.
    slot.SetShake(true);
    time.Advance(10);
    slot.SetShake(false);
    bool moved = false;
    // 49 steps of 20 ms follow the first 10 ms, so the last sample is taken at 990 ms, still
    // within the second.
    for (int ms = 10; ms < 990; ms += 20) {
        time.Advance(20);
        slot.UpdateState();
        // The results are gathered over the whole run, because a single sample could fall where
        // the shake passes through zero. At rest z is 0, so a larger value can come from the shake
        // alone.
        moved |= std::fabs(slot.GetLastState().acceleration.z) > 0.5f;
    }
    EXPECT_TRUE(moved);
    // This brings the clock to 1190 ms after the shake began, past its end.
    time.Advance(200);
    slot.UpdateState();
    time.Advance(200);
    slot.UpdateState();
    EXPECT_EQ(slot.GetLastState().acceleration, (Input::Vec3{0, 9.81f, 0}));
}

TEST_F(PadSlotTest, LightBarOverrideWins) {
    slot.SetLightBarRGB(1, 2, 3);
    EXPECT_EQ(slot.GetLightBarColor(), Input::PackColor(1, 2, 3));
    slot.OverrideLightBar(9, 8, 7);
    EXPECT_EQ(slot.GetLightBarColor(), Input::PackColor(9, 8, 7));
    // The game's colour is not stored while the override holds.
    slot.SetLightBarColor(Input::PackColor(40, 50, 60));
    EXPECT_EQ(slot.GetLightBarColor(), Input::PackColor(9, 8, 7));
    // Applying a user colour replaces the override and also ends it, which is why the game's
    // colour is accepted again below.
    slot.ApplyUserColor(Input::ColorBlue);
    EXPECT_EQ(slot.GetLightBarColor(), Input::ColorBlue);
    slot.SetLightBarColor(Input::PackColor(40, 50, 60));
    EXPECT_EQ(slot.GetLightBarColor(), Input::PackColor(40, 50, 60));
}

TEST(PadSlotLookups, PlayerSlotsStayInsideTheFiveSlots) {
    EXPECT_EQ(Input::SlotFromPlayerIndex(1), std::optional<std::uint8_t>{0});
    EXPECT_EQ(Input::SlotFromPlayerIndex(5), std::optional<std::uint8_t>{4});
    // 256 matters because it would become 0 if narrowed to eight bits before the range check, and
    // 6 because it would name slot 5, one past the last.
    for (const int outside : {0, -1, 6, 255, 256}) {
        EXPECT_FALSE(Input::SlotFromPlayerIndex(outside).has_value()) << outside;
    }
    EXPECT_EQ(Input::UserColor(1), Input::ColorBlue);
    EXPECT_EQ(Input::UserColor(4), Input::PackColor(255, 0, 255));
    EXPECT_FALSE(Input::UserColor(0).has_value());
    // Player 5 has a slot but no colour of its own: colours exist for players 1 to 4.
    EXPECT_FALSE(Input::UserColor(5).has_value());
}

} // namespace SlotStates
