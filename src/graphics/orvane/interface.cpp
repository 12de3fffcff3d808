/*
 * Empty bodies for the photo and screenshot calls: no commands are recorded and nothing is
 * collected.
 */
#include "graphics/orvane/interface.h"

namespace Orvane::Photo {
void Record(Memory&, vk::CommandBuffer, const Scene::Header&, std::uint32_t) {}
void Collect(std::uint32_t) {}
} // namespace Orvane::Photo

namespace Orvane::Screenshot {
void Record(Memory&, vk::CommandBuffer, const Scene::Header&, std::uint32_t) {}
void Collect(std::uint32_t) {}
} // namespace Orvane::Screenshot
