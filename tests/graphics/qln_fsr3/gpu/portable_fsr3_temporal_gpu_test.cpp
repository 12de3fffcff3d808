// The bridge's upscale with real motion, and with colour that changes where nothing moves:
// frames of a scene drawn at 128x72 with the renderer's jitter, depth and motion vectors,
// upscaled to 256x144 through the real context, against the scene drawn at 256x144 and against
// a bilinear upscale of each frame.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/qln_fsr3/gpu/counting_allocator.h"
#include "graphics/qln_fsr3/gpu/moving_scene.h"
#include "graphics/qln_fsr3/gpu/picture_grid.h"
#include "graphics/qln_fsr3/portable_fsr3.h"

namespace {
// Named: the test programs are built in unity batches.
namespace Temporal {

namespace Fsr3 = Orvane::PortableFsr3;
namespace Scene = Test::Scene;
using L = vk::ImageLayout;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using U = vk::ImageUsageFlagBits;

// The output is exactly twice the render size on each axis, so one render pixel covers a 2x2 block
// of output pixels.
constexpr std::uint32_t RenderW = 128, RenderH = 72, OutW = 256, OutH = 144;
// Sizes of tightly packed pixels: 16 bytes for four floats of colour, 4 for one float of depth, 8
// for two floats of motion. Upscale lays the three out back to back in one staging buffer, so
// depth starts at byte 147456 and motion at 184320, and the image formats in SetUp must keep
// matching these sizes.
constexpr std::uint64_t ColorBytes = 16ull * RenderW * RenderH;
constexpr std::uint64_t DepthBytes = 4ull * RenderW * RenderH;
constexpr std::uint64_t MotionBytes = 8ull * RenderW * RenderH;
constexpr std::uint64_t OutBytes = 16ull * OutW * OutH;

struct Jitter {
    float x, y;
};

// The renderer's sequence, eight phases long.
Jitter Phase(std::uint32_t frame) {
    // The index runs from 1 to 8 and wraps, so frame 8 gets the same offset as frame 0.
    // Subtracting a half centres the offsets on the pixel, in render pixels.
    const std::uint32_t n = frame % 8 + 1;
    return {Scene::Halton(n, 2) - 0.5f, Scene::Halton(n, 3) - 0.5f};
}

// Owns one upscaler context and the images and buffers that feed it. Tests draw a frame on the
// CPU, pass it through Upscale and compare the picture that comes back. The context keeps history
// between calls, so the order of calls within a test matters and a test that changes scene passes
// a reset unless it is the lack of one that it examines.
class PortableFsr3TemporalGpu : public Test::GpuTest {
protected:
    void SetUp() override {
        ::Test::GpuTest::SetUp();
        // Held in a member rather than a local, so the address given to CreateUpscaler stays valid
        // for the life of the fixture.
        backend = ::Test::BridgeBackend(device());
        const Fsr3::UpscalerContextDesc desc{sizeof(desc), 8, RenderW, RenderH, OutW, OutH};
        ASSERT_EQ(Fsr3::CreateUpscaler(&backend, &desc, &context), 0);
        const auto color = vk::ImageAspectFlagBits::eColor;
        in = memory().CreateImage(vk::Format::eR32G32B32A32Sfloat, {RenderW, RenderH},
                                  U::eSampled | U::eTransferDst, color, 1, 1, {}, {});
        depth = memory().CreateImage(vk::Format::eD32Sfloat, {RenderW, RenderH},
                                     U::eSampled | U::eTransferDst, vk::ImageAspectFlagBits::eDepth,
                                     1, 1, {}, {});
        // Storage usage is included because Upscale describes this image to the context as sampled
        // and storage; the two usages have to agree.
        motion =
            memory().CreateImage(vk::Format::eR32G32Sfloat, {RenderW, RenderH},
                                 U::eSampled | U::eStorage | U::eTransferDst, color, 1, 1, {}, {});
        out =
            memory().CreateImage(vk::Format::eR32G32B32A32Sfloat, {OutW, OutH},
                                 U::eSampled | U::eStorage | U::eTransferSrc, color, 1, 1, {}, {});
        // One buffer for all three inputs, written afresh by the CPU at the start of each Upscale
        // call.
        staging = memory().CreateBuffer(ColorBytes + DepthBytes + MotionBytes,
                                        vk::BufferUsageFlagBits::eTransferSrc,
                                        Orvane::Placement::Staging);
        readback = memory().CreateBuffer(OutBytes, vk::BufferUsageFlagBits::eTransferDst,
                                         Orvane::Placement::Readback);
        // Upscale copies through both mapped pointers without checking them, so a missing image or
        // mapping has to stop the test here.
        ASSERT_TRUE(in.image && depth.image && motion.image && out.image && staging.mapped &&
                    readback.mapped);
    }

