#include "graphics/orvane/mesh_geometry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <xmmintrin.h>

#include <fmt/format.h>

namespace Orvane::Meshes {

namespace {

template <typename T>
T Load(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

struct Attribute {
    std::uint32_t format;
    std::uint32_t offset;
    std::uint32_t semantic;
};

Attribute AttributeAt(const std::uint8_t* stream, std::uint32_t index) {
    const std::uint8_t* const a = stream + 52 + 4 * index;
    return {a[0], a[2], a[3]};
}

// The word of the attribute at `index` when it is among those read, aligned and of a format.
std::uint32_t FixedWord(const std::uint8_t* stream, std::uint32_t count, std::uint32_t index,
                        std::initializer_list<std::uint32_t> formats) {
    if (index >= count) {
        return 0;
    }
    const Attribute a = AttributeAt(stream, index);
    if (a.offset % 4 != 0 || std::find(formats.begin(), formats.end(), a.format) == formats.end()) {
        return 0;
    }
    return LayoutWord(a.format, a.offset);
}

// The attribute with the lowest semantic above `above` (1 to 15, formats 2, 6, 12, aligned).
std::uint32_t SemanticWord(const std::uint8_t* stream, std::uint32_t count, std::uint32_t above,
                           std::uint32_t& semantic) {
    std::uint32_t best = 0;
    semantic = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Attribute a = AttributeAt(stream, i);
        if (a.semantic < 1 || a.semantic > 15 || a.semantic <= above || a.offset % 4 != 0 ||
            (a.format != 2 && a.format != 6 && a.format != 12)) {
            continue;
        }
        if (semantic == 0 || a.semantic < semantic) {
            semantic = a.semantic;
            best = LayoutWord(a.format, a.offset);
        }
    }
    return best;
}

// The ordered value of a half's bit pattern, sign and magnitude.
int HalfKey(std::uint16_t half) {
    const int magnitude = half & 0x7FFF;
    return (half & 0x8000) != 0 ? -magnitude : magnitude;
}

std::uint16_t HalfOfKey(int key) {
    return key < 0 ? static_cast<std::uint16_t>(0x8000 | -key) : static_cast<std::uint16_t>(key);
}

void BuildNodes(std::vector<BoxNode>& nodes, const std::vector<BoxNode>& leaves, std::size_t n,
                std::size_t b, std::size_t e) {
    if (e - b == 1) {
        nodes[n] = leaves[b];
        return;
    }
    const std::size_t m = (b + e) / 2;
    const std::size_t left = n + 1;
    const std::size_t right = n + 2 * (m - b);
    BuildNodes(nodes, leaves, left, b, m);
    BuildNodes(nodes, leaves, right, m, e);
    for (int c = 0; c < 3; ++c) {
        nodes[n].min[c] = std::min(nodes[left].min[c], nodes[right].min[c]);
        nodes[n].max[c] = std::max(nodes[left].max[c], nodes[right].max[c]);
    }
}

} // namespace

bool DecodeLayout(const std::uint8_t* stream, Layout& out) {
    out = {};
    out.stride = Load<std::uint16_t>(stream + 24);
    out.attribute_count = Load<std::uint16_t>(stream + 28);
    const std::uint32_t count = std::min(out.attribute_count, MaxAttributes);
    const std::uint32_t position_index = stream[36];
    if (position_index >= count) {
        return false;
    }
    const Attribute position = AttributeAt(stream, position_index);
    out.position_format = position.format;
    out.position_offset = position.offset;
    out.position = LayoutWord(position.format, position.offset);
    std::uint32_t semantic = 0;
    out.lowest_semantic = SemanticWord(stream, count, 0, semantic);
    if (out.lowest_semantic != 0) {
        std::uint32_t next = 0;
        out.next_semantic = SemanticWord(stream, count, semantic, next);
    }
    out.format20 = FixedWord(stream, count, stream[38], {20});
    out.format7 = FixedWord(stream, count, stream[50], {7});
    out.format7_10_16 = FixedWord(stream, count, stream[39], {7, 10, 16});
    return true;
}

std::string DescribeLayout(const std::uint8_t* stream) {
    const std::uint32_t count = std::min<std::uint32_t>(Load<std::uint16_t>(stream + 28),
                                                        MaxAttributes);
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Attribute a = AttributeAt(stream, i);
        text += fmt::format(" (format {} offset {} semantic {})", a.format, a.offset, a.semantic);
    }
    return text;
}

float HalfToFloat(std::uint16_t half) {
    const std::uint32_t sign = (half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1F;
    std::uint32_t mantissa = half & 0x3FF;
    std::uint32_t bits = 0;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal: normalise, every half is exact as a float.
        std::uint32_t e = 113;
        while ((mantissa & 0x400) == 0) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (e << 23) | ((mantissa & 0x3FF) << 13);
    }
    return std::bit_cast<float>(bits);
}

std::uint32_t Positions::VertexCount() const {
    const std::uint64_t count = data.size() / std::max<std::uint32_t>(stride, 1);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFFFFFFu));
}

bool Positions::Readable() const {
    return stride >= offset + (format == 7 ? 6u : 12u);
}


