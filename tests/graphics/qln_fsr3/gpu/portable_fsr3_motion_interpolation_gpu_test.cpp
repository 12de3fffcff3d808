// The bridge's frame interpolation with real motion: pictures of a scene at 256x144 with its
// depth and motion vectors at 128x72, interpolated through the real contexts (3.1.4, and 3.1.6
// with its own back end, which takes 1 - depth), against the scene
// drawn at the time halfway, a plain 50/50 blend of the two pictures, and the block search
// that came before (whole-pixel offsets within 4 pixels per 8x8 block, on the CPU).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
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
namespace MotionInterpolation {

namespace Fsr3 = Orvane::PortableFsr3;
namespace Scene = Test::Scene;
using L = vk::ImageLayout;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using U = vk::ImageUsageFlagBits;

// The render size is exactly half the output size in each direction, so one depth or motion texel
// covers 2x2 output pixels. Both output sides divide by 8, which lets BlockSearch cut the picture
// into whole blocks.
constexpr std::uint32_t RenderW = 128, RenderH = 72, OutW = 256, OutH = 144;
// Four bytes per pixel, 147456 in total. Copies to and from mapped memory use this fixed size, so
// a picture passed to Interpolate must hold at least that many bytes.
constexpr std::uint64_t PictureBytes = 4ull * OutW * OutH;
constexpr std::uint64_t DepthBytes = 4ull * RenderW * RenderH;
// Two 16-bit values per texel, which comes to the same 36864 bytes as one 32-bit depth.
constexpr std::uint64_t MotionBytes = 4ull * RenderW * RenderH;
constexpr vk::Format Rgba = vk::Format::eR8G8B8A8Unorm;
const vk::ImageUsageFlags PictureUsage =
    U::eTransferSrc | U::eTransferDst | U::eSampled | U::eColorAttachment;

using Bytes = std::vector<std::uint8_t>;

// Clamping comes before the cast because converting an out-of-range float to an integer type is
// undefined. Adding 0.5 turns truncation into rounding to nearest: 0.5 gives 127.5 + 0.5 = 128.
Bytes ToBytes(const Scene::Picture& p) {
    Bytes b(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        b[i] = static_cast<std::uint8_t>(std::clamp(p[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    }
    return b;
}

// Goes back to the 0 to 1 range. The tests pass references through ToBytes and then this, so the
// reference carries the same 8-bit rounding as the pictures it is compared with.
Scene::Picture FromBytes(const Bytes& b) {
    Scene::Picture p(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
        p[i] = static_cast<float>(b[i]) / 255.0f;
    }
    return p;
}

// The block search the interpolation had before, restated on the CPU.
Bytes BlockSearch(const Bytes& before, const Bytes& after) {
    // A reach of 4 gives 9 x 9 = 81 candidate offsets per block, so a shift of more than 4 pixels
    // between the two pictures lies outside what this search can match.
    constexpr int Block = 8, Reach = 4;
    // Brightness from 0 to 1. Coordinates are clamped to the picture, so an offset that points
    // past the border reads the nearest edge pixel instead of memory outside the vector.
    const auto luma = [](const Bytes& p, int x, int y) {
        x = std::clamp(x, 0, static_cast<int>(OutW) - 1);
        y = std::clamp(y, 0, static_cast<int>(OutH) - 1);
        const std::size_t i = (static_cast<std::size_t>(y) * OutW + x) * 4;
        return (0.299f * p[i] + 0.587f * p[i + 1] + 0.114f * p[i + 2]) / 255.0f;
    };
    // Rounded up so a partial block at the right or bottom would still get an entry. At this size
    // the result is 32 x 18 = 576 blocks.
    const int bw = (OutW + Block - 1) / Block, bh = (OutH + Block - 1) / Block;
    std::vector<std::array<int, 2>> flow(static_cast<std::size_t>(bw) * bh);
    int changed = 0;
    for (int by = 0; by < bh; ++by) {
        for (int bx = 0; bx < bw; ++bx) {
            std::array<int, 2> best{0, 0};
            float least = 1e30f;
            for (int n = 0; n < (2 * Reach + 1) * (2 * Reach + 1); ++n) {
                // The zero offset has index 4 * 9 + 4 = 40 and is tried first; the other indices
                // follow in order. So n = 0 gives k = 40, n = 1 gives 0, n = 40 gives 39 and n =
                // 41 gives 41, visiting each candidate once.
                const int centre = Reach * (2 * Reach + 1) + Reach;
                const int k = n == 0 ? centre : (n <= centre ? n - 1 : n);
                // Unpacks the index into a row and column around zero: k = 40 gives (0, 0) and k =
                // 0 gives (-4, -4).
                const int ox = k % (2 * Reach + 1) - Reach, oy = k / (2 * Reach + 1) - Reach;
                float sum = 0;
                for (int i = 0; i < Block * Block; ++i) {
                    const int x = bx * Block + i % Block, y = by * Block + i / Block;
                    // The offset leads from the newer picture back to the older one: content that
                    // moved 2 pixels to the right is found at ox = -2.
                    sum += std::abs(luma(after, x, y) - luma(before, x + ox, y + oy));
                }
                // Strictly less, so a tie keeps the earlier candidate. Since zero was tried first,
                // a flat block where offsets match equally well stays still instead of drifting.
                if (sum < least) {
                    least = sum;
                    best = {ox, oy};
                }
            }
            flow[static_cast<std::size_t>(by) * bw + bx] = best;
            // A block counts as changed when even its best match differs by more than 0.1 in
            // brightness per pixel on average, which is a sum above 6.4 over 64 pixels.
            changed += least > 0.1f * Block * Block ? 1 : 0;
        }
    }
    // With more than half the blocks unmatched (over 288 of 576) the pictures are treated as
    // unrelated, and the newer one is returned rather than a mix.
    if (changed * 2 > bw * bh) {
        return after;
    }
    Bytes out(PictureBytes);
    for (int y = 0; y < static_cast<int>(OutH); ++y) {
        for (int x = 0; x < static_cast<int>(OutW); ++x) {
            const auto& o = flow[static_cast<std::size_t>(y / Block) * bw + x / Block];
            // Half the offset, cut towards zero: -4 gives -2, but -3 gives -1, so an odd offset
            // lands half a pixel off the true midpoint.
            const int hx = o[0] / 2, hy = o[1] / 2;
            // Byte index of a pixel's first channel, clamped so that a block's motion cannot read
            // beyond the border.
            const auto at = [](int px, int py) {
                px = std::clamp(px, 0, static_cast<int>(OutW) - 1);
                py = std::clamp(py, 0, static_cast<int>(OutH) - 1);
                return (static_cast<std::size_t>(py) * OutW + px) * 4;
            };
            for (int c = 0; c < 4; ++c) {
                // The two reads step in opposite directions from the pixel. For content that went
                // from x = 10 to x = 14 the offset is -4 and hx is -2, so output pixel 12 reads 10
                // in the older picture and 14 in the newer one.
                out[at(x, y) + c] = static_cast<std::uint8_t>(
                    (before[at(x + hx, y + hy) + c] + after[at(x - hx, y - hy) + c] + 1) / 2);
            }
        }
    }
    return out;
}

// The baseline without motion: a moving object appears at half strength in both of its places.
// Halves round up, so 10 and 13 give 12. The loop runs over the size of a, so b must be at least
// as long.
Bytes Blend(const Bytes& a, const Bytes& b) {
    Bytes out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        out[i] = static_cast<std::uint8_t>((a[i] + b[i] + 1) / 2);
    }
    return out;
}

// Holds one context of each kind and a single set of images that both work on. The image layouts
// left at the end of one Interpolate call are the ones the next call expects, so frames must go
// through Interpolate one after another. GoogleTest builds a new fixture for each test, which
// starts the frame counter and the first-use flags afresh.
class PortableFsr3MotionInterpolationGpu : public Test::GpuTest {
protected:
    // Both contexts are created whichever one a test uses, so a test can switch between them by
    // setting use316 alone.
    void SetUp() override {
        ::Test::GpuTest::SetUp();
        backend = ::Test::BridgeBackend(device());
        // The first field carries the size of the struct itself. Naming desc inside its own
        // initialiser is allowed because sizeof does not evaluate it.
        const Fsr3::InterpolationContextDesc desc{sizeof(desc),
                                                  8,
                                                  RenderW,
                                                  RenderH,
                                                  OutW,
                                                  OutH,
                                                  static_cast<std::uint32_t>(Rgba),
                                                  static_cast<std::uint32_t>(Rgba)};
        ASSERT_EQ(Fsr3::CreateInterpolation(&backend, &desc, &context), 0);
        const Fsr3::Interpolation316Desc desc316{static_cast<VkPhysicalDevice>(device().gpu),
                                                 static_cast<VkDevice>(device().device),
                                                 RenderW,
                                                 RenderH,
                                                 OutW,
                                                 OutH,
                                                 VK_FORMAT_R8G8B8A8_UNORM};
        ASSERT_EQ(Fsr3::CreateInterpolation316(&desc316, &context316), Fsr3::Result316Ok);
        const auto color = vk::ImageAspectFlagBits::eColor;
        // The 3.1.6 path reads depth as a colour image of 32-bit floats, so it has its own image
        // beside the D32 one used by 3.1.4.
        converted =
            memory().CreateImage(vk::Format::eR32Sfloat, {RenderW, RenderH},
                                 U::eSampled | U::eStorage | U::eTransferDst, color, 1, 1, {}, {});
        for (Orvane::Image* image : {&hudless, &present}) {
            *image = memory().CreateImage(Rgba, {OutW, OutH}, PictureUsage, color, 1, 1, {}, {});
        }
        // Storage usage lets the compute passes write the result, and transfer source lets
        // Interpolate copy it out for the comparison.
        output = memory().CreateImage(
            Rgba, {OutW, OutH}, U::eSampled | U::eStorage | U::eTransferSrc, color, 1, 1, {}, {});
        depth = memory().CreateImage(vk::Format::eD32Sfloat, {RenderW, RenderH},
                                     U::eSampled | U::eTransferDst, vk::ImageAspectFlagBits::eDepth,
                                     1, 1, {}, {});
        motion =
            memory().CreateImage(vk::Format::eR16G16Sfloat, {RenderW, RenderH},
                                 U::eSampled | U::eStorage | U::eTransferDst, color, 1, 1, {}, {});
        // One upload buffer with three parts back to back: the picture at 0, depth at 147456 and
        // motion at 184320. The memcpy targets and the copy offsets in Interpolate must keep to
        // this same order.
        staging = memory().CreateBuffer(PictureBytes + DepthBytes + MotionBytes,
                                        vk::BufferUsageFlagBits::eTransferSrc,
                                        Orvane::Placement::Staging);
        readback = memory().CreateBuffer(PictureBytes, vk::BufferUsageFlagBits::eTransferDst,
                                         Orvane::Placement::Readback);
        // Interpolate writes and reads through the mapped pointers directly, so a test must not
        // start without them.
        ASSERT_TRUE(hudless.image && present.image && output.image && depth.image && motion.image &&
                    staging.mapped && readback.mapped);
    }

    // The contexts go before the images they were given to work on. The base class is torn down
    // last because memory() is still needed for the buffers and images.
    void TearDown() override {
        EXPECT_EQ(Fsr3::DestroyInterpolation(context), 0);
        Fsr3::DestroyInterpolation316(context316);
        memory().Destroy(staging);
        memory().Destroy(readback);
        for (Orvane::Image* image : {&hudless, &present, &output, &depth, &motion, &converted}) {
            memory().DestroyImage(*image);
        }
        ::Test::GpuTest::TearDown();
    }

    // One frame: the picture (as both the present and the HUD-less colour), its depth and
    // motion, prepared and dispatched as frame generation does, the output read back.
    Bytes Interpolate(const Bytes& picture, const Scene::Frame& fields, bool reset,
                      bool no_motion = false) {
        // The staging memory is overwritten on each call, before the commands that read it are
        // recorded.
        std::memcpy(staging.mapped, picture.data(), PictureBytes);
        if (use316) {
            // 3.1.6 takes the depth turned, as frame generation's depth pass turns it.
            std::vector<float> turned(fields.depth.size());
            // A stored depth of 0.25 becomes 0.75. The turned copy is uploaded to the same staging
            // offset as plain depth would be, so the copy command further down serves both paths.
            for (std::size_t i = 0; i < turned.size(); ++i) {
                turned[i] = 1.0f - fields.depth[i];
            }
            std::memcpy(staging.mapped + PictureBytes, turned.data(), DepthBytes);
        } else {
            std::memcpy(staging.mapped + PictureBytes, fields.depth.data(), DepthBytes);
        }
        if (no_motion) {
            // Zero bits are 0.0 in half precision, so clearing the bytes gives a motion of zero at
            // each texel.
            std::memset(staging.mapped + PictureBytes + DepthBytes, 0, MotionBytes);
        } else {
            // Half precision, as the renderer's motion vectors are.
            std::vector<std::uint16_t> halves(fields.motion.size());
            // The motion field holds two values per texel, 18432 in total, and as halves they fill
            // MotionBytes exactly.
            for (std::size_t i = 0; i < halves.size(); ++i) {
                halves[i] = Scene::Half(fields.motion[i]);
            }
            std::memcpy(staging.mapped + PictureBytes + DepthBytes, halves.data(), MotionBytes);
        }
        // Both start as a non-zero value, so the checks for 0 below cannot pass unless the
        // recording step has stored a result.
        std::int32_t prepared = 1, dispatched = 1;
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto& dd = device().dispatch;
            const auto color = vk::ImageAspectFlagBits::eColor;
            const auto depth_aspect = vk::ImageAspectFlagBits::eDepth;
            // Before the first frame the images have no contents or layout worth keeping.
            // Afterwards they rest in the shader-read layout that the previous call left, and the
            // barrier has to name that one as the old layout.
            const L picture_from = first ? L::eUndefined : L::eShaderReadOnlyOptimal;
            for (const Orvane::Image* image : {&hudless, &present}) {
                Orvane::ImageBarrier(
                    device(), cmd, image->image,
                    Orvane::ImageUse{picture_from, S::eAllCommands, A::eMemoryRead},
                    Orvane::Use::CopyTarget, color);
            }
            // The aspect has to follow the image: the D32 image is addressed through its depth
            // aspect, the R32 one through colour. The barriers and the buffer copy below all use
            // this pair.
            const Orvane::Image& depth_image = use316 ? converted : depth;
            const auto depth_kind = use316 ? color : depth_aspect;
            Orvane::ImageBarrier(
                device(), cmd, depth_image.image,
                Orvane::ImageUse{first_depth[use316] ? L::eUndefined : L::eShaderReadOnlyOptimal,
                                 S::eAllCommands, A::eMemoryRead},
                Orvane::Use::CopyTarget, depth_kind);
            first_depth[use316] = false;
            // Motion rests in the general layout between frames, unlike the pictures and depth,
            // because both contexts are given it in that state.
            Orvane::ImageBarrier(device(), cmd, motion.image,
                                 Orvane::ImageUse{first ? L::eUndefined : L::eGeneral,
                                                  S::eAllCommands, A::eMemoryRead},
                                 Orvane::Use::CopyTarget, color);
            // The output needs this step once, since each call ends by putting it back into the
            // general layout. The flag may be cleared only here, after the picture and motion
            // barriers above have read it.
            if (first) {
                Orvane::ImageBarrier(device(), cmd, output.image, Orvane::Use::Undefined(),
                                     Orvane::Use::General(S::eComputeShader, A::eShaderWrite),
                                     color);
                first = false;
            }
            const vk::Extent3D out_size{OutW, OutH, 1}, render_size{RenderW, RenderH, 1};
            for (const Orvane::Image* image : {&hudless, &present}) {
                // Both images are filled from offset 0, so the present picture and the HUD-less
                // picture are identical and there is no interface to tell apart.
                cmd.copyBufferToImage(staging.buffer, image->image, L::eTransferDstOptimal,
                                      vk::BufferImageCopy{0, 0, 0, {color, 0, 0, 1}, {}, out_size},
                                      dd);
                Orvane::ImageBarrier(
                    device(), cmd, image->image, Orvane::Use::CopyTarget,
                    Orvane::ImageUse{L::eShaderReadOnlyOptimal, S::eComputeShader, A::eShaderRead},
                    color);
            }
            cmd.copyBufferToImage(
                staging.buffer, depth_image.image, L::eTransferDstOptimal,
                vk::BufferImageCopy{PictureBytes, 0, 0, {depth_kind, 0, 0, 1}, {}, render_size},
                dd);
            cmd.copyBufferToImage(
                staging.buffer, motion.image, L::eTransferDstOptimal,
                vk::BufferImageCopy{
                    PictureBytes + DepthBytes, 0, 0, {color, 0, 0, 1}, {}, render_size},
                dd);
            // Makes the copied data visible to the compute passes and leaves the layout that the
            // next call names as the old one.
            Orvane::ImageBarrier(
                device(), cmd, depth_image.image, Orvane::Use::CopyTarget,
                Orvane::ImageUse{L::eShaderReadOnlyOptimal, S::eComputeShader, A::eShaderRead},
                depth_kind);
            Orvane::ImageBarrier(device(), cmd, motion.image, Orvane::Use::CopyTarget,
                                 Orvane::Use::General(S::eComputeShader, A::eShaderRead), color);
            if (use316) {
                Record316(static_cast<VkCommandBuffer>(cmd), reset, &prepared, &dispatched);
            } else {
                Record314(cmd, reset, &prepared, &dispatched);
            }
            // The wait covers writes from any stage, so the copy does not depend on which kind of
            // pass wrote the output last.
            Orvane::ImageBarrier(device(), cmd, output.image,
                                 Orvane::Use::General(S::eAllCommands, A::eMemoryWrite),
                                 Orvane::Use::CopySource, color);
            cmd.copyImageToBuffer(output.image, L::eTransferSrcOptimal, readback.buffer,
                                  vk::BufferImageCopy{0, 0, 0, {color, 0, 0, 1}, {}, out_size}, dd);
            // Returns the output to the layout the next frame expects, as the barrier under the
            // first-frame check will not run again.
            Orvane::ImageBarrier(device(), cmd, output.image, Orvane::Use::CopySource,
                                 Orvane::Use::General(S::eComputeShader, A::eShaderWrite), color);
        });
        // Zero means success for both the prepare and the dispatch step.
        EXPECT_EQ(prepared, 0);
        EXPECT_EQ(dispatched, 0);
        if (use316) {
            // Record316 has already advanced the counter, so frame - 1 is the serial just
            // recorded. It is retired after RunCommands, not while the commands are being
            // recorded.
            EXPECT_EQ(Fsr3::RetireInterpolation316(context316, frame - 1), 0);
        }
        // The mapped memory is read with no further waiting, so this relies on RunCommands
        // returning after the GPU has finished.
        return Bytes(readback.mapped, readback.mapped + PictureBytes);
    }

    // Records preparation, then the interpolation itself, into the same command buffer. Both must
    // carry the same frame number, so the counter is read here and advanced only when the dispatch
    // is described.
    void Record314(vk::CommandBuffer cmd, bool reset, std::int32_t* prepared,
                   std::int32_t* dispatched) {
        Fsr3::InterpolationPrepareDesc p =
            ::Test::FrameGenerationPrepare(cmd, RenderW, RenderH, frame);
        p.depth =
            ::Test::DescribeImage(depth, vk::Format::eD32Sfloat, RenderW, RenderH, U::eSampled,
                                  Fsr3::StateComputeRead, vk::ImageAspectFlagBits::eDepth);
        p.motionVectors = ::Test::DescribeImage(motion, vk::Format::eR16G16Sfloat, RenderW, RenderH,
                                                U::eSampled | U::eStorage, Fsr3::StateGenericRead);
        p.reset = reset ? 1 : 0;
        // Described once and used twice, as the source for preparation and as the HUD-less colour
        // of the dispatch.
        const Fsr3::Resource source =
            ::Test::DescribeImage(hudless, Rgba, OutW, OutH, PictureUsage, Fsr3::StateComputeRead);
        *prepared = Fsr3::PrepareInterpolation(context, &p, &source);
        Fsr3::InterpolationDispatchDesc d =
            ::Test::FrameGenerationDispatch(cmd, OutW, OutH, frame++);
        d.presentColor =
            ::Test::DescribeImage(present, Rgba, OutW, OutH, PictureUsage, Fsr3::StateComputeRead);
        d.hudlessColor = source;
        d.output = ::Test::DescribeImage(output, Rgba, OutW, OutH, U::eSampled | U::eStorage,
                                         Fsr3::StateUnorderedAccess);
        d.reset = reset ? 1 : 0;
        *dispatched = Fsr3::DispatchInterpolation(context, &d);
    }

    // Wraps an existing image in the description 3.1.6 takes, without owning it. The layout must
    // be the one the image is in when the recorded commands run, which the barriers in Interpolate
    // arrange.
    static Fsr3::ImageDesc Of(const Orvane::Image& image, VkFormat format, std::uint32_t w,
                              std::uint32_t h, VkImageLayout layout, VkImageUsageFlags usage) {
        return {static_cast<VkImage>(image.image), format, w, h, layout, usage};
    }

    // The 3.1.6 counterpart of Record314, with the same order and the same shared frame number.
    // Camera, timing and luminance values are written out in both descriptions and must be kept
    // equal between them.
    void Record316(VkCommandBuffer cmd, bool reset, std::int32_t* prepared,
                   std::int32_t* dispatched) {
        const auto read = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        const auto usage = static_cast<VkImageUsageFlags>(PictureUsage);
        Fsr3::Prepare316Desc p{};
        p.commandBuffer = cmd;
        p.presentColor = Of(present, VK_FORMAT_R8G8B8A8_UNORM, OutW, OutH, read, usage);
        p.hudlessColor = Of(hudless, VK_FORMAT_R8G8B8A8_UNORM, OutW, OutH, read, usage);
        p.depth = Of(converted, VK_FORMAT_R32_SFLOAT, RenderW, RenderH, read, 12);
        p.motionVectors =
            Of(motion, VK_FORMAT_R16G16_SFLOAT, RenderW, RenderH, VK_IMAGE_LAYOUT_GENERAL, 12);
        p.renderWidth = RenderW;
        p.renderHeight = RenderH;
        // The scales are 64 and -36: a motion of 2.0 spans the full render size, 128 texels across
        // or 72 down, and the minus sign flips the vertical direction.
        p.motionVectorScaleX = RenderW * 0.5f;
        p.motionVectorScaleY = RenderH * -0.5f;
        p.frameTimeMs = 16.6f;
        p.maxLuminance = 1.0f;
        p.cameraNear = 0.1f;
        p.cameraFar = 100.0f;
        p.viewSpaceToMeters = 1.0f;
        p.cameraFovY = 1.0f;
        p.frameSerial = frame;
        p.reset = reset ? 1 : 0;
        *prepared = Fsr3::PrepareInterpolation316(context316, &p);
        Fsr3::Dispatch316Desc d{};
        d.commandBuffer = cmd;
        d.presentColor = p.presentColor;
        d.output = Of(output, VK_FORMAT_R8G8B8A8_UNORM, OutW, OutH, VK_IMAGE_LAYOUT_GENERAL, 12);
        d.displayWidth = OutW;
        d.displayHeight = OutH;
        // The rectangle equals the display size, so the whole picture is interpolated.
        d.rectWidth = OutW;
        d.rectHeight = OutH;
        d.frameTimeMs = 16.6f;
        d.cameraNear = 0.1f;
        d.cameraFar = 100.0f;
        d.viewSpaceToMeters = 1.0f;
        d.cameraFovY = 1.0f;
        d.maxLuminance = 1.0f;
        // Takes the serial used by the preparation above and then advances it for the next frame.
        // Advancing it earlier would give the two steps different serials.
        d.frameSerial = frame++;
        d.reset = reset ? 1 : 0;
        *dispatched = Fsr3::DispatchInterpolation316(context316, &d);
    }

    Fsr3::BackendDesc backend{};
    Fsr3::InterpolationContext* context = nullptr;
    Fsr3::Interpolation316* context316 = nullptr;
    // Which context the frames go through.
    bool use316 = false;
    // Indexed by use316, because each path has its own depth image. When a test moves from 3.1.4
    // to 3.1.6, the shared first flag is already cleared while the converted image has not been
    // touched yet.
    bool first_depth[2] = {true, true};
    Orvane::Image hudless{}, present{}, output{}, depth{}, motion{}, converted{};
    Orvane::Buffer staging{}, readback{};
    // Shared by both contexts and advanced once per Interpolate call. In the first test 3.1.4 runs
    // 12 motions of 4 frames, so 3.1.6 starts at serial 48.
    std::uint64_t frame = 0;
    // True until the first call has recorded the initial layout changes of the pictures, motion
    // and output.
    bool first = true;
};

// Where a double image would show: pixels that show the background halfway but an object in
// one of the two pictures.
std::vector<bool> GhostZone(const Scene::Motion& m, float t) {
    std::vector<bool> zone(std::size_t{OutW} * OutH);
    for (std::uint32_t y = 0; y < OutH; ++y) {
        for (std::uint32_t x = 0; x < OutW; ++x) {
            // Samples at pixel centres. A depth above 0.5 counts as an object, and the rest as
            // background.
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            const auto object = [&](float when) {
                return Scene::At(m, px, py, when, OutW, OutH).depth > 0.5f;
            };
            // For an object 20 pixels wide that moves 32 per frame from x = 0, the older picture
            // covers 0 to 20, halfway 16 to 36 and the newer one 32 to 52. The zone is then 0 to
            // 16 and 36 to 52.
            zone[std::size_t{y} * OutW + x] = !object(t - 0.5f) && (object(t - 1) || object(t));
        }
    }
    return zone;
}

// Mean absolute difference on the 0 to 255 scale within the zone, over red, green and blue; alpha
// is left out. An empty zone gives 0 instead of dividing by zero.
double ZoneError(const Bytes& got, const Scene::Picture& reference, const std::vector<bool>& zone) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < zone.size(); ++i) {
        if (!zone[i]) {
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            // The bytes are already 0 to 255 while the reference is 0 to 1, so the reference is
            // scaled up first.
            sum += std::abs(got[4 * i + c] - 255.0 * reference[4 * i + c]);
            ++n;
        }
    }
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

