/*
 * Drives the ImGui platform layer with hand-made SDL events, a clock the tests move themselves and
 * a virtual gamepad. Replay feeds one event into the layer, Frame runs one complete ImGui frame,
 * and checks placed in the frame's body see the input state of that frame. The fixture brings up
 * window, clock, ImGui context and layer in that order and shuts the layer down before the context
 * and window go. Settings and gamepad slots are shared by the whole process, so each teardown puts
 * them back. One test runs its frames on a second thread while the main thread handles events.
 */
#include <atomic>
#include <cfloat>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/devtools/run_state.h"
#include "core/emulator_settings.h"
#include "input/controller.h"
#include "sdl_window/imgui_platform.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/sdl_window.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

namespace Platform = Frontend::ImGuiPlatform;
using Platform::Key;

// Counts calls of RestoreMouse. It is a global because the callback is a plain function and
// carries no state of its own; SetUp sets it back to zero.
int restores = 0;
bool RestoreMouse() {
    ++restores;
    return true;
}

// The platform on a bare ImGui context; frames run on the test's thread, the main thread.
class PlatformTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        restores = 0;
        window = std::make_unique<Frontend::WindowSDL>(&slots);
        // The clock counts 1,000,000 ticks per second and reads a member of this fixture, so
        // TearDown has to take it away again before the fixture is destroyed.
        Platform::SetClock([this] { return clock; }, 1'000'000);
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither loads nor saves window layout, so one run cannot
        // influence the next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 720);
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // Asking for the pixels builds the font atlas, which ImGui needs before its first frame
        // when no renderer does it. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        Platform::Init(*window, &RestoreMouse);
        settings = EmulatorSettingsImpl::GetInstance();
        // Hide the cursor after 5 seconds without motion: the starting point that the cursor test
        // changes.
        settings->input.cursor_state.value = 1;
        settings->input.cursor_hide_timeout.value = 5;
    }

    void TearDown() override {
        // The layer goes first, while the ImGui context and the window it was given still exist.
        Platform::Shutdown();
        ImGui::DestroyContext();
        // Events pushed here and not taken would reach the next test's window.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        window.reset();
        // The clock function holds a pointer to this fixture and must not outlive it.
        Platform::SetClock(nullptr, 0);
        // The settings object is shared and lives on after the test, so changed values would leak
        // into later tests.
        settings->input.cursor_state.value = 1;
        settings->input.cursor_hide_timeout.value = 5;
        LoggedTest::TearDown();
    }

    // Takes the event through both steps, Copy and then HandleEvent on the copy. The SDL queue is
    // not involved, so events are handled in the order of the calls.
    void Replay(const SDL_Event& event) {
        Platform::EventCopy copy;
        Platform::Copy(event, copy);
        Platform::HandleEvent(copy);
    }

    // The body runs between ImGui's NewFrame and Render, the only place where it may build
    // windows. With repeat set, the last game frame is being shown again. Text input is updated
    // last, after the body's widgets have run.
    void Frame(const std::function<void()>& body = {}, bool repeat = false) {
        Platform::NewFrame(repeat);
        ImGui::NewFrame();
        if (body) {
            body();
        }
        ImGui::Render();
        Platform::UpdateTextInput();
    }

    // The modifiers are just what the event claims; earlier Ctrl events do not change them. In the
    // tests Key(...) calls this function, yet Key::F10 still finds the enum, because a name before
    // :: is looked up without regard to functions.
    SDL_Event Key(std::uint32_t type, SDL_Keycode key, Uint16 modifiers = KMOD_NONE) const {
        SDL_Event event{};
        event.type = type;
        event.key.windowID = window->GetWindowId();
        event.key.keysym.sym = key;
        event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        event.key.keysym.mod = modifiers;
        return event;
    }

    SDL_Event Motion(int x, int y) const {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = window->GetWindowId();
        event.motion.x = x;
        event.motion.y = y;
        return event;
    }

    // The event's own coordinates stay zero; where the mouse is comes from an earlier Motion.
    SDL_Event Button(std::uint32_t type) const {
        SDL_Event event{};
        event.type = type;
        event.button.windowID = window->GetWindowId();
        event.button.button = SDL_BUTTON_LEFT;
        return event;
    }

    SDL_Event WindowEvent(SDL_WindowEventID id) const {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = window->GetWindowId();
        event.window.event = id;
        return event;
    }

    // Fractions of a tick are cut off: a thirtieth of a second adds 33,333 ticks, which is why the
    // frame time checks allow a small difference.
    void Advance(double seconds) {
        clock += static_cast<std::uint64_t>(seconds * 1'000'000.0);
    }

    // SDL_QUERY only asks for the state and does not change it.
    bool CursorShown() const {
        return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
    }

    std::uint64_t clock = 1'000'000;
    // Declared before the window, which is given its address, so that it is destroyed after it.
    Input::GameControllers slots;
    std::unique_ptr<Frontend::WindowSDL> window;
    std::shared_ptr<EmulatorSettingsImpl> settings;
};

