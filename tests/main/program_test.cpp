// The real program on the homebrew fixture: command line, settings-only options, the control
// channel's start and stop, generated dumps and bad input. Each test starts the program with a
// user folder of its own.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/file_format/psf.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        user_root = temp / "xdg" / "Orvane";
        fs::create_directories(user_root);
        fs::create_directories(temp / "home");
        // The marker makes the private global root the one in use without moving anything.
        ::Test::WriteFile(user_root / "global_userdata.txt", "test\n");
    }

    std::optional<fs::path> Fixture() {
        if (!::Test::Fixture("homebrew-2048/eboot.bin")) {
            return std::nullopt;
        }
        return ::Test::Fixture("homebrew-2048");
    }

    // A writable copy of the fixture game under `name`.
    fs::path CopyGame(const fs::path& fixture, const std::string& name) {
        const fs::path target = temp / name;
        fs::copy(fixture, target, fs::copy_options::recursive);
        for (const auto& entry : fs::recursive_directory_iterator(target)) {
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
        }
        fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
        return target;
    }

    std::map<std::string, std::optional<std::string>> Env(bool ipc) {
        std::map<std::string, std::optional<std::string>> env{
            {"XDG_DATA_HOME", (temp / "xdg").string()},
            {"HOME", (temp / "home").string()},
            {"ORVANE_USER_FOLDER", std::nullopt},
            {"ORVANE_GPU_TRACE", std::nullopt},
            {"SDL_AUDIODRIVER", "dummy"},
            {"ORVANE_ENABLE_IPC", ipc ? std::optional<std::string>{"true"} : std::nullopt},
        };
        for (const auto& [name, value] : extra_env) {
            env[name] = value;
        }
        return env;
    }

    std::unique_ptr<::Test::ChildProcess> Start(const std::vector<std::string>& args,
                                                bool ipc = false) {
        return std::make_unique<::Test::ChildProcess>(ORVANE_PROGRAM, args, Env(ipc));
    }

    // The same entry with a scripted answer to the config.toml question.
    std::unique_ptr<::Test::ChildProcess> StartScripted(const std::vector<std::string>& args,
                                                        const std::string& answer) {
        auto env = Env(false);
        env["ORVANE_TEST_MIGRATION_ANSWER"] = answer;
        return std::make_unique<::Test::ChildProcess>(ORVANE_SCRIPTED_MIGRATION_PROGRAM, args, env);
    }

    static std::size_t CountOf(const std::string& text, const std::string& needle) {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos;
             at = text.find(needle, at + needle.size())) {
            ++n;
        }
        return n;
    }

    fs::path LogFile() const {
        return user_root / "log" / "log.txt";
    }

    // Every file below `dir` with its size and modification time.
    static std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>
    Snapshot(const fs::path& dir) {
        std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
        if (!fs::exists(dir)) {
            return files;
        }
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const std::uintmax_t size = entry.is_regular_file() ? entry.file_size() : 0;
            files[entry.path().string()] = {size, entry.last_write_time()};
        }
        return files;
    }

    // Runs a copy of the title with the log filter past "START" until `text` is logged (`reached`)
    // or the wait gives up, then stops it; `log` is what it logged.
    void RunTitleUntil(const fs::path& fixture, const char* filter, const char* text, bool& reached,
                       std::string& log) {
        const fs::path game = CopyGame(fixture, "Game");
        ::Test::WriteFile(user_root / "config.json",
                          std::string(R"({"Log": {"filter": ")") + filter + R"("}})");
        auto child = Start({"--game", game.string()}, true);
        child->Send("RUN");
        ASSERT_TRUE(child->WaitForText(LogFile(), "Direct memory")) << child->Stderr();
        child->Send("START");
        reached = child->WaitForText(LogFile(), text);
        child->Send("STOP");
        child->Wait();
        log = ::Test::ReadFile(LogFile());
    }

    // Starts the game under the control channel, lets it load and link, and stops it before
    // "START". Returns the log.
    std::string RunThenStop(const std::vector<std::string>& args) {
        auto child = Start(args, true);
        child->Send("RUN");
        const bool linked = child->WaitForText(LogFile(), "Direct memory");
        child->Send("STOP");
        const int status = child->Wait();
        EXPECT_TRUE(linked) << child->Stderr();
        EXPECT_FALSE(child->Killed());
        EXPECT_EQ(::Test::ExitCodeOf(status), 0) << child->Stderr();
        last_stdout = child->Stdout();
        return ::Test::ReadFile(LogFile());
    }

    // Starts from here on have no display and run on SDL's offscreen video: a start that fails
    // shows its reason in a box where there is a display, and would wait for it to be answered.
    void WithoutDisplay() {
        extra_env["DISPLAY"] = std::nullopt;
        extra_env["WAYLAND_DISPLAY"] = std::nullopt;
        extra_env["SDL_VIDEODRIVER"] = "offscreen";
    }

    ::Test::TempDir temp;
    fs::path user_root;
    // What the last RunThenStop printed: the lines written before the log file is reopened
    // for the game are only there.
    std::string last_stdout;
    // Set over the environment of every start.
    std::map<std::string, std::optional<std::string>> extra_env;
};

TEST_F(ProgramTest, HelpListsTheOptions) {
    auto child = Start({"--help"});
    EXPECT_EQ(::Test::ExitCodeOf(child->Wait()), 0);
    const std::string out = child->Stdout();
    for (const char* text : {"Orvane CLI",
                             "-h,--help",
                             "-p,--patch",
                             "Patch file to apply",
                             "-i,--ignore-game-patch",
                             "-f,--fullscreen",
                             "Fullscreen mode (true|false)",
                             "--override-root",
                             "--wait-for-debugger",
                             "--wait-for-pid",
                             "INT",
                             "--show-fps",
                             "--config-clean",
                             "--config-global",
                             "--log-append",
                             "--debug-files",
                             "--gpu-trace",
                             "--add-game-folder",
                             "--set-addon-folder",
                             "--game",
                             "Setup > Paths",
                             "--mount",
                             "Mount source to destination",
                             "-e,--env",
                             "Environment variables to pass to the guest"}) {
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    }

    // The outside catcher's entry returns before anything else starts, so no log is opened;
    // alone, with more words or with no process id, the word is just an argument no option takes.
    auto catcher = Start({"--catcher-outside", "1234"});
    EXPECT_EQ(::Test::ExitCodeOf(catcher->Wait()), 0) << catcher->Stderr();
    EXPECT_FALSE(fs::exists(LogFile()));
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--catcher-outside"},
                                               {"--catcher-outside", "12x"},
                                               {"--catcher-outside", "4294967296"},
                                               {"--catcher-outside", "1234", "--show-fps"}}) {
        auto other = Start(args);
        EXPECT_GT(::Test::ExitCodeOf(other->Wait()), 0) << args.back();
        EXPECT_NE(other->Stderr().find("--catcher-outside"), std::string::npos) << other->Stderr();
        EXPECT_FALSE(fs::exists(LogFile())) << args.back();
    }
}

