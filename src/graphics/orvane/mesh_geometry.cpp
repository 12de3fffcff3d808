#include "graphics/orvane/mesh_geometry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <emmintrin.h>

#include <fmt/format.h>

#include "common/number_utils.h"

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

// The half whose sign-and-magnitude order value this is.
std::uint16_t HalfOfKey(int key) {
    return key < 0 ? static_cast<std::uint16_t>(0x8000 | -key) : static_cast<std::uint16_t>(key);
}

// Position loads. Lane 3 of a float position is whatever follows the position, or zero; every
// user ignores it.
__m128 LoadFloatsWide(const std::uint8_t* at) {
    return _mm_loadu_ps(reinterpret_cast<const float*>(at));
}

__m128 LoadFloatsNarrow(const std::uint8_t* at) {
    const __m128i xy = _mm_cvtsi64_si128(Load<std::int64_t>(at));
    return _mm_movelh_ps(_mm_castsi128_ps(xy), _mm_set_ss(Load<float>(at + 8)));
}

// Three halves in the low 16-bit lanes, the rest zero.
__m128i LoadHalves(const std::uint8_t* at) {
    return _mm_insert_epi16(_mm_cvtsi32_si128(Load<std::int32_t>(at)), Load<std::uint16_t>(at + 4),
                            2);
}

// Exact for every half. Subnormals go through an integer conversion and a power-of-two scale
// whose result is a normal float, so a thread that flushes denormals still gets them right.
__m128 HalvesToFloats(__m128i halves) {
    const __m128i wide = _mm_unpacklo_epi16(halves, _mm_setzero_si128());
    const __m128i sign = _mm_slli_epi32(_mm_and_si128(wide, _mm_set1_epi32(0x8000)), 16);
    const __m128i magnitude = _mm_and_si128(wide, _mm_set1_epi32(0x7FFF));
    const __m128i exponent = _mm_and_si128(wide, _mm_set1_epi32(0x7C00));
    const __m128i rebias = _mm_set1_epi32(112 << 23);
    __m128i normal = _mm_add_epi32(_mm_slli_epi32(magnitude, 13), rebias);
    // Infinities and NaNs take the float's all-ones exponent.
    normal = _mm_add_epi32(
        normal, _mm_and_si128(_mm_cmpeq_epi32(exponent, _mm_set1_epi32(0x7C00)), rebias));
    const __m128i subnormal = _mm_castps_si128(
        _mm_mul_ps(_mm_cvtepi32_ps(magnitude), _mm_set1_ps(0x1p-24f)));
    const __m128i tiny = _mm_cmpeq_epi32(exponent, _mm_setzero_si128());
    const __m128i bits =
        _mm_or_si128(_mm_and_si128(tiny, subnormal), _mm_andnot_si128(tiny, normal));
    return _mm_castsi128_ps(_mm_or_si128(bits, sign));
}

// A box grown one position at a time, in order. minps and maxps keep the running value on a
// tie and on a NaN, so of -0 and +0 the first seen stays and NaN components are skipped, as a
// plain "if (v < min) min = v" would.
struct RunningBox {
    __m128 low = _mm_set1_ps(std::numeric_limits<float>::infinity());
    __m128 high = _mm_set1_ps(-std::numeric_limits<float>::infinity());

    void Add(__m128 position) {
        low = _mm_min_ps(position, low);
        high = _mm_max_ps(position, high);
    }
    // This box followed by `later`: on a tie the earlier value stays.
    void Then(const RunningBox& later) {
        low = _mm_min_ps(later.low, low);
        high = _mm_max_ps(later.high, high);
    }
    BoxNode Node() const {
        alignas(16) float lows[4];
        alignas(16) float highs[4];
        _mm_store_ps(lows, low);
        _mm_store_ps(highs, high);
        return {{lows[0], lows[1], lows[2]}, {highs[0], highs[1], highs[2]}};
    }
};

