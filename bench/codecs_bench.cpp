// Decoding a 1920x1080 RGBA PNG through the PNG decoder library against libpng's simplified
// read of the same file to RGBA; and a batch of 64 KiB zlib requests through the zlib
// library's worker against direct uncompress of the same streams.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include "common/logging/log_setup.h"
#include "core/libraries/libpng/pngdec.h"
#include "core/libraries/zlib/zlib.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Makes its inputs once, in function-local statics, and runs each through an emulated library
// export and through the plain library call. Both PNG benchmarks decode the same in-memory file
// into a buffer of their own. Both zlib benchmarks inflate the same 32 streams into the same
// shared outputs, the worker by queuing the whole batch before waiting, the direct one stream by
// stream. Setup and teardown of the export libraries stay outside the timed loops.
constexpr std::uint32_t Width = 1920;
constexpr std::uint32_t Height = 1080;

// A photo-like picture: gradients with some noise, so the filters and deflate have work.
const Bytes& PngFile() {
    static const Bytes file = [] {
        Bytes pixels(std::size_t{Width} * Height * 4);
        // A linear congruential generator with a fixed seed, so each run encodes the same picture.
        // It steps once per byte, giving the four channels of a pixel, alpha included, the same
        // gradient but separate noise from 0 to 3.
        std::uint32_t x = 12345;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            x = x * 1103515245u + 12345u;
            const std::size_t p = i / 4;
            // The sum wraps at 256 through the cast. The pixel at column 960, row 540 gives 120 +
            // 108 = 228 plus noise, while the bottom right one gives 239 + 215 = 454, stored as
            // 198 plus noise.
            pixels[i] =
                static_cast<std::uint8_t>((p % Width) / 8 + (p / Width) / 5 + ((x >> 28) & 3));
        }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = Width;
        image.height = Height;
        image.format = PNG_FORMAT_RGBA;
        png_alloc_size_t size = 0;
        // With a null buffer libpng only reports the size needed. The second call reads `size` as
        // the capacity and sets it to the bytes written, to which the vector is then cut.
        png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
        Bytes out(size);
        png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
        out.resize(size);
        return out;
    }();
    return file;
}

void BM_PngDecodeExport(benchmark::State& state) {
    Common::Log::UpdateLogLevels("");
    using namespace Libraries::PngDec;
    const Bytes& file = PngFile();
    Bytes image(std::size_t{Width} * Height * 4);
    // Handed to the decoder on creation, so it must stay alive until scePngDecDelete at the end of
    // this function.
    alignas(16) std::uint8_t memory[PngDecMemorySize];
    void* handle = nullptr;
    const OrbisPngDecCreateParam create{0, 0, Width};
    scePngDecCreate(&create, memory, sizeof(memory), &handle);
    const OrbisPngDecDecodeParam param{file.data(),
                                       image.data(),
                                       static_cast<std::uint32_t>(file.size()),
                                       static_cast<std::uint32_t>(image.size()),
                                       0,
                                       255,
                                       0};
    for (auto _ : state) {
        // Zero and negative results both count as failure.
        if (scePngDecDecode(handle, &param, nullptr) <= 0) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(image.data());
    }
    scePngDecDelete(handle);
}
BENCHMARK(BM_PngDecodeExport)->Unit(benchmark::kMillisecond);

void BM_PngDecodeSimplified(benchmark::State& state) {
    const Bytes& file = PngFile();
    Bytes image(std::size_t{Width} * Height * 4);
    for (auto _ : state) {
        // Needs a new png_image each time, because finishing the read releases its state. The
        // format is set after the begin call, which fills that field in from the file.
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&png, file.data(), file.size());
        png.format = PNG_FORMAT_RGBA;
        // A row stride of 0 means tightly packed rows, here 1920 * 4 = 7680 bytes, which matches
        // the size of `image`.
        if (png_image_finish_read(&png, nullptr, image.data(), 0, nullptr) == 0) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_PngDecodeSimplified)->Unit(benchmark::kMillisecond);

constexpr int Requests = 32;
constexpr std::uint32_t Chunk = 0x10000;

// Entry r of both vectors belongs to request r. The outputs are allocated up front at the full 64
// KiB, so no allocation of them is timed.
struct Streams {
    std::vector<Bytes> compressed;
    std::vector<Bytes> outputs;
};

Streams& Batch() {
    static Streams streams = [] {
        Streams s;
        // Carried on from one request to the next, so the streams differ in their noise.
        std::uint32_t x = 777;
        for (int r = 0; r < Requests; ++r) {
            Bytes raw(Chunk);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                x = x * 1103515245u + 12345u;
                // Steps of 97 equal values plus one noise bit: byte 200 is 200 / 97 = 2, plus 0 or
                // 1. This compresses well without being trivial.
                raw[i] = static_cast<std::uint8_t>((i / 97) % 17 + ((x >> 29) & 1));
            }
            // The worst-case size for this input, so compress2 cannot run out of room. It then
            // sets `size` to the real length.
            uLongf size = compressBound(Chunk);
            Bytes out(size);
            compress2(out.data(), &size, raw.data(), Chunk, 6);
            out.resize(size);
            s.compressed.push_back(std::move(out));
            s.outputs.emplace_back(Chunk);
        }
        return s;
    }();
    return streams;
}

void BM_ZlibWorker(benchmark::State& state) {
    Common::Log::UpdateLogLevels("");
    using namespace Libraries::Zlib;
    Streams& s = Batch();
    sceZlibInitialize(nullptr, 0);
    for (auto _ : state) {
        for (int r = 0; r < Requests; ++r) {
            std::uint64_t id = 0;
            sceZlibInflate(s.compressed[r].data(),
                           static_cast<std::uint32_t>(s.compressed[r].size()), s.outputs[r].data(),
                           Chunk, &id);
        }
        // One wait for each request queued above, before the next iteration hands the same output
        // buffers out again.
        for (int r = 0; r < Requests; ++r) {
            std::uint64_t id = 0;
            sceZlibWaitForDone(&id, nullptr);
        }
    }
    sceZlibFinalize();
    state.SetBytesProcessed(state.iterations() * Requests * Chunk);
}
// Wall time, because the inflating is done on the worker and the CPU time of this thread would
// leave it out.
BENCHMARK(BM_ZlibWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibDirect(benchmark::State& state) {
    Streams& s = Batch();
    for (auto _ : state) {
        for (int r = 0; r < Requests; ++r) {
            // Set again for each stream, since uncompress reads it as the capacity and overwrites
            // it with the length produced.
            uLongf size = Chunk;
            uncompress(s.outputs[r].data(), &size, s.compressed[r].data(),
                       static_cast<uLong>(s.compressed[r].size()));
        }
        benchmark::DoNotOptimize(s.outputs[0].data());
    }
    state.SetBytesProcessed(state.iterations() * Requests * Chunk);
}
BENCHMARK(BM_ZlibDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
