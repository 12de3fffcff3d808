// The particles' draw lists on the CPU: RecordSamples' grouping of a packet's 20,000 mesh
// commands into jobs, refs and merge runs, with the jobs kept from frame to frame as the
// particles keep them, against one copy of those commands' bytes (the goal: at most 4 times the
// copy).
// The C library may copy with `rep movsb`, slower here than its vector loop: time the copy
// also with GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=2000000 and take the faster.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "graphics/orvane/passes/particles.h"

namespace {

using namespace Orvane;
using Command = SceneRing::DrawIndexedCommand;

constexpr std::uint32_t Commands = 20'000;
constexpr std::uint32_t Descriptions = 4'000;

struct Packet {
    std::vector<Command> commands;
    std::vector<ParticlesDetail::Record> records;
};

// 2,000 mesh records of ten commands each, every five commands one draw description, half of
// them surfaces and half shadows.
const Packet& ThePacket() {
    static const Packet packet = [] {
        Packet p;
        p.commands.resize(Commands);
        for (std::uint32_t c = 0; c < Commands; ++c) {
            p.commands[c] = {36, 1 + c % 50, 3 * c, 0, (c / 5 % Descriptions) << 20};
        }
        for (std::uint32_t r = 0; r < Commands / 10; ++r) {
            const bool surface = r % 2 == 0;
            p.records.push_back(
                {surface ? 0u : 2u, surface ? 6u : 32u + r % 3, 10 * r, 10, 1, 1, 0, 1});
        }
        return p;
    }();
    return packet;
}

void BM_GroupJobs(benchmark::State& state) {
    const Packet& p = ThePacket();
    ParticlesDetail::Jobs jobs;
    for (auto _ : state) {
        ParticlesDetail::GroupJobs(p.records, p.commands, Descriptions, jobs);
        benchmark::DoNotOptimize(jobs.jobs.data());
    }
    state.SetItemsProcessed(state.iterations() * Commands);
    // What a grouping that went wrong would show: 4,000 jobs of 20,000 refs.
    state.counters["jobs"] = static_cast<double>(jobs.jobs.size());
    state.counters["refs"] = static_cast<double>(jobs.refs.size());
}
BENCHMARK(BM_GroupJobs);

void BM_CopyCommands(benchmark::State& state) {
    const Packet& p = ThePacket();
    std::vector<Command> copy(Commands);
    for (auto _ : state) {
        std::memcpy(copy.data(), p.commands.data(), Commands * sizeof(Command));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Commands);
}
BENCHMARK(BM_CopyCommands);

} // namespace
