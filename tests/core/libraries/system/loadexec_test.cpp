// sceSystemServiceLoadExec in a child process: the guest code of a running game asks for another
// executable, and the program relaunches itself with it, or ends when it does not exist.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Runs the probe as a child process and follows it across its relaunch. Run waits for the probe to
// end, keeps its exit code, pid, log and stderr in the fixture, then waits for the file the
// relaunched copy writes and returns the arguments found there. The tests compare these with the
// command line a relaunch must build, or check that none took place. Each Run replaces the results
// of the one before.
class LoadExec : public ::testing::Test {
protected:
    void SetUp() override {
        game = dir / "Title";
        fs::create_directories(game / "bin");
        ASSERT_TRUE(::Test::WriteFile(game / "eboot.bin", "first"));
        ASSERT_TRUE(::Test::WriteFile(game / "bin" / "next.elf", "next"));
        fs::create_directories(dir / "logs");
    }

    // Runs the probe to its end; the lines its relaunched copy recorded, or none.
    std::optional<Lines> Run(const fs::path& mounted, const Lines& args, bool no_list = false) {
        // The probe looks only at whether PROBE_NO_ARGUMENT_LIST is present, so a normal run needs
        // it absent rather than empty, which nullopt asks for.
        std::map<std::string, std::optional<std::string>> env{
            {"ORVANE_PROBE_OUT", (dir / "second-life.txt").string()},
            {"ORVANE_PROBE_LOGS", (dir / "logs").string()},
            {"ORVANE_ENABLE_IPC", std::nullopt},
            {"PROBE_NO_ARGUMENT_LIST", no_list ? std::optional<std::string>{"1"} : std::nullopt},
        };
        Lines probe_args{mounted.string()};
        probe_args.insert(probe_args.end(), args.begin(), args.end());
        ::Test::ChildProcess child{ORVANE_LOADEXEC_PROBE, probe_args, env};
        // Wait comes before the reads below, since the log and stderr are complete only when the
        // process has ended.
        exit_code = ::Test::ExitCodeOf(child.Wait());
        pid = child.Pid();
        log = ::Test::ReadFile(dir / "logs" / "log.txt");
        stderr_text = child.Stderr();
        // Without the relaunch's line no copy is coming.
        if (exit_code != 0 || log.find("Relaunching the emulator with args") == std::string::npos) {
            return std::nullopt;
        }
        const fs::path out = dir / "second-life.txt";
        // The copy is started by the probe and not by this test, so its file is the sign that it
        // ran. The deadline turns a copy that never writes into a failed test instead of a hang.
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(out) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(20ms);
        }
        if (!fs::exists(out)) {
            return std::nullopt;
        }
        const std::string recorded = ::Test::ReadFile(out);
        // A test may call Run again with the same folder, and an old file would pass for the next
        // copy's answer.
        fs::remove(out);
        Lines lines;
        // A line counts once its newline is found: "a\nb c\n" gives "a" and "b c", and an empty
        // argument is kept as an empty line.
        for (std::size_t start = 0, end; (end = recorded.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(recorded.substr(start, end - start));
        }
        // Without the program name.
        if (!lines.empty()) {
            lines.erase(lines.begin());
        }
        return lines;
    }

    ::Test::TempDir dir;
    fs::path game;
    int exit_code = -1;
    pid_t pid = -1;
    std::string log;
    std::string stderr_text;
};

TEST_F(LoadExec, AnExecutableInAHostFolderPassesItsHostPathAndTheArguments) {
    const auto lines = Run(game, {"/app0/bin/next.elf", "a", "b c", "--x"});
    ASSERT_TRUE(lines) << exit_code << " " << stderr_text << log;
    // The guest path becomes a host path, with /app0 replaced by the game folder. Since the
    // executable lies in a subfolder, the root is passed on its own. The guest's words come after
    // "--", so "--x" is not taken for an emulator option, and "b c" stays one argument.
    EXPECT_EQ(*lines, (Lines{"--log-append", "--game", (game / "bin" / "next.elf").string(),
                             "--override-root", game.string(), "--wait-for-pid",
                             std::to_string(pid), "--", "a", "b c", "--x"}));
    EXPECT_NE(log.find("sceSystemServiceLoadExec: called"), std::string::npos) << log;
    EXPECT_NE(log.find("Relaunching the emulator with args: "), std::string::npos) << log;
}

