/*
 * Records the sampler creations, sampler destructions and descriptor writes of the texture code,
 * and checks them against what each setting or failure should lead to. The fixture swaps three
 * entry points in its own copy of the device for functions that note their arguments in g_log and
 * pass the call on to the real ones. SetUp then starts the texture set on that copy, so its first
 * two samplers are already logged when a test body begins. Tests clear the parts of the log they
 * are about to read, and can make one chosen creation fail.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/textures/textures.h"

namespace {

// The hooks have plain Vulkan signatures with no room for a context pointer, so the log and the
// real functions they forward to are reached through one global.
struct SamplerLog {
    PFN_vkCreateSampler create = nullptr;
    PFN_vkDestroySampler destroy = nullptr;
    PFN_vkUpdateDescriptorSets update = nullptr;
    std::vector<VkSamplerCreateInfo> made;
    std::vector<VkSampler> destroyed;
    std::vector<std::pair<std::uint32_t, VkDescriptorType>> writes;
    std::vector<std::uint32_t> write_counts;
    // Zero-based number of the create call that fails; -1 matches no call.
    int fail_call = -1;
    // Counts failed creations too, while made holds just the ones passed on to the driver.
    int calls = 0;
};
SamplerLog g_log;

VKAPI_ATTR VkResult VKAPI_CALL LoggedCreate(VkDevice device, const VkSamplerCreateInfo* info,
                                            const VkAllocationCallbacks* allocator,
                                            VkSampler* sampler) {
    // The number is compared before it goes up: fail_call = calls fails the very next creation,
    // and calls + 1 lets one through and fails the one after it.
    if (g_log.calls++ == g_log.fail_call) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // The struct is copied because the caller's pointer need not outlive the call.
    g_log.made.push_back(*info);
    return g_log.create(device, info, allocator, sampler);
}
VKAPI_ATTR void VKAPI_CALL LoggedDestroy(VkDevice device, VkSampler sampler,
                                         const VkAllocationCallbacks* allocator) {
    g_log.destroyed.push_back(sampler);
    g_log.destroy(device, sampler, allocator);
}
VKAPI_ATTR void VKAPI_CALL LoggedUpdate(VkDevice device, uint32_t count,
                                        const VkWriteDescriptorSet* writes, uint32_t copies,
                                        const VkCopyDescriptorSet* copy) {
    // One entry per write rather than per call, so the log looks the same whether the writes come
    // in one batch or separately.
    for (uint32_t i = 0; i < count; ++i) {
        g_log.writes.emplace_back(writes[i].dstBinding, writes[i].descriptorType);
        g_log.write_counts.push_back(writes[i].descriptorCount);
    }
    g_log.update(device, count, writes, copies, copy);
}

class SamplersTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // The reset must come before the real pointers are saved below, since it sets them to
        // null.
        g_log = {};
        watched = device();
        // The real functions are read before the hooks replace them; the other way round, each
        // hook would call itself without end.
        g_log.create = watched.dispatch.vkCreateSampler;
        g_log.destroy = watched.dispatch.vkDestroySampler;
        g_log.update = watched.dispatch.vkUpdateDescriptorSets;
        watched.dispatch.vkCreateSampler = &LoggedCreate;
        watched.dispatch.vkDestroySampler = &LoggedDestroy;
        watched.dispatch.vkUpdateDescriptorSets = &LoggedUpdate;
        ASSERT_TRUE(Orvane::Textures::StartSet(watched));
    }
    // The texture set keeps the device it was started with: later fixtures of this program
    // find it started, on the shared device rather than this test's copy.
    void TearDown() override {
        if (!HasFatalFailure() && !IsSkipped()) {
            EXPECT_TRUE(Orvane::Textures::Start(device(), memory()));
        }
        GpuTest::TearDown();
    }

    Orvane::Device watched;
};

TEST_F(SamplersTest, TheSetHasTheBindlessLayout) {
    EXPECT_TRUE(Orvane::Textures::SetLayout());
    EXPECT_TRUE(Orvane::Textures::Set());
    const std::uint32_t capacity = Orvane::Textures::Capacity();
    EXPECT_TRUE(capacity == 65536 || capacity == 32768) << capacity;
    // The start wrote both samplers for the default setting of 2.
    ASSERT_EQ(g_log.made.size(), 2u);
    // ElementsAre also checks order and length: binding 1, then binding 2, and no other write
    // during the start.
    EXPECT_THAT(g_log.writes, testing::ElementsAre(std::pair{1u, VK_DESCRIPTOR_TYPE_SAMPLER},
                                                   std::pair{2u, VK_DESCRIPTOR_TYPE_SAMPLER}));
    EXPECT_TRUE(Orvane::Textures::RepeatSampler());
    EXPECT_TRUE(Orvane::Textures::ClampSampler());
}

TEST_F(SamplersTest, AnisotropyLevelsAndTheBias) {
    const float limit = device().gpu.getProperties(device().dispatch).limits.maxSamplerAnisotropy;
    // Level 0 must turn anisotropy off and leave a maximum of 0. Level 64 reaches the clamp: with
    // a device limit of 16, min(16, 64) gives 16, while level 2 stays 2.
    for (const std::uint32_t level : {0u, 2u, 16u, 64u}) {
        g_log.made.clear();
        g_log.writes.clear();
        ASSERT_TRUE(Orvane::TextureStreaming::MakeSamplers(level));
        ASSERT_EQ(g_log.made.size(), 2u);
        for (const VkSamplerCreateInfo& info : g_log.made) {
            EXPECT_EQ(info.anisotropyEnable, level != 0 ? VK_TRUE : VK_FALSE);
            EXPECT_EQ(info.maxAnisotropy, std::min(limit, static_cast<float>(level)));
            // The value is exactly -51/256, so a float holds it without rounding and an exact
            // comparison works.
            EXPECT_EQ(info.mipLodBias, -0.19921875f);
            EXPECT_EQ(info.magFilter, VK_FILTER_LINEAR);
            EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_LINEAR);
            EXPECT_EQ(info.maxLod, 1000.0f);
            EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
        }
        // The repeat sampler is created first and the clamping one second; the failure test below
        // relies on there being two creations in one call.
        EXPECT_EQ(g_log.made[0].addressModeU, VK_SAMPLER_ADDRESS_MODE_REPEAT);
        EXPECT_EQ(g_log.made[1].addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
        EXPECT_EQ(g_log.writes.size(), 2u);
    }
}

TEST_F(SamplersTest, AFailedSecondSamplerKeepsThePreviousPair) {
    const vk::Sampler repeat = Orvane::Textures::RepeatSampler();
    const vk::Sampler clamp = Orvane::Textures::ClampSampler();
    g_log.made.clear();
    g_log.writes.clear();
    g_log.destroyed.clear();
    // SetUp used calls 0 and 1, so calls is 2 here and call 3 fails: the new repeat sampler is
    // made, the new clamp sampler is not.
    g_log.fail_call = g_log.calls + 1;
    EXPECT_FALSE(Orvane::TextureStreaming::MakeSamplers(8));
    ASSERT_EQ(g_log.made.size(), 1u);
    // The one destroyed is the half-finished pair's first sampler, not the repeat sampler still in
    // use.
    EXPECT_EQ(g_log.destroyed.size(), 1u);
    EXPECT_NE(g_log.destroyed[0], static_cast<VkSampler>(repeat));
    // With no descriptor written, the set still names the old pair, which has to stay alive.
    EXPECT_TRUE(g_log.writes.empty());
    EXPECT_EQ(Orvane::Textures::RepeatSampler(), repeat);
    EXPECT_EQ(Orvane::Textures::ClampSampler(), clamp);
}

TEST_F(SamplersTest, AStartFailingAfterTheSetSaysSo) {
    // The set's samplers are the first thing made once the set exists.
    g_log.fail_call = g_log.calls;
    EXPECT_FALSE(Orvane::Textures::Start(watched, memory()));
    EXPECT_NE(LoggedLine("Orvane: the texture array or the detile pipelines failed").find("Error"),
              std::string::npos)
        << Logged();
    // The same device must start once creation works again, so a failed start may not leave state
    // behind that blocks a later one.
    g_log.fail_call = -1;
    ASSERT_TRUE(Orvane::Textures::Start(watched, memory()));
}

TEST_F(SamplersTest, EveryTextureStartsAsTheWhiteImage) {
    g_log.writes.clear();
    g_log.write_counts.clear();
    ASSERT_TRUE(Orvane::Textures::Start(watched, memory()));
    ASSERT_GE(g_log.writes.size(), 1u);
    // The last write is the one looked at because the start may log sampler writes before it.
    EXPECT_EQ(g_log.writes.back(), (std::pair{0u, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE}));
    EXPECT_EQ(g_log.write_counts.back(), Orvane::Textures::Capacity()) << "every element";
    // The first plan clears it into the layout the set names, without a validation error.
    for (int frame = 0; frame < 2; ++frame) {
        RunCommands([&](vk::CommandBuffer cmd) { Orvane::Textures::Plan(cmd, 2 + frame, frame); });
    }
}

} // namespace
