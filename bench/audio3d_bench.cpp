// The 3D audio library's per-period work. The plain mix of a stereo 16-bit bed and 64 mono float
// objects at granularity 256, against a memcpy of the same input bytes; and the submission of a
// bundle of a bed and 32 object frames to OpenAL Soft's null device, against alBufferData and
// alSourceQueueBuffers of the same 33 buffers called directly, each float object frame turned
// into 16 bits first as the submission must. The sources are stopped outside
// the timing before each round, so each side takes back the buffer the previous round queued and
// starts its sources again.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <AL/al.h>
#include <AL/alc.h>
#include <benchmark/benchmark.h>

#include "core/emulator_settings.h"
#include "core/libraries/audio/openal_manager.h"
#include "core/libraries/audio3d/audio3d_impl.h"
#include "core/libraries/audio3d/audio3d_openal.h"

namespace {

using namespace Libraries::Audio3d;

constexpr u32 Granularity = 256;
constexpr u32 Objects = 64;

std::vector<s16> BedSamples() {
    std::vector<s16> bed(2 * Granularity);
    for (std::size_t i = 0; i < bed.size(); ++i) {
        bed[i] = static_cast<s16>((i * 7919) % 65536 - 32768);
    }
    return bed;
}

std::vector<float> ObjectSamples() {
    std::vector<float> samples(Objects * Granularity);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(i % 200) / 100.0f - 1.0f;
    }
    return samples;
}

AudioData Block(const void* from, u32 channels, u32 format) {
    const std::size_t bytes = std::size_t{Granularity} * channels * (format != 0 ? 4 : 2);
    SampleBlock block = AllocateSamples(bytes, 1);
    std::memcpy(block.get(), from, bytes);
    return AudioData{std::move(block), Granularity, channels, format};
}

void FillPort(Port& port, const std::vector<s16>& bed, const std::vector<float>& objects) {
    port.bed_queue.push_back(Block(bed.data(), 2, 0));
    for (u32 o = 0; o < Objects; ++o) {
        port.objects[o + 1].pcm_queue.push_back(
            Block(objects.data() + std::size_t{o} * Granularity, 1, 1));
    }
}

void BM_PlainMix(benchmark::State& state) {
    const std::vector<s16> bed = BedSamples();
    const std::vector<float> objects = ObjectSamples();
    Port port;
    port.parameters.granularity = Granularity;
    port.parameters.queue_depth = 2;
    const float gain = 0.5f;
    for (u32 o = 0; o < Objects; ++o) {
        auto& stored = port.objects[o + 1].persistent_attributes[AttributeGain];
        stored.resize(4);
        std::memcpy(stored.data(), &gain, 4);
    }
    for (auto _ : state) {
        state.PauseTiming();
        FillPort(port, bed, objects);
        port.mixed_queue.clear();
        state.ResumeTiming();
        benchmark::DoNotOptimize(MixToStereo(port));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() *
                            (bed.size() * sizeof(s16) + objects.size() * sizeof(float)));
}
BENCHMARK(BM_PlainMix);

