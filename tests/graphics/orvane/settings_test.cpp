/*
 * Checks the conversion between JSON and the settings record in memory, with no files involved. A
 * table feeds JSON roots to Read and compares the whole record with the defaults plus the expected
 * edits. The record tests then send values through ToJson and back, including enumeration values
 * that have no name. The preset tests go from a row of kPresets to graphics values with
 * PresetGraphics and back to the row's key with PresetOf. No test changes shared state, so they
 * can run in any order.
 */
#include "graphics/orvane/settings.h"

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace Orvane::Settings {
// Failures show the record as the object it would be written as.
void PrintTo(const Values& values, std::ostream* out) {
    // GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace
    // of Values; in the anonymous namespace below it would not be picked up.
    nlohmann::json j = ToJson(values);
    // ToJson leaves this flag out because it belongs to another group. Without adding it, two
    // records that differ only in the flag would print the same.
    j["qlnHalloweenItems"] = values.qlnHalloweenItems;
    *out << j.dump();
}
} // namespace Orvane::Settings

namespace {

using namespace Orvane;
using Settings::Quality;
using Settings::Values;
using json = nlohmann::json;

// One input and the edits it must cause. The root is kept as text, not as a json value, so that
// spellings such as 60.0, 6e1 or a number beyond 64 bits reach the parser exactly as written.
struct ReadCase {
    const char* what;
    const char* root;
    // Turns the defaults into the record expected from `root`.
    std::function<void(Values&)> expect;
};

// Makes GoogleTest show the case's label as its parameter in place of a dump of the struct's
// bytes.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.what;
}

class SettingsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsRead, GivesTheDefaultsChangedOnlyByUsableValues) {
    const ReadCase& c = GetParam();
    // Starts from the defaults and lets the case edit them. Comparing the complete record also
    // catches a bad value that disturbs some other field.
    Values expected;
    c.expect(expected);
    EXPECT_EQ(Settings::Read(json::parse(c.root)), expected) << c.root;
}

