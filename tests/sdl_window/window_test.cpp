/*
 * Opens the real SDL window hidden and drives its event loop from the test's own thread, with
 * hooks standing in for the handlers behind the window. A test fills in the hooks, installs them,
 * opens the window, pushes SDL events and runs the loop until a marker event pushed last has been
 * seen; then it checks what the hooks counted. The same loop also carries calls that other threads
 * hand to the main thread, so those tests need it running too. Timers, text input, the icon and
 * the log lines are checked on the window directly. The window goes before the hooks and the log,
 * which it may use to the end.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "core/devtools/run_state.h"
#include "input/input_mouse.h"
#include "resources/embedded_fs.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/sdl_window.h"
#include "support/crash_test_support.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace WindowFile {

namespace {

using testing::HasSubstr;
using testing::KilledBySignal;

// Ignored by the window; the tests push it last and run the loop until it comes through.
constexpr std::uint32_t Marker = 0x80FE;

// Counts overlapping matches too, as the search moves on by one character: "aa" is found twice in
// "aaa".
std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// SDL_PushEvent gives 1 only when the event was queued; 0 means a filter dropped it. SDL copies
// the event, so the parameter may go when this returns. A failed ASSERT leaves only this helper,
// not the test that called it.
void PushRaw(SDL_Event event) {
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// The id ties the event to this window. The rest of the union stays zero.
SDL_Event WindowEvent(const Frontend::WindowSDL& window, SDL_WindowEventID id) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = id;
    event.window.windowID = window.GetWindowId();
    return event;
}

// Holds everything a window needs for its whole life: the hooks, the controller slots it is given
// by pointer, and the list of event types the loop has handled. Drain depends on that list, so
// some observer that fills it must be installed before the loop runs.
class WindowTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Tests that set no hooks of their own still need the event types recorded, or Drain would
        // wait for its marker without end.
        hooks.observe_event = [this](const SDL_Event& event) { seen.push_back(event.type); };
        Frontend::SetWindowHooks(hooks);
    }

    void TearDown() override {
        // The window is destroyed first, while its hooks, slots and the log are still there. The
        // observer captures this fixture, so the hooks are emptied before the fixture itself goes.
        window.reset();
        Frontend::SetWindowHooks({});
        LoggedTest::TearDown();
    }

    // Hooks are read when they are needed, so tests may change them at any time.
    void Install() {
        // The test's own observer is wrapped for the installed copy and put back into the member
        // afterwards. Without that, a second Install would wrap the wrapper and record each event
        // twice. Tests clear the hooks first for the same reason: SetUp's observer records as
        // well.
        auto observe = hooks.observe_event;
        hooks.observe_event = [this, observe](const SDL_Event& event) {
            seen.push_back(event.type);
            if (observe) {
                observe(event);
            }
        };
        Frontend::SetWindowHooks(hooks);
        hooks.observe_event = observe;
    }

    // Replaces any earlier window. A test that opens several resets the old one first, since
    // make_unique builds the new window before the assignment destroys the one held.
    Frontend::WindowSDL& Open() {
        window = std::make_unique<Frontend::WindowSDL>(&slots);
        return *window;
    }

    std::size_t MarkersSeen() const {
        return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), Marker));
    }

    // Runs the loop over everything queued so far.
    void Drain() {
        // The queue is first in, first out, so once the marker is seen everything pushed before it
        // has been handled. Comparing with the earlier count lets a test drain more than once. It
        // works after the window has closed too, as it looks at the marker and not at IsOpen.
        const std::size_t before = MarkersSeen();
        ASSERT_TRUE(Frontend::PushUserEvent(Marker));
        while (MarkersSeen() == before) {
            window->WaitEvent();
        }
    }

    Frontend::WindowHooks hooks;
    Input::GameControllers slots;
    std::unique_ptr<Frontend::WindowSDL> window;
    // Types in the order the loop handled them, markers included.
    std::vector<std::uint32_t> seen;
};

// A new window is open but not shown, and reads the input config once by itself; later tests have
// to count that first parse.
TEST_F(WindowTest, OpensHiddenWithItsSize) {
    int input_parses = 0;
    hooks = {};
    hooks.parse_input_config = [&] { ++input_parses; };
    Install();
    Frontend::WindowSDL& w = Open();

    EXPECT_TRUE(w.IsOpen());
    EXPECT_FALSE(w.IsShown());
    ASSERT_NE(w.GetSDLWindow(), nullptr);
    EXPECT_NE(w.GetWindowId(), 0u);
    EXPECT_TRUE(SDL_GetWindowFlags(w.GetSDLWindow()) & SDL_WINDOW_HIDDEN);
    EXPECT_EQ(w.GetWidth(), 1280);
    EXPECT_EQ(w.GetHeight(), 720);
    int min_w = 0;
    int min_h = 0;
    SDL_GetWindowMinimumSize(w.GetSDLWindow(), &min_w, &min_h);
    EXPECT_EQ(min_w, 640);
    EXPECT_EQ(min_h, 360);
    EXPECT_EQ(input_parses, 1);
    EXPECT_FALSE(SDL_IsTextInputActive());
    // The window hands out the very slots it was given, compared by pointer.
    for (std::size_t i = 0; i < Input::GameControllers::SlotCount; ++i) {
        EXPECT_EQ(w.GetControllers()[i], slots[i]);
    }

    // Making a window does not register it: GetWindow stays null until SetWindow, and destroying
    // the registered window makes it null again.
    EXPECT_EQ(Frontend::GetWindow(), nullptr);
    Frontend::SetWindow(&w);
    EXPECT_EQ(Frontend::GetWindow(), &w);
    window.reset();
    EXPECT_EQ(Frontend::GetWindow(), nullptr);
}

// A user's own SDL_APP_NAME wins over ours and is no reason to stop.
TEST_F(WindowTest, AppNameFromTheEnvironmentIsKept) {
    // Set before the window is made, as that is when the program would put in its own name. It is
    // removed at the end because the environment is shared by all tests of the process.
    ASSERT_EQ(setenv("SDL_APP_NAME", "Someone else", 1), 0);
    Frontend::WindowSDL& w = Open();
    EXPECT_TRUE(w.IsOpen());
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_APP_NAME), "Someone else");
    unsetenv("SDL_APP_NAME");
}

// Each case pushes an event that ends the loop and then a fullscreen request behind it. The loop
// must stop right after the first, leaving the second in the queue.
TEST_F(WindowTest, QuitCloseAndBadDumpEndTheLoopAfterTheirEvent) {
    struct Case {
        const char* name;
        void (*push)(const Frontend::WindowSDL&);
        bool bad_files_message;
    };
    const Case cases[] = {
        {"quit request", [](const Frontend::WindowSDL&) { ASSERT_TRUE(Frontend::PushQuitEvent()); },
         false},
        {"close request",
         [](const Frontend::WindowSDL& w) { PushRaw(WindowEvent(w, SDL_WINDOWEVENT_CLOSE)); },
         false},
        {"bad dump",
         [](const Frontend::WindowSDL&) {
             ASSERT_TRUE(Frontend::PushUserEvent(Frontend::BadDump));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fullscreen_toggles = 0;
        int bad_files_messages = 0;
        hooks = {};
        hooks.toggle_fullscreen = [&] { ++fullscreen_toggles; };
        hooks.show_bad_files_message = [&](Frontend::WindowSDL& w) {
            // The message hook gets the window itself, still alive at that point.
            EXPECT_EQ(&w, window.get());
            ++bad_files_messages;
        };
        Install();
        Frontend::WindowSDL& w = Open();
        c.push(w);
        ASSERT_TRUE(Frontend::PushUserEvent(Frontend::ToggleFullscreen));
        while (w.IsOpen()) {
            w.WaitEvent();
        }
        // The request after the ending event is still queued, untouched.
        EXPECT_EQ(fullscreen_toggles, 0);
        // With no buffer and SDL_PEEKEVENT, SDL only counts the matching events and leaves them
        // queued.
        EXPECT_EQ(SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, Frontend::ToggleFullscreen,
                                 Frontend::ToggleFullscreen),
                  1);
        EXPECT_EQ(bad_files_messages, c.bad_files_message ? 1 : 0);
        // The leftover request would otherwise reach the next case's window and count as a toggle
        // there.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        window.reset();
    }
}

TEST_F(WindowTest, UserEventsReachTheirHandlers) {
    int fullscreen = 0, frame_info = 0, input_parses = 0, quit_confirmations = 0;
    hooks = {};
    hooks.toggle_fullscreen = [&] { ++fullscreen; };
    hooks.show_frame_info = [&] { ++frame_info; };
    hooks.parse_input_config = [&] { ++input_parses; };
    hooks.toggle_quit_confirmation = [&] { ++quit_confirmations; };
    Install();
    Frontend::WindowSDL& w = Open();
    ASSERT_EQ(input_parses, 1);

    // Pushed from another thread, as the hotkeys and the control channel do.
    std::thread pusher([] {
        // 0x8004 is sent twice to show that equal events are not merged. The last value has no
        // counter here and must neither close the window nor call a counted hook.
        for (const std::uint32_t type :
             {0x8001u, 0x8004u, 0x8004u, 0x8005u, 0x8009u, 0x8003u, 0x8006u, 0x80FFu}) {
            EXPECT_TRUE(Frontend::PushUserEvent(type));
        }
    });
    // Joined before Drain, so the marker is sure to be queued behind all eight events.
    pusher.join();
    Drain();

    EXPECT_TRUE(w.IsOpen());
    EXPECT_EQ(fullscreen, 1);
    EXPECT_EQ(frame_info, 2);
    // One parse from opening the window and one from the pushed events.
    EXPECT_EQ(input_parses, 2);
    EXPECT_EQ(quit_confirmations, 1);
}

TEST_F(WindowTest, PauseEventPausesAndResumesTheGuest) {
    Frontend::WindowSDL& w = Open();
    // The run state is one object for the whole process. The test toggles it twice and so leaves
    // it unpaused, as the next test expects to find it.
    auto& run_state = Core::Devtools::RunState::Instance();
    ASSERT_FALSE(run_state.IsPaused());

    ASSERT_TRUE(Frontend::PushUserEvent(Frontend::TogglePause));
    Drain();
    EXPECT_TRUE(run_state.IsPaused());
    EXPECT_THAT(LoggedLine("Game Paused"), HasSubstr("[Frontend] <Info>"));

    ASSERT_TRUE(Frontend::PushUserEvent(Frontend::TogglePause));
    Drain();
    EXPECT_FALSE(run_state.IsPaused());
    EXPECT_THAT(LoggedLine("Game Resumed"), HasSubstr("[Frontend] <Info>"));
    EXPECT_TRUE(w.IsOpen());
}

// The handlers are asked in the order mouse, keyboard, overlay, and the first to return true keeps
// the event from the rest. A quit event makes the result visible: if anybody takes it, the window
// stays open.
TEST_F(WindowTest, EarlierHandlersTakeEventsFromLaterOnes) {
    struct Case {
        const char* name;
        bool mouse, keyboard, overlay;
        int keyboard_calls, overlay_calls;
    };
    // In the second row all three would take the event, yet the mouse comes first and neither of
    // the others is called. In the last row the keyboard is asked, declines, and the overlay takes
    // it.
    const Case cases[] = {
        {"nobody takes it", false, false, false, 1, 1},
        {"guest mouse", true, true, true, 0, 0},
        {"guest keyboard", false, true, true, 1, 0},
        {"overlay", false, false, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int keyboard_calls = 0;
        int overlay_calls = 0;
        std::vector<std::uint32_t> observed;
        hooks = {};
        hooks.observe_event = [&](const SDL_Event& e) { observed.push_back(e.type); };
        hooks.guest_mouse = [&](const SDL_Event& e) { return e.type == SDL_QUIT && c.mouse; };
        hooks.guest_keyboard = [&](const SDL_Event& e) {
            // Only the quit event is counted, since the marker and SDL's own window events come
            // through these hooks as well.
            keyboard_calls += e.type == SDL_QUIT;
            return e.type == SDL_QUIT && c.keyboard;
        };
        hooks.overlay = [&](const SDL_Event& e) {
            overlay_calls += e.type == SDL_QUIT;
            return e.type == SDL_QUIT && c.overlay;
        };
        Install();
        Frontend::WindowSDL& w = Open();
        ASSERT_TRUE(Frontend::PushQuitEvent());
        Drain();
        const bool taken = c.mouse || c.keyboard || c.overlay;
        EXPECT_EQ(w.IsOpen(), taken);
        // The observer sees the event once even when a handler takes it.
        EXPECT_EQ(std::count(observed.begin(), observed.end(), SDL_QUIT), 1);
        EXPECT_EQ(keyboard_calls, c.keyboard_calls);
        EXPECT_EQ(overlay_calls, c.overlay_calls);
        window.reset();
    }
}

TEST_F(WindowTest, ExposeAndMinimizeSetShown) {
    int focus = 0;
    hooks = {};
    hooks.focus_gained = [&] { ++focus; };
    Install();
    Frontend::WindowSDL& w = Open();
    // Exposure is what marks the hidden window as shown.
    PushRaw(WindowEvent(w, SDL_WINDOWEVENT_EXPOSED));
    Drain();
    EXPECT_TRUE(w.IsShown());
    PushRaw(WindowEvent(w, SDL_WINDOWEVENT_FOCUS_GAINED));
    PushRaw(WindowEvent(w, SDL_WINDOWEVENT_MINIMIZED));
    Drain();
    // Minimizing clears the shown state but does not close the window.
    EXPECT_FALSE(w.IsShown());
    EXPECT_EQ(focus, 1);
    EXPECT_TRUE(w.IsOpen());
}

// One call of the bindings hook, kept so that the order and the release flag can be checked after
// the loop.
struct KeyMouseCall {
    std::uint32_t type;
    bool released;
    float wheel_y;
};

// A wheel has no release event of its own, so the window sends the same notch again later, marked
// as released. The bindings hook must see press and release once each.
TEST_F(WindowTest, WheelNotchIsReleasedByALaterReplay) {
    std::vector<KeyMouseCall> calls;
    hooks = {};
    hooks.key_mouse_bindings = [&](const SDL_Event& e, bool released) {
        // SDL_Event is a union, so the wheel field is read only when the event is a wheel event.
        calls.push_back({e.type, released, e.type == SDL_MOUSEWHEEL ? e.wheel.preciseY : 0.0f});
    };
    Install();
    Frontend::WindowSDL& w = Open();

    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = -1;
    wheel.wheel.preciseY = -1.0f;
    PushRaw(wheel);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_a;
    PushRaw(key);
    Drain();
    // Both events have arrived as presses, and the wheel's release is not among them yet: it comes
    // after what was already queued.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].type, SDL_MOUSEWHEEL);
    EXPECT_FALSE(calls[0].released);
    EXPECT_EQ(calls[1].type, SDL_KEYDOWN);
    EXPECT_FALSE(calls[1].released);

    // Waits for the release however long it takes; WaitEvent sleeps until something arrives.
    while (calls.size() < 3) {
        w.WaitEvent();
    }
    EXPECT_EQ(calls[2].type, SDL_MOUSEWHEEL);
    EXPECT_TRUE(calls[2].released);
    // The replay carries the original direction, so a binding can tell which notch to let go.
    EXPECT_EQ(calls[2].wheel_y, -1.0f);
    // The replay is not replayed again, and the key has no replay at all.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Drain();
    EXPECT_EQ(calls.size(), 3u);
}

// The intercept hook takes all but key releases. Of the wheel, button and key events pushed, only
// the last reaches the bindings, hence the count of one.
TEST_F(WindowTest, InterceptedKeyMouseEventsGoNoFurther) {
    int bindings = 0;
    hooks = {};
    hooks.key_mouse_intercept = [](const SDL_Event& e) { return e.type != SDL_KEYUP; };
    hooks.key_mouse_bindings = [&](const SDL_Event&, bool) { ++bindings; };
    Install();
    Open();
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    PushRaw(wheel);
    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.button = SDL_BUTTON_LEFT;
    PushRaw(button);
    SDL_Event key{};
    key.type = SDL_KEYUP;
    PushRaw(key);
    Drain();
    // A taken wheel notch gets no release either.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A release for the wheel would have been queued during the sleep; this second run would
    // deliver it and raise the count.
    Drain();
    EXPECT_EQ(bindings, 1);
}

// Input from a pad that no slot holds is dropped, while an added device and a mouse move still
// reach their hooks.
TEST_F(WindowTest, GamepadEventsWithoutASlotAreIgnored) {
    int gamepad_inputs = 0;
    int changes = 0;
    float motion_x = 0;
    float motion_y = 0;
    hooks = {};
    hooks.gamepad_input = [&](const SDL_Event&, int) { ++gamepad_inputs; };
    hooks.gamepads_changed = [&](Input::GameControllers& c) {
        // The hook is given the window's controllers, which share the fixture's slots.
        EXPECT_EQ(c[0], slots[0]);
        ++changes;
    };
    hooks.mouse_motion = [&](float x, float y) {
        motion_x += x;
        motion_y += y;
    };
    Install();
    Open();
    for (const std::uint32_t type : {SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERAXISMOTION,
                                     SDL_CONTROLLERSENSORUPDATE, SDL_CONTROLLERTOUCHPADDOWN}) {
        SDL_Event e{};
        e.type = type;
        // The button, axis, sensor and touchpad events all keep the device id at the same place in
        // the union, so setting it through cbutton serves all four types.
        e.cbutton.which = 6;
        PushRaw(e);
    }
    SDL_Event added{};
    added.type = SDL_CONTROLLERDEVICEADDED;
    PushRaw(added);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 3;
    motion.motion.yrel = -2;
    PushRaw(motion);
    Drain();
    EXPECT_EQ(gamepad_inputs, 0);
    EXPECT_EQ(changes, 1);
    // The relative motion is passed on as floats with its sign kept.
    EXPECT_EQ(motion_x, 3.0f);
    EXPECT_EQ(motion_y, -2.0f);
}

// The hook flips the setting and returns what it was before, and the window uses that answer for
// relative mode. Swipe was on, so the first toggle turns relative mode on; the second gets false
// and turns it off.
TEST_F(WindowTest, MouseSwipeToggleSetsRelativeMouseModeFromTheOldState) {
    bool swipe_on = true;
    hooks = {};
    hooks.toggle_mouse_swipe = [&] {
        const bool was = swipe_on;
        swipe_on = !was;
        return was;
    };
    Install();
    Open();
    ASSERT_TRUE(Frontend::PushUserEvent(Frontend::ToggleMouseSwipe));
    Drain();
    EXPECT_FALSE(swipe_on);
    EXPECT_TRUE(SDL_GetRelativeMouseMode());
    ASSERT_TRUE(Frontend::PushUserEvent(Frontend::ToggleMouseSwipe));
    Drain();
    EXPECT_TRUE(swipe_on);
    EXPECT_FALSE(SDL_GetRelativeMouseMode());
}

// The mouse speed is given to the input handler as the window is made: a mouse move feeds the
// camera that many times over.
TEST_F(WindowTest, TheMouseSpeedIsTakenAsTheWindowIsMade) {
    for (const float speed : {2.0f, 0.25f}) {
        SCOPED_TRACE(speed);
        // The mouse handler's state belongs to the process, not to the window, so each round
        // starts from a clean one, and the last reset keeps it from later tests.
        Input::ResetMouseForTests();
        hooks = {};
        // The hook must be in place before Open. Each speed gets a new window for the same reason.
        hooks.mouse_speed = [speed] { return speed; };
        Install();
        Open();
        Input::SetMouseMode(Input::MouseJoystick);
        Input::SetMouseJoystickStick(2);
        // The camera takes the motion only while it keeps taking it.
        Input::TakeMouseDelta();
        Input::OnMouseMotion(8.0f, -4.0f);
        // Speed 2 turns (8, -4) into (16, -8) and 0.25 into (2, -1). These products are exact in
        // binary floats, so comparing for equality is sound.
        EXPECT_EQ(Input::TakeMouseDelta(), std::pair(8.0f * speed, -4.0f * speed));
        window.reset();
    }
    Input::ResetMouseForTests();
}

// States the pad timers pushed into a connected slot since the last look.
int BufferedStates(Input::GameController& slot) {
    std::array<Input::ControllerState, Input::GameController::RingSize> states;
    return slot.ReadStates(states.data(), static_cast<int>(states.size()));
}

TEST_F(WindowTest, TimersBufferPadStatesAndPollTheMouse) {
    // Atomic because the poll may run on a timer's thread while the test reads the count.
    std::atomic<int> mouse_polls{0};
    int light_bar_starts = 0;
    hooks = {};
    hooks.mouse_poll = [&] { ++mouse_polls; };
    hooks.start_light_bar = [&] { ++light_bar_starts; };
    Install();
    Frontend::WindowSDL& w = Open();
    for (std::size_t slot = 0; slot < Input::GameControllers::SlotCount; ++slot) {
        slots[slot]->SetGamepad(nullptr);
        // Anything buffered during setup is read out, so the counts below come from the timers
        // alone.
        BufferedStates(*slots[slot]);
    }
    // The second call must start nothing again, as the light bar count shows.
    w.InitTimers();
    w.InitTimers();
    EXPECT_EQ(light_bar_starts, 1);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::array<int, 4> buffered{};
    // Adds up what each of the first four slots has received until each has three states. It may
    // return before looking at later slots; their states wait in the ring for the next round. The
    // totals only grow, so once true it stays true.
    const auto all_ran = [&] {
        for (std::size_t slot = 0; slot < 4; ++slot) {
            buffered[slot] += BufferedStates(*slots[slot]);
            if (buffered[slot] < 3) {
                return false;
            }
        }
        return mouse_polls >= 2;
    };
    // Polls with a generous deadline instead of one fixed sleep, so a slow machine does not fail
    // the test and a fast one does not wait.
    while (!all_ran() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(all_ran());
    // The fifth slot has no pad timer and stays empty.
    EXPECT_EQ(BufferedStates(*slots[4]), 0);

    // Stopped with the window.
    window.reset();
    // A callback already running when the window went gets time to finish. What it left is then
    // read out, and the longer wait that follows must bring nothing new.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    BufferedStates(*slots[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(BufferedStates(*slots[0]), 0);
}

// Filled in by Probe, so a test can tell on which thread and how often it ran.
struct MainThreadProbe {
    std::thread::id ran_on{};
    int runs = 0;
};

// A plain function with a void pointer, as SDL_RunOnMainThread takes it. The probe must outlive
// the call, which may run later than the request.
void Probe(void* data) {
    auto* probe = static_cast<MainThreadProbe*>(data);
    probe->ran_on = std::this_thread::get_id();
    ++probe->runs;
}

// A waiting call blocks its thread until the main thread has run the function, and the main thread
// does that only from within its event loop.
TEST_F(WindowTest, RunOnMainThreadWaitingFromAnotherThread) {
    Frontend::WindowSDL& w = Open();
    MainThreadProbe probe;
    std::atomic<bool> returned{false};
    int runs_seen_on_return = -1;
    std::thread caller([&] {
        EXPECT_TRUE(SDL_RunOnMainThread(&Probe, &probe, true));
        // Copied right after the call returns: a one here shows that the function had already run
        // by then.
        runs_seen_on_return = probe.runs;
        returned = true;
        // The main thread may be asleep in WaitEvent when the flag is set. This event wakes it so
        // that the loop looks at the flag again.
        Frontend::PushUserEvent(Marker);
    });
    while (!returned) {
        w.WaitEvent();
    }
    caller.join();
    EXPECT_EQ(runs_seen_on_return, 1);
    EXPECT_EQ(probe.ran_on, std::this_thread::get_id());
    // The wake-up is the glue's own: the window never sees it.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0xFF00u), 0);
}

// Calls that do not wait are kept and run by the loop in the order they were made.
TEST_F(WindowTest, RunOnMainThreadWithoutWaitingRunsInOrderLater) {
    Frontend::WindowSDL& w = Open();
    std::vector<int> order;
    struct Item {
        std::vector<int>* order;
        int value;
        std::thread::id main;
    };
    // Filled completely before any address is handed out; growing the vector later would move the
    // items under the pending calls.
    std::vector<Item> items;
    for (int i = 0; i < 20; ++i) {
        items.push_back({&order, i, std::this_thread::get_id()});
    }
    // The caller returns while the main thread is away from its loop.
    std::thread caller([&] {
        for (Item& item : items) {
            EXPECT_TRUE(SDL_RunOnMainThread(
                [](void* data) {
                    auto* it = static_cast<Item*>(data);
                    EXPECT_EQ(std::this_thread::get_id(), it->main);
                    it->order->push_back(it->value);
                },
                &item, false));
        }
    });
    caller.join();
    // The main thread has not run its loop since the calls were made, so none may have run,
    // although the caller has already finished.
    EXPECT_TRUE(order.empty());
    // The marker is queued after the twenty calls, so all of them have run when this returns.
    Drain();
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_TRUE(w.IsOpen());
}

// On the main thread the function runs at once, with or without waiting; queuing a waiting call
// there would block the very thread that has to run it.
TEST_F(WindowTest, RunOnMainThreadOnTheMainThreadAndAfterTheWindow) {
    Open();
    MainThreadProbe probe;
    EXPECT_TRUE(SDL_RunOnMainThread(&Probe, &probe, false));
    EXPECT_EQ(probe.runs, 1);
    EXPECT_TRUE(SDL_RunOnMainThread(&Probe, &probe, true));
    EXPECT_EQ(probe.runs, 2);

    // Calls still queued when the window goes are run then; later ones are refused.
    std::thread caller([&] { EXPECT_TRUE(SDL_RunOnMainThread(&Probe, &probe, false)); });
    // Joined first, so the call is certainly queued before the window goes.
    caller.join();
    window.reset();
    EXPECT_EQ(probe.runs, 3);
    // With no window left there is no loop to run the call, so it returns false and the function
    // is not run.
    EXPECT_FALSE(SDL_RunOnMainThread(&Probe, &probe, false));
    EXPECT_EQ(probe.runs, 3);
}

// Text input stays on until each request has had its release: two requests, so the first release
// changes nothing.
TEST_F(WindowTest, TextInputIsCounted) {
    Frontend::WindowSDL& w = Open();
    w.RequestTextInput();
    w.RequestTextInput();
    EXPECT_TRUE(SDL_IsTextInputActive());
    w.ReleaseTextInput();
    EXPECT_TRUE(SDL_IsTextInputActive());
    w.ReleaseTextInput();
    EXPECT_FALSE(SDL_IsTextInputActive());
}

// Without the fixture's log: the child writes its own.
TEST(WindowTextInput, ReleaseWithoutRequestIsFatal) {
    // The slots and the directory are made outside the death test's statement, so the directory is
    // still the parent's when it reads the child's log.
    Input::GameControllers slots;
    ::Test::TempDir dir;
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            ::Test::StartLogIn(dir.path());
            Frontend::WindowSDL w(&slots);
            w.RequestTextInput();
            w.ReleaseTextInput();
            w.ReleaseTextInput();
        },
        KilledBySignal(SIGTRAP), "");
    // Read from the file because the message was logged in the child process, whose memory the
    // parent cannot see.
    EXPECT_THAT(::Test::ReadFile(dir / "log.txt"),
                HasSubstr("Text input released without a request"));
}

TEST_F(WindowTest, IconFromTheGameOrTheProgram) {
    Frontend::WindowSDL& w = Open();
    // The program's own icon, built into the binary, serves as the valid picture.
    const Resources::FileView png = Resources::IconsFilesystem().Open("src/resources/orvane.png");
    w.SetIcon(png.begin, png.size());
    std::string log = Logged();
    // A picture that loads leaves no warning or error, which also sets the starting point for the
    // counts below.
    EXPECT_EQ(CountOf(log, "<Warning>"), 0u);
    EXPECT_EQ(CountOf(log, "<Error>"), 0u);

    // What a release may hold as its icon0.png: each is refused with one line, the window
    // keeps the icon it has.
    const std::string garbage = "not a picture at all";
    std::vector<std::uint8_t> jpeg;
    const std::vector<std::uint8_t> grey(32 * 32 * 3, 90);
    // The encoder hands out its output in several pieces, so the callback appends each to the
    // vector instead of replacing it.
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(context);
            out->insert(out->end(), static_cast<std::uint8_t*>(data),
                        static_cast<std::uint8_t*>(data) + size);
        },
        &jpeg, 32, 32, 3, grey.data(), 90);
    // Half of a good file still begins like a PNG, so this one gets past a look at the first bytes
    // and has to fail later.
    const std::vector<std::uint8_t> cut(png.begin, png.begin + png.size() / 2);
    // One pixel past the limit of 4096 on each side. The size comes from the header, so a huge
    // picture need not really be there.
    const std::vector<std::uint8_t> huge = ::Test::PngDeclaring(4097, 4097);
    const std::vector<std::vector<std::uint8_t>> refused = {
        {garbage.begin(), garbage.end()}, jpeg, cut, huge};
    for (const auto& bytes : refused) {
        w.SetIcon(bytes.data(), bytes.size());
    }
    EXPECT_THAT(LoggedLine("Failed to load window icon image: "), HasSubstr("[Core] <Error>"));
    // One line for each of the four refused inputs, no more and no less.
    EXPECT_EQ(CountOf(Logged(), "Failed to load window icon image: "), refused.size());
    EXPECT_THAT(Logged(), HasSubstr("Failed to load window icon image: not a PNG file"));
    EXPECT_THAT(Logged(),
                HasSubstr("Failed to load window icon image: 4097x4097 pixels, more than 4096"));

    // No data at all is a milder case than bad data: one warning and the default icon.
    w.SetIcon(nullptr, 0);
    log = Logged();
    EXPECT_EQ(CountOf(log, "<Warning>"), 1u);
    EXPECT_THAT(LoggedLine("No window icon data available, using default icon."),
                HasSubstr("[Core] <Warning>"));
    // The log is read as a whole, so the earlier errors are still in it; an unchanged count shows
    // that the empty icon added none.
    EXPECT_EQ(CountOf(log, "<Error>"), refused.size());
}

} // namespace

} // namespace WindowFile
