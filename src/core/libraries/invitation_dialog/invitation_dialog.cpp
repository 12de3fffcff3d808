/*
 * Implements the invitation dialog calls a game makes: initialize, open, poll the status, read the
 * result, close and terminate. The status decides which calls are accepted, and one state record
 * carries the request to the window and the outcome back to the game. Both open calls make their
 * own checks, then share one path that copies the game's data, sets RUNNING and puts up the
 * window. A result can be read only once the status is FINISHED. The two open and the two result
 * calls differ in how recipients are laid out: online ids alone, or account ids as well.
 */
#include "core/libraries/invitation_dialog/invitation_dialog.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/logging/log.h"
#include "core/libraries/invitation_dialog/invitation_dialog_ui.h"
#include "core/libraries/libs.h"
#include "core/loader/symbols_resolver.h"
#include "core/memory.h"

namespace Libraries::InvitationDialog {

using CommonDialog::Error;
using CommonDialog::Result;
using CommonDialog::Status;

namespace {

// The release store of RUNNING in OpenChecked pairs with the acquire load in LoadStatus: a thread
// that sees RUNNING from that store also sees the state filled in before it. The window gets the
// address of this variable.
std::atomic<Status> g_status{Status::NONE};
// Filled by OpenChecked before RUNNING is set, and read by the result calls only after FINISHED.
// No mutex guards it here, so that order matters. The window holds a pointer to it, which is why
// each open assigns into this one object.
InvitationDialogState g_state;
// Never destroyed: the overlay may still hold it while the process exits.
InvitationDialogUi& Ui() {
    static auto* ui = new InvitationDialogUi();
    return *ui;
}

std::int32_t Code(Error error) {
    return static_cast<std::int32_t>(error);
}

// Names a status for the log. A value outside the four enumerators leaves the switch and gives
// "UNKNOWN".
std::string_view StatusName(Status status) {
    switch (status) {
    case Status::NONE:
        return "NONE";
    case Status::INITIALIZED:
        return "INITIALIZED";
    case Status::RUNNING:
        return "RUNNING";
    case Status::FINISHED:
        return "FINISHED";
    }
    return "UNKNOWN";
}

Status LoadStatus() {
    return g_status.load(std::memory_order_acquire);
}

// FINISHED counts too, so a game can open the next dialog without initializing again. NONE and
// RUNNING are refused.
bool Openable(Status status) {
    return status == Status::INITIALIZED || status == Status::FINISHED;
}

// A text of the game, at most MaxGuestTextLength bytes of it; none when it cannot be read.
std::optional<std::string> BoundedText(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    const auto length = Core::GuestStringLength(text, MaxGuestTextLength);
    if (!length) {
        return std::nullopt;
    }
    // The copy is independent of the game's buffer, which may change or go away after the open
    // call returns.
    return std::string(text, *length);
}

// True when `count` consecutive records can be read; null is false. The size is a plain product,
// so three 8-byte account ids check 24 bytes, and a count from the game has to be capped before it
// gets here.
template <typename T>
bool Readable(const T* record, std::size_t count = 1) {
    return record != nullptr && Core::GuestCanRead(record, sizeof(T) * count);
}

// Tells which open call is running, and so whether the `ids` pointer leads to OnlineIdRecord
// entries or to 64-bit account ids.
enum class Variant { OnlineIds, AccountIds };

// The caller must have checked that `data` is readable. The texts go through BoundedText and are
// left out when unreadable; `ids` is printed as a pointer and never followed, so a bad list does
// no harm here.
void LogSendInfo(const OrbisInvitationDialogDataParam& data, Variant variant) {
    LOG_INFO(Lib_InvitationDialog, "SendInfo:");
    if (const auto message = BoundedText(data.userMessage)) {
        LOG_INFO(Lib_InvitationDialog, "  userMessage: '{}'", *message);
    }
    if (const auto session = BoundedText(data.sessionId)) {
        LOG_INFO(Lib_InvitationDialog, "  sessionId: {}", *session);
    }
    LOG_INFO(Lib_InvitationDialog, "  addressType={}", data.addressType);
    if (data.addressType == AddressFixed) {
        LOG_INFO(Lib_InvitationDialog, "  UserSelectDisableAddress:");
        if (variant == Variant::OnlineIds) {
            LOG_INFO(Lib_InvitationDialog, "    onlineIds={}", data.ids);
            LOG_INFO(Lib_InvitationDialog, "    onlineIdsCount={}", data.idsCount);
        } else {
            LOG_INFO(Lib_InvitationDialog, "    accountIds={}", data.ids);
            LOG_INFO(Lib_InvitationDialog, "    accountIdsCount={}", data.idsCount);
        }
    } else if (data.addressType == AddressUserSelect) {
        LOG_INFO(Lib_InvitationDialog, "  UserSelectEnableAddress:");
        if (variant == Variant::OnlineIds) {
            LOG_INFO(Lib_InvitationDialog, "    onlineIdsMaxCount={}", data.maxCount);
        } else {
            LOG_INFO(Lib_InvitationDialog, "    userMaxCount={}", data.maxCount);
        }
    } else {
        LOG_WARNING(Lib_InvitationDialog, "  Invalid addressType: {}", data.addressType);
    }
}

// Steps 6 to 10 of both opens, after their own checks: the state from the game's records, then
// the window. 0, or the code of a send without its information.
std::int32_t OpenChecked(const OrbisInvitationDialogParam& param, Variant variant) {
    // The pointer may be null or unreadable at this point. It can be printed either way, but its
    // fields are touched only when `data_readable` is true.
    const auto* data = static_cast<const OrbisInvitationDialogDataParam*>(param.dataParam);
    const bool data_readable = Readable(data);
    const bool send = param.mode == ModeSend;
    if (data != nullptr) {
        if (variant == Variant::OnlineIds) {
            LOG_INFO(Lib_InvitationDialog, "DataParam pointer: {}", fmt::ptr(data));
        } else {
            LOG_INFO(Lib_InvitationDialog, "DataParamA pointer: {}", fmt::ptr(data));
        }
        if (!send) {
            LOG_INFO(Lib_InvitationDialog, "RecvInfo (receive mode - no additional data)");
        } else if (data_readable) {
            LogSendInfo(*data, variant);
        }
    }
    // Starting from a fresh record keeps the sent ids, selection and result of an earlier dialog
    // out of this one.
    g_state = InvitationDialogState{};
    g_state.mode = param.mode;
    g_state.callbackArg = param.callbackArg;
    g_state.userId = param.userId;
    const char* open_name = variant == Variant::OnlineIds ? "Open" : "OpenA";
    if (send) {
        // Only a send depends on the data record; a receive opens even when it is null.
        if (!data_readable) {
            return Code(Error::PARAM_INVALID);
        }
        // A text that cannot be read becomes an empty string and does not stop the open.
        g_state.sessionId = BoundedText(data->sessionId).value_or(std::string{});
        g_state.userMessage = BoundedText(data->userMessage).value_or(std::string{});
        if (data->addressType == AddressFixed && data->idsCount != 0 && data->ids != nullptr) {
            // The count comes from the game, so it is capped before it sizes the readability check
            // and the copy. With more than MaxRecipients ids, only the first MaxRecipients are
            // taken.
            const std::size_t count = std::min<std::size_t>(data->idsCount, MaxRecipients);
            if (variant == Variant::OnlineIds) {
                const auto* ids = static_cast<const OnlineIdRecord*>(data->ids);
                // An unreadable list leaves the recipients empty and the dialog still opens; the
                // log line below then shows recipients=0.
                if (Readable(ids, count)) {
                    g_state.onlineIds.assign(ids, ids + count);
                }
            } else {
                const auto* ids = static_cast<const std::uint64_t*>(data->ids);
                if (Readable(ids, count)) {
                    g_state.accountIds.assign(ids, ids + count);
                }
            }
        } else if (data->addressType == AddressUserSelect) {
            // No ids are copied in this case, only the flag that the user picks the recipients. A
            // fixed address with a zero count or a null list reaches neither branch and leaves
            // both lists empty.
            g_state.userSelect = true;
        }
        LOG_INFO(Lib_InvitationDialog, "{}(SEND) user={} sessionId='{}' recipients={}", open_name,
                 g_state.userId, g_state.sessionId,
                 variant == Variant::OnlineIds ? g_state.onlineIds.size()
                                               : g_state.accountIds.size());
    } else {
        g_state.invitations = Np::NpHandler::Instance().GetSessionInvitations(g_state.userId);
        // An index into `invitations`: the first one, or -1 when there are none.
        g_state.selectedInvitation = g_state.invitations.empty() ? -1 : 0;
        LOG_INFO(Lib_InvitationDialog, "{}(RECV) user={} pending={}", open_name, g_state.userId,
                 g_state.invitations.size());
    }
    // Everything the window and other threads read from the state has to be written above this
    // store.
    g_status.store(Status::RUNNING, std::memory_order_release);
    // Assigns over the single window object, so a new dialog replaces the previous one.
    Ui() = InvitationDialogUi(&g_status, &g_state);
    return 0;
}

// The entry of sent id `i` in a result block: all 16 characters and the terminator.
void WriteOnlineId(std::uint8_t* entry, const std::string& id) {
    // Writes no terminator itself: callers zero the entry first, and the bytes after the id stay
    // 0. A 5-character id copies 5 bytes, while a longer one stops at 16 and cannot run into what
    // follows.
    std::memcpy(entry, id.data(), std::min<std::size_t>(id.size(), 16));
}

} // namespace

std::int32_t sceInvitationDialogInitialize() {
    LOG_DEBUG(Lib_InvitationDialog, "called");
    const Error refused = CommonDialog::Initialize(g_status);
    // The switch only picks the log line. Every refusal, including those without a line of their
    // own, is returned as its code below.
    switch (refused) {
    case Error::OK:
        LOG_INFO(Lib_InvitationDialog, "Invitation dialog initialized successfully");
        return 0;
    case Error::NOT_SYSTEM_INITIALIZED:
        LOG_ERROR(Lib_InvitationDialog, "CommonDialog system not initialized");
        break;
    case Error::ALREADY_INITIALIZED:
        LOG_ERROR(Lib_InvitationDialog, "Invitation dialog already initialized (status={})",
                  StatusName(LoadStatus()));
        break;
    case Error::BUSY:
        LOG_ERROR(Lib_InvitationDialog, "CommonDialog already in use");
        break;
    default:
        break;
    }
    return Code(refused);
}

// The status is checked before the parameter, the reverse of sceInvitationDialogOpenA. With a null
// parameter and no initialization, this call returns INVALID_STATE and the other returns ARG_NULL.
std::int32_t sceInvitationDialogOpen(const OrbisInvitationDialogParam* param) {
    LOG_DEBUG(Lib_InvitationDialog, "Opening invitation dialog, param ptr={}", fmt::ptr(param));
    if (!Openable(LoadStatus())) {
        LOG_ERROR(Lib_InvitationDialog, "called without initialize");
        return Code(Error::INVALID_STATE);
    }
    // A pointer that is set but unreadable gets the same code as null. The fields may be used only
    // after this check.
    if (!Readable(param)) {
        LOG_ERROR(Lib_InvitationDialog, "Parameter is NULL");
        return Code(Error::ARG_NULL);
    }
    LOG_INFO(Lib_InvitationDialog,
             "size={:#x} mode={} userId={} Param callbackArg={} Param dataParam={}", param->size,
             param->mode, param->userId, param->callbackArg, param->dataParam);
    if (param->mode != ModeSend && param->mode != ModeReceive) {
        LOG_ERROR(Lib_InvitationDialog, "Invalid mode: {} (expected SEND={} or RECV={})",
                  param->mode, ModeSend, ModeReceive);
        return Code(Error::PARAM_INVALID);
    }
    return OpenChecked(*param, Variant::OnlineIds);
}

std::int32_t sceInvitationDialogOpenA(const OrbisInvitationDialogParam* param) {
    LOG_DEBUG(Lib_InvitationDialog, "sceInvitationDialogOpenA() called (async version)");
    LOG_INFO(Lib_InvitationDialog, "Opening invitation dialog asynchronously, param ptr={}",
             fmt::ptr(param));
    if (!Readable(param)) {
        LOG_ERROR(Lib_InvitationDialog, "Parameter is NULL");
        return Code(Error::ARG_NULL);
    }
    LOG_INFO(Lib_InvitationDialog, "ParamA size={:#x}", param->size);
    LOG_INFO(Lib_InvitationDialog, "ParamA mode={}", param->mode);
    if (param->mode != ModeSend && param->mode != ModeReceive) {
        LOG_ERROR(Lib_InvitationDialog, "Invalid mode: {} (expected SEND={} or RECV={})",
                  param->mode, ModeSend, ModeReceive);
        return Code(Error::PARAM_INVALID);
    }
    // Checked last here, so a null parameter or a bad mode is reported ahead of a wrong status.
    const Status status = LoadStatus();
    if (!Openable(status)) {
        LOG_INFO(Lib_InvitationDialog, "Called without proper initialization (status={})",
                 StatusName(status));
        return Code(Error::INVALID_STATE);
    }
    LOG_INFO(Lib_InvitationDialog, "ParamA userId={:#x}", param->userId);
    LOG_INFO(Lib_InvitationDialog, "ParamA callbackArg={}", param->callbackArg);
    LOG_INFO(Lib_InvitationDialog, "ParamA dataParam={}", param->dataParam);
    return OpenChecked(*param, Variant::AccountIds);
}

// Only reads the status and advances nothing, so it returns the same value as
// sceInvitationDialogGetStatus.
std::uint32_t sceInvitationDialogUpdateStatus() {
    const Status status = LoadStatus();
    LOG_DEBUG(Lib_InvitationDialog, "UpdateStatus called, current status={}", StatusName(status));
    return static_cast<std::uint32_t>(status);
}

std::uint32_t sceInvitationDialogGetStatus() {
    const Status status = LoadStatus();
    LOG_DEBUG(Lib_InvitationDialog, "Getting invitation dialog status: {}", StatusName(status));
    return static_cast<std::uint32_t>(status);
}

namespace {

// The checks both result exports make, in their order; 0 when the record may be written.
std::int32_t ResultRefusal(const OrbisInvitationDialogResult* result) {
    const Status status = LoadStatus();
    if (status == Status::NONE) {
        return Code(Error::NOT_INITIALIZED);
    }
    if (status != Status::FINISHED) {
        return Code(Error::NOT_FINISHED);
    }
    if (result == nullptr ||
        !Core::GuestCanWrite(const_cast<OrbisInvitationDialogResult*>(result), sizeof(*result))) {
        return Code(Error::ARG_NULL);
    }
    return 0;
}

} // namespace

std::int32_t sceInvitationDialogGetResult(OrbisInvitationDialogResult* result) {
    LOG_DEBUG(Lib_InvitationDialog, "Getting invitation dialog result, result ptr={}",
              fmt::ptr(result));
    if (const std::int32_t refusal = ResultRefusal(result)) {
        return refusal;
    }
    const std::size_t n = std::min(g_state.sentOnlineIds.size(), MaxRecipients);
    // The game supplies this block and may leave it null, in which case only the fixed fields are
    // filled in.
    auto* block = static_cast<std::uint8_t*>(result->sentOnlineIds);
    // Covers the header and all `n` entries before anything is written, so a refusal here leaves
    // both the record and the block as they were.
    if (block != nullptr && !Core::GuestCanWrite(block, SentEntriesAt + SentEntrySize * n)) {
        return Code(Error::ARG_NULL);
    }
    result->callbackArg = g_state.callbackArg;
    result->errorCode = static_cast<std::int32_t>(g_state.errorCode);
    result->status = static_cast<std::int32_t>(g_state.result);
    if (block != nullptr) {
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t* entry = block + SentEntriesAt + SentEntrySize * i;
            // Clears old bytes in the game's buffer and provides the zeros that end the id.
            std::memset(entry, 0, SentEntrySize);
            WriteOnlineId(entry, g_state.sentOnlineIds[i]);
        }
        // The entries are written whatever the result, but the count is 0 unless the result is OK.
        // A dialog that ended otherwise with two sent ids thus reports none.
        const auto count = static_cast<std::uint32_t>(g_state.result == Result::OK ? n : 0);
        std::memcpy(block, &count, sizeof(count));
    }
    return 0;
}

