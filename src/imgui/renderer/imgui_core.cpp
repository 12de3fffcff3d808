#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/thread.h"
#include "core/emulator_settings.h"
#include "graphics/orvane/interface/imgui_relay.h"
#include "imgui/devtools/devtools_layer.h"
#include "imgui/renderer/imgui_core.h"
#include "imgui/renderer/imgui_glue.h"
#include "imgui/renderer/texture_manager.h"
#include "input/input_handler.h"
#include "sdl_window/imgui_platform.h"
#include "sdl_window/sdl_window.h"

namespace ImGui {

namespace CoreDetail {

namespace Platform = Frontend::ImGuiPlatform;

constexpr float CanvasWidth = 1280.0f;
constexpr float CanvasHeight = 720.0f;
constexpr float FontPixels = 32.0f;

struct LayerChange {
    std::uint8_t add = 0;
    Layer* layer = nullptr;
};

// A window event kept for the next frame. SDL keeps a text-input event's text inside the event,
// so the copy is all there is to keep.
struct QueuedEvent {
    // Built from the event itself: the main thread queues one for every event, so nothing is
    // cleared or copied twice.
    QueuedEvent(const SDL_Event& source, bool motion) : motion{motion} {
        Platform::Copy(source, event);
    }

    Platform::EventCopy event;
    bool motion = false;
};

struct CoreState {
    // The presenting thread's; other threads reach it through the change queue.
    std::vector<Layer*> stack;

    std::mutex change_lock;
    std::deque<LayerChange> changes;
    // Readable without the lock.
    std::atomic<std::size_t> change_count{0};

    std::mutex event_lock;
    std::vector<QueuedEvent> events;
    std::vector<QueuedEvent> replaying;
    // An F10 press waits among the events: it may open the tools before anything shows.
    bool tools_key_waiting = false;

    std::atomic<std::int32_t> gamepad_captures{0};
    std::atomic<bool> wants_mouse{false};
    std::atomic<bool> wants_keyboard{false};
    std::atomic<bool> wants_gamepad{false};

    char* settings_file = nullptr;
    char* log_file = nullptr;
    ImTextureID font_atlas = nullptr;
    // The presenting thread's. Until a layer first shows something the frames run no ImGui
    // frame, so the atlas (tens of MiB while it builds) is never made for a game that shows none.
    // It is then built on a thread of its own (a second or so with the CJK collection), while
    // the frames go on without the overlay and its events wait.
    enum class Fonts { None, Building, Built } fonts = Fonts::None;
    bool imgui_frame = false;
    std::thread font_builder;
    std::atomic<bool> fonts_ready{false};
    ImFontAtlas* built_atlas = nullptr;
    ImFont* built_default = nullptr;
    bool fonts_in_place = false;