// For roots from which nothing may be taken: the expected record stays at the defaults.
const auto Keep = [](Values&) {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, SettingsRead, ::testing::Values(
    ReadCase{"empty root", R"({})", Keep},
    ReadCase{"Orvane a string, Tessaly still read",
             R"({"Orvane": "x", "Tessaly": {"qlnHalloweenItems": false}})",
             [](Values& v) { v.qlnHalloweenItems = false; }},
    ReadCase{"Orvane an array", R"({"Orvane": [1, 2], "Tessaly": 5})", Keep},
    ReadCase{"Tessaly flag of the wrong type", R"({"Tessaly": {"qlnHalloweenItems": 0}})", Keep},
    ReadCase{"frame_rate as a fraction", R"({"Orvane": {"frame_rate": 60.0}})", Keep},
    ReadCase{"frame_rate as a string", R"({"Orvane": {"frame_rate": "60"}})", Keep},
    ReadCase{"frame_rate negative", R"({"Orvane": {"frame_rate": -60}})", Keep},
    ReadCase{"frame_rate with an exponent", R"({"Orvane": {"frame_rate": 6e1}})", Keep},
    ReadCase{"frame_rate taken", R"({"Orvane": {"frame_rate": 60}})",
             [](Values& v) { v.frame_rate = 60; }},
    ReadCase{"width of 2^32 is not 0", R"({"Orvane": {"width": 4294967296}})", Keep},
    ReadCase{"width of 2^32 + 1920 is not 1920", R"({"Orvane": {"width": 4294969216}})", Keep},
    ReadCase{"width beyond 64 bits", R"({"Orvane": {"width": 18446744073709551616}})", Keep},
    ReadCase{"largest 32-bit width", R"({"Orvane": {"width": 4294967295}})",
             [](Values& v) { v.width = 4294967295u; }},
    ReadCase{"mouse_dpi 10", R"({"Orvane": {"mouse_dpi": 10}})", [](Values& v) { v.mouse_dpi = 25; }},
    ReadCase{"mouse_dpi 1000", R"({"Orvane": {"mouse_dpi": 1000}})",
             [](Values& v) { v.mouse_dpi = 400; }},
    ReadCase{"sensitivities above 200",
             R"({"Orvane": {"camera_sensitivity": 250, "motion_sensitivity": 201,
                            "special_attack_camera_sensitivity": 999,
                            "panther_camera_sensitivity": 0}})",
             [](Values& v) {
                 // The sensitivities are held at their upper limit, so 250, 201 and 999 all become
                 // 200. The 0 lies within range and is taken as it is.
                 v.camera_sensitivity = 200;
                 v.motion_sensitivity = 200;
                 v.special_attack_camera_sensitivity = 200;
                 v.panther_camera_sensitivity = 0;
             }},
    ReadCase{"volume and on-screen clamps",
             R"({"Orvane": {"low_energy_alert_volume": 101, "on_screen_size": 10,
                            "on_screen_opacity": 500, "on_screen_hide_after": 61}})",
             [](Values& v) {
                 // Clamping works at both ends: 101 comes down to 100 and 61 to 60, while a size
                 // of 10 goes up to 50. Contrast this with the stepped settings further down,
                 // where a bad value is ignored.
                 v.low_energy_alert_volume = 100;
                 v.on_screen_size = 50;
                 v.on_screen_opacity = 100;
                 v.on_screen_hide_after = 60;
             }},
    ReadCase{"far 50 ignored, near 50 taken",
             R"({"Orvane": {"far_environment_detail": 50, "near_environment_detail": 50}})",
             [](Values& v) { v.near_environment_detail = 50; }},
    ReadCase{"detail ranges of 900 become 400",
             R"({"Orvane": {"far_environment_detail": 900, "near_environment_detail": 900,
                            "character_detail": 400, "object_distance": 401}})",
             [](Values& v) {
                 // Anything above 400 is brought down to 400, even 401. Below that limit only
                 // listed values count: in the next case 399 is ignored and not rounded up.
                 v.far_environment_detail = 400;
                 v.near_environment_detail = 400;
                 v.character_detail = 400;
                 v.object_distance = 400;
             }},
    ReadCase{"detail ranges off the list", R"({"Orvane": {"character_detail": 60,
                                                           "object_distance": 399}})", Keep},
    ReadCase{"world_detail loses to a usable near range",
             R"({"Orvane": {"world_detail": 150, "near_environment_detail": 75}})",
             [](Values& v) { v.near_environment_detail = 75; }},
    ReadCase{"world_detail stands when the near range is unusable",
             R"({"Orvane": {"world_detail": 150, "near_environment_detail": 60}})",
             [](Values& v) { v.near_environment_detail = 150; }},
    ReadCase{"steps: accepted",
             R"({"Orvane": {"field_of_view": 85, "screen_shake": 0, "upscale_sharpening": 95,
                            "anisotropic_filtering": 16, "shadow_distance": 125}})",
             [](Values& v) {
                 // These values sit on their steps, with 0 and 16 among them. The case after this
                 // one shows near misses, such as a field_of_view of 82 or a filtering of 3,
                 // leaving the default in place.
                 v.field_of_view = 85;
                 v.screen_shake = 0;
                 v.upscale_sharpening = 95;
                 v.anisotropic_filtering = 16;
                 v.shadow_distance = 125;
             }},
    ReadCase{"steps: off the grid or range",
             R"({"Orvane": {"field_of_view": 82, "screen_shake": 55, "upscale_sharpening": 105,
                            "anisotropic_filtering": 3, "shadow_distance": 110}})", Keep},
    ReadCase{"shadow distance and quality off the table",
             R"({"Orvane": {"shadow_distance": 60, "shadow_quality": 9}})", Keep},
    ReadCase{"field_of_view below 80 and above 150",
             R"({"Orvane": {"field_of_view": 75, "screen_shake": 110}})", Keep},
    ReadCase{"fog off is low; AO and blur as booleans; shadow lowest",
             R"({"Orvane": {"fog_quality": "off", "ambient_occlusion": true,
                            "motion_blur": false, "shadow_quality": "lowest"}})",
             [](Values& v) {
                 // Older forms with their own meaning: "off" for fog gives Low, true for ambient
                 // occlusion gives Original, and false for motion blur gives Off. "lowest" is
                 // accepted for shadows, but the next case shows it refused for fog.
                 v.fog_quality = Quality::Low;
                 v.ambient_occlusion = Quality::Original;
                 v.motion_blur = Quality::Off;
                 v.shadow_quality = Quality::Lowest;
             }},
    ReadCase{"the shadow-only qualities elsewhere",
             R"({"Orvane": {"fog_quality": "lowest", "ambient_occlusion": "max",
                            "motion_blur": "high"}})", Keep},
    ReadCase{"quality strings", R"({"Orvane": {"ambient_occlusion": "medium",
                                              "motion_blur": "low", "fog_quality": 2}})",
             [](Values& v) {
                 // fog_quality is missing here because its 2 is a number. Qualities are read by
                 // name, so it keeps its default.
                 v.ambient_occlusion = Quality::Medium;
                 v.motion_blur = Quality::Low;
             }},
    ReadCase{"crash catcher true is lite", R"({"Orvane": {"gpu_crash_catcher": true}})",
             [](Values& v) { v.gpu_crash_catcher = Settings::CrashCatcher::Lite; }},
    ReadCase{"crash catcher unknown name", R"({"Orvane": {"gpu_crash_catcher": "full"}})", Keep},
    ReadCase{"crash catcher number", R"({"Orvane": {"gpu_crash_catcher": 2}})", Keep},
    ReadCase{"enumeration names",
             R"({"Orvane": {"vsync": "triple", "gpu_crash_catcher": "max", "upscaler": "sgsr2",
                            "upscale_quality": "ultra_performance",
                            "frame_generation_version": "fsr_3_1_4",
                            "low_latency": "anti_lag_2"}})",
             [](Values& v) {
                 // Names are matched exactly and in lower case. In the next case "FSR3", an empty
                 // string and plain numbers all leave the defaults.
                 v.vsync = Settings::VSync::Triple;
                 v.gpu_crash_catcher = Settings::CrashCatcher::Max;
                 v.upscaler = Upscaler::Kind::Sgsr2;
                 v.upscale_quality = Settings::UpscaleQuality::UltraPerformance;
                 v.frame_generation_version = Settings::FrameGenerationVersion::Fsr_3_1_4;
                 v.low_latency = LowLatency::Mode::AntiLag2;
             }},
    ReadCase{"enumerations by number or unknown name",
             R"({"Orvane": {"vsync": 1, "upscaler": "FSR3", "upscale_quality": "",
                            "frame_generation_version": 0, "low_latency": "on"}})", Keep},
    ReadCase{"monitor with a fraction", R"({"Orvane": {"monitor": [10, 20.5]}})", Keep},
    ReadCase{"monitor with three elements", R"({"Orvane": {"monitor": [1, 2, 3]}})", Keep},
    ReadCase{"monitor beyond 32 bits", R"({"Orvane": {"monitor": [4294967296, 0]}})", Keep},
    ReadCase{"monitor below 32 bits", R"({"Orvane": {"monitor": [0, -2147483649]}})", Keep},
    ReadCase{"monitor to the left", R"({"Orvane": {"monitor": [-1920, 0]}})",
             [](Values& v) { v.monitor = Settings::Point{-1920, 0}; }},
    ReadCase{"monitor null", R"({"Orvane": {"monitor": null}})", Keep},
    ReadCase{"extras: old costume name first, others skipped",
             R"({"Orvane": {"extras": {"Shifter 1.0 costume -> Nyxa": true,
                                       "Shifter 1.0 costume -> Nyxa 2.0": false,
                                       "Other": 1, "Third": false}}})",
             [](Values& v) {
                 // The key without "2.0" is an older name for the same costume. Its true is stored
                 // under the newer name and wins over the false given there. "Other" is dropped
                 // because 1 is not a boolean.
                 v.extras = {{"Shifter 1.0 costume -> Nyxa 2.0", true}, {"Third", false}};
             }},
    ReadCase{"strings taken unchanged, wrong types not",
             R"({"Orvane": {"aspect": "21:9", "render_size": "", "prompts": 3,
                            "graphics_preset": "whatever", "on_screen_layout": "a\u00e9"}})",
             [](Values& v) {
                 v.aspect = "21:9";
                 v.render_size = "";
                 v.graphics_preset = "whatever";
                 v.on_screen_layout = "a\xc3\xa9";
             }},
    ReadCase{"booleans only as booleans",
             R"({"Orvane": {"fullscreen": 1, "hdr": "true", "bloom": false,
                            "experimental_speedups": true}})",
             [](Values& v) {
                 // Neither 1 nor "true" is converted to a boolean, so fullscreen and hdr do not
                 // appear among the edits.
                 v.bloom = false;
                 v.experimental_speedups = true;
             }}));
