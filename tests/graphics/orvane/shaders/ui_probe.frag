#version 460
// What an interface vertex program hands on at locations 0 and 1, bit for bit, from the
// triangle's provoking vertex.
layout(location = 0) flat in vec4 colour;
#ifndef COLOUR_ONLY
layout(location = 1) flat in vec4 coordinates;
#endif
layout(location = 0) out uvec4 out0;
layout(location = 1) out uvec4 out1;

void main() {
    out0 = floatBitsToUint(colour);
#ifdef COLOUR_ONLY
    out1 = uvec4(0xFFFFFFFFu);
#else
    out1 = floatBitsToUint(coordinates);
#endif
}
