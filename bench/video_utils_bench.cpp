// Copying a decoded 1920x1080 NV12 picture into a game buffer (pitch 1920, 1088 rows) against a
// memcpy of the same number of bytes.
// Goal: CopyNV12Frame at most 1.5x the memcpy's time.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/libraries/videodec/video_utils.h"

namespace {

using Libraries::Videodec::CopyNV12Frame;
using Libraries::Videodec::Nv12Layout;

constexpr int Width = 1920;
constexpr int Height = 1080;

struct Picture {
    AVFrame* frame = av_frame_alloc();
    std::vector<std::uint8_t> destination;

    Picture() {
        frame->format = AV_PIX_FMT_NV12;
        frame->width = Width;
        frame->height = Height;
        av_frame_get_buffer(frame, 64);
        std::memset(frame->data[0], 0x50, static_cast<std::size_t>(frame->linesize[0]) * Height);
        std::memset(frame->data[1], 0x80, static_cast<std::size_t>(frame->linesize[1]) * Height / 2);
        destination.resize(Nv12Layout::Of(Width, Height).Size());
    }
    ~Picture() {
        av_frame_free(&frame);
    }
};

void BM_MemcpyOfTheSameSize(benchmark::State& state) {
    Picture picture;
    std::vector<std::uint8_t> source(picture.destination.size(), 0x50);
    for (auto _ : state) {
        std::memcpy(picture.destination.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_MemcpyOfTheSameSize);

void BM_CopyNV12Frame(benchmark::State& state) {
    Picture picture;
    for (auto _ : state) {
        CopyNV12Frame(picture.destination.data(), picture.destination.size(), picture.frame);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * picture.destination.size()));
}
BENCHMARK(BM_CopyNV12Frame);

} // namespace
