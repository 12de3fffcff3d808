// The records of a scene packet that deform meshes on the GPU (skin, SoftBody and branch jobs)
// and that draw shadow casters and leaves into the three cascades, with the pieces of their
// capture that need no game: the cascade culling of a mesh's box tree and the leaf commands.
#pragma once

#include <cstdint>

#include "graphics/orvane/capture/capture_constants.h"
#include "graphics/orvane/meshes/mesh_geometry.h"

namespace Orvane::Capture {

// A run of index positions of a mesh's own index list.
struct IndexRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// The four side planes (a, b, c, d: a x + b y + c z + d >= 0 inside) of a cascade's clip
// volume, brought into a caster's mesh space by its world matrix.
struct SidePlanes {
    double plane[4][4];
};
SidePlanes CasterPlanes(const Matrix& world, const Matrix& cascade);

// Whether the matrix keeps w: its fourth column is 0, 0, 0, 1.
bool IsAffine(const Matrix& m);

constexpr std::uint32_t MaxCascadeRanges = 64;
constexpr std::uint32_t IndicesPerLeaf = 384;

// The parts of `draw` whose leaf boxes can reach inside the planes, as index ranges clamped to
// the draw, merged where they touch; past 64 ranges the last one grows. `leaves` is the tree's
// leaf count (2 x leaves - 1 nodes).
std::uint32_t CullLeaves(const Meshes::BoxNode* tree, std::uint32_t leaves, IndexRange draw,
                         const SidePlanes& planes, IndexRange (&out)[MaxCascadeRanges]);

// Vertices a leaf's grid draws: its cells (each side clamped to 1..64, 0 when not positive) times
// six per triangle of the `indices` the leaf mesh holds.
std::uint32_t LeafVertexCount(float width, float height, std::uint32_t indices);

} // namespace Orvane::Capture
