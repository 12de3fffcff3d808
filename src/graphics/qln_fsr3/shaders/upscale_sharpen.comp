#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The sharpening pass of the bridge's temporal upscale, when the dispatch asks for sharpening:
// each pixel of the accumulated colour pushed away from its four neighbours by as much as
// keeps it within their range (contrast-adaptive), scaled by the dispatch's sharpness.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#include "upscale_common.glsl"

layout(set = 0, binding = 21) uniform texture2D r_internal_upscaled_color;
layout(set = 0, binding = 1) uniform texture2D r_input_exposure;
layout(set = 0, binding = 10) uniform writeonly image2D rw_upscaled_output;

// The strongest negative lobe of the filter.
const float Lobe = 0.1875;

vec3 At(ivec2 p) {
    return FromYCoCg(texelFetch(r_internal_upscaled_color,
                                clamp(p, ivec2(0), ivec2(cbFSR3Upscaler.outputSize) - 1), 0).rgb);
}

void main() {
    const ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(o, ivec2(cbFSR3Upscaler.outputSize)))) {
        return;
    }
    float exposure = 1.0;
    if (cbFSR3Upscaler.hasExposure != 0u) {
        exposure = texelFetch(r_input_exposure, ivec2(0), 0).r;
    }
    const vec3 e = At(o) * exposure;
    const vec3 b = At(o + ivec2(0, -1)) * exposure;
    const vec3 d = At(o + ivec2(-1, 0)) * exposure;
    const vec3 f = At(o + ivec2(1, 0)) * exposure;
    const vec3 h = At(o + ivec2(0, 1)) * exposure;
    const vec3 lo = min(min(b, d), min(f, h));
    const vec3 hi = max(max(b, d), max(f, h));
    // The lobe at which the result would leave [0, 1] on either side, per channel.
    const vec3 top = max(hi, vec3(1.0));
    const vec3 to_low = lo / (4.0 * hi + 1e-5);
    const vec3 to_high = (top - hi) / (4.0 * lo - 4.0 * top - 1e-5);
    const vec3 lobes = max(-to_low, to_high);
    const float lobe =
        max(-Lobe, min(max(lobes.r, max(lobes.g, lobes.b)), 0.0)) * cbFSR3Upscaler.sharpness;
    const vec3 sharpened = (lobe * (b + d + f + h) + e) / (4.0 * lobe + 1.0);
    imageStore(rw_upscaled_output, o, vec4(max(sharpened, vec3(0.0)), 1.0));
}
