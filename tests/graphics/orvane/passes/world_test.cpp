// The world pass on Mesa's software driver: what Start and Resize make, and the surfaces a packet
// written into a real scene slot gives, read back and compared with the values the surface
// formulas give on the CPU.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/meshes.h"
#include "graphics/orvane/passes/merged_draws.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/world.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures.h"

namespace {

using namespace Orvane;
using Command = SceneRing::DrawIndexedCommand;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;

constexpr std::uint32_t Slot = 1;
constexpr vk::Extent2D Size{16, 8};
// Bindless indices the test binds its own 1x1 images at.
constexpr std::uint32_t FirstImage = 32600;

// Slot and record offsets.
constexpr std::uint64_t DrawBytes = 224;
constexpr std::uint64_t MaterialBytes = 224;
constexpr std::uint64_t LayerBytes = 352;

float HalfToFloat(std::uint16_t h) {
    const std::uint32_t sign = (h >> 15) & 1;
    const std::uint32_t exponent = (h >> 10) & 0x1F;
    const std::uint32_t mantissa = h & 0x3FF;
    float value;
    if (exponent == 0) {
        value = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        value = mantissa == 0 ? INFINITY : NAN;
    } else {
        value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    }
    return sign != 0 ? -value : value;
}

float SrgbToLinear(std::uint8_t byte) {
    const float c = byte / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

Vec3 Normalize(Vec3 v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

// The stored pair of a unit normal, and the normal the pair stands for.
std::array<float, 2> Encode(Vec3 n) {
    const float length = std::max(std::sqrt(n[0] * n[0] + n[1] * n[1]), 0.001f);
    const float s = std::sqrt(std::abs(0.5f - 0.5f * n[2]));
    return {n[0] / length * s, n[1] / length * s};
}

Vec3 Decode(std::array<float, 2> e) {
    const float ee = e[0] * e[0] + e[1] * e[1];
    const float s = 2.0f * std::sqrt(std::max(1.0f - ee, 0.0f));
    return {e[0] * s, e[1] * s, 1.0f - 2.0f * ee};
}

float Overlay(float a, float g) {
    const float overlay = a >= 0.5f ? 1.0f - 2.0f * (1.0f - g) * (1.0f - a) : 2.0f * g * a;
    return a + (overlay - a) * 0.5f;
}

float Mix(float a, float b, float t) {
    return a + (b - a) * t;
}

// What a pixel of the three surfaces holds, as the formats store it.
struct Surfaces {
    Vec4 albedo;
    std::array<float, 2> normal;
    Vec4 material;
};

struct Vertex {
    Vec3 position;
    Vec3 normal;
    Vec4 tangent;
    std::array<float, 2> uv;
    Vec4 color;
};
static_assert(sizeof(Vertex) == 64);

// Layout words: (format << 8) | byte offset.
constexpr std::uint32_t Float3 = 3;
constexpr std::uint32_t Float2 = 2;
constexpr std::uint32_t Float4 = 4;

class WorldTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        Meshes::SetIndexCapacityForTests(1u << 16);
        ASSERT_TRUE(Meshes::Start(device(), memory()));
        if (!Textures::Set()) {
            ASSERT_TRUE(Textures::Start(device(), memory())) << Logged();
        }
        ASSERT_TRUE(Shadows::Start(device(), memory(), 2));
        ASSERT_TRUE(MergedDraws::Start(device(), memory()));
        StartWorld(Settings::Quality::Original);
        depth = memory().CreateImage(vk::Format::eD32Sfloat, Size,
                                     vk::ImageUsageFlagBits::eDepthStencilAttachment |
                                         vk::ImageUsageFlagBits::eSampled |
                                         vk::ImageUsageFlagBits::eTransferDst,
                                     vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        characters = memory().CreateImage(vk::Format::eD32Sfloat, Size,
                                          vk::ImageUsageFlagBits::eDepthStencilAttachment |
                                              vk::ImageUsageFlagBits::eSampled |
                                              vk::ImageUsageFlagBits::eTransferDst,
                                          vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        ASSERT_TRUE(depth.image && characters.image);
        ASSERT_TRUE(World::Resize(Size, depth.view, characters.view));

        room[0] = 16;
        room[2] = 8;
        room[3] = 8;
        header.room = room;
        slot = memory().CreateBuffer(SceneRing::RoomBytes(room),
                                     vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
        ASSERT_NE(slot.mapped, nullptr);
        std::memset(slot.mapped, 0, slot.size);
        SceneRing::SetRoom(Slot, {reinterpret_cast<std::uint64_t>(slot.mapped), slot.address, room});
        arrays = Scene::ArraysOf(room);
        vertices = memory().CreateBuffer(4 * sizeof(Vertex), vk::BufferUsageFlagBits::eStorageBuffer,
                                         Placement::Upload);
        ASSERT_NE(vertices.mapped, nullptr);
        SetQuad(Vec3{0, 0, 1}, Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 1});
        FillIndices();
        RunCommands([&](vk::CommandBuffer cmd) { Textures::Plan(cmd, 1, 0); });
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            device().device.waitIdle(device().dispatch);
            SceneRing::ResetForTests();
            memory().Destroy(slot);
            memory().Destroy(vertices);
            memory().DestroyImage(depth);
            memory().DestroyImage(characters);
            for (Image& image : images) {
                memory().DestroyImage(image);
            }
            Settings::Change([](Settings::Values& v) {
                v.ambient_occlusion = Settings::Quality::Original;
            });
        }
        GpuTest::TearDown();
    }

    void StartWorld(Settings::Quality occlusion) {
        Settings::Change([&](Settings::Values& v) { v.ambient_occlusion = occlusion; });
        ASSERT_TRUE(World::Start(device(), memory(), vk::Format::eD32Sfloat)) << Logged();
    }

    // A quad over the whole target at depth 0.5, its two triangles facing the viewer.
    void SetQuad(Vec3 normal, Vec4 tangent, Vec4 color) {
        const std::array<std::array<float, 2>, 4> corners{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
        for (std::size_t i = 0; i < 4; ++i) {
            const Vertex v{{corners[i][0], corners[i][1], 0.0f},
                           normal,
                           tangent,
                           {0.5f * (corners[i][0] + 1), 0.5f * (corners[i][1] + 1)},
                           color};
            std::memcpy(vertices.mapped + i * sizeof(Vertex), &v, sizeof(v));
        }
    }

    void FillIndices() {
        Buffer staging = memory().CreateBuffer(64, vk::BufferUsageFlagBits::eTransferSrc,
                                               Placement::Staging);
        const std::array<std::uint16_t, 6> quad{0, 1, 2, 0, 2, 3};
        std::memcpy(staging.mapped, quad.data(), sizeof(quad));
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.copyBuffer(staging.buffer, Meshes::IndexBuffer(), vk::BufferCopy{0, 0, 12},
                           device().dispatch);
        });
        memory().Destroy(staging);
    }

    // A 1x1 image of one colour at a bindless index of its own; the index.
    std::uint32_t Colour(Vec4 rgba) {
        const auto index = FirstImage + static_cast<std::uint32_t>(images.size());
        Image image = memory().CreateImage(
            vk::Format::eR8G8B8A8Unorm, vk::Extent2D{1, 1},
            vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst,
            vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        EXPECT_TRUE(image.image);
        RunCommands([&](vk::CommandBuffer cmd) {
            using L = vk::ImageLayout;
            using S = vk::PipelineStageFlagBits2;
            using A = vk::AccessFlagBits2;
            ImageBarrier(device(), cmd, image.image, L::eUndefined, L::eTransferDstOptimal,
                         S::eNone, A::eNone, S::eClear, A::eTransferWrite,
                         vk::ImageAspectFlagBits::eColor);
            cmd.clearColorImage(image.image, L::eTransferDstOptimal,
                                vk::ClearColorValue{rgba},
                                vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
                                device().dispatch);
            ImageBarrier(device(), cmd, image.image, L::eTransferDstOptimal,
                         L::eShaderReadOnlyOptimal, S::eClear, A::eTransferWrite,
                         S::eFragmentShader, A::eShaderSampledRead,
                         vk::ImageAspectFlagBits::eColor);
        });
        const vk::DescriptorImageInfo info{{}, image.view, vk::ImageLayout::eShaderReadOnlyOptimal};
        const vk::WriteDescriptorSet write{Textures::Set(), 0, index, 1,
                                           vk::DescriptorType::eSampledImage, &info};
        device().device.updateDescriptorSets(write, {}, device().dispatch);
        images.push_back(image);
        return index;
    }

    template <typename T>
    void Put(std::uint64_t offset, const T& value) {
        std::memcpy(slot.mapped + offset, &value, sizeof(T));
    }

    // Draw record 0 over the quad.
    void SetDraw(std::uint32_t texture, std::uint32_t material, Vec4 color_scale,
                 Vec4 texcoord_transform = {0, 0, 1, 1}) {
        const std::uint64_t at = arrays.draws;
        const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Put(at, identity);
        Put(at + 64, identity);
        Put(at + 128, color_scale);
        Put(at + 144, texcoord_transform);
        Put(at + 160, vertices.address);
        Put<std::uint32_t>(at + 168, sizeof(Vertex));
        Put<std::uint32_t>(at + 172, Float3 << 8 | 0);
        Put<std::uint32_t>(at + 176, Float2 << 8 | 40);
        Put<std::uint32_t>(at + 180, texture);
        Put<std::uint32_t>(at + 208, Float3 << 8 | 12);
        Put<std::uint32_t>(at + 212, Float4 << 8 | 24);
        Put<std::uint32_t>(at + 216, Float4 << 8 | 48);
        Put<std::uint32_t>(at + 220, material);
    }

    std::uint64_t MaterialAt(std::uint32_t number) {
        return arrays.materials + MaterialBytes * (number - 1);
    }
    std::uint64_t LayerAt(std::uint32_t number) {
        return arrays.layer_materials + LayerBytes * number;
    }

    // Draws the quad with opaque kind `kind` and reads the surfaces at pixel (x, y).
    Surfaces DrawAndRead(std::uint32_t kind, std::uint32_t x = 3, std::uint32_t y = 2) {
        DrawKind(kind);
        return ReadSurfaces()[y * Size.width + x];
    }

    void DrawKind(std::uint32_t kind) {
        std::fill(std::begin(header.world_list_lengths), std::end(header.world_list_lengths), 0);
        header.world_list_lengths[kind] = 1;
        SceneRing::Lists lists;
        lists.draws.assign(2ull * room[0], Command{});
        std::size_t at = 0;
        for (std::uint32_t k = 0; k < kind; ++k) {
            at += header.world_list_lengths[k];
        }
        lists.draws[at] = Command{6, 1, 0, 0, 0};
        ++frame;
        RunCommands([&](vk::CommandBuffer cmd) {
            MergedDraws::Update(cmd, header, room, lists, Slot, frame);
            using L = vk::ImageLayout;
            using S = vk::PipelineStageFlagBits2;
            using A = vk::AccessFlagBits2;
            ImageBarrier(device(), cmd, depth.image, L::eUndefined, L::eDepthAttachmentOptimal,
                         S::eNone, A::eNone, S::eEarlyFragmentTests | S::eLateFragmentTests,
                         A::eDepthStencilAttachmentWrite, vk::ImageAspectFlagBits::eDepth);
            World::Record(cmd, header, reinterpret_cast<std::uint64_t>(slot.mapped), true,
                          slot.address, slot.buffer, 0, Slot, depth.image, depth.view);
        });
    }

    std::vector<Surfaces> ReadSurfaces() {
        const WorldDetail::Images made = WorldDetail::TheImages();
        const std::uint64_t pixels = std::uint64_t{Size.width} * Size.height;
        Buffer staging = memory().CreateBuffer(pixels * 12, vk::BufferUsageFlagBits::eTransferDst,
                                               Placement::Readback);
        EXPECT_NE(staging.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            using L = vk::ImageLayout;
            using S = vk::PipelineStageFlagBits2;
            using A = vk::AccessFlagBits2;
            std::uint64_t offset = 0;
            for (const vk::Image image : {made.albedo, made.normal, made.material}) {
                ImageBarrier(device(), cmd, image, L::eShaderReadOnlyOptimal,
                             L::eTransferSrcOptimal, S::eFragmentShader, A::eShaderSampledRead,
                             S::eCopy, A::eTransferRead, vk::ImageAspectFlagBits::eColor);
                const vk::BufferImageCopy region{
                    offset, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0},
                    {Size.width, Size.height, 1}};
                cmd.copyImageToBuffer(image, L::eTransferSrcOptimal, staging.buffer, region,
                                      device().dispatch);
                ImageBarrier(device(), cmd, image, L::eTransferSrcOptimal,
                             L::eShaderReadOnlyOptimal, S::eCopy, A::eTransferRead,
                             S::eFragmentShader, A::eShaderSampledRead,
                             vk::ImageAspectFlagBits::eColor);
                offset += pixels * 4;
            }
        });
        std::vector<Surfaces> out(pixels);
        for (std::uint64_t i = 0; i < pixels; ++i) {
            const std::uint8_t* albedo = staging.mapped + 4 * i;
            std::uint16_t pair[2];
            std::memcpy(pair, staging.mapped + pixels * 4 + 4 * i, 4);
            const std::uint8_t* material = staging.mapped + pixels * 8 + 4 * i;
            out[i].albedo = {SrgbToLinear(albedo[0]), SrgbToLinear(albedo[1]),
                             SrgbToLinear(albedo[2]), albedo[3] / 255.0f};
            out[i].normal = {HalfToFloat(pair[0]), HalfToFloat(pair[1])};
            out[i].material = {material[0] / 255.0f, material[1] / 255.0f, material[2] / 255.0f,
                               material[3] / 255.0f};
        }
        memory().Destroy(staging);
        return out;
    }

