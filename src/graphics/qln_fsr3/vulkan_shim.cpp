#include "graphics/qln_fsr3/vulkan_shim.h"

#include <atomic>
#include <cstring>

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

} // namespace

void SetDevice(const Device& device) {
    g_device.store(&device, std::memory_order_release);
}

void SetPipelineCache(VkPipelineCache cache) {
    g_cache.store(cache, std::memory_order_release);
}

} // namespace Orvane::VulkanShim

using Orvane::VulkanShim::Table;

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

VkResult VKAPI_CALL vkAllocateDescriptorSets(VkDevice device,
                                             const VkDescriptorSetAllocateInfo* pAllocateInfo,
                                             VkDescriptorSet* pDescriptorSets) {
    return Table().vkAllocateDescriptorSets(device, pAllocateInfo, pDescriptorSets);
}

VkResult VKAPI_CALL vkAllocateMemory(VkDevice device, const VkMemoryAllocateInfo* pAllocateInfo,
                                     const VkAllocationCallbacks* pAllocator,
                                     VkDeviceMemory* pMemory) {
    return Table().vkAllocateMemory(device, pAllocateInfo, pAllocator, pMemory);
}

VkResult VKAPI_CALL vkBindBufferMemory(VkDevice device, VkBuffer buffer, VkDeviceMemory memory,
                                       VkDeviceSize memoryOffset) {
    return Table().vkBindBufferMemory(device, buffer, memory, memoryOffset);
}

VkResult VKAPI_CALL vkBindImageMemory(VkDevice device, VkImage image, VkDeviceMemory memory,
                                      VkDeviceSize memoryOffset) {
    return Table().vkBindImageMemory(device, image, memory, memoryOffset);
}

void VKAPI_CALL vkCmdBindDescriptorSets(
    VkCommandBuffer commandBuffer, VkPipelineBindPoint pipelineBindPoint, VkPipelineLayout layout,
    uint32_t firstSet, uint32_t descriptorSetCount, const VkDescriptorSet* pDescriptorSets,
    uint32_t dynamicOffsetCount, const uint32_t* pDynamicOffsets) {
    Table().vkCmdBindDescriptorSets(commandBuffer, pipelineBindPoint, layout, firstSet,
                                    descriptorSetCount, pDescriptorSets, dynamicOffsetCount,
                                    pDynamicOffsets);
}

void VKAPI_CALL vkCmdBindPipeline(VkCommandBuffer commandBuffer,
                                  VkPipelineBindPoint pipelineBindPoint, VkPipeline pipeline) {
    Table().vkCmdBindPipeline(commandBuffer, pipelineBindPoint, pipeline);
}

void VKAPI_CALL vkCmdClearColorImage(VkCommandBuffer commandBuffer, VkImage image,
                                     VkImageLayout imageLayout, const VkClearColorValue* pColor,
                                     uint32_t rangeCount, const VkImageSubresourceRange* pRanges) {
    Table().vkCmdClearColorImage(commandBuffer, image, imageLayout, pColor, rangeCount, pRanges);
}

void VKAPI_CALL vkCmdCopyBuffer(VkCommandBuffer commandBuffer, VkBuffer srcBuffer,
                                VkBuffer dstBuffer, uint32_t regionCount,
                                const VkBufferCopy* pRegions) {
    Table().vkCmdCopyBuffer(commandBuffer, srcBuffer, dstBuffer, regionCount, pRegions);
}

void VKAPI_CALL vkCmdCopyBufferToImage(VkCommandBuffer commandBuffer, VkBuffer srcBuffer,
                                       VkImage dstImage, VkImageLayout dstImageLayout,
                                       uint32_t regionCount, const VkBufferImageCopy* pRegions) {
    Table().vkCmdCopyBufferToImage(commandBuffer, srcBuffer, dstImage, dstImageLayout, regionCount,
                                   pRegions);
}

