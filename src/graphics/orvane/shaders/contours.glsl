// What the outline kernel and the ribbon programs share: the `Contour` record, the push block,
// the record that holds a triangle, and the fetch of a vertex's position and normal, skinned by
// its bones (with SPEEDUPS taken from the deformers' blended vertices where the record names
// them). Positions are projected by the record's clip rows and divided by w.
#include "world_access.glsl"
#include "skinning.glsl"

struct Contour {
    mat4 world_view;
    mat4 world_view_projection;
    vec4 fade_center;
    float transparency;
    float fading;
    vec2 padding;
    vec2 inverse_z;
    float size_amplitude;
    float fading_scale;
    float threshold;
    float offset;
    vec2 bias;
    vec4 color;
    float size;
    float line_amplitude;
    float line_cycle;
    float curve_amplitude;
    float curve_cycle;
    float softness;
    vec2 pixel_padding;
    uvec2 vertices;
    uint stride;
    uint position;
    uint normal;
    uint bones;
    uvec2 skin;
    uvec2 palette;
    uint first_index;
    uint first_triangle;
    uvec2 blended;
};
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer Contours {
    Contour records[];
};

layout(push_constant) uniform Constants {
    Contours scene_contours;
    Words indices;
#ifdef SPEEDUPS
    // Three words a triangle: (triangle of the record x 4 + edge) of each marked edge, from three
    // times the record's first triangle.
    Words ribbons;
    // The records' draw commands, whose vertex counts the kernel adds to.
    Words draws;
#else
    // A word a triangle: bit e set when edge e lies on the silhouette.
    Words masks;
#endif
    uint records;
    uint triangles;
    // Indices at or past this one lie outside the shared index buffer.
    uint index_count;
    uint reserved;
} constants;

uint IndexAt(uint at) {
    uint word = constants.indices.w[at >> 1];
    return (at & 1u) == 0u ? word & 0xFFFFu : word >> 16;
}

// The capture stores the palette's bone count as a float; a plain count reads the same, since
// every float of 1 or more lies above 0xFFFF. Negative bone numbers stay past the count.
uint BoneCount(uint word) {
    if (word <= 0xFFFFu) {
        return min(word, 32768u);
    }
    float count = uintBitsToFloat(word);
    return count >= 1.0 ? uint(min(count, 32768.0)) : 0u;
}

// The record that holds triangle t: the last one whose first triangle is at most t (the records
// come in the order of their first triangles); false when none is.
bool RecordOf(uint t, out uint record) {
    record = 0u;
    if (constants.records == 0u || constants.scene_contours.records[0].first_triangle > t) {
        return false;
    }
    uint low = 0u;
    uint high = constants.records;
    while (high - low > 1u) {
        uint middle = low + (high - low) / 2u;
        if (constants.scene_contours.records[middle].first_triangle <= t) {
            low = middle;
        } else {
            high = middle;
        }
    }
    record = low;
    return true;
}

// The record's triangles: up to the next record's first one, and none past the frame's.
uint TrianglesOf(uint record) {
    uint first = constants.scene_contours.records[record].first_triangle;
    uint end = constants.triangles;
    if (record + 1u < constants.records) {
        end = min(end, constants.scene_contours.records[record + 1u].first_triangle);
    }
    return end > first ? end - first : 0u;
}

// A record is drawn when it names its vertices, and its palette when it has bones, and when all
// of its triangles' indices lie inside the shared index buffer.
bool Usable(Contour c, uint triangles) {
    return !IsNull(c.vertices) &&
           (BoneCount(c.bones) == 0u || (!IsNull(c.skin) && !IsNull(c.palette))) &&
           c.first_index <= constants.index_count &&
           triangles <= (constants.index_count - c.first_index) / 6u;
}

// Three values by a layout word: its low byte the offset in the vertex, format 7 three half
// floats, format 20 four signed bytes (the normals the meshes carry), anything else three floats.
vec3 Stored(Contour c, uint word, uint vertex) {
    Words at = Words(Offset(c.vertices, vertex * c.stride + (word & 0xFFu)));
    uint format = word >> 8;
    if (format == 7u) {
        return vec3(unpackHalf2x16(at.w[0]), unpackHalf2x16(at.w[1]).x);
    }
    if (format == 20u) {
        return unpackSnorm4x8(at.w[0]).xyz;
    }
    return vec3(FloatAt(at, 0u), FloatAt(at, 1u), FloatAt(at, 2u));
}

struct Corner {
    // The position as the vertex stores it, before its bones move it.
    vec3 stored;
    vec3 position;
    vec3 normal;
};

Corner Fetch(Contour c, uint vertex, bool with_normal) {
    Corner corner;
    corner.stored = Stored(c, c.position, vertex);
    corner.position = corner.stored;
    corner.normal = with_normal ? Stored(c, c.normal, vertex) : vec3(0.0);
    uint bones = BoneCount(c.bones);
    if (bones == 0u) {
        return corner;
    }
#ifdef SPEEDUPS
    if (!IsNull(c.blended)) {
        // Blended position (xyz, 1), then blended normal (xyz, 0).
        Words blended = Words(Offset(c.blended, vertex * 32u));
        corner.position = vec3(FloatAt(blended, 0u), FloatAt(blended, 1u), FloatAt(blended, 2u));
        corner.normal = vec3(FloatAt(blended, 4u), FloatAt(blended, 5u), FloatAt(blended, 6u));
        return corner;
    }
#endif
    BoneRows rows = RowsOf(c.skin, c.palette, bones, vertex);
    corner.position = Place(rows, corner.position);
    if (with_normal) {
        corner.normal = Turn(rows, corner.normal);
    }
    return corner;
}

vec3 Projected(vec4 clip) {
    return clip.xyz / clip.w;
}

// The triangle (corners p0, p2, p4) faces the viewer when this is at least 0 or not a number.
float FacingValue(vec3 p0, vec3 p2, vec3 p4) {
    vec3 a = normalize(p2 - p0);
    vec3 b = normalize(p4 - p2);
    return a.x * b.y - a.y * b.x;
}

bool Faces(float value) {
    return isnan(value) || value >= 0.0;
}

// The neighbour n across the edge from start s to end z lies on the triangle's own side when
// this is at most 0 or not a number.
float EdgeValue(vec3 s, vec3 n, vec3 z) {
    vec3 d1 = normalize(z - s);
    vec3 d2 = normalize(n - s);
    return d2.x * d1.y - d2.y * d1.x;
}

// A neighbour that shares a coordinate with the triangle's opposite corner counts as none, as at
// an open edge.
bool HasNeighbour(vec3 neighbour, vec3 opposite) {
    return all(notEqual(neighbour, opposite));
}
