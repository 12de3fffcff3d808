/*
 * Checks what is worked out from a mesh's raw vertex and index bytes, on synthetic data small
 * enough to follow by hand. The tests write bytes into a GameMesh or a plain vector, wrap them in
 * a view where positions are needed, and compare the result with fixed values. Bounds are an input
 * of the box tree, so infinite bounds must stop that step as well. Much of the checking concerns
 * input that has to be refused.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "graphics/orvane/mesh_geometry.h"
#include "support/game_mesh.h"

namespace {

using namespace Orvane::Meshes;

// Builds the view from the mesh's current data pointer and size, so call it again after the
// vertices change. The defaults describe three floats at the start of a 16-byte vertex.
Positions PositionsOf(const ::Test::GameMesh& mesh, std::uint32_t stride = 16,
                      std::uint32_t format = 3, std::uint32_t offset = 0) {
    return Positions{{mesh.vertices.data(), mesh.vertices.size()}, stride, offset, format};
}

TEST(MeshLayoutTest, WordsFollowTheStreamsAttributes) {
    ::Test::GameMesh mesh{32,
                        {{3, 0, 0}, {12, 12, 5}, {2, 16, 3}, {6, 20, 3}, {20, 24, 0},
                         {7, 28, 0}, {2, 30, 4}}};
    std::uint8_t* const stream = mesh.object.data() + 96;
    // Bytes 36, 38, 39 and 50 hold attribute numbers, not formats: 4 here picks the fifth entry,
    // {20, 24, 0}.
    stream[38] = 4; // format 20
    stream[50] = 5; // format 7
    stream[39] = 5; // format 7/10/16
    Layout layout;
    ASSERT_TRUE(DecodeLayout(stream, layout));
    EXPECT_EQ(layout.position, LayoutWord(3, 0));
    // Entries of semantic 0 are passed over. Semantic 3 occurs at offsets 16 and 20 and the first
    // wins; semantic 4 sits at 30, not a multiple of 4, so the next one is 5 at offset 12.
    EXPECT_EQ(layout.lowest_semantic, LayoutWord(2, 16)) << "semantic 3, first on a tie";
    EXPECT_EQ(layout.next_semantic, LayoutWord(12, 12)) << "semantic 5; 4 sits unaligned";
    EXPECT_EQ(layout.format20, LayoutWord(20, 24));
    EXPECT_EQ(layout.format7, LayoutWord(7, 28));
    EXPECT_EQ(layout.format7_10_16, LayoutWord(7, 28));
    EXPECT_EQ(DescribeLayout(stream).substr(0, 34), " (format 3 offset 0 semantic 0) (f");

    // Indices past the attributes, wrong formats: absent; a position index past them refuses.
    stream[38] = 7;
    // Attribute 1 exists but has format 12, so the format 7 word stays 0. Index 7 above is one
    // past the seven attributes, 0 to 6.
    stream[50] = 1;
    ASSERT_TRUE(DecodeLayout(stream, layout));
    EXPECT_EQ(layout.format20, 0u);
    EXPECT_EQ(layout.format7, 0u);
    stream[36] = 7;
    EXPECT_FALSE(DecodeLayout(stream, layout));
    // Only the first 16 attributes are read, whatever the count says.
    stream[36] = 16;
    ::Test::Put<std::uint16_t>(stream, 28, 40);
    EXPECT_FALSE(DecodeLayout(stream, layout));
}

TEST(MeshGeometryTest, BoundsSkipNansAndCompareHalvesBySignAndMagnitude) {
    auto mesh = ::Test::GameMesh::Static();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    mesh.SetPositions({{1, -2, 3}, {nan, 5, -7}, {-4, 0.5f, 9}});
    // A NaN drops just its own component: vertex 1 loses x but still gives the largest y, 5, and
    // the smallest z, -7.
    const Bounds bounds = ComputeBounds(PositionsOf(mesh));
    EXPECT_EQ(bounds.min, (std::array<float, 3>{-4, -2, -7}));
    EXPECT_EQ(bounds.max, (std::array<float, 3>{1, 5, 9}));
    EXPECT_TRUE(bounds.Finite());

    // Halves: -2, 1 and a subnormal; then an infinity.
    std::vector<std::uint8_t> halves(16);
    ::Test::Put<std::uint16_t>(halves.data(), 0, 0xC000);
    ::Test::Put<std::uint16_t>(halves.data(), 2, 0x3C00);
    ::Test::Put<std::uint16_t>(halves.data(), 4, 0x0001);
    ::Test::Put<std::uint16_t>(halves.data(), 8, 0x3C00);
    ::Test::Put<std::uint16_t>(halves.data(), 10, 0x8001);
    ::Test::Put<std::uint16_t>(halves.data(), 12, 0x7C00);
    mesh.SetVertices(halves);
    // Stride 8 makes two vertices of these bytes. As plain integers 0xC000 exceeds 0x3C00, so -2
    // would rank above 1 if the sign were not handled.
    const Bounds half = ComputeBounds(PositionsOf(mesh, 8, 7));
    EXPECT_EQ(half.min[0], -2.0f);
    EXPECT_EQ(half.max[0], 1.0f);
    EXPECT_EQ(half.min[1], -std::ldexp(1.0f, -24)) << "subnormals convert exactly";
    EXPECT_TRUE(std::isinf(half.max[2]));
    EXPECT_FALSE(half.Finite());
    // 390 indices are enough for two leaves, so the empty tree comes from the infinite bounds and
    // not from the size.
    EXPECT_TRUE(BuildBoxTree(PositionsOf(mesh, 8, 7), std::vector<std::uint16_t>(390, 0), half)
                    .empty());

    // A stride too short for the position: unbounded.
    EXPECT_FALSE(ComputeBounds(PositionsOf(mesh, 8, 3)).Finite());
}

TEST(MeshGeometryTest, WeldingMergesNearVerticesAndDropsCollapsedTriangles) {
    // 64 triangles over 192 distinct corners; a quarter of them collapse onto one point.
    auto mesh = ::Test::GameMesh::Static();
    std::vector<std::array<float, 3>> positions;
    std::vector<std::uint16_t> indices;
    for (std::uint16_t t = 0; t < 64; ++t) {
        const float x = 10.0f * t;
        // The second corner lies 0.1 from the first and welds onto it, while a distance of 1 stays
        // apart. That drops triangles 0, 4, 8 and so on, 16 of the 64.
        const bool collapse = t % 4 == 0;
        positions.push_back({x, 0, 0});
        positions.push_back(collapse ? std::array<float, 3>{x + 0.1f, 0, 0}
                                     : std::array<float, 3>{x + 1, 0, 0});
        positions.push_back({x, 0, 1});
        indices.insert(indices.end(), {static_cast<std::uint16_t>(3 * t),
                                       static_cast<std::uint16_t>(3 * t + 1),
                                       static_cast<std::uint16_t>(3 * t + 2)});
    }
    mesh.SetPositions(positions);
    mesh.SetIndices(indices);
    Welded welded;
    ASSERT_TRUE(Weld(PositionsOf(mesh), mesh.indices, welded));
    EXPECT_EQ(welded.indices.size(), 48u * 3);
    ASSERT_EQ(welded.groups.size(), 2u);
    // One bit per triangle, set when kept: the low four bits, 1110, drop triangle 0 and keep 1 to
    // 3.
    EXPECT_EQ(welded.groups[0].masks[0], 0xEEEEEEEEu);
    EXPECT_EQ(welded.groups[1].start, 144u);
    EXPECT_EQ(WeldedFirst(welded.groups.data(), 0), 0u);
    // Index 15 starts triangle 5. Triangles 0 and 4 are gone, so three come before it and its
    // corners start at 9.
    EXPECT_EQ(WeldedFirst(welded.groups.data(), 3 * 5), 3u * 3) << "triangles 1 to 3 kept";
    EXPECT_EQ(WeldedFirst(welded.groups.data(), 192), 144u) << "just past the last triangle";

    // Fewer than an eighth saved: no welded list.
    positions[1] = {1, 0, 0};
    // Entry 3 * t + 1 is a triangle's second corner, so 13 and 25 belong to triangles 4 and 8.
    // After the loop no triangle collapses and nothing is saved.
    positions[13] = {41, 0, 0};
    positions[25] = {81, 0, 0};
    for (std::size_t t = 12; t < 64; t += 4) {
        positions[3 * t + 1] = {10.0f * t + 1, 0, 0};
    }
    mesh.SetPositions(positions);
    EXPECT_FALSE(Weld(PositionsOf(mesh), mesh.indices, welded));

    // An index past the vertices abandons welding.
    indices[100] = 192;
    mesh.SetIndices(indices);
    EXPECT_FALSE(Weld(PositionsOf(mesh), mesh.indices, welded));
    // The first call filled this same object, so a refusal has to leave it empty.
    EXPECT_TRUE(welded.indices.empty());
}

TEST(MeshGeometryTest, BoxTreesCoverGroupsOf128Triangles) {
    auto mesh = ::Test::GameMesh::Static();
    ::Test::MakeGrid(mesh, 8); // 81 vertices, 384 indices
    const Positions positions = PositionsOf(mesh);
    const Bounds bounds = ComputeBounds(positions);
    // An 8 by 8 grid is 128 triangles, or 384 indices of two bytes: exactly one leaf, for which no
    // tree is built.
    EXPECT_TRUE(BuildBoxTree(positions, mesh.indices, bounds).empty()) << "768 bytes: none";

    std::vector<std::uint16_t> indices = mesh.indices;
    indices.push_back(80);
    const auto two = BuildBoxTree(positions, indices, bounds);
    ASSERT_EQ(two.size(), 3u) << "385 indices: two leaves";
    EXPECT_EQ(two[2].min[0], 8.0f) << "the second leaf holds vertex 80 alone";
    EXPECT_EQ(two[0].max[2], 8.0f);

    std::vector<std::uint16_t> many;
    for (int i = 0; i < 5; ++i) {
        many.insert(many.end(), mesh.indices.begin(), mesh.indices.end());
    }
    const auto five = BuildBoxTree(positions, many, bounds);
    // Five leaves in a binary tree need 5 + 4 nodes. Each leaf holds a full copy of the grid, so
    // all nine boxes span 0 to 8 in x.
    ASSERT_EQ(five.size(), 9u);
    // Node 0 over [0,5): left 1 over [0,2), right 1 + 2*2 = 5 over [2,5).
    for (const auto& node : five) {
        EXPECT_EQ(node.min[0], 0.0f);
        EXPECT_EQ(node.max[0], 8.0f);
    }
}

TEST(MeshGeometryTest, SkinWeightSums) {
    std::vector<std::uint8_t> skin(32);
    const std::uint16_t half = 0x3800; // 0.5
    for (int k = 0; k < 4; ++k) {
        ::Test::Put<std::uint16_t>(skin.data(), 2 * k, half);
        ::Test::Put<std::uint16_t>(skin.data(), 16 + 2 * k, k == 0 ? 0x3C00 : 0);
    }
    // A vertex takes 16 bytes, with four half-float weights in its first 8. The first sums to 4 *
    // 0.5 = 2 and the second to 1.
    EXPECT_EQ(LargestSkinWeightSum(skin), 2.0);
    ::Test::Put<std::uint16_t>(skin.data(), 16, 0xBC00);
    EXPECT_TRUE(std::isinf(LargestSkinWeightSum(skin))) << "a negative weight";
    // 15 bytes are less than one vertex, which also answers infinity.
    EXPECT_TRUE(std::isinf(LargestSkinWeightSum({skin.data(), 15})));
}

} // namespace
