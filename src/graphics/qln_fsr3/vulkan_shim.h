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

// Every command the shim serves, in one list: its name and the number of its parameters, whose
// types are Vulkan's own (the command's PFN_ type). The forwarders are made from the list but for
// vkCreateComputePipelines, which also picks the pipeline cache.
#define ORVANE_VULKAN_SHIM_FORWARDED(X)                                                            \
    X(vkAllocateDescriptorSets, 3)                                                                 \
    X(vkAllocateMemory, 4)                                                                         \
    X(vkBindBufferMemory, 4)                                                                       \
    X(vkBindImageMemory, 4)                                                                        \
    X(vkCmdBindDescriptorSets, 8)                                                                  \
    X(vkCmdBindPipeline, 3)                                                                        \
    X(vkCmdClearColorImage, 6)                                                                     \
    X(vkCmdCopyBuffer, 5)                                                                          \
    X(vkCmdCopyBufferToImage, 6)                                                                   \
    X(vkCmdCopyImage, 7)                                                                           \
    X(vkCmdDispatch, 4)                                                                            \
    X(vkCmdFillBuffer, 5)                                                                          \
    X(vkCmdPipelineBarrier, 10)                                                                    \
    X(vkCreateBuffer, 4)                                                                           \
    X(vkCreateDescriptorPool, 4)                                                                   \
    X(vkCreateDescriptorSetLayout, 4)                                                              \
    X(vkCreateImage, 4)                                                                            \
    X(vkCreateImageView, 4)                                                                        \
    X(vkCreatePipelineLayout, 4)                                                                   \
    X(vkCreateSampler, 4)                                                                          \
    X(vkCreateShaderModule, 4)                                                                     \
    X(vkDestroyBuffer, 3)                                                                          \
    X(vkDestroyDescriptorPool, 3)                                                                  \
    X(vkDestroyDescriptorSetLayout, 3)                                                             \
    X(vkDestroyImage, 3)                                                                           \
    X(vkDestroyImageView, 3)                                                                       \
    X(vkDestroyPipeline, 3)                                                                        \
    X(vkDestroyPipelineLayout, 3)                                                                  \
    X(vkDestroySampler, 3)                                                                         \
    X(vkDestroyShaderModule, 3)                                                                    \
    X(vkEnumerateDeviceExtensionProperties, 4)                                                     \
    X(vkFlushMappedMemoryRanges, 3)                                                                \
    X(vkFreeMemory, 3)                                                                             \
    X(vkGetBufferMemoryRequirements, 3)                                                            \
    X(vkGetImageMemoryRequirements, 3)                                                             \
    X(vkGetPhysicalDeviceFeatures, 2)                                                              \
    X(vkGetPhysicalDeviceFeatures2, 2)                                                             \
    X(vkGetPhysicalDeviceFormatProperties, 3)                                                      \
    X(vkGetPhysicalDeviceMemoryProperties, 2)                                                      \
    X(vkGetPhysicalDeviceProperties, 2)                                                            \
    X(vkGetPhysicalDeviceProperties2, 2)                                                           \
    X(vkGetPhysicalDeviceQueueFamilyProperties, 3)                                                 \
    X(vkMapMemory, 6)                                                                              \
    X(vkResetDescriptorPool, 3)                                                                    \
    X(vkUnmapMemory, 2)                                                                            \
    X(vkUpdateDescriptorSets, 5)
#define ORVANE_VULKAN_SHIM_COMMANDS(X)                                                             \
    ORVANE_VULKAN_SHIM_FORWARDED(X)                                                                \
    X(vkCreateComputePipelines, 6)

// The commands as the vendor code sees them (the renderer builds without Vulkan's prototypes).
#define ORVANE_VULKAN_SHIM_DECLARE(name, arity) std::remove_pointer_t<PFN_##name> name;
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
