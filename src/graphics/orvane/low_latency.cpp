#include "graphics/orvane/low_latency.h"

#include <atomic>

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

} // namespace Orvane::Pacing
