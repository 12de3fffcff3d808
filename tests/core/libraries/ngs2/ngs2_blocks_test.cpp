// The processing blocks (filters, envelope, fades, dynamics, the game's user effect) and the
// ports with their default matrices and ramps.
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/ngs2/ngs2_fixture.h"

namespace Ngs2Test {
namespace {

// Checks the signal-processing blocks in three ways: by calling a block on a hand-made slot, voice
// or buffer, by setting a voice up with a control chain before calling the block, and by rendering
// grains through sampler, submixer and mastering voices. Expected values are worked out in the
// tests from the block's formula, and many are compared exactly, so the order of the float
// arithmetic matters. Mix buffers are planar, with channel 1 one grain after channel 0, while
// rendered output is interleaved. Filter history, envelope position, dynamics gain and port ramps
// carry over between calls, so the steps within a test depend on their order.
class Ngs2Blocks : public Ngs2LoggedTest {};

// Runs one filter slot through the coefficient calculation without a voice or an engine. The
// slot's five parameters are frequency, Q and gain, with the last two left at zero; raw
// coefficients need all five, so that case fills its own slot.
std::array<float, 5> Coefficients(u32 type, float frequency, float q = 0.7f, float gain = 1.0f,
                                  u32 rate = 48000) {
    Ngs2FilterSlot slot;
    slot.type = type;
    slot.params = {frequency, q, gain, 0, 0};
    ComputeFilterCoefficients(slot, rate);
    return slot.coefficients;
}

// |H| at the angular frequency w of y = c0 x + c1 x1 + c2 x2 + c3 y1 + c4 y2.
double Response(const std::array<float, 5>& c, double w) {
    // A delay of one sample is a turn by -w on the unit circle. At w = 0 both delays are 1 and the
    // response is (c0 + c1 + c2) / (1 - c3 - c4); at w = pi the first is -1 and the second 1.
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    // The feedback terms are added in the recurrence, so they are subtracted in the denominator.
    // Coefficients stored with the opposite feedback sign would give wrong responses here.
    return std::abs((static_cast<double>(c[0]) + static_cast<double>(c[1]) * z1 +
                     static_cast<double>(c[2]) * z2) /
                    (1.0 - static_cast<double>(c[3]) * z1 - static_cast<double>(c[4]) * z2));
}

TEST_F(Ngs2Blocks, FilterCoefficientsFollowTheirTypes) {
    // The corner at 1000 Hz is about 0.131 radians per sample. The checks probe it together with 0
    // and pi, the lowest and highest frequencies the rate can carry.
    const double w0 = 2 * std::numbers::pi * 1000.0 / 48000.0;
    const double pi = std::numbers::pi;
    EXPECT_NEAR(Response(Coefficients(1, 1000), 0), 1.0, 1e-5) << "low-pass";
    EXPECT_NEAR(Response(Coefficients(1, 1000), pi), 0.0, 1e-5);
    EXPECT_NEAR(Response(Coefficients(2, 1000), 0), 0.0, 1e-5) << "high-pass";
    EXPECT_NEAR(Response(Coefficients(2, 1000), pi), 1.0, 1e-5);
    // The two band-pass types differ only in scale: with Q 4, type 3 reaches 4 at its centre where
    // type 4 reaches 1.
    EXPECT_NEAR(Response(Coefficients(3, 1000, 4.0f), w0), 4.0, 1e-3) << "band-pass, peak Q";
    EXPECT_NEAR(Response(Coefficients(4, 1000, 4.0f), w0), 1.0, 1e-4) << "band-pass, 0 dB";
    EXPECT_NEAR(Response(Coefficients(5, 1000), w0), 0.0, 1e-4) << "notch";
    EXPECT_NEAR(Response(Coefficients(5, 1000), 0), 1.0, 1e-5);
    EXPECT_NEAR(Response(Coefficients(6, 1000, 0.7f, 4.0f), 0), 4.0, 1e-4) << "low shelf";
    EXPECT_NEAR(Response(Coefficients(6, 1000, 0.7f, 4.0f), pi), 1.0, 1e-4);
    EXPECT_NEAR(Response(Coefficients(7, 1000, 0.7f, 4.0f), pi), 4.0, 1e-4) << "high shelf";
    EXPECT_NEAR(Response(Coefficients(7, 1000, 0.7f, 4.0f), 0), 1.0, 1e-4);
    EXPECT_NEAR(Response(Coefficients(8, 1000, 2.0f, 4.0f), w0), 4.0, 1e-3) << "peaking";
    EXPECT_NEAR(Response(Coefficients(9, 1000), 0), 1.0, 1e-5) << "one-pole low-pass";
    EXPECT_NEAR(Response(Coefficients(10, 1000), pi), 1.0, 1e-5) << "one-pole high-pass";
    EXPECT_NEAR(Response(Coefficients(10, 1000), 0), 0.0, 1e-5);

    // Peaking with gain 1 is neutral.
    const float w = 2.0f * std::numbers::pi_v<float> * (1000.0f / 48000.0f);
    const float s = std::sin(w), c = std::cos(w), alpha = s / (2.0f * 0.7f);
    // With gain 1 the numerator equals the denominator, so c1 = -c3 and c2 = -c4 and the filter
    // cancels itself out. Each coefficient is compared, since a flat response alone would not show
    // how they were normalised.
    const std::array<float, 5> neutral{1.0f, -2.0f * c / (1.0f + alpha),
                                       (1.0f - alpha) / (1.0f + alpha), 2.0f * c / (1.0f + alpha),
                                       -(1.0f - alpha) / (1.0f + alpha)};
    const std::array<float, 5> peaking = Coefficients(8, 1000, 0.7f, 1.0f);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(peaking[i], neutral[i], 1e-6) << i;
    }
    // Frequencies held to 0.001 and 0.499 of the rate, Q to 0.0001 and 32.
    EXPECT_EQ(Coefficients(1, 24000), Coefficients(1, 0.499f * 48000));
    // Both 24000 and 30000 lie above the upper bound of 0.499 * 48000 = 23952 Hz and must end at
    // the same coefficients.
    EXPECT_EQ(Coefficients(1, 30000), Coefficients(1, 24000));
    // The lower bound is 0.001 * 48000 = 48 Hz, so 1 Hz gives the filter of 48 Hz.
    EXPECT_EQ(Coefficients(1, 1), Coefficients(1, 48));
    EXPECT_EQ(Coefficients(4, 1000, 100.0f), Coefficients(4, 1000, 32.0f));
    EXPECT_EQ(Coefficients(4, 1000, 0.0f), Coefficients(4, 1000, 0.0001f));
    // The gain has a floor of 0.0001 too, so a peaking filter with gain 0 still gets a usable
    // value.
    EXPECT_EQ(Coefficients(8, 1000, 1.0f, 0.0f), Coefficients(8, 1000, 1.0f, 0.0001f));
    // Raw coefficients, and types that pass the signal.
    Ngs2FilterSlot raw;
    // Type 32 takes the five parameters as the coefficients themselves, in the order c0, c1, c2,
    // c3, c4.
    raw.type = 32;
    raw.params = {0.5f, 0.25f, 0.125f, -0.5f, 0.1f};
    ComputeFilterCoefficients(raw, 48000);
    EXPECT_EQ(raw.coefficients, raw.params);
    // A leading 1 followed by zeros gives y = x, so types 11 and 0 leave the signal as it is.
    EXPECT_EQ(Coefficients(11, 1000), (std::array<float, 5>{1, 0, 0, 0, 0}));
    EXPECT_EQ(Coefficients(0, 1000), (std::array<float, 5>{1, 0, 0, 0, 0}));
}

TEST_F(Ngs2Blocks, FilterSlotsRunAtTheirPositionOnUnmaskedChannelsAndTrackHistoryWhenOff) {
    Engine engine(64);
    const Engine::Rack rack = engine.AddRack(RackSubmixer);
    Ngs2Voice& voice = Engine::Voice(rack.voices[0]);
    voice.numChannels = 2;
    Ngs2System& system = engine.System();
    Chain chain;
    // The arguments after the id are the slot, its position, the type, the mask of channels to
    // skip and the parameters. Slot 0 sits at position 1, slots 1 and 2 at position 0, and mask 2
    // has bit 1 set, which excludes channel 1.
    chain
        .Filter(0x20000006, 0, 1, 0, 0, {})                  // type 0: untouched
        .Filter(0x20000006, 1, 0, 32, 2, {0.5f, 0, 0, 0, 0}) // halves channel 0 only
        .Filter(0x20000006, 2, 0, 32, 0, {1, 0, 0, 0.5f, 0});
    ASSERT_EQ(engine.Control(rack.voices[0], chain), 0);
    // Eight channels of 64 frames, one after the other. Channel 0 holds 1 to 64 and channel 1
    // holds 65 to 128, so a sample's value tells where it came from.
    std::vector<float> buffer(64 * 8);
    for (int i = 0; i < 128; ++i) {
        buffer[i] = static_cast<float>(i + 1);
    }
    const std::vector<float> input = buffer;
    ApplyFilters(system, voice, 1, buffer.data());
    EXPECT_EQ(buffer, input) << "type 0 changes nothing";
    // A history holds the last two inputs, newest first, then the last two outputs. Type 0 copies
    // its input, so both halves read 64, 63; keeping them up to date lets a filter switched on
    // later start from the real signal.
    EXPECT_EQ(voice.filters[0].history[0], (std::array<float, 4>{64, 63, 64, 63}));
    EXPECT_EQ(voice.filters[0].history[1], (std::array<float, 4>{128, 127, 128, 127}));
    // Slot 1 belongs to position 0, yet its coefficients are ready after the call for position 1:
    // that first call computes them for the slots of both positions.
    EXPECT_FALSE(voice.filters[1].dirty) << "computed at the first position of the render";
    // Planted values make the clearing of a masked channel's history visible, as it would
    // otherwise be zero already.
    voice.filters[1].history[1] = {9, 9, 9, 9};
    ApplyFilters(system, voice, 0, buffer.data());
    // Slot 1: channel 0 halved, channel 1 masked (history cleared). Slot 2: y = x + 0.5 y1.
    float y1 = 0.0f;
    // Slots 1 and 2 share a position and run in slot order, so the halved sample feeds the
    // recursion. Inputs 1 and 2 give 0.5 and then 2 * 0.5 + 0.5 * 0.5 = 1.25.
    for (int i = 0; i < 64; ++i) {
        y1 = input[i] * 0.5f + 0.5f * y1;
        ASSERT_EQ(buffer[i], y1) << i;
    }
    EXPECT_EQ(voice.filters[1].history[1], (std::array<float, 4>{}));
    EXPECT_EQ(buffer[64], input[64]) << "slot 2 recursion starts at zero on channel 1";
    // The play event clears every history before the next use.
    Chain play;
    play.Event(0);
    ASSERT_EQ(engine.Control(rack.voices[0], play), 0);
    ApplyFilters(system, voice, 0, buffer.data());
    // Index 2 is the newest output, so after the run it must match the last sample written to
    // channel 0.
    EXPECT_EQ(voice.filters[2].history[0][2], buffer[63]);
}

TEST_F(Ngs2Blocks, EnvelopesRampStepAndFollowTheirCurves) {
    std::vector<float> out(1024);
    {
        // One linear point from 1.0 down to 0.5 in 480 frames, then held.
        Ngs2Voice voice;
        voice.envelopeEnabled = true;
        voice.numAttackPoints = 1;
        // A point is a curve, a duration in frames and the level it ends at.
        voice.envelopePoints[0] = {0, 480, 0.5f};
        // No play event prepares this hand-made voice, so the start of the segment and the current
        // level must both be set for the ramp to begin at 1.0.
        voice.segmentStart = voice.envelopeLevel = 1.0f;
        // Three calls of 256 frames cross the end of the 480-frame segment inside the second one,
        // which shows that the position survives between calls and that a segment may end
        // mid-grain.
        EXPECT_TRUE(RenderEnvelope(256, out.data(), voice));
        EXPECT_TRUE(RenderEnvelope(256, out.data() + 256, voice));
        EXPECT_TRUE(RenderEnvelope(256, out.data() + 512, voice));
        EXPECT_EQ(out[0], 1.0f);
        // Half of 480 frames covers half of the fall from 1.0 to 0.5.
        EXPECT_FLOAT_EQ(out[240], 0.75f);
        EXPECT_FLOAT_EQ(out[479], 1.0f - 0.5f * 479.0f / 480.0f);
        EXPECT_EQ(out[480], 0.5f);
        EXPECT_EQ(out[767], 0.5f);
        // A stop without release points: zeros, and the envelope is over.
        voice.stateFlags = StateReleased;
        // The false result tells the caller that the envelope has ended; the grain is still
        // written, with zeros.
        EXPECT_FALSE(RenderEnvelope(256, out.data(), voice));
        EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 256),
                  std::vector<float>(256, 0.0f));
    }
    {
        // Curve 5 up and down, a step of duration 0, and a level of 0 at the end.
        Ngs2Voice voice;
        voice.envelopeEnabled = true;
        voice.numAttackPoints = 4;
        // The rise follows table 5, a quarter sine, from 0 to 1. The fall reads as the same curve
        // backwards: frame i gives cos(pi * i / 512), which is the table at 256 - i.
        voice.envelopePoints[0] = {5, 256, 1.0f};
        voice.envelopePoints[1] = {5, 256, 0.0f};
        voice.envelopePoints[2] = {0, 0, 0.25f};
        voice.envelopePoints[3] = {3, 100, 0.0f};
        voice.envelopeLevel = 0.0f;
        EXPECT_TRUE(RenderEnvelope(512, out.data(), voice));
        const auto& t = CurveTables();
        for (int i = 0; i < 256; i += 17) {
            EXPECT_EQ(out[i], t[5][i]) << i;
            EXPECT_NEAR(out[i], std::sin(std::numbers::pi * i / 512.0), 1e-6);
            EXPECT_NEAR(out[256 + i], 1.0 - (1.0 - std::cos(std::numbers::pi * i / 512.0)), 1e-6);
        }
        EXPECT_EQ(out[256], 1.0f);
        // The point of duration 0 takes no frame: the level jumps to 0.25 and the next point
        // starts falling in the same frame. After 64 of its 100 frames the envelope is still
        // running.
        EXPECT_TRUE(RenderEnvelope(64, out.data(), voice));
        EXPECT_EQ(out[0], 0.25f) << "the step of duration 0";
        // The last 36 frames of the fall end inside this grain at level 0, and an envelope whose
        // final level is 0 counts as over, unlike the one above that holds 0.5.
        EXPECT_FALSE(RenderEnvelope(64, out.data(), voice)) << "over at level 0";
        EXPECT_EQ(voice.envelopeLevel, 0.0f);
    }
    {
        const auto& t = CurveTables();
        // Index 128 is the middle of a table whose end is index 256. Curve 1 has reached only
        // (sqrt(10) - 1) / 9, about 0.24, by then.
        EXPECT_FLOAT_EQ(t[1][128], static_cast<float>((std::pow(10.0, 0.5) - 1) / 9));
        EXPECT_FLOAT_EQ(t[2][256], 1.0f);
        EXPECT_FLOAT_EQ(t[4][128], 0.5f);
        EXPECT_FLOAT_EQ(t[6][256], 1.0f);
    }
}

