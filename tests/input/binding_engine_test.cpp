// The binding engine driven by made-up keyboard, mouse and gamepad events.

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "input/input_engine_support.h"
#include "input/input_handler.h"
#include "input/input_mouse.h"
#include "sdl_window/sdl_glue.h"

namespace {

using InputTest::Drain;
using testing::HasSubstr;

constexpr std::uint32_t Cross = 0x4000;
constexpr std::uint32_t Circle = 0x2000;

class BindingEngineTest : public InputTest::EngineTest {
protected:
    // Lets smoothed axes reach their targets.
    void Settle() {
        time.Advance(40);
        Slot(0).UpdateState();
    }
};

TEST_F(BindingEngineTest, KeysDriveTheLeftStick) {
    Parse("");
    Key(SDLK_w, true);
    Settle();
    EXPECT_EQ(Pad().axes[1], 0);
    Key(SDLK_s, true);
    Settle();
    EXPECT_EQ(Pad().axes[1], 128);
    Key(SDLK_s, false);
    Key(SDLK_LCTRL, true);
    Settle();
    EXPECT_EQ(Pad().axes[1], 64);
    Key(SDLK_LCTRL, false);
    Key(SDLK_w, false);
    Settle();
    EXPECT_EQ(Pad().axes[1], 128);
    // Keys glide over 33 ms; a host stick does not.
    Key(SDLK_d, true);
    EXPECT_EQ(Pad().axes[0], 128);
    EXPECT_TRUE(Pad().smooth[0]);
}

TEST_F(BindingEngineTest, HostSticksAndTriggersThroughTheDeadzones) {
    const std::string sticks = "axis_left_x = axis_left_x\nl2 = l2\nr2 = r2\n";
    Parse(sticks);
    struct Case {
        std::uint32_t axis;
        int value;
        int expected;
        bool button;
    };
    const Case cases[] = {
        {0, -128, 0, false}, {0, 1, 128, false},  {0, 127, 255, false}, {0, 0, 128, false},
        {5, 33, 64, false},  {5, 34, 66, true},   {5, 127, 255, true},  {4, 12, 22, false},
        {4, 127, 255, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis << " value " << c.value);
        // From rest each time: a change below 2 steps is no change.
        PadAxis(c.axis, c.value > 60 ? 0 : 100);
        PadAxis(c.axis, c.value);
        EXPECT_EQ(Pad().axes[c.axis], c.expected);
        EXPECT_FALSE(Pad().smooth[c.axis]);
        const std::uint32_t bit = c.axis == 4 ? Input::ButtonL2 : Input::ButtonR2;
        EXPECT_EQ((Pad().buttons & bit) != 0, c.button);
    }

    // A deadzone of the file: 25..127 on the left stick.
    Parse(sticks + "analog_deadzone = leftjoystick, 25, 127\n");
    PadAxis(0, 20);
    EXPECT_EQ(Pad().axes[0], 128);
    PadAxis(0, 76);
    EXPECT_EQ(Pad().axes[0], 128 + 64);
    // A change below 2 steps is no change at all.
    PadAxis(0, 77);
    EXPECT_EQ(Pad().axes[0], 128 + 64);
}

TEST_F(BindingEngineTest, AStickOrTriggerPressesAButtonBeyondHalfway) {
    // The copies for gamepads 2 and up too: their keys sort after the empty ones.
    Parse("cross = l2\n");
    for (const std::uint8_t gamepad : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(gamepad));
        Input::GameController& slot = Slot(gamepad - 1u);
        slot.SetGamepad(nullptr);
        Send({{Input::InputKind::Axis, 4, gamepad}, true, 64});
        EXPECT_EQ(slot.GetLastState().buttons & Cross, 0u);
        Send({{Input::InputKind::Axis, 4, gamepad}, true, 10});
        Send({{Input::InputKind::Axis, 4, gamepad}, true, 65});
        EXPECT_EQ(slot.GetLastState().buttons & Cross, Cross);
        EXPECT_TRUE(LoggedContains("Toggled a button from an axis"));
    }
}

