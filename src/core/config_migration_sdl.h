// The config.toml migration question as an SDL message box, for the program (tests answer the
// question through their own ConfigMigrationQuestion).
#pragma once

#include <memory>

#include "core/emulator_settings.h"

std::shared_ptr<ConfigMigrationQuestion> MakeSdlConfigMigrationQuestion();
