// Character glass on Mesa's software driver: glass records, their commands and pipeline words
// written into a slot as the capture lays them out, drawn over a scene colour and read back at
// set pixels: the shade lit and in each cascade's shadow, the blend of each mode with the
// scene's alpha kept, bone rows, pipelines bound only when a draw's differs, and counts and
// commands the packet's room cannot hold.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/passes/character_glass.h"
#include "graphics/orvane/passes/draw_fixture.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/shadows.h"
#include "graphics/orvane/pipeline.h"

namespace CharacterGlassFile {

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
constexpr std::uint32_t GlassRoom = 16;
constexpr std::size_t DrawCount = 708;
constexpr std::uint32_t MeshWord = 108;
// Depths of the three cascades' maps, and the depths a draw looks them up at.
constexpr float MapDepth = 0.5f;
constexpr float Lit = 0.25f;
constexpr float Shadowed = 0.75f;

// The colour map's texel (51, 102, 153, 128); lit, the glass adds 0.2 of its ramp to it; in
// shadow it keeps a fifth of it.
constexpr Vec3 LitColour{0.4f, 0.6f, 0.8f};
constexpr Vec3 ShadowColour{0.04f, 0.08f, 0.12f};
constexpr double Alpha = 128 / 255.0;

// One 560-byte glass record as words.
struct Record : Test::RecordWords<140> {
    void G(std::uint32_t i, float v) {
        F(80 + i, v);
    }
    // The depth the record looks cascade c up at, in the middle of its map.
    void Cascade(std::uint32_t c, float depth) {
        F(32 + 16 * c + 12, 0.5f);
        F(32 + 16 * c + 13, 0.5f);
        F(32 + 16 * c + 14, depth);
        F(32 + 16 * c + 15, 1.0f);
    }
    void Map(std::uint32_t n, std::uint32_t slot) {
        w[MeshWord + 24 + n] = slot;
    }
};

class CharacterGlassTest : public Test::DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        if (!Shadows::Set() || !ShadowsDetail::NearMap()) {
            ASSERT_TRUE(Shadows::Start(device(), memory(), 2));
        }
        if (!CharacterGlassDetail::Built()) {
            StartGlass();
            ASSERT_TRUE(CharacterGlassDetail::Built()) << Logged();
        }
        ClearShadowMaps(MapDepth);
        Scene::Room glass_room{};
        glass_room[22] = GlassRoom;
        MakeSlot(glass_room);
        MakeCharacterMesh();
        colour_map = Texture(1, 1, {51, 102, 153, 128});
        normal_map = Texture(1, 1, {128, 128, 255, 255});
        white = Texture(1, 1, {255, 255, 255, 255});
        CharacterGlassDetail::TakeRecorded();
    }

    void StartGlass() {
        ASSERT_TRUE(CharacterGlass::Start(device(), vk::Format::eR16G16B16A16Sfloat,
                                          vk::Format::eD32Sfloat));
        ReportBuilds();
    }

    // A record of the quad onto the rectangle in cascade 0, lit there and shadowed in the other
    // two; its normal map flat, its ramp adding 0.2 when lit, no environment map.
    Record Make(const Rect& r) const {
        Record e;
        e.F(0, 1);
        e.F(5, 1);
        e.F(10, 1);
        const std::array<float, 16> clip = ::Test::ClipOnto(r);
        for (std::uint32_t i = 0; i < 16; ++i) {
            e.F(16 + i, clip[i]);
        }
        e.Cascade(0, Lit);
        e.Cascade(1, Shadowed);
        e.Cascade(2, Shadowed);
        // The draw's depth, 1, lies in cascade 0.
        e.G(1, 2.0f);
        e.G(2, 0.0f);
        for (std::uint32_t i : {4u, 5u, 6u, 12u, 13u, 14u, 15u, 24u}) {
            e.G(i, 1.0f);
        }
        // Toward the light along -z: the light term is the shadow itself.
        e.G(10, -1.0f);
        e.G(23, 0.4f);
        e.G(25, 0.5f);
        PutCharacterMesh(e, MeshWord);
        e.Map(0, colour_map);
        e.Map(1, normal_map);
        e.Map(2, white);
        return e;
    }

    void Put(std::uint32_t i, const Record& e) {
        std::memcpy(slot.mapped + arrays.character_glass + CharacterGlass::RecordBytes * i,
                    e.w.data(), CharacterGlass::RecordBytes);
    }

    // Draw i: record i with pipeline word i.
    void Draws(const std::vector<std::uint32_t>& words) {
        for (std::uint32_t i = 0; i < words.size(); ++i) {
            const Command c{6, 1, 0, 0, i};
            std::memcpy(slot.mapped + arrays.character_glass_commands + 20 * i, &c, sizeof(c));
            std::memcpy(slot.mapped + arrays.character_glass_indices + 4 * i, &words[i], 4);
        }
        SetHeader(DrawCount, static_cast<std::uint32_t>(words.size()));
    }

    Picture Draw(Vec4 clear = {0, 0, 0, 1}) {
        return Frame(
            [&](vk::CommandBuffer cmd) {
                BeginRendering(cmd);
                CharacterGlass::Record(cmd, header, Host(), slot.address, slot.buffer, 0, slot_size,
                                       Size);
                cmd.endRendering(device().dispatch);
            },
            clear, 0.0f, L::eDepthAttachmentOptimal);
    }

    std::uint32_t colour_map = 0;
    std::uint32_t normal_map = 0;
    std::uint32_t white = 0;
};

