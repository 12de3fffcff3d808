/*
 * Shows the dialog while its status is Running and turns pad, mouse and keyboard input into edits
 * of the shared ImeDialogState. Draw takes the lock and leads through DrawWindow, which places the
 * panel, to DrawPanel, which reads the controls and passes one key per frame to HandleKey. Edits
 * by key meet in Replace, while typing goes through ImGui's input field and InputTextCallback. The
 * caret exists in the window, in the state and in ImGui's field, and push_caret and caret_dirty
 * tell the callback which copy to take over. Accept and Cancel end the dialog through
 * FinishDialog.
 */
#include "core/libraries/ime/ime_dialog_ui.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "common/assert.h"
#include "common/logging/log.h"

namespace Libraries::ImeDialog {

// Registers nothing with ImGui; that happens in TakeFrom, when the window is moved to the place
// where it stays.
ImeDialogUi::ImeDialogUi(ImeDialogState* state_, std::atomic<OrbisImeDialogStatus>* status_,
                         std::atomic<OrbisImeDialogEndStatus>* end_status_) {
    state = state_;
    status = status_;
    end_status = end_status_;
    if (state != nullptr) {
        kb = Ime::ImeInitialLayoutState(state->extended_option, state->priority);
        // Starting equal keeps the first frame from seeing a layout change and resetting the
        // grid's navigation.
        kb_last = kb;
        caret_utf16 = state->caret_utf16;
        caret_byte = selection_start = selection_end = state->caret_byte;
    }
}

ImeDialogUi::~ImeDialogUi() {
    // Waits for a Draw in progress, so the window is not taken apart while it is being drawn.
    std::scoped_lock guard{lock};
    Leave();
}

ImeDialogUi::ImeDialogUi(ImeDialogUi&& other) noexcept {
    // Taking both locks in one scoped_lock avoids a deadlock when two threads move in opposite
    // directions.
    std::scoped_lock guard{lock, other.lock};
    TakeFrom(other);
}

ImeDialogUi& ImeDialogUi::operator=(ImeDialogUi&& other) noexcept {
    // Without this check the same lock would be passed to scoped_lock twice.
    if (this != &other) {
        std::scoped_lock guard{lock, other.lock};
        Leave();
        TakeFrom(other);
    }
    return *this;
}

// The layer list holds the window's address, so a move has to take the old address out and put the
// new one in. The caller holds both locks, and this window must already have left the list.
void ImeDialogUi::TakeFrom(ImeDialogUi& other) {
    // Comes before the exchange, while the other window still has the fields it registered with.
    other.Leave();
    static_cast<ImeDialogWindowFields&>(*this) =
        std::exchange(static_cast<ImeDialogWindowFields&>(other), ImeDialogWindowFields{});
    // A window without a state, or one whose dialog is no longer running, takes neither a layer
    // nor the pad.
    if (state != nullptr && status != nullptr &&
        status->load(std::memory_order_acquire) == OrbisImeDialogStatus::Running) {
        ImGui::Layer::AddLayer(this);
        registered = true;
        ImGui::Core::AcquireGamepadInputCapture();
        gamepad_captured = true;
    }
}

// The two flags make this safe to repeat: FinishDialog, Draw, a move and the destructor may all
// call it, and each registration or capture is undone once.
void ImeDialogUi::Leave() {
    if (registered) {
        ImGui::Layer::RemoveLayer(this);
        registered = false;
    }
    if (gamepad_captured) {
        ImGui::Core::ReleaseGamepadInputCapture();
        gamepad_captured = false;
    }
}

void ImeDialogUi::FinishDialog(OrbisImeDialogEndStatus end, bool restore_original,
                               const char* label) {
    if (state == nullptr || status == nullptr || end_status == nullptr) {
        return;
    }
    // The order matters to a thread that polls the status: text first, then the end status, then
    // Finished with release ordering. Whoever reads Finished with an acquire load also sees the
    // other two writes.
    state->CopyTextToOrbisBuffer(restore_original);
    end_status->store(end, std::memory_order_release);
    status->store(OrbisImeDialogStatus::Finished, std::memory_order_release);
    LOG_INFO(Lib_ImeDialog, "ImeDialog {} -> status=Finished", label != nullptr ? label : "Done");
    Leave();
}

void ImeDialogUi::Draw() {
    std::scoped_lock guard{lock};
    if (state == nullptr || status == nullptr) {
        return;
    }
    // The status can also leave Running without FinishDialog having run here; the window then
    // gives back its layer and the pad on its next draw.
    if (status->load(std::memory_order_acquire) != OrbisImeDialogStatus::Running) {
        Leave();
        return;
    }
    DrawWindow();
    // Cleared after drawing, so DrawWindow and DrawPanel see the same value throughout the first
    // frame.
    first_frame = false;
}

} // namespace Libraries::ImeDialog

