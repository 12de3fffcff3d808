/*
 * Backs the graphics settings page with a constant table in which a row is a name, a tip and three
 * plain functions: one lists labels, one reads the settings into a label index, one writes an
 * index back. The exported functions take a row number, look it up through RowAt and call that
 * row's function on the Settings::Values passed in. Rows over fixed lists are made from ListRow
 * constants, rows whose lists depend on the machine or the settings from Entry vectors, and a few
 * are written by hand. Labels, reader and writer of a row must agree on the order, since only the
 * index passes between them.
 */
#include "graphics/orvane/menus/graphics_rows.h"

#include <cstddef>
#include <string_view>
#include <utility>

#include "graphics/orvane/named_tables.h"
#include "graphics/orvane/upscalers/low_latency.h"
#include "graphics/orvane/window.h"

namespace Orvane::GraphicsMenu {

namespace {

using Settings::Quality;
using Settings::Values;

// A row whose labels stand for a fixed list of values of one field.
template <typename T, std::size_t N>
struct ListRow {
    // A member pointer, so one reader and one writer template can serve any field of Values whose
    // type is T.
    T Values::*field;
    // Paired with `names` by position: moving a value means moving its name, and `other` too when
    // it points past the move.
    std::array<T, N> values;
    // Null: the value as a percent label.
    std::array<const char*, N> names;
    // The label shown for a value not in the list; -1 shows nothing.
    std::int32_t other;
};

std::string Percent(std::uint32_t value) {
    return std::to_string(value) + "%";
}

// The row is a template argument, so each one gets its own plain function that fits the function
// pointers in Row, which have no place for captured state. It must therefore be a constant with
// static storage, as the ones below are. The settings are ignored: these labels never change.
template <const auto& row>
std::vector<std::string> ListLabels(const Values&) {
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        if (row.names[i] != nullptr) {
            labels.emplace_back(row.names[i]);
        } else {
            // Only rows made by Percents leave a name null, but the cast is compiled for the bool
            // and enum lists as well, so T has to convert to an integer.
            labels.push_back(Percent(static_cast<std::uint32_t>(row.values[i])));
        }
    }
    return labels;
}

// Finds the stored value by a linear search, first match winning. A value missing from the list,
// say from an edited settings file, gives row.other: a shadow distance of 60 reads as index 2, the
// label for 100. Reading does not change the stored 60.
template <const auto& row>
std::int32_t ListReader(const Values& values) {
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        if (row.values[i] == values.*row.field) {
            return static_cast<std::int32_t>(i);
        }
    }
    return row.other;
}

// Ignores an index outside the list, so the -1 that ListReader can return may be passed back
// without harm. The sign is tested before the cast, because a negative index would turn into a
// huge unsigned one.
template <const auto& row>
void ListWriter(Values& values, std::int32_t index) {
    if (index >= 0 && static_cast<std::size_t>(index) < row.values.size()) {
        values.*row.field = row.values[static_cast<std::size_t>(index)];
    }
}

// Binds one ListRow constant to its three functions at compile time. The last field, `fixed`, is
// 0: all labels of such a row can be chosen.
template <const auto& row>
constexpr Row MakeRow(const char* name, const char* tip, std::array<std::uint8_t, 3> effects) {
    return {name, &ListLabels<row>, &ListReader<row>, &ListWriter<row>, tip, effects, 0};
}

// Index 0 is On and index 1 is Off, the reverse of the numeric values of a bool. Both values are
// listed, so the -1 is never shown.
constexpr ListRow<bool, 2> Switch(bool Values::*field) {
    return {field, {true, false}, {"On", "Off"}, -1};
}

// Percent labels: `low` names 0 and `high` names 100 when given; any other stored value shows
// the label of `other`.
template <std::size_t N>
constexpr ListRow<std::uint32_t, N> Percents(std::uint32_t Values::*field,
                                             std::array<std::uint32_t, N> values, const char* low,
                                             const char* high, std::uint32_t other) {
    // The empty braces set all names to null, and -1 stays as the fallback if `other` is not among
    // the values.
    ListRow<std::uint32_t, N> row{field, values, {}, -1};
    for (std::size_t i = 0; i < N; ++i) {
        // A null `low` or `high` leaves the name null, so ListLabels writes "0%" or "100%"
        // instead.
        row.names[i] = values[i] == 0 ? low : values[i] == 100 ? high : nullptr;
        // Turns the fallback from a value into an index, which keeps it right when the list is
        // reordered. For ScreenShake, 100 is at index 10, so a stored 37 shows as "PS4 Original".
        if (values[i] == other) {
            row.other = static_cast<std::int32_t>(i);
        }
    }
    return row;
}

