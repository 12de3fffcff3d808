// Host gamepads made as SDL virtual joysticks, opened into the pad slots and driven through the
// game window's real event loop.

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/user_settings.h"
#include "input/controller.h"
#include "input/input_test_support.h"
#include "input/virtual_pad.h"
#include "input/window_input.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/sdl_window.h"

namespace {

using InputTest::VirtualPad;
using testing::HasSubstr;

// This lies in the range SDL leaves for user events (0x8000 to 0xFFFF). Drain pushes it and the
// observe_event hook counts it, so a window event of the same type would end a drain too early.
constexpr std::uint32_t Marker = 0x80FE;
// Passed with every virtual pad, so the tests tell pads apart by the product number alone.
constexpr std::uint16_t Sony = 0x054C;

// Each test starts with four users and an empty user folder. It opens the window, attaches virtual
// pads and then lets the slots find them in one of two ways: TryOpenSDLControllers asks directly,
// while Drain runs the window's event loop over SDL's device events. The slots, the user manager
// and the settings are process-wide singletons, so SetUp and TearDown must put back what a test
// changes there.
class HostGamepadTest : public InputTest::InputTestBase {
protected:
    void SetUp() override {
        InputTestBase::SetUp();
        // Saved before the folder is redirected, because TearDown can only restore what was read
        // here.
        old_root = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, root.path());
        // Nobody keeps the player slot an earlier test logged them into.
        Manager().SetUsers({});
        // One user for each of players 1 to 4, so that a pad finds a player whichever of the first
        // four slots it tries.
        UseUsers({1, 2, 3, 4});
        // The window under a private X server never has the focus.
        EmulatorSettingsImpl::GetInstance()->input.background_controller_input.value = true;
    }
    void TearDown() override {
        pads.clear();
        window.reset();
        // The observe_event hook captured this fixture. It has to be gone before the fixture is
        // destroyed, or an event in a later window would count into a dead object.
        Frontend::SetWindowHooks({});
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, old_root);
        InputTestBase::TearDown();
    }

    // Users 1000, 1001.. with these player indices, colours 1, 2..
    void UseUsers(const std::vector<int>& player_indices) {
        Users users;
        for (std::size_t i = 0; i < player_indices.size(); ++i) {
            User user;
            // The id follows the position in the list, not the player index: {1, 3} makes user
            // 1000 for player 1 and user 1001 for player 3, with colours 1 and 2.
            user.user_id = 1000 + static_cast<int>(i);
            user.user_color = static_cast<std::uint32_t>(i + 1);
            user.player_index = player_indices[i];
            users.user.push_back(user);
        }
        Manager().SetUsers(users);
    }

    UserManager& Manager() {
        return UserSettingsImpl::GetInstance()->GetUserManager();
    }

    // The game window with the input hooks, as the program makes it.
    void OpenWindow() {
        Frontend::WindowHooks hooks;
        Input::FillWindowHooks(hooks, [] { return std::string{"CUSA00001"}; });
        // The comparison adds 1 for a marker and 0 for every other event, so other events pass
        // through without a trace here.
        hooks.observe_event = [this](const SDL_Event& e) { markers += e.type == Marker; };
        // Set before the window is built, so the hooks are in place from its first event on.
        Frontend::SetWindowHooks(hooks);
        window = std::make_unique<Frontend::WindowSDL>(Input::GameControllers::GetInstance());
    }

    // Runs the loop over everything SDL has for it so far.
    void Drain() {
        // Pumping first moves the pending device changes into SDL's queue. The queue is first in,
        // first out, so the marker pushed next stands behind them, and once it has been counted
        // they have been handled.
        SDL_PumpEvents();
        // The count is compared with its value at the start, not with zero, because a test drains
        // several times.
        const int before = markers;
        // A failed push must leave here, since the loop below would otherwise wait for a marker
        // that does not come. The assertion returns from Drain only; the calling test runs on.
        ASSERT_TRUE(Frontend::PushUserEvent(Marker));
        while (markers == before) {
            window->WaitEvent();
        }
    }

    // The pads are held by pointer, so a reference returned here stays valid when the vector grows
    // with later pads. A new pad holds no slot until Drain or TryOpenSDLControllers runs.
    VirtualPad& AddPad(std::uint16_t product) {
        pads.push_back(std::make_unique<VirtualPad>(product, Sony));
        return *pads.back();
    }

    Input::GameControllers& Slots() {
        return *Input::GameControllers::GetInstance();
    }

    ::Test::TempDir root;
    std::filesystem::path old_root;
    std::unique_ptr<Frontend::WindowSDL> window;
    std::vector<std::unique_ptr<VirtualPad>> pads;
    // Only grows during a test; Drain looks for a change in it.
    int markers = 0;
};

