#version 460
// One triangle that covers the viewport, with texture coordinates 0 to 1 across it.

layout(location = 0) out vec2 coordinates;

void main() {
    vec2 corner = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    coordinates = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
