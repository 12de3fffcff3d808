// Reverb and delay voices between a sampler and a mastering voice: impulse responses worked out
// from the effects' structure, the crossfade of a tap change, channel 3, and the delay's ring.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/ngs2/ngs2_fixture.h"

namespace Ngs2Test {
namespace {

// Sends impulses and constant signals from a sampler through one reverb or delay voice into a
// mastering voice, and compares the rendered floats with responses built from tap delays, gains
// and comb lengths. EffectGraph wires the three voices: Setup must send the effect its parameters
// and its patch to the master, Play starts the sampler, and Out renders grains of 256 frames and
// keeps one channel. Rendering advances the whole graph, so each call to Out continues where the
// last one ended. Some tests also read the reverb or delay state of the effect voice.
class Ngs2Effects : public Ngs2LoggedTest {};

// A sampler voice of `channels` playing `data` (float samples) into `effect`, which feeds a
// mastering voice of the same channels, written to a float buffer.
struct EffectGraph {
    // The limiter is bypassed so that the master hands on the effect's samples as they are. The
    // check is an EXPECT because an ASSERT returns from its function, which a constructor does not
    // allow.
    EffectGraph(u32 rackId, u32 channels_, const RackOptions& options = {}) : channels(channels_) {
        sampler = engine.AddRack(RackSampler);
        effect = engine.AddRack(rackId, options);
        master = engine.AddRack(RackMastering);
        Chain m;
        m.MasteringSetup(channels).Limiter(0, 1).Lfe(0, 120).Event(0);
        EXPECT_EQ(engine.Control(master.voices[0], m), 0);
    }
    // Adds the patch to the caller's own chain before sending it, so parameters, events and
    // routing arrive in one control call.
    void Setup(Chain& chain) {
        chain.Patch(0, master.voices[0]);
        ASSERT_EQ(engine.Control(effect.voices[0], chain), 0);
    }
    void Play(const std::vector<float>& samples, s32 repeats = 0) {
        // The chain below takes the address of these samples, so they are kept in the graph, where
        // they outlive the caller's temporary.
        data = samples;
        Chain chain;
        // The samples are interleaved floats and the waveform's size is in bytes, hence the 4 per
        // sample. Tests that need an endless signal pass -1 repeats.
        chain.SamplerSetup(24, channels)
            .Waveforms(data.data(),
                       {{.dataSize = static_cast<u32>(data.size() * 4), .numRepeats = repeats}})
            .Patch(0, effect.voices[0])
            .Event(0);
        ASSERT_EQ(engine.Control(sampler.voices[0], chain), 0);
    }
    // `grains` grains of channel `channel`.
    std::vector<float> Out(u32 grains, u32 channel = 0) {
        // A second call for another channel would return later grains, so a test that compares
        // channels of the same grain splits one render itself.
        std::vector<float> out;
        for (u32 g = 0; g < grains; ++g) {
            const std::vector<float> one =
                ChannelOf(engine.RenderFloats(channels), channels, channel);
            out.insert(out.end(), one.begin(), one.end());
        }
        return out;
    }
    Ngs2Voice& Effect() {
        return Engine::Voice(effect.voices[0]);
    }
    u32 channels;
    // Declared before the racks, the engine is built before them and destroyed after them.
    Engine engine;
    Engine::Rack sampler, effect, master;
    std::vector<float> data;
};

// The sampler's output lags its data by three frames.
constexpr u32 Lag = 3;

// A single 1.0 in the first frame of one channel, in interleaved order; the output then shows each
// path through the effect as one sample at its delay.
std::vector<float> Impulse(u32 frames, u32 channels = 1, u32 channel = 0) {
    std::vector<float> data(std::size_t{frames} * channels, 0.0f);
    data[channel] = 1.0f;
    return data;
}

u32 CombLength(float milliseconds, float density) {
    // The ratio runs from 4 at density 0 down to 1 at density 100, so a lower density shortens the
    // combs.
    const float ratio = 4.0f - 0.03f * density;
    // The length is rounded, then made odd by setting its lowest bit. At 23.25 ms, density 100
    // gives 1116 and so 1117, while density 0 gives 279, which is odd already.
    return static_cast<u32>(0.5f + 48000.0f * milliseconds / ratio / 1000.0f) | 1u;
}

// Comb delays in milliseconds at density 100. The mono test uses the entries with odd indices.
constexpr std::array<float, 16> Combs{22.01f, 23.25f, 24.75f, 26.6f,  28.25f, 29.63f,
                                      31.06f, 32.44f, 33.69f, 34.95f, 36.29f, 37.65f,
                                      38.99f, 40.35f, 41.67f, 43.05f};

// Settings that keep the response easy to work out: no dry signal, no diffusion, so the all-passes
// are pure delays, and a long decay of 20 seconds, so a comb loses very little per pass.
Chain::I3dl2 PlainReverb(float density) {
    Chain::I3dl2 p;
    p.wet = 1;
    p.dry = 0;
    p.room = 0;
    p.roomHF = 0;
    p.pattern = 0;
    p.decayTime = 20;
    p.decayHFRatio = 1;
    p.reflections = 0;
    p.reflectionsDelay = 0.01f;
    p.reverb = 2400;
    p.reverbDelay = 0.02f;
    p.diffusion = 0;
    p.density = density;
    return p;
}

TEST_F(Ngs2Effects, AMonoReverbVoiceIsItsEarlyTapsAndTheOddCombsThroughItsAllPasses) {
    for (const float density : {100.0f, 0.0f}) {
        EffectGraph g(RackReverb, 1);
        Chain setup;
        setup.Channels(0x20010000, 1).Reverb(PlainReverb(density)).Event(0);
        g.Setup(setup);
        g.Play(Impulse(16));
        const std::vector<float> out = g.Out(24);
        // Early reflections of pattern 0 squeezed between 10 and 30 ms: 480, 782, 1111 and 1440
        // frames, and the late tap at 1440.
        const std::array<std::pair<u32, float>, 4> early{
            {{480, 0.7f}, {782, 0.4f}, {1111, 0.134f}, {1440, 0.1f}}};
        // The first reflection comes after 0.01 s, 480 frames, and the late tap 0.02 s later, 480
        // + 960 = 1440. It shares its delay with the last reflection but has its own entry.
        const std::array<u32, 5> delays{480, 782, 1111, 1440, 1440};
        EXPECT_EQ(g.Effect().reverbState->tapDelay, delays);
        std::vector<float> want(out.size(), 0.0f);
        for (const auto& [delay, gain] : early) {
            want[Lag + delay] += gain;
        }
        // Each odd comb answers once within this window, through channel 0's all-passes, which
        // with no diffusion only delay: 556 + 409 + 335 + 214 frames.
        const float late = static_cast<float>(std::pow(10.0, -0.2));
        u32 m = 0;
        for (u32 j = 1; j < 16; j += 2, ++m) {
            const u32 length = CombLength(Combs[j], density);
            // The decay is 60 dB in 20 seconds, so one pass through a comb costs the share of it
            // that the comb's length takes up.
            const float gain = static_cast<float>(std::pow(10.0, -3.0 * length / 48000.0 / 20.0));
            // At density 100 every weight is 1. At density 0 the combs with even m get 1 - 100 /
            // (10 * m + 40): -1.5, about -0.67, -0.25 and 0.
            const float weight =
                m % 2 == 0 ? 1.0f + (density - 100.0f) / static_cast<float>(10 * m + 40) : 1.0f;
            // The delays along the path add up: for the first odd comb at density 100 this is 3 +
            // 1440 + 1117 + 1514 = 4074.
            const u32 at = Lag + 1440 + length + 1514;
            if (at < want.size()) {
                want[at] += late * weight * gain;
            }
        }
        // Up to the second answer of the shortest comb.
        const u32 end = Lag + 1440 + 1514 + 2 * CombLength(Combs[0], density);
        for (u32 i = 0; i < end && i < out.size(); ++i) {
            ASSERT_NEAR(out[i], want[i], 1e-5) << "density " << density << " frame " << i;
        }
        if (density == 0.0f) {
            // The loop takes its weights from a formula; this check states the first odd comb's
            // -1.5 outright, so the inverted sign is pinned at frame 3236.
            EXPECT_NEAR(out[Lag + 1440 + 1514 + CombLength(Combs[1], 0)],
                        -1.5f * late *
                            static_cast<float>(
                                std::pow(10.0, -3.0 * CombLength(Combs[1], 0) / 48000.0 / 20.0)),
                        1e-5);
        }
    }
}

TEST_F(Ngs2Effects, ChannelThreeOfAFiveOneReverbCarriesOnlyTheDryInput) {
    Chain::I3dl2 p = PlainReverb(100);
    p.dry = 0.5f;
    Chain setup;
    setup.Channels(0x20010000, 6).Reverb(p).Event(0);
    EffectGraph g(RackReverb, 6);
    g.Setup(setup);
    g.Play(Impulse(16, 6, 3));
    std::vector<float> lfe, front;
    // Both channels come from the same renders, as calling Out twice would advance the graph
    // between them.
    for (int grain = 0; grain < 16; ++grain) {
        const std::vector<float> frames = g.engine.RenderFloats(6);
        const std::vector<float> three = ChannelOf(frames, 6, 3);
        const std::vector<float> zero = ChannelOf(frames, 6, 0);
        lfe.insert(lfe.end(), three.begin(), three.end());
        front.insert(front.end(), zero.begin(), zero.end());
    }
    std::vector<float> want(lfe.size(), 0.0f);
    // The impulse of 1.0 times the dry level of 0.5, with no further delay or echo.
    want[Lag] = 0.5f;
    EXPECT_EQ(lfe, want);
    // The mono mix leaves channel 3 out: nothing reverberates.
    EXPECT_EQ(front, std::vector<float>(front.size(), 0.0f));
}

TEST_F(Ngs2Effects, ATapChangeCrossfadesTheEarlyReflectionsOverOneGrain) {
    EffectGraph g(RackReverb, 1);
    Chain::I3dl2 p = PlainReverb(100);
    p.reverb = -10000; // no late reverb: only the early taps sound
    Chain setup;
    setup.Channels(0x20010000, 1).Reverb(p).Event(0);
    g.Setup(setup);
    // With a constant input a tap's output does not depend on its delay, so the change of pattern
    // shows as a change of gain alone.
    g.Play(std::vector<float>(4096, 0.5f), -1);
    // 12 grains are 3072 frames, more than the longest tap of 1440, so the output has settled
    // before it is measured.
    g.Out(12);
    const auto tapSum = [](const std::array<float, 5>& gains) {
        float sum = 0.0f;
        // The fifth gain belongs to the late tap, which is silent here. The taps are added one by
        // one as the exact comparison needs the same rounding.
        for (int k = 0; k < 4; ++k) {
            sum += gains[k] * 0.5f;
        }
        return sum;
    };
    const float before = tapSum(g.Effect().reverbState->tapGain);
    EXPECT_EQ(g.Out(1), std::vector<float>(256, before));
    p.pattern = 5;
    Chain change;
    change.Reverb(p);
    ASSERT_EQ(g.engine.Control(g.effect.voices[0], change), 0);
    const std::vector<float> fade = g.Out(1);
    const float after = tapSum(g.Effect().reverbState->tapGain);
    EXPECT_NE(after, before);
    for (u32 i = 0; i < 256; ++i) {
        const float t = static_cast<float>(i) / 256.0f;
        // Frame 0 is still the old sum and frame 128 an even mix; the new sum stands alone from
        // the next grain on.
        ASSERT_EQ(fade[i], after * t + before * (1.0f - t)) << i;
    }
    EXPECT_EQ(g.Out(1), std::vector<float>(256, after));
}

TEST_F(Ngs2Effects, AReverbVoicePlayedBeforeItsParametersStaysSilentRatherThanNotANumber) {
    EffectGraph g(RackReverb, 2);
    Chain setup;
    setup.Channels(0x20010000, 2).Event(0);
    g.Setup(setup);
    g.Play(std::vector<float>(2 * 4096, 0.5f), -1);
    const std::vector<float> out = g.Out(8);
    // NaN compares unequal to everything, so this check catches it as well as any sound.
    EXPECT_EQ(out, std::vector<float>(8 * 256, 0.0f));
}

TEST_F(Ngs2Effects, ADelayTapEchoesAndFeedsBackAtItsScale) {
    EffectGraph g(RackCustom, 1, {.modules = {{0, 0x1d}}});
    Chain::DelayParams p;
    p.feedback = 0.5f;
    // A tap is a level and a delay in milliseconds: 100 ms are 4800 frames.
    p.taps = {{1.0f, 100.0f}};
    Chain setup;
    setup.Channels(0x40000000, 1).Delay(p).Event(0);
    g.Setup(setup);
    g.Play(Impulse(16));
    // 60 grains are 15360 frames, enough for three echoes. The fourth would come at 19203.
    const std::vector<float> out = g.Out(60);
    std::vector<float> want(out.size(), 0.0f);
    want[Lag + 4800] = 1.0f;
    want[Lag + 9600] = 0.5f;
    want[Lag + 14400] = 0.25f;
    EXPECT_EQ(out, want);

    Chain::DelayParams two;
    two.feedback = 1.0f;
    // The feedback is divided by the sum of the absolute levels, 0.8 + 0.8 = 1.6. The signed sum
    // would be 0 and leave nothing to divide by.
    two.taps = {{0.8f, 10.0f}, {-0.8f, 20.0f}};
    Chain second;
    second.Delay(two);
    ASSERT_EQ(g.engine.Control(g.effect.voices[0], second), 0);
    g.Out(1);
    EXPECT_EQ(g.Effect().delayState->feedbackScale, 1.0f / 1.6f);
}

TEST_F(Ngs2Effects, AShortTapWaitsOneGrainAndBypassedChannelsPass) {
    EffectGraph g(RackCustom, 6, {.modules = {{0, 0x1d}}});
    Chain::DelayParams p;
    // 1 ms is 48 frames, but a tap cannot reach into the grain being rendered, so the echo comes
    // after 256.
    p.taps = {{1.0f, 1.0f}};
    // A mask with one bit per channel: 2 stands for channel 1.
    p.bypass = 2;
    Chain setup;
    setup.Channels(0x40000000, 6).Delay(p).Event(0);
    g.Setup(setup);
    std::vector<float> data(6 * 16, 0.0f);
    for (int c = 0; c < 6; ++c) {
        data[c] = 1.0f;
    }
    g.Play(data);
    std::vector<std::vector<float>> out;
    for (u32 c = 0; c < 6; ++c) {
        out.push_back({});
    }
    for (int grain = 0; grain < 3; ++grain) {
        const std::vector<float> frames = g.engine.RenderFloats(6);
        for (u32 c = 0; c < 6; ++c) {
            const std::vector<float> one = ChannelOf(frames, 6, c);
            out[c].insert(out[c].end(), one.begin(), one.end());
        }
    }
    std::vector<float> delayed(768, 0.0f), direct(768, 0.0f);
    delayed[Lag + 256] = 1.0f;
    direct[Lag] = 1.0f;
    EXPECT_EQ(out[0], delayed) << "1 ms is less than a grain";
    EXPECT_EQ(out[1], direct) << "bypassed";
    // Channel 3 passes straight through although the mask does not name it.
    EXPECT_EQ(out[3], direct) << "channel 3";
    EXPECT_EQ(out[5], delayed);
}

TEST_F(Ngs2Effects, ADelayWithoutParametersPassesItsInput) {
    EffectGraph g(RackCustom, 2, {.modules = {{0, 0x1d}}});
    Chain setup;
    setup.Channels(0x40000000, 2).Event(0);
    g.Setup(setup);
    std::vector<float> data(2 * 16, 0.0f);
    data[0] = 0.5f;
    data[1] = -0.25f;
    g.Play(data);
    const std::vector<float> out = g.engine.RenderFloats(2);
    // The output is interleaved, so frame 3 of two channels starts at index 6. No parameters were
    // sent, and the input arrives at full level without a delay.
    EXPECT_EQ(out[2 * Lag], 0.5f);
    EXPECT_EQ(out[2 * Lag + 1], -0.25f);
}

TEST_F(Ngs2Effects, TheDelayRingHoldsAtLeastAGrainAndAtMostTheBound) {
    // The layout the module option points to: three 32-bit words, then the longest delay as a
    // float at byte 12.
    struct Config {
        u32 pad0, pad1, maxChannels;
        float maxDelay;
    };
    for (const float maxDelay : {0.0f, -5.0f, 1.0e12f, std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN()}) {
        // The option carries this object's address, so it has to live as long as the graph of the
        // same iteration.
        const Config config{0, 0, 8, maxDelay};
        EffectGraph g(RackCustom, 1, {.modules = {{reinterpret_cast<u64>(&config), 0x1d}}});
        Chain::DelayParams p;
        p.taps = {{1.0f, 50.0f}};
        Chain setup;
        // No play event: the ring is never marked for sizing, and must be sized all the same.
        setup.Channels(0x40000000, 1).Delay(p);
        g.Setup(setup);
        g.Play(Impulse(16));
        const std::vector<float> out = g.Out(12);
        const Ngs2DelayState& d = *g.Effect().delayState;
        // A comparison with NaN is false, so NaN falls in with the huge values and is expected to
        // get the upper bound.
        const bool zero = maxDelay <= 0.0f;
        // The ring holds one grain of 256 frames at least and 480000, ten seconds at 48000 Hz, at
        // most.
        EXPECT_EQ(d.ringLength, zero ? 256u : 480000u) << maxDelay;
        std::vector<float> want(out.size(), 0.0f);
        // The tap asks for 50 ms, 2400 frames. The smallest ring cannot hold that, so its echo
        // comes after 256 frames instead.
        want[Lag + (zero ? 256 : 2400)] = 1.0f;
        EXPECT_EQ(out, want) << maxDelay;
    }
}

} // namespace
} // namespace Ngs2Test