TEST_F(CharacterGlassTest, TheGlassIsShadedInTheCascadeItsDepthFallsIn) {
    struct Case {
        const char* what;
        float near_edge, middle_edge;
        std::array<float, 3> depths;
        Vec3 colour;
    };
    const std::vector<Case> cases{
        {"lit in cascade 0", 2, 0, {Lit, Shadowed, Shadowed}, LitColour},
        {"shadowed in cascade 0", 2, 2, {Shadowed, Lit, Lit}, ShadowColour},
        {"lit in cascade 1", 0, 2, {Shadowed, Lit, Shadowed}, LitColour},
        {"shadowed in cascade 1", 0, 2, {Lit, Shadowed, Lit}, ShadowColour},
        {"lit in the last cascade", 0, 0, {Shadowed, Shadowed, Lit}, LitColour},
        {"shadowed in the last cascade", 1, 1, {Lit, Lit, Shadowed}, ShadowColour},
    };
    std::vector<std::uint32_t> words;
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        Record e = Make(Cell(i));
        e.G(1, cases[i].near_edge);
        e.G(2, cases[i].middle_edge);
        for (std::uint32_t c = 0; c < 3; ++c) {
            e.Cascade(c, cases[i].depths[c]);
        }
        Put(i, e);
        // Mode 3 adds onto the cleared scene.
        words.push_back(3);
    }
    Draws(words);
    const Picture picture = Draw();
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        ExpectNear(picture.AtCell(i), ::Test::Scale(cases[i].colour, 1.0), cases[i].what);
    }
}

TEST_F(CharacterGlassTest, EachDrawBlendsByItsModeAndKeepsTheScenesAlpha) {
    const Vec4 under{0.5f, 0.25f, 0.75f, 1.0f};
    const Vec3 d{under[0], under[1], under[2]};
    const Vec3 s = LitColour;
    const double sa = Alpha;
    Vec3 expected[8];
    for (std::size_t c = 0; c < 3; ++c) {
        const double keep = d[c] * (1 - sa);
        const double values[8] = {
            s[c] + keep, s[c] * d[c] + d[c], d[c] - s[c], s[c] + d[c],
            s[c] + keep, s[c] * d[c] + d[c], d[c] - s[c], s[c] * (1 - d[c]) + keep};
        for (std::size_t mode = 0; mode < 8; ++mode) {
            expected[mode][c] = float(values[mode]);
        }
    }
    std::vector<std::uint32_t> words;
    for (std::uint32_t mode = 0; mode < 8; ++mode) {
        Put(mode, Make(Cell(mode)));
        words.push_back(mode);
    }
    // With bone rows: moved eight columns right, added.
    MakeSkin();
    Record boned = Make(Cell(16));
    boned.Address(MeshWord + 2, skin.address);
    boned.Address(MeshWord + 4, skin.address + SkinRows);
    boned.w[MeshWord + 6] = CharacterVertexBytes | (2u << 16);
    Put(8, boned);
    words.push_back(8 + 3);
    Draws(words);
    const Picture picture = Draw(under);
    for (std::uint32_t mode = 0; mode < 8; ++mode) {
        const Vec4 got = picture.AtCell(mode);
        ExpectNear(got, expected[mode], "mode " + std::to_string(mode));
        EXPECT_FLOAT_EQ(got[3], 1.0f) << mode;
    }
    ExpectNear(picture.At(2, 6), d, "the boned draw moved away");
    ExpectNear(picture.At(9, 6), expected[3], "the boned draw");
    EXPECT_EQ(CharacterGlassDetail::TakeRecorded().binds, 9u);
}

