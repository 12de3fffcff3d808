/*
 * Drives the upscaler module on a Vulkan device and checks its pictures, its state and its log
 * lines. The base fixture builds a small ramp scene as colour, depth and motion images, hands them
 * to SGSR 2 directly or to the Upscaler functions, and compares what it reads back with values
 * computed on the CPU. Settings pick the kind and quality, so a test changes them before
 * Upscaler::Start; inputs are bound before Record, and BeginFrame moves the jitter, camera and
 * frame time on. Vendor kinds run against counting stubs, DLSS also against a fake NGX, and FSR
 * 3.1 through its bridge. The module's state lives outside the fixtures, so TearDown undoes what a
 * test set.
 */
#include "graphics/orvane/upscalers/upscaler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/upscalers/dlss_fake.h"
#include "graphics/orvane/upscalers/dlss_ngx.h"
#include "graphics/orvane/upscalers/sgsr2.h"

namespace UpscalerFile {

namespace {

using namespace Orvane;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
using U = vk::ImageUsageFlagBits;
using Vec4 = std::array<float, 4>;

// Output over Render is 1.5 in both axes, 48/32 and 27/18, which is also what the Quality setting
// gives for this output.
constexpr vk::Extent2D Render{32, 18};
// The odd height matters at Performance: 27/2 is 13.5 and the render height becomes 14, so tests
// ask RenderSize for the size instead of halving it themselves.
constexpr vk::Extent2D Output{48, 27};

// The cast rounds to the nearest 16-bit float; memcpy then takes its bit pattern without an
// aliasing violation. Values such as 0.5 survive the trip exactly, 0.001 does not, so a comparison
// has to use the rounded bits.
std::uint16_t Half(float value) {
    const auto h = static_cast<_Float16>(value);
    std::uint16_t bits;
    std::memcpy(&bits, &h, 2);
    return bits;
}

float FromHalf(std::uint16_t bits) {
    _Float16 h;
    std::memcpy(&h, &bits, 2);
    return static_cast<float>(h);
}

// The linear-to-sRGB curve, with negative input raised to 0 first so that pow is not handed a
// negative base. 0.5 becomes about 0.735, or 187.5 on a scale of 255.
float Srgb(float x) {
    x = std::max(x, 0.0f);
    return x < 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

// The test scene's colour at a render texel: a ramp in red and green over blue 0.5.
Vec4 SceneAt(std::uint32_t x, std::uint32_t y, vk::Extent2D extent) {
    // Dividing by the extent less one puts 0 on the first texel and exactly 1 on the last, so both
    // sides of the extent must be at least 2.
    return {static_cast<float>(x) / static_cast<float>(extent.width - 1),
            static_cast<float>(y) / static_cast<float>(extent.height - 1), 0.5f, 1.0f};
}

// The plain upscale of the scene at an output pixel: bilinear between the four render texels
// around it (clamped to the edge), in the range-compressed colour the upscaler filters in.
Vec4 PlainUpscale(std::uint32_t x, std::uint32_t y, vk::Extent2D render, vk::Extent2D output) {
    // Maps the centre of an output pixel into render texels, counted from texel centres. From 32
    // to 48 wide, pixel 0 lands at 0.5 * 32 / 48 - 0.5 = -0.167, so bx is -1 and fx is 0.833; the
    // clamp below turns both taps into texel 0 and the edge colour comes out unmixed.
    const float sx = (static_cast<float>(x) + 0.5f) * render.width / output.width - 0.5f;
    const float sy = (static_cast<float>(y) + 0.5f) * render.height / output.height - 0.5f;
    const auto bx = static_cast<int>(std::floor(sx));
    const auto by = static_cast<int>(std::floor(sy));
    const float fx = sx - static_cast<float>(bx);
    const float fy = sy - static_cast<float>(by);
    std::array<float, 3> mixed{};
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            const auto cx =
                static_cast<std::uint32_t>(std::clamp(bx + i, 0, int(render.width) - 1));
            const auto cy =
                static_cast<std::uint32_t>(std::clamp(by + j, 0, int(render.height) - 1));
            const Vec4 c = SceneAt(cx, cy, render);
            // Divides the colour by its largest channel plus one, which maps that channel m to m /
            // (m + 1). Bright texels then weigh less in the mix than they would in a linear
            // filter, so a plain linear bilinear gives slightly different numbers.
            const float scale = 1.0f / (std::max({c[0], c[1], c[2]}) + 1.0f);
            const float w = (i == 1 ? fx : 1.0f - fx) * (j == 1 ? fy : 1.0f - fy);
            for (int k = 0; k < 3; ++k) {
                mixed[k] += w * c[k] * scale;
            }
        }
    }
    // Undoes the compression after mixing. A flat colour with maximum 1 is compressed to 0.5 and
    // multiplied by 1 / (1 - 0.5) = 2 again; the constant sits just above 1 so the divisor stays
    // positive even where the mixed maximum reaches 1.
    const float expand = 1.0f / (1.0000152587890625f - std::max({mixed[0], mixed[1], mixed[2]}));
    return {mixed[0] * expand, mixed[1] * expand, mixed[2] * expand, 1.0f};
}

// Owns the images a test makes and holds pointers to the current inputs. The usual order is Start,
// MakeInputs, BindInputs and BindColor, then Record inside RunCommands; the tests that call Sgsr2
// directly pass the views through FrameInto instead.
class UpscalerGpu : public Test::GpuTest {
protected:
    // Gives each test the same starting settings: SGSR 2, Balanced, no sharpening, no frame
    // generation. Tests that change a single value rely on the others set here. Without a made GPU
    // it returns early and leaves the settings alone.
    void SetUp() override {
        GpuTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        ASSERT_TRUE(Settings::Change([](Settings::Values& v) {
            v.upscaler = Upscaler::Kind::Sgsr2;
            v.upscale_quality = Settings::UpscaleQuality::Balanced;
            v.upscale_sharpening = 0;
            v.frame_generation = false;
        }));
    }
    // Undoes the module's state while device() and memory() can still be used, so the base
    // TearDown comes last.
    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            // The images and the upscaler's resources must not be destroyed while submitted work
            // may still use them, hence the wait before the first release.
            static_cast<void>(device().device.waitIdle(device().dispatch));
            Upscaler::TurnOff("the test ends");
            Sgsr2::Stop();
            UpscalerDetail::UseVendorParts(std::nullopt);
            // The clock, like the vendor parts, is set through a namespace function and would
            // otherwise stay replaced for the next test.
            UpscalerDetail::UseClock(std::nullopt);
            UpscalerDetail::Forget();
            for (Image& image : images) {
                memory().DestroyImage(image);
            }
        }
        GpuTest::TearDown();
    }

    // Adds both transfer usages to whatever the caller asks for, since CopyIn writes and Read
    // copies out through transfers. The fixture keeps ownership; the returned reference stays
    // valid when more images are made, because a deque does not move its elements on emplace_back.
    Image& Make(vk::Format format, vk::Extent2D extent, vk::ImageUsageFlags usage,
                vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
        Image& image = images.emplace_back(memory().CreateImage(
            format, extent, usage | U::eTransferDst | U::eTransferSrc, aspect, 1, 1, {}, {}));
        EXPECT_TRUE(image.image);
        return image;
    }

    // Fills the whole image from tightly packed bytes and leaves it in `layout`. `bytes` must hold
    // exactly one texel after another for the image's extent, with no row padding.
    void CopyIn(const Image& image, const std::vector<std::uint8_t>& bytes, L layout,
                vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
        Buffer staging = memory().CreateBuffer(bytes.size(), vk::BufferUsageFlagBits::eTransferSrc,
                                               Placement::Staging);
        // A fatal assertion in a helper returns from the helper alone; the test body carries on
        // after it.
        ASSERT_NE(staging.mapped, nullptr);
        std::memcpy(staging.mapped, bytes.data(), bytes.size());
        RunCommands([&](vk::CommandBuffer cmd) {
            // Starting from the undefined layout discards what the image held, which is fine
            // because the copy below covers its full extent.
            ImageBarrier(device(), cmd, image.image, Use::Undefined(S::eAllCommands),
                         Use::CopyTarget, aspect);
            // The zero row length and image height tell Vulkan that the rows in the buffer are
            // tightly packed.
            const vk::BufferImageCopy region{
                0,         0,
                0,         {aspect, 0, 0, 1},
                {0, 0, 0}, {image.extent.width, image.extent.height, 1}};
            cmd.copyBufferToImage(staging.buffer, image.image, L::eTransferDstOptimal, region,
                                  device().dispatch);
            ImageBarrier(device(), cmd, image.image, Use::CopyTarget,
                         ImageUse{layout, S::eAllCommands, A::eMemoryRead}, aspect);
        });
        // Freed straight after RunCommands, so this relies on the copy having finished by the time
        // that call returns. Read does the same with its readback buffer.
        memory().Destroy(staging);
    }

    // The image's bytes, copied out of `layout` and back into it.
    std::vector<std::uint8_t> Read(vk::Image image, vk::Extent2D extent, std::uint32_t texel_bytes,
                                   L layout) {
        // The braces widen the first factor, so the whole product is computed in 64 bits.
        const std::uint64_t size = std::uint64_t{texel_bytes} * extent.width * extent.height;
        Buffer out =
            memory().CreateBuffer(size, vk::BufferUsageFlagBits::eTransferDst, Placement::Readback);
        // ASSERT macros need a function that returns void, so this check is non-fatal.
        EXPECT_NE(out.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            // Waits for memory writes from all commands, so a caller need not say which stage
            // produced the image.
            ImageBarrier(device(), cmd, image, ImageUse{layout, S::eAllCommands, A::eMemoryWrite},
                         Use::CopySource);
            const vk::BufferImageCopy region{0,         0,
                                             0,         {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                             {0, 0, 0}, {extent.width, extent.height, 1}};
            cmd.copyImageToBuffer(image, L::eTransferSrcOptimal, out.buffer, region,
                                  device().dispatch);
            ImageBarrier(device(), cmd, image, Use::CopySource,
                         ImageUse{layout, S::eAllCommands, A::eMemoryRead});
        });
        std::vector<std::uint8_t> bytes(size);
        std::memcpy(bytes.data(), out.mapped, size);
        memory().Destroy(out);
        return bytes;
    }

    // Expects four 16-bit floats per texel, 8 bytes in all, and an image in the general layout.
    // The result is row by row, so pixel (x, y) is at y * width + x.
    std::vector<Vec4> ReadHalf4(vk::Image image, vk::Extent2D extent) {
        const std::vector<std::uint8_t> bytes = Read(image, extent, 8, L::eGeneral);
        std::vector<Vec4> texels(std::size_t{extent.width} * extent.height);
        for (std::size_t i = 0; i < texels.size(); ++i) {
            for (std::size_t c = 0; c < 4; ++c) {
                std::uint16_t bits;
                std::memcpy(&bits, bytes.data() + 8 * i + 2 * c, 2);
                texels[i][c] = FromHalf(bits);
            }
        }
        return texels;
    }

    // The scene's inputs at render size: the colour ramp, depth 0.5 and no motion.
    void MakeInputs(vk::Extent2D render, L depth_layout) {
        // Calling this again points color, depth and motion at new images. The earlier ones stay
        // in the deque until TearDown, so work that still refers to them is not disturbed.
        color = &Make(vk::Format::eR16G16B16A16Sfloat, render, U::eSampled);
        std::vector<std::uint8_t> bytes;
        // Low byte first, the order in which a little-endian host holds the 16-bit value that Half
        // returned.
        const auto put16 = [&bytes](std::uint16_t v) {
            bytes.push_back(static_cast<std::uint8_t>(v));
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        };
        for (std::uint32_t y = 0; y < render.height; ++y) {
            for (std::uint32_t x = 0; x < render.width; ++x) {
                for (const float c : SceneAt(x, y, render)) {
                    put16(Half(c));
                }
            }
        }
        CopyIn(*color, bytes, L::eShaderReadOnlyOptimal);
        depth = &Make(vk::Format::eD32Sfloat, render, U::eSampled | U::eDepthStencilAttachment,
                      vk::ImageAspectFlagBits::eDepth);
        std::vector<std::uint8_t> depths(4ull * render.width * render.height);
        for (std::size_t i = 0; i < depths.size() / 4; ++i) {
            // Depth rises from left to right and is the same in each row: at width 32, column 0
            // holds 0.25 and column 31 holds 0.25 + 0.5 * 31 / 32 = 0.734. The slope makes a
            // flipped copy differ from a plain one, which a constant 0.5 would not.
            const float d = 0.25f + 0.5f * static_cast<float>(i % render.width) / render.width;
            std::memcpy(depths.data() + 4 * i, &d, 4);
        }
        // Kept so that a test can compare the upscaler's depth copy with what was uploaded, bit
        // for bit.
        depth_values = depths;
        CopyIn(*depth, depths, depth_layout, vk::ImageAspectFlagBits::eDepth);
        motion = &Make(vk::Format::eR16G16Sfloat, render, U::eSampled);
        std::vector<std::uint8_t> zero(4ull * render.width * render.height);
        for (std::size_t i = 0; i < zero.size() / 4; ++i) {
            // Two small patterns with periods 7 and 5, stored as half floats, so that neighbouring
            // texels differ and a shifted or swapped copy would show.
            const std::uint16_t mx = Half(0.001f * static_cast<float>(i % 7));
            const std::uint16_t my = Half(-0.002f * static_cast<float>(i % 5));
            std::memcpy(zero.data() + 4 * i, &mx, 2);
            std::memcpy(zero.data() + 4 * i + 2, &my, 2);
        }
        // Saved before the buffer is zeroed. With still_motion set the image receives zeros, so
        // motion_values describes the image's contents only when still_motion is false.
        motion_values = zero;
        std::fill(zero.begin(), zero.end(), 0);
        CopyIn(*motion, still_motion ? zero : motion_values, L::eGeneral);
    }

    // Makes a target in the general layout without writing to it, so its contents are undefined
    // until something is recorded into it. A test that must notice unwritten pixels has to clear
    // its picture itself.
    Image& Destination(vk::Format format, vk::Extent2D extent) {
        Image& image = Make(format, extent, U::eColorAttachment);
        RunCommands([&](vk::CommandBuffer cmd) {
            ImageBarrier(device(), cmd, image.image, Use::Undefined(S::eAllCommands),
                         Use::General(S::eAllCommands, A::eMemoryWrite));
        });
        return image;
    }

    // Needs MakeInputs first, as it reads the three input pointers. Reset and jitter keep their
    // defaults and are left for the caller to set.
    Sgsr2::Frame FrameInto(const Image& destination, bool into_target, vk::Extent2D render,
                           vk::Extent2D output) {
        Sgsr2::Frame frame;
        frame.depth = depth->view;
        frame.motion = motion->view;
        frame.color = color->view;
        frame.destination = destination.view;
        frame.into_target = into_target;
        frame.render = render;
        frame.output = output;
        frame.vertical_angle = 1.0f;
        return frame;
    }

    // FSR 3.1 without sharpening on a device that reports the Turnip driver, with the scene's
    // inputs bound.
    void StartFsr31OnTurnip() {
        // The assertions in this helper end the helper and not the test, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(Settings::Change([](Settings::Values& v) {
            v.upscaler = Upscaler::Kind::Fsr3;
            v.upscale_quality = Settings::UpscaleQuality::Performance;
            v.upscale_sharpening = 0;
        }));
        UpscalerDetail::UseVendorParts(std::nullopt);
        // The changed copy lives in a fixture member, not in a local, because the upscaler goes on
        // using it after this function returns.
        turnip = device();
        turnip.driver_id = 18;
        ASSERT_TRUE(Upscaler::Start(turnip, memory(), Output));
        ASSERT_TRUE(Upscaler::IsOn());
        MakeInputs(Upscaler::RenderSize(Output), L::eDepthStencilReadOnlyOptimal);
        Upscaler::BindInputs(depth->image, depth->view, motion->image, motion->view);
        Upscaler::BindColor(color->image, color->view, 97);
    }

    // The upscaler keeps the device it starts on until it starts again.
    Device turnip;
    // A deque: the tests keep pointers to its images.
    std::deque<Image> images;
    // Non-owning pointers into `images`, null until MakeInputs has run.
    Image* color = nullptr;
    Image* depth = nullptr;
    Image* motion = nullptr;
    std::vector<std::uint8_t> depth_values;
    std::vector<std::uint8_t> motion_values;
    // Set to false before MakeInputs to upload the motion pattern instead of zeros.
    bool still_motion = true;
};

