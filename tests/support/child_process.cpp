/*
 * Runs a program with pipes on its three standard streams and keeps what it prints. The
 * constructor prepares environment and arguments, forks, and starts two threads that run Drain,
 * appending to strings guarded by output_mutex. Wait and WaitForText both reap the child and store
 * its raw status in `status`; once that is set, the pid is neither waited for nor signalled again.
 * A kill goes to the child's whole process group, so that the readers can reach the end of their
 * pipes.
 */
#include "support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

extern char** environ;

namespace Test {

namespace {

// A negative pid addresses the whole group. If that group can't be signalled, the kill goes to the
// child alone.
void KillGroup(pid_t pid) {
    if (::kill(-pid, SIGKILL) != 0) {
        ::kill(pid, SIGKILL);
    }
}

} // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text{*entry};
        // Splits at the first '=' only, so "A=b=c" gives the key "A" and the value "b=c".
        const auto eq = text.find('=');
        if (eq != std::string_view::npos) {
            merged[std::string{text.substr(0, eq)}] = std::string{text.substr(eq + 1)};
        }
    }
    for (const auto& [key, value] : env) {
        if (value) {
            merged[key] = *value;
        } else {
            merged.erase(key);
        }
    }
    std::vector<std::string> env_lines;
    for (const auto& [key, value] : merged) {
        env_lines.push_back(key + "=" + value);
    }
    // The pointers lead into the strings of env_lines, so that vector must be complete first:
    // growing it could move the strings. The same holds for argv and argv_text.
    std::vector<char*> envp;
    for (auto& line : env_lines) {
        envp.push_back(line.data());
    }
    envp.push_back(nullptr);

    std::string program_text = program.string();
    std::vector<std::string> argv_text{program_text};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec removes the original pipe ends from the started program, while the dup2 copies
    // on 0, 1 and 2 stay open. Without it the child would hold the write end of its own input and
    // never see it end.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        std::abort();
    }
    pid = ::fork();
    if (pid == 0) {
        // A group of its own, so a kill also reaches what it forks (SDL's X11 message box is
        // a forked process): those would otherwise hold the pipes and the readers open.
        ::setpgid(0, 0);
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::execve(program_text.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    stdin_fd = in_pipe[1];
    // One thread per pipe, so a child that fills one of them is not stuck while the other is read.
    out_reader = std::thread([this, fd = out_pipe[0]] { Drain(fd, out_text); });
    err_reader = std::thread([this, fd = err_pipe[0]] { Drain(fd, err_text); });
}

ChildProcess::~ChildProcess() {
    // Without a stored status the child is not reaped yet, so its pid can't have been reused and
    // may still be signalled.
    if (!status) {
        KillGroup(pid);
        int raw = 0;
        ::waitpid(pid, &raw, 0);
    }
    if (stdin_fd >= 0) {
        ::close(stdin_fd);
    }
    // Killed children took their group with them; the readers end at EOF.
    if (out_reader.joinable()) {
        out_reader.join();
    }
    if (err_reader.joinable()) {
        err_reader.join();
    }
}

void ChildProcess::Drain(int fd, std::string& into) {
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means that every write end is closed, including copies held by processes the child
        // forked.
        if (got <= 0) {
            break;
        }
        // Locked only after read returns, so Stdout and Stderr don't block while the child is
        // silent.
        std::scoped_lock lk{output_mutex};
        into.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
}

void ChildProcess::Send(std::string_view line) {
    // The child may have ended already (a game can reach the fatal path at any time): writing
    // to its closed input must fail, not end the test program.
    static const bool pipe_signal_ignored = [] {
        return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    }();
    (void)pipe_signal_ignored;
    std::string text{line};
    text += '\n';
    const char* data = text.data();
    std::size_t left = text.size();
    // A pipe may take only part of the text, so the loop goes on from the first unwritten byte.
    while (left > 0) {
        const ssize_t wrote = ::write(stdin_fd, data, left);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;
        }
        data += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
}

int ChildProcess::Wait(std::chrono::seconds limit) {
    if (status) {
        return *status;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            break;
        }
        // Checked after waitpid, so a child that has already ended reports its own status even
        // when the limit is zero.
        if (std::chrono::steady_clock::now() >= deadline) {
            KillGroup(pid);
            ::waitpid(pid, &raw, 0);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
    status = raw;
    // Joining waits for the end of both pipes, so the texts hold the complete output when this
    // returns.
    if (out_reader.joinable()) {
        out_reader.join();
    }
    if (err_reader.joinable()) {
        err_reader.join();
    }
    return raw;
}

std::string ChildProcess::Stdout() {
    std::scoped_lock lk{output_mutex};
    return out_text;
}

std::string ChildProcess::Stderr() {
    std::scoped_lock lk{output_mutex};
    return err_text;
}

bool ChildProcess::WaitForText(const std::filesystem::path& file, std::string_view marker,
                               std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadFile(file).find(marker) != std::string::npos) {
            return true;
        }
        if (!status) {
            int raw = 0;
            if (::waitpid(pid, &raw, WNOHANG) == pid) {
                status = raw;
            }
        }
        if (status) {
            // Reads once more, because the child may have written the marker between the read
            // above and its end.
            return ReadFile(file).find(marker) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
    }
    return false;
}

int ExitCodeOf(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    if (WIFSIGNALED(wait_status)) {
        return -WTERMSIG(wait_status);
    }
    // Outside both other results: exit codes are 0 to 255, and a death by SIGKILL gives -9.
    return -1000;
}

} // namespace Test
