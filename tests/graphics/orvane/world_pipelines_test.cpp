// The renderer's world pipelines on Mesa's software driver with the validation layer on: every
// shader variant makes a pipeline, and the history pipeline exists only when it is wanted.
#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "gpu_fixture.h"
#include "graphics/orvane/mesh_geometry.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/textures.h"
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

namespace {

// The characters' motion: the history pipeline keeps this frame's clip positions and writes how
// far each fragment moved since the clip positions the last frame kept.
class VelocityHistoryTest : public Test::GpuTest {};

TEST_F(VelocityHistoryTest, MotionIsHalfTheClipDifferenceAndTheClipPositionsAreKept) {
    ASSERT_NE(gpu, nullptr);
    if (!Orvane::Textures::Set()) {
        ASSERT_TRUE(Orvane::Textures::Start(device(), memory())) << Logged();
    }
    // Layouts for the two sets the history pipeline does not bind.
    const auto& d = device().dispatch;
    const vk::DescriptorSetLayout empty =
        device().device.createDescriptorSetLayout({}, nullptr, d).value;
    Orvane::WorldPipelines::Choices choices;
    choices.velocity_history = true;
    choices.sets = {Orvane::Textures::SetLayout(), empty, empty};
    std::array<Orvane::Pipeline, Orvane::WorldPipelines::Count> made{};
    ASSERT_TRUE(Orvane::WorldPipelines::Build(device(), choices, made)) << Logged();
    const Orvane::Pipeline& history = made[Index::VelocityHistory];

    using U = vk::BufferUsageFlagBits;
    const auto buffer = [&](std::uint64_t size) {
        Orvane::Buffer made_buffer = memory().CreateBuffer(
            size, U::eStorageBuffer | U::eShaderDeviceAddress, Orvane::Placement::Upload);
        std::memset(made_buffer.mapped, 0, size);
        return made_buffer;
    };
    // Two triangles in both windings over the whole target: six vertices.
    const std::array<std::array<float, 4>, 6> positions{{{-1, -1, 0.5f, 0},
                                                         {3, -1, 0.5f, 0},
                                                         {-1, 3, 0.5f, 0},
                                                         {-1, -1, 0.5f, 0},
                                                         {-1, 3, 0.5f, 0},
                                                         {3, -1, 0.5f, 0}}};
    Orvane::Buffer vertices = buffer(sizeof(positions));
    std::memcpy(vertices.mapped, positions.data(), sizeof(positions));
    // The last frame's clip positions: a little to the left and down.
    Orvane::Buffer last = buffer(6 * 16);
    for (std::size_t i = 0; i < 6; ++i) {
        const std::array<float, 4> before{positions[i][0] - 0.2f, positions[i][1] + 0.1f, 0.5f,
                                          1.0f};
        std::memcpy(last.mapped + 16 * i, before.data(), 16);
    }
    Orvane::Buffer kept = buffer(6 * 16);
    // One draw record and the character record it names.
    Orvane::Buffer packet = buffer(2048);
    const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(packet.mapped, identity.data(), 64);
    std::memcpy(packet.mapped + 64, identity.data(), 64);
    const std::array<float, 4> opaque{1, 1, 1, 1};
    std::memcpy(packet.mapped + 128, opaque.data(), 16);
    std::memcpy(packet.mapped + 160, &vertices.address, 8);
    const std::uint32_t stride = 16, position = 0x300, character = 1;
    std::memcpy(packet.mapped + 168, &stride, 4);
    std::memcpy(packet.mapped + 172, &position, 4);
    std::memcpy(packet.mapped + 220, &character, 4);
    // The character's clip-history offsets: this frame's and the last frame's, both at 0.
    std::memset(packet.mapped + 1024 + 648, 0, 8);

    const auto draw = [&](std::uint32_t last_valid) {
        Orvane::Image target = memory().CreateImage(vk::Format::eR16G16Sfloat, {4, 4},
                                                    vk::ImageUsageFlagBits::eColorAttachment |
                                                        vk::ImageUsageFlagBits::eTransferSrc,
                                                    vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        Orvane::Image depth = memory().CreateImage(vk::Format::eD32Sfloat, {4, 4},
                                                   vk::ImageUsageFlagBits::eDepthStencilAttachment,
                                                   vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        Orvane::Buffer readback = memory().CreateBuffer(64, vk::BufferUsageFlagBits::eTransferDst,
                                                        Orvane::Placement::Readback);
        RunCommands([&](vk::CommandBuffer commands) {
            using S = vk::PipelineStageFlagBits2;
            using A = vk::AccessFlagBits2;
            using L = vk::ImageLayout;
            Orvane::ImageBarrier(device(), commands, target.image, L::eUndefined,
                                 L::eColorAttachmentOptimal, S::eNone, A::eNone,
                                 S::eColorAttachmentOutput, A::eColorAttachmentWrite,
                                 vk::ImageAspectFlagBits::eColor);
            Orvane::ImageBarrier(device(), commands, depth.image, L::eUndefined,
                                 L::eDepthAttachmentOptimal, S::eNone, A::eNone,
                                 S::eEarlyFragmentTests | S::eLateFragmentTests,
                                 A::eDepthStencilAttachmentWrite, vk::ImageAspectFlagBits::eDepth);
            const vk::RenderingAttachmentInfo colour{
                target.view,
                L::eColorAttachmentOptimal,
                {},
                {},
                {},
                vk::AttachmentLoadOp::eClear,
                vk::AttachmentStoreOp::eStore,
                vk::ClearColorValue{std::array<float, 4>{-1, -1, 0, 0}}};
            const vk::RenderingAttachmentInfo depth_attachment{depth.view,
                                                               L::eDepthAttachmentOptimal,
                                                               {},
                                                               {},
                                                               {},
                                                               vk::AttachmentLoadOp::eClear,
                                                               vk::AttachmentStoreOp::eStore,
                                                               vk::ClearDepthStencilValue{0.0f, 0}};
            commands.beginRendering(
                vk::RenderingInfo{{}, {{0, 0}, {4, 4}}, 1, 0, colour, &depth_attachment}, d);
            commands.bindPipeline(vk::PipelineBindPoint::eGraphics, history.pipeline, d);
            const vk::DescriptorSet textures = Orvane::Textures::Set();
            commands.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, history.layout, 0,
                                        textures, {}, d);
            const vk::Viewport viewport{0, 0, 4, 4, 0, 1};
            commands.setViewport(0, viewport, d);
            commands.setScissor(0, vk::Rect2D{{0, 0}, {4, 4}}, d);
            Orvane::Renderer::Constants constants{};
            constants.scene_draws = packet.address;
            constants.scene_characters = packet.address + 1024;
            constants.last_clip_valid = last_valid;
            constants.clip_history = kept.address;
            constants.last_clip_history = last.address;
            constants.character_room = 1;
            commands.pushConstants(history.layout, vk::ShaderStageFlagBits::eAllGraphics, 0,
                                   sizeof(constants), &constants, d);
            commands.draw(6, 1, 0, 0, d);
            commands.endRendering(d);
            Orvane::ImageBarrier(device(), commands, target.image, L::eColorAttachmentOptimal,
                                 L::eTransferSrcOptimal, S::eColorAttachmentOutput,
                                 A::eColorAttachmentWrite, S::eCopy, A::eTransferRead,
                                 vk::ImageAspectFlagBits::eColor);
            const vk::BufferImageCopy copy{
                0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {4, 4, 1}};
            commands.copyImageToBuffer(target.image, L::eTransferSrcOptimal, readback.buffer, copy,
                                       d);
        });
        std::array<std::uint16_t, 2> motion{};
        std::memcpy(motion.data(), readback.mapped + 4 * (4 * 2 + 1), 4);
        memory().Destroy(readback);
        memory().DestroyImage(target);
        memory().DestroyImage(depth);
        return std::array<float, 2>{Orvane::Meshes::HalfToFloat(motion[0]),
                                    Orvane::Meshes::HalfToFloat(motion[1])};
    };

    const std::array<float, 2> moved = draw(1);
    EXPECT_NEAR(moved[0], 0.1f, 1e-3f);
    EXPECT_NEAR(moved[1], -0.05f, 1e-3f);
    for (std::size_t i = 0; i < 6; ++i) {
        std::array<float, 4> clip{};
        std::memcpy(clip.data(), kept.mapped + 16 * i, 16);
        EXPECT_EQ(clip, (std::array<float, 4>{positions[i][0], positions[i][1], 0.5f, 1.0f})) << i;
    }
    // Without last frame's history nothing is known of the motion.
    const std::array<float, 2> unknown = draw(0);
    EXPECT_EQ(unknown[0], 4096.0f);
    EXPECT_EQ(unknown[1], 4096.0f);

    for (Orvane::Buffer* made_buffer : {&vertices, &last, &kept, &packet}) {
        memory().Destroy(*made_buffer);
    }
    for (Orvane::Pipeline& pipeline : made) {
        Orvane::Pipeline::Destroy(device(), pipeline);
    }
    device().device.destroyDescriptorSetLayout(empty, nullptr, d);
}

} // namespace
