// Start-up waits the command line can ask for: until a debugger is attached to this process, and
// until another process has ended (a relaunch lets the old copy go away first). Progress goes to
// standard error, since the log may not be open yet.
#pragma once

#include <cstdint>
#include <filesystem>

namespace Core::Devtools {

// Whether a tracer is attached to this process, from "/proc/self/status".
bool IsDebuggerAttached();
// The same decision over another status file; unreadable or without a "TracerPid:" line means
// not attached.
bool IsDebuggerAttached(const std::filesystem::path& status_file);

// Returns once a debugger is attached, polling every 200 ms.
void WaitForDebugger();

// Returns once process `pid` no longer exists (no time limit).
void WaitForProcessExit(std::int32_t pid);
// The name the program's entry uses for the same wait.
inline void WaitForPid(std::int32_t pid) {
    WaitForProcessExit(pid);
}

// The host process id.
std::int32_t CurrentProcessId();

} // namespace Core::Devtools
