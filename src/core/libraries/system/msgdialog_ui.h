// One message dialog as the overlay draws it: its state (a text with buttons, a progress bar or
// a fixed system message), the window that draws it every overlay frame and turns a chosen
// button into the dialog's result and status, and the blocking message the system itself shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <variant>

#include "core/libraries/system/commondialog.h"
#include "imgui/renderer/imgui_core.h"

namespace Libraries::MsgDialog {

enum class MsgDialogMode : std::uint32_t {
    USER_MSG = 1,
    PROGRESS_BAR = 2,
    SYSTEM_MSG = 3,
};

constexpr std::uint32_t MaxButtonType = 9;
constexpr std::uint32_t MaxSystemMessageType = 5;
// Button type whose two labels the game gives.
constexpr std::uint32_t ButtonTypeTwoCustom = 9;

struct MsgDialogParam;

struct MsgDialogResult {
    std::int32_t mode;
    std::int32_t result;
    std::uint32_t buttonId;
    std::uint8_t reserved[32];
};
static_assert(sizeof(MsgDialogResult) == 44);

class MsgDialogState {
public:
    struct UserState {
        std::uint32_t buttonType = 0;
        std::string msg;
        std::string button1; // type 9 only
        std::string button2;
    };
    struct ProgressState {
        std::uint32_t barType = 0;
        std::string msg;
        std::uint32_t progress = 0;
    };
    struct SystemState {
        std::uint32_t sysMsgType = 0;
    };
    using Data = std::variant<std::monostate, UserState, ProgressState, SystemState>;

    MsgDialogState() = default;
    // The record must have passed Validate.
    explicit MsgDialogState(const MsgDialogParam& param);
    explicit MsgDialogState(UserState state);
    explicit MsgDialogState(ProgressState state);
    explicit MsgDialogState(SystemState state);
    MsgDialogState(MsgDialogState&& other) noexcept;
    MsgDialogState& operator=(MsgDialogState&& other) noexcept;

    MsgDialogMode GetMode() const;
    // A copy for one frame: the game may change the bar while it is drawn.
    Data Snapshot() const;
    // Progress-bar changes; false when the dialog shows no progress bar.
    bool AddProgress(std::uint32_t delta);
    bool SetProgress(std::uint32_t value);
    bool SetProgressMsg(std::string msg);

private:
    // Applies `change` to the bar under the lock; false without one.
    template <typename Change>
    bool ChangeProgress(Change change);

    mutable std::mutex lock;
    MsgDialogMode mode = MsgDialogMode::USER_MSG;
    Data data;
};

// The window; one per dialog library, living as long as the process.
class MsgDialogUi final : public ImGui::Layer {
public:
    MsgDialogUi() = default;
    // Finishes a dialog still shown and leaves the overlay.
    ~MsgDialogUi() override;

    // Shows `state` until a button or Finish ends it. A dialog still shown is finished first
    // with no button. `status` must already hold RUNNING.
    void Bind(MsgDialogState* state, std::atomic<CommonDialog::Status>* status,
              MsgDialogResult* result);
    // Writes the result, then FINISHED, unbinds and leaves the overlay; nothing when unbound.
    void Finish(std::uint32_t button_id, CommonDialog::Result result);

    void Draw() override;

private:
    void FinishLocked(std::uint32_t button_id, CommonDialog::Result result);
    void DrawUser(const MsgDialogState::UserState& user);
    void DrawProgress(const MsgDialogState::ProgressState& progress);
    void DrawSystem(const MsgDialogState::SystemState& system);

    // Serialises the game's Close with a button pressed in the frame being drawn.
    std::mutex lock;
    bool first_render = false;
    MsgDialogState* state = nullptr;
    std::atomic<CommonDialog::Status>* status = nullptr;
    MsgDialogResult* result = nullptr;
};

// Whether a message put on the overlay now reaches the player: the overlay is up and the game
// has shown a picture for it to be drawn over.
bool PictureShown();

// Shows the system's own message, apart from the game's dialog. With `block` the calling thread
// waits until the player has answered; never call it so from the thread that draws the overlay.
// Without a shown picture nobody could answer: a blocking call then returns at once, logging the
// message.
MsgDialogResult ShowMsgDialog(MsgDialogState state, bool block);

} // namespace Libraries::MsgDialog
