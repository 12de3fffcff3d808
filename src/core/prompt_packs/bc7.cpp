/*
 * Decodes 16-byte BC7 blocks of all eight modes to sixteen RGBA pixels, and encodes such pixels as
 * mode 6 or mode 7, whichever gives the smaller squared error. The encoder first fits one line
 * through the whole block for mode 6, then tries the 64 two-subset partitions for mode 7 and keeps
 * a partition only if it is strictly better. Each fit runs from moments to a main axis, to
 * endpoints on it, to quantized endpoints and indices, and then through up to two least-squares
 * rounds. A lower bound on the error spares many of these fits. Decoder and encoder share the
 * partition, anchor and weight tables.
 */
#include "core/prompt_packs/bc7.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <limits>
#include <utility>

namespace PromptPacks {

namespace {

// Partition tables, one row of 16 pixels per partition, written as digits.
constexpr const char* kPartitions2[64] = {
    "0011001100110011", "0001000100010001", "0111011101110111", "0001001100110111",
    "0000000100010011", "0011011101111111", "0001001101111111", "0000000100110111",
    "0000000000010011", "0011011111111111", "0000000101111111", "0000000000010111",
    "0001011111111111", "0000000011111111", "0000111111111111", "0000000000001111",
    "0000100011101111", "0111000100000000", "0000000010001110", "0111001100010000",
    "0011000100000000", "0000100011001110", "0000000010001100", "0111001100110001",
    "0011000100010000", "0000100010001100", "0110011001100110", "0011011001101100",
    "0001011111101000", "0000111111110000", "0111000110001110", "0011100110011100",
    "0101010101010101", "0000111100001111", "0101101001011010", "0011001111001100",
    "0011110000111100", "0101010110101010", "0110100101101001", "0101101010100101",
    "0111001111001110", "0001001111001000", "0011001001001100", "0011101111011100",
    "0110100110010110", "0011110011000011", "0110011010011001", "0000011001100000",
    "0100111001000000", "0010011100100000", "0000001001110010", "0000010011100100",
    "0110110010010011", "0011011011001001", "0110001110011100", "0011100111000110",
    "0110110011001001", "0110001100111001", "0111111010000001", "0001100011100111",
    "0000111100110011", "0011001111110000", "0010001011101110", "0100010001110111",
};

// Digits 0 to 2 name the subset. Each row begins with 0, so pixel 0 belongs to subset 0 and serves
// as its anchor without needing a table.
constexpr const char* kPartitions3[64] = {
    "0011001102212222", "0001001122112221", "0000200122112211", "0222002200110111",
    "0000000011221122", "0011001100220022", "0022002211111111", "0011001122112211",
    "0000000011112222", "0000111111112222", "0000111122222222", "0012001200120012",
    "0112011201120112", "0122012201220122", "0011011211221222", "0011200122002220",
    "0001001101121122", "0111001120012200", "0000112211221122", "0022002200221111",
    "0111011102220222", "0001000122212221", "0000001101220122", "0000110022102210",
    "0122012200110000", "0012001211222222", "0110122112210110", "0000011012211221",
    "0022110211020022", "0110011020022222", "0011012201220011", "0000200022112221",
    "0000000211221222", "0222002200120011", "0011001200220222", "0120012001200120",
    "0000111122220000", "0120120120120120", "0120201212010120", "0011220011220011",
    "0011112222000011", "0101010122222222", "0000000021212121", "0022112200221122",
    "0022001100220011", "0220122102201221", "0101222222220101", "0000212121212121",
    "0101010101012222", "0222011102220111", "0002111200021112", "0000211221122112",
    "0222011101110222", "0002111211120002", "0110011001102222", "0000000021122112",
    "0110011022222222", "0022001100110022", "0022112211220022", "0000000000002112",
    "0002000100020001", "0222122202221222", "0101222222222222", "0111201122012220",
};

// The anchor pixel of subset 1, whose index is stored without its top bit. It has to lie in that
// subset: partition 17 is 0111000100000000 and its anchor is 2, where the row has a 1.
constexpr std::uint8_t kAnchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, //
    15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  //
    15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,  2,  15, 15, 6,  //
    6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15,
};

// The anchor of subset 1 in three-subset partitions; the next table has that of subset 2. In
// partition 0 these are pixels 3 and 15, where the row holds 1 and 2.
constexpr std::uint8_t kAnchor3Second[64] = {
    3,  3,  15, 15, 8,  3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3, //
    3,  3,  8,  15, 3,  3,  6,  10, 5,  8,  8,  6,  8,  5,  15, 15, //
    8,  15, 3,  5,  6,  10, 8,  15, 15, 3,  15, 5,  15, 15, 15, 15, //
    3,  15, 5,  5,  5,  8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3,
};

constexpr std::uint8_t kAnchor3Third[64] = {
    15, 8,  8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8, //
    15, 8,  15, 3,  15, 8,  15, 8,  3,  15, 6,  10, 15, 15, 10, 8, //
    15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15, 3,  6,  6,  8, //
    15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

// Weights in 64ths. In all three tables the entries at i and top - i add up to 64, such as 21 +
// 43, and FlipBc7Anchor depends on that to reverse indices without changing a colour.
constexpr std::uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr std::uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr std::uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Any count other than 2 or 3 gets the 4-bit table, so callers must stay within 2 to 4.
const std::uint8_t* WeightsFor(int index_bits) {
    switch (index_bits) {
    case 2:
        return kWeights2;
    case 3:
        return kWeights3;
    default:
        return kWeights4;
    }
}

// Apart from subsets, each field is a number of bits or p-bits, and 0 means that a block of the
// mode has no such field.
struct ModeInfo {
    int subsets;
    int partition_bits;
    int rotation_bits;
    int selection_bits;
    int colour_bits;
    int alpha_bits;
    int endpoint_pbits; // one per endpoint
    int shared_pbits;   // one per subset
    int index_bits;
    int index_bits2;
};

// Each row has to fill exactly 128 bits together with the mode prefix. Mode 6 does it with 7 for
// the prefix, 2 * 4 * 7 = 56 for endpoints, 2 p-bits and 16 * 4 - 1 = 63 for indices.
constexpr ModeInfo kModes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0},
    {3, 6, 0, 0, 5, 0, 0, 0, 2, 0}, {2, 6, 0, 0, 7, 0, 1, 0, 2, 0},
    {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// Takes fields from the lowest bit of the first byte upwards. The memcpy into 64-bit halves relies
// on a little-endian host, as SSE2 machines are.
class BitReader {
public:
    explicit BitReader(const std::uint8_t* block) {
        std::memcpy(&low, block, 8);
        std::memcpy(&high, block + 8, 8);
    }
    std::uint32_t Read(int count) {
        std::uint32_t value = 0;
        // Lets DecodeBc7Block read fields a mode lacks without testing for them: they come out as
        // 0 and the position stays.
        if (count == 0) {
            return 0;
        }
        if (position >= 64) {
            value = static_cast<std::uint32_t>(high >> (position - 64));
        } else if (position + count <= 64) {
            value = static_cast<std::uint32_t>(low >> position);
        } else {
            // The field straddles the halves. At position 62 with 5 bits, two come from low and
            // three from high, moved up by 64 - 62 = 2.
            value = static_cast<std::uint32_t>((low >> position) | (high << (64 - position)));
        }
        position += count;
        return value & ((1u << count) - 1u);
    }
    void Skip(int count) {
        position += count;
    }

private:
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    int position = 0;
};

// The mirror of BitReader, with the same bit order. Fields are ORed into zeroed halves, so each
// bit position is written once and in sequence.
class BitWriter {
public:
    void Write(std::uint32_t value, int count) {
        // The mask keeps surplus high bits of a value from spilling into the fields that follow.
        const std::uint64_t v = value & ((1ull << count) - 1ull);
        if (position >= 64) {
            high |= v << (position - 64);
        } else {
            low |= v << position;
            // The shift above has dropped the bits beyond 64, and this puts them at the bottom of
            // high. Fields are shorter than 64 bits, so position is at least 1 here and the shift
            // count stays below 64.
            if (position + count > 64) {
                high |= v >> (64 - position);
            }
        }
        position += count;
    }
    Bc7Block Finish() const {
        Bc7Block block;
        std::memcpy(block.data(), &low, 8);
        std::memcpy(block.data() + 8, &high, 8);
        return block;
    }

private:
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    int position = 0;
};

// An n-bit value widened to 8 bits by repeating its top bits.
constexpr int Widen(int value, int bits) {
    if (bits >= 8) {
        return value;
    }
    // For the 5-bit value 19, 19 << 3 is 152 and 19 >> 2 is 4, which makes 156. The top value 31
    // becomes 248 + 7 = 255, so full intensity is reached. Fewer than 4 bits would make the second
    // shift count negative.
    return (value << (8 - bits)) | (value >> (2 * bits - 8));
}

// Endpoints 10 and 200 with weight 21 give (43 * 10 + 21 * 200 + 32) >> 6 = 4662 >> 6 = 72.
// Weights 0 and 64 return the endpoints exactly. Assign computes the same formula, so the errors
// it measures are those of the decoded block.
constexpr int Interpolate(int e0, int e1, int weight) {
    return ((64 - weight) * e0 + weight * e1 + 32) >> 6;
}

} // namespace

// The masks wrap both arguments into the table, so an out-of-range partition or pixel selects
// another entry instead of reading past the end.
std::uint8_t Bc7Subset2(int partition, int pixel) {
    return static_cast<std::uint8_t>(kPartitions2[partition & 63][pixel & 15] - '0');
}

std::uint8_t Bc7Subset3(int partition, int pixel) {
    return static_cast<std::uint8_t>(kPartitions3[partition & 63][pixel & 15] - '0');
}

std::uint8_t Bc7Anchor2(int partition) {
    return kAnchor2[partition & 63];
}

std::uint8_t Bc7Anchor3Second(int partition) {
    return kAnchor3Second[partition & 63];
}

std::uint8_t Bc7Anchor3Third(int partition) {
    return kAnchor3Third[partition & 63];
}

std::uint8_t Bc7Weight(int index_bits, int index) {
    return WeightsFor(index_bits)[index & ((1 << index_bits) - 1)];
}

// Reads the fields in the order they are stored: mode, partition, rotation, selection, endpoints
// by channel, p-bits, then indices. Each read depends on the position the one before it left, so
// the order cannot be changed.
Bc7Pixels DecodeBc7Block(const std::uint8_t* block) {
    Bc7Pixels out{};
    // Without a set bit there is no mode: countr_zero would return 32, far beyond kModes. Such a
    // block decodes to zeros, alpha included.
    if (block[0] == 0) {
        return out;
    }
    // The mode is the number of zero bits below the first set one, so a first byte whose lowest
    // set bit is 64 means mode 6.
    const int mode = std::countr_zero(static_cast<unsigned>(block[0]));
    const ModeInfo& m = kModes[mode];
    BitReader bits{block};
    // Passes the zeros and the set bit that ends them.
    bits.Skip(mode + 1);
    const int partition = static_cast<int>(bits.Read(m.partition_bits));
    const int rotation = static_cast<int>(bits.Read(m.rotation_bits));
    const int selection = static_cast<int>(bits.Read(m.selection_bits));

    const int endpoints = m.subsets * 2;
    int ep[6][4] = {};
    // One channel of all endpoints comes before the next channel. Endpoints 2s and 2s + 1 are the
    // pair of subset s.
    for (int c = 0; c < 3; ++c) {
        for (int e = 0; e < endpoints; ++e) {
            ep[e][c] = static_cast<int>(bits.Read(m.colour_bits));
        }
    }
    for (int e = 0; e < endpoints; ++e) {
        ep[e][3] = static_cast<int>(bits.Read(m.alpha_bits));
    }
    int pbit[6] = {};
    const bool has_pbit = m.endpoint_pbits != 0 || m.shared_pbits != 0;
    if (m.endpoint_pbits != 0) {
        for (int e = 0; e < endpoints; ++e) {
            pbit[e] = static_cast<int>(bits.Read(1));
        }
    } else if (m.shared_pbits != 0) {
        for (int s = 0; s < m.subsets; ++s) {
            // A shared p-bit serves both endpoints of its subset, so copying it to both lets the
            // widening below treat the two kinds alike.
            pbit[2 * s] = pbit[2 * s + 1] = static_cast<int>(bits.Read(1));
        }
    }
    for (int e = 0; e < endpoints; ++e) {
        for (int c = 0; c < 4; ++c) {
            const int stored_bits = c < 3 ? m.colour_bits : m.alpha_bits;
            // A mode without alpha is opaque. It has to be settled before the p-bit is added,
            // which would otherwise make a one-bit alpha out of nothing.
            if (stored_bits == 0) {
                ep[e][c] = 255;
                continue;
            }
            int value = ep[e][c];
            int width = stored_bits;
            if (has_pbit) {
                // The p-bit becomes the lowest bit of every stored channel. In mode 7 a stored 19
                // with p-bit 1 is 39 in 6 bits, which widens to 156 | 2 = 158.
                value = (value << 1) | pbit[e];
                ++width;
            }
            ep[e][c] = Widen(value, width);
        }
    }

    auto subset_of = [&](int pixel) -> int {
        switch (m.subsets) {
        case 2:
            return Bc7Subset2(partition, pixel);
        case 3:
            return Bc7Subset3(partition, pixel);
        default:
            return 0;
        }
    };
    auto is_anchor = [&](int pixel) {
        if (pixel == 0) {
            return true;
        }
        if (m.subsets == 2) {
            return pixel == kAnchor2[partition];
        }
        if (m.subsets == 3) {
            return pixel == kAnchor3Second[partition] || pixel == kAnchor3Third[partition];
        }
        return false;
    };
    int primary[16];
    int secondary[16] = {};
    for (int i = 0; i < 16; ++i) {
        // An anchor's index is one bit shorter because its top bit is known to be 0; the encoder
        // sees to that with FlipBc7Anchor.
        primary[i] = static_cast<int>(bits.Read(m.index_bits - (is_anchor(i) ? 1 : 0)));
    }
    // Modes with a second index set have a single subset, so pixel 0 is its only anchor.
    if (m.index_bits2 != 0) {
        for (int i = 0; i < 16; ++i) {
            secondary[i] = static_cast<int>(bits.Read(m.index_bits2 - (i == 0 ? 1 : 0)));
        }
    }

    for (int i = 0; i < 16; ++i) {
        const int s = subset_of(i);
        const int* e0 = ep[2 * s];
        const int* e1 = ep[2 * s + 1];
        int colour_weight = 0;
        int alpha_weight = 0;
        if (m.index_bits2 == 0) {
            colour_weight = alpha_weight = WeightsFor(m.index_bits)[primary[i]];
        } else if (selection == 0) {
            // The first set drives the colour and the second alpha. With the selection bit set,
            // which only mode 4 has, they change places, so colour gets the 3-bit indices and
            // alpha the 2-bit ones.
            colour_weight = WeightsFor(m.index_bits)[primary[i]];
            alpha_weight = WeightsFor(m.index_bits2)[secondary[i]];
        } else {
            colour_weight = WeightsFor(m.index_bits2)[secondary[i]];
            alpha_weight = WeightsFor(m.index_bits)[primary[i]];
        }
        std::uint8_t* px = out.data() + i * 4;
        for (int c = 0; c < 3; ++c) {
            px[c] = static_cast<std::uint8_t>(Interpolate(e0[c], e1[c], colour_weight));
        }
        px[3] = static_cast<std::uint8_t>(Interpolate(e0[3], e1[3], alpha_weight));
        // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It comes last because the
        // separate weights belong to the channels as they are stored.
        if (rotation != 0) {
            std::swap(px[3], px[rotation - 1]);
        }
    }
    return out;
}

namespace {

// lroundf for the non-negative values below 2^23 that quantizing meets: the fraction of such a
// float is exact, so halves go up exactly as the library's rounding does.
inline int RoundHalfUp(float value) {
    const int whole = static_cast<int>(value);
    return value - static_cast<float>(whole) >= 0.5f ? whole + 1 : whole;
}

// The candidates run from q - 1 to q + 1 within the stored range; the first of equal squares
// wins, so later ones must be strictly closer.
Bc7Endpoint QuantizeScalar(const float* rgba, int endpoint_bits) {
    const int top = (1 << endpoint_bits) - 1;
    // Larger than any real square, which is at most 255 * 255 = 65025, so a candidate outside the
    // range cannot win.
    constexpr float Far = 1e30f;
    float v[4];
    int q[4];
    for (int c = 0; c < 4; ++c) {
        v[c] = std::clamp(rgba[c], 0.0f, 255.0f);
        // Only a first guess, as the p-bit shifts the byte it stands for. With 5 bits, 100 gives
        // 100 / 255 * 31 = 12.16, so 12.
        q[c] = RoundHalfUp(v[c] / 255.0f * static_cast<float>(top));
    }
    Bc7Endpoint result[2];
    float sums[2];
    for (int p = 0; p < 2; ++p) {
        // For that 100, p-bit 0 turns 11, 12 and 13 into 89, 97 and 105, the best square being 9;
        // p-bit 1 turns them into 93, 101 and 109, the best being 1.
        auto byte_of = [&](int k) { return Widen((k << 1) | p, endpoint_bits + 1); };
        result[p].pbit = static_cast<std::uint8_t>(p);
        float sum = 0.0f;
        for (int c = 0; c < 4; ++c) {
            const int k0 = q[c] - 1;
            const int k2 = q[c] + 1;
            const int b0 = k0 >= 0 ? byte_of(k0) : 0;
            const int b1 = byte_of(q[c]);
            const int b2 = k2 <= top ? byte_of(k2) : 0;
            const float d0 = v[c] - static_cast<float>(b0);
            const float d1 = v[c] - static_cast<float>(b1);
            const float d2 = v[c] - static_cast<float>(b2);
            const float s0 = k0 >= 0 ? d0 * d0 : Far;
            const float s1 = d1 * d1;
            const float s2 = k2 <= top ? d2 * d2 : Far;
            int k = k0;
            int byte = b0;
            float least = s0;
            if (s1 < least) {
                k = q[c];
                byte = b1;
                least = s1;
            }
            if (s2 < least) {
                k = k2;
                byte = b2;
                least = s2;
            }
            result[p].quantized[c] = k;
            result[p].rgba[c] = static_cast<std::uint8_t>(byte);
            sum += least;
        }
        sums[p] = sum;
    }
    // One p-bit serves all four channels, so their summed squares decide between the two; on a tie
    // p-bit 0 stays.
    return sums[1] < sums[0] ? result[1] : result[0];
}

// The same four channels at once. Only the widening of 5 to 8 endpoint bits (stored value and
// p-bit of 6 to 9 bits, repeated down to 8) is done this way; other counts take the loop above.
// Inlined: a fit quantizes its two endpoints one after the other, and each is a long chain of
// dependent steps, which then overlap.
[[gnu::always_inline]] inline Bc7Endpoint Quantize(const float* rgba, int endpoint_bits) {
    // At 8 bits the width would be 9 and the left shift count -1, which Widen avoids by returning
    // early. At 7 the counts are 0 and 8, so the value passes through unchanged.
    if (endpoint_bits < 4 || endpoint_bits > 7) {
        return QuantizeScalar(rgba, endpoint_bits);
    }
    const int top = (1 << endpoint_bits) - 1;
    const int width = endpoint_bits + 1;
    const __m128i left = _mm_cvtsi32_si128(8 - width);
    const __m128i right = _mm_cvtsi32_si128(2 * width - 8);
    const __m128 v =
        _mm_min_ps(_mm_max_ps(_mm_loadu_ps(rgba), _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128 scaled =
        _mm_mul_ps(_mm_div_ps(v, _mm_set1_ps(255.0f)), _mm_set1_ps(static_cast<float>(top)));
    // Truncates just as the cast in RoundHalfUp does, which keeps both versions on the same first
    // guess.
    const __m128i whole = _mm_cvttps_epi32(scaled);
    const __m128 fraction = _mm_sub_ps(scaled, _mm_cvtepi32_ps(whole));
    // A true comparison is -1: subtracting it rounds up.
    const __m128i q =
        _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f))));
    const __m128i one = _mm_set1_epi32(1);
    const __m128i k0 = _mm_sub_epi32(q, one);
    const __m128i k2 = _mm_add_epi32(q, one);
    // A k0 of -1 or a k2 above top still goes through byte_of and yields a meaningless byte. These
    // masks replace its square with far, so it is never chosen.
    const __m128 valid0 = _mm_castsi128_ps(_mm_cmpgt_epi32(k0, _mm_set1_epi32(-1)));
    const __m128 valid2 = _mm_castsi128_ps(_mm_cmplt_epi32(k2, _mm_set1_epi32(top + 1)));
    const __m128 far = _mm_set1_ps(1e30f);

