// The low-latency modes and the flip pacing.
//
// LowLatency holds the game's main thread back once per game frame, just before it reads its
// input (or, in a frame that reads none, before it waits for its draw thread), until a fresh
// virtual vertical blank has happened and, by mode, a further delay has passed: Universal sleeps
// the smallest slack of the last eight frames less 1.5 ms; NVIDIA Reflex (VK_NV_low_latency2)
// and AMD Anti-Lag 2 (VK_AMD_anti_lag) let the driver sleep and get the frame's markers. Called
// from the render thread, the game's main thread (pad reads, the draw-semaphore wait), the
// video-out present thread, the capture and the swapchain code.
//
// Pacing computes the period at which the present thread hands flips back to the game, fitted
// to the display's refresh, and caps the game at 30 while generated frames fill a display of
// about 60 Hz.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Orvane {
struct Device;
}

namespace Orvane::LowLatency {

// Keeps the device; makes the Reflex timeline semaphore when the device has Reflex.
void SetDevice(const Device& device);
// Takes the wanted mode (0 off, 1 NVIDIA Reflex, 2 AMD Anti-Lag 2, 3 Universal), falling back
// to Universal for a vendor mode the GPU lacks; true when Reflex was switched on or off, so the
// swapchain must be made again.
bool Choose(std::uint32_t mode);
std::uint32_t CurrentMode();
bool IsOn();
bool IsReflex();
// Whether the mode can be chosen on this device: Reflex when the device has it and its
// semaphore exists, Anti-Lag 2 when the device has it, any other mode always.
bool Supported(std::int32_t mode);

// The video-out present thread, once per virtual vertical blank.
void OnVblank();
// The start of every pad read.
void OnPadRead();
// Around the kernel's semaphore wait.
void BeforeWait(std::int32_t id);
void AfterWait(std::int32_t id);
// After the hook installer found the game's executable at `base`: its draw semaphore is read
// from there. 0 (never the game): no semaphore is the draw semaphore.
void SetGameBase(std::uint64_t base);

// The capture, when a game frame starts.
void MarkFrameStart(std::uint64_t game_frame);
// The latency frame of the frame started with that game frame, each handed out once and rising;
// 0 for none.
std::uint64_t FrameStartOf(std::uint64_t game_frame);
void MarkSubmitEnd(std::uint64_t frame);
void MarkPresentStart(std::uint64_t frame);
void MarkPresentEnd(std::uint64_t frame);

// A VkSwapchainKHR exists (Reflex sets its sleep mode), or is about to go.
void SwapchainMade(std::uint64_t swapchain);
void SwapchainGone();

// The period's summary (its counts are taken); empty while off.
std::string Report(double seconds);

} // namespace Orvane::LowLatency

namespace Orvane::LowLatencyDetail {
// For tests: back to the state before SetDevice, mode off (counters and rings stay, as in a run).
void Forget();
// For tests: the draw semaphore's id in place of the game's variable (nullopt: the game's).
void UseDrawSemaphore(std::optional<std::int32_t> id);
// For tests: the clock (ns) and the sleep the delays use (nullopt: the real ones).
void UseClock(std::optional<std::function<std::int64_t()>> clock);
void UseSleep(std::optional<std::function<void(std::int64_t)>> sleep);
// For tests: the Universal delay now, in ns; the frame counter.
std::int64_t UniversalDelay();
std::uint64_t FrameCounter();
} // namespace Orvane::LowLatencyDetail

namespace Orvane::Pacing {
// The refresh rate of the display that holds the game window; 0 (and anything not a positive
// finite rate) when unknown.
void SetDisplayRate(double hertz);
double DisplayRate();
// Whether the present mode waits for the vertical blank.
void SetSyncedPresents(bool synced);
bool SyncedPresents();
// Whether generated frames are being presented.
void SetGenerating(bool generating);
// The game rate to pace the capture with for a wanted rate: 30 at most while generated frames
// fill a synced display of up to 60.6 Hz.
std::uint32_t CapGameRate(std::uint32_t rate);
// The period in ns at which flips go back to the game for a wanted rate (0 counts as 1): the
// capped rate, fitted to a synced display's refresh when a whole multiple or fraction of it lies
// within 1 %.
std::int64_t FlipPeriod(std::uint32_t rate);
} // namespace Orvane::Pacing

namespace Orvane::PacingDetail {
// For tests: whether the game runs above 30 in place of the setting (nullopt: the setting,
// read once).
void UseFastGame(std::optional<bool> fast);
} // namespace Orvane::PacingDetail
