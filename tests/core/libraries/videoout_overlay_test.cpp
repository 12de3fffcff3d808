#include <memory>

#include <SDL.h>
#include <gtest/gtest.h>

#include "common/path_util.h"
#include "core/devtools/run_state.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/videoout/driver.h"
#include "core/loader/symbols_resolver.h"
#include "graphics/orvane/flip_pool.h"
#include "graphics/orvane/interface/imgui_relay.h"
#include "imgui/overlay_fixture.h"
#include "imgui/renderer/imgui_core.h"
#include "input/controller.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/sdl_window.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

// The overlay on video out's present thread: set up there with the developer overlay, running
// a frame per blank frame (the port is closed) while the main loop hands it the window's events.
class VideoOutOverlayTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        ::Test::ResetOverlay();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, tmp.path());
        ImGui::CoreDetail::LeaveOutCjkFonts(true);
        // The blanks stamp the kernel's process time.
        Core::Loader::SymbolsResolver symbols;
        Libraries::Kernel::RegisterTime(&symbols);
        Frontend::WindowHooks hooks;
        hooks.overlay = [](const SDL_Event& event) { return ImGui::Core::ProcessEvent(event); };
        Frontend::SetWindowHooks(hooks);
        window = std::make_unique<Frontend::WindowSDL>(&slots);
        Frontend::SetWindow(window.get());
    }
    void TearDown() override {
        Frontend::SetWindow(nullptr);
        // Wake-up events the loop did not take would reach the next test's window.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        window.reset();
        Frontend::SetWindowHooks({});
        LoggedTest::TearDown();
    }

    // Runs the main loop until `done` holds.
    bool PumpUntil(const std::function<bool()>& done) {
        return ::Test::WaitUntil([&] {
            Frontend::PushUserEvent(0x80FE);
            window->WaitEvent();
            return done();
        });
    }

    Input::GameControllers slots;
    std::unique_ptr<Frontend::WindowSDL> window;
};

TEST_F(VideoOutOverlayTest, RunsFramesWithTheDeveloperOverlayUntilStopped) {
    const auto relayed = [] { return Orvane::ImguiRelayDetail::ReadyFrame().number; };
    const std::uint64_t before = relayed();
    auto pool = std::make_shared<Orvane::FlipPool>(window.get());
    auto driver = std::make_unique<Libraries::VideoOut::VideoOutDriver>(1280, 720, pool);
    ASSERT_TRUE(PumpUntil([&] { return relayed() >= before + 3; }));
    EXPECT_TRUE(ImGui::Core::IsInitialized());
    // Blank frames are not flips: the overlay's flip counter stays.
    const std::int32_t flips = Core::Devtools::RunState::Instance().frame_count.load();

    // Ctrl+F10 through the main loop opens the developer tools: their menu bar is drawn.
    for (const std::uint32_t type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event key{};
        key.type = type;
        key.key.windowID = window->GetWindowId();
        key.key.keysym.sym = SDLK_F10;
        key.key.keysym.scancode = SDL_SCANCODE_F10;
        key.key.keysym.mod = KMOD_LCTRL;
        ASSERT_EQ(SDL_PushEvent(&key), 1);
        const std::uint64_t now = relayed();
        ASSERT_TRUE(PumpUntil([&] { return relayed() >= now + 2; }));
    }
    // The fonts build beside the frames the first time anything shows, so the tools' first
    // drawn frame may come a few frames after the keys.
    const auto vertices = [] { return Orvane::ImguiRelayDetail::ReadyFrame().snapshot.vertices.size(); };
    EXPECT_TRUE(PumpUntil([&] { return vertices() > 100u; }))
        << "the menu bar and the frame info window: " << vertices() << " vertices";

    EXPECT_EQ(Core::Devtools::RunState::Instance().frame_count.load(), flips);

    driver.reset();
    EXPECT_FALSE(ImGui::Core::IsInitialized());
}

} // namespace
