// Motion blur on Mesa's software driver: the per-pixel compressed values, the tile and
// neighbourhood reductions with their key order, and the blurred scene colour in the full and
// the tiled variant, each against the same steps worked out here from the inputs.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/passes/motion_blur.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"

namespace MotionBlurFile {

namespace {

using namespace Orvane;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
using Vec2 = std::array<float, 2>;
using Vec4 = std::array<float, 4>;

// The width is a power of two, so the 1/128 scales in the block are exact and motion in x equals
// the velocity read. In y the factor is 120/128 = 0.9375.
constexpr std::uint32_t Width = 128;
constexpr std::uint32_t Height = 120;
constexpr vk::Extent2D Size{Width, Height};
// The tile counts are the picture size divided by TileSide: 128 / 2 and 120 / 2. NeighborMax
// clamps to 63 and 59, the last tile of each axis, so a change here has to reach those numbers
// too.
constexpr std::uint32_t TilesX = 64;
constexpr std::uint32_t TilesY = 60;
// Tiles of 2 x 2 pixels cover the picture exactly.
constexpr std::uint32_t TileSide = 2;

// Rounds through a half float and back, as storing a value in a 16-bit float image does. Expected
// values that are compared with plain equality have to pass through here, or they would differ in
// the lost bits.
float Half(float v) {
    return static_cast<float>(static_cast<_Float16>(v));
}

// The motion-blur block as the tests write it: motion in pixels is the velocity read in x and
// 15/16 of it in y (sizes 128 x 120, scale 1/128), depth term (1/32) / (1.5 - d).
struct Block {
    // Prepare copies the struct byte for byte, so field order and the unused fields matter: they
    // keep the later fields at their offsets.
    Vec4 size{Width, Height, 0, 0};
    // With these two values the depth formula in Compress becomes 0.5 * (1 - 2d) + 1 = 1.5 - d.
    // Depth 0.5 gives 1.0, and depth 0.75 gives 0.75.
    Vec2 inverse_z{0.5f, 1.0f};
    float velocity_scale = 1.0f / Width;
    float unused0 = 0;
    Vec4 tile_target_size{Width, Height, 0, 0};
    float tile_velocity_scale = 1.0f / Width;
    std::uint32_t tile_width = TileSide;
    std::uint32_t tile_height = TileSide;
    std::uint32_t unused1 = 0;
    Vec4 unused2{};
    Vec4 target_size{Width, Height, 1.0f / Width, 1.0f / Height};
};
// Four Vec4 members at 64 bytes, the Vec2 at 8 and six 4-byte scalars at 24 add up to 96, with no
// padding between them.
static_assert(sizeof(Block) == 96);

// The scene the pass reads: motion vectors, scene and character depth, colour.
struct Scene {
    // A default scene stands still at one depth. A character depth of 0 means no character there,
    // because Gather asks for a value above 0.
    std::vector<Vec2> velocity = std::vector<Vec2>(Width * Height, Vec2{});
    std::vector<float> depth = std::vector<float>(Width * Height, 0.5f);
    std::vector<float> character = std::vector<float>(Width * Height, 0.0f);
    std::vector<Vec4> colour = std::vector<Vec4>(Width * Height, Vec4{});
};

// Row-major index, widened before the multiplication. It checks no range, so callers must keep x
// below Width and y below Height.
std::size_t At(std::uint32_t x, std::uint32_t y) {
    return std::size_t{y} * Width + x;
}

// What the steps give, worked out on the CPU.
struct Reference {
    // Both members are references, so the block and the scene must outlive the Reference, and a
    // later change to either shows in its results.
    const Block& block;
    const Scene& scene;

    // Gives half the motion length divided by 32, and the depth term. Velocity (8, 0) at depth 0.5
    // gives speed sqrt(0.25 * 64) = 4, stored as 0.125, and the term 0.03125.
    Vec2 Compress(std::size_t i) const {
        const Vec2 m = scene.velocity[i];
        const float vx = block.size[0] * block.velocity_scale * m[0];
        const float vy = block.size[1] * block.velocity_scale * m[1];
        // The floor of 1e-6 keeps the speed at 0.001 or more. Gather divides by the speeds of both
        // the centre and the sample, so a still pixel must not yield zero.
        const float speed = std::sqrt(std::max(1e-6f, 0.25f * (vx * vx + vy * vy)));
        // The term grows as z shrinks, and z shrinks as depth rises, so a nearer pixel has the
        // larger term. With the default block z lies between 0.5 and 1.5, and the cap of 1 is not
        // reached.
        const float z =
            block.inverse_z[0] * (2.0f * (1.0f - scene.depth[i]) - 1.0f) + block.inverse_z[1];
        return {Half(speed / 32.0f), Half(std::min(1.0f, (1.0f / 32.0f) / z))};
    }

