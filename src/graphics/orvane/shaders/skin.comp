#version 460
// Skins the vertices of the frame's skin jobs: workgroup row y is job y, invocation x its vertex
// x. The position (three floats at the vertex's start) is placed by the vertex's bone rows; the
// packed normal and the tangent's three half floats, where the job names them, are turned.
#include "world_access.glsl"
#include "skinning.glsl"

layout(local_size_x = 64) in;

struct SkinJob {
    uvec2 source;
    uvec2 destination;
    uvec2 skin;
    uvec2 palette;
    uint bones;
    uint vertices;
    uint stride;
    uint normal;
    uint tangent;
    uint padding[3];
};
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer SkinJobs {
    SkinJob jobs[];
};

layout(push_constant) uniform Constants {
    SkinJobs jobs;
} constants;

void main() {
    SkinJob job = constants.jobs.jobs[gl_WorkGroupID.y];
    uint i = gl_GlobalInvocationID.x;
    if (i >= job.vertices || IsNull(job.source) || IsNull(job.destination)) {
        return;
    }
    Words from = Words(Offset(job.source, i * job.stride));
    Words to = Words(Offset(job.destination, i * job.stride));
    BoneRows rows = RowsOf(job.skin, job.palette, job.bones, i);
    vec3 p = Place(rows, vec3(FloatAt(from, 0u), FloatAt(from, 1u), FloatAt(from, 2u)));
    to.w[0] = floatBitsToUint(p.x);
    to.w[1] = floatBitsToUint(p.y);
    to.w[2] = floatBitsToUint(p.z);
    if (job.normal != 0u) {
        uint at = job.normal / 4u;
        to.w[at] = PackNormal(Turn(rows, UnpackNormal(from.w[at])));
    }
    if (job.tangent != 0u) {
        uint at = job.tangent / 4u;
        uint high = from.w[at + 1u];
        vec3 t = Turn(rows, vec3(unpackHalf2x16(from.w[at]), unpackHalf2x16(high).x));
        to.w[at] = packHalf2x16(t.xy);
        to.w[at + 1u] = (high & 0xFFFF0000u) | (packHalf2x16(vec2(t.z, 0.0)) & 0xFFFFu);
    }
}
