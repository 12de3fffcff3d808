// What the bridge's GPU tests share: the back-end description of the test device, the
// description of an image, and Vulkan
// host-allocation callbacks that count what is live and can fail from the n-th call on, for the
// tests that creations which fail leave nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/vulkan.h"
#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/vulkan_shim.h"

namespace Test {

// The shim pointed at the device, and the back end the renderer hands the bridge for it.
inline Orvane::PortableFsr3::BackendDesc BridgeBackend(const Orvane::Device& device) {
    Orvane::VulkanShim::SetDevice(device);
    Orvane::VulkanShim::SetPipelineCache(static_cast<VkPipelineCache>(device.pipeline_cache));
    Orvane::PortableFsr3::BackendDesc backend{};
    backend.size = sizeof(backend);
    backend.physicalDevice =
        reinterpret_cast<std::uint64_t>(static_cast<VkPhysicalDevice>(device.gpu));
    backend.device = reinterpret_cast<std::uint64_t>(static_cast<VkDevice>(device.device));
    backend.getDeviceProcAddr =
        reinterpret_cast<std::uint64_t>(Orvane::VulkanShim::DeviceProcAddr());
    backend.options[16 / 4] = 1;
    backend.version = 1;
    return backend;
}

// One of the test's images as the bridge's callers hand it over: one level, one layer.
inline Orvane::PortableFsr3::Resource
DescribeImage(const Orvane::Image& image, vk::Format format, std::uint32_t w, std::uint32_t h,
              vk::ImageUsageFlags usage, std::uint32_t state,
              vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
    Orvane::PortableFsr3::Resource r{};
    r.size = sizeof(r);
    r.image = reinterpret_cast<std::uint64_t>(static_cast<VkImage>(image.image));
    r.format = static_cast<std::uint32_t>(format);
    r.width = w;
    r.height = h;
    r.mipLevels = 1;
    r.arrayLayers = 1;
    r.usage = static_cast<std::uint32_t>(usage);
    r.aspect = static_cast<std::uint32_t>(aspect);
    r.state = state;
    return r;
}

// The interpolation descriptions as frame generation fills them, for a picture of `out_w` x
// `out_h` with depth and motion of `render_w` x `render_h`; the caller sets the images.
inline Orvane::PortableFsr3::InterpolationPrepareDesc FrameGenerationPrepare(vk::CommandBuffer cmd,
                                                                             std::uint32_t render_w,
                                                                             std::uint32_t render_h,
                                                                             std::uint64_t frame) {
    Orvane::PortableFsr3::InterpolationPrepareDesc p{};
    p.size = sizeof(p);
    p.commandBuffer = reinterpret_cast<std::uint64_t>(static_cast<VkCommandBuffer>(cmd));
    p.renderWidth = render_w;
    p.renderHeight = render_h;
    p.motionVectorScaleX = static_cast<float>(render_w) * 0.5f;
    p.motionVectorScaleY = static_cast<float>(render_h) * -0.5f;
    p.frameTimeMs = 16.6f;
    p.cameraNear = 0.1f;
    p.cameraFar = 100.0f;
    p.cameraFovY = 1.0f;
    p.viewSpaceToMeters = 1.0f;
    p.minLuminance = 0.0f;
    p.maxLuminance = 1.0f;
    p.frameId = frame;
    return p;
}

inline Orvane::PortableFsr3::InterpolationDispatchDesc
FrameGenerationDispatch(vk::CommandBuffer cmd, std::uint32_t out_w, std::uint32_t out_h,
                        std::uint64_t frame) {
    Orvane::PortableFsr3::InterpolationDispatchDesc d{};
    d.size = sizeof(d);
    d.commandBuffer = reinterpret_cast<std::uint64_t>(static_cast<VkCommandBuffer>(cmd));
    d.outputWidth = out_w;
    d.outputHeight = out_h;
    d.rectWidth = static_cast<std::int32_t>(out_w);
    d.rectHeight = static_cast<std::int32_t>(out_h);
    d.frameTimeMs = 16.6f;
    d.cameraNear = 0.1f;
    d.cameraFar = 100.0f;
    d.cameraFovY = 1.0f;
    d.viewSpaceToMeters = 1.0f;
    d.minLuminance = 0.0f;
    d.maxLuminance = 1.0f;
    d.frameId = frame;
    return d;
}

// Host allocations the driver makes through the callbacks; with `fail_at` set, that allocation
// and every later one fails.
struct Counting {
    std::atomic<std::int64_t> live{0};
    std::atomic<std::int64_t> made{0};
    std::int64_t fail_at = -1;
    VkAllocationCallbacks callbacks{};

    Counting() {
        callbacks.pUserData = this;
        callbacks.pfnAllocation = [](void* user, std::size_t size, std::size_t align,
                                     VkSystemAllocationScope) -> void* {
            auto* self = static_cast<Counting*>(user);
            const std::int64_t n = self->made++;
            if (self->fail_at >= 0 && n >= self->fail_at) {
                return nullptr;
            }
            void* p = std::aligned_alloc(std::max<std::size_t>(align, 16),
                                         (std::max<std::size_t>(size, 1) + 63) / 64 * 64);
            if (p != nullptr) {
                ++self->live;
            }
            return p;
        };
        callbacks.pfnReallocation = [](void* user, void* old, std::size_t size, std::size_t align,
                                       VkSystemAllocationScope scope) -> void* {
            auto* self = static_cast<Counting*>(user);
            if (old == nullptr) {
                return self->callbacks.pfnAllocation(user, size, align, scope);
            }
            if (size == 0) {
                self->callbacks.pfnFree(user, old);
                return nullptr;
            }
            // The old size is not known here; the driver's callers of realloc are rare, so
            // these are refused rather than guessed at.
            return nullptr;
        };
        callbacks.pfnFree = [](void* user, void* p) {
            if (p != nullptr) {
                --static_cast<Counting*>(user)->live;
                std::free(p);
            }
        };
    }
};

// Every host allocation of a creation failing in turn: each failure is reported as out of memory
// or a failed Vulkan call and leaves no allocation behind; past the last one the context is
// made, and destroying it gives everything back.
template <typename Context, typename Create, typename Destroy>
void ExpectFailedCreatesLeaveNothing(Counting& counting, Create create, Destroy destroy) {
    Context* context = nullptr;
    std::int64_t needed = -1;
    for (std::int64_t fail_at = 0; fail_at < 512; ++fail_at) {
        SCOPED_TRACE(fail_at);
        counting.fail_at = fail_at;
        counting.made = 0;
        const std::int32_t result = create(&context);
        if (result == 0) {
            needed = fail_at;
            break;
        }
        EXPECT_TRUE(result == -5 || result == -3) << result;
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(counting.live.load(), 0);
    }
    ASSERT_GT(needed, 0);
    EXPECT_GT(counting.live.load(), 0);
    EXPECT_EQ(destroy(context), 0);
    EXPECT_EQ(counting.live.load(), 0);
}

} // namespace Test