    // Samples a 16 x 16 grid in each tile and keeps the motion with the largest key. Keys in a
    // tile differ at least by their grid index, so no two are equal.
    std::vector<Vec2> TileMax() const {
        std::vector<Vec2> out(TilesX * TilesY);
        for (std::uint32_t ty = 0; ty < TilesY; ++ty) {
            for (std::uint32_t tx = 0; tx < TilesX; ++tx) {
                std::uint32_t best = 0;
                Vec2 motion{};
                for (std::uint32_t qy = 0; qy < 16; ++qy) {
                    for (std::uint32_t qx = 0; qx < 16; ++qx) {
                        // Maps a grid step to a pixel of the tile. With a width of 2, qx 0 to 7
                        // gives column 0 and 8 to 15 gives column 1, so each pixel is sampled 64
                        // times and its highest index counts.
                        const std::uint32_t px = block.tile_width * tx + ((block.tile_width * qx) >> 4);
                        const std::uint32_t py =
                            block.tile_height * ty + ((block.tile_height * qy) >> 4);
                        const Vec2 m = scene.velocity[At(px, py)];
                        const float vx = block.tile_target_size[0] * block.tile_velocity_scale * m[0];
                        const float vy = block.tile_target_size[1] * block.tile_velocity_scale * m[1];
                        // The upper bound is the largest float below 2^32, which keeps the cast to
                        // a 32-bit integer defined for very fast motion.
                        const float term =
                            std::clamp(2.5f * (vx * vx + vy * vy), 0.0f, 4294967040.0f);
                        // The grid index is at most 255, so it cannot carry into the speed term
                        // above it. The shift drops all but the low 16 bits of that term, so a
                        // very fast sample can rank below a slow one.
                        const std::uint32_t key =
                            (static_cast<std::uint32_t>(term) << 16) + (16 * qy + qx);
                        if (key > best) {
                            best = key;
                            // The tile holds half the motion with y negated: velocity (0, 1)
                            // becomes 0.9375 pixels and is stored as -0.46875.
                            motion = {Half(0.5f * vx), Half(-0.5f * vy)};
                        }
                    }
                }
                out[ty * TilesX + tx] = motion;
            }
        }
        return out;
    }

    // Picks the strongest of the nine tiles around each tile. It works on the output of TileMax
    // alone, which is why it needs neither the block nor the scene.
    static std::vector<Vec2> NeighborMax(const std::vector<Vec2>& tiles) {
        std::vector<Vec2> out(TilesX * TilesY);
        for (int ty = 0; ty < static_cast<int>(TilesY); ++ty) {
            for (int tx = 0; tx < static_cast<int>(TilesX); ++tx) {
                std::uint32_t best = 0;
                for (int k = 0; k < 9; ++k) {
                    // k walks the neighbourhood row by row, from 0 at the top left to 8 at the
                    // bottom right. At the border the clamp repeats the edge tile, which then
                    // competes under several values of k.
                    const int x = std::clamp(tx + k % 3 - 1, 0, 63);
                    const int y = std::clamp(ty + k / 3 - 1, 0, 59);
                    const Vec2 v = tiles[y * TilesX + x];
                    // The factor 10 on halved motion equals the 2.5 that TileMax uses on whole
                    // motion, so both reductions rank a speed alike. Here too the shift keeps only
                    // 16 bits of the term.
                    const std::uint32_t key =
                        (static_cast<std::uint32_t>(std::clamp(10.0f * (v[0] * v[0] + v[1] * v[1]),
                                                               0.0f, 4294967040.0f))
                         << 16) +
                        static_cast<std::uint32_t>(k);
                    // The position k breaks ties between equal speed terms, so the later tile
                    // wins. Equality matters only for k = 0 in a still neighbourhood, where the
                    // key is 0.
                    if (key >= best) {
                        best = key;
                        out[ty * TilesX + tx] = v;
                    }
                }
            }
        }
        return out;
    }

    // One gather over `colour` at pixel (x, y); `low` works the compressed values out from the
    // velocity and doubles the step.
    Vec4 Gather(const std::vector<Vec4>& colour, const std::vector<Vec2>& neighbor,
                std::uint32_t x, std::uint32_t y, bool low) const {
        const std::size_t i = At(x, y);
        const Vec4 c0 = colour[i];
        // A character at or in front of the scene depth is returned as it is, with no averaging,
        // so its colour stays exact through both gathers.
        if (scene.character[i] > 0.0f && scene.character[i] >= scene.depth[i]) {
            return c0;
        }
        // The direction comes from the neighbourhood, not from the pixel itself, so a still pixel
        // beside a moving tile also gathers.
        const Vec2 v = neighbor[(y / TileSide) * TilesX + x / TileSide];
        const float len = std::sqrt(std::max(1e-6f, v[0] * v[0] + v[1] * v[1]));
        // v is half the motion, so motion shorter than two pixels leaves the colour alone.
        // Velocity (1, 0) gives a length of 0.5 and returns here.
        if (len < 1.0f) {
            return c0;
        }
        // Limits the reach to 5 pixels before the step is applied. Velocity (8, 0) gives v = (4,
        // 0) and f = 1; velocity (16, 0) would give length 8 and f = 0.625.
        const float f = std::min(5.0f, len) / len;
        const float step = low ? 2.0f : 1.0f;
        // Steps that land on texel centres: the linear and the point sampler agree.
        const Vec2 c = Compress(i);
        const float sc = 32.0f * c[0];
        // The centre weight falls with the pixel's own speed: speed 4 gives 0.25, while anything
        // at 0.5 or slower gets the full 2. It is always positive here, so the division by the
        // total has a nonzero divisor.
        const float w0 = 1.0f / std::max(0.5f, sc);
        Vec4 sum{};
        for (int k = 0; k < 4; ++k) {
            sum[k] = w0 * c0[k];
        }
        float total = w0;
        // Offsets along v on both sides of the pixel. There is no 0 among them because the centre
        // is already in the sum with its own weight.
        constexpr std::array<float, 4> along{-1.0f, -0.5f, 0.5f, 1.0f};
        for (int n = 0; n < 4; ++n) {
            const auto to = [&](float p, float d, std::uint32_t limit) {
                // Rounds to the nearest texel and clamps to the picture. For v = (4, 0) the full
                // variant reads at -4, -2, 2 and 4 pixels, the low one at -8, -4, 4 and 8.
                const float at = std::floor(p + along[n] * f * step * d + 0.5f);
                return static_cast<std::uint32_t>(std::clamp(at, 0.0f, float(limit - 1)));
            };
            const std::size_t j = At(to(float(x), v[0], Width), to(float(y), v[1], Height));
            const Vec2 sampled = Compress(j);
            // The distance is taken from the centre's own speed, not from the length of v: all of
            // it for the two outer samples, half for the two inner ones. The doubled step of the
            // low variant does not enter.
            const float dist = (n == 0 || n == 3) ? std::abs(32.0f * c[0]) : std::abs(16.0f * c[0]);
            const float si = 32.0f * sampled[0];
            // a drops below 1 when the sample is nearer than the centre, b when it is farther.
            // Centre depth 0.5 and sample depth 0.75 give terms of 0.03125 and about 0.0417, so a
            // is about 0.67 and b stays 1.
            const float a = std::clamp(1.0f + 32.0f * (c[1] - sampled[1]), 0.0f, 1.0f);
            const float b = std::clamp(1.0f + 32.0f * (sampled[1] - c[1]), 0.0f, 1.0f);
            // The cones fall linearly to 0 where the distance reaches the speed. A still sample
            // has speed 0.001, so its quotient is huge and its own cone is 0.
            const float cone_i = std::clamp(1.0f - dist / si, 0.0f, 1.0f);
            const float cone_c = std::clamp(1.0f - dist / sc, 0.0f, 1.0f);
            const float cyl_i = std::clamp(1.95f - dist / si, 0.0f, 1.0f);
            const float cyl_c = std::clamp(1.95f - dist / sc, 0.0f, 1.0f);
            // With equal depth and speed 4 for both pixels, an inner sample has distance 2 and
            // weighs 0.5 + 0.5 + 2 = 3. An outer one has distance 4, cones of 0 and cylinders of
            // 0.95, and weighs 1.805.
            const float w = b * cone_c + a * cone_i + 2.0f * cyl_i * cyl_c;
            for (int k = 0; k < 4; ++k) {
                sum[k] += w * colour[j][k];
            }
            total += w;
        }
        Vec4 out{};
        for (int k = 0; k < 4; ++k) {
            // Rounded because the result lands in a half-float image. In the full variant the
            // second gather reads these rounded values.
            out[k] = Half(sum[k] / total);
        }
        return out;
    }

