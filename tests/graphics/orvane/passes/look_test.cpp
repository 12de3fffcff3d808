// The look pass on Mesa's software driver: the images and their sizes; at set pixels of
// read-backs the sky, the meter's offsets and adaptation, the bloom's bright pass, glow and
// blurs, the tone curve, copy, sharpening and antialiasing, the direct path and the graded
// output with its lens and HDR gain, each against the same formulas worked out here; the state
// kept between frames and resizes; the log lines; and packets with bad values.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/path_util.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/look.h"
#include "graphics/orvane/passes/merged_draws.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/velocity.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "shaders/fill_vert.h"
#include "shaders/image_reader_comp.h"
#include "shaders/image_writer_frag.h"

namespace LookFile {

namespace {

using namespace Orvane;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
using U = vk::ImageUsageFlagBits;
using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
using Texels = std::vector<Vec4>;

// SetUp registers the mapped buffer with SceneRing under this number, and the merge, the bloom and
// the log request name the same one. All of them have to agree, or the look would be pointed at a
// slot that holds none of the test's records.
constexpr std::uint32_t Slot = 3;
// Both sides are multiples of 8 and of 4, so the meter's blocks (8 columns by 4 rows) and the
// quarter image come out whole. Width and height differ, which makes swapped axes show up in the
// comparisons.
constexpr vk::Extent2D Size{64, 32};
// A quarter of Size on each axis. BrightPass and Blur loop over this constant rather than over the
// look's reported extent, so it has to change together with Size.
constexpr vk::Extent2D Quarter{16, 8};
// Bindless indices of the test's own images: what it draws from, what it reads, the textures.
constexpr std::uint32_t SourceIndex = 32660;
// Read points this one index at a new view on each call, so a view that is read back needs no
// index of its own.
constexpr std::uint32_t ReadIndex = 32661;
// The start of a small range: the sky test takes offsets 0 to 2 for two cubes and the clouds, the
// glow test 3 to 5 for movie, overlay and tint. A new texture needs an offset its own test doesn't
// use already.
constexpr std::uint32_t FirstTexture = 32662;
constexpr std::uint64_t DrawBytes = 224;
// The stride of a character record. Tests add it to arrays.characters to reach the next record,
// and multiply it by room[5] to reach the first byte after the last one.
constexpr std::uint64_t CharacterBytes = 656;

// The game's grade record as the capture writes it.
struct Grade {
    float exposure = 0.0f;
    float adaption_range = 0.0f;
    float adaption_speed = 1.0f;
    float key_value = 0.18f;
    // Three channels of eight floats, of which Curve reads seven: knot j of a channel is at 8 *
    // channel + j, so green starts at 8 and blue at 16. The eighth float of each channel stays
    // zero and is not read by Curve.
    std::array<float, 24> knots{};
    // Lens uses the first three: [0] scales how far the bend moves a point, [1] divides the bend
    // as a whole and [2] makes it grow with the distance from the centre. The default {1, 1, 0, 0}
    // bends nothing.
    Vec4 distortion{1, 1, 0, 0};
    Vec2 fluctuation{};
    float saturation = 1.0f;
    std::uint32_t distorted = 0;
    // The lower ends of the bright pass's ramps, with bloom_high as the upper ends: the first
    // three act on each colour channel, the fourth on the weighted luma of the pixel. A channel at
    // or below its low value gives no bloom.
    Vec4 bloom_low{};
    Vec4 bloom_high{1, 1, 1, 1};
    // [0] is the exponent on the colour that passes, [1] the exponent on the depth term, and [2]
    // and [3] are the extra gains for the low and the high end of that depth term. The default
    // leaves colour and depth as they are.
    Vec4 bloom_correction{1, 1, 0, 0};
    Vec4 bloom_depths{0, 1, 0, 1};
    // The factors for red, green and blue when the bloom is added after the tone curve. The fourth
    // value is only a switch: ToneMap adds the bloom when it is not zero.
    Vec4 bloom_strength{};
    // The range of the depth term over which the blur widens: at or below the first value the
    // narrowest kernel is used, at or above the second the widest.
    Vec2 bloom_width{0, 1};
    float bloom_feedback = 0.0f;
    float bloom_padding = 0.0f;

    // Fills the knots with the straight ramp 0, 1/6 ... 1. Curve returns its input exactly at the
    // knots and in the four inner intervals. In the first and last interval the repeated end knot
    // bends it a little: an input of 1/12 gives 0.0729 instead of 0.0833.
    Grade() {
        for (int channel = 0; channel < 3; ++channel) {
            for (int j = 0; j < 7; ++j) {
                knots[8 * channel + j] = static_cast<float>(j) / 6.0f;
            }
        }
    }
};
// The record is copied into the slot as raw bytes, so a field added or moved shifts all that
// follow. The sum is 16 for the first four floats, 96 for the knots, 32 for lens, saturation and
// switch, 80 for the five bloom vectors and 16 for width, feedback and padding.
static_assert(sizeof(Grade) == 240);

// The sky's record, copied as raw bytes to LookDetail::SkyRecord. The CPU side of the sky test
// works from the same object, so a value set here reaches both the shader and the expected
// picture.
struct Sky {
    std::array<float, 16> inverse_view_projection{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // One matrix for each cube map, stored by columns, that turns the view direction before the
    // cube is looked up. They start as zeros, so a test that draws the sky has to fill both.
    std::array<std::array<float, 16>, 2> transforms{};
    Vec4 sun_color{};
    Vec4 sun_direction{};
    // The first three values are the colour the clouds blend toward. The fourth is their opacity,
    // multiplied onto the cloud value before the blend.
    Vec4 cloud_color{};
    std::array<Vec4, 2> cloud_layers{};
    // The distance at which a layer starts to fade and the rate of the fade. With {3, 0.5} a layer
    // is whole up to a length of 3, at half strength at 4 and gone at 5.
    Vec2 cloud_fade{};
    // The disc's radius as an angle in radians; sun_outer is how fast the rim falls off beyond it.
    // With 0.05 and 6 the rim ends at 0.05 + 1/6, about 0.217 radians from the sun's centre.
    float sun_size = 0.0f;
    float sun_outer = 0.0f;
    float blend = 0.0f;
    std::array<std::uint32_t, 2> cubes{};
    std::uint32_t cloud = 0;
};
// The parts add up to 64 + 128 bytes of matrices, 48 for sun and cloud colours and direction, 32
// for the layers, 8 for the fade and 24 for the three floats and three indices, with no gap
// between them.
static_assert(sizeof(Sky) == 304);

// What the formulas give, worked out on the CPU.
float Half(float v) {
    // Rounds as a store in a 16-bit float image does: 0.1 comes back as about 0.099976. Expected
    // values go through this wherever the GPU reads an intermediate image, otherwise the
    // difference adds to the tolerance of the final comparison.
    return static_cast<float>(static_cast<_Float16>(v));
}

// The ends must differ, as b - a is the divisor. A quarter of the way from a to b gives 0.15625,
// half way gives 0.5; outside the range the clamp holds the result at 0 or 1.
float Smoothstep(float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float SrgbEncode(float x) {
    // The clamp comes first because toned colours go past 1 once bloom is added, and a negative
    // base would make pow return NaN. Afterwards 0.5, for example, is coded as about 0.735.
    x = std::clamp(x, 0.0f, 1.0f);
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

// The inverse of SrgbEncode without its clamp. It is called on values that have been through
// Unorm, which keeps them between 0 and 1.
float SrgbDecode(float x) {
    return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

// An 8-bit store of the value.
float Unorm(float x) {
    // 0.5 becomes 127.5, which rounds away from zero to 128 and gives 0.50196. Comparisons of
    // stored pictures therefore use a tolerance just above 1/255: one step of difference passes
    // and two do not.
    return std::round(std::clamp(x, 0.0f, 1.0f) * 255.0f) / 255.0f;
}

float Luma(const Vec3& c) {
    // The weights add up to 1, so a grey keeps its value. BrightPass has slightly different
    // weights of its own written out; the two are not interchangeable at the tighter tolerances.
    return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
}

Vec3 Rgb(const Vec4& c) {
    return {c[0], c[1], c[2]};
}

// Works out the toned colour of one pixel: exposure first, then a rational curve on each channel,
// then the bloom on top. The bloom is neither exposed nor curved, so its strength means the same
// at any exposure.
Vec3 ToneMap(const Grade& g, float exposure, const Vec3& scene, const Vec3& bloom) {
    Vec3 out;
    for (int k = 0; k < 3; ++k) {
        // Negative scene values count as black. An input of 0 gives 0.002 / 0.06 * 2.306 -
        // 0.07687, which is zero to five decimals, and very large ones approach 2.229, so the
        // result is not limited to 1 here.
        const float c = std::max(scene[k], 0.0f) * exposure;
        out[k] = (c * (0.22f * c + 0.03f) + 0.002f) / (c * (0.22f * c + 0.3f) + 0.06f) * 2.306f -
                 0.07687f;
        if (g.bloom_strength[3] != 0.0f) {
            out[k] += g.bloom_strength[k] * bloom[k];
        }
    }
    return out;
}

// A spline through the seven knots of one channel, for x between 0 and 1. It passes through the
// knots: x = 0.5 falls on i = 3 with f = 0 and returns knot 3.
float Curve(const Grade& g, int channel, float x) {
    // The clamp repeats the end knots, since the first interval asks for knot -1 and the last for
    // knot 7. Without it a channel would read the unused eighth float or another channel's knots.
    const auto k = [&](int i) { return g.knots[8 * channel + std::clamp(i, 0, 6)]; };
    // The limit of 5 matters at x = 1, where 6x is 6: the last interval is then used with f = 1
    // and the result is knot 6.
    const int i = std::min(static_cast<int>(6.0f * x), 5);
    const float f = 6.0f * x - static_cast<float>(i);
    const float a = k(i - 1), b = k(i), c = k(i + 1), d = k(i + 2);
    return b + f * (0.5f * (c - a) + f * ((a - 2.5f * b + 2.0f * c - 0.5f * d) +
                                          f * (1.5f * (b - c) + 0.5f * (d - a))));
}

// Saturation and the curves, sRGB-coded.
Vec3 Graded(const Grade& g, const Vec3& c) {
    const float y = Luma(c);
    // Saturation scales only the two colour differences, not y. For a grey both sums cancel out
    // (0.5 - 0.16874 - 0.33126 = 0), so greys come through unchanged at any saturation.
    const float cb = (-0.16874f * c[0] - 0.33126f * c[1] + 0.5f * c[2]) * g.saturation;
    const float cr = (0.5f * c[0] - 0.41869f * c[1] - 0.08131f * c[2]) * g.saturation;
    // Raised saturation pushes channels outside 0 to 1, and Curve picks its knots from the value,
    // so the clamp has to come before the curves.
    const Vec3 rgb{std::clamp(y + 1.402f * cr, 0.0f, 1.0f),
                   std::clamp(y - 0.34414f * cb - 0.71414f * cr, 0.0f, 1.0f),
                   std::clamp(y + 1.772f * cb, 0.0f, 1.0f)};
    Vec3 out;
    for (int k = 0; k < 3; ++k) {
        // The spline can dip below zero between knots even where none is negative, hence the lower
        // limit. Knots above 1, such as the last blue one in CompositeTest, are cut off by the
        // clamp in SrgbEncode.
        out[k] = SrgbEncode(std::max(Curve(g, k, rgb[k]), 0.0f));
    }
    return out;
}

// Turns a clip-space position into the coordinates at which the picture is sampled: a radial bend
// around the centre, then a wobble of small waves. With the switch at 0 it is the plain mapping of
// -1..1 to 0..1.
Vec2 Lens(const Grade& g, Vec2 position) {
    Vec2 uv{position[0] * 0.5f + 0.5f, position[1] * 0.5f + 0.5f};
    if (g.distorted == 0) {
        return uv;
    }
    // Measured from the centre in picture units, -0.5 to 0.5 on both axes. The bend works on this
    // vector, and the 0.5 is added back afterwards.
    const Vec2 p{position[0] * 0.5f, position[1] * 0.5f};
    // The root needs 1 - distortion[2] * r * r to stay above zero. The squared radius is at most
    // 0.5, in the corners, so 0.4 leaves 0.8 there. At the centre with distortion[1] = 1 the value
    // is 1 and the scale below becomes 1.
    const float s =
        1.0f / (g.distortion[1] * std::sqrt(1.0f - g.distortion[2] * (p[0] * p[0] + p[1] * p[1])));
    for (int k = 0; k < 2; ++k) {
        uv[k] = p[k] * (g.distortion[0] * (s - 1.0f) + 1.0f) + 0.5f;
    }
    const Vec2 centred{2 * uv[0] - 1, 2 * uv[1] - 1};
    // 1 at the centre, 0 on the ellipse that touches the sides and -1 in the corners. Through the
    // square in the next step the wobble is nil at the centre and in the corners and strongest on
    // that ellipse.
    const float edge = 1.0f - (centred[0] * centred[0] + centred[1] * centred[1]);
    const float fade = g.fluctuation[1] * (1.0f - edge * edge);
    const Vec2 low{31.4f, 62.8f};
    const Vec2 high{157.0f, 314.0f};
    Vec2 moved;
    for (int k = 0; k < 2; ++k) {
        // The waves add up to at most 0.003 of the picture, under a fifth of a pixel at 64 across,
        // before the fade reduces them. fluctuation[0] is the phase of all of them, and the
        // vertical waves are twice as dense as the horizontal ones.
        moved[k] = uv[k] + (std::cos(low[k] * uv[k] + g.fluctuation[0]) * 0.002f +
                            std::sin(high[k] * uv[k] + g.fluctuation[0]) * 0.001f) *
                               fade;
    }
    return moved;
}

// A clamped texel of an image of `extent`.
Vec4 At(const Texels& image, vk::Extent2D extent, int x, int y) {
    // Coordinates off the image take the nearest edge texel, the way a clamp-to-edge sampler does.
    // The extent must be the one the texels were read or built with, as it gives the row length.
    x = std::clamp(x, 0, static_cast<int>(extent.width) - 1);
    y = std::clamp(y, 0, static_cast<int>(extent.height) - 1);
    return image[static_cast<std::size_t>(y) * extent.width + static_cast<std::size_t>(x)];
}

// Linear filtering clamped to the edge, at normalised coordinates.
Vec4 Bilinear(const Texels& image, vk::Extent2D extent, float u, float v) {
    // The half texel moves texel centres onto whole numbers. At a width of 64, u = 10.5/64 gives x
    // = 10 and returns texel 10 alone, while u = 11/64 gives 10.5 and mixes texels 10 and 11
    // evenly.
    const float x = u * static_cast<float>(extent.width) - 0.5f;
    const float y = v * static_cast<float>(extent.height) - 0.5f;
    // floor and not a cast, because x is negative along the left edge: u = 0 gives -0.5, so the
    // pair is texels -1 and 0, and At turns both into texel 0. A cast would give 0 and a negative
    // weight.
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(x0);
    const float fy = y - static_cast<float>(y0);
    Vec4 out{};
    for (int k = 0; k < 4; ++k) {
        const float top =
            At(image, extent, x0, y0)[k] * (1 - fx) + At(image, extent, x0 + 1, y0)[k] * fx;
        const float bottom =
            At(image, extent, x0, y0 + 1)[k] * (1 - fx) + At(image, extent, x0 + 1, y0 + 1)[k] * fx;
        out[k] = top * (1 - fy) + bottom * fy;
    }
    return out;
}

// The clip-space position of a pixel centre: unflipped, or flipped as the world draws.
Vec2 Position(std::uint32_t x, std::uint32_t y, vk::Extent2D extent, bool flipped) {
    // At 64 pixels across, pixel 0 lies at -0.984 and pixel 63 at 0.984; no centre falls on -1, 0
    // or 1. With `flipped` the first row is at the top of the world, at +0.969 for 32 rows.
    const float px =
        2.0f * (static_cast<float>(x) + 0.5f) / static_cast<float>(extent.width) - 1.0f;
    const float py =
        2.0f * (static_cast<float>(y) + 0.5f) / static_cast<float>(extent.height) - 1.0f;
    return {px, flipped ? -py : py};
}

// The fixture behind all the tests here. It starts the passes the look works with, stands a plain
// buffer in for a scene slot and keeps CPU copies of what it puts there. A test changes `grade`
// and `header`, sets scene and depth, runs Frame and perhaps Composite, and reads images back as
// floats to compare with the helpers above.
class LookTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Without a made device nothing below can run. TearDown has the same condition, so that it
        // doesn't touch what was not created, and the derived fixtures check for it after calling
        // this method.
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        // The descriptor set is started only when there is none yet, so it may already hold
        // indices bound by an earlier test. A test should bind each index it uses itself.
        if (!Textures::Set()) {
            ASSERT_TRUE(Textures::Start(device(), memory())) << Logged();
        }
        Meshes::SetIndexCapacityForTests(1u << 16);
        ASSERT_TRUE(Meshes::Start(device(), memory()));
        ASSERT_TRUE(MergedDraws::Start(device(), memory()));
        ASSERT_TRUE(Velocity::Start(device(), memory()));
        // Transfer is for the depths that SetDepth copies in, sampling for the passes that read
        // them, and attachment use for the sky test, which draws against this image.
        const auto depth_usage = U::eDepthStencilAttachment | U::eSampled | U::eTransferDst;
        depth = memory().CreateImage(vk::Format::eD32Sfloat, Size, depth_usage,
                                     vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        characters = memory().CreateImage(vk::Format::eD32Sfloat, Size, depth_usage,
                                          vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        ASSERT_TRUE(depth.image && characters.image);
        ASSERT_TRUE(Velocity::Resize(Size, depth.view, characters.view));

        // The room has to be filled in before the buffer is sized from it. room[0] sets the length
        // of the draw list in UpdateDraws (twice its value) and room[5] is the number of character
        // records.
        room[0] = 16;
        room[5] = 4;
        // Room after the characters for a record past them.
        room[6] = 16;
        header.room = room;
        slot = memory().CreateBuffer(SceneRing::RoomBytes(room),
                                     vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
        ASSERT_NE(slot.mapped, nullptr);
        // Records that a test leaves alone, such as the sky's or the characters', then read as
        // zeros and not as whatever the memory held before.
        std::memset(slot.mapped, 0, slot.size);
        // Gives the look the slot's CPU address, GPU address and room. The addresses belong to
        // this buffer, so they are valid only until TearDown destroys it.
        SceneRing::SetRoom(Slot,
                           {reinterpret_cast<std::uint64_t>(slot.mapped), slot.address, room});
        // Byte offsets of the arrays inside the slot, worked out from the same room. Tests add a
        // record's stride and a field's offset to them and hand the sum to Put.
        arrays = Scene::ArraysOf(room);

        const vk::DescriptorSetLayout textures = Textures::SetLayout();
        // The 24 bytes are the push block in Read: an 8-byte address and four 4-byte numbers. The
        // two have to change together.
        reader = CreateComputePipeline(device(), Shaders::image_reader_comp, 24,
                                       std::span{&textures, 1}, nullptr);
        // A pipeline that draws a bindless texture into a half-float target. Its colour format has
        // to be that of the look's scene colour, because SetScene uses it to render straight into
        // that image.
        GraphicsPipelineInfo info;
        info.vertex = Shaders::fill_vert;
        info.fragment = Shaders::image_writer_frag;
        info.color_format = vk::Format::eR16G16B16A16Sfloat;
        info.push_size = 4;
        info.set_layouts = std::span{&textures, 1};
        writer = CreateGraphicsPipeline(device(), info);
        ASSERT_TRUE(reader.pipeline && writer.pipeline);

        StartLook();
        ASSERT_TRUE(Look::Resize(Size, Size, vk::Format::eR8G8B8A8Unorm, depth.view));
        SetDepth(std::vector<float>(Size.width * Size.height, 0.0f));
        UpdateDraws({});
        PutGrade();
        // Throws away the counts gathered during set-up, so that a test sees only what its own
        // frames recorded.
        LookDetail::TakeRecorded();
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            // The images and buffers below may still be in use by submitted work, and destroying
            // them before the device is idle is not allowed in Vulkan.
            static_cast<void>(device().device.waitIdle(device().dispatch));
            UpscalerDetail::UseStandIn(std::nullopt);
            UpscalerDetail::TakeRecords();
            LookDetail::UseDriver(std::nullopt);
            // Images a test did not create are passed along in their default state, as Composite
            // does too on its first call.
            for (Image* image : {&depth, &characters, &target, &gain, &upscaled}) {
                memory().DestroyImage(*image);
            }
            for (Image& image : images) {
                memory().DestroyImage(image);
            }
            memory().Destroy(slot);
            memory().Destroy(vertices);
            Pipeline::Destroy(device(), reader);
            Pipeline::Destroy(device(), writer);
            // SceneRing was given the addresses of the buffer destroyed just above, and nothing
            // may use them from here on.
            SceneRing::ResetForTests();
            PassesDetail::ClearCalls();
        }
        GpuTest::TearDown();
    }

    // The look as the render thread starts it, with bloom on, antialiasing off and no
    // sharpening.
    void StartLook() {
        // A failed ASSERT leaves only this method, not the test that called it. Configure then
        // does not run and the look keeps the settings that Start gave it.
        ASSERT_TRUE(Look::Start(device(), memory())) << Logged();
        // Start takes bloom, antialiasing and sharpening from the settings, where the defaults
        // have antialiasing on. Setting all three here makes the tests independent of the settings
        // file.
        Look::Configure(true, false, 0);
    }

    // Copies exactly sizeof(T) bytes, so the type decides how much is overwritten. Callers name it
    // where it matters: a plain sizeof passed as a record's stride would be 8 bytes wide and run
    // over the field after it.
    template <typename T>
    void Put(std::uint64_t offset, const T& value) {
        std::memcpy(slot.mapped + offset, &value, sizeof(T));
    }
    // Changes the CPU copy of the header, not the slot. RecordBloom is handed that copy directly;
    // whatever reads the slot sees the change only after PutHeader, which Frame calls.
    template <typename T>
    void PutHeaderField(std::size_t offset, const T& value) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + offset, &value, sizeof(T));
    }
    // Changes to `grade` have no effect until this copies them. Frame does it; a test that records
    // the meter by itself has to call it first.
    void PutGrade() {
        Put(LookDetail::GradeRecord, grade);
    }
    // The header as the slot's first bytes hold it.
    void PutHeader() {
        std::memcpy(slot.mapped, &header, sizeof(header));
    }

    // Points a bindless index of the test's at a view.
    void Bind(std::uint32_t index, vk::ImageView view, L layout = L::eShaderReadOnlyOptimal) {
        // The layout has to be the one the image is in when a shader reads it, which for most
        // images here is the shader-read one.
        const vk::DescriptorImageInfo info{{}, view, layout};
        const vk::WriteDescriptorSet write{
            Textures::Set(), 0, index, 1, vk::DescriptorType::eSampledImage, &info};
        device().device.updateDescriptorSets(write, {}, device().dispatch);
    }

    // An image of half-float texels (or of 8-bit ones), left in `layout`; kept until the test
    // ends.
    Image& Upload(const Texels& texels, vk::Extent2D extent,
                  vk::Format format = vk::Format::eR16G16B16A16Sfloat,
                  L layout = L::eShaderReadOnlyOptimal, vk::ImageUsageFlags usage = {}) {
        // The reference returned points into a vector, and the next Upload or Cube may move its
        // elements. Callers use the view at once or copy the handle and don't hold on to the
        // reference.
        Image& image = images.emplace_back(
            memory().CreateImage(format, extent, U::eSampled | U::eTransferDst | usage,
                                 vk::ImageAspectFlagBits::eColor, 1, 1, {}, {}));
        EXPECT_TRUE(image.image);
        std::vector<std::uint8_t> bytes;
        for (const Vec4& t : texels) {
            for (const float c : t) {
                // Half-float texels take 8 bytes, two for each channel. Any other format is
                // written as four 8-bit channels, clamped and rounded to the nearest step, so only
                // formats of that shape may be passed.
                if (format == vk::Format::eR16G16B16A16Sfloat) {
                    const auto h = static_cast<_Float16>(c);
                    const auto* p = reinterpret_cast<const std::uint8_t*>(&h);
                    bytes.insert(bytes.end(), p, p + 2);
                } else {
                    bytes.push_back(
                        static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)));
                }
            }
        }
        CopyIn(image.image, bytes, extent, vk::ImageAspectFlagBits::eColor, layout);
        return image;
    }

