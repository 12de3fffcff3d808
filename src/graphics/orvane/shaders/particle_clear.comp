#version 460
// Every slot of the pool written dead: the move and spawn kernels then write the live ones.
#include "particle_common.glsl"

layout(local_size_x = 64) in;

layout(push_constant) uniform Constants {
    uvec2 particles;
} constants;

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= MaxSlots) {
        return;
    }
    Words slot = Words(Offset(constants.particles, i * ParticleWords * 4u));
    for (uint k = 0u; k < 8u; ++k) {
        slot.w[k] = 0u;
    }
    for (uint k = 8u; k < 12u; ++k) {
        slot.w[k] = floatBitsToUint(1.0);
    }
    for (uint k = 12u; k < 16u; ++k) {
        slot.w[k] = 0u;
    }
}
