// The glassy parts of characters, drawn with the game's own glass material into the scene
// colour after the characters: shaded, shadowed by the sun's cascades and blended by the game's
// blend mode of each draw. Each draw names its pipeline by a word of the packet: the low three
// bits the blend mode, bit 3 the mesh's bone rows. The sixteen pipelines are built on a
// pipeline-build thread: nothing is drawn before they all exist, nor at all in a run where one
// failed.
//
// Render thread only, but for Build.
#pragma once

#include <cstdint>

#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
} // namespace Orvane

namespace Orvane::CharacterGlass {

inline constexpr std::uint64_t RecordBytes = 560;
inline constexpr std::uint32_t Pipelines = 16;

// Hands the pipelines to Build on a build thread; always true. A Start waits for the build of an
// earlier one first.
bool Start(const Device& device, vk::Format color, vk::Format depth);
void Build();
// Inside the forward rendering of the scene colour and depth: the frame's draws, binding a
// pipeline only where a draw's differs from the one before. `slot_size` bounds what is read of
// the slot.
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
            std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
            std::uint64_t slot_size, vk::Extent2D render);

} // namespace Orvane::CharacterGlass

namespace Orvane::CharacterGlassDetail {

// For tests: the next Build leaves one pipeline unmade, as when the driver refuses it.
void FailNextBuild();
bool Built();
// For tests: what was recorded since the last call.
struct Recorded {
    // Frames that set the viewport and drew, pipelines bound, and draws.
    std::uint32_t frames = 0;
    std::uint32_t binds = 0;
    std::uint32_t draws = 0;
    // Commands naming records past the room, and frames whose draw count or room the packet or
    // its slot cannot hold.
    std::uint32_t commands_skipped = 0;
    std::uint32_t frames_refused = 0;
};
Recorded TakeRecorded();

} // namespace Orvane::CharacterGlassDetail