    void CopyIn(vk::Image image, const std::vector<std::uint8_t>& bytes, vk::Extent2D extent,
                vk::ImageAspectFlags aspect, L layout) {
        // The bytes have to be tightly packed rows covering the whole extent: the copy region
        // gives no row length, and its size comes from the extent and not from the number of
        // bytes.
        Buffer staging = memory().CreateBuffer(bytes.size(), vk::BufferUsageFlagBits::eTransferSrc,
                                               Placement::Staging);
        ASSERT_NE(staging.mapped, nullptr);
        std::memcpy(staging.mapped, bytes.data(), bytes.size());
        RunCommands([&](vk::CommandBuffer cmd) {
            // Starting from the undefined layout throws away what the image held, which is fine
            // because the copy replaces all of it. It also means that no caller has to know the
            // layout the image was left in.
            ImageBarrier(device(), cmd, image, Use::Undefined(S::eAllCommands), Use::CopyTarget,
                         aspect);
            const vk::BufferImageCopy region{
                0, 0, 0, {aspect, 0, 0, 1}, {0, 0, 0}, {extent.width, extent.height, 1}};
            cmd.copyBufferToImage(staging.buffer, image, L::eTransferDstOptimal, region,
                                  device().dispatch);
            ImageBarrier(device(), cmd, image, Use::CopyTarget,
                         ImageUse{layout, S::eAllCommands, A::eMemoryRead}, aspect);
        });
        // The staging buffer goes away as soon as RunCommands returns, so this depends on the
        // commands having finished by then. Read and ReadMeter depend on the same thing when they
        // look at their mapped results.
        memory().Destroy(staging);
    }

    // The scene colour drawn from the texels, left shader-readable as the meter finds it.
    void SetScene(const Texels& texels) {
        // The CPU copy is rounded to half floats, because that is what the image will hold. The
        // expected values then start from the same numbers as the shaders: a texel of 0.3 counts
        // as about 0.30005.
        scene = texels;
        for (Vec4& t : scene) {
            for (float& c : t) {
                c = Half(c);
            }
        }
        // Taken from the look and not from Size, since some tests resize it; the texels have to
        // match that extent. A Resize makes new images, so the scene has to be set again after it.
        const vk::Extent2D extent = Look::SceneColorExtent();
        const Image& source = Upload(texels, extent);
        Bind(SourceIndex, source.view);
        const auto& d = device().dispatch;
        RunCommands([&](vk::CommandBuffer cmd) {
            const vk::Image colour = Look::SceneColorImage();
            ImageBarrier(device(), cmd, colour, Use::Undefined(S::eAllCommands), Use::ColorWrite);
            // The old content need not be loaded because the draw of three vertices below covers
            // the whole area. A draw that covered less would leave undefined pixels.
            const vk::RenderingAttachmentInfo attachment{
                Look::SceneColorView(),          L::eColorAttachmentOptimal,   {}, {}, {},
                vk::AttachmentLoadOp::eDontCare, vk::AttachmentStoreOp::eStore};
            const vk::Rect2D area{{0, 0}, extent};
            cmd.beginRendering(vk::RenderingInfo{{}, area, 1, 0, attachment}, d);
            cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, writer.pipeline, d);
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, writer.layout, 0,
                                   Textures::Set(), {}, d);
            cmd.setViewport(0, vk::Viewport{0, 0, float(extent.width), float(extent.height), 0, 1},
                            d);
            cmd.setScissor(0, area, d);
            cmd.pushConstants(writer.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, 4,
                              &SourceIndex, d);
            cmd.draw(3, 1, 0, 0, d);
            cmd.endRendering(d);
            ImageBarrier(device(), cmd, colour, Use::ColorWrite,
                         Use::Sampled(S::eFragmentShader | S::eComputeShader));
        });
    }

    void SetDepth(const std::vector<float>& values) {
        // Kept for BrightPass, which works out the depth term from it. Depths are 32-bit floats
        // and go in unrounded; there has to be one for each pixel of Size, whatever size the look
        // has at the moment.
        scene_depth = values;
        std::vector<std::uint8_t> bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        // Left in the read-only depth layout, the one the sky test names as the old layout when it
        // turns this image into an attachment.
        CopyIn(depth.image, bytes, Size, vk::ImageAspectFlagBits::eDepth, L::eDepthReadOnlyOptimal);
    }

    // Motion vectors in the velocity pass's image, in the general layout it leaves them in.
    void SetVelocity(const std::vector<Vec2>& motion) {
        // Four half floats for each pixel with the vector in the first two. The values are in clip
        // units with y pointing up, where 2 is the whole picture, so a motion of n pixels in this
        // scale moves the lookup by only n / 2.
        std::vector<std::uint8_t> bytes;
        for (const Vec2& m : motion) {
            for (const float c : {m[0], m[1], 0.0f, 0.0f}) {
                const auto h = static_cast<_Float16>(c);
                const auto* p = reinterpret_cast<const std::uint8_t*>(&h);
                bytes.insert(bytes.end(), p, p + 2);
            }
        }
        CopyIn(VelocityDetail::VelocityImage(), bytes, Size, vk::ImageAspectFlagBits::eColor,
               L::eGeneral);
    }

    // Every texel of a view as the shaders read it.
    Texels Read(vk::ImageView view, vk::Extent2D extent, L layout = L::eShaderReadOnlyOptimal) {
        // Rebinding and reading go together: the shader fetches through ReadIndex, writes four
        // floats for each texel into a buffer, and the buffer is copied out. This works for any
        // sampled format, so tests compare floats whether the image has 8 or 16 bits.
        Bind(ReadIndex, view, layout);
        Buffer out =
            memory().CreateBuffer(16ull * extent.width * extent.height,
                                  vk::BufferUsageFlagBits::eStorageBuffer, Placement::Readback);
        EXPECT_NE(out.mapped, nullptr);
        const auto& d = device().dispatch;
        struct {
            std::uint64_t address;
            std::uint32_t index, width, height, zero;
        } const push{out.address, ReadIndex, extent.width, extent.height, 0};
        RunCommands([&](vk::CommandBuffer cmd) {
            // Waits for all earlier writes, because the image read may have been written by any
            // pass of the look. The second barrier, after the dispatch, makes the result visible
            // to the CPU.
            const vk::MemoryBarrier2 before{S::eAllCommands, A::eMemoryWrite, S::eComputeShader,
                                            A::eShaderSampledRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}}, d);
            cmd.bindPipeline(vk::PipelineBindPoint::eCompute, reader.pipeline, d);
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, reader.layout, 0,
                                   Textures::Set(), {}, d);
            cmd.pushConstants(reader.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push),
                              &push, d);
            // Groups of 8 by 8 texels, rounded up so that a remainder gets a group too: 64 by 32
            // takes 8 by 4 groups, and a size of 3 by 2 still takes one.
            cmd.dispatch((extent.width + 7) / 8, (extent.height + 7) / 8, 1, d);
            const vk::MemoryBarrier2 host{S::eComputeShader, A::eShaderStorageWrite, S::eHost,
                                          A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, d);
        });
        Texels texels(std::size_t{extent.width} * extent.height);
        std::memcpy(texels.data(), out.mapped, texels.size() * sizeof(Vec4));
        memory().Destroy(out);
        return texels;
    }

    Texels ReadBloom(std::uint32_t n) {
        return Read(LookDetail::TheImages().bloom_views[n], LookDetail::TheImages().quarter);
    }
    // The picture written last, as 8-bit values (or decoded through its sRGB view).
    Texels ReadPicture(std::uint32_t p, bool decoded = false) {
        // The plain view gives the stored bytes, to be compared with values coded by SrgbEncode
        // and Unorm. The sRGB view gives linear values as the composite samples them, and those
        // are what Bilinear has to filter, as decoding after filtering gives other numbers.
        const LookDetail::Images images_now = LookDetail::TheImages();
        return Read(decoded ? images_now.picture_srgb_views[p] : images_now.picture_views[p],
                    images_now.output);
    }
    Texels ReadLastPicture(bool decoded = false) {
        // picture_index names the picture written last, and the antialias step switches between
        // two. After another Frame this reads the other image, so a picture needed as history has
        // to be read before.
        return ReadPicture(LookDetail::TheFlags().picture_index, decoded);
    }

    // The meter's record as the meter buffer holds it.
    LookDetail::Meter ReadMeter() {
        // The meter's buffer is read by copying its 16 bytes into one the CPU can map. The copy
        // waits for the meter's writes first, so the value belongs to the latest frame recorded.
        Buffer out =
            memory().CreateBuffer(16, vk::BufferUsageFlagBits::eTransferDst, Placement::Readback);
        EXPECT_NE(out.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            const vk::MemoryBarrier2 before{S::eAllCommands, A::eMemoryWrite, S::eCopy,
                                            A::eTransferRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}}, device().dispatch);
            cmd.copyBuffer(LookDetail::MeterBuffer(), out.buffer, vk::BufferCopy{0, 0, 16},
                           device().dispatch);
            const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, device().dispatch);
        });
        LookDetail::Meter meter;
        std::memcpy(&meter, out.mapped, sizeof(meter));
        memory().Destroy(out);
        return meter;
    }

    // The merge of the slot's glow draws (none when `draws` is empty).
    void UpdateDraws(const std::vector<SceneRing::DrawIndexedCommand>& glow_draws) {
        // All list lengths are cleared and then only group 8 is given one, so the merge finds the
        // glow draws and nothing else. The header member itself is changed, and later frames carry
        // the same length.
        std::fill(std::begin(header.world_list_lengths), std::end(header.world_list_lengths), 0);
        header.world_list_lengths[8] = static_cast<std::uint32_t>(glow_draws.size());
        SceneRing::Lists lists;
        // The list is twice room[0] long, 32 commands here, and the glow draws are copied to its
        // start. More than 32 of them would write past its end.
        lists.draws.assign(2ull * room[0], SceneRing::DrawIndexedCommand{});
        std::copy(glow_draws.begin(), glow_draws.end(), lists.draws.begin());
        RunCommands([&](vk::CommandBuffer cmd) {
            // The frame number goes up with each merge, so no two merges in a test carry the same
            // one.
            MergedDraws::Update(cmd, header, room, lists, Slot, ++frame);
        });
    }

    // One frame of the meter, the bloom and the antialias step; `glow` is the render thread's
    // glow callback.
    void Frame(bool hdr = false, vk::Extent2D interface_target = Size, float peak = 0.0f,
               const std::function<void(vk::CommandBuffer, vk::Extent2D)>& glow = nullptr) {
        // Grade and header have to be in the slot before anything is recorded, since the antialias
        // step also gets the slot's CPU address and may look at the values while recording.
        PutGrade();
        PutHeader();
        RunCommands([&](vk::CommandBuffer cmd) {
            // The order follows the data: the meter writes the exposure, the bloom fills the image
            // that is added to the scene, and the last step tones the scene with both. Swapped,
            // the tone map would use the exposure or bloom of the frame before.
            Look::RecordMeter(cmd, slot.address);
            Look::RecordBloom(cmd, header, slot.address, Slot, glow);
            Look::RecordAntialias(cmd, slot.address, slot.mapped, hdr, interface_target, peak);
        });
    }

    // The interface's target (and gain image with HDR) at `extent`, drawn by the composite, which
    // is told the target's extent is `told` (the same unless given).
    void Composite(vk::Extent2D extent, float peak = 0.0f,
                   std::optional<vk::Extent2D> told = std::nullopt) {
        memory().DestroyImage(target);
        memory().DestroyImage(gain);
        const auto usage = U::eColorAttachment | U::eSampled;
        target = memory().CreateImage(vk::Format::eR8G8B8A8Unorm, extent, usage,
                                      vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        gain = memory().CreateImage(vk::Format::eR16G16B16A16Sfloat, extent, usage,
                                    vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        ASSERT_TRUE(target.image && gain.image);
        const auto& d = device().dispatch;
        RunCommands([&](vk::CommandBuffer cmd) {
            for (const Image* image : {&target, &gain}) {
                ImageBarrier(device(), cmd, image->image, Use::Undefined(), Use::ColorWrite);
            }
            // Grey and not black, so that a pixel the composite fails to cover can't pass for a
            // correctly graded dark one.
            const vk::ClearColorValue cleared{std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.5f}};
            const std::array<vk::RenderingAttachmentInfo, 2> attachments{
                vk::RenderingAttachmentInfo{target.view,
                                            L::eColorAttachmentOptimal,
                                            {},
                                            {},
                                            {},
                                            vk::AttachmentLoadOp::eClear,
                                            vk::AttachmentStoreOp::eStore,
                                            cleared},
                vk::RenderingAttachmentInfo{gain.view,
                                            L::eColorAttachmentOptimal,
                                            {},
                                            {},
                                            {},
                                            vk::AttachmentLoadOp::eClear,
                                            vk::AttachmentStoreOp::eStore,
                                            cleared}};
            // The gain image is attached only for HDR, that is with a peak above zero. It is still
            // brought into its layouts around the rendering, so a read of it afterwards is valid
            // either way.
            const std::uint32_t count = peak > 0.0f ? 2 : 1;
            cmd.beginRendering(
                vk::RenderingInfo{{}, {{0, 0}, extent}, 1, 0, count, attachments.data()}, d);
            // The extent told to the look can differ from the one being rendered. This lets a test
            // claim a target of no size while the rendering itself stays valid.
            Look::RecordComposite(cmd, slot.address, slot.mapped, told.value_or(extent), peak);
            cmd.endRendering(d);
            for (const Image* image : {&target, &gain}) {
                ImageBarrier(device(), cmd, image->image, Use::ColorWrite,
                             Use::Sampled(S::eComputeShader));
            }
        });
    }

    // The exposure the meter holds, as the shaders read it.
    float Exposure() {
        return ReadMeter().exposure;
    }

    // The bloom image n as the frame's tone map reads it at the render size's pixels.
    Vec3 BloomAt(const Texels& bloom, std::uint32_t x, std::uint32_t y) {
        // The centre of a render pixel rarely falls on the centre of a quarter pixel: pixel 0 lies
        // at -0.375 in quarter texels and is clamped, pixel 2 at 0.125, an eighth of the way from
        // texel 0 to texel 1.
        return Rgb(Bilinear(bloom, Quarter, (static_cast<float>(x) + 0.5f) / Size.width,
                            (static_cast<float>(y) + 0.5f) / Size.height));
    }

    Grade grade;
    Scene::Header header{};
    Scene::Room room{};
    Scene::Arrays arrays{};
    Buffer slot{};
    Buffer vertices{};
    Image depth{};
    Image characters{};
    Image target{};
    Image gain{};
    Image upscaled{};
    // Images made by Upload and Cube, destroyed together in TearDown, as descriptors may point at
    // them until then.
    std::vector<Image> images;
    Pipeline reader;
    Pipeline writer;
    // The scene colour as the GPU holds it, rounded to half floats by SetScene. Expected pictures
    // are worked out from this member and not from the texels a test passed in.
    Texels scene;
    std::vector<float> scene_depth;
    std::uint64_t frame = 0;
};

