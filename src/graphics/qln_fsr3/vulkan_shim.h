// The Vulkan commands the vendor upscaling and frame-generation code calls by their plain names.
// The program links no Vulkan library: 47 global functions with the Vulkan names, parameters and
// results pass each call unchanged to the renderer device's dispatch table. Compute pipelines
// made without a pipeline cache go into the renderer's cache instead, and the device-level
// lookup below hands out that same vkCreateComputePipelines.
//
// The globals are hidden: code linked into the program binds to them, but no shared library (the
// Vulkan loader, a layer, a driver) can ever see them in place of its own.
//
// The device and cache are set on the render thread before any vendor code runs; the forwarders
// then run on whatever thread that code calls them.
#pragma once

#include <type_traits>

#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
}

// Every command the shim serves, in one list.
#define ORVANE_VULKAN_SHIM_COMMANDS(X)                                                             \
    X(vkAllocateDescriptorSets)                                                                    \
    X(vkAllocateMemory)                                                                            \
    X(vkBindBufferMemory)                                                                          \
    X(vkBindImageMemory)                                                                           \
    X(vkCmdBindDescriptorSets)                                                                     \
    X(vkCmdBindPipeline)                                                                           \
    X(vkCmdClearColorImage)                                                                        \
    X(vkCmdCopyBuffer)                                                                             \
    X(vkCmdCopyBufferToImage)                                                                      \
    X(vkCmdCopyImage)                                                                              \
    X(vkCmdDispatch)                                                                               \
    X(vkCmdFillBuffer)                                                                             \
    X(vkCmdPipelineBarrier)                                                                        \
    X(vkCreateBuffer)                                                                              \
    X(vkCreateComputePipelines)                                                                    \
    X(vkCreateDescriptorPool)                                                                      \
    X(vkCreateDescriptorSetLayout)                                                                 \
    X(vkCreateImage)                                                                               \
    X(vkCreateImageView)                                                                           \
    X(vkCreatePipelineLayout)                                                                      \
    X(vkCreateSampler)                                                                             \
    X(vkCreateShaderModule)                                                                        \
    X(vkDestroyBuffer)                                                                             \
    X(vkDestroyDescriptorPool)                                                                     \
    X(vkDestroyDescriptorSetLayout)                                                                \
    X(vkDestroyImage)                                                                              \
    X(vkDestroyImageView)                                                                          \
    X(vkDestroyPipeline)                                                                           \
    X(vkDestroyPipelineLayout)                                                                     \
    X(vkDestroySampler)                                                                            \
    X(vkDestroyShaderModule)                                                                       \
    X(vkEnumerateDeviceExtensionProperties)                                                        \
    X(vkFlushMappedMemoryRanges)                                                                   \
    X(vkFreeMemory)                                                                                \
    X(vkGetBufferMemoryRequirements)                                                               \
    X(vkGetImageMemoryRequirements)                                                                \
    X(vkGetPhysicalDeviceFeatures)                                                                 \
    X(vkGetPhysicalDeviceFeatures2)                                                                \
    X(vkGetPhysicalDeviceFormatProperties)                                                         \
    X(vkGetPhysicalDeviceMemoryProperties)                                                         \
    X(vkGetPhysicalDeviceProperties)                                                               \
    X(vkGetPhysicalDeviceProperties2)                                                              \
    X(vkGetPhysicalDeviceQueueFamilyProperties)                                                    \
    X(vkMapMemory)                                                                                 \
    X(vkResetDescriptorPool)                                                                       \
    X(vkUnmapMemory)                                                                               \
    X(vkUpdateDescriptorSets)

// The commands as the vendor code sees them (the renderer builds without Vulkan's prototypes).
#define ORVANE_VULKAN_SHIM_DECLARE(name) std::remove_pointer_t<PFN_##name> name;
#pragma GCC visibility push(hidden)
extern "C" {
ORVANE_VULKAN_SHIM_COMMANDS(ORVANE_VULKAN_SHIM_DECLARE)
}
#pragma GCC visibility pop
#undef ORVANE_VULKAN_SHIM_DECLARE

namespace Orvane::VulkanShim {

void SetDevice(const Device& device);
void SetPipelineCache(VkPipelineCache cache);
// vkGetDeviceProcAddr as the vendor code sees it: the shim's own vkCreateComputePipelines for
// that name, the dispatch table's answer (null included) for any other.
PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name);
// For the vendor code's context descriptions.
PFN_vkGetDeviceProcAddr DeviceProcAddr();

} // namespace Orvane::VulkanShim
