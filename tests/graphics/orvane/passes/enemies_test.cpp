// The enemies on Mesa's software driver: enemy records and per-kind command blocks written into
// a slot as the capture lays them out, drawn at the four places (character depth, the
// self-translucency layer, forward and alpha) and read back at set pixels: the core material's
// cut-out, ramp, colour map and highlight, its alpha-blended form, the body materials' light,
// bones and displacement, and counts and commands the packet's room cannot hold.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/draw_fixture.h"
#include "graphics/orvane/passes/enemies.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/point_lights.h"
#include "graphics/orvane/passes/self_translucent.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/textures/textures.h"

namespace EnemiesFile {

namespace {

using namespace Orvane;
using Command = SceneRing::DrawIndexedCommand;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
using Test::Cell;
using Test::ExpectNear;
using Test::Middle;
using Test::Mix;
using Test::Rect;
using Test::Vec3;
using Test::Vec4;

constexpr std::uint32_t Width = Test::DrawWidth;
constexpr std::uint32_t Height = Test::DrawHeight;
constexpr vk::Extent2D Size{Width, Height};
constexpr std::uint32_t EnemyRoom = 16;
constexpr std::size_t KindCounts = 664;
// The view puts the mesh this far in front of the eye.
constexpr float Distance = 1000.0f;

// One 896-byte enemy record as words.
struct Record : Test::RecordWords<224> {
    // Fragment constant i.
    void K(std::uint32_t i, float v) {
        F(68 + i, v);
    }
    void K3(std::uint32_t i, Vec3 v) {
        F3(68 + i, v);
    }
    void Map(std::uint32_t n, std::uint32_t slot) {
        w[216 + n] = slot;
    }
};

class EnemiesTest : public Test::DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        if (!SelfTranslucent::Set() || !EnemiesDetail::Built()) {
            ASSERT_TRUE(SelfTranslucent::Start(device(), memory()));
            StartEnemies();
            ASSERT_TRUE(EnemiesDetail::Built()) << Logged();
        }
        ASSERT_TRUE(SelfTranslucent::Resize(Size));
        Scene::Room enemy_room{};
        enemy_room[0] = 4;
        enemy_room[21] = EnemyRoom;
        MakeSlot(enemy_room);
        MakeCharacterMesh();
        clear_map = Texture(1, 1, {0, 0, 0, 0});
        white = Texture(1, 1, {255, 255, 255, 255});
        EnemiesDetail::TakeRecorded();
        SelfTranslucentDetail::TakeRecorded();
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            static_cast<void>(device().device.waitIdle(device().dispatch));
        }
        DrawTest::TearDown();
    }

    void StartEnemies() {
        ASSERT_TRUE(
            Enemies::Start(device(), vk::Format::eR16G16B16A16Sfloat, vk::Format::eD32Sfloat));
        ReportBuilds();
    }

    // A core record placing the quad onto the rectangle, the view Distance away: its ramp colour
    // c0 as it is (its thresholds past the facing), no cut-out, no highlight, the colour map
    // clear and the normal map flat.
    Record Make(const Rect& r) const {
        Record e;
        e.F(0, 1);
        e.F(5, 1);
        e.F(10, 1);
        e.F(14, -Distance);
        const std::array<float, 16> clip = ::Test::ClipOnto(r);
        for (std::uint32_t i = 0; i < 16; ++i) {
            e.F(16 + i, clip[i]);
        }
        // Core: c0 (0.2, 0.4, 0.6); d is 0, below every threshold of 1.
        e.K3(0, {0.2f, 0.4f, 0.6f});
        e.K3(4, {0.8f, 0.1f, 0.3f});
        e.K3(8, {0.1f, 0.9f, 0.5f});
        e.K(3, 1.0f);
        e.K(7, 2.0f);
        e.K(11, 3.0f);
        e.K(13, 1.0f);
        e.K(14, 1.0f);
        e.K(25, 1.0f);
        PutCharacterMesh(e, 192);
        e.Map(0, clear_map);
        e.Map(1, white);
        return e;
    }

    // The same for a body kind: the tint (0.2, 0.4, 0.6) of white maps in an ambient of 1, no
    // grid slices before the mesh, none of the layer's colour.
    Record Body(const Rect& r) const {
        Record e = Make(r);
        for (std::uint32_t i = 0; i < 11; ++i) {
            e.K(i, i < 7 ? 1.0f : 0.0f);
        }
        e.K3(0, {0.2f, 0.4f, 0.6f});
        e.Map(0, white);
        e.Map(2, white);
        return e;
    }

    // Record i, and the commands of each kind (draw records by number; the quad from index 0).
    void Put(std::uint32_t i, const Record& e) {
        std::memcpy(slot.mapped + arrays.enemies + Enemies::RecordBytes * i, e.w.data(),
                    Enemies::RecordBytes);
    }
    void Kinds(const std::array<std::vector<std::uint32_t>, Enemies::Kinds>& records) {
        for (std::uint32_t kind = 0; kind < Enemies::Kinds; ++kind) {
            const std::uint64_t block =
                arrays.enemies + Enemies::RecordBytes * EnemyRoom + 20ull * EnemyRoom * kind;
            for (std::uint32_t i = 0; i < records[kind].size(); ++i) {
                const Command c{6, 1, 0, 0, records[kind][i]};
                std::memcpy(slot.mapped + block + 20 * i, &c, sizeof(c));
            }
            SetCount(kind, static_cast<std::uint32_t>(records[kind].size()));
        }
    }
    void SetCount(std::uint32_t kind, std::uint32_t count) {
        SetHeader(KindCounts + 4 * kind, count);
    }

    Picture Forward(Vec4 clear = {0, 0, 0, 1}) {
        return Frame(
            [&](vk::CommandBuffer cmd) {
                BeginRendering(cmd);
                Enemies::RecordForward(cmd, header, Host(), slot.address, slot.buffer, 0, slot_size,
                                       Size);
                Enemies::RecordAlpha(cmd, header, Host(), slot.address, slot.buffer, 0, slot_size,
                                     Size);
                cmd.endRendering(device().dispatch);
            },
            clear, 0.0f, L::eDepthAttachmentOptimal);
    }

    Picture Depth() {
        return Frame(
            [&](vk::CommandBuffer cmd) {
                BeginRendering(cmd, true);
                Enemies::RecordDepth(cmd, header, Host(), slot.address, slot.buffer, 0, slot_size,
                                     Size);
                cmd.endRendering(device().dispatch);
            },
            {0, 0, 0, 1}, 0.0f, L::eDepthAttachmentOptimal);
    }

    // The self-translucency layer after a frame of it.
    LayerImages Layer() {
        return SelfTranslucentFrame([&](vk::CommandBuffer cmd) {
            SelfTranslucent::Record(cmd, header, Host(), slot.address, slot.buffer, 0, slot_size);
        });
    }

    std::uint32_t clear_map = 0;
    std::uint32_t white = 0;
};