// Counts up from `first` to `last`, both included when the step divides the range: Steps<80, 150,
// 5> has (150 - 80) / 5 + 1 = 15 values. With a step that does not fit, the list ends below
// `last`. `first` must not exceed `last`, since the difference is unsigned.
template <std::uint32_t first, std::uint32_t last, std::uint32_t step>
constexpr auto Steps() {
    std::array<std::uint32_t, (last - first) / step + 1> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = first + static_cast<std::uint32_t>(i) * step;
    }
    return values;
}

// Keeps the order of both lists, `a` before `b`, because positions become label indexes.
// Duplicates are not removed; ListReader would only ever report the first of them.
template <std::size_t M, std::size_t N>
constexpr std::array<std::uint32_t, M + N> Join(std::array<std::uint32_t, M> a,
                                                std::array<std::uint32_t, N> b) {
    std::array<std::uint32_t, M + N> joined{};
    for (std::size_t i = 0; i < M; ++i) {
        joined[i] = a[i];
    }
    for (std::size_t i = 0; i < N; ++i) {
        joined[M + i] = b[i];
    }
    return joined;
}

// Shared by the percent rows, as the name for 100, and by the quality rows, as the name for
// Quality::Original.
constexpr const char* Original = "PS4 Original";
// Runs from most to least detail, so 100 is at index 3. Three rows share the list; a change here
// changes all of them.
constexpr std::array<std::uint32_t, 7> DetailSteps{400, 200, 150, 100, 75, 50, 25};

// Fifteen labels from 80% to 150%. The fallback 100 is at index (100 - 80) / 5 = 4.
constexpr auto FieldOfView =
    Percents(&Values::field_of_view, Steps<80, 150, 5>(), nullptr, Original, 100);
// Eleven labels: "Off" for 0, then 10% to 90%, then "PS4 Original" for 100.
constexpr auto ScreenShake =
    Percents(&Values::screen_shake, Join(Steps<0, 90, 10>(), std::array<std::uint32_t, 1>{100}),
             "Off", Original, 100);
// The three HUD fields are among those PresetWriter carries over, so choosing a preset leaves them
// as they are.
constexpr auto VellMeter = Switch(&Values::hud_vell_meter);
constexpr auto HealthBar = Switch(&Values::hud_health_bar);
constexpr auto Crosshair = Switch(&Values::hud_crosshair);
// The closing 2 is the index of "PS4 Original", written by hand. It must follow that entry if the
// list gets a new one before it.
constexpr ListRow<Quality, 7> Shadows{&Values::shadow_quality,
                                      {Quality::Max, Quality::High, Quality::Original,
                                       Quality::Medium, Quality::Low, Quality::Lowest,
                                       Quality::Off},
                                      {"Max", "High", Original, "Medium", "Low", "Lowest", "Off"},
                                      2};
// Ascending, unlike DetailSteps, so "PS4 Original" is at index 2 here as well as being the
// fallback.
constexpr auto ShadowDistance =
    Percents(&Values::shadow_distance, std::array<std::uint32_t, 6>{50, 75, 100, 125, 150, 200},
             nullptr, Original, 100);
// Offers only three of the qualities. Any other stored one, such as Max or Off, shows as index 2,
// "Low", and stays stored until the player picks a label.
constexpr ListRow<Quality, 3> Fog{&Values::fog_quality,
                                  {Quality::Original, Quality::Medium, Quality::Low},
                                  {Original, "Medium", "Low"},
                                  2};
constexpr auto FogShadows = Switch(&Values::fog_shadows);
// "Half Resolution" stores Quality::Medium and is also the fallback, so a stored Low or High shows
// under that label.
constexpr ListRow<Quality, 3> Occlusion{&Values::ambient_occlusion,
                                        {Quality::Original, Quality::Medium, Quality::Off},
                                        {Original, "Half Resolution", "Off"},
                                        1};
// "Low" is the fallback: a stored Medium or High shows as index 1.
constexpr ListRow<Quality, 3> MotionBlur{&Values::motion_blur,
                                         {Quality::Original, Quality::Low, Quality::Off},
                                         {Original, "Low", "Off"},
                                         1};
