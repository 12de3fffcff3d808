#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graphics/orvane/start_error.h"
#include "support/crash_test_support.h"
#include "support/test_support.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;

// A step that ends the process, with its log read afterwards. Without a display the box is
// tried and refused at once instead of waiting for a click.
std::string LogOfFailedStep(void (*step)(), const char* const* text) {
    // A child forked from a program whose earlier tests opened a window would show its box
    // over their X connection and break it: the child runs the program anew, and finds the log
    // folder its parent made in the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr const char* LogsVariable = "ORVANE_TEST_START_ERROR_LOGS";
    std::optional<::Test::TempDir> made;
    if (std::getenv(LogsVariable) == nullptr) {
        made.emplace();
        setenv(LogsVariable, made->path().c_str(), 1);
    }
    const std::filesystem::path dir = std::getenv(LogsVariable);
    static void (*current)() = nullptr;
    current = step;
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            ::Test::DisableCoreDumps();
            ::Test::StartLogIn(dir);
            Orvane::StartError::Guard(
                [] {
                    current();
                    return true;
                },
                text);
        },
        ExitedWithCode(1), "");
    if (made) {
        unsetenv(LogsVariable);
    }
    return ::Test::ReadFile(dir / "log.txt");
}

void ThrowsDriverError() {
    throw std::runtime_error("the driver said no");
}
void ThrowsEmpty() {
    throw std::runtime_error("");
}
void ThrowsInteger() {
    throw 42;
}
void ThrowsLogicError() {
    throw std::logic_error("escaped a noexcept function");
}
void (*volatile g_thrower)() = &ThrowsLogicError;
void ThrowsThroughNoexcept() {
    // An exception leaving a function that may not throw ends in terminate on this thread.
    []() noexcept { g_thrower(); }();
}

TEST(StartErrorTest, ThrownStepsAreToldAndEndWithStatusOne) {
    struct Case {
        const char* name;
        void (*step)();
        const char* step_text;
        const char* line;
    };
    const Case cases[] = {
        {"standard exception", &ThrowsDriverError, "starting Vulkan and picking the GPU",
         "Orvane: the graphics start threw while starting Vulkan and picking the GPU: the driver "
         "said no; thrown by an unknown library"},
        {"empty text", &ThrowsEmpty, "showing the window",
         "while showing the window: an error of an unknown type; thrown by"},
        {"not an exception", &ThrowsInteger, "setting up the renderer",
         "while setting up the renderer: an error of an unknown type; thrown by"},
        {"through terminate", &ThrowsThroughNoexcept, "setting up the renderer",
         "while setting up the renderer: escaped a noexcept function; thrown by"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* step = c.step_text;
        const std::string log = LogOfFailedStep(c.step, &step);
        EXPECT_THAT(log, HasSubstr("[Render.Vulkan] <Critical>"));
        EXPECT_THAT(log, HasSubstr(c.line));
    }
}

TEST(StartErrorTest, WithoutAStepTextTheStartIsNamed) {
    const std::string log = LogOfFailedStep(&ThrowsDriverError, nullptr);
    EXPECT_THAT(log, HasSubstr("the graphics start threw while starting: the driver said no"));
}

TEST(StartErrorTest, StepsThatReturnAreNotErrors) {
    const char* step = "listing the GPUs";
    const std::terminate_handler before = std::get_terminate();
    EXPECT_FALSE(Orvane::StartError::Guard([] { return false; }, &step));
    EXPECT_TRUE(Orvane::StartError::Guard([] { return true; }, &step));
    EXPECT_EQ(std::get_terminate(), before);
}

} // namespace
