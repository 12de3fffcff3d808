// The renderer's world pipelines on Mesa's software driver with the validation layer on: every
// shader variant makes a pipeline, and the history pipeline exists only when it is wanted.
#include <array>
#include <cstring>
#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "common/number_utils.h"
#include "gpu_fixture.h"
#include "graphics/orvane/meshes/mesh_geometry.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/world_pipelines.h"

namespace {

using Orvane::WorldPipelines::Index;

// Lends Build three set layouts and an array to fill, and gives everything back while the device
// still exists. The layouts only need the shape the pipelines expect, as no descriptor set is
// allocated and nothing is drawn here.
class WorldPipelinesTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Without a GPU nothing is made and the handles stay null. TearDown tests the same
        // condition, and the test itself then fails at its first assertion.
        if (gpu == nullptr) {
            return;
        }
        // Each Vulkan call gets the device's own function table as its last argument, so the calls
        // do not depend on a global dispatcher.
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
        // Sets 1 and 2 have the same shape but get a handle each, because TearDown destroys every
        // entry of the array once.
        layouts[1] = device().device.createDescriptorSetLayout({{}, image}, nullptr, d).value;
        layouts[2] = device().device.createDescriptorSetLayout({{}, image}, nullptr, d).value;
    }

    void TearDown() override {
        // TearDown also runs after a failed assertion, when pipelines of the current case may
        // still be alive. After a full run every entry has already been through Destroy in the
        // test's loop, so Destroy has to accept entries that are empty or were destroyed before.
        if (gpu != nullptr) {
            for (Orvane::Pipeline& pipeline : made) {
                Orvane::Pipeline::Destroy(device(), pipeline);
            }
            for (vk::DescriptorSetLayout layout : layouts) {
                device().device.destroyDescriptorSetLayout(layout, nullptr, device().dispatch);
            }
        }
        // The base fixture goes last, since the destruction above still needs its device.
        GpuTest::TearDown();
    }

    std::array<vk::DescriptorSetLayout, 3> layouts{};
    // Indexed by Index. A variant that was not wanted leaves its entry without a pipeline, and the
    // test counts on that.
    std::array<Orvane::Pipeline, Orvane::WorldPipelines::Count> made{};
};

TEST_F(WorldPipelinesTest, EveryVariantIsMadeAndTheHistoryOnlyWhenWanted) {
    ASSERT_NE(gpu, nullptr);
    // The expected value is the number of entries in the array that hold a pipeline after Build.
    struct Case {
        bool history;
        bool speedups;
        bool catcher;
        std::uint32_t catcher_bytes;
        std::size_t expected;
    };
    // The history alone changes the count: 8 pipelines without it and 9 with it, whatever the
    // speed-ups and the catcher are. The two cases with the catcher also ask for 128 push constant
    // bytes instead of 88.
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
        // A failed build ends the test here, so the counts below are taken from a complete set
        // only.
        ASSERT_TRUE(Orvane::WorldPipelines::Build(device(), choices, made)) << Logged();
        std::size_t count = 0;
        for (const Orvane::Pipeline& pipeline : made) {
            count += pipeline.pipeline ? 1 : 0;
        }
        EXPECT_EQ(count, c.expected);
        // Both the pipeline and its layout have to be missing when the history is not wanted. A
        // layout made without its pipeline would not show in the count above.
        EXPECT_EQ(static_cast<bool>(made[Index::VelocityHistory].pipeline), c.history);
        EXPECT_EQ(static_cast<bool>(made[Index::VelocityHistory].layout), c.history);
        // The next case builds into the same array, so the handles are destroyed first. Otherwise
        // they would be overwritten and the objects would outlive the device.
        for (Orvane::Pipeline& pipeline : made) {
            Orvane::Pipeline::Destroy(device(), pipeline);
        }
    }
}

} // namespace