std::int32_t sceInvitationDialogGetResultA(OrbisInvitationDialogResult* result) {
    LOG_DEBUG(Lib_InvitationDialog, "Getting invitation dialog result (async), result ptr={}",
              fmt::ptr(result));
    if (const std::int32_t refusal = ResultRefusal(result)) {
        return refusal;
    }
    const std::size_t online = g_state.sentOnlineIds.size();
    const std::size_t accounts = g_state.sentAccountIds.size();
    // Entry `i` pairs online id `i` with account id `i`, and the longer list sets the number of
    // entries. With 2 online ids and 3 account ids, up to the MaxRecipients cap, there are 3
    // entries and the third has an account id but no name.
    const std::size_t n = std::min(std::max(online, accounts), MaxRecipients);
    auto* block = static_cast<std::uint8_t*>(result->sentOnlineIds);
    if (block != nullptr && !Core::GuestCanWrite(block, SentEntriesAtA + SentEntrySizeA * n)) {
        return Code(Error::ARG_NULL);
    }
    result->callbackArg = g_state.callbackArg;
    // Fixed at 0, where sceInvitationDialogGetResult copies the state's error code.
    result->errorCode = 0;
    result->status = static_cast<std::int32_t>(g_state.result);
    if (block != nullptr) {
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t* entry = block + SentEntriesAtA + SentEntrySizeA * i;
            // The half of an entry whose list is shorter is skipped below and stays zero.
            std::memset(entry, 0, SentEntrySizeA);
            if (i < online) {
                WriteOnlineId(entry, g_state.sentOnlineIds[i]);
            }
            if (i < accounts) {
                // Copied bytewise, so the entry needs no particular alignment.
                std::memcpy(entry + SentAccountIdAtA, &g_state.sentAccountIds[i],
                            sizeof(std::uint64_t));
            }
        }
        const auto count = static_cast<std::uint32_t>(g_state.result == Result::OK ? n : 0);
        std::memcpy(block, &count, sizeof(count));
    }
    return 0;
}

