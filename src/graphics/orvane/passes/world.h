// The world pass: draws the captured world into three surface images (albedo, normal, material)
// and the scene depth, lays the world decals over them, keeps the lines and the ambient
// occlusion as histories accumulated over frames and a five-level depth pyramid, and lights
// the surfaces into the scene colour.
//
// Render thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::World {

// Takes the decals and ambient_occlusion settings, makes the samplers, set layouts, the pool of
// seven sets and the ten pipelines, then starts the metaballs; false when any could not be made
// (logged, except by the metaballs).
bool Start(const Device& device, Memory& memory, vk::Format depth,
           vk::Format color = vk::Format::eR16G16B16A16Sfloat);
// Makes the images at the render size and writes the seven sets, with the shadow trace's image
// for the point lights' shadows; the histories start over. The metaballs follow the size. False
// when an image could not be made or the shadow trace has no image.
bool Resize(vk::Extent2D render, vk::ImageView depth, vk::ImageView character_depth);
// The surface albedo image's view.
vk::ImageView SurfaceView();
// Whether the next frames draw their decals.
void SetDecals(bool decals);
// The lines and occlusion histories start over at the next drawn frame.
void Invalidate();
// The surfaces and the scene depth (timing sections 27 to 32), with the metaballs, vegetation and
// the particles' surface work inside. `slot_host` is the slot's mapped memory; the depth image is
// in the depth-attachment layout and stays in it.
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
            bool drawn, std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
            std::uint32_t slot, vk::Image depth, vk::ImageView depth_view);
// Once the scene depth is readable: the lines (section 33, marked by the caller).
void RecordLines(vk::CommandBuffer cmd, std::uint64_t slot_device);
// Once the character depth is readable too: the depth levels and the occlusion.
void RecordOcclusion(vk::CommandBuffer cmd, std::uint64_t slot_device);
// Inside a rendering on the scene colour: the lit surfaces. `background` is three floats.
void RecordLight(vk::CommandBuffer cmd, std::uint64_t slot_device, const float* background);

} // namespace Orvane::World

namespace Orvane::WorldDetail {

// For tests: what Start and Resize made.
struct Made {
    std::uint32_t samplers = 0;
    std::uint32_t layouts = 0;
    std::uint32_t sets = 0;
    std::uint32_t pipelines = 0;
    std::uint32_t compute_pipelines = 0;
};
Made Counts();
bool HalfResolutionOcclusion();

struct Images {
    vk::Extent2D surfaces;
    vk::Extent2D lines;
    vk::Extent2D occlusion;
    vk::Extent2D depth_levels;
    std::uint32_t depth_level_count = 0;
    vk::Image albedo;
    vk::Image normal;
    vk::Image material;
    std::array<vk::Image, 2> line_images{};
    std::array<vk::Image, 2> occlusion_images{};
    vk::Image levels;
};
Images TheImages();
// The history pair member the last drawn frame wrote.
std::uint32_t Parity();

// For tests: the decal runs the last Record drew, as {tested, first, count}.
struct DecalRun {
    bool tested;
    std::uint32_t first;
    std::uint32_t count;
    bool operator==(const DecalRun&) const = default;
};
std::vector<DecalRun> LastDecalRuns();
// For tests: the opaque kinds the last Record drew.
std::vector<std::uint32_t> LastKinds();

} // namespace Orvane::WorldDetail