void BM_PlainMixMemcpy(benchmark::State& state) {
    const std::vector<s16> bed = BedSamples();
    const std::vector<float> objects = ObjectSamples();
    std::vector<std::uint8_t> out(bed.size() * sizeof(s16) + objects.size() * sizeof(float));
    for (auto _ : state) {
        state.PauseTiming();
        benchmark::ClobberMemory();
        state.ResumeTiming();
        std::memcpy(out.data(), bed.data(), bed.size() * sizeof(s16));
        std::memcpy(out.data() + bed.size() * sizeof(s16), objects.data(),
                    objects.size() * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * out.size());
}
BENCHMARK(BM_PlainMixMemcpy);

constexpr u32 Frames = 32;

// The volume checks' clock: the process time needs the kernel's start, which this program lacks.
u64 SteadyUs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// A port whose spatial output is up on the null device, with 32 objects.
struct SpatialPort {
    Port port;
    SpatialPort() {
        ::setenv("ALSOFT_DRIVERS", "null", 1);
        SetSpatialClock(SpatialClock{nullptr, SteadyUs});
        port.parameters.granularity = Granularity;
        port.parameters.queue_depth = 2;
        for (u32 o = 1; o <= Frames; ++o) {
            port.objects[o];
        }
        std::scoped_lock lock{port.mutex};
        if (!EnsureSpatial(port)) {
            std::abort();
        }
    }
    // Every source stopped: the buffers queued last round count as played.
    void StopAll() {
        Libraries::AudioOut::OpenALManager::Instance().MakeContextCurrent(port.device_name);
        alSourceStop(port.bed_source.source);
        for (auto& [id, object] : port.objects) {
            if (object.source.source != 0) {
                alSourceStop(object.source.source);
            }
        }
    }
};

SpatialBundle MakeBundle(const std::vector<s16>& bed, const std::vector<float>& objects) {
    SpatialBundle bundle;
    bundle.bed = Block(bed.data(), 2, 0);
    for (u32 o = 0; o < Frames; ++o) {
        ObjectFrame frame;
        frame.object_id = o + 1;
        frame.pcm = Block(objects.data() + std::size_t{o} * Granularity, 1, 1);
        frame.gain = 1.0f;
        frame.position = {static_cast<float>(o), 1.0f, 3.0f};
        frame.has_position = true;
        frame.spread = 0.5f;
        bundle.frames.push_back(std::move(frame));
    }
    return bundle;
}

void BM_SpatialSubmitBundle(benchmark::State& state) {
    const std::vector<s16> bed = BedSamples();
    const std::vector<float> objects = ObjectSamples();
    static SpatialPort spatial;
    for (auto _ : state) {
        state.PauseTiming();
        SpatialBundle bundle = MakeBundle(bed, objects);
        spatial.StopAll();
        state.ResumeTiming();
        benchmark::DoNotOptimize(SpatialSubmitBundle(spatial.port, bundle, true));
    }
}
BENCHMARK(BM_SpatialSubmitBundle);

void BM_SpatialDirectAl(benchmark::State& state) {
    const std::vector<s16> bed = BedSamples();
    const std::vector<float> objects = ObjectSamples();
    std::vector<s16> mono(Granularity);
    static SpatialPort spatial;
    // The same 33 sources as the submission above.
    {
        SpatialBundle bundle = MakeBundle(bed, objects);
        SpatialSubmitBundle(spatial.port, bundle, true);
    }
    std::vector<std::pair<ALuint, std::vector<u32>>> sources;
    sources.emplace_back(spatial.port.bed_source.source, spatial.port.bed_source.buffers);
    for (auto& [id, object] : spatial.port.objects) {
        sources.emplace_back(object.source.source, object.source.buffers);
    }
    std::size_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        spatial.StopAll();
        state.ResumeTiming();
        ++round;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const auto& [source, buffers] = sources[i];
            ALint processed = 0;
            alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
            for (ALint p = 0; p < processed; ++p) {
                ALuint back = 0;
                alSourceUnqueueBuffers(source, 1, &back);
            }
            const ALuint buffer = buffers[round % buffers.size()];
            if (i == 0) {
                alBufferData(buffer, AL_FORMAT_STEREO16, bed.data(), Granularity * 4, 48000);
            } else {
                const float* const in = objects.data() + (i - 1) * std::size_t{Granularity};
                for (u32 f = 0; f < Granularity; ++f) {
                    mono[f] = FloatToS16(in[f]);
                }
                alBufferData(buffer, AL_FORMAT_MONO16, mono.data(), Granularity * 2, 48000);
            }
            alSourceQueueBuffers(source, 1, &buffer);
            // Stopped outside the timing, as for the submission, which starts it again.
            alSourcePlay(source);
        }
    }
}
BENCHMARK(BM_SpatialDirectAl);

} // namespace