constexpr auto Antialiasing = Switch(&Values::antialiasing);
constexpr auto Bloom = Switch(&Values::bloom);
constexpr auto Outlines = Switch(&Values::outlines);
constexpr auto Decals = Switch(&Values::decals);
constexpr auto GlassRefraction = Switch(&Values::glass_refraction);
// Not made with Switch because the field counts the other way: false is the full resolution and
// comes first.
constexpr ListRow<bool, 2> Particles{
    &Values::half_resolution_particles, {false, true}, {"Full Resolution", "Half Resolution"}, -1};
constexpr auto SmokeAndDust = Switch(&Values::smoke_and_dust);
constexpr auto Distortion = Switch(&Values::distortion);
// The numbers are stored as they are, with 0 for off. A value between the steps, such as 6, shows
// as index 1, "2x (PS4)".
constexpr ListRow<std::uint32_t, 5> Anisotropic{
    &Values::anisotropic_filtering, {0, 2, 4, 8, 16}, {"Off", "2x (PS4)", "4x", "8x", "16x"}, 1};
constexpr auto CharacterDetail =
    Percents(&Values::character_detail, DetailSteps, nullptr, Original, 100);
constexpr auto NearDetail =
    Percents(&Values::near_environment_detail, DetailSteps, nullptr, Original, 100);
// Has no step below 100, so a stored 50 shows as the fallback at index 3, "PS4 Original".
constexpr auto FarDetail =
    Percents(&Values::far_environment_detail, std::array<std::uint32_t, 4>{400, 200, 150, 100},
             nullptr, Original, 100);
constexpr auto ObjectDistance =
    Percents(&Values::object_distance, DetailSteps, nullptr, Original, 100);
// With -1 as the fallback, a value outside these five shows an empty choice rather than a wrong
// name.
constexpr ListRow<Settings::UpscaleQuality, 5> UpscaleQuality{
    &Values::upscale_quality,
    {Settings::UpscaleQuality::Native, Settings::UpscaleQuality::Quality,
     Settings::UpscaleQuality::Balanced, Settings::UpscaleQuality::Performance,
     Settings::UpscaleQuality::UltraPerformance},
    {"Native AA", "Quality", "Balanced", "Performance", "Ultra Performance"},
    -1};
// Twenty-one labels: "Off", then 5% to 100% in fives. 100 has no special name here, and the
// fallback is index 0, so a stored 7 shows as "Off".
constexpr auto Sharpening =
    Percents(&Values::upscale_sharpening, Join(std::array<std::uint32_t, 1>{0}, Steps<5, 100, 5>()),
             "Off", nullptr, 0);
// Can also change without this row being used: PresetWriter sets Off for presets that ask for it.
constexpr ListRow<Settings::VSync, 3> VSync{
    &Values::vsync,
    {Settings::VSync::Off, Settings::VSync::Double, Settings::VSync::Triple},
    {"Off", "Double Buffered", "Triple Buffered"},
    -1};

// Rows whose list depends on the values or the machine: each label with the value it stores.
template <typename T>
struct Entry {
    // An owned string, since many of these labels are put together at run time from numbers.
    std::string label;
    // What the writer stores. Keeping the value beside its label lets the list change length
    // without changing what a stored setting means.
    T value;
};

// Copies the labels out in entry order, so an index into the result is also an index into the
// entries.
template <typename T>
std::vector<std::string> LabelsOf(const std::vector<Entry<T>>& entries) {
    std::vector<std::string> labels;
    labels.reserve(entries.size());
    for (const Entry<T>& entry : entries) {
        labels.push_back(entry.label);
    }
    return labels;
}

// Returns the position of the first entry equal to the value, or `other` unchanged when there is
// none. An empty list gives `other` as well.
template <typename T>
std::int32_t IndexOf(const std::vector<Entry<T>>& entries, const T& value, std::int32_t other) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].value == value) {
            return static_cast<std::int32_t>(i);
        }
    }
    return other;
}

// Null for an index outside the list. The pointer leads into `entries` and dies with it, so
// callers keep the list in a local variable while they use the value.
template <typename T>
const T* ValueAt(const std::vector<Entry<T>>& entries, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size()) {
        return nullptr;
    }
    return &entries[static_cast<std::size_t>(index)].value;
}

