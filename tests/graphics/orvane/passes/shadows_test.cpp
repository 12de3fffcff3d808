// The shadow cascades on Mesa's software driver: map edges per quality and device limit, casters
// drawn into the cascades from a packet laid out as the capture writes it and read back at set
// texels, and the time budget's deadline and calibration.
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/merged_draws.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/shadows.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/textures.h"

namespace {

using namespace Orvane;
using Command = SceneRing::DrawIndexedCommand;
using Q = Settings::Quality;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;

constexpr std::uint32_t Slot = 2;
constexpr std::uint64_t ShadowBlock = 2'048;
constexpr std::uint64_t Deadline = ShadowBlock + 688;
constexpr std::size_t CasterCounts = 408;
constexpr std::size_t CascadeMask = 468;
constexpr std::size_t DepthBias = 472;
constexpr std::uint32_t CasterBytes = 128;
constexpr std::uint32_t Cleared = 65535;
constexpr std::uint64_t Untouched = 0x5A5A5A5A5A5A5A5Aull;

// A matrix as one thinks of it, clip = M x v, stored as the game keeps it (one row per basis
// vector, so the columns here are its rows).
using Matrix = std::array<std::array<float, 4>, 4>;

Matrix Orthographic(float z_scale, float z_offset) {
    return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, z_scale, z_offset}, {0, 0, 0, 1}}};
}

std::array<float, 16> GameLayout(const Matrix& m) {
    std::array<float, 16> out{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out[4 * c + r] = m[r][c];
        }
    }
    return out;
}

// The depth a caster at clip z (w 1) leaves in the 16-bit map, as the cascade's vertex program
// makes it: flattened onto the near plane, then (z + w) / 2.
std::uint32_t ExpectedDepth(float clip_z, float bias_units = 0.0f) {
    const float z = 0.5f * (std::max(clip_z, -1.0f) + 1.0f);
    return static_cast<std::uint32_t>(std::lround(z * 65535.0f + bias_units));
}

struct Caster {
    std::uint32_t cascade;
    std::uint32_t kind;
    std::uint32_t table;
    float world_z;         // the world matrix moves the caster by this in z
    float alpha_reference; // for kinds 2 and 3
};

class ShadowsTest : public Test::GpuTest {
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
        ASSERT_TRUE(MergedDraws::Start(device(), memory()));
        PassTimes::Start(device(), 2);
        ASSERT_TRUE(Shadows::Start(device(), memory(), 2)) << Logged();