// Off, the catcher neither shows nor clears what a run with it on left, and says nothing, also
// when the pass trace is asked for; on, the same start shows the last words and clears them.
TEST_F(ProgramTest, WithTheCatcherOffItsLastWordsStayUnreadAndItSaysNothing) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    const fs::path game = CopyGame(*fixture, "Game");
    const fs::path words = user_root / "log" / "catcher_last_words.txt";
    fs::create_directories(words.parent_path());
    ::Test::WriteFile(words, "Orvane catcher: aborted, said by the last run\n");

    extra_env["ORVANE_GPU_TRACE"] = "1";
    const std::string off = RunThenStop({"--game", game.string(), "--gpu-trace"}) + last_stdout;
    EXPECT_EQ(CountOf(off, "Orvane catcher: "), 0u) << off;
    EXPECT_EQ(::Test::ReadFile(words), "Orvane catcher: aborted, said by the last run\n");

    extra_env.clear();
    ::Test::WriteFile(user_root / "config.json", R"({"Orvane": {"gpu_crash_catcher": "lite"}})");
    const std::string on = RunThenStop({"--game", game.string()}) + last_stdout;
    EXPECT_NE(
        on.find("Orvane catcher: the last run: Orvane catcher: aborted, said by the last run"),
        std::string::npos)
        << on;
    EXPECT_FALSE(fs::exists(words)) << "an orderly end clears the words it showed";
}

// With the catcher on, a title that starts no renderer never has the guard put the abort
// handler back: the dispatcher must not take the signal from it, and the program still ends by
// the abort.
TEST_F(ProgramTest, AnAbortOfATitleWithoutRendererLeavesTheCatchersLastWords) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    const fs::path game = CopyGame(*fixture, "Game");
    ::Test::WriteFile(user_root / "config.json", R"({"Orvane": {"gpu_crash_catcher": "lite"}})");
    auto child = Start({"--game", game.string()}, true);
    child->Send("RUN");
    ASSERT_TRUE(child->WaitForText(LogFile(), "Direct memory")) << child->Stderr();
    ASSERT_EQ(kill(child->Pid(), SIGABRT), 0);
    const int status = child->Wait(60s);
    EXPECT_FALSE(child->Killed());
    // The dispatcher behind the catcher ends it, by the signal that was sent.
    EXPECT_EQ(::Test::ExitCodeOf(status), -SIGABRT);
    const std::string log = ::Test::ReadFile(LogFile());
    EXPECT_NE(log.find("Orvane: ended by SIGABRT (signal 6), sent by process"), std::string::npos)
        << log;
    EXPECT_EQ(CountOf(log, "Orvane catcher: a thread called abort."), 1u) << log;
    EXPECT_NE(::Test::ReadFile(user_root / "log" / "catcher_last_words.txt")
                  .find("a thread called abort"),
              std::string::npos);
}

// Help is answered before the user folder is made, and names every option with a line of its
// own: those the parser takes and those taken before it.
TEST_F(ProgramTest, HelpListsEveryOptionAndWritesNothing) {
    const fs::path xdg = temp / "fresh-xdg";
    const fs::path home = temp / "fresh-home";
    fs::create_directories(xdg);
    fs::create_directories(home);
    const fs::path beside = fs::path{ORVANE_PROGRAM}.parent_path() / "userdata";
    const bool was_beside = fs::exists(beside);
    ::Test::ChildProcess child(ORVANE_PROGRAM, {"--help"},
                               {{"XDG_DATA_HOME", xdg.string()},
                                {"HOME", home.string()},
                                {"ORVANE_USER_FOLDER", std::nullopt}});
    EXPECT_EQ(::Test::ExitCodeOf(child.Wait()), 0) << child.Stderr();
    EXPECT_TRUE(fs::is_empty(xdg));
    EXPECT_TRUE(fs::is_empty(home));
    EXPECT_EQ(fs::exists(beside), was_beside);
    const std::string help = child.Stdout();
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < help.size();) {
        const std::size_t end = std::min(help.find('\n', at), help.size());
        if (help.compare(at, 3, "  -") == 0) {
            lines.push_back(help.substr(at, end - at));
        }
        at = end + 1;
    }
    const char* const options[] = {"-h,--help",
                                   "-p,--patch",
                                   "-i,--ignore-game-patch",
                                   "-f,--fullscreen",
                                   "--override-root",
                                   "--wait-for-debugger",
                                   "--wait-for-pid",
                                   "--show-fps",
                                   "--config-clean",
                                   "--config-global",
                                   "--log-append",
                                   "--debug-files",
                                   "--gpu-trace",
                                   "--add-game-folder",
                                   "--set-addon-folder",
                                   "--game",
                                   "--mount",
                                   "-e,--env",
                                   "-nolauncher",
                                   "--",
                                   "--catcher-outside"};
    EXPECT_EQ(lines.size(), std::size(options)) << help;
    for (const char* option : options) {
        const auto line = std::find_if(lines.begin(), lines.end(), [option](const std::string& l) {
            return l.rfind("  " + std::string{option} + " ", 0) == 0 ||
                   l == "  " + std::string{option};
        });
        ASSERT_NE(line, lines.end()) << option << "\n" << help;
        // The descriptions begin at column 30; a line without one ends before it.
        EXPECT_GT(line->size(), 31u) << *line;
    }
}

