// How a running game of the synthetic release ends: the player quits through the overlay's
// quit confirmation, or a front end sends STOP over the control channel; either way the program
// ends with status 0 and the time played is added. A second copy started on the same user
// folder meanwhile says why it does not start and ends with status 1, leaving the first alone.

#include <thread>

#include "system/system_test.h"

namespace SystemRun {
namespace {

class ReleaseEnd : public SystemTest {};

TEST_F(ReleaseEnd, QuitConfirmationEndsTheGame) {
    Screen screen(1280, 800, TestName());
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
    const auto window = screen.FindWindow(GameWindow);
    ASSERT_TRUE(window) << game.Log();
    ASSERT_TRUE(game.WaitForLog("Orvane: first frame drawn")) << game.Log();
    std::this_thread::sleep_for(1s);
    screen.MoveMouse(window->rect.x + 10, window->rect.y + window->rect.height - 10);

    // The quit hotkey: the confirmation window in the middle of the window, its text white on
    // its dark box; Enter quits.
    const int w = window->rect.width;
    const int h = window->rect.height;
    const Rect middle = Inside(*window, w / 4, h / 3, w / 2, h / 3);
    ASSERT_TRUE(screen.Key("ctrl+shift+End"));
    std::optional<Picture> asked;
    for (int i = 0; i < 100; ++i) {
        asked = screen.Shot("quit_confirmation");
        ASSERT_TRUE(asked);
        if (asked->BrightShare(middle, 200) > 0.002) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(asked->BrightShare(middle, 200), 0.002) << "no quit confirmation";
    ASSERT_TRUE(game.Running());
    ASSERT_TRUE(screen.Key("Return"));
    EXPECT_EQ(game.Wait(30s), 0) << game.Stderr();
    EXPECT_FALSE(game.Killed());
    EXPECT_GE(PlayedSeconds(user), 1) << ::Test::ReadFile(user.Root() / "play_time.txt");
    EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
}

TEST_F(ReleaseEnd, StopOverTheControlChannelAndASecondCopy) {
    Screen screen(1280, 800, TestName());
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    // A front end: the game starts on RUN and runs its code on START.
    Program game(screen, user, {"--game", TheRelease().folder.string()}, true);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (game.Stderr().find(";#IPC_END") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(game.Stderr().find(";#IPC_END"), std::string::npos) << game.Stderr();
    game.Send("RUN");
    ASSERT_TRUE(game.WaitForLog("Orvane: renderer started")) << game.Log();
    game.Send("START");
    ASSERT_TRUE(game.WaitForLog("Orvane: first frame drawn")) << game.Log();
    ASSERT_TRUE(screen.FindWindow(GameWindow));
    const std::string log_before = game.Log();

    // A second copy on the same user folder: its box on the screen, status 1 once answered.
    Program second(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
    const auto box = screen.FindWindow(BoxOrLauncher);
    ASSERT_TRUE(box) << second.Stderr();
    EXPECT_LE(box->rect.x + box->rect.width, screen.Width());
    const auto shot = screen.Shot("already_running");
    ASSERT_TRUE(shot);
    EXPECT_GT(shot->BrightShare(box->rect, 180), 0.01) << "an empty box";
    ASSERT_TRUE(second.Running());
    ASSERT_TRUE(screen.Focus(*box));
    ASSERT_TRUE(screen.Key("Return"));
    EXPECT_EQ(second.Wait(30s), 1) << second.Stderr();
    EXPECT_FALSE(screen.AnyWindow(BoxOrLauncher));

    // The first copy is not disturbed: still running, and its log is still its own.
    EXPECT_TRUE(game.Running());
    const std::string log_after = game.Log();
    EXPECT_EQ(log_after.substr(0, log_before.size()), log_before);
    EXPECT_NE(log_after.find("Orvane: another copy of the game runs from"), std::string::npos)
        << log_after.substr(log_before.size());

    game.Send("STOP");
    EXPECT_EQ(game.Wait(30s), 0) << game.Stderr();
    EXPECT_GE(PlayedSeconds(user), 1);
    EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
}

} // namespace
} // namespace SystemRun
