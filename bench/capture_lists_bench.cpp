// Assembling the world draw lists of a full frame (four sorted lists of 32,768 commands each,
// random depth classes) into a slot with the capture's counting sort, against a stable
// comparison sort of the same commands by the same keys written to the same slot memory.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "graphics/orvane/capture_context.h"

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

void BM_StableSortIntoSlot(benchmark::State& state) {
    Frame f;
    std::vector<std::uint32_t> order(PerList);
    std::vector<Capture::DrawIndexedCommand> commands(4 * PerList);
    for (auto _ : state) {
        for (std::uint32_t list = 0; list < 4; ++list) {
            const auto& keys = f.lists.depth_classes[list];
            std::iota(order.begin(), order.end(), 0u);
            std::stable_sort(order.begin(), order.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
            for (std::uint32_t i = 0; i < PerList; ++i) {
                commands[list * PerList + i] = f.lists.draws[list][order[i]];
            }
        }
        std::memcpy(f.slot.data() + f.context.arrays.draw_commands, commands.data(),
                    commands.size() * sizeof(commands[0]));
        benchmark::DoNotOptimize(f.slot.data());
    }
}
BENCHMARK(BM_StableSortIntoSlot);

} // namespace
