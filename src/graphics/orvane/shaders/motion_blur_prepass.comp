#version 460
// Per pixel: the compressed speed and depth term the gather weighs its samples with.
#include "motion_blur_common.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(set = 0, binding = 0) uniform texture2D velocity_texture;
layout(set = 0, binding = 1) uniform texture2D depth_texture;
layout(set = 0, binding = 2) uniform sampler point_sampler;
layout(set = 0, binding = 3, rgba16f) uniform writeonly image2D compressed_image;

layout(push_constant) uniform Push {
    Constants constants;
};

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    vec4 target_size = constants.size;
    if (float(p.x) > target_size.x || float(p.y) > target_size.y ||
        any(greaterThanEqual(p, imageSize(compressed_image)))) {
        return;
    }
    vec2 m = texelFetch(sampler2D(velocity_texture, point_sampler), p, 0).xy;
    float d = texelFetch(sampler2D(depth_texture, point_sampler), p, 0).x;
    vec2 c = Compress(m, d, target_size, constants.inverse_z, constants.velocity_scale);
    imageStore(compressed_image, p, vec4(c, 0.0, 0.0));
}