TEST_F(PlatformTest, KeysAreStateAndAShortPressLastsItsFrame) {
    // Both events arrive before a frame runs. The release must wait until one frame has seen the
    // key down, or a quick tap would be lost.
    Replay(Key(SDL_KEYDOWN, SDLK_x));
    Replay(Key(SDL_KEYUP, SDLK_x));
    Frame([] {
        EXPECT_TRUE(ImGui::GetIO().KeysDown[SDL_SCANCODE_X]);
        EXPECT_TRUE(Platform::IsAnyKeyOrButtonDown());
    });
    Frame([] {
        EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_X]);
        EXPECT_FALSE(Platform::IsAnyKeyOrButtonDown());
    });

    // No Ctrl key event is sent here, so the layer has to learn of Ctrl from the modifiers of the
    // F10 event.
    Replay(Key(SDL_KEYDOWN, SDLK_F10, KMOD_LCTRL));
    Frame([] {
        EXPECT_TRUE(Platform::IsKeyPressed(Key::F10));
        EXPECT_TRUE(Platform::IsKeyDown(Key::F10));
        EXPECT_TRUE(Platform::IsCtrlDown());
    });
    // Pressed is true for the first frame only, while down lasts until the release.
    Frame([] {
        EXPECT_FALSE(Platform::IsKeyPressed(Key::F10)) << "held, not pressed again";
        EXPECT_TRUE(Platform::IsKeyDown(Key::F10));
    });
    Replay(Key(SDL_KEYUP, SDLK_F10));
    Frame([] {
        EXPECT_FALSE(Platform::IsKeyDown(Key::F10));
        EXPECT_FALSE(Platform::IsCtrlDown());
    });

    // Ctrl+F10 typed between two frames: the press keeps the Ctrl it was made with for its
    // frame; a Ctrl let go before the key went down is not the key's.
    Replay(Key(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL));
    Replay(Key(SDL_KEYDOWN, SDLK_F10, KMOD_LCTRL));
    Replay(Key(SDL_KEYUP, SDLK_F10, KMOD_LCTRL));
    Replay(Key(SDL_KEYUP, SDLK_LCTRL));
    Frame([] {
        EXPECT_TRUE(Platform::IsKeyPressed(Key::F10));
        EXPECT_TRUE(Platform::IsCtrlDown());
    });
    Frame([] { EXPECT_FALSE(Platform::IsCtrlDown()); });
    // Ctrl is down and up again before F10, whose events carry no modifiers, so the press counts
    // as plain F10 although all four events fall between the same two frames.
    Replay(Key(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL));
    Replay(Key(SDL_KEYUP, SDLK_LCTRL));
    Replay(Key(SDL_KEYDOWN, SDLK_F10));
    Replay(Key(SDL_KEYUP, SDLK_F10));
    Frame([] {
        EXPECT_TRUE(Platform::IsKeyPressed(Key::F10));
        EXPECT_FALSE(Platform::IsCtrlDown());
    });

    // A held modifier key is a key like any other; an event of another window is not ours.
    Replay(Key(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL));
    Frame([] { EXPECT_TRUE(Platform::IsAnyKeyOrButtonDown()); });
    Replay(Key(SDL_KEYUP, SDLK_LCTRL));
    SDL_Event other = Key(SDL_KEYDOWN, SDLK_ESCAPE);
    // Any id other than the window's own will do; the event must then leave no trace in the key
    // state.
    other.key.windowID = window->GetWindowId() + 100;
    Replay(other);
    Frame([] {
        EXPECT_FALSE(Platform::IsKeyPressed(Key::Escape));
        EXPECT_FALSE(Platform::IsAnyKeyOrButtonDown());
    });
}

