#version 450
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_nonuniform_qualifier : require
// Reads every texel of level 0 of a bindless image inside its size, decoded by the driver.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 2) uniform sampler clamp_sampler;
layout(buffer_reference, std430) writeonly buffer Texels {
    vec4 texel[];
};
layout(push_constant) uniform Read {
    Texels result;
    uint index;
    uint width;
    uint height;
};
void main() {
    const uvec2 at = gl_GlobalInvocationID.xy;
    if (at.x >= width || at.y >= height) {
        return;
    }
    result.texel[at.y * width + at.x] =
        texelFetch(sampler2D(textures[nonuniformEXT(index)], clamp_sampler), ivec2(at), 0);
}