    // Picks yes where the mask bits are set and no elsewhere, since SSE2 has no blend instruction.
    auto blend = [](__m128 mask, __m128 yes, __m128 no) {
        return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
    };
    auto blend_int = [](__m128 mask, __m128i yes, __m128i no) {
        const __m128i m = _mm_castps_si128(mask);
        return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no));
    };

    __m128 least_of[2];
    __m128i chosen_k[2];
    __m128i chosen_byte[2];
    for (int p = 0; p < 2; ++p) {
        const __m128i pbit = _mm_set1_epi32(p);
        auto byte_of = [&](__m128i k) {
            const __m128i x = _mm_or_si128(_mm_slli_epi32(k, 1), pbit);
            return _mm_or_si128(_mm_sll_epi32(x, left), _mm_srl_epi32(x, right));
        };
        const __m128i b0 = byte_of(k0);
        const __m128i b1 = byte_of(q);
        const __m128i b2 = byte_of(k2);
        const __m128 d0 = _mm_sub_ps(v, _mm_cvtepi32_ps(b0));
        const __m128 d1 = _mm_sub_ps(v, _mm_cvtepi32_ps(b1));
        const __m128 d2 = _mm_sub_ps(v, _mm_cvtepi32_ps(b2));
        const __m128 s0 = blend(valid0, _mm_mul_ps(d0, d0), far);
        const __m128 s1 = _mm_mul_ps(d1, d1);
        const __m128 s2 = blend(valid2, _mm_mul_ps(d2, d2), far);
        __m128 least = s0;
        __m128i k = k0;
        __m128i byte = b0;
        // Strictly less, as in the scalar loop, so the lowest candidate is kept among equal
        // squares.
        const __m128 closer1 = _mm_cmplt_ps(s1, least);
        least = blend(closer1, s1, least);
        k = blend_int(closer1, q, k);
        byte = blend_int(closer1, b1, byte);
        const __m128 closer2 = _mm_cmplt_ps(s2, least);
        least = blend(closer2, s2, least);
        k = blend_int(closer2, k2, k);
        byte = blend_int(closer2, b2, byte);

        least_of[p] = least;
        chosen_k[p] = k;
        chosen_byte[p] = byte;
    }
    // Both sums side by side, each added in channel order: lane 0 for p-bit 0, lane 1 for 1.
    const __m128 low = _mm_unpacklo_ps(least_of[0], least_of[1]);
    const __m128 high = _mm_unpackhi_ps(least_of[0], least_of[1]);
    // low holds channel 0 of both p-bits and then channel 1 of both, and movehl brings the upper
    // pair down. The additions follow channel order because float sums depend on it, and a
    // different order could settle a near tie differently from QuantizeScalar.
    __m128 sums = _mm_add_ps(low, _mm_movehl_ps(low, low));
    sums = _mm_add_ps(sums, high);
    sums = _mm_add_ps(sums, _mm_movehl_ps(high, high));
    // P-bit 1 only when strictly better.
    const __m128 one_wins = _mm_cmplt_ps(_mm_shuffle_ps(sums, sums, _MM_SHUFFLE(1, 1, 1, 1)),
                                         _mm_shuffle_ps(sums, sums, _MM_SHUFFLE(0, 0, 0, 0)));
    const __m128i k = blend_int(one_wins, chosen_k[1], chosen_k[0]);
    const __m128i byte = blend_int(one_wins, chosen_byte[1], chosen_byte[0]);
    Bc7Endpoint result;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(result.quantized.data()), k);
    // Both packs saturate, which leaves values of 0 to 255 as they are; the four channels end up
    // in the lowest 32 bits in order.
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(byte, byte), _mm_setzero_si128());
    const std::uint32_t bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
    std::memcpy(result.rgba.data(), &bytes, 4);
    // The comparison was made on a value spread over all lanes, so one lane's bit tells the
    // result.
    result.pbit = static_cast<std::uint8_t>(_mm_movemask_ps(one_wins) & 1);
    return result;
}