TEST_F(ProgramTest, FolderOptionsAreSavedAndEndTheProgram) {
    const fs::path games = temp / "games";
    const fs::path addons = temp / "addons";
    fs::create_directories(games);
    fs::create_directories(addons);

    // The second run finds the folder listed already and saves the list unchanged.
    for (int run = 0; run < 2; ++run) {
        auto child = Start({"--add-game-folder", games.string()});
        EXPECT_EQ(::Test::ExitCodeOf(child->Wait()), 0) << child->Stderr();
    }
    auto addon = Start({"--set-addon-folder", addons.string()});
    EXPECT_EQ(::Test::ExitCodeOf(addon->Wait()), 0) << addon->Stderr();

    const auto config = nlohmann::json::parse(::Test::ReadFile(user_root / "config.json"));
    const auto& dirs = config.at("General").at("install_dirs");
    ASSERT_EQ(dirs.size(), 1u) << config.dump(2);
    EXPECT_EQ(dirs[0].at("path"), games.string());
    EXPECT_EQ(dirs[0].at("enabled"), true);
    EXPECT_EQ(config.at("General").at("addon_install_dir"), addons.string());

    const std::string log = ::Test::ReadFile(LogFile());
    EXPECT_NE(log.find("Addon folder successfully saved."), std::string::npos) << log;
}

TEST_F(ProgramTest, AnUnusablePortableFolderIsToldOnce) {
    // The program in a folder of its own, whose portable user folder is the one in use (no
    // marker in the global one) but cannot be completed.
    const fs::path bin = temp / "bin";
    fs::create_directories(bin);
    std::error_code ec;
    fs::create_hard_link(ORVANE_PROGRAM, bin / "orvane", ec);
    if (ec) {
        ec.clear();
        fs::copy_file(ORVANE_PROGRAM, bin / "orvane", ec);
    }
    ASSERT_FALSE(ec) << ec.message();
    fs::create_directories(bin / "userdata");
    ASSERT_TRUE(::Test::WriteFile(bin / "userdata" / "config.json", "{}"));
    ASSERT_TRUE(::Test::WriteFile(bin / "userdata" / "log", "in the way"));
    fs::remove(user_root / "global_userdata.txt");
    const fs::path games = temp / "games";
    fs::create_directories(games);

    auto child = std::make_unique<::Test::ChildProcess>(
        bin / "orvane", std::vector<std::string>{"--add-game-folder", games.string()}, Env(false));
    EXPECT_EQ(::Test::ExitCodeOf(child->Wait()), 0) << child->Stderr();
    const std::string line = "Orvane: the user folder beside the program cannot be used, \"" +
                             (bin / "userdata" / "log").string() + "\"";
    const std::string err = child->Stderr();
    EXPECT_EQ(CountOf(err, line), 1u) << err;
    EXPECT_NE(err.find("; using " + user_root.string() + " instead"), std::string::npos) << err;
    EXPECT_EQ(CountOf(::Test::ReadFile(LogFile()), line), 1u);
    EXPECT_EQ(::Test::ReadFile(bin / "userdata" / "config.json"), "{}");
}

TEST_F(ProgramTest, WaitsForAnotherProcessBeforeItStarts) {
    const fs::path games = temp / "games";
    fs::create_directories(games);
    // cat lives until its input ends.
    ::Test::ChildProcess other("/bin/cat", {}, {});
    auto child =
        Start({"--wait-for-pid", std::to_string(other.Pid()), "--add-game-folder", games.string()});
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(fs::exists(user_root / "config.json"));

    other.Wait(0s);
    EXPECT_EQ(::Test::ExitCodeOf(child->Wait()), 0) << child->Stderr();
    EXPECT_NE(::Test::ReadFile(user_root / "config.json").find(games.string()), std::string::npos);
}

TEST_F(ProgramTest, ControlChannelRunAndStopLinksWithoutRunningTheGame) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    const fs::path game = CopyGame(*fixture, "Game");
    const auto before = Snapshot(game);

    // "-nolauncher" after "--" belongs to the game like any other argument.
    const std::string log = RunThenStop(
        {"-nolauncher", "--game", game.string(), "-e", "FOO=1", "--", "-nolauncher", "--show-fps"});
    for (const char* text :
         {"Game id: ", " Title: ", "Fw: 0x", "eboot SDK version: 0x1000051", "Orvane build ",
          "Operating System: ", "Linker: Stub resolved", "Game argument 0: -nolauncher",
          "Game argument 1: --show-fps", "Env 00: FOO=1"}) {
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    }
    EXPECT_EQ(log.find("Entering the game"), std::string::npos) << log;
    EXPECT_EQ(Snapshot(game), before);
    // Its four audio-out imports bind to served functions: no stub stands in for them, while
    // stubs still stand in for libraries not served yet.
    EXPECT_NE(log.find("Linker: Stub resolved"), std::string::npos);
    for (const char* nid : {"JfEPXVxhFqA", "ekNvsT22rsY", "QOQtbeDqsT4", "s1--uE9mBFw"}) {
        EXPECT_EQ(log.find(std::string{"Stub resolved "} + nid), std::string::npos) << nid;
    }
}

TEST_F(ProgramTest, ASecondCopyIsRefusedWhileSettingsOptionsStillWork) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    const fs::path game = CopyGame(*fixture, "Game");
    auto first = Start({"--game", game.string()}, true);
    first->Send("RUN");
    ASSERT_TRUE(first->WaitForText(LogFile(), "Direct memory")) << first->Stderr();

    // Without a display the warning box cannot be shown, so the second copy ends at once.
    auto second_env = Env(false);
    second_env["DISPLAY"] = std::nullopt;
    second_env["WAYLAND_DISPLAY"] = std::nullopt;
    auto second = std::make_unique<::Test::ChildProcess>(
        ORVANE_PROGRAM, std::vector<std::string>{"-nolauncher", "--game", game.string()},
        second_env);
    EXPECT_EQ(::Test::ExitCodeOf(second->Wait()), 1) << second->Stderr();
    EXPECT_NE(::Test::ReadFile(LogFile()).find("Orvane: another copy of the game runs from " +
                                               user_root.string() + "; this one closes"),
              std::string::npos)
        << ::Test::ReadFile(LogFile());

    auto settings_only = Start({"--add-game-folder", game.string()});
    EXPECT_EQ(::Test::ExitCodeOf(settings_only->Wait()), 0) << settings_only->Stderr();

    first->Send("STOP");
    EXPECT_EQ(::Test::ExitCodeOf(first->Wait()), 0) << first->Stderr();
}

