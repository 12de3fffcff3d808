// The effects on Mesa's software driver: effect lists written into a slot as the capture lays
// them out, drawn by the three scene layers and into the self-translucency layer, and read back
// at set pixels against what the draws' words ask for: every stage operation, lighting by the
// point-light grid, the soft fade against the scene depth, the blend modes, the depth the layers
// write, and lists, items and commands the slot cannot hold.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/hooks/texture_objects.h"
#include "graphics/hooks/world_fixture.h"
#include "graphics/orvane/capture/capture_context.h"
#include "graphics/orvane/capture/capture_phases.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/draw_fixture.h"
#include "graphics/orvane/passes/effects.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/point_lights.h"
#include "graphics/orvane/passes/self_translucent.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/textures/textures.h"

namespace EffectsFile {

namespace {

using namespace Orvane;
using Command = SceneRing::DrawIndexedCommand;
using Effects::Item;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
using Test::Cell;
using Test::ExpectNear;
using Test::Rect;
using Test::Scale;
using Test::Vec3;
using Test::Vec4;

constexpr std::uint32_t Width = Test::DrawWidth;
constexpr std::uint32_t Height = Test::DrawHeight;
constexpr vk::Extent2D Size{Width, Height};
constexpr std::uint32_t EffectRoom = 64;
constexpr std::uint32_t VertexBytes = 36;
constexpr std::uint32_t RecordWords = 196;
// Header bytes.
constexpr std::size_t ItemCount = 852;
constexpr std::size_t LayerFlags = 864;
constexpr std::uint32_t AllLayers = 0x70;
// Flags of word 171.
constexpr std::uint32_t Lit = 1u << 5;
constexpr std::uint32_t AlphaTest = 1u << 8;
constexpr std::uint32_t FacingFade = 1u << 9;
constexpr std::uint32_t AlphaToOne = 1u << 10;
constexpr std::uint32_t SoftDepth = 1u << 15;
constexpr std::uint32_t Grey0 = 1u << 28;
// Blend mode 3 adds the premultiplied colour onto a cleared target: the draw's output as it is.
constexpr std::uint32_t Add = 3;

// Vertex layout words, (format << 8) | byte offset.
constexpr std::uint32_t PositionWord = 0x300;
constexpr std::uint32_t NormalWord = 0x10C;
constexpr std::uint32_t TexcoordWord = 0xC10;
constexpr std::uint32_t Texcoord1Word = 0xC14;
constexpr std::uint32_t TangentWord = 0x718;
constexpr std::uint32_t ColorWord = 0x1020;

constexpr Vec3 Base{0.2f, 0.4f, 0.6f};
constexpr Vec4 Background{0.3f, 0.6f, 0.9f, 1.0f};

// An unsigned float of 5 exponent bits, for 0 and values in [2^-14, 2).
std::uint32_t SmallFloat(float v, std::uint32_t mantissa_bits) {
    if (v == 0.0f) {
        return 0;
    }
    int exponent = 0;
    const float m = std::frexp(v, &exponent);
    const auto mantissa = static_cast<std::uint32_t>(
        std::lround((2.0f * m - 1.0f) * static_cast<float>(1u << mantissa_bits)));
    return (static_cast<std::uint32_t>(exponent - 1 + 15) << mantissa_bits) | mantissa;
}

std::uint32_t PackNormal(Vec3 n) {
    return SmallFloat((n[0] + 1) / 2, 6) | (SmallFloat((n[1] + 1) / 2, 6) << 11) |
           (SmallFloat((n[2] + 1) / 2, 5) << 22);
}

// One 784-byte draw record as words.
struct Record : Test::RecordWords<RecordWords> {
    // Stage n: its operation, colour scale, alpha scale and exponent.
    void Stage(std::uint32_t n, std::uint32_t op, float k = 1, float s = 1, float e = 1) {
        w[108 + n] = op;
        F(112 + n, k);
        F(116 + n, s);
        F(120 + n, e);
    }
    void Map(std::uint32_t n, std::uint32_t slot) {
        w[190 + n] = slot;
    }
};

class EffectsTest : public Test::DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        if (!EffectsDetail::Built()) {
            StartEffects();
            ASSERT_TRUE(EffectsDetail::Built()) << Logged();
        }
        glass = memory().CreateImage(vk::Format::eR16G16B16A16Sfloat, Size,
                                     vk::ImageUsageFlagBits::eSampled |
                                         vk::ImageUsageFlagBits::eTransferDst,
                                     vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        ASSERT_TRUE(glass.image);
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto aspect = vk::ImageAspectFlagBits::eColor;
            ImageBarrier(device(), cmd, glass.image, Use::Undefined(), Use::ClearTarget, aspect);
            cmd.clearColorImage(glass.image, L::eTransferDstOptimal,
                                vk::ClearColorValue{Background},
                                vk::ImageSubresourceRange{aspect, 0, 1, 0, 1}, device().dispatch);
            ImageBarrier(device(), cmd, glass.image, Use::ClearTarget,
                         Use::Sampled(S::eFragmentShader), aspect);
        });
        Effects::Resize(depth.view, glass.view);
        Scene::Room effect_room{};
        effect_room[0] = 4;
        effect_room[18] = EffectRoom;
        MakeSlot(effect_room);
        MakeMesh();
        SetHeader(LayerFlags, AllLayers);
        white = Texture(1, 1, {255, 255, 255, 255});
        EffectsDetail::TakeRecorded();
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            static_cast<void>(device().device.waitIdle(device().dispatch));
            memory().DestroyImage(glass);
        }
        DrawTest::TearDown();
    }

    void StartEffects() {
        ASSERT_TRUE(
            Effects::Start(device(), vk::Format::eR16G16B16A16Sfloat, vk::Format::eD32Sfloat));
        // As the game's first thread waits.
        ReportBuilds();
    }

    // Four corners at z 0 (-1 to 1 in x and y) with the normal +z, the tangent +x, the
    // texcoords (0, 1024) (uv 0, 0) and white.
    void MakeMesh() {
        vertices = memory().CreateBuffer(4 * VertexBytes, vk::BufferUsageFlagBits::eStorageBuffer,
                                         Placement::Upload);
        ASSERT_NE(vertices.mapped, nullptr);
        const std::array<std::array<float, 2>, 4> corners{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
        for (std::uint32_t v = 0; v < 4; ++v) {
            SetVertex(v, {corners[v][0], corners[v][1], 0.0f}, {255, 255, 255, 255});
        }
    }

    void SetVertex(std::uint32_t v, Vec3 position, std::array<std::uint8_t, 4> rgba) {
        std::uint8_t* const at = vertices.mapped + VertexBytes * v;
        std::memcpy(at, position.data(), 12);
        const std::uint32_t normal = PackNormal({0, 0, 1});
        std::memcpy(at + 12, &normal, 4);
        const std::array<std::int16_t, 4> texcoords{0, 1024, 0, 1024};
        std::memcpy(at + 16, texcoords.data(), 8);
        const std::array<_Float16, 4> tangent{1, 0, 0, 1};
        std::memcpy(at + 24, tangent.data(), 8);
        std::memcpy(at + 32, rgba.data(), 4);
    }

    // A record that draws the quad onto the rectangle, unlit, in the base colour with alpha 1,
    // its stages passing through with white textures.
    Record Make(const Rect& r) const {
        Record e;
        for (std::uint32_t i = 0; i < 4; ++i) {
            e.F(0 + 5 * i, 1.0f);
            e.F(48 + 5 * i, 1.0f);
        }
        const std::array<float, 16> clip = ::Test::ClipOnto(r);
        for (std::uint32_t i = 0; i < 16; ++i) {
            e.F(80 + i, clip[i]);
        }
        e.F(104, Width);
        e.F(105, Height);
        e.F(106, 1.0f / Width);
        e.F(107, 1.0f / Height);
        for (std::uint32_t n = 0; n < 4; ++n) {
            e.Stage(n, 0);
            e.F(126 + 4 * n, 1.0f);
            e.F(127 + 4 * n, 1.0f);
            e.Map(n, white);
        }
        e.F(140, 1.0f);
        e.F(163, 1.0f);
        e.F(165, 1.0f);
        e.F3(168, Base);
        e.Address(176, vertices.address);
        e.w[182] = VertexBytes;
        e.w[183] = PositionWord;
        e.w[184] = TexcoordWord;
        e.w[185] = Texcoord1Word;
        e.w[186] = NormalWord;
        e.w[187] = TangentWord;
        e.w[188] = ColorWord;
        return e;
    }

    // Writes record i and its one command (record i, the quad's six indices from `first`).
    void Put(std::uint32_t i, const Record& e, std::uint32_t first_index = 0) {
        std::memcpy(slot.mapped + arrays.effect_draws + Effects::RecordBytes * i, e.w.data(),
                    Effects::RecordBytes);
        const Command c{6, 1, first_index, 0, i};
        std::memcpy(slot.mapped + arrays.effect_commands + 20 * i, &c, sizeof(c));
    }

    // The list: `items`, and the header's count of them.
    void List(const std::vector<Item>& items) {
        std::memcpy(slot.mapped + arrays.effect_runs, items.data(), items.size() * sizeof(Item));
        SetHeader(ItemCount, static_cast<std::uint32_t>(items.size()));
    }

    // Records 0 .. n-1 of one mode and layer, each an item of its own command.
    void ListEach(std::uint32_t n, std::uint32_t layer = 5, std::uint32_t mode = Add,
                  std::uint32_t state = 0) {
        std::vector<Item> items;
        for (std::uint32_t i = 0; i < n; ++i) {
            items.push_back({layer, mode, state, 0, i, 1});
        }
        List(items);
    }

    // One scene layer (4, 5 or 6) of the slot's list.
    Picture Layer(std::uint32_t layer, Vec4 clear = {0, 0, 0, 1}, float depth_value = 0.0f) {
        const std::uint64_t host = Host();
        if (layer == 4) {
            return Frame(
                [&](vk::CommandBuffer cmd) {
                    Effects::RecordBackground(cmd, header, host, slot.address, slot.buffer, 0,
                                              slot_size, color.view, depth.image, depth.view, Size);
                },
                clear, depth_value, L::eDepthAttachmentOptimal);
        }
        return Frame(
            [&](vk::CommandBuffer cmd) {
                if (layer == 5) {
                    Effects::RecordForeground(cmd, header, host, slot.address, slot.buffer, 0,
                                              slot_size, color.view, depth.view, Size);
                } else {
                    Effects::RecordTopmost(cmd, header, host, slot.address, slot.buffer, 0,
                                           slot_size, color.view, depth.view, Size);
                }
            },
            clear, depth_value);
    }

    Image glass{};
    std::uint32_t white = 0;
};

