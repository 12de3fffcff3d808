#version 460
// Writes the cloth's simulated positions into its destination vertices: workgroup row y is job
// y, invocation x its vertex x, placed by the job's write matrix from its mapped particle.
#include "soft_body.glsl"

layout(local_size_x = 64) in;

void main() {
    SoftBodyJob job = constants.jobs.jobs[gl_WorkGroupID.y];
    if (IsNull(job.state)) {
        return;
    }
    SoftBodyState state = SoftBodyState(job.state);
    uint i = gl_GlobalInvocationID.x;
    if (i == 0u) {
        state.valid = 1u;
    }
    uint count = min(floatBitsToUint(job.write[4].x), job.vertex_count);
    if (i >= count || IsNull(job.map) || IsNull(job.destination)) {
        return;
    }
    uint p = (Words(job.map).w[i / 2u] >> (16u * (i & 1u))) & 0xFFFFu;
    if (p >= job.particle_count) {
        return;
    }
    mat4 w = mat4(job.write[0], job.write[1], job.write[2], job.write[3]);
    vec3 v = (w * vec4(state.positions[2u * p].xyz, 1.0)).xyz;
    Words to = Words(Offset(job.destination, i * floatBitsToUint(job.write[4].y)));
    to.w[0] = floatBitsToUint(v.x);
    to.w[1] = floatBitsToUint(v.y);
    to.w[2] = floatBitsToUint(v.z);
}