// Entries of a row, its field and the index shown for a value not among them (-1 for the last).
template <auto entries, auto field, std::int32_t other>
std::vector<std::string> EntryLabels(const Values& values) {
    return LabelsOf(entries(values));
}

// Builds the list again on each call, so the index always fits the settings and machine as they
// are now.
template <auto entries, auto field, std::int32_t other>
std::int32_t EntryReader(const Values& values) {
    const auto list = entries(values);
    // The last entry can only be found at run time because the list's length varies: two entries
    // give 1, four give 3. An empty list with `other` at -1 gives -1, which shows nothing.
    const std::int32_t fallback = other >= 0 ? other : static_cast<std::int32_t>(list.size()) - 1;
    return IndexOf(list, values.*field, fallback);
}

// The list is rebuilt from the settings before the write, so the index must come from labels made
// with those same settings. After the write the list may differ: a custom texture size that was
// listed only because it was stored is gone once another is chosen.
template <auto entries, auto field, std::int32_t other>
void EntryWriter(Values& values, std::int32_t index) {
    const auto list = entries(values);
    if (const auto* value = ValueAt(list, index)) {
        values.*field = *value;
    }
}

// All three functions get the same template arguments, which ties the labels, the field and the
// fallback together. `other` has to be a compile-time constant, so the render resolution row can
// look up "1080p" in its table while compiling.
template <auto entries, auto field, std::int32_t other>
constexpr Row MakeEntryRow(const char* name, const char* tip, std::array<std::uint8_t, 3> effects) {
    return {name,
            &EntryLabels<entries, field, other>,
            &EntryReader<entries, field, other>,
            &EntryWriter<entries, field, other>,
            tip,
            effects,
            0};
}

// Zero is the setting for no fixed limit and gets a word instead of a size.
std::string TextureLabel(std::uint32_t megabytes) {
    if (megabytes == 0) {
        return "Auto";
    }
    // Tenths of a gigabyte, rounded.
    const std::uint64_t c = std::uint64_t{megabytes} * 10 + 512;
    // The added 512 is half of a tenth, and it goes in before both divisions so that rounding
    // carries into the whole part. 1536 gives c = 15872, whole 1 and 15 tenths, so "1.5 GB". 2000
    // gives c = 20512, whole 2 and 20 tenths, so "2 GB". The product is 64 bits wide, so no 32-bit
    // size can overflow it.
    const std::uint64_t whole = c / 10240;
    std::string label = std::to_string(whole);
    // Writes the decimal only when it is not zero.
    if (c / 1024 != whole * 10) {
        label += "." + std::to_string((c / 1024) % 10);
    }
    return label + " GB";
}

// In megabytes, ascending after the 0 for "Auto", which must stay first to match the row's
// fallback index.
constexpr std::array<std::uint32_t, 14> TextureSizes{
    0, 1024, 1536, 2048, 3072, 4096, 6144, 8192, 10240, 11264, 12288, 16384, 24576, 32768};

// A stored size outside the table is added at the end, so the reader always finds the current one.
// A stored 5000 becomes entry 14, labelled "4.9 GB".
std::vector<Entry<std::uint32_t>> TextureEntries(const Values& values) {
    std::vector<Entry<std::uint32_t>> entries;
    bool listed = false;
    for (const std::uint32_t size : TextureSizes) {
        entries.push_back({TextureLabel(size), size});
        listed = listed || size == values.texture_streaming_mb;
    }
    if (!listed) {
        entries.push_back({TextureLabel(values.texture_streaming_mb), values.texture_streaming_mb});
    }
    return entries;
}

constexpr std::uint32_t NvidiaVendor = 0x10DE;

// The DLSS entry shifts what follows: "SGSR 2" is index 3 without an NVIDIA card and 4 with one.
// The setting therefore keeps the Kind, not the index. A stored Dlss on another vendor's card is
// not in the list and shows as index 0, "Off", while the field itself stays Dlss.
std::vector<Entry<Upscaler::Kind>> UpscalerEntries(const Values&) {
    using Upscaler::Kind;
    std::vector<Entry<Kind>> entries{
        {"Off", Kind::Off}, {"FSR 3.1", Kind::Fsr3}, {"FSR 4", Kind::Fsr4}};
    if (GpuVendor() == NvidiaVendor) {
        entries.push_back({"DLSS", Kind::Dlss});
    }
    entries.push_back({"SGSR 2", Kind::Sgsr2});
    return entries;
}

