// Glass on Mesa's software driver: draw records, glass materials and commands written into a slot
// as the capture lays them out, drawn over a scene colour that runs from dark at the left to
// bright at the right, and read back at set pixels: the scene behind bent per channel, the tint
// and the light added without refraction, materials out of range dropped, the copies each frame
// asks for, and every reason that keeps a frame off the Turnip route.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/passes/draw_fixture.h"
#include "graphics/orvane/passes/effects.h"
#include "graphics/orvane/passes/fog.h"
#include "graphics/orvane/passes/fog_fixture.h"
#include "graphics/orvane/passes/glass.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/shadows.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/texture_gpu_fixture.h"

namespace GlassFile {

namespace {

using namespace Orvane;
using Command = SceneRing::DrawIndexedCommand;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
using Test::Cell;
using Test::ExpectNear;
using Test::Rect;
using Test::Vec3;
using Test::Vec4;

// The target is the draw fixture's own size, so the cells, the scene ramp and the copy read back
// all agree on where a pixel lies. The ramp runs over 64 columns.
constexpr std::uint32_t Width = Test::DrawWidth;
constexpr std::uint32_t Height = Test::DrawHeight;
constexpr vk::Extent2D Size{Width, Height};
// The slot holds eight draw records, numbered 0 to 7, while the command lists together have room
// for twice that, 16 commands. The refusal cases below sit just past these limits.
constexpr std::uint32_t DrawRoom = 8;
constexpr std::uint32_t MaterialRoom = 4;
// This and the next three constants are byte offsets into the scene header, written through
// SetHeader. The glass reads its material count from the first, and either of the next two being
// non-zero asks for a scene copy even without glass.
constexpr std::size_t MaterialCount = 636;
constexpr std::size_t CopyCount = 868;
constexpr std::size_t WaterCount = 872;
constexpr std::size_t EffectLayers = 864;
// Byte offset of the light record in the slot. Its first three 64-byte matrices serve the shadow
// cascades, and the route fixture writes one more matrix 448 bytes in.
constexpr std::uint64_t LightRecord = 11'904;
// The shadow maps are cleared to this depth, and every cascade matrix gives the constant depth Lit
// instead of a real one. At 0.25 against 0.5 the lookup counts as lit wherever the glass lies.
constexpr float MapDepth = 0.5f;
constexpr float Lit = 0.25f;
constexpr std::uint32_t VertexBytes = 32;
constexpr float SceneAlpha = 0.5f;
// The normal map tilts the normal toward +x by this much.
constexpr float NormalScale = 0.5f;
// The address needs more than 32 bits, so it goes into the header as two words: low 0 and high
// 0x63.
constexpr std::uint64_t NoiseBase = 0x6300000000;

using V3 = std::array<double, 3>;

double Dot(const V3& a, const V3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The vector must not be zero, since the length is divided by without a check. Every caller here
// passes a vector with a z part of at least 1.
V3 Normalize(const V3& v) {
    const double l = std::sqrt(Dot(v, v));
    return {v[0] / l, v[1] / l, v[2] / l};
}

// Works as GLSL's refract does: i points toward the surface, n away from it, both of unit length,
// and total internal reflection gives the zero vector. The indices used here are below 1, so k
// stays positive and Expected can divide by the z part.
V3 Refract(const V3& i, const V3& n, double eta) {
    const double d = Dot(n, i);
    const double k = 1.0 - eta * eta * (1.0 - d * d);
    if (k < 0.0) {
        return {0, 0, 0};
    }
    const double f = eta * d + std::sqrt(k);
    return {eta * i[0] - f * n[0], eta * i[1] - f * n[1], eta * i[2] - f * n[2]};
}

// The scene colour's channels at column x, and the linearly filtered value at u.
float SceneAt(std::uint32_t x) {
    // Column 0 is 0 and column 63 is 63 / 64, so a colour read back tells which column it was
    // taken from.
    return float(x) / Width;
}

double SceneSampled(double u) {
    // Texel x has its centre at (x + 0.5) / Width, hence the half subtracted. On a linear ramp,
    // filtering between two texels gives the ramp's own value, and the clamp repeats the edge
    // texels. For u = 0.5 this is 31.5 / 64, about 0.492.
    return std::clamp(u * Width - 0.5, 0.0, Width - 1.0) / Width;
}

// One glass material as words.
struct Material : Test::RecordWords<48> {
    // Words 0, 5, 10 and 15 are the diagonal of an identity matrix. The values from word 32 on are
    // repeated by hand in Expected and Tinted: reflectance 0.04, tint 0.9, 0.8, 0.7, indices 0.8,
    // roughness 0.5. Changing one here means changing it there too.
    Material() {
        for (std::uint32_t i : {0u, 5u, 10u, 15u}) {
            F(i, 1.0f);
        }
        // The sun straight along the view, onto the glass.
        F(26, -1.0f);
        F(30, 1.0f);
        F(31, 1.0f);
        F3(32, {0.04f, 0.04f, 0.04f});
        F3(36, {0.9f, 0.8f, 0.7f});
        F3(40, {0.8f, 0.8f, 0.8f});
        F(44, 4.0f);
        F(45, 4.0f);
        F(46, 0.5f);
        F(47, NormalScale);
    }
};

// One draw record as words: the quad onto the rectangle, seen straight on from one unit away.
struct DrawRecord : Test::RecordWords<56> {
    // The texture and material arguments go into the record as they are. Material numbers count
    // from 1: number 1 is the entry written by Put(0, ...), and 0 means no material.
    DrawRecord(const Rect& r, std::uint64_t vertices, std::uint32_t texture,
               std::uint32_t material) {
        // A tiny quad: every pixel sees it along -z.
        F(0, 1e-4f);
        F(5, 1e-4f);
        // Words 12 to 14 are the matrix's translation, so the quad sits at z = -1, one unit in
        // front of the eye. With corners only 1e-4 from the axis, the view direction is the same
        // over the whole rectangle and one expected colour fits every pixel.
        F(10, 1.0f);
        F(14, -1.0f);
        F(15, 1.0f);
        const std::array<float, 16> clip = ::Test::ClipOnto(r);
        for (std::uint32_t i = 0; i < 16; ++i) {
            F(16 + i, clip[i]);
        }
        // The address is 64 bits and takes words 40 and 41. Words 52 and 53 hold 12 and 16, the
        // byte offsets at which MakeVertices writes the normal and the tangent, so the two have to
        // change together.
        Address(40, vertices);
        w[42] = VertexBytes;
        w[43] = 0x000;
        w[44] = 0x518;
        w[45] = texture;
        w[52] = 0x00C;
        w[53] = 0x010;
        w[55] = material;
    }
};

class GlassTest : public Test::DrawTest {
protected:
    // Without a usable device the base SetUp leaves nothing to build on, and returning from it
    // does not stop this function, so the same check is made again here and in TearDown.
    void SetUp() override {
        DrawTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        // The shadow maps are shared by every test in the process, so they are started only when
        // no earlier test has done so.
        if (!Shadows::Set() || !ShadowsDetail::NearMap()) {
            ASSERT_TRUE(Shadows::Start(device(), memory(), 2));
        }
        // The room has to be filled in before MakeSlot, which lays out the arrays from it. Every
        // write through slot.mapped or the arrays' offsets has to come after.
        ClearShadowMaps(MapDepth);
        Scene::Room glass_room{};
        glass_room[0] = DrawRoom;
        glass_room[16] = MaterialRoom;
        MakeSlot(glass_room);
        MakeVertices();
        MakeScene();
        // As a normal, the first texel's red channel of 255 gives x = 1 and its green of 128 gives
        // y = 2 * 128 / 255 - 1, about 0.004, so the bend is almost wholly horizontal, along the
        // scene's ramp.
        normal_map = Texture(1, 1, {255, 128, 255, 255});
        white = Texture(1, 1, {255, 255, 255, 255});
        // Every cascade finds the glass lit.
        for (std::uint32_t c = 0; c < 3; ++c) {
            const std::array<float, 16> m = ::Test::Constant({0.5f, 0.5f, Lit, 1.0f});
            std::memcpy(slot.mapped + LightRecord + 64 * c, m.data(), sizeof(m));
        }
        // A fog frame without noise: the fog, whatever ran before, has nothing to lay.
        RunCommands([&](vk::CommandBuffer cmd) { Fog::Record(cmd, header, slot.address); });
        // Whether the fog is ready outlives a single test and decides between a plain and a fogged
        // scene copy. The tests that count plain copies rely on this being false.
        ASSERT_FALSE(Fog::IsReady());
        StartGlass(std::nullopt);
        SetHeader(MaterialCount, 2);
        Put(0, Material{});
        Put(1, Material{});
    }

    // The GPU must be idle before the buffers it may still read are destroyed. The refraction
    // switch, the driver choice and the scene colour are process-wide and are put back for the
    // next test. The base TearDown comes last, as the device and memory used here come from the
    // base fixture.
    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            static_cast<void>(device().device.waitIdle(device().dispatch));
            memory().Destroy(glass_vertices);
            memory().Destroy(scene);
            Glass::SetRefraction(true);
            GlassDetail::UseDriver(std::nullopt);
            GlassDetail::UseSceneColor({}, {});
        }
        DrawTest::TearDown();
    }

