/*
 * Tests what happens when the program gives up: a failed assertion, unreachable code or a direct
 * crash runs the emergency shutdown and then hits a trap. The EXPECT_EXIT bodies run in child
 * processes, so log levels, hooks and counters changed there never reach the parent, which judges
 * by exit status, standard error and the log file left on disk. Some children first call
 * ResumeAfterTraps, which lets them go on behind the trap and report what the call did next.
 */
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Orvane/emulator.h"
#include "common/assert.h"
#include "common/crash_hooks.h"
#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "support/crash_test_support.h"
#include "support/test_support.h"

namespace {

using testing::ExitedWithCode;
using testing::HasSubstr;
using testing::KilledBySignal;
using testing::Not;

// The written line names the calling function. The other cases use lambdas, which show up as
// "lambda", so a real name needs a real function.
void FailInNamedFunction() {
    ASSERT_MSG(false, "from a named function");
}

TEST(FatalPath, CriticalLineIsOnDiskWhenTheProcessDiesInTheTrap) {
    struct Case {
        const char* name;
        void (*statement)();
        const char* line_end; // the tail of the written line, with the sink's line feed
    };
    // The bare forms end in two line feeds, one from the fixed message and one from the sink. With
    // arguments the formatted text stands between them: 255 through {:#x} becomes 0xff. The hook's
    // tail also holds the source line of its log call and has to follow when that line moves.
    const Case cases[] = {
        {"bare assertion", [] { ASSERT(1 + 1 == 3); }, " lambda: Assertion Failed!\n\n"},
        {"assertion with arguments",
         [] { ASSERT_MSG(false, "bad value {} of {}", 7, std::string_view{"x"}); },
         " lambda: Assertion Failed!\nbad value 7 of x\n"},
        {"named function", &FailInNamedFunction,
         " FailInNamedFunction: Assertion Failed!\nfrom a named function\n"},
        {"bare unreachable", [] { UNREACHABLE(); }, " lambda: Unreachable code!\n\n"},
        {"unreachable with arguments", [] { UNREACHABLE_MSG("state {:#x}", 255u); },
         " lambda: Unreachable code!\nstate 0xff\n"},
        {"assertion hook", [] { assert_fail_debug_msg("ptr != nullptr"); },
         "assert.cpp:32 assert_fail_debug_msg: Assertion Failed!\nptr != nullptr\n"},
        {"emulator object exists",
         [] {
             // Creates the singleton first, so the same line and trap are also checked in a
             // process that has an emulator object.
             Core::Emulator::GetInstance();
             ASSERT_MSG(false, "with the emulator");
         },
         " lambda: Assertion Failed!\nwith the emulator\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::Test::TempDir dir;
        // The empty pattern accepts whatever is on standard error; here the signal and the file
        // decide.
        EXPECT_EXIT(
            {
                ::Test::DisableCoreDumps();
                ::Test::StartLogIn(dir.path());
                c.statement();
            },
            KilledBySignal(SIGTRAP), "");
        // Read after the child has died, so what is found had already left the process by then.
        const std::string log = ::Test::ReadFile(dir / "log.txt");
        EXPECT_THAT(log, HasSubstr("[Debug] <Critical> ("));
        EXPECT_THAT(log, HasSubstr(c.line_end));
    }
}

// Lines below Error reach the disk only through the emergency shutdown's flush, so the Info line
// written just before the statement shows that the flush ran.
TEST(FatalPath, LevelsDecideTheLineButNeverTheTrapOrTheFlush) {
    // `setup` runs once the log is open, before the Info line and the statement. The two flags say
    // which of those lines must be in the file afterwards; the trap is expected in every case.
    struct Case {
        const char* name;
        void (*setup)();
        void (*statement)();
        bool critical_written;
        bool info_written;
    };
    // Only the call-site table says Off; the "Debug" logger still takes everything.
    const auto debug_entry_off = [] {
        Common::Log::class_levels[static_cast<std::size_t>(Common::Log::Class::Debug)].store(
            Common::Log::Level::Off);
    };
    const auto debug_entry_off_with_emulator = [] {
        Core::Emulator::GetInstance();
        Common::Log::class_levels[static_cast<std::size_t>(Common::Log::Class::Debug)].store(
            Common::Log::Level::Off);
    };
    const auto debug_entry_off_after_shutdown = [] {
        Common::Log::class_levels[static_cast<std::size_t>(Common::Log::Class::Debug)].store(
            Common::Log::Level::Off);
        // The Info line is logged after this early shutdown and still has to reach the disk.
        Common::RunEmergencyShutdown();
    };
    const auto logging_disabled = [] {
        // Replaces the source of the settings; the UpdateLogLevels call below puts the disabled
        // state into effect.
        Common::Log::SetSettingsSource([] {
            Common::Log::Settings settings;
            settings.enable = false;
            return settings;
        });
        Common::Log::UpdateLogLevels("");
    };
    const auto hook = [] { assert_fail_debug_msg("expr"); };
    const auto assertion = [] { ASSERT_MSG(false, "expr"); };
    const auto unreachable = [] { UNREACHABLE_MSG("expr"); };
    // With the Debug entry off, the hook stays silent while the two macros still write their line.
    // With logging disabled nothing is written, yet the process must trap all the same.
    const Case cases[] = {
        {"hook, Debug entry off", debug_entry_off, hook, false, true},
        {"hook, Debug entry off, emulator exists", debug_entry_off_with_emulator, hook, false,
         true},
        {"hook, Debug entry off, shutdown ran before", debug_entry_off_after_shutdown, hook, false,
         true},
        {"assertion, Debug entry off", debug_entry_off, assertion, true, true},
        {"unreachable, Debug entry off", debug_entry_off, unreachable, true, true},
        {"hook, logging disabled", logging_disabled, hook, false, false},
        {"assertion, logging disabled", logging_disabled, assertion, false, false},
        {"unreachable, logging disabled", logging_disabled, unreachable, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::Test::TempDir dir;
        EXPECT_EXIT(
            {
                ::Test::DisableCoreDumps();
                ::Test::StartLogIn(dir.path());
                c.setup();
                LOG_INFO(Core, "line before the crash");
                c.statement();
            },
            KilledBySignal(SIGTRAP), "");
        const std::string log = ::Test::ReadFile(dir / "log.txt");
        // The line feeds on both sides make sure that the message's own text is found, not "expr"
        // inside some other line.
        EXPECT_EQ(log.find("\nexpr\n") != std::string::npos, c.critical_written) << log;
        EXPECT_EQ(log.find("line before the crash\n") != std::string::npos, c.info_written) << log;
    }
}

TEST(FatalPath, ResumedAssertionGoesOnAndResumedUnreachableThrows) {
    // The child reaches its exit code 0 only if ASSERT returns after the resumed trap.
    EXPECT_EXIT(
        {
            ::Test::ResumeAfterTraps();
            ASSERT(false);
            std::fputs("assertion resumed\n", stderr);
            std::_Exit(0);
        },
        ExitedWithCode(0), "assertion resumed");

    const struct {
        const char* name;
        void (*statement)();
    } unreachables[] = {
        {"bare", [] { UNREACHABLE(); }},
        {"with text", [] { UNREACHABLE_MSG("{} {}", "two", 2); }},
        {"function", [] { Common::Unreachable(); }},
    };
    for (const auto& u : unreachables) {
        SCOPED_TRACE(u.name);
        EXPECT_EXIT(
            {
                ::Test::ResumeAfterTraps();
                try {
                    // A statement that returned instead of throwing would fall through to the
                    // _Exit(1) below and fail the case.
                    u.statement();
                } catch (const std::runtime_error& e) {
                    // The angle brackets pin down the whole text: the exception says the same for
                    // the three calls, without the formatted "two 2".
                    std::fprintf(stderr, "caught <%s>\n", e.what());
                    std::_Exit(0);
                }
                std::_Exit(1);
            },
            ExitedWithCode(0), "caught <Unreachable code>");
    }
}

// Kept at namespace scope because the hook is a plain function and cannot capture the test's
// variables.
std::atomic<int> g_shutdown_runs{0};
std::atomic<bool> g_shutdown_finished{false};

// The pause keeps the first thread inside the work long enough for the second to arrive. The
// finished flag is set last, so seeing it true means the work is complete.
void SlowShutdown() {
    Common::RunEmergencyShutdown([] {
        g_shutdown_runs.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        g_shutdown_finished = true;
    });
}

TEST(EmergencyShutdown, TwoThreadsCrashingAtOnceRunItOnceAndBothWaitForIt) {
    EXPECT_EXIT(
        {
            ::Test::ResumeAfterTraps();
            Common::SetEmergencyShutdownHook(&SlowShutdown);
            std::latch start{2};
            std::atomic<int> returned_after_work{0};
            const auto crash = [&] {
                // The latch releases both threads together, so that their crashes overlap.
                start.arrive_and_wait();
                Common::Crash();
                // A thread let through while the other was still working would find the flag
                // false, and the printed count would be below 2. The jthreads join at the end of
                // their block, so the numbers are final when printed.
                if (g_shutdown_finished) {
                    returned_after_work.fetch_add(1);
                }
            };
            {
                std::jthread first{crash};
                std::jthread second{crash};
            }
            std::fprintf(stderr, "runs %d, returned after the work %d\n", g_shutdown_runs.load(),
                         returned_after_work.load());
            std::_Exit(0);
        },
        ExitedWithCode(0), "runs 1, returned after the work 2");
}

// Crashes from within the shutdown, which leads back into this same hook on the same thread. The
// second entry must neither repeat the work nor wait for the first, which cannot finish.
void CrashingShutdown() {
    Common::RunEmergencyShutdown([] {
        std::fputs("shutdown entered\n", stderr);
        Common::Crash();
        std::fputs("shutdown resumed\n", stderr);
    });
}

TEST(EmergencyShutdown, CrashInsideItStillReachesTheTrap) {
    // Traps are not resumed here, so the nested crash has to end the process: the work is entered
    // once and the line behind the inner Crash never appears. An end by SIGALRM does not match
    // SIGTRAP and fails the test.
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            alarm(10); // a deadlock on its own mutex ends as SIGALRM, not as a hang
            Common::SetEmergencyShutdownHook(&CrashingShutdown);
            Common::Crash();
        },
        KilledBySignal(SIGTRAP),
        testing::AllOf(
            testing::ResultOf(
                [](const std::string& s) { return ::Test::CountOf(s, "shutdown entered"); }, 1u),
            Not(HasSubstr("shutdown resumed"))));
}

} // namespace
