#include "graphics/orvane/texture_reload.h"

#include <mutex>
#include <utility>

namespace Orvane::Textures {

namespace {
// Nothing takes the requests yet; only the latest are worth keeping.
constexpr std::size_t MaxKept = 64;
std::mutex g_mutex;
std::vector<std::vector<std::uint64_t>> g_requests;
} // namespace

void Reload(const std::uint64_t* textures, std::size_t count) {
    std::scoped_lock lock{g_mutex};
    if (g_requests.size() == MaxKept) {
        g_requests.erase(g_requests.begin());
    }
    g_requests.emplace_back(textures, textures + count);
}

std::vector<std::vector<std::uint64_t>> TakeReloadRequests() {
    std::scoped_lock lock{g_mutex};
    return std::exchange(g_requests, {});
}

void Reconvert() {}

} // namespace Orvane::Textures
