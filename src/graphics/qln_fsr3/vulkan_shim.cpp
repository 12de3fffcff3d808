#include "graphics/qln_fsr3/vulkan_shim.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <tuple>

#include "graphics/orvane/device.h"

namespace Orvane::VulkanShim {

namespace {

std::atomic<const Device*> g_device{nullptr};
std::atomic<VkPipelineCache> g_cache{VK_NULL_HANDLE};

const vk::DispatchLoaderDynamic& Table() {
    return g_device.load(std::memory_order_acquire)->dispatch;
}

VkPipelineCache RendererCache() {
    return g_cache.load(std::memory_order_acquire);
}

// The result and parameter types of a command, from its PFN_ type.
template <typename Pointer>
struct Signature;
template <typename R, typename... P>
struct Signature<R(VKAPI_PTR*)(P...)> {
    using Result = R;
    using Params = std::tuple<P...>;
};
template <typename Pointer>
using ShimResult = typename Signature<Pointer>::Result;
template <typename Pointer, std::size_t I>
using ShimParam = std::tuple_element_t<I, typename Signature<Pointer>::Params>;

} // namespace

void SetDevice(const Device& device) {
    g_device.store(&device, std::memory_order_release);
}

void SetPipelineCache(VkPipelineCache cache) {
    g_cache.store(cache, std::memory_order_release);
}

} // namespace Orvane::VulkanShim

using Orvane::VulkanShim::ShimParam;
using Orvane::VulkanShim::ShimResult;
using Orvane::VulkanShim::Table;

// A forwarder of the list: Vulkan's parameters, passed to the table's entry of the same name.
#define ORVANE_VULKAN_SHIM_PARAMS_1(F) ShimParam<F, 0> a0
#define ORVANE_VULKAN_SHIM_PARAMS_2(F) ORVANE_VULKAN_SHIM_PARAMS_1(F), ShimParam<F, 1> a1
#define ORVANE_VULKAN_SHIM_PARAMS_3(F) ORVANE_VULKAN_SHIM_PARAMS_2(F), ShimParam<F, 2> a2
#define ORVANE_VULKAN_SHIM_PARAMS_4(F) ORVANE_VULKAN_SHIM_PARAMS_3(F), ShimParam<F, 3> a3
#define ORVANE_VULKAN_SHIM_PARAMS_5(F) ORVANE_VULKAN_SHIM_PARAMS_4(F), ShimParam<F, 4> a4
#define ORVANE_VULKAN_SHIM_PARAMS_6(F) ORVANE_VULKAN_SHIM_PARAMS_5(F), ShimParam<F, 5> a5
#define ORVANE_VULKAN_SHIM_PARAMS_7(F) ORVANE_VULKAN_SHIM_PARAMS_6(F), ShimParam<F, 6> a6
#define ORVANE_VULKAN_SHIM_PARAMS_8(F) ORVANE_VULKAN_SHIM_PARAMS_7(F), ShimParam<F, 7> a7
#define ORVANE_VULKAN_SHIM_PARAMS_9(F) ORVANE_VULKAN_SHIM_PARAMS_8(F), ShimParam<F, 8> a8
#define ORVANE_VULKAN_SHIM_PARAMS_10(F) ORVANE_VULKAN_SHIM_PARAMS_9(F), ShimParam<F, 9> a9
#define ORVANE_VULKAN_SHIM_ARGS_1 a0
#define ORVANE_VULKAN_SHIM_ARGS_2 ORVANE_VULKAN_SHIM_ARGS_1, a1
#define ORVANE_VULKAN_SHIM_ARGS_3 ORVANE_VULKAN_SHIM_ARGS_2, a2
#define ORVANE_VULKAN_SHIM_ARGS_4 ORVANE_VULKAN_SHIM_ARGS_3, a3
#define ORVANE_VULKAN_SHIM_ARGS_5 ORVANE_VULKAN_SHIM_ARGS_4, a4
#define ORVANE_VULKAN_SHIM_ARGS_6 ORVANE_VULKAN_SHIM_ARGS_5, a5
#define ORVANE_VULKAN_SHIM_ARGS_7 ORVANE_VULKAN_SHIM_ARGS_6, a6
#define ORVANE_VULKAN_SHIM_ARGS_8 ORVANE_VULKAN_SHIM_ARGS_7, a7
#define ORVANE_VULKAN_SHIM_ARGS_9 ORVANE_VULKAN_SHIM_ARGS_8, a8
#define ORVANE_VULKAN_SHIM_ARGS_10 ORVANE_VULKAN_SHIM_ARGS_9, a9
#define ORVANE_VULKAN_SHIM_FORWARDER(name, arity)                                                  \
    ShimResult<PFN_##name> VKAPI_CALL name(ORVANE_VULKAN_SHIM_PARAMS_##arity(PFN_##name)) {        \
        return Table().name(ORVANE_VULKAN_SHIM_ARGS_##arity);                                      \
    }

#pragma GCC visibility push(hidden)
extern "C" {

VkResult VKAPI_CALL vkCreateComputePipelines(VkDevice device, VkPipelineCache pipelineCache,
                                             uint32_t createInfoCount,
                                             const VkComputePipelineCreateInfo* pCreateInfos,
                                             const VkAllocationCallbacks* pAllocator,
                                             VkPipeline* pPipelines) {
    // The vendor code's pipelines come back from the renderer's cache file on the next start.
    const VkPipelineCache cache =
        pipelineCache == VK_NULL_HANDLE ? Orvane::VulkanShim::RendererCache() : pipelineCache;
    return Table().vkCreateComputePipelines(device, cache, createInfoCount, pCreateInfos,
                                            pAllocator, pPipelines);
}

ORVANE_VULKAN_SHIM_FORWARDED(ORVANE_VULKAN_SHIM_FORWARDER)

} // extern "C"
#pragma GCC visibility pop

namespace Orvane::VulkanShim {

PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name) {
    if (name != nullptr && std::strcmp(name, "vkCreateComputePipelines") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&::vkCreateComputePipelines);
    }
    return Table().vkGetDeviceProcAddr(device, name);
}

PFN_vkGetDeviceProcAddr DeviceProcAddr() {
    return &GetDeviceProcAddr;
}

} // namespace Orvane::VulkanShim
