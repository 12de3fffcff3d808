#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/devtools/run_state.h"
#include "core/emulator_settings.h"
#include "graphics/orvane/interface/imgui_relay.h"
#include "graphics/orvane/ui/frame_stats.h"
#include "imgui/devtools/devtools_layer.h"
#include "imgui/overlay_fixture.h"
#include "imgui/renderer/imgui_core.h"
#include "input/input_mouse.h"
#include "support/test_support.h"

namespace {

using Core::Devtools::FrameGraphBarFor;

class DevtoolsTest : public Test::OverlayTest {
protected:
    void TearDown() override {
        if (started) {
            ImGui::Layer::RemoveLayer(&devtools);
            Frame();
        }
        OverlayTest::TearDown();
    }

    // Sets the overlay up with the developer overlay's layer, as the presentation does.
    void Open(int width = 640, int height = 360) {
        Start(width, height);
        ImGui::Layer::AddLayer(&devtools);
        // Windows that size themselves settle in their third frame.
        Frame();
        Frame();
        Frame();
    }

    void Key(SDL_Keycode key, bool down, Uint16 modifiers = KMOD_NONE) {
        Deliver(::Test::KeyEvent(down ? SDL_KEYDOWN : SDL_KEYUP, key, window->GetWindowId(),
                                 modifiers));
    }

    void CtrlF10() {
        Key(SDLK_LCTRL, true, KMOD_LCTRL);
        Key(SDLK_F10, true, KMOD_LCTRL);
        Frame();
        Key(SDLK_F10, false, KMOD_LCTRL);
        Key(SDLK_LCTRL, false);
        Frame();
        Frame();
    }

    static ImGuiWindow* Drawn(const char* name) {
        ImGuiWindow* window = ImGui::FindWindowByName(name);
        return window != nullptr && window->Active ? window : nullptr;
    }