TEST_F(ProgramTest, StartRunsTheGameUntilStopOrTheFatalPath) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    const fs::path game = CopyGame(*fixture, "Game");
    auto child = Start({"--game", game.string()}, true);
    child->Send("RUN");
    ASSERT_TRUE(child->WaitForText(LogFile(), "Direct memory")) << child->Stderr();
    child->Send("START");
    const bool entered = child->WaitForText(LogFile(), "Entering the game");
    child->Send("STOP");
    const int status = child->Wait();
    const std::string log = ::Test::ReadFile(LogFile());
    EXPECT_TRUE(entered) << log;
    EXPECT_FALSE(child->Killed()) << log;
    // Once the title gets as far as initialising audio-out, its port opens too (it stops earlier
    // while calls it makes before are not served yet).
    if (log.find("Audio system initialized") != std::string::npos) {
        EXPECT_NE(log.find("opened port_type="), std::string::npos) << log;
    }
    // Either the stop ended it, or the game met something the system cannot serve yet and the
    // fatal path ended it with its message.
    const int code = ::Test::ExitCodeOf(status);
    if (code != 0) {
        EXPECT_EQ(code, -SIGTRAP) << log;
        EXPECT_TRUE(log.find("Unhandled") != std::string::npos ||
                    log.find("Unreachable code!") != std::string::npos ||
                    log.find("Assertion Failed!") != std::string::npos)
            << log;
    }
}

TEST_F(ProgramTest, TheTitlesUserServiceImportsAreBoundToServedFunctions) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    bool entered = false;
    std::string log;
    ASSERT_NO_FATAL_FAILURE(RunTitleUntil(*fixture, "Core.Linker:Debug Lib.UserService:Debug",
                                          "Entering the game", entered, log));
    EXPECT_TRUE(entered) << log;
    // Calls nothing serves (madvise) still reach stubs, so the log line is there to be missed.
    EXPECT_NE(log.find("Linker: Stub resolved Jahsnh4KKkg#"), std::string::npos) << log;
    for (const char* import : {"j3YMu1MVNNo#", "CdWp0oHWGr0#"}) {
        EXPECT_EQ(log.find(std::string("Stub resolved ") + import), std::string::npos) << import;
        const auto at = log.find(std::string("Linker: ") + import);
        ASSERT_NE(at, std::string::npos) << import << "\n" << log;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(" bound to the served sceUserService"), std::string::npos) << line;
        EXPECT_NE(line.find("(lib: libSceUserService, mod: libSceUserService)"), std::string::npos)
            << line;
    }
}

TEST_F(ProgramTest, TheTitlesPadImportsAreBoundAndItOpensThePadOfPlayerOne) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    bool opened = false;
    std::string log;
    ASSERT_NO_FATAL_FAILURE(
        RunTitleUntil(*fixture, "Core.Linker:Debug Lib.Pad:Info", "out handle = 1", opened, log));
    EXPECT_TRUE(opened) << log;
    const std::pair<const char*, const char*> imports[] = {{"hv1luiJrqQM#", "scePadInit"},
                                                           {"xk0AcarP3V4#", "scePadOpen"},
                                                           {"YndgXqQVV7c#", "scePadReadState"},
                                                           {"6ncge5+l5Qs#", "scePadClose"}};
    for (const auto& [import, name] : imports) {
        const auto at = log.find(std::string("Linker: ") + import);
        ASSERT_NE(at, std::string::npos) << import << "\n" << log;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(std::string(" bound to the served ") + name + " "), std::string::npos)
            << line;
        EXPECT_NE(line.find("(lib: libScePad, mod: libScePad)"), std::string::npos) << line;
    }
    // Without a host gamepad the keyboard plays as the pad of player 1, slot 0.
    EXPECT_NE(log.find("user_id = 1000, type = 0, index = 0, player index = 1, out handle = 1"),
              std::string::npos)
        << log;
}

TEST_F(ProgramTest, AGuestFaultEndsThroughTheFatalPath) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    const fs::path game = CopyGame(*fixture, "Faulty");
    fs::copy_file(ORVANE_FAULT_EXE, game / "eboot.bin", fs::copy_options::overwrite_existing);
    auto child = Start({"--game", game.string()}, true);
    child->Send("RUN");
    ASSERT_TRUE(child->WaitForText(LogFile(), "Direct memory")) << child->Stderr();
    child->Send("START");
    const int status = child->Wait();
    const std::string log = ::Test::ReadFile(LogFile());
    EXPECT_FALSE(child->Killed()) << log;
    EXPECT_EQ(::Test::ExitCodeOf(status), -SIGTRAP) << log;
    EXPECT_NE(log.find("Unhandled access violation"), std::string::npos) << log;
    // The emergency shutdown ran: it records the play time of the game that was running.
    EXPECT_NE(::Test::ReadFile(user_root / "play_time.txt").find("SKID02048 "), std::string::npos);
}

TEST_F(ProgramTest, GeneratedDumpsStartTheSameWay) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    // An update folder beside the base game: started from the update, the base becomes /app0.
    const fs::path base = CopyGame(*fixture, "Title");
    const fs::path update = temp / "Title-UPDATE";
    fs::create_directories(update / "sce_sys");
    fs::copy_file(base / "sce_sys" / "param.sfo", update / "sce_sys" / "param.sfo");
    const std::string overlay_log = RunThenStop({"--game", update.string()});
    EXPECT_NE(last_stdout.find("Launched from overlay " + update.string() + ", using base game " +
                               base.string() + " as /app0"),
              std::string::npos)
        << last_stdout;
    EXPECT_NE(overlay_log.find("Game id: "), std::string::npos) << overlay_log;

    // A .zar archive named by the saved game folder setting.
    const fs::path archive = temp / "Archived.zar";
    const int made = std::system(
        ("zarchive '" + fixture->string() + "' '" + archive.string() + "' > /dev/null 2>&1")
            .c_str());
    if (made != 0 || !fs::exists(archive)) {
        GTEST_SKIP() << "zarchive could not make an archive";
    }
    fs::remove(LogFile());
    auto config = nlohmann::json::parse(::Test::ReadFile(user_root / "config.json"));
    config["General"]["game_directory"] = archive.string();
    ::Test::WriteFile(user_root / "config.json", config.dump(4));
    const std::string zar_log = RunThenStop({});
    EXPECT_NE(zar_log.find("Game id: "), std::string::npos) << zar_log;
    EXPECT_NE(zar_log.find("Linker: Stub resolved"), std::string::npos) << zar_log;

    // The restart names the executable itself: inside an archive, and in a folder.
    for (const fs::path& executable : {archive / "eboot.bin", base / "eboot.bin"}) {
        fs::remove(LogFile());
        const std::string log = RunThenStop({"--game", executable.string()});
        EXPECT_NE(log.find("Game id: "), std::string::npos) << executable << "\n" << log;
    }
}