// Counts channels, not pixels, that differ from want(x, y) by more than the tolerance, so one bad
// pixel can add up to 4. The first four mismatches are reported with their place and values; the
// rest are only counted, which keeps a wholly wrong picture from flooding the log.
std::uint32_t Far(const std::vector<Vec4>& got, vk::Extent2D output, float tolerance,
                  const std::function<Vec4(std::uint32_t, std::uint32_t)>& want) {
    std::uint32_t far = 0;
    for (std::uint32_t y = 0; y < output.height; ++y) {
        for (std::uint32_t x = 0; x < output.width; ++x) {
            const Vec4 g = got[std::size_t{y} * output.width + x];
            const Vec4 w = want(x, y);
            for (std::size_t c = 0; c < 4; ++c) {
                if (std::abs(g[c] - w[c]) > tolerance) {
                    if (far++ < 4) {
                        ADD_FAILURE() << "at " << x << ", " << y << " channel " << c << ": " << g[c]
                                      << " for " << w[c];
                    }
                }
            }
        }
    }
    return far;
}

// Histories must be cleared on the first frame, on a requested reset and after a remake, and on no
// other frame. Stale history after a remake would blend pictures that do not belong together.
TEST_F(UpscalerGpu, Sgsr2ClearsItsHistoriesOnTheFirstFrameAndOnResets) {
    ASSERT_TRUE(Sgsr2::Start(device(), memory()));
    ASSERT_TRUE(Sgsr2::Make(Render, Output));
    ASSERT_TRUE(Sgsr2::Ready());
    MakeInputs(Render, L::eShaderReadOnlyOptimal);
    const Image& out = Destination(vk::Format::eR16G16B16A16Sfloat, Output);
    // Taking the counts also starts them afresh, so the first step sees its own draws and clears
    // and nothing earlier.
    Sgsr2Detail::TakeCounts();
    struct Step {
        // Whether the caller asks for a reset. The first step leaves it false and still expects
        // four clears, so the module has to find the first frame by itself.
        bool reset;
        bool remake;
        std::uint32_t clears;
        std::uint32_t reset_pushed;
    };
    std::uint32_t history = Sgsr2Detail::HistoryIndex();
    // Quiet steps stand between the clearing ones, so a clear that repeats on the following frame
    // would be caught too.
    for (const Step step :
         {Step{false, false, 4, 1}, Step{false, false, 0, 0}, Step{true, false, 4, 1},
          Step{false, false, 0, 0}, Step{false, true, 4, 1}}) {
        if (step.remake) {
            ASSERT_TRUE(Sgsr2::Make(Render, Output));
            EXPECT_FALSE(Sgsr2Detail::Cleared());
        }
        Sgsr2::Frame frame = FrameInto(out, false, Render, Output);
        frame.reset = step.reset;
        RunCommands([&](vk::CommandBuffer cmd) { Sgsr2::Record(cmd, frame); });
        const Sgsr2Detail::Counts counts = Sgsr2Detail::TakeCounts();
        EXPECT_EQ(counts.draws, 3u);
        EXPECT_EQ(counts.clears, step.clears);
        // The reset flag has to reach each of the three draws; a single pass left without it would
        // still read old history.
        EXPECT_EQ(counts.resets, (std::array<std::uint32_t, 3>{step.reset_pushed, step.reset_pushed,
                                                               step.reset_pushed}));
        // The index flips on each recorded frame, resets included. `history` is read before a
        // remake, so the remake itself must not move the index.
        EXPECT_EQ(Sgsr2Detail::HistoryIndex(), history ^ 1) << "the pairs ping-pong";
        history = Sgsr2Detail::HistoryIndex();
    }
}