// Typed text travels inside the event; a field filled to its end is read within itself.
TEST_F(PlatformTest, TypedTextIsReadFromInsideTheEvent) {
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = window->GetWindowId();
    // Fills all 32 bytes and leaves no terminating zero, so reading has to stop at the size of the
    // field.
    std::memset(text.text.text, 'a', sizeof(text.text.text));
    Replay(text);
    // The three bytes are the UTF-8 form of U+65E5. The literal is split because the letter b
    // would otherwise be read as another hex digit of the last escape.
    std::strcpy(text.text.text, "\xE6\x97\xA5" "b");
    Replay(text);
    const ImVector<ImWchar>& typed = ImGui::GetIO().InputQueueCharacters;
    // 32 letters from the first event and two characters from the second. The queue is read before
    // any frame runs, since ImGui empties it when a frame ends.
    ASSERT_EQ(typed.Size, 34);
    EXPECT_EQ(typed[31], 'a');
    EXPECT_EQ(typed[32], 0x65E5);
    EXPECT_EQ(typed[33], 'b');
}

TEST_F(PlatformTest, MouseAndWheelComeFromTheEvents) {
    ImGuiIO& io = ImGui::GetIO();
    Replay(Motion(300, 200));
    EXPECT_EQ(io.MousePos.x, 300.0f);
    EXPECT_EQ(io.MousePos.y, 200.0f);

    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = window->GetWindowId();
    // Only the precise fields are set; the whole-number ones stay zero, so the values checked
    // below can come from nowhere else.
    wheel.wheel.preciseX = 1.0f;
    wheel.wheel.preciseY = -2.0f;
    Replay(wheel);
    // The horizontal value changes sign on its way to ImGui and the vertical one does not.
    EXPECT_EQ(io.MouseWheelH, -1.0f) << "scrolling right moves the view right";
    EXPECT_EQ(io.MouseWheel, -2.0f);

    Replay(Button(SDL_MOUSEBUTTONDOWN));
    Replay(Button(SDL_MOUSEBUTTONUP));
    Frame([&] { EXPECT_TRUE(io.MouseDown[0]) << "a click within one frame shows for it"; });
    Frame([&] { EXPECT_FALSE(io.MouseDown[0]); });

    // Leaving while a button is held keeps the mouse until the button is let go.
    Replay(Button(SDL_MOUSEBUTTONDOWN));
    Replay(WindowEvent(SDL_WINDOWEVENT_LEAVE));
    Frame([&] { EXPECT_EQ(io.MousePos.x, 300.0f); });
    Replay(Button(SDL_MOUSEBUTTONUP));
    // The release gets a frame of its own; the position has to be gone by the one after it.
    Frame();
    Frame([&] { EXPECT_FALSE(ImGui::IsMousePosValid()); });
    Replay(WindowEvent(SDL_WINDOWEVENT_ENTER));
    Replay(Motion(10, 20));
    Frame([&] { EXPECT_EQ(io.MousePos.x, 10.0f); });
}

