// Water on Mesa's software driver: water records and their commands written into a slot as the
// capture lays them out, drawn over a scene colour and depth with a scene copy of one colour
// behind, and read back at set pixels: the copy behind taking on the water's colour by the depth
// under the surface, the scene's alpha kept, depth written, one indirect draw for the frame, the
// depth copy at the current size, and counts and commands the packet's room cannot hold; and
// the water's colour lit by the light area's ambient and sun, the sun's shadow cascades and the
// light grid's point lights.
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/passes/draw_fixture.h"
#include "graphics/orvane/passes/fog_fixture.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/shadows.h"
#include "graphics/orvane/passes/water.h"
#include "graphics/orvane/pipeline.h"

namespace WaterFile {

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

constexpr vk::Extent2D Size{Test::DrawWidth, Test::DrawHeight};
constexpr std::uint32_t WaterRoom = 12;
constexpr std::size_t DrawCount = 872;
constexpr float SceneDepth = 0.2f;
constexpr float WaterDepth = 0.6f;
constexpr Vec4 Behind{0.3f, 0.6f, 0.9f, 1.0f};
constexpr Vec4 Clear{0.05f, 0.1f, 0.15f, 0.5f};
constexpr Vec3 WaterColour{0.1f, 0.2f, 0.0f};
constexpr float Absorption = 2.0f;
constexpr std::uint64_t LightArea = 326'240;
// Shadow-map depths: the maps are cleared to MapDepth, which a Lit depth passes.
constexpr float MapDepth = 0.5f;
constexpr float Lit = 0.25f;
constexpr float Shadowed = 0.75f;

// One 1,200-byte water record as words: the quad onto the rectangle.
struct Record : Test::RecordWords<300> {
    Record(const Rect& r, std::uint64_t vertices, std::uint32_t stride) {
        const std::array<float, 16> clip = ::Test::ClipOnto(r);
        for (std::uint32_t i = 0; i < 16; ++i) {
            F(i, clip[i]);
        }
        Address(16, vertices);
        w[18] = stride;
        w[19] = 0;
        F3(20, WaterColour);
        F(23, Absorption);
        F(30, 1.0f);
    }