    void TearDown() override {
        // The context goes first, while the images it was given to work on still exist.
        EXPECT_EQ(Fsr3::DestroyUpscaler(context), 0);
        memory().Destroy(staging);
        memory().Destroy(readback);
        for (Orvane::Image* image : {&in, &depth, &motion, &out}) {
            memory().DestroyImage(*image);
        }
        ::Test::GpuTest::TearDown();
    }

    static Fsr3::Resource Describe(const Orvane::Image& image, vk::Format format, std::uint32_t w,
                                   std::uint32_t h, vk::ImageUsageFlags usage, std::uint32_t state,
                                   vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
        return ::Test::DescribeImage(image, format, w, h, usage, state, aspect);
    }

    // One frame through the context, the images in the states the upscaler core hands them
    // over in: colour and depth readable, motion in the general layout.
    Scene::Picture Upscale(const Scene::Frame& frame, Jitter j, bool reset, bool sharpen = false,
                           float sharpness = 0.0f) {
        // The frame's vectors must hold at least a full render-size picture each, as the byte
        // counts come from the constants and not from the vectors.
        std::memcpy(staging.mapped, frame.color.data(), ColorBytes);
        std::memcpy(staging.mapped + ColorBytes, frame.depth.data(), DepthBytes);
        std::memcpy(staging.mapped + ColorBytes + DepthBytes, frame.motion.data(), MotionBytes);
        Fsr3::UpscaleDispatchDesc d{};
        // The descriptor and each resource in it carry their own size, including the three
        // optional inputs below, which are otherwise left zeroed to say that no image is supplied.
        d.size = sizeof(d);
        d.color = Describe(in, vk::Format::eR32G32B32A32Sfloat, RenderW, RenderH, U::eSampled,
                           Fsr3::StateComputeRead);
        d.depth = Describe(depth, vk::Format::eD32Sfloat, RenderW, RenderH, U::eSampled,
                           Fsr3::StateComputeRead, vk::ImageAspectFlagBits::eDepth);
        d.motionVectors = Describe(motion, vk::Format::eR32G32Sfloat, RenderW, RenderH,
                                   U::eSampled | U::eStorage, Fsr3::StateGenericRead);
        d.exposure.size = d.reactive.size = d.transparencyAndComposition.size =
            sizeof(Fsr3::Resource);
        d.output = Describe(out, vk::Format::eR32G32B32A32Sfloat, OutW, OutH,
                            U::eSampled | U::eStorage, Fsr3::StateUnorderedAccess);
        // This must be the same offset the frame was drawn with, or the samples are placed wrongly
        // in the output and the history blurs.
        d.jitterX = j.x;
        d.jitterY = j.y;
        // Turns the stored vectors into render pixels: a stored 0.5 in x becomes 32 pixels, and
        // 0.5 in y becomes -18. The stored range is therefore 2 across the whole picture, with y
        // pointing the other way from pixel rows.
        d.motionVectorScaleX = RenderW * 0.5f;
        d.motionVectorScaleY = RenderH * -0.5f;
        d.renderWidth = RenderW;
        d.renderHeight = RenderH;
        d.outputWidth = OutW;
        d.outputHeight = OutH;
        d.frameTimeMs = 16.6f;
        d.preExposure = 1.0f;
        d.cameraNear = 0.1f;
        d.cameraFar = 100.0f;
        d.cameraFovY = 1.0f;
        d.viewSpaceToMeters = 1.0f;
        // Passed on even when sharpening is off, which lets a test check that the flag alone
        // decides.
        d.sharpness = sharpness;
        d.sharpening = sharpen ? 1 : 0;
        d.reset = reset ? 1 : 0;
        // Starts as a failure value, so the check after the commands passes only if the dispatch
        // ran and returned 0.
        std::int32_t result = 1;
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto& dd = device().dispatch;
            const auto color = vk::ImageAspectFlagBits::eColor;
            const auto depth_aspect = vk::ImageAspectFlagBits::eDepth;
            // On the first call the images have no layout yet; afterwards they are in the layouts
            // that the previous call's last barriers gave them. Undefined may discard the old
            // contents, which does no harm because the copies below overwrite each image
            // completely.
            const L in_from = first ? L::eUndefined : L::eShaderReadOnlyOptimal;
            const L motion_from = first ? L::eUndefined : L::eGeneral;
            Orvane::ImageBarrier(device(), cmd, in.image,
                                 Orvane::ImageUse{in_from, S::eAllCommands, A::eMemoryRead},
                                 Orvane::Use::CopyTarget, color);
            Orvane::ImageBarrier(device(), cmd, depth.image,
                                 Orvane::ImageUse{in_from, S::eAllCommands, A::eMemoryRead},
                                 Orvane::Use::CopyTarget, depth_aspect);
            Orvane::ImageBarrier(device(), cmd, motion.image,
                                 Orvane::ImageUse{motion_from, S::eAllCommands, A::eMemoryRead},
                                 Orvane::Use::CopyTarget, color);
            // The output needs this transition just once, since the end of each call puts it back
            // into the same general layout for the next one.
            if (first) {
                Orvane::ImageBarrier(device(), cmd, out.image, Orvane::Use::Undefined(),
                                     Orvane::Use::General(S::eComputeShader, A::eShaderWrite),
                                     color);
                first = false;
            }
            const vk::Extent3D size{RenderW, RenderH, 1};
            cmd.copyBufferToImage(staging.buffer, in.image, L::eTransferDstOptimal,
                                  vk::BufferImageCopy{0, 0, 0, {color, 0, 0, 1}, {}, size}, dd);
            // The buffer offset skips the colour part. The copy names the depth aspect, as a depth
            // image has no colour aspect to copy into.
            cmd.copyBufferToImage(
                staging.buffer, depth.image, L::eTransferDstOptimal,
                vk::BufferImageCopy{ColorBytes, 0, 0, {depth_aspect, 0, 0, 1}, {}, size}, dd);
            cmd.copyBufferToImage(
                staging.buffer, motion.image, L::eTransferDstOptimal,
                vk::BufferImageCopy{ColorBytes + DepthBytes, 0, 0, {color, 0, 0, 1}, {}, size}, dd);
            // Makes the copied texels visible to compute shaders and moves the image to the layout
            // that the resource state in the descriptor promises. Without these three barriers the
            // dispatch could read before the copies have landed.
            Orvane::ImageBarrier(
                device(), cmd, in.image, Orvane::Use::CopyTarget,
                Orvane::ImageUse{L::eShaderReadOnlyOptimal, S::eComputeShader, A::eShaderRead},
                color);
            Orvane::ImageBarrier(
                device(), cmd, depth.image, Orvane::Use::CopyTarget,
                Orvane::ImageUse{L::eShaderReadOnlyOptimal, S::eComputeShader, A::eShaderRead},
                depth_aspect);
            Orvane::ImageBarrier(device(), cmd, motion.image, Orvane::Use::CopyTarget,
                                 Orvane::Use::General(S::eComputeShader, A::eShaderRead), color);
            // The interface takes the command buffer as a plain integer. It is the one being
            // recorded here, so the upscaler's work falls between the input barriers above and the
            // output copy below.
            d.commandBuffer = reinterpret_cast<std::uint64_t>(static_cast<VkCommandBuffer>(cmd));
            result = Fsr3::DispatchUpscaler(context, &d);
            // The source side covers all stages and all memory writes, so the copy waits for the
            // output whichever pass of the dispatch wrote it last.
            Orvane::ImageBarrier(device(), cmd, out.image,
                                 Orvane::Use::General(S::eAllCommands, A::eMemoryWrite),
                                 Orvane::Use::CopySource, color);
            cmd.copyImageToBuffer(
                out.image, L::eTransferSrcOptimal, readback.buffer,
                vk::BufferImageCopy{0, 0, 0, {color, 0, 0, 1}, {}, {OutW, OutH, 1}}, dd);
            // Restores the state set on the first call, which the next dispatch relies on.
            Orvane::ImageBarrier(device(), cmd, out.image, Orvane::Use::CopySource,
                                 Orvane::Use::General(S::eComputeShader, A::eShaderWrite), color);
        });
        EXPECT_EQ(result, 0);
        Scene::Picture got(4ull * OutW * OutH);
        // Reading here depends on RunCommands having waited for the GPU. The picture holds four
        // floats a pixel, exactly OutBytes in all.
        std::memcpy(got.data(), readback.mapped, OutBytes);
        return got;
    }