struct BadInput {
    const char* name;
    // Prepares the game folder (a copy of the fixture) and gives the extra arguments.
    std::function<std::vector<std::string>(const fs::path& game)> prepare;
    std::string message; // "{game}" stands for the game folder
    int code;            // 0: any failure status
};

TEST_F(ProgramTest, BadInputEndsWithOneMessageAndLeavesTheDumpAlone) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    WithoutDisplay();
    const auto game_args = [](const fs::path& game) {
        return std::vector<std::string>{"-nolauncher", "--game", game.string()};
    };
    const std::vector<BadInput> cases{
        {"unknown option",
         [](const fs::path&) { return std::vector<std::string>{"--no-such-option"}; },
         "--no-such-option", 0},
        {"fullscreen value",
         [](const fs::path& game) {
             return std::vector<std::string>{"--game", game.string(), "--fullscreen", "TRUE"};
         },
         "Invalid argument for --fullscreen (use true|false)", 1},
        {"missing param.sfo",
         [&](const fs::path& game) {
             fs::remove(game / "sce_sys" / "param.sfo");
             return game_args(game);
         },
         "holds no sce_sys/param.sfo", 1},
        {"broken param.sfo",
         [&](const fs::path& game) {
             ::Test::WriteFile(game / "sce_sys" / "param.sfo", "not a parameter file at all");
             return game_args(game);
         },
         "Failed to open param.sfo: {game} holds no valid sce_sys/param.sfo: PSF: not a "
         "parameter file (bad magic or version)",
         1},
        {"missing eboot.bin",
         [&](const fs::path& game) {
             fs::remove(game / "eboot.bin");
             return game_args(game);
         },
         "Guest app's main executable /app0/eboot.bin does not exist", 1},
        {"truncated eboot.bin",
         [&](const fs::path& game) {
             fs::resize_file(game / "eboot.bin", 0x900);
             return game_args(game);
         },
         "Failed to load game's eboot.bin: {game}/eboot.bin: ", 1},
        {"hostile eboot.bin",
         [&](const fs::path& game) {
             // The first container segment claims to start far past the end of the file.
             std::string bytes = ::Test::ReadFile(game / "eboot.bin");
             for (int i = 0; i < 8; ++i) {
                 bytes[0x28 + i] = static_cast<char>(0xFF);
                 bytes[0x30 + i] = static_cast<char>(i == 7 ? 0x7F : 0xFF);
             }
             ::Test::WriteFile(game / "eboot.bin", bytes);
             return game_args(game);
         },
         "Failed to load game's eboot.bin: {game}/eboot.bin: ", 1},
    };
    int index = 0;
    for (const BadInput& bad : cases) {
        SCOPED_TRACE(bad.name);
        const fs::path game = CopyGame(*fixture, "Bad" + std::to_string(index++));
        const std::vector<std::string> args = bad.prepare(game);
        const auto before = Snapshot(game);
        auto child = Start(args);
        const int code = ::Test::ExitCodeOf(child->Wait());
        const std::string err = child->Stderr();
        EXPECT_FALSE(child->Killed());
        if (bad.code == 0) {
            EXPECT_GT(code, 0) << err;
        } else {
            EXPECT_EQ(code, bad.code) << err;
        }
        std::string message = bad.message;
        if (const auto at = message.find("{game}"); at != std::string::npos) {
            message.replace(at, 6, game.string());
        }
        EXPECT_EQ(CountOf(err, message), 1u) << err;
        // The terminal gets it once: no second copy from the log's console lines.
        EXPECT_EQ(child->Stdout().find(message), std::string::npos) << child->Stdout();
        if (message.starts_with("Failed to load")) {
            // The loader's reason follows the file's own path.
            const std::string line = err.substr(err.find(message));
            EXPECT_GT(line.find('\n'), message.size()) << line;
            EXPECT_EQ(line.find("the loader gave no reason"), std::string::npos) << line;
        }
        EXPECT_EQ(Snapshot(game), before);
    }
}

// A game folder named on the command line that holds no dump, or is not there, is told as the
// folder search tells one (in the log, and in a box where there is a display), status 1.
TEST_F(ProgramTest, AGivenFolderWithoutADumpIsToldAsTheSearchTellsIt) {
    WithoutDisplay();
    const fs::path stuff = temp / "Stuff";
    fs::create_directories(stuff / "inner");
    ASSERT_TRUE(::Test::WriteFile(stuff / "inner" / "readme.txt", "hello"));
    const std::pair<fs::path, std::string> cases[] = {{temp / "missing", " (does not exist)"},
                                                      {stuff, ""}};
    for (const auto& [folder, said] : cases) {
        SCOPED_TRACE(folder.string());
        fs::remove(LogFile());
        auto child = Start({"-nolauncher", "--game", folder.string()});
        EXPECT_EQ(::Test::ExitCodeOf(child->Wait()), 1) << child->Stderr();
        EXPECT_FALSE(child->Killed());
        const std::string log = ::Test::ReadFile(LogFile());
        EXPECT_EQ(CountOf(log, "Orvane: No CUSAXXXXX and/or CUSAXXXXX-patch folder found in\n" +
                                   folder.string() + said + "\n\nPut Quillon"),
                  1u)
            << log;
        EXPECT_EQ(log.find("Direct memory"), std::string::npos) << log;
    }
}