void VKAPI_CALL vkCmdCopyImage(VkCommandBuffer commandBuffer, VkImage srcImage,
                               VkImageLayout srcImageLayout, VkImage dstImage,
                               VkImageLayout dstImageLayout, uint32_t regionCount,
                               const VkImageCopy* pRegions) {
    Table().vkCmdCopyImage(commandBuffer, srcImage, srcImageLayout, dstImage, dstImageLayout,
                           regionCount, pRegions);
}

void VKAPI_CALL vkCmdDispatch(VkCommandBuffer commandBuffer, uint32_t groupCountX,
                              uint32_t groupCountY, uint32_t groupCountZ) {
    Table().vkCmdDispatch(commandBuffer, groupCountX, groupCountY, groupCountZ);
}

void VKAPI_CALL vkCmdFillBuffer(VkCommandBuffer commandBuffer, VkBuffer dstBuffer,
                                VkDeviceSize dstOffset, VkDeviceSize size, uint32_t data) {
    Table().vkCmdFillBuffer(commandBuffer, dstBuffer, dstOffset, size, data);
}

void VKAPI_CALL vkCmdPipelineBarrier(
    VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStageMask,
    VkPipelineStageFlags dstStageMask, VkDependencyFlags dependencyFlags,
    uint32_t memoryBarrierCount, const VkMemoryBarrier* pMemoryBarriers,
    uint32_t bufferMemoryBarrierCount, const VkBufferMemoryBarrier* pBufferMemoryBarriers,
    uint32_t imageMemoryBarrierCount, const VkImageMemoryBarrier* pImageMemoryBarriers) {
    Table().vkCmdPipelineBarrier(commandBuffer, srcStageMask, dstStageMask, dependencyFlags,
                                 memoryBarrierCount, pMemoryBarriers, bufferMemoryBarrierCount,
                                 pBufferMemoryBarriers, imageMemoryBarrierCount,
                                 pImageMemoryBarriers);
}

VkResult VKAPI_CALL vkCreateBuffer(VkDevice device, const VkBufferCreateInfo* pCreateInfo,
                                   const VkAllocationCallbacks* pAllocator, VkBuffer* pBuffer) {
    return Table().vkCreateBuffer(device, pCreateInfo, pAllocator, pBuffer);
}

VkResult VKAPI_CALL vkCreateDescriptorPool(VkDevice device,
                                           const VkDescriptorPoolCreateInfo* pCreateInfo,
                                           const VkAllocationCallbacks* pAllocator,
                                           VkDescriptorPool* pDescriptorPool) {
    return Table().vkCreateDescriptorPool(device, pCreateInfo, pAllocator, pDescriptorPool);
}

VkResult VKAPI_CALL vkCreateDescriptorSetLayout(VkDevice device,
                                                const VkDescriptorSetLayoutCreateInfo* pCreateInfo,
                                                const VkAllocationCallbacks* pAllocator,
                                                VkDescriptorSetLayout* pSetLayout) {
    return Table().vkCreateDescriptorSetLayout(device, pCreateInfo, pAllocator, pSetLayout);
}

VkResult VKAPI_CALL vkCreateImage(VkDevice device, const VkImageCreateInfo* pCreateInfo,
                                  const VkAllocationCallbacks* pAllocator, VkImage* pImage) {
    return Table().vkCreateImage(device, pCreateInfo, pAllocator, pImage);
}

VkResult VKAPI_CALL vkCreateImageView(VkDevice device, const VkImageViewCreateInfo* pCreateInfo,
                                      const VkAllocationCallbacks* pAllocator, VkImageView* pView) {
    return Table().vkCreateImageView(device, pCreateInfo, pAllocator, pView);
}

VkResult VKAPI_CALL vkCreatePipelineLayout(VkDevice device,
                                           const VkPipelineLayoutCreateInfo* pCreateInfo,
                                           const VkAllocationCallbacks* pAllocator,
                                           VkPipelineLayout* pPipelineLayout) {
    return Table().vkCreatePipelineLayout(device, pCreateInfo, pAllocator, pPipelineLayout);
}

