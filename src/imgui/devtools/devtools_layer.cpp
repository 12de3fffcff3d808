/*
 * Draws the developer overlay on top of the game: frame-rate text, debugging windows, messages,
 * the quit prompt and the volume notice. All of it works on one process-wide state. Requests such
 * as showing the volume just set flags there, and the drawing code picks them up in the next
 * frame. Shows records the game's latest frame time and tells whether there is something to draw;
 * Draw then handles F10 and paints the parts whose flags are set. The settings functions carry the
 * window choices over to the next run.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/devtools/run_state.h"
#include "core/emulator_settings.h"
#include "core/language/language.h"
#include "graphics/orvane/interface/imgui_relay.h"
#include "graphics/orvane/ui/frame_stats.h"
#include "graphics/orvane/window.h"
#include "imgui/devtools/devtools_layer.h"
#include "imgui/devtools/memory_windows.h"
#include "imgui/renderer/imgui_glue.h"
#include "sdl_window/imgui_platform.h"
#include "sdl_window/sdl_glue.h"

namespace Core::Devtools {

namespace LayerDetail {

namespace Platform = Frontend::ImGuiPlatform;

// The frame history is a ring of this many entries, so a new frame replaces the one 1024 frames
// older.
constexpr int HistorySize = 1024;
constexpr float GraphHeight = 56.0f;
constexpr float GraphPadding = 3.0f;
constexpr double VolumeSeconds = 3.0;
constexpr float MessageSeconds = 3.0f;
constexpr float MessageWrap = 250.0f;

// Time is in seconds; 0 marks a slot that has not been filled yet.
struct FrameEntry {
    std::int32_t frame = 0;
    float time = 0.0f;
};

// Process-wide. Other threads only store single flags here; Draw and the settings run on the
// overlay's thread.
struct DevtoolsState {
    // Whether the menu bar and the debugging windows are open. Ctrl+F10 toggles it and the menu's
    // X button clears it.
    std::atomic<bool> advanced{false};
    std::atomic<bool> video_info{false};
    // An index into the scales 1, 1.5 and 2 of DrawVideoInfo, not a factor.
    std::atomic<int> video_info_scale{0};
    // A one-time request to put the frame-rate text back in its corner. DrawVideoInfo turns it
    // into the anchored flag below, which holds until the user drags the window away.
    std::atomic<bool> reanchor{false};
    bool anchored = false;
    bool show_frame_graph = true;
    bool show_gpu_memory = false;
    bool show_memory_map = false;
    bool memory_direct_view = false;
    bool show_module_list = false;
    std::atomic<bool> quit_shown{false};
    // Whether the open prompt has had its position set. Draw clears it while the prompt is hidden,
    // so each opening is centred again.
    bool quit_centred = false;
    // Set by the request and taken by DrawVolume, which alone touches the two plain fields after
    // it.
    std::atomic<bool> volume_requested{false};
    bool volume_shown = false;
    double volume_start = 0.0;
    // Seconds left for the message at the front of the queue.
    float message_timer = MessageSeconds;
    // The overlay's thread: whether the tools hold the mouse freed from the game.
    bool cursor_freed = false;
    // The "Video debug info" window's least height: what its lines took in the last frame.
    float debug_info_height = 0.0f;
    std::array<FrameEntry, HistorySize> history{};
    // The last figures from before a pause, which stay on view while the game stands still.
    float shown_frame_ms = 0.0f;
    float shown_fps = 0.0f;
};

// Built on first use, which the language makes safe against two threads arriving together.
DevtoolsState& Tools() {
    static DevtoolsState state;
    return state;
}

// The remainder of a negative number is negative in C++, and the graph looks back past frame 0
// early in a run. Frame -1 gives -1 + 1024 = 1023, and frame 1029 gives 5.
int HistoryIndex(std::int32_t frame) {
    return ((frame % HistorySize) + HistorySize) % HistorySize;
}

// Called with one line of the section. sscanf returns 1 when the key matches and a number follows,
// so the first matching branch wins and an unknown line changes nothing.
void ReadSettingsLine(const char* line) {
    DevtoolsState& s = Tools();
    int value = 0;
    if (std::sscanf(line, "show_advanced_debug=%d", &value) == 1) {
        // Read but not applied: the tools always start closed.
    } else if (std::sscanf(line, "show_frame_graph=%d", &value) == 1) {
        s.show_frame_graph = value != 0;
    } else if (std::sscanf(line, "show_memory_map=%d", &value) == 1) {
        s.show_memory_map = value != 0;
    } else if (std::sscanf(line, "show_module_list=%d", &value) == 1) {
        s.show_module_list = value != 0;
    } else if (std::sscanf(line, "show_gpu_memory=%d", &value) == 1) {
        s.show_gpu_memory = value != 0;
    }
}

// The two names in the heading are those SetUp registers, and the keys are spelled as
// ReadSettingsLine expects them. A change to one side needs the same change on the other, or
// stored choices are lost.
void WriteSettings(ImGuiTextBuffer& out) {
    const DevtoolsState& s = Tools();
    out.appendf("[%s][Data]\n", "DevtoolsLayer");
    out.appendf("show_advanced_debug=%d\n", s.advanced.load() ? 1 : 0);
    out.appendf("show_frame_graph=%d\n", s.show_frame_graph ? 1 : 0);
    out.appendf("show_memory_map=%d\n", s.show_memory_map ? 1 : 0);
    out.appendf("show_module_list=%d\n", s.show_module_list ? 1 : 0);
    out.appendf("show_gpu_memory=%d\n", s.show_gpu_memory ? 1 : 0);
    out.append("\n");
}

// In seconds: a rate of 60 gives about 0.0167. Rates below 30 count as 30, which also keeps a rate
// of 0 out of the division.
float TargetFrameTime() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const unsigned rate = settings->gpu.vblank_frequency.Get(settings->config_mode);
    return 1.0f / static_cast<float>(rate < 30 ? 30 : rate);
}

// Draws the history as bars from the right edge leftwards, newest first.
void DrawFrameGraph(DevtoolsState& s) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 size(ImGui::GetContentRegionAvail().x, GraphHeight);
    const ImVec2 at = window->DC.CursorPos;
    const ImRect box(at, ImVec2(at.x + size.x, at.y + size.y));
    ImGui::ItemSize(size);
    // The space is already reserved by ItemSize, so the layout stays the same when the graph is
    // scrolled out of sight and its drawing is skipped.
    if (!ImGui::ItemAdd(box, ImGui::GetID("FrameGraph"))) {
        return;
    }
    ImDrawList* draw = window->DrawList;
    draw->AddRectFilled(box.Min, box.Max, 0xFF333333);
    // The loop below runs through the whole ring whatever the window's width, so bars that pass
    // the left edge are cut off here.
    draw->PushClipRect(ImVec2(box.Min.x, box.Min.y + GraphPadding),
                       ImVec2(box.Max.x, box.Max.y - GraphPadding), true);
    const float target = TargetFrameTime();
    const float bottom = box.Max.y - GraphPadding;
    const std::int32_t newest = RunState::Instance().frame_count.load(std::memory_order_relaxed);
    float right = box.Max.x;
    for (int back = 0; back < HistorySize; ++back) {
        const FrameEntry& entry = s.history[HistoryIndex(newest - back)];
        // An empty slot takes no width, and its zero must not become the divisor in
        // FrameGraphBarFor.
        if (entry.time <= 0.0f) {
            continue;
        }
        const FrameGraphBar bar = FrameGraphBarFor(target, entry.time);
        right -= bar.width;
        draw->AddRectFilled(ImVec2(right, bottom - bar.height), ImVec2(right + bar.width, bottom),
                            bar.colour);
    }
    draw->PopClipRect();
}

void DrawVideoDebugInfo(DevtoolsState& s) {
    RunState& run = RunState::Instance();
    // While paused the game's figures are frozen; the presenter line further down goes on, as it
    // uses the overlay's own frame interval.
    if (!run.IsPaused()) {
        s.shown_frame_ms = run.frame_time * 1000.0f;
        s.shown_fps = 1000.0f / s.shown_frame_ms;
    }
    // Written out first: the window is sized to them in the same frame.
    constexpr auto relaxed = std::memory_order_relaxed;
    const ImGuiIO& io = ImGui::GetIO();
    // ImFormatString cuts a text that would exceed its 96 bytes and still terminates it.
    char lines[6][96];
    ImFormatString(lines[0], sizeof(lines[0]), "Frame time: %.3f ms (%.1f FPS)", s.shown_frame_ms,
                   s.shown_fps);
    ImFormatString(lines[1], sizeof(lines[1]), "Presenter time: %.3f ms (%.1f FPS)",
                   io.DeltaTime * 1000.0f, 1.0f / io.DeltaTime);
    ImFormatString(lines[2], sizeof(lines[2]), "Flip frame: %d", run.frame_count.load(relaxed));
    ImFormatString(lines[3], sizeof(lines[3]), "Game Res: %dx%d",
                   static_cast<int>(run.game_width.load(relaxed)),
                   static_cast<int>(run.game_height.load(relaxed)));
    ImFormatString(lines[4], sizeof(lines[4]), "Output Res: %dx%d",
                   static_cast<int>(run.output_width.load(relaxed)),
                   static_cast<int>(run.output_height.load(relaxed)));
    ImFormatString(lines[5], sizeof(lines[5]), "FSR: %s", run.fsr_on.load(relaxed) ? "on" : "off");
    float widest = ImGui::CalcTextSize("Renderer info").x;
    for (const char* line : lines) {
        widest = std::max(widest, ImGui::CalcTextSize(line).x);
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SetNextWindowSize(ImVec2(308, 270), ImGuiCond_FirstUseEver);
    // Never smaller than its text, whatever size the settings file kept.
    ImGui::SetNextWindowSizeConstraints(
        ImVec2(widest + 2.0f * style.WindowPadding.x, s.debug_info_height),
        ImVec2(FLT_MAX, FLT_MAX));
    // The close button clears the same flag as the menu's "Show frame info". End has to follow
    // whatever Begin returns.
    if (ImGui::Begin("Video debug info", &s.show_frame_graph)) {
        // Titled separators: this ImGui puts the title above a plain one.
        ImGui::TextUnformatted("Frame graph");
        ImGui::Separator();
        DrawFrameGraph(s);
        ImGui::TextUnformatted("Renderer info");
        ImGui::Separator();
        for (const char* line : lines) {
            ImGui::TextUnformatted(line);
        }
        // The cursor now stands below the last line, so this is the height the content needs with
        // its lower padding. It becomes the minimum in the next frame, and a collapsed window
        // keeps the old value.
        s.debug_info_height = ImGui::GetCursorPosY() + style.WindowPadding.y;
    }
    ImGui::End();
}

// Shows the queue's front message for three seconds, then removes it. The time runs only while
// this is called, that is while the advanced tools are open.
void DrawMessages(DevtoolsState& s) {
    RunState& run = RunState::Instance();
    std::string message;
    {
        // Held just long enough to copy the text, so threads that post messages do not wait for
        // the drawing.
        std::scoped_lock guard{run.messages_lock};
        if (run.messages.empty() || s.message_timer <= 0.0f) {
            return;
        }
        s.message_timer -= ImGui::GetIO().DeltaTime;
        // The timer is refilled along with the removal, so the next message gets its full time,
        // starting with the next frame.
        if (s.message_timer <= 0.0f) {
            run.messages.pop_front();
            s.message_timer = MessageSeconds;
            return;
        }
        message = run.messages.front();
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 text = ImGui::CalcTextSize(message.c_str(), nullptr, false, MessageWrap);
    // Leaves room for the text and both paddings, so the window ends at the right edge: with a
    // display of 1280, padding 8 and text 200 wide, x is 1064 and the window is 216 wide.
    const float x = ImGui::GetIO().DisplaySize.x - 2.0f * style.WindowPadding.x - text.x;
    ImGui::SetNextWindowPos(ImVec2(x, 50.0f));
    ImGui::SetNextWindowSize(ImVec2(text.x + 2.0f * style.WindowPadding.x,
                                    text.y + 2.0f * style.WindowPadding.y));
    constexpr ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##devtools_msg", nullptr, flags)) {
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        ImGui::PushTextWrapPos(MessageWrap);
        ImGui::TextUnformatted(message.c_str());
        ImGui::PopTextWrapPos();
    }
    ImGui::End();
}

// The ImGui pairs used here differ from Begin and End: a menu or menu bar is ended only when its
// begin call returned true.
void DrawMenuBar(DevtoolsState& s) {
    if (!ImGui::BeginMainMenuBar()) {
        return;
    }
    RunState& run = RunState::Instance();
    if (ImGui::BeginMenu("Options")) {
        // Read once, so the tick mark and the action on a click agree even if the state changes in
        // between.
        const bool paused = run.IsPaused();
        if (ImGui::MenuItem("Game Paused", nullptr, paused)) {
            if (paused) {
                run.Resume();
            } else {
                run.Pause();
            }
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("GPU Tools")) {
        ImGui::MenuItem("Show frame info", nullptr, &s.show_frame_graph);
        ImGui::MenuItem("Show GPU memory usage", nullptr, &s.show_gpu_memory);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Debug")) {
        ImGui::MenuItem("Memory map", nullptr, &s.show_memory_map);
        ImGui::MenuItem("Module list", nullptr, &s.show_module_list);
        ImGui::EndMenu();
    }
    // Leaves 5 pixels between the 25 pixel button and the right edge.
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 30.0f);
    if (ImGui::Button("X", ImVec2(25, 25))) {
        // The rest of the tools are still drawn in this frame; Draw gives the mouse back at its
        // end.
        s.advanced = false;
    }
    ImGui::EndMainMenuBar();
}

void DrawAdvancedTools(DevtoolsState& s) {
    ImGuiIO& io = ImGui::GetIO();
    // Needs a second font in the atlas, so the fonts must have been loaded before the tools open.
    ImGui::PushFont(io.Fonts->Fonts[1]);
    // Comes before the windows, so a choice made in a menu shows in the same frame.
    DrawMenuBar(s);
    if (s.show_frame_graph) {
        DrawVideoDebugInfo(s);
    }
    DrawMessages(s);
    if (s.show_memory_map) {
        Windows::DrawMemoryMap(s.show_memory_map, s.memory_direct_view);
    }
    if (s.show_module_list) {
        Windows::DrawModuleList(s.show_module_list);
    }
    if (s.show_gpu_memory) {
        Windows::DrawGpuMemory(s.show_gpu_memory);
    }
    ImGui::PopFont();
}

// Moves the window back onto the display. SetWindowPos acts on the current window, so this has to
// be called between that window's Begin and End.
void KeepInside(ImGuiWindow* window) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImVec2 pos = window->Pos;
    // With a display of 1280 and a window of 200, x = 1200 becomes 1080. The lower bound is
    // applied last, so a window wider than the display starts at 0 and keeps its left part
    // visible.
    pos.x = std::max(0.0f, std::min(pos.x, display.x - window->Size.x));
    pos.y = std::max(0.0f, std::min(pos.y, display.y - window->Size.y));
    if (pos.x != window->Pos.x || pos.y != window->Pos.y) {
        ImGui::SetWindowPos(pos);
    }
}

// The least font scale of the frame-rate text that keeps it as large on the screen as in a
// window of the overlay's own size: a small window shrinks the whole overlay with it.
float LegibleScale() {
    const float fit = Orvane::ImguiRelay::FitScale();
    // A fit of 0.5 gives 2. Without a positive fit there is nothing to make up for, and the
    // division is avoided.
    return fit > 0.0f ? 1.0f / fit : 1.0f;
}

void DrawVideoInfo(DevtoolsState& s) {
    constexpr ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("Video Info", nullptr, flags)) {
        // Exchange reads and clears in one step, so a request that another thread makes at this
        // moment is not wiped out unseen.
        if (s.reanchor.exchange(false)) {
            s.anchored = true;
        }
        static constexpr float scales[] = {1.0f, 1.5f, 2.0f};
        // The larger of the chosen scale and the legible one wins: setting 1 means 1.5, but with a
        // fit of 0.5 the text is drawn at 2. The clamp keeps the index inside the table.
        ImGui::SetWindowFontScale(
            std::max(scales[std::clamp(s.video_info_scale.load(), 0, 2)], LegibleScale()));
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        // A drag has to pass ImGui's movement threshold, so a mere click on the text does not
        // release it from the corner.
        if (g.MovingWindow == window && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
            s.anchored = false;
        } else if (s.anchored) {
            // Set again in each frame while anchored, because the window's width follows its text
            // and the display may change size.
            ImGui::SetWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x - window->Size.x, 0.0f));
        }
        KeepInside(window);
        Orvane::FrameStats::DrawOverlay(RunState::Instance().frames_per_second,
                                        ImGui::GetIO().DisplaySize.x -
                                            2.0f * ImGui::GetStyle().WindowPadding.x);
    }
    ImGui::End();
}

// Shared by the quit prompt and the volume notice. Windows with these flags size themselves to
// their content.
constexpr ImGuiWindowFlags NoticeFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoNav;

// Centres within the current window's width: text 200 wide in a window of 400 starts at 100.
void CentredText(const char* text) {
    const float width = ImGui::CalcTextSize(text).x;
    ImGui::SetCursorPosX((ImGui::GetWindowSize().x - width) * 0.5f);
    ImGui::TextUnformatted(text);
}

// The answers to the quit confirmation, the cancels first.
struct QuitKey {
    Platform::Key key;
    bool quits;
};
// One table for both sides: TakesEvent claims these keys while the prompt is open and
// DrawQuitNotification acts on them, so a key added here works in both.
constexpr QuitKey QuitKeys[] = {{Platform::Key::Escape, false},
                                {Platform::Key::GamepadFaceRight, false},
                                {Platform::Key::Enter, true},
                                {Platform::Key::GamepadFaceDown, true}};

void DrawQuitNotification(DevtoolsState& s) {
    // Positioned in the first frame alone, so the user can drag the prompt elsewhere afterwards.
    // The pivot of 0.5 puts the window's middle, not its corner, on the centre.
    if (!s.quit_centred) {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        s.quit_centred = true;
    }
    if (ImGui::Begin("Quit Notification", nullptr, NoticeFlags)) {
        ImGui::SetWindowFontScale(1.5f);
        CentredText(Orvane::Language::Translate("Are you sure you want to quit?").c_str());
        ImGui::Spacing();
        ImGui::TextUnformatted(
            Orvane::Language::Translate("Press Escape or Circle/B button to cancel").c_str());
        ImGui::TextUnformatted(
            Orvane::Language::Translate("Press Enter or Cross/A button to quit").c_str());
    }
    ImGui::End();
    // The first pressed key in table order decides, so a cancel beats a confirmation that arrives
    // in the same frame.
    for (const QuitKey& key : QuitKeys) {
        if (Platform::IsKeyPressed(key.key)) {
            if (key.quits) {
                // This just queues the event; the prompt stays up until the program acts on it.
                Frontend::PushQuitEvent();
            } else {
                s.quit_shown = false;
            }
            return;
        }
    }
}

// Runs in each drawn frame and shows the notice for three seconds after the latest request. A new
// request while it is up restarts the time.
void DrawVolume(DevtoolsState& s) {
    if (s.volume_requested.exchange(false)) {
        s.volume_start = ImGui::GetTime();
        s.volume_shown = true;
    }
    if (!s.volume_shown) {
        return;
    }
    if (ImGui::GetTime() - s.volume_start >= VolumeSeconds) {
        s.volume_shown = false;
        return;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // With the pivot of (1, 0) below, this is where the window's upper right corner goes, 10
    // pixels in from the work area's edges.
    const ImVec2 corner(viewport->WorkPos.x + viewport->WorkSize.x - 10.0f,
                        viewport->WorkPos.y + 10.0f);
    ImGui::SetNextWindowPos(corner, ImGuiCond_Always, ImVec2(1.0f, 0.0f));
    if (ImGui::Begin("Volume Window", &s.volume_shown, NoticeFlags)) {
        const auto settings = EmulatorSettingsImpl::GetInstance();
        // The translated text keeps the number's "%d"; it is filled here rather than handed to
        // a printf-style call as a format.
        std::string text = Orvane::Language::Translate("Volume: %d");
        // A translation without the placeholder is shown as it stands. With a volume of 80 the
        // English text reads "Volume: 80".
        if (const std::size_t at = text.find("%d"); at != std::string::npos) {
            text.replace(
                at, 2, std::to_string(settings->general.volume_slider.Get(settings->config_mode)));
        }
        ImGui::TextUnformatted(text.c_str());
    }
    ImGui::End();
}

} // namespace LayerDetail

using namespace LayerDetail;

// The slower the frame, the wider and taller its bar. A frame right on target has ratio 1, width
// ceil(1.4) = 2 and height log2(1.25) / 3 * 50, about 5.4. One that took twice as long has ratio
// 0.5, width 3 and height about 22.
FrameGraphBar FrameGraphBarFor(float target_frame_time, float frame_time) {
    const float ratio = target_frame_time / frame_time;
    FrameGraphBar bar;
    bar.width = std::ceil(1.4f / ratio);
    // The logarithm reaches the full 50 pixels at a ratio of 0.15625, a frame 6.4 times too long;
    // min holds still slower ones there.
    bar.height = std::min(1.0f, std::log2(1.25f / ratio) / 3.0f) * (GraphHeight - 2 * GraphPadding);
    // Colours are packed as alpha, blue, green, red from the top byte down, so this one is mainly
    // blue. It covers frames at most about 5% over target.
    if (ratio >= 0.95f) {
        bar.colour = 0xFFFF3333;
    } else if (ratio >= 0.5f) {
        // Red is mixed into green as the ratio falls: 0.75 adds 127 and 0.5 adds 255, which makes
        // yellow.
        bar.colour = 0xFF00FF00 | static_cast<std::uint32_t>((1.0f - (ratio - 0.5f) * 2.0f) * 255);
    } else {
        // Takes over from that yellow and fades green out: a ratio of 0.25 leaves green at 127, an
        // orange, and near 0 the bar is pure red.
        bar.colour = 0xFF0000FF | (static_cast<std::uint32_t>(ratio * 2.0f * 255) << 8);
    }
    return bar;
}

// Rebuilds the state where it lies, so references from Tools stay usable. It cannot simply be
// assigned a fresh value, as atomics are not copyable. No other thread may use the state
// meanwhile.
void ResetForTests() {
    DevtoolsState& s = Tools();
    std::destroy_at(&s);
    std::construct_at(&s);
    PublishGpuMemoryReport({});
}

void Layer::SetUp() {
    DevtoolsState& s = Tools();
    s.show_frame_graph = true;
    const bool fps = EmulatorSettingsImpl::GetInstance()->ShowFpsCounter();
    s.video_info = fps;
    // Asked for together with the text itself, so the counter starts out in its corner.
    s.reanchor = fps;
    ImGui::Glue::AddSettingsSection({"DevtoolsLayer", "Data", &ReadSettingsLine, &WriteSettings});
}

// Each call goes one step further: hidden, scale 1, 1.5, 2, then hidden again.
void Layer::CycleVideoInfo() {
    DevtoolsState& s = Tools();
    if (!s.video_info) {
        s.video_info_scale = 0;
        s.video_info = true;
    } else if (s.video_info_scale < 2) {
        ++s.video_info_scale;
    } else {
        s.video_info = false;
    }
    // Puts the text back in its corner even if the user had dragged it. When the step hides the
    // text, the request waits until it is next drawn.
    s.reanchor = true;
}

void Layer::ToggleQuitNotification() {
    DevtoolsState& s = Tools();
    // Exchange returns the earlier value: if the prompt was hidden it is now open and the work is
    // done, otherwise it is closed below.
    if (!s.quit_shown.exchange(true)) {
        return;
    }
    s.quit_shown = false;
}

// Only leaves a request, since the ImGui clock that DrawVolume starts belongs to the overlay's
// thread.
void Layer::ShowVolume() {
    Tools().volume_requested = true;
}

// Tells whether an event is meant for the tools and changes nothing itself; Draw and
// DrawQuitNotification react to the keys. F10 without Ctrl is not claimed, although Draw uses it
// to move the frame-rate text back.
bool Layer::TakesEvent(const Platform::EventFacts& facts) {
    using Platform::Key;
    if (facts.ctrl && Platform::PressesKey(facts, Key::F10)) {
        return true;
    }
    if (!Tools().quit_shown) {
        return false;
    }
    return std::ranges::any_of(
        QuitKeys, [&facts](const QuitKey& key) { return Platform::PressesKey(facts, key.key); });
}

bool Layer::NeedsFrames() {
    return Tools().advanced.load();
}

// More than a query: it also files the latest frame time, so it has to be called for frames in
// which nothing is shown, or the graph would have gaps.
bool Layer::Shows() {
    DevtoolsState& s = Tools();
    RunState& run = RunState::Instance();
    const bool paused = run.IsPaused();
    // The graph shows the frames from before it opened too.
    if (!paused) {
        const std::int32_t frame = run.frame_count.load(std::memory_order_relaxed);
        // Calling this twice for one frame is harmless, as the frame number selects the same slot.
        // During a pause the history stands still.
        s.history[HistoryIndex(frame)] = {frame, run.frame_time};
    }
    // F10 is read in the frame itself: Ctrl+F10 opens the tools from nothing shown.
    return paused || s.video_info || s.advanced || s.quit_shown || s.volume_requested ||
           s.volume_shown || Platform::IsKeyDown(Platform::Key::F10);
}

// Has to run within an ImGui frame on the overlay's thread. F10 is handled before the parts are
// drawn, so Ctrl+F10 opens or closes the tools in this same frame.
void Layer::Draw() {
    DevtoolsState& s = Tools();
    RunState& run = RunState::Instance();
    ImGui::PushID("DevtoolsLayer");
    const bool paused = run.IsPaused();
    if (Platform::IsKeyPressed(Platform::Key::F10)) {
        if (Platform::IsCtrlDown()) {
            s.advanced = !s.advanced.load();
        }
        s.reanchor = true;
    }
    if (paused) {
        // The foreground list needs no window and lies above all of them, so the notice is not
        // covered by the tools.
        ImGui::GetForegroundDrawList()->AddText(ImVec2(10, 10), 0xFFFFFFFF,
                                                Orvane::Language::Translate("Game Paused").c_str());
    }
    if (s.video_info) {
        DrawVideoInfo(s);
    }
    if (s.advanced) {
        DrawAdvancedTools(s);
    }
    if (s.quit_shown) {
        DrawQuitNotification(s);
    } else {
        s.quit_centred = false;
    }
    // Called without a condition, because it takes the pending request itself and returns early
    // when there is nothing to show.
    DrawVolume(s);
    // The tools' menus and windows want the mouse that the game's camera holds.
    if (s.advanced != s.cursor_freed) {
        // Comparing with the last state given to the window yields one call per change instead of
        // one per frame. It comes after the drawing, so a click on the X button is already taken
        // into account.
        s.cursor_freed = !s.cursor_freed;
        Orvane::Window::FreeCursor(s.cursor_freed);
    }
    ImGui::PopID();
}

} // namespace Core::Devtools
