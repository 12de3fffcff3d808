#version 450
// The accumulate pass FSR 3.1 builds on Turnip in place of its own: its storage images carry
// explicit formats, and its output is the finished picture (each channel rounded to half
// precision, then sRGB-encoded) so that it can be written straight into the picture.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 9, rgba16f) uniform image2D rw_internal_upscaled_color;
layout(set = 0, binding = 10, rgba8) uniform writeonly image2D rw_upscaled_output;
layout(set = 0, binding = 11, r8) uniform writeonly image2D rw_new_locks;
layout(set = 0, binding = 12, std140) uniform cbFSR3Upscaler {
    ivec2 iRenderSize;
    ivec2 iUpscaleSize;
    vec2 fJitter;
    float fPreExposure;
    uint iReset;
};
layout(set = 0, binding = 1000) uniform sampler s_PointClamp;
layout(set = 0, binding = 1001) uniform sampler s_LinearClamp;

vec3 Srgb(vec3 x) {
    x = max(x, vec3(0.0));
    return mix(12.92 * x, 1.055 * pow(x, vec3(1.0 / 2.4)) - 0.055,
               greaterThanEqual(x, vec3(0.0031308)));
}

void main() {
    const ivec2 at = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(at, iUpscaleSize))) {
        return;
    }
    const vec4 color = imageLoad(rw_internal_upscaled_color, at);
    imageStore(rw_new_locks, at, vec4(0.0));
    const vec4 halves =
        vec4(unpackHalf2x16(packHalf2x16(color.rg)), unpackHalf2x16(packHalf2x16(color.ba)));
    imageStore(rw_upscaled_output, at, vec4(Srgb(halves.rgb), halves.a));
}
