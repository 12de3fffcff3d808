#version 460
// One triangle over the whole target, handing its position in -1..1 on.
layout(location = 0) out vec2 position;

void main() {
    vec2 corner = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    position = corner * 2.0 - 1.0;
    gl_Position = vec4(position, 0.0, 1.0);
}