    // The scene colour after the pass.
    std::vector<Vec4> Blurred(bool tiled) const {
        // Worked out once and shared by both gathers, because the motion does not change between
        // them.
        const std::vector<Vec2> neighbor = NeighborMax(TileMax());
        std::vector<Vec4> first(Width * Height);
        std::vector<Vec4> out(Width * Height);
        for (std::uint32_t y = 0; y < Height; ++y) {
            for (std::uint32_t x = 0; x < Width; ++x) {
                first[At(x, y)] = Gather(scene.colour, neighbor, x, y, tiled);
            }
        }
        for (std::uint32_t y = 0; y < Height; ++y) {
            for (std::uint32_t x = 0; x < Width; ++x) {
                // The full variant gathers again with the first result as its source; the tiled
                // one keeps the single gather with the doubled step. The first result must be
                // complete before this loop, since a gather reads pixels on every side.
                out[At(x, y)] = tiled ? first[At(x, y)] : Gather(first, neighbor, x, y, false);
            }
        }
        return out;
    }
};

class MotionBlurTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Without a device there is nothing to build. TearDown repeats this test so that it does
        // not release what was never made.
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        ASSERT_TRUE(MotionBlur::Start(device(), memory(), vk::Format::eR16G16B16A16Sfloat))
            << Logged();
        MotionBlur::SetLow(false);
        // The tiled variant is chosen by the low setting or by this answer. Answering false leaves
        // the choice to SetLow alone until a test replaces the function.
        MotionBlurDetail::AnswerUpscalerOn([] { return false; });
        using U = vk::ImageUsageFlagBits;
        const auto colour = vk::ImageAspectFlagBits::eColor;
        const auto depth_aspect = vk::ImageAspectFlagBits::eDepth;
        velocity = memory().CreateImage(vk::Format::eR32G32Sfloat, Size,
                                        U::eSampled | U::eTransferDst, colour, 1, 1, {}, {});
        depth = memory().CreateImage(vk::Format::eD32Sfloat, Size, U::eSampled | U::eTransferDst,
                                     depth_aspect, 1, 1, {}, {});
        character = memory().CreateImage(vk::Format::eD32Sfloat, Size,
                                         U::eSampled | U::eTransferDst, depth_aspect, 1, 1, {},
                                         {});
        // This image is an input and the output, so besides being sampled and uploaded to it is
        // drawn into and copied out by Read.
        scene_color = memory().CreateImage(
            vk::Format::eR16G16B16A16Sfloat, Size,
            U::eSampled | U::eColorAttachment | U::eTransferSrc | U::eTransferDst, colour, 1, 1,
            {}, {});
        ASSERT_TRUE(velocity.image && depth.image && character.image && scene_color.image);
        ASSERT_TRUE(MotionBlur::Resize(Size, velocity.view, depth.view, character.view,
                                       scene_color.image, scene_color.view));
        // The block sits at BlockOffset inside the slot, so the buffer must cover the bytes before
        // it as well.
        slot = memory().CreateBuffer(MotionBlurDetail::BlockOffset + sizeof(Block),
                                     vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
        ASSERT_NE(slot.mapped, nullptr);
        // Takes and drops the counts so far, so that the first take in a test concerns only that
        // test's own recording.
        MotionBlurDetail::TakeRecorded();
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            MotionBlurDetail::AnswerUpscalerOn({});
            // Has to come before ClearCalls: SetLow is logged, and a leftover entry would stand at
            // the front of the list that a later test compares.
            MotionBlur::SetLow(false);
            for (Image* image : {&velocity, &depth, &character, &scene_color}) {
                memory().DestroyImage(*image);
            }
            memory().Destroy(slot);
            PassesDetail::ClearCalls();
        }
        // The base goes last because the calls above still use its memory().
        GpuTest::TearDown();
    }

