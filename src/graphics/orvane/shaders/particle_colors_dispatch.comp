#version 460
// Whether any listed emitter takes its colour from the scene this frame: then the scene reduce
// gets its groups, otherwise it runs with none.
#include "particle_common.glsl"

layout(local_size_x = 64) in;

layout(set = 0, binding = 0) uniform texture2D unused_input;
layout(set = 0, binding = 1) uniform sampler unused_sampler;

layout(push_constant) uniform Constants {
    uvec2 emitters;
    uvec2 descriptions;
    uvec2 unused0;
    uvec2 unused1;
    uvec2 listing;
    uvec2 arguments;
    uvec2 groups;
} constants;

void main() {
    Words listing = Words(constants.listing);
    uint n = gl_GlobalInvocationID.x;
    if (n >= min(listing.w[0], MaxEmitters)) {
        return;
    }
    uint e = listing.w[4u + n];
    if (e >= MaxEmitters) {
        return;
    }
    Words emitter = Words(Offset(constants.emitters, e * EmitterWords * 4u));
    uint description = emitter.w[EDescription];
    if (emitter.w[EState] == NoOwner || description >= MaxDescriptions) {
        return;
    }
    Words d = Words(Offset(constants.descriptions, description * DescriptionWords * 4u));
    float age = F(emitter, EClock) - F(d, DBirth);
    if (d.w[DSimulated] == 1u && (emitter.w[ESceneColor] != 0u || age <= 0.0333)) {
        Words arguments = Words(constants.arguments);
        arguments.w[0] = constants.groups.x;
        arguments.w[1] = constants.groups.y;
        arguments.w[2] = 1u;
    }
}