    // Frames, set-up and shutdown against the quick-exit save: each marks itself running under
    // the lock, which is only ever held briefly, so the save's wait stays bounded.
    std::mutex frame_lock;
    std::condition_variable frame_ended;
    bool in_frame = false;
    bool initialized = false;
    int quick_exit_wait_ms = 500;
    bool leave_out_cjk = false;
};

// Made before main: the main thread reaches it for every window event.
CoreState overlay_state;

inline CoreState& Overlay() {
    return overlay_state;
}

char* CopyText(const std::string& text) {
    auto* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The mouse's place in ImGui's display, as the overlay drawn fitted into the window shows it;
// false for an event whose place stays as it came.
inline bool MapMouse(const Platform::EventFacts& facts, float& x, float& y) {
    using Kind = Platform::EventKind;
    using Relay = Orvane::ImguiRelay::MouseEvent::Kind;
    Orvane::ImguiRelay::MouseEvent event;
    event.window_id = facts.window_id;
    event.x = facts.x;
    event.y = facts.y;
    switch (facts.kind) {
    case Kind::MouseLeave:
        event.kind = Relay::Leave;
        break;
    case Kind::MouseMotion:
        event.kind = Relay::Motion;
        break;
    case Kind::MouseWheel:
        event.kind = Relay::Wheel;
        break;
    case Kind::MouseButtonDown:
        event.kind = Relay::ButtonDown;
        break;
    case Kind::MouseButtonUp:
        event.kind = Relay::ButtonUp;
        break;
    default:
        return false;
    }
    if (!Orvane::ImguiRelay::MapMouseEvent(event)) {
        return false;
    }
    x = event.x;
    y = event.y;
    return true;
}

void ApplyLayerChanges(CoreState& s) {
    std::scoped_lock guard{s.change_lock};
    while (!s.changes.empty()) {
        const LayerChange change = s.changes.front();
        s.changes.pop_front();
        if (change.add != 0) {
            s.stack.push_back(change.layer);
        } else {
            std::erase(s.stack, change.layer);
        }
    }
    s.change_count.store(0, std::memory_order_release);
}

bool ToolsKeyWaiting(CoreState& s) {
    std::scoped_lock guard{s.event_lock};
    return s.tools_key_waiting;
}

void ReplayEvents(CoreState& s) {
    {
        std::scoped_lock guard{s.event_lock};
        s.events.swap(s.replaying);
        s.tools_key_waiting = false;
    }
    for (const QueuedEvent& queued : s.replaying) {
        Platform::HandleEvent(queued.event);
    }
    s.replaying.clear();
}

void PublishInputWishes(CoreState& s) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiWindow* focused = ImGui::GetCurrentContext()->NavWindow;
    // No dock space here: the focused window is never one.
    const bool mouse =
        focused != nullptr && io.WantCaptureMouse &&
        (focused->Flags & (ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus)) == 0;
    s.wants_mouse.store(mouse, std::memory_order_relaxed);
    s.wants_keyboard.store(focused != nullptr && io.WantCaptureKeyboard, std::memory_order_relaxed);
    s.wants_gamepad.store(focused != nullptr && io.NavActive, std::memory_order_relaxed);
}

// Waits while the quick-exit save runs.
void BeginFrame(CoreState& s) {
    std::scoped_lock guard{s.frame_lock};
    s.in_frame = true;
}

void EndFrame(CoreState& s) {
    {
        std::scoped_lock guard{s.frame_lock};
        s.in_frame = false;
    }
    s.frame_ended.notify_all();
}

// The settings file is read and written here rather than by ImGui, whose plain fopen would wait
// for ever on a pipe in its place and read a file of any size whole.
constexpr std::uint64_t MaxSettingsFileBytes = 4ull << 20;

void LoadSettingsFile(const char* path) {
    const Common::FS::FileContents read = Common::FS::ReadRegularFile(path, MaxSettingsFileBytes);
    if (!read) {
        if (read.error.failure != Common::FS::FileFailure::Missing) {
            LOG_WARNING(ImGui, "{} is not read: {}", path, read.error.Text());
        }
        return;
    }
    ImGui::LoadIniSettingsFromMemory(read.bytes.data(), read.bytes.size());
}

void SaveSettingsFile(const char* path) {
    std::size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    Common::FS::OpenedFile file = Common::FS::OpenRegularFile(path, O_WRONLY | O_CREAT);
    if (file.fd < 0) {
        LOG_WARNING(ImGui, "{} is not saved: {}", path, file.error.Text());
        return;
    }
    if (::ftruncate(file.fd, 0) != 0 || !Common::FS::WriteAll(file.fd, {text, size})) {
        LOG_WARNING(ImGui, "{} is not saved: {}", path, std::strerror(errno));
    }
    ::close(file.fd);
}

void QuickExitSave() {
    CoreState& s = Overlay();
    std::unique_lock guard{s.frame_lock};
    // A frame may be running on the presenting thread: let it end first, but never for long.
    if (!s.frame_ended.wait_for(guard, std::chrono::milliseconds{s.quick_exit_wait_ms},
                                [&s] { return !s.in_frame; })) {
        LOG_WARNING(ImGui, "An overlay frame is still running; imgui.ini is not saved");
        return;
    }
    if (!s.initialized || ImGui::GetCurrentContext() == nullptr) {
        return;
    }
    if (s.settings_file != nullptr) {
        SaveSettingsFile(s.settings_file);
    }
}

int ConsoleLanguage() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->general.console_language.Get(settings->config_mode);
}

// On the builder thread as a rule: the atlas touches no ImGui context until it is swapped in.
void BuildFonts(CoreState& s, int language, bool with_cjk) {
    const auto began = std::chrono::steady_clock::now();
    auto* atlas = IM_NEW(ImFontAtlas)();
    atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    ImFontConfig config;
    config.OversampleH = 2;
    config.OversampleV = 1;
    ImFont* main = Glue::AddOverlayFonts(atlas, language, config, with_cjk, FontPixels);
    Glue::AddToolsFont(atlas, FontPixels);
    // The widest texture the atlas may use; this ImGui has no height limit of its own.
    atlas->TexDesiredWidth = 8192;
    s.font_atlas = Glue::PublishFontAtlas(atlas);
    s.built_atlas = atlas;
    s.built_default = main;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    LOG_INFO(ImGui, "Overlay ready: font atlas of {}x{} pixels, built in {} ms", atlas->TexWidth,
             atlas->TexHeight, took.count());
    s.fonts_ready.store(true, std::memory_order_release);
}

void StartFonts(CoreState& s) {
    bool leave_out_cjk = false;
    {
        std::scoped_lock guard{s.frame_lock};
        leave_out_cjk = s.leave_out_cjk;
    }
    s.fonts = CoreState::Fonts::Building;
    s.fonts_ready.store(false, std::memory_order_relaxed);
    const int language = ConsoleLanguage();
    try {
        s.font_builder = std::thread{[&s, language, leave_out_cjk] {
            Common::SetCurrentThreadName("Orvane:OverlayFonts");
            BuildFonts(s, language, !leave_out_cjk);
        }};
    } catch (const std::system_error& error) {
        LOG_WARNING(ImGui, "No thread for the overlay's fonts ({}); built in this frame",
                    error.what());
        BuildFonts(s, language, !leave_out_cjk);
    }
}

// Between frames: the context's own empty atlas gives way to the built one, which the context
// then owns.
void SwapInFonts(CoreState& s) {
    if (s.font_builder.joinable()) {
        s.font_builder.join();
    }
    ImGuiIO& io = ImGui::GetIO();
    IM_DELETE(io.Fonts);
    io.Fonts = std::exchange(s.built_atlas, nullptr);
    io.FontDefault = std::exchange(s.built_default, nullptr);
    s.fonts = CoreState::Fonts::Built;
}

} // namespace CoreDetail

