// The port's Graphics Settings page inside the game's System Menu: the texts it serves to the
// game's text lookup (every id begins with "orvane_gfx_"), the tip beside the selected row and
// the page's scroll bar.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/orvane/hooks.h"
#include "graphics/orvane/interface/ui_capture.h"
#include "graphics/orvane/settings.h"

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::GraphicsMenu {

// The game's text lookup: text context and id to a text record (or null).
using Lookup = const void* (*)(const void* context, const char* id);

// The record the page answers for one of its ids, cached for the run; null for ids it does not
// serve and while the game lacks the template. `lookup` is only called with template ids.
const void* Text(const void* context, const char* id, Lookup lookup);
// The row of that exact name.
std::optional<int> FindRow(std::string_view name);

// What the page's frame update knows for the tip panel and the scroll bar.
struct PanelInput {
    // Settling or later with page row 1 loaded.
    bool active = false;
    int top_row = 0;
    int selected_row = 0;
    // Layout positions of page rows 1 and 5, and row 1's x.
    float y1 = 0.0f;
    float y5 = 0.0f;
    float x1 = 0.0f;
    // Row 1's own layout copy's opacity and the one of the layout entry its element uses.
    float row_opacity = 0.0f;
    float element_opacity = 0.0f;
    bool notice_open = false;
    // The page's aspect factor (used only above 1 while the screen keeps its shape).
    float aspect_factor = 1.0f;
};

struct Panel {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float opacity = 0.0f;
    // -1 until set.
    float scroll = -1.0f;
    int row = 0;
};

// One frame of the panel: scroll smoothing, the bar's geometry (handed to the interface
// capture), the panel's place, and the selected row's tip composed once it shows.
UiCapture::ScrollBar UpdatePanel(const PanelInput& input,
                                 std::chrono::steady_clock::time_point now);
Panel CurrentPanel();
// After the page rows: the selected row's label and tip, once composed.
void DrawTip();

// A row's composed tip (empty until composed) and its label's measured scale.
std::string ComposedTip(int row);
float LabelScale(int row);
// Wraps a text to a width with `measure`, breaking at spaces and between wide characters by the
// Japanese line rules.
using Measure = float (*)(const std::string& text, void* user);
std::string Wrap(std::string_view text, float width, Measure measure, void* user);

// The page's rows on screen, the selected one among all rows.
constexpr int VisibleRows = 5;
struct Selection {
    // The row shown first, 0 to 32.
    int top = 0;
    int selected = 0;
};
// Moves the selection by `d` rows, wrapping round the list, and scrolls it into view.
void MoveSelection(Selection& selection, int d);
// Steps a row's value by `d` among its choosable labels; past an end only with `wrap`. False
// when nothing was stored.
bool ChangeValue(Settings::Values& values, int row, int d, bool wrap);
// Whether any row shows another label for the two records.
bool AnyRowDiffers(const Settings::Values& a, const Settings::Values& b);
// Whether a row changed in this visit (`entry` to `working`) is not taken while running (the
// renderer took `offered` of it).
bool NeedsRestart(const Settings::Values& working, const Settings::Values& offered,
                  const Settings::Values& entry);
// Directions in the game's button words, the pad's and the stick's together.
constexpr std::uint32_t ButtonUp = 0x800400;
constexpr std::uint32_t ButtonDown = 0x1001000;
constexpr std::uint32_t ButtonRight = 0x4000800;
constexpr std::uint32_t ButtonLeft = 0x2002000;
// Closes the whole pause menu.
constexpr std::uint32_t ButtonCloseAll = 0x4000;
// What the open page does with one frame's pad words.
struct PadWords {
    std::uint32_t pressed = 0;
    std::uint32_t held = 0;
    std::uint32_t repeat = 0;
    std::uint32_t confirm = 0;
    std::uint32_t cancel = 0;
};
struct PageInput {
    enum Kind { None, LeaveAll, LeaveToList, Move, Change } kind = None;
    int d = 0;
    bool wrap = false;
};
PageInput ReadPageInput(const PadWords& pad);
// Stores the page's fields of `values` on a thread of its own, then applies the live ones; a
// later save supersedes one that has not stored yet.
void Save(const Settings::Values& values);
// A new save's generation; every older job is superseded.
std::uint64_t NextSaveGeneration();
// The save job: only the newest generation stores and applies; false for a superseded one.
bool RunSave(const Settings::Values& values, std::uint64_t generation);

// Empty caches and no panel, as the run starts; for tests.
void ResetTextsForTests();

// The four menu functions the page replaces: placing the rows, the frame update with input, the
// focus change and the close.
extern const std::array<Hooks::Place, 4> kPlaces;

// One widget of the page. The first 0x48 bytes are the game's widget (its functions read and
// write them); the rest is the page's own.
struct Widget {
    alignas(16) std::uint8_t game[0x48] = {};
    // Normal, highlighted and extra text ids given at making.
    std::array<std::string, 3> ids;
    // First value, second value and label text fields, found at placement.
    std::array<void*, 3> fields{};
    std::array<std::string, 3> shown;
    // The row's own layout entry (its position x, y, z at +176, opacity at +200).
    alignas(16) std::uint8_t layout[224] = {};
    bool loaded = false;
    bool placed = false;
};

enum class PageState : std::int32_t {
    List,
    Opening,
    Entering,
    Settling,
    Active,
    Notice,
    Returning,
    Closed,
};

// False (with the error line) when the stub block lacks room or a place is not the expected
// code; places redirected before a failure stay in.
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);

std::uint64_t OnPlaceRows(void* menu, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                          std::uint64_t d, std::uint64_t e);
std::uint64_t OnMenuUpdate(void* controller, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                           std::uint64_t d, std::uint64_t e);
std::uint64_t OnMenuFocus(void* menu, std::int32_t phase, std::uint64_t b, std::uint64_t c,
                          std::uint64_t d, std::uint64_t e);
std::uint64_t OnMenuClose(void* menu, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                          std::uint64_t d, std::uint64_t e);
using ElementUpdate = void (*)(void* element, std::uint64_t value);
// From the exit rows' replacement of the game's row-element update.
void OnElementUpdate(void* element, std::uint64_t value, ElementUpdate update);

// The System Menu's own rows as the page sees them: the first six non-null rows (five when the
// game's name is "crow").
std::vector<void*> MenuRows(const void* menu);

// What tests look at.
struct PageView {
    PageState state;
    bool failed;
    const void* menu;
    std::uint32_t wait;
    Selection selection;
    const Settings::Values* working;
};
PageView ViewForTests();
Widget& WidgetForTests(int index);
// Nothing made, no trampolines, the selection at the top; for tests.
void ResetPageForTests();

} // namespace Orvane::GraphicsMenu
