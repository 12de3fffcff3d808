// The bindless texture set that every pass samples game textures through, and its two shared
// samplers. The texture streaming that fills the set comes later; until then the set is made
// with its final layout and only the samplers are written.
#pragma once

#include <cstdint>

#include "graphics/orvane/device.h"

namespace Orvane::Textures {

// Binding 0: the sampled images (65536 where the device binds that many update-after-bind,
// else 32768), partially bound, updated after bind; bindings 1 and 2: the repeat and the clamp
// sampler. False when the device binds fewer than 32768 textures or a step fails.
bool StartSet(const Device& device);
vk::DescriptorSetLayout SetLayout();
vk::DescriptorSet Set();
// The number of elements of binding 0; 32768 before the set exists.
std::uint32_t Capacity();

// (Re)makes both samplers for the anisotropy level (0, 2, 4, 8 or 16) and the upscaler's
// level-of-detail bias, and writes them into the set. False leaves the previous samplers.
bool SetAnisotropy(std::uint32_t level);
// The samplers in the set; null before the first success.
vk::Sampler RepeatSampler();
vk::Sampler ClampSampler();

// Whether streaming has lowered its quality far enough that idle meshes should make room;
// never before streaming exists.
bool KeepsAllLevels();

} // namespace Orvane::Textures
