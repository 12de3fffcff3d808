/*
 * Runs an overlay presenter against a real window, with the test thread playing the main loop
 * through PumpUntil. Progress is read from state shared with the presenter: the frame counter in
 * RunState and the frame number in ImguiRelay. The fixture installs the event hook and the window
 * before a presenter exists, and the test destroys the presenter before TearDown removes them.
 */
#include <memory>

#include <SDL.h>
#include <gtest/gtest.h>

#include "Orvane/overlay_presenter.h"
#include "common/path_util.h"
#include "core/devtools/run_state.h"
#include "graphics/orvane/ui/imgui_relay.h"
#include "imgui/renderer/imgui_core.h"
#include "input/controller.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/sdl_window.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

// The program's overlay until the renderer presents it: set up on its own thread with the
// developer overlay, running frames while the main loop hands it the window's events.
class OverlayPresenterTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, tmp.path());
        ImGui::CoreDetail::LeaveOutCjkFonts(true);
        Frontend::WindowHooks hooks;
        hooks.overlay = [](const SDL_Event& event) { return ImGui::Core::ProcessEvent(event); };
        Frontend::SetWindowHooks(hooks);
        window = std::make_unique<Frontend::WindowSDL>(&slots);
        Frontend::SetWindow(window.get());
    }
    void TearDown() override {
        // Cleared first, so the global pointer never refers to a destroyed window.
        Frontend::SetWindow(nullptr);
        window.reset();
        Frontend::SetWindowHooks({});
        LoggedTest::TearDown();
    }

    // Runs the main loop until `done` holds.
    bool PumpUntil(const std::function<bool()>& done) {
        return ::Test::WaitUntil([&] {
            // Gives WaitEvent something to return for, so `done` is looked at again even when the
            // window gets no input.
            Frontend::PushUserEvent(0x80FE);
            window->WaitEvent();
            return done();
        });
    }

    // Declared before the window, which holds its address, so it is destroyed after it.
    Input::GameControllers slots;
    std::unique_ptr<Frontend::WindowSDL> window;
};

TEST_F(OverlayPresenterTest, RunsFramesWithTheDeveloperOverlayUntilStopped) {
    auto& run = Core::Devtools::RunState::Instance();
    // Both counters belong to the whole process, so the test compares against their values at the
    // start rather than against zero.
    const std::int32_t before = run.frame_count.load();
    const std::uint64_t relayed = Orvane::ImguiRelay::LatestFrame().number;
    auto presenter = std::make_unique<Orvane::OverlayPresenter>(*window, false);
    ASSERT_TRUE(PumpUntil([&] { return run.frame_count.load() >= before + 3; }));
    EXPECT_TRUE(ImGui::Core::IsInitialized());
    EXPECT_GE(Orvane::ImguiRelay::LatestFrame().number, relayed + 3);

    // Ctrl+F10 through the main loop opens the developer tools: their menu bar is drawn.
    for (const std::uint32_t type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event key{};
        key.type = type;
        key.key.windowID = window->GetWindowId();
        key.key.keysym.sym = SDLK_F10;
        key.key.keysym.scancode = SDL_SCANCODE_F10;
        key.key.keysym.mod = KMOD_LCTRL;
        ASSERT_EQ(SDL_PushEvent(&key), 1);
        // Read after the push: with 10 frames counted here the wait lasts until 12, so a frame
        // already under way cannot satisfy it alone.
        const std::int32_t now = run.frame_count.load();
        ASSERT_TRUE(PumpUntil([&] { return run.frame_count.load() >= now + 2; }));
    }
    const auto frame = Orvane::ImguiRelay::LatestFrame();
    std::size_t vertices = 0;
    for (const auto& list : frame.lists) {
        vertices += list.vertices.size();
    }
    EXPECT_GT(vertices, 100u) << "the menu bar and the frame info window";

    // Checked without pumping, so ImGui has to be shut down by the time the destructor returns.
    presenter.reset();
    EXPECT_FALSE(ImGui::Core::IsInitialized());
}

} // namespace