// For one p-bit the reconstructed bytes tell the stored values apart.
bool SameEndpoint(const Bc7Endpoint& a, const Bc7Endpoint& b) {
    std::uint32_t x;
    std::uint32_t y;
    std::memcpy(&x, a.rgba.data(), 4);
    std::memcpy(&y, b.rgba.data(), 4);
    return x == y && a.pbit == b.pbit;
}

// One block's pixels as the fits use them, and the pixels of one subset.
struct BlockPixels {
    // MomentsOf loads these rows with aligned loads. That works because the array opens a struct
    // aligned to 16 bytes and each row is 32 bytes long, so nothing should be placed before it.
    double value[16][4];
    // Each pixel twice, as 16-bit values, for two palette colours at a time.
    alignas(16) std::int16_t twice[16][8];
};

// Bit i of mask stands for pixel i. Only the first count entries of pixel are meaningful, and they
// ascend, which fixes the order of the sums taken over them.
struct Subset {
    std::uint16_t mask;
    int count = 0;
    std::uint8_t pixel[16];
};

Subset SubsetOf(std::uint16_t mask) {
    Subset subset{mask, 0, {}};
    for (int i = 0; i < 16; ++i) {
        if ((mask & (1u << i)) != 0) {
            subset.pixel[subset.count++] = static_cast<std::uint8_t>(i);
        }
    }
    return subset;
}

