// The port settings (object "Orvane" of config.json) as the renderer and the start-up read
// them, always handed out as a copy. Only the members read so far are here, with their
// defaults; reading and writing config.json comes with the settings pages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Orvane::Settings {

enum class VSync : std::uint32_t { Off = 0, Double = 1, Triple = 2 };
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

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

struct Values {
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
    std::int32_t gpu_crash_catcher = 0;
    std::uint32_t frame_rate = 30;
    std::uint32_t anisotropic_filtering = 2;
    bool frame_generation = false;
    // MiB; 0 sets no cap of its own.
    std::uint32_t texture_streaming_mb = 0;
    // Lets world draws with the one compact vertex layout take the faster shaders.
    bool experimental_speedups = false;
    // The game's control scheme; 0 plays evade and the style changes on the touch pad.
    std::uint32_t control_type = 0;
    // The button prompts: "auto" follows the pad, else "playstation" or one of the layouts.
    std::string prompts = "auto";
    // Percent; the shared mesh index buffer grows with it above 100.
    std::uint32_t far_environment_detail = 100;

    // The graphics group; a preset fills it as a unit.
    std::string graphics_preset = "ps4";
    Quality shadow_quality = Quality::Original;
    std::uint32_t shadow_distance = 100;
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
    std::uint32_t near_environment_detail = 100;
    std::uint32_t character_detail = 100;
    std::uint32_t object_distance = 100;
    std::uint32_t field_of_view = 100;
    std::uint32_t screen_shake = 100;
    // 0 off, 1 fsr3, 2 fsr4, 3 dlss, 4 xess, 5 sgsr2.
    std::uint32_t upscaler = 0;
    UpscaleQuality upscale_quality = UpscaleQuality::Quality;
    // Percent.
    std::uint32_t upscale_sharpening = 0;
    std::uint32_t frame_generation_version = 1;
    // 0 off, 1 NVIDIA Reflex, 2 AMD Anti-Lag 2, 3 universal.
    std::uint32_t low_latency = 0;
    bool hud_vell_meter = true;
    bool hud_health_bar = true;
    bool hud_crosshair = true;
    bool max_gpu_clock = false;
    bool pass_times = false;
};

Values Get();
// Applies `change` to a copy of the current values and keeps the result; true when kept.
bool Change(const std::function<void(Values&)>& change);
// `experimental_speedups` as it was at the first call; the world capture asks for every draw.
bool ExperimentalSpeedups();

} // namespace Orvane::Settings

namespace Orvane::SettingsDetail {
// For tests: the next ExperimentalSpeedups reads the setting again.
void ForgetExperimentalSpeedups();
} // namespace Orvane::SettingsDetail

namespace Orvane::GraphicsMenu {
// The chosen GPU's PCI vendor id, for the menu's vendor-only rows.
void SetGpuVendor(std::uint32_t vendor_id);
std::uint32_t GpuVendor();
} // namespace Orvane::GraphicsMenu
