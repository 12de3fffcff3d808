#version 460
// Turns a game texture's tiled levels into rows: one invocation per run of RUN elements of the
// linear output, which holds the levels from the first one converted, each pitch x height x
// slices elements. Built once per element size (ELEMENT_BITS) for micro-tiled and, with
// MACRO_TILED, for macro-tiled textures.
//
// Elements whose x differ only in the bits that lead a micro tile's pixel index lie side by
// side in both layouts, so a run moves in units of those, up to 32 bytes at once, and works out
// the address of each micro tile it crosses once.
#extension GL_EXT_shader_8bit_storage : require
#extension GL_EXT_shader_16bit_storage : require
#ifndef WORD_UNITS
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#endif

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(constant_id = 0) const uint NUM_SAMPLES = 1;
layout(constant_id = 1) const uint MICRO_TILE_MODE = 0;
layout(constant_id = 2) const uint MICRO_TILE_THICKNESS = 1;
layout(constant_id = 3) const uint IS_TILER = 0;
#ifdef MACRO_TILED
layout(constant_id = 4) const uint ARRAY_MODE = 4;
layout(constant_id = 5) const uint PIPE_CONFIG = 12;
layout(constant_id = 6) const uint BANK_WIDTH = 1;
layout(constant_id = 7) const uint BANK_HEIGHT = 1;
layout(constant_id = 8) const uint NUM_BANKS = 16;
layout(constant_id = 9) const uint NUM_BANK_BITS = 4;
layout(constant_id = 10) const uint TILE_SPLIT_BYTES = 512;
layout(constant_id = 11) const uint MACRO_TILE_ASPECT = 2;
#endif

#if ELEMENT_BITS == 8
#define ELEMENT uint8_t
#elif ELEMENT_BITS == 16
#define ELEMENT uint16_t
#elif ELEMENT_BITS == 32
#define ELEMENT uint
#elif ELEMENT_BITS == 64
#define ELEMENT uvec2
#else
#define ELEMENT uvec4
#endif
const uint ELEMENT_BYTES = ELEMENT_BITS / 8;

layout(set = 0, binding = 0, std430) buffer InputBuf {
    ELEMENT tiled_data[];
};
layout(set = 0, binding = 1, std430) buffer OutputBuf {
    ELEMENT linear_data[];
};
// The same bytes in the units a run moves. Lavapipe gathers and scatters each component lane
// by lane, so units move in 64-bit components where the device has them (WORD_UNITS: where it
// has not).
#ifdef WORD_UNITS
#define QUAD uvec4
#define PAIR uvec2
#else
#define QUAD u64vec2
#define PAIR uint64_t
#endif
layout(set = 0, binding = 0, std430) buffer InputQuads {
    QUAD tiled_quads[];
};
layout(set = 0, binding = 1, std430) buffer OutputQuads {
    QUAD linear_quads[];
};
layout(set = 0, binding = 0, std430) buffer InputPairs {
    PAIR tiled_pairs[];
};
layout(set = 0, binding = 1, std430) buffer OutputPairs {
    PAIR linear_pairs[];
};
layout(set = 0, binding = 0, std430) buffer InputWords {
    uint tiled_words[];
};
layout(set = 0, binding = 1, std430) buffer OutputWords {
    uint linear_words[];
};
layout(set = 0, binding = 0, std430) buffer InputHalves {
    uint16_t tiled_halves[];
};
layout(set = 0, binding = 1, std430) buffer OutputHalves {
    uint16_t linear_halves[];
};
// bank_swizzle, micro_tiled_mips, num_mips, then 16 MipInfo records of size, pitch_height and
// offset: packed words, read by index.
layout(set = 0, binding = 2, std140) uniform TilingInfo {
    uvec4 words[13];
} info;
// The first element of this dispatch: one dispatch covers at most the device's group count.
layout(push_constant) uniform Dispatch {
    uint first_element;
};

// Elements an invocation turns (the recorder's dispatch counts on it): 256 bytes, and at least
// one row of a micro tile, so that the work of finding the run's place is shared by many
// units. The micro tiles' rows follow each other along the texture's row and go on at the start
// of the next one; each shares everything of its address but the units' places in the tile.
const uint RUN = max(2048u / ELEMENT_BITS, 8u);

