/*
 * Tests what is derived from a mesh's vertices and indices: layout words, bounds, the welded index
 * list, the box tree, the largest index and skin weight sums. The first tests use small meshes
 * with results worked out by hand. The Plain functions compute the same results one element at a
 * time, and ExpectDerivedLikePlain holds Derive to them byte for byte, with and without welding.
 * Random meshes and large grids go through it with AVX2 allowed and then held back. VectorWidth
 * makes that switch through a setting that outlives the call, and returns it to allowed when it
 * goes.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <span>

#include <gtest/gtest.h>

#include "common/number_utils.h"
#include "graphics/orvane/meshes/mesh_geometry.h"
#include "support/game_mesh.h"

namespace MeshGeometryFile {

namespace {

using namespace Orvane::Meshes;

// The result points into mesh.vertices, so make a new one after changing the vertices. Format 3 is
// three floats, 12 of the 16 bytes of the default stride.
Positions PositionsOf(const ::Test::GameMesh& mesh, std::uint32_t stride = 16,
                      std::uint32_t format = 3, std::uint32_t offset = 0) {
    return Positions{{mesh.vertices.data(), mesh.vertices.size()}, stride, offset, format};
}

TEST(MeshLayoutTest, WordsFollowTheStreamsAttributes) {
    ::Test::GameMesh mesh{32,
                        {{3, 0, 0}, {12, 12, 5}, {2, 16, 3}, {6, 20, 3}, {20, 24, 0},
                         {7, 28, 0}, {2, 30, 4}}};
    // Single bytes of the stream hold attribute indices: 36 for the position, 38 for format 20, 39
    // for format 7, 10 or 16, and 50 for format 7.
    std::uint8_t* const stream = mesh.object.data() + 96;
    stream[38] = 4; // format 20
    stream[50] = 5; // format 7
    stream[39] = 5; // format 7/10/16
    Layout layout;
    ASSERT_TRUE(DecodeLayout(stream, layout));
    EXPECT_EQ(layout.position, LayoutWord(3, 0));
    EXPECT_EQ(layout.lowest_semantic, LayoutWord(2, 16)) << "semantic 3, first on a tie";
    EXPECT_EQ(layout.next_semantic, LayoutWord(12, 12)) << "semantic 5; 4 sits unaligned";
    EXPECT_EQ(layout.format20, LayoutWord(20, 24));
    EXPECT_EQ(layout.format7, LayoutWord(7, 28));
    EXPECT_EQ(layout.format7_10_16, LayoutWord(7, 28));
    EXPECT_EQ(DescribeLayout(stream).substr(0, 34), " (format 3 offset 0 semantic 0) (f");

    // Indices past the attributes, wrong formats: absent; a position index past them refuses.
    stream[38] = 7;
    // Attribute 1 has format 12, so it cannot serve as the format 7 one. The 7 above is one past
    // the seven attributes.
    stream[50] = 1;
    ASSERT_TRUE(DecodeLayout(stream, layout));
    EXPECT_EQ(layout.format20, 0u);
    EXPECT_EQ(layout.format7, 0u);
    stream[36] = 7;
    EXPECT_FALSE(DecodeLayout(stream, layout));
    // Only the first 16 attributes are read, whatever the count says.
    stream[36] = 16;
    ::Test::Put<std::uint16_t>(stream, 28, 40);
    // 16 is below the count of 40 just written, so a check against the count alone would let it
    // through.
    EXPECT_FALSE(DecodeLayout(stream, layout));
}

TEST(MeshGeometryTest, BoundsSkipNansAndCompareHalvesBySignAndMagnitude) {
    auto mesh = ::Test::GameMesh::Static();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    mesh.SetPositions({{1, -2, 3}, {nan, 5, -7}, {-4, 0.5f, 9}});
    // A NaN drops its own component and no more: the second vertex still gives the largest y, 5,
    // and the smallest z, -7.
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
    // Vertex 0 is (-2, 1, 2^-24) and vertex 1 is (1, -2^-24, infinity). Compared as unsigned
    // numbers, 0xC000 would rank above 0x3C00 and -2 would become the maximum.
    const Bounds half = ComputeBounds(PositionsOf(mesh, 8, 7));
    EXPECT_EQ(half.min[0], -2.0f);
    EXPECT_EQ(half.max[0], 1.0f);
    EXPECT_EQ(half.min[1], -std::ldexp(1.0f, -24)) << "subnormals convert exactly";
    EXPECT_TRUE(std::isinf(half.max[2]));
    EXPECT_FALSE(half.Finite());
    // 390 indices are enough for a tree, so the infinite bounds are what leaves it empty.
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
        // Welding works in cells of a quarter unit: x and x + 0.1 fall into the same one, x and x
        // + 1 do not. One triangle in four thus has two corners alike.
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
    // 16 of the 64 triangles collapse, which leaves 48 with 144 indices. That is under seven
    // eighths of 192, which is 168, so the list is kept.
    EXPECT_EQ(welded.indices.size(), 48u * 3);
    // The 64 triangles fit in one group of 128; the second entry closes the list, and its start is
    // the list's length.
    ASSERT_EQ(welded.groups.size(), 2u);
    // One bit per triangle, lowest first. Triangles 0, 4, 8 and so on are gone, which makes each
    // hexadecimal digit 1110.
    EXPECT_EQ(welded.groups[0].masks[0], 0xEEEEEEEEu);
    EXPECT_EQ(welded.groups[1].start, 144u);
    EXPECT_EQ(WeldedFirst(welded.groups.data(), 0), 0u);
    // The argument is a place in the unwelded list: 15 begins triangle 5. Of the triangles before
    // it 0 and 4 were dropped, so its indices now begin at 9.
    EXPECT_EQ(WeldedFirst(welded.groups.data(), 3 * 5), 3u * 3) << "triangles 1 to 3 kept";
    EXPECT_EQ(WeldedFirst(welded.groups.data(), 192), 144u) << "just past the last triangle";

    // Fewer than an eighth saved: no welded list.
    positions[1] = {1, 0, 0};
    positions[13] = {41, 0, 0};
    positions[25] = {81, 0, 0};
    // Triangles 0, 4 and 8 were opened above and this opens the rest. Nothing collapses any more,
    // and 192 kept indices are above the limit of 168.
    for (std::size_t t = 12; t < 64; t += 4) {
        positions[3 * t + 1] = {10.0f * t + 1, 0, 0};
    }
    mesh.SetPositions(positions);
    EXPECT_FALSE(Weld(PositionsOf(mesh), mesh.indices, welded));

    // An index past the vertices abandons welding.
    indices[100] = 192;
    mesh.SetIndices(indices);
    EXPECT_FALSE(Weld(PositionsOf(mesh), mesh.indices, welded));
    // A failed call leaves no list behind, although this object held one after the first call.
    EXPECT_TRUE(welded.indices.empty());
}

TEST(MeshGeometryTest, BoxTreesCoverGroupsOf128Triangles) {
    auto mesh = ::Test::GameMesh::Static();
    ::Test::MakeGrid(mesh, 8); // 81 vertices, 384 indices
    const Positions positions = PositionsOf(mesh);
    const Bounds bounds = ComputeBounds(positions);
    EXPECT_TRUE(BuildBoxTree(positions, mesh.indices, bounds).empty()) << "768 bytes: none";

    std::vector<std::uint16_t> indices = mesh.indices;
    // One index more makes 770 bytes, the shortest list that gets a tree.
    indices.push_back(80);
    const auto two = BuildBoxTree(positions, indices, bounds);
    ASSERT_EQ(two.size(), 3u) << "385 indices: two leaves";
    EXPECT_EQ(two[2].min[0], 8.0f) << "the second leaf holds vertex 80 alone";
    EXPECT_EQ(two[0].max[2], 8.0f);

    // Five copies of the grid's 384 indices give each leaf one whole copy, so all nine nodes span
    // 0 to 8.
    std::vector<std::uint16_t> many;
    for (int i = 0; i < 5; ++i) {
        many.insert(many.end(), mesh.indices.begin(), mesh.indices.end());
    }
    const auto five = BuildBoxTree(positions, many, bounds);
    ASSERT_EQ(five.size(), 9u);
    // Node 0 over [0,5): left 1 over [0,2), right 1 + 2*2 = 5 over [2,5).
    for (const auto& node : five) {
        EXPECT_EQ(node.min[0], 0.0f);
        EXPECT_EQ(node.max[0], 8.0f);
    }
}

TEST(MeshGeometryTest, SkinWeightSums) {
    // Two vertices of 16 bytes with four half weights in the first 8 bytes of each: 4 times 0.5 is
    // 2, and 1 + 0 + 0 + 0 is 1.
    std::vector<std::uint8_t> skin(32);
    const std::uint16_t half = 0x3800; // 0.5
    for (int k = 0; k < 4; ++k) {
        ::Test::Put<std::uint16_t>(skin.data(), 2 * k, half);
        ::Test::Put<std::uint16_t>(skin.data(), 16 + 2 * k, k == 0 ? 0x3C00 : 0);
    }
    EXPECT_EQ(LargestSkinWeightSum(skin), 2.0);
    ::Test::Put<std::uint16_t>(skin.data(), 16, 0xBC00);
    EXPECT_TRUE(std::isinf(LargestSkinWeightSum(skin))) << "a negative weight";
    // 15 bytes do not hold a whole vertex, and the answer is infinity, not a sum over a part.
    EXPECT_TRUE(std::isinf(LargestSkinWeightSum({skin.data(), 15})));
}

TEST(MeshGeometryTest, LargestIndexOverTheWholeUnsignedRange) {
    EXPECT_EQ(LargestIndex({}), 0u);
    // Lists of 19 (two groups of eight and a tail) with one high index at each place.
    for (const std::uint16_t high : {std::uint16_t{0x7FFF}, std::uint16_t{0x8000},
                                     std::uint16_t{0xFFFF}}) {
        // 0x8000 and 0xFFFF are negative as signed 16-bit numbers, so a signed maximum would
        // answer 0x7FFE for them.
        for (std::size_t at = 0; at < 19; ++at) {
            std::vector<std::uint16_t> list(19, 0x7FFE);
            list[at] = high;
            EXPECT_EQ(LargestIndex(list), high) << "at " << at;
        }
    }
}

TEST(MeshGeometryTest, WeldingAtTheEndsOfItsRange) {
    // Two vertices at the place and one far away, under 128 triangles joining them: every
    // triangle collapses, and a welded list is kept, exactly when the two weld.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Four times a coordinate, rounded down, must stay below 1048576 in size. 262143.75 gives
    // 1048575 and welds; 262144 gives 1048576 and does not, even with another vertex at the very
    // same place. The values around 8192 lie at the ends of the small-cell range and weld on both
    // sides of it.
    const struct {
        std::array<float, 3> place;
        bool welds;
    } cases[] = {
        {{-8192.0f, -8192.0f, -8192.0f}, true},   {{8191.9f, 8191.9f, 8191.9f}, true},
        {{-8192.1f, 0.0f, 0.0f}, true},           {{262143.75f, -262143.75f, 0.0f}, true},
        {{1e-40f, -1e-40f, 0.0f}, true},          {{262144.0f, 0.0f, 0.0f}, false},
        {{0.0f, -262144.0f, 0.0f}, false},        {{0.0f, 0.0f, nan}, false},
        {{-inf, 0.0f, 0.0f}, false},
    };
    auto mesh = ::Test::GameMesh::Static();
    for (const auto& c : cases) {
        mesh.SetPositions({c.place, c.place, {100.0f, 100.0f, 100.0f}});
        Welded welded;
        std::vector<std::uint16_t> indices;
        for (int t = 0; t < 128; ++t) {
            indices.insert(indices.end(), {0, 1, 2});
        }
        // When the two weld, all 128 triangles collapse and the empty list counts as kept.
        // Otherwise all 384 indices remain, above the limit of 336, and Weld returns false.
        EXPECT_EQ(Weld(PositionsOf(mesh), indices, welded), c.welds)
            << c.place[0] << " " << c.place[1] << " " << c.place[2];
    }
}

// Plain forms of the derivations, one vertex or index at a time, for the fast forms to match
// bit for bit.
std::array<float, 3> PlainRead(const Positions& p, std::uint32_t v) {
    const std::uint8_t* const at = p.data.data() + std::uint64_t{v} * p.stride + p.offset;
    std::array<float, 3> out;
    for (int c = 0; c < 3; ++c) {
        // Format 7 is read as three halves and whatever else comes here as three floats. memcpy is
        // used because a vertex may start at an unaligned address.
        if (p.format == 7) {
            std::uint16_t h;
            std::memcpy(&h, at + 2 * c, 2);
            out[c] = Common::HalfToFloat(h);
        } else {
            std::memcpy(&out[c], at + 4 * c, 4);
        }
    }
    return out;
}

Bounds PlainBounds(const Positions& p) {
    if (!p.Readable() || p.VertexCount() == 0) {
        return Bounds::Unbounded();
    }
    // Halves are compared as integers: the magnitude, negated when the sign bit is set. 0xC000
    // becomes -0x4000 and 0x3C00 stays, so -2 sorts below 1. Both zeros share key 0 and come back
    // as +0. A NaN is not skipped here, since its magnitude lies above that of infinity.
    if (p.format == 7) {
        int low[3] = {0x7FFF, 0x7FFF, 0x7FFF};
        int high[3] = {-0x7FFF, -0x7FFF, -0x7FFF};
        for (std::uint32_t v = 0; v < p.VertexCount(); ++v) {
            for (int c = 0; c < 3; ++c) {
                std::uint16_t h;
                std::memcpy(&h, p.data.data() + v * p.stride + p.offset + 2 * c, 2);
                const int key = (h & 0x8000) ? -(h & 0x7FFF) : (h & 0x7FFF);
                low[c] = std::min(low[c], key);
                high[c] = std::max(high[c], key);
            }
        }
        const auto half = [](int key) {
            return Common::HalfToFloat(static_cast<std::uint16_t>(key < 0 ? 0x8000 | -key : key));
        };
        return {{half(low[0]), half(low[1]), half(low[2])},
                {half(high[0]), half(high[1]), half(high[2])}};
    }
    const float inf = std::numeric_limits<float>::infinity();
    Bounds out{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (std::uint32_t v = 0; v < p.VertexCount(); ++v) {
        const auto f = PlainRead(p, v);
        for (int c = 0; c < 3; ++c) {
            // The strict comparisons matter twice. A NaN fails both and is skipped, and of two
            // zeros the one met first stays, because -0 is not less than +0. An axis of nothing
            // but NaNs keeps its inverted infinities.
            if (f[c] < out.min[c]) {
                out.min[c] = f[c];
            }
            if (f[c] > out.max[c]) {
                out.max[c] = f[c];
            }
        }
    }
    return out;
}

// Joins vertices that share a quarter-unit cell, rewrites the triangles with the first vertex of
// each cell and drops those with two corners alike. Returns false, with `out` empty, for a
// triangle with an index past the vertices or a saving of less than an eighth.
bool PlainWeld(const Positions& p, std::span<const std::uint16_t> indices, Welded& out) {
    out = {};
    const std::uint32_t vertices = p.VertexCount();
    std::map<std::uint64_t, std::uint16_t> first;
    std::vector<std::uint16_t> remap(vertices);
    for (std::uint32_t v = 0; v < vertices; ++v) {
        remap[v] = static_cast<std::uint16_t>(v);
        const auto f = PlainRead(p, v);
        std::int64_t q[3];
        bool inside = true;
        for (int c = 0; c < 3; ++c) {
            // Rounds down and not toward zero, so -0.1 goes to cell -1 and does not share cell 0
            // with 0.1.
            const double scaled = std::floor(4.0 * static_cast<double>(f[c]));
            // A NaN fails this comparison as well. Once an axis is outside, 0 replaces the cast to
            // an integer, which is undefined for a NaN or a value too large, and the vertex keeps
            // its own number.
            inside = inside && std::abs(scaled) < 1048576.0;
            q[c] = inside ? static_cast<std::int64_t>(scaled) : 0;
        }
        if (!inside) {
            continue;
        }
        const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
        // Packs three fields of 21 bits: x from bit 42, y from bit 21, z from bit 0. The last
        // constant flips the top bit of each field, so cell -1 becomes 0x0FFFFF and cell 0 becomes
        // 0x100000, and keys follow the order of the cells.
        const std::uint64_t key =
            ((((u(q[0]) << 21) & 0x3FFFFE00000ull) | (u(q[1]) & 0x1FFFFF)) << 21 |
             (u(q[2]) & 0x1FFFFF)) ^
            0x4000020000100000ull;
        // emplace leaves an existing entry alone and returns it, so later vertices of a cell get
        // the number of its first one.
        remap[v] = first.emplace(key, static_cast<std::uint16_t>(v)).first->second;
    }
    // One group for each 384 indices, rounded up, and one more to close the list: 192 indices give
    // 2.
    std::vector<WeldGroup> groups((indices.size() + 383) / 384 + 1);
    std::vector<std::uint16_t> list;
    // One or two indices left over at the end form no triangle and are passed over, yet they count
    // in the limit below.
    for (std::size_t t = 0; t < indices.size() / 3; ++t) {
        if (t % 128 == 0) {
            groups[t / 128].start = static_cast<std::uint32_t>(list.size());
        }
        const std::uint16_t* const tri = &indices[3 * t];
        if (tri[0] >= vertices || tri[1] >= vertices || tri[2] >= vertices) {
            return false;
        }
        const std::uint16_t a = remap[tri[0]], b = remap[tri[1]], c = remap[tri[2]];
        if (a != b && b != c && a != c) {
            list.insert(list.end(), {a, b, c});
            // Triangle 133 is number 5 of group 1, so it sets bit 5 in the first word of that
            // group.
            groups[t / 128].masks[(t % 128) / 32] |= 1u << (t % 32);
        }
    }
    groups.back().start = static_cast<std::uint32_t>(list.size());
    // Of 384 indices at most 336 may remain. Exactly seven eighths still passes.
    if (8 * list.size() > 7 * indices.size()) {
        return false;
    }
    out.indices.assign(list.begin(), list.end());
    out.groups = std::move(groups);
    return true;
}

// Fills node n and all nodes below it from the leaves [b, e), which must hold at least one. The
// left half follows its parent directly and takes 2(m - b) - 1 nodes, so the right half starts at
// n + 2(m - b). With three leaves the left child is node 1, a leaf, and the right child is node 2,
// with nodes 3 and 4 as its leaves.
void PlainNodes(std::vector<BoxNode>& nodes, const std::vector<BoxNode>& leaves, std::size_t n,
                std::size_t b, std::size_t e) {
    if (e - b == 1) {
        nodes[n] = leaves[b];
        return;
    }
    const std::size_t m = (b + e) / 2;
    PlainNodes(nodes, leaves, n + 1, b, m);
    PlainNodes(nodes, leaves, n + 2 * (m - b), m, e);
    for (int c = 0; c < 3; ++c) {
        // On equal values std::min and std::max return their first argument, so between -0 and +0
        // the left child's zero wins.
        nodes[n].min[c] = std::min(nodes[n + 1].min[c], nodes[n + 2 * (m - b)].min[c]);
        nodes[n].max[c] = std::max(nodes[n + 1].max[c], nodes[n + 2 * (m - b)].max[c]);
    }
}

std::vector<BoxNode> PlainTree(const Positions& p, std::span<const std::uint16_t> indices,
                               const Bounds& bounds) {
    if (!bounds.Finite() || indices.size() * 2 < 770 || !p.Readable()) {
        return {};
    }
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<BoxNode> leaves((indices.size() + 383) / 384,
                                BoxNode{{inf, inf, inf}, {-inf, -inf, -inf}});
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // An index past the vertices is skipped here, while PlainWeld gives up on it. A leaf with
        // nothing but such indices keeps its inverted infinities.
        if (indices[i] >= p.VertexCount()) {
            continue;
        }
        const auto f = PlainRead(p, indices[i]);
        BoxNode& leaf = leaves[i / 384];
        for (int c = 0; c < 3; ++c) {
            if (f[c] < leaf.min[c]) {
                leaf.min[c] = f[c];
            }
            if (f[c] > leaf.max[c]) {
                leaf.max[c] = f[c];
            }
        }
    }
    std::vector<BoxNode> nodes(2 * leaves.size() - 1);
    PlainNodes(nodes, leaves, 0, 0, leaves.size());
    return nodes;
}

// Compares bytes and not values: -0 differs from +0, and a NaN equals another with the same bits.
template <typename T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

bool SameBytes(const Bounds& a, const Bounds& b) {
    return std::memcmp(&a, &b, sizeof(Bounds)) == 0;
}

// Layouts the fast forms read differently: 16-byte loads, 12-byte loads at the end of a
// vertex or at an offset, and halves.
struct RandomLayout {
    std::uint32_t stride;
    std::uint32_t offset;
    std::uint32_t format;
};

// Keeps the derivations to SSE2 while it lives, when asked to.
class VectorWidth {
public:
    explicit VectorWidth(bool avx2) {
        AllowAvx2(avx2);
    }
    // Runs also when a failed assertion leaves the test early. The earlier setting is not
    // remembered, so two of these must not overlap: the end of the inner one would allow AVX2 for
    // the outer.
    ~VectorWidth() {
        AllowAvx2(true);
    }
};

std::uint32_t PlainLargest(std::span<const std::uint16_t> indices) {
    std::uint32_t largest = 0;
    for (const std::uint16_t index : indices) {
        largest = std::max<std::uint32_t>(largest, index);
    }
    return largest;
}

// Everything Derive gives against the plain forms, with and without welding.
void ExpectDerivedLikePlain(const Positions& positions, std::span<const std::uint16_t> indices) {
    Welded plain;
    const bool kept = PlainWeld(positions, indices, plain);
    const Bounds bounds = PlainBounds(positions);
    const auto tree = PlainTree(positions, indices, bounds);
    // The plain welding is worked out once. Without welding, Derive must leave the list empty even
    // where one would have been kept.
    for (const bool weld : {true, false}) {
        SCOPED_TRACE(weld ? "welding" : "not welding");
        Welded welded;
        const Derived derived = Derive(positions, indices, weld, welded);
        ASSERT_TRUE(SameBytes(derived.bounds, bounds));
        ASSERT_TRUE(SameBytes(derived.box_tree, tree));
        ASSERT_EQ(derived.largest_index, PlainLargest(indices));
        ASSERT_EQ(derived.welded, weld && kept);
        if (weld && kept) {
            ASSERT_TRUE(SameBytes(welded.indices, plain.indices));
            ASSERT_TRUE(SameBytes(welded.groups, plain.groups));
        } else {
            ASSERT_TRUE(welded.indices.empty());
            ASSERT_TRUE(welded.groups.empty());
        }
    }
}

void CheckRandomMeshes() {
    const RandomLayout layouts[] = {{16, 0, 3}, {12, 0, 3}, {20, 8, 4}, {32, 4, 3}, {8, 0, 7},
                                    {12, 4, 7}};
    // The fixed seed gives both vector widths the same meshes and makes a failing round
    // repeatable.
    std::mt19937 random(1234);
    const auto pick = [&random](std::uint32_t n) {
        return static_cast<std::uint32_t>(random() % n);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Cells meet at whole quarters; the rest lands on both sides of the welding range's ends
    // and of the small-cell range, and on the values that skip or stop the derivations.
    const float special[] = {0.0f,     -0.0f,      0.25f,     -0.25f,     0.2499f,  -0.2501f,
                             1e-40f,   -1e-40f,    8191.75f,  8192.0f,    -8191.75f, -8192.0f,
                             -8191.8f, 262143.75f, 262144.0f, -262143.75f, -262144.0f, 1e30f,
                             nan,      inf,        -inf};
    // Used again in each round, so anything left over from the round before would show as a
    // difference.
    Welded welded;
    for (int round = 0; round < 400; ++round) {
        const RandomLayout layout = layouts[round % std::size(layouts)];
        const std::uint32_t vertices = 1 + pick(round % 7 == 0 ? 3000 : 300);
        // Few distinct places, so many vertices weld and many triangles collapse.
        const std::uint32_t places = 1 + pick(round % 2 == 0 ? vertices / 6 + 1 : vertices);
        std::vector<std::array<float, 3>> place(places);
        const bool finite_only = round % 3 == 0;
        // Some meshes only of zeros of both signs and positive values, where which zero ends
        // up in a minimum shows.
        const bool zeros = round % 8 == 3;
        const float spread = round % 5 == 0 ? 20000.0f : 40.0f;
        for (auto& f : place) {
            for (float& c : f) {
                const std::uint32_t kind = pick(16);
                if (zeros) {
                    c = kind < 8 ? (kind % 2 == 0 ? 0.0f : -0.0f) : static_cast<float>(kind);
                } else if (kind == 0 && !finite_only) {
                    c = special[pick(std::size(special))];
                } else if (kind == 1) {
                    // The first 12 values are finite and at most 8192 in size, which makes them
                    // fit for the finite rounds too.
                    c = special[pick(12)];
                } else {
                    c = std::uniform_real_distribution<float>(-spread, spread)(random);
                }
            }
        }
        std::vector<std::uint8_t> data(std::size_t{vertices} * layout.stride);
        for (std::uint32_t v = 0; v < vertices; ++v) {
            auto f = place[pick(places)];
            if (pick(4) == 0 && !zeros) {
                f[pick(3)] += 0.1f; // often the same cell, sometimes the next
            }
            std::uint8_t* const at = data.data() + std::size_t{v} * layout.stride;
            // The bytes around the position are random as well, so a load wider than the position
            // that let them into a result would be noticed.
            for (std::uint32_t b = 0; b < layout.stride; ++b) {
                at[b] = static_cast<std::uint8_t>(random());
            }
            if (layout.format == 7) {
                for (int c = 0; c < 3; ++c) {
                    // Halves: a random pattern, a subnormal, or one of a few places.
                    std::uint16_t h = static_cast<std::uint16_t>(random());
                    if (pick(3) == 0) {
                        // Keeps the sign and the ten mantissa bits and clears the exponent, which
                        // leaves a zero or a subnormal.
                        h &= 0x83FF;
                    } else if (finite_only || pick(2) == 0) {
                        h = static_cast<std::uint16_t>((v * 7919u % (places + 1) + c) |
                                                       (pick(2) << 15));
                    }
                    if (finite_only && (h & 0x7C00) == 0x7C00) {
                        // An exponent of all ones means infinity or NaN. Clearing 0x4000 makes it
                        // finite: 0x7C00 becomes 0x3C00, which is 1.
                        h &= 0xBFFF;
                    }
                    std::memcpy(at + layout.offset + 2 * c, &h, 2);
                }
            } else {
                std::memcpy(at + layout.offset, f.data(), 12);
            }
        }
        const std::size_t triangles = 128 + pick(600);
        std::vector<std::uint16_t> indices(3 * triangles + (round % 4 == 1 ? pick(3) : 0));
        for (auto& index : indices) {
            index = static_cast<std::uint16_t>(pick(vertices));
        }
        // Such an index stops the welding when it belongs to a whole triangle, is skipped by the
        // box tree and still counts for the largest index.
        if (round % 6 == 5) {
            indices[pick(static_cast<std::uint32_t>(indices.size()))] =
                static_cast<std::uint16_t>(vertices + pick(100)); // past the vertices
        }
        const Positions positions{{data.data(), data.size()}, layout.stride, layout.offset,
                                  layout.format};
        SCOPED_TRACE(testing::Message() << "round " << round << ", stride " << layout.stride
                                        << ", format " << layout.format);

        const Bounds bounds = ComputeBounds(positions);
        ASSERT_TRUE(SameBytes(bounds, PlainBounds(positions)));
        ASSERT_TRUE(SameBytes(BuildBoxTree(positions, indices, bounds),
                              PlainTree(positions, indices, bounds)));
        Welded plain;
        const bool kept = PlainWeld(positions, indices, plain);
        ASSERT_EQ(Weld(positions, indices, welded), kept);
        // When no list is kept the plain one is empty, so this also checks that `welded` was
        // cleared.
        ASSERT_TRUE(SameBytes(welded.indices, plain.indices));
        if (kept) {
            ASSERT_TRUE(SameBytes(welded.groups, plain.groups));
        }
        ASSERT_NO_FATAL_FAILURE(ExpectDerivedLikePlain(positions, indices));
    }
}

TEST(MeshGeometryTest, FastFormsMatchPlainFormsOnRandomMeshes) {
    CheckRandomMeshes();
}

TEST(MeshGeometryTest, Sse2FormsMatchPlainFormsOnRandomMeshes) {
    const VectorWidth sse2(false);
    CheckRandomMeshes();
}

// A rolling grid of `vertices` vertices in which every eighth shares its neighbour's place, as
// the upload benchmark has it, under triangles (v, v + 1, v + columns).
struct GridMesh {
    std::vector<std::uint8_t> data;
    std::vector<std::uint16_t> indices;
    // Points into the buffer of `data`. Moving a GridMesh keeps that buffer, but the positions of
    // a copy would still point into the original.
    Positions positions;
};

// The half of a float that has one: zero, or a normal half's value.
std::uint16_t ExactHalf(float f) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    if ((bits & 0x7FFFFFFF) == 0) {
        return sign;
    }
    // A float's exponent is biased by 127 and a half's by 15, a difference of 112: 1.0f has 127,
    // which gives 15 and the half 0x3C00. Nonzero values too small or too large for a normal half
    // must not be passed in.
    const auto exponent = static_cast<std::uint32_t>(static_cast<int>((bits >> 23) & 0xFF) - 112);
    return static_cast<std::uint16_t>(sign | (exponent << 10) | ((bits >> 13) & 0x3FF));
}

GridMesh MakeGrid(std::uint32_t vertices, std::uint32_t columns, const RandomLayout& layout,
                  float origin) {
    GridMesh mesh;
    mesh.data.assign(std::size_t{vertices} * layout.stride, 0xA5);
    for (std::uint32_t i = 0; i < vertices; ++i) {
        // Vertex 7 takes column 6 and so the place of vertex 6. With `columns` a multiple of 8, as
        // the 256 used here, column 0 does not come this way and the subtraction cannot wrap.
        const std::uint32_t column = (i % 8 == 7) ? i % columns - 1 : i % columns;
        const float x = origin + 0.731f * static_cast<float>(column);
        const float z = origin + 0.613f * static_cast<float>(i / columns);
        const float place[3] = {x, 3.0f * std::sin(0.05f * x) * std::cos(0.07f * z), z};
        std::uint8_t* const at = mesh.data.data() + std::size_t{i} * layout.stride + layout.offset;
        if (layout.format == 7) {
            for (int c = 0; c < 3; ++c) {
                // Quarter-unit steps are exact halves below 512.
                const std::uint16_t h = ExactHalf(std::round(place[c] * 4.0f) / 4.0f);
                std::memcpy(at + 2 * c, &h, 2);
            }
        } else {
            std::memcpy(at, place, 12);
        }
    }
    const std::uint32_t triangles = vertices;
    for (std::uint32_t t = 0; t < triangles; ++t) {
        // The wrap keeps v + columns at or below vertices - 2, so all corners exist; `vertices`
        // has to exceed columns + 1. In the grid of 65536 vertices, 8192 triangles have v % 8 == 6
        // and collapse, exactly the eighth that a welded list needs to be kept.
        const std::uint32_t v = t % (vertices - columns - 1);
        mesh.indices.insert(mesh.indices.end(),
                            {static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(v + 1),
                             static_cast<std::uint16_t>(v + columns)});
    }
    mesh.positions = {
        {mesh.data.data(), mesh.data.size()}, layout.stride, layout.offset, layout.format};
    return mesh;
}

TEST(MeshGeometryTest, DerivationsOfLargeMeshesMatchPlainForms) {
    // Sizes up to the welding limit, strides the vector paths read differently, and one grid
    // beyond the small cells.
    const struct {
        std::uint32_t vertices;
        RandomLayout layout;
        float origin;
    } cases[] = {
        {65536, {16, 0, 3}, 0.0f},    {40000, {12, 0, 3}, -20.0f}, {30001, {20, 8, 4}, 3.0f},
        {20000, {32, 4, 3}, 9000.0f}, {5000, {8, 0, 7}, -40.0f},
    };
    for (const bool avx2 : {true, false}) {
        const VectorWidth width(avx2);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.vertices << " vertices, stride " << c.layout.stride
                                            << (avx2 ? "" : ", SSE2"));
            const GridMesh mesh = MakeGrid(c.vertices, 256, c.layout, c.origin);
            ASSERT_NO_FATAL_FAILURE(ExpectDerivedLikePlain(mesh.positions, mesh.indices));
        }
    }
}

TEST(MeshGeometryTest, TheLastOfAllVerticesWelds) {
    // Vertex 65,535 is the one 16-bit number the welding marks unsettled vertices with. Alone
    // in its cell it stays itself; sharing the place of another vertex it becomes that vertex,
    // also when the two lose their slot in the table, which some of the 64 places make happen.
    std::vector<std::uint8_t> data(16 * 65536);
    // Any two places differ by at least one unit on some axis, so no two vertices share a cell
    // until one is moved.
    const auto place_of = [](std::uint32_t v) {
        return std::array<float, 3>{static_cast<float>(v % 256), static_cast<float>(v / 256),
                                    v % 8 == 7 ? 0.0f : 1.0f};
    };
    for (std::uint32_t v = 0; v < 65536; ++v) {
        std::memcpy(data.data() + 16 * v, place_of(v).data(), 12);
    }
    const Positions positions{{data.data(), data.size()}, 16, 0, 3};
    for (const bool avx2 : {true, false}) {
        const VectorWidth width(avx2);
        std::vector<std::uint16_t> alone;
        // The corners of each triangle are three different, unwelded vertices, so nothing
        // collapses and no welded list is expected.
        for (std::uint32_t t = 0; t < 400; ++t) {
            const std::uint32_t v = 65535 - t;
            alone.insert(alone.end(), {static_cast<std::uint16_t>(v),
                                       static_cast<std::uint16_t>(t % 2 == 0 ? 3 : v - 1),
                                       static_cast<std::uint16_t>(v - 2)});
        }
        SCOPED_TRACE(avx2 ? "AVX2" : "SSE2");
        ASSERT_NO_FATAL_FAILURE(ExpectDerivedLikePlain(positions, alone));

        Welded welded;
        for (std::uint32_t partner = 5; partner < 65000; partner += 1013) {
            // `positions` looks into `data`, so the moved vertex takes effect without making it
            // anew.
            std::memcpy(data.data() + 16 * 65535, place_of(partner).data(), 12);
            // Triangles through vertex 65,535, every eighth collapsing once it is welded.
            std::vector<std::uint16_t> indices;
            // The partner has the lower number, so the welded list names it in place of 65,535. 19
            // of the 150 triangles collapse; the 393 indices that remain are just under the limit
            // of 393.75.
            std::vector<std::uint16_t> expected;
            for (std::uint32_t t = 0; t < 150; ++t) {
                const auto other = static_cast<std::uint16_t>(30000 + t);
                if (t % 8 == 3) {
                    indices.insert(indices.end(),
                                   {static_cast<std::uint16_t>(partner), 65535, other});
                } else {
                    indices.insert(indices.end(),
                                   {65535, other, static_cast<std::uint16_t>(other + 1000)});
                    expected.insert(expected.end(), {static_cast<std::uint16_t>(partner), other,
                                                     static_cast<std::uint16_t>(other + 1000)});
                }
            }
            ASSERT_TRUE(Weld(positions, indices, welded)) << "partner " << partner;
            ASSERT_TRUE(SameBytes(welded.indices, expected)) << "partner " << partner;
        }
        // Puts the vertex back at its own place, because the next vector width starts with it
        // alone in its cell.
        std::memcpy(data.data() + 16 * 65535, place_of(65535).data(), 12);
    }
}

TEST(MeshGeometryTest, ZeroBoundsTakeTheFirstZerosSign) {
    // Leaves and bounds whose minimum or maximum on an axis is zero, met as -0 and +0 in
    // either order and in any lane of the vector passes.
    std::mt19937 random(77);
    for (const bool avx2 : {true, false}) {
        const VectorWidth width(avx2);
        for (int round = 0; round < 60; ++round) {
            const std::uint32_t vertices = 4 + static_cast<std::uint32_t>(random() % 500);
            std::vector<std::uint8_t> data(16 * std::size_t{vertices});
            for (std::uint32_t v = 0; v < vertices; ++v) {
                float place[3];
                for (float& c : place) {
                    const auto kind = random() % 4;
                    c = kind == 0 ? -0.0f : kind == 1 ? 0.0f : static_cast<float>(random() % 5);
                    if (round % 2 == 1) {
                        c = -c; // zero as the maximum
                    }
                }
                std::memcpy(data.data() + 16 * v, place, 12);
            }
            // At least 390 indices, enough for a box tree in each round, so leaves are compared as
            // well as bounds.
            std::vector<std::uint16_t> indices(3 * (130 + random() % 400));
            for (auto& index : indices) {
                index = static_cast<std::uint16_t>(random() % vertices);
            }
            const Positions positions{{data.data(), data.size()}, 16, 0, 3};
            SCOPED_TRACE(testing::Message() << "round " << round << (avx2 ? "" : ", SSE2"));
            ASSERT_NO_FATAL_FAILURE(ExpectDerivedLikePlain(positions, indices));
        }
    }
}

TEST(MeshGeometryTest, BoxTreesConvertEveryHalfExactly) {
    // One vertex per leaf, so each leaf is one vertex's position: every subnormal and zero of
    // both signs, then a spread of normal halves.
    std::vector<std::uint16_t> patterns;
    for (std::uint32_t h = 0; h < 0x400; ++h) {
        patterns.push_back(static_cast<std::uint16_t>(h));
        patterns.push_back(static_cast<std::uint16_t>(h | 0x8000));
    }
    // Stops short of 0x7C00, which is infinity: without finite bounds there would be no tree to
    // compare.
    for (std::uint32_t h = 0x400; h < 0x7C00; h += 13) {
        patterns.push_back(static_cast<std::uint16_t>(h));
        patterns.push_back(static_cast<std::uint16_t>(h | 0x8000));
    }
    std::vector<std::uint8_t> data(8 * patterns.size());
    std::vector<std::uint16_t> indices;
    for (std::size_t v = 0; v < patterns.size(); ++v) {
        // x runs through the patterns forwards and y backwards, so both axes meet all of them.
        const std::uint16_t h[3] = {patterns[v], patterns[patterns.size() - 1 - v], 0x3C00};
        std::memcpy(data.data() + 8 * v, h, 6);
        // 384 copies of one index fill exactly one leaf.
        indices.insert(indices.end(), 384, static_cast<std::uint16_t>(v));
    }
    const Positions positions{{data.data(), data.size()}, 8, 0, 7};
    const Bounds bounds = ComputeBounds(positions);
    ASSERT_TRUE(bounds.Finite());
    const auto tree = BuildBoxTree(positions, indices, bounds);
    const auto plain = PlainTree(positions, indices, bounds);
    ASSERT_EQ(tree.size(), 2 * patterns.size() - 1);
    EXPECT_TRUE(SameBytes(tree, plain));
}

TEST(MeshGeometryTest, BoxTreesOfHalvesBeyondWhatIndicesCanName) {
    // More vertices than 16-bit indices reach: the last nameable one still counts.
    std::vector<std::uint8_t> data(8 * 70000);
    for (std::size_t v = 0; v < 70000; ++v) {
        const std::uint16_t h[3] = {static_cast<std::uint16_t>(v % 0x7000), 0x3C00,
                                    static_cast<std::uint16_t>(0x8000 | (v % 0x400))};
        std::memcpy(data.data() + 8 * v, h, 6);
    }
    std::vector<std::uint16_t> indices(768, 1);
    // Place 700 lies in the second leaf, which covers indices 384 to 767.
    indices[700] = 0xFFFF;
    const Positions positions{{data.data(), data.size()}, 8, 0, 7};
    const Bounds bounds = ComputeBounds(positions);
    const auto tree = BuildBoxTree(positions, indices, bounds);
    ASSERT_EQ(tree.size(), 3u);
    EXPECT_TRUE(SameBytes(tree, PlainTree(positions, indices, bounds)));
    // 0xFFFF % 0x7000 is 0x1FFF, well above the 0x0001 of vertex 1, which fills the rest of the
    // leaf. The maximum can come from the last nameable vertex alone.
    EXPECT_EQ(tree[2].max[0], Common::HalfToFloat(0xFFFF % 0x7000));
}

} // namespace

} // namespace MeshGeometryFile
