#version 450
// The fake NGX's evaluation: a bilinear upscale of the colour into the output.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D color;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D result;
layout(push_constant) uniform Size {
    uvec2 size;
};
void main() {
    const uvec2 at = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(at, size))) {
        return;
    }
    imageStore(result, ivec2(at), texture(color, (vec2(at) + 0.5) / vec2(size)));
}