    // Starts the glass anew for a given Vulkan driver id, or for the real driver when there is
    // none. Driver and scene colour are set before Start, which picks its pipelines by them.
    // Resize makes a new clear due, and taking the record at the end empties the counters, so a
    // test counts only its own frames.
    void StartGlass(std::optional<std::uint32_t> driver) {
        GlassDetail::UseDriver(driver);
        GlassDetail::UseSceneColor(color.image, color.view);
        ASSERT_TRUE(Glass::Start(device(), memory(), vk::Format::eR16G16B16A16Sfloat,
                                 vk::Format::eD32Sfloat))
            << Logged();
        ASSERT_TRUE(Glass::Resize(Size));
        GlassDetail::TakeRecorded();
    }

    // The quad's four corners facing the view, with the normal +z, the tangent +x and the
    // texcoord (0.5, 0.5).
    void MakeVertices() {
        // Four vertices of 32 bytes: the position at byte 0, the normal at 12, the tangent at 16
        // and the texcoord at 24.
        glass_vertices = memory().CreateBuffer(
            4 * VertexBytes, vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
        ASSERT_NE(glass_vertices.mapped, nullptr);
        const std::array<std::array<float, 2>, 4> corners{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
        for (std::uint32_t v = 0; v < 4; ++v) {
            std::uint8_t* const at = glass_vertices.mapped + VertexBytes * v;
            const std::array<float, 3> position{corners[v][0], corners[v][1], 0.0f};
            std::memcpy(at, position.data(), 12);
            // 0.5, 0.5 and 1 as small floats: (0, 0, 1) once widened.
            const std::uint32_t normal = 0x380u | (0x380u << 11) | (0x1E0u << 22);
            // The normal is packed as two 11-bit floats and one 10-bit float. 0x380 is exponent 14
            // with no fraction, 2 to the power of -1, and 0x1E0 is exponent 15, or 1. Doubling and
            // subtracting 1 turns 0.5, 0.5, 1 into 0, 0, 1.
            std::memcpy(at + 12, &normal, 4);
            const std::array<_Float16, 4> tangent{1, 0, 0, 1};
            std::memcpy(at + 16, tangent.data(), 8);
            const std::array<float, 2> uv{0.5f, 0.5f};
            std::memcpy(at + 24, uv.data(), 8);
        }
    }

    // The scene colour's rows, x / 64 in every colour channel, with the alpha SceneAlpha.
    void MakeScene() {
        // Eight bytes a texel: four half floats, the layout of the 16-bit float colour format the
        // glass is started with.
        const std::uint64_t bytes = 8ull * Width * Height;
        scene =
            memory().CreateBuffer(bytes, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
        ASSERT_NE(scene.mapped, nullptr);
        auto* halves = reinterpret_cast<_Float16*>(scene.mapped);
        for (std::uint32_t y = 0; y < Height; ++y) {
            for (std::uint32_t x = 0; x < Width; ++x) {
                _Float16* const at = halves + 4 * (y * Width + x);
                // A half float holds every x / 64 and the alpha 0.5 exactly, so the upload adds no
                // rounding of its own to the comparisons.
                at[0] = at[1] = at[2] = static_cast<_Float16>(SceneAt(x));
                at[3] = static_cast<_Float16>(SceneAlpha);
            }
        }
    }

    // Inside a Frame: the colour target (colour-attachment layout) filled with the scene.
    void FillScene(vk::CommandBuffer cmd, vk::Image image) {
        // The image must be in the colour-write state on entry, and is left ready for drawing that
        // both reads and writes it. A caller with an image in another layout has to move it there
        // first, as the Turnip route does with the copy.
        const auto c = vk::ImageAspectFlagBits::eColor;
        ImageBarrier(device(), cmd, image, Use::ColorWrite, Use::CopyTarget, c);
        // The zero row length and image height mean tightly packed rows, which is how MakeScene
        // writes them. The copy covers the whole image, so nothing of the earlier clear remains.
        cmd.copyBufferToImage(
            scene.buffer, image, L::eTransferDstOptimal,
            vk::BufferImageCopy{0, 0, 0, {c, 0, 0, 1}, {}, {Size.width, Size.height, 1}},
            device().dispatch);
        ImageBarrier(device(), cmd, image, Use::CopyTarget, Use::ColorReadWrite, c);
    }

    // The index counts from 0 and must stay below MaterialRoom. A draw names the same entry as i +
    // 1.
    void Put(std::uint32_t i, const Material& m) {
        std::memcpy(slot.mapped + arrays.glass_materials + Glass::MaterialBytes * i, m.w.data(),
                    Glass::MaterialBytes);
    }

    // Draws of the records, each one command on the glass list behind `before` commands of the
    // lists before it.
    void Draws(const std::vector<DrawRecord>& records, std::uint32_t before = 0) {
        // The glass commands start after the sum of all earlier lists, so the other lengths are
        // zeroed and list 3 alone supplies the offset. With before = 15 the first glass command
        // lies at byte 20 * 15 = 300 of the command array.
        std::fill(std::begin(header.world_list_lengths), std::end(header.world_list_lengths), 0u);
        header.world_list_lengths[3] = before;
        for (std::uint32_t i = 0; i < records.size(); ++i) {
            std::memcpy(slot.mapped + arrays.draws + 224 * i, records[i].w.data(), 224);
            // Six indices, one instance, and the record's number as the first instance, which is
            // how a draw finds its record. Records are numbered from 0 whatever `before` is; only
            // the commands move.
            const Command c{6, 1, 0, 0, i};
            std::memcpy(slot.mapped + arrays.draw_commands + 20 * (before + i), &c, sizeof(c));
        }
        header.world_list_lengths[10] = static_cast<std::uint32_t>(records.size());
    }

    DrawRecord Make(std::uint32_t cell, std::uint32_t material = 1) const {
        return DrawRecord(Cell(cell), glass_vertices.address, normal_map, material);
    }

    Picture Draw() {
        // The ordinary route, as the final false says. The scene goes in before Record, because
        // Record copies the scene colour for the glass to look through. Depth is cleared to 0 and
        // the glass lands at 0.5, so the depth read back tells drawn cells from untouched ones.
        return Frame(
            [&](vk::CommandBuffer cmd) {
                FillScene(cmd, color.image);
                Glass::ClearOnce(cmd);
                Glass::Record(cmd, header, Host(), slot.address, slot.buffer, 0, slot_size,
                              depth.image, depth.view, Size, false);
            },
            {0, 0, 0, 1}, 0.0f, L::eDepthAttachmentOptimal);
    }

    // The glass scene copy's colours (shader read-only layout, and so left).
    std::vector<float> ReadCopy() {
        const std::uint64_t texels = std::uint64_t{Size.width} * Size.height;
        Buffer out = memory().CreateBuffer(8 * texels, vk::BufferUsageFlagBits::eTransferDst,
                                           Placement::Readback);
        EXPECT_NE(out.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto c = vk::ImageAspectFlagBits::eColor;
            const vk::Image copy = Glass::SceneCopyImage();
            // The source side waits for all earlier writes, so the copy is readable whether its
            // last use was a clear, a scene copy or none in this frame.
            ImageBarrier(device(), cmd, copy,
                         ImageUse{L::eShaderReadOnlyOptimal, S::eAllCommands, A::eMemoryWrite},
                         Use::CopySource, c);
            cmd.copyImageToBuffer(
                copy, L::eTransferSrcOptimal, out.buffer,
                vk::BufferImageCopy{0, 0, 0, {c, 0, 0, 1}, {}, {Size.width, Size.height, 1}},
                device().dispatch);
            // The image goes back to the sampled layout, as the next frame's barriers start from
            // it. The memory barrier after it makes the transferred bytes visible to the host,
            // which reads the mapped buffer straight after RunCommands.
            ImageBarrier(device(), cmd, copy, Use::CopySource, Use::Sampled(S::eFragmentShader), c);
            const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, device().dispatch);
        });
        std::vector<float> colours(4 * texels);
        const auto* halves = reinterpret_cast<const _Float16*>(out.mapped);
        for (std::size_t i = 0; i < colours.size(); ++i) {
            colours[i] = static_cast<float>(halves[i]);
        }
        memory().Destroy(out);
        return colours;
    }

    // The glass of the default material over the scene: the scene behind along the view bent by
    // the indices of refraction (or none), and the sun's highlight.
    static Vec3 Expected(std::array<double, 3> eta, bool refracted) {
        // The normal map's texel (1, 128 / 255, 1) scaled.
        const V3 n = Normalize({NormalScale, (2.0 * 128 / 255 - 1.0) * NormalScale, 1.0});
        const V3 v{0, 0, -1};
        // The scaled normal is close to (0.5, 0.002, 1), so c is about 0.894 after normalising.
        // The fifth power of 1 - c is then about 1.3e-5, and f stays very near 0.04.
        const double c = std::clamp(-Dot(v, n), 0.0, 1.0);
        const double r0 = 0.04;
        const double f = r0 + (1 - r0) * std::pow(std::max(1 - c, 0.0), 5.0);
        const V3 l{0, 0, -1};
        // View and sun share one direction, so the half vector is exactly (0, 0, 1). That makes nh
        // equal to nl and c, and fh equal to r0.
        const V3 h = Normalize({-l[0] - v[0], -l[1] - v[1], -l[2] - v[2]});
        const double nl = std::clamp(-Dot(l, n), 0.0, 1.0);
        const double nh = std::clamp(Dot(n, h), 0.0, 1.0);
        const double a = 0.5;
        const double a2 = a * a;
        const double q = nh * nh * (a2 - 1) + 1;
        const double d = a2 / (M_PI * q * q);
        const double visibility = 1.0 / ((c + std::sqrt(a2 + (1 - a2) * c * c)) *
                                         (nl + std::sqrt(a2 + (1 - a2) * nl * nl)));
        const double fh = r0 + (1 - r0) * std::pow(std::clamp(1 + Dot(v, h), 0.0, 1.0), 5.0);
        // The sun's colour is left black: the highlight adds nothing, only its arithmetic runs.
        const double direct = fh * d * visibility * nl * 0.0;
        const std::array<double, 3> tau{0.9, 0.8, 0.7};
        Vec3 out;
        for (std::size_t ch = 0; ch < 3; ++ch) {
            double behind = 0.0;
            if (refracted) {
                const V3 r = Refract(v, n, eta[ch]);
                // The bent ray's slope moves the lookup away from the centre of the screen. For an
                // index of 0.8 the slope is about -0.098, u is 0.5 - 2 * 0.098 = 0.304, and the
                // scene there is about 0.296. An index nearer 1 bends less and lands further
                // right, where the scene is brighter.
                behind = SceneSampled(0.5 + 0.5 * 4.0 * r[0] / -r[2]);
            }
            // A mix by f between the tinted scene behind and the reflected light. Red with index
            // 0.8 gives 0.9 * 0.296 * 0.96, about 0.256. Without refraction nothing lies behind
            // and only the light's share remains.
            out[ch] = float(tau[ch] * behind + f * (direct - tau[ch] * behind));
        }
        return out;
    }

    // The same without refraction, as the tint and the light draws leave it over the scene.
    static Vec3 Tinted(float under) {
        const V3 n = Normalize({NormalScale, (2.0 * 128 / 255 - 1.0) * NormalScale, 1.0});
        // The view is along -z, so the normal's z part is the same cosine that Expected computes.
        // The two functions must keep the same Fresnel term.
        const double c = n[2];
        const double f = 0.04 + 0.96 * std::pow(1 - c, 5.0);
        const std::array<double, 3> tau{0.9, 0.8, 0.7};
        Vec3 out;
        for (std::size_t ch = 0; ch < 3; ++ch) {
            out[ch] = float(under * (1 - f) * tau[ch]);
        }
        return out;
    }

    static Vec3 SceneCell(std::uint32_t cell) {
        // Two columns into the cell is where the picture is sampled. The row does not matter,
        // since the scene changes only from left to right.
        const float v = SceneAt(Cell(cell).x0 + 2);
        return {v, v, v};
    }

    // Both buffers are made in SetUp and destroyed in TearDown. The vertices must live as long as
    // any recorded draw, as the records hold their raw GPU address.
    Buffer glass_vertices;
    Buffer scene;
    std::uint32_t normal_map = 0;
    std::uint32_t white = 0;
};

TEST_F(GlassTest, RefractsPerChannelAndDropsMaterialsOutOfRange) {
    Material split;
    // Word 43 chooses whether each channel uses its own index or all of them use the first. The
    // second material therefore has three different indices and is still expected to bend every
    // channel by 0.8.
    split.F3(40, {0.9f, 0.8f, 0.7f});
    split.F(43, 1.0f);
    Put(0, split);
    Material single;
    single.F3(40, {0.8f, 0.5f, 0.3f});
    single.F(43, 0.0f);
    Put(1, single);
    // Cells 5 and 9: material 3 of two, and material 0.
    Draws({Make(1, 1), Make(5, 3), Make(7, 2), Make(9, 0)});
    const Picture picture = Draw();
    ExpectNear(picture.AtCell(1), Expected({0.9, 0.8, 0.7}, true), "per channel");
    ExpectNear(picture.AtCell(7), Expected({0.8, 0.8, 0.8}, true), "the first index for all");
    ExpectNear(picture.AtCell(5), SceneCell(5), "a material past the count");
    ExpectNear(picture.AtCell(9), SceneCell(9), "material 0");
    const Vec4 got = picture.AtCell(1);
    // With indices 0.9 and 0.7, red looks up the scene at about 0.39 and blue at about 0.20, a gap
    // far too wide to come from the tint alone.
    EXPECT_NE(got[0], got[2]) << "the channels bend apart";
    // Only red, green and blue are written; the depth is.
    EXPECT_FLOAT_EQ(got[3], SceneAlpha);
    EXPECT_NEAR(picture.DepthAtCell(1), 0.5f, 1e-6);
    // A dropped material must leave depth as it was too, or the fog would later treat the cell as
    // covered by glass.
    EXPECT_EQ(picture.DepthAtCell(5), 0.0f);
    const auto recorded = GlassDetail::TakeRecorded();
    EXPECT_EQ(recorded.clears, 1u);
    // The fog is not ready here: the copy is the plain scene colour.
    EXPECT_EQ(recorded.plain_copies, 1u);
    EXPECT_EQ(recorded.fog_copies, 0u);
    EXPECT_EQ(recorded.passes, 1u);
    // Neighbouring commands go out as one draw, so four records count once. The two with materials
    // out of range do not split the run, which shows they are dropped while drawing and not when
    // the commands are picked.
    EXPECT_EQ(recorded.draws, 1u);
}

TEST_F(GlassTest, WithoutRefractionTheGlassTintsThenAddsAndMakesNoCopy) {
    Glass::SetRefraction(false);
    Draws({Make(2), Make(12)});
    const Picture picture = Draw();
    for (const std::uint32_t cell : {2u, 12u}) {
        const Vec3 tinted = Tinted(SceneCell(cell)[0]);
        // The indices have no effect when refraction is off, and with a black sun this term is
        // zero. It keeps the sum in the shape of the two passes, tint first and light second.
        const Vec3 added = Expected({1, 1, 1}, false);
        ExpectNear(picture.AtCell(cell),
                   {tinted[0] + added[0], tinted[1] + added[1], tinted[2] + added[2]},
                   "cell " + std::to_string(cell));
        EXPECT_FLOAT_EQ(picture.AtCell(cell)[3], SceneAlpha);
    }
    auto recorded = GlassDetail::TakeRecorded();
    EXPECT_EQ(recorded.plain_copies + recorded.fog_copies, 0u);
    // One pass for the tint and one for the light, each drawing both commands as a single run.
    EXPECT_EQ(recorded.passes, 2u);
    EXPECT_EQ(recorded.draws, 2u);

    // Water in the frame still needs the copy.
    SetHeader(WaterCount, 1);
    Draw();
    recorded = GlassDetail::TakeRecorded();
    EXPECT_EQ(recorded.plain_copies, 1u);
    // The copy made for the water does not switch the glass back to refraction: it still goes
    // through its two passes.
    EXPECT_EQ(recorded.passes, 2u);
}

TEST_F(GlassTest, TheCopyIsMadeForGlassWaterOrTheOtherCount) {
    struct Case {
        const char* what;
        std::uint32_t glass, water, other;
        // What the frame is expected to record. Only glass opens a pass; water or the other count
        // gives a copy and no pass.
        std::uint32_t copies, passes;
    };
    const Case cases[] = {
        {"nothing", 0, 0, 0, 0, 0},
        {"glass", 1, 0, 0, 1, 1},
        {"water alone", 0, 3, 0, 1, 0},
        {"the other count alone", 0, 0, 2, 1, 0},
    };
    for (const Case& c : cases) {
        Draws(c.glass != 0 ? std::vector<DrawRecord>{Make(3)} : std::vector<DrawRecord>{});
        SetHeader(WaterCount, c.water);
        SetHeader(CopyCount, c.other);
        const Picture picture = Draw();
        const auto recorded = GlassDetail::TakeRecorded();
        EXPECT_EQ(recorded.plain_copies, c.copies) << c.what;
        EXPECT_EQ(recorded.passes, c.passes) << c.what;
        if (c.copies != 0) {
            // The copy holds the scene as it was before the glass.
            const std::vector<float> copy = ReadCopy();
            for (const std::uint32_t x : {0u, 13u, 40u, 63u}) {
                // Four floats a texel: for x = 13 in row 14 the index is 4 * (14 * 64 + 13) =
                // 3636. The four columns take in both edges of the ramp, so a shifted or mirrored
                // copy would show.
                const std::size_t at = 4 * (std::size_t{14} * Size.width + x);
                EXPECT_NEAR(copy[at], SceneAt(x), 1e-3) << c.what << " " << x;
                EXPECT_NEAR(copy[at + 3], SceneAlpha, 1e-3) << c.what;
            }
        }
        if (c.glass == 0) {
            ExpectNear(picture.AtCell(3), SceneCell(3), c.what);
        }
    }
}

TEST_F(GlassTest, TheCopyIsClearedOnceAfterEachResize) {
    SetHeader(WaterCount, 0);
    Draws({});
    Draw();
    // The Resize inside StartGlass is what makes this first clear due.
    EXPECT_EQ(GlassDetail::TakeRecorded().clears, 1u);
    const std::vector<float> cleared = ReadCopy();
    EXPECT_EQ(cleared[0], 0.0f);
    // Alpha is the telling channel: the scene is black at column 0 as well, but its alpha is 0.5,
    // so a 0 here can only come from the clear.
    EXPECT_EQ(cleared[3], 0.0f);
    Draw();
    EXPECT_EQ(GlassDetail::TakeRecorded().clears, 0u);
    // The size is the same as before, and the clear is still due again.
    ASSERT_TRUE(Glass::Resize(Size));
    Draw();
    EXPECT_EQ(GlassDetail::TakeRecorded().clears, 1u);
}

TEST_F(GlassTest, CountsAndCommandsPastTheRoomAreNotDrawn) {
    // Draw 1's command names a record past the room.
    Draws({Make(0), Make(4), Make(8)});
    const Command past{6, 1, 0, 0, DrawRoom};
    // One command is 20 bytes, so this replaces the middle one. Its first instance is 8, where the
    // last record that fits is 7.
    std::memcpy(slot.mapped + arrays.draw_commands + 20, &past, sizeof(past));
    Picture picture = Draw();
    ExpectNear(picture.AtCell(0), Expected({0.8, 0.8, 0.8}, true), "draw 0");
    ExpectNear(picture.AtCell(4), SceneCell(4), "draw 1");
    ExpectNear(picture.AtCell(8), Expected({0.8, 0.8, 0.8}, true), "draw 2");
    auto recorded = GlassDetail::TakeRecorded();
    EXPECT_EQ(recorded.commands_skipped, 1u);
    // Leaving out the middle command splits the run, so commands 0 and 2 go out as two draws.
    EXPECT_EQ(recorded.draws, 2u);

    // The lists before the glass fill the room; more materials than their room; a room the slot
    // cannot hold: no glass is read or drawn.
    struct Case {
        const char* what;
        // In the first case 15 commands before the glass and 2 of glass make 17, one more than the
        // 16 that fit. The second names 5 materials where 4 fit, and the third makes the slot one
        // byte too short.
        std::uint32_t before, materials;
        std::uint64_t slot_bytes;
    };
    const Case cases[] = {
        {"lists past the room", 2 * DrawRoom - 1, 2, slot_size},
        {"materials past their room", 0, MaterialRoom + 1, slot_size},
        {"a room past the slot", 0, 2, slot_size - 1},
    };
    const std::uint64_t whole = slot_size;
    for (const Case& c : cases) {
        Draws({Make(0), Make(4)}, c.before);
        SetHeader(MaterialCount, c.materials);
        // Only the size passed to Record shrinks; the buffer itself stays whole. The size is put
        // back right after the frame, before the next case writes its records and header.
        slot_size = c.slot_bytes;
        picture = Draw();
        slot_size = whole;
        ExpectNear(picture.AtCell(0), SceneCell(0), c.what);
        recorded = GlassDetail::TakeRecorded();
        EXPECT_EQ(recorded.frames_refused, 1u) << c.what;
        EXPECT_EQ(recorded.passes, 0u) << c.what;
    }
    const std::string logged = Logged();
    const auto found = logged.find("glass draws with");
    ASSERT_NE(found, std::string::npos) << logged;
    // Three frames were refused, yet the message must stand in the log exactly once, so a scene
    // that keeps failing does not flood it.
    EXPECT_EQ(logged.find("glass draws with", found + 1), std::string::npos);
}

TEST_F(GlassTest, TheShaderCopiesSetTheOutputChoice) {
    // A module of one constant: OpDecorate %7 SpecId 0, then OpSpecConstant %uint %7 0.
    const std::vector<std::uint32_t> words{
        0x07230203, 0x10000, 0, 9, 0, (4u << 16) | 71, 7, 1, 0, (4u << 16) | 50, 2, 7, 0};
    const std::vector<std::uint32_t> two = GlassDetail::WithOutput(words, 2);
    ASSERT_EQ(two.size(), words.size());
    // The header takes words 0 to 4, the decoration 5 to 8 and the constant 9 to 12, so word 12 is
    // the constant's default value and the one word that should change.
    EXPECT_EQ(two[12], 2u);
    // Another constant's id, another SpecId, or an instruction running past the end: no copy.
    std::vector<std::uint32_t> other = words;
    other[11] = 8;
    EXPECT_TRUE(GlassDetail::WithOutput(other, 2).empty());
    other = words;
    other[8] = 1;
    EXPECT_TRUE(GlassDetail::WithOutput(other, 2).empty());
    other = words;
    // An instruction's length is in the upper half of its first word. Nine words from word 9 would
    // reach word 18 in a module of 13.
    other[9] = (9u << 16) | 50;
    EXPECT_TRUE(GlassDetail::WithOutput(other, 2).empty());
    other = words;
    // This leaves the decoration with a length of zero. A walk that steps by the length would
    // never get past it, so it has to be refused as well.
    other[5] = 71;
    EXPECT_TRUE(GlassDetail::WithOutput(other, 2).empty());
}

// The Turnip route needs the fog ready: one fog frame over noise in guest memory.
class GlassRouteTest : public GlassTest {
protected:
    void SetUp() override {
        GlassTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        // The setting is process-wide and has to be in place before the fog starts; TearDown puts
        // it back to Original.
        Settings::Change([](Settings::Values& v) { v.fog_quality = Settings::Quality::Low; });
        ASSERT_TRUE(Fog::Start(device(), memory(), vk::Format::eR16G16B16A16Sfloat)) << Logged();
        Fog::Resize(depth.view, color.view, Glass::SceneCopyView());
        const ::Test::FogRecord fog = ::Test::SceneFog(white);
        std::memcpy(slot.mapped + FogDetail::RecordOffset, &fog, sizeof(fog));
        const ::Test::Mat identity = ::Test::Identity();
        std::memcpy(slot.mapped + LightRecord + 448, identity.data(), sizeof(identity));
        // Two blocks of noise lie one after the other, and the header gets an address for each.
        // The bytes wrap at 256, so byte 37 holds 259 - 256 = 3, which gives the fog an uneven but
        // repeatable pattern.
        for (std::uint64_t i = 0; i < 2 * FogDetail::NoiseBytes; ++i) {
            noise.data()[i] = static_cast<std::uint8_t>(i * 7);
        }
        SetHeader(536, static_cast<std::uint32_t>(NoiseBase));
        SetHeader(540, static_cast<std::uint32_t>(NoiseBase >> 32));
        SetHeader(544, static_cast<std::uint32_t>(NoiseBase + FogDetail::NoiseBytes));
        SetHeader(548, static_cast<std::uint32_t>((NoiseBase + FogDetail::NoiseBytes) >> 32));
        SetHeader(520, 1);
        SetHeader(528, 1);
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            Settings::Change(
                [](Settings::Values& v) { v.fog_quality = Settings::Quality::Original; });
        }
        GlassTest::TearDown();
    }

