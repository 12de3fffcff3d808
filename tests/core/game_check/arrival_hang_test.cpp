// The arrival watch on its own clock (run ahead by the tests, never waited for): which closes
// start a watch, what 60 frames and a quiet minute do, a second close, the request reaching the
// main loop on SDL's dummy video driver, and a program that ends during a watch.

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "core/game_check/arrival_hang.h"
#include "core/game_check/game_check.h"
#include "core/language/language.h"
#include "input/controller.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/sdl_window.h"
#include "support/child_process.h"
#include "support/logged_test.h"

namespace {

namespace ArrivalHang = Orvane::ArrivalHang;
using Orvane::GameCheck::BoxIcon;
using Player = const Libraries::AvPlayer::AvPlayerState*;
using namespace std::chrono_literals;

constexpr std::string_view Watched = "mp4/eps05_00100m.mp4";
constexpr std::string_view TitleMenu = "mp4/hud/hud_title_menu.mp4";
const std::string BadDumpLine =
    "Orvane: no world drawn in the minute after mp4/eps05_00100m.mp4 closed: the dump is bad";
constexpr const char* BadFilesText = "Bad game files detected. Please re-dump your game.";

// Players are identities only: the watch never looks behind them.
char g_players[4];
Player P(int n) {
    return reinterpret_cast<Player>(&g_players[n]);
}

void Frames(int n) {
    for (int i = 0; i < n; ++i) {
        ArrivalHang::OnWorldFrame();
    }
}

void PlayAndClose(Player player, std::string_view path) {
    ArrivalHang::OnAddSource(player, path);
    ArrivalHang::OnPlayerGone(player);
}

std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// Each box shown, as "<icon>|<title>|<text>".
std::vector<std::string> g_boxes;
void RecordBox(BoxIcon icon, const std::string& title, const std::string& text) {
    g_boxes.push_back((icon == BoxIcon::Error ? "error|" : "warning|") + title + "|" + text);
}

class ArrivalWatch : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        // Made before the log is set up here: the first use replaces the log's settings source.
        EmulatorSettingsImpl::GetInstance();
        LoggedTest::SetUp();
        ArrivalHang::ResetForTests();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        g_boxes.clear();
        Orvane::GameCheck::SetBoxShower(RecordBox);
    }
    void TearDown() override {
        ArrivalHang::ResetForTests();
        Orvane::GameCheck::SetBoxShower(nullptr);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        LoggedTest::TearDown();
    }

    // The watch's requests to the main thread, taken from SDL's queue; each is checked to carry
    // nothing but its type.
    int TakeBadDumpEvents() {
        SDL_Event events[8];
        const int taken =
            SDL_PeepEvents(events, 8, SDL_GETEVENT, Frontend::BadDump, Frontend::BadDump);
        for (int i = 0; i < taken; ++i) {
            EXPECT_EQ(events[i].user.windowID, 0u);
            EXPECT_EQ(events[i].user.code, 0);
            EXPECT_EQ(events[i].user.data1, nullptr);
            EXPECT_EQ(events[i].user.data2, nullptr);
        }
        return taken;
    }

    // Runs the watch's clock past every deadline and waits for the watcher to end on its own.
    void LetTheMinutePass() {
        ArrivalHang::AdvanceClockForTests(60s);
        ArrivalHang::JoinWatcherForTests();
    }

    // The verdicts given since the last look: their log lines and their requests.
    void ExpectNewVerdicts(std::size_t count) {
        const std::string logged = Logged();
        const std::size_t lines = CountOf(logged, BadDumpLine);
        EXPECT_EQ(lines - verdicts_seen, count) << logged;
        verdicts_seen = lines;
        EXPECT_EQ(TakeBadDumpEvents(), static_cast<int>(count));
    }

    std::size_t verdicts_seen = 0;
};

TEST_F(ArrivalWatch, SixtyFramesWithinTheMinuteEndTheWatchQuietlyFewerGiveTheVerdict) {
    struct Case {
        int frames;
        bool bad;
    };
    for (const Case c :
         {Case{0, true}, Case{1, true}, Case{59, true}, Case{60, false}, Case{200, false}}) {
        SCOPED_TRACE(c.frames);
        ArrivalHang::ResetForTests();
        Frames(100); // frames while nothing is watched count for nothing
        PlayAndClose(P(0), Watched);
        ASSERT_TRUE(ArrivalHang::WatchingForTests());
        Frames(c.frames);
        // The sixtieth frame ends the watch at once; fewer leave it waiting.
        EXPECT_EQ(ArrivalHang::WatchingForTests(), c.bad);
        LetTheMinutePass();
        ExpectNewVerdicts(c.bad ? 1 : 0);
        EXPECT_FALSE(ArrivalHang::WatchingForTests());
        EXPECT_TRUE(g_boxes.empty()) << "the box is the main loop's";
    }
    EXPECT_NE(LoggedLine(BadDumpLine).find("[Loader] <Error>"), std::string::npos) << Logged();
}

