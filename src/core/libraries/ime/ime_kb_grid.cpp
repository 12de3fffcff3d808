/*
 * Lays out, draws and steers the on-screen keyboard's key grid inside the current ImGui window.
 * Each DrawImeKbGrid call turns the chosen layout into a cell map and a list of placed keys,
 * settles which cell has the focus, draws the keys, then reports at most one pressed key through
 * the result. The per-frame lists live in a reused scratch, while focus, wrap hold, fade, pulse
 * and mouse repeat survive between frames in a navigation state found by ImGui ID. Colors are read
 * from the options, so ApplyImeKbColors or the owner has to fill them before the draw call.
 */
#include "core/libraries/ime/ime_kb_grid.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include <imgui_internal.h>

#include "sdl_window/imgui_platform.h"

namespace Libraries::Ime {

namespace {

using Kind = ImeKbKeyKind;
using Pad = Frontend::ImGuiPlatform::Key;

// Seconds for the highlight to die away on the key the focus has left.
constexpr double FadeSeconds = 0.2;
constexpr double PulseSeconds = 0.2;
// How long a held direction waits at the grid's edge before it wraps to the other side.
constexpr double WrapHoldSeconds = 0.5;

// What one grid remembers between frames. Rows and columns are cells, with -1 for none, and times
// are ImGui::GetTime seconds. The focus may sit on any cell a wide key covers, while the shown,
// previous, pressed and mouse cells name a key by its origin, its top-left cell.
struct ImeKbNavState {
    int focus_row = -1;
    int focus_column = -1;
    // Column step of the last completed move, 0 after a vertical move or a click. It breaks ties
    // when the focused cell stops being pressable and a neighbor has to be chosen.
    int last_step_x = 0;
    int move_row_step = 0;
    int move_column_step = 0;
    double move_time = -1.0;
    // A wrap being held back: its direction and the time from which it may go through. The steps
    // and the deadline mean something only while hold_active is set.
    int hold_row_step = 0;
    int hold_column_step = 0;
    double hold_deadline = 0.0;
    bool hold_active = false;
    int seen_rows = 0;
    int seen_columns = 0;
    // The key shown focused last frame, and the one the focus left with the time it left.
    int shown_row = -1;
    int shown_column = -1;
    int previous_row = -1;
    int previous_column = -1;
    double previous_left = -1.0;
    // The key last pressed by a first press, not by a repeat, and when; it drives the pulse.
    int pressed_row = -1;
    int pressed_column = -1;
    double pressed_time = -1.0;
    // The repeatable key the mouse went down on and the time of its next repeat. A row of -1 means
    // no mouse repeat is running.
    int mouse_row = -1;
    int mouse_column = -1;
    bool mouse_repeating = false;
    double mouse_next = 0.0;
};

// The map is keyed by ImGui ID and its entries are not removed, so a grid that is hidden and shown
// again under the same ID finds its old focus. References to its elements stay valid when other
// entries are added.
std::unordered_map<ImGuiID, ImeKbNavState>& NavStates() {
    static std::unordered_map<ImGuiID, ImeKbNavState> states;
    return states;
}

// One key as placed this frame, with its spans cut to the grid and its label, icon and face
// already resolved from the options. Cells that no layout key covers get an entry too, with a null
// key and kind Blank.
struct DrawnKey {
    const ImeKbKey* key = nullptr;
    Kind kind = Kind::Blank;
    int row = 0;
    int column = 0;
    int row_span = 1;
    int column_span = 1;
    ImVec2 min{};
    ImVec2 max{};
    ImU32 face = 0;
    const char* label = nullptr;
    std::uint8_t icon = 0;
    bool pressable = false;
};

// Working lists for one frame. cells maps a cell to the layout key covering it, origins marks
// top-left cells, and drawn_at maps a cell to an index in drawn. All but tops and heights are
// indexed by cell as row * columns + column or, for drawn, in drawing order.
struct Scratch {
    std::vector<float> heights;
    std::vector<float> tops;
    std::vector<const ImeKbKey*> cells;
    std::vector<std::uint8_t> origins;
    std::vector<int> drawn_at;
    std::vector<DrawnKey> drawn;
};

// Kept per thread so that the vectors hold on to their capacity and a steady grid does not
// allocate every frame. The contents are valid only until the next DrawImeKbGrid call on the same
// thread.
Scratch& FrameScratch() {
    thread_local Scratch scratch;
    return scratch;
}

// Kinds that fire again while the button is held. The rest, such as Shift and Done, act once per
// press, so holding the button cannot flip or confirm them over and over.
bool Repeatable(Kind kind) {
    switch (kind) {
    case Kind::Char:
    case Kind::Space:
    case Kind::Backspace:
    case Kind::CursorLeft:
    case Kind::CursorRight:
    case Kind::CursorUp:
    case Kind::CursorDown:
    case Kind::Enter:
        return true;
    default:
        return false;
    }
}

// Adds the same amount to red, green and blue, capped at 1, and leaves alpha alone. Adding instead
// of multiplying lets even a black face become visibly lighter.
ImU32 Raise(ImU32 color, float amount) {
    ImVec4 c = ImGui::ColorConvertU32ToFloat4(color);
    c.x = std::min(1.0f, c.x + amount);
    c.y = std::min(1.0f, c.y + amount);
    c.z = std::min(1.0f, c.z + amount);
    return ImGui::ColorConvertFloat4ToU32(c);
}

// Multiplies red, green and blue by the factor; alpha is kept unless opaque is set, which forces
// it to 1.
ImU32 Scale(ImU32 color, float factor, bool opaque) {
    ImVec4 c = ImGui::ColorConvertU32ToFloat4(color);
    c.x = std::clamp(c.x * factor, 0.0f, 1.0f);
    c.y = std::clamp(c.y * factor, 0.0f, 1.0f);
    c.z = std::clamp(c.z * factor, 0.0f, 1.0f);
    if (opaque) {
        c.w = 1.0f;
    }
    return ImGui::ColorConvertFloat4ToU32(c);
}

// One frame's keys, cells and navigation over them.
class Grid {
public:
    // Build this only after drawn and drawn_at are complete: KeyAt hands out pointers into drawn,
    // and a later push_back could move the elements.
    Grid(Scratch& scratch, ImeKbNavState& nav, int rows, int columns)
        : s{scratch}, nav{nav}, rows{rows}, columns{columns} {}