// With its history reset, a frame has nothing to blend and must equal the CPU's bilinear result.
// The frames after it must stay at that picture although each samples the scene at a different
// offset.
TEST_F(UpscalerGpu, Sgsr2ResetFrameIsThePlainUpscaleAndAStillSceneConverges) {
    ASSERT_TRUE(Sgsr2::Start(device(), memory()));
    ASSERT_TRUE(Sgsr2::Make(Render, Output));
    MakeInputs(Render, L::eShaderReadOnlyOptimal);
    const Image& out = Destination(vk::Format::eR16G16B16A16Sfloat, Output);
    Sgsr2::Frame frame = FrameInto(out, false, Render, Output);
    frame.reset = true;
    RunCommands([&](vk::CommandBuffer cmd) { Sgsr2::Record(cmd, frame); });
    const auto plain = [](std::uint32_t x, std::uint32_t y) {
        return PlainUpscale(x, y, Render, Output);
    };
    EXPECT_EQ(Far(ReadHalf4(out.image, Output), Output, 0.01f, plain), 0u);

    // Jittered frames of the same still scene settle on it.
    frame.reset = false;
    // Records 32 jittered frames, n from 2 to 33, with points of the Halton sequence in bases 2
    // and 3.
    for (std::uint32_t n = 2; n < 34; ++n) {
        float hx = 0.0f;
        float hy = 0.0f;
        // Mirrors the base-2 digits of n behind the point. For n = 2 the digits 0 and 1 add 0/2 +
        // 1/4 = 0.25; base 3 below gives 2/3. Less one half that is a jitter of (-0.25, 0.167), in
        // render pixels.
        for (std::uint32_t v = n, f = 2; v > 0; v /= 2, f *= 2) {
            hx += static_cast<float>(v % 2) / static_cast<float>(f);
        }
        for (std::uint32_t v = n, f = 3; v > 0; v /= 3, f *= 3) {
            hy += static_cast<float>(v % 3) / static_cast<float>(f);
        }
        frame.jitter = {hx - 0.5f, hy - 0.5f};
        RunCommands([&](vk::CommandBuffer cmd) { Sgsr2::Record(cmd, frame); });
    }
    // The tolerance is three times that of the reset frame, since the accumulated picture settles
    // near the plain upscale and does not match it exactly.
    EXPECT_EQ(Far(ReadHalf4(out.image, Output), Output, 0.03f, plain), 0u);
}

// Covers the path that writes straight into an 8-bit picture, where the shader has to encode sRGB
// because the format is plain Unorm and converts nothing itself.
TEST_F(UpscalerGpu, Sgsr2IntoThePictureWritesSrgbWithAlphaOneAndNativeRunsAllPasses) {
    ASSERT_TRUE(Sgsr2::Start(device(), memory()));
    // The second round is native size: each output pixel then falls on a texel centre with both
    // fractions 0, so the expected picture is the ramp itself. The three draws must still run.
    for (const vk::Extent2D render : {Render, Output}) {
        SCOPED_TRACE(render.width);
        ASSERT_TRUE(Sgsr2::Make(render, Output));
        MakeInputs(render, L::eShaderReadOnlyOptimal);
        const Image& picture = Destination(vk::Format::eR8G8B8A8Unorm, Output);
        Sgsr2Detail::TakeCounts();
        const Sgsr2::Frame frame = FrameInto(picture, true, render, Output);
        RunCommands([&](vk::CommandBuffer cmd) { Sgsr2::Record(cmd, frame); });
        EXPECT_EQ(Sgsr2Detail::TakeCounts().draws, 3u);
        const std::vector<std::uint8_t> bytes = Read(picture.image, Output, 4, L::eGeneral);
        std::vector<Vec4> got(bytes.size() / 4);
        for (std::size_t i = 0; i < got.size(); ++i) {
            for (std::size_t c = 0; c < 4; ++c) {
                got[i][c] = static_cast<float>(bytes[4 * i + c]) / 255.0f;
            }
        }
        // sRGB is steep near black, where the packed colour's last bits show.
        EXPECT_EQ(Far(got, Output, 6.0f / 255.0f,
                      [&](std::uint32_t x, std::uint32_t y) {
                          const Vec4 linear = PlainUpscale(x, y, render, Output);
                          return Vec4{Srgb(linear[0]), Srgb(linear[1]), Srgb(linear[2]), 1.0f};
                      }),
                  0u);
    }
}

// A kind that cannot run here must leave the module as if no upscaler were chosen: full render
// size, no mip bias and no jitter.
TEST_F(UpscalerGpu, StartRefusesXessAndRunsTheGamesAntialiasing) {
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) { v.upscaler = Upscaler::Kind::Xess; }));
    // Start returns true although XeSS is refused. The result does not say that an upscaler runs;
    // IsOn does.
    ASSERT_TRUE(Upscaler::Start(device(), memory(), {1920, 1080}));
    EXPECT_TRUE(LoggedContains(
        "Orvane upscaler: XeSS is off: XeSS needs Windows; the game's antialiasing runs"));
    EXPECT_FALSE(Upscaler::IsOn());
    EXPECT_EQ(Upscaler::RenderSize({1920, 1080}), (vk::Extent2D{1920, 1080}));
    EXPECT_EQ(Upscaler::LodBias(), 0.0f);
    // Jitter is asked for and still absent. The origin at the bottom with a negative height flips
    // y, as the unjittered viewport does elsewhere.
    EXPECT_EQ(Upscaler::JitteredViewport({64, 36}, true),
              (vk::Viewport{0.0f, 36.0f, 64.0f, -36.0f, 0.0f, 1.0f}));
}