        room[0] = 4;
        room[1] = 8;
        header.room = room;
        slot_size = SceneRing::RoomBytes(room);
        slot = memory().CreateBuffer(slot_size,
                                     vk::BufferUsageFlagBits::eIndirectBuffer |
                                         vk::BufferUsageFlagBits::eStorageBuffer |
                                         vk::BufferUsageFlagBits::eTransferSrc,
                                     Placement::Upload);
        ASSERT_NE(slot.mapped, nullptr);
        std::memset(slot.mapped, 0, slot_size);
        std::memcpy(slot.mapped + Deadline, &Untouched, 8);
        MakeMesh();
        lists.casters.assign(6ull * room[1], Command{});
        // Cascade c uses matrices 3c to 3c + 2: table 0 scales z by 0.5 and adds 0.1, table 1
        // puts everything at z -3 (in front of the near plane), table 2 at z 0.8.
        for (std::uint32_t cascade = 0; cascade < 3; ++cascade) {
            PutMatrix(ShadowBlock + 64 + 64 * (3 * cascade), Orthographic(0.5f, 0.1f));
            PutMatrix(ShadowBlock + 64 + 64 * (3 * cascade + 1), Orthographic(0.0f, -3.0f));
            PutMatrix(ShadowBlock + 64 + 64 * (3 * cascade + 2), Orthographic(0.0f, 0.8f));
        }
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            memory().Destroy(slot);
            memory().Destroy(vertices);
        }
        GpuTest::TearDown();
    }

    // One triangle over the whole map, vertices at z 0.2; indices 0 to 2 of the meshes' buffer.
    void MakeMesh() {
        const std::array<float, 9> corners{-1, -1, 0.2f, 3, -1, 0.2f, -1, 3, 0.2f};
        vertices = memory().CreateBuffer(sizeof(corners), vk::BufferUsageFlagBits::eStorageBuffer,
                                         Placement::Upload);
        ASSERT_NE(vertices.mapped, nullptr);
        std::memcpy(vertices.mapped, corners.data(), sizeof(corners));
        Buffer staging =
            memory().CreateBuffer(6, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
        const std::array<std::uint16_t, 3> indices{0, 1, 2};
        std::memcpy(staging.mapped, indices.data(), sizeof(indices));
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.copyBuffer(staging.buffer, Meshes::IndexBuffer(), vk::BufferCopy{0, 0, 6},
                           device().dispatch);
        });
        memory().Destroy(staging);
    }

    template <typename T>
    void Put(std::uint64_t at, const T& value) {
        ASSERT_LE(at + sizeof(T), slot_size);
        std::memcpy(slot.mapped + at, &value, sizeof(T));
    }

    void PutMatrix(std::uint64_t at, const Matrix& m) {
        Put(at, GameLayout(m));
    }

    template <typename T>
    void SetHeader(std::size_t offset, T value) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + offset, &value, sizeof(T));
    }

    std::uint32_t HeaderWord(std::size_t offset) const {
        std::uint32_t value = 0;
        std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&header) + offset, 4);
        return value;
    }

    // Writes the casters' records and their commands, one per caster, as the capture lays them
    // out: cascade c's kinds back to back from command 2 c x the room's casters.
    void SetCasters(const std::vector<Caster>& casters, std::uint32_t mask) {
        const std::uint64_t records = Scene::ArraysOf(room).casters;
        std::array<std::uint32_t, 12> counts{};
        for (const Caster& c : casters) {
            ++counts[4 * c.cascade + c.kind];
        }
        std::array<std::uint32_t, 12> next{};
        for (std::uint32_t cascade = 0; cascade < 3; ++cascade) {
            std::uint32_t at = 2 * room[1] * cascade;
            for (std::uint32_t kind = 0; kind < 4; ++kind) {
                next[4 * cascade + kind] = at;
                at += counts[4 * cascade + kind];
                SetHeader<std::uint32_t>(CasterCounts + 4 * (4 * cascade + kind),
                                         counts[4 * cascade + kind]);
            }
        }
        for (std::uint32_t i = 0; i < casters.size(); ++i) {
            const Caster& c = casters[i];
            const std::uint64_t r = records + std::uint64_t{CasterBytes} * i;
            Matrix world = Orthographic(1.0f, c.world_z);
            PutMatrix(r, world);
            Put(r + 64, vertices.address);
            Put<std::uint32_t>(r + 72, 12);
            Put<std::uint32_t>(r + 76, 3u << 8);
            Put<std::uint32_t>(r + 80, c.table);
            Put<std::uint32_t>(r + 84, 0);
            Put<std::uint32_t>(r + 88, 0);
            Put<float>(r + 92, c.alpha_reference);
            Put<float>(r + 116, 1.0f);
            lists.casters[next[4 * c.cascade + c.kind]++] = Command{3, 1, 0, 0, i};
        }
        SetHeader<std::uint32_t>(CascadeMask, mask);
    }

    void Draw(std::uint32_t frame_set = 0) {
        ++frame;
        RunCommands([&](vk::CommandBuffer cmd) {
            PassTimes::BeginFrame(cmd, frame_set, header);
            MergedDraws::Update(cmd, header, room, lists, Slot, frame);
            Shadows::Record(cmd, header, reinterpret_cast<std::uint64_t>(slot.mapped), slot.address,
                            slot.buffer, 0, {}, 0, frame_set, Slot);
        });
    }

    // The 16-bit depths at texel (x, y) of cascades 0, 1 and 2.
    std::array<std::uint32_t, 3> ReadDepths(std::uint32_t x, std::uint32_t y) {
        Buffer readback =
            memory().CreateBuffer(16, vk::BufferUsageFlagBits::eTransferDst, Placement::Readback);
        EXPECT_NE(readback.mapped, nullptr);
        const std::array<std::pair<vk::Image, std::uint32_t>, 3> maps{
            std::pair{ShadowsDetail::NearMap(), 0u}, std::pair{ShadowsDetail::NearMap(), 1u},
            std::pair{ShadowsDetail::FarMap(), 0u}};
        // Both maps to the copy and back, as the passes that sample them expect them.
        const auto move = [&](vk::CommandBuffer cmd, bool back) {
            for (vk::Image image : {ShadowsDetail::NearMap(), ShadowsDetail::FarMap()}) {
                vk::ImageMemoryBarrier2 barrier{
                    S::eFragmentShader,
                    A::eShaderSampledRead,
                    S::eCopy,
                    A::eTransferRead,
                    L::eDepthStencilReadOnlyOptimal,
                    L::eTransferSrcOptimal,
                    0,
                    0,
                    image,
                    vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0, 1, 0,
                                              VK_REMAINING_ARRAY_LAYERS}};
                if (back) {
                    std::swap(barrier.srcStageMask, barrier.dstStageMask);
                    std::swap(barrier.srcAccessMask, barrier.dstAccessMask);
                    std::swap(barrier.oldLayout, barrier.newLayout);
                }
                cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier}, device().dispatch);
            }
        };
        RunCommands([&](vk::CommandBuffer cmd) {
            move(cmd, false);
            for (std::uint32_t i = 0; i < 3; ++i) {
                const vk::BufferImageCopy region{
                    4ull * i,
                    0,
                    0,
                    vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eDepth, 0, maps[i].second,
                                               1},
                    vk::Offset3D{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 0},
                    vk::Extent3D{1, 1, 1}};
                cmd.copyImageToBuffer(maps[i].first, L::eTransferSrcOptimal, readback.buffer,
                                      region, device().dispatch);
            }
            move(cmd, true);
        });
        std::array<std::uint32_t, 3> out{};
        for (std::uint32_t i = 0; i < 3; ++i) {
            std::uint16_t depth = 0;
            std::memcpy(&depth, readback.mapped + 4 * i, 2);
            out[i] = depth;
        }
        memory().Destroy(readback);
        return out;
    }

    std::uint64_t DeadlineWritten() const {
        std::uint64_t value = 0;
        std::memcpy(&value, slot.mapped + Deadline, 8);
        return value;
    }

    Scene::Room room{};
    Scene::Header header{};
    SceneRing::Lists lists;
    Buffer slot{};
    Buffer vertices{};
    std::uint64_t slot_size = 0;
    std::uint64_t frame = 0;
};

