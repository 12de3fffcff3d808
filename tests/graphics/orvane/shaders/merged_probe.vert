#version 460
// Marks every vertex index it is run for in a bitmap, and draws nothing.
#extension GL_EXT_buffer_reference : require

layout(buffer_reference, std430, buffer_reference_align = 4) buffer Seen {
    uint bits[];
};

layout(push_constant) uniform Constants {
    Seen seen;
} constants;

void main() {
    uint v = uint(gl_VertexIndex);
    atomicOr(constants.seen.bits[v >> 5], 1u << (v & 31u));
    gl_Position = vec4(2.0, 2.0, 0.0, 1.0);
    gl_PointSize = 1.0;
}
