// The interface programs on the software driver, each drawn from small draw records of a packet:
// what the vertex programs fetch and hand on (read back bit for bit from the provoking vertex),
// the wide placement, and each pixel program's formula against the same arithmetic here.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/interface/ui.h"
#include "graphics/orvane/interface/ui_gpu.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/textures.h"
#include "shaders/ui_probe_colour_frag.h"
#include "shaders/ui_probe_frag.h"

namespace {

using namespace UiGpu;
using namespace Orvane;
using U4 = std::array<std::uint32_t, 4>;
using F4 = std::array<float, 4>;

// The push constants in the byte order in which they go to pushConstants. Draw overwrites
// draws_address, target_size and viewport on each call, so a test sets just the two scales and
// strip, and the default scales of 1 leave an element's size alone.
struct Push {
    std::uint64_t draws_address;
    float text_scale[2] = {1, 1};
    float fit_scale[2] = {1, 1};
    float target_size[2] = {1, 1};
    float viewport[4] = {0, 0, 1, 1};
    std::uint32_t strip = 0;
    // The 64-bit address aligns the struct to 8 bytes, so its size would round up from 52 to 56
    // anyway; a named member makes those last four bytes a defined zero when the block is pushed.
    std::uint32_t padding = 0;
};
// 8 for the address, 3 x 8 for the pairs, 16 for the viewport and 2 x 4 for the words at the end
// make 56.
static_assert(sizeof(Push) == 56);

// Expected floats are written as raw words, because the probe targets are unsigned integer images
// and are compared as such.
std::uint32_t Bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// Floats that a GPU may round one step apart (its division and fused products), as the same
// bits otherwise.
::testing::AssertionResult WithinOneStep(const U4& got, const U4& want) {
    for (std::size_t k = 0; k < 4; ++k) {
        // The difference is taken in signed 64 bits, as unsigned words would wrap: 0 against 1
        // gives -1 here and not 4294967295. Neighbouring floats of one sign have neighbouring
        // words, but 0.0 and -0.0 are 2^31 apart and count as different.
        const auto step = static_cast<std::int64_t>(got[k]) - static_cast<std::int64_t>(want[k]);
        if (step < -1 || step > 1) {
            return ::testing::AssertionFailure()
                   << "component " << k << ": " << got[k] << " against " << want[k];
        }
    }
    return ::testing::AssertionSuccess();
}

// Buffer word 3: selectors (x, y, z, w as 4 to 7 unless given), number and data format.
std::uint32_t Format(std::uint32_t data, std::uint32_t number, std::uint32_t selectors = 0xFAC) {
    // The selectors take the low 12 bits, three for each output component, then come three bits of
    // number format and the data format from bit 15. 0xFAC is 4 | 5 << 3 | 6 << 6 | 7 << 9, so
    // Format(4, 7) is 0x27FAC.
    return data << 15 | number << 12 | selectors;
}

// A half-float rounding, to nearest even.
float Half(float value) {
    // Infinities, NaN and both zeros go back untouched, since frexp gives no usable exponent for
    // them. Magnitudes are expected to stay within the half range, as no overflow to infinity is
    // modelled.
    if (!std::isfinite(value) || value == 0.0f) {
        return value;
    }
    // frexp returns a mantissa in [0.5, 1), so the usual binary exponent is one less than the one
    // it stores, hence the exponent - 1 below.
    int exponent = 0;
    std::frexp(value, &exponent);
    // Normal halves keep 11 significant bits; below 2^-14 the step is 2^-24.
    const float step =
        exponent - 1 >= -14 ? std::ldexp(1.0f, exponent - 11) : std::ldexp(1.0f, -24);
    // nearbyint rounds ties to even in the default rounding mode. For 0.1 the exponent is -3 and
    // the step 2^-14: 1638.4 steps round to 1638, which gives 0.09997559.
    return std::nearbyint(value / step) * step;
}

F4 HalfOf(F4 c) {
    return {Half(c[0]), Half(c[1]), Half(c[2]), Half(c[3])};
}

// The colour is multiplied by the alpha as given and clamped afterwards, so an alpha above 1 still
// brightens the colour although it is itself stored as 1. (0.8, 0.4, 2.0) at 0.5 becomes (0.4,
// 0.2, 1.0, 0.5), and a negative alpha gives zeros for non-negative colours.
F4 Premultiplied(std::array<float, 3> rgb, float a) {
    return {std::clamp(rgb[0] * a, 0.0f, 1.0f), std::clamp(rgb[1] * a, 0.0f, 1.0f),
            std::clamp(rgb[2] * a, 0.0f, 1.0f), std::clamp(std::max(a, 0.0f), 0.0f, 1.0f)};
}

// Common ground for the program tests. The quad helpers write vertices and a draw record into a
// packet, Draw renders that record off screen, and Probe and Pixels wrap Draw for the two kinds of
// test: words handed on by a vertex program, and colours put out by a pixel program.
class UiProgramsTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        StartUi(false);
    }
    void TearDown() override {
        // Vulkan forbids destroying a pipeline that submitted work still uses, so the device has
        // to be idle first. The pipelines also go before the base class's TearDown, because
        // destroying them needs device().
        static_cast<void>(device().device.waitIdle(device().dispatch));
        for (auto& [key, pipeline] : pipelines) {
            Pipeline::Destroy(device(), pipeline);
        }
        UiTest::TearDown();
    }

    // Draws draw record `draw` of the packet (`vertices` vertices of the topology) with the
    // vertex program and a fragment program into images of the formats; each image's texels.
    std::vector<std::vector<std::uint8_t>>
    Draw(Packet& packet, std::uint32_t draw, std::uint32_t vertices,
         std::span<const std::uint32_t> vertex, std::span<const std::uint32_t> fragment,
         std::vector<vk::Format> formats, vk::Extent2D extent, Push push = {}, bool strip = true) {
        // The key mixes the addresses of the program words, not their contents, with the first
        // format and the number of formats. Programs must therefore stay at one address, and draws
        // that share programs, first format and count must agree on their other formats too. The
        // topology is left out because it is set per draw.
        const std::uint64_t key = std::hash<const void*>{}(vertex.data()) * 31 +
                                  std::hash<const void*>{}(fragment.data()) +
                                  static_cast<std::uint64_t>(formats[0]) * 7 + formats.size();
        if (!pipelines.contains(key)) {
            GraphicsPipelineInfo info;
            info.vertex = vertex;
            info.fragment = fragment;
            // The formats are copied into the fixture, so the list that info is given does not end
            // with this call's parameter. When the outer vector grows it moves the inner ones, and
            // their elements stay where they are in memory.
            info.color_formats = kept_formats.emplace_back(formats);
            // One cached pipeline then serves both strips and lists; setPrimitiveTopology has to
            // be recorded before each draw in return.
            info.dynamic_topology = true;
            // Static because info takes its address. Blending has to be off for the probe targets,
            // whose integer format cannot be blended, and it lets the tests read exactly what a
            // program wrote.
            static const vk::PipelineColorBlendAttachmentState off = Ui::DecodeBlend(0);
            info.blend_state = &off;
            info.push_size = sizeof(Push);
            info.set_layouts = UiDetail::SetLayouts();
            pipelines[key] = CreateGraphicsPipeline(device(), info);
        }
        // References into a std::map stay valid when other pipelines are added later.
        const Pipeline& pipeline = pipelines[key];
        EXPECT_TRUE(pipeline.pipeline) << Logged();
        std::vector<Orvane::Image> targets;
        for (const vk::Format format : formats) {
            // The targets have to start as zeros: the tests take a zero texel as the sign that no
            // fragment was written there.
            targets.push_back(Picture(extent, format));
        }
        packet.Header();
        // The address of the first draw record; which record is used is decided by the draw call
        // below. push is a copy, so the caller's block keeps its own values.
        push.draws_address = packet.Address() + packet.sections.draws;
        push.target_size[0] = static_cast<float>(extent.width);
        push.target_size[1] = static_cast<float>(extent.height);
        push.viewport[0] = 0;
        push.viewport[1] = 0;
        push.viewport[2] = static_cast<float>(extent.width);
        push.viewport[3] = static_cast<float>(extent.height);
        using S = vk::PipelineStageFlagBits2;
        using L = vk::ImageLayout;
        const auto& d = device().dispatch;
        RunCommands([&](vk::CommandBuffer cmd) {
            std::vector<vk::RenderingAttachmentInfo> attachments;
            for (const Orvane::Image& image : targets) {
                // Each image is taken over from the sampled use and goes back to it after
                // rendering, the use in which ReadImage then finds it.
                ImageBarrier(device(), cmd, image.image, Use::Sampled(S::eFragmentShader),
                             Use::ColorWrite);
                // Loading instead of clearing keeps the zeros under pixels that are discarded or
                // not covered.
                attachments.push_back({image.view,
                                       L::eColorAttachmentOptimal,
                                       {},
                                       {},
                                       {},
                                       vk::AttachmentLoadOp::eLoad,
                                       vk::AttachmentStoreOp::eStore});
            }
            // The attachments are passed by pointer, so the vector must be complete by now;
            // another push_back could move its elements.
            cmd.beginRendering(vk::RenderingInfo{{},
                                                 vk::Rect2D{{0, 0}, extent},
                                                 1,
                                                 0,
                                                 static_cast<std::uint32_t>(attachments.size()),
                                                 attachments.data()},
                               d);
            cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
            // The place in the array is the set number: textures are set 0 and samplers set 1, in
            // the order the pipeline layout expects.
            const std::array<vk::DescriptorSet, 2> sets{Textures::Set(), UiDetail::SamplerSet()};
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, sets, {},
                                   d);
            cmd.setPrimitiveTopology(strip ? vk::PrimitiveTopology::eTriangleStrip
                                           : vk::PrimitiveTopology::eTriangleList,
                                     d);
            cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0,
                              sizeof(push), &push, d);
            // The height is positive, so clip y = -1 is the top row of the target. Positions and
            // expected rows in the tests count on that: the corner (-1, -1) lands on pixel (0, 0).
            cmd.setViewport(0,
                            vk::Viewport{0, 0, static_cast<float>(extent.width),
                                         static_cast<float>(extent.height), 0, 1},
                            d);
            cmd.setScissor(0, vk::Rect2D{{0, 0}, extent}, d);
            // The record number travels as the first instance of a single instance, which is how a
            // vertex program learns which draw record to read.
            cmd.draw(vertices, 1, 0, draw, d);
            cmd.endRendering(d);
            for (const Orvane::Image& image : targets) {
                ImageBarrier(device(), cmd, image.image, Use::ColorWrite,
                             Use::Sampled(S::eFragmentShader));
            }
        });
        std::vector<std::vector<std::uint8_t>> out;
        for (const Orvane::Image& image : targets) {
            // Both formats in use hold four 32-bit components, so a texel is 16 bytes; the callers
            // step through the result by that size.
            out.push_back(ReadImage(image, 16));
        }
        return out;
    }

    // What vertex program `program` hands on for draw `draw`, at pixel (0, 0) of a 1 x 1 target
    // its triangle covers.
    std::pair<U4, U4> Probe(Packet& packet, std::uint32_t program, std::uint32_t draw,
                            std::uint32_t vertices = 3) {
        // Both targets hold raw 32-bit words: the first image is the program's location 0, the
        // second its location 1. Program 1 has a probe of its own. If nothing is drawn, both
        // results are four zeros, which tests use to see that a triangle was dropped or moved
        // away.
        const auto images =
            Draw(packet, draw, vertices, UiDetail::VertexProgram(program, false),
                 program == 1 ? std::span<const std::uint32_t>{Shaders::ui_probe_colour_frag}
                              : std::span<const std::uint32_t>{Shaders::ui_probe_frag},
                 {vk::Format::eR32G32B32A32Uint, vk::Format::eR32G32B32A32Uint}, {1, 1}, {}, false);
        U4 a0, a1;
        std::memcpy(a0.data(), images[0].data(), 16);
        std::memcpy(a1.data(), images[1].data(), 16);
        return {a0, a1};
    }

    // The pixel program's colours over a `width` x `height` target, drawn by vertex program 0
    // (or another) over the whole target with texture coordinates 0 to 1 across it.
    std::vector<F4> Pixels(Packet& packet, std::uint32_t draw, std::uint32_t pixel,
                           vk::Extent2D extent, std::uint32_t vertex = 0,
                           std::span<const std::uint32_t> fragment = {}) {
        // Four vertices as a strip, which fits the records made by FullQuad, CoordinateQuad and
        // SevenQuad. When a fragment program is passed in, it replaces the one numbered `pixel`,
        // and that number has no effect.
        const auto images = Draw(packet, draw, 4, UiDetail::VertexProgram(vertex, false),
                                 fragment.empty() ? Ui::PixelProgram(pixel) : fragment,
                                 {vk::Format::eR32G32B32A32Sfloat}, extent);
        // Texels come row by row, so the colour of (x, y) is at y * width + x. The target is a
        // 32-bit float one, hence any rounding to half precision seen here was done by the
        // program.
        std::vector<F4> out(std::size_t{extent.width} * extent.height);
        std::memcpy(out.data(), images[0].data(), out.size() * 16);
        return out;
    }

    // A quad over the whole target for vertex program 0: the colour, coordinates 0 to 1 from
    // the top left (the probe's viewport is not flipped).
    std::uint32_t FullQuad(Packet& packet, F4 colour, std::array<std::uint32_t, 2> textures = {},
                           std::uint64_t pixel_constants = 0, std::uint32_t samplers = 3) {
        // A pixel_constants of 0 means the draw has none, which some programs answer by drawing
        // nothing. The expected colours are worked out with Nearest, so the samplers chosen here
        // must filter and clamp the same way.
        UiDraw draw = ColourDraw(packet.Data(Quad(-1, -1, 1, 1, colour)));
        draw.draw_textures[0] = textures[0];
        draw.draw_textures[1] = textures[1];
        draw.draw_samplers[0] = samplers;
        draw.draw_samplers[1] = samplers;
        draw.pixel_constants = pixel_constants;
        return packet.Draw(draw, 4, 6);
    }

    // The same quad with its texture coordinates as the colour (location 0), for the pixel
    // programs that read their coordinates there.
    std::uint32_t CoordinateQuad(Packet& packet, std::array<std::uint32_t, 2> textures,
                                 std::uint64_t pixel_constants, std::uint32_t samplers = 3) {
        std::vector<float> vertices = Quad(-1, -1, 1, 1, {1, 1, 1, 1});
        // Quad gives nine floats a vertex: position at 0 to 2, coordinates at 3 and 4, colour at 5
        // to 8. The coordinates are copied into red and green, with blue 0 and alpha 1.
        for (std::size_t at = 0; at + 9 <= vertices.size(); at += 9) {
            vertices[at + 5] = vertices[at + 3];
            vertices[at + 6] = vertices[at + 4];
            vertices[at + 7] = 0.0f;
            vertices[at + 8] = 1.0f;
        }
        UiDraw draw = ColourDraw(packet.Data(vertices));
        draw.draw_textures[0] = textures[0];
        draw.draw_textures[1] = textures[1];
        draw.draw_samplers[0] = samplers;
        draw.draw_samplers[1] = samplers;
        draw.pixel_constants = pixel_constants;
        return packet.Draw(draw, 4, 6);
    }

    // A quad for vertex program 7: colour k[0..3] x stream 3, location 1 = (s1.xy, s2.xy).
    std::uint32_t SevenQuad(Packet& packet, F4 colour, std::array<std::uint32_t, 2> textures,
                            std::uint64_t pixel_constants, F4 second = {0, 0, 1, 1}) {
        // Position, first coordinates, second coordinates, colour: 11 floats a vertex.
        std::vector<float> v;
        // Each row is clip x, clip y, u, v, in strip order: top left, top right, bottom left,
        // bottom right.
        const std::array<std::array<float, 4>, 4> corners{
            {{-1, -1, 0, 0}, {1, -1, 1, 0}, {-1, 1, 0, 1}, {1, 1, 1, 1}}};
        for (const auto& c : corners) {
            // `second` is a rectangle (s0, t0, s1, t1) laid over the quad. With the default (0, 0,
            // 1, 1) the second coordinates equal the first.
            const float s = second[0] + (second[2] - second[0]) * c[2];
            const float t = second[1] + (second[3] - second[1]) * c[3];
            v.insert(v.end(),
                     {c[0], c[1], 0, c[2], c[3], s, t, colour[0], colour[1], colour[2], colour[3]});
        }
        const std::uint64_t at = packet.Data(v);
        // All four streams read the same interleaved vertices. The stride is 11 floats, 44 bytes,
        // and the offsets follow from the sizes before them: 12 after the position, 20 after the
        // first pair, 28 after the second.
        UiDraw draw{};
        draw.attributes[0] = {at, 44, Float3};
        draw.attributes[1] = {at + 12, 44, Float2};
        draw.attributes[2] = {at + 20, 44, Float2};
        draw.attributes[3] = {at + 28, 44, Float4};
        // Program 7 multiplies stream 3 by the first four constants; ones pass the vertex colour
        // on unchanged.
        const std::array<float, 4> one{1, 1, 1, 1};
        draw.vertex_constants = packet.Data(std::vector<float>(one.begin(), one.end()));
        draw.draw_textures[0] = textures[0];
        draw.draw_textures[1] = textures[1];
        draw.draw_samplers[0] = 3;
        draw.draw_samplers[1] = 3;
        draw.pixel_constants = pixel_constants;
        return packet.Draw(draw, 4, 6);
    }

    // A texture of RGBA8 texels given as floats 0 to 1, bound at `slot`, and what sampling it
    // gives back.
    std::vector<F4> MakeTexture(std::uint32_t slot, std::uint32_t width, std::uint32_t height,
                                const std::function<F4(std::uint32_t, std::uint32_t)>& texel) {
        std::vector<std::uint8_t> bytes;
        std::vector<F4> values;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const F4 c = texel(x, y);
                F4 stored;
                for (int k = 0; k < 4; ++k) {
                    // The value returned is the byte's, not the one asked for, since that is what
                    // sampling yields. 0.5 is stored as 128 and comes back as 128 / 255, about
                    // 0.502, and an expectation built on 0.5 would be off by more than the
                    // tolerance.
                    const auto b =
                        static_cast<std::uint8_t>(std::lround(std::clamp(c[k], 0.0f, 1.0f) * 255));
                    bytes.push_back(b);
                    stored[k] = static_cast<float>(b) / 255.0f;
                }
                values.push_back(stored);
            }
        }
        Texture(slot, width, height, bytes);
        return values;
    }

    // The allowed error is a share of the wanted value plus a small fixed part. One step of a
    // normal half-float is at most 1/1024 of its value, about 9.8e-4, so the default share lets a
    // result round to the neighbouring half. For a wanted 0 the fixed 2e-5 alone remains.
    static void ExpectNear(const F4& got, const F4& want, const std::string& where,
                           float relative = 1.5e-3f) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(got[k], want[k], relative * std::fabs(want[k]) + 2e-5f)
                << where << " channel " << k;
        }
    }

    // Pipelines made so far, by the key worked out in Draw. gtest builds a new fixture for each
    // test, so nothing is shared between tests.
    std::map<std::uint64_t, Pipeline> pipelines;
    std::vector<std::vector<vk::Format>> kept_formats;
};

