#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <SDL_vulkan.h>
#include <gtest/gtest.h>

#include "graphics/orvane/capture/capture.h"
#include "graphics/orvane/menus/graphics_rows.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/upscalers/low_latency.h"
#include "graphics/orvane/window.h"
#include "input/input_mouse.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/sdl_window.h"
#include "support/logged_test.h"
#include "support/own_process.h"

namespace {

using Frontend::RenderGlue::DisplayMode;
using Frontend::RenderGlue::WatchedEvent;
using Orvane::Window::Size;

constexpr std::uint32_t Marker = 0x80FE;

// The game window is opened once per process and its state kept for the process, so each test
// that opens one runs in a process of its own.
class GameWindowTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Orvane::Settings::Change([](Orvane::Settings::Values& v) { v = {}; });
        Input::EnableTouchpadSwipe(false);
        Input::SetMouseMode(0);
        Frontend::WindowHooks hooks;
        hooks.open_window = [] { return Orvane::Window::Open(); };
        hooks.observe_event = [this](const SDL_Event& event) {
            markers += event.type == Marker ? 1 : 0;
        };
        Frontend::SetWindowHooks(hooks);
    }

    void TearDown() override {
        window.reset();
        Frontend::SetWindowHooks({});
        Orvane::Settings::Change([](Orvane::Settings::Values& v) { v = {}; });
        LoggedTest::TearDown();
    }

    Frontend::WindowSDL& Open() {
        window = std::make_unique<Frontend::WindowSDL>(&slots);
        return *window;
    }

    // Runs the main loop over everything queued so far, and a little longer so that the X
    // server's answers to it come back.
    void Drain() {
        for (int round = 0; round < 3; ++round) {
            SDL_Delay(20);
            const int before = markers;
            ASSERT_TRUE(Frontend::PushUserEvent(Marker));
            while (markers == before) {
                window->WaitEvent();
            }
        }
    }

    SDL_Window* Sdl() {
        return window->GetSDLWindow();
    }

    Input::GameControllers slots;
    std::unique_ptr<Frontend::WindowSDL> window;
    int markers = 0;
};

TEST_F(GameWindowTest, AWindowForNoRendererIsNotMadeForVulkan) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Frontend::WindowHooks hooks;
    hooks.open_window = [] { return Orvane::Window::Open(false); };
    Frontend::SetWindowHooks(hooks);
    Open();
    ASSERT_NE(Sdl(), nullptr);
    const Uint32 flags = SDL_GetWindowFlags(Sdl());
    EXPECT_FALSE(flags & SDL_WINDOW_VULKAN);
    EXPECT_TRUE(flags & SDL_WINDOW_HIDDEN);
    EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE);
    unsigned int count = 0;
    EXPECT_EQ(SDL_Vulkan_GetInstanceExtensions(Sdl(), &count, nullptr), SDL_FALSE)
        << "no surface can be made for it";
}

TEST_F(GameWindowTest, VulkanLoadedAheadServesTheWindowForTheRenderer) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    // Twice: the second call starts nothing.
    Orvane::Window::LoadVulkanAhead();
    Orvane::Window::LoadVulkanAhead();
    Open();
    ASSERT_NE(Sdl(), nullptr);
    EXPECT_TRUE(SDL_GetWindowFlags(Sdl()) & SDL_WINDOW_VULKAN);
    unsigned int count = 0;
    EXPECT_EQ(SDL_Vulkan_GetInstanceExtensions(Sdl(), &count, nullptr), SDL_TRUE);
    EXPECT_GT(count, 0u);
}

TEST_F(GameWindowTest, OpensHiddenWithTheSettingsSize) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Orvane::Settings::Change([](Orvane::Settings::Values& v) {
        v.width = 1024;
        v.height = 600;
    });
    Open();
    ASSERT_NE(Sdl(), nullptr);
    const Uint32 flags = SDL_GetWindowFlags(Sdl());
    EXPECT_TRUE(flags & SDL_WINDOW_HIDDEN);
    EXPECT_TRUE(flags & SDL_WINDOW_VULKAN);
    EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE);
    EXPECT_STREQ(SDL_GetWindowTitle(Sdl()), "Quillon\u2122");
    EXPECT_EQ(Orvane::Window::PixelSize(), (Size{1024, 600}));
    EXPECT_EQ(Orvane::Window::WindowId(), SDL_GetWindowID(Sdl()));
    // Centred on the primary display.
    SDL_Rect bounds{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(Sdl(), &x, &y);
    EXPECT_EQ(x, bounds.x + (bounds.w - 1024) / 2);
    EXPECT_EQ(y, bounds.y + (bounds.h - 600) / 2);
}

