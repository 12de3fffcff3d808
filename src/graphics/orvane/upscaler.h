// What the device start and the samplers ask of the upscalers. The upscalers come later; until
// then no upscaler is active: nothing is added to the instance or device, and the texture
// level-of-detail bias is 0.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
}

namespace Orvane::Upscaler {

// While the instance is prepared: the instance extensions the chosen upscaler needs.
void ExtendInstance(std::vector<const char*>& extensions, std::uint32_t api_version,
                    Device& device);
// With the finished device create info of the chosen GPU, just before the device is made.
void ExtendDevice(vk::Instance instance, vk::PhysicalDevice gpu, Device& device,
                  VkDeviceCreateInfo& info, VkPhysicalDeviceFeatures2& features,
                  VkPhysicalDeviceVulkan11Features& v11, VkPhysicalDeviceVulkan12Features& v12,
                  VkPhysicalDeviceVulkan13Features& v13);
void OnDeviceCreated(const Device& device);
// log2(render width / output width) - 1 while an upscaler is active, else 0.
float LodBias();

} // namespace Orvane::Upscaler
