/*
 * Runs one text-entry dialog at a time for the game, from init through polling to result and
 * teardown. An init call checks and copies the game's records, builds the text state and gives the
 * window pointers to that state, the status and the end status. While the player types, the game
 * polls the status, and those polls also run the text filter and, after a finish, write the text
 * back to the game's buffer. Term or ForceClose then returns everything to idle, without which the
 * next init is answered with Busy.
 */
#include "core/libraries/ime/ime_dialog.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/libraries/ime/ime.h"
#include "core/libraries/ime/ime_dialog_state.h"
#include "core/libraries/ime/ime_dialog_ui.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::ImeDialog {

namespace Error = Ime::ImeError;

namespace {

// Allocated by an init call and freed by a failed init, Term or ForceClose; a non-null g_client is
// what marks the dialog as in use. client_state is 0 when new, then ClientShown, then ClientOver,
// and it can lag behind g_status.
struct ImeDialogClient {
    std::int32_t client_state = 0;
    std::uint8_t unused[12]{};
};
static_assert(sizeof(ImeDialogClient) == 16);

constexpr std::int32_t ClientShown = 4;
constexpr std::int32_t ClientOver = 5;

// Atomic because the window holds pointers to both and can finish the dialog while a frame is
// drawn, between two calls of the game.
std::atomic<OrbisImeDialogStatus> g_status{OrbisImeDialogStatus::None};
std::atomic<OrbisImeDialogEndStatus> g_end_status{OrbisImeDialogEndStatus::Ok};
ImeDialogClient* g_client = nullptr;
// Copies of the game's records, so those need not outlive the init call. The pointers inside them,
// such as the text buffer, still lead to the game's own memory. The text state is built with the
// addresses of these globals, so they must stay in place.
OrbisImeDialogParam g_param{};
OrbisImeParamExtended g_extended{};
bool g_has_extended = false;
// Set once the final text has been handled, because several exports can reach that step for the
// same dialog.
bool g_result_committed = false;
Ime::OrbisImeExtKeyboardFilter g_keyboard_filter = nullptr;
std::int32_t g_keyboard_filter_user = 0;

// Changed only under g_ui.Mutex(), since the window works on the same object.
ImeDialogState g_state;
ImeDialogUi g_ui;

// Used for log lines only; -1 stands for no client and cannot be confused with the states 0, 4 and
// 5.
std::int32_t ClientState() {
    return g_client != nullptr ? g_client->client_state : -1;
}

bool IsLegacySdk() {
    // GameSdkVersion gives 0 when the version cannot be read, so an unknown version counts as
    // legacy. The bound itself does not: 0x014FFFFF is legacy, 0x01500000 is not.
    return Ime::GameSdkVersion() < 0x01500000;
}

// The guest's records, or null where the guest may not read them; they are answered like
// missing ones.
const OrbisImeDialogParam* Readable(const OrbisImeDialogParam* param) {
    // Checks the bytes of the record itself, not the memory its pointers lead to. A null result
    // makes an init fail with InvalidAddress.
    return param != nullptr && Core::GuestCanRead(param, sizeof(*param)) ? param : nullptr;
}
const OrbisImeParamExtended* Readable(const OrbisImeParamExtended* extended) {
    // Unlike the main record, this one is optional: an unreadable one becomes null here and the
    // init goes on as if none had been given.
    return extended != nullptr && Core::GuestCanRead(extended, sizeof(*extended)) ? extended
                                                                                  : nullptr;
}
template <typename T>
T* Writable(T* out) {
    // The size checked is that of the pointed-to type, so 4 bytes for a width and the whole record
    // for a result.
    return out != nullptr && Core::GuestCanWrite(out, sizeof(*out)) ? out : nullptr;
}

std::string_view StatusName(OrbisImeDialogStatus status) {
    switch (status) {
    case OrbisImeDialogStatus::None:
        return "None";
    case OrbisImeDialogStatus::Running:
        return "Running";
    case OrbisImeDialogStatus::Finished:
        return "Finished";
    }
    // Reached only for a number outside the enumeration; keeps the log calls from needing a check
    // of their own.
    return "?";
}

// Runs before the parameters are validated, so it shows the words as the game passed them, before
// any option bits are cleared. Either pointer may be null, and a null param does not stop the
// extended part from being logged.
void LogParams(const OrbisImeDialogParam* param, const OrbisImeParamExtended* extended) {
    if (param != nullptr) {
        const std::uint32_t option = param->option;
        LOG_DEBUG(Lib_ImeDialog, "param->user_id: {}", param->user_id);
        LOG_DEBUG(Lib_ImeDialog, "param->type: {}", param->type);
        LOG_DEBUG(Lib_ImeDialog, "param->supported_languages: {:064b}", param->supported_languages);
        LOG_DEBUG(Lib_ImeDialog, "param->enter_label: {}", param->enter_label);
        LOG_DEBUG(Lib_ImeDialog, "param->input_method: {}", param->input_method);
        LOG_DEBUG(Lib_ImeDialog, "param->filter: {}", fmt::ptr(param->filter));
        LOG_DEBUG(Lib_ImeDialog, "param->option: {:032b}", option);
        LOG_DEBUG(Lib_ImeDialog,
                  "  opt flags: multiline={}, password={}, ext_kbd={}, fixed_pos={}, over2k={}",
                  (option & 0x1) != 0, (option & 0x4) != 0, (option & 0x10) != 0,
                  (option & 0x40) != 0, (option & 0x4000) != 0);
        LOG_DEBUG(Lib_ImeDialog, "param->max_text_length: {}", param->max_text_length);
        LOG_DEBUG(Lib_ImeDialog, "param->input_text_buffer: {}",
                  fmt::ptr(param->input_text_buffer));
        LOG_DEBUG(Lib_ImeDialog, "param->posx: {}", param->posx);
        LOG_DEBUG(Lib_ImeDialog, "param->posy: {}", param->posy);
        LOG_DEBUG(Lib_ImeDialog, "param->horizontal_alignment: {}", param->horizontal_alignment);
        LOG_DEBUG(Lib_ImeDialog, "param->vertical_alignment: {}", param->vertical_alignment);
        // Only the presence of the two strings is logged. Their pointers have not been checked at
        // this point, and reading the text through them could fault.
        LOG_DEBUG(Lib_ImeDialog, "param->placeholder: {}",
                  param->placeholder != nullptr ? "<non-null>" : "NULL");
        LOG_DEBUG(Lib_ImeDialog, "param.title: {}",
                  param->title != nullptr ? "<non-null>" : "NULL");
    }
    if (extended == nullptr) {
        LOG_DEBUG(Lib_ImeDialog, "extended: NULL");
        return;
    }
    LOG_DEBUG(Lib_ImeDialog, "extended->option: {:032b}", extended->option);
    Ime::LogExtendedColors(Common::Log::Class::Lib_ImeDialog, *extended);
    LOG_DEBUG(Lib_ImeDialog, "extended->priority: {:032b}", extended->priority);
    LOG_DEBUG(Lib_ImeDialog, "extended->disable_device: {:032b}", extended->disable_device);
    LOG_DEBUG(Lib_ImeDialog, "extended->ext_keyboard_mode: {:032b}", extended->ext_keyboard_mode);
    // The path is the game's; it is not followed here.
    LOG_DEBUG(Lib_ImeDialog, "extended->additional_dictionary_path: {}",
              extended->additional_dictionary_path != nullptr ? "<non-null>" : "NULL");
}

// Nulling the pointer matters as much as the delete: the exports decide between NotInUse and Busy
// by it.
void FreeClient() {
    delete g_client;
    g_client = nullptr;
}

// Turns a checked record into a running dialog. The caller must already have set g_client, which
// is written near the end, and must free it when this returns an error. With internal set, the
// option bits are kept whatever the SDK version.
std::int32_t SetupDialogState(const OrbisImeDialogParam* param,
                              const OrbisImeParamExtended* extended, bool internal) {
    if (param == nullptr) {
        return Error::InvalidAddress;
    }
    g_keyboard_filter = nullptr;
    g_keyboard_filter_user = 0;
    // Checked before the status, the copies and the text state are touched, so a refused length
    // leaves the dialog idle. Zero is refused too.
    if (param->max_text_length < 1 || param->max_text_length > ImeDialogState::MaxTextLength) {
        LOG_ERROR(Lib_ImeDialog, "sceImeDialogInit: invalid max_text_length={}",
                  param->max_text_length);
        return Error::InvalidMaxTextLength;
    }
    // This is where the outcome of the previous dialog is forgotten; ResetDialog leaves the end
    // status as it was.
    g_end_status = OrbisImeDialogEndStatus::Ok;
    g_result_committed = false;
    g_param = *param;
    if (!internal && IsLegacySdk()) {
        // The mask clears bits 24, 27, 28, 30 and 31 and keeps the rest: 0x81000005 becomes
        // 0x00000005. sceImeDialogInit passes a record that is already masked, and a second pass
        // changes nothing.
        g_param.option &= 0x26FFFFFF;
    }
    // The conversion depends on the Over2k bit of the option just stored.
    // sceImeDialogGetPanelPositionAndForm later reads the same bit to undo the scale, so the
    // position and the option must be kept together.
    const StoredPanelPosition stored = StorePanelPosition(
        param->posx, param->posy, (g_param.option & Ime::OrbisImeOption::Over2k) != 0);
    g_param.posx = stored.x;
    g_param.posy = stored.y;
    if (extended != nullptr) {
        g_extended = *extended;
        g_has_extended = true;
        if (extended->ext_keyboard_filter != nullptr) {
            g_keyboard_filter = extended->ext_keyboard_filter;
            // The user is kept next to the filter because the filter was registered for that
            // user's keyboard.
            g_keyboard_filter_user = param->user_id;
        }
    } else {
        g_extended = {};
        g_has_extended = false;
    }
    // Built from the global copies, whose addresses stay valid after this call, and not from the
    // caller's record, which may be a local variable. Building it outside the lock keeps the
    // window waiting only for the move.
    ImeDialogState state(&g_param, g_has_extended ? &g_extended : nullptr);
    {
        std::scoped_lock guard{g_ui.Mutex()};
        g_state = std::move(state);
    }
    // Set only after the new text state is in place, so a reader that sees Running does not find
    // the old one.
    g_status = OrbisImeDialogStatus::Running;
    g_client->client_state = ClientShown;
    g_ui = ImeDialogUi(&g_state, &g_status, &g_end_status);
    LOG_INFO(Lib_ImeDialog, "sceImeDialogInit: successful, status now=Running");
    return Error::Ok;
}

// Under the window's mutex.
void CommitDialogResultIfNeeded() {
    // Makes the commit happen once: a Term after a GetStatus that already saw the finish must not
    // run the filter again or write to the game's buffer a second time.
    if (g_result_committed) {
        return;
    }
    g_state.ApplyTextFilter();
    // An end status other than Ok asks for the original text instead of the typed one. It must
    // therefore be set before this runs, as sceImeDialogAbort does.
    const bool restore = g_end_status != OrbisImeDialogEndStatus::Ok;
    g_state.CopyTextToOrbisBuffer(restore);
    g_result_committed = true;
    LOG_DEBUG(Lib_ImeDialog, "Committed result (restore_original={})", restore);
}

// Needs a live client, since it writes through g_client before freeing it. It does not commit, so
// a caller that wants the text delivered must do that first.
void ResetDialog() {
    g_client->client_state = 0;
    g_status = OrbisImeDialogStatus::None;
    // The window is replaced before the text state is emptied, because the old window holds a
    // pointer to that state.
    g_ui = ImeDialogUi();
    {
        std::scoped_lock guard{g_ui.Mutex()};
        g_state = ImeDialogState();
    }
    g_param = {};
    g_extended = {};
    g_has_extended = false;
    g_result_committed = false;
    g_keyboard_filter = nullptr;
    g_keyboard_filter_user = 0;
    // Last, because losing the client is what lets the next init past its Busy check.
    FreeClient();
}

// Shared by the internal init exports. Unlike sceImeDialogInit, it passes true to the validation
// whatever the SDK version and leaves the option bits alone. report_connection only selects the
// error code for a bad user id.
std::int32_t InitDialogCommon(const OrbisImeDialogParam* param,
                              const OrbisImeParamExtended* extended, bool report_connection) {
    // Comes before the pointers are looked at, so a second init with a null record is answered
    // with Busy and not with InvalidAddress. The running dialog is not disturbed.
    if (g_client != nullptr || g_status != OrbisImeDialogStatus::None) {
        LOG_INFO(Lib_ImeDialog, "sceImeDialogInit: busy");
        return ImeDialogError::Busy;
    }
    param = Readable(param);
    if (param == nullptr) {
        return Error::InvalidAddress;
    }
    extended = Readable(extended);
    if (const std::int32_t result = ValidateDialogParam(param, extended, true); result != 0) {
        return result;
    }
    // The nothrow form gives null when memory runs out, which becomes a status code; an exception
    // would otherwise pass into the game's code.
    g_client = new (std::nothrow) ImeDialogClient();
    if (g_client == nullptr) {
        return ImeDialogError::NoMemory;
    }
    // -1 passes and -2 does not: it gives ConnectionFailed from sceImeDialogInitInternal and
    // InvalidUserId from the other two. The client is freed first, or later inits would find the
    // dialog busy.
    if (param->user_id < -1) {
        FreeClient();
        return report_connection ? ImeDialogError::ConnectionFailed : Error::InvalidUserId;
    }
    if (const std::int32_t result = SetupDialogState(param, extended, true); result != 0) {
        FreeClient();
        return result;
    }
    return Error::Ok;
}

} // namespace

