#version 460
// One triangle over the viewport: (-1, -1), (3, -1), (-1, 3).

layout(location = 0) out vec2 position;

void main() {
    int i = gl_VertexIndex;
    position = vec2(float((i & 1) * 4 - 1), float((i & 2) * 2 - 1));
    gl_Position = vec4(position, 0.0, 1.0);
}