bool Bounds::Finite() const {
    for (int c = 0; c < 3; ++c) {
        if (!std::isfinite(min[c]) || !std::isfinite(max[c])) {
            return false;
        }
    }
    return true;
}

Bounds Bounds::Unbounded() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {{-inf, -inf, -inf}, {inf, inf, inf}};
}

Bounds ComputeBounds(const Positions& p) {
    const std::uint32_t count = p.VertexCount();
    if (!p.Readable() || count == 0) {
        return Bounds::Unbounded();
    }
    if (p.format == 7) {
        int low[3] = {0x7FFF, 0x7FFF, 0x7FFF};
        int high[3] = {-0x7FFF, -0x7FFF, -0x7FFF};
        for (std::uint32_t v = 0; v < count; ++v) {
            const std::uint8_t* const at = p.data.data() + std::uint64_t{v} * p.stride + p.offset;
            for (int c = 0; c < 3; ++c) {
                const int key = HalfKey(Load<std::uint16_t>(at + 2 * c));
                low[c] = std::min(low[c], key);
                high[c] = std::max(high[c], key);
            }
        }
        Bounds out;
        for (int c = 0; c < 3; ++c) {
            out.min[c] = HalfToFloat(HalfOfKey(low[c]));
            out.max[c] = HalfToFloat(HalfOfKey(high[c]));
        }
        return out;
    }
    constexpr float inf = std::numeric_limits<float>::infinity();
    Bounds out{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (std::uint32_t v = 0; v < count; ++v) {
        const auto position = p.Read(v);
        for (int c = 0; c < 3; ++c) {
            // NaN components leave the running values alone.
            if (position[c] < out.min[c]) {
                out.min[c] = position[c];
            }
            if (position[c] > out.max[c]) {
                out.max[c] = position[c];
            }
        }
    }
    return out;
}

bool Weld(const Positions& p, std::span<const std::uint16_t> indices, Welded& out) {
    out = {};
    const std::uint32_t vertices = p.VertexCount();
    std::uint64_t table_size = 1;
    unsigned table_bits = 0;
    while (table_size < 2ull * vertices) {
        table_size *= 2;
        ++table_bits;
    }
    constexpr std::uint64_t Empty = ~0ull;
    // Kept per thread between meshes: fresh tables of this size cost more in page faults than
    // the welding itself.
    thread_local std::vector<std::uint64_t> keys;
    thread_local std::vector<std::uint16_t> values;
    thread_local std::vector<std::uint16_t> remap;
    thread_local std::vector<std::uint64_t> vertex_keys;
    thread_local std::vector<std::uint32_t> first_probe;
    thread_local std::vector<std::uint16_t> welded;
    keys.assign(table_size, Empty);
    values.resize(table_size);
    remap.resize(vertices);
    vertex_keys.resize(vertices);
    first_probe.resize(vertices);
    // Keys and their first probe first, then the probes with the table entries of later
    // vertices already on their way into the cache: the table is larger than the caches.
    constexpr std::uint64_t Outside = Empty;
    for (std::uint32_t i = 0; i < vertices; ++i) {
        remap[i] = static_cast<std::uint16_t>(i);
        const auto position = p.Read(i);
        std::int64_t q[3];
        bool inside = true;
        for (int c = 0; c < 3; ++c) {
            // floor(scaled) within +-(2^20 - 1); NaN fails both tests. Truncation and a step
            // down for negative fractions is floor without a library call.
            const double scaled = 4.0 * static_cast<double>(position[c]);
            if (!(scaled >= -1048575.0 && scaled < 1048576.0)) {
                inside = false;
                break;
            }
            const auto truncated = static_cast<std::int64_t>(scaled);
            q[c] = truncated - (scaled < static_cast<double>(truncated) ? 1 : 0);
        }
        if (!inside) {
            vertex_keys[i] = Outside;
            continue;
        }
        const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
        const std::uint64_t key =
            ((((u(q[0]) << 21) & 0x3FFFFE00000ull) | (u(q[1]) & 0x1FFFFF)) << 21 |
             (u(q[2]) & 0x1FFFFF)) ^
            0x4000020000100000ull;
        vertex_keys[i] = key;
        // The product's top bits: its middle bits depend on too few bits of the x cell and
        // cluster the probes of real meshes.
        first_probe[i] = table_bits == 0
                             ? 0
                             : static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >>
                                                          (64 - table_bits));
    }
    constexpr std::uint32_t Ahead = 16;
    for (std::uint32_t i = 0; i < vertices; ++i) {
        if (i + Ahead < vertices) {
            __builtin_prefetch(&keys[first_probe[i + Ahead]]);
            __builtin_prefetch(&values[first_probe[i + Ahead]]);
        }
        const std::uint64_t key = vertex_keys[i];
        if (key == Outside) {
            continue;
        }
        for (std::uint64_t h = first_probe[i];; h = (h + 1) & (table_size - 1)) {
            if (keys[h] == Empty) {
                keys[h] = key;
                values[h] = static_cast<std::uint16_t>(i);
                break;
            }
            if (keys[h] == key) {
                remap[i] = values[h];
                break;
            }
        }
    }

    const std::size_t triangles = indices.size() / 3;
    std::vector<WeldGroup> groups((indices.size() + 383) / 384 + 1);
    welded.resize(indices.size());
    std::size_t length = 0;
    for (std::size_t t = 0; t < triangles; ++t) {
        if (t % 128 == 0) {
            groups[t / 128].start = static_cast<std::uint32_t>(length);
        }
        const std::uint16_t a = indices[3 * t];
        const std::uint16_t b = indices[3 * t + 1];
        const std::uint16_t c = indices[3 * t + 2];
        if (a >= vertices || b >= vertices || c >= vertices) {
            return false;
        }
        const std::uint16_t v0 = remap[a];
        const std::uint16_t v1 = remap[b];
        const std::uint16_t v2 = remap[c];
        if (v0 != v1 && v1 != v2 && v0 != v2) {
            welded[length] = v0;
            welded[length + 1] = v1;
            welded[length + 2] = v2;
            length += 3;
            groups[t / 128].masks[(t % 128) / 32] |= 1u << (t % 32);
        }
    }
    groups.back().start = static_cast<std::uint32_t>(length);
    if (8 * length > 7 * indices.size()) {
        return false;
    }
    out.indices.assign(welded.begin(), welded.begin() + static_cast<std::ptrdiff_t>(length));
    out.groups = std::move(groups);
    return true;
}

