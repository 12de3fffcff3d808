// Two of the frame-rate fixes' hot paths against what they stand in for, on the same state:
// the timeline's stub B (its host-call sequence into PlayerFraction) against calling
// PlayerFraction from C++, and PartHits::Hit on its reuse path against a direct call of the
// game routine it replaces. The synthetic routine does the work the game's does for a hit: it
// walks q's list of a dozen nodes to the body part's mark and tests the part's 16 spheres
// against the other object's position, adding the spheres hit to the result.
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <xbyak/xbyak.h>

#include "fix_bench.h"
#include "graphics/orvane/fixes/part_hits.h"
#include "graphics/orvane/fixes/timeline.h"
#include "graphics/orvane/hooks.h"

namespace {

using namespace Orvane;

using FixBench::Game;
using FixBench::GuestRecords;

template <typename T>
void Put(std::uint8_t* at, std::uint64_t offset, const T& v) {
    std::memcpy(at + offset, &v, sizeof(T));
}

// A player playing frame 41 of 0 to 60, confirmed for this thread, with a fraction of 0.5.
void PlayingPlayer() {
    auto& game = Game();
    TimelineDetail::SetGame(game.Base());
    float fraction = 0.5f;
    std::memcpy(game.Bytes(0x1F7C638), &fraction, 4);
    std::uint8_t* player = GuestRecords();
    Put(player, 0x3A0, std::int32_t{0});
    Put(player, 0x3A4, std::int32_t{60});
    Put(player, 0x3B4, std::int32_t{41});
    player[0x3BC] = 1;
    Hooks::Arguments registers{};
    registers.rdi = reinterpret_cast<std::uint64_t>(player);
    Timeline::OnPlayerUpdate(0, &registers, 0);
    Timeline::OnPlayerCheck(registers.rdi);
}

using Frame = std::uint32_t (*)(std::uint32_t);

// Stub B's work as a callable function: frame x 100, then the host-call sequence.
Frame StubB() {
    static std::unique_ptr<Xbyak::CodeGenerator> code = [] {
        auto c = std::make_unique<Xbyak::CodeGenerator>(4096);
        using namespace Xbyak::util;
        c->mov(eax, edi);
        c->imul(eax, eax, 100);
        Timeline::EmitCall(*c, reinterpret_cast<const void*>(&Timeline::PlayerFraction), nullptr,
                           Timeline::Into::Eax);
        c->ret();
        return c;
    }();
    return code->getCode<Frame>();
}

void TimelineStub(benchmark::State& state) {
    PlayingPlayer();
    const Frame stub = StubB();
    std::uint32_t frame = 41;
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame = stub(frame) / 100);
    }
    if (stub(41) != 4150) {
        state.SkipWithError("the stub's time is not 41 x 100 + 50");
    }
}
BENCHMARK(TimelineStub);

__attribute__((noinline)) std::uint32_t DirectFraction(std::uint32_t frame) {
    return frame * 100 + Timeline::PlayerFraction();
}

void TimelineDirect(benchmark::State& state) {
    PlayingPlayer();
    std::uint32_t frame = 41;
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame = DirectFraction(frame) / 100);
    }
}
BENCHMARK(TimelineDirect);

constexpr std::uint64_t HitPlace = 0xBB6080;
constexpr std::uint64_t OwnCopy = 0xBB7000;

// The game's routine as the synthetic game has it: the considered byte, the list walk for the
// mark, then the part's spheres (the mark node's +0x10 pointer, +0x18 count; x, y, z, radius)
// against the point at q + 0x20, the number of spheres hit added to the result at q + 0x68.
void WriteRoutine(std::uint64_t address) {
    auto& game = Game();
    Xbyak::CodeGenerator c(512, game.Bytes(address));
    using namespace Xbyak::util;
    for (const std::uint8_t b : {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57}) {
        c.db(b);
    }
    Xbyak::Label walk, found, sphere, miss, done;
    c.cmp(byte[rdi + 0x5A0], 0);
    c.je(done);
    c.mov(rax, qword[rsi + 8]);
    c.L(walk);
    c.test(rax, rax);
    c.je(done);
    c.cmp(dword[rax], 0x421F6479);
    c.je(found);
    c.mov(rax, qword[rax + 8]);
    c.jmp(walk);
    c.L(found);
    c.mov(rcx, qword[rax + 0x10]);
    c.mov(edx, dword[rax + 0x18]);
    c.xor_(r8, r8);
    c.test(edx, edx);
    c.je(done);
    c.L(sphere);
    c.movss(xmm0, dword[rcx]);
    c.subss(xmm0, dword[rsi + 0x20]);
    c.mulss(xmm0, xmm0);
    c.movss(xmm1, dword[rcx + 4]);
    c.subss(xmm1, dword[rsi + 0x24]);
    c.mulss(xmm1, xmm1);
    c.addss(xmm0, xmm1);
    c.movss(xmm1, dword[rcx + 8]);
    c.subss(xmm1, dword[rsi + 0x28]);
    c.mulss(xmm1, xmm1);
    c.addss(xmm0, xmm1);
    c.movss(xmm1, dword[rcx + 12]);
    c.mulss(xmm1, xmm1);
    c.comiss(xmm0, xmm1);
    c.ja(miss);
    c.inc(r8);
    c.L(miss);
    c.add(rcx, 16);
    c.dec(edx);
    c.jne(sphere);
    c.add(qword[rsi + 0x68], r8);
    c.L(done);
    c.pop(r15);
    c.pop(rbp);
    c.ret();
}