// Runs SGSR 2 through the public functions and checks who writes the final picture: the upscaler
// itself, or, when sharpening is on, a later step that reads its output.
TEST_F(UpscalerGpu, Sgsr2ThroughTheCoreDrawsThePictureUnlessSharpening) {
    ASSERT_TRUE(Settings::Change(
        [](Settings::Values& v) { v.upscale_quality = Settings::UpscaleQuality::Balanced; }));
    ASSERT_TRUE(Upscaler::Start(device(), memory(), {1920, 1080}));
    EXPECT_TRUE(LoggedContains("Orvane upscaler: SGSR 2 at 1.70x"));
    EXPECT_TRUE(LoggedContains("Orvane upscaler: SGSR 2 1129x635 -> 1920x1080, 24 jitter phases"));
    // 1920 / 1.7 = 1129.4 and 1080 / 1.7 = 635.3, each rounded to the nearest texel.
    EXPECT_EQ(Upscaler::RenderSize({1920, 1080}), (vk::Extent2D{1129, 635}));
    EXPECT_NEAR(Upscaler::LodBias(), std::log2(1.0f / 1.7f) - 1.0f, 1e-6f);

    const vk::Extent2D render = Upscaler::RenderSize(Output);
    // The output changes from 1920x1080 to the small test size here, so render must be worked out
    // for the new output before the resize.
    ASSERT_TRUE(Upscaler::Resize(render, Output));
    MakeInputs(render, L::eDepthStencilReadOnlyOptimal);
    Upscaler::BindInputs(depth->image, depth->view, motion->image, motion->view);
    Upscaler::BindColor(color->image, color->view, 97);
    const Image& picture = Destination(vk::Format::eR8G8B8A8Unorm, Output);
    // Zeroed, and long enough for the camera fields that other tests write at bytes 12352 to
    // 12431.
    std::vector<std::uint8_t> slot(13'000);
    for (const bool sharpening : {false, true}) {
        EXPECT_FALSE(Upscaler::SetSharpening(sharpening)) << "SGSR 2 is never remade for it";
        Upscaler::BeginFrame(slot.data());
        Sgsr2Detail::TakeCounts();
        // Starts as the opposite of what is expected, so the check fails if the lambda does not
        // run.
        bool wrote = !sharpening;
        RunCommands([&](vk::CommandBuffer cmd) {
            wrote = Upscaler::Record(cmd, picture.image, picture.view);
        });
        // True means that the picture already holds the result. With sharpening on, Record returns
        // false and leaves it untouched for the caller.
        EXPECT_EQ(wrote, !sharpening);
        EXPECT_EQ(Sgsr2Detail::TakeCounts().draws, 3u);
        // Recording a frame uses up the pending reset.
        EXPECT_FALSE(UpscalerDetail::ResetPending());
    }
}

// The phase count grows with the area ratio: 8 times the square of the scale, rounded up. Balanced
// gives 8 * 1.7 * 1.7 = 23.12, hence 24, and Ultra Performance 8 * 9 = 72. More phases are needed
// to cover an output pixel when fewer are rendered.
TEST_F(UpscalerGpu, RenderSizesPhasesAndLodBiasFollowTheQuality) {
    struct Case {
        Settings::UpscaleQuality quality;
        vk::Extent2D render;
        std::int32_t phases;
        float lod_bias;
    };
    using Q = Settings::UpscaleQuality;
    for (const Case c :
         {Case{Q::Native, {1920, 1080}, 8, -1.0f}, Case{Q::Quality, {1280, 720}, 18, -1.5849625f},
          Case{Q::Balanced, {1129, 635}, 24, -1.7655347f},
          Case{Q::Performance, {960, 540}, 32, -2.0f},
          Case{Q::UltraPerformance, {640, 360}, 72, -2.5849625f}}) {
        SCOPED_TRACE(static_cast<int>(c.quality));
        ASSERT_TRUE(Settings::Change([&c](Settings::Values& v) { v.upscale_quality = c.quality; }));
        ASSERT_TRUE(Upscaler::Start(device(), memory(), {1920, 1080}));
        EXPECT_EQ(Upscaler::RenderSize({1920, 1080}), c.render);
        EXPECT_EQ(UpscalerDetail::Phases(), c.phases);
        // The bias is log2(render / output) - 1, taken from the nominal scale. For Balanced, 1 /
        // 1.7 gives -1.76553, while the rounded width 1129 / 1920 would give about -1.76606 and
        // miss this tolerance.
        EXPECT_NEAR(Upscaler::LodBias(), c.lod_bias, 1e-5f);
        // Never 0 in either axis.
        EXPECT_EQ(Upscaler::RenderSize({1, 1}), (vk::Extent2D{1, 1}));
        Upscaler::TurnOff("the next quality");
    }
}

// What the seam of the vendor kinds saw.
struct VendorLog {
    // Incremented by the stubs' make, release and record, so a test can tell a kept context from a
    // remade one.
    std::uint32_t makes = 0;
    std::uint32_t releases = 0;
    std::uint32_t records = 0;
};

UpscalerDetail::VendorParts Vendor(VendorLog& log) {
    UpscalerDetail::VendorParts parts;
    parts.fsr3_supported = true;
    parts.dlss_ready = true;
    parts.make = [&log](std::uint32_t, vk::Extent2D, vk::Extent2D, vk::CommandPool,
                        vk::CommandBuffer) {
        ++log.makes;
        // An empty Made means success: no reason for a failure and no start-up commands waiting.
        return UpscalerDetail::VendorParts::Made{};
    };
    parts.release = [&log](std::uint32_t) { ++log.releases; };
    parts.record = [&log](std::uint32_t, vk::CommandBuffer, vk::Image, vk::ImageView, vk::Image) {
        ++log.records;
        return true;
    };
    return parts;
}

// DLSS whose make records (empty) start-up commands for the next resize.
UpscalerDetail::VendorParts DlssWithStartup(VendorLog& log, const Device& device) {
    // Takes the counting stubs and replaces only the make. It holds both `log` and `device` by
    // reference.
    UpscalerDetail::VendorParts parts = Vendor(log);
    parts.make = [&log, &device](std::uint32_t, vk::Extent2D, vk::Extent2D, vk::CommandPool,
                                 vk::CommandBuffer startup) {
        ++log.makes;
        const vk::CommandBufferBeginInfo begin{vk::CommandBufferUsageFlagBits::eOneTimeSubmit};
        // The buffer is begun and ended without a command in it, which leaves it ready for
        // submission at the next resize.
        EXPECT_EQ(startup.begin(&begin, device.dispatch), vk::Result::eSuccess);
        EXPECT_EQ(startup.end(device.dispatch), vk::Result::eSuccess);
        // No failure reason, and true for start-up commands that still have to be submitted.
        return UpscalerDetail::VendorParts::Made{{}, true};
    };
    return parts;
}

// Walks one upscaler through its life: refusal, a kept context, a remake, failure and start-up
// commands. The steps build on each other, and the counts in `log` run on until it is emptied.
TEST_F(UpscalerGpu, VendorKindsAreRefusedKeptRemadeAndTurnedOff) {
    VendorLog log;
    UpscalerDetail::VendorParts parts = Vendor(log);
    parts.fsr3_supported = false;
    // Without support Start must refuse the kind before a context is made; the later check that
    // makes is 1 confirms that this round added none.
    UpscalerDetail::UseVendorParts(parts);
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) {
        v.upscaler = Upscaler::Kind::Fsr3;
        v.upscale_quality = Settings::UpscaleQuality::Native;
    }));
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    EXPECT_TRUE(LoggedContains(
        "Orvane upscaler: the GPU cannot run FSR 3.1; the game's antialiasing runs"));
    EXPECT_FALSE(Upscaler::IsOn());

    parts.fsr3_supported = true;
    // A context that writes the finished picture itself. This is what makes a change of sharpening
    // call for a new context further down.
    parts.direct_output = true;
    UpscalerDetail::UseVendorParts(parts);
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    EXPECT_TRUE(Upscaler::IsOn());
    EXPECT_EQ(log.makes, 1u);
    EXPECT_EQ(UpscalerDetail::Phases(), 8) << "native";
    EXPECT_EQ(Upscaler::LodBias(), -1.0f);
    EXPECT_EQ(Upscaler::RenderSize(Output), Output);

    // The same sizes keep the context and reset its history and jitter.
    std::vector<std::uint8_t> slot(13'000);
    Upscaler::BeginFrame(slot.data());
    Upscaler::BeginFrame(slot.data());
    // Two frames moved the index from 0 to 2, so the 0 expected after the resize really is a
    // reset.
    EXPECT_EQ(UpscalerDetail::PhaseIndex(), 2);
    ASSERT_TRUE(Upscaler::Resize(Output, Output));
    EXPECT_EQ(log.makes, 1u);
    EXPECT_EQ(UpscalerDetail::PhaseIndex(), 0);
    EXPECT_TRUE(UpscalerDetail::ResetPending());

    // A direct-output context is remade when sharpening changes, at the next resize.
    EXPECT_FALSE(Upscaler::SetSharpening(false));
    // The return value says whether the next resize has to remake the context. Setting the value
    // it already has returns false, and setting a new one here returns true.
    EXPECT_TRUE(Upscaler::SetSharpening(true));
    ASSERT_TRUE(Upscaler::Resize(Output, Output));
    EXPECT_EQ(log.makes, 2u);
    EXPECT_EQ(log.releases, 1u);
    ASSERT_TRUE(Upscaler::Resize(Output, Output));
    // The remake is done once; a further resize at the same sizes keeps the new context.
    EXPECT_EQ(log.makes, 2u);

    // One line of a frame's failure between two resizes.
    Upscaler::LogFailureOnce("the dispatch failed (1)");
    Upscaler::LogFailureOnce("the dispatch failed (2)");
    // A resize lets the next failure be logged again. Message 2 fell before it and is dropped,
    // message 3 comes after it and appears.
    ASSERT_TRUE(Upscaler::Resize(Output, Output));
    Upscaler::LogFailureOnce("the dispatch failed (3)");
    EXPECT_TRUE(LoggedContains("Orvane upscaler: the dispatch failed (1)"));
    EXPECT_FALSE(LoggedContains("the dispatch failed (2)"));
    EXPECT_TRUE(LoggedContains("Orvane upscaler: the dispatch failed (3)"));

    // A context that cannot be made turns the upscaler off for good.
    parts.make = [](std::uint32_t, vk::Extent2D, vk::Extent2D, vk::CommandPool, vk::CommandBuffer) {
        return UpscalerDetail::VendorParts::Made{"the FSR 3.1 context was not made (-4)", false};
    };
    UpscalerDetail::UseVendorParts(parts);
    // The render size differs from the current one, which forces a make and so reaches the failing
    // stub. The resize itself still succeeds, and the caller goes on at full size.
    ASSERT_TRUE(Upscaler::Resize({32, 18}, Output));
    EXPECT_TRUE(LoggedContains("Orvane upscaler: the FSR 3.1 context was not made (-4); the "
                               "game's antialiasing runs"));
    EXPECT_FALSE(Upscaler::IsOn());
    EXPECT_EQ(Upscaler::RenderSize(Output), Output);

    // DLSS never jitters over fewer than 16 phases, not even at native size.
    UpscalerDetail::UseVendorParts(Vendor(log));
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) { v.upscaler = Upscaler::Kind::Dlss; }));
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    ASSERT_TRUE(Upscaler::IsOn());
    // At native size the usual 8 phases are raised to 16.
    EXPECT_EQ(UpscalerDetail::Phases(), 16);

    // Start-up commands recorded by the make run at the next resize, and DLSS stays on.
    log = {};
    UpscalerDetail::UseVendorParts(DlssWithStartup(log, device()));
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    EXPECT_TRUE(UpscalerDetail::StartupPending());
    ASSERT_TRUE(Upscaler::Resize(Output, Output));
    // The make happened in Start. The resize only submits what was recorded, so the count stays at
    // 1.
    EXPECT_EQ(log.makes, 1u);
    EXPECT_FALSE(UpscalerDetail::StartupPending());
    EXPECT_TRUE(Upscaler::IsOn());
    EXPECT_FALSE(LoggedContains("DLSS's start-up commands did not run"));
}

// Replaces vkQueueSubmit2 in a device's dispatch table, so the calling convention and parameters
// have to match that function exactly. Nothing is submitted.
VKAPI_ATTR VkResult VKAPI_CALL RefuseSubmit(VkQueue, std::uint32_t, const VkSubmitInfo2*, VkFence) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// Lets the submission go through and fails the wait for its fence.
VKAPI_ATTR VkResult VKAPI_CALL RefuseWait(VkDevice, std::uint32_t, const VkFence*, VkBool32,
                                          std::uint64_t) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// A global, because a plain function pointer cannot carry captured state. The test sets it to 0
// before each case.
std::uint32_t g_endless_waits = 0;

// Reports a timeout at once without waiting, so the test need not sit through the full waiting
// time.
VKAPI_ATTR VkResult VKAPI_CALL EndlessWait(VkDevice, std::uint32_t, const VkFence*, VkBool32,
                                           std::uint64_t) {
    ++g_endless_waits;
    return VK_TIMEOUT;
}

