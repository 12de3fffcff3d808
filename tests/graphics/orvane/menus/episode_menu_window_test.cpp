// The episode select through the real event loop: SDL events reach the window's keyboard and
// mouse handler, which gives them to the episode select first; pad slot 0 shows what it did.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include <SDL.h>
#include <gtest/gtest.h>

#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/menus/episode_menu.h"
#include "input/controller.h"
#include "input/window_input.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/sdl_window.h"
#include "support/logged_test.h"
#include "support/own_process.h"

namespace {

using namespace Orvane;

constexpr std::uint32_t Marker = 0x80FE;

class EpisodeMenuWindow : public Test::LoggedTest {
protected:
    // The window of its own takes the keys only where it is the process's game window: each
    // test runs in a process of its own.
    void SetUp() override {
        LoggedTest::SetUp();
        own = ::Test::RunsInThisProcess();
        if (!own) {
            return;
        }
        EpisodeMenu::ResetForTests();
        hooks.observe_event = [this](const SDL_Event& e) { markers += e.type == Marker ? 1 : 0; };
        Input::FillWindowHooks(hooks, [] { return std::string{"CUSA00003"}; });
        // What the installer's episode select sets once its hook went in.
        Input::SetKeyMouseFilter(&EpisodeMenu::OnEvent);
        Frontend::SetWindowHooks(hooks);
        window = std::make_unique<Frontend::WindowSDL>(&slots);
        for (int i = 0; i < 8; ++i) {
            Catcher::AdvanceGameFrame();
        }
        EpisodeMenu::OnDebugPrint(0, nullptr, 0);
    }
    void TearDown() override {
        if (!own) {
            LoggedTest::TearDown();
            return;
        }
        window.reset();
        Frontend::SetWindowHooks({});
        Input::SetKeyMouseFilter(nullptr);
        EpisodeMenu::ResetForTests();
        LoggedTest::TearDown();
    }
    void Push(SDL_Event e) {
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    void Key(bool down, SDL_Keycode key) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.sym = key;
        e.key.windowID = window->GetWindowId();
        Push(e);
    }
    void Drain() {
        const int before = markers;
        ASSERT_TRUE(Frontend::PushUserEvent(Marker));
        while (markers == before) {
            window->WaitEvent();
        }
    }
    std::uint32_t Buttons() {
        return (*Input::GameControllers::GetInstance())[0]->GetLastState().buttons;
    }

    bool own = false;
    Frontend::WindowHooks hooks;
    Input::GameControllers slots;
    std::unique_ptr<Frontend::WindowSDL> window;
    int markers = 0;
};

TEST_F(EpisodeMenuWindow, KeysButtonsAndTheWheelDrivePlayerOnesPad) {
    if (!own) {
        return;
    }
    Key(true, SDLK_w);
    Key(true, SDLK_UP);
    Key(false, SDLK_w);
    Drain();
    EXPECT_EQ(Buttons(), 0x10u) << "Up still holds d-pad up";
    Key(false, SDLK_UP);
    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.button = SDL_BUTTON_LEFT;
    Push(button);
    Drain();
    EXPECT_EQ(Buttons(), 0x20u);
    button.type = SDL_MOUSEBUTTONUP;
    Push(button);
    Drain();
    // One wheel notch up: a 70 ms tap of d-pad up, read from the slot's states as the pad
    // library reads them, so that no tap is missed by a look that came too late. Those are kept
    // while the slot is connected, as the first open leaves pad 0 when no pad is attached.
    Input::GameController& pad = *(*Input::GameControllers::GetInstance())[0];
    pad.SetGamepad(nullptr);
    std::array<Input::ControllerState, Input::GameController::RingSize> states;
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    Push(wheel);
    Drain();
    std::optional<std::uint64_t> pressed;
    std::optional<std::uint64_t> released;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!released && std::chrono::steady_clock::now() < deadline) {
        const int count = pad.ReadStates(states.data(), static_cast<int>(states.size()));
        for (int i = 0; i < count && !released; ++i) {
            if (!pressed && states[i].buttons == 0x10u) {
                pressed = states[i].time;
            } else if (pressed && states[i].buttons == 0u) {
                released = states[i].time;
            } else if (pressed) {
                ASSERT_EQ(states[i].buttons, 0x10u);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(pressed) << "no tap";
    ASSERT_TRUE(released) << "the tap was never let go";
    // Microseconds; the timer counts whole milliseconds.
    EXPECT_GE(*released - *pressed, (EpisodeMenu::TapMs - 2) * 1000u);
    EXPECT_EQ(Buttons(), 0u);
}

} // namespace
