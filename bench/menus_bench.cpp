// The menus' speed goals. The exit rows' text hook passing a game id through to the game's
// lookup, against calling that lookup directly (the goal: at most 1.3x; it runs for every text
// the game looks up). And a cached Graphics Settings text, against a std::map lookup of the same
// id (the goal: at most 1.5x).
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/memory.h"
#include "graphics/orvane/exit_rows.h"
#include "graphics/orvane/graphics_menu.h"

namespace {

using namespace Orvane;

std::vector<std::uint8_t> g_record(64, 1);

// A game lookup that answers every id with one record, as cheap as a lookup can be.
__attribute__((noinline)) const void* GameLookup(const void*, const char* id) {
    benchmark::DoNotOptimize(id);
    return g_record.data();
}

const char* const PageId = "orvane_gfx_v1_Ultra";

// The game's ids live in guest memory, where the hook checks them.
const char* GuestId() {
    static const char* id = [] {
        Core::VAddr addr = 0;
        Core::MemoryManager::Instance().MapMemory(&addr, 0, 0x10000, Core::MemoryProt::CpuReadWrite,
                                                  Core::MemoryMapFlags::NoFlags,
                                                  Core::VirtualAreaType::Flexible);
        auto* text = reinterpret_cast<char*>(addr);
        std::strcpy(text, "ui_system_menu_3_4_1");
        return text;
    }();
    return id;
}

void BM_GameLookupDirect(benchmark::State& state) {
    auto* lookup = &GameLookup;
    benchmark::DoNotOptimize(lookup);
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup(nullptr, GuestId()));
    }
}
BENCHMARK(BM_GameLookupDirect);

void BM_GameLookupThroughTheHook(benchmark::State& state) {
    ExitRows::SetGameLookupForTests(&GameLookup);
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
