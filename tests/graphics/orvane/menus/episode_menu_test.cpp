/*
 * Feeds SDL events straight to the episode select and reads the button bits it leaves on a pad
 * owned by the fixture, with no window involved. An event is taken only while the screen counts as
 * up, so most tests first report a debug print for the current game frame. Catcher's frame counter
 * decides how long that print lasts, and wheel taps end later on an SDL timer. The episode
 * select's state outlives a single test, so it is reset both before and after.
 */
#include <chrono>
#include <thread>

#include <SDL.h>
#include <gtest/gtest.h>

#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/menus/episode_menu.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/synthetic_game.h"
#include "input/controller.h"
#include "support/logged_test.h"

namespace {

using namespace Orvane;
using OrvaneTest::CallRecord;
using OrvaneTest::SyntheticGame;

// The d-pad bits as the pad state reports them. The confirming left mouse button shows up as Right
// and the right one as Left.
constexpr std::uint32_t Up = 0x10, Right = 0x20, Down = 0x40, Left = 0x80;

// Fields not set here stay zero, the repeat flag included, so auto-repeat in these tests is simply
// a second key-down for the same key.
SDL_Event Key(bool down, SDL_Keycode key) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = key;
    return e;
}
SDL_Event Mouse(bool down, std::uint8_t button) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    return e;
}
// A positive y is a notch up and a negative one a notch down.
SDL_Event Wheel(int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    return e;
}

class EpisodeMenuTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        EpisodeMenu::ResetForTests();
        // The timer subsystem is needed because a wheel tap is released by a timer, not by a later
        // event.
        ASSERT_EQ(SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS), 0);
        // Past the first frames, so that the player-control rule can hold.
        for (int i = 0; i < 8; ++i) {
            Catcher::AdvanceGameFrame();
        }
    }
    void TearDown() override {
        // Ends the tap timer before its state goes.
        SDL_Quit();
        EpisodeMenu::ResetForTests();
        Settings::Change([](Settings::Values& v) { v.extras.clear(); });
        LoggedTest::TearDown();
    }
    // Stands in for the game's print: the hook notes the current game frame, and the arguments can
    // be empty.
    void ScreenUp() {
        EpisodeMenu::OnDebugPrint(0, nullptr, 0);
    }
    std::uint32_t Buttons() {
        return pad.GetLastState().buttons;
    }
    // The result says whether the episode select took the event; false leaves it to other
    // handlers.
    bool Send(const SDL_Event& e) {
        return EpisodeMenu::OnEvent(e, pad);
    }
    Input::GameController pad;
};

TEST_F(EpisodeMenuTest, NothingWithoutTheBuiltInPatch) {
    SyntheticGame game;
    CallRecord record{};
    game.RecordingFunction(EpisodeMenu::DebugPrint, &record);
    EpisodeMenu::Install(game.Base(), game.Generator(), Hooks::StubCapacity);
    // 0x55 is the function's own first byte, so nothing was redirected while the extra is off.
    EXPECT_EQ(game.Bytes(EpisodeMenu::DebugPrint.address)[0], 0x55);
    EXPECT_EQ(Logged(), "");
    EXPECT_FALSE(Send(Key(true, SDLK_w)));

    Settings::Change([](Settings::Values& v) { v.extras["Episode Select (All Complete)"] = true; });
    EpisodeMenu::Install(game.Base(), game.Generator(), Hooks::StubCapacity);
    // 0xE9 opens a relative jump, which shows that the same call now redirects the function.
    EXPECT_EQ(game.Bytes(EpisodeMenu::DebugPrint.address)[0], 0xE9);
    OrvaneTest::CallSetup s{};
    s.target = EpisodeMenu::DebugPrint.address;
    // The call goes through the jump, so it covers both halves: the game's print still runs once
    // and the hook notes the frame.
    game.Call(s);
    EXPECT_EQ(record.calls, 1u);
    EXPECT_TRUE(EpisodeMenu::ScreenUp(Catcher::GameFrameCount())) << "the debug print ran";

    // Other code at the place: the one error line.
    SyntheticGame other;
    // This game has no recorder at the print's address, so the bytes there do not match; the extra
    // is still on from above.
    EpisodeMenu::Install(other.Base(), other.Generator(), Hooks::StubCapacity);
    EXPECT_TRUE(LoggedContains("Orvane: the debug print is not the expected code, so the episode "
                               "select takes no keys or mouse buttons"));
}