namespace {

// World pipelines drawing a packet of one draw record over a small target, as the draw lists do.
class WorldDrawTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (gpu == nullptr) {
            return;
        }
        // The texture set belongs to the whole process and TearDown does not stop it, so a later
        // test finds it running and skips the start. If the start fails, the assertion leaves
        // SetUp, the test body is not run, and TearDown gets a null layout, which Vulkan lets it
        // destroy.
        if (!Orvane::Textures::Set()) {
            ASSERT_TRUE(Orvane::Textures::Start(device(), memory())) << Logged();
        }
        const auto& d = device().dispatch;
        // Layouts for the sets the shaders here do not read.
        empty = device().device.createDescriptorSetLayout({}, nullptr, d).value;
        // One block holds both kinds of record: the draw record at byte 0 and, as Draw sets the
        // addresses, the character records from byte 1024. Fields that no test writes stay zero.
        packet = Upload(2048);
        const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // Two 4x4 matrices of 64 bytes each fill bytes 0 to 127. As identities they read the same
        // by rows or by columns, and they let the positions of Cover reach clip space unchanged
        // with w = 1.
        std::memcpy(packet.mapped, identity.data(), 64);
        std::memcpy(packet.mapped + 64, identity.data(), 64);
    }

    void TearDown() override {
        if (gpu != nullptr) {
            // The packet is not destroyed by itself: it is a copy of the handles of the first
            // entry in this list, and a second Destroy would free the same memory twice.
            for (Orvane::Buffer& buffer : buffers) {
                memory().Destroy(buffer);
            }
            for (Orvane::Pipeline& pipeline : made) {
                Orvane::Pipeline::Destroy(device(), pipeline);
            }
            device().device.destroyDescriptorSetLayout(empty, nullptr, device().dispatch);
        }
        GpuTest::TearDown();
    }

    // Builds the whole set of pipelines and returns the one asked for. The reference points into
    // the fixture's array, and the next call destroys and refills that array, so a caller has to
    // finish drawing with one pipeline before making another.
    const Orvane::Pipeline& Make(Index index, bool speedups = false) {
        Orvane::WorldPipelines::Choices choices;
        choices.velocity_history = true;
        choices.speedups = speedups;
        choices.sets = {Orvane::Textures::SetLayout(), empty, empty};
        for (Orvane::Pipeline& pipeline : made) {
            Orvane::Pipeline::Destroy(device(), pipeline);
        }
        EXPECT_TRUE(Orvane::WorldPipelines::Build(device(), choices, made)) << Logged();
        return made[index];
    }

    // A zeroed buffer the shaders reach through its address.
    Orvane::Buffer& Upload(std::uint64_t size) {
        // The list is a deque because push_back leaves references to its earlier elements valid.
        // The tests hold several of these references at once, and a growing vector would leave
        // them dangling.
        buffers.push_back(memory().CreateBuffer(size, vk::BufferUsageFlagBits::eStorageBuffer,
                                                Orvane::Placement::Upload));
        std::memset(buffers.back().mapped, 0, size);
        return buffers.back();
    }

    // Writes a field of the packet at a byte offset. The type T alone decides how many bytes are
    // written, so calls with a literal name the type: at 168 a wider value would run into the
    // field at 172.
    template <typename T>
    void Put(std::uint64_t offset, const T& value) {
        std::memcpy(packet.mapped + offset, &value, sizeof(T));
    }

    // Draws `vertices` vertices of the packet's record 0 with the pipeline over a 4x4 target of
    // the format (16-bit float channels); the channels of pixel (1, 2).
    std::array<float, 4> Draw(const Orvane::Pipeline& pipeline, vk::Format format,
                              Orvane::Renderer::Constants constants, std::uint32_t vertices) {
        // The constants come by value, so the two packet addresses filled in below do not reach
        // the caller's copy. Images and readback live for one call, and each draw starts from
        // cleared attachments.
        const auto& d = device().dispatch;
        Orvane::Image target = memory().CreateImage(format, {4, 4},
                                                    vk::ImageUsageFlagBits::eColorAttachment |
                                                        vk::ImageUsageFlagBits::eTransferSrc,
                                                    vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        Orvane::Image depth = memory().CreateImage(vk::Format::eD32Sfloat, {4, 4},
                                                   vk::ImageUsageFlagBits::eDepthStencilAttachment,
                                                   vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        // 128 bytes hold 4 x 4 texels of 8 bytes, the four-channel format. The two-channel format
        // fills only the first 64.
        Orvane::Buffer readback = memory().CreateBuffer(128, vk::BufferUsageFlagBits::eTransferDst,
                                                        Orvane::Placement::Readback);
        constants.scene_draws = packet.address;
        constants.scene_characters = packet.address + 1024;
        // The readback is read as soon as this call returns, so the recorded work has to be
        // complete by then.
        RunCommands([&](vk::CommandBuffer commands) {
            using L = vk::ImageLayout;
            Orvane::ImageBarrier(device(), commands, target.image, Orvane::Use::Undefined(),
                                 Orvane::Use::ColorWrite);
            Orvane::ImageBarrier(device(), commands, depth.image, Orvane::Use::Undefined(),
                                 Orvane::Use::DepthWrite, vk::ImageAspectFlagBits::eDepth);
            // The clear to zero makes an undrawn pixel show: no test expects a channel near 0, so
            // a draw that covers nothing fails.
            const vk::RenderingAttachmentInfo colour{
                target.view,
                L::eColorAttachmentOptimal,
                {},
                {},
                {},
                vk::AttachmentLoadOp::eClear,
                vk::AttachmentStoreOp::eStore,
                vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 0}}};
            // Depth is cleared to 0, the far end of a reversed range. The cover lies at 0.5, which
            // passes where greater means nearer.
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
            commands.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
            const vk::DescriptorSet textures = Orvane::Textures::Set();
            // Only set 0 is bound. The pipeline layout also has sets 1 and 2, which may stay
            // unbound as long as the shaders do not use them.
            commands.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0,
                                        textures, {}, d);
            commands.setViewport(0, vk::Viewport{0, 0, 4, 4, 0, 1}, d);
            commands.setScissor(0, vk::Rect2D{{0, 0}, {4, 4}}, d);
            // The push has to lie inside the range the pipeline layout declares, and it has to
            // come after the layout's pipeline is chosen and before the draw.
            commands.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0,
                                   sizeof(constants), &constants, d);
            // No vertex buffer is bound: the shaders fetch vertices through the address in the
            // record. The callers draw 6 vertices, both windings of the cover, so one triangle
            // remains if a pipeline culls one face.
            commands.draw(vertices, 1, 0, 0, d);
            commands.endRendering(d);
            // The copy reads the image in the transfer source layout and must see the finished
            // colour writes, so this barrier stands between the two.
            Orvane::ImageBarrier(device(), commands, target.image, Orvane::Use::ColorWrite,
                                 Orvane::Use::CopySource);
            // A row length and an image height of 0 mean tightly packed rows, which the offset of
            // the pixel below relies on.
            const vk::BufferImageCopy copy{
                0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {4, 4, 1}};
            commands.copyImageToBuffer(target.image, L::eTransferSrcOptimal, readback.buffer, copy,
                                       d);
        });
        const std::size_t texel = vk::blockSize(format);
        std::array<std::uint16_t, 4> halves{};
        // Pixel (1, 2) is texel 4 * 2 + 1 = 9, which is byte 36 with 4-byte texels and byte 72
        // with 8-byte texels.
        std::memcpy(halves.data(), readback.mapped + texel * (4 * 2 + 1), texel);
        memory().Destroy(readback);
        memory().DestroyImage(target);
        memory().DestroyImage(depth);
        std::array<float, 4> pixel{};
        // A texel has one channel for every two bytes: 2 for the motion format and 4 for the
        // colour format. Channels the format lacks stay 0.
        for (std::size_t i = 0; i < texel / 2; ++i) {
            pixel[i] = Common::HalfToFloat(halves[i]);
        }
        return pixel;
    }

    vk::DescriptorSetLayout empty;
    // Owns every buffer that Upload makes, the packet's included, until TearDown.
    std::deque<Orvane::Buffer> buffers;
    Orvane::Buffer packet{};
    std::array<Orvane::Pipeline, Orvane::WorldPipelines::Count> made{};
};

