#include <imgui.h>
#include <imgui_internal.h>

#include "common/path_util.h"
#include "imgui/overlay_fixture.h"
#include "sdl_window/imgui_platform.h"
#include "sdl_window/sdl_glue.h"

namespace Test {

namespace {
// Ignored by the window; pushed last, it marks that everything before it was handed on.
constexpr std::uint32_t Marker = 0x80FE;
} // namespace

void TextCapture::Draw() {
    if (!ImGui::GetCurrentContext()->LogEnabled) {
        ImGui::LogToBuffer();
    }
}

std::string TextCapture::Take() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    std::string text = g.LogBuffer.c_str();
    if (g.LogEnabled) {
        ImGui::LogFinish();
    }
    return text;
}

void OverlayTest::SetUp() {
    LoggedTest::SetUp();
    Common::FS::SetUserPath(Common::FS::PathType::UserDir, tmp.path());
    Frontend::ImGuiPlatform::SetClock([this] { return clock; }, 1'000'000);
    ImGui::CoreDetail::LeaveOutCjkFonts(true);
}

void OverlayTest::TearDown() {
    if (started) {
        ImGui::Core::Shutdown();
    }
    Frontend::SetWindow(nullptr);
    window.reset();
    Frontend::SetWindowHooks({});
    Frontend::ImGuiPlatform::SetClock(nullptr, 0);
    LoggedTest::TearDown();
}

void OverlayTest::Start(int width, int height) {
    Frontend::WindowHooks hooks;
    hooks.overlay = [](const SDL_Event& event) { return ImGui::Core::ProcessEvent(event); };
    hooks.open_window = [width, height] {
        return SDL_CreateWindow("Orvane", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                height, SDL_WINDOW_HIDDEN);
    };
    Frontend::SetWindowHooks(hooks);
    window = std::make_unique<Frontend::WindowSDL>(&slots);
    Frontend::SetWindow(window.get());
    ImGui::Core::Initialize(*window);
    started = true;
}

void OverlayTest::Frame(bool repeat) {
    ImGui::Core::NewFrame(repeat);
    ImGui::Core::Render();
}

std::string OverlayTest::FrameText(bool repeat) {
    Frame(repeat);
    return capture.Take();
}

void OverlayTest::Advance(double seconds) {
    clock += static_cast<std::uint64_t>(seconds * 1'000'000.0);
}

void OverlayTest::Deliver(SDL_Event event) {
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    Pump();
}

void OverlayTest::Pump() {
    bool marked = false;
    SDL_Event marker{};
    marker.type = Marker;
    ASSERT_EQ(SDL_PushEvent(&marker), 1) << SDL_GetError();
    // The window hands every event it takes to the observer first.
    auto observe = [&marked](const SDL_Event& event) {
        if (event.type == Marker) {
            marked = true;
        }
    };
    Frontend::WindowHooks current;
    current.overlay = [](const SDL_Event& e) { return ImGui::Core::ProcessEvent(e); };
    current.observe_event = observe;
    Frontend::SetWindowHooks(current);
    for (int turns = 0; !marked && turns < 10000; ++turns) {
        window->WaitEvent();
    }
    current.observe_event = nullptr;
    Frontend::SetWindowHooks(current);
    ASSERT_TRUE(marked);
}

SDL_Event KeyEvent(std::uint32_t type, SDL_Keycode key, std::uint32_t window_id,
                   Uint16 modifiers) {
    SDL_Event event{};
    event.type = type;
    event.key.windowID = window_id;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    event.key.keysym.mod = modifiers;
    return event;
}

SDL_Event MouseMotion(int x, int y, std::uint32_t window_id) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = window_id;
    event.motion.x = x;
    event.motion.y = y;
    return event;
}

SDL_Event MouseButton(std::uint32_t type, Uint8 button, int x, int y, std::uint32_t window_id) {
    SDL_Event event{};
    event.type = type;
    event.button.windowID = window_id;
    event.button.button = button;
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    return event;
}

} // namespace Test
