// The text-input dialog's overlay window: title, text field, the cells above the keys and the
// on-screen keyboard, steered by the controller, the mouse and the host keyboard. It edits the
// dialog's state, writes every change into the game's buffer at once, and ends the dialog with
// Ok or UserCanceled. While shown it is on the overlay and holds the gamepad.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/libraries/ime/ime_dialog_state.h"
#include "core/libraries/ime/ime_kb_grid.h"
#include "core/libraries/ime/ime_panel_shared.h"
#include "imgui/renderer/imgui_core.h"

struct ImGuiInputTextCallbackData;

namespace Libraries::ImeDialog {

// What a window carries from frame to frame; moved whole from one window to another.
struct ImeDialogWindowFields {
    ImeDialogState* state = nullptr;
    std::atomic<OrbisImeDialogStatus>* status = nullptr;
    std::atomic<OrbisImeDialogEndStatus>* end_status = nullptr;

    bool first_frame = true;
    bool accept_armed = false;
    bool text_field_active = false;
    bool pointer_mode = false;
    bool selecting = false;
    bool focus_text_field = false;
    bool push_caret = false;
    bool select_all_pending = false;
    bool accept_requested = false;
    const char* pressed_label = nullptr;

    // The caret in UTF-16 units and bytes, the selection in bytes and in units (-1 unset).
    std::int32_t caret_utf16 = 0;
    std::int32_t caret_byte = 0;
    std::int32_t selection_start = 0;
    std::int32_t selection_end = 0;
    std::int32_t selection_anchor_utf16 = -1;
    std::int32_t selection_end_utf16 = -1;

    // 0 the text cell, 1 the prediction cell, 2 the close cell, 3 the keys.
    std::int32_t focus_area = 3;
    std::int32_t grid_row = -1;
    std::int32_t grid_column = -1;
    std::int32_t request_row = -1;
    std::int32_t request_column = -1;
    // The column of the row above the keys the text cell was entered at.
    std::int32_t text_cell_column = 0;

    // 0 closed, 1 "Select", "Select All", "Paste", 2 "Copy", "Paste".
    std::int32_t menu_state = 0;
    std::int32_t menu_item = 0;
    bool menu_confirm_released = false;

    Ime::ImeKbLayoutState kb{};
    Ime::ImeKbLayoutState kb_last{};
    std::uint8_t kb_saved_mode = 0;

    Ime::ImePadTimers pad_timers{};
    Ime::ImeShortcutTimers shortcut_timers{};
    Ime::ImeWrapHold wrap_hold{};

    float saved_x = 0.0f;
    float saved_y = 0.0f;
    bool saved_set = false;
    bool dragging = false;
    float drag_x = 0.0f;
    float drag_y = 0.0f;
};

class ImeDialogUi final : public ImGui::Layer, private ImeDialogWindowFields {
public:
    // The default window: draws nothing, registers nothing.
    ImeDialogUi() = default;
    // A window over the dialog's state and status words. It goes on the overlay once it has been
    // moved into its place (so that no frame ever draws a temporary) while the status is Running.
    ImeDialogUi(ImeDialogState* state, std::atomic<OrbisImeDialogStatus>* status,
                std::atomic<OrbisImeDialogEndStatus>* end_status);
    ~ImeDialogUi() override;
    ImeDialogUi(ImeDialogUi&& other) noexcept;
    ImeDialogUi& operator=(ImeDialogUi&& other) noexcept;

    void Draw() override;

    // Writes the text (or the original), publishes the end status and Finished, leaves the
    // overlay. Takes no lock: called from Draw.
    void FinishDialog(OrbisImeDialogEndStatus end, bool restore_original, const char* label);

    static int InputTextCallback(ImGuiInputTextCallbackData* data);

    // The exports hold this while they read or replace the state.
    std::mutex& Mutex() {
        return lock;
    }

private:
    // Off the overlay, the gamepad given back.
    void Leave();
    void TakeFrom(ImeDialogUi& other);
    void DrawWindow();
    void DrawPanel(const Ime::ImePadSnapshot& snapshot, ImVec2 size, double now);
    void DrawTextField(const Ime::ImePanelLayout& layout);
    void DrawMenu(const Ime::ImePanelLayout& layout, bool confirm, bool up, bool down);
    void ChooseMenuItem(int item);
    void HandleKey(int kind, bool from_grid);
    void Accept();
    void Cancel();

    // Editing, in UTF-16 units of the state's text.
    std::int32_t TextUnits() const;
    std::int32_t ByteOfUnit(std::int32_t units) const;
    void Replace(std::int32_t start, std::int32_t end, const char* insert);
    void Insert(const char* text);
    void Backspace();
    void MoveCaret(std::int32_t delta);
    void SetCaret(std::int32_t units);
    void SyncSelectionBytes();
    void EndSelection();

    std::mutex lock;
    bool registered = false;
    bool gamepad_captured = false;
};

} // namespace Libraries::ImeDialog
