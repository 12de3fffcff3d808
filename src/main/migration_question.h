// The question the program asks when only the old config.toml exists. The program links the
// message box; a test build of the same entry links a scripted answer instead.
#pragma once

#include <memory>

#include "core/emulator_settings.h"

std::shared_ptr<ConfigMigrationQuestion> MakeProgramMigrationQuestion();
