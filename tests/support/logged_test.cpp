/*
 * Sends each test's log to the fixture's own folder and answers questions about it by reading the
 * file back.
 */
#include "support/logged_test.h"

#include <sstream>

#include "common/logging/log_setup.h"
#include "common/path_util.h"

namespace Test {

void LoggedTest::SetUp() {
    Common::FS::SetUserPath(Common::FS::PathType::LogDir, logs.path());
    Common::Log::SetSettingsSource([] {
        Common::Log::Settings s;
        // Repeated messages must all reach the file for LoggedCount to count them.
        s.skip_duplicate = false;
        return s;
    });
    Common::Log::Initialize("log.txt");
}

void LoggedTest::TearDown() {
    Common::Log::Shutdown();
    Common::Log::SetSettingsSource(nullptr);
}

std::string LoggedTest::Logged() {
    // Brings messages still waiting in the logger into the file before it is read.
    Common::Log::Flush();
    return ReadFile(logs / "log.txt");
}

bool LoggedTest::LoggedContains(const std::string& text) {
    return Logged().find(text) != std::string::npos;
}

std::size_t LoggedTest::LoggedCount(const std::string& text) {
    const std::string log = Logged();
    std::size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++n;
    }
    return n;
}

std::string LoggedTest::LoggedLine(const std::string& text) {
    std::istringstream in(Logged());
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) {
            return line;
        }
    }
    return {};
}

} // namespace Test