BlockPixels PixelsOf(const std::uint8_t* pixels) {
    BlockPixels block;
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 4; ++c) {
            block.value[i][c] = pixels[i * 4 + c];
            block.twice[i][c] = block.twice[i][c + 4] = pixels[i * 4 + c];
        }
    }
    return block;
}

// The least of four keys, in every lane (SSE2 has no 32-bit minimum).
inline __m128i LeastKey(__m128i keys) {
    auto least = [](__m128i a, __m128i b) {
        const __m128i less = _mm_cmplt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(less, a), _mm_andnot_si128(less, b));
    };
    // First each lane meets its neighbour, then the halves meet: 5, 3, 9, 1 becomes 3, 3, 1, 1 and
    // then 1 in every lane.
    keys = least(keys, _mm_shuffle_epi32(keys, _MM_SHUFFLE(2, 3, 0, 1)));
    return least(keys, _mm_shuffle_epi32(keys, _MM_SHUFFLE(1, 0, 3, 2)));
}

// Squared distances to four palette colours at once: pmaddwd squares the 16-bit differences and
// adds them in pairs, the shuffles add the pairs of each colour. A colour's key is its distance
// times 16 plus its index (distances stay below 2^18), so the least key is the nearest colour,
// the lowest index among equals.
// Inlined, as the fits below are: their bit counts are then constants.
[[gnu::always_inline]] inline void Assign(Bc7SubsetFit& fit, const BlockPixels& block,
                                          const Subset& subset, const Bc7Endpoint& endpoint0,
                                          const Bc7Endpoint& endpoint1, int index_bits) {
    // Pixels outside the subset keep index 0, and nothing of an earlier fit survives in the
    // structure.
    fit.indices.fill(0);
    fit.error = 0;
    fit.endpoint0 = endpoint0;
    fit.endpoint1 = endpoint1;
    const int colours = 1 << index_bits;
    // Four colours make one group and sixteen make four, so pairs, with two colours per register,
    // needs at most 8 entries.
    const int groups = colours / 4;
    const std::uint8_t* weights = WeightsFor(index_bits);

    const __m128i low = _mm_setr_epi16(endpoint0.rgba[0], endpoint0.rgba[1], endpoint0.rgba[2],
                                       endpoint0.rgba[3], endpoint0.rgba[0], endpoint0.rgba[1],
                                       endpoint0.rgba[2], endpoint0.rgba[3]);
    const __m128i high = _mm_setr_epi16(endpoint1.rgba[0], endpoint1.rgba[1], endpoint1.rgba[2],
                                        endpoint1.rgba[3], endpoint1.rgba[0], endpoint1.rgba[1],
                                        endpoint1.rgba[2], endpoint1.rgba[3]);
    const __m128i sixty_four = _mm_set1_epi16(64);
    const __m128i rounding = _mm_set1_epi16(32);
    // Two palette colours per register; every product stays below 2^15.
    __m128i pairs[8];
    for (int g = 0; g < colours / 2; ++g) {
        const std::int16_t w0 = weights[2 * g];
        const std::int16_t w1 = weights[2 * g + 1];
        // Colour 2g fills the lower four lanes and colour 2g + 1 the upper four, matching the
        // doubled pixel in block.twice.
        const __m128i w = _mm_setr_epi16(w0, w0, w0, w0, w1, w1, w1, w1);
        // The largest sum is 64 * 255 + 32 = 16352, so 16-bit lanes hold it and the logical shift
        // is right.
        const __m128i sum = _mm_add_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(sixty_four, w), low),
                          _mm_mullo_epi16(w, high)),
            rounding);
        pairs[g] = _mm_srli_epi16(sum, 6);
    }

    for (int n = 0; n < subset.count; ++n) {
        const int i = subset.pixel[n];
        const __m128i px = _mm_load_si128(reinterpret_cast<const __m128i*>(block.twice[i]));
        // Above any real key: the largest distance is 4 * 65025 = 260100, which makes a key of
        // about 4.2 million.
        __m128i best = _mm_set1_epi32(INT32_MAX);
        __m128i index = _mm_setr_epi32(0, 1, 2, 3);
        for (int g = 0; g < groups; ++g) {
            const __m128i da = _mm_sub_epi16(px, pairs[2 * g]);
            const __m128i db = _mm_sub_epi16(px, pairs[2 * g + 1]);
            const __m128 ma = _mm_castsi128_ps(_mm_madd_epi16(da, da));
            const __m128 mb = _mm_castsi128_ps(_mm_madd_epi16(db, db));
            // Each madd result has two partial sums per colour, red with green and blue with
            // alpha. The first shuffle gathers one part of all four colours and the second the
            // other, so the sum holds the distances of colours 4g to 4g + 3 in order.
            const __m128i error =
                _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(ma, mb, _MM_SHUFFLE(2, 0, 2, 0))),
                              _mm_castps_si128(_mm_shuffle_ps(ma, mb, _MM_SHUFFLE(3, 1, 3, 1))));
            // Distance 7 at index 3 gives 7 * 16 + 3 = 115, from which & 15 recovers the 3 and >>
            // 4 the 7. The OR acts as an addition because the shift has cleared the low four bits.
            const __m128i key = _mm_or_si128(_mm_slli_epi32(error, 4), index);
            const __m128i less = _mm_cmplt_epi32(key, best);
            best = _mm_or_si128(_mm_and_si128(less, key), _mm_andnot_si128(less, best));
            index = _mm_add_epi32(index, _mm_set1_epi32(4));
        }
        const std::uint32_t key = static_cast<std::uint32_t>(_mm_cvtsi128_si32(LeastKey(best)));
        fit.indices[i] = static_cast<std::uint8_t>(key & 15);
        fit.error += key >> 4;
    }
}