VkResult VKAPI_CALL vkCreateSampler(VkDevice device, const VkSamplerCreateInfo* pCreateInfo,
                                    const VkAllocationCallbacks* pAllocator, VkSampler* pSampler) {
    return Table().vkCreateSampler(device, pCreateInfo, pAllocator, pSampler);
}

VkResult VKAPI_CALL vkCreateShaderModule(VkDevice device,
                                         const VkShaderModuleCreateInfo* pCreateInfo,
                                         const VkAllocationCallbacks* pAllocator,
                                         VkShaderModule* pShaderModule) {
    return Table().vkCreateShaderModule(device, pCreateInfo, pAllocator, pShaderModule);
}

void VKAPI_CALL vkDestroyBuffer(VkDevice device, VkBuffer buffer,
                                const VkAllocationCallbacks* pAllocator) {
    Table().vkDestroyBuffer(device, buffer, pAllocator);
}

void VKAPI_CALL vkDestroyDescriptorPool(VkDevice device, VkDescriptorPool descriptorPool,
                                        const VkAllocationCallbacks* pAllocator) {
    Table().vkDestroyDescriptorPool(device, descriptorPool, pAllocator);
}

void VKAPI_CALL vkDestroyDescriptorSetLayout(VkDevice device,
                                             VkDescriptorSetLayout descriptorSetLayout,
                                             const VkAllocationCallbacks* pAllocator) {
    Table().vkDestroyDescriptorSetLayout(device, descriptorSetLayout, pAllocator);
}

void VKAPI_CALL vkDestroyImage(VkDevice device, VkImage image,
                               const VkAllocationCallbacks* pAllocator) {
    Table().vkDestroyImage(device, image, pAllocator);
}

void VKAPI_CALL vkDestroyImageView(VkDevice device, VkImageView imageView,
                                   const VkAllocationCallbacks* pAllocator) {
    Table().vkDestroyImageView(device, imageView, pAllocator);
}

void VKAPI_CALL vkDestroyPipeline(VkDevice device, VkPipeline pipeline,
                                  const VkAllocationCallbacks* pAllocator) {
    Table().vkDestroyPipeline(device, pipeline, pAllocator);
}

void VKAPI_CALL vkDestroyPipelineLayout(VkDevice device, VkPipelineLayout pipelineLayout,
                                        const VkAllocationCallbacks* pAllocator) {
    Table().vkDestroyPipelineLayout(device, pipelineLayout, pAllocator);
}

void VKAPI_CALL vkDestroySampler(VkDevice device, VkSampler sampler,
                                 const VkAllocationCallbacks* pAllocator) {
    Table().vkDestroySampler(device, sampler, pAllocator);
}

void VKAPI_CALL vkDestroyShaderModule(VkDevice device, VkShaderModule shaderModule,
                                      const VkAllocationCallbacks* pAllocator) {
    Table().vkDestroyShaderModule(device, shaderModule, pAllocator);
}

VkResult VKAPI_CALL vkEnumerateDeviceExtensionProperties(VkPhysicalDevice physicalDevice,
                                                         const char* pLayerName,
                                                         uint32_t* pPropertyCount,
                                                         VkExtensionProperties* pProperties) {
    return Table().vkEnumerateDeviceExtensionProperties(physicalDevice, pLayerName, pPropertyCount,
                                                        pProperties);
}

VkResult VKAPI_CALL vkFlushMappedMemoryRanges(VkDevice device, uint32_t memoryRangeCount,
                                              const VkMappedMemoryRange* pMemoryRanges) {
    return Table().vkFlushMappedMemoryRanges(device, memoryRangeCount, pMemoryRanges);
}

void VKAPI_CALL vkFreeMemory(VkDevice device, VkDeviceMemory memory,
                             const VkAllocationCallbacks* pAllocator) {
    Table().vkFreeMemory(device, memory, pAllocator);
}

