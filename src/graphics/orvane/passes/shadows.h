// The sun's shadows: three depth cascades drawn every frame, cascades 0 and 1 as the two layers
// of the near map and cascade 2 as the far map, with the map set that the passes shading with
// the sun's shadows bind. When the device has timestamps and a device clock in shaders, a time
// budget drops the casters' vertices once the pass has run 250 ms on the GPU.
//
// Render thread only.
#pragma once

#include <cstdint>
#include <utility>

#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::Shadows {

bool Start(const Device& device, Memory& memory, std::uint32_t frame_sets = 2);
// The budget's dispatch, clock samples and queries; called by Start when the device has both.
bool StartBudget(const Device& device, Memory& memory, std::uint32_t frame_sets);
// Makes the maps of a shadow quality, within the device's limits; false when there is no memory
// (the old maps, edges and casters-drawn state stay). The device must be idle.
bool Choose(Settings::Quality quality);
// Binding 0 the near cascades (two layers) with the comparison sampler, 1 the same with the
// point sampler, 2 and 3 the far cascade likewise.
vk::DescriptorSetLayout SetLayout();
vk::DescriptorSet Set();
// The three cascades, each marking its timing sections (11 to 21; the render thread marks the
// last); writes timestamps first_query + cascade after each one when the pool exists.
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
            std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
            vk::QueryPool pool, std::uint32_t first_query, std::uint32_t frame_set,
            std::uint32_t slot);
// Reads the set's budget timestamps, once its frame has finished: calibrates the device clock,
// then counts passes that ran past the budget.
void Collect(std::uint32_t frame_set);

} // namespace Orvane::Shadows

namespace Orvane::ShadowsDetail {

// For tests: the current map edges and whether casters are drawn.
struct State {
    std::uint32_t near_edge = 0;
    std::uint32_t far_edge = 0;
    bool enabled = false;
    bool budget_on = false;
    bool calibrated = false;
    std::uint64_t budget_ticks = 0;
    std::uint64_t over_budget = 0;
};
State Current();
vk::Image NearMap();
vk::Image FarMap();
// For tests: the next map made fails, as when there is no memory.
void FailNextMap();
// For tests: the budget in device-clock ticks that the next Record dispatches.
void SetBudgetTicks(std::uint64_t ticks);
// The edge the device allows for a map: the least of its image, framebuffer and viewport limits
// and, when the format query answered, of the depth format's largest extent.
std::uint32_t LimitEdge(const vk::PhysicalDeviceLimits& limits,
                        const vk::ImageFormatProperties* format);
// The near and far map edges of a quality within that limit.
std::pair<std::uint32_t, std::uint32_t> WantedEdges(Settings::Quality quality,
                                                    std::uint32_t limit);
// For tests: the device clock the budget dispatch of the frame set sampled last.
std::uint64_t ClockSample(std::uint32_t frame_set);

} // namespace Orvane::ShadowsDetail
