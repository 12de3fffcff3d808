#version 450
// The overlay's vertices as ImGui writes them (position, texture coordinate, packed colour),
// read through their buffer's address; the canvas maps onto the target.
#extension GL_EXT_buffer_reference : require

layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer Vertices {
    float words[];
};
layout(push_constant) uniform Draw {
    vec2 scale;
    vec2 translate;
    Vertices vertices;
};
layout(location = 0) out vec2 uv;
layout(location = 1) out vec4 colour;

void main() {
    const int at = gl_VertexIndex * 5;
    const vec2 position = vec2(vertices.words[at], vertices.words[at + 1]);
    uv = vec2(vertices.words[at + 2], vertices.words[at + 3]);
    colour = unpackUnorm4x8(floatBitsToUint(vertices.words[at + 4]));
    gl_Position = vec4(position * scale + translate, 0.0, 1.0);
}