    // Per region and per frame from `from` to `last`, the mean error in 0-255 units over the
    // output pixels that the region (x, y, t) picks: the upscale's, and a bilinear upscale's of
    // the same frame. The frames start from a reset at frame 0; the last one joins the picture
    // grid under `grid` when that is set.
    struct Errors {
        double ours = 0, bilinear = 0;
    };
    using Region = std::function<bool(std::uint32_t, std::uint32_t, float)>;
    // The result is indexed by region first and then by frame minus `from`: measuring 12 to 19
    // gives eight entries for each region, entry 0 being frame 12.
    std::vector<std::vector<Errors>> Measure(const Scene::Motion& m, std::uint32_t from,
                                             std::uint32_t last, const std::vector<Region>& regions,
                                             const char* grid = nullptr) {
        std::vector<std::vector<Errors>> errors(regions.size());
        for (std::uint32_t n = 0; n <= last; ++n) {
            const Jitter j = Phase(n);
            const float t = static_cast<float>(n);
            const Scene::Frame frame = Scene::Draw(m, RenderW, RenderH, OutW, OutH, t, j.x, j.y);
            // Frames before `from` are upscaled too and their pictures dropped, because they build
            // the history that the measured frames depend on. Skipping them would measure a cold
            // start.
            const Scene::Picture got = Upscale(frame, j, n == 0);
            if (n < from) {
                continue;
            }
            const Scene::Picture reference = Scene::Reference(m, OutW, OutH, t);
            const Scene::Picture plain =
                Scene::Bilinear(frame.color, RenderW, RenderH, OutW, OutH, j.x, j.y);
            for (std::size_t r = 0; r < regions.size(); ++r) {
                Errors e;
                std::size_t count = 0;
                for (std::uint32_t y = 0; y < OutH; ++y) {
                    for (std::uint32_t x = 0; x < OutW; ++x) {
                        // The region is asked again on each frame with that frame's time, so it
                        // can move with the scene.
                        if (!regions[r](x, y, t)) {
                            continue;
                        }
                        // Four floats a pixel, row by row: the pixel at x 3, y 2 starts at (2 *
                        // 256 + 3) * 4 = 2060.
                        const std::size_t i = (std::size_t{y} * OutW + x) * 4;
                        // Red, green and blue count; alpha is left out, which is why the divisor
                        // below is three samples a pixel.
                        for (int c = 0; c < 3; ++c) {
                            e.ours += 255.0 * std::abs(got[i + c] - reference[i + c]);
                            e.bilinear += 255.0 * std::abs(plain[i + c] - reference[i + c]);
                        }
                        ++count;
                    }
                }
                // An empty region would give an error of zero and slip under the upper bounds in
                // the tests, so it is reported as a failure. The count is then raised to 1 to
                // avoid dividing by zero, and an entry is still pushed to keep the frame indices
                // aligned.
                EXPECT_GT(count, 0u) << "frame " << n << ", region " << r;
                const double samples = 3.0 * static_cast<double>(std::max<std::size_t>(count, 1));
                errors[r].push_back({e.ours / samples, e.bilinear / samples});
            }
            if (grid != nullptr && n == last) {
                ::Test::Grid::Add(grid, {reference, plain, got}, OutW, OutH);
            }
        }
        return errors;
    }

