#include "graphics/orvane/meshes/mesh_geometry.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <immintrin.h>

#include <fmt/format.h>

#include "common/number_utils.h"
#include "common/unaligned.h"

namespace Orvane::Meshes {

namespace {

using Common::Load;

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

// A 16-byte load at the position reads only the vertex's own bytes.
bool WideLoads(const Positions& p) {
    return p.format != 7 && p.stride >= p.offset + 16u;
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
    // The same box grown from the last position to the first: on a tie the position taken
    // is the new one, which comes earlier in order, and NaN components are still skipped.
    void AddBefore(__m128 position) {
        const __m128 lower = _mm_cmple_ps(position, low);
        const __m128 higher = _mm_cmpge_ps(position, high);
        low = _mm_or_ps(_mm_and_ps(lower, position), _mm_andnot_ps(lower, low));
        high = _mm_or_ps(_mm_and_ps(higher, position), _mm_andnot_ps(higher, high));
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

// Running boxes grown over interleaved parts of one sequence of positions, joined. Minima and
// maxima are those of the whole sequence; only which zero a zero bound is depends on the order,
// as the running box in order keeps the first zero it meets. Each part's box holds the first
// zero of its part and the first zero of the whole is the first of some part, so where the
// zeros the parts hold have one sign, that is the sign. `mixed` marks the axes (bit c) where
// they do not, which only a look at the sequence in order settles (FirstZeros).
struct Joined {
    BoxNode box;
    int mixed;
};

// Inlined, here and in Leaf: called from the AVX2 passes once per leaf, a call into this SSE2 code
// cost them more than the join itself.
inline __attribute__((always_inline)) Joined Join(const RunningBox* parts, int count) {
    const __m128 zero = _mm_setzero_ps();
    __m128 low = parts[0].low;
    __m128 high = parts[0].high;
    for (int i = 1; i < count; ++i) {
        low = _mm_min_ps(parts[i].low, low);
        high = _mm_max_ps(parts[i].high, high);
    }
    if ((_mm_movemask_ps(_mm_or_ps(_mm_cmpeq_ps(low, zero), _mm_cmpeq_ps(high, zero))) & 7) == 0)
        [[likely]] {
        return {RunningBox{low, high}.Node(), 0};
    }
    // Sign bits: some part holds a negative (positive) zero as its minimum (maximum).
    __m128 low_negative = zero;
    __m128 low_positive = zero;
    __m128 high_negative = zero;
    __m128 high_positive = zero;
    for (int i = 0; i < count; ++i) {
        const __m128 low_zero = _mm_cmpeq_ps(parts[i].low, zero);
        const __m128 high_zero = _mm_cmpeq_ps(parts[i].high, zero);
        low_negative = _mm_or_ps(low_negative, _mm_and_ps(low_zero, parts[i].low));
        low_positive = _mm_or_ps(low_positive, _mm_andnot_ps(parts[i].low, low_zero));
        high_negative = _mm_or_ps(high_negative, _mm_and_ps(high_zero, parts[i].high));
        high_positive = _mm_or_ps(high_positive, _mm_andnot_ps(parts[i].high, high_zero));
    }
    const __m128 low_zero = _mm_cmpeq_ps(low, zero);
    const __m128 high_zero = _mm_cmpeq_ps(high, zero);
    const int mixed =
        _mm_movemask_ps(_mm_and_ps(low_zero, _mm_and_ps(low_negative, low_positive))) |
        _mm_movemask_ps(_mm_and_ps(high_zero, _mm_and_ps(high_negative, high_positive)));
    const __m128 sign = _mm_set1_ps(-0.0f);
    RunningBox joined;
    joined.low = _mm_or_ps(_mm_andnot_ps(low_zero, low),
                           _mm_and_ps(low_zero, _mm_and_ps(low_negative, sign)));
    joined.high = _mm_or_ps(_mm_andnot_ps(high_zero, high),
                            _mm_and_ps(high_zero, _mm_and_ps(high_negative, sign)));
    return {joined.Node(), mixed & 7};
}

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

// ---- Welding
//
// Each vertex's cell goes to a slot of a table of 16-bit vertex numbers, at least twice as many
// slots as vertices. Every vertex writes its number into its slot, from the last vertex down,
// so each slot ends up holding the lowest vertex of all that share it. A vertex whose cell is
// that vertex's cell welds to it; one whose slot went to another cell is settled afterwards,
// with all of its cell (SettleRest). Neither pass branches on the data or reads a slot another
// vertex may still be writing, and the table is never cleared: every slot read was written in
// the same round.

constexpr std::uint32_t HashLow = 0x9E3779B1u;
constexpr std::uint32_t HashHigh = 0x85EBCA6Bu;
constexpr std::uint16_t Unsettled = 0xFFFF;

// The slot of a small cell key: a multiplicative hash of its two 32-bit halves. The vector
// form below computes the same.
inline std::uint32_t SlotOf(std::uint64_t key, unsigned bits) {
    const std::uint32_t h = static_cast<std::uint32_t>(key) * HashLow +
                            static_cast<std::uint32_t>(key >> 32) * HashHigh;
    return h >> (32 - bits);
}

struct WeldScratch {
    std::vector<std::uint32_t> slots;
    // (small cell key << 16) | vertex; the key part is 0 for a cell that is not small.
    std::vector<std::uint64_t> entries;
    std::vector<std::uint16_t> table;
    std::vector<std::uint16_t> remap;
    // Vertices whose cells are not small, the unsettled ones, and the exact table.
    std::vector<std::uint16_t> others;
    std::vector<std::uint16_t> rest;
    std::vector<std::uint64_t> rest_keys;
    std::vector<std::uint32_t> rest_slots;
    std::vector<std::uint64_t> keys;
    std::vector<std::uint16_t> firsts;
    // The welded list as the triangle pass writes it, with room for its 8-byte stores.
    std::vector<std::uint16_t> list;
    std::vector<BoxNode> leaves;
    struct alignas(16) Floats {
        float v[4];
    };
    std::vector<Floats> floats;
};

// Kept per thread between meshes: fresh arrays of this size cost more in page faults than the
// work itself. They only grow, so nothing is cleared or zeroed again.
WeldScratch& Scratch() {
    thread_local WeldScratch scratch;
    return scratch;
}

template <typename T>
T* Room(std::vector<T>& v, std::size_t n) {
    if (v.size() < n) {
        v.resize(n);
    }
    return v.data();
}

struct Placing {
    std::uint32_t* slots;
    std::uint64_t* entries;
    std::uint16_t* table;
    unsigned bits;
    std::vector<std::uint16_t>* others;
};

// One vertex's slot and entry, from CellKey's key; cells that are not small share the spare
// slot past the table's end and are settled in the exact table.
inline __attribute__((always_inline)) void Place(const Placing& w, std::uint32_t v,
                                                 std::uint64_t key) {
    std::uint32_t slot = 1u << w.bits;
    if (key != 0 && (key & LargeMark) == 0) [[likely]] {
        slot = SlotOf(key, w.bits);
        w.entries[v] = (key << 16) | v;
    } else {
        w.entries[v] = v;
        w.others->push_back(static_cast<std::uint16_t>(v));
    }
    w.slots[v] = slot;
    w.table[slot] = static_cast<std::uint16_t>(v);
}

// Position loads of the welding and box passes.
enum class Fetch { Wide, Narrow, Halves };

template <Fetch L>
inline __attribute__((always_inline)) __m128 PositionAt(const std::uint8_t* at) {
    if constexpr (L == Fetch::Wide) {
        return LoadFloatsWide(at);
    } else if constexpr (L == Fetch::Narrow) {
        return LoadFloatsNarrow(at);
    } else {
        return HalvesToFloats(LoadHalves(at));
    }
}

// Vertices whose 16-byte load at the position stays within the vertex data.
std::uint32_t WideCount(const Positions& p, std::uint32_t vertices) {
    if (p.format == 7 || p.data.size() < p.offset + 16u) {
        return 0;
    }
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(vertices, (p.data.size() - p.offset - 16) / p.stride + 1));
}

// Running boxes of the positions, grown while the vertices are placed from the top down: the
// vertices met one by one, then four interleaved parts of the rest.
struct VertexBoxes {
    RunningBox part[5];
};

// Vertices [from, to) from the top down, one at a time.
template <Fetch L>
void PlaceEach(const Positions& p, std::uint32_t from, std::uint32_t to, const Placing& w,
               VertexBoxes* boxes) {
    const std::uint8_t* const base = p.data.data() + p.offset;
    for (std::uint32_t v = to; v-- > from;) {
        const __m128 position = PositionAt<L>(base + std::uint64_t{v} * p.stride);
        if (boxes != nullptr) {
            boxes->part[0].AddBefore(position);
        }
        Place(w, v, CellKey(position));
    }
}

// Vertices [0, count), count a multiple of four, four at a time from the top down.
template <Fetch L>
void PlaceFours(const Positions& p, std::uint32_t count, const Placing& w, VertexBoxes* boxes) {
    const std::uint8_t* const base = p.data.data() + p.offset;
    const std::uint32_t stride = p.stride;
    for (std::uint32_t v = count; v > 0;) {
        v -= 4;
        const std::uint8_t* const at = base + std::uint64_t{v} * stride;
        const __m128 four[4] = {PositionAt<L>(at), PositionAt<L>(at + stride),
                                PositionAt<L>(at + 2 * stride), PositionAt<L>(at + 3 * stride)};
        if (boxes != nullptr) {
            for (int j = 0; j < 4; ++j) {
                boxes->part[1 + j].AddBefore(four[j]);
            }
        }
        std::uint64_t keys[4];
        CellKeys(four, keys);
        for (std::uint32_t j = 4; j-- > 0;) {
            Place(w, v + j, keys[j]);
        }
    }
}

// The box of a pair of positions grown from the last to the first, as RunningBox::AddBefore.
__attribute__((target("avx2"), always_inline)) inline void AddPairBefore(__m256& low, __m256& high,
                                                                         __m256 pair) {
    low = _mm256_blendv_ps(low, pair, _mm256_cmp_ps(pair, low, _CMP_LE_OQ));
    high = _mm256_blendv_ps(high, pair, _mm256_cmp_ps(pair, high, _CMP_GE_OQ));
}

// Four vertices of which some cell is not small, from the top down.
__attribute__((noinline)) void PlaceFourAlone(const Placing& w, std::uint32_t v,
                                              const std::uint8_t* at, std::uint64_t stride) {
    for (std::uint32_t j = 4; j-- > 0;) {
        Place(w, v + j, CellKey(LoadFloatsWide(at + j * stride)));
    }
}

// PlaceFours for 32-bit floats with 16-byte loads, two vertices to a 256-bit register: keys,
// slots and entries of four vertices in vector registers, and only the table stores one by one.
__attribute__((target("avx2"))) void PlaceFoursAvx2(const Positions& p, std::uint32_t count,
                                                    const Placing& w, VertexBoxes& boxes) {
    const std::uint8_t* const base = p.data.data() + p.offset;
    const std::uint64_t stride = p.stride;
    std::uint32_t* const slots = w.slots;
    std::uint64_t* const entries = w.entries;
    std::uint16_t* const table = w.table;
    const __m256 four = _mm256_set1_ps(4.0f);
    const __m256 limit = _mm256_set1_ps(32767.0f);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256i low48 = _mm256_set1_epi64x(0xFFFFFFFFFFFFll);
    const __m256i flip = _mm256_set1_epi64x(static_cast<std::int64_t>(SmallFlip));
    const __m256i multipliers =
        _mm256_set1_epi64x(static_cast<std::int64_t>((std::uint64_t{HashHigh} << 32) | HashLow));
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(32 - w.bits));
    const __m256 inf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    __m256 low_a = inf;
    __m256 low_b = inf;
    __m256 high_a = _mm256_sub_ps(_mm256_setzero_ps(), inf);
    __m256 high_b = high_a;
    __m256i ids = _mm256_setr_epi64x(0, 1, 2, 3);
    ids = _mm256_add_epi64(ids, _mm256_set1_epi64x(static_cast<std::int64_t>(count) - 4));
    const __m256i step = _mm256_set1_epi64x(4);
    for (std::uint32_t v = count; v > 0;) {
        v -= 4;
        const std::uint8_t* const at = base + v * stride;
        // Vertices v and v + 2 in one register, v + 1 and v + 3 in the other, so that the
        // in-lane pack below leaves the four keys in order.
        const __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(LoadFloatsWide(at)),
                                              LoadFloatsWide(at + 2 * stride), 1);
        const __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(LoadFloatsWide(at + stride)),
                                              LoadFloatsWide(at + 3 * stride), 1);
        AddPairBefore(low_a, high_a, a);
        AddPairBefore(low_b, high_b, b);
        // floor(4 x) is exact, and a small cell is one within +-32767 on every axis; NaN is
        // outside by failing the comparison.
        const __m256 qa = _mm256_floor_ps(_mm256_mul_ps(a, four));
        const __m256 qb = _mm256_floor_ps(_mm256_mul_ps(b, four));
        const __m256 small =
            _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(qa, magnitude), limit, _CMP_LE_OQ),
                          _mm256_cmp_ps(_mm256_and_ps(qb, magnitude), limit, _CMP_LE_OQ));
        const __m256i keys = _mm256_xor_si256(
            _mm256_and_si256(_mm256_packs_epi32(_mm256_cvttps_epi32(qa), _mm256_cvttps_epi32(qb)),
                             low48),
            flip);
        if ((_mm256_movemask_ps(small) & 0x77) != 0x77) [[unlikely]] {
            PlaceFourAlone(w, v, at, stride);
            ids = _mm256_sub_epi64(ids, step);
            continue;
        }
        const __m256i products = _mm256_mullo_epi32(keys, multipliers);
        const __m256i hashes =
            _mm256_add_epi32(products, _mm256_shuffle_epi32(products, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m256i four_slots =
            _mm256_permutevar8x32_epi32(_mm256_srl_epi32(hashes, shift), evens);
        const __m128i slot_lanes = _mm256_castsi256_si128(four_slots);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slots + v), slot_lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(entries + v),
                            _mm256_or_si256(_mm256_slli_epi64(keys, 16), ids));
        ids = _mm256_sub_epi64(ids, step);
        // The slots come out through registers: loading them back from the store just made
        // waits on it.
        const auto low_pair = static_cast<std::uint64_t>(_mm_cvtsi128_si64(slot_lanes));
        const auto high_pair = static_cast<std::uint64_t>(_mm_extract_epi64(slot_lanes, 1));
        table[high_pair >> 32] = static_cast<std::uint16_t>(v + 3);
        table[static_cast<std::uint32_t>(high_pair)] = static_cast<std::uint16_t>(v + 2);
        table[low_pair >> 32] = static_cast<std::uint16_t>(v + 1);
        table[static_cast<std::uint32_t>(low_pair)] = static_cast<std::uint16_t>(v);
    }
    {
        const __m256 lows[2] = {low_a, low_b};
        const __m256 highs[2] = {high_a, high_b};
        for (int k = 0; k < 2; ++k) {
            boxes.part[1 + 2 * k].low = _mm256_castps256_ps128(lows[k]);
            boxes.part[1 + 2 * k].high = _mm256_castps256_ps128(highs[k]);
            boxes.part[2 + 2 * k].low = _mm256_extractf128_ps(lows[k], 1);
            boxes.part[2 + 2 * k].high = _mm256_extractf128_ps(highs[k], 1);
        }
    }
}

