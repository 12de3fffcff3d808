/*
 * Keeps the last published record behind a mutex and turns it into one line of text, drawn with an
 * outline in the current ImGui window. Publish replaces the whole record and Read returns a copy,
 * so formatting and drawing run without the lock. OverlayText joins its figures with "|", and
 * DrawOverlay breaks the line there.
 */
#include <algorithm>
#include <cmath>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "common/string_util.h"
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
    // 60 frames per second give "FPS 60 (16.7 ms)"; a rate of 0 shows 0.0 ms instead of dividing
    // by zero.
    std::string text = fmt::format("FPS {:.0f} ({:.1f} ms)", frames_per_second,
                                   frames_per_second > 0.0f ? 1000.0f / frames_per_second : 0.0f);
    if (record.cpu_rate > 0.0) {
        text += fmt::format(" | CPU FPS {:.0f}", record.cpu_rate);
    }
    if (record.renderer_on) {
        if (record.gpu_time > 0.0) {
            // The GPU time is shown as a rate: 8 ms become 125.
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

void DrawOverlay(float frames_per_second, float width) {
    const std::string text = OverlayText(Read(), frames_per_second);
    const std::vector<std::string> lines =
        Common::BreakLines(text, "|", width, [](std::string_view piece) {
            return ImGui::CalcTextSize(piece.data(), piece.data() + piece.size()).x;
        });
    ImDrawList* const list = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float size = ImGui::GetFontSize();
    // The outline grows with the font in whole pixels and is at least 1: size 14 gives 1, 20 still
    // 1, 28 gives 2.
    const float t = std::max(1.0f, std::round(size / 14.0f));
    ImVec2 drawn{0.0f, 0.0f};
    for (const std::string& line : lines) {
        const char* const begin = line.c_str();
        const char* const end = begin + line.size();
        const ImVec2 place{at.x, at.y + drawn.y};
        for (const ImVec2 offset : {ImVec2{-t, -t}, ImVec2{0, -t}, ImVec2{t, -t}, ImVec2{-t, 0},
                                    ImVec2{t, 0}, ImVec2{-t, t}, ImVec2{0, t}, ImVec2{t, t}}) {
            list->AddText(ImGui::GetFont(), size, ImVec2{place.x + offset.x, place.y + offset.y},
                          IM_COL32(0, 0, 0, 255), begin, end);
        }
        // The white text goes last, over its eight shifted black copies.
        list->AddText(ImGui::GetFont(), size, place, IM_COL32(255, 255, 255, 255), begin, end);
        const ImVec2 line_size = ImGui::CalcTextSize(begin, end);
        drawn.x = std::max(drawn.x, line_size.x);
        drawn.y += line_size.y;
    }
    // Text added straight to the draw list takes no room in the layout, so an empty item of the
    // drawn size reserves it.
    ImGui::Dummy(drawn);
}

} // namespace Orvane::FrameStats
