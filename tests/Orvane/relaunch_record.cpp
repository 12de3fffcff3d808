/*
 * Turns a process started by a relaunch into a recorder: it looks for the old process's id on its
 * command line, blocks until that process has ended, then publishes its own arguments in a file
 * that appears whole or not at all.
 */
#include "Orvane/relaunch_record.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/devtools/debugger.h"

namespace Test {

std::optional<int> RecordRelaunch(int argc, char** argv) {
    std::optional<std::int32_t> old_pid;
    // The bound `i + 1 < argc` keeps argv[i + 1] readable. Scanning stops at "--", so a guest
    // argument spelled --wait-for-pid is not taken for the option.
    for (int i = 1; i + 1 < argc && !old_pid; ++i) {
        if (std::string_view{argv[i]} == "--") {
            break;
        }
        if (std::string_view{argv[i]} == "--wait-for-pid") {
            old_pid = std::atoi(argv[i + 1]);
        }
    }
    if (!old_pid) {
        return std::nullopt;
    }
    Core::Devtools::WaitForProcessExit(*old_pid);
    const char* out = std::getenv("ORVANE_PROBE_OUT");
    if (out == nullptr) {
        return 2;
    }
    // Written aside and renamed, so the test never reads half of it.
    const std::filesystem::path target{out};
    const std::filesystem::path partial = target.string() + ".part";
    {
        std::ofstream file{partial};
        for (int i = 0; i < argc; ++i) {
            file << argv[i] << '\n';
        }
    }
    std::filesystem::rename(partial, target);
    return 0;
}

} // namespace Test
