// Assembling the world draw lists of a full frame (four sorted lists of 32,768 commands each,
// random depth classes) into a slot with the capture's counting sort, against the best plain
// sort of the same keys: each command's depth class and index packed into one 32-bit word (so
// std::sort keeps equal classes in order), sorted, and the commands gathered in that order and
// copied into the same slot memory.
#include <algorithm>
#include <cstring>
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

} // namespace
