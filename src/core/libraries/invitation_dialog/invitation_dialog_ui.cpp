/*
 * Draws the invitation window and turns the player's choice into the dialog's result. Draw runs
 * under the window's lock, first collects the outcome of a finished worker and then shows the send
 * or the receive page. Send and accept run on detached threads that work on copies and a shared
 * pending record, so the network call holds neither the lock nor the dialog state. FinishLocked
 * ends the dialog and clears the state pointer, so code that may follow it has to leave the state
 * alone.
 */
#include "core/libraries/invitation_dialog/invitation_dialog_ui.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "common/logging/log.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "imgui/renderer/nav_focus.h"

namespace Libraries::InvitationDialog {

using CommonDialog::Result;
using CommonDialog::Status;

namespace {

// Three buttons of this width plus two gaps of 10 take 410, which the x offsets in DrawReceive
// rely on. DrawSend places two with a gap of 20.
const ImVec2 ButtonSize{130.0f, 30.0f};
constexpr float ButtonsFromBottom = 40.0f;

// Changes ASCII letters only and leaves other bytes as they are, so multi-byte UTF-8 text stays
// intact and the locale plays no part.
std::string Lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Slow swings of the four corner greys, all opaque.
void DrawBackground() {
    // The cosine moves swing between about -0.7937 and 0.7937, whose cubes are about -0.5 and 0.5,
    // so p runs from 0 to 1. Cubing makes the colours linger near the middle. One full cycle takes
    // 2 * pi * 1.5, about 9.4 seconds.
    const double t = ImGui::GetTime();
    const double swing = (std::cos(t / 1.5) + 1.0) / 2.0 * 1.587401 - 0.7937;
    const double p = swing * swing * swing + 0.5;
    const auto grey = [](double level) {
        const auto g = static_cast<int>(level);
        return IM_COL32(g, g, g, 255);
    };
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    // Corners go clockwise from the upper left. As p goes from 0 to 1 they run from 19 to 5, 0 to
    // 7, 3 to 39 and 5 to 0.
    ImGui::GetWindowDrawList()->AddRectFilledMultiColor(
        min, ImVec2(min.x + size.x, min.y + size.y), grey(19 - 14 * p), grey(7 * p),
        grey(3 + 36 * p), grey(5 - 5 * p));
}

// Measured from the window's bottom edge: in a window 320 high a button starts at 280 and ends at
// 310, whatever the text above it takes up.
void PlaceButton(float x) {
    ImGui::SetCursorPos(ImVec2(x, ImGui::GetWindowHeight() - ButtonsFromBottom));
}

} // namespace

InvitationDialogUi::InvitationDialogUi(std::atomic<Status>* status_, InvitationDialogState* state_)
    : status{status_}, state{state_} {
    // The window joins the overlay when it is installed as the library's one window (move
    // assignment): this object may be a temporary, which must never be drawn.
}

InvitationDialogUi& InvitationDialogUi::operator=(InvitationDialogUi&& other) {
    if (this == &other) {
        return *this;
    }
    // Both mutexes are taken in one step, which avoids a deadlock if two threads lock the pair in
    // opposite order.
    std::scoped_lock guard{lock, other.lock};
    // The other object must end up detached: its destructor calls Finish, which would otherwise
    // mark the dialog just taken over as FINISHED.
    firstRender = std::exchange(other.firstRender, false);
    status = std::exchange(other.status, nullptr);
    state = std::exchange(other.state, nullptr);
    // This also replaces any record left from an earlier dialog, so a late worker of that one
    // cannot finish the new one.
    pendingAccept = std::move(other.pendingAccept);
    pendingSend = std::move(other.pendingSend);
    other.pendingAccept.reset();
    other.pendingSend.reset();
    if (status != nullptr && status->load(std::memory_order_acquire) == Status::RUNNING) {
        firstRender = true;
        AddLayer(this);
    }
    return *this;
}

InvitationDialogUi::~InvitationDialogUi() {
    Finish(Result::OK);
    // Drops this window's share only. A worker still running holds its own pointer and writes its
    // outcome into a record that nobody reads any more.
    pendingAccept.reset();
    pendingSend.reset();
}

// For callers that do not hold the lock. Code reached from Draw must use FinishLocked, because
// std::mutex cannot be locked twice by one thread.
void InvitationDialogUi::Finish(Result result) {
    std::scoped_lock guard{lock};
    FinishLocked(result);
}

// Needs the lock held. After the first call both pointers are null, so a further call, such as the
// one from the destructor, changes neither result nor status.
void InvitationDialogUi::FinishLocked(Result result) {
    if (state != nullptr) {
        state->result = result;
    }
    if (status != nullptr) {
        // Published after the result and the sent lists.
        status->store(Status::FINISHED, std::memory_order_release);
    }
    status = nullptr;
    state = nullptr;
    RemoveLayer(this);
}

// The status counts as well as the pointers, so a dialog that is no longer RUNNING is not drawn
// even while the window still points at it.
bool InvitationDialogUi::Attached() const {
    return status != nullptr && state != nullptr &&
           status->load(std::memory_order_acquire) == Status::RUNNING;
}

// Searches by id, not by row, because the player can select another row while an accept is
// running. Returns true when the dialog has ended, and then state is null.
bool InvitationDialogUi::RemoveInvitation(const std::string& invitation_id) {
    auto& list = state->invitations;
    const auto it = std::find_if(list.begin(), list.end(), [&](const Np::SessionInvitation& i) {
        return i.invitation_id == invitation_id;
    });
    if (it != list.end()) {
        list.erase(it);
    }
    state->selectedInvitation = list.empty() ? -1 : 0;
    if (list.empty()) {
        FinishLocked(Result::USER_CANCELED);
        return true;
    }
    return false;
}

void InvitationDialogUi::Draw() {
    std::scoped_lock guard{lock};
    // The acquire load pairs with the worker's release store, so ok is read only after the worker
    // has written it.
    if (pendingAccept && pendingAccept->done.load(std::memory_order_acquire)) {
        const bool ok = pendingAccept->ok;
        const std::string id = pendingAccept->invitationId;
        pendingAccept.reset();
        // The dialog may have been closed while the worker ran; its outcome is then dropped.
        if (Attached()) {
            if (ok) {
                FinishLocked(Result::OK);
                return;
            }
            // A failed accept removes that invitation. With two listed, one remains, becomes the
            // selection and is drawn in this same frame.
            if (RemoveInvitation(id)) {
                return;
            }
        }
    }
    if (pendingSend && pendingSend->done.load(std::memory_order_acquire)) {
        const std::shared_ptr<PendingSend> send = std::move(pendingSend);
        pendingSend.reset();
        if (Attached()) {
            if (send->ok) {
                // The lists must be filled before FinishLocked, which publishes FINISHED and
                // clears state.
                state->sentOnlineIds = send->recipients;
                state->sentAccountIds = send->accountIds;
            }
            // A failed send still ends the dialog, with nobody invited.
            FinishLocked(Result::OK);
            return;
        }
    }
    if (!Attached()) {
        return;
    }

    const ImGuiIO& io = ImGui::GetIO();
    ImGui::GetCurrentContext()->NavDisableHighlight = false;
    if (CommonDialog::BeginDialogWindow(
            "Invitation Dialog##InvitationDialog",
            ImVec2(std::min(500.0f, io.DisplaySize.x), std::min(320.0f, io.DisplaySize.y)),
            firstRender)) {
        DrawBackground();
        const float width = ImGui::GetWindowWidth();
        ImGui::SetWindowFontScale(1.3f);
        ImGui::TextUnformatted(state->mode == ModeSend ? "Send Invitation" : "Invitations");
        ImGui::SetWindowFontScale(1.0f);
        ImGui::Separator();
        ImGui::Spacing();
        if (state->mode == ModeSend) {
            DrawSend(width);
        } else {
            DrawReceive(width);
        }
    }
    // Called whether or not the window's contents were drawn, as Dear ImGui requires. A button may
    // have ended the dialog by now, so state can be null here.
    ImGui::End();
    firstRender = false;
}

void InvitationDialogUi::DrawSend(float width) {
    if (!state->sessionId.empty()) {
        ImGui::TextWrapped("Session: %s", state->sessionId.c_str());
    }
    if (state->userSelect) {
        ImGui::TextWrapped("Select friends to invite:");
        // Asked for again on each frame, so a friend's online mark follows the handler's current
        // list.
        const Np::FriendList friends = Np::NpHandler::Instance().GetFriendList(state->userId);
        if (friends.friends.empty()) {
            ImGui::TextDisabled("No friends available. Add friends from the friends overlay.");
        } else {
            ImGui::SetNextItemWidth(-FLT_MIN);
            ImGui::InputTextWithHint("##invitation_friend_filter", "Search friends",
                                     state->friendFilter, sizeof(state->friendFilter));
            const std::string filter = Lowered(
                std::string(state->friendFilter, strnlen(state->friendFilter,
                                                         sizeof(state->friendFilter))));
            ImGui::BeginChild("##invitation_friends", ImVec2(0.0f, 120.0f), true);
            auto& selected = state->selectedOnlineIds;
            for (const auto& one : friends.friends) {
                // The filter hides rows without unticking them: a friend ticked earlier stays in
                // selectedOnlineIds and is still invited.
                if (!filter.empty() && Lowered(one.npid).find(filter) == std::string::npos) {
                    continue;
                }
                // Ties the row's widget ids to the friend rather than to a position that shifts
                // with the filter.
                ImGui::PushID(one.npid.c_str());
                const auto listed = std::find(selected.begin(), selected.end(), one.npid);
                bool ticked = listed != selected.end();
                const std::string label = one.npid + (one.online ? " (online)" : " (offline)");
                if (ImGui::Checkbox(label.c_str(), &ticked)) {
                    // Looking the name up first keeps it from being listed twice. The iterator is
                    // found anew for each row, since adding or erasing invalidates it.
                    if (ticked && listed == selected.end()) {
                        selected.push_back(one.npid);
                    } else if (!ticked && listed != selected.end()) {
                        selected.erase(listed);
                    }
                }
                ImGui::PopID();
            }
            ImGui::EndChild();
        }
    }
    if (!state->userMessage.empty()) {
        ImGui::Spacing();
        ImGui::TextWrapped("Message: %s", state->userMessage.c_str());
    }

    // Read once before the buttons, as StartSend sets pendingSend in the middle of this frame; the
    // new label and the disabled buttons appear on the next one.
    const bool sending = pendingSend != nullptr;
    const bool focus = firstRender;
    PlaceButton(width / 2 - 140);
    // When the player picks, at least one friend must be ticked before Send is enabled.
    ImGui::BeginDisabled(sending || (state->userSelect && state->selectedOnlineIds.empty()));
    if (ImGui::Button(sending ? "Sending...##InvitationSend" : "Send##InvitationSend",
                      ButtonSize)) {
        StartSend();
    }
    ImGui::EndDisabled();
    if (focus) {
        ImGui::NavFocusLastItem();
    }
    ImGui::SameLine();
    PlaceButton(width / 2 + 10);
    ImGui::BeginDisabled(sending);
    if (ImGui::Button("Cancel##InvitationCancel", ButtonSize)) {
        FinishLocked(Result::USER_CANCELED);
    }
    ImGui::EndDisabled();
}

void InvitationDialogUi::DrawReceive(float width) {
    auto& list = state->invitations;
    if (list.empty()) {
        ImGui::TextWrapped("You have no pending invitations.");
    } else {
        ImGui::TextWrapped("You have %d pending invitation(s):", static_cast<int>(list.size()));
        ImGui::Spacing();
        ImGui::BeginChild("##pending_invitations", ImVec2(0.0f, 120.0f), true);
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Two invitations from one sender give the same text, so the index keeps their widget
            // ids apart.
            ImGui::PushID(static_cast<int>(i));
            const std::string& from = list[i].from_online_id;
            const std::string line =
                (from.empty() ? std::string{"(unknown)"} : from) + " invited you to a game session.";
            if (ImGui::Selectable(line.c_str(),
                                  static_cast<std::int32_t>(i) == state->selectedInvitation)) {
                state->selectedInvitation = static_cast<std::int32_t>(i);
            }
            ImGui::PopID();
        }
        ImGui::EndChild();
        ImGui::Spacing();
        ImGui::TextDisabled("Accept to join the selected session, or decline to dismiss it.");
    }

