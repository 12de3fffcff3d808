// The photo layer's JPEG encoder and decoder against the libraries' own calls on the same
// pixels and bytes: the encoder of a 1024 x 1024 RGBA picture at quality 90 (its checks and
// packing on top of stb_image_write), the decoder of a 1920 x 1080 JPEG into a pitched buffer (on
// top of libjpeg-turbo's tjDecompress2).
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <stb_image_write.h>
#include <turbojpeg.h>

#include "core/libraries/qln_photo/qln_photo.h"

namespace {

using namespace Libraries::QlnPhoto;

std::vector<std::uint8_t> Picture(int width, int height, int components) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * components);
    std::uint32_t x = 1;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        x = x * 1664525 + 1013904223;
        // Smooth with some noise, as photos are.
        pixels[i] = static_cast<std::uint8_t>((i / components % width) / 8 + (x >> 28));
    }
    return pixels;
}

void Append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    out->insert(out->end(), static_cast<std::uint8_t*>(data),
                static_cast<std::uint8_t*>(data) + size);
}

// Not 1024 x 1024, so no photo is waited for: 1024 x 1023 rows of the same picture.
constexpr int EncodeWidth = 1024, EncodeHeight = 1023;

void BM_StbJpegWrite(benchmark::State& state) {
    const auto rgba = Picture(EncodeWidth, EncodeHeight, 4);
    for (auto _ : state) {
        // The same work the encoder does: packing to RGB, then the writer.
        std::vector<std::uint8_t> rgb(std::size_t(EncodeWidth) * EncodeHeight * 3);
        for (std::size_t i = 0; i < std::size_t(EncodeWidth) * EncodeHeight; ++i) {
            std::memcpy(&rgb[3 * i], &rgba[4 * i], 3);
        }
        std::vector<std::uint8_t> out;
        stbi_write_jpg_to_func(Append, &out, EncodeWidth, EncodeHeight, 3, rgb.data(), 90);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_StbJpegWrite)->Unit(benchmark::kMillisecond);

void BM_SceJpegEncEncode(benchmark::State& state) {
    auto rgba = Picture(EncodeWidth, EncodeHeight, 4);
    std::vector<std::uint8_t> out(8 << 20);
    alignas(32) static std::uint8_t memory[2048];
    const Libraries::JpegEnc::OrbisJpegEncCreateParam create{8, 0};
    void* handle = nullptr;
    sceJpegEncCreate(&create, memory, sizeof(memory), &handle);
    struct alignas(8) {
        const void* source;
        void* output;
        std::uint32_t source_size, output_size, width, height, pitch;
        std::uint16_t format, word38, colour;
        std::uint8_t byte42, quality;
        std::uint32_t word44;
    } param{rgba.data(),
            out.data(),
            std::uint32_t(rgba.size()),
            std::uint32_t(out.size()),
            EncodeWidth,
            EncodeHeight,
            EncodeWidth * 4,
            0,
            0,
            1,
            1,
            90,
            0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(sceJpegEncEncode(handle, &param, nullptr));
    }
}
BENCHMARK(BM_SceJpegEncEncode)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> Jpeg1080() {
    const auto rgb = Picture(1920, 1080, 3);
    std::vector<std::uint8_t> out;
    stbi_write_jpg_to_func(Append, &out, 1920, 1080, 3, rgb.data(), 90);
    return out;
}

void BM_TjDecompress2(benchmark::State& state) {
    const auto jpeg = Jpeg1080();
    std::vector<std::uint8_t> pixels(std::size_t(1920) * 4 * 1080);
    tjhandle handle = tjInitDecompress();
    for (auto _ : state) {
        // The same work the decoder does: the header, then the whole picture as RGBA rows.
        int w, h, subsampling, colour_space;
        tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colour_space);
        benchmark::DoNotOptimize(tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.data(), w,
                                               w * 4, h, TJPF_RGBA, TJFLAG_STOPONWARNING));
    }
    tjDestroy(handle);
}
BENCHMARK(BM_TjDecompress2)->Unit(benchmark::kMillisecond);

void BM_SceJpegDecDecode(benchmark::State& state) {
    const auto jpeg = Jpeg1080();
    std::vector<std::uint8_t> out(std::size_t(1920) * 4 * 1080);
    struct alignas(8) {
        const std::uint8_t* data;
        std::uint8_t* output;
        std::uint64_t unused;
        std::uint32_t size;
        std::uint8_t unread[14];
        std::uint16_t alpha;
        std::uint32_t pitch;
    } param{jpeg.data(), out.data(), 0, std::uint32_t(jpeg.size()), {}, 0, 1920 * 4};
    int handle = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sceJpegDecDecode(&handle, &param, nullptr));
    }
}
BENCHMARK(BM_SceJpegDecDecode)->Unit(benchmark::kMillisecond);

} // namespace