std::int32_t sceInvitationDialogClose() {
    const Status status = LoadStatus();
    LOG_DEBUG(Lib_InvitationDialog, "Closing invitation dialog, current status={}",
              StatusName(status));
    if (status != Status::RUNNING) {
        LOG_WARNING(Lib_InvitationDialog, "Cannot close dialog: not running (status={})",
                    StatusName(status));
        return Code(Error::NOT_RUNNING);
    }
    // Ends the dialog through the window with the result OK, so a close by the game reads as OK in
    // the result calls.
    Ui().Finish(Result::OK);
    return 0;
}

std::int32_t sceInvitationDialogTerminate() {
    LOG_DEBUG(Lib_InvitationDialog, "Terminating invitation dialog system, current status={}",
              StatusName(LoadStatus()));
    if (LoadStatus() == Status::RUNNING) {
        LOG_DEBUG(Lib_InvitationDialog, "Dialog is running, closing before termination");
    }
    // The close call is handed over as a callback and not called directly here. Any failure is
    // returned as NOT_INITIALIZED, whatever code came back.
    if (CommonDialog::Terminate(g_status, sceInvitationDialogClose) != Error::OK) {
        LOG_ERROR(Lib_InvitationDialog, "Cannot terminate: not initialized");
        return Code(Error::NOT_INITIALIZED);
    }
    LOG_DEBUG(Lib_InvitationDialog, "Invitation dialog terminated successfully");
    return 0;
}

