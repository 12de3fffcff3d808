/*
 * Checks how game-specific overrides are applied, read, listed, written and cleared across the
 * settings groups. The first tests take the items of one group from GetOverridableFields, pick one
 * by key through Item, call its apply, get or clear on a group object, and compare the stored
 * values and the change lines. The later tests go through EmulatorSettingsImpl, whose functions
 * work on whole groups and JSON values. The fixture gives each test a fresh store and log file,
 * and LogText flushes that log before reading it back.
 */
#include <algorithm>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/settings_test_support.h"

namespace {

using nlohmann::json;

// The reference points into `items`, so the caller keeps the vector in a named variable for as
// long as it uses the item. The key has to be in the list.
const OverrideItem& Item(const std::vector<OverrideItem>& items, std::string_view key) {
    const auto it = std::find_if(items.begin(), items.end(),
                                 [&](const OverrideItem& item) { return item.key == key; });
    EXPECT_NE(it, items.end()) << key;
    return *it;
}

class SettingsOverrides : public SettingsTest::UserRootTest {};

TEST_F(SettingsOverrides, ApplyConvertsRecordsAndReplaces) {
    struct Case {
        const char* key;
        json entry;
        json game_value;  // what `get` returns afterwards; null: refused
        const char* line; // change line, or nullptr for none
    };
    // An int field takes booleans and numbers and cuts fractions towards zero, so 2.9 gives 2 and
    // -2.9 gives -2, but it refuses 4294967296, which is 2^32. The other kinds are stricter: the
    // floating-point field refuses a boolean, the boolean field refuses 1, and the string field
    // takes only strings.
    const Case cases[] = {
        {"volume_slider", 80, 80, "volume_slider ( 100 -> 80 )"},
        {"volume_slider", 100, 100, nullptr}, // equal to the user value: set, no line
        {"volume_slider", true, 1, "volume_slider ( 100 -> 1 )"},
        {"volume_slider", 2.9, 2, "volume_slider ( 100 -> 2 )"},
        {"volume_slider", -2.9, -2, "volume_slider ( 100 -> -2 )"},
        {"volume_slider", 4294967296LL, nullptr, nullptr}, // out of range: refused
        {"trophy_notification_duration", 3, 3.0, "trophy_notification_duration ( 6 -> 3 )"},
        {"trophy_notification_duration", 2.5, 2.5, "trophy_notification_duration ( 6 -> 2.5 )"},
        {"trophy_notification_duration", true, nullptr, nullptr},
        {"neo_mode", true, true, "neo_mode ( 0 -> 1 )"},
        {"neo_mode", 1, nullptr, nullptr},
        {"trophy_notification_side", "left", "left", "trophy_notification_side ( right -> left )"},
        {"trophy_notification_side", 5, nullptr, nullptr},
        {"trophy_notification_side", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh group for each case keeps the left side of the change line at the default and
        // stops one case's override from showing in the next.
        GeneralSettings group;
        const auto items = group.GetOverridableFields();
        const OverrideItem& item = Item(items, c.key);
        std::vector<std::string> changes;
        item.apply(&group, c.entry, changes);
        if (c.game_value.is_null()) {
            // After a refusal `get` has no game value to return and falls back to the user value,
            // which in a fresh group is the one a default GeneralSettings writes to JSON.
            EXPECT_EQ(item.get(&group), json(GeneralSettings{}).at(c.key)) << c.key << c.entry;
        } else {
            EXPECT_EQ(item.get(&group), c.game_value) << c.key << c.entry;
            // The JSON library compares numbers across types, so 3 == 3.0 holds. Only the type
            // check shows that the entry 3 for the duration was stored as a floating-point value.
            EXPECT_EQ(item.get(&group).type(), c.game_value.type()) << c.key << c.entry;
        }
        EXPECT_EQ(changes, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{})
            << c.key << c.entry;
    }

    // Unsigned and 64-bit values.
    LogSettings log;
    auto log_items = log.GetOverridableFields();
    std::vector<std::string> changes;
    // A negative number does not fit the unsigned field, so it is refused instead of wrapping
    // round to a huge duration.
    Item(log_items, "max_skip_duration").apply(&log, -1, changes);
    EXPECT_FALSE(log.max_skip_duration.game_specific_value.has_value());
    Item(log_items, "size_limit").apply(&log, 4194304, changes);
    EXPECT_EQ(*log.size_limit.game_specific_value, 4194304u);
    // Both calls shared one vector, so this also shows that the refused -1 added no line.
    EXPECT_EQ(changes, std::vector<std::string>{"size_limit ( 104857600 -> 4194304 )"});
}

TEST_F(SettingsOverrides, SecondApplyComparesWithTheUserValue) {
    NetworkSettings group;
    const auto items = group.GetOverridableFields();
    std::vector<std::string> changes;
    Item(items, "p2p_port").apply(&group, 4000, changes);
    Item(items, "p2p_port").apply(&group, 5000, changes);
    // The left side is the user value 3658 both times. If apply compared with the override in
    // force, the second line would start from 4000.
    EXPECT_EQ(changes,
              (std::vector<std::string>{"p2p_port ( 3658 -> 4000 )", "p2p_port ( 3658 -> 5000 )"}));
    EXPECT_EQ(*group.p2p_port.game_specific_value, 5000);
    EXPECT_EQ(group.p2p_port.value, 3658);
}

TEST_F(SettingsOverrides, RefusedEntryKeepsTheEarlierValueAndLogsThreeLines) {
    GeneralSettings group;
    const auto items = group.GetOverridableFields();
    std::vector<std::string> changes;
    Item(items, "show_splash").apply(&group, true, changes);
    // Drops the line for the accepted `true`, so that the check below sees only what the refused
    // entry adds.
    changes.clear();
    Item(items, "show_splash").apply(&group, nullptr, changes);
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(*group.show_splash.game_specific_value);

    // The non-ASCII letter shows that the logged entry keeps its UTF-8 text and is not turned into
    // an escape sequence.
    Item(items, "trophy_notification_side").apply(&group, json::parse(R"({"a":"é"})"), changes);
    const std::string log = LogText();
    EXPECT_NE(log.find("[make_override] error parsing show_splash: "), std::string::npos) << log;
    // This wording comes from the JSON library's own exception, so the test depends on the message
    // text of that library.
    EXPECT_NE(log.find("type must be boolean, but is null"), std::string::npos) << log;
    EXPECT_NE(log.find("[make_override] Entry was: null"), std::string::npos) << log;
    EXPECT_NE(log.find("[make_override] Type name: null"), std::string::npos) << log;
    EXPECT_NE(log.find("type must be string, but is object"), std::string::npos) << log;
    EXPECT_NE(log.find(R"([make_override] Entry was: {"a":"é"})"), std::string::npos) << log;
}

TEST_F(SettingsOverrides, GetAndClear) {
    InputSettings group;
    group.camera_id.value = 2;
    const auto items = group.GetOverridableFields();
    const OverrideItem& item = Item(items, "camera_id");
    EXPECT_EQ(item.get(&group), 2);
    group.camera_id.game_specific_value = 5;
    EXPECT_EQ(item.get(&group), 5);
    item.clear(&group);
    // With the override gone, `get` returns the user value 2 and not default_value, which is -1
    // and stays untouched.
    EXPECT_EQ(item.get(&group), 2);
    EXPECT_EQ(group.camera_id.default_value, -1);
}

TEST_F(SettingsOverrides, Lists) {
    // A field added to or taken from a group's overridable list changes its count here, the total
    // of 70 below, and possibly the fixed positions 7 and 8.
    const std::pair<std::vector<OverrideItem>, std::size_t> lists[] = {
        {GeneralSettings{}.GetOverridableFields(), 11},
        {NetworkSettings{}.GetOverridableFields(), 9},
        {LogSettings{}.GetOverridableFields(), 9},
        {DebugSettings{}.GetOverridableFields(), 1},
        {InputSettings{}.GetOverridableFields(), 17},
        {AudioSettings{}.GetOverridableFields(), 9},
        {GPUSettings{}.GetOverridableFields(), 7},
        {VulkanSettings{}.GetOverridableFields(), 7},
    };
    for (const auto& [items, count] : lists) {
        EXPECT_EQ(items.size(), count);
    }
    const auto keys = EmulatorSettingsImpl::GetAllOverridableKeys();
    // The sum of the group counts above: 11 + 9 + 9 + 1 + 17 + 9 + 7 + 7 = 70.
    EXPECT_EQ(keys.size(), 70u);
    EXPECT_EQ(keys.front(), "volume_slider");
    // A set drops duplicates, so an equal size proves that no key occurs in two groups.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 70u);
    // show_splash stands before trophy_notification_side in the General list.
    EXPECT_EQ(keys[7], "show_splash");
    EXPECT_EQ(keys[8], "trophy_notification_side");
    // Settings that a game may not override; their keys must stay out of the list.
    for (const char* never : {"install_dirs", "show_fps_counter", "config_version",
                              "use_special_pad", "internal_screen_width"}) {
        EXPECT_EQ(std::count(keys.begin(), keys.end(), never), 0) << never;
    }

    // The items outlive the temporary groups they came from, which works because each operation is
    // handed its group as an argument. Two separate calls must give the same order.
    const auto a = GPUSettings{}.GetOverridableFields();
    const auto b = GPUSettings{}.GetOverridableFields();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_STREQ(a[i].key, b[i].key);
    }
}

TEST_F(SettingsOverrides, ChangedSummary) {
    // The empty list has to be tried first: the log only grows, and the next call writes the
    // header searched for here.
    EmulatorSettingsImpl::PrintChangedSummary({});
    EXPECT_EQ(LogText().find("Game-specific overrides applied:"), std::string::npos);
    EmulatorSettingsImpl::PrintChangedSummary({"a ( 1 -> 2 )", "b ( x -> y )"});
    const std::string log = LogText();
    const auto header = log.find("Game-specific overrides applied:");
    const auto first = log.find("    * a ( 1 -> 2 )");
    const auto second = log.find("    * b ( x -> y )");
    ASSERT_NE(header, std::string::npos) << log;
    EXPECT_LT(header, first);
    EXPECT_LT(first, second);
    // Searching on from just past the first header shows that one header covers both changes.
    EXPECT_EQ(log.find("Game-specific overrides applied:", header + 1), std::string::npos);
}

TEST_F(SettingsOverrides, GroupJsonFollowsTheMode) {
    EmulatorSettingsImpl store;
    store.general.volume_slider.value = 50;
    store.general.volume_slider.game_specific_value = 80;
    store.general.console_language.value = 3;
    store.debug.debug_dump.game_specific_value = true;
    store.debug.config_version.value = "abc";

    // A fresh store starts in a mode where the override 80 wins over the user value 50.
    EXPECT_EQ(store.GetGroupJson("General").at("volume_slider"), 80);
    EXPECT_EQ(store.GetGroupJson("Debug").at("debug_dump"), true);
    EXPECT_EQ(store.GetGroupJson("Debug").at("config_version"), "abc");
    // Global mode leaves overrides out: the volume falls back to 50 and debug_dump to false.
    store.config_mode = ConfigMode::Global;
    EXPECT_EQ(store.GetGroupJson("General").at("volume_slider"), 50);
    EXPECT_EQ(store.GetGroupJson("Debug").at("debug_dump"), false);
    store.config_mode = ConfigMode::Clean;
    // Clean mode ignores user values too, so even console_language, set to 3 above, comes out as
    // its default.
    EXPECT_EQ(store.GetGroupJson("General"), json(GeneralSettings{}));
    // Group names are case-sensitive, and an unknown one gives null instead of an exception.
    EXPECT_TRUE(store.GetGroupJson("general").is_null());
    EXPECT_TRUE(store.GetGroupJson("Tessaly").is_null());
}

TEST_F(SettingsOverrides, GameSpecificJson) {
    GeneralSettings group;
    json out;
    EmulatorSettingsImpl::WriteGameSpecificJson(group, out);
    // All 11 overridable keys are written even when nothing is overridden, with null standing for
    // no override.
    EXPECT_EQ(out.size(), 11u);
    for (const auto& [key, value] : out.items()) {
        EXPECT_TRUE(value.is_null()) << key;
    }

    group.volume_slider.value = 50;
    group.volume_slider.game_specific_value = 50; // equal to the user value: null
    // Equal to the default user value of 6, so it is written as null as well.
    group.trophy_notification_duration.game_specific_value = 6.0;
    group.console_language.game_specific_value = 4;
    // The write merges into an object that already has content: "other" must survive it.
    out = json{{"other", 1}};
    EmulatorSettingsImpl::WriteGameSpecificJson(group, out);
    EXPECT_TRUE(out.at("volume_slider").is_null());
    EXPECT_TRUE(out.at("trophy_notification_duration").is_null());
    EXPECT_EQ(out.at("console_language"), 4);
    EXPECT_EQ(out.at("other"), 1);

    GeneralSettings target;
    target.volume_slider.value = 50;
    std::vector<std::string> changes;
    EmulatorSettingsImpl::ApplyGameSpecificJson(
        target, json{{"volume_slider", 80}, {"home_dir", "/x"}}, changes);
    EXPECT_EQ(*target.volume_slider.game_specific_value, 80);
    EXPECT_EQ(changes, std::vector<std::string>{"volume_slider ( 50 -> 80 )"});
    // The entry for home_dir must not reach its user value.
    EXPECT_EQ(target.home_dir.value, "");

    // Entries that are not an object are passed over without an exception and set nothing.
    for (const json& entries : {json::array({80}), json("volume_slider")}) {
        GeneralSettings untouched;
        EmulatorSettingsImpl::ApplyGameSpecificJson(untouched, entries, changes);
        EXPECT_FALSE(untouched.volume_slider.game_specific_value.has_value());
    }
}

TEST_F(SettingsOverrides, ClearGameSpecificValues) {
    EmulatorSettingsImpl store;
    store.general.volume_slider.game_specific_value = 1;
    store.network.p2p_port.game_specific_value = 2;
    store.vulkan.vkhost_markers.game_specific_value = true;
    store.audio.sdl_mic_device.game_specific_value = "None";
    store.general.volume_slider.value = 7;
    store.ClearGameSpecificValues();
    EXPECT_FALSE(store.general.volume_slider.game_specific_value.has_value());
    EXPECT_FALSE(store.network.p2p_port.game_specific_value.has_value());
    EXPECT_FALSE(store.vulkan.vkhost_markers.game_specific_value.has_value());
    EXPECT_FALSE(store.audio.sdl_mic_device.game_specific_value.has_value());
    EXPECT_EQ(store.general.volume_slider.value, 7);
}

TEST_F(SettingsOverrides, NetworkKeysFromAnOlderGeneralObject) {
    EmulatorSettingsImpl store;
    // The first argument is the General object and the second the Network object; a key is taken
    // over when the Network object lacks it.
    store.TakeNetworkKeysFromGeneral(json{{"connected_to_network", true}}, json::object());
    EXPECT_TRUE(store.network.connected_to_network.value);

    EmulatorSettingsImpl other;
    other.TakeNetworkKeysFromGeneral(json{{"connected_to_network", true}},
                                     json{{"connected_to_network", false}});
    // The Network object has its own `false`, which wins over the `true` in General.
    EXPECT_FALSE(other.network.connected_to_network.value);

    EmulatorSettingsImpl untouched;
    untouched.network.p2p_port.game_specific_value = 9;
    untouched.TakeNetworkKeysFromGeneral(json{{"volume_slider", 1}}, json::object());
    // With no network key in General the group is left alone, so its override of 9 stays.
    EXPECT_EQ(*untouched.network.p2p_port.game_specific_value, 9);

    EXPECT_THROW(store.TakeNetworkKeysFromGeneral(json{{"p2p_port", "x"}}, json::object()),
                 json::exception);
    // The wrong type throws, yet the value taken over by the first call is still in place.
    EXPECT_TRUE(store.network.connected_to_network.value);
}

TEST_F(SettingsOverrides, CopyKnownKeys) {
    const json reference = {{"a", 0}, {"0", 0}, {"", 0}};
    json out = json::object();
    EmulatorSettingsImpl::CopyKnownKeys(reference, out, json{{"a", 1}, {"b", 2}});
    EmulatorSettingsImpl::CopyKnownKeys(reference, out, json::array({"x", "y"}));
    // An array is read as entries named by index: "x" goes to the known key "0", while "y" under
    // "1" is dropped, like "b" before it.
    EXPECT_EQ(out, (json{{"a", 1}, {"0", "x"}}));
    EmulatorSettingsImpl::CopyKnownKeys(reference, out, 5);
    // A value that is neither object nor array is treated as a single entry.
    EXPECT_EQ(out.at(""), 5);
    json none = json::object();
    // A reference without keys knows none, so nothing is copied.
    EmulatorSettingsImpl::CopyKnownKeys(json::array(), none, json{{"a", 1}});
    EXPECT_TRUE(none.empty());
}

} // namespace