// The mean of a subset's pixels and the upper triangle of their covariance, each sum taken in
// pixel order.
struct Moments {
    double mean[4] = {};
    // Plain sums, not divided by the pixel count, so the trace is the total squared distance from
    // the mean; ErrorFloor needs it in that form.
    double c00 = 0, c01 = 0, c02 = 0, c03 = 0, c11 = 0, c12 = 0, c13 = 0, c22 = 0, c23 = 0,
           c33 = 0;
};

// Two channels per register, every lane summed in pixel order as it would be alone; the products
// that pair two channels are the same in either order.
Moments MomentsOf(const BlockPixels& block, const Subset& subset) {
    __m128d sum_low = _mm_setzero_pd();
    __m128d sum_high = _mm_setzero_pd();
    for (int n = 0; n < subset.count; ++n) {
        const double* p = block.value[subset.pixel[n]];
        sum_low = _mm_add_pd(sum_low, _mm_load_pd(p));
        sum_high = _mm_add_pd(sum_high, _mm_load_pd(p + 2));
    }
    // At least 1, so that an empty subset has the mean 0 instead of the result of 0 / 0.
    const __m128d divisor = _mm_set1_pd(std::max(subset.count, 1));
    const __m128d mean_low = _mm_div_pd(sum_low, divisor);
    const __m128d mean_high = _mm_div_pd(sum_high, divisor);
    // (c00, c11), (c02, c13), (c03, c12), (c01, -), (c22, c33), (c23, -).
    __m128d square_low = _mm_setzero_pd();
    __m128d straight = _mm_setzero_pd();
    __m128d crossed = _mm_setzero_pd();
    __m128d within_low = _mm_setzero_pd();
    __m128d square_high = _mm_setzero_pd();
    __m128d within_high = _mm_setzero_pd();
    // A second pass, because the deviations need the finished mean.
    for (int n = 0; n < subset.count; ++n) {
        const double* p = block.value[subset.pixel[n]];
        const __m128d low = _mm_sub_pd(_mm_load_pd(p), mean_low);
        const __m128d high = _mm_sub_pd(_mm_load_pd(p + 2), mean_high);
        const __m128d low_swapped = _mm_shuffle_pd(low, low, 1);
        const __m128d high_swapped = _mm_shuffle_pd(high, high, 1);
        square_low = _mm_add_pd(square_low, _mm_mul_pd(low, low));
        straight = _mm_add_pd(straight, _mm_mul_pd(low, high));
        // With the upper pair swapped, the lanes multiply channel 0 by 3 and channel 1 by 2,
        // giving c03 and c12.
        crossed = _mm_add_pd(crossed, _mm_mul_pd(low, high_swapped));
        // Both lanes hold the same product of channels 0 and 1, so only the lower one is read at
        // the end.
        within_low = _mm_add_pd(within_low, _mm_mul_pd(low, low_swapped));
        square_high = _mm_add_pd(square_high, _mm_mul_pd(high, high));
        within_high = _mm_add_pd(within_high, _mm_mul_pd(high, high_swapped));
    }
    Moments m;
    _mm_storeu_pd(&m.mean[0], mean_low);
    _mm_storeu_pd(&m.mean[2], mean_high);
    m.c00 = _mm_cvtsd_f64(square_low);
    m.c11 = _mm_cvtsd_f64(_mm_unpackhi_pd(square_low, square_low));
    m.c02 = _mm_cvtsd_f64(straight);
    m.c13 = _mm_cvtsd_f64(_mm_unpackhi_pd(straight, straight));
    m.c03 = _mm_cvtsd_f64(crossed);
    m.c12 = _mm_cvtsd_f64(_mm_unpackhi_pd(crossed, crossed));
    m.c01 = _mm_cvtsd_f64(within_low);
    m.c22 = _mm_cvtsd_f64(square_high);
    m.c33 = _mm_cvtsd_f64(_mm_unpackhi_pd(square_high, square_high));
    m.c23 = _mm_cvtsd_f64(within_high);
    return m;
}

// One step of the power iteration: the axis times the covariance, normalised. A vanishing
// product keeps the axis it has ((1, 1, 1, 1), unnormalised, at the start) and ends the walk.
struct Walk {
    double axis[4] = {1.0, 1.0, 1.0, 1.0};
    bool done = false;

    // The product's rows two at a time, each row summed left to right as written out alone.
    void Step(const Moments& m) {
        const double* a = axis;
        const __m128d a0 = _mm_set1_pd(a[0]);
        const __m128d a1 = _mm_set1_pd(a[1]);
        const __m128d a2 = _mm_set1_pd(a[2]);
        const __m128d a3 = _mm_set1_pd(a[3]);
        auto rows = [&](double x0, double y0, double x1, double y1, double x2, double y2,
                        double x3, double y3) {
            const __m128d sum = _mm_add_pd(_mm_mul_pd(_mm_setr_pd(x0, y0), a0),
                                           _mm_mul_pd(_mm_setr_pd(x1, y1), a1));
            return _mm_add_pd(_mm_add_pd(sum, _mm_mul_pd(_mm_setr_pd(x2, y2), a2)),
                              _mm_mul_pd(_mm_setr_pd(x3, y3), a3));
        };
        // Rows 0 and 1 of the symmetric matrix, given column by column; entries below the diagonal
        // are taken from their mirror above it, such as c01 for row 1, column 0.
        const __m128d v01 = rows(m.c00, m.c01, m.c01, m.c11, m.c02, m.c12, m.c03, m.c13);
        const __m128d v23 = rows(m.c02, m.c03, m.c12, m.c13, m.c22, m.c23, m.c23, m.c33);
        alignas(16) double v[4];
        _mm_store_pd(&v[0], v01);
        _mm_store_pd(&v[2], v23);
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
        // Happens when all pixels are alike and the covariance is zero. Stopping avoids the
        // division by zero, and the axis left over does no harm, since all projections are then 0
        // and LineOf returns the mean twice.
        if (len < 1e-9) {
            done = true;
            return;
        }
        const __m128d divisor = _mm_set1_pd(len);
        _mm_storeu_pd(&axis[0], _mm_div_pd(v01, divisor));
        _mm_storeu_pd(&axis[2], _mm_div_pd(v23, divisor));
    }
};