    // Averages over frames with equal weight, whatever number of pixels each frame's region had.
    // An empty list gives zeros, since the loop with the division never runs.
    static Errors Mean(const std::vector<Errors>& frames) {
        Errors mean;
        for (const Errors& e : frames) {
            mean.ours += e.ours / static_cast<double>(frames.size());
            mean.bilinear += e.bilinear / static_cast<double>(frames.size());
        }
        return mean;
    }

    Fsr3::BackendDesc backend{};
    Fsr3::UpscalerContext* context = nullptr;
    Orvane::Image in{}, depth{}, motion{}, out{};
    Orvane::Buffer staging{}, readback{};
    // True until the first Upscale of a test. GoogleTest builds a new fixture object for each
    // test, so it starts true again along with the new images; a history reset does not touch it,
    // as the images keep their layouts.
    bool first = true;
};

double Change(const Scene::Picture& a, const Scene::Picture& b) {
    return Scene::Compare(a, b).mae;
}

// The mean error, in 0-255 units, over the pixels whose surface at time `t` was hidden behind a
// nearer one a frame before: where history, if any were kept, would show what hid them.
double RevealedError(const Scene::Motion& m, float t, const Scene::Picture& got,
                     const Scene::Picture& reference, std::size_t* count) {
    double sum = 0;
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < OutH; ++y) {
        for (std::uint32_t x = 0; x < OutW; ++x) {
            // Samples are taken at pixel centres.
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            const Scene::Sample now = Scene::At(m, px, py, t, OutW, OutH);
            // Follows the surface seen now back to where it was one frame earlier and looks at
            // what was visible there at that time.
            const Scene::Sample then =
                Scene::At(m, px + now.back_x, py + now.back_y, t - 1.0f, OutW, OutH);
            // Larger depth is nearer here. A pixel counts when what stood in that place was nearer
            // by more than the margin: 0.5 then against 0.2 now counts, 0.205 against 0.2 is taken
            // as the same surface.
            if (then.depth <= now.depth + 0.01f) {
                continue;
            }
            const std::size_t i = (std::size_t{y} * OutW + x) * 4;
            for (int c = 0; c < 3; ++c) {
                sum += 255.0 * std::abs(got[i + c] - reference[i + c]);
            }
            ++n;
        }
    }
    *count = n;
    // Zero also stands for no revealed pixels, so callers must look at the count before reading it
    // as a perfect result.
    return n > 0 ? sum / (3.0 * static_cast<double>(n)) : 0.0;
}