namespace Libraries::ImeDialog {

namespace {

using Ime::ImeKbKeyKind;
namespace Pad = Ime::ImePad;

// The cells above the keys are treated as a row with this many columns, and the close cell takes
// the last one. This lets the focus keep its column when it moves between cells and keys.
constexpr std::int32_t SelectorColumns = Ime::ImeSelectorRowLayout.columns;
constexpr std::int32_t CloseColumn = SelectorColumns - 1;

} // namespace

std::int32_t ImeDialogUi::TextUnits() const {
    return state->Utf16Length();
}

std::int32_t ImeDialogUi::ByteOfUnit(std::int32_t units) const {
    return Ime::Utf16UnitsToByteOffset(state->current_text.data(), units);
}

// Sets the caret in units, derives the bytes and mirrors both into the state. The text must
// already be in its new form, because the clamp and the byte offset are measured on it. A
// selection collapses to the caret.
void ImeDialogUi::SetCaret(std::int32_t units) {
    caret_utf16 = std::clamp(units, 0, TextUnits());
    caret_byte = ByteOfUnit(caret_utf16);
    selection_start = selection_end = caret_byte;
    state->caret_utf16 = caret_utf16;
    state->caret_byte = caret_byte;
    state->caret_dirty = true;
    // Makes the next callback move ImGui's own cursor; otherwise the field would write its old
    // position back.
    push_caret = true;
}

// Replaces the units from start to end, given in either order, and leaves the caret behind the
// inserted part. An empty insert deletes. Key presses, pastes and deletions come through here, so
// the length limit and the copy to the game are handled in one place.
void ImeDialogUi::Replace(std::int32_t start, std::int32_t end, const char* insert) {
    const std::int32_t length = TextUnits();
    if (start > end) {
        std::swap(start, end);
    }
    start = std::clamp(start, 0, length);
    end = std::clamp(end, 0, length);
    // Room is the limit less what stays. With a limit of 10, a length of 9 and units 2 to 4
    // replaced, 7 stay and 3 are free, so "abcde" goes in as "abc" and the caret lands at 5.
    const std::int32_t room =
        std::max(0, static_cast<std::int32_t>(state->max_text_length) - (length - (end - start)));
    const std::int32_t units = std::min(room, Ime::ImeUtf16Length(insert));
    const std::int32_t insert_bytes = Ime::Utf16UnitsToByteOffset(insert, units);
    // Nothing to add and nothing to remove, as when the text is full; returning here keeps the
    // filter from being scheduled for an unchanged text.
    if (insert_bytes == 0 && start == end) {
        return;
    }
    const char* text = state->current_text.data();
    const std::int32_t start_byte = ByteOfUnit(start);
    const std::int32_t end_byte = ByteOfUnit(end);
    // The new text is put together in a separate string, because its head and tail come from the
    // array that SetText overwrites.
    std::string next(text, static_cast<std::size_t>(start_byte));
    next.append(insert, static_cast<std::size_t>(insert_bytes));
    next.append(text + end_byte);
    state->SetText(next.data(), next.size());
    if (state->is_multiline) {
        state->NormalizeLineEndings();
    }
    state->ClampToMaxLength();
    state->filter_pending = true;
    state->CopyTextToOrbisBuffer(false);
    // The old anchors refer to the text before the edit, so selection mode ends with it.
    selecting = false;
    selection_anchor_utf16 = selection_end_utf16 = -1;
    SetCaret(start + units);
}

// In selection mode the text takes the place of the selected range; otherwise it goes in at the
// caret.
void ImeDialogUi::Insert(const char* text) {
    if (selecting && selection_anchor_utf16 >= 0 && selection_end_utf16 >= 0) {
        Replace(selection_anchor_utf16, selection_end_utf16, text);
    } else {
        Replace(caret_utf16, caret_utf16, text);
    }
}

void ImeDialogUi::Backspace() {
    // An empty selection falls through and deletes the character before the caret.
    if (selecting && selection_anchor_utf16 >= 0 && selection_anchor_utf16 != selection_end_utf16) {
        Replace(selection_anchor_utf16, selection_end_utf16, "");
        return;
    }
    if (caret_utf16 <= 0) {
        return;
    }
    const char* text = state->current_text.data();
    std::int32_t at = ByteOfUnit(caret_utf16);
    std::int32_t begin = at - 1;
    // Steps back over UTF-8 continuation bytes, which have the form 10xxxxxx, to the first byte of
    // the character. For "é", stored as C3 A9, begin goes from 1 to 0.
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) {
        --begin;
    }
    // A character outside the basic plane is four bytes but two units, so both halves of its
    // surrogate pair are removed together.
    const std::int32_t units = Ime::ImeUtf16Length(text + begin, text + at);
    Replace(caret_utf16 - std::max(1, units), caret_utf16, "");
}

void ImeDialogUi::MoveCaret(std::int32_t delta) {
    // In selection mode the anchor and the caret stay put and the free end moves, so moving back
    // across the anchor turns the selection round.
    if (selecting) {
        selection_end_utf16 = std::clamp(selection_end_utf16 + delta, 0, TextUnits());
        SyncSelectionBytes();
        return;
    }
    SetCaret(caret_utf16 + delta);
}

// Derives the byte range used for drawing and copying from the two unit positions. The free end
// may lie before the anchor, so they are ordered here: anchor 6 and end 2 give the bytes of units
// 2 to 6.
void ImeDialogUi::SyncSelectionBytes() {
    if (!selecting || selection_anchor_utf16 < 0 || selection_end_utf16 < 0) {
        selection_start = selection_end = caret_byte;
        return;
    }
    selection_start = ByteOfUnit(std::min(selection_anchor_utf16, selection_end_utf16));
    selection_end = ByteOfUnit(std::max(selection_anchor_utf16, selection_end_utf16));
}

void ImeDialogUi::EndSelection() {
    // Read before the reset below, so the caret ends up where the selection was last extended to.
    const std::int32_t end = selection_end_utf16 >= 0 ? selection_end_utf16 : caret_utf16;
    selecting = false;
    selection_anchor_utf16 = selection_end_utf16 = -1;
    SetCaret(end);
}

void ImeDialogUi::Accept() {
    const char* text = state->current_text.data();
    LOG_INFO(Lib_ImeDialog, "ImeDialog OK text(len={}): \"{}\"", std::strlen(text), text);
    FinishDialog(OrbisImeDialogEndStatus::Ok, false, "OK");
}

// Steps back one level per call: an open menu closes first, then selection mode ends, and after
// that the dialog is cancelled and the game gets its original text back.
void ImeDialogUi::Cancel() {
    if (menu_state != 0) {
        menu_state = 0;
        return;
    }
    if (selecting) {
        EndSelection();
        return;
    }
    FinishDialog(OrbisImeDialogEndStatus::UserCanceled, true, "Cancel");
}