TEST(ShadowEdges, QualitiesWithinTheDeviceLimit) {
    struct Case {
        Q quality;
        std::uint32_t limit;
        std::uint32_t near_edge;
        std::uint32_t far_edge;
    };
    const std::array<Case, 10> cases{{{Q::Original, 16384, 2048, 4096},
                                      {Q::Medium, 16384, 2048, 2048},
                                      {Q::Low, 16384, 1024, 2048},
                                      {Q::Off, 16384, 1024, 2048},
                                      {Q::Max, 16384, 8192, 16384},
                                      {Q::High, 16384, 4096, 8192},
                                      {Q::Lowest, 16384, 1024, 1024},
                                      {Q::Max, 4096, 4096, 4096},
                                      {Q::High, 4096, 4096, 4096},
                                      {Q::Original, 2048, 2048, 2048}}};
    for (const Case& c : cases) {
        const auto edges = ShadowsDetail::WantedEdges(c.quality, c.limit);
        EXPECT_EQ(edges.first, c.near_edge) << static_cast<int>(c.quality) << " " << c.limit;
        EXPECT_EQ(edges.second, c.far_edge) << static_cast<int>(c.quality) << " " << c.limit;
    }

    vk::PhysicalDeviceLimits limits{};
    limits.maxImageDimension2D = 16384;
    limits.maxFramebufferWidth = 16384;
    limits.maxFramebufferHeight = 8192;
    limits.maxViewportDimensions[0] = 16384;
    limits.maxViewportDimensions[1] = 16384;
    EXPECT_EQ(ShadowsDetail::LimitEdge(limits, nullptr), 8192u);
    limits.maxViewportDimensions[1] = 4096;
    EXPECT_EQ(ShadowsDetail::LimitEdge(limits, nullptr), 4096u);
    vk::ImageFormatProperties format{};
    format.maxExtent = vk::Extent3D{16384, 2048, 1};
    EXPECT_EQ(ShadowsDetail::LimitEdge(limits, &format), 2048u) << "the format's extent counts";
}