// The box of positions at(0) to at(count - 1), as one running box in that order would grow it.
// Four consecutive quarters are grown side by side and joined in order: one box alone waits on
// its own previous comparison at every step.
template <typename At>
BoxNode BoxOf(std::size_t count, At at) {
    const std::size_t quarter = count / 4;
    RunningBox boxes[4];
    for (std::size_t k = 0; k < quarter; ++k) {
        boxes[0].Add(at(k));
        boxes[1].Add(at(quarter + k));
        boxes[2].Add(at(2 * quarter + k));
        boxes[3].Add(at(3 * quarter + k));
    }
    for (std::size_t k = 4 * quarter; k < count; ++k) {
        boxes[3].Add(at(k));
    }
    boxes[0].Then(boxes[1]);
    boxes[0].Then(boxes[2]);
    boxes[0].Then(boxes[3]);
    return boxes[0].Node();
}

// Sign-and-magnitude order values of three halves, in 16-bit lanes.
__m128i HalfKeys(__m128i halves) {
    const __m128i sign = _mm_srai_epi16(halves, 15);
    const __m128i magnitude = _mm_and_si128(halves, _mm_set1_epi16(0x7FFF));
    return _mm_sub_epi16(_mm_xor_si128(magnitude, sign), sign);
}

void BuildNodes(BoxNode* nodes, const BoxNode* leaves, std::size_t n, std::size_t b,
                std::size_t e) {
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

// Welding keys. Cells within +-32767 on every axis pack into 48 bits, which leaves room for the
// vertex in the same table word; the rest of the +-(2^20 - 1) range uses a second table that
// holds the full key. A cell is always in one class, so each vertex still meets the first
// vertex of its cell.
constexpr std::uint64_t SmallFlip = 0x800080008000ull; // never zero: -32768 is not small
constexpr std::uint64_t LargeMark = 1ull << 63;        // full keys stay below 2^63
constexpr std::uint64_t GoldenRatio = 0x9E3779B97F4A7C15ull;

// 0 when the vertex is outside the welding range; a small key (below 2^48); or a full key with
// LargeMark set.
inline __attribute__((always_inline)) std::uint64_t CellKey(__m128 position) {
    const __m128 scaled = _mm_mul_ps(position, _mm_set1_ps(4.0f)); // exact below overflow
    // NaN fails every comparison, so it lands outside.
    const int inside = _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(scaled, _mm_set1_ps(-1048575.0f)),
                                                  _mm_cmplt_ps(scaled, _mm_set1_ps(1048576.0f))));
    if ((inside & 7) != 7) {
        return 0;
    }
    const int small = _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(scaled, _mm_set1_ps(-32767.0f)),
                                                 _mm_cmplt_ps(scaled, _mm_set1_ps(32768.0f))));
    // floor: truncate, then one step down where that rounded up.
    const __m128i truncated = _mm_cvttps_epi32(scaled);
    const __m128i q = _mm_add_epi32(
        truncated, _mm_castps_si128(_mm_cmplt_ps(scaled, _mm_cvtepi32_ps(truncated))));
    if ((small & 7) == 7) {
        const auto packed = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packs_epi32(q, q)));
        return (packed & 0xFFFFFFFFFFFFull) ^ SmallFlip;
    }
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), q);
    const auto u = [](std::int32_t v) { return static_cast<std::uint64_t>(std::int64_t{v}); };
    const std::uint64_t key = ((((u(lanes[0]) << 21) & 0x3FFFFE00000ull) | (u(lanes[1]) & 0x1FFFFF))
                                   << 21 |
                               (u(lanes[2]) & 0x1FFFFF)) ^
                              0x4000020000100000ull;
    return key | LargeMark;
}

