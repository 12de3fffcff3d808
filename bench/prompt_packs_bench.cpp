// Re-encoding every block of a 256 x 256 BC7 prompt texture with WriteGnfPixels, against reading
// the same texture's pixels with ReadGnfPixels (the baseline). The two pictures written in turn
// differ in every block, so each write re-encodes all 4096 blocks; their content (soft
// gradients with noise) leaves no block to mode 6's exact early exit.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/prompt_packs/gnf_maker.h"
#include "core/prompt_packs/gnf_pixels.h"

namespace {

constexpr std::uint32_t Size = 256;

std::vector<std::uint8_t> Picture(unsigned seed) {
    std::mt19937 random{seed};
    std::vector<std::uint8_t> pixels(Size * Size * 4);
    for (std::uint32_t y = 0; y < Size; ++y) {
        for (std::uint32_t x = 0; x < Size; ++x) {
            for (std::uint32_t c = 0; c < 4; ++c) {
                const int v = static_cast<int>((x * (c + 1) + y * 2 + seed * 40) % 230) +
                              static_cast<int>(random() % 16);
                pixels[(y * Size + x) * 4 + c] = static_cast<std::uint8_t>(std::min(v, 255));
            }
        }
    }
    return pixels;
}

struct Texture {
    std::vector<std::uint8_t> bytes;
    PromptPacks::GnfTextureInfo info;
    std::vector<std::uint8_t> first = Picture(1);
    std::vector<std::uint8_t> second = Picture(2);

    Texture() {
        Test::GnfSpec spec;
        spec.format = PromptPacks::GnfFormatBc7;
        spec.width = Size;
        spec.height = Size;
        bytes = Test::MakeGnf(spec);
        info = PromptPacks::ReadGnfHeader(bytes.data(), bytes.size());
        PromptPacks::WriteGnfPixels(bytes.data(), bytes.size(), info, first.data(), first.size());
    }
};

void BM_ReadGnfPixelsBc7_256(benchmark::State& state) {
    Texture texture;
    for (auto _ : state) {
        auto pixels = PromptPacks::ReadGnfPixels(texture.bytes.data(), texture.bytes.size(),
                                                 texture.info);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_ReadGnfPixelsBc7_256)->Unit(benchmark::kMicrosecond);

void BM_WriteGnfPixelsBc7_256(benchmark::State& state) {
    Texture texture;
    bool second = true;
    for (auto _ : state) {
        const auto& picture = second ? texture.second : texture.first;
        PromptPacks::WriteGnfPixels(texture.bytes.data(), texture.bytes.size(), texture.info,
                                    picture.data(), picture.size());
        second = !second;
        benchmark::DoNotOptimize(texture.bytes.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WriteGnfPixelsBc7_256)->Unit(benchmark::kMicrosecond);

} // namespace
