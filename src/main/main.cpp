// The program's entry: the command line, logging, settings and users, the control channel, the
// options that only change settings, the single-instance lock, and the hand-over to the
// emulator object, which starts the game and keeps the main loop.

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "Orvane/emulator.h"
#include "Orvane/ipc/ipc.h"
#include "Orvane/start_services.h"
#include "common/crash_hooks.h"
#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "common/memory_patcher.h"
#include "common/path_util.h"
#include "core/devtools/debugger.h"
#include "core/emulator_settings.h"
#include "core/file_sys/fs.h"
#include "core/game_check/game_check.h"
#include "core/game_check/start_report.h"
#include "core/prompt_packs/prompt_packs.h"
#include "core/signals.h"
#include "core/user_settings.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/out_of_memory.h"
#include "input/neighbours.h"
#include "main/launcher_module.h"
#include "main/migration_question.h"

namespace {

// The -e,--env strings: Run keeps pointers to them for the guest, so they live to the end.
std::vector<std::string>& GuestEnvironment() {
    static std::vector<std::string> env;
    return env;
}

// Where CLI11's help puts the descriptions.
constexpr std::size_t HelpColumn = 30;

struct Options {
    std::string patch;
    bool ignore_game_patch = false;
    std::string fullscreen;
    std::string override_root;
    bool wait_for_debugger = false;
    int wait_for_pid = 0;
    bool show_fps = false;
    bool config_clean = false;
    bool config_global = false;
    bool log_append = false;
    bool debug_files = false;
    bool gpu_trace = false;
    std::string add_game_folder;
    std::string set_addon_folder;
    std::string game;
    std::vector<std::pair<std::string, std::string>> mounts;

    CLI::Option* patch_opt = nullptr;
    CLI::Option* fullscreen_opt = nullptr;
    CLI::Option* override_root_opt = nullptr;
    CLI::Option* wait_for_pid_opt = nullptr;
    CLI::Option* add_game_folder_opt = nullptr;
    CLI::Option* set_addon_folder_opt = nullptr;
    CLI::Option* game_opt = nullptr;
};

// One line of the help text in the layout CLI11 gives its options.
std::string HelpLine(std::string_view name, std::string_view text) {
    std::string line = "  " + std::string{name};
    line.resize(std::max<std::size_t>(line.size() + 1, HelpColumn), ' ');
    return line + std::string{text} + "\n";
}

void AddOptions(CLI::App& app, Options& o) {
    o.patch_opt = app.add_option("-p,--patch", o.patch, "Patch file to apply");
    app.add_flag("-i,--ignore-game-patch", o.ignore_game_patch,
                 "Disable automatic loading of game patches");
    o.fullscreen_opt =
        app.add_option("-f,--fullscreen", o.fullscreen, "Fullscreen mode (true|false)");
    o.override_root_opt =
        app.add_option("--override-root", o.override_root,
                       "Folder the game runs from in place of the game executable's own")
            ->check(CLI::ExistingDirectory);
    app.add_flag("--wait-for-debugger", o.wait_for_debugger,
                 "Wait for a debugger to attach before the game starts");
    o.wait_for_pid_opt = app.add_option("--wait-for-pid", o.wait_for_pid,
                                        "Wait until the process with this id has ended, then start")
                             ->type_name("INT");
    app.add_flag("--show-fps", o.show_fps, "Show the frame rate in this run");
    app.add_flag("--config-clean", o.config_clean, "Use every setting's default in this run");
    app.add_flag("--config-global", o.config_global,
                 "Use the saved settings without the game's own in this run");
    app.add_flag("--log-append", o.log_append, "Add to log.txt instead of starting it anew");
    app.add_flag("--debug-files", o.debug_files,
                 "Add the developers' files to the log folder, which holds log.txt alone");
    app.add_flag("--gpu-trace", o.gpu_trace,
                 "Trace the passes the GPU begins, for the log of a lost device");
    o.add_game_folder_opt =
        app.add_option("--add-game-folder", o.add_game_folder,
                       "Remember a folder the start searches for the game, then exit")
            ->check(CLI::ExistingDirectory);
    o.set_addon_folder_opt =
        app.add_option("--set-addon-folder", o.set_addon_folder,
                       "Remember the folder of the game's add-on content, then exit")
            ->check(CLI::ExistingDirectory);
    o.game_opt = app.add_option("--game", o.game,
                                "Folder that holds the game dump and its 1.11 update (same as "
                                "Setup > Paths)")
                     ->type_name("PATH");
    app.add_option("--mount", o.mounts, "Mount source to destination");
    app.add_option("-e,--env", GuestEnvironment(), "Environment variables to pass to the guest");
    // Taken before the parser sees the line, so listed here in the parser's own layout.
    app.footer(HelpLine("-nolauncher", "Start the game without showing the launcher") +
               HelpLine("-- ARGS...", "Everything after it goes to the game as it is") +
               HelpLine("--catcher-outside PID",
                        "The crash catcher's own helper (first argument only); does nothing "
                        "here"));
}

bool Given(const CLI::Option* option) {
    return option->count() > 0;
}

// The --mount pairs are checked before anything starts: mounting takes a usable folder or
// archive for granted. Empty when they are fine, else the message for the player.
std::string CheckMounts(const std::vector<std::pair<std::string, std::string>>& mounts) {
    for (const auto& [host, guest] : mounts) {
        if (guest.empty() || guest.front() != '/') {
            return "--mount takes pairs of a host folder and the guest path to mount it at, such "
                   "as /data/extra; \"" +
                   guest + "\" is no guest path";
        }
        if (Core::FileSys::MntPoints::OpenBackend(host, false) == nullptr) {
            return "Cannot mount " + host + " at " + guest +
                   ": it is neither a folder nor a readable .zar archive";
        }
    }
    return {};
}

} // namespace

