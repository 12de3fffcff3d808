/*
 * Runs the player control hooks on a synthetic game and checks what passes between the game's
 * memory and the settings. The fixture lays recorders down as the game's two functions and
 * installs the hooks over them; tests then poke factors or a control type, call a function through
 * its hooked entry and read back memory, settings or log. Settings and menu state outlive a single
 * test, so setup gives known settings and teardown clears the menus. One test skips the entry and
 * calls the handler directly while other threads change the settings.
 */
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/menus/episode_menu.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/menus/player_control.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/synthetic_game.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

using namespace Orvane;
using OrvaneTest::CallRecord;
using OrvaneTest::CallSetup;
using OrvaneTest::SyntheticGame;

// Addresses in the game's memory, reached through game.Bytes: the two factors are floats, the
// control type a 32-bit number.
constexpr std::uint64_t CameraFactor = 0x1F2CAC8;
constexpr std::uint64_t MotionFactor = 0x1F2CACC;
constexpr std::uint64_t ControlType = 0x1F2CAB8;

class PlayerControlTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Settings::Change([](Settings::Values& v) {
            v.camera_sensitivity = 150;
            v.motion_sensitivity = 100;
            v.control_type = 1;
        });
        // Both functions must be in place before Install, which refuses a game whose bytes differ
        // from the expected ones.
        game.RecordingFunction(PlayerControl::Controls, &controls);
        // The values function's r14 prologue, undone, then its recorder.
        game.RecordingFunction(Hooks::Prologue(Recorder), &values);
        std::uint8_t* place = game.Bytes(PlayerControl::KeepValues.address);
        std::memcpy(place, PlayerControl::KeepValues.expected.data(), 6);
        const std::uint8_t undo[] = {0x41, 0x5E, 0x5D, 0xE9};
        std::memcpy(place + 6, undo, 4);
        // A relative jump counts from the end of its own instruction: 6 prologue bytes, 4 undo
        // bytes and 4 for the distance make 14.
        const auto rel =
            static_cast<std::int32_t>(Recorder - (PlayerControl::KeepValues.address + 14));
        std::memcpy(place + 10, &rel, 4);
        ASSERT_TRUE(PlayerControl::Install(game.Base(), game.Generator(), Hooks::StubCapacity));
        std::memset(player, 0, sizeof(player));
    }
    void TearDown() override {
        MenuText::SetGame(nullptr);
        EpisodeMenu::ResetForTests();
        LoggedTest::TearDown();
    }
    template <typename T>
    void Poke(std::uint64_t address, T value) {
        std::memcpy(game.Bytes(address), &value, sizeof(T));
    }
    float Factor(std::uint64_t address) {
        float f;
        std::memcpy(&f, game.Bytes(address), 4);
        return f;
    }
    void Controls(std::uint32_t state) {
        std::memcpy(player + 0x5540, &state, 4);
        CallSetup s{};
        s.target = PlayerControl::Controls.address;
        s.arguments[0] = reinterpret_cast<std::uint64_t>(player);
        game.Call(s);
    }
    void Values() {
        CallSetup s{};
        s.target = PlayerControl::KeepValues.address;
        game.Call(s);
    }

    static constexpr std::uint64_t Recorder = 0x1D10000;
    SyntheticGame game;
    CallRecord controls{}, values{};
    std::uint8_t player[0x5600];
};

TEST_F(PlayerControlTest, TheSettingsWinOnEveryCallAndANewControlTypeIsStoredOnce) {
    Poke(CameraFactor, 0.3f);
    Poke<std::uint32_t>(ControlType, 1);
    Controls(1);
    EXPECT_EQ(controls.calls, 1u);
    EXPECT_FLOAT_EQ(Factor(CameraFactor), 1.5f);
    EXPECT_FLOAT_EQ(Factor(MotionFactor), 1.0f);
    Poke(CameraFactor, 0.3f);
    // The poked 0.3 plays the game overwriting the factor; a hook that wrote just once, or on a
    // settings change, would leave 0.3 here.
    Controls(1);
    EXPECT_FLOAT_EQ(Factor(CameraFactor), 1.5f) << "written on every call";

    Poke<std::uint32_t>(ControlType, 3);
    Controls(2);
    EXPECT_EQ(Settings::Get().control_type, 3u);
    // Type 5 and a player state of 3 are ignored.
    Poke<std::uint32_t>(ControlType, 5);
    Controls(0);
    EXPECT_EQ(Settings::Get().control_type, 3u);
    Poke<std::uint32_t>(ControlType, 4);
    Controls(3);
    EXPECT_EQ(Settings::Get().control_type, 3u);
    // The episode select learns the player was in control.
    EpisodeMenu::OnDebugPrint(0, nullptr, 0);
    EXPECT_FALSE(EpisodeMenu::ScreenUp(Catcher::GameFrameCount()));
}

