// The console's common-dialog library "libSceCommonDialog" and what every system dialog shares:
// the status of a dialog library, the result of a dialog, the dialog error codes, the head of
// every dialog's parameter record, the two process-wide flags and the dialogs' overlay window.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct ImVec2;
struct ImVec4;

namespace Core::Loader {
class SymbolsResolver;
}

namespace Common::Log {
enum class Class : std::uint8_t;
}

namespace Libraries::CommonDialog {

// A dialog library's own status word; the hand-over point between the game's threads and the
// overlay thread: the window writes the result before it stores FINISHED.
enum class Status : std::uint32_t {
    NONE = 0,
    INITIALIZED = 1,
    RUNNING = 2,
    FINISHED = 3,
};

enum class Result : std::int32_t {
    OK = 0,
    USER_CANCELED = 1,
};

enum class Error : std::uint32_t {
    OK = 0,
    NOT_SYSTEM_INITIALIZED = 0x80B80001,
    ALREADY_SYSTEM_INITIALIZED = 0x80B80002,
    NOT_INITIALIZED = 0x80B80003,
    ALREADY_INITIALIZED = 0x80B80004,
    NOT_FINISHED = 0x80B80005,
    INVALID_STATE = 0x80B80006,
    BUSY = 0x80B80008,
    PARAM_INVALID = 0x80B8000A,
    NOT_RUNNING = 0x80B8000B,
    ARG_NULL = 0x80B8000D,
    NOT_SUPPORTED = 0x80B8000F,
};

constexpr std::uint64_t BaseParamSize = 48;

// The head of every dialog's parameter record; only its size is looked at.
struct BaseParam {
    std::uint64_t size;
    std::uint8_t reserved[36];
    std::uint32_t magic;
};
static_assert(sizeof(BaseParam) == BaseParamSize);

// Set by the first sceCommonDialogInitialize, never cleared.
extern std::atomic<bool> g_isInitialized;
// Set while one dialog library is initialised: only one may be at a time.
extern std::atomic<bool> g_isUsed;

// The first steps of every dialog library's Initialize, in their order: 0 when `status` may go
// from NONE to INITIALIZED, which the caller then does together with setting g_isUsed.
Error CheckInitialize(Status status);
// A dialog library's Initialize, under the library's own lock where it has one: those checks'
// refusal, or `status` INITIALIZED and g_isUsed set.
Error Initialize(std::atomic<Status>& status);

// The first checks of a dialog library's Open: the library initialised (or its last dialog
// finished) and a parameter record given. The refusals are logged in `log_class` for `caller`.
Error CheckOpen(Status status, const void* param, Common::Log::Class log_class, const char* caller);
// A dialog library's Terminate: a running dialog closed through `close`, then NOT_INITIALIZED
// before Initialize; otherwise `unbind` (where the library has one), `status` NONE and g_isUsed
// cleared.
Error Terminate(std::atomic<Status>& status, std::int32_t (*close)(), void (*unbind)() = nullptr);

// Opens a dialog's overlay window of `size`, centred on the display, never collapsed, without
// title bar, resizing, scrolling or saved settings; it takes the focus on its first frame and
// whenever nothing has the navigation. ImGui::Begin's answer: the caller ends it either way.
bool BeginDialogWindow(const char* name, const ImVec2& size, bool first_frame);

// In the open dialog window: `text` wrapped to the content width and centred in the room left
// above the bottom `reserve` pixels, in `colour` when one is given; the cursor then stands past
// that room.
void DrawDialogText(const std::string& text, float reserve, const ImVec4* colour = nullptr);

// In the open dialog window: the keyboard and pad focus onto the item `id` (an ImGuiID), with the
// navigation cursor shown.
void FocusDialogItem(std::uint32_t id);
// The same for the item drawn last.
void FocusLastDialogItem();

std::int32_t sceCommonDialogInitialize();
std::int32_t sceCommonDialogIsUsed();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::CommonDialog