// A fixed number of steps with no test for convergence, so the same pixels always take the same
// path.
constexpr int WalkSteps = 8;

// The two float endpoints: the extremes of the pixels' projections on the axis.
struct Line {
    float e0[4];
    float e1[4];
};

Line LineOf(const BlockPixels& block, const Subset& subset, const Moments& m,
            const double (&axis)[4]) {
    double tmin = 1e30;
    double tmax = -1e30;
    for (int n = 0; n < subset.count; ++n) {
        const double* p = block.value[subset.pixel[n]];
        double t = 0.0;
        for (int c = 0; c < 4; ++c) {
            // Projects the pixel's offset from the mean onto the axis; the smallest and largest
            // projections become the two ends of the line.
            t += (p[c] - m.mean[c]) * axis[c];
        }
        tmin = std::min(tmin, t);
        tmax = std::max(tmax, t);
    }
    Line line;
    for (int c = 0; c < 4; ++c) {
        line.e0[c] = static_cast<float>(m.mean[c] + tmin * axis[c]);
        line.e1[c] = static_cast<float>(m.mean[c] + tmax * axis[c]);
    }
    return line;
}

// The normal equations of one refinement round: the endpoints that fit the pixels best in the
// least-squares sense for the indices the fit has. Every sum is of multiples of 1/4096 (weights
// are 64ths, pixels whole) well inside a double's precision, so summing them as integers gives
// exactly the doubles a floating-point sum in any order would.
[[gnu::always_inline]] inline void Refine(const BlockPixels& block, const Subset& subset,
                                          const double* mean, const Bc7SubsetFit& fit,
                                          int index_bits, float* r0, float* r1) {
    // With u = 64 - w, the sums below are the coefficients of two equations per channel, a * r0 +
    // b * r1 = x0 and b * r0 + c2 * r1 = x1. The four channels share a, b and c2 and differ only
    // in the right-hand sides.
    const std::uint8_t* weights = WeightsFor(index_bits);
    int a = 0;
    int b = 0;
    int c2 = 0;
    // (64 - w) times channels 0-3, then w times channels 0-3; each product stays below 2^15.
    __m128i x0 = _mm_setzero_si128();
    __m128i x1 = _mm_setzero_si128();
    for (int n = 0; n < subset.count; ++n) {
        const int i = subset.pixel[n];
        const int w = weights[fit.indices[i]];
        const int u = 64 - w;
        a += u * u;
        b += u * w;
        c2 += w * w;
        const __m128i px = _mm_load_si128(reinterpret_cast<const __m128i*>(block.twice[i]));
        // The factor u goes to the lower four lanes and w to the upper four, so one multiplication
        // of the doubled pixel serves both right-hand sides.
        const __m128i factors = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<std::int16_t>(u)),
                                                   _mm_set1_epi16(static_cast<std::int16_t>(w)));
        const __m128i products = _mm_mullo_epi16(px, factors);
        // Widened to 32 bits before adding, because sixteen products of up to 16320 do not fit in
        // 16 bits. Filling with zeros is correct as the products are not negative.
        x0 = _mm_add_epi32(x0, _mm_unpacklo_epi16(products, _mm_setzero_si128()));
        x1 = _mm_add_epi32(x1, _mm_unpackhi_epi16(products, _mm_setzero_si128()));
    }
    const double da = a / 4096.0;
    const double db = b / 4096.0;
    const double dc2 = c2 / 4096.0;
    const double d = da * dc2 - db * db;
    // The determinant vanishes when all pixels have the same index: with every weight 0, b and c2
    // are both 0. No line is then determined, so both endpoints become the mean.
    if (std::abs(d) < 1e-9) {
        for (int c = 0; c < 4; ++c) {
            r0[c] = r1[c] = static_cast<float>(mean[c]);
        }
        return;
    }
    const __m128d sixty_fourth = _mm_set1_pd(1.0 / 64.0);
    const __m128d x0_low = _mm_mul_pd(_mm_cvtepi32_pd(x0), sixty_fourth);
    const __m128d x0_high = _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(x0, x0)), sixty_fourth);
    const __m128d x1_low = _mm_mul_pd(_mm_cvtepi32_pd(x1), sixty_fourth);
    const __m128d x1_high = _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(x1, x1)), sixty_fourth);
    const __m128d vd = _mm_set1_pd(d);
    const __m128d va = _mm_set1_pd(da);
    const __m128d vb = _mm_set1_pd(db);
    const __m128d vc2 = _mm_set1_pd(dc2);
    // Cramer's rule, two channels at a time. For two pixels with weights 0 and 64, a and c2 are 1,
    // b is 0 and d is 1, so r0 is the first pixel and r1 the second.
    auto solve = [&](__m128d x, __m128d y, __m128d k) {
        return _mm_cvtpd_ps(_mm_div_pd(_mm_sub_pd(_mm_mul_pd(k, x), _mm_mul_pd(vb, y)), vd));
    };
    _mm_storeu_ps(r0, _mm_movelh_ps(solve(x0_low, x1_low, vc2), solve(x0_high, x1_high, vc2)));
    _mm_storeu_ps(r1, _mm_movelh_ps(solve(x1_low, x0_low, va), solve(x1_high, x0_high, va)));
}

// From the line on: quantized endpoints, indices and the refinement rounds.
[[gnu::always_inline]] inline Bc7SubsetFit FitFromLine(const BlockPixels& block,
                                                       const Subset& subset, const Moments& m,
                                                       const Line& line, int endpoint_bits,
                                                       int index_bits) {
    const double* mean = m.mean;
    const float* e0 = line.e0;
    const float* e1 = line.e1;
    Bc7SubsetFit fit;
    Assign(fit, block, subset, Quantize(e0, endpoint_bits), Quantize(e1, endpoint_bits),
           index_bits);

    // An exact fit cannot improve, so the rounds are skipped when the error is 0.
    for (int round = 0; round < 2 && fit.error > 0; ++round) {
        alignas(16) float r0[4];
        alignas(16) float r1[4];
        Refine(block, subset, mean, fit, index_bits, r0, r1);
        const Bc7Endpoint q0 = Quantize(r0, endpoint_bits);
        const Bc7Endpoint q1 = Quantize(r1, endpoint_bits);
        // The same endpoints give the same indices and error: no improvement.
        if (SameEndpoint(q0, fit.endpoint0) && SameEndpoint(q1, fit.endpoint1)) {
            break;
        }
        Bc7SubsetFit refined;
        Assign(refined, block, subset, q0, q1, index_bits);
        // Quantizing can undo what the exact solution gained, so a round counts only if it lowers
        // the error. Otherwise the fit stays as it was, and another round from it would only
        // repeat the same result.
        if (refined.error >= fit.error) {
            break;
        }
        fit = refined;
    }
    return fit;
}

// The complete fit of one subset on its own. EncodeBc7Block uses it for the whole block, but for
// the partitions it runs the same stages separately so that it can interleave the walks and skip
// some of them.
Bc7SubsetFit Fit(const BlockPixels& block, const Subset& subset, int endpoint_bits,
                 int index_bits) {
    const Moments m = MomentsOf(block, subset);
    Walk walk;
    for (int step = 0; step < WalkSteps && !walk.done; ++step) {
        walk.Step(m);
    }
    return FitFromLine(block, subset, m, LineOf(block, subset, m, walk.axis), endpoint_bits,
                       index_bits);
}