TEST_F(CharacterGlassTest, ARepeatedPipelineWordBindsOnce) {
    for (std::uint32_t i = 0; i < 4; ++i) {
        Put(i, Make(Cell(i)));
    }
    const struct {
        std::vector<std::uint32_t> words;
        std::uint32_t binds;
    } cases[] = {
        {{3, 3, 3, 3}, 1},
        // Only the low four bits name the pipeline.
        {{3, 0x13, 0xFFFFFFF3u, 3}, 1},
        {{3, 5, 3, 3}, 3},
        {{0, 8, 0, 8}, 4},
    };
    for (const auto& c : cases) {
        Draws(c.words);
        Draw();
        const auto recorded = CharacterGlassDetail::TakeRecorded();
        EXPECT_EQ(recorded.binds, c.binds);
        EXPECT_EQ(recorded.draws, 4u);
    }
}

TEST_F(CharacterGlassTest, CountsAndCommandsPastTheRoomAreSkipped) {
    for (std::uint32_t i = 0; i < 4; ++i) {
        Put(i, Make(Cell(i)));
    }
    // No draws: nothing is recorded, not even the viewport.
    Draws({});
    Draw();
    auto recorded = CharacterGlassDetail::TakeRecorded();
    EXPECT_EQ(recorded.frames, 0u);

    // Draw 1 names a record past the room, draw 2 two records from the last.
    Draws({3, 3, 3, 3});
    const Command past{6, 1, 0, 0, GlassRoom};
    std::memcpy(slot.mapped + arrays.character_glass_commands + 20, &past, sizeof(past));
    const Command two{6, 2, 0, 0, GlassRoom - 1};
    std::memcpy(slot.mapped + arrays.character_glass_commands + 40, &two, sizeof(two));
    Picture picture = Draw();
    ExpectNear(picture.AtCell(0), LitColour, "draw 0");
    ExpectNear(picture.AtCell(1), {0, 0, 0}, "draw 1");
    ExpectNear(picture.AtCell(2), {0, 0, 0}, "draw 2");
    ExpectNear(picture.AtCell(3), LitColour, "draw 3");
    recorded = CharacterGlassDetail::TakeRecorded();
    EXPECT_EQ(recorded.commands_skipped, 2u);
    EXPECT_EQ(recorded.draws, 2u);

    // More draws than the room, or a room its slot cannot hold: nothing is read.
    SetHeader(DrawCount, GlassRoom + 1);
    picture = Draw();
    ExpectNear(picture.AtCell(0), {0, 0, 0}, "past the room");
    SetHeader(DrawCount, 1);
    const std::uint64_t whole = slot_size;
    slot_size = whole - 1;
    picture = Draw();
    ExpectNear(picture.AtCell(0), {0, 0, 0}, "past the slot");
    slot_size = whole;
    recorded = CharacterGlassDetail::TakeRecorded();
    EXPECT_EQ(recorded.frames_refused, 2u);
    EXPECT_EQ(recorded.frames, 0u);
    const std::string logged = Logged();
    for (const char* line :
         {"claims 17 draws for a room of 16", "records from 16 with room for 16"}) {
        const auto found = logged.find(line);
        ASSERT_NE(found, std::string::npos) << line << "\n" << logged;
        EXPECT_EQ(logged.find(line, found + 1), std::string::npos) << line;
    }
}

TEST_F(CharacterGlassTest, AFailedBuildLeavesThePassSilent) {
    CharacterGlassDetail::FailNextBuild();
    StartGlass();
    EXPECT_FALSE(CharacterGlassDetail::Built());
    EXPECT_NE(Logged().find("Orvane character glass: a pipeline failed, after"), std::string::npos);
    Put(0, Make(Cell(0)));
    Draws({3});
    ExpectNear(Draw().AtCell(0), {0, 0, 0}, "unbuilt");
    EXPECT_EQ(CharacterGlassDetail::TakeRecorded().frames, 0u);
    StartGlass();
    ASSERT_TRUE(CharacterGlassDetail::Built());
    EXPECT_NE(Logged().find("Orvane character glass: pipelines built in"), std::string::npos);
    ExpectNear(Draw().AtCell(0), LitColour, "built again");
}

} // namespace

} // namespace CharacterGlassFile
