// Decoding an AAC stream through codec-manager jobs against decoding the same ADTS frames with
// libavcodec directly, converted to the same interleaved 16-bit samples.
// Goal: the codec manager at most 1.3x the direct decode's time.
// The whole program keeps to one CPU, so that the context's worker and the direct decode run on
// the same core: on a shared machine another core's load would otherwise decide the ratio.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
}

#include "core/libraries/ajm/ajm.h"
#include "core/libraries/ajm/ajm_batch.h"

namespace {

using namespace Libraries::Ajm;

// Before any thread exists: the threads made later inherit the mask.
const bool pinned = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    return sched_setaffinity(0, sizeof(set), &set) == 0;
}();

// Ten seconds of a 48 kHz stereo tone as ADTS, made once per run with sox and ffmpeg.
struct Stream {
    std::vector<std::uint8_t> adts;
    std::vector<std::pair<std::size_t, std::size_t>> frames; // offset, length
    std::size_t samples = 0;

    Stream() {
        char pattern[] = "/tmp/orvane-ajmbench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            return;
        }
        const std::filesystem::path dir = pattern;
        const std::string wav = (dir / "tone.wav").string();
        const std::string aac = (dir / "tone.aac").string();
        if (std::system(("sox -n -r 48000 -c 2 -b 16 '" + wav +
                         "' synth 10 sine 440 sine 660 gain -3")
                            .c_str()) != 0 ||
            std::system(("ffmpeg -v error -y -i '" + wav + "' -c:a aac -b:a 128k '" + aac + "'")
                            .c_str()) != 0) {
            return;
        }
        std::ifstream in(aac, std::ios::binary);
        adts.assign(std::istreambuf_iterator<char>(in), {});
        std::filesystem::remove_all(dir);
        for (std::size_t at = 0; at + 7 <= adts.size();) {
            const std::uint8_t* h = adts.data() + at;
            const std::size_t length = ((h[3] & 3u) << 11) | (h[4] << 3) | (h[5] >> 5);
            if (length < 7 || at + length > adts.size()) {
                break;
            }
            frames.emplace_back(at, length);
            at += length;
        }
        samples = frames.size() * 1024 * 2;
    }
};

const Stream& TheStream() {
    static const Stream stream;
    return stream;
}

void BM_DirectLibavcodec(benchmark::State& state) {
    const Stream& stream = TheStream();
    if (stream.frames.empty()) {
        state.SkipWithError("sox or ffmpeg could not make the stream");
        return;
    }
    state.counters["one_cpu"] = pinned ? 1 : 0;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    // Every sample lands in one buffer of the whole stream, as the jobs write the game's.
    std::vector<std::int16_t> pcm(stream.samples + 8192);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        AVCodecContext* context = avcodec_alloc_context3(codec);
        avcodec_open2(context, codec, nullptr);
        SwrContext* swr = nullptr;
        std::size_t written = 0;
        for (const auto& [offset, length] : stream.frames) {
            av_new_packet(packet, static_cast<int>(length));
            std::memcpy(packet->data, stream.adts.data() + offset, length);
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(context, frame) == 0) {
                if (swr == nullptr) {
                    swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_S16,
                                        frame->sample_rate, &frame->ch_layout,
                                        static_cast<AVSampleFormat>(frame->format),
                                        frame->sample_rate, 0, nullptr);
                    swr_init(swr);
                }
                auto* out = reinterpret_cast<std::uint8_t*>(pcm.data() + written);
                const int converted =
                    swr_convert(swr, &out, frame->nb_samples,
                                const_cast<const std::uint8_t**>(frame->extended_data),
                                frame->nb_samples);
                written += static_cast<std::size_t>(std::max(converted, 0)) *
                           static_cast<std::size_t>(frame->ch_layout.nb_channels);
                benchmark::DoNotOptimize(pcm.data());
            }
        }
        swr_free(&swr);
        avcodec_free_context(&context);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * stream.frames.size()));
}
BENCHMARK(BM_DirectLibavcodec)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CodecManagerJobs(benchmark::State& state) {
    const Stream& stream = TheStream();
    if (stream.frames.empty()) {
        state.SkipWithError("sox or ffmpeg could not make the stream");
        return;
    }
    std::uint32_t context = 0;
    std::uint32_t instance = 0;
    sceAjmInitialize(0, &context);
    sceAjmModuleRegister(context, AjmCodecType::M4aacDec, 0);
    // Two channels of 16-bit samples; the first frames are kept, as the direct decode keeps them.
    const std::uint64_t flags = 1 | (2u << 3) | (0x2ull << 32);
    sceAjmInstanceCreate(context, AjmCodecType::M4aacDec, flags, &instance);
    std::vector<std::int16_t> pcm(stream.samples + 8192);
    std::vector<std::uint8_t> batch(256);
    std::array<std::uint8_t, 64> control{};
    const std::array<std::uint32_t, 2> init{1, 3};
    for (auto _ : state) {
        // Configure (which opens a new decoder, as the direct side does), then one job over the
        // whole stream.
        void* end = sceAjmBatchJobControlBufferRa(batch.data(), instance, AjmJobFlags::Initialize,
                                                  init.data(), sizeof(init), control.data(), 8,
                                                  nullptr);
        end = sceAjmBatchJobRunBufferRa(end, instance, AjmJobFlags::MultipleFrames,
                                        stream.adts.data(),
                                        static_cast<std::uint32_t>(stream.adts.size()), pcm.data(),
                                        static_cast<std::uint32_t>(pcm.size() * 2), control.data(),
                                        static_cast<std::uint32_t>(control.size()), nullptr);
        std::uint32_t id = 0;
        sceAjmBatchStartBuffer(context, batch.data(),
                               static_cast<std::uint32_t>(static_cast<std::uint8_t*>(end) -
                                                          batch.data()),
                               0, nullptr, &id);
        sceAjmBatchWait(context, id, 0xFFFFFFFF, nullptr);
        benchmark::DoNotOptimize(pcm.data());
    }
    sceAjmInstanceDestroy(context, instance);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * stream.frames.size()));
}
// The jobs run on the context's worker: wall time counts, as it does for the direct decode.
BENCHMARK(BM_CodecManagerJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
