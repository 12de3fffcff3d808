// The renderer's one way into Vulkan-Hpp. No Vulkan library is linked: every call goes through
// a dynamic dispatcher passed explicitly, results come back by value, and a failed call never
// asserts. Include this header, never <vulkan/vulkan.hpp> itself; it is heavy, so only the
// renderer's own headers include it (the renderer library precompiles it).
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#define VULKAN_HPP_DISPATCH_LOADER_DYNAMIC 1
#define VULKAN_HPP_NO_EXCEPTIONS
#define VULKAN_HPP_NO_SMART_HANDLE
#define VULKAN_HPP_ENABLE_DYNAMIC_LOADER_TOOL 0
#define VULKAN_HPP_ASSERT_ON_RESULT static_cast<void>

#include <vulkan/vulkan.hpp>
#include <vulkan/vulkan_format_traits.hpp>

// Names newer than the headers we build against, with the values the Vulkan registry gives
// them. Declared here once for the whole renderer.
namespace Orvane::VkExtra {

inline constexpr const char* LowLatency2Name = "VK_NV_low_latency2";
inline constexpr const char* AntiLagName = "VK_AMD_anti_lag";
inline constexpr VkStructureType StructureTypeAntiLagFeaturesAmd =
    static_cast<VkStructureType>(1000476000);
inline constexpr VkStructureType StructureTypeSwapchainLatencyCreateInfoNv =
    static_cast<VkStructureType>(1000505007);
inline constexpr VkPresentModeKHR PresentModeFifoLatestReady =
    static_cast<VkPresentModeKHR>(1000361000);

struct PhysicalDeviceAntiLagFeaturesAmd {
    VkStructureType sType = StructureTypeAntiLagFeaturesAmd;
    void* pNext = nullptr;
    VkBool32 antiLag = VK_FALSE;
};

struct SwapchainLatencyCreateInfoNv {
    VkStructureType sType = StructureTypeSwapchainLatencyCreateInfoNv;
    const void* pNext = nullptr;
    VkBool32 latencyModeEnable = VK_FALSE;
};

} // namespace Orvane::VkExtra