    Core::Devtools::Layer devtools;
};

TEST_F(DevtoolsTest, CtrlF10OpensTheToolsAndF10PutsTheFrameRateBack) {
    EmulatorSettingsImpl::GetInstance()->show_fps_this_run = true;
    Open();
    ImGuiWindow* info = Drawn("Video Info");
    ASSERT_NE(info, nullptr) << "the frame-rate text starts shown";
    EXPECT_TRUE(Shows("FPS")) << ::Test::DrawnText();
    EXPECT_NEAR(info->Pos.x + info->Size.x, 1280.0f, 1.0f) << "in the top-right corner";
    EXPECT_EQ(info->Pos.y, 0.0f);
    EXPECT_FALSE(devtools.NeedsFrames());
    EXPECT_EQ(Drawn("Video debug info"), nullptr);

    // The sizes the renderer publishes.
    auto& run = Core::Devtools::RunState::Instance();
    run.game_width = 1280;
    run.game_height = 720;
    run.output_width = 1920;
    run.output_height = 1080;
    CtrlF10();
    EXPECT_TRUE(devtools.NeedsFrames());
    ASSERT_NE(Drawn("Video debug info"), nullptr) << "no settings file: the frame info shows";
    EXPECT_TRUE(Shows("Options"));
    EXPECT_TRUE(Shows("GPU Tools"));
    EXPECT_TRUE(Shows("Frame time:"));
    EXPECT_TRUE(Shows("Game Res: 1280x720"));
    EXPECT_TRUE(Shows("Output Res: 1920x1080"));
    EXPECT_TRUE(Shows("FSR: off"));
    run.game_width = run.game_height = run.output_width = run.output_height = 0;

    // Dragged away, then F10 alone: the tools stay, the text goes back to its corner.
    ImGui::SetWindowPos(info, ImVec2(300, 300));
    Frame();
    Key(SDLK_F10, true);
    Frame();
    Key(SDLK_F10, false);
    Frame();
    Frame();
    EXPECT_NEAR(info->Pos.x + info->Size.x, 1280.0f, 1.0f);
    EXPECT_EQ(info->Pos.y, 0.0f);
    EXPECT_NE(Drawn("Video debug info"), nullptr);

    CtrlF10();
    EXPECT_EQ(Drawn("Video debug info"), nullptr);
    EXPECT_FALSE(devtools.NeedsFrames());
    EmulatorSettingsImpl::GetInstance()->show_fps_this_run = false;
}

// The frame-rate text steps through its sizes and stays whole within the display at each,
// broken at its separators where one line would not fit; a smaller window draws it larger, so
// it is never smaller on the screen than in a window of the overlay's own size.
TEST_F(DevtoolsTest, TheFrameRateTextCyclesThroughItsSizesWithinTheDisplay) {
    // The renderer's whole line, as long as it gets.
    Orvane::FrameStats::Publish({true, 60.0, 3.3, 17.52, 12.25, 10.08});
    Open(1280, 720);
    EXPECT_EQ(Drawn("Video Info"), nullptr);
    // The lines of text the window holds at `scale`, once it is whole within the display.
    const auto lines_within_display = [this](float scale) {
        // A window sizing itself to its text settles in its next frames.
        Frame();
        Frame();
        ImGuiWindow* info = Drawn("Video Info");
        if (info == nullptr) {
            ADD_FAILURE() << "no frame-rate text at " << scale;
            return 0;
        }
        EXPECT_EQ(info->FontWindowScale, scale);
        EXPECT_GE(info->Pos.x, 0.0f) << scale;
        EXPECT_LE(info->Pos.x + info->Size.x, 1280.5f) << scale;
        return static_cast<int>(std::lround(info->ContentSize.y / info->CalcFontSize()));
    };
    const int expected_lines[] = {1, 1, 2};
    for (int step = 0; step < 3; ++step) {
        const float scale = 1.0f + 0.5f * static_cast<float>(step);
        Core::Devtools::Layer::CycleVideoInfo();
        EXPECT_EQ(lines_within_display(scale), expected_lines[step]) << scale;
    }
    Core::Devtools::Layer::CycleVideoInfo();
    Frame();
    EXPECT_EQ(Drawn("Video Info"), nullptr);

    // The fit of a window half the overlay's size.
    Orvane::ImguiRelayDetail::SetFit({0.5f, 0.0f, 0.0f});
    Core::Devtools::Layer::CycleVideoInfo();
    EXPECT_EQ(lines_within_display(2.0f), 2);
    Orvane::FrameStats::Publish({});
}

// Ctrl+F10, and while the quit confirmation shows the keys and buttons that answer it, are the
// overlay's alone: the game never sees them, so Escape there opens no pause menu of the game's.
TEST_F(DevtoolsTest, ItsOwnKeysAreKeptFromTheGame) {
    Open();
    const std::uint32_t id = window->GetWindowId();
    const auto pad = [](std::uint32_t type, SDL_GameControllerButton button) {
        SDL_Event event{};
        event.type = type;
        event.cbutton.button = static_cast<Uint8>(button);
        return event;
    };
    struct Row {
        const char* name;
        SDL_Event event;
        bool idle;
        bool asking;
    };
    const Row rows[] = {
        {"Ctrl+F10", ::Test::KeyEvent(SDL_KEYDOWN, SDLK_F10, id, KMOD_LCTRL), true, true},
        {"F10", ::Test::KeyEvent(SDL_KEYDOWN, SDLK_F10, id), false, false},
        {"Escape", ::Test::KeyEvent(SDL_KEYDOWN, SDLK_ESCAPE, id), false, true},
        {"Escape's release", ::Test::KeyEvent(SDL_KEYUP, SDLK_ESCAPE, id), false, false},
        {"Enter", ::Test::KeyEvent(SDL_KEYDOWN, SDLK_RETURN, id), false, true},
        {"another key", ::Test::KeyEvent(SDL_KEYDOWN, SDLK_x, id), false, false},
        {"circle", pad(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_B), false, true},
        {"cross", pad(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_A), false, true},
        {"cross's release", pad(SDL_CONTROLLERBUTTONUP, SDL_CONTROLLER_BUTTON_A), false, false},
        {"square", pad(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_X), false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ImGui::Core::ProcessEvent(row.event), row.idle) << row.name;
    }
    Core::Devtools::Layer::ToggleQuitNotification();
    for (const Row& row : rows) {
        EXPECT_EQ(ImGui::Core::ProcessEvent(row.event), row.asking) << row.name << " (asking)";
    }
    Core::Devtools::Layer::ToggleQuitNotification();
    Frame();
    SDL_FlushEvent(SDL_QUIT);
}

// While the tools show the mouse is the overlay's, not the game camera's; closing them gives the
// game back its mouse as it had it.
TEST_F(DevtoolsTest, TheToolsHoldTheMouseWhileTheyShow) {
    Open();
    Input::SetMouseMode(1);
    CtrlF10();
    EXPECT_TRUE(devtools.NeedsFrames());
    EXPECT_EQ(Input::GetMouseMode(), 0);
    EXPECT_FALSE(SDL_GetRelativeMouseMode());
    CtrlF10();
    EXPECT_FALSE(devtools.NeedsFrames());
    EXPECT_EQ(Input::GetMouseMode(), 1);
    Input::SetMouseMode(0);
}

TEST_F(DevtoolsTest, SettingsSurviveInImguiIni) {
    ASSERT_TRUE(::Test::WriteFile(tmp / "imgui.ini", "[DevtoolsLayer][Data]\n"
                                                     "show_advanced_debug=1\n"
                                                     "show_frame_graph=0\n"
                                                     "show_memory_map=0\n"
                                                     "show_module_list=0\n"
                                                     "show_gpu_memory=1\n"
                                                     "\n"
                                                     "[DevtoolsLayer][Other]\n"
                                                     "show_frame_graph=1\n"));
    Open();
    EXPECT_FALSE(devtools.NeedsFrames()) << "the tools always start closed";
    CtrlF10();
    EXPECT_EQ(Drawn("Video debug info"), nullptr);
    EXPECT_NE(Drawn("GPU Memory Usage"), nullptr);
    EXPECT_TRUE(Shows("Nothing published yet"));

    // Saved afresh: what was read comes back from the layer's own settings.
    std::filesystem::remove(tmp / "imgui.ini");
    ImGui::CoreDetail::SaveAtQuickExit();
    const std::string saved = ::Test::ReadFile(tmp / "imgui.ini");
    EXPECT_NE(saved.find("[DevtoolsLayer][Data]\nshow_advanced_debug=1\nshow_frame_graph=0\n"
                         "show_memory_map=0\nshow_module_list=0\nshow_gpu_memory=1\n\n"),
              std::string::npos)
        << saved;
}

// A settings file that is damaged in every way ImGui reads it: defaults, and nothing breaks.
TEST_F(DevtoolsTest, ADamagedImguiIniGivesDefaults) {
    std::string damaged = "[DevtoolsLayer][Data]\nshow_frame_graph=\nshow_gpu_memory=x1\n"
                          "show_memory_map=99999999999999999999\n"
                          "[Window][Video debug info]\nPos=nan,nan\nSize=-5,1e30\nCollapsed=7\n"
                          "[Window][\n[][]\n[Table][0xZZ,9999999]\nColumn 9999 Width=-1\n"
                          "[DevtoolsLayer";
    damaged += std::string("\0\xff\xfe[Window]", 11);
    ASSERT_TRUE(::Test::WriteFile(tmp / "imgui.ini", damaged));
    Open();
    CtrlF10();
    ImGuiWindow* info = Drawn("Video debug info");
    ASSERT_NE(info, nullptr) << "show_frame_graph keeps its default";
    EXPECT_TRUE(std::isfinite(info->Pos.x) && std::isfinite(info->Pos.y));
    EXPECT_EQ(Drawn("GPU Memory Usage"), nullptr);
}

TEST_F(DevtoolsTest, FrameGraphBarsFollowTheTargetFrameTime) {
    struct Case {
        const char* name;
        float ratio;
        float width;
        float height;
        std::uint32_t colour;
    };
    const float target = 1.0f / 60.0f;
    const Case cases[] = {
        {"on time", 1.0f, 2.0f, std::log2(1.25f) / 3.0f * 50.0f, 0xFFFF3333},
        {"twice the time", 0.5f, 3.0f, std::log2(2.5f) / 3.0f * 50.0f, 0xFF00FFFF},
        {"a little slow", 0.75f, 2.0f, std::log2(1.25f / 0.75f) / 3.0f * 50.0f,
         0xFF00FF00 | static_cast<std::uint32_t>((1.0f - 0.25f * 2.0f) * 255)},
        {"four times the time", 0.25f, 6.0f, std::log2(5.0f) / 3.0f * 50.0f,
         0xFF0000FF | (static_cast<std::uint32_t>(0.5f * 255) << 8)},
        {"far too slow", 0.05f, 28.0f, 50.0f, 0xFF0000FF | (static_cast<std::uint32_t>(25) << 8)},
        {"faster than the target", 1.5f, 1.0f, std::log2(1.25f / 1.5f) / 3.0f * 50.0f, 0xFFFF3333},
    };
    for (const Case& c : cases) {
        const auto bar = FrameGraphBarFor(target, target / c.ratio);
        EXPECT_EQ(bar.width, c.width) << c.name;
        EXPECT_NEAR(bar.height, c.height, 0.01f) << c.name;
        EXPECT_EQ(bar.colour, c.colour) << c.name;
    }
    EXPECT_LT(FrameGraphBarFor(target, target / 1.5f).height, 0.0f)
        << "a frame much faster than the target draws nothing the clip lets through";
}

TEST_F(DevtoolsTest, TheFrameGraphDrawsTheRecordedFrames) {
    Open();
    CtrlF10();
    auto& run = Core::Devtools::RunState::Instance();
    // Thirty frames at twice the target time: yellow bars three pixels wide.
    for (int n = 0; n < 30; ++n) {
        run.frame_count.fetch_add(1);
        Advance(2.0 / 60.0);
        Frame();
    }
    // Yellow: full green, red of int(255) or just below for a ratio a rounding above 0.5.
    std::size_t yellow = 0;
    for (const auto& vertex : Orvane::ImguiRelayDetail::ReadyFrame().snapshot.vertices) {
        yellow += (vertex.colour & 0xFFFFFF00) == 0xFF00FF00 && (vertex.colour & 0xFF) >= 0xFD;
    }
    // Four corners a bar; the first frames before the count moved were recorded too.
    EXPECT_GE(yellow, 30u * 4);
    EXPECT_LE(yellow, 34u * 4);
}

TEST_F(DevtoolsTest, NothingShownRunsNoImguiFrameYetQuickCtrlF10OpensTheToolsWithTheGraph) {
    Open();
    auto& run = Core::Devtools::RunState::Instance();
    const auto one_frame = [&] {
        run.frame_count.fetch_add(1);
        Advance(2.0 / 60.0);
        Frame();
    };
    for (int n = 0; n < 30; ++n) {
        one_frame();
    }
    EXPECT_EQ(ImGui::GetFrameCount(), 0);
    EXPECT_EQ(ImGui::GetIO().Fonts->TexID, nullptr) << "no fonts for an overlay that shows none";
    // All four key events within one overlay frame, as a script types them.
    Key(SDLK_LCTRL, true, KMOD_LCTRL);
    Key(SDLK_F10, true, KMOD_LCTRL);
    Key(SDLK_F10, false, KMOD_LCTRL);
    Key(SDLK_LCTRL, false);
    for (int n = 0; n < 3; ++n) {
        one_frame();
    }
    ASSERT_NE(Drawn("Video debug info"), nullptr);
    EXPECT_TRUE(devtools.NeedsFrames());
    // Frames at twice the target time are yellow bars: the 30 from before the tools opened too.
    std::size_t yellow = 0;
    for (const auto& vertex : Orvane::ImguiRelayDetail::ReadyFrame().snapshot.vertices) {
        yellow += (vertex.colour & 0xFFFFFF00) == 0xFF00FF00 && (vertex.colour & 0xFF) >= 0xFD;
    }
    EXPECT_GE(yellow, 33u * 4);
    EXPECT_LE(yellow, 35u * 4);
}

// What the player reads (the quit question, the volume and the pause mark) is in the player's
// language.
TEST_F(DevtoolsTest, ThePlayersTextsAreInThePlayersLanguage) {
    const ::Test::InterfaceLanguage spanish{3};
    Open();
    Core::Devtools::Layer::ToggleQuitNotification();
    Core::Devtools::Layer::ShowVolume();
    auto& run = Core::Devtools::RunState::Instance();
    run.Pause();
    Frame();
    Frame();
    for (const char* text :
         {"Seguro que quieres salir?", "Pulsa Esc o el botón Círculo/B para cancelar",
          "Volumen: 100", "Juego en pausa"}) {
        EXPECT_TRUE(Shows(text)) << text << " in " << ::Test::DrawnText();
    }
    // Nothing stays on screen for the next test.
    run.Resume();
    Core::Devtools::Layer::ToggleQuitNotification();
    Advance(3.1);
    Frame();
    EXPECT_EQ(Drawn("Volume Window"), nullptr);
}

TEST_F(DevtoolsTest, QuitVolumePauseAndMessages) {
    Open();
    Core::Devtools::Layer::ToggleQuitNotification();
    Frame();
    Frame();
    EXPECT_TRUE(Shows("Are you sure you want to quit?"));
    Key(SDLK_ESCAPE, true);
    Frame();
    Key(SDLK_ESCAPE, false);
    Frame();
    EXPECT_EQ(Drawn("Quit Notification"), nullptr);

    SDL_FlushEvent(SDL_QUIT);
    Core::Devtools::Layer::ToggleQuitNotification();
    Frame();
    Frame();
    Key(SDLK_RETURN, true);
    Frame();
    SDL_PumpEvents();
    EXPECT_EQ(SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT), 1)
        << "Enter asks the main loop to end";
    Key(SDLK_RETURN, false);
    SDL_FlushEvent(SDL_QUIT);
    Core::Devtools::Layer::ToggleQuitNotification();
    Frame();
    EXPECT_EQ(Drawn("Quit Notification"), nullptr);

