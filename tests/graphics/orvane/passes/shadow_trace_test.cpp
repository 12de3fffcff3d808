// The point-light shadow trace on Mesa's software driver: the traced value read back at pixels
// with and without an occluder between them and a light, against the trace worked out here
// over the same scene depth and the grid's own lists; lights that cast no shadow, cells without
// lights, and what is recorded in frames that do not trace.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/point_lights.h"
#include "graphics/orvane/passes/shadow_trace.h"

namespace ShadowTraceFile {

namespace {

using namespace Orvane;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;

constexpr std::uint32_t Width = 64;
constexpr std::uint32_t Height = 36;
constexpr vk::Extent2D Size{Width, Height};
// Byte offset into the slot of the light record. SetUp and SetLights write at fixed distances past
// it: the two view scales at 768, the near distance at 776 and the light count at 780.
constexpr std::uint64_t LightRecord = 11'904;
// Byte offset of the light count inside Scene::Header. SetLights writes it through a byte pointer,
// so a change to the header's layout would not show up as a compile error here.
constexpr std::size_t HeaderCount = 716;
// Ends a cell's list when it holds fewer than 48 lights. Expected stops at it, and a first entry
// equal to it means the cell lists no light.
constexpr std::uint32_t End = 0xFFFFFFFFu;

using Vec3 = std::array<float, 3>;

// SetLights copies these records into the slot as raw bytes, so the order and size of the fields
// are part of the layout. The two padding words bring 40 bytes of data up to the 48 asserted
// below.
struct PointLight {
    Vec3 position;
    float range;
    Vec3 color{1, 1, 1};
    float falloff_start = 0.0f;
    float falloff_power = 1.0f;
    float shadow = 1.0f;
    std::array<std::uint32_t, 2> padding{};
};
static_assert(sizeof(PointLight) == 48);

// Frame copies this block as it stands to Scene::LightShadow, so changes a test makes to the
// fixture's constants take effect with the next Frame. Its size is 64 + 16 + 16 + 16 = 112 bytes.
struct TraceConstants {
    std::array<float, 16> projection;
    std::array<float, 4> inverse_view;
    std::array<float, 4> target_size;
    std::uint32_t lights;
    float radius;
    float density;
    float jitter;
};
static_assert(sizeof(TraceConstants) == 112);

// Near 0.5, far 1000; a unit of x and 0.5625 of y at distance 1 fill the view.
constexpr float Near = 0.5f;
// The first two entries turn window positions from -1 to 1 into view x and y at distance 1. The
// last two turn stored depth into a reciprocal distance: 1 / distance = 1.0005 - 0.9995 x (1 - 2 x
// depth).
constexpr std::array<float, 4> InverseView{1.0f, 0.5625f, -0.9995f, 1.0005f};
constexpr std::array<float, 16> Projection{1.0f, 0, 0, 0, 0, 1.0f / 0.5625f, 0, 0, 0, 0, 0,
                                           -1,   0, 0, 1, 0};

// The stored depth of a surface at view distance `distance`.
float DepthAt(float distance) {
    // Solves the depth relation of InverseView for the depth. Depth runs backwards: distance 0.5
    // gives 1, distance 1000 gives 0, and the wall at 10 gives about 0.0495. A distance of 0 must
    // not be passed, as it is divided by.
    return 0.5f * (1.0f - (1.0f / distance - InverseView[3]) / InverseView[2]);
}

// The scene: a wall at distance 10, nearer (9.75) from column 40 on.
float SceneDistance(std::uint32_t x, std::uint32_t) {
    // A point on the wall lies 0.25 behind the nearer part, close to the 0.2 at which Expected
    // counts a step as fully blocked. From a gap of 0.4 on, a ray staying at the wall's distance
    // would not be blocked at all.
    return x >= 40 ? 9.75f : 10.0f;
}

// Decodes one 16-bit half float. A normal value is (1024 + mantissa) x 2^(exponent - 25), so
// 0x3C00 with exponent 15 gives 1024 x 2^-10 = 1.
float HalfToFloat(std::uint16_t h) {
    const std::uint32_t exponent = (h >> 10) & 0x1F;
    const std::uint32_t mantissa = h & 0x3FF;
    // Exponent 0 marks zero and the subnormals, which have no implied leading bit and a fixed
    // scale of 2^-24.
    float value = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                : std::ldexp(static_cast<float>(mantissa | 0x400),
                                             static_cast<int>(exponent) - 25);
    return (h & 0x8000) != 0 ? -value : value;
}

class ShadowTraceTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Without a device there is nothing to build the scene on. TearDown makes the same check
        // before it touches the device or its memory.
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        slot = memory().CreateBuffer(Scene::FixedBytes, vk::BufferUsageFlagBits::eStorageBuffer,
                                     Placement::Upload);
        ASSERT_NE(slot.mapped, nullptr);
        // Zeroes the whole slot, so whatever no later Put or SetLights writes reads as 0.
        std::memset(slot.mapped, 0, slot.size);
        depth = memory().CreateImage(vk::Format::eD32Sfloat, Size,
                                     vk::ImageUsageFlagBits::eSampled |
                                         vk::ImageUsageFlagBits::eTransferDst |
                                         vk::ImageUsageFlagBits::eDepthStencilAttachment,
                                     vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        ASSERT_TRUE(depth.image);
        // The depth must be filled and in its read-only layout before a frame samples it through
        // the view handed to Resize.
        FillDepth();
        ASSERT_TRUE(PointLights::Start(device(), memory())) << Logged();
        ASSERT_TRUE(ShadowTrace::Start(device(), memory())) << Logged();
        ASSERT_TRUE(ShadowTrace::Resize(Size, depth.view));
        // Drops whatever was recorded during setup, so a test's first TakeRecorded counts its own
        // frames alone.
        ShadowTraceDetail::TakeRecorded();
        constants.projection = Projection;
        constants.inverse_view = InverseView;
        constants.target_size = {float(Width), float(Height), 1.0f / Width, 1.0f / Height};
        constants.radius = 1.0f;
        constants.density = 0.0f;
        constants.jitter = 0.0f;
        // The record wants the reciprocals of the view scales: 1 and 1 / 0.5625, about 1.78.
        Put(LightRecord + 768, std::array<float, 2>{1.0f / InverseView[0], 1.0f / InverseView[1]});
        Put(LightRecord + 776, Near);
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            // The GPU may still be using the slot or the depth image, so the device has to be idle
            // before they are destroyed. The base class is torn down last because both calls need
            // its device and memory.
            device().device.waitIdle(device().dispatch);
            memory().Destroy(slot);
            memory().DestroyImage(depth);
        }
        GpuTest::TearDown();
    }