TEST_F(PortableFsr3TemporalGpu, AStillSceneSettlesIntoWholeLines) {
    const Scene::Motion still{};
    const Scene::Picture reference = Scene::Reference(still, OutW, OutH, 0.0f);
    Scene::Picture last, last_bilinear;
    double change = 0, bilinear_change = 0;
    Scene::Error error{}, bilinear{};
    // Both spans equal the jitter's eight phases: one full cycle fills the history, and the next
    // is averaged with each phase weighted the same.
    constexpr std::uint32_t Settle = 8, Measured = 8;
    for (std::uint32_t n = 0; n < Settle + Measured; ++n) {
        const Jitter j = Phase(n);
        const Scene::Frame frame = Scene::Draw(still, RenderW, RenderH, OutW, OutH, 0.0f, j.x, j.y);
        const Scene::Picture got = Upscale(frame, j, n == 0);
        const Scene::Picture plain =
            Scene::Bilinear(frame.color, RenderW, RenderH, OutW, OutH, j.x, j.y);
        if (n >= Settle) {
            // The first measured frame is compared with the last settling frame, which is why the
            // previous pictures are stored on unmeasured frames too. Each term is divided as it is
            // added, so the sums end as means.
            change += Change(got, last) / Measured;
            bilinear_change += Change(plain, last_bilinear) / Measured;
            const Scene::Error e = Scene::Compare(got, reference);
            const Scene::Error b = Scene::Compare(plain, reference);
            error.mae += e.mae / Measured;
            error.psnr += e.psnr / Measured;
            bilinear.mae += b.mae / Measured;
            bilinear.psnr += b.psnr / Measured;
        }
        if (n == Settle) {
            ::Test::Grid::Add("still", {reference, plain, got}, OutW, OutH);
        }
        last = got;
        last_bilinear = plain;
    }
    std::printf("still scene, frames %u to %u: change %.2f (bilinear %.2f) of 255 a frame; MAE "
                "%.2f (bilinear %.2f), PSNR %.2f dB (bilinear %.2f dB)\n",
                Settle, Settle + Measured - 1, change, bilinear_change, error.mae, bilinear.mae,
                error.psnr, bilinear.psnr);
    // With nothing moving, whatever changes between frames is flicker from the jitter, held here
    // below one step of 255 on average.
    EXPECT_LT(change, 1.0);
    // Six decibels more PSNR is about half the root mean square error.
    EXPECT_GE(error.psnr, bilinear.psnr + 6.0);
}