// A colour ramp over the picture: x along red, y along green, a wave in blue.
Texels Ramp(vk::Extent2D extent, float scale) {
    Texels out;
    for (std::uint32_t y = 0; y < extent.height; ++y) {
        // Alpha is 1 throughout, which the antialias step takes as drawn by the scene. With a
        // scale of 1.5 red climbs to 1.5 * 63/64, about 1.48, so part of the picture goes through
        // the upper end of the tone curve.
        for (std::uint32_t x = 0; x < extent.width; ++x) {
            out.push_back({scale * static_cast<float>(x) / extent.width,
                           scale * static_cast<float>(y) / extent.height,
                           scale * (0.5f + 0.5f * std::sin(0.3f * static_cast<float>(x + 2 * y))),
                           1.0f});
        }
    }
    return out;
}

// The extent defaults to Size. For bloom images Quarter has to be passed, or the row length is
// wrong and the texels of other rows are compared.
std::size_t Index(std::uint32_t x, std::uint32_t y, vk::Extent2D extent = Size) {
    return std::size_t{y} * extent.width + x;
}

// Counts the channels of `got` further than `tolerance` from `want`, failing for the first few.
std::size_t Compare(const Texels& got,
                    const std::function<Vec4(std::uint32_t, std::uint32_t)>& want,
                    vk::Extent2D extent, float tolerance, const char* what, int channels = 4) {
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < extent.height; ++y) {
        for (std::uint32_t x = 0; x < extent.width; ++x) {
            const Vec4 w = want(x, y);
            const Vec4& g = got[Index(x, y, extent)];
            for (int k = 0; k < channels; ++k) {
                // The tolerance is absolute for values up to 1 and relative above: with 2e-3 a
                // wanted 0.5 may be off by 0.002, a wanted 4 by 0.008. Half floats get coarser
                // with size in the same way.
                const float allowed = tolerance * std::max(1.0f, std::abs(w[k]));
                // Written as "not within" so that a NaN, for which all comparisons are false,
                // counts as wrong. The counter goes up for each wrong channel, but only the first
                // six print a message.
                if (!(std::abs(g[k] - w[k]) <= allowed) && wrong++ < 6) {
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " channel " << k
                                  << " is " << g[k] << ", want " << w[k];
                }
            }
        }
    }
    return wrong;
}

TEST_F(LookTest, ImagesFollowTheRenderAndPictureSizesWithAQuarterOfAtLeastOne) {
    struct Case {
        vk::Extent2D render;
        vk::Extent2D output;
        vk::Extent2D quarter;
    };
    // The quarter is rounded down and then raised to at least 1: 6 by 17 gives 1 by 4, and 3 by 2
    // would give nothing at all without the lower limit. The last case has a picture twice the
    // render size.
    const Case cases[] = {
        {{64, 32}, {64, 32}, {16, 8}},
        {{3, 2}, {3, 2}, {1, 1}},
        {{6, 17}, {6, 17}, {1, 4}},
        {{64, 36}, {128, 72}, {16, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.render.width << "x" << c.render.height);
        ASSERT_TRUE(Look::Resize(c.render, c.output, vk::Format::eR8G8B8A8Unorm, depth.view));
        const LookDetail::Images made = LookDetail::TheImages();
        EXPECT_EQ(made.render, c.render);
        EXPECT_EQ(Look::SceneColorExtent(), c.render);
        EXPECT_EQ(made.quarter, c.quarter);
        EXPECT_EQ(made.output, c.output);
        EXPECT_TRUE(made.scene_color && made.toned && made.quarter_depth && made.decode_table);
        EXPECT_TRUE(made.bloom[0] && made.bloom[1] && made.bloom[2]);
        EXPECT_TRUE(made.pictures[0] && made.pictures[1]);
        const LookDetail::Flags flags = LookDetail::TheFlags();
        // A new size starts without bloom history or cleared pictures, so the first frame after it
        // has to clear both before it reads them.
        EXPECT_FALSE(flags.bloom_cleared || flags.bloom_history || flags.pictures_cleared);
        // A frame with bloom at that size records cleanly.
        RunCommands([](vk::CommandBuffer cmd) { Look::ClearIfNeverDrawn(cmd); });
        header = Scene::Header{};
        header.room = room;
        // Offset 512 of the header holds the bloom flags. 3 asks for bloom and for feedback, so
        // the first frame at each size meets the case in which there is no last bloom to feed
        // back.
        PutHeaderField<std::uint32_t>(512, 3);
        Frame(false, c.output);
        Composite(c.output);
    }
    const LookDetail::Recorded recorded = LookDetail::TakeRecorded();
    // One clear for each of the four sizes: the early clear and the frame that follows must not
    // both do it.
    EXPECT_EQ(recorded.picture_clears, 4u);
    EXPECT_EQ(recorded.bloom_clears, 4u);
    EXPECT_EQ(recorded.composites, 4u);

    // No images of no size; nothing is recorded until a size is taken again.
    EXPECT_FALSE(Look::Resize({0, 32}, {64, 32}, vk::Format::eR8G8B8A8Unorm, depth.view));
    EXPECT_FALSE(Look::Resize({64, 32}, {64, 0}, vk::Format::eR8G8B8A8Unorm, depth.view));
    // A refused size drops the images of the last good one as well. The calls below then have to
    // return without recording, since there is nothing left for them to draw into.
    EXPECT_EQ(Look::SceneColorExtent(), vk::Extent2D{});
    RunCommands([&](vk::CommandBuffer cmd) {
        Look::ClearIfNeverDrawn(cmd);
        Look::RecordMeter(cmd, slot.address);
        Look::RecordBloom(cmd, header, slot.address, Slot, nullptr);
        Look::RecordAntialias(cmd, slot.address, slot.mapped, false, Size, 0.0f);
    });
    const LookDetail::Recorded none = LookDetail::TakeRecorded();
    EXPECT_EQ(none.bloom_clears + none.picture_clears + none.tone_maps + none.copies, 0u);
}

// Antialiasing off and no upscaler: the tone curve over the exposed scene with the bloom added
// (the toned image, luma in alpha), then the plain sRGB copy into the picture.
TEST_F(LookTest, TheToneCurveAndTheBloomAreCopiedIntoThePictureSrgbCoded) {
    // One stop, and the default adaption range is 0, so the meter gives exactly 2 to the power of
    // 1. The test can compare the exposure without a tolerance and use 2 in the formulas.
    grade.exposure = 1.0f;
    grade.bloom_strength = {0.5f, 0.25f, 0.125f, 1.0f};
    grade.bloom_low = {0.2f, 0.2f, 0.2f, 0.1f};
    grade.bloom_high = {2.0f, 2.0f, 2.0f, 1.5f};
    Texels texels = Ramp(Size, 1.5f);
    // One texel of awkward values: red below zero, which has to count as black, green far up the
    // shoulder of the curve and blue close to black.
    texels[Index(3, 3)] = {-1.0f, 40.0f, 0.002f, 1.0f};
    SetScene(texels);
    header.room = room;
    PutHeaderField<std::uint32_t>(512, 1);
    Frame();
    EXPECT_EQ(Exposure(), 2.0f);
    const LookDetail::Recorded recorded = LookDetail::TakeRecorded();
    EXPECT_EQ(recorded.tone_maps, 1u);
    EXPECT_EQ(recorded.copies, 1u);
    EXPECT_EQ(recorded.antialiases + recorded.sharpens + recorded.upscaler_records, 0u);

    // The bloom is read back and not worked out, so an error in the bloom passes can't fail this
    // test; only the filtering, the strength and the adding are compared.
    const Texels bloom = ReadBloom(LookDetail::TheFlags().bloom_index);
    const auto toned_at = [&](std::uint32_t x, std::uint32_t y) {
        const Vec3 c = ToneMap(grade, 2.0f, Rgb(scene[Index(x, y)]), BloomAt(bloom, x, y));
        return Vec4{c[0], c[1], c[2], Luma(c)};
    };
    EXPECT_EQ(
        Compare(Read(LookDetail::TheImages().toned_view, Size), toned_at, Size, 2e-3f, "toned"),
        0u);
    // The copy reads the toned image, which holds half floats, so the expected values are rounded
    // to those before they are coded to 8 bits. Alpha carries the luma and is stored without sRGB
    // coding.
    const auto picture_at = [&](std::uint32_t x, std::uint32_t y) {
        const Vec4 t = toned_at(x, y);
        return Vec4{Unorm(SrgbEncode(Half(t[0]))), Unorm(SrgbEncode(Half(t[1]))),
                    Unorm(SrgbEncode(Half(t[2]))), Unorm(Half(t[3]))};
    };
    EXPECT_EQ(Compare(ReadLastPicture(), picture_at, Size, 1.01f / 255, "picture"), 0u);
}

// A cube texture of one colour a face (+x, -x, +y, -y, +z, -z) at a bindless index.
class SkyTest : public LookTest {
protected:
    // Makes a cube of 4 by 4 faces, fills each by a clear of its own array layer and binds it. All
    // six layers change layout together, but each gets its own colour, so the face a direction
    // picks can be told from the result.
    std::uint32_t Cube(std::uint32_t index, const std::array<Vec4, 6>& faces) {
        Image& image = images.emplace_back(memory().CreateTexture(
            vk::Format::eR8G8B8A8Unorm, vk::Extent2D{4, 4}, 1, true, {}, false));
        EXPECT_TRUE(image.image);
        RunCommands([&](vk::CommandBuffer cmd) {
            const vk::ImageSubresourceRange all{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 6};
            const vk::ImageMemoryBarrier2 to_clear{S::eNone,
                                                   A::eNone,
                                                   S::eClear,
                                                   A::eTransferWrite,
                                                   L::eUndefined,
                                                   L::eTransferDstOptimal,
                                                   0,
                                                   0,
                                                   image.image,
                                                   all};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_clear}, device().dispatch);
            for (std::uint32_t face = 0; face < 6; ++face) {
                cmd.clearColorImage(
                    image.image, L::eTransferDstOptimal, vk::ClearColorValue{faces[face]},
                    vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, face, 1},
                    device().dispatch);
            }
            const vk::ImageMemoryBarrier2 to_read{S::eClear,
                                                  A::eTransferWrite,
                                                  S::eFragmentShader,
                                                  A::eShaderSampledRead,
                                                  L::eTransferDstOptimal,
                                                  L::eShaderReadOnlyOptimal,
                                                  0,
                                                  0,
                                                  image.image,
                                                  all};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_read}, device().dispatch);
        });
        Bind(index, image.view);
        return index;
    }
};