// Both forms must give the same command line, without a closing "--". The path uses /hostapp, the
// probe's second mount of the same folder.
TEST_F(LoadExec, AnEmptyOrMissingArgumentListRelaunchesWithoutArguments) {
    for (const bool no_list : {false, true}) {
        const auto lines = Run(game, {"/hostapp/eboot.bin"}, no_list);
        ASSERT_TRUE(lines) << exit_code << " " << stderr_text << log;
        EXPECT_EQ(*lines,
                  (Lines{"--log-append", "--game", (game / "eboot.bin").string(), "--override-root",
                         game.string(), "--wait-for-pid", std::to_string(pid)}));
    }
}

TEST_F(LoadExec, AnExecutableInsideAnArchivePassesItsGuestPath) {
    const fs::path archive = dir / "Title.zar";
    const std::string command =
        "zarchive '" + game.string() + "' '" + archive.string() + "' > /dev/null 2>&1";
    // Needs the zarchive tool on the machine; its own output is discarded, so this message is what
    // a failure shows.
    ASSERT_EQ(std::system(command.c_str()), 0) << "zarchive could not make an archive";
    // The guest path names the file inside the archive; no host path could have.
    auto lines = Run(archive, {"/app0/bin/next.elf", "--", "z"});
    ASSERT_TRUE(lines) << exit_code << " " << stderr_text << log;
    // The path goes on through the archive file, and no root is passed. The first "--" ends the
    // emulator's options and the second is the guest's own first argument, which must not be
    // swallowed.
    EXPECT_EQ(*lines, (Lines{"--log-append", "--game", (archive / "bin" / "next.elf").string(),
                             "--wait-for-pid", std::to_string(pid), "--", "--", "z"}));
    lines = Run(archive, {"/app0/eboot.bin"});
    ASSERT_TRUE(lines) << exit_code << " " << stderr_text << log;
    // For eboot.bin at the root, the archive's path alone is enough.
    EXPECT_EQ(*lines, (Lines{"--log-append", "--game", archive.string(), "--wait-for-pid",
                             std::to_string(pid)}));
}

// Homebrew ends itself by asking for "exit": an end the title asked for, with status 0.
TEST_F(LoadExec, APathThatDoesNotExistEndsTheProgram) {
    // The path given to the probe and the path the log must print. They differ for the null path,
    // which is printed as an empty one.
    struct Case {
        const char* path;
        const char* shown;
    };
    // A single file name of 300 characters is longer than the 255 bytes common Linux file systems
    // allow. The lookup then fails with an error other than "not found", and that must also count
    // as a missing file.
    const std::string too_long = "/app0/" + std::string(300, 'x');
    const Case cases[] = {
        {"exit", "exit"},
        {"/app0/missing.elf", "/app0/missing.elf"},
        {"/nowhere/eboot.bin", "/nowhere/eboot.bin"},
        {"", ""},
        {"-null", ""}, // a null path
        {too_long.c_str(), too_long.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Run gives nothing as soon as the log lacks the relaunch line, so these cases do not sit
        // through the 60 seconds.
        EXPECT_FALSE(Run(game, {c.path, "a"}));
        EXPECT_EQ(exit_code, 0) << stderr_text << log;
        const std::string line =
            std::string("Restart called with invalid file '") + c.shown + "', exiting.";
        EXPECT_NE(log.find("[Lib.SystemService] <Info>"), std::string::npos) << log;
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(log.find("Relaunching"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(dir / "second-life.txt"));
    }
}

} // namespace
