// Reading a 30,000-word module's bindings against one pass over the same words that only counts
// opcodes: the reflection's own cost beyond walking the module.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "graphics/qln_fsr3/bridge_passes.h"
#include "spirv_bench_module.h"

namespace {

std::vector<std::uint32_t> Module() {
    return Bench::PassModule({0, 1, 2, 3}, {4, 5, 6, 7});
}

void BM_ReflectBindings(benchmark::State& state) {
    const std::vector<std::uint32_t> words = Module();
    std::array<Orvane::PortableFsr3::PassBinding, 32> out{};
    for (auto _ : state) {
        std::uint32_t count = static_cast<std::uint32_t>(out.size());
        const std::int32_t result =
            Orvane::PortableFsr3::ReflectBindings(words.data(), words.size(), out.data(), &count);
        if (result != 0 || count != 8) {
            state.SkipWithError("the module did not reflect");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * words.size() * 4));
}
BENCHMARK(BM_ReflectBindings);

void BM_CountOpcodes(benchmark::State& state) {
    Bench::RunCountOpcodes(state, Module());
}
BENCHMARK(BM_CountOpcodes);

} // namespace
