// The on-screen keyboard as one immediate-mode widget shared by the IME panel and the IME dialog:
// it draws a layout's keys, keeps a focus the controller moves, lets the mouse and the
// controller press keys and reports the pressed key to its owner, which edits its own text.
#pragma once

#include <cstdint>

#include <imgui.h>

#include "core/libraries/ime/ime_kb_layout.h"

namespace Libraries::Ime {

// Filled by the owner every frame, in screen pixels.
struct ImeKbGridGeometry {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float gap_x = 0.0f;
    float gap_y = 0.0f;
    float row_height = 0.0f;
    // Used for the last `function_rows` rows when > 0.
    float function_row_height = 0.0f;
    std::int32_t function_rows = 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    float rounding = 0.0f;
};

// Colour slots of ImeKbGridOptions::colors.
namespace ImeKbColorSlot {
constexpr int KeyFace = 0;
constexpr int FunctionFace = 1;
constexpr int SymbolFace = 2;
constexpr int Border = 3;
constexpr int DoneFace = 4;
constexpr int Label = 5;
constexpr int Hint = 6;
constexpr int Count = 7;
} // namespace ImeKbColorSlot

struct ImeKbGridOptions {
    ImeKbLayoutState state{};
    // Used when it has keys; otherwise the layout follows `state`.
    const ImeKbLayout* layout = nullptr;
    std::uint64_t supported_languages = 0;
    std::uint32_t enter_label = 0;
    bool show_focus = false;
    // Reads the d-pad (and, with use_left_stick, the left stick's directions).
    bool navigate = false;
    bool use_left_stick = false;
    // Reads the confirm button.
    bool activate = false;
    // The owner's own direction and confirm requests, each with whether it is a repeat.
    bool external_left = false;
    bool external_right = false;
    bool external_up = false;
    bool external_down = false;
    bool external_left_repeat = false;
    bool external_right_repeat = false;
    bool external_up_repeat = false;
    bool external_down_repeat = false;
    bool external_activate = false;
    bool external_activate_repeat = false;
    // Clears moves, holds and animations (the focus stays); the owner sets it on layout changes.
    bool reset_navigation = false;
    // Both >= 0 to move the focus there.
    std::int32_t request_row = -1;
    std::int32_t request_column = -1;
    ImU32 colors[ImeKbColorSlot::Count]{};
};

struct ImeKbGridResult {
    bool done_pressed = false;
    // ImeKbKeyKind; Blank (0) when nothing was pressed.
    ImeKbKeyKind pressed_kind = ImeKbKeyKind::Blank;
    // The label as shown, after the currency and enter-label substitutions.
    const char* pressed_label = nullptr;
    std::uint16_t usage = 0;
    std::uint16_t character = 0;
    std::int32_t focus_row = -1;
    std::int32_t focus_column = -1;
    ImVec2 focus_center{0.0f, 0.0f};
    bool hovered = false;
    bool clicked = false;
};

// Inside an ImGui window, once per frame per grid. The ImGui id stack picks the focus and
// timers kept across frames, so they survive closing and reopening a panel on the same id path.
void DrawImeKbGrid(const ImeKbGridGeometry& geometry, const ImeKbGridOptions& options,
                   ImeKbGridResult& result);

// The grid's colour slots from a panel's colours.
void ApplyImeKbColors(const ImePanelColors& colors, ImeKbGridOptions& options);

} // namespace Libraries::Ime
