// What the IME panel and the IME dialog window share: where a panel sits and how its areas and
// font sizes follow from its size, UTF-8 text measured in UTF-16 units, a length-limiting
// text-field callback, a caret drawn outside the text field, one controller snapshot per frame
// with first-press and repeat edges, the buttons' keyboard shortcuts and an animated focus ring.
// All run on the overlay thread inside a panel's frame.
#pragma once

#include <cstdint>
#include <optional>

#include <imgui.h>

#include "core/libraries/ime/ime_kb_layout.h"
#include "input/controller.h"

namespace Libraries::Ime {

struct ImePanelViewport {
    ImVec2 size{};
    ImVec2 position{};
    ImVec2 reference{};
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    float scale_min = 1.0f;
};
// The area a panel may use, against a 1920x1080 (or, `reference_4k`, 3840x2160) reference.
ImePanelViewport ComputeImePanelViewport(bool reference_4k);

struct ImePanelLayout {
    float width = 0.0f;
    float height = 0.0f;
    float margin_x = 0.0f;
    float margin_top = 0.0f;
    float title_height = 0.0f;
    float text_height = 0.0f;
    float selector_height = 0.0f;
    float close_width = 0.0f;
    float key_area_height = 0.0f;
    float key_gap = 0.0f;
    float row_height = 0.0f;
    float rounding = 0.0f;
    float title_font_scale = 1.0f;
    float text_font_scale = 1.0f;
    float key_font_scale = 1.0f;
    float slack = 0.0f;
    ImVec2 text_pos{};
    ImVec2 text_size{};
    // The text rectangle's position relative to the panel's origin.
    ImVec2 text_pos_local{};
    ImVec2 predict_pos{};
    ImVec2 predict_size{};
    ImVec2 close_pos{};
    ImVec2 close_size{};
    ImVec2 keys_pos{};
    ImVec2 keys_size{};
};
ImePanelLayout ComputeImePanelLayout(ImVec2 size, bool multiline, bool title, float font_size,
                                     ImVec2 origin);

// A panel's window: fixed, without decoration, and left to the panel's own navigation.
constexpr ImGuiWindowFlags ImePanelWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNavInputs;

// Places the next window at `position` with `size`, taking the focus when `focus`.
void ImePlacePanelWindow(ImVec2 position, ImVec2 size, bool focus);

// The pointer key: pointer mode on or off; leaving it leaves the text field for the keys.
void ImeTogglePointerMode(bool& pointer_mode, bool& text_field_active, int& focus_area);

// The row above the keys: the prediction strip over columns 0-8 and the close cell in column 9.
struct ImeSelectorCell {
    std::uint8_t id;
    std::uint8_t column;
    std::uint8_t span;
};
struct ImeSelectorRow {
    std::uint8_t columns;
    ImeSelectorCell cells[2];
};
constexpr ImeSelectorRow ImeSelectorRowLayout{10, {{0, 0, 9}, {1, 9, 1}}};

// A column of one row mapped proportionally onto a row of another width.
int ImeMapColumn(int column, int from_columns, int to_columns);
// Whether the next pressable key from (row, column) in the row direction `step` lies beyond
// the layout's edge.
bool ImeKbWouldWrap(const ImeKbLayout& layout, int row, int column, int step);
// A wrap of an auto-repeated direction waits 0.5 s; a fresh press wraps at once and another
// direction starts over.
struct ImeWrapHold {
    int direction = 0;
    double deadline = -1.0;
    bool Allows(int new_direction, bool is_repeat, double now);
};

// UTF-16 units of UTF-8 text up to `end` (null: up to the NUL); a code point above U+FFFF
// counts two; stops at a NUL or an undecodable sequence.
int ImeUtf16Length(const char* text, const char* end = nullptr);
// The byte offset after the first `units` UTF-16 units; a code point whose second unit would
// pass `units` is left out.
int Utf16UnitsToByteOffset(const char* text, int units);
// UTF-8 to UTF-16: at most `capacity` units written, the last always 0; lone surrogates and
// invalid sequences stop it. The units written before the terminator.
int ImeUtf8ToUtf16(const char* text, char16_t* out, int capacity);
// UTF-16 of at most `units` units (stopping at a 0 unit) to UTF-8 into `out` of `capacity`
// bytes, NUL-terminated and cut at a code point; a lone surrogate ends the text. The bytes
// written before the NUL.
int ImeUtf16ToUtf8(const char16_t* text, int units, char* out, int capacity);

bool ImeIsTextFull(const ImGuiInputTextCallbackData* data, int max_units);
bool ImeTruncateText(ImGuiInputTextCallbackData* data, int max_units);

// User data of ImeMaxLengthInputCallback.
struct ImeMaxLengthData {
    int max_code_points = -1;
    ImGuiInputTextCallback chained = nullptr;
    void* chained_data = nullptr;
    ImGuiInputTextFlags chained_events = 0;
};
int ImeMaxLengthInputCallback(ImGuiInputTextCallbackData* data);

void ImeDrawCaret(ImVec2 rect_min, ImVec2 rect_max, const char* text, int caret_byte,
                  int selection_start, int selection_end, bool multiline);

// Console pad bits.
namespace ImePad {
constexpr std::uint32_t L3 = 0x2;
constexpr std::uint32_t R3 = 0x4;
constexpr std::uint32_t Up = 0x10;
constexpr std::uint32_t Right = 0x20;
constexpr std::uint32_t Down = 0x40;
constexpr std::uint32_t Left = 0x80;
constexpr std::uint32_t L2 = 0x100;
constexpr std::uint32_t R2 = 0x200;
constexpr std::uint32_t L1 = 0x400;
constexpr std::uint32_t R1 = 0x800;
constexpr std::uint32_t Triangle = 0x1000;
constexpr std::uint32_t Circle = 0x2000;
constexpr std::uint32_t Cross = 0x4000;
constexpr std::uint32_t Square = 0x8000;
} // namespace ImePad

std::optional<Input::ControllerState> ReadUserPadState(std::int32_t user_id);

struct ImePadSnapshot {
    std::uint32_t buttons = 0;
    float left_x = 0.0f;
    float left_y = 0.0f;
    // This frame's right-stick movement in pixels.
    float right_dx = 0.0f;
    float right_dy = 0.0f;
    float l2 = 0.0f;
};
// The stick dead zone: a byte 0..255 to -1..1.
float ImeStickAxis(int value);
ImePadSnapshot ReadImePadSnapshot(std::int32_t user_id, bool merge_imgui, float frame_time);

enum class ImeStickDirection : std::uint8_t { None, Left, Right, Up, Down };

// Kept by the panel across frames for BuildImePadActions.
struct ImePadTimers {
    std::uint32_t previous_buttons = 0;
    // Next repeat times of the d-pad directions (left, right, up, down) and cross; -1 idle.
    double dpad_next[4] = {-1.0, -1.0, -1.0, -1.0};
    double cross_next = -1.0;
    ImeStickDirection stick = ImeStickDirection::None;
    double stick_next = -1.0;
};

struct ImeDirectionActions {
    bool dpad_pressed = false;
    bool dpad_repeat = false;
    bool stick_pressed = false;
    bool stick_repeat = false;
    bool pressed = false;
    bool repeat = false;
};

struct ImePadActions {
    std::uint32_t buttons = 0;
    std::uint32_t previous = 0;
    bool cross_held = false;
    bool cross_pressed = false;
    bool cross_repeat = false;
    ImeDirectionActions left;
    ImeDirectionActions right;
    ImeDirectionActions up;
    ImeDirectionActions down;
    bool any_input = false;
    bool any_new_button = false;
};
// `now` is the overlay's time in seconds.
ImePadActions BuildImePadActions(const ImePadSnapshot& snapshot, bool enabled, bool first_frame,
                                 ImePadTimers& timers, double now);
bool ImeButtonPressed(const ImePadActions& actions, std::uint32_t bit);

// Kept by the panel across frames for ImePadShortcuts.
struct ImeShortcutTimers {
    double l1_next = -1.0;
    double r1_next = -1.0;
    double square_next = -1.0;
    double triangle_next = -1.0;
    bool l2_seen_up = true;
};
// The shortcut's clear-the-text answer.
constexpr int ImeShortcutClear = 0x100;
// A key kind (as int), ImeShortcutClear, or 0.
int ImePadShortcuts(bool enabled, bool menu_open, bool grid_pressed_nothing,
                    const ImePadActions& actions, float l2_analog, ImeShortcutTimers& timers,
                    std::uint8_t mode, double now);

// A ring around the selected cell of a panel, one per ImGui id, fading out when it moves away.
struct ImeFocusRing {
    ImVec2 min{};
    ImVec2 max{};
    float rounding = 0.0f;
    bool shown = false;
    ImVec2 fade_min{};
    ImVec2 fade_max{};
    float fade_rounding = 0.0f;
    bool fading = false;
    double fade_start = -1.0;
    double press_time = -1.0;

    void MarkPress(double now);
    void Update(bool selected, ImVec2 pos, ImVec2 size, float layout_rounding, double now);
    void Draw(ImDrawList* draw, double now) const;
};
void ImeSelectorRing(const ImePanelLayout& layout, const char* id, bool selected, bool pressed,
                     ImVec2 pos, ImVec2 size);

ImVec4 ImeShadeColor(ImU32 color, float amount);
// The panels' background: grey levels that breathe slowly with `time` in seconds.
void ImeDrawPanelBackground(ImDrawList* draw, ImVec2 min, ImVec2 max, double time);
ImeKbLayoutState ImeInitialLayoutState(std::uint32_t ext_option, std::uint32_t priority);

} // namespace Libraries::Ime