TEST_F(Ngs2Blocks, FadesShapeTheFirstOrLastSixtyFourFrames) {
    std::vector<float> x(32, 1.0f);
    // A grain shorter than 64 frames fades over its whole length: the gain is (32 - i) / 32, so
    // the last frame is 1/32 and zero would come with the next grain.
    ApplyFade(32, x.data(), 1, FadeOutAtEnd);
    EXPECT_EQ(x[0], 1.0f);
    EXPECT_EQ(x[31], 1.0f / 32.0f);
    std::vector<float> y(256, 2.0f);
    // The gain rises as i / 64: frame 32 of a signal of 2.0 gives 1.0, and from frame 64 on the
    // signal is whole.
    ApplyFade(256, y.data(), 1, FadeIn);
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(y[32], 1.0f);
    EXPECT_EQ(y[64], 2.0f);
    ApplyFade(256, y.data(), 1, FadeSilence);
    EXPECT_EQ(y, std::vector<float>(256, 0.0f));
    std::vector<float> z(512, 1.0f);
    // Index 256 is the first frame of the second channel, so these checks show that the ramp
    // restarts for it. After 64 frames the rest of the grain is zero.
    ApplyFade(256, z.data(), 2, FadeOutThenSilence);
    EXPECT_EQ(z[256], 1.0f);
    EXPECT_EQ(z[256 + 32], 0.5f);
    EXPECT_EQ(z[256 + 64], 0.0f);
    // A kind without a fade of its own leaves the samples alone.
    ApplyFade(256, z.data(), 2, 7);
    EXPECT_EQ(z[0], 1.0f);
}

