// The sampler source: the PCM layouts, HEVAG frames, block repeats, skips and lengths, the
// resampler's step, running dry, the reset when a voice ends, and ATRAC9 through a decoder the
// test gives and through FFmpeg's own decoder.
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/ngs2/ngs2_fixture.h"

namespace Ngs2Test {
namespace {

// Checks what a sampler voice makes of its waveform blocks: format conversion, block order and
// repeats, resampling, and what happens when the data ends or cannot be decoded. The tests queue
// blocks on a voice, render grains and compare the mastering output with the source samples set
// three frames later, the resampler's lag. Submixer and mastering voice have the same channel
// count as the sampler and the limiter is off, so the buffer shows the samples as they were
// decoded. Voice and sampler state are read after the renders, when the voice has moved on or
// ended.
class Ngs2Sampler : public Ngs2LoggedTest {};

// What `grains` renders give on channel `channel` of the mastering buffer.
std::vector<float> Collect(Engine& engine, u32 grains, u32 channels, u32 channel = 0) {
    std::vector<float> out;
    for (u32 g = 0; g < grains; ++g) {
        const std::vector<float> one = ChannelOf(engine.RenderFloats(channels), channels, channel);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// A voice of a graph of `channels` throughout, so every port passes samples unchanged.
struct Player {
    // Members are initialised in the order they are declared, so engine is ready when MakeGraph
    // takes it. The constructor uses EXPECT because a failed ASSERT returns from its function with
    // a statement a constructor does not allow.
    explicit Player(u32 channels_ = 1)
        : channels(channels_), graph(MakeGraph(engine, 1, channels_, channels_)) {
        // The mastering limiter would hold back the loud HEVAG frames.
        Chain bypass;
        bypass.Limiter(0, 1.0f);
        EXPECT_EQ(engine.Control(graph.mastering.voices[0], bypass), 0);
    }
    // Sets up, queues, connects and starts the voice in one chain, so the next render is its
    // first. A flag of 1 keeps the voice waiting when its blocks run out, and 0 lets it end. A
    // rate of 0 acts like 48000.
    void Play(s32 type, const void* data, std::vector<Chain::Waveform> blocks, u8 flags = 0,
              float pitch = 1.0f, u32 rate = 0) {
        Chain chain;
        chain.SamplerSetup(type, channels, rate)
            .Pitch(pitch)
            .Waveforms(data, blocks, flags)
            .Patch(0, graph.submixer.voices[0])
            .Event(0);
        ASSERT_EQ(engine.Control(graph.sampler.voices[0], chain), 0);
    }
    std::vector<float> Out(u32 grains, u32 channel = 0) {
        return Collect(engine, grains, channels, channel);
    }
    Ngs2Voice& Voice() {
        return Engine::Voice(graph.sampler.voices[0]);
    }
    u32 channels;
    Engine engine;
    Graph graph;
};

// Three zeros for the resampler's lag, then the samples, then zeros up to the length. Ten samples
// with a total of 256 give 3 zeros, the 10 and 243 zeros. Whatever goes beyond the total is cut
// off.
std::vector<float> Delayed(const std::vector<float>& played, std::size_t total) {
    std::vector<float> out(3, 0.0f);
    out.insert(out.end(), played.begin(), played.end());
    out.resize(total, 0.0f);
    return out;
}

TEST_F(Ngs2Sampler, EveryPcmLayoutConvertsToFullScaleFloats) {
    struct Case {
        s32 type;
        std::vector<u8> bytes;
        float value;
    };
    // From 18 on the types come in pairs with the byte order reversed: 00 40 as type 18 and 40 00
    // as type 19 are both 0.5. Type 16 is signed and 17 unsigned, so the byte 0x80 means -1 in one
    // and 0 in the other.
    const std::vector<Case> cases{
        {16, {0x40}, 0.5f},
        {16, {0x80}, -1.0f},
        {17, {0x80}, 0.0f},
        {17, {0xC0}, 0.5f},
        {18, {0x00, 0x40}, 0.5f},
        {19, {0x40, 0x00}, 0.5f},
        {19, {0x80, 0x00}, -1.0f},
        {20, {0x00, 0x00, 0x40}, 0.5f},
        {21, {0x80, 0x00, 0x00}, -1.0f},
        {21, {0x20, 0x00, 0x00}, 0.25f},
        {22, {0x00, 0x00, 0x00, 0x40}, 0.5f},
        {23, {0xC0, 0x00, 0x00, 0x00}, -0.5f},
        {24, {0x00, 0x00, 0x00, 0x3F}, 0.5f},
        {25, {0x3E, 0x80, 0x00, 0x00}, 0.25f},
        {26, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}, 0.5f},
        {27, {0xBF, 0xD0, 0, 0, 0, 0, 0, 0}, -0.25f},
    };
    for (const Case& c : cases) {
        Player player;
        std::vector<u8> data;
        // Eight frames behind the lag of three fill output frames 3 to 10. Frame 11 must be silent
        // again, which also shows that the frame size in bytes is right.
        for (int f = 0; f < 8; ++f) {
            data.insert(data.end(), c.bytes.begin(), c.bytes.end());
        }
        player.Play(c.type, data.data(), {{.dataSize = static_cast<u32>(data.size())}});
        const std::vector<float> out = player.Out(1);
        EXPECT_EQ(out[3], c.value) << "type " << c.type;
        EXPECT_EQ(out[10], c.value) << "type " << c.type;
        EXPECT_EQ(out[11], 0.0f) << "type " << c.type;
    }
}

TEST_F(Ngs2Sampler, ABlockRepeatsSkipsAndEndsAndThePartialFrameIsDropped) {
    std::vector<std::int16_t> data(2 * 100 + 1);
    std::vector<float> frames;
    for (int f = 0; f < 100; ++f) {
        data[2 * f] = static_cast<std::int16_t>(100 * f + 1);
        // The right channel mirrors the left, and no two frames are alike, so a swapped channel or
        // a position off by one shows.
        data[2 * f + 1] = static_cast<std::int16_t>(-100 * f - 1);
        frames.push_back(static_cast<float>(100 * f + 1) / 32768.0f);
    }
    {
        // 100 stereo frames (and one stray byte) played three times, then the voice ends.
        Player player(2);
        // numRepeats counts the passes after the first, so 2 plays the block three times. A stereo
        // 16-bit frame has 4 bytes, and the 3 left over must not shift the second pass.
        player.Play(18, data.data(), {{.dataSize = 400 + 3, .numRepeats = 2}});
        std::vector<float> thrice;
        for (int r = 0; r < 3; ++r) {
            thrice.insert(thrice.end(), frames.begin(), frames.end());
        }
        const std::vector<float> out = player.Out(2);
        EXPECT_EQ(player.Voice().stateFlags, 0u);
        // Comparing all 512 frames also covers the joins between passes: 300 frames follow each
        // other without a gap, then zeros.
        EXPECT_EQ(out, Delayed(thrice, 512));
        // This is a third grain, after the voice has ended.
        const std::vector<float> right = Collect(player.engine, 1, 2, 1);
        EXPECT_EQ(right, std::vector<float>(256, 0.0f));
    }
    {
        Player player(2);
        // The skip comes off the front and the length is counted after it: frames 10 to 59 play,
        // and the last 40 of the block do not.
        player.Play(18, data.data(), {{.dataSize = 400, .numSkipSamples = 10, .numSamples = 50}});
        const std::vector<float> out = player.Out(1);
        EXPECT_EQ(out, Delayed({frames.begin() + 10, frames.begin() + 60}, 256));
        Ngs2VoiceState state;
        // Reads the state through the library call a game would use, as a check on what the other
        // cases read from the voice directly.
        ASSERT_EQ(sceNgs2VoiceGetState(player.graph.sampler.voices[0], &state, sizeof(state)), 0);
        EXPECT_EQ(state.stateFlags, 0u) << "it ended";
    }
    {
        // Two blocks play one after the other without a gap, each with its own skip.
        Player player(2);
        // 40 bytes are 10 frames. The first block plays whole and the second from frame 5 on, 15
        // frames in a row.
        player.Play(
            18, data.data(),
            {{.dataSize = 40, .userData = 1}, {.dataSize = 40, .numSkipSamples = 5, .userData = 2}},
            1);
        const std::vector<float> out = player.Out(1);
        std::vector<float> both(frames.begin(), frames.begin() + 10);
        both.insert(both.end(), frames.begin() + 5, frames.begin() + 10);
        EXPECT_EQ(out, Delayed(both, 256));
        EXPECT_EQ(player.Voice().stateFlags, StateInUse | StatePlaying) << "waits for blocks";
        // The user data stays that of the last block played while the voice waits.
        EXPECT_EQ(player.Voice().samplerState->blockUserData, 2u);
    }
}

TEST_F(Ngs2Sampler, ThePitchAndTheDataRateSetTheStep) {
    std::vector<std::int16_t> data(8192);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Each sample's value is its own index, so an output sample tells which position it was
        // read from.
        data[i] = static_cast<std::int16_t>(i);
    }
    // A new player for each call, so the count and the phase start from zero and show what one
    // grain of 256 frames used up.
    const auto stepOf = [&](float pitch, u32 rate) {
        Player player;
        player.Play(18, data.data(), {{.dataSize = 16384, .numRepeats = -1}}, 0, pitch, rate);
        player.Out(1);
        const Ngs2SamplerState& s = *player.Voice().samplerState;
        return std::pair{s.samplesDecoded, s.phase};
    };
    // 8.0 is held to a step just under 4.
    EXPECT_EQ(stepOf(8.0f, 0), (std::pair<u64, u32>{1024, (65535u * 256) & 16383}));
    EXPECT_EQ(stepOf(1.0f, 48000), (std::pair<u64, u32>{256, 0}));
    // Half the pitch at twice the output rate comes to a step of 1 again: the two factors
    // multiply.
    EXPECT_EQ(stepOf(0.5f, 96000), (std::pair<u64, u32>{256, 0}));
    // Not a number, or nothing at all: the read position stands still.
    EXPECT_EQ(stepOf(std::nanf(""), 0), (std::pair<u64, u32>{0, 0}));
    EXPECT_EQ(stepOf(-1.0f, 0), (std::pair<u64, u32>{0, 0}));
    // Half speed interpolates halfway between samples every other frame.
    Player half;
    half.Play(18, data.data(), {{.dataSize = 16384, .numRepeats = -1}}, 0, 0.5f);
    const std::vector<float> out = half.Out(2);
    // Row 256 belongs to the position halfway between two samples, the only fraction other than 0
    // that half speed meets.
    const std::array<float, 4>& row = InterpolationTable()[256];
    // The queue starts with four zeros, so data sample 0 stands at index 4.
    const auto x = [&](int i) { return i < 4 ? 0.0f : static_cast<float>(i - 4) / 32768.0f; };
    // Frame 300 is at position 150 and gives x(151), which is data sample 147, three behind. Frame
    // 301 mixes samples 146 to 149. These frames lie in the second grain, so the phase must carry
    // over from the first.
    for (int i = 300; i < 310; ++i) {
        const int at = i / 2;
        const float want = i % 2 == 0 ? x(at + 1)
                                      : x(at) * row[0] + x(at + 1) * row[1] + x(at + 2) * row[2] +
                                            x(at + 3) * row[3];
        EXPECT_EQ(out[i], want) << i;
    }
    // Halfway, the two middle samples weigh the same, and the outer weight is below zero, which
    // tells this curve from a linear one.
    EXPECT_NEAR(row[1], row[2], 1e-7);
    EXPECT_LT(row[0], 0.0f);
}

TEST_F(Ngs2Sampler, HevagFramesDecodeWithTheKnownPredictorsAndSilenceOtherwise) {
    std::array<int, 28> ramp{};
    for (int i = 0; i < 28; ++i) {
        // 5 and 16 have no common factor, so the steps run through all 16 nibble values before
        // repeating.
        ramp[i] = (i * 5 + 3) % 16;
    }
    // Frames of every known row, a silent one in the middle, the row-0 index forced by bit 7.
    std::vector<std::array<u8, 16>> frames{
        HevagFrame(4, 1, 0, ramp),   HevagFrame(2, 2, 0, ramp), HevagFrame(6, 3, 0, ramp),
        HevagFrame(7, 7, 7, ramp),   HevagFrame(3, 4, 0, ramp), HevagFrame(5, 29, 0, ramp),
        HevagFrame(8, 127, 2, ramp), HevagFrame(1, 0, 0, ramp), HevagFrame(9, 29, 0, ramp),
    };
    // Setting the bit by hand after the frame is built makes the last frame differ from the
    // earlier one with row 29.
    frames.back()[1] |= 0x80;
    std::vector<u8> data;
    for (const auto& f : frames) {
        data.insert(data.end(), f.begin(), f.end());
    }
    Player player;
    player.Play(28, data.data(), {{.dataSize = static_cast<u32>(data.size())}});
    const std::vector<float> out = player.Out(2);
    // DecodeHevag gives the reference. It takes the frames in one go, as each frame's prediction
    // goes on from the samples before it.
    const std::vector<float> want = DecodeHevag(frames);
    ASSERT_EQ(want.size(), 28u * 9);
    const std::vector<float> delayed = Delayed(want, 512);
    for (std::size_t i = 0; i < 512; ++i) {
        ASSERT_EQ(out[i], delayed[i]) << i;
    }
    // The fourth frame, the one with 7 as its third value, covers samples 3 * 28 = 84 to 111. The
    // frame after it sounds again, so silence does not end the voice.
    EXPECT_EQ(std::vector<float>(want.begin() + 84, want.begin() + 112),
              std::vector<float>(28, 0.0f));
    EXPECT_NE(want[112], 0.0f);
    EXPECT_EQ(player.Voice().stateFlags, 0u);
    // This has to come before the unknown rows below, whose warning contains the same words.
    EXPECT_FALSE(LoggedContains("play silent"));

    // A row this program does not know plays silent, with one warning in the run.
    std::vector<std::array<u8, 16>> unknown{HevagFrame(4, 1, 0, ramp), HevagFrame(4, 12, 0, ramp),
                                            HevagFrame(4, 1, 0, ramp), HevagFrame(4, 100, 0, ramp)};
    std::vector<u8> second;
    for (const auto& f : unknown) {
        second.insert(second.end(), f.begin(), f.end());
    }
    Player other;
    other.Play(28, second.data(), {{.dataSize = static_cast<u32>(second.size())}});
    const std::vector<float> silent = other.Out(1);
    EXPECT_EQ(silent, Delayed(DecodeHevag(unknown), 256));
    // The second frame starts after 28 samples, and the lag puts it at 31 to 58.
    EXPECT_EQ(std::vector<float>(silent.begin() + 31, silent.begin() + 59),
              std::vector<float>(28, 0.0f));
    EXPECT_TRUE(LoggedContains("HEVAG frames of predictor row 12 play silent"));
    // Row 100 is just as unknown, but one warning has already been given.
    EXPECT_FALSE(LoggedContains("row 100"));
}

TEST_F(Ngs2Sampler, RunningDryEndsTheVoiceOrWaitsForMoreBlocks) {
    std::vector<std::int16_t> data(64, 8192);
    {
        Player player;
        player.Play(18, data.data(), {{.dataSize = 128}}, 1);
        // 64 samples are gone within the first grain. Two more dry grains show that the voice goes
        // on waiting.
        player.Out(3);
        EXPECT_EQ(player.Voice().stateFlags, StateInUse | StatePlaying) << "waits";
        Chain more;
        more.Waveforms(data.data(), {{.dataSize = 128}}, 1);
        ASSERT_EQ(player.engine.Control(player.graph.sampler.voices[0], more), 0);
        // The three zeros the queue was topped up with come first.
        const std::vector<float> out = player.Out(1);
        EXPECT_EQ(out, Delayed(std::vector<float>(64, 0.25f), 256));
    }
    {
        Player player;
        player.Play(18, data.data(), {{.dataSize = 128}});
        player.Out(1);
        EXPECT_EQ(player.Voice().stateFlags, 0u);
        const Ngs2SamplerState& s = *player.Voice().samplerState;
        // The end of the voice puts the queue back to its starting state: four zeros, nothing
        // decoded, and no data address left over from the old block.
        EXPECT_EQ(s.fifoStart, 0u);
        EXPECT_EQ(s.fifoFill, 4u);
        EXPECT_EQ(s.phase, 0u);
        EXPECT_EQ(s.samplesDecoded, 0u);
        EXPECT_EQ(s.dataAddress, 0u);
        // Played again it starts afresh, three frames late.
        Chain again;
        // Blocks and a play event are enough. The setup and the patch were not sent again, so they
        // outlive the end of the voice.
        again.Waveforms(data.data(), {{.dataSize = 128}}).Event(0);
        ASSERT_EQ(player.engine.Control(player.graph.sampler.voices[0], again), 0);
        const std::vector<float> out = player.Out(1);
        EXPECT_EQ(out, Delayed(std::vector<float>(64, 0.25f), 256));
    }
}

// If the sampler kept repeating a block that yields no samples, the render would not return. The
// test therefore queues a good block behind it and expects to hear that one at once.
TEST_F(Ngs2Sampler, ABlockThatNeverDeliversAnythingIsLeftInsteadOfLoopingForever) {
    std::vector<std::int16_t> data(64, 8192);
    struct Case {
        const char* what;
        const void* base;
        Chain::Waveform block;
    };
    // The good block's 128 bytes are 64 samples, so a skip of 1000 goes past the end and a skip of
    // 64 uses up exactly everything. One byte is less than a 16-bit sample. A billion repeats is
    // finite, but far too many to step through in a render.
    const std::vector<Case> cases{
        {"skips every sample",
         data.data(),
         {.dataSize = 128, .numRepeats = -1, .numSkipSamples = 1000}},
        {"no data address", nullptr, {.dataSize = 128, .numRepeats = -1}},
        {"shorter than a frame", data.data(), {.dataSize = 1, .numRepeats = -1}},
        {"a billion repeats",
         data.data(),
         {.dataSize = 128, .numRepeats = 1000000000, .numSkipSamples = 64}},
    };
    for (const Case& c : cases) {
        Player player;
        Chain chain;
        // Built by hand because Play takes one base address, and here the two blocks have
        // different ones. The second holds 20 bytes, which is 10 samples.
        chain.SamplerSetup(18, 1)
            .Waveforms(c.base, {c.block})
            .Waveforms(data.data(), {{.dataSize = 20}})
            .Patch(0, player.graph.submixer.voices[0])
            .Event(0);
        ASSERT_EQ(player.engine.Control(player.graph.sampler.voices[0], chain), 0);
        const std::vector<float> out = player.Out(1);
        // The ten samples start right after the usual lag, as if the first block had not been
        // queued.
        EXPECT_EQ(out, Delayed(std::vector<float>(10, 0.25f), 256)) << c.what;
        EXPECT_EQ(player.Voice().stateFlags, 0u) << c.what;
    }
}

TEST_F(Ngs2Sampler, AChannelCountRaisedAfterSetupNeverReadsPastTheQueue) {
    std::vector<std::int16_t> data(2 * 512, 8192);
    Player player(2);
    player.Play(18, data.data(), {{.dataSize = 2048, .numRepeats = -1}});
    Chain wider;
    // The sampler was set up for two channels and its queue holds two. The voice now claims eight,
    // so a loop over the voice's channels would go past what the queue has.
    wider.Channels(0x20000000, 8);
    ASSERT_EQ(player.engine.Control(player.graph.sampler.voices[0], wider), 0);
    ASSERT_EQ(player.Voice().numChannels, 8u);
    // The port was reset by the channel block: connect it again.
    Chain patch;
    patch.Patch(0, player.graph.submixer.voices[0]);
    ASSERT_EQ(player.engine.Control(player.graph.sampler.voices[0], patch), 0);
    player.Out(1);
    // The left channel must carry the data alone: anything read from channels the queue lacks
    // would change the 0.25.
    const std::vector<float> left = player.Out(1, 0);
    // Eight channels into a stereo submixer: the two that exist, nothing from the rest.
    EXPECT_EQ(left, std::vector<float>(256, 0.25f));
}

// A decoder of known frames: every frame is a ramp that says which call made it.
struct KnownFrames : Ngs2Atrac9Decoder {
    // Static, because the factory creates the decoders and the test has no object of its own to
    // ask. The values last beyond one test, so a test that counts must reset them first.
    static inline int calls = 0;
    static inline int restarts = 0;
    static inline Info info{2, 64, 4, 128};
    // Takes a configuration by its first byte alone, which is the top byte of the word in the
    // sampler setup.
    int Init(const std::array<u8, 4>& config) override {
        return config[0] == 0xFE ? 0 : -1;
    }
    Info GetInfo() const override {
        return info;
    }
    // Writes one channel after the other, not interleaved: channel 1 starts at frameSamples. A
    // sample is the first input byte / 256, plus 0.5 for channel 1, minus i / 1024. An input byte
    // of 0xBD makes the frame fail, and a good frame reports 16 bytes used.
    int Decode(const u8* input, u32 length, float* output, u32* used) override {
        ++calls;
        if (length < 1 || input[0] == 0xBD) {
            return -1;
        }
        for (u32 c = 0; c < info.channels; ++c) {
            for (u32 i = 0; i < info.frameSamples; ++i) {
                output[c * info.frameSamples + i] = static_cast<float>(input[0]) / 256.0f +
                                                    static_cast<float>(c) * 0.5f -
                                                    static_cast<float>(i) / 1024.0f;
            }
        }
        *used = 16;
        return 0;
    }
    void Restart() override {
        ++restarts;
    }
};

TEST_F(Ngs2Sampler, Atrac9FramesFromTheDecoderAreScaledRestridedAndCountedBySuperframe) {
    // The factory must be in place before a setup block is sent, as that is when the voice gets
    // its decoder.
    SetAtrac9Factory([] { return std::make_unique<KnownFrames>(); });
    KnownFrames::calls = KnownFrames::restarts = 0;
    // Two superframes of 64 bytes, four frames each; each frame's first byte names it.
    std::vector<u8> data(128, 0);
    for (int f = 0; f < 8; ++f) {
        data[16 * f] = static_cast<u8>(f + 1);
    }
    Player player(2);
    Chain chain;
    chain.SamplerSetup(64, 2, 0, 0xFE000000u)
        .Waveforms(data.data(), {{.dataSize = 128, .numRepeats = 1}})
        .Patch(0, player.graph.submixer.voices[0])
        .Event(0);
    ASSERT_EQ(player.engine.Control(player.graph.sampler.voices[0], chain), 0);
    const Ngs2SamplerState& s = *player.Voice().samplerState;
    // The stream's figures are known straight after the control call, before anything has been
    // rendered.
    ASSERT_EQ(s.frameSamples, 128u);
    ASSERT_EQ(s.superframeBytes, 64u);
    EXPECT_EQ(KnownFrames::restarts, 1);
    // Two passes of 8 frames of 128 samples are 2048, and with the lag 2051, three more than eight
    // grains hold. The ninth lets the voice finish.
    const std::vector<float> left = player.Out(9, 0);
    std::vector<float> want;
    for (int pass = 0; pass < 2; ++pass) {
        for (int f = 0; f < 8; ++f) {
            for (int i = 0; i < 128; ++i) {
                const float v =
                    static_cast<float>(f + 1) / 256.0f - static_cast<float>(i) / 1024.0f;
                // Decoder output is scaled by 32767 / 32768, so a full-scale sample comes out just
                // below 1.
                want.push_back(v * (32767.0f / 32768.0f));
            }
        }
    }
    EXPECT_EQ(left, Delayed(want, 9 * 256));
    EXPECT_EQ(KnownFrames::restarts, 2) << "the repeat starts at a superframe again";
    EXPECT_EQ(player.Voice().stateFlags, 0u);
    // Two passes of eight frames: no frame is decoded twice or ahead of need.
    EXPECT_EQ(KnownFrames::calls, 16);

    // The second channel, moved to its own stride.
    Player stereo(2);
    Chain play;
    play.SamplerSetup(64, 2, 0, 0xFE000000u)
        .Waveforms(data.data(), {{.dataSize = 128, .numSamples = 300, .userData = 4}})
        .Patch(0, stereo.graph.submixer.voices[0])
        .Event(0);
    ASSERT_EQ(stereo.engine.Control(stereo.graph.sampler.voices[0], play), 0);
    const std::vector<float> r = stereo.Out(1, 1);
    // The first sample of channel 1 is 1/256 + 0.5 before scaling. Read at the wrong stride, it
    // would come from the middle of channel 0's ramp.
    EXPECT_EQ(r[3], (1.0f / 256.0f + 0.5f) * (32767.0f / 32768.0f));
    // 300 samples: the third frame is cut short, its superframe still counted as consumed.
    stereo.Out(1);
    Ngs2VoiceState state;
    ASSERT_EQ(sceNgs2VoiceGetState(stereo.graph.sampler.voices[0], &state, sizeof(state)), 0);
    EXPECT_EQ(state.stateFlags, 0u);

    // A configuration the voice's channels do not match, and frames that fail: used up.
    Player mono(1);
    Chain mismatched;
    // The voice has one channel and the decoder reports two. The block is used up in silence, and
    // the voice ends as it would after good data.
    mismatched.SamplerSetup(64, 1, 0, 0xFE000000u)
        .Waveforms(data.data(), {{.dataSize = 128}})
        .Patch(0, mono.graph.submixer.voices[0])
        .Event(0);
    ASSERT_EQ(mono.engine.Control(mono.graph.sampler.voices[0], mismatched), 0);
    EXPECT_EQ(mono.Out(1), std::vector<float>(256, 0.0f));
    EXPECT_EQ(mono.Voice().stateFlags, 0u);
    std::vector<u8> bad(64, 0xBD);
    Player failing(2);
    Chain fails;
    // The block would repeat without end, but its frames fail. It is given up after yielding
    // nothing, like the empty PCM blocks.
    fails.SamplerSetup(64, 2, 0, 0xFE000000u)
        .Waveforms(bad.data(), {{.dataSize = 64, .numRepeats = -1}})
        .Patch(0, failing.graph.submixer.voices[0])
        .Event(0);
    ASSERT_EQ(failing.engine.Control(failing.graph.sampler.voices[0], fails), 0);
    // The factory is shared by the whole program, so it is put back to the default for later
    // tests. The voice above was set up before this.
    SetAtrac9Factory(nullptr);
    EXPECT_EQ(failing.Out(1), std::vector<float>(256, 0.0f));
    EXPECT_EQ(failing.Voice().stateFlags, 0u);
}

TEST_F(Ngs2Sampler, FfmpegTakesAGoodAtrac9ConfigurationAndRefusesABadOne) {
    // 48 kHz stereo, 256-byte frames, four frames to a superframe: FE 72 1F F0, the bytes of
    // the game's word from the most significant one.
    Player good(2);
    Chain chain;
    chain.SamplerSetup(64, 2, 0, 0xFE721FF0u);
    // A setup without a play event is enough to have the configuration read, so the figures can be
    // checked without a render.
    ASSERT_EQ(good.engine.Control(good.graph.sampler.voices[0], chain), 0);
    const Ngs2SamplerState& s = *good.Voice().samplerState;
    EXPECT_EQ(s.atrac9Channels, 2u);
    EXPECT_EQ(s.frameSamples, 256u);
    EXPECT_EQ(s.framesPerSuperframe, 4u);
    // Four frames of 256 bytes make 1024.
    EXPECT_EQ(s.superframeBytes, 1024u);

    // No sync byte: FFmpeg refuses it, and the voice's blocks are used up at once.
    std::vector<u8> data(2048, 0);
    Player bad(2);
    Chain refused;
    refused.SamplerSetup(64, 2, 0, 0x00721FF0u)
        .Waveforms(data.data(), {{.dataSize = 2048}})
        .Patch(0, bad.graph.submixer.voices[0])
        .Event(0);
    ASSERT_EQ(bad.engine.Control(bad.graph.sampler.voices[0], refused), 0);
    // A frame length of 0 marks the refused configuration. The control call itself still succeeds,
    // so the refusal shows in the voice's state and its silence, not in a return code.
    EXPECT_EQ(bad.Voice().samplerState->frameSamples, 0u);
    EXPECT_EQ(bad.Out(1), std::vector<float>(256, 0.0f));
    EXPECT_EQ(bad.Voice().stateFlags, 0u);
}

} // namespace
} // namespace Ngs2Test
