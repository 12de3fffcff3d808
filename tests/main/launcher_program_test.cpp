// The launcher as the real program shows it, under the test's private X server: found and
// driven with xdotool, seen on a root screenshot taken with ImageMagick.

#include <array>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/game_check/extracted_dump.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The output of a shell command; nothing when it failed.
std::optional<std::string> Output(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string out;
    std::array<char, 4096> chunk{};
    while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
        out.append(chunk.data(), got);
    }
    return pclose(pipe) == 0 ? std::optional<std::string>{out} : std::nullopt;
}

bool Have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

class LauncherProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Have("xdotool") || !Have("import") || std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "xdotool, ImageMagick or the X server is missing";
        }
        user_root = temp / "xdg" / "Orvane";
        fs::create_directories(user_root);
        fs::create_directories(temp / "home");
        ::Test::WriteFile(user_root / "global_userdata.txt", "test\n");
        const fs::path game = temp / "games" / "CUSA00001";
        ::Test::MakeExtractedDump(game, temp / "games" / "CUSA00001-patch");
        nlohmann::json config;
        // The folder the dump lies in, which the start searches.
        config["General"]["game_directory"] = (temp / "games").string();
        ::Test::WriteFile(user_root / "config.json", config.dump());
    }

    std::map<std::string, std::optional<std::string>> Env(bool ipc = false) {
        return {
            {"XDG_DATA_HOME", (temp / "xdg").string()},
            {"HOME", (temp / "home").string()},
            {"ORVANE_USER_FOLDER", std::nullopt},
            {"QT_QPA_PLATFORM", "xcb"},
            {"SDL_AUDIODRIVER", "dummy"},
            {"ORVANE_ENABLE_IPC", ipc ? std::optional<std::string>{"true"} : std::nullopt},
        };
    }

    fs::path Log() const {
        return user_root / "log" / "log.txt";
    }

    // The launcher window of `pid` (or its window titled `title`), once it shows; empty after
    // the wait.
    static std::string FindWindow(pid_t pid, std::chrono::seconds limit = 60s,
                                  const std::string& title = "Quillon") {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            // --all: every condition, not any of them.
            if (auto found =
                    Output("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                           " --name '^" + title + "$' 2>/dev/null")) {
                if (const auto end = found->find('\n'); end != std::string::npos && end > 0) {
                    return found->substr(0, end);
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    // The start finds no game: the folder dialog asks for one.
    void NoGameFound() {
        fs::create_directories(temp / "nothing");
        nlohmann::json config;
        config["General"]["game_directory"] = (temp / "nothing").string();
        ::Test::WriteFile(user_root / "config.json", config.dump());
    }

    nlohmann::json Config() const {
        return nlohmann::json::parse(::Test::ReadFile(user_root / "config.json"), nullptr, false);
    }

    static bool Key(const std::string& window, const std::string& keys) {
        return std::system(("xdotool windowfocus --sync " + window + " key " + keys).c_str()) == 0;
    }

    // True once no window of `pid` titled `title` shows.
    static bool Closes(pid_t pid, const std::string& title) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            if (FindWindow(pid, 1s, title).empty()) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The program started with `args`, Options from its launcher, `act` on the Setup dialog's
    // window, then Ok (which has the focus) and Escape in the launcher: config.json as the
    // program left it, null when a step failed.
    nlohmann::json OkInOptions(const std::vector<std::string>& args,
                               const std::function<void(const std::string& setup)>& act) {
        ::Test::ChildProcess child(ORVANE_PROGRAM, args, Env());
        const std::string window = FindWindow(child.Pid());
        const std::string setup = window.empty() || !Key(window, "Down Down Return")
                                      ? std::string{}
                                      : FindWindow(child.Pid(), 60s, "Quillon - Setup");
        if (setup.empty()) {
            ADD_FAILURE() << "no Setup dialog\n" << child.Stderr();
            return {};
        }
        act(setup);
        if (!Key(setup, "Return") || !Closes(child.Pid(), "Quillon - Setup") ||
            !Key(window, "Escape")) {
            ADD_FAILURE() << "the Setup dialog did not close with Ok\n" << child.Stderr();
            return {};
        }
        EXPECT_EQ(::Test::ExitCodeOf(child.Wait(60s)), 0) << child.Stderr();
        return Config();
    }

    ::Test::TempDir temp;
    fs::path user_root;
};

// A display number no X server answers at, as xdotool finds it.
std::string UnansweredDisplay() {
    for (int number = 6871; number < 6971; ++number) {
        const std::string display = ":" + std::to_string(number);
        if (std::system(
                ("DISPLAY=" + display + " xdotool getdisplaygeometry >/dev/null 2>&1").c_str()) !=
            0) {
            return display;
        }
    }
    return {};
}

// Qt would end the program itself (status 134) when its display does not answer.
TEST_F(LauncherProgramTest, AnUnansweredDisplayIsToldInOneLineAndEndsWithOne) {
    const std::string display = UnansweredDisplay();
    ASSERT_FALSE(display.empty());
    for (const bool folder_dialog : {false, true}) {
        SCOPED_TRACE(folder_dialog ? "the folder dialog" : "the launcher");
        if (folder_dialog) {
            NoGameFound();
        }
        for (const char* platform : {"xcb", ""}) {
            SCOPED_TRACE(platform);
            auto env = Env();
            env["DISPLAY"] = display;
            env["WAYLAND_DISPLAY"] = std::nullopt;
            env["QT_QPA_PLATFORM"] =
                *platform != '\0' ? std::optional<std::string>{platform} : std::nullopt;
            ::Test::ChildProcess child(ORVANE_PROGRAM, {}, env);
            const int status = child.Wait(60s);
            const std::string err = child.Stderr();
            EXPECT_FALSE(child.Killed());
            EXPECT_EQ(::Test::ExitCodeOf(status), 1) << err;
            EXPECT_EQ(::Test::CountOf(err, "Orvane: no display: "), 1u) << err;
            EXPECT_NE(err.find("the X server of DISPLAY=" + display + " cannot be reached"),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("set DISPLAY (X11) or WAYLAND_DISPLAY (Wayland) to a running "
                               "display"),
                      std::string::npos)
                << err;
            EXPECT_EQ(err.find("Reinstalling"), std::string::npos) << err;
        }
    }
}

// SDL's own handlers, there for the launcher's gamepads and the Setup dialog's displays, would
// hold the signal until the game.
TEST_F(LauncherProgramTest, TermAndInterruptEndTheProgramInEveryLauncherWindow) {
    enum Shown { Launcher, Setup, FolderDialog };
    for (const Shown shown : {Launcher, Setup, FolderDialog}) {
        if (shown == FolderDialog) {
            NoGameFound();
        }
        for (const int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(shown == Launcher ? "launcher, "
                                     : shown == Setup  ? "Setup, "
                                                       : "folder dialog, ") +
                         strsignal(signal));
            ::Test::ChildProcess child(ORVANE_PROGRAM, {}, Env());
            const std::string window = FindWindow(child.Pid());
            ASSERT_FALSE(window.empty()) << child.Stderr();
            if (shown == Setup) {
                ASSERT_TRUE(Key(window, "Down Down Return"));
                ASSERT_FALSE(FindWindow(child.Pid(), 60s, "Quillon - Setup").empty());
            }
            // Shown for a moment, so that its pad navigation runs.
            std::this_thread::sleep_for(500ms);
            ASSERT_EQ(kill(child.Pid(), signal), 0);
            const int status = child.Wait(30s);
            EXPECT_FALSE(child.Killed()) << "the signal did not end it";
            EXPECT_EQ(::Test::ExitCodeOf(status), -signal) << child.Stderr();
            EXPECT_EQ(::Test::ReadFile(Log()).find("Game id:"), std::string::npos);
        }
    }
}

// Opening Options and leaving it with Cancel leaves the user folder as it was.
TEST_F(LauncherProgramTest, OptionsThenCancelWritesNothing) {
    // A first start: no input file yet.
    ::Test::ChildProcess child(ORVANE_PROGRAM, {}, Env());
    const std::string window = FindWindow(child.Pid());
    ASSERT_FALSE(window.empty()) << child.Stderr();
    // Every file but the log, with its bytes.
    const auto files = [this] {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(user_root)) {
            const fs::path relative = entry.path().lexically_relative(user_root);
            if (entry.is_regular_file() && *relative.begin() != "log") {
                found[relative.string()] = ::Test::ReadFile(entry.path());
            }
        }
        return found;
    };
    const auto before = files();
    ASSERT_FALSE(fs::exists(user_root / "input_config" / "default.ini"));
    ASSERT_TRUE(Key(window, "Down Down Return"));
    const std::string setup = FindWindow(child.Pid(), 60s, "Quillon - Setup");
    ASSERT_FALSE(setup.empty()) << child.Stderr();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(Key(setup, "Escape"));
    ASSERT_TRUE(Closes(child.Pid(), "Quillon - Setup"));
    EXPECT_EQ(files(), before);
    ASSERT_TRUE(Key(window, "Escape"));
    EXPECT_EQ(::Test::ExitCodeOf(child.Wait(60s)), 0) << child.Stderr();
}

// The game the command line names runs this once: Ok in Options keeps the saved folder.
TEST_F(LauncherProgramTest, OkInOptionsKeepsTheSavedGameFolderOverTheCommandLinesGame) {
    const fs::path other = temp / "other" / "CUSA00001";
    ::Test::MakeExtractedDump(other, temp / "other" / "CUSA00001-patch");
    const nlohmann::json config =
        OkInOptions({"--game", other.string()}, [](const std::string&) {});
    ASSERT_TRUE(config.is_object());
    EXPECT_EQ(config["General"]["game_directory"], (temp / "games").string());
    EXPECT_TRUE(config.contains("Orvane")) << "Ok saved nothing at all";
}

// The wheel over the Display page scrolls it, and the combo boxes and sliders that pass under
// the pointer keep their values, which Ok then saves.
TEST_F(LauncherProgramTest, TheWheelScrollsTheSetupPageAndChangesNoValue) {
    const fs::path before = temp / "before.rgb";
    const fs::path after = temp / "after.rgb";
    const nlohmann::json config = OkInOptions({}, [&](const std::string& setup) {
        const auto shot = [&setup](const fs::path& file) {
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(
                std::system(
                    ("import -window " + setup + " rgb:" + file.string() + " 2>/dev/null").c_str()),
                0);
        };
        shot(before);
        // Over the FPS Cap row, down the page past the Volume slider, and a little back up.
        EXPECT_EQ(std::system(("xdotool mousemove --window " + setup +
                               " 310 262 click --repeat 12 --delay 50 5 click --repeat 2 "
                               "--delay 50 4")
                                  .c_str()),
                  0);
        shot(after);
    });
    // The page moved.
    EXPECT_FALSE(::Test::ReadFile(before).empty());
    EXPECT_NE(::Test::ReadFile(before), ::Test::ReadFile(after));
    ASSERT_TRUE(config.is_object());
    EXPECT_EQ(config["Orvane"]["frame_rate"], 30) << config["Orvane"].dump();
    EXPECT_EQ(config["General"]["volume_slider"], 100);
    EXPECT_EQ(config["Orvane"]["aspect"], "16:9");
    EXPECT_EQ(config["Orvane"]["render_size"], "1080p");
    EXPECT_EQ(config["Orvane"]["upscaler"], "off");
}

TEST_F(LauncherProgramTest, TheLauncherComesFirstAndEscapeEndsTheProgram) {
    ::Test::ChildProcess child(ORVANE_PROGRAM, {}, Env());
    const std::string window = FindWindow(child.Pid());
    ASSERT_FALSE(window.empty()) << child.Stderr();
    const auto geometry = Output("xdotool getwindowgeometry " + window);
    ASSERT_TRUE(geometry);
    EXPECT_NE(geometry->find("Geometry: 790x445"), std::string::npos) << *geometry;
    // Let it paint, then read the screen: the grey border, the white items ending at x 751.
    std::this_thread::sleep_for(500ms);
    const auto position = Output("xdotool getwindowgeometry --shell " + window);
    ASSERT_TRUE(position);
    int x = 0;
    int y = 0;
    std::sscanf(position->substr(position->find("X=")).c_str(), "X=%d\nY=%d", &x, &y);
    const fs::path shot = temp / "screen.txt";
    ASSERT_EQ(std::system(("import -window root -crop 790x445+" + std::to_string(x) + "+" +
                           std::to_string(y) + " +repage txt:" + shot.string() + " 2>/dev/null")
                              .c_str()),
              0);
    // Lines "x,y: (...)  #RRGGBB  ...", read once into a grid.
    std::vector<std::string> grid(790 * 445);
    {
        const std::string text = ::Test::ReadFile(shot);
        std::size_t at = 0;
        while ((at = text.find('\n', at)) != std::string::npos) {
            ++at;
            // from_chars, not sscanf: sscanf measures the whole rest of the text every time.
            int px = -1;
            int py = -1;
            const char* const last = text.data() + text.size();
            const auto [after_x, x_error] = std::from_chars(text.data() + at, last, px);
            if (x_error != std::errc{} || after_x == last || *after_x != ',') {
                continue;
            }
            const auto [after_y, y_error] = std::from_chars(after_x + 1, last, py);
            if (y_error != std::errc{} || px < 0 || px >= 790 || py < 0 || py >= 445) {
                continue;
            }
            const auto hash = text.find('#', at);
            if (hash != std::string::npos) {
                grid[static_cast<std::size_t>(py * 790 + px)] = text.substr(hash, 7);
            }
        }
    }
    const auto pixel = [&grid](int px, int py) {
        return grid[static_cast<std::size_t>(py * 790 + px)];
    };
    EXPECT_EQ(pixel(0, 0), "#646464");
    EXPECT_EQ(pixel(789, 444), "#646464");
    EXPECT_EQ(pixel(400, 0), "#646464");
    // The items' rows: white somewhere left of 751, none right of 753.
    bool white_left = false;
    bool white_right = false;
    for (int row = 66; row < 140; ++row) {
        for (int col = 700; col < 785; ++col) {
            if (pixel(col, row) == "#FFFFFF") {
                (col <= 751 ? white_left : white_right) = true;
            }
        }
    }
    EXPECT_TRUE(white_left);
    EXPECT_FALSE(white_right);
    // While it shows, the game has not started.
    EXPECT_EQ(::Test::ReadFile(Log()).find("Game id:"), std::string::npos);

    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " key Escape").c_str()), 0);
    EXPECT_EQ(::Test::ExitCodeOf(child.Wait(60s)), 0) << child.Stderr();
    EXPECT_EQ(::Test::ReadFile(Log()).find("Game id:"), std::string::npos);
}

