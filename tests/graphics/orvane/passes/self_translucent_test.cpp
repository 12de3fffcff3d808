// The self-translucency layer on Mesa's software driver: the colour, stencil and depth the three
// groups of a packet leave, read back; the stand-ins drawn after them; frames with nothing to
// draw; and group counts the packet's room or slot cannot hold.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/self_translucent.h"

namespace SelfTranslucentFile {

namespace {

using namespace Orvane;
using Command = SceneRing::DrawIndexedCommand;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
using Vec4 = std::array<float, 4>;

constexpr std::uint32_t Width = 32;
constexpr std::uint32_t Height = 16;
constexpr vk::Extent2D Size{Width, Height};
constexpr std::uint32_t DrawRoom = 8;
constexpr std::uint64_t DrawBytes = 224;
// Header bytes: the enemies' kind 6 count.
constexpr std::size_t EnemyKind6 = 664 + 4 * 6;
// Quad indices: drawn clockwise as the view sees it, which the layer keeps; then the same quad
// the other way round, which it culls.
constexpr std::uint32_t Kept = 0;
constexpr std::uint32_t Culled = 6;

// A rectangle of the view in pixel columns and rows (top row 0), at one depth.
struct Rect {
    std::uint32_t x0, y0, x1, y1;
    float depth;
};

class SelfTranslucentTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        Meshes::SetIndexCapacityForTests(1u << 16);
        ASSERT_TRUE(Meshes::Start(device(), memory()));
        ASSERT_TRUE(SelfTranslucent::Start(device(), memory())) << Logged();
        ASSERT_TRUE(SelfTranslucent::Resize(Size));
        room[0] = DrawRoom;
        header.room = room;
        arrays = Scene::ArraysOf(room);
        slot_size = SceneRing::RoomBytes(room);
        slot = memory().CreateBuffer(slot_size,
                                     vk::BufferUsageFlagBits::eIndirectBuffer |
                                         vk::BufferUsageFlagBits::eStorageBuffer,
                                     Placement::Upload);
        ASSERT_NE(slot.mapped, nullptr);
        std::memset(slot.mapped, 0, slot.size);
        vertices =
            memory().CreateBuffer(48, vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
        ASSERT_NE(vertices.mapped, nullptr);
        const std::array<float, 12> corners{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        std::memcpy(vertices.mapped, corners.data(), sizeof(corners));
        Buffer staging =
            memory().CreateBuffer(64, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
        ASSERT_NE(staging.mapped, nullptr);
        const std::array<std::uint16_t, 12> quads{0, 2, 1, 0, 3, 2, 0, 1, 2, 0, 2, 3};
        std::memcpy(staging.mapped, quads.data(), sizeof(quads));
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.copyBuffer(staging.buffer, Meshes::IndexBuffer(),
                           vk::BufferCopy{0, 0, sizeof(quads)}, device().dispatch);
        });
        memory().Destroy(staging);
        SelfTranslucentDetail::TakeRecorded();
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            device().device.waitIdle(device().dispatch);
            memory().Destroy(slot);
            memory().Destroy(vertices);
        }
        GpuTest::TearDown();
    }

    // Draw record `i`: the unit quad onto the rectangle, in one colour.
    void SetDraw(std::uint32_t i, const Rect& r, Vec4 color) {
        const float x0 = 2.0f * r.x0 / Width - 1.0f;
        const float x1 = 2.0f * r.x1 / Width - 1.0f;
        // The view's y runs up, the rows down.
        const float y0 = 1.0f - 2.0f * r.y1 / Height;
        const float y1 = 1.0f - 2.0f * r.y0 / Height;
        // The program stores (w - z) / 2 as the depth.
        const std::array<float, 16> m{
            x1 - x0, 0, 0, 0, 0, y1 - y0, 0, 0, 0, 0, 0, 0, x0, y0, 1.0f - 2.0f * r.depth, 1};
        std::uint8_t* const d = slot.mapped + Scene::FixedBytes + DrawBytes * i;
        std::memcpy(d + 64, m.data(), sizeof(m));
        std::memcpy(d + 128, color.data(), sizeof(color));
        Put(d + 160, vertices.address);
        Put<std::uint32_t>(d + 168, 12);
        Put<std::uint32_t>(d + 172, 3u << 8);
    }