    static void ExpectSurfaces(const Surfaces& got, const Surfaces& want) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got.albedo[i], want.albedo[i], 0.012f) << "albedo " << i;
            EXPECT_NEAR(got.material[i], want.material[i], 0.006f) << "material " << i;
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(got.normal[i], want.normal[i], 0.002f) << "normal " << i;
        }
    }

    Image depth;
    Image characters;
    Buffer slot;
    Buffer vertices;
    std::vector<Image> images;
    Scene::Room room{};
    Scene::Header header{};
    Scene::Arrays arrays{};
    std::uint64_t frame = 0;
};

TEST_F(WorldTest, StartMakesTheSamplersLayoutsSetsAndPipelines) {
    const WorldDetail::Made made = WorldDetail::Counts();
    EXPECT_EQ(made.samplers, 2u);
    EXPECT_EQ(made.layouts, 4u);
    EXPECT_EQ(made.sets, 7u);
    EXPECT_EQ(made.pipelines, 7u);
    EXPECT_EQ(made.compute_pipelines, 3u);
}

TEST_F(WorldTest, ImagesFollowTheRenderSizeAndTheOcclusionSetting) {
    struct Case {
        vk::Extent2D render;
        Settings::Quality occlusion;
        vk::Extent2D occlusion_size;
        vk::Extent2D levels;
    };
    const Case cases[] = {
        {{100, 60}, Settings::Quality::Original, {100, 60}, {50, 32}},
        {{101, 61}, Settings::Quality::Medium, {51, 31}, {50, 32}},
        {{20, 10}, Settings::Quality::Original, {20, 10}, {32, 32}},
        {{1920, 1080}, Settings::Quality::Off, {960, 540}, {960, 540}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.render.width << "x" << c.render.height);
        StartWorld(c.occlusion);
        EXPECT_EQ(WorldDetail::HalfResolutionOcclusion(),
                  c.occlusion != Settings::Quality::Original);
        ASSERT_TRUE(World::Resize(c.render, depth.view, characters.view));
        const WorldDetail::Images made = WorldDetail::TheImages();
        EXPECT_EQ(made.surfaces, c.render);
        EXPECT_EQ(made.lines, c.render);
        EXPECT_EQ(made.occlusion, c.occlusion_size);
        EXPECT_EQ(made.depth_levels, c.levels);
        EXPECT_EQ(made.depth_level_count, 5u);
        EXPECT_NE(World::SurfaceView(), vk::ImageView{});
    }
}

} // namespace
