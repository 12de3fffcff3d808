// The walk over a mesh's box tree that keeps the leaves a set of planes may see. The tree has
// 2 x leaves - 1 nodes, each node's left half right after it and its right half after the
// left's nodes; a node over n leaves splits them at n / 2.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include "graphics/orvane/meshes/mesh_geometry.h"

namespace Orvane::Capture {

// a . (x, y, z) + d >= 0 inside. A box is culled only when it lies further outside than
// `tolerance`, which covers the rounding of planes built from float matrices.
struct CullPlane {
    double a[3];
    double d;
    double tolerance;
};

enum class BoxSide { Outside, Inside, Across };

inline BoxSide ClassifyBox(const Meshes::BoxNode& box, std::span<const CullPlane> planes) {
    bool inside = true;
    for (const CullPlane& p : planes) {
        double centre = p.d;
        double reach = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double c = 0.5 * (double{box.min[k]} + double{box.max[k]});
            const double e = 0.5 * (double{box.max[k]} - double{box.min[k]});
            centre += p.a[k] * c;
            reach += std::fabs(p.a[k]) * e;
        }
        if (centre + reach < -p.tolerance) {
            return BoxSide::Outside;
        }
        inside = inside && centre - reach >= 0.0;
    }
    return inside ? BoxSide::Inside : BoxSide::Across;
}

constexpr std::uint32_t MaxLeafRanges = 64;
// Leaves [start, end).
using LeafRange = std::array<std::uint32_t, 2>;

// Walks the tree left first over leaves [lo, hi), keeping whole every node no plane cuts and
// every single leaf that is not outside; `kept` sees each kept node's box. The kept leaves go
// to `ranges` clamped to [lo, hi), merged where they touch; past the cap the last range grows.
// Returns the range count.
template <typename Kept>
std::uint32_t CullBoxTree(const Meshes::BoxNode* tree, std::uint32_t leaves, std::uint32_t lo,
                          std::uint32_t hi, std::span<const CullPlane> planes,
                          std::array<LeafRange, MaxLeafRanges>& ranges, Kept&& kept) {
    struct Node {
        std::uint64_t node, start, end;
    };
    // Each visit replaces one node by at most two, so the stack never holds more than the
    // tree's depth (at most 32) plus one.
    std::array<Node, 64> stack;
    std::size_t top = 0;
    stack[top++] = {0, 0, leaves};
    std::uint32_t count = 0;
    while (top > 0) {
        const Node n = stack[--top];
        if (n.end <= lo || n.start >= hi) {
            continue;
        }
        const Meshes::BoxNode& box = tree[n.node];
        const BoxSide side = ClassifyBox(box, planes);
        if (side == BoxSide::Outside) {
            continue;
        }
        if (side == BoxSide::Inside || n.end - n.start < 2 || top + 2 > stack.size()) {
            const auto a = static_cast<std::uint32_t>(std::max<std::uint64_t>(n.start, lo));
            const auto b = static_cast<std::uint32_t>(std::min<std::uint64_t>(n.end, hi));
            if (count > 0 && ranges[count - 1][1] == a) {
                ranges[count - 1][1] = b;
            } else if (count == ranges.size()) {
                ranges[count - 1][1] = b;
            } else {
                ranges[count++] = {a, b};
            }
            kept(box);
            continue;
        }
        const std::uint64_t mid = n.start + (n.end - n.start) / 2;
        stack[top++] = {n.node + 2 * (mid - n.start), mid, n.end};
        stack[top++] = {n.node + 1, n.start, mid};
    }
    return count;
}

} // namespace Orvane::Capture
