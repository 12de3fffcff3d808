// What the interface programs share: the push block, the draw records read through the frame's
// device address, and the reads of their constants and palette.
#include "device_words.glsl"

layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer UiWords {
    uint w[];
};

layout(push_constant) uniform Push {
    uvec2 draws_address;
    vec2 text_scale;
    vec2 fit_scale;
    vec2 target_size;
    vec4 viewport;
    uint strip;
} push;

// Words of a UiDraw record (160 bytes).
const uint DrawWords = 40u;
const uint IndicesWord = 0u;
const uint VertexConstantsWord = 2u;
const uint PaletteWord = 4u;
const uint PixelConstantsWord = 6u;
const uint TexturesWord = 8u;
const uint SamplersWord = 10u;
const uint AttributesWord = 12u;
const uint IndexBitsWord = 36u;
const uint FirstIndexWord = 37u;
const uint FlagsWord = 38u;
const uint PaletteRowsWord = 39u;

const uint TextureSlotMask = 0xFFFFu;

UiWords DrawRecord(uint index) {
    return UiWords(Offset(push.draws_address, index * DrawWords * 4u));
}

uvec2 AddressAt(UiWords record, uint word) {
    return uvec2(record.w[word], record.w[word + 1u]);
}

// Float i of the constants at `address`; a record without them reads zeros.
float ConstantAt(uvec2 address, uint i) {
    if (IsNull(address)) {
        return 0.0;
    }
    return uintBitsToFloat(UiWords(Offset(address, i * 4u)).w[0]);
}

vec4 ConstantsAt(uvec2 address, uint first) {
    return vec4(ConstantAt(address, first), ConstantAt(address, first + 1u),
                ConstantAt(address, first + 2u), ConstantAt(address, first + 3u));
}
