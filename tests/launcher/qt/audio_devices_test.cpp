/*
 * Checks the list of output devices the launcher offers, and how the chosen names are read from
 * and written to the settings. The device tests compare the choices with what OpenAL and SDL
 * report under fake drivers, or with a pair of lambdas that stand in for OpenAL. Settings, the
 * OpenAL source and the lambdas' variables are shared by the whole process, so each test has to
 * leave them as the next one expects.
 */
#include "launcher/qt/audio_devices.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "core/emulator_settings.h"

namespace {

using namespace Orvane::Launcher;
using List = std::vector<std::string>;

class AudioDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // OpenAL Soft's null driver and SDL's dummy driver: the same devices on every machine.
        setenv("ALSOFT_DRIVERS", "null", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        EmulatorSettingsImpl::GetInstance()->ResetToDefaults();
    }
    void TearDown() override {
        // The source set by a test outlives it, so it is taken out here, even after a failed
        // assertion.
        SetOpenALSource(nullptr);
        EmulatorSettingsImpl::GetInstance()->ResetToDefaults();
    }
};

TEST_F(AudioDevicesTest, DefaultFirstThenTheDevicesThenEachMissingCurrentNameOnce) {
    const List openal = OpenALDeviceNames();
    ASSERT_FALSE(openal.empty());
    List expected{DefaultDevice};
    expected.insert(expected.end(), openal.begin(), openal.end());
    EXPECT_EQ(OutputDeviceChoices(true, {DefaultDevice, DefaultDevice}), expected);
    // A vanished device ends the list, once for both choices.
    List vanished = expected;
    vanished.push_back("Gone");
    EXPECT_EQ(OutputDeviceChoices(true, {"Gone", "Gone"}), vanished);
    vanished.push_back("Also gone");
    EXPECT_EQ(OutputDeviceChoices(true, {"Gone", "Also gone"}), vanished);
    // A device that is listed is not added again.
    EXPECT_EQ(OutputDeviceChoices(true, {openal[0], DefaultDevice}), expected);
    // SDL's dummy driver: "Default Device" and whatever it lists, no empty names.
    const List sdl = OutputDeviceChoices(false, {"Gone", DefaultDevice});
    // Two is the least possible: the default name in front and the missing "Gone" at the end.
    ASSERT_GE(sdl.size(), 2u);
    EXPECT_EQ(sdl.front(), DefaultDevice);
    EXPECT_EQ(sdl.back(), "Gone");
    EXPECT_EQ(std::count(sdl.begin(), sdl.end(), std::string{}), 0);
}

// The lambdas below capture nothing, so what they answer and what they were asked for is kept at
// namespace scope.
const char* names_given = nullptr;
int asked_for = 0;
bool has_enumeration = true;
bool has_all = true;

TEST_F(AudioDevicesTest, OpenALWithoutEnumerationOffersOnlyTheDefaultAndTheCurrentNames) {
    static const OpenALSource source{[](const char* name) {
                                         return std::strcmp(name, "ALC_ENUMERATION_EXT") == 0
                                                    ? has_enumeration
                                                    : has_all;
                                     },
                                     [](int specifier) {
                                         asked_for = specifier;
                                         return names_given;
                                     }};
    SetOpenALSource(&source);
    // The literal adds its own terminator, so "Two" is followed by two zero bytes; the empty name
    // between them ends the list.
    names_given = "One\0Two\0";
    EXPECT_EQ(OpenALDeviceNames(), (List{"One", "Two"}));
    EXPECT_EQ(asked_for, 0x1013);
    // Without the second extension the names are still listed, but through another specifier.
    has_all = false;
    EXPECT_EQ(OpenALDeviceNames(), (List{"One", "Two"}));
    EXPECT_EQ(asked_for, 0x1005);
    names_given = nullptr;
    EXPECT_TRUE(OpenALDeviceNames().empty());
    has_enumeration = false;
    // A name is on offer again, so "One" staying out of the choices is due to the missing
    // extension alone.
    names_given = "One\0";
    EXPECT_EQ(OutputDeviceChoices(true, {DefaultDevice, "Pad"}), (List{DefaultDevice, "Pad"}));
    has_enumeration = true;
    has_all = true;
}

TEST_F(AudioDevicesTest, StoringTouchesOnlyTheChosenBackEndsUserValues) {
    auto settings = EmulatorSettingsImpl::GetInstance();
    settings->audio.sdl_main_output_device.value = "Old main";
    // Set apart from the user value, so the test can show that storing "Main" does not replace it.
    settings->audio.openal_main_output_device.game_specific_value = "Game";
    EXPECT_FALSE(UsesOpenAL());
    settings->audio.audio_backend.value = 1;
    EXPECT_TRUE(UsesOpenAL());
    SetOutputDevices(true, {"Main", "Speaker"});
    EXPECT_EQ(settings->audio.openal_main_output_device.value, "Main");
    EXPECT_EQ(settings->audio.openal_padSpk_output_device.value, "Speaker");
    EXPECT_EQ(settings->audio.sdl_main_output_device.value, "Old main");
    EXPECT_EQ(settings->audio.sdl_padSpk_output_device.value, DefaultDevice);
    // Read through the store's mode: the game value first.
    EXPECT_EQ(CurrentOutputDevices(true), (DevicePair{"Game", "Speaker"}));
    // In this mode neither the stored nor the game value is read, although both are still set.
    settings->config_mode = ConfigMode::Clean;
    EXPECT_EQ(CurrentOutputDevices(true), (DevicePair{DefaultDevice, DefaultDevice}));
    settings->config_mode = ConfigMode::Normal;
}

} // namespace