// Checks in a fixed order that decides which error the game sees: busy, unreadable record, invalid
// parameters, no memory, user id, then text length. Nothing stays allocated after a failure.
std::int32_t sceImeDialogInit(const OrbisImeDialogParam* param,
                              const OrbisImeParamExtended* extended) {
    LOG_INFO(Lib_ImeDialog, "Init called, param={}, extended={}", fmt::ptr(param),
             fmt::ptr(extended));
    if (g_client != nullptr || g_status != OrbisImeDialogStatus::None) {
        LOG_INFO(Lib_ImeDialog, "sceImeDialogInit: busy");
        return ImeDialogError::Busy;
    }
    param = Readable(param);
    extended = Readable(extended);
    LogParams(param, extended);
    if (param == nullptr) {
        return Error::InvalidAddress;
    }
    const bool legacy = IsLegacySdk();
    // Validation sees the option word as the game passed it; the legacy mask is applied only
    // afterwards.
    if (const std::int32_t result = ValidateDialogParam(param, extended, legacy); result != 0) {
        return result;
    }
    // The mask is applied to a local copy, so the game's own record is not changed. The copy only
    // has to last until SetupDialogState has stored it.
    OrbisImeDialogParam masked;
    const OrbisImeDialogParam* record = param;
    if (legacy) {
        masked = *param;
        masked.option &= 0x26FFFFFF;
        record = &masked;
    }
    g_client = new (std::nothrow) ImeDialogClient();
    if (g_client == nullptr) {
        return ImeDialogError::NoMemory;
    }
    // The permitted ids depend on the SDK version here, where the internal entries use a fixed
    // lower bound.
    if (!DialogUserIdAllowed(Ime::GameSdkVersion(), record->user_id, false)) {
        LOG_INFO(Lib_ImeDialog, "sceImeDialogInit: connect invalid user id");
        FreeClient();
        return Error::InvalidUserId;
    }
    if (const std::int32_t result = SetupDialogState(record, extended, false); result != 0) {
        FreeClient();
        return result;
    }
    if (extended != nullptr && extended->ext_keyboard_filter != nullptr) {
        LOG_DEBUG(Lib_ImeDialog, "ext_keyboard_filter registered (user_id={})", record->user_id);
    }
    return Error::Ok;
}