    template <typename T>
    static void Put(std::uint8_t* at, const T& value) {
        std::memcpy(at, &value, sizeof(value));
    }

    // The lists' commands in category order; lists 11 to 13 are the groups.
    void SetLists(const std::array<std::vector<Command>, 14>& lists) {
        std::uint64_t at = arrays.draw_commands;
        for (std::uint32_t list = 0; list < 14; ++list) {
            header.world_list_lengths[list] = static_cast<std::uint32_t>(lists[list].size());
            for (const Command& c : lists[list]) {
                std::memcpy(slot.mapped + at, &c, sizeof(c));
                at += sizeof(c);
            }
        }
    }

    static Command Quad(std::uint32_t draw, std::uint32_t first = Kept) {
        return Command{6, 1, first, 0, draw};
    }

    struct Layer {
        std::vector<std::uint8_t> color;
        std::vector<float> depth;
        std::vector<std::uint8_t> stencil;

        std::array<std::uint8_t, 4> ColorAt(std::uint32_t x, std::uint32_t y) const {
            const std::size_t at = 4 * (std::size_t{y} * Width + x);
            return {color[at], color[at + 1], color[at + 2], color[at + 3]};
        }
    };

    // One frame of the layer, read back.
    Layer Frame(std::uint64_t size = 0) {
        const std::uint64_t texels = std::uint64_t{Width} * Height;
        Buffer out = memory().CreateBuffer(9 * texels, vk::BufferUsageFlagBits::eTransferDst,
                                           Placement::Readback);
        EXPECT_NE(out.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            SelfTranslucent::Record(cmd, header, reinterpret_cast<std::uint64_t>(slot.mapped),
                                    slot.address, slot.buffer, 0, size != 0 ? size : slot_size);
            const auto color = vk::ImageAspectFlagBits::eColor;
            const auto both = vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil;
            const vk::Image c = SelfTranslucentDetail::ColorImage();
            const vk::Image ds = SelfTranslucentDetail::DepthStencilImage();
            ImageBarrier(device(), cmd, c,
                         ImageUse{L::eShaderReadOnlyOptimal, S::eColorAttachmentOutput,
                                  A::eColorAttachmentWrite},
                         Use::CopySource, color);
            ImageBarrier(device(), cmd, ds,
                         ImageUse{L::eDepthStencilReadOnlyOptimal, S::eLateFragmentTests,
                                  A::eDepthStencilAttachmentWrite},
                         Use::CopySource, both);
            const vk::Extent3D extent{Width, Height, 1};
            cmd.copyImageToBuffer(c, L::eTransferSrcOptimal, out.buffer,
                                  vk::BufferImageCopy{0, 0, 0, {color, 0, 0, 1}, {}, extent},
                                  device().dispatch);
            cmd.copyImageToBuffer(
                ds, L::eTransferSrcOptimal, out.buffer,
                vk::BufferImageCopy{
                    4 * texels, 0, 0, {vk::ImageAspectFlagBits::eDepth, 0, 0, 1}, {}, extent},
                device().dispatch);
            cmd.copyImageToBuffer(
                ds, L::eTransferSrcOptimal, out.buffer,
                vk::BufferImageCopy{
                    8 * texels, 0, 0, {vk::ImageAspectFlagBits::eStencil, 0, 0, 1}, {}, extent},
                device().dispatch);
            ImageBarrier(device(), cmd, c, Use::CopySource, Use::Sampled(S::eFragmentShader),
                         color);
            ImageBarrier(device(), cmd, ds, Use::CopySource,
                         ImageUse{L::eDepthStencilReadOnlyOptimal, S::eFragmentShader,
                                  A::eShaderSampledRead},
                         both);
            const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, device().dispatch);
        });
        Layer layer;
        layer.color.assign(out.mapped, out.mapped + 4 * texels);
        layer.depth.resize(texels);
        std::memcpy(layer.depth.data(), out.mapped + 4 * texels, 4 * texels);
        layer.stencil.assign(out.mapped + 8 * texels, out.mapped + 9 * texels);
        memory().Destroy(out);
        return layer;
    }

    Scene::Room room{};
    Scene::Arrays arrays{};
    Scene::Header header{};
    std::uint64_t slot_size = 0;
    Buffer slot;
    Buffer vertices;
};

