// The renderer's frame statistics as the developer overlay shows them. A stand-in until the
// renderer publishes its timings: only the frame-rate line.
#pragma once

namespace Orvane::FrameStats {

// Draws the statistics text into the current ImGui window.
void DrawOverlay(float frames_per_second);

} // namespace Orvane::FrameStats