std::int32_t sceImeDialogInitInternal(const OrbisImeDialogParam* param,
                                      const OrbisImeParamExtended* extended) {
    LOG_INFO(Lib_ImeDialog, "InitInternal called, param={}, extended={}", fmt::ptr(param),
             fmt::ptr(extended));
    return InitDialogCommon(param, extended, true);
}

std::int32_t sceImeDialogInitInternal2(const OrbisImeDialogParam* param,
                                       const OrbisImeParamExtended* extended, std::uint32_t flags) {
    LOG_INFO(Lib_ImeDialog, "InitInternal2 called (param={}, extended={}, flags=0x{:X})",
             fmt::ptr(param), fmt::ptr(extended), flags);
    return InitDialogCommon(param, extended, false);
}

std::int32_t sceImeDialogInitInternal3(const OrbisImeDialogParam* param,
                                       const OrbisImeParamExtended* extended, std::uint32_t flags,
                                       const void*, std::uint32_t resource_id) {
    LOG_INFO(Lib_ImeDialog,
             "InitInternal3 called (param={}, extended={}, flags=0x{:X}, resource_id=0x{:X})",
             fmt::ptr(param), fmt::ptr(extended), flags, resource_id);
    // The flags and the resource id are logged and have no other effect, and the unnamed pointer
    // is ignored, so this behaves like sceImeDialogInitInternal2.
    return InitDialogCommon(param, extended, false);
}

