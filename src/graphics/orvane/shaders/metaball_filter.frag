#version 460
// One axis of the blobs' normal smoothing: where the mask is set, the normal becomes the
// weighted mean of 13 normals along the axis, two texels apart; elsewhere nothing is written.
#include "metaballs.glsl"

layout(push_constant) uniform Constants {
    uvec2 axis_address;
} constants;

layout(set = 0, binding = 0) uniform texture2D source_texture;
layout(set = 0, binding = 1) uniform sampler source_sampler;
layout(set = 0, binding = 2) uniform texture2D mask_texture;

layout(buffer_reference, std430, buffer_reference_align = 8) readonly buffer Axis {
    ivec2 step;
};

// The pixel centre, 0 to 1 across the target.
layout(location = 0) in vec2 coordinates;
layout(location = 0) out vec2 normal_out;

const float Weights[7] = float[7](2.0, 1.8, 1.6, 1.4, 1.2, 1.0, 0.8);

vec3 NormalAt(ivec2 offset, vec2 size) {
    vec2 at = coordinates + vec2(offset) / size;
    return DecodeNormal(texture(sampler2D(source_texture, source_sampler), at).xy);
}

void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    if (texelFetch(sampler2D(mask_texture, source_sampler), pixel, 0).r == 0.0) {
        discard;
    }
    ivec2 step = Axis(constants.axis_address).step;
    vec2 size = vec2(textureSize(sampler2D(source_texture, source_sampler), 0));
    vec3 sum = Weights[0] * NormalAt(ivec2(0), size);
    for (int k = 1; k < 7; ++k) {
        sum += Weights[k] * (NormalAt(step * (2 * k), size) + NormalAt(-step * (2 * k), size));
    }
    float length_squared = dot(sum, sum);
    normal_out = EncodeNormal(length_squared > 0.0 ? sum * inversesqrt(length_squared)
                                                   : vec3(0.0, 0.0, 1.0));
}
