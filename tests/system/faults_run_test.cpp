// The program as a player ends it: SIGTERM or SIGINT while a start-up box is open ends the
// program and the box's helper process, the box leaves the screen, and the log says why; the
// X server, the program's X connection or its window going away under the running game ends it
// in order, with its reason.

#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "system/system_test.h"

namespace SystemRun {
namespace {

class FaultsRun : public SystemTest {};

// The processes whose parent is `parent`, from /proc.
std::set<pid_t> ChildrenOf(pid_t parent) {
    std::set<pid_t> children;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat{entry.path() / "stat"};
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        char state = 0;
        int ppid = 0;
        if (close != std::string::npos &&
            std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            children.insert(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return children;
}

// Gone, or dead and waiting for its new parent to reap it.
bool Ended(pid_t pid) {
    std::ifstream stat{"/proc/" + std::to_string(pid) + "/stat"};
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() &&
           (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// Polls `done` for a few seconds: what a stop signal ends goes at once.
bool Soon(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The dump check's error box and the settings migration's question, each with its own helper.
TEST_F(FaultsRun, AStopSignalEndsTheProgramAndItsBoxWhileTheBoxIsOpen) {
    struct Box {
        const char* name;
        const char* title;
        // Readies the start that shows the box; its arguments.
        std::function<std::vector<std::string>(const fs::path& temp, const UserFolder& user)>
            prepare;
    };
    const std::vector<Box> boxes{
        {"dump_check", BoxOrLauncher,
         [](const fs::path& temp, const UserFolder&) {
             const fs::path release = CopyRelease(temp);
             // Without its update the dump check shows its error box and waits for the player.
             fs::remove_all(release / std::string{TheRelease().description["update"]});
             return std::vector<std::string>{"--game", release.string(), "-nolauncher"};
         }},
        {"migration_question", "Config Migration",
         [](const fs::path&, const UserFolder& user) {
             // Only the old settings file: the program asks whether to take it over.
             ::Test::WriteFile(user.Root() / "config.toml", "[General]\n");
             return std::vector<std::string>{"--game", TheRelease().folder.string(), "-nolauncher"};
         }},
    };
    for (const Box& kind : boxes) {
        for (const int sig : {SIGTERM, SIGINT}) {
            const std::string name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
            SCOPED_TRACE(std::string{kind.name} + " " + name);
            ::Test::TempDir temp;
            Screen screen(1280, 800, TestName() + "." + kind.name + "." + name);
            ASSERT_TRUE(screen.Up());
            UserFolder user;
            Program check(screen, user, kind.prepare(temp.path(), user));
            const auto box = screen.FindWindow(kind.title);
            ASSERT_TRUE(box) << check.Stderr() << check.Log();
            // SDL shows its X11 box from a process of its own and waits for it.
            const std::set<pid_t> helpers = ChildrenOf(check.Pid());
            EXPECT_FALSE(helpers.empty());

            check.Signal(sig);
            EXPECT_TRUE(Soon([&] { return !check.Running(); })) << "still running after " << name;
            for (const pid_t helper : helpers) {
                // Left running it would also hold the program's output open.
                if (!Soon([&] { return Ended(helper); })) {
                    ADD_FAILURE() << "the box's helper " << helper << " outlived the program";
                    ::kill(helper, SIGKILL);
                }
            }
            EXPECT_EQ(check.Wait(5s), -sig) << check.Stderr();
            EXPECT_FALSE(check.Killed());
            EXPECT_TRUE(Soon([&] { return !screen.AnyWindow(kind.title); }))
                << "the box stayed on the screen";
            EXPECT_NE(
                check.Log().find("Orvane: ended by " + name + " while a message box was open"),
                std::string::npos)
                << check.Log();
        }
    }
}

// The X server this test started, among its own children.
std::optional<pid_t> XServerOfThisTest() {
    for (const pid_t child : ChildrenOf(::getpid())) {
        std::ifstream comm{"/proc/" + std::to_string(child) + "/comm"};
        std::string name;
        if (std::getline(comm, name) && name == "Xvfb") {
            return child;
        }
    }
    return std::nullopt;
}

// Ends that come from outside the program: the X server goes, another client kills the
// program's X connection (xkill) or destroys its window. Each ends the game in order, with its
// reason logged and the time played recorded.
TEST_F(FaultsRun, EndsFromOutsideTheProgramKeepTheTimePlayed) {
    struct Case {
        const char* name;
        std::function<bool(const Screen&, const Window&)> end;
        int status;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"server_gone",
         [](const Screen&, const Window&) {
             const std::optional<pid_t> server = XServerOfThisTest();
             return server && ::kill(*server, SIGKILL) == 0;
         },
         1, "Orvane: the X server went away; the game ends"},
        {"connection_killed",
         [](const Screen& screen, const Window& window) {
             return screen.Tool("xdotool", {"windowkill", window.id}).has_value();
         },
         1, "Orvane: the X server went away; the game ends"},
        {"window_destroyed",
         [](const Screen& screen, const Window& window) {
             return screen.Tool("xdotool", {"windowclose", window.id}).has_value();
         },
         0, "Orvane: the X server refused a request on the game window (BadWindow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen(1280, 800, TestName() + "." + c.name);
        ASSERT_TRUE(screen.Up());
        UserFolder user;
        Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
        const auto window = WindowOfFirstFrame(screen, game);
        ASSERT_TRUE(window);
        ASSERT_TRUE(c.end(screen, *window));
        EXPECT_EQ(game.Wait(60s), c.status) << game.Stderr();
        EXPECT_FALSE(game.Killed()) << "still running a minute later";
        const std::string log = game.Log();
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_EQ(log.find("Unreachable code"), std::string::npos) << log;
        EXPECT_GE(PlayedSeconds(user), 0) << ::Test::ReadFile(user.Root() / "play_time.txt");
    }
}

} // namespace
} // namespace SystemRun
