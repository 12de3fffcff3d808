// The FSR 4 Lite reflection of a 30,000-word pass against one pass over the same words that only
// counts opcodes: reflection's own cost beyond walking the module (goal: at most 4x).
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "graphics/qln_fsr3/fsr4_lite_reflect.h"
#include "spirv_bench_module.h"

namespace {

std::vector<std::uint32_t> Module() {
    // Six storage images and the two storage buffers of the binding convention.
    return Bench::PassModule({128, 129, 130, 131, 132, 133}, {21, 141});
}

void BM_ReflectSpirv(benchmark::State& state) {
    const std::vector<std::uint32_t> words = Module();
    auto out = std::make_unique<Orvane::Fsr4Lite::Reflection>();
    for (auto _ : state) {
        const std::int32_t result =
            Orvane::Fsr4Lite::ReflectSpirv({words.data(), words.size() * 4}, 0, out.get());
        if (result != 0 || out->binding_count != 8) {
            state.SkipWithError("the module did not reflect");
            break;
        }
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * words.size() * 4));
}
BENCHMARK(BM_ReflectSpirv);

void BM_CountOpcodes(benchmark::State& state) {
    Bench::RunCountOpcodes(state, Module());
}
BENCHMARK(BM_CountOpcodes);

} // namespace