TEST_F(HostGamepadTest, APadOpensIntoSlotZeroForPlayerOne) {
    OpenWindow();
    VirtualPad& pad = AddPad(0x09CC);
    // Opens the pad without running the event loop, so this test does not depend on SDL's device
    // event.
    Slots().TryOpenSDLControllers();
    EXPECT_NE(Slots()[0]->GetGamepad(), nullptr);
    EXPECT_EQ(Slots().GetGamepadIndexFromJoystickId(pad.id), 0);
    const Input::ControllerState state = Slots()[0]->GetLastState();
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.connected_count, 1);
    // Slot 0 belongs to player 1, who is user 1000 in the default user list.
    EXPECT_EQ(Slots()[0]->user_id.load(), 1000);
    const auto logged_in = Manager().GetLoggedInUsers();
    ASSERT_NE(logged_in[0], nullptr);
    EXPECT_EQ(logged_in[0]->user_id, 1000);
    EXPECT_THAT(LoggedLine("1 controllers are currently connected"), HasSubstr("<Info>"));
    EXPECT_THAT(Logged(), HasSubstr("Gamepad registered for slot 0! Handle: " +
                                    std::to_string(pad.id)));
    // Virtual pads have no sensors.
    EXPECT_THAT(LoggedLine("Failed to initialize gyro controls for gamepad 1000"),
                HasSubstr("<Error>"));
}

TEST_F(HostGamepadTest, ButtonsAndAxesThroughTheDefaultFiles) {
    OpenWindow();
    VirtualPad& pad = AddPad(0x09CC);
    // The first drain handles the event of the new pad, which opens it into slot 0. Input sent
    // before that would have no slot to go to.
    Drain();
    ASSERT_NE(Slots()[0]->GetGamepad(), nullptr);
    pad.Button(SDL_CONTROLLER_BUTTON_A, true);
    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    pad.Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    Drain();
    Input::ControllerState state = Slots()[0]->GetLastState();
    EXPECT_EQ(state.buttons & 0x4000, 0x4000u);
    EXPECT_EQ(state.buttons & 0x80, 0x80u);
    // The right trigger drives two things at once: the R2 button bit and the analogue value in
    // axes[5].
    EXPECT_EQ(state.buttons & Input::ButtonR2, Input::ButtonR2);
    // SDL's range of -32768 to 32767 is mapped to 0 to 255 with 128 as the centre, so a stick held
    // fully left reads 0.
    EXPECT_EQ(state.axes[0], 0);
    EXPECT_EQ(state.axes[5], 255);
    // Inside the default deadzone of the left stick (25).
    pad.Axis(SDL_CONTROLLER_AXIS_LEFTX, 20 * 256);
    pad.Button(SDL_CONTROLLER_BUTTON_A, false);
    // The pad's own touchpad click goes to the slot directly. SDL maps no touchpad button on a
    // virtual pad, so the click comes as the event a real one sends.
    SDL_Event click{};
    click.type = SDL_CONTROLLERBUTTONDOWN;
    click.cbutton.which = pad.id;
    click.cbutton.button = SDL_CONTROLLER_BUTTON_TOUCHPAD;
    click.cbutton.state = SDL_PRESSED;
    // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a negative
    // number on an error.
    ASSERT_EQ(SDL_PushEvent(&click), 1);
    Drain();
    state = Slots()[0]->GetLastState();
    // 20 * 256 is 5120, which is 20 on the scale of the deadzone. That is below 25, so the stick
    // reads as centred.
    EXPECT_EQ(state.axes[0], 128);
    EXPECT_EQ(state.buttons & 0x4000, 0u);
    EXPECT_EQ(state.buttons & Input::ButtonTouchpad, Input::ButtonTouchpad);
}

