// Helpers for tests that end a child process on the fatal path.
#pragma once

#include <filesystem>

namespace Test {

// Starts the real log with its "log.txt" inside `log_dir`.
void StartLogIn(const std::filesystem::path& log_dir);

// Keeps a child that dies on a signal from writing a core file.
void DisableCoreDumps();

// Makes a breakpoint trap return to the trapping code, as a debugger would resume it.
void ResumeAfterTraps();

} // namespace Test
