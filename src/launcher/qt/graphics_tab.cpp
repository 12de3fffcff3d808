/*
 * Builds the Graphics tab and carries graphics values between the settings and the boxes. Specs is
 * the table behind this: a box index picks a value in the row's spec, and ShowRow and ReadGraphics
 * use it in opposite directions. Texture streaming has no spec and goes through texture_sizes
 * instead. BuildGraphics has to run before LoadGraphics and ConnectGraphics, since both use its
 * boxes. The preset is derived from what the widgets show, game rows included, so ShowPreset comes
 * after the other changes.
 */
#include "launcher/qt/graphics_tab.h"

#include <algorithm>
#include <initializer_list>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include "graphics/orvane/named_tables.h"
#include "launcher/qt/game_rows.h"
#include "launcher/qt/gpu_info.h"
#include "launcher/qt/setup_dialog.h"
#include "launcher/qt/style.h"

namespace Orvane::Launcher {
namespace {

using Settings::GraphicsValues;
using Settings::kPresets;

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
// Index of Custom in the preset box. BuildGraphics adds it right after the kPresets entries, so
// this must equal their number.
constexpr int CustomEntry = 6;

// One choice row: its entries, the value each entry stands for and the entry a stored value
// that none stands for shows.
struct RowSpec {
    GraphicsRow id;
    const char* label;
    std::vector<const char*> entries;
    // Parallel to entries: the value at an index is what that entry stores, so both lists must
    // keep the same length and order.
    std::vector<int> values;
    // An index into entries, not a stored value.
    int fallback;
    int (*get)(const GraphicsValues&);
    void (*set)(GraphicsValues&, int);
};

// Expands to two lambdas, which fill the get and set fields of a RowSpec; they capture nothing, so
// they convert to plain function pointers. A value above the int range reads as -1, which no spec
// lists, so ShowRow takes the fallback.
#define MEMBER(m)                                                                                  \
    [](const GraphicsValues& v) {                                                                  \
        return v.m > static_cast<decltype(v.m)>(0x7FFFFFFF) ? -1 : static_cast<int>(v.m);          \
    },                                                                                             \
        [](GraphicsValues& v, int x) { v.m = static_cast<decltype(v.m)>(x); }

const std::vector<const char*> OnOff{"On", "Off"};
// On comes first, so entry 0 stands for 1 and entry 1 for 0.
const std::vector<int> OnOffValues{1, 0};
const std::vector<const char*> DetailEntries{"400%", "200%", "150%", "PS4 Original",
                                             "75%",  "50%",  "25%"};
const std::vector<int> DetailValues{400, 200, 150, 100, 75, 50, 25};

// Built on the first call and shared afterwards. Values follow the order of the entries and need
// not be sorted: Shadows lists 4, 5, 0, 1, 2, 6, 3, so a stored 5 shows entry 1, High, and picking
// entry 6, Off, stores 3. A stored 9 is not listed and shows the row's fallback, entry 2, PS4
// Original.
const std::vector<RowSpec>& Specs() {
    static const std::vector<RowSpec> specs{
        {GraphicsRow::FieldOfView,
         "Field of View",
         {"80%", "85%", "90%", "95%", "PS4 Original", "105%", "110%", "115%", "120%", "125%",
          "130%", "135%", "140%", "145%", "150%"},
         {80, 85, 90, 95, 100, 105, 110, 115, 120, 125, 130, 135, 140, 145, 150},
         4,
         MEMBER(field_of_view)},
        {GraphicsRow::Shadows,
         "Shadows",
         {"Max", "High", "PS4 Original", "Medium", "Low", "Lowest", "Off"},
         {4, 5, 0, 1, 2, 6, 3},
         2,
         MEMBER(shadow_quality)},
        {GraphicsRow::VolumetricFog,
         "Volumetric Fog",
         {"PS4 Original", "Medium", "Low"},
         {0, 1, 2},
         2,
         MEMBER(fog_quality)},
        {GraphicsRow::FogShadows, "Fog Shadows", OnOff, OnOffValues, 0, MEMBER(fog_shadows)},
        {GraphicsRow::AmbientOcclusion,
         "Ambient Occlusion",
         {"PS4 Original", "Half Resolution", "Off"},
         {0, 1, 3},
         1,
         MEMBER(ambient_occlusion)},
        {GraphicsRow::MotionBlur,
         "Motion Blur",
         {"PS4 Original", "Low", "Off"},
         {0, 2, 3},
         0,
         MEMBER(motion_blur)},
        {GraphicsRow::AntiAliasing, "Anti-Aliasing", OnOff, OnOffValues, 0, MEMBER(antialiasing)},
        {GraphicsRow::Bloom, "Bloom", OnOff, OnOffValues, 0, MEMBER(bloom)},
        {GraphicsRow::CharacterDetail, "Character Detail", DetailEntries, DetailValues, 3,
         MEMBER(character_detail)},
        {GraphicsRow::Distortion, "Distortion", OnOff, OnOffValues, 0, MEMBER(distortion)},
        {GraphicsRow::ScreenShake,
         "Screen Shake",
         {"Off", "10%", "20%", "30%", "40%", "50%", "60%", "70%", "80%", "90%", "PS4 Original"},
         {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
         10,
         MEMBER(screen_shake)},
        {GraphicsRow::ShadowDrawDistance,
         "Shadow Draw Distance",
         {"50%", "75%", "PS4 Original", "125%", "150%", "200%"},
         {50, 75, 100, 125, 150, 200},
         2,
         MEMBER(shadow_distance)},
        {GraphicsRow::ObjectDrawDistance, "Object Draw Distance", DetailEntries, DetailValues, 3,
         MEMBER(object_distance)},
        {GraphicsRow::Outlines, "Outlines", OnOff, OnOffValues, 0, MEMBER(outlines)},
        {GraphicsRow::Decals, "Decals", OnOff, OnOffValues, 0, MEMBER(decals)},
        {GraphicsRow::GlassRefraction, "Glass Refraction", OnOff, OnOffValues, 0,
         MEMBER(glass_refraction)},
        {GraphicsRow::Particles,
         "Particles",
         {"Full Resolution", "Half Resolution"},
         {0, 1},
         0,
         MEMBER(half_resolution_particles)},
        {GraphicsRow::SmokeAndDust, "Smoke and Dust", OnOff, OnOffValues, 0,
         MEMBER(smoke_and_dust)},
        {GraphicsRow::AnisotropicFiltering,
         "Anisotropic Filtering",
         {"Off", "2x (PS4)", "4x", "8x", "16x"},
         {0, 2, 4, 8, 16},
         1,
         MEMBER(anisotropic_filtering)},
        {GraphicsRow::FarEnvironment,
         "Far Environment LOD Quality",
         {"400%", "200%", "150%", "PS4 Original"},
         {400, 200, 150, 100},
         3,
         MEMBER(far_environment_detail)},
        {GraphicsRow::NearEnvironment, "Near Environment LOD Quality", DetailEntries, DetailValues,
         3, MEMBER(near_environment_detail)},
        {GraphicsRow::HudVellMeter, "HUD Vell Meter", OnOff, OnOffValues, 0,
         MEMBER(hud_vell_meter)},
        {GraphicsRow::HudHealthBar, "HUD Health Bar", OnOff, OnOffValues, 0,
         MEMBER(hud_health_bar)},
        {GraphicsRow::HudCrosshair, "HUD Crosshair", OnOff, OnOffValues, 0, MEMBER(hud_crosshair)},
    };
    return specs;
}
#undef MEMBER

// The id must have a spec, because the search result is dereferenced directly. TextureStreaming
// has none, so callers have to handle it apart.
const RowSpec& Spec(GraphicsRow id) {
    const auto& specs = Specs();
    return *std::find_if(specs.begin(), specs.end(),
                         [id](const RowSpec& spec) { return spec.id == id; });
}

// Column placement, top to bottom.
constexpr std::array<GraphicsRow, 12> LeftColumn{GraphicsRow::Shadows,
                                                 GraphicsRow::VolumetricFog,
                                                 GraphicsRow::FogShadows,
                                                 GraphicsRow::AmbientOcclusion,
                                                 GraphicsRow::MotionBlur,
                                                 GraphicsRow::AntiAliasing,
                                                 GraphicsRow::Bloom,
                                                 GraphicsRow::CharacterDetail,
                                                 GraphicsRow::Distortion,
                                                 GraphicsRow::ScreenShake,
                                                 GraphicsRow::ShadowDrawDistance,
                                                 GraphicsRow::ObjectDrawDistance};
// BuildGraphics walks both columns with one index, so this must be as long as LeftColumn.
constexpr std::array<GraphicsRow, 12> RightColumn{
    GraphicsRow::Outlines,         GraphicsRow::Decals,         GraphicsRow::GlassRefraction,
    GraphicsRow::Particles,        GraphicsRow::SmokeAndDust,   GraphicsRow::AnisotropicFiltering,
    GraphicsRow::TextureStreaming, GraphicsRow::FarEnvironment, GraphicsRow::NearEnvironment,
    GraphicsRow::HudVellMeter,     GraphicsRow::HudHealthBar,   GraphicsRow::HudCrosshair};

// The rows that a picked preset overwrites through ShowQuality. TextureStreaming cannot be listed
// here, as ShowRows looks up a spec for each id.
constexpr std::array<GraphicsRow, 17> QualityRows{GraphicsRow::Shadows,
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
                                                  GraphicsRow::FarEnvironment,
                                                  GraphicsRow::NearEnvironment,
                                                  GraphicsRow::CharacterDetail,
                                                  GraphicsRow::Distortion};
// Together with QualityRows this covers the 24 specs once each. A row added to Specs has to join
// one of the two lists, or LoadGraphics will not show its stored value.
constexpr std::array<GraphicsRow, 7> ViewRows{
    GraphicsRow::FieldOfView,        GraphicsRow::ScreenShake,  GraphicsRow::ShadowDrawDistance,
    GraphicsRow::ObjectDrawDistance, GraphicsRow::HudVellMeter, GraphicsRow::HudHealthBar,
    GraphicsRow::HudCrosshair};
// Rows whose change leaves the preset as it is.
constexpr std::array<GraphicsRow, 5> KeepPresetRows{
    GraphicsRow::FieldOfView, GraphicsRow::ScreenShake, GraphicsRow::HudVellMeter,
    GraphicsRow::HudHealthBar, GraphicsRow::HudCrosshair};

// The rect is given in the coordinates of the page's parent; subtracting the page's position turns
// it into the page's own.
QComboBox* MakeDropDown(QWidget* page, QRect rect) {
    auto* combo = new QComboBox(page);
    combo->setGeometry(rect.translated(-page->pos()));
    combo->setMaxVisibleItems(14);
    return combo;
}

// A value that the spec does not list shows the fallback entry. As ReadGraphics goes by index, it
// then reads back as that entry's value: a stored field of view of 97 shows PS4 Original and comes
// back as 100.
void ShowRow(const Dialog& dialog, const RowSpec& spec, const GraphicsValues& values) {
    const int value = spec.get(values);
    const auto found = std::find(spec.values.begin(), spec.values.end(), value);
    dialog.graphics.Row(spec.id)->setCurrentIndex(
        found != spec.values.end() ? static_cast<int>(found - spec.values.begin()) : spec.fallback);
}

template <std::size_t N>
void ShowRows(const Dialog& dialog, const std::array<GraphicsRow, N>& ids,
              const GraphicsValues& values) {
    for (const GraphicsRow id : ids) {
        ShowRow(dialog, Spec(id), values);
    }
}

// Entry 0 is Auto and stands for 0 MB; it is also what a size missing from texture_sizes shows.
void SelectTextureSize(Dialog& dialog, std::uint32_t megabytes) {
    const auto& sizes = dialog.graphics.texture_sizes;
    const auto found = std::find(sizes.begin(), sizes.end(), megabytes);
    dialog.graphics.Row(GraphicsRow::TextureStreaming)
        ->setCurrentIndex(found != sizes.end() ? static_cast<int>(found - sizes.begin()) : 0);
}

// Tested before adding, because a wrapped sum would come out small and win the std::min in
// AutoText.
std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

Text AutoText() {
    const GpuInfo gpu = DescribeGpu();
    // An empty answer from DescribeGpu has integrated false and no bytes, so it gives the plain
    // text without size or name.
    if (!gpu.integrated && gpu.device_local_bytes == 0) {
        return {"Auto", {}};
    }
    if (gpu.integrated) {
        const std::uint64_t memory = PhysicalMemory();
        // Takes 6 GiB off the physical memory but does not go below 1 GiB; unknown memory arrives
        // as 0 and gives 1 GiB too. With 16 GiB the budget is 10 GiB, and heaps that add up to 8
        // GiB bring the size down to 8 GB.
        const std::uint64_t budget = memory > 7 * GiB ? memory - 6 * GiB : GiB;
        const std::uint64_t size =
            std::min(budget, SaturatingSum(gpu.device_local_bytes, gpu.other_bytes));
        // The shift by 20 turns bytes into the megabytes that GigabytesText takes.
        return {"Auto ({0} of RAM, {1})", {GigabytesText(size >> 20), gpu.name}};
    }
    return {"Auto ({0}, {1})", {GigabytesText(gpu.device_local_bytes >> 20), gpu.name}};
}

// Matches the keys recorded in dialog.items, not the text the box shows. An unknown box or key
// gives -1, which leaves a QComboBox without a choice, and ReadGraphics then keeps the stored
// value. The const_cast only makes the pointer fit the map's key type; the box is not changed
// through it.
int FindEntry(const QComboBox* combo, const Dialog& dialog, std::string_view key) {
    const auto entries = dialog.items.find(const_cast<QComboBox*>(combo));
    if (entries == dialog.items.end()) {
        return -1;
    }
    for (std::size_t i = 0; i < entries->second.size(); ++i) {
        if (entries->second[i].key == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

// The position is the index in the upscaler box and the number is the Upscaler::Kind it stands
// for. 4 is left out, so entry 4 stands for 5; the box's entries must keep this order.
std::vector<int> UpscalerValues() {
    return {0, 1, 2, 3, 5};
}

std::string GigabytesText(std::uint64_t megabytes) {
    // Tenths of a GiB, rounded; split so that no size, however large, wraps.
    const std::uint64_t tenths = megabytes / 1024 * 10 + (megabytes % 1024 * 10 + 512) / 1024;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += '.';
        text += static_cast<char>('0' + tenths % 10);
    }
    return text + " GB";
}

void BuildGraphics(Dialog& dialog, QWidget* page) {
    GraphicsRows& rows = dialog.graphics;
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    MakeLabel(dialog, page, {"Preset", {}}, left, Corners(18, 88, 147, 109));
    rows.preset = MakeDropDown(page, Corners(152, 88, 273, 109));
    for (const auto& preset : kPresets) {
        dialog.AddEntry(rows.preset, {std::string{preset.display_name}, {}});
    }
    dialog.AddEntry(rows.preset, {"Custom", {}});
    MakeLabel(dialog, page, {"Field of View", {}}, left, Corners(280, 88, 449, 109));
    rows.rows[static_cast<std::size_t>(GraphicsRow::FieldOfView)] =
        MakeDropDown(page, Corners(454, 88, 576, 109));
    for (std::size_t r = 0; r < LeftColumn.size(); ++r) {
        // Rows are 26 pixels apart. The twelfth starts at 404 and ends at 425, just above the note
        // at 430.
        const int y = 118 + 26 * static_cast<int>(r);
        for (const bool right : {false, true}) {
            const GraphicsRow id = right ? RightColumn[r] : LeftColumn[r];
            const char* label =
                id == GraphicsRow::TextureStreaming ? "Texture Streaming" : Spec(id).label;
            MakeLabel(dialog, page, {label, {}}, left,
                      right ? Corners(280, y, 449, y + 21) : Corners(18, y, 147, y + 21));
            rows.rows[static_cast<std::size_t>(id)] = MakeDropDown(
                page, right ? Corners(454, y, 576, y + 21) : Corners(152, y, 273, y + 21));
        }
    }
    // Runs after the boxes are made, because Specs has its own order and mixes Field of View with
    // rows of both columns.
    for (const RowSpec& spec : Specs()) {
        for (const char* entry : spec.entries) {
            dialog.AddEntry(rows.Row(spec.id), {entry, {}});
        }
    }
    QLabel* note = MakeLabel(
        dialog, page,
        {"Steam Deck also sets Aspect Ratio to 16:10, Render Resolution to 720p (1280 x 800) and "
         "VSync to Off on the Display tab, and Swap Gyro Yaw/Roll and Invert Gyro Yaw on the "
         "Controller tab. Changing a choice makes the preset Custom. With Texture Streaming "
         "below the GPU's memory, textures keep fewer mip levels: first those not drawn for a "
         "while, then the largest.",
         {}},
        Qt::AlignLeft | Qt::AlignTop, Corners(18, 430, 576, 504));
    note->setWordWrap(true);

    QComboBox* streaming = rows.Row(GraphicsRow::TextureStreaming);
    // texture_sizes must grow together with the box's entries, since SelectTextureSize and
    // ReadGraphics use one index for both. The 0 belongs to Auto.
    rows.texture_sizes = {0};
    dialog.AddEntry(streaming, AutoText());
    for (const std::uint32_t size : {1024u, 1536u, 2048u, 3072u, 4096u, 6144u, 8192u, 10240u,
                                     11264u, 12288u, 16384u, 24576u, 32768u}) {
        dialog.AddEntry(streaming, {GigabytesText(size), {}});
        rows.texture_sizes.push_back(size);
    }
    const std::uint32_t stored = dialog.settings.texture_streaming_mb;
    // A stored size outside the list gets its own entry at the end, so that showing it and reading
    // it back does not change it: 5000 appears as "4.9 GB" and still reads as 5000.
    if (std::find(rows.texture_sizes.begin(), rows.texture_sizes.end(), stored) ==
        rows.texture_sizes.end()) {
        dialog.AddEntry(streaming, {GigabytesText(stored), {}});
        rows.texture_sizes.push_back(stored);
    }
}

void Dialog::ShowQuality(const GraphicsValues& values) {
    ShowRows(*this, QualityRows, values);
}

// The upscaler, sharpening, frame generation and latency widgets belong to dialog.display and have
// to exist before this is called.
void Dialog::ShowViewAndUpscaler(const GraphicsValues& values) {
    ShowRows(*this, ViewRows, values);
    const std::vector<int> upscalers = UpscalerValues();
    const auto found =
        std::find(upscalers.begin(), upscalers.end(), static_cast<int>(values.upscaler));
    display.upscaler->setCurrentIndex(
        found != upscalers.end() ? static_cast<int>(found - upscalers.begin()) : 0);
    display.upscale_quality->setCurrentIndex(static_cast<int>(values.upscale_quality));
    // The slider counts in steps of 5, with anything above 100 held at step 20. A stored 37
    // becomes step 7 and reads back as 35.
    display.sharpening->setValue(
        static_cast<int>(std::min<std::uint32_t>(values.upscale_sharpening, 100)) / 5);
    // Entry 0 is off, so version 0 is entry 1 and version 1 is entry 2; ReadGraphics takes the one
    // off again.
    display.frame_generation->setCurrentIndex(
        values.frame_generation ? static_cast<int>(values.frame_generation_version) + 1 : 0);
    display.low_latency->setCurrentIndex(static_cast<int>(values.low_latency));
}

// Works from the widgets through ReadGraphics, not from the stored preset name, and shows Custom
// when the derived name is not in kPresets. Setting the index in code does not emit activated, so
// this does not run PickPreset.
void Dialog::ShowPreset() {
    const std::string key = ReadGraphics(*this).graphics_preset;
    const int found = GraphicsMenu::FindNamed(kPresets, key);
    graphics.preset->setCurrentIndex(found >= 0 ? found : CustomEntry);
}

// ShowPreset has to be last because it reads the boxes set above it. The game rows must show their
// stored choices by then too, as the preset also depends on them.
void LoadGraphics(Dialog& dialog) {
    dialog.ShowQuality(dialog.settings);
    dialog.ShowViewAndUpscaler(dialog.settings);
    SelectTextureSize(dialog, dialog.settings.texture_streaming_mb);
    dialog.ShowPreset();
}

void PickPreset(Dialog& dialog, int index) {
    // Custom lies just past the last preset, so picking it skips this block and changes no row.
    // ShowPreset then derives the preset again, and the box goes back to a named one while the
    // rows still match it.
    if (index >= 0 && static_cast<std::size_t>(index) < kPresets.size()) {
        const Settings::PresetRow& preset = kPresets[static_cast<std::size_t>(index)];
        // Touches only QualityRows, so the field of view, screen shake and HUD rows keep the
        // player's choices.
        dialog.ShowQuality(Settings::PresetGraphics(preset));
        // An empty name means that the preset leaves this row alone. The index found in the table
        // can be used for the box because the entries follow the table's order.
        if (!preset.aspect.empty()) {
            if (const int i = GraphicsMenu::FindNamed(GamePatches::kAspects, preset.aspect);
                i >= 0) {
                dialog.game.aspect->setCurrentIndex(i);
            }
        }
        if (!preset.render_size.empty()) {
            if (const int i =
                    GraphicsMenu::FindNamed(GamePatches::kRenderSizes, preset.render_size);
                i >= 0) {
                dialog.game.render_size->setCurrentIndex(i);
            }
        }
        if (preset.vsync_off) {
            dialog.display.vsync->setCurrentIndex(0);
            // Either box may be null, so each is tested first. A preset without vsync_off leaves
            // both, and the VSync row, as they are.
            for (QCheckBox* box : {dialog.graphics.swap_gyro, dialog.graphics.invert_gyro}) {
                if (box != nullptr) {
                    box->setChecked(true);
                }
            }
        }
        SelectTextureSize(dialog, preset.texture_streaming_mb);
        // The two draw distances are in ViewRows, which ShowQuality does not touch, so they are
        // set here, by entry key.
        QComboBox* shadow = dialog.graphics.Row(GraphicsRow::ShadowDrawDistance);
        shadow->setCurrentIndex(
            FindEntry(shadow, dialog, preset.shadow_distance == 200 ? "200%" : "PS4 Original"));
        QComboBox* object = dialog.graphics.Row(GraphicsRow::ObjectDrawDistance);
        object->setCurrentIndex(
            FindEntry(object, dialog, preset.object_distance >= 150 ? "400%" : "PS4 Original"));
    }
    dialog.ShowPreset();
}

Settings::GraphicsValues ReadGraphics(const Dialog& dialog) {
    const GraphicsRows& rows = dialog.graphics;
    // Starting from the stored settings lets fields without a widget, and rows whose index is -1,
    // keep their values.
    GraphicsValues values = dialog.settings;
    for (const RowSpec& spec : Specs()) {
        const int index = rows.Row(spec.id)->currentIndex();
        if (index >= 0 && static_cast<std::size_t>(index) < spec.values.size()) {
            spec.set(values, spec.values[static_cast<std::size_t>(index)]);
        }
    }
    const int streaming = rows.Row(GraphicsRow::TextureStreaming)->currentIndex();
    if (streaming >= 0 && static_cast<std::size_t>(streaming) < rows.texture_sizes.size()) {
        values.texture_streaming_mb = rows.texture_sizes[static_cast<std::size_t>(streaming)];
    }
    const DisplayRows& display = dialog.display;
    const std::vector<int> upscalers = UpscalerValues();
    if (const int i = display.upscaler->currentIndex();
        i >= 0 && static_cast<std::size_t>(i) < upscalers.size()) {
        values.upscaler = static_cast<Upscaler::Kind>(upscalers[static_cast<std::size_t>(i)]);
    }
    if (const int i = display.upscale_quality->currentIndex(); i >= 0 && i <= 4) {
        values.upscale_quality = static_cast<Settings::UpscaleQuality>(i);
    }
    values.upscale_sharpening = static_cast<std::uint32_t>(display.sharpening->value()) * 5;
    // Off clears only the flag; the version keeps its stored value.
    if (const int i = display.frame_generation->currentIndex(); i >= 0 && i <= 2) {
        values.frame_generation = i > 0;
        if (i > 0) {
            values.frame_generation_version = static_cast<Settings::FrameGenerationVersion>(i - 1);
        }
    }
    if (const int i = display.low_latency->currentIndex(); i >= 0 && i <= 3) {
        values.low_latency = static_cast<LowLatency::Mode>(i);
    }
    // Comes last because PresetOf needs the finished values, together with the choices in the game
    // rows.
    values.graphics_preset = std::string{Settings::PresetOf(ReadGame(dialog), values)};
    return values;
}

// Call it once the preset, graphics and game boxes exist. With the window as context, the
// connections end when it is destroyed; the lambdas hold a reference to the dialog, so the dialog
// must live at least that long. They listen to activated, which a QComboBox emits for the user's
// choices and not for setCurrentIndex, so loading and PickPreset do not set them off.
void ConnectGraphics(Dialog& dialog) {
    QObject* context = dialog.window;
    QObject::connect(dialog.graphics.preset, &QComboBox::activated, context,
                     [&dialog](int index) { PickPreset(dialog, index); });
    const auto derive = [&dialog] { dialog.ShowPreset(); };
    // The position in rows is the GraphicsRow number, so this loop reaches TextureStreaming as
    // well, although it has no spec.
    for (std::size_t i = 0; i < GraphicsRowCount; ++i) {
        const auto id = static_cast<GraphicsRow>(i);
        if (std::find(KeepPresetRows.begin(), KeepPresetRows.end(), id) == KeepPresetRows.end()) {
            QObject::connect(dialog.graphics.rows[i], &QComboBox::activated, context, derive);
        }
    }
    // The game rows take part in PresetOf, so a change there can turn a named preset into Custom
    // or back.
    QObject::connect(dialog.game.aspect, &QComboBox::activated, context, derive);
    QObject::connect(dialog.game.render_size, &QComboBox::activated, context, derive);
}

} // namespace Orvane::Launcher