TEST_F(ProgramTest, BadCommandLinesEndWithOneMessageBeforeAnythingStarts) {
    WithoutDisplay();
    const fs::path folder = temp / "folder";
    fs::create_directories(folder);
    const fs::path text_archive = temp / "Title.zar";
    ::Test::WriteFile(text_archive, "just some text, no archive\n");
    const fs::path plain_file = temp / "plain.txt";
    ::Test::WriteFile(plain_file, "text");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        {"a text file named .zar",
         {"-nolauncher", "--game", text_archive.string()},
         "The archive " + text_archive.string() + " cannot be used"},
        {"a mount folder that does not exist",
         {"--mount", (temp / "missing").string(), "/data/extra"},
         "Cannot mount " + (temp / "missing").string() + " at /data/extra"},
        {"a mount folder that is a file",
         {"--mount", plain_file.string(), "/data/extra"},
         "Cannot mount " + plain_file.string() + " at /data/extra"},
        {"an odd number of mount values",
         {"--mount", folder.string(), "/data/extra", folder.string()},
         "--mount takes pairs of a host folder and the guest path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = Start(c.args);
        const int status = child->Wait();
        const std::string err = child->Stderr();
        const std::string out = child->Stdout();
        EXPECT_FALSE(child->Killed());
        EXPECT_EQ(::Test::ExitCodeOf(status), 1) << err;
        EXPECT_EQ(CountOf(err, c.message), 1u) << err;
        EXPECT_EQ(out.find(c.message), std::string::npos) << out;
        // Standard output is a pipe here: plain lines, no colour codes.
        EXPECT_EQ(out.find('\033'), std::string::npos) << out;
        EXPECT_NE(::Test::ReadFile(LogFile()).find(c.message), std::string::npos);
    }
}

TEST_F(ProgramTest, OldSettingsAreOfferedForMigration) {
    const fs::path games = temp / "games";
    fs::create_directories(games);
    const std::string toml =
        "[General]\nvolumeSlider = 42\n[GUI]\ninstallDirs = [\"/old/games\"]\n";
    struct Case {
        const char* answer;
        int volume;
        std::size_t folders;
    };
    for (const Case& c : {Case{"update", 42, 2}, Case{"defaults", 100, 1}}) {
        SCOPED_TRACE(c.answer);
        fs::remove(user_root / "config.json");
        ::Test::WriteFile(user_root / "config.toml", toml);
        auto child = StartScripted({"--add-game-folder", games.string()}, c.answer);
        EXPECT_EQ(::Test::ExitCodeOf(child->Wait()), 0) << child->Stderr();
        EXPECT_EQ(CountOf(child->Stderr(), "migration question answered: "), 1u);
        const auto config = nlohmann::json::parse(::Test::ReadFile(user_root / "config.json"));
        EXPECT_EQ(config.at("General").at("volume_slider"), c.volume);
        EXPECT_EQ(config.at("General").at("install_dirs").size(), c.folders) << config.dump(2);
        EXPECT_EQ(::Test::ReadFile(user_root / "config.toml"), toml);
    }

    // Once config.json exists, nothing is asked.
    auto again = StartScripted({"--add-game-folder", games.string()}, "update");
    EXPECT_EQ(::Test::ExitCodeOf(again->Wait()), 0);
    EXPECT_EQ(again->Stderr().find("migration question"), std::string::npos);

    // The program itself asks with a message box; without a display it cannot, says so, and
    // leaves the old file to be offered next time.
    fs::remove(user_root / "config.json");
    auto env = Env(false);
    env["DISPLAY"] = std::nullopt;
    env["WAYLAND_DISPLAY"] = std::nullopt;
    ::Test::ChildProcess real(ORVANE_PROGRAM, {"--fullscreen", "maybe"}, env);
    EXPECT_EQ(::Test::ExitCodeOf(real.Wait()), 1) << real.Stderr();
    const std::string log = ::Test::ReadFile(LogFile());
    EXPECT_NE(log.find("Cannot show the config migration question"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(user_root / "config.json"));
}

TEST_F(ProgramTest, ALogThatCannotBeWrittenIsToldOnce) {
    // Something that is no file stands where the log should be (a read-only folder does the
    // same, but not for the root user the tests may run as). A pipe that nothing reads would
    // hold the start in the log's opening.
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "a pipe" : "a folder");
        fs::remove_all(LogFile());
        if (pipe) {
            ASSERT_TRUE(::Test::MakeFifo(LogFile()));
        } else {
            fs::create_directories(LogFile() / "taken");
        }
        auto child = Start({"--fullscreen", "maybe"});
        EXPECT_EQ(::Test::ExitCodeOf(child->Wait(30s)), 1);
        EXPECT_FALSE(child->Killed());
        const std::string err = child->Stderr();
        EXPECT_EQ(CountOf(err, "Orvane: the log cannot be written to " + LogFile().string() + ": " +
                                   (pipe ? "not a regular file" : "")),
                  1u)
            << err;
    }
}

TEST_F(ProgramTest, WithoutADisplayTheStartEndsWithOneMessage) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    const fs::path game = CopyGame(*fixture, "Game");
    // No video driver at all. (SDL's dummy driver is a display for this title: a title that
    // is not one of the game's releases starts no renderer, and its window needs no Vulkan.)
    // With DISPLAY kept, an X server answers SDL's message box though SDL's video did not
    // start: a box there would wait for a click that never comes.
    for (const bool keep_display : {false, true}) {
        SCOPED_TRACE(keep_display ? "X server still answering" : "no X server");
        fs::remove(LogFile());
        auto env = Env(false);
        if (!keep_display) {
            env["DISPLAY"] = std::nullopt;
        }
        env["WAYLAND_DISPLAY"] = std::nullopt;
        env["SDL_VIDEODRIVER"] = "nothing";
        ::Test::ChildProcess child(ORVANE_PROGRAM, {"-nolauncher", "--game", game.string()}, env);
        const int status = child.Wait(60s);
        const std::string err = child.Stderr();
        EXPECT_FALSE(child.Killed());
        EXPECT_EQ(::Test::ExitCodeOf(status), 1) << err;
        EXPECT_EQ(CountOf(err, "Orvane: no display: "), 1u) << err;
        EXPECT_NE(err.find("set DISPLAY (X11) or WAYLAND_DISPLAY (Wayland) to a running display"),
                  std::string::npos)
            << err;
        EXPECT_NE(::Test::ReadFile(LogFile()).find("Orvane: no display: "), std::string::npos);
    }
}

