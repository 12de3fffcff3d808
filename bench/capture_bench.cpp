// The capture's speed goals. Sorting 100,000 random keys with the replacement of the game's key
// sort against std::sort of the same keys (each iteration sorts a fresh copy). Clearing the game's particle table through the replaced clearing
// call with 5 % of its 64-byte blocks written, against clearing all of it with memset: the same
// 1 MiB table and the same preparation (untimed) on both sides.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "graphics/orvane/frame_graph_draws.h"
#include "graphics/orvane/particle_capture.h"
#include "graphics/orvane/particle_tables.h"

namespace {

using namespace Orvane::ParticleTables;

constexpr std::size_t TableBytes = 1 << 20;
constexpr std::size_t Blocks = TableBytes / BlockBytes;
constexpr std::size_t WrittenBlocks = Blocks / 20;

struct Frame {
    Frame() : owner(TableBytes), effect(std::size_t{MaxEffectEntries} * EffectEntryBytes),
              system(0x800) {
        // Blocks the fills write, among those the live masks cover.
        std::mt19937 random{1};
        std::vector<std::uint32_t> all(MaskWords * 64);
        for (std::uint32_t i = 0; i < all.size(); ++i) {
            all[i] = i;
        }
        std::shuffle(all.begin(), all.end(), random);
        written.assign(all.begin(), all.begin() + WrittenBlocks);
        Put(system.data() + 0x6F8, reinterpret_cast<std::uint64_t>(index_record));
        Put(system.data() + 0x300, reinterpret_cast<std::uint64_t>(effect_object));
        Put(system.data() + 0x320, reinterpret_cast<std::uint64_t>(owner_object));
        Put(effect_object + 0x28, reinterpret_cast<std::uint64_t>(effect_record));
        Put(owner_object + 0x28, reinterpret_cast<std::uint64_t>(owner_record));
        Put(effect_record + 0x10, reinterpret_cast<std::uint64_t>(effect.data()));
        Put(owner_record + 0x10, reinterpret_cast<std::uint64_t>(owner.data()));
    }
    static void Put(std::uint8_t* at, std::uint64_t value) {
        std::memcpy(at, &value, 8);
    }
    // A clearing the copy remembers, then one frame of fills touching the chosen blocks.
    void Prepare() {
        OnZeroCall(owner.data(), 0, owner.size());
        OnCopy(reinterpret_cast<std::uint64_t>(system.data()));
        const std::uint32_t entry = 1;
        for (const std::uint32_t block : written) {
            const std::uint32_t slot = block * 8 + 7;
            std::memcpy(owner.data() + 8 * std::size_t{slot}, &entry, 4);
            std::memcpy(effect.data() + EffectEntryBytes * entry + 184, &slot, 4);
            OnFill(entry, reinterpret_cast<std::uint64_t>(effect.data()) + EffectEntryBytes * entry,
                   reinterpret_cast<std::uint64_t>(owner.data()));
        }
    }
    std::vector<std::uint8_t> owner, effect, system;
    std::vector<std::uint32_t> written;
    std::int32_t index_record[2] = {0, 1};
    std::uint8_t effect_object[0x30]{}, owner_object[0x30]{};
    std::uint8_t effect_record[0x18]{}, owner_record[0x18]{};
};

void BM_ClearWrittenBlocks(benchmark::State& state) {
    Reset();
    Frame frame;
    for (auto _ : state) {
        state.PauseTiming();
        frame.Prepare();
        state.ResumeTiming();
        benchmark::DoNotOptimize(OnZeroCall(frame.owner.data(), 0, frame.owner.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TableBytes));
}
BENCHMARK(BM_ClearWrittenBlocks);

void BM_ClearWholeTable(benchmark::State& state) {
    Reset();
    Frame frame;
    for (auto _ : state) {
        state.PauseTiming();
        frame.Prepare();
        state.ResumeTiming();
        benchmark::DoNotOptimize(std::memset(frame.owner.data(), 0, frame.owner.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TableBytes));
}
BENCHMARK(BM_ClearWholeTable);

const std::vector<std::uint32_t>& RandomKeys() {
    static const std::vector<std::uint32_t> keys = [] {
        std::mt19937 random{5};
        std::vector<std::uint32_t> k(100'000);
        for (auto& key : k) {
            key = static_cast<std::uint32_t>(random());
        }
        return k;
    }();
    return keys;
}

void BM_SortKeys(benchmark::State& state) {
    std::vector<std::uint32_t> keys;
    for (auto _ : state) {
        keys = RandomKeys();
        Orvane::FrameGraphDraws::SortKeys(keys.data(), keys.data() + keys.size());
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_SortKeys);

void BM_StdSortKeys(benchmark::State& state) {
    std::vector<std::uint32_t> keys;
    for (auto _ : state) {
        keys = RandomKeys();
        std::sort(keys.begin(), keys.end());
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_StdSortKeys);

// The particle capture's copies of the game's effect table (1,536 entries) and owner table
// (98,304 owners) into a slot: frames in which 5 % of the blocks are written and the rest is zero,
// copied with the masks of the blocks written against copying both tables whole. Both sides copy
// the same frames in the same order into the same slot memory.
struct TableFrames {
    static constexpr std::size_t Frames = 8;
    static constexpr std::size_t EffectBytes = std::size_t{1536} * 192;
    static constexpr std::size_t OwnerBytes = std::size_t{98'304} * 8;

    TableFrames() : slot_effect(EffectBytes), slot_owner(OwnerBytes) {
        std::mt19937 random{3};
        for (std::size_t f = 0; f < Frames; ++f) {
            effect[f] = Scribble(EffectBytes, random, effect_live[f]);
            owner[f] = Scribble(OwnerBytes, random, owner_live[f]);
        }
    }
    static std::vector<std::uint8_t> Scribble(std::size_t bytes, std::mt19937& random,
                                              LiveMask& live) {
        std::vector<std::uint8_t> table(bytes, 0);
        live.fill(0);
        const std::size_t blocks = bytes / BlockBytes;
        for (std::size_t i = 0; i < blocks / 20; ++i) {
            const std::size_t block = random() % blocks;
            live[block / 64] |= std::uint64_t{1} << (block % 64);
            std::memset(table.data() + BlockBytes * block, static_cast<int>(random() | 1),
                        BlockBytes);
        }
        return table;
    }
    std::vector<std::uint8_t> effect[Frames], owner[Frames];
    LiveMask effect_live[Frames], owner_live[Frames];
    std::vector<std::uint8_t> slot_effect, slot_owner;
};

void BM_SparseTableCopies(benchmark::State& state) {
    TableFrames t;
    Orvane::ParticleRecords::CopyRecord records[2];
    std::size_t f = 0;
    for (auto _ : state) {
        Orvane::ParticleRecords::CopyTable(t.slot_effect.data(), t.effect[f].data(),
                                           t.EffectBytes, 0, 0, &t.effect_live[f], records[0]);
        Orvane::ParticleRecords::CopyTable(t.slot_owner.data(), t.owner[f].data(), t.OwnerBytes,
                                           0, 0, &t.owner_live[f], records[1]);
        benchmark::ClobberMemory();
        f = (f + 1) % TableFrames::Frames;
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * (t.EffectBytes + t.OwnerBytes)));
}
BENCHMARK(BM_SparseTableCopies);

void BM_FullTableCopies(benchmark::State& state) {
    TableFrames t;
    std::size_t f = 0;
    for (auto _ : state) {
        std::memcpy(t.slot_effect.data(), t.effect[f].data(), t.EffectBytes);
        std::memcpy(t.slot_owner.data(), t.owner[f].data(), t.OwnerBytes);
        benchmark::ClobberMemory();
        f = (f + 1) % TableFrames::Frames;
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * (t.EffectBytes + t.OwnerBytes)));
}
BENCHMARK(BM_FullTableCopies);

} // namespace