TEST_F(PortableFsr3MotionInterpolationGpu, FollowsTheGameMotionWithoutDoubleImages) {
    std::vector<Scene::Motion> motions;
    // Three motions for each of four speeds make 12, and each is run through both contexts.
    for (const float speed : {2.0f, 8.0f, 16.0f, 32.0f}) {
        motions.push_back({0.0f, speed, false});
        motions.push_back({0.0f, speed, true});
        motions.push_back({speed * 0.5f, speed, false});
    }
    for (const bool v316 : {false, true}) {
        use316 = v316;
        SCOPED_TRACE(v316 ? "3.1.6" : "3.1.4");
        for (const Scene::Motion& m : motions) {
            SCOPED_TRACE(m.Name());
            Bytes last;
            Scene::Error ours{}, blended{}, searched{};
            double ghost = 0, blend_ghost = 0;
            constexpr int Frames = 3;
            // Four pictures give three interpolated frames, because the first has no predecessor.
            // Dividing each contribution by Frames therefore gives a mean.
            for (int n = 0; n <= Frames; ++n) {
                const float t = static_cast<float>(n);
                const Bytes picture = ToBytes(Scene::Reference(m, OutW, OutH, t));
                const Scene::Frame fields = Scene::Draw(m, RenderW, RenderH, OutW, OutH, t, 0, 0);
                // The contexts live on across motions, so the first picture of each asks for a
                // reset. Without it, that picture would be paired with the last one of the
                // previous motion.
                const Bytes got = Interpolate(picture, fields, n == 0);
                if (n == 0) {
                    // Nothing before it: the picture itself.
                    EXPECT_EQ(got, picture);
                } else {
                    const Scene::Picture halfway =
                        FromBytes(ToBytes(Scene::Reference(m, OutW, OutH, t - 0.5f)));
                    const Bytes blend = Blend(last, picture);
                    const Bytes search = BlockSearch(last, picture);
                    // PSNR is averaged in decibels frame by frame, not worked out from the
                    // averaged error.
                    const auto add = [&](Scene::Error& to, const Bytes& b) {
                        const Scene::Error e = Scene::Compare(FromBytes(b), halfway);
                        to.mae += e.mae / Frames;
                        to.psnr += e.psnr / Frames;
                    };
                    add(ours, got);
                    add(blended, blend);
                    add(searched, search);
                    // The zone has to contain pixels where the blend is wrong: the check on ghost
                    // is a strict comparison, and with an empty zone it would compare 0 with 0 and
                    // fail.
                    const std::vector<bool> zone = GhostZone(m, t);
                    ghost += ZoneError(got, halfway, zone) / Frames;
                    blend_ghost += ZoneError(blend, halfway, zone) / Frames;
                    // Keeps one sample for viewing, from left to right in the list: the true
                    // halfway picture, the blend, the old search and the context's result.
                    if (n == 2 && m.speed == 16.0f && m.occluder && !v316) {
                        ::Test::Grid::Add(
                            "interpolation",
                            {halfway, FromBytes(blend), FromBytes(search), FromBytes(got)}, OutW,
                            OutH);
                    }
                }
                // Updated at the end, since the blend and the block search above still need the
                // previous picture.
                last = picture;
            }
            std::printf("%s, %s: MAE %.3f, PSNR %.2f dB; 50/50 blend %.3f, %.2f dB; block search "
                        "%.3f, %.2f dB; error where a double image would show %.2f (50/50 blend "
                        "%.2f)\n",
                        v316 ? "3.1.6" : "3.1.4", m.Name().c_str(), ours.mae, ours.psnr,
                        blended.mae, blended.psnr, searched.mae, searched.psnr, ghost, blend_ghost);
            // The old search's whole-pixel offsets fit 2 pixels a frame exactly, so there it
            // is beaten only where edges are placed finer than the half-size depth and motion.
            EXPECT_LT(ours.mae, blended.mae);
            // Checked against the mean over the three frames, so a single weaker frame does not
            // fail the test by itself.
            EXPECT_LT(ours.mae, searched.mae);
            // A double image leaves the objects where they were and will be, as the blend does.
            EXPECT_LT(ghost, 0.25 * blend_ghost);
        }
    }
}

