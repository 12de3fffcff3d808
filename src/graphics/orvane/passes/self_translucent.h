// The self-translucency layer: the frame's self-translucent draws (three groups of the scene's
// draws, then those of the effects, enemies and particles) drawn into a colour image and a
// depth-stencil image at render size. Each draw writes its colour scale and the stencil keeps
// which group covered a pixel (1, 2 or 3); the lit passes that follow read both images through
// the pass's set.
//
// Render thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::SelfTranslucent {

// The set layout, pool and set, and the pipeline, in place of those of an earlier Start; false
// when one could not be made.
bool Start(const Device& device, Memory& memory);
// The two images at the render size, and the set over them; the next Record clears them. False
// when an image or view could not be made.
bool Resize(vk::Extent2D render);
// Binding 0 the colour, binding 1 the depth of the layer, both sampled images of the fragment
// stage.
vk::DescriptorSetLayout SetLayout();
vk::DescriptorSet Set();
// In a drawn frame: clears the layer and draws the frame's self-translucent draws, or, once the
// layer holds a cleared state and the frame has none, records nothing. `slot_size` bounds the
// commands read from the slot's buffer.
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
            std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
            std::uint64_t slot_size);

} // namespace Orvane::SelfTranslucent

namespace Orvane::SelfTranslucentDetail {

// For tests: the two images, which can be copied out of.
vk::Image ColorImage();
vk::Image DepthStencilImage();
// For tests: what was recorded since the last call.
struct Draw {
    std::uint32_t reference;
    std::uint64_t offset;
    std::uint32_t count;
    bool operator==(const Draw&) const = default;
};
struct Recorded {
    std::uint32_t clears = 0;
    std::vector<Draw> draws;
    // The passes drawn into the layer after the groups, in order.
    std::vector<const char*> others;
};
Recorded TakeRecorded();

} // namespace Orvane::SelfTranslucentDetail