bool Avx2Allowed();

// Every vertex's slot and entry and the table filled; for 32-bit floats also `boxes`.
void PlaceVertices(const Positions& p, std::uint32_t vertices, const Placing& w,
                   VertexBoxes* boxes) {
    if (p.format == 7) {
        const std::uint32_t fours = vertices / 4 * 4;
        PlaceEach<Fetch::Halves>(p, fours, vertices, w, nullptr);
        PlaceFours<Fetch::Halves>(p, fours, w, nullptr);
        return;
    }
    // The top vertices, whose 16-byte loads could reach past the data, go first and one by
    // one; the rest four at a time.
    const std::uint32_t fours = WideCount(p, vertices) / 4 * 4;
    PlaceEach<Fetch::Narrow>(p, fours, vertices, w, boxes);
    if (Avx2Allowed()) {
        VertexBoxes unused;
        PlaceFoursAvx2(p, fours, w, boxes != nullptr ? *boxes : unused);
    } else {
        PlaceFours<Fetch::Wide>(p, fours, w, boxes);
    }
}

// Each vertex meets the lowest vertex of its slot: the same cell welds, another cell leaves
// the vertex unsettled.
void Resolve(const Placing& w, std::uint16_t* remap, std::uint32_t vertices) {
    const std::uint32_t* const slots = w.slots;
    const std::uint64_t* const entries = w.entries;
    const std::uint16_t* const table = w.table;
    const auto one = [&](std::uint32_t v) {
        const std::uint16_t first = table[slots[v]];
        remap[v] = ((entries[first] ^ entries[v]) >> 16) == 0 ? first : Unsettled;
    };
    std::uint32_t v = 0;
    for (; v + 4 <= vertices; v += 4) {
        one(v);
        one(v + 1);
        one(v + 2);
        one(v + 3);
    }
    for (; v < vertices; ++v) {
        one(v);
    }
}