TEST_F(Ngs2Blocks, DynamicsReachTheirTargetGain) {
    Engine engine(64);
    const Engine::Rack rack = engine.AddRack(RackSubmixer);
    Ngs2Voice& voice = Engine::Voice(rack.voices[0]);
    Ngs2System& system = engine.System();
    // Fills channel 0 with a constant and leaves channel 1 silent, then returns both. The voice is
    // not reset here, so the gain reached in one run is where the next one starts.
    const auto run = [&](float level, u32 channels) {
        std::fill(system.mixBuffer.begin(), system.mixBuffer.end(), 0.0f);
        std::fill_n(system.mixBuffer.begin(), 64, level);
        ApplyDynamics(system, voice, channels);
        return std::vector<float>(system.mixBuffer.begin(), system.mixBuffer.begin() + 128);
    };
    Chain chain;
    // After the mode come threshold, ratio, knee, attack, release and make-up gain. A level of 1.0
    // gives (1.0 - 0.5) * 0.25 + 0.5 = 0.625.
    chain.Dynamics(0, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 1.0f).Event(0);
    ASSERT_EQ(engine.Control(rack.voices[0], chain), 0);
    // Constant level 1.0, no attack time: the gain is at its target at once.
    const std::vector<float> out = run(1.0f, 2);
    EXPECT_EQ(out[0], 0.625f);
    EXPECT_EQ(out[63], 0.625f);
    EXPECT_EQ(voice.dynamics.gain[0], 0.625f);
    // Channel 1 is silent but takes the gain found from channel 0, which keeps the balance between
    // channels.
    EXPECT_EQ(voice.dynamics.gain[1], 0.625f) << "channels are linked";
    EXPECT_EQ(run(0.25f, 2)[0], 0.25f) << "below the threshold, no release time";

    // RMS detection: a signal of ones and zeros has the level sqrt(1/2), not its peak.
    Chain rms;
    rms.Dynamics(2, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 1.0f).Event(0);
    ASSERT_EQ(engine.Control(rack.voices[0], rms), 0);
    std::fill(system.mixBuffer.begin(), system.mixBuffer.end(), 0.0f);
    for (int i = 0; i < 64; i += 2) {
        system.mixBuffer[i] = 1.0f;
    }
    ApplyDynamics(system, voice, 1);
    // Sixteen ones among 32 samples give a level of about 0.707 and so a gain of about 0.78. Peak
    // detection would see 1.0 and give 0.625.
    const float level = std::sqrt(16.0f / 32.0f);
    EXPECT_EQ(system.mixBuffer[0], ((level - 0.5f) * 0.25f + 0.5f) / level);

    // A knee, an attack time and make-up gain.
    Chain knee;
    knee.Dynamics(0, 0.5f, 0.25f, 1.0f, 0.01f, 0.0f, 2.0f).Event(0);
    ASSERT_EQ(engine.Control(rack.voices[0], knee), 0);
    const std::vector<float> soft = run(0.4f, 1);
    // The knee spans 0.25 to 0.5, so 0.4 lies 0.15 inside it. The target is (0.15 * (0.6 * 0.5 *
    // -0.75 + 1) + 0.25) / 0.4, about 0.916, although the level is below the threshold.
    const float kneeLow = 0.25f, width = 0.25f, over = 0.4f - kneeLow;
    const float target = (over * (over / width * 0.5f * (0.25f - 1.0f) + 1.0f) + kneeLow) / 0.4f;
    // An attack of 0.01 seconds is 480 frames at 48000 Hz, and each frame keeps this share of the
    // distance to the target.
    const float a = std::exp(-1.0f / 480.0f);
    // The RMS run left a gain of about 0.78, so starting from 1 shows that the new chain with its
    // play event restarts the gain.
    float g = 1.0f;
    for (int i = 0; i < 32; ++i) {
        g = a * (g - target) + target;
        ASSERT_EQ(soft[i], 0.4f * g * 2.0f) << i;
    }
    EXPECT_LT(target, 1.0f);
    // Bypass leaves the samples and sets every gain to 1.
    Chain bypass;
    bypass.Limiter(0, 0.1f);
    ASSERT_EQ(engine.Control(rack.voices[0], bypass), 0);
    // 0.9 is far above the limiter's 0.1, so an unchanged sample proves the bypass.
    EXPECT_EQ(run(0.9f, 1)[0], 0.9f);
    // Channel 5 is not among those processed, yet its gain is set as well.
    EXPECT_EQ(voice.dynamics.gain[5], 1.0f);
}