// Three vertex records that form a triangle over the whole of a 1 x 1 target, at numbers
// `first` on, with `value` as each record's stream 2 (and 1) bytes.
struct Streams {
    // Three floats a record, tightly packed; `values` holds one record every `stride` bytes.
    std::vector<float> positions;
    std::vector<std::uint8_t> values;
};
// Needs records >= first + 3 and a value no longer than the stride. An empty value leaves the
// filler, for tests that want nothing but the positions.
Streams Triangle(std::uint32_t records, std::uint32_t first, const std::vector<std::uint8_t>& value,
                 std::uint32_t stride) {
    Streams s;
    s.positions.assign(std::size_t{records} * 3, 0.0f);
    // The filler makes a fetch from a wrong record or past the value show up as 0xEE bytes instead
    // of a plausible zero.
    s.values.assign(std::size_t{records} * stride, 0xEE);
    // One triangle is enough: its long edge runs through (1, 1), so the whole clip square lies
    // inside and no inner edge crosses the target.
    const float corners[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
    for (std::uint32_t k = 0; k < 3; ++k) {
        s.positions[(first + k) * 3] = corners[k][0];
        s.positions[(first + k) * 3 + 1] = corners[k][1];
        std::memcpy(s.values.data() + std::size_t{first + k} * stride, value.data(), value.size());
    }
    return s;
}

std::vector<std::uint8_t> WordsOf(std::vector<std::uint32_t> words) {
    std::vector<std::uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// Sampling here as the nearest clamped sampler does.
F4 Nearest(const std::vector<F4>& texels, std::uint32_t width, std::uint32_t height, float u,
           float v) {
    // A coordinate outside 0 to 1 takes the border texel: at width 4, u = 1.125 gives 4 and is
    // clamped to 3, and u = -0.125 gives -1 and is clamped to 0.
    const auto x = static_cast<std::uint32_t>(
        std::clamp(static_cast<int>(std::floor(u * static_cast<float>(width))), 0,
                   static_cast<int>(width) - 1));
    const auto y = static_cast<std::uint32_t>(
        std::clamp(static_cast<int>(std::floor(v * static_cast<float>(height))), 0,
                   static_cast<int>(height) - 1));
    return texels[std::size_t{y} * width + x];
}

// A pattern that differs between neighbours, channels and seeds, so that a wrong texel, swizzle or
// texture shows. Every value is a whole byte over 255 and so survives MakeTexture unchanged:
// Texel(1, 2, 1) has the bytes 125, 162, 208 and 54.
F4 Texel(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    return {static_cast<float>((x * 60 + y * 17 + seed * 31) % 256) / 255.0f,
            static_cast<float>((x * 13 + y * 71 + seed * 7) % 256) / 255.0f,
            static_cast<float>((x * 97 + y * 29 + seed * 53) % 256) / 255.0f,
            static_cast<float>((x * 41 + y * 113 + seed * 3 + 40) % 256) / 255.0f};
}

// A texel of odd bytes only.
F4 OddTexel(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    F4 t = Texel(x, y, seed);
    for (float& c : t) {
        // Sets the lowest bit of the byte, so 124 becomes 125 and 125 stays. The photo filter's
        // Table depends on this: its entries 2n and 2n + 1 are equal, so it does not matter
        // whether 255 * c truncates to the odd byte or to the one below.
        c = static_cast<float>(static_cast<int>(std::lround(c * 255.0f)) | 1) / 255.0f;
    }
    return t;
}

// Streams 1 and 2 point at the same bytes with the same format. Program 0 hands on stream 2 whole
// in location 0 and the first two components of stream 1 in location 1, so each case checks the
// fetch of two streams.
TEST_F(UiProgramsTest, TheVertexFetchFollowsTheGamesBufferRules) {
    const std::uint32_t one = Bits(1.0f);
    struct Case {
        // The name also picks the comparison: a case with "unorm" in it may be one step off, the
        // others have to match exactly. A new normalised case needs that word.
        const char* what;
        std::vector<std::uint8_t> value;
        std::uint32_t format;
        // The four words after the selectors. Components the format lacks read as 0, 0 and one,
        // where one is the word of 1.0f for floats and normalised values and the integer 1 for
        // integer formats.
        U4 fetched;
    };
    // Selector 0 gives zero, 1 gives one, and 4 to 7 pick x to w. With 7 | 6 << 3 | 1 << 6 the
    // words 5, 6, 7, 8 come out as w = 8, z = 7, one and zero. In the formats of 16-bit parts the
    // low half of a word comes first: 0xFFFF0000 reads as 0, then 65535.
    const std::vector<Case> cases = {
        {"data 4, one word, float", WordsOf({Bits(2.5f)}), Format(4, 7), {Bits(2.5f), 0, 0, one}},
        {"data 11, two words",
         WordsOf({Bits(1.5f), Bits(-3.0f)}),
         Format(11, 7),
         {Bits(1.5f), Bits(-3.0f), 0, one}},
        {"data 13, three words as integers", WordsOf({1, 2, 3}), Format(13, 4), {1, 2, 3, 1}},
        {"data 14, four words", WordsOf({5, 6, 7, 8}), Format(14, 4), {5, 6, 7, 8}},
        {"data 10, bytes unorm",
         {0, 51, 255, 128},
         Format(10, 0),
         {Bits(0.0f), Bits(51.0f / 255), Bits(1.0f), Bits(128.0f / 255)}},
        {"data 10, bytes as integers", {0, 51, 255, 128}, Format(10, 4), {0, 51, 255, 128}},
        {"data 12, halves unorm",
         WordsOf({0xFFFF0000u, 0x80000001u}),
         Format(12, 0),
         {Bits(0.0f), Bits(1.0f), Bits(1.0f / 65535), Bits(32768.0f / 65535)}},
        {"data 12, halves as integers",
         WordsOf({0xFFFF0000u, 0x80000001u}),
         Format(12, 5),
         {0, 0xFFFF, 1, 0x8000}},
        {"another data format", WordsOf({9, 9, 9, 9}), Format(5, 7), {0, 0, 0, one}},
        {"selectors w, z, one, zero",
         WordsOf({5, 6, 7, 8}),
         Format(14, 4, 7 | 6 << 3 | 1 << 6),
         {8, 7, 1, 0}},
        {"selector one of a float stream",
         WordsOf({Bits(2.0f)}),
         Format(4, 7, 1 | 1 << 3 | 4 << 6),
         {one, one, Bits(2.0f), 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Packet packet(memory());
        const Streams s = Triangle(3, 0, c.value, 16);
        UiDraw draw{};
        draw.attributes[0] = {packet.Data(s.positions), 12, Float3};
        const std::uint64_t values = packet.Data(s.values);
        draw.attributes[1] = {values, 16, c.format};
        draw.attributes[2] = {values, 16, c.format};
        const auto [a0, a1] = Probe(packet, 0, packet.Draw(draw, 3, 3));
        // The unorm values are a division on the GPU; integers and words are taken exactly.
        if (std::string_view{c.what}.find("unorm") != std::string_view::npos) {
            EXPECT_TRUE(WithinOneStep(a0, c.fetched));
            EXPECT_TRUE(WithinOneStep(a1, (U4{c.fetched[0], c.fetched[1], 0, 0})));
        } else {
            EXPECT_EQ(a0, c.fetched);
            EXPECT_EQ(a1, (U4{c.fetched[0], c.fetched[1], 0, 0}));
        }
    }
}

TEST_F(UiProgramsTest, IndicesOfBothWidthsAndTheRecordCountLimit) {
    // The fourth word is 0 while the format used below has three components, so the expected 1.0
    // in w has to come from the fetch and not from memory.
    const std::vector<std::uint8_t> value = WordsOf({Bits(0.25f), Bits(0.5f), Bits(0.75f), 0});
    for (const std::uint32_t bits : {16u, 32u}) {
        SCOPED_TRACE(bits);
        Packet packet(memory());
        // Records 9, 10 and 11 make the triangle, reached through index entries 1 to 3: the
        // 16-bit ones from both halves of their words.
        const Streams s = Triangle(12, 9, value, 16);
        UiDraw draw{};
        // Stream 0 carries no record count, so the triangle is still drawn when the count on
        // stream 2 shuts its records out.
        draw.attributes[0] = {packet.Data(s.positions), 12, Float3};
        draw.attributes[2] = {packet.Data(s.values), 16, Format(13, 7)};
        if (bits == 16) {
            // Entries 5 and 9 share the first 32-bit word, 10 and 11 the second. Starting at entry
            // 1 therefore begins in the upper half of a word. Entry 0 is a decoy: record 5 has
            // neither a corner of the triangle nor the value.
            draw.indices = packet.Data(std::vector<std::uint16_t>{5, 9, 10, 11});
        } else {
            draw.indices = packet.Data(std::vector<std::uint32_t>{5, 9, 10, 11});
        }
        draw.index_bits = bits;
        draw.first_index = 1;
        EXPECT_EQ(Probe(packet, 0, packet.Draw(draw, 3, 3)).first,
                  (U4{Bits(0.25f), Bits(0.5f), Bits(0.75f), Bits(1.0f)}));
        // A record count of 8: records 9 to 11 read as (0, 0, 0, 0) before the selectors (x,
        // y, one, one); a count of 12 reaches them.
        draw.attributes[2].stride = 8u << 16 | 16;
        // The ones in z and w come from the selectors, so they survive a fetch past the count,
        // whereas x and y turn to 0.
        draw.attributes[2].format = Format(13, 7, 4 | 5 << 3 | 1 << 6 | 1 << 9);
        EXPECT_EQ(Probe(packet, 0, packet.Draw(draw, 3, 3)).first,
                  (U4{0, 0, Bits(1.0f), Bits(1.0f)}));
        // The stride word holds the record count in its upper 16 bits and the stride in bytes in
        // the lower 16. A count of 12 admits records 0 to 11, so the last of the triangle's
        // records is just inside.
        draw.attributes[2].stride = 12u << 16 | 16;
        EXPECT_EQ(Probe(packet, 0, packet.Draw(draw, 3, 3)).first,
                  (U4{Bits(0.25f), Bits(0.5f), Bits(1.0f), Bits(1.0f)}));
    }
    // Vertex number 10 against a count of 8, which it lies past (the fetch gives 0, 0, 0, 1),
    // and of 0, which bounds nothing.
    Packet packet(memory());
    // The triangle sits in records 8 to 10, which all lie past a count of 8.
    const Streams s = Triangle(11, 8, WordsOf({Bits(4.0f), Bits(5.0f), 0, 0}), 16);
    UiDraw draw{};
    draw.attributes[0] = {packet.Data(s.positions), 12, Float3};
    draw.attributes[2] = {packet.Data(s.values), 8u << 16 | 16, Float2};
    draw.index_bits = 32;
    // A covering triangle whose provoking corner is vertex 10.
    draw.indices = packet.Data(std::vector<std::uint32_t>{10, 9, 8});
    EXPECT_EQ(Probe(packet, 0, packet.Draw(draw, 3, 3)).first, (U4{0, 0, 0, Bits(1.0f)}));
    // The same stride with the count bits zero: record 10 is now read.
    draw.attributes[2].stride = 16;
    EXPECT_EQ(Probe(packet, 0, packet.Draw(draw, 3, 3)).first,
              (U4{Bits(4.0f), Bits(5.0f), 0, Bits(1.0f)}));
}

// The constants of programs 2 to 8: an identity transform (w = 1), colour factors and the
// coordinate turn.
std::vector<float> VertexConstants() {
    // Elements 0 to 15 are the matrix, with the translation in 12 to 14 and w in 15. 16 to 19 are
    // the colour factors, 20 and 21 the two weights of the coordinate turn, 22 and 23 its offset.
    // Program 7 uses elements 0 to 3 as its colour factor instead, which makes that (1, 0, 0, 0).
    std::vector<float> k(24, 0.0f);
    k[0] = k[5] = k[10] = k[15] = 1.0f;
    k[16] = 0.5f;
    k[17] = 2.0f;
    k[18] = 1.0f;
    k[19] = 0.25f;
    k[20] = 2.0f;
    k[21] = 0.5f;
    k[22] = 0.1f;
    k[23] = -0.2f;
    return k;
}

TEST_F(UiProgramsTest, EachVertexProgramHandsOnItsOutputs) {
    // Streams: 0 the covering triangle, 1 coordinates (0.75, 0.25), 2 (0.5, 0.125, ...), 3 and 4
    // colours, 5 a second weight stream.
    Packet packet(memory());
    const Streams s = Triangle(3, 0, {}, 4);
    const std::uint64_t positions = packet.Data(s.positions);
    // All three vertices get the same value, so the result does not depend on interpolation or on
    // which corner is the provoking one.
    const auto repeated = [&](F4 v) {
        std::vector<float> out;
        for (int i = 0; i < 3; ++i) {
            out.insert(out.end(), v.begin(), v.end());
        }
        return packet.Data(out);
    };
    const std::uint64_t s1 = repeated({0.75f, 0.25f, 0, 0});
    const std::uint64_t s2 = repeated({0.5f, 0.125f, 3.0f, 4.0f});
    const std::uint64_t s3 = repeated({0.2f, 0.4f, 0.6f, 0.8f});
    const std::uint64_t s4 = repeated({1.0f, 0.5f, 0.25f, 2.0f});
    const std::uint64_t k = packet.Data(VertexConstants());
    UiDraw draw{};
    draw.attributes[0] = {positions, 12, Float3};
    draw.attributes[1] = {s1, 16, Float4};
    draw.attributes[2] = {s2, 16, Float4};
    draw.attributes[3] = {s3, 16, Float4};
    draw.attributes[4] = {s4, 16, Float4};
    draw.vertex_constants = k;
    const std::uint32_t d = packet.Draw(draw, 3, 3);
    // a = 0.25, b = -0.25: u = 2a + 0.5b + 0.1, v = 2b - 0.5a - 0.2.
    const float u = 2.0f * 0.25f + 0.5f * -0.25f + 0.1f;
    // The turn is about the centre 0.5 of the coordinates: stream 1 holds (0.75, 0.25), hence a =
    // 0.75 - 0.5 and b = 0.25 - 0.5. That makes u = 0.475 and v = -0.825.
    const float v = 2.0f * -0.25f - 0.5f * 0.25f - 0.2f;
    const auto times = [](F4 a, F4 b) {
        return U4{Bits(a[0] * b[0]), Bits(a[1] * b[1]), Bits(a[2] * b[2]), Bits(a[3] * b[3])};
    };
    // Elements 16 to 19 of VertexConstants.
    const F4 kc{0.5f, 2.0f, 1.0f, 0.25f};
    struct Case {
        std::uint32_t program;
        U4 a0, a1;
    };
    // The numbers differ per stream and per factor, so a program reading the wrong one fails.
    // Program 4 gives (0.5 x 0.5, 0.125 x 2, 3 x 1, 4 x 0.25) = (0.25, 0.25, 3, 1). Programs 2 and
    // 7 multiply by the first row of the identity matrix, and of their colour only red remains.
    const Case cases[] = {
        {0, U4{Bits(0.5f), Bits(0.125f), Bits(3.0f), Bits(4.0f)},
         U4{Bits(0.75f), Bits(0.25f), 0, 0}},
        {2, times({0.5f, 0.125f, 3.0f, 4.0f}, {1, 0, 0, 0}), U4{Bits(0.75f), Bits(0.25f), 0, 0}},
        {3, times(kc, {0.2f, 0.4f, 0.6f, 0.8f}), U4{Bits(u), Bits(v), Bits(0.5f), Bits(0.125f)}},
        {4, times(kc, {0.5f, 0.125f, 3.0f, 4.0f}), U4{Bits(u), Bits(v), 0, 0}},
        {7, times({1, 0, 0, 0}, {0.2f, 0.4f, 0.6f, 0.8f}),
         U4{Bits(0.75f), Bits(0.25f), Bits(0.5f), Bits(0.125f)}},
    };
    for (const Case& c : cases) {
        const auto [a0, a1] = Probe(packet, c.program, d);
        EXPECT_TRUE(WithinOneStep(a0, c.a0)) << "program " << c.program;
        EXPECT_TRUE(WithinOneStep(a1, c.a1)) << "program " << c.program;
    }
    // Program 1 needs no stream: a triangle over the target, its first corner at (0, 1).
    Packet empty(memory());
    EXPECT_EQ(Probe(empty, 1, empty.Draw(UiDraw{}, 3, 3)).first,
              (U4{Bits(0.0f), Bits(1.0f), 0, 0}));
    // Without vertex constants programs 2 to 7 draw nothing.
    draw.vertex_constants = 0;
    // packet.Draw writes a record of its own from the current state of `draw`, so the record `d`
    // used above keeps its constants.
    const std::uint32_t bare = packet.Draw(draw, 3, 3);
    for (const std::uint32_t program : {2u, 3u, 4u, 7u}) {
        // Four zeros are the untouched target: with constants each of these programs gave a
        // non-zero first word above.
        EXPECT_EQ(Probe(packet, program, bare).first, (U4{0, 0, 0, 0})) << program;
    }
}

TEST_F(UiProgramsTest, SkinnedProgramsBlendUpToFourBonesOfThePalette) {
    // Bone 0 moves the triangle 10 to the left, bone 1 10 to the right, bone 2 stays.
    std::vector<float> palette;
    // A bone is four rows of four floats with its translation in the last row, so the three bones
    // take 12 rows.
    for (const float dx : {-10.0f, 10.0f, 0.0f}) {
        palette.insert(palette.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, dx, 0, 0, 0});
    }
    struct Case {
        const char* what;
        std::array<std::uint8_t, 4> bones;
        F4 weights;
        // Rows the program may read from the palette. 0 sets no limit, as the bone 2 case shows,
        // and 4 leaves just bone 0.
        std::uint32_t rows;
        bool covered;
    };
    // The triangle's x runs from -1 to 3. Opposite halves move it by 0.5 x -10 + 0.5 x 10 = 0 and
    // it stays, while bone 0 alone takes it to -11 to -7, out of view. When bone 1 reads as zero,
    // half of bone 0 is left: x = 0.5 x - 5, from -5.5 to -3.5, again out of view.
    const Case cases[] = {
        {"halves of bones 0 and 1 cancel", {0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}, 12, true},
        {"bone 0 alone moves it away", {0, 1, 0, 0}, {1, 0, 0, 0}, 12, false},
        {"bone 2 keeps it", {2, 0, 0, 0}, {1, 0, 0, 0}, 0, true},
        {"four bones", {0, 1, 2, 2}, {0.25f, 0.25f, 0.25f, 0.25f}, 12, true},
        {"bone 1 past the palette's rows reads zero", {0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}, 4, false},
    };
    for (const std::uint32_t program : {5u, 6u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Packet packet(memory());
            const Streams s = Triangle(3, 0, {}, 4);
            const auto repeated = [&](const void* bytes, std::size_t size) {
                std::vector<std::uint8_t> out;
                for (int i = 0; i < 3; ++i) {
                    out.insert(out.end(), static_cast<const std::uint8_t*>(bytes),
                               static_cast<const std::uint8_t*>(bytes) + size);
                }
                return packet.Data(out);
            };
            const F4 colour{0.5f, 0.5f, 0.5f, 1.0f};
            UiDraw draw{};
            draw.attributes[0] = {packet.Data(s.positions), 12, Float3};
            draw.attributes[1] = {repeated(colour.data(), 16), 16, Float4};
            draw.attributes[2] = {repeated(colour.data(), 16), 16, Float4};
            draw.attributes[3] = {repeated(colour.data(), 16), 16, Float4};
            // Program 5 takes its bone numbers from stream 3 and program 6 from stream 4, with the
            // weights in the stream after. This has to come after the colour streams are filled
            // in, because it replaces one or two of them.
            const std::uint32_t bones = program == 5 ? 3 : 4;
            // Four unsigned bytes read as integers; a normalised format would turn bone 2 into 2 /
            // 255.
            draw.attributes[bones] = {repeated(c.bones.data(), 4), 4, Format(10, 4)};
            draw.attributes[bones + 1] = {repeated(c.weights.data(), 16), 16, Float4};
            draw.vertex_constants = packet.Data(VertexConstants());
            draw.vertex_palette = packet.Data(palette);
            draw.palette_rows = c.rows;
            const U4 a0 = Probe(packet, program, packet.Draw(draw, 3, 3)).first;
            // A drawn pixel has a non-zero fourth word in location 0; a triangle moved out of view
            // leaves the zero of the target.
            EXPECT_EQ(a0[3] != 0, c.covered) << "program " << program;
        }
    }
}

TEST_F(UiProgramsTest, ProgramEightSplitsEachTriangleInFourForItsBand) {
    // The lower left half of an 8 x 8 target, through program 4 and program 8.
    Packet packet(memory());
    // Corners (-1, -1), (1, -1) and (-1, 1). Pixel 0 of the target lies at the first of them, and
    // pixel 63 at (1, 1), across the long edge.
    const std::vector<float> positions{-1, -1, 0, 1, -1, 0, -1, 1, 0};
    UiDraw draw{};
    draw.attributes[0] = {packet.Data(positions), 12, Float3};
    const std::vector<float> colours{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    draw.attributes[2] = {packet.Data(colours), 16, Float4};
    draw.vertex_constants = packet.Data(VertexConstants());
    // Offset (0.5, 0.25), then scale (2, 3). The corner (-1, -1) gets the coordinates -1 x 2 + 0.5
    // = -1.5 and -1 x 3 + 0.25 = -2.75.
    draw.vertex_palette = packet.Data(std::vector<float>{0.5f, 0.25f, 2.0f, 3.0f});
    draw.palette_rows = 1;
    // Three vertices are stored, but program 8 is run for 12: each triangle becomes four.
    const std::uint32_t d = packet.Draw(draw, 3, 12);
    // Runs one vertex program over the record and returns which of the 64 pixels were drawn, with
    // location 1 of each. The colours are all ones and the alpha factor is 0.25, so a drawn pixel
    // has a non-zero alpha.
    const auto coverage = [&](std::uint32_t program, std::uint32_t vertices) {
        const auto images = Draw(
            packet, d, vertices, UiDetail::VertexProgram(program, false), Shaders::ui_probe_frag,
            {vk::Format::eR32G32B32A32Uint, vk::Format::eR32G32B32A32Uint}, {8, 8}, {}, false);
        std::vector<U4> a1(64);
        std::vector<bool> covered(64);
        for (std::size_t i = 0; i < 64; ++i) {
            U4 a0;
            std::memcpy(a0.data(), images[0].data() + 16 * i, 16);
            std::memcpy(a1[i].data(), images[1].data() + 16 * i, 16);
            covered[i] = a0[3] != 0;
        }
        return std::pair{covered, a1};
    };
    const auto [four, unused] = coverage(4, 3);
    const auto [eight, coordinates] = coverage(8, 12);
    // Compares all 64 pixels, so a gap along an inner edge of the four pieces would show. Pixels
    // drawn twice would not, as blending is off.
    EXPECT_EQ(eight, four) << "the four pieces cover the game's triangle";
    EXPECT_TRUE(eight[0]);
    EXPECT_FALSE(eight[63]);
    // At the top left the piece at the first corner: its coordinates scrolled and scaled by the
    // palette's first row.
    EXPECT_EQ(coordinates[0], (U4{Bits(-1.0f * 2.0f + 0.5f), Bits(-1.0f * 3.0f + 0.25f), 0, 0}));
}

// The wide placement on a row of 2000 pixels: the first and last columns an element covers.
class UiWideTest : public UiProgramsTest {
protected:
    // Draws a rectangle from x0 to x1 with the wide form of a vertex program and returns the first
    // and last column covered, or (-1, -1) if there is none. Holes in between go unnoticed. An
    // empty `constants` stands for VertexConstants.
    std::pair<int, int> Span(std::uint32_t program, float x0, float x1, std::uint32_t flags,
                             Push push, std::vector<float> constants = {}) {
        Packet packet(memory());
        // Two triangles of a list, y over the whole height.
        const std::vector<float> positions{x0, -1, 0, x1, -1, 0, x0, 1, 0,
                                           x1, -1, 0, x1, 1,  0, x0, 1, 0};
        std::vector<float> colours(24, 1.0f);
        UiDraw draw{};
        draw.attributes[0] = {packet.Data(positions), 12, Float3};
        draw.attributes[2] = {packet.Data(colours), 16, Float4};
        draw.attributes[3] = {packet.Data(colours), 16, Float4};
        draw.vertex_constants = packet.Data(constants.empty() ? VertexConstants() : constants);
        draw.flags = flags;
        const std::uint32_t d = packet.Draw(draw, 6, 6);
        const auto images = Draw(
            packet, d, 6, UiDetail::VertexProgram(program, true), Shaders::ui_probe_frag,
            {vk::Format::eR32G32B32A32Uint, vk::Format::eR32G32B32A32Uint}, {2000, 1}, push, false);
        int first = -1;
        int last = -1;
        for (int x = 0; x < 2000; ++x) {
            U4 a0;
            std::memcpy(a0.data(), images[0].data() + 16 * x, 16);
            // Either word will do because program 7 multiplies the colour by (1, 0, 0, 0) under
            // the default constants: its alpha is zero and red alone shows that the pixel was
            // drawn.
            if ((a0[0] | a0[3]) != 0) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        return {first, last};
    }
};

TEST_F(UiWideTest, TheMiddleIsScaledAndTheRestStretchedToTheEdges) {
    Push push;
    // A column c has its centre at (c + 0.5) / 1000 - 1. An edge at 0.5 x 0.7619 = 0.38095 lies at
    // column position 1380.95, so the last centre inside is that of 1380, and by symmetry the
    // first is 619.
    push.text_scale[0] = 0.7619048f;
    // x = 0.5 goes to 0.381, 0.8 to 0.7456, 1 stays 1.
    EXPECT_EQ(Span(0, -0.5f, 0.5f, 4, push), (std::pair{619, 1380}));
    EXPECT_EQ(Span(0, -0.8f, 0.8f, 4, push), (std::pair{254, 1745}));
    EXPECT_EQ(Span(0, -1.0f, 1.0f, 4, push), (std::pair{0, 1999}));
    // text_scale is ignored without the bit and fit_scale is 1, so the element stays at -0.4 to
    // 0.4, columns 600 to 1399.
    EXPECT_EQ(Span(0, -0.4f, 0.4f, 0, push), (std::pair{600, 1399})) << "without bit 2";
}

TEST_F(UiWideTest, ElementsKeepTheirShapeAboutTheirCentre) {
    Push push;
    // Halved about 0.4, the element runs from 0.3 to 0.5, which is columns 1300 to 1499. The
    // position of the middle stays and the width changes.
    push.text_scale[0] = 0.5f;
    // From 0.2 to 0.6 about its middle 0.4, or about the constants' centre 0.
    EXPECT_EQ(Span(7, 0.2f, 0.6f, 1, push), (std::pair{1300, 1499}));
    // With flag value 2 the centre is the translation in elements 12 and 13, which counts if
    // element 15 holds a w.
    std::vector<float> k = VertexConstants();
    k[12] = 0.0f;
    k[13] = 0.0f;
    // Halved about 0 the same element runs from 0.1 to 0.3, columns 1100 to 1299: it moves as well
    // as narrows.
    EXPECT_EQ(Span(7, 0.2f, 0.6f, 1 | 2, push, k), (std::pair{1100, 1299}));
    // Without a w in the constants the element's own middle stays the centre.
    k[15] = 0.0f;
    EXPECT_EQ(Span(7, 0.2f, 0.6f, 1 | 2, push, k), (std::pair{1300, 1499}));
}

TEST_F(UiWideTest, FittedElementsAreNarrowedUnlessTheySpanTheScreen) {
    Push push;
    // text_scale stays 1 throughout, so all changes of width in this test come from the fit.
    push.fit_scale[0] = 0.7619048f;
    // A full-width background keeps its width; with bit 3 or 5 it is narrowed to the fit.
    EXPECT_EQ(Span(0, -1.0f, 1.0f, 0, push), (std::pair{0, 1999}));
    // The edges at -0.7619 and 0.7619 lie at column positions 238.1 and 1761.9, so columns 238 to
    // 1761 have their centres inside.
    EXPECT_EQ(Span(0, -1.0f, 1.0f, 8, push), (std::pair{238, 1761}));
    EXPECT_EQ(Span(0, -1.0f, 1.0f, 32, push), (std::pair{238, 1761}));
    // 0.5 x 0.7619 gives columns 619 to 1380. If the fit were applied twice, the half width would
    // be about 0.29 and the columns about 710 to 1289; the case with bit 2 below rules that out.
    EXPECT_EQ(Span(0, -0.5f, 0.5f, 0, push), (std::pair{619, 1380}));
    // Bit 2 stretches with the fit instead, not fitted again.
    EXPECT_EQ(Span(0, -0.5f, 0.5f, 4, push), (std::pair{619, 1380}));
}

TEST_F(UiWideTest, StripsAreDrawnAsTriangleLists) {
    Packet packet(memory());
    // Four vertices in strip order, x from -0.5 to 0.5 over the whole height.
    const std::vector<float> strip{-0.5f, -1, 0, 0.5f, -1, 0, -0.5f, 1, 0, 0.5f, 1, 0};
    std::vector<float> colours(16, 1.0f);
    UiDraw draw{};
    draw.attributes[0] = {packet.Data(strip), 12, Float3};
    draw.attributes[2] = {packet.Data(colours), 16, Float4};
    const std::uint32_t d = packet.Draw(draw, 4, 6);
    Push push;
    // The draw call asks for six vertices of a triangle list although four are stored; with strip
    // set the vertex program maps the six onto the strip's two triangles.
    push.strip = 1;
    const auto images =
        Draw(packet, d, 6, UiDetail::VertexProgram(0, true), Shaders::ui_probe_frag,
             {vk::Format::eR32G32B32A32Uint, vk::Format::eR32G32B32A32Uint}, {8, 8}, push, false);
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            U4 a0;
            std::memcpy(a0.data(), images[0].data() + 16 * (8 * y + x), 16);
            // x = -0.5 and 0.5 fall on the left edges of columns 2 and 6 of 8. Both triangles are
            // needed to fill columns 2 to 5 in every row, so a wrong order of the six vertices
            // leaves a gap.
            EXPECT_EQ(a0[3] != 0, x >= 2 && x < 6) << x << "," << y;
        }
    }
}

// Pixel programs, each against its formula here.
class UiPixelTest : public UiProgramsTest {
protected:
    // The target has as many pixels as most of the test textures have texels, so each pixel looks
    // at one texel's centre.
    static constexpr vk::Extent2D Size{4, 4};
    static float Coordinate(std::uint32_t i) {
        // The pixel's centre as a coordinate: 0.125, 0.375, 0.625 and 0.875.
        return (static_cast<float>(i) + 0.5f) / 4.0f;
    }
    // Checks every pixel; `expected` returns nullopt for a discarded one (left cleared).
    void Check(const std::vector<F4>& got,
               const std::function<std::optional<F4>(std::uint32_t, std::uint32_t)>& expected,
               float relative = 1.5e-3f) {
        for (std::uint32_t y = 0; y < Size.height; ++y) {
            for (std::uint32_t x = 0; x < Size.width; ++x) {
                const std::optional<F4> want = expected(x, y);
                // The expected colour is rounded as the programs round theirs. A discarded pixel
                // and one drawn as four zeros look the same in the target; the difference is just
                // in the message.
                const F4 wanted = want ? HalfOf(*want) : F4{0, 0, 0, 0};
                ExpectNear(got[y * Size.width + x], wanted,
                           std::to_string(x) + "," + std::to_string(y) +
                               (want ? "" : " (discarded)"),
                           relative);
            }
        }
    }
    // Fills up to 24 floats with zeros, so that a constant a test leaves out is read as 0 and not
    // as whatever follows in the packet. Longer lists are kept whole, as the 36 floats of the
    // curves need.
    std::uint64_t Constants(Packet& packet, std::vector<float> c) {
        c.resize(std::max<std::size_t>(c.size(), 24), 0.0f);
        return packet.Data(c);
    }
};

TEST_F(UiPixelTest, ColourProgramsAndTheHalfFloatOutput) {
    Packet packet(memory());
    const F4 colour{0.8f, 0.4f, 2.0f, 0.5f};
    // The fifth constant, 0.3, matters to program 12 below; program 0 is drawn from the same
    // record and its result does not depend on it.
    const std::uint32_t plain = FullQuad(packet, colour, {}, Constants(packet, {0, 0, 0, 0, 0.3f}));
    Check(Pixels(packet, plain, 0, Size), [&](auto, auto) {
        return Premultiplied({0.8f, 0.4f, 2.0f}, 0.5f);
    });
    const F4 gamma{0.5f, 0.25f, 1.0f, 0.6f};
    const std::uint32_t powered = FullQuad(packet, gamma);
    Check(Pixels(packet, powered, 2, Size), [&](auto, auto) {
        // exp2(2.2 log2(a)) is a to the power 2.2, about 0.325 for 0.6. The colour is multiplied
        // by that, but the stored alpha is 1 - 0.4^2.2, about 0.867, so the two are deliberately
        // not the same number.
        const float a = std::exp2(2.2f * std::log2(0.6f));
        return F4{std::clamp(0.5f * a, 0.0f, 1.0f), std::clamp(0.25f * a, 0.0f, 1.0f),
                  std::clamp(1.0f * a, 0.0f, 1.0f),
                  std::clamp(1.0f - std::exp2(2.2f * std::log2(0.4f)), 0.0f, 1.0f)};
    });
    // Red is the fifth constant, green and alpha are the vertex alpha, and blue is premultiplied:
    // 2.0 x 0.5 = 1.
    Check(Pixels(packet, plain, 12, Size), [&](auto, auto) {
        return F4{0.3f, 0.5f, std::clamp(2.0f * 0.5f, 0.0f, 1.0f), 0.5f};
    });
    // A tenth is no 16-bit float: the output is the nearest one.
    const std::uint32_t tenth = FullQuad(packet, {0.1f, 0.1f, 0.1f, 1.0f});
    const F4 got = Pixels(packet, tenth, 0, Size)[5];
    // The target could hold 0.1 as a 32-bit float, so a different value shows that the program did
    // the rounding.
    EXPECT_NE(got[0], 0.1f);
    EXPECT_EQ(got[0], Half(0.1f));
    // A float has 23 mantissa bits and a half ten, so the lower 13 bits, 0x1FFF, must be clear.
    EXPECT_EQ(Bits(got[0]) & 0x1FFF, 0u) << "ten mantissa bits";
}

TEST_F(UiPixelTest, TextureCopyLuminanceKeyAndTheFrameDecode) {
    const auto texels = MakeTexture(200, 4, 4, [](auto x, auto y) { return Texel(x, y, 1); });
    Packet packet(memory());
    const std::uint32_t copy = FullQuad(packet, {1, 1, 1, 1}, {200, 0});
    Check(Pixels(packet, copy, 1, Size),
          [&](auto x, auto y) { return Nearest(texels, 4, 4, Coordinate(x), Coordinate(y)); });
    const std::uint32_t key =
        FullQuad(packet, {1, 1, 1, 1}, {200, 0}, Constants(packet, {0.3f, 0.7f}));
    Check(Pixels(packet, key, 3, Size), [&](auto x, auto y) -> std::optional<F4> {
        const F4 s = Nearest(texels, 4, 4, Coordinate(x), Coordinate(y));
        // The three weights add up to 1.000001, so white would come out slightly above 1 without
        // the clamp.
        const float l =
            std::clamp(0.298912f * s[0] + 0.586611f * s[1] + 0.114478f * s[2], 0.0f, 1.0f);
        // The lower bound is excluded and the upper included. Inside the range alpha runs from 0
        // to 1: a luminance of 0.5 gives (0.5 - 0.3) / 0.4 = 0.5.
        if (0.3f < l && l <= 0.7f) {
            return F4{s[0], s[1], s[2], (l - 0.3f) / 0.4f};
        }
        return F4{0, 0, 0, 0};
    });
    // A 4:2:0 frame 4 wide: luma rows 0 to 3, Cb and Cr side by side in rows 4 and 5.
    const auto frame = MakeTexture(201, 4, 6, [](auto x, auto y) {
        const float r = static_cast<float>((x * 37 + y * 59 + 20) % 256) / 255.0f;
        return F4{r, 0, 0, 1};
    });
    // Program 4 reads its coordinates from location 0, hence this quad. The constant is the
    // frame's width in texels.
    const std::uint32_t decode = CoordinateQuad(packet, {201, 0}, Constants(packet, {4.0f}));
    // Expected decode at a coordinate of the visible picture. Luma fills the upper two thirds of
    // the texture and chroma the lower third. At (0.375, 0.625) luma comes from row 2, v = 0.4167
    // of 6 rows, and chroma from row 5, v = 0.875.
    const auto decoded = [&](float x, float y, float w) {
        const auto t = [&](float u, float v) { return Nearest(frame, 4, 6, u, v)[0]; };
        // Cb sits in even columns and Cr in the odd one to its right, so a pixel has to step one
        // texel, 1 / w, to reach the other half of its pair. Column 1 finds Cr in place and Cb in
        // column 0.
        const bool even = static_cast<int>(std::floor(x * w)) % 2 == 0;
        const float luma = t(x, 2 * y / 3);
        const float cb = t(even ? x : x - 1 / w, y / 3 + 2.0f / 3);
        const float cr = t(even ? x + 1 / w : x, y / 3 + 2.0f / 3);
        // Takes away the black level of 1/16 and stretches the rest. The result is not clamped, so
        // dark or saturated samples may leave the range 0 to 1.
        const float l = 1.1643f * (luma - 0.0625f);
        return std::array<float, 3>{l + 1.5958f * (cr - 0.5f),
                                    l - 0.39173f * (cb - 0.5f) - 0.8129f * (cr - 0.5f),
                                    l + 2.017f * (cb - 0.5f)};
    };
    Check(
        Pixels(packet, decode, 4, Size),
        [&](auto x, auto y) {
            // The terms of the decode partly cancel, which magnifies small differences relative to
            // the result; that is why this check has twice the usual tolerance.
            const auto rgb = decoded(Coordinate(x), Coordinate(y), 4.0f);
            return F4{rgb[0], rgb[1], rgb[2], 1.0f};
        },
        3e-3f);
    // Program 5's three forms: textured colour, fixed alpha, and the decode.
    const F4 colour{0.9f, 0.5f, 0.25f, 0.8f};
    struct Form {
        std::vector<float> c;
        std::uint32_t texture;
    };
    // The sign of the first constant picks the form. 0.5 multiplies the alpha of texture and
    // vertex; -0.7 gives a fixed alpha of 0.7; and with a second constant of 1 the texture is
    // decoded as a frame whose width is the third constant.
    const Form forms[] = {{{0.5f}, 200}, {{-0.7f, 0.0f}, 200}, {{-0.6f, 1.0f, 4.0f}, 201}};
    for (const Form& form : forms) {
        const std::uint32_t d =
            FullQuad(packet, colour, {form.texture, 0}, Constants(packet, form.c));
        Check(
            Pixels(packet, d, 5, Size),
            [&](auto x, auto y) {
                const float u = Coordinate(x);
                const float v = Coordinate(y);
                if (form.c[0] >= 0) {
                    const F4 s = Nearest(texels, 4, 4, u, v);
                    return Premultiplied({s[0] * colour[0], s[1] * colour[1], s[2] * colour[2]},
                                         form.c[0] * colour[3] * s[3]);
                }
                // In this form the vertex colour plays no part, and the decoded colour is
                // multiplied by the fixed alpha 0.6.
                if (form.c[1] == 1.0f) {
                    return Premultiplied(decoded(u, v, form.c[2]), -form.c[0]);
                }
                const F4 s = Nearest(texels, 4, 4, u, v);
                return Premultiplied({s[0] * colour[0], s[1] * colour[1], s[2] * colour[2]},
                                     -form.c[0]);
            },
            3e-3f);
    }
    // Without pixel constants the programs that need them draw nothing.
    const std::uint32_t none = FullQuad(packet, colour, {200, 0});
    for (const std::uint32_t program : {3u, 4u, 5u, 8u, 10u, 12u, 15u}) {
        Check(Pixels(packet, none, program, Size), [](auto, auto) { return std::nullopt; });
    }
}

TEST_F(UiPixelTest, OutlinedText) {
    // One texel of full coverage at (1, 1) and one of about half at (2, 2), which touch at a
    // corner. That gives pixels with a glyph, an outline, both, or neither.
    const auto glyphs = MakeTexture(202, 4, 4, [](auto x, auto y) {
        return F4{x == 1 && y == 1 ? 1.0f : x == 2 && y == 2 ? 0.5f : 0.0f, 0, 0, 1};
    });
    Packet packet(memory());
    const F4 colour{0.9f, 0.3f, 0.2f, 0.8f};
    const auto r = [&](float u, float v) { return Nearest(glyphs, 4, 4, u, v)[0]; };
    // Without an outline: the glyph's coverage in the vertex colour.
    const std::uint32_t plain = FullQuad(packet, colour, {202, 0}, Constants(packet, {0, 0, 0, 1}));
    // The strength is 1 here but the outline's offsets, constants 4 and 5, are filled up with 0,
    // and what comes out is the bare glyph.
    Check(Pixels(packet, plain, 6, Size), [&](auto x, auto y) {
        return Premultiplied({colour[0], colour[1], colour[2]},
                             colour[3] * r(Coordinate(x), Coordinate(y)));
    });
    // An outline one texel wide in (0.1, 0.2, 0.3) at strength 0.5; pixels with nothing near
    // are discarded.
    const std::vector<float> c{0.1f, 0.2f, 0.3f, 0.5f, 0.25f, 0.25f};
    const std::uint32_t outlined = FullQuad(packet, colour, {202, 0}, Constants(packet, c));
    Check(Pixels(packet, outlined, 6, Size), [&](auto x, auto y) -> std::optional<F4> {
        const float u = Coordinate(x);
        const float v = Coordinate(y);
        const float centre = r(u, v);
        float m = 0;
        // The diagonal samples are taken at 0.7 of the reach, so all eight lie about equally far
        // out. 0.175 still crosses into the next texel: 0.125 + 0.175 = 0.3 is in texel 1.
        for (const float sx : {-1.0f, 1.0f}) {
            for (const float sy : {-1.0f, 1.0f}) {
                m = std::max(m, r(u + sx * 0.7f * c[4], v + sy * 0.7f * c[5]));
            }
        }
        m = std::max({m, r(u + c[4], v), r(u - c[4], v), r(u, v + c[5]), r(u, v - c[5])});
        m = std::min(1.0f, m);
        // The outline fills just what the glyph leaves open. Pixel (0, 1) has centre 0 and m = 1,
        // so its total is 0.5: pure outline colour at half strength.
        const float total = centre + c[3] * m * (1 - centre);
        // This also keeps the division below away from 0 / 0.
        if (total == 0) {
            return std::nullopt;
        }
        // The glyph's share of the cover mixes the two colours. At (2, 2) the centre is 0.502 and
        // the total 0.502 + 0.5 x 0.498 = 0.751, so two thirds are text colour.
        const float w = centre / total;
        return Premultiplied({colour[0] * w + c[0] * (1 - w), colour[1] * w + c[1] * (1 - w),
                              colour[2] * w + c[2] * (1 - w)},
                             colour[3] * std::min(1.0f, total));
    });
}

TEST_F(UiPixelTest, MaskedPrograms) {
    const auto texels = MakeTexture(203, 4, 4, [](auto x, auto y) { return Texel(x, y, 2); });
    // Red grows from left to right and green from top to bottom in thirds, which fit bytes
    // exactly, so a program that tests the wrong channel picks columns instead of rows.
    const auto mask = MakeTexture(204, 4, 4, [](auto x, auto y) {
        return F4{static_cast<float>(x) / 3.0f, static_cast<float>(y) / 3.0f, 0, 1};
    });
    Packet packet(memory());
    const F4 colour{0.9f, 0.5f, 0.25f, 0.8f};
    // The same formula as the first form of program 5: texture times vertex colour, with c0 as an
    // extra factor on alpha. The result is not premultiplied yet.
    const auto body = [&](float u, float v, float c0) {
        const F4 s = Nearest(texels, 4, 4, u, v);
        return F4{s[0] * colour[0], s[1] * colour[1], s[2] * colour[2], c0 * colour[3] * s[3]};
    };
    // Program 7: a mask factor from the mask's red, or a threshold.
    for (const auto& [scale, offset] : {std::pair{2.0f, -0.5f}, std::pair{0.0f, 0.5f}}) {
        // Constants 6 and 7 are scale and offset. With 2 and -0.5 the columns get factors 0, 0.17,
        // 0.83 and 1, and the first is discarded. With scale 0 the offset is a threshold: 0.5
        // drops columns 0 and 1 and leaves the others whole.
        const std::uint32_t d = SevenQuad(packet, colour, {203, 204},
                                          Constants(packet, {1, 0, 0, 0, 0, 0, scale, offset}));
        Check(Pixels(packet, d, 7, Size, 7), [&](auto x, auto y) -> std::optional<F4> {
            const float u = Coordinate(x);
            const float v = Coordinate(y);
            const float m = Nearest(mask, 4, 4, u, v)[0];
            float f = 1;
            if (scale != 0) {
                f = std::clamp(scale * m + offset, 0.0f, 1.0f);
                if (f == 0) {
                    return std::nullopt;
                }
            } else if (offset > m) {
                return std::nullopt;
            }
            const F4 b = body(u, v, 1);
            return Premultiplied({b[0], b[1], b[2]}, b[3] * f);
        });
    }
    // Program 13: the mask in screen space, its red inside (0.1, 0.9), then green's test.
    const std::uint32_t d =
        SevenQuad(packet, colour, {203, 204},
                  Constants(packet, {1, 0, 0, 0, 0.25f, 0.25f, 0, 0, 0.1f, 0.9f, 1.5f, -0.2f}));
    Check(Pixels(packet, d, 13, Size, 7), [&](auto x, auto y) -> std::optional<F4> {
        // The mask is looked up by pixel position times constants 4 and 5, 0.25 each, so pixel (x,
        // y) reads texel (x, y).
        const F4 m = mask[y * 4 + x];
        // Both bounds are excluded: columns 0 and 3, with red 0 and 1, drop out.
        if (!(0.1f < m[0] && m[0] < 0.9f)) {
            return std::nullopt;
        }
        // Green then gives 0, 0.3, 0.8 and 1 from the top row down, and the top row is discarded.
        const float f = std::clamp(1.5f * m[1] - 0.2f, 0.0f, 1.0f);
        if (f == 0) {
            return std::nullopt;
        }
        const F4 b = body(Coordinate(x), Coordinate(y), 1);
        return Premultiplied({b[0], b[1], b[2]}, b[3] * f);
    });
    // Program 15: program 5's body through a colour matrix.
    std::vector<float> c(24, 0.0f);
    // The first constant is the alpha factor, as in program 5. A value of 0 or more also selects
    // its textured form.
    c[0] = 1.0f;
    for (int j = 0; j < 16; ++j) {
        // Sixteen different values from 0.05 to 0.8, so a matrix read with rows and columns
        // swapped gives other colours.
        c[4 + j] = 0.05f * static_cast<float>(j + 1);
    }
    // Constant 20 weighs the colour that went through the matrix and 21 the original one; the
    // result is their sum.
    c[20] = 0.5f;
    c[21] = 0.25f;
    const std::uint32_t matrix = FullQuad(packet, colour, {203, 0}, Constants(packet, c));
    Check(Pixels(packet, matrix, 15, Size), [&](auto x, auto y) {
        const F4 s = body(Coordinate(x), Coordinate(y), 1);
        F4 out{};
        for (int i = 0; i < 4; ++i) {
            float ms = 0;
            for (int j = 0; j < 4; ++j) {
                // The inner index is the output channel: red is made from constants 4, 8, 12 and
                // 16, that is 0.05, 0.25, 0.45 and 0.65 times the four input channels.
                ms += s[j] * c[4 + 4 * j + i];
            }
            out[i] = s[i] * c[21] + ms * c[20];
        }
        return Premultiplied({out[0], out[1], out[2]}, out[3]);
    });
}

TEST_F(UiPixelTest, BlursAndCurves) {
    const auto texels = MakeTexture(205, 4, 4, [](auto x, auto y) { return Texel(x, y, 3); });
    const auto second = MakeTexture(206, 4, 4, [](auto x, auto y) { return Texel(x, y, 4); });
    Packet packet(memory());
    std::vector<float> c(24, 0.0f);
    c[0] = 0.5f;
    c[1] = 0.25f;
    c[18] = 0.25f;
    c[16] = 4.0f;
    c[20] = 2.0f;
    c[21] = 0.5f;
    c[22] = 0.125f;
    const std::uint32_t d = FullQuad(packet, {1, 1, 1, 1}, {205, 206}, Constants(packet, c));
    // Four samples in a row: the pixel itself and its right neighbour at weight 0.5, one to the
    // left and two to the right at 0.25. The weights add up to 1.5 and nothing is clamped, so
    // bright texels give results above 1.
    const auto blur = [&](float u, float v) {
        const auto t = [&](float du) { return Nearest(texels, 4, 4, u + du, v); };
        F4 out{};
        const F4 a = t(0), b = t(0.25f), e = t(-0.25f), f = t(0.5f);
        for (int k = 0; k < 4; ++k) {
            out[k] = 0.5f * (a[k] + b[k]) + 0.25f * (e[k] + f[k]);
        }
        return out;
    };
    Check(Pixels(packet, d, 8, Size),
          [&](auto x, auto y) { return blur(Coordinate(x), Coordinate(y)); });
    Check(Pixels(packet, d, 9, Size), [&](auto x, auto y) {
        const F4 b = blur(Coordinate(x), Coordinate(y));
        const F4 s = Nearest(second, 4, 4, Coordinate(x), Coordinate(y));
        F4 out{};
        for (int k = 0; k < 4; ++k) {
            // Program 9 combines the blur with the second texture: constants 20 and 21 are their
            // factors, 22 is subtracted.
            out[k] = b[k] * 2.0f + s[k] * 0.5f - 0.125f;
        }
        return out;
    });
    // Twelve points a channel.
    std::vector<float> curves(36);
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < 12; ++j) {
            const float t = static_cast<float>(j) / 11.0f;
            // A different curve for each channel, square, root and inverse, so that channels mixed
            // up by the program are noticed.
            curves[12 * k + j] = k == 0 ? t * t : k == 1 ? std::sqrt(t) : 1.0f - t;
        }
    }
    const std::uint32_t curved =
        FullQuad(packet, {1, 1, 1, 1}, {205, 0}, Constants(packet, curves));
    Check(Pixels(packet, curved, 10, Size), [&](auto x, auto y) {
        const F4 s = Nearest(texels, 4, 4, Coordinate(x), Coordinate(y));
        F4 out{0, 0, 0, 1};
        for (int k = 0; k < 3; ++k) {
            const float v = std::clamp(s[k], 0.0f, 1.0f);
            // Twelve points make 11 segments. j stops at 10 so that v = 1 uses the end of the last
            // segment and does not read a thirteenth point. For v = 0.5 j is 5 and the value lies
            // halfway between points 5 and 6.
            const int j = std::clamp(static_cast<int>(std::floor(v * 11.0f)), 0, 10);
            const float a = curves[12 * k + j];
            const float b = curves[12 * k + j + 1];
            // The alpha of the texture is dropped; the result is opaque.
            out[k] = a + (b - a) * (v - static_cast<float>(j) / 11.0f) * 11.0f;
        }
        return out;
    });
}

// The photo filter as the program computes it, over nearest clamped samples.
class UiPhotoFilterTest : public UiPixelTest {
protected:
    // The filter's table: 512 entries of four floats. The first 256 are looked up by colour, with
    // red, green, blue and luminance each using their own column; the second 256 are looked up by
    // distance from the centre.
    std::vector<float> Table(float blur) {
        // Alike in pairs of entries: an exact texel value and the float just below it find
        // the same entry.
        std::vector<float> e(512 * 4);
        for (int i = 0; i < 256; ++i) {
            const float t = static_cast<float>(i | 1) / 255.0f;
            e[4 * i] = t;
            e[4 * i + 1] = 0.25f + 0.5f * (1.0f - t);
            e[4 * i + 2] = t * t;
            e[4 * i + 3] = 0.75f;
        }
        // By distance: a luminance factor, a chroma factor and the blur's strength. They are the
        // same at all distances, so a test's blur is uniform over the picture.
        for (int i = 256; i < 512; ++i) {
            e[4 * i] = 0.9f;
            e[4 * i + 1] = 0.7f;
            e[4 * i + 2] = blur;
            e[4 * i + 3] = 0.0f;
        }
        return e;
    }
    static F4 Entry(const std::vector<float>& e, float index) {
        // Has to come before the cast below, since converting NaN to an integer is undefined. An
        // index of 512 or more reads as zeros, and a negative one as entry 0.
        if (std::isnan(index)) {
            index = 0;
        }
        if (index >= 512) {
            return {0, 0, 0, 0};
        }
        const int i = static_cast<int>(std::clamp(index, 0.0f, 511.0f));
        return {e[4 * i], e[4 * i + 1], e[4 * i + 2], e[4 * i + 3]};
    }
    // c is the picture's colour and z, w the pixel's coordinates. The channels go through their
    // curves, are split into luminance and chroma, corrected for the distance from the centre, put
    // together again and at last mixed with the frame.
    F4 Filtered(const std::vector<float>& e, F4 c, F4 frame, float z, float w) {
        // The distance from the centre, 1 at the corners. For the pixel at (0.125, 0.125) it is
        // 0.75, and 255 x 0.75 truncates to 191, which makes entry 256 + 191 = 447.
        const float r = std::min(1.0f, std::hypot(2 * z - 1, 1 - 2 * w) / std::sqrt(2.0f));
        const F4 R = Entry(e, 256 + std::trunc(255 * r));
        const auto e255 = [&](float v) { return Entry(e, std::trunc(255 * v)); };
        const float rr = e255(c[0])[0];
        const float gg = e255(c[1])[1];
        const float bb = e255(c[2])[2];
        const float y = 0.299f * rr + 0.587f * gg + 0.114f * bb;
        // The factor is doubled, so 0.5 in the table would leave the chroma as it is; the 0.7 of
        // Table strengthens it by 1.4.
        const float cb = (-0.16874f * rr - 0.33126f * gg + 0.5f * bb) * 2 * R[1];
        const float cr = (0.5f * rr - 0.41869f * gg - 0.08131f * bb) * 2 * R[1];
        // Luminance passes through the fourth column and then the factor for the distance. With
        // this table that is 0.9 x 0.75 = 0.675 for every pixel, so the differences between pixels
        // come from chroma.
        const float lifted = R[0] * e255(y)[3];
        const std::array<float, 3> q{lifted + 1.402f * cr, lifted - 0.34414f * cb - 0.71414f * cr,
                                     lifted + 1.772f * cb};
        // The frame lies on top by its own alpha: 0 shows the filtered picture, 1 the frame. The
        // alpha channels are mixed in the same way.
        return {q[0] + (frame[0] - q[0]) * frame[3], q[1] + (frame[1] - q[1]) * frame[3],
                q[2] + (frame[2] - q[2]) * frame[3], c[3] + (frame[3] - c[3]) * frame[3]};
    }
};

TEST_F(UiPhotoFilterTest, TheGamesFilterDrawAndThePortsOwn) {
    const auto picture = MakeTexture(207, 4, 4, [](auto x, auto y) { return OddTexel(x, y, 5); });
    // The frame's alpha grows from 0 to 0.75 across the diagonal, so each pixel checks a different
    // mix.
    const auto frame = MakeTexture(208, 4, 4, [](auto x, auto y) {
        return F4{0.2f, 0.4f, 0.6f, static_cast<float>(x + y) / 8.0f};
    });
    // A blur of 0 lets the expectation use a single texel of the picture.
    const std::vector<float> table = Table(0.0f);
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "the port's filter draw" : "the game's");
        Packet packet(memory());
        const std::uint32_t d = SevenQuad(packet, {1, 1, 1, 1}, {207, 208}, packet.Data(table));
        if (own) {
            UiDraw draw;
            std::memcpy(&draw, packet.Bytes() + packet.sections.draws + sizeof(UiDraw) * d,
                        sizeof(draw));
            // The record is already in the packet, so it is copied out, given flags 64 | 4 and
            // written back to its place before Pixels draws it.
            draw.flags = 68;
            std::memcpy(packet.Bytes() + packet.sections.draws + sizeof(UiDraw) * d, &draw,
                        sizeof(draw));
        }
        Check(
            Pixels(packet, d, 11, Size, 7),
            [&](auto x, auto y) {
                const float u = Coordinate(x);
                const float v = Coordinate(y);
                const F4 c = Nearest(picture, 4, 4, u, v);
                // With these flags the second texture is not mixed in, although it is still bound:
                // a frame of alpha 0 leaves the filtered picture alone.
                const F4 f = own ? F4{0, 0, 0, 0} : Nearest(frame, 4, 4, u, v);
                return Filtered(table, c, f, u, v);
            },
            3e-3f);
    }
}