TEST_F(PortableFsr3TemporalGpu, MovingScenesBeatABilinearUpscaleFromTheThirdFrame) {
    // All motions run through the same context one after another; the reset on each motion's frame
    // 0 keeps the previous scene's history out.
    std::vector<Scene::Motion> motions;
    for (const float speed : {2.0f, 8.0f, 16.0f, 32.0f}) {
        motions.push_back({0.0f, speed, false});
        motions.push_back({0.0f, speed, true});
        motions.push_back({speed * 0.5f, speed, false});
        // The background as fast as the disc but the other way: the history of what comes out
        // from behind the disc moved at the same speed.
        motions.push_back({speed, speed, false});
    }
    // Motion of a fraction of a pixel, whose history is resampled between texels.
    motions.push_back({1.5f, 3.25f, false});
    for (const Scene::Motion& m : motions) {
        SCOPED_TRACE(m.Name());
        // Each frame's MAE and PSNR, then a bilinear upscale's.
        std::printf("%s:", m.Name().c_str());
        for (std::uint32_t n = 0; n < 6; ++n) {
            const Jitter j = Phase(n);
            const float t = static_cast<float>(n);
            const Scene::Frame frame = Scene::Draw(m, RenderW, RenderH, OutW, OutH, t, j.x, j.y);
            const Scene::Picture got = Upscale(frame, j, n == 0);
            const Scene::Picture reference = Scene::Reference(m, OutW, OutH, t);
            const Scene::Picture plain =
                Scene::Bilinear(frame.color, RenderW, RenderH, OutW, OutH, j.x, j.y);
            const Scene::Error e = Scene::Compare(got, reference);
            const Scene::Error b = Scene::Compare(plain, reference);
            std::printf(" %.2f/%.2f (%.1f/%.1f dB)", e.mae, b.mae, e.psnr, b.psnr);
            // Frame 0 has no frame before it, so nothing can have been revealed.
            if (n >= 1) {
                // What came out from behind shows this frame, not what hid it (at most a
                // render pixel of its edge keeps history).
                std::size_t revealed = 0;
                const double ours = RevealedError(m, t, got, reference, &revealed);
                // The revealed pixels depend on the scene and the time, not on the picture passed
                // in, so both calls cover the same set and write the same count.
                const double theirs = RevealedError(m, t, plain, reference, &revealed);
                if (revealed > 0) {
                    // The constant term keeps the bound workable where the bilinear error is close
                    // to zero: an error of 4.0 there allows 6.0 here.
                    EXPECT_LE(ours, 1.25 * theirs + 1.0)
                        << "frame " << n << ", " << revealed << " pixels revealed";
                }
            }
            // Frame 0 has no history to gain from, so it just has to match bilinear within
            // rounding. Frame 1 is printed but not held to a whole-picture bound, and from frame 2
            // the upscale must be strictly better.
            if (n == 0) {
                EXPECT_LE(e.mae, b.mae + 0.01) << "frame " << n;
            } else if (n >= 2) {
                EXPECT_LT(e.mae, b.mae) << "frame " << n;
            }
            if (n == 4 && m.speed == 16.0f && m.occluder) {
                ::Test::Grid::Add(
                    "moving",
                    {reference,
                     Scene::Bilinear(frame.color, RenderW, RenderH, OutW, OutH, j.x, j.y), got},
                    OutW, OutH);
            }
        }
        std::printf("\n");
    }
}

