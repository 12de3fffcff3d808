#version 460
// One mesh that places particles: every live particle of its emitter's block is put on a vertex
// of the mesh picked by the particle's slot, through the sample's transform; with SKINNED the
// vertex is first moved by its four bones of the packet's palette.
#include "particle_common.glsl"

layout(local_size_x = 256) in;

layout(push_constant) uniform Constants {
    uvec2 vertices;
    uvec2 descriptions;
    uvec2 particles;
    uvec2 emitters;
    uvec2 sample_entry;
    uvec2 weights;
    uvec2 palette;
} constants;

// Words of a sample: 0 to 11 the transform's rows, 12 vertices, 16 stride, 17 bones << 16 |
// skin stride, 20 the position's byte, 22 the bone indices' byte, 23 the weights' byte, 24 the
// emitter.
const uint SVertices = 12u;
const uint SStride = 16u;
const uint SSkin = 17u;
const uint SPosition = 20u;
const uint SBoneIndices = 22u;
const uint SBoneWeights = 23u;
const uint SEmitter = 24u;

uint ByteAt(uvec2 address, uint byte_offset) {
    uint aligned = byte_offset & ~3u;
    uint word = Words(Offset(address, aligned)).w[0];
    return (word >> (8u * (byte_offset & 3u))) & 0xFFu;
}

vec3 RowTransform(Words m, uint first, vec3 p) {
    return vec3(dot(Vec4At(m, first), vec4(p, 1.0)), dot(Vec4At(m, first + 4u), vec4(p, 1.0)),
                dot(Vec4At(m, first + 8u), vec4(p, 1.0)));
}

void main() {
    Words entry = Words(constants.sample_entry);
    uint vertices = entry.w[SVertices];
    uint e = entry.w[SEmitter];
    if (vertices == 0u || e >= MaxEmitters) {
        return;
    }
    Words emitter = Words(Offset(constants.emitters, e * EmitterWords * 4u));
    uint description = emitter.w[EDescription];
    if (description >= MaxDescriptions) {
        return;
    }
    Words d = Words(Offset(constants.descriptions, description * DescriptionWords * 4u));
    uint first = emitter.w[EFirstSlot];
    if (first >= MaxSlots) {
        return;
    }
    uint last = first + min(d.w[DSlots], MaxSlots - first);
    uint stride = entry.w[SStride];
    uint position_at = entry.w[SPosition];
    for (uint s = first + gl_LocalInvocationID.x; s < last; s += 256u) {
        Words slot = Words(Offset(constants.particles, s * ParticleWords * 4u));
        if (!(F(slot, PLife) > 0.0) || (slot.w[PEmitter] & 0xFFFFFFu) != e) {
            continue;
        }
        uint v = (s * 2654435761u) % vertices;
        Words vertex = Words(Offset(constants.vertices, v * stride + position_at));
        vec3 p = vec3(F(vertex, 0u), F(vertex, 1u), F(vertex, 2u));
#ifdef SKINNED
        uint bones = entry.w[SSkin] >> 16;
        uint skin_stride = entry.w[SSkin] & 0xFFFFu;
        uvec2 skin = Offset(constants.weights, v * skin_stride);
        vec3 skinned = vec3(0.0);
        for (uint k = 0u; k < 4u; ++k) {
            uint bone = ByteAt(skin, entry.w[SBoneIndices] + k);
            float weight = float(ByteAt(skin, entry.w[SBoneWeights] + k)) / 255.0;
            if (weight == 0.0 || bone >= bones) {
                continue;
            }
            Words palette = Words(Offset(constants.palette, bone * 48u));
            skinned += weight * RowTransform(palette, 0u, p);
        }
        p = skinned;
#endif
        SetVec3(slot, PPosition, Finite3(RowTransform(entry, 0u, p)));
    }
}
