// What a restart of the game repeats from the first command line, and the pieces of the restart
// that stand on their own (the rebuilt command line).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace Core {

// The first command line's --mount pairs and -e,--env strings, which a restart passes on.
// Run stores them; until then a restart passes none.
struct RestartCarryOver {
    std::vector<std::pair<std::filesystem::path, std::string>> mounts;
    std::vector<std::string> env;
};
void SetRestartCarryOver(RestartCarryOver carry_over);

// Called before a relaunch hands over to the new process, to end the online sessions. Unset
// until the NP handler installs it.
void SetNpShutdownHook(void (*hook)());

namespace RestartDetail {

// Everything the rebuilt command line depends on.
struct RestartInputs {
    std::filesystem::path game_folder; // host folder or ".zar" archive mounted as /app0
    std::filesystem::path file;        // the new executable
    std::vector<std::string> args;     // the new guest arguments
    std::filesystem::path app0_host_folder;
    bool debug_files = false;
    bool ignore_game_patch = false;
    std::string patch_file;
    bool wait_for_debugger = false;
    RestartCarryOver carry_over;
};

// The command line of the new process, without the program name and without --wait-for-pid.
std::vector<std::string> BuildCommandLine(const RestartInputs& inputs);

// Puts "--wait-for-pid" and `pid` just before the first "--", or at the end without one.
void InsertWaitForPid(std::vector<std::string>& command_line, std::int32_t pid);

} // namespace RestartDetail
} // namespace Core
