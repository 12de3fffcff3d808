// The port settings (object "Orvane" of config.json, and "qlnHalloweenItems" of the object
// "Tessaly"): the record with its defaults, its JSON reader and writer, the graphics presets,
// and the process-wide record kept in config.json. The record is always handed out as a copy.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// These two live here rather than in their modules' headers so that every reader of the
// settings does not pull in Vulkan.
namespace Orvane::Upscaler {
enum class Kind : std::uint32_t { Off = 0, Fsr3 = 1, Fsr4 = 2, Dlss = 3, Xess = 4, Sgsr2 = 5 };
}
namespace Orvane::LowLatency {
// Reflex is NVIDIA's, Anti-Lag 2 AMD's; universal paces without either.
enum class Mode : std::uint32_t { Off = 0, Reflex = 1, AntiLag2 = 2, Universal = 3 };
} // namespace Orvane::LowLatency

namespace Orvane::Settings {

enum class VSync : std::uint32_t { Off = 0, Double = 1, Triple = 2 };
enum class CrashCatcher : std::uint32_t { Off = 0, Lite = 1, Max = 2 };
// Only shadow_quality uses the values from Max on.
enum class Quality : std::uint32_t {
    Original = 0,
    Medium = 1,
    Low = 2,
    Off = 3,
    Max = 4,
    High = 5,
    Lowest = 6
};
enum class UpscaleQuality : std::uint32_t {
    Native = 0,
    Quality = 1,
    Balanced = 2,
    Performance = 3,
    UltraPerformance = 4
};
enum class FrameGenerationVersion : std::uint32_t { Fsr_3_1_4 = 0, Fsr_3_1_6 = 1 };

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// What the game itself is asked to do; the graphics menu copies and moves it as a unit.
struct GameValues {
    std::uint32_t frame_rate = 30;
    std::string aspect = "16:9";
    // A render size row of the built-in game patch list.
    std::string render_size = "1080p";
    // Stored in the object "Tessaly", the sibling fork's, so both read the same switch.
    bool qlnHalloweenItems = true;
    bool screenshot_popup = true;
    // Percent, 0 to 100.
    std::uint32_t low_energy_alert_volume = 50;
    // Built-in patch name to enabled.
    std::map<std::string, bool> extras;
    bool operator==(const GameValues&) const = default;
};

// The graphics group; a preset fills it as a unit. Its defaults are the "ps4" preset.
struct GraphicsValues {
    // The preset last chosen, or "custom".
    std::string graphics_preset = "ps4";
    Quality shadow_quality = Quality::Original;
    // Percent.
    std::uint32_t shadow_distance = 100;
    // Never off.
    Quality fog_quality = Quality::Original;
    Quality ambient_occlusion = Quality::Original;
    Quality motion_blur = Quality::Original;
    bool antialiasing = true;
    bool bloom = true;
    bool outlines = true;
    bool decals = true;
    bool glass_refraction = true;
    bool fog_shadows = true;
    bool half_resolution_particles = false;
    bool smoke_and_dust = true;
    bool distortion = true;
    // 0, 2, 4, 8 or 16.
    std::uint32_t anisotropic_filtering = 2;
    // Detail ranges and draw distance in percent; the shared mesh index buffer grows with the
    // far range above 100.
    std::uint32_t far_environment_detail = 100;
    std::uint32_t near_environment_detail = 100;
    std::uint32_t character_detail = 100;
    std::uint32_t object_distance = 100;
    // Percent of the game's.
    std::uint32_t field_of_view = 100;
    std::uint32_t screen_shake = 100;
    Upscaler::Kind upscaler = Upscaler::Kind::Off;
    UpscaleQuality upscale_quality = UpscaleQuality::Quality;
    // Percent.
    std::uint32_t upscale_sharpening = 0;
    bool frame_generation = false;
    FrameGenerationVersion frame_generation_version = FrameGenerationVersion::Fsr_3_1_6;
    LowLatency::Mode low_latency = LowLatency::Mode::Off;
    bool hud_vell_meter = true;
    bool hud_health_bar = true;
    bool hud_crosshair = true;
    // MiB; 0 sets no cap of its own.
    std::uint32_t texture_streaming_mb = 0;
    bool max_gpu_clock = false;
    bool pass_times = false;
    bool operator==(const GraphicsValues&) const = default;
};

// The whole record: the two groups first, then the display, control and on-screen fields.
struct Values : GameValues, GraphicsValues {
    // Display.
    bool fullscreen = false;
    bool exclusive_fullscreen = false;
    // A desktop point on the display that holds the game window; absent: the primary display.
    std::optional<Point> monitor;
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    // Hertz; 0 lets the display choose.
    std::uint32_t refresh_rate = 0;
    VSync vsync = VSync::Off;
    bool hdr = false;
    std::uint32_t hdr_peak_nits = 1000;
    std::uint32_t hdr_paper_white_nits = 200;
    CrashCatcher gpu_crash_catcher = CrashCatcher::Off;
    // Lets world draws with the one compact vertex layout take the faster shaders; read once
    // per run.
    bool experimental_speedups = false;

