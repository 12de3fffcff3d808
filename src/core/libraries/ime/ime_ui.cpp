/*
 * Holds the text of one IME session and draws the on-screen keyboard panel that edits it. ImeState
 * keeps the text as UTF-8 with a caret counted in UTF-16 units, mirrors it into the game's two
 * buffers and queues events for the game to collect. ImeUi is attached to such a state as an ImGui
 * layer; each Draw places the panel, reads the pad, runs the text field, the selector row, the key
 * grid and the edit menu, and sends a finishing event last. Text changes arrive two ways: panel
 * keys go through ReplaceText, typing in the active field through InputTextCallback. Both write
 * the buffers before queueing the event, because the event points into them. ImeUi's mutex guards
 * attachment and drawing, and the event queue has its own.
 */
#include "core/libraries/ime/ime_ui.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "common/logging/log.h"
#include "core/libraries/ime/ime.h"

namespace Libraries::Ime {

namespace {

using Kind = ImeKbKeyKind;

// Builds a text event with a single area of mode 1. Negative caret and index become 0 before the
// conversion to unsigned, where -1 would turn into a huge position. The length stays signed, since
// a deletion is reported as a negative one.
OrbisImeEvent EditEvent(OrbisImeEventId id, char16_t* str, std::int32_t caret, std::int32_t index,
                        std::int32_t length) {
    OrbisImeEvent event{};
    event.id = id;
    event.param.text.str = str;
    event.param.text.caret_index = static_cast<std::uint32_t>(std::max(0, caret));
    event.param.text.area_num = 1;
    event.param.text.text_area[0] = {1, static_cast<std::uint32_t>(std::max(0, index)), length};
    return event;
}

} // namespace

// Each missing pointer ends construction early with an error logged, so nothing is read from the
// game's memory and the text and caret are not set up from it.
ImeState::ImeState(const OrbisImeParam* param, const OrbisImeParamExtended* extended) {
    if (param == nullptr) {
        LOG_ERROR(Lib_Ime, "Invalid IME parameters");
        return;
    }
    if (param->work == nullptr) {
        LOG_ERROR(Lib_Ime, "Invalid work buffer pointer");
        return;
    }
    if (param->inputTextBuffer == nullptr) {
        LOG_ERROR(Lib_Ime, "Invalid text buffer pointer");
        return;
    }
    // Both buffers belong to the game and are kept as plain pointers; WriteGameBuffers writes
    // through them for as long as the session edits text.
    work = static_cast<char16_t*>(param->work);
    text_buffer = param->inputTextBuffer;
    // The game may ask for less than ImeMaxTextLength but never gets more, so the limit in UTF-16
    // units stays within what this state is built for.
    max_text_length = std::min(param->maxTextLength, ImeMaxTextLength);
    if (extended != nullptr) {
        LOG_INFO(Lib_Ime, "Extended IME parameters provided");
    }
    // The game's text up to its 0, never past the length it declared.
    ImeUtf16ToUtf8(text_buffer, static_cast<int>(max_text_length), text, sizeof(text));
    // The caret starts behind the last character, held twice: in UTF-16 units for the game and in
    // bytes for drawing. For a text of "é!" that is caret 2 and byte 3. The two must change
    // together.
    caret = TextUnits();
    caret_byte = static_cast<std::uint32_t>(std::strlen(text));
    caret_changed = true;
}

// Counted afresh from the UTF-8 text on each call, so it can't go stale after an edit. A character
// above U+FFFF adds 2, which is why this is not a count of characters.
std::int32_t ImeState::TextUnits() const {
    return ImeUtf16Length(text);
}

// Replaces the text from the game's side. No event is queued and the game's buffers are not
// rewritten; a null pointer leaves the old text in place.
void ImeState::SetText(const char16_t* new_text, std::uint32_t length) {
    if (new_text == nullptr) {
        LOG_WARNING(Lib_Ime, "ImeState::SetText received null text pointer");
        return;
    }
    const auto units = static_cast<int>(std::min(max_text_length, length)) + 1;
    ImeUtf16ToUtf8(new_text, units, text, sizeof(text));
    // The library's limit holds whatever the game passed: a last unit past it is cut.
    text[Utf16UnitsToByteOffset(text, static_cast<int>(max_text_length))] = '\0';
    // The old caret may lie past the end of a shorter text, so it is clamped first and its byte
    // offset is then taken from the new text. With the caret at 8 and a new text of 3 units it
    // ends at 3.
    caret = std::clamp(caret, 0, TextUnits());
    caret_byte = static_cast<std::uint32_t>(Utf16UnitsToByteOffset(text, caret));
    caret_changed = true;
}

// Accepts any position and clamps it to the text: with 4 units, -2 becomes 0 and 9 becomes 4. No
// event is queued; caret_changed makes the next drawn frame pick the position up.
void ImeState::SetCaret(std::int32_t position) {
    const std::int32_t length = TextUnits();
    const std::int32_t applied = std::clamp(position, 0, length);
    caret = applied;
    caret_byte = static_cast<std::uint32_t>(Utf16UnitsToByteOffset(text, applied));
    caret_changed = true;
    LOG_DEBUG(Lib_Ime, "ImeState::SetCaret requested={}, applied={} (len={})", position, applied,
              length);
}

// Appends under the queue's own mutex, so events can be collected from another thread while the
// panel is drawing.
void ImeState::QueueEvent(const OrbisImeEvent& event) {
    std::scoped_lock guard{queue_mutex};
    queue.push_back(event);
}

std::vector<OrbisImeEvent> ImeState::TakeEvents() {
    std::vector<OrbisImeEvent> taken;
    TakeEvents(taken);
    return taken;
}

// Hands over the queued events in order and leaves the queue empty. Whatever the caller still had
// in the list is dropped first; without that clear, the swap would put old events back into the
// queue.
void ImeState::TakeEvents(std::vector<OrbisImeEvent>& out) {
    out.clear();
    std::scoped_lock guard{queue_mutex};
    // The lists trade places: neither side allocates once both have grown.
    out.swap(queue);
}

// Copies the text into both game buffers, each of which needs room for max_text_length units and a
// terminator. The full range is zeroed first so that no tail of an earlier, longer text stays
// behind the new one.
void ImeState::WriteGameBuffers() {
    const auto units = static_cast<int>(max_text_length) + 1;
    for (char16_t* buffer : {work, text_buffer}) {
        if (buffer == nullptr) {
            continue;
        }
        std::fill_n(buffer, units, u'\0');
        ImeUtf8ToUtf16(text, buffer, units);
    }
}

// Queues an event that reports the present text and caret without a change: index and caret are
// equal and the length is 0. The buffers are refreshed first because the event carries the address
// of `work`, not a copy of the text.
void ImeState::SendEditEvent(OrbisImeEventId id, const char* name) {
    WriteGameBuffers();
    std::int32_t units = 0;
    // The length is counted in the buffer the game will read, so the reported caret can't point
    // past the text found there. Without a work buffer it stays 0.
    if (work != nullptr) {
        while (units < static_cast<std::int32_t>(max_text_length) && work[units] != 0) {
            ++units;
        }
    }
    const std::int32_t at = std::clamp(caret, 0, units);
    QueueEvent(EditEvent(id, work, at, at, 0));
    LOG_DEBUG(Lib_Ime, "IME Event queued: {} caret={} area_num={} edit.index={} edit.length={}",
              name, at, 1, at, 0);
}

void ImeState::SendEnterEvent() {
    SendEditEvent(OrbisImeEventId::PressEnter, "PressEnter");
}

void ImeState::SendCloseEvent() {
    SendEditEvent(OrbisImeEventId::PressClose, "PressClose");
}

// The layer list holds a raw pointer to this object, so it has to be taken out before the object
// goes.
ImeUi::~ImeUi() {
    std::scoped_lock guard{mutex};
    DetachLocked();
}

// Starts a session, ending a running one first. The parameters are copied, so the caller's structs
// need not outlive the call, though pointers inside them still refer to the caller's data. With a
// null state or parameter the panel is left detached. The lock is held throughout, so Draw can't
// see a half-reset panel.
void ImeUi::Attach(std::shared_ptr<ImeState> new_state, const OrbisImeParam* new_param,
                   const OrbisImeParamExtended* new_extended) {
    std::scoped_lock guard{mutex};
    DetachLocked();
    if (new_param == nullptr || new_state == nullptr) {
        return;
    }
    state = std::move(new_state);
    param = *new_param;
    has_extended = new_extended != nullptr;
    extended = has_extended ? *new_extended : OrbisImeParamExtended{};
    InitImePanelColors(colors, has_extended ? &extended : nullptr);
    first_frame = true;
    // The cross press that led to this panel may still be down; confirm stays off until Draw has
    // seen the button up.
    confirm_released = false;
    // Focus areas: 1 is the prediction strip, 2 the close cell, 3 the key grid.
    focus_area = 3;
    selector_column = 0;
    selector_hold = {};
    // Makes the first Draw take the position from the game's parameters instead of one left by an
    // earlier session.
    position_known = false;
    dragging = false;
    enter_requested = close_requested = false;
    text_field_active = focus_text_field = reported_valid = false;
    select_all_next_frame = caret_to_field = false;
    edit_menu = 0;
    selection_mode = false;
    pointer_mode = true;
    last_reported.clear();
    grid_row = grid_column = -1;
    pad_timers = ImePadTimers{};
    shortcut_timers = ImeShortcutTimers{};
    layout_state = has_extended ? ImeInitialLayoutState(extended.option, extended.priority)
                                : ImeKbLayoutState{};
    // Equal states keep the first frame from counting as a layout change, which would reset the
    // grid's navigation.
    previous_state = layout_state;
    // Holds 0 or 2 here, the modes other than 1, which the Symbols key switches to.
    // ImeKbSwitchMode receives it with each mode change.
    saved_mode = layout_state.mode == 2 ? 2 : 0;
    request_row = request_column = -1;
    // The starting key at row 2, column 4 is requested for the unshifted mode 0 layout; for the
    // others -1 makes no request.
    if (layout_state.mode == 0 && layout_state.shift == 0) {
        request_row = 2;
        request_column = 4;
    }
    // Added after the fields are set, so the layer starts out with a complete session.
    ImGui::Layer::AddLayer(this);
    // Each acquire needs one release; `captured` records that this panel still owes it.
    ImGui::Core::AcquireGamepadInputCapture();
    captured = true;
}

void ImeUi::Detach() {
    std::scoped_lock guard{mutex};
    DetachLocked();
}

bool ImeUi::Attached() {
    std::scoped_lock guard{mutex};
    return state != nullptr;
}

// The caller must hold the mutex. A null state means nothing is attached, so repeated calls do
// nothing, and the layer and the input capture are given back once per Attach. The state is
// released last because it is also the mark of being attached.
void ImeUi::DetachLocked() {
    if (state == nullptr) {
        return;
    }
    ImGui::Layer::RemoveLayer(this);
    if (captured) {
        ImGui::Core::ReleaseGamepadInputCapture();
        captured = false;
    }
    state.reset();
}

// Reports a caret move as one event per UTF-16 unit, as each event holds just a direction. From 5
// to 2 queues three steps towards the start; equal positions queue none.
void ImeUi::QueueCaretSteps(int from, int to) {
    const int step = to < from ? -1 : 1;
    for (int at = from; at != to; at += step) {
        OrbisImeEvent event{};
        event.id = OrbisImeEventId::UpdateCaret;
        event.param.caret_move = step < 0 ? CaretTowardsStart : CaretTowardsEnd;
        state->QueueEvent(event);
    }
}

// The path for every text change made by the panel's keys and menu. Replaces the units from
// `start` up to `end`, clamped to the text, with as much of the insertion as the limit allows. An
// `end` before `start` counts as an empty range.
void ImeUi::ReplaceText(int start, int end, const char* insertion) {
    ImeState& s = *state;
    const int length = s.TextUnits();
    start = std::clamp(start, 0, length);
    end = std::clamp(std::max(end, start), 0, length);
    // What is removed makes room. With a limit of 10, a text of 9 units and 2 of them replaced,
    // room is 10 - (9 - 2) = 3, so "abcd" goes in as "abc".
    const int room = static_cast<int>(s.max_text_length) - (length - (end - start));
    // The insertion code point by code point while it fits; the first that does not (or an
    // invalid one) ends it.
    const std::string insert = insertion != nullptr ? insertion : "";
    const int taken_bytes = Utf16UnitsToByteOffset(insert.c_str(), std::max(0, room));
    const std::string taken = insert.substr(0, static_cast<std::size_t>(taken_bytes));
    const int inserted = ImeUtf16Length(taken.c_str());
    // Nothing removed and nothing that fits: no event is queued, and a selection stays as it is.
    if (end == start && inserted == 0) {
        return;
    }
    // The unit positions are turned into byte offsets while s.text still holds the old text, since
    // they are positions in that text.
    const int a = Utf16UnitsToByteOffset(s.text, start);
    const int b = Utf16UnitsToByteOffset(s.text, end);
    std::string next = std::string(s.text, static_cast<std::size_t>(a)) + taken + (s.text + b);
    // The byte size has its own cap, one byte short of the buffer for the NUL. Counting units up
    // to the cap and converting back moves the cut to a code point boundary, so no half character
    // is left at the end.
    if (next.size() > ImeTextBytes - 1) {
        next.resize(static_cast<std::size_t>(Utf16UnitsToByteOffset(
            next.c_str(), ImeUtf16Length(next.c_str(), next.c_str() + ImeTextBytes - 1))));
    }
    std::memcpy(s.text, next.c_str(), next.size() + 1);
    // The selection's ends are positions in the old text and mean nothing in the new one.
    selection_mode = false;
    s.WriteGameBuffers();
    s.caret = std::min(start + inserted, s.TextUnits());
    s.caret_byte = static_cast<std::uint32_t>(Utf16UnitsToByteOffset(s.text, s.caret));
    // An active field edits its own copy of the text, so the new text and caret must be pushed
    // into it and the focus kept. An inactive field shows s.text directly and needs neither.
    s.caret_changed = text_field_active;
    caret_to_field = focus_text_field = text_field_active;
    // The reported length is the net change from `start`: 3 units put over 2 give 1, and deleting
    // a single unit gives -1. The caret is the one after the edit.
    s.QueueEvent(
        EditEvent(OrbisImeEventId::UpdateText, s.work, s.caret, start, inserted - (end - start)));
    LOG_DEBUG(Lib_Ime,
              "IME Event queued: UpdateText(type, delete)\neventParam.caret_index={}\narea_num={}"
              "\neventParam.text_area[0].mode={}\neventParam.text_area[0].index={}"
              "\neventParam.text_area[0].length={}",
              s.caret, 1, 1, start, inserted - (end - start));
}

// Typing over a selection replaces it. The moving end may lie before the anchor, hence the
// ordering; without a selection the range is empty and sits at the caret.
void ImeUi::InsertText(const char* insertion) {
    if (selection_mode) {
        ReplaceText(std::min(selection_anchor, selection_end),
                    std::max(selection_anchor, selection_end), insertion);
        return;
    }
    ReplaceText(state->caret, state->caret, insertion);
}

// Deletes a non-empty selection as a whole. A selection that has not been extended yet falls
// through and deletes the character before the caret; at position 0 nothing happens.
void ImeUi::Backspace() {
    ImeState& s = *state;
    if (selection_mode && selection_anchor != selection_end) {
        InsertText("");
        return;
    }
    if (s.caret <= 0) {
        return;
    }
    // The whole code point before the caret: one unit, or two for a pair.
    const int before = Utf16UnitsToByteOffset(s.text, s.caret - 1);
    // For "a" followed by a surrogate pair with the caret at 3, unit 2 lies inside the pair, so
    // the byte offset stops at 1 and this count is 1. Units 1 to 3 go together, and no lone
    // surrogate remains.
    const int units_before = ImeUtf16Length(s.text, s.text + before);
    ReplaceText(units_before, s.caret, "");
}

// Ends a selection and returns the focus to the key grid. It queues nothing: a caller that wants
// the game told about the move queues the steps itself.
void ImeUi::SetCaret(int position) {
    ImeState& s = *state;
    selection_mode = false;
    s.caret = std::clamp(position, 0, s.TextUnits());
    s.caret_byte = static_cast<std::uint32_t>(Utf16UnitsToByteOffset(s.text, s.caret));
    if (text_field_active) {
        caret_to_field = focus_text_field = true;
    }
    focus_area = 3;
}

// During a selection the anchor stays put and the moving end takes the caret along. Otherwise the
// caret itself moves. The steps are counted after clamping, so pushing against either end of the
// text reports nothing.
void ImeUi::MoveCaret(int delta) {
    if (selection_mode) {
        const int from = selection_end;
        selection_end = std::clamp(from + delta, 0, state->TextUnits());
        state->caret = selection_end;
        state->caret_byte =
            static_cast<std::uint32_t>(Utf16UnitsToByteOffset(state->text, selection_end));
        QueueCaretSteps(from, selection_end);
        return;
    }
    const int from = state->caret;
    const int to = std::clamp(from + delta, 0, state->TextUnits());
    SetCaret(to);
    QueueCaretSteps(from, state->caret);
}

// Carries out one key other than a character, which Draw inserts itself. `kind` is an int because
// ImeShortcutClear comes this way too and is not a key kind. `from_grid` tells a key pressed in
// the grid from a pad shortcut.
void ImeUi::ApplyKey(int kind, bool from_grid) {
    const bool multiline = (param.option & OrbisImeOption::Multiline) != 0;
    switch (static_cast<Kind>(kind)) {
    case Kind::Shift:
        ImeKbCycleShift(layout_state);
        break;
    case Kind::Symbols:
        ImeKbSwitchMode(layout_state, saved_mode, 1);
        break;
    case Kind::Accents:
        ImeKbSwitchMode(layout_state, saved_mode, 2);
        // The layout has just changed, so the Accents key may sit in another cell. The search runs
        // after the switch and asks the grid to put its focus on that key's new place. A shortcut
        // leaves the focus where it was.
        if (from_grid) {
            int row = -1;
            int column = -1;
            if (ImeKbFindKeyOfKind(layout_state, Kind::Accents, row, column)) {
                request_row = row;
                request_column = column;
            }
            focus_area = 3;
        }
        break;
    case Kind::Space:
        InsertText(" ");
        break;
    case Kind::Backspace:
        Backspace();
        break;
    case Kind::CursorLeft:
        MoveCaret(-1);
        break;
    case Kind::CursorRight:
        MoveCaret(1);
        break;
    case Kind::CursorUp:
    case Kind::CursorDown:
        // With a single line there is no row to move to, so up goes to the start of the text and
        // down to its end, reported step by step. In a multiline field these keys do nothing.
        if (!multiline) {
            const int from = state->caret;
            const int to = static_cast<Kind>(kind) == Kind::CursorUp ? 0 : state->TextUnits();
            SetCaret(to);
            QueueCaretSteps(from, to);
        }
        break;
    // Enter breaks the line in a multiline field, so Done is the key that finishes there. In a
    // single line both set the flag that Draw turns into an event at the end of the frame.
    case Kind::Enter:
        if (multiline) {
            InsertText("\n");
        } else {
            enter_requested = true;
        }
        break;
    case Kind::Done:
        enter_requested = true;
        break;
    case Kind::Pointer:
        ImeTogglePointerMode(pointer_mode, text_field_active, focus_area);
        break;
    // The key toggles the menu. The press that opened it is still down, so the menu must see cross
    // released before it accepts a choice.
    case Kind::Menu:
        edit_menu = edit_menu != 0 ? 0 : 1;
        menu_item = 0;
        menu_confirm_released = false;
        break;
    case Kind::PagePrev:
        ImeKbTurnPage(layout_state, -1);
        break;
    case Kind::PageNext:
        ImeKbTurnPage(layout_state, 1);
        break;
    default:
        // An already empty text is left alone, so clearing it again queues no event.
        if (kind == ImeShortcutClear && state->text[0] != '\0') {
            ReplaceText(0, state->TextUnits(), "");
        }
        break;
    }
}

// Draws the open edit menu over the key area and carries out the chosen item. Menu 1 offers the
// selection items, menu 2 follows a selection and offers Copy. Returns true when an item was
// carried out, and Draw then drops a close request of the same frame.
bool ImeUi::DrawEditMenu(const ImePanelLayout& layout, const ImePadActions& actions, bool confirm) {
    const char* clipboard = ImGui::GetClipboardText();
    const bool can_paste = clipboard != nullptr && clipboard[0] != '\0';
    static constexpr const char* First[] = {"Select", "Select All", "Paste"};
    static constexpr const char* Second[] = {"Copy", "Paste"};
    const char* const* items = edit_menu == 1 ? First : Second;
    const int count = edit_menu == 1 ? 3 : 2;
    // Confirm counts once it has been seen up since the menu opened.
    if ((actions.buttons & ImePad::Cross) == 0) {
        menu_confirm_released = true;
    }
    // Adding `count` before the modulo keeps the value from going negative: up from item 0 of 3
    // gives (0 + 3 - 1) % 3 = 2.
    if (actions.up.pressed || actions.up.repeat) {
        menu_item = (menu_item + count - 1) % count;
    } else if (actions.down.pressed || actions.down.repeat) {
        menu_item = (menu_item + 1) % count;
    }
    menu_item = std::clamp(menu_item, 0, count - 1);

    // Sizes follow the key rows with lower bounds for small panels. A row height of 60 and a gap
    // of 10 give items of 42, padding of 7 and spacing of 3.5, so three items need 14 + 126 + 7 =
    // 147.
    const float item_height = std::max(28.0f, 0.7f * layout.row_height);
    const float padding = std::max(6.0f, 0.7f * layout.key_gap);
    const float spacing = std::max(3.0f, 0.35f * layout.key_gap);
    const float width = std::min(280.0f, 0.42f * layout.keys_size.x);
    const float height = 2.0f * padding + static_cast<float>(count) * item_height +
                         static_cast<float>(count - 1) * spacing;
    const ImVec2 box{layout.keys_pos.x + (layout.keys_size.x - width) * 0.5f,
                     layout.keys_pos.y + (layout.keys_size.y - height) * 0.5f};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(box, ImVec2(box.x + width, box.y + height), 0xF5101010, layout.rounding);
    draw->AddRect(box, ImVec2(box.x + width, box.y + height), 0xFF646464, layout.rounding);
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
        // Paste is the last item of both lists, which is why the index alone identifies it. It is
        // greyed out while the clipboard is empty.
        const bool disabled = i == count - 1 && !can_paste;
        const ImVec2 min{box.x + padding,
                         box.y + padding + static_cast<float>(i) * (item_height + spacing)};
        const ImVec2 max{box.x + width - padding, min.y + item_height};
        // The buttons share one label, so each needs its own id scope or ImGui would take them for
        // the same item.
        ImGui::PushID(1000 + i);
        ImGui::SetCursorScreenPos(min);
        if (ImGui::InvisibleButton("##ImeEditMenuItem", ImVec2(max.x - min.x, item_height))) {
            chosen = i;
        }
        if (ImGui::IsItemHovered()) {
            menu_item = i;
        }
        ImGui::PopID();
        const ImU32 fill = disabled ? 0xFF1E1E1E : i == menu_item ? 0xFF92603C : 0xFF2D2D2D;
        draw->AddRectFilled(min, max, fill, 0.6f * layout.rounding);
        draw->AddRect(min, max, 0xFF5A5A5A, 0.6f * layout.rounding);
        const ImVec2 extent = ImGui::CalcTextSize(items[i]);
        draw->AddText(ImVec2(min.x + (max.x - min.x - extent.x) * 0.5f,
                             min.y + (item_height - extent.y) * 0.5f),
                      disabled ? 0xFF808080 : 0xFFE8E8E8, items[i]);
    }
    // A mouse click takes precedence. `confirm` is also true on auto-repeat, so a fresh press is
    // asked for in addition; holding cross can't run through several menus.
    if (chosen < 0 && confirm && menu_confirm_released && actions.cross_pressed) {
        chosen = menu_item;
    }
    // Choosing the greyed Paste leaves the menu open and changes nothing.
    if (chosen < 0 || (chosen == count - 1 && !can_paste)) {
        return false;
    }
    ImeState& s = *state;
    const std::string item = items[chosen];
    // The menu is closed before the item runs, because Select All opens menu 2 again. Copy checks
    // the menu it was chosen from, which is kept here.
    const int menu = edit_menu;
    edit_menu = 0;
    // Begins with an empty selection at the caret; the directions then extend it through
    // MoveCaret.
    if (item == "Select") {
        selection_mode = true;
        selection_anchor = selection_end = s.caret;
        focus_area = 3;
    } else if (item == "Select All") {
        // Selects from the first unit to the last and goes straight on to the copy menu. An active
        // field shows the selection through its callback on the next drawn frame.
        selection_mode = true;
        selection_anchor = 0;
        selection_end = s.TextUnits();
        select_all_next_frame = text_field_active;
        focus_area = 3;
        edit_menu = 2;
        menu_item = 0;
        menu_confirm_released = false;
    } else if (item == "Paste") {
        // The clipboard's text goes in while it fits and is valid UTF-8; the rest is left out.
        InsertText(clipboard);
    } else if (item == "Copy" && menu == 2) {
        // Without a selection, or with an empty one, the whole text is copied. Otherwise the ends
        // are ordered first, so a selection made backwards from 6 to 2 copies units 2 to 6.
        const int a = selection_mode ? std::min(selection_anchor, selection_end) : 0;
        const int b = selection_mode ? std::max(selection_anchor, selection_end) : s.TextUnits();
        const int from = Utf16UnitsToByteOffset(s.text, a);
        const int to = Utf16UnitsToByteOffset(s.text, a == b ? s.TextUnits() : b);
        const std::string copied(s.text + (a == b ? 0 : from), s.text + to);
        ImGui::SetClipboardText(copied.c_str());
        // Copying ends the selection and leaves the caret at its moving end.
        SetCaret(selection_mode ? selection_end : s.caret);
    }
    return true;
}

