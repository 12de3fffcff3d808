// What the window, the swapchain and the render thread tell the low-latency modes and the flip
// pacing. Those come later; until then no low-latency mode is on, and the pacing facts are only
// kept.
#pragma once

#include <cstdint>
#include <string>

namespace Orvane {
struct Device;
}

namespace Orvane::LowLatency {
void SetDevice(const Device& device);
// Takes the mode setting (0 off, 1 NVIDIA Reflex, 2 AMD Anti-Lag 2, 3 universal); true when the
// swapchain must be made again for it.
bool Choose(std::uint32_t mode);
std::uint32_t CurrentMode();
// The present id of the frame that started with that game frame; 0 for none.
std::uint64_t FrameStartOf(std::uint64_t game_frame);
void MarkSubmitEnd(std::uint64_t present_id);
void MarkPresentStart(std::uint64_t present_id);
void MarkPresentEnd(std::uint64_t present_id);
// The period's summary; empty when there is nothing to say.
void Report(std::string& out, double seconds);
// Before a swapchain is made again or destroyed.
void SwapchainGone();
// A new swapchain (a VkSwapchainKHR) exists.
void SwapchainMade(std::uint64_t swapchain);
// NVIDIA Reflex is the chosen mode (the swapchain then asks for latency mode).
bool IsReflex();
// Whether a low-latency mode is active (video out then carries every queued flip at once).
bool IsOn();
// One vertical blank of the video-out present thread.
void OnVblank();
// Whether the mode can be chosen on this device: Reflex when the device took it and its entry
// points load, Anti-Lag 2 when the device took it, any other mode always. False before
// SetDevice.
bool Supported(std::int32_t mode);
} // namespace Orvane::LowLatency

namespace Orvane::LowLatencyDetail {
// For tests: back to the state before SetDevice.
void Forget();
} // namespace Orvane::LowLatencyDetail

namespace Orvane::Pacing {
// The refresh rate of the display that holds the game window; 0 when it reports none.
void SetDisplayRate(double hertz);
double DisplayRate();
// Whether the present mode waits for the vertical blank.
void SetSyncedPresents(bool synced);
bool SyncedPresents();
// The period in ns of the rate (at least 1) that presentation can hold: the rate itself, or,
// when presents wait for a display whose rate is known, the nearest whole multiple or fraction
// of that rate when it lies within 1 % of the request.
std::int64_t FlipPeriod(std::uint32_t rate);
// Whether generated frames are being presented.
void SetGenerating(bool generating);
} // namespace Orvane::Pacing
