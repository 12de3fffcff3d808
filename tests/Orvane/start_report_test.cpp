/*
 * Checks that LogStart writes the settings in effect as one Info line holding the JSON text that
 * Describe returns. The fixture points the user folder at a temporary one and forgets loaded
 * settings, so the config.json a test writes is the one that gets read.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Orvane/start_services.h"
#include "common/path_util.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

class StartReport : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, tmp.path());
        Orvane::SettingsDetail::ForgetLoadedSettings();
    }
    void TearDown() override {
        // Forgotten again, so that later tests do not see values read from this folder.
        Orvane::SettingsDetail::ForgetLoadedSettings();
        LoggedTest::TearDown();
    }
};

TEST_F(StartReport, LogsThePortSettingsInEffectOnOneLine) {
    ASSERT_TRUE(::Test::WriteFile(tmp / "config.json",
                                R"({"Orvane": {"frame_rate": 60, "prompts": "xbox"}})"));
    Orvane::StartReport::LogStart();
    const std::string line = LoggedLine("Orvane: settings Orvane: ");
    ASSERT_FALSE(line.empty()) << Logged();
    EXPECT_NE(line.find("<Info>"), std::string::npos) << line;
    // 25 is the length of the prefix searched for; change both together.
    const std::string text = line.substr(line.find("Orvane: settings Orvane: ") + 25);
    EXPECT_EQ(text, Orvane::Settings::Describe());
    const nlohmann::json described = nlohmann::json::parse(text);
    EXPECT_EQ(described.at("frame_rate"), 60);
    EXPECT_EQ(described.at("prompts"), "xbox");
}

} // namespace
