#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <imgui.h>

#include "graphics/orvane/ui/frame_stats.h"

namespace Orvane::FrameStats {

namespace {
std::mutex g_mutex;
Record g_record;
} // namespace

void Publish(const Record& record) {
    std::scoped_lock lock{g_mutex};
    g_record = record;
}

Record Read() {
    std::scoped_lock lock{g_mutex};
    return g_record;
}

std::string OverlayText(const Record& record, float frames_per_second) {
    std::string text = fmt::format("FPS {:.0f} ({:.1f} ms)", frames_per_second,
                                   frames_per_second > 0.0f ? 1000.0f / frames_per_second : 0.0f);
    if (record.cpu_rate > 0.0) {
        text += fmt::format(" | CPU FPS {:.0f}", record.cpu_rate);
    }
    if (record.renderer_on) {
        if (record.gpu_time > 0.0) {
            text += fmt::format(" | GPU FPS {:.0f}", 1000.0 / record.gpu_time);
        }
        text += fmt::format(
            " | Render thread {:.2f} ms | Render thread wait {:.2f} ms | Capture thread {:.2f} ms",
            record.render_thread, record.render_thread_wait, record.capture_thread);
    } else {
        text += " | Orvane off";
    }
    return text;
}

void DrawOverlay(float frames_per_second) {
    const std::string text = OverlayText(Read(), frames_per_second);
    ImDrawList* const list = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float size = ImGui::GetFontSize();
    const float t = std::max(1.0f, std::round(size / 14.0f));
    const char* const begin = text.c_str();
    const char* const end = begin + text.size();
    for (const ImVec2 offset : {ImVec2{-t, -t}, ImVec2{0, -t}, ImVec2{t, -t}, ImVec2{-t, 0},
                                ImVec2{t, 0}, ImVec2{-t, t}, ImVec2{0, t}, ImVec2{t, t}}) {
        list->AddText(ImGui::GetFont(), size, ImVec2{at.x + offset.x, at.y + offset.y},
                      IM_COL32(0, 0, 0, 255), begin, end);
    }
    list->AddText(ImGui::GetFont(), size, at, IM_COL32(255, 255, 255, 255), begin, end);
    ImGui::Dummy(ImGui::CalcTextSize(begin, end));
}

} // namespace Orvane::FrameStats