struct HitRecords {
    std::uint64_t p, q;
};

constexpr int ListNodes = 12;
constexpr int MarkAt = 9;
constexpr int PartSpheres = 16;

HitRecords Records() {
    std::uint8_t* base = GuestRecords() + 0x10000;
    std::uint8_t* p = base;
    std::uint8_t* q = base + 0x1000;
    std::uint8_t* nodes = base + 0x2000;
    std::uint8_t* spheres = base + 0x3000;
    p[0x5A0] = 1;
    for (int i = 0; i < ListNodes; ++i) {
        std::uint8_t* node = nodes + i * 0x40;
        Put(node, 0, i == MarkAt ? std::uint32_t{0x421F6479} : std::uint32_t(7 + i));
        Put(node, 8,
            i + 1 < ListNodes ? reinterpret_cast<std::uint64_t>(node + 0x40) : std::uint64_t{0});
    }
    Put(nodes + MarkAt * 0x40, 0x10, reinterpret_cast<std::uint64_t>(spheres));
    Put(nodes + MarkAt * 0x40, 0x18, std::uint32_t{PartSpheres});
    // Spheres along a limb, some of them reaching the point.
    for (int i = 0; i < PartSpheres; ++i) {
        const float sphere[4] = {0.1f * static_cast<float>(i), 1.0f, 0.0f, 0.3f};
        std::memcpy(spheres + i * 16, sphere, sizeof(sphere));
    }
    const float point[3] = {0.5f, 1.1f, 0.0f};
    std::memcpy(q + 0x20, point, sizeof(point));
    Put(q, 8, reinterpret_cast<std::uint64_t>(nodes));
    Put(q, 0x10, std::uint64_t{5});
    return {reinterpret_cast<std::uint64_t>(p), reinterpret_cast<std::uint64_t>(q)};
}

using Routine = void (*)(std::uint64_t, std::uint64_t);

// One call site for every call: the caller is part of what identifies a hit.
__attribute__((noinline)) void CallHit(Routine hit, const HitRecords& r) {
    hit(r.p, r.q);
    asm volatile("" ::: "memory"); // a call, not a tail jump: its return address stays here
}

void PartHitReuse(benchmark::State& state) {
    static bool installed = [] {
        WriteRoutine(HitPlace);
        return PartHits::Install(Game().Base(), Game().Generator(), Hooks::StubCapacity);
    }();
    if (!installed) {
        state.SkipWithError("the hook did not go in");
        return;
    }
    const HitRecords r = Records();
    auto& game = Game();
    const auto hit = reinterpret_cast<Routine>(game.Running(HitPlace));
    const float step = 0.5f;
    std::memcpy(game.Bytes(0x1F7C600), &step, 4);
    std::uint32_t frame = 1;
    std::memcpy(game.Bytes(0x1F302E4), &frame, 4);
    CallHit(hit, r); // runs: a new triple
    frame = 2;
    std::memcpy(game.Bytes(0x1F302E4), &frame, 4);
    CallHit(hit, r); // half a step: reused, and from now on within frame 2 as well
    std::uint64_t before;
    std::memcpy(&before, reinterpret_cast<void*>(r.q + 0x68), 8);
    for (auto _ : state) {
        CallHit(hit, r);
    }
    std::uint64_t after;
    std::memcpy(&after, reinterpret_cast<void*>(r.q + 0x68), 8);
    if (after != before) {
        state.SkipWithError("left the reuse path");
    }
}
BENCHMARK(PartHitReuse);

void PartHitDirect(benchmark::State& state) {
    WriteRoutine(OwnCopy);
    const HitRecords r = Records();
    const auto own = reinterpret_cast<Routine>(Game().Running(OwnCopy));
    std::uint64_t before;
    std::memcpy(&before, reinterpret_cast<void*>(r.q + 0x68), 8);
    CallHit(own, r);
    std::uint64_t after;
    std::memcpy(&after, reinterpret_cast<void*>(r.q + 0x68), 8);
    if (after == before) {
        state.SkipWithError("the routine hit no sphere");
        return;
    }
    for (auto _ : state) {
        CallHit(own, r);
    }
}
BENCHMARK(PartHitDirect);

} // namespace