    // Copies the bytes of a value into the mapped slot. There is no bounds check, and the type
    // must be trivially copyable; the offset is the caller's responsibility.
    template <typename T>
    void Put(std::uint64_t at, const T& value) {
        std::memcpy(slot.mapped + at, &value, sizeof(value));
    }

    void FillDepth() {
        Buffer staging = memory().CreateBuffer(
            4ull * Width * Height, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
        ASSERT_NE(staging.mapped, nullptr);
        auto* const values = reinterpret_cast<float*>(staging.mapped);
        for (std::uint32_t y = 0; y < Height; ++y) {
            for (std::uint32_t x = 0; x < Width; ++x) {
                values[y * Width + x] = DepthAt(SceneDistance(x, y));
            }
        }
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto aspect = vk::ImageAspectFlagBits::eDepth;
            // Starting from the undefined layout discards the old contents, which is fine because
            // the copy below covers every texel.
            ImageBarrier(device(), cmd, depth.image, Use::Undefined(), Use::CopyTarget, aspect);
            const vk::BufferImageCopy region{
                0, 0, 0, {aspect, 0, 0, 1}, {0, 0, 0}, {Width, Height, 1}};
            cmd.copyBufferToImage(staging.buffer, depth.image, L::eTransferDstOptimal, region,
                                  device().dispatch);
            ImageBarrier(device(), cmd, depth.image, Use::CopyTarget,
                         ImageUse{L::eDepthStencilReadOnlyOptimal, S::eFragmentShader,
                                  A::eShaderSampledRead},
                         aspect);
        });
        memory().Destroy(staging);
    }

    // Puts the light count in three places: the slot's light record, the scene header and the
    // trace constants. The grid pass is given the first two and the trace reads the third, so a
    // test can change constants.lights afterwards and leave the grid as it is.
    void SetLights(const std::vector<PointLight>& lights) {
        const auto count = static_cast<std::uint32_t>(lights.size());
        std::memcpy(slot.mapped + Scene::PointLights, lights.data(), count * sizeof(PointLight));
        Put(LightRecord + 780, count);
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + HeaderCount, &count, 4);
        constants.lights = count;
    }

    // One frame: the grid, then the trace when `trace`; the trace image and the grid read back.
    struct Result {
        std::vector<float> traced;
        std::vector<std::uint32_t> grid;
    };
    // Runs both passes and returns their output. The grid is recorded first because the trace
    // walks its lists. The readback buffer holds 64 x 36 x 4 = 9216 bytes of image followed by the
    // grid.
    Result Frame(bool trace) {
        Put(Scene::LightShadow, constants);
        const std::uint64_t image_bytes = 4ull * Width * Height;
        Buffer out =
            memory().CreateBuffer(image_bytes + PointLightsDetail::GridBytes,
                                  vk::BufferUsageFlagBits::eTransferDst, Placement::Readback);
        // An EXPECT, since the ASSERT macros return without a value and this function has to
        // return a Result.
        EXPECT_NE(out.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            PointLights::Record(cmd, header, slot.address);
            ShadowTrace::Record(cmd, slot.address, trace);
            const auto color = vk::ImageAspectFlagBits::eColor;
            const vk::Image image = ShadowTraceDetail::TraceImage();
            // The source side names both attachment writes and transfer writes, so the same
            // barrier covers a frame that traced, one that cleared and one that did neither.
            ImageBarrier(device(), cmd, image,
                         ImageUse{L::eShaderReadOnlyOptimal, S::eColorAttachmentOutput | S::eClear,
                                  A::eColorAttachmentWrite | A::eTransferWrite},
                         Use::CopySource, color);
            const vk::BufferImageCopy region{
                0, 0, 0, {color, 0, 0, 1}, {0, 0, 0}, {Width, Height, 1}};
            cmd.copyImageToBuffer(image, L::eTransferSrcOptimal, out.buffer, region,
                                  device().dispatch);
            // Puts the image back into the sampled layout. The next Frame starts its barrier from
            // there, even when it records nothing for the image in between.
            ImageBarrier(device(), cmd, image, Use::CopySource, Use::Sampled(S::eFragmentShader),
                         color);
            cmd.copyBuffer(PointLightsDetail::GridBuffer(), out.buffer,
                           vk::BufferCopy{0, image_bytes, PointLightsDetail::GridBytes},
                           device().dispatch);
            // Makes both copies visible to the CPU, which reads the mapped buffer below.
            const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, device().dispatch);
        });
        Result result;
        const auto* halves = reinterpret_cast<const std::uint16_t*>(out.mapped);
        for (std::uint32_t i = 0; i < Width * Height; ++i) {
            // Each pixel is two half floats, so pixel i has its channels at 2i and 2i + 1. One is
            // kept and the other must match it bit for bit.
            result.traced.push_back(HalfToFloat(halves[2 * i]));
            EXPECT_EQ(halves[2 * i], halves[2 * i + 1]) << "both channels hold the value";
        }
        result.grid.resize(PointLightsDetail::GridBytes / 4);
        std::memcpy(result.grid.data(), out.mapped + image_bytes, PointLightsDetail::GridBytes);
        memory().Destroy(out);
        return result;
    }

    // The view position of window point (x, y) on the scene.
    static Vec3 ViewAt(float x, float y) {
        // View space looks down negative z, and window y grows downwards while view y grows
        // upwards. The centre of pixel (38, 18), at (38.5, 18.5) and distance 10, becomes about
        // (2.031, -0.156, -10).
        const float distance =
            SceneDistance(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        return {InverseView[0] * (2.0f * x / Width - 1.0f) * distance,
                InverseView[1] * (1.0f - 2.0f * y / Height) * distance, -distance};
    }

    // The grid cell the trace reads for pixel (x, y).
    static std::uint32_t CellAt(std::uint32_t x, std::uint32_t y) {
        const float distance = SceneDistance(x, y);
        // Slices double in depth, counted from the near distance: 10 - 0.5 = 9.5 has a log2 of
        // about 3.25 and lands in slice 3, as does 9.75. The clamp puts distances less than 1 past
        // the near one into slice 0.
        const auto slice = static_cast<std::uint32_t>(
            std::clamp(std::floor(std::log2(distance - Near)), 0.0f, 7.0f));
        // The grid has 60 x 36 cells in each of 8 slices. Multiplying before the integer division
        // matters: column 38 gives 38 x 60 / 64 = 35, so pixel (38, 18) reads cell 35 + 1080 +
        // 6480 = 7595.
        return (x * 60 / Width) + 60 * (y * 36 / Height) + 2160 * slice;
    }

    // The trace of pixel (x, y) as worked out here from the cell's list in `grid`; fails the
    // test when a step lands so near a texel's edge that the two could read different texels.
    float Expected(std::uint32_t px, std::uint32_t py, const std::vector<PointLight>& lights,
                   const std::vector<std::uint32_t>& grid, float noise = 0.0f,
                   bool edges_checked = true) {
        const Vec3 P = ViewAt(px + 0.5f, py + 0.5f);
        const std::uint32_t cell = CellAt(px, py);
        float total = 0.0f;
        // The bound is the count in the constants, capped at a cell's 48 entries. With a count of
        // 0 the list is not read at all, even if the grid has lights in it.
        for (std::uint32_t i = 0; i < std::min(constants.lights, 48u); ++i) {
            const std::uint32_t j = grid[std::size_t{cell} * 48 + i];
            if (j == End) {
                break;
            }
            const PointLight& p = lights.at(j);
            if (!(p.shadow > 0.0f)) {
                continue;
            }
            const Vec3 to{p.position[0] - P[0], p.position[1] - P[1], p.position[2] - P[2]};
            // The floor under the squared length keeps the divisions below from dividing by zero
            // when a light sits on the surface.
            const float len =
                std::sqrt(std::max(1e-6f, to[0] * to[0] + to[1] * to[1] + to[2] * to[2]));
            // The ten steps together cover the radius, or the way to the light if that is shorter.
            // For pixel A's light, about 3.007 away, a radius of 1 gives steps 0.1 long.
            const float scale = std::min(constants.radius, len) / len * 0.1f;
            const Vec3 step{to[0] * scale, to[1] * scale, to[2] * scale};
            float blocked = 0.0f;
            // Without jitter the steps lie at 1 to 10 step lengths, so the surface point itself is
            // not tested. Jitter with a noise below 1 pushes them all outwards by less than one
            // step.
            const float shift = 1.0f + constants.jitter * noise;
            for (int n = 0; n < 10; ++n) {
                const Vec3 at{P[0] + (n + shift) * step[0], P[1] + (n + shift) * step[1],
                              P[2] + (n + shift) * step[2]};
                // Undoes ViewAt: divides by the distance and the view scale, then maps -1 to 1
                // onto the window, with y turned round.
                const float wx = (at[0] / InverseView[0] / -at[2] * 0.5f + 0.5f) * Width;
                const float wy = (-at[1] / InverseView[1] / -at[2] * 0.5f + 0.5f) * Height;
                for (const float w : {wx, wy}) {
                    const float edge = std::abs(w - std::round(w));
                    EXPECT_TRUE(!edges_checked || edge > 0.002f)
                        << "a step of light " << j << " lies on a texel edge";
                }
                // Steps that leave the view read the texel at the border instead of reading
                // outside the image.
                const auto tx = static_cast<std::uint32_t>(std::clamp(wx, 0.0f, Width - 1.0f));
                const auto ty = static_cast<std::uint32_t>(std::clamp(wy, 0.0f, Height - 1.0f));
                const float zs = -SceneDistance(tx, ty);
                // A step blocks most when it lies 0.2 behind the scene, and not at all when it is
                // in front of it or 0.4 or more behind. For pixel A the fifth step is the first
                // past column 40: it lies about 0.217 behind, so hit is about 0.08 and 0.92 of its
                // weight counts.
                const float hit =
                    std::min(1.0f, std::abs(5.0f * std::max(0.0f, zs - at[2]) - 1.0f));
                // Later steps weigh more: the first has the density alone, the tenth 0.9 plus the
                // density.
                blocked += (0.1f * n + constants.density) * (1.0f - hit);
            }
            const float o = std::min(1.0f, 0.1f * blocked);
            // The falloff runs from 0 at falloff_start to 1 at the range. Pixel A's light gives
            // (3.007 - 0.5) / 3.5, about 0.716, squared about 0.51, so about 0.49 of its shadow
            // counts. A light nearer than falloff_start counts in full.
            const float x =
                std::min(1.0f, std::max(0.0f, len - p.falloff_start) / (p.range - p.falloff_start));
            const float a = x > 0.0f ? std::pow(x, p.falloff_power) : 0.0f;
            total += o * (1.0f - a);
        }
        // Shadows of several lights add up, so the sum needs a limit of its own besides the one on
        // each light.
        return std::min(1.0f, total);
    }

    static bool Lists(const std::vector<std::uint32_t>& grid, std::uint32_t cell,
                      std::uint32_t light) {
        const auto* e = grid.data() + std::size_t{cell} * 48;
        return std::find(e, e + 48, light) != e + 48;
    }

    Buffer slot;
    Image depth;
    Scene::Header header{};
    TraceConstants constants{};
};

