/*
 * Prepares a process that may die on a signal: its log folder, core dumps and SIGTRAP.
 */
#include "support/crash_test_support.h"

#include <signal.h>
#include <sys/resource.h>

#include "common/logging/log_setup.h"
#include "common/path_util.h"

namespace Test {

void StartLogIn(const std::filesystem::path& log_dir) {
    Common::FS::SetUserPath(Common::FS::PathType::LogDir, log_dir);
    Common::Log::Initialize("log.txt");
}

void DisableCoreDumps() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

void ResumeAfterTraps() {
    struct sigaction action {};
    // Empty but needed: Linux ends a process whose trap raises SIGTRAP while that signal is
    // ignored.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGTRAP, &action, nullptr);
}

} // namespace Test