Vec3 Clamp(Vec3 v) {
    return {std::clamp(v[0], 0.0f, 1.0f), std::clamp(v[1], 0.0f, 1.0f),
            std::clamp(v[2], 0.0f, 1.0f)};
}

double Clamp(double v) {
    return std::clamp(v, 0.0, 1.0);
}

Vec3 Mul(Vec3 a, Vec3 b) {
    return {a[0] * b[0], a[1] * b[1], a[2] * b[2]};
}

Vec3 Plus(Vec3 a, Vec3 b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

double Luma(Vec3 c) {
    return 0.265067994594574 * c[0] + 0.6702342629432678 * c[1] + 0.06409157067537308 * c[2];
}

TEST_F(EffectsTest, EveryStageOperationCombinesItsTexelAsItsWordsSay) {
    // The texel (128, 64, 255, 128): every operation's colour and alpha are known from it and
    // the base colour; the output is their product, premultiplied.
    const std::array<std::uint8_t, 4> bytes{128, 64, 255, 128};
    const std::uint32_t tex = Texture(1, 1, {bytes[0], bytes[1], bytes[2], bytes[3]});
    const Vec3 T{bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f};
    const float Ta = bytes[3] / 255.0f;
    const Vec3 C = Base;
    const double lum = Luma(T);
    const double a = Ta;
    struct Case {
        const char* what;
        std::uint32_t op;
        float k, s, e;
        Vec3 colour;
        double alpha;
        std::uint32_t flags = 0;
    };
    const Vec3 mixed = Plus(Scale(C, 1 - a), Scale(T, a));
    const Vec3 squared = Mul(T, T);
    const std::vector<Case> cases{
        {"0 passes through", 0, 1, 1, 1, C, 1},
        {"1 mixes by alpha", 1, 1, 1, 1, mixed, (1 - a) + a * a},
        {"2 adds", 2, 1, 1, 1, Plus(C, T), 1 + a},
        {"3 multiplies", 3, 1, 1, 1, Mul(C, T), a},
        {"4 replaces", 4, 1, 1, 1, T, a},
        {"5 mixes the colour", 5, 1, 1, 1, mixed, 1},
        {"6 adds the colour", 6, 1, 1, 1, Plus(C, T), 1},
        {"7 multiplies the colour", 7, 1, 1, 1, Mul(C, T), 1},
        {"8 replaces the colour", 8, 1, 1, 1, T, 1},
        {"9 the alpha by luma", 9, 1, 1, 1, C, lum * lum - lum + 1},
        {"10 adds luma", 10, 1, 1, 1, C, 1 + lum},
        {"11 multiplies by luma", 11, 1, 1, 1, C, lum},
        {"12 the alpha is luma", 12, 1, 1, 1, C, lum},
        {"13 moves depth only", 13, 1, 1, 1, C, 1},
        {"14 offsets the next stage only", 14, 1, 1, 1, C, 1},
        {"15 bends the normal only", 15, 1, 1, 1, C, 1},
        {"16 the background", 16, 1, 1, 1, {Background[0], Background[1], Background[2]}, 1},
        {"17 the light factor only", 17, 1, 1, 1, C, 1},
        {"18 moves the texcoords only", 18, 1, 1, 1, C, 1},
        {"19 keeps what is above the texel", 19, 1, 1, 1, C, 1},
        {"21 passes through", 21, 1, 1, 1, C, 1},
        {"all ones passes through", 0xFFFFFFFFu, 1, 1, 1, C, 1},
        {"scale, alpha scale and exponent", 4, 2, 0.5, 2, Scale(squared, 2), 0.5 * a},
        {"red as grey", 8, 1, 1, 1, {T[0], T[0], T[0]}, 1, Grey0},
        {"alpha to one at the reference", 3, 1, 1, 1, Mul(C, T), 1, AlphaToOne},
        {"the facing fade", 0, 1, 1, 1, C, 0.5 * 0.5 * (3 - 2 * 0.5), FacingFade},
    };
    ASSERT_LE(cases.size(), EffectRoom);
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Record e = Make(Cell(i));
        e.Stage(0, c.op, c.k, c.s, c.e);
        e.Map(0, tex);
        e.w[171] = c.flags;
        // The view normal's z is 1: the fade's edges put it half way.
        e.F(142, 0.0f);
        e.F(143, 2.0f);
        e.F(141, 0.25f);
        Put(i, e);
    }
    ListEach(static_cast<std::uint32_t>(cases.size()));
    const Picture picture = Layer(5);
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ExpectNear(picture.AtCell(i), Scale(Clamp(c.colour), Clamp(c.alpha)), c.what);
    }
    const auto recorded = EffectsDetail::TakeRecorded();
    EXPECT_EQ(recorded.layers, 1u);
    EXPECT_EQ(recorded.draws, cases.size());
}

