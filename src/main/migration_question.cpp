#include "main/migration_question.h"
#include "common/logging/log.h"
#include "sdl_window/render_glue.h"

namespace {

constexpr const char* Title = "Config Migration";

// Asked through the program's message boxes, which break long lines and end with the box when
// a stop signal comes while it is open.
class BoxQuestion final : public ConfigMigrationQuestion {
public:
    Answer Ask() override {
        const std::optional<int> answer = Frontend::RenderGlue::AskInBox(
            Title,
            "The Orvane config backend has been updated, and you only have the old version of the "
            "config. Do you wish to update it automatically, or continue with the default config?",
            {"Update", "Defaults"});
        if (!answer) {
            LOG_WARNING(Config, "Cannot show the config migration question: {}",
                        Frontend::RenderGlue::LastError());
            return Answer::NotShown;
        }
        return *answer == 0 ? Answer::Update : Answer::Defaults;
    }

    void ShowTransferFailed() override {
        Frontend::RenderGlue::ShowPlainBox(Title, "Error transferring settings, exiting.");
    }
};

} // namespace

std::shared_ptr<ConfigMigrationQuestion> MakeProgramMigrationQuestion() {
    return std::make_shared<BoxQuestion>();
}