// Unsettled vertices, in order, into `rest`: every vertex of a cell that lost its slot, and
// those whose cells are not small. (The last of 65,536 vertices, welded to itself, reads as
// unsettled too; it is settled again as itself.) Returns their count.
std::uint32_t GatherUnsettled(const std::uint16_t* remap, std::uint32_t vertices,
                              std::uint16_t* rest) {
    std::uint32_t count = 0;
    const __m128i unsettled = _mm_set1_epi16(static_cast<std::int16_t>(Unsettled));
    std::uint32_t v = 0;
    for (; v + 8 <= vertices; v += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(remap + v));
        auto bits = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi16(eight, unsettled)) & 0x5555);
        while (bits != 0) {
            rest[count++] = static_cast<std::uint16_t>(v + std::countr_zero(bits) / 2);
            bits &= bits - 1;
        }
    }
    for (; v < vertices; ++v) {
        if (remap[v] == Unsettled) {
            rest[count++] = static_cast<std::uint16_t>(v);
        }
    }
    return count;
}

// The exact table's hash: unrelated to the slots, so keys that shared both slots do not crowd
// one run of it.
constexpr std::uint64_t ExactHash = 0xD6E8FEB86659FD93ull;

// A second slot for small keys, independent of SlotOf.
inline std::uint32_t SecondSlotOf(std::uint64_t key, unsigned bits) {
    return static_cast<std::uint32_t>((key * GoldenRatio) >> (64 - bits));
}

