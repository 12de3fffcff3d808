// The frame's `Effectors` record (slot byte 3072) and the effector grid the deformers build from
// it: 6 x 6 cells across the screen in 10 depth slices, 128 entries a cell, cell (x, y, slice)
// numbered (slice x 6 + y) x 6 + x; an entry of 256 or more ends the cell's list.
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require

// Two words a sphere: centre xyz and the outer and inner radius as two half floats in w; the
// previous centre xyz and in w the flags (low half) and the push strength (high half float).
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer Effectors {
    mat4 view;
    float depth;
    float start;
    float slice;
    uint count;
    float projection_x;
    float projection_y;
    uint unused[2];
    uvec4 spheres[];
};

layout(buffer_reference, std430, buffer_reference_align = 4) buffer EffectorGrid {
    uint entries[];
};

const uint GridColumns = 6u;
const uint GridRows = 6u;
const uint GridSlices = 10u;
const uint GridEntries = 128u;
const uint MostEffectors = 256u;

uint GridCell(uint x, uint y, uint slice) {
    return (slice * GridRows + y) * GridColumns + x;
}