TEST_F(EnemiesTest, TenKindsAreDrawnAtTheirFourPlaces) {
    std::array<std::vector<std::uint32_t>, Enemies::Kinds> kinds;
    for (std::uint32_t kind = 0; kind < Enemies::Kinds; ++kind) {
        Put(kind, kind < 4 ? Body(Cell(kind)) : Make(Cell(kind)));
        kinds[kind] = {kind};
    }
    Kinds(kinds);
    const Vec3 c0{0.2f, 0.4f, 0.6f};
    const Vec3 none{0, 0, 0};

    const Picture depth_only = Depth();
    for (std::uint32_t kind = 0; kind < Enemies::Kinds; ++kind) {
        EXPECT_FLOAT_EQ(depth_only.DepthAtCell(kind), kind < 6 ? 0.5f : 0.0f) << kind;
        ExpectNear(depth_only.AtCell(kind), none, "no colour in the depth place");
    }
    auto recorded = EnemiesDetail::TakeRecorded();
    EXPECT_EQ(recorded.kinds, 6u);
    EXPECT_EQ(recorded.draws, 6u);

    // Kinds 6 and 7 alone make the layer draw; their stencil is 3.
    const LayerImages layer = Layer();
    for (std::uint32_t kind = 0; kind < Enemies::Kinds; ++kind) {
        const bool drawn = kind == 6 || kind == 7;
        EXPECT_EQ(layer.stencil[Middle(kind)], drawn ? 3 : 0) << kind;
        EXPECT_EQ(layer.color[4 * Middle(kind)], drawn ? 51 : 0) << kind;
    }
    EXPECT_EQ(EnemiesDetail::TakeRecorded().kinds, 2u);

    // Forward kinds 0 to 5 write depth; the alpha kinds blend at half and leave depth alone.
    for (std::uint32_t kind = 8; kind < 10; ++kind) {
        Record e = Make(Cell(kind));
        e.F(96, 0.5f);
        Put(kind, e);
    }
    const Picture forward = Forward({0.4f, 0.4f, 0.4f, 1.0f});
    // The body in an ambient of 1 with its tint, and the layer's colour at weight 0.
    for (std::uint32_t kind = 0; kind < 4; ++kind) {
        ExpectNear(forward.AtCell(kind), c0, "body kind " + std::to_string(kind));
        EXPECT_FLOAT_EQ(forward.DepthAtCell(kind), 0.5f);
    }
    for (std::uint32_t kind = 4; kind < 6; ++kind) {
        ExpectNear(forward.AtCell(kind), c0, "core kind " + std::to_string(kind));
        EXPECT_FLOAT_EQ(forward.DepthAtCell(kind), 0.5f);
    }
    for (std::uint32_t kind = 6; kind < 8; ++kind) {
        ExpectNear(forward.AtCell(kind), {0.4f, 0.4f, 0.4f}, "layer kind " + std::to_string(kind));
    }
    for (std::uint32_t kind = 8; kind < 10; ++kind) {
        // (c0 x 0.5) x 0.5 + 0.4 x 0.5.
        const Vec3 blended{0.05f + 0.2f, 0.1f + 0.2f, 0.15f + 0.2f};
        ExpectNear(forward.AtCell(kind), blended, "alpha kind " + std::to_string(kind));
        EXPECT_FLOAT_EQ(forward.AtCell(kind)[3], 1.0f);
        EXPECT_FLOAT_EQ(forward.DepthAtCell(kind), 0.0f);
    }
    recorded = EnemiesDetail::TakeRecorded();
    EXPECT_EQ(recorded.kinds, 8u);
    EXPECT_EQ(recorded.draws, 8u);
}

