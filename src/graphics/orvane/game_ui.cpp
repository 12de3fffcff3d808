#include "graphics/orvane/game_ui.h"

#include <mutex>

namespace Orvane::CaptureBuffer {

namespace {
// Beyond this the buffer stops growing: a runaway emitter list must not eat the memory.
constexpr std::size_t MaxBytes = 64u << 20;
std::mutex g_mutex;
std::vector<Entry> g_entries;
std::vector<std::uint8_t> g_data;
} // namespace

void Append(std::uint32_t kind, std::uint32_t count, const void* data, std::uint32_t size) {
    std::scoped_lock lock{g_mutex};
    if (size > MaxBytes - g_data.size()) {
        return;
    }
    g_entries.push_back({kind, count, g_data.size()});
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    g_data.insert(g_data.end(), bytes, bytes + size);
}

std::vector<Entry> Entries() {
    std::scoped_lock lock{g_mutex};
    return g_entries;
}

std::vector<std::uint8_t> Data() {
    std::scoped_lock lock{g_mutex};
    return g_data;
}

void Clear() {
    std::scoped_lock lock{g_mutex};
    g_entries.clear();
    g_data.clear();
}

} // namespace Orvane::CaptureBuffer