// Pixel A has the nearer part of the scene between it and its light; pixel B's light has only
// the wall around it; pixel C's cell lists no light.
constexpr std::array<std::uint32_t, 2> PixelA{38, 18};
constexpr std::array<std::uint32_t, 2> PixelB{10, 18};
constexpr std::array<std::uint32_t, 2> PixelC{1, 1};

// Places each light relative to the surface point of its pixel, so the rays stay the same if a
// pixel is moved along the same wall. Light 0 belongs to pixel A and light 1 to pixel B; the test
// cases and grid checks depend on that order.
std::vector<PointLight> Lights() {
    const auto beside = [](std::array<std::uint32_t, 2> pixel, Vec3 offset) {
        const float d = SceneDistance(pixel[0], pixel[1]);
        const Vec3 p{InverseView[0] * (2.0f * (pixel[0] + 0.5f) / Width - 1.0f) * d,
                     InverseView[1] * (1.0f - 2.0f * (pixel[1] + 0.5f) / Height) * d, -d};
        return Vec3{p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]};
    };
    return {
        {beside(PixelA, {3.0f, 0.02f, 0.2f}), 4.0f, {1, 1, 1}, 0.5f, 2.0f, 1.0f},
        {beside(PixelB, {1.5f, 0.03f, 0.5f}), 2.0f, {1, 1, 1}, 0.0f, 1.0f, 1.0f},
    };
}