TEST_F(BindingEngineTest, ButtonsAndCombosTakeTheirKeysFirst) {
    Parse("cross = space\naxis_left_x_plus = space\ncircle = lctrl, w\n");
    Key(SDLK_SPACE, true);
    Settle();
    EXPECT_EQ(Pad().buttons & Cross, Cross);
    EXPECT_EQ(Pad().axes[0], 128);
    Key(SDLK_SPACE, false);

    // w alone moves the stick; with lctrl it is the combo's, and the stick stays.
    Key(SDLK_w, true);
    Settle();
    EXPECT_EQ(Pad().axes[1], 0);
    Key(SDLK_LCTRL, true);
    Settle();
    EXPECT_EQ(Pad().buttons & Circle, Circle);
    EXPECT_EQ(Pad().axes[1], 128);
}

TEST_F(BindingEngineTest, RepeatsAndUnknownReleasesChangeNothing) {
    Parse("");
    Key(SDLK_SPACE, true);
    Drain(Slot(0));
    Key(SDLK_SPACE, true);
    EXPECT_TRUE(Drain(Slot(0)).empty());
    EXPECT_TRUE(LoggedContains("No change was made!"));
    EXPECT_FALSE(Input::UpdatePressedKeys({{Input::InputKind::KBM, SDLK_b, 1}, false, 0}));
    EXPECT_FALSE(Input::UpdatePressedKeys({{Input::InputKind::KBM, 0xFFFFFFFE, 1}, true, 0}));
}

TEST_F(BindingEngineTest, AWheelNotchPressesAndReleases) {
    Parse("cross = mousewheelup\ncircle = mousewheelleft\n");
    Wheel(1, false);
    EXPECT_EQ(Pad().buttons & Cross, Cross);
    Wheel(1, true);
    EXPECT_EQ(Pad().buttons & Cross, 0u);
    SDL_Event left{};
    left.type = SDL_MOUSEWHEEL;
    left.wheel.preciseX = -1.0f;
    EXPECT_EQ(Input::InputEvent::FromSDLEvent(left).key.code, 0x408u);
}

TEST_F(BindingEngineTest, ToggledKeysStayHeld) {
    Parse("key_toggle = f, lshift\ncross = lshift\nkey_toggle = g, axis_left_x\n");
    Tap(SDLK_f);
    // Nothing else is held, and the toggled key still counts.
    EXPECT_EQ(Pad().buttons & Cross, Cross);
    Tap(SDLK_f);
    EXPECT_EQ(Pad().buttons & Cross, 0u);
    Tap(SDLK_g);
    EXPECT_THAT(LoggedLine("Toggling analog inputs is not supported!"), HasSubstr("<Error>"));
}

TEST_F(BindingEngineTest, TouchpadOutputs) {
    Parse("touchpad_left = 7\ntouchpad_two_finger = 8\n");
    Key(SDLK_7, true);
    EXPECT_EQ(Pad().touch[0], (Input::TouchPoint{Pad().touch[0].id, true, 480, 470}));
    EXPECT_EQ(Pad().buttons & Input::ButtonTouchpad, Input::ButtonTouchpad);
    Key(SDLK_7, false);
    EXPECT_FALSE(Pad().touch[0].down);

    // Two fingers first, the click 50 ms later.
    Key(SDLK_8, true);
    EXPECT_TRUE(Pad().touch[0].down && Pad().touch[1].down);
    EXPECT_EQ(Pad().buttons & Input::ButtonTouchpad, 0u);
    time.Advance(50);
    EXPECT_EQ(Pad().buttons & Input::ButtonTouchpad, Input::ButtonTouchpad);
    Key(SDLK_8, false);
    EXPECT_FALSE(Pad().touch[0].down || Pad().touch[1].down);
    EXPECT_EQ(Pad().buttons & Input::ButtonTouchpad, 0u);

    // Released before the timer: no click. Without a timer: the click at once.
    Key(SDLK_8, true);
    Key(SDLK_8, false);
    time.Advance(60);
    EXPECT_EQ(Pad().buttons & Input::ButtonTouchpad, 0u);
    time.FailStarts(true);
    Key(SDLK_8, true);
    EXPECT_EQ(Pad().buttons & Input::ButtonTouchpad, Input::ButtonTouchpad);
}

TEST_F(BindingEngineTest, MotionKeys) {
    Parse("motion_tilt_left = 7\nmotion_shake = 8\n");
    Slot(0).UpdateState();
    time.Advance(20);
    Key(SDLK_7, true);
    time.Advance(250);
    Slot(0).UpdateState();
    EXPECT_NEAR(Pad().acceleration.x, 9.81f, 0.01f);
    Key(SDLK_7, false);
    Key(SDLK_8, true);
    time.Advance(30);
    Slot(0).UpdateState();
    EXPECT_GT(std::fabs(Pad().acceleration.z), 0.1f);
}

