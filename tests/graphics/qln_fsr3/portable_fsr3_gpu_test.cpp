/*
 * Asks the fixture's Vulkan device for its capabilities, compares the answer with what the device
 * itself reports, and expects both the upscaler and frame interpolation to be supported.
 */
#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/vulkan_shim.h"

namespace {

namespace Fsr3 = Orvane::PortableFsr3;

class PortableFsr3Gpu : public Test::GpuTest {};

TEST_F(PortableFsr3Gpu, SoftwareDriverOffersTheUpscalerAndInterpolation) {
    // The query reaches Vulkan through the shim, so the shim needs the device first.
    Orvane::VulkanShim::SetDevice(device());
    Fsr3::DeviceCaps caps{};
    caps.size = sizeof(caps);
    ASSERT_EQ(Fsr3::QueryDevice(static_cast<VkPhysicalDevice>(device().gpu), &caps), 0);
    const auto properties = device().gpu.getProperties(device().dispatch);
    EXPECT_EQ(caps.size, 96u);
    EXPECT_EQ(caps.apiVersion, properties.apiVersion);
    EXPECT_EQ(caps.vendorID, properties.vendorID);
    EXPECT_EQ(caps.computeQueue, 1u);
    EXPECT_EQ(caps.formats, 1u);
    EXPECT_EQ(caps.subgroupOps, 1u);
    EXPECT_EQ(caps.timelineSemaphore, 1u);
    EXPECT_NE(caps.subgroupSize, 0u);
    EXPECT_LE(caps.minSubgroupSize, caps.maxSubgroupSize);
    EXPECT_EQ(caps.upscalerSupported, 1u);
    EXPECT_EQ(caps.interpolationSupported, 1u);
    // Which frame interpolation this driver gets: 3.1.6 needs derivatives in compute shaders.
    vk::PhysicalDeviceComputeShaderDerivativesFeaturesNV derivatives;
    vk::PhysicalDeviceFeatures2 features;
    features.pNext = &derivatives;
    device().gpu.getFeatures2(&features, device().dispatch);
    // Recorded rather than expected, since either answer is valid for a driver; the chained
    // structure was filled in by the feature query above.
    RecordProperty("compute_derivatives", derivatives.computeDerivativeGroupQuads ? 1 : 0);
}

} // namespace