// Two triangles in both windings over the whole target.
constexpr std::array<std::array<float, 3>, 6> Cover{
    {{-1, -1, 0.5f}, {3, -1, 0.5f}, {-1, 3, 0.5f}, {-1, -1, 0.5f}, {-1, 3, 0.5f}, {3, -1, 0.5f}}};

// The characters' motion: the history pipeline keeps this frame's clip positions (x, y and w,
// 12 bytes a vertex, as the clip history's halves are sized) and writes how far each fragment
// moved since the clip positions the last frame kept.
TEST_F(WorldDrawTest, MotionIsHalfTheClipDifferenceAndTheClipPositionsAreKept) {
    ASSERT_NE(gpu, nullptr);
    const Orvane::Pipeline& history = Make(Index::VelocityHistory);
    // Six vertices of three floats make 72 bytes.
    constexpr std::uint64_t Kept = 6 * 12;
    Orvane::Buffer& vertices = Upload(6 * 16);
    Orvane::Buffer& last = Upload(Kept);
    // What follows the six vertices' history belongs to other characters or the other half.
    Orvane::Buffer& kept = Upload(Kept + 64);
    // A pattern other than zero is needed past the history, because a stray write of zeros into a
    // zeroed buffer would go unseen.
    std::memset(kept.mapped + Kept, 0x5A, 64);
    for (std::size_t i = 0; i < 6; ++i) {
        std::memcpy(vertices.mapped + 16 * i, Cover[i].data(), 12);
        // The last frame's clip positions: a little to the left and down.
        const std::array<float, 3> before{Cover[i][0] - 0.2f, Cover[i][1] + 0.1f, 1.0f};
        std::memcpy(last.mapped + 12 * i, before.data(), 12);
    }
    Put(128, std::array<float, 4>{1, 1, 1, 1});
    Put(160, vertices.address);
    Put<std::uint32_t>(168, 16);
    Put<std::uint32_t>(172, 0x300);
    // The character record it names keeps its history at 0 in both frames.
    Put<std::uint32_t>(220, 1);

    Orvane::Renderer::Constants constants{};
    constants.clip_history = kept.address;
    constants.last_clip_history = last.address;
    constants.character_room = 1;
    // Each call draws again with the same buffers and changes only the valid flag. The lambda
    // holds the constants by reference, so the flag stays as the last call set it.
    const auto motion = [&](std::uint32_t last_valid) {
        constants.last_clip_valid = last_valid;
        const std::array<float, 4> pixel = Draw(history, vk::Format::eR16G16Sfloat, constants, 6);
        return std::array<float, 2>{pixel[0], pixel[1]};
    };
    // The vertices moved by 0.2 in x and -0.1 in y since the last frame, and half of that is 0.1
    // and -0.05. The tolerance is there because 16-bit floats cannot hold these values exactly.
    const std::array<float, 2> moved = motion(1);
    EXPECT_NEAR(moved[0], 0.1f, 1e-3f);
    EXPECT_NEAR(moved[1], -0.05f, 1e-3f);
    // Exact equality works here: the kept positions are 32-bit floats that went through identity
    // matrices only.
    for (std::size_t i = 0; i < 6; ++i) {
        std::array<float, 3> clip{};
        std::memcpy(clip.data(), kept.mapped + 12 * i, 12);
        EXPECT_EQ(clip, (std::array<float, 3>{Cover[i][0], Cover[i][1], 1.0f})) << i;
    }
    // An assertion instead of an expectation stops at the first changed byte, so one overrun does
    // not report up to 64 failures.
    for (std::uint64_t at = Kept; at < Kept + 64; ++at) {
        ASSERT_EQ(kept.mapped[at], 0x5A) << "written past the vertices' history at " << at;
    }
    // Without last frame's history nothing is known of the motion.
    EXPECT_EQ(motion(0), (std::array<float, 2>{4096.0f, 4096.0f}));
}

