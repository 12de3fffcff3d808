// The text of one on-screen IME session with the queue of events the game receives in
// sceImeUpdate, and the panel that edits it: an overlay layer with the text, the close cell and
// the key grid, steered by the controller and the mouse.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/libraries/ime/ime_common.h"
#include "core/libraries/ime/ime_kb_grid.h"
#include "core/libraries/ime/ime_panel_shared.h"
#include "imgui/renderer/imgui_core.h"

namespace Libraries::Ime {

constexpr std::size_t ImeTextBytes = 8193;

class ImeState {
public:
    // Either may be null: the state is then empty and has no buffers.
    ImeState(const OrbisImeParam* param, const OrbisImeParamExtended* extended);

    void SetText(const char16_t* text, std::uint32_t length);
    void SetCaret(std::int32_t position);
    void QueueEvent(const OrbisImeEvent& event);
    void SendEnterEvent();
    void SendCloseEvent();
    // Takes every queued event, oldest first, under the queue mutex.
    std::vector<OrbisImeEvent> TakeEvents();
    // The same into `out`, which keeps its storage from one drain to the next.
    void TakeEvents(std::vector<OrbisImeEvent>& out);

    // The text into the game's buffers (at most max_text_length + 1 units with the 0).
    void WriteGameBuffers();
    std::int32_t TextUnits() const;

    char16_t* work = nullptr;
    char16_t* text_buffer = nullptr;
    std::uint32_t max_text_length = 0;
    char text[ImeTextBytes]{};
    std::int32_t caret = 0;
    std::uint32_t caret_byte = 0;
    bool caret_changed = false;

private:
    void SendEditEvent(OrbisImeEventId id, const char* name);

    // Oldest first; swapped out whole by each drain.
    std::vector<OrbisImeEvent> queue;
    std::mutex queue_mutex;
};

class ImeUi final : public ImGui::Layer {
public:
    ImeUi() = default;
    ~ImeUi() override;

    // Shows the panel for `state` (null parameters: leaves the overlay and shows nothing).
    void Attach(std::shared_ptr<ImeState> state, const OrbisImeParam* param,
                const OrbisImeParamExtended* extended);
    void Detach();
    bool Attached();

    void Draw() override;

private:
    void DetachLocked();
    void ApplyKey(int kind, bool from_grid);
    void ReplaceText(int start, int end, const char* insertion);
    void InsertText(const char* insertion);
    void Backspace();
    void MoveCaret(int delta);
    void SetCaret(int position);
    void QueueCaretSteps(int from, int to);
    void DrawTextField(const ImePanelLayout& layout, float min_scale, bool multiline);
    static int InputTextCallback(ImGuiInputTextCallbackData* data);
    // The open edit menu; true when an item was taken.
    bool DrawEditMenu(const ImePanelLayout& layout, const ImePadActions& actions, bool confirm);

    std::mutex mutex;
    std::shared_ptr<ImeState> state;
    OrbisImeParam param{};
    OrbisImeParamExtended extended{};
    bool has_extended = false;
    ImePanelColors colors{};
    bool captured = false;

    bool first_frame = true;
    bool confirm_released = false;
    ImeKbLayoutState layout_state{};
    ImeKbLayoutState previous_state{};
    std::uint8_t saved_mode = 0;
    int focus_area = 3;
    // The column of the selector row the focus is in (the strip spans several).
    int selector_column = 0;
    ImeWrapHold selector_hold;
    int request_row = -1;
    int request_column = -1;
    bool position_known = false;
    bool dragging = false;
    ImVec2 position{};
    // 0 closed, 1 "Select", "Select All", "Paste", 2 "Copy", "Paste".
    int edit_menu = 0;
    int menu_item = 0;
    bool menu_confirm_released = false;
    bool selection_mode = false;
    bool pointer_mode = true;
    int selection_anchor = 0;
    int selection_end = 0;
    int grid_row = -1;
    int grid_column = -1;
    // The text field owns the host keyboard; the text and caret it last reported.
    bool text_field_active = false;
    bool focus_text_field = false;
    // Hand-overs to the active field, taken by its next callback: the whole text selected, or
    // the panel's caret and selection put into it.
    bool select_all_next_frame = false;
    bool caret_to_field = false;
    std::u16string last_reported;
    bool reported_valid = false;
    int reported_cursor = 0;
    bool enter_requested = false;
    bool close_requested = false;

    ImePadTimers pad_timers;
    ImeShortcutTimers shortcut_timers;
};

} // namespace Libraries::Ime