    // Every cell of a wide key yields the same pointer, so callers can compare pointers to tell
    // whether two cells belong to one key. Cells outside the grid, including the -1 of an unset
    // focus, give null.
    const DrawnKey* KeyAt(int row, int column) const {
        if (row < 0 || column < 0 || row >= rows || column >= columns) {
            return nullptr;
        }
        const int index = s.drawn_at[static_cast<std::size_t>(row * columns + column)];
        return index >= 0 ? &s.drawn[static_cast<std::size_t>(index)] : nullptr;
    }
    bool Pressable(int row, int column) const {
        const DrawnKey* key = KeyAt(row, column);
        return key != nullptr && key->pressable;
    }

    // The pressable cell nearest to (row, column) by row + column distance; ties to the first in
    // row-major order.
    bool Nearest(int row, int column, int& out_row, int& out_column) const {
        int best = -1;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                if (!Pressable(r, c)) {
                    continue;
                }
                const int distance = std::abs(r - row) + std::abs(c - column);
                if (best < 0 || distance < best) {
                    best = distance;
                    out_row = r;
                    out_column = c;
                }
            }
        }
        return best >= 0;
    }

    // The pressable cell of `row` nearest to `column`; `toward` breaks ties (> 0 the higher
    // column, else the lower).
    bool NearestInRow(int row, int column, int toward, int& out_column) const {
        int best = -1;
        for (int c = 0; c < columns; ++c) {
            if (!Pressable(row, c)) {
                continue;
            }
            const int distance = std::abs(c - column);
            if (best < 0 || distance < best || (distance == best && toward > 0)) {
                best = distance;
                out_column = c;
            }
        }
        return best >= 0;
    }

    // Moves the focus one key in a straight line, wrapping at the edges. A first press wraps at
    // once; a repeat that would wrap first has to wait out the hold, so a held direction stops at
    // the edge for a moment.
    void MoveFocus(int row_step, int column_step, bool repeat, double now) {
        if (row_step == 0 && column_step == 0) {
            return;
        }
        // With no usable focus the step is spent on landing on the first pressable cell in
        // row-major order; the direction is ignored.
        if (!Pressable(nav.focus_row, nav.focus_column)) {
            for (int i = 0; i < rows * columns; ++i) {
                if (Pressable(i / columns, i % columns)) {
                    nav.focus_row = i / columns;
                    nav.focus_column = i % columns;
                    break;
                }
            }
            return;
        }
        const DrawnKey* focused = KeyAt(nav.focus_row, nav.focus_column);
        int row = nav.focus_row;
        int column = nav.focus_column;
        bool crossed = false;
        bool found = false;
        // Walks cell by cell past blanks and past the other cells of the focused key. With a key
        // covering columns 2 to 6 and the focus on 2, a step right passes 3 to 6 and stops at 7.
        // The bound ends the walk when the line holds no other key.
        for (int i = 0; i < rows * columns; ++i) {
            const int next_column = column + column_step;
            const int next_row = row + row_step;
            // Stays set once an edge has been passed, even if blanks after the edge make the walk
            // go further.
            crossed = crossed || next_column < 0 || next_column >= columns || next_row < 0 ||
                      next_row >= rows;
            // Adding the count first keeps the remainder from going negative: with 10 columns, a
            // step left from column 0 gives (-1 + 10) % 10 = 9.
            column = (next_column + columns) % columns;
            row = (next_row + rows) % rows;
            const DrawnKey* key = KeyAt(row, column);
            if (key != nullptr && key->pressable && key != focused) {
                found = true;
                break;
            }
        }
        if (!found) {
            return;
        }
        // A hold belongs to one direction; turning another way drops it.
        if (nav.hold_active &&
            (nav.hold_row_step != row_step || nav.hold_column_step != column_step)) {
            nav.hold_active = false;
        }
        // Example: the focus is on the last column and right is held. A repeat at 5.0 s sets the
        // deadline to 5.5 s, repeats before that change nothing, and the first one from 5.5 s on
        // goes through to the other side.
        if (crossed) {
            if (nav.hold_active) {
                if (now < nav.hold_deadline) {
                    return;
                }
            } else if (repeat) {
                nav.hold_active = true;
                nav.hold_row_step = row_step;
                nav.hold_column_step = column_step;
                nav.hold_deadline = now + WrapHoldSeconds;
                return;
            }
        }
        // The cell reached is stored, not the key's origin. Going down onto a wide key at column 5
        // and up again therefore comes back to column 5.
        nav.focus_row = row;
        nav.focus_column = column;
        nav.last_step_x = column_step;
        nav.move_row_step = row_step;
        nav.move_column_step = column_step;
        nav.move_time = now;
        nav.hold_active = false;
    }

private:
    Scratch& s;
    ImeKbNavState& nav;
    int rows;
    int columns;
};

