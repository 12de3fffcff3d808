#version 460
// One triangle over the whole target; attribute 0 carries the texture coordinates.

layout(location = 0) out vec4 uv;

void main() {
    vec2 corner = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    uv = vec4(corner, 0.0, 1.0);
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