    // Controls. Mouse camera speeds in percent.
    std::uint32_t mouse_foot_horizontal = 100;
    std::uint32_t mouse_foot_vertical = 100;
    std::uint32_t mouse_shift_horizontal = 100;
    std::uint32_t mouse_shift_vertical = 100;
    // The button prompts: "auto" follows the pad, else "playstation" or one of the layouts.
    std::string prompts = "auto";
    // The game's control scheme (0 to 4); 0 plays evade and the style changes on the touch pad.
    std::uint32_t control_type = 0;
    // Percent, 0 to 200.
    std::uint32_t special_attack_camera_sensitivity = 100;
    std::uint32_t panther_camera_sensitivity = 100;
    std::uint32_t camera_sensitivity = 100;
    std::uint32_t motion_sensitivity = 100;
    // 25 to 400.
    std::uint32_t mouse_dpi = 100;

    // On-screen controls: kept and written back; nothing else reads them.
    bool on_screen_controls = true;
    // Percent, 50 to 200.
    std::uint32_t on_screen_size = 100;
    // Percent, 10 to 100.
    std::uint32_t on_screen_opacity = 50;
    // Seconds, 0 to 60.
    std::uint32_t on_screen_hide_after = 10;
    std::string on_screen_layout;

    bool operator==(const Values&) const = default;
};

// One built-in graphics preset, laid out as the 128-byte entry the menus and the launcher read
// (a text is its length, then its pointer). Fields not named here take the graphics defaults.
struct PresetRow {
    std::string_view key;
    std::string_view display_name;
    Quality shadow_quality;
    Quality fog_quality;
    Quality ambient_occlusion;
    Quality motion_blur;
    bool antialiasing;
    bool bloom;
    bool outlines;
    bool decals;
    bool glass_refraction;
    bool fog_shadows;
    bool half_resolution_particles;
    bool smoke_and_dust;
    bool distortion;
    std::uint32_t anisotropic_filtering;
    std::uint32_t far_environment_detail;
    std::uint32_t near_environment_detail;
    std::uint32_t character_detail;
    // Empty unless the preset names them; applied by the menu, not part of the group.
    std::string_view aspect;
    std::string_view render_size;
    bool vsync_off;
    std::uint32_t texture_streaming_mb;
    std::uint32_t shadow_distance;
    std::uint32_t object_distance;
};
static_assert(sizeof(PresetRow) == 128);

// clang-format off
inline constexpr std::array<PresetRow, 6> kPresets{{
    {"lowest", "Lowest", Quality::Off, Quality::Low, Quality::Off, Quality::Off,
     false, false, false, false, false, false, true, true, true,
     0, 100, 100, 100, "", "", false, 0, 100, 100},
    {"low", "Low", Quality::Low, Quality::Low, Quality::Off, Quality::Off,
     false, true, true, true, false, false, true, true, true,
     2, 100, 100, 100, "", "", false, 0, 100, 100},
    {"steamdeck", "Steam Deck", Quality::Low, Quality::Low, Quality::Medium, Quality::Off,
     false, true, true, true, true, false, true, true, true,
     2, 100, 100, 100, "16:10", "720p", true, 4096, 100, 100},
    {"medium", "Medium", Quality::Medium, Quality::Medium, Quality::Medium, Quality::Low,
     false, true, true, true, true, true, false, true, true,
     2, 100, 100, 100, "", "", false, 0, 100, 100},
    {"ps4", "PS4 Original", Quality::Original, Quality::Original, Quality::Original,
     Quality::Original,
     true, true, true, true, true, true, false, true, true,
     2, 100, 100, 100, "", "", false, 0, 100, 100},
    {"max", "Max", Quality::Max, Quality::Original, Quality::Original, Quality::Original,
     true, true, true, true, true, true, false, true, true,
     16, 400, 400, 400, "", "", false, 0, 200, 400},
}};
// clang-format on

// The record read from a parsed config.json (an object): every missing or unusable value keeps
// its default. Never fails.
Values Read(const nlohmann::json& root);
// Logs each value of the parsed config.json `root` that the record `values` read from it does
// not keep, which the next write leaves out: members of "Orvane" that name no setting, and
// values not taken as they are (out of range, of another type or a name the setting lacks).
void ReportDropped(const nlohmann::json& root, const Values& values);
// The object "Orvane" for a record; qlnHalloweenItems is not in it.
nlohmann::json ToJson(const Values& values);

// The member `key` of `object` when it has the expected form, else `fallback`.
bool GetBool(const nlohmann::json& object, std::string_view key, bool fallback);
// A non-negative integer that fits 32 bits.
std::uint32_t GetUnsigned(const nlohmann::json& object, std::string_view key,
                          std::uint32_t fallback);
// "original", "medium", "low" or "off".
Quality GetQuality(const nlohmann::json& object, std::string_view key, Quality fallback);
// As GetQuality, or the older boolean form: true original, false off.
Quality GetQualityOrBool(const nlohmann::json& object, std::string_view key, Quality fallback);
// "original", "medium", "low" or "off"; "original" for anything larger.
std::string QualityName(Quality quality);

GraphicsValues PresetGraphics(const PresetRow& row);
// The key of the first preset the values match, else "custom".
std::string_view PresetOf(const GameValues& game, const GraphicsValues& graphics);

// config.json in the user folder.
std::filesystem::path Path();
// The file as an object: empty when it is missing, unreadable or holds no object. A file that
// is not JSON, too large or no object is first kept aside as "config.json.invalid" (numbered
// when earlier copies are there).
nlohmann::json ReadFile();
// The record in effect, loaded on first use. The caller holds the settings lock (Get, Save,
// Change and Describe take it).
Values& Current();

Values Get();
// Makes `values` the record in effect and writes the file; false, logged, when that failed
// (the values are in effect anyway).
bool Save(const Values& values);
// Applies `change` to a copy of the current values, makes it the record in effect and writes
// the file; false as Save. An empty `change` throws std::bad_function_call.
bool Change(const std::function<void(Values&)>& change);
// Save without taking the lock: the caller holds it.
bool Write(const Values& values);
// The record in effect as one line of JSON, with qlnHalloweenItems among its members.
std::string Describe();
// `experimental_speedups` as it was at the first call; the world capture asks for every draw.
bool ExperimentalSpeedups();

} // namespace Orvane::Settings

namespace Orvane::SettingsDetail {
// For tests: the next ExperimentalSpeedups reads the setting again.
void ForgetExperimentalSpeedups();
// For tests that switch user folders: the next access loads the record from the file again.
void ForgetLoadedSettings();
} // namespace Orvane::SettingsDetail

namespace Orvane::GraphicsMenu {
// The chosen GPU's PCI vendor id, for the menu's vendor-only rows.
void SetGpuVendor(std::uint32_t vendor_id);
std::uint32_t GpuVendor();
} // namespace Orvane::GraphicsMenu
