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

} // namespace Orvane::Settings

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