// More than a query. While the dialog runs, each call applies the game's text filter, on the
// thread that polls. Once it has finished, the call commits the text before returning, so the
// buffer is settled when the game first sees Finished.
OrbisImeDialogStatus sceImeDialogGetStatus() {
    if (g_client == nullptr) {
        LOG_DEBUG(Lib_ImeDialog, "GetStatus -> None (no client)");
        return OrbisImeDialogStatus::None;
    }
    if (g_client->client_state == ClientOver) {
        g_status = OrbisImeDialogStatus::Finished;
    }
    // Read once, so the steps below agree even if the window finishes the dialog meanwhile. If the
    // player presses Ok just after this line, the call still returns Running, and the next one
    // commits and returns Finished.
    const OrbisImeDialogStatus status = g_status;
    {
        std::scoped_lock guard{g_ui.Mutex()};
        if (status == OrbisImeDialogStatus::Running) {
            g_state.ApplyTextFilter();
        } else if (status == OrbisImeDialogStatus::Finished) {
            CommitDialogResultIfNeeded();
        }
    }
    if (status == OrbisImeDialogStatus::Running) {
        g_client->client_state = ClientShown;
    } else if (status == OrbisImeDialogStatus::Finished) {
        // This step opens the way for sceImeDialogGetResult, which refuses while the client is
        // still marked as shown.
        g_client->client_state = ClientOver;
    }
    LOG_DEBUG(Lib_ImeDialog, "GetStatus -> {}", StatusName(status));
    return status;
}