TEST_F(PortableFsr3TemporalGpu, AResetOrANewSceneDropsTheHistory) {
    const Scene::Motion first_scene{};
    const Scene::Motion second_scene{0.0f, 0.0f, true};
    struct Row {
        const char* name;
        bool reset;
    };
    // The first row asks for the reset; the second passes none, so the context itself has to
    // notice that its history no longer fits the picture.
    for (const Row row : {Row{"reset flag", true}, Row{"new scene", false}}) {
        SCOPED_TRACE(row.name);
        // A full jitter cycle of the first scene, so that there is a well-filled history to drop.
        for (std::uint32_t n = 0; n < 8; ++n) {
            const Jitter j = Phase(n);
            Upscale(Scene::Draw(first_scene, RenderW, RenderH, OutW, OutH, 0.0f, j.x, j.y), j,
                    n == 0);
        }
        // Another scene, moved and in other colours, whose motion vectors say nothing moved:
        // only the reset or the changed picture can drop what came before.
        Scene::Motion cut = second_scene;
        // About 95 output pixels of shift, so the edges of the two scenes do not line up.
        cut.pan = static_cast<float>(OutW) * 0.37f;
        const Jitter j = Phase(8);
        Scene::Frame frame = Scene::Draw(cut, RenderW, RenderH, OutW, OutH, 1.0f, j.x, j.y);
        for (float& v : frame.motion) {
            v = 0.0f;
        }
        // Inverts red, green and blue, 0.2 becoming 0.8, and leaves each fourth value, the alpha,
        // as drawn.
        for (std::size_t i = 0; i < frame.color.size(); ++i) {
            if (i % 4 != 3) {
                frame.color[i] = 1.0f - frame.color[i];
            }
        }
        const Scene::Picture got = Upscale(frame, j, row.reset);
        const Scene::Picture plain =
            Scene::Bilinear(frame.color, RenderW, RenderH, OutW, OutH, j.x, j.y);
        // The frame's own picture, filtered bilinearly, and nothing of the scene before.
        EXPECT_LT(Scene::Compare(got, plain).mae, 0.5);
    }
}

TEST_F(PortableFsr3TemporalGpu, SharpeningFollowsTheSharpness) {
    const Scene::Motion still{};
    Scene::Picture soft;
    struct Row {
        const char* name;
        bool sharpen;
        float sharpness;
    };
    // The order matters: the first row supplies the picture that the second is compared with, and
    // each later row must exceed the contrast of the one before. The first row has full sharpness
    // with the flag off, so a context that ignored the flag would make the second row differ.
    const std::vector<Row> rows{
        {"off", false, 1.0f}, {"none", true, 0.0f}, {"half", true, 0.5f}, {"full", true, 1.0f}};
    double last_contrast = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene::Picture got;
        // Each row restarts with a reset and runs one jitter cycle, so the rows differ in nothing
        // but the sharpening settings.
        for (std::uint32_t n = 0; n < 8; ++n) {
            const Jitter j = Phase(n);
            got = Upscale(Scene::Draw(still, RenderW, RenderH, OutW, OutH, 0.0f, j.x, j.y), j,
                          n == 0, row.sharpen, row.sharpness);
        }
        // Contrast: the mean difference between horizontal neighbours.
        double contrast = 0;
        for (std::uint32_t y = 0; y < OutH; ++y) {
            for (std::uint32_t x = 1; x < OutW; ++x) {
                const std::size_t i = (std::size_t{y} * OutW + x) * 4;
                // Uses the green channel against the pixel to its left, hence x starting at 1. It
                // stays a sum, which serves as well as a mean because each row adds up the same
                // number of pairs and only their ratio is tested.
                contrast += std::abs(got[i + 1] - got[i - 4 + 1]);
            }
        }
        if (!row.sharpen) {
            soft = got;
        } else if (row.sharpness == 0.0f) {
            // Only the history's half precision apart.
            EXPECT_LT(Scene::Compare(got, soft).mae, 0.1) << "no sharpness, no change";
        } else {
            // At least two percent more than the previous row: half against none, then full
            // against half.
            EXPECT_GT(contrast, last_contrast * 1.02) << "more sharpness, more contrast";
        }
        last_contrast = contrast;
    }
}

