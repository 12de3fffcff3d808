// Voice control: the chain walk and its bounds, the blocks every voice takes, the blocks of each
// rack kind with their clamps, events and when they are taken, patching and the state read.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "core/libraries/ngs2/ngs2_fixture.h"

namespace Ngs2Test {
namespace {

// Sends chains of control blocks to NGS2 voices and then reads the voice object behind the handle
// to see what was stored, clamped or dropped. Each test builds its own Engine, adds racks of the
// kind it needs and fetches their voices with Engine::Voice. Control calls are expected to return
// 0 even when a block is refused, so a refusal shows only in fields that kept their values or in a
// logged line. The blocks of one chain are applied in order, and several tests rely on a later
// block acting on what an earlier one set up. Rendering is needed only where decoded progress is
// read back.
class Ngs2Voices : public Ngs2LoggedTest {};

// The walk is cut short by editing the built chain in memory. Port 0 gets its 0.25 from the first
// block, while port 1 keeps its default of 1, because the block that would set it to 0.5 lies
// behind the cut.
TEST_F(Ngs2Voices, TheChainEndsAtTheFirstBlockWhoseNextIsZeroAndSkipsUnknownIds) {
    Engine engine;
    const Engine::Rack rack = engine.AddRack(RackSubmixer, {.maxPorts = 4});
    Chain chain;
    chain.PortVolume(0, 0.25f).Block(4, {1, 2, 3, 4}).Block(0x10000003, {}).PortVolume(1, 0.5f);
    chain.Address();
    // The second block (id 4) ends the chain: the last volume block is never reached.
    const u64 second = chain.Address() + 16;
    // A block keeps the signed 16-bit distance to the next block at byte 2. The volume block takes
    // 16 bytes, so `second` is the block with id 4, and a zero distance there makes it the last
    // one.
    std::int16_t zero = 0;
    std::memcpy(reinterpret_cast<void*>(second + 2), &zero, 2);
    ASSERT_EQ(sceNgs2VoiceControl(rack.voices[0], chain.Address()), 0);
    const Ngs2Voice& voice = Engine::Voice(rack.voices[0]);
    EXPECT_EQ(voice.ports[0].volume, 0.25f);
    EXPECT_EQ(voice.ports[1].volume, 1.0f);
    EXPECT_TRUE(voice.notSampler);
    // An address of 0 is an empty chain and succeeds, so callers need no check of their own.
    EXPECT_EQ(sceNgs2VoiceControl(rack.voices[0], 0), 0);
}

// The blocks are laid out by hand here, since the case needs distances that lead backwards or off
// the mapped page. In all three runs the call still returns 0 and the trouble is told only by the
// log.
TEST_F(Ngs2Voices, AChainThatLoopsOrLeavesMappedMemoryStopsWithOneErrorLine) {
    Engine engine;
    const Engine::Rack rack = engine.AddRack(RackSubmixer, {.maxPorts = 2});
    // A block that names itself as the next one, forever.
    std::vector<u8> loop(16, 0);
    const std::int16_t back = 0;
    // Id 2 is the port volume block: id at byte 4, port at byte 8, volume at byte 12. The port
    // stays 0 from the zeroed buffer.
    const u32 id = 2;
    const float volume = 0.5f;
    std::memcpy(loop.data() + 4, &id, 4);
    std::memcpy(loop.data() + 12, &volume, 4);
    // Distances count from the start of the block that holds them. The first block goes forward 16
    // to the second, and the second goes back 16 to the first, so the walk alternates between the
    // two without end.
    const std::int16_t self = -16;
    std::vector<u8> two(32, 0);
    std::memcpy(two.data(), loop.data(), 16);
    std::memcpy(two.data() + 16, loop.data(), 16);
    const std::int16_t forward = 16;
    std::memcpy(two.data() + 2, &forward, 2);
    std::memcpy(two.data() + 18, &self, 2);
    (void)back;
    ASSERT_EQ(sceNgs2VoiceControl(rack.voices[0], reinterpret_cast<u64>(two.data())), 0);
    // The blocks walked before the limit keep their effect; giving up on the chain does not undo
    // them.
    EXPECT_EQ(Engine::Voice(rack.voices[0]).ports[0].volume, 0.5f);
    EXPECT_TRUE(LoggedContains("is longer than 4096 blocks"));

    // A chain that runs into a page that is not mapped.
    void* const pages =
        ::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    // Only the second half of the mapping is given back, which leaves a readable page followed
    // directly by an address that faults when read.
    ASSERT_EQ(::munmap(static_cast<u8*>(pages) + 4096, 4096), 0);
    // The block fills the last 16 bytes of the page, so it can be read whole. Its forward distance
    // of 16 then points exactly at the first unmapped byte.
    u8* const last = static_cast<u8*>(pages) + 4096 - 16;
    std::memcpy(last, two.data() + 16, 16);
    std::memcpy(last + 2, &forward, 2);
    ASSERT_EQ(sceNgs2VoiceControl(rack.voices[0], reinterpret_cast<u64>(last)), 0);
    // This has to be checked before the next control call, because the message expected there
    // contains the same words and would satisfy it too.
    EXPECT_TRUE(LoggedContains("outside mapped memory"));
    // A block whose fields cross into the unmapped page.
    u8* const straddling = static_cast<u8*>(pages) + 4096 - 8;
    // Only the 8 header bytes fit: the block starts at byte 4088, so its port and volume would be
    // read from byte 4096 on. Checking the header alone would not catch this.
    std::memcpy(straddling, two.data() + 16, 8);
    ASSERT_EQ(sceNgs2VoiceControl(rack.voices[0], reinterpret_cast<u64>(straddling)), 0);
    EXPECT_TRUE(LoggedContains("ends outside mapped memory"));
    ::munmap(pages, 4096);
}

// One chain mixes blocks inside and outside the rack's limits, which also shows that a refused
// block does not stop the ones after it: the port 2 volume is dropped and the port 1 volume behind
// it is taken.
TEST_F(Ngs2Voices, PortsMatricesAndPatchesTakeOnlyWhatTheRackAllows) {
    Engine engine;
    const Engine::Rack sources =
        engine.AddRack(RackSubmixer, {.maxVoices = 2, .maxMatrices = 2, .maxPorts = 2});
    const Engine::Rack targets = engine.AddRack(RackSubmixer, {.maxVoices = 2});
    const Engine::Rack empty = engine.AddRack(RackSubmixer, {.size = 200, .maxVoices = 0});
    Ngs2Voice& voice = Engine::Voice(sources.voices[0]);
    std::vector<float> levels(100);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // Each level equals its own index, so a stored value tells which source entry it came
        // from.
        levels[i] = static_cast<float>(i);
    }
    Chain chain;
    chain.PortVolume(2, 9.0f)
        .PortVolume(1, -3.0f)
        .PortMatrix(1, -1)
        .Matrix(1, levels)
        .Matrix(2, levels)
        .Patch(0, targets.handle, 7)
        .Patch(1, targets.voices[1]);
    ASSERT_EQ(engine.Control(sources.voices[0], chain), 0);
    EXPECT_EQ(voice.ports[2].volume, 1.0f) << "port 2 of a rack with two ports";
    EXPECT_EQ(voice.ports[1].volume, -3.0f) << "not clamped";
    EXPECT_EQ(voice.ports[1].matrixId, -1);
    // 100 levels were offered and 64 kept: entry 63 holds 63, and entry 64 is still 0 instead of
    // 64.
    EXPECT_EQ(voice.matrices[1].numLevels, 64u);
    EXPECT_EQ(voice.matrices[1].levels[63], 63.0f);
    EXPECT_EQ(voice.matrices[1].levels[64], 0.0f);
    EXPECT_EQ(voice.ports[0].destination, &Engine::Voice(targets.voices[0]))
        << "a rack: its voice 0";
    EXPECT_EQ(voice.ports[0].destinationInput, 7u);
    EXPECT_EQ(voice.ports[1].destination, &Engine::Voice(targets.voices[1]));

