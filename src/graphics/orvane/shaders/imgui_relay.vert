#version 460
// The overlay's vertices read from the frame's draw buffer: position, texture coordinate and
// an RGBA8 colour, five words each.
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require

layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer Vertices {
    uint w[];
};

layout(push_constant) uniform Constants {
    uvec2 vertices;
    vec2 scale;
    vec2 translate;
    uint texture_handle;
    float white;
};

layout(location = 0) out vec2 texcoord;
layout(location = 1) out vec4 color;

void main() {
    uint bytes = uint(gl_VertexIndex) * 20u;
    uint low = vertices.x + bytes;
    Vertices v = Vertices(uvec2(low, vertices.y + (low < vertices.x ? 1u : 0u)));
    vec2 position = vec2(uintBitsToFloat(v.w[0]), uintBitsToFloat(v.w[1]));
    texcoord = vec2(uintBitsToFloat(v.w[2]), uintBitsToFloat(v.w[3]));
    color = unpackUnorm4x8(v.w[4]);
    gl_Position = vec4(position * scale + translate, 0.0, 1.0);
}