// CellKey of four positions at once. Lanes that are not small cells, rare in a real mesh, are
// done again alone.
inline __attribute__((always_inline)) void CellKeys(const __m128 (&positions)[4],
                                                    std::uint64_t* keys) {
    __m128 x = positions[0];
    __m128 y = positions[1];
    __m128 z = positions[2];
    __m128 w = positions[3];
    _MM_TRANSPOSE4_PS(x, y, z, w);
    const __m128 four = _mm_set1_ps(4.0f);
    const __m128 low = _mm_set1_ps(-32767.0f);
    const __m128 high = _mm_set1_ps(32768.0f);
    __m128i q[3];
    __m128 small = _mm_castsi128_ps(_mm_set1_epi32(-1));
    const __m128 axes[3] = {x, y, z};
    for (int c = 0; c < 3; ++c) {
        const __m128 scaled = _mm_mul_ps(axes[c], four);
        small = _mm_and_ps(small, _mm_and_ps(_mm_cmpge_ps(scaled, low), _mm_cmplt_ps(scaled, high)));
        const __m128i truncated = _mm_cvttps_epi32(scaled);
        q[c] = _mm_add_epi32(
            truncated, _mm_castps_si128(_mm_cmplt_ps(scaled, _mm_cvtepi32_ps(truncated))));
    }
    // 16-bit x, y, z, 0 of each vertex, as CellKey packs them.
    const __m128i xy = _mm_packs_epi32(q[0], q[1]);
    const __m128i zero = _mm_setzero_si128();
    const __m128i pairs = _mm_unpacklo_epi16(xy, _mm_unpackhi_epi64(xy, xy));
    const __m128i zs = _mm_unpacklo_epi16(_mm_packs_epi32(q[2], zero), zero);
    const __m128i flip = _mm_set1_epi64x(static_cast<std::int64_t>(SmallFlip));
    // Taken out through registers: reading a half of a just-stored vector back from memory
    // waits for the store on this core.
    const __m128i first = _mm_xor_si128(_mm_unpacklo_epi32(pairs, zs), flip);
    const __m128i second = _mm_xor_si128(_mm_unpackhi_epi32(pairs, zs), flip);
    keys[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(first));
    keys[1] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(first, first)));
    keys[2] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(second));
    keys[3] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(second, second)));
    const int small_lanes = _mm_movemask_ps(small);
    if (small_lanes != 15) [[unlikely]] {
        for (int j = 0; j < 4; ++j) {
            if ((small_lanes & (1 << j)) == 0) {
                keys[j] = CellKey(positions[j]);
            }
        }
    }
}

struct WeldTables {
    // Small cells: (key << 16) | vertex, 0 = empty.
    std::vector<std::uint64_t> small;
    // Full keys and their vertices, ~0 = empty; set up on the first vertex that needs it.
    std::vector<std::uint64_t> large_keys;
    std::vector<std::uint16_t> large_values;
    bool large_ready = false;
    std::vector<std::uint16_t> remap;
};

// Kept per thread between meshes: fresh tables of this size cost more in page faults than the
// welding itself.
WeldTables& Tables() {
    thread_local WeldTables tables;
    return tables;
}

// Cells beyond the small range, in their own table of full keys.
std::uint16_t WeldLarge(WeldTables& t, std::uint64_t h, std::uint64_t full, std::uint16_t vertex,
                        std::uint64_t size) {
    if (!t.large_ready) {
        t.large_keys.assign(size, ~0ull);
        t.large_values.resize(size);
        t.large_ready = true;
    }
    for (;; h = (h + 1) & (size - 1)) {
        if (t.large_keys[h] == ~0ull) {
            t.large_keys[h] = full;
            t.large_values[h] = vertex;
            return vertex;
        }
        if (t.large_keys[h] == full) {
            return t.large_values[h];
        }
    }
}

