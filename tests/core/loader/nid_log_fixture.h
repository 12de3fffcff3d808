// A fixture whose tests log into log.txt of their own folder, so logged lines can be checked.
#pragma once

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "support/test_support.h"

namespace LoaderTest {

class NidLoggedTest : public ::testing::Test {
protected:
    void SetUp() override {
        Common::FS::SetUserPath(Common::FS::PathType::LogDir, logs.path());
        Common::Log::SetSettingsSource([] {
            Common::Log::Settings s;
            s.skip_duplicate = false;
            return s;
        });
        Common::Log::Initialize("log.txt");
    }
    void TearDown() override {
        Common::Log::Shutdown();
        Common::Log::SetSettingsSource(nullptr);
    }

    // The first logged line holding `text`, or empty.
    std::string LoggedLine(const std::string& text) {
        Common::Log::Flush();
        std::istringstream in(::Test::ReadFile(logs / "log.txt"));
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) != std::string::npos) {
                return line;
            }
        }
        return {};
    }

    ::Test::TempDir logs;
};

} // namespace LoaderTest
