// One 256-frame grain of 64 stereo 16-bit sampler voices at pitch 1.1, through a submixer into a
// stereo mastering voice, against libswresample resampling the same 64 streams by the same ratio
// into float (each stream on its own, with no mixing). Both sides read the same samples and make
// 256 frames of each stream per grain.
// Goal: the NGS2 grain at most 1.5x the resampling's time.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "core/libraries/ngs2/ngs2.h"
#include "core/libraries/ngs2/ngs2_impl.h"
#include "guest_arena.h"

namespace {

using namespace Libraries::Ngs2;

// Times one grain of audio made in two ways from the same looped streams. Ngs2Mix wires the
// sampler voices through a submixer into a mastering voice in its constructor, and each Grain call
// then renders the whole graph. SwrStreams keeps one resampler per stream and converts them in
// turn, tracking its own read positions. What the NGS2 side reads and writes comes from one arena,
// except for the option and command blocks, which are ordinary host vectors.
constexpr int Voices = 64;
constexpr int GrainFrames = 256;
constexpr float Pitch = 1.1f;
// Four seconds of each stream, looped.
constexpr int StreamFrames = 4 * 48000;

// Guest memory for everything the grain reads and writes, the streams included, as a game has
// them: the library checks those pointers as it would the game's.
BenchGuest::Arena& Arena() {
    // The streams need 64 x 768,000 = 49,152,000 bytes. The 16 MiB on top serves the Ngs2Mix
    // objects, each of which takes about 5 KB that nothing here gives back.
    static BenchGuest::Arena arena{(Voices * 4ull * StreamFrames) + (16ull << 20)};
    return arena;
}

// Returns zeroed memory that belongs to the arena, so callers must not free it. No constructor
// runs, so T has to be a type for which zero bytes are a valid value. An exhausted arena aborts
// the run.
template <typename T>
T* GuestArray(std::size_t count) {
    void* const block = Arena().Take(count * sizeof(T));
    if (block == nullptr) {
        std::abort();
    }
    return static_cast<T*>(std::memset(block, 0, count * sizeof(T)));
}

// The streams: a different tone in each, stereo 16-bit.
const std::vector<std::int16_t*>& Streams() {
    static const std::vector<std::int16_t*> streams = [] {
        std::vector<std::int16_t*> all(Voices);
        for (int v = 0; v < Voices; ++v) {
            all[v] = GuestArray<std::int16_t>(2 * StreamFrames);
            std::uint32_t phase = 0;
            // The top 16 bits of the phase form a sawtooth. Stream 0 advances by 256 of 65,536 per
            // frame and repeats every 256 frames, 187.5 Hz at 48 kHz; stream 63 runs at about 926
            // Hz. The unsigned phase wraps by definition.
            const std::uint32_t step = 0x01000000u + static_cast<std::uint32_t>(v) * 0x00100000u;
            for (int f = 0; f < StreamFrames; ++f) {
                phase += step;
                // Shifts 0..65535 down to -32768..32767; the first frame of stream 0 has 256 in
                // the top bits and gives -32512.
                const auto s = static_cast<std::int16_t>((phase >> 16) - 32768);
                all[v][2 * f] = s;
                // The right channel is inverted at half level. The negation is done in int, so
                // -32768 becomes 16384 without overflow.
                all[v][2 * f + 1] = static_cast<std::int16_t>(-s / 2);
            }
        }
        return all;
    }();
    return streams;
}

// Copies bytes, so the offset needs no alignment. There is no bounds check: the caller must have
// sized the vector to hold offset plus the value.
template <typename T>
void Put(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// A chain of blocks laid one after the other.
struct Chain {
    std::vector<std::uint8_t> bytes;
    // Start of the newest block, kept so that the next one can be linked from it.
    std::size_t last = 0;
    // The new block's offset in the chain.
    std::size_t Block(std::uint32_t id, std::size_t size) {
        // Sizes are rounded up to a multiple of 8, so a 12-byte request occupies 16 bytes, and 16
        // is also the size stored in its header.
        size = (size + 7) & ~std::size_t{7};
        if (!bytes.empty()) {
            // Links the previous block to the new one by the distance between them, a signed
            // 16-bit value at its offset 2. The newest block keeps 0 there. With a 16-byte block
            // followed by another, the first one's link is 16.
            Put<std::int16_t>(bytes, last + 2, static_cast<std::int16_t>(bytes.size() - last));
        }
        last = bytes.size();
        // New bytes are zero, so fields left unset read as 0. Growing may move the storage, which
        // is why blocks are named by offset and not by pointer.
        bytes.resize(bytes.size() + size, 0);
        Put<std::uint16_t>(bytes, last, static_cast<std::uint16_t>(size));
        Put<std::uint32_t>(bytes, last + 4, id);
        return last;
    }
    // The offset counts from the start of the block, whose header fills the first 8 bytes, so
    // values begin at 8.
    template <typename T>
    void Field(std::size_t block, std::size_t offset, T value) {
        Put<T>(bytes, block + offset, value);
    }
    void U32(std::uint32_t id, std::uint32_t value) {
        Field<std::uint32_t>(Block(id, 12), 8, value);
    }
    void Patch(std::uint64_t destination) {
        Field<std::uint64_t>(Block(5, 24), 16, destination);
    }
    // Holds only until the next Block call, which may move the bytes, so it is taken once the
    // chain is complete.
    std::uint64_t Address() const {
        return reinterpret_cast<std::uint64_t>(bytes.data());
    }
};

// Members are initialised in this order, before the constructor body uses them. The system handle
// must be set before Rack is called, because Rack creates its rack inside that system.
struct Ngs2Mix {
    std::uint8_t* systemMemory = GuestArray<std::uint8_t>(104);
    std::uint8_t* records = GuestArray<std::uint8_t>(32 * Voices);
    std::uint64_t system = 0;
    std::span<std::int16_t> out{GuestArray<std::int16_t>(2 * GrainFrames), 2 * GrainFrames};
    Ngs2RenderBufferInfo* render = GuestArray<Ngs2RenderBufferInfo>(1);

    std::uint64_t Rack(std::uint32_t id, std::uint32_t voices) {
        std::vector<std::uint8_t> option(144, 0);
        // The option block begins with its own size, 144.
        Put<std::uint64_t>(option, 0, option.size());
        Put<std::uint32_t>(option, 32, voices);
        Put<std::uint32_t>(option, 40, 1);
        Put<std::uint32_t>(option, 44, 1);
        // The rack's buffer grows with its voices: 104 + 24 x 64 = 1640 bytes for the samplers and
        // 128 for a rack of one voice.
        const std::size_t bytes = 104 + 24 * voices;
        const Ngs2BufferInfo info{
            reinterpret_cast<std::uint64_t>(GuestArray<std::uint8_t>(bytes)), bytes, {}, 0};
        std::uint64_t rack = 0;
        sceNgs2RackCreate(system, id, option.data(), &info, &rack);
        return rack;
    }
    std::uint64_t Voice(std::uint64_t rack, std::uint32_t index) {
        std::uint64_t voice = 0;
        sceNgs2RackGetVoiceHandle(rack, index, &voice);
        return voice;
    }

    // Works from the output backwards, since a patch needs the handle of its destination: the
    // master is set up first, then the submixer patched to it, then each sampler patched to the
    // submixer.
    Ngs2Mix() {
        const Ngs2BufferInfo info{reinterpret_cast<std::uint64_t>(systemMemory), 104, {}, 0};
        sceNgs2SystemCreate(nullptr, &info, &system);
        const std::uint64_t samplers = Rack(RackSampler, Voices);
        const std::uint64_t submixer = Voice(Rack(RackSubmixer, 1), 0);
        const std::uint64_t master = Voice(Rack(RackMastering, 1), 0);
        Chain m;
        m.U32(0x30000000, 2);
        m.U32(6, 0);
        sceNgs2VoiceControl(master, m.Address());
        Chain s;
        s.U32(0x20000000, 2);
        s.Patch(master);
        s.U32(6, 0);
        sceNgs2VoiceControl(submixer, s.Address());
        for (int v = 0; v < Voices; ++v) {
            // Each voice has its own 32-byte record in guest memory, which outlives the chain that
            // points to it. It holds the stream's length, 4 x 192,000 = 768,000 bytes, and a
            // repeat value of -1.
            std::uint8_t* const record = records + 32 * v;
            const std::uint32_t size = 4 * StreamFrames;
            const std::int32_t forever = -1;
            std::memcpy(record + 4, &size, 4);
            std::memcpy(record + 8, &forever, 4);
            Chain c;
            const std::size_t setup = c.Block(0x10000000, 32);
            c.Field<std::int32_t>(setup, 8, 18);
            c.Field<std::uint32_t>(setup, 12, 2);
            c.Field<float>(c.Block(0x10000005, 12), 8, Pitch);
            const std::size_t blocks = c.Block(0x10000001, 32);
            // Samples are passed by address, so the voice chain carries no audio itself.
            c.Field<std::uint64_t>(blocks, 8, reinterpret_cast<std::uint64_t>(Streams()[v]));
            c.Field<std::uint32_t>(blocks, 20, 1);
            c.Field<std::uint64_t>(blocks, 24, reinterpret_cast<std::uint64_t>(record));
            c.Patch(submixer);
            c.U32(6, 0);
            sceNgs2VoiceControl(Voice(samplers, static_cast<std::uint32_t>(v)), c.Address());
        }
    }
    ~Ngs2Mix() {
        sceNgs2SystemDestroy(system, nullptr);
    }
    // Overwrites the same output each time: 256 frames x 2 channels x 2 bytes = 1024 bytes.
    void Grain() {
        *render = Ngs2RenderBufferInfo{reinterpret_cast<std::uint64_t>(out.data()), out.size() * 2,
                                       18, 2};
        sceNgs2SystemRender(system, render, 1);
    }
};

// The graph is built before the loop, so the timing covers rendering alone.
void BM_Ngs2Grain(benchmark::State& state) {
    Ngs2Mix mix;
    for (auto _ : state) {
        mix.Grain();
        benchmark::DoNotOptimize(mix.out.data());
    }
    // The mix is heard: the last grain's loudest sample.
    int peak = 0;
    for (const std::int16_t sample : mix.out) {
        // Widening to int first lets -32768 count as 32768. A peak of 0 would mean that the grain
        // was silent.
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    state.counters["peak"] = peak;
    // 64 x 256 = 16,384 stream frames per iteration, counted alike on both sides so that the item
    // rates compare directly.
    state.SetItemsProcessed(state.iterations() * Voices * GrainFrames);
}
BENCHMARK(BM_Ngs2Grain)->Unit(benchmark::kMicrosecond);

// Each stream needs its own context because a resampler carries filter history from one call to
// the next. They share one output buffer, each conversion overwriting the one before, so nothing
// is mixed.
struct SwrStreams {
    std::vector<SwrContext*> contexts;
    std::vector<std::size_t> positions = std::vector<std::size_t>(Voices, 0);
    std::vector<float> out = std::vector<float>(2 * GrainFrames);
    double owed = 0.0;

    SwrStreams() {
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        for (int v = 0; v < Voices; ++v) {
            SwrContext* context = nullptr;
            // Read at 1.1 times the output rate: the pitch of the voices.
            swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_FLT, 48000, &stereo,
                                AV_SAMPLE_FMT_S16, 52800, 0, nullptr);
            swr_init(context);
            contexts.push_back(context);
        }
    }
    ~SwrStreams() {
        // Taken by reference so that swr_free clears the stored pointer itself.
        for (SwrContext*& context : contexts) {
            swr_free(&context);
        }
    }
    void Grain() {
        // 281.6 input frames per grain on average.
        owed += GrainFrames * static_cast<double>(Pitch);
        // Takes whole frames and carries the fraction over: 281 with 0.6 left, then 282 with 0.2
        // left, and so on, 1408 over five grains. It is worked out once per grain, so the streams
        // advance together.
        const int take = static_cast<int>(owed);
        owed -= take;
        for (int v = 0; v < Voices; ++v) {
            // Starts the stream again when too little is left for a full take. After 681 grains
            // the position is 191,769, and the 231 remaining frames are skipped because 282 are
            // wanted.
            if (positions[v] + static_cast<std::size_t>(take) > StreamFrames) {
                positions[v] = 0;
            }
            // Positions count frames, and a frame is two samples.
            const auto* in =
                reinterpret_cast<const std::uint8_t*>(Streams()[v] + 2 * positions[v]);
            auto* outp = reinterpret_cast<std::uint8_t*>(out.data());
            // Both formats are interleaved, so one pointer each stands for the whole plane array.
            // Output beyond 256 frames stays buffered in the context for the next call.
            swr_convert(contexts[v], &outp, GrainFrames, &in, take);
            positions[v] += static_cast<std::size_t>(take);
        }
    }
};

// Allocating and opening the contexts stays outside the timed loop, as building the mix does on
// the other side.
void BM_SwresampleGrain(benchmark::State& state) {
    SwrStreams streams;
    for (auto _ : state) {
        streams.Grain();
        benchmark::DoNotOptimize(streams.out.data());
    }
    state.SetItemsProcessed(state.iterations() * Voices * GrainFrames);
}
BENCHMARK(BM_SwresampleGrain)->Unit(benchmark::kMicrosecond);

} // namespace
