// The capture's speed goals. Sorting 100,000 random keys with the replacement of the game's key
// sort against std::sort of the same keys (each iteration sorts a fresh copy). A frame of the
// game's particle table with 5 % of its 64-byte blocks written, then cleared: through the fill
// hooks, which note the written blocks, and the replaced clearing call, against the same writes
// and a memset of all of it. Both sides write the same 1 MiB table the same way; the noting is
// timed, as it is paid in the game's frame.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "graphics/orvane/capture/particle_capture.h"
#include "graphics/orvane/capture/particle_tables.h"
#include "graphics/orvane/frame_graph_draws.h"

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
    // One frame of the game's fills touching the chosen blocks, with the fill hook after each
    // when `hooked`.
    void Fill(bool hooked) {
        const std::uint32_t entry = 1;
        for (const std::uint32_t block : written) {
            const std::uint32_t slot = block * 8 + 7;
            std::memcpy(owner.data() + 8 * std::size_t{slot}, &entry, 4);
            std::memcpy(effect.data() + EffectEntryBytes * entry + 184, &slot, 4);
            if (hooked) {
                OnFill(entry,
                       reinterpret_cast<std::uint64_t>(effect.data()) + EffectEntryBytes * entry,
                       reinterpret_cast<std::uint64_t>(owner.data()));
            }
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
    // A clearing the first copy remembers, as the frame before would have left.
    OnZeroCall(frame.owner.data(), 0, frame.owner.size());
    for (auto _ : state) {
        frame.Fill(true);
        OnCopy(reinterpret_cast<std::uint64_t>(frame.system.data()));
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
        frame.Fill(false);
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
// the same frames in the same order into the same slot memory; the sparse side also notes each
// written block in its masks, as the fill hooks do during the game's frame.
struct TableFrames {
    static constexpr std::size_t Frames = 8;
    static constexpr std::size_t EffectBytes = std::size_t{1536} * 192;
    static constexpr std::size_t OwnerBytes = std::size_t{98'304} * 8;

    TableFrames() : slot_effect(EffectBytes), slot_owner(OwnerBytes) {
        std::mt19937 random{3};
        for (std::size_t f = 0; f < Frames; ++f) {
            effect[f] = Scribble(EffectBytes, random, effect_blocks[f]);
            owner[f] = Scribble(OwnerBytes, random, owner_blocks[f]);
        }
    }
    static std::vector<std::uint8_t> Scribble(std::size_t bytes, std::mt19937& random,
                                              std::vector<std::uint32_t>& written) {
        std::vector<std::uint8_t> table(bytes, 0);
        const std::size_t blocks = bytes / BlockBytes;
        for (std::size_t i = 0; i < blocks / 20; ++i) {
            const auto block = static_cast<std::uint32_t>(random() % blocks);
            written.push_back(block);
            std::memset(table.data() + BlockBytes * block, static_cast<int>(random() | 1),
                        BlockBytes);
        }
        return table;
    }
    static void Note(const std::vector<std::uint32_t>& written, LiveMask& live) {
        live.fill(0);
        for (const std::uint32_t block : written) {
            live[block / 64] |= std::uint64_t{1} << (block % 64);
        }
    }
    std::vector<std::uint8_t> effect[Frames], owner[Frames];
    std::vector<std::uint32_t> effect_blocks[Frames], owner_blocks[Frames];
    LiveMask effect_live, owner_live;
    std::vector<std::uint8_t> slot_effect, slot_owner;
};

void BM_SparseTableCopies(benchmark::State& state) {
    TableFrames t;
    Orvane::ParticleRecords::CopyRecord records[2];
    std::size_t f = 0;
    for (auto _ : state) {
        TableFrames::Note(t.effect_blocks[f], t.effect_live);
        TableFrames::Note(t.owner_blocks[f], t.owner_live);
        Orvane::ParticleRecords::CopyTable(t.slot_effect.data(), t.effect[f].data(),
                                           t.EffectBytes, 0, 0, &t.effect_live, records[0]);
        Orvane::ParticleRecords::CopyTable(t.slot_owner.data(), t.owner[f].data(), t.OwnerBytes,
                                           0, 0, &t.owner_live, records[1]);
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
