// The renderer's world pipelines on Mesa's software driver with the validation layer on: every
// shader variant makes a pipeline, and the history pipeline exists only when it is wanted.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "gpu_fixture.h"
#include "graphics/orvane/world_pipelines.h"

namespace {

using Orvane::WorldPipelines::Index;

class WorldPipelinesTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (gpu == nullptr) {
            return;
        }
        const auto& d = device().dispatch;
        // The texture set's shape: sampled images, then the repeat and the clamp sampler.
        const std::array<vk::DescriptorSetLayoutBinding, 3> textures{
            vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eSampledImage, 1024,
                                           vk::ShaderStageFlagBits::eAllGraphics},
            vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eSampler, 1,
                                           vk::ShaderStageFlagBits::eAllGraphics},
            vk::DescriptorSetLayoutBinding{2, vk::DescriptorType::eSampler, 1,
                                           vk::ShaderStageFlagBits::eAllGraphics}};
        const std::array<vk::DescriptorSetLayoutBinding, 1> image{
            vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                           vk::ShaderStageFlagBits::eAllGraphics}};
        layouts[0] = device().device.createDescriptorSetLayout({{}, textures}, nullptr, d).value;
        layouts[1] = device().device.createDescriptorSetLayout({{}, image}, nullptr, d).value;
        layouts[2] = device().device.createDescriptorSetLayout({{}, image}, nullptr, d).value;
    }

    void TearDown() override {
        if (gpu != nullptr) {
            for (Orvane::Pipeline& pipeline : made) {
                Orvane::Pipeline::Destroy(device(), pipeline);
            }
            for (vk::DescriptorSetLayout layout : layouts) {
                device().device.destroyDescriptorSetLayout(layout, nullptr, device().dispatch);
            }
        }
        GpuTest::TearDown();
    }

    std::array<vk::DescriptorSetLayout, 3> layouts{};
    std::array<Orvane::Pipeline, Orvane::WorldPipelines::Count> made{};
};

TEST_F(WorldPipelinesTest, EveryVariantIsMadeAndTheHistoryOnlyWhenWanted) {
    ASSERT_NE(gpu, nullptr);
    struct Case {
        bool history;
        bool speedups;
        bool catcher;
        std::uint32_t catcher_bytes;
        std::size_t expected;
    };
    const Case cases[] = {
        {false, false, false, 88, 8}, {true, false, false, 88, 9}, {true, true, false, 88, 9},
        {false, true, true, 128, 8},  {true, false, true, 128, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "history " << c.history << ", speedups " << c.speedups
                                        << ", catcher " << c.catcher);
        Orvane::WorldPipelines::Choices choices;
        choices.velocity_history = c.history;
        choices.speedups = c.speedups;
        choices.catcher = c.catcher;
        choices.catcher_push_bytes = c.catcher_bytes;
        choices.sets = layouts;
        ASSERT_TRUE(Orvane::WorldPipelines::Build(device(), choices, made)) << Logged();
        std::size_t count = 0;
        for (const Orvane::Pipeline& pipeline : made) {
            count += pipeline.pipeline ? 1 : 0;
        }
        EXPECT_EQ(count, c.expected);
        EXPECT_EQ(static_cast<bool>(made[Index::VelocityHistory].pipeline), c.history);
        EXPECT_EQ(static_cast<bool>(made[Index::VelocityHistory].layout), c.history);
        for (Orvane::Pipeline& pipeline : made) {
            Orvane::Pipeline::Destroy(device(), pipeline);
        }
    }
}

} // namespace
