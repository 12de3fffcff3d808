#include <cmath>
#include <map>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "common/path_util.h"
#include "graphics/orvane/ui/imgui_relay.h"
#include "imgui/overlay_fixture.h"
#include "sdl_window/imgui_platform.h"
#include "sdl_window/sdl_glue.h"

namespace Test {

namespace {
// Ignored by the window; pushed last, it marks that everything before it was handed on.
constexpr std::uint32_t Marker = 0x80FE;
} // namespace

std::string DrawnText() {
    std::map<std::pair<float, float>, const ImFontGlyph*> glyphs;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        for (const ImFontGlyph& glyph : font->Glyphs) {
            if (glyph.Visible) {
                glyphs.emplace(std::make_pair(glyph.U0, glyph.V0), &glyph);
            }
        }
    }
    std::string text;
    float last_y = -1.0f;
    for (const auto& list : Orvane::ImguiRelay::LatestFrame().lists) {
        for (std::size_t i = 0; i + 2 < list.vertices.size(); ++i) {
            const ImDrawVert& corner = list.vertices[i];
            const auto found = glyphs.find({corner.uv.x, corner.uv.y});
            if (found == glyphs.end() || list.vertices[i + 2].uv.x != found->second->U1 ||
                list.vertices[i + 2].uv.y != found->second->V1) {
                continue;
            }
            const float baseline = list.vertices[i + 2].pos.y - found->second->Y1;
            if (!text.empty() && std::abs(baseline - last_y) > 2.0f) {
                text += '\n';
            }
            last_y = baseline;
            char utf8[5] = {};
            ImTextCharToUtf8(utf8, found->second->Codepoint);
            text += utf8;
            i += 3;
        }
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
    return DrawnText();
}

bool OverlayTest::Shows(std::string_view wanted) {
    std::string squeezed;
    for (const char c : wanted) {
        if (c != ' ') {
            squeezed += c;
        }
    }
    std::string drawn = DrawnText();
    std::erase(drawn, '\n');
    return drawn.find(squeezed) != std::string::npos;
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
