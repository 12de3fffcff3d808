/*
 * Checks the launcher's graphics settings tab by building a setup dialog from given values and
 * comparing what its drop-downs show with what ReadGraphics returns. Data goes from a Values
 * object through Build into the rows, and back out through ReadGraphics. The preset test then
 * makes choices in the built dialog, to see that a preset fills the rows and that changing a row
 * renames the preset. The tests work through the fixture's dialog, so Build has to run before a
 * row is looked up.
 */
#include "launcher/qt/graphics_tab.h"

#include <QtWidgets/QCheckBox>

#include "launcher/qt/setup_tab_fixture.h"

namespace GraphicsTabFile {

namespace {

using namespace Orvane::Launcher;
using Orvane::Settings::GraphicsValues;
using Orvane::Settings::Quality;
using Orvane::Settings::Values;

// The 64-bit base matters: products such as 16 * GiB equal 2^34 and would not fit in 32 bits.
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

class GraphicsTabTest : public LauncherTest::SetupTabTest {
protected:
    // Looks the drop-down up through dialog on each call instead of keeping a pointer, so a test
    // that calls Build several times gets the row of the dialog it built last.
    QComboBox* Row(GraphicsRow row) const {
        return dialog->graphics.Row(row);
    }
};

// The expected texts follow from (10 x m + 512) / 1024 in whole tenths, with a zero tenth left
// out. For 1536 that is 15872 / 1024 = 15, shown as 1.5; for 5000 it is 50512 / 1024 = 49, shown
// as 4.9; for 1024 it is 10, shown as 1.
TEST(GigabytesTextTest, TenthsOfAGibibyteWithoutWrapping) {
    EXPECT_EQ(GigabytesText(1024), "1 GB");
    EXPECT_EQ(GigabytesText(1536), "1.5 GB");
    EXPECT_EQ(GigabytesText(11264), "11 GB");
    EXPECT_EQ(GigabytesText(5000), "4.9 GB");
    EXPECT_EQ(GigabytesText(0), "0 GB");
    // 10 x m + 512 in 32 bits would wrap here and show a few hundred MB.
    EXPECT_EQ(GigabytesText(0xFFFFFFFFu), "4194304 GB");
    // This is the smallest m whose product 10 x m no longer fits in 32 bits: 4294967300 against a
    // limit of 4294967295. In 64 bits the sum gives 4194304 tenths, which is 419430.4.
    EXPECT_EQ(GigabytesText(429496730u), "419430.4 GB");
}

// Stored values may be ones a row has no entry for. The row then shows a substitute entry, and
// ReadGraphics returns the value of that entry, not the stored one, so reading an untouched dialog
// can change a setting.
TEST_F(GraphicsTabTest, RowsShowTheirValuesAndReadBackTheirEntries) {
    // The set and read_back lambdas capture nothing, so they convert to plain function pointers
    // and each case can touch a different member of a different type.
    struct Case {
        const char* name;
        void (*set)(Values&);
        GraphicsRow row;
        QString shown;
        bool (*read_back)(const GraphicsValues&);
    };
    // An unlisted number falls back to the original setting, not to its nearest neighbour:
    // screen_shake 5 lies next to the entry for 0, yet shows "PS4 Original" and reads back 100.
    // Lists also differ per row: 75 falls back to 100 for the far environment, while the near
    // environment further down keeps its 75. Ambient occlusion has one entry for Low and Medium,
    // so Low comes back as Medium.
    const Case cases[] = {
        {"shadows 7", [](Values& v) { v.shadow_quality = static_cast<Quality>(7); },
         GraphicsRow::Shadows, "PS4 Original",
         [](const GraphicsValues& g) { return g.shadow_quality == Quality::Original; }},
        {"shadows lowest", [](Values& v) { v.shadow_quality = Quality::Lowest; },
         GraphicsRow::Shadows, "Lowest",
         [](const GraphicsValues& g) { return g.shadow_quality == Quality::Lowest; }},
        {"fog off", [](Values& v) { v.fog_quality = Quality::Off; }, GraphicsRow::VolumetricFog,
         "Low", [](const GraphicsValues& g) { return g.fog_quality == Quality::Low; }},
        {"ao low", [](Values& v) { v.ambient_occlusion = Quality::Low; },
         GraphicsRow::AmbientOcclusion, "Half Resolution",
         [](const GraphicsValues& g) { return g.ambient_occlusion == Quality::Medium; }},
        {"blur medium", [](Values& v) { v.motion_blur = Quality::Medium; }, GraphicsRow::MotionBlur,
         "PS4 Original",
         [](const GraphicsValues& g) { return g.motion_blur == Quality::Original; }},
        {"aniso 6", [](Values& v) { v.anisotropic_filtering = 6; },
         GraphicsRow::AnisotropicFiltering, "2x (PS4)",
         [](const GraphicsValues& g) { return g.anisotropic_filtering == 2; }},
        {"bloom off", [](Values& v) { v.bloom = false; }, GraphicsRow::Bloom, "Off",
         [](const GraphicsValues& g) { return !g.bloom; }},
        {"half particles", [](Values& v) { v.half_resolution_particles = true; },
         GraphicsRow::Particles, "Half Resolution",
         [](const GraphicsValues& g) { return g.half_resolution_particles; }},
        {"fov 97", [](Values& v) { v.field_of_view = 97; }, GraphicsRow::FieldOfView,
         "PS4 Original", [](const GraphicsValues& g) { return g.field_of_view == 100; }},
        {"fov 150", [](Values& v) { v.field_of_view = 150; }, GraphicsRow::FieldOfView, "150%",
         [](const GraphicsValues& g) { return g.field_of_view == 150; }},
        {"shake 5", [](Values& v) { v.screen_shake = 5; }, GraphicsRow::ScreenShake, "PS4 Original",
         [](const GraphicsValues& g) { return g.screen_shake == 100; }},
        {"shake off", [](Values& v) { v.screen_shake = 0; }, GraphicsRow::ScreenShake, "Off",
         [](const GraphicsValues& g) { return g.screen_shake == 0; }},
        {"character 25", [](Values& v) { v.character_detail = 25; }, GraphicsRow::CharacterDetail,
         "25%", [](const GraphicsValues& g) { return g.character_detail == 25; }},
        {"far 75", [](Values& v) { v.far_environment_detail = 75; }, GraphicsRow::FarEnvironment,
         "PS4 Original", [](const GraphicsValues& g) { return g.far_environment_detail == 100; }},
        {"shadow distance 3e9", [](Values& v) { v.shadow_distance = 3000000000u; },
         GraphicsRow::ShadowDrawDistance, "PS4 Original",
         [](const GraphicsValues& g) { return g.shadow_distance == 100; }},
        {"crosshair off", [](Values& v) { v.hud_crosshair = false; }, GraphicsRow::HudCrosshair,
         "Off", [](const GraphicsValues& g) { return !g.hud_crosshair; }},
        {"streaming 4096", [](Values& v) { v.texture_streaming_mb = 4096; },
         GraphicsRow::TextureStreaming, "4 GB",
         [](const GraphicsValues& g) { return g.texture_streaming_mb == 4096; }},
    };
    // Each pass starts from fresh Values, so the one setting changed by c.set is the only one away
    // from its default and a failure points to that row.
    for (const Case& c : cases) {
        Values values;
        c.set(values);
        Build(values);
        EXPECT_EQ(Row(c.row)->currentText(), c.shown) << c.name;
        EXPECT_TRUE(c.read_back(ReadGraphics(*dialog))) << c.name;
    }
    // Every row at once, away from its default: all 25 read back what they show.
    Values away;
    away.shadow_quality = Quality::High;
    away.fog_quality = Quality::Medium;
    away.ambient_occlusion = Quality::Off;
    away.motion_blur = Quality::Low;
    away.antialiasing = away.bloom = away.outlines = away.decals = false;
    away.glass_refraction = away.fog_shadows = away.smoke_and_dust = away.distortion = false;
    away.hud_vell_meter = away.hud_health_bar = away.hud_crosshair = false;
    away.half_resolution_particles = true;
    away.anisotropic_filtering = 16;
    away.far_environment_detail = 400;
    away.near_environment_detail = 75;
    away.character_detail = 200;
    away.object_distance = 50;
    away.field_of_view = 85;
    away.screen_shake = 30;
    away.shadow_distance = 125;
    away.texture_streaming_mb = 32768;
    // ReadGraphics returns a preset name along with the rows. These rows match no preset, so the
    // expected object has to say "custom" for the whole comparison below to hold.
    away.graphics_preset = "custom";
    Build(away);
    EXPECT_EQ(ReadGraphics(*dialog), static_cast<const GraphicsValues&>(away));
    EXPECT_EQ(dialog->graphics.preset->currentText(), "Custom");

    // Every row has its drop-down; the untouched defaults read back as they are.
    Build();
    // Walks the row array itself, so an enumerator whose drop-down was never created is caught
    // here as a null pointer, before anything uses it.
    for (QComboBox* combo : dialog->graphics.rows) {
        ASSERT_NE(combo, nullptr);
    }
    GraphicsValues defaults;
    GraphicsValues read = ReadGraphics(*dialog);
    EXPECT_EQ(read, defaults);
    EXPECT_EQ(dialog->graphics.preset->currentText(), "PS4 Original");
}

// The row normally has 14 entries, with Auto at index 0. A size that is not listed is added behind
// them, so 5000 becomes entry 14 and the count rises to 15.
TEST_F(GraphicsTabTest, TextureStreamingEntriesAndTheAutoLabel) {
    Values values;
    values.texture_streaming_mb = 5000;
    Build(values);
    QComboBox* row = Row(GraphicsRow::TextureStreaming);
    ASSERT_EQ(row->count(), 15);
    EXPECT_EQ(row->itemText(0), "Auto");
    EXPECT_EQ(row->itemText(2), "1.5 GB");
    EXPECT_EQ(row->itemText(9), "11 GB");
    EXPECT_EQ(row->itemText(14), "4.9 GB");
    EXPECT_EQ(row->currentIndex(), 14);
    // The exact size survives although the label is rounded: 4.9 GB would be about 5018 MB, so
    // 5000 cannot have been worked out from the text.
    EXPECT_EQ(ReadGraphics(*dialog).texture_streaming_mb, 5000u);
    // texture_sizes has to grow together with the drop-down, one size per entry, or the added
    // entry would have no size behind its index.
    EXPECT_EQ(dialog->graphics.texture_sizes.size(), 15u);
    // A size from config.json near the top of 32 bits keeps its size in the label.
    values.texture_streaming_mb = 0xFFFFFFFFu;
    Build(values);
    EXPECT_EQ(Row(GraphicsRow::TextureStreaming)->currentText(), "4194304 GB");
    EXPECT_EQ(ReadGraphics(*dialog).texture_streaming_mb, 0xFFFFFFFFu);

    struct Case {
        const char* name;
        GpuDevice device;
        std::uint64_t memory;
        QString label;
    };
    // The Auto label depends on the kind of device and on physical memory. The same two integrated
    // heaps, 12 GiB together, give 10 GB with 16 GiB of memory but 1 GB with 6 GiB. With memory
    // reported as 0 the single half GiB heap is shown in full. A discrete card shows its own 12
    // GB, without "of RAM".
    const Case cases[] = {
        {"integrated on 16 GiB",
         {"iGPU", GpuDevice::Type::Integrated, {{4 * GiB, true}, {8 * GiB, false}}},
         16 * GiB,
         "Auto (10 GB of RAM, iGPU)"},
        {"integrated on 6 GiB",
         {"iGPU", GpuDevice::Type::Integrated, {{4 * GiB, true}, {8 * GiB, false}}},
         6 * GiB,
         "Auto (1 GB of RAM, iGPU)"},
        {"integrated, memory unknown",
         {"iGPU", GpuDevice::Type::Integrated, {{GiB / 2, true}}},
         0,
         "Auto (0.5 GB of RAM, iGPU)"},
        {"discrete",
         {"Card", GpuDevice::Type::Discrete, {{12 * GiB, true}}},
         16 * GiB,
         "Auto (12 GB, Card)"},
    };
    // Static so that the lambda below can read it without a capture; changing the variable is then
    // enough to give each case its own memory size.
    static std::uint64_t memory = 0;
    SetPhysicalMemorySource([] { return memory; });
    for (const Case& c : cases) {
        memory = c.memory;
        // Set before Build, because the label is made from the devices found while the dialog is
        // built. The lambda refers to the current case, so it is replaced on each pass.
        gpu.devices = [&c] { return std::optional{std::vector<GpuDevice>{c.device}}; };
        Build();
        EXPECT_EQ(Row(GraphicsRow::TextureStreaming)->itemText(0), c.label) << c.name;
        EXPECT_EQ(Row(GraphicsRow::TextureStreaming)->count(), 14) << c.name;
    }
}

// Rows and preset drive each other: choosing a preset writes the rows, and changing a row works
// the preset name out again. The tests below fail if either direction is lost or if one row is
// left out of the comparison.
TEST_F(GraphicsTabTest, PresetsFillTheRowsAndChangesDeriveThePreset) {
    Build();
    QCheckBox swap;
    QCheckBox invert;
    // The preset writes to the gyro boxes through these pointers, so two local boxes will do. A
    // new QCheckBox is unchecked, which makes the ticks seen below the work of the preset.
    dialog->graphics.swap_gyro = &swap;
    dialog->graphics.invert_gyro = &invert;
    // Moves VSync away from entry 0 first; otherwise the later check for index 0 could pass
    // without the preset having set anything.
    dialog->display.vsync->setCurrentIndex(2);
    // "Steam Deck": its rows, aspect, size, VSync, the gyro boxes and 4 GB.
    Activate(dialog->graphics.preset, 2);
    EXPECT_EQ(dialog->graphics.preset->currentText(), "Steam Deck");
    EXPECT_EQ(dialog->game.aspect->currentText(), "16:10");
    EXPECT_EQ(dialog->game.render_size->currentText(), "720p");
    EXPECT_EQ(dialog->display.vsync->currentIndex(), 0);
    EXPECT_TRUE(swap.isChecked());
    EXPECT_TRUE(invert.isChecked());
    EXPECT_EQ(Row(GraphicsRow::TextureStreaming)->currentText(), "4 GB");
    EXPECT_EQ(ReadGraphics(*dialog).graphics_preset, "steamdeck");
    // "Max": the long draw distances.
    Activate(dialog->graphics.preset, 5);
    EXPECT_EQ(Row(GraphicsRow::ShadowDrawDistance)->currentText(), "200%");
    EXPECT_EQ(Row(GraphicsRow::ObjectDrawDistance)->currentText(), "400%");
    EXPECT_EQ(Row(GraphicsRow::Shadows)->currentText(), "Max");
    EXPECT_EQ(dialog->graphics.preset->currentText(), "Max");
    // "Custom" changes no row and snaps back to the preset the rows match.
    const GraphicsValues before = ReadGraphics(*dialog);
    Activate(dialog->graphics.preset, 6);
    EXPECT_EQ(ReadGraphics(*dialog), before);
    EXPECT_EQ(dialog->graphics.preset->currentText(), "Max");

    // The 20 rows of the tab that derive the preset (Aspect and Render size below).
    const GraphicsRow deriving[] = {GraphicsRow::Shadows,
                                    GraphicsRow::VolumetricFog,
                                    GraphicsRow::FogShadows,
                                    GraphicsRow::AmbientOcclusion,
                                    GraphicsRow::MotionBlur,
                                    GraphicsRow::AntiAliasing,
                                    GraphicsRow::Bloom,
                                    GraphicsRow::Outlines,
                                    GraphicsRow::Decals,
                                    GraphicsRow::GlassRefraction,
                                    GraphicsRow::Particles,
                                    GraphicsRow::SmokeAndDust,
                                    GraphicsRow::AnisotropicFiltering,
                                    GraphicsRow::TextureStreaming,
                                    GraphicsRow::FarEnvironment,
                                    GraphicsRow::NearEnvironment,
                                    GraphicsRow::CharacterDetail,
                                    GraphicsRow::Distortion,
                                    GraphicsRow::ShadowDrawDistance,
                                    GraphicsRow::ObjectDrawDistance};
    // Going back to "PS4 Original" on each pass leaves exactly one row different. The step to the
    // next entry wraps by the modulo, so a row standing on its last entry moves to entry 0 instead
    // of past the end.
    for (const GraphicsRow row : deriving) {
        Activate(dialog->graphics.preset, 4);
        ASSERT_EQ(dialog->graphics.preset->currentText(), "PS4 Original");
        QComboBox* combo = Row(row);
        Activate(combo, (combo->currentIndex() + 1) % combo->count());
        EXPECT_EQ(dialog->graphics.preset->currentText(), "Custom") << static_cast<int>(row);
    }
    // Aspect and render size belong to dialog->game, so Row cannot reach them. They start from
    // "Steam Deck", which sets 16:10 and 720p, so that choosing entry 0 is a real change for both.
    for (QComboBox* combo : {dialog->game.aspect, dialog->game.render_size}) {
        Activate(dialog->graphics.preset, 2);
        Activate(combo, 0);
        EXPECT_EQ(dialog->graphics.preset->currentText(), "Custom");
    }
    // The five that never touch the Preset drop-down.
    for (const GraphicsRow row :
         {GraphicsRow::FieldOfView, GraphicsRow::ScreenShake, GraphicsRow::HudVellMeter,
          GraphicsRow::HudHealthBar, GraphicsRow::HudCrosshair}) {
        // Same reset and step as in the loop above, but the name has to stay: these rows are
        // matters of taste that take no part in matching a preset.
        Activate(dialog->graphics.preset, 4);
        QComboBox* combo = Row(row);
        Activate(combo, (combo->currentIndex() + 1) % combo->count());
        EXPECT_EQ(dialog->graphics.preset->currentText(), "PS4 Original") << static_cast<int>(row);
    }
}

} // namespace

} // namespace GraphicsTabFile