// What the effect saw in one call. The record and the left samples are copied because the engine
// goes on using both; for channel 1 the address is enough to check the layout.
struct EffectCall {
    Ngs2UserEffectInfo info;
    std::vector<float> channel0;
    u64 channel1;
};
// The effect is handed over as a bare function address and cannot capture anything, so its calls
// are collected in a global that the test empties first.
std::vector<EffectCall> g_effect_calls;

void UserEffect(Ngs2UserEffectInfo* info) {
    // The record holds the address of a table of addresses, one per channel.
    const auto* const channels = reinterpret_cast<const u64*>(info->channels);
    auto* const left = reinterpret_cast<float*>(channels[0]);
    // Recorded before the doubling below, so channel0 holds the input and not the result.
    g_effect_calls.push_back({*info, {left, left + info->numGrainSamples}, channels[1]});
    // The game's effect doubles the left channel in place.
    for (u32 i = 0; i < info->numGrainSamples; ++i) {
        left[i] *= 2.0f;
    }
}

TEST_F(Ngs2Blocks, TheUserEffectIsCalledWithItsRecordAndMayChangeTheSamples) {
    g_effect_calls.clear();
    Engine engine(128);
    const Graph graph = MakeGraph(engine);
    const std::array<u8, 16> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Chain effect;
    effect.UserEffect(reinterpret_cast<u64>(&UserEffect), 0xFEED, bytes).Event(0);
    ASSERT_EQ(engine.Control(graph.submixer.voices[0], effect), 0);
    // 4096 / 32768 = 0.125 on both sides.
    std::vector<std::int16_t> data(2 * 1024, 4096);
    PlayPcm16(engine, graph.sampler.voices[0], graph.submixer.voices[0], data, 2, -1);
    engine.RenderFloats();
    // The second grain is checked because the first one begins with the sampler's start-up frames.
    const std::vector<float> out = engine.RenderFloats();
    ASSERT_EQ(g_effect_calls.size(), 2u);
    const EffectCall& first = g_effect_calls[0];
    EXPECT_EQ(first.info.flags, 3u) << "played in this render";
    EXPECT_EQ(g_effect_calls[1].info.flags, 0u);
    EXPECT_EQ(first.info.numChannels, 2u);
    EXPECT_EQ(first.info.numGrainSamples, 128u);
    EXPECT_EQ(first.info.sampleRate, 48000u);
    EXPECT_EQ(first.info.userArgument, 0xFEEDu);
    EXPECT_EQ(std::memcmp(first.info.passThrough, bytes.data(), 16), 0);
    // One grain of 128 floats, 512 bytes, separates the channels in the mix buffer.
    EXPECT_EQ(first.channel1 - reinterpret_cast<u64>(engine.System().mixBuffer.data()), 128u * 4);
    EXPECT_EQ(g_effect_calls[1].channel0[0], 0.125f) << "the submixer's input";
    // The left side comes out doubled and the right side untouched, so the change made in place
    // reaches the output.
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 0.125f);
    // Released: bit 3.
    Chain stop;
    stop.Event(1);
    ASSERT_EQ(engine.Control(graph.submixer.voices[0], stop), 0);
    engine.RenderFloats();
    EXPECT_EQ(g_effect_calls[2].info.flags, 8u);
}