std::uint32_t WeldedFirst(const WeldGroup* groups, std::uint32_t at) {
    const WeldGroup& group = groups[at / 384];
    const std::uint32_t w = (at / 96) % 4;
    const std::uint32_t t = (at / 3) % 32;
    std::uint32_t kept = 0;
    for (std::uint32_t m = 0; m < w; ++m) {
        kept += static_cast<std::uint32_t>(std::popcount(group.masks[m]));
    }
    kept += static_cast<std::uint32_t>(std::popcount(group.masks[w] & ((1u << t) - 1)));
    return group.start + 3 * kept;
}

std::vector<BoxNode> BuildBoxTree(const Positions& p, std::span<const std::uint16_t> indices,
                                  const Bounds& bounds) {
    if (!bounds.Finite() || indices.size() * 2 < 770 || !p.Readable()) {
        return {};
    }
    const std::uint32_t vertices = p.VertexCount();
    const std::size_t leaf_count = (indices.size() + 383) / 384;
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::vector<BoxNode> leaves(leaf_count);
    const bool halves = p.format == 7;
    for (std::size_t leaf = 0; leaf < leaf_count; ++leaf) {
        // Two pairs of running boxes, four lanes wide (the fourth lane unused), so consecutive
        // vertices do not wait for each other's comparisons. minps/maxps keep the running value
        // when the position is NaN, as the scalar comparison would.
        __m128 low[2] = {_mm_set1_ps(inf), _mm_set1_ps(inf)};
        __m128 high[2] = {_mm_set1_ps(-inf), _mm_set1_ps(-inf)};
        const std::size_t end = std::min(indices.size(), 384 * (leaf + 1));
        for (std::size_t i = 384 * leaf; i < end; ++i) {
            if (i + 16 < indices.size()) {
                __builtin_prefetch(p.data.data() + std::uint64_t{indices[i + 16]} * p.stride);
            }
            if (indices[i] >= vertices) {
                continue;
            }
            float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            if (halves) {
                const auto position = p.Read(indices[i]);
                lanes[0] = position[0];
                lanes[1] = position[1];
                lanes[2] = position[2];
            } else {
                std::memcpy(lanes,
                            p.data.data() + std::uint64_t{indices[i]} * p.stride + p.offset, 12);
            }
            const __m128 v = _mm_loadu_ps(lanes);
            low[i & 1] = _mm_min_ps(v, low[i & 1]);
            high[i & 1] = _mm_max_ps(v, high[i & 1]);
        }
        float l[4], h[4], l2[4], h2[4];
        _mm_storeu_ps(l, low[0]);
        _mm_storeu_ps(l2, low[1]);
        _mm_storeu_ps(h, high[0]);
        _mm_storeu_ps(h2, high[1]);
        leaves[leaf] = BoxNode{{std::min(l[0], l2[0]), std::min(l[1], l2[1]), std::min(l[2], l2[2])},
                               {std::max(h[0], h2[0]), std::max(h[1], h2[1]), std::max(h[2], h2[2])}};
    }
    std::vector<BoxNode> nodes(2 * leaf_count - 1);
    BuildNodes(nodes, leaves, 0, 0, leaf_count);
    return nodes;
}

double LargestSkinWeightSum(std::span<const std::uint8_t> skin) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (skin.size() < 16) {
        return inf;
    }
    double largest = 0.0;
    for (std::size_t at = 0; at + 16 <= skin.size(); at += 16) {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) {
            const float weight = HalfToFloat(Load<std::uint16_t>(skin.data() + at + 2 * k));
            if (!(weight >= 0.0f)) {
                return inf;
            }
            sum += weight;
        }
        largest = std::max(largest, sum);
    }
    return largest;
}

} // namespace Orvane::Meshes
