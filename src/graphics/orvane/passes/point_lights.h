// The point-light grid: the frame's point lights (at most 1,024) sorted into 60 x 36 x 8 view
// cells, 60 columns and 36 rows across the screen and 8 depth slices of doubling thickness. Each
// cell lists up to 47 light numbers, then end marks (0xFFFFFFFF); the passes that light with point
// lights read the grid through its device address instead of looping over every light.
//
// Render thread only.
#pragma once

#include <cstdint>

#include "graphics/orvane/passes/pass_state.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::PointLights {

// The grid buffer and the binning pipeline (the experimental speed-ups variant when that setting
// is on), in place of those of an earlier Start; false when either could not be made.
bool Start(const Device& device, Memory& memory);
// The grid buffer's device address (0 before Start).
std::uint64_t Grid();
// The first call fills the grid with end marks. A frame with point lights then bins them anew;
// one without keeps the grid as it was. `slot_device` is the frame's slot address.
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device);

} // namespace Orvane::PointLights

namespace Orvane::PointLightsDetail {

inline constexpr std::uint32_t Columns = 60;
inline constexpr std::uint32_t Rows = 36;
inline constexpr std::uint32_t Slices = 8;
inline constexpr std::uint32_t Entries = 48;
inline constexpr std::uint64_t GridBytes = 4ull * Columns * Rows * Slices * Entries;

// For tests: the grid buffer, which can be copied out of and into.
vk::Buffer GridBuffer();
// For tests: whether Start chose the speed-ups variant.
bool Speedups();
// For tests: what was recorded since the last call.
struct Recorded {
    std::uint32_t fills = 0;
    std::uint32_t dispatches = 0;
};
Recorded TakeRecorded();

} // namespace Orvane::PointLightsDetail