// Bytes of a unit: the elements whose x differ in the pixel index's lowest bits, x0 for the
// thin tiles and x0 to x2, x0 and x1, or x0 for the display tiles by element size.
#if ELEMENT_BITS == 8
const uint DISPLAY_UNIT = 8u;
#elif ELEMENT_BITS == 16 || ELEMENT_BITS == 32 || ELEMENT_BITS == 64
const uint DISPLAY_UNIT = 16u;
#else
const uint DISPLAY_UNIT = 32u;
#endif
const uint UNIT = MICRO_TILE_MODE == 0 ? DISPLAY_UNIT : 2u * ELEMENT_BYTES;

uint Word(uint index) {
    return info.words[index >> 2][index & 3];
}
uint MipSize(uint level) {
    return Word(3 + 3 * level);
}
uint MipPitchHeight(uint level) {
    return Word(4 + 3 * level);
}
uint MipOffset(uint level) {
    return Word(5 + 3 * level);
}

uint BitOf(uint value, uint bit) {
    return (value >> bit) & 1u;
}

uint ComputePixelIndexWithinMicroTile(uint x, uint y) {
    const uint x0 = BitOf(x, 0), x1 = BitOf(x, 1), x2 = BitOf(x, 2);
    const uint y0 = BitOf(y, 0), y1 = BitOf(y, 1), y2 = BitOf(y, 2);
    if (MICRO_TILE_MODE == 0) {
#if ELEMENT_BITS == 8
        return x0 | x1 << 1 | x2 << 2 | y1 << 3 | y0 << 4 | y2 << 5;
#elif ELEMENT_BITS == 16
        return x0 | x1 << 1 | x2 << 2 | y0 << 3 | y1 << 4 | y2 << 5;
#elif ELEMENT_BITS == 32
        return x0 | x1 << 1 | y0 << 2 | x2 << 3 | y1 << 4 | y2 << 5;
#elif ELEMENT_BITS == 64
        return x0 | y0 << 1 | x1 << 2 | x2 << 3 | y1 << 4 | y2 << 5;
#endif
    }
    return x0 | y0 << 1 | x1 << 2 | y1 << 3 | x2 << 4 | y2 << 5;
}

// The micro-tiled address of the micro tile holding (x, y).
uint MicroTileStart(uint x, uint y, uint slice, uint pitch, uint height) {
    const uint micro_tile_bytes = 64 * MICRO_TILE_THICKNESS * ELEMENT_BYTES * NUM_SAMPLES;
    const uint slice_bytes = pitch * height * ELEMENT_BYTES * NUM_SAMPLES;
    const uint tile = (y / 8) * (pitch / 8) + x / 8;
    return slice / MICRO_TILE_THICKNESS * slice_bytes + tile * micro_tile_bytes;
}

uint ComputeSurfaceAddrFromCoordMicroTiled(uint x, uint y, uint slice, uint pitch, uint height) {
    return MicroTileStart(x, y, slice, pitch, height) +
           ComputePixelIndexWithinMicroTile(x, y) * ELEMENT_BYTES;
}

#ifdef MACRO_TILED
uint NumPipes() {
    return PIPE_CONFIG < 4 ? 2 : PIPE_CONFIG < 8 ? 4 : PIPE_CONFIG < 16 ? 8 : 16;
}

// Pipe of the 8x8 tile at (x, y) under the converted modes' pipe configuration (8 pipes of
// 32x32 and 16x16).
uint ComputePipeFromCoord(uint x, uint y) {
    return (BitOf(x, 4) ^ BitOf(y, 3)) | (BitOf(x, 3) ^ BitOf(y, 4)) << 1 |
           (BitOf(x, 5) ^ BitOf(y, 5)) << 2;
}

uint ComputeBankFromCoord(uint x, uint y, uint slice, uint bank_swizzle) {
    const uint tx = x / 8 / (BANK_WIDTH * NumPipes());
    const uint ty = y / 8 / BANK_HEIGHT;
    uint bank;
    if (NUM_BANKS == 16) {
        bank = (BitOf(tx, 0) ^ BitOf(ty, 3)) | (BitOf(tx, 1) ^ BitOf(ty, 2) ^ BitOf(ty, 3)) << 1 |
               (BitOf(tx, 2) ^ BitOf(ty, 1)) << 2 | (BitOf(tx, 3) ^ BitOf(ty, 0)) << 3;
    } else if (NUM_BANKS == 8) {
        bank = (BitOf(tx, 0) ^ BitOf(ty, 2)) | (BitOf(tx, 1) ^ BitOf(ty, 1) ^ BitOf(ty, 2)) << 1 |
               (BitOf(tx, 2) ^ BitOf(ty, 0)) << 2;
    } else if (NUM_BANKS == 4) {
        bank = (BitOf(tx, 0) ^ BitOf(ty, 1)) | (BitOf(tx, 1) ^ BitOf(ty, 0)) << 1;
    } else {
        bank = BitOf(tx, 0) ^ BitOf(ty, 0);
    }
    // Each slice turns the banks on.
    const uint slice_rotation = (NUM_BANKS / 2 - 1) * (slice / MICRO_TILE_THICKNESS);
    return (bank ^ (bank_swizzle + slice_rotation)) & (NUM_BANKS - 1);
}

