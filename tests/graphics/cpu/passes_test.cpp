// What every pass shares: the image layout transitions, seen through the device's dispatch
// table, the pool sizes of its sets, and the names of the frame's timing sections.
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"

namespace PassesFile {

namespace {

using namespace Orvane;

// What the last barrier call was given. The dependency info is a shallow copy whose array pointer
// need not outlive the call, so the barriers are copied into images and read from there.
struct Recorded {
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkDependencyInfo info{};
    std::vector<VkImageMemoryBarrier2> images;
    int calls = 0;
};
Recorded g_recorded;

// Sits in the dispatch table as a Vulkan entry point, so it needs that signature and calling
// convention. A plain function has no object to write to, hence the global record.
VKAPI_ATTR void VKAPI_CALL RecordBarrier(VkCommandBuffer cmd, const VkDependencyInfo* info) {
    ++g_recorded.calls;
    g_recorded.cmd = cmd;
    g_recorded.info = *info;
    g_recorded.images.assign(info->pImageMemoryBarriers,
                             info->pImageMemoryBarriers + info->imageMemoryBarrierCount);
}

// Compares one barrier with the two uses: layout, stages and access of from on the source side,
// those of to on the destination side. Equal queue families mean in Vulkan that ownership stays
// where it is.
void ExpectMoves(const VkImageMemoryBarrier2& b, std::uintptr_t image, const ImageUse& from,
                 const ImageUse& to, const vk::ImageSubresourceRange& range) {
    EXPECT_EQ(b.image, reinterpret_cast<VkImage>(image));
    EXPECT_EQ(b.oldLayout, static_cast<VkImageLayout>(from.layout));
    EXPECT_EQ(b.newLayout, static_cast<VkImageLayout>(to.layout));
    EXPECT_EQ(b.srcStageMask, static_cast<VkPipelineStageFlags2>(from.stages));
    EXPECT_EQ(b.srcAccessMask, static_cast<VkAccessFlags2>(from.access));
    EXPECT_EQ(b.dstStageMask, static_cast<VkPipelineStageFlags2>(to.stages));
    EXPECT_EQ(b.dstAccessMask, static_cast<VkAccessFlags2>(to.access));
    EXPECT_EQ(b.srcQueueFamilyIndex, b.dstQueueFamilyIndex) << "no ownership moves";
    EXPECT_EQ(vk::ImageSubresourceRange{b.subresourceRange}, range);
}

// Catches barriers without a GPU. The command buffer and image handles are plain numbers, which
// works because RecordBarrier stores them and never follows them.
class ImageBarrierTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both the core and the KHR entry get the recorder, so the test holds whichever of the two
        // the call goes through.
        device.dispatch.vkCmdPipelineBarrier2 = &RecordBarrier;
        device.dispatch.vkCmdPipelineBarrier2KHR = &RecordBarrier;
        // The record is global and outlives the fixture, so it has to be emptied for each test.
        g_recorded = {};
    }
    void ExpectOneDependencyOfImages(std::size_t count) {
        // Several barriers must arrive in one call; a second call would overwrite the first in the
        // record.
        ASSERT_EQ(g_recorded.calls, 1);
        EXPECT_EQ(g_recorded.cmd, static_cast<VkCommandBuffer>(cmd));
        EXPECT_EQ(g_recorded.info.dependencyFlags, 0u);
        EXPECT_EQ(g_recorded.info.memoryBarrierCount, 0u);
        EXPECT_EQ(g_recorded.info.bufferMemoryBarrierCount, 0u);
        ASSERT_EQ(g_recorded.images.size(), count);
    }

    Device device;
    const vk::CommandBuffer cmd{reinterpret_cast<VkCommandBuffer>(std::uintptr_t{0x1000})};
};

