// A program started as a child process: its own environment, lines written to its
// standard input, everything it prints kept, and a wait that kills it when it hangs.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace Test {

class ChildProcess {
public:
    // Starts `program` with `args`; `env` entries replace or add to this process's environment
    // (an empty optional removes the variable).
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& env);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes `line` and a line end to the child's standard input.
    void Send(std::string_view line);

    // The raw wait status once the child ended; kills it with SIGKILL after `limit` (a guard
    // against hangs, not a speed check) and then reports that through `killed`.
    int Wait(std::chrono::seconds limit = std::chrono::seconds{120});
    bool Killed() const {
        return killed;
    }
    pid_t Pid() const {
        return pid;
    }

    // Polls `file` until it contains `marker`; false when the child ended or `limit` passed
    // first (a hang guard).
    bool WaitForText(const std::filesystem::path& file, std::string_view marker,
                     std::chrono::seconds limit = std::chrono::seconds{120});

    std::string Stdout();
    std::string Stderr();

private:
    void Drain(int fd, std::string& into);

    pid_t pid = -1;
    int stdin_fd = -1;
    std::mutex output_mutex;
    std::string out_text;
    std::string err_text;
    std::thread out_reader;
    std::thread err_reader;
    std::optional<int> status;
    bool killed = false;
};

// The exit code of a normal exit, or -signal for a death by signal.
int ExitCodeOf(int wait_status);

} // namespace Test
