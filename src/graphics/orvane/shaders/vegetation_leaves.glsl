// A leaf record's card: each triangle of the record's vertices spans a card from its first
// corner along the other two, drawn as a grid of `width` x `height` cells (1 to 64 each) of two
// triangles. Words of the 304-byte record read here and by the leaf programs.
#include "vegetation.glsl"

const uint LeafWorldViewProjection = 0u; // view leaves
const uint LeafWorld = 16u;              // shadow leaves
const uint LeafAlphaReference = 48u;     // view leaves: then translucency, roughness, metallic,
                                         // punch-through
const uint LeafVertices = 56u;
const uint LeafStride = 58u;
const uint LeafPosition = 59u;
const uint LeafTexture = 60u;
const uint LeafHeight = 61u;
const uint LeafWidth = 62u;
const uint LeafShadowAlphaReference = 68u;
const uint LeafWords = 76u;

struct LeafPoint {
    vec3 position;
    vec2 card;
    bool drawn;
};

uint LeafCells(float count) {
    return count >= 1.0 ? uint(ceil(min(count, 64.0))) : 1u;
}

vec3 LeafCorner(uvec2 vertices, uint stride, uint word, uint n) {
    return PositionAt(Offset(vertices, n * stride), word);
}

LeafPoint LeafVertex(Words leaf, uint vertex) {
    uvec2 vertices = uvec2(leaf.w[LeafVertices], leaf.w[LeafVertices + 1u]);
    if (IsNull(vertices)) {
        return LeafPoint(vec3(0.0), vec2(0.0), false);
    }
    uint columns = LeafCells(FloatAt(leaf, LeafWidth));
    uint rows = LeafCells(FloatAt(leaf, LeafHeight));
    uint cells = columns * rows;
    uint quad = vertex / 6u;
    uint corner = QuadCorners[vertex % 6u];
    uint triangle = quad / cells;
    uint cell = quad % cells;
    vec2 card = vec2((float(cell % columns) + float(corner % 2u)) / float(columns),
                     (float(cell / columns) + float(corner / 2u)) / float(rows));
    uint stride = leaf.w[LeafStride];
    uint word = leaf.w[LeafPosition];
    vec3 p0 = LeafCorner(vertices, stride, word, 3u * triangle);
    vec3 p1 = LeafCorner(vertices, stride, word, 3u * triangle + 1u);
    vec3 p2 = LeafCorner(vertices, stride, word, 3u * triangle + 2u);
    return LeafPoint(p0 + card.x * (p1 - p0) + card.y * (p2 - p0), card, true);
}

Words LeafAt(uvec2 leaves, uint index) {
    return Words(Offset(leaves, index * (4u * LeafWords)));
}
