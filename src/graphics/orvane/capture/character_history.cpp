/*
 * Matches the characters of one frame with those of the frame before, using two lists that trade
 * places when BeginFrame sees a new frame number. Append fills the current list while TakePrevious
 * searches the previous one, which must be sorted and gives up each record once.
 * CapturePaletteHistory then tries again, without the key, for current records marked as
 * unmatched, and writes their earlier palette. The rest are small computations and the storage
 * behind the instance copies, sharing no state with the lists.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "graphics/orvane/capture/character_records.h"
#include "graphics/orvane/capture/world_capture.h"

namespace Orvane::Capture {

namespace {

constexpr std::uint32_t NoPrevious = 0xFFFFFFFF;
constexpr float Turn = 6.2831855f;

// All of this belongs to the game's frame thread.
struct HistoryState {
    std::vector<HistoryRecord> current;
    std::vector<HistoryRecord> previous;
    bool seen = false;
    std::uint64_t last_frame = 0;
    std::uint32_t used = 0;
    std::uint32_t refused = 0;
} g_history;

std::array<InstanceCopies::Entry, InstanceCopies::Size> g_copies{};

bool ByKey(const HistoryRecord& x, const HistoryRecord& y) {
    // Position takes no part, so several instances with one key and first index form a single
    // equal range for TakePrevious to choose from.
    return x.key != y.key ? x.key < y.key : x.first_index < y.first_index;
}

float SquaredDistance(const float p[3], const float q[3]) {
    const float dx = p[0] - q[0];
    const float dy = p[1] - q[1];
    const float dz = p[2] - q[2];
    return dx * dx + dy * dy + dz * dz;
}

} // namespace

float Linearize(float x) {
    // Negative input takes the linear branch too, which keeps it away from pow. An input of 0.5
    // becomes (0.555 * 0.94786733) to the power 2.4, about 0.214.
    if (x <= 0.03928f) {
        return x * 0.07739938f;
    }
    return std::pow((x + 0.055f) * 0.94786733f, 2.4f);
}

void TransformPoint(const float m[16], const float t[3], float out[3]) {
    for (int j = 0; j < 3; ++j) {
        out[j] = t[0] * m[j] + t[1] * m[4 + j] + t[2] * m[8 + j] + m[12 + j];
    }
}

namespace History {

const std::vector<HistoryRecord>& Current() {
    return g_history.current;
}
const std::vector<HistoryRecord>& Previous() {
    return g_history.previous;
}
std::uint64_t SwitchedFrame() {
    return g_history.last_frame;
}
std::uint32_t VerticesUsed() {
    return g_history.used;
}
std::uint32_t VerticesRefused() {
    return g_history.refused;
}

void BeginFrame(std::uint64_t frame) {
    HistoryState& h = g_history;
    // A repeated call for the same frame must not swap again, or the records already appended
    // would become the previous list. The seen flag lets frame 0 count as new on the first call.
    if (h.seen && frame == h.last_frame) {
        return;
    }
    std::swap(h.current, h.previous);
    h.current.clear();
    // A skipped frame number leaves nothing to match: motion over two frames would be wrong.
    if (h.seen && frame == h.last_frame + 1) {
        std::sort(h.previous.begin(), h.previous.end(), ByKey);
    } else {
        h.previous.clear();
    }
    h.used = 0;
    h.refused = 0;
    h.last_frame = frame;
    h.seen = true;
}

bool TakePrevious(std::uint64_t key, std::uint32_t first_index, const float position[3],
                  std::uint32_t& offset) {
    offset = NoPrevious;
    HistoryRecord probe{};
    probe.key = key;
    probe.first_index = first_index;
    auto [begin, end] =
        std::equal_range(g_history.previous.begin(), g_history.previous.end(), probe, ByKey);
    HistoryRecord* best = nullptr;
    float best_distance = std::numeric_limits<float>::infinity();
    for (auto it = begin; it != end; ++it) {
        if (it->taken != 0) {
            continue;
        }
        const float d = SquaredDistance(it->position, position);
        // The first untaken candidate is accepted whatever its distance, so even an infinite one
        // yields a match; on a tie the earlier record stays.
        if (best == nullptr || d < best_distance) {
            best = &*it;
            best_distance = d;
        }
    }
    if (best == nullptr) {
        return false;
    }
    best->taken = 1;
    offset = best->offset;
    return true;
}

std::uint32_t Reserve(std::uint32_t vertices, std::uint32_t capacity) {
    HistoryState& h = g_history;
    // With 900 of 1000 used, a request for 150 is refused whole and leaves used at 900, so a later
    // 100 still fits. A capacity below used counts as nothing left instead of wrapping.
    const std::uint32_t left = capacity >= h.used ? capacity - h.used : 0;
    if (vertices > left) {
        h.refused = h.refused + vertices < h.refused ? NoPrevious : h.refused + vertices;
        return NoPrevious;
    }
    const std::uint32_t offset = h.used;
    h.used += vertices;
    return offset;
}

void Append(const HistoryRecord& record) {
    g_history.current.push_back(record);
}

void Reset() {
    g_history = HistoryState{};
}

} // namespace History

namespace InstanceCopies {

std::uint32_t IndexOf(std::uint64_t key0, std::uint64_t key1) {
    // The shift keeps the top 10 bits, 0 to 1023, which matches Size. Swapped keys share a slot,
    // and two equal keys give slot 0.
    return static_cast<std::uint32_t>(((key0 ^ key1) * 0x9E3779B97F4A7C15ull) >> 54);
}

Entry& At(std::uint32_t index) {
    return g_copies[index % Size];
}

} // namespace InstanceCopies

void ClearInstanceCopyCache() {
    g_copies.fill(InstanceCopies::Entry{});
}

void AdvanceWavePhase(float step) {
    float& phase = WavePhase();
    // fmod keeps the sign, so negative steps can leave a negative phase. A phase of 6.2 plus 0.2
    // wraps to about 0.117.
    phase = std::fmod(phase + step, Turn);
    // A game value gone wrong must not stop the grass for the rest of the run.
    if (!std::isfinite(phase)) {
        phase = 0.0f;
    }
}

void OrderSortedItems(std::vector<SortedItem>& items) {
    std::sort(items.begin(), items.end(), [](const SortedItem& x, const SortedItem& y) {
        if (x.a != y.a) {
            return x.a < y.a;
        }
        if (x.kind != y.kind) {
            return x.kind < y.kind;
        }
        return x.b < y.b;
    });
    // Equal values of a lie together after the sort, so b values 5, 3, 4 within one run become 5,
    // 3, 3. The later sort must be stable to keep the (a, kind) order where b is equal.
    for (std::size_t i = 1; i < items.size(); ++i) {
        if (items[i].a == items[i - 1].a) {
            items[i].b = std::min(items[i].b, items[i - 1].b);
        }
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const SortedItem& x, const SortedItem& y) { return x.b > y.b; });
}

bool DecalInFront(const float a[2], const float b[2], const float c[2], const float e[2]) {
    for (int sa = -1; sa <= 1; sa += 2) {
        for (int sb = -1; sb <= 1; sb += 2) {
            for (int t = 0; t <= 1; ++t) {
                const float z = e[0] + sa * a[0] + sb * b[0] + t * c[0];
                const float w = e[1] + sa * a[1] + sb * b[1] + t * c[1];
                // Multiplying by w avoids a division, and the negated test also rejects NaN. One
                // failing corner of the eight settles the answer.
                if (!(w > 0.0f && z > -0.99f * w && w - z > 0.00001f * w)) {
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace Orvane::Capture

namespace Orvane::Capture {

void CapturePaletteHistory(Context& context) {
    HistoryState& h = g_history;
    if (!h.seen || h.last_frame != context.frame) {
        return;
    }
    Scene::Header& header = context.header;
    const std::uint32_t characters = Field<std::uint32_t>(header, Kinds::Characters.written);
    for (const HistoryRecord& now : h.current) {
        if (h.previous.empty()) {
            break;
        }
        if (now.no_match != 1 || now.palette_count == 0) {
            continue;
        }
        HistoryRecord* best = nullptr;
        float best_distance = 0.0f;
        for (HistoryRecord& before : h.previous) {
            // The key is not compared, so this can pair a character whose key changed between
            // frames. The list is sorted by key, hence the scan of all of it.
            if (before.taken != 0 || before.first_index != now.first_index ||
                before.palette_count != now.palette_count) {
                continue;
            }
            const float d = SquaredDistance(before.position, now.position);
            if (best == nullptr || d < best_distance) {
                best = &before;
                best_distance = d;
            }
        }
        if (best == nullptr) {
            continue;
        }
        // Four constant rows plus three per matrix: 60 matrices need 184 rows, or 2944 bytes.
        const std::uint64_t rows = 4 + 3 * std::uint64_t{now.palette_count};
        if (rows > 0xFFFFFFFF || !HasRoom(context, Kinds::PaletteRows,
                                          static_cast<std::uint32_t>(rows))) {
            Refuse(context, Kinds::PaletteRows,
                   static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, 0xFFFFFFFF)));
            continue;
        }
        // Marked after the room test, so a refused copy leaves the earlier record available.
        best->taken = 1;
        const std::uint32_t row = Reserve(context, Kinds::PaletteRows,
                                          static_cast<std::uint32_t>(rows));
        std::uint8_t* to = Record(context, Kinds::PaletteRows, row);
        std::memcpy(to, best->rows, sizeof(best->rows));
        CopyFromGame(to + sizeof(best->rows), best->palette_source, 48 * std::size_t{now.palette_count});
        if (now.record < characters) {
            const std::uint64_t address = context.paletteRowsAddress + 16 * std::uint64_t{row};
            const auto distance = static_cast<std::int64_t>(address - now.palette_rows) / 16;
            // The word holds the distance in 16-byte rows from the record's own palette, with the
            // top bit set: rows 0x1000 bytes further on give 0x80000100.
            Put(Record(context, Kinds::Characters, now.record), 652,
                static_cast<std::uint32_t>(distance) | 0x80000000u);
        }
    }
}

} // namespace Orvane::Capture