// clang-format on

TEST(SettingsRecord, DefaultsWrittenAndReadBackAreUnchanged) {
    const Values defaults;
    const json written = Settings::ToJson(defaults);
    // The number of members under "Orvane". It has to move together with the count in the round
    // trip test below whenever a setting is added.
    EXPECT_EQ(written.size(), 68u);
    EXPECT_FALSE(written.contains("world_detail"));
    EXPECT_FALSE(written.contains("qlnHalloweenItems"));
    // An unset monitor is written as null, and reading null leaves it unset, so the default
    // survives the round trip.
    EXPECT_TRUE(written["monitor"].is_null());
    EXPECT_EQ(written["gpu_crash_catcher"], "off");
    EXPECT_EQ(written["frame_generation_version"], "fsr_3_1_6");
    // Read expects the whole root, so the object has to be wrapped in its group first. Passed
    // bare, its members would not be found.
    EXPECT_EQ(Settings::Read(json{{"Orvane", written}}), defaults);
}

// Every field away from its default, to values the reader accepts.
Values AllChanged() {
    // Two conditions hold for each value here: it differs from the default, and Read takes it
    // without clamping or ignoring it. A new setting needs a line here too; without one, the loop
    // in the round trip test fails and names its key.
    Values v;
    v.fullscreen = true;
    v.exclusive_fullscreen = true;
    // A negative coordinate, as for a monitor to the left of the main one, checks that the sign
    // survives.
    v.monitor = Settings::Point{-1920, 1080};
    // The largest value 32 bits can hold; one more would be refused by Read.
    v.width = 4294967295u;
    v.height = 1;
    v.refresh_rate = 144;
    v.vsync = Settings::VSync::Double;
    v.hdr = true;
    v.hdr_peak_nits = 400;
    v.hdr_paper_white_nits = 100;
    v.gpu_crash_catcher = Settings::CrashCatcher::Max;
    v.experimental_speedups = true;
    v.frame_rate = 120;
    v.aspect = "32:9";
    v.render_size = "2160p";
    // This one does not pass through ToJson, so the round trip test has to put it into the root by
    // hand.
    v.qlnHalloweenItems = false;
    v.screenshot_popup = false;
    v.low_energy_alert_volume = 0;
    // One entry of each value, so an entry that is lost or read with the wrong value changes the
    // comparison.
    v.extras = {{"A", true}, {"B", false}};
    v.mouse_foot_horizontal = 1;
    v.mouse_foot_vertical = 2;
    v.mouse_shift_horizontal = 3;
    v.mouse_shift_vertical = 4;
    v.prompts = "xbox";
    v.control_type = 4;
    v.special_attack_camera_sensitivity = 5;
    v.panther_camera_sensitivity = 6;
    v.camera_sensitivity = 7;
    v.motion_sensitivity = 8;
    v.mouse_dpi = 400;
    v.graphics_preset = "custom";
    // High is accepted for shadows but not for the three qualities below, which therefore use
    // Medium, Off and Low.
    v.shadow_quality = Quality::High;
    v.shadow_distance = 50;
    v.fog_quality = Quality::Medium;
    v.ambient_occlusion = Quality::Off;
    v.motion_blur = Quality::Low;
    v.antialiasing = false;
    v.bloom = false;
    v.outlines = false;
    v.decals = false;
    v.glass_refraction = false;
    v.fog_shadows = false;
    v.half_resolution_particles = true;
    v.smoke_and_dust = false;
    v.distortion = false;
    v.anisotropic_filtering = 8;
    // The far and near ranges accept different values: 50 is ignored for the far one but taken for
    // the near one. Look at the read cases before changing a number here.
    v.far_environment_detail = 150;
    v.near_environment_detail = 25;
    v.character_detail = 200;
    v.object_distance = 75;
    v.field_of_view = 150;
    v.screen_shake = 30;
    v.upscaler = Upscaler::Kind::Xess;
    v.upscale_quality = Settings::UpscaleQuality::Balanced;
    v.upscale_sharpening = 45;
    v.frame_generation = true;
    v.frame_generation_version = Settings::FrameGenerationVersion::Fsr_3_1_4;
    v.low_latency = LowLatency::Mode::Universal;
    v.hud_vell_meter = false;
    v.hud_health_bar = false;
    v.hud_crosshair = false;
    v.texture_streaming_mb = 2048;
    v.max_gpu_clock = true;
    v.pass_times = true;
    v.on_screen_controls = false;
    v.on_screen_size = 200;
    v.on_screen_opacity = 10;
    // Zero is a real choice and must come back as zero, not as the default; the volume above is
    // tested the same way.
    v.on_screen_hide_after = 0;
    v.on_screen_layout = "layout";
    return v;
}