using namespace CoreDetail;

void Layer::AddLayer(Layer* layer) {
    CoreState& s = Overlay();
    std::scoped_lock guard{s.change_lock};
    s.changes.push_back({1, layer});
    s.change_count.fetch_add(1, std::memory_order_release);
}

void Layer::RemoveLayer(Layer* layer) {
    CoreState& s = Overlay();
    std::scoped_lock guard{s.change_lock};
    s.changes.push_back({0, layer});
    s.change_count.fetch_add(1, std::memory_order_release);
}

namespace Core {

void Initialize(Frontend::WindowSDL& window, bool debug_files) {
    CoreState& s = Overlay();
    // Counted as a frame, without holding the lock: the set-up waits for the main thread, which
    // may be the one ending the program meanwhile.
    BeginFrame(s);
    s.settings_file = CopyText(Common::FS::PathToUtf8String(
        Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "imgui.ini"));
    if (debug_files) {
        s.log_file = CopyText(Common::FS::PathToUtf8String(
            Common::FS::GetUserPath(Common::FS::PathType::LogDir) / "imgui_log.txt"));
    }

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.DisplaySize = ImVec2(CanvasWidth, CanvasHeight);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
    io.IniFilename = nullptr;
    io.LogFilename = s.log_file;
    io.FontGlobalScale = 0.5f;

    ImGui::StyleColorsDark();
    ::Core::Devtools::Layer::SetUp();
    // After every settings handler is registered, so each finds its lines.
    LoadSettingsFile(s.settings_file);

    Platform::Init(window, &Orvane::ImguiRelay::WarpMouse);
    io.BackendRendererName = "Orvane";
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    s.fonts = CoreState::Fonts::None;

    TextureManager::StartWorker();

    static std::once_flag registered;
    std::call_once(registered, [] { std::at_quick_exit(&QuickExitSave); });
    {
        std::scoped_lock guard{s.frame_lock};
        s.initialized = true;
    }
    EndFrame(s);
}

void Shutdown() {
    CoreState& s = Overlay();
    BeginFrame(s);
    {
        std::scoped_lock guard{s.frame_lock};
        s.initialized = false;
    }
    TextureManager::StopWorker();
    if (s.fonts == CoreState::Fonts::Building) {
        SwapInFonts(s);
    }
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = nullptr;
    io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
    Platform::Shutdown();
    if (GImGui->SettingsLoaded) {
        SaveSettingsFile(s.settings_file);
    }
    ImGui::DestroyContext();
    Glue::ReleaseFontAtlas(s.font_atlas);
    s.font_atlas = nullptr;
    s.fonts = CoreState::Fonts::None;
    delete[] s.settings_file;
    delete[] s.log_file;
    s.settings_file = nullptr;
    s.log_file = nullptr;
    s.stack.clear();
    EndFrame(s);
}

bool IsInitialized() {
    CoreState& s = Overlay();
    std::scoped_lock guard{s.frame_lock};
    return s.initialized;
}

bool ProcessEvent(const SDL_Event& event) {
    using Kind = Platform::EventKind;
    CoreState& s = Overlay();
    const Platform::EventFacts facts = Platform::Inspect(event);
    float x = 0.0f;
    float y = 0.0f;
    const bool mapped = MapMouse(facts, x, y);
    const bool motion = facts.kind == Kind::MouseMotion;

    const bool captured = s.gamepad_captures.load(std::memory_order_relaxed) != 0;
    const bool keyboard = s.wants_keyboard.load(std::memory_order_relaxed);
    std::uint32_t arrow = 0;
    if ((facts.kind == Kind::KeyDown && keyboard && !captured) || facts.kind == Kind::KeyUp) {
        arrow = Input::ArrowKeyForKey(facts.keycode);
    }
    {
        std::scoped_lock guard{s.event_lock};
        QueuedEvent* queued = nullptr;
        if (motion && !s.events.empty() && s.events.back().motion) {
            queued = &s.events.back();
            Platform::Copy(event, queued->event);
        } else {
            queued = &s.events.emplace_back(event, motion);
        }
        if (mapped) {
            Platform::SetPosition(queued->event, facts, x, y);
        }
        if (arrow != 0) {
            Platform::SetKey(s.events.emplace_back(event, false).event, arrow);
        }
        s.tools_key_waiting |= Platform::PressesKey(facts, Platform::Key::F10);
    }

    if (::Core::Devtools::Layer::TakesEvent(facts)) {
        return true;
    }
    switch (facts.kind) {
    case Kind::MouseMotion:
    case Kind::MouseButtonDown:
    case Kind::MouseWheel:
        return s.wants_mouse.load(std::memory_order_relaxed);
    case Kind::KeyDown:
    case Kind::TextInput:
        return !captured && keyboard;
    case Kind::GamepadInput:
        return !captured && s.wants_gamepad.load(std::memory_order_relaxed);
    default:
        return false;
    }
}

} // namespace Core