    void Upload(vk::CommandBuffer cmd, std::vector<Buffer>& staging, const void* data,
                std::size_t bytes, vk::Image image, vk::ImageAspectFlags aspect, L final_layout,
                vk::PipelineStageFlags2 stages) {
        // The buffer goes into the caller's vector because the copy runs only when the commands
        // are executed. It must live until then, so Run releases it afterwards.
        Buffer& buffer = staging.emplace_back(memory().CreateBuffer(
            bytes, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging));
        ASSERT_NE(buffer.mapped, nullptr);
        std::memcpy(buffer.mapped, data, bytes);
        // Starting from the undefined layout discards the old contents. That is fine because the
        // copy covers the whole image, and it lets a test run several scenes whatever layout the
        // last one left.
        ImageBarrier(device(), cmd, image, Use::Undefined(), Use::CopyTarget, aspect);
        const vk::BufferImageCopy region{0, 0, 0, {aspect, 0, 0, 1}, {0, 0, 0}, {Width, Height, 1}};
        cmd.copyBufferToImage(buffer.buffer, image, L::eTransferDstOptimal, region,
                              device().dispatch);
        ImageBarrier(device(), cmd, image, Use::CopyTarget,
                     ImageUse{final_layout, stages, A::eShaderSampledRead}, aspect);
    }

    // The scene in the layouts the pass finds it in, the block in the slot.
    void Prepare(vk::CommandBuffer cmd, const Scene& scene, std::vector<Buffer>& staging) {
        // The block is copied at this moment, so a test must change its fields before it calls
        // Run.
        std::memcpy(slot.mapped + MotionBlurDetail::BlockOffset, &block, sizeof(Block));
        const auto colour = vk::ImageAspectFlagBits::eColor;
        const auto depth_aspect = vk::ImageAspectFlagBits::eDepth;
        const auto shaders = S::eComputeShader | S::eVertexShader | S::eFragmentShader;
        Upload(cmd, staging, scene.velocity.data(), scene.velocity.size() * sizeof(Vec2),
               velocity.image, colour, L::eGeneral, shaders);
        Upload(cmd, staging, scene.depth.data(), scene.depth.size() * 4, depth.image,
               depth_aspect, L::eDepthReadOnlyOptimal, shaders);
        Upload(cmd, staging, scene.character.data(), scene.character.size() * 4,
               character.image, depth_aspect, L::eDepthReadOnlyOptimal, shaders);
        // The colour image holds four half floats per texel, 8 bytes, so the floats are narrowed
        // first. The local vector may end with this function because Upload copies it into staging
        // memory at once.
        std::vector<std::array<_Float16, 4>> halves(scene.colour.size());
        for (std::size_t i = 0; i < halves.size(); ++i) {
            for (int k = 0; k < 4; ++k) {
                halves[i][k] = static_cast<_Float16>(scene.colour[i][k]);
            }
        }
        Upload(cmd, staging, halves.data(), halves.size() * 8, scene_color.image, colour,
               L::eShaderReadOnlyOptimal, shaders);
    }

