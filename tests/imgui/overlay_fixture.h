// A game window under the test's X server and the overlay set up on it, with the platform's
// clock in the test's hands. Overlay frames run on the test's thread, which is also the main
// thread: calls the overlay hands to the main thread run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/language/language.h"
#include "imgui/renderer/imgui_core.h"
#include "input/controller.h"
#include "sdl_window/sdl_window.h"
#include "support/logged_test.h"

namespace Test {

// The overlay's parts (core, texture manager, developer tools, notifications, trophy list) as a
// fresh process has them; while the overlay is shut down.
void ResetOverlay();

class OverlayTest : public LoggedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the window (640 x 360 unless the test says otherwise) and sets the overlay up.
    void Start(int width = 640, int height = 360);
    // Only opens the window.
    void OpenWindow(int width = 640, int height = 360);
    // One overlay frame.
    void Frame(bool repeat = false);
    // Two frames, the first with a layer that draws nothing but counts as showing: the fonts
    // are built from then on, as after the first frame a layer shows anything in.
    void BuildFonts();
    // One frame; the text it drew.
    std::string FrameText(bool repeat = false);
    // Whether the last frame drew `text` (spaces are not drawn, so they are not compared).
    bool Shows(std::string_view text);
    // Clicks the left button at a point of the canvas.
    void Click(ImVec2 canvas);
    // Moves the platform's clock on.
    void Advance(double seconds);
    // Pushes the event into SDL's queue and runs the window's loop until it has been handed on.
    void Deliver(SDL_Event event);
    // Runs the window's loop until nothing waits in SDL's queue.
    void Pump();
    // The trophy folder while the test runs: empty at first.
    std::filesystem::path TrophyDir() const;

    std::uint64_t clock = 1'000'000;
    Input::GameControllers slots;
    std::unique_ptr<Frontend::WindowSDL> window;
    bool started = false;

private:
    std::filesystem::path old_trophy_dir;
};

// The text of the overlay frame the relay holds, read back from the font atlas's glyphs in the
// order they were drawn: no spaces, a line break where a line of text ends.
std::string DrawnText();
// Where the last frame drew the first character of `text`, on the canvas: its left edge and the
// top of its line.
std::optional<ImVec2> FindDrawnText(std::string_view text);
// The alpha of the most opaque glyph the last frame drew inside `area` of the canvas; 0 when it
// drew none there.
float DrawnTextOpacity(const ImRect& area);
// The text drawn on the line whose top is `line`, left to right (table columns are drawn column
// by column, so this is how a table row reads).
std::string DrawnRowAt(float line);

// The overlay in another interface language while this lives; then the setting's again.
class InterfaceLanguage {
public:
    explicit InterfaceLanguage(std::int32_t id) {
        Orvane::Language::Set(id);
    }
    InterfaceLanguage(const InterfaceLanguage&) = delete;
    InterfaceLanguage& operator=(const InterfaceLanguage&) = delete;
    ~InterfaceLanguage() {
        Orvane::Language::Set(-1);
    }
};

SDL_Event KeyEvent(std::uint32_t type, SDL_Keycode key, std::uint32_t window_id,
                   Uint16 modifiers = KMOD_NONE);
SDL_Event MouseMotion(int x, int y, std::uint32_t window_id);
SDL_Event MouseButton(std::uint32_t type, Uint8 button, int x, int y, std::uint32_t window_id);

} // namespace Test