TEST_F(EpisodeMenuTest, TheScreenIsUpWhileThePrintRunsAndThePlayerIsNotInControl) {
    EXPECT_FALSE(EpisodeMenu::ScreenUp(Catcher::GameFrameCount()));
    ScreenUp();
    const std::uint64_t printed = Catcher::GameFrameCount();
    EXPECT_TRUE(EpisodeMenu::ScreenUp(printed));
    // The last print covers its own frame and the four after it: printed + 4 is still up, printed
    // + 5 is not.
    EXPECT_TRUE(EpisodeMenu::ScreenUp(printed + 4));
    EXPECT_FALSE(EpisodeMenu::ScreenUp(printed + 5));
    EpisodeMenu::NotePlayerControl();
    EXPECT_FALSE(EpisodeMenu::ScreenUp(printed + 4));
    ScreenUp();
    // A new print in the same frame does not win over the player's control.
    EXPECT_FALSE(EpisodeMenu::ScreenUp(printed)) << "in control within four frames";
}

TEST_F(EpisodeMenuTest, HeldKeysShareTheirButton) {
    ScreenUp();
    // W and the Up key both stand for d-pad up. The bit must follow the set of held keys, not the
    // latest event, or letting go of W would drop a direction that Up still holds.
    EXPECT_TRUE(Send(Key(true, SDLK_w)));
    EXPECT_TRUE(Send(Key(true, SDLK_UP)));
    EXPECT_TRUE(Send(Key(true, SDLK_UP))) << "auto-repeat is taken";
    EXPECT_EQ(Buttons(), Up);
    EXPECT_TRUE(Send(Key(false, SDLK_w)));
    EXPECT_EQ(Buttons(), Up) << "Up still holds it";
    EXPECT_TRUE(Send(Key(false, SDLK_UP)));
    EXPECT_EQ(Buttons(), 0u);

    // The mouse: left confirms (right), right goes back (left), the middle is never taken.
    EXPECT_TRUE(Send(Mouse(true, SDL_BUTTON_LEFT)));
    EXPECT_TRUE(Send(Mouse(true, SDL_BUTTON_RIGHT)));
    EXPECT_FALSE(Send(Mouse(true, SDL_BUTTON_MIDDLE)));
    EXPECT_EQ(Buttons(), Right | Left);
    EXPECT_TRUE(Send(Mouse(false, SDL_BUTTON_LEFT)));
    EXPECT_TRUE(Send(Mouse(false, SDL_BUTTON_RIGHT)));
    EXPECT_FALSE(Send(Mouse(false, SDL_BUTTON_MIDDLE)));
    EXPECT_FALSE(Send(Key(true, SDLK_z)));
    EXPECT_EQ(Buttons(), 0u);

    // A key held when the screen closes is still released; one pressed after is not taken,
    // nor its release.
    EXPECT_TRUE(Send(Key(true, SDLK_e)));
    // Six frames without a print go past the four-frame limit, so the screen is closed from here
    // on.
    for (int i = 0; i < 6; ++i) {
        Catcher::AdvanceGameFrame();
    }
    EXPECT_FALSE(Send(Key(true, SDLK_q)));
    EXPECT_FALSE(Send(Key(false, SDLK_q)));
    EXPECT_FALSE(Send(Wheel(1)));
    EXPECT_TRUE(Send(Key(false, SDLK_e)));
    EXPECT_EQ(Buttons(), 0u);
}

TEST_F(EpisodeMenuTest, WheelNotchesBecomeTenSeventyMillisecondTapsAtMost) {
    ScreenUp();
    // S holds the same d-pad bit that the downward taps use, so a tap that cleared the bit on its
    // release would show as a gap.
    EXPECT_TRUE(Send(Key(true, SDLK_s)));
    int presses = 0;
    bool held_down_kept = true;
    std::uint32_t last = Buttons();
    // Fifteen notches down in one burst: ten taps, five dropped.
    for (int i = 0; i < 15; ++i) {
        EXPECT_TRUE(Send(Wheel(-1)));
    }
    // An event without vertical movement makes no tap and is not taken.
    EXPECT_FALSE(Send(Wheel(0)));
    const auto start = std::chrono::steady_clock::now();
    // Watch the pad: d-pad down must stay pressed throughout, S being held.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1700)) {
        const std::uint32_t now = Buttons();
        held_down_kept = held_down_kept && (now & Down) != 0;
        last = now;
        // Looking every 5 ms is far finer than a 70 ms tap, so a gap or a press should not fall
        // between two looks.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(held_down_kept) << "a tap's release does not release the held S";
    EXPECT_EQ(last, Down);
    EXPECT_TRUE(Send(Key(false, SDLK_s)));

    // Counted without a held key: up taps, each a press and a release.
    for (int i = 0; i < 15; ++i) {
        // The first batch must have run out by now, as taps still waiting would take up places
        // among the ten. The loop below gives each tap 170 ms, which is 70 ms pressed and up to
        // 100 ms until the next.
        Send(Wheel(1));
    }
    bool was = false;
    const auto again = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - again < std::chrono::milliseconds(1700)) {
        const bool on = (Buttons() & Up) != 0;
        // Counts only the change from released to pressed, so a tap seen by many looks in a row is
        // one press.
        presses += on && !was ? 1 : 0;
        was = on;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(presses, 10);
    EXPECT_EQ(Buttons(), 0u);
}

} // namespace