// Fills the result for one press. A later call in the same frame overwrites kind, label, usage and
// character, so the order of the callers decides which press is reported. Blank keys are ignored.
void Press(const DrawnKey& key, bool record, double now, ImeKbNavState& nav,
           ImeKbGridResult& result) {
    if (!key.pressable) {
        return;
    }
    // Repeats pass false here so that the pulse is not restarted on each of them.
    if (record) {
        nav.pressed_row = key.row;
        nav.pressed_column = key.column;
        nav.pressed_time = now;
    }
    // The label passed on is the one drawn, with the Done, Shift or currency text already put in.
    const ImeKbKeyReport report = ImeKbReportOf(key.kind, key.label);
    result.pressed_kind = key.kind;
    result.pressed_label = key.label;
    result.usage = report.usage;
    result.character = report.character;
    if (key.kind == Kind::Done) {
        result.done_pressed = true;
    }
}

// Draws the key's symbol in the middle of its rectangle. Sizes derive from the shorter side, so a
// wide key does not stretch its icon. An icon without a case here draws nothing.
void DrawIcon(ImDrawList* draw, const DrawnKey& key, ImU32 color) {
    const float w = key.max.x - key.min.x;
    const float h = key.max.y - key.min.y;
    const float m = std::min(w, h);
    const ImVec2 c{(key.min.x + key.max.x) * 0.5f, (key.min.y + key.max.y) * 0.5f};
    const float thickness = std::max(1.2f, m * 0.05f);
    switch (key.icon) {
    case ImeKbIcon::Left:
    case ImeKbIcon::Right:
    case ImeKbIcon::Up:
    case ImeKbIcon::Down: {
        static constexpr const char* Glyphs[] = {"\u25C0", "\u25B6", "\u25B2", "\u25BC"};
        // Indexing by the distance from Left needs the four arrow icons to be consecutive and in
        // the order of the glyph table.
        const char* glyph = Glyphs[key.icon - ImeKbIcon::Left];
        const float size = std::max(8.0f, m * 0.62f);
        const ImVec2 extent = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, glyph);
        draw->AddText(ImGui::GetFont(), size, ImVec2(c.x - extent.x * 0.5f, c.y - extent.y * 0.5f),
                      color, glyph);
        break;
    }
    case ImeKbIcon::Backspace: {
        const float bw = m * 0.56f;
        const float bh = m * 0.42f;
        const float left = c.x - bw * 0.5f;
        const float right = c.x + bw * 0.5f;
        const float top = c.y - bh * 0.5f;
        const float bottom = c.y + bh * 0.5f;
        // The x at which the slanted left end meets the straight body; the cross is centered
        // between here and the right side, not in the whole outline.
        const float tip = left + bh * 0.5f;
        const ImVec2 outline[] = {
            {left, c.y}, {tip, top}, {right, top}, {right, bottom}, {tip, bottom}};
        draw->AddPolyline(outline, 5, color, ImDrawFlags_Closed, thickness);
        const float cx = (tip + right) * 0.5f;
        const float r = bh * 0.22f;
        draw->AddLine(ImVec2(cx - r, c.y - r), ImVec2(cx + r, c.y + r), color, thickness);
        draw->AddLine(ImVec2(cx - r, c.y + r), ImVec2(cx + r, c.y - r), color, thickness);
        break;
    }
    case ImeKbIcon::ShiftOff:
    case ImeKbIcon::ShiftOnce:
    case ImeKbIcon::ShiftLocked: {
        const float a = m * 0.5f;
        const float top = c.y - a * 0.55f;
        const float mid = c.y;
        const float bottom = c.y + a * 0.4f;
        const ImVec2 arrow[] = {{c.x, top},
                                {c.x + a * 0.5f, mid},
                                {c.x + a * 0.22f, mid},
                                {c.x + a * 0.22f, bottom},
                                {c.x - a * 0.22f, bottom},
                                {c.x - a * 0.22f, mid},
                                {c.x - a * 0.5f, mid}};
        // Off is an outline, the other two states are filled, and the locked one also gets a bar
        // below the arrow.
        if (key.icon == ImeKbIcon::ShiftOff) {
            draw->AddPolyline(arrow, 7, color, ImDrawFlags_Closed, thickness);
        } else {
            draw->AddConvexPolyFilled(arrow, 7, color);
            draw->AddTriangleFilled(arrow[0], arrow[1], arrow[6], color);
            if (key.icon == ImeKbIcon::ShiftLocked) {
                const float bar = bottom + a * 0.12f;
                draw->AddRectFilled(ImVec2(c.x - a * 0.3f, bar),
                                    ImVec2(c.x + a * 0.3f, bar + a * 0.12f), color, a * 0.06f);
            }
        }
        break;
    }
    default:
        break;
    }
}