// Less than any fit of the subset can reach, whatever its endpoints. Every palette colour lies
// within 1 of the line through its endpoints (each channel rounds by at most a half), so a pixel
// at distance d from that line is off by at least (d - 1)^2 >= d^2 - 2d, and n pixels whose
// squared distances sum to D by at least D - 2 sqrt(nD), which grows with D from D = n on. No
// line leaves less D than the covariance's trace less its largest eigenvalue, and that
// eigenvalue is at most the fourth root of the trace of the covariance's fourth power. The
// allowance at the end covers this arithmetic's rounding many times over.
double ErrorFloor(const Moments& m, int count) {
    // The covariance's square, its upper triangle.
    const double s00 = m.c00 * m.c00 + m.c01 * m.c01 + m.c02 * m.c02 + m.c03 * m.c03;
    const double s11 = m.c01 * m.c01 + m.c11 * m.c11 + m.c12 * m.c12 + m.c13 * m.c13;
    const double s22 = m.c02 * m.c02 + m.c12 * m.c12 + m.c22 * m.c22 + m.c23 * m.c23;
    const double s33 = m.c03 * m.c03 + m.c13 * m.c13 + m.c23 * m.c23 + m.c33 * m.c33;
    const double s01 = m.c00 * m.c01 + m.c01 * m.c11 + m.c02 * m.c12 + m.c03 * m.c13;
    const double s02 = m.c00 * m.c02 + m.c01 * m.c12 + m.c02 * m.c22 + m.c03 * m.c23;
    const double s03 = m.c00 * m.c03 + m.c01 * m.c13 + m.c02 * m.c23 + m.c03 * m.c33;
    const double s12 = m.c01 * m.c02 + m.c11 * m.c12 + m.c12 * m.c22 + m.c13 * m.c23;
    const double s13 = m.c01 * m.c03 + m.c11 * m.c13 + m.c12 * m.c23 + m.c13 * m.c33;
    const double s23 = m.c02 * m.c03 + m.c12 * m.c13 + m.c22 * m.c23 + m.c23 * m.c33;
    // The trace of the fourth power equals the sum of the squared entries of the square. The
    // matrix is symmetric, so the entries off the diagonal count twice.
    const double fourth = s00 * s00 + s11 * s11 + s22 * s22 + s33 * s33 +
                          2.0 * (s01 * s01 + s02 * s02 + s03 * s03 + s12 * s12 + s13 * s13 +
                                 s23 * s23);
    const double trace = m.c00 + m.c11 + m.c22 + m.c33;
    // Never below the largest eigenvalue: for eigenvalues 3 and 4 it is the fourth root of 81 +
    // 256 = 337, about 4.28. Overestimating is the permitted direction, as it only lowers the
    // floor.
    const double largest = std::sqrt(std::sqrt(fourth)) * (1.0 + 1e-9);
    const double d = trace - largest;
    // Below d = count the bound does not grow with d, so nothing can be concluded and 0 is
    // returned. For 8 pixels and d = 200 the result is 200 - 2 * sqrt(1600) = 120, less the
    // allowance. Up to four times count it is negative, which rules nothing out.
    if (d <= count) {
        return 0.0;
    }
    return d - 2.0 * std::sqrt(count * d) - 1e-6 * (trace + 1.0);
}

// The subset with more pixels is fitted for every partition; the other only when the first
// leaves it a chance, an error below the best so far, and its floor does too.
struct PartitionFit {
    // Working state of one partition, with index 0 or 1 naming the subset. The array of these is
    // reused from group to group, so whatever a later stage reads has to be set again for each
    // partition.
    Moments m[2];
    Walk walk[2];
    int larger = 0;
    Bc7SubsetFit fit[2];
    // Lower bound on the error of the smaller subset, or infinity when that subset need not be
    // fitted.
    double floor = 0.0;
};

// Masks of both subsets of every two-subset partition.
struct PartitionSubsets {
    Subset subset[64][2];
    PartitionSubsets() {
        for (int p = 0; p < 64; ++p) {
            std::uint16_t mask1 = 0;
            for (int i = 0; i < 16; ++i) {
                if (Bc7Subset2(p, i) == 1) {
                    mask1 = static_cast<std::uint16_t>(mask1 | (1u << i));
                }
            }
            // Every pixel outside subset 1 belongs to subset 0. The cast drops the upper bits that
            // ~ sets after promotion to int.
            subset[p][0] = SubsetOf(static_cast<std::uint16_t>(~mask1));
            subset[p][1] = SubsetOf(mask1);
        }
    }
};

const PartitionSubsets& Partitions() {
    // Built once on first use; initialisation of a local static is thread-safe, and the table is
    // only read afterwards.
    static const PartitionSubsets partitions;
    return partitions;
}

// Partitions whose power iterations run side by side: the axes do not depend on the best fit
// so far, and each iteration is a long chain of square roots and divisions, which then overlap.
constexpr int WalkedTogether = 4;
// The encoder advances by whole groups, so an uneven division would carry first_p + k past the
// last partition.
static_assert(64 % WalkedTogether == 0);

// First the larger subsets of a group, then the others that are still needed.
void WalkTogether(Walk* const* walks, const Moments* const* moments, int count) {
    // Steps are the outer loop, so the walks take turns and their long operations can overlap. No
    // walk reads another's state, so each ends with the axis it would reach alone.
    for (int step = 0; step < WalkSteps; ++step) {
        for (int k = 0; k < count; ++k) {
            if (!walks[k]->done) {
                walks[k]->Step(*moments[k]);
            }
        }
    }
}

// A mode 7 subset from its axis on.
Bc7SubsetFit FinishFit(const BlockPixels& block, const Subset& subset, const Moments& m,
                       const Walk& walk) {
    // Mode 7 has 5 endpoint bits per channel and 2 index bits, the same numbers as in its row of
    // kModes.
    return FitFromLine(block, subset, m, LineOf(block, subset, m, walk.axis), 5, 2);
}

} // namespace

Bc7Endpoint QuantizeBc7Endpoint(const std::array<float, 4>& rgba, int endpoint_bits) {
    return Quantize(rgba.data(), endpoint_bits);
}

// Overwrites the whole fit, endpoints and error included; only pixels whose bit is set in mask get
// an index and add to the error.
void AssignBc7Indices(Bc7SubsetFit& fit, const std::uint8_t* pixels, std::uint16_t mask,
                      const Bc7Endpoint& endpoint0, const Bc7Endpoint& endpoint1, int index_bits) {
    Assign(fit, PixelsOf(pixels), SubsetOf(mask), endpoint0, endpoint1, index_bits);
}

// Brings the anchor's index into the lower half so that its top bit is 0 and can be left out. With
// 2 bits top is 3: an anchor index of 2 swaps the endpoints, and the indices 0, 1, 2, 3 become 3,
// 2, 1, 0. Weights at mirrored positions add up to 64, so each pixel keeps its colour and the
// error stays valid.
void FlipBc7Anchor(Bc7SubsetFit& fit, std::uint16_t mask, int anchor, int index_bits) {
    const int top = (1 << index_bits) - 1;
    if (fit.indices[anchor] <= (top >> 1)) {
        return;
    }
    std::swap(fit.endpoint0, fit.endpoint1);
    for (int i = 0; i < 16; ++i) {
        // A fit describes only its own subset, so entries of other pixels are left alone.
        if ((mask & (1u << i)) != 0) {
            fit.indices[i] = static_cast<std::uint8_t>(top - fit.indices[i]);
        }
    }
}

