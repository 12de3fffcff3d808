/*
 * Holds the game's main thread at the start of a frame so that input is sampled late, and works
 * out the frame period the game is paced at. OnVblank wakes Delay, which runs once per frame from
 * OnPadRead or, failing that, from BeforeWait; AfterWait measures the wait for the draw thread
 * and, in Universal mode, turns it into the next delay. The frame number Delay draws travels
 * through AfterWait and MarkFrameStart into a ring, and FrameStartOf hands it out for the submit
 * and present markers. SetDevice has to run before Choose can accept a vendor mode, and Choose
 * before SwapchainMade, which ignores swapchains outside Reflex. The Pacing half fits the game's
 * rate to the display.
 */
#include "graphics/orvane/upscalers/low_latency.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/thread.h"
#include "core/memory.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/settings.h"

namespace Orvane::LowLatency {

namespace {

// The game's own variable holding the id of the semaphore its main thread waits on for its
// draw thread.
constexpr std::uint64_t DrawSemaphoreOffset = 0x18DEE30;
// Longest hold for a vertical blank, after which the frame starts without one.
constexpr std::int64_t VblankTimeoutNs = 100'000'000;
// Longest wait for the driver to signal the Reflex semaphore; the frame then goes on regardless.
constexpr std::int64_t ReflexWaitNs = 100'000'000;
// Part of the measured slack left unused, so that small changes in frame time do not make the main
// thread late.
constexpr std::int64_t SlackMarginNs = 1'500'000;

// NameOf indexes its table with these values less one, so the numbers and the table's order must
// change together.
enum : std::uint32_t { Off = 0, Reflex = 1, AntiLag2 = 2, Universal = 3 };

std::string_view NameOf(std::uint32_t mode) {
    constexpr std::array<std::string_view, 3> Names{"NVIDIA Reflex", "AMD Anti-Lag 2", "Universal"};
    return mode >= 1 && mode <= 3 ? Names[mode - 1] : "off";
}

std::atomic<const Device*> g_device{nullptr};
std::atomic<VkSemaphore> g_reflex_semaphore{VK_NULL_HANDLE};
// The mode in effect after Choose's fallback, which may differ from the one asked for.
std::atomic<std::uint32_t> g_mode{Off};
// 0 while the executable's base is unknown; no semaphore then counts as the draw semaphore unless
// a test names one.
std::atomic<std::uint64_t> g_game_base{0};
// The frame_rate setting as Choose last saw it, at least 1.
std::atomic<std::uint32_t> g_frame_rate{30};

// Held shared across driver calls that use the handle and exclusively to change it, so
// SwapchainGone returns only once such calls have finished.
std::shared_mutex g_swapchain_lock;
VkSwapchainKHR g_swapchain = VK_NULL_HANDLE;

// Guards both blank counters below.
std::mutex g_vblank_lock;
std::condition_variable g_vblank_signal;
std::uint64_t g_vblank_count = 0;
// The blank count when the last Delay stopped waiting; equal to g_vblank_count means no new blank
// since.
std::uint64_t g_vblank_seen = 0;

// The game's main thread's own; atomics only so that a second waiter cannot tear them.
thread_local bool t_main_thread = false;
// Whether the current frame has had its delay: set by Delay, cleared by BeforeWait once the frame
// reaches its wait.
std::atomic<bool> g_delayed{false};
// Pairs AfterWait with a BeforeWait that stored a start time, so a wait begun while the mode was
// off is not measured.
std::atomic<bool> g_waiting{false};
std::atomic<std::int64_t> g_wait_start{0};
// The last number given to a frame. Numbers start at 1, which leaves 0 to mean "no frame" in the
// marker functions.
std::atomic<std::uint64_t> g_frame_counter{0};
// Read by the capture's MarkFrameStart.
std::atomic<std::uint64_t> g_current_frame{0};
// The last value asked of the Reflex timeline semaphore. Timeline values must rise, so it goes on
// counting even when SetDevice makes a new semaphore, which starts at 0.
std::uint64_t g_sleep_counter = 0;
// Nanoseconds the next Universal delay sleeps, set by AfterWait from the slack below.
std::atomic<std::int64_t> g_universal_delay{0};
// The last eight slacks. The zeros it starts with keep the minimum, and so the delay, at 0 until
// eight waits have been measured.
std::array<std::int64_t, 8> g_slack{};
std::uint32_t g_slack_index = 0;

// Links the game's own frame number to the latency frame number that was current when that frame
// began.
struct FrameStart {
    std::uint64_t game_frame = 0;
    std::uint64_t latency_frame = 0;
};
// Guards the ring and g_highest_handed.
std::mutex g_ring_lock;
// Indexed by game frame modulo 16: frames 4 and 20 share slot 4, so a reader must compare the
// stored game_frame before using an entry.
std::array<FrameStart, 16> g_ring{};
std::uint64_t g_highest_handed = 0;

// These four are sums since the last Report, which reads and clears them.
std::atomic<std::uint64_t> g_delays{0};
std::atomic<std::int64_t> g_vblank_ns{0};
std::atomic<std::int64_t> g_sleep_ns{0};
std::atomic<std::int64_t> g_draw_ns{0};

// Test replacements, read without a lock; set them while no other thread runs this code.
std::optional<std::int32_t> g_test_semaphore;
std::optional<std::function<std::int64_t()>> g_test_clock;
std::optional<std::function<void(std::int64_t)>> g_test_sleep;

std::int64_t Now() {
    if (g_test_clock) {
        return (*g_test_clock)();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Sleep(std::int64_t ns) {
    if (g_test_sleep) {
        (*g_test_sleep)(ns);
        return;
    }
    Common::NanoSleep(ns, nullptr, false);
}

// Reads the game's variable afresh on each call, so an id the game stores later is still
// recognised.
bool IsDrawSemaphore(std::int32_t id) {
    if (g_test_semaphore) {
        return id == *g_test_semaphore;
    }
    // Without the game's executable that address holds nothing of the game's, or nothing at all.
    const std::uint64_t base = g_game_base.load(std::memory_order_relaxed);
    if (base == 0) {
        return false;
    }
    const auto* const variable = reinterpret_cast<const std::uint32_t*>(base + DrawSemaphoreOffset);
    // The address is a computed guess into guest memory, so it is checked before it is read.
    if (!Core::GuestCanRead(variable, sizeof(std::uint32_t))) {
        return false;
    }
    return static_cast<std::uint32_t>(id) == *variable;
}

VkDevice Handle(const Device& device) {
    return static_cast<VkDevice>(device.device);
}

// Each takes the shared lock and does nothing without a swapchain.
void Marker(VkExtra::LatencyMarkerNv marker, std::uint64_t frame) {
    const Device* const device = g_device.load(std::memory_order_acquire);
    if (device == nullptr || device->latency.vkSetLatencyMarkerNV == nullptr) {
        return;
    }
    std::shared_lock lock{g_swapchain_lock};
    if (g_swapchain == VK_NULL_HANDLE) {
        return;
    }
    VkExtra::SetLatencyMarkerInfoNv info{};
    // The latency frame number serves as the present id; the driver uses it to join the markers of
    // one frame.
    info.presentID = frame;
    info.marker = marker;
    device->latency.vkSetLatencyMarkerNV(Handle(*device), g_swapchain, &info);
}

// Takes no swapchain lock, as the call needs only the device. `info` is null when the mode is just
// being switched off.
void AntiLag(VkExtra::AntiLagModeAmd mode, const VkExtra::AntiLagPresentationInfoAmd* info) {
    const Device* const device = g_device.load(std::memory_order_acquire);
    if (device == nullptr || device->latency.vkAntiLagUpdateAMD == nullptr) {
        return;
    }
    VkExtra::AntiLagDataAmd data{};
    data.mode = mode;
    // 0 sets no frame rate limit in the driver.
    data.maxFPS = 0;
    data.pPresentationInfo = info;
    device->latency.vkAntiLagUpdateAMD(Handle(*device), &data);
}

// The input and present stages of one frame must carry the same index for the driver to match
// them.
void AntiLagStage(VkExtra::AntiLagStageAmd stage, std::uint64_t frame) {
    VkExtra::AntiLagPresentationInfoAmd info{};
    info.stage = stage;
    info.frameIndex = frame;
    AntiLag(VkExtra::AntiLagModeOn, &info);
}

// Asks the driver to signal the timeline semaphore when the frame should start, then waits for
// that value.
void ReflexSleep() {
    const Device* const device = g_device.load(std::memory_order_acquire);
    const VkSemaphore semaphore = g_reflex_semaphore.load(std::memory_order_acquire);
    if (device == nullptr || device->latency.vkLatencySleepNV == nullptr) {
        return;
    }
    // Any value but success will do here: without a swapchain no signal was requested, and the
    // wait below must be skipped.
    VkResult slept = VK_NOT_READY;
    std::uint64_t value = 0;
    {
        std::shared_lock lock{g_swapchain_lock};
        if (g_swapchain != VK_NULL_HANDLE) {
            value = ++g_sleep_counter;
            VkExtra::LatencySleepInfoNv info{};
            info.signalSemaphore = semaphore;
            info.value = value;
            slept = device->latency.vkLatencySleepNV(Handle(*device), g_swapchain, &info);
        }
    }
    // Waits after the swapchain lock is released; otherwise SwapchainGone could be held up for the
    // whole timeout.
    if (slept == VK_SUCCESS && device->dispatch.vkWaitSemaphores != nullptr) {
        VkSemaphoreWaitInfo wait{};
        wait.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
        wait.semaphoreCount = 1;
        wait.pSemaphores = &semaphore;
        wait.pValues = &value;
        device->dispatch.vkWaitSemaphores(Handle(*device), &wait, ReflexWaitNs);
    }
}

// Holds the main thread until a fresh vertical blank and then the mode's own delay.
void Delay(bool input_sample) {
    // Tells later pad reads and BeforeWait in this frame that the delay is already taken.
    g_delayed.store(true, std::memory_order_relaxed);
    const std::int64_t t0 = Now();
    {
        std::unique_lock lock{g_vblank_lock};
        // A blank that never comes (a stalled present thread) must not hold the game for ever.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::nanoseconds{VblankTimeoutNs};
        // Rechecks the count after each wake-up, as a condition variable may wake without cause.
        // The deadline is fixed beforehand on the real steady clock, even under a test clock, so
        // wake-ups do not extend it.
        while (g_vblank_count == g_vblank_seen) {
            if (g_vblank_signal.wait_until(lock, deadline) == std::cv_status::timeout) {
                break;
            }
        }
        // Catches up with every missed blank at once: with 4 seen and 7 counted the thread passes
        // straight through, and the next delay waits for blank 8.
        g_vblank_seen = g_vblank_count;
    }
    const std::int64_t t1 = Now();
    switch (g_mode.load(std::memory_order_relaxed)) {
    case Universal: {
        const std::int64_t delay = g_universal_delay.load(std::memory_order_relaxed);
        if (delay > 0) {
            Sleep(delay);
        }
        g_frame_counter.fetch_add(1, std::memory_order_relaxed);
        break;
    }
    case AntiLag2:
        AntiLagStage(VkExtra::AntiLagStageInput,
                     g_frame_counter.fetch_add(1, std::memory_order_relaxed) + 1);
        break;
    case Reflex: {
        // fetch_add returns the old value, so adding 1 gives this frame's own number.
        const std::uint64_t frame = g_frame_counter.fetch_add(1, std::memory_order_relaxed) + 1;
        // The sleep comes before the markers, so that the time held is not counted as simulation.
        ReflexSleep();
        if (frame != 0) {
            Marker(VkExtra::LatencyMarkerSimulationStart, frame);
            // Set when a pad read caused the delay; a frame held in BeforeWait has no input sample
            // to report.
            if (input_sample) {
                Marker(VkExtra::LatencyMarkerInputSample, frame);
            }
        }
        break;
    }
    default:
        break;
    }
    g_delays.fetch_add(1, std::memory_order_relaxed);
    g_vblank_ns.fetch_add(t1 - t0, std::memory_order_relaxed);
    // Covers all the mode's work after the blank, markers included, not just the sleep.
    g_sleep_ns.fetch_add(Now() - t1, std::memory_order_relaxed);
}

} // namespace

// Keeps a pointer to the device, which must outlive its use here. If the semaphore cannot be made
// it stays null, and Supported then refuses Reflex.
void SetDevice(const Device& device) {
    VkSemaphore semaphore = VK_NULL_HANDLE;
    if (device.reflex && device.dispatch.vkCreateSemaphore != nullptr) {
        VkSemaphoreTypeCreateInfo type{};
        type.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
        type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
        type.initialValue = 0;
        VkSemaphoreCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        info.pNext = &type;
        if (device.dispatch.vkCreateSemaphore(Handle(device), &info, nullptr, &semaphore) !=
            VK_SUCCESS) {
            semaphore = VK_NULL_HANDLE;
        }
    }
    // Stored before the device: a thread that sees the new device through its acquire load also
    // sees this semaphore.
    g_reflex_semaphore.store(semaphore, std::memory_order_release);
    g_device.store(&device, std::memory_order_release);
}

bool Supported(std::int32_t mode) {
    const Device* const device = g_device.load(std::memory_order_acquire);
    switch (mode) {
    case Reflex:
        return device != nullptr && device->reflex &&
               g_reflex_semaphore.load(std::memory_order_acquire) != VK_NULL_HANDLE;
    case AntiLag2:
        return device != nullptr && device->anti_lag;
    // Off, Universal and unknown numbers need nothing from the device.
    default:
        return true;
    }
}

// Falls back to Universal when the device lacks the wanted mode. Returns true when Reflex was
// switched on or off: Off to Reflex gives true, AntiLag2 to Universal false. After a switch to
// Reflex, markers and sleeps do nothing until SwapchainMade supplies a handle.
bool Choose(std::uint32_t wanted) {
    g_frame_rate.store(std::max<std::uint32_t>(Settings::Get().frame_rate, 1),
                       std::memory_order_relaxed);
    std::uint32_t effective = wanted;
    if (wanted == AntiLag2 && !Supported(AntiLag2)) {
        effective = Universal;
    } else if (wanted == Reflex && !Supported(Reflex)) {
        effective = Universal;
    }
    const std::uint32_t old = g_mode.exchange(effective);
    if (old == effective) {
        return false;
    }
    // Each stage call turned Anti-Lag on in the driver, so leaving the mode has to turn it off
    // explicitly.
    if (old == AntiLag2) {
        AntiLag(VkExtra::AntiLagModeOff, nullptr);
    }
    if (effective == wanted) {
        LOG_INFO(Render_Vulkan, "Orvane: low latency is {}", NameOf(effective));
    } else {
        LOG_INFO(Render_Vulkan, "Orvane: the GPU lacks {}: low latency is {}", NameOf(wanted),
                 NameOf(effective));
    }
    return (effective == Reflex) != (old == Reflex);
}

std::uint32_t CurrentMode() {
    return g_mode.load(std::memory_order_relaxed);
}

bool IsOn() {
    return g_mode.load(std::memory_order_relaxed) != Off;
}

bool IsReflex() {
    return g_mode.load(std::memory_order_relaxed) == Reflex;
}

void OnVblank() {
    {
        // Counting under the lock keeps a blank from slipping in between the waiter's check and
        // its sleep.
        std::scoped_lock lock{g_vblank_lock};
        ++g_vblank_count;
    }
    g_vblank_signal.notify_all();
}

// Holds the first pad read of a frame on the main thread. That thread is known only after its
// first wait on the draw semaphore, so earlier reads pass unheld.
void OnPadRead() {
    if (g_mode.load(std::memory_order_relaxed) == Off) {
        return;
    }
    if (!t_main_thread || g_delayed.load(std::memory_order_relaxed)) {
        return;
    }
    Delay(true);
}

void BeforeWait(std::int32_t id) {
    if (g_mode.load(std::memory_order_relaxed) == Off) {
        return;
    }
    if (!IsDrawSemaphore(id)) {
        return;
    }
    if (!t_main_thread) {
        t_main_thread = true;
        LOG_INFO(Render_Vulkan,
                 "Orvane: the game's main thread waits for its draw thread on "
                 "semaphore {}",
                 id);
    }
    // A frame that read no pad is held here instead.
    if (!g_delayed.load(std::memory_order_relaxed)) {
        Delay(false);
    }
    // Pad reads after this point belong to the next frame and may be held again.
    g_delayed.store(false, std::memory_order_relaxed);
    g_waiting.store(true, std::memory_order_relaxed);
    // Taken after Delay, so the measured wait leaves out the time held above.
    g_wait_start.store(Now(), std::memory_order_relaxed);
}

void AfterWait(std::int32_t id) {
    if (!t_main_thread || !g_waiting.load(std::memory_order_relaxed) || !IsDrawSemaphore(id)) {
        return;
    }
    g_waiting.store(false, std::memory_order_relaxed);
    const std::int64_t waited = Now() - g_wait_start.load(std::memory_order_relaxed);
    g_draw_ns.fetch_add(waited, std::memory_order_relaxed);
    const std::uint64_t frame = g_frame_counter.load(std::memory_order_relaxed);
    // Published once the draw thread is done, for MarkFrameStart to attach to the game frame that
    // begins next.
    g_current_frame.store(frame, std::memory_order_relaxed);
    const std::uint32_t mode = g_mode.load(std::memory_order_relaxed);
    if (mode == Reflex && frame != 0) {
        Marker(VkExtra::LatencyMarkerSimulationEnd, frame);
    }
    if (mode != Universal) {
        // Drops the old delay, so a later return to Universal does not begin with a stale one.
        g_universal_delay.store(0, std::memory_order_relaxed);
        return;
    }
    // What the thread would have waited without the delay.
    g_slack[g_slack_index] = waited + g_universal_delay.load(std::memory_order_relaxed);
    g_slack_index = (g_slack_index + 1) % g_slack.size();
    // The least slack rules, so one busy frame shortens the delay at once, while a longer one
    // needs eight roomy frames. With a delay of 4 ms and a wait of 3 ms the slack is 7 ms; if the
    // least of the eight is 6 ms, the next delay is 4.5 ms.
    const std::int64_t least = *std::min_element(g_slack.begin(), g_slack.end());
    // Three quarters of a frame at the set rate: 25 ms at 30, 12.5 ms at 60.
    const std::int64_t cap =
        750'000'000 / static_cast<std::int64_t>(g_frame_rate.load(std::memory_order_relaxed));
    g_universal_delay.store(std::clamp<std::int64_t>(least - SlackMarginNs, 0, cap),
                            std::memory_order_relaxed);
}

void SetGameBase(std::uint64_t base) {
    g_game_base.store(base, std::memory_order_relaxed);
}

void MarkFrameStart(std::uint64_t game_frame) {
    const std::uint32_t mode = g_mode.load(std::memory_order_relaxed);
    if (mode == Off) {
        return;
    }
    const std::uint64_t current = g_current_frame.load(std::memory_order_relaxed);
    {
        std::scoped_lock lock{g_ring_lock};
        g_ring[game_frame % g_ring.size()] = {game_frame, current};
    }
    if (mode == Reflex && current != 0) {
        Marker(VkExtra::LatencyMarkerRenderSubmitStart, current);
    }
}

std::uint64_t FrameStartOf(std::uint64_t game_frame) {
    if (g_mode.load(std::memory_order_relaxed) == Off) {
        return 0;
    }
    std::scoped_lock lock{g_ring_lock};
    const FrameStart& start = g_ring[game_frame % g_ring.size()];
    // Rejects an overwritten slot and any number not above the last one handed out, so each
    // latency frame is given once. After 41, an entry with 42 returns 42 the first time and 0 the
    // next, and the markers skip 0.
    if (start.game_frame != game_frame || start.latency_frame <= g_highest_handed) {
        return 0;
    }
    g_highest_handed = start.latency_frame;
    return start.latency_frame;
}

void MarkSubmitEnd(std::uint64_t frame) {
    if (frame != 0 && IsReflex()) {
        Marker(VkExtra::LatencyMarkerRenderSubmitEnd, frame);
    }
}

void MarkPresentStart(std::uint64_t frame) {
    if (frame == 0) {
        return;
    }
    const std::uint32_t mode = g_mode.load(std::memory_order_relaxed);
    if (mode == Reflex) {
        Marker(VkExtra::LatencyMarkerPresentStart, frame);
    } else if (mode == AntiLag2) {
        AntiLagStage(VkExtra::AntiLagStagePresent, frame);
    }
}

void MarkPresentEnd(std::uint64_t frame) {
    if (frame != 0 && IsReflex()) {
        Marker(VkExtra::LatencyMarkerPresentEnd, frame);
    }
}

// Sleep mode belongs to a swapchain, so it must be set again for each new one. The exclusive lock
// keeps markers and sleeps off the new handle until that is done.
void SwapchainMade(std::uint64_t swapchain) {
    if (!IsReflex()) {
        return;
    }
    const Device* const device = g_device.load(std::memory_order_acquire);
    // Starts as success so that a device without the function logs no error.
    VkResult result = VK_SUCCESS;
    {
        std::unique_lock lock{g_swapchain_lock};
        g_swapchain = reinterpret_cast<VkSwapchainKHR>(swapchain);
        if (device != nullptr && device->latency.vkSetLatencySleepModeNV != nullptr) {
            VkExtra::LatencySleepModeInfoNv info{};
            info.lowLatencyMode = VK_TRUE;
            info.lowLatencyBoost = VK_FALSE;
            // 0 asks the driver for no minimum time between frames.
            info.minimumIntervalUs = 0;
            result = device->latency.vkSetLatencySleepModeNV(Handle(*device), g_swapchain, &info);
        }
    }
    if (result != VK_SUCCESS) {
        LOG_ERROR(Render_Vulkan, "Orvane: Reflex's sleep mode failed: {}",
                  DeviceDetail::ResultName(static_cast<vk::Result>(result)));
    }
}

// Call before the swapchain is destroyed; from here on Marker and ReflexSleep leave the driver
// alone.
void SwapchainGone() {
    std::unique_lock lock{g_swapchain_lock};
    g_swapchain = VK_NULL_HANDLE;
}

std::string Report(double seconds) {
    // The sums are cleared even when the mode is off, so a later report does not include old time.
    const std::uint64_t delays = g_delays.exchange(0);
    const std::int64_t vblank = g_vblank_ns.exchange(0);
    const std::int64_t sleep = g_sleep_ns.exchange(0);
    const std::int64_t draw = g_draw_ns.exchange(0);
    const std::uint32_t mode = g_mode.load(std::memory_order_relaxed);
    if (mode == Off) {
        return {};
    }
    // Averages and converts to milliseconds in one division: 60 delays and 120,000,000 ns of
    // waiting give 120,000,000 / 60,000,000 = 2.00 ms. At least one delay is assumed, to avoid
    // dividing by zero.
    const double per = static_cast<double>(std::max<std::uint64_t>(delays, 1)) * 1'000'000.0;
    const double rate = seconds > 0.0 ? static_cast<double>(delays) / seconds : 0.0;
    return fmt::format("{}, {:.1f} frame starts/s; per frame the vblank {:.2f} ms, {} {:.2f} ms, "
                       "the draw thread {:.2f} ms",
                       NameOf(mode), rate, static_cast<double>(vblank) / per,
                       mode == Universal ? "the delay" : "the driver's sleep",
                       static_cast<double>(sleep) / per, static_cast<double>(draw) / per);
}

} // namespace Orvane::LowLatency

namespace Orvane::LowLatencyDetail {

// Frame numbers are deliberately left running: starting again at 1 would make FrameStartOf refuse
// them until they passed g_highest_handed.
void Forget() {
    using namespace LowLatency;
    g_mode.store(Off);
    g_device.store(nullptr);
    g_reflex_semaphore.store(VK_NULL_HANDLE);
    SwapchainGone();
    {
        std::scoped_lock lock{g_vblank_lock};
        // Discards past blanks, so the next Delay waits for a new one.
        g_vblank_seen = g_vblank_count;
    }
    g_delayed.store(false);
    g_waiting.store(false);
    g_universal_delay.store(0);
    g_slack.fill(0);
    g_slack_index = 0;
    // Called just to clear the sums; its text is dropped.
    Report(1.0);
}

void UseDrawSemaphore(std::optional<std::int32_t> id) {
    LowLatency::g_test_semaphore = id;
}

void UseClock(std::optional<std::function<std::int64_t()>> clock) {
    LowLatency::g_test_clock = std::move(clock);
}

void UseSleep(std::optional<std::function<void(std::int64_t)>> sleep) {
    LowLatency::g_test_sleep = std::move(sleep);
}

std::int64_t UniversalDelay() {
    return LowLatency::g_universal_delay.load();
}

std::uint64_t FrameCounter() {
    return LowLatency::g_frame_counter.load();
}

} // namespace Orvane::LowLatencyDetail

namespace Orvane::Pacing {

namespace {
// In hertz; 0 means unknown and turns off both the cap and the fitting.
std::atomic<double> g_display_rate{0.0};
std::atomic<bool> g_synced{true};
std::atomic<bool> g_generating{false};
// -1: the setting decides; 0 or 1: a test's answer.
std::atomic<int> g_fast_override{-1};

bool FastGame() {
    const int forced = g_fast_override.load(std::memory_order_relaxed);
    if (forced >= 0) {
        return forced != 0;
    }
    // Read once, at the first call that gets here; later changes to the setting have no effect on
    // it.
    static const bool fast = Settings::Get().frame_rate > 30;
    return fast;
}

// Generation shows two pictures per game frame, which leaves the game half the refresh. At 60 Hz
// that is 30, so the cap applies; at 75 Hz it is 37.5 and does not. The bound of 30.3 admits
// displays slightly above 60 Hz.
bool Capped() {
    const double display = g_display_rate.load(std::memory_order_relaxed);
    return g_synced.load(std::memory_order_relaxed) &&
           g_generating.load(std::memory_order_relaxed) && display > 0.0 && display / 2.0 <= 30.3;
}
} // namespace

void SetDisplayRate(double hertz) {
    // NaN fails the comparison, so it is unknown too.
    g_display_rate.store(hertz > 0.0 && std::isfinite(hertz) ? hertz : 0.0,
                         std::memory_order_relaxed);
}

double DisplayRate() {
    return g_display_rate.load(std::memory_order_relaxed);
}

void SetSyncedPresents(bool synced) {
    g_synced.store(synced, std::memory_order_relaxed);
}

bool SyncedPresents() {
    return g_synced.load(std::memory_order_relaxed);
}

void SetGenerating(bool generating) {
    g_generating.store(generating, std::memory_order_relaxed);
}

// Treats a rate of 0 as 1, so callers may divide by the result.
std::uint32_t CapGameRate(std::uint32_t rate) {
    rate = std::max<std::uint32_t>(rate, 1);
    return Capped() ? std::min<std::uint32_t>(rate, 30) : rate;
}

// Nanoseconds between game flips, fitted to a whole fraction or multiple of the refresh when one
// lies close enough. At 119.88 Hz and a rate of 30, round(3.996) = 4 gives 29.97, a period of
// about 33,366,700 ns.
std::int64_t FlipPeriod(std::uint32_t rate) {
    const double wanted = CapGameRate(rate);
    double used = wanted;
    const double display = g_display_rate.load(std::memory_order_relaxed);
    if (g_synced.load(std::memory_order_relaxed) && display > 0.0) {
        const double fitted = display >= wanted ? display / std::round(display / wanted)
                                                : std::round(wanted / display) * display;
        // Beyond one percent the wanted rate stands: at 144 Hz a rate of 60 would fit to 72, so it
        // stays at 60.
        if (std::abs(fitted - wanted) <= 0.01 * wanted) {
            // A game above 30 that lands on the refresh itself runs a shade faster than it.
            used = fitted == display && FastGame() ? 1.01 * display : fitted;
        }
    }
    return std::llround(1'000'000'000.0 / used);
}

} // namespace Orvane::Pacing

namespace Orvane::PacingDetail {
// nullopt hands the decision back to the setting.
void UseFastGame(std::optional<bool> fast) {
    Pacing::g_fast_override.store(fast ? (*fast ? 1 : 0) : -1);
}
} // namespace Orvane::PacingDetail
