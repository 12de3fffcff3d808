/*
 * Runs the error dialog as a small state machine shared by the game's calls and the overlay's
 * drawing. Open stores Running and attaches the window; the OK button or Close stores Finished and
 * takes the window off the overlay; Terminate returns to None. The game learns of the end by
 * polling the status word.
 */
#include "core/libraries/ime/error_dialog.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "common/logging/log.h"
#include "core/libraries/ime/ime_panel_shared.h"
#include "core/libraries/libs.h"
#include "core/libraries/system/commondialog.h"
#include "core/loader/symbols_resolver.h"
#include "core/memory.h"

namespace Libraries::ErrorDialog {

namespace {

using Status = OrbisErrorDialogStatus;
using Libraries::Ime::ImeDrawPanelBackground;

// Declared before the window so that it is destroyed after it: the window's destructor may still
// store Finished here.
std::atomic<Status> g_status{Status::None};
ErrorDialogUi g_window;

} // namespace

ErrorDialogUi::~ErrorDialogUi() {
    std::scoped_lock guard{lock};
    FinishLocked();
}

void ErrorDialogUi::Attach(std::atomic<Status>* new_status, std::string new_message) {
    std::scoped_lock guard{lock};
    // Leaving the overlay and coming back are applied in order: the window is listed once.
    FinishLocked();
    status = new_status;
    message = std::move(new_message);
    // Makes Draw give OK the focus once for this message, not on later frames.
    first_frame = true;
    ImGui::Core::AcquireGamepadInputCapture();
    ImGui::Layer::AddLayer(this);
}

void ErrorDialogUi::Finish() {
    std::scoped_lock guard{lock};
    FinishLocked();
}

// The caller must hold the lock, which is not recursive; Draw and Attach call this instead of
// Finish because they already own it. A null status means detached, so a second call does not
// release the gamepad twice.
void ErrorDialogUi::FinishLocked() {
    if (status == nullptr) {
        return;
    }
    status->store(Status::Finished, std::memory_order_release);
    status = nullptr;
    ImGui::Core::ReleaseGamepadInputCapture();
    ImGui::Layer::RemoveLayer(this);
}

void ErrorDialogUi::Draw() {
    std::scoped_lock guard{lock};
    // Also covers a frame that reaches Draw after the dialog was finished.
    if (status == nullptr || status->load(std::memory_order_acquire) != Status::Running) {
        return;
    }
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 size{std::min(500.0f, io.DisplaySize.x), std::min(300.0f, io.DisplaySize.y)};
    bool pressed = false;
    if (CommonDialog::BeginDialogWindow("Error Dialog##ErrorDialog", size, first_frame)) {
        const ImVec2 window_pos = ImGui::GetWindowPos();
        const ImVec2 window_size = ImGui::GetWindowSize();
        ImeDrawPanelBackground(ImGui::GetWindowDrawList(), window_pos,
                               ImVec2(window_pos.x + window_size.x, window_pos.y + window_size.y),
                               ImGui::GetTime());

        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const ImVec2 cursor = ImGui::GetCursorPos();
        // Set before CalcTextSize, which measures with the current scale; the text would be off
        // centre otherwise.
        ImGui::SetWindowFontScale(1.3f);
        const float wrap = avail.x - 40.0f;
        const ImVec2 text = ImGui::CalcTextSize(message.c_str(), nullptr, false, wrap);
        // Keeps 45 units at the bottom for the button. With 300 available the band is 255, and a
        // text 55 high starts 100 down; a text taller than the band starts at the top.
        const float band = avail.y - 45.0f;
        ImGui::SetCursorPos(ImVec2(cursor.x + (avail.x - text.x) * 0.5f,
                                   cursor.y + std::max(0.0f, (band - text.y) * 0.5f)));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
        ImGui::TextUnformatted(message.c_str(), message.c_str() + message.size());
        ImGui::PopTextWrapPos();
        ImGui::SetWindowFontScale(1.0f);

        const ImVec2 button{100.0f, 30.0f};
        ImGui::SetCursorPos(
            ImVec2((window_size.x - button.x) * 0.5f, window_size.y - button.y - 10.0f));
        pressed = ImGui::Button("OK", button);
        if (first_frame) {
            // The controller's confirm presses OK.
            CommonDialog::FocusLastDialogItem();
        }
    }
    ImGui::End();
    first_frame = false;
    // Acted on only after End, so the ImGui window is closed before the layer is removed.
    if (pressed) {
        FinishLocked();
    }
}

std::int32_t sceErrorDialogInitialize() {
    LOG_DEBUG(Lib_ErrorDialog, "called");
    Status expected = Status::None;
    // Succeeds only from None, so a finished dialog still counts as initialized until Terminate.
    if (!g_status.compare_exchange_strong(expected, Status::Initialized)) {
        return ErrorDialogError::AlreadyInitialized;
    }
    return 0;
}

std::int32_t sceErrorDialogOpen(const OrbisErrorDialogParam* param) {
    LOG_DEBUG(Lib_ErrorDialog, "called");
    const Status status = g_status.load();
    if (status != Status::Initialized && status != Status::Finished) {
        LOG_INFO(Lib_ErrorDialog, "called without initialize");
        return ErrorDialogError::InvalidState;
    }
    // A record the game cannot read is answered like a missing one.
    if (param == nullptr || !Core::GuestCanRead(param, 8)) {
        LOG_DEBUG(Lib_ErrorDialog, "called param:(NULL)");
        return ErrorDialogError::ParamNull;
    }
    // Both fields lie in the 8 bytes checked above, and each is read once.
    const std::int32_t size = param->size;
    const std::uint32_t code = param->errorCode;
    LOG_DEBUG(Lib_ErrorDialog, "called param->errorCode = {:#x}", code);
    if (size != static_cast<std::int32_t>(sizeof(OrbisErrorDialogParam))) {
        // The code sits where every size puts it: the player still learns it, and a game
        // waiting for the dialog to finish is not left waiting.
        LOG_WARNING(Lib_ErrorDialog, "param->size = {} is not {}, showing the code anyway", size,
                    sizeof(OrbisErrorDialogParam));
    }
    // Stored first because Draw skips any other status. A code of 31 is shown as 0X1F.
    g_status.store(Status::Running);
    g_window.Attach(&g_status, fmt::format("An error has occurred. \nCode: {:#X}", code));
    return 0;
}

LIB_STUB_LOGGED(Lib_ErrorDialog, sceErrorDialogOpenDetail, (const void*), "(STUBBED) called")

LIB_STUB_LOGGED(Lib_ErrorDialog, sceErrorDialogOpenWithReport, (const void*), "(STUBBED) called")

std::int32_t sceErrorDialogClose() {
    LOG_DEBUG(Lib_ErrorDialog, "called");
    if (g_status.load() != Status::Running) {
        return ErrorDialogError::NotRunning;
    }
    // If OK was pressed since the check above, this does nothing and Close still succeeds.
    g_window.Finish();
    return 0;
}

OrbisErrorDialogStatus sceErrorDialogGetStatus() {
    return g_status.load();
}

// Same answer as GetStatus: the change to Finished happens in Draw or Close, not by polling.
OrbisErrorDialogStatus sceErrorDialogUpdateStatus() {
    return g_status.load();
}

std::int32_t sceErrorDialogTerminate() {
    LOG_DEBUG(Lib_ErrorDialog, "called");
    // Closed first, so the window is detached before the status returns to None.
    if (g_status.load() == Status::Running) {
        sceErrorDialogClose();
    }
    if (g_status.exchange(Status::None) == Status::None) {
        return ErrorDialogError::NotInitialized;
    }
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceErrorDialog"};
    add("ekXHb1kDBl0", sceErrorDialogClose);
    add("t2FvHRXzgqk", sceErrorDialogGetStatus);
    add("I88KChlynSs", sceErrorDialogInitialize);
    add("M2ZF-ClLhgY", sceErrorDialogOpen);
    add("jrpnVQfJYgQ", sceErrorDialogOpenDetail);
    add("wktCiyWoDTI", sceErrorDialogOpenWithReport);
    add("9XAxK2PMwk8", sceErrorDialogTerminate);
    add("WWiGuh9XfgQ", sceErrorDialogUpdateStatus);
}

} // namespace Libraries::ErrorDialog