// Carries out one key, whether it came from the grid or from a pad shortcut. from_grid tells
// whether the focus may follow a key to its place in a new layout.
void ImeDialogUi::HandleKey(int kind, bool from_grid) {
    // Compared as a plain number before the switch, which deals with the key kinds of the grid.
    if (kind == Ime::ImeShortcutClear) {
        if (TextUnits() > 0) {
            Replace(0, TextUnits(), "");
        }
        return;
    }
    switch (static_cast<ImeKbKeyKind>(kind)) {
    case ImeKbKeyKind::Char:
        if (pressed_label != nullptr) {
            Insert(pressed_label);
        }
        // A shift value of 1 lasts for one character; another value stays until the shift key
        // changes it.
        if (kb.shift == 1) {
            kb.shift = 0;
        }
        break;
    case ImeKbKeyKind::Shift:
        Ime::ImeKbCycleShift(kb);
        break;
    case ImeKbKeyKind::Symbols:
    case ImeKbKeyKind::Accents: {
        const auto key = static_cast<ImeKbKeyKind>(kind);
        Ime::ImeKbSwitchMode(kb, kb_saved_mode, key == ImeKbKeyKind::Symbols ? 1 : 2);
        // The new layout may hold the same key elsewhere, so the focus is asked to go there. The
        // grid has already been drawn in this frame, so the request takes effect in the next one.
        int row = -1;
        int column = -1;
        if (from_grid && Ime::ImeKbFindKeyOfKind(kb, key, row, column)) {
            request_row = row;
            request_column = column;
            focus_area = 3;
        }
        break;
    }
    case ImeKbKeyKind::Space:
        Insert(" ");
        break;
    case ImeKbKeyKind::Backspace:
        Backspace();
        break;
    case ImeKbKeyKind::CursorLeft:
        MoveCaret(-1);
        break;
    case ImeKbKeyKind::CursorRight:
        MoveCaret(1);
        break;
    case ImeKbKeyKind::CursorUp:
    case ImeKbKeyKind::CursorDown:
        // On a single line, up and down jump to the ends. With the caret at 4 of 9 units, up moves
        // by -4 to 0, and down asks for 13, which is clamped to 9.
        if (!state->is_multiline) {
            MoveCaret(static_cast<ImeKbKeyKind>(kind) == ImeKbKeyKind::CursorUp ? -caret_utf16
                                                                                : TextUnits());
        }
        break;
    case ImeKbKeyKind::Menu:
        if (menu_state != 0) {
            menu_state = 0;
        } else {
            menu_state = 1;
            menu_item = 0;
            // The press that opens the menu may still be held; it must be released before a
            // confirm can choose an item.
            menu_confirm_released = false;
        }
        break;
    case ImeKbKeyKind::Pointer:
        Ime::ImeTogglePointerMode(pointer_mode, text_field_active, focus_area);
        break;
    case ImeKbKeyKind::Enter:
        if (state->is_multiline) {
            Insert("\n");
        } else {
            // Acted on at the end of DrawPanel, after the rest of the panel has been handled.
            accept_requested = true;
        }
        break;
    case ImeKbKeyKind::Done:
        accept_requested = true;
        break;
    case ImeKbKeyKind::PagePrev:
        Ime::ImeKbTurnPage(kb, -1);
        break;
    case ImeKbKeyKind::PageNext:
        Ime::ImeKbTurnPage(kb, 1);
        break;
    default:
        break;
    }
}

// Menu 1 offers Select, Select All and Paste; menu 2 offers Copy and Paste. An early return leaves
// a menu open, while reaching the end closes it.
void ImeDialogUi::ChooseMenuItem(int item) {
    const char* clipboard = ImGui::GetClipboardText();
    const bool can_paste = clipboard != nullptr && clipboard[0] != '\0';
    if (menu_state == 1) {
        // Select begins with an empty range at the caret; the free end is then moved by MoveCaret.
        // The focus goes to the keys, where a confirm opens the second menu.
        if (item == 0) {
            selecting = true;
            selection_anchor_utf16 = selection_end_utf16 = caret_utf16;
            SyncSelectionBytes();
            focus_area = 3;
        } else if (item == 1) {
            selecting = true;
            selection_anchor_utf16 = 0;
            selection_end_utf16 = TextUnits();
            SyncSelectionBytes();
            focus_area = 3;
            // With everything selected there is nothing to extend, so the second menu opens at
            // once. The return skips the line that would close it.
            menu_state = 2;
            menu_item = 0;
            menu_confirm_released = false;
            return;
        } else if (can_paste) {
            Insert(clipboard);
        } else {
            return;
        }
    } else {
        if (item == 0) {
            // The byte range is refreshed from the units first, since it is what gets copied. If
            // the range is empty, the whole text is copied.
            SyncSelectionBytes();
            const char* text = state->current_text.data();
            const std::string copied =
                selection_start != selection_end
                    ? std::string(text + selection_start, text + selection_end)
                    : std::string(text);
            ImGui::SetClipboardText(copied.c_str());
            EndSelection();
        } else if (can_paste) {
            Insert(clipboard);
        } else {
            return;
        }
    }
    menu_state = 0;
}

