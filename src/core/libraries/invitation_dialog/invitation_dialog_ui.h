// The invitation dialog's overlay window: it lists the friends to pick or the invitations to
// answer, runs a send or an accept on a worker of its own and finishes the dialog.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/libraries/invitation_dialog/invitation_dialog.h"
#include "imgui/renderer/imgui_core.h"

namespace Libraries::InvitationDialog {

class InvitationDialogUi final : public ImGui::Layer {
public:
    // The outcome of one send, shared with its worker, which sets `done` last.
    struct PendingSend {
        std::atomic<bool> done{false};
        bool ok = false;
        std::vector<std::string> recipients;
        std::vector<std::uint64_t> accountIds;
    };
    struct PendingAccept {
        std::atomic<bool> done{false};
        bool ok = false;
        std::string invitationId;
    };

    InvitationDialogUi() = default;
    // Attached to the dialog; it joins the overlay once moved into the library's one window.
    InvitationDialogUi(std::atomic<CommonDialog::Status>* status, InvitationDialogState* state);
    // Takes over the other's dialog and pending records, leaving it detached; joins the overlay
    // when the dialog is running.
    InvitationDialogUi& operator=(InvitationDialogUi&& other);
    ~InvitationDialogUi() override;

    // Writes the result, then FINISHED, detaches and leaves the overlay.
    void Finish(CommonDialog::Result result);
    void Draw() override;

private:
    void FinishLocked(CommonDialog::Result result);
    bool Attached() const;
    void DrawSend(float width);
    void DrawReceive(float width);
    void StartSend();
    void StartAccept();
    void Decline();
    // Drops the invitation with this id; the dialog ends (cancelled) when none is left.
    bool RemoveInvitation(const std::string& invitation_id);

    // A game thread's Close and a new open meet a frame being drawn here.
    std::mutex lock;
    bool firstRender = false;
    std::atomic<CommonDialog::Status>* status = nullptr;
    InvitationDialogState* state = nullptr;
    std::shared_ptr<PendingAccept> pendingAccept;
    std::shared_ptr<PendingSend> pendingSend;
};

} // namespace Libraries::InvitationDialog
