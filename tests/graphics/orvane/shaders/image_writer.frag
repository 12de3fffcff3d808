#version 450
#extension GL_EXT_nonuniform_qualifier : require
// The texel of a bindless image under each fragment, unfiltered.
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 2) uniform sampler clamp_sampler;
layout(push_constant) uniform Write {
    uint index;
};
layout(location = 0) out vec4 result;
void main() {
    result = texelFetch(sampler2D(textures[nonuniformEXT(index)], clamp_sampler),
                        ivec2(gl_FragCoord.xy), 0);
}
