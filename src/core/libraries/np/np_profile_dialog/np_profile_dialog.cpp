/*
 * Shows the profile card for the game and reports its progress through one atomic status. An Open
 * call checks the game's record, fills the shared state and result, sets RUNNING and then moves a
 * window attached to those globals into the single long-lived window, which joins the overlay.
 * Draw runs there frame by frame until the Close button or the game's Close call ends the dialog
 * through FinishLocked. Initialize has to come before Open, and GetResult answers only once the
 * dialog has finished.
 */
#include "core/libraries/np/np_profile_dialog/np_profile_dialog.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/guest_record.h"
#include "core/loader/symbols_resolver.h"
#include "core/memory.h"
#include "imgui/renderer/nav_focus.h"

namespace Libraries::Np::NpProfileDialog {

using CommonDialog::Error;
using CommonDialog::Status;

namespace {

const ImVec2 CardSize{480.0f, 330.0f};
constexpr ImGuiWindowFlags OverlayFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavInputs |
    ImGuiWindowFlags_NoNavFocus;
constexpr ImGuiWindowFlags CardFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
// The six flags are 1, 2, 4, 8, 0x20 and 0x100, which add up to 0x12F; the build stops if ImGui's
// values change that sum.
static_assert(CardFlags == 0x12F);

std::atomic<Status> g_status{Status::NONE};
// The window reads this through a pointer, so it may be replaced only while no window is attached;
// CheckOpen refuses RUNNING for that reason.
ProfileDialogState g_state;
OrbisNpProfileDialogResult g_result{};

// Never destroyed: the overlay may still hold it while the process exits.
NpProfileDialogUi& Ui() {
    // Built detached, with null pointers, so it draws nothing until an Open call assigns an
    // attached window to it.
    static auto* ui = new NpProfileDialogUi();
    return *ui;
}

std::int32_t Code(Error error) {
    return static_cast<std::int32_t>(error);
}

Status LoadStatus() {
    return g_status.load(std::memory_order_acquire);
}

// Modes other than 2, 3 and 4 fall back to the plain profile text. SubtitleOf has the same cases,
// so a new mode needs an entry in both.
const char* TitleOf(std::int32_t mode) {
    switch (mode) {
    case 2:
        return "Friend Request";
    case 3:
        return "Block List";
    case 4:
        return "Report";
    default:
        return "Profile";
    }
}

const char* SubtitleOf(std::int32_t mode) {
    switch (mode) {
    case 2:
        return "Send Friend Request";
    case 3:
        return "Add to Block List";
    case 4:
        return "Report Player";
    default:
        return "Player Profile";
    }
}

ImU32 Colour(float r, float g, float b, float a) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, a));
}

// Centres by measured width: a text 100 pixels wide on the 480 pixel card starts at x = 190.
void CentredText(const char* text, float y, float width) {
    const ImVec2 size = ImGui::CalcTextSize(text);
    ImGui::SetCursorPos(ImVec2((width - size.x) * 0.5f, y));
    ImGui::TextUnformatted(text);
}

// The result is reset before RUNNING is stored. The assignment to Ui() must come after this call,
// as it joins the overlay only if it finds RUNNING.
void Install(ProfileDialogState state, std::uint64_t user_data) {
    g_state = std::move(state);
    g_result = OrbisNpProfileDialogResult{};
    g_result.userData = user_data;
    g_status.store(Status::RUNNING, std::memory_order_release);
}

} // namespace

// Only stores the pointers. Adding the layer here would register the address of a temporary that
// is gone at the end of the Open call's statement.
NpProfileDialogUi::NpProfileDialogUi(ProfileDialogState* state_, std::atomic<Status>* status_,
                                     OrbisNpProfileDialogResult* result_)
    : state{state_}, status{status_}, result{result_} {}

