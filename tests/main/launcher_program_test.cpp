// The launcher as the real program shows it, under the test's private X server: found and
// driven with xdotool, seen on a root screenshot taken with ImageMagick.

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

    // The launcher window of `pid`, once it shows; empty after the wait.
    static std::string FindWindow(pid_t pid, std::chrono::seconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (auto found = Output("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                    " --name '^Quillon$' 2>/dev/null")) {
                if (const auto end = found->find('\n'); end != std::string::npos && end > 0) {
                    return found->substr(0, end);
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    ::Test::TempDir temp;
    fs::path user_root;
};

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
    kill(child.Pid(), SIGKILL);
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
        if (ipc) {
            child.Send("STOP");
        } else {
            kill(child.Pid(), SIGKILL);
        }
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
