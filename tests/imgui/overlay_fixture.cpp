/*
 * Runs the overlay without a renderer and reads back what it drew. Text is recovered from the
 * vertices of the frame the relay holds, by matching their texture coordinates with the font
 * atlas, so queries describe the last Frame. The fixture resets shared overlay state in SetUp, and
 * Start then opens a hidden window and initialises ImGui. Time moves only through Advance, and
 * input goes through SDL's queue and the window's own event loop; neither draws anything until the
 * next Frame.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "common/path_util.h"
#include "graphics/orvane/interface/imgui_relay.h"
#include "graphics/orvane/window.h"
#include "imgui/devtools/devtools_layer.h"
#include "imgui/notifications.h"
#include "imgui/overlay_fixture.h"
#include "imgui/renderer/texture_manager.h"
#include "imgui/trophy_list.h"
#include "sdl_window/imgui_platform.h"
#include "sdl_window/sdl_glue.h"

namespace Test {

namespace {
// Ignored by the window; pushed last, it marks that everything before it was handed on.
constexpr std::uint32_t Marker = 0x80FE;
} // namespace

namespace {

// One character as UTF-8 with the top left corner of its quad, or a line break, which has the text
// "\n" and no quad of its own. Code that needs real glyphs has to skip the breaks.
struct DrawnGlyph {
    std::string text;
    ImVec2 pos;
    // The top of the glyph's line of text.
    float line = 0.0f;
    // Alpha is in the top byte.
    std::uint32_t colour = 0;
};

// Every glyph of the frame the relay holds, in drawing order, with a line break before the first
// glyph of each new line of text.
std::vector<DrawnGlyph> DrawnGlyphs() {
    // A glyph's top left corner in the atlas identifies it, together with its font.
    std::map<std::pair<float, float>, const ImFontGlyph*> glyphs;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        for (const ImFontGlyph& glyph : font->Glyphs) {
            // Spaces and other blank glyphs are left out, so they never appear in recovered text.
            // The height test also keeps the division for scale below from dividing by zero.
            if (glyph.Visible && glyph.Y1 > glyph.Y0) {
                glyphs.emplace(std::make_pair(glyph.U0, glyph.V0), &glyph);
            }
        }
    }
    std::vector<DrawnGlyph> drawn;
    float last_line = -1.0f;
    const auto vertices = Orvane::ImguiRelayDetail::ReadyFrame().snapshot.vertices;
    {
        for (std::size_t i = 0; i + 2 < vertices.size(); ++i) {
            const auto& top_left = vertices[i];
            const auto& bottom_right = vertices[i + 2];
            const auto found = glyphs.find({top_left.u, top_left.v});
            // Exact comparison works because ImGui copies the atlas coordinates into the vertices
            // unchanged. A quad that matches in one corner only is not taken for a glyph.
            if (found == glyphs.end() || bottom_right.u != found->second->U1 ||
                bottom_right.v != found->second->V1) {
                continue;
            }
            const ImFontGlyph& glyph = *found->second;
            // Undoes the glyph's own offset, so that tall and short letters of a line agree. With
            // Y0 = 3 and Y1 = 13, a quad from y 106 to 126 has scale 2 and its line starts at 100.
            const float scale = (bottom_right.y - top_left.y) / (glyph.Y1 - glyph.Y0);
            const float line = top_left.y - glyph.Y0 * scale;
            const ImVec2 at{top_left.x, top_left.y};
            if (!drawn.empty() && std::abs(line - last_line) > 1.0f) {
                drawn.push_back({"\n", at, line, 0});
            }
            last_line = line;
            char utf8[5] = {};
            ImTextCharToUtf8(utf8, glyph.Codepoint);
            drawn.push_back({utf8, at, line, top_left.colour});
            // With the loop's own increment this passes the quad's four vertices. Other shapes are
            // stepped through one vertex at a time, since a glyph may start at any index.
            i += 3;
        }
    }
    return drawn;
}

// Drawn text has no spaces, so the wanted text must lose them too: "Total: 4.5 MiB" becomes
// "Total:4.5MiB".
std::string Squeezed(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '\n') {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string DrawnText() {
    std::string text;
    for (const DrawnGlyph& glyph : DrawnGlyphs()) {
        text += glyph.text;
    }
    return text;
}

// Line breaks are dropped before the search, so a match may run across lines or table cells.
std::optional<ImVec2> FindDrawnText(std::string_view wanted) {
    const std::vector<DrawnGlyph> drawn = DrawnGlyphs();
    std::string text;
    std::vector<ImVec2> starts;
    for (const DrawnGlyph& glyph : drawn) {
        if (glyph.text == "\n") {
            continue;
        }
        for (std::size_t n = 0; n < glyph.text.size(); ++n) {
            // One entry for each byte, because find returns a byte offset and a character may take
            // several. The y is the line's top, not the glyph's, so that it can be passed to
            // DrawnRowAt.
            starts.push_back(ImVec2(glyph.pos.x, glyph.line));
        }
        text += glyph.text;
    }
    const std::size_t at = text.find(Squeezed(wanted));
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return starts[at];
}

void ResetOverlay() {
    // The core last: the others' layers leave their removals in its queue.
    Orvane::TrophyList::ResetForTests();
    vosNotifications::ResetForTests();
    Core::Devtools::ResetForTests();
    ImGui::TextureManager::ResetForTests();
    ImGui::CoreDetail::ResetForTests();
    Orvane::ImguiRelayDetail::SetFit({0.0f, 0.0f, 0.0f});
    // While taking is on, notifications wait for a frame to be taken, which would stall the next
    // test.
    Orvane::ImguiRelayDetail::SetTaking(false);
    // The developer tools free the mouse while they show: a test may end with them open.
    Orvane::WindowDetail::ForgetCursorHolders();
}

void OverlayTest::SetUp() {
    LoggedTest::SetUp();
    ResetOverlay();
    Common::FS::SetUserPath(Common::FS::PathType::UserDir, tmp.path());
    // The trophy list reads the trophy folder: the test's own, never the player's.
    old_trophy_dir = Common::FS::GetUserPath(Common::FS::PathType::TrophyDir);
    std::filesystem::create_directory(TrophyDir());
    Common::FS::SetUserPath(Common::FS::PathType::TrophyDir, TrophyDir());
    // The clock counts microseconds. The lambda holds this, so TearDown has to unset it before the
    // fixture goes.
    Frontend::ImGuiPlatform::SetClock([this] { return clock; }, 1'000'000);
    ImGui::CoreDetail::LeaveOutCjkFonts(true);
    ImGui::CoreDetail::BuildFontsInPlace(true);
}

void OverlayTest::TearDown() {
    // ImGui was initialised with the window, so it shuts down first; the global window pointer is
    // then cleared before the window is destroyed.
    if (started) {
        ImGui::Core::Shutdown();
    }
    Frontend::SetWindow(nullptr);
    // Events the loop did not take would reach the next test's window.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    window.reset();
    Frontend::SetWindowHooks({});
    Frontend::ImGuiPlatform::SetClock(nullptr, 0);
    Common::FS::SetUserPath(Common::FS::PathType::TrophyDir, old_trophy_dir);
    LoggedTest::TearDown();
}

std::filesystem::path OverlayTest::TrophyDir() const {
    return tmp / "trophy";
}

void OverlayTest::Start(int width, int height) {
    OpenWindow(width, height);
    ImGui::Core::Initialize(*window);
    started = true;
    // No renderer draws here: the fit it would publish for the 1280 x 720 display.
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // The smaller ratio fits the whole canvas, and the rest is split into equal borders. A 1920 x
    // 1200 window gives min(1.5, 1.67) = 1.5, with offsets 0 and (1200 - 1080) / 2 = 60.
    const float scale = std::min(w / 1280.0f, h / 720.0f);
    Orvane::ImguiRelayDetail::SetFit(
        {scale, (w - 1280.0f * scale) * 0.5f, (h - 720.0f * scale) * 0.5f});
}

void OverlayTest::OpenWindow(int width, int height) {
    Frontend::WindowHooks hooks;
    hooks.overlay = [](const SDL_Event& event) { return ImGui::Core::ProcessEvent(event); };
    hooks.open_window = [width, height] {
        return SDL_CreateWindow("Orvane", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                height, SDL_WINDOW_HIDDEN);
    };
    // The hooks have to be in place before WindowSDL is constructed, so that open_window can
    // supply the hidden window. It captures the size by value because the hooks outlive this call.
    Frontend::SetWindowHooks(hooks);
    window = std::make_unique<Frontend::WindowSDL>(&slots);
    Frontend::SetWindow(window.get());
}

void OverlayTest::Frame(bool repeat) {
    ImGui::Core::NewFrame(repeat);
    ImGui::Core::Render();
}

// The empty layer gives the overlay something to draw, so that a frame builds the fonts. The
// second frame carries out the queued removal before the local layer goes out of scope.
void OverlayTest::BuildFonts() {
    struct Empty final : ImGui::Layer {
        void Draw() override {}
    } empty;
    ImGui::Layer::AddLayer(&empty);
    Frame();
    ImGui::Layer::RemoveLayer(&empty);
    Frame();
}

std::string OverlayTest::FrameText(bool repeat) {
    Frame(repeat);
    return DrawnText();
}

// Takes the highest alpha among glyphs whose top left corner is in the area: 0x80 gives 128 / 255,
// about 0.5. No glyphs also gives 0, which is how fully faded text reads, as ImGui does not draw
// it.
float DrawnTextOpacity(const ImRect& area) {
    std::uint32_t most = 0;
    for (const DrawnGlyph& glyph : DrawnGlyphs()) {
        if (glyph.text != "\n" && area.Contains(glyph.pos)) {
            most = std::max(most, glyph.colour >> 24);
        }
    }
    return static_cast<float>(most) / 255.0f;
}

std::string DrawnRowAt(float line) {
    std::vector<DrawnGlyph> row;
    for (const DrawnGlyph& glyph : DrawnGlyphs()) {
        if (glyph.text != "\n" && std::abs(glyph.line - line) < 1.0f) {
            row.push_back(glyph);
        }
    }
    // Table cells need not be drawn from left to right, so drawing order cannot be relied on here.
    std::stable_sort(row.begin(), row.end(),
                     [](const DrawnGlyph& a, const DrawnGlyph& b) { return a.pos.x < b.pos.x; });
    std::string text;
    for (const DrawnGlyph& glyph : row) {
        text += glyph.text;
    }
    return text;
}

bool OverlayTest::Shows(std::string_view wanted) {
    return FindDrawnText(wanted).has_value();
}

void OverlayTest::Click(ImVec2 canvas) {
    // The window shows the canvas scaled to its own size.
    const ImVec2 scale(static_cast<float>(window->GetWidth()) / 1280.0f,
                       static_cast<float>(window->GetHeight()) / 720.0f);
    // Adding 0.5 rounds to the nearest pixel: in a window 1920 wide, canvas x 101 becomes 151.5
    // and then 152.
    const int x = static_cast<int>(canvas.x * scale.x + 0.5f);
    const int y = static_cast<int>(canvas.y * scale.y + 0.5f);
    const std::uint32_t id = window->GetWindowId();
    Deliver(MouseMotion(x, y, id));
    Deliver(MouseButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, x, y, id));
    Deliver(MouseButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, x, y, id));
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
    // The queue keeps its order, so once the marker is observed, the events pushed before it have
    // been handed on.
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
    // This replaces the whole set of hooks, so the overlay hook is given again; open_window can
    // go, as the window already exists.
    Frontend::SetWindowHooks(current);
    for (int turns = 0; !marked && turns < 10000; ++turns) {
        window->WaitEvent();
    }
    // The observer refers to the local marked and must not stay installed after this returns.
    current.observe_event = nullptr;
    Frontend::SetWindowHooks(current);
    ASSERT_TRUE(marked);
}

SDL_Event KeyEvent(std::uint32_t type, SDL_Keycode key, std::uint32_t window_id, Uint16 modifiers) {
    SDL_Event event{};
    event.type = type;
    event.key.windowID = window_id;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    // Looked up in the current keyboard layout, so that key and scancode agree.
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
