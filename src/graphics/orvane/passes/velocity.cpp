#include "graphics/orvane/passes/velocity.h"

#include <mutex>

namespace Orvane::Velocity {

namespace {
std::mutex g_mutex;
std::function<std::uint32_t()> g_history_frame;
bool g_mode = false;
bool g_grows = false;
std::vector<std::pair<std::uint32_t, std::uint64_t>> g_grow_calls;
} // namespace

bool Start(const Device&, Memory&) {
    return true;
}

bool Resize(vk::Extent2D, vk::ImageView, vk::ImageView) {
    return true;
}

vk::Image MotionImage() {
    return {};
}

vk::ImageView MotionView() {
    return {};
}

vk::ImageView MotionViewAlt() {
    return {};
}

vk::Image HistoryImage() {
    return {};
}

vk::ImageView HistoryView() {
    return {};
}

bool Mode() {
    std::scoped_lock lock{g_mutex};
    return g_mode;
}

std::uint64_t HistoryOffset(std::uint64_t) {
    return 0;
}

std::uint32_t HistoryFrame() {
    std::scoped_lock lock{g_mutex};
    return g_history_frame ? g_history_frame() : 0xFFFFFFFFu;
}

bool GrowClipHistory(std::uint32_t vertices, std::uint64_t frame) {
    std::scoped_lock lock{g_mutex};
    g_grow_calls.emplace_back(vertices, frame);
    return g_grows;
}

void Retire(std::uint64_t) {}

void Record(vk::CommandBuffer, bool, std::uint64_t) {}

} // namespace Orvane::Velocity

namespace Orvane::VelocityDetail {

void AnswerHistoryFrame(std::function<std::uint32_t()> answer) {
    std::scoped_lock lock{Velocity::g_mutex};
    Velocity::g_history_frame = std::move(answer);
}

void SetMode(bool keeps_history) {
    std::scoped_lock lock{Velocity::g_mutex};
    Velocity::g_mode = keeps_history;
}

void SetGrows(bool grows) {
    std::scoped_lock lock{Velocity::g_mutex};
    Velocity::g_grows = grows;
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> GrowCalls() {
    std::scoped_lock lock{Velocity::g_mutex};
    return Velocity::g_grow_calls;
}

} // namespace Orvane::VelocityDetail
