// The out-of-memory notice of the fatal stop, in child processes that end in its trap.
#include <csignal>
#include <cstdio>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/assert.h"
#include "common/crash_hooks.h"
#include "graphics/orvane/out_of_memory.h"
#include "support/crash_test_support.h"
#include "support/test_support.h"

namespace Orvane {
namespace {

using testing::HasSubstr;
using testing::KilledBySignal;
using testing::Not;

void ShowOnStderr(const char* title, const char* text) {
    std::fprintf(stderr, "box \"%s\": %s\n", title, text);
}

// Dies in the fatal stop with the notice installed as the program installs it; `seen` stands in
// for the foundation's answer, none for the real one.
void CrashWithTheNotice(const std::filesystem::path& dir, bool (*seen)()) {
    ::Test::DisableCoreDumps();
    ::Test::StartLogIn(dir);
    OutOfMemoryDetail::SetSeams({seen, &ShowOnStderr});
    Common::SetOutOfMemoryReportHook(&OutOfMemory::TellIfSeen);
    Common::Crash();
}

constexpr const char* Line = "Orvane: the system ran out of virtual memory";

TEST(OutOfMemory, AFatalStopOnThisSystemShowsNoNotice) {
    ::Test::TempDir dir;
    EXPECT_EXIT(CrashWithTheNotice(dir.path(), nullptr), KilledBySignal(SIGTRAP),
                Not(HasSubstr("box ")));
    EXPECT_THAT(::Test::ReadFile(dir.path() / "log.txt"), Not(HasSubstr(Line)));
}

TEST(OutOfMemory, WhenTheSystemRanOutTheFatalStopLogsAndShowsTheNoticeFirst) {
    ::Test::TempDir dir;
    EXPECT_EXIT(CrashWithTheNotice(dir.path(), [] { return true; }), KilledBySignal(SIGTRAP),
                HasSubstr("box \"Quillon\": Out of virtual memory. Please increase the page file "
                          "size on Windows or swap on Linux\n"));
    const std::string log = ::Test::ReadFile(dir.path() / "log.txt");
    EXPECT_THAT(log, HasSubstr(Line)) << log;
    EXPECT_THAT(log, HasSubstr("[Core] <Critical> (")) << log;
}

} // namespace
} // namespace Orvane