// highlight runs from 0 to 1 and lightens the face and border; pulse grows the face by that many
// pixels on each side. Label and hint are placed from the unpulsed rectangle, so the text keeps
// still while the key swells.
void DrawKey(ImDrawList* draw, const DrawnKey& key, const ImeKbGridGeometry& geometry,
             const ImeKbGridOptions& options, float highlight, float pulse, ImU32 done_face) {
    const ImVec2 min{key.min.x - pulse, key.min.y - pulse};
    const ImVec2 max{key.max.x + pulse, key.max.y + pulse};
    const float rounding = geometry.rounding + pulse;
    ImU32 face = key.face;
    if (highlight > 0.0f) {
        face = Raise(face, 0.11f * highlight);
    }
    draw->AddRectFilled(min, max, face, rounding);
    ImU32 border = key.kind == Kind::Done ? Scale(done_face, 0.72f, true)
                                          : options.colors[ImeKbColorSlot::Border];
    if (highlight > 0.0f) {
        ImVec4 c = ImGui::ColorConvertU32ToFloat4(0xFFF8F8F8);
        // While the focus fades out, the bright border loses alpha in step with the highlight; it
        // stays 2 pixels thick until the highlight reaches 0.
        if (highlight < 1.0f) {
            c.w *= highlight;
        }
        border = ImGui::ColorConvertFloat4ToU32(c);
    }
    draw->AddRect(min, max, border, rounding, 0, highlight > 0.0f ? 2.0f : 1.0f);

    const float width = key.max.x - key.min.x;
    const float height = key.max.y - key.min.y;
    ImFont* font = ImGui::GetFont();
    const float font_size = ImGui::GetFontSize();
    const ImU32 label_color = options.colors[ImeKbColorSlot::Label];
    if (key.label != nullptr && key.label[0] != '\0') {
        float size = font_size * (key.kind == Kind::Char ? 1.6f : 1.26f);
        const float available = width - 2.0f * std::max(4.0f, width * 0.08f);
        ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, key.label);
        // A label that is too wide is shrunk to fit, then measured again because centering needs
        // the new extent. On a key 60 wide the margin is 4.8 a side, leaving 50.4; a label 72 wide
        // is drawn at 0.7 of its size.
        if (extent.x > available && extent.x > 0.0f && available > 0.0f) {
            size *= available / extent.x;
            extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, key.label);
        }
        draw->AddText(
            font, size,
            ImVec2(key.min.x + (width - extent.x) * 0.5f, key.min.y + (height - extent.y) * 0.5f),
            label_color, key.label);
    } else {
        DrawIcon(draw, key, label_color);
    }
    // The hint goes in the top left corner over a small backing plate. It is drawn after the label
    // so that it stays readable where the two overlap.
    const char* hint = key.key != nullptr ? key.key->hint : nullptr;
    if (hint != nullptr && hint[0] != '\0') {
        const float padding = std::max(3.0f, height * 0.08f);
        float size = std::max(6.0f, font_size * 0.74f);
        ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, hint);
        const float room = width - 2.0f * padding;
        if (extent.x > room && extent.x > 0.0f && room > 0.0f) {
            size *= room / extent.x;
            extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, hint);
        }
        const ImVec2 text{key.min.x + padding, key.min.y};
        const float side = std::max(2.0f, size * 0.28f);
        draw->AddRectFilled(
            ImVec2(text.x - side, key.min.y),
            ImVec2(text.x + extent.x + side, key.min.y + extent.y + std::max(1.0f, size * 0.16f)),
            0x840A0A0A, std::max(2.0f, size * 0.24f));
        draw->AddRect(
            ImVec2(text.x - side, key.min.y),
            ImVec2(text.x + extent.x + side, key.min.y + extent.y + std::max(1.0f, size * 0.16f)),
            0x695C5C5C, std::max(2.0f, size * 0.24f), 0, 1.0f);
        draw->AddText(font, size, text, options.colors[ImeKbColorSlot::Hint], hint);
    }
}

} // namespace

