/*
 * Checks a restart at two levels. The command line tests fill a RestartInputs, pass the result of
 * BuildCommandLine through InsertWaitForPid and compare the whole vector, so order counts as much
 * as content. The process tests spawn a probe that restarts itself and watch it from outside:
 * through the file its successor writes, or through the lines on its standard error when the
 * control channel is on. Whoever calls SpawnProbe has to reap the process and, for a piped probe,
 * close both pipe ends.
 */
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Orvane/emulator_restart.h"
#include "support/test_support.h"

// POSIX leaves this declaration to the program; SpawnProbe copies the inherited environment from
// it.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Core::RestartDetail::BuildCommandLine;
using Core::RestartDetail::InsertWaitForPid;
using Core::RestartDetail::RestartInputs;
using Lines = std::vector<std::string>;

TEST(RestartCommandLineTest, FolderGameWithArguments) {
    RestartInputs in;
    in.game_folder = "/games/Title";
    in.app0_host_folder = "/games/Title";
    in.file = "/games/Title/next.elf";
    in.args = {"a", "b"};
    Lines line = BuildCommandLine(in);
    EXPECT_EQ(line, (Lines{"--log-append", "--game", "/games/Title/next.elf", "--override-root",
                           "/games/Title", "--", "a", "b"}));
    // The option goes in front of "--", not at the end: behind the separator it would count as a
    // guest argument, and RecordRelaunch stops looking there.
    InsertWaitForPid(line, 4242);
    EXPECT_EQ(line, (Lines{"--log-append", "--game", "/games/Title/next.elf", "--override-root",
                           "/games/Title", "--wait-for-pid", "4242", "--", "a", "b"}));
}

TEST(RestartCommandLineTest, SwitchesAndCarriedEntriesStayOptions) {
    RestartInputs in;
    in.game_folder = "/games/Title";
    in.app0_host_folder = "/games/Title";
    in.file = "/games/Title/eboot.bin";
    // The guest's own "--" must survive as an argument. In the expected line the first "--" is the
    // separator and the second is the guest's, so the process id has to go before the first one,
    // not the last.
    in.args = {"--", "-x"};
    in.debug_files = true;
    in.ignore_game_patch = true;
    in.patch_file = "fps.xml";
    in.wait_for_debugger = true;
    in.carry_over.mounts = {{"/srv/saves", "/saves"}};
    // An entry that starts with a dash is expected joined to its option, as "--env=-LEADING=dash",
    // so it cannot be read as an option itself.
    in.carry_over.env = {"-LEADING=dash"};
    Lines line = BuildCommandLine(in);
    InsertWaitForPid(line, 7);
    EXPECT_EQ(line, (Lines{"--log-append", "--debug-files", "--game", "/games/Title/eboot.bin",
                           "--override-root", "/games/Title", "--ignore-game-patch", "--patch",
                           "fps.xml", "--wait-for-debugger", "--mount", "/srv/saves", "/saves",
                           "--env=-LEADING=dash", "--wait-for-pid", "7", "--", "--", "-x"}));
}

