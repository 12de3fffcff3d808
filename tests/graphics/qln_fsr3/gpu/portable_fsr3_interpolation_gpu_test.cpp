/*
 * Runs the bridge's frame interpolation on the GPU over small noise pictures whose in-between
 * picture can be worked out on the CPU, and checks the return codes and messages of wrong calls.
 * The fixture owns the images and buffers. A frame goes from the staging buffer into the two input
 * images, through prepare and then dispatch with the same frame id, and from the output image into
 * the readback buffer. Each helper leaves the images in the layouts the next one names as its
 * starting point, so MakeImages must come before any of them, and DropImages after the context is
 * destroyed.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/qln_fsr3/gpu/counting_allocator.h"
#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/vulkan_shim.h"

namespace {

namespace Fsr3 = Orvane::PortableFsr3;
using L = vk::ImageLayout;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using Test::Counting;

// The output is exactly twice the render size in each direction. Depth and motion have the render
// size, the pictures the output size.
constexpr std::uint32_t RenderW = 32, RenderH = 20, OutW = 64, OutH = 40;
// Four bytes per pixel with no row padding: 4 * 64 * 40 = 10240 bytes. Every copy below relies on
// this tight layout.
constexpr std::uint64_t PictureBytes = 4ull * OutW * OutH;
constexpr vk::Format Rgba = vk::Format::eR8G8B8A8Unorm;
const vk::ImageUsageFlags PictureUsage =
    vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
    vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eColorAttachment;
// Storage lets the compute shader write the output, and the transfer source bit lets ReadOutput
// copy it out.
const vk::ImageUsageFlags OutputUsage = vk::ImageUsageFlagBits::eSampled |
                                        vk::ImageUsageFlagBits::eStorage |
                                        vk::ImageUsageFlagBits::eTransferSrc;

using Picture = std::vector<std::uint8_t>;

// The same seed gives the same bytes on every run, as the standard fixes the sequence of mt19937.
// Alpha is noise too, so the comparisons cover all four channels.
Picture Noise(std::uint32_t seed) {
    std::mt19937 random{seed};
    Picture p(PictureBytes);
    for (std::uint8_t& b : p) {
        b = static_cast<std::uint8_t>(random());
    }
    return p;
}

// The picture moved right by `dx` pixels, its left edge repeated.
Picture Shifted(const Picture& from, int dx) {
    // Each pixel is fetched from `dx` columns to its left. With dx = 2, column 5 takes column 3,
    // while columns 0, 1 and 2 all take column 0. The subtraction is done in signed integers,
    // since an unsigned 0 - 2 would wrap round instead of being clamped to 0.
    Picture p(PictureBytes);
    for (std::uint32_t y = 0; y < OutH; ++y) {
        for (std::uint32_t x = 0; x < OutW; ++x) {
            const int sx = std::clamp(static_cast<int>(x) - dx, 0, static_cast<int>(OutW) - 1);
            std::memcpy(&p[(y * OutW + x) * 4], &from[(y * OutW + sx) * 4], 4);
        }
    }
    return p;
}

// Holds what the tests share. MakeImages is called by the tests that record GPU work and not by
// SetUp, so the test of creation failures runs without images.
class PortableFsr3InterpolationGpu : public Test::GpuTest {
protected:
    void SetUp() override {
        ::Test::GpuTest::SetUp();
        // Filled after the base set-up, as it is built from the device the base class provides.
        backend = ::Test::BridgeBackend(device());
        // Filled by position: the structure's size, the flags, the largest render and output
        // sizes, then the source and output formats.
        context_desc = {sizeof(context_desc),
                        8,
                        RenderW,
                        RenderH,
                        OutW,
                        OutH,
                        static_cast<std::uint32_t>(Rgba),
                        static_cast<std::uint32_t>(Rgba)};
    }

    static Fsr3::Resource Describe(const Orvane::Image& image, vk::Format format, std::uint32_t w,
                                   std::uint32_t h, vk::ImageUsageFlags usage,
                                   std::uint32_t state) {
        return ::Test::DescribeImage(image, format, w, h, usage, state);
    }

    // The descriptions frame generation fills, for images in the states it hands them over in.
    Fsr3::InterpolationPrepareDesc Prepare(vk::CommandBuffer cmd, std::uint64_t frame) const {
        Fsr3::InterpolationPrepareDesc p =
            ::Test::FrameGenerationPrepare(cmd, RenderW, RenderH, frame);
        const vk::ImageUsageFlags sampled = vk::ImageUsageFlagBits::eSampled;
        p.depth = Describe(depth, vk::Format::eR32Sfloat, RenderW, RenderH, sampled,
                           Fsr3::StateComputeRead);
        // The state has to agree with the layout the image is really in: MakeImages leaves the
        // motion in the general layout and the depth in the shader-read one, hence the two
        // different states.
        p.motionVectors = Describe(motion, vk::Format::eR32Sfloat, RenderW, RenderH, sampled,
                                   Fsr3::StateGenericRead);
        return p;
    }

    // The HUD-less picture is described here just as it is for prepare, because a dispatch is
    // refused when its picture is not the prepared source.
    Fsr3::InterpolationDispatchDesc Dispatch(vk::CommandBuffer cmd, std::uint64_t frame,
                                             const Orvane::Image& present) const {
        Fsr3::InterpolationDispatchDesc d = ::Test::FrameGenerationDispatch(cmd, OutW, OutH, frame);
        d.presentColor = Describe(present, Rgba, OutW, OutH, PictureUsage, Fsr3::StateComputeRead);
        d.hudlessColor = Describe(hudless, Rgba, OutW, OutH, PictureUsage, Fsr3::StateComputeRead);
        d.output = Describe(output, Rgba, OutW, OutH, OutputUsage, Fsr3::StateUnorderedAccess);
        return d;
    }

    void MakeImages() {
        for (Orvane::Image* image : {&hudless, &present}) {
            *image = memory().CreateImage(Rgba, {OutW, OutH}, PictureUsage,
                                          vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        }
        output = memory().CreateImage(Rgba, {OutW, OutH}, OutputUsage,
                                      vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        for (Orvane::Image* image : {&depth, &motion}) {
            *image = memory().CreateImage(vk::Format::eR32Sfloat, {RenderW, RenderH},
                                          vk::ImageUsageFlagBits::eSampled |
                                              vk::ImageUsageFlagBits::eTransferDst,
                                          vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        }
        // Room for both input pictures of a frame, the HUD-less one at byte 0 and the present one
        // at byte 10240. The readback buffer holds a single picture.
        staging = memory().CreateBuffer(2 * PictureBytes, vk::BufferUsageFlagBits::eTransferSrc,
                                        Orvane::Placement::Staging);
        readback = memory().CreateBuffer(PictureBytes, vk::BufferUsageFlagBits::eTransferDst,
                                         Orvane::Placement::Readback);
        // A failure returns from here before any command is recorded, so no barrier names a
        // missing image.
        ASSERT_TRUE(hudless.image && present.image && output.image && depth.image && motion.image &&
                    staging.mapped && readback.mapped);
        RunCommands([&](vk::CommandBuffer cmd) {
            for (const Orvane::Image* image : {&hudless, &present}) {
                // The pictures hold nothing yet, but they must already be in the shader-read
                // layout, because Upload names it as the old layout from the first frame on.
                Orvane::ImageBarrier(
                    device(), cmd, image->image, Orvane::Use::Undefined(),
                    Orvane::ImageUse{L::eShaderReadOnlyOptimal, S::eComputeShader, A::eShaderRead});
            }
            // No motion, and one depth everywhere; the motion in the general layout, as the
            // renderer hands it over.
            const vk::ImageSubresourceRange whole{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
            for (const Orvane::Image* image : {&depth, &motion}) {
                // A clear needs the image in a transfer layout, so each image goes from undefined
                // to clear target, and after the clear to the layout it is handed over in.
                Orvane::ImageBarrier(device(), cmd, image->image, Orvane::Use::Undefined(),
                                     Orvane::Use::ClearTarget);
                const float value = image == &depth ? 0.5f : 0.0f;
                const vk::ClearColorValue clear{std::array<float, 4>{value, 0, 0, 0}};
                cmd.clearColorImage(image->image, L::eTransferDstOptimal, &clear, 1, &whole,
                                    device().dispatch);
                Orvane::ImageBarrier(
                    device(), cmd, image->image, Orvane::Use::ClearTarget,
                    Orvane::ImageUse{image == &depth ? L::eShaderReadOnlyOptimal : L::eGeneral,
                                     S::eComputeShader, A::eShaderRead});
            }
            // The general layout is what storage writes need, and what ReadOutput expects to find
            // and puts back.
            Orvane::ImageBarrier(device(), cmd, output.image, Orvane::Use::Undefined(),
                                 Orvane::Use::General(S::eComputeShader, A::eShaderWrite));
        });
    }

    // The context must be gone by now and the GPU done with these images.
    void DropImages() {
        memory().Destroy(staging);
        memory().Destroy(readback);
        for (Orvane::Image* image : {&hudless, &present, &output, &depth, &motion}) {
            memory().DestroyImage(*image);
        }
    }

    // Puts the HUD-less picture and the present picture in place, in the shader-read layout.
    void Upload(vk::CommandBuffer cmd, const Picture& without_hud, const Picture& with_hud) {
        // These copies happen while the commands are recorded, but the GPU reads the staging
        // buffer only when they run. A second Upload in the same command buffer would therefore
        // overwrite the first one's pictures.
        std::memcpy(staging.mapped, without_hud.data(), PictureBytes);
        std::memcpy(staging.mapped + PictureBytes, with_hud.data(), PictureBytes);
        const auto& dd = device().dispatch;
        std::uint64_t offset = 0;
        for (const Orvane::Image* image : {&hudless, &present}) {
            // The source scope covers all commands, as the last use may have been any read in the
            // frame before.
            Orvane::ImageBarrier(
                device(), cmd, image->image,
                Orvane::ImageUse{L::eShaderReadOnlyOptimal, S::eAllCommands, A::eMemoryRead},
                Orvane::Use::CopyTarget);
            // Zero for the row length and image height means tightly packed rows. The offset is 0
            // for the HUD-less picture and 10240 for the present one.
            const vk::BufferImageCopy whole{
                offset, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {OutW, OutH, 1}};
            cmd.copyBufferToImage(staging.buffer, image->image, L::eTransferDstOptimal, whole, dd);
            Orvane::ImageBarrier(
                device(), cmd, image->image, Orvane::Use::CopyTarget,
                Orvane::ImageUse{L::eShaderReadOnlyOptimal, S::eComputeShader, A::eShaderRead});
            offset += PictureBytes;
        }
    }

    void ReadOutput(vk::CommandBuffer cmd) {
        const auto& dd = device().dispatch;
        // The wide source scope waits for the bridge's writes whatever stage made them. The output
        // goes back to the general layout afterwards, so the next frame can write it again.
        Orvane::ImageBarrier(device(), cmd, output.image,
                             Orvane::Use::General(S::eAllCommands, A::eMemoryWrite),
                             Orvane::Use::CopySource);
        const vk::BufferImageCopy whole{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {OutW, OutH, 1}};
        cmd.copyImageToBuffer(output.image, L::eTransferSrcOptimal, readback.buffer, whole, dd);
        Orvane::ImageBarrier(device(), cmd, output.image, Orvane::Use::CopySource,
                             Orvane::Use::General(S::eComputeShader, A::eShaderWrite));
    }

    // One frame: prepare and dispatch of the pictures, and the output read back.
    std::int32_t Frame(Fsr3::InterpolationContext* context, std::uint64_t id,
                       const Picture& without_hud, const Picture& with_hud, bool reset,
                       Picture* got) {
        // Starts as 1, which is none of the codes expected here, so a recording that never ran
        // can't pass for success.
        std::int32_t result = 1;
        RunCommands([&](vk::CommandBuffer cmd) {
            Upload(cmd, without_hud, with_hud);
            Fsr3::InterpolationPrepareDesc p = Prepare(cmd, id);
            const Fsr3::Resource source =
                Describe(hudless, Rgba, OutW, OutH, PictureUsage, Fsr3::StateComputeRead);
            result = Fsr3::PrepareInterpolation(context, &p, &source);
            // If prepare fails, its code is what the caller gets and no dispatch is recorded.
            if (result == 0) {
                Fsr3::InterpolationDispatchDesc d = Dispatch(cmd, id, present);
                d.reset = reset ? 1 : 0;
                result = Fsr3::DispatchInterpolation(context, &d);
            }
            // Recorded even after a failure: the output is in the general layout either way, so
            // the barriers stay valid.
            ReadOutput(cmd);
        });
        // Read only after RunCommands returns, since the copy into the readback buffer must have
        // finished on the GPU.
        got->assign(readback.mapped, readback.mapped + PictureBytes);
        return result;
    }

    // Tests that need other values change a copy of these descriptions, not the members.
    Fsr3::BackendDesc backend{};
    Fsr3::InterpolationContextDesc context_desc{};
    Orvane::Image hudless{}, present{}, output{}, depth{}, motion{};
    Orvane::Buffer staging{}, readback{};
};

// The largest difference of one channel between two pictures.
int Worst(const Picture& a, const Picture& b) {
    // The maximum, not a mean, so a single wrong byte shows. Zero means the pictures are
    // identical. `b` must be at least as long as `a`.
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
    }
    return worst;
}

// Four frames go through one context with ids 0 to 3. Their order matters, because each result
// depends on the picture the context kept from the frame before.
TEST_F(PortableFsr3InterpolationGpu, BlendsAlongTheFlowKeepsTheHudAndStartsAfresh) {
    MakeImages();
    Fsr3::InterpolationContext* context = nullptr;
    ASSERT_EQ(Fsr3::CreateInterpolation(&backend, &context_desc, &context), 0);
    const Picture first = Noise(1);
    // An even shift puts the halfway point on whole pixels, so the expected picture needs no
    // filtering.
    const Picture second = Shifted(first, 2);
    Picture got;

    // The first frame has nothing before it: the present colour is shown.
    ASSERT_EQ(Frame(context, 0, first, first, false, &got), 0);
    EXPECT_EQ(Worst(got, first), 0);

    // Moved two pixels right: every block finds it, and the picture halfway is the average of
    // the two taken a pixel back and forth. A square of interface stays as presented.
    Picture with_hud = second;
    // The square covers columns 20 to 29 and rows 4 to 11, in the present picture only. Its
    // difference from the HUD-less picture is all that marks it as interface.
    for (std::uint32_t y = 4; y < 12; ++y) {
        for (std::uint32_t x = 20; x < 30; ++x) {
            std::memset(&with_hud[(y * OutW + x) * 4], 0xF0, 4);
        }
    }
    ASSERT_EQ(Frame(context, 1, second, with_hud, false, &got), 0);
    Picture expected(PictureBytes);
    for (std::uint32_t y = 0; y < OutH; ++y) {
        for (std::uint32_t x = 0; x < OutW; ++x) {
            const std::size_t at = (y * OutW + x) * 4;
            // At x = 10 this reads column 9 of `first` and column 11 of `second`, which hold the
            // same pixel. Only the last column mixes different ones: x = 63 reads column 62 of
            // `first` and, clamped, column 63 of `second`, which came from column 61.
            const int before = std::clamp(static_cast<int>(x) - 1, 0, static_cast<int>(OutW) - 1);
            const int after = std::clamp(static_cast<int>(x) + 1, 0, static_cast<int>(OutW) - 1);
            for (int c = 0; c < 4; ++c) {
                const int a = first[(y * OutW + before) * 4 + c];
                const int b = second[(y * OutW + after) * 4 + c];
                // Decided channel by channel. The average rounds halves up: 10 and 13 give (10 +
                // 13 + 1) / 2 = 12.
                expected[at + c] = with_hud[at + c] != second[at + c]
                                       ? with_hud[at + c]
                                       : static_cast<std::uint8_t>((a + b + 1) / 2);
            }
        }
    }
    // Halves round either way in the driver's conversion.
    EXPECT_LE(Worst(got, expected), 1);
    // Pixel (22, 5) lies inside the square. The check above would let it be off by one; the
    // interface must be exact.
    EXPECT_EQ(got[(5 * OutW + 22) * 4], 0xF0);

    // A picture unlike the last one is a new scene: shown as presented.
    const Picture other = Noise(2);
    // The reset flag stays off, so the context has to notice the change of scene from the pictures
    // alone.
    ASSERT_EQ(Frame(context, 2, other, other, false, &got), 0);
    EXPECT_EQ(Worst(got, other), 0);

    // A reset shows the present colour, though the next picture moved only a little.
    const Picture moved = Shifted(other, 2);
    // The shift is the same as the one blended in frame 1, so an exact match here can only come
    // from the reset.
    ASSERT_EQ(Frame(context, 3, moved, moved, true, &got), 0);
    EXPECT_EQ(Worst(got, moved), 0);

    EXPECT_EQ(Fsr3::DestroyInterpolation(context), 0);
    DropImages();
}

// All calls of a row are recorded into one command buffer, since the pairing is judged when a call
// is made and not when the GPU runs it.
TEST_F(PortableFsr3InterpolationGpu, DispatchPairsWithItsPrepareAndDebugMessagesNeedFlag128) {
    MakeImages();
    struct Row {
        const char* name;
        std::uint32_t flags;
    };
    // Both rows make the same calls and expect the same codes; bit 128 only decides whether the
    // refusals are also printed.
    for (const Row row : {Row{"quiet", 8u}, Row{"debug", 8u | 128u}}) {
        SCOPED_TRACE(row.name);
        Fsr3::InterpolationContextDesc desc = context_desc;
        desc.flags = row.flags;
        Fsr3::InterpolationContext* context = nullptr;
        ASSERT_EQ(Fsr3::CreateInterpolation(&backend, &desc, &context), 0);
        std::vector<std::int32_t> results;
        ::testing::internal::CaptureStderr();
        RunCommands([&](vk::CommandBuffer cmd) {
            Fsr3::InterpolationDispatchDesc d = Dispatch(cmd, 5, present);
            // No prepare yet.
            results.push_back(Fsr3::DispatchInterpolation(context, &d));
            Fsr3::InterpolationPrepareDesc p = Prepare(cmd, 5);
            const Fsr3::Resource source =
                Describe(hudless, Rgba, OutW, OutH, PictureUsage, Fsr3::StateComputeRead);
            results.push_back(Fsr3::PrepareInterpolation(context, &p, &source));
            // Another frame id, then a HUD-less picture that is not the prepared source.
            d.frameId = 6;
            results.push_back(Fsr3::DispatchInterpolation(context, &d));
            d.frameId = 5;
            d.hudlessColor.image = 0;
            results.push_back(Fsr3::DispatchInterpolation(context, &d));
            d.hudlessColor =
                Describe(hudless, Rgba, OutW, OutH, PictureUsage, Fsr3::StateComputeRead);
            // The two refused dispatches did not use up the prepared frame, so the right
            // description still succeeds.
            results.push_back(Fsr3::DispatchInterpolation(context, &d));
            // The same prepared frame once more.
            results.push_back(Fsr3::DispatchInterpolation(context, &d));
        });
        const std::string errors = ::testing::internal::GetCapturedStderr();
        // In order: dispatch without prepare, prepare, wrong frame id, wrong HUD-less picture, the
        // matching dispatch, and the same dispatch repeated.
        EXPECT_EQ(results, (std::vector<std::int32_t>{-4, 0, -4, -4, 0, -4}));
        if ((row.flags & 128) != 0) {
            EXPECT_EQ(errors,
                      "portable FSR3 error: DispatchInterpolation: no frame was prepared\n"
                      "portable FSR3 error: DispatchInterpolation: the frame id is not the "
                      "prepared one\n"
                      "portable FSR3 error: DispatchInterpolation: the pictures are not the "
                      "prepared ones or not usable\n"
                      "portable FSR3 error: DispatchInterpolation: the prepared frame was "
                      "dispatched already\n");
        } else {
            EXPECT_EQ(errors, "");
        }
        EXPECT_EQ(Fsr3::DestroyInterpolation(context), 0);
    }
    ::testing::internal::CaptureStderr();
    // Called directly, without a context, so no flag holds the text back. Type 1 prints as a
    // warning and type 0 as an error, and a null message gets a placeholder.
    Fsr3::PrintEffectMessage(1, nullptr);
    Fsr3::PrintEffectMessage(0, L"x");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "portable FSR3 warning: (no message)\nportable FSR3 error: x\n");
    DropImages();
}

TEST_F(PortableFsr3InterpolationGpu, CreationChecksAndFailuresLeaveNothing) {
    // Starts as a non-null address that is never followed, so the null check below proves that a
    // failed creation writes null itself.
    Fsr3::InterpolationContext* context = reinterpret_cast<Fsr3::InterpolationContext*>(this);
    EXPECT_EQ(Fsr3::CreateInterpolation(&backend, &context_desc, nullptr), -1);
    EXPECT_EQ(Fsr3::CreateInterpolation(&backend, nullptr, &context), -1);
    EXPECT_EQ(context, nullptr);
    struct Row {
        const char* name;
        std::uint32_t backend_size, desc_size, flags, source, output;
        std::uint64_t device;
        std::int32_t result;
    };
    const std::uint32_t rgba = static_cast<std::uint32_t>(Rgba);
    // Each row differs from a valid creation in one value, so its code can only come from that
    // value: -2 for a wrong structure size, -1 for a missing device, -4 for flags or formats that
    // are not accepted.
    const std::vector<Row> rows{
        {"backend size", 103, 32, 8, rgba, rgba, 1, -2},
        {"description size", 104, 31, 8, rgba, rgba, 1, -2},
        {"no device", 104, 32, 8, rgba, rgba, 0, -1},
        {"flags above 255", 104, 32, 256, rgba, rgba, 1, -4},
        {"no source format", 104, 32, 8, 0, rgba, 1, -4},
        {"no surface format", 104, 32, 8, rgba, VK_FORMAT_R8_UNORM, 1, -4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fsr3::BackendDesc b = backend;
        b.size = row.backend_size;
        // The row's device is only a switch: 0 removes the handle, 1 keeps the real one.
        if (row.device == 0) {
            b.device = 0;
        }
        Fsr3::InterpolationContextDesc d = context_desc;
        d.size = row.desc_size;
        d.flags = row.flags;
        d.sourceFormat = row.source;
        d.outputFormat = row.output;
        EXPECT_EQ(Fsr3::CreateInterpolation(&b, &d, &context), row.result);
        EXPECT_EQ(context, nullptr);
    }

    // Sizes no image of the device can have are refused before any image is made.
    Fsr3::InterpolationContextDesc huge = context_desc;
    huge.maxRenderWidth = huge.maxRenderHeight = huge.maxOutputWidth = huge.maxOutputHeight = 70000;
    EXPECT_EQ(Fsr3::CreateInterpolation(&backend, &huge, &context), -6);
    EXPECT_EQ(context, nullptr);

    Counting counting;
    Fsr3::BackendDesc b = backend;
    // The callbacks are passed as a plain 64-bit address, so `counting` must outlive every
    // creation and destruction made through `b`.
    b.allocationCallbacks = reinterpret_cast<std::uint64_t>(&counting.callbacks);
    ::Test::ExpectFailedCreatesLeaveNothing<Fsr3::InterpolationContext>(
        counting,
        [&](Fsr3::InterpolationContext** out) {
            return Fsr3::CreateInterpolation(&b, &context_desc, out);
        },
        &Fsr3::DestroyInterpolation);
    // Destroying null succeeds and does nothing, while dispatching with a null context below is an
    // error.
    EXPECT_EQ(Fsr3::DestroyInterpolation(nullptr), 0);

    // Something that is not a context (or no longer one: its tag is cleared) is refused.
    alignas(8) std::uint8_t other[512]{};
    // The zeroed block is aligned and large so that a tag can be looked for inside memory the test
    // owns.
    auto* fake = reinterpret_cast<Fsr3::InterpolationContext*>(other);
    Fsr3::InterpolationPrepareDesc p{};
    // The sizes are filled in correctly, so the refusals below are about the context and not the
    // descriptions.
    p.size = sizeof(p);
    Fsr3::InterpolationDispatchDesc d{};
    d.size = sizeof(d);
    Fsr3::Resource source{};
    EXPECT_EQ(Fsr3::PrepareInterpolation(fake, &p, &source), -4);
    // A missing source gives -1 even with a bad context, so null arguments are checked before the
    // tag.
    EXPECT_EQ(Fsr3::PrepareInterpolation(fake, &p, nullptr), -1);
    EXPECT_EQ(Fsr3::DispatchInterpolation(fake, &d), -4);
    EXPECT_EQ(Fsr3::DispatchInterpolation(nullptr, &d), -1);
    EXPECT_EQ(Fsr3::DestroyInterpolation(fake), -4);
}

} // namespace