// Start-up commands that cannot be submitted, fail their wait or never finish turn DLSS off at
// the resize, which still succeeds: the frame goes on with the game's antialiasing.
TEST_F(UpscalerGpu, FailedDlssStartupTurnsTheUpscalerOffAndTheResizeSucceeds) {
    // One way for start-up to fail. Exactly one of the two pointers is set; a null pointer leaves
    // the real function in the table.
    struct Case {
        const char* what;
        PFN_vkQueueSubmit2 submit;
        PFN_vkWaitForFences wait;
    };
    const Case cases[]{{"the submission fails", &RefuseSubmit, nullptr},
                       {"the wait fails", nullptr, &RefuseWait},
                       {"the commands never finish", nullptr, &EndlessWait}};
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) {
        v.upscaler = Upscaler::Kind::Dlss;
        v.upscale_quality = Settings::UpscaleQuality::Native;
    }));
    // Taken by reference because the index of the case is later worked out from its address within
    // `cases`.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only this copy gets the failing function. device() stays intact for recording, reading
        // back and waiting.
        Device failing = device();
        if (c.submit != nullptr) {
            failing.dispatch.vkQueueSubmit2 = c.submit;
        }
        if (c.wait != nullptr) {
            failing.dispatch.vkWaitForFences = c.wait;
        }
        VendorLog log;
        UpscalerDetail::UseVendorParts(DlssWithStartup(log, device()));
        g_endless_waits = 0;
        ASSERT_TRUE(Upscaler::Start(failing, memory(), Output));
        ASSERT_TRUE(Upscaler::IsOn());
        ASSERT_TRUE(UpscalerDetail::StartupPending());

        EXPECT_TRUE(Upscaler::Resize(Output, Output));
        // Log lines pile up over the cases, so the n-th case expects n of them; the pointer
        // difference plus one gives 1, 2 and 3.
        EXPECT_EQ(LoggedCount("Orvane upscaler: DLSS's start-up commands did not run; the "
                              "game's antialiasing runs"),
                  static_cast<std::size_t>(&c - cases + 1));
        EXPECT_FALSE(Upscaler::IsOn());
        EXPECT_EQ(Upscaler::ActiveKind(), 0u);
        EXPECT_FALSE(UpscalerDetail::StartupPending());
        EXPECT_EQ(Upscaler::RenderSize(Output), Output);
        EXPECT_EQ(log.releases, 1u) << "the context went with it";
        if (c.wait == &EndlessWait) {
            // Twenty steps of 250 ms make a limit of 5 seconds for the start-up commands.
            EXPECT_EQ(g_endless_waits, 20u) << "twenty 250 ms steps, then it gives up";
        }
        // Off for the rest of the run: later resizes make nothing.
        EXPECT_TRUE(Upscaler::Resize({32, 18}, Output));
        EXPECT_EQ(log.makes, 1u);
        // In the two waiting cases the commands did reach the real queue, so the device must be
        // idle before the next case replaces what they used.
        static_cast<void>(device().device.waitIdle(device().dispatch));
    }
    // The upscaler keeps no pointer to the failing device.
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) { v.upscaler = Upscaler::Kind::Off; }));
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
}

TEST_F(UpscalerGpu, TheInputCopyFlipsDepthForFsr4Only) {
    // FSR 4's device features, as the device set-up records them on this GPU.
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) {
        v.upscaler = Upscaler::Kind::Fsr4;
        v.upscale_quality = Settings::UpscaleQuality::Performance;
    }));
    {
        // ExtendDevice gets a copy, so what it changes there does not reach the fixture's device.
        // No Vulkan device is made from `info`; the call is checked by what it leaves in the
        // structures.
        Device copy = device();
        VkPhysicalDeviceVulkan13Features v13{};
        v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
        VkPhysicalDeviceVulkan12Features v12{};
        v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        // The structures are linked features, v11, v12, v13 through pNext, and are also passed one
        // by one below, so the call can set fields in them directly.
        v12.pNext = &v13;
        VkPhysicalDeviceVulkan11Features v11{};
        v11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
        v11.pNext = &v12;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.pNext = &v11;
        // The one feature filled in beforehand; the others start at zero, and the checks below
        // compare with what the call has set.
        features.features.shaderStorageImageExtendedFormats =
            device().storage_image_extended_formats;
        const char* const names[] = {"VK_KHR_swapchain"};
        VkDeviceCreateInfo info{};
        info.enabledExtensionCount = 1;
        info.ppEnabledExtensionNames = names;
        Upscaler::ExtendDevice(device().instance, device().gpu, copy, info, features, v11, v12,
                               v13);
        ASSERT_GE(info.enabledExtensionCount, 1u);
        EXPECT_STREQ(info.ppEnabledExtensionNames[0], "VK_KHR_swapchain");
        // The caller's array has room for one name. To add more, the call points `info` at a list
        // of its own, which must still begin with the caller's entry.
        EXPECT_NE(info.ppEnabledExtensionNames, names) << "the module's own list";
        const std::array<std::uint8_t, 18> bytes = Upscaler::Fsr4Device();
        // The recorded bytes have to agree with the features that were really switched on: bytes
        // 15 and 16 with compute derivatives, 14 with writes without a format, 5 with the integer
        // dot product.
        EXPECT_EQ(bytes[15], Upscaler::HasComputeDerivatives() ? 1 : 0);
        EXPECT_EQ(bytes[16], bytes[15]);
        EXPECT_EQ(bytes[14], features.features.shaderStorageImageWriteWithoutFormat ? 1 : 0);
        EXPECT_EQ(bytes[5], v13.shaderIntegerDotProduct ? 1 : 0);
    }
    // The same scene goes through two kinds, one that wants the depth flipped and one that takes
    // it as it is. Stub vendor parts leave the copies as the input pass wrote them.
    for (const auto kind : {Upscaler::Kind::Fsr4, Upscaler::Kind::Dlss}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ASSERT_TRUE(Settings::Change([kind](Settings::Values& v) { v.upscaler = kind; }));
        VendorLog log;
        UpscalerDetail::UseVendorParts(Vendor(log));
        ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
        ASSERT_TRUE(Upscaler::IsOn()) << "this GPU has what FSR 4 needs";
        EXPECT_EQ(UpscalerDetail::Phases(), 32);
        const vk::Extent2D render = Upscaler::RenderSize(Output);
        // 48 / 2 = 24, and 27 / 2 = 13.5 becomes 14.
        EXPECT_EQ(render, (vk::Extent2D{24, 14}));
        // Zeros would match a copy that lost its motion, so the pattern is uploaded here.
        still_motion = false;
        MakeInputs(render, L::eDepthStencilReadOnlyOptimal);
        Upscaler::BindInputs(depth->image, depth->view, motion->image, motion->view);
        Upscaler::BindColor(color->image, color->view, 97);
        const Image& picture = Destination(vk::Format::eR8G8B8A8Unorm, Output);
        RunCommands([&](vk::CommandBuffer cmd) {
            // The stub reports success for both kinds, but only FSR 4 counts as having written the
            // picture; the DLSS result is left in the output image.
            EXPECT_EQ(Upscaler::Record(cmd, picture.image, picture.view),
                      kind == Upscaler::Kind::Fsr4);
        });
        EXPECT_EQ(log.records, 1u);
        // Index 0 is the colour copy, 1 the motion and 2 the depth.
        const std::array<vk::Image, 3> copies = UpscalerDetail::CopyImages();
        const std::vector<std::uint8_t> depths = Read(copies[2], render, 4, L::eGeneral);
        const std::vector<std::uint8_t> motions = Read(copies[1], render, 4, L::eGeneral);
        std::uint32_t wrong = 0;
        for (std::size_t i = 0; i < depths.size() / 4; ++i) {
            float got;
            float was;
            std::memcpy(&got, depths.data() + 4 * i, 4);
            std::memcpy(&was, depth_values.data() + 4 * i, 4);
            // Adds 1 for each texel that is not bit-exact. The first column was 0.25, so FSR 4
            // must see 0.75 and DLSS 0.25.
            wrong += got != (kind == Upscaler::Kind::Fsr4 ? 1.0f - was : was);
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(motions, motion_values);
        static_cast<void>(device().device.waitIdle(device().dispatch));
        Upscaler::TurnOff("next kind");
    }
}