// The unsettled vertices: each of their cells is unsettled as a whole, so the first vertex of
// the cell is among them. Small cells get a second round in the same table with another slot
// (every slot read is written again by the vertices of this round), and what is left goes
// through an exact open-addressing table of full keys.
void SettleRest(const Positions& p, const Placing& w, std::uint16_t* remap, std::uint32_t vertices,
                WeldScratch& s) {
    std::uint16_t* const rest = Room(s.rest, vertices);
    const std::uint32_t count = GatherUnsettled(remap, vertices, rest);
    if (count == 0) {
        return;
    }
    // The second round works on the list: its keys and slots side by side, and the table
    // holding positions in the list, so that no step waits on a load through another.
    std::uint64_t* const cells = Room(s.rest_keys, count);
    std::uint32_t* const second = Room(s.rest_slots, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        cells[i] = w.entries[rest[i]] >> 16;
        second[i] = cells[i] != 0 ? SecondSlotOf(cells[i], w.bits) : 1u << w.bits;
    }
    for (std::uint32_t i = count; i-- > 0;) {
        w.table[second[i]] = static_cast<std::uint16_t>(i);
    }
    // What is left goes over the slots already read.
    std::uint32_t left = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t first = w.table[second[i]];
        if (cells[first] == cells[i] && cells[i] != 0) [[likely]] {
            remap[rest[i]] = rest[first];
        } else {
            second[left++] = rest[i];
        }
    }
    if (left == 0) {
        return;
    }
    unsigned bits = 1;
    while ((std::size_t{1} << bits) < 2ull * left) {
        ++bits;
    }
    const std::size_t size = std::size_t{1} << bits;
    std::uint64_t* const keys = Room(s.keys, size);
    std::uint16_t* const firsts = Room(s.firsts, size);
    std::fill(keys, keys + size, 0);
    const std::uint8_t* const base = p.data.data() + p.offset;
    for (std::uint32_t i = 0; i < left; ++i) {
        const auto v = static_cast<std::uint16_t>(second[i]);
        std::uint64_t key = w.entries[v] >> 16;
        if (key == 0) {
            const std::uint8_t* const at = base + std::uint64_t{v} * p.stride;
            key = CellKey(p.format == 7 ? PositionAt<Fetch::Halves>(at)
                                        : PositionAt<Fetch::Narrow>(at));
            if (key == 0) {
                remap[v] = v; // outside the welding range
                continue;
            }
        }
        for (std::size_t h = (key * ExactHash) >> (64 - bits);; h = (h + 1) & (size - 1)) {
            if (keys[h] == 0) {
                keys[h] = key;
                firsts[h] = v;
                remap[v] = v;
                break;
            }
            if (keys[h] == key) {
                remap[v] = firsts[h];
                break;
            }
        }
    }
}

// The remap of every vertex to the first vertex of its cell; for 32-bit floats also the running
// boxes of all positions when `boxes` is given.
const std::uint16_t* RemapVertices(const Positions& p, std::uint32_t vertices, WeldScratch& s,
                                   VertexBoxes* boxes) {
    unsigned bits = 1;
    while ((std::uint64_t{1} << bits) < 2ull * vertices) {
        ++bits;
    }
    s.others.clear();
    const Placing w{Room(s.slots, vertices), Room(s.entries, vertices),
                    Room(s.table, (std::size_t{1} << bits) + 1), bits, &s.others};
    s.remap.resize(vertices);
    std::uint16_t* const remap = s.remap.data();
    PlaceVertices(p, vertices, w, boxes);
    Resolve(w, remap, vertices);
    for (const std::uint16_t v : s.others) {
        remap[v] = Unsettled;
    }
    SettleRest(p, w, remap, vertices, s);
    return remap;
}

// ---- Triangles: the welded list and the box tree's leaves
//
// Leaf j is the box of indices [384 j, 384 (j + 1)), which are the triangles of welding group j,
// so one pass over the triangles makes both. Boxes grow in several running boxes at once and are
// joined (Join).

// The axes in `mixed` of a box joined from parts: a zero bound takes the sign of the first zero
// among positions at(0), at(1), ...
template <typename At>
void FirstZeros(BoxNode& box, int mixed, std::size_t count, At at) {
    for (int c = 0; c < 3; ++c) {
        if ((mixed & (1 << c)) == 0) {
            continue;
        }
        for (std::size_t i = 0; i < count; ++i) {
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, at(i));
            if (lanes[c] == 0.0f) {
                if (box.min[c] == 0.0f) {
                    box.min[c] = lanes[c];
                }
                if (box.max[c] == 0.0f) {
                    box.max[c] = lanes[c];
                }
                break;
            }
        }
    }
}

struct Gather {
    const std::uint8_t* base; // the first vertex's position
    std::uint64_t stride;
};

