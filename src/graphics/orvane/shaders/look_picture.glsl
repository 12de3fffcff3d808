// What the look's picture kernels share: the compute set, read at texel centres of the input.
#include "look_common.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D input_image;
layout(set = 0, binding = 1) uniform sampler linear_sampler;
layout(set = 0, binding = 2, rgba8) uniform writeonly image2D picture;

vec4 Input(vec2 uv) {
    return textureLod(sampler2D(input_image, linear_sampler), uv, 0.0);
}

// The input's texel at a pixel of the picture plus a whole-texel offset.
vec4 InputAt(ivec2 pixel, ivec2 offset) {
    vec2 size = vec2(textureSize(sampler2D(input_image, linear_sampler), 0));
    vec2 scale = size / vec2(imageSize(picture));
    return Input(((vec2(pixel) + 0.5) * scale + vec2(offset)) / size);
}

bool Outside(ivec2 pixel) {
    return any(greaterThanEqual(pixel, imageSize(picture)));
}

void Write(ivec2 pixel, vec3 c, float alpha) {
    imageStore(picture, pixel, vec4(SrgbEncode(c), alpha));
}