void ImeDialogUi::DrawMenu(const Ime::ImePanelLayout& layout, bool confirm, bool up, bool down) {
    const char* const first[] = {"Select", "Select All", "Paste"};
    const char* const second[] = {"Copy", "Paste"};
    const char* const* items = menu_state == 1 ? first : second;
    const int count = menu_state == 1 ? 3 : 2;
    // The second menu is shorter, so an index kept from the first one could lie past its end.
    menu_item = std::clamp(menu_item, 0, count - 1);
    if (!pointer_mode) {
        if (up) {
            // Adding count before the modulo keeps the value from going negative: in a menu of
            // three, up from 0 gives 2.
            menu_item = (menu_item + count - 1) % count;
        }
        if (down) {
            menu_item = (menu_item + 1) % count;
        }
    }
    const char* clipboard = ImGui::GetClipboardText();
    const bool can_paste = clipboard != nullptr && clipboard[0] != '\0';
    const float item_height = std::max(28.0f, 0.7f * layout.row_height);
    const float padding = std::max(6.0f, 0.7f * layout.key_gap);
    const float spacing = std::max(3.0f, 0.35f * layout.key_gap);
    // Takes 42 percent of the panel but no more than 280: a 600 wide panel gives 252, an 800 wide
    // one gives 280.
    const float width = std::min(280.0f, 0.42f * layout.width);
    // Padding above and below, the items, and one gap fewer than there are items.
    const float height = 2 * padding + count * item_height + (count - 1) * spacing;
    const ImVec2 origin = ImGui::GetWindowPos();
    const ImVec2 box{origin.x + (layout.width - width) * 0.5f,
                     origin.y + (layout.height - height) * 0.5f};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(box, ImVec2(box.x + width, box.y + height), 0xF5101010, layout.rounding);
    draw->AddRect(box, ImVec2(box.x + width, box.y + height), 0xFF646464, layout.rounding);
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
        const ImVec2 pos{box.x + padding, box.y + padding + i * (item_height + spacing)};
        const ImVec2 size{width - 2 * padding, item_height};
        // Paste is the last item in both menus, and it needs text on the clipboard.
        const bool disabled = i == count - 1 && !can_paste;
        // The buttons share one label, so the pushed number is what gives each its own ImGui
        // identity.
        ImGui::PushID(2000 + i);
        ImGui::SetCursorScreenPos(pos);
        ImGui::InvisibleButton("##ImeDialogEditMenuItem", size);
        if (ImGui::IsItemHovered() && !disabled) {
            menu_item = i;
        }
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && !disabled) {
            chosen = i;
        }
        ImGui::PopID();
        const ImU32 fill = disabled ? 0xFF1E1E1E : i == menu_item ? 0xFF92603C : 0xFF2D2D2D;
        const ImVec2 max{pos.x + size.x, pos.y + size.y};
        draw->AddRectFilled(pos, max, fill, layout.rounding * 0.6f);
        draw->AddRect(pos, max, 0xFF5A5A5A, layout.rounding * 0.6f);
        const ImVec2 extent = ImGui::CalcTextSize(items[i]);
        draw->AddText(
            ImVec2(pos.x + (size.x - extent.x) * 0.5f, pos.y + (size.y - extent.y) * 0.5f),
            disabled ? 0xFF808080 : 0xFFE8E8E8, items[i]);
    }
    // A mouse click wins over the pad. A confirm counts once Cross has been up since the menu
    // opened, so one press cannot both open it and choose.
    if (chosen < 0 && confirm && menu_confirm_released) {
        chosen = menu_item;
    }
    if (chosen >= 0) {
        ChooseMenuItem(chosen);
    }
}

// Works out the panel's size, then its place, then the drag, and opens the ImGui window there.
// Sizes and positions from the game are scaled to the viewport by view.scale_x and view.scale_y.
void ImeDialogUi::DrawWindow() {
    const ImGuiIO& io = ImGui::GetIO();
    const double now = ImGui::GetTime();
    // While the text field is being edited, or a caret waits to be handed to it, the panel is
    // neither dragged nor steered with the pad.
    const bool field_focus = text_field_active || focus_text_field || push_caret;
    const Ime::ImePadSnapshot snapshot =
        Ime::ReadImePadSnapshot(state->user_id, !field_focus, io.DeltaTime);
    const Ime::ImePanelViewport view = Ime::ComputeImePanelViewport(state->is_over2k);

    ImVec2 size;
    // The panel form from the game comes first, then the size computed by the state, then a
    // default fitted to the view. For a 600 by 400 view the default is 560 by 360.
    if (state->panel_valid && state->panel.width != 0 && state->panel.height != 0) {
        size = {state->panel.width * view.scale_x, state->panel.height * view.scale_y};
    } else if (state->panel_width != 0 && state->panel_height != 0) {
        size = {state->panel_width * view.scale_x, state->panel_height * view.scale_y};
    } else {
        size = {std::max(320.0f, std::clamp(view.size.x - 40.0f, 0.0f, 640.0f)),
                std::max(240.0f, std::clamp(view.size.y - 40.0f, 0.0f, 420.0f))};
    }
    ImVec2 origin;
    if (state->panel_valid) {
        origin = {view.position.x + state->panel.posx * view.scale_x,
                  view.position.y + state->panel.posy * view.scale_y};
        // The alignment says which point of the panel lies on the given position. With 1, a panel
        // 400 wide placed at x 960 starts at 760. The min below keeps larger values inside the
        // table.
        const float anchor[] = {0.0f, 0.5f, 1.0f};
        origin.x -= size.x * anchor[std::min<std::uint32_t>(state->panel.horizontal_alignment, 2)];
        origin.y -= size.y * anchor[std::min<std::uint32_t>(state->panel.vertical_alignment, 2)];
    } else {
        origin = {view.position.x + (view.size.x - size.x) * 0.5f,
                  view.position.y + (view.size.y - size.y) * 0.5f};
    }
    if (first_frame) {
        saved_x = origin.x;
        saved_y = origin.y;
        saved_set = true;
        LOG_INFO(Lib_ImeDialog,
                 "ImeDialog UI metrics: game_res={}x{}, out_res={}x{}, viewport_pos=({}, {}), "
                 "viewport_size=({}, {}), base={}x{}, scale=({:.4f}, {:.4f}), panel_req=({}, {}), "
                 "panel_scaled=({}, {})",
                 io.DisplaySize.x, io.DisplaySize.y, view.size.x, view.size.y, view.position.x,
                 view.position.y, view.size.x, view.size.y, view.reference.x, view.reference.y,
                 view.scale_x, view.scale_y, state->panel.width, state->panel.height, size.x,
                 size.y);
    }
    // Mouse and pad movement add up in the same offset from the origin. A mouse drag lasts until
    // the left button is let go.
    if (!state->fixed_position && !field_focus) {
        if (dragging && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            drag_x += io.MouseDelta.x;
            drag_y += io.MouseDelta.y;
        } else {
            dragging = false;
        }
        drag_x += snapshot.right_dx;
        drag_y += snapshot.right_dy;
    }
    ImVec2 position{origin.x + drag_x, origin.y + drag_y};
    position.x = std::clamp(position.x, view.position.x,
                            std::max(view.position.x, view.position.x + view.size.x - size.x));
    position.y = std::clamp(position.y, view.position.y,
                            std::max(view.position.y, view.position.y + view.size.y - size.y));
    // The offset is taken back from the clamped position, so movement past the edge is not stored
    // up. At origin 100 with a drag of 900, a panel held at 600 keeps a drag of 500 and reacts at
    // once when moved back.
    drag_x = position.x - origin.x;
    drag_y = position.y - origin.y;

    Ime::ImePlacePanelWindow(position, size, first_frame);
    // Without padding, the layout's coordinates start at the window's corner.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    if (ImGui::Begin("IME Dialog##ImeDialog", nullptr, Ime::ImePanelWindowFlags)) {
        DrawPanel(snapshot, size, now);
    }
    // ImGui requires End after Begin even when Begin returns false, so this stands outside the
    // condition.
    ImGui::End();
    ImGui::PopStyleVar();
}