TEST_F(PlatformTest, CursorHidesAsTheSettingSays) {
    // The window covers 400 by 400 pixels from the corner, so every mouse position used in this
    // test lies over it.
    const auto over_window = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 400));
        ImGui::Begin("Over", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::End();
    };
    Replay(Motion(100, 100));
    settings->input.cursor_state.value = 0;
    Frame(over_window);
    EXPECT_TRUE(CursorShown());
    // Far beyond the 5-second timeout, which state 0 has to ignore.
    Advance(60.0);
    Frame(over_window);
    EXPECT_TRUE(CursorShown()) << "state 0 never hides it";

    // No time passes before this frame: state 2 hides the cursor at once and not after the
    // timeout.
    settings->input.cursor_state.value = 2;
    Frame(over_window);
    EXPECT_FALSE(CursorShown()) << "state 2 hides it even over an overlay window";

    settings->input.cursor_state.value = 1;
    // A move to a new place restarts the timeout. 4.9 seconds later the cursor is still there; 0.2
    // more make 5.1 and it goes.
    Replay(Motion(120, 100));
    Frame(over_window);
    EXPECT_TRUE(CursorShown());
    Advance(4.9);
    Frame(over_window);
    EXPECT_TRUE(CursorShown());
    Advance(0.2);
    Frame(over_window);
    EXPECT_FALSE(CursorShown()) << "hidden 5 seconds after the last motion";
    // The counter runs from the start of the test, so this one call also covers the time spent in
    // states 0 and 2.
    EXPECT_EQ(restores, 1) << "the mouse is put back where the last real motion left it";
    Replay(Motion(120, 100));
    Frame(over_window);
    EXPECT_FALSE(CursorShown()) << "a motion to the same place is no activity";
    // A single pixel is enough to count as motion.
    Replay(Motion(121, 100));
    Frame(over_window);
    EXPECT_TRUE(CursorShown());
    EXPECT_EQ(restores, 1);
}

TEST_F(PlatformTest, GameFramesFillTheFrameTimeRing) {
    auto& run = Core::Devtools::RunState::Instance();
    Frame();
    EXPECT_FLOAT_EQ(run.frame_time, 1.0f / 60.0f) << "the first frame counts as a 60th";
    // Sixty frames must push out the first one: a mean over all 61 would give about 30.25 frames
    // per second, well outside the 0.01 allowed below.
    for (int n = 0; n < 60; ++n) {
        Advance(1.0 / 30.0);
        Frame();
    }
    EXPECT_NEAR(run.frame_time, 1.0f / 30.0f, 1e-5);
    EXPECT_NEAR(run.frames_per_second, 30.0f, 0.01f);

    // Showing the last game frame again changes neither value.
    Advance(0.5);
    Frame({}, true);
    EXPECT_NEAR(run.frame_time, 1.0f / 30.0f, 1e-5);
    EXPECT_NEAR(run.frames_per_second, 30.0f, 0.01f);
    Advance(0.05);
    Frame();
    // 0.5 and 0.05 seconds add up to 0.55, because the repeated frame did not move the starting
    // point of the measurement.
    EXPECT_NEAR(run.frame_time, 0.55f, 1e-5) << "measured from the last game frame";

    // A clock that stands still still moves ImGui's time on.
    Frame();
    // ImGui asserts in NewFrame that time has moved on, so two frames at the same clock value
    // still need a step above zero.
    EXPECT_GT(ImGui::GetIO().DeltaTime, 0.0f);
}

// Text input is switched on the main thread while the frame that wants it waits.
TEST_F(PlatformTest, TextInputStartsAndStopsOnTheMainThread) {
    // Static, so that the field lambda can use it without capturing anything.
    static char text[32] = "";
    std::atomic<int> phase{0};
    // Both flags start as the opposite of what is expected, so a flag that is not written fails
    // its check.
    std::atomic<bool> active_after_first{false};
    std::atomic<bool> active_after_second{true};
    std::thread present{[&] {
        const auto field = [] {
            ImGui::Begin("Typing", nullptr, ImGuiWindowFlags_NoSavedSettings);
            ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##field", text, sizeof(text));
            ImGui::End();
        };
        // Focus asked for in one frame reaches the field in a later one, hence several frames
        // before the state is read.
        for (int n = 0; n < 4; ++n) {
            Frame(field);
        }
        active_after_first = SDL_IsTextInputActive() == SDL_TRUE;
        // Frames without the field: nothing wants text any more, so input has to be switched off.
        Frame();
        Frame();
        active_after_second = SDL_IsTextInputActive() == SDL_TRUE;
        // Set last, after both results are stored, as it ends the main thread's loop.
        phase = 1;
    }};
    // The main thread keeps its loop running, as the program's does.
    while (phase == 0) {
        // Gives WaitEvent something to return for on each round, so the loop gets to look at phase
        // again. Joining straight away would leave a frame waiting for a main thread that no
        // longer handles events.
        Frontend::PushUserEvent(0x80FE);
        window->WaitEvent();
    }
    present.join();
    EXPECT_TRUE(active_after_first);
    EXPECT_FALSE(active_after_second);
}