    // The view matrix: the mesh `distance` ahead, its y axis the view's `up`.
    void View(float distance, float up) {
        F(32, 1.0f);
        F(37, up);
        F(42, 1.0f);
        F(46, -distance);
        F(47, 1.0f);
    }
    // Each cascade's shadow matrix puts every position at the map depth given; cascade 0 holds
    // view distances below `first`, cascade 1 those below `second`.
    void Cascades(const std::array<float, 3>& depths, float first, float second) {
        for (std::uint32_t c = 0; c < 3; ++c) {
            const std::array<float, 16> m = ::Test::Constant({0.5f, 0.5f, depths[c], 1.0f});
            for (std::uint32_t i = 0; i < 16; ++i) {
                F(48 + 16 * c + i, m[i]);
            }
        }
        F(97, first);
        F(98, second);
    }
};

// The light area: the sun's colour and direction, the ambient, the point lights per cell.
void PutLightArea(std::uint8_t* slot, Vec3 sun, Vec3 direction, Vec3 ambient,
                  std::uint32_t point_lights) {
    std::array<float, 16> area{};
    std::memcpy(&area[0], sun.data(), 12);
    std::memcpy(&area[4], direction.data(), 12);
    std::memcpy(&area[8], ambient.data(), 12);
    std::memcpy(&area[12], &point_lights, 4);
    std::memcpy(slot + LightArea, area.data(), sizeof(area));
}

// The copy behind, taking on the water's colour over `thickness` of stored depth.
Vec3 Expected(double thickness) {
    const double covered = 1.0 - std::exp(-Absorption * thickness);
    return ::Test::Mix({Behind[0], Behind[1], Behind[2]}, WaterColour, covered);
}

class WaterTest : public Test::DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        if (!Shadows::Set() || !ShadowsDetail::NearMap()) {
            ASSERT_TRUE(Shadows::Start(device(), memory(), 2));
        }
        ClearShadowMaps(MapDepth);
        glass = memory().CreateImage(vk::Format::eR16G16B16A16Sfloat, Size,
                                     vk::ImageUsageFlagBits::eSampled |
                                         vk::ImageUsageFlagBits::eTransferDst,
                                     vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        ASSERT_TRUE(glass.image);
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto aspect = vk::ImageAspectFlagBits::eColor;
            ImageBarrier(device(), cmd, glass.image, Use::Undefined(), Use::ClearTarget, aspect);
            cmd.clearColorImage(glass.image, L::eTransferDstOptimal, vk::ClearColorValue{Behind},
                                vk::ImageSubresourceRange{aspect, 0, 1, 0, 1}, device().dispatch);
            ImageBarrier(device(), cmd, glass.image, Use::ClearTarget,
                         Use::Sampled(S::eFragmentShader), aspect);
        });
        if (!WaterDetail::Built()) {
            StartWater();
            ASSERT_TRUE(WaterDetail::Built()) << Logged();
        }
        ASSERT_TRUE(Water::Resize(Size, glass.view));
        Scene::Room water_room{};
        water_room[19] = WaterRoom;
        MakeSlot(water_room);
        MakeCharacterMesh();
        // Unlit but for an ambient of one: the water keeps its record's colour.
        PutLightArea(slot.mapped, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 0);
        WaterDetail::TakeRecorded();
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            static_cast<void>(device().device.waitIdle(device().dispatch));
            memory().DestroyImage(glass);
        }
        DrawTest::TearDown();
    }

    void StartWater() {
        ASSERT_TRUE(Water::Start(device(), memory(), vk::Format::eR16G16B16A16Sfloat,
                                 vk::Format::eD32Sfloat));
        ReportBuilds();
        ASSERT_TRUE(Water::Resize(Size, glass.view));
    }

    Record Make(std::uint32_t cell, float depth = WaterDepth) const {
        return Record(Cell(cell, depth), vertices.address, CharacterVertexBytes);
    }

    // Draw i: record i.
    void Draws(const std::vector<Record>& records) {
        for (std::uint32_t i = 0; i < records.size(); ++i) {
            std::memcpy(slot.mapped + arrays.water_draws + Water::RecordBytes * i,
                        records[i].w.data(), Water::RecordBytes);
            const Command c{6, 1, 0, 0, i};
            std::memcpy(slot.mapped + arrays.water_commands + 20 * i, &c, sizeof(c));
        }
        SetHeader(DrawCount, static_cast<std::uint32_t>(records.size()));
    }

    Picture Draw(float scene_depth = SceneDepth) {
        return Frame(
            [&](vk::CommandBuffer cmd) {
                Water::Record(cmd, header, Host(), slot.address, slot.buffer, 0, slot_size,
                              color.view, depth.image, depth.view, Size);
            },
            Clear, scene_depth, L::eDepthAttachmentOptimal);
    }

    static Vec3 ClearColour() {
        return {Clear[0], Clear[1], Clear[2]};
    }

    Image glass{};
};

TEST_F(WaterTest, TheWaterTakesOnItsColourByTheDepthUnderIt) {
    // Cell 6 lies behind the scene's depth.
    Draws({Make(1), Make(3), Make(6, 0.1f), Make(20)});
    Picture picture = Draw();
    for (const std::uint32_t cell : {1u, 3u, 20u}) {
        const std::string what = "cell " + std::to_string(cell);
        ExpectNear(picture.AtCell(cell), Expected(WaterDepth - SceneDepth), what);
        EXPECT_FLOAT_EQ(picture.AtCell(cell)[3], Clear[3]) << what;
        EXPECT_NEAR(picture.DepthAtCell(cell), WaterDepth, 1e-6) << what;
    }
    ExpectNear(picture.AtCell(6), ClearColour(), "behind the scene");
    EXPECT_EQ(picture.DepthAtCell(6), SceneDepth);
    ExpectNear(picture.AtCell(2), ClearColour(), "no water");
    auto recorded = WaterDetail::TakeRecorded();
    EXPECT_EQ(recorded.copies, 1u);
    EXPECT_EQ(recorded.draws, 1u);

    // The depth copy is this frame's.
    picture = Draw(0.4f);
    ExpectNear(picture.AtCell(1), Expected(WaterDepth - 0.4), "a shallower frame");
}

