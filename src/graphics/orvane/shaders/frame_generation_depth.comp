#version 460
// The scene depth as FSR 3.1.6 takes it: 1 - depth, the scene's being reversed (0 is far).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D scene_depth;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D depth;

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(depth)))) {
        return;
    }
    imageStore(depth, p, vec4(1.0 - texelFetch(scene_depth, p, 0).x));
}
