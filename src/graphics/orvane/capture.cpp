#include "graphics/orvane/capture.h"

#include <atomic>
#include <cstdint>

namespace Orvane {

namespace {
// A byte the game's frame thread reads without ordering; nothing else rides on it.
std::atomic<std::uint8_t> g_capture_on{1};
} // namespace

bool ToggleCapture() {
    return (g_capture_on.fetch_xor(1, std::memory_order_relaxed) ^ 1) != 0;
}

bool CaptureOn() {
    return g_capture_on.load(std::memory_order_relaxed) != 0;
}

} // namespace Orvane
