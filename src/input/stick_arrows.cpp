#include <atomic>
#include <memory>
#include <mutex>

#include "input/stick_arrows.h"

namespace Input {

namespace {

using Bindings = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Readers take the current table without a lock; replaced tables are kept until exit, since a
// reader may still be looking at one.
std::atomic<const Bindings*> current{nullptr};
std::mutex replaced_lock;
std::vector<std::unique_ptr<const Bindings>> replaced;

} // namespace

std::uint32_t ArrowKeyForStickBinding(std::uint32_t keycode) {
    const Bindings* bindings = current.load(std::memory_order_acquire);
    if (bindings == nullptr) {
        return 0;
    }
    for (const auto& [key, arrow] : *bindings) {
        if (key == keycode) {
            return arrow;
        }
    }
    return 0;
}

void SetStickArrowBindings(Bindings bindings) {
    auto table = std::make_unique<const Bindings>(std::move(bindings));
    std::scoped_lock guard{replaced_lock};
    current.store(table.get(), std::memory_order_release);
    replaced.push_back(std::move(table));
}

} // namespace Input
