/*
 * Supplies the steps that the dialog libraries share: the checks and status changes around
 * initialising, opening and terminating, and the helpers that draw a dialog's window. A library
 * passes in its own status, while two process-wide flags record whether the common system is up
 * and whether some library holds the single dialog slot. sceCommonDialogInitialize must come
 * first; Initialize then claims the slot and Terminate gives it back. The text and focus helpers
 * work on the current ImGui window, so they belong between BeginDialogWindow and the caller's
 * ImGui::End.
 */
#include "core/libraries/system/commondialog.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "common/logging/log.h"
#include "core/libraries/libs.h"

namespace Libraries::CommonDialog {

std::atomic<bool> g_isInitialized{false};
std::atomic<bool> g_isUsed{false};

Error CheckInitialize(Status status) {
    if (!g_isInitialized.load()) {
        return Error::NOT_SYSTEM_INITIALIZED;
    }
    // Tested before g_isUsed because a library's own claim sets that flag: a second Initialize
    // gets ALREADY_INITIALIZED, and BUSY is left for a slot held by another library.
    if (status != Status::NONE) {
        return Error::ALREADY_INITIALIZED;
    }
    if (g_isUsed.load()) {
        return Error::BUSY;
    }
    return Error::OK;
}

Error Initialize(std::atomic<Status>& status) {
    // A refusal leaves both the status and the slot as they were.
    if (const Error refused = CheckInitialize(status.load()); refused != Error::OK) {
        return refused;
    }
    status.store(Status::INITIALIZED);
    g_isUsed.store(true);
    return Error::OK;
}

Error CheckOpen(Status status, const void* param, Common::Log::Class log_class,
                const char* caller) {
    using Common::Log::Level;
    // FINISHED is accepted too, so a library can open one dialog after another without
    // terminating. NONE and RUNNING are refused, both with the same message.
    if (status != Status::INITIALIZED && status != Status::FINISHED) {
        if (Common::Log::IsEnabled(log_class, Level::Info)) {
            // The logger is called directly so that the entry carries the dialog library's class
            // and the name of its export instead of this helper's.
            Common::Log::FmtLogMessage(log_class, Level::Info, __FILE__, __LINE__, caller,
                                       "called without initialize");
        }
        return Error::INVALID_STATE;
    }
    // The state is checked first, so a null record given in the wrong state yields INVALID_STATE.
    if (param == nullptr) {
        if (Common::Log::IsEnabled(log_class, Level::Debug)) {
            Common::Log::FmtLogMessage(log_class, Level::Debug, __FILE__, __LINE__, caller,
                                       "called param:(NULL)");
        }
        return Error::ARG_NULL;
    }
    return Error::OK;
}

Error Terminate(std::atomic<Status>& status, std::int32_t (*close)(), void (*unbind)()) {
    // close may change the status, which is why it is loaded again below. Its return value is not
    // used.
    if (status.load() == Status::RUNNING) {
        close();
    }
    // Leaving here keeps g_isUsed untouched, so terminating a library that was never initialised
    // cannot free a slot held by another one.
    if (status.load() == Status::NONE) {
        return Error::NOT_INITIALIZED;
    }
    // Runs while g_isUsed is still set, so no other library can initialise until the unbinding is
    // done.
    if (unbind != nullptr) {
        unbind();
    }
    status.store(Status::NONE);
    g_isUsed.store(false);
    return Error::OK;
}

bool BeginDialogWindow(const char* name, const ImVec2& size, bool first_frame) {
    const ImGuiIO& io = ImGui::GetIO();
    // The SetNextWindow calls apply to the next Begin, so they must come before it. The 0.5 pivot
    // puts the window's middle on the point: at 1920x1080 its centre lies at 960, 540.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size);
    ImGui::SetNextWindowCollapsed(false);
    if (first_frame || !io.NavActive) {
        ImGui::SetNextWindowFocus();
    }
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                       ImGuiWindowFlags_NoSavedSettings;
    // 1 + 2 + 8 + 32 + 256 is 0x12B; an ImGui release that renumbers these flags stops the build
    // here.
    static_assert(flags == 0x12B);
    return ImGui::Begin(name, nullptr, flags);
}

// With 400 by 300 pixels available and a reserve of 60, the room is 400 by 240; text measuring 200
// by 40 then starts 100 pixels right of and 100 below the cursor.
void DrawDialogText(const std::string& text, float reserve, const ImVec4* colour) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 cursor = ImGui::GetCursorPos();
    const ImVec2 room{avail.x, avail.y - reserve};
    // Measured with a wrap 40 pixels short of the content width, which leaves about 20 pixels on
    // either side of the longest lines. The false makes text after a double hash count, as it is
    // drawn too.
    const ImVec2 size = ImGui::CalcTextSize(text.c_str(), nullptr, false, avail.x - 40.0f);
    ImGui::PushTextWrapPos(avail.x);
    ImGui::SetCursorPos(
        ImVec2(cursor.x + (room.x - size.x) * 0.5f, cursor.y + (room.y - size.y) * 0.5f));
    if (colour != nullptr) {
        ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    }
    // Drawn without formatting, so a percent sign in the text stays literal.
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
    if (colour != nullptr) {
        ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    ImGui::SetCursorPos(ImVec2(cursor.x + room.x, cursor.y + room.y));
    // An empty item makes ImGui include the moved cursor in the window's content size; moving the
    // cursor alone is not meant to extend it.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

void FocusDialogItem(std::uint32_t id) {
    ImGuiContext& context = *ImGui::GetCurrentContext();
    ImGui::SetFocusID(id, ImGui::GetCurrentWindow());
    // Drops a pending default-focus result, which ImGui would otherwise apply on a following frame
    // over the item chosen here.
    context.NavInitResultId = 0;
    // Has to follow SetFocusID, which hides the highlight when the focus did not come from
    // navigation input.
    context.NavDisableHighlight = false;
}

void FocusLastDialogItem() {
    // The last item changes with each widget submitted, so the call belongs directly after the
    // widget that should get the focus.
    FocusDialogItem(ImGui::GetCurrentContext()->LastItemData.ID);
}

std::int32_t sceCommonDialogInitialize() {
    // exchange sets the flag and returns its old value in one step, so of two threads calling at
    // once exactly one gets 0.
    if (g_isInitialized.exchange(true)) {
        LOG_INFO(Lib_CommonDlg, "already initialized");
        return static_cast<std::int32_t>(Error::ALREADY_SYSTEM_INITIALIZED);
    }
    LOG_DEBUG(Lib_CommonDlg, "initialized");
    return 0;
}

std::int32_t sceCommonDialogIsUsed() {
    // Answers 1 from a library's Initialize until its Terminate, whether or not a dialog is on
    // screen.
    return g_isUsed.load() ? 1 : 0;
}

namespace {

// The exports with no work of their own log under their own symbol name and answer 0.
template <const char* Name>
std::int32_t Stub() {
    // Name stands where the function name goes, so the log shows the export that was called.
    if (Common::Log::IsEnabled(Common::Log::Class::Lib_CommonDlg, Common::Log::Level::Error)) {
        Common::Log::FmtLogMessage(Common::Log::Class::Lib_CommonDlg, Common::Log::Level::Error,
                                   __FILE__, __LINE__, Name, "(STUBBED) called");
    }
    return 0;
}

// A string literal cannot be a template argument, but a constexpr array at namespace scope can.
// Each array gives its own Stub instance and so its own name in the log.
#define COMMON_DIALOG_STUB_NAME(id, text) constexpr char id[] = text;
COMMON_DIALOG_STUB_NAME(kGetSelfAppId, "_ZN3sce16CommonDialogUtil12getSelfAppIdEv")
COMMON_DIALOG_STUB_NAME(kCloseModule, "_ZN3sce16CommonDialogUtil6Client11closeModuleEv")
COMMON_DIALOG_STUB_NAME(kUpdateState, "_ZN3sce16CommonDialogUtil6Client11updateStateEv")
COMMON_DIALOG_STUB_NAME(kLaunchCmnDialog, "_ZN3sce16CommonDialogUtil6Client15launchCmnDialogEv")
COMMON_DIALOG_STUB_NAME(kClientD0, "_ZN3sce16CommonDialogUtil6ClientD0Ev")
COMMON_DIALOG_STUB_NAME(kClientD1, "_ZN3sce16CommonDialogUtil6ClientD1Ev")
COMMON_DIALOG_STUB_NAME(kClientD2, "_ZN3sce16CommonDialogUtil6ClientD2Ev")
COMMON_DIALOG_STUB_NAME(kIsCloseReq, "_ZNK3sce16CommonDialogUtil6Client10isCloseReqEv")
COMMON_DIALOG_STUB_NAME(kGetFinishData, "_ZNK3sce16CommonDialogUtil6Client13getFinishDataEPvm")
COMMON_DIALOG_STUB_NAME(kGetClientState, "_ZNK3sce16CommonDialogUtil6Client14getClientStateEv")
COMMON_DIALOG_STUB_NAME(kIsInitializedStatus,
                        "_ZNK3sce16CommonDialogUtil6Client19isInitializedStatusEv")
COMMON_DIALOG_STUB_NAME(kGetAppId, "_ZNK3sce16CommonDialogUtil6Client8getAppIdEv")
COMMON_DIALOG_STUB_NAME(kIsFinish, "_ZNK3sce16CommonDialogUtil6Client8isFinishEv")
COMMON_DIALOG_STUB_NAME(kGetResult, "_ZNK3sce16CommonDialogUtil6Client9getResultEv")
COMMON_DIALOG_STUB_NAME(kClientVtable, "_ZTVN3sce16CommonDialogUtil6ClientE")
COMMON_DIALOG_STUB_NAME(kFunc0FF5, "Func_0FF577E4E8457883")
COMMON_DIALOG_STUB_NAME(kFunc4171, "Func_41716C2CE379416C")
COMMON_DIALOG_STUB_NAME(kFunc483A, "Func_483A427D8F6E0748")
COMMON_DIALOG_STUB_NAME(kFunc6944, "Func_6944B83E02727BDF")
COMMON_DIALOG_STUB_NAME(kFunc69F2, "Func_69F2DD23A8B4950C")
COMMON_DIALOG_STUB_NAME(kFunc9954, "Func_9954673DEAC170AD")
COMMON_DIALOG_STUB_NAME(kFuncA7D4, "Func_A7D4D3AB86CB7455")
COMMON_DIALOG_STUB_NAME(kFuncADE4, "Func_ADE4C51256B8350C")
COMMON_DIALOG_STUB_NAME(kFuncB713, "Func_B71349CF15FACAB0")
COMMON_DIALOG_STUB_NAME(kFuncCB18, "Func_CB18E00EFA946C64")
COMMON_DIALOG_STUB_NAME(kFuncF2AE, "Func_F2AEE270605622B0")
#undef COMMON_DIALOG_STUB_NAME

} // namespace

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceCommonDialog"};
    add("2RdicdHhtGA", Stub<kGetSelfAppId>);
    add("I+tdxsCap08", Stub<kCloseModule>);
    add("v4+gzuTkv6k", Stub<kUpdateState>);
    add("CwCzG0nnLg8", Stub<kLaunchCmnDialog>);
    add("Ib1SMmbr07k", Stub<kClientD0>);
    add("6TIMpGvsrC4", Stub<kClientD1>);
    add("+UyKxWAnqIU", Stub<kClientD2>);
    add("bUCx72-9f0g", Stub<kIsCloseReq>);
    add("xZtXq554Lbg", Stub<kGetFinishData>);
    add("C-EZ3PkhibQ", Stub<kGetClientState>);
    add("70niEKUAnZ0", Stub<kIsInitializedStatus>);
    add("mdJgdwoM0Mo", Stub<kGetAppId>);
    add("87GekE1nowg", Stub<kIsFinish>);
    add("6ljeTSi+fjs", Stub<kGetResult>);
    add("W2MzrWix2mM", Stub<kClientVtable>);
    // These two exports do real work; the other keys lead to Stub instances. Those share one type,
    // so a mixed-up pair would compile and log the wrong symbol.
    add("uoUpLGNkygk", sceCommonDialogInitialize);
    add("BQ3tey0JmQM", sceCommonDialogIsUsed);
    add("D-V35OhFeIM", Stub<kFunc0FF5>);
    add("QXFsLON5QWw", Stub<kFunc4171>);
    add("SDpCfY9uB0g", Stub<kFunc483A>);
    add("aUS4PgJye98", Stub<kFunc6944>);
    add("afLdI6i0lQw", Stub<kFunc69F2>);
    add("mVRnPerBcK0", Stub<kFunc9954>);
    add("p9TTq4bLdFU", Stub<kFuncA7D4>);
    add("reTFEla4NQw", Stub<kFuncADE4>);
    add("txNJzxX6yrA", Stub<kFuncB713>);
    add("yxjgDvqUbGQ", Stub<kFuncCB18>);
    add("8q7icGBWIrA", Stub<kFuncF2AE>);
}

} // namespace Libraries::CommonDialog
