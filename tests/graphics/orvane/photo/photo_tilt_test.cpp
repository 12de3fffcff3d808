/*
 * Runs the photo-mode camera tilt, and then the screenshot pop-up, against a synthetic game whose
 * routines are replaced by recording calls. For the tilt, a frame advances a hand-driven clock and
 * calls a small piece of manager code; once hooked, that piece passes through the callback, which
 * turns the view's vectors, and then reaches the view routine, which copies what it sees. The
 * pop-up tests follow a chain of three game functions, each fed by the answer of the one before.
 * The tilt, the photo UI, the mouse and the pop-up keep state outside the fixtures, so SetUp puts
 * it in a known state before a test acts.
 */
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include "graphics/orvane/game_code.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/photo/photo_tilt.h"
#include "graphics/orvane/photo/photo_ui.h"
#include "graphics/orvane/photo/screenshot.h"
#include "graphics/orvane/synthetic_game.h"
#include "input/input_mouse.h"
#include "input/neighbours.h"
#include "support/logged_test.h"

namespace PhotoTiltFile {

namespace {

using namespace Orvane;
using OrvaneTest::CallSetup;
using OrvaneTest::GameCall;
using OrvaneTest::SyntheticGame;

constexpr std::uint64_t PhotoOpen = 0x1EE3105;
constexpr std::uint64_t Orientation = 0x1F2F340;
// ViewCall lies five bytes into Manager (0x15EECF8 + 5 = 0x15EECFD), so a call to Manager runs
// through the hooked place.
constexpr std::uint64_t ViewCall = 0x15EECFD;
constexpr std::uint64_t ViewRoutine = 0x14CEC20;
// A piece of the camera manager around the hooked call: the view object in r15.
constexpr std::uint64_t Manager = 0x15EECF8;

// Nanoseconds. It is a global because Clock is handed over as a plain function pointer, which
// can't carry the fixture.
std::int64_t g_now = 0;
std::int64_t Clock() {
    return g_now;
}

struct Vec {
    float v[4];
};

// The vectors must stay at offsets 16, 32 and 48. There is no padding between the members, so the
// tests can compare whole views with memcmp.
struct alignas(16) View {
    std::uint8_t head[16]{};
    Vec eye, target, up;
};

class PhotoTiltTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        const std::uint8_t manager[] = {0x41, 0x57, 0x49, 0x89, 0xFF, 0xE8, 0x1E,
                                        0xFF, 0xED, 0xFF, 0x41, 0x5F, 0xC3};
        std::memcpy(game.Bytes(Manager), manager, sizeof(manager));
        // The game's view computation sees the vectors as the callback left them.
        routine.answer = [this](GameCall& call) {
            // A copy, not the pointer: it holds the vectors as they were at the moment of the
            // call, so a test can tell a tilt made before the routine from one made after it.
            seen = *reinterpret_cast<const View*>(call.registers[0]);
            return std::uint64_t{0};
        };
        game.GameFunction(ViewRoutine, &routine);
        const float identity[4] = {0, 0, 0, 1};
        std::memcpy(game.Bytes(Orientation), identity, sizeof(identity));
        Input::Neighbours::Set({});
        PhotoUi::SetGame(game.Base());
        PhotoTiltDetail::Reset();
        PhotoTiltDetail::SetClock(&Clock);
        // One second is far beyond the 0.1 s that a step may count, so the first Frame after this
        // is a full step whatever its ms.
        g_now = 1'000'000'000;
        Open(true);
    }
    void TearDown() override {
        PhotoTiltDetail::SetClock(nullptr);
        PhotoTiltDetail::Reset();
        PhotoUi::ResetForTests();
        Input::Neighbours::Set({});
        LoggedTest::TearDown();
    }
    void Open(bool open) {
        *game.Bytes(PhotoOpen) = open ? 1 : 0;
    }
    bool Install() {
        return PhotoTilt::Install(game.Base(), game.Generator(), Hooks::StubCapacity);
    }
    // Eye at the origin looking along +z, up +y.
    void Level() {
        view->eye = {{0, 0, 0, 1}};
        view->target = {{0, 0, 10, 1}};
        view->up = {{0, 1, 0, 0}};
    }
    // One camera update `ms` milliseconds after the last.
    void Frame(std::int64_t ms) {
        // The clock moves before the call, so the callback sees this frame's time: 50 ms adds
        // 50'000'000 ns.
        g_now += ms * 1'000'000;
        CallSetup s{};
        s.target = Manager;
        s.arguments[0] = reinterpret_cast<std::uint64_t>(view);
        game.Call(s);
    }
    // Declaration order matters: the arena is built from the game, and the view is taken from the
    // arena.
    SyntheticGame game{SyntheticGame::InGuestMemory{}};
    OrvaneTest::Arena arena{game};
    // The view object lies in guest memory, as the game's does.
    View* view = arena.Take<View>(sizeof(View));
    GameCall routine;
    View seen;
};

