#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/devtools/debugger.h"
#include "support/test_support.h"

namespace {

using Core::Devtools::IsDebuggerAttached;
using Core::Devtools::WaitForProcessExit;

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// Reads everything a child writes to the pipe until it closes its end.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof(buffer))) != 0) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

TEST(DebuggerTest, TracerPidLineDecides) {
    struct Case {
        const char* status;
        bool attached;
    };
    const Case cases[] = {
        {"Name:\torvane\nTracerPid:\t0\nUid:\t1000\n", false},
        {"Name:\torvane\nTracerPid:\t4711\n", true},
        {"TracerPid:   \t 0\n", false},
        // The first such line decides.
        {"TracerPid:\t0\nTracerPid:\t12\n", false},
        {"Name:\torvane\nState:\tR (running)\n", false},
        // Only a line starting with the key counts.
        {" TracerPid:\t9\n", false},
        {"", false},
    };
    ::Test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_TRUE(::Test::WriteFile(dir / "status", c.status));
        EXPECT_EQ(IsDebuggerAttached(dir / "status"), c.attached);
    }
    EXPECT_FALSE(IsDebuggerAttached(dir / "missing"));
}

TEST(DebuggerTest, WaitForDebuggerReturnsOnceATracerAttaches) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        Core::Devtools::WaitForDebugger();
        ::_exit(IsDebuggerAttached() ? 0 : 3);
    }
    ::close(out[1]);
    // Long enough for a few unanswered polls.
    std::this_thread::sleep_for(std::chrono::milliseconds{700});
    if (::ptrace(PTRACE_SEIZE, child, nullptr, nullptr) != 0) {
        const int error = errno;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(out[0]);
        GTEST_SKIP() << "this host does not allow tracing a child: " << std::strerror(error);
    }
    const std::string printed = ReadAll(out[0]);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto lines = SplitLines(printed);
    ASSERT_GE(lines.size(), 1u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line, "Waiting for debugger to attach...");
    }
}

TEST(DebuggerTest, WaitForProcessExitReturnsAtOnceForAnEndedProcess) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    testing::internal::CaptureStderr();
    WaitForProcessExit(child);
    WaitForProcessExit(-5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DebuggerTest, WaitForProcessExitWaitsForTheProcessToGo) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::usleep(1'200'000);
        ::_exit(0);
    }
    // The process stays in /proc until it is reaped.
    std::thread reaper{[child] { ::waitpid(child, nullptr, 0); }};
    testing::internal::CaptureStderr();
    WaitForProcessExit(child);
    const std::string printed = testing::internal::GetCapturedStderr();
    reaper.join();
    const auto lines = SplitLines(printed);
    ASSERT_GE(lines.size(), 1u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line, "Waiting for process " + std::to_string(child) + " to exit...");
    }
}

TEST(DebuggerTest, CurrentProcessIdIsOurs) {
    EXPECT_EQ(Core::Devtools::CurrentProcessId(), ::getpid());
}

} // namespace