template <__m128 (*Position)(const std::uint8_t*, const Positions&)>
void RemapVertices(const Positions& p, std::uint32_t vertices, unsigned bits, WeldTables& t) {
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    std::uint64_t* const table = t.small.data();
    std::uint16_t* const remap = t.remap.data();
    // Keys and home slots are worked out a little ahead of the probes, each home's line fetched
    // as its key is made: the table is larger than the caches closest to the core. The hash
    // must scatter: one that keeps nearby cells in nearby slots piles a grid's cells into
    // runs that take thousands of probes.
    constexpr std::uint32_t Ahead = 24;
    constexpr std::uint32_t Ring = 64;
    std::uint64_t keys[Ring];
    std::uint64_t homes[Ring];
    std::uint32_t next = 0;
    const std::uint8_t* const base = p.data.data() + p.offset;
    const auto place = [&](std::uint32_t v, std::uint64_t key) {
        const std::uint64_t home = ((key & ~LargeMark) * GoldenRatio) >> (64 - bits);
        keys[v % Ring] = key;
        homes[v % Ring] = home;
        __builtin_prefetch(table + home);
    };
    const auto make_keys = [&](std::uint32_t limit) {
        for (; next + 4 <= limit; next += 4) {
            const std::uint8_t* const at = base + std::uint64_t{next} * p.stride;
            const __m128 four[4] = {Position(at, p), Position(at + p.stride, p),
                                    Position(at + 2 * p.stride, p),
                                    Position(at + 3 * p.stride, p)};
            std::uint64_t made[4];
            CellKeys(four, made);
            for (std::uint32_t j = 0; j < 4; ++j) {
                place(next + j, made[j]);
            }
        }
        for (; next < limit; ++next) {
            place(next, CellKey(Position(base + std::uint64_t{next} * p.stride, p)));
        }
    };
    for (std::uint32_t v = 0; v < vertices; ++v) {
        if (v % 4 == 0) {
            make_keys(std::min(vertices, v + Ahead + 4));
        }
        const std::uint64_t key = keys[v % Ring];
        const std::uint64_t home = homes[v % Ring];
        const auto vertex = static_cast<std::uint16_t>(v);
        if (key == 0) {
            remap[v] = vertex;
        } else if ((key & LargeMark) == 0) [[likely]] {
            const std::uint64_t entry = (key << 16) | vertex;
            for (std::uint64_t h = home;; h = (h + 1) & mask) {
                const std::uint64_t held = table[h];
                if (held == 0) {
                    table[h] = entry;
                    remap[v] = vertex;
                    break;
                }
                if ((held >> 16) == key) {
                    remap[v] = static_cast<std::uint16_t>(held);
                    break;
                }
            }
        } else {
            remap[v] = WeldLarge(t, home, key & ~LargeMark, vertex, mask + 1);
        }
    }
}

__m128 FloatsWide(const std::uint8_t* at, const Positions&) {
    return LoadFloatsWide(at);
}
__m128 FloatsNarrow(const std::uint8_t* at, const Positions&) {
    return LoadFloatsNarrow(at);
}
__m128 FloatsOfHalves(const std::uint8_t* at, const Positions&) {
    return HalvesToFloats(LoadHalves(at));
}

