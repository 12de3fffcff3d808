// Words reached through 64-bit device addresses: the word buffer at an address, whether an
// address is null, and the address some bytes further on.
#ifndef DEVICE_WORDS_GLSL
#define DEVICE_WORDS_GLSL
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require

layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words {
    uint w[];
};

bool IsNull(uvec2 address) {
    return address.x == 0u && address.y == 0u;
}

uvec2 Offset(uvec2 address, uint bytes) {
    uint low = address.x + bytes;
    return uvec2(low, address.y + (low < address.x ? 1u : 0u));
}
#endif