TEST_F(GameWindowTest, ShownFromAnotherThroughTheMainThread) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Open();
    std::atomic<SDL_Window*> shown{nullptr};
    std::atomic<bool> done{false};
    std::thread renderer{[&] {
        shown = Orvane::Window::Show();
        done = true;
    }};
    while (!done) {
        ASSERT_TRUE(Frontend::PushUserEvent(Marker));
        window->WaitEvent();
    }
    renderer.join();
    EXPECT_EQ(shown.load(), Sdl());
    EXPECT_FALSE(SDL_GetWindowFlags(Sdl()) & SDL_WINDOW_HIDDEN);
    EXPECT_TRUE(SDL_GetRelativeMouseMode());
    EXPECT_EQ(Orvane::Window::PixelSize(), (Size{1280, 720}));
}

TEST_F(GameWindowTest, SwipeEmulationKeepsTheMouseFree) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Input::EnableTouchpadSwipe(true);
    Open();
    ASSERT_EQ(Orvane::Window::Show(), Sdl());
    EXPECT_FALSE(SDL_GetRelativeMouseMode());

    Input::SetMouseMode(2);
    Orvane::Window::FreeCursor(true);
    Drain();
    EXPECT_EQ(Input::GetMouseMode(), 0);
    Orvane::Window::FreeCursor(false);
    Drain();
    EXPECT_EQ(Input::GetMouseMode(), 2);
    EXPECT_FALSE(SDL_GetRelativeMouseMode());
}

TEST_F(GameWindowTest, FreeCursorGivesTheMouseBackAndTakesItAgain) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Open();
    ASSERT_EQ(Orvane::Window::Show(), Sdl());
    ASSERT_TRUE(SDL_GetRelativeMouseMode());
    Input::SetMouseMode(1);
    // Each step: the calls to FreeCursor, then whether the game holds the mouse afterwards.
    const struct {
        const char* name;
        std::vector<bool> frees;
        bool held;
    } steps[] = {
        {"freed", {true}, false},
        {"given back", {false}, true},
        // Two holders (a dialog over the open developer tools): the first to close leaves the
        // mouse free for the other, the last gives the game its mouse mode back.
        {"two holders, one gone", {true, true, false}, false},
        {"the last one gone", {false}, true},
        {"a give-back without a holder", {false}, true},
    };
    for (const auto& step : steps) {
        for (const bool free : step.frees) {
            Orvane::Window::FreeCursor(free);
        }
        Drain();
        EXPECT_EQ(SDL_GetRelativeMouseMode(), step.held ? SDL_TRUE : SDL_FALSE) << step.name;
        EXPECT_EQ(Input::GetMouseMode(), step.held ? 1 : 0) << step.name;
    }
}

TEST_F(GameWindowTest, ApplyTakesOnlyChangedDisplaySettings) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Open();
    ASSERT_EQ(Orvane::Window::Show(), Sdl());
    Orvane::Settings::Change([](Orvane::Settings::Values& v) {
        v.width = 900;
        v.height = 700;
    });
    Orvane::Window::Apply();
    Drain();
    EXPECT_EQ(Orvane::Window::PixelSize(), (Size{900, 700}));

    // Only the refresh rate differs: nothing is applied, so the size set by hand stays.
    SDL_SetWindowSize(Sdl(), 1000, 650);
    Drain();
    Orvane::Settings::Change([](Orvane::Settings::Values& v) { v.refresh_rate = 75; });
    Orvane::Window::Apply();
    Drain();
    EXPECT_EQ(Orvane::Window::PixelSize(), (Size{1000, 650}));
}

TEST_F(GameWindowTest, FullscreenAndBack) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Open();
    ASSERT_EQ(Orvane::Window::Show(), Sdl());
    SDL_Rect bounds{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);

    // The hotkey enters the fullscreen kind the settings name, even with fullscreen off.
    Orvane::Window::ToggleFullscreen();
    Drain();
    EXPECT_EQ(SDL_GetWindowFlags(Sdl()) & SDL_WINDOW_FULLSCREEN_DESKTOP,
              static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP));
    Orvane::Window::ToggleFullscreen();
    Drain();
    EXPECT_FALSE(SDL_GetWindowFlags(Sdl()) & SDL_WINDOW_FULLSCREEN);

    // Settings that ask for fullscreen, then for a window again: it leaves fullscreen first and
    // then takes the windowed size.
    Orvane::Settings::Change([](Orvane::Settings::Values& v) { v.fullscreen = true; });
    Orvane::Window::Apply();
    Drain();
    EXPECT_TRUE(SDL_GetWindowFlags(Sdl()) & SDL_WINDOW_FULLSCREEN);
    Orvane::Settings::Change([](Orvane::Settings::Values& v) {
        v.fullscreen = false;
        v.width = 800;
        v.height = 600;
    });
    Orvane::Window::Apply();
    Drain();
    EXPECT_FALSE(SDL_GetWindowFlags(Sdl()) & SDL_WINDOW_FULLSCREEN);
    EXPECT_EQ(Orvane::Window::PixelSize(), (Size{800, 600}));
    EXPECT_FALSE(LoggedContains("Orvane: no fullscreen"));
}