// Swaps rather than copies, so `other` leaves with this window's former pointers and its
// destructor finishes whatever they were attached to.
NpProfileDialogUi& NpProfileDialogUi::operator=(NpProfileDialogUi&& other) {
    if (this == &other) {
        return *this;
    }
    std::scoped_lock guard{lock, other.lock};
    std::swap(state, other.state);
    std::swap(status, other.status);
    std::swap(result, other.result);
    std::swap(fade, other.fade);
    // A new dialog starts its fade from 0 and asks for focus on its first frame; a detached or
    // finished one is not added to the overlay.
    if (status != nullptr && status->load(std::memory_order_acquire) == Status::RUNNING) {
        firstRender = true;
        fade = 0.0f;
        AddLayer(this);
    }
    return *this;
}

NpProfileDialogUi::~NpProfileDialogUi() {
    // Reports 1, as the Close button does, if the window is still attached; when detached, nothing
    // is written and only the layer removal is left.
    Finish(1);
}

void NpProfileDialogUi::Finish(std::int32_t user_action) {
    std::scoped_lock guard{lock};
    FinishLocked(user_action);
}

// Needs `lock` held by the caller. The pointers are null afterwards, so a second call writes
// nothing: if the player's button (1) and the game's Close (0) meet, the first to get the lock
// decides userAction.
void NpProfileDialogUi::FinishLocked(std::int32_t user_action) {
    if (result != nullptr) {
        result->resultCode = 0;
        result->userAction = user_action;
    }
    if (status != nullptr) {
        // Stored after the result fields, because a thread polling the status may fetch the result
        // as soon as it reads FINISHED.
        status->store(Status::FINISHED, std::memory_order_release);
    }
    state = nullptr;
    status = nullptr;
    result = nullptr;
    RemoveLayer(this);
}