std::int32_t sceImeDialogGetResult(OrbisImeDialogResult* result) {
    LOG_INFO(Lib_ImeDialog, "GetResult called (status={}, client_state={})", StatusName(g_status),
             ClientState());
    if (g_client == nullptr) {
        LOG_INFO(Lib_ImeDialog, "IME dialog is not running");
        return ImeDialogError::NotInUse;
    }
    result = Writable(result);
    if (result == nullptr) {
        LOG_INFO(Lib_ImeDialog, "called with result (NULL)");
        return Error::InvalidAddress;
    }
    // The game must zero the reserved bytes before the call. They are checked ahead of the
    // dialog's progress, so a dirty record gets InvalidReservedValue even while the dialog runs.
    for (const std::uint8_t byte : result->reserved) {
        if (byte != 0) {
            LOG_INFO(Lib_ImeDialog, "result->reserved not zeroed");
            return Error::InvalidReservedValue;
        }
    }
    // Both are tested because they can differ: after the player's Ok, g_status is Finished while
    // client_state stays 4 until sceImeDialogGetStatus is called. Until then the answer is
    // NotFinished.
    if (g_client->client_state == ClientShown || g_status == OrbisImeDialogStatus::Running) {
        return ImeDialogError::NotFinished;
    }
    if (g_status == OrbisImeDialogStatus::Finished) {
        g_client->client_state = ClientOver;
        std::scoped_lock guard{g_ui.Mutex()};
        // Does nothing when a status poll or an abort has already committed the text.
        CommitDialogResultIfNeeded();
    }
    result->endstatus = static_cast<std::uint32_t>(g_end_status.load());
    LOG_INFO(Lib_ImeDialog, "GetResult -> endstatus={}", result->endstatus);
    return Error::Ok;
}

// Ends a running dialog on the game's behalf and commits at once, so no status poll is needed
// before sceImeDialogGetResult.
std::int32_t sceImeDialogAbort() {
    LOG_INFO(Lib_ImeDialog, "Abort called (status={}, client_state={})", StatusName(g_status),
             ClientState());
    if (g_client == nullptr) {
        LOG_INFO(Lib_ImeDialog, "IME dialog not in use");
        return ImeDialogError::NotInUse;
    }
    std::scoped_lock guard{g_ui.Mutex()};
    // Checked under the window's lock, so that a player's Ok in the frame being drawn and the
    // game's Abort cannot both finish the dialog.
    if (g_status != OrbisImeDialogStatus::Running) {
        LOG_INFO(Lib_ImeDialog, "Abort rejected: status is not Running ({})", StatusName(g_status));
        return ImeDialogError::NotRunning;
    }
    // Stored before the status, so whoever sees Finished also finds Aborted, and the commit below
    // picks the original text.
    g_end_status = OrbisImeDialogEndStatus::Aborted;
    g_status = OrbisImeDialogStatus::Finished;
    CommitDialogResultIfNeeded();
    g_client->client_state = ClientOver;
    return Error::Ok;
}

