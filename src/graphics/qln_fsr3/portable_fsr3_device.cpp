/*
 * Fills a DeviceCaps record with what a physical device reports and works out from it which
 * effects the device can run. QueryDevice clears the record, writes the identity fields, lets two
 * helpers look for a compute queue and for the table of image formats, and then reads two chains
 * of Vulkan records. The support flags come last because they are derived from fields written
 * before them. On a 1.0 device the call stops after the helpers, so the later fields stay zero.
 * Nothing is kept between calls.
 */
#include <array>
#include <cstring>
#include <new>

#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/vulkan_shim.h"

namespace Orvane::PortableFsr3 {

namespace {

constexpr VkFormatFeatureFlags S = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
constexpr VkFormatFeatureFlags T = VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
constexpr VkFormatFeatureFlags A = VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT;
constexpr VkFormatFeatureFlags C = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
constexpr VkFormatFeatureFlags Src = VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;
constexpr VkFormatFeatureFlags Dst = VK_FORMAT_FEATURE_TRANSFER_DST_BIT;

// One row of the table below: a format and the optimal-tiling features that must be present
// together for it to count.
struct FormatNeed {
    VkFormat format;
    VkFormatFeatureFlags features;
};

// The formats the effects' images use, in the order they are checked.
constexpr std::array<FormatNeed, 12> Formats{{
    {VK_FORMAT_R8_UNORM, S | T | C | Src | Dst},
    {VK_FORMAT_R8G8_UNORM, S | T | Src | Dst},
    {VK_FORMAT_R8G8B8A8_UNORM, S | T | Src | Dst},
    {VK_FORMAT_R16_SNORM, S | Dst},
    {VK_FORMAT_R16_SFLOAT, S | T | C | Src | Dst},
    {VK_FORMAT_R16G16_SFLOAT, S | T | C | Src | Dst},
    {VK_FORMAT_R16G16B16A16_SFLOAT, S | T | C | Src | Dst},
    {VK_FORMAT_R16G16_SINT, S | T | Src | Dst},
    {VK_FORMAT_R32_SFLOAT, S | T | C | Src | Dst},
    {VK_FORMAT_R32G32_SFLOAT, S | Dst},
    {VK_FORMAT_R32G32B32A32_SFLOAT, S | T | Src | Dst},
    {VK_FORMAT_R32_UINT, S | T | A | Src | Dst},
}};

// Basic, vote, arithmetic, ballot, shuffle and quad.
constexpr VkSubgroupFeatureFlags NeededSubgroupOps = 0x9F;

// Asks for the number of families first and for their records second. A failed allocation gives
// the same answer as no compute queue, so the device is reported without support and no exception
// leaves the query.
bool HasComputeQueue(VkPhysicalDevice gpu) {
    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(gpu, &count, nullptr);
    if (count == 0) {
        return false;
    }
    auto* families = new (std::nothrow) VkQueueFamilyProperties[count]{};
    if (families == nullptr) {
        return false;
    }
    vkGetPhysicalDeviceQueueFamilyProperties(gpu, &count, families);
    bool found = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A family that has the compute bit but no queues does not count.
        found = found || (families[i].queueCount > 0 &&
                          (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0);
    }
    delete[] families;
    return found;
}

bool HasFormats(VkPhysicalDevice gpu) {
    for (const FormatNeed& need : Formats) {
        VkFormatProperties properties{};
        vkGetPhysicalDeviceFormatProperties(gpu, need.format, &properties);
        // The comparison is with the whole mask, not with zero: a device that can sample R16_SNORM
        // but not copy into it has one of the two wanted bits and still fails.
        if ((properties.optimalTilingFeatures & need.features) != need.features) {
            return false;
        }
    }
    return true;
}

} // namespace

std::int32_t QueryDevice(VkPhysicalDevice gpu, DeviceCaps* caps) {
    if (gpu == VK_NULL_HANDLE || caps == nullptr) {
        return NullArgument;
    }
    // The caller states the size of its record before the call; a larger one is accepted, a
    // smaller one would be written past its end.
    if (caps->size < sizeof(DeviceCaps)) {
        return SizeTooSmall;
    }
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(gpu, &properties);
    // This wipes the caller's size as well, so it is written again as the size of the record
    // filled here.
    std::memset(caps, 0, sizeof(DeviceCaps));
    caps->size = sizeof(DeviceCaps);
    caps->apiVersion = properties.apiVersion;
    caps->driverVersion = properties.driverVersion;
    caps->vendorID = properties.vendorID;
    caps->deviceID = properties.deviceID;
    caps->computeQueue = HasComputeQueue(gpu) ? 1 : 0;
    caps->formats = HasFormats(gpu) ? 1 : 0;
    // Version 1.0 has neither the chained queries nor what the effects need of them.
    if (VK_API_VERSION_MAJOR(properties.apiVersion) == 0 ||
        (VK_API_VERSION_MAJOR(properties.apiVersion) == 1 &&
         VK_API_VERSION_MINOR(properties.apiVersion) == 0)) {
        // A device without support is still a successful query, so callers have to look at the
        // support flags and not just at the result.
        return Ok;
    }

    // Chained records: zeroed, then typed and linked.
    auto dot_properties = Typed<vk::PhysicalDeviceShaderIntegerDotProductProperties>();
    auto size_properties = Typed<vk::PhysicalDeviceSubgroupSizeControlProperties>();
    auto subgroup = Typed<vk::PhysicalDeviceSubgroupProperties>();
    auto properties2 = Typed<vk::PhysicalDeviceProperties2>();
    Link(properties2, subgroup, size_properties, dot_properties);
    vkGetPhysicalDeviceProperties2(gpu, &properties2);

    // A record that the driver does not fill keeps its zeroes, so the features in it read as
    // missing.
    auto v12 = Typed<vk::PhysicalDeviceVulkan12Features>();
    auto sync2 = Typed<vk::PhysicalDeviceSynchronization2Features>();
    auto dot = Typed<vk::PhysicalDeviceShaderIntegerDotProductFeatures>();
    auto size_control = Typed<vk::PhysicalDeviceSubgroupSizeControlFeatures>();
    auto features2 = Typed<vk::PhysicalDeviceFeatures2>();
    Link(features2, size_control, dot, sync2, v12);
    vkGetPhysicalDeviceFeatures2(gpu, &features2);

    caps->subgroupSize = subgroup.subgroupSize;
    caps->minSubgroupSize = size_properties.minSubgroupSize;
    caps->maxSubgroupSize = size_properties.maxSubgroupSize;
    // The operations count only if the compute stage may use them, and one missing operation makes
    // the field 0.
    caps->subgroupOps =
        (subgroup.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT) != 0 &&
                (subgroup.supportedOperations & NeededSubgroupOps) == NeededSubgroupOps
            ? 1
            : 0;
    caps->subgroupSizeControl = size_control.subgroupSizeControl;
    caps->computeFullSubgroups = size_control.computeFullSubgroups;
    caps->shaderFloat16 = v12.shaderFloat16;
    caps->shaderInt8 = v12.shaderInt8;
    caps->storageBuffer8BitAccess = v12.storageBuffer8BitAccess;
    caps->uniformAndStorageBuffer8BitAccess = v12.uniformAndStorageBuffer8BitAccess;
    caps->shaderIntegerDotProduct = dot.shaderIntegerDotProduct;
    caps->integerDotProduct8BitSignedAccelerated =
        dot_properties.integerDotProduct8BitSignedAccelerated;
    caps->timelineSemaphore = v12.timelineSemaphore;
    caps->synchronization2 = sync2.synchronization2;

    const bool base = caps->computeQueue != 0 && caps->subgroupOps != 0;
    caps->upscalerSupported =
        base && caps->formats != 0 && features2.features.shaderStorageImageWriteWithoutFormat != 0
            ? 1
            : 0;
    // Built on upscalerSupported, so a device that lacks one of the formats loses both effects.
    caps->interpolationSupported =
        caps->upscalerSupported != 0 && caps->timelineSemaphore != 0 ? 1 : 0;
    // This does not look at the formats or at storage writes without a format, so a device can
    // have fsr4Supported 1 and upscalerSupported 0.
    caps->fsr4Supported = base && caps->storageBuffer8BitAccess != 0 &&
                                  caps->uniformAndStorageBuffer8BitAccess != 0 &&
                                  caps->shaderIntegerDotProduct != 0 &&
                                  caps->integerDotProduct8BitSignedAccelerated != 0 &&
                                  caps->shaderInt8 != 0
                              ? 1
                              : 0;
    return Ok;
}

} // namespace Orvane::PortableFsr3