template <Fetch L, unsigned Stride = 0>
inline __attribute__((always_inline)) __m128 PositionOf(const Gather& g, std::uint32_t v) {
    return PositionAt<L>(g.base + v * (Stride != 0 ? Stride : g.stride));
}

// Every triangle is written and only kept ones advance the length. Most triangles are kept,
// and a branch on that lets the next triangle's stores go ahead on the guess, where a length
// computed from the comparison makes them wait for it. Returns 1 for a kept triangle.
inline __attribute__((always_inline)) std::uint32_t
WeldTriangle(const std::uint16_t* remap, std::uint16_t* out, std::size_t& length, std::uint32_t i0,
             std::uint32_t i1, std::uint32_t i2) {
    const std::uint16_t v0 = remap[i0];
    const std::uint16_t v1 = remap[i1];
    const std::uint16_t v2 = remap[i2];
    out[length] = v0;
    out[length + 1] = v1;
    out[length + 2] = v2;
    if ((v0 != v1) & (v1 != v2) & (v0 != v2)) [[likely]] {
        length += 3;
        return 1;
    }
    return 0;
}

struct TriangleJob {
    const std::uint16_t* indices;
    std::size_t count;          // indices
    const std::uint16_t* remap; // null: no welding
    std::uint16_t* out;
    WeldGroup* groups;
    BoxNode* leaves; // null: no box tree
    Gather gather;
};

// A leaf joined from its parts; where the parts disagree on a zero bound's sign, the leaf's
// positions in order settle it.
template <Fetch L>
inline __attribute__((always_inline)) BoxNode Leaf(const RunningBox* parts, int count,
                                                   const Gather& g, const std::uint16_t* in,
                                                   std::size_t indices) {
    Joined joined = Join(parts, count);
    if (joined.mixed != 0) [[unlikely]] {
        FirstZeros(joined.box, joined.mixed, indices,
                   [&](std::size_t i) { return PositionOf<L>(g, in[i]); });
    }
    return joined.box;
}

// Box-tree leaves alone, indices all below the vertex count: one running box per corner.
template <Fetch L>
void BoxLeaves(const TriangleJob& j) {
    for (std::size_t leaf = 0; leaf * 384 < j.count; ++leaf) {
        const std::uint16_t* const in = j.indices + 384 * leaf;
        const std::size_t count = std::min<std::size_t>(384, j.count - 384 * leaf);
        RunningBox corners[3];
        std::size_t i = 0;
        for (; i + 3 <= count; i += 3) {
            corners[0].Add(PositionOf<L>(j.gather, in[i]));
            corners[1].Add(PositionOf<L>(j.gather, in[i + 1]));
            corners[2].Add(PositionOf<L>(j.gather, in[i + 2]));
        }
        for (; i < count; ++i) {
            corners[0].Add(PositionOf<L>(j.gather, in[i]));
        }
        j.leaves[leaf] = Leaf<L>(corners, 3, j.gather, in, count);
    }
}

// The welded list and its groups, and with Box the leaves in the same pass (the index count is
// a multiple of 3 then).
template <Fetch L, bool Box>
std::size_t WeldTriangles(const TriangleJob& j) {
    const std::size_t triangles = j.count / 3;
    const std::uint16_t* in = j.indices;
    std::size_t length = 0;
    for (std::size_t g = 0; g * 128 < triangles; ++g) {
        WeldGroup& group = j.groups[g];
        group.start = static_cast<std::uint32_t>(length);
        const std::size_t group_end = std::min(triangles, 128 * (g + 1));
        RunningBox corners[3];
        for (std::size_t t0 = 128 * g; t0 < group_end; t0 += 32) {
            const auto count = static_cast<unsigned>(std::min<std::size_t>(group_end - t0, 32));
            // Kept bits come in at the top, so after the run triangle t0 + k sits at bit k.
            std::uint32_t mask = 0;
            for (unsigned k = 0; k < count; ++k, in += 3) {
                const std::uint32_t i0 = in[0];
                const std::uint32_t i1 = in[1];
                const std::uint32_t i2 = in[2];
                if constexpr (Box) {
                    corners[0].Add(PositionOf<L>(j.gather, i0));
                    corners[1].Add(PositionOf<L>(j.gather, i1));
                    corners[2].Add(PositionOf<L>(j.gather, i2));
                }
                mask = (mask >> 1) | (WeldTriangle(j.remap, j.out, length, i0, i1, i2) << 31);
            }
            group.masks[(t0 % 128) / 32] = mask >> (32 - count);
        }
        if constexpr (Box) {
            j.leaves[g] =
                Leaf<L>(corners, 3, j.gather, j.indices + 384 * g, 3 * (group_end - 128 * g));
        }
    }
    return length;
}

// Two positions in one 256-bit register.
template <Fetch L, unsigned Stride = 0>
__attribute__((target("avx2"), always_inline)) inline __m256
PositionPair(const Gather& g, std::uint32_t a, std::uint32_t b) {
    // Parenthesised: clang's intrinsic is a macro, and the template's comma would split it.
    return _mm256_insertf128_ps(_mm256_castps128_ps256((PositionOf<L, Stride>(g, a))),
                                (PositionOf<L, Stride>(g, b)), 1);
}

// Three running boxes of pairs: six parts.
struct PairBoxes {
    __m256 low[3];
    __m256 high[3];
};

__attribute__((target("avx2"), always_inline)) inline void StartPairs(PairBoxes& b) {
    const __m256 inf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    for (int c = 0; c < 3; ++c) {
        b.low[c] = inf;
        b.high[c] = _mm256_sub_ps(_mm256_setzero_ps(), inf);
    }
}

__attribute__((target("avx2"), always_inline)) inline void AddPair(PairBoxes& b, int c,
                                                                   __m256 pair) {
    b.low[c] = _mm256_min_ps(pair, b.low[c]);
    b.high[c] = _mm256_max_ps(pair, b.high[c]);
}