// "Universal" must stay last, because this row's fallback is the last entry. A stored Reflex on a
// machine that does not support it then shows as "Universal" instead of "Off".
std::vector<Entry<LowLatency::Mode>> LatencyEntries(const Values&) {
    using LowLatency::Mode;
    std::vector<Entry<Mode>> entries{{"Off", Mode::Off}};
    if (LowLatency::Supported(1)) {
        entries.push_back({"NVIDIA Reflex", Mode::Reflex});
    }
    if (LowLatency::Supported(2)) {
        entries.push_back({"AMD Anti-Lag 2", Mode::AntiLag2});
    }
    entries.push_back({"Universal", Mode::Universal});
    return entries;
}

// The name is both the label and the stored text, so renaming a row in the table makes settings
// saved under the old name read as the fallback.
template <const auto& table>
std::vector<Entry<std::string>> NameEntries(const Values&) {
    std::vector<Entry<std::string>> entries;
    for (const auto& row : table) {
        entries.push_back({std::string{row.name}, std::string{row.name}});
    }
    return entries;
}

// A stored rate that is not in the table shows as the table's first row, and stays stored until
// another is picked.
std::vector<Entry<std::uint32_t>> FrameRateEntries(const Values&) {
    std::vector<Entry<std::uint32_t>> entries;
    for (const GamePatches::FrameRateRow& row : GamePatches::kFrameRates) {
        entries.push_back({std::to_string(row.frame_rate) + " FPS", row.frame_rate});
    }
    return entries;
}

// Lists the display modes and adds the stored size at the end when no mode equals it, so a window
// of an unusual size still has a label and its own index.
std::vector<Entry<Window::Size>> MonitorEntries(const Values& values) {
    std::vector<Entry<Window::Size>> entries;
    const Window::Size stored{values.width, values.height};
    bool listed = false;
    for (const Window::Size& mode : Window::DisplayModes()) {
        entries.push_back({std::to_string(mode.width) + " x " + std::to_string(mode.height), mode});
        listed = listed || mode == stored;
    }
    if (!listed) {
        entries.push_back(
            {std::to_string(stored.width) + " x " + std::to_string(stored.height), stored});
    }
    return entries;
}

// The row has its own functions because one choice fills two fields, width and height, while
// MakeEntryRow handles a single field.
std::vector<std::string> MonitorLabels(const Values& values) {
    return LabelsOf(MonitorEntries(values));
}

// MonitorEntries always contains the stored size, so the -1 is not reached.
std::int32_t MonitorReader(const Values& values) {
    return IndexOf(MonitorEntries(values), Window::Size{values.width, values.height}, -1);
}

// The chosen size is read from the local list, which holds its own copies, so setting the width
// first cannot disturb the height.
void MonitorWriter(Values& values, std::int32_t index) {
    const auto entries = MonitorEntries(values);
    if (const Window::Size* size = ValueAt(entries, index)) {
        values.width = size->width;
        values.height = size->height;
    }
}

// "Custom" follows the presets, at an index equal to their count. PresetReader relies on that
// place, and the row's `fixed` of 1 keeps this last label from being chosen.
std::vector<std::string> PresetLabels(const Values&) {
    std::vector<std::string> labels;
    for (const Settings::PresetRow& preset : Settings::kPresets) {
        labels.emplace_back(preset.display_name);
    }
    labels.emplace_back("Custom");
    return labels;
}

// Settings that match no preset give the index one past the presets, which is the "Custom" label.
std::int32_t PresetReader(const Values& values) {
    const int found = FindNamed(Settings::kPresets, Settings::PresetOf(values, values));
    return found >= 0 ? found : static_cast<std::int32_t>(Settings::kPresets.size());
}