    // Copies an image of half-float texels out, leaving it in its layout.
    Buffer Read(vk::CommandBuffer cmd, vk::Image image, L layout, vk::Extent2D extent) {
        // Eight bytes per texel, so this suits four-channel half-float images only. The caller
        // owns the buffer and may read it only after the commands have run.
        Buffer out = memory().CreateBuffer(8ull * extent.width * extent.height,
                                           vk::BufferUsageFlagBits::eTransferDst,
                                           Placement::Readback);
        EXPECT_NE(out.mapped, nullptr);
        const auto colour = vk::ImageAspectFlagBits::eColor;
        const auto all = S::eAllCommands;
        // Waits for all earlier writes to the image. The layout passed in must be the one the pass
        // left it in, as the transition starts from it.
        ImageBarrier(device(), cmd, image, ImageUse{layout, all, A::eMemoryWrite}, Use::CopySource,
                     colour);
        const vk::BufferImageCopy region{
            0, 0, 0, {colour, 0, 0, 1}, {0, 0, 0}, {extent.width, extent.height, 1}};
        cmd.copyImageToBuffer(image, L::eTransferSrcOptimal, out.buffer, region,
                              device().dispatch);
        // Returns the image to its former layout, so that a further Record in a later run finds it
        // as the pass left it.
        ImageBarrier(device(), cmd, image, Use::CopySource, ImageUse{layout, all, A::eMemoryRead},
                     colour);
        // Makes the finished copy visible to the CPU; without it the mapped memory might not show
        // the new bytes.
        const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, device().dispatch);
        return out;
    }

    // Widening a half to a float is exact, so the values returned can be compared with plain
    // equality to those from Half.
    static std::vector<Vec4> Texels(const Buffer& buffer, std::size_t count) {
        std::vector<Vec4> out(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::array<_Float16, 4> h;
            std::memcpy(h.data(), buffer.mapped + 8 * i, 8);
            out[i] = {float(h[0]), float(h[1]), float(h[2]), float(h[3])};
        }
        return out;
    }

    struct Output {
        std::vector<Vec4> compressed;
        std::vector<Vec4> tile_max;
        std::vector<Vec4> neighbor_max;
        std::vector<Vec4> colour;
        std::vector<Vec4> blur_copy;
    };

    // Runs the pass over the scene and reads its images back; `before` runs first in the same
    // command buffer.
    Output Run(const Scene& scene,
               const std::function<void(vk::CommandBuffer)>& before = nullptr) {
        std::vector<Buffer> staging;
        std::array<Buffer, 5> read{};
        RunCommands([&](vk::CommandBuffer cmd) {
            Prepare(cmd, scene, staging);
            if (before) {
                before(cmd);
            }
            // Must follow Prepare, which puts the images into their layouts, and come before the
            // reads, all in one command buffer.
            MotionBlur::Record(cmd, slot.address);
            const vk::Extent2D tiles{TilesX, TilesY};
            read[0] = Read(cmd, MotionBlurDetail::Compressed(), L::eGeneral, Size);
            read[1] = Read(cmd, MotionBlurDetail::TileMax(), L::eGeneral, tiles);
            read[2] = Read(cmd, MotionBlurDetail::NeighborMax(), L::eGeneral, tiles);
            read[3] = Read(cmd, scene_color.image, L::eShaderReadOnlyOptimal, Size);
            read[4] = Read(cmd, MotionBlurDetail::BlurCopy(), L::eShaderReadOnlyOptimal, Size);
        });
        // The order follows the fields of Output, and the tile images have fewer texels than the
        // others. The values are copied out here, before the buffers are destroyed.
        Output out{Texels(read[0], Width * Height), Texels(read[1], TilesX * TilesY),
                   Texels(read[2], TilesX * TilesY), Texels(read[3], Width * Height),
                   Texels(read[4], Width * Height)};
        for (Buffer& b : staging) {
            memory().Destroy(b);
        }
        for (Buffer& b : read) {
            memory().Destroy(b);
        }
        return out;
    }

    // Every pixel of the scene colour against the worked-out blur; counts the pixels that
    // changed.
    std::size_t ExpectBlurred(const Scene& scene, const std::vector<Vec4>& got, bool tiled,
                              const char* what) {
        const std::vector<Vec4> want = Reference{block, scene}.Blurred(tiled);
        std::size_t wrong = 0;
        std::size_t changed = 0;
        for (std::uint32_t y = 0; y < Height; ++y) {
            for (std::uint32_t x = 0; x < Width; ++x) {
                const std::size_t i = At(x, y);
                for (int k = 0; k < 4; ++k) {
                    // The count goes up for each wrong channel, but only the first eight are
                    // printed, which keeps a broken picture from flooding the log.
                    if (std::abs(got[i][k] - want[i][k]) > 4e-3f && wrong++ < 8) {
                        ADD_FAILURE() << what << ": pixel " << x << "," << y << " channel " << k
                                      << " is " << got[i][k] << ", want " << want[i][k];
                    }
                }
                // Compares the uploaded colour with the expected one, not with the image read
                // back. The count therefore tells whether the scene exercises the blur at all, and
                // it looks at the first channel only.
                changed += Half(scene.colour[i][0]) != want[i][0] ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0u) << what;
        return changed;
    }

    Block block;
    Image velocity{};
    Image depth{};
    Image character{};
    Image scene_color{};
    Buffer slot{};
};

// Motion (8, 0) left of x 48 (every fifth pixel half as fast), none up to x 80, (-8, 0) from
// there; a nearer block at 20..29 x 20..39; characters in front at 10..14 x 50..54 and behind the
// scene at 30..34 x 50..54; a colour ramp in x and y.
Scene BlurScene() {
    Scene scene;
    for (std::uint32_t y = 0; y < Height; ++y) {
        for (std::uint32_t x = 0; x < Width; ++x) {
            const std::size_t i = At(x, y);
            if (x < 48) {
                // No 2 x 2 tile consists of slower pixels alone, so the tile maximum stays at
                // speed 8 while the gather still meets samples of differing speed.
                scene.velocity[i] = (x + y) % 5 == 0 ? Vec2{4, 0} : Vec2{8, 0};
            } else if (x >= 80) {
                scene.velocity[i] = {-8, 0};
            }
            if (x >= 20 && x < 30 && y >= 20 && y < 40) {
                // Depth 0.75 against 0.5 around it gives different depth terms, so samples across
                // the edge of this block have a or b below 1.
                scene.depth[i] = 0.75f;
            }
            if (y >= 50 && y < 55 && x >= 10 && x < 15) {
                // 0.6 is at least the scene depth of 0.5, so Gather returns these pixels
                // untouched; 0.25 below is not, so those are blurred.
                scene.character[i] = 0.6f;
            }
            if (y >= 50 && y < 55 && x >= 30 && x < 35) {
                scene.character[i] = 0.25f;
            }
            // The third channel jumps from pixel to pixel, so a sample taken one texel off shows
            // up where the smooth ramps would hide it.
            scene.colour[i] = {float(x) / Width, float(y) / Height, float((x * 7 + y * 3) % 11) / 11,
                               1.0f};
        }
    }
    return scene;
}

TEST_F(MotionBlurTest, PrepassWritesSpeedAndDepthTermOfEveryPixel) {
    Scene scene;
    for (std::uint32_t y = 0; y < Height; ++y) {
        for (std::uint32_t x = 0; x < Width; ++x) {
            // Velocities run from -6 to 6 in x and from -1.5 to 1.5 in y, both signs included.
            // Pixel (6, 3) is one where both are 0, which the check further down relies on.
            scene.velocity[At(x, y)] = {float(int(x % 13) - 6), float(int(y % 7) - 3) * 0.5f};
            scene.depth[At(x, y)] = float(x + y) / float(Width + Height);
        }
    }
    const Output out = Run(scene);
    const Reference reference{block, scene};
    for (const auto [x, y] : {std::pair{0u, 0u}, std::pair{5u, 9u}, std::pair{127u, 119u},
                              std::pair{64u, 3u}, std::pair{100u, 77u}}) {
        const Vec2 want = reference.Compress(At(x, y));
        const Vec4 got = out.compressed[At(x, y)];
        // The tolerance is relative with a small absolute part, because the speeds span several
        // orders of magnitude, down to about 3e-5.
        EXPECT_NEAR(got[0], want[0], 1e-3f * want[0] + 1e-6f) << x << "," << y;
        EXPECT_NEAR(got[1], want[1], 1e-3f * want[1] + 1e-6f) << x << "," << y;
        EXPECT_EQ(got[2], 0.0f);
        EXPECT_EQ(got[3], 0.0f);
    }
    // No motion at all still has a speed: the square root of 1e-6.
    EXPECT_NEAR(out.compressed[At(6, 3)][0], 0.001f / 32, 1e-6f);
    EXPECT_EQ(MotionBlurDetail::TakeRecorded().prepasses, 1u);
}