TEST_F(Ngs2Blocks, DefaultMatricesFoldAndSpreadTheStandardLayouts) {
    const float h = 0.70710677f;
    struct Row {
        u32 src, dst;
        std::vector<std::vector<float>> levels; // [source][destination]
    };
    // In the folds to one or two channels, source channel 2 goes to both sides and channel 3 is
    // dropped. From eight to six, channels 6 and 7 are added onto 4 and 5.
    const std::vector<Row> rows{
        {1, 2, {{h, h}}},
        {1, 6, {{0, 0, 1, 0, 0, 0}}},
        {2, 1, {{h}, {h}}},
        {2, 8, {{1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}}},
        {6, 1, {{h}, {h}, {1}, {0}, {0.5f}, {0.5f}}},
        {6, 2, {{1, 0}, {0, 1}, {h, h}, {0, 0}, {0.5f, 0}, {0, 0.5f}}},
        {8, 2, {{1, 0}, {0, 1}, {h, h}, {0, 0}, {0.5f, 0}, {0, 0.5f}, {0.5f, 0}, {0, 0.5f}}},
        {8, 1, {{h}, {h}, {1}, {0}, {0.5f}, {0.5f}, {0.5f}, {0.5f}}},
        {8,
         6,
         {{1, 0, 0, 0, 0, 0},
          {0, 1, 0, 0, 0, 0},
          {0, 0, 1, 0, 0, 0},
          {0, 0, 0, 1, 0, 0},
          {0, 0, 0, 0, 1, 0},
          {0, 0, 0, 0, 0, 1},
          {0, 0, 0, 0, 1, 0},
          {0, 0, 0, 0, 0, 1}}},
        {2, 4, {{1, 0, 0, 0}, {0, 1, 0, 0}}},
    };
    for (const Row& row : rows) {
        for (u32 k = 0; k < row.src; ++k) {
            for (u32 j = 0; j < row.dst; ++j) {
                EXPECT_EQ(DefaultLevel(row.src, row.dst, k, j), row.levels[k][j])
                    << row.src << " to " << row.dst << ": " << k << " to " << j;
            }
        }
    }
    // Going up from six to eight is the identity, with nothing sent to the two extra channels.
    for (u32 k = 0; k < 6; ++k) {
        for (u32 j = 0; j < 8; ++j) {
            EXPECT_EQ(DefaultLevel(6, 8, k, j), k == j ? 1.0f : 0.0f);
        }
    }
}

