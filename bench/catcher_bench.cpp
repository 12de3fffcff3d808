// The catcher's per-frame costs against the plain work they stand on. Goals: checking a packet of
// 10,000 draws that point into three buffers within 2x of a plain loop that reads the same fields
// and bisects the same ranges; a pass-time mark recorded into a command buffer within 1.5x of a
// bare vkCmdWriteTimestamp2 of the same query. The marks need a Vulkan driver: run under
// xvfb-run.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <source_location>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_gpu.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/scene_ring.h"

namespace {

using namespace Orvane;

// Builds one packet and one GPU setup on first use, keeps both for the rest of the run, and times
// a library call against a hand-written counterpart on each. The two packet benchmarks read the
// same bytes: one hands the record to CheckPacket, the other walks the draws itself with its own
// list of ranges. The two mark benchmarks share RecordMarks, which takes the call to time as a
// lambda and records one command buffer afresh per iteration. That command buffer is not submitted
// here, so the figures are CPU recording costs.
constexpr std::uint32_t Draws = 10'000;
// Stride from one draw to the next. ThePacket and the plain loop must agree on it and on the field
// offsets 160, 184, 192 and 200.
constexpr std::uint32_t DrawBytes = 224;
constexpr std::uint64_t BufferBytes = 64ull << 20;
// Kept in ascending order, which the bisection in the plain loop relies on. The starts lie 64 GiB
// apart, so the 64 MiB ranges cannot overlap.
constexpr std::array<std::uint64_t, 3> Buffers{0x10'0000'0000, 0x20'0000'0000, 0x30'0000'0000};

struct Packet {
    Scene::Room room{};
    Scene::Arrays arrays{};
    std::uint8_t* bytes = nullptr;
    DeviceLost::FrameTrace record{};
};

// Vertices, skins and palettes of each draw in the three buffers, every guard set.
const Packet& ThePacket() {
    static const Packet* packet = [] {
        auto* p = new Packet();
        p->room[0] = Draws;
        p->arrays = Scene::ArraysOf(p->room);
        // std::aligned_alloc wants a size that is a multiple of the alignment, hence the rounding
        // up: 100 bytes would become (100 + 63) / 64 * 64 = 128.
        const std::uint64_t size = (p->arrays.end + 63) / 64 * 64;
        p->bytes = static_cast<std::uint8_t*>(std::aligned_alloc(64, size));
        std::memset(p->bytes, 0, size);
        auto* header = reinterpret_cast<Scene::Header*>(p->bytes);
        header->room = p->room;
        header->world_draws = Draws;
        for (std::uint32_t i = 0; i < Draws; ++i) {
            std::uint8_t* draw = p->bytes + p->arrays.draws + std::uint64_t{i} * DrawBytes;
            // Every address stays well inside its 64 MiB buffer. Draw 5000 gets the offsets 256 *
            // 5000 = 1,280,000, 64 * 904 = 57,856 and 1024 * 392 = 401,408; the largest of all is
            // 256 * 9999 = 2,559,744.
            const std::array<std::uint64_t, 3> fields{Buffers[0] + 256ull * i,
                                                      Buffers[1] + 64ull * (i % 4096),
                                                      Buffers[2] + 1024ull * (i % 512)};
            std::memcpy(draw + 160, &fields[0], 8);
            std::memcpy(draw + 184, &fields[1], 8);
            std::memcpy(draw + 192, &fields[2], 8);
            // With a zero here the plain loop would skip the fields at 184 and 192. Set, it looks
            // at three addresses per draw, 30,000 per pass.
            const std::uint32_t guard = 1;
            std::memcpy(draw + 200, &guard, 4);
        }
        // These are the ranges the plain loop bisects too. Adding them inside the static
        // initialiser keeps it to one time, however many benchmarks ask for the packet.
        for (const std::uint64_t address : Buffers) {
            DeviceLost::AddBuffer(address, BufferBytes, std::source_location::current(), nullptr,
                                  address);
        }
        p->record.frame = 1;
        // The record holds the address of the bytes as an integer, so the bytes must outlive it;
        // neither is freed. The header is copied by value below, so it has to be filled in before
        // this point.
        p->record.packet = reinterpret_cast<std::uint64_t>(p->bytes);
        p->record.packet_bytes = size;
        p->record.header = *header;
        return p;
    }();
    return *packet;
}

void BM_CheckPacket(benchmark::State& state) {
    const Packet& packet = ThePacket();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DeviceLost::CheckPacket(packet.record));
    }
    state.SetItemsProcessed(state.iterations() * Draws);
}
BENCHMARK(BM_CheckPacket);

