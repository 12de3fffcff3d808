#version 450
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
// Reads a published slot through its device address as a pass would.
layout(local_size_x = 1) in;
layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer Words {
    uint word[];
};
layout(buffer_reference, std430, buffer_reference_align = 4) writeonly buffer Result {
    uint value[8];
};
layout(push_constant) uniform Where {
    Words slot;
    Result result;
    uint draws;
    uint draw_commands;
};
void main() {
    result.value[0] = slot.word[0];        // frame, low half
    result.value[1] = slot.word[2];        // room: draws
    result.value[2] = slot.word[156 / 4];  // world draws written
    result.value[3] = slot.word[336 / 4];  // commands of list 0
    result.value[4] = slot.word[(draws + 224) / 4];
    result.value[5] = slot.word[(draw_commands + 4 * 4) / 4];        // first instance of command 0
    result.value[6] = slot.word[(draw_commands + 20 + 4 * 4) / 4];   // and of command 1
    result.value[7] = slot.word[(14512 + 4) / 4];                    // the grass word
}