void NpProfileDialogUi::Draw() {
    // Held for the whole frame, so that a Close call on another thread cannot detach the state
    // halfway through drawing.
    std::scoped_lock guard{lock};
    if (state == nullptr || status == nullptr ||
        status->load(std::memory_order_acquire) != Status::RUNNING) {
        return;
    }
    const ImGuiIO& io = ImGui::GetIO();
    // Full opacity takes an eighth of a second: at 60 frames per second a frame adds about 0.133,
    // and the eighth frame reaches the cap of 1.
    fade = std::min(fade + 8.0f * io.DeltaTime, 1.0f);
    const float a = fade;
    const ImVec2 display = io.DisplaySize;
    const ImVec2 p{(display.x - CardSize.x) * 0.5f, (display.y - CardSize.y) * 0.5f};

    // The dimmed screen, with the card's shadow on it so that it lies under the card.
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(display);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.65f * a));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::Begin("##NpProfileDialogOverlay", nullptr, OverlayFlags);
    if (0.28f * a > 0.0f) {
        constexpr float Shares[] = {0.28f, 0.24f, 0.20f, 0.16f, 0.12f, 0.08f};
        ImDrawList* list = ImGui::GetWindowDrawList();
        // Six stacked rectangles, each larger and fainter than the one before, make a soft edge.
        // The offset runs from 3.5 to 21 pixels; at k = 6 the shape reaches 21 pixels past the
        // sides and 31.5 below, while its top starts 21 pixels down, so the shadow falls
        // downwards.
        for (int k = 1; k <= 6; ++k) {
            const float share = a * Shares[k - 1];
            if (share <= 0.0f) {
                continue;
            }
            const float s = 3.5f * static_cast<float>(k);
            list->AddRectFilled(ImVec2(p.x - s, p.y + s),
                                ImVec2(p.x + CardSize.x + s, p.y + CardSize.y + 1.5f * s),
                                IM_COL32(0, 0, 0, static_cast<int>(255.0f * share)), 8.0f + s);
        }
    }
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();

    ImGui::SetNextWindowPos(p);
    ImGui::SetNextWindowSize(CardSize);
    ImGui::SetNextWindowCollapsed(false);
    if (firstRender || !io.NavActive) {
        ImGui::SetNextWindowFocus();
    }
    // Internal ImGui state: clearing it keeps the navigation highlight drawn even after mouse use
    // has hidden it.
    ImGui::GetCurrentContext()->NavDisableHighlight = false;
    // Six colours and four style variables are pushed from here on; the pops after End must match
    // those counts.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.11f, 0.11f, 0.12f, a));
    ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.22f, 0.22f, 0.24f, a));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, a));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.18f, 0.18f, 0.20f, a));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.00f, 0.44f, 0.75f, a));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.00f, 0.33f, 0.60f, a));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    if (ImGui::Begin("##NpProfileDialog", nullptr, CardFlags)) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImVec2 w = ImGui::GetWindowPos();
        const ImU32 header_top = Colour(0.00f, 0.34f, 0.62f, a);
        const ImU32 header_bottom = Colour(0.00f, 0.22f, 0.42f, a);
        list->AddRectFilledMultiColor(w, ImVec2(w.x + CardSize.x, w.y + 44.0f), header_top,
                                      header_top, header_bottom, header_bottom);
        list->AddRectFilled(ImVec2(w.x, w.y + 38.0f), ImVec2(w.x + CardSize.x, w.y + 44.0f),
                            header_bottom);
        list->AddLine(ImVec2(w.x + 6.0f, w.y + 1.0f), ImVec2(w.x + 474.0f, w.y + 1.0f),
                      IM_COL32(255, 255, 255, static_cast<int>(40.0f * a)));
        const float rule = w.y + CardSize.y - 56.0f;
        list->AddLine(ImVec2(w.x, rule), ImVec2(w.x + CardSize.x, rule),
                      Colour(0.22f, 0.22f, 0.24f, a));

        const ImVec2 c{w.x + 240.0f, w.y + 104.0f};
        const ImU32 figure = IM_COL32(90, 90, 96, static_cast<int>(255.0f * a));
        list->AddCircleFilled(c, 44.0f, Colour(0.18f, 0.18f, 0.20f, a), 64);
        list->AddCircleFilled(ImVec2(c.x, c.y - 7.92f), 14.08f, figure, 32);
        // The offset and radius give 19.8 + 24.2 = 44, so this circle touches the portrait's lower
        // rim without crossing it.
        list->AddCircleFilled(ImVec2(c.x, c.y + 19.8f), 24.2f, figure, 48);
        list->AddCircle(c, 44.0f, Colour(0.00f, 0.44f, 0.75f, a), 64, 2.5f);

        const char* title = TitleOf(state->mode);
        const ImVec2 title_size = ImGui::CalcTextSize(title);
        ImGui::SetCursorPos(
            ImVec2((CardSize.x - title_size.x) * 0.5f, (44.0f - title_size.y) * 0.5f));
        ImGui::TextUnformatted(title);

        const std::string id =
            state->byAccountId ? std::to_string(state->accountId) : state->onlineId;
        CentredText(id.c_str(), 162.0f, CardSize.x);
        const float id_height = ImGui::CalcTextSize(id.c_str()).y;
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.65f, 0.65f, 0.68f, a));
        CentredText(SubtitleOf(state->mode), 162.0f + id_height + 5.0f, CardSize.x);
        ImGui::PopStyleColor();

        // The footer runs from 274 to 330 pixels down the card. A button 34 high at 285 ends at
        // 319, which leaves 11 pixels above and below it.
        ImGui::SetCursorPos(ImVec2(354.0f, 285.0f));
        ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.32f, 0.32f, 0.35f, a));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
        const bool pressed = ImGui::Button("Close##btn", ImVec2(110.0f, 34.0f));
        if (firstRender) {
            ImGui::NavFocusLastItem();
        }
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
        if (pressed) {
            // Draw already holds `lock`, which is not recursive, so calling Finish here would
            // deadlock. `state` is null from this point and must not be read in the rest of the
            // frame.
            FinishLocked(1);
        }
    }
    // ImGui wants End after Begin even when Begin returned false, so it stands outside the block
    // together with the pops.
    ImGui::End();
    ImGui::PopStyleVar(4);
    ImGui::PopStyleColor(6);
    firstRender = false;
}