    // The volume shows for three seconds after the last request.
    Core::Devtools::Layer::ShowVolume();
    Frame();
    Frame();
    EXPECT_TRUE(Shows("Volume: 100"));
    Advance(2.0);
    Core::Devtools::Layer::ShowVolume();
    Frame();
    Advance(2.5);
    Frame();
    EXPECT_NE(Drawn("Volume Window"), nullptr);
    Advance(0.6);
    Frame();
    EXPECT_EQ(Drawn("Volume Window"), nullptr);

    auto& run = Core::Devtools::RunState::Instance();
    run.Pause();
    Frame();
    EXPECT_TRUE(Shows("Game Paused"));
    run.Resume();
    Frame();
    EXPECT_FALSE(Shows("Game Paused"));

    // Messages of the run state show oldest first, about three seconds each, with the tools.
    CtrlF10();
    {
        std::scoped_lock guard{run.messages_lock};
        run.messages.push_back("first message");
        run.messages.push_back("second message");
    }
    Advance(0.1);
    Frame();
    Frame();
    EXPECT_TRUE(Shows("first message"));
    EXPECT_FALSE(Shows("second message"));
    Advance(3.0);
    Frame();
    Advance(0.1);
    Frame();
    Frame();
    EXPECT_TRUE(Shows("second message"));
    Advance(3.0);
    Frame();
    Frame();
    std::scoped_lock guard{run.messages_lock};
    EXPECT_TRUE(run.messages.empty());
}

} // namespace