    const bool accepting = pendingAccept != nullptr;
    // The sign is tested before the cast, and an empty list or a selection of -1 leaves only
    // Cancel enabled.
    const bool valid = state->selectedInvitation >= 0 &&
                       static_cast<std::size_t>(state->selectedInvitation) < list.size();
    const bool focus = firstRender;
    bool finished = false;
    PlaceButton(width / 2 - 205);
    ImGui::BeginDisabled(accepting || !valid);
    if (ImGui::Button(accepting ? "Accepting...##InvitationAccept" : "Accept##InvitationAccept",
                      ButtonSize)) {
        StartAccept();
    }
    ImGui::EndDisabled();
    if (focus && valid) {
        ImGui::NavFocusLastItem();
    }
    ImGui::SameLine();
    PlaceButton(width / 2 - 65);
    ImGui::BeginDisabled(accepting || !valid);
    if (ImGui::Button("Decline##InvitationDecline", ButtonSize)) {
        Decline();
        // Declining the last invitation ends the dialog and clears state. The flag keeps the
        // Cancel button below from finishing it again.
        finished = state == nullptr;
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    PlaceButton(width / 2 + 75);
    ImGui::BeginDisabled(accepting);
    if (ImGui::Button("Cancel##InvitationCancel", ButtonSize) && !finished) {
        FinishLocked(Result::USER_CANCELED);
    }
    ImGui::EndDisabled();
    // With nothing to accept, the first focus goes to Cancel, as Accept is disabled.
    if (focus && !valid) {
        ImGui::NavFocusLastItem();
    }
}

void InvitationDialogUi::StartSend() {
    std::vector<std::string> recipients;
    if (state->userSelect) {
        recipients = state->selectedOnlineIds;
    } else {
        for (const OnlineIdRecord& record : state->onlineIds) {
            // Reads at most 16 of the record's 20 bytes, so a name without a terminator ends
            // there.
            recipients.emplace_back(record.data(), strnlen(record.data(), 16));
        }
    }
    // The handler gets one list of strings, with account ids in decimal, while the record keeps
    // the two kinds apart for the result. Name "abc" and account 7 send {"abc", "7"} but store
    // {"abc"} and {7}.
    std::vector<std::string> list = recipients;
    for (const std::uint64_t account : state->accountIds) {
        list.push_back(std::to_string(account));
    }
    auto pending = std::make_shared<PendingSend>();
    pending->recipients = std::move(recipients);
    pending->accountIds = state->accountIds;
    pendingSend = pending;
    // The captures are copies because the dialog, and this window with it, may be gone before the
    // call returns.
    std::thread([pending, user = state->userId, session = state->sessionId,
                 list = std::move(list), message = state->userMessage] {
        pending->ok = Np::NpHandler::Instance().SendSessionInvitation(user, session, list, message);
        pending->done.store(true, std::memory_order_release);
    }).detach();
}

void InvitationDialogUi::StartAccept() {
    auto pending = std::make_shared<PendingAccept>();
    // The id is copied here, so a later change of selection does not alter what is being accepted.
    pending->invitationId =
        state->invitations[static_cast<std::size_t>(state->selectedInvitation)].invitation_id;
    pendingAccept = pending;
    std::thread([pending, user = state->userId] {
        pending->ok = Np::NpHandler::Instance().AcceptSessionInvitation(user, pending->invitationId);
        pending->done.store(true, std::memory_order_release);
    }).detach();
}

// Needs a valid selection, which the disabled button ensures. Unlike send and accept it calls the
// handler on the drawing thread, with the lock held.
void InvitationDialogUi::Decline() {
    auto& list = state->invitations;
    const auto index = static_cast<std::size_t>(state->selectedInvitation);
    // Must come before the erase, which destroys the id being passed.
    Np::NpHandler::Instance().DeclineSessionInvitation(state->userId, list[index].invitation_id);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    state->selectedInvitation = list.empty() ? -1 : 0;
    if (list.empty()) {
        FinishLocked(Result::USER_CANCELED);
    }
}

} // namespace Libraries::InvitationDialog
