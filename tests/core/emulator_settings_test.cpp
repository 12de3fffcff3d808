#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/logging/log_setup.h"
#include "core/emulator_settings.h"

namespace {

using nlohmann::json;

TEST(SettingsStore, InstanceIsSharedAndReplaceable) {
    const auto first = EmulatorSettingsImpl::GetInstance();
    EXPECT_EQ(first, EmulatorSettingsImpl::GetInstance());

    auto replacement = std::make_shared<EmulatorSettingsImpl>();
    EmulatorSettingsImpl::SetInstance(replacement);
    EXPECT_EQ(EmulatorSettingsImpl::GetInstance(), replacement);
    EmulatorSettingsImpl::SetInstance(first);
}

TEST(SettingsStore, ModeSelectsTheLayer) {
    Setting<int> volume{100};
    volume.value = 50;
    volume.game_specific_value = 80;
    const std::pair<ConfigMode, int> cases[] = {
        {ConfigMode::Normal, 80},
        {ConfigMode::Global, 50},
        {ConfigMode::Clean, 100},
        {static_cast<ConfigMode>(7), 50}, // unknown modes read like Global
    };
    for (const auto& [mode, expected] : cases) {
        EXPECT_EQ(volume.Get(mode), expected) << static_cast<int>(mode);
    }
    EXPECT_EQ(volume.GameOrUserValue(), 80);

    volume.game_specific_value.reset();
    EXPECT_EQ(volume.Get(ConfigMode::Normal), 50);
    EXPECT_EQ(volume.GameOrUserValue(), 50);

    Setting<std::string> side{"right"};
    side.game_specific_value = "left";
    EXPECT_EQ(side.Get(ConfigMode::Normal), "left");
    EXPECT_EQ(side.Get(ConfigMode::Clean), "right");

    // Copies carry all three layers.
    const Setting<std::string> copy = side;
    EXPECT_EQ(copy.Get(ConfigMode::Normal), "left");
}

TEST(SettingsStore, FreshGroupsHoldTheDefaults) {
    const EmulatorSettingsImpl store;
    const json general = store.general;
    EXPECT_EQ(general.at("install_dirs"), json::array());
    for (const char* key : {"addon_install_dir", "home_dir", "font_dir", "game_directory"}) {
        EXPECT_EQ(general.at(key), "") << key;
    }
    EXPECT_EQ(general.at("volume_slider"), 100);
    EXPECT_TRUE(general.at("trophy_notification_duration").is_number_float());
    EXPECT_EQ(general.at("trophy_notification_duration"), 6.0);
    EXPECT_EQ(general.at("trophy_notification_side"), "right");
    EXPECT_EQ(general.at("trophy_key"), "");
    EXPECT_EQ(general.at("update_host"), "https://api.github.com");
    EXPECT_EQ(general.at("update_public_key").get<std::string>().size(), 64u);

    const std::pair<json, std::size_t> groups[] = {
        {store.general, 24}, {store.network, 9}, {store.log, 9}, {store.debug, 3},
        {store.input, 21},   {store.audio, 9},   {store.gpu, 9}, {store.vulkan, 7},
    };
    std::size_t total = 0;
    for (const auto& [group, count] : groups) {
        EXPECT_EQ(group.size(), count) << group.dump();
        total += group.size();
    }
    EXPECT_EQ(total, 91u);
    // No trophy page is built in.
    EXPECT_EQ(json(store.network).at("vosnet_trophies_page"), "");

    // Kinds as the file shows them.
    const json log = store.log;
    EXPECT_TRUE(log.at("size_limit").is_number_unsigned());
    EXPECT_EQ(log.at("size_limit"), 104857600u);
    EXPECT_TRUE(json(store.input).at("camera_id").is_number_integer());
    EXPECT_EQ(json(store.network)
                  .at("vosnet_server")
                  .get<std::string>()
                  .substr(json(store.network).at("vosnet_server").get<std::string>().rfind(':')),
              ":31313");
}

TEST(SettingsStore, GroupWriterWritesUserValuesOnly) {
    EmulatorSettingsImpl store;
    store.general.install_dirs.value = {{"/games/a", false}};
    store.general.volume_slider.value = 40;
    store.general.volume_slider.game_specific_value = 90;
    const json general = store.general;
    EXPECT_EQ(general.at("install_dirs"), json::parse(R"([{"enabled":false,"path":"/games/a"}])"));
    EXPECT_EQ(general.at("volume_slider"), 40);
}

TEST(SettingsStore, GroupReaderRules) {
    struct Case {
        const char* key;
        json value;
        bool accepted;
        json stored; // the user value afterwards, as JSON
    };
    const Case cases[] = {
        {"p2p_port", 3658.9, true, 3658},
        {"p2p_port", -2.9, true, -2},
        {"p2p_port", true, true, 1},
        {"p2p_port", 2147483648u, false, 3658}, // out of range: refused, not wrapped
        {"p2p_port", -2147483648LL, true, -2147483648LL},
        {"p2p_port", 1e12, false, 3658},
        {"p2p_port", "4000", false, 3658},
        {"enable_upnp", 1, false, true},
        {"enable_upnp", false, true, false},
        {"vosnet_server", 5, false, json(NetworkSettings{}).at("vosnet_server")},
    };
    for (const Case& c : cases) {
        NetworkSettings group;
        json object = group;
        object[c.key] = c.value;
        if (c.accepted) {
            EXPECT_NO_THROW(from_json(object, group)) << c.key << " " << c.value;
        } else {
            EXPECT_THROW(from_json(object, group), json::exception) << c.key << " " << c.value;
            group = NetworkSettings{};
        }
        EXPECT_EQ(json(group).at(c.key), c.stored) << c.key << " " << c.value;
    }

    // Unsigned and 64-bit keys, and double.
    LogSettings log;
    json object = log;
    object["max_skip_duration"] = -1;
    EXPECT_THROW(from_json(object, log), json::exception);
    object["max_skip_duration"] = 4294967295u;
    object["size_limit"] = 18446744073709551615u;
    EXPECT_NO_THROW(from_json(object, log));
    EXPECT_EQ(log.max_skip_duration.value, 4294967295u);
    EXPECT_EQ(log.size_limit.value, 18446744073709551615u);

    GeneralSettings general;
    json g = general;
    g["trophy_notification_duration"] = true;
    EXPECT_THROW(from_json(g, general), json::exception);
    g["trophy_notification_duration"] = 3;
    g["install_dirs"] = json::parse(R"([{"path":"/a","enabled":true,"extra":1}])");
    EXPECT_NO_THROW(from_json(g, general));
    EXPECT_EQ(general.trophy_notification_duration.value, 3.0);
    EXPECT_EQ(general.install_dirs.value, (std::vector<GameInstallDir>{{"/a", true}}));
    g["install_dirs"] = json::parse(R"([{"path":"/a"}])");
    EXPECT_THROW(from_json(g, general), json::out_of_range);

    // A missing key is an error: callers merge over the JSON form first.
    json partial = GPUSettings{};
    partial.erase("vblank_frequency");
    GPUSettings gpu;
    EXPECT_THROW(from_json(partial, gpu), json::out_of_range);
}

TEST(SettingsStore, ReaderKeepsDefaultsAndGameValues) {
    GeneralSettings general;
    general.volume_slider.game_specific_value = 70;
    json object = general;
    object["volume_slider"] = 30;
    from_json(object, general);
    EXPECT_EQ(general.volume_slider.value, 30);
    EXPECT_EQ(general.volume_slider.default_value, 100);
    EXPECT_EQ(*general.volume_slider.game_specific_value, 70);
}

TEST(SettingsStore, GameInstallDirList) {
    EmulatorSettingsImpl store;
    EXPECT_TRUE(store.AddGameInstallDir("/games/a", false));
    EXPECT_TRUE(store.AddGameInstallDir("/games/b"));
    EXPECT_FALSE(store.AddGameInstallDir("/games/a", true));
    EXPECT_TRUE(store.AddGameInstallDir("/games/a/")); // no normalisation
    EXPECT_EQ(store.GetAllGameInstallDirs(),
              (std::vector<GameInstallDir>{
                  {"/games/a", false}, {"/games/b", true}, {"/games/a/", true}}));
    EXPECT_EQ(store.GetGameInstallDirs(),
              (std::vector<std::filesystem::path>{"/games/b", "/games/a/"}));
    EXPECT_EQ(store.GetGameInstallDirsEnabled(), (std::vector<bool>{false, true, true}));

    store.RemoveGameInstallDir("/games/x");
    store.SetGameInstallDirEnabled("/games/x", false);
    EXPECT_EQ(store.GetAllGameInstallDirs().size(), 3u);

    store.RemoveGameInstallDir("/games/b");
    store.SetGameInstallDirEnabled("/games/a/", false);
    EXPECT_TRUE(store.GetGameInstallDirs().empty());
    EXPECT_EQ(store.GetAllGameInstallDirs().size(), 2u);

    store.SetGameInstallDirs({"/c", "/d"});
    EXPECT_EQ(store.GetGameInstallDirsEnabled(), (std::vector<bool>{true, true}));

    store.SetFontDir("/fonts");
    store.SetAddonInstallDir("/addons");
    store.config_mode = ConfigMode::Clean; // the folder accessors ignore the mode
    EXPECT_EQ(store.GetFontDir(), "/fonts");
    EXPECT_EQ(store.GetAddonInstallDir(), "/addons");
}

TEST(SettingsStore, ResetKeepsModeAndRunSwitches) {
    EmulatorSettingsImpl store;
    store.general.volume_slider.value = 10;
    store.general.volume_slider.game_specific_value = 20;
    store.config_mode = ConfigMode::Clean;
    store.vosnet_disabled_this_run = true;
    store.ResetToDefaults();
    EXPECT_EQ(store.general.volume_slider.value, 100);
    EXPECT_FALSE(store.general.volume_slider.game_specific_value.has_value());
    EXPECT_EQ(store.config_mode, ConfigMode::Clean);
    EXPECT_TRUE(store.vosnet_disabled_this_run);
}

TEST(SettingsStore, ShowFpsForThisRunOnly) {
    EmulatorSettingsImpl store;
    EXPECT_FALSE(store.ShowFpsCounter());
    store.show_fps_this_run = true;
    EXPECT_TRUE(store.ShowFpsCounter());
    EXPECT_FALSE(store.general.show_fps_counter.value);
    EXPECT_EQ(json(store.general).at("show_fps_counter"), false);
}

TEST(SettingsStore, VolumeIsSafeToChangeWhileRead) {
    // Readers on other threads see only values that were written (run under TSan to see the
    // race that plain members would have).
    EmulatorSettingsImpl store;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const int v = store.general.volume_slider.Get(ConfigMode::Normal);
            ASSERT_TRUE(v == 100 || (v >= 0 && v <= 500 && v % 10 == 0)) << v;
        }
    });
    for (int i = 0; i < 20000; ++i) {
        store.general.volume_slider.value = (i % 50) * 10;
        if (i % 3 == 0) {
            store.general.volume_slider.game_specific_value = (i % 7) * 10;
        } else {
            store.general.volume_slider.game_specific_value.reset();
        }
    }
    stop = true;
    reader.join();
}

TEST(SettingsStore, LogSetUpReadsTheLogGroupThroughTheMode) {
    auto store = std::make_shared<EmulatorSettingsImpl>();
    const auto previous = EmulatorSettingsImpl::GetInstance();
    EmulatorSettingsImpl::SetInstance(store);
    EmulatorSettingsImpl::InstallLogSettingsSource();

    store->log.filter.value = "*:Info";
    store->log.filter.game_specific_value = "*:Error";
    store->log.size_limit.value = 4194304;
    store->log.sync.value = false;
    EXPECT_EQ(Common::Log::CurrentSettings().filter, "*:Error");
    EXPECT_EQ(Common::Log::CurrentSettings().size_limit, 4194304u);
    EXPECT_FALSE(Common::Log::CurrentSettings().sync);
    store->config_mode = ConfigMode::Global;
    EXPECT_EQ(Common::Log::CurrentSettings().filter, "*:Info");
    store->config_mode = ConfigMode::Clean;
    EXPECT_EQ(Common::Log::CurrentSettings().filter, "");
    EXPECT_TRUE(Common::Log::CurrentSettings().sync);

    EmulatorSettingsImpl::SetInstance(previous);
}

} // namespace