Vec3 Normalize(const Vec3& v) {
    // The vector must not be zero. The callers pass directions with z = 1, which are at least 1
    // long.
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

Vec3 Mix(const Vec3& a, const Vec3& b, float t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// Two cube maps, the first turned so that the view looks at its +x face, blended by a quarter;
// a sun disc with its soft rim; two cloud layers above the horizon fading with distance; and a
// surface nearer than the sky that keeps its colour.
TEST_F(SkyTest, TheSkyBlendsItsCubeMapsAndAddsTheSunAndTheCloudsBehindTheWorld) {
    const Vec4 first_face{0.9f, 0.3f, 0.1f, 1.0f};
    const Vec4 second_face{0.1f, 0.5f, 0.8f, 1.0f};
    const Vec4 other{0.0f, 0.0f, 0.0f, 1.0f};
    Sky sky;
    // A narrow view: its directions stay inside the faces, clear of the seams that cube
    // filtering blends across.
    sky.inverse_view_projection[0] = 0.5f;
    sky.inverse_view_projection[5] = 0.5f;
    // Each cube has colour on a single face and black on the others. If a transform were wrong or
    // missing, the lookup would land on a black face and the blend would be clearly off.
    sky.cubes = {Cube(FirstTexture, {first_face, other, other, other, other, other}),
                 Cube(FirstTexture + 1, {other, other, other, other, second_face, other})};
    // (x, y, z) to (z, y, -x): columns.
    sky.transforms[0] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    // The identity, so this cube is seen on its +z face, where the view looks. With a blend of
    // 0.25 the red of the clear sky is 0.9 * 0.75 + 0.1 * 0.25 = 0.7.
    sky.transforms[1] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    sky.blend = 0.25f;
    // The sun is placed exactly at the centre of pixel (48, 12), through the same flipped mapping
    // as the sky's directions. That is at (0.516, 0.219): to the right, and above the horizon
    // where the clouds are.
    const Vec2 sun_at = Position(48, 12, Size, true);
    const Vec3 sun = Normalize({0.5f * sun_at[0], 0.5f * sun_at[1], 1.0f});
    sky.sun_direction = {sun[0], sun[1], sun[2], 0.0f};
    sky.sun_color = {4.0f, 3.0f, 2.0f, 1.0f};
    sky.sun_size = 0.05f;
    sky.sun_outer = 6.0f;
    // A cloud texture of a single texel gives the same value wherever a layer samples it. Only the
    // layer's scale, through the fade, then matters to the expected picture.
    const Image& cloud = Upload({{0.6f, 0.2f, 0.2f, 1.0f}}, {1, 1}, vk::Format::eR8G8B8A8Unorm);
    sky.cloud = FirstTexture + 2;
    Bind(sky.cloud, cloud.view);
    sky.cloud_color = {1.0f, 0.9f, 0.8f, 0.5f};
    sky.cloud_layers = {Vec4{1.0f, 0.0f, 0.0f, 1.0f}, Vec4{2.0f, 0.3f, 0.1f, 0.5f}};
    sky.cloud_fade = {3.0f, 0.5f};
    Put(LookDetail::SkyRecord, sky);
    // A surface at 0.5 over a corner; the sky lies at 0, behind everything.
    std::vector<float> depths(Size.width * Size.height, 0.0f);
    for (std::uint32_t y = 20; y < 28; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            depths[Index(x, y)] = 0.5f;
        }
    }
    SetDepth(depths);

    // The colour the target is cleared to. It has to survive where the surface stands, which tells
    // a depth test that works from a sky drawn over everything.
    const Vec4 cleared{0.1f, 0.2f, 0.3f, 1.0f};
    const auto& d = device().dispatch;
    RunCommands([&](vk::CommandBuffer cmd) {
        ImageBarrier(device(), cmd, Look::SceneColorImage(), Use::Undefined(), Use::ColorWrite);
        ImageBarrier(device(), cmd, depth.image, Use::DepthRead(S::eAllCommands, A::eNone),
                     Use::DepthReadWrite, vk::ImageAspectFlagBits::eDepth);
        const vk::RenderingAttachmentInfo colour{Look::SceneColorView(),
                                                 L::eColorAttachmentOptimal,
                                                 {},
                                                 {},
                                                 {},
                                                 vk::AttachmentLoadOp::eClear,
                                                 vk::AttachmentStoreOp::eStore,
                                                 vk::ClearColorValue{cleared}};
        // The depth is loaded and not cleared, because the surface set above has to be there for
        // the sky to be tested against.
        const vk::RenderingAttachmentInfo depth_attachment{depth.view,
                                                           L::eDepthAttachmentOptimal,
                                                           {},
                                                           {},
                                                           {},
                                                           vk::AttachmentLoadOp::eLoad,
                                                           vk::AttachmentStoreOp::eStore};
        cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, Size}, 1, 0, colour, &depth_attachment},
                           d);
        Look::RecordSky(cmd, slot.address);
        cmd.endRendering(d);
        ImageBarrier(device(), cmd, Look::SceneColorImage(), Use::ColorWrite,
                     Use::Sampled(S::eComputeShader));
    });
    const Texels got = Read(Look::SceneColorView(), Size);
    // Both counters are raised inside `want`, so they hold the right numbers only after Compare
    // has called it once for each pixel. They are checked at the end for that reason.
    std::uint32_t sunny = 0;
    std::uint32_t cloudy = 0;
    const auto want = [&](std::uint32_t x, std::uint32_t y) -> Vec4 {
        if (x < 8 && y >= 20 && y < 28) {
            return cleared;
        }
        const Vec2 p = Position(x, y, Size, true);
        const Vec3 direction = Normalize({0.5f * p[0], 0.5f * p[1], 1.0f});
        // The face colours are used as written, though the cubes store them in 8 bits. The
        // rounding is at most half a step, 0.002, and stays inside the tolerance of 3e-3.
        Vec3 colour = Mix(Rgb(first_face), Rgb(second_face), sky.blend);
        const float dot = sun[0] * direction[0] + sun[1] * direction[1] + sun[2] * direction[2];
        const float angle = std::acos(std::max(dot, 0.0f));
        // 1 on the disc and falling in a straight line to 0 at the end of the rim. The fourth
        // power below makes the rim fade fast: half way out, only 0.0625 of the sun colour is
        // left.
        const float s = 1.0f - std::min(std::max(angle - sky.sun_size, 0.0f) * sky.sun_outer, 1.0f);
        sunny += s > 0.0f ? 1 : 0;
        colour = Mix(colour, Rgb(sky.sun_color), std::pow(s, 4.0f));
        if (direction[1] > 0.0f) {
            // The point where the direction meets a plane one unit overhead. Toward the horizon
            // the divisor goes to zero and the point far away, which is what fades the clouds
            // there; directions at or below it are left out by the condition above.
            const Vec2 q{direction[0] / direction[1], direction[2] / direction[1]};
            float value = 0.0f;
            for (const Vec4& layer : sky.cloud_layers) {
                const Vec2 at{q[0] * layer[0], q[1] * layer[0]};
                const float length = std::sqrt(at[0] * at[0] + at[1] * at[1]);
                // The layers are combined by their maximum and not added. The second, at scale 2,
                // reaches the fade's distances at half the way out, so it is gone at 2.5 where the
                // first is still whole.
                value = std::max(
                    value, Unorm(0.6f) *
                               (1.0f - std::clamp(sky.cloud_fade[1] * (length - sky.cloud_fade[0]),
                                                  0.0f, 1.0f)));
            }
            cloudy += value > 0.0f ? 1 : 0;
            colour = Mix(colour, Rgb(sky.cloud_color), std::min(value, 1.0f) * sky.cloud_color[3]);
        }
        return {colour[0], colour[1], colour[2], 1.0f};
    };
    EXPECT_EQ(Compare(got, want, Size, 3e-3f, "sky"), 0u);
    // The picture has sun, rim, cloud and clear sky pixels.
    EXPECT_GT(sunny, 4u);
    EXPECT_GT(cloudy, 100u);
    EXPECT_LT(cloudy, Size.width * Size.height / 2);
}

// The luminance of a pixel tells its place in its 8x8 block: ln(l) x 256 = 8 (x mod 8 + 8 (y mod
// 8)).
Texels BlockPlaces(vk::Extent2D extent) {
    Texels out;
    for (std::uint32_t y = 0; y < extent.height; ++y) {
        for (std::uint32_t x = 0; x < extent.width; ++x) {
            // Place 0 has a luminance of 1 and place 63 one of exp(63/32), about 7.16.
            // Neighbouring places are 8 of the meter's logarithm units apart, far more than the
            // rounding to half floats moves them.
            const float l = std::exp(static_cast<float>(x % 8 + 8 * (y % 8)) / 32.0f);
            out.push_back({l, l, l, 1.0f});
        }
    }
    return out;
}

// The meter's mean luminance of a frame with the offset of its table.
float MeterMean(const Texels& scene, vk::Extent2D extent, std::uint32_t n) {
    // A permutation of 0 to 7. The low three bits of the frame number pick the x offset and the
    // next two the y offset, so y takes only the first four entries: 0, 7, 6 and 3. Frame 9, for
    // example, samples at (7, 7) in each block.
    constexpr std::array<std::uint32_t, 8> table{0, 7, 6, 3, 1, 5, 2, 4};
    const std::uint32_t ox = table[n % 8];
    const std::uint32_t oy = table[(n / 8) % 4];
    const std::uint32_t columns = (extent.width + 7) / 8;
    const std::uint32_t rows = (extent.height + 7) / 8;
    std::int64_t sum = 0;
    for (std::uint32_t cy = 0; cy < rows; ++cy) {
        for (std::uint32_t cx = 0; cx < columns; ++cx) {
            // The limit keeps blocks cut off by the edge inside the picture. At a width of 61 the
            // last column starts at 56, and an offset of 7 reads pixel 60 instead of 63.
            const std::uint32_t x = std::min(8 * cx + ox, extent.width - 1);
            const std::uint32_t y = std::min(8 * cy + oy, extent.height - 1);
            const float l = Luma(Rgb(scene[Index(x, y, extent)]));
            // The logarithm is summed in whole steps of 1/256, as integers, so the order of adding
            // can't change the sum. Black is raised to 0.000001 first because the logarithm of
            // zero is not finite.
            sum += std::lround(std::log(std::max(l, 0.000001f)) * 256.0f);
        }
    }
    // The mean is taken over the logarithms, which makes the result a geometric mean: a few very
    // bright samples weigh much less than they would in a plain average.
    return std::exp(static_cast<float>(sum) / 256.0f / static_cast<float>(columns * rows));
}

// Over 32 frames the meter samples every (x, y) offset pair of its table once, in the order
// of its counter; each frame's adapted luminance and exposure follow from that frame's samples,
// for both meter variants and for a size whose edge blocks are cut off.
TEST_F(LookTest, TheMeterVisitsEveryOffsetOfItsTableOnceInThirtyTwoFrames) {
    grade.exposure = 0.5f;
    grade.adaption_range = 3.0f;
    // At a speed of 1 the adapted luminance reaches the frame's mean at once. That makes each
    // frame's sample readable from the meter without a remainder of the frames before.
    grade.adaption_speed = 1.0f;
    grade.key_value = 0.5f;
    struct Case {
        std::optional<std::uint32_t> driver;
        vk::Extent2D extent;
        std::uint32_t frames;
    };
    // Only the first case runs the full 32 frames and is checked for repeats. The others run 9,
    // enough to use all eight x offsets and to reach the second y offset.
    const Case cases[] = {
        {std::nullopt, Size, 32}, {18u, Size, 9}, {std::nullopt, {61, 29}, 9}, {18u, {61, 29}, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.driver ? "subgroup variant " : "") << c.extent.width
                                        << "x" << c.extent.height);
        // The driver override has to be set before StartLook, and the size and the scene have to
        // be set again after it, in this order.
        LookDetail::UseDriver(c.driver);
        StartLook();
        ASSERT_TRUE(Look::Resize(c.extent, c.extent, vk::Format::eR8G8B8A8Unorm, depth.view));
        SetScene(BlockPlaces(c.extent));
        std::vector<float> visited;
        // The counter goes up before the sampling, so the first frame uses entry 1. It wraps at
        // 32: frame 32 reports 0 and samples the pair of entry 0.
        for (std::uint32_t n = 1; n <= c.frames; ++n) {
            PutGrade();
            RunCommands([&](vk::CommandBuffer cmd) { Look::RecordMeter(cmd, slot.address); });
            EXPECT_EQ(LookDetail::TheFlags().meter_counter, n % 32);
            const LookDetail::Meter meter = ReadMeter();
            const float mean = MeterMean(scene, c.extent, n);
            EXPECT_NEAR(meter.adapted, mean, 1e-4f * mean) << "frame " << n;
            const float stops = std::log2(std::max(grade.key_value / mean, 0.000001f));
            // The wanted change is limited to the adaption range around the grade's own stops.
            // With a mean of 2 and a key of 0.5 the scene asks for -2 stops; that is 2.5 below the
            // grade's 0.5, inside the range of 3, so the exposure is 0.25.
            const float exposure =
                std::exp2(grade.exposure + std::clamp(stops - grade.exposure, -3.0f, 3.0f));
            EXPECT_NEAR(meter.exposure, exposure, 1e-4f * exposure) << "frame " << n;
            // The running sum has to be back at zero when the frame is done, or the next frame
            // would add to it.
            EXPECT_EQ(meter.log_sum, 0) << "frame " << n;
            // Turns the luminance back into the place it came from, 0 to 63. All blocks are
            // sampled at the same place, so the mean is that place's own luminance, and 32
            // different numbers mean 32 different offset pairs.
            visited.push_back(std::round(std::log(meter.adapted) * 32.0f));
        }
        if (c.frames == 32) {
            std::sort(visited.begin(), visited.end());
            EXPECT_EQ(std::unique(visited.begin(), visited.end()), visited.end())
                << "an offset pair was sampled twice";
        }
    }
}

// With no adaption range the exposure is exactly 2 to the grade's stops whatever the scene, and
// the adapted luminance keeps its last value; a frame whose adaptation speed is not finite
// leaves the adapted luminance as it was instead of spoiling it for every later frame.
TEST_F(LookTest, WithoutAnAdaptionRangeTheExposureIsExactlyTwoToTheStops) {
    SetScene(Texels(Size.width * Size.height, Vec4{0.3f, 0.3f, 0.3f, 1.0f}));
    // The scene is one flat grey, so the mean is the same for all offsets and the frame number
    // passed here makes no difference.
    const float mean = MeterMean(scene, Size, 1);
    const auto run = [&] {
        PutGrade();
        RunCommands([&](vk::CommandBuffer cmd) { Look::RecordMeter(cmd, slot.address); });
        return ReadMeter();
    };
    grade.exposure = 1.0f;
    grade.adaption_range = 2.0f;
    grade.adaption_speed = 0.5f;
    grade.key_value = 0.2f;
    // The adapted luminance starts from zero, so the first frame at a speed of 0.5 reaches half
    // the mean, about 0.15.
    const float adapted = run().adapted;
    EXPECT_NEAR(adapted, 0.5f * mean, 1e-4f);

    grade.adaption_range = 0.0f;
    // Exact comparisons: with no range the result must not pass through the scene's logarithm,
    // whose rounding would show. The adapted value has to be the same number as before, not merely
    // close to it.
    for (const auto& [stops, exposure] : {std::pair{-2.0f, 0.25f}, std::pair{3.0f, 8.0f}}) {
        grade.exposure = stops;
        const LookDetail::Meter meter = run();
        EXPECT_EQ(meter.exposure, exposure);
        EXPECT_EQ(meter.adapted, adapted);
    }
    // A negative range counts as none. The grade still asks for 3 stops, left over from the loop,
    // so the exposure stays at 8.
    grade.adaption_range = -1.0f;
    EXPECT_EQ(run().exposure, 8.0f);

    grade.exposure = 1.0f;
    grade.adaption_range = 2.0f;
    for (const float speed :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        // With a range set, the exposure is still worked out from the adapted luminance kept from
        // before, which is why a finite value is expected even in the frame with the bad speed.
        grade.adaption_speed = speed;
        const LookDetail::Meter meter = run();
        EXPECT_EQ(meter.adapted, adapted);
        const float stops = std::log2(grade.key_value / adapted);
        EXPECT_NEAR(meter.exposure, std::exp2(1.0f + std::clamp(stops - 1.0f, -2.0f, 2.0f)), 1e-4f);
    }
    grade.adaption_speed = 0.5f;
    // The first good frame goes on from the kept value: half the way from 0.15 to 0.3 gives 0.225.
    // Had NaN got into the meter, this could not recover.
    EXPECT_NEAR(run().adapted, adapted + 0.5f * (mean - adapted), 1e-4f);
}

// A scene constant over 2x2 blocks and a depth constant over 4x4 blocks: the bright pass's
// diagonal taps and its depth read whole texels however finely the sampler filters.
Texels BloomScene() {
    Texels out;
    for (std::uint32_t y = 0; y < Size.height; ++y) {
        for (std::uint32_t x = 0; x < Size.width; ++x) {
            // One number for each 2 by 2 block, taken modulo a different prime for each channel,
            // so neighbouring blocks differ and the channels don't rise and fall together. The
            // values spread from 0 to just under 3, 2 and 1.5.
            const std::uint32_t b = (x / 2) * 73 + (y / 2) * 151;
            out.push_back({3.0f * static_cast<float>(b % 97) / 97.0f,
                           2.0f * static_cast<float>(b % 89) / 89.0f,
                           1.5f * static_cast<float>(b % 83) / 83.0f, 1.0f});
        }
    }
    return out;
}

std::vector<float> BloomDepth() {
    std::vector<float> out;
    for (std::uint32_t y = 0; y < Size.height; ++y) {
        for (std::uint32_t x = 0; x < Size.width; ++x) {
            // Eleven depths from 0 to 1 in tenths, one for each 4 by 4 block. A quarter pixel
            // covers exactly one block and so has one clear depth.
            out.push_back(static_cast<float>(((x / 4) * 5 + (y / 4) * 3) % 11) / 10.0f);
        }
    }
    return out;
}

// The CPU form of the bright pass: for each quarter pixel the strongest of four taps in each
// channel, cut by the thresholds and scaled by depth. The result carries the depth term in alpha,
// where Blur reads it to choose its width.
Texels BrightPass(const Grade& g, const Texels& scene, const std::vector<float>& depth) {
    Texels out;
    for (std::uint32_t qy = 0; qy < Quarter.height; ++qy) {
        for (std::uint32_t qx = 0; qx < Quarter.width; ++qx) {
            const float u = (static_cast<float>(qx) + 0.5f) / Quarter.width;
            const float v = (static_cast<float>(qy) + 0.5f) / Quarter.height;
            // The centre of a quarter pixel lies on the corner between scene pixels 4q + 1 and 4q
            // + 2; the second is read here. Both belong to the same block of BloomDepth, so it
            // doesn't matter which one the sampler picks.
            const float z = depth[Index(4 * qx + 2, 4 * qy + 2)];
            // Depth runs backwards, with 1 near and 0 far, so this term is 0 at the nearest
            // surface and grows with distance before the exponent bends it.
            const float d = std::pow(std::abs(1.0f - z), g.bloom_correction[1]);
            Vec3 c{};
            for (const float sx : {1.0f, -1.0f}) {
                for (const float sy : {1.0f, -1.0f}) {
                    // One scene pixel out along each diagonal, which lands on the corner shared by
                    // four pixels. Those four are one 2 by 2 block of BloomScene, so the average
                    // equals the block's colour.
                    const Vec4 tap =
                        Bilinear(scene, Size, u + sx / Size.width, v + sy / Size.height);
                    for (int k = 0; k < 3; ++k) {
                        c[k] = std::max(c[k], tap[k]);
                    }
                }
            }
            // The pixel's weighted luma has to pass a ramp of its own, on top of the ramps of the
            // single channels. The weight is shared by all channels, so it dims the pixel without
            // changing its hue.
            const float w = Smoothstep(g.bloom_low[3], g.bloom_high[3],
                                       0.298912f * c[0] + 0.586611f * c[1] + 0.114478f * c[2]);
            // Two separate gains on top of 1: one for a low depth term, fading out over the first
            // pair of depths, and one for a high term, fading in over the second pair. With the
            // pairs overlapping, both can act on the same pixel.
            const float f =
                1.0f +
                g.bloom_correction[2] *
                    (1.0f - Smoothstep(g.bloom_depths[0], g.bloom_depths[1], d)) +
                g.bloom_correction[3] * Smoothstep(g.bloom_depths[2], g.bloom_depths[3], d);
            Vec4 texel{0, 0, 0, Half(d)};
            for (int k = 0; k < 3; ++k) {
                const float b = c[k] * Smoothstep(g.bloom_low[k], g.bloom_high[k], c[k]) * w;
                texel[k] = Half(std::pow(std::abs(b), g.bloom_correction[0]) * f);
            }
            out.push_back(texel);
        }
    }
    return out;
}