    // Cleared by hand so that the flag seen below can only come from the disconnect.
    voice.ports[0].dirty = false;
    Chain disconnect;
    // Handle 0 disconnects port 0. Port 1 was connected by the first chain, so its null
    // destination shows that a rack without voices replaces the old connection instead of leaving
    // it. The matrix block claims 4 levels but has no data behind it.
    disconnect.Patch(0, 0).Patch(1, empty.handle).Matrix(0, {}, 4);
    ASSERT_EQ(engine.Control(sources.voices[0], disconnect), 0);
    EXPECT_EQ(voice.ports[0].destination, nullptr);
    EXPECT_TRUE(voice.ports[0].dirty);
    EXPECT_EQ(voice.ports[1].destination, nullptr) << "a rack without voices";
    EXPECT_EQ(voice.matrices[0].numLevels, 0u) << "a null address changes nothing";
}

// Both ways to name a destination are tried, a voice handle and a rack handle, since the rack
// handle is first turned into a voice and must meet the same rule.
TEST_F(Ngs2Voices, APortIsNeverPatchedToAVoiceOfAnotherSystem) {
    Engine first;
    Engine second;
    const Engine::Rack source = first.AddRack(RackSubmixer);
    const Engine::Rack foreign = second.AddRack(RackSubmixer);
    Chain chain;
    chain.Patch(0, foreign.voices[0]);
    ASSERT_EQ(first.Control(source.voices[0], chain), 0);
    EXPECT_EQ(Engine::Voice(source.voices[0]).ports[0].destination, nullptr);
    Chain rack;
    rack.Patch(0, foreign.handle);
    ASSERT_EQ(first.Control(source.voices[0], rack), 0);
    EXPECT_EQ(Engine::Voice(source.voices[0]).ports[0].destination, nullptr);
    EXPECT_TRUE(LoggedContains("patched to a voice of another system"));
    // Had it been connected, destroying the other system would have left it pointing at a freed
    // voice; the render after that must stay quiet.
    ASSERT_EQ(sceNgs2SystemDestroy(second.system, nullptr), 0);
    // The handle no longer names a system after the destroy, so it is cleared before `second` goes
    // out of scope.
    second.system = 0;
    first.RenderFloats();
}

TEST_F(Ngs2Voices, EventsFollowTheirAcceptanceRules) {
    Engine engine;
    const Engine::Rack rack = engine.AddRack(RackSubmixer);
    Ngs2Voice& voice = Engine::Voice(rack.voices[0]);
    // All events of one call travel in a single chain, so their order in the list is the order in
    // which the voice sees them. Flags pile up between calls because nothing is rendered in this
    // test.
    const auto send = [&](std::initializer_list<u32> events) {
        Chain chain;
        for (const u32 e : events) {
            chain.Event(e);
        }
        ASSERT_EQ(engine.Control(rack.voices[0], chain), 0);
    };
    send({4, 1, 2, 3, 5});
    EXPECT_EQ(voice.eventFlags, 0u) << "no event but play before the voice is in use";
    EXPECT_EQ(voice.stateFlags, 0u);
    send({0});
    EXPECT_EQ(voice.stateFlags, StateInUse);
    EXPECT_EQ(voice.eventFlags, EventPlay);
    // Event 4 asks for pause and 5 for resume. The two exclude each other and the later one wins,
    // so 4 then 5 leaves resume, and the reversed pair below leaves pause.
    send({4, 5});
    EXPECT_EQ(voice.eventFlags, EventPlay | EventResume);
    send({5, 4});
    EXPECT_EQ(voice.eventFlags, EventPlay | EventPause);
    // The three ending events are collected side by side and leave the pause in place. Event 9 is
    // unknown and adds no flag.
    send({1, 2, 3, 9});
    EXPECT_EQ(voice.eventFlags,
              EventPlay | EventPause | EventStop | EventStopImmediate | EventKill);
    // A second play restarts everything and drops the requests of this grain.
    voice.envelopeLevel = 0.3f;
    // The fields are moved away from their start values first; otherwise the checks after the
    // second play would pass even if it reset nothing. With an attack point present the level
    // restarts at 0, whereas the envelope test below sees 1 when there are none.
    voice.pointIndex = 2;
    voice.numAttackPoints = 1;
    voice.filters[5].dirty = false;
    send({0});
    EXPECT_EQ(voice.eventFlags, EventPlay);
    EXPECT_EQ(voice.pointIndex, 0u);
    EXPECT_EQ(voice.envelopeLevel, 0.0f);
    EXPECT_TRUE(voice.filters[5].dirty);
    EXPECT_TRUE(voice.filters[5].resetHistory);
    EXPECT_TRUE(voice.dynamics.timesDirty);
    EXPECT_TRUE(voice.dynamics.reset);
    EXPECT_TRUE(voice.masteringReset);
    EXPECT_TRUE(voice.lfeDirty);
}

// The sampler has to be rendered once before its counters mean anything. The buffer size picks
// what is written: 4 bytes give the flags alone, 48 the whole record, and a longer buffer is
// zeroed behind the record.
TEST_F(Ngs2Voices, TheStateReadWritesWhatTheBufferHolds) {
    Engine engine;
    const Engine::Rack sampler = engine.AddRack(RackSampler);
    const Engine::Rack submixer = engine.AddRack(RackSubmixer);
    const std::vector<std::int16_t> data(512, 100);
    PlayPcm16(engine, sampler.voices[0], submixer.voices[0], data, 2, 0, 0);
    Chain userData;
    userData.Waveforms(data.data(), {{.dataSize = 64, .userData = 0x55AA}});
    // The queue was not empty: the playing block's user data stays.
    ASSERT_EQ(engine.Control(sampler.voices[0], userData), 0);
    engine.RenderFloats();

    // The 0xEE fill marks bytes that were not written, which is how the refused call and the
    // 4-byte read are shown to leave the rest alone.
    std::vector<u8> state(80, 0xEE);
    EXPECT_EQ(sceNgs2VoiceGetState(sampler.voices[0], state.data(), 2),
              ORBIS_NGS2_ERROR_INVALID_OUT_SIZE);
    EXPECT_EQ(state, std::vector<u8>(80, 0xEE));
    EXPECT_EQ(sceNgs2VoiceGetState(sampler.voices[0], nullptr, 48),
              ORBIS_NGS2_ERROR_INVALID_OUT_ADDRESS);
    ASSERT_EQ(sceNgs2VoiceGetState(sampler.voices[0], state.data(), 4), 0);
    u32 flags;
    std::memcpy(&flags, state.data(), 4);
    EXPECT_EQ(flags, StateInUse | StatePlaying);
    EXPECT_EQ(state[4], 0xEE) << "only four bytes";
    ASSERT_EQ(sceNgs2VoiceGetState(sampler.voices[0], state.data(), 80), 0);
    Ngs2VoiceState record;
    std::memcpy(&record, state.data(), 48);
    EXPECT_EQ(record.stateFlags, StateInUse | StatePlaying);
    EXPECT_EQ(record.publishedLevel, 1.0f);
    EXPECT_EQ(record.zero, 0u);
    // 512 values of 2 bytes make 1024 bytes, and at two channels those are 256 samples per
    // channel, so this single render used up the whole block.
    EXPECT_EQ(record.samplesDecoded, 256u);
    EXPECT_EQ(record.bytesConsumed, 1024u);
    EXPECT_EQ(record.blockUserData, 0u);
    EXPECT_EQ(record.dataAddress, reinterpret_cast<u64>(data.data()));
    // The 32 bytes from 48 to 79 held 0xEE until this read, so the call cleared them.
    EXPECT_EQ(std::vector<u8>(state.begin() + 48, state.end()), std::vector<u8>(32, 0));

    // A submixer has its flags and zeros.
    Chain play;
    play.Event(0);
    ASSERT_EQ(engine.Control(submixer.voices[0], play), 0);
    ASSERT_EQ(sceNgs2VoiceGetState(submixer.voices[0], state.data(), 48), 0);
    std::memcpy(&record, state.data(), 48);
    EXPECT_EQ(record.stateFlags, StateInUse);
    // `record` still held the sampler's 256 samples and data address, so these zeros were really
    // written by the submixer's read.
    EXPECT_EQ(record.samplesDecoded, 0u);
    EXPECT_EQ(record.dataAddress, 0u);
}

// Setup is tried on a rack of the wrong kind first and then on a sampler that already carries
// settings, to show that it is ignored by the one and wipes the other.
TEST_F(Ngs2Voices, SamplerSetupResetsTheVoiceAndSizesItsQueue) {
    Engine engine;
    const Engine::Rack sampler = engine.AddRack(RackSampler, {.maxPorts = 2});
    const Engine::Rack submixer = engine.AddRack(RackSubmixer);
    Chain toSubmixer;
    toSubmixer.SamplerSetup(18, 2);
    ASSERT_EQ(engine.Control(submixer.voices[0], toSubmixer), 0);
    EXPECT_FALSE(Engine::Voice(submixer.voices[0]).samplerState);
    EXPECT_EQ(Engine::Voice(submixer.voices[0]).numChannels, 8u);

    Ngs2Voice& voice = Engine::Voice(sampler.voices[0]);
    Chain before;
    // Volume, envelope and filter are all set to something other than their defaults, so that each
    // reset below is visible.
    before.PortVolume(1, 0.2f)
        .Envelope(0x10000006, 1, 0, {{0, 10, 0.5f}})
        .Filter(0x1000000a, 15, 0, 1, 0, {1000, 1, 1, 0, 0});
    ASSERT_EQ(engine.Control(sampler.voices[0], before), 0);
    EXPECT_TRUE(voice.filters[15].enabled);
    Chain setup;
    // The pitch follows the setup in the same chain, because a setup starts the voice afresh and
    // the blocks behind it then apply to the new state.
    setup.SamplerSetup(24, 12, 44100).Pitch(1.5f);
    ASSERT_EQ(engine.Control(sampler.voices[0], setup), 0);
    // This reference is used across a second setup. It stays valid only because setup refills the
    // existing state object and does not allocate another, which the last check confirms.
    const Ngs2SamplerState& state = *voice.samplerState;
    // The channel count is held between 1 and 8: the 12 asked for becomes 8, and the 0 asked for
    // below becomes 1.
    EXPECT_EQ(voice.numChannels, 8u);
    EXPECT_EQ(state.fifo.size(), 65536u);
    EXPECT_EQ(state.fifoFill, 4u);
    EXPECT_EQ(state.waveformSampleRate, 44100u);
    EXPECT_EQ(state.pitch, 1.5f);
    EXPECT_EQ(voice.ports[1].volume, 1.0f);
    EXPECT_FALSE(voice.envelopeEnabled);
    EXPECT_FALSE(voice.filters[15].enabled);
    Chain mono;
    mono.SamplerSetup(18, 0);
    ASSERT_EQ(engine.Control(sampler.voices[0], mono), 0);
    EXPECT_EQ(voice.numChannels, 1u);
    EXPECT_EQ(voice.samplerState.get(), &state) << "the state is reused";
}

// A decoder that remembers what it was configured with.
struct RecordingDecoder : Ngs2Atrac9Decoder {
    // Static because the factory's decoder belongs to the sampler state and the test holds no
    // pointer to it.
    static inline std::array<u8, 4> config{};
    // Keeps the bytes and then refuses them, so one decoder serves to check both the byte order
    // and the handling of a failed Init.
    int Init(const std::array<u8, 4>& c) override {
        config = c;
        return -1;
    }
    Info GetInfo() const override {
        return {};
    }
    int Decode(const u8*, u32, float*, u32*) override {
        return -1;
    }
    void Restart() override {}
};

// The decoder part comes first, then the queue. The refused configuration does not matter for the
// queue checks, because nothing is rendered and no block is decoded.
TEST_F(Ngs2Voices, WaveformBlocksQueueUpAndOnlyTheFirstSetsThePlace) {
    Engine engine;
    const Engine::Rack sampler = engine.AddRack(RackSampler);
    Ngs2Voice& voice = Engine::Voice(sampler.voices[0]);
    Chain setup;
    // The configuration word whose bytes are A0 B1 C2 D3 in memory.
    setup.SamplerSetup(64, 2, 0, 0xD3C2B1A0u);
    // The factory must be in place before the control call, as the setup block creates the decoder
    // while it is handled. It is taken out right after so that later setups do not get the
    // recording one.
    SetAtrac9Factory([] { return std::make_unique<RecordingDecoder>(); });
    ASSERT_EQ(engine.Control(sampler.voices[0], setup), 0);
    SetAtrac9Factory(nullptr);
    // The word is handed over with its most significant byte first, the reverse of its order in
    // memory on a little-endian host.
    EXPECT_EQ(RecordingDecoder::config, (std::array<u8, 4>{0xD3, 0xC2, 0xB1, 0xA0}));
    EXPECT_EQ(voice.samplerState->frameSamples, 0u) << "a refused configuration";

    const std::vector<u8> data(4096);
    Chain none;
    // No blocks but a flag of 1: the voice is told to wait for more data. The next chain that
    // brings blocks without the flag ends the waiting.
    none.Waveforms(data.data(), {}, 1);
    Chain first;
    first.Waveforms(data.data(), {{.dataSize = 100, .numSkipSamples = 5, .userData = 1},
                                  {.dataSize = 100, .numSkipSamples = 6, .userData = 2}});
    Chain second;
    second.Waveforms(data.data(), {{.dataSize = 100, .numSkipSamples = 7, .userData = 3}});
    ASSERT_EQ(engine.Control(sampler.voices[0], none), 0);
    EXPECT_TRUE(voice.samplerState->waitForBlocks) << "set with no blocks";
    ASSERT_EQ(engine.Control(sampler.voices[0], first), 0);
    EXPECT_FALSE(voice.samplerState->waitForBlocks);
    ASSERT_EQ(engine.Control(sampler.voices[0], second), 0);
    EXPECT_EQ(voice.samplerState->blocks.size(), 3u);
    // The three blocks ask to skip 5, 6 and 7 samples. Only the one that met an empty queue sets
    // the play position and user data, so 5 and 1 stay although two blocks came later.
    EXPECT_EQ(voice.samplerState->skipRemaining, 5u);
    EXPECT_EQ(voice.samplerState->blockUserData, 1u);
    EXPECT_EQ(voice.samplerState->blocks[2].base, reinterpret_cast<u64>(data.data()));
    // The queue stops growing at its bound.
    std::vector<Chain::Waveform> many(MaxQueuedBlocks, {.dataSize = 4});
    Chain flood;
    flood.Waveforms(data.data(), many);
    ASSERT_EQ(engine.Control(sampler.voices[0], flood), 0);
    EXPECT_EQ(voice.samplerState->blocks.size(), MaxQueuedBlocks);
    EXPECT_TRUE(LoggedContains("waveform queue is full"));
}

// The first envelope is within the limits and has its levels clamped; the second has too many
// points and is refused as a whole, but it still leaves its mark on the voice.
TEST_F(Ngs2Voices, EnvelopeAndFilterBlocksKeepToTheirLimits) {
    Engine engine;
    const Engine::Rack rack = engine.AddRack(RackSubmixer);
    Ngs2Voice& voice = Engine::Voice(rack.voices[0]);
    std::vector<Ngs2EnvelopePoint> points(9, {0, 10, 0.5f});
    points[0].level = 3.0f;
    points[1].level = -1.0f;
    Chain good;
    // A submixer takes its envelope under id 0x20000001, while the sampler test sends one under
    // 0x10000006. Two attack points and one release point are used of the nine passed; levels 3
    // and -1 are stored as 1 and 0.
    good.Envelope(0x20000001, 2, 1, points);
    ASSERT_EQ(engine.Control(rack.voices[0], good), 0);
    EXPECT_EQ(voice.numAttackPoints, 2u);
    EXPECT_EQ(voice.envelopePoints[0].level, 1.0f);
    EXPECT_EQ(voice.envelopePoints[1].level, 0.0f);
    EXPECT_EQ(voice.envelopeLevel, 0.0f);
    Chain refused;
    // 5 attack and 4 release points are 9 in all, more than a voice takes. Both counts drop to 0
    // while the envelope stays enabled, and without points the level is 1, so the voice is not
    // silenced.
    refused.Envelope(0x20000001, 5, 4, points);
    ASSERT_EQ(engine.Control(rack.voices[0], refused), 0);
    EXPECT_EQ(voice.numAttackPoints, 0u);
    EXPECT_EQ(voice.numReleasePoints, 0u);
    EXPECT_TRUE(voice.envelopeEnabled);
    EXPECT_EQ(voice.envelopeLevel, 1.0f);
    EXPECT_EQ(voice.envelopePoints[0].level, 1.0f) << "the stored points stay";

    Chain filters;
    // Index 16 is one past the last filter. It is passed over without failing the call, and the
    // block for index 15 behind it is taken in full.
    filters.Filter(0x20000006, 16, 1, 2, 0, {100, 1, 1, 0, 0})
        .Filter(0x20000006, 15, 1, 2, 0x4, {100, 2, 1, 0, 0});
    ASSERT_EQ(engine.Control(rack.voices[0], filters), 0);
    EXPECT_TRUE(voice.filters[15].enabled);
    EXPECT_TRUE(voice.filters[15].dirty);
    EXPECT_EQ(voice.filters[15].channelMask, 4u);
    EXPECT_EQ(voice.filters[15].params[1], 2.0f);
}

// The compressor and the limiter write to the same `voice.dynamics`, so the steps build on each
// other and their order matters.
TEST_F(Ngs2Voices, DynamicsMasteringAndLimiterBlocksClampAndReset) {
    Engine engine;
    const Engine::Rack rack = engine.AddRack(RackMastering);
    Ngs2Voice& voice = Engine::Voice(rack.voices[0]);
    Chain dynamics;
    // Every bounded value lies outside its range: threshold 2 becomes 1, attack 5 becomes 1,
    // release 20 becomes 10 and makeup gain 40 becomes 32.
    dynamics.Dynamics(3, 2.0f, -1.0f, 0.5f, 5.0f, 20.0f, 40.0f);
    ASSERT_EQ(engine.Control(rack.voices[0], dynamics), 0);
    EXPECT_EQ(voice.dynamics.threshold, 1.0f);
    EXPECT_EQ(voice.dynamics.slope, 0.0f);
    EXPECT_EQ(voice.dynamics.attackTime, 1.0f);
    EXPECT_EQ(voice.dynamics.releaseTime, 10.0f);
    EXPECT_EQ(voice.dynamics.makeupGain, 32.0f);
    EXPECT_EQ(voice.dynamics.mode, 3u);
    Chain limiter;
    // The limiter has a wider threshold range than the block above: 9 is cut to 4, not to 1. It
    // switches the mode to 1 and touches no makeup gain.
    limiter.Limiter(0, 9.0f);
    ASSERT_EQ(engine.Control(rack.voices[0], limiter), 0);
    EXPECT_EQ(voice.dynamics.mode, 1u);
    EXPECT_EQ(voice.dynamics.threshold, 4.0f);
    EXPECT_EQ(voice.dynamics.makeupGain, 32.0f) << "the rest stays";

    Chain master;
    master.MasteringSetup(12).OutputGains(5.0f, -1.0f).OutputBuffer(3).Lfe(0, 90);
    ASSERT_EQ(engine.Control(rack.voices[0], master), 0);
    EXPECT_EQ(voice.numChannels, 8u);
    // The first gain goes to every channel but index 3, which takes the second. 5 is cut to 4 and
    // -1 to 0.
    EXPECT_EQ(voice.outputGains, (std::array<float, 8>{4, 4, 4, 0, 4, 4, 4, 4}));
    EXPECT_EQ(voice.outputIndex, 3u);
    EXPECT_FALSE(voice.lfeFilterOn);
    EXPECT_EQ(voice.lfeCutoff, 90u);
    // The setup block put the dynamics back to their defaults; the limiter had left the threshold
    // at 4.
    EXPECT_EQ(voice.dynamics.threshold, 1.0f);
    EXPECT_EQ(voice.dynamics.attackTime, 0.001f);
    EXPECT_EQ(voice.dynamics.releaseTime, 0.01f);
    EXPECT_TRUE(voice.dynamics.reset);
    // Not-a-number values take the low end of their range.
    Chain nan;
    const float q = std::numeric_limits<float>::quiet_NaN();
    // A plain std::clamp would let these through, since each comparison with a NaN is false and
    // the value is returned as it is.
    nan.Dynamics(0, q, q, q, q, q, q).OutputGains(q, q);
    ASSERT_EQ(engine.Control(rack.voices[0], nan), 0);
    EXPECT_EQ(voice.dynamics.threshold, 0.0f);
    EXPECT_EQ(voice.dynamics.makeupGain, 0.0f);
    EXPECT_EQ(voice.outputGains[0], 0.0f);
}

// Levels in millibels turn into gains as 10^(mB/2000), so a room of -10000 gives 10^-5. The fields
// of `p` carry over from one send to the next, so each step changes only what it is about.
TEST_F(Ngs2Voices, ReverbParametersComeFromMillibelsAndPercent) {
    Engine engine;
    const Engine::Rack rack = engine.AddRack(RackReverb);
    const Ngs2ReverbState& r = *Engine::Voice(rack.voices[0]).reverbState;
    const auto send = [&](const Chain::I3dl2& p) {
        Chain chain;
        chain.Reverb(p);
        ASSERT_EQ(engine.Control(rack.voices[0], chain), 0);
    };
    Chain::I3dl2 p;
    p.room = -10000;
    p.reverb = 2000;
    p.wet = 3;
    p.pattern = 16;
    p.decayTime = 50;
    p.decayHFRatio = 0;
    p.reflectionsDelay = 1;
    p.hfReference = 1;
    send(p);
    EXPECT_FLOAT_EQ(r.room, 1e-5f);
    // Both 2000 and the 5000 sent later end at this gain, so the input is capped. It fits a shift
    // of -2400: 2000 - 2400 = -400, and -400/2000 = -0.2.
    EXPECT_EQ(r.reverb, static_cast<float>(std::pow(10.0, -0.2)));
    EXPECT_EQ(r.wetGain, 1.0f);
    // Pattern 16 comes out as 0, not as the highest pattern, unlike the times and ratios around
    // it, which go to the nearest end of their range.
    EXPECT_EQ(r.earlyPattern, 0u);
    EXPECT_EQ(r.decayTime, 20.0f);
    EXPECT_EQ(r.decayHFRatio, 0.01f);
    EXPECT_EQ(r.reflectionsDelay, 0.3f);
    EXPECT_EQ(r.hfReference, 20.0f);
    EXPECT_TRUE(r.changed);
    p.room = -10001;
    p.reverb = 5000;
    p.roomHF = 500;
    p.reflections = 4000;
    send(p);
    // One step below -10000 the gain is a true zero and no longer a tiny number. The reverb level
    // does the same at -7601, which the shift of -2400 takes to -10001.
    EXPECT_EQ(r.room, 0.0f);
    EXPECT_EQ(r.reverb, static_cast<float>(std::pow(10.0, -0.2)));
    // The caps differ by field: 500 is cut to 0 mB, a gain of 1, while reflections of 4000 are cut
    // to 1000 mB, which is 10^0.5.
    EXPECT_EQ(r.roomHF, 1.0f);
    EXPECT_EQ(r.reflections, static_cast<float>(std::pow(10.0, 0.5)));
    p.reverb = -7601;
    send(p);
    EXPECT_EQ(r.reverb, 0.0f);
}

// The delay state exists because the rack is created with a delay module, whose configuration then
// limits the parameters: at most 8 channels, and a delay of at most 500.
TEST_F(Ngs2Voices, DelayParametersNeedTheStateAndFitItsChannels) {
    struct Config {
        u32 pad0, pad1, maxChannels;
        float maxDelay;
    };
    const Config config{0, 0, 8, 500.0f};
    Engine engine;
    const Engine::Rack rack =
        engine.AddRack(RackCustom, {.modules = {{reinterpret_cast<u64>(&config), 0x1d}}});
    const Ngs2DelayState& d = *Engine::Voice(rack.voices[0]).delayState;
    Chain::DelayParams p;
    p.dry = 2;
    p.wet = -2;
    p.feedback = 3;
    p.damping = 30000;
    // The tap's gain of 2 is cut to 1 and its time of 900 to the configured 500. The count of 0 is
    // read as one tap.
    p.taps = {{2.0f, 900.0f}};
    p.tapCount = 0;
    // With both flag bits set, damping is on and the given input gains are used. With 0, further
    // down, damping is off and the input gains go back to 1, whatever the block holds.
    p.flags = 3;
    p.inputGains = {0.5f, 7.0f};
    Chain chain;
    chain.Delay(p);
    ASSERT_EQ(engine.Control(rack.voices[0], chain), 0);
    EXPECT_EQ(d.numTaps, 1u);
    EXPECT_EQ(d.tapGains[0], 1.0f);
    EXPECT_EQ(d.tapTimes[0], 500.0f);
    EXPECT_EQ(d.dryGain, 1.0f);
    EXPECT_EQ(d.wetGain, -1.0f);
    EXPECT_EQ(d.feedback, 1.0f);
    EXPECT_EQ(d.dampingCutoff, 24000.0f);
    EXPECT_TRUE(d.dampingOn);
    EXPECT_EQ(d.inputGains[1], 7.0f) << "not clamped";
    EXPECT_TRUE(d.delayEnabled);
    // Nine taps do not fit eight channels, so the whole block is dropped and not cut to eight; the
    // tap gain stays at 1 and does not become 0.5.
    p.tapCount = 9;
    p.taps = {{0.5f, 10.0f}};
    Chain nine;
    nine.Delay(p);
    ASSERT_EQ(engine.Control(rack.voices[0], nine), 0);
    EXPECT_EQ(d.tapGains[0], 1.0f) << "more taps than channels: ignored";
    p.flags = 0;
    p.tapCount = 1;
    Chain plain;
    plain.Delay(p);
    ASSERT_EQ(engine.Control(rack.voices[0], plain), 0);
    EXPECT_EQ(d.inputGains, (std::array<float, 8>{1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_FALSE(d.dampingOn);
}

} // namespace
} // namespace Ngs2Test
