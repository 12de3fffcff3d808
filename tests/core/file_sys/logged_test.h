// A fixture whose tests log into log.txt of their own folder, so logged lines can be checked.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "support/test_support.h"

namespace FsTest {

class LoggedTest : public ::testing::Test {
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
    std::string Logged() {
        Common::Log::Flush();
        return ::Test::ReadFile(logs / "log.txt");
    }
    bool LoggedContains(const std::string& text) {
        return Logged().find(text) != std::string::npos;
    }

    ::Test::TempDir logs;
    ::Test::TempDir tmp;
};

} // namespace FsTest