template <Fetch L>
__attribute__((target("avx2"))) BoxNode PairsLeaf(const PairBoxes& b, const Gather& g,
                                                  const std::uint16_t* in, std::size_t indices) {
    RunningBox parts[6];
    for (int c = 0; c < 3; ++c) {
        parts[2 * c].low = _mm256_castps256_ps128(b.low[c]);
        parts[2 * c].high = _mm256_castps256_ps128(b.high[c]);
        parts[2 * c + 1].low = _mm256_extractf128_ps(b.low[c], 1);
        parts[2 * c + 1].high = _mm256_extractf128_ps(b.high[c], 1);
    }
    return Leaf<L>(parts, 6, g, in, indices);
}

template <Fetch L, unsigned Stride>
__attribute__((target("avx2"))) void BoxLeavesAvx2(const TriangleJob& j) {
    for (std::size_t leaf = 0; leaf * 384 < j.count; ++leaf) {
        const std::uint16_t* const in = j.indices + 384 * leaf;
        const std::size_t count = std::min<std::size_t>(384, j.count - 384 * leaf);
        PairBoxes boxes;
        StartPairs(boxes);
        std::size_t i = 0;
        for (; i + 6 <= count; i += 6) {
            AddPair(boxes, 0, PositionPair<L, Stride>(j.gather, in[i], in[i + 3]));
            AddPair(boxes, 1, PositionPair<L, Stride>(j.gather, in[i + 1], in[i + 4]));
            AddPair(boxes, 2, PositionPair<L, Stride>(j.gather, in[i + 2], in[i + 5]));
        }
        for (; i < count; ++i) {
            AddPair(boxes, 0, PositionPair<L, Stride>(j.gather, in[i], in[i]));
        }
        j.leaves[leaf] = PairsLeaf<L>(boxes, j.gather, in, count);
    }
}

// One corner of two triangles: the positions of vertices a and b into the corner's pair box.
// Both indices come doubled, which an address mode scales by 8 for a 16-byte stride and which is
// also the byte offset of a 16-bit entry; their welded indices go to lane c of the two results.
template <Fetch L, unsigned Stride>
__attribute__((target("avx2"), always_inline)) inline void
Corner(PairBoxes& boxes, int c, const Gather& gather, const std::uint8_t* remap, std::size_t a2,
       std::size_t b2, std::uint64_t& a, std::uint64_t& b) {
    __m256 pair;
    if constexpr (Stride == 16) {
        // Kept as one doubled register: the compiler would otherwise shift a copy by 4 for
        // each position.
        asm("" : "+r"(a2), "+r"(b2));
        const auto* const base = reinterpret_cast<const double*>(gather.base);
        pair = _mm256_insertf128_ps(
            _mm256_castps128_ps256(PositionAt<L>(reinterpret_cast<const std::uint8_t*>(base + a2))),
            PositionAt<L>(reinterpret_cast<const std::uint8_t*>(base + b2)), 1);
    } else {
        pair = PositionPair<L, Stride>(gather, static_cast<std::uint32_t>(a2 / 2),
                                       static_cast<std::uint32_t>(b2 / 2));
    }
    AddPair(boxes, c, pair);
    std::uint16_t welded_a;
    std::uint16_t welded_b;
    std::memcpy(&welded_a, remap + a2, 2);
    std::memcpy(&welded_b, remap + b2, 2);
    a |= std::uint64_t{welded_a} << (16 * c);
    b |= std::uint64_t{welded_b} << (16 * c);
}

// WeldTriangles with the leaves, two triangles at a time: each corner's pair of positions in one
// register, and the six welded indices in one vector, where one comparison with the indices turned
// once around each triangle finds every collapse. Stride is the position stride when fixed (16 for
// tables of converted halves and the commonest vertex layout), 0 when read from the job.
template <Fetch L, unsigned Stride>
__attribute__((target("avx2"))) std::size_t WeldAndBoxAvx2(const TriangleJob& j) {
    const std::size_t triangles = j.count / 3;
    const std::uint16_t* in = j.indices;
    const auto* const remap = reinterpret_cast<const std::uint8_t*>(j.remap);
    std::uint16_t* const out = j.out;
    const Gather gather = j.gather;
    // 16-bit lanes (0 1 2 _ 4 5 6 _) to (1 2 0 _ 5 6 4 _), and the lanes of the triangles.
    const __m128i turn = _mm_setr_epi8(2, 3, 4, 5, 0, 1, 6, 7, 10, 11, 12, 13, 8, 9, 14, 15);
    const __m128i corners = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    std::size_t length = 0;
    for (std::size_t g = 0; g * 128 < triangles; ++g) {
        WeldGroup& group = j.groups[g];
        group.start = static_cast<std::uint32_t>(length);
        const std::size_t group_end = std::min(triangles, 128 * (g + 1));
        PairBoxes boxes;
        StartPairs(boxes);
        for (std::size_t t0 = 128 * g; t0 < group_end; t0 += 32) {
            const auto count = static_cast<unsigned>(std::min<std::size_t>(group_end - t0, 32));
            const unsigned pairs = count / 2;
            // Two kept bits come in at the top per pair, so after the run triangle t0 + k
            // sits at bit k.
            std::uint32_t mask = 0;
            for (const std::uint16_t* const end = in + 6 * pairs; in != end; in += 6) {
                // The welded indices of triangles a and b, three 16-bit lanes each.
                std::uint64_t a = 0;
                std::uint64_t b = 0;
                Corner<L, Stride>(boxes, 0, gather, remap, 2 * std::size_t{in[0]},
                                  2 * std::size_t{in[3]}, a, b);
                Corner<L, Stride>(boxes, 1, gather, remap, 2 * std::size_t{in[1]},
                                  2 * std::size_t{in[4]}, a, b);
                Corner<L, Stride>(boxes, 2, gather, remap, 2 * std::size_t{in[2]},
                                  2 * std::size_t{in[5]}, a, b);
                // A triangle is kept when none of its lanes met its neighbour: bit 0 for a,
                // bit 1 for b.
                const __m128i welded = _mm_insert_epi64(
                    _mm_cvtsi64_si128(static_cast<long long>(a)), static_cast<long long>(b), 1);
                const __m128i same = _mm_cmpeq_epi16(welded, _mm_shuffle_epi8(welded, turn));
                const auto kept = static_cast<std::uint32_t>(_mm_movemask_pd(_mm_castsi128_pd(
                    _mm_cmpeq_epi64(_mm_and_si128(same, corners), _mm_setzero_si128()))));
                // Both are written; only kept ones advance the length. Most pairs keep both,
                // and a branch on that lets the next pair's stores go ahead on the guess: with
                // the length computed from the comparison they wait for it.
                std::memcpy(out + length, &a, 8);
                if (kept == 3) [[likely]] {
                    std::memcpy(out + length + 3, &b, 8);
                    length += 6;
                } else {
                    const std::size_t first = 3 * std::size_t{kept & 1};
                    std::memcpy(out + length + first, &b, 8);
                    length += first + 3 * std::size_t{kept >> 1};
                }
                mask = (mask >> 2) | (kept << 30);
            }
            mask = pairs != 0 ? mask >> (32 - 2 * pairs) : 0;
            if (count % 2 != 0) {
                const std::uint32_t a0 = in[0];
                const std::uint32_t a1 = in[1];
                const std::uint32_t a2 = in[2];
                AddPair(boxes, 0, PositionPair<L, Stride>(gather, a0, a0));
                AddPair(boxes, 1, PositionPair<L, Stride>(gather, a1, a1));
                AddPair(boxes, 2, PositionPair<L, Stride>(gather, a2, a2));
                mask |= WeldTriangle(j.remap, out, length, a0, a1, a2) << (count - 1);
                in += 3;
            }
            group.masks[(t0 % 128) / 32] = mask;
        }
        j.leaves[g] = PairsLeaf<L>(boxes, gather, j.indices + 384 * g, 3 * (group_end - 128 * g));
    }
    return length;
}

