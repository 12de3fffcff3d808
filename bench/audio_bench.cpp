// One 1024-frame guest buffer through the SDL back end's conversion, against a plain memcpy of
// the same buffer: 8-channel 16-bit samples downmixed to float stereo, and float stereo given the
// stream's gain (applied in software on SDL2) on its way into the back end's buffer. The C
// library copies these sizes with `rep movsb`, slower on some processors than its vector loop:
// run the program also with GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=2000000 and take
// the faster memcpy as the baseline.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "core/libraries/audio/sample_convert.h"
#include "sdl_audio/sdl_audio_glue.h"

namespace {

constexpr std::size_t Frames = 1024;

// Every buffer starts on a page of its own, on both sides alike: vectors allocated one after
// the other sat 16 bytes past a multiple of 4 KiB apart, a distance at which the C library's
// copy runs some 30 times slower than at any other.
struct FreeBuffer {
    void operator()(void* p) const {
        std::free(p);
    }
};

template <typename T>
class PageBuffer {
public:
    explicit PageBuffer(std::size_t count)
        : count{count},
          bytes{static_cast<T*>(std::aligned_alloc(4096, (count * sizeof(T) + 4095) / 4096 * 4096))} {
        std::memset(bytes.get(), 0, count * sizeof(T));
    }
    T* data() const {
        return bytes.get();
    }
    std::size_t size() const {
        return count;
    }
    T& operator[](std::size_t i) const {
        return bytes.get()[i];
    }

private:
    std::size_t count;
    std::unique_ptr<T, FreeBuffer> bytes;
};

PageBuffer<std::int16_t> S16Frames(std::size_t channels) {
    PageBuffer<std::int16_t> samples(Frames * channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
    }
    return samples;
}

PageBuffer<float> FloatFrames(std::size_t channels) {
    PageBuffer<float> samples(Frames * channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(i % 200) / 100.0f - 1.0f;
    }
    return samples;
}

void BM_MemcpyS16_8ch(benchmark::State& state) {
    const PageBuffer<std::int16_t> in = S16Frames(8);
    PageBuffer<std::int16_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size() * sizeof(std::int16_t));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size() * 2));
}
BENCHMARK(BM_MemcpyS16_8ch);

void BM_DownmixS16_8chToFloatStereo(benchmark::State& state) {
    const PageBuffer<std::int16_t> in = S16Frames(8);
    PageBuffer<float> out(Frames * 2);
    for (auto _ : state) {
        Libraries::AudioOut::Convert::DownmixS16_8ToFloatStereo(in.data(), out.data(), Frames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size() * 2));
}
BENCHMARK(BM_DownmixS16_8chToFloatStereo);

void BM_MemcpyFloatStereo(benchmark::State& state) {
    const PageBuffer<float> in = FloatFrames(2);
    PageBuffer<float> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size() * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size() * 4));
}
BENCHMARK(BM_MemcpyFloatStereo);

// What the back end does with float stereo frames: the gain applied on the way from the guest's
// buffer into its own, which is queued as it is.
void BM_FloatStereoWithGain(benchmark::State& state) {
    const PageBuffer<float> in = FloatFrames(2);
    PageBuffer<float> out(in.size());
    for (auto _ : state) {
        SdlAudio::ApplyGainAndMap(in.data(), out.data(), Frames, 2, {}, 0.25f);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size() * 4));
}
BENCHMARK(BM_FloatStereoWithGain);

} // namespace