TEST_F(WaterTest, TheWaterIsLitByItsAmbientTheSunInItsCascadesAndThePointLights) {
    constexpr Vec3 Colour{0.5f, 0.5f, 0.5f};
    constexpr Vec3 Ambient{0.25f, 0.5f, 0.75f};
    constexpr Vec3 Sun{1.0f, 0.5f, 0.25f};
    constexpr Vec3 Point{0.5f, 0.25f, 1.0f};
    constexpr float Distance = 10.0f;
    PutLightArea(slot.mapped, Sun, {0, -1, 0}, Ambient, 1);
    // One light 1,000 above the surface in full range, listed in the grid's first slice under
    // the point-light cells.
    const ::Test::PointLight light{{0, 1000, -Distance}, 1e7f, Point, 1e6f, 1.0f, 0.0f, {}};
    std::memcpy(slot.mapped + Scene::PointLights, &light, sizeof(light));
    std::vector<std::uint32_t> grid(PointLightsDetail::GridBytes / 4, 0xFFFFFFFFu);

    struct Case {
        const char* what;
        std::array<float, 3> depths;
        // The splits, which put the water's distance of 10 in cascade 0, 1 or 2.
        float first, second;
        float up;
        bool point_light;
        Vec3 light;
    };
    const Vec3 sunlit{Ambient[0] + Sun[0], Ambient[1] + Sun[1], Ambient[2] + Sun[2]};
    const std::vector<Case> cases{
        {"lit in cascade 0", {Lit, Shadowed, Shadowed}, 20, 30, 1, false, sunlit},
        {"shadowed in cascade 0", {Shadowed, Lit, Lit}, 20, 30, 1, false, Ambient},
        {"lit in cascade 1", {Shadowed, Lit, Shadowed}, 5, 20, 1, false, sunlit},
        {"shadowed in cascade 1", {Lit, Shadowed, Lit}, 5, 20, 1, false, Ambient},
        {"lit in the last cascade", {Shadowed, Shadowed, Lit}, 2, 5, 1, false, sunlit},
        {"shadowed in the last cascade", {Lit, Lit, Shadowed}, 2, 5, 1, false, Ambient},
        {"turned from the sun and the light", {Lit, Lit, Lit}, 20, 30, -1, true, Ambient},
        {"a point light in the shadow",
         {Shadowed, Shadowed, Shadowed},
         20,
         30,
         1,
         true,
         {Ambient[0] + Point[0], Ambient[1] + Point[1], Ambient[2] + Point[2]}},
        {"sun and point light",
         {Lit, Lit, Lit},
         20,
         30,
         1,
         true,
         {sunlit[0] + Point[0], sunlit[1] + Point[1], sunlit[2] + Point[2]}},
    };
    std::vector<Record> records;
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Record r = Make(i);
        r.F3(20, Colour);
        r.View(Distance, c.up);
        r.Cascades(c.depths, c.first, c.second);
        // The grid's slices start past the water: it lies in the first.
        r.F(31, 100.0f);
        records.push_back(r);
        if (c.point_light) {
            const Rect at = Cell(i);
            const auto column = static_cast<std::uint32_t>(60.0 * (at.x0 + 2.5) / Size.width);
            const auto row = static_cast<std::uint32_t>(36.0 * (at.y0 + 2.5) / Size.height);
            grid[48 * (column + 60 * row)] = 0;
        }
    }
    WriteLightGrid(grid);
    Draws(records);
    const double covered = 1.0 - std::exp(-Absorption * (WaterDepth - SceneDepth));
    const Vec3 behind{Behind[0], Behind[1], Behind[2]};
    const auto expected = [&](Vec3 l) {
        return ::Test::Mix(behind, {Colour[0] * l[0], Colour[1] * l[1], Colour[2] * l[2]}, covered);
    };
    Picture picture = Draw();
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        ExpectNear(picture.AtCell(i), expected(cases[i].light), cases[i].what);
    }

    // The area's count of lights per cell bounds the walk: none taken at 0.
    PutLightArea(slot.mapped, Sun, {0, -1, 0}, Ambient, 0);
    picture = Draw();
    ExpectNear(picture.AtCell(8), expected(sunlit), "no lights taken");
    ExpectNear(picture.AtCell(7), expected(Ambient), "no lights taken in the shadow");
}