TEST(SettingsRecord, EveryFieldChangedSurvivesTheRoundTrip) {
    const Values v = AllChanged();
    const json orvane = Settings::ToJson(v);
    EXPECT_EQ(orvane.size(), 68u);
    const json root{{"Orvane", orvane}, {"Tessaly", {{"qlnHalloweenItems", false}}}};
    // Going through text and back gives Read the number types that the parser produces, as it
    // would meet them in a file, not those that ToJson happened to store.
    EXPECT_EQ(Settings::Read(json::parse(root.dump())), v);
    // A field the reader missed would still compare equal if it kept its default.
    const json defaults = Settings::ToJson(Values{});
    // Compares member by member with the defaults, so the message can name the field that
    // AllChanged forgot. The Halloween flag is not among these keys; its default is true and
    // AllChanged sets it to false.
    for (const auto& [key, value] : defaults.items()) {
        EXPECT_NE(orvane[key], value) << key << " is not changed by AllChanged";
    }
}

TEST(SettingsRecord, ValuesOutsideTheTablesAreWrittenAsTheirStandIns) {
    Values v;
    // The casts make values for which no name exists. ToJson must still write a usable name for
    // each of them.
    v.vsync = static_cast<Settings::VSync>(3);
    v.gpu_crash_catcher = static_cast<Settings::CrashCatcher>(3);
    v.shadow_quality = static_cast<Quality>(7);
    // Max and Lowest are proper members of the enumeration, but only shadow_quality can be saved
    // with them. For fog and ambient occlusion they count as outside the table.
    v.fog_quality = Quality::Max;
    v.ambient_occlusion = Quality::Lowest;
    v.motion_blur = static_cast<Quality>(100);
    v.upscaler = static_cast<Upscaler::Kind>(6);
    v.upscale_quality = static_cast<Settings::UpscaleQuality>(5);
    v.frame_generation_version = static_cast<Settings::FrameGenerationVersion>(2);
    // All 32 bits set, far past the end of a name table, so it cannot be used as an index without
    // a range check.
    v.low_latency = static_cast<LowLatency::Mode>(0xFFFFFFFF);
    const json j = Settings::ToJson(v);
    // Not each setting falls back to "off" or to its default: an unknown vsync is written as
    // "triple", and an unknown frame generation version as "fsr_3_1_4" although the default is
    // "fsr_3_1_6".
    EXPECT_EQ(j["vsync"], "triple");
    EXPECT_EQ(j["gpu_crash_catcher"], "off");
    EXPECT_EQ(j["shadow_quality"], "original");
    EXPECT_EQ(j["fog_quality"], "original");
    EXPECT_EQ(j["ambient_occlusion"], "original");
    EXPECT_EQ(j["motion_blur"], "original");
    EXPECT_EQ(j["upscaler"], "off");
    EXPECT_EQ(j["upscale_quality"], "native");
    EXPECT_EQ(j["frame_generation_version"], "fsr_3_1_4");
    EXPECT_EQ(j["low_latency"], "off");
    EXPECT_EQ(Settings::QualityName(Quality::Off), "off");
    // QualityName knows fewer names than shadow_quality does: High gives "original" here, even
    // though shadows accept it as a setting.
    EXPECT_EQ(Settings::QualityName(Quality::High), "original");
}

