/*
 * Feeds old TOML settings through TransferSettings and TransferString and checks what ends up in
 * the settings store. The text goes into config.toml first and a store then reads it; the helper
 * builds a new store per text, so values cannot leak from one case to the next. The tests go from
 * a complete old file, through missing, mistyped and competing keys, to files that do not parse or
 * exist and the transfer of a single string.
 */
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <toml.hpp>

#include "core/settings_test_support.h"

namespace {

using nlohmann::json;

class ConfigMigration : public SettingsTest::UserRootTest {
protected:
    // Migrates `text` into a fresh store.
    std::shared_ptr<EmulatorSettingsImpl> Migrate(std::string_view text, bool expected = true) {
        Write("config.toml", text);
        auto store = std::make_shared<EmulatorSettingsImpl>();
        EXPECT_EQ(store->TransferSettings(), expected) << text;
        return store;
    }
};

TEST_F(ConfigMigration, LegacyFileRoundTrip) {
    std::filesystem::copy_file(DataFile("legacy_config.toml"), Path("config.toml"));
    // Kept for the comparison at the end: migration reads the old file and must leave its text as
    // it was.
    const std::string before = Read("config.toml");
    ASSERT_TRUE(settings->TransferSettings());
    const EmulatorSettingsImpl& s = *settings;

    EXPECT_EQ(s.general.volume_slider.value, 80);
    EXPECT_TRUE(s.general.neo_mode.value);
    EXPECT_FALSE(s.general.dev_kit_mode.value);
    EXPECT_TRUE(s.general.trophy_popup_disabled.value);
    EXPECT_EQ(s.general.trophy_notification_duration.value, 3.5);
    EXPECT_TRUE(s.general.show_splash.value);
    EXPECT_EQ(s.general.trophy_notification_side.value, "left");
    EXPECT_TRUE(s.network.connected_to_network.value);
    EXPECT_EQ(s.general.font_dir.value, "/home/player/fonts");
    EXPECT_TRUE(s.log.append.value);
    EXPECT_FALSE(s.log.enable.value); // "Debug" / "logEnabled" comes later
    EXPECT_EQ(s.log.filter.value, "*:Warning");
    EXPECT_EQ(s.log.max_skip_duration.value, 2000u);
    EXPECT_TRUE(s.log.separate.value);
    EXPECT_EQ(s.log.size_limit.value, 4194304u);
    EXPECT_FALSE(s.log.skip_duplicate.value); // "General" / "isIdenticalLogGrouped"
    EXPECT_FALSE(s.log.sync.value);           // "logType" is "async"
    EXPECT_TRUE(s.debug.debug_dump.value);
    EXPECT_TRUE(s.general.show_fps_counter.value);
    EXPECT_EQ(s.input.cursor_state.value, 2);
    EXPECT_EQ(s.input.cursor_hide_timeout.value, 9);
    EXPECT_TRUE(s.input.use_special_pad.value);
    EXPECT_EQ(s.input.special_pad_class.value, 3);
    EXPECT_FALSE(s.input.motion_controls_enabled.value);
    EXPECT_TRUE(s.input.gyro_swap_yaw_roll.value);
    EXPECT_TRUE(s.input.gyro_invert_yaw.value);
    EXPECT_FALSE(s.input.gyro_invert_x.value);
    EXPECT_TRUE(s.input.gyro_invert_roll.value);
    EXPECT_FALSE(s.input.use_unified_input_config.value);
    EXPECT_TRUE(s.input.background_controller_input.value);
    EXPECT_TRUE(s.input.ime_accessibility_enabled.value);
    EXPECT_TRUE(s.input.ime_url_mail_short_panel.value);
    EXPECT_EQ(s.input.usb_device_backend.value, 1);
    EXPECT_EQ(s.audio.sdl_mic_device.value, "None");
    EXPECT_EQ(s.audio.sdl_main_output_device.value, "Headphones");
    EXPECT_EQ(s.audio.sdl_padSpk_output_device.value, "Default Device");
    EXPECT_EQ(s.gpu.internal_screen_width.value, 1920u);
    EXPECT_EQ(s.gpu.internal_screen_height.value, 1080u);
    EXPECT_EQ(s.gpu.vblank_frequency.value, 120u);
    EXPECT_EQ(s.vulkan.gpu_id.value, 1);
    EXPECT_TRUE(s.vulkan.vkvalidation_enabled.value);
    EXPECT_FALSE(s.vulkan.vkvalidation_core_enabled.value);
    EXPECT_TRUE(s.vulkan.vkvalidation_sync_enabled.value);
    EXPECT_TRUE(s.vulkan.vkvalidation_gpu_enabled.value);
    EXPECT_TRUE(s.vulkan.vkcrash_diagnostic_enabled.value);
    EXPECT_TRUE(s.vulkan.vkhost_markers.value);
    EXPECT_EQ(s.general.console_language.value, 2);
    EXPECT_EQ(s.general.install_dirs.value,
              (std::vector<GameInstallDir>{
                  {"/games/quillon", true}, {"/mnt/other", false}, {"/media/usb", true}}));
    EXPECT_EQ(s.general.addon_install_dir.value, "/games/addons");
    // Keys that no row reads keep their defaults.
    EXPECT_EQ(s.network.p2p_port.value, 3658);
    EXPECT_EQ(s.audio.openal_main_output_device.value, "Default Device");

    // Migrated values are the run's defaults too; the folder lists are user values only.
    EXPECT_EQ(s.general.volume_slider.Get(ConfigMode::Clean), 80);
    EXPECT_TRUE(s.general.install_dirs.default_value.empty());
    EXPECT_EQ(Read("config.toml"), before);
}

TEST_F(ConfigMigration, RowRules) {
    struct Case {
        const char* text;
        std::function<void(const EmulatorSettingsImpl&)> check;
    };
    // A [General] table settles sync even when it is empty: without logType sync becomes true over
    // the false in [Log], and upper-case SYNC gives false. In the text without [General] the false
    // from [Log] counts. For filter, a string in [General] wins over [Log], but the number 3 is
    // ignored and "a" stays. The integer 6 is taken as a duration of 6.0, while a quoted 80, a
    // number beyond 32 bits and a negative frequency leave the defaults 100 and 60.
    const Case cases[] = {
        {"", [](const auto& s) { EXPECT_EQ(s.general.volume_slider.value, 100); }},
        {"[General]\n[Log]\nsync = false\n", [](const auto& s) { EXPECT_TRUE(s.log.sync.value); }},
        {"[General]\nlogType = \"SYNC\"\n", [](const auto& s) { EXPECT_FALSE(s.log.sync.value); }},
        {"[Log]\nsync = false\n", [](const auto& s) { EXPECT_FALSE(s.log.sync.value); }},
        {"[General]\ntrophyNotificationDuration = 6\n",
         [](const auto& s) { EXPECT_EQ(s.general.trophy_notification_duration.value, 6.0); }},
        {"[General]\nvolumeSlider = \"80\"\n",
         [](const auto& s) { EXPECT_EQ(s.general.volume_slider.value, 100); }},
        {"[General]\nvolumeSlider = 5000000000\n", // refused, not wrapped
         [](const auto& s) { EXPECT_EQ(s.general.volume_slider.value, 100); }},
        {"[GPU]\nvblankFrequency = -1\n",
         [](const auto& s) { EXPECT_EQ(s.gpu.vblank_frequency.value, 60u); }},
        {"[Log]\nfilter = \"a\"\n[General]\nlogFilter = \"b\"\n",
         [](const auto& s) { EXPECT_EQ(s.log.filter.value, "b"); }},
        {"[Log]\nfilter = \"a\"\n[General]\nlogFilter = 3\n",
         [](const auto& s) { EXPECT_EQ(s.log.filter.value, "a"); }},
        {"General = 5\n[Log]\nappend = true\n",
         [](const auto& s) {
             // General is a number here, not a table. Its settings keep their defaults, and the
             // mismatch must not stop the [Log] table after it from being read.
             EXPECT_TRUE(s.log.append.value);
             EXPECT_EQ(s.general.volume_slider.value, 100);
         }},
        {"[GUI]\naddonInstallDir = \"\"\n",
         [](const auto& s) { EXPECT_EQ(s.general.addon_install_dir.value, ""); }},
        {"[GUI]\ninstallDirs = [\"/a\", 5]\n",
         [](const auto& s) { EXPECT_TRUE(s.general.install_dirs.value.empty()); }},
        {"[GUI]\ninstallDirs = [\"/a\", \"/b\"]\ninstallDirsEnabled = [false, 1]\n",
         [](const auto& s) {
             // The 1 is not a boolean, so the whole flag list is dropped, including the valid
             // false for the first folder, and both folders end up enabled. A wrong entry in
             // installDirs itself empties the folder list instead.
             EXPECT_EQ(s.general.install_dirs.value,
                       (std::vector<GameInstallDir>{{"/a", true}, {"/b", true}}));
         }},
        {"GUI = 5\n[Settings]\nconsoleLanguage = 3\n",
         [](const auto& s) { EXPECT_EQ(s.general.console_language.value, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        c.check(*Migrate(c.text));
    }
    EXPECT_NE(LogText().find("Failed to transfer install directories: "), std::string::npos);
}

TEST_F(ConfigMigration, UnreadableFileChangesNothing) {
    // An unclosed table header and a key without a value: both are TOML syntax errors, so there is
    // no parsed table to take settings from.
    for (const char* text : {"[General\n", "volume = \n"}) {
        // Capture starts before the migration because the message goes to standard output, and
        // ends before the checks so that a failed check can still print.
        testing::internal::CaptureStdout();
        const auto store = Migrate(text, false);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Got exception trying to load config file. Exception: "),
                  std::string::npos)
            << out;
        EXPECT_EQ(json(store->general), json(GeneralSettings{}));
    }
    // The loop left its last text on disk; with that removed, the next call meets a missing file,
    // which also reports failure.
    std::filesystem::remove(Path("config.toml"));
    EXPECT_FALSE(settings->TransferSettings());
}

TEST_F(ConfigMigration, TransferString) {
    std::istringstream text("a = \"text\"\nb = 3\n");
    const toml::value table = toml::parse(text, "test.toml");
    // The three layers hold different texts, so the checks can tell what a transfer does to each:
    // the default and the user value take the new text and the game's value is cleared.
    Setting<std::string> setting{"def"};
    setting.value = "user";
    setting.game_specific_value = "game";
    EmulatorSettingsImpl::TransferString(setting, table, "a");
    EXPECT_EQ(setting.default_value, "text");
    EXPECT_EQ(setting.value, "text");
    EXPECT_FALSE(setting.game_specific_value.has_value());
    // One key holds an integer, the other does not exist. The default is "text" by now as well, so
    // a fallback to the default gives the same result.
    for (const char* key : {"b", "missing"}) {
        EmulatorSettingsImpl::TransferString(setting, table, key);
        EXPECT_EQ(setting.value, "text") << key;
    }
    Setting<std::string> fresh{"def"};
    fresh.value = "user";
    // The number 5 stands where a table is expected, so no key can be looked up. The user value
    // does not survive this: it goes back to the default "def".
    EmulatorSettingsImpl::TransferString(fresh, toml::value(5), "a");
    EXPECT_EQ(fresh.value, "def");
}

} // namespace