template <Fetch L>
std::size_t RunTriangles(const TriangleJob& j) {
    const bool avx2 = Avx2Allowed();
    const bool sixteen = j.gather.stride == 16;
    if (j.remap == nullptr) {
        if (!avx2) {
            BoxLeaves<L>(j);
        } else if (sixteen) {
            BoxLeavesAvx2<L, 16>(j);
        } else {
            BoxLeavesAvx2<L, 0>(j);
        }
        return 0;
    }
    if (j.leaves == nullptr) {
        return WeldTriangles<L, false>(j);
    }
    if (!avx2) {
        return WeldTriangles<L, true>(j);
    }
    return sixteen ? WeldAndBoxAvx2<L, 16>(j) : WeldAndBoxAvx2<L, 0>(j);
}

// Triangles of a mesh whose indices are all below the vertex count.
std::size_t RunTriangles(const TriangleJob& j, Fetch load) {
    switch (load) {
    case Fetch::Wide:
        return RunTriangles<Fetch::Wide>(j);
    case Fetch::Narrow:
        return RunTriangles<Fetch::Narrow>(j);
    case Fetch::Halves:
        break;
    }
    return 0;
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

namespace {

// The largest of the lanes of a vector search and of the indices it left.
std::uint32_t LargestOf(std::span<const std::uint16_t> lanes, std::span<const std::uint16_t> left) {
    std::uint32_t result = 0;
    for (const std::uint16_t lane : lanes) {
        result = std::max<std::uint32_t>(result, lane);
    }
    for (const std::uint16_t index : left) {
        result = std::max<std::uint32_t>(result, index);
    }
    return result;
}

std::uint32_t LargestIndexSse2(std::span<const std::uint16_t> indices) {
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
    return LargestOf(lanes, indices.subspan(i));
}

__attribute__((target("avx2"))) std::uint32_t
LargestIndexAvx2(std::span<const std::uint16_t> indices) {
    __m256i largest = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 16 <= indices.size(); i += 16) {
        largest = _mm256_max_epu16(
            largest, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices.data() + i)));
    }
    alignas(32) std::uint16_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), largest);
    return LargestOf(lanes, indices.subspan(i));
}

std::atomic<bool> avx2_allowed{true};

bool Avx2Allowed() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && avx2_allowed.load(std::memory_order_relaxed);
}

// Leaf j: the box of the positions named by indices [384 j, 384 (j + 1)). One running box in
// index order, as for the bounds; indices past the vertices name nothing.
void CheckedLeaves(const Positions& p, std::span<const std::uint16_t> indices,
                   std::uint32_t vertices, BoxNode* leaves) {
    const std::uint8_t* const base = p.data.data() + p.offset;
    const std::uint16_t* const in = indices.data();
    for (std::size_t leaf = 0; leaf * 384 < indices.size(); ++leaf) {
        const std::size_t end = std::min(indices.size(), 384 * leaf + 384);
        RunningBox box;
        for (std::size_t i = 384 * leaf; i < end; ++i) {
            if (in[i] < vertices) {
                const std::uint8_t* const at = base + std::uint64_t{in[i]} * p.stride;
                box.Add(p.format == 7 ? PositionAt<Fetch::Halves>(at)
                                      : PositionAt<Fetch::Narrow>(at));
            }
        }
        leaves[leaf] = box.Node();
    }
}

// Where the box passes read positions from: the vertices themselves, or for halves a table of
// them converted once (only the first 65,536 vertices can be named by 16-bit indices, whatever
// size the vertex data claims).
Gather TreeGather(const Positions& p, std::uint32_t vertices, WeldScratch& s, Fetch& load) {
    const std::uint8_t* const base = p.data.data() + p.offset;
    if (p.format != 7) {
        load = p.stride >= p.offset + 16u ? Fetch::Wide : Fetch::Narrow;
        return {base, p.stride};
    }
    const std::uint32_t named = std::min<std::uint32_t>(vertices, 65536);
    WeldScratch::Floats* const floats = Room(s.floats, named);
    for (std::uint32_t v = 0; v < named; ++v) {
        _mm_store_ps(floats[v].v, PositionAt<Fetch::Halves>(base + std::uint64_t{v} * p.stride));
    }
    load = Fetch::Wide;
    return {reinterpret_cast<const std::uint8_t*>(floats), sizeof(WeldScratch::Floats)};
}

