#version 460
#extension GL_EXT_samplerless_texture_functions : require
// The program's own FSR 4 pass modules, one per role, in the Lite runtime's binding convention:
// sampled images 0 to 20, the weights at 21, the work buffer at 141, storage images from 128,
// the pass sizes at 256 and the frame constants at 257. They keep the passes' interfaces, and
// what they compute is a plain stand-in: the network the player's own passes run is not this
// program's to have, and as it carries the digests of no release of those files, none of these
// ever replaces a player's pass.

#if defined(DIRECT_INPUT)
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
#elif defined(PASS_2)
layout(local_size_x = 64, local_size_y = 2, local_size_z = 1) in;
#elif defined(PASS_5) || defined(PASS_7)
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
#else
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
#endif

layout(set = 0, binding = 257) uniform MLSR_Optimized_Constants {
    vec4 scales;
    vec2 inverse_scale;
    vec2 jitter;
    vec2 motion_scale;
    vec4 maximum_sizes;
    uvec2 unused;
    uvec2 upscale_size;
    uint reset;
    uvec2 render_size;
    float pre_exposure;
    float previous_pre_exposure;
};

#if defined(PASS_2) || defined(PASS_5) || defined(PASS_7) || defined(PACKED_9) || \
    defined(FLOAT_9)
layout(set = 0, binding = 21, std430) readonly buffer InitializerBuffer {
#if defined(FLOAT)
    float init_floats[];
#else
    uint init_words[];
#endif
};
#endif

#if defined(PASS_2) || defined(PASS_5) || defined(PASS_7)
layout(set = 0, binding = 141, std430) buffer ScratchBuffer {
    uint scratch[];
};
#endif

#if defined(PASS_5) || defined(PASS_7)
layout(set = 0, binding = 256) uniform CsTensorSizes {
    uvec4 tensor_sizes[9];
};
#endif

#if defined(DIRECT_INPUT)
layout(set = 0, binding = 0) uniform texture2D r_history_color;
layout(set = 0, binding = 1) uniform texture2D r_velocity;
layout(set = 0, binding = 2) uniform texture2D r_depth;
layout(set = 0, binding = 3) uniform texture2D r_input_color;
layout(set = 0, binding = 131, rgba16f) uniform writeonly image2D rw_staged_color;
#endif

#if defined(FLOAT_9) || defined(DIRECT_OUTPUT_9) || defined(PACKED_9)
layout(set = 0, binding = 3) uniform texture2D r_input_color;
layout(set = 0, binding = 6) uniform texture2D r_input_exposure;
#if defined(DIRECT_OUTPUT_9)
layout(set = 0, binding = 130, rgba8) uniform writeonly image2D rw_output;
#else
layout(set = 0, binding = 130, rgba16f) uniform writeonly image2D rw_output;
#endif
#if defined(FLOAT_9)
layout(set = 0, binding = 137, r32f) uniform image2D rw_auto_exposure_texture;
#endif
#endif

#if defined(DIRECT_OUTPUT_9)
vec3 Encode(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    return mix(12.92 * c, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(0.0031308, c));
}
#endif

void main() {
#if defined(DIRECT_INPUT)
    const uint width = max(render_size.x, 1u);
    const ivec2 at = ivec2(gl_GlobalInvocationID.x % width, gl_GlobalInvocationID.x / width);
    if (at.y >= int(render_size.y)) {
        return;
    }
    // The depth is read as the scene has it (1 at the near plane), not flipped by a copy; the
    // history is taken where the motion says the pixel was.
    const float depth = texelFetch(r_depth, at, 0).x;
    const vec2 motion = texelFetch(r_velocity, at, 0).xy;
    const ivec2 before = clamp(ivec2(vec2(at) - motion * vec2(render_size)), ivec2(0),
                               ivec2(render_size) - 1);
    const vec4 history = texelFetch(r_history_color, before, 0);
    const vec4 colour = texelFetch(r_input_color, at, 0);
    imageStore(rw_staged_color, at,
               vec4(reset != 0u ? colour.rgb : mix(colour.rgb, history.rgb, 0.5), depth));
#elif defined(PASS_2) || defined(PASS_5) || defined(PASS_7)
    const uint i = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * 64u * gl_NumWorkGroups.x;
    const uint count = uint(scratch.length());
    if (i >= count) {
        return;
    }
#if defined(PASS_5) || defined(PASS_7)
    if (i >= tensor_sizes[0].x * tensor_sizes[0].y && tensor_sizes[0].x != 0u) {
        return;
    }
#endif
#if defined(FLOAT)
    const float w = init_floats[i % uint(init_floats.length())];
    scratch[i] = floatBitsToUint(w);
#else
    // Packed 8-bit values, requantized: each byte moves from offset binary to signed.
    const uint w = init_words[i % uint(init_words.length())];
    scratch[i] = w ^ 0x80808080u;
#endif
#else
    const uvec2 size = upscale_size;
    const uint i = gl_GlobalInvocationID.x;
    const ivec2 at = ivec2(i % max(size.x, 1u), i / max(size.x, 1u));
    if (at.x >= int(size.x) || at.y >= int(size.y)) {
        return;
    }
    const ivec2 from = ivec2(vec2(at) * inverse_scale);
    vec3 colour = texelFetch(r_input_color, from, 0).rgb * texelFetch(r_input_exposure, ivec2(0), 0).x;
#if defined(FLOAT_9)
    if (init_floats.length() == 0) {
        colour = vec3(0.0);
    }
    if (i == 0u) {
        imageStore(rw_auto_exposure_texture, ivec2(0), vec4(pre_exposure));
    }
#elif defined(PACKED_9)
    if (init_words.length() == 0) {
        colour = vec3(0.0);
    }
#endif
#if defined(DIRECT_OUTPUT_9)
    imageStore(rw_output, at, vec4(Encode(colour), 1.0));
#else
    imageStore(rw_output, at, vec4(colour, 1.0));
#endif
#endif
}
