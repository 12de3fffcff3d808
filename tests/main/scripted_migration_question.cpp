// The migration question of the program's test build: answered from the environment instead
// of a message box, so a test can start the program's own entry with an old settings file.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "main/migration_question.h"

namespace {

class ScriptedQuestion final : public ConfigMigrationQuestion {
public:
    Answer Ask() override {
        const char* text = std::getenv("ORVANE_TEST_MIGRATION_ANSWER");
        const std::string_view answer = text != nullptr ? text : "";
        std::fprintf(stderr, "migration question answered: %.*s\n", static_cast<int>(answer.size()),
                     answer.data());
        if (answer == "update") {
            return Answer::Update;
        }
        if (answer == "defaults") {
            return Answer::Defaults;
        }
        return Answer::NotShown;
    }
    void ShowTransferFailed() override {
        std::fputs("migration failure shown\n", stderr);
    }
};

} // namespace

std::shared_ptr<ConfigMigrationQuestion> MakeProgramMigrationQuestion() {
    return std::make_shared<ScriptedQuestion>();
}