// Tile (tx, 0) holds motion `a` at its top-left pixel and `b` at its bottom-right one; the key
// orders by the speed term, then by the grid index, which is higher for the bottom-right pixel.
struct KeyCase {
    const char* what;
    // Velocities go in whole, while tile_max is what the tile stores: half of it in pixels, with y
    // negated. In the first case both speed terms truncate to 2, from 2.5 and about 2.2, so index
    // 255 beats 119.
    Vec2 a;
    Vec2 b;
    Vec2 tile_max;
};

TEST_F(MotionBlurTest, TileAndNeighbourMaxFollowTheKeyOrder) {
    const KeyCase cases[] = {
        {"equal speed terms: the bottom-right sample wins", {1, 0}, {0, 1}, {0, -0.46875f}},
        {"the same the other way round", {0, 1}, {1, 0}, {0.5f, 0}},
        {"a larger speed term wins whatever the index", {2, 0}, {1, 0}, {1, 0}},
        // 2.5 * 162^2 = 65610 keeps 74 in the key's upper 16 bits, less than 2.5 * 6^2 = 90.
        {"speed terms keep only their low 16 bits", {6, 0}, {162, 0}, {3, 0}},
        {"speed terms 2.5 and 2.6 share the term 2", {0, -1.02f}, {1, 0}, {0.5f, 0}},
    };
    Scene scene;
    // Far apart, so that no neighbourhood holds two cases.
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        // The tiles are 4, 12, 20, 28 and 36. A neighbourhood is three tiles wide, so a gap of
        // eight keeps the cases apart.
        const std::uint32_t tx = 4 + 8 * static_cast<std::uint32_t>(n);
        scene.velocity[At(TileSide * tx, 0)] = cases[n].a;
        scene.velocity[At(TileSide * tx + 1, 1)] = cases[n].b;
    }
    // Elsewhere the rows below hold varied motion, whose maxima the reference works out.
    for (std::uint32_t y = 20; y < Height; ++y) {
        for (std::uint32_t x = 0; x < Width; ++x) {
            // Row 20 is the start of tile row 10. The cases stand in tile row 0 and are checked
            // down to row 2, so this motion does not reach them.
            scene.velocity[At(x, y)] = {float(int((x * 5 + y) % 7) - 3),
                                        float(int((x + y * 3) % 5) - 2)};
        }
    }
    const Output out = Run(scene);
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const std::uint32_t tx = 4 + 8 * static_cast<std::uint32_t>(n);
        const Vec4 got = out.tile_max[tx];
        EXPECT_EQ(got[0], cases[n].tile_max[0]) << cases[n].what;
        EXPECT_EQ(got[1], cases[n].tile_max[1]) << cases[n].what;
        // The neighbourhood spreads the tile to its eight neighbours, clamped at the top edge.
        for (const std::uint32_t at : {tx - 1, tx, tx + 1, TilesX + tx - 1, TilesX + tx + 1}) {
            EXPECT_EQ(out.neighbor_max[at][0], cases[n].tile_max[0]) << cases[n].what;
            EXPECT_EQ(out.neighbor_max[at][1], cases[n].tile_max[1]) << cases[n].what;
        }
        // Two rows below the case its tile is out of the neighbourhood, so the motion must not
        // have spread this far.
        EXPECT_EQ(out.neighbor_max[2 * TilesX + tx][0], 0.0f) << cases[n].what;
    }
    const Reference reference{block, scene};
    const std::vector<Vec2> tiles = reference.TileMax();
    const std::vector<Vec2> neighbors = Reference::NeighborMax(tiles);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        for (int k = 0; k < 2; ++k) {
            // Exact comparison is possible because both reductions select a stored value and
            // average nothing. A wrong pick cannot hide in a tolerance.
            if ((out.tile_max[i][k] != tiles[i][k] || out.neighbor_max[i][k] != neighbors[i][k]) &&
                wrong++ < 8) {
                ADD_FAILURE() << "tile " << i % TilesX << "," << i / TilesX << ": max "
                              << out.tile_max[i][k] << " (want " << tiles[i][k] << "), neighbour "
                              << out.neighbor_max[i][k] << " (want " << neighbors[i][k] << ")";
            }
        }
    }
}

