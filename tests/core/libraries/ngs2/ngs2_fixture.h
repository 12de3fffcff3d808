// The NGS2 tests' helpers: a system made through the exports in memory the test owns, racks of
// any kind with their options, parameter chains laid out as a game lays them, and renders into
// buffers of the test.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "core/libraries/ngs2/ngs2.h"
#include "core/libraries/ngs2/ngs2_impl.h"
#include "support/logged_test.h"

namespace Ngs2Test {

using namespace Libraries::Ngs2;

struct RackOptions {
    u64 size = 128 + 8 + 4 + 24 * 40;
    u32 maxVoices = 1;
    u32 maxMatrices = 1;
    u32 maxPorts = 1;
    u32 reverbBufferSize = 0;
    // Custom racks: module descriptors (configuration address, id).
    std::vector<std::pair<u64, u32>> modules;
};

// The bytes of a rack option record.
std::vector<u8> RackOptionBytes(const RackOptions& options);

// A chain of parameter blocks, each pointing at the next; what the blocks point at lives as
// long as the chain.
class Chain {
public:
    Chain& Block(u32 id, const std::vector<u8>& fields);
    Chain& Matrix(u32 matrixId, const std::vector<float>& levels, u32 count = ~0u);
    Chain& PortVolume(u32 port, float volume);
    Chain& PortMatrix(u32 port, s32 matrixId);
    Chain& Patch(u32 port, u64 destination, u32 input = 0);
    Chain& Event(u32 event);
    Chain& SamplerSetup(s32 type, u32 channels, u32 rate = 0, u32 config = 0);
    struct Waveform {
        u32 dataOffset = 0;
        u32 dataSize = 0;
        s32 numRepeats = 0;
        u32 numSkipSamples = 0;
        u32 numSamples = 0;
        u64 userData = 0;
    };
    Chain& Waveforms(const void* base, const std::vector<Waveform>& blocks, u8 flags = 0);
    Chain& Pitch(float pitch);
    Chain& Envelope(u32 id, u32 attack, u32 release, const std::vector<Ngs2EnvelopePoint>& points);
    Chain& Filter(u32 id, u32 slot, u32 position, u32 type, u32 mask, std::array<float, 5> params);
    Chain& Channels(u32 id, u32 count);
    Chain& Dynamics(u32 mode, float threshold, float slope, float knee, float attack, float release,
                    float makeup);
    Chain& UserEffect(u64 callback, u64 argument, const std::array<u8, 16>& bytes = {});
    struct I3dl2 {
        float wet = 1, dry = 0;
        s32 room = 0, roomHF = 0;
        u32 pattern = 0;
        float decayTime = 1.0f, decayHFRatio = 1.0f;
        s32 reflections = 0;
        float reflectionsDelay = 0.01f;
        s32 reverb = 2400;
        float reverbDelay = 0.02f, diffusion = 100, density = 100, hfReference = 5000;
    };
    Chain& Reverb(const I3dl2& p);
    struct DelayParams {
        float dry = 0, wet = 1, output = 1, feedback = 0, damping = 0;
        std::vector<std::pair<float, float>> taps{{1.0f, 100.0f}}; // gain, milliseconds
        u32 tapCount = ~0u;                                        // default: taps.size()
        std::array<float, 8> inputGains{};
        u32 bypass = 0;
        u32 flags = 0;
    };
    Chain& Delay(const DelayParams& p);
    Chain& MasteringSetup(u32 channels);
    Chain& Lfe(u32 enable, u32 cutoff);
    Chain& Limiter(u32 enable, float threshold);
    Chain& OutputGains(float gain, float lfeGain);
    Chain& OutputBuffer(u32 index);

    // The first block's address (0 for an empty chain).
    u64 Address();

private:
    std::vector<std::vector<u8>> blocks;
    std::vector<u8> laid;
    std::deque<std::vector<u8>> owned;
};

// A system of the test and its racks, all made through the exports. Memory is the test's own.
class Engine {
public:
    explicit Engine(u32 grain = 256, u32 rate = 48000);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    u64 system = 0;
    u32 grain;

    // A rack and the handles of its voices.
    struct Rack {
        u64 handle = 0;
        std::vector<u64> voices;
    };
    Rack AddRack(u32 rackId, const RackOptions& options = {});
    Rack AddRackWithoutOption(u32 rackId);

    s32 Control(u64 voice, Chain& chain);
    static Ngs2Voice& Voice(u64 voiceHandle);
    Ngs2System& System();

    struct Output {
        u32 type = 24;
        u32 channels = 2;
        bool null = false;
        u64 bytes = 0; // 0: exactly a grain
    };
    // Renders one grain into fresh buffers filled with 0x55 first; gives back their bytes.
    std::vector<std::vector<u8>> Render(const std::vector<Output>& outputs);
    // Renders one grain into a float buffer of `channels` and gives back its samples.
    std::vector<float> RenderFloats(u32 channels = 2);

private:
    std::vector<u8> systemMemory;
    std::deque<std::vector<u8>> rackMemory;
};

// Floats of a rendered float buffer.
std::vector<float> AsFloats(const std::vector<u8>& bytes);
std::vector<std::int16_t> AsS16(const std::vector<u8>& bytes);

// One channel of interleaved samples.
std::vector<float> ChannelOf(const std::vector<float>& interleaved, u32 channels, u32 channel);

// A sampler rack of `voices` stereo (or `channels`) voices playing into a submixer that feeds a
// mastering voice of `outChannels`: the usual small graph of these tests.
struct Graph {
    Engine::Rack sampler, submixer, mastering;
};
Graph MakeGraph(Engine& engine, u32 samplerVoices = 1, u32 submixChannels = 2,
                u32 masterChannels = 2);

// Plays `data` (16-bit PCM of `channels`) on sampler voice `voice` of the graph.
void PlayPcm16(Engine& engine, u64 voice, u64 destination, const std::vector<std::int16_t>& data,
               u32 channels, s32 repeats = 0, u8 flags = 0);

// A HEVAG frame: shift, predictor index, flag and 28 four-bit samples.
std::array<u8, 16> HevagFrame(u32 shift, u32 predictor, u32 flag,
                              const std::array<int, 28>& nibbles);
// The decode of one channel's frames, from the format's definition; the history starts at zero.
std::vector<float> DecodeHevag(const std::vector<std::array<u8, 16>>& frames);

class Ngs2LoggedTest : public ::Test::LoggedTest {
protected:
    void SetUp() override;
};

} // namespace Ngs2Test