std::array<std::uint8_t, 4> Bytes(Vec4 c) {
    std::array<std::uint8_t, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(c[i] * 255.0f + 0.5f);
    }
    return out;
}

constexpr Vec4 Red{1.0f, 0.0f, 0.0f, 0.5f};
constexpr Vec4 Green{0.0f, 1.0f, 0.0f, 0.25f};
constexpr Vec4 Blue{0.0f, 0.0f, 1.0f, 1.0f};
constexpr Vec4 White{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Vec4 Grey{0.5f, 0.5f, 0.5f, 0.5f};

TEST_F(SelfTranslucentTest, ThreeGroupsLeaveTheirColourAndTheirNumberInTheStencil) {
    // Columns 0-9 group 1, 10-19 group 2, 20-29 group 3, on rows 2 to 13; a nearer group-1
    // quad over part of group 2's, a farther group-2 quad under part of group 3's, an equal
    // depth group-3 quad over group 1's, and a quad turned the other way round.
    SetDraw(0, {0, 2, 10, 14, 0.5f}, Red);
    SetDraw(1, {10, 2, 20, 14, 0.5f}, Green);
    SetDraw(2, {20, 2, 30, 14, 0.5f}, Blue);
    SetDraw(3, {12, 4, 16, 8, 0.7f}, White);
    SetDraw(4, {22, 4, 26, 8, 0.3f}, Grey);
    SetDraw(5, {2, 10, 6, 12, 0.5f}, Blue);
    SetDraw(6, {30, 0, 32, 16, 0.9f}, White);
    std::array<std::vector<Command>, 14> lists{};
    // Commands of other lists come first; the groups are found after them.
    lists[0] = {Quad(7), Quad(7)};
    lists[10] = {Quad(7)};
    lists[11] = {Quad(0), Quad(3)};
    lists[12] = {Quad(1), Quad(4)};
    lists[13] = {Quad(2), Quad(5), Quad(6, Culled)};
    SetLists(lists);
    const Layer layer = Frame();
    const struct {
        const char* what;
        std::uint32_t x, y;
        Vec4 color;
        std::uint8_t stencil;
        float depth;
    } expected[] = {
        {"group 1", 4, 5, Red, 1, 0.5f},
        {"group 2", 18, 10, Green, 2, 0.5f},
        {"group 3", 28, 12, Blue, 3, 0.5f},
        {"the nearer group-1 quad over group 2", 13, 5, White, 1, 0.7f},
        {"the farther group-2 quad under group 3", 23, 5, Blue, 3, 0.5f},
        {"the later group-3 quad of equal depth", 3, 11, Blue, 3, 0.5f},
        {"the quad turned away", 31, 8, {0, 0, 0, 0}, 0, 0.0f},
        {"nothing drawn", 5, 0, {0, 0, 0, 0}, 0, 0.0f},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.what);
        EXPECT_EQ(layer.ColorAt(e.x, e.y), Bytes(e.color));
        EXPECT_EQ(layer.stencil[e.y * Width + e.x], e.stencil);
        EXPECT_FLOAT_EQ(layer.depth[e.y * Width + e.x], e.depth);
    }
    const auto recorded = SelfTranslucentDetail::TakeRecorded();
    EXPECT_EQ(recorded.clears, 1u);
    const std::uint64_t first = arrays.draw_commands;
    const std::vector<SelfTranslucentDetail::Draw> draws{
        {1, first + 20 * 3, 2}, {2, first + 20 * 5, 2}, {3, first + 20 * 7, 3}};
    EXPECT_EQ(recorded.draws, draws);
    const std::vector<std::string> others(recorded.others.begin(), recorded.others.end());
    EXPECT_EQ(others, (std::vector<std::string>{"effects", "enemies", "particles"}));
}