TEST(SettingsPresets, DefaultsAreThePs4Preset) {
    const Values defaults;
    // Binding to the base part limits the comparison to the graphics values, which is all that
    // PresetGraphics fills in.
    const Settings::GraphicsValues& graphics = defaults;
    EXPECT_EQ(Settings::PresetGraphics(Settings::kPresets[4]), graphics);
    // Values serves as both arguments, since it can be passed as the game values and as the
    // graphics values.
    EXPECT_EQ(Settings::PresetOf(defaults, defaults), "ps4");
}

TEST(SettingsPresets, EachRowIsRecognisedAsItself) {
    for (const Settings::PresetRow& row : Settings::kPresets) {
        Settings::GameValues game;
        // A row with an empty aspect makes no demand on the game values, so they keep their
        // defaults. A row with an aspect also needs its render size, or PresetOf would not
        // recognise it.
        if (!row.aspect.empty()) {
            game.aspect = std::string{row.aspect};
            game.render_size = std::string{row.render_size};
        }
        Settings::GraphicsValues graphics = Settings::PresetGraphics(row);
        EXPECT_EQ(graphics.graphics_preset, row.key);
        // Choices a preset leaves alone do not make the values custom.
        graphics.graphics_preset = "custom";
        // The stored name was just set to "custom" and the row must still be found, so PresetOf
        // judges by the values and not by graphics_preset. These three fields do not take part in
        // the match.
        graphics.field_of_view = 120;
        graphics.upscaler = Upscaler::Kind::Fsr3;
        graphics.hud_crosshair = false;
        EXPECT_EQ(Settings::PresetOf(game, graphics), row.key);
    }
}

