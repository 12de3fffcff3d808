// The physical devices of an instance, for the code that only asks which GPUs there are (the
// start report, the launcher) without making a device.
#pragma once

#include <algorithm>
#include <vector>

#include "graphics/orvane/vulkan.h"

namespace Orvane::VkGpus {

// The devices in the driver's order; anything but success leaves the list unusable.
inline vk::Result List(vk::Instance instance, const vk::DispatchLoaderDynamic& d,
                       std::vector<vk::PhysicalDevice>& gpus) {
    if (d.vkEnumeratePhysicalDevices == nullptr) {
        return vk::Result::eErrorInitializationFailed;
    }
    vk::Result result = vk::Result::eIncomplete;
    // A device can arrive between the count and the list: ask again then.
    do {
        std::uint32_t count = 0;
        result = instance.enumeratePhysicalDevices(&count, nullptr, d);
        if (result != vk::Result::eSuccess) {
            break;
        }
        gpus.resize(count);
        result = instance.enumeratePhysicalDevices(&count, gpus.data(), d);
        gpus.resize(std::min<std::size_t>(count, gpus.size()));
    } while (result == vk::Result::eIncomplete);
    return result;
}

} // namespace Orvane::VkGpus
