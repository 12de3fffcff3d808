// The developer overlay: always the "Game Paused" mark and, when asked for, the frame-rate text
// ("Video Info"); the quit confirmation and the volume display that the window and input code
// ask for; and with Ctrl+F10 the developer tools (menu bar, frame graph, messages, memory map,
// module list, GPU memory). Its switches are kept in "imgui.ini" under "DevtoolsLayer".
#pragma once

#include <cstdint>

#include "imgui/renderer/imgui_core.h"
#include "sdl_window/imgui_platform.h"

namespace Core::Devtools {

class Layer final : public ImGui::Layer {
public:
    void Draw() override;
    // While the developer tools are open.
    bool NeedsFrames() override;
    // Also keeps the frame graph's history, every frame.
    bool Shows() override;

    // Once, by the overlay's set-up, before ImGui reads its settings file.
    static void SetUp();

    // Requests; any thread.
    // Hidden, then shown at font scale 1.0, 1.5, 2.0, then hidden again; back to the corner.
    static void CycleVideoInfo();
    static void ToggleQuitNotification();
    // After the volume changed: shows it for 3 seconds.
    static void ShowVolume();

    // Main thread: whether the event is one of the layer's own keys, which the game must not
    // see: Ctrl+F10, and while the quit confirmation shows the keys and buttons that answer it.
    static bool TakesEvent(const Frontend::ImGuiPlatform::EventFacts& facts);
};

// One bar of the frame graph for a frame that took `frame_time` seconds, against the target
// frame time: its width and height in pixels and its colour (red in the low byte).
struct FrameGraphBar {
    float width = 0.0f;
    float height = 0.0f;
    std::uint32_t colour = 0;
};
FrameGraphBar FrameGraphBarFor(float target_frame_time, float frame_time);

// For tests, while the overlay is shut down: the switches, requests, frame history and GPU
// memory report as a fresh process has them.
void ResetForTests();

} // namespace Core::Devtools