TEST_F(MotionBlurTest, NeighbourTiesGoToTheLaterTileOfTheNeighbourhood) {
    // Tiles (10, 10) and (12, 12) move as fast, differently; tile (11, 11) sees both and keeps
    // the bottom-right one; (9, 9) sees only the first, (13, 13) only the second.
    Scene scene;
    // Pixel (20, 20) lies in tile (10, 10) and (24, 24) in tile (12, 12). Their terms, 2.5 and
    // about 2.2, both truncate to 2, so seen from tile (11, 11) position 8 beats position 0.
    scene.velocity[At(20, 20)] = {1, 0};
    scene.velocity[At(24, 24)] = {0, 1};
    const Output out = Run(scene);
    const auto neighbor = [&](std::uint32_t x, std::uint32_t y) {
        return Vec2{out.neighbor_max[y * TilesX + x][0], out.neighbor_max[y * TilesX + x][1]};
    };
    EXPECT_EQ(neighbor(11, 11), (Vec2{0, -0.46875f}));
    EXPECT_EQ(neighbor(9, 9), (Vec2{0.5f, 0}));
    EXPECT_EQ(neighbor(13, 13), (Vec2{0, -0.46875f}));
    EXPECT_EQ(neighbor(11, 9), (Vec2{0.5f, 0}));
    // The neighbourhood of (8, 8) ends at tile (9, 9), one short of the first moving tile.
    EXPECT_EQ(neighbor(8, 8), (Vec2{0, 0}));
}

TEST_F(MotionBlurTest, FullGatherBlursAlongTheMotionTwice) {
    const Scene scene = BlurScene();
    const Output out = Run(scene);
    const std::size_t changed = ExpectBlurred(scene, out.colour, false, "full");
    // The moving parts changed, the still middle did not.
    EXPECT_GT(changed, 1000u);
    // Pixel 64 is in tile column 32. Motion ends at column 23 and starts again at 40, so the
    // neighbourhood here is still and the colour comes back exactly.
    EXPECT_EQ(out.colour[At(64, 60)][0], Half(scene.colour[At(64, 60)][0]));
    // Characters in front keep their colour exactly, those behind the scene are blurred.
    for (std::uint32_t x = 10; x < 15; ++x) {
        EXPECT_EQ(out.colour[At(x, 52)][0], Half(scene.colour[At(x, 52)][0])) << x;
    }
    EXPECT_NE(out.colour[At(32, 52)][0], Half(scene.colour[At(32, 52)][0]));
    const auto recorded = MotionBlurDetail::TakeRecorded();
    EXPECT_EQ(recorded.prepasses, 1u);
    // One draw for each of the two gathers in Blurred.
    EXPECT_EQ(recorded.full_draws, 2u);
    EXPECT_EQ(recorded.tiled_draws, 0u);
}

TEST_F(MotionBlurTest, LowAndUpscalerDrawOnlyMovingTilesWithoutThePrepass) {
    const Scene scene = BlurScene();
    struct Case {
        const char* what;
        bool low;
        bool upscaler;
    };
    for (const Case c : {Case{"low", true, false}, Case{"an upscaler", false, true},
                         Case{"both", true, true}}) {
        MotionBlur::SetLow(c.low);
        // The lambda refers to the loop variable, so it holds for this iteration only; the next
        // one, and at the end TearDown, puts another in its place.
        MotionBlurDetail::AnswerUpscalerOn([&] { return c.upscaler; });
        const Output out = Run(scene);
        ExpectBlurred(scene, out.colour, true, c.what);
        for (std::uint32_t x = 10; x < 15; ++x) {
            EXPECT_EQ(out.colour[At(x, 52)][0], Half(scene.colour[At(x, 52)][0])) << c.what;
        }
        const auto recorded = MotionBlurDetail::TakeRecorded();
        EXPECT_EQ(recorded.prepasses, 0u) << c.what;
        EXPECT_EQ(recorded.full_draws, 0u) << c.what;
        // The reference expects a single gather here, yet two draws are recorded. The prepass
        // count of 0 goes with the tiled gather taking the compressed values from the velocity.
        EXPECT_EQ(recorded.tiled_draws, 2u) << c.what;
    }
}

TEST_F(MotionBlurTest, LowAndOriginalSwitchAtTheNextRecordWithoutAResize) {
    const Scene scene = BlurScene();
    // Goes both ways twice, so that each variant also runs on images the other one has just used.
    for (const bool low : {true, false, true, false}) {
        MotionBlur::SetLow(low);
        const Output out = Run(scene);
        ExpectBlurred(scene, out.colour, low, low ? "low" : "original");
        EXPECT_EQ(MotionBlurDetail::TakeRecorded().prepasses, low ? 0u : 1u);
    }
    // The first entry comes from SetUp and the other four from the loop.
    EXPECT_EQ(PassesDetail::Calls(),
              (std::vector<std::string>{"MotionBlur::SetLow(0)", "MotionBlur::SetLow(1)",
                                        "MotionBlur::SetLow(0)", "MotionBlur::SetLow(1)",
                                        "MotionBlur::SetLow(0)"}));
}

TEST_F(MotionBlurTest, TilesWithoutMotionAreNotDrawnInTheTiledVariant) {
    // A full pass over a scene of 9s leaves 9s in the whole copy; a second pass over 0.25s
    // writes the copy where it draws: everywhere in the full variant, only the moving tiles and
    // their neighbours in the tiled one.
    Scene scene;
    for (std::uint32_t y = 0; y < Height; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            // Pixels 0 to 15 are tiles 0 to 7. Velocity 8 gives a half motion of 4, well above the
            // length of 1 below which Gather does nothing.
            scene.velocity[At(x, y)] = {8, 0};
        }
    }
    Scene nines = scene;
    for (Vec4& c : nines.colour) {
        c = {9, 9, 9, 9};
    }
    for (Vec4& c : scene.colour) {
        c = {0.25f, 0.5f, 0.75f, 1.0f};
    }
    for (const bool low : {true, false}) {
        // Each round begins with the full variant, so the copy holds 9 everywhere whatever the
        // round before left. The assertion checks that starting point, as the 9s expected below
        // mean nothing without it.
        MotionBlur::SetLow(false);
        ASSERT_EQ(Run(nines).blur_copy[At(60, 30)][0], 9.0f);
        MotionBlur::SetLow(low);
        const Output out = Run(scene);
        const std::vector<Vec4>& copy = out.blur_copy;
        // Tiles 0 to 8 move or neighbour a moving one (pixels 0 to 17); tile 9 on does not.
        EXPECT_EQ(copy[At(60, 30)][0], low ? 9.0f : 0.25f) << low;
        // Pixel 18 is the first of tile 9, and pixel 17 the last of tile 8, so this pair pins down
        // the edge of the drawn area.
        EXPECT_EQ(copy[At(18, 30)][0], low ? 9.0f : 0.25f) << low;
        EXPECT_EQ(copy[At(17, 30)][0], 0.25f) << low;
        EXPECT_EQ(copy[At(5, 30)][0], 0.25f) << low;
        for (const Vec4& c : out.colour) {
            // A weighted mean of one colour is that colour, so the scene must read 0.25
            // everywhere. A 9 here would mean that stale texels of the copy had reached the
            // picture.
            ASSERT_EQ(c[0], 0.25f) << low;
        }
    }
}