// Looks at g_status alone, so it is accepted right after the player finishes, even if the game
// never polled again.
std::int32_t sceImeDialogTerm() {
    LOG_INFO(Lib_ImeDialog, "Term called (status={}, client_state={})", StatusName(g_status),
             ClientState());
    if (g_client == nullptr) {
        LOG_INFO(Lib_ImeDialog, "IME dialog not in use");
        return ImeDialogError::NotInUse;
    }
    if (g_status != OrbisImeDialogStatus::Finished) {
        LOG_INFO(Lib_ImeDialog, "Term rejected: status is not Finished ({})", StatusName(g_status));
        return ImeDialogError::NotFinished;
    }
    LOG_DEBUG(Lib_ImeDialog, "Term: status={}, endstatus={}", StatusName(g_status),
              static_cast<std::int32_t>(g_end_status.load()));
    {
        std::scoped_lock guard{g_ui.Mutex()};
        // Delivers the text if no earlier call did; ResetDialog then throws the text state away.
        // The lock is released before that, as ResetDialog takes it itself.
        CommitDialogResultIfNeeded();
    }
    ResetDialog();
    return Error::Ok;
}

// Accepted in every status, including Running. It skips the commit, so text that has not yet been
// written back is dropped and the game's buffer gets nothing from this call.
std::int32_t sceImeDialogForceClose() {
    LOG_INFO(Lib_ImeDialog, "ForceClose called (status={}, client_state={})", StatusName(g_status),
             ClientState());
    if (g_client == nullptr) {
        LOG_INFO(Lib_ImeDialog, "IME dialog not in use");
        return ImeDialogError::NotInUse;
    }
    ResetDialog();
    return Error::Ok;
}

std::int32_t sceImeDialogForTestFunction() {
    return ImeDialogError::ForTest;
}

std::int32_t sceImeDialogGetCurrentStarState(std::uint32_t* star_state) {
    LOG_INFO(Lib_ImeDialog, "GetCurrentStarState called (client_state={}, addr=0x{:X})",
             ClientState(), reinterpret_cast<std::uintptr_t>(star_state));
    if (g_client == nullptr) {
        return ImeDialogError::NotInUse;
    }
    star_state = Writable(star_state);
    if (star_state == nullptr) {
        return Error::InvalidAddress;
    }
    // The caller's word is left untouched when this refuses, so the game must check the result
    // before reading it.
    if (g_client->client_state == ClientShown || g_client->client_state == ClientOver) {
        return ImeDialogError::Shown;
    }
    *star_state = 0;
    LOG_DEBUG(Lib_ImeDialog, "GetCurrentStarState -> 0");
    return Error::Ok;
}

std::int32_t sceImeDialogGetPanelSize(const OrbisImeDialogParam* param, std::uint32_t* width,
                                      std::uint32_t* height) {
    // A pointer the game may not use is passed on as null, which leaves the error code to the size
    // computation.
    return ComputeImeDialogPanelSize(Readable(param), Writable(width), Writable(height), true);
}

std::int32_t sceImeDialogGetPanelSizeExtended(const OrbisImeDialogParam* param,
                                              const OrbisImeParamExtended* extended,
                                              std::uint32_t* width, std::uint32_t* height) {
    return ComputeImeDialogPanelSizeExtended(Readable(param), Readable(extended), Writable(width),
                                             Writable(height), true);
}