// Adds a virtual controller that SDL treats like a connected one, so button and axis values can be
// set from the test.
class GamepadTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The hidden test window never has the focus.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "Test Pad";
        // This is a device index, which attaching and detaching use; the instance id taken further
        // down identifies the opened pad in events and lookups.
        index = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(index, 0) << SDL_GetError();
        ASSERT_TRUE(SDL_IsGameController(index)) << SDL_GetError();
        pad = SDL_GameControllerOpen(index);
        ASSERT_NE(pad, nullptr) << SDL_GetError();
        joystick = SDL_GameControllerGetJoystick(pad);
        id = SDL_JoystickInstanceID(joystick);
        // Triggers rest at the low end of their raw axes.
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
        // Values set on a virtual joystick become visible only with an update, which is why Press
        // ends with one too.
        SDL_JoystickUpdate();
    }

    void TearDown() override {
        Input::GameController* slot = (*Input::GameControllers::GetInstance())[0];
        // Slot 0 belongs to the shared instance and not to the fixture's own slots. It lets go of
        // the pad before the pad is closed, so no later test finds a closed pad there.
        slot->Disconnect();
        // Null if SetUp stopped early or the test has closed the pad itself.
        if (pad != nullptr) {
            SDL_GameControllerClose(pad);
        }
        PlatformTest::TearDown();
        // Comes after the base teardown, so the layer has given up its reference by the time the
        // device disappears.
        SDL_JoystickDetachVirtual(index);
    }

    void Press(SDL_GameControllerButton button, bool down) {
        SDL_JoystickSetVirtualButton(joystick, button, down ? 1 : 0);
        SDL_JoystickUpdate();
    }

    // Three buttons in a column; the number pressed this frame, if any.
    int Buttons() {
        int pressed = -1;
        Frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::Begin("Pad", nullptr, ImGuiWindowFlags_NoSavedSettings);
            for (int n = 0; n < 3; ++n) {
                // All three buttons carry the same label; the pushed number gives each its own id.
                ImGui::PushID(n);
                if (ImGui::Button("Item")) {
                    pressed = n;
                }
                // Only in the frame the window appears, otherwise the focus would be pulled back
                // to the first button each time.
                if (n == 0 && ImGui::IsWindowAppearing()) {
                    ImGui::SetItemDefaultFocus();
                }
                ImGui::PopID();
            }
            ImGui::End();
        });
        return pressed;
    }

    // The id of the item navigation stands on, from ImGui's internals; zero means there is none.
    ImGuiID Focused() const {
        return ImGui::GetCurrentContext()->NavId;
    }

    // Holds the button for two frames and leaves two more after letting go, so the action is
    // caught whether it comes with the press or the release. The highest item number seen is kept,
    // and -1 means no item was pressed.
    void Use(SDL_GameControllerButton button) {
        Press(button, true);
        for (int n = 0; n < 2; ++n) {
            last_pressed = std::max(last_pressed, Buttons());
        }
        Press(button, false);
        for (int n = 0; n < 2; ++n) {
            last_pressed = std::max(last_pressed, Buttons());
        }
    }

    int index = -1;
    SDL_GameController* pad = nullptr;
    SDL_Joystick* joystick = nullptr;
    SDL_JoystickID id = -1;
    // Not reset between calls of Use, so a check for -1 covers every use so far.
    int last_pressed = -1;
};