// Drives BeginFrame with a hand-moved clock and a hand-written camera block, and checks when
// history is dropped, which frame time is reported and how bad camera values are treated.
TEST_F(UpscalerGpu, BeginFrameResetsOnGapsAndCutsAndJittersFromTheSecondPoint) {
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    ASSERT_TRUE(Upscaler::IsOn());
    std::int64_t now = 1'000'000'000;
    // The lambda reads `now` by reference, in nanoseconds, so adding to the variable moves the
    // time for the next BeginFrame.
    UpscalerDetail::UseClock([&now] { return now; });
    std::vector<std::uint8_t> slot(13'000);
    // A camera 0.1 to 100 away, 60 degrees tall, standing still.
    const auto camera = [&slot](float tx, float ty, float a, float b,
                                std::array<float, 16> motion) {
        // The block holds 16 floats of camera motion at byte 12352 and, right after them at 12416,
        // the two tangents and the two depth terms.
        std::memcpy(slot.data() + 12'352, motion.data(), 64);
        const std::array<float, 4> terms{tx, ty, a, b};
        std::memcpy(slot.data() + 12'416, terms.data(), 16);
    };
    const std::array<float, 16> still{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float near_plane = 0.1f;
    const float far_plane = 100.0f;
    // The terms are built so that b - a is 1 / near and a + b is 1 / far: a = -4.995 and b = 5.005
    // give 10 and 0.01.
    const float a = (1.0f / far_plane - 1.0f / near_plane) / 2.0f;
    const float b = (1.0f / far_plane + 1.0f / near_plane) / 2.0f;
    // The tangent of half the vertical angle; 0.5 stands for a full angle of 1 radian, which is
    // what vertical_angle must return.
    const float ty = std::tan(0.5f);
    camera(ty * 16.0f / 9.0f, ty, a, b, still);
    // Sets the phase index back to 0, so the next BeginFrame moves to index 1, the second Halton
    // point: (1/4 - 1/2, 2/3 - 1/2).
    ASSERT_TRUE(Upscaler::Resize(Upscaler::RenderSize(Output), Output));
    Upscaler::BeginFrame(slot.data());
    EXPECT_NEAR(Upscaler::Jitter()[0], -0.25f, 1e-6f);
    EXPECT_NEAR(Upscaler::Jitter()[1], 1.0f / 6.0f, 1e-6f);
    Upscaler::CameraValues info = Upscaler::CameraInfo();
    EXPECT_NEAR(info.near_plane, near_plane, 1e-5f);
    // Looser than the near plane, because 1 / far is the small difference of two terms near 5 and
    // loses digits when they are added.
    EXPECT_NEAR(info.far_plane, far_plane, 0.05f);
    EXPECT_NEAR(info.vertical_angle, 1.0f, 1e-5f);

    struct Step {
        const char* name;
        std::int64_t after_ms;
        std::array<float, 16> motion;
        float ty;
        bool reset;
        float frame_time;
    };
    std::array<float, 16> moved = still;
    // Changes the last element of the matrix from 1 to 31, which must count as a cut.
    moved[15] = 31.0f;
    // Turned 60 degrees about the view axis.
    std::array<float, 16> turned = still;
    // 0.5 is the cosine of 60 degrees. The off-diagonal elements stay 0, so the diagonal has to be
    // enough to detect the turn.
    turned[0] = turned[5] = 0.5f;
    // The steps run in order on one camera. A gap of exactly 100 ms still keeps history and 150 ms
    // drops it; the reported frame time stops at 200, as the 250 ms step shows. The last two steps
    // need the zoom before them, since its angle is the one they must keep.
    const std::vector<Step> steps{
        {"16 ms later", 16, still, ty, false, 16.0f},
        {"exactly 100 ms", 100, still, ty, false, 100.0f},
        {"150 ms later", 150, still, ty, true, 150.0f},
        {"250 ms later", 250, still, ty, true, 200.0f},
        {"moved 31", 16, moved, ty, true, 16.0f},
        {"turned", 16, turned, ty, true, 16.0f},
        {"zoomed", 16, still, std::tan(0.8f), true, 16.0f},
        {"a NaN tangent keeps the camera", 16, still, std::nanf(""), false, 16.0f},
        {"a zero tangent too", 16, still, 0.0f, false, 16.0f},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        now += step.after_ms * 1'000'000;
        // Only the vertical tangent varies between steps; the horizontal one and the depth terms
        // stay as they were.
        camera(ty * 16.0f / 9.0f, step.ty, a, b, step.motion);
        Upscaler::BeginFrame(slot.data());
        info = Upscaler::CameraInfo();
        // The flag is judged anew at each BeginFrame: it falls back to false after the zoom
        // although no frame was recorded in between.
        EXPECT_EQ(info.reset, step.reset);
        EXPECT_FLOAT_EQ(info.frame_time, step.frame_time);
        EXPECT_TRUE(std::isfinite(info.vertical_angle));
    }
    // Twice the 0.8 of the zoom step. Had the NaN or the zero been taken, this would be neither
    // finite nor 1.6.
    EXPECT_NEAR(info.vertical_angle, 1.6f, 1e-5f) << "the last good camera";
    // Depth terms that would divide by zero keep it too.
    camera(1.0f, 1.0f, 0.5f, 0.5f, still);
    Upscaler::BeginFrame(slot.data());
    EXPECT_NEAR(Upscaler::CameraInfo().vertical_angle, 1.6f, 1e-5f);

    const vk::Viewport viewport = Upscaler::JitteredViewport({64, 36}, true);
    const std::array<float, 2> jitter = Upscaler::Jitter();
    // The jitter is added to the viewport's origin in pixels, after the flip: x starts from 0 and
    // y from the height, 36.
    EXPECT_EQ(viewport, (vk::Viewport{jitter[0], 36.0f + jitter[1], 64.0f, -36.0f, 0.0f, 1.0f}));
    EXPECT_EQ(Upscaler::JitteredViewport({64, 36}, false),
              (vk::Viewport{0.0f, 36.0f, 64.0f, -36.0f, 0.0f, 1.0f}));

    // Off, the draws stand still at once, not from the next frame on: after a turn-off, and after
    // a start with the setting off.
    constexpr std::array<float, 2> Still{};
    // Makes sure that there was a jitter to lose; otherwise the check after TurnOff would prove
    // nothing.
    ASSERT_NE(jitter, Still);
    Upscaler::TurnOff("the test turns it off");
    EXPECT_EQ(Upscaler::Jitter(), Still);
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    ASSERT_TRUE(Upscaler::Resize(Upscaler::RenderSize(Output), Output));
    Upscaler::BeginFrame(slot.data());
    // The second start is given two frames so that the jitter is non-zero again before the setting
    // goes off.
    Upscaler::BeginFrame(slot.data());
    ASSERT_NE(Upscaler::Jitter(), Still);
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) { v.upscaler = Upscaler::Kind::Off; }));
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    EXPECT_EQ(Upscaler::Jitter(), Still);
}

// DLSS started with the device through the fake NGX, and the program's own vendor parts.
class UpscalerDlss : public UpscalerGpu {
protected:
    // Plays the device set-up in its real order: the fake is armed, the instance hook runs, then
    // the device hook, then OnDeviceCreated. DLSS is ready only at the end of that chain, and a
    // fatal failure here keeps the test body from running.
    void SetUp() override {
        UpscalerGpu::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        ASSERT_TRUE(Settings::Change([](Settings::Values& v) {
            v.upscaler = Upscaler::Kind::Dlss;
            v.upscale_quality = Settings::UpscaleQuality::Quality;
        }));
        fake.emplace(&device());
        // What the fake NGX answers when asked for sizes. The range from 1x1 to 48x27 admits the
        // render size of each quality at this output.
        fake->optimal = {{"OutWidth", 32},
                         {"OutHeight", 18},
                         {"DLSS.Get.Dynamic.Min.Render.Width", 1},
                         {"DLSS.Get.Dynamic.Min.Render.Height", 1},
                         {"DLSS.Get.Dynamic.Max.Render.Width", 48},
                         {"DLSS.Get.Dynamic.Max.Render.Height", 27}};
        ::Test::ArmDlss(*fake);
        // The device set-up reaches DLSS through the upscaler's hooks.
        UpscalerDetail::UseVendorParts(std::nullopt);
        // The hooks work on a copy, so the shared device keeps its own fields.
        Device copy = device();
        std::vector<const char*> instance{"VK_KHR_surface"};
        Upscaler::ExtendInstance(instance, VK_API_VERSION_1_3, copy);
        EXPECT_EQ(
            std::vector<std::string>(instance.begin(), instance.end()),
            (std::vector<std::string>{"VK_KHR_surface", "VK_KHR_get_physical_device_properties2"}));
        VkPhysicalDeviceVulkan13Features v13{};
        v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
        VkPhysicalDeviceVulkan12Features v12{};
        v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        v12.pNext = &v13;
        VkPhysicalDeviceVulkan11Features v11{};
        v11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
        v11.pNext = &v12;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.pNext = &v11;
        const char* const names[] = {"VK_KHR_swapchain"};
        VkDeviceCreateInfo info{};
        info.enabledExtensionCount = 1;
        info.ppEnabledExtensionNames = names;
        Upscaler::ExtendDevice(copy.instance, copy.gpu, copy, info, features, v11, v12, v13);
        // The caller already asks for the swapchain extension, and the extended list must name it
        // once: neither lost nor doubled.
        EXPECT_EQ(
            std::count_if(info.ppEnabledExtensionNames,
                          info.ppEnabledExtensionNames + info.enabledExtensionCount,
                          [](const char* n) { return std::string_view{n} == "VK_KHR_swapchain"; }),
            1);
        Upscaler::OnDeviceCreated(device());
        ASSERT_TRUE(Dlss::DlssReady()) << Dlss::DlssOffReason();
        UpscalerDetail::UseVendorParts(std::nullopt);
    }
    // DLSS is turned off while the fake is still armed, so that releasing the feature reaches the
    // fake. The fake itself is destroyed last, after the base TearDown has made its calls into the
    // upscaler.
    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            static_cast<void>(device().device.waitIdle(device().dispatch));
            Upscaler::TurnOff("the test ends");
            ::Test::DisarmDlss();
        }
        UpscalerGpu::TearDown();
        fake.reset();
    }
    // Optional because it needs the device, which exists only once the base SetUp has run.
    std::optional<::Test::FakeNgx> fake;
};