float ShownClock::Tick() {
    if (first_frame == 0) {
        first_frame = Orvane::ImguiRelay::NextFrameNumber();
    }
    if (!shown) {
        shown = Orvane::ImguiRelay::FrameShown(first_frame);
        if (!shown) {
            return 0.0f;
        }
    }
    return ImGui::GetIO().DeltaTime;
}

namespace Core {

void NewFrame(bool repeat) {
    using Fonts = CoreState::Fonts;
    CoreState& s = Overlay();
    BeginFrame(s);
    ApplyLayerChanges(s);
    s.imgui_frame = false;
    // Every layer is asked, also in frames that draw none.
    bool shows = false;
    const auto ask = [&s, &shows] {
        for (Layer* layer : s.stack) {
            shows |= layer->Shows();
        }
    };
    if (s.fonts == Fonts::Building) {
        if (!s.fonts_ready.load(std::memory_order_acquire)) {
            // The events wait, so the first drawn frame still sees a key pressed meanwhile.
            ask();
            return;
        }
        SwapInFonts(s);
    }
    // False while the fonts build beside the frames; built in place, they are swapped in at once.
    const auto fonts_started = [&s] {
        StartFonts(s);
        if (!s.fonts_in_place) {
            return false;
        }
        SwapInFonts(s);
        return true;
    };
    if (s.fonts == Fonts::None && ToolsKeyWaiting(s)) {
        // Replayed now, a quick Ctrl+F10 would be down and up again before the first drawn
        // frame: it waits with the other events for that frame, which then sees it pressed.
        ask();
        if (!fonts_started()) {
            return;
        }
    }
    ReplayEvents(s);
    Platform::NewFrame(repeat);
    if (s.fonts == Fonts::None) {
        ask();
        if (!shows || !fonts_started()) {
            return;
        }
    } else if (s.fonts == Fonts::Built) {
        ask();
    }
    s.imgui_frame = true;
    ImGui::NewFrame();
    for (Layer* layer : s.stack) {
        layer->Draw();
    }
}

void Render() {
    CoreState& s = Overlay();
    ImGuiIO& io = ImGui::GetIO();
    if (s.imgui_frame) {
        ImGui::Render();
        if (io.WantSaveIniSettings) {
            io.WantSaveIniSettings = false;
            SaveSettingsFile(s.settings_file);
        }
    }
    Platform::UpdateTextInput();
    TextureManager::Submit();
    if (s.imgui_frame) {
        Orvane::ImguiRelay::SetDrawData(ImGui::GetDrawData());
    } else {
        // An empty frame of the canvas, as ImGui's own would be.
        ImDrawData empty;
        empty.Valid = true;
        empty.DisplaySize = io.DisplaySize;
        empty.FramebufferScale = ImVec2(1.0f, 1.0f);
        Orvane::ImguiRelay::SetDrawData(&empty);
    }
    PublishInputWishes(s);
    EndFrame(s);
}

bool NeedsFrames() {
    CoreState& s = Overlay();
    // A layer whose removal waits may already be gone, or be rebuilt in place by another
    // thread: it is not asked, and it counts as needing a frame.
    std::vector<Layer*> leaving;
    {
        std::scoped_lock guard{s.change_lock};
        for (const LayerChange& change : s.changes) {
            if (change.add == 0) {
                leaving.push_back(change.layer);
            }
        }
    }
    for (Layer* layer : s.stack) {
        if (std::find(leaving.begin(), leaving.end(), layer) != leaving.end()) {
            return true;
        }
        if (layer->NeedsFrames()) {
            return true;
        }
    }
    return s.change_count.load(std::memory_order_acquire) >= 2;
}

void AcquireGamepadInputCapture() {
    Overlay().gamepad_captures.fetch_add(1, std::memory_order_acq_rel);
}

void ReleaseGamepadInputCapture() {
    auto& count = Overlay().gamepad_captures;
    std::int32_t current = count.load(std::memory_order_acquire);
    do {
        if (current == 0) {
            LOG_WARNING(ImGui, "ReleaseGamepadInputCapture called with no active capture");
            return;
        }
    } while (!count.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel));
}

