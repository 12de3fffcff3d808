#version 460
// Word 41 of each emitter-table record (the frame time its spawning reads) times the game
// frames since the last rendered frame.
#include "particle_common.glsl"

layout(local_size_x = 64) in;

layout(push_constant) uniform Constants {
    uvec2 records;
    uint count;
    float frames;
} constants;

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= min(constants.count, MaxTableRecords)) {
        return;
    }
    Words records = Words(constants.records);
    uint at = i * TableWords + TFrameTime;
    SetF(records, at, F(records, at) * constants.frames);
}
