// Assembling the world draw lists of a full frame (four sorted lists of 32,768 commands each,
// random depth classes) into a slot with the capture's counting sort, against plain sorts of the
// same keys: each command's depth class and index packed into one 32-bit word (so equal classes
// keep their order), sorted, and the commands gathered in that order and copied into the same
// slot memory. The packed words are sorted once with std::sort and once with a radix sort of
// their class half (two 8-bit passes; the index half is in order already), the fastest plain
// sort of such keys.
#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "graphics/orvane/capture/capture_context.h"

namespace {

using namespace Orvane;

constexpr std::uint32_t PerList = 32768;

struct Frame {
    Frame() {
        room[0] = 65536;
        slot.resize(SceneRing::RoomBytes(room));
        Capture::SizeLists(lists, room);
        std::mt19937 random{7};
        std::uniform_int_distribution<int> key(0, 639);
        for (std::uint32_t list = 0; list < 4; ++list) {
            for (std::uint32_t i = 0; i < PerList; ++i) {
                lists.draws[list][i] = {3, 1, i, 0, i};
                lists.depth_classes[list][i] = static_cast<std::uint16_t>(key(random));
            }
        }
        context.room = room;
        context.base = slot.data();
        context.arrays = Scene::ArraysOf(room);
        context.lists = &lists;
    }
    void Lengths() {
        for (std::uint32_t list = 0; list < 4; ++list) {
            context.header.world_list_lengths[list] = PerList;
        }
    }
    Scene::Room room{};
    std::vector<std::uint8_t> slot;
    Capture::ScratchLists lists;
    Capture::Context context{};
    SceneRing::Lists slot_lists;
};

void BM_CountingSortIntoSlot(benchmark::State& state) {
    Frame f;
    for (auto _ : state) {
        f.Lengths();
        Capture::AssembleDrawLists(f.context, f.slot_lists);
        benchmark::DoNotOptimize(f.slot.data());
    }
}
BENCHMARK(BM_CountingSortIntoSlot);

void BM_PackedSortIntoSlot(benchmark::State& state) {
    Frame f;
    static_assert(PerList <= 65536, "the index must fit below the class");
    std::vector<std::uint32_t> packed(PerList);
    // Gathered in host memory and copied into the slot once, as the capture does.
    std::vector<Capture::DrawIndexedCommand> commands(4 * PerList);
    for (auto _ : state) {
        for (std::uint32_t list = 0; list < 4; ++list) {
            const auto& keys = f.lists.depth_classes[list];
            for (std::uint32_t i = 0; i < PerList; ++i) {
                packed[i] = std::uint32_t{keys[i]} << 16 | i;
            }
            std::sort(packed.begin(), packed.end());
            for (std::uint32_t i = 0; i < PerList; ++i) {
                commands[list * PerList + i] = f.lists.draws[list][packed[i] & 0xFFFF];
            }
        }
        std::memcpy(f.slot.data() + f.context.arrays.draw_commands, commands.data(),
                    commands.size() * sizeof(commands[0]));
        benchmark::DoNotOptimize(f.slot.data());
    }
}
BENCHMARK(BM_PackedSortIntoSlot);

void BM_PackedRadixSortIntoSlot(benchmark::State& state) {
    Frame f;
    std::vector<std::uint32_t> packed(PerList);
    std::vector<std::uint32_t> sorted(PerList);
    std::vector<Capture::DrawIndexedCommand> commands(4 * PerList);
    for (auto _ : state) {
        for (std::uint32_t list = 0; list < 4; ++list) {
            const auto& keys = f.lists.depth_classes[list];
            std::uint32_t low[256] = {};
            std::uint32_t high[256] = {};
            for (std::uint32_t i = 0; i < PerList; ++i) {
                const std::uint32_t word = std::uint32_t{keys[i]} << 16 | i;
                packed[i] = word;
                ++low[word >> 16 & 0xFF];
                ++high[word >> 24];
            }
            std::uint32_t low_at = 0;
            std::uint32_t high_at = 0;
            for (std::uint32_t b = 0; b < 256; ++b) {
                low_at += std::exchange(low[b], low_at);
                high_at += std::exchange(high[b], high_at);
            }
            for (const std::uint32_t word : packed) {
                sorted[low[word >> 16 & 0xFF]++] = word;
            }
            for (const std::uint32_t word : sorted) {
                packed[high[word >> 24]++] = word;
            }
            for (std::uint32_t i = 0; i < PerList; ++i) {
                commands[list * PerList + i] = f.lists.draws[list][packed[i] & 0xFFFF];
            }
        }
        std::memcpy(f.slot.data() + f.context.arrays.draw_commands, commands.data(),
                    commands.size() * sizeof(commands[0]));
        benchmark::DoNotOptimize(f.slot.data());
    }
    if (!std::is_sorted(packed.begin(), packed.end())) {
        state.SkipWithError("the radix sort left keys out of order");
    }
}
BENCHMARK(BM_PackedRadixSortIntoSlot);

} // namespace