TEST_F(UiPhotoFilterTest, ThePortsFilterBlursFromSingleTexels) {
    const auto picture = MakeTexture(209, 4, 4, [](auto x, auto y) { return OddTexel(x, y, 6); });
    MakeTexture(210, 4, 4, [](auto, auto) { return F4{0, 0, 0, 0}; });
    const std::vector<float> table = Table(8.0f);
    Packet packet(memory());
    const std::uint32_t d = SevenQuad(packet, {1, 1, 1, 1}, {209, 210}, packet.Data(table));
    UiDraw draw;
    std::memcpy(&draw, packet.Bytes() + packet.sections.draws + sizeof(UiDraw) * d, sizeof(draw));
    draw.flags = 68;
    std::memcpy(packet.Bytes() + packet.sections.draws + sizeof(UiDraw) * d, &draw, sizeof(draw));
    // Texel numbers outside the picture wrap around: -1 becomes 3 and 4 becomes 0.
    const auto texel = [&](int x, int y) {
        x = x - 4 * static_cast<int>(std::floor(static_cast<float>(x) / 4.0f));
        y = y - 4 * static_cast<int>(std::floor(static_cast<float>(y) / 4.0f));
        return picture[static_cast<std::size_t>(y) * 4 + static_cast<std::size_t>(x)];
    };
    Check(
        Pixels(packet, d, 11, Size, 7),
        [&](auto x, auto y) {
            const float u = Coordinate(x);
            const float v = Coordinate(y);
            // The distance between taps in texels: a width of 4 times 8 / 1024 is 0.03125. Sixteen
            // taps to either side reach half a texel.
            const float k = 4.0f * 8.0f / 1024.0f;
            // Texel units with texel centres on whole numbers, so the fraction of a tap's position
            // is the weight of the texel to its right.
            const float px = u * 4 - 0.5f;
            const float py = v * 4 - 0.5f;
            const int lo_x = static_cast<int>(std::floor(px - 16 * k));
            const int lo_y = static_cast<int>(std::floor(py - 16 * k));
            // The last tap needs its own texel and the one after, hence the 2. For px = 0 the taps
            // run from -0.5 to 0.5: lo_x is -1 and n_x is 3, texels -1 to 1. The arrays of 16
            // leave ample room.
            const int n_x = static_cast<int>(std::floor(px + 16 * k)) - lo_x + 2;
            const int n_y = static_cast<int>(std::floor(py + 16 * k)) - lo_y + 2;
            std::array<float, 16> wx{}, wy{};
            float total = 0;
            // The 33 x 33 linear samples are folded into one weight per texel and axis. The
            // Gaussian is separable, so the weight of a texel is the product of its two axis
            // weights.
            for (int t = -16; t <= 16; ++t) {
                // A Gaussian that has fallen to about 0.37 at the outermost taps.
                const float g = std::exp2(-0.005635527f * static_cast<float>(t * t));
                const float qx = px + k * static_cast<float>(t);
                const float qy = py + k * static_cast<float>(t);
                const float fx = qx - std::floor(qx);
                const float fy = qy - std::floor(qy);
                const int ix = static_cast<int>(std::floor(qx)) - lo_x;
                const int iy = static_cast<int>(std::floor(qy)) - lo_y;
                wx[ix] += g * (1 - fx);
                wx[ix + 1] += g * fx;
                wy[iy] += g * (1 - fy);
                wy[iy + 1] += g * fy;
                total += g;
            }
            F4 c{};
            for (int b = 0; b < n_y; ++b) {
                for (int a = 0; a < n_x; ++a) {
                    const F4 t = texel(lo_x + a, lo_y + b);
                    for (int ch = 0; ch < 4; ++ch) {
                        c[ch] += wy[b] * wx[a] * t[ch];
                    }
                }
            }
            for (float& ch : c) {
                // Each axis adds up to total, so the sum over both is divided by its square.
                ch = std::clamp(ch / (total * total), 0.0f, 1.0f);
            }
            // A blurred value is no longer an odd byte, so small rounding differences may carry it
            // into the next pair of table entries, 2 / 255 away. The wider tolerance of this check
            // leaves room for such a step.
            return Filtered(table, c, {0, 0, 0, 0}, u, v);
        },
        2e-2f);
}

