// The bindless texture set that every pass samples game textures through, its two shared
// samplers, and the texture slots: every game texture object the game initialises (and every
// bare descriptor the capture meets) gets a slot whose bindless index the capture writes into
// its records. The planner converts the slots' textures into the set within a GPU memory
// budget, and the refresh keeps the ones whose contents change current.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/orvane/device.h"
#include "graphics/orvane/textures/texture_index.h"

namespace Orvane {
class Memory;
}

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::Textures {

// What the frame report prints of the textures and their streaming. The fields marked "since
// the last TakeCounts" start again from 0 there; the others are the current figures.
struct Counts {
    // Images bound.
    std::uint32_t textures = 0;
    // New slots waiting for their conversion.
    std::uint32_t waiting = 0;
    // Refusals.
    std::uint32_t not_single_image = 0;
    std::uint32_t tiling_or_format = 0;
    std::uint32_t larger_than_data = 0;
    std::uint32_t no_memory = 0;
    std::uint32_t missed_destroys = 0;
    // Since the last TakeCounts: bytes converted, and the whole size of those textures.
    std::uint64_t uploaded_bytes = 0;
    std::uint64_t data_bytes = 0;
    // Of the bound images.
    std::uint64_t texture_bytes = 0;
    // Streaming, as of the last planning step.
    std::uint64_t budget = 0;
    std::uint64_t held_bytes = 0;
    std::uint32_t quality = 0;
    // Textures used in the last 2 s, and their bytes at full size.
    std::uint32_t read_recently = 0;
    std::uint64_t read_full_bytes = 0;
    std::uint64_t all_full_bytes = 0;
    std::uint32_t fewer_levels = 0;
    // Since the last TakeCounts: versions made smaller and larger, and the bytes uploaded for
    // the larger ones.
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

// The samplers in the set; null before the first success.
vk::Sampler RepeatSampler();
vk::Sampler ClampSampler();

// Whether streaming has lowered its quality far enough that idle meshes should make room:
// the set has 65536 elements and the quality caps the textures in use.
bool MemoryIsShort();

// Hooks the game's texture init and destroy and its text job. False, logged, when any of the
// three places is not the expected code: the renderer must not start then.
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);

// ImageIndex and CubeIndex, the capture's look-ups of a game texture object's bindless index, are
// inline in texture_index.h.
// Touch the objects' slot fields, and the slot entries they name, ahead of a batch of look-ups.
void PrefetchObjects(const std::uint64_t* objects, std::uint32_t count);
void PrefetchSlots(const std::uint64_t* objects, std::uint32_t count);
// The bindless index of a bare game image descriptor (32 bytes), found by its address; a new
// slot is made for it when the slot lock is free, so the first calls answer 0. `*linear` is
// written only when the index comes from an existing slot: whether the texture is linear (and
// its contents change under it) for a descriptor's slot, false for a texture object's.
std::uint32_t HandleOf(const void* descriptor, bool* linear);
// Points one element of the set at `view`: the fixed images of other parts.
void BindImage(std::uint32_t index, vk::ImageView view);
// Render thread, once a frame before the passes record: frees what the finished frame
// `finished` (frame - 2) released, records the finished conversions, and starts new ones and
// other versions of the textures within the memory budget.
void Plan(vk::CommandBuffer cmd, std::uint64_t frame, std::uint64_t finished);
// Fills the changed textures of the slots again.
void Refresh(vk::CommandBuffer cmd, std::uint64_t frame, std::span<const std::uint32_t> slots);
// Copies the counts and starts those counted since the last call again from 0.
void TakeCounts(Counts& out);

} // namespace Orvane::Textures

namespace Orvane::TextureStreaming {
// (Re)makes both samplers of the set for the anisotropy level (0, 2, 4, 8 or 16) and the
// upscaler's level-of-detail bias, and writes them into the set. False leaves the previous
// samplers.
bool MakeSamplers(std::uint32_t anisotropy);
// The device-local memory the texture budget always leaves to the rest of the process.
std::uint64_t MinimumBudget();
} // namespace Orvane::TextureStreaming