namespace {

// Opening needs an initialised or finished dialog and a parameter record the game may read;
// `unreadable` is the line a missing record logs.
std::int32_t CheckOpen(const void* param, std::size_t size, const char* unreadable) {
    // The state is checked before the pointer, so a null record given to an uninitialised dialog
    // yields INVALID_STATE. RUNNING is refused as well, while FINISHED is accepted, so a game can
    // open again without a new Initialize.
    const Status status = LoadStatus();
    if (status != Status::INITIALIZED && status != Status::FINISHED) {
        LOG_ERROR(Lib_NpProfileDialog, "called without initialize");
        return Code(Error::INVALID_STATE);
    }
    if (param == nullptr || !Core::GuestCanRead(param, size)) {
        LOG_ERROR(Lib_NpProfileDialog, "{}", unreadable);
        return Code(Error::ARG_NULL);
    }
    return 0;
}

} // namespace

std::int32_t sceNpProfileDialogInitialize() {
    // The switch only chooses the log line; the code goes back to the game unchanged, also when it
    // has no line of its own.
    const Error refused = CommonDialog::Initialize(g_status);
    switch (refused) {
    case Error::OK:
        LOG_INFO(Lib_NpProfileDialog, "initialized successfully");
        return 0;
    case Error::NOT_SYSTEM_INITIALIZED:
        LOG_ERROR(Lib_NpProfileDialog, "failed: system not initialized");
        break;
    case Error::ALREADY_INITIALIZED:
        LOG_ERROR(Lib_NpProfileDialog, "failed: already initialized (g_status={})",
                  static_cast<std::uint32_t>(LoadStatus()));
        break;
    case Error::BUSY:
        LOG_ERROR(Lib_NpProfileDialog, "failed: dialog system busy (g_isUsed=true)");
        break;
    default:
        break;
    }
    return Code(refused);
}

std::int32_t sceNpProfileDialogOpen(const OrbisNpProfileDialogParam* param) {
    if (const std::int32_t refusal = CheckOpen(param, sizeof(*param), "param is nullptr");
        refusal != 0) {
        return refusal;
    }
    // The field holds 16 characters; an unterminated one must not run on past it.
    ProfileDialogState state;
    state.onlineId.assign(param->targetOnlineId, strnlen(param->targetOnlineId, MaxOnlineIdLength));
    state.mode = param->mode;
    state.userId = param->userId;
    LOG_DEBUG(Lib_NpProfileDialog,
              "param details: mode={}, userId={}, targetOnlineId='{}', userData={}", param->mode,
              param->userId, state.onlineId, param->userData);
    Install(std::move(state), param->userData);
    LOG_DEBUG(Lib_NpProfileDialog, "creating UI with onlineId='{}', mode={}, userId={}",
              g_state.onlineId, g_state.mode, g_state.userId);
    // The temporary swaps with the old window, which must be detached by now: the temporary's
    // destructor runs at the end of this statement and would otherwise mark the new dialog
    // FINISHED.
    Ui() = NpProfileDialogUi(&g_state, &g_status, &g_result);
    LOG_INFO(Lib_NpProfileDialog, "dialog opened successfully for user {}", g_state.userId);
    return 0;
}

std::int32_t sceNpProfileDialogOpenA(const OrbisNpProfileDialogParamA* param) {
    if (const std::int32_t refusal = CheckOpen(param, sizeof(*param), "failed: param is nullptr");
        refusal != 0) {
        return refusal;
    }
    LOG_DEBUG(Lib_NpProfileDialog,
              "param details: mode={}, userId={}, targetAccountId='{}', userData={}", param->mode,
              param->userId, param->targetAccountId, param->userData);
    LOG_ERROR(Lib_NpProfileDialog, "(STUBBED) called");
    ProfileDialogState state;
    state.accountId = param->targetAccountId;
    state.byAccountId = true;
    state.mode = param->mode;
    state.userId = param->userId;
    Install(std::move(state), param->userData);
    LOG_DEBUG(Lib_NpProfileDialog, "creating UI with accountId='{}', mode={}, userId={}",
              g_state.accountId, g_state.mode, g_state.userId);
    Ui() = NpProfileDialogUi(&g_state, &g_status, &g_result);
    LOG_INFO(Lib_NpProfileDialog, "dialog opened successfully for user {} (account ID variant)",
             g_state.userId);
    return 0;
}