// A play of the watched movie that began while the title menu's movie had a player, or during
// which that movie started, is not watched; the flag is worked out again at each start.
TEST_F(ArrivalWatch, TitleMenuMovieDecidesWhetherACloseIsWatched) {
    enum Kind { Add, Gone };
    struct Step {
        Kind kind;
        int player;
        std::string_view path;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool watching;
    };
    const Case cases[] = {
        {"no title menu", {{Add, 0, Watched}, {Gone, 0, {}}}, true},
        {"title menu playing at the start",
         {{Add, 1, TitleMenu}, {Add, 0, Watched}, {Gone, 0, {}}},
         false},
        {"title menu starting during the play",
         {{Add, 0, Watched}, {Add, 1, TitleMenu}, {Gone, 0, {}}},
         false},
        {"title menu gone before the close keeps the flag",
         {{Add, 1, TitleMenu}, {Add, 0, Watched}, {Gone, 1, {}}, {Gone, 0, {}}},
         false},
        {"title menu started and gone during the play",
         {{Add, 0, Watched}, {Add, 1, TitleMenu}, {Gone, 1, {}}, {Gone, 0, {}}},
         false},
        {"title menu gone before the play",
         {{Add, 1, TitleMenu}, {Gone, 1, {}}, {Add, 0, Watched}, {Gone, 0, {}}},
         true},
        {"an unwatched play followed by a watched one",
         {{Add, 1, TitleMenu},
          {Add, 0, Watched},
          {Gone, 0, {}},
          {Gone, 1, {}},
          {Add, 2, Watched},
          {Gone, 2, {}}},
         true},
        {"another player closing", {{Add, 0, Watched}, {Gone, 2, {}}}, false},
        {"a newer player of the movie is the watched one",
         {{Add, 0, Watched}, {Add, 2, Watched}, {Gone, 0, {}}},
         false},
        {"the newer player's close",
         {{Add, 0, Watched}, {Add, 2, Watched}, {Gone, 0, {}}, {Gone, 2, {}}},
         true},
        {"a player closing twice", {{Add, 0, Watched}, {Gone, 0, {}}, {Gone, 0, {}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrivalHang::ResetForTests();
        for (const Step& step : c.steps) {
            if (step.kind == Add) {
                ArrivalHang::OnAddSource(P(step.player), step.path);
            } else {
                ArrivalHang::OnPlayerGone(P(step.player));
            }
        }
        EXPECT_EQ(ArrivalHang::WatchingForTests(), c.watching);
    }
}

// Paths are compared whole, with case and length: a near copy of either movie is another movie.
TEST_F(ArrivalWatch, OnlyTheExactPathsCount) {
    struct Case {
        std::string_view path;
        bool title_menu; // stands where the title menu's movie would
        bool watching;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {Watched, false, true},
        {"/mp4/eps05_00100m.mp4", false, false},
        {"mp4/eps05_00100m.mp", false, false},
        {"mp4/eps05_00100m.mp4 ", false, false},
        {"mp4/eps05_00100m.mp4\0"sv, false, false},
        {"MP4/eps05_00100m.mp4", false, false},
        {"mp4/EPS05_00100M.MP4", false, false},
        {"mp4/eps05_00101m.mp4", false, false},
        {"/app0/mp4/eps05_00100m.mp4", false, false},
        {"", false, false},
        {TitleMenu, true, false},
        {"/mp4/hud/hud_title_menu.mp4", true, true},
        {"mp4/hud/hud_title_menu.mp", true, true},
        {"mp4/hud/hud_title_menu.mp4x", true, true},
        {"mp4/HUD/hud_title_menu.mp4", true, true},
        {"mp4/hud_title_menu.mp4", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.path});
        ArrivalHang::ResetForTests();
        if (c.title_menu) {
            ArrivalHang::OnAddSource(P(1), c.path);
            PlayAndClose(P(0), Watched);
        } else {
            PlayAndClose(P(0), c.path);
        }
        EXPECT_EQ(ArrivalHang::WatchingForTests(), c.watching);
    }
}

// A close during a watch starts a fresh one: the old watcher ends without a verdict, the new one
// counts from 0 and waits its own whole minute.
TEST_F(ArrivalWatch, ASecondCloseRestartsTheCountAndTheMinute) {
    struct Case {
        const char* name;
        int frames_after_59_seconds;
        bool bad;
    };
    const Case cases[] = {
        {"the sixtieth frame of the new count", 1, false},
        {"the minute passes", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrivalHang::ResetForTests();
        PlayAndClose(P(0), Watched);
        ArrivalHang::AdvanceClockForTests(30s);
        Frames(30);
        PlayAndClose(P(1), Watched);
        // The first watcher was stopped and joined by now.
        ExpectNewVerdicts(0);

        // 30 more frames would make 60 with the old count.
        Frames(59);
        EXPECT_TRUE(ArrivalHang::WatchingForTests());
        // Past the first watch's minute, within the second's.
        ArrivalHang::AdvanceClockForTests(59s);
        Frames(c.frames_after_59_seconds);
        LetTheMinutePass();
        ExpectNewVerdicts(c.bad ? 1 : 0);
        EXPECT_FALSE(ArrivalHang::WatchingForTests());
    }
}

// What the end of the program does to a running watcher: stopped and joined, quietly.
TEST_F(ArrivalWatch, StoppingARunningWatcherGivesNoVerdict) {
    PlayAndClose(P(0), Watched);
    Frames(59);
    ArrivalHang::AdvanceClockForTests(59s);
    ArrivalHang::ResetForTests();
    // Nothing left to wake.
    ArrivalHang::AdvanceClockForTests(10min);
    ExpectNewVerdicts(0);
    EXPECT_FALSE(ArrivalHang::WatchingForTests());
}

TEST(ArrivalWatchProcess, AProgramEndingDuringAWatchEndsAtOnceWithoutAVerdict) {
    ::Test::TempDir logs;
    ::Test::ChildProcess child(ORVANE_ARRIVAL_PROBE,
                               std::vector<std::string>{"probe.txt", logs.path().string()},
                               std::map<std::string, std::optional<std::string>>{});
    // A watcher left waiting would hold the exit for its whole minute; the guard is shorter.
    const int status = child.Wait(std::chrono::seconds{30});
    EXPECT_FALSE(child.Killed()) << "the exit waited for the watcher";
    EXPECT_EQ(::Test::ExitCodeOf(status), 0) << child.Stderr();
    EXPECT_NE(child.Stdout().find("watching\n"), std::string::npos) << child.Stdout();
    const std::string everything =
        child.Stdout() + child.Stderr() + ::Test::ReadFile(logs / "probe.txt");
    EXPECT_EQ(everything.find("the dump is bad"), std::string::npos) << everything;
}

// The request reaches the program's main loop, which shows the message in the player's language
// over the game window and ends.
class ArrivalWatchMainLoop : public ArrivalWatch {
protected:
    void SetUp() override {
        ArrivalWatch::SetUp();
        for (const char* name : {"SDL_VIDEODRIVER", "SDL_AUDIODRIVER"}) {
            const char* was = std::getenv(name);
            saved_environment.emplace_back(name, was != nullptr ? std::optional<std::string>{was}
                                                                : std::nullopt);
            ::setenv(name, "dummy", 1);
        }
        Orvane::Language::Set(2);
    }
    void TearDown() override {
        window.reset();
        Frontend::SetWindowHooks({});
        Orvane::Language::Set(-1);
        for (const auto& [name, value] : saved_environment) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        ArrivalWatch::TearDown();
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_environment;
    Input::GameControllers slots;
    std::unique_ptr<Frontend::WindowSDL> window;
};

TEST_F(ArrivalWatchMainLoop, TheVerdictShowsTheMessageAndEndsTheMainLoop) {
    Frontend::WindowHooks hooks;
    ArrivalHang::FillWindowHooks(hooks);
    Frontend::SetWindowHooks(hooks);
    window = std::make_unique<Frontend::WindowSDL>(&slots);

    PlayAndClose(P(0), Watched);
    Frames(59);
    LetTheMinutePass();
    // Queued, and not yet seen by the loop.
    ASSERT_EQ(SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, Frontend::BadDump, Frontend::BadDump), 1);
    EXPECT_TRUE(g_boxes.empty());

    while (window->IsOpen()) {
        window->WaitEvent();
    }
    EXPECT_EQ(g_boxes,
              std::vector<std::string>{
                  "error|Quillon|Fichiers du jeu défectueux détectés. Veuillez refaire le dump de "
                  "votre jeu."});
    EXPECT_EQ(CountOf(Logged(), BadDumpLine), 1u) << Logged();
    EXPECT_EQ(TakeBadDumpEvents(), 0) << "the loop took the request";

    // English has no table: the key itself is the text.
    Orvane::Language::Set(1);
    Orvane::GameCheck::ShowBadFilesMessage(window->GetSDLWindow());
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(g_boxes[1], std::string{"error|Quillon|"} + BadFilesText);
}

} // namespace
