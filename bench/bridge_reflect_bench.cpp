// Reading a 30,000-word module's bindings against one pass over the same words that only counts
// opcodes: the reflection's own cost beyond walking the module.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "graphics/qln_fsr3/bridge_passes.h"

namespace {

constexpr std::size_t ModuleWords = 30000;

void Push(std::vector<std::uint32_t>& w, std::uint32_t op, std::initializer_list<std::uint32_t> v) {
    w.push_back(static_cast<std::uint32_t>((v.size() + 1) << 16) | op);
    w.insert(w.end(), v);
}

// A module shaped like a compiled pass: eight bindings, then names, decorations and arithmetic.
std::vector<std::uint32_t> Module() {
    std::vector<std::uint32_t> w{0x07230203, 0x00010500, 0, 0, 0};
    constexpr std::uint32_t Float = 1, Image = 2, Pointer = 3, Uint = 4, Buffer = 5, Array = 6,
                            BufferPointer = 7, FirstVariable = 8;
    Push(w, 22, {Float, 32});
    Push(w, 25, {Image, Float, 1, 0, 0, 0, 2, 0});
    Push(w, 32, {Pointer, 0, Image});
    Push(w, 21, {Uint, 32, 0});
    Push(w, 29, {Array, Uint});
    Push(w, 30, {Buffer, Array});
    Push(w, 32, {BufferPointer, 12, Buffer});
    for (std::uint32_t b = 0; b < 8; ++b) {
        const std::uint32_t id = FirstVariable + b;
        Push(w, 71, {id, 34, 0});
        Push(w, 71, {id, 33, b});
        Push(w, 59,
             b < 4 ? std::initializer_list<std::uint32_t>{Pointer, id, 0}
                   : std::initializer_list<std::uint32_t>{BufferPointer, id, 12});
    }
    std::uint32_t next = FirstVariable + 8;
    while (w.size() + 12 <= ModuleWords) {
        const std::uint32_t id = next++;
        Push(w, 5, {id, 0x61746164, 0});           // OpName "data"
        Push(w, 71, {id, 0});                      // RelaxedPrecision
        Push(w, 129, {Float, id, id - 1, id - 2}); // OpFAdd
    }
    while (w.size() < ModuleWords) {
        Push(w, 0, {});
    }
    w[3] = next;
    return w;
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
    const std::vector<std::uint32_t> words = Module();
    for (auto _ : state) {
        std::array<std::uint32_t, 256> counts{};
        for (std::size_t at = 5; at < words.size();) {
            const std::uint32_t length = words[at] >> 16;
            if (length == 0 || length > words.size() - at) {
                break;
            }
            ++counts[words[at] & 0xFF];
            at += length;
        }
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * words.size() * 4));
}
BENCHMARK(BM_CountOpcodes);

} // namespace