std::int32_t sceNpProfileDialogClose() {
    LOG_DEBUG(Lib_NpProfileDialog, "called");
    const Status status = LoadStatus();
    if (status == Status::NONE) {
        return Code(Error::NOT_INITIALIZED);
    }
    if (status != Status::RUNNING) {
        return Code(Error::NOT_RUNNING);
    }
    // A userAction of 0 marks a close by the game's own call; the Close button gives 1.
    Ui().Finish(0);
    return 0;
}

std::int32_t sceNpProfileDialogGetResult(OrbisNpProfileDialogResult* result) {
    LOG_DEBUG(Lib_NpProfileDialog, "called");
    // The pointer is checked before FINISHED, so a bad pointer is reported as ARG_NULL even while
    // the dialog runs.
    const Status status = LoadStatus();
    if (status == Status::NONE) {
        LOG_ERROR(Lib_NpProfileDialog, "failed: not initialized (g_status=NONE)");
        return Code(Error::NOT_INITIALIZED);
    }
    if (!GuestRecordWritable(result)) {
        LOG_ERROR(Lib_NpProfileDialog, "failed: result pointer is nullptr");
        return Code(Error::ARG_NULL);
    }
    if (status != Status::FINISHED) {
        LOG_ERROR(Lib_NpProfileDialog, "failed: dialog not finished (g_status={})",
                  static_cast<std::uint32_t>(status));
        return Code(Error::NOT_FINISHED);
    }
    // Copies all 48 bytes, the zeroed reserved ones too. g_result is not cleared here, so the game
    // can fetch the same result again.
    std::memcpy(result, &g_result, sizeof(g_result));
    LOG_DEBUG(Lib_NpProfileDialog, "result details: resultCode={}, userAction={}, userData={}",
              g_result.resultCode, g_result.userAction, g_result.userData);
    return 0;
}

std::uint32_t sceNpProfileDialogGetStatus() {
    return static_cast<std::uint32_t>(LoadStatus());
}

// Has nothing to advance, since Draw and the other exports move the status on, so it answers just
// as GetStatus does.
std::uint32_t sceNpProfileDialogUpdateStatus() {
    return static_cast<std::uint32_t>(LoadStatus());
}

std::int32_t sceNpProfileDialogTerminate() {
    LOG_DEBUG(Lib_NpProfileDialog, "called (g_status={})",
              static_cast<std::uint32_t>(LoadStatus()));
    if (LoadStatus() == Status::RUNNING) {
        LOG_ERROR(Lib_NpProfileDialog, "dialog is running, closing it first");
    }
    // The Close export is handed over for a dialog that is still open. Any outcome but OK is
    // returned as NOT_INITIALIZED.
    if (CommonDialog::Terminate(g_status, sceNpProfileDialogClose) != Error::OK) {
        LOG_ERROR(Lib_NpProfileDialog, "failed: not initialized (g_status=NONE)");
        return Code(Error::NOT_INITIALIZED);
    }
    LOG_INFO(Lib_NpProfileDialog, "terminated successfully");
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceNpProfileDialog"};
    add("uj9Cz7Tk0cc", "libSceNpProfileDialogCompat", sceNpProfileDialogOpen);
    add("wkwjz0Xdo2A", sceNpProfileDialogClose);
    add("8rhLl1-0W-o", sceNpProfileDialogGetResult);
    add("3BqoiFOjSsk", sceNpProfileDialogGetStatus);
    add("Lg+NCE6pTwQ", sceNpProfileDialogInitialize);
    add("uj9Cz7Tk0cc", sceNpProfileDialogOpen);
    add("nrQRlLKzdwE", sceNpProfileDialogOpenA);
    add("0Sp9vJcB1-w", sceNpProfileDialogTerminate);
    add("haVZE9FgKqE", sceNpProfileDialogUpdateStatus);
}

} // namespace Libraries::Np::NpProfileDialog
