/*
 * Creates, dispatches and destroys the upscaler on the fixture's Vulkan device and judges it by
 * pixels, result codes and allocation counts. The fixture fills one valid backend and one valid
 * context description before each test, and the tests copy them before changing a field. The first
 * test uploads a picture, runs several frames through one context, reads the output back and
 * compares it with a bilinear filter computed on the CPU. The others check what creation refuses,
 * that failed creates leave no allocation behind, and which pass a shader override reaches. The
 * override belongs to no context, so the test that sets it also has to clear it.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/qln_fsr3/bridge_passes.h"
#include "graphics/qln_fsr3/gpu/counting_allocator.h"
#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/vulkan_shim.h"

namespace PortableFsr3UpscalerGpuFile {

namespace {

namespace Fsr3 = Orvane::PortableFsr3;
using L = vk::ImageLayout;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;

// The output is twice the render size in both directions, so an output pixel is half a render
// pixel wide and most samples fall between texel centres.
constexpr std::uint32_t RenderW = 64, RenderH = 36, OutW = 128, OutH = 72;

using Test::Counting;

class PortableFsr3UpscalerGpu : public Test::GpuTest {
protected:
    // The base set-up comes first, since the next line already asks for its device.
    void SetUp() override {
        ::Test::GpuTest::SetUp();
        backend = ::Test::BridgeBackend(device());
        // In field order: record size, flags, largest render size, largest output size. The limits
        // equal the sizes the first test dispatches, so that test runs right at them.
        context_desc = {sizeof(context_desc), 8, RenderW, RenderH, OutW, OutH};
    }

    static Fsr3::Resource Describe(const Orvane::Image& image, vk::Format format, std::uint32_t w,
                                   std::uint32_t h, vk::ImageUsageFlags usage,
                                   std::uint32_t state) {
        return ::Test::DescribeImage(image, format, w, h, usage, state);
    }

    // Tests that change one of these work on a copy, which keeps each expected code tied to a
    // single altered field.
    Fsr3::BackendDesc backend{};
    Fsr3::UpscalerContextDesc context_desc{};
};

// A frame without history on the CPU: bilinear at the output pixel's centre where the jittered
// picture shows it (a surface at unjittered u lies at u + jitter), clamped into the rendered
// area.
std::vector<float> Reference(const std::vector<float>& color, float jx, float jy, float scale) {
    std::vector<float> out(4ull * OutW * OutH);
    for (std::uint32_t y = 0; y < OutH; ++y) {
        for (std::uint32_t x = 0; x < OutW; ++x) {
            // Centre of the output pixel in render pixels, moved by the jitter. For x = 10 and jx
            // = 0.25 that is 10.5 / 2 + 0.25 = 5.5, which is the centre of texel 5, so the next
            // steps give x0 = 5 and fx = 0.
            float sx = (x + 0.5f) * RenderW / OutW + jx;
            float sy = (y + 0.5f) * RenderH / OutH + jy;
            // The clamp keeps the sample between the first and last texel centres, and the 0.5
            // taken off turns a centre into a whole index. Without jitter, x = 0 gives 0.25,
            // clamped to 0.5, so index 0; x = 127 gives 63.75, clamped to 63.5, so index 63.
            sx = std::clamp(sx, 0.5f, RenderW - 0.5f) - 0.5f;
            sy = std::clamp(sy, 0.5f, RenderH - 0.5f) - 0.5f;
            const auto x0 = static_cast<std::uint32_t>(std::floor(sx));
            const auto y0 = static_cast<std::uint32_t>(std::floor(sy));
            // At the right border x0 is already 63. The weight of x1 is zero there, but the texel
            // is still read, and index 64 would be the next row's first texel, or past the end of
            // the picture in the last row.
            const std::uint32_t x1 = std::min(x0 + 1, RenderW - 1);
            const std::uint32_t y1 = std::min(y0 + 1, RenderH - 1);
            const float fx = sx - x0, fy = sy - y0;
            for (int c = 0; c < 4; ++c) {
                auto at = [&](std::uint32_t px, std::uint32_t py) {
                    return color[(py * RenderW + px) * 4 + c];
                };
                const float top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
                const float bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
                float v = top * (1 - fy) + bottom * fy;
                // Exposure scales the three colour channels only; the fourth is filtered but not
                // scaled.
                out[(y * OutW + x) * 4 + c] = c < 3 ? v * scale : v;
            }
        }
    }
    return out;
}

TEST_F(PortableFsr3UpscalerGpu, UpscalesLikeTheReferenceOverFrames) {
    Fsr3::UpscalerContext* context = nullptr;
    ASSERT_EQ(Fsr3::CreateUpscaler(&backend, &context_desc, &context), 0);
    ASSERT_NE(context, nullptr);
    Fsr3::MemoryUsage usage{sizeof(usage), 0, 0, 0};
    ASSERT_EQ(Fsr3::UpscalerMemoryUsage(context, &usage), 0);
    // A lower bound rather than an exact figure: four bytes for each render pixel make 9216 bytes,
    // so a context that reports nothing fails here.
    EXPECT_GT(usage.totalBytes, 4ull * RenderW * RenderH);

    // Colour goes in and comes out as full floats, which keeps the rounding of a smaller format
    // out of the upload and the readback.
    const vk::Format format = vk::Format::eR32G32B32A32Sfloat;
    const vk::ImageUsageFlags in_usage =
        vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst;
    const vk::ImageUsageFlags out_usage =
        vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eTransferSrc;
    Orvane::Image color = memory().CreateImage(format, {RenderW, RenderH}, in_usage,
                                               vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    Orvane::Image exposure = memory().CreateImage(vk::Format::eR32Sfloat, {1, 1}, in_usage,
                                                  vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    Orvane::Image depth = memory().CreateImage(vk::Format::eR32Sfloat, {RenderW, RenderH}, in_usage,
                                               vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    Orvane::Image output = memory().CreateImage(format, {OutW, OutH}, out_usage,
                                                vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    // Four floats make 16 bytes a texel: 36864 bytes for the input and 147456 for the output.
    const std::uint64_t in_bytes = 16ull * RenderW * RenderH;
    const std::uint64_t out_bytes = 16ull * OutW * OutH;
    // The picture lies at offset 0 and the single exposure float right behind it at offset 36864,
    // so one buffer feeds both copies.
    Orvane::Buffer staging = memory().CreateBuffer(
        in_bytes + 16, vk::BufferUsageFlagBits::eTransferSrc, Orvane::Placement::Staging);
    Orvane::Buffer readback = memory().CreateBuffer(
        out_bytes, vk::BufferUsageFlagBits::eTransferDst, Orvane::Placement::Readback);
    ASSERT_TRUE(color.image && exposure.image && output.image && staging.mapped && readback.mapped);
    std::vector<float> pixels(4ull * RenderW * RenderH);
    // Neighbouring values jump about between 0 and 2: index 1 gives 0.74, index 3 gives 111 % 101
    // = 10, so 0.2. A sample taken from the wrong place therefore shows, and so does colour cut
    // off at 1.
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<float>((i * 37) % 101) / 50.0f;
    }
    const float exposure_value = 0.75f;
    std::memcpy(staging.mapped, pixels.data(), in_bytes);
    std::memcpy(staging.mapped + in_bytes, &exposure_value, 4);

    Fsr3::UpscaleDispatchDesc d{};
    d.size = sizeof(d);
    d.color = Describe(color, format, RenderW, RenderH, in_usage, Fsr3::StateComputeRead);
    d.depth =
        Describe(depth, vk::Format::eR32Sfloat, RenderW, RenderH, in_usage, Fsr3::StateComputeRead);
    // One image serves as depth and as motion vectors; the reference picture is computed from
    // neither.
    d.motionVectors = d.depth;
    // The output is declared as a copy source, and the readback below copies from it with no
    // barrier in between. The dispatch therefore has to hand the image back in the state named
    // here.
    d.output = Describe(output, format, OutW, OutH, out_usage, Fsr3::StateCopySource);
    d.motionVectorScaleX = d.motionVectorScaleY = 1.0f;
    d.renderWidth = RenderW;
    d.renderHeight = RenderH;
    d.outputWidth = OutW;
    d.outputHeight = OutH;
    d.frameTimeMs = 16.6f;
    d.cameraNear = 0.1f;
    d.cameraFar = 100.0f;
    d.cameraFovY = 1.0f;
    d.viewSpaceToMeters = 1.0f;

    struct Frame {
        float jx, jy, pre_exposure;
        bool exposure;
    };
    // The colour scales that follow are 1, then 1 / 2 = 0.5, then 0.75 / 1 = 0.75, so pre-exposure
    // and the exposure image are each seen on their own. The jitter takes both signs on both axes.
    const std::vector<Frame> frames{
        {0.0f, 0.0f, 1.0f, false}, {0.25f, -0.375f, 2.0f, false}, {-0.5f, 0.125f, 1.0f, true}};
    // An optional resource that is not given: the record size is filled in and the image stays
    // zero.
    Fsr3::Resource absent{};
    absent.size = sizeof(absent);
    // Every frame starts anew, so each is its own picture filtered.
    d.reset = 1;
    bool first = true;
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.jx);
        d.jitterX = frame.jx;
        d.jitterY = frame.jy;
        d.preExposure = frame.pre_exposure;
        d.exposure = frame.exposure ? Describe(exposure, vk::Format::eR32Sfloat, 1, 1, in_usage,
                                               Fsr3::StateComputeRead)
                                    : absent;
        // Starts as a value that is not success, so the assert below fails if the commands are
        // never recorded.
        std::int32_t result = 1;
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto& dd = device().dispatch;
            // The upload is recorded with the first frame only. Later frames rely on the images
            // keeping their contents and the layouts set here.
            if (first) {
                for (const Orvane::Image* image : {&color, &exposure, &depth}) {
                    Orvane::ImageBarrier(device(), cmd, image->image, Orvane::Use::Undefined(),
                                         Orvane::Use::CopyTarget);
                }
                const vk::BufferImageCopy whole{
                    0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {RenderW, RenderH, 1}};
                cmd.copyBufferToImage(staging.buffer, color.image, L::eTransferDstOptimal, whole,
                                      dd);
                const vk::BufferImageCopy one{
                    in_bytes, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {1, 1, 1}};
                cmd.copyBufferToImage(staging.buffer, exposure.image, L::eTransferDstOptimal, one,
                                      dd);
                // After the copies the inputs move to the layout that matches StateComputeRead,
                // the state their descriptions promise to the dispatch.
                for (const Orvane::Image* image : {&color, &exposure, &depth}) {
                    Orvane::ImageBarrier(device(), cmd, image->image, Orvane::Use::CopyTarget,
                                         Orvane::ImageUse{L::eShaderReadOnlyOptimal,
                                                          S::eComputeShader, A::eShaderRead});
                }
                // The output holds nothing yet, so its old contents may be dropped; it only has to
                // be in the declared state before the first dispatch.
                Orvane::ImageBarrier(device(), cmd, output.image, Orvane::Use::Undefined(),
                                     Orvane::Use::CopySource);
                first = false;
            }
            d.commandBuffer = reinterpret_cast<std::uint64_t>(static_cast<VkCommandBuffer>(cmd));
            // The code is kept and asserted outside the lambda, because a fatal gtest assertion
            // leaves only the function it stands in and the test would run on.
            result = Fsr3::DispatchUpscaler(context, &d);
            const vk::BufferImageCopy back{
                0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {OutW, OutH, 1}};
            cmd.copyImageToBuffer(output.image, L::eTransferSrcOptimal, readback.buffer, back, dd);
        });
        ASSERT_EQ(result, 0);
        const float scale = (frame.exposure ? exposure_value : 1.0f) / frame.pre_exposure;
        const std::vector<float> expected = Reference(pixels, frame.jx, frame.jy, scale);
        std::vector<float> got(expected.size());
        // Reads the mapped memory straight away, so it depends on RunCommands returning only once
        // the GPU has finished.
        std::memcpy(got.data(), readback.mapped, out_bytes);
        float worst = 0;
        // The largest single difference counts, not an average, so one wrong pixel at a border is
        // enough to fail. A weight rounded to 1/256 is off by at most 1/512, which for texels 2.0
        // apart is about 0.004 along one axis.
        for (std::size_t i = 0; i < got.size(); ++i) {
            worst = std::max(worst, std::abs(got[i] - expected[i]));
        }
        // The driver's filter weights carry 8 fraction bits.
        EXPECT_LT(worst, 0.02f);
    }

    // Refused dispatches record nothing and keep the context usable.
    d.sharpness = 1.01f;
    // The record still holds the last frame's valid values, so the sharpness is all there is to
    // refuse.
    EXPECT_EQ(Fsr3::DispatchUpscaler(context, &d), -4);
    d.sharpness = 0;
    d.size = 431;
    EXPECT_EQ(Fsr3::DispatchUpscaler(context, &d), -2);
    // The size is still 431 here, so -1 rather than -2 shows that a null context is noticed before
    // the record size.
    EXPECT_EQ(Fsr3::DispatchUpscaler(nullptr, &d), -1);

    // The context goes before the images it was dispatched with. Destroying null counts as
    // success.
    EXPECT_EQ(Fsr3::DestroyUpscaler(context), 0);
    EXPECT_EQ(Fsr3::DestroyUpscaler(nullptr), 0);
    memory().Destroy(staging);
    memory().Destroy(readback);
    for (Orvane::Image* image : {&color, &exposure, &depth, &output}) {
        memory().DestroyImage(*image);
    }
}

TEST_F(PortableFsr3UpscalerGpu, CreationChecksAndFailuresLeaveNothing) {
    // Starts as a non-null pointer that is no context, so finding null further down proves that a
    // refused create cleared it.
    Fsr3::UpscalerContext* context = reinterpret_cast<Fsr3::UpscalerContext*>(this);
    EXPECT_EQ(Fsr3::CreateUpscaler(&backend, &context_desc, nullptr), -1);
    EXPECT_EQ(Fsr3::CreateUpscaler(nullptr, &context_desc, &context), -1);
    EXPECT_EQ(context, nullptr);
    // Each refusal from here on starts from a fresh copy with one thing changed, so the code
    // returned belongs to that change.
    Fsr3::BackendDesc b = backend;
    b.size = 103;
    EXPECT_EQ(Fsr3::CreateUpscaler(&b, &context_desc, &context), -2);
    Fsr3::UpscalerContextDesc c = context_desc;
    c.size = 23;
    EXPECT_EQ(Fsr3::CreateUpscaler(&backend, &c, &context), -2);
    b = backend;
    b.device = 0;
    EXPECT_EQ(Fsr3::CreateUpscaler(&b, &context_desc, &context), -1);
    c = context_desc;
    // A render width of 129 against an output width of 128: the render size may not exceed the
    // output size.
    c.maxRenderWidth = OutW + 1;
    EXPECT_EQ(Fsr3::CreateUpscaler(&backend, &c, &context), -4);
    c = context_desc;
    c.flags = 256;
    EXPECT_EQ(Fsr3::CreateUpscaler(&backend, &c, &context), -4);
    b = backend;
    b.version = 2;
    EXPECT_EQ(Fsr3::CreateUpscaler(&b, &context_desc, &context), -6);
    EXPECT_EQ(context, nullptr);
    // Sizes no image of the device can have are refused before any image is made.
    c = context_desc;
    // All four limits grow together. Raising only the render size would trip the check against the
    // output size and give -4 instead.
    c.maxRenderWidth = c.maxRenderHeight = c.maxOutputWidth = c.maxOutputHeight = 70000;
    EXPECT_EQ(Fsr3::CreateUpscaler(&backend, &c, &context), -6);

    Counting counting;
    b = backend;
    // The callbacks travel as an integer, so nothing keeps the counter alive for them: it has to
    // outlive each context made with this backend.
    b.allocationCallbacks = reinterpret_cast<std::uint64_t>(&counting.callbacks);
    ::Test::ExpectFailedCreatesLeaveNothing<Fsr3::UpscalerContext>(
        counting,
        [&](Fsr3::UpscalerContext** out) { return Fsr3::CreateUpscaler(&b, &context_desc, out); },
        &Fsr3::DestroyUpscaler);
}

TEST_F(PortableFsr3UpscalerGpu, ShaderOverrideReplacesOnlyItsPass) {
    const std::uint32_t* own = nullptr;
    std::uint64_t own_count = 0;
    // Fetches the built-in words of pass 6, permutation 7, to have a valid module at hand. The
    // rows below offer it for permutation 20, the one this context description selects.
    ASSERT_EQ(Fsr3::UpscalerShader(6, 7, &own, &own_count), 0);
    const std::vector<std::uint32_t> copy(own, own + own_count);
    struct Row {
        const char* name;
        std::uint32_t pass, permutation;
        const std::uint32_t* words;
        std::uint64_t count;
        std::int32_t result;
        bool used;
    };
    // Three words cannot be a module, as a SPIR-V header alone takes five.
    const std::uint32_t broken[3] = {0x07230203, 0x00010500, 0};
    const std::vector<Row> rows{
        {"the upscale pass", 6, 20, copy.data(), copy.size(), 0, true},
        {"another pass", 0, 20, copy.data(), copy.size(), 0, false},
        {"another permutation", 6, 7, copy.data(), copy.size(), 0, false},
        {"no words", 6, 20, nullptr, 99, 0, false},
        // The override's words are what is built: a module that is no module fails the create.
        {"a broken module", 6, 20, broken, 3, -4, true},
    };
    Counting counting;
    Fsr3::BackendDesc b = backend;
    b.allocationCallbacks = reinterpret_cast<std::uint64_t>(&counting.callbacks);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Replaces the override set by the row before, and has to come before the create, which is
        // where the words are used.
        Fsr3::SetShaderOverride(row.pass, row.permutation, row.words, row.count);
        Fsr3::UpscalerContext* context = nullptr;
        EXPECT_EQ(Fsr3::CreateUpscaler(&b, &context_desc, &context), row.result);
        if (row.result == 0) {
            EXPECT_EQ(Fsr3::UsedShaderOverride(context, 6), row.used);
            // Holds for the row that names pass 0 too: its override is set but not taken up.
            EXPECT_FALSE(Fsr3::UsedShaderOverride(context, 0));
            EXPECT_EQ(Fsr3::DestroyUpscaler(context), 0);
        }
        // Checked for the failed create as well, which has to give back all it allocated before
        // the broken module stopped it.
        EXPECT_EQ(counting.live.load(), 0);
    }
    // Null words clear the override. Otherwise the broken module of the last row would stay set
    // and fail later creates in the same process.
    Fsr3::SetShaderOverride(0, 0, nullptr, 0);
    EXPECT_FALSE(Fsr3::UsedShaderOverride(nullptr, 6));

    // Something that is not a context is refused by its tag.
    alignas(8) std::uint8_t other[256]{};
    // The zeroed block gives the tag check real memory to read. The records passed with it have
    // the right size, so -4 comes from the context alone.
    auto* fake = reinterpret_cast<Fsr3::UpscalerContext*>(other);
    Fsr3::UpscaleDispatchDesc d{};
    d.size = sizeof(d);
    Fsr3::MemoryUsage usage{sizeof(usage), 0, 0, 0};
    EXPECT_EQ(Fsr3::DispatchUpscaler(fake, &d), -4);
    EXPECT_EQ(Fsr3::UpscalerMemoryUsage(fake, &usage), -4);
    EXPECT_EQ(Fsr3::DestroyUpscaler(fake), -4);
    EXPECT_FALSE(Fsr3::UsedShaderOverride(fake, 6));
    // With the size wrong as well, -2 wins over the -4 of the bad tag, and -1 for a null context
    // wins over both.
    usage.size = 23;
    EXPECT_EQ(Fsr3::UpscalerMemoryUsage(fake, &usage), -2);
    EXPECT_EQ(Fsr3::UpscalerMemoryUsage(nullptr, &usage), -1);
}

} // namespace

} // namespace PortableFsr3UpscalerGpuFile