// The first half checks the mode given to NGX for each quality; the second half makes NGX's answer
// unusable in several ways and expects a reason in the log.
TEST_F(UpscalerDlss, TheQualityPicksTheModeAndARenderSizeOutsideTheRangeTurnsItOff) {
    using Q = Settings::UpscaleQuality;
    struct Mode {
        Q quality;
        std::int32_t value;
        const char* name;
        std::int32_t phases;
    };
    // `value` is the mode number passed to NGX and `phases` the jitter length. Native would come
    // to 8 phases and gets 16; the other qualities are above that already.
    for (const Mode m :
         {Mode{Q::Native, 5, "DLAA", 16}, Mode{Q::Quality, 2, "Quality", 18},
          Mode{Q::Balanced, 1, "Balanced", 24}, Mode{Q::Performance, 0, "Performance", 32},
          Mode{Q::UltraPerformance, 3, "Ultra Performance", 72}}) {
        SCOPED_TRACE(m.name);
        ASSERT_TRUE(Settings::Change([&m](Settings::Values& v) { v.upscale_quality = m.quality; }));
        ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
        ASSERT_TRUE(Upscaler::IsOn());
        // The mode has to be the same in the size query and in the creation, or the sizes would be
        // checked for another mode than the one made.
        EXPECT_EQ(fake->at_optimal.at("PerfQualityValue"), ::Test::FakeParameters::Value{m.value});
        EXPECT_EQ(fake->at_create.at("PerfQualityValue"), ::Test::FakeParameters::Value{m.value});
        EXPECT_EQ(fake->at_create.at("DLSS.Hint.Render.Preset.DLAA"),
                  ::Test::FakeParameters::Value{std::uint32_t{5}});
        const vk::Extent2D render = Upscaler::RenderSize(Output);
        EXPECT_TRUE(LoggedContains(fmt::format("QLN DLSS: feature made: {} {}x{} -> 48x27", m.name,
                                               render.width, render.height)));
        EXPECT_EQ(UpscalerDetail::Phases(), m.phases);
        // The start-up commands run at the next resize, and DLSS stays on.
        EXPECT_TRUE(UpscalerDetail::StartupPending());
        ASSERT_TRUE(Upscaler::Resize(render, Output));
        EXPECT_FALSE(UpscalerDetail::StartupPending());
        EXPECT_TRUE(Upscaler::IsOn());
        // The resize submitted start-up commands; they have to finish before TurnOff releases the
        // feature they belong to.
        static_cast<void>(device().device.waitIdle(device().dispatch));
        Upscaler::TurnOff("the next quality");
    }
    EXPECT_TRUE(LoggedContains("Orvane upscaler: DLSS runs preset E, the convolutional model"));
    EXPECT_FALSE(LoggedContains("DLSS's start-up commands did not run"));

    // What NGX offers for the output decides whether the render size may run.
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) { v.upscale_quality = Q::Quality; }));
    struct Offer {
        std::map<std::string, std::uint32_t> sizes;
        std::string reason;
    };
    // A bound that is missing from the answer falls back to the optimal size. The first offer has
    // a minimum of 40x20 and no maximum, so the range reads 40x20 to 32x18; in the second each
    // missing height becomes 18. The render size is 32x18 throughout. An optimal width of 0 means
    // that the mode is not offered.
    const std::vector<Offer> offers{
        {{{"OutWidth", 32},
          {"OutHeight", 18},
          {"DLSS.Get.Dynamic.Min.Render.Width", 40},
          {"DLSS.Get.Dynamic.Min.Render.Height", 20}},
         "DLSS Quality takes 40x20 to 32x18 for 48x27, not 32x18"},
        {{{"OutWidth", 32},
          {"OutHeight", 18},
          {"DLSS.Get.Dynamic.Min.Render.Width", 33},
          {"DLSS.Get.Dynamic.Max.Render.Width", 30}},
         "DLSS Quality takes 33x18 to 30x18 for 48x27, not 32x18"},
        {{{"OutWidth", 30}, {"OutHeight", 17}},
         "DLSS Quality takes 30x17 to 30x17 for 48x27, not 32x18"},
        {{{"OutWidth", 0}, {"OutHeight", 18}}, "DLSS Quality for 48x27: mode not available"},
    };
    for (const Offer& offer : offers) {
        SCOPED_TRACE(offer.reason);
        // Replaces the whole map, so no key from the offer before it is left over.
        fake->optimal = offer.sizes;
        ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
        EXPECT_FALSE(Upscaler::IsOn());
        EXPECT_TRUE(
            LoggedContains("Orvane upscaler: " + offer.reason + "; the game's antialiasing runs"));
    }
    // The sizes fit again, so Start gets past the range check and fails at the creation instead.
    fake->optimal = {{"OutWidth", 32}, {"OutHeight", 18}};
    fake->create_result = ::Test::FakeNgx::Refused;
    const std::uint32_t creates = fake->creates;
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    EXPECT_FALSE(Upscaler::IsOn());
    // One more attempt and no retry after the refusal.
    EXPECT_EQ(fake->creates, creates + 1);
    EXPECT_TRUE(LoggedContains("Orvane upscaler: DLSS: NGX did not make the feature: 0xBAD00005 "
                               "(fake refusal); the game's antialiasing runs"));
}