TEST_F(EffectsTest, AnOffsetLastsOneStageAndMovedTexcoordsTheRest) {
    // Rows top first: red, green; blue, yellow. The stage before moves the coordinate to
    // (0.25, -0.25), the middle of blue; unmoved, (0, 0) falls between all four.
    const std::uint32_t four =
        Texture(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255});
    const std::uint32_t full = Texture(1, 1, {255, 255, 255, 255});
    const Vec3 blue{0, 0, 1};
    const Vec3 between{0.5f, 0.5f, 0.25f};
    struct Case {
        const char* what;
        std::array<std::uint32_t, 3> ops;
        Vec3 colour;
    };
    const std::vector<Case> cases{
        {"an offset for the next stage", {14, 8, 0}, blue},
        {"an offset the stage after the next does not see", {14, 0, 8}, between},
        {"moved texcoords", {18, 0, 8}, blue},
        {"unmoved", {0, 8, 0}, between},
    };
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        Record e = Make(Cell(i));
        // 2 x 0.625 x 1 - 1 = 0.25 in both axes.
        e.Stage(0, cases[i].ops[0], 0.625f);
        e.Map(0, full);
        for (std::uint32_t n = 1; n < 3; ++n) {
            e.Stage(n, cases[i].ops[n]);
            e.Map(n, four);
        }
        Put(i, e);
    }
    // A stage's own offset and scale: (0.75, 0.25), the middle of green.
    Record shifted = Make(Cell(4));
    shifted.Stage(0, 8);
    shifted.Map(0, four);
    shifted.F(124, 0.75f);
    shifted.F(125, -0.25f);
    Put(4, shifted);
    ListEach(5);
    const Picture picture = Layer(5);
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        ExpectNear(picture.AtCell(i), cases[i].colour, cases[i].what);
    }
    ExpectNear(picture.AtCell(4), {0, 1, 0}, "the stage's offset");
}

TEST_F(EffectsTest, DiscardsAlphaTestsAndBands) {
    const std::uint32_t tex = Texture(1, 1, {128, 64, 255, 128});
    const Vec3 T{128 / 255.0f, 64 / 255.0f, 1.0f};
    const double l = Luma(T);
    const Vec3 band1{1, 0, 0};
    const Vec3 band2{0, 1, 0};
    struct Case {
        const char* what;
        std::uint32_t op;
        float k, s;
        std::uint32_t flags;
        Vec3 colour;
        double alpha;
    };
    const std::vector<Case> cases{
        {"above the texel's red", 19, 1, 1, 0, Base, 1},
        {"not above it", 19, 1, 0.25f, 0, Base, 0},
        {"band 1", 20, 1, 1, 0, band1, l},
        {"band 2", 20, 2, 1, 0, band2, 2 * l},
        {"past both bands", 20, 3, 1, 0, Base, 1},
        {"above the alpha reference", 3, 1, 1, AlphaTest, Mul(Base, T), 128 / 255.0},
        {"at or below it", 3, 1, 0.5f, AlphaTest, Base, 0},
    };
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Record e = Make(Cell(i));
        e.Stage(0, c.op, c.k, c.s);
        e.Map(0, tex);
        e.w[171] = c.flags;
        // Band 1 from 0 to 0.5, band 2 from 0.5 to 1; the alpha reference 0.3.
        e.F(141, c.op == 20 ? 0.0f : 0.3f);
        e.F(152, 0.0f);
        e.F(154, 0.5f);
        e.F(153, 0.5f);
        e.F(155, 0.5f);
        e.F3(144, band1);
        e.F3(148, band2);
        Put(i, e);
    }
    ListEach(static_cast<std::uint32_t>(cases.size()));
    const Picture picture = Layer(5);
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ExpectNear(picture.AtCell(i), Scale(Clamp(c.colour), Clamp(c.alpha)), c.what);
    }
}