// Must be called between Begin and End of the window that is to hold the keys, once per frame for
// each grid, since the keys are drawn and tested for input in the same pass.
void DrawImeKbGrid(const ImeKbGridGeometry& geometry, const ImeKbGridOptions& options,
                   ImeKbGridResult& result) {
    // Cleared before the early return, so an owner that reuses its result object never sees last
    // frame's press again.
    result = ImeKbGridResult{};
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The sizes are tested as !(x > 0) so that NaN is turned away together with zero and negative
    // values.
    if (window == nullptr || window->DrawList == nullptr || geometry.columns <= 0 ||
        geometry.rows <= 0 || !(geometry.width > 0.0f) || !(geometry.height > 0.0f)) {
        return;
    }
    // The tables never exceed 10 x 7; a bigger grid from an owner is cut to what indexes safely.
    const int rows = std::min(geometry.rows, 64);
    const int columns = std::min(geometry.columns, 64);
    ImDrawList* draw = window->DrawList;
    const double now = ImGui::GetTime();

    // An owner's layout counts only if it has keys; otherwise the state selects one, and if that
    // is empty too, built-in layout 0 is used.
    const ImeKbLayout* layout = options.layout != nullptr && options.layout->key_count > 0
                                    ? options.layout
                                    : &SelectImeKbLayout(options.state);
    if (layout->key_count == 0) {
        layout = &ImeKbBuiltInLayout(0);
    }

    Scratch& s = FrameScratch();
    const auto cell_count = static_cast<std::size_t>(rows * columns);
    s.heights.assign(static_cast<std::size_t>(rows), geometry.row_height);
    // The function rows are the lowest ones. Their height follows geometry.function_rows, while
    // their face color further down follows the layout's own count.
    if (geometry.function_row_height > 0.0f) {
        const int function_rows = std::clamp(geometry.function_rows, 0, rows);
        for (int r = rows - function_rows; r < rows; ++r) {
            s.heights[static_cast<std::size_t>(r)] = geometry.function_row_height;
        }
    }
    // One entry more than there are rows, because the loop writes the top of the row after the
    // current one. With y 100, height 40 and gap 5 the tops are 100, 145, 190.
    s.tops.assign(static_cast<std::size_t>(rows) + 1, geometry.y);
    for (int r = 0; r < rows; ++r) {
        s.tops[static_cast<std::size_t>(r) + 1] = s.tops[static_cast<std::size_t>(r)] +
                                                  s.heights[static_cast<std::size_t>(r)] +
                                                  geometry.gap_y;
    }
    // The gaps lie only between columns: width 1000 with 10 columns and gap 10 gives (1000 - 90) /
    // 10 = 91 per key and a pitch of 101. A key two columns wide measures 2 * 91 + 10 = 192.
    const float key_width = (geometry.width - geometry.gap_x * static_cast<float>(columns - 1)) /
                            static_cast<float>(columns);
    const float pitch = key_width + geometry.gap_x;

    s.cells.assign(cell_count, nullptr);
    s.origins.assign(cell_count, 0);
    for (const ImeKbKey& key : layout->Keys()) {
        // Keys with an empty span or an origin outside the grid are dropped here; those that
        // merely reach over the edge are cut by the loops below.
        if (key.column_span == 0 || key.row_span == 0 || key.row >= rows || key.column >= columns) {
            continue;
        }
        s.origins[static_cast<std::size_t>(key.row * columns + key.column)] = 1;
        for (int r = key.row; r < std::min<int>(rows, key.row + key.row_span); ++r) {
            for (int c = key.column; c < std::min<int>(columns, key.column + key.column_span);
                 ++c) {
                s.cells[static_cast<std::size_t>(r * columns + c)] = &key;
            }
        }
    }

    const bool symbols = options.state.mode == 1;
    const ImU32* colors = options.colors;
    s.drawn.clear();
    s.drawn_at.assign(cell_count, -1);
    for (int r = 0; r < rows; ++r) {
        const bool function_row = r >= rows - std::clamp<int>(layout->function_rows, 0, rows);
        for (int c = 0; c < columns; ++c) {
            const auto cell = static_cast<std::size_t>(r * columns + c);
            const ImeKbKey* key = s.cells[cell];
            // Already covered by a key that was placed from its origin. The origin is the top-left
            // cell, so row-major order reaches it before the key's other cells.
            if (key != nullptr && s.origins[cell] == 0) {
                continue;
            }
            DrawnKey d;
            d.key = key;
            d.row = r;
            d.column = c;
            if (key != nullptr) {
                d.kind = key->kind;
                d.row_span = std::min<int>(key->row_span, rows - r);
                d.column_span = std::min<int>(key->column_span, columns - c);
            }
            // A tall key also takes in the gaps between its rows: two rows of 40 with a gap of 5
            // make 85.
            float height = static_cast<float>(d.row_span - 1) * geometry.gap_y;
            for (int k = r; k < r + d.row_span; ++k) {
                height += s.heights[static_cast<std::size_t>(k)];
            }
            const float width = key_width * static_cast<float>(d.column_span) +
                                geometry.gap_x * static_cast<float>(d.column_span - 1);
            d.min = ImVec2(geometry.x + static_cast<float>(c) * pitch,
                           s.tops[static_cast<std::size_t>(r)]);
            d.max = ImVec2(d.min.x + width, d.min.y + height);
            switch (d.kind) {
            case Kind::Done:
                d.face = colors[ImeKbColorSlot::DoneFace];
                break;
            case Kind::Char:
                d.face = colors[symbols ? ImeKbColorSlot::SymbolFace : ImeKbColorSlot::KeyFace];
                break;
            case Kind::Blank:
                d.face = function_row ? colors[ImeKbColorSlot::FunctionFace]
                         : symbols    ? colors[ImeKbColorSlot::SymbolFace]
                                      : colors[ImeKbColorSlot::KeyFace];
                break;
            default:
                d.face = colors[ImeKbColorSlot::FunctionFace];
                break;
            }
            if (key != nullptr) {
                d.label = key->label;
                d.icon = key->icon;
                if (d.kind == Kind::Done) {
                    d.label = ImeKbEnterLabelText(options.enter_label);
                } else if (d.kind == Kind::Shift) {
                    // The text form of Shift is used only when the layout gives the key a label;
                    // without one the icon shows the state.
                    if (key->label != nullptr && key->label[0] != '\0') {
                        d.label = options.state.shift != 0 ? "SHIFT" : "shift";
                    }
                    // Needs ShiftOff, ShiftOnce and ShiftLocked to be consecutive: shift 0, 1 and
                    // 2 pick them in turn, and larger values count as locked.
                    d.icon = static_cast<std::uint8_t>(ImeKbIcon::ShiftOff +
                                                       std::min<int>(options.state.shift, 2));
                } else if (d.kind == Kind::Char &&
                           ImeKbIsCurrencyKey(options.state.mode, options.state.page, r, c)) {
                    d.label = ImeKbCurrencySymbol(options.supported_languages);
                }
            }
            d.pressable = d.kind != Kind::Blank;
            const int index = static_cast<int>(s.drawn.size());
            // All covered cells point to this entry, which lets focus and navigation work from any
            // of them.
            for (int k = r; k < r + d.row_span; ++k) {
                for (int j = c; j < c + d.column_span; ++j) {
                    s.drawn_at[static_cast<std::size_t>(k * columns + j)] = index;
                }
            }
            s.drawn.push_back(d);
        }
    }

    // The ID depends on the ImGui ID stack, so grids in different windows or ID scopes keep
    // separate focus and timers.
    ImeKbNavState& nav = NavStates()[ImGui::GetID("##ImeKbGridNav")];
    // The remembered cells belong to the old grid, so fades, pulses, holds and mouse repeats are
    // dropped. The focus is kept and checked against the new grid below.
    if (nav.seen_rows != rows || nav.seen_columns != columns || options.reset_navigation) {
        nav.move_row_step = 0;
        nav.move_column_step = 0;
        nav.move_time = -1.0;
        nav.hold_active = false;
        nav.previous_row = -1;
        nav.previous_column = -1;
        nav.previous_left = -1.0;
        nav.pressed_row = -1;
        nav.pressed_column = -1;
        nav.pressed_time = -1.0;
        nav.mouse_row = -1;
        nav.mouse_column = -1;
        nav.mouse_repeating = false;
    }
    nav.seen_rows = rows;
    nav.seen_columns = columns;
    Grid grid{s, nav, rows, columns};

    // A requested cell is first clamped to the grid. The requested row is preferred, even if a key
    // in another row is closer; only a row with nothing pressable widens the search to the whole
    // grid.
    if (options.request_row >= 0 && options.request_column >= 0) {
        const int row = std::min(options.request_row, rows - 1);
        const int column = std::min(options.request_column, columns - 1);
        int found_row = row;
        int found_column = column;
        if (!grid.NearestInRow(row, column, 0, found_column)) {
            grid.Nearest(row, column, found_row, found_column);
        }
        if (grid.Pressable(found_row, found_column)) {
            nav.focus_row = found_row;
            nav.focus_column = found_column;
        }
        nav.move_row_step = 0;
        nav.move_column_step = 0;
        nav.move_time = -1.0;
    }
    // Covers the first frame, where -1, -1 clamps to 0, 0 and finds the key nearest the top left,
    // and a grid that has shrunk: column 9 in a grid now 8 wide searches from column 7. If nothing
    // is pressable the focus becomes unset.
    if (nav.focus_row < 0 || nav.focus_column < 0 || nav.focus_row >= rows ||
        nav.focus_column >= columns) {
        int row = -1;
        int column = -1;
        if (grid.Nearest(std::clamp(nav.focus_row, 0, rows - 1),
                         std::clamp(nav.focus_column, 0, columns - 1), row, column)) {
            nav.focus_row = row;
            nav.focus_column = column;
        } else {
            nav.focus_row = -1;
            nav.focus_column = -1;
        }
    }

    if (options.navigate) {
        struct Direction {
            Pad dpad;
            Pad stick;
            bool external;
            bool external_repeat;
            int row_step;
            int column_step;
        };
        const Direction directions[] = {
            {Pad::GamepadDpadLeft, Pad::GamepadLStickLeft, options.external_left,
             options.external_left_repeat, 0, -1},
            {Pad::GamepadDpadRight, Pad::GamepadLStickRight, options.external_right,
             options.external_right_repeat, 0, 1},
            {Pad::GamepadDpadUp, Pad::GamepadLStickUp, options.external_up,
             options.external_up_repeat, -1, 0},
            {Pad::GamepadDpadDown, Pad::GamepadLStickDown, options.external_down,
             options.external_down_repeat, 1, 0},
        };
        namespace Platform = Frontend::ImGuiPlatform;
        // One move per frame at most, tried in the order left, right, up, down, so a diagonal push
        // goes sideways. The pad is asked before the owner's external input of the same direction.
        for (const Direction& d : directions) {
            bool first = Platform::IsKeyPressed(d.dpad);
            bool repeat = Platform::IsKeyRepeated(d.dpad);
            if (options.use_left_stick) {
                first = first || Platform::IsKeyPressed(d.stick);
                repeat = repeat || Platform::IsKeyRepeated(d.stick);
            }
            if (first || repeat) {
                // If either the pad's cross or stick reports a first press, the move counts as
                // fresh and may wrap at once.
                grid.MoveFocus(d.row_step, d.column_step, !first, now);
                break;
            }
            if (d.external) {
                grid.MoveFocus(d.row_step, d.column_step, d.external_repeat, now);
                break;
            }
        }
    }

    // A layout change can leave a blank under the focus. It then moves to the nearest key in the
    // row: from column 4 with keys at 3 and 5 it takes 5 if the last step was to the right,
    // otherwise 3. Only an empty row sends it elsewhere.
    if (nav.focus_row >= 0 && !grid.Pressable(nav.focus_row, nav.focus_column)) {
        int column = -1;
        const int toward = nav.last_step_x;
        int row = nav.focus_row;
        if (!grid.NearestInRow(nav.focus_row, nav.focus_column, toward, column)) {
            grid.Nearest(nav.focus_row, nav.focus_column, row, column);
        }
        if (column >= 0) {
            nav.focus_row = row;
            nav.focus_column = column;
        }
    }

    const DrawnKey* focused = grid.KeyAt(nav.focus_row, nav.focus_column);
    if (focused != nullptr && !focused->pressable) {
        focused = nullptr;
    }
    // Taken before the mouse is read, so these fields do not yet show a focus change made by a
    // click in this frame.
    result.focus_row = nav.focus_row;
    result.focus_column = nav.focus_column;
    if (focused != nullptr) {
        result.focus_center = ImVec2((focused->min.x + focused->max.x) * 0.5f,
                                     (focused->min.y + focused->max.y) * 0.5f);
    }

    // Fade of the key the focus left; the key is named by its origin cell.
    const int shown_row = options.show_focus && focused != nullptr ? focused->row : -1;
    const int shown_column = options.show_focus && focused != nullptr ? focused->column : -1;
    // Hiding the focus counts as leaving the key, so the highlight fades then too instead of
    // vanishing.
    if (nav.shown_row != shown_row || nav.shown_column != shown_column) {
        if (nav.shown_row >= 0) {
            nav.previous_row = nav.shown_row;
            nav.previous_column = nav.shown_column;
            nav.previous_left = now;
        }
        nav.shown_row = shown_row;
        nav.shown_column = shown_column;
    }

    bool activation = false;
    bool activation_first = false;
    if (options.activate) {
        namespace Platform = Frontend::ImGuiPlatform;
        if (Platform::IsKeyPressed(Pad::GamepadFaceDown)) {
            activation = activation_first = true;
        } else if (Platform::IsKeyRepeated(Pad::GamepadFaceDown)) {
            activation = true;
        } else if (options.external_activate) {
            activation = true;
            activation_first = !options.external_activate_repeat;
        }
        // A held button acts again only on repeatable keys; the first press is let through for
        // every kind.
        if (activation && !activation_first && (focused == nullptr || !Repeatable(focused->kind))) {
            activation = false;
        }
    }

    const ImU32 done_face = colors[ImeKbColorSlot::DoneFace];
    for (const DrawnKey& key : s.drawn) {
        float highlight = 0.0f;
        if (options.show_focus && &key == focused) {
            highlight = 1.0f;
        } else if (key.row == nav.previous_row && key.column == nav.previous_column &&
                   nav.previous_left >= 0.0 && now - nav.previous_left < FadeSeconds) {
            // Falls in a straight line from 1 to 0: 0.05 s after the focus left, the highlight is
            // 0.75.
            highlight = static_cast<float>(1.0 - (now - nav.previous_left) / FadeSeconds);
        }
        float pulse = 0.0f;
        if (&key == focused && key.row == nav.pressed_row && key.column == nav.pressed_column) {
            pulse = ImePulse(nav.pressed_time, now, PulseSeconds, 2.0f);
        }
        DrawKey(draw, key, geometry, options, highlight, pulse, done_face);
        if (!key.pressable) {
            continue;
        }
        ImGui::PushID(columns * key.row + key.column);
        ImGui::SetCursorScreenPos(key.min);
        // The grid moves its own focus, so ImGui's keyboard and gamepad navigation is kept off
        // these buttons.
        ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
        // InvisibleButton asserts on a zero size, hence the minimum of one pixel.
        const ImVec2 size{std::max(1.0f, key.max.x - key.min.x),
                          std::max(1.0f, key.max.y - key.min.y)};
        ImGui::InvisibleButton("##ImeGridKey", size);
        ImGui::PopItemFlag();
        if (ImGui::IsItemHovered()) {
            result.hovered = true;
        }
        // True when the mouse button goes down over the key, so the key acts on the press and not
        // on the release.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            result.clicked = true;
            nav.focus_row = key.row;
            nav.focus_column = key.column;
            nav.last_step_x = 0;
            Press(key, true, now, nav, result);
            // The first repeat comes after ImGui's repeat delay, later ones at its repeat rate.
            if (Repeatable(key.kind)) {
                nav.mouse_row = key.row;
                nav.mouse_column = key.column;
                nav.mouse_repeating = false;
                nav.mouse_next = now + ImGui::GetIO().KeyRepeatDelay;
            }
        }
        ImGui::PopID();
    }

    if (nav.mouse_row >= 0) {
        const DrawnKey* held = grid.KeyAt(nav.mouse_row, nav.mouse_column);
        const ImGuiIO& io = ImGui::GetIO();
        // The repeat ends when the button is released, the pointer leaves the key, or the cell is
        // no longer a key's origin. Moving back onto the key does not resume it; that takes a new
        // click.
        if (held != nullptr && held->row == nav.mouse_row && held->column == nav.mouse_column &&
            io.MouseDown[ImGuiMouseButton_Left] &&
            ImGui::IsMouseHoveringRect(held->min, held->max, false)) {
            if (now >= nav.mouse_next && io.KeyRepeatRate > 0.0f) {
                nav.mouse_repeating = true;
                Press(*held, false, now, nav, result);
                // Counted on from the planned time, not from now, so uneven frames do not slow the
                // average rate. With a delay of 0.3 and a rate of 0.05, a click at 10.0 repeats at
                // 10.30, 10.35 and so on.
                nav.mouse_next += io.KeyRepeatRate;
            }
        } else {
            nav.mouse_row = -1;
            nav.mouse_column = -1;
            nav.mouse_repeating = false;
        }
    }

    // Looked up again because a click above may have moved the focus. This press comes last, so it
    // replaces a mouse press of the same frame in the result.
    focused = grid.KeyAt(nav.focus_row, nav.focus_column);
    if (activation && focused != nullptr && focused->pressable) {
        Press(*focused, activation_first, now, nav, result);
    }
}

// Fills the color slots of the grid options from the panel's palette and touches no other option.
void ApplyImeKbColors(const ImePanelColors& colors, ImeKbGridOptions& options) {
    options.colors[ImeKbColorSlot::KeyFace] = colors.button_default;
    options.colors[ImeKbColorSlot::FunctionFace] = colors.button_function;
    options.colors[ImeKbColorSlot::SymbolFace] = colors.button_symbol;
    options.colors[ImeKbColorSlot::Border] = colors.line;
    options.colors[ImeKbColorSlot::DoneFace] = colors.special;
    options.colors[ImeKbColorSlot::Label] = colors.text;
    // Hints use the label color slightly darkened, with its alpha kept: a channel of 255 becomes
    // about 235.
    options.colors[ImeKbColorSlot::Hint] = Scale(colors.text, 0.92f, false);
}

} // namespace Libraries::Ime
