/*
 * Answers the game's calls to the save-data dialog. Open checks the game's record, builds a state
 * from it and hands that state to the window, which draws it and writes the outcome back. Status,
 * result, state and window sit in one process-wide Library object, and the status decides which
 * calls are accepted. The working order is Initialize, Open, polling the status until it is
 * FINISHED, then GetResult; the progress calls and Close apply while the dialog is RUNNING.
 */
#include "core/libraries/save_data/dialog/savedatadialog.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/save_data/dialog/savedatadialog_ui.h"
#include "graphics/orvane/window.h"

namespace Libraries::SaveData::Dialog {

using CommonDialog::Error;
using CommonDialog::Result;
using CommonDialog::Status;

namespace {

// 152 bytes, as asserted beside the record; Open refuses a record whose own size word differs.
constexpr std::uint32_t kParamSize = sizeof(OrbisSaveDataDialogParam);

// Indexed by the numeric value of the mode, so the order must follow SaveDataDialogMode.
constexpr std::array<const char*, 6> kModeNames{"INVALID",    "LIST",       "USER_MSG",
                                                "SYSTEM_MSG", "ERROR_CODE", "PROGRESS_BAR"};

// The library's objects live for the whole process: the overlay may still list the window.
struct Library {
    // Atomic because the exports read it without the window's lock while drawing may be changing
    // it.
    std::atomic<Status> status{Status::NONE};
    // Filled by the window before it stores FINISHED, and read by GetResult after it has seen
    // FINISHED.
    SaveDialogResult result;
    // The window is given the address of this pointer, not of the state, so the state can be
    // replaced while the owner stays the same.
    std::unique_ptr<SaveDataDialogState> state = std::make_unique<SaveDataDialogState>();
    SaveDialogUi window;
};

// Created by whichever call comes first, and never deleted, so no destructor runs at process exit
// under a window that is still listed.
Library& TheLibrary() {
    static Library* const library = new Library;
    return *library;
}

std::int32_t Code(Error error) {
    return static_cast<std::int32_t>(error);
}

// The cast to unsigned folds both bad ends into one test: a mode of -1 becomes 4294967295 and
// yields the empty name, just as 6 does.
const char* ModeName(SaveDataDialogMode mode) {
    const auto index = static_cast<std::uint32_t>(mode);
    return index < kModeNames.size() ? kModeNames[index] : "";
}

// The sub-record that the mode reads; the modes without one need none.
bool HasModeRecord(const OrbisSaveDataDialogParam& param) {
    switch (param.mode) {
    case SaveDataDialogMode::USER_MSG:
        return param.userMsgParam != nullptr;
    case SaveDataDialogMode::SYSTEM_MSG:
        return param.sysMsgParam != nullptr;
    case SaveDataDialogMode::ERROR_CODE:
        return param.errorCodeParam != nullptr;
    case SaveDataDialogMode::PROGRESS_BAR:
        return param.progBarParam != nullptr;
    default:
        // LIST needs nothing beyond the items. INVALID and unknown values pass as well, and the
        // window shows its unknown-mode text for them.
        return true;
    }
}

// Serves both progress calls: `add` chooses between raising the value and replacing it. The checks
// run in the order status, mode, target, so a wrong target on a message dialog answers
// NOT_SUPPORTED, not PARAM_INVALID.
std::int32_t ChangeProgress(std::int32_t target, bool add, std::uint32_t value) {
    Library& library = TheLibrary();
    if (library.status.load() != Status::RUNNING) {
        return Code(Error::NOT_RUNNING);
    }
    std::int32_t answer = Code(Error::OK);
    // The callback reports a refusal through `answer`, while `bound` tells whether there was a
    // state to work on.
    const bool bound = library.window.WithState([&](SaveDataDialogState& state) {
        if (state.mode != SaveDataDialogMode::PROGRESS_BAR) {
            answer = Code(Error::NOT_SUPPORTED);
            return;
        }
        if (target != 0) {
            answer = Code(Error::PARAM_INVALID);
            return;
        }
        if (SaveDataDialogState::ProgressBar* bar = state.GetProgressBar()) {
            if (add) {
                // An atomic addition, so two threads raising the value at once lose nothing: 40
                // raised by 25 gives 65.
                bar->progress.fetch_add(value);
            } else {
                bar->progress.store(value);
            }
        }
    });
    // The dialog may end between the status test above and this point; that case also counts as
    // not running.
    return bound ? answer : Code(Error::NOT_RUNNING);
}

} // namespace

// Ends the dialog on the game's behalf, with button 0 and OK. Finish has to precede Unbind: it
// writes the result and the status through the pointers that Unbind clears.
std::int32_t sceSaveDataDialogClose() {
    LOG_DEBUG(Lib_SaveDataDialog, "called");
    Library& library = TheLibrary();
    if (library.status.load() != Status::RUNNING) {
        return Code(Error::NOT_RUNNING);
    }
    library.window.Finish(0, Result::OK);
    library.window.Unbind();
    return Code(Error::OK);
}

// The status is tested before the pointer, so a null `result` during a running dialog answers
// NOT_FINISHED.
std::int32_t sceSaveDataDialogGetResult(OrbisSaveDataDialogResult* result) {
    LOG_DEBUG(Lib_SaveDataDialog, "called");
    Library& library = TheLibrary();
    if (library.status.load() != Status::FINISHED) {
        return Code(Error::NOT_FINISHED);
    }
    if (result == nullptr) {
        return Code(Error::ARG_NULL);
    }
    const SaveDialogResult& own = library.result;
    result->mode = own.mode;
    result->result = static_cast<std::int32_t>(own.result);
    result->buttonId = own.button_id;
    // The game supplies this buffer and may leave it null. A longer name is cut so that the
    // terminator still fits.
    if (result->dirName != nullptr) {
        const std::size_t length = std::min(own.dir_name.size(), sizeof(result->dirName->data) - 1);
        std::memcpy(result->dirName->data, own.dir_name.data(), length);
        result->dirName->data[length] = '\0';
    }
    // Without a main title there is no parameter set to hand over, and the game's record keeps
    // what it held.
    if (result->param != nullptr && own.param.GetString("MAINTITLE").has_value()) {
        ParamFromPsf(*result->param, own.param);
    }
    result->userData = own.user_data;
    return Code(Error::OK);
}

Status sceSaveDataDialogGetStatus() {
    return TheLibrary().status.load();
}

std::int32_t sceSaveDataDialogInitialize() {
    LOG_DEBUG(Lib_SaveDataDialog, "called");
    Library& library = TheLibrary();
    return Code(CommonDialog::Initialize(library.status));
}

std::int32_t sceSaveDataDialogIsReadyToDisplay() {
    return 1;
}

// Refuses in stages, each reading no more of the record than the one before has cleared. The
// state, the result and the status change only after the last check.
std::int32_t sceSaveDataDialogOpen(const OrbisSaveDataDialogParam* param) {
    Library& library = TheLibrary();
    if (const Error refused = CommonDialog::CheckOpen(
            library.status.load(), param, Common::Log::Class::Lib_SaveDataDialog, __func__);
        refused != Error::OK) {
        return Code(refused);
    }
    // The record's own size words come first: nothing beyond them is read until they fit.
    if (param->baseParam.size != CommonDialog::BaseParamSize || param->size != kParamSize) {
        LOG_INFO(Lib_SaveDataDialog, "called with invalid parameter");
        return Code(Error::PARAM_INVALID);
    }
    LOG_DEBUG(Lib_SaveDataDialog, "called param->mode: {}", ModeName(param->mode));
    // The state's constructor dereferences the items in every mode, and the mode's own record
    // without a test, so both must be present here.
    if (param->items == nullptr || !HasModeRecord(*param)) {
        LOG_INFO(Lib_SaveDataDialog, "called with invalid parameter");
        return Code(Error::ARG_NULL);
    }
    // Built before the window is involved: this reads folders and decodes icons, which would hold
    // up drawing if done under the window's lock.
    auto built = std::make_unique<SaveDataDialogState>(*param);
    library.window.Open(&library.state, std::move(built), &library.status, &library.result);
    // Finish gives the cursor back when it ends a running dialog.
    Orvane::Window::FreeCursor(true);
    return Code(Error::OK);
}

std::int32_t sceSaveDataDialogProgressBarInc(std::int32_t target, std::uint32_t delta) {
    LOG_DEBUG(Lib_SaveDataDialog, "called");
    return ChangeProgress(target, true, delta);
}

std::int32_t sceSaveDataDialogProgressBarSetValue(std::int32_t target, std::uint32_t rate) {
    LOG_DEBUG(Lib_SaveDataDialog, "called");
    return ChangeProgress(target, false, rate);
}

std::int32_t sceSaveDataDialogTerminate() {
    LOG_DEBUG(Lib_SaveDataDialog, "called");
    // The common code receives two actions: closing the dialog as the game would, and detaching
    // the window from this library's objects.
    return Code(CommonDialog::Terminate(TheLibrary().status, sceSaveDataDialogClose,
                                        [] { TheLibrary().window.Unbind(); }));
}

// Reports the same value as GetStatus and advances nothing; the changes come from the calls above
// and from drawing.
Status sceSaveDataDialogUpdateStatus() {
    return TheLibrary().status.load();
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceSaveDataDialog"};
    add("fH46Lag88XY", sceSaveDataDialogClose);
    add("yEiJ-qqr6Cg", sceSaveDataDialogGetResult);
    add("ERKzksauAJA", sceSaveDataDialogGetStatus);
    add("s9e3+YpRnzw", sceSaveDataDialogInitialize);
    add("en7gNVnh878", sceSaveDataDialogIsReadyToDisplay);
    add("4tPhsP6FpDI", sceSaveDataDialogOpen);
    add("V-uEeFKARJU", sceSaveDataDialogProgressBarInc);
    add("hay1CfTmLyA", sceSaveDataDialogProgressBarSetValue);
    add("YuH2FA7azqQ", sceSaveDataDialogTerminate);
    add("KK3Bdg1RWK0", sceSaveDataDialogUpdateStatus);
}

} // namespace Libraries::SaveData::Dialog
