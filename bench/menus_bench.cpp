// The menus' speed goals. The exit rows' text hook passing a game id through to the game's
// lookup, against calling that lookup directly (the goal: at most 1.3x; it runs for every text
// the game looks up). The lookup on both sides does the work of the game's: the id hashed and
// compared with the ids of its bucket in a table of 6,000 texts. And a cached Graphics Settings text, against a std::map lookup of the same
// id (the goal: at most 1.5x).
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/memory.h"
#include "graphics/orvane/menus/exit_rows.h"
#include "graphics/orvane/menus/graphics_menu.h"

namespace {

using namespace Orvane;

std::vector<std::uint8_t> g_record(64, 1);

// A game lookup that answers every id with one record, as cheap as a lookup can be.
__attribute__((noinline)) const void* GameLookup(const void*, const char* id) {
    benchmark::DoNotOptimize(id);
    return g_record.data();
}

const char* const PageId = "orvane_gfx_v1_Ultra";

// The game's text table: ids in buckets by their FNV-1a hash, each with its record.
struct TextTable {
    static constexpr std::uint32_t Buckets = 8192;
    std::vector<std::string> ids;
    std::vector<std::vector<std::uint8_t>> records;
    std::vector<std::int32_t> buckets = std::vector<std::int32_t>(Buckets, -1);
    std::vector<std::int32_t> next;

    static std::uint32_t Hash(const char* id) {
        std::uint32_t h = 2166136261u;
        for (; *id != 0; ++id) {
            h = (h ^ static_cast<std::uint8_t>(*id)) * 16777619u;
        }
        return h;
    }
    TextTable() {
        for (int a = 0; a < 20; ++a) {
            for (int b = 0; b < 30; ++b) {
                for (int c = 0; c < 10; ++c) {
                    ids.push_back("ui_system_menu_" + std::to_string(a) + "_" + std::to_string(b) +
                                  "_" + std::to_string(c));
                }
            }
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            records.push_back(std::vector<std::uint8_t>(64, static_cast<std::uint8_t>(i)));
            const std::uint32_t bucket = Hash(ids[i].c_str()) % Buckets;
            next.push_back(buckets[bucket]);
            buckets[bucket] = static_cast<std::int32_t>(i);
        }
    }
    const void* Find(const char* id) const {
        for (std::int32_t i = buckets[Hash(id) % Buckets]; i >= 0; i = next[i]) {
            if (std::strcmp(ids[i].c_str(), id) == 0) {
                return records[i].data();
            }
        }
        return nullptr;
    }
};

__attribute__((noinline)) const void* GameTableLookup(const void*, const char* id) {
    static const TextTable table;
    return table.Find(id);
}

// The game's ids live in guest memory, where the hook checks them.
const char* GuestId() {
    static const char* id = [] {
        Core::VAddr addr = 0;
        Core::MemoryManager::Instance().MapMemory(&addr, {.size = 0x10000,
                                                          .prot = Core::MemoryProt::CpuReadWrite,
                                                          .type = Core::VirtualAreaType::Flexible});
        auto* text = reinterpret_cast<char*>(addr);
        std::strcpy(text, "ui_system_menu_3_4_1");
        return text;
    }();
    return id;
}

void BM_GameLookupDirect(benchmark::State& state) {
    auto* lookup = &GameTableLookup;
    benchmark::DoNotOptimize(lookup);
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup(nullptr, GuestId()));
    }
}
BENCHMARK(BM_GameLookupDirect);

void BM_GameLookupThroughTheHook(benchmark::State& state) {
    ExitRows::SetGameLookupForTests(&GameTableLookup);
    if (GameTableLookup(nullptr, GuestId()) == nullptr) {
        state.SkipWithError("the game's table has no such id");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ExitRows::OnGameText(nullptr, GuestId()));
    }
    ExitRows::ResetForTests();
}
BENCHMARK(BM_GameLookupThroughTheHook);

void BM_PageTextMap(benchmark::State& state) {
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> texts;
    for (const char* id : {"orvane_gfx_menu_1", "orvane_gfx_menu_2", "orvane_gfx_header",
                           "orvane_gfx_l_Bloom", PageId, "orvane_gfx_v2_Ultra"}) {
        texts.emplace(id, g_record);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(texts.find(std::string_view{PageId})->second.data());
    }
}
BENCHMARK(BM_PageTextMap);

void BM_PageTextCached(benchmark::State& state) {
    GraphicsMenu::ResetTextsForTests();
    for (const char* id : {"orvane_gfx_menu_1", "orvane_gfx_menu_2", "orvane_gfx_header",
                           "orvane_gfx_l_Bloom", PageId, "orvane_gfx_v2_Ultra"}) {
        GraphicsMenu::Text(nullptr, id, &GameLookup);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(GraphicsMenu::Text(nullptr, PageId, &GameLookup));
    }
}
BENCHMARK(BM_PageTextCached);

} // namespace
