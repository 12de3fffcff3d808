// A 1080p H.264 clip (made with the ffmpeg command at start) decoded and delivered through
// Videodec2 and through VdecCore's worker, against libavcodec decoding the same access units
// with one memcpy per plane.
// Goals: Videodec2 at most 1.1x the direct decode, VdecCore at most 1.2x.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/libraries/videodec/vdeccore.h"
#include "core/libraries/videodec/videodec2.h"
#include "core/libraries/videodec/videodec2_impl.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int Width = 1920;
constexpr int Height = 1080;
// Room for one 4:2:0 picture with its rows rounded up from 1080 to 1088, a multiple of 16:
// 2,088,960 luma bytes plus two chroma planes of 522,240 each, 3,133,440 in all.
constexpr std::size_t PictureBytes = 1920 * 1088 * 3 / 2;

// The clip's access units, split at their delimiters.
const std::vector<Bytes>& Units() {
    // Built once, on the first call. Each benchmark calls this ahead of its timed loop, so running
    // ffmpeg and splitting the clip stay out of the measurements.
    static const std::vector<Bytes> units = [] {
        // The process id in the name keeps two runs at the same time from overwriting each other's
        // clip.
        const auto file = std::filesystem::temp_directory_path() /
                          ("orvane_videodec_bench_" + std::to_string(getpid()) + ".h264");
        // aud=1 puts a delimiter before each access unit, which the split below depends on. -bf 2
        // allows B-frames, so decoders hold pictures back and must be flushed at the end. 0.8 s at
        // 25 pictures a second makes 20 pictures.
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=0.8 "
            "-pix_fmt yuv420p -c:v libx264 -preset ultrafast -bf 2 -x264-params aud=1 -f h264 '" +
            file.string() + "'";
        std::vector<Bytes> out;
        if (std::system(command.c_str()) != 0) {
            return out;
        }
        std::ifstream in(file, std::ios::binary);
        const Bytes data{std::istreambuf_iterator<char>(in), {}};
        std::filesystem::remove(file);
        std::vector<std::size_t> starts;
        // Written as i + 4 < size, not i < size - 4, so that a file under four bytes cannot wrap
        // the unsigned bound.
        for (std::size_t i = 0; i + 4 < data.size(); ++i) {
            // A four-byte start code followed by a NAL header whose low five bits are the type; 9
            // is the access unit delimiter. A header of 0x67 gives 7, a parameter set, and starts
            // no unit.
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1 &&
                (data[i + 4] & 0x1F) == 9) {
                starts.push_back(i);
            }
        }
        // A unit runs from its delimiter up to the next one, the last to the end of the data:
        // starts 0 and 500 in 900 bytes give [0, 500) and [500, 900).
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : data.size();
            out.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                             data.begin() + static_cast<std::ptrdiff_t>(end));
        }
        return out;
    }();
    return units;
}