TEST_F(BindingEngineTest, HotkeysReachTheirOwners) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    int trophy_toggles = 0;
    int volume_windows = 0;
    int screenshots = 0;
    Input::Neighbours::Hooks hooks;
    hooks.toggle_trophy_list = [&] { ++trophy_toggles; };
    hooks.show_volume_window = [&] { ++volume_windows; };
    hooks.request_screenshot = [&] { ++screenshots; };
    Input::Neighbours::Set(hooks);
    Parse("");
    struct Case {
        SDL_Keycode key;
        std::uint32_t event;
    };
    const Case pushed[] = {
        {SDLK_F11, Frontend::ToggleFullscreen},
        {SDLK_F9, Frontend::TogglePause},
        {SDLK_F10, Frontend::ShowFrameInfo},
    };
    // The user events queued since the last look.
    const auto queued = [] {
        std::vector<std::uint32_t> types;
        SDL_Event got{};
        while (SDL_PeepEvents(&got, 1, SDL_GETEVENT, SDL_USEREVENT, SDL_LASTEVENT) == 1) {
            types.push_back(got.type);
        }
        return types;
    };
    queued();
    for (const Case& c : pushed) {
        Tap(c.key);
        EXPECT_EQ(queued(), std::vector<std::uint32_t>{c.event}) << c.key;
    }
    Key(SDLK_LCTRL, true);
    Key(SDLK_LSHIFT, true);
    Key(SDLK_END, true);
    EXPECT_EQ(queued(), std::vector<std::uint32_t>{Frontend::QuitConfirmation});
    Key(SDLK_END, false);
    Key(SDLK_LSHIFT, false);
    Key(SDLK_LCTRL, false);

    Tap(SDLK_F1);
    Tap(SDLK_F12);
    EXPECT_EQ(trophy_toggles, 1);
    EXPECT_EQ(screenshots, 1);

    struct Volume {
        int before;
        SDL_Keycode key;
        int after;
    };
    const Volume volumes[] = {
        {495, SDLK_KP_PLUS, 500}, {500, SDLK_KP_PLUS, 500}, {5, SDLK_KP_MINUS, 0},
        {-40, SDLK_KP_PLUS, 0},   {100, SDLK_KP_MINUS, 90},
    };
    for (const Volume& v : volumes) {
        settings->general.volume_slider.value = v.before;
        Tap(v.key);
        EXPECT_EQ(settings->general.volume_slider.value.load(), v.after) << v.before;
    }
    EXPECT_EQ(volume_windows, 5);
    settings->general.volume_slider.value = 100;
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST_F(BindingEngineTest, TheReloadHotkeyReadsTheFilesAgain) {
    auto& info = Common::ElfInfo::Instance();
    info.initialized = true;
    info.game_serial = "CUSA00001";
    Parse("");
    ::Test::WriteFile(root / "input_config" / "CUSA00001.ini", "cross = 9\n");
    Key(SDLK_9, true);
    EXPECT_EQ(Pad().buttons & Cross, 0u);
    Key(SDLK_9, false);
    Tap(SDLK_F8);
    Key(SDLK_9, true);
    EXPECT_EQ(Pad().buttons & Cross, Cross);
}

TEST_F(BindingEngineTest, ArrowKeysOfTheMovementKeys) {
    Parse("");
    EXPECT_EQ(Input::ArrowKeyForKey(SDLK_w), static_cast<std::uint32_t>(SDLK_UP));
    EXPECT_EQ(Input::ArrowKeyForKey(SDLK_s), static_cast<std::uint32_t>(SDLK_DOWN));
    EXPECT_EQ(Input::ArrowKeyForKey(SDLK_a), static_cast<std::uint32_t>(SDLK_LEFT));
    EXPECT_EQ(Input::ArrowKeyForKey(SDLK_d), static_cast<std::uint32_t>(SDLK_RIGHT));
    EXPECT_EQ(Input::ArrowKeyForKey(SDLK_SPACE), 0u);
}

class PhotoComboTest : public BindingEngineTest {
protected:
    void SetUp() override {
        BindingEngineTest::SetUp();
        Input::Neighbours::Hooks hooks;
        hooks.in_photo_mode = [this] { return in_photo; };
        hooks.toggle_photo_ui_hidden = [this] { ++hidden_toggles; };
        hooks.set_photo_stick = [this](float x, float y) { stick = {x, y}; };
        Input::Neighbours::Set(hooks);
    }