TEST_F(EffectsTest, LightsTheColourByTheSunAndTheGridsLists) {
    const std::uint32_t tex = Texture(1, 1, {128, 64, 255, 128});
    const std::uint32_t bend = Texture(1, 1, {255, 128, 128, 255});
    const Vec3 sun{1.0f, 0.5f, 0.25f};
    const float X = 128 / 255.0f;
    // The normal map's normal, as the bending stage makes it from (255, 128, 128).
    const double mx = 1.0, my = 128 / 255.0 * 2 - 1, mz = my;
    const double m_length = std::sqrt(mx * mx + my * my + mz * mz);
    const double bent = mx / m_length;
    struct Case {
        const char* what;
        Vec3 toward;
        float wrap;
        std::uint32_t op;
        std::uint32_t map;
        Vec3 colour;
    };
    const std::vector<Case> cases{
        {"lit from behind the light's travel", {0, 0, -1}, 0, 0, 0, Mul(Base, sun)},
        {"facing along it", {0, 0, 1}, 0, 0, 0, {0, 0, 0}},
        {"the light factor of a stage", {0, 0, 1}, 0, 17, tex, Scale(Mul(Base, sun), X * X)},
        {"half wrapped, across", {1, 0, 0}, 1, 0, 0, Scale(Mul(Base, sun), 0.25)},
        {"across, unbent", {-1, 0, 0}, 0, 0, 0, {0, 0, 0}},
        {"across, bent by a normal map",
         {-1, 0, 0},
         0,
         15,
         bend,
         Scale(Mul(Base, sun), bent * bent)},
    };
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Record e = Make(Cell(i));
        e.w[171] = Lit;
        e.F3(157, sun);
        e.F3(160, c.toward);
        e.F(173, c.wrap);
        e.Stage(0, c.op);
        e.Map(0, c.map != 0 ? c.map : white);
        Put(i, e);
    }
    // Banding by 4 levels of the lit luma.
    const std::uint32_t banded = static_cast<std::uint32_t>(cases.size());
    Record e = Make(Cell(banded));
    e.w[171] = Lit;
    e.F3(157, sun);
    e.F3(160, {0, 0, -1});
    e.F(166, 4.0f);
    Put(banded, e);
    ListEach(banded + 1);
    const Picture picture = Layer(5);
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        ExpectNear(picture.AtCell(i), cases[i].colour, cases[i].what);
    }
    const double y = 0.299 * Base[0] + 0.587 * Base[1] + 0.114 * Base[2];
    const double yq = std::floor(4 * y) / 4;
    const double cb = -0.16874 * Base[0] - 0.33126 * Base[1] + 0.5 * Base[2];
    const double cr = 0.5 * Base[0] - 0.41869 * Base[1] - 0.08131 * Base[2];
    const Vec3 bands{float(Clamp(yq + 1.402 * cr)), float(Clamp(yq - 0.34414 * cb - 0.71414 * cr)),
                     float(Clamp(yq + 1.772 * cb))};
    ExpectNear(picture.AtCell(banded), Mul(sun, bands), "banded");
}

TEST_F(EffectsTest, PointLightListsEndAtTheMarkOrAtTheirLength) {
    // Three lights far along the normal, fully in range: each adds its colour and 1 to the
    // light amount, which starts at 1 with no sunlight; white is drawn as amount x colour.
    const std::array<Vec3, 3> colours{Vec3{0.25f, 0, 0}, Vec3{0, 0.25f, 0}, Vec3{0, 0, 0.25f}};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const ::Test::PointLight light{{0, 0, 1000}, 1e7f, colours[i], 1e6f, 1.0f, 0.0f, {}};
        std::memcpy(slot.mapped + Scene::PointLights + 48 * i, &light, sizeof(light));
    }
    constexpr std::uint32_t End = 0xFFFFFFFFu;
    const std::uint32_t full = 48;
    struct Case {
        const char* what;
        std::vector<std::uint32_t> list;
        std::uint32_t most;
        Vec3 colour;
    };
    const std::vector<Case> cases{
        {"two lights to the mark", {0, 1, End}, 8, {0.75f, 0.75f, 0}},
        {"the first of three", {0, 1, 2, End}, 1, {0.5f, 0, 0}},
        {"a whole cell of 48, no more",
         std::vector<std::uint32_t>(full, 0),
         100,
         {49 * 12.0f, 0, 0}},
        {"47 of them", std::vector<std::uint32_t>(full, 0), 47, {48 * 11.75f, 0, 0}},
        {"an empty list", {End}, 8, {0, 0, 0}},
        {"none taken", {2, End}, 0, {0, 0, 0}},
    };
    std::vector<std::uint32_t> grid(PointLightsDetail::GridBytes / 4, End);
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        Record e = Make(Cell(i));
        e.w[171] = Lit;
        e.F3(168, {1, 1, 1});
        // Everything wraps: the sun adds 1 without colour, every light its whole colour.
        e.F(173, 2.0f);
        e.F3(160, {0, 0, 1});
        e.w[172] = cases[i].most;
        Put(i, e);
        const Rect r = Cell(i);
        const auto column = static_cast<std::uint32_t>(60.0 * (r.x0 + 2.5) / Width);
        const auto row = static_cast<std::uint32_t>(36.0 * (r.y0 + 2.5) / Height);
        const std::uint32_t cell = column + 60 * row;
        std::copy(cases[i].list.begin(), cases[i].list.end(), grid.begin() + 48 * cell);
        // The next cell's list, which a 49th entry would reach.
        grid[48 * (cell + 1)] = 1;
        grid[48 * (cell + 1) + 1] = End;
    }
    WriteLightGrid(grid);
    ListEach(static_cast<std::uint32_t>(cases.size()));
    const Picture picture = Layer(5);
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        ExpectNear(picture.AtCell(i), cases[i].colour, cases[i].what);
    }
}

