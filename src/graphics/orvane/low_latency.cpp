/*
 * Holds what the renderer has learned about the device, the swapchain and the display in atomics,
 * so that setters and readers may sit on different threads. SetDevice turns the device's findings
 * into a bit set that Supported later tests, while the calls that would switch a mode on or mark a
 * frame answer with fixed "off" values. FlipPeriod joins the two pacing facts, display rate and
 * synced presents, to a requested rate.
 */
#include "graphics/orvane/low_latency.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "graphics/orvane/device.h"

namespace Orvane::LowLatency {

namespace {
std::atomic<std::uint64_t> g_swapchain{0};

// What SetDevice found, one bit each; 0 before it ran.
enum : std::uint32_t {
    // Tells "SetDevice ran and found nothing" from "SetDevice has not run": with this bit alone,
    // modes 0 and 3 are supported and modes 1 and 2 are not.
    StateKnown = 1,
    ReflexAvailable = 2,
    ReflexReady = 4,
    AntiLag2Available = 8
};
std::atomic<std::uint32_t> g_state{0};
} // namespace

void SwapchainGone() {
    g_swapchain = 0;
}

void SwapchainMade(std::uint64_t swapchain) {
    g_swapchain = swapchain;
}

bool IsReflex() {
    return false;
}

bool IsOn() {
    return false;
}

void OnVblank() {}

void SetDevice(const Device& device) {
    std::uint32_t state = StateKnown;
    if (device.reflex) {
        state |= ReflexAvailable;
        // The extension alone is not enough: its calls must resolve on this driver.
        if (device.dispatch.vkGetDeviceProcAddr != nullptr && device.device &&
            device.dispatch.vkGetDeviceProcAddr(static_cast<VkDevice>(device.device),
                                                "vkSetLatencySleepModeNV") != nullptr) {
            state |= ReflexReady;
        }
    }
    if (device.anti_lag) {
        state |= AntiLag2Available;
    }
    // The whole set goes out in one store, so a concurrent Supported sees the old set or the new
    // one, not a mix, and no bit of an earlier device stays behind.
    g_state.store(state, std::memory_order_release);
}

bool Supported(std::int32_t mode) {
    const std::uint32_t state = g_state.load(std::memory_order_acquire);
    if ((state & StateKnown) == 0) {
        return false;
    }
    switch (mode) {
    case 1:
        return (state & (ReflexAvailable | ReflexReady)) == (ReflexAvailable | ReflexReady);
    case 2:
        return (state & AntiLag2Available) != 0;
    default:
        return true;
    }
}

bool Choose(std::uint32_t) {
    return false;
}

std::uint32_t CurrentMode() {
    return 0;
}

std::uint64_t FrameStartOf(std::uint64_t) {
    return 0;
}

void MarkSubmitEnd(std::uint64_t) {}

void MarkPresentStart(std::uint64_t) {}

void MarkPresentEnd(std::uint64_t) {}

void Report(std::string& out, double) {
    out.clear();
}

} // namespace Orvane::LowLatency

namespace Orvane::LowLatencyDetail {
void Forget() {
    LowLatency::g_state.store(0, std::memory_order_release);
}
} // namespace Orvane::LowLatencyDetail

namespace Orvane::Pacing {

namespace {
std::atomic<double> g_display_rate{0.0};
std::atomic<bool> g_synced{true};
} // namespace

void SetDisplayRate(double hertz) {
    g_display_rate = hertz;
}

double DisplayRate() {
    return g_display_rate;
}

void SetSyncedPresents(bool synced) {
    g_synced = synced;
}

bool SyncedPresents() {
    return g_synced;
}

void SetGenerating(bool) {}

std::int64_t FlipPeriod(std::uint32_t rate) {
    double wanted = std::max<std::uint32_t>(rate, 1);
    const double display = g_display_rate;
    if (g_synced && display > 0.0) {
        // On a 59.94 Hz display a request of 60 fits one refresh and gives 16683350 ns, and 30
        // fits every second refresh at 29.97. At 144 Hz a request of 60 would fit 72, which is
        // more than 1 % off, so 60 stays.
        const double fitted = wanted >= display
                                  ? display * std::round(wanted / display)
                                  : display / std::max(1.0, std::round(display / wanted));
        if (std::abs(fitted - wanted) <= wanted * 0.01) {
            wanted = fitted;
        }
    }
    return std::llround(1e9 / wanted);
}

} // namespace Orvane::Pacing
