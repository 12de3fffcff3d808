// Copying a decoded NV12 picture into a game buffer against one memcpy of the picture's bytes:
// 720x480 goes row by row (pitch 768), 1920x1080 one block per plane (1088 rows). Goal:
// CopyFrameToNV12 of the 720x480 picture at most 1.5x the memcpy's time.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/libraries/videodec/video_utils.h"

namespace {

using Libraries::Videodec::CopyFrameToNV12;
using Libraries::Videodec::NV12LayoutOf;

struct Picture {
    AVFrame* frame = av_frame_alloc();
    std::vector<std::uint8_t> destination;

    Picture(int width, int height) {
        frame->format = AV_PIX_FMT_NV12;
        frame->width = width;
        frame->height = height;
        av_frame_get_buffer(frame, 64);
        std::memset(frame->data[0], 0x50, static_cast<std::size_t>(frame->linesize[0]) * height);
        std::memset(frame->data[1], 0x80,
                    static_cast<std::size_t>(frame->linesize[1]) * height / 2);
        destination.resize(NV12LayoutOf(width, height)->size);
    }
    ~Picture() {
        av_frame_free(&frame);
    }
};

void BM_MemcpyOfTheSameSize(benchmark::State& state) {
    Picture picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // The picture's own bytes, without the copy's row ends and padding rows.
    std::vector<std::uint8_t> source(
        static_cast<std::size_t>(state.range(0) * state.range(1) * 3 / 2), 0x50);
    for (auto _ : state) {
        std::memcpy(picture.destination.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_MemcpyOfTheSameSize)->Args({720, 480})->Args({1920, 1080});

void BM_CopyFrameToNV12(benchmark::State& state) {
    Picture picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        CopyFrameToNV12(picture.destination.data(), picture.destination.size(), picture.frame);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * picture.destination.size()));
}
BENCHMARK(BM_CopyFrameToNV12)->Args({720, 480})->Args({1920, 1080});

} // namespace