TEST_F(EnemiesTest, AFrameWithoutEnemiesRecordsNothingAnywhere) {
    Put(0, Make(Cell(0)));
    Kinds({});
    const Picture depth_only = Depth();
    const Picture forward = Forward();
    ExpectNear(forward.AtCell(0), {0, 0, 0}, "forward");
    EXPECT_FLOAT_EQ(depth_only.DepthAtCell(0), 0.0f);
    EXPECT_FALSE(Enemies::HasSelfTranslucent(header));
    RunCommands([&](vk::CommandBuffer cmd) {
        Enemies::RecordSelfTranslucent(cmd, header, Host(), slot.address, slot.buffer, 0, slot_size,
                                       Size);
    });
    const auto recorded = EnemiesDetail::TakeRecorded();
    EXPECT_EQ(recorded.kinds, 0u);
    EXPECT_EQ(recorded.draws, 0u);
}

TEST_F(EnemiesTest, TheCoreCutsOutRampsMapsAndHighlights) {
    const Vec3 c0{0.2f, 0.4f, 0.6f};
    const Vec3 c1{0.8f, 0.1f, 0.3f};
    const Vec3 c2{0.1f, 0.9f, 0.5f};
    const std::uint32_t half_map = Texture(1, 1, {255, 0, 0, 128});
    const double a = 128 / 255.0;
    struct Case {
        const char* what;
        std::function<void(Record&)> set;
        Vec3 colour;
    };
    // The facing term d is 0: the thresholds choose the ramp's part.
    const double s = 0.5 * 0.5 * (3 - 2 * 0.5);
    const std::vector<Case> cases{
        {"c0 below the first threshold", [](Record&) {}, c0},
        {"between c0 and c1",
         [](Record& e) {
             e.K(3, -1);
             e.K(7, 1);
         },
         Mix(c0, c1, s)},
        {"between c1 and c2",
         [](Record& e) {
             e.K(3, -2);
             e.K(7, -1);
             e.K(11, 1);
         },
         Mix(c1, c2, std::pow(s, 0.4))},
        {"c2 past them all",
         [](Record& e) {
             e.K(3, -3);
             e.K(7, -2);
             e.K(11, -1);
         },
         c2},
        {"scaled", [](Record& e) { e.K(14, 0.5f); }, {0.1f, 0.2f, 0.3f}},
        {"under half a red map", [&](Record& e) { e.Map(0, half_map); }, Mix(c0, {1, 0, 0}, a)},
        {"a highlight back along the view",
         [](Record& e) {
             e.K(15, 0.5f);
             e.K(16, 4.0f);
             e.K3(17, {0, 0, -1});
             e.K3(20, {1, 0.5f, 0});
         },
         {0.2f + 0.5f, 0.4f + 0.25f, 0.6f}},
        {"cut out", [](Record& e) { e.K(25, -1); }, {0, 0, 0}},
        {"a cut-out threshold that is not a number",
         [](Record& e) { e.K(25, std::numeric_limits<float>::quiet_NaN()); }, c0},
    };
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        Record e = Make(Cell(i));
        cases[i].set(e);
        Put(i, e);
    }
    std::array<std::vector<std::uint32_t>, Enemies::Kinds> kinds;
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        kinds[4].push_back(i);
    }
    Kinds(kinds);
    const Picture forward = Forward();
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        ExpectNear(forward.AtCell(i), cases[i].colour, cases[i].what);
    }
    // All of kind 4's commands in one draw.
    EXPECT_EQ(EnemiesDetail::TakeRecorded().draws, 1u);
}