// The game's thread stores a new control type while other writers change another value:
// neither undoes the other. The file cannot be written (a pipe stands in its place), so each
// change is over in moments and the writers meet often; the changes are in effect all the same.
TEST_F(PlayerControlTest, ANewControlTypeKeepsWhatOthersChangedMeanwhile) {
    constexpr std::uint32_t Rounds = 1000;
    constexpr std::uint32_t Writers = 2;
    Settings::Change([](Settings::Values& v) { v.frame_rate = 0; });
    // Every failed write says so; thousands of those lines say nothing here.
    Common::Log::UpdateLogLevels("Config:Critical");
    const std::filesystem::path file = Settings::Path();
    const std::filesystem::path kept = file.string() + ".test-kept";
    std::filesystem::rename(file, kept);
    ASSERT_TRUE(::Test::MakeFifo(file));
    Hooks::Arguments registers{};
    // OnControls takes the player from rdi, the first argument register. The player is all zero,
    // so its state is 0.
    registers.rdi = reinterpret_cast<std::uint64_t>(player);
    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> changes{0};
    std::vector<std::thread> writers;
    for (std::uint32_t w = 0; w < Writers; ++w) {
        writers.emplace_back([&] {
            while (!done.load()) {
                // Each change builds on the one before: one undone lowers the count for good.
                Settings::Change([](Settings::Values& v) { ++v.frame_rate; });
                changes.fetch_add(1);
                std::this_thread::yield();
            }
        });
    }
    // Both writers at work before the game's thread starts.
    while (changes.load() < 100 * Writers) {
        std::this_thread::yield();
    }
    for (std::uint32_t i = 0; i < Rounds; ++i) {
        // Types alternate 1, 2, 1, 2 and the setting starts at 1, so from the second round on
        // there is a new type to store.
        Poke<std::uint32_t>(ControlType, 1 + i % 2);
        PlayerControl::OnControls(0, &registers, 0);
    }
    done = true;
    // Join before the checks: destroying a thread that is still joinable ends the program, and the
    // count is final once both writers have stopped.
    for (std::thread& writer : writers) {
        writer.join();
    }
    std::filesystem::remove(file);
    std::filesystem::rename(kept, file);
    // The writers raise frame_rate and changes together from 0; a stale copy of the settings
    // written back over an increment would leave frame_rate below the count.
    EXPECT_EQ(Settings::Get().frame_rate, changes.load()) << "changes were undone";
    EXPECT_EQ(Settings::Get().control_type, 1 + (Rounds - 1) % 2);
}

TEST_F(PlayerControlTest, TheSystemPagesValuesComeBackAsEvenPercentages) {
    // 73 percent goes to the even 74, and values outside 0 to 200 are brought to the nearer end.
    EXPECT_EQ(PlayerControl::Percent(0.73f), 74u);
    EXPECT_EQ(PlayerControl::Percent(2.7f), 200u);
    EXPECT_EQ(PlayerControl::Percent(-0.5f), 0u);
    EXPECT_EQ(PlayerControl::Percent(1.0f), 100u);

    // Only the motion factor changed: both stored once.
    Poke(CameraFactor, 1.5f);
    Poke(MotionFactor, 0.73f);
    Values();
    EXPECT_EQ(values.calls, 1u);
    EXPECT_EQ(Settings::Get().camera_sensitivity, 150u);
    EXPECT_EQ(Settings::Get().motion_sensitivity, 74u);
    // Leaving the pages without a change stores nothing.
    Settings::Change([](Settings::Values& v) { v.motion_sensitivity = 10; });
    // The factors have not been poked since the last call, so 10 must survive although it does not
    // match them.
    Values();
    EXPECT_EQ(Settings::Get().motion_sensitivity, 10u);
    // And the game gets the new value back.
    Controls(0);
    EXPECT_FLOAT_EQ(Factor(MotionFactor), 0.74f);
}

TEST(PlayerControlLow, NeedsAPositiveMaximumAndValue) {
    // With a maximum of 100 and a share of 0.25 the limit is 25: 20 is low, 30 is not. A value of
    // 0 is under the limit but does not count as low.
    EXPECT_TRUE(PlayerControl::Low(100, 0.25f, 20));
    EXPECT_FALSE(PlayerControl::Low(100, 0.25f, 30));
    EXPECT_FALSE(PlayerControl::Low(0, 0.25f, 20));
    EXPECT_FALSE(PlayerControl::Low(100, 0.25f, 0));
    EXPECT_FALSE(PlayerControl::Low(-5, 0.25f, 20));
}

TEST_F(PlayerControlTest, OtherCodeIsLogged) {
    SyntheticGame other;
    // The controls are checked first and a mismatch ends the installation, so no line about the
    // System pages may appear yet.
    EXPECT_FALSE(PlayerControl::Install(other.Base(), other.Generator(), Hooks::StubCapacity));
    EXPECT_TRUE(LoggedContains("Orvane: the player's controls are not the expected code"));
    EXPECT_FALSE(LoggedContains("System pages"));
    SyntheticGame only_controls;
    // With the controls in place, the installation gets as far as the values function and fails
    // there.
    only_controls.RecordingFunction(PlayerControl::Controls, &controls);
    EXPECT_FALSE(PlayerControl::Install(only_controls.Base(), only_controls.Generator(),
                                        Hooks::StubCapacity));
    EXPECT_TRUE(LoggedContains("Orvane: the System pages' values are not the expected code"));
}

} // namespace