TEST_F(ImageBarrierTest, OneBarrierOverTheFirstLevelAndLayerFromOneUseToTheNext) {
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    struct Case {
        std::uintptr_t image;
        ImageUse from, to;
        vk::ImageAspectFlags aspect;
    };
    // The cases cover an undefined starting layout, a read shared by two stages with two kinds of
    // access, and the hand-over to presentation.
    const Case cases[] = {
        {0x2000, Use::Undefined(S::eFragmentShader), Use::ColorWrite,
         vk::ImageAspectFlagBits::eColor},
        {0x3000, Use::DepthWrite,
         Use::DepthRead(S::eComputeShader | S::eFragmentShader,
                        A::eShaderSampledRead | A::eShaderStorageRead),
         vk::ImageAspectFlagBits::eDepth},
        {0x4000, Use::CopyTarget, Use::Present, vk::ImageAspectFlagBits::eColor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        // Cleared per case, as the helper expects a call count of exactly 1.
        g_recorded = {};
        ImageBarrier(device, cmd, vk::Image{reinterpret_cast<VkImage>(c.image)}, c.from, c.to,
                     c.aspect);
        ExpectOneDependencyOfImages(1);
        ExpectMoves(g_recorded.images[0], c.image, c.from, c.to, FirstLevel(c.aspect));
    }
}

TEST_F(ImageBarrierTest, SeveralTransitionsKeepTheirRangesInOneDependency) {
    using S = vk::PipelineStageFlagBits2;
    // The numbers are first level, level count, first layer, layer count: one level of two layers
    // here, five levels of six layers below. A transition cut to the first level and layer would
    // fail on both.
    const vk::ImageSubresourceRange layers{vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 2};
    const vk::ImageSubresourceRange levels{vk::ImageAspectFlagBits::eColor, 0, 5, 0, 6};
    const std::array<vk::ImageMemoryBarrier2, 2> barriers{
        Transition(vk::Image{reinterpret_cast<VkImage>(std::uintptr_t{0x5000})}, Use::Undefined(),
                   Use::DepthReadWrite, layers),
        Transition(vk::Image{reinterpret_cast<VkImage>(std::uintptr_t{0x6000})}, Use::CopyTarget,
                   Use::Sampled(S::eVertexShader | S::eFragmentShader), levels)};
    ImageBarriers(device, cmd, barriers);
    ExpectOneDependencyOfImages(2);
    // Order matters as well: entry 0 must be the first transition passed in and entry 1 the
    // second.
    ExpectMoves(g_recorded.images[0], 0x5000, Use::Undefined(), Use::DepthReadWrite, layers);
    ExpectMoves(g_recorded.images[1], 0x6000, Use::CopyTarget,
                Use::Sampled(S::eVertexShader | S::eFragmentShader), levels);
}

TEST(PoolSizesTest, EachTypeOnceWithTheDescriptorsOfEverySet) {
    using T = vk::DescriptorType;
    const auto stages = vk::ShaderStageFlagBits::eFragment;
    // One set of this layout needs 1 + 2 = 3 sampled images, from bindings 0 and 2, and one
    // sampler.
    const std::array<vk::DescriptorSetLayoutBinding, 3> sampling{
        vk::DescriptorSetLayoutBinding{0, T::eSampledImage, 1, stages},
        vk::DescriptorSetLayoutBinding{1, T::eSampler, 1, stages},
        vk::DescriptorSetLayoutBinding{2, T::eSampledImage, 2, stages}};
    const std::array<vk::DescriptorSetLayoutBinding, 2> storing{
        vk::DescriptorSetLayoutBinding{0, T::eStorageImage, 4, stages},
        vk::DescriptorSetLayoutBinding{1, T::eSampler, 1, stages}};
    struct Case {
        const char* what;
        std::vector<vk::DescriptorPoolSize> sizes;
        std::vector<vk::DescriptorPoolSize> expected;
    };
    // Descriptors multiply by the number of sets and add up over layouts: in the last case
    // samplers come to 2 * 1 + 3 * 1 = 5 and storage images to 3 * 4 = 12. A layout given without
    // a number counts as one set.
    const Case cases[] = {
        {"nothing", PoolSizes({}), {}},
        {"one set", PoolSizes({{sampling}}), {{T::eSampledImage, 3}, {T::eSampler, 1}}},
        {"three sets of one layout",
         PoolSizes({{sampling, 3}}),
         {{T::eSampledImage, 9}, {T::eSampler, 3}}},
        {"layouts sharing a type",
         PoolSizes({{sampling, 2}, {storing, 3}}),
         {{T::eSampledImage, 6}, {T::eSampler, 5}, {T::eStorageImage, 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The order is compared too: types stand as first met in the bindings, so sampled images
        // precede samplers.
        EXPECT_EQ(c.sizes, c.expected);
    }
}

TEST(SectionNamesTest, SixtyOneDistinctCStringsByNumber) {
    // Pins the count at compile time; adding or removing a section stops the build here until the
    // test follows.
    static_assert(std::is_same_v<decltype(SectionNames), const char* const[61]>);
    std::set<std::string> seen;
    for (const char* name : SectionNames) {
        // Must end the test on failure, since strlen of a null pointer is undefined.
        ASSERT_NE(name, nullptr);
        EXPECT_GT(std::strlen(name), 0u);
        seen.insert(name);
    }
    // A set keeps one copy of equal names, so 61 entries mean no two sections share one.
    EXPECT_EQ(seen.size(), 61u);
    // The sections the passes mark themselves and those the render thread marks between them.
    const std::pair<std::uint32_t, const char*> named[] = {
        {0, "uploads"},           {3, "sim copies"},      {11, "shadow opaque 0"},
        {22, "shadow particles 2"}, {23, "fog bake"},     {26, "fog scatter"},
        {27, "world opaque"},     {32, "surfaces end"},   {34, "character depth"},
        {45, "low opaque"},       {46, "effects bg"},     {49, "water"},
        {58, "composite"},        {59, "ui"},             {60, "present"},
    };
    // Ties numbers to names, so swapping two of these sections shows up even though the count and
    // the distinctness still hold.
    for (const auto& [section, name] : named) {
        EXPECT_STREQ(SectionNames[section], name) << section;
    }
}

} // namespace

} // namespace PassesFile