// Runs one frame of the panel: read the pad, draw the text field and cells, move the focus, draw
// the keys, carry out one key, then draw the menu. Ending the dialog comes last, because it takes
// the window off the layer list.
void ImeDialogUi::DrawPanel(const Ime::ImePadSnapshot& snapshot, ImVec2 size, double now) {
    // ImGui's own navigation highlight is turned off, as the panel draws its own focus rings.
    ImGui::GetCurrentContext()->NavDisableHighlight = true;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const ImVec2 corner{origin.x + size.x, origin.y + size.y};
    Ime::ImeDrawPanelBackground(draw, origin, corner, now);
    // An empty title from the game is a vector with one zero byte, so the size alone does not
    // tell.
    const bool has_title = !state->title.empty() && state->title[0] != '\0';
    const Ime::ImePanelLayout layout = Ime::ComputeImePanelLayout(
        size, state->is_multiline, has_title, ImGui::GetFontSize(), origin);
    const bool field_focus = text_field_active || focus_text_field || push_caret;
    const bool enabled = !field_focus && (state->disable_device & 0xFF) == 0;
    const Ime::ImePadActions actions =
        Ime::BuildImePadActions(snapshot, enabled, first_frame, pad_timers, now);
    // Cross may still be held from the press that opened the dialog. Confirm stays off until the
    // button has been seen up once.
    if (!accept_armed && (snapshot.buttons & Pad::Cross) == 0) {
        accept_armed = true;
        LOG_DEBUG(Lib_ImeDialog, "ImeDialog: accept armed");
    }
    if (menu_state != 0 && (snapshot.buttons & Pad::Cross) == 0) {
        menu_confirm_released = true;
    }
    const bool confirm = enabled && accept_armed && (actions.cross_pressed || actions.cross_repeat);

    if (has_title) {
        // The scale is set before measuring, so that the measured height matches the drawn text.
        ImGui::SetWindowFontScale(layout.title_font_scale);
        const ImVec2 extent = ImGui::CalcTextSize(state->title.data());
        draw->AddText(ImVec2(origin.x + layout.margin_x,
                             origin.y + std::max(0.0f, (layout.title_height - extent.y) * 0.5f)),
                      state->colors.text, state->title.data());
    }
    // Drawn before the keys are handled, so an edit made with a key shows in the field on the next
    // frame.
    DrawTextField(layout);

    // The cells above the keys.
    ImGui::SetWindowFontScale(1.0f);
    // Circle, the close cell and a confirm on that cell are collected in this flag and carried out
    // together at the end.
    bool cancel = enabled && Ime::ImeButtonPressed(actions, Pad::Circle);
    ImGui::SetCursorScreenPos(layout.predict_pos);
    // Invisible buttons supply the mouse areas; the visible parts are drawn separately.
    ImGui::InvisibleButton("##ImeDialogPredict", layout.predict_size);
    const bool predict_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    ImGui::SetCursorScreenPos(layout.close_pos);
    ImGui::InvisibleButton("##ImeDialogClose", layout.close_size);
    const bool close_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    const ImVec2 close_max{layout.close_pos.x + layout.close_size.x,
                           layout.close_pos.y + layout.close_size.y};
    draw->AddRectFilled(layout.close_pos, close_max, state->colors.button_function,
                        layout.rounding);
    const char* cross = "\u2715";
    const ImVec2 cross_size = ImGui::CalcTextSize(cross);
    draw->AddText(ImVec2(layout.close_pos.x + (layout.close_size.x - cross_size.x) * 0.5f,
                         layout.close_pos.y + (layout.close_size.y - cross_size.y) * 0.5f),
                  state->colors.text, cross);
    if (pointer_mode && predict_clicked) {
        focus_area = 1;
    }
    if (close_clicked) {
        if (pointer_mode) {
            focus_area = 2;
        }
        cancel = true;
    }
    // focus_area is 0 for the text field, 1 for the cell beside the close button, 2 for the close
    // button and 3 for the keys.
    const bool in_selector = focus_area >= 0 && focus_area <= 2;
    Ime::ImeSelectorRing(layout, "##ImeDialogSelectorInput", focus_area == 0,
                         confirm && focus_area == 0, layout.text_pos, layout.text_size);
    Ime::ImeSelectorRing(layout, "##ImeDialogSelectorPredict", focus_area == 1,
                         (confirm && focus_area == 1) || predict_clicked, layout.predict_pos,
                         layout.predict_size);
    Ime::ImeSelectorRing(layout, "##ImeDialogSelectorClose", focus_area == 2,
                         (confirm && focus_area == 2) || close_clicked, layout.close_pos,
                         layout.close_size);

    // The controller between the cells and the grid.
    const Ime::ImeKbLayout& keys = Ime::SelectImeKbLayout(kb);
    // HandleKey changes kb after the grid is drawn, so a switch made in one frame is noticed here
    // in the next.
    const bool layout_changed =
        kb.mode != kb_last.mode || kb.shift != kb_last.shift || kb.page != kb_last.page;
    kb_last = kb;
    // The pad moves the focus while no menu is open, nothing is being selected and the pointer is
    // not in use.
    const bool navigating = enabled && !pointer_mode && menu_state == 0 && !selecting;
    bool grid_left = actions.left.pressed || actions.left.repeat;
    bool grid_right = actions.right.pressed || actions.right.repeat;
    bool grid_up = actions.up.pressed || actions.up.repeat;
    bool grid_down = actions.down.pressed || actions.down.repeat;
    if (navigating && in_selector) {
        if (grid_left || grid_right) {
            const int step = grid_left ? -1 : 1;
            const bool repeat = grid_left ? !actions.left.pressed : !actions.right.pressed;
            const int next = focus_area + step;
            // A step inside the row is taken at once and clears wrap_hold. A step past an end
            // first asks wrap_hold: right from 2 gives 3, which wraps to 0, and left from 0 gives
            // -1, which wraps to 2.
            if (next >= 0 && next <= 2) {
                focus_area = next;
                wrap_hold = {};
            } else if (wrap_hold.Allows(step, repeat, now)) {
                focus_area = (next + 3) % 3;
            }
        } else if (grid_down || grid_up) {
            const bool repeat = grid_up ? !actions.up.pressed : !actions.down.pressed;
            // Down enters the first row of keys directly. Up wraps round to the last row, so it
            // has to pass wrap_hold; the codes -2 and 2 keep vertical wraps apart from the
            // sideways -1 and 1.
            if (grid_down || wrap_hold.Allows(-2, repeat, now)) {
                // The column is translated between the two column counts, so the focus moves
                // roughly straight up or down.
                const int selector_column = focus_area == 2 ? CloseColumn : text_cell_column;
                request_row = grid_down ? 0 : keys.rows - 1;
                request_column = Ime::ImeMapColumn(selector_column, SelectorColumns, keys.columns);
                focus_area = 3;
            }
        }
        // The directions are used up here; left set, they would describe a move that has already
        // been made.
        grid_left = grid_right = grid_up = grid_down = false;
    } else if (navigating && focus_area == 3 && grid_row >= 0 && (grid_up || grid_down)) {
        const int step = grid_up ? -1 : 1;
        const bool repeat = grid_up ? !actions.up.pressed : !actions.down.pressed;
        // The grid would wrap inside itself at this point, but the cells lie between its first and
        // last row, so the focus goes there instead. Up leaves at once, while down from the last
        // row has to pass wrap_hold.
        if (Ime::ImeKbWouldWrap(keys, grid_row, grid_column, step)) {
            if (grid_up || wrap_hold.Allows(2, repeat, now)) {
                const int selector_column =
                    Ime::ImeMapColumn(grid_column, keys.columns, SelectorColumns);
                focus_area = selector_column == CloseColumn ? 2 : 1;
                if (focus_area == 1) {
                    // Remembered so that going back to the keys returns to the same column.
                    text_cell_column = selector_column;
                }
            }
            // Cleared even when wrap_hold refused, so that the grid does not make the wrap on its
            // own.
            grid_up = grid_down = false;
        }
    }

    // The keys.
    const bool grid_owns_pad = navigating && focus_area == 3;
    Ime::ImeKbGridGeometry geometry;
    geometry.x = layout.keys_pos.x;
    geometry.y = layout.keys_pos.y;
    geometry.width = layout.keys_size.x;
    geometry.height = layout.keys_size.y;
    geometry.gap_x = layout.key_gap;
    geometry.gap_y = layout.key_gap;
    geometry.columns = keys.columns;
    geometry.rows = keys.rows;
    geometry.rounding = layout.rounding;
    // Up to two rows have the function height, and grids of one or two rows have none: 5 rows give
    // 2, 2 rows give 0.
    geometry.function_rows = keys.rows > 2 ? std::min(2, keys.rows - 1) : 0;
    geometry.function_row_height = std::max(8.0f, layout.row_height);
    const int plain_rows = keys.rows - geometry.function_rows;
    // The plain rows share what is left after the gaps and function rows. With a height of 300, 5
    // rows, gaps of 5 and two function rows of 40, the three plain rows get 200 / 3 each. The
    // floor of 8 keeps them usable in a tiny panel.
    geometry.row_height =
        plain_rows > 0 ? std::max(8.0f, (layout.keys_size.y - layout.key_gap * (keys.rows - 1) -
                                         geometry.function_rows * geometry.function_row_height) /
                                            plain_rows)
                       : geometry.function_row_height;
    Ime::ImeKbGridOptions options;
    options.state = kb;
    options.layout = &keys;
    options.supported_languages = state->supported_languages;
    options.enter_label = state->enter_label;
    options.show_focus = focus_area == 3 && !pointer_mode;
    // The grid sees the pad while it has the focus and no menu or selection is in the way.
    if (grid_owns_pad) {
        options.external_left = grid_left;
        options.external_right = grid_right;
        options.external_up = grid_up;
        options.external_down = grid_down;
        // A direction that is on without a fresh press can come only from holding it, and is
        // passed on as a repeat.
        options.external_left_repeat = grid_left && !actions.left.pressed;
        options.external_right_repeat = grid_right && !actions.right.pressed;
        options.external_up_repeat = grid_up && !actions.up.pressed;
        options.external_down_repeat = grid_down && !actions.down.pressed;
        options.activate = accept_armed;
        options.external_activate = confirm;
        options.external_activate_repeat = confirm && !actions.cross_pressed;
    }
    options.reset_navigation = layout_changed;
    options.request_row = request_row;
    options.request_column = request_column;
    // A focus request counts for one frame. It is cleared after being copied to the options and
    // before HandleKey, which may place a new one.
    request_row = request_column = -1;
    Ime::ApplyImeKbColors(state->colors, options);
    ImGui::SetWindowFontScale(layout.key_font_scale);
    Ime::ImeKbGridResult result;
    // The open menu lies over the keys and takes the mouse from them.
    ImGui::BeginDisabled(menu_state != 0);
    Ime::DrawImeKbGrid(geometry, options, result);
    ImGui::EndDisabled();
    ImGui::SetWindowFontScale(1.0f);
    // If the grid reports no focus, the last known key is kept for the column mapping above.
    if (result.focus_row >= 0 && result.focus_column >= 0) {
        grid_row = result.focus_row;
        grid_column = result.focus_column;
    }
    if (result.clicked && pointer_mode) {
        focus_area = 3;
    }

    // Reset before HandleKey, which sets it for Enter on a single line and for Done.
    accept_requested = false;
    int kind = static_cast<int>(result.pressed_kind);
    pressed_label = result.pressed_label;
    const bool from_grid = kind != 0;
    // A key pressed in the grid takes precedence; pad shortcuts are looked up when there was none,
    // so one key is handled per frame.
    if (!from_grid) {
        kind = Ime::ImePadShortcuts(enabled, menu_state != 0, true, actions, snapshot.l2,
                                    shortcut_timers, kb.mode, now);
    }
    if (kind != 0) {
        HandleKey(kind, from_grid);
    }
    // Confirm on a cell of the row above the keys.
    if (confirm && menu_state == 0 && focus_area == 2) {
        cancel = true;
    }
    // Confirm in selection mode offers what can be done with the selection.
    if (selecting && menu_state == 0 && confirm && focus_area == 3 && kind == 0) {
        menu_state = 2;
        menu_item = 0;
        menu_confirm_released = false;
    }
    if (menu_state != 0) {
        // Drawn after the keys, so that it lies over them.
        DrawMenu(layout, confirm, enabled && (actions.up.pressed || actions.up.repeat),
                 enabled && (actions.down.pressed || actions.down.repeat));
    }
    // A press on the panel itself, not on one of its keys or cells, drags it.
    if (!dragging && !text_field_active && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
        ImGui::IsMouseHoveringRect(origin, corner, false) && !ImGui::IsAnyItemHovered()) {
        dragging = true;
    }
    // Cancel wins when both were asked for in one frame. The status is read again, since it may
    // have changed after Draw looked at it.
    if (cancel && status->load() == OrbisImeDialogStatus::Running) {
        Cancel();
    } else if (accept_requested && status->load() == OrbisImeDialogStatus::Running) {
        Accept();
    }
}