// Lit surfaces take their normals from the layout word, or straight from the compact standard
// layout with the speed-ups, and are fully lit facing the sun and half lit facing away.
TEST_F(WorldDrawTest, SurfacesAreLitByTheSunThroughTheirNormals) {
    ASSERT_NE(gpu, nullptr);
    // Vertices of the compact layout: position, a signed-byte normal at 12, 32 bytes apart.
    Orvane::Buffer& vertices = Upload(6 * 32);
    Orvane::Buffer& light = Upload(1024);
    const std::array<float, 3> toward{0, 0, 1};
    // The direction towards the sun sits at byte 576 of the light block. It points along +z, so
    // the sign of a normal's z decides between full and half light.
    std::memcpy(light.mapped + 576, toward.data(), 12);
    // The surface's colour. Its three channels differ, so swapped channels would fail too.
    Put(128, std::array<float, 4>{0.8f, 0.4f, 0.2f, 1.0f});
    Put(160, vertices.address);
    Put<std::uint32_t>(172, 0x300);
    Put<std::uint32_t>(208, 0x140C);
    Orvane::Renderer::Constants constants{};
    constants.light = light.address;
    // The facing is the z of a signed-byte normal, where 127 stands for 1 and -127 for -1. With
    // the speed-ups the stride word also carries its top bit, while the distance between vertices
    // stays 32 bytes.
    struct Case {
        std::int8_t facing;
        bool speedups;
        std::uint32_t stride;
        float light;
    };
    const Case cases[] = {
        {127, false, 32, 1.0f},
        {-127, false, 32, 0.5f},
        {127, true, 0x80000000u | 32, 1.0f},
        {-127, true, 0x80000000u | 32, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "facing " << int{c.facing} << ", speed-ups " << c.speedups);
        // All cases share one vertex buffer, so the normals are written again before each draw.
        for (std::size_t i = 0; i < 6; ++i) {
            std::memcpy(vertices.mapped + 32 * i, Cover[i].data(), 12);
            const std::array<std::int8_t, 4> normal{0, 0, c.facing, 0};
            std::memcpy(vertices.mapped + 32 * i + 12, normal.data(), 4);
        }
        Put(168, c.stride);
        // Built anew for each case, as the speed-ups are a choice of the build and not of the
        // draw.
        const Orvane::Pipeline& lit = Make(Index::CharacterColor, c.speedups);
        const std::array<float, 4> pixel = Draw(lit, vk::Format::eR16G16B16A16Sfloat, constants, 6);
        // Facing away, a red of 0.8 has to come back as 0.8 * 0.5 = 0.4. The tolerance covers the
        // rounding to 16-bit floats, whose steps near 0.8 are about 0.0005.
        EXPECT_NEAR(pixel[0], 0.8f * c.light, 2e-3f);
        EXPECT_NEAR(pixel[1], 0.4f * c.light, 2e-3f);
        EXPECT_NEAR(pixel[2], 0.2f * c.light, 2e-3f);
    }
}

