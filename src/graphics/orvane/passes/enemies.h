// The game's enemies, in ten kinds of draws with a pipeline each, at four places of the frame:
// kinds 0 to 5 into the character depth and then forward into the scene colour, 6 and 7 into the
// self-translucency layer (stencil 3), 8 and 9 alpha-blended without writing depth. The capture
// gives each kind a count and a block of commands behind the frame's 896-byte enemy records. The
// pipelines are built on a pipeline-build thread: nothing is drawn before they all exist, nor at
// all in a run where one failed.
//
// Render thread only, but for Build.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
} // namespace Orvane

namespace Orvane::Enemies {

inline constexpr std::uint32_t Kinds = 10;
inline constexpr std::uint64_t RecordBytes = 896;

enum class Table : std::uint32_t {
    // Kinds 0 to 5 without colour.
    Depth,
    // Kinds 0 to 5 forward, 6 and 7 self-translucent, 8 and 9 alpha-blended.
    Kinds,
};

// Hands the pipelines to Build on a build thread; always true. A Start waits for the build of an
// earlier one first.
bool Start(const Device& device, vk::Format color, vk::Format depth);
void Build();
// Kinds 6 and 7 have draws in this frame.
bool HasSelfTranslucent(const Scene::Header& header);
// Inside the renderings of their places. `slot_size` bounds what is read of the slot.
void RecordDepth(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                 std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                 std::uint64_t slot_size, vk::Extent2D render);
void RecordForward(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                   std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                   std::uint64_t slot_size, vk::Extent2D render);
// Inside the self-translucency layer's rendering: stencil reference 3.
void RecordSelfTranslucent(vk::CommandBuffer cmd, const Scene::Header& header,
                           std::uint64_t slot_host, std::uint64_t slot_device,
                           vk::Buffer slot_buffer, vk::DeviceSize offset, std::uint64_t slot_size,
                           vk::Extent2D render);
void RecordAlpha(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                 std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                 std::uint64_t slot_size, vk::Extent2D render);
// The common step: kinds [first, end) (never past the last kind) with a table's pipelines and
// the sets, each kind's commands in runs that skip those naming records past the frame's.
void DrawKinds(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
               std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
               std::uint64_t slot_size, std::uint32_t first, std::uint32_t end, Table table,
               std::span<const vk::DescriptorSet> sets, vk::Extent2D render);

} // namespace Orvane::Enemies

namespace Orvane::EnemiesDetail {

// For tests: the next Build leaves one pipeline unmade, as when the driver refuses it.
void FailNextBuild();
bool Built();
// For tests: what was recorded since the last call.
struct Recorded {
    // Kinds bound and indirect draws recorded.
    std::uint32_t kinds = 0;
    std::uint32_t draws = 0;
    // Kinds whose count the room cannot hold, and commands naming records past the room.
    std::uint32_t kinds_skipped = 0;
    std::uint32_t commands_skipped = 0;
    // Frames whose room the slot cannot hold.
    std::uint32_t frames_refused = 0;
};
Recorded TakeRecorded();

} // namespace Orvane::EnemiesDetail