TEST_F(Ngs2Blocks, PortsRampTheirVolumeAndMatrixAndSkipPausedDestinations) {
    Engine engine(64);
    const Engine::Rack sampler = engine.AddRack(RackSampler, {.maxMatrices = 2});
    const Engine::Rack submixer = engine.AddRack(RackSubmixer);
    const Engine::Rack master = engine.AddRack(RackMastering);
    Chain sub;
    // A one-channel submixer forces the stereo sampler through the default fold to mono.
    sub.Channels(0x20000000, 1).Patch(0, master.voices[0]).Event(0);
    ASSERT_EQ(engine.Control(submixer.voices[0], sub), 0);
    Chain m;
    m.MasteringSetup(1).Limiter(0, 1).Event(0);
    ASSERT_EQ(engine.Control(master.voices[0], m), 0);
    std::vector<std::int16_t> data(2 * 1024, 16384);
    PlayPcm16(engine, sampler.voices[0], submixer.voices[0], data, 2, -1);
    const auto render = [&] { return engine.RenderFloats(1); };
    // The first grain is thrown away as it contains the sampler's start-up frames. Later discarded
    // renders let a ramp finish, since a change takes one grain to settle.
    render();
    // Stereo into mono: 0.70710677 of each side.
    EXPECT_EQ(render()[10], 0.5f * 0.70710677f + 0.5f * 0.70710677f);

    const auto control = [&](Chain& chain) {
        ASSERT_EQ(engine.Control(sampler.voices[0], chain), 0);
    };
    Chain silence;
    silence.PortVolume(0, 0.0f);
    control(silence);
    const std::vector<float> ramp = render();
    const float h = 0.70710677f;
    const float full = 0.5f * h;
    for (int i = 0; i < 64; ++i) {
        // From the last volume to the new one over the grain, on both channels.
        const float level = h + (0.0f - h) * static_cast<float>(i) / 64.0f;
        // Frame 0 still has the old level and frame 32 half of it; zero itself is first reached in
        // the next grain.
        ASSERT_EQ(ramp[i], level * 0.5f + level * 0.5f) << i;
    }
    EXPECT_EQ(render(), std::vector<float>(64, 0.0f));

    // A matrix of two levels: left in full, right not at all; then the right at half.
    Chain matrix;
    matrix.PortVolume(0, 1.0f).Matrix(1, {1.0f, 0.0f}).PortMatrix(0, 1);
    control(matrix);
    render();
    EXPECT_EQ(render()[0], 0.5f);
    Chain change;
    change.Matrix(1, {1.0f, 0.5f});
    control(change);
    const std::vector<float> moved = render();
    for (int i = 0; i < 64; ++i) {
        // The right level climbs from 0 to 0.5 while the left stays at 1: frame 32 gives 0.5 +
        // 0.25 * 0.5 = 0.625.
        ASSERT_EQ(moved[i], 0.5f + (0.5f * static_cast<float>(i) / 64.0f) * 0.5f) << i;
    }
    // Too few levels for the channels: the default matrix again.
    Chain small;
    // One level cannot serve two source channels, so the port falls back although it still names
    // matrix 1.
    small.Matrix(1, {1.0f}, 1);
    control(small);
    render();
    EXPECT_EQ(render()[0], full + full);

    // A paused destination receives nothing; the ramp state follows the volume all the same.
    Chain pause;
    pause.Event(4);
    ASSERT_EQ(engine.Control(submixer.voices[0], pause), 0);
    render();
    Chain quieter;
    quieter.PortVolume(0, 0.5f);
    control(quieter);
    EXPECT_EQ(render(), std::vector<float>(64, 0.0f));
    // The stored volume is already 0.5 while nothing is being sent, so a later ramp has 0.5 as its
    // starting point.
    EXPECT_EQ(Engine::Voice(sampler.voices[0]).ports[0].lastVolume, 0.5f);
    Chain resume;
    resume.Event(5);
    ASSERT_EQ(engine.Control(submixer.voices[0], resume), 0);
    render();
    const std::vector<float> after = render();
    EXPECT_EQ(after[0], 0.5f * full + 0.5f * full) << "no ramp from the old volume";
}

} // namespace
} // namespace Ngs2Test