TEST_F(WaterTest, TheDepthCopyFollowsTheRenderSize) {
    ASSERT_TRUE(Water::Resize({32, 8}, glass.view));
    EXPECT_EQ(WaterDetail::DepthCopySize(), (vk::Extent2D{32, 8}));
    ASSERT_TRUE(Water::Resize(Size, glass.view));
    EXPECT_EQ(WaterDetail::DepthCopySize(), Size);
    Draws({Make(63)});
    ExpectNear(Draw().AtCell(63), Expected(WaterDepth - SceneDepth), "the last cell");
}

TEST_F(WaterTest, CountZeroRecordsNothing) {
    Draws({Make(1)});
    SetHeader(DrawCount, 0);
    const Picture picture = Draw();
    ExpectNear(picture.AtCell(1), ClearColour(), "no water");
    const auto recorded = WaterDetail::TakeRecorded();
    EXPECT_EQ(recorded.copies, 0u);
    EXPECT_EQ(recorded.draws, 0u);
}

TEST_F(WaterTest, CountsAndCommandsPastTheRoomAreSkipped) {
    // Draw 1 names a record past the room, draw 2 two records from the last.
    Draws({Make(0), Make(4), Make(8), Make(12)});
    const Command past{6, 1, 0, 0, WaterRoom};
    std::memcpy(slot.mapped + arrays.water_commands + 20, &past, sizeof(past));
    const Command two{6, 2, 0, 0, WaterRoom - 1};
    std::memcpy(slot.mapped + arrays.water_commands + 40, &two, sizeof(two));
    Picture picture = Draw();
    const Vec3 water = Expected(WaterDepth - SceneDepth);
    ExpectNear(picture.AtCell(0), water, "draw 0");
    ExpectNear(picture.AtCell(4), ClearColour(), "draw 1");
    ExpectNear(picture.AtCell(8), ClearColour(), "draw 2");
    ExpectNear(picture.AtCell(12), water, "draw 3");
    auto recorded = WaterDetail::TakeRecorded();
    EXPECT_EQ(recorded.commands_skipped, 2u);
    EXPECT_EQ(recorded.draws, 2u);

    // More draws than the room, or a room its slot cannot hold: nothing is read or copied.
    SetHeader(DrawCount, WaterRoom + 1);
    picture = Draw();
    ExpectNear(picture.AtCell(0), ClearColour(), "past the room");
    SetHeader(DrawCount, 1);
    const std::uint64_t whole = slot_size;
    slot_size = whole - 1;
    picture = Draw();
    slot_size = whole;
    ExpectNear(picture.AtCell(0), ClearColour(), "past the slot");
    recorded = WaterDetail::TakeRecorded();
    EXPECT_EQ(recorded.frames_refused, 2u);
    EXPECT_EQ(recorded.copies, 0u);
    const std::string logged = Logged();
    for (const char* line : {"claims 13 draws for a room of 12", "2 commands name records past"}) {
        const auto found = logged.find(line);
        ASSERT_NE(found, std::string::npos) << line << "\n" << logged;
        EXPECT_EQ(logged.find(line, found + 1), std::string::npos) << line;
    }
}

TEST_F(WaterTest, AFailedBuildLeavesThePassSilent) {
    WaterDetail::FailNextBuild();
    StartWater();
    EXPECT_FALSE(WaterDetail::Built());
    EXPECT_NE(Logged().find("Orvane water: the pipeline failed, after"), std::string::npos);
    Draws({Make(0)});
    const Picture picture = Draw();
    ExpectNear(picture.AtCell(0), ClearColour(), "unbuilt");
    EXPECT_EQ(picture.DepthAtCell(0), SceneDepth);
    EXPECT_EQ(WaterDetail::TakeRecorded().copies, 0u);
    StartWater();
    ASSERT_TRUE(WaterDetail::Built());
    EXPECT_NE(Logged().find("Orvane water: pipeline built in"), std::string::npos);
    ExpectNear(Draw().AtCell(0), Expected(WaterDepth - SceneDepth), "built again");
}

} // namespace

} // namespace WaterFile