TEST_F(ProgramTest, NamedPipesInTheUserFolderDoNotHoldTheRun) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    // An archive, so that the remembered archive checks are read.
    const fs::path archive = temp / "Piped.zar";
    if (std::system(
            ("zarchive '" + fixture->string() + "' '" + archive.string() + "' > /dev/null 2>&1")
                .c_str()) != 0) {
        GTEST_SKIP() << "zarchive could not make an archive";
    }
    fs::create_directories(user_root / "input_config");
    fs::create_directories(user_root / "cache");
    const std::vector<fs::path> pipes{
        user_root / "input_config" / "default.ini", user_root / "input_config" / "global.ini",
        user_root / "input_config" / "SKID02048.ini", user_root / "cache" / "zar_checks.txt",
        user_root / "play_time.txt"};
    for (const fs::path& pipe : pipes) {
        ASSERT_TRUE(::Test::MakeFifo(pipe)) << pipe;
    }
    auto child = Start({"--game", archive.string()}, true);
    child->Send("RUN");
    const bool linked = child->WaitForText(LogFile(), "Direct memory", 60s);
    child->Send("STOP");
    const int status = child->Wait(60s);
    const std::string log = ::Test::ReadFile(LogFile());
    EXPECT_TRUE(linked) << log;
    EXPECT_FALSE(child->Killed()) << log;
    EXPECT_EQ(::Test::ExitCodeOf(status), 0) << child->Stderr();
    for (const fs::path& pipe : pipes) {
        EXPECT_TRUE(fs::is_fifo(pipe)) << pipe;
    }
    // The default settings read the one input file for every game, default.ini.
    for (const fs::path& pipe : {pipes[0], pipes[1]}) {
        EXPECT_EQ(
            CountOf(log, "The input file " + pipe.string() + " is not read: not a regular file"),
            1u)
            << log;
    }
    EXPECT_NE(log.find("The archive checks in " + pipes[3].string() +
                       " are not used: not a regular file"),
              std::string::npos)
        << log;
    // The exit records the play time.
    EXPECT_NE(log.find("Cannot read " + pipes[4].string() + ": not a regular file"),
              std::string::npos)
        << log;
}

TEST_F(ProgramTest, AHugeSplashPictureIsLeftUnreadWithALine) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    const fs::path game = CopyGame(*fixture, "Game");
    // 3 GiB of nothing: read whole, it would take that much memory before the start.
    ASSERT_TRUE(::Test::MakeSparseFile(game / "sce_sys" / "pic1.png", 3ull << 30));
    const std::string log = RunThenStop({"--game", game.string()});
    EXPECT_NE(log.find("/app0/sce_sys/pic1.png holds 3221225472 bytes, more than the 33554432 it "
                       "may have; it is not read"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("No splash image found at /app0/sce_sys/pic1.png"), std::string::npos);
    EXPECT_NE(log.find("Game id: SKID02048"), std::string::npos) << log;
}

TEST_F(ProgramTest, SettingsKeptAsideAreInTheGamesLog) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    const fs::path game = CopyGame(*fixture, "Game");
    ::Test::WriteFile(user_root / "users.json", "{ not json");
    ::Test::WriteFile(user_root / "config.json", "[[[");
    const std::string log = RunThenStop({"--game", game.string()});
    // The log was started afresh for the game; the reasons are still in it.
    EXPECT_NE(log.find("as " + (user_root / "users.json.invalid").string()), std::string::npos)
        << log;
    EXPECT_NE(log.find("as " + (user_root / "config.json.invalid").string()), std::string::npos)
        << log;
    EXPECT_NE(log.find("Game id: "), std::string::npos) << log;
}

TEST_F(ProgramTest, DamagedArchivesEndWithOneMessageNamingThem) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    const fs::path packed = temp / "Packed.zar";
    ASSERT_EQ(std::system(("zarchive '" + fixture->string() + "' '" + packed.string() +
                           "' > /dev/null 2>&1")
                              .c_str()),
              0);
    const std::string good = ::Test::ReadFile(packed);
    WithoutDisplay();
    struct Damage {
        const char* name;
        std::function<void(std::string&)> apply;
        bool in_update; // the base archive is sound, its update layer is damaged
    };
    const Damage damages[] = {
        {"CutByOneByte", [](std::string& s) { s.pop_back(); }, false},
        {"FlippedMagic", [](std::string& s) { s.back() ^= 0x01; }, false},
        {"FlippedDataBit", [](std::string& s) { s[s.size() / 3] ^= 0x04; }, false},
        {"TextFile", [](std::string& s) { s = "only text\n"; }, false},
        {"DamagedUpdate", [](std::string& s) { s.pop_back(); }, true},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const fs::path game = temp / (std::string{damage.name} + ".zar");
        const fs::path damaged =
            damage.in_update ? temp / (std::string{damage.name} + "-UPDATE.zar") : game;
        std::string bytes = good;
        damage.apply(bytes);
        ASSERT_TRUE(::Test::WriteFile(damaged, bytes));
        if (damage.in_update) {
            ASSERT_TRUE(::Test::WriteFile(game, good));
        }
        auto child = Start({"-nolauncher", "--game", game.string()});
        const int code = ::Test::ExitCodeOf(child->Wait());
        const std::string err = child->Stderr();
        EXPECT_FALSE(child->Killed());
        EXPECT_EQ(code, 1) << err;
        EXPECT_NE(err.find("The archive " + damaged.string() + " cannot be used"),
                  std::string::npos)
            << err;
    }
}

TEST_F(ProgramTest, AnExecutableLinkedFromAnotherDriveStarts) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    const fs::path game = CopyGame(*fixture, "Linked");
    fs::create_directories(temp / "drive");
    fs::rename(game / "eboot.bin", temp / "drive" / "eboot.bin");
    fs::create_symlink(temp / "drive" / "eboot.bin", game / "eboot.bin");
    const std::string log = RunThenStop({"--game", game.string()});
    EXPECT_NE(log.find("Game id: SKID02048"), std::string::npos) << log;
    EXPECT_NE(log.find("Linker: Stub resolved"), std::string::npos) << log;
}

