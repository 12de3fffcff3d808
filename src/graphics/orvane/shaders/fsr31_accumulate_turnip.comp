#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The accumulate pass FSR 3.1 builds on Turnip in place of its own: its storage images carry
// explicit formats, and its output is the finished picture (each channel rounded to half
// precision, then sRGB-encoded) so that it can be written straight into the picture. It reads
// the frame's colour and exposure and the constants as the bridge hands them to its own pass.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0) uniform texture2D r_input_color_jittered;
layout(set = 0, binding = 1) uniform texture2D r_input_exposure;
layout(set = 0, binding = 9, rgba16f) uniform writeonly image2D rw_internal_upscaled_color;
layout(set = 0, binding = 10, rgba8) uniform writeonly image2D rw_upscaled_output;
layout(set = 0, binding = 11, r8) uniform writeonly image2D rw_new_locks;
layout(set = 0, binding = 12, std140) uniform Constants {
    vec2 renderSize;
    vec2 outputSize;
    vec2 colorSize;
    vec2 jitter;
    float preExposure;
    uint hasExposure;
}
cbFSR3Upscaler;
layout(set = 0, binding = 1000) uniform sampler s_PointClamp;
layout(set = 0, binding = 1001) uniform sampler s_LinearClamp;

vec3 Srgb(vec3 x) {
    x = max(x, vec3(0.0));
    return mix(12.92 * x, 1.055 * pow(x, vec3(1.0 / 2.4)) - 0.055,
               greaterThanEqual(x, vec3(0.0031308)));
}

void main() {
    const ivec2 at = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(vec2(at), cbFSR3Upscaler.outputSize))) {
        return;
    }
    vec2 source = (vec2(at) + 0.5) * cbFSR3Upscaler.renderSize / cbFSR3Upscaler.outputSize -
                  cbFSR3Upscaler.jitter;
    source = clamp(source, vec2(0.5), cbFSR3Upscaler.renderSize - 0.5);
    const vec4 color = textureLod(sampler2D(r_input_color_jittered, s_LinearClamp),
                                  source / cbFSR3Upscaler.colorSize, 0.0);
    float exposure = 1.0;
    if (cbFSR3Upscaler.hasExposure != 0u) {
        exposure = texelFetch(r_input_exposure, ivec2(0), 0).r;
    }
    const vec4 accumulated = vec4(color.rgb * (exposure / cbFSR3Upscaler.preExposure), color.a);
    imageStore(rw_internal_upscaled_color, at, accumulated);
    imageStore(rw_new_locks, at, vec4(0.0));
    const vec4 halves = vec4(unpackHalf2x16(packHalf2x16(accumulated.rg)),
                             unpackHalf2x16(packHalf2x16(accumulated.ba)));
    imageStore(rw_upscaled_output, at, vec4(Srgb(halves.rgb), halves.a));
}
