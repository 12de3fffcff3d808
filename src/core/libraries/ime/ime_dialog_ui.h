// The text-input dialog's overlay window: title, text field, the cells above the keys and the
// on-screen keyboard, steered by the controller, the mouse and the host keyboard. It edits the
// dialog's state, writes every change into the game's buffer at once, and ends the dialog with
// Ok or UserCanceled. While shown it is on the overlay and holds the gamepad.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/libraries/ime/ime_dialog_state.h"
#include "imgui/renderer/imgui_core.h"

struct ImGuiInputTextCallbackData;

namespace Libraries::ImeDialog {

class ImeDialogUi final : public ImGui::Layer {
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

    std::mutex lock;
    ImeDialogState* state = nullptr;
    std::atomic<OrbisImeDialogStatus>* status = nullptr;
    std::atomic<OrbisImeDialogEndStatus>* end_status = nullptr;
    bool registered = false;
    bool gamepad_captured = false;

    bool first_frame = true;
    bool accept_armed = false;
    bool text_field_active = false;
    bool pointer_mode = false;
    bool selecting = false;
    bool focus_text_field = false;
    bool push_caret = false;

    std::int32_t caret_utf16 = 0;
    std::int32_t caret_byte = 0;
    std::int32_t selection_start = 0;
    std::int32_t selection_end = 0;
    std::int32_t selection_anchor_utf16 = -1;
    std::int32_t selection_end_utf16 = -1;

    std::int32_t focus_area = 3;
    std::int32_t grid_row = -1;
    std::int32_t grid_column = -1;
    std::int32_t text_cell_focus = 0;

    std::int32_t menu_state = 0;
    std::int32_t menu_item = 0;
    bool menu_confirm_released = false;

    Ime::ImeKbLayoutState kb{};
    Ime::ImeKbLayoutState kb_last{};
    std::uint8_t kb_saved_mode = 0;

    float saved_x = 0.0f;
    float saved_y = 0.0f;
    bool saved_set = false;
    float drag_x = 0.0f;
    float drag_y = 0.0f;
    bool drag_set = false;
};

} // namespace Libraries::ImeDialog
