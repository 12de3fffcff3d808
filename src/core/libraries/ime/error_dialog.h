// The console's error dialog library (libSceErrorDialog): the game shows an error code in a
// small overlay window and waits until the player presses OK. One status word and one window
// serve the whole process.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/libraries/error_codes.h"
#include "imgui/renderer/imgui_core.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::ErrorDialog {

enum class OrbisErrorDialogStatus : std::uint32_t {
    None = 0,
    Initialized = 1,
    Running = 2,
    Finished = 3,
};

struct OrbisErrorDialogParam {
    std::int32_t size;
    std::uint32_t errorCode;
    std::uint8_t unread[8];
};
static_assert(sizeof(OrbisErrorDialogParam) == 16);

namespace ErrorDialogError {
#include "core/libraries/ime/error_dialog_errors.inc"
} // namespace ErrorDialogError

// The window. While attached it is on the overlay and holds the gamepad.
class ErrorDialogUi final : public ImGui::Layer {
public:
    ErrorDialogUi() = default;
    // Finishes a dialog still shown and leaves the overlay.
    ~ErrorDialogUi() override;

    // Shows `message` until OK or Finish; `status` must already hold Running.
    void Attach(std::atomic<OrbisErrorDialogStatus>* status, std::string message);
    // Finished, detached and off the overlay; nothing when detached.
    void Finish();

    void Draw() override;

private:
    void FinishLocked();

    // Serialises the game's Close with an OK pressed in the frame being drawn.
    std::mutex lock;
    bool first_frame = false;
    std::atomic<OrbisErrorDialogStatus>* status = nullptr;
    std::string message;
};

std::int32_t sceErrorDialogInitialize();
std::int32_t sceErrorDialogOpen(const OrbisErrorDialogParam* param);
std::int32_t sceErrorDialogOpenDetail(const void* param);
std::int32_t sceErrorDialogOpenWithReport(const void* param);
std::int32_t sceErrorDialogClose();
OrbisErrorDialogStatus sceErrorDialogGetStatus();
OrbisErrorDialogStatus sceErrorDialogUpdateStatus();
std::int32_t sceErrorDialogTerminate();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::ErrorDialog
