#include "main/migration_question.h"
#include "core/config_migration_sdl.h"

std::shared_ptr<ConfigMigrationQuestion> MakeProgramMigrationQuestion() {
    return MakeSdlConfigMigrationQuestion();
}