// Converts the pixels and computes the moments anew on each call; the encoder avoids that by
// calling ErrorFloor on moments it already has.
double Bc7ErrorFloor(const std::uint8_t* pixels, std::uint16_t mask) {
    const Subset subset = SubsetOf(mask);
    return ErrorFloor(MomentsOf(PixelsOf(pixels), subset), subset.count);
}

Bc7SubsetFit FitBc7Subset(const std::uint8_t* pixels, std::uint16_t mask, int endpoint_bits,
                          int index_bits) {
    return Fit(PixelsOf(pixels), SubsetOf(mask), endpoint_bits, index_bits);
}

// The mode 6 block is the starting result, so there is a valid block to return even when no
// partition improves on it. Fields are written in the order DecodeBc7Block reads them.
Bc7Block EncodeBc7Block(const std::uint8_t* pixels) {
    const BlockPixels block = PixelsOf(pixels);
    // 7 endpoint bits and 4 index bits are the layout of mode 6, whose single subset takes in all
    // sixteen pixels.
    Bc7SubsetFit whole = Fit(block, SubsetOf(0xFFFF), 7, 4);
    // Has to come before the writing, because pixel 0 gets only 3 bits and a set fourth bit would
    // be lost.
    FlipBc7Anchor(whole, 0xFFFF, 0, 4);

    BitWriter mode6;
    // 64 in 7 bits is six zeros followed by a one, lowest bit first: the prefix of mode 6.
    mode6.Write(64, 7);
    for (int c = 0; c < 4; ++c) {
        mode6.Write(static_cast<std::uint32_t>(whole.endpoint0.quantized[c]), 7);
        mode6.Write(static_cast<std::uint32_t>(whole.endpoint1.quantized[c]), 7);
    }
    mode6.Write(whole.endpoint0.pbit, 1);
    mode6.Write(whole.endpoint1.pbit, 1);
    for (int i = 0; i < 16; ++i) {
        mode6.Write(whole.indices[i], i == 0 ? 3 : 4);
    }
    Bc7Block result = mode6.Finish();

    const PartitionSubsets& partitions = Partitions();
    // The error to beat. It falls whenever a partition wins, and equal errors change nothing, so
    // mode 6 is preferred on a tie, and after it the lowest partition.
    std::uint64_t best = whole.error;
    PartitionFit group[WalkedTogether];
    for (int first_p = 0; first_p < 64 && best > 0; first_p += WalkedTogether) {
        Walk* walks[WalkedTogether];
        const Moments* moments[WalkedTogether];
        for (int k = 0; k < WalkedTogether; ++k) {
            PartitionFit& g = group[k];
            const Subset(&pair)[2] = partitions.subset[first_p + k];
            // The larger subset goes first because its error alone often reaches the best so far,
            // which settles the partition without the other.
            g.larger = pair[0].count >= pair[1].count ? 0 : 1;
            for (int s = 0; s < 2; ++s) {
                g.m[s] = MomentsOf(block, pair[s]);
                // A fresh walk, since the previous group has left its axis and its done flag here.
                g.walk[s] = Walk{};
            }
            walks[k] = &g.walk[g.larger];
            moments[k] = &g.m[g.larger];
        }
        WalkTogether(walks, moments, WalkedTogether);
        // The best only falls within the group, so the other subsets walked here include every
        // one the choices below fit.
        int others = 0;
        for (int k = 0; k < WalkedTogether; ++k) {
            PartitionFit& g = group[k];
            const Subset(&pair)[2] = partitions.subset[first_p + k];
            const int other = 1 - g.larger;
            g.fit[g.larger] = FinishFit(block, pair[g.larger], g.m[g.larger], g.walk[g.larger]);
            // Stays infinite unless both tests below pass, and the choosing loop then skips the
            // partition without touching an axis that was never walked.
            g.floor = std::numeric_limits<double>::infinity();
            if (g.fit[g.larger].error < best) {
                g.floor = ErrorFloor(g.m[other], pair[other].count);
                // The subtraction is unsigned and cannot wrap, because the test above has
                // established that the error is below best.
                if (g.floor < static_cast<double>(best - g.fit[g.larger].error)) {
                    walks[others] = &g.walk[other];
                    moments[others++] = &g.m[other];
                }
            }
        }
        WalkTogether(walks, moments, others);
        // Partitions are decided one by one in order, so the outcome is the same as without
        // grouping. best may have dropped since the floors were computed, so the test is repeated
        // against its current value.
        for (int k = 0; k < WalkedTogether && best > 0; ++k) {
            PartitionFit& g = group[k];
            const int p = first_p + k;
            const Subset& first = partitions.subset[p][0];
            const Subset& second = partitions.subset[p][1];
            const int other = 1 - g.larger;
            // Errors are never negative.
            const std::uint64_t larger_error = g.fit[g.larger].error;
            // The first half has to be evaluated first, as it keeps the unsigned subtraction in
            // the second from wrapping.
            if (larger_error >= best || g.floor >= static_cast<double>(best - larger_error)) {
                continue;
            }
            g.fit[other] =
                FinishFit(block, partitions.subset[p][other], g.m[other], g.walk[other]);
            if (g.fit[other].error + larger_error >= best) {
                continue;
            }
            Bc7SubsetFit& s0 = g.fit[0];
            Bc7SubsetFit& s1 = g.fit[1];
            best = s0.error + s1.error;
            const int anchor = kAnchor2[p];
            // The flips wait until the partition has won, as they leave the error unchanged.
            // Subset 0 has its anchor at pixel 0, subset 1 at the pixel given by the table.
            FlipBc7Anchor(s0, first.mask, 0, 2);
            FlipBc7Anchor(s1, second.mask, anchor, 2);

            BitWriter mode7;
            // 128 in 8 bits is seven zeros and then a one, the prefix of mode 7. The 6-bit
            // partition number follows it directly, since the mode has neither rotation nor
            // selection.
            mode7.Write(128, 8);
            mode7.Write(static_cast<std::uint32_t>(p), 6);
            // All four endpoints of one channel are written before the next channel, with alpha as
            // the fourth, just as the decoder reads them.
            for (int c = 0; c < 4; ++c) {
                mode7.Write(static_cast<std::uint32_t>(s0.endpoint0.quantized[c]), 5);
                mode7.Write(static_cast<std::uint32_t>(s0.endpoint1.quantized[c]), 5);
                mode7.Write(static_cast<std::uint32_t>(s1.endpoint0.quantized[c]), 5);
                mode7.Write(static_cast<std::uint32_t>(s1.endpoint1.quantized[c]), 5);
            }
            mode7.Write(s0.endpoint0.pbit, 1);
            mode7.Write(s0.endpoint1.pbit, 1);
            mode7.Write(s1.endpoint0.pbit, 1);
            mode7.Write(s1.endpoint1.pbit, 1);
            for (int i = 0; i < 16; ++i) {
                const bool in_second = (second.mask & (1u << i)) != 0;
                const std::uint8_t index = in_second ? s1.indices[i] : s0.indices[i];
                // Both anchors give up their top bit, so the indices take 16 * 2 - 2 = 30 bits.
                // With 8 + 6 for the prefix and partition, 80 for endpoints and 4 p-bits, that
                // makes exactly 128.
                mode7.Write(index, (i == 0 || i == anchor) ? 1 : 2);
            }
            result = mode7.Finish();
        }
    }
    return result;
}

} // namespace PromptPacks