// Rejects the "Custom" index along with the ones out of range, because there is no preset behind
// it to apply. For the rest it builds the new graphics values in full before it touches the
// settings.
void PresetWriter(Values& values, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= Settings::kPresets.size()) {
        return;
    }
    const Settings::PresetRow& preset = Settings::kPresets[static_cast<std::size_t>(index)];
    Settings::GraphicsValues g = Settings::PresetGraphics(preset);
    // A preset sets quality; these are the player's own choices and stay.
    g.field_of_view = values.field_of_view;
    // A new field of GraphicsValues that is a personal choice needs a line in this block; without
    // one, choosing a preset overwrites it.
    g.screen_shake = values.screen_shake;
    g.upscaler = values.upscaler;
    g.upscale_quality = values.upscale_quality;
    g.upscale_sharpening = values.upscale_sharpening;
    g.frame_generation = values.frame_generation;
    g.frame_generation_version = values.frame_generation_version;
    g.low_latency = values.low_latency;
    g.hud_vell_meter = values.hud_vell_meter;
    g.hud_health_bar = values.hud_health_bar;
    g.hud_crosshair = values.hud_crosshair;
    g.max_gpu_clock = values.max_gpu_clock;
    g.pass_times = values.pass_times;
    // Assigns through a reference to the GraphicsValues part, so what Values holds outside that
    // part is untouched. The copies above must come first, since this replaces the fields they
    // read.
    static_cast<Settings::GraphicsValues&>(values) = std::move(g);
    // Follows the assignment so that the preset's own names win. A preset with an empty aspect
    // changes neither the aspect nor the render size, even if it names one.
    if (!preset.aspect.empty()) {
        values.aspect = std::string{preset.aspect};
        values.render_size = std::string{preset.render_size};
    }
    // Works one way only: a preset without the flag does not switch VSync on here.
    if (preset.vsync_off) {
        values.vsync = Settings::VSync::Off;
    }
}

// One list stands for two fields, the switch and the version, so the reader and writer below
// translate between them.
std::vector<std::string> FrameGenerationLabels(const Values&) {
    return {"Off", "FSR 3.1.4", "FSR 3.1.6"};
}

// The switch is tested first: while it is off the index is 0 whatever version is stored.
std::int32_t FrameGenerationReader(const Values& values) {
    if (!values.frame_generation) {
        return 0;
    }
    switch (values.frame_generation_version) {
    case Settings::FrameGenerationVersion::Fsr_3_1_4:
        return 1;
    case Settings::FrameGenerationVersion::Fsr_3_1_6:
        return 2;
    }
    // Reached when the stored version is neither of the two; the row then shows an empty value.
    return -1;
}

void FrameGenerationWriter(Values& values, std::int32_t index) {
    switch (index) {
    case 0:
        // The version stays for the next time it is switched on.
        values.frame_generation = false;
        break;
    // Both versions also set the switch, so one pick is enough to turn frame generation on.
    case 1:
    case 2:
        values.frame_generation = true;
        values.frame_generation_version = index == 1 ? Settings::FrameGenerationVersion::Fsr_3_1_4
                                                     : Settings::FrameGenerationVersion::Fsr_3_1_6;
        break;
    default:
        break;
    }
}

std::vector<std::string> DisplayModeLabels(const Values&) {
    return {"Windowed", "Fullscreen", "Exclusive Fullscreen"};
}

// The exclusive flag counts only together with `fullscreen`. If it is set alone, the mode still
// reads as index 0, "Windowed".
std::int32_t DisplayModeReader(const Values& values) {
    if (!values.fullscreen) {
        return 0;
    }
    return values.exclusive_fullscreen ? 2 : 1;
}

// Sets both flags from the one index, so they cannot contradict each other afterwards: 0 gives
// false and false, 1 gives true and false, 2 gives true and true.
void DisplayModeWriter(Values& values, std::int32_t index) {
    if (index >= 0 && index <= 2) {
        values.fullscreen = index != 0;
        values.exclusive_fullscreen = index == 2;
    }
}

// For rows without an effect block, which the page recognises by the GPU level of 0.
constexpr std::array<std::uint8_t, 3> NoEffects{0, 0, 0};

} // namespace