// Keeps the field's own buffer and the state in step, and turns the user's edits into events by
// comparing each call with what was last reported. ImGui calls it, through the length limiter,
// from within DrawTextField, so the panel's mutex is already held.
int ImeUi::InputTextCallback(ImGuiInputTextCallbackData* data) {
    auto& self = *static_cast<ImeUi*>(data->UserData);
    ImeState& s = *self.state;
    const int max = static_cast<int>(s.max_text_length);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        // A non-zero answer makes ImGui discard the typed character.
        return ImeIsTextFull(data, max) ? 1 : 0;
    }
    // Offsets are taken in the field's buffer, not in s.text, since the two can differ until the
    // field writes back.
    const auto at = [data](int units) {
        return std::min(Utf16UnitsToByteOffset(data->Buf, units), data->BufTextLen);
    };
    // While the keys own the text, the field just shows the state's caret. The last report is
    // forgotten, so the next activation starts from a new baseline and does not report the keys'
    // edits again.
    if (!self.text_field_active) {
        self.last_reported.clear();
        self.reported_valid = false;
        self.select_all_next_frame = self.caret_to_field = false;
        data->CursorPos = at(s.caret);
        data->SelectionStart = data->SelectionEnd = data->CursorPos;
        return 0;
    }
    bool takeover = false;
    if (self.select_all_next_frame) {
        data->SelectionStart = 0;
        data->CursorPos = data->SelectionEnd = data->BufTextLen;
        self.select_all_next_frame = false;
    }
    if (self.caret_to_field) {
        // While the field is active its own copy of the text wins over the state's: what the
        // panel or the game put into the state goes into the field before it writes back.
        if (std::strcmp(data->Buf, s.text) != 0) {
            const std::string wanted = s.text;
            data->DeleteChars(0, data->BufTextLen);
            data->InsertChars(0, wanted.c_str());
            // ReplaceText has already queued an event for this text. Dropping the baseline keeps
            // the comparison below from reporting the same change a second time.
            self.reported_valid = false;
        }
        const bool selected = self.selection_mode;
        data->SelectionStart = at(selected ? self.selection_anchor : s.caret);
        data->CursorPos = data->SelectionEnd = at(selected ? self.selection_end : s.caret);
        self.caret_to_field = false;
        // This caret jump came from the panel or the game and was not made in the field, so it
        // must not be reported as steps by the user.
        takeover = true;
    }
    if (s.caret_changed && !self.selection_mode) {
        data->CursorPos = data->SelectionStart = data->SelectionEnd = at(s.caret);
        s.caret_changed = false;
        takeover = true;
    }
    // Cut before the comparison, so an overlong paste is reported at the length that is really
    // kept.
    ImeTruncateText(data, max);
    std::u16string now(static_cast<std::size_t>(max) + 1, u'\0');
    // Sized with one unit for the terminator, then shrunk to the units written; otherwise trailing
    // zeros would make each comparison fail.
    now.resize(static_cast<std::size_t>(ImeUtf8ToUtf16(data->Buf, now.data(), max + 1)));
    const int cursor = ImeUtf16Length(data->Buf, data->Buf + data->CursorPos);
    if (!self.reported_valid) {
        // The field just took the keyboard: its text is what the game already has.
        self.last_reported = now;
        self.reported_valid = true;
        self.reported_cursor = cursor;
        return 0;
    }
    if (now != self.last_reported) {
        // The change starts at the first differing unit: "cat" to "cart" gives index 2 and length
        // 1. Where letters repeat, the index may lie after the typed spot: "hello" to "helllo"
        // gives 4 wherever the extra l was typed among the others.
        std::size_t first = 0;
        while (first < now.size() && first < self.last_reported.size() &&
               now[first] == self.last_reported[first]) {
            ++first;
        }
        const int change =
            static_cast<int>(now.size()) - static_cast<int>(self.last_reported.size());
        // State first, then the game's buffers, then the event, which points into `work` and must
        // find the new text there.
        ImeUtf16ToUtf8(now.data(), static_cast<int>(now.size()), s.text, sizeof(s.text));
        s.caret = cursor;
        s.caret_byte = static_cast<std::uint32_t>(Utf16UnitsToByteOffset(s.text, cursor));
        s.WriteGameBuffers();
        s.QueueEvent(EditEvent(OrbisImeEventId::UpdateText, s.work, cursor,
                               static_cast<std::int32_t>(first), change));
        LOG_DEBUG(
            Lib_Ime,
            "IME Event queued: UpdateText(type, delete)\neventParam.caret_index={}\narea_num={}"
            "\neventParam.text_area[0].mode={}\neventParam.text_area[0].index={}"
            "\neventParam.text_area[0].length={}",
            cursor, 1, 1, first, change);
        // The caret movement that belongs to an edit is already part of its text event, so steps
        // are queued just for moves without an edit.
        self.last_reported = now;
    } else if (cursor != self.reported_cursor && !takeover) {
        const int steps = std::abs(cursor - self.reported_cursor);
        for (int i = 1; i <= steps; ++i) {
            LOG_DEBUG(Lib_Ime, "IME Event queued: UpdateCaret(step {}/{}), dir={}", i, steps,
                      cursor < self.reported_cursor ? CaretTowardsStart : CaretTowardsEnd);
        }
        self.QueueCaretSteps(self.reported_cursor, cursor);
        s.caret = cursor;
        s.caret_byte = static_cast<std::uint32_t>(Utf16UnitsToByteOffset(s.text, cursor));
    }
    // Updated after a takeover as well, so that the next real move is measured from the new
    // position.
    self.reported_cursor = cursor;
    return 0;
}

