// Two of the camera and effect units' hot paths against what they stand in for, on the same
// records: the occlusion test answering a small box itself (through the game's hooked entry)
// against the game's test doing the same eight-corner projection, and the effect emitter
// guard's stub on the path with an emitter against the two game instructions it replaces.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>
#include <xbyak/xbyak.h>

#include "fix_bench.h"
#include "graphics/orvane/fixes/effect_emitter.h"
#include "graphics/orvane/fixes/occlusion_test.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/settings.h"

namespace {

using namespace Orvane;

using FixBench::Game;
using FixBench::GuestRecords;

constexpr std::uint64_t TestPlace = 0x13F80D0;

// The game's own test as the synthetic game has it: the box's eight corners through the view
// matrix, and whether their projection spans at most two cells.
__attribute__((noinline)) std::uint64_t GameTest(std::uint64_t view, std::uint64_t object) {
    float m[4][4], box[7];
    std::memcpy(m, reinterpret_cast<const void*>(view + 0xCCB00), sizeof(m));
    std::memcpy(box, reinterpret_cast<const void*>(object + 0x1D0), sizeof(box));
    float low_x = 0.0f, high_x = 0.0f, low_y = 0.0f, high_y = 0.0f;
    for (int corner = 0; corner < 8; ++corner) {
        float p[3];
        for (int axis = 0; axis < 3; ++axis) {
            p[axis] =
                (corner >> axis & 1) != 0 ? box[axis] + box[4 + axis] : box[axis] - box[4 + axis];
        }
        const auto clip = [&](int column) {
            return p[0] * m[0][column] + p[1] * m[1][column] + p[2] * m[2][column] + m[3][column];
        };
        const float w = clip(3);
        if (!(w > 0.0f)) {
            return 0;
        }
        const float x = clip(0) / w, y = clip(1) / w;
        low_x = corner == 0 ? x : std::min(low_x, x);
        high_x = corner == 0 ? x : std::max(high_x, x);
        low_y = corner == 0 ? y : std::min(low_y, y);
        high_y = corner == 0 ? y : std::max(high_y, y);
    }
    return (high_x - low_x) * 32.0f <= 2.0f && (high_y - low_y) * 18.0f <= 2.0f ? 1 : 0;
}

using Test = std::uint64_t (*)(std::uint64_t, std::uint64_t);

// A view projecting (x, y, z) to (x / z, y / z) and a box of 1.5 x 1.5 cells at depth 10.
std::pair<std::uint64_t, std::uint64_t> SmallBox() {
    std::uint8_t* view = GuestRecords();
    std::uint8_t* object = GuestRecords() + 0xD0000;
    std::array<float, 16> m{};
    m[0] = 1.0f;
    m[5] = 1.0f;
    m[11] = 1.0f;
    std::memcpy(view + 0xCCB00, m.data(), sizeof(m));
    const float box[7] = {0.3f, -0.2f, 10.0f, 0.0f, 1.5f / 32 * 5, 1.5f / 18 * 5, 0.25f};
    std::memcpy(object + 0x1D0, box, sizeof(box));
    return {reinterpret_cast<std::uint64_t>(view), reinterpret_cast<std::uint64_t>(object)};
}

// The game's entry: its prologue, then on into the game's test.
bool InstallOcclusion() {
    auto& game = Game();
    Xbyak::CodeGenerator c(64, game.Bytes(TestPlace));
    using namespace Xbyak::util;
    for (const std::uint8_t b : {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57}) {
        c.db(b);
    }
    c.pop(r15);
    c.pop(rbp);
    c.mov(rax, reinterpret_cast<std::uint64_t>(&GameTest));
    c.jmp(rax);
    Settings::Change([](Settings::Values& v) { v.far_environment_detail = 150; });
    const bool in = OcclusionTest::Install(game.Base(), game.Generator(), Hooks::StubCapacity);
    Settings::Change([](Settings::Values& v) { v.far_environment_detail = 100; });
    return in;
}

void OcclusionAnswered(benchmark::State& state) {
    static const bool installed = InstallOcclusion();
    if (!installed) {
        state.SkipWithError("the hook did not go in");
        return;
    }
    const auto [view, object] = SmallBox();
    const auto test = reinterpret_cast<Test>(Game().Running(TestPlace));
    for (auto _ : state) {
        benchmark::DoNotOptimize(test(view, object));
    }
    // With the far detail raised and the game's field of view, a small box is drawn.
    if (test(view, object) != 1) {
        state.SkipWithError("the box was not answered by the unit");
    }
}
BENCHMARK(OcclusionAnswered);

void OcclusionGame(benchmark::State& state) {
    const auto [view, object] = SmallBox();
    Test test = &GameTest;
    benchmark::DoNotOptimize(test);
    for (auto _ : state) {
        benchmark::DoNotOptimize(test(view, object));
    }
    if (test(view, object) != 1) {
        state.SkipWithError("the box is not small");
    }
}
BENCHMARK(OcclusionGame);

constexpr std::uint64_t DrawItems = 0x768D54;
constexpr std::uint64_t DrawItemsCopy = 0x769D54;
constexpr int Calls = 1000;

// mov rax, [rax + 0x10]; mov cl, [rax + 0x71], then the game's path on (a return here).
void WriteDrawItem(std::uint64_t address) {
    std::uint8_t* at = Game().Bytes(address);
    const std::uint8_t code[] = {0x48, 0x8B, 0x40, 0x10, 0x8A, 0x48, 0x71, 0xC3};
    std::memcpy(at, code, sizeof(code));
}

using Loop = void (*)(std::uint64_t effect, std::uint64_t target);

// Calls the target `Calls` times with rax = the effect.
Loop DrawLoop() {
    static std::unique_ptr<Xbyak::CodeGenerator> code = [] {
        auto c = std::make_unique<Xbyak::CodeGenerator>(256);
        using namespace Xbyak::util;
        Xbyak::Label again;
        c->push(rbx);
        c->mov(ebx, Calls);
        c->L(again);
        c->mov(rax, rdi);
        c->call(rsi);
        c->dec(ebx);
        c->jnz(again);
        c->pop(rbx);
        c->ret();
        return c;
    }();
    return code->getCode<Loop>();
}

// An effect whose emitter is there.
std::uint64_t Effect() {
    std::uint8_t* effect = GuestRecords() + 0xE0000;
    const std::uint64_t emitter = reinterpret_cast<std::uint64_t>(effect + 0x100);
    std::memcpy(effect + 0x10, &emitter, 8);
    effect[0x100 + 0x71] = 0x5A;
    return reinterpret_cast<std::uint64_t>(effect);
}

void EmitterGuarded(benchmark::State& state) {
    static const bool installed = [] {
        WriteDrawItem(DrawItems);
        Game().Bytes(0x768C86)[0] = 0xC3;
        return EffectEmitter::Install(Game().Base(), Game().Generator(), Hooks::StubCapacity);
    }();
    if (!installed || Game().Bytes(DrawItems)[0] != 0xE9) {
        state.SkipWithError("the guard did not go in");
        return;
    }
    const std::uint64_t effect = Effect();
    const Loop loop = DrawLoop();
    for (auto _ : state) {
        loop(effect, Game().Running(DrawItems));
    }
    state.SetItemsProcessed(state.iterations() * Calls);
    if (EffectEmitterDetail::Guard()->skipped != 0) {
        state.SkipWithError("an effect was skipped");
    }
}
BENCHMARK(EmitterGuarded);

void EmitterGame(benchmark::State& state) {
    WriteDrawItem(DrawItemsCopy);
    const std::uint64_t effect = Effect();
    const Loop loop = DrawLoop();
    for (auto _ : state) {
        loop(effect, Game().Running(DrawItemsCopy));
    }
    state.SetItemsProcessed(state.iterations() * Calls);
}
BENCHMARK(EmitterGame);

} // namespace
