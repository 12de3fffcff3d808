// The render: voice events row by row, the graph of submixers in dependency order and its
// cycles, renders without buffers, and mastering into the game's buffers (remix, the LFE
// low-pass, gain ramps, 16-bit and float writes, buffers of odd sizes).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/ngs2/ngs2_fixture.h"

namespace Ngs2Test {
namespace {

// Checks what a render produces from whole voice graphs: the tests build racks, send chains of
// control blocks to voices, render grains of 256 frames and compare the samples with values worked
// out by hand. Signals run from sampler voices through submixers to mastering voices, which write
// the game's buffers. Most inputs are constant levels that are exact in binary, so many checks
// demand equality rather than closeness. Order matters throughout: a control call shows in the
// next render, and a render moves the voices on, so an extra render shifts what later checks see.
class Ngs2Render : public Ngs2LoggedTest {};

// Samples are interleaved left, right, two to a frame. The sampler scales 16-bit data by 1/32768,
// so 16384 plays as exactly 0.5 and 8192 as exactly 0.25.
std::vector<std::int16_t> Constant(u32 frames, std::int16_t left, std::int16_t right) {
    std::vector<std::int16_t> data(std::size_t{frames} * 2);
    for (u32 f = 0; f < frames; ++f) {
        data[2 * f] = left;
        data[2 * f + 1] = right;
    }
    return data;
}

// A sampler voice playing 0.5 on both channels forever, into a submixer and a stereo mastering
// voice; after the first grain every frame it makes is 0.5.
struct DcGraph {
    // Members are initialised in the order they are declared, whatever this list says: the engine
    // exists before MakeGraph uses it, and data is filled before the body plays it. Moving engine
    // below graph would break this.
    explicit DcGraph(u32 voices = 1) : graph(MakeGraph(engine, voices)) {
        for (const u64 voice : graph.sampler.voices) {
            // The -1 repeats the block without end, so 512 frames of data last for as many renders
            // as a test makes.
            PlayPcm16(engine, voice, graph.submixer.voices[0], data, 2, -1);
        }
        // This grain takes in the play event and the resampler's three-frame lag. Without it, the
        // first call of Left would not be a flat 0.5.
        engine.RenderFloats();
    }
    // The events go out in one chain, so they all reach the voice before the same render; {0, 4}
    // is play and pause together. A failed ASSERT leaves only this function, so the calling test
    // is marked as failed but runs on.
    void Send(std::initializer_list<u32> events, u32 voice = 0) {
        Chain chain;
        for (const u32 e : events) {
            chain.Event(e);
        }
        ASSERT_EQ(engine.Control(graph.sampler.voices[voice], chain), 0);
    }
    // Renders one more grain and keeps the left channel. Two calls in a row give two successive
    // grains, so store the result if it is needed twice.
    std::vector<float> Left() {
        return ChannelOf(engine.RenderFloats(), 2, 0);
    }
    // This is the engine's live voice and not a snapshot: its flags change with a render, and a
    // test may write them directly.
    Ngs2Voice& Voice(u32 voice = 0) {
        return Engine::Voice(graph.sampler.voices[voice]);
    }
    Engine engine;
    Graph graph;
    std::vector<std::int16_t> data = Constant(512, 16384, 16384);
};

// The expected curve comes from ApplyFade itself, so the tests pin down which fade is used and in
// which render, but not its shape. One channel is enough, as both carry the same level.
std::vector<float> Faded(s32 kind, float level = 0.5f) {
    std::vector<float> out(256, level);
    ApplyFade(256, out.data(), 1, kind);
    return out;
}

TEST_F(Ngs2Render, EventsChangeTheVoiceStateRowByRow) {
    {
        // Not in use: no sound; an event other than play does nothing.
        DcGraph g;
        // Sets the flags by hand, past the control call, to get a voice that is not in use but has
        // a stop pending.
        g.Voice().stateFlags = 0;
        g.Voice().eventFlags = EventStop;
        EXPECT_EQ(g.Left(), std::vector<float>(256, 0.0f));
        EXPECT_EQ(g.Voice().stateFlags, 0u);
        EXPECT_FALSE(g.Voice().active);
    }
    {
        // Played: sounds and is playing; pause: a fade out at the end, then paused and silent.
        DcGraph g;
        EXPECT_EQ(g.Voice().stateFlags, StateInUse | StatePlaying);
        EXPECT_EQ(g.Left(), std::vector<float>(256, 0.5f));
        // Event 4 is pause. The fade plays out within this one render, and the state is already
        // paused when the render returns.
        g.Send({4});
        EXPECT_EQ(g.Left(), Faded(FadeOutAtEnd));
        EXPECT_EQ(g.Voice().stateFlags, StateInUse | StatePaused);
        EXPECT_EQ(g.Left(), std::vector<float>(256, 0.0f));
        // Pausing silences the output without pulling the published level down to 0.
        EXPECT_EQ(g.Voice().samplerState->publishedLevel, 1.0f);
        // A second pause does nothing at all; resume fades in.
        g.Send({4});
        EXPECT_EQ(g.Left(), std::vector<float>(256, 0.0f));
        // Event 5 is resume. It takes effect from the first frame of the next grain, and the voice
        // counts as playing again after that grain.
        g.Send({5});
        EXPECT_EQ(g.Left(), Faded(FadeIn));
        EXPECT_EQ(g.Voice().stateFlags, StateInUse | StatePlaying);
        // Resume on a voice that is not paused is dropped.
        g.Send({5});
        EXPECT_EQ(g.Left(), std::vector<float>(256, 0.5f));
        // Stop without an envelope: a fade out over the first frames, then it ends.
        g.Send({1});
        // Unlike the pause, whose fade lies at the end of the grain, the stop fades at the start
        // and leaves the rest silent. The voice is out of use when this render returns.
        EXPECT_EQ(g.Left(), Faded(FadeOutThenSilence));
        EXPECT_EQ(g.Voice().stateFlags, 0u);
        EXPECT_TRUE(g.Voice().samplerState->blocks.empty()) << "the sampler is reset";
    }
    {
        // Play and pause together: silent and paused, no fade.
        DcGraph g;
        // The voice was already sounding, yet the pause in the same chain as the play leaves no
        // part of the grain audible, not even a fade.
        g.Send({0, 4});
        EXPECT_EQ(g.Left(), std::vector<float>(256, 0.0f));
        EXPECT_EQ(g.Voice().stateFlags, StateInUse | StatePaused);
        // Stop on a paused voice: silent, and it ends at the end of that render.
        g.Send({1});
        EXPECT_EQ(g.Left(), std::vector<float>(256, 0.0f));
        EXPECT_EQ(g.Voice().stateFlags, 0u);
    }
    // Events 2 and 3 end a playing voice just as a stop without an envelope does: same fade, same
    // end state.
    for (const u32 immediate : {2u, 3u}) {
        DcGraph g;
        g.Send({immediate});
        EXPECT_EQ(g.Left(), Faded(FadeOutThenSilence));
        EXPECT_EQ(g.Voice().stateFlags, 0u);
    }
    {
        DcGraph g;
        g.Send({4});
        // The grain with the pause fade has to be rendered first, so that event 3 meets a voice
        // that is already paused. Sent straight after the pause, it would share a render with it.
        g.Left();
        g.Send({3});
        EXPECT_EQ(g.Left(), std::vector<float>(256, 0.0f)) << "immediate stop of a paused voice";
        EXPECT_EQ(g.Voice().stateFlags, 0u);
    }
    {
        // Stop with an envelope: the voice plays on through its release points, then ends.
        DcGraph g;
        Chain envelope;
        // One point that goes to level 0 over 512 frames, which is two grains. It is used for the
        // release, since the voice still plays at full level until the stop is sent.
        envelope.Envelope(0x10000006, 0, 1, {{0, 512, 0.0f}}).Event(0);
        ASSERT_EQ(g.engine.Control(g.graph.sampler.voices[0], envelope), 0);
        // Lets the play event take effect before the stop. Sent without a render between them,
        // both would fall into the same grain.
        g.Left();
        g.Send({1});
        std::vector<float> first = g.Left();
        EXPECT_EQ(g.Voice().stateFlags, StateInUse | StatePlaying | StateReleased);
        EXPECT_FLOAT_EQ(first[0], 0.5f);
        // The release is a straight line down from 1: a quarter of the way in, the level is 0.5 *
        // 0.75 = 0.375.
        EXPECT_FLOAT_EQ(first[128], 0.5f * (1.0f - 128.0f / 512.0f));
        g.Left();
        EXPECT_EQ(g.Voice().stateFlags, StateInUse | StatePlaying | StateReleased);
        // Frames 0 to 511 of the release filled two grains. The third is silent, and it is in this
        // one that the voice ends, not at the end of the second.
        EXPECT_EQ(g.Left(), std::vector<float>(256, 0.0f));
        EXPECT_EQ(g.Voice().stateFlags, 0u) << "ends when the release is over";
    }
    {
        // The data runs out with no wait for more: this grain plays, then the voice ends.
        Engine engine;
        const Graph graph = MakeGraph(engine);
        // 300 frames are one grain and 44 frames of the next, so the data ends inside the second
        // render.
        const std::vector<std::int16_t> data = Constant(300, 16384, 16384);
        PlayPcm16(engine, graph.sampler.voices[0], graph.submixer.voices[0], data, 2);
        engine.RenderFloats();
        const std::vector<float> last = ChannelOf(engine.RenderFloats(), 2, 0);
        // With the lag of three, data frame 299 comes out at frame 302, which is index 46 of the
        // second grain. Index 47 is the first frame after the data.
        EXPECT_EQ(last[300 - 256 + 2], 0.5f);
        EXPECT_EQ(last[300 - 256 + 3], 0.0f);
        EXPECT_EQ(Engine::Voice(graph.sampler.voices[0]).stateFlags, 0u);
    }
}

TEST_F(Ngs2Render, GraphVoicesRunInDependencyOrderAndCyclesStaySilent) {
    Engine engine;
    const Engine::Rack sampler = engine.AddRack(RackSampler, {.maxVoices = 2});
    // Created first, fed last: a single pass in creation order would miss their input.
    const Engine::Rack late = engine.AddRack(RackSubmixer, {.maxVoices = 2});
    const Engine::Rack early = engine.AddRack(RackSubmixer, {.maxVoices = 2});
    // Two ports, because cycle voices 0 and 1 each feed two voices.
    const Engine::Rack cycle = engine.AddRack(RackSubmixer, {.maxVoices = 3, .maxPorts = 2});
    const Engine::Rack master = engine.AddRack(RackMastering);
    // The ASSERT sits in a lambda and returns from the lambda alone, so the test goes on after a
    // failed control call.
    const auto control = [&](u64 voice, Chain& chain) {
        ASSERT_EQ(engine.Control(voice, chain), 0);
    };
    Chain m;
    // A first argument of 0 takes the limiter out, so the sum reaches the buffer unchanged and can
    // be compared exactly.
    m.MasteringSetup(2).Limiter(0, 1);
    control(master.voices[0], m);
    // early[0] -> late[1] -> late[0] -> master, early[1] -> master.
    Chain c1, c2, c3, c4;
    // The path goes against creation order between the racks and against voice order inside the
    // late rack, where voice 1 feeds voice 0. Sorting by rack alone would not be enough.
    c1.Channels(0x20000000, 2).Patch(0, late.voices[1]);
    c2.Channels(0x20000000, 2).Patch(0, late.voices[0]);
    c3.Channels(0x20000000, 2).Patch(0, master.voices[0]);
    c4.Channels(0x20000000, 2).Patch(0, master.voices[0]);
    control(early.voices[0], c1);
    control(late.voices[1], c2);
    control(late.voices[0], c3);
    control(early.voices[1], c4);
    // cycle[0] <-> cycle[1], each also leading to the master; cycle[2] takes input from cycle[1].
    Chain k0, k1, k2;
    // Cycle voice 0 is patched to the master as well, so anything the cycle did produce would show
    // in the output.
    k0.Channels(0x20000000, 2).Patch(0, cycle.voices[1]).Patch(1, master.voices[0]);
    k1.Channels(0x20000000, 2).Patch(0, cycle.voices[0]).Patch(1, cycle.voices[2]);
    k2.Channels(0x20000000, 2).Patch(0, master.voices[0]);
    control(cycle.voices[0], k0);
    control(cycle.voices[1], k1);
    control(cycle.voices[2], k2);

    const std::vector<std::int16_t> a = Constant(4096, 8192, 8192); // 0.25
    const std::vector<std::int16_t> b = Constant(4096, 2048, 2048); // 0.0625
    PlayPcm16(engine, sampler.voices[0], early.voices[0], a, 2, -1);
    Chain second;
    second.SamplerSetup(18, 2)
        .Waveforms(b.data(), {{.dataSize = static_cast<u32>(b.size() * 2), .numRepeats = -1}})
        .Patch(0, early.voices[1])
        .Event(0);
    control(sampler.voices[1], second);
    // The first render holds the three-frame lag, so the levels are read from the second.
    engine.RenderFloats();
    const std::vector<float> out = engine.RenderFloats();
    // The two paths add up to 0.3125. If a link of the long path ran too early, its 0.25 would be
    // missing. Index 511 is the right channel of the last frame, so the level holds to the end of
    // the grain.
    EXPECT_EQ(out[0], 0.25f + 0.0625f);
    EXPECT_EQ(out[511], 0.25f + 0.0625f);
    EXPECT_FALSE(Engine::Voice(cycle.voices[0]).processed);
    // Voice 2 is not in the cycle itself, but it waits for input from voice 1, which is, so it is
    // not processed either.
    EXPECT_FALSE(Engine::Voice(cycle.voices[2]).processed);
    EXPECT_TRUE(Engine::Voice(late.voices[0]).processed);
}

TEST_F(Ngs2Render, RendersWithoutBuffersStillMoveVoicesOnAndEmptySystemsClearTheirs) {
    {
        Engine engine;
        std::vector<float> buffer(512, 3.0f);
        // The fields are address, size in bytes, sample type and channels. 512 floats are 2048
        // bytes, exactly 256 stereo frames. The 3.0 put in beforehand shows whether the render
        // wrote anything.
        const Ngs2RenderBufferInfo info{reinterpret_cast<u64>(buffer.data()), buffer.size() * 4, 24,
                                        2};
        ASSERT_EQ(sceNgs2SystemRender(engine.system, &info, 1), 0);
        EXPECT_EQ(buffer, std::vector<float>(512, 0.0f));
        // A null address with a size other than 0 must be accepted and must not be cleared
        // through.
        const Ngs2RenderBufferInfo none{0, 1024, 24, 2};
        ASSERT_EQ(sceNgs2SystemRender(engine.system, &none, 1), 0);
    }
    DcGraph g;
    const u64 decoded = g.Voice().samplerState->samplesDecoded;
    ASSERT_EQ(sceNgs2SystemRender(g.engine.system, nullptr, 0), 0);
    // At a step of one sample a frame, a grain takes 256 samples from the data whether or not
    // there is a buffer to write.
    EXPECT_EQ(g.Voice().samplerState->samplesDecoded, decoded + 256);
    g.Send({1});
    ASSERT_EQ(sceNgs2SystemRender(g.engine.system, nullptr, 0), 0);
    EXPECT_EQ(g.Voice().stateFlags, 0u) << "events are taken";
}

TEST_F(Ngs2Render, FiveBuffersFromFiveMasteringVoicesAndTheSecondOfTwoOnOneBufferWins) {
    Engine engine;
    const Engine::Rack sampler = engine.AddRack(RackSampler);
    // One submixer voice feeds six mastering voices, so it needs a port for each.
    const Engine::Rack submixer = engine.AddRack(RackSubmixer, {.maxPorts = 6});
    const Engine::Rack master = engine.AddRack(RackMastering, {.maxVoices = 6});
    Chain sub;
    sub.Channels(0x20000000, 2);
    for (u32 i = 0; i < 6; ++i) {
        sub.Patch(i, master.voices[i]);
        Chain m;
        // Voice 5 writes buffer 4 again, at half level, after voice 4.
        m.MasteringSetup(2).OutputBuffer(i == 5 ? 4 : i).OutputGains(i == 5 ? 0.5f : 1.0f, 1.0f);
        ASSERT_EQ(engine.Control(master.voices[i], m), 0);
    }
    ASSERT_EQ(engine.Control(submixer.voices[0], sub), 0);
    // Opposite signs on the two channels reveal swapped interleaving, which equal levels would
    // hide.
    const std::vector<std::int16_t> data = Constant(2048, 16384, -16384);
    PlayPcm16(engine, sampler.voices[0], submixer.voices[0], data, 2, -1);
    // This first render takes up the three-frame lag; the checks read the second one.
    engine.Render({{}, {}, {}, {}, {}});
    const std::vector<std::vector<u8>> buffers = engine.Render({{}, {}, {}, {}, {}});
    for (u32 i = 0; i < 4; ++i) {
        const std::vector<float> f = AsFloats(buffers[i]);
        EXPECT_EQ(f[0], 0.5f) << i;
        EXPECT_EQ(f[1], -0.5f) << i << ": interleaved left, right";
    }
    // Voice 5 writes 0.5 * 0.5 = 0.25. If the voices were added the buffer would hold 0.75, and if
    // the first writer won it would hold 0.5.
    EXPECT_EQ(AsFloats(buffers[4])[0], 0.25f);
}

TEST_F(Ngs2Render, MasteringWritesSixteenBitsClippedFloatsAsTheyAreAndOtherTypesNothing) {
    Engine engine;
    const Graph graph = MakeGraph(engine);
    Chain limiter;
    // With the limiter on, the 1.5 values might not get through, and clipping could not be told
    // from limiting.
    limiter.Limiter(0, 1.0f);
    ASSERT_EQ(engine.Control(graph.mastering.voices[0], limiter), 0);
    std::vector<float> data(2 * 1024);
    for (std::size_t f = 0; f < 1024; ++f) {
        // Values beyond full scale, values too small for 16 bits, exactly -1, and plain ones. The
        // right channel holds the same list negated, so either sign of each value is played.
        const float values[] = {1.5f, -1.5f, 0.00001f, -0.00001f, 0.999f, -1.0f, 0.5f, -0.25f};
        data[2 * f] = values[f % 8];
        data[2 * f + 1] = -values[f % 8];
    }
    Chain play;
    play.SamplerSetup(24, 2)
        .Waveforms(data.data(), {{.dataSize = static_cast<u32>(data.size() * 4), .numRepeats = -1}})
        .Patch(0, graph.submixer.voices[0])
        .Event(0);
    ASSERT_EQ(engine.Control(graph.sampler.voices[0], play), 0);
    engine.RenderFloats();
    // One buffer per render; the pattern repeats every eight frames, so every grain holds the
    // same values. The resampler lags three frames behind the data.
    const std::vector<std::int16_t> s16 = AsS16(engine.Render({{18, 2}})[0]);
    const std::vector<float> floats = AsFloats(engine.Render({{24, 2}})[0]);
    // Type 20 is given an explicit size of 1024 bytes, so that there is a region to compare with
    // zeros.
    const std::vector<u8> other = engine.Render({{20, 2, false, 1024}})[0];
    const std::vector<float> ten = AsFloats(engine.Render({{24, 10}})[0]);
    for (u32 i = 0; i < 256; ++i) {
        // A later grain starts at frame 256n. Taking off the lag of three gives 256n - 3, which is
        // 5 modulo 8, so frame 0 of the grain holds values[5]. The 1024 frames of data are a
        // multiple of 8, so the loop keeps the pattern.
        const float x = data[2 * ((i + 5) % 8)];
        EXPECT_EQ(floats[2 * i], x) << i;
        EXPECT_EQ(floats[2 * i + 1], -x) << i;
        // The cast cuts towards zero: 0.00001 * 32767 is about 0.33 and becomes 0.
        const std::int16_t want = static_cast<std::int16_t>(32767.0f * std::clamp(x, -1.0f, 1.0f));
        EXPECT_EQ(s16[2 * i], want) << i;
    }
    EXPECT_EQ(*std::max_element(s16.begin(), s16.end()), 32767);
    // The scale is 32767 in both directions, so -1.0 and the clipped -1.5 give -32767; -32768 does
    // not occur.
    EXPECT_EQ(*std::min_element(s16.begin(), s16.end()), -32767);
    // Frame 3 is (3 + 5) % 8 = 0, the 1.5. In the same way frame 5 below lands on index 2, the
    // 0.00001.
    EXPECT_EQ(floats[2 * 3], 1.5f) << "float output is not clipped";
    EXPECT_EQ(s16[2 * 5], 0) << "0.00001";
    EXPECT_EQ(other, std::vector<u8>(1024, 0)) << "type 20 is not written";
    // Ten channels: the voice's two go to 0 and 1; 2 to 9 stay zero.
    for (u32 i = 0; i < 256; ++i) {
        EXPECT_EQ(ten[10 * i], floats[2 * i]);
        for (u32 c = 2; c < 10; ++c) {
            ASSERT_EQ(ten[10 * i + c], 0.0f) << c;
        }
    }
}

TEST_F(Ngs2Render, ABufferSmallerThanTheGrainIsNotWritten) {
    DcGraph g;
    // 256 stereo float frames need 2048 bytes; the game says it has 2040.
    std::vector<u8> memory(4096, 0x55);
    // The info gives 2040 bytes while the vector really has 4096, so a write past the stated size
    // lands in memory the test can inspect.
    const Ngs2RenderBufferInfo info{reinterpret_cast<u64>(memory.data()), 2040, 24, 2};
    ASSERT_EQ(sceNgs2SystemRender(g.engine.system, &info, 1), 0);
    // The stated part is cleared, so the game hears silence instead of old contents. The 0x55
    // bytes behind it must stay as they were.
    EXPECT_EQ(std::vector<u8>(memory.begin(), memory.begin() + 2040), std::vector<u8>(2040, 0));
    EXPECT_EQ(std::vector<u8>(memory.begin() + 2040, memory.end()),
              std::vector<u8>(4096 - 2040, 0x55));
    EXPECT_TRUE(LoggedContains("it is not written"));
}

TEST_F(Ngs2Render, MasteringFoldsSixChannelsToStereoWithoutTheLfeFilter) {
    Engine engine;
    const Engine::Rack sampler = engine.AddRack(RackSampler);
    const Engine::Rack submixer = engine.AddRack(RackSubmixer);
    const Engine::Rack master = engine.AddRack(RackMastering);
    Chain sub;
    sub.Channels(0x20000000, 6).Patch(0, master.voices[0]);
    ASSERT_EQ(engine.Control(submixer.voices[0], sub), 0);
    Chain m;
    m.MasteringSetup(6).Limiter(0, 1);
    ASSERT_EQ(engine.Control(master.voices[0], m), 0);
    // Six different levels, so a swapped channel or a wrong weight changes the sums.
    const std::array<std::int16_t, 6> levels{1000, 2000, 3000, 4000, 5000, 6000};
    std::vector<std::int16_t> data;
    for (int f = 0; f < 1024; ++f) {
        data.insert(data.end(), levels.begin(), levels.end());
    }
    Chain play;
    play.SamplerSetup(18, 6)
        .Waveforms(data.data(), {{.dataSize = static_cast<u32>(data.size() * 2), .numRepeats = -1}})
        .Patch(0, submixer.voices[0])
        .Event(0);
    ASSERT_EQ(engine.Control(sampler.voices[0], play), 0);
    engine.Render({{24, 2}});
    const std::vector<float> stereo = AsFloats(engine.Render({{24, 2}})[0]);
    const auto in = [&](int c) { return static_cast<float>(levels[c]) / 32768.0f; };
    float left = 0.0f, right = 0.0f;
    // The terms are added one by one in single precision and in channel order, because the checks
    // ask for exact equality and another order could round differently. Channel 3, the LFE, is in
    // neither sum. Left comes to about (1000 + 2121.3 + 2500) / 32768 = 0.1716.
    left += 1.0f * in(0);
    left += 0.70710677f * in(2);
    left += 0.5f * in(4);
    right += 1.0f * in(1);
    right += 0.70710677f * in(2);
    right += 0.5f * in(5);
    EXPECT_EQ(stereo[0], left);
    EXPECT_EQ(stereo[1], right);
    EXPECT_EQ(stereo[511], right);
}

// The LFE filter designed from its definition, in double precision.
struct Chebyshev {
    // A fourth-order Chebyshev low-pass of the first kind with 0.1 dB of ripple, as two
    // second-order sections through the bilinear transform. The tangent warps the cutoff so that
    // it lands on the right digital frequency. It grows without bound as the cutoff nears fs / 2,
    // so callers must pass less than that.
    explicit Chebyshev(double cutoff, double fs) {
        const double eps = std::sqrt(std::pow(10.0, 0.01) - 1.0);
        const double a = std::asinh(1.0 / eps) / 4.0;
        const double k = std::tan(std::numbers::pi * cutoff / fs);
        // A filter of even order sits at the bottom of its ripple at 0 Hz, so the whole gain there
        // is 10^-0.005, about 0.9886. The sections themselves each have a gain of 1 at 0 Hz.
        double gain = 1.0 / std::sqrt(1.0 + eps * eps);
        for (int s = 0; s < 2; ++s) {
            // The angles are 22.5 and 67.5 degrees, one for each conjugate pair of poles. Sigma
            // and omega are the distances of a pole from the two axes, and r is its distance from
            // the origin.
            const double theta = (2 * s + 1) * std::numbers::pi / 8.0;
            const double sigma = std::sinh(a) * std::sin(theta);
            const double omega = std::cosh(a) * std::cos(theta);
            const double r = std::hypot(sigma, omega);
            const double w = r * k;
            const double d = 1.0 / (1.0 + 2.0 * w * sigma / r + w * w);
            c3[s] = 2.0 * (1.0 - w * w) * d;
            c4[s] = -(1.0 - 2.0 * w * sigma / r + w * w) * d;
            gain *= w * w * d;
        }
        g = gain;
    }
    // Filters one sample and keeps the history, so samples must be fed once each and in order.
    // Both sections' gain is applied at the start.
    double Run(double x) {
        double v = x * g;
        for (int s = 0; s < 2; ++s) {
            const double y = v + 2 * h[s][0] + h[s][1] + c3[s] * h[s][2] + c4[s] * h[s][3];
            // The history is the last two inputs, then the last two outputs. The new set is built
            // in full before it replaces the old one, since it still reads from it.
            const std::array<double, 4> next{v, h[s][0], y, h[s][2]};
            h[s] = next;
            v = y;
        }
        return v;
    }
    double c3[2], c4[2], g;
    std::array<std::array<double, 4>, 2> h{};
};

TEST_F(Ngs2Render, TheLfeChannelIsLowPassedAndACutoffAtHalfTheRateStaysStable) {
    // 120 is an ordinary cutoff, 24000 is exactly half the rate, where the tangent has its pole,
    // and 30000 lies beyond it.
    for (const u32 cutoff : {120u, 24000u, 30000u}) {
        Engine engine;
        const Engine::Rack sampler = engine.AddRack(RackSampler);
        const Engine::Rack submixer = engine.AddRack(RackSubmixer);
        const Engine::Rack master = engine.AddRack(RackMastering);
        Chain sub;
        sub.Channels(0x20000000, 6).Patch(0, master.voices[0]);
        ASSERT_EQ(engine.Control(submixer.voices[0], sub), 0);
        Chain m;
        // Played, so that the first grain starts at the output gains.
        m.MasteringSetup(6).Limiter(0, 1).Lfe(1, cutoff).Event(0);
        ASSERT_EQ(engine.Control(master.voices[0], m), 0);
        // A square wave on the LFE channel, 0 elsewhere.
        std::vector<std::int16_t> data(6 * 4800, 0);
        for (int f = 0; f < 4800; ++f) {
            // 100 frames up and 100 down. 4800 frames hold 24 whole periods, so the wave runs on
            // without a jump when the block repeats.
            data[6 * f + 3] = (f / 100) % 2 == 0 ? 16384 : -16384;
        }
        Chain play;
        play.SamplerSetup(18, 6)
            .Waveforms(data.data(),
                       {{.dataSize = static_cast<u32>(data.size() * 2), .numRepeats = -1}})
            .Patch(0, submixer.voices[0])
            .Event(0);
        ASSERT_EQ(engine.Control(sampler.voices[0], play), 0);
        // 23952 is 0.499 * 48000. The test expects the render to hold higher cutoffs to this
        // value, so 24000 and 30000 must sound alike.
        Chebyshev reference(std::min(cutoff, 23952u), 48000.0);
        double largest = 0.0;
        u32 frame = 0;
        // No grain is thrown away here: the filter remembers its past, so the reference has to
        // start at frame 0 as well. 60 grains are 15360 frames, a little over three passes through
        // the data.
        for (int grain = 0; grain < 60; ++grain) {
            const std::vector<float> out = ChannelOf(AsFloats(engine.Render({{24, 6}})[0]), 6, 3);
            for (const float y : out) {
                // The sampler's output lags the data by three frames.
                const int f = static_cast<int>(frame) - 3;
                const double x =
                    f < 0 ? 0.0 : static_cast<double>(data[6 * (f % 4800) + 3]) / 32768.0;
                const double want = reference.Run(x);
                // The output is single precision and the reference double, so a small tolerance
                // takes the place of equality.
                ASSERT_NEAR(y, want, 1e-3) << "cutoff " << cutoff << " frame " << frame;
                largest = std::max(largest, std::fabs(static_cast<double>(y)));
                ++frame;
            }
        }
        // The input is 0.5 at most, which leaves room for overshoot at the edges; an unstable
        // filter would soon go past 1.
        EXPECT_LT(largest, 1.0) << cutoff;
    }
}

TEST_F(Ngs2Render, OutputGainsRampFromTheLastRenderExceptRightAfterPlay) {
    DcGraph g;
    const u64 master = g.graph.mastering.voices[0];
    Chain half;
    half.OutputGains(0.5f, 0.5f);
    ASSERT_EQ(g.engine.Control(master, half), 0);
    std::vector<float> ramp = g.Left();
    for (u32 i = 0; i < 256; ++i) {
        // The gain moves in a straight line from the old value and does not quite arrive: frame 0
        // still has 0.5, frame 128 has 0.375, and 0.25 is reached with the next grain.
        ASSERT_EQ(ramp[i], 0.5f * (1.0f + (0.5f - 1.0f) * static_cast<float>(i) / 256.0f)) << i;
    }
    EXPECT_EQ(g.Left(), std::vector<float>(256, 0.25f));
    // The play event on the mastering voice starts it at its gains.
    Chain back;
    // Gains and play go in one chain, so the same render sees both. Without the play event this
    // grain would climb from 0.25.
    back.OutputGains(1.0f, 1.0f).Event(0);
    ASSERT_EQ(g.engine.Control(master, back), 0);
    EXPECT_EQ(g.Left(), std::vector<float>(256, 0.5f));
}

} // namespace
} // namespace Ngs2Test