// Follows one DLSS frame from the bound inputs through the copies to the output image, and checks
// the parameters that NGX is given.
TEST_F(UpscalerDlss, TheCopiesAreEvaluatedIntoTheOutputImage) {
    ASSERT_TRUE(Settings::Change(
        [](Settings::Values& v) { v.upscale_quality = Settings::UpscaleQuality::Performance; }));
    // With no dynamic bounds given, 24x14 is both the smallest and the largest size allowed, so
    // the render size has to match exactly.
    fake->optimal = {{"OutWidth", 24}, {"OutHeight", 14}};
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    ASSERT_TRUE(Upscaler::IsOn());
    const vk::Extent2D render = Upscaler::RenderSize(Output);
    ASSERT_EQ(render, (vk::Extent2D{24, 14}));
    // Submits the start-up commands before the first frame is recorded.
    ASSERT_TRUE(Upscaler::Resize(render, Output));
    MakeInputs(render, L::eDepthStencilReadOnlyOptimal);
    Upscaler::BindInputs(depth->image, depth->view, motion->image, motion->view);
    Upscaler::BindColor(color->image, color->view, 97);
    const Image& picture = Destination(vk::Format::eR8G8B8A8Unorm, Output);
    std::vector<std::uint8_t> slot(13'000);
    Upscaler::BeginFrame(slot.data());
    RunCommands([&](vk::CommandBuffer cmd) {
        // False, as DLSS leaves its result in the output image and not in the picture.
        EXPECT_FALSE(Upscaler::Record(cmd, picture.image, picture.view));
    });
    ASSERT_EQ(fake->evaluations, 1u);
    const UpscalerDetail::Frame frame = UpscalerDetail::CurrentFrame();
    using V = ::Test::FakeParameters::Value;
    EXPECT_EQ(fake->at_evaluate.at("Reset"), V{std::int32_t{1}});
    // Half the render size, 24 / 2 = 12 and 14 / 2 = 7, with the sign of y turned over.
    EXPECT_EQ(fake->at_evaluate.at("MV.Scale.X"), V{12.0f});
    EXPECT_EQ(fake->at_evaluate.at("MV.Scale.Y"), V{-7.0f});
    EXPECT_EQ(fake->at_evaluate.at("Jitter.Offset.X"), V{Upscaler::Jitter()[0]});
    EXPECT_EQ(fake->at_evaluate.at("Jitter.Offset.Y"), V{Upscaler::Jitter()[1]});
    // NGX must be given the copies, not the images that were bound.
    EXPECT_EQ(fake->resources.at("Color").image, static_cast<VkImage>(frame.copies[0]));
    EXPECT_EQ(fake->resources.at("MotionVectors").image, static_cast<VkImage>(frame.copies[1]));
    EXPECT_EQ(fake->resources.at("Depth").image, static_cast<VkImage>(frame.copies[2]));
    EXPECT_EQ(fake->resources.at("Output").image, static_cast<VkImage>(frame.output_image));
    // The fake's bilinear upscale of the copied colour.
    const auto bilinear = [render](std::uint32_t x, std::uint32_t y) {
        // Clamping the sample point to the first and last texel has the same effect as clamping
        // the taps. Pixel 0 gives 0.5 / 48 * 24 - 0.5 = -0.25, which becomes 0.
        const float sx =
            std::clamp((x + 0.5f) / Output.width * render.width - 0.5f, 0.0f, render.width - 1.0f);
        const float sy = std::clamp((y + 0.5f) / Output.height * render.height - 0.5f, 0.0f,
                                    render.height - 1.0f);
        const Vec4 a = SceneAt(0, 0, render);
        // The difference between texel (0, 0) and (1, 1) is the ramp's step per texel, 1/23 in red
        // and 1/13 in green. This filter works on the plain colour, so PlainUpscale with its
        // compression does not fit here.
        const Vec4 b = SceneAt(1, 1, render);
        // The scene is a ramp, so its bilinear filter is the ramp at the point.
        return Vec4{a[0] + sx * (b[0] - a[0]), a[1] + sy * (b[1] - a[1]), 0.5f, 1.0f};
    };
    EXPECT_EQ(Far(ReadHalf4(frame.output_image, Output), Output, 0.01f, bilinear), 0u);

    // The reset goes with the first frame; a failed evaluation is logged once.
    fake->evaluate_result = ::Test::FakeNgx::Refused;
    for (int i = 0; i < 2; ++i) {
        Upscaler::BeginFrame(slot.data());
        RunCommands([&](vk::CommandBuffer cmd) {
            EXPECT_FALSE(Upscaler::Record(cmd, picture.image, picture.view));
        });
        // The first frame used up the reset, and a refused evaluation does not bring it back.
        EXPECT_EQ(fake->at_evaluate.at("Reset"), V{std::int32_t{0}});
    }
    EXPECT_EQ(LoggedCount("Orvane upscaler: DLSS: NGX rejected the evaluation: 0xBAD00005 "
                          "(fake refusal)"),
              1u);
}

// A camera 0.1 to 100 away, 60 degrees tall, standing still.
void StillCamera(std::vector<std::uint8_t>& slot) {
    // Writes the same block as the camera lambda of the BeginFrame test, with the same offsets.
    // `slot` must hold at least 12432 bytes.
    const std::array<float, 16> still{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float a = (1.0f / 100.0f - 1.0f / 0.1f) / 2.0f;
    const float b = (1.0f / 100.0f + 1.0f / 0.1f) / 2.0f;
    const float ty = std::tan(0.5f);
    const std::array<float, 4> terms{ty * 16.0f / 9.0f, ty, a, b};
    std::memcpy(slot.data() + 12'352, still.data(), 64);
    std::memcpy(slot.data() + 12'416, terms.data(), 16);
}

// Feeds the bridge first unusable frames and then a usable one. Record returns false in each case,
// since the result goes to the output image, so the log is what tells a refusal from a success.
TEST_F(UpscalerGpu, Fsr31RunsThroughTheBridgeAndLogsEachRejectionOnce) {
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) {
        v.upscaler = Upscaler::Kind::Fsr3;
        v.upscale_quality = Settings::UpscaleQuality::Performance;
    }));
    UpscalerDetail::UseVendorParts(std::nullopt);
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    ASSERT_TRUE(Upscaler::IsOn()) << "lavapipe runs the bridge's upscaler";
    const vk::Extent2D render = Upscaler::RenderSize(Output);
    MakeInputs(render, L::eDepthStencilReadOnlyOptimal);
    Upscaler::BindInputs(depth->image, depth->view, motion->image, motion->view);
    Upscaler::BindColor(color->image, color->view, 97);
    const Image& picture = Destination(vk::Format::eR8G8B8A8Unorm, Output);
    std::int64_t now = 1'000'000'000;
    // Time stands still until the test moves it, which is how the frame time of 0 is produced
    // below.
    UpscalerDetail::UseClock([&now] { return now; });
    std::vector<std::uint8_t> slot(13'000);
    const auto frame = [&] {
        RunCommands([&](vk::CommandBuffer cmd) {
            EXPECT_FALSE(Upscaler::Record(cmd, picture.image, picture.view));
        });
    };
    // No camera and no frame time yet: refused, once for the two frames.
    frame();
    frame();
    EXPECT_EQ(LoggedCount("Orvane upscaler: FSR 3.1 rejects the frame (0x"), 1u);
    // A camera, but still no time between the frames: another code, logged again.
    StillCamera(slot);
    Upscaler::BeginFrame(slot.data());
    Upscaler::BeginFrame(slot.data());
    frame();
    frame();
    EXPECT_EQ(LoggedCount("Orvane upscaler: FSR 3.1 rejects the frame (0x"), 2u);
    EXPECT_TRUE(LoggedContains("Orvane upscaler: FSR 3.1 rejects the frame (0x200)"));
    now += 16'000'000;
    Upscaler::BeginFrame(slot.data());
    frame();
    // Still 2 after the clock has moved by 16 ms, so this frame was accepted.
    EXPECT_EQ(LoggedCount("Orvane upscaler: FSR 3.1 rejects the frame (0x"), 2u);
    EXPECT_FALSE(LoggedContains("FSR 3.1 dispatch failed"));
    // The bridge's upscale wrote the output image: the middle of the picture holds the scene's.
    const std::vector<Vec4> out = ReadHalf4(UpscalerDetail::CurrentFrame().output_image, Output);
    // Pixel (24, 13) samples the 24x14 scene at (11.75, 6.5), where red is 11.75 / 23 = 0.51 and
    // green 6.5 / 13 = 0.5. Blue is 0.5 everywhere and gets the tighter tolerance.
    const Vec4 middle = out[std::size_t{Output.height / 2} * Output.width + Output.width / 2];
    EXPECT_NEAR(middle[0], 0.5f, 0.1f);
    EXPECT_NEAR(middle[1], 0.5f, 0.1f);
    EXPECT_NEAR(middle[2], 0.5f, 0.01f);
    EXPECT_FALSE(Upscaler::SetSharpening(true)) << "the bridge's own pass takes it per frame";
}

TEST_F(UpscalerGpu, Fsr31OnTurnipRunsItsOwnAccumulatePassIntoTheFinishedPicture) {
    if (!device().storage_image_extended_formats) {
        GTEST_SKIP() << "the replacement pass stores to an r8 image";
    }
    // Passes a fatal failure in the helper on to this test, which would otherwise go on with
    // inputs that were never made.
    ASSERT_NO_FATAL_FAILURE(StartFsr31OnTurnip());
    const vk::Extent2D render = Upscaler::RenderSize(Output);
    // The picture starts black, so an unwritten one shows.
    const Image& picture =
        Make(vk::Format::eR8G8B8A8Unorm, Output, U::eColorAttachment | U::eStorage);
    RunCommands([&](vk::CommandBuffer cmd) {
        ImageBarrier(device(), cmd, picture.image, Use::Undefined(S::eAllCommands),
                     Use::ClearTarget);
        // Alpha is cleared to 0 as well, so the later check for 255 finds each pixel that no pass
        // has written.
        cmd.clearColorImage(picture.image, L::eTransferDstOptimal,
                            vk::ClearColorValue{std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}},
                            vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
                            device().dispatch);
        ImageBarrier(device(), cmd, picture.image, Use::ClearTarget,
                     Use::General(S::eAllCommands, A::eMemoryRead | A::eMemoryWrite));
    });
    std::int64_t now = 1'000'000'000;
    UpscalerDetail::UseClock([&now] { return now; });
    std::vector<std::uint8_t> slot(13'000);
    StillCamera(slot);
    Upscaler::BeginFrame(slot.data());
    // Puts 16 ms between the first two frames, so that the first recorded one already has a frame
    // time and a camera.
    now += 16'000'000;
    Upscaler::BeginFrame(slot.data());
    for (int i = 0; i < 2; ++i) {
        RunCommands([&](vk::CommandBuffer cmd) {
            EXPECT_TRUE(Upscaler::Record(cmd, picture.image, picture.view)) << "into the picture";
        });
        now += 16'000'000;
        Upscaler::BeginFrame(slot.data());
    }
    EXPECT_FALSE(LoggedContains("FSR 3.1 rejects the frame"));
    EXPECT_FALSE(LoggedContains("FSR 3.1 dispatch failed"));
    // The finished picture: sRGB-encoded, alpha one, blue the scene's 0.5 everywhere and the
    // ramp's red rising across it.
    const std::vector<std::uint8_t> bytes = Read(picture.image, Output, 4, L::eGeneral);
    const float blue = 255.0f * Srgb(FromHalf(Half(0.5f)));
    std::uint32_t wrong = 0;
    for (std::size_t i = 0; i < bytes.size() / 4; ++i) {
        // Blue 0.5 encodes to 187.5, so with this tolerance the bytes 187 and 188 pass.
        if (std::abs(static_cast<float>(bytes[4 * i + 2]) - blue) > 1.0f ||
            bytes[4 * i + 3] != 255) {
            if (wrong++ < 4) {
                ADD_FAILURE() << "pixel " << i << ": blue " << int{bytes[4 * i + 2]} << ", alpha "
                              << int{bytes[4 * i + 3]};
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    // Undoes the sRGB encoding, so the ramp can be compared in linear values.
    const auto linear = [&](std::uint32_t x, std::uint32_t y, std::size_t c) {
        const float v = bytes[4 * (std::size_t{y} * Output.width + x) + c] / 255.0f;
        return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    const std::uint32_t mid_x = Output.width / 2;
    const std::uint32_t mid_y = Output.height / 2;
    EXPECT_NEAR(linear(mid_x, mid_y, 0), 0.5f, 0.1f);
    EXPECT_NEAR(linear(mid_x, mid_y, 1), 0.5f, 0.1f);
    // Pixels one in from each side should be near 0.01 and 0.99; the wide bounds leave room for
    // the filter and still fail on a flat or mirrored ramp.
    EXPECT_LT(linear(1, mid_y, 0), 0.15f);
    EXPECT_GT(linear(Output.width - 2, mid_y, 0), 0.85f);
}

// On this driver the accumulate pass writes the picture directly, which leaves no place for
// sharpening afterwards. Turning it on therefore needs a new context that writes to the output
// image.
TEST_F(UpscalerGpu, Fsr31OnTurnipWritesThePictureUntilSharpeningRemakesIt) {
    if (!device().storage_image_extended_formats) {
        GTEST_SKIP() << "the replacement pass stores to an r8 image";
    }
    ASSERT_NO_FATAL_FAILURE(StartFsr31OnTurnip());
    const vk::Extent2D render = Upscaler::RenderSize(Output);
    // The line logged for each context made, so counting it counts the contexts.
    const std::string made =
        fmt::format("Orvane upscaler: FSR 3.1 {}x{} -> 48x27", render.width, render.height);
    EXPECT_EQ(LoggedCount(made), 1u);
    const Image& picture = Destination(vk::Format::eR8G8B8A8Unorm, Output);
    RunCommands([&](vk::CommandBuffer cmd) {
        EXPECT_TRUE(Upscaler::Record(cmd, picture.image, picture.view)) << "into the picture";
    });
    EXPECT_FALSE(Upscaler::SetSharpening(false));
    EXPECT_TRUE(Upscaler::SetSharpening(true));
    ASSERT_TRUE(Upscaler::Resize(render, Output));
    EXPECT_EQ(LoggedCount(made), 2u) << "remade for the sharpening";
    RunCommands([&](vk::CommandBuffer cmd) {
        EXPECT_FALSE(Upscaler::Record(cmd, picture.image, picture.view)) << "into the output";
    });
    // Sharpening is already on after the remake, so no further one is asked for.
    EXPECT_FALSE(Upscaler::SetSharpening(true));
    // The other drivers build the bridge's own pass: no remake for the sharpening there.
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Output));
    EXPECT_FALSE(Upscaler::SetSharpening(false));
}

} // namespace

} // namespace UpscalerFile
