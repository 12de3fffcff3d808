/*
 * Keeps one bit for each 64-byte block written into the game's effect and owner tables, so that
 * clearing can be limited to those blocks. OnFill adds bits to g_tracker; OnCopy checks that the
 * fills belong to the current pair of tables, publishes the tracker as a snapshot and empties it.
 * OnZeroCall therefore has to run before OnCopy, since it clears the blocks filled so far. It does
 * so only for a buffer whose previous clear is in the history, and otherwise clears the whole
 * length. Census is separate: it hands the curve tables of live emitters to CaptureBuffer.
 */
#include "graphics/orvane/capture/particle_tables.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "graphics/orvane/capture/particles.h"
#include "graphics/orvane/host_load.h"

namespace Orvane::ParticleTables {

namespace {

static_assert(sizeof(Tracker) == 3096);
constexpr std::size_t PendingCapacity = 2;
constexpr std::size_t HistorySize = 8;
constexpr std::uint32_t OwnerLookBack = 254;

// The game thread's own state.
Tracker g_tracker{};
Cleared g_pending[PendingCapacity]{};
std::size_t g_pending_count = 0;
Cleared g_history[HistorySize]{};
std::size_t g_history_next = 0;

std::atomic<std::uint32_t> g_generation{0};

// Read by the capture on other threads: a sequence-counted copy, word by word through atomics
// so readers racing the copy see torn words only as a changed sequence.
constexpr std::size_t SnapshotWords = sizeof(Tracker) / sizeof(std::uint64_t);
static_assert(sizeof(Tracker) % sizeof(std::uint64_t) == 0);
std::atomic<std::uint32_t> g_sequence{0};
std::atomic<std::uint64_t> g_snapshot[SnapshotWords]{};

std::atomic<std::uint32_t> g_active_frames{0};
std::atomic<std::uint32_t> g_emitters_gone{0};
std::atomic<std::uint32_t> g_emitters_appended{0};

using Host::Load;

void SetBit(LiveMask& mask, std::uint64_t bit) {
    mask[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

// Needs a single writer: the sequence is odd while the words are stored, and a second writer could
// make it even halfway through. The release fence keeps the stores from being seen without the odd
// value, and the last increment publishes them.
void TakeSnapshot() {
    std::uint64_t words[SnapshotWords];
    std::memcpy(words, &g_tracker, sizeof(words));
    g_sequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < SnapshotWords; ++i) {
        g_snapshot[i].store(words[i], std::memory_order_relaxed);
    }
    g_sequence.fetch_add(1, std::memory_order_release);
}

// The blocks written since this buffer was last cleared, when the fills so far describe it.
const LiveMask* WrittenSince(std::uint64_t buffer) {
    // Without fills the tracker holds no table addresses to compare, so an empty mask answers for
    // any buffer. Null tells the caller to clear the whole length.
    static const LiveMask nothing{};
    if (g_tracker.damage != 0) {
        return nullptr;
    }
    if (g_tracker.fills == 0) {
        return &nothing;
    }
    if (buffer == g_tracker.effect_table) {
        return &g_tracker.effect_live;
    }
    if (buffer == g_tracker.owner_table) {
        return &g_tracker.owner_live;
    }
    return nullptr;
}

} // namespace

// Marks the blocks of one effect entry and of the owner entries that name it. The table base is
// worked back from the entry: index 5 lies 960 bytes in. A second base or owner table before the
// next copy sets damage.
void OnFill(std::uint32_t index, std::uint64_t entry, std::uint64_t owner_table) {
    const std::uint64_t base = entry - std::uint64_t{EffectEntryBytes} * index;
    if (g_tracker.fills++ == 0) {
        g_tracker.effect_table = base;
        g_tracker.owner_table = owner_table;
    } else if (g_tracker.effect_table != base || g_tracker.owner_table != owner_table) {
        g_tracker.damage = 1;
    }
    if (index >= MaxEffectEntries) {
        g_tracker.damage = 1;
        return;
    }
    // An entry is 192 bytes, so three blocks: index 5 sets bits 15, 16 and 17.
    for (std::uint64_t b = 0; b < 3; ++b) {
        SetBit(g_tracker.effect_live, 3 * std::uint64_t{index} + b);
    }
    if (owner_table == 0) {
        return;
    }
    // The largest accepted count, 98,303, falls in block 12,287, the last bit of the mask; a
    // larger one would write past it.
    const auto count = Load<std::uint32_t>(entry + 184);
    if (count > MaxOwnerCount) {
        g_tracker.damage = 1;
        return;
    }
    // Walks back from owner entry `count` while the entries name this effect. At most count + 1
    // steps are taken, so the walk cannot pass entry 0.
    const std::uint32_t look = std::min(count, OwnerLookBack) + 1;
    std::uint32_t run = 0;
    while (run < look &&
           Load<std::uint32_t>(owner_table + 8 * std::uint64_t{count - run}) == index) {
        ++run;
    }
    if (run == 0) {
        return;
    }
    // Eight 8-byte owner entries share a block: count 20 with a run of 6 covers entries 15 to 20,
    // so blocks 1 and 2 are marked. With count 0 and run 1 the subtraction wraps and the + 1
    // brings it back to 0.
    for (std::uint32_t bit = (count - run + 1) / 8; bit <= count / 8; ++bit) {
        SetBit(g_tracker.owner_live, bit);
    }
}

// Closes the fills since the last copy. They count only if they went into the tables that are now
// current; a null table or an index out of range sets damage, and the snapshot is published with
// that mark.
void OnCopy(std::uint64_t system) {
    const auto index_record = system == 0 ? 0 : Load<std::uint64_t>(system + 0x6F8);
    bool attach = false;
    if (index_record == 0) {
        g_tracker.damage = 1;
    } else {
        const auto current = Load<std::int32_t>(index_record);
        const auto count = Load<std::int32_t>(index_record + 4);
        if (current < 0 || current >= count) {
            g_tracker.damage = 1;
        } else {
            const auto table = [&](std::uint64_t array) -> std::uint64_t {
                const auto object =
                    Load<std::uint64_t>(system + array + 8 * std::uint64_t(current));
                if (object == 0) {
                    return 0;
                }
                const auto record = Load<std::uint64_t>(object + 0x28);
                return record == 0 ? 0 : Load<std::uint64_t>(record + 0x10);
            };
            const std::uint64_t new_effect = table(0x300);
            const std::uint64_t new_owner = table(0x320);
            if (new_effect == 0 || new_owner == 0 || g_tracker.damage != 0) {
                g_tracker.damage = 1;
            } else {
                g_tracker.damage = g_tracker.fills > 0 && (g_tracker.effect_table != new_effect ||
                                                           g_tracker.owner_table != new_owner);
                attach = g_tracker.damage == 0;
            }
            g_tracker.effect_table = new_effect;
            g_tracker.owner_table = new_owner;
        }
    }
    // Only a copy without damage moves its clears into the history. The others are dropped with
    // the pending count, and those buffers are next cleared whole.
    if (attach) {
        for (std::size_t i = 0; i < g_pending_count; ++i) {
            Cleared& record = g_pending[i];
            if (record.buffer == g_tracker.effect_table) {
                record.live = g_tracker.effect_live;
            } else if (record.buffer == g_tracker.owner_table) {
                record.live = g_tracker.owner_live;
            } else {
                continue;
            }
            g_history[g_history_next] = record;
            g_history_next = (g_history_next + 1) % HistorySize;
        }
    }
    g_pending_count = 0;
    TakeSnapshot();
    g_tracker = Tracker{};
}

// A new generation makes the older history records fail the check in OnZeroCall, so the next clear
// of those buffers is whole.
void OnZero() {
    g_generation.fetch_add(1, std::memory_order_relaxed);
}

void* OnZeroCall(void* buffer, int fill, std::uint64_t length) {
    const std::uint32_t generation = g_generation.load(std::memory_order_relaxed);
    const auto address = reinterpret_cast<std::uint64_t>(buffer);
    Cleared* found = nullptr;
    // 0 marks an unused history slot, so a null buffer must not be looked up.
    if (address != 0) {
        for (Cleared& record : g_history) {
            if (record.buffer == address) {
                found = &record;
                break;
            }
        }
    }
    const LiveMask* written = nullptr;
    if (found != nullptr && fill == 0 && found->length == length &&
        found->generation == generation) {
        written = WrittenSince(address);
    }
    if (written == nullptr) {
        std::memset(buffer, fill, length);
    } else {
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        for (std::size_t w = 0; w < MaskWords; ++w) {
            for (std::uint64_t bits = (*written)[w]; bits != 0; bits &= bits - 1) {
                // A mask word covers 64 blocks, 4096 bytes: word 2, bit 3 starts at 8192 + 192 =
                // 8384. A block that crosses the length is cut there.
                const std::uint64_t offset = 4096 * w + BlockBytes * std::countr_zero(bits);
                if (offset + BlockBytes <= length) {
                    std::memset(bytes + offset, 0, BlockBytes); // a fixed size: inlined stores
                } else if (offset < length) {
                    std::memset(bytes + offset, 0, length - offset);
                }
            }
        }
    }
    // A record serves one clear. Its successor waits in pending and reaches the history only if
    // the next copy accepts it.
    if (found != nullptr) {
        found->buffer = 0;
    }
    if (fill == 0 && g_pending_count < PendingCapacity) {
        g_pending[g_pending_count++] = Cleared{address, length, generation, {}};
    }
    return buffer;
}

void Census(std::uint64_t manager) {
    const auto sub = Load<std::uint64_t>(manager + 8);
    if (sub == 0) {
        return;
    }
    const auto link = Load<std::uint64_t>(sub + 0x40);
    const auto holder = link == 0 ? 0 : Load<std::uint64_t>(link + 0x2C0);
    if (holder != 0 &&
        (Load<std::uint32_t>(holder + 0x2050) != 0 || Load<std::uint32_t>(holder + 0x3058) != 0)) {
        g_active_frames.fetch_add(1, std::memory_order_relaxed);
    }
    const auto begin = Load<std::uint64_t>(manager + 0x100);
    const auto end = Load<std::uint64_t>(manager + 0x108);
    if (end < begin) {
        return;
    }
    for (std::uint64_t at = begin; at + 8 <= end; at += 8) {
        const auto emitter = Load<std::uint64_t>(at);
        if (emitter == 0) {
            continue;
        }
        // A non-zero first word counts the emitter as gone, and nothing more is read from it.
        if (Load<std::uint64_t>(emitter) != 0) {
            g_emitters_gone.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        const auto source = Load<std::uint64_t>(emitter + 8);
        const auto count = Load<std::uint32_t>(emitter + 0x14);
        if (source == 0 || count == 0) {
            continue;
        }
        const auto data_holder = Load<std::uint64_t>(source + 0x28);
        const auto data = data_holder == 0 ? 0 : Load<std::uint64_t>(data_holder);
        if (data == 0) {
            continue;
        }
        // The shift divides by 512, which is 64 rows of 8-byte texels, and so gives the row stride
        // in texels: 65,536 becomes 128.
        CaptureBuffer::Append(Load<std::int32_t>(emitter + 0x10), count,
                              reinterpret_cast<const void*>(data),
                              Load<std::uint32_t>(source + 0x24) >> 9);
        g_emitters_appended.fetch_add(1, std::memory_order_relaxed);
    }
}

// On failure `out` and `sequence` are left alone. Returned sequences are even and rise by 2 per
// copy; before the first copy the call succeeds with an all-zero tracker and sequence 0.
bool ReadSnapshot(Tracker& out, std::uint32_t& sequence) {
    const std::uint32_t before = g_sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) {
        return false;
    }
    std::uint64_t words[SnapshotWords];
    for (std::size_t i = 0; i < SnapshotWords; ++i) {
        words[i] = g_snapshot[i].load(std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (g_sequence.load(std::memory_order_relaxed) != before) {
        return false;
    }
    std::memcpy(&out, words, sizeof(words));
    sequence = before;
    return true;
}

std::uint32_t ZeroingGeneration() {
    return g_generation.load(std::memory_order_relaxed);
}

CensusCounters ReadCensus() {
    return {g_active_frames.load(std::memory_order_relaxed),
            g_emitters_gone.load(std::memory_order_relaxed),
            g_emitters_appended.load(std::memory_order_relaxed)};
}

void Reset() {
    g_tracker = Tracker{};
    g_pending_count = 0;
    for (Cleared& record : g_history) {
        record = Cleared{};
    }
    g_history_next = 0;
    g_generation.store(0);
    g_sequence.store(0);
    for (auto& word : g_snapshot) {
        word.store(0);
    }
    g_active_frames.store(0);
    g_emitters_gone.store(0);
    g_emitters_appended.store(0);
}

} // namespace Orvane::ParticleTables