TEST_F(UiPixelTest, TheSubgroupVariantsDrawTheSame) {
    vk::PhysicalDeviceSubgroupProperties subgroups{};
    vk::PhysicalDeviceProperties2 properties{};
    properties.pNext = &subgroups;
    device().gpu.getProperties2(&properties, device().dispatch);
    // The variants use subgroup operations in the fragment stage, which a device may not offer;
    // without them there is nothing to compare.
    if (!(subgroups.supportedStages & vk::ShaderStageFlagBits::eFragment)) {
        GTEST_SKIP() << "no subgroups in fragment shaders";
    }
    MakeTexture(211, 4, 4, [](auto x, auto y) { return Texel(x, y, 7); });
    Packet packet(memory());
    // One set of constants serves all the programs in the list: the first is program 5's alpha
    // factor, the fourth to sixth are the strength and reach of program 6's outline.
    const std::uint32_t d = FullQuad(packet, {0.9f, 0.5f, 0.25f, 0.8f}, {211, 0},
                                     Constants(packet, {0.5f, 0.0f, 0.0f, 0.5f, 0.25f, 0.25f}));
    for (const std::uint32_t program : {0u, 1u, 5u, 6u, 10u}) {
        const auto plain =
            Pixels(packet, d, program, Size, 0, UiDetail::PixelProgramVariant(program, false));
        const auto fast =
            Pixels(packet, d, program, Size, 0, UiDetail::PixelProgramVariant(program, true));
        // Compared without any tolerance: a variant may be faster but not differ in a single
        // value.
        EXPECT_EQ(plain, fast) << program;
    }
}