TEST_F(EnemiesTest, TheBodyIsLitByItsAmbientThePointLightsAndTheLayerUnderIt) {
    // The layer: kind 6 over the whole view in (0.2, 0.4, 0.6).
    Record layer = Make({0, 0, Width, Height, 0.5f});
    layer.K3(0, {0.2f, 0.4f, 0.6f});
    Put(0, layer);
    // One light 1,000 along the mesh's normal, in full range, in (0.5, 0.25, 0), listed in the
    // grid's first slice under cell 3's middle.
    const ::Test::PointLight light{
        {0, 0, 1000 - Distance}, 1e7f, {0.5f, 0.25f, 0}, 1e6f, 1.0f, 0.0f, {}};
    std::memcpy(slot.mapped + Scene::PointLights, &light, sizeof(light));
    std::vector<std::uint32_t> grid(PointLightsDetail::GridBytes / 4, 0xFFFFFFFFu);
    const auto lit_cell = static_cast<std::uint32_t>(60.0 * (Cell(3).x0 + 2.5) / Width) +
                          60 * static_cast<std::uint32_t>(36.0 * 2.5 / Height);
    grid[48 * lit_cell] = 0;
    WriteLightGrid(grid);

    const std::uint32_t grey = Texture(1, 1, {128, 128, 128, 255});
    const double g = 128 / 255.0;
    struct Case {
        const char* what;
        std::uint32_t kind;
        std::function<void(Record&)> set;
        Vec3 colour;
    };
    const std::vector<Case> cases{
        {"ambient",
         0,
         [](Record& e) {
             e.K3(4, {0.5f, 1, 2});
         },
         {0.1f, 0.4f, 1.2f}},
        {"the layer's colour",
         0,
         [](Record& e) {
             e.K3(8, {1, 0.5f, 0.25f});
         },
         {0.2f + 0.2f, 0.4f + 0.2f, 0.6f + 0.15f}},
        {"a detail map at the second texcoord",
         2,
         [&](Record& e) { e.Map(2, grey); },
         {float(0.2 * g), float(0.4 * g), float(0.6 * g)}},
        {"a point light",
         0,
         [](Record& e) {
             // The grid's slices start 1.5 short of the mesh: slice 0.
             e.K(7, Distance - 1.5f);
         },
         {0.2f * 1.5f, 0.4f * 1.25f, 0.6f}},
    };
    std::array<std::vector<std::uint32_t>, Enemies::Kinds> kinds;
    kinds[6] = {0};
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        Record e = Body(Cell(i));
        cases[i].set(e);
        Put(1 + i, e);
        kinds[cases[i].kind].push_back(1 + i);
    }
    Kinds(kinds);
    Layer();
    const Picture forward = Forward();
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        ExpectNear(forward.AtCell(i), cases[i].colour, cases[i].what);
    }
}