TEST_F(ProgramTest, AMalformedSerialRunsWithoutOne) {
    const auto fixture = Fixture();
    if (!fixture) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    const fs::path game = CopyGame(*fixture, "OddSerial");
    PSF psf;
    ASSERT_TRUE(psf.OpenFromFile(game / "sce_sys" / "param.sfo"));
    psf.AddString("CONTENT_ID", "IV0000-SKID\n2048_00-GAME204800000000", true);
    psf.AddString("TITLE_ID", "../../x", true);
    ASSERT_TRUE(psf.Encode(game / "sce_sys" / "param.sfo"));
    const std::string log = RunThenStop({"--game", game.string()});
    EXPECT_NE((last_stdout + log).find("which is not a serial like CUSA12345"), std::string::npos)
        << last_stdout;
    EXPECT_NE(log.find("Game id:  Title: "), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(user_root / "play_time.txt"));
}

class HomebrewMapsTest : public ProgramTest {
protected:
    // The process's mappings once the homebrew title runs under the control channel (so without
    // the launcher); nothing when the fixture is absent.
    std::optional<std::string> MapsOnceEntered() {
        const auto fixture = Fixture();
        if (!fixture) {
            return std::nullopt;
        }
        const fs::path game = CopyGame(*fixture, "Game");
        auto child = Start({"--game", game.string()}, true);
        child->Send("RUN");
        EXPECT_TRUE(child->WaitForText(LogFile(), "Direct memory")) << child->Stderr();
        child->Send("START");
        const bool entered = child->WaitForText(LogFile(), "Entering the game");
        const std::string maps =
            ::Test::ReadFile(fs::path{"/proc"} / std::to_string(child->Pid()) / "maps");
        child->Send("STOP");
        child->Wait();
        EXPECT_TRUE(entered) << ::Test::ReadFile(LogFile());
        EXPECT_NE(maps.find("libSDL2"), std::string::npos) << maps;
        return maps;
    }
};

TEST_F(HomebrewMapsTest, ATitleThatIsNoReleaseOfTheGameNeverLoadsVulkan) {
    const auto maps = MapsOnceEntered();
    if (!maps) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    // Only the renderer, which only the game's releases start, draws with Vulkan.
    for (const char* library : {"libvulkan", "libLLVM"}) {
        EXPECT_EQ(maps->find(library), std::string::npos) << library;
    }
}

// Qt is the launcher's alone, and OpenSSL and cpp-httplib are the online services' and the
// checks of a release's archives: a title that uses none of them maps none of them.
TEST_F(HomebrewMapsTest, WithoutTheLauncherOrAnythingOnlineNeitherQtNorTlsIsMapped) {
    const auto maps = MapsOnceEntered();
    if (!maps) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    for (const char* library : {"libQt6", "libicu", "libssl", "libcrypto", "libcpp-httplib",
                                "liborvane_launcher"}) {
        EXPECT_EQ(maps->find(library), std::string::npos) << library;
    }
}

} // namespace

namespace {

// A title of the built-in patch list is checked before anything starts: the game folder given
// with its "-patch" sibling (of the same title) as the update. A failing check ends the program
// with status 1 and its message logged once; without a display the box is left out.
TEST_F(ProgramTest, AGameReleaseIsCheckedBeforeItStarts) {
    const auto param = [](const char* title, const char* version) {
        PSF sfo;
        sfo.AddString("TITLE_ID", title);
        sfo.AddString("APP_VER", version);
        const auto bytes = sfo.Encode();
        return std::string(bytes.begin(), bytes.end());
    };
    const auto dump_folder = [](const fs::path& folder, const std::string& sfo) {
        fs::create_directories(folder / "sce_sys");
        ASSERT_TRUE(::Test::WriteFile(folder / "sce_sys" / "param.sfo", sfo));
    };
    struct Dump {
        const char* name;
        std::optional<std::string> update;
        bool packed;
        std::string told;
    };
    const std::vector<Dump> dumps{
        {"UpdateOfAnotherVersion", param("CUSA00001", "01.10"), false,
         "The update in CUSA00001-patch is version 01.10. Orvane needs Quillon update 1.11."},
        {"UpdateArchiveOfAnotherVersion", param("CUSA00001", "01.10"), true,
         "The update in CUSA00001-patch.zar is version 01.10. Orvane needs Quillon update 1.11."},
        {"SiblingOfAnotherTitle", param("CUSA00002", "01.11"), false,
         "No CUSA00001-patch folder found. CUSA00001 holds version 01.00 of the game"},
        {"NoUpdate", std::nullopt, false,
         "No CUSA00001-patch folder found. CUSA00001 holds version 01.00 of the game"},
    };
    for (const Dump& d : dumps) {
        SCOPED_TRACE(d.name);
        const fs::path root = temp / d.name;
        dump_folder(root / "CUSA00001", param("CUSA00001", "01.00"));
        if (d.update) {
            dump_folder(root / "CUSA00001-patch", *d.update);
        }
        if (d.packed) {
            const std::string command = "zarchive '" + (root / "CUSA00001-patch").string() + "' '" +
                                        (root / "CUSA00001-patch.zar").string() +
                                        "' > /dev/null 2>&1";
            if (std::system(command.c_str()) != 0) {
                GTEST_SKIP() << "zarchive could not make an archive";
            }
            fs::remove_all(root / "CUSA00001-patch");
        }
        fs::remove(LogFile());
        auto env = Env(false);
        env["DISPLAY"] = std::nullopt;
        env["WAYLAND_DISPLAY"] = std::nullopt;
        ::Test::ChildProcess child(ORVANE_PROGRAM,
                                   {"-nolauncher", "--game", (root / "CUSA00001/").string()}, env);
        EXPECT_EQ(::Test::ExitCodeOf(child.Wait(60s)), 1) << child.Stderr();
        const std::string log = ::Test::ReadFile(LogFile());
        EXPECT_EQ(CountOf(log, "Orvane: " + d.told), 1u) << log;
        EXPECT_EQ(log.find("Direct memory"), std::string::npos) << log;
    }
}

} // namespace