// A record with bones is placed and turned by its vertices' bone rows: a bone that turns the
// normals away from the sun leaves the surfaces half lit, in both layouts.
TEST_F(WorldDrawTest, BonesTurnTheNormalsBeforeTheLight) {
    ASSERT_NE(gpu, nullptr);
    Orvane::Buffer& vertices = Upload(6 * 32);
    Orvane::Buffer& light = Upload(1024);
    // The first 96 bytes hold 16 bytes for each of the six vertices, and the last 48 hold one bone
    // as three rows of four floats.
    Orvane::Buffer& bones = Upload(6 * 16 + 48);
    const std::array<float, 3> toward{0, 0, 1};
    std::memcpy(light.mapped + 576, toward.data(), 12);
    for (std::size_t i = 0; i < 6; ++i) {
        std::memcpy(vertices.mapped + 32 * i, Cover[i].data(), 12);
        // The stored normals face the sun. If the bone were ignored, the pixel would come back
        // fully lit at 0.8, 0.4 and 0.2, so the test cannot pass without it.
        const std::array<std::int8_t, 4> normal{0, 0, 127, 0};
        std::memcpy(vertices.mapped + 32 * i + 12, normal.data(), 4);
        // The weights are four 16-bit floats, all of the weight on the first. The other 8 bytes of
        // each vertex's entry stay zero.
        const std::array<_Float16, 4> weights{1, 0, 0, 0};
        std::memcpy(bones.mapped + 16 * i, weights.data(), 8);
    }
    // z becomes 1 - z: the depth stays 0.5 and the normals face away.
    const std::array<float, 12> rows{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 1};
    std::memcpy(bones.mapped + 6 * 16, rows.data(), sizeof(rows));
    Put(128, std::array<float, 4>{0.8f, 0.4f, 0.2f, 1.0f});
    Put(160, vertices.address);
    Put<std::uint32_t>(172, 0x300);
    // The record has two addresses into the same buffer: the per-vertex entries at its start and
    // the bone rows 96 bytes further on.
    Put(184, bones.address);
    Put(192, bones.address + 6 * 16);
    Put<std::uint32_t>(200, 1);
    Put<std::uint32_t>(208, 0x140C);
    Orvane::Renderer::Constants constants{};
    constants.light = light.address;
    for (const bool speedups : {false, true}) {
        SCOPED_TRACE(testing::Message() << "speed-ups " << speedups);
        Put<std::uint32_t>(168, speedups ? 0x80000000u | 32 : 32);
        const Orvane::Pipeline& lit = Make(Index::CharacterColor, speedups);
        const std::array<float, 4> pixel = Draw(lit, vk::Format::eR16G16B16A16Sfloat, constants, 6);
        // Half of the colour 0.8, 0.4, 0.2, the same in both layouts.
        EXPECT_NEAR(pixel[0], 0.4f, 2e-3f);
        EXPECT_NEAR(pixel[1], 0.2f, 2e-3f);
        EXPECT_NEAR(pixel[2], 0.1f, 2e-3f);
    }
}

} // namespace