// A 16-byte load at the position reads only the vertex's own bytes.
bool WideLoads(const Positions& p) {
    return p.format != 7 && p.stride >= p.offset + 16u;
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
    const std::uint8_t* const base = p.data.data() + p.offset;
    if (p.format == 7) {
        __m128i low = _mm_set1_epi16(0x7FFF);
        __m128i high = _mm_set1_epi16(-0x7FFF);
        for (std::uint32_t v = 0; v < count; ++v) {
            const __m128i keys = HalfKeys(LoadHalves(base + std::uint64_t{v} * p.stride));
            low = _mm_min_epi16(low, keys);
            high = _mm_max_epi16(high, keys);
        }
        Bounds out;
        alignas(16) std::int16_t lows[8];
        alignas(16) std::int16_t highs[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
        _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
        for (int c = 0; c < 3; ++c) {
            out.min[c] = Common::HalfToFloat(HalfOfKey(lows[c]));
            out.max[c] = Common::HalfToFloat(HalfOfKey(highs[c]));
        }
        return out;
    }
    const std::uint32_t stride = p.stride;
    const BoxNode node =
        WideLoads(p) ? BoxOf(count,
                             [base, stride](std::size_t i) {
                                 return LoadFloatsWide(base + std::uint64_t{i} * stride);
                             })
                     : BoxOf(count, [base, stride](std::size_t i) {
                           return LoadFloatsNarrow(base + std::uint64_t{i} * stride);
                       });
    return {{node.min[0], node.min[1], node.min[2]}, {node.max[0], node.max[1], node.max[2]}};
}

bool Weld(const Positions& p, std::span<const std::uint16_t> indices, Welded& out) {
    out.indices.clear();
    out.groups.clear();
    const std::uint32_t vertices = p.VertexCount();
    if (!p.Readable() || vertices > 65536) {
        return false;
    }
    const std::size_t triangles = indices.size() / 3;
    if (triangles > 0 && LargestIndex(indices.first(3 * triangles)) >= vertices) {
        return false;
    }
    WeldTables& t = Tables();
    unsigned bits = 1;
    while ((std::uint64_t{1} << bits) < 2ull * vertices) {
        ++bits;
    }
    t.small.assign(std::size_t{1} << bits, 0);
    t.large_ready = false;
    t.remap.resize(vertices);
    if (p.format == 7) {
        RemapVertices<FloatsOfHalves>(p, vertices, bits, t);
    } else if (WideLoads(p)) {
        RemapVertices<FloatsWide>(p, vertices, bits, t);
    } else {
        RemapVertices<FloatsNarrow>(p, vertices, bits, t);
    }

    std::vector<WeldGroup> groups((indices.size() + 383) / 384 + 1);
    // Every triangle is written and only kept ones advance the length: no branch on whether
    // a triangle collapsed.
    out.indices.resize(indices.size() + 3);
    const std::uint16_t* const remap = t.remap.data();
    const std::uint16_t* in = indices.data();
    std::uint16_t* const welded = out.indices.data();
    std::size_t length = 0;
    for (std::size_t g = 0; g * 128 < triangles; ++g) {
        WeldGroup& group = groups[g];
        group.start = static_cast<std::uint32_t>(length);
        const std::size_t group_end = std::min(triangles, 128 * (g + 1));
        for (std::size_t t0 = 128 * g; t0 < group_end; t0 += 32) {
            const auto count = static_cast<unsigned>(std::min<std::size_t>(group_end - t0, 32));
            // Kept bits come in at the top, so after the run triangle t0 + k sits at bit k.
            std::uint32_t mask = 0;
            for (unsigned k = 0; k < count; ++k, in += 3) {
                const std::uint16_t v0 = remap[in[0]];
                const std::uint16_t v1 = remap[in[1]];
                const std::uint16_t v2 = remap[in[2]];
                welded[length] = v0;
                welded[length + 1] = v1;
                welded[length + 2] = v2;
                const bool keep = (v0 != v1) & (v1 != v2) & (v0 != v2);
                length += 3 * static_cast<std::size_t>(keep);
                mask = (mask >> 1) | (static_cast<std::uint32_t>(keep) << 31);
            }
            group.masks[(t0 % 128) / 32] = mask >> (32 - count);
        }
    }
    groups.back().start = static_cast<std::uint32_t>(length);
    if (8 * length > 7 * indices.size()) {
        out.indices.clear();
        return false;
    }
    out.indices.resize(length);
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

std::uint32_t LargestIndex(std::span<const std::uint16_t> indices) {
    // SSE2 compares signed 16-bit lanes: flipping the top bit keeps the unsigned order.
    const __m128i flip = _mm_set1_epi16(static_cast<std::int16_t>(0x8000));
    __m128i largest = _mm_set1_epi16(static_cast<std::int16_t>(0x8000));
    std::size_t i = 0;
    for (; i + 8 <= indices.size(); i += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices.data() + i));
        largest = _mm_max_epi16(largest, _mm_xor_si128(eight, flip));
    }
    alignas(16) std::uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(largest, flip));
    std::uint32_t result = 0;
    for (const std::uint16_t lane : lanes) {
        result = std::max<std::uint32_t>(result, lane);
    }
    for (; i < indices.size(); ++i) {
        result = std::max<std::uint32_t>(result, indices[i]);
    }
    return result;
}

