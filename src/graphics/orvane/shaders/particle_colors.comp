#version 460
// The colour of the scene under a point of each listed emitter that takes it from the scene:
// three numbers from the emitter's seed pick the point in its description's box.
#include "particle_common.glsl"

layout(local_size_x = 64) in;

layout(set = 0, binding = 0) uniform texture2D quarter;
layout(set = 0, binding = 1) uniform sampler quarter_sampler;

layout(push_constant) uniform Constants {
    uvec2 emitters;
    uvec2 descriptions;
    uvec2 colors;
    uvec2 view;
    uvec2 listing;
} constants;

uint Parity(uint x) {
    return bitCount(x) & 1u;
}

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
    if (d.w[DSimulated] != 1u || (emitter.w[ESceneColor] == 0u && !(age <= 0.0333))) {
        return;
    }
    uint x = emitter.w[EFirstSlot];
    vec3 pick;
    for (uint k = 0u; k < 3u; ++k) {
        x = (x >> 1) | (Parity(x & 9u) << 19);
        pick[k] = fract(abs(float(x ^ 811925u) * 0.0014656805)) * 2.6651442 * 0.37521422;
    }
    vec3 point = mix(Vec3At(d, DBoxLow), Vec3At(d, DBoxHigh), pick) + Vec3At(emitter, 0u);
    Words view = Words(constants.view);
    vec4 p = vec4(point, 1.0);
    vec3 v = vec3(dot(Vec4At(view, 0u), p), dot(Vec4At(view, 4u), p), dot(Vec4At(view, 8u), p));
    float depth = max(-v.z, 1e-6);
    vec2 ndc = vec2(v.x * F(view, 16u), v.y * F(view, 17u)) / depth;
    vec2 uv = vec2(0.5 + 0.5 * ndc.x, 0.5 - 0.5 * ndc.y);
    vec4 colour = textureLod(sampler2D(quarter, quarter_sampler), uv, 0.0);
    SetVec4(Words(Offset(constants.colors, e * 16u)), 0u, colour);
}
