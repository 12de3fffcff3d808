#version 460
// A self-translucent surface writes its draw's colour scale.
layout(location = 0) flat in vec4 color_scale;
layout(location = 0) out vec4 color;

void main() {
    color = color_scale;
}