TEST_F(ShadowsTest, ChooseMakesMapsOnlyWhenTheEdgesChange) {
    if (gpu == nullptr || !gpu->made) {
        GTEST_SKIP();
    }
    struct Case {
        Q quality;
        std::uint32_t near_edge;
        std::uint32_t far_edge;
    };
    for (const Case& c : std::array<Case, 5>{{{Q::Medium, 2048, 2048},
                                              {Q::Low, 1024, 2048},
                                              {Q::Lowest, 1024, 1024},
                                              {Q::High, 4096, 8192},
                                              {Q::Original, 2048, 4096}}}) {
        ASSERT_TRUE(Shadows::Choose(c.quality));
        const auto state = ShadowsDetail::Current();
        EXPECT_EQ(state.near_edge, c.near_edge) << static_cast<int>(c.quality);
        EXPECT_EQ(state.far_edge, c.far_edge) << static_cast<int>(c.quality);
        EXPECT_TRUE(state.enabled);
    }

    // "off" keeps the maps it has and only stops the casters; back to equal edges likewise.
    const vk::Image near_map = ShadowsDetail::NearMap();
    ASSERT_TRUE(Shadows::Choose(Q::Off));
    EXPECT_FALSE(ShadowsDetail::Current().enabled);
    EXPECT_EQ(ShadowsDetail::Current().near_edge, 2048u);
    EXPECT_EQ(ShadowsDetail::NearMap(), near_map);
    ASSERT_TRUE(Shadows::Choose(Q::Original));
    EXPECT_TRUE(ShadowsDetail::Current().enabled);
    EXPECT_EQ(ShadowsDetail::NearMap(), near_map);

    // No memory for new maps: the old ones, their edges and "off" stay.
    ASSERT_TRUE(Shadows::Choose(Q::Off));
    ShadowsDetail::FailNextMap();
    EXPECT_FALSE(Shadows::Choose(Q::Low));
    const auto kept = ShadowsDetail::Current();
    EXPECT_EQ(ShadowsDetail::NearMap(), near_map);
    EXPECT_EQ(kept.near_edge, 2048u);
    EXPECT_EQ(kept.far_edge, 4096u);
    EXPECT_FALSE(kept.enabled);
    EXPECT_FALSE(Shadows::Choose(static_cast<Q>(9))) << "a quality outside the table";
    EXPECT_EQ(ShadowsDetail::NearMap(), near_map);
}

TEST_F(ShadowsTest, CastersLeaveTheirProjectedDepthInTheirCascade) {
    if (gpu == nullptr || !gpu->made) {
        GTEST_SKIP();
    }
    ShadowsDetail::SetBudgetTicks(0);
    // Cascade 0: table 0 at world z 0.2 (clip z 0.5 x 0.4 + 0.1), and one whose table is out of
    // range and would lie nearer. Cascade 1 has casters but its mask bit is clear. Cascade 2:
    // table 1, in front of the near plane, flattened onto it.
    SetCasters({{0, 1, 0, 0.2f, 0}, {0, 1, 3, -0.9f, 0}, {1, 1, 0, 0.2f, 0}, {2, 1, 1, 0, 0}},
               0b101);
    SetHeader<float>(DepthBias, 0.0f);
    Draw();
    const float cascade0 = 0.5f * 0.4f + 0.1f;
    for (const auto& [x, y] :
         std::array<std::pair<std::uint32_t, std::uint32_t>, 2>{{{3, 5}, {1500, 2000}}}) {
        const auto depths = ReadDepths(x, y);
        EXPECT_NEAR(depths[0], ExpectedDepth(cascade0), 1) << x << "," << y;
        EXPECT_EQ(depths[1], Cleared) << "mask bit 1 is clear";
        EXPECT_EQ(depths[2], ExpectedDepth(-3.0f)) << "flattened onto the near plane";
    }

    // The header's constant depth bias of a cascade moves it away from the light, twice as far
    // for twice the factor (the driver chooses the step); the other cascades keep none.
    SetHeader<float>(DepthBias, 100.0f);
    Draw();
    const auto once = ReadDepths(7, 9);
    const auto step = static_cast<std::int64_t>(once[0]) - ExpectedDepth(cascade0);
    EXPECT_GE(step, 99);
    EXPECT_EQ(once[2], ExpectedDepth(-3.0f));
    SetHeader<float>(DepthBias, 200.0f);
    Draw();
    EXPECT_NEAR(ReadDepths(7, 9)[0], ExpectedDepth(cascade0) + 2 * step, 2);

    // "off" draws nothing but still clears every map.
    ASSERT_TRUE(Shadows::Choose(Q::Off));
    Draw();
    EXPECT_EQ(ReadDepths(7, 9), (std::array<std::uint32_t, 3>{Cleared, Cleared, Cleared}));
}