    void DepthBack(vk::CommandBuffer cmd) {
        // The fog samples depth, which leaves it in a read layout. Frame is told to expect the
        // attachment layout at the end, so depth is moved back before the commands close.
        ImageBarrier(device(), cmd, depth.image,
                     Use::DepthRead(S::eFragmentShader, A::eShaderSampledRead), Use::DepthWrite,
                     vk::ImageAspectFlagBits::eDepth);
    }

    void FogFrame() {
        RunCommands([&](vk::CommandBuffer cmd) { Fog::Record(cmd, header, slot.address); });
    }

    // Guest pages mapped at a fixed address, since the header refers to the noise by address. They
    // exist from the fixture's construction, before SetUp fills them.
    TextureGpu::GuestPages noise{2 * FogDetail::NoiseBytes, NoiseBase};
};

TEST_F(GlassRouteTest, OnlyTurnipFramesWithNothingBetweenGlassAndFogTakeTheRoute) {
    FogFrame();
    ASSERT_TRUE(Fog::IsReady()) << Logged();
    Draws({Make(0)});
    // Not Turnip: no fog-over-glass pipeline, so never.
    EXPECT_FALSE(GlassDetail::HasTile());
    // The fog is ready and there is glass, so the missing pipeline is the only thing that holds
    // the route back here.
    EXPECT_FALSE(Glass::HasWork(header, Host(), slot_size));
    // The effects are shared by the whole process, so they are started only if no earlier test
    // did. They must be built for the two effect cases below to have anything to draw.
    if (!EffectsDetail::Built()) {
        ASSERT_TRUE(
            Effects::Start(device(), vk::Format::eR16G16B16A16Sfloat, vk::Format::eD32Sfloat));
        ReportBuilds();
        ASSERT_TRUE(EffectsDetail::Built());
    }
    // 18 is Vulkan's driver id for Mesa's Turnip. The software driver still does the work; only
    // the choice of route and pipelines follows the id.
    StartGlass(18);
    ASSERT_TRUE(GlassDetail::HasTile());
    EXPECT_TRUE(Glass::HasWork(header, Host(), slot_size));

    struct Case {
        const char* what;
        // Each case breaks one condition and then restores it, so a refusal can be pinned on that
        // condition alone. The foreground case restores to bit 6 rather than 0, which also checks
        // that a layer bit of neither kind leaves the route open.
        std::function<void()> set, reset;
    };
    const Case cases[] = {
        {"refraction off", [] { Glass::SetRefraction(false); }, [] { Glass::SetRefraction(true); }},
        {"no glass", [&] { header.world_list_lengths[10] = 0; },
         [&] { header.world_list_lengths[10] = 1; }},
        {"water", [&] { SetHeader(WaterCount, 1); }, [&] { SetHeader(WaterCount, 0); }},
        {"the other count", [&] { SetHeader(CopyCount, 1); }, [&] { SetHeader(CopyCount, 0); }},
        {"glass past the room", [&] { header.world_list_lengths[10] = 2 * DrawRoom + 1; },
         [&] { header.world_list_lengths[10] = 1; }},
        // The effects drawn between the glass and the fog, and those drawn into the scene
        // colour before the glass.
        {"foreground effects", [&] { SetHeader(EffectLayers, 1u << 5); },
         [&] { SetHeader(EffectLayers, 1u << 6); }},
        {"background effects", [&] { SetHeader(EffectLayers, 1u << 4); },
         [&] { SetHeader(EffectLayers, 0); }},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_FALSE(Glass::HasWork(header, Host(), slot_size)) << c.what;
        c.reset();
        EXPECT_TRUE(Glass::HasWork(header, Host(), slot_size)) << c.what << " again";
    }
    // A fog frame that cannot draw: its noise is gone.
    SetHeader(536, 0);
    // Both halves are cleared because the low word of the address was 0 already; without this the
    // address would be unchanged. The fog then has to record again, as its readiness is settled
    // there.
    SetHeader(540, 0);
    FogFrame();
    EXPECT_FALSE(Glass::HasWork(header, Host(), slot_size)) << "the fog not ready";
}

TEST_F(GlassRouteTest, TheTurnipRouteDrawsWhatTheOrdinaryRouteDraws) {
    // One fog frame serves both pictures, so any difference between them comes from the route.
    FogFrame();
    ASSERT_TRUE(Fog::IsReady());
    Draws({Make(1), Make(10)});
    // The ordinary route: the glass over the fogged copy, then the fog over everything.
    const Picture ordinary = Frame(
        [&](vk::CommandBuffer cmd) {
            FillScene(cmd, color.image);
            Glass::ClearOnce(cmd);
            Glass::Record(cmd, header, Host(), slot.address, slot.buffer, 0, slot_size, depth.image,
                          depth.view, Size, false);
            ImageBarrier(device(), cmd, depth.image,
                         ImageUse{L::eDepthAttachmentOptimal, S::eLateFragmentTests,
                                  A::eDepthStencilAttachmentWrite},
                         Use::DepthRead(S::eFragmentShader, A::eShaderSampledRead),
                         vk::ImageAspectFlagBits::eDepth);
            // The target is loaded rather than cleared, because the fog is laid over the scene and
            // glass already in it. The barrier after it lets the fog's blending see the glass
            // pass's writes.
            const vk::RenderingAttachmentInfo target{color.view,
                                                     L::eColorAttachmentOptimal,
                                                     {},
                                                     {},
                                                     {},
                                                     vk::AttachmentLoadOp::eLoad,
                                                     vk::AttachmentStoreOp::eStore};
            const vk::MemoryBarrier2 writes{S::eColorAttachmentOutput, A::eColorAttachmentWrite,
                                            S::eColorAttachmentOutput,
                                            A::eColorAttachmentRead | A::eColorAttachmentWrite};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, writes, {}, {}}, device().dispatch);
            cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, Size}, 1, 0, target},
                               device().dispatch);
            Fog::RecordApply(cmd, slot.address, Size);
            cmd.endRendering(device().dispatch);
            DepthBack(cmd);
        },
        {0, 0, 0, 1}, 0.0f, L::eDepthAttachmentOptimal);
    auto recorded = GlassDetail::TakeRecorded();
    // With the fog ready the scene copy is the fogged one, so what shows through the glass is
    // already fogged.
    EXPECT_EQ(recorded.fog_copies, 1u);
    EXPECT_EQ(recorded.masks, 0u);

    StartGlass(18);
    // StartGlass has resized the glass, so the fog is given the copy's current view again; the one
    // from SetUp may no longer be the copy in use.
    Fog::Resize(depth.view, color.view, Glass::SceneCopyView());
    ASSERT_TRUE(Glass::HasWork(header, Host(), slot_size));
    // The Turnip route: the scene lit into the copy, the fog from it into the scene colour, the
    // glass into the copy, and the fog once more where the glass lies.
    const Picture tiled = Frame(
        [&](vk::CommandBuffer cmd) {
            Glass::ClearOnce(cmd);
            const vk::Image copy = Glass::SceneCopyImage();
            // Coming from the undefined state drops the copy's contents, the clear included. That
            // is fine only because FillScene overwrites every texel next.
            ImageBarrier(device(), cmd, copy, Use::Undefined(), Use::ColorWrite);
            FillScene(cmd, copy);
            Glass::Record(cmd, header, Host(), slot.address, slot.buffer, 0, slot_size, depth.image,
                          depth.view, Size, true);
            // RecordMask samples depth to lay fog where the glass is, so the glass pass's depth
            // writes must have finished and the layout must allow reading.
            ImageBarrier(device(), cmd, depth.image,
                         ImageUse{L::eDepthAttachmentOptimal, S::eLateFragmentTests,
                                  A::eDepthStencilAttachmentWrite},
                         Use::DepthRead(S::eFragmentShader, A::eShaderSampledRead),
                         vk::ImageAspectFlagBits::eDepth);
            Glass::RecordMask(cmd, header, Host(), slot.address, slot.buffer, 0, slot_size, Size);
            DepthBack(cmd);
        },
        {0, 0, 0, 1}, 0.0f, L::eDepthAttachmentOptimal);
    recorded = GlassDetail::TakeRecorded();
    EXPECT_EQ(recorded.fog_copies, 1u);
    EXPECT_EQ(recorded.masks, 1u);
    // Cells 1 and 10 hold glass; the other three show the fogged scene alone, from the first cell
    // to the last. Only the colour channels are compared, not alpha.
    for (const std::uint32_t cell : {0u, 1u, 10u, 33u, 63u}) {
        const Vec4 want = ordinary.AtCell(cell);
        ExpectNear(tiled.AtCell(cell), {want[0], want[1], want[2]}, "cell " + std::to_string(cell));
    }
    // The fog changed the scene, and the glass the cells it covers.
    EXPECT_GT(std::abs(ordinary.AtCell(33)[0] - SceneCell(33)[0]), 1e-3);
    EXPECT_GT(std::abs(ordinary.AtCell(1)[0] - ordinary.AtCell(0)[0]), 1e-3);
}

} // namespace

} // namespace GlassFile