TEST_F(SelfTranslucentTest, BonesPlaceSkinnedDrawsAndRecordsPastTheDrawsDrawNothing) {
    // The quad over columns 0 to 8; every corner half on a bone that moves it 1 to the right
    // and half on one that moves it 3, with a quarter more on a bone past the palette.
    SetDraw(0, {0, 0, 8, 16, 0.5f}, Red);
    Buffer skin = memory().CreateBuffer(4 * 16 + 3 * 48, vk::BufferUsageFlagBits::eStorageBuffer,
                                        Placement::Upload);
    ASSERT_NE(skin.mapped, nullptr);
    for (std::uint32_t v = 0; v < 4; ++v) {
        // Half floats 0.5, 0.5, 0.25, 0; bones 0, 1, 2 and none.
        const std::array<std::uint32_t, 4> words{0x38003800u, 0x00003400u, 0x00010000u,
                                                 0xFFFF0002u};
        std::memcpy(skin.mapped + 16 * v, words.data(), sizeof(words));
    }
    for (std::uint32_t bone = 0; bone < 3; ++bone) {
        const float shift = bone == 0 ? 1.0f : (bone == 1 ? 3.0f : -8.0f);
        const std::array<float, 12> rows{1, 0, 0, shift, 0, 1, 0, 0, 0, 0, 1, 0};
        std::memcpy(skin.mapped + 64 + 48 * bone, rows.data(), sizeof(rows));
    }
    std::uint8_t* const d = slot.mapped + Scene::FixedBytes;
    Put(d + 184, skin.address);
    Put(d + 192, skin.address + 64);
    Put<std::uint32_t>(d + 200, 2);
    std::array<std::vector<Command>, 14> lists{};
    lists[0].assign(12, Quad(0));
    lists[11] = {Quad(0)};
    // A record number past the packet's draws, where list 0's commands lie; they look like a
    // record over the whole view.
    lists[12] = {Quad(DrawRoom)};
    SetLists(lists);
    SetDraw(DrawRoom, {0, 0, 32, 16, 0.9f}, Green);
    const Layer layer = Frame();
    memory().Destroy(skin);
    // Moved by 2 of the quad's 8 columns: to columns 16 to 24.
    EXPECT_EQ(layer.stencil[8 * Width + 4], 0);
    EXPECT_EQ(layer.stencil[8 * Width + 15], 0);
    EXPECT_EQ(layer.stencil[8 * Width + 16], 1);
    EXPECT_EQ(layer.stencil[8 * Width + 23], 1);
    EXPECT_EQ(layer.stencil[8 * Width + 24], 0);
    EXPECT_EQ(layer.ColorAt(20, 3), Bytes(Red));
    EXPECT_EQ(std::ranges::count(layer.stencil, std::uint8_t{2}), 0);
}