// Runs through 3.1.4, as use316 keeps its default. A shift of 12 pixels is also three times the
// reach of BlockSearch above.
TEST_F(PortableFsr3MotionInterpolationGpu, WithoutTheGameMotionTheBlockSearchFollowsThePictures) {
    // The caller's motion says nothing moved, as frame generation's fallback motion does, while
    // the objects move 12 pixels a frame: the coarse-to-fine search finds them.
    const Scene::Motion m{0.0f, 12.0f, false};
    Bytes last;
    for (int n = 0; n <= 2; ++n) {
        const float t = static_cast<float>(n);
        const Bytes picture = ToBytes(Scene::Reference(m, OutW, OutH, t));
        // Just the motion is blanked; the depth still shows the objects where they are. As before,
        // the first picture resets the history.
        const Bytes got = Interpolate(
            picture, Scene::Draw(m, RenderW, RenderH, OutW, OutH, t, 0, 0), n == 0, true);
        if (n > 0) {
            const Scene::Picture halfway =
                FromBytes(ToBytes(Scene::Reference(m, OutW, OutH, t - 0.5f)));
            const double ours = Scene::Compare(FromBytes(got), halfway).mae;
            const double blend = Scene::Compare(FromBytes(Blend(last, picture)), halfway).mae;
            std::printf("no game motion, 12 px a frame: MAE %.2f (50/50 blend %.2f)\n", ours,
                        blend);
            // Checked for each frame rather than on an average: if the blend's error were 4.0, the
            // result would have to stay below 3.0.
            EXPECT_LT(ours, 0.75 * blend);
        }
        last = picture;
    }
}

} // namespace MotionInterpolation
} // namespace
