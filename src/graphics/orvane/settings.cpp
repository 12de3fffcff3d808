#include "graphics/orvane/settings.h"

#include <atomic>
#include <mutex>

namespace Orvane::Settings {

namespace {
std::mutex g_values_mutex;
Values g_values;
} // namespace

Values Get() {
    std::scoped_lock lock{g_values_mutex};
    return g_values;
}

bool Change(const std::function<void(Values&)>& change) {
    std::scoped_lock lock{g_values_mutex};
    Values copy = g_values;
    change(copy);
    g_values = copy;
    return true;
}

namespace {
// -1 until the first call.
std::atomic<int> g_speedups{-1};
} // namespace

bool ExperimentalSpeedups() {
    int value = g_speedups.load(std::memory_order_relaxed);
    if (value < 0) {
        value = Get().experimental_speedups ? 1 : 0;
        g_speedups.store(value, std::memory_order_relaxed);
    }
    return value != 0;
}

} // namespace Orvane::Settings

namespace Orvane::SettingsDetail {
void ForgetExperimentalSpeedups() {
    Settings::g_speedups.store(-1, std::memory_order_relaxed);
}
} // namespace Orvane::SettingsDetail

namespace Orvane::GraphicsMenu {

namespace {
std::atomic<std::uint32_t> g_vendor{0};
}

void SetGpuVendor(std::uint32_t vendor_id) {
    g_vendor = vendor_id;
}

std::uint32_t GpuVendor() {
    return g_vendor;
}

} // namespace Orvane::GraphicsMenu
