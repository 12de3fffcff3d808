#include "sdl_window/launcher_pad.h"

#include <memory>
#include <optional>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "input/virtual_pad.h"

namespace {

using Orvane::Launcher::PadCommand;

std::int64_t fake_now = 0;
std::int64_t FakeClock() {
    return fake_now;
}

constexpr std::int64_t Ms = 1'000'000;

class LauncherPadTest : public testing::Test {
protected:
    void SetUp() override {
        fake_now = 0;
        Orvane::Launcher::SetPadClock(FakeClock);
        Orvane::Launcher::StartPadInput();
    }
    void TearDown() override {
        pads.clear();
        Orvane::Launcher::StopPadInput();
        Orvane::Launcher::SetPadClock(nullptr);
    }

    InputTest::VirtualPad& AddPad() {
        pads.push_back(std::make_unique<InputTest::VirtualPad>());
        return *pads.back();
    }

    // Every command one poll at `at_ms` hands out.
    std::vector<PadCommand> PollAt(std::int64_t at_ms) {
        fake_now = at_ms * Ms;
        std::vector<PadCommand> got;
        if (auto first = Orvane::Launcher::NextPadCommand()) {
            got.push_back(*first);
            // The rest of the queue without another poll's effect: no pad changed meanwhile
            // and the clock stands still.
            while (auto next = Orvane::Launcher::NextPadCommand()) {
                got.push_back(*next);
            }
        }
        return got;
    }

    std::vector<std::unique_ptr<InputTest::VirtualPad>> pads;
};

using Commands = std::vector<PadCommand>;

TEST_F(LauncherPadTest, ButtonsFireOncePerPressOverAllPads) {
    auto& first = AddPad();
    auto& second = AddPad();
    EXPECT_EQ(PollAt(0), Commands{});
    EXPECT_EQ(Orvane::Launcher::OpenPadCount(), 2u);

    first.Button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(PollAt(10), Commands{PadCommand::Confirm});
    // The other pad pressing the same button while the first holds it is the same press.
    second.Button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(PollAt(20), Commands{});
    first.Button(SDL_CONTROLLER_BUTTON_A, false);
    second.Button(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(PollAt(30), Commands{});

    second.Button(SDL_CONTROLLER_BUTTON_B, true);
    second.Button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    second.Button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    first.Button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(PollAt(40), (Commands{PadCommand::Confirm, PadCommand::Back, PadCommand::PreviousTab,
                                    PadCommand::NextTab}));
}

TEST_F(LauncherPadTest, HeldDirectionRepeatsAfter400ThenEvery100Ms) {
    auto& pad = AddPad();
    PollAt(0);
    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    EXPECT_EQ(PollAt(16), Commands{PadCommand::Down});
    EXPECT_EQ(PollAt(415), Commands{});
    // The repeat counts from the poll that queued.
    EXPECT_EQ(PollAt(416), Commands{PadCommand::Down});
    EXPECT_EQ(PollAt(515), Commands{});
    EXPECT_EQ(PollAt(530), Commands{PadCommand::Down});
    EXPECT_EQ(PollAt(629), Commands{});
    EXPECT_EQ(PollAt(630), Commands{PadCommand::Down});
    // Another direction starts again at once, with the long wait.
    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    EXPECT_EQ(PollAt(640), Commands{PadCommand::Left});
    EXPECT_EQ(PollAt(1000), Commands{});
    EXPECT_EQ(PollAt(1040), Commands{PadCommand::Left});
    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    EXPECT_EQ(PollAt(2000), Commands{});
}

TEST_F(LauncherPadTest, StickTakesAtHalfTravelAndLetsGoBelowAQuarter) {
    auto& pad = AddPad();
    PollAt(0);
    struct Step {
        Sint16 x, y;
        Commands expected;
    };
    const Step steps[] = {
        {16383, 0, {}},                       // just short of half
        {19660, 0, {PadCommand::Right}},      // 60 % right
        {9830, 0, {}},                        // 30 %: still held, no new press
        {8193, 0, {}},                        // still past a quarter
        {8192, 0, {}},                        // released
        {9830, 0, {}},                        // 30 % again is not a new press
        {0, -16384, {PadCommand::Up}},        // exactly half up
        {0, 0, {}},                           //
        {16384, 16384, {PadCommand::Down}},   // 45 degrees: the vertical wins
        {0, 0, {}},                           //
        {-20000, -16384, {PadCommand::Left}}, //
        {0, 0, {}},                           //
        {-16384, -16384, {PadCommand::Up}},   //
    };
    std::int64_t at = 10;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.x << ", " << step.y);
        pad.Axis(SDL_CONTROLLER_AXIS_LEFTX, step.x);
        pad.Axis(SDL_CONTROLLER_AXIS_LEFTY, step.y);
        EXPECT_EQ(PollAt(at), step.expected);
        at += 10;
    }
}