TEST_F(PhotoTiltTest, TheHookRunsTheCallbackThenTheGamesView) {
    ASSERT_TRUE(Install()) << Logged();
    // SetUp put 0xE8 at this address; the changed byte shows that Install has patched the call.
    EXPECT_EQ(game.Bytes(ViewCall)[0], 0xE9);
    Level();
    PhotoTilt::SetStick(1.0f, 0.0f);
    Frame(50);
    EXPECT_EQ(routine.calls, 1u);
    EXPECT_EQ(routine.registers[0], reinterpret_cast<std::uint64_t>(view)) << "rdi = r15";
    // The first callback comes long after the clock's start: it counts as 0.1 s.
    EXPECT_NEAR(PhotoTiltDetail::Roll(), 0.15f, 1e-5f);
    EXPECT_EQ(std::memcmp(&seen, view, sizeof(View)), 0) << "the game computes the tilted view";
    // Rolled towards the side vector f x r = z x y = -x.
    EXPECT_NEAR(view->up.v[0], -std::sin(0.15f), 1e-5f);
    EXPECT_NEAR(view->up.v[1], std::cos(0.15f), 1e-5f);
    EXPECT_EQ(view->target.v[2], 10.0f) << "no pitch";
    EXPECT_FALSE(LoggedContains("Orvane:")) << Logged();
}

// A full stick turns at 1.5 rad/s, so 100 ms gives 0.15. Deflection is rescaled beyond the dead
// zone of 0.2: 0.6 becomes (0.6 - 0.2) / 0.8 = 0.5, hence 0.075. The 5000 ms case is cut to 0.1 s
// and gives 0.15 again.
TEST_F(PhotoTiltTest, DeadZoneRateAndTheLongestStep) {
    ASSERT_TRUE(Install());
    struct Case {
        float stick;
        std::int64_t ms;
        float roll;
    };
    for (const Case c :
         {Case{0.2f, 100, 0.0f}, Case{-0.2f, 100, 0.0f}, Case{1.0f, 100, 0.15f},
          Case{-1.0f, 100, -0.15f}, Case{0.6f, 100, 0.075f}, Case{1.0f, 5000, 0.15f}}) {
        PhotoTiltDetail::Reset();
        // Uses up the first step, which would count as 0.1 s whatever c.ms says. The -1 case
        // follows the +1 case and still expects -0.15, so Reset has to drop the stick too, or this
        // frame would add 0.15 first.
        Frame(0);
        Level();
        const View before = *view;
        PhotoTilt::SetStick(c.stick, 0.0f);
        Frame(c.ms);
        EXPECT_NEAR(PhotoTiltDetail::Roll(), c.roll, 1e-5f) << c.stick << " " << c.ms;
        if (c.roll == 0.0f) {
            // Compared bit for bit: a zero tilt must skip the rewrite, as even a rounding
            // difference fails here.
            EXPECT_EQ(std::memcmp(&before, view, sizeof(View)), 0) << "untouched";
        }
    }
}

TEST_F(PhotoTiltTest, PitchStopsAtTheVerticalAndRollWraps) {
    ASSERT_TRUE(Install());
    // Looking 30 degrees up: the pitch may add at most 60 degrees more.
    const float e = 0.5235988f;
    // The vectors are written afresh in each pass, as by a game that recomputes its view. At 0.15
    // rad a step the limit of about 1.047 is reached on the seventh; the other frames push against
    // it.
    PhotoTilt::SetStick(0.0f, 1.0f);
    for (int i = 0; i < 40; ++i) {
        view->eye = {{0, 0, 0, 1}};
        view->target = {{0, 10 * std::sin(e), 10 * std::cos(e), 1}};
        view->up = {{0, std::cos(e), -std::sin(e), 0}};
        Frame(100);
        EXPECT_LE(PhotoTiltDetail::Pitch(), 1.5707964f - e + 1e-5f);
    }
    EXPECT_NEAR(PhotoTiltDetail::Pitch(), 1.5707964f - e, 1e-4f);
    // The limit applies to the game's pitch and the added one together, so downwards there is room
    // for 90 + 30 degrees, -2.094 rad. From the upper stop that is pi rad, or 21 steps, well
    // within the 80.
    PhotoTilt::SetStick(0.0f, -1.0f);
    for (int i = 0; i < 80; ++i) {
        view->eye = {{0, 0, 0, 1}};
        view->target = {{0, 10 * std::sin(e), 10 * std::cos(e), 1}};
        view->up = {{0, std::cos(e), -std::sin(e), 0}};
        Frame(100);
    }
    EXPECT_NEAR(PhotoTiltDetail::Pitch(), -1.5707964f - e, 1e-4f);

    PhotoTiltDetail::Reset();
    Frame(0);
    PhotoTilt::SetStick(1.0f, 0.0f);
    float largest = 0.0f;
    // 42 steps of 0.15 rad: a full turn and a little.
    for (int i = 0; i < 42; ++i) {
        Level();
        Frame(100);
        largest = std::max(largest, std::fabs(PhotoTiltDetail::Roll()));
    }
    // Step 21 would reach 3.15, just past pi, and must come out as about -3.133. After 42 steps
    // 6.3 - 6.2831855 leaves about 0.017.
    EXPECT_LE(largest, 3.1415927f);
    EXPECT_NEAR(PhotoTiltDetail::Roll(), 42 * 0.15f - 6.2831855f, 1e-4f);
}

