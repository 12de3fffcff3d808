// What the vegetation's programs share: the grass, branch and blade records, the turn of a vector
// about an axis, and the effector grid's cell of a point.
#include "world_records.glsl"

// 131,072 blades of 32 bytes fill the blade buffer; the grass draw has three vertices a blade.
const uint MostBlades = 131072u;

struct Blade {
    vec3 root;
    float fade;
    vec3 tip;
    uint instance;
};

layout(buffer_reference, std430, buffer_reference_align = 16) buffer Blades {
    Blade blades[];
};

struct Grass {
    mat4 world;
    mat4 world_inverse;
    mat4 world_view;
    mat4 world_view_projection;
    vec4 extra_force;
    uvec2 tufts;
    uint tuft_count;
    float clip_min;
    float clip_max;
    float coherency;
    float range_min;
    float range_max;
    float height_offset;
    float offset_curve;
    float normal_lerp;
    float normal_limit;
    float cluster_scale;
    float phase;
    uint grass_padding[2];
    mat4 draw_world_view_projection;
    vec4 eye;
    vec4 tip_color;
    vec4 root_color;
    float width;
    float alpha_reference;
    float translucency;
    float roughness;
    float metallic;
    float punch_through;
    float normal_scale;
    uint color_map;
    uint normal_map;
};

layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer GrassRecords {
    Grass grass[];
};

struct BranchJob {
    mat4 world;
    mat4 world_inverse;
    mat4 world_view_projection;
    uvec2 source;
    uvec2 destination;
    uvec2 state;
    uint segments;
    float cycle;
    float cluster_scale;
};

layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer BranchJobs {
    BranchJob jobs[];
};

struct Branch {
    mat4 world_view_projection;
    vec4 eye;
    vec4 uv_range;
    vec4 tip_color;
    vec4 root_color;
    uvec2 vertices;
    uint stride;
    uint segments;
    uint texture_slot;
    float tip_width;
    float root_width;
    float alpha_reference;
    float translucency;
    float roughness;
    float metallic;
    float punch_through;
};

layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer Branches {
    Branch branches[];
};

// The quad corners of two triangles, 0 and 1 at the start of a cell, 2 and 3 at its end.
const uint QuadCorners[6] = uint[6](0u, 1u, 2u, 2u, 1u, 3u);

// v turned by `angle` about `axis`; no turn about an axis of no length.
vec3 Turn(vec3 v, vec3 axis, float angle) {
    float l = length(axis);
    if (l == 0.0) {
        return v;
    }
    vec3 q = axis / l * sin(0.5 * angle);
    float w = cos(0.5 * angle);
    return v + 2.0 * cross(q, cross(q, v) + w * v);
}

// A position of a vertex by its layout word (format << 8 | byte offset): three half floats for
// format 7, three floats otherwise.
vec3 PositionAt(uvec2 vertex, uint word) {
    Words at = Words(Offset(vertex, word & 0xFFu));
    if ((word >> 8) == 7u) {
        return vec3(unpackHalf2x16(at.w[0]), unpackHalf2x16(at.w[1]).x);
    }
    return vec3(uintBitsToFloat(at.w[0]), uintBitsToFloat(at.w[1]), uintBitsToFloat(at.w[2]));
}

vec3 Vec3At(Words words, uint first) {
    return vec3(FloatAt(words, first), FloatAt(words, first + 1u), FloatAt(words, first + 2u));
}

// The bindless slot of a record's texture index; one that names no image reads the white default
// at 0.
uint TextureSlot(uint index, uint highest) {
    uint slot = index & TextureSlotMask;
    return slot > highest ? 0u : slot;
}
