#include <fmt/format.h>
#include <imgui.h>

#include "graphics/orvane/ui/frame_stats.h"

namespace Orvane::FrameStats {

void DrawOverlay(float frames_per_second) {
    const std::string line =
        fmt::format("FPS {:.0f} ({:.1f} ms)", frames_per_second, 1000.0f / frames_per_second);
    ImGui::TextUnformatted(line.c_str());
}

} // namespace Orvane::FrameStats
