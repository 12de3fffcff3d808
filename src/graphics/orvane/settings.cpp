/*
 * Loads the settings from config.json into a Values object, keeps that one copy in memory and
 * writes it back. Tables pair each plain key with its Values member and, for numbers, a range
 * rule; Read and ToJson walk the same tables, so one row serves both directions. The first access
 * reads the file and logs members that were not taken; later accesses use the copy. A write puts
 * the new values in effect first, then merges them into what the file holds at that moment.
 * g_mutex guards the copy and is taken before the config.json lock.
 */
#include "graphics/orvane/settings.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/json_file.h"

namespace Orvane::Settings {

namespace {

using json = nlohmann::json;

// One enum value and its spelling in config.json. The spelling is part of the file format:
// renaming one makes files that hold the old text fall back to the default.
template <typename E>
struct NameRow {
    E value;
    std::string_view name;
};

// Each table is in value order: the reader matches names in this order and the writer indexes
// the table by the value.
constexpr std::array<NameRow<VSync>, 3> VSyncNames{
    {{VSync::Off, "off"}, {VSync::Double, "double"}, {VSync::Triple, "triple"}}};
constexpr std::array<NameRow<CrashCatcher>, 3> CrashCatcherNames{
    {{CrashCatcher::Off, "off"}, {CrashCatcher::Lite, "lite"}, {CrashCatcher::Max, "max"}}};
// The four names shared by all quality keys come first, because GetQuality and QualityName stop
// after CommonQualities rows. The last three are reached for shadow_quality alone: "max" there is
// taken, while "max" under fog_quality gives the fallback.
constexpr std::array<NameRow<Quality>, 7> QualityNames{{{Quality::Original, "original"},
                                                        {Quality::Medium, "medium"},
                                                        {Quality::Low, "low"},
                                                        {Quality::Off, "off"},
                                                        {Quality::Max, "max"},
                                                        {Quality::High, "high"},
                                                        {Quality::Lowest, "lowest"}}};
// The qualities every key but shadow_quality takes.
constexpr std::size_t CommonQualities = 4;
constexpr std::array<NameRow<Upscaler::Kind>, 6> UpscalerNames{{{Upscaler::Kind::Off, "off"},
                                                                {Upscaler::Kind::Fsr3, "fsr3"},
                                                                {Upscaler::Kind::Fsr4, "fsr4"},
                                                                {Upscaler::Kind::Dlss, "dlss"},
                                                                {Upscaler::Kind::Xess, "xess"},
                                                                {Upscaler::Kind::Sgsr2, "sgsr2"}}};
constexpr std::array<NameRow<UpscaleQuality>, 5> UpscaleQualityNames{
    {{UpscaleQuality::Native, "native"},
     {UpscaleQuality::Quality, "quality"},
     {UpscaleQuality::Balanced, "balanced"},
     {UpscaleQuality::Performance, "performance"},
     {UpscaleQuality::UltraPerformance, "ultra_performance"}}};
constexpr std::array<NameRow<FrameGenerationVersion>, 2> FrameGenerationVersionNames{
    {{FrameGenerationVersion::Fsr_3_1_4, "fsr_3_1_4"},
     {FrameGenerationVersion::Fsr_3_1_6, "fsr_3_1_6"}}};
constexpr std::array<NameRow<LowLatency::Mode>, 4> LowLatencyNames{
    {{LowLatency::Mode::Off, "off"},
     {LowLatency::Mode::Reflex, "reflex"},
     {LowLatency::Mode::AntiLag2, "anti_lag_2"},
     {LowLatency::Mode::Universal, "universal"}}};

// The member, or null when the object lacks it (or is no object).
const json* Member(const json& object, std::string_view key) {
    // The result points into `object`, so it is valid only while that object lives and the member
    // is not erased. A scalar or array where an object was expected counts as a missing member,
    // which lets callers pass on a member without checking its type first.
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The value of the first of `count` rows named by the member's string, else `fallback`.
template <typename E, std::size_t N>
E GetNamed(const json& object, std::string_view key, const std::array<NameRow<E>, N>& table,
           E fallback, std::size_t count = N) {
    // The match is exact, so "Off" does not match "off". The string check must come before
    // get_ref, which throws on another type. `count` hides the later rows from keys that do not
    // support them.
    const json* member = Member(object, key);
    if (member == nullptr || !member->is_string()) {
        return fallback;
    }
    const auto& text = member->get_ref<const std::string&>();
    for (std::size_t i = 0; i < count; ++i) {
        if (table[i].name == text) {
            return table[i].value;
        }
    }
    return fallback;
}

// The value's name; `outside` names a value past the table's end.
template <typename E, std::size_t N>
std::string NameOf(E value, const std::array<NameRow<E>, N>& table, std::string_view outside,
                   std::size_t count = N) {
    // The bound keeps the index inside the table. With QualityNames and a count of 4, Quality::Max
    // has index 4, which is not below 4, so `outside` is returned.
    const auto index = static_cast<std::size_t>(value);
    return std::string{index < count ? table[index].name : outside};
}

// An integer that fits a signed 32-bit value.
std::optional<std::int32_t> AsInt32(const json& value) {
    // The unsigned test has to come first, since is_number_integer is also true for unsigned
    // numbers. Read as signed, 18446744073709551615 would turn into -1 and pass the range check.
    // Floating-point numbers such as 3.0 give nullopt.
    constexpr auto Low = std::numeric_limits<std::int32_t>::min();
    constexpr auto High = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(High)
                   ? std::optional{static_cast<std::int32_t>(number)}
                   : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number >= Low && number <= High ? std::optional{static_cast<std::int32_t>(number)}
                                               : std::nullopt;
    }
    return std::nullopt;
}

// Takes a two-element array of 32-bit integers, negative ones included. Both must fit or `monitor`
// stays as it was, so [0, 5000000000] changes nothing rather than setting x alone. The size check
// also guards the two index reads, which are undefined past the end of a const array. The null
// that ToJson writes for no monitor is skipped here too.
void ReadMonitor(const json& object, std::optional<Point>& monitor) {
    const json* member = Member(object, "monitor");
    if (member == nullptr || !member->is_array() || member->size() != 2) {
        return;
    }
    const auto x = AsInt32((*member)[0]);
    const auto y = AsInt32((*member)[1]);
    if (x && y) {
        monitor = Point{*x, *y};
    }
}

// The costume patch was renamed when it was remade; the old name means the new one.
std::string ExtraName(const std::string& name) {
    // Used when reading extras and again in ReportDropped, so an entry under the old name is
    // looked up under the name it was stored with and is not reported as lost.
    return name == "Shifter 1.0 costume -> Nyxa" ? "Shifter 1.0 costume -> Nyxa 2.0" : name;
}

// Entries whose value is not a boolean are skipped one by one; the others in the object are still
// read. Names are not checked against any list, so an unknown extra is kept and written back.
void ReadExtras(const json& object, std::map<std::string, bool>& extras) {
    const json* member = Member(object, "extras");
    if (member == nullptr || !member->is_object()) {
        return;
    }
    for (const auto& [name, enabled] : member->items()) {
        if (!enabled.is_boolean()) {
            continue;
        }
        extras.emplace(ExtraName(name), enabled.get<bool>());
    }
}

// A boolean is accepted as an older form: true means Lite and false means Off. Max can be reached
// only by its name.
CrashCatcher GetCrashCatcher(const json& object, CrashCatcher fallback) {
    const json* member = Member(object, "gpu_crash_catcher");
    if (member != nullptr && member->is_boolean()) {
        return member->get<bool>() ? CrashCatcher::Lite : CrashCatcher::Off;
    }
    return GetNamed(object, "gpu_crash_catcher", CrashCatcherNames, fallback);
}

} // namespace

// Only JSON true and false count. 1 or "true" gives the fallback.
bool GetBool(const json& object, std::string_view key, bool fallback) {
    const json* member = Member(object, key);
    return member != nullptr && member->is_boolean() ? member->get<bool>() : fallback;
}

// The JSON parser stores non-negative integers as unsigned, so 60 is accepted while -5, 60.0 and
// "60" give the fallback.
std::uint32_t GetUnsigned(const json& object, std::string_view key, std::uint32_t fallback) {
    const json* member = Member(object, key);
    if (member == nullptr || !member->is_number_unsigned()) {
        return fallback;
    }
    // Cutting a larger number to 32 bits would turn it into an unrelated value.
    const auto value = member->get<std::uint64_t>();
    return value <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(value)
                                                              : fallback;
}

Quality GetQuality(const json& object, std::string_view key, Quality fallback) {
    return GetNamed(object, key, QualityNames, fallback, CommonQualities);
}

// Booleans are the older form of these keys: true becomes Original and false becomes Off. Anything
// else is handled as a name, so a string that is not one of the four common ones still ends at the
// fallback.
Quality GetQualityOrBool(const json& object, std::string_view key, Quality fallback) {
    const json* member = Member(object, key);
    if (member != nullptr && member->is_boolean()) {
        return member->get<bool>() ? Quality::Original : Quality::Off;
    }
    return GetQuality(object, key, fallback);
}

std::string QualityName(Quality quality) {
    return NameOf(quality, QualityNames, "original", CommonQualities);
}

namespace {

// Ties a key to a Values member through a member pointer, so one loop can read or write a whole
// table. Plain fields leave Rule at nullptr_t and need only two initialisers; unsigned fields add
// the function that reads and checks them. A new setting of these types needs just a row here to
// be both loaded and saved.
template <typename T, typename Rule = std::nullptr_t>
struct Field {
    std::string_view key;
    T Values::*member;
    Rule rule = nullptr;
};

// Fields taken as they are when they have their JSON type.
constexpr Field<bool> BoolFields[] = {
    {"fullscreen", &Values::fullscreen},
    {"exclusive_fullscreen", &Values::exclusive_fullscreen},
    {"hdr", &Values::hdr},
    {"experimental_speedups", &Values::experimental_speedups},
    {"screenshot_popup", &Values::screenshot_popup},
    {"antialiasing", &Values::antialiasing},
    {"bloom", &Values::bloom},
    {"outlines", &Values::outlines},
    {"decals", &Values::decals},
    {"glass_refraction", &Values::glass_refraction},
    {"fog_shadows", &Values::fog_shadows},
    {"half_resolution_particles", &Values::half_resolution_particles},
    {"smoke_and_dust", &Values::smoke_and_dust},
    {"distortion", &Values::distortion},
    {"frame_generation", &Values::frame_generation},
    {"hud_vell_meter", &Values::hud_vell_meter},
    {"hud_health_bar", &Values::hud_health_bar},
    {"hud_crosshair", &Values::hud_crosshair},
    {"max_gpu_clock", &Values::max_gpu_clock},
    {"pass_times", &Values::pass_times},
    {"on_screen_controls", &Values::on_screen_controls},
};

// Any string is accepted and stored unchecked, so code that uses these members must handle names
// it does not know.
constexpr Field<std::string> StringFields[] = {
    {"aspect", &Values::aspect},
    {"render_size", &Values::render_size},
    {"graphics_preset", &Values::graphics_preset},
    {"prompts", &Values::prompts},
    {"on_screen_layout", &Values::on_screen_layout},
};

// Reads an unsigned member with its field's range rule.
using UnsignedRule = std::uint32_t (*)(const json& object, std::string_view key,
                                       std::uint32_t fallback);

// Pulls a number to the nearest bound instead of refusing it: with <25, 400>, 1000 becomes 400 and
// 3 becomes 25. A value that is no usable unsigned number gives the fallback, which is clamped as
// well.
template <std::uint32_t Low, std::uint32_t High>
std::uint32_t Clamped(const json& object, std::string_view key, std::uint32_t fallback) {
    return std::clamp(GetUnsigned(object, key, fallback), Low, High);
}

// Taken when within [Low, High] and a multiple of Step past Low; else the fallback.
template <std::uint32_t Low, std::uint32_t High, std::uint32_t Step>
std::uint32_t Stepped(const json& object, std::string_view key, std::uint32_t fallback) {
    // For <80, 150, 5>, 95 is taken because 15 % 5 is 0, while 97 leaves 2 and gives the fallback.
    // The test against Low must stand before the subtraction, which would wrap for a smaller
    // unsigned value. Step must not be 0.
    const std::uint32_t value = GetUnsigned(object, key, fallback);
    return value >= Low && value <= High && (value - Low) % Step == 0 ? value : fallback;
}

// Takes listed values exactly, without rounding to a neighbour: 6 with <0, 2, 4, 8, 16> gives the
// fallback. The fallback itself need not be in the list.
template <std::uint32_t... Allowed>
std::uint32_t OneOf(const json& object, std::string_view key, std::uint32_t fallback) {
    const std::uint32_t value = GetUnsigned(object, key, fallback);
    return ((value == Allowed) || ...) ? value : fallback;
}

// Detail ranges: the listed steps, and anything from 400 on as 400.
template <std::uint32_t... Allowed>
std::uint32_t Detail(const json& object, std::string_view key, std::uint32_t fallback) {
    // The test for 400 comes first, so large values are capped while gaps between the steps are
    // refused. With the NearDetail list, 200 stays 200, 250 gives the fallback and 600 becomes
    // 400.
    const std::uint32_t value = GetUnsigned(object, key, fallback);
    return value >= 400 ? 400 : ((value == Allowed) || ...) ? value : fallback;
}

constexpr UnsignedRule NearDetail = Detail<25, 50, 75, 100, 150, 200>;

// Rows with GetUnsigned have no range of their own and keep any 32-bit value, 0 included. The rule
// runs only on reading; ToJson writes the member as it stands, so a value set in code outside its
// range is changed or refused at the next load.
constexpr Field<std::uint32_t, UnsignedRule> UnsignedFields[] = {
    {"frame_rate", &Values::frame_rate, GetUnsigned},
    {"low_energy_alert_volume", &Values::low_energy_alert_volume, Clamped<0, 100>},
    {"anisotropic_filtering", &Values::anisotropic_filtering, OneOf<0, 2, 4, 8, 16>},
    {"far_environment_detail", &Values::far_environment_detail, Detail<100, 150, 200>},
    // Read after the older "world_detail", which it overrides when usable.
    {"near_environment_detail", &Values::near_environment_detail, NearDetail},
    {"character_detail", &Values::character_detail, NearDetail},
    {"shadow_distance", &Values::shadow_distance, OneOf<50, 75, 100, 125, 150, 200>},
    {"object_distance", &Values::object_distance, NearDetail},
    {"field_of_view", &Values::field_of_view, Stepped<80, 150, 5>},
    {"screen_shake", &Values::screen_shake, Stepped<0, 100, 10>},
    {"upscale_sharpening", &Values::upscale_sharpening, Stepped<0, 100, 5>},
    {"texture_streaming_mb", &Values::texture_streaming_mb, GetUnsigned},
    {"mouse_foot_horizontal", &Values::mouse_foot_horizontal, GetUnsigned},
    {"mouse_foot_vertical", &Values::mouse_foot_vertical, GetUnsigned},
    {"mouse_shift_horizontal", &Values::mouse_shift_horizontal, GetUnsigned},
    {"mouse_shift_vertical", &Values::mouse_shift_vertical, GetUnsigned},
    {"control_type", &Values::control_type, GetUnsigned},
    {"special_attack_camera_sensitivity", &Values::special_attack_camera_sensitivity,
     Clamped<0, 200>},
    {"panther_camera_sensitivity", &Values::panther_camera_sensitivity, Clamped<0, 200>},
    {"camera_sensitivity", &Values::camera_sensitivity, Clamped<0, 200>},
    {"motion_sensitivity", &Values::motion_sensitivity, Clamped<0, 200>},
    {"mouse_dpi", &Values::mouse_dpi, Clamped<25, 400>},
    {"width", &Values::width, GetUnsigned},
    {"height", &Values::height, GetUnsigned},
    {"refresh_rate", &Values::refresh_rate, GetUnsigned},
    {"hdr_peak_nits", &Values::hdr_peak_nits, GetUnsigned},
    {"hdr_paper_white_nits", &Values::hdr_paper_white_nits, GetUnsigned},
    {"on_screen_size", &Values::on_screen_size, Clamped<50, 200>},
    {"on_screen_opacity", &Values::on_screen_opacity, Clamped<10, 100>},
    {"on_screen_hide_after", &Values::on_screen_hide_after, Clamped<0, 60>},
};

} // namespace

// Never fails: whatever is missing or unusable keeps its default. Each reader gets the member's
// present value as its fallback, so the defaults in Values are the single source for everything
// under Orvane.
Values Read(const json& root) {
    Values v;
    // Read before the Orvane lookup, whose early return would otherwise skip it when the file has
    // no such object. An object that lacks a usable qlnHalloweenItems gives true.
    if (const json* tessaly = Member(root, "Tessaly"); tessaly != nullptr && tessaly->is_object()) {
        v.qlnHalloweenItems = GetBool(*tessaly, "qlnHalloweenItems", true);
    }
    const json* found = Member(root, "Orvane");
    if (found == nullptr || !found->is_object()) {
        return v;
    }
    const json& o = *found;
    for (const auto& field : BoolFields) {
        v.*field.member = GetBool(o, field.key, v.*field.member);
    }
    for (const auto& field : StringFields) {
        if (const json* member = Member(o, field.key); member != nullptr && member->is_string()) {
            v.*field.member = member->get<std::string>();
        }
    }
    // Must run before the unsigned table. The result becomes the fallback for
    // near_environment_detail: world_detail 150 with near_environment_detail 100 gives 100, and
    // with the unlisted 175 it gives 150.
    v.near_environment_detail = NearDetail(o, "world_detail", v.near_environment_detail);
    for (const auto& field : UnsignedFields) {
        v.*field.member = field.rule(o, field.key, v.*field.member);
    }
    ReadExtras(o, v.extras);
    ReadMonitor(o, v.monitor);
    // Goes to the full seven-row table, unlike the other quality keys, which accept the first four
    // names.
    v.shadow_quality = GetNamed(o, "shadow_quality", QualityNames, v.shadow_quality);
    v.fog_quality = GetQuality(o, "fog_quality", v.fog_quality);
    if (v.fog_quality == Quality::Off) {
        // Fog is never switched off: the game's scenes rely on it.
        v.fog_quality = Quality::Low;
    }
    v.ambient_occlusion = GetQualityOrBool(o, "ambient_occlusion", v.ambient_occlusion);
    v.motion_blur = GetQualityOrBool(o, "motion_blur", v.motion_blur);
    v.upscaler = GetNamed(o, "upscaler", UpscalerNames, v.upscaler);
    v.upscale_quality = GetNamed(o, "upscale_quality", UpscaleQualityNames, v.upscale_quality);
    v.frame_generation_version = GetNamed(o, "frame_generation_version",
                                          FrameGenerationVersionNames, v.frame_generation_version);
    v.low_latency = GetNamed(o, "low_latency", LowLatencyNames, v.low_latency);
    v.vsync = GetNamed(o, "vsync", VSyncNames, v.vsync);
    v.gpu_crash_catcher = GetCrashCatcher(o, v.gpu_crash_catcher);
    return v;
}

// Builds the whole Orvane object in the current form: names instead of the older booleans and no
// world_detail. ReportDropped compares against this result, so a key that is read but not written
// here would be logged as dropped. qlnHalloweenItems is left out because it lives under Tessaly;
// Write and Describe add it themselves.
json ToJson(const Values& v) {
    json j = json::object();
    for (const auto& field : BoolFields) {
        j[field.key] = v.*field.member;
    }
    for (const auto& field : StringFields) {
        j[field.key] = v.*field.member;
    }
    for (const auto& field : UnsignedFields) {
        j[field.key] = v.*field.member;
    }
    j["extras"] = json::object();
    for (const auto& [name, enabled] : v.extras) {
        j["extras"][name] = enabled;
    }
    j["monitor"] = v.monitor ? json::array({v.monitor->x, v.monitor->y}) : json(nullptr);
    // Uses the full table, since QualityName would turn Max, High and Lowest into "original".
    j["shadow_quality"] = NameOf(v.shadow_quality, QualityNames, "original");
    j["fog_quality"] = QualityName(v.fog_quality);
    j["ambient_occlusion"] = QualityName(v.ambient_occlusion);
    j["motion_blur"] = QualityName(v.motion_blur);
    j["upscaler"] = NameOf(v.upscaler, UpscalerNames, "off");
    j["upscale_quality"] = NameOf(v.upscale_quality, UpscaleQualityNames, "native");
    j["frame_generation_version"] =
        NameOf(v.frame_generation_version, FrameGenerationVersionNames, "fsr_3_1_4");
    j["low_latency"] = NameOf(v.low_latency, LowLatencyNames, "off");
    j["vsync"] = NameOf(v.vsync, VSyncNames, "triple");
    j["gpu_crash_catcher"] = NameOf(v.gpu_crash_catcher, CrashCatcherNames, "off");
    return j;
}

namespace {
// The fields a preset sets, named once for the row and the group alike.
template <typename T>
auto PresetFields(T& v) {
    // The tuple holds references, so assigning to it writes into `v`, and comparing two of them
    // compares the fields in place. T may be const, which lets a constant row be read. A field
    // added here must exist in both PresetRow and GraphicsValues; it is then set by PresetGraphics
    // and also counts in PresetOf.
    return std::tie(v.shadow_quality, v.shadow_distance, v.fog_quality, v.ambient_occlusion,
                    v.motion_blur, v.antialiasing, v.bloom, v.outlines, v.decals,
                    v.glass_refraction, v.fog_shadows, v.half_resolution_particles,
                    v.smoke_and_dust, v.distortion, v.anisotropic_filtering,
                    v.far_environment_detail, v.near_environment_detail, v.character_detail,
                    v.object_distance, v.texture_streaming_mb);
}
} // namespace

GraphicsValues PresetGraphics(const PresetRow& row) {
    GraphicsValues g;
    g.graphics_preset = std::string{row.key};
    PresetFields(g) = PresetFields(row);
    // The rest of the group (field of view, screen shake, upscaling, frame generation, latency,
    // HUD and diagnostics) keeps its defaults: a preset sets quality, not these choices.
    return g;
}

// Works out the preset from the values themselves and ignores the stored graphics_preset name, so
// changing one preset field yields "custom" while changing the field of view does not. The first
// matching row wins, which makes the order of kPresets matter when rows share the same fields. A
// row with an empty aspect matches any aspect and render size; otherwise both must agree.
std::string_view PresetOf(const GameValues& game, const GraphicsValues& graphics) {
    for (const PresetRow& row : kPresets) {
        if (PresetFields(row) != PresetFields(graphics)) {
            continue;
        }
        if (!row.aspect.empty() &&
            (game.aspect != row.aspect || game.render_size != row.render_size)) {
            continue;
        }
        return row.key;
    }
    return "custom";
}

namespace {

// Only the user may read it: it holds the trophy key.
constexpr unsigned ConfigFileMode = 0600;

// Guards g_current. Where both locks are needed, this one is taken first and the config.json lock
// second. Code that already holds the config.json lock must not call Get, Save, Change or
// Describe, as the reversed order can deadlock.
std::mutex g_mutex;
// Empty until the first access; a plain global, so it is destroyed at exit.
std::optional<Values> g_current;

// An empty root with an empty `keep` means a fresh file may be written. ReadFile looks at
// `unreadable` to decide whether to log, and Write looks at `keep` to decide whether to stop.
struct LoadedFile {
    json root = json::object();
    // Why the file there must not be replaced; empty when it may.
    std::string keep;
    // Set when that is because it cannot be read (a failed keeping aside logs itself).
    bool unreadable = false;
};

// The caller holds the config.json lock. A file that is no settings object is moved aside
// first, so the next write does not drop the settings store's groups with it.
LoadedFile LoadFile(const std::filesystem::path& path) {
    // A missing file is a normal start and gives an empty object. An unreadable one is left in
    // place and marked, so that Write will not replace content nobody could read.
    Core::JsonFile::ReadResult read = Core::JsonFile::Read(path);
    LoadedFile file;
    std::string reason;
    switch (read.status) {
    case Core::JsonFile::ReadStatus::Missing:
        return file;
    case Core::JsonFile::ReadStatus::Unreadable:
        file.keep = read.error;
        file.unreadable = true;
        return file;
    case Core::JsonFile::ReadStatus::Invalid:
    case Core::JsonFile::ReadStatus::TooLarge:
        reason = Core::JsonFile::WhyKeptAside(read);
        break;
    case Core::JsonFile::ReadStatus::Ok:
        if (read.document.is_object()) {
            file.root = std::move(read.document);
            return file;
        }
        // Valid JSON can still be the wrong shape: a file holding only 5 gives the reason "its top
        // level is a number, not an object".
        reason =
            fmt::format("its top level is a {}, not an object", read.document.type_name());
        break;
    }
    // On success the root stays empty and `keep` too, so the caller starts from defaults and may
    // write. On failure `keep` is set, and Write then refuses to overwrite the file.
    if (!Core::JsonFile::KeepInvalid(path, reason, false, ConfigFileMode)) {
        file.keep = "it could not be kept aside";
    }
    return file;
}

std::string PathText(const std::filesystem::path& path) {
    return Common::FS::PathToUtf8String(path);
}

// The older forms of a key that mean the value written for it.
bool OlderForm(std::string_view key, const json& value) {
    // Such a boolean never equals the string ToJson writes for it, yet nothing is lost: true under
    // motion_blur was read as "original". Without this exception each of them would be logged as
    // not taken.
    return value.is_boolean() &&
           (key == "ambient_occlusion" || key == "motion_blur" || key == "gpu_crash_catcher");
}

// One line of JSON for the log. The replace handler matters because dump otherwise throws on
// invalid UTF-8.
std::string Text(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

// Compares the file's members with what ToJson would write for the values read from it; a
// difference means the member was changed or refused. For example, mouse_dpi 1000 is clamped to
// 400, so the log says 1000 is not taken and 400 is used. It only logs and changes neither
// argument.
void ReportDropped(const json& root, const Values& values) {
    // What the next write leaves of the file: anything else it holds is gone then.
    const auto not_taken = [](std::string_view key, const json& value, const json& used) {
        LOG_WARNING(Config, "Orvane: config.json's {} = {} is not taken, {} is used instead", key,
                    Text(value), Text(used));
    };
    if (const json* tessaly = Member(root, "Tessaly"); tessaly != nullptr) {
        const json* halloween = Member(*tessaly, "qlnHalloweenItems");
        if (halloween != nullptr && !halloween->is_boolean()) {
            not_taken("qlnHalloweenItems", *halloween, values.qlnHalloweenItems);
        }
    }
    const json* found = Member(root, "Orvane");
    if (found == nullptr) {
        return;
    }
    if (!found->is_object()) {
        LOG_WARNING(Config,
                    "Orvane: config.json's Orvane member {} is no object; the defaults "
                    "are used",
                    Text(*found));
        return;
    }
    const json written = ToJson(values);
    for (const auto& [key, value] : found->items()) {
        const auto kept = written.find(key);
        if (kept == written.end()) {
            // The older name of near_environment_detail, which always takes its value.
            if (key != "world_detail") {
                LOG_WARNING(Config,
                            "Orvane: config.json's {} = {} is dropped: no setting has "
                            "that name",
                            key, Text(value));
            }
            continue;
        }
        // Compared entry by entry, so one bad extra is named without printing the whole object. A
        // non-boolean entry was never stored and is reported with null as the value used. If
        // extras is not an object at all, the general comparison below reports it as a whole.
        if (key == "extras" && value.is_object() && kept->is_object()) {
            for (const auto& [name, enabled] : value.items()) {
                const auto taken = kept->find(ExtraName(name));
                if (taken == kept->end() || *taken != enabled) {
                    not_taken("extras: " + name, enabled,
                              taken == kept->end() ? json(nullptr) : *taken);
                }
            }
            continue;
        }
        if (value != *kept && !OlderForm(key, value)) {
            not_taken(key, value, *kept);
        }
    }
}

std::filesystem::path Path() {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "config.json";
}

// Returns an empty object when the file is missing or cannot be used. This is not a pure read:
// LoadFile may move an invalid file aside.
nlohmann::json ReadFile() {
    const std::filesystem::path path = Path();
    std::scoped_lock file_lock{Core::JsonFile::ConfigJsonMutex()};
    LoadedFile file = LoadFile(path);
    if (file.unreadable) {
        LOG_ERROR(Config, "Orvane: cannot read {}: {}", PathText(path), file.keep);
    }
    // The explicit move is needed because a member of a local variable is not moved implicitly on
    // return; without it the whole document would be copied.
    return std::move(file.root);
}

// The caller must hold g_mutex for the call and for as long as it uses the reference, since Write
// replaces the object and ForgetLoadedSettings destroys it. The file is read only while g_current
// is empty, so later edits to it on disk go unseen until then.
Values& Current() {
    if (!g_current) {
        const json root = ReadFile();
        g_current = Read(root);
        ReportDropped(root, *g_current);
    }
    return *g_current;
}

// Returns a copy, which stays valid after the lock is released but does not follow later changes.
Values Get() {
    std::scoped_lock lock{g_mutex};
    return Current();
}

// Replaces all settings at once. A caller that does Get, edits and then Save can overwrite a
// change made in between by another thread; Change avoids that.
bool Save(const Values& values) {
    std::scoped_lock lock{g_mutex};
    return Write(values);
}

// Holds g_mutex from reading to writing, so two concurrent changes cannot lose one another. The
// callback therefore must not call Get, Save, Change or Describe, which would lock the same
// non-recursive mutex again. It edits a copy, so if it throws, the settings in effect stay as they
// were.
bool Change(const std::function<void(Values&)>& change) {
    std::scoped_lock lock{g_mutex};
    Values copy = Current();
    change(copy);
    return Write(copy);
}

// The caller must hold g_mutex, as Save and Change do; this function takes only the file lock.
// False means the file was not updated, not that the values were rejected.
bool Write(const Values& values) {
    // In effect even when the file cannot be written.
    g_current = values;
    const std::filesystem::path path = Path();
    // The settings store rewrites the same file: one of the two read-merge-writes at a time.
    std::scoped_lock file_lock{Core::JsonFile::ConfigJsonMutex()};
    // Checked before LoadFile, which could otherwise move the file aside although it is not to be
    // replaced.
    if (Core::JsonFile::ReadOnlyByPlayer(path)) {
        return false;
    }
    // Read again at each write rather than kept from start-up, so that groups stored by others
    // since then survive the merge.
    LoadedFile file = LoadFile(path);
    if (!file.keep.empty()) {
        LOG_ERROR(Config, "Orvane: could not replace {}: {}", PathText(path), file.keep);
        return false;
    }
    json& root = file.root;
    // Replaces the Orvane group as a whole, so unknown keys and world_detail disappear from it
    // here. Other top-level groups stay untouched.
    root["Orvane"] = ToJson(values);
    // Only one member of this group belongs to these settings, so it is updated in place and its
    // neighbours are kept. Indexing a missing key creates null, which the check below turns into
    // an object along with any other wrong type.
    json& tessaly = root["Tessaly"];
    if (!tessaly.is_object()) {
        tessaly = json::object();
    }
    tessaly["qlnHalloweenItems"] = values.qlnHalloweenItems;
    const std::string text = root.dump(4, ' ', false, json::error_handler_t::replace);

    const Common::FS::WriteError written = Core::JsonFile::WriteDurably(path, text, ConfigFileMode);
    if (!written.Failed()) {
        return true;
    }
    // Names the file that could not be made: appending to the path turns config.json into
    // config.json.new in the same folder.
    if (written.failure == Common::FS::WriteFailure::CannotCreate) {
        std::filesystem::path temp = path;
        temp += ".new";
        LOG_ERROR(Config, "Orvane: could not write {}", PathText(temp));
        return false;
    }
    LOG_ERROR(Config, "Orvane: could not replace {}: {}", PathText(path), written.Text());
    return false;
}

// The settings in effect as one line of JSON. qlnHalloweenItems sits beside the other keys here,
// not under Tessaly as in the file, so the text does not have the layout Read expects.
std::string Describe() {
    std::scoped_lock lock{g_mutex};
    const Values& values = Current();
    json j = ToJson(values);
    j["qlnHalloweenItems"] = values.qlnHalloweenItems;
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {
// -1 until the first call stores the setting.
std::atomic<int>& SpeedupsCache() {
    static std::atomic<int> cached{-1};
    return cached;
}
} // namespace

// After the first call this is a single atomic load without g_mutex. The answer then stays fixed:
// a later Save or Change does not alter it until ForgetExperimentalSpeedups resets the cache. The
// first call goes through Get, so it must not be made with g_mutex held.
bool ExperimentalSpeedups() {
    std::atomic<int>& cached = SpeedupsCache();
    int value = cached.load(std::memory_order_acquire);
    if (value < 0) {
        // Concurrent first calls agree on whichever value was stored first.
        const int read = Get().experimental_speedups ? 1 : 0;
        // The exchange succeeds only if the cache still holds -1. When another thread stored
        // first, the failed exchange loads that thread's 0 or 1 into `value`, and this call
        // returns it.
        value = -1;
        if (cached.compare_exchange_strong(value, read, std::memory_order_acq_rel)) {
            value = read;
        }
    }
    return value != 0;
}

} // namespace Orvane::Settings

namespace Orvane::SettingsDetail {
// The next ExperimentalSpeedups call asks Get again. That reads the copy in memory, so picking up
// a change made on disk also needs ForgetLoadedSettings.
void ForgetExperimentalSpeedups() {
    Settings::SpeedupsCache().store(-1, std::memory_order_release);
}

// The next access loads config.json again, so values that Write put in effect but could not store
// are gone. The speedups cache is separate and keeps its answer.
void ForgetLoadedSettings() {
    std::scoped_lock lock{Settings::g_mutex};
    Settings::g_current.reset();
}
} // namespace Orvane::SettingsDetail

namespace Orvane::GraphicsMenu {

namespace {
// Stays 0 until SetGpuVendor is called. Being atomic, it can be set on one thread and read on
// another without a lock.
std::atomic<std::uint32_t> g_vendor{0};
}

void SetGpuVendor(std::uint32_t vendor_id) {
    g_vendor = vendor_id;
}

std::uint32_t GpuVendor() {
    return g_vendor;
}

} // namespace Orvane::GraphicsMenu
