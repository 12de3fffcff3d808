// Assertions and the fatal stop. A failed assertion or a reached "unreachable" statement writes
// one Critical line in class "Debug" and ends the process in a breakpoint trap.
#pragma once

#include "common/logging/log.h"

namespace Common {

// Restores the default action of the handled host signals, runs the emergency shutdown and
// executes a breakpoint trap. Returns only when a debugger resumes the process.
void Crash();

// Crash, then throws std::runtime_error("Unreachable code") should the process be resumed.
[[noreturn]] void Unreachable();

// As Crash, but the process ends by `sig` itself in place of the trap: for a signal another
// process or abort() sent, whose sender reads the end from the exit status.
[[noreturn]] void CrashBySignal(int sig);

// Ends the process by `sig`: its default action restored and the signal let through to the
// calling thread. Should the signal not end it (an ignored kind), the exit status is 128 + sig.
[[noreturn]] void EndBySignal(int sig);

// Whether the process has recorded running out of memory; never the case on this platform.
bool OutOfMemorySeen();

// These log without the call-site level guard: the line is written whenever the "Debug"
// logger's own level lets a Critical line through.
template <typename... Args>
void AssertFailMsg(const char* file, unsigned int line, const char* function,
                   fmt::format_string<Args...> format, Args&&... args) {
    Log::LogMessage(Log::Class::Debug, Log::Level::Critical, file, line, function, format,
                    fmt::make_format_args(args...));
    Crash();
}

template <typename... Args>
[[noreturn]] void UnreachableMsg(const char* file, unsigned int line, const char* function,
                                 fmt::format_string<Args...> format, Args&&... args) {
    Log::LogMessage(Log::Class::Debug, Log::Level::Critical, file, line, function, format,
                    fmt::make_format_args(args...));
    Unreachable();
}

} // namespace Common

// Assertion hook for code that has only a ready-made text (Dear ImGui's assertion macro among
// them). Writes its line only when the "Debug" class is enabled for Critical, then crashes.
void assert_fail_debug_msg(const char* msg);

#define ASSERT(expr)                                                                               \
    do {                                                                                           \
        if (!(expr)) [[unlikely]] {                                                                \
            ::Common::AssertFailMsg(__FILE__, __LINE__, __func__, "Assertion Failed!\n");          \
        }                                                                                          \
    } while (0)

#define ASSERT_MSG(expr, format, ...)                                                              \
    do {                                                                                           \
        if (!(expr)) [[unlikely]] {                                                                \
            ::Common::AssertFailMsg(__FILE__, __LINE__, __func__,                                  \
                                    "Assertion Failed!\n" format __VA_OPT__(, ) __VA_ARGS__);      \
        }                                                                                          \
    } while (0)

#define UNREACHABLE() ::Common::UnreachableMsg(__FILE__, __LINE__, __func__, "Unreachable code!\n")

#define UNREACHABLE_MSG(format, ...)                                                               \
    ::Common::UnreachableMsg(__FILE__, __LINE__, __func__,                                         \
                             "Unreachable code!\n" format __VA_OPT__(, ) __VA_ARGS__)