// The byte of the pipe and bank's stream at `total`, interleaved with the other pipes and
// banks: 256 bytes of a pipe, then the pipe, then the bank.
uint Interleave(uint total, uint pipe, uint bank) {
    const uint pipe_bits = findLSB(NumPipes());
    return (total & 0xFFu) | pipe << 8 | bank << (8 + pipe_bits) |
           (total >> 8) << (8 + pipe_bits + NUM_BANK_BITS);
}

// The micro tile holding (x, y) in its pipe and bank's stream.
uint MacroTileStart(uint x, uint y, uint slice, uint pitch, uint height) {
    const uint pipes = NumPipes();
    const uint micro_tile_bytes = 64 * MICRO_TILE_THICKNESS * ELEMENT_BYTES * NUM_SAMPLES;
    const uint macro_pitch = 8 * BANK_WIDTH * pipes * MACRO_TILE_ASPECT;
    const uint macro_height = 8 * BANK_HEIGHT * NUM_BANKS / MACRO_TILE_ASPECT;
    // Bytes of one macro tile in one pipe and bank.
    const uint macro_channel_bytes = BANK_WIDTH * BANK_HEIGHT * micro_tile_bytes;
    const uint macros_per_row = pitch / macro_pitch;
    const uint macro_index = (y / macro_height) * macros_per_row + x / macro_pitch;
    const uint macros_per_slice = macros_per_row * (height / macro_height);
    const uint tile_row = (y / 8) % BANK_HEIGHT;
    const uint tile_column = (x / 8 / pipes) % BANK_WIDTH;
    const uint tile_index = tile_row * BANK_WIDTH + tile_column;

    return (slice / MICRO_TILE_THICKNESS * macros_per_slice + macro_index) * macro_channel_bytes +
           tile_index * micro_tile_bytes;
}

uint ComputeSurfaceAddrFromCoordMacroTiled(uint x, uint y, uint slice, uint pitch, uint height,
                                           uint bank_swizzle) {
    return Interleave(MacroTileStart(x, y, slice, pitch, height) +
                          ComputePixelIndexWithinMicroTile(x, y) * ELEMENT_BYTES,
                      ComputePipeFromCoord(x, y), ComputeBankFromCoord(x, y, slice, bank_swizzle));
}
#endif

// Moves element `index` of the rows from or to the tiled byte `address`.
void Move(uint index, uint address) {
    const uint tiled = address / ELEMENT_BYTES;
    if (index >= linear_data.length() || tiled >= tiled_data.length()) {
        return;
    }
    if (IS_TILER == 0) {
        linear_data[index] = tiled_data[tiled];
    } else {
        tiled_data[tiled] = linear_data[index];
    }
}

// Moves the unit at byte `to` of the rows from or to the tiled byte `from`, both aligned to
// the unit; a unit past either buffer is left alone.
void MoveUnit(uint to, uint from) {
    if (UNIT >= 16u) {
        for (uint q = 0; q < UNIT / 16u; ++q) {
            const uint l = to / 16u + q;
            const uint t = from / 16u + q;
            if (l < linear_quads.length() && t < tiled_quads.length()) {
                if (IS_TILER == 0) {
                    linear_quads[l] = tiled_quads[t];
                } else {
                    tiled_quads[t] = linear_quads[l];
                }
            }
        }
    } else if (UNIT == 8u) {
        const uint l = to / 8u;
        const uint t = from / 8u;
        if (l < linear_pairs.length() && t < tiled_pairs.length()) {
            if (IS_TILER == 0) {
                linear_pairs[l] = tiled_pairs[t];
            } else {
                tiled_pairs[t] = linear_pairs[l];
            }
        }
    } else if (UNIT == 4u) {
        const uint l = to / 4u;
        const uint t = from / 4u;
        if (l < linear_words.length() && t < tiled_words.length()) {
            if (IS_TILER == 0) {
                linear_words[l] = tiled_words[t];
            } else {
                tiled_words[t] = linear_words[l];
            }
        }
    } else {
        const uint l = to / 2u;
        const uint t = from / 2u;
        if (l < linear_halves.length() && t < tiled_halves.length()) {
            if (IS_TILER == 0) {
                linear_halves[l] = tiled_halves[t];
            } else {
                tiled_halves[t] = linear_halves[l];
            }
        }
    }
}