TEST_F(EffectsTest, SoftDepthFadesNearTheSceneAndDiscardsBehindIt) {
    // Linear depth 1 / (0.5 + d) for a stored depth d; the scene at 0.4 lies at 1 / 0.9.
    constexpr float Scene = 0.4f;
    constexpr float Distance = 0.2f;
    const auto linear = [](double d) { return 1.0 / (0.5 + d); };
    const struct {
        const char* what;
        float depth;
        double alpha;
    } cases[] = {
        {"close in front fades", 0.5f, (linear(Scene) - linear(0.5)) / Distance},
        {"closer fades more", 0.45f, (linear(Scene) - linear(0.45)) / Distance},
        {"farther than the distance in front", 0.7f, 1.0},
        {"at the scene's depth", Scene, 0.0},
        {"behind it", 0.35f, 0.0},
    };
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        Record e = Make(Cell(i, cases[i].depth));
        e.w[171] = SoftDepth;
        e.F(164, -0.5f);
        e.F(165, 1.0f);
        e.F(147, Distance);
        Put(i, e);
    }
    ListEach(static_cast<std::uint32_t>(std::size(cases)));
    const Picture picture = Layer(5, {0, 0, 0, 1}, Scene);
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        ExpectNear(picture.AtCell(i), Scale(Base, cases[i].alpha), cases[i].what);
    }
}

TEST_F(EffectsTest, EachModeBlendsAsTheGamesTable) {
    // Half the base colour at alpha 0.5 over (0.5, 0.25, 0.75) with alpha 1.
    const Vec4 under{0.5f, 0.25f, 0.75f, 1.0f};
    const Vec3 d{under[0], under[1], under[2]};
    const Vec3 src = Scale(Base, 0.5);
    const double sa = 0.5;
    const auto mix = [](Vec3 a, Vec3 fa, Vec3 b, Vec3 fb, double sign) {
        Vec3 out;
        for (std::size_t i = 0; i < 3; ++i) {
            out[i] = float(a[i] * fa[i] + sign * b[i] * fb[i]);
        }
        return out;
    };
    const Vec3 one{1, 1, 1};
    const Vec3 keep = Scale(one, 1 - sa);
    const Vec3 expected[] = {
        mix(src, one, d, keep, 1), mix(src, d, d, one, 1),
        mix(d, one, src, one, -1), mix(src, one, d, one, 1),
        mix(src, one, d, keep, 1), mix(src, d, d, one, 1),
        mix(d, one, src, one, -1), mix(src, Plus(one, Scale(d, -1)), d, keep, 1),
    };
    std::vector<Item> items;
    for (std::uint32_t mode = 0; mode < 8; ++mode) {
        Record e = Make(Cell(mode));
        e.F(163, 0.5f);
        Put(mode, e);
        items.push_back({5, mode, 0, 0, mode, 1});
    }
    List(items);
    const Picture picture = Layer(5, under);
    for (std::uint32_t mode = 0; mode < 8; ++mode) {
        const Vec4 got = picture.AtCell(mode);
        ExpectNear(got, expected[mode], "mode " + std::to_string(mode));
        // The scene layers keep the scene's alpha.
        EXPECT_FLOAT_EQ(got[3], 1.0f) << mode;
    }
    // The table the character glass shares.
    for (std::uint32_t mode = 0; mode < 8; ++mode) {
        const auto state = Effects::BlendState(mode);
        EXPECT_TRUE(state.blendEnable);
        EXPECT_EQ(state.colorWriteMask,
                  vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                      vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA);
    }
    EXPECT_EQ(Effects::BlendState(7).srcColorBlendFactor, vk::BlendFactor::eOneMinusDstColor);
    EXPECT_EQ(Effects::BlendState(6).alphaBlendOp, vk::BlendOp::eReverseSubtract);
}

TEST_F(EffectsTest, EachSceneLayerDrawsItsOwnItemsWhenItsFlagIsSet) {
    // Items of layers 0 to 6; the topmost clears the scene's alpha where it draws.
    std::vector<Item> items;
    for (std::uint32_t layer = 0; layer < 7; ++layer) {
        Put(layer, Make(Cell(layer)));
        items.push_back({layer, Add, 0, 0, layer, 1});
    }
    List(items);
    for (std::uint32_t layer = 4; layer < 7; ++layer) {
        SCOPED_TRACE(layer);
        const Picture picture = Layer(layer);
        for (std::uint32_t i = 0; i < 7; ++i) {
            const Vec4 got = picture.AtCell(i);
            ExpectNear(got, i == layer ? Base : Vec3{0, 0, 0}, "item " + std::to_string(i));
            EXPECT_FLOAT_EQ(got[3], i == layer && layer == 6 ? 0.0f : 1.0f) << i;
        }
        EXPECT_EQ(EffectsDetail::TakeRecorded().draws, 1u);
        // Without its flag a layer records nothing.
        SetHeader(LayerFlags, AllLayers & ~(1u << layer));
        const Picture unflagged = Layer(layer);
        ExpectNear(unflagged.AtCell(layer), {0, 0, 0}, "unflagged");
        EXPECT_EQ(EffectsDetail::TakeRecorded().layers, 0u);
        SetHeader(LayerFlags, AllLayers);
        EXPECT_EQ(Effects::HasForeground(header), true);
    }
    SetHeader(LayerFlags, 0);
    EXPECT_FALSE(Effects::HasForeground(header));
}