TEST_F(PhotoTiltTest, AViewNotComputedAgainIsTiltedFromItsUntiltedVectors) {
    ASSERT_TRUE(Install());
    Level();
    PhotoTilt::SetStick(0.0f, 1.0f);
    Frame(100);
    EXPECT_NEAR(view->target.v[1], 10 * std::sin(0.15f), 1e-4f);
    // The game leaves the vectors as they were written: the second step tilts the level view->
    Frame(100);
    // The angles add up while the vectors are rebuilt from the remembered level view. Tilting the
    // already tilted vectors by the new total would give 0.15 + 0.3 = 0.45 instead of 0.3.
    EXPECT_NEAR(PhotoTiltDetail::Pitch(), 0.3f, 1e-5f);
    EXPECT_NEAR(view->target.v[1], 10 * std::sin(0.3f), 1e-4f);
    EXPECT_NEAR(view->target.v[2], 10 * std::cos(0.3f), 1e-4f);
    EXPECT_NEAR(view->up.v[2], -std::sin(0.3f), 1e-5f);
}

TEST_F(PhotoTiltTest, LeavingPhotoModeResetsAndDegenerateViewsStayAsTheyAre) {
    ASSERT_TRUE(Install());
    Level();
    PhotoTilt::SetStick(1.0f, 1.0f);
    Frame(100);
    ASSERT_NE(PhotoTiltDetail::Roll(), 0.0f);
    Open(false);
    Level();
    const View level = *view;
    Frame(100);
    EXPECT_EQ(PhotoTiltDetail::Roll(), 0.0f);
    EXPECT_EQ(PhotoTiltDetail::Pitch(), 0.0f);
    EXPECT_EQ(std::memcmp(&level, view, sizeof(View)), 0);
    // The game's own view routine still runs outside photo mode; only the tilt is left out.
    EXPECT_EQ(routine.calls, 2u);
    // Back in photo mode the first step starts from level.
    Open(true);
    // The stick was not set again, so leaving photo mode clears the angles but keeps the last
    // stick position.
    Frame(100);
    EXPECT_NEAR(PhotoTiltDetail::Roll(), 0.15f, 1e-5f);
    // A target on the eye, and an up along the view: nothing changes.
    for (const Vec up : {Vec{{0, 1, 0, 0}}, Vec{{0, 0, 1, 0}}}) {
        view->eye = {{1, 2, 3, 1}};
        // An up of +z goes with a target straight ahead on z, leaving no side vector; the other up
        // goes with a target equal to the eye, leaving no view direction. The stick is still
        // deflected, so it is the geometry that prevents a change.
        view->target = up.v[2] == 1 ? Vec{{1, 2, 13, 1}} : Vec{{1, 2, 3, 1}};
        view->up = up;
        const View before = *view;
        Frame(100);
        EXPECT_EQ(std::memcmp(&before, view, sizeof(View)), 0);
    }
}

TEST_F(PhotoTiltTest, MouseMotionCountsOnlyWhileItsBindingIsHeld) {
    ASSERT_TRUE(Install());
    static_cast<void>(Input::TakeMouseDelta());
    Input::AddMouseDelta(100.0f, 0.0f);
    Level();
    Frame(100);
    EXPECT_EQ(PhotoTiltDetail::Roll(), 0.0f) << "not held";
    PhotoUi::SetMouseHeld(true);
    // Empties the pending motion, so that nothing of the unheld 100 can leak into the held frame.
    static_cast<void>(Input::TakeMouseDelta());
    Input::AddMouseDelta(100.0f, -50.0f);
    Level();
    Frame(100);
    // One unit of motion is worth 0.001 rad: 100 gives 0.1 of roll and -50 gives -0.05 of pitch.
    EXPECT_NEAR(PhotoTiltDetail::Roll(), 0.1f, 1e-5f);
    EXPECT_NEAR(PhotoTiltDetail::Pitch(), -0.05f, 1e-5f);
    PhotoUi::SetMouseHeld(false);
}