TEST_F(GamepadTest, TheSlotZeroPadNavigates) {
    Input::GameController* slot = (*Input::GameControllers::GetInstance())[0];
    slot->SetGamepad(pad);
    // The window has to exist before it can be found by name and given the focus below.
    for (int n = 0; n < 3; ++n) {
        Buttons();
    }
    ImGui::FocusWindow(ImGui::FindWindowByName("Pad"));
    Buttons();
    Buttons();
    const ImGuiID first = Focused();
    // With no focused item the comparisons that follow would say nothing.
    ASSERT_NE(first, 0u);

    Use(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    const ImGuiID second = Focused();
    EXPECT_NE(second, first);
    // Square is never seen and triangle stays out of navigation.
    Use(SDL_CONTROLLER_BUTTON_X);
    Use(SDL_CONTROLLER_BUTTON_Y);
    EXPECT_EQ(last_pressed, -1);
    EXPECT_EQ(Focused(), second);
    Use(SDL_CONTROLLER_BUTTON_A);
    // Item 1 is the second button: the one step down moved the focus there from item 0, and the
    // two ignored buttons left it in place.
    EXPECT_EQ(last_pressed, 1);

    // Start and the triggers, which navigation has no use for, are still kept for the layers.
    Press(SDL_CONTROLLER_BUTTON_START, true);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    SDL_JoystickUpdate();
    Frame([] {
        EXPECT_TRUE(Platform::IsKeyPressed(Key::GamepadStart));
        EXPECT_TRUE(Platform::IsKeyDown(Key::GamepadR2));
        EXPECT_TRUE(Platform::IsAnyKeyOrButtonDown());
    });
    // The button is still held, so only the press itself is over.
    Frame([] { EXPECT_FALSE(Platform::IsKeyPressed(Key::GamepadStart)); });
    Press(SDL_CONTROLLER_BUTTON_START, false);
    // A trigger's resting place is the low end of its raw axis.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    SDL_JoystickUpdate();
    // A trigger at rest must read as not pulled, although its raw value is far from zero.
    Frame([] { EXPECT_FALSE(Platform::IsAnyKeyOrButtonDown()); });
}

// The input code may close slot 0's pad on the main thread at any time: the platform reads it
// through a reference of its own.
TEST_F(GamepadTest, ThePlatformHoldsItsOwnReferenceToTheSlotPad) {
    Input::GameController* slot = (*Input::GameControllers::GetInstance())[0];
    slot->SetGamepad(pad);
    // The layer picks up slot 0's pad during a frame and opens it for itself, so this has to run
    // before the slot is emptied.
    Frame();
    slot->Disconnect();
    SDL_GameControllerClose(pad);
    // Keeps TearDown from closing the pad a second time.
    pad = nullptr;
    // SDL counts how often a controller is opened and finds it by id only while it is open. Slot
    // and test have let go, so the reference left is the layer's.
    EXPECT_NE(SDL_GameControllerFromInstanceID(id), nullptr) << "the platform's reference is gone";
    // The joystick pointer came from the closed pad and remains usable only because the layer
    // keeps the device open.
    Press(SDL_CONTROLLER_BUTTON_B, true);
    Frame([] { EXPECT_TRUE(Platform::IsKeyDown(Key::GamepadFaceRight)); });
    Press(SDL_CONTROLLER_BUTTON_B, false);

    // A removed pad rebuilds the list; the platform closes what it opened itself.
    SDL_Event removed{};
    removed.type = SDL_CONTROLLERDEVICEREMOVED;
    removed.cdevice.which = id;
    Replay(removed);
    Frame();
    EXPECT_NE(SDL_GameControllerFromInstanceID(id), nullptr)
        << "with slot 0 empty it opens the first connected pad";
    Platform::Shutdown();
    // Nothing else holds the pad now, so a null result shows that the layer closed what it had
    // opened.
    EXPECT_EQ(SDL_GameControllerFromInstanceID(id), nullptr);
    // TearDown shuts the layer down once more and needs it to be running.
    Platform::Init(*window, &RestoreMouse);
}

} // namespace
