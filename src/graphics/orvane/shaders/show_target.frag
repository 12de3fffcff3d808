#version 460
// The scene's picture, as it is, into the window's image.

layout(set = 0, binding = 0) uniform sampler2D picture;

layout(location = 0) in vec2 coordinates;
layout(location = 0) out vec4 colour;

void main() {
    colour = vec4(texture(picture, coordinates).rgb, 1.0);
}