TEST_F(LauncherProgramTest, ReturnStartsTheGame) {
    ::Test::ChildProcess child(ORVANE_PROGRAM, {}, Env());
    const std::string window = FindWindow(child.Pid());
    ASSERT_FALSE(window.empty()) << child.Stderr();
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " key Return").c_str()), 0);
    EXPECT_TRUE(child.WaitForText(Log(), "Game id:", 60s)) << child.Stderr();
    // With the box that tells why the made executable does not load.
    kill(-child.Pid(), SIGKILL);
    child.Wait();
}

TEST_F(LauncherProgramTest, NoLauncherWithTheSwitchOrTheControlChannel) {
    for (const bool ipc : {false, true}) {
        SCOPED_TRACE(ipc ? "control channel" : "-nolauncher");
        fs::remove(Log());
        ::Test::ChildProcess child(
            ORVANE_PROGRAM,
            ipc ? std::vector<std::string>{} : std::vector<std::string>{"-nolauncher"}, Env(ipc));
        if (ipc) {
            child.Send("RUN");
        }
        EXPECT_TRUE(child.WaitForText(Log(), "Game id:", 60s)) << child.Stderr();
        EXPECT_TRUE(FindWindow(child.Pid(), 1s).empty());
        // With the box that tells why the made executable does not load.
        kill(-child.Pid(), SIGKILL);
        child.Wait();
    }
}

TEST_F(LauncherProgramTest, ASecondCopyWhileTheLauncherShowsEndsWithOne) {
    ::Test::ChildProcess first(ORVANE_PROGRAM, {}, Env());
    const std::string window = FindWindow(first.Pid());
    ASSERT_FALSE(window.empty()) << first.Stderr();
    // Without a display its warning box cannot show, so it ends at once.
    auto env = Env();
    env["DISPLAY"] = std::nullopt;
    env["WAYLAND_DISPLAY"] = std::nullopt;
    ::Test::ChildProcess second(ORVANE_PROGRAM, {}, env);
    EXPECT_EQ(::Test::ExitCodeOf(second.Wait(60s)), 1) << second.Stderr();
    EXPECT_NE(::Test::ReadFile(Log()).find("another copy of the game runs"), std::string::npos);
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " key Escape").c_str()), 0);
    EXPECT_EQ(::Test::ExitCodeOf(first.Wait(60s)), 0);
}

} // namespace