TEST_F(ShadowsTest, OffAtStartMakesTheSmallMapsAndStillClearsThem) {
    if (gpu == nullptr || !gpu->made) {
        GTEST_SKIP();
    }
    Settings::Change([](Settings::Values& v) { v.shadow_quality = Q::Off; });
    const bool started = Shadows::Start(device(), memory(), 2);
    Settings::Change([](Settings::Values& v) { v.shadow_quality = Q::Original; });
    ASSERT_TRUE(started) << Logged();
    ShadowsDetail::SetBudgetTicks(0);
    auto state = ShadowsDetail::Current();
    EXPECT_EQ(state.near_edge, 1024u);
    EXPECT_EQ(state.far_edge, 2048u);
    EXPECT_FALSE(state.enabled);
    SetCasters({{0, 1, 0, 0.2f, 0}, {1, 1, 0, 0.2f, 0}, {2, 1, 0, 0.2f, 0}}, 0b111);
    Draw();
    EXPECT_EQ(ReadDepths(100, 200), (std::array<std::uint32_t, 3>{Cleared, Cleared, Cleared}));

    // "low" has the same edges: the maps stay, the casters are drawn again.
    const vk::Image near_map = ShadowsDetail::NearMap();
    ASSERT_TRUE(Shadows::Choose(Q::Low));
    EXPECT_EQ(ShadowsDetail::NearMap(), near_map);
    EXPECT_TRUE(ShadowsDetail::Current().enabled);
    Draw();
    const std::uint32_t drawn = ExpectedDepth(0.5f * 0.4f + 0.1f);
    const auto depths = ReadDepths(100, 200);
    for (std::uint32_t cascade = 0; cascade < 3; ++cascade) {
        EXPECT_NEAR(depths[cascade], drawn, 1) << cascade;
    }
}

TEST_F(ShadowsTest, EachCascadeMarksItsSectionsAndHandsOnTheLeavesAndParticlesShadows) {
    if (gpu == nullptr || !gpu->made) {
        GTEST_SKIP();
    }
    ShadowsDetail::SetBudgetTicks(0);
    PassesDetail::TakeShadowDraws();
    VegetationDetail::TakeShadowCalls();
    // Sections 11 to 21; the renderer marks 22 once the pass returns.
    const std::uint64_t sections = ((std::uint64_t{1} << 22) - 1) ^ ((std::uint64_t{1} << 11) - 1);
    using Counts = std::array<std::uint32_t, 3>;
    SetCasters({{0, 1, 0, 0.2f, 0}, {1, 0, 0, 0.2f, 0}, {2, 3, 0, 0.2f, 0}}, 0b101);
    Draw(0);
    PassTimes::WriteRow(0);
    ASSERT_FALSE(PassTimesDetail::Rows().empty());
    EXPECT_EQ(PassTimesDetail::Rows().back().marked, sections);
    auto draws = PassesDetail::TakeShadowDraws();
    EXPECT_EQ(VegetationDetail::TakeShadowCalls(), (Counts{1, 1, 1}))
        << "a clear mask bit still draws the leaves";
    EXPECT_EQ(draws.particles, (Counts{1, 0, 1})) << "only where the mask bit is set";

    // "off" hands on nothing, and the sections are still marked.
    ASSERT_TRUE(Shadows::Choose(Q::Off));
    Draw(0);
    PassTimes::WriteRow(0);
    EXPECT_EQ(PassTimesDetail::Rows().back().marked, sections);
    draws = PassesDetail::TakeShadowDraws();
    EXPECT_EQ(VegetationDetail::TakeShadowCalls(), (Counts{0, 0, 0}));
    EXPECT_EQ(draws.particles, (Counts{0, 0, 0}));
}