TEST_F(GameWindowTest, PixelSizeAndDisplayFollowTheEvents) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Open();
    ASSERT_EQ(Orvane::Window::Show(), Sdl());
    SDL_SetWindowSize(Sdl(), 960, 540);
    Drain();
    EXPECT_EQ(Orvane::Window::PixelSize(), (Size{960, 540}));
    // The display's rate reaches the pacing; the mode list holds at least the current mode.
    SDL_DisplayMode current{};
    ASSERT_EQ(SDL_GetCurrentDisplayMode(0, &current), 0);
    EXPECT_EQ(Orvane::Pacing::DisplayRate(), static_cast<double>(current.refresh_rate));
    const auto modes = Orvane::Window::DisplayModes();
    if (current.refresh_rate >= 2 && current.w >= 800 && current.h >= 600) {
        EXPECT_NE(std::find(modes.begin(), modes.end(),
                            Size{static_cast<std::uint32_t>(current.w),
                                 static_cast<std::uint32_t>(current.h)}),
                  modes.end());
    }

    // The Graphics Settings row offers these modes, then the stored size when it is none of them.
    Orvane::Settings::Values values;
    values.width = 1234;
    values.height = 567;
    std::vector<std::string> labels;
    for (const Size& mode : modes) {
        labels.push_back(std::to_string(mode.width) + " x " + std::to_string(mode.height));
    }
    labels.emplace_back("1234 x 567");
    EXPECT_EQ(Orvane::GraphicsMenu::RowLabels(34, values), labels);
    EXPECT_EQ(Orvane::GraphicsMenu::RowIndex(34, values), static_cast<std::int32_t>(modes.size()));
    if (!modes.empty()) {
        Orvane::GraphicsMenu::SetRowIndex(34, values, 0);
        EXPECT_EQ((Size{values.width, values.height}), modes[0]);
        EXPECT_EQ(Orvane::GraphicsMenu::RowLabels(34, values).size(), modes.size());
        EXPECT_EQ(Orvane::GraphicsMenu::RowIndex(34, values), 0);
    }
}

TEST(GameWindowModesTest, ModeListKeepsDistinctUsableSizes) {
    using Orvane::Window::ModeList;
    struct Case {
        const char* name;
        std::vector<DisplayMode> modes;
        std::optional<DisplayMode> current;
        std::vector<Size> expected;
    };
    const Case cases[] = {
        {"small or unrated modes only", {{640, 480, 60}, {1920, 1080, 0}, {1920, 1080, 1}},
         std::nullopt, {}},
        {"one entry per size, sorted",
         {{1920, 1080, 60}, {1280, 720, 60}, {1920, 1080, 144}, {1280, 1024, 75}, {800, 600, 2}},
         DisplayMode{2560, 1440, 60},
         {{800, 600}, {1280, 720}, {1280, 1024}, {1920, 1080}, {2560, 1440}}},
        {"the current mode counts too", {}, DisplayMode{1024, 768, 60}, {{1024, 768}}},
        {"too narrow or too low", {{799, 600, 60}, {800, 599, 60}}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModeList(c.modes, c.current), c.expected) << c.name;
    }
}

TEST(GameWindowKeysTest, ShiftF2WithPrintScreenFlipsCapture) {
    const auto key = [](std::uint32_t code, bool repeat, std::uint16_t mods, bool print) {
        WatchedEvent event;
        event.kind = WatchedEvent::Kind::KeyDown;
        event.keycode = code;
        event.repeat = repeat;
        event.modifiers = mods;
        event.print_screen_held = print;
        return event;
    };
    struct Case {
        const char* name;
        WatchedEvent event;
        bool flips;
    };
    constexpr std::uint32_t F2 = Frontend::RenderGlue::KeyF2;
    const Case cases[] = {
        {"left shift", key(F2, false, 0x0001, true), true},
        {"right shift", key(F2, false, 0x0002, true), true},
        {"without print screen", key(F2, false, 0x0001, false), false},
        {"a repeat", key(F2, true, 0x0001, true), false},
        {"without shift", key(F2, false, 0x0040, true), false},
        {"another key", key(0x4000003A, false, 0x0001, true), false},
    };
    for (const Case& c : cases) {
        const bool before = Orvane::CaptureOn();
        Orvane::Window::OnEvent(c.event);
        EXPECT_EQ(Orvane::CaptureOn() != before, c.flips) << c.name;
    }
    const bool now = Orvane::CaptureOn();
    EXPECT_EQ(Orvane::ToggleCapture(), !now);
    // Back as it was, for the tests after this one, which capture.
    Orvane::ToggleCapture();
    EXPECT_EQ(Orvane::CaptureOn(), now);
}

} // namespace
