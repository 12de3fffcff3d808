// Shared by the settings and users tests: a temporary user root with a fresh store, the log
// written to a file in it, and a scripted answer to the migration question.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/user_settings.h"
#include "support/test_support.h"

namespace SettingsTest {

class ScriptedQuestion final : public ConfigMigrationQuestion {
public:
    explicit ScriptedQuestion(Answer answer_) : answer{answer_} {}
    Answer Ask() override {
        ++asked;
        return answer;
    }
    void ShowTransferFailed() override {
        ++failures_shown;
    }

    Answer answer;
    int asked = 0;
    int failures_shown = 0;
};

// Points the user root and the log folder at a temporary folder, installs fresh stores and
// starts the log so that tests can read the lines written.
class UserRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store installs its own log settings source once; take it over afterwards.
        (void)EmulatorSettingsImpl::GetInstance();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, root.path());
        Common::FS::SetUserPath(Common::FS::PathType::LogDir, logs.path());
        Common::Log::SetSettingsSource([] {
            Common::Log::Settings s;
            s.skip_duplicate = false;
            return s;
        });
        Common::Log::Initialize("log.txt");
        settings = std::make_shared<EmulatorSettingsImpl>();
        EmulatorSettingsImpl::SetInstance(settings);
        users = std::make_shared<UserSettingsImpl>();
        UserSettingsImpl::SetInstance(users);
        EmulatorSettingsImpl::SetMigrationQuestion(nullptr);
    }
    void TearDown() override {
        EmulatorSettingsImpl::SetMigrationQuestion(nullptr);
        Common::Log::Shutdown();
    }

    std::string LogText() {
        Common::Log::Flush();
        return ::Test::ReadFile(logs / "log.txt");
    }
    std::filesystem::path Path(const char* name) const {
        return root / name;
    }
    std::string Read(const char* name) const {
        return ::Test::ReadFile(root / name);
    }
    nlohmann::json ReadJson(const char* name) const {
        return nlohmann::json::parse(Read(name));
    }
    void Write(const char* name, std::string_view text) const {
        ASSERT_TRUE(::Test::WriteFile(root / name, text));
    }
    std::shared_ptr<ScriptedQuestion> Answer(ConfigMigrationQuestion::Answer answer) {
        auto question = std::make_shared<ScriptedQuestion>(answer);
        EmulatorSettingsImpl::SetMigrationQuestion(question);
        return question;
    }
    static std::filesystem::path DataFile(const char* name) {
        return std::filesystem::path{ORVANE_SOURCE_DIR} / "tests/core/settings/data" / name;
    }

    ::Test::TempDir root;
    ::Test::TempDir logs;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
};

} // namespace SettingsTest