// Draws the text field and decides whether it or the panel's keys own the text. It leaves the
// window's font scale at 1.
void ImeUi::DrawTextField(const ImePanelLayout& layout, float min_scale, bool multiline) {
    ImeState& s = *state;
    const ImVec2 min = layout.text_pos;
    const ImVec2 max{min.x + layout.text_size.x, min.y + layout.text_size.y};
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        // A click inside takes the keyboard; one outside gives it back.
        text_field_active = ImGui::IsMouseHoveringRect(min, max, false);
        focus_text_field = text_field_active;
    }
    ImGui::SetWindowFontScale(std::max(layout.text_font_scale, min_scale));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, colors.text_field);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, colors.preedit);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, colors.preedit);
    ImGui::PushStyleColor(ImGuiCol_Text, colors.text);
    ImGui::SetCursorScreenPos(min);
    // ImGui gives the focus to the item that follows, so nothing may be submitted between this
    // call and the input. The request lasts one frame.
    if (focus_text_field) {
        ImGui::SetKeyboardFocusHere();
        focus_text_field = false;
    }
    // A caret set from outside the field. An active field receives it through the callback; an
    // inactive one needs no more than the new byte offset, since the panel draws that caret
    // itself.
    if (s.caret_changed && !selection_mode) {
        s.caret = std::clamp(s.caret, 0, s.TextUnits());
        s.caret_byte = static_cast<std::uint32_t>(Utf16UnitsToByteOffset(s.text, s.caret));
        if (text_field_active) {
            caret_to_field = focus_text_field = true;
        } else {
            s.caret_changed = caret_to_field = false;
        }
    }
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackAlways |
                                ImGuiInputTextFlags_CallbackCharFilter |
                                ImGuiInputTextFlags_CallbackEdit;
    // The keys write into s.text while the field is inactive, so the field must not edit the same
    // buffer.
    if (!text_field_active) {
        flags |= ImGuiInputTextFlags_ReadOnly;
    }
    // ImGui masks what is shown; the text in the state and in the events stays readable.
    if ((param.option & OrbisImeOption::Password) != 0) {
        flags |= ImGuiInputTextFlags_Password;
    }
    // This ImGui calls no Always callback in a frame that edits: the edit itself reports.
    ImeMaxLengthData limit{static_cast<int>(s.max_text_length), &ImeUi::InputTextCallback, this,
                           ImGuiInputTextFlags_CallbackAlways |
                               ImGuiInputTextFlags_CallbackCharFilter |
                               ImGuiInputTextFlags_CallbackEdit};
    // Four bytes a unit at most, within the state's text.
    const std::size_t capacity = std::min<std::size_t>(s.max_text_length * 4 + 1, sizeof(s.text));
    if (multiline) {
        ImGui::InputTextMultiline("##ImeInput", s.text, capacity, layout.text_size, flags,
                                  ImeMaxLengthInputCallback, &limit);
    } else {
        ImGui::SetNextItemWidth(layout.text_size.x);
        ImGui::InputText("##ImeInput", s.text, capacity, flags, ImeMaxLengthInputCallback, &limit);
    }
    // Refers to the item submitted last, so it is read before anything else is drawn.
    const bool active = ImGui::IsItemActive();
    ImGui::PopStyleColor(4);
    // ImGui draws a caret just for an active field; for the keys' caret the panel has to do it.
    if (!active) {
        ImeDrawCaret(min, max, s.text, static_cast<int>(s.caret_byte), 0, 0, multiline);
    }
    ImGui::SetWindowFontScale(1.0f);
}