TEST_F(MotionBlurTest, BadBlockValuesRecordWithoutFault) {
    // Tiles far beyond the picture, non-finite scales and sizes: the pass still runs clean.
    const Scene scene = BlurScene();
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    // The results of these runs are not compared. Reference could not work them out, because tiles
    // of this size would index far outside the scene's vectors.
    block.tile_width = 0xFFFFFFFF;
    block.tile_height = 0x80000000;
    block.velocity_scale = nan;
    block.tile_velocity_scale = inf;
    block.inverse_z = {inf, nan};
    block.target_size = {nan, inf, inf, nan};
    for (const bool low : {false, true}) {
        MotionBlur::SetLow(low);
        Run(scene);
    }
    // Finite sizes this time, but squaring a motion of about 1e30 overflows a float to infinity.
    // The loop ended with low off, so this run takes the full variant.
    block.size = {1e30f, -1e30f, 0, 0};
    block.tile_target_size = {1e30f, 1e30f, 0, 0};
    block.tile_velocity_scale = 1;
    Run(scene);
}

TEST_F(MotionBlurTest, RecordsNothingWhileAnInputHasNoImage) {
    // A missing view is accepted by Resize, which still returns true; it is Record that then does
    // nothing.
    ASSERT_TRUE(MotionBlur::Resize(Size, vk::ImageView{}, depth.view, character.view,
                                   scene_color.image, scene_color.view));
    // The block has not been written to the slot here, since Prepare does not run.
    RunCommands([&](vk::CommandBuffer cmd) { MotionBlur::Record(cmd, slot.address); });
    const auto recorded = MotionBlurDetail::TakeRecorded();
    EXPECT_EQ(recorded.prepasses + recorded.full_draws + recorded.tiled_draws, 0u);
    // A resize with every view makes it draw again.
    ASSERT_TRUE(MotionBlur::Resize(Size, velocity.view, depth.view, character.view,
                                   scene_color.image, scene_color.view));
    const Scene scene = BlurScene();
    ExpectBlurred(scene, Run(scene).colour, false, "after the resize");
}

TEST(MotionBlurPatch, TurnsOnlyTheLowConstantOn) {
    // A plain TEST without the fixture: it works on shader words in memory and needs no device.
    const std::span<const std::uint32_t> gather = MotionBlurDetail::GatherCode();
    const std::vector<std::uint32_t> original(gather.begin(), gather.end());
    const std::vector<std::uint32_t> low = MotionBlur::PatchLow(original);
    // Refused code comes back empty, so equal size shows that the patch was accepted. It has to
    // stop here on failure, because the loop indexes both vectors.
    ASSERT_EQ(low.size(), original.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < low.size(); ++i) {
        if (low[i] != original[i]) {
            ++differing;
            // A SPIR-V instruction starts with its word count in the upper 16 bits and its opcode
            // in the lower. Here a three-word constant changes from opcode 49, false, to 48, true.
            EXPECT_EQ(original[i], (3u << 16) | 49u);
            EXPECT_EQ(low[i], (3u << 16) | 48u);
        }
    }
    EXPECT_EQ(differing, 1u);
    // The first word that differs marks where the constant begins; the last refused case is cut
    // there.
    const std::size_t constant = static_cast<std::size_t>(
        std::mismatch(low.begin(), low.end(), original.begin()).first - low.begin());

    const std::span<const std::uint32_t> copy_code = MotionBlurDetail::CopyCode();
    const std::vector<std::uint32_t> copy(copy_code.begin(), copy_code.end());
    std::vector<std::uint32_t> zero_count = original;
    // Word 5 is the first after the five-word header. A word count of 0 would keep a walk over the
    // instructions from moving on.
    zero_count[5] = 0;
    std::vector<std::uint32_t> overlong = original;
    // Sets the word count of the first instruction to 65535, which reaches past the end of the
    // code.
    overlong[5] |= 0xFFFF0000u;
    const std::pair<const char*, std::vector<std::uint32_t>> refused[] = {
        {"no specialisation constant", copy},
        {"empty", {}},
        {"a header only", std::vector<std::uint32_t>(original.begin(), original.begin() + 5)},
        {"an instruction of no words", zero_count},
        {"an instruction past the end", overlong},
        {"cut before the constant",
         std::vector<std::uint32_t>(original.begin(), original.begin() + constant)},
    };
    for (const auto& [what, code] : refused) {
        // Code that cannot be patched gives an empty result, not an unchanged copy, so a caller
        // can tell the two outcomes apart.
        EXPECT_TRUE(MotionBlur::PatchLow(code).empty()) << what;
    }
}

} // namespace

} // namespace MotionBlurFile
