// The port's Graphics Settings page inside the game's System Menu: the texts it serves to the
// game's text lookup (every id begins with "orvane_gfx_"), the tip beside the selected row and
// the page's scroll bar.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "graphics/orvane/ui_capture.h"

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

// Empty caches and no panel, as the run starts; for tests.
void ResetTextsForTests();

} // namespace Orvane::GraphicsMenu
