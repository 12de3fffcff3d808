// What the render thread asks of photo mode and screenshots. Until those parts are written no
// picture is read back.
#pragma once

#include <cstdint>

#include "graphics/orvane/vulkan.h"

namespace Orvane {
class Memory;
namespace Scene {
struct Header;
}
} // namespace Orvane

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
