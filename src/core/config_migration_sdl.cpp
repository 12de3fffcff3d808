#include <SDL.h>

#include "common/logging/log.h"
#include "core/config_migration_sdl.h"

namespace ConfigMigrationSdlDetail {

constexpr const char* Title = "Config Migration";

class SdlQuestion final : public ConfigMigrationQuestion {
public:
    Answer Ask() override {
        const SDL_MessageBoxButtonData buttons[] = {
            {0, 0, "Update"},
            {0, 1, "Defaults"},
        };
        const SDL_MessageBoxData box{
            0,
            nullptr,
            Title,
            "The Orvane config backend has been updated, and you only have the old version of the "
            "config. Do you wish to update it automatically, or continue with the default config?",
            SDL_arraysize(buttons),
            buttons,
            nullptr,
        };
        int answer = 1;
        if (SDL_ShowMessageBox(&box, &answer) < 0) {
            LOG_WARNING(Config, "Cannot show the config migration question: {}", SDL_GetError());
            return Answer::NotShown;
        }
        return answer == 0 ? Answer::Update : Answer::Defaults;
    }

    void ShowTransferFailed() override {
        SDL_ShowSimpleMessageBox(0, Title, "Error transferring settings, exiting.", nullptr);
    }
};

} // namespace ConfigMigrationSdlDetail

std::shared_ptr<ConfigMigrationQuestion> MakeSdlConfigMigrationQuestion() {
    return std::make_shared<ConfigMigrationSdlDetail::SdlQuestion>();
}