struct Place {
    uint level;
    uint texel; // within the level
    uint pitch;
    uint height;
};

// The level of element `index` of the rows and the element's place in it; false past the last
// level or in a level without elements.
bool Find(uint index, out Place place) {
    place.texel = index;
    place.level = 0;
    const uint num_mips = min(Word(2), 16u);
    while (place.level < num_mips) {
        const uint count = MipSize(place.level) / ELEMENT_BYTES;
        if (place.texel < count) {
            break;
        }
        place.texel -= count;
        ++place.level;
    }
    if (place.level >= num_mips) {
        return false;
    }
    const uint pitch_height = MipPitchHeight(place.level);
    place.pitch = pitch_height & 0xFFFFu;
    place.height = pitch_height >> 16;
    return place.pitch != 0 && place.height != 0;
}

uint Address(Place p) {
    const uint x = p.texel % p.pitch;
    const uint y = (p.texel / p.pitch) % p.height;
    const uint slice = p.texel / (p.pitch * p.height);
#ifdef MACRO_TILED
    if (BitOf(Word(1), p.level) == 0) {
        return ComputeSurfaceAddrFromCoordMacroTiled(x, y, slice, p.pitch, p.height, Word(0));
    }
#endif
    return ComputeSurfaceAddrFromCoordMicroTiled(x, y, slice, p.pitch, p.height);
}

void main() {
    const uint first = first_element + gl_GlobalInvocationID.x * RUN;
    if (first >= linear_data.length()) {
        return;
    }
    Place p;
    if (!Find(first, p)) {
        return;
    }
    const uint mip_offset = MipOffset(p.level);
    if (p.texel % 8u != 0 || p.pitch % 8u != 0 || mip_offset % UNIT != 0 ||
        p.texel + RUN > MipSize(p.level) / ELEMENT_BYTES) {
        // A run across levels or in rows of other lengths: every element on its own.
        for (uint i = 0; i < RUN; ++i) {
            if (Find(first + i, p)) {
                Move(first + i, MipOffset(p.level) + Address(p));
            }
        }
        return;
    }
    const uint row = p.texel / p.pitch;
    uint x = p.texel - row * p.pitch;
    uint slice = row / p.height;
    uint y = row - slice * p.height;
    // One row of a micro tile after the other, the next row's once this one ends. The place
    // moves on by counting: lavapipe divides lane by lane.
    for (uint part = 0; part < RUN / 8u; ++part) {
#ifdef MACRO_TILED
        const bool macro = BitOf(Word(1), p.level) == 0;
        uint start;
        uint pipe = 0;
        uint bank = 0;
        if (macro) {
            start = MacroTileStart(x, y, slice, p.pitch, p.height);
            pipe = ComputePipeFromCoord(x, y);
            bank = ComputeBankFromCoord(x, y, slice, Word(0));
        } else {
            start = MicroTileStart(x, y, slice, p.pitch, p.height);
        }
#else
        const uint start = MicroTileStart(x, y, slice, p.pitch, p.height);
#endif
        // A unit lies within one 256-byte stretch of its pipe and bank, so its bytes follow
        // on.
        for (uint u = 0; u < 8u * ELEMENT_BYTES / UNIT; ++u) {
            uint address =
                start + ComputePixelIndexWithinMicroTile(x + u * (UNIT / ELEMENT_BYTES), y) *
                            ELEMENT_BYTES;
#ifdef MACRO_TILED
            if (macro) {
                address = Interleave(address, pipe, bank);
            }
#endif
            MoveUnit((first + part * 8u) * ELEMENT_BYTES + u * UNIT, mip_offset + address);
        }
        x += 8u;
        if (x == p.pitch) {
            x = 0;
            ++y;
            if (y == p.height) {
                y = 0;
                ++slice;
            }
        }
    }
}
