#version 460
// The frame's emitter listing: every emitter the game owns, or released less than four frames
// ago, with the indirect group count of the kernels that walk the listing.
#include "particle_common.glsl"

layout(local_size_x = 64) in;

layout(push_constant) uniform Constants {
    uvec2 owners;
    uvec2 emitters;
    uvec2 descriptions;
    uvec2 steps;
    uvec2 listing;
    uint count;
} constants;

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= constants.count || i >= MaxEmitters) {
        return;
    }
    Words owners = Words(constants.owners);
    Words emitters = Words(constants.emitters);
    Words descriptions = Words(constants.descriptions);
    Words steps = Words(constants.steps);
    Words listing = Words(constants.listing);
    uint step_word = steps.w[i];
    bool owned = owners.w[2u * i] != 0u;
    uint description = owned ? min(emitters.w[i * EmitterWords + EDescription], MaxDescriptions)
                             : (step_word >> 16);
    bool fresh = description < MaxDescriptions &&
                 descriptions.w[description * DescriptionWords + DFresh] == 1u;
    bool was_fresh = (step_word & 0x100u) != 0u;
    uint step = step_word & 0xFFu;
    if (owned || fresh != was_fresh) {
        step = 0u;
    } else {
        step = min(step + 1u, 4u);
    }
    steps.w[i] = step | (fresh ? 0x100u : 0u) | (min(description, 0xFFFFu) << 16);
    if (step < 4u) {
        uint n = atomicAdd(listing.w[0], 1u);
        listing.w[4u + n] = i;
        atomicMax(listing.w[1], n / 64u + 1u);
    }
}
