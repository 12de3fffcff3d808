#version 460
// One triangle over the whole target.
layout(location = 0) out vec2 position;

void main() {
    position = vec2(float((gl_VertexIndex & 1) * 4 - 1), float((gl_VertexIndex & 2) * 2 - 1));
    gl_Position = vec4(position, 0.0, 1.0);
}