TEST_F(ShadowTraceTest, TenStepsThroughTheSceneDepthWeighedByTheFalloff) {
    struct Case {
        const char* name;
        std::function<void(std::vector<PointLight>&, TraceConstants&)> change;
        bool a_shadowed;
        bool traced_lights = true;
    };
    const Case cases[] = {
        {"occluder before the light", [](auto&, auto&) {}, true},
        {"steps weighed from the density up", [](auto&, TraceConstants& c) { c.density = 0.3f; },
         true},
        {"a shorter reach", [](auto&, TraceConstants& c) { c.radius = 0.7f; }, true},
        {"a steeper falloff",
         [](std::vector<PointLight>& l, auto&) {
             l[0].falloff_start = 0.0f;
             l[0].falloff_power = 0.5f;
             l[0].range = 6.0f;
         },
         true},
        {"blocked lights add up to at most 1",
         [](std::vector<PointLight>& l, TraceConstants& c) {
             // With this density each light's blocked sum passes 10, so each reaches its own limit
             // of 1. The falloff start of 3.5 lies beyond the light's distance of about 3.007, so
             // nothing is taken off, and the two lights would add up to 2 without the final limit.
             c.density = 3.0f;
             l[0].falloff_start = 3.5f;
             l.push_back(l[0]);
             l.back().position[1] += 0.05f;
         },
         true},
        {"shadow 0 casts none", [](std::vector<PointLight>& l, auto&) { l[0].shadow = 0.0f; },
         false},
        {"shadow below 0 casts none",
         [](std::vector<PointLight>& l, auto&) { l[0].shadow = -1.0f; }, false},
        {"no lights to trace", [](auto&, auto&) {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PointLight> lights = Lights();
        // The cases change the shared constants, so both values are set back before each one. The
        // lights are a fresh copy for the same reason.
        constants.radius = 1.0f;
        constants.density = 0.0f;
        c.change(lights, constants);
        SetLights(lights);
        if (!c.traced_lights) {
            // Set after SetLights, so the grid still lists the lights and the checks on it below
            // hold; the trace alone is told there are none.
            constants.lights = 0;
        }
        const Result r = Frame(true);
        // These checks make the zeros below mean something: pixel B's cell has a light that finds
        // no occluder, while pixel C's has no light at all.
        ASSERT_TRUE(Lists(r.grid, CellAt(PixelA[0], PixelA[1]), 0));
        ASSERT_TRUE(Lists(r.grid, CellAt(PixelB[0], PixelB[1]), 1));
        ASSERT_EQ(r.grid[std::size_t{CellAt(PixelC[0], PixelC[1])} * 48], End);
        const float a = r.traced[PixelA[1] * Width + PixelA[0]];
        const float want = Expected(PixelA[0], PixelA[1], lights, r.grid);
        // The allowance has a fixed part and one that grows with the value, as the image holds
        // half floats.
        EXPECT_NEAR(a, want, 0.002f + 0.002f * want);
        if (c.a_shadowed) {
            EXPECT_GT(want, 0.05f) << "the case shadows nothing";
        } else {
            EXPECT_EQ(a, 0.0f);
        }
        EXPECT_EQ(r.traced[PixelB[1] * Width + PixelB[0]], 0.0f);
        EXPECT_EQ(r.traced[PixelC[1] * Width + PixelC[0]], 0.0f);
    }
}

TEST_F(ShadowTraceTest, TheJitterMovesTheStepsByUpToOneStepOfThePixelsNoise) {
    const std::vector<PointLight> lights = Lights();
    SetLights(lights);
    constants.jitter = 1.0f;
    const Result r = Frame(true);
    // The noise is a chain of fractions of large numbers, which single floats do not repeat
    // alike: each pixel's value must be the trace's for some noise in [0, 1), and the pixels'
    // noises must differ.
    std::uint32_t moved = 0;
    std::uint32_t shadowed = 0;
    for (std::uint32_t y = 12; y < 24; ++y) {
        for (std::uint32_t x = 32; x < 40; ++x) {
            const float got = r.traced[y * Width + x];
            // Larger than any possible difference, since both values lie between 0 and 1.
            float nearest = 2.0f;
            for (int i = 0; i < 400; ++i) {
                // The edge check is off because, over 400 noise values, some steps are bound to
                // land near a texel's edge.
                const float want = Expected(x, y, lights, r.grid, i / 400.0f, false);
                nearest = std::min(nearest, std::abs(got - want));
            }
            EXPECT_LT(nearest, 0.004f) << x << ", " << y << ": " << got;
            // Counts pixels that the trace without noise cannot explain. If the jitter were
            // ignored, the search above would still succeed at noise 0, and this count is what
            // would show it.
            moved += std::abs(got - Expected(x, y, lights, r.grid, 0.0f, false)) > 0.004f ? 1 : 0;
            shadowed += got > 0.02f ? 1 : 0;
        }
    }
    // Of the 96 pixels searched, more than 20 must be in shadow; otherwise the comparisons would
    // mostly be between zeros.
    EXPECT_GT(shadowed, 20u);
    EXPECT_GT(moved, shadowed / 4);
}

TEST_F(ShadowTraceTest, FramesThatDoNotTraceRecordOnlyTheClearAfterAResize) {
    SetLights(Lights());
    // The Resize in SetUp has left the image without contents, so this first frame has to clear it
    // even though it does not trace.
    Result r = Frame(false);
    auto recorded = ShadowTraceDetail::TakeRecorded();
    EXPECT_EQ(recorded.clears, 1u);
    EXPECT_EQ(recorded.traces, 0u);
    EXPECT_TRUE(std::ranges::all_of(r.traced, [](float v) { return v == 0.0f; }));
    r = Frame(false);
    recorded = ShadowTraceDetail::TakeRecorded();
    EXPECT_EQ(recorded.clears, 0u);
    EXPECT_EQ(recorded.traces, 0u);

    const std::vector<float> traced = Frame(true).traced;
    EXPECT_GT(traced[PixelA[1] * Width + PixelA[0]], 0.05f);
    EXPECT_EQ(ShadowTraceDetail::TakeRecorded().traces, 1u);
    // An untraced frame keeps what the image held.
    EXPECT_EQ(Frame(false).traced, traced);
    recorded = ShadowTraceDetail::TakeRecorded();
    EXPECT_EQ(recorded.clears, 0u);
    EXPECT_EQ(recorded.traces, 0u);

    // After a resize the first frame clears again, tracing or not.
    ASSERT_TRUE(ShadowTrace::Resize(Size, depth.view));
    r = Frame(false);
    recorded = ShadowTraceDetail::TakeRecorded();
    EXPECT_EQ(recorded.clears, 1u);
    EXPECT_EQ(recorded.traces, 0u);
    EXPECT_TRUE(std::ranges::all_of(r.traced, [](float v) { return v == 0.0f; }));
    ASSERT_TRUE(ShadowTrace::Resize(Size, depth.view));
    // A tracing frame right after a resize records both the clear and the trace.
    Frame(true);
    recorded = ShadowTraceDetail::TakeRecorded();
    EXPECT_EQ(recorded.clears, 1u);
    EXPECT_EQ(recorded.traces, 1u);
}

} // namespace

} // namespace ShadowTraceFile
