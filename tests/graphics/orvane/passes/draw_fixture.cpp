#include "graphics/orvane/passes/draw_fixture.h"

#include <algorithm>
#include <cmath>

#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/point_lights.h"
#include "graphics/orvane/passes/self_translucent.h"
#include "graphics/orvane/passes/shadows.h"
#include "graphics/orvane/textures/textures.h"

namespace Test {

namespace {

using namespace Orvane;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;

constexpr vk::Extent2D Size{DrawWidth, DrawHeight};
constexpr std::uint64_t Texels = std::uint64_t{DrawWidth} * DrawHeight;
// Bindless indices of the tests' textures.
constexpr std::uint32_t FirstImage = 300;
constexpr double Tolerance = 3e-3;

} // namespace

Rect Cell(std::uint32_t i, float depth) {
    const std::uint32_t x = (i % 16) * 4;
    const std::uint32_t y = (i / 16) * 4;
    return {x, y, x + 4, y + 4, depth};
}

std::size_t Middle(std::uint32_t cell) {
    const Rect r = Cell(cell);
    return std::size_t{r.y0 + 2} * DrawWidth + r.x0 + 2;
}

std::array<float, 16> ClipOnto(const Rect& r) {
    const float x0 = 2.0f * r.x0 / DrawWidth - 1.0f;
    const float x1 = 2.0f * r.x1 / DrawWidth - 1.0f;
    // The view's y runs up, the rows down; the program stores (w - z) / 2 as the depth.
    const float y0 = 1.0f - 2.0f * r.y1 / DrawHeight;
    const float y1 = 1.0f - 2.0f * r.y0 / DrawHeight;
    return {(x1 - x0) / 2,
            0,
            0,
            0,
            0,
            (y1 - y0) / 2,
            0,
            0,
            0,
            0,
            0,
            0,
            (x0 + x1) / 2,
            (y0 + y1) / 2,
            1.0f - 2.0f * r.depth,
            1};
}

void DrawTest::SetUp() {
    GpuTest::SetUp();
    if (gpu == nullptr || !gpu->made) {
        return;
    }
    if (!Textures::Set()) {
        ASSERT_TRUE(Textures::Start(device(), memory())) << Logged();
    }
    Meshes::SetIndexCapacityForTests(1u << 16);
    ASSERT_TRUE(Meshes::Start(device(), memory()));
    ASSERT_TRUE(PointLights::Start(device(), memory()));
    using U = vk::ImageUsageFlagBits;
    color =
        memory().CreateImage(vk::Format::eR16G16B16A16Sfloat, Size,
                             U::eColorAttachment | U::eSampled | U::eTransferSrc | U::eTransferDst,
                             vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    depth = memory().CreateImage(vk::Format::eD32Sfloat, Size,
                                 U::eDepthStencilAttachment | U::eSampled | U::eTransferSrc |
                                     U::eTransferDst,
                                 vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
    ASSERT_TRUE(color.image && depth.image);
    FillQuadIndices();
}

void DrawTest::TearDown() {
    if (gpu != nullptr && gpu->made) {
        static_cast<void>(device().device.waitIdle(device().dispatch));
        memory().DestroyImage(color);
        memory().DestroyImage(depth);
        for (Image& image : images) {
            memory().DestroyImage(image);
        }
        memory().Destroy(slot);
        memory().Destroy(vertices);
        memory().Destroy(skin);
    }
    GpuTest::TearDown();
}

void DrawTest::MakeSlot(const Scene::Room& slot_room) {
    room = slot_room;
    header.room = room;
    arrays = Scene::ArraysOf(room);
    slot_size = SceneRing::RoomBytes(room);
    slot = memory().CreateBuffer(slot_size,
                                 vk::BufferUsageFlagBits::eIndirectBuffer |
                                     vk::BufferUsageFlagBits::eStorageBuffer,
                                 Placement::Upload);
    ASSERT_NE(slot.mapped, nullptr);
    std::memset(slot.mapped, 0, slot.size);
    // The grid's first frame fills it with end marks: no point light reaches anything.
    RunCommands([&](vk::CommandBuffer cmd) { PointLights::Record(cmd, header, slot.address); });
}

void DrawTest::FillQuadIndices() {
    Buffer staging =
        memory().CreateBuffer(64, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
    ASSERT_NE(staging.mapped, nullptr);
    const std::array<std::uint16_t, 12> quads{0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    std::memcpy(staging.mapped, quads.data(), sizeof(quads));
    RunCommands([&](vk::CommandBuffer cmd) {
        cmd.copyBuffer(staging.buffer, Meshes::IndexBuffer(), vk::BufferCopy{0, 0, sizeof(quads)},
                       device().dispatch);
    });
    memory().Destroy(staging);
}

std::uint32_t DrawTest::Texture(std::uint32_t width, std::uint32_t height,
                                const std::vector<std::uint8_t>& rgba) {
    Image image = memory().CreateImage(vk::Format::eR8G8B8A8Unorm, vk::Extent2D{width, height},
                                       vk::ImageUsageFlagBits::eSampled |
                                           vk::ImageUsageFlagBits::eTransferDst,
                                       vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    Buffer staging = memory().CreateBuffer(rgba.size(), vk::BufferUsageFlagBits::eTransferSrc,
                                           Placement::Staging);
    EXPECT_TRUE(image.image && staging.mapped != nullptr);
    std::memcpy(staging.mapped, rgba.data(), rgba.size());
    RunCommands([&](vk::CommandBuffer cmd) {
        const auto aspect = vk::ImageAspectFlagBits::eColor;
        ImageBarrier(device(), cmd, image.image, Use::Undefined(), Use::CopyTarget, aspect);
        const vk::BufferImageCopy region{0, 0, 0, {aspect, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
        cmd.copyBufferToImage(staging.buffer, image.image, L::eTransferDstOptimal, region,
                              device().dispatch);
        ImageBarrier(device(), cmd, image.image, Use::CopyTarget,
                     Use::Sampled(S::eVertexShader | S::eFragmentShader), aspect);
    });
    memory().Destroy(staging);
    const auto index = FirstImage + static_cast<std::uint32_t>(images.size());
    Textures::BindImage(index, image.view);
    images.push_back(image);
    return index;
}

void DrawTest::SetHeader(std::size_t offset, std::uint32_t value) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + offset, &value, 4);
}

std::uint64_t DrawTest::Host() const {
    return reinterpret_cast<std::uint64_t>(slot.mapped);
}

Vec4 DrawTest::Picture::At(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = 4 * (std::size_t{y} * DrawWidth + x);
    return {color[at], color[at + 1], color[at + 2], color[at + 3]};
}

Vec4 DrawTest::Picture::AtCell(std::uint32_t i) const {
    const Rect r = Cell(i);
    return At(r.x0 + 2, r.y0 + 2);
}

float DrawTest::Picture::DepthAt(std::uint32_t x, std::uint32_t y) const {
    return depth[std::size_t{y} * DrawWidth + x];
}

float DrawTest::Picture::DepthAtCell(std::uint32_t i) const {
    return depth[Middle(i)];
}

DrawTest::Picture DrawTest::Frame(const std::function<void(vk::CommandBuffer)>& record, Vec4 clear,
                                  float depth_value, L depth_layout) {
    Buffer out = memory().CreateBuffer(12 * Texels, vk::BufferUsageFlagBits::eTransferDst,
                                       Placement::Readback);
    EXPECT_NE(out.mapped, nullptr);
    RunCommands([&](vk::CommandBuffer cmd) {
        const auto& d = device().dispatch;
        const auto c = vk::ImageAspectFlagBits::eColor;
        const auto z = vk::ImageAspectFlagBits::eDepth;
        const auto tests = S::eEarlyFragmentTests | S::eLateFragmentTests;
        ImageBarrier(device(), cmd, color.image, Use::Undefined(), Use::ClearTarget, c);
        cmd.clearColorImage(color.image, L::eTransferDstOptimal, vk::ClearColorValue{clear},
                            vk::ImageSubresourceRange{c, 0, 1, 0, 1}, d);
        ImageBarrier(device(), cmd, color.image, Use::ClearTarget, Use::ColorReadWrite, c);
        ImageBarrier(device(), cmd, depth.image, Use::Undefined(), Use::ClearTarget, z);
        cmd.clearDepthStencilImage(depth.image, L::eTransferDstOptimal,
                                   vk::ClearDepthStencilValue{depth_value, 0},
                                   vk::ImageSubresourceRange{z, 0, 1, 0, 1}, d);
        ImageBarrier(device(), cmd, depth.image, Use::ClearTarget,
                     ImageUse{depth_layout, tests | S::eFragmentShader,
                              A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite |
                                  A::eShaderSampledRead},
                     z);
        record(cmd);
        ImageBarrier(device(), cmd, color.image, Use::ColorWrite, Use::CopySource, c);
        ImageBarrier(
            device(), cmd, depth.image,
            ImageUse{depth_layout, tests | S::eFragmentShader, A::eDepthStencilAttachmentWrite},
            Use::CopySource, z);
        const vk::Extent3D extent{DrawWidth, DrawHeight, 1};
        cmd.copyImageToBuffer(color.image, L::eTransferSrcOptimal, out.buffer,
                              vk::BufferImageCopy{0, 0, 0, {c, 0, 0, 1}, {}, extent}, d);
        cmd.copyImageToBuffer(depth.image, L::eTransferSrcOptimal, out.buffer,
                              vk::BufferImageCopy{8 * Texels, 0, 0, {z, 0, 0, 1}, {}, extent}, d);
        const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, d);
    });
    Picture picture;
    picture.color.resize(4 * Texels);
    const auto* halves = reinterpret_cast<const _Float16*>(out.mapped);
    for (std::size_t i = 0; i < 4 * Texels; ++i) {
        picture.color[i] = static_cast<float>(halves[i]);
    }
    picture.depth.resize(Texels);
    std::memcpy(picture.depth.data(), out.mapped + 8 * Texels, 4 * Texels);
    memory().Destroy(out);
    return picture;
}

void DrawTest::BeginRendering(vk::CommandBuffer cmd, bool depth_only) {
    const vk::RenderingAttachmentInfo target{color.view,
                                             L::eColorAttachmentOptimal,
                                             {},
                                             {},
                                             {},
                                             vk::AttachmentLoadOp::eLoad,
                                             vk::AttachmentStoreOp::eStore};
    const vk::RenderingAttachmentInfo tested{depth.view,
                                             L::eDepthAttachmentOptimal,
                                             {},
                                             {},
                                             {},
                                             vk::AttachmentLoadOp::eLoad,
                                             vk::AttachmentStoreOp::eStore};
    const vk::Rect2D area{{0, 0}, Size};
    cmd.beginRendering(
        vk::RenderingInfo{
            {}, area, 1, 0, depth_only ? 0u : 1u, depth_only ? nullptr : &target, &tested},
        device().dispatch);
}

void DrawTest::MakeCharacterMesh() {
    vertices = memory().CreateBuffer(4 * CharacterVertexBytes,
                                     vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
    ASSERT_NE(vertices.mapped, nullptr);
    const std::array<std::array<float, 2>, 4> corners{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
    for (std::uint32_t v = 0; v < 4; ++v) {
        std::uint8_t* const at = vertices.mapped + CharacterVertexBytes * v;
        const std::array<float, 3> position{corners[v][0], corners[v][1], 0.0f};
        std::memcpy(at, position.data(), 12);
        const std::array<std::int8_t, 4> normal{0, 0, 127, 0};
        std::memcpy(at + 12, normal.data(), 4);
        const std::array<float, 4> uvs{0.5f, 0.5f, 0.5f, 0.5f};
        std::memcpy(at + 16, uvs.data(), 16);
        const std::array<_Float16, 4> tangent{1, 0, 0, 1};
        std::memcpy(at + 32, tangent.data(), 8);
    }
}

void DrawTest::MakeSkin() {
    skin = memory().CreateBuffer(SkinRows + 2 * 48, vk::BufferUsageFlagBits::eStorageBuffer,
                                 Placement::Upload);
    ASSERT_NE(skin.mapped, nullptr);
    for (std::uint32_t v = 0; v < 4; ++v) {
        const std::array<_Float16, 4> weights{1, 0, 0, 0};
        const std::array<std::int16_t, 4> bones{1, 0, 0, 0};
        std::memcpy(skin.mapped + 16 * v, weights.data(), 8);
        std::memcpy(skin.mapped + 16 * v + 8, bones.data(), 8);
    }
    const std::array<float, 24> rows{1, 0, 0, 40, 0, 1, 0, 0, 0, 0, 1, 0,
                                     1, 0, 0, 4,  0, 1, 0, 0, 0, 0, 1, 0};
    std::memcpy(skin.mapped + SkinRows, rows.data(), sizeof(rows));
}

void DrawTest::WriteLightGrid(const std::vector<std::uint32_t>& grid) {
    ASSERT_EQ(grid.size(), PointLightsDetail::GridBytes / 4);
    Buffer staging = memory().CreateBuffer(
        PointLightsDetail::GridBytes, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
    ASSERT_NE(staging.mapped, nullptr);
    std::memcpy(staging.mapped, grid.data(), PointLightsDetail::GridBytes);
    RunCommands([&](vk::CommandBuffer cmd) {
        cmd.copyBuffer(staging.buffer, PointLightsDetail::GridBuffer(),
                       vk::BufferCopy{0, 0, PointLightsDetail::GridBytes}, device().dispatch);
    });
    memory().Destroy(staging);
}

void DrawTest::ClearShadowMaps(float map_depth) {
    const auto& d = device().dispatch;
    const auto aspect = vk::ImageAspectFlagBits::eDepth;
    std::vector<vk::ImageView> views;
    for (const auto& [image, layer] :
         {std::pair{ShadowsDetail::NearMap(), 0u}, std::pair{ShadowsDetail::NearMap(), 1u},
          std::pair{ShadowsDetail::FarMap(), 0u}}) {
        const auto view =
            device().device.createImageView(vk::ImageViewCreateInfo{{},
                                                                    image,
                                                                    vk::ImageViewType::e2D,
                                                                    vk::Format::eD16Unorm,
                                                                    {},
                                                                    {aspect, 0, 1, layer, 1}},
                                            nullptr, d);
        ASSERT_EQ(view.result, vk::Result::eSuccess);
        views.push_back(view.value);
    }
    const std::uint32_t near_edge = ShadowsDetail::Current().near_edge;
    const std::uint32_t far_edge = ShadowsDetail::Current().far_edge;
    RunCommands([&](vk::CommandBuffer cmd) {
        for (const auto& [image, layers] :
             {std::pair{ShadowsDetail::NearMap(), 2u}, std::pair{ShadowsDetail::FarMap(), 1u}}) {
            const vk::ImageMemoryBarrier2 to_draw{
                S::eFragmentShader,
                A::eNone,
                S::eEarlyFragmentTests | S::eLateFragmentTests,
                A::eDepthStencilAttachmentWrite,
                L::eUndefined,
                L::eDepthAttachmentOptimal,
                0,
                0,
                image,
                vk::ImageSubresourceRange{aspect, 0, 1, 0, layers}};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_draw}, d);
        }
        for (std::size_t i = 0; i < views.size(); ++i) {
            const std::uint32_t edge = i < 2 ? near_edge : far_edge;
            const vk::RenderingAttachmentInfo cleared{views[i],
                                                      L::eDepthAttachmentOptimal,
                                                      {},
                                                      {},
                                                      {},
                                                      vk::AttachmentLoadOp::eClear,
                                                      vk::AttachmentStoreOp::eStore,
                                                      vk::ClearDepthStencilValue{map_depth, 0}};
            cmd.beginRendering(
                vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, {edge, edge}}, 1, 0, 0, nullptr, &cleared},
                d);
            cmd.endRendering(d);
        }
        for (const auto& [image, layers] :
             {std::pair{ShadowsDetail::NearMap(), 2u}, std::pair{ShadowsDetail::FarMap(), 1u}}) {
            const vk::ImageMemoryBarrier2 to_read{
                S::eEarlyFragmentTests | S::eLateFragmentTests,
                A::eDepthStencilAttachmentWrite,
                S::eFragmentShader,
                A::eShaderSampledRead,
                L::eDepthAttachmentOptimal,
                L::eDepthStencilReadOnlyOptimal,
                0,
                0,
                image,
                vk::ImageSubresourceRange{aspect, 0, 1, 0, layers}};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_read}, d);
        }
    });
    for (const vk::ImageView view : views) {
        device().device.destroyImageView(view, nullptr, d);
    }
}

DrawTest::LayerImages
DrawTest::SelfTranslucentFrame(const std::function<void(vk::CommandBuffer)>& record) {
    Buffer out = memory().CreateBuffer(9 * Texels, vk::BufferUsageFlagBits::eTransferDst,
                                       Placement::Readback);
    EXPECT_NE(out.mapped, nullptr);
    RunCommands([&](vk::CommandBuffer cmd) {
        const auto& d = device().dispatch;
        record(cmd);
        const auto c = vk::ImageAspectFlagBits::eColor;
        const auto both = vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil;
        const vk::Image colour = SelfTranslucentDetail::ColorImage();
        const vk::Image ds = SelfTranslucentDetail::DepthStencilImage();
        ImageBarrier(device(), cmd, colour,
                     ImageUse{L::eShaderReadOnlyOptimal, S::eFragmentShader, A::eNone},
                     Use::CopySource, c);
        ImageBarrier(device(), cmd, ds,
                     ImageUse{L::eDepthStencilReadOnlyOptimal, S::eFragmentShader, A::eNone},
                     Use::CopySource, both);
        const vk::Extent3D extent{DrawWidth, DrawHeight, 1};
        cmd.copyImageToBuffer(colour, L::eTransferSrcOptimal, out.buffer,
                              vk::BufferImageCopy{0, 0, 0, {c, 0, 0, 1}, {}, extent}, d);
        cmd.copyImageToBuffer(
            ds, L::eTransferSrcOptimal, out.buffer,
            vk::BufferImageCopy{
                4 * Texels, 0, 0, {vk::ImageAspectFlagBits::eDepth, 0, 0, 1}, {}, extent},
            d);
        cmd.copyImageToBuffer(
            ds, L::eTransferSrcOptimal, out.buffer,
            vk::BufferImageCopy{
                8 * Texels, 0, 0, {vk::ImageAspectFlagBits::eStencil, 0, 0, 1}, {}, extent},
            d);
        ImageBarrier(device(), cmd, colour, Use::CopySource, Use::Sampled(S::eFragmentShader), c);
        ImageBarrier(
            device(), cmd, ds, Use::CopySource,
            ImageUse{L::eDepthStencilReadOnlyOptimal, S::eFragmentShader, A::eShaderSampledRead},
            both);
        const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, d);
    });
    LayerImages layer;
    layer.color.assign(out.mapped, out.mapped + 4 * Texels);
    layer.depth.resize(Texels);
    std::memcpy(layer.depth.data(), out.mapped + 4 * Texels, 4 * Texels);
    layer.stencil.assign(out.mapped + 8 * Texels, out.mapped + 9 * Texels);
    memory().Destroy(out);
    return layer;
}

void ExpectNear(const Vec4& got, const Vec3& want, const std::string& what) {
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(got[i], want[i], Tolerance * std::max(1.0, std::abs(double(want[i]))))
            << what << ", channel " << i;
    }
}

Vec3 Scale(Vec3 v, double f) {
    return {float(v[0] * f), float(v[1] * f), float(v[2] * f)};
}

Vec3 Mix(Vec3 a, Vec3 b, double t) {
    Vec3 out;
    for (std::size_t i = 0; i < 3; ++i) {
        out[i] = float(a[i] + (b[i] - a[i]) * t);
    }
    return out;
}

} // namespace Test
