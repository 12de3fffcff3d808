#version 450
// Every texel of a BC7 image read with nearest filtering into an RGBA image.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D target;
void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    const vec2 size = vec2(textureSize(source, 0));
    imageStore(target, p, textureLod(source, (vec2(p) + 0.5) / size, 0.0));
}