// Draws the input field, which edits current_text in place, and follows up on changes. A mouse
// click inside starts editing and one outside ends it.
void ImeDialogUi::DrawTextField(const Ime::ImePanelLayout& layout) {
    const ImVec2 text_max{layout.text_pos.x + layout.text_size.x,
                          layout.text_pos.y + layout.text_size.y};
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        const bool inside = ImGui::IsMouseHoveringRect(layout.text_pos, text_max, false);
        if (inside && !text_field_active) {
            text_field_active = true;
            focus_text_field = true;
        } else if (!inside && text_field_active) {
            text_field_active = false;
        }
    }
    ImGui::SetWindowFontScale(layout.text_font_scale);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, state->colors.text_field);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, state->colors.preedit);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, state->colors.preedit);
    ImGui::PushStyleColor(ImGuiCol_Text, state->colors.text);
    ImGuiInputTextFlags flags =
        ImGuiInputTextFlags_CallbackAlways | ImGuiInputTextFlags_CallbackCharFilter;
    // An idle field is read-only, so ImGui cannot change the text while the keys and the pad are
    // in charge.
    if (!text_field_active) {
        flags |= ImGuiInputTextFlags_ReadOnly;
    }
    if (focus_text_field) {
        // ImGui gives the focus to the next widget submitted, so this has to come before the input
        // field.
        ImGui::SetKeyboardFocusHere();
        focus_text_field = false;
    }
    ImGui::SetCursorScreenPos(layout.text_pos);
    // Four bytes per unit and a terminator: a limit of 10 gives 41, and the largest limit of 2048
    // gives 8193, exactly the size of current_text.
    const std::size_t capacity = 4 * static_cast<std::size_t>(state->max_text_length) + 1;
    char* text = state->current_text.data();
    bool edited = false;
    if (state->is_multiline) {
        edited = ImGui::InputTextMultiline("##ImeDialogInput", text, capacity, layout.text_size,
                                           flags, &ImeDialogUi::InputTextCallback, this);
        // The multi-line field takes no hint, so the placeholder is drawn over it by hand at the
        // position of the first line.
        if (text[0] == '\0' && !state->placeholder.empty()) {
            const ImVec2 padding = ImGui::GetStyle().FramePadding;
            ImGui::GetWindowDrawList()->AddText(
                ImVec2(layout.text_pos.x + padding.x, layout.text_pos.y + padding.y),
                ImGui::GetColorU32(ImGuiCol_TextDisabled), state->placeholder.data());
        }
    } else {
        ImGui::SetNextItemWidth(layout.text_size.x);
        // An empty vector may return a null pointer, so an empty string stands in for it.
        const char* hint = state->placeholder.empty() ? "" : state->placeholder.data();
        edited = ImGui::InputTextWithHint("##ImeDialogInput", hint, text, capacity, flags,
                                          &ImeDialogUi::InputTextCallback, this);
    }
    // Refers to the last widget submitted, so it must be asked before another one follows.
    const bool field_active = ImGui::IsItemActive();
    ImGui::PopStyleColor(4);
    if (edited) {
        state->filter_pending = true;
        if (!state->is_multiline) {
            state->NormalizeLineEndings();
        }
        // After a cut the caret may lie behind the new end. Its byte offset is limited first and
        // the units are then counted from it, so the two agree.
        if (state->ClampToMaxLength()) {
            caret_byte = std::min<std::int32_t>(caret_byte, std::strlen(text));
            caret_utf16 = Ime::ImeUtf16Length(text, text + caret_byte);
            state->caret_utf16 = caret_utf16;
            state->caret_byte = caret_byte;
            state->caret_dirty = true;
        }
        state->CopyTextToOrbisBuffer(false);
    }
    if (!text_field_active) {
        // Caret hand-overs are for a field being edited; an idle one shows the window's caret.
        push_caret = false;
    }
    if (!field_active) {
        // ImGui draws a caret in an active field; for an idle one the panel draws it, from a byte
        // range refreshed here.
        SyncSelectionBytes();
        Ime::ImeDrawCaret(layout.text_pos, text_max, text, caret_byte, selection_start,
                          selection_end, state->is_multiline);
    }
    ImGui::SetWindowFontScale(1.0f);
}