TEST_F(EffectsTest, StatesCullAndTestButTheSceneLayersNeverWriteDepth) {
    // The scene depth at 0.6: quads at 0.5 lie behind it, at 0.7 in front.
    struct Case {
        const char* what;
        std::uint32_t state;
        float depth;
        std::uint32_t first_index;
        bool drawn;
    };
    const std::vector<Case> cases{
        {"untested behind", 0, 0.5f, 0, true},
        {"tested behind", 2, 0.5f, 0, false},
        {"tested in front, writing", 6, 0.7f, 0, true},
        {"turned away, not culled", 0, 0.5f, 6, true},
        {"turned away, culled", 1, 0.5f, 6, false},
        {"facing, culled", 7, 0.7f, 0, true},
    };
    std::vector<Item> items;
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        Put(i, Make(Cell(i, cases[i].depth)), cases[i].first_index);
        items.push_back({5, Add, cases[i].state, 0, i, 1});
    }
    List(items);
    const Picture picture = Layer(5, {0, 0, 0, 1}, 0.6f);
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        ExpectNear(picture.AtCell(i), cases[i].drawn ? Base : Vec3{0, 0, 0}, cases[i].what);
        const Rect r = Cell(i);
        EXPECT_FLOAT_EQ(picture.DepthAt(r.x0 + 2, r.y0 + 2), 0.6f) << cases[i].what;
    }
}

TEST_F(EffectsTest, TheSelfTranslucencyLayerDrawsLayersZeroAndOneWritingDepth) {
    ASSERT_TRUE(SelfTranslucent::Start(device(), memory()));
    ASSERT_TRUE(SelfTranslucent::Resize(Size));
    // A group command of no indices makes the layer draw.
    const Command nothing{0, 1, 0, 0, 0};
    std::memcpy(slot.mapped + arrays.draw_commands, &nothing, sizeof(nothing));
    header.world_list_lengths[11] = 1;
    const std::uint32_t full = Texture(1, 1, {255, 255, 255, 255});
    struct Case {
        const char* what;
        std::uint32_t layer;
        std::uint32_t state;
        bool drawn;
        float depth;
    };
    const std::vector<Case> cases{
        {"layer 0 writing", 0, 6, true, 0.5f},
        {"layer 1 tested only", 1, 2, true, 0.0f},
        {"layer 0 untested", 0, 4, true, 0.0f},
        {"layer 2", 2, 6, false, 0.0f},
        {"layer 4", 4, 6, false, 0.0f},
        {"layer 0 writing an offset depth", 0, 6, true, 0.4f},
    };
    std::vector<Item> items;
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        Record e = Make(Cell(i));
        if (i + 1 == cases.size()) {
            // 1 - 0.5 x 1: the depth moves 0.2 x 0.5 back.
            e.Stage(0, 13, 0.5f);
            e.Map(0, full);
            e.F(151, 0.2f);
        }
        Put(i, e);
        items.push_back({cases[i].layer, Add, cases[i].state, 0, i, 1});
    }
    List(items);
    const auto layer_frame = [&] {
        return SelfTranslucentFrame([&](vk::CommandBuffer cmd) {
            // The effects' soft depth reads the scene depth, read-only since the last frame.
            ImageBarrier(device(), cmd, depth.image, Use::Undefined(),
                         Use::DepthRead(S::eFragmentShader, A::eShaderSampledRead),
                         vk::ImageAspectFlagBits::eDepth);
            SelfTranslucent::Record(cmd, header, Host(), slot.address, slot.buffer, 0, slot_size);
        });
    };
    // Right after a resize the scene depth is in no layout yet: no effect reads it before a
    // drawn frame has put it in one.
    const LayerImages first = layer_frame();
    EXPECT_EQ(first.color[4 * ::Test::Middle(0)], 0);
    EXPECT_EQ(EffectsDetail::TakeRecorded().draws, 0u);
    Layer(5);
    const LayerImages layer = layer_frame();
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(layer.color[4 * ::Test::Middle(i)], c.drawn ? 51 : 0) << c.what;
        EXPECT_NEAR(layer.depth[::Test::Middle(i)], c.depth, 1e-6) << c.what;
    }
    const auto others = SelfTranslucentDetail::TakeRecorded().others;
    ASSERT_FALSE(others.empty());
    EXPECT_EQ(std::string(others[0]), "effects");
}

TEST_F(EffectsTest, NothingIsDrawnWithoutVerticesCommandsOrItems) {
    Record none = Make(Cell(0));
    none.w[176] = none.w[177] = 0;
    Put(0, none);
    Put(1, Make(Cell(1)));
    Put(2, Make(Cell(2)));
    // An item of no commands binds its state and draws nothing; one of layer 4 is not the
    // foreground's.
    List({{5, Add, 0, 0, 0, 1}, {5, Add, 0, 0, 1, 0}, {4, Add, 0, 0, 2, 1}});
    Picture picture = Layer(5);
    for (std::uint32_t i = 0; i < 3; ++i) {
        ExpectNear(picture.AtCell(i), {0, 0, 0}, "item " + std::to_string(i));
    }
    auto recorded = EffectsDetail::TakeRecorded();
    EXPECT_EQ(recorded.items, 2u);
    EXPECT_EQ(recorded.draws, 1u);
    // A frame without effects.
    List({});
    picture = Layer(5);
    ExpectNear(picture.AtCell(2), {0, 0, 0}, "no items");
    recorded = EffectsDetail::TakeRecorded();
    EXPECT_EQ(recorded.layers, 1u);
    EXPECT_EQ(recorded.items, 0u);
}