    bool in_photo = true;
    int hidden_toggles = 0;
    std::pair<float, float> stick{};
};

TEST_F(PhotoComboTest, HoldAndSecondInputOfTheDefaultFunctions) {
    // No photo lines: the swipe-combo hold (l3) with each function's second input.
    Parse("r2 = r2\nl3 = l3\nr1 = r1\nl1 = l1\naxis_right_x = axis_right_x\n");
    PadButton(7, true);
    PadAxis(5, 100);
    EXPECT_EQ(hidden_toggles, 1);
    // R2's own binding (zoom) does not act while the function holds it.
    EXPECT_EQ(Pad().axes[5], 0);
    PadAxis(5, 110);
    EXPECT_EQ(hidden_toggles, 1);
    PadAxis(5, 0);
    PadAxis(5, 100);
    EXPECT_EQ(hidden_toggles, 2);
    PadAxis(5, 0);

    // The collection: a touch at the lower left while r1... l1 is held.
    PadButton(9, true);
    EXPECT_EQ(Pad().touch[0], (Input::TouchPoint{Pad().touch[0].id, true, 240, 823}));
    PadButton(9, false);
    EXPECT_FALSE(Pad().touch[0].down);

    // The rotate-camera key hands the right stick to the photo camera.
    PadAxis(2, 127);
    EXPECT_FLOAT_EQ(stick.first, 1.0f);
    EXPECT_EQ(Pad().axes[2], 128);
    PadButton(7, false);
    PadAxis(2, 100);
    EXPECT_EQ(stick, std::make_pair(0.0f, 0.0f));
    EXPECT_GT(Pad().axes[2], 128);

    // Outside photo mode nothing of it acts.
    in_photo = false;
    PadButton(7, true);
    PadAxis(5, 100);
    EXPECT_EQ(hidden_toggles, 2);
}

TEST_F(PhotoComboTest, AnUnmappedHoldDisablesThem) {
    Parse("touchpad_swipe_combo_hold = unmapped\nr2 = r2\nl3 = l3\n");
    PadButton(7, true);
    PadAxis(5, 100);
    PadAxis(2, 127);
    EXPECT_EQ(hidden_toggles, 0);
    EXPECT_EQ(stick, std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(Pad().axes[5], 200);
}

TEST_F(BindingEngineTest, SwipeComboLayer) {
    Parse("touchpad_swipe_combo_enabled = true\ntriangle = triangle\nl3 = l3\n");
    PadButton(7, true);
    // Its own bindings do not act while it is the hold.
    EXPECT_EQ(Pad().buttons & 0x2, 0u);
    PadButton(3, true);
    EXPECT_EQ(Pad().buttons & 0x1000, 0u);
    EXPECT_TRUE(Pad().touch[0].down);
    EXPECT_EQ(Pad().buttons & Input::ButtonTouchpad, Input::ButtonTouchpad);
    // The swipe moves up and lifts.
    time.Advance(200);
    EXPECT_EQ(Pad().touch[0].y, static_cast<std::uint16_t>(0.25f * 941));
    time.Advance(100);
    EXPECT_FALSE(Pad().touch[0].down);
    // Triangle stays the layer's while held, even after the hold goes.
    PadButton(7, false);
    EXPECT_EQ(Pad().buttons & 0x1000, 0u);
    PadButton(3, false);
    PadButton(3, true);
    EXPECT_EQ(Pad().buttons & 0x1000, 0x1000u);

    // With passthrough the hold keeps its own binding.
    Parse("touchpad_swipe_combo_enabled = true\ntouchpad_swipe_combo_hold_passthrough = true\n"
          "l3 = l3\n");
    PadButton(3, false);
    PadButton(7, true);
    EXPECT_EQ(Pad().buttons & 0x2, 0x2u);
}

TEST_F(BindingEngineTest, TouchpadMouseModeTakesTheMouseButtons) {
    Parse("");
    Input::SetMouseMode(Input::MouseTouchpad);
    MouseButton(SDL_BUTTON_LEFT, true);
    EXPECT_EQ(Pad().buttons & 0x8000, 0u);
    MouseButton(SDL_BUTTON_LEFT, false);
    Input::SetMouseMode(Input::MouseJoystick);
    MouseButton(SDL_BUTTON_LEFT, true);
    EXPECT_EQ(Pad().buttons & 0x8000, 0x8000u);
}

} // namespace
