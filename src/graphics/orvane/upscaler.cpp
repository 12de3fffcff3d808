#include "graphics/orvane/upscaler.h"

namespace Orvane::Upscaler {

void ExtendInstance(std::vector<const char*>&, std::uint32_t, Device&) {}

void ExtendDevice(vk::Instance, vk::PhysicalDevice, Device&, VkDeviceCreateInfo&,
                  VkPhysicalDeviceFeatures2&, VkPhysicalDeviceVulkan11Features&,
                  VkPhysicalDeviceVulkan12Features&, VkPhysicalDeviceVulkan13Features&) {}

void OnDeviceCreated(const Device&) {}

float LodBias() {
    return 0.0f;
}

} // namespace Orvane::Upscaler