// clang-format off
const std::array<Row, 37> kRows{{
    {"Preset", &PresetLabels, &PresetReader, &PresetWriter,
     "Sets the quality settings all at once, from Lowest to Max. PS4 Original draws the game as "
     "the PS4 does.",
     {4, 4, 4}, 1},
    MakeRow<FieldOfView>("Field of View",
        "How wide the camera sees. A wider view shows more of the city at once, which draws more "
        "of it.", {3, 3, 4}),
    MakeRow<ScreenShake>("Screen Shake",
        "How much the camera shakes at impacts and landings. Off keeps it still. The "
        "controller's rumble stays.", {1, 1, 1}),
    MakeRow<VellMeter>("HUD Vell Meter",
        "Shows the vell meter and the special attack meter beside it.", {2, 1, 2}),
    MakeRow<HealthBar>("HUD Health Bar", "Shows the health bar.", {2, 1, 2}),
    MakeRow<Crosshair>("HUD Crosshair", "Shows the crosshair and the target markers.", {2, 1, 2}),
    MakeRow<Shadows>("Shadows",
        "Sharpness of the sun's shadows. Higher settings use larger shadow maps. Medium, Low and "
        "Lowest also drop the shadows of small and distant objects.", {4, 4, 4}),
    MakeRow<ShadowDistance>("Shadow Draw Distance",
        "How far from the camera the sun casts shadows. Higher values add shadows to distant "
        "buildings.", {2, 2, 2}),
    MakeRow<Fog>("Volumetric Fog",
        "Detail of the fog that fills the air and catches the light. Lower settings compute it in "
        "fewer, larger cells.", {3, 2, 2}),
    MakeRow<FogShadows>("Fog Shadows",
        "Lets the sun's shadows fall into the fog, forming shafts of light.", {3, 1, 2}),
    MakeRow<Occlusion>("Ambient Occlusion",
        "Soft shadows where surfaces meet, such as in corners and under objects. Half Resolution "
        "computes them at half size.", {3, 2, 2}),
    MakeRow<MotionBlur>("Motion Blur",
        "Blurs the picture as the camera and objects move. Low takes fewer samples. With an "
        "upscaler on, PS4 Original blurs as Low.", {3, 1, 2}),
    MakeRow<Antialiasing>("Anti-Aliasing",
        "Smooths jagged edges with the game's own anti-aliasing. An upscaler replaces it while one "
        "is on.", {3, 1, 2}),
    MakeRow<Bloom>("Bloom", "Glow around bright lights and the sky.", {2, 1, 2}),
    MakeRow<Outlines>("Outlines",
        "The ink lines around characters and the city that give the game its comic look.",
        {3, 1, 2}),
    MakeRow<Decals>("Decals", "Dirt, markings and posters on the city's surfaces.", {3, 1, 2}),
    MakeRow<GlassRefraction>("Glass Refraction",
        "Lets glass bend the view behind it. Off draws glass over the view unbent. Water and "
        "effects bend it either way.", {3, 1, 2}),
    MakeRow<Particles>("Particles",
        "Resolution of sparks, flashes and other effects. Half Resolution draws them at half "
        "size: softer, and faster where effects fill the screen.", {3, 2, 2}),
    MakeRow<SmokeAndDust>("Smoke and Dust",
        "Smoke, steam and dust from chimneys, fires and machines, and from your landings, runs and "
        "slides. Poison clouds always show.", {2, 2, 2}),
    MakeRow<Distortion>("Distortion",
        "Effects that bend the picture behind them, such as ripples and heat haze.", {2, 1, 2}),
    MakeRow<Anisotropic>("Anisotropic Filtering",
        "Keeps textures sharp on surfaces seen at a slant, such as streets and floors. 2x matches "
        "the PS4.", {3, 1, 1}),
    MakeEntryRow<&TextureEntries, &Values::texture_streaming_mb, 0>("Texture Streaming",
        "The most video memory the game may use in all. With less, textures keep fewer detail "
        "levels and can look blurry. Too little and the environment may not load. Auto takes "
        "what the graphics driver offers.", {3, 4, 2}),
    MakeRow<CharacterDetail>("Character Detail",
        "How far from the camera characters keep their detailed models.", {4, 2, 2}),
    MakeRow<NearDetail>("Near Environment LOD Quality",
        "How far from the camera buildings and the ground keep their detailed models.",
        {3, 3, 3}),
    MakeRow<FarDetail>("Far Environment LOD Quality",
        "How far away distant objects show their detailed models in place of simpler ones.",
        {3, 4, 4}),
    MakeRow<ObjectDistance>("Object Draw Distance",
        "How far away objects are drawn, and props such as benches and barrels.", {2, 3, 2}),
    MakeEntryRow<&UpscalerEntries, &Values::upscaler, 0>("Upscaler",
        "Draws the scene at a lower resolution and rebuilds a sharp picture at the render "
        "resolution. It replaces the anti-aliasing.", {4, 3, 2}),
    MakeRow<UpscaleQuality>("Upscaler Quality",
        "How much smaller than the render resolution the upscaler draws the scene. Native AA "
        "draws it at full size; Ultra Performance at a third, the fastest and softest.",
        {4, 4, 2}),
    MakeRow<Sharpening>("Upscaler Sharpening",
        "Sharpens the upscaler's picture. Off leaves it as the upscaler made it.", {2, 2, 2}),
    {"Frame Generation", &FrameGenerationLabels, &FrameGenerationReader, &FrameGenerationWriter,
     "Makes a frame between each two the game draws, for smoother motion, at the cost of a "
     "little more input delay.",
     {4, 3, 4}, 0},
    MakeEntryRow<&LatencyEntries, &Values::low_latency, -1>("Low Latency",
        "Starts each frame as late as it can, so the picture shows your input sooner. Universal "
        "works on any graphics card.", {2, 1, 4}),
    MakeEntryRow<&NameEntries<GamePatches::kAspects>, &Values::aspect, 0>("Aspect Ratio",
        "Shape of the picture. Pick your monitor's shape to fill the screen.", {4, 4, 2}),
    MakeEntryRow<&NameEntries<GamePatches::kRenderSizes>, &Values::render_size,
                 FindNamed(GamePatches::kRenderSizes, "1080p")>("Render Resolution",
        "Resolution the game draws at. Higher is sharper and slower; 1080p matches the PS4.",
        {4, 4, 2}),
    {"Display Mode", &DisplayModeLabels, &DisplayModeReader, &DisplayModeWriter,
     "Shows the game in a window, in a borderless window that fills the screen, or in exclusive "
     "fullscreen.",
     {2, 3, 2}, 0},
    {"Monitor Resolution", &MonitorLabels, &MonitorReader, &MonitorWriter,
     "Size of the window, or the screen's resolution in exclusive fullscreen. Your monitor's own "
     "resolution gives the sharpest picture.",
     {2, 3, 2}, 0},
    MakeRow<VSync>("VSync",
        "Waits for the monitor's refresh to show each frame, which stops tearing. Triple Buffered "
        "queues one more frame: steadier, with a little more delay.", NoEffects),
    MakeEntryRow<&FrameRateEntries, &Values::frame_rate, 0>("FPS Cap",
        "Highest frame rate the game runs at. 30 FPS matches the PS4. Higher caps are smoother "
        "and work the graphics card and processor harder.", NoEffects),
}};
// clang-format on