// Reports the position and size in the units the game used at init. Everything is first taken at
// the larger Over2k scale and then halved if the game did not set that bit.
std::int32_t sceImeDialogGetPanelPositionAndForm(OrbisImeDialogPositionAndForm* out) {
    LOG_INFO(Lib_ImeDialog, "GetPanelPositionAndForm called (client_state={})", ClientState());
    if (g_client == nullptr) {
        return ImeDialogError::NotInUse;
    }
    out = Writable(out);
    if (out == nullptr) {
        return Error::InvalidAddress;
    }
    const bool over2k = (g_param.option & Ime::OrbisImeOption::Over2k) != 0;
    // Halves away from zero, as the game's own rounding does.
    const auto scaled = [over2k](float value) { return over2k ? value : std::round(value / 2); };
    out->type = 2;
    // Without Over2k, a stored 101 becomes 50.5 and is reported as 51, and -101 as -51. With it,
    // the stored value is returned unchanged.
    out->posx = scaled(g_param.posx);
    out->posy = scaled(g_param.posy);
    out->horizontal_alignment = g_param.horizontal_alignment;
    out->vertical_alignment = g_param.vertical_alignment;
    // Over2k is forced on in a copy, so the size comes out at the larger scale and scaled() halves
    // it once. Setting the bit in g_param itself would change how positions are read from then on.
    OrbisImeDialogParam doubled = g_param;
    doubled.option |= Ime::OrbisImeOption::Over2k;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The size is computed with the extended record when one was given at init, using the stored
    // copy and not the game's pointer.
    if (g_has_extended) {
        ComputeImeDialogPanelSizeExtended(&doubled, &g_extended, &width, &height, false);
    } else {
        ComputeImeDialogPanelSize(&doubled, &width, &height, false);
    }
    out->width = static_cast<std::uint32_t>(scaled(static_cast<float>(width)));
    out->height = static_cast<std::uint32_t>(scaled(static_cast<float>(height)));
    LOG_INFO(Lib_ImeDialog, "GetPanelPositionAndForm: type={}, pos=({}, {}), size={}x{}", out->type,
             out->posx, out->posy, out->width, out->height);
    return Error::Ok;
}

// Moves the panel only while the client exists but is not yet shown; a running or finished dialog
// answers Shown and keeps its place.
std::int32_t sceImeDialogSetPanelPosition(std::int32_t posx, std::int32_t posy) {
    LOG_INFO(Lib_ImeDialog, "SetPanelPosition called (client_state={}, pos=({}, {}))",
             ClientState(), posx, posy);
    if (g_client == nullptr) {
        return ImeDialogError::NotInUse;
    }
    if (g_status == OrbisImeDialogStatus::Running || g_status == OrbisImeDialogStatus::Finished ||
        g_client->client_state == ClientShown || g_client->client_state == ClientOver) {
        return ImeDialogError::Shown;
    }
    // The same conversion as at init, so that a position set here and one given in the record are
    // stored on the same scale.
    const StoredPanelPosition stored =
        StorePanelPosition(static_cast<float>(posx), static_cast<float>(posy),
                           (g_param.option & Ime::OrbisImeOption::Over2k) != 0);
    g_param.posx = stored.x;
    g_param.posy = stored.y;
    LOG_DEBUG(Lib_ImeDialog, "SetPanelPosition: pos=({}, {})", stored.x, stored.y);
    return Error::Ok;
}

// Ties each export to the identifier it is registered under. The strings must match character for
// character, and a new export can be reached by the game only once it has a line here.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceImeDialog"};
    add("oBmw4xrmfKs", sceImeDialogAbort);
    add("bX4H+sxPI-o", sceImeDialogForceClose);
    add("UFcyYDf+e88", sceImeDialogForTestFunction);
    add("fy6ntM25pEc", sceImeDialogGetCurrentStarState);
    add("8jqzzPioYl8", sceImeDialogGetPanelPositionAndForm);
    add("wqsJvRXwl58", sceImeDialogGetPanelSize);
    add("CRD+jSErEJQ", sceImeDialogGetPanelSizeExtended);
    add("x01jxu+vxlc", sceImeDialogGetResult);
    add("IADmD4tScBY", sceImeDialogGetStatus);
    add("NUeBrN7hzf0", sceImeDialogInit);
    add("KR6QDasuKco", sceImeDialogInitInternal);
    add("oe92cnJQ9HE", sceImeDialogInitInternal2);
    add("IoKIpNf9EK0", sceImeDialogInitInternal3);
    add("-2WqB87KKGg", sceImeDialogSetPanelPosition);
    add("gyTyVn+bXMw", sceImeDialogTerm);
}

} // namespace Libraries::ImeDialog
