// A module shaped like a compiled pass for the reflection benchmarks: storage images and storage
// buffers at the bindings given, then names, decorations and arithmetic up to 30,000 words.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include <benchmark/benchmark.h>

namespace Bench {

inline constexpr std::size_t ModuleWords = 30000;

inline void Push(std::vector<std::uint32_t>& w, std::uint32_t op,
                 std::initializer_list<std::uint32_t> v) {
    w.push_back(static_cast<std::uint32_t>((v.size() + 1) << 16) | op);
    w.insert(w.end(), v);
}

inline std::vector<std::uint32_t> PassModule(std::initializer_list<std::uint32_t> images,
                                             std::initializer_list<std::uint32_t> buffers) {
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
    std::uint32_t next = FirstVariable;
    for (const std::uint32_t b : images) {
        const std::uint32_t id = next++;
        Push(w, 71, {id, 34, 0});
        Push(w, 71, {id, 33, b});
        Push(w, 59, {Pointer, id, 0});
    }
    for (const std::uint32_t b : buffers) {
        const std::uint32_t id = next++;
        Push(w, 71, {id, 34, 0});
        Push(w, 71, {id, 33, b});
        Push(w, 59, {BufferPointer, id, 12});
    }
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

// One pass over the words that only counts opcodes: the cost of walking the module at all.
inline std::uint32_t CountOpcodes(const std::vector<std::uint32_t>& words,
                                  std::uint32_t (&counts)[256]) {
    std::uint32_t instructions = 0;
    for (std::size_t at = 5; at < words.size();) {
        const std::uint32_t length = words[at] >> 16;
        if (length == 0 || length > words.size() - at) {
            break;
        }
        ++counts[words[at] & 0xFF];
        ++instructions;
        at += length;
    }
    return instructions;
}

// The benchmark of that pass over `words`.
inline void RunCountOpcodes(benchmark::State& state, const std::vector<std::uint32_t>& words) {
    for (auto _ : state) {
        std::uint32_t counts[256] = {};
        benchmark::DoNotOptimize(CountOpcodes(words, counts));
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * words.size() * 4));
}

} // namespace Bench
