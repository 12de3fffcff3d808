#version 460
// The sky behind the world: two cube maps blended, the sun's disc and two cloud layers.
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require

layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer Sky {
    mat4 inverse_view_projection;
    mat4 transforms[2];
    vec4 sun_color;
    vec4 sun_direction;
    vec4 cloud_color;
    vec4 cloud_layers[2];
    vec2 cloud_fade;
    float sun_size;
    float sun_outer;
    float blend;
    uint cubes[2];
    uint cloud;
};

layout(push_constant) uniform Constants {
    Sky sky;
} constants;

// Filled with the set's highest slot when the module is made.
layout(constant_id = 100) const uint TextureSlotMask = 65535u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 0) uniform textureCube cubes[];
layout(set = 0, binding = 1) uniform sampler repeat_sampler;
layout(set = 0, binding = 2) uniform sampler clamp_sampler;

layout(location = 0) in vec2 position;
layout(location = 0) out vec4 color;

vec3 CubeColour(uint slot, mat4 transform, vec3 direction) {
    return textureLod(nonuniformEXT(samplerCube(cubes[slot & TextureSlotMask], clamp_sampler)),
                      mat3(transform) * direction, 0.0)
        .rgb;
}

void main() {
    Sky sky = constants.sky;
    vec3 direction = normalize((sky.inverse_view_projection * vec4(position, 1.0, 1.0)).xyz);
    vec3 colour = CubeColour(sky.cubes[0], sky.transforms[0], direction);
    if (sky.blend > 0.0) {
        colour = mix(colour, CubeColour(sky.cubes[1], sky.transforms[1], direction), sky.blend);
    }
    float angle = acos(max(dot(sky.sun_direction.xyz, direction), 0.0));
    float sun = 1.0 - min(max(angle - sky.sun_size, 0.0) * sky.sun_outer, 1.0);
    colour = mix(colour, sky.sun_color.rgb, pow(sun, 4.0));
    if (direction.y > 0.0 && sky.cloud_color.w > 0.0) {
        vec2 q = direction.xz / direction.y;
        float value = 0.0;
        for (int layer = 0; layer < 2; ++layer) {
            vec4 l = sky.cloud_layers[layer];
            vec2 p = q * l.x;
            float v = textureLod(nonuniformEXT(sampler2D(textures[sky.cloud & TextureSlotMask],
                                                         repeat_sampler)),
                                 (l.yz + p) * l.w, 0.0)
                          .r;
            v *= 1.0 - clamp(sky.cloud_fade.y * (length(p) - sky.cloud_fade.x), 0.0, 1.0);
            value = max(value, v);
        }
        colour = mix(colour, sky.cloud_color.rgb, min(value, 1.0) * sky.cloud_color.w);
    }
    color = vec4(colour, 1.0);
}