TEST_F(PhotoTiltTest, InstallFailures) {
    game.Bytes(ViewCall)[1] = 0x1F;
    EXPECT_FALSE(Install());
    EXPECT_TRUE(LoggedContains("Orvane: the camera manager's view is not the expected code"));
    // The expected byte goes back first; otherwise the code check would refuse again and the
    // capacity check would not be reached.
    game.Bytes(ViewCall)[1] = 0x1E;
    EXPECT_FALSE(PhotoTilt::Install(game.Base(), game.Generator(), 269));
    EXPECT_TRUE(LoggedContains("Orvane: no room for the hook of the camera manager's view"));
    // Room is checked before the call is patched, so a refused install leaves the game's code
    // working.
    EXPECT_EQ(game.Bytes(ViewCall)[0], 0xE8) << "left as it was";
}

// The game's own screenshot pop-up, by the game's functions on the pad-reading thread.
class ScreenshotPopup : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        ScreenshotDetail::Reset(nullptr);
        // The only place where this fixture hands over the game's base; the Screenshot calls in
        // the tests take no address.
        MenuText::SetGame(reinterpret_cast<char*>(game.Base()));
        find.answer = [this](GameCall& call) {
            auto* record = reinterpret_cast<std::int32_t*>(call.registers[0]);
            // The answer comes back through the record that the first argument points to, not
            // through the return value. Elements 0, 4 and 5 are the ones that the next function
            // must receive, as 5, 7 and 9.
            record[0] = found;
            record[4] = 7;
            record[5] = 9;
            return std::uint64_t{0};
        };
        make.answer = [this](GameCall&) { return static_cast<std::uint64_t>(made); };
        game.GameFunction(0x14cd100, &find);
        game.GameFunction(0x14e3370, &make);
        game.GameFunction(0x675cd0, &show);
        Owner(0x1234);
    }
    void TearDown() override {
        ScreenshotDetail::Reset(nullptr);
        MenuText::SetGame(nullptr);
        LoggedTest::TearDown();
    }
    // Zero means that there is no owner; the tests otherwise need just a value that isn't zero.
    void Owner(std::uint64_t value) {
        std::memcpy(game.Bytes(0x1f207a0), &value, 8);
    }
    SyntheticGame game;
    GameCall find, make, show;
    std::int32_t found = 5;
    std::int32_t made = 42;
};

TEST_F(ScreenshotPopup, OneRequestShowsThePopupOnceWhenAllowed) {
    Screenshot::Request();
    Screenshot::ShowPopup();
    EXPECT_EQ(find.calls, 0u) << "not allowed yet";
    Screenshot::EnablePopup();
    // Requests don't queue: two before one ShowPopup make one pop-up, and the second ShowPopup
    // finds nothing pending.
    Screenshot::Request();
    Screenshot::Request();
    Screenshot::ShowPopup();
    Screenshot::ShowPopup();
    ASSERT_EQ(find.calls, 1u);
    EXPECT_EQ(find.registers[1], 0x40ff9f6u);
    ASSERT_EQ(make.calls, 1u);
    EXPECT_EQ(make.registers[0], 5u);
    EXPECT_EQ(make.registers[1], 7u);
    EXPECT_EQ(make.registers[2], 9u);
    EXPECT_EQ(make.registers[3], 0u);
    EXPECT_EQ(make.Float(0), 1.0f);
    ASSERT_EQ(show.calls, 1u);
    // The 42 that make answered is passed on as the first argument of show.
    EXPECT_EQ(show.registers[0], 42u);
    EXPECT_EQ(show.registers[1], 0x8000u);
}

TEST_F(ScreenshotPopup, StopsAtAMissingOwnerOrANegativeAnswer) {
    Screenshot::EnablePopup();
    Owner(0);
    Screenshot::Request();
    // This call uses up the request although it shows nothing, so restoring the owner doesn't
    // bring the pop-up back.
    Screenshot::ShowPopup();
    Owner(0x1234);
    Screenshot::ShowPopup();
    EXPECT_EQ(find.calls, 0u) << "dropped, not retried";
    // A negative answer ends the chain at that link: -1 from find keeps make from being called,
    // and -3 from make below keeps show from being called. Each try needs its own request.
    found = -1;
    Screenshot::Request();
    Screenshot::ShowPopup();
    EXPECT_EQ(find.calls, 1u);
    EXPECT_EQ(make.calls, 0u);
    found = 5;
    made = -3;
    Screenshot::Request();
    Screenshot::ShowPopup();
    EXPECT_EQ(make.calls, 1u);
    EXPECT_EQ(show.calls, 0u);
}

} // namespace

} // namespace PhotoTiltFile
