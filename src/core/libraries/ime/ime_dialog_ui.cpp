#include "core/libraries/ime/ime_dialog_ui.h"

#include <algorithm>

#include <imgui.h>

#include "common/assert.h"
#include "common/logging/log.h"

namespace Libraries::ImeDialog {

ImeDialogUi::ImeDialogUi(ImeDialogState* state_, std::atomic<OrbisImeDialogStatus>* status_,
                         std::atomic<OrbisImeDialogEndStatus>* end_status_)
    : state(state_), status(status_), end_status(end_status_) {}

ImeDialogUi::~ImeDialogUi() {
    std::scoped_lock guard{lock};
    Leave();
}

ImeDialogUi::ImeDialogUi(ImeDialogUi&& other) noexcept {
    std::scoped_lock guard{lock, other.lock};
    TakeFrom(other);
}

ImeDialogUi& ImeDialogUi::operator=(ImeDialogUi&& other) noexcept {
    if (this != &other) {
        std::scoped_lock guard{lock, other.lock};
        Leave();
        TakeFrom(other);
    }
    return *this;
}

void ImeDialogUi::TakeFrom(ImeDialogUi& other) {
    other.Leave();
    ImeDialogUi fresh;
    // Every field but the lock and the overlay registration, which stay with each object.
    const auto swap_fields = [](ImeDialogUi& a, ImeDialogUi& b) {
        std::swap(a.state, b.state);
        std::swap(a.status, b.status);
        std::swap(a.end_status, b.end_status);
        std::swap(a.first_frame, b.first_frame);
        std::swap(a.accept_armed, b.accept_armed);
        std::swap(a.text_field_active, b.text_field_active);
        std::swap(a.pointer_mode, b.pointer_mode);
        std::swap(a.selecting, b.selecting);
        std::swap(a.focus_text_field, b.focus_text_field);
        std::swap(a.push_caret, b.push_caret);
        std::swap(a.caret_utf16, b.caret_utf16);
        std::swap(a.caret_byte, b.caret_byte);
        std::swap(a.selection_start, b.selection_start);
        std::swap(a.selection_end, b.selection_end);
        std::swap(a.selection_anchor_utf16, b.selection_anchor_utf16);
        std::swap(a.selection_end_utf16, b.selection_end_utf16);
        std::swap(a.focus_area, b.focus_area);
        std::swap(a.grid_row, b.grid_row);
        std::swap(a.grid_column, b.grid_column);
        std::swap(a.text_cell_focus, b.text_cell_focus);
        std::swap(a.menu_state, b.menu_state);
        std::swap(a.menu_item, b.menu_item);
        std::swap(a.menu_confirm_released, b.menu_confirm_released);
        std::swap(a.kb, b.kb);
        std::swap(a.kb_last, b.kb_last);
        std::swap(a.kb_saved_mode, b.kb_saved_mode);
        std::swap(a.saved_x, b.saved_x);
        std::swap(a.saved_y, b.saved_y);
        std::swap(a.saved_set, b.saved_set);
        std::swap(a.drag_x, b.drag_x);
        std::swap(a.drag_y, b.drag_y);
        std::swap(a.drag_set, b.drag_set);
    };
    swap_fields(*this, other);
    swap_fields(other, fresh);
    if (state != nullptr && status != nullptr &&
        status->load(std::memory_order_acquire) == OrbisImeDialogStatus::Running) {
        ImGui::Layer::AddLayer(this);
        registered = true;
        ImGui::Core::AcquireGamepadInputCapture();
        gamepad_captured = true;
    }
}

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
    if (status->load(std::memory_order_acquire) != OrbisImeDialogStatus::Running) {
        Leave();
        return;
    }
    DrawWindow();
    first_frame = false;
}

} // namespace Libraries::ImeDialog

namespace Libraries::ImeDialog {

void ImeDialogUi::DrawWindow() {
    const ImGuiIO& io = ImGui::GetIO();
    ImVec2 size{std::min(640.0f, io.DisplaySize.x), std::min(420.0f, io.DisplaySize.y)};
    ImGui::SetNextWindowSize(size);
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (ImGui::Begin("IME Dialog##ImeDialog", nullptr, 0x9013F)) {
        if (!state->title.empty()) {
            ImGui::TextUnformatted(state->title.data());
        }
    }
    ImGui::End();
}

int ImeDialogUi::InputTextCallback(ImGuiInputTextCallbackData* data) {
    ASSERT(data->UserData != nullptr);
    return 0;
}

} // namespace Libraries::ImeDialog
