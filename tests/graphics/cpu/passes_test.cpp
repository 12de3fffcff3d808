// What every pass shares: the one image layout transition, seen through the device's dispatch
// table, and the names of the frame's timing sections.
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/orvane/passes/passes.h"

namespace PassesFile {

namespace {

using namespace Orvane;

struct Recorded {
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkDependencyInfo info{};
    std::vector<VkImageMemoryBarrier2> images;
    int calls = 0;
};
Recorded g_recorded;

VKAPI_ATTR void VKAPI_CALL RecordBarrier(VkCommandBuffer cmd, const VkDependencyInfo* info) {
    ++g_recorded.calls;
    g_recorded.cmd = cmd;
    g_recorded.info = *info;
    g_recorded.images.assign(info->pImageMemoryBarriers,
                             info->pImageMemoryBarriers + info->imageMemoryBarrierCount);
}

TEST(ImageBarrierTest, OneBarrierOverTheFirstLevelAndLayerWithNoOwnershipMove) {
    Device device;
    device.dispatch.vkCmdPipelineBarrier2 = &RecordBarrier;
    device.dispatch.vkCmdPipelineBarrier2KHR = &RecordBarrier;
    const auto cmd = vk::CommandBuffer{reinterpret_cast<VkCommandBuffer>(std::uintptr_t{0x1000})};
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    using L = vk::ImageLayout;
    struct Case {
        std::uintptr_t image;
        L from, to;
        vk::PipelineStageFlags2 src_stage;
        vk::AccessFlags2 src_access;
        vk::PipelineStageFlags2 dst_stage;
        vk::AccessFlags2 dst_access;
        vk::ImageAspectFlags aspect;
    };
    const Case cases[] = {
        {0x2000, L::eUndefined, L::eColorAttachmentOptimal, S::eFragmentShader, A::eNone,
         S::eColorAttachmentOutput, A::eColorAttachmentWrite, vk::ImageAspectFlagBits::eColor},
        {0x3000, L::eDepthAttachmentOptimal, L::eDepthReadOnlyOptimal,
         S::eEarlyFragmentTests | S::eLateFragmentTests, A::eDepthStencilAttachmentWrite,
         S::eComputeShader | S::eFragmentShader, A::eShaderSampledRead | A::eShaderStorageRead,
         vk::ImageAspectFlagBits::eDepth},
        {0x4000, L::eTransferDstOptimal, L::ePresentSrcKHR, S::eCopy, A::eTransferWrite, S::eNone,
         A::eNone, vk::ImageAspectFlagBits::eColor},
    };
    for (const Case& c : cases) {
        g_recorded = {};
        const auto image = vk::Image{reinterpret_cast<VkImage>(c.image)};
        ImageBarrier(device, cmd, image, c.from, c.to, c.src_stage, c.src_access, c.dst_stage,
                     c.dst_access, c.aspect);
        ASSERT_EQ(g_recorded.calls, 1) << c.image;
        EXPECT_EQ(g_recorded.cmd, static_cast<VkCommandBuffer>(cmd));
        EXPECT_EQ(g_recorded.info.dependencyFlags, 0u);
        EXPECT_EQ(g_recorded.info.memoryBarrierCount, 0u);
        EXPECT_EQ(g_recorded.info.bufferMemoryBarrierCount, 0u);
        ASSERT_EQ(g_recorded.images.size(), 1u);
        const VkImageMemoryBarrier2& b = g_recorded.images[0];
        EXPECT_EQ(b.image, reinterpret_cast<VkImage>(c.image));
        EXPECT_EQ(b.oldLayout, static_cast<VkImageLayout>(c.from));
        EXPECT_EQ(b.newLayout, static_cast<VkImageLayout>(c.to));
        EXPECT_EQ(b.srcStageMask, static_cast<VkPipelineStageFlags2>(c.src_stage));
        EXPECT_EQ(b.srcAccessMask, static_cast<VkAccessFlags2>(c.src_access));
        EXPECT_EQ(b.dstStageMask, static_cast<VkPipelineStageFlags2>(c.dst_stage));
        EXPECT_EQ(b.dstAccessMask, static_cast<VkAccessFlags2>(c.dst_access));
        EXPECT_EQ(b.srcQueueFamilyIndex, 0u);
        EXPECT_EQ(b.dstQueueFamilyIndex, 0u);
        EXPECT_EQ(b.subresourceRange.aspectMask, static_cast<VkImageAspectFlags>(c.aspect));
        EXPECT_EQ(b.subresourceRange.baseMipLevel, 0u);
        EXPECT_EQ(b.subresourceRange.levelCount, 1u);
        EXPECT_EQ(b.subresourceRange.baseArrayLayer, 0u);
        EXPECT_EQ(b.subresourceRange.layerCount, 1u);
    }
}

TEST(SectionNamesTest, SixtyOneDistinctCStringsByNumber) {
    static_assert(std::is_same_v<decltype(SectionNames), const char* const[61]>);
    std::set<std::string> seen;
    for (const char* name : SectionNames) {
        ASSERT_NE(name, nullptr);
        EXPECT_GT(std::strlen(name), 0u);
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), 61u);
    // The sections the passes mark themselves and those the render thread marks between them.
    const std::pair<std::uint32_t, const char*> named[] = {
        {0, "uploads"},           {3, "sim copies"},      {11, "shadow opaque 0"},
        {22, "shadow particles 2"}, {23, "fog bake"},     {26, "fog scatter"},
        {27, "world opaque"},     {32, "surfaces end"},   {34, "character depth"},
        {45, "low opaque"},       {46, "effects bg"},     {49, "water"},
        {58, "composite"},        {59, "ui"},             {60, "present"},
    };
    for (const auto& [section, name] : named) {
        EXPECT_STREQ(SectionNames[section], name) << section;
    }
}

} // namespace

} // namespace PassesFile