TEST_F(HostGamepadTest, TouchpadAndSensorEventsReachTheSlot) {
    auto settings = EmulatorSettingsImpl::GetInstance();
    settings->input.gyro_deadzone.value = 5;
    OpenWindow();
    VirtualPad& pad = AddPad(0x09CC);
    Drain();
    // The event starts zeroed, so fields that a caller leaves out are 0. The assertion ends only
    // this lambda, not the test.
    const auto push = [&](Uint32 type, auto fill) {
        SDL_Event e{};
        e.type = type;
        fill(e);
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    };
    push(SDL_CONTROLLERTOUCHPADDOWN, [&](SDL_Event& e) {
        e.ctouchpad.which = pad.id;
        e.ctouchpad.finger = 1;
        e.ctouchpad.x = 0.5f;
        e.ctouchpad.y = 0.25f;
    });
    push(SDL_CONTROLLERSENSORUPDATE, [&](SDL_Event& e) {
        e.csensor.which = pad.id;
        e.csensor.sensor = SDL_SENSOR_ACCEL;
        e.csensor.data[0] = 1.0f;
        e.csensor.data[1] = 2.0f;
        e.csensor.data[2] = 3.0f;
    });
    push(SDL_CONTROLLERSENSORUPDATE, [&](SDL_Event& e) {
        e.csensor.which = pad.id;
        e.csensor.sensor = SDL_SENSOR_GYRO;
        e.csensor.data[0] = 0.05f;
    });
    Drain();
    Slots()[0]->UpdateState();
    Input::ControllerState state = Slots()[0]->GetLastState();
    // Touch positions from 0 to 1 are scaled to the slot's touch units: x 0.5 becomes 960 and y
    // 0.25 becomes 235. The finger number picks the entry in touch.
    EXPECT_EQ(state.touch[1], (Input::TouchPoint{1, true, 960, 235}));
    EXPECT_EQ(state.acceleration, (Input::Vec3{1.0f, 2.0f, 3.0f}));
    // 0.05 rad/s is inside 5 degrees per second.
    EXPECT_EQ(state.angular_velocity, (Input::Vec3{0, 0, 0}));
    push(SDL_CONTROLLERSENSORUPDATE, [&](SDL_Event& e) {
        e.csensor.which = pad.id;
        e.csensor.sensor = SDL_SENSOR_GYRO;
        e.csensor.data[2] = 0.5f;
    });
    push(SDL_CONTROLLERTOUCHPADUP, [&](SDL_Event& e) {
        e.ctouchpad.which = pad.id;
        e.ctouchpad.finger = 1;
        e.ctouchpad.x = 0.5f;
        e.ctouchpad.y = 0.25f;
    });
    Drain();
    Slots()[0]->UpdateState();
    state = Slots()[0]->GetLastState();
    // 0.5 rad/s is about 28.6 degrees per second, above the deadzone of 5. The value passes
    // unchanged; the deadzone is not subtracted from it.
    EXPECT_EQ(state.angular_velocity, (Input::Vec3{0, 0, 0.5f}));
    EXPECT_FALSE(state.touch[1].down);
    EXPECT_EQ(state.touch_time, 0u);
    // Events of a pad that holds no slot reach nothing.
    push(SDL_CONTROLLERTOUCHPADDOWN, [&](SDL_Event& e) { e.ctouchpad.which = pad.id + 100; });
    Drain();
    // The finger was left at 0 in that event, so touch[0] is where it would have shown up.
    EXPECT_FALSE(Slots()[0]->GetLastState().touch[0].down);
    settings->input.gyro_deadzone.value = 0;
}

