#include "graphics/orvane/texture_reload.h"

#include <mutex>

namespace Orvane::Textures {

namespace {
std::mutex g_mutex;
std::vector<std::vector<std::uint64_t>> g_requests;
} // namespace

void Reload(const std::uint64_t* textures, std::size_t count) {
    std::scoped_lock lock{g_mutex};
    g_requests.emplace_back(textures, textures + count);
}

std::vector<std::vector<std::uint64_t>> TakeReloadRequests() {
    std::scoped_lock lock{g_mutex};
    return std::exchange(g_requests, {});
}

} // namespace Orvane::Textures
