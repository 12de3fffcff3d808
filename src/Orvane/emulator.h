// The emulator object: owns the running game at the top level. Run is the whole start-up of a
// game on the main thread; the restart, play-time and trophy work live beside it in their own
// files (emulator_restart.cpp, play_time.cpp, trophies.cpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace Frontend {
class WindowSDL;
}
namespace Input {
class GameControllers;
}
namespace Core {

class MemoryManager;
class Linker;

class Emulator {
public:
    // The process-wide instance, created on first use and never destroyed while the program runs.
    static Emulator& GetInstance();

    Emulator();
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Starts the game whose executable, folder or archive path is `file`. Returns only when the
    // executable's path cannot be derived; otherwise the process ends inside.
    void Run(std::filesystem::path file, std::vector<std::string> args = {},
             std::optional<std::filesystem::path> override_root = {},
             std::vector<std::pair<std::filesystem::path, std::string>> mounts = {},
             const std::vector<std::string>& env = {}, bool log_append = false);

    // Starts `file` (host path, or guest path under /app0 inside an archive) in a new process
    // with new guest arguments. Does not return.
    [[noreturn]] void Restart(std::filesystem::path file, std::vector<std::string> args);
    // Runs this program again with the command line `args` (without the program name).
    [[noreturn]] void Relaunch(std::vector<std::string> args);

    // Adds the time since play_time_start to the serial's play-time line.
    void UpdatePlayTime(std::string_view serial);

    // Copies the game's trophy files to the user's trophy folder; returns trophy set index to
    // NP communication id and replaces the running game's map with it.
    std::map<int, std::string> ExtractTrophies(std::string_view npbind_path,
                                               std::string_view trophy_dir);

    // Winds the process down before it dies: flushes the log and stops the emulator's workers.
    // Does its work at most once per process, and returns at once when entered again on a thread
    // that is already inside it; the fatal stop and quick exit both come here.
    void EmergencyShutdown();

    const char* executable_name = nullptr;
    bool wait_for_debugger = false;
    MemoryManager* memory = nullptr;
    Input::GameControllers* controllers = nullptr;
    Linker* linker = nullptr;
    std::unique_ptr<Frontend::WindowSDL> window;
    std::chrono::steady_clock::time_point play_time_start{};
    std::jthread play_time_thread;
};

} // namespace Core