int RowCount() {
    // A row's number is its position in the table, so moving a row renumbers the ones after it for
    // callers that keep numbers.
    return static_cast<int>(kRows.size());
}

namespace {
// The one bounds check behind the exported functions. The sign is tested before the cast to an
// unsigned index, and the pointer stays valid because the table is constant.
const Row* RowAt(int row) {
    if (row < 0 || row >= RowCount()) {
        return nullptr;
    }
    return &kRows[static_cast<std::size_t>(row)];
}
} // namespace

// Gives "" rather than null for a number outside the table, so the result can be used as a string
// without a test.
const char* RowName(int row) {
    const Row* r = RowAt(row);
    return r != nullptr ? r->name : "";
}

const char* RowTip(int row) {
    const Row* r = RowAt(row);
    return r != nullptr ? r->tip : "";
}

// Builds new labels on each call; they can differ between calls when the settings do.
std::vector<std::string> RowLabels(int row, const Settings::Values& values) {
    const Row* r = RowAt(row);
    return r != nullptr ? r->labels(values) : std::vector<std::string>{};
}

std::int32_t RowIndex(int row, const Settings::Values& values) {
    const Row* r = RowAt(row);
    return r != nullptr ? r->reader(values) : -1;
}

// Builds the labels just to count them, since some lists vary in length. For "Preset" this is the
// presets plus "Custom", less its one fixed label; other rows have none to take off.
std::int32_t RowChoiceCount(int row, const Settings::Values& values) {
    const Row* r = RowAt(row);
    if (r == nullptr) {
        return 0;
    }
    return static_cast<std::int32_t>(r->labels(values).size()) - r->fixed;
}

// Passes the index on unchecked. Each writer does its own range test, so an index without a value
// leaves the settings alone.
void SetRowIndex(int row, Settings::Values& values, std::int32_t index) {
    if (const Row* r = RowAt(row)) {
        r->writer(values, index);
    }
}

} // namespace Orvane::GraphicsMenu