// One direction of the blur over a quarter-size image, with last frame's bloom when fed back.
Texels Blur(const Grade& g, const Texels& source, bool horizontal, const Texels* last) {
    // A bell curve over the tap number j whose width grows with r, the radius from 1 to 16. The
    // totals further down divide it, so its height doesn't matter.
    const auto weight = [](int j, float r) {
        return std::exp(-static_cast<float>(j * j) / (r * 3.75f));
    };
    Texels out;
    for (std::uint32_t y = 0; y < Quarter.height; ++y) {
        for (std::uint32_t x = 0; x < Quarter.width; ++x) {
            const Vec4 s = source[Index(x, y, Quarter)];
            // Alpha picks a place among sixteen kernels, as a filtered lookup in a table of
            // sixteen entries would. A ramp value of 0.5 gives t = 7.5: kernels 8 and 9 are mixed
            // half and half.
            const float t = std::clamp(
                Smoothstep(g.bloom_width[0], g.bloom_width[1], s[3]) * 16.0f - 0.5f, 0.0f, 15.0f);
            const float k = std::floor(t);
            const float r0 = k + 1.0f;
            // The limit matters at t = 15, where k + 1 would name a seventeenth kernel. Both radii
            // are then 16 and the mix changes nothing.
            const float r1 = std::min(k + 1.0f, 15.0f) + 1.0f;
            float total0 = 0.0f;
            float total1 = 0.0f;
            // Each weight is used for two taps, hence the factor 2. Dividing by the totals makes
            // the 32 weights add up to 1, so the blur keeps the overall brightness.
            for (int j = 0; j < 16; ++j) {
                total0 += 2.0f * weight(j, r0);
                total1 += 2.0f * weight(j, r1);
            }
            const auto tap = [&](int step) {
                const int tx = static_cast<int>(x) + (horizontal ? step : 0);
                const int ty = static_cast<int>(y) + (horizontal ? 0 : step);
                return At(source, Quarter, tx, ty);
            };
            Vec3 sum{};
            // The taps come in pairs at -j and j + 1: the texel itself is paired with its next
            // neighbour, and the whole reaches from 15 before to 16 after. The kernel is thus
            // centred half a texel further on, and making it symmetric would no longer match.
            for (int j = 0; j < 16; ++j) {
                const float w0 = weight(j, r0) / total0;
                const float w1 = weight(j, r1) / total1;
                const float w = w0 + (w1 - w0) * (t - k);
                const Vec4 before = j == 0 ? s : tap(-j);
                const Vec4 after = tap(j + 1);
                for (int c = 0; c < 3; ++c) {
                    sum[c] += (before[c] + after[c]) * w;
                }
            }
            Vec4 texel{0, 0, 0, s[3]};
            for (int c = 0; c < 3; ++c) {
                float value = sum[c];
                if (last != nullptr) {
                    // A mix with last frame's bloom, less one 8-bit step. Under black input a
                    // bloom of 0.1 at a feedback of 0.35 becomes 0.035 - 0.0039, about 0.031. The
                    // subtraction applies only when feedback is in use, so the across blur and
                    // first frames go without it.
                    value = value * (1.0f - g.bloom_feedback) +
                            (*last)[Index(x, y, Quarter)][c] * g.bloom_feedback - 1.0f / 255.0f;
                }
                // A value that is not finite becomes 0. The result can be next frame's feedback,
                // and a NaN would otherwise stay in the bloom and spread with each blur.
                texel[c] = std::isfinite(value) ? Half(value) : 0.0f;
            }
            out.push_back(texel);
        }
    }
    return out;
}

class BloomTest : public LookTest {
protected:
    void SetUp() override {
        LookTest::SetUp();
        // A skip or a failed ASSERT in the base method returns only from that method. Without this
        // check the lines below would use images and buffers that were not made.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Thresholds and corrections that differ in all channels and stay away from 0 and 1, so
        // each factor of the bright pass leaves its mark on the result and a swapped one shows.
        grade.bloom_low = {0.8f, 0.6f, 0.7f, 1.5f};
        grade.bloom_high = {2.5f, 2.0f, 1.8f, 2.2f};
        grade.bloom_correction = {1.3f, 0.7f, 0.6f, 0.4f};
        grade.bloom_depths = {0.1f, 0.5f, 0.4f, 0.9f};
        grade.bloom_width = {0.3f, 0.9f};
        grade.bloom_feedback = 0.35f;
        SetScene(BloomScene());
        SetDepth(BloomDepth());
        header.room = room;
        Flags(3);
        // The render thread's glow work: one block of the bloom image set to a colour.
        PutHeaderField<std::uint32_t>(372, 1);
        // The look calls this while the bloom image is being rendered to, since clearing an
        // attachment by rectangle is only valid inside a rendering. The extents are kept so a test
        // can check that the quarter size was handed over.
        glow = [this](vk::CommandBuffer cmd, vk::Extent2D extent) {
            glow_extents.push_back(extent);
            const vk::ClearAttachment attachment{vk::ImageAspectFlagBits::eColor, 0,
                                                 vk::ClearColorValue{GlowColour}};
            const vk::ClearRect rect{vk::Rect2D{{4, 2}, {3, 2}}, 0, 1};
            cmd.clearAttachments(attachment, rect, device().dispatch);
        };
    }

    // The flags at offset 512: 1 asks for bloom and 2 for feedback. 3 is both, 1 is bloom that
    // starts from nothing each frame, and 2 alone gives no bloom at all.
    void Flags(std::uint32_t flags) {
        PutHeaderField<std::uint32_t>(512, flags);
    }

    // The bright pass of the scene with the glow block over it.
    Texels Glowed() {
        // The rectangle has to be the one in SetUp's clear: x from 4 to 6 and y from 2 to 3. The
        // clear replaces the bright pass, alpha included, so 0.75 also sets the blur's width in
        // that block.
        Texels bright = BrightPass(grade, scene, scene_depth);
        for (std::uint32_t y = 2; y < 4; ++y) {
            for (std::uint32_t x = 4; x < 7; ++x) {
                bright[Index(x, y, Quarter)] = GlowColour;
            }
        }
        return bright;
    }

    // All four values are exact in half floats, so the expected block needs no rounding.
    static constexpr Vec4 GlowColour{1.5f, 0.5f, 0.25f, 0.75f};
    std::function<void(vk::CommandBuffer, vk::Extent2D)> glow;
    std::vector<vk::Extent2D> glow_extents;
};

// The function returned keeps a reference to the texels. A temporary lives until the end of the
// full expression, so AsIs(Blur(...)) inside a Compare call is valid, but the result must not be
// stored and used later.
const auto AsIs = [](const Texels& t) {
    return [&t](std::uint32_t x, std::uint32_t y) { return t[Index(x, y, Quarter)]; };
};

// The bright pass with the glow work over it, blurred across and then down; the second bloom
// frame starts in the next image and keeps part of the first frame's bloom.
TEST_F(BloomTest, TheBrightPassAndTheGlowAreBlurredBothWaysWithLastFramesBloomFedBack) {
    // Three images take turns. The frame's bloom ends in image bloom_index, and the across blur
    // goes into the image after it: 0 and 1 in the first frame, 1 and 2 in the second, 2 and 0 in
    // the third.
    Frame(false, Size, 0.0f, glow);
    EXPECT_EQ(LookDetail::TheFlags().bloom_index, 0u);
    EXPECT_TRUE(LookDetail::TheFlags().bloom_history);
    const Texels glowed = Glowed();
    // Much of the scene passes the bright pass, some of it not.
    const auto lit = std::count_if(glowed.begin(), glowed.end(),
                                   [](const Vec4& t) { return t[0] + t[1] + t[2] > 0.05f; });
    // Limits on how many of the 128 quarter pixels are lit. They guard the test itself: with none
    // or all of them lit, the thresholds would not be tested.
    EXPECT_GT(lit, 30) << lit;
    EXPECT_LT(lit, 120) << lit;
    const Texels across = Blur(grade, glowed, true, nullptr);
    EXPECT_EQ(Compare(ReadBloom(1), AsIs(across), Quarter, 3e-3f, "across"), 0u);
    const Texels first = ReadBloom(0);
    // The down blur is worked out from the across image read back and not from the CPU's own, so
    // errors of the first blur don't add up in the second comparison.
    EXPECT_EQ(
        Compare(first, AsIs(Blur(grade, ReadBloom(1), false, nullptr)), Quarter, 3e-3f, "down"),
        0u);

    Frame(false, Size, 0.0f, glow);
    EXPECT_EQ(LookDetail::TheFlags().bloom_index, 1u);
    EXPECT_EQ(Compare(ReadBloom(2), AsIs(across), Quarter, 3e-3f, "second across"), 0u);
    // The first frame's bloom was read before this frame and still lies in image 0; the down blur
    // mixes it in while writing image 1, whose across result from the last frame is replaced.
    EXPECT_EQ(Compare(ReadBloom(1), AsIs(Blur(grade, ReadBloom(2), false, &first)), Quarter, 3e-3f,
                      "second down with feedback"),
              0u);
    EXPECT_EQ(glow_extents, (std::vector<vk::Extent2D>{Quarter, Quarter}));

    // Without feedback asked for, the second frame is the first again.
    Flags(1);
    Frame(false, Size, 0.0f, glow);
    EXPECT_EQ(LookDetail::TheFlags().bloom_index, 2u);
    EXPECT_EQ(Compare(ReadBloom(2), AsIs(first), Quarter, 3e-3f, "no feedback"), 0u);
    const LookDetail::Recorded recorded = LookDetail::TakeRecorded();
    // The images are cleared once, by the first frame, and not again when feedback stops. Each of
    // the three frames has one bright pass, one glow rendering and two blurs.
    EXPECT_EQ(recorded.bloom_clears, 1u);
    EXPECT_EQ(recorded.bright_passes, 3u);
    EXPECT_EQ(recorded.glow_renderings, 3u);
    EXPECT_EQ(recorded.blurs, 6u);
}

// Bloom switched off clears the three images at the next frame; switched on again, and after a
// frame that asked for none, the bloom starts over in the first image without feedback.
TEST_F(BloomTest, SwitchingBloomOffAndOnClearsItsImagesAndStartsOverWithoutFeedback) {
    Frame(false, Size, 0.0f, glow);
    const Texels first = ReadBloom(0);
    Frame(false, Size, 0.0f, glow);
    // Drops the counts of the first two frames, among them the first clear, so that the next check
    // sees only the clear caused by switching off.
    LookDetail::TakeRecorded();

    Look::Configure(false, false, 0);
    Frame(false, Size, 0.0f, glow);
    EXPECT_FALSE(LookDetail::TheFlags().bloom_history);
    EXPECT_EQ(LookDetail::TakeRecorded().bloom_clears, 1u);
    for (std::uint32_t n = 0; n < 3; ++n) {
        // The tolerance is 0, as a clear writes exact zeros, alpha included. Anything left of the
        // two frames before fails this.
        EXPECT_EQ(Compare(
                      ReadBloom(n), [](std::uint32_t, std::uint32_t) { return Vec4{}; }, Quarter,
                      0.0f, "cleared"),
                  0u);
    }
    Look::Configure(true, false, 0);
    Frame(false, Size, 0.0f, glow);
    // The turn starts at image 0 again, and the result has to equal the very first frame's.
    // Feedback from the cleared images would show as a darker bloom.
    EXPECT_EQ(LookDetail::TheFlags().bloom_index, 0u);
    EXPECT_EQ(Compare(ReadBloom(0), AsIs(first), Quarter, 3e-3f, "after on"), 0u);

    Frame(false, Size, 0.0f, glow);
    EXPECT_EQ(LookDetail::TheFlags().bloom_index, 1u);
    // Feedback without bloom counts as a frame without bloom. It ends the history but, unlike the
    // switch, leaves the images uncleared, which the count of 0 at the end confirms.
    Flags(2);
    Frame(false, Size, 0.0f, glow);
    EXPECT_FALSE(LookDetail::TheFlags().bloom_history);
    Flags(3);
    Frame(false, Size, 0.0f, glow);
    EXPECT_EQ(LookDetail::TheFlags().bloom_index, 0u);
    EXPECT_EQ(Compare(ReadBloom(0), AsIs(first), Quarter, 3e-3f, "after a frame without"), 0u);
    EXPECT_EQ(LookDetail::TakeRecorded().bloom_clears, 0u);
}

struct QuadVertex {
    Vec3 position;
    Vec2 uv;
};
// The size is also the stride written into the draw record, and the shader fetches the vertices by
// address. Padding between position and uv would shift all vertices after the first.
static_assert(sizeof(QuadVertex) == 20);

