// The bindless texture set that every pass samples game textures through, and its two shared
// samplers. The texture streaming that fills the set comes later; until then the set is made
// with its final layout and only the samplers are written: no game texture has an image, no
// texture slot is handed out and planning and refreshing record nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "graphics/orvane/device.h"

namespace Orvane {
class Memory;
}

namespace Orvane::Textures {

// What the frame report prints of the textures and their streaming, since the last TakeCounts.
struct Counts {
    std::uint32_t textures = 0;
    std::uint64_t texture_bytes = 0;
    std::uint32_t waiting = 0;
    std::uint64_t uploaded_bytes = 0;
    std::uint64_t data_bytes = 0;
    std::uint32_t not_single_image = 0;
    std::uint32_t tiling_or_format = 0;
    std::uint32_t larger_than_data = 0;
    std::uint32_t no_memory = 0;
    std::uint32_t missed_destroys = 0;
    // Streaming.
    std::uint32_t quality = 0;
    std::uint32_t budget_mb = 0;
    std::uint64_t held_bytes = 0;
    std::uint32_t read_recently = 0;
    std::uint64_t read_full_bytes = 0;
    std::uint64_t all_full_bytes = 0;
    std::uint32_t fewer_levels = 0;
    std::uint32_t made_smaller = 0;
    std::uint32_t made_larger = 0;
    std::uint64_t resize_uploaded_bytes = 0;
};

// The set and its samplers (StartSet), the conversion and the upload thread.
bool Start(const Device& device, Memory& memory);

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

// The 16-bit bindless index of a game texture object (0 for none, or while it is not converted);
// marks the texture used.
std::uint32_t ImageIndex(std::uint64_t object);
// The same for a game cube texture object.
std::uint32_t CubeIndex(std::uint64_t object);
// Touch the objects and their slot entries ahead of use.
void PrefetchObjects(const std::uint64_t* objects, std::uint32_t count);
void PrefetchSlots(const std::uint64_t* objects, std::uint32_t count);
// The texture slot of a game texture descriptor, found or made (0 when none can be had);
// `changing` tells a texture whose contents change, to be listed for Refresh.
std::uint32_t HandleOf(std::uint64_t descriptor, bool& changing);
// Chooses texture levels within the budget.
void Plan(vk::CommandBuffer cmd, std::uint64_t frame, std::uint64_t frame_before);
// Fills the changed textures of the slots again.
void Refresh(vk::CommandBuffer cmd, std::uint64_t frame, std::span<const std::uint32_t> slots);
// Copies the counts and starts them again from 0.
void TakeCounts(Counts& out);

} // namespace Orvane::Textures

namespace Orvane::TexturesDetail {
// For tests: the answers of ImageIndex, CubeIndex and HandleOf from now on; an empty function
// gives the usual answer again.
void AnswerImageIndex(std::function<std::uint32_t(std::uint64_t object)> answer);
void AnswerCubeIndex(std::function<std::uint32_t(std::uint64_t object)> answer);
void AnswerHandleOf(std::function<std::uint32_t(std::uint64_t descriptor, bool& changing)> answer);
// For tests: counts that the next TakeCounts hands over.
void AddCounts(const Textures::Counts& counts);
} // namespace Orvane::TexturesDetail