TEST_F(EffectsTest, ListsItemsAndCommandsPastTheirRoomAreSkippedAndCounted) {
    for (std::uint32_t i = 0; i < 8; ++i) {
        Put(i, Make(Cell(i)));
    }
    // Command 6 names a record past the room; command 7 two records, the last of them past it.
    const Command past{6, 1, 0, 0, EffectRoom};
    std::memcpy(slot.mapped + arrays.effect_commands + 20 * 6, &past, sizeof(past));
    const Command two{6, 2, 0, 0, EffectRoom - 1};
    std::memcpy(slot.mapped + arrays.effect_commands + 20 * 7, &two, sizeof(two));
    List({
        {5, Add, 0, 0, 0, 1},
        {5, 8, 0, 0, 1, 1},
        {5, Add, 8, 0, 2, 1},
        {5, Add, 0, 0, EffectRoom, 1},
        {5, Add, 0, 0, 3, 0xFFFFFFFFu},
        {5, Add, 0, 0, 4, EffectRoom - 4},
    });
    Picture picture = Layer(5);
    const std::array<bool, 8> drawn{true, false, false, false, true, true, false, false};
    for (std::uint32_t i = 0; i < drawn.size(); ++i) {
        ExpectNear(picture.AtCell(i), drawn[i] ? Base : Vec3{0, 0, 0}, "cell " + std::to_string(i));
    }
    auto recorded = EffectsDetail::TakeRecorded();
    EXPECT_EQ(recorded.items_skipped, 4u);
    EXPECT_EQ(recorded.commands_skipped, 2u);
    // Item 5's commands past the two bad ones are empty: drawn, with nothing to draw.
    EXPECT_EQ(recorded.draws, 1u + (EffectRoom - 4) - 2);

    // More items than the room, or a room the slot cannot hold: nothing is read or drawn.
    SetHeader(ItemCount, EffectRoom + 1);
    picture = Layer(5);
    ExpectNear(picture.AtCell(0), {0, 0, 0}, "past the room");
    SetHeader(ItemCount, 1);
    const std::uint64_t whole = slot_size;
    slot_size = whole - 1;
    picture = Layer(5);
    ExpectNear(picture.AtCell(0), {0, 0, 0}, "past the slot");
    slot_size = whole;
    recorded = EffectsDetail::TakeRecorded();
    EXPECT_EQ(recorded.lists_refused, 2u);
    EXPECT_EQ(recorded.draws, 0u);
    picture = Layer(5);
    ExpectNear(picture.AtCell(0), Base, "back in the room");
    const std::string logged = Logged();
    for (const char* line :
         {"lists 65 effects", "outside the tables", "records from 64 with room for 64"}) {
        const auto found = logged.find(line);
        ASSERT_NE(found, std::string::npos) << line << "\n" << logged;
        EXPECT_EQ(logged.find(line, found + 1), std::string::npos) << line;
    }
}

TEST_F(EffectsTest, VerticesAreSkinnedTurnedAndDisplaced) {
    // Each quad's four pixels wide from column 4 x cell; a unit of the mesh is two columns.
    // Bone 1 moves the quad four units (eight columns) right.
    MakeSkin();
    Record skinned = Make(Cell(0));
    skinned.Address(178, skin.address);
    skinned.Address(180, skin.address + SkinRows);
    skinned.w[182] = VertexBytes | (2u << 16);
    Put(0, skinned);

    // View-aligned: the world's translation through the view, two units right; the record's
    // own matrices, left empty, unused.
    // The record's placement as the projection, an identity view, and no matrices of its own.
    const auto projected = [&](std::uint32_t cell) {
        Record e = Make(Cell(cell));
        for (std::uint32_t i = 0; i < 16; ++i) {
            e.w[64 + i] = e.w[80 + i];
            e.w[48 + i] = e.w[80 + i] = 0;
            e.F(16 + i, i % 5 == 0 ? 1.0f : 0.0f);
        }
        return e;
    };
    Record aligned = projected(16);
    aligned.F(12, 2.0f);
    aligned.w[102] = 1u << 6;
    Put(1, aligned);

    // About the axis +z with a world twice as wide: the quad is eight columns wide.
    Record billboard = projected(32);
    billboard.F(0, 2.0f);
    billboard.F3(40, {0, 0, 3});
    billboard.w[102] = 1u << 13;
    Put(2, billboard);

    // Displaced along +z by 0.25 of white: the depth moves from 0.5 to 0.75, in front of the
    // scene's 0.6; undisplaced, it stays behind.
    Record displaced = Make(Cell(48));
    displaced.F(90, -2.0f);
    displaced.w[102] = 1u << 14;
    displaced.w[189] = white;
    displaced.F(101, 0.25f);
    Put(3, displaced);
    Record flat = Make(Cell(52));
    flat.F(90, -2.0f);
    flat.w[189] = white;
    flat.F(101, 0.25f);
    Put(4, flat);

    List({{5, Add, 0, 1, 0, 1}, {5, Add, 0, 0, 1, 2}, {5, Add, 2, 0, 3, 2}});
    const Picture picture = Layer(5, {0, 0, 0, 1}, 0.6f);
    const auto drawn = [&](std::uint32_t x, std::uint32_t y) { return picture.At(x, y)[0] > 0.1f; };
    // Skinned: columns 8 to 11 of row 2.
    EXPECT_FALSE(drawn(2, 2));
    EXPECT_TRUE(drawn(8, 2));
    EXPECT_TRUE(drawn(11, 2));
    EXPECT_FALSE(drawn(12, 2));
    // View-aligned: columns 4 to 7 of row 6.
    EXPECT_FALSE(drawn(2, 6));
    EXPECT_TRUE(drawn(4, 6));
    EXPECT_TRUE(drawn(7, 6));
    EXPECT_FALSE(drawn(8, 6));
    // The billboard: columns -2 to 5 of row 10.
    EXPECT_TRUE(drawn(0, 10));
    EXPECT_TRUE(drawn(5, 10));
    EXPECT_FALSE(drawn(6, 10));
    // Displaced in front of the scene, and the same left behind it.
    EXPECT_TRUE(drawn(2, 14));
    EXPECT_FALSE(drawn(18, 14));
}