// Runs one frame of the panel under the lock, so neither Attach nor Detach can swap the session
// midway. A detached panel draws nothing. Keys are applied after the text field is drawn, so their
// effect on the text shows in the next frame.
void ImeUi::Draw() {
    std::scoped_lock guard{mutex};
    if (state == nullptr) {
        return;
    }
    ImeState& s = *state;
    const ImGuiIO& io = ImGui::GetIO();
    const double now = ImGui::GetTime();

    // Taken once so that moving the panel, navigation and the shortcuts work from the same pad
    // reading.
    const ImePadSnapshot snapshot = ReadImePadSnapshot(param.user_id, true, io.DeltaTime);

    const ImePanelViewport view =
        ComputeImePanelViewport((param.option & OrbisImeOption::Over2k) != 0);
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    ImVec2 size;
    // The size comes in reference pixels and is scaled to the viewport. If none is available, the
    // viewport less 40 is used within bounds: a width of 500 gives 460, one of 1920 gives 640.
    if (sceImeGetPanelSize(&param, &w, &h) == 0 && w != 0 && h != 0) {
        size = ImVec2(static_cast<float>(w) * view.scale_x, static_cast<float>(h) * view.scale_y);
    } else {
        size = ImVec2(std::clamp(view.size.x - 40.0f, 320.0f, 640.0f),
                      std::clamp(view.size.y - 40.0f, 240.0f, 420.0f));
    }
    // The game's position is an anchor and the alignment says which edge lies on it: 0 the left or
    // top, 1 the middle, 2 the right or bottom. An anchor at 960 with a centred panel 800 wide
    // starts at 560.
    ImVec2 wanted{view.position.x + view.scale_x * param.posx,
                  view.position.y + view.scale_y * param.posy};
    if (param.horizontal_alignment == 1) {
        wanted.x -= size.x * 0.5f;
    } else if (param.horizontal_alignment == 2) {
        wanted.x -= size.x;
    }
    if (param.vertical_alignment == 1) {
        wanted.y -= size.y * 0.5f;
    } else if (param.vertical_alignment == 2) {
        wanted.y -= size.y;
    }
    // A fixed panel takes the game's position anew each frame. Any other takes it once and then
    // keeps where the user has moved it.
    if (!position_known || (param.option & OrbisImeOption::FixedPosition) != 0) {
        position = wanted;
        position_known = true;
        dragging = false;
    } else if (text_field_active) {
        // With the field active a mouse drag selects text, so it must not move the panel too.
        dragging = false;
    } else {
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
            ImGui::IsMouseHoveringRect(position, ImVec2(position.x + size.x, position.y + size.y),
                                       false)) {
            dragging = true;
        }
        // A drag has to begin with a click on the panel and lasts while the button is held, so a
        // button pressed elsewhere and moved over the panel does not grab it.
        if (dragging && io.MouseDown[ImGuiMouseButton_Left]) {
            position.x += io.MouseDelta.x;
            position.y += io.MouseDelta.y;
        } else {
            dragging = false;
        }
        position.x += snapshot.right_dx;
        position.y += snapshot.right_dy;
    }
    // The inner max covers a panel larger than the viewport, where the upper bound would fall
    // below the lower one and std::clamp would be undefined. Such a panel sticks to the left or
    // top edge.
    position.x = std::clamp(position.x, view.position.x,
                            std::max(view.position.x, view.position.x + view.size.x - size.x));
    position.y = std::clamp(position.y, view.position.y,
                            std::max(view.position.y, view.position.y + view.size.y - size.y));

    ImePlacePanelWindow(position, size, first_frame || !io.NavActive);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colors.base);
    // The contents are skipped when ImGui reports the window as not visible, but End and the style
    // pops below must still run to balance their calls.
    if (ImGui::Begin("IME##Ime", nullptr, ImePanelWindowFlags)) {
        ImGui::GetCurrentContext()->NavDisableHighlight = true;
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const ImVec2 origin = ImGui::GetWindowPos();
        ImeDrawPanelBackground(draw, origin, ImVec2(origin.x + size.x, origin.y + size.y), now);
        const bool multiline = (param.option & OrbisImeOption::Multiline) != 0;
        const ImePanelLayout layout =
            ComputeImePanelLayout(size, multiline, false, ImGui::GetFontSize(), origin);

        // Counts a pending focus request as well as an active field, so that in the frames between
        // request and activation the pad does not type into the grid.
        const bool text_mode = text_field_active || focus_text_field || caret_to_field;
        const bool input_enabled =
            !text_mode && (!has_extended || (extended.disable_device & 1) == 0);
        const ImePadActions actions =
            BuildImePadActions(snapshot, input_enabled, first_frame, pad_timers, now);
        // The controller takes the keyboard back from the text field.
        if (text_field_active && !focus_text_field && !caret_to_field &&
            (actions.any_input || actions.any_new_button) && !first_frame) {
            text_field_active = false;
            ImGui::ClearActiveID();
        }
        // Just a request at this point: an open menu or a selection may use it up before the panel
        // closes.
        bool close_asked = !text_mode && ImeButtonPressed(actions, ImePad::Circle);
        // The mouse puts the panel in pointer mode; the pad takes it out.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) ||
            ImGui::IsMouseClicked(ImGuiMouseButton_Right) ||
            ImGui::IsMouseClicked(ImGuiMouseButton_Middle) || io.MouseDelta.x != 0.0f ||
            io.MouseDelta.y != 0.0f) {
            pointer_mode = true;
        }
        if (actions.any_input) {
            pointer_mode = false;
        }
        // Reads the raw buttons, so a release is noticed even while the pad's actions are
        // disabled. It has to come before `confirm`, which depends on it.
        if ((snapshot.buttons & ImePad::Cross) == 0) {
            confirm_released = true;
        }
        const bool confirm =
            !text_mode && confirm_released && (actions.cross_pressed || actions.cross_repeat);

        const ImeKbLayout& kb = SelectImeKbLayout(layout_state);
        // Compares with the state of the previous frame, so a shift, mode or page change made by a
        // key resets the navigation when the new layout is first drawn. A wrap being held back
        // belongs to the old layout and is dropped.
        const bool reset = std::memcmp(&layout_state, &previous_state, sizeof(layout_state)) != 0;
        if (reset) {
            selector_hold = {};
        }
        previous_state = layout_state;

        DrawTextField(layout, view.scale_min, multiline);

        // The prediction strip and the close cell.
        ImGui::SetWindowFontScale(1.0f);
        draw->AddRectFilled(layout.predict_pos,
                            ImVec2(layout.predict_pos.x + layout.predict_size.x,
                                   layout.predict_pos.y + layout.predict_size.y),
                            colors.base, layout.rounding);
        constexpr ImeSelectorRow selector = ImeSelectorRowLayout;
        const int strip_columns = selector.cells[0].span;
        ImGui::SetCursorScreenPos(layout.predict_pos);
        ImGui::InvisibleButton("##ImePredict", layout.predict_size);
        const bool predict_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
        if (predict_clicked && pointer_mode) {
            focus_area = 1;
            // The click's share of the strip's width picks one of 9 columns: 450 into a width of
            // 900 gives 4.5, so column 4. The clamp keeps a click on the right edge in column 8.
            const float within =
                (io.MousePos.x - layout.predict_pos.x) / std::max(1.0f, layout.predict_size.x);
            selector_column =
                std::clamp(static_cast<int>(within * strip_columns), 0, strip_columns - 1);
        }
        ImGui::SetCursorScreenPos(layout.close_pos);
        ImGui::PushStyleColor(ImGuiCol_Button, ImeShadeColor(colors.button_function, 0.0f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImeShadeColor(colors.button_function, 0.08f));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImeShadeColor(colors.button_function, 0.16f));
        if (ImGui::Button("##ImeClose", layout.close_size)) {
            close_asked = true;
            focus_area = 2;
        }
        ImGui::PopStyleColor(3);
        const char* cross = "\u2715";
        const ImVec2 extent = ImGui::CalcTextSize(cross);
        draw->AddText(ImVec2(layout.close_pos.x + (layout.close_size.x - extent.x) * 0.5f,
                             layout.close_pos.y + std::max(1.0f, 0.04f * layout.close_size.y)),
                      colors.text, cross);

        // The selector row: the prediction strip (area 1) and the close cell (area 2). Its wraps,
        // and the grid's wrap down into it, wait 0.5 s when they come from auto-repeat.
        bool selector_moved = false;
        // The menu and a selection use the directions themselves, and in pointer mode the mouse
        // chooses the cell.
        const bool navigating = edit_menu == 0 && !selection_mode && !pointer_mode;
        const auto held = [](const ImeDirectionActions& d) { return d.pressed || d.repeat; };
        if (focus_area == 1 || focus_area == 2) {
            if (navigating && (held(actions.left) || held(actions.right))) {
                const bool left = held(actions.left);
                const int step = left ? -1 : 1;
                const bool repeat = left ? !actions.left.pressed : !actions.right.pressed;
                const int next = focus_area + step;
                if (next >= 1 && next <= 2) {
                    focus_area = next;
                    selector_hold = {};
                } else if (selector_hold.Allows(step, repeat, now)) {
                    focus_area = next < 1 ? 2 : 1;
                }
                // Set even when the wrap was held back: the direction is used up here, and the
                // grid must not act on it in the same frame.
                selector_moved = true;
            } else if (navigating && (held(actions.down) || held(actions.up))) {
                // Down enters the grid's first row, up wraps to its bottom row.
                const bool down = held(actions.down);
                // The hold tells directions apart by code: -1 and 1 for left and right, -2 for up,
                // 2 for down. A change of direction therefore starts a new wait. Going down needs
                // none, as it is no wrap.
                if (down || selector_hold.Allows(-2, !actions.up.pressed, now)) {
                    request_row = down ? 0 : kb.rows - 1;
                    const int column = focus_area == 2 ? selector.cells[1].column : selector_column;
                    request_column = ImeMapColumn(column, selector.columns, kb.columns);
                    focus_area = 3;
                }
                selector_moved = true;
            } else if (confirm && focus_area == 2 && edit_menu == 0) {
                close_asked = true;
            }
        } else if (focus_area == 3 && grid_row >= 0 && navigating &&
                   (held(actions.up) || held(actions.down))) {
            // Up from the top reachable key, or down where only a wrap would go on, leaves the
            // grid for the selector cell over the column.
            const bool up = held(actions.up);
            // Uses the grid cell reported by the last draw of the grid. A key that still has a
            // pressable neighbour in this direction leaves the move to the grid's own navigation.
            if (ImeKbWouldWrap(kb, grid_row, grid_column, up ? -1 : 1)) {
                if (up || selector_hold.Allows(2, !actions.down.pressed, now)) {
                    const int column = ImeMapColumn(grid_column, kb.columns, selector.columns);
                    // The column is first mapped to the row of 10; column 9 lands on the close
                    // cell and the rest on the strip, which remembers it for the way back down.
                    focus_area = column >= selector.cells[1].column ? 2 : 1;
                    if (focus_area == 1) {
                        selector_column = column;
                    }
                }
                selector_moved = true;
            }
        }
        const bool over_field = ImGui::IsMouseHoveringRect(
            layout.text_pos,
            ImVec2(layout.text_pos.x + layout.text_size.x, layout.text_pos.y + layout.text_size.y),
            false);
        ImeSelectorRing(layout, "##ImeSelectorInput",
                        pointer_mode && (over_field || text_field_active),
                        over_field && ImGui::IsMouseClicked(ImGuiMouseButton_Left), layout.text_pos,
                        layout.text_size);
        ImeSelectorRing(layout, "##ImeSelectorPredict", focus_area == 1, confirm || predict_clicked,
                        layout.predict_pos, layout.predict_size);
        ImeSelectorRing(layout, "##ImeSelectorClose", focus_area == 2, confirm, layout.close_pos,
                        layout.close_size);

        // The key grid.
        ImeKbGridGeometry geometry;
        geometry.x = layout.keys_pos.x;
        geometry.y = layout.keys_pos.y;
        geometry.width = layout.keys_size.x;
        geometry.height = layout.keys_size.y;
        geometry.gap_x = geometry.gap_y = layout.key_gap;
        geometry.columns = kb.columns;
        geometry.rows = kb.rows;
        geometry.rounding = layout.rounding;
        const int rows = kb.rows;
        if (rows > 2) {
            const int function_rows = std::min(2, rows - 1);
            geometry.function_rows = function_rows;
            geometry.function_row_height = std::max(8.0f, layout.row_height);
            // The two function rows keep the layout's row height and the others share what is
            // left. A height of 400 with gaps of 10, 6 rows and a row height of 60 leaves 400 - 50
            // - 120 = 230, or 57.5 for each of the four. The floor of 8 keeps tiny panels from
            // negative heights.
            const float rest = layout.keys_size.y - layout.key_gap * static_cast<float>(rows - 1) -
                               geometry.function_row_height * static_cast<float>(function_rows);
            geometry.row_height = std::max(8.0f, rest / static_cast<float>(rows - function_rows));
        } else {
            geometry.row_height = std::max(8.0f, layout.row_height);
        }
        ImeKbGridOptions options;
        options.state = layout_state;
        options.layout = &kb;
        options.supported_languages = param.supported_languages;
        options.enter_label = param.enter_label;
        options.show_focus = focus_area == 3;
        const bool editing = edit_menu != 0 || selection_mode;
        options.navigate = focus_area == 3 && input_enabled && !selector_moved && !editing;
        options.activate = !text_mode && confirm_released && focus_area == 3 && !editing;
        // A direction the selector row has used, or one meant for the menu or the selection, is
        // withheld from the grid so that one press does not move two things.
        const bool steer = !selector_moved && !editing;
        options.external_left = steer && (actions.left.pressed || actions.left.repeat);
        options.external_right = steer && (actions.right.pressed || actions.right.repeat);
        options.external_up = steer && (actions.up.pressed || actions.up.repeat);
        options.external_down = steer && (actions.down.pressed || actions.down.repeat);
        // True whenever there is no fresh press, even with the direction up, so these flags have a
        // meaning just together with the matching direction above.
        options.external_left_repeat = !actions.left.pressed;
        options.external_right_repeat = !actions.right.pressed;
        options.external_up_repeat = !actions.up.pressed;
        options.external_down_repeat = !actions.down.pressed;
        options.external_activate = confirm;
        options.external_activate_repeat = !actions.cross_pressed;
        options.reset_navigation = reset;
        // A request is passed on once and then cleared. This must happen before the keys are
        // applied below, because ApplyKey may set a new request for the next frame.
        options.request_row = request_row;
        options.request_column = request_column;
        request_row = request_column = -1;
        ApplyImeKbColors(colors, options);
        ImGui::SetWindowFontScale(layout.key_font_scale);
        ImeKbGridResult result;
        DrawImeKbGrid(geometry, options, result);
        ImGui::SetWindowFontScale(1.0f);
        // Without a focused cell in the result the last known one is kept for the selector row's
        // checks.
        if (result.focus_row >= 0 && result.focus_column >= 0) {
            grid_row = result.focus_row;
            grid_column = result.focus_column;
        }
        if (result.clicked) {
            focus_area = 3;
        }

        int kind = static_cast<int>(result.pressed_kind);
        if (kind == static_cast<int>(Kind::Char)) {
            const int before = s.TextUnits();
            InsertText(result.pressed_label);
            // Shift state 1 lasts for one character. It is dropped when the text's length has
            // changed, so a key refused by a full text leaves it on.
            if (s.TextUnits() != before && layout_state.shift == 1) {
                layout_state.shift = 0;
            }
        } else if (kind != 0) {
            ApplyKey(kind, true);
        } else {
            // Pad shortcuts get their turn when the grid pressed nothing, so a frame applies at
            // most one key.
            kind = ImePadShortcuts(input_enabled && !selector_moved, edit_menu != 0, true, actions,
                                   snapshot.l2, shortcut_timers, layout_state.mode, now);
            if (kind != 0) {
                ApplyKey(kind, false);
            }
        }
        // Checked after the keys, so a menu opened in this frame is drawn in it too.
        if (edit_menu != 0) {
            if (DrawEditMenu(layout, actions, confirm)) {
                close_asked = false;
            }
        } else if (selection_mode) {
            // The selection runs along the text, so up and down act like left and right, one unit
            // at a time. Cross ends the extending and opens the copy menu.
            const auto step = [&](const ImeDirectionActions& d) { return d.pressed || d.repeat; };
            if (step(actions.left) || step(actions.up)) {
                MoveCaret(-1);
            } else if (step(actions.right) || step(actions.down)) {
                MoveCaret(1);
            } else if (confirm) {
                edit_menu = 2;
                menu_item = 0;
                menu_confirm_released = false;
            }
        }
        // A close request closes the open menu, or ends a selection, before the panel.
        if (close_asked && edit_menu != 0) {
            edit_menu = 0;
        } else if (close_asked && selection_mode) {
            const int end = selection_end;
            SetCaret(end);
        } else if (close_asked) {
            close_requested = true;
        }
    }
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();

    // Sent last, when the frame's edits are in the state, so the game gets the final text. Enter
    // wins if both were asked for, and clearing both flags keeps the close request from firing a
    // frame later. The panel stays attached until Detach is called.
    if (enter_requested) {
        s.SendEnterEvent();
    } else if (close_requested) {
        s.SendCloseEvent();
    }
    enter_requested = close_requested = false;
    first_frame = false;
}

} // namespace Libraries::Ime