int main(int argc, char* argv[]) {
    // Only the exact line of the program, the word and a decimal process id takes this way;
    // anything else goes to the parser, which names what it does not know.
    if (argc == 3 && std::strcmp(argv[1], "--catcher-outside") == 0) {
        const std::string_view text = argv[2];
        std::uint32_t pid = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
        if (!text.empty() && error == std::errc{} && end == text.data() + text.size()) {
            return Orvane::Catcher::RunOutside(pid);
        }
    }
    Orvane::StartReport::NoteParent(argc, argv);

    // "-nolauncher" is taken out before the parser sees the line, up to the first "--".
    std::vector<char*> args(argv, argv + argc + 1);
    bool no_launcher = false;
    for (std::size_t i = 1; i < args.size() - 1;) {
        if (std::strcmp(args[i], "--") == 0) {
            break;
        }
        if (std::strcmp(args[i], "-nolauncher") == 0) {
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            no_launcher = true;
            continue;
        }
        ++i;
    }
    const int count = static_cast<int>(args.size()) - 1;

    CLI::App app{"Orvane CLI", ""};
    Options o;
    AddOptions(app, o);

    // Everything after the first "--" belongs to the game, whatever it looks like.
    int parsed_count = count;
    std::vector<std::string> guest_args;
    for (int i = 1; i < count; ++i) {
        if (std::strcmp(args[i], "--") == 0) {
            parsed_count = i;
            guest_args.assign(args.begin() + i + 1, args.begin() + count);
            break;
        }
    }
    try {
        app.parse(parsed_count, args.data());
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }

    // Only now: help and a wrong command line leave no user folder behind.
    Common::FS::InitUserPaths();
    Orvane::DebugFiles = o.debug_files;

    if (Given(o.wait_for_pid_opt)) {
        Core::Devtools::WaitForPid(o.wait_for_pid);
    }

    Common::Log::Initialize("log.txt");
    Common::SetOutOfMemoryReportHook(&Orvane::OutOfMemory::TellIfSeen);
    Orvane::StartReport::LogLaunch();
    if (const std::string problem = Common::FS::GetPortableRootProblem(); !problem.empty()) {
        // The player's portable settings and saves are not the ones this run reads.
        LOG_TELL_USER(Common_Filesystem, Warning,
                      "Orvane: the user folder beside the program cannot be used, {}; using {} "
                      "instead",
                      problem, Common::FS::GetUserPathString(Common::FS::PathType::UserDir));
    }

    if (const std::string wrong = CheckMounts(o.mounts); !wrong.empty()) {
        LOG_TELL_USER(Config, Error, "{}", wrong);
        return 1;
    }

    const std::filesystem::path log_folder = Common::FS::GetUserPath(Common::FS::PathType::LogDir);
    if (o.gpu_trace || std::getenv("ORVANE_GPU_TRACE") != nullptr) {
        Orvane::DeviceLost::TurnOnTrace("asked for");
    } else if (Orvane::DeviceLost::LastRunLostDevice(log_folder / "log.txt")) {
        Orvane::DeviceLost::TurnOnTrace("the last run lost the device");
    }

    // No game controller is ignored, whatever the environment says; SDL reads its hint from
    // the environment, and nothing of SDL is running yet.
    setenv("SDL_GAMECONTROLLER_IGNORE_DEVICES", "", 1);

    IPC::Instance().Init();

    const auto settings = EmulatorSettingsImpl::GetInstance();
    // Asked only when config.json is missing and the old config.toml is there.
    EmulatorSettingsImpl::SetMigrationQuestion(MakeProgramMigrationQuestion());
    settings->Load("");
    UserSettingsImpl::GetInstance()->Load();

    if (Given(o.add_game_folder_opt)) {
        settings->AddGameInstallDir(o.add_game_folder, true);
        settings->Save("");
        LOG_INFO(Config, "Game folder successfully saved.");
        return 0;
    }
    if (Given(o.set_addon_folder_opt)) {
        settings->SetAddonInstallDir(o.set_addon_folder);
        settings->Save("");
        LOG_INFO(Config, "Addon folder successfully saved.");
        return 0;
    }
    // A game named on the command line is this run's alone: the setting stays as it is.
    if (Given(o.game_opt)) {
        Orvane::LauncherModule::SetCommandLineGame(std::filesystem::path{o.game});
    }

    if (!Orvane::GameCheck::HoldUserFolder()) {
        return 1;
    }

    if (Given(o.fullscreen_opt)) {
        bool fullscreen = false;
        if (o.fullscreen == "true") {
            fullscreen = true;
        } else if (o.fullscreen != "false") {
            LOG_TELL_USER(Debug, Error, "Invalid argument for --fullscreen (use true|false)");
            return 1;
        }
        Orvane::Settings::Change(
            [fullscreen](Orvane::Settings::Values& v) { v.fullscreen = fullscreen; });
    }

    Orvane::GameCheck::SetFolderQuestion(&Orvane::LauncherModule::AskGameFolderDialog);
    const std::optional<Orvane::GameCheck::DumpFolder> dump =
        Given(o.game_opt) ? Orvane::GameCheck::UseGivenGame(o.game)
                          : Orvane::GameCheck::AskFolder();
    if (!dump) {
        return 1;
    }
    const std::filesystem::path& game_folder = dump->game_folder;

    PromptPacks::InstallBundled();

    if (!no_launcher && !IPC::Instance().IsEnabled()) {
        switch (Orvane::LauncherModule::Run()) {
        case Orvane::LauncherModule::Outcome::Play:
            break;
        case Orvane::LauncherModule::Outcome::Closed:
            return 0;
        case Orvane::LauncherModule::Outcome::Unavailable:
            return 1;
        }
    }

    const Orvane::Settings::Values port = Orvane::Settings::Get();
    if (port.gpu_crash_catcher != Orvane::Settings::CrashCatcher::Off) {
        Orvane::Catcher::On = true;
        Orvane::Catcher::Marks::max_mode =
            port.gpu_crash_catcher == Orvane::Settings::CrashCatcher::Max;
        Orvane::DeviceLost::TurnOnTrace("GPU Crash Catcher is on");
        // The dispatcher takes its signals now, not when the game first needs it: installed
        // later it would replace the abort handler, and a title that starts no renderer never
        // puts that handler back.
        Core::SignalDispatch::GetInstance();
        Orvane::Catcher::InstallCrashHandlers(log_folder);
        Orvane::Catcher::StartOutsideWatcher(log_folder);
        Input::Neighbours::Update([](Input::Neighbours::Hooks& hooks) {
            hooks.catcher_on = [] { return Orvane::Catcher::On; };
            hooks.note_pad_buttons = [](int index, std::uint32_t buttons) {
                Orvane::Catcher::NotePadButtons(static_cast<std::uint32_t>(index), buttons);
            };
        });
    }

    if (Given(o.patch_opt)) {
        MemoryPatcher::g_patch_file = o.patch;
    }
    if (o.ignore_game_patch) {
        Core::FileSys::ignore_game_patch = true;
    }
    if (o.show_fps) {
        settings->show_fps_this_run = true;
    }
    if (o.config_clean) {
        settings->config_mode = ConfigMode::Clean;
    }
    if (o.config_global) {
        settings->config_mode = ConfigMode::Global;
    }

    Core::Emulator& emulator = Core::Emulator::GetInstance();
    emulator.executable_name = args[0];
    emulator.wait_for_debugger = o.wait_for_debugger;

    std::optional<std::filesystem::path> override_root;
    if (Given(o.override_root_opt)) {
        override_root = o.override_root;
    }
    std::vector<std::pair<std::filesystem::path, std::string>> mounts;
    for (auto& [host, guest] : o.mounts) {
        mounts.emplace_back(host, guest);
    }
    emulator.Run(game_folder, std::move(guest_args), std::move(override_root), std::move(mounts),
                 GuestEnvironment(), o.log_append);
    // Run ends the process itself once the game is found; coming back means it was not.
    return 1;
}
