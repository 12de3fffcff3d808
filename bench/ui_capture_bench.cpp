// The interface capture's speed goals. A frame of 2,000 interface draws written into a slot
// (half of them sharing one vertex buffer, the others each with its own), against copying the
// same bytes into the same places with memcpy: the records, both indirect commands, the runs
// and every byte of the data area the capture fills. And one draw item of a known kind without
// a reader run through RunItem, against calling the item's draw operation directly; the draw
// operation appends a command to an arena as the game's would. The game's objects lie in guest
// memory, as they do when the game runs.
// The C library may copy with `rep movsb`, slower here than its vector loop: time the copy
// also with GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=2000000 and take the faster.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <xbyak/xbyak.h>

#include "core/memory.h"
#include "graphics/hooks/synthetic_game.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/interface/ui_capture.h"
#include "graphics/orvane/interface/ui_items.h"
#include "graphics/orvane/interface/ui_records.h"
#include "graphics/orvane/scene_ring.h"

namespace {

using namespace Orvane;
using UiCapture::Item;

constexpr std::uint32_t Draws = 2000;
constexpr std::uint32_t VertexBytes = 36;
constexpr std::uint64_t Gpu = 0x4000'0000'0000;

std::uint8_t* GuestBytes(std::uint64_t size) {
    Core::VAddr at = 0;
    if (Core::MemoryManager::Instance().MapMemory(&at, {.size = size,
                                                        .prot = Core::MemoryProt::CpuReadWrite,
                                                        .type = Core::VirtualAreaType::Flexible,
                                                        .name = "bench"}) != 0) {
        std::abort();
    }
    return reinterpret_cast<std::uint8_t*>(at);
}

struct Frame {
    Frame() {
        // A vertex buffer of 4 vertices per draw, the first one shared by the first half.
        vertices = GuestBytes(std::uint64_t{Draws} * 4 * VertexBytes + 4096);
        constants = GuestBytes(std::uint64_t{Draws} * 16 + 4096);
        target = GuestBytes(4096);
        for (std::uint64_t i = 0; i < std::uint64_t{Draws} * 4 * VertexBytes; ++i) {
            vertices[i] = static_cast<std::uint8_t>(i * 7);
        }
        const std::uint16_t size[2] = {1920, 1080};
        std::memcpy(target + 20, size, 4);
        const std::uint32_t key = 0x123456;
        std::memcpy(target + 48, &key, 4);
        for (std::uint32_t d = 0; d < Draws; ++d) {
            Item item = UiCapture::ClearItem();
            item.vertex_program = 2;
            item.pixel_program = 2;
            item.target = reinterpret_cast<std::uint64_t>(target);
            item.viewport = {960, 960, -540, 540};
            item.primitive = 6;
            item.count = 4;
            const std::uint32_t buffer = d < Draws / 2 ? 0 : d;
            const auto v =
                reinterpret_cast<std::uint64_t>(vertices) + std::uint64_t{buffer} * 4 * VertexBytes;
            item.streams[0] = {v, VertexBytes, 0x6F3AC, 4, 0};
            item.streams[1] = {v + 12, VertexBytes, 0x5F22C, 4, 0};
            item.streams[2] = {v + 20, VertexBytes, 0x77FAC, 4, 0};
            item.vertex_constants = reinterpret_cast<std::uint64_t>(constants) + 16 * d;
            item.vertex_constants_size = 16;
            items.push_back(item);
        }
        room[UiCapture::RoomWord::Draws] = 4096;
        room[UiCapture::RoomWord::Runs] = 1024;
        room[UiCapture::RoomWord::Refresh] = 64;
        room[UiCapture::RoomWord::Data] = 1 << 20;
        sections = UiCapture::SectionsOf(room);
        slot.assign(SceneRing::RoomBytes(room), 0);
        UiItems::ResetForTests();
        UiCapture::ResetForTests();
    }
    std::uint8_t* vertices;
    std::uint8_t* constants;
    std::uint8_t* target;
    std::vector<Item> items;
    Scene::Room room{};
    UiCapture::Sections sections{};
    std::vector<std::uint8_t> slot;
};

void CaptureTwoThousandDraws(benchmark::State& state) {
    Frame f;
    for (auto _ : state) {
        state.PauseTiming();
        UiRecords::List().records.assign(f.items.begin(), f.items.end());
        Scene::Header header{};
        header.room = f.room;
        state.ResumeTiming();
        UiCapture::Capture(f.slot.data(), Gpu, header, 0);
        benchmark::DoNotOptimize(f.slot.data());
        std::uint32_t draws;
        std::memcpy(&draws, reinterpret_cast<const std::uint8_t*>(&header) + 884, 4);
        if (draws != Draws) {
            state.SkipWithError("a draw was left out");
        }
    }
}
BENCHMARK(CaptureTwoThousandDraws)->Unit(benchmark::kMicrosecond);

// The same bytes put where the capture puts them: each draw's record and commands, the run,
// the shared vertices once and every other draw's vertices and constants; the records are
// refilled between iterations as for the capture, so that both start from the same caches.
void MemcpyOfTheSameBytes(benchmark::State& state) {
    Frame f;
    UiCapture::UiDraw record{};
    record.attributes[0].stride = 4 << 16 | VertexBytes;
    const UiCapture::IndirectCommand command{4, 1, 0, 0};
    std::vector<UiCapture::IndirectCommand> a(Draws), b(Draws);
    const UiCapture::Run run{};
    for (auto _ : state) {
        // The records the capture reads come in as they do for it.
        state.PauseTiming();
        UiRecords::List().records.assign(f.items.begin(), f.items.end());
        state.ResumeTiming();
        std::uint8_t* data = f.slot.data() + f.sections.data;
        std::uint64_t position = 0;
        for (std::uint32_t d = 0; d < Draws; ++d) {
            if (d == 0 || d >= Draws / 2) {
                std::memcpy(data + position,
                            reinterpret_cast<const void*>(f.items[d].streams[0].address),
                            4 * VertexBytes);
                position += 4 * VertexBytes;
            }
            std::memcpy(data + position, reinterpret_cast<const void*>(f.items[d].vertex_constants),
                        16);
            position += 16;
            std::memcpy(f.slot.data() + f.sections.draws + 160 * d, &record, sizeof(record));
            a[d] = command;
            b[d] = command;
        }
        std::memcpy(f.slot.data() + f.sections.runs, &run, sizeof(run));
        std::memcpy(f.slot.data() + f.sections.list_a, a.data(), 16 * Draws);
        std::memcpy(f.slot.data() + f.sections.list_b, b.data(), 16 * Draws);
        benchmark::DoNotOptimize(f.slot.data());
    }
}
BENCHMARK(MemcpyOfTheSameBytes)->Unit(benchmark::kMicrosecond);

// The game's draw operation: a 32-byte command at the arena's position.
struct Arena {
    std::uint8_t* bytes = nullptr;
    std::uint64_t used = 0;
};
Arena g_arena;
__attribute__((noinline)) void GameDraw(std::uint64_t item) {
    if (g_arena.used + 32 > (1 << 20)) {
        g_arena.used = 0;
    }
    std::uint64_t command[4] = {item, 1, 2, 3};
    std::memcpy(g_arena.bytes + g_arena.used, command, sizeof(command));
    g_arena.used += 32;
}

struct Items {
    Items() {
        UiItems::ResetForTests();
        game =
            std::make_unique<OrvaneTest::SyntheticGame>(OrvaneTest::SyntheticGame::InGuestMemory{});
        for (const std::uint64_t place : {0x150ABA0, 0x161B3E0}) {
            const std::uint8_t prologue[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57};
            std::memcpy(game->Bytes(place), prologue, 6);
        }
        UiItems::Install(game->Base(), game->Generator(), Hooks::StubCapacity);
        // A kind the table knows and that has no reader.
        const std::uint64_t table = game->Running(0x1AEB548);
        const auto draw = reinterpret_cast<std::uint64_t>(&GameDraw);
        std::memcpy(reinterpret_cast<void*>(table + 16), &draw, 8);
        g_arena.bytes = GuestBytes(1 << 20);
        arena = GuestBytes(64 * 64);
        for (std::uint32_t i = 0; i < 64; ++i) {
            std::memcpy(arena + 64 * i, &table, 8);
        }
    }
    ~Items() {
        UiItems::ResetForTests();
    }
    std::uint64_t Item(std::uint32_t i) const {
        return reinterpret_cast<std::uint64_t>(arena) + 64 * (i % 64);
    }
    std::unique_ptr<OrvaneTest::SyntheticGame> game;
    std::uint8_t* arena;
};

// As the draw thread's redirected call runs it: the game has the item's virtual table in hand.
void RunItemOfAKnownKind(benchmark::State& state) {
    Items items;
    std::uint32_t i = 0;
    const UiItems::FloatArguments floats{};
    for (auto _ : state) {
        const std::uint64_t item = items.Item(i++);
        std::uint64_t table;
        std::memcpy(&table, reinterpret_cast<const void*>(item), 8);
        UiItems::RunItemOf(item, table, 0, floats);
        if (i % 4096 == 0) {
            UiItems::Reset();
        }
    }
}
BENCHMARK(RunItemOfAKnownKind);

void CallTheDrawOperation(benchmark::State& state) {
    Items items;
    std::uint32_t i = 0;
    for (auto _ : state) {
        const std::uint64_t item = items.Item(i++);
        std::uint64_t table;
        std::memcpy(&table, reinterpret_cast<const void*>(item), 8);
        std::uint64_t draw;
        std::memcpy(&draw, reinterpret_cast<const void*>(table + 16), 8);
        reinterpret_cast<void (*)(std::uint64_t)>(draw)(item);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(CallTheDrawOperation);

} // namespace