TEST_F(EnemiesTest, BonesMoveAndDisplacementLiftsTheMesh) {
    // Bone 1 moves the quad four units (eight columns) right.
    MakeSkin();
    Record boned = Make(Cell(0));
    boned.Address(194, skin.address);
    boned.Address(196, skin.address + SkinRows);
    boned.w[198] = CharacterVertexBytes | (2u << 16);
    Put(0, boned);
    // Lifted 0.25 along +z by a white displacement map: depth 0.5 becomes 0.75.
    const std::uint32_t full = Texture(1, 1, {255, 255, 255, 255});
    Record lifted = Make(Cell(16));
    lifted.F(16 + 10, -2.0f);
    lifted.w[199] = full;
    lifted.F(64, 0.25f);
    Put(1, lifted);
    Record flat = Make(Cell(20));
    flat.F(16 + 10, -2.0f);
    flat.w[199] = full;
    Put(2, flat);
    std::array<std::vector<std::uint32_t>, Enemies::Kinds> kinds;
    kinds[5] = {0};
    kinds[4] = {1, 2};
    Kinds(kinds);
    const Picture depth_only = Depth();
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        return depth_only.depth[std::size_t{y} * Width + x];
    };
    EXPECT_FLOAT_EQ(at(2, 2), 0.0f);
    EXPECT_FLOAT_EQ(at(8, 2), 0.5f);
    EXPECT_FLOAT_EQ(at(11, 2), 0.5f);
    EXPECT_FLOAT_EQ(at(12, 2), 0.0f);
    EXPECT_FLOAT_EQ(depth_only.DepthAtCell(16), 0.75f);
    EXPECT_FLOAT_EQ(depth_only.DepthAtCell(20), 0.5f);
}