TEST_F(SelfTranslucentTest, EmptyFramesClearOnceThenRecordNothing) {
    SetDraw(0, {0, 0, 32, 16, 0.5f}, Red);
    std::array<std::vector<Command>, 14> lists{};
    lists[12] = {Quad(0)};
    SetLists(lists);
    EXPECT_EQ(Frame().stencil[0], 2);
    EXPECT_EQ(SelfTranslucentDetail::TakeRecorded().clears, 1u);

    // The first frame without draws clears what the last one left; the next records nothing.
    SetLists({});
    const Layer cleared = Frame();
    EXPECT_TRUE(std::ranges::all_of(cleared.color, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::ranges::all_of(cleared.stencil, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::ranges::all_of(cleared.depth, [](float d) { return d == 0.0f; }));
    auto recorded = SelfTranslucentDetail::TakeRecorded();
    EXPECT_EQ(recorded.clears, 1u);
    EXPECT_TRUE(recorded.draws.empty());
    EXPECT_TRUE(recorded.others.empty());
    Frame();
    EXPECT_EQ(SelfTranslucentDetail::TakeRecorded().clears, 0u);

    // Enemies drawn into the layer make a frame worth recording on their own.
    const std::uint32_t one = 1;
    std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + EnemyKind6, &one, 4);
    Frame();
    recorded = SelfTranslucentDetail::TakeRecorded();
    EXPECT_EQ(recorded.clears, 1u);
    EXPECT_TRUE(recorded.draws.empty());
    EXPECT_EQ(recorded.others.size(), 3u);
    const std::uint32_t none = 0;
    std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + EnemyKind6, &none, 4);
    Frame();
    Frame();
    EXPECT_EQ(SelfTranslucentDetail::TakeRecorded().clears, 1u);

    // A resize clears in its first frame, empty or not.
    ASSERT_TRUE(SelfTranslucent::Resize(Size));
    Frame();
    EXPECT_EQ(SelfTranslucentDetail::TakeRecorded().clears, 1u);
    Frame();
    EXPECT_EQ(SelfTranslucentDetail::TakeRecorded().clears, 0u);
}

TEST_F(SelfTranslucentTest, GroupsPastTheRoomOrTheSlotAreNotDrawnAndWarnOnce) {
    SetDraw(0, {0, 0, 16, 16, 0.5f}, Red);
    SetDraw(1, {16, 0, 32, 16, 0.5f}, Green);
    const std::uint64_t first = arrays.draw_commands;
    const struct {
        const char* what;
        std::uint32_t before; // commands of list 0
        std::uint32_t group3; // commands of group 3
        std::uint64_t size;   // the slot's bytes (0: all of it)
        bool third_drawn;
    } cases[] = {
        {"at the room", 2 * DrawRoom - 2, 1, 0, true},
        {"one past the room", 2 * DrawRoom - 2, 2, 0, false},
        {"a count that wraps 32 bits", 2, 0xFFFFFFFFu, 0, false},
        {"the slot ends at the commands", 0, 1, first + 20 * 2, true},
        {"the slot a byte short", 0, 1, first + 20 * 2 - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<std::vector<Command>, 14> lists{};
        lists[0].assign(c.before, Quad(0));
        lists[11] = {Quad(0)};
        SetLists(lists);
        // The third group's commands are never all written: a count can be anything.
        header.world_list_lengths[13] = c.group3;
        std::memcpy(slot.mapped + first + 20 * (c.before + 1), &lists[11][0], sizeof(Command));
        const Layer layer = Frame(c.size);
        const auto recorded = SelfTranslucentDetail::TakeRecorded();
        ASSERT_FALSE(recorded.draws.empty());
        EXPECT_EQ(recorded.draws[0], (SelfTranslucentDetail::Draw{1, first + 20 * c.before, 1}));
        EXPECT_EQ(recorded.draws.size(), c.third_drawn ? 2u : 1u);
        EXPECT_EQ(layer.stencil[8], c.third_drawn ? 3 : 1);
    }
    const std::string logged = Logged();
    const std::string line = "self-translucent draws of group 3";
    const auto found = logged.find(line);
    ASSERT_NE(found, std::string::npos) << logged;
    EXPECT_EQ(logged.find(line, found + 1), std::string::npos) << logged;
}

} // namespace

} // namespace SelfTranslucentFile
