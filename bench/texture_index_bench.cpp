// The capture's texture index look-up against a hash map holding the same answers. 100,000 game
// texture objects of two cache lines each are initialised through the texture init hook's work;
// the first 32,477 get a slot and a converted image, the rest find every slot taken (index 0),
// as the game's objects beyond the slot count would. Both sides look the objects up in the same
// shuffled order, the slots also with the prefetches the capture issues ahead of its look-ups;
// the "Live" ones look up only the objects that hold a slot. "SlotFields" only reads each
// object's slot field in the same order: the least any look-up that reads the objects costs.
// That read is bound by the page walks of 3,200 pages of 4 KiB, as in guest memory, which asks
// for no huge pages: it takes 0.7x to 1.0x of the map's time. Where the 12.8 MB of objects land
// on 2 MiB pages (transparent huge pages always on, or glibc.malloc.hugetlb=1) it takes about
// 0.3x, and the look-ups about the map's time.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "graphics/orvane/textures/texture_objects.h"
#include "graphics/orvane/textures/textures.h"

namespace {

namespace T = Orvane::Textures;

constexpr std::size_t ObjectCount = 100000;
constexpr std::size_t Ahead = 8;

struct Objects {
    std::unique_ptr<TextureTest::Object[]> objects{new TextureTest::Object[ObjectCount]};
    std::vector<std::uint64_t> all;
    std::vector<std::uint64_t> live;
    std::unordered_map<std::uint64_t, std::uint16_t> map;

    Objects() {
        Orvane::TexturesDetail::ResetSlots();
        for (std::size_t i = 0; i < ObjectCount; ++i) {
            TextureTest::Shape shape;
            shape.address = 0x100000000ull + i * 0x10000;
            TextureTest::Object& object = objects[i];
            object.Set(TextureTest::Make(shape), &TextureTest::SomeGnf());
            T::OnInit(object.Address());
            const std::uint32_t slot = object.SlotField();
            if (slot != 0) {
                T::Publish(slot, T::NextIndex(slot));
                live.push_back(object.Address());
            }
            all.push_back(object.Address());
            map.emplace(object.Address(), T::ImageIndex(object.Address()));
        }
        std::mt19937_64 random(7);
        std::shuffle(all.begin(), all.end(), random);
        std::shuffle(live.begin(), live.end(), random);
    }
};

Objects& TheObjects() {
    static Objects objects;
    return objects;
}

enum class Side { Slots, SlotsPrefetched, Map, SlotFields };

void Run(benchmark::State& state, const std::vector<std::uint64_t>& keys, Side side) {
    const auto& map = TheObjects().map;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        if (side == Side::Slots) {
            for (const std::uint64_t object : keys) {
                sum += T::ImageIndex(object);
            }
        } else if (side == Side::SlotsPrefetched) {
            // As the capture does: the objects' slot fields two steps ahead, their slot
            // entries one step ahead.
            const std::size_t n = keys.size();
            for (std::size_t i = 0; i < n; ++i) {
                if (i + 2 * Ahead < n) {
                    T::PrefetchObjects(&keys[i + 2 * Ahead], 1);
                }
                if (i + Ahead < n) {
                    T::PrefetchSlots(&keys[i + Ahead], 1);
                }
                sum += T::ImageIndex(keys[i]);
            }
        } else if (side == Side::Map) {
            for (const std::uint64_t object : keys) {
                const auto found = map.find(object);
                sum += found == map.end() ? 0 : found->second;
            }
        } else {
            for (const std::uint64_t object : keys) {
                std::uint32_t slot;
                std::memcpy(&slot, reinterpret_cast<const void*>(object + T::Game::ObjectSlot),
                            sizeof(slot));
                sum += slot;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

void ImageIndex(benchmark::State& state) {
    Run(state, TheObjects().all, Side::Slots);
}
void ImageIndexPrefetched(benchmark::State& state) {
    Run(state, TheObjects().all, Side::SlotsPrefetched);
}
void HashMapFind(benchmark::State& state) {
    Run(state, TheObjects().all, Side::Map);
}
void SlotFields(benchmark::State& state) {
    Run(state, TheObjects().all, Side::SlotFields);
}
void ImageIndexLive(benchmark::State& state) {
    Run(state, TheObjects().live, Side::Slots);
}
void ImageIndexLivePrefetched(benchmark::State& state) {
    Run(state, TheObjects().live, Side::SlotsPrefetched);
}
void HashMapFindLive(benchmark::State& state) {
    Run(state, TheObjects().live, Side::Map);
}
void SlotFieldsLive(benchmark::State& state) {
    Run(state, TheObjects().live, Side::SlotFields);
}

BENCHMARK(ImageIndex);
BENCHMARK(ImageIndexPrefetched);
BENCHMARK(HashMapFind);
BENCHMARK(SlotFields);
BENCHMARK(ImageIndexLive);
BENCHMARK(ImageIndexLivePrefetched);
BENCHMARK(HashMapFindLive);
BENCHMARK(SlotFieldsLive);

} // namespace
