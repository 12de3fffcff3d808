// The characters' outlines: a kernel finds, for every captured triangle with adjacency, the edges
// that lie on the silhouette ("kernels" section); the ribbon draw then widens each such edge into
// a quad of constant screen width, lifted towards the viewer so that its own surface does not hide
// it, faded and patterned ("contours" section, inside the forward rendering). The outline buffers
// follow the scene ring's room and retire the buffers they replace by frame number.
//
// What the packet holds for it: `Contour` records (304 bytes) at the room's outline array, header
// byte 324 their count and byte 332 the frame's triangles; each record's triangles are six 16-bit
// indices each in the meshes' shared index buffer (corners at 0, 2 and 4, the neighbour across each
// edge at 1, 3 and 5); and one 16-byte draw command per record at the room's outline commands.
//
// Render thread only. The header handed to the record calls carries the room the packet fits its
// slot with: nothing is read past the arrays of that room.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "graphics/orvane/passes/pass_state.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::Contours {

// The room's counts the outline buffers hold.
constexpr std::size_t OutlineRoom = 10;
constexpr std::size_t TriangleRoom = 11;

// The edge kernel, the ribbon pipeline (the experimental speed-ups variants when that setting is
// on) and the buffers for the scene ring's first room, in place of those of an earlier Start.
// False, logged, when a pipeline or a buffer could not be made.
bool Start(const Device& device, Memory& memory, vk::Format color, vk::Format depth);
// Makes the outline buffers big enough for the room's triangles and outlines; a replaced buffer
// waits for Retire. False when they cannot grow: the old buffers stay, and the room must not be
// taken.
bool Hold(const Scene::Room& room, std::uint64_t frame);
// Destroys the replaced buffers no frame after `finished` (the current frame - 2) still uses.
void Retire(std::uint64_t finished);
// Section 2: the silhouette edges of the frame's triangles.
void RecordKernels(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device,
                   vk::Buffer slot_buffer, vk::DeviceSize offset);
// Section 44, inside a rendering into the scene colour and the scene depth: the ribbons.
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device,
            vk::Buffer slot_buffer, vk::DeviceSize offset, vk::Extent2D render);

} // namespace Orvane::Contours

namespace Orvane::ContoursDetail {

// For tests: the edge buffer (a u32 mask a triangle, or with the speed-ups the marked edges' words,
// three a triangle) and the speed-ups' ribbon command buffer, which can be copied out of.
vk::Buffer EdgeBuffer();
vk::Buffer RibbonCommandBuffer();
// For tests, on any thread: the capacities in triangles and outlines.
std::uint32_t TriangleCapacity();
std::uint32_t OutlineCapacity();
// For tests: the replacement frames of the buffers waiting to be destroyed, in order.
std::vector<std::uint64_t> RetiredFrames();
// For tests, on any thread: the largest buffer a growth may make, in place of the device's limits
// (nullopt: the device's).
void LimitBytes(std::optional<std::uint64_t> bytes);
// For tests: the most workgroups a dispatch may have, in place of the device's limit (nullopt:
// the device's).
void LimitGroups(std::optional<std::uint32_t> groups);
// For tests: what was recorded since the last call.
struct Recorded {
    std::uint32_t dispatches = 0;
    std::uint32_t groups = 0;
    std::uint32_t draws = 0;
};
Recorded TakeRecorded();

} // namespace Orvane::ContoursDetail
