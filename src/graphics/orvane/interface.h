// What the render thread asks of the game's interface drawing, the overlay relay, photo mode and
// screenshots. Until those parts are written the interface has no targets and draws no items,
// the relay draws nothing and no picture is read back; only ShowTarget works: it draws the
// scene's picture into the window at 16:9, so that the game can be seen.
#pragma once

#include <cstdint>

#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
namespace Scene {
struct Header;
}
} // namespace Orvane

namespace Orvane::Ui {

bool Start(const Device& device, Memory& memory);
// The pipelines that draw into the swapchain's format; `scale` is the HDR interface scale.
bool Build(vk::Format format, float scale);
void Prepare(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
             std::uint64_t frame);
// The picture target's image when the frame has one, else null.
vk::Image GainImage(vk::CommandBuffer cmd, const Scene::Header& header, bool hdr);
void EndPass(vk::CommandBuffer cmd);
std::uint32_t TargetCount();
vk::Extent2D TargetExtent(std::uint32_t target);
vk::Image TargetImage(std::uint32_t target);
// The interface items drawn before the hudless copy for frame generation is taken.
std::uint32_t DrawCount(const Scene::Header& header, std::uint32_t slot);
void CopyPicture(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                 std::uint64_t slot_device, vk::Buffer slot_buffer, std::uint32_t first_item,
                 std::uint32_t item_count, vk::Image hudless);
// Inside a rendering on the swapchain image: the picture scaled into the window at 16:9.
void ShowTarget(vk::CommandBuffer cmd, const Scene::Header& header, vk::Extent2D swapchain,
                std::uint32_t flag);

} // namespace Orvane::Ui

namespace Orvane::ImGuiRelay {
bool Start(const Device& device, Memory& memory);
bool Build(vk::Format format, float scale);
void Update(vk::CommandBuffer cmd, std::uint64_t frame, std::uint64_t frame_before);
void Draw(vk::CommandBuffer cmd, vk::Extent2D extent);
} // namespace Orvane::ImGuiRelay

namespace Orvane::Photo {
void Record(Memory& memory, vk::CommandBuffer cmd, const Scene::Header& header,
            std::uint32_t frame_set);
void Collect(std::uint32_t frame_set);
} // namespace Orvane::Photo

namespace Orvane::Screenshot {
void Record(Memory& memory, vk::CommandBuffer cmd, const Scene::Header& header,
            std::uint32_t frame_set);
void Collect(std::uint32_t frame_set);
} // namespace Orvane::Screenshot