void BM_PlainFieldsAndBisection(benchmark::State& state) {
    const Packet& packet = ThePacket();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const std::uint64_t address : Buffers) {
        ranges.emplace_back(address, BufferBytes);
    }
    const std::uint8_t* draws = packet.bytes + packet.arrays.draws;
    for (auto _ : state) {
        std::uint64_t looked_at = 0;
        std::uint64_t bad = 0;
        for (std::uint32_t i = 0; i < Draws; ++i) {
            const std::uint8_t* draw = draws + std::uint64_t{i} * DrawBytes;
            std::uint32_t guard;
            std::memcpy(&guard, draw + 200, 4);
            for (const std::uint32_t at : {160u, 184u, 192u}) {
                if (at != 160 && guard == 0) {
                    continue;
                }
                std::uint64_t v;
                std::memcpy(&v, draw + at, 8);
                if (v == 0) {
                    continue;
                }
                ++looked_at;
                // Finds the first range that starts above v; only the one before it can hold v.
                // For 0x20'0000'0100 that is the second range, at offset 0x100. For 0x14'0000'0000
                // it is the first, at an offset far beyond 64 MiB, so it counts as bad. The
                // begin() test must come first, as there is nothing before the first range.
                const auto above = std::upper_bound(
                    ranges.begin(), ranges.end(), v,
                    [](std::uint64_t a, const auto& range) { return a < range.first; });
                if (above == ranges.begin() ||
                    v - std::prev(above)->first >= std::prev(above)->second) {
                    ++bad;
                }
            }
        }
        benchmark::DoNotOptimize(looked_at);
        benchmark::DoNotOptimize(bad);
    }
    state.SetItemsProcessed(state.iterations() * Draws);
}
BENCHMARK(BM_PlainFieldsAndBisection);

// Marks recorded into one command buffer per iteration.
constexpr int Marks = 4096;

struct Gpu : Bench::GpuBase {
    vk::QueryPool queries;
    // Stays false if any step of the setup fails, and RecordMarks then skips the benchmark.
    bool made = false;
};

Gpu& TheGpu() {
    static Gpu* gpu = [] {
        auto* made = new Gpu();
        if (!Bench::MakeGpu(*made) || made->device.timestamp_period == 0.0) {
            return made;
        }
        const auto& d = made->device.dispatch;
        // RecordMarks passes sections 0 to 60 and the bare write adds 1, so queries 1 to 61 are
        // used and 62 is the smallest pool that holds them.
        made->queries =
            made->device.device
                .createQueryPool(vk::QueryPoolCreateInfo{{}, vk::QueryType::eTimestamp, 62},
                                 nullptr, d)
                .value;
        PassTimes::Start(made->device, 2);
        // The marks go to the slot begun last.
        Bench::Begin(*made);
        PassTimes::BeginFrame(made->cmd, 0, Scene::Header{});
        static_cast<void>(made->cmd.end(d));
        made->made = static_cast<bool>(made->queries);
        return made;
    }();
    return *gpu;
}

// `Marks` marks of `mark` (GPU, command buffer, section) into one command buffer per iteration.
template <typename Mark>
void RecordMarks(benchmark::State& state, Mark mark) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no GPU with timestamps");
        return;
    }
    for (auto _ : state) {
        // Beginning and ending the command buffer is timed as well, but it is spread over 4096
        // marks and is the same on both sides.
        Bench::Begin(gpu);
        for (int i = 0; i < Marks; ++i) {
            mark(gpu, static_cast<std::uint32_t>(i % 61));
        }
        static_cast<void>(gpu.cmd.end(gpu.device.dispatch));
    }
    state.SetItemsProcessed(state.iterations() * Marks);
}

void BM_PassTimesMark(benchmark::State& state) {
    RecordMarks(state, [](Gpu& gpu, std::uint32_t section) { PassTimes::Mark(gpu.cmd, section); });
}
BENCHMARK(BM_PassTimesMark);

void BM_BareWriteTimestamp2(benchmark::State& state) {
    RecordMarks(state, [](Gpu& gpu, std::uint32_t section) {
        gpu.cmd.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, gpu.queries, 1 + section,
                                gpu.device.dispatch);
    });
}
BENCHMARK(BM_BareWriteTimestamp2);

} // namespace
