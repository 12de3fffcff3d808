// Frame generation on the software driver: its start and images, the HDR pause, the HUD-less
// copy and each frame's interpolation through the portable FSR3 bridge, read back.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/upscalers/frame_generation.h"
#include "graphics/orvane/upscalers/upscaler.h"

namespace FrameGenerationGpuFile {

namespace {

using namespace Orvane;
using L = vk::ImageLayout;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;

constexpr vk::Extent2D Size{64, 36};
constexpr std::uint64_t Bytes = 4ull * 64 * 36;

class FrameGenerationGpu : public ::Test::GpuTest {
protected:
    void TearDown() override {
        FrameGenerationDetail::Stop();
        FrameGenerationDetail::UseDerivatives(std::nullopt);
        TearDownClock();
        Settings::Change([](Settings::Values& v) { v.frame_generation = false; });
        ::Test::GpuTest::TearDown();
    }

    void TearDownClock() {
        UpscalerDetail::UseClock(std::nullopt);
    }

    // Two frames' camera: near 0.1, far 1, a right angle of view, standing still, `gap_ms` apart
    // on the upscaler's clock.
    void Camera(std::int64_t gap_ms = 16) {
        std::vector<std::uint8_t> slot(16384);
        const std::array<float, 16> still{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const std::array<float, 4> terms{1.0f, 1.0f, -4.5f, 5.5f};
        std::memcpy(slot.data() + 12'352, still.data(), sizeof(still));
        std::memcpy(slot.data() + 12'416, terms.data(), sizeof(terms));
        UpscalerDetail::UseClock([this] { return clock_ns; });
        Upscaler::BeginFrame(slot.data());
        clock_ns += gap_ms * 1'000'000;
        Upscaler::BeginFrame(slot.data());
    }

    // The frame's motion vectors as the velocity pass leaves them for a still camera: zero, in
    // the general layout.
    void StillMotion(vk::CommandBuffer cmd, const Image& motion) {
        const auto color = vk::ImageAspectFlagBits::eColor;
        ImageBarrier(device(), cmd, motion.image, Use::Undefined(), Use::ClearTarget, color);
        const vk::ClearColorValue zero{std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}};
        const vk::ImageSubresourceRange whole{color, 0, 1, 0, 1};
        cmd.clearColorImage(motion.image, L::eTransferDstOptimal, &zero, 1, &whole,
                            device().dispatch);
        ImageBarrier(device(), cmd, motion.image, Use::ClearTarget,
                     Use::General(S::eComputeShader, A::eShaderRead), color);
    }

    std::int64_t clock_ns = 1'000'000'000;
};

TEST_F(FrameGenerationGpu, InterpolatesEachFrameShowsNoResetFrameAndPausesForHdr) {
    Settings::Change([](Settings::Values& v) {
        v.frame_generation = true;
        v.frame_generation_version = Settings::FrameGenerationVersion::Fsr_3_1_4;
        v.frame_rate = 30;
    });
    ASSERT_TRUE(FrameGeneration::Start(device(), memory(), Size, Size)) << Logged();
    ASSERT_TRUE(FrameGeneration::IsOn());
    EXPECT_TRUE(LoggedContains("Orvane frame generation: FSR 3.1.4 64x36 -> 64x36, made in "));

    // HDR pauses the generated pictures, each change logged once.
    EXPECT_FALSE(FrameGeneration::Presents(true));
    EXPECT_FALSE(FrameGeneration::Presents(true));
    EXPECT_TRUE(FrameGeneration::Presents(false));
    EXPECT_TRUE(FrameGeneration::Presents(false));
    EXPECT_EQ(LoggedCount("Orvane frame generation: paused, the window is HDR"), 1u);
    EXPECT_EQ(LoggedCount("Orvane frame generation: on, a generated frame before each of "
                          "the game's 30 fps at "),
              1u);

    using U = vk::ImageUsageFlagBits;
    Image picture =
        memory().CreateImage(vk::Format::eR8G8B8A8Unorm, Size,
                             U::eTransferSrc | U::eTransferDst | U::eSampled | U::eColorAttachment,
                             vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    Image depth =
        memory().CreateImage(vk::Format::eD32Sfloat, Size, U::eDepthStencilAttachment | U::eSampled,
                             vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
    Image motion = memory().CreateImage(vk::Format::eR16G16Sfloat, Size,
                                        U::eSampled | U::eStorage | U::eTransferDst,
                                        vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    Buffer staging =
        memory().CreateBuffer(Bytes, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
    Buffer readback =
        memory().CreateBuffer(Bytes, vk::BufferUsageFlagBits::eTransferDst, Placement::Readback);
    ASSERT_TRUE(picture.image && depth.image && motion.image && staging.mapped && readback.mapped);
    std::vector<std::uint8_t> pixels(Bytes);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>((i * 37) % 251);
    }
    std::memcpy(staging.mapped, pixels.data(), Bytes);
    const auto color = vk::ImageAspectFlagBits::eColor;
    const vk::BufferImageCopy whole{0, 0, 0, {color, 0, 0, 1}, {}, {Size.width, Size.height, 1}};
    RunCommands([&](vk::CommandBuffer cmd) {
        const auto& d = device().dispatch;
        ImageBarrier(device(), cmd, picture.image, Use::Undefined(), Use::CopyTarget, color);
        cmd.copyBufferToImage(staging.buffer, picture.image, L::eTransferDstOptimal, whole, d);
        ImageBarrier(device(), cmd, picture.image, Use::CopyTarget,
                     Use::Sampled(S::eFragmentShader), color);
        ImageBarrier(device(), cmd, depth.image, Use::Undefined(),
                     Use::DepthRead(S::eFragmentShader, A::eShaderSampledRead),
                     vk::ImageAspectFlagBits::eDepth);
        StillMotion(cmd, motion);
    });

    // One frame as the renderer records it: the HUD-less copy, then the interpolation, and the
    // interpolated picture read back.
    const auto frame = [&](std::uint64_t number, vk::Extent2D extent, bool fit,
                           std::int64_t gap_ms = 16) {
        Camera(gap_ms);
        bool shown = false;
        RunCommands([&](vk::CommandBuffer cmd) {
            FrameGeneration::RecordHudless(cmd, picture.image, extent);
            EXPECT_EQ(FrameGeneration::HudlessImage() != nullptr, extent == Size);
            shown = FrameGeneration::RecordFsr314(cmd, number, number - 2, depth.image,
                                                  motion.image, picture.image, extent, fit);
            EXPECT_EQ(FrameGeneration::HudlessImage(), nullptr);
            const Image* out = FrameGenerationDetail::InterpolatedImage();
            ImageBarrier(device(), cmd, out->image, Use::Sampled(S::eFragmentShader),
                         Use::CopySource, color);
            cmd.copyImageToBuffer(out->image, L::eTransferSrcOptimal, readback.buffer, whole,
                                  device().dispatch);
            ImageBarrier(device(), cmd, out->image, Use::CopySource,
                         Use::Sampled(S::eFragmentShader), color);
        });
        return shown;
    };
    const auto generated = [&] {
        return std::vector<std::uint8_t>(readback.mapped, readback.mapped + Bytes);
    };
    // The first interpolation after the contexts were made starts without history: not shown.
    EXPECT_FALSE(frame(3, Size, true));
    EXPECT_EQ(generated(), pixels);
    // A still picture interpolates to itself, with the frame's own depth and motion or without.
    EXPECT_TRUE(frame(4, Size, true));
    EXPECT_EQ(generated(), pixels);
    EXPECT_TRUE(frame(5, Size, false));
    EXPECT_EQ(generated(), pixels);
    EXPECT_TRUE(frame(6, Size, false));
    // A picture of another size has no HUD-less copy: nothing is interpolated, and the next
    // frame starts afresh.
    EXPECT_FALSE(frame(7, {32, 18}, true));
    EXPECT_FALSE(frame(8, Size, true));
    EXPECT_TRUE(frame(9, Size, true));
    // Frames paused for HDR start the next interpolation afresh.
    EXPECT_FALSE(FrameGeneration::Presents(true));
    EXPECT_FALSE(frame(10, Size, true));
    EXPECT_TRUE(FrameGeneration::Presents(false));
    EXPECT_EQ(LoggedCount("Orvane frame generation: on, a generated frame"), 2u);
    EXPECT_FALSE(LoggedContains("rejects the frame")) << Logged();
    EXPECT_FALSE(LoggedContains("failed (")) << Logged();

    // Frames without a frame time are refused and not shown, the flags logged once until they
    // change, even with good frames between.
    EXPECT_FALSE(frame(11, Size, true, 0));
    EXPECT_FALSE(frame(12, Size, true, 0));
    EXPECT_FALSE(frame(13, Size, true));
    EXPECT_TRUE(frame(14, Size, true));
    EXPECT_FALSE(frame(15, Size, true, 0));
    EXPECT_EQ(LoggedCount("Orvane frame generation: FSR 3.1.4 rejects the frame (0x200)"), 1u)
        << Logged();
    EXPECT_EQ(LoggedCount("rejects the frame"), 1u);

    memory().Destroy(staging);
    memory().Destroy(readback);
    for (Image* image : {&picture, &depth, &motion}) {
        memory().DestroyImage(*image);
    }
}

// lavapipe takes derivatives in compute shaders, so FSR 3.1.6 runs: the scene depth turned into
// 1 - depth by frame generation's own pass, the interpolation recorded through the bridge's
// back end, and each frame's imported images let go once the GPU has finished its frame.
TEST_F(FrameGenerationGpu, Fsr316TurnsTheDepthAndInterpolatesEachFrame) {
    Settings::Change([](Settings::Values& v) {
        v.frame_generation = true;
        v.frame_generation_version = Settings::FrameGenerationVersion::Fsr_3_1_6;
        v.frame_rate = 30;
    });
    // The shared device was made without frame generation; lavapipe offers the derivatives.
    FrameGenerationDetail::UseDerivatives(true);
    ASSERT_TRUE(FrameGeneration::Start(device(), memory(), Size, Size)) << Logged();
    ASSERT_TRUE(FrameGeneration::IsOn());
    ASSERT_TRUE(FrameGenerationDetail::Uses316()) << Logged();
    EXPECT_TRUE(LoggedContains("Orvane frame generation: FSR 3.1.6 64x36 -> 64x36, made in "))
        << Logged();
    EXPECT_FALSE(LoggedContains("was not made")) << Logged();
    EXPECT_TRUE(FrameGeneration::Presents(false));

    using U = vk::ImageUsageFlagBits;
    const auto color = vk::ImageAspectFlagBits::eColor;
    const auto depth_aspect = vk::ImageAspectFlagBits::eDepth;
    Image picture = memory().CreateImage(
        vk::Format::eR8G8B8A8Unorm, Size,
        U::eTransferSrc | U::eTransferDst | U::eSampled | U::eColorAttachment, color, 1, 1, {}, {});
    Image depth = memory().CreateImage(vk::Format::eD32Sfloat, Size,
                                       U::eDepthStencilAttachment | U::eSampled | U::eTransferDst,
                                       depth_aspect, 1, 1, {}, {});
    Image motion =
        memory().CreateImage(vk::Format::eR16G16Sfloat, Size,
                             U::eSampled | U::eStorage | U::eTransferDst, color, 1, 1, {}, {});
    Buffer staging =
        memory().CreateBuffer(Bytes, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
    Buffer readback =
        memory().CreateBuffer(Bytes, vk::BufferUsageFlagBits::eTransferDst, Placement::Readback);
    Buffer depth_readback =
        memory().CreateBuffer(Bytes, vk::BufferUsageFlagBits::eTransferDst, Placement::Readback);
    ASSERT_TRUE(picture.image && depth.image && motion.image && staging.mapped && readback.mapped &&
                depth_readback.mapped);
    FrameGeneration::Resize(Size, Size, depth.view);
    std::vector<std::uint8_t> pixels(Bytes);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>((i * 53) % 241);
    }
    std::memcpy(staging.mapped, pixels.data(), Bytes);
    const vk::BufferImageCopy whole{0, 0, 0, {color, 0, 0, 1}, {}, {Size.width, Size.height, 1}};
    // The scene depth: 0.25 on the left half, 1 (near) on the right.
    RunCommands([&](vk::CommandBuffer cmd) {
        const auto& d = device().dispatch;
        ImageBarrier(device(), cmd, picture.image, Use::Undefined(), Use::CopyTarget, color);
        cmd.copyBufferToImage(staging.buffer, picture.image, L::eTransferDstOptimal, whole, d);
        ImageBarrier(device(), cmd, picture.image, Use::CopyTarget,
                     Use::Sampled(S::eFragmentShader), color);
        ImageBarrier(device(), cmd, depth.image, Use::Undefined(), Use::ClearTarget, depth_aspect);
        cmd.clearDepthStencilImage(depth.image, L::eTransferDstOptimal,
                                   vk::ClearDepthStencilValue{0.25f, 0},
                                   vk::ImageSubresourceRange{depth_aspect, 0, 1, 0, 1}, d);
        ImageBarrier(device(), cmd, depth.image, Use::ClearTarget,
                     Use::DepthRead(S::eFragmentShader, A::eShaderSampledRead), depth_aspect);
        StillMotion(cmd, motion);
    });

    const auto frame = [&](std::uint64_t number, bool fit, std::int64_t gap_ms = 16) {
        Camera(gap_ms);
        bool shown = false;
        RunCommands([&](vk::CommandBuffer cmd) {
            FrameGeneration::RecordHudless(cmd, picture.image, Size);
            shown = FrameGeneration::RecordFsr314(cmd, number, number - 2, depth.image,
                                                  motion.image, picture.image, Size, fit);
            const Image* out = FrameGenerationDetail::InterpolatedImage();
            ImageBarrier(device(), cmd, out->image, Use::Sampled(S::eFragmentShader),
                         Use::CopySource, color);
            cmd.copyImageToBuffer(out->image, L::eTransferSrcOptimal, readback.buffer, whole,
                                  device().dispatch);
            ImageBarrier(device(), cmd, out->image, Use::CopySource,
                         Use::Sampled(S::eFragmentShader), color);
            if (fit) {
                const Image* turned = FrameGenerationDetail::ConvertedDepthImage();
                ImageBarrier(device(), cmd, turned->image, Use::Sampled(S::eComputeShader),
                             Use::CopySource, color);
                cmd.copyImageToBuffer(turned->image, L::eTransferSrcOptimal, depth_readback.buffer,
                                      whole, device().dispatch);
                ImageBarrier(device(), cmd, turned->image, Use::CopySource,
                             Use::Sampled(S::eComputeShader), color);
            }
        });
        return shown;
    };
    const auto generated = [&] {
        return std::vector<std::uint8_t>(readback.mapped, readback.mapped + Bytes);
    };
    // The run's first frame has no frame time: nothing is interpolated, and that is no failure.
    EXPECT_FALSE(frame(2, true, 0));
    EXPECT_FALSE(LoggedContains("failed (")) << Logged();
    // The first interpolation starts without history and is not shown.
    EXPECT_FALSE(frame(3, true));
    EXPECT_EQ(generated(), pixels);
    std::vector<float> turned(64 * 36);
    std::memcpy(turned.data(), depth_readback.mapped, turned.size() * sizeof(float));
    EXPECT_EQ(std::count(turned.begin(), turned.end(), 0.75f),
              static_cast<std::ptrdiff_t>(turned.size()));
    // A still picture interpolates to itself, with the frame's own depth and motion or with the
    // fallback ones (far depth 1 in this convention), frame after frame as earlier frames retire.
    for (std::uint64_t n = 4; n < 10; ++n) {
        EXPECT_TRUE(frame(n, n % 2 == 0)) << n;
        EXPECT_EQ(generated(), pixels) << n;
    }
    EXPECT_FALSE(LoggedContains("failed (")) << Logged();
    // A frame time the prepare refuses (a clock gone back) is a real failure, logged once until
    // the context is made again; the frame after it starts afresh.
    EXPECT_FALSE(frame(10, true, -16));
    EXPECT_FALSE(frame(11, true, -16));
    EXPECT_EQ(LoggedCount("Orvane frame generation: the prepare failed (-1)"), 1u) << Logged();
    EXPECT_EQ(LoggedCount("failed ("), 1u) << Logged();
    EXPECT_FALSE(frame(12, true));
    EXPECT_TRUE(frame(13, true));
    EXPECT_EQ(generated(), pixels);

    memory().Destroy(staging);
    memory().Destroy(readback);
    memory().Destroy(depth_readback);
    for (Image* image : {&picture, &depth, &motion}) {
        memory().DestroyImage(*image);
    }
}

TEST_F(FrameGenerationGpu, OffByTheSettingOrTheDeviceOrWithoutAContext) {
    Settings::Change([](Settings::Values& v) { v.frame_generation = false; });
    EXPECT_TRUE(FrameGeneration::Start(device(), memory(), Size, Size));
    EXPECT_FALSE(FrameGeneration::IsOn());
    EXPECT_FALSE(FrameGeneration::Presents(false));
    EXPECT_FALSE(LoggedContains("Orvane frame generation"));
    // A device without extended storage image formats cannot run it.
    Settings::Change([](Settings::Values& v) {
        v.frame_generation = true;
        v.frame_generation_version = Settings::FrameGenerationVersion::Fsr_3_1_4;
    });
    Device lacking = device();
    lacking.storage_image_extended_formats = false;
    EXPECT_FALSE(FrameGeneration::Start(lacking, memory(), Size, Size));
    EXPECT_FALSE(FrameGeneration::IsOn());
    EXPECT_TRUE(LoggedContains("Orvane frame generation: the GPU cannot run FSR 3.1's frame "
                               "generation; it stays off"));
    // A picture no image can have: the context is refused and frame generation stays off.
    EXPECT_TRUE(FrameGeneration::Start(device(), memory(), {70000, 70000}, {70000, 70000}));
    EXPECT_FALSE(FrameGeneration::IsOn());
    EXPECT_TRUE(LoggedContains("Orvane frame generation: the FSR 3.1.4 context was not made (-"))
        << Logged();
    // So is FSR 3.1.6's, before it makes anything; FSR 3.1.4 is tried after it.
    FrameGenerationDetail::Stop();
    Settings::Change([](Settings::Values& v) {
        v.frame_generation_version = Settings::FrameGenerationVersion::Fsr_3_1_6;
    });
    FrameGenerationDetail::UseDerivatives(true);
    EXPECT_TRUE(FrameGeneration::Start(device(), memory(), {70000, 70000}, {70000, 70000}));
    EXPECT_FALSE(FrameGeneration::IsOn());
    EXPECT_TRUE(LoggedContains("Orvane frame generation: the FSR 3.1.6 context was not made (-1); "
                               "FSR 3.1.4 runs"))
        << Logged();
    // A size that fits makes it.
    FrameGenerationDetail::Stop();
    EXPECT_TRUE(FrameGeneration::Start(device(), memory(), Size, Size));
    EXPECT_TRUE(FrameGeneration::IsOn());
}

} // namespace

} // namespace FrameGenerationGpuFile
