// The renderer's frame statistics, published by the render thread (and by the capture while the
// renderer is off) and shown by the developer overlay's performance line.
#pragma once

#include <string>

namespace Orvane::FrameStats {

struct Record {
    bool renderer_on = false;
    // Frames per second of the game; 0 when none was measured.
    double cpu_rate = 0.0;
    // Milliseconds per frame; 0 when none was measured.
    double gpu_time = 0.0;
    double render_thread = 0.0;
    double render_thread_wait = 0.0;
    double capture_thread = 0.0;
};

void Publish(const Record& record);
Record Read();

// The overlay's line for the overlay's own frame rate.
std::string OverlayText(const Record& record, float frames_per_second);
// Draws the line into the current ImGui window, outlined in black; broken at its separators
// into as many lines as keep it within `width`.
void DrawOverlay(float frames_per_second, float width);

} // namespace Orvane::FrameStats