TEST(SettingsPresets, DifferencesMakeTheValuesCustom) {
    Values v;
    // 125 is an accepted shadow distance, but it is not the one in the default row. One difference
    // in a field that a preset does set is enough for "custom".
    v.shadow_distance = 125;
    EXPECT_EQ(Settings::PresetOf(v, v), "custom");

    const auto& deck = Settings::kPresets[2];
    // The rows are picked by position, so this stops the test if the table is reordered, before
    // the numbers below are compared with the wrong row.
    ASSERT_EQ(deck.key, "steamdeck");
    Settings::GameValues game;
    const Settings::GraphicsValues graphics = Settings::PresetGraphics(deck);
    EXPECT_EQ(graphics.texture_streaming_mb, 4096u);
    // Both game values must fit, so they are corrected one at a time: first aspect and render size
    // are wrong, then only the render size, and with "16:10" and "720p" the row is recognised.
    EXPECT_EQ(Settings::PresetOf(game, graphics), "custom") << "aspect 16:9";
    game.aspect = "16:10";
    EXPECT_EQ(Settings::PresetOf(game, graphics), "custom") << "render size 1080p";
    game.render_size = "720p";
    EXPECT_EQ(Settings::PresetOf(game, graphics), "steamdeck");
}

TEST(SettingsPresets, TheRestOfTheGroupTakesFixedValues) {
    // Position 5 is the "max" row; the key is checked first so that a moved row is noticed.
    const Settings::GraphicsValues max = Settings::PresetGraphics(Settings::kPresets[5]);
    EXPECT_EQ(max.graphics_preset, "max");
    EXPECT_EQ(max.shadow_quality, Quality::Max);
    EXPECT_EQ(max.anisotropic_filtering, 16u);
    EXPECT_EQ(max.far_environment_detail, 400u);
    EXPECT_EQ(max.shadow_distance, 200u);
    EXPECT_EQ(max.object_distance, 400u);
    // Even this row leaves field_of_view at 100 and the frame generation version at 3.1.6, the
    // same as the defaults, while the detail and distance values above go up.
    EXPECT_EQ(max.field_of_view, 100u);
    EXPECT_EQ(max.upscale_quality, Settings::UpscaleQuality::Quality);
    EXPECT_EQ(max.frame_generation_version, Settings::FrameGenerationVersion::Fsr_3_1_6);
    EXPECT_TRUE(max.hud_vell_meter);
}

} // namespace