namespace {

// Leaf j: the box of the positions named by indices [384 j, 384 (j + 1)). One running box in
// index order, as for the bounds; indices past the vertices name nothing.
template <bool Checked, typename Gather>
void BuildLeaves(std::span<const std::uint16_t> indices, std::uint32_t vertices, BoxNode* leaves,
                 std::size_t leaf_count, Gather gather) {
    const std::uint16_t* const in = indices.data();
    for (std::size_t leaf = 0; leaf < leaf_count; ++leaf) {
        const std::size_t begin = 384 * leaf;
        const std::size_t end = std::min(indices.size(), begin + 384);
        RunningBox box;
        std::size_t i = begin;
        if constexpr (!Checked) {
            // Four loads on their way at once, added still in index order. Nearby indices
            // mostly share lines, so one stream in order does better here than four quarters.
            for (; i + 4 <= end; i += 4) {
                const __m128 v0 = gather(in[i]);
                const __m128 v1 = gather(in[i + 1]);
                const __m128 v2 = gather(in[i + 2]);
                const __m128 v3 = gather(in[i + 3]);
                box.Add(v0);
                box.Add(v1);
                box.Add(v2);
                box.Add(v3);
            }
        }
        for (; i < end; ++i) {
            if (!Checked || in[i] < vertices) {
                box.Add(gather(in[i]));
            }
        }
        leaves[leaf] = box.Node();
    }
}

} // namespace

std::vector<BoxNode> BuildBoxTree(const Positions& p, std::span<const std::uint16_t> indices,
                                  const Bounds& bounds) {
    if (!bounds.Finite() || indices.size() * 2 < 770 || !p.Readable()) {
        return {};
    }
    const std::uint32_t vertices = p.VertexCount();
    const std::size_t leaf_count = (indices.size() + 383) / 384;
    thread_local std::vector<BoxNode> leaves;
    leaves.resize(leaf_count);
    const std::uint8_t* const base = p.data.data() + p.offset;
    const std::uint32_t stride = p.stride;
    // Indices past the vertices name nothing; a mesh without any skips the test per index.
    const bool checked = LargestIndex(indices) >= vertices;
    const auto build = [&](auto gather) {
        if (checked) {
            BuildLeaves<true>(indices, vertices, leaves.data(), leaf_count, gather);
        } else {
            BuildLeaves<false>(indices, vertices, leaves.data(), leaf_count, gather);
        }
    };
    if (p.format == 7) {
        // Each half is converted once rather than once per index. Only the first 65,536
        // vertices can be named by 16-bit indices, whatever size the vertex data claims.
        struct alignas(16) Floats {
            float v[4];
        };
        thread_local std::vector<Floats> floats;
        const std::uint32_t named = std::min<std::uint32_t>(vertices, 65536);
        floats.resize(named);
        for (std::uint32_t v = 0; v < named; ++v) {
            _mm_store_ps(floats[v].v, HalvesToFloats(LoadHalves(base + std::uint64_t{v} * stride)));
        }
        const Floats* const table = floats.data();
        build([table](std::uint32_t v) { return _mm_load_ps(table[v].v); });
    } else if (WideLoads(p)) {
        build([base, stride](std::uint32_t v) {
            return LoadFloatsWide(base + std::uint64_t{v} * stride);
        });
    } else {
        build([base, stride](std::uint32_t v) {
            return LoadFloatsNarrow(base + std::uint64_t{v} * stride);
        });
    }
    std::vector<BoxNode> nodes(2 * leaf_count - 1);
    BuildNodes(nodes.data(), leaves.data(), 0, 0, leaf_count);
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
            const float weight = Common::HalfToFloat(Load<std::uint16_t>(skin.data() + at + 2 * k));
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