// Gives the live record, not a copy: the next open replaces its contents under anyone still
// holding the reference.
const InvitationDialogState& CurrentState() {
    return g_state;
}

// Binds each export id to its function.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceInvitationDialog"};
    add("WWtCL5lzi7Y", sceInvitationDialogClose);
    add("8XKR6wa64iQ", sceInvitationDialogGetResult);
    add("WuuUhuKOxwQ", sceInvitationDialogGetResultA);
    add("EiF92YDNHRA", sceInvitationDialogGetStatus);
    add("XvA5KS56wcs", sceInvitationDialogInitialize);
    add("0zU0G+wiVLA", sceInvitationDialogOpen);
    add("sAxbHhAWMXM", sceInvitationDialogOpenA);
    add("B6HVJtDYxEE", sceInvitationDialogTerminate);
    add("9+g9iOq+7kg", sceInvitationDialogUpdateStatus);
    // The second library name exposes just the online id versions of open and get result. They are
    // the same functions under the same ids, so both names share one status and one state.
    const LibExports compat{sym, "libSceInvitationDialogCompat", 1, "libSceInvitationDialog"};
    compat("8XKR6wa64iQ", sceInvitationDialogGetResult);
    compat("0zU0G+wiVLA", sceInvitationDialogOpen);
}

} // namespace Libraries::InvitationDialog