// The capture's records of the game's sorted effect items, drawn by the pass: the mesh's layout
// words place the normal that lights the quad, the entry's first texture is the displacement
// map and the next four are the stages' colour maps.
TEST_F(EffectsTest, TheCapturesRecordsDrawWithTheirMeshsNormalAndTheirEntrysMaps) {
    const std::array<std::array<std::uint8_t, 4>, 5> colours{{{255, 255, 255, 255},
                                                              {0, 255, 0, 255},
                                                              {0, 0, 255, 255},
                                                              {0, 128, 255, 255},
                                                              {0, 255, 128, 255}}};
    std::array<std::uint32_t, 5> images{};
    for (std::size_t t = 0; t < images.size(); ++t) {
        images[t] = Texture(1, 1, {colours[t].begin(), colours[t].end()});
    }
    const TextureTest::Indices indices{false};
    std::array<TextureTest::Object, 5> maps{};
    for (std::size_t t = 0; t < maps.size(); ++t) {
        indices[maps[t].Address()] = images[t];
    }

    // The quad of the fixture as the mesh cache holds it: positions, the packed normal, both
    // texcoords, the tangent and the colour at the offsets its layout words name.
    WorldTest::CachedMesh mesh;
    mesh.Layout(VertexBytes, 4);
    mesh.record->vertices = vertices.address;
    mesh.record->first_index = 0;
    mesh.record->index_count = 6;
    mesh.record->position = PositionWord;
    mesh.record->lowest_semantic = TexcoordWord;
    mesh.record->next_semantic = Texcoord1Word;
    mesh.record->format20 = 0x140C;
    mesh.record->format7 = TangentWord;
    mesh.record->format7_10_16 = ColorWord;
    WorldTest::Object part(128);
    part.Put<std::uint16_t>(30, 1);
    part.Put<std::uint32_t>(68, 6);

    const Vec3 sun{1.0f, 0.5f, 0.25f};
    std::vector<Record> records;
    // Cells 0 to 3: stage n alone replaces the colour by its map's texel.
    for (std::uint32_t n = 0; n < 4; ++n) {
        Record e = Make(Cell(n));
        e.Stage(n, 8);
        records.push_back(e);
    }
    // Cell 4: lit from behind the sun's travel, fully where the normal is +z.
    Record lit = Make(Cell(4));
    lit.w[171] = Lit;
    lit.F3(157, sun);
    lit.F3(160, {0, 0, -1});
    records.push_back(lit);
    // Cell 48: moved in front of the scene's depth by the displacement map's red, tested.
    Record displaced = Make(Cell(48));
    displaced.F(90, -2.0f);
    displaced.w[102] = 1u << 14;
    displaced.F(101, 0.25f);
    records.push_back(displaced);

    // Each record an entry of its own in list 5: its block holds the record's first 416 bytes,
    // its constants the next 288; the last one tests depth.
    WorldTest::Object entries(256 * records.size());
    std::vector<WorldTest::Object> blocks;
    std::vector<WorldTest::Object> constants;
    std::vector<std::uint8_t> items(12 * records.size(), 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
        blocks.emplace_back(416);
        constants.emplace_back(288);
        std::memcpy(blocks[i].bytes.data(), records[i].w.data(), 416);
        std::memcpy(constants[i].bytes.data(), records[i].w.data() + 104, 288);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::size_t e = 256 * i;
        entries.Put<std::uint64_t>(e + 8, part.Address());
        entries.Put<std::uint64_t>(e + 16, mesh.Address() - 296);
        entries.Put<std::uint64_t>(e + 32, mesh.Address() + 392);
        for (std::size_t t = 0; t < maps.size(); ++t) {
            entries.Put<std::uint64_t>(e + 48 + 8 * t, maps[t].Address());
        }
        entries.Put<std::uint64_t>(e + 88, blocks[i].Address());
        entries.Put<std::uint64_t>(e + 96, constants[i].Address());
        entries.Put<std::uint8_t>(e + 104, Add);
        entries.Put<std::uint8_t>(e + 106, i + 1 == records.size() ? std::uint8_t{2 << 5} : 0);
        // Items in the order of their first key.
        WorldTest::PutAt<std::uint32_t>(items, 12 * i,
                                        0x68000000u | static_cast<std::uint32_t>(4 * i));
        WorldTest::PutAt<std::uint16_t>(items, 12 * i + 6, static_cast<std::uint16_t>(i));
    }
    WorldTest::Object frame_graph(4400);
    frame_graph.Put<std::uint32_t>(Capture::FrameGraph::TableBytes, 68 * 1000);
    frame_graph.Put<std::uint64_t>(Capture::FrameGraph::Entries, entries.Address());
    frame_graph.Put<std::uint64_t>(3416 + 32 * 5, WorldTest::Address(items.data()));
    frame_graph.Put<std::uint64_t>(3424 + 32 * 5, WorldTest::Address(items.data() + items.size()));

    Capture::Context context{};
    context.room = room;
    context.header.room = room;
    context.frame = 1;
    context.arrays = arrays;
    context.base = slot.mapped;
    context.device = slot.address;
    context.frameGraph = frame_graph.Address();
    Capture::ScratchLists lists;
    Capture::SizeLists(lists, room);
    context.lists = &lists;
    Capture::CaptureEffectDraws(context);
    Capture::CopyEarlyLists(context);
    const auto field = [&](std::size_t at) {
        return WorldTest::At<std::uint32_t>(&context.header, at);
    };
    ASSERT_EQ(field(848), records.size());
    ASSERT_EQ(field(ItemCount), 2u) << "the untested records, then the tested one";
    SetHeader(ItemCount, field(ItemCount));
    SetHeader(LayerFlags, field(LayerFlags));

    const Picture picture = Layer(5, {0, 0, 0, 1}, 0.6f);
    for (std::uint32_t n = 0; n < 4; ++n) {
        const auto& c = colours[n + 1];
        ExpectNear(picture.AtCell(n), Vec3{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f},
                   "stage " + std::to_string(n));
    }
    ExpectNear(picture.AtCell(4), Mul(Base, sun), "lit by the mesh's normal");
    ExpectNear(picture.AtCell(48), Base, "displaced by the first map");
}

TEST_F(EffectsTest, AFailedBuildLeavesThePassSilent) {
    EffectsDetail::FailNextBuild();
    StartEffects();
    EXPECT_FALSE(EffectsDetail::Built());
    EXPECT_NE(Logged().find("Orvane effects: a pipeline failed, after"), std::string::npos)
        << Logged();
    Effects::Resize(depth.view, glass.view);
    Put(0, Make(Cell(0)));
    ListEach(1);
    for (std::uint32_t layer = 4; layer < 7; ++layer) {
        const Picture picture = Layer(layer);
        ExpectNear(picture.AtCell(0), {0, 0, 0}, "layer " + std::to_string(layer));
    }
    EXPECT_FALSE(Effects::HasForeground(header));
    EXPECT_EQ(EffectsDetail::TakeRecorded().layers, 0u);
    // The next run builds them all.
    StartEffects();
    ASSERT_TRUE(EffectsDetail::Built());
    EXPECT_NE(Logged().find("Orvane effects: pipelines built in"), std::string::npos);
    Effects::Resize(depth.view, glass.view);
    ExpectNear(Layer(5).AtCell(0), Base, "built again");
}

} // namespace

} // namespace EffectsFile