// The glow draws of merged-draw group 8: a quad over the quarter target at depth 0.5, tested
// against the scene depth (near on the left half, nothing on the right), adding its record's
// movie frame, overlay and tint times the glow strength into the bloom; once from a plain
// texture and once from a planar YUV frame in a texture's red channel.
TEST_F(LookTest, GlowDrawsAddTheirMovieIntoTheBloomWhereTheSceneIsNotNearer) {
    vertices = memory().CreateBuffer(4 * sizeof(QuadVertex),
                                     vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
    ASSERT_NE(vertices.mapped, nullptr);
    const std::array<Vec2, 4> corners{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
    for (std::size_t i = 0; i < 4; ++i) {
        // The quad spans the whole target at a depth of 0.5, and its texture coordinates run from
        // 0 to 1 with y. As clip space is drawn flipped, the expected v below runs from the bottom
        // row up.
        const QuadVertex v{{corners[i][0], corners[i][1], 0.5f},
                           {0.5f * (corners[i][0] + 1), 0.5f * (corners[i][1] + 1)}};
        std::memcpy(vertices.mapped + i * sizeof(v), &v, sizeof(v));
    }
    {
        Buffer staging =
            memory().CreateBuffer(16, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
        // Two triangles of 16-bit indices, 12 bytes in all, which is the size of the copy into the
        // shared index buffer; the staging buffer's last 4 bytes stay unused.
        const std::array<std::uint16_t, 6> quad{0, 1, 2, 0, 2, 3};
        std::memcpy(staging.mapped, quad.data(), sizeof(quad));
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.copyBuffer(staging.buffer, Meshes::IndexBuffer(), vk::BufferCopy{0, 0, 12},
                           device().dispatch);
        });
        memory().Destroy(staging);
    }
    const std::uint32_t movie = FirstTexture + 3;
    const std::uint32_t overlay = FirstTexture + 4;
    const std::uint32_t tint = FirstTexture + 5;
    const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Two identity matrices, so the corner positions reach the target as they are and the depth
    // stays at 0.5.
    Put(arrays.draws, identity);
    Put(arrays.draws + 64, identity);
    Put(arrays.draws + 160, vertices.address);
    Put<std::uint32_t>(arrays.draws + 168, sizeof(QuadVertex));
    Put<std::uint32_t>(arrays.draws + 172, 3u << 8);
    Put<std::uint32_t>(arrays.draws + 176, 2u << 8 | 12);
    Put<std::uint32_t>(arrays.draws + 180, movie);
    // The number at offset 220 counts character records from one: 1 names the record at
    // arrays.characters, and room[5] + 1, used at the end of the test, the one just past the last.
    Put<std::uint32_t>(arrays.draws + 220, 1);
    Bind(overlay, Upload({{0.9f, 0.1f, 0.1f, 0.25f}}, {1, 1}, vk::Format::eR8G8B8A8Unorm).view);
    Bind(tint, Upload({{0.5f, 1.0f, 0.8f, 1.0f}}, {1, 1}, vk::Format::eR8G8B8A8Unorm).view);
    // The textures hold 8 bits, so the expected colours are rounded the same way before they are
    // mixed.
    const Vec3 overlay_colour{Unorm(0.9f), Unorm(0.1f), Unorm(0.1f)};
    const float overlay_alpha = Unorm(0.25f);
    const Vec3 tint_colour{Unorm(0.5f), Unorm(1.0f), Unorm(0.8f)};
    // One instance of six indices starting at index 0. The merge has to be done before the first
    // Frame, which draws from its result.
    UpdateDraws({SceneRing::DrawIndexedCommand{6, 1, 0, 0, 0}});

    // A black scene gives an empty bright pass, so all the light in the bloom comes from the glow
    // draw.
    SetScene(Texels(Size.width * Size.height, Vec4{}));
    std::vector<float> depths(Size.width * Size.height, 0.0f);
    for (std::uint32_t y = 0; y < Size.height; ++y) {
        for (std::uint32_t x = 0; x < Size.width / 2; ++x) {
            // Near on the left half. Depth runs backwards, so 1 hides the quad at 0.5 there, while
            // the 0 on the right lets it through.
            depths[Index(x, y)] = 1.0f;
        }
    }
    SetDepth(depths);
    header.room = room;
    PutHeaderField<std::uint32_t>(512, 1);

    constexpr vk::Extent2D Frames{5, 9};
    Texels frame_texels;
    for (std::uint32_t i = 0; i < Frames.width * Frames.height; ++i) {
        // 37 is odd, so the 45 texels get 45 different values out of 256, and a lookup one texel
        // off gives a different colour. Each is a whole 8-bit step and is stored exactly.
        frame_texels.push_back(
            {static_cast<float>((i * 37 + 11) % 256) / 255.0f, 0.0f, 0.0f, 1.0f});
    }
    struct Case {
        const char* name;
        Vec4 movie_size;
        Texels texels;
        vk::Extent2D extent;
    };
    // The second number of movie_size chooses the form: above 1 it is the width of a planar frame,
    // with the size of one texel before it. The third is a constant added to the colour. The
    // planar frame is 9 rows high: 6 of luma and 3 of chroma.
    const Case cases[] = {
        {"plain", {0.0f, 1.0f, 0.1f, 0.0f}, {{0.4f, 0.2f, 0.6f, 1.0f}}, {1, 1}},
        {"planar YUV",
         {1.0f / Frames.width, static_cast<float>(Frames.width), 0.05f, 0.0f},
         frame_texels,
         Frames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bind(movie, Upload(c.texels, c.extent, vk::Format::eR8G8B8A8Unorm).view);
        const std::uint64_t vision = arrays.characters;
        Put(vision, c.movie_size);
        Put(vision + 16, Vec4{0.0f, 0.0f, 1.0f, 1.0f});
        Put(vision + 32, 1.0f);
        Put(vision + 36, 2.0f);
        Put<std::uint32_t>(vision + 632, overlay);
        Put<std::uint32_t>(vision + 636, tint);
        Frame();
        // The planar frame is read texel by texel without filtering, as filtering would mix
        // neighbouring chroma columns that belong to different channels.
        const auto red = [&](float u, float v) {
            const int x = std::clamp(static_cast<int>(std::floor(u * c.extent.width)), 0,
                                     static_cast<int>(c.extent.width) - 1);
            const int y = std::clamp(static_cast<int>(std::floor(v * c.extent.height)), 0,
                                     static_cast<int>(c.extent.height) - 1);
            return Unorm(c.texels[static_cast<std::size_t>(y) * c.extent.width + x][0]);
        };
        Texels glowed;
        for (std::uint32_t y = 0; y < Quarter.height; ++y) {
            for (std::uint32_t x = 0; x < Quarter.width; ++x) {
                // The quad is hidden here, and alpha keeps the bright pass's depth term: 0 for the
                // near half, 1 for the far one. That alpha also gives the two halves different
                // blur widths.
                if (x < Quarter.width / 2) {
                    glowed.push_back({0.0f, 0.0f, 0.0f, 0.0f});
                    continue;
                }
                const float u = (static_cast<float>(x) + 0.5f) / Quarter.width;
                const float v = 1.0f - (static_cast<float>(y) + 0.5f) / Quarter.height;
                Vec3 m;
                if (c.movie_size[1] > 1.0f) {
                    // Luma fills the upper two thirds of the texture. 1 - v runs from the top row
                    // down, so the rows it reaches are 0 to 5 of 9.
                    const float luma = red(u, 2.0f / 3.0f * (1.0f - v));
                    const bool even = static_cast<int>(std::floor(c.movie_size[1] * u)) % 2 == 0;
                    // The two chroma channels share the lower third in alternating columns. An
                    // even column is the first channel with its partner to the right, an odd one
                    // the second with its partner to the left. In the last column of 5, which is
                    // even, the partner is past the edge and the clamp reads the same texel again.
                    const float ua = even ? u : u - c.movie_size[0];
                    const float ub = even ? u + c.movie_size[0] : u;
                    const float c1 = red(ua, 1.0f - v / 3.0f);
                    const float c2 = red(ub, 1.0f - v / 3.0f);
                    const float y1 = 1.1644f * luma - 0.0729f;
                    // The offsets centre the chroma: values near 0.5 cancel out and leave a grey
                    // set by luma. The power of 2.2 below then makes the colour linear; abs keeps
                    // it defined for slightly negative results.
                    const Vec3 rgb{y1 + 1.596f * c2 - 0.798f,
                                   y1 - 0.3917f * c1 - 0.8129f * c2 + 0.1958f + 0.4065f,
                                   y1 + 2.0172f * c1 - 1.0086f};
                    for (int k = 0; k < 3; ++k) {
                        m[k] = std::pow(std::abs(rgb[k]), 2.2f);
                    }
                } else {
                    m = {Unorm(c.texels[0][0]), Unorm(c.texels[0][1]), Unorm(c.texels[0][2])};
                }
                Vec4 g{0.0f, 0.0f, 0.0f, 1.0f};
                for (int k = 0; k < 3; ++k) {
                    const float mixed = m[k] + (overlay_colour[k] - m[k]) * overlay_alpha;
                    // For the plain movie's red: 0.4 is mixed a quarter of the way to the
                    // overlay's 0.9, giving 0.525; the tint halves it to 0.2625, the added 0.1
                    // makes 0.3625 and the strength of 2 gives 0.725. The clamp comes before the
                    // strength, so a glow can reach 2 but no more.
                    g[k] = Half(std::clamp(tint_colour[k] * mixed + c.movie_size[2], 0.0f, 1.0f) *
                                2.0f);
                }
                glowed.push_back(g);
            }
        }
        // The check is made after the across blur, whose result is still in the image following
        // bloom_index. The glow itself can't be read, because the down blur has written over it.
        const std::uint32_t next = (LookDetail::TheFlags().bloom_index + 1) % 3;
        EXPECT_EQ(Compare(ReadBloom(next), AsIs(Blur(grade, glowed, true, nullptr)), Quarter, 3e-3f,
                          "glow across"),
                  0u);
    }

    // A draw whose record lies past the characters the slot holds draws no glow, though the
    // bytes there would read as one.
    const std::uint64_t past = arrays.characters + CharacterBytes * room[5];
    // Confirms that the record written next is inside the buffer. The extra room after the
    // characters, set in SetUp, is what makes this hold.
    ASSERT_LE(past + CharacterBytes, slot.size);
    // A full copy of a record that does glow is placed just past the last valid one. If the count
    // were not checked, the draw would light the bloom as before, so a black result proves the
    // check and not just missing data.
    std::memmove(slot.mapped + past, slot.mapped + arrays.characters, CharacterBytes);
    Put<std::uint32_t>(arrays.draws + 220, room[5] + 1);
    Frame();
    const std::uint32_t next = (LookDetail::TheFlags().bloom_index + 1) % 3;
    const Texels none = ReadBloom(next);
    EXPECT_TRUE(std::all_of(none.begin(), none.end(),
                            [](const Vec4& t) { return t[0] == 0 && t[1] == 0 && t[2] == 0; }));
}

// The edge smoothing of the antialias step, worked out as the kernel does it over the toned
// image (luma in alpha).
Vec3 Smoothed(const Texels& toned, std::uint32_t px, std::uint32_t py) {
    // Finds the edge a pixel lies on from the luma around it, follows it both ways to its ends,
    // and returns the toned image sampled a little across the edge. The closer the pixel is to an
    // end, the further it moves, which turns a stair step into a slope.
    const Vec2 texel{1.0f / Size.width, 1.0f / Size.height};
    const auto colour = [&](Vec2 uv) { return Bilinear(toned, Size, uv[0], uv[1]); };
    const auto luma = [&](Vec2 uv) { return colour(uv)[3]; };
    const auto add = [](Vec2 a, float x, float y) { return Vec2{a[0] + x, a[1] + y}; };
    const Vec2 pos{(static_cast<float>(px) + 0.5f) * texel[0],
                   (static_cast<float>(py) + 0.5f) * texel[1]};
    const Vec4 m = colour(pos);
    const float lm = m[3];
    const float ls = luma(add(pos, 0, texel[1]));
    const float le = luma(add(pos, texel[0], 0));
    const float ln = luma(add(pos, 0, -texel[1]));
    const float lw = luma(add(pos, -texel[0], 0));
    const float range_max = std::max({ln, lw, le, ls, lm});
    const float range_min = std::min({ln, lw, le, ls, lm});
    const float range = range_max - range_min;
    // Low contrast is left alone: the range has to reach 0.0625, or an eighth of the brightest
    // luma if that is more. With a brightest value of 0.8 the limit is 0.1.
    if (range < std::max(0.0625f, range_max * 0.125f)) {
        return Rgb(m);
    }
    const float lnw = luma(add(pos, -texel[0], -texel[1]));
    const float lse = luma(add(pos, texel[0], texel[1]));
    const float lne = luma(add(pos, texel[0], -texel[1]));
    const float lsw = luma(add(pos, -texel[0], texel[1]));
    const float ns = ln + ls;
    const float we = lw + le;
    // Second differences down the three columns around the pixel, the middle one counted twice.
    // They are large where luma changes between rows, so this is the strength of a horizontal
    // edge; edge_v does the same along the rows. A tie counts as horizontal.
    const float edge_h =
        std::abs(-2 * lw + lnw + lsw) + 2 * std::abs(-2 * lm + ns) + std::abs(-2 * le + lne + lse);
    const float edge_v =
        std::abs(-2 * ls + lsw + lse) + 2 * std::abs(-2 * lm + we) + std::abs(-2 * ln + lnw + lne);
    const bool horizontal = edge_h >= edge_v;
    // Four neighbours with weight 2 and four corners with weight 1 make 12. How far the pixel
    // stands out from this average, relative to the range, decides how much a lone pixel is
    // softened: 0.75 of a pixel at most.
    const float average = (2 * (ns + we) + lnw + lne + lsw + lse) / 12.0f;
    const float sc = std::clamp(std::abs(average - lm) / range, 0.0f, 1.0f);
    const float sf = (-2 * sc + 3) * sc * sc;
    const float subpixel = sf * sf * 0.75f;
    const float l1 = horizontal ? ln : lw;
    const float l2 = horizontal ? ls : le;
    // Of the two neighbours across the edge, the one with the larger contrast is the other side.
    // For the upper or left one the step is made negative, so that all later moves go toward it.
    const bool first = std::abs(l1 - lm) >= std::abs(l2 - lm);
    const float gradient = 0.25f * std::max(std::abs(l1 - lm), std::abs(l2 - lm));
    float step = horizontal ? texel[1] : texel[0];
    const float local = 0.5f * ((first ? l1 : l2) + lm);
    if (first) {
        step = -step;
    }
    Vec2 edge = pos;
    // The walk runs along the border between the two rows or columns. There the bilinear sample is
    // the mean of both sides, and it leaves `local` as soon as the edge ends or turns.
    edge[horizontal ? 1 : 0] += 0.5f * step;
    const Vec2 along = horizontal ? Vec2{texel[0], 0} : Vec2{0, texel[1]};
    // Steps that grow as the walk goes on: the points lie 1, 2.5, 4.5, 8.5 and 20.5 texels from
    // the pixel. Longer edges are treated as if they ended at the last point.
    constexpr std::array<float, 5> lengths{1.0f, 1.5f, 2.0f, 4.0f, 12.0f};
    Vec2 pn = add(edge, -along[0] * lengths[0], -along[1] * lengths[0]);
    Vec2 pp = add(edge, along[0] * lengths[0], along[1] * lengths[0]);
    float end_n = luma(pn) - local;
    float end_p = luma(pp) - local;
    bool done_n = std::abs(end_n) >= gradient;
    bool done_p = std::abs(end_p) >= gradient;
    for (int i = 1; i < 5; ++i) {
        // In the first round the lumas are still those sampled before the loop, so sampling starts
        // with the second. After the last step no sample follows: the end value then belongs to
        // the point before it, as in the kernel.
        if (i > 1 && !done_n) {
            end_n = luma(pn) - local;
            done_n = std::abs(end_n) >= gradient;
        }
        if (i > 1 && !done_p) {
            end_p = luma(pp) - local;
            done_p = std::abs(end_p) >= gradient;
        }
        if (!done_n) {
            pn = add(pn, -along[0] * lengths[i], -along[1] * lengths[i]);
        }
        if (!done_p) {
            pp = add(pp, along[0] * lengths[i], along[1] * lengths[i]);
        }
    }
    const int a = horizontal ? 0 : 1;
    const float dn = pos[a] - pn[a];
    const float dp = pp[a] - pos[a];
    const bool below = lm - local < 0.0f;
    // The shift counts only if the luma at the nearer end lies on the other side of the edge's
    // mean than the pixel's. Otherwise the step belongs to the pixels of the other side, and
    // moving this one would blur it for nothing.
    const bool good = dn < dp ? ((end_n < 0.0f) != below) : ((end_p < 0.0f) != below);
    // With ends 1 and 3 texels away the offset is 0.5 - 1/4 = 0.25 of a pixel. In the middle of an
    // edge, at equal distances, it is 0. The softening of lone pixels takes over where it is
    // larger.
    float offset = good ? 0.5f - std::min(dn, dp) / (dn + dp) : 0.0f;
    offset = std::max(offset, subpixel);
    Vec2 moved = pos;
    moved[horizontal ? 1 : 0] += offset * step;
    return Rgb(colour(moved));
}

class AntialiasTest : public LookTest {
protected:
    void SetUp() override {
        LookTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Bloom is off so that the toned image is the curve alone; the settings have to follow the
        // base SetUp, which sets antialiasing off.
        Look::Configure(false, true, 0);
        header.room = room;
        // No motion, so each pixel's history lies at its own place unless a test sets other
        // vectors.
        SetVelocity(std::vector<Vec2>(Size.width * Size.height, Vec2{}));
    }

    // What the kernel writes for a colour: sRGB-coded, luma in alpha, in 8 bits.
    static Vec4 Written(const Vec3& c) {
        // Alpha is the luma of the linear colour, not of the coded one, and is stored without sRGB
        // coding.
        return {Unorm(SrgbEncode(c[0])), Unorm(SrgbEncode(c[1])), Unorm(SrgbEncode(c[2])),
                Unorm(Luma(c))};
    }

    Texels Toned() {
        return Read(LookDetail::TheImages().toned_view, Size);
    }
};

// Hard edges, a staircase and a lone pixel: the edge smoothing against the same steps on the
// CPU, and it changes pixels along the edges only.
TEST_F(AntialiasTest, EdgesAreSmoothedAlongTheirLumaGradient) {
    Texels texels;
    for (std::uint32_t y = 0; y < Size.height; ++y) {
        for (std::uint32_t x = 0; x < Size.width; ++x) {
            // The border moves 0.7 pixels a row, from x = 20 in row 0 to 27 in row 10, which makes
            // steps of uneven length. The level band to its left adds edges that are exactly
            // horizontal.
            const bool bright = static_cast<float>(x) > 20.0f + 0.7f * static_cast<float>(y);
            const bool band = y >= 10 && y < 13;
            const float v = bright ? 1.6f : (band ? 0.6f : 0.03f);
            // An alpha of 0 marks the pixels as not drawn by the scene, so no history is mixed in
            // and only the smoothing is compared.
            texels.push_back({v, 0.8f * v, 0.5f * v, 0.0f});
        }
    }
    texels[Index(50, 5)] = {0.03f, 0.03f, 0.03f, 0.0f};
    SetScene(texels);
    Frame();
    const LookDetail::Recorded recorded = LookDetail::TakeRecorded();
    EXPECT_EQ(recorded.antialiases, 1u);
    EXPECT_EQ(recorded.copies, 0u);
    // The smoothing is worked out from the toned image as read back, so the tone curve's own
    // rounding doesn't count against it. The tolerance is still wider than one step, as filter
    // weights differ slightly between sampler and CPU.
    const Texels toned = Toned();
    std::uint32_t smoothed = 0;
    const auto want = [&](std::uint32_t x, std::uint32_t y) {
        const Vec3 c = Smoothed(toned, x, y);
        const Vec3 plain = Rgb(toned[Index(x, y)]);
        smoothed += std::abs(SrgbEncode(c[0]) - SrgbEncode(plain[0])) > 3.0f / 255 ? 1 : 0;
        return Written(c);
    };
    EXPECT_EQ(Compare(ReadLastPicture(), want, Size, 2.5f / 255, "smoothed"), 0u);
    // These limits show that the pattern reached the smoothing and that it stayed near the edges:
    // of 2048 pixels, more than 40 and fewer than 400 may change visibly.
    EXPECT_GT(smoothed, 40u);
    EXPECT_LT(smoothed, 400u);
}

// Where the scene drew (alpha not zero), the colour is blended toward last frame's picture at
// the pixel's previous position, clamped to its four neighbours: not for pixels whose motion
// is too fast or whose previous position lies outside the picture.
TEST_F(AntialiasTest, DrawnPixelsBlendTowardTheirReprojectedHistoryWithinTheNeighbourhood) {
    // Last frame: strong edges, drawn nowhere.
    Texels edges;
    for (std::uint32_t y = 0; y < Size.height; ++y) {
        for (std::uint32_t x = 0; x < Size.width; ++x) {
            const float v = (x / 3 + y / 2) % 2 == 0 ? 0.1f : 1.2f;
            edges.push_back({v, v, 0.6f * v, 0.0f});
        }
    }
    SetScene(edges);
    Frame();
    // Read through the sRGB view, because the history is filtered as linear colour. It has to be
    // taken now: the next frame writes the other picture, and ReadLastPicture would return that
    // one.
    const Texels history = ReadLastPicture(true);

    // This frame: a low-contrast pattern that the edge smoothing leaves alone.
    Texels pattern;
    for (std::uint32_t y = 0; y < Size.height; ++y) {
        for (std::uint32_t x = 0; x < Size.width; ++x) {
            // The luma varies by little enough to stay under the smoothing's contrast limit, so
            // what changes in this frame comes from the history. The first four rows have alpha 0
            // and must stay unblended.
            const float v = 0.45f + 0.025f * static_cast<float>((x + 2 * y) % 3);
            pattern.push_back({v, 0.95f * v, 0.9f * v, y < 4 ? 0.0f : 1.0f});
        }
    }
    SetScene(pattern);
    // Motion in pixels by quarters of the picture: none; (4, -2); too fast; (8, 0).
    const auto motion = [](std::uint32_t x) -> Vec2 {
        switch (x / 16) {
        case 0:
            return {0.0f, 0.0f};
        case 1:
            return {4.0f, -2.0f};
        case 2:
            return {40.0f, 0.0f};
        default:
            return {8.0f, 0.0f};
        }
    };
    std::vector<Vec2> velocity;
    for (std::uint32_t y = 0; y < Size.height; ++y) {
        for (std::uint32_t x = 0; x < Size.width; ++x) {
            const Vec2 m = motion(x);
            // Pixel motions are divided by the picture's size, which gives the units the velocity
            // image holds. The halves in `previous` below come from the same convention.
            velocity.push_back({m[0] / Size.width, m[1] / Size.height});
        }
    }
    SetVelocity(velocity);
    Frame();
    const Texels toned = Toned();
    std::uint32_t blended = 0;
    const auto want = [&](std::uint32_t x, std::uint32_t y) {
        Vec3 c = Smoothed(toned, x, y);
        const Vec2 m = motion(x);
        // A motion of (4, -2) looks 2 pixels to the right and 1 down, since y in the motion points
        // up and rows count down.
        const Vec2 previous{static_cast<float>(x) + 0.5f + 0.5f * m[0],
                            static_cast<float>(y) + 0.5f - 0.5f * m[1]};
        const bool inside = previous[0] >= 0 && previous[1] >= 0 && previous[0] < Size.width &&
                            previous[1] < Size.height;
        // The limit is 16 pixels of real movement: 40 halves to 20, and 400 is above 256, so the
        // third quarter of the picture gets no history. In the last quarter the lookup lies 4
        // pixels to the right, so columns 60 to 63 fall outside.
        if (pattern[Index(x, y)][3] != 0.0f && inside && (m[0] * m[0] + m[1] * m[1]) / 4 <= 256) {
            Vec3 h =
                Rgb(Bilinear(history, Size, previous[0] / Size.width, previous[1] / Size.height));
            const int ix = static_cast<int>(x);
            const int iy = static_cast<int>(y);
            const std::array<Vec4, 4> near{At(toned, Size, ix, iy - 1), At(toned, Size, ix, iy + 1),
                                           At(toned, Size, ix - 1, iy),
                                           At(toned, Size, ix + 1, iy)};
            Vec3 mean{};
            for (int k = 0; k < 3; ++k) {
                // The four neighbours alone set the limits, without the pixel itself. The strong
                // contrasts of last frame's pattern are cut down to this frame's narrow range,
                // which is what prevents ghosts.
                float low = near[0][k];
                float high = near[0][k];
                for (const Vec4& n : near) {
                    low = std::min(low, n[k]);
                    high = std::max(high, n[k]);
                    mean[k] += 0.25f * n[k];
                }
                h[k] = std::clamp(h[k], low, high);
            }
            const float difference = std::sqrt((mean[0] - c[0]) * (mean[0] - c[0]) +
                                               (mean[1] - c[1]) * (mean[1] - c[1]) +
                                               (mean[2] - c[2]) * (mean[2] - c[2]));
            // The share of the history rises with the distance between the smoothed colour and its
            // neighbours' mean: 1 / 1.3, about 0.77, when they agree, 0.92 at a distance of 0.3
            // and the whole of it from 0.43.
            const float blend = std::clamp(1.0f / (difference * (0.6f - 1.3f) + 1.3f), 0.0f, 1.0f);
            const Vec3 before = c;
            for (int k = 0; k < 3; ++k) {
                c[k] += (h[k] - c[k]) * blend;
            }
            blended += std::abs(SrgbEncode(c[0]) - SrgbEncode(before[0])) > 2.0f / 255 ? 1 : 0;
        }
        return Written(c);
    };
    EXPECT_EQ(Compare(ReadLastPicture(), want, Size, 2.5f / 255, "temporal"), 0u);
    EXPECT_GT(blended, 200u);
}

// The sharpening of an upscaled picture, worked out as the kernel does it.
Vec4 Sharpened(const Texels& input, std::uint32_t x, std::uint32_t y, float strength) {
    // Takes a share of the four neighbours away from each pixel and scales the rest back up. In a
    // flat area sum and centre cancel out and the colour stays as it is, whatever the strength.
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    const Vec4 e = At(input, Size, ix, iy);
    const std::array<Vec4, 4> cross{At(input, Size, ix, iy - 1), At(input, Size, ix - 1, iy),
                                    At(input, Size, ix + 1, iy), At(input, Size, ix, iy + 1)};
    float lobe = -std::numeric_limits<float>::infinity();
    for (int k = 0; k < 3; ++k) {
        float low = cross[0][k];
        float high = cross[0][k];
        for (const Vec4& c : cross) {
            low = std::min(low, c[k]);
            high = std::max(high, c[k]);
        }
        lobe =
            std::max(lobe, std::max(-(low / (4.0f * high)), (1.0f - high) / (4.0f * low - 4.0f)));
    }
    // Limited to -0.1875 before the strength is applied, so the divisor 4 * lobe + 1 is at least
    // 0.25; with the strength of 0.5 used here it is at least 0.625.
    lobe = std::max(-(0.25f - 1.0f / 16.0f), std::min(lobe, 0.0f)) * strength;
    Vec4 out{0, 0, 0, Unorm(e[3])};
    for (int k = 0; k < 3; ++k) {
        const float sum = cross[0][k] + cross[1][k] + cross[2][k] + cross[3][k];
        out[k] = Unorm(SrgbEncode((lobe * sum + e[k]) / (4.0f * lobe + 1.0f)));
    }
    return out;
}

// An upscaler that writes the picture itself leaves no copy or sharpening to record; one that
// does not has its output image copied into the picture, or sharpened there when sharpening is
// set, whether antialiasing is on or not.
TEST_F(LookTest, AnUpscalerWritingThePictureLeavesNoCopyElseItsOutputIsCopiedOrSharpened) {
    Texels output;
    for (std::uint32_t y = 0; y < Size.height; ++y) {
        for (std::uint32_t x = 0; x < Size.width; ++x) {
            const float v = (x / 4 + y / 3) % 2 == 0 ? 0.2f : 0.7f;
            output.push_back({v, 0.3f + 0.01f * static_cast<float>(x), 1.0f - v, 0.7f});
        }
    }
    // A storage image in the general layout stands for the upscaler's output. The handle is copied
    // to `upscaled`, and the entry Upload added to the list is taken off again, so that TearDown
    // destroys the image once and not twice.
    upscaled = Upload(output, Size, vk::Format::eR16G16B16A16Sfloat, L::eGeneral, U::eStorage);
    images.pop_back();
    for (Vec4& t : output) {
        for (float& c : t) {
            c = Half(c);
        }
    }
    UpscalerDetail::UseStandIn(UpscalerDetail::StandIn{upscaled.view, true});
    ASSERT_TRUE(Look::Resize(Size, Size, vk::Format::eR8G8B8A8Unorm, depth.view));
    SetScene(Ramp(Size, 1.0f));
    header.room = room;
    Frame();
    LookDetail::Recorded recorded = LookDetail::TakeRecorded();
    EXPECT_EQ(recorded.upscaler_records, 1u);
    EXPECT_EQ(UpscalerDetail::TakeRecords(), 1u);
    EXPECT_EQ(recorded.copies + recorded.sharpens + recorded.antialiases, 0u);
    // The picture the upscaler wrote is readable for the composite.
    Composite(Size);

    UpscalerDetail::UseStandIn(UpscalerDetail::StandIn{upscaled.view, false});
    for (const bool antialiasing : {false, true}) {
        // Antialiasing is switched both ways, and neither may change the result: with an upscaler
        // in place the look's own smoothing has to stay out.
        Look::Configure(false, antialiasing, 0);
        Frame();
        recorded = LookDetail::TakeRecorded();
        EXPECT_EQ(recorded.copies, 1u);
        EXPECT_EQ(recorded.antialiases + recorded.sharpens, 0u);
        const auto copied = [&](std::uint32_t x, std::uint32_t y) {
            const Vec4 t = output[Index(x, y)];
            return Vec4{Unorm(SrgbEncode(t[0])), Unorm(SrgbEncode(t[1])), Unorm(SrgbEncode(t[2])),
                        Unorm(t[3])};
        };
        EXPECT_EQ(Compare(ReadLastPicture(), copied, Size, 1.01f / 255, "copied"), 0u);
    }

    // A setting of 50 means a strength of 0.5 in the formula below.
    Look::Configure(false, false, 50);
    Frame();
    recorded = LookDetail::TakeRecorded();
    EXPECT_EQ(recorded.sharpens, 1u);
    EXPECT_EQ(recorded.copies, 0u);
    // Two frames of the loop and this one; the count was last taken after the first part.
    EXPECT_EQ(UpscalerDetail::TakeRecords(), 3u);
    std::uint32_t changed = 0;
    const auto sharpened = [&](std::uint32_t x, std::uint32_t y) {
        const Vec4 want = Sharpened(output, x, y, 0.5f);
        changed += std::abs(want[0] - Unorm(SrgbEncode(output[Index(x, y)][0]))) > 1.5f / 255;
        return want;
    };
    EXPECT_EQ(Compare(ReadLastPicture(), sharpened, Size, 1.01f / 255, "sharpened"), 0u);
    // Guards the comparison: the pattern has to have enough edges that a plain copy could not pass
    // as sharpened.
    EXPECT_GT(changed, 100u);
}

// Every antialias step writes the other picture; the first one after a resize clears both, so
// the picture not written yet holds black, never last size's content.
TEST_F(LookTest, TheFirstFrameAfterAResizeClearsBothPictures) {
    SetScene(Ramp(Size, 2.0f));
    header.room = room;
    Frame();
    const std::uint32_t first = LookDetail::TheFlags().picture_index;
    Frame();
    EXPECT_NE(LookDetail::TheFlags().picture_index, first);
    // Two frames but a single clear: the second one finds both pictures valid already and must
    // keep the first, which can serve as history.
    EXPECT_EQ(LookDetail::TakeRecorded().picture_clears, 1u);
    const auto black = [](std::uint32_t, std::uint32_t) { return Vec4{}; };
    const Texels written = ReadPicture(first);
    EXPECT_GT(std::count_if(written.begin(), written.end(),
                            [](const Vec4& t) { return t[0] + t[1] + t[2] > 0.0f; }),
              1000);

    // Even a Resize to the same size makes new images with undefined content, so the scene has to
    // be drawn again and the pictures cleared again.
    ASSERT_TRUE(Look::Resize(Size, Size, vk::Format::eR8G8B8A8Unorm, depth.view));
    SetScene(Ramp(Size, 2.0f));
    Frame();
    EXPECT_EQ(LookDetail::TakeRecorded().picture_clears, 1u);
    // There are two pictures, so 1 minus the index is the one this frame did not write.
    const std::uint32_t unwritten = 1 - LookDetail::TheFlags().picture_index;
    EXPECT_EQ(Compare(ReadPicture(unwritten), black, Size, 0.0f, "cleared"), 0u);
}

class CompositeTest : public LookTest {
protected:
    void SetUp() override {
        LookTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        grade.saturation = 1.4f;
        // Each channel has its own uneven curve, so a swapped channel shows. Green starts above
        // zero, and blue ends at 1.1, which has to be cut off at 1 in the target.
        const std::array<std::array<float, 7>, 3> knots{
            {{0.0f, 0.1f, 0.3f, 0.5f, 0.7f, 0.85f, 1.0f},
             {0.05f, 0.2f, 0.35f, 0.5f, 0.6f, 0.8f, 0.95f},
             {0.0f, 0.25f, 0.4f, 0.45f, 0.6f, 0.9f, 1.1f}}};
        for (int channel = 0; channel < 3; ++channel) {
            for (int j = 0; j < 7; ++j) {
                grade.knots[8 * channel + j] = knots[channel][j];
            }
        }
        header.room = room;
        SetScene(Ramp(Size, 1.5f));
    }

    // The graded target as the composite writes it from a picture read through its sRGB view.
    Vec4 Want(const Texels& picture, std::uint32_t x, std::uint32_t y) const {
        // The composite draws unflipped, so row 0 of the target takes row 0 of the picture; with a
        // flipped position the result would stand on its head.
        const Vec2 uv = Lens(grade, Position(x, y, Size, false));
        const Vec3 c = Graded(grade, Rgb(Bilinear(picture, Size, uv[0], uv[1])));
        return {Unorm(c[0]), Unorm(c[1]), Unorm(c[2]), 1.0f};
    }
};

// Saturation and each channel's curve over the picture, sRGB-coded into the interface's target,
// straight or through the lens with its wobble.
TEST_F(CompositeTest, ThePictureIsGradedThroughTheLensIntoTheTarget) {
    for (const bool lens : {false, true}) {
        SCOPED_TRACE(lens ? "with the lens" : "straight");
        grade.distorted = lens ? 1 : 0;
        // The fourth number does not enter the lens formula. It is set to 7 so that a shader that
        // used it by mistake would give a different picture.
        grade.distortion = {1.1f, 0.95f, 0.4f, 7.0f};
        grade.fluctuation = {0.5f, 0.8f};
        Frame();
        // The picture is read before the composite, and the expected target is worked out from it.
        // Errors in the steps before then don't count here.
        const Texels picture = ReadLastPicture(true);
        Composite(Size);
        EXPECT_EQ(LookDetail::TakeRecorded().composites, 1u);
        // Through the lens the picture is sampled between texels, at places that depend on sines
        // and roots, so rounding can move a value further: 2.5 steps are allowed there instead of
        // one.
        EXPECT_EQ(Compare(
                      Read(target.view, Size),
                      [&](std::uint32_t x, std::uint32_t y) { return Want(picture, x, y); }, Size,
                      (lens ? 2.5f : 1.01f) / 255, "graded"),
                  0u);
    }
    // An empty target, nothing drawn.
    Composite(Size, 0.0f, vk::Extent2D{0, 0});
    // The rendering ran on a real target, but the look was told an extent of zero and must not
    // have drawn.
    EXPECT_EQ(LookDetail::TakeRecorded().composites, 0u);
}

// With HDR output the graded colour goes to both targets, and the gain's alpha lifts the
// highlights (toned above 0.8) toward the peak through the tone curve run backwards.
TEST_F(CompositeTest, HdrOutputWritesTheGainThatLiftsHighlightsTowardThePeak) {
    // A scale of 12 drives large parts of the ramp onto the shoulder of the curve, above the toned
    // 0.8 at which the lift begins.
    SetScene(Ramp(Size, 12.0f));
    constexpr float Peak = 3.0f;
    Frame(true, Size, Peak);
    const Texels picture = ReadLastPicture(true);
    const Texels toned = Read(LookDetail::TheImages().toned_view, Size);
    Composite(Size, Peak);
    EXPECT_EQ(Compare(
                  Read(target.view, Size),
                  [&](std::uint32_t x, std::uint32_t y) { return Want(picture, x, y); }, Size,
                  1.01f / 255, "colour"),
              0u);
    std::uint32_t lifted = 0;
    const auto gain_at = [&](std::uint32_t x, std::uint32_t y) {
        Vec4 out = Want(picture, x, y);
        const Vec4 t = toned[Index(x, y)];
        const float m = std::max({t[0], t[1], t[2]});
        float strength = 1.0f;
        if (m > 0.8f) {
            // Undoes the curve's scale and offset, 0.4336514 being 1 / 2.306. The result has to
            // stay below 1, which the curve only approaches: at 1 the divisor further down would
            // be zero.
            const float yv = std::min((m + 0.07687f) * 0.4336514f, 0.9999f);
            const float b = 0.03f - 0.3f * yv;
            // The scene value behind the toned one, as the positive root of 0.22 (1 - y) x^2 + b x
            // + (0.002 - 0.06 y) = 0, which is the tone curve solved for its input.
            const float xv =
                (std::sqrt(std::max(b * b - 0.88f * (1 - yv) * (0.002f - 0.06f * yv), 0.0f)) - b) /
                (0.44f * (1 - yv));
            // A second shoulder that starts where the first reaches 0.8, at a scene value of about
            // 0.806, and approaches the peak. At the start both curves agree, so there is no
            // visible seam.
            const float e =
                0.8f +
                (Peak - 0.8f) * (1 - std::exp(-0.7037122f * (xv - 0.8060549f) / (Peak - 0.8f)));
            // Divided by at most 1, because the stored picture is cut off there. The lift is not
            // allowed to darken, hence the lower limit of 1.
            const float gain_value = std::max(e / std::min(m, 1.0f), 1.0f);
            const Vec4 c = picture[Index(x, y)];
            // The lift fades in with the brightest channel of the picture, from 0.8 to 1, so
            // pixels that antialiasing has darkened next to a highlight get less of it.
            strength =
                1.0f + (gain_value - 1.0f) * Smoothstep(0.8f, 1.0f, std::max({c[0], c[1], c[2]}));
            lifted += strength > 1.01f ? 1 : 0;
        }
        out[3] = Half(strength);
        return out;
    };
    EXPECT_EQ(Compare(Read(gain.view, Size), gain_at, Size, 3e-3f, "gain"), 0u);
    EXPECT_GT(lifted, 100u);
}

// Under experimental speedups the curves come through the push block and the pictures take
// their format list; the target is the same.
TEST_F(CompositeTest, TheSpeedupsVariantGradesAlike) {
    grade.distorted = 1;
    grade.distortion = {1.05f, 1.0f, 0.2f, 0.0f};
    Frame();
    Composite(Size);
    const Texels plain = Read(target.view, Size);
    // The setting's value is remembered once read, so it is forgotten before the change and again
    // after it is put back. The look then has to be started and sized anew to take it up.
    SettingsDetail::ForgetExperimentalSpeedups();
    Settings::Change([](Settings::Values& v) { v.experimental_speedups = true; });
    StartLook();
    ASSERT_TRUE(Look::Resize(Size, Size, vk::Format::eR8G8B8A8Unorm, depth.view));
    SetScene(Ramp(Size, 1.5f));
    Frame();
    Composite(Size);
    const Texels speedups = Read(target.view, Size);
    Settings::Change([](Settings::Values& v) { v.experimental_speedups = false; });
    SettingsDetail::ForgetExperimentalSpeedups();
    // The tolerance is 0: the other way of passing the curves must give the same bytes, not merely
    // similar ones.
    EXPECT_EQ(Compare(
                  speedups, [&](std::uint32_t x, std::uint32_t y) { return plain[Index(x, y)]; },
                  Size, 0.0f, "speedups"),
              0u);
}

// Draws the scene once in the usual way and keeps picture and target as references, then starts
// the look over under the other driver. The tests compare the shorter paths with results of the
// same scene and grade.
class DirectTest : public CompositeTest {
protected:
    void SetUp() override {
        CompositeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        grade.bloom_strength = {0.3f, 0.2f, 0.1f, 1.0f};
        grade.bloom_low = {0.1f, 0.1f, 0.1f, 0.1f};
        // Raised saturation turns near-cancellations of dark channels into steps that depend
        // on how a driver rounds, which the 8-bit comparison here should not see.
        grade.saturation = 1.0f;
        PutHeaderField<std::uint32_t>(512, 1);
        // The pictures and composite of the usual path, for the same scene.
        Frame();
        reference_picture = ReadLastPicture();
        Composite(Size);
        reference_target = Read(target.view, Size);
        // The override has to come before the start, as in the meter test. Resize and SetScene
        // follow because the new start needs its images and their content again.
        LookDetail::UseDriver(18u);
        StartLook();
        ASSERT_TRUE(Look::Resize(Size, Size, vk::Format::eR8G8B8A8Unorm, depth.view));
        SetScene(Ramp(Size, 1.5f));
        // The reference frame was recorded with the same counters, so they are emptied before the
        // tests count their own passes.
        LookDetail::TakeRecorded();
    }

    Texels reference_picture;
    Texels reference_target;
};

// As AsIs, but for images of Size; the texels it refers to must outlive the function returned.
const auto Same = [](const Texels& t) {
    return [&t](std::uint32_t x, std::uint32_t y) { return t[Index(x, y)]; };
};

// On Mesa's Turnip driver, without antialiasing, upscaler or HDR, a picture the size of the
// target is not made: the composite tone maps the scene itself, through the 8-bit decode
// table, to the same target as the usual path.
TEST_F(DirectTest, OnTurnipTheCompositeTonesTheSceneItselfToTheSameTarget) {
    // The target's default extent equals the picture's, one of the conditions of the direct path.
    // The frame then records neither tone map nor copy, and the composite does that work.
    Frame();
    EXPECT_TRUE(LookDetail::TheFlags().direct);
    LookDetail::Recorded recorded = LookDetail::TakeRecorded();
    EXPECT_EQ(recorded.tone_maps + recorded.tone_maps_8bit + recorded.copies, 0u);
    EXPECT_TRUE(LookDetail::TheFlags().table);
    Composite(Size);
    // The scene toned, coded in 8 bits as a picture would hold it, then graded.
    const Texels bloom = ReadBloom(LookDetail::TheFlags().bloom_index);
    const auto direct = [&](std::uint32_t x, std::uint32_t y) {
        // The exposure is 1, since the default grade asks for 0 stops with no adaption range.
        const Vec3 toned = ToneMap(grade, 1.0f, Rgb(scene[Index(x, y)]), BloomAt(bloom, x, y));
        Vec3 decoded;
        for (int k = 0; k < 3; ++k) {
            // Coded to 8 bits and decoded again, though no picture is stored, so the grade starts
            // from the same 256 levels as on the usual path. The rounding to half floats in
            // between is missing, and that is the whole difference to the reference.
            decoded[k] = SrgbDecode(Unorm(SrgbEncode(toned[k])));
        }
        const Vec3 c = Graded(grade, decoded);
        return Vec4{Unorm(c[0]), Unorm(c[1]), Unorm(c[2]), 1.0f};
    };
    EXPECT_EQ(Compare(Read(target.view, Size), direct, Size, 1.01f / 255, "direct"), 0u);
    // The usual path differs only where its 16-bit toned values round to another 8-bit step,
    // which the grade may carry a few steps further.
    std::uint32_t alike = 0;
    const Texels got = Read(target.view, Size);
    for (std::size_t i = 0; i < got.size(); ++i) {
        // A pixel counts as alike only if all three channels are within one step. 98 of 100 have
        // to be, which for 2048 pixels leaves about 40 for the rounding.
        alike += std::abs(got[i][0] - reference_target[i][0]) < 1.5f / 255 &&
                         std::abs(got[i][1] - reference_target[i][1]) < 1.5f / 255 &&
                         std::abs(got[i][2] - reference_target[i][2]) < 1.5f / 255
                     ? 1
                     : 0;
    }
    EXPECT_GT(alike, got.size() * 98 / 100);

    // Turning antialiasing on after a direct frame clears the stale pictures first.
    SetVelocity(std::vector<Vec2>(Size.width * Size.height, Vec2{}));
    // Direct frames leave both pictures unwritten, and antialiasing would read one of them as
    // history. So the clear has to come first, and the count of 1 shows that it did.
    Look::Configure(true, true, 0);
    Frame();
    recorded = LookDetail::TakeRecorded();
    EXPECT_EQ(recorded.picture_clears, 1u);
    EXPECT_EQ(recorded.antialiases, 1u);
    EXPECT_FALSE(LookDetail::TheFlags().direct);
}

// A target of another size, or a lens, takes the 8-bit tone map into the picture, which reads
// back as the usual path's; HDR output never takes the direct path.
TEST_F(DirectTest, OtherTargetsAndTheLensTakeThe8BitToneMapAndHdrTheUsualPath) {
    // The interface's target is half the picture's size here, so the composite has to filter a
    // finished picture and can't tone the scene pixel by pixel.
    Frame(false, {32, 16});
    EXPECT_FALSE(LookDetail::TheFlags().direct);
    LookDetail::Recorded recorded = LookDetail::TakeRecorded();
    EXPECT_EQ(recorded.tone_maps_8bit, 1u);
    EXPECT_EQ(recorded.tone_maps + recorded.copies, 0u);
    EXPECT_EQ(Compare(ReadLastPicture(), Same(reference_picture), Size, 1.01f / 255, "8-bit"), 0u);

    // A lens samples between pixels as well, which needs a picture; the distortion itself keeps
    // its neutral default.
    grade.distorted = 1;
    Frame();
    EXPECT_FALSE(LookDetail::TheFlags().direct);
    EXPECT_EQ(LookDetail::TakeRecorded().tone_maps_8bit, 1u);

    grade.distorted = 0;
    Frame(true, Size, 2.0f);
    EXPECT_FALSE(LookDetail::TheFlags().direct);
    recorded = LookDetail::TakeRecorded();
    // HDR needs the toned image for the gain, so tone map and copy stay separate passes even on
    // this driver.
    EXPECT_EQ(recorded.tone_maps, 1u);
    EXPECT_EQ(recorded.copies, 1u);
    EXPECT_EQ(recorded.tone_maps_8bit, 0u);
    Composite(Size, 2.0f);
}

// The five lines of the look's state from the slot's records, the sky line in both forms, and
// the meter's record as the request before read it back.
TEST_F(LookTest, LogAndReadMeterWritesFiveLinesAndReadsTheMeterBack) {
    grade.exposure = 0.5f;
    grade.adaption_range = 1.5f;
    grade.adaption_speed = 0.25f;
    grade.key_value = 0.18f;
    grade.saturation = 1.2f;
    grade.distorted = 1;
    grade.bloom_low = {0.1f, 0.2f, 0.3f, 0.4f};
    grade.bloom_high = {1.1f, 1.2f, 1.3f, 1.4f};
    grade.bloom_correction = {2.0f, 0.5f, 0.25f, 0.125f};
    grade.bloom_depths = {0.01f, 0.02f, 0.03f, 0.04f};
    grade.bloom_strength = {0.6f, 0.7f, 0.8f, 1.0f};
    grade.bloom_width = {0.3f, 0.9f};
    grade.bloom_feedback = 0.35f;
    Sky sky;
    sky.cubes = {12, 34};
    sky.blend = 0.25f;
    sky.cloud = 56;
    sky.cloud_color = {1, 1, 1, 0.75f};
    sky.sun_color = {4.5f, 3.25f, 2.125f, 1.0f};
    sky.sun_size = 0.0125f;
    sky.sun_outer = 8.5f;
    sky.sun_direction = {0.6f, 0.8f, 0.0f, 0.0f};
    Put(LookDetail::SkyRecord, sky);
    const std::uint64_t light = LookDetail::LightRecord;
    for (std::uint64_t i = 0; i < 16; ++i) {
        // Sixteen steps of 1/16, all exact in four decimals. As each number occurs once, the four
        // logged rows show directly which float was read for which place.
        Put(light + 4 * i, 0.0625f * static_cast<float>(i));
    }
    Put(light + 528, Vec4{5.0f, 15.0f, 45.0f, 0.0f});
    Put(light + 668, 1.5f);
    Put(light + 688, Vec4{10.0f, 20.0f, 30.0f, 40.0f});
    Put(light + 704, Vec2{0.5f, 2.25f});
    Put(light + 716, 0.75f);
    Put<std::uint32_t>(light + 732, 3);
    Put(light + 736, std::array<std::uint32_t, 4>{11, 12, 13, 14});
    Put(light + 752, 0.25f);
    // Four character records: normal map, reflection, detail map, self-translucency.
    const std::array<std::array<std::uint32_t, 4>, 4> characters{
        {{5, 0, 7, 0}, {0, 9, 0, 0x3F000000}, {0, 0, 0, 0}, {1, 2, 0, 0}}};
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::uint64_t at = arrays.characters + CharacterBytes * i;
        Put(at + 632, characters[i][0]);
        Put(at + 636, characters[i][1]);
        Put(at + 640, characters[i][2]);
        Put(at + 628, characters[i][3]);
    }
    header.room = room;
    PutHeaderField<std::uint32_t>(512, 3);
    PutHeaderField(500, Vec3{0.2f, 0.4f, 0.6f});
    SetScene(Texels(Size.width * Size.height, Vec4{0.5f, 0.5f, 0.5f, 1.0f}));
    Frame();
    // The request is recorded with the slot's CPU address: the lines are formatted from mapped
    // memory, and a copy of the meter is recorded for the next request.
    const auto log = [&] {
        RunCommands([&](vk::CommandBuffer cmd) { Look::LogAndReadMeter(cmd, slot.mapped, Slot); });
    };
    log();
    // The first request has nothing read back yet and logs zeros for the meter. The curve is the
    // constructor's ramp of sixths.
    EXPECT_TRUE(LoggedContains(
        "Orvane look: exposure 0.500 stops, range 1.500, speed 0.2500, key 0.180; last read "
        "exposure 0.000, adapted 0.0000; saturation 1.200, lens 1; R curve 0.000 0.167 0.333 "
        "0.500 0.667 0.833 1.000"))
        << Logged();
    EXPECT_TRUE(LoggedContains(
        "Orvane bloom: flags 3, low (0.100 0.200 0.300 0.400), high (1.100 1.200 1.300 1.400), "
        "correction (2.000 0.500 0.250 0.125), depths (0.010 0.020 0.030 0.040), strength (0.600 "
        "0.700 0.800), width (0.300 0.900), feedback 0.350"));
    // The header's number at offset 496 is still zero, so the sky counts as absent, although its
    // record is filled in, and the background colour is logged instead.
    EXPECT_TRUE(LoggedContains("Orvane sky: none, background (0.200 0.400 0.600)"));
    EXPECT_TRUE(LoggedContains(
        "Orvane world: ambient cube maps 11 12 and 13 14 (blend 0.250), strength 1.500, 3 "
        "occluders, toning 0.750, gradation from 10.0 over 20.0, background from 30.0 over 40.0 "
        "strength 0.500 level 2.25, shadows split at 5.0 15.0, end at 45.0; first cascade rows "
        "(0.0000 0.0625 0.1250 0.1875) (0.2500 0.3125 0.3750 0.4375) (0.5000 0.5625 0.6250 "
        "0.6875) (0.7500 0.8125 0.8750 0.9375)"));
    EXPECT_TRUE(LoggedContains(
        "Orvane characters: 4 draws, 2 without a normal map, 3 without a detail map, 2 without a "
        "reflection map, 1 with self-translucency"));

    // The second request reads what the first copied.
    const LookDetail::Meter meter = ReadMeter();
    EXPECT_EQ(LookDetail::ReadBack().exposure, meter.exposure);
    EXPECT_EQ(LookDetail::ReadBack().adapted, meter.adapted);
    PutHeaderField<std::uint32_t>(496, 1);
    // The log reads the slot and not the CPU copy, so the changed header has to be written there;
    // no Frame follows that would do it.
    PutHeader();
    log();
    EXPECT_TRUE(LoggedContains(
        fmt::format("last read exposure {:.3f}, adapted {:.4f};", meter.exposure, meter.adapted)));
    // The 2.12 is right: 2.125 is exact in binary, and a tie rounds to the even digit.
    EXPECT_TRUE(LoggedContains(
        "Orvane sky: cube maps 12 34 (blend 0.250), clouds 56 opacity 0.750, sun (4.50 3.25 2.12) "
        "size 0.0125 outer 8.50 direction (0.600 0.800 0.000)"));
}

// Grade values that are not numbers or infinite, a character count past the slot's room and a
// glow list that names it: nothing is read past the slot, no validation error, every stage is
// still recorded, and the next good frame draws as usual: no bad value stays in the adapted
// luminance or in the bloom that is fed back.
TEST_F(LookTest, BadGradeValuesAndCountsPastTheSlotStillDrawTheFrame) {
    SetScene(Ramp(Size, 2.0f));
    SetVelocity(std::vector<Vec2>(Size.width * Size.height, Vec2{}));
    // Bloom, feedback and antialiasing are all on, so every state that a frame hands to the next
    // exists before the bad values arrive: the meter, the last bloom and the last picture.
    Look::Configure(true, true, 0);
    Grade good = grade;
    good.adaption_range = 2.0f;
    good.adaption_speed = 0.5f;
    good.bloom_feedback = 0.5f;
    good.bloom_strength = {0.2f, 0.2f, 0.2f, 1.0f};
    grade = good;
    header.room = room;
    PutHeaderField<std::uint32_t>(512, 3);
    Frame();

    Grade bad;
    std::vector<float> floats(sizeof(Grade) / 4);
    for (std::size_t i = 0; i < floats.size(); ++i) {
        // NaN and minus infinity alternate over all 60 floats of the record, so both kinds meet
        // the curves, the thresholds and the lens. The switch for the lens is then set to 1 to
        // make sure that its path runs.
        floats[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                               : -std::numeric_limits<float>::infinity();
    }
    std::memcpy(&bad, floats.data(), sizeof(bad));
    bad.distorted = 1;
    grade = bad;
    Scene::Header bad_header = header;
    // The largest 32-bit counts: added to an offset or multiplied by a record's size they would
    // wrap around or point far outside the slot.
    bad_header.room[5] = 0xFFFFFFFF;
    bad_header.world_list_lengths[8] = 0xFFFFFFFF;
    // After the swap `header` is the bad one and `bad_header` keeps the good one for later. The
    // glow flag set next therefore goes into the bad header only, and the last frame runs without
    // it.
    std::swap(header, bad_header);
    PutHeaderField<std::uint32_t>(372, 1);
    for (int i = 0; i < 2; ++i) {
        Frame(false, Size, 0.0f, [](vk::CommandBuffer, vk::Extent2D) {});
        Composite(Size);
        // Composed twice, without and with a peak, so that the bad grade also goes through the HDR
        // gain.
        Composite(Size, 2.0f);
        RunCommands([&](vk::CommandBuffer cmd) { Look::LogAndReadMeter(cmd, slot.mapped, Slot); });
    }
    // A count past the slot's room is treated as 0 and not cut down to the room, so no record is
    // looked at.
    EXPECT_TRUE(LoggedContains("Orvane characters: 0 draws"));
    const LookDetail::Recorded recorded = LookDetail::TakeRecorded();
    // The first good frame had no glow flag, so only the two bad ones rendered a glow; the
    // antialias steps and composites include or follow each frame recorded so far.
    EXPECT_EQ(recorded.glow_renderings, 2u);
    EXPECT_EQ(recorded.antialiases, 3u);
    EXPECT_EQ(recorded.composites, 4u);

    std::swap(header, bad_header);
    grade = good;
    Frame();
    Composite(Size);
    // Finite and above zero: the meter must have kept the value of the first good frame, for a
    // zero here would mean that it had been reset.
    EXPECT_TRUE(std::isfinite(ReadMeter().adapted));
    EXPECT_GT(ReadMeter().adapted, 0.0f);
    // The colour the bloom feeds back and adds; its alpha is each frame's own depth term.
    const auto finite = [](const Texels& texels) {
        return std::all_of(texels.begin(), texels.end(), [](const Vec4& t) {
            return std::isfinite(t[0]) && std::isfinite(t[1]) && std::isfinite(t[2]);
        });
    };
    for (std::uint32_t n = 0; n < 3; ++n) {
        EXPECT_TRUE(finite(ReadBloom(n))) << "bloom image " << n;
    }
    const Texels picture = ReadLastPicture();
    // About half of the 2048 pixels have to be visibly lit. A picture turned black by a bad
    // history would still be finite, and only this check would notice it.
    EXPECT_GT(std::count_if(picture.begin(), picture.end(),
                            [](const Vec4& t) { return t[0] + t[1] + t[2] > 0.1f; }),
              1000);
}

// Values of the look's settings outside the settings table keep their defaults (bloom and
// antialiasing on, no sharpening); values inside it are taken.
TEST_F(LookTest, SettingValuesOutsideTheTableKeepTheirDefaults) {
    // A settings file of the test's own.
    const std::filesystem::path user = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
    Common::FS::SetUserPath(Common::FS::PathType::UserDir, tmp.path());
    const std::filesystem::path path = Settings::Path();
    const auto start_with = [&](const std::string& object) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the look reads it. The object is wrapped in the "Orvane" section.
        std::ofstream{path} << R"({"Orvane": )" << object << "}";
        SettingsDetail::ForgetLoadedSettings();
        // Look::Start is called directly and not through StartLook, whose Configure would
        // overwrite the values just loaded.
        EXPECT_TRUE(Look::Start(device(), memory())) << Logged();
        return LookDetail::TheFlags();
    };
    // Wrong types, a number between the steps of the table (33, where 35 is taken below), and
    // numbers above and below its range. The same object also shows that one bad value doesn't
    // stop the others from being looked at.
    for (const char* object : {R"({"bloom": "yes", "antialiasing": 3, "upscale_sharpening": 33})",
                               R"({"upscale_sharpening": 150})", R"({"upscale_sharpening": -5})",
                               R"({"upscale_sharpening": "50"})"}) {
        SCOPED_TRACE(object);
        const LookDetail::Flags flags = start_with(object);
        EXPECT_TRUE(flags.bloom);
        EXPECT_TRUE(flags.antialiasing);
        EXPECT_EQ(flags.sharpening, 0.0f);
    }
    const LookDetail::Flags taken =
        start_with(R"({"bloom": false, "antialiasing": false, "upscale_sharpening": 35})");
    EXPECT_FALSE(taken.bloom);
    EXPECT_FALSE(taken.antialiasing);
    // A setting of 35 becomes a strength of 0.35, compared exactly.
    EXPECT_EQ(taken.sharpening, 0.35f);
    // The path is put back and the loaded settings are forgotten, or later tests would go on with
    // the values from this test's file.
    Common::FS::SetUserPath(Common::FS::PathType::UserDir, user);
    SettingsDetail::ForgetLoadedSettings();
}

} // namespace

} // namespace LookFile
