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
    // The game's control scheme; 0 plays evade and the style changes on the touch pad.
    std::uint32_t control_type = 0;
    // The button prompts: "auto" follows the pad, else "playstation" or one of the layouts.
    std::string prompts = "auto";
};

Values Get();
// Applies `change` to a copy of the current values and keeps the result; true when kept.
bool Change(const std::function<void(Values&)>& change);

} // namespace Orvane::Settings

namespace Orvane::GraphicsMenu {
// The chosen GPU's PCI vendor id, for the menu's vendor-only rows.
void SetGpuVendor(std::uint32_t vendor_id);
std::uint32_t GpuVendor();
} // namespace Orvane::GraphicsMenu
