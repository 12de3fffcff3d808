#include "graphics/orvane/low_latency.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Orvane::LowLatency {

namespace {
std::atomic<std::uint64_t> g_swapchain{0};
}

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

void SetDevice(const Device&) {}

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