TEST_F(HostGamepadTest, VibrationLightBarAndTheUsersColours) {
    OpenWindow();
    VirtualPad& pad = AddPad(0x09CC);
    Drain();
    Input::GameController& slot = *Slots()[0];
    slot.SetVibration(0x80, 0xFF);
    ASSERT_FALSE(pad.Rumbles().empty());
    // A strength of 8 bits is widened to 16 by multiplying by 257: 0x80 gives 128 * 257 = 32896
    // and 0xFF gives 65535, so full strength stays full.
    EXPECT_EQ(pad.Rumbles().back(), (std::array<Uint16, 2>{32896, 65535}));
    auto settings = EmulatorSettingsImpl::GetInstance();
    settings->input.vibration_enabled.value = false;
    slot.SetVibration(0x10, 0x10);
    // With vibration off nothing new reaches the pad, so the last recorded rumble is still the
    // earlier one.
    EXPECT_EQ(pad.Rumbles().back(), (std::array<Uint16, 2>{32896, 65535}));
    settings->input.vibration_enabled.value = true;

    slot.SetLightBarRGB(10, 20, 30);
    ASSERT_FALSE(pad.Leds().empty());
    EXPECT_EQ(pad.Leds().back(), Input::PackColor(10, 20, 30));
    // The override of the input files wins, also for the next pad attached.
    slot.OverrideLightBar(7, 7, 7);
    slot.SetLightBarRGB(1, 1, 1);
    EXPECT_EQ(pad.Leds().back(), Input::PackColor(7, 7, 7));

    // At shutdown each pad gets its user's colour back; colours outside 1..4 leave it alone.
    Slots().ApplyUserColors();
    // User 1000 has colour 1, which is blue. It replaces the override, although SetLightBarRGB
    // could not.
    EXPECT_EQ(pad.Leds().back(), Input::ColorBlue);
    UseUsers({1});
    Users users = Manager().CopyUsers();
    users.user.front().user_color = 5;
    Manager().SetUsers(users);
    // This colour now gets through, so the override no longer holds after ApplyUserColors. It also
    // gives the next call a value it must leave in place for colour 5.
    slot.SetLightBarRGB(40, 40, 40);
    Slots().ApplyUserColors();
    EXPECT_EQ(pad.Leds().back(), Input::PackColor(40, 40, 40));
}

TEST_F(HostGamepadTest, RemovingDisconnectsAndAddingAgainCounts) {
    OpenWindow();
    // A pointer rather than a reference, because it is moved to the second pad further down.
    VirtualPad* pad = &AddPad(0x09CC);
    Drain();
    ASSERT_EQ(Slots()[0]->GetLastState().connected_count, 1);
    pad->Detach();
    Drain();
    Input::ControllerState state = Slots()[0]->GetLastState();
    EXPECT_FALSE(state.connected);
    EXPECT_EQ(Slots()[0]->GetGamepad(), nullptr);
    // -1 marks a slot without a user: removal logs the player out as well.
    EXPECT_EQ(Slots()[0]->user_id.load(), -1);
    std::array<Input::ControllerState, 8> read{};
    // There is room for 8 states, but the slot gives only one after the removal.
    EXPECT_EQ(Slots()[0]->ReadStates(read.data(), 8), 1);

    pad = &AddPad(0x09CC);
    Drain();
    state = Slots()[0]->GetLastState();
    EXPECT_TRUE(state.connected);
    // The count survives the disconnection, so a reader can tell a pad that was plugged in again
    // from one that stayed.
    EXPECT_EQ(state.connected_count, 2);
}

