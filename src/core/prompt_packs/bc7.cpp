#include "core/prompt_packs/bc7.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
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

constexpr std::uint8_t kAnchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, //
    15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  //
    15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,  2,  15, 15, 6,  //
    6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15,
};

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

constexpr std::uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr std::uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr std::uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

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

constexpr ModeInfo kModes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0},
    {3, 6, 0, 0, 5, 0, 0, 0, 2, 0}, {2, 6, 0, 0, 7, 0, 1, 0, 2, 0},
    {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

class BitReader {
public:
    explicit BitReader(const std::uint8_t* block) {
        std::memcpy(&low, block, 8);
        std::memcpy(&high, block + 8, 8);
    }
    std::uint32_t Read(int count) {
        std::uint32_t value = 0;
        if (count == 0) {
            return 0;
        }
        if (position >= 64) {
            value = static_cast<std::uint32_t>(high >> (position - 64));
        } else if (position + count <= 64) {
            value = static_cast<std::uint32_t>(low >> position);
        } else {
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

class BitWriter {
public:
    void Write(std::uint32_t value, int count) {
        const std::uint64_t v = value & ((1ull << count) - 1ull);
        if (position >= 64) {
            high |= v << (position - 64);
        } else {
            low |= v << position;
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
    return (value << (8 - bits)) | (value >> (2 * bits - 8));
}

constexpr int Interpolate(int e0, int e1, int weight) {
    return ((64 - weight) * e0 + weight * e1 + 32) >> 6;
}

} // namespace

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

Bc7Pixels DecodeBc7Block(const std::uint8_t* block) {
    Bc7Pixels out{};
    if (block[0] == 0) {
        return out;
    }
    const int mode = std::countr_zero(static_cast<unsigned>(block[0]));
    const ModeInfo& m = kModes[mode];
    BitReader bits{block};
    bits.Skip(mode + 1);
    const int partition = static_cast<int>(bits.Read(m.partition_bits));
    const int rotation = static_cast<int>(bits.Read(m.rotation_bits));
    const int selection = static_cast<int>(bits.Read(m.selection_bits));

    const int endpoints = m.subsets * 2;
    int ep[6][4] = {};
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
            pbit[2 * s] = pbit[2 * s + 1] = static_cast<int>(bits.Read(1));
        }
    }
    for (int e = 0; e < endpoints; ++e) {
        for (int c = 0; c < 4; ++c) {
            const int stored_bits = c < 3 ? m.colour_bits : m.alpha_bits;
            if (stored_bits == 0) {
                ep[e][c] = 255;
                continue;
            }
            int value = ep[e][c];
            int width = stored_bits;
            if (has_pbit) {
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
        primary[i] = static_cast<int>(bits.Read(m.index_bits - (is_anchor(i) ? 1 : 0)));
    }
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
        if (rotation != 0) {
            std::swap(px[3], px[rotation - 1]);
        }
    }
    return out;
}

Bc7Endpoint QuantizeBc7Endpoint(const std::array<float, 4>& rgba, int endpoint_bits) {
    const int top = (1 << endpoint_bits) - 1;
    Bc7Endpoint best;
    float best_sum = 0.0f;
    for (int p = 0; p < 2; ++p) {
        Bc7Endpoint candidate;
        candidate.pbit = static_cast<std::uint8_t>(p);
        float sum = 0.0f;
        for (int c = 0; c < 4; ++c) {
            const float v = std::clamp(rgba[c], 0.0f, 255.0f);
            const long q = lroundf(v / 255.0f * static_cast<float>(top));
            const int first = static_cast<int>(std::max(q - 1, 0L));
            const int last = static_cast<int>(std::min(q + 1, static_cast<long>(top)));
            float least = 0.0f;
            for (int k = first; k <= last; ++k) {
                const int byte = Widen((k << 1) | p, endpoint_bits + 1);
                const float d = v - static_cast<float>(byte);
                if (k == first || d * d < least) {
                    least = d * d;
                    candidate.quantized[c] = k;
                    candidate.rgba[c] = static_cast<std::uint8_t>(byte);
                }
            }
            sum += least;
        }
        if (p == 0 || sum < best_sum) {
            best = candidate;
            best_sum = sum;
        }
    }
    return best;
}

void AssignBc7Indices(Bc7SubsetFit& fit, const std::uint8_t* pixels, std::uint16_t mask,
                      const Bc7Endpoint& endpoint0, const Bc7Endpoint& endpoint1, int index_bits) {
    fit.indices.fill(0);
    fit.error = 0;
    fit.endpoint0 = endpoint0;
    fit.endpoint1 = endpoint1;
    const int colours = 1 << index_bits;
    const std::uint8_t* weights = WeightsFor(index_bits);
    int palette[16][4];
    for (int k = 0; k < colours; ++k) {
        for (int c = 0; c < 4; ++c) {
            palette[k][c] = Interpolate(endpoint0.rgba[c], endpoint1.rgba[c], weights[k]);
        }
    }
    for (int i = 0; i < 16; ++i) {
        if ((mask & (1u << i)) == 0) {
            continue;
        }
        const std::uint8_t* px = pixels + i * 4;
        int best = 0;
        int best_error = 0;
        for (int k = 0; k < colours; ++k) {
            int error = 0;
            for (int c = 0; c < 4; ++c) {
                const int d = px[c] - palette[k][c];
                error += d * d;
            }
            if (k == 0 || error < best_error) {
                best = k;
                best_error = error;
            }
        }
        fit.indices[i] = static_cast<std::uint8_t>(best);
        fit.error += static_cast<std::uint64_t>(best_error);
    }
}

void FlipBc7Anchor(Bc7SubsetFit& fit, std::uint16_t mask, int anchor, int index_bits) {
    const int top = (1 << index_bits) - 1;
    if (fit.indices[anchor] <= (top >> 1)) {
        return;
    }
    std::swap(fit.endpoint0, fit.endpoint1);
    for (int i = 0; i < 16; ++i) {
        if ((mask & (1u << i)) != 0) {
            fit.indices[i] = static_cast<std::uint8_t>(top - fit.indices[i]);
        }
    }
}

Bc7SubsetFit FitBc7Subset(const std::uint8_t* pixels, std::uint16_t mask, int endpoint_bits,
                          int index_bits) {
    int count = 0;
    double mean[4] = {};
    for (int i = 0; i < 16; ++i) {
        if ((mask & (1u << i)) != 0) {
            ++count;
            for (int c = 0; c < 4; ++c) {
                mean[c] += pixels[i * 4 + c];
            }
        }
    }
    const double divisor = std::max(count, 1);
    for (double& m : mean) {
        m /= divisor;
    }

    double cov[4][4] = {};
    for (int i = 0; i < 16; ++i) {
        if ((mask & (1u << i)) == 0) {
            continue;
        }
        double d[4];
        for (int c = 0; c < 4; ++c) {
            d[c] = pixels[i * 4 + c] - mean[c];
        }
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                cov[r][c] += d[r] * d[c];
            }
        }
    }

    auto multiply = [&](const double (&v)[4], double (&out)[4]) {
        for (int r = 0; r < 4; ++r) {
            out[r] = cov[r][0] * v[0] + cov[r][1] * v[1] + cov[r][2] * v[2] + cov[r][3] * v[3];
        }
    };
    auto length = [](const double (&v)[4]) {
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    };
    double axis[4] = {1.0, 1.0, 1.0, 1.0};
    double v[4];
    multiply(axis, v);
    double len = length(v);
    if (len >= 1e-9) {
        for (int c = 0; c < 4; ++c) {
            axis[c] = v[c] / len;
        }
        for (int round = 0; round < 7; ++round) {
            multiply(axis, v);
            len = length(v);
            if (len < 1e-9) {
                break;
            }
            for (int c = 0; c < 4; ++c) {
                axis[c] = v[c] / len;
            }
        }
    }

    double tmin = 1e30;
    double tmax = -1e30;
    for (int i = 0; i < 16; ++i) {
        if ((mask & (1u << i)) == 0) {
            continue;
        }
        double t = 0.0;
        for (int c = 0; c < 4; ++c) {
            t += (pixels[i * 4 + c] - mean[c]) * axis[c];
        }
        tmin = std::min(tmin, t);
        tmax = std::max(tmax, t);
    }
    std::array<float, 4> e0;
    std::array<float, 4> e1;
    for (int c = 0; c < 4; ++c) {
        e0[c] = static_cast<float>(mean[c] + tmin * axis[c]);
        e1[c] = static_cast<float>(mean[c] + tmax * axis[c]);
    }

    Bc7SubsetFit fit;
    AssignBc7Indices(fit, pixels, mask, QuantizeBc7Endpoint(e0, endpoint_bits),
                     QuantizeBc7Endpoint(e1, endpoint_bits), index_bits);

    const std::uint8_t* weights = WeightsFor(index_bits);
    for (int round = 0; round < 2 && fit.error > 0; ++round) {
        double a = 0.0;
        double b = 0.0;
        double c2 = 0.0;
        double x0[4] = {};
        double x1[4] = {};
        for (int i = 0; i < 16; ++i) {
            if ((mask & (1u << i)) == 0) {
                continue;
            }
            const double w = weights[fit.indices[i]] / 64.0;
            a += (1.0 - w) * (1.0 - w);
            b += (1.0 - w) * w;
            c2 += w * w;
            for (int c = 0; c < 4; ++c) {
                x0[c] += (1.0 - w) * pixels[i * 4 + c];
                x1[c] += w * pixels[i * 4 + c];
            }
        }
        const double d = a * c2 - b * b;
        std::array<float, 4> r0;
        std::array<float, 4> r1;
        for (int c = 0; c < 4; ++c) {
            if (std::abs(d) < 1e-9) {
                r0[c] = r1[c] = static_cast<float>(mean[c]);
            } else {
                r0[c] = static_cast<float>((c2 * x0[c] - b * x1[c]) / d);
                r1[c] = static_cast<float>((a * x1[c] - b * x0[c]) / d);
            }
        }
        Bc7SubsetFit refined;
        AssignBc7Indices(refined, pixels, mask, QuantizeBc7Endpoint(r0, endpoint_bits),
                         QuantizeBc7Endpoint(r1, endpoint_bits), index_bits);
        if (refined.error >= fit.error) {
            break;
        }
        fit = refined;
    }
    return fit;
}

Bc7Block EncodeBc7Block(const std::uint8_t* pixels) {
    Bc7SubsetFit whole = FitBc7Subset(pixels, 0xFFFF, 7, 4);
    FlipBc7Anchor(whole, 0xFFFF, 0, 4);

    BitWriter mode6;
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

    std::uint64_t best = whole.error;
    for (int p = 0; p < 64 && best > 0; ++p) {
        std::uint16_t mask1 = 0;
        for (int i = 0; i < 16; ++i) {
            if (Bc7Subset2(p, i) == 1) {
                mask1 = static_cast<std::uint16_t>(mask1 | (1u << i));
            }
        }
        const std::uint16_t mask0 = static_cast<std::uint16_t>(~mask1);
        Bc7SubsetFit s0 = FitBc7Subset(pixels, mask0, 5, 2);
        Bc7SubsetFit s1 = FitBc7Subset(pixels, mask1, 5, 2);
        if (s0.error + s1.error >= best) {
            continue;
        }
        best = s0.error + s1.error;
        const int anchor = kAnchor2[p];
        FlipBc7Anchor(s0, mask0, 0, 2);
        FlipBc7Anchor(s1, mask1, anchor, 2);

        BitWriter mode7;
        mode7.Write(128, 8);
        mode7.Write(static_cast<std::uint32_t>(p), 6);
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
            const bool second = (mask1 & (1u << i)) != 0;
            const std::uint8_t index = second ? s1.indices[i] : s0.indices[i];
            mode7.Write(index, (i == 0 || i == anchor) ? 1 : 2);
        }
        result = mode7.Finish();
    }
    return result;
}

} // namespace PromptPacks