TEST_F(LauncherPadTest, DpadWinsOverTheStickAndTheFirstPadDecides) {
    auto& first = AddPad();
    auto& second = AddPad();
    PollAt(0);
    second.Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    first.Button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    first.Axis(SDL_CONTROLLER_AXIS_LEFTY, 30000);
    EXPECT_EQ(PollAt(10), Commands{PadCommand::Up});
    first.Button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    EXPECT_EQ(PollAt(20), Commands{PadCommand::Right});
}

TEST_F(LauncherPadTest, QueueKeepsTheNewestEight) {
    auto& pad = AddPad();
    PollAt(0);
    // Without taking commands out: NextPadCommand polls and takes one, so fill with polls.
    const SDL_GameControllerButton buttons[] = {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B};
    for (int i = 0; i < 10; ++i) {
        pad.Button(buttons[i % 2], true);
        fake_now = (10 + i) * Ms;
        Orvane::Launcher::PollPadInput(true);
        pad.Button(buttons[i % 2], false);
        fake_now = (10 + i) * Ms;
        Orvane::Launcher::PollPadInput(true);
    }
    // Ten presses, alternating Confirm and Back: the first two are gone.
    Commands got;
    while (auto next = Orvane::Launcher::NextPadCommand()) {
        got.push_back(*next);
    }
    ASSERT_EQ(got.size(), 8u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], i % 2 == 0 ? PadCommand::Confirm : PadCommand::Back) << i;
    }
}

TEST_F(LauncherPadTest, PadsUnpluggedAndPluggedBetweenPolls) {
    auto& first = AddPad();
    PollAt(0);
    EXPECT_EQ(Orvane::Launcher::OpenPadCount(), 1u);
    first.Button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(PollAt(10), Commands{PadCommand::Confirm});
    first.Detach();
    EXPECT_EQ(PollAt(20), Commands{});
    EXPECT_EQ(Orvane::Launcher::OpenPadCount(), 0u);
    auto& second = AddPad();
    second.Button(SDL_CONTROLLER_BUTTON_A, true);
    // Opened at this poll, and its held button is a press: no pad had it down before.
    EXPECT_EQ(PollAt(30), Commands{PadCommand::Confirm});
    EXPECT_EQ(Orvane::Launcher::OpenPadCount(), 1u);
}

TEST_F(LauncherPadTest, SuspensionQueuesNothingAndHeldButtonsDoNotFireOnResume) {
    auto& pad = AddPad();
    PollAt(0);
    pad.Button(SDL_CONTROLLER_BUTTON_B, true);
    fake_now = 5 * Ms;
    Orvane::Launcher::PollPadInput(true);
    Orvane::Launcher::SuspendPadInput(); // empties the waiting Back
    Orvane::Launcher::SuspendPadInput(); // nested
    pad.Button(SDL_CONTROLLER_BUTTON_A, true);
    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    EXPECT_EQ(PollAt(10), Commands{});
    Orvane::Launcher::ResumePadInput();
    EXPECT_EQ(PollAt(20), Commands{});
    Orvane::Launcher::ResumePadInput();
    // Still held from the dialog: neither the button nor the direction fires, nor repeats.
    EXPECT_EQ(PollAt(30), Commands{});
    EXPECT_EQ(PollAt(1000), Commands{});
    pad.Button(SDL_CONTROLLER_BUTTON_A, false);
    pad.Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
    EXPECT_EQ(PollAt(1010), Commands{});
    pad.Button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(PollAt(1020), Commands{PadCommand::Confirm});
}

TEST_F(LauncherPadTest, NothingBeforeStartAndStopForgetsEverything) {
    auto& pad = AddPad();
    PollAt(0);
    pad.Button(SDL_CONTROLLER_BUTTON_A, true);
    fake_now = 10 * Ms;
    Orvane::Launcher::PollPadInput(true);
    Orvane::Launcher::SuspendPadInput();
    Orvane::Launcher::StopPadInput();
    EXPECT_EQ(Orvane::Launcher::OpenPadCount(), 0u);
    EXPECT_EQ(Orvane::Launcher::NextPadCommand(), std::nullopt);
    pads.clear(); // SDL's joysticks went with the subsystem
    Orvane::Launcher::StartPadInput();
    AddPad().Button(SDL_CONTROLLER_BUTTON_A, true);
    // Not suspended any more, the queue is empty and the held button is a new press.
    EXPECT_EQ(PollAt(20), Commands{PadCommand::Confirm});
}

} // namespace