std::vector<BoxNode> Nodes(const BoxNode* leaves, std::size_t leaf_count) {
    std::vector<BoxNode> nodes(2 * leaf_count - 1);
    BuildNodes(nodes.data(), leaves, 0, 0, leaf_count);
    return nodes;
}

bool TreeWanted(const Positions& p, std::span<const std::uint16_t> indices, const Bounds& bounds) {
    return bounds.Finite() && indices.size() * 2 >= 770 && p.Readable();
}

// The derivations, with or without welding and the box tree.
Derived DeriveParts(const Positions& p, std::span<const std::uint16_t> indices, bool weld,
                    bool tree, Welded& out) {
    out.groups.clear();
    Derived d;
    const std::size_t triangles = indices.size() / 3;
    const std::uint32_t in_triangles = LargestIndex(indices.first(3 * triangles));
    d.largest_index = std::max(in_triangles, LargestIndex(indices.subspan(3 * triangles)));
    const std::uint32_t vertices = p.VertexCount();
    const bool welding =
        weld && p.Readable() && vertices <= 65536 && (triangles == 0 || in_triangles < vertices);
    WeldScratch& s = Scratch();
    const std::uint8_t* const base = p.data.data() + p.offset;

    // Welding's pass over the vertices also finds the bounds of 32-bit floats.
    const std::uint16_t* remap = nullptr;
    VertexBoxes boxes;
    const bool bounds_too = p.format != 7;
    if (welding && triangles > 0) {
        remap = RemapVertices(p, vertices, s, bounds_too ? &boxes : nullptr);
    }
    if (remap != nullptr && bounds_too) {
        Joined joined = Join(boxes.part, 5);
        if (joined.mixed != 0) [[unlikely]] {
            FirstZeros(joined.box, joined.mixed, vertices, [&](std::size_t v) {
                return PositionAt<Fetch::Narrow>(base + std::uint64_t{v} * p.stride);
            });
        }
        const BoxNode& box = joined.box;
        d.bounds = {{box.min[0], box.min[1], box.min[2]}, {box.max[0], box.max[1], box.max[2]}};
    } else if (tree) {
        d.bounds = ComputeBounds(p);
    }

    tree = tree && TreeWanted(p, indices, d.bounds);
    const std::size_t leaf_count = (indices.size() + 383) / 384;
    std::vector<WeldGroup> groups;
    TriangleJob job{indices.data(), indices.size(), remap, nullptr, nullptr, nullptr, {}};
    if (welding) {
        groups.resize(leaf_count + 1);
        job.groups = groups.data();
        job.out = Room(s.list, 3 * triangles + 4);
    }
    std::size_t length = 0;
    if (tree && d.largest_index < vertices) {
        Fetch load = Fetch::Wide;
        job.gather = TreeGather(p, vertices, s, load);
        job.leaves = Room(s.leaves, leaf_count);
        if (remap != nullptr && indices.size() % 3 == 0) {
            length = RunTriangles(job, load);
        } else {
            if (remap != nullptr) {
                TriangleJob welding_only = job;
                welding_only.leaves = nullptr;
                length = WeldTriangles<Fetch::Narrow, false>(welding_only);
            }
            TriangleJob box_only = job;
            box_only.remap = nullptr;
            RunTriangles(box_only, load);
        }
    } else {
        if (remap != nullptr) {
            length = WeldTriangles<Fetch::Narrow, false>(job);
        }
        if (tree) {
            CheckedLeaves(p, indices, vertices, Room(s.leaves, leaf_count));
        }
    }
    if (tree) {
        d.box_tree = Nodes(s.leaves.data(), leaf_count);
    }

    if (welding) {
        groups.back().start = static_cast<std::uint32_t>(length);
        if (8 * length <= 7 * indices.size()) {
            // The list was written into the scratch buffer; the two trade storage (and the
            // scratch buffer keeps the caller's last list's size), so neither is filled afresh
            // from mesh to mesh.
            std::swap(out.indices, s.list);
            out.indices.resize(length);
            out.groups = std::move(groups);
            d.welded = true;
            return d;
        }
    }
    out.indices.clear();
    return d;
}

} // namespace

void AllowAvx2(bool allowed) {
    avx2_allowed.store(allowed, std::memory_order_relaxed);
}

std::uint32_t LargestIndex(std::span<const std::uint16_t> indices) {
    return Avx2Allowed() ? LargestIndexAvx2(indices) : LargestIndexSse2(indices);
}

bool Weld(const Positions& p, std::span<const std::uint16_t> indices, Welded& out) {
    return DeriveParts(p, indices, true, false, out).welded;
}

std::vector<BoxNode> BuildBoxTree(const Positions& p, std::span<const std::uint16_t> indices,
                                  const Bounds& bounds) {
    if (!TreeWanted(p, indices, bounds)) {
        return {};
    }
    const std::uint32_t vertices = p.VertexCount();
    const std::size_t leaf_count = (indices.size() + 383) / 384;
    WeldScratch& s = Scratch();
    BoxNode* const leaves = Room(s.leaves, leaf_count);
    if (LargestIndex(indices) >= vertices) {
        CheckedLeaves(p, indices, vertices, leaves);
    } else {
        TriangleJob job{indices.data(), indices.size(), nullptr, nullptr, nullptr, leaves, {}};
        Fetch load = Fetch::Wide;
        job.gather = TreeGather(p, vertices, s, load);
        RunTriangles(job, load);
    }
    return Nodes(leaves, leaf_count);
}

Derived Derive(const Positions& p, std::span<const std::uint16_t> indices, bool weld,
               Welded& welded) {
    return DeriveParts(p, indices, weld, true, welded);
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
