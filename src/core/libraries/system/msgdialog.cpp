/*
 * Answers the game's message-dialog calls over one dialog shared by the whole process: a status, a
 * result record, a copy of the game's request and the overlay window bound to all three. Open
 * checks the request, copies it and binds the window; a button in the window or Close then writes
 * the result and moves the status to FINISHED, after which GetResult hands the result out. The
 * progress-bar calls change the stored copy while the window draws from it. The two status calls
 * only load the atomic; the other dialog calls take the library's lock.
 */
#include "core/libraries/system/msgdialog.h"

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "common/logging/log.h"
#include "core/libraries/libs.h"

namespace Libraries::MsgDialog {

using CommonDialog::Error;
using CommonDialog::Status;

namespace {

struct Library {
    // Makes each call's status check and the change it guards one step: of two Opens at once only
    // one finds the library free. Recursive for Terminate's Close; the window takes its own lock
    // inside this one.
    std::recursive_mutex lock;
    // Atomic because the window stores FINISHED under its own lock, not this one, and the status
    // calls load it with no lock at all.
    std::atomic<Status> status{Status::NONE};
    MsgDialogResult result{};
    // While a dialog is shown the window holds pointers to this state, the status and the result,
    // so none of them may move.
    MsgDialogState state;
    MsgDialogUi dialog;
};

// Never destroyed: the overlay may still list the window while the process ends.
Library& State() {
    static Library* const library = new Library();
    return *library;
}

std::int32_t Code(Error error) {
    return static_cast<std::int32_t>(error);
}

std::string_view ModeName(MsgDialogMode mode) {
    switch (mode) {
    case MsgDialogMode::USER_MSG:
        return "USER_MSG";
    case MsgDialogMode::PROGRESS_BAR:
        return "PROGRESS_BAR";
    case MsgDialogMode::SYSTEM_MSG:
        return "SYSTEM_MSG";
    }
    // Open logs the mode before Validate has looked at it, so the number may be none of the three
    // and then gets an empty name.
    return "";
}

// The checks every progress-bar call makes, in their order.
Error CheckProgressBar(const Library& library, std::uint32_t target) {
    // A finished dialog leaves its mode behind in the state, so the status must be asked first:
    // after Close, a bar call gets NOT_RUNNING.
    if (library.status.load() != Status::RUNNING) {
        return Error::NOT_RUNNING;
    }
    if (library.state.GetMode() != MsgDialogMode::PROGRESS_BAR) {
        return Error::NOT_SUPPORTED;
    }
    if (target != 0) {
        return Error::PARAM_INVALID;
    }
    return Error::OK;
}

// A progress-bar call: its checks under the library's lock, then `change` on the dialog's state,
// which may still refuse.
template <typename Change>
std::int32_t ChangeProgressBar(std::uint32_t target, Change change) {
    Library& library = State();
    const std::lock_guard lock{library.lock};
    Error refused = CheckProgressBar(library, target);
    if (refused == Error::OK) {
        // A button may still end the dialog between the check and this change; the change then
        // lands in a state the window has let go of.
        refused = change(library.state);
    }
    return refused == Error::OK ? 0 : Code(refused);
}

} // namespace

// MsgDialogState's constructor follows the same pointers with no checks of its own, so each
// pointer it reads has to be refused here when null. Only the record that belongs to the mode is
// looked at.
Error Validate(const MsgDialogParam& param) {
    if (param.baseParam.size != CommonDialog::BaseParamSize || param.size != MsgDialogParamSize) {
        return Error::PARAM_INVALID;
    }
    switch (param.mode) {
    case MsgDialogMode::USER_MSG: {
        const UserMessageParam* user = param.userMsgParam;
        if (user == nullptr || user->msg == nullptr) {
            return Error::ARG_NULL;
        }
        if (user->buttonType > MaxButtonType) {
            return Error::PARAM_INVALID;
        }
        // Only type 9 takes its labels from the game; a Yes/No dialog may leave buttonsParam null.
        if (user->buttonType == ButtonTypeTwoCustom &&
            (user->buttonsParam == nullptr || user->buttonsParam->msg1 == nullptr ||
             user->buttonsParam->msg2 == nullptr)) {
            return Error::ARG_NULL;
        }
        return Error::OK;
    }
    case MsgDialogMode::PROGRESS_BAR:
        if (param.progBarParam == nullptr || param.progBarParam->msg == nullptr) {
            return Error::ARG_NULL;
        }
        return Error::OK;
    case MsgDialogMode::SYSTEM_MSG:
        if (param.sysMsgParam == nullptr) {
            return Error::ARG_NULL;
        }
        // The type later picks an entry of the system texts: 5 is the last one accepted, 6 is
        // refused.
        return param.sysMsgParam->sysMsgType > MaxSystemMessageType ? Error::PARAM_INVALID
                                                                    : Error::OK;
    }
    return Error::PARAM_INVALID;
}

std::int32_t sceMsgDialogInitialize() {
    LOG_DEBUG(Lib_MsgDlg, "called");
    Library& library = State();
    const std::lock_guard lock{library.lock};
    return Code(CommonDialog::Initialize(library.status));
}

std::int32_t sceMsgDialogOpen(const MsgDialogParam* param) {
    Library& library = State();
    const std::lock_guard lock{library.lock};
    if (const Error refused = CommonDialog::CheckOpen(library.status.load(), param,
                                                      Common::Log::Class::Lib_MsgDlg, __func__);
        refused != Error::OK) {
        return Code(refused);
    }
    LOG_DEBUG(Lib_MsgDlg, "called param->mode: {}", ModeName(param->mode));
    // A refusal here leaves the status, the result and the old state as they were.
    const Error refused = Validate(*param);
    if (refused != Error::OK) {
        LOG_INFO(Lib_MsgDlg, "called with invalid parameter");
        return Code(refused);
    }
    // The window is unbound in these states, so nothing reads the state being replaced.
    library.result = MsgDialogResult{};
    // Copies the texts out of the game's memory, so its record is not needed once Open has
    // returned.
    library.state = MsgDialogState(*param);
    // Must come before Bind, which lists the window only when it reads RUNNING.
    library.status.store(Status::RUNNING);
    library.dialog.Bind(&library.state, &library.status, &library.result);
    return 0;
}

std::int32_t sceMsgDialogClose() {
    LOG_DEBUG(Lib_MsgDlg, "called");
    Library& library = State();
    const std::lock_guard lock{library.lock};
    if (library.status.load() != Status::RUNNING) {
        return Code(Error::NOT_RUNNING);
    }
    // Button 0 says that no button was pressed. If the player's press came first, the window is
    // already unbound and keeps that answer.
    library.dialog.Finish(0, CommonDialog::Result::OK);
    return 0;
}

std::int32_t sceMsgDialogGetResult(MsgDialogResult* result) {
    LOG_DEBUG(Lib_MsgDlg, "called");
    Library& library = State();
    const std::lock_guard lock{library.lock};
    // The window stores FINISHED after it has written the result, so the record is complete once
    // this check passes. A null pointer is tested later: while the dialog runs it gets
    // NOT_FINISHED.
    if (library.status.load() != Status::FINISHED) {
        return Code(Error::NOT_FINISHED);
    }
    if (result == nullptr) {
        return Code(Error::ARG_NULL);
    }
    std::memcpy(result, &library.result, sizeof(MsgDialogResult));
    return 0;
}

Status sceMsgDialogGetStatus() {
    return State().status.load();
}

// Drives nothing: the window moves the status itself, so the answer is the same as GetStatus
// gives.
Status sceMsgDialogUpdateStatus() {
    return State().status.load();
}

std::int32_t sceMsgDialogProgressBarInc(std::uint32_t target, std::uint32_t delta) {
    LOG_DEBUG(Lib_MsgDlg, "called");
    return ChangeProgressBar(target, [delta](MsgDialogState& state) {
        state.AddProgress(delta);
        return Error::OK;
    });
}

std::int32_t sceMsgDialogProgressBarSetValue(std::uint32_t target, std::uint32_t rate) {
    LOG_DEBUG(Lib_MsgDlg, "called");
    return ChangeProgressBar(target, [rate](MsgDialogState& state) {
        state.SetProgress(rate);
        return Error::OK;
    });
}

std::int32_t sceMsgDialogProgressBarSetMsg(std::uint32_t target, const char* msg) {
    LOG_DEBUG(Lib_MsgDlg, "called");
    return ChangeProgressBar(target, [msg](MsgDialogState& state) {
        // Tested inside the change, so a wrong status, mode or target is reported before a null
        // text.
        if (msg == nullptr) {
            return Error::ARG_NULL;
        }
        state.SetProgressMsg(msg);
        return Error::OK;
    });
}

std::int32_t sceMsgDialogTerminate() {
    LOG_DEBUG(Lib_MsgDlg, "called");
    Library& library = State();
    const std::lock_guard lock{library.lock};
    return Code(CommonDialog::Terminate(library.status, sceMsgDialogClose));
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceMsgDialog"};
    add("HTrcDKlFKuM", sceMsgDialogClose);
    add("Lr8ovHH9l6A", sceMsgDialogGetResult);
    add("CWVW78Qc3fI", sceMsgDialogGetStatus);
    add("lDqxaY1UbEo", sceMsgDialogInitialize);
    add("b06Hh0DPEaE", sceMsgDialogOpen);
    add("Gc5k1qcK4fs", sceMsgDialogProgressBarInc);
    add("6H-71OdrpXM", sceMsgDialogProgressBarSetMsg);
    add("wTpfglkmv34", sceMsgDialogProgressBarSetValue);
    add("ePw-kqZmelo", sceMsgDialogTerminate);
    add("6fIC3XKt2k0", sceMsgDialogUpdateStatus);
}

} // namespace Libraries::MsgDialog