TEST(RestartCommandLineTest, ArchiveGamePathsAndNoArguments) {
    ::Test::TempDir dir;
    const auto archive = dir / "Title.zar";
    // The file exists but its content is no archive, so the line has to be built without opening
    // it.
    ASSERT_TRUE(::Test::WriteFile(archive, "not really an archive"));
    struct Case {
        const char* file;
        std::string game;
    };
    // A guest path becomes the archive's host path plus what follows the mount point:
    // /app0/bin/next.elf gives <archive>/bin/next.elf, and /hostapp is treated like /app0. For
    // eboot.bin, or no file name at all, the archive alone is named.
    const Case cases[] = {
        {"/app0/eboot.bin", archive.string()},
        {"/app0/bin/next.elf", (archive / "bin/next.elf").string()},
        {"/hostapp/next.elf", (archive / "next.elf").string()},
        {"/app0/", archive.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RestartInputs in;
        in.game_folder = archive;
        in.file = c.file;
        Lines line = BuildCommandLine(in);
        InsertWaitForPid(line, 99);
        // No "--override-root" for an archive; no "--" without arguments.
        EXPECT_EQ(line, (Lines{"--log-append", "--game", c.game, "--wait-for-pid", "99"}));
    }
}

// Runs the probe program with `argv0` as its first argument; stdin and stderr become pipes
// when asked.
struct Probe {
    // The value -1 means not started here, and no pipe in the two fields below, which are set only
    // for a piped probe.
    pid_t pid = -1;
    int to_stdin = -1;
    int from_stderr = -1;
};

// `env` is appended to the inherited environment and replaces nothing in it. A failed spawn is
// recorded by EXPECT and the Probe is still returned, because gtest's ASSERT macros need a
// function returning void.
Probe SpawnProbe(const std::string& argv0, const Lines& args, const Lines& env, bool piped) {
    Probe probe;
    int in[2] = {-1, -1};
    int err[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (piped) {
        // With O_CLOEXEC the original descriptors close in the child at exec, and only the copies
        // made by dup2 on 0 and 2 stay open. Otherwise the child would also hold the write end of
        // its own standard input and could never see it end.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    }
    // The array holds pointers into the caller's strings, so they must stay alive and unchanged
    // until posix_spawn returns.
    std::vector<char*> argv{const_cast<char*>(argv0.c_str())};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    Lines environment;
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    // Pointers are taken only now that `environment` is complete; a later insertion could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const int spawned =
        posix_spawn(&probe.pid, ORVANE_RESTART_PROBE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    // The parent gives up the child's ends. If it kept err[1], reading from err[0] would never
    // reach end of file after the probe is gone.
    if (piped) {
        ::close(in[0]);
        ::close(err[1]);
        probe.to_stdin = in[1];
        probe.from_stderr = err[0];
    }
    return probe;
}

// Reaps the process and returns the raw status for the W* macros. A wait interrupted by a signal
// is repeated; another failure ends the loop with the status still 0.
int WaitStatus(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The lines a probe wrote to its standard error that belong to the channel, until `count` of
// them arrived or the probe closed it (a generous limit guards against a hang).
Lines ReadChannelLines(int fd, std::size_t count) {
    Lines lines;
    std::string pending;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (lines.size() < count && std::chrono::steady_clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms timeout brings control back to the deadline check, which a blocking read
        // would not do while the probe is silent.
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        // A read can end in the middle of a line, so the unfinished part waits here: ";RES"
        // followed by "TART\n" yields the single line ";RESTART".
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Other output on standard error is dropped and does not count towards `count`. One
            // read may complete several lines, so the result can be longer than asked for.
            if (line.starts_with(';')) {
                lines.push_back(std::move(line));
            }
        }
    }
    return lines;
}

// Reads until end of file or an error and has no time limit, so call it once the probe has ended.
std::string ReadRest(int fd) {
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

TEST(RestartTest, ReexecutesThisProgramWithTheRebuiltCommandLine) {
    ::Test::TempDir dir;
    const auto game = dir / "Title";
    std::filesystem::create_directories(game);
    // The update is layered over the game's folder; the restart still names the game's own.
    std::filesystem::create_directories(dir / "Title-UPDATE");
    const auto out = dir / "second-life.txt";
    // A program name no PATH lookup could find: only our own program file can be started.
    const std::string argv0 = "no-such-program-on-path";
    const Probe probe = SpawnProbe(argv0, {game.string(), (game / "next.elf").string(), "a", "b"},
                                   {"ORVANE_PROBE_OUT=" + out.string()}, false);
    // This is the status of the first process. Its successor is no child of the test and cannot be
    // waited for, so the output file is the sign that it ran.
    const int status = WaitStatus(probe.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The new process waits for the old one to be gone, then records its command line.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(std::filesystem::exists(out));
    const std::string recorded = ::Test::ReadFile(out);
    Lines lines;
    // Each argument ends in a line feed, so "a\nb\n" splits into "a" and "b" with no empty entry
    // at the end.
    for (std::size_t start = 0, end; (end = recorded.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(recorded.substr(start, end - start));
    }
    // The patch, mount and environment entries come from the state the probe sets up before it
    // restarts. The id behind --wait-for-pid must be that of the first process, the one the test
    // spawned.
    EXPECT_EQ(lines,
              (Lines{argv0, "--log-append", "--game", (game / "next.elf").string(),
                     "--override-root", game.string(), "--ignore-game-patch", "--patch",
                     "patches/fps.xml", "--mount", "/srv/saves", "/saves", "--env=-LEADING=dash",
                     "--env=LANG=C", "--wait-for-pid", std::to_string(probe.pid), "--", "a", "b"}));
}

TEST(RestartTest, UnderTheControlChannelTheFrontEndIsAsked) {
    ::Test::TempDir dir;
    const auto archive = dir / "Title.zar";
    ASSERT_TRUE(::Test::WriteFile(archive, "archive"));
    // The guest arguments look like the program's own --game option on purpose; they have to
    // arrive behind "--".
    Probe probe = SpawnProbe("orvane", {archive.string(), "/app0/eboot.bin", "--game", "/g"},
                             {"ORVANE_ENABLE_IPC=true"}, true);
    ASSERT_EQ(::write(probe.to_stdin, "RUN\n", 4), 4);
    // Four greeting lines, then ";RESTART" and the argument count, then the 16 arguments
    // themselves.
    const Lines lines = ReadChannelLines(probe.from_stderr, 4 + 2 + 16);
    // The old process waits to be ended by the front end.
    ::kill(probe.pid, SIGKILL);
    const int status = WaitStatus(probe.pid);
    ::close(probe.to_stdin);
    ::close(probe.from_stderr);
    // Had the probe exited by itself before the kill, its status would not name a signal, so this
    // also shows that it was still waiting.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(lines, (Lines{";#IPC_ENABLED",
                            ";ENABLE_MEMORY_PATCH",
                            ";ENABLE_EMU_CONTROL",
                            ";#IPC_END",
                            ";RESTART",
                            ";16",
                            ";--log-append",
                            ";--game",
                            ";" + archive.string(),
                            ";--ignore-game-patch",
                            ";--patch",
                            ";patches/fps.xml",
                            ";--mount",
                            ";/srv/saves",
                            ";/saves",
                            ";--env=-LEADING=dash",
                            ";--env=LANG=C",
                            ";--wait-for-pid",
                            ";" + std::to_string(probe.pid),
                            ";--",
                            ";--game",
                            ";/g"}));
}

TEST(RestartTest, ChannelRefusesArgumentsThatWouldForgeLines) {
    ::Test::TempDir dir;
    const auto game = dir / "Title";
    std::filesystem::create_directories(game);
    // Sent as it is, this argument would break into two lines, the second being ";STOP", which a
    // reader of the channel could not tell from a real one. The restart has to fail before even
    // ";RESTART" is printed.
    Probe probe = SpawnProbe("orvane", {game.string(), (game / "eboot.bin").string(), "x\n;STOP"},
                             {"ORVANE_ENABLE_IPC=true"}, true);
    ASSERT_EQ(::write(probe.to_stdin, "RUN\n", 4), 4);
    const int status = WaitStatus(probe.pid);
    const std::string printed = ReadRest(probe.from_stderr);
    ::close(probe.to_stdin);
    ::close(probe.from_stderr);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(printed.find(";RESTART"), std::string::npos);
    EXPECT_NE(printed.find("Failed to restart game: an argument holds a line break"),
              std::string::npos);
}

} // namespace
