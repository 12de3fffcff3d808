#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "common/thread.h"
#include "core/devtools/debugger.h"

namespace Core::Devtools {

bool IsDebuggerAttached(const std::filesystem::path& status_file) {
    std::ifstream status(status_file);
    if (!status) {
        return false;
    }
    constexpr std::string_view key = "TracerPid:";
    std::string line;
    while (std::getline(status, line)) {
        if (line.size() < 10 || !line.starts_with(key)) {
            continue;
        }
        std::string_view value{line};
        value.remove_prefix(key.size());
        const auto first = value.find_first_not_of(" \t");
        value.remove_prefix(first == std::string_view::npos ? value.size() : first);
        return value != "0";
    }
    return false;
}

bool IsDebuggerAttached() {
    return IsDebuggerAttached("/proc/self/status");
}

void WaitForDebugger() {
    constexpr std::int64_t poll_ns = 200'000'000;
    for (unsigned waits = 0; !IsDebuggerAttached(); ++waits) {
        if (waits % 10 == 0) {
            std::fputs("Waiting for debugger to attach...\n", stderr);
            std::fflush(stderr);
        }
        Common::NanoSleep(poll_ns, nullptr, false);
    }
}

void WaitForProcessExit(std::int32_t pid) {
    constexpr std::int64_t poll_ns = 500'000'000;
    const std::filesystem::path proc_dir = "/proc/" + std::to_string(pid);
    std::error_code ec;
    while (std::filesystem::exists(std::filesystem::symlink_status(proc_dir, ec))) {
        Common::NanoSleep(poll_ns, nullptr, false);
        std::fprintf(stderr, "Waiting for process %d to exit...\n", pid);
        std::fflush(stderr);
    }
}

std::int32_t CurrentProcessId() {
    return static_cast<std::int32_t>(::getpid());
}

} // namespace Core::Devtools