void VKAPI_CALL vkGetBufferMemoryRequirements(VkDevice device, VkBuffer buffer,
                                              VkMemoryRequirements* pMemoryRequirements) {
    Table().vkGetBufferMemoryRequirements(device, buffer, pMemoryRequirements);
}

void VKAPI_CALL vkGetImageMemoryRequirements(VkDevice device, VkImage image,
                                             VkMemoryRequirements* pMemoryRequirements) {
    Table().vkGetImageMemoryRequirements(device, image, pMemoryRequirements);
}

void VKAPI_CALL vkGetPhysicalDeviceFeatures(VkPhysicalDevice physicalDevice,
                                            VkPhysicalDeviceFeatures* pFeatures) {
    Table().vkGetPhysicalDeviceFeatures(physicalDevice, pFeatures);
}

void VKAPI_CALL vkGetPhysicalDeviceFeatures2(VkPhysicalDevice physicalDevice,
                                             VkPhysicalDeviceFeatures2* pFeatures) {
    Table().vkGetPhysicalDeviceFeatures2(physicalDevice, pFeatures);
}

void VKAPI_CALL vkGetPhysicalDeviceFormatProperties(VkPhysicalDevice physicalDevice,
                                                    VkFormat format,
                                                    VkFormatProperties* pFormatProperties) {
    Table().vkGetPhysicalDeviceFormatProperties(physicalDevice, format, pFormatProperties);
}

void VKAPI_CALL vkGetPhysicalDeviceMemoryProperties(
    VkPhysicalDevice physicalDevice, VkPhysicalDeviceMemoryProperties* pMemoryProperties) {
    Table().vkGetPhysicalDeviceMemoryProperties(physicalDevice, pMemoryProperties);
}

void VKAPI_CALL vkGetPhysicalDeviceProperties(VkPhysicalDevice physicalDevice,
                                              VkPhysicalDeviceProperties* pProperties) {
    Table().vkGetPhysicalDeviceProperties(physicalDevice, pProperties);
}

void VKAPI_CALL vkGetPhysicalDeviceProperties2(VkPhysicalDevice physicalDevice,
                                               VkPhysicalDeviceProperties2* pProperties) {
    Table().vkGetPhysicalDeviceProperties2(physicalDevice, pProperties);
}

void VKAPI_CALL vkGetPhysicalDeviceQueueFamilyProperties(
    VkPhysicalDevice physicalDevice, uint32_t* pQueueFamilyPropertyCount,
    VkQueueFamilyProperties* pQueueFamilyProperties) {
    Table().vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, pQueueFamilyPropertyCount,
                                                     pQueueFamilyProperties);
}

VkResult VKAPI_CALL vkMapMemory(VkDevice device, VkDeviceMemory memory, VkDeviceSize offset,
                                VkDeviceSize size, VkMemoryMapFlags flags, void** ppData) {
    return Table().vkMapMemory(device, memory, offset, size, flags, ppData);
}

VkResult VKAPI_CALL vkResetDescriptorPool(VkDevice device, VkDescriptorPool descriptorPool,
                                          VkDescriptorPoolResetFlags flags) {
    return Table().vkResetDescriptorPool(device, descriptorPool, flags);
}

void VKAPI_CALL vkUnmapMemory(VkDevice device, VkDeviceMemory memory) {
    Table().vkUnmapMemory(device, memory);
}

void VKAPI_CALL vkUpdateDescriptorSets(VkDevice device, uint32_t descriptorWriteCount,
                                       const VkWriteDescriptorSet* pDescriptorWrites,
                                       uint32_t descriptorCopyCount,
                                       const VkCopyDescriptorSet* pDescriptorCopies) {
    Table().vkUpdateDescriptorSets(device, descriptorWriteCount, pDescriptorWrites,
                                   descriptorCopyCount, pDescriptorCopies);
}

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