bool HasGamepadInputCapture() {
    return Overlay().gamepad_captures.load(std::memory_order_acquire) != 0;
}

} // namespace Core

namespace CoreDetail {

void LeaveOutCjkFonts(bool leave_out) {
    CoreState& s = Overlay();
    std::scoped_lock guard{s.frame_lock};
    s.leave_out_cjk = leave_out;
}

void BuildFontsInPlace(bool in_place) {
    Overlay().fonts_in_place = in_place;
}

bool FontsBuilt() {
    return Overlay().fonts == CoreState::Fonts::Built;
}

void SetQuickExitWait(int milliseconds) {
    CoreState& s = Overlay();
    std::scoped_lock guard{s.frame_lock};
    s.quick_exit_wait_ms = milliseconds;
}

void SaveAtQuickExit() {
    QuickExitSave();
}

std::size_t QueuedEventCount() {
    CoreState& s = Overlay();
    std::scoped_lock guard{s.event_lock};
    return s.events.size();
}

void ResetForTests() {
    CoreState& s = Overlay();
    s.stack.clear();
    {
        std::scoped_lock guard{s.change_lock};
        s.changes.clear();
        s.change_count.store(0, std::memory_order_release);
    }
    {
        std::scoped_lock guard{s.event_lock};
        s.events.clear();
        s.replaying.clear();
    }
    s.gamepad_captures.store(0);
    s.wants_mouse.store(false);
    s.wants_keyboard.store(false);
    s.wants_gamepad.store(false);
}

} // namespace CoreDetail

} // namespace ImGui
