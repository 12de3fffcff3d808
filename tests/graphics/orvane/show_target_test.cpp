// The scene's picture shown in the window: the look pass's scene colour drawn into a target of
// the swapchain's format at the largest centred 16:9 rectangle, the rest left as cleared.
#include <array>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/interface.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/textures.h"

namespace {

using namespace Orvane;

// The base fixture supplies the device, the memory allocator and RunCommands, so this type only
// gives the tests their name.
class ShowTargetTest : public ::Test::GpuTest {};

TEST_F(ShowTargetTest, ThePictureFillsTheLargestCentredSixteenByNine) {
    ASSERT_TRUE(Ui::Start(device(), memory()));
    // The look's sky draws through the texture set.
    if (!Textures::Set()) {
        ASSERT_TRUE(Textures::Start(device(), memory())) << Logged();
    }
    ASSERT_TRUE(Look::Start(device(), memory()));
    // 64 x 36 is itself 16:9, so the picture keeps its shape when scaled and only the window's
    // shape makes bars.
    ASSERT_TRUE(Look::Resize({64, 36}, {64, 36}, vk::Format::eR8G8B8A8Unorm, {}));
    // The pipeline's colour format has to be that of the attachment it draws into, so this matches
    // the format of the targets made below.
    ASSERT_TRUE(Ui::Build(vk::Format::eR8G8B8A8Unorm, 0.0f));
    const auto& d = device().dispatch;
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    using L = vk::ImageLayout;
    const auto color = vk::ImageAspectFlagBits::eColor;
    // The scene colour cleared by a rendering, as the light pass does.
    RunCommands([&](vk::CommandBuffer cmd) {
        // Starting from eUndefined drops whatever the image held, which is fine because the
        // rendering clears all of it.
        ImageBarrier(device(), cmd, Look::SceneColorImage(), L::eUndefined,
                     L::eColorAttachmentOptimal, S::eNone, A::eNone, S::eColorAttachmentOutput,
                     A::eColorAttachmentWrite, color);
        const vk::RenderingAttachmentInfo scene{
            Look::SceneColorView(), L::eColorAttachmentOptimal, {}, {}, {},
            vk::AttachmentLoadOp::eClear, vk::AttachmentStoreOp::eStore,
            vk::ClearColorValue{std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}}};
        // Nothing is drawn between begin and end: the clear load operation alone fills the image.
        cmd.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, Look::SceneColorExtent()}, 1,
                                             0, scene},
                           d);
        cmd.endRendering(d);
        // ShowTarget samples this image in a fragment shader, so the clear has to be finished and
        // visible there and the layout has to allow reading. One transition serves all the cases,
        // since none writes the image again.
        ImageBarrier(device(), cmd, Look::SceneColorImage(), L::eColorAttachmentOptimal,
                     L::eShaderReadOnlyOptimal, S::eColorAttachmentOutput,
                     A::eColorAttachmentWrite, S::eFragmentShader, A::eShaderSampledRead, color);
    });

    struct Case {
        vk::Extent2D window;
        // Points inside the picture, and in the bars beside or above and below it.
        std::array<std::uint32_t, 2> inside;
        // For a window that is 16:9 already there are no bars, and these are two more points
        // inside the picture.
        std::array<std::array<std::uint32_t, 2>, 2> bars;
    };
    const Case cases[] = {
        // 16:9 of 50 rows is 88.9 columns, from 55.6 to 144.4.
        {{200, 50}, {100, 25}, {{{50, 25}, {150, 25}}}},
        // 16:9 of 50 columns is 28.1 rows, from 86 to 114.
        {{50, 200}, {25, 100}, {{{25, 80}, {25, 120}}}},
        {{160, 90}, {1, 1}, {{{80, 45}, {158, 88}}}},
    };
    const Scene::Header header{};
    for (const Case& c : cases) {
        Image target = memory().CreateImage(
            vk::Format::eR8G8B8A8Unorm, c.window,
            vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferSrc,
            color, 1, 1, {}, {});
        // Four bytes a pixel with no padding between rows; the 64-bit first factor keeps the
        // product from being worked out in 32 bits.
        Buffer pixels = memory().CreateBuffer(std::uint64_t{c.window.width} * c.window.height * 4,
                                              vk::BufferUsageFlagBits::eTransferDst,
                                              Placement::Readback);
        ASSERT_TRUE(target.image && pixels.mapped);
        RunCommands([&](vk::CommandBuffer cmd) {
            ImageBarrier(device(), cmd, target.image, L::eUndefined, L::eColorAttachmentOptimal,
                         S::eNone, A::eNone, S::eColorAttachmentOutput,
                         A::eColorAttachmentWrite, color);
            // Opaque black is what the bars must still hold afterwards: a draw that strayed
            // outside the picture would change it.
            const vk::RenderingAttachmentInfo attachment{
                target.view, L::eColorAttachmentOptimal, {}, {}, {},
                vk::AttachmentLoadOp::eClear, vk::AttachmentStoreOp::eStore,
                vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 1}}};
            cmd.beginRendering(
                vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, c.window}, 1, 0, attachment}, d);
            // Recorded inside the open rendering, because ShowTarget draws into whatever
            // attachment the caller has begun.
            Ui::ShowTarget(cmd, header, c.window, 0);
            cmd.endRendering(d);
            ImageBarrier(device(), cmd, target.image, L::eColorAttachmentOptimal,
                         L::eTransferSrcOptimal, S::eColorAttachmentOutput,
                         A::eColorAttachmentWrite, S::eCopy, A::eTransferRead, color);
            // The zero row length and image height mean tightly packed rows, which the offsets in
            // the lambda below count on.
            const vk::BufferImageCopy copy{
                0, 0, 0, vk::ImageSubresourceLayers{color, 0, 0, 1}, {}, {c.window.width,
                                                                          c.window.height, 1}};
            cmd.copyImageToBuffer(target.image, L::eTransferSrcOptimal, pixels.buffer, copy, d);
        });
        const auto at = [&](std::array<std::uint32_t, 2> p) {
            std::array<std::uint8_t, 4> rgba;
            // Row times width plus column, times four: point (50, 25) of the 200 wide window is at
            // (25 * 200 + 50) * 4 = 20200.
            std::memcpy(rgba.data(), pixels.mapped + (std::size_t{p[1]} * c.window.width + p[0]) * 4,
                        4);
            return rgba;
        };
        const auto inside = at(c.inside);
        // The clear colour in 8 bits: 0.25 * 255 = 63.75, 0.5 * 255 = 127.5 and 0.75 * 255 =
        // 191.25. The tolerance of 2 takes up rounding and filtering.
        EXPECT_NEAR(inside[0], 64, 2) << c.window.width << "x" << c.window.height;
        EXPECT_NEAR(inside[1], 128, 2);
        EXPECT_NEAR(inside[2], 191, 2);
        // Cross-multiplied to stay in whole numbers: 160 * 9 and 90 * 16 are both 1440, while 200
        // * 9 = 1800 is not 50 * 16 = 800.
        if (c.window.width * 9 != c.window.height * 16) {
            for (const auto& bar : c.bars) {
                // Compared exactly, unlike the picture, since a cleared pixel goes through no
                // scaling.
                EXPECT_EQ(at(bar), (std::array<std::uint8_t, 4>{0, 0, 0, 255}))
                    << c.window.width << "x" << c.window.height << " at " << bar[0] << ","
                    << bar[1];
            }
        } else {
            for (const auto& point : c.bars) {
                EXPECT_NEAR(at(point)[2], 191, 2) << "a 16:9 window is covered whole";
            }
        }
        memory().DestroyImage(target);
        memory().Destroy(pixels);
    }
}

} // namespace
