// Restarting the game in a fresh copy of this program, with the command line rebuilt from the
// running game's situation.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include "Orvane/emulator.h"
#include "Orvane/emulator_restart.h"
#include "Orvane/ipc/ipc.h"
#include "Orvane/start_services.h"
#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "common/memory_patcher.h"
#include "common/path_util.h"
#include "common/thread.h"
#include "core/devtools/debugger.h"
#include "core/file_sys/fs.h"

namespace Core {
namespace RestartState {

std::mutex carry_over_lock;
RestartCarryOver carry_over;
// Null until a hook is set, in which case Relaunch skips the call. Being atomic, it needs no share
// of carry_over_lock.
std::atomic<void (*)()> np_shutdown{nullptr};

// Hands out a copy made under the lock, so the caller can walk the mounts and environment entries
// without holding it.
RestartCarryOver CarryOver() {
    std::scoped_lock lock{carry_over_lock};
    return carry_over;
}

} // namespace RestartState

void SetRestartCarryOver(RestartCarryOver carry_over) {
    std::scoped_lock lock{RestartState::carry_over_lock};
    RestartState::carry_over = std::move(carry_over);
}

void SetNpShutdownHook(void (*hook)()) {
    RestartState::np_shutdown.store(hook);
}

namespace RestartDetail {

// The order is a rule: options first, then "--" and the game's own arguments last, which
// InsertWaitForPid relies on. The program name is left out; Relaunch supplies it as argv[0].
std::vector<std::string> BuildCommandLine(const RestartInputs& in) {
    using Common::FS::PathToUtf8String;
    std::error_code ec;
    // Both tests are needed, since an unpacked folder may also have a name ending in ".zar". With
    // ec, a path that cannot be examined counts as no archive instead of throwing.
    const bool is_archive = std::filesystem::is_regular_file(in.game_folder, ec) &&
                            in.game_folder.extension() == ".zar";

    std::vector<std::string> line{"--log-append"};
    if (in.debug_files) {
        line.emplace_back("--debug-files");
    }
    if (is_archive) {
        const std::string file = PathToUtf8String(in.file);
        std::string_view rest{file};
        if (rest.starts_with("/app0/")) {
            rest.remove_prefix(6);
        } else if (rest.starts_with("/hostapp/")) {
            rest.remove_prefix(9);
        }
        // For game.zar, "/app0/eboot.bin" leaves "eboot.bin" and passes the archive alone, while
        // "/app0/ep2/eboot.bin" passes "game.zar/ep2/eboot.bin". An absolute host path keeps its
        // leading slash, so the join below yields that path unchanged.
        const bool own_file = !rest.empty() && rest != "eboot.bin";
        line.emplace_back("--game");
        line.push_back(PathToUtf8String(own_file ? in.game_folder / rest : in.game_folder));
    } else {
        // No guest prefix is removed here, so outside an archive the file must already be a host
        // path.
        line.emplace_back("--game");
        line.push_back(PathToUtf8String(in.file));
        line.emplace_back("--override-root");
        line.push_back(PathToUtf8String(in.app0_host_folder));
    }
    if (in.ignore_game_patch) {
        line.emplace_back("--ignore-game-patch");
    }
    if (!in.patch_file.empty()) {
        line.emplace_back("--patch");
        line.push_back(in.patch_file);
    }
    if (in.wait_for_debugger) {
        line.emplace_back("--wait-for-debugger");
    }
    // Each mount takes three tokens: the option, the host path and the guest path.
    for (const auto& [host, guest] : in.carry_over.mounts) {
        line.emplace_back("--mount");
        line.push_back(PathToUtf8String(host));
        line.push_back(guest);
    }
    // One token each, so a value that begins with '-' is not read as an option.
    for (const std::string& entry : in.carry_over.env) {
        line.push_back("--env=" + entry);
    }
    if (!in.args.empty()) {
        line.emplace_back("--");
        line.insert(line.end(), in.args.begin(), in.args.end());
    }
    return line;
}

// Goes before the first "--", because everything after it belongs to the game. With pid 42,
// {"--game", "g.zar", "--", "-x"} becomes {"--game", "g.zar", "--wait-for-pid", "42", "--", "-x"}.
// Without a "--" the pair lands at the end.
void InsertWaitForPid(std::vector<std::string>& command_line, std::int32_t pid) {
    const auto at = std::find(command_line.begin(), command_line.end(), "--");
    command_line.insert(at, {"--wait-for-pid", std::to_string(pid)});
}

} // namespace RestartDetail

void Emulator::Restart(std::filesystem::path file, std::vector<std::string> args) {
    RestartDetail::RestartInputs inputs;
    inputs.game_folder = Common::ElfInfo::Instance().game_folder;
    inputs.file = std::move(file);
    inputs.args = std::move(args);
    // The mounted folder itself: the first layer of "/app0" may be the game's update.
    inputs.app0_host_folder = FileSys::MntPoints::GetInstance()->GetHostPath("/app0", nullptr, 1);
    inputs.debug_files = Orvane::DebugFiles;
    inputs.ignore_game_patch = FileSys::ignore_game_patch.load();
    inputs.patch_file = MemoryPatcher::g_patch_file;
    inputs.wait_for_debugger = wait_for_debugger;
    inputs.carry_over = RestartState::CarryOver();
    Relaunch(RestartDetail::BuildCommandLine(inputs));
}

void Emulator::Relaunch(std::vector<std::string> args) {
    // Done before the routes part, so the front end and the forked child get the same line.
    RestartDetail::InsertWaitForPid(args, Devtools::CurrentProcessId());
    LOG_INFO(Common, "Relaunching the emulator with args: {}", fmt::join(args, " "));
    if (const auto np_shutdown = RestartState::np_shutdown.load()) {
        np_shutdown();
    }
    // The log is closed from here on, so later failures are written straight to standard error.
    Common::Log::Shutdown();

    IPC& ipc = IPC::Instance();
    if (ipc.IsEnabled()) {
        if (!ipc.SendRestart(args)) {
            std::fputs("Failed to restart game: an argument holds a line break\n", stderr);
            std::quick_exit(1);
        }
        // The front end ends this process and starts the new one.
        for (;;) {
            // Must not fall through to the fork, or a second copy would start beside the front
            // end's.
            Common::NanoSleep(60'000'000'000, nullptr, false);
        }
    }

    // Built before the fork: the child of a threaded process may only exec or _exit.
    std::vector<char*> argv;
    // Two extra slots: the program name and the closing null. The pointers aim into args, which
    // must stay untouched until the exec.
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(executable_name != nullptr ? executable_name : "orvane"));
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        // Our own program file, whatever PATH or the working folder say now.
        ::execv("/proc/self/exe", argv.data());
        // Reached only when execv fails. _exit skips the quick-exit hook, so the child does not
        // repeat the parent's shutdown work.
        constexpr std::string_view message = "Failed to restart game: execvp failed\n";
        [[maybe_unused]] const auto ignored =
            ::write(STDERR_FILENO, message.data(), message.size());
        ::_exit(1);
    }
    if (child < 0) {
        std::fputs("Failed to restart game: fork failed\n", stderr);
        std::quick_exit(1);
    }
    // The parent's quick exit runs the hook registered by the constructor, which stops the workers
    // and saves the play time.
    std::quick_exit(0);
}

} // namespace Core
