// The console library "libSceNpProfileDialog": a card showing another player's online id or
// account id over a dimmed screen, closed by the player or by the game. Nothing is fetched and
// no action is carried out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/libraries/system/commondialog.h"
#include "imgui/renderer/imgui_core.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpProfileDialog {

struct ProfileDialogState {
    std::string onlineId;
    std::uint64_t accountId = 0;
    bool byAccountId = false;
    std::int32_t mode = 0;
    std::int32_t userId = 0;
};

struct OrbisNpProfileDialogResult {
    std::int32_t resultCode;
    std::int32_t userAction;
    std::uint64_t userData;
    std::uint8_t reserved[32];
};
static_assert(sizeof(OrbisNpProfileDialogResult) == 48);

struct OrbisNpProfileDialogParam {
    std::uint8_t head[0x38];
    std::int32_t mode;
    std::int32_t userId;
    char targetOnlineId[0x18];
    std::uint64_t userData;
};
static_assert(offsetof(OrbisNpProfileDialogParam, targetOnlineId) == 0x40);
static_assert(offsetof(OrbisNpProfileDialogParam, userData) == 0x58);

struct OrbisNpProfileDialogParamA {
    std::uint8_t head[0x38];
    std::int32_t mode;
    std::int32_t userId;
    std::uint64_t targetAccountId;
    std::uint8_t reserved[8];
    std::uint64_t userData;
};
static_assert(offsetof(OrbisNpProfileDialogParamA, targetAccountId) == 0x40);
static_assert(offsetof(OrbisNpProfileDialogParamA, userData) == 0x50);

// The most characters of the target's online id that are read.
inline constexpr std::size_t MaxOnlineIdLength = 16;

class NpProfileDialogUi final : public ImGui::Layer {
public:
    NpProfileDialogUi() = default;
    // Attached to the dialog; it joins the overlay once moved into the library's one window.
    NpProfileDialogUi(ProfileDialogState* state, std::atomic<CommonDialog::Status>* status,
                      OrbisNpProfileDialogResult* result);
    NpProfileDialogUi& operator=(NpProfileDialogUi&& other);
    ~NpProfileDialogUi() override;

    // resultCode 0 and `user_action` into the result, then FINISHED; detaches.
    void Finish(std::int32_t user_action);
    void Draw() override;

private:
    void FinishLocked(std::int32_t user_action);

    std::mutex lock;
    ProfileDialogState* state = nullptr;
    std::atomic<CommonDialog::Status>* status = nullptr;
    OrbisNpProfileDialogResult* result = nullptr;
    bool firstRender = false;
    float fade = 0.0f;
};

std::int32_t sceNpProfileDialogInitialize();
std::int32_t sceNpProfileDialogOpen(const OrbisNpProfileDialogParam* param);
std::int32_t sceNpProfileDialogOpenA(const OrbisNpProfileDialogParamA* param);
std::int32_t sceNpProfileDialogClose();
std::int32_t sceNpProfileDialogGetResult(OrbisNpProfileDialogResult* result);
std::uint32_t sceNpProfileDialogGetStatus();
std::uint32_t sceNpProfileDialogUpdateStatus();
std::int32_t sceNpProfileDialogTerminate();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Np::NpProfileDialog