// ImGui calls this from inside the input field, per typed character with the CharFilter event and
// otherwise once per frame while the field is active. For a character, 1 discards it and 0 lets it
// in.
int ImeDialogUi::InputTextCallback(ImGuiInputTextCallbackData* data) {
    ASSERT(data->UserData != nullptr);
    auto* ui = static_cast<ImeDialogUi*>(data->UserData);
    ImeDialogState* state = ui->state;
    const int max_units = static_cast<int>(state->max_text_length);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        const ImWchar c = data->EventChar;
        LOG_DEBUG(Lib_ImeDialog, ">> InputTextCallback: EventFlag={}, EventChar={}",
                  data->EventFlag, static_cast<unsigned>(c));
        if (Ime::ImeIsTextFull(data, max_units)) {
            return 1;
        }
        // Numeric fields take digits, comma, minus and dot, and code 8, which is backspace. So
        // "-1.5" passes and "a" is dropped.
        if (state->is_numeric && !(c >= '0' && c <= '9') && c != 8 && c != ',' && c != '-' &&
            c != '.') {
            // Room for the four bytes of the longest UTF-8 character and a terminator.
            char shown[5]{};
            ImTextCharToUtf8(shown, c);
            LOG_INFO(Lib_ImeDialog, "InputTextCallback: rejecting non-digit char '{}'", shown);
            return 1;
        }
        // The character is not in the buffer yet, so the caret is set one unit ahead and is
        // applied by the later call that sees caret_dirty.
        if (state->is_multiline && (c == '\r' || c == '\n')) {
            state->caret_utf16 = ui->caret_utf16 + 1;
            state->caret_dirty = true;
        }
        if (state->keyboard_filter != nullptr) {
            LOG_DEBUG(Lib_ImeDialog,
                      "InputTextCallback: skipping keyboard_filter on render thread");
        } else {
            LOG_DEBUG(Lib_ImeDialog, "InputTextCallback: no keyboard_filter, accepting char");
        }
        return 0;
    }
    // The rest first pushes pending positions into ImGui's field, then cuts the text, and last
    // reads the result back. Reading earlier would overwrite the pending caret with the old one.
    if (ui->select_all_pending) {
        data->SelectionStart = 0;
        data->SelectionEnd = data->CursorPos = data->BufTextLen;
        ui->select_all_pending = false;
    }
    if (ui->push_caret) {
        // Turns the unit positions into bytes on the current text before they are handed over.
        ui->SyncSelectionBytes();
        data->CursorPos = std::clamp(ui->caret_byte, 0, data->BufTextLen);
        data->SelectionStart = std::clamp(ui->selection_start, 0, data->BufTextLen);
        data->SelectionEnd = std::clamp(ui->selection_end, 0, data->BufTextLen);
        ui->push_caret = false;
    }
    if (data->BufTextLen > 0) {
        LOG_DEBUG(Lib_ImeDialog, "ImeDialog caret: buf_len={}, cursor_byte={}, caret_utf16={}",
                  data->BufTextLen, data->CursorPos, state->caret_utf16);
    }
    // While something is selected the caret is left alone and the flag stays set, because moving
    // the caret would drop the selection.
    if (state->caret_dirty && !data->HasSelection()) {
        data->CursorPos = data->SelectionStart = data->SelectionEnd = std::clamp(
            Ime::Utf16UnitsToByteOffset(data->Buf, state->caret_utf16), 0, data->BufTextLen);
        state->caret_dirty = false;
    }
    Ime::ImeTruncateText(data, max_units);
    // Measured after the cut, so the offset lies inside the text. Units are then counted up to it:
    // behind "é", byte 2 is unit 1.
    const int cursor = std::clamp(data->CursorPos, 0, data->BufTextLen);
    ui->caret_byte = cursor;
    ui->caret_utf16 = Ime::ImeUtf16Length(data->Buf, data->Buf + cursor);
    state->caret_byte = ui->caret_byte;
    state->caret_utf16 = ui->caret_utf16;
    // ImGui's selection start may lie behind its end when selecting backwards, so the two are
    // ordered.
    ui->selection_start = std::min(data->SelectionStart, data->SelectionEnd);
    ui->selection_end = std::max(data->SelectionStart, data->SelectionEnd);
    if (!ui->selecting) {
        // Outside selection mode the anchor follows the caret.
        ui->selection_anchor_utf16 = ui->caret_utf16;
    }
    return 0;
}

} // namespace Libraries::ImeDialog
