#version 460
// Places every vertex outside the picture: the draws cost their vertices and nothing more.
void main() {
    gl_Position = vec4(2.0, 2.0, 0.0, 1.0) + vec4(float(gl_VertexIndex & 1), 0.0, 0.0, 0.0);
}
