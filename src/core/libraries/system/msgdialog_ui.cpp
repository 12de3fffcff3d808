/*
 * Draws a message dialog on the overlay and turns the player's choice into a result. A
 * MsgDialogState keeps its own copy of the request behind a lock; a MsgDialogUi is bound to a
 * state, a status and a result, draws from a snapshot of the state each frame, and on a button
 * writes the result, then FINISHED, and lets go of all three. The window's lock is taken before
 * the state's, never the other way round. ShowMsgDialog runs a separate dialog of the same kind
 * for the system's own messages and can wait for its answer.
 */
#include "core/libraries/system/msgdialog_ui.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "common/logging/log.h"
#include "core/devtools/run_state.h"
#include "core/language/language.h"
#include "core/libraries/system/msgdialog.h"
#include "sdl_window/imgui_platform.h"

namespace Libraries::MsgDialog {

using CommonDialog::Result;
using CommonDialog::Status;

namespace {

// Longest text taken from the game; its strings end in a NUL somewhere before this.
constexpr std::size_t MaxGuestText = 64 * 1024;

// Reads at most 65,536 bytes, so a text with no NUL before that is cut there. The pointer must not
// be null.
std::string GuestString(const char* text) {
    return std::string(text, ::strnlen(text, MaxGuestText));
}

constexpr float ButtonWidth = 100.0f;
constexpr float ButtonHeight = 30.0f;
constexpr float ButtonsFromBottom = 40.0f;
const ImVec2 ButtonSize{ButtonWidth, ButtonHeight};

// One button type's layout; the type is the index into the table below. `count` decides which
// labels are used: 0 draws no button, 1 only the first.
struct ButtonRow {
    int count;
    const char* first;
    const char* second;
    // Which of the two has the focus when the dialog first shows.
    bool second_focused;
    // The second button cancels; else it answers OK as button 2.
    bool second_cancels;
};

// The labels and system texts are the console's own, shown in the player's language; the
// game's message and labels are shown as the game wrote them.
constexpr std::array<ButtonRow, MaxButtonType + 1> ButtonRows{{
    {1, Orvane::Language::Key("OK"), "", false, false},
    {2, Orvane::Language::Key("Yes"), Orvane::Language::Key("No"), false, false},
    {0, "", "", false, false},
    {2, Orvane::Language::Key("OK"), Orvane::Language::Key("Cancel"), false, true},
    {0, "", "", false, false},
    {1, Orvane::Language::Key("Wait"), "", false, false},
    {2, Orvane::Language::Key("Wait"), Orvane::Language::Key("Cancel"), false, true},
    {2, Orvane::Language::Key("Yes"), Orvane::Language::Key("No"), true, false},
    {2, Orvane::Language::Key("OK"), Orvane::Language::Key("Cancel"), true, true},
    {2, "", "", true, false}, // the game's own labels
}};

// Indexed by the system message type. The empty entry holds the place of type 3, so that "Camera
// not connected." stays at 4.
constexpr std::array<const char*, MaxSystemMessageType + 1> SystemTexts{
    Orvane::Language::Key("No product available in the store."),
    Orvane::Language::Key("PSN chat restriction."),
    Orvane::Language::Key("User-generated Media restriction"),
    "",
    Orvane::Language::Key("Camera not connected."),
    Orvane::Language::Key("Warning: profile picture and name are not set"),
};

// For the log line of ShowMsgDialog. A system message or an empty state gives an empty string.
std::string MessageOf(const MsgDialogState& state) {
    const MsgDialogState::Data data = state.Snapshot();
    if (const auto* user = std::get_if<MsgDialogState::UserState>(&data)) {
        return user->msg;
    }
    if (const auto* bar = std::get_if<MsgDialogState::ProgressState>(&data)) {
        return bar->msg;
    }
    return {};
}

// This key does not choose a button; it puts the focus back on the default one.
bool BackToDefault() {
    return Frontend::ImGuiPlatform::IsKeyPressed(Frontend::ImGuiPlatform::Key::GamepadFaceRight);
}

} // namespace

MsgDialogState::MsgDialogState(const MsgDialogParam& param) : mode(param.mode) {
    switch (param.mode) {
    case MsgDialogMode::USER_MSG: {
        UserState user;
        user.buttonType = param.userMsgParam->buttonType;
        user.msg = GuestString(param.userMsgParam->msg);
        // For the other types buttonsParam may be null, as Validate asks for it only with type 9.
        if (user.buttonType == ButtonTypeTwoCustom) {
            user.button1 = GuestString(param.userMsgParam->buttonsParam->msg1);
            user.button2 = GuestString(param.userMsgParam->buttonsParam->msg2);
        }
        data = std::move(user);
        break;
    }
    case MsgDialogMode::PROGRESS_BAR:
        data = ProgressState{param.progBarParam->barType, GuestString(param.progBarParam->msg), 0};
        break;
    case MsgDialogMode::SYSTEM_MSG:
        data = SystemState{param.sysMsgParam->sysMsgType};
        break;
    }
}

MsgDialogState::MsgDialogState(UserState state)
    : mode(MsgDialogMode::USER_MSG), data(std::move(state)) {}
MsgDialogState::MsgDialogState(ProgressState state)
    : mode(MsgDialogMode::PROGRESS_BAR), data(std::move(state)) {}
MsgDialogState::MsgDialogState(SystemState state)
    : mode(MsgDialogMode::SYSTEM_MSG), data(std::move(state)) {}

// Written by hand because a mutex cannot be moved: each object keeps its own. Only the source is
// locked, as no other thread can know the new object yet.
MsgDialogState::MsgDialogState(MsgDialogState&& other) noexcept {
    std::scoped_lock guard{other.lock};
    mode = other.mode;
    data = std::move(other.data);
}

MsgDialogState& MsgDialogState::operator=(MsgDialogState&& other) noexcept {
    // Locking one mutex twice is undefined, so self-assignment is left out. scoped_lock takes the
    // two locks without deadlock even when two threads assign in opposite directions.
    if (this != &other) {
        std::scoped_lock guard{lock, other.lock};
        mode = other.mode;
        data = std::move(other.data);
    }
    return *this;
}

MsgDialogMode MsgDialogState::GetMode() const {
    std::scoped_lock guard{lock};
    return mode;
}

MsgDialogState::Data MsgDialogState::Snapshot() const {
    std::scoped_lock guard{lock};
    return data;
}

template <typename Change>
bool MsgDialogState::ChangeProgress(Change change) {
    std::scoped_lock guard{lock};
    // The kind of dialog is tested under the same lock as the change, so an assignment from
    // another thread cannot replace the bar in between.
    auto* bar = std::get_if<ProgressState>(&data);
    if (bar == nullptr) {
        return false;
    }
    change(*bar);
    return true;
}

// Nothing caps the sum at 100: 90 plus 20 is stored as 110, and 4294967295 plus 2 as 1.
bool MsgDialogState::AddProgress(std::uint32_t delta) {
    // Wraps like the console's counter.
    return ChangeProgress([delta](ProgressState& bar) { bar.progress += delta; });
}

bool MsgDialogState::SetProgress(std::uint32_t value) {
    return ChangeProgress([value](ProgressState& bar) { bar.progress = value; });
}

bool MsgDialogState::SetProgressMsg(std::string msg) {
    return ChangeProgress([&msg](ProgressState& bar) { bar.msg = std::move(msg); });
}

MsgDialogUi::~MsgDialogUi() {
    std::scoped_lock guard{lock};
    FinishLocked(0, Result::OK);
}

// The pointers are borrowed: all three objects must live until the dialog is finished.
void MsgDialogUi::Bind(MsgDialogState* new_state, std::atomic<Status>* new_status,
                       MsgDialogResult* new_result) {
    std::scoped_lock guard{lock};
    // Finishing removes the window, the add below puts it back: the overlay applies both in
    // order, so the window is listed once.
    FinishLocked(0, Result::OK);
    state = new_state;
    status = new_status;
    result = new_result;
    if (status != nullptr && status->load() == Status::RUNNING) {
        first_render = true;
        ImGui::Layer::AddLayer(this);
    }
}

void MsgDialogUi::Finish(std::uint32_t button_id, Result answer) {
    std::scoped_lock guard{lock};
    FinishLocked(button_id, answer);
}

// The caller must hold `lock`. The drawing methods run under Draw's lock and so call this, not
// Finish, which would lock the same mutex again.
void MsgDialogUi::FinishLocked(std::uint32_t button_id, Result answer) {
    // The first answer stands: a Close after a button press, or the reverse, ends here.
    if (state == nullptr && status == nullptr && result == nullptr) {
        return;
    }
    if (result != nullptr) {
        result->result = static_cast<std::int32_t>(answer);
        result->buttonId = button_id;
    }
    if (status != nullptr) {
        // The release store comes after the result is written, so a thread that loads FINISHED
        // with acquire also sees the result.
        status->store(Status::FINISHED, std::memory_order_release);
    }
    // The rest of a frame that ends the dialog draws from Draw's snapshot, so the cleared pointers
    // are not read again.
    state = nullptr;
    status = nullptr;
    result = nullptr;
    ImGui::Layer::RemoveLayer(this);
}

void MsgDialogUi::Draw() {
    std::scoped_lock guard{lock};
    // A frame that waited for the lock while Finish ran finds the pointers already null.
    if (status == nullptr || status->load() != Status::RUNNING) {
        return;
    }
    const MsgDialogState::Data data = state->Snapshot();

    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 window_size{std::min(io.DisplaySize.x, 500.0f),
                             std::min(io.DisplaySize.y, 300.0f)};
    ImGui::GetCurrentContext()->NavDisableHighlight = false;
    if (CommonDialog::BeginDialogWindow("Message Dialog##MessageDialog", window_size,
                                        first_render)) {
        if (const auto* user = std::get_if<MsgDialogState::UserState>(&data)) {
            DrawUser(*user);
        } else if (const auto* bar = std::get_if<MsgDialogState::ProgressState>(&data)) {
            DrawProgress(*bar);
        } else if (const auto* system = std::get_if<MsgDialogState::SystemState>(&data)) {
            DrawSystem(*system);
        }
    }
    // ImGui wants End for each Begin, whatever Begin answered, so this stands outside the
    // condition.
    ImGui::End();
    first_render = false;
}

void MsgDialogUi::DrawUser(const MsgDialogState::UserState& user) {
    const ImVec2 window_size = ImGui::GetWindowSize();
    if (!user.msg.empty()) {
        CommonDialog::DrawDialogText(user.msg, 45.0f);
    }
    // A state built directly has not passed Validate, so a larger type is held to the last row.
    const ButtonRow& row = ButtonRows[std::min(user.buttonType, MaxButtonType)];
    const bool custom = user.buttonType == ButtonTypeTwoCustom;
    const std::string first = custom ? user.button1 : Orvane::Language::Translate(row.first);
    const std::string second = custom ? user.button2 : Orvane::Language::Translate(row.second);
    const bool refocus = first_render || BackToDefault();

    // Centres the row by counting 100 for each button: in a window 500 wide, two buttons start at
    // 250 - 100 = 150 and one at 200. The gap between them is not counted.
    ImGui::SetCursorPos(ImVec2(window_size.x * 0.5f - 50.0f * static_cast<float>(row.count),
                               window_size.y - ButtonsFromBottom));
    ImGui::BeginGroup();
    // The second button is drawn first and so stands on the left.
    if (row.count == 2) {
        // ImGui makes a widget's id from its label; the pushed number keeps the two buttons apart
        // when the game gives both the same text.
        ImGui::PushID(2);
        if (ImGui::Button(second.c_str(), ButtonSize)) {
            // The Cancel of an OK/Cancel dialog answers button 0 with USER_CANCELED, the No of a
            // Yes/No dialog button 2 with OK.
            if (row.second_cancels) {
                FinishLocked(0, Result::USER_CANCELED);
            } else {
                FinishLocked(2, Result::OK);
            }
        }
        if (row.second_focused && refocus) {
            CommonDialog::FocusLastDialogItem();
        }
        ImGui::PopID();
        ImGui::SameLine(0.0f, -1.0f);
    }
    if (row.count >= 1) {
        ImGui::PushID(1);
        if (ImGui::Button(first.c_str(), ButtonSize)) {
            FinishLocked(1, Result::OK);
        }
        if (!row.second_focused && refocus) {
            CommonDialog::FocusLastDialogItem();
        }
        ImGui::PopID();
        ImGui::SameLine(0.0f, -1.0f);
    }
    ImGui::EndGroup();
}

void MsgDialogUi::DrawProgress(const MsgDialogState::ProgressState& bar) {
    CommonDialog::DrawDialogText(bar.msg, 0.0f);
    const ImVec2 window_size = ImGui::GetWindowSize();
    ImGui::SetCursorPos(ImVec2(window_size.x * 0.1f, window_size.y - ButtonsFromBottom));
    const bool cancel = bar.barType == 1;
    // Bar type 1 gives up 90 of the width to its Cancel button: in a window 500 wide the bar is
    // 400 without it and 310 with it.
    const float width = window_size.x * 0.8f - (cancel ? 90.0f : 0.0f);
    ImGui::BeginGroup();
    // Progress counts in percent, so 45 fills 0.45 of the bar.
    ImGui::ProgressBar(static_cast<float>(bar.progress) / 100.0f, ImVec2(width, ButtonHeight));
    if (cancel) {
        ImGui::SameLine(0.0f, -1.0f);
        if (ImGui::Button(Orvane::Language::Translate("Cancel").c_str(), ButtonSize)) {
            FinishLocked(0, Result::USER_CANCELED);
        }
        if (first_render) {
            CommonDialog::FocusLastDialogItem();
        }
    }
    ImGui::EndGroup();
}

void MsgDialogUi::DrawSystem(const MsgDialogState::SystemState& system) {
    const char* text = SystemTexts[std::min(system.sysMsgType, MaxSystemMessageType)];
    CommonDialog::DrawDialogText(Orvane::Language::Translate(text), 0.0f);
    const ImVec2 window_size = ImGui::GetWindowSize();
    ImGui::SetCursorPos(ImVec2(window_size.x * 0.5f - 50.0f, window_size.y - ButtonsFromBottom));
    if (ImGui::Button(Orvane::Language::Translate("OK").c_str(), ButtonSize)) {
        FinishLocked(1, Result::OK);
    }
    if (first_render) {
        CommonDialog::FocusLastDialogItem();
    }
}

bool PictureShown() {
    return ImGui::Core::IsInitialized() &&
           Core::Devtools::RunState::Instance().frame_count.load(std::memory_order_relaxed) > 0;
}

MsgDialogResult ShowMsgDialog(MsgDialogState state, bool block) {
    struct Own {
        std::atomic<Status> status{Status::NONE};
        MsgDialogResult result{};
        MsgDialogState state;
        MsgDialogUi dialog;
    };
    // Never destroyed, like the game's dialog: the overlay may list it until the process ends.
    if (block && !PictureShown()) {
        LOG_ERROR(Lib_MsgDlg, "No picture to show the message on: {}", MessageOf(state));
        return MsgDialogResult{};
    }
    static Own* const own = new Own();
    static std::mutex calls;
    std::unique_lock guard{calls};
    // Needed although Bind also finishes an old dialog: Bind would store FINISHED over the RUNNING
    // set below and then not list the window.
    own->dialog.Finish(0, Result::OK);
    own->status.store(Status::RUNNING);
    own->state = std::move(state);
    own->dialog.Bind(&own->state, &own->status, &own->result);
    if (block) {
        // Held during the wait, the lock would keep other threads' messages out until the player
        // answers.
        guard.unlock();
        while (own->status.load(std::memory_order_acquire) == Status::RUNNING) {
            timespec wait{0, 100'000'000};
            // A signal ends nanosleep early and leaves the remaining time in `wait`, so the loop
            // sleeps only the rest of the 100 ms.
            while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
            }
        }
        guard.lock();
    }
    // Without `block` the message is usually still open here, so the record is not yet its answer.
    return own->result;
}

} // namespace Libraries::MsgDialog
