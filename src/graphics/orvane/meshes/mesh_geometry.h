// What the mesh cache derives from a game mesh while it uploads it: the vertex layout words the
// shaders read, the bounds, a box tree over groups of 128 triangles, a welded index list that
// merges vertices closer than a quarter unit, and the largest skin weight sum. Everything here
// reads only within the sizes it is given.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Orvane::Meshes {

// A vertex layout word: (format << 8) | byte offset; 0 = absent.
constexpr std::uint32_t LayoutWord(std::uint32_t format, std::uint32_t offset) {
    return (format << 8) | offset;
}

// The six words of a mesh, and the stream facts the upload checks.
struct Layout {
    std::uint32_t position = 0;
    std::uint32_t lowest_semantic = 0;
    std::uint32_t next_semantic = 0;
    std::uint32_t format20 = 0;
    std::uint32_t format7 = 0;
    std::uint32_t format7_10_16 = 0;
    std::uint32_t position_format = 0;
    std::uint32_t position_offset = 0;
    std::uint32_t stride = 0;
    std::uint32_t attribute_count = 0;
};

// A game vertex stream (its 116 bytes in the game's memory).
constexpr std::size_t VertexStreamBytes = 52 + 16 * 4;
constexpr std::uint32_t MaxAttributes = 16;

// Decodes the stream's words. False when the position attribute's index is not among the
// attributes read (the upload refuses the mesh).
bool DecodeLayout(const std::uint8_t* stream, Layout& out);
// " (format F offset O semantic S)" for each of the first 16 attributes.
std::string DescribeLayout(const std::uint8_t* stream);

// Positions of a mesh: `vertex_count` vertices `stride` bytes apart, three 32-bit floats (format
// 3 or 4) or three 16-bit floats (format 7) at `offset` of each.
struct Positions {
    std::span<const std::uint8_t> data;
    std::uint32_t stride = 0;
    std::uint32_t offset = 0;
    std::uint32_t format = 0;

    std::uint32_t VertexCount() const;
    // Whether every vertex's position lies within its stride.
    bool Readable() const;
};

struct Bounds {
    std::array<float, 3> min;
    std::array<float, 3> max;
    bool Finite() const;
    static Bounds Unbounded();
};

Bounds ComputeBounds(const Positions& positions);

// One group per 128 triangles: the group's first welded index, then bit t of mask m set when
// triangle 32m + t was kept.
struct WeldGroup {
    std::uint32_t start = 0;
    std::uint32_t masks[4] = {};
};
static_assert(sizeof(WeldGroup) == 20);

struct Welded {
    std::vector<std::uint16_t> indices;
    std::vector<WeldGroup> groups;
};

// The welded list and its groups; false (and `out` empty) when an index is out of range or too
// few indices would be saved. The list reuses `out`'s storage: a caller that welds mesh after
// mesh keeps one `Welded`.
bool Weld(const Positions& positions, std::span<const std::uint16_t> indices, Welded& out);
// The position, relative to the welded list's start, of the kept triangles before index
// position `at` of the mesh's own list.
std::uint32_t WeldedFirst(const WeldGroup* groups, std::uint32_t at);

// The largest index of a list (0 for none).
std::uint32_t LargestIndex(std::span<const std::uint16_t> indices);

struct BoxNode {
    float min[3];
    float max[3];
};

// 2L - 1 nodes over L leaves of 384 indices each; empty unless the bounds are finite and there
// are at least 385 indices. Indices must be below the vertex count.
std::vector<BoxNode> BuildBoxTree(const Positions& positions,
                                  std::span<const std::uint16_t> indices, const Bounds& bounds);

// What an upload derives from a mesh's positions and indices, in as few passes as it can: the
// bounds, the box tree (as BuildBoxTree gives it), the largest index and, when `weld` is set,
// the welded list in `welded` (as Weld gives it; `welded` is true when it was kept).
struct Derived {
    Bounds bounds = Bounds::Unbounded();
    std::vector<BoxNode> box_tree;
    std::uint32_t largest_index = 0;
    bool welded = false;
};
Derived Derive(const Positions& positions, std::span<const std::uint16_t> indices, bool weld,
               Welded& welded);

// For tests: false keeps every derivation to SSE2 on a processor that has AVX2.
void AllowAvx2(bool allowed);

// The largest sum of the four 16-bit float weights of 16-byte skin records; +inf when the skin
// is shorter than a record or a weight is negative or NaN.
double LargestSkinWeightSum(std::span<const std::uint8_t> skin);

} // namespace Orvane::Meshes
