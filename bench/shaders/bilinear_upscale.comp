#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The upscale the FSR 3 bridge had before its temporal one, kept as the benchmark's measure:
// every output pixel takes the colour at its centre in render space, moved by the frame's
// jitter, filtered bilinearly within the rendered rectangle; the caller's pre-exposure taken out
// and the exposure image's value (when one is given) put in. One pass, no history.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform Constants {
    vec2 renderSize;
    vec2 outputSize;
    vec2 colorSize;
    vec2 jitter;
    float preExposure;
    uint hasExposure;
}
cbFSR3;
layout(set = 0, binding = 1) uniform texture2D r_input_color_jittered;
layout(set = 0, binding = 2) uniform texture2D r_input_exposure;
layout(set = 0, binding = 3) uniform sampler s_LinearClamp;
layout(set = 0, binding = 4) uniform writeonly image2D rw_upscaled_output;

void main() {
    const uvec2 pixel = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(vec2(pixel), cbFSR3.outputSize))) {
        return;
    }
    vec2 source = (vec2(pixel) + 0.5) * cbFSR3.renderSize / cbFSR3.outputSize - cbFSR3.jitter;
    source = clamp(source, vec2(0.5), cbFSR3.renderSize - 0.5);
    vec4 color = textureLod(sampler2D(r_input_color_jittered, s_LinearClamp),
                            source / cbFSR3.colorSize, 0.0);
    float exposure = 1.0;
    if (cbFSR3.hasExposure != 0u) {
        exposure = texelFetch(r_input_exposure, ivec2(0), 0).r;
    }
    imageStore(rw_upscaled_output, ivec2(pixel),
               vec4(color.rgb * (exposure / cbFSR3.preExposure), color.a));
}