void BM_DirectLibavcodecAndMemcpy(benchmark::State& state) {
    const std::vector<Bytes>& units = Units();
    Bytes destination(PictureBytes);
    std::size_t pictures = 0;
    for (auto _ : state) {
        // Opening and freeing the decoder are timed here, as creating and deleting it are in the
        // other two benchmarks.
        const AVCodec* const codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->width = Width;
        context->height = Height;
        avcodec_open2(context, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // One packet can yield no picture or several, so this receives until libavcodec reports an
        // error code, which is also how it says that it needs more input or has ended.
        const auto drain = [&] {
            while (avcodec_receive_frame(context, frame) >= 0) {
                // Stride times rows, so any padding at the row ends is copied too.
                std::memcpy(destination.data(), frame->data[0],
                            static_cast<std::size_t>(frame->linesize[0]) * frame->height);
                std::memcpy(destination.data() + 1920 * 1088, frame->data[1],
                            static_cast<std::size_t>(frame->linesize[1]) * frame->height / 2);
                // 5/4 of the luma size skips the luma plane and the first chroma plane, a quarter
                // of it: offset 2,611,200.
                std::memcpy(destination.data() + 1920 * 1088 * 5 / 4, frame->data[2],
                            static_cast<std::size_t>(frame->linesize[2]) * frame->height / 2);
                ++pictures;
                av_frame_unref(frame);
            }
        };
        for (const Bytes& unit : units) {
            // av_new_packet adds the zeroed padding libavcodec requires behind the data, which the
            // unit's own vector lacks.
            av_new_packet(packet, static_cast<int>(unit.size()));
            std::memcpy(packet->data, unit.data(), unit.size());
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            drain();
        }
        // A null packet starts draining; the pictures held back for reordering come out only after
        // it.
        avcodec_send_packet(context, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        benchmark::ClobberMemory();
    }
    // Pictures per iteration, so the three benchmarks can be checked for having delivered the same
    // number.
    state.counters["pictures"] = static_cast<double>(pictures) / state.iterations();
}
BENCHMARK(BM_DirectLibavcodecAndMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Videodec2(benchmark::State& state) {
    using namespace Libraries::Vdec2;
    const std::vector<Bytes>& units = Units();
    Bytes destination(PictureBytes + HevcPictureInfoSize);
    std::size_t pictures = 0;
    for (auto _ : state) {
        OrbisVideodec2DecoderConfigInfo config{};
        config.thisSize = sizeof(config);
        config.codecType = ORBIS_VIDEODEC2_CODEC_TYPE_AVC;
        config.maxWidth = Width;
        config.maxHeight = Height;
        OrbisVideodec2DecoderMemoryInfo memory{};
        memory.thisSize = sizeof(memory);
        VdecDecoder* decoder = nullptr;
        sceVideodec2CreateDecoder(&config, &memory, &decoder);
        // One buffer serves each call, so a picture overwrites the one before; they are only
        // counted.
        OrbisVideodec2FrameBuffer frame{
            sizeof(frame), destination.data(), destination.size(), 0, {}};
        OrbisVideodec2OutputInfo output{};
        output.thisSize = 56;
        for (const Bytes& unit : units) {
            OrbisVideodec2InputData input{sizeof(input), unit.data(), unit.size(), 0, 0, 0};
            sceVideodec2Decode(decoder, &input, &frame, &output);
            pictures += output.isValid;
        }
        // Each flush hands over at most one picture, so it repeats until one comes back without
        // any.
        do {
            sceVideodec2Flush(decoder, &frame, &output);
            pictures += output.isValid;
        } while (output.isValid != 0);
        sceVideodec2DeleteDecoder(decoder);
        benchmark::ClobberMemory();
    }
    state.counters["pictures"] = static_cast<double>(pictures) / state.iterations();
}
BENCHMARK(BM_Videodec2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VdecCore(benchmark::State& state) {
    using namespace Libraries::VdecCore;
    const std::vector<Bytes>& units = Units();
    std::size_t pictures = 0;
    OrbisVdecCoreDecoderConfig config{};
    config.width = Width;
    config.height = Height;
    OrbisVdecCoreFrameBufferInfo info{};
    sceVdecCoreQueryFrameBufferInfo(&config, &info);
    // Allocated outside the loop: each iteration's decoder maps the same block, which outlives
    // them all.
    Bytes memory(std::size_t{info.frameBufferSize} * 3);
    for (auto _ : state) {
        VdecCoreDecoder* decoder = nullptr;
        sceVdecCoreCreateDecoder(&config, nullptr, nullptr, &decoder);
        OrbisVdecCoreMemoryBlock block{reinterpret_cast<std::uint64_t>(memory.data()),
                                       memory.size(), 0};
        sceVdecCoreMapMemoryBlock(decoder, &block, 1);
        std::uint8_t output[DecodeOutputSize];
        // As a game would: the next access unit is queued before the pictures are taken, so
        // the worker decodes while the caller copies.
        const auto queue = [&](const Bytes& unit) {
            // Only the address of the unit's bytes is passed. They stay in place while the worker
            // reads them because Units() keeps them in a static.
            OrbisVdecCoreInput input{reinterpret_cast<std::uint64_t>(unit.data()), unit.size(), 0,
                                     0, 0};
            sceVdecCoreSetDecodeInput(decoder, &input, nullptr, nullptr);
        };
        queue(units[0]);
        // Pass i waits for unit i - 1 and then queues unit i, hence the inclusive bound: with 20
        // units, pass 1 waits for unit 0 and queues unit 1, and pass 20 only waits.
        for (std::size_t i = 1; i <= units.size(); ++i) {
            std::uint32_t count = 0;
            sceVdecCoreSyncDecode(decoder, &count);
            if (i < units.size()) {
                queue(units[i]);
            }
            // Takes just the number reported by the sync, since the worker may already be busy
            // with the next unit.
            for (; count > 0; --count) {
                pictures += sceVdecCoreGetDecodeOutput(decoder, nullptr, nullptr, output) == 0;
            }
        }
        std::uint32_t count = 0;
        sceVdecCoreFlushDecodeOutput(decoder, &count);
        // Here the reported count is not used; the first call that returns nonzero ends the loop.
        while (sceVdecCoreGetDecodeOutput(decoder, nullptr, nullptr, output) == 0) {
            ++pictures;
        }
        sceVdecCoreDeleteDecoder(decoder);
        benchmark::ClobberMemory();
    }
    state.counters["pictures"] = static_cast<double>(pictures) / state.iterations();
}
// Wall time, because the worker's decoding would not show in the calling thread's CPU time.
BENCHMARK(BM_VdecCore)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