// Skinned casters: each vertex blends its bones' rows of the palette by its weights, and a bone
// past the caster's count (which the capture writes as a float) adds nothing.
TEST_F(ShadowsTest, SkinnedCastersBlendTheirBonesWithinTheirCount) {
    if (gpu == nullptr || !gpu->made) {
        GTEST_SKIP();
    }
    ShadowsDetail::SetBudgetTicks(0);
    // Bone 0 moves z by 0.4, bone 1 keeps the vertex where it is.
    Buffer palette =
        memory().CreateBuffer(2 * 48, vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
    const std::array<float, 24> rows{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.4f,
                                     1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::memcpy(palette.mapped, rows.data(), sizeof(rows));
    // Three vertices of 16 skin bytes: weights 1, 0, 0, 0 as half floats, then the indices.
    const auto skin = [&](std::int16_t bone) {
        Buffer made = memory().CreateBuffer(3 * 16, vk::BufferUsageFlagBits::eStorageBuffer,
                                            Placement::Upload);
        for (std::uint32_t v = 0; v < 3; ++v) {
            const std::array<std::uint16_t, 4> weights{0x3C00, 0, 0, 0};
            const std::array<std::int16_t, 4> bones{bone, 0, 0, 0};
            std::memcpy(made.mapped + 16 * v, weights.data(), 8);
            std::memcpy(made.mapped + 16 * v + 8, bones.data(), 8);
        }
        return made;
    };
    Buffer moved = skin(0);
    Buffer past = skin(1);
    SetCasters({{0, 1, 0, 0.0f, 0}, {2, 1, 0, 0.0f, 0}}, 0b101);
    const std::uint64_t records = Scene::ArraysOf(room).casters;
    for (std::uint32_t i = 0; i < 2; ++i) {
        const std::uint64_t r = records + std::uint64_t{CasterBytes} * i;
        Put(r + 96, (i == 0 ? moved : past).address);
        Put(r + 104, palette.address);
        Put<float>(r + 112, 1.0f);
    }
    Draw();
    const auto depths = ReadDepths(40, 50);
    EXPECT_NEAR(depths[0], ExpectedDepth(0.5f * (0.2f + 0.4f) + 0.1f), 1) << "bone 0 moved it";
    EXPECT_EQ(depths[2], Cleared) << "bone 1 is past the caster's one bone: nothing is left";
    for (Buffer* buffer : {&palette, &moved, &past}) {
        memory().Destroy(*buffer);
    }
}

TEST_F(ShadowsTest, AlphaTestedCastersFadeByTheDither) {
    if (gpu == nullptr || !gpu->made) {
        GTEST_SKIP();
    }
    ShadowsDetail::SetBudgetTicks(0);
    // Cascade 0 keeps a caster of full fade (the dither value lies in [0, 1)); cascades 1 and 2
    // draw one faded below every dither value, culled and not.
    SetCasters({{0, 3, 2, 0, 0.0f}, {1, 3, 2, 0, 0.0f}, {2, 2, 2, 0, 0.0f}}, 0b111);
    const std::uint64_t records = Scene::ArraysOf(room).casters;
    Put<float>(records + CasterBytes + 116, -0.001f);
    Put<float>(records + 2 * CasterBytes + 116, -0.001f);
    Draw();
    const auto depths = ReadDepths(20, 30);
    EXPECT_EQ(depths[0], ExpectedDepth(0.8f));
    EXPECT_EQ(depths[1], Cleared);
    EXPECT_EQ(depths[2], Cleared);
}

TEST_F(ShadowsTest, OutOfRangeHeaderValuesStillDrawTheFrame) {
    if (gpu == nullptr || !gpu->made) {
        GTEST_SKIP();
    }
    SetCasters({{0, 1, 0, 0.2f, 0}}, 0xFFFFFFFFu);
    for (std::uint32_t i = 4; i < 12; ++i) {
        SetHeader<std::uint32_t>(CasterCounts + 4 * i, 0xFFFFFFFFu);
    }
    for (std::uint32_t i = 0; i < 6; ++i) {
        SetHeader<float>(DepthBias + 4 * i, std::numeric_limits<float>::quiet_NaN());
    }
    SetHeader<float>(DepthBias, std::numeric_limits<float>::infinity());
    Draw();
    EXPECT_NEAR(ReadDepths(3, 3)[0], ExpectedDepth(0.5f * 0.4f + 0.1f), 1);
}

TEST_F(ShadowsTest, TheBudgetDispatchWritesTheDeadline) {
    if (gpu == nullptr || !gpu->made) {
        GTEST_SKIP();
    }
    ASSERT_TRUE(ShadowsDetail::Current().budget_on) << "lavapipe has timestamps and the clock";
    SetCasters({{0, 1, 0, 0.2f, 0}}, 1);

    // Measuring: never.
    ShadowsDetail::SetBudgetTicks(0);
    Draw(1);
    EXPECT_EQ(DeadlineWritten(), ~0ull);
    EXPECT_NE(ShadowsDetail::ClockSample(1), 0u);

    ShadowsDetail::SetBudgetTicks(1'000'000'000);
    Draw(1);
    EXPECT_EQ(DeadlineWritten(), ShadowsDetail::ClockSample(1) + 1'000'000'000);
    EXPECT_NEAR(ReadDepths(5, 5)[0], ExpectedDepth(0.5f * 0.4f + 0.1f), 1);

    // A budget that wraps to a deadline just before the clock's sample: every vertex is dropped.
    ShadowsDetail::SetBudgetTicks(~0ull);
    Draw(1);
    EXPECT_EQ(DeadlineWritten(), ShadowsDetail::ClockSample(1) - 1);
    EXPECT_EQ(ReadDepths(5, 5)[0], Cleared);
}

// The variants that load the caster's record up front, with and without the deadline test.
TEST_F(ShadowsTest, TheSpeedupsVariantsLeaveTheSameDepths) {
    if (gpu == nullptr || !gpu->made) {
        GTEST_SKIP();
    }
    Device without_clock = device();
    without_clock.device_clock = false;
    for (const Device* used : std::array<const Device*, 2>{&device(), &without_clock}) {
        SCOPED_TRACE(used == &without_clock ? "without the deadline" : "with the deadline");
        const auto draw = [&] {
            ShadowsDetail::SetBudgetTicks(0);
            // Both untested kinds, one caster not drawn, both alpha-tested kinds.
            SetCasters({{0, 1, 0, 0.2f, 0},
                        {0, 0, 3, -0.9f, 0},
                        {1, 3, 2, 0, 0.0f},
                        {2, 2, 1, 0, 0.0f},
                        {2, 0, 0, 0.4f, 0}},
                       0b111);
            Draw();
            return std::array{ReadDepths(3, 5), ReadDepths(700, 1900)};
        };
        ASSERT_TRUE(Shadows::Start(*used, memory(), 2)) << Logged();
        const auto plain = draw();
        EXPECT_NE(plain[0][0], Cleared);
        SettingsDetail::ForgetExperimentalSpeedups();
        Settings::Change([](Settings::Values& v) { v.experimental_speedups = true; });
        const bool started = Shadows::Start(*used, memory(), 2);
        const bool speedups = Settings::ExperimentalSpeedups();
        Settings::Change([](Settings::Values& v) { v.experimental_speedups = false; });
        SettingsDetail::ForgetExperimentalSpeedups();
        ASSERT_TRUE(started) << Logged();
        ASSERT_TRUE(speedups);
        EXPECT_EQ(draw(), plain);
    }
    ASSERT_TRUE(Shadows::Start(device(), memory(), 2));
}

// A device without the device clock in shaders: no dispatch, no deadline test.
Device g_without_clock;

TEST_F(ShadowsTest, WithoutTheDeviceClockThereIsNoBudget) {
    if (gpu == nullptr || !gpu->made) {
        GTEST_SKIP();
    }
    for (const bool timestamps : {false, true}) {
        g_without_clock = device();
        if (timestamps) {
            g_without_clock.device_clock = false;
        } else {
            g_without_clock.timestamp_period = 0.0;
        }
        ASSERT_TRUE(Shadows::Start(g_without_clock, memory(), 2)) << Logged();
        EXPECT_FALSE(ShadowsDetail::Current().budget_on);
        SetCasters({{0, 1, 0, 0.2f, 0}}, 1);
        std::memcpy(slot.mapped + Deadline, &Untouched, 8);
        Draw();
        EXPECT_EQ(DeadlineWritten(), Untouched);
        EXPECT_NEAR(ReadDepths(5, 5)[0], ExpectedDepth(0.5f * 0.4f + 0.1f), 1);
        Shadows::Collect(0);
        EXPECT_FALSE(ShadowsDetail::Current().calibrated);
    }
    ASSERT_TRUE(Shadows::Start(device(), memory(), 2));
}

TEST_F(ShadowsTest, CalibrationWaitsASecondOfTimestamps) {
    if (gpu == nullptr || !gpu->made) {
        GTEST_SKIP();
    }
    ASSERT_TRUE(ShadowsDetail::Current().budget_on);
    // Nothing recorded for the set yet: nothing to read.
    Shadows::Collect(0);
    EXPECT_FALSE(ShadowsDetail::Current().calibrated);

    Draw(0);
    Shadows::Collect(0); // the reference
    Draw(0);
    Shadows::Collect(0); // too soon after it
    EXPECT_FALSE(ShadowsDetail::Current().calibrated);
    EXPECT_EQ(ShadowsDetail::Current().budget_ticks, 0u);
    EXPECT_FALSE(LoggedContains("time budget"));

    // A second later the rate is known. This driver's device clock keeps 32 bits of
    // nanoseconds: a wrap inside that second starts the reference again, one second more.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (int tries = 0; tries < 12 && !ShadowsDetail::Current().calibrated; ++tries) {
        Draw(0);
        Shadows::Collect(0);
        if (!ShadowsDetail::Current().calibrated) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    const auto state = ShadowsDetail::Current();
    ASSERT_TRUE(state.calibrated) << Logged();
    ASSERT_NE(state.budget_ticks, 0u) << Logged();
    EXPECT_TRUE(LoggedContains(
        fmt::format("Orvane: the shadow pass's time budget is 250 ms, {} device clock ticks at",
                    state.budget_ticks)))
        << Logged();
    // The next frame dispatches that budget.
    Draw(1);
    EXPECT_EQ(DeadlineWritten(), ShadowsDetail::ClockSample(1) + state.budget_ticks);
    // Collected once: a second Collect of the same set reads nothing more.
    Shadows::Collect(0);
    EXPECT_EQ(ShadowsDetail::Current().over_budget, 0u);
}

// On this driver the casters' vertices are shaded long before their triangles are filled, so a
// pass of many full-map triangles runs past the budget whatever the deadline drops.
TEST_F(ShadowsTest, APassPastItsBudgetIsCountedAndSaid) {
    if (gpu == nullptr || !gpu->made) {
        GTEST_SKIP();
    }
    ASSERT_TRUE(ShadowsDetail::Current().budget_on);
    // Calibrated once a second of timestamps has passed since the first pass read back.
    for (int tries = 0; tries < 12 && !ShadowsDetail::Current().calibrated; ++tries) {
        Draw(0);
        Shadows::Collect(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_NE(ShadowsDetail::Current().budget_ticks, 0u) << Logged();

    // A light pass stays within it.
    SetCasters({{0, 1, 0, 0.2f, 0}}, 0b111);
    Draw(0);
    Shadows::Collect(0);
    EXPECT_EQ(ShadowsDetail::Current().over_budget, 0u);

    // Two casters a cascade of a hundred triangles over the whole map: five billion depth tests.
    constexpr std::uint32_t Triangles = 100;
    Buffer staging = memory().CreateBuffer(Triangles * 6, vk::BufferUsageFlagBits::eTransferSrc,
                                           Placement::Staging);
    ASSERT_NE(staging.mapped, nullptr);
    std::vector<std::uint16_t> indices;
    for (std::uint32_t i = 0; i < Triangles; ++i) {
        indices.insert(indices.end(), {0, 1, 2});
    }
    std::memcpy(staging.mapped, indices.data(), indices.size() * 2);
    RunCommands([&](vk::CommandBuffer cmd) {
        cmd.copyBuffer(staging.buffer, Meshes::IndexBuffer(),
                       vk::BufferCopy{0, 0, indices.size() * 2}, device().dispatch);
    });
    memory().Destroy(staging);
    SetCasters({{0, 1, 0, 0.2f, 0},
                {0, 1, 0, 0.2f, 0},
                {1, 1, 0, 0.2f, 0},
                {1, 1, 0, 0.2f, 0},
                {2, 1, 0, 0.2f, 0},
                {2, 1, 0, 0.2f, 0}},
               0b111);
    for (Command& command : lists.casters) {
        if (command.index_count != 0) {
            command.index_count = 3 * Triangles;
        }
    }
    Draw(0);
    Shadows::Collect(0);
    EXPECT_EQ(ShadowsDetail::Current().over_budget, 1u);
    const std::string line = LoggedLine("Orvane: a shadow pass ran ");
    EXPECT_NE(line.find("Warning"), std::string::npos) << Logged();
    EXPECT_NE(line.find(" ms, past its budget of 250 ms: the shadows it had not drawn by then were "
                        "left out (1 passes so far)"),
              std::string::npos)
        << line;
}

} // namespace
