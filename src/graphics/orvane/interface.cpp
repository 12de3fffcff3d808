#include "graphics/orvane/interface.h"

#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/settings.h"

namespace Orvane::Ui {

bool Start(const Device&, Memory&) {
    return true;
}

bool Build(vk::Format, float) {
    return true;
}

void Prepare(vk::CommandBuffer, const Scene::Header&, std::uint64_t, std::uint64_t) {}

vk::Image GainImage(vk::CommandBuffer, const Scene::Header&, bool) {
    return {};
}

void EndPass(vk::CommandBuffer) {}

std::uint32_t TargetCount() {
    return 0;
}

vk::Extent2D TargetExtent(std::uint32_t) {
    return {};
}

vk::Image TargetImage(std::uint32_t) {
    return {};
}

std::uint32_t DrawCount(const Scene::Header&, std::uint32_t) {
    return 0;
}

void CopyPicture(vk::CommandBuffer, const Scene::Header&, std::uint64_t, std::uint64_t,
                 vk::Buffer, std::uint32_t, std::uint32_t, vk::Image) {}

void ShowTarget(vk::CommandBuffer, const Scene::Header&, vk::Extent2D, std::uint32_t) {}

} // namespace Orvane::Ui

namespace Orvane::ImguiRelay {
bool Start(const Device&, Memory&) {
    return true;
}
bool Build(vk::Format, float) {
    return true;
}
void Update(vk::CommandBuffer, std::uint64_t, std::uint64_t) {}
void Draw(vk::CommandBuffer, vk::Extent2D) {}
} // namespace Orvane::ImguiRelay

namespace Orvane::Photo {
void Record(Memory&, vk::CommandBuffer, const Scene::Header&, std::uint32_t) {}
void Collect(std::uint32_t) {}
} // namespace Orvane::Photo

namespace Orvane::Screenshot {
void Record(Memory&, vk::CommandBuffer, const Scene::Header&, std::uint32_t) {}
void Collect(std::uint32_t) {}
} // namespace Orvane::Screenshot

namespace Orvane::HudParts {
void Set(const Settings::Values&) {}
} // namespace Orvane::HudParts
