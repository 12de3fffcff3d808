#version 460
// The scene depth at quarter size, a hair farther, for the glow draws to be tested against.
layout(set = 0, binding = 1) uniform sampler2D scene_depth;

layout(location = 0) in vec2 position;

void main() {
    gl_FragDepth = max(texture(scene_depth, position * 0.5 + 0.5).r - 0.0001, 0.0);
}