TEST_F(UiPixelTest, TheBandOfProgramFourteen) {
    Packet packet(memory());
    // Vertex program 8 over the whole target: coordinates (x, y) of its positions, 0 to 1.
    const std::vector<float> positions{-1, -1, 0, 3, -1, 0, -1, 3, 0};
    UiDraw draw{};
    draw.attributes[0] = {packet.Data(positions), 12, Float3};
    const std::vector<float> colours(12, 1.0f);
    draw.attributes[2] = {packet.Data(colours), 16, Float4};
    std::vector<float> k = VertexConstants();
    // Colour factors of 1 instead of the default 0.25 for alpha, so the alpha read back is the
    // band's cover alone.
    k[16] = k[17] = k[18] = k[19] = 1.0f;
    draw.vertex_constants = packet.Data(k);
    // Offset 0.5 and scale 0.5 turn clip -1 to 1 into coordinates 0 to 1.
    draw.vertex_palette = packet.Data(std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f});
    // Draws a new record with the given band constants and returns the alpha of the 256 pixels.
    // nullopt leaves the constants' address at 0. The constants are the wave's phase, the band's
    // half width and the softness of its edge.
    const auto band = [&](std::optional<std::vector<float>> c) {
        draw.pixel_constants = c ? Constants(packet, *c) : 0;
        const std::uint32_t d = packet.Draw(draw, 3, 12);
        const auto images =
            Draw(packet, d, 12, UiDetail::VertexProgram(8, false), Ui::PixelProgram(14),
                 {vk::Format::eR32G32B32A32Sfloat}, {16, 16}, {}, false);
        std::vector<float> alpha(256);
        for (std::size_t i = 0; i < 256; ++i) {
            // Alpha is the fourth float of a texel, 12 bytes in.
            std::memcpy(&alpha[i], images[0].data() + 16 * i + 12, 4);
        }
        return alpha;
    };
    // A hard band: every pixel is in or out; soft edges give the values between.
    const auto hard = band(std::vector<float>{0.0f, 0.15f, 0.0f});
    std::size_t in = 0;
    for (const float a : hard) {
        EXPECT_TRUE(a == 0.0f || a == 1.0f) << a;
        in += a == 1.0f ? 1 : 0;
    }
    // A band 0.3 high covers roughly 0.3 x 256, or 77 pixels; the wide limits just rule out a
    // target left almost empty or almost full.
    EXPECT_GT(in, 16u);
    EXPECT_LT(in, 240u);
    const auto soft = band(std::vector<float>{0.0f, 0.15f, 0.1f});
    EXPECT_TRUE(
        std::any_of(soft.begin(), soft.end(), [](float a) { return a > 0.05f && a < 0.95f; }));
    // The phase moves the band.
    EXPECT_NE(band(std::vector<float>{1.5f, 0.15f, 0.0f}), hard);
    // At the band's middle line the cover is whole, far from it nothing.
    const auto wave = [](float u, float phase) {
        // The amplitudes add up to 0.115, so the middle line stays between 0.385 and 0.615 of the
        // height and the band of half width 0.15 does not reach the top or bottom edge.
        return 0.06f * std::sin(6.2831853f * u + phase) +
               0.035f * std::sin(6.2831853f * 2.3f * u + 1.7f * phase + 0.9f) +
               0.02f * std::sin(6.2831853f * 5.1f * u + 2.9f * phase + 2.1f);
    };
    for (std::uint32_t x = 0; x < 16; ++x) {
        // Coordinates run s0 x 0.5 + 0.5 over clip -1 to 1: 0 to 1 across the target.
        const float u = (static_cast<float>(x) + 0.5f) / 16.0f;
        for (std::uint32_t y = 0; y < 16; ++y) {
            const float v = (static_cast<float>(y) + 0.5f) / 16.0f;
            const float d = std::fabs(v - 0.5f - wave(u, 0.0f));
            // The edge is at a distance of 0.15. Pixels within 0.03 of it on either side are not
            // checked, as rounding or the way the distance is measured may decide them
            // differently.
            if (d < 0.12f) {
                EXPECT_EQ(hard[16 * y + x], 1.0f) << x << "," << y;
            } else if (d > 0.18f) {
                EXPECT_EQ(hard[16 * y + x], 0.0f) << x << "," << y;
            }
        }
    }
    // Without pixel constants nothing is drawn.
    const auto none = band(std::nullopt);
    // The target keeps its zeros, alpha included.
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](float a) { return a == 0.0f; }));
}

} // namespace
