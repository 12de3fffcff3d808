#include "support/own_process.h"

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace Test {

namespace {

// Read from the test's own result line: a program that ends with quick_exit prints no summary.
void ReportChild(const std::string& name, int status, const std::string& output) {
    if (output.find("[  SKIPPED ] " + name) != std::string::npos) {
        GTEST_SKIP() << name << " was skipped in a process of its own:\n" << output;
    }
    // A filter that matched nothing also exits with 0: the child must have passed this test.
    if (ExitCodeOf(status) != 0 || output.find("[       OK ] " + name) == std::string::npos) {
        ADD_FAILURE() << name << " failed in a process of its own (wait status " << status
                      << "):\n"
                      << output;
    }
}

} // namespace

bool RunsInThisProcess() {
    const ::testing::TestInfo* const info =
        ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (GTEST_FLAG_GET(filter) == name) {
        return true;
    }
    ChildProcess child(std::filesystem::read_symlink("/proc/self/exe"),
                       {"--gtest_filter=" + name}, {});
    const int status = child.Wait(std::chrono::seconds{600});
    ReportChild(name, status, child.Stdout() + child.Stderr());
    return false;
}

} // namespace Test
