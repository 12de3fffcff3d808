/*
 * Pins the settings rows as data: names, labels, default indices, tips and what choosing a label
 * writes. RowCases holds the expected rows in table order, and bare row numbers in the later
 * tests, such as 21 or 26, are positions in that list. Those tests cover what a plain table does
 * not show: stored values without a label, labels that depend on the graphics card, and presets
 * that write many fields. The last tests read the named tables at byte offsets, because the
 * readers of those tables rely on the layout.
 */
#include "graphics/orvane/menus/graphics_rows.h"

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "graphics/orvane/device.h"
#include "graphics/orvane/named_tables.h"
#include "graphics/orvane/upscalers/low_latency.h"

namespace GraphicsRowsFile {

namespace {

using namespace Orvane;
using namespace Orvane::GraphicsMenu;
using Settings::Quality;
using Settings::Values;
using Labels = std::vector<std::string>;

// The rows read the GPU vendor and the low-latency state; every test starts from neither.
class Rows : public ::testing::Test {
protected:
    // Vendor and low-latency support are process-wide and change which labels rows 26 and 30
    // offer. Without this reset a test's result would depend on the tests run before it.
    void SetUp() override {
        SetGpuVendor(0);
        LowLatencyDetail::Forget();
    }
    void TearDown() override {
        // Reset again on the way out, so tests outside this fixture do not inherit a vendor or a
        // device.
        SetGpuVendor(0);
        LowLatencyDetail::Forget();
    }
};

// Both ends are included when the step meets the last value: 80 to 150 by 5 gives 15 labels, with
// "100%" at index 4. The step must not be zero, or the loop would not end.
Labels Percents(std::uint32_t first, std::uint32_t last, std::uint32_t step) {
    Labels labels;
    for (std::uint32_t v = first; v <= last; v += step) {
        labels.push_back(std::to_string(v) + "%");
    }
    return labels;
}

// Works on its own copy of the list and replaces one label. at() throws for a position outside the
// list, so a wrong position stops the test. Field of View uses it to show "PS4 Original" where
// "100%" would stand.
Labels With(Labels labels, std::size_t at, const char* label) {
    labels.at(at) = label;
    return labels;
}

// Appends to a copy, so both inputs stay as they were. Screen Shake is built from "Off", nine
// percentages and "PS4 Original", which makes 11 labels with the default at index 10.
Labels Join(Labels a, const Labels& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct RowCase {
    const char* name;
    Labels labels;
    // The label the default values show.
    std::int32_t index;
    // Must equal the `effects` of the same row in kRows. VSync and FPS Cap have zeros here, and
    // their tips are composed without the performance block.
    std::array<std::uint8_t, 3> effects;
    // How many labels at the end of the list are shown but cannot be chosen. It is 1 for Preset,
    // because of "Custom", and 0 for the other rows.
    std::uint8_t fixed;
    const char* tip;
    // Writing `write` over the default values makes the defaults changed by `expect`.
    std::int32_t write;
    // Sets just the fields that should differ from the defaults. A field the row writes beyond
    // these makes the comparison fail.
    std::function<void(Values&)> expect;
};

// "On" comes first, so a switch that is true has index 0 and writing index 1 turns it off.
const Labels OnOff{"On", "Off"};
// Runs from the farthest distance to the nearest, with "PS4 Original" at index 3 in place of 100%.
// Far Environment LOD Quality offers just the first four of these labels.
const Labels Detail{"400%", "200%", "150%", "PS4 Original", "75%", "50%", "25%"};

// clang-format off
const std::vector<RowCase>& RowCases() {
    // The order has to follow kRows, since case i is compared with row i. A row added to the table
    // needs a case at the same position and a new count wherever 37 is used.
    static const std::vector<RowCase> cases{
        {"Preset", {"Lowest", "Low", "Steam Deck", "Medium", "PS4 Original", "Max", "Custom"}, 4,
         {4, 4, 4}, 1,
         "Sets the quality settings all at once, from Lowest to Max. PS4 Original draws the game as the PS4 does.",
         5, [](Values& v) {
             // Choosing a preset stores its key as well as the quality fields it stands for.
             v.graphics_preset = "max";
             // Quality fields missing from this list have the same value in this preset as in the
             // defaults, so they must come out unchanged.
             v.shadow_quality = Quality::Max;
             v.shadow_distance = 200;
             v.anisotropic_filtering = 16;
             // The four distances share one value in this preset. In the kPresets entry they sit
             // at separate offsets.
             v.far_environment_detail = v.near_environment_detail = v.character_detail =
                 v.object_distance = 400;
         }},
        {"Field of View", With(Percents(80, 150, 5), 4, "PS4 Original"), 4, {3, 3, 4}, 0,
         "How wide the camera sees. A wider view shows more of the city at once, which draws more of it.",
         0, [](Values& v) { v.field_of_view = 80; }},
        {"Screen Shake", Join(Join({"Off"}, Percents(10, 90, 10)), {"PS4 Original"}), 10, {1, 1, 1}, 0,
         "How much the camera shakes at impacts and landings. Off keeps it still. The controller's rumble stays.",
         0, [](Values& v) { v.screen_shake = 0; }},
        {"HUD Vell Meter", OnOff, 0, {2, 1, 2}, 0,
         "Shows the vell meter and the special attack meter beside it.",
         1, [](Values& v) { v.hud_vell_meter = false; }},
        {"HUD Health Bar", OnOff, 0, {2, 1, 2}, 0, "Shows the health bar.",
         1, [](Values& v) { v.hud_health_bar = false; }},
        {"HUD Crosshair", OnOff, 0, {2, 1, 2}, 0, "Shows the crosshair and the target markers.",
         1, [](Values& v) { v.hud_crosshair = false; }},
        {"Shadows", {"Max", "High", "PS4 Original", "Medium", "Low", "Lowest", "Off"}, 2, {4, 4, 4}, 0,
         "Sharpness of the sun's shadows. Higher settings use larger shadow maps. Medium, Low and Lowest also drop the shadows of small and distant objects.",
         5, [](Values& v) { v.shadow_quality = Quality::Lowest; }},
        {"Shadow Draw Distance", {"50%", "75%", "PS4 Original", "125%", "150%", "200%"}, 2, {2, 2, 2}, 0,
         "How far from the camera the sun casts shadows. Higher values add shadows to distant buildings.",
         5, [](Values& v) { v.shadow_distance = 200; }},
        {"Volumetric Fog", {"PS4 Original", "Medium", "Low"}, 0, {3, 2, 2}, 0,
         "Detail of the fog that fills the air and catches the light. Lower settings compute it in fewer, larger cells.",
         2, [](Values& v) { v.fog_quality = Quality::Low; }},
        {"Fog Shadows", OnOff, 0, {3, 1, 2}, 0,
         "Lets the sun's shadows fall into the fog, forming shafts of light.",
         1, [](Values& v) { v.fog_shadows = false; }},
        {"Ambient Occlusion", {"PS4 Original", "Half Resolution", "Off"}, 0, {3, 2, 2}, 0,
         "Soft shadows where surfaces meet, such as in corners and under objects. Half Resolution computes them at half size.",
         1, [](Values& v) { v.ambient_occlusion = Quality::Medium; }},
        {"Motion Blur", {"PS4 Original", "Low", "Off"}, 0, {3, 1, 2}, 0,
         "Blurs the picture as the camera and objects move. Low takes fewer samples. With an upscaler on, PS4 Original blurs as Low.",
         1, [](Values& v) { v.motion_blur = Quality::Low; }},
        {"Anti-Aliasing", OnOff, 0, {3, 1, 2}, 0,
         "Smooths jagged edges with the game's own anti-aliasing. An upscaler replaces it while one is on.",
         1, [](Values& v) { v.antialiasing = false; }},
        {"Bloom", OnOff, 0, {2, 1, 2}, 0, "Glow around bright lights and the sky.",
         1, [](Values& v) { v.bloom = false; }},
        {"Outlines", OnOff, 0, {3, 1, 2}, 0,
         "The ink lines around characters and the city that give the game its comic look.",
         1, [](Values& v) { v.outlines = false; }},
        {"Decals", OnOff, 0, {3, 1, 2}, 0, "Dirt, markings and posters on the city's surfaces.",
         1, [](Values& v) { v.decals = false; }},
        {"Glass Refraction", OnOff, 0, {3, 1, 2}, 0,
         "Lets glass bend the view behind it. Off draws glass over the view unbent. Water and effects bend it either way.",
         1, [](Values& v) { v.glass_refraction = false; }},
        {"Particles", {"Full Resolution", "Half Resolution"}, 0, {3, 2, 2}, 0,
         "Resolution of sparks, flashes and other effects. Half Resolution draws them at half size: softer, and faster where effects fill the screen.",
         1, [](Values& v) { v.half_resolution_particles = true; }},
        {"Smoke and Dust", OnOff, 0, {2, 2, 2}, 0,
         "Smoke, steam and dust from chimneys, fires and machines, and from your landings, runs and slides. Poison clouds always show.",
         1, [](Values& v) { v.smoke_and_dust = false; }},
        {"Distortion", OnOff, 0, {2, 1, 2}, 0,
         "Effects that bend the picture behind them, such as ripples and heat haze.",
         1, [](Values& v) { v.distortion = false; }},
        {"Anisotropic Filtering", {"Off", "2x (PS4)", "4x", "8x", "16x"}, 1, {3, 1, 1}, 0,
         "Keeps textures sharp on surfaces seen at a slant, such as streets and floors. 2x matches the PS4.",
         4, [](Values& v) { v.anisotropic_filtering = 16; }},
        {"Texture Streaming", {"Auto", "1 GB", "1.5 GB", "2 GB", "3 GB", "4 GB", "6 GB", "8 GB", "10 GB",
                               "11 GB", "12 GB", "16 GB", "24 GB", "32 GB"}, 0, {3, 4, 2}, 0,
         "The most video memory the game may use in all. With less, textures keep fewer detail levels and can look blurry. Too little and the environment may not load. Auto takes what the graphics driver offers.",
         2, [](Values& v) { v.texture_streaming_mb = 1536; }},
        {"Character Detail", Detail, 3, {4, 2, 2}, 0,
         "How far from the camera characters keep their detailed models.",
         0, [](Values& v) { v.character_detail = 400; }},
        {"Near Environment LOD Quality", Detail, 3, {3, 3, 3}, 0,
         "How far from the camera buildings and the ground keep their detailed models.",
         6, [](Values& v) { v.near_environment_detail = 25; }},
        {"Far Environment LOD Quality", {"400%", "200%", "150%", "PS4 Original"}, 3, {3, 4, 4}, 0,
         "How far away distant objects show their detailed models in place of simpler ones.",
         1, [](Values& v) { v.far_environment_detail = 200; }},
        {"Object Draw Distance", Detail, 3, {2, 3, 2}, 0,
         "How far away objects are drawn, and props such as benches and barrels.",
         4, [](Values& v) { v.object_distance = 75; }},
        {"Upscaler", {"Off", "FSR 3.1", "FSR 4", "SGSR 2"}, 0, {4, 3, 2}, 0,
         "Draws the scene at a lower resolution and rebuilds a sharp picture at the render resolution. It replaces the anti-aliasing.",
         3, [](Values& v) { v.upscaler = Upscaler::Kind::Sgsr2; }},
        {"Upscaler Quality", {"Native AA", "Quality", "Balanced", "Performance", "Ultra Performance"}, 1,
         {4, 4, 2}, 0,
         "How much smaller than the render resolution the upscaler draws the scene. Native AA draws it at full size; Ultra Performance at a third, the fastest and softest.",
         4, [](Values& v) { v.upscale_quality = Settings::UpscaleQuality::UltraPerformance; }},
        {"Upscaler Sharpening", Join({"Off"}, Percents(5, 100, 5)), 0, {2, 2, 2}, 0,
         "Sharpens the upscaler's picture. Off leaves it as the upscaler made it.",
         20, [](Values& v) { v.upscale_sharpening = 100; }},
        {"Frame Generation", {"Off", "FSR 3.1.4", "FSR 3.1.6"}, 0, {4, 3, 4}, 0,
         "Makes a frame between each two the game draws, for smoother motion, at the cost of a little more input delay.",
         1, [](Values& v) {
             // One label stands for two fields, the switch and the version. Index 2 sets the same
             // switch with the other version.
             v.frame_generation = true;
             v.frame_generation_version = Settings::FrameGenerationVersion::Fsr_3_1_4;
         }},
        {"Low Latency", {"Off", "Universal"}, 0, {2, 1, 4}, 0,
         "Starts each frame as late as it can, so the picture shows your input sooner. Universal works on any graphics card.",
         1, [](Values& v) { v.low_latency = LowLatency::Mode::Universal; }},
        {"Aspect Ratio", {"16:9", "4:3", "3:2", "16:10", "18:9", "21:10", "19:9", "19.5:9", "20:9", "21:9",
                          "2.39:1", "32:10", "32:9"}, 0, {4, 4, 2}, 0,
         "Shape of the picture. Pick your monitor's shape to fill the screen.",
         12, [](Values& v) { v.aspect = "32:9"; }},
        {"Render Resolution", {"544p", "720p", "900p", "1080p", "1440p", "4K", "5K", "8K"}, 3, {4, 4, 2}, 0,
         "Resolution the game draws at. Higher is sharper and slower; 1080p matches the PS4.",
         0, [](Values& v) { v.render_size = "544p"; }},
        {"Display Mode", {"Windowed", "Fullscreen", "Exclusive Fullscreen"}, 0, {2, 3, 2}, 0,
         "Shows the game in a window, in a borderless window that fills the screen, or in exclusive fullscreen.",
         2, [](Values& v) { v.fullscreen = v.exclusive_fullscreen = true; }},
        // No window here, so no display modes: only the stored size.
        {"Monitor Resolution", {"1280 x 720"}, 0, {2, 3, 2}, 0,
         "Size of the window, or the screen's resolution in exclusive fullscreen. Your monitor's own resolution gives the sharpest picture.",
         0, [](Values&) {}},
        {"VSync", {"Off", "Double Buffered", "Triple Buffered"}, 0, {0, 0, 0}, 0,
         "Waits for the monitor's refresh to show each frame, which stops tearing. Triple Buffered queues one more frame: steadier, with a little more delay.",
         2, [](Values& v) { v.vsync = Settings::VSync::Triple; }},
        {"FPS Cap", {"30 FPS", "40 FPS", "60 FPS", "90 FPS", "120 FPS", "144 FPS", "165 FPS", "240 FPS",
                     "360 FPS"}, 0, {0, 0, 0}, 0,
         "Highest frame rate the game runs at. 30 FPS matches the PS4. Higher caps are smoother and work the graphics card and processor harder.",
         8, [](Values& v) { v.frame_rate = 360; }},
    };
    return cases;
}
// clang-format on

TEST_F(Rows, EveryRowAsData) {
    const auto& cases = RowCases();
    // These checks stop the test because the loop uses the row number as an index into the cases,
    // and a longer table would read past their end.
    ASSERT_EQ(RowCount(), 37);
    ASSERT_EQ(cases.size(), 37u);
    const Values defaults;
    for (int i = 0; i < RowCount(); ++i) {
        const RowCase& c = cases[static_cast<std::size_t>(i)];
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(RowName(i), c.name);
        EXPECT_STREQ(RowTip(i), c.tip);
        EXPECT_EQ(kRows[static_cast<std::size_t>(i)].effects, c.effects);
        EXPECT_EQ(kRows[static_cast<std::size_t>(i)].fixed, c.fixed);
        // Labels are a function of the values: Monitor Resolution shows the stored size and
        // Texture Streaming may gain a label. The expected lists hold for the defaults alone.
        EXPECT_EQ(RowLabels(i, defaults), c.labels);
        EXPECT_EQ(RowIndex(i, defaults), c.index);
        // Preset has seven labels and one fixed, so six can be chosen. In the other rows both
        // counts are equal.
        EXPECT_EQ(RowChoiceCount(i, defaults),
                  static_cast<std::int32_t>(c.labels.size()) - c.fixed);

        // Starts again from the defaults for each row, so one row's write cannot hide or cause a
        // difference in the next.
        Values written;
        SetRowIndex(i, written, c.write);
        Values expected;
        c.expect(expected);
        // Comparing the serialized text covers each field ToJson writes, side effects included,
        // and a failure prints both versions in full.
        EXPECT_EQ(Settings::ToJson(written).dump(), Settings::ToJson(expected).dump());
        // Reading the index back shows that writing and reading agree on what the label stands
        // for.
        EXPECT_EQ(RowIndex(i, written), c.write);
    }
}

TEST_F(Rows, RowNumbersAndIndicesOutsideTheTableChangeNothing) {
    Values v;
    const Values before = v;
    // One before the first row, one past the last and one far beyond.
    for (const int row : {-1, 37, 1000}) {
        EXPECT_STREQ(RowName(row), "");
        EXPECT_STREQ(RowTip(row), "");
        EXPECT_TRUE(RowLabels(row, v).empty());
        // -1 tells "no such row" apart from index 0, which is a real label.
        EXPECT_EQ(RowIndex(row, v), -1);
        EXPECT_EQ(RowChoiceCount(row, v), 0);
        SetRowIndex(row, v, 0);
    }
    for (int row = 0; row < RowCount(); ++row) {
        SetRowIndex(row, v, -1);
        // The label count is asked for per row, since the lists differ in length. One more than
        // the count lies past the list even for a row with an extra label.
        SetRowIndex(row, v, static_cast<std::int32_t>(RowLabels(row, v).size()) + 1);
    }
    SetRowIndex(0, v, 6); // "Custom" is shown only
    // A single comparison after all the writes is enough, since any one that got through would
    // leave its mark in `v`.
    EXPECT_TRUE(v == before);
}

// Stored values that no label stands for, and the label each row shows for them.
struct OtherCase {
    // Position in the row table, as in RowCases.
    int row;
    std::function<void(Values&)> store;
    const char* shown; // "" for an empty value
};

TEST_F(Rows, OtherStoredValuesShowTheRowsFallback) {
    // The fallback belongs to the row and is not always its default. Fog shows its last label for
    // both Off and High, ambient occlusion shows the middle one for Low, and a Reflex or Anti-Lag
    // setting shows "Universal" while no device supports it. Exclusive fullscreen counts only
    // together with fullscreen, so on its own it shows "Windowed".
    const std::vector<OtherCase> cases{
        {1, [](Values& v) { v.field_of_view = 82; }, "PS4 Original"},
        {2, [](Values& v) { v.screen_shake = 55; }, "PS4 Original"},
        {6, [](Values& v) { v.shadow_quality = static_cast<Quality>(7); }, "PS4 Original"},
        {6, [](Values& v) { v.shadow_quality = static_cast<Quality>(1000); }, "PS4 Original"},
        {7, [](Values& v) { v.shadow_distance = 0; }, "PS4 Original"},
        {8, [](Values& v) { v.fog_quality = Quality::Off; }, "Low"},
        {8, [](Values& v) { v.fog_quality = Quality::High; }, "Low"},
        {10, [](Values& v) { v.ambient_occlusion = Quality::Low; }, "Half Resolution"},
        {11, [](Values& v) { v.motion_blur = Quality::Medium; }, "Low"},
        {20, [](Values& v) { v.anisotropic_filtering = 3; }, "2x (PS4)"},
        {22, [](Values& v) { v.character_detail = 101; }, "PS4 Original"},
        {24, [](Values& v) { v.far_environment_detail = 75; }, "PS4 Original"},
        {26, [](Values& v) { v.upscaler = Upscaler::Kind::Xess; }, "Off"},
        {26, [](Values& v) { v.upscaler = Upscaler::Kind::Dlss; }, "Off"},
        {27, [](Values& v) { v.upscale_quality = static_cast<Settings::UpscaleQuality>(5); }, ""},
        {28, [](Values& v) { v.upscale_sharpening = 7; }, "Off"},
        {30, [](Values& v) { v.low_latency = LowLatency::Mode::Reflex; }, "Universal"},
        {30, [](Values& v) { v.low_latency = LowLatency::Mode::AntiLag2; }, "Universal"},
        {31, [](Values& v) { v.aspect = "5:4"; }, "16:9"},
        {31, [](Values& v) { v.aspect = "16:9 "; }, "16:9"},
        {32, [](Values& v) { v.render_size = "2160p"; }, "1080p"},
        {33, [](Values& v) { v.exclusive_fullscreen = true; }, "Windowed"},
        {33, [](Values& v) { v.fullscreen = true; }, "Fullscreen"},
        {35, [](Values& v) { v.vsync = static_cast<Settings::VSync>(3); }, ""},
        {36, [](Values& v) { v.frame_rate = 50; }, "30 FPS"},
    };
    for (const OtherCase& c : cases) {
        // Fresh defaults for each case, so that only the one stored field is unusual.
        Values v;
        c.store(v);
        const Labels labels = RowLabels(c.row, v);
        const std::int32_t index = RowIndex(c.row, v);
        // An index may be negative or past the end when a row has no fallback. Both come out as an
        // empty text, and the message prints the index to tell them apart.
        const std::string shown =
            index >= 0 && static_cast<std::size_t>(index) < labels.size() ? labels[index] : "";
        EXPECT_EQ(shown, c.shown) << RowName(c.row) << " index " << index;
    }
}

TEST_F(Rows, StepsStartFromTheShownLabel) {
    Values v;
    v.field_of_view = 82;
    ASSERT_EQ(RowIndex(1, v), 4);
    // 82 is shown as the label at index 4, which stands for 100, so one step up gives 105. A step
    // taken from the stored number would give 85 or 87.
    SetRowIndex(1, v, RowIndex(1, v) + 1);
    EXPECT_EQ(v.field_of_view, 105u);
}

TEST_F(Rows, ATextureBudgetOffTheListStaysChoosableUntilAnotherIsChosen) {
    Values v;
    v.texture_streaming_mb = 5000;
    Labels labels = RowLabels(21, v);
    // The 14 regular labels are followed by one for the stored budget: 5000 / 1024 is about 4.88,
    // shown as "4.9 GB".
    ASSERT_EQ(labels.size(), 15u);
    EXPECT_EQ(labels.back(), "4.9 GB");
    EXPECT_EQ(RowIndex(21, v), 14);
    EXPECT_EQ(RowChoiceCount(21, v), 15);
    // Choosing the extra label must keep the exact 5000. Converting the rounded text back would
    // give 5018.
    SetRowIndex(21, v, 14);
    EXPECT_EQ(v.texture_streaming_mb, 5000u);
    SetRowIndex(21, v, 1);
    EXPECT_EQ(v.texture_streaming_mb, 1024u);
    // The extra label exists only while its budget is stored, so a step to a listed size removes
    // it and there is no way back to it.
    EXPECT_EQ(RowLabels(21, v).size(), 14u);

    // Gigabytes to one place, without a ".0"; the largest budgets do not wrap.
    for (const auto& [megabytes, label] :
         std::vector<std::pair<std::uint32_t, std::string>>{{1, "0 GB"},
                                                            {600, "0.6 GB"},
                                                            {1000, "1 GB"},
                                                            {2500, "2.4 GB"},
                                                            {20000, "19.5 GB"},
                                                            {0xFFFFFFFF, "4194304 GB"}}) {
        // Rounding goes by 1024: 600 gives 0.586 and "0.6 GB", 1000 gives 0.977 and "1 GB", 2500
        // gives 2.44 and "2.4 GB". The largest value rounds up to 4194304 and would overflow 32
        // bits if it were first multiplied by ten.
        v.texture_streaming_mb = megabytes;
        EXPECT_EQ(RowLabels(21, v).back(), label) << megabytes;
    }
}

TEST_F(Rows, DlssIsOfferedOnNvidiaOnly) {
    Values v;
    v.upscaler = Upscaler::Kind::Dlss;
    // The PCI vendor id of NVIDIA. 0x1002 further down is AMD's.
    SetGpuVendor(0x10DE);
    EXPECT_EQ(RowLabels(26, v), (Labels{"Off", "FSR 3.1", "FSR 4", "DLSS", "SGSR 2"}));
    EXPECT_EQ(RowIndex(26, v), 3);
    // With DLSS in the list "SGSR 2" moves from index 3 to 4. An index therefore has a meaning
    // only for the vendor it was read under, and writing has to use the same list as reading.
    SetRowIndex(26, v, 4);
    EXPECT_EQ(v.upscaler, Upscaler::Kind::Sgsr2);

    v.upscaler = Upscaler::Kind::Dlss;
    SetGpuVendor(0x1002);
    EXPECT_EQ(RowLabels(26, v), (Labels{"Off", "FSR 3.1", "FSR 4", "SGSR 2"}));
    // DLSS stays stored but is not offered on this vendor, so the row shows "Off".
    EXPECT_EQ(RowIndex(26, v), 0);
    // The step starts from the shown "Off", so the result is the first upscaler in the list and
    // not the neighbour of the stored one.
    SetRowIndex(26, v, RowIndex(26, v) + 1);
    EXPECT_EQ(v.upscaler, Upscaler::Kind::Fsr3);
}

// Plays a driver that can create the semaphore. It succeeds and hands back a made-up handle that
// is not null.
VkResult VKAPI_PTR MakesSemaphore(VkDevice, const VkSemaphoreCreateInfo*,
                                  const VkAllocationCallbacks*, VkSemaphore* made) {
    *made = reinterpret_cast<VkSemaphore>(std::uintptr_t{0x5E}); // NOLINT
    return VK_SUCCESS;
}

// Plays a driver that refuses: it returns an error and leaves the output handle untouched.
VkResult VKAPI_PTR MakesNoSemaphore(VkDevice, const VkSemaphoreCreateInfo*,
                                    const VkAllocationCallbacks*, VkSemaphore*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

TEST_F(Rows, LowLatencyOffersTheVendorModesTheDeviceSupports) {
    // Modes 1 and 2 are the vendor modes and need a device that supports them.
    for (const std::int32_t mode : {1, 2}) {
        EXPECT_FALSE(LowLatency::Supported(mode)) << "no device yet, mode " << mode;
    }
    // Off and the universal mode need nothing from the device. Numbers that are no mode, such as
    // -1 and 99, are reported as supported as well.
    for (const std::int32_t mode : {0, 3, -1}) {
        EXPECT_TRUE(LowLatency::Supported(mode)) << "no device yet, mode " << mode;
    }

    Device device;
    // Support is worked out from the device passed here, so each change to `device` below is
    // followed by another call.
    LowLatency::SetDevice(device);
    EXPECT_TRUE(LowLatency::Supported(0));
    EXPECT_TRUE(LowLatency::Supported(3));
    EXPECT_TRUE(LowLatency::Supported(99));
    EXPECT_FALSE(LowLatency::Supported(1));
    EXPECT_FALSE(LowLatency::Supported(2));

    Values v;
    v.low_latency = LowLatency::Mode::AntiLag2;
    // Mode 2 depends on this flag alone; the device has no handle at this point.
    device.anti_lag = true;
    LowLatency::SetDevice(device);
    EXPECT_TRUE(LowLatency::Supported(2));
    EXPECT_EQ(RowLabels(30, v), (Labels{"Off", "AMD Anti-Lag 2", "Universal"}));
    // With Reflex missing, Anti-Lag takes index 1. Once Reflex is offered too, it moves to 2.
    EXPECT_EQ(RowIndex(30, v), 1);

    // Reflex needs the extension (with its calls, which the device checks) and its semaphore.
    device.reflex = true;
    // A made-up handle that goes only to the replaced create function. The dispatch entry is set
    // before SetDevice because that call tries to create the semaphore.
    device.device = vk::Device{reinterpret_cast<VkDevice>(std::uintptr_t{0x1000})};
    device.dispatch.vkCreateSemaphore = &MakesNoSemaphore;
    LowLatency::SetDevice(device);
    // The extension flag is set, but without its semaphore the mode is still not offered.
    EXPECT_FALSE(LowLatency::Supported(1));
    device.dispatch.vkCreateSemaphore = &MakesSemaphore;
    LowLatency::SetDevice(device);
    // The earlier failure is not remembered: the same device passes once its create call succeeds.
    EXPECT_TRUE(LowLatency::Supported(1));
    v.low_latency = LowLatency::Mode::Reflex;
    EXPECT_EQ(RowLabels(30, v), (Labels{"Off", "NVIDIA Reflex", "AMD Anti-Lag 2", "Universal"}));
    EXPECT_EQ(RowIndex(30, v), 1);
    // In the full list index 2 is Anti-Lag, although both vendor modes are present only because
    // this device claims both.
    SetRowIndex(30, v, 2);
    EXPECT_EQ(v.low_latency, LowLatency::Mode::AntiLag2);
    device.reflex = false;
    LowLatency::SetDevice(device);
    // Losing the extension withdraws the mode, even though a semaphore was created for it before.
    EXPECT_FALSE(LowLatency::Supported(1));
}

TEST_F(Rows, FrameGenerationOffKeepsTheVersion) {
    Values v;
    v.frame_generation = true;
    v.frame_generation_version = Settings::FrameGenerationVersion::Fsr_3_1_4;
    EXPECT_EQ(RowIndex(29, v), 1);
    // "Off" clears the switch and leaves the version alone, so both have to be checked. The row
    // shows index 0 whichever version is stored.
    SetRowIndex(29, v, 0);
    EXPECT_FALSE(v.frame_generation);
    EXPECT_EQ(v.frame_generation_version, Settings::FrameGenerationVersion::Fsr_3_1_4);
    SetRowIndex(29, v, 2);
    EXPECT_TRUE(v.frame_generation);
    EXPECT_EQ(v.frame_generation_version, Settings::FrameGenerationVersion::Fsr_3_1_6);
}

// Gathers the fields a preset must leave alone. std::tie holds references, so the result may be
// used only while `v` lives, and comparing two results compares the values. A new setting that
// presets should not touch belongs in this list.
auto Choices(const Values& v) {
    return std::tie(v.field_of_view, v.screen_shake, v.upscaler, v.upscale_quality,
                    v.upscale_sharpening, v.frame_generation, v.frame_generation_version,
                    v.low_latency, v.hud_vell_meter, v.hud_health_bar, v.hud_crosshair,
                    v.max_gpu_clock, v.pass_times);
}

TEST_F(Rows, PresetsSetQualityAndOnlySteamDeckTheShapeAndVsync) {
    // Gives the player's fields values that presets would visibly change if they wrote them. The
    // aspect, size and VSync set here also differ from what Steam Deck sets, so its writes show
    // up.
    Values mine;
    mine.field_of_view = 120;
    mine.screen_shake = 30;
    mine.upscaler = Upscaler::Kind::Fsr3;
    mine.upscale_quality = Settings::UpscaleQuality::Performance;
    mine.upscale_sharpening = 40;
    mine.frame_generation = true;
    mine.frame_generation_version = Settings::FrameGenerationVersion::Fsr_3_1_4;
    mine.low_latency = LowLatency::Mode::Universal;
    mine.hud_vell_meter = mine.hud_health_bar = mine.hud_crosshair = false;
    mine.max_gpu_clock = mine.pass_times = true;
    mine.vsync = Settings::VSync::Double;
    mine.aspect = "21:9";
    mine.render_size = "4K";
    // High shadows with the other quality fields at their defaults match no preset, so the row
    // starts at "Custom".
    mine.shadow_quality = Quality::High;
    ASSERT_EQ(RowIndex(0, mine), 6) << "Custom";
    ASSERT_EQ(RowLabels(0, mine)[6], "Custom");

    for (std::int32_t p = 0; p < 6; ++p) {
        SCOPED_TRACE(p);
        // Each preset starts from the same mixed settings, so nothing carries over from the preset
        // before.
        Values v = mine;
        SetRowIndex(0, v, p);
        EXPECT_EQ(RowIndex(0, v), p);
        EXPECT_EQ(v.graphics_preset, Settings::kPresets[static_cast<std::size_t>(p)].key);
        // The player's own choices stay.
        EXPECT_EQ(Choices(v), Choices(mine));
        // Index 2 is Steam Deck, the one preset that also sets the picture's shape, size, VSync
        // and texture budget.
        if (p == 2) {
            EXPECT_EQ(v.aspect, "16:10");
            EXPECT_EQ(v.render_size, "720p");
            EXPECT_EQ(v.vsync, Settings::VSync::Off);
            EXPECT_EQ(v.texture_streaming_mb, 4096u);
            EXPECT_EQ(v.shadow_quality, Quality::Low);
        } else {
            EXPECT_EQ(v.aspect, "21:9");
            EXPECT_EQ(v.render_size, "4K");
            EXPECT_EQ(v.vsync, Settings::VSync::Double);
            // These presets leave the texture budget at 0, the value the row shows as "Auto".
            EXPECT_EQ(v.texture_streaming_mb, 0u);
        }
    }
    // Steam Deck's fields with another shape are no preset.
    Values v = mine;
    // Applies all of the preset first and then changes one field, so the aspect alone decides that
    // it no longer matches.
    SetRowIndex(0, v, 2);
    v.aspect = "16:9";
    EXPECT_EQ(RowIndex(0, v), 6);
    // Showing "Custom" does not make it a choice: the count stays at six, one less than the
    // labels.
    EXPECT_EQ(RowChoiceCount(0, v), 6);
}

// Copies the bytes out, so the entry can be read at any offset without regard to its C++ type or
// alignment. The offset plus the size of T must stay inside the entry.
template <typename T>
T At(const void* entry, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(entry) + offset, sizeof(T));
    return value;
}

// A text at `offset`: its 64-bit length, then its pointer.
std::string_view TextAt(const void* entry, std::size_t offset) {
    // The view takes the pointer first, so the second word is read before the first. The stored
    // length decides where the text ends.
    return {At<const char*>(entry, offset + 8), At<std::uint64_t>(entry, offset)};
}

TEST(NamedTables, AspectsAsTheirReadersLayThemOut) {
    // One entry takes 40 bytes: the name at 0, the patch name at 16, the ratio at 32, the flag at
    // 36 and three bytes of filling.
    struct Expected {
        const char* name;
        const char* patch;
        float ratio;
        std::uint8_t flag;
    };
    // The ratios are compared exactly, so each must be written as the same float the table holds.
    // 7 / 3 is 21 / 9 in lowest terms. The flag is 0 for the first three entries and 1 for the
    // rest.
    const std::vector<Expected> expected{
        {"16:9", "Resolution/No upscaling/16:9", 16.0f / 9.0f, 0},
        {"4:3", "Resolution/No upscaling/4:3", 4.0f / 3.0f, 0},
        {"3:2", "Resolution/No upscaling/3:2", 1.5f, 0},
        {"16:10", "Resolution/No upscaling/16:10", 1.6f, 1},
        {"18:9", "Resolution/No upscaling/18:9", 2.0f, 1},
        {"21:10", "Resolution/No upscaling/Ultrawide 21:10", 2.1f, 1},
        {"19:9", "Resolution/No upscaling/19:9", 19.0f / 9.0f, 1},
        {"19.5:9", "Resolution/No upscaling/19.5:9", 19.5f / 9.0f, 1},
        {"20:9", "Resolution/No upscaling/20:9", 20.0f / 9.0f, 1},
        {"21:9", "Resolution/No upscaling/Ultrawide 21:9", 7.0f / 3.0f, 1},
        {"2.39:1", "Resolution/No upscaling/Ultrawide 2.39:1", 2.39f, 1},
        {"32:10", "Resolution/No upscaling/Super ultrawide 32:10", 3.2f, 1},
        {"32:9", "Resolution/No upscaling/Super ultrawide 32:9", 32.0f / 9.0f, 1},
    };
    ASSERT_EQ(GamePatches::kAspects.size(), expected.size());
    // Fixes the distance between entries as well, since a reader that steps by 40 bytes would
    // drift after the first entry if the size changed.
    EXPECT_EQ(sizeof(GamePatches::kAspects), 13u * 40u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const void* entry = &GamePatches::kAspects[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(TextAt(entry, 0), expected[i].name);
        EXPECT_EQ(TextAt(entry, 16), expected[i].patch);
        EXPECT_EQ(At<float>(entry, 32), expected[i].ratio);
        EXPECT_EQ(At<std::uint8_t>(entry, 36), expected[i].flag);
        // The or of the three bytes is zero only if each one is, so a field added in this gap
        // would be noticed as soon as it is not zero.
        EXPECT_EQ(At<std::uint8_t>(entry, 37) | At<std::uint8_t>(entry, 38) |
                      At<std::uint8_t>(entry, 39),
                  0);
    }
}

TEST(NamedTables, RenderSizesAndFrameRatesAsTheirReadersLayThemOut) {
    // Height comes before width, here and in the table. 544 * 16 / 9 is about 967.1, and the entry
    // holds 968.
    const std::vector<std::tuple<const char*, std::uint32_t, std::uint32_t>> sizes{
        {"544p", 544, 968},    {"720p", 720, 1280}, {"900p", 900, 1600}, {"1080p", 1080, 1920},
        {"1440p", 1440, 2560}, {"4K", 2160, 3840},  {"5K", 2880, 5120},  {"8K", 4320, 7680}};
    ASSERT_EQ(GamePatches::kRenderSizes.size(), sizes.size());
    // 24 bytes an entry: 16 for the text and four each for height and width.
    EXPECT_EQ(sizeof(GamePatches::kRenderSizes), 8u * 24u);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const void* entry = &GamePatches::kRenderSizes[i];
        EXPECT_EQ(TextAt(entry, 0), std::get<0>(sizes[i]));
        EXPECT_EQ(At<std::uint32_t>(entry, 16), std::get<1>(sizes[i]));
        EXPECT_EQ(At<std::uint32_t>(entry, 20), std::get<2>(sizes[i]));
    }

    const std::vector<std::pair<std::uint32_t, const char*>> rates{
        {30, ""},
        {40, "40fps v6.0 test (READ NOTES)"},
        {60, "60fps v6.0 test (READ NOTES)"},
        {90, "90fps v6.0 test (READ NOTES)"},
        {120, "120fps v6.0 test (READ NOTES)"},
        {144, "144fps v6.0 test (READ NOTES)"},
        {165, "165fps v6.0 test (READ NOTES)"},
        {240, "240fps v6.0 test (READ NOTES)"},
        {360, "360fps v6.0 test (READ NOTES)"}};
    ASSERT_EQ(GamePatches::kFrameRates.size(), rates.size());
    // The order differs from the other tables: the number comes first and the text starts at byte
    // 8.
    EXPECT_EQ(sizeof(GamePatches::kFrameRates), 9u * 24u);
    for (std::size_t i = 0; i < rates.size(); ++i) {
        const void* entry = &GamePatches::kFrameRates[i];
        EXPECT_EQ(At<std::uint32_t>(entry, 0), rates[i].first);
        // Four bytes of filling put the text's 64-bit length at a multiple of eight. They have to
        // be zero.
        EXPECT_EQ(At<std::uint32_t>(entry, 4), 0u);
        EXPECT_EQ(TextAt(entry, 8), rates[i].second);
    }
}

TEST(NamedTables, PresetEntriesAsTheirReadersLayThemOut) {
    // 128 bytes an entry. Two entries are checked in detail, Steam Deck and Max, whose numbers
    // differ in most of the fields read here.
    EXPECT_EQ(sizeof(Settings::kPresets), 6u * 128u);
    const void* deck = &Settings::kPresets[2];
    // The key, which is stored in graphics_preset, comes first. The label shown on the page
    // follows at 16.
    EXPECT_EQ(TextAt(deck, 0), "steamdeck");
    EXPECT_EQ(TextAt(deck, 16), "Steam Deck");
    EXPECT_EQ(At<std::uint32_t>(deck, 32), 2u); // shadows low
    EXPECT_EQ(At<std::uint32_t>(deck, 36), 2u); // fog low
    EXPECT_EQ(At<std::uint32_t>(deck, 40), 1u); // ambient occlusion medium
    EXPECT_EQ(At<std::uint32_t>(deck, 44), 3u); // motion blur off
    // Nine one-byte switches at 48 to 56. The next number starts at 60, so three bytes lie
    // between.
    const std::uint8_t switches[] = {0, 1, 1, 1, 1, 0, 1, 1, 1};
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(At<std::uint8_t>(deck, 48 + i), switches[i]) << i;
    }
    // Anisotropic filtering; the same offset holds 16 in the Max entry.
    EXPECT_EQ(At<std::uint32_t>(deck, 60), 2u);
    EXPECT_EQ(TextAt(deck, 80), "16:10");
    EXPECT_EQ(TextAt(deck, 96), "720p");
    EXPECT_EQ(At<std::uint8_t>(deck, 112), 1);
    // The texture budget in megabytes, the 4096 that choosing this preset writes.
    EXPECT_EQ(At<std::uint32_t>(deck, 116), 4096u);

    const void* max = &Settings::kPresets[5];
    EXPECT_EQ(TextAt(max, 0), "max");
    EXPECT_EQ(At<std::uint32_t>(max, 32), 4u);
    EXPECT_EQ(At<std::uint32_t>(max, 60), 16u);
    // The four detail distances are not side by side: three follow each other from 64, and the
    // fourth is at 124, behind the shadow distance at 120.
    for (const std::size_t detail : {64u, 68u, 72u, 124u}) {
        EXPECT_EQ(At<std::uint32_t>(max, detail), 400u) << detail;
    }
    EXPECT_EQ(At<std::uint32_t>(max, 120), 200u);
    EXPECT_EQ(TextAt(max, 80), "");
    EXPECT_EQ(At<std::uint8_t>(max, 112), 0);
}

TEST(NamedTables, FindNamedWantsTheSameLengthAndBytes) {
    EXPECT_EQ(FindNamed(GamePatches::kAspects, "16:9"), 0);
    EXPECT_EQ(FindNamed(GamePatches::kAspects, "32:9"), 12);
    // "16:1" is the start of "16:10", so comparing only as many bytes as were asked for would
    // wrongly find an entry.
    EXPECT_EQ(FindNamed(GamePatches::kAspects, "16:1"), -1);
    EXPECT_EQ(FindNamed(GamePatches::kAspects, "16:9 "), -1);
    // The explicit length of 5 keeps the zero byte in the view. A comparison that stopped at the
    // zero would take this for "16:9".
    EXPECT_EQ(FindNamed(GamePatches::kAspects, std::string_view{"16:9\0", 5}), -1);
    EXPECT_EQ(FindNamed(GamePatches::kAspects, ""), -1);
    EXPECT_EQ(FindNamed(GamePatches::kRenderSizes, "4K"), 5);
    // Upper and lower case count as different.
    EXPECT_EQ(FindNamed(GamePatches::kRenderSizes, "4k"), -1);
    EXPECT_EQ(FindNamed(Settings::kPresets, "steamdeck"), 2);
    // Presets are found by their key and not by the label shown to the player.
    EXPECT_EQ(FindNamed(Settings::kPresets, "Steam Deck"), -1);
    // "custom" is stored when no preset matches, but it has no entry of its own, so the search
    // gives -1.
    EXPECT_EQ(FindNamed(Settings::kPresets, "custom"), -1);
}

} // namespace

} // namespace GraphicsRowsFile