TEST_F(EnemiesTest, CountsAndCommandsPastTheRoomAreSkipped) {
    for (std::uint32_t i = 0; i < 4; ++i) {
        Put(i, Make(Cell(i)));
    }
    std::array<std::vector<std::uint32_t>, Enemies::Kinds> kinds;
    // Kind 4: records 0, past the room, 1; kind 5 a count past its block.
    kinds[4] = {0, EnemyRoom, 1};
    kinds[5] = {2};
    kinds[8] = {3};
    Kinds(kinds);
    SetCount(5, EnemyRoom + 1);
    // A command of two instances from the last record.
    const Command two{6, 2, 0, 0, EnemyRoom - 1};
    std::memcpy(slot.mapped + arrays.enemies + Enemies::RecordBytes * EnemyRoom +
                    20ull * EnemyRoom * 4 + 20 * 3,
                &two, sizeof(two));
    SetCount(4, 4);
    Picture forward = Forward();
    ExpectNear(forward.AtCell(0), {0.2f, 0.4f, 0.6f}, "before the bad command");
    ExpectNear(forward.AtCell(1), {0.2f, 0.4f, 0.6f}, "after it");
    ExpectNear(forward.AtCell(2), {0, 0, 0}, "the kind past its block");
    auto recorded = EnemiesDetail::TakeRecorded();
    EXPECT_EQ(recorded.kinds_skipped, 1u);
    EXPECT_EQ(recorded.commands_skipped, 2u);
    // Kind 4 in two runs, kind 8 in one.
    EXPECT_EQ(recorded.draws, 3u);

    // Kinds past the last are never reached, though the header's next word would count one.
    SetCount(9, 1);
    SetCount(10, 1);
    const std::array<vk::DescriptorSet, 1> sets{Textures::Set()};
    Frame(
        [&](vk::CommandBuffer cmd) {
            BeginRendering(cmd);
            Enemies::DrawKinds(cmd, header, Host(), slot.address, slot.buffer, 0, slot_size, 8, 40,
                               Enemies::Table::Kinds, sets, Size);
            cmd.endRendering(device().dispatch);
        },
        {0, 0, 0, 1}, 0.0f, L::eDepthAttachmentOptimal);
    EXPECT_EQ(EnemiesDetail::TakeRecorded().kinds, 2u);
    Frame(
        [&](vk::CommandBuffer cmd) {
            BeginRendering(cmd, true);
            Enemies::DrawKinds(cmd, header, Host(), slot.address, slot.buffer, 0, slot_size, 4, 40,
                               Enemies::Table::Depth, sets, Size);
            cmd.endRendering(device().dispatch);
        },
        {0, 0, 0, 1}, 0.0f, L::eDepthAttachmentOptimal);
    recorded = EnemiesDetail::TakeRecorded();
    EXPECT_EQ(recorded.kinds, 1u);
    EXPECT_EQ(recorded.kinds_skipped, 1u);
    SetCount(10, 0);

    // A room its slot cannot hold: nothing is read.
    const std::uint64_t whole = slot_size;
    slot_size = whole - 1;
    forward = Forward();
    ExpectNear(forward.AtCell(0), {0, 0, 0}, "past the slot");
    slot_size = whole;
    recorded = EnemiesDetail::TakeRecorded();
    EXPECT_EQ(recorded.frames_refused, 2u);
    EXPECT_EQ(recorded.draws, 0u);
    const std::string logged = Logged();
    for (const char* line :
         {"17 draws of kind 5", "records from 16 with room for 16", "does not fit its slot"}) {
        const auto found = logged.find(line);
        ASSERT_NE(found, std::string::npos) << line << "\n" << logged;
        EXPECT_EQ(logged.find(line, found + 1), std::string::npos) << line;
    }
}

TEST_F(EnemiesTest, AFailedBuildLeavesEveryPlaceSilent) {
    EnemiesDetail::FailNextBuild();
    StartEnemies();
    EXPECT_FALSE(EnemiesDetail::Built());
    EXPECT_NE(Logged().find("Orvane enemies: a pipeline failed, after"), std::string::npos);
    std::array<std::vector<std::uint32_t>, Enemies::Kinds> kinds;
    for (std::uint32_t kind = 0; kind < Enemies::Kinds; ++kind) {
        Put(kind, Make(Cell(kind)));
        kinds[kind] = {kind};
    }
    Kinds(kinds);
    const Picture depth_only = Depth();
    const LayerImages layer = Layer();
    const Picture forward = Forward();
    for (std::uint32_t kind = 0; kind < Enemies::Kinds; ++kind) {
        EXPECT_FLOAT_EQ(depth_only.DepthAtCell(kind), 0.0f);
        EXPECT_EQ(layer.stencil[Middle(kind)], 0);
        ExpectNear(forward.AtCell(kind), {0, 0, 0}, "kind " + std::to_string(kind));
    }
    EXPECT_EQ(EnemiesDetail::TakeRecorded().kinds, 0u);
    StartEnemies();
    ASSERT_TRUE(EnemiesDetail::Built());
    EXPECT_NE(Logged().find("Orvane enemies: pipelines built in"), std::string::npos);
}

} // namespace

} // namespace EnemiesFile
