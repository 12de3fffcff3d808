#version 460
// The blended vertices of the frame's instance copies: invocation v is blended vertex v, found
// among the jobs by their first vertex (the jobs come in the order of their first vertices). Two
// vec4 a vertex: the position placed by the bone rows (w 1), the turned normal (w 0).
#include "world_access.glsl"
#include "skinning.glsl"

layout(local_size_x = 64) in;

struct BlendJob {
    uvec2 vertices;
    uvec2 skin;
    uvec2 palette;
    float bones;
    uint stride;
    uint position;
    uint normal;
    uint count;
    uint first;
};
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer BlendJobs {
    BlendJob jobs[];
};
layout(buffer_reference, std430, buffer_reference_align = 16) writeonly buffer BlendedValues {
    vec4 values[];
};

layout(push_constant) uniform Constants {
    BlendJobs jobs;
    BlendedValues blended;
    uint count;
    uint vertices;
} constants;

void main() {
    uint v = gl_GlobalInvocationID.x;
    if (v >= constants.vertices || constants.count == 0u) {
        return;
    }
    // The last job whose first vertex is at most v.
    uint low = 0u;
    uint high = constants.count;
    while (high - low > 1u) {
        uint middle = (low + high) / 2u;
        if (constants.jobs.jobs[middle].first <= v) {
            low = middle;
        } else {
            high = middle;
        }
    }
    BlendJob job = constants.jobs.jobs[low];
    if (v < job.first || v - job.first >= job.count || IsNull(job.vertices)) {
        return;
    }
    uint i = v - job.first;
    uint bones = uint(clamp(job.bones, 0.0, 65535.0));
    BoneRows rows = RowsOf(job.skin, job.palette, bones, i);
    uvec2 vertex = Offset(job.vertices, i * job.stride);
    vec3 p = Attribute(vertex, job.position, vec4(0.0)).xyz;
    vec3 n = Attribute(vertex, job.normal, vec4(0.0, 0.0, 1.0, 0.0)).xyz;
    constants.blended.values[2u * v] = vec4(Place(rows, p), 1.0);
    constants.blended.values[2u * v + 1u] = vec4(Turn(rows, n), 0.0);
}
