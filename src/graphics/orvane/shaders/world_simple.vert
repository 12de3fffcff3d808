#version 460
// The simple vertex layout: each vertex is fetched by its index from the memory its draw record
// names, and placed by the record's first four constant rows.
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require

layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer Words {
    uint w[];
};

layout(push_constant) uniform Constants {
    uvec2 scene_draws;
    uvec2 scene_characters;
    uvec2 scene_decals;
    uvec2 light;
    vec2 target_inverse;
    uvec2 lights;
    uvec2 grid;
    uint glow_pass;
    uint last_clip_valid;
    uvec2 clip_history;
    uvec2 last_clip_history;
    uint character_room;
    uint reserved;
} constants;

layout(location = 0) flat out vec4 base_colour;

uvec2 Offset(uvec2 address, uint bytes) {
    uint low = address.x + bytes;
    return uvec2(low, address.y + (low < address.x ? 1u : 0u));
}

void main() {
    Words record = Words(Offset(constants.scene_draws, 224u * uint(gl_InstanceIndex)));
    mat4 place;
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            place[column][row] = uintBitsToFloat(record.w[column * 4 + row]);
        }
    }
    uvec2 vertices = uvec2(record.w[40], record.w[41]);
    uint stride = record.w[42] & 0x7FFFFFFFu;
    uint position = record.w[43];
    uint format = position >> 8;
    Words vertex = Words(Offset(vertices, uint(gl_VertexIndex) * stride + (position & 0xFFu)));
    vec3 p;
    if (format == 7u) {
        p = vec3(unpackHalf2x16(vertex.w[0]), unpackHalf2x16(vertex.w[1]).x);
    } else {
        p = vec3(uintBitsToFloat(vertex.w[0]), uintBitsToFloat(vertex.w[1]),
                 uintBitsToFloat(vertex.w[2]));
    }
    gl_Position = place * vec4(p, 1.0);
    vec4 parameters = vec4(uintBitsToFloat(record.w[32]), uintBitsToFloat(record.w[33]),
                           uintBitsToFloat(record.w[34]), uintBitsToFloat(record.w[35]));
    base_colour = parameters;
}