TEST_F(HostGamepadTest, SlotsGoToPlayersThatExist) {
    UseUsers({1, 3});
    OpenWindow();
    VirtualPad& first = AddPad(0x0001);
    VirtualPad& second = AddPad(0x0002);
    VirtualPad& third = AddPad(0x0003);
    Slots().TryOpenSDLControllers();
    EXPECT_EQ(Slots().GetGamepadIndexFromJoystickId(first.id), 0);
    // Slot 1 belongs to player 2, who does not exist, so the second pad moves on to slot 2 for
    // player 3.
    EXPECT_EQ(Slots().GetGamepadIndexFromJoystickId(second.id), 2);
    EXPECT_EQ(Slots().GetGamepadIndexFromJoystickId(third.id), Input::GameControllers::NoSlot);
    const std::string log = Logged();
    std::size_t not_found_2 = 0;
    std::size_t not_found_4 = 0;
    for (auto at = log.find("User 2 not found"); at != std::string::npos;
         at = log.find("User 2 not found", at + 1)) {
        ++not_found_2;
    }
    for (auto at = log.find("User 4 not found"); at != std::string::npos;
         at = log.find("User 4 not found", at + 1)) {
        ++not_found_4;
    }
    // The second and third pads each try slot 1 and find no player 2, which makes two messages.
    // Only the third gets as far as slot 3, so player 4 is missed once.
    EXPECT_EQ(not_found_2, 2u);
    EXPECT_EQ(not_found_4, 1u);
    EXPECT_EQ(Slots()[2]->user_id.load(), 1001);
}

TEST_F(HostGamepadTest, ThePreferredPadComesFirst) {
    OpenWindow();
    AddPad(0x0001);
    AddPad(0x0002);
    VirtualPad& preferred = AddPad(0x0003);
    // Chosen before the pads are opened, since the choice decides the order in which they take
    // slots. The product numbers differ so that each pad has a GUID of its own.
    Input::SetSelectedGamepadId(Input::GamepadGuidString(preferred.id));
    // A GUID is 16 bytes, written as 32 hexadecimal digits.
    ASSERT_EQ(Input::GetSelectedGamepadId().size(), 32u);
    Slots().TryOpenSDLControllers();
    EXPECT_EQ(Slots().GetGamepadIndexFromJoystickId(preferred.id), 0);
    // The pads that were not chosen keep the order in which they were attached.
    EXPECT_EQ(Slots().GetGamepadIndexFromJoystickId(pads[0]->id), 1);
    EXPECT_EQ(Slots().GetGamepadIndexFromJoystickId(pads[1]->id), 2);
    Input::SetSelectedGamepadId("");
}

TEST_F(HostGamepadTest, KeyboardOnlyAtFirstThenTheFreedSlotIsFilledAgain) {
    OpenWindow();
    Slots().TryOpenSDLControllers();
    // No pad: slot 0 is a connected pad of keyboard and mouse, for player 1.
    Input::ControllerState state = Slots()[0]->GetLastState();
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(Slots()[0]->GetGamepad(), nullptr);
    EXPECT_EQ(Slots()[0]->user_id.load(), 1000);

    VirtualPad& first = AddPad(0x0001);
    VirtualPad& second = AddPad(0x0002);
    VirtualPad& third = AddPad(0x0003);
    Drain();
    // Slot 0 counted as connected but had no gamepad, so the first real pad takes it over instead
    // of going to slot 1.
    EXPECT_EQ(Slots().GetGamepadIndexFromJoystickId(first.id), 0);
    EXPECT_EQ(Slots().GetGamepadIndexFromJoystickId(second.id), 1);
    EXPECT_EQ(Slots().GetGamepadIndexFromJoystickId(third.id), 2);
    // Only slot 1 lets go; the next pad fills it.
    second.Detach();
    Drain();
    EXPECT_FALSE(Slots()[1]->GetLastState().connected);
    EXPECT_TRUE(Slots()[0]->GetLastState().connected);
    EXPECT_TRUE(Slots()[2]->GetLastState().connected);
    VirtualPad& fourth = AddPad(0x0004);
    Drain();
    EXPECT_EQ(Slots().GetGamepadIndexFromJoystickId(fourth.id), 1);
    // Removing the first does not bring the keyboard-only pad back.
    first.Detach();
    Drain();
    EXPECT_FALSE(Slots()[0]->GetLastState().connected);
}

} // namespace