TEST_F(PortableFsr3TemporalGpu, ALampSwitchedInAStillSceneShowsWithinFourFrames) {
    Scene::Motion lamp{};
    lamp.change = Scene::Change::Lamp;
    // Measuring starts at the switch itself, so the frames before it leave a history full of the
    // old lamp colour.
    const auto first = static_cast<std::uint32_t>(Scene::LampSwitch);
    const std::vector<Errors> errors =
        Measure(lamp, first, first + 8, {[](std::uint32_t x, std::uint32_t y, float) {
                    return Scene::InLamp(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f,
                                         OutW, OutH);
                }},
                "lamp")
            .front();
    std::printf("lamp, frames after the switch:");
    for (std::size_t k = 0; k < errors.size(); ++k) {
        std::printf(" %.2f/%.2f", errors[k].ours, errors[k].bilinear);
        // The fourth frame of the new colour and every one after it.
        if (k >= 3) {
            EXPECT_LE(errors[k].ours, 4.0) << "frame " << k << " after the switch";
        }
    }
    std::printf("\n");
}

TEST_F(PortableFsr3TemporalGpu, AShadowCrossingAStillFloorLeavesNoTrail) {
    for (const float speed : {2.0f, 4.0f, 8.0f}) {
        SCOPED_TRACE(speed);
        Scene::Motion shadow{};
        shadow.change = Scene::Change::Shadow;
        shadow.change_speed = speed;
        // The columns the shadow's left edge swept over in the last eight frames.
        const auto left = [&](std::uint32_t x, std::uint32_t, float t) {
            // Both sides of the pixel must lie within the swept span, which leaves out pixels the
            // edge cuts through at either end.
            const auto px = static_cast<float>(x);
            return px >= Scene::ShadowLeft(shadow, t - 8.0f, OutW) &&
                   px + 1.0f <= Scene::ShadowLeft(shadow, t, OutW);
        };
        const auto all = [](std::uint32_t, std::uint32_t, float) { return true; };
        // Starting at frame 12 keeps the look back of eight frames at frame 4 or later, inside the
        // frames already drawn. One speed alone goes into the picture grid.
        const std::vector<std::vector<Errors>> errors =
            Measure(shadow, 12, 19, {left, all}, speed == 2.0f ? "shadow" : nullptr);
        const Errors s = Mean(errors[0]);
        const Errors w = Mean(errors[1]);
        std::printf("shadow at %.0f px a frame: %.2f (bilinear %.2f) over the strip it left, %.2f "
                    "(bilinear %.2f) over the picture\n",
                    speed, s.ours, s.bilinear, w.ours, w.bilinear);
        // The bound covers just the strip, where a trail would show; the whole-picture figures are
        // printed for comparison, since averaging over the full picture would dilute a trail.
        EXPECT_LE(s.ours, 1.5 * s.bilinear);
    }
}

TEST_F(PortableFsr3TemporalGpu, AnAnimatedTextureFollowsItsFrames) {
    struct Row {
        const char* name;
        Scene::Change change;
    };
    for (const Row row :
         {Row{"flipping", Scene::Change::Flip}, Row{"scrolling", Scene::Change::Scroll}}) {
        SCOPED_TRACE(row.name);
        Scene::Motion panel{};
        panel.change = row.change;
        // Frames 0 to 3 warm up the history, and the twelve from 4 to 15 are averaged, so no
        // single phase of the animation decides the result.
        const Errors mean =
            Mean(Measure(panel, 4, 15, {[](std::uint32_t x, std::uint32_t y, float) {
                             return Scene::InPanel(static_cast<float>(x) + 0.5f,
                                                   static_cast<float>(y) + 0.5f, OutW, OutH);
                         }},
                         row.name)
                     .front());
        std::printf("%s checker: %.2f (bilinear %.2f) over the panel\n", row.name, mean.ours,
                    mean.bilinear);
        // Old frames of the texture lingering in the history would push the error well over
        // bilinear's, which sees the current frame alone: a bilinear error of 6 allows at most 9.
        EXPECT_LE(mean.ours, 1.5 * mean.bilinear);
    }
}

} // namespace Temporal
} // namespace
