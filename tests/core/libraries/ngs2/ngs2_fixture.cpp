/*
 * Builds NGS2 inputs as raw bytes, drives the sceNgs2 exports with them and turns rendered output
 * back into samples that tests can compare. Chain methods append parameter blocks, Address joins
 * them into one contiguous run, and Engine::Control hands that run to a voice. Engine owns the
 * memory behind the system and its racks, so it has to outlive the handles it gives out. The usual
 * order is Engine, then MakeGraph, then PlayPcm16, then Render or RenderFloats. DecodeHevag
 * computes expected samples independently of the render path.
 */
#include "core/libraries/ngs2/ngs2_fixture.h"

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"

namespace Ngs2Test {

namespace {

// Writes a value at a byte offset, growing the buffer with zeros when it is too short, so gaps
// between fields read as zero. Callers that name T fix the field's width whatever the argument's
// type is.
template <typename T>
void Put(std::vector<u8>& bytes, std::size_t offset, T value) {
    if (bytes.size() < offset + sizeof(T)) {
        bytes.resize(offset + sizeof(T), 0);
    }
    // Copying bytes avoids an unaligned typed store, since the offset need not suit T.
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Fields after the 8-byte header, starting at block offset 8.
class Fields {
public:
    template <typename T>
    Fields& At(std::size_t offset, T value) {
        // Offsets are written as counted from the block's start, header included, so a field at 16
        // lands at byte 8 here. An offset below 8 would wrap around, because the subtraction is
        // unsigned.
        Put(bytes, offset - 8, value);
        return *this;
    }
    std::vector<u8> bytes;
};

} // namespace

std::vector<u8> RackOptionBytes(const RackOptions& options) {
    // The buffer covers all 24 module records even if the declared size is smaller: the default
    // size is 1100, but 144 + 24 * 40 = 1104 bytes are allocated. The size field still carries
    // options.size, so a test can declare another size without shrinking the memory.
    std::vector<u8> bytes(std::max<u64>(options.size, 144 + 24 * 40), 0);
    Put<u64>(bytes, 0, options.size);
    Put<u32>(bytes, 32, options.maxVoices);
    Put<u32>(bytes, 40, options.maxMatrices);
    Put<u32>(bytes, 44, options.maxPorts);
    Put<u32>(bytes, 132, options.reverbBufferSize);
    // The count is written as given, while the loop below stores at most 24 records. A list of 30
    // modules therefore declares 30 but fills 24.
    Put<u32>(bytes, 136, static_cast<u32>(options.modules.size()));
    for (std::size_t i = 0; i < options.modules.size() && i < 24; ++i) {
        // Records are 40 bytes apart, so module 1 has its address at 184 and its id at 192. The
        // other bytes of each record stay zero.
        Put<u64>(bytes, 144 + 40 * i, options.modules[i].first);
        Put<u32>(bytes, 144 + 40 * i + 8, options.modules[i].second);
    }
    return bytes;
}

// Common path of all the block builders: puts the 8-byte header before the fields and stores the
// block with its link at offset 2 still zero, since only Address knows whether another block
// follows.
Chain& Chain::Block(u32 id, const std::vector<u8>& fields) {
    std::vector<u8> block(8 + fields.size(), 0);
    // The size is taken before padding. A single u32 field gives a size of 12, though the block
    // then occupies 16 bytes. The field is 16 bits wide, so a block must stay below 65536 bytes.
    Put<std::uint16_t>(block, 0, static_cast<std::uint16_t>(block.size()));
    Put<u32>(block, 4, id);
    std::memcpy(block.data() + 8, fields.data(), fields.size());
    // Blocks keep an 8-byte pace, as the game's structures do.
    block.resize((block.size() + 7) & ~std::size_t{7}, 0);
    blocks.push_back(std::move(block));
    // Drops the joined copy so that the next Address call includes this block. An address obtained
    // earlier must not be used after this.
    laid.clear();
    return *this;
}

Chain& Chain::Matrix(u32 matrixId, const std::vector<float>& levels, u32 count) {
    // The block stores a raw pointer to this copy. Appending to a deque leaves its existing
    // elements in place, so pointers in earlier blocks stay valid as more data is added.
    std::vector<u8>& data = owned.emplace_back(levels.size() * sizeof(float));
    std::memcpy(data.data(), levels.data(), data.size());
    return Block(1, Fields{}
                        .At<u32>(8, matrixId)
                        .At<u32>(12, count == ~0u ? static_cast<u32>(levels.size()) : count)
                        .At<u64>(16, reinterpret_cast<u64>(data.data()))
                        .bytes);
}

Chain& Chain::PortVolume(u32 port, float volume) {
    return Block(2, Fields{}.At<u32>(8, port).At<float>(12, volume).bytes);
}

Chain& Chain::PortMatrix(u32 port, s32 matrixId) {
    return Block(3, Fields{}.At<u32>(8, port).At<s32>(12, matrixId).bytes);
}

Chain& Chain::Patch(u32 port, u64 destination, u32 input) {
    // The input precedes the destination in the block, unlike in the parameter list, which puts
    // the 64-bit handle on an 8-byte boundary.
    return Block(5, Fields{}.At<u32>(8, port).At<u32>(12, input).At<u64>(16, destination).bytes);
}

Chain& Chain::Event(u32 event) {
    return Block(6, Fields{}.At<u32>(8, event).bytes);
}

Chain& Chain::SamplerSetup(s32 type, u32 channels, u32 rate, u32 config) {
    return Block(0x10000000, Fields{}
                                 .At<s32>(8, type)
                                 .At<u32>(12, channels)
                                 .At<u32>(16, rate)
                                 .At<u32>(20, config)
                                 .At<u64>(24, 0)
                                 .bytes);
}

// Packs the list into 32-byte records kept by the chain; bytes 20 to 23 of each stay zero. The
// sample data itself is not copied: only the base address goes into the block, so the caller must
// keep that memory alive while it is in use.
Chain& Chain::Waveforms(const void* base, const std::vector<Waveform>& list, u8 flags) {
    std::vector<u8>& records = owned.emplace_back(list.size() * 32, 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Waveform& w = list[i];
        Put<u32>(records, 32 * i + 0, w.dataOffset);
        Put<u32>(records, 32 * i + 4, w.dataSize);
        Put<s32>(records, 32 * i + 8, w.numRepeats);
        Put<u32>(records, 32 * i + 12, w.numSkipSamples);
        Put<u32>(records, 32 * i + 16, w.numSamples);
        Put<u64>(records, 32 * i + 24, w.userData);
    }
    return Block(0x10000001,
                 Fields{}
                     .At<u64>(8, reinterpret_cast<u64>(base))
                     .At<u8>(16, flags)
                     .At<u32>(20, static_cast<u32>(list.size()))
                     .At<u64>(24, list.empty() ? 0 : reinterpret_cast<u64>(records.data()))
                     .bytes);
}

Chain& Chain::Pitch(float pitch) {
    return Block(0x10000005, Fields{}.At<float>(8, pitch).bytes);
}

// The id comes from the caller, so the same layout serves more than one block id. The points are
// copied into the chain, and an empty list is sent as a zero address.
Chain& Chain::Envelope(u32 id, u32 attack, u32 release,
                       const std::vector<Ngs2EnvelopePoint>& points) {
    std::vector<u8>& data = owned.emplace_back(points.size() * sizeof(Ngs2EnvelopePoint));
    std::memcpy(data.data(), points.data(), data.size());
    return Block(id, Fields{}
                         .At<u32>(8, attack)
                         .At<u32>(12, release)
                         .At<u64>(16, points.empty() ? 0 : reinterpret_cast<u64>(data.data()))
                         .bytes);
}

Chain& Chain::Filter(u32 id, u32 slot, u32 position, u32 type, u32 mask,
                     std::array<float, 5> params) {
    Fields f;
    f.At<u32>(8, slot).At<u32>(12, position).At<u32>(16, type).At<u32>(20, mask);
    for (u32 i = 0; i < 5; ++i) {
        // The five parameters take offsets 24 to 40, giving a size of 44 that Block pads to 48.
        f.At<float>(24 + 4 * i, params[i]);
    }
    return Block(id, f.bytes);
}

Chain& Chain::Channels(u32 id, u32 count) {
    return Block(id, Fields{}.At<u32>(8, count).bytes);
}

Chain& Chain::Dynamics(u32 mode, float threshold, float slope, float knee, float attack,
                       float release, float makeup) {
    return Block(0x20000002, Fields{}
                                 .At<u32>(8, mode)
                                 .At<float>(12, threshold)
                                 .At<float>(16, slope)
                                 .At<float>(20, knee)
                                 .At<float>(24, attack)
                                 .At<float>(28, release)
                                 .At<float>(32, makeup)
                                 .bytes);
}

Chain& Chain::UserEffect(u64 callback, u64 argument, const std::array<u8, 16>& bytes) {
    Fields f;
    f.At<u64>(8, callback);
    for (u32 i = 0; i < 16; ++i) {
        // The 16 bytes fill offsets 16 to 31, between the callback and the argument at 32.
        f.At<u8>(16 + i, bytes[i]);
    }
    f.At<u64>(32, argument);
    return Block(0x20000004, f.bytes);
}

Chain& Chain::Reverb(const I3dl2& p) {
    return Block(0x20010001, Fields{}
                                 .At<float>(8, p.wet)
                                 .At<float>(12, p.dry)
                                 .At<s32>(16, p.room)
                                 .At<s32>(20, p.roomHF)
                                 .At<u32>(24, p.pattern)
                                 .At<float>(28, p.decayTime)
                                 .At<float>(32, p.decayHFRatio)
                                 .At<s32>(36, p.reflections)
                                 .At<float>(40, p.reflectionsDelay)
                                 .At<s32>(44, p.reverb)
                                 .At<float>(48, p.reverbDelay)
                                 .At<float>(52, p.diffusion)
                                 .At<float>(56, p.density)
                                 .At<float>(60, p.hfReference)
                                 .bytes);
}

Chain& Chain::Delay(const DelayParams& p) {
    Fields f;
    f.At<float>(8, p.dry).At<float>(12, p.wet).At<float>(16, p.output).At<float>(20, p.feedback);
    f.At<float>(24, p.damping);
    // The count may disagree with the taps really written: more than 8 taps are cut off below, yet
    // the default count still reports the full number.
    f.At<u32>(28, p.tapCount == ~0u ? static_cast<u32>(p.taps.size()) : p.tapCount);
    for (std::size_t k = 0; k < p.taps.size() && k < 8; ++k) {
        // Each tap is a gain and time pair of 8 bytes, so tap 1 sits at 40 and 44. Unused slots up
        // to offset 96 are zeroed when the input gains are written after them.
        f.At<float>(32 + 8 * k, p.taps[k].first).At<float>(36 + 8 * k, p.taps[k].second);
    }
    for (u32 c = 0; c < 8; ++c) {
        f.At<float>(96 + 4 * c, p.inputGains[c]);
    }
    f.At<u32>(128, p.bypass).At<u32>(132, p.flags);
    return Block(0x40001d00, f.bytes);
}

Chain& Chain::MasteringSetup(u32 channels) {
    return Block(0x30000000, Fields{}.At<u32>(8, channels).bytes);
}

Chain& Chain::Lfe(u32 enable, u32 cutoff) {
    return Block(0x30000002, Fields{}.At<u32>(8, enable).At<u32>(12, cutoff).bytes);
}

Chain& Chain::Limiter(u32 enable, float threshold) {
    return Block(0x30000003, Fields{}.At<u32>(8, enable).At<float>(12, threshold).bytes);
}

Chain& Chain::OutputGains(float gain, float lfeGain) {
    return Block(0x30000004, Fields{}.At<float>(8, gain).At<float>(12, lfeGain).bytes);
}

Chain& Chain::OutputBuffer(u32 index) {
    return Block(0x30000005, Fields{}.At<u32>(8, index).bytes);
}

// Joins the blocks on first use and returns the same buffer until another block is added. The
// address points into the chain, so the chain must outlive its use.
u64 Chain::Address() {
    if (blocks.empty()) {
        return 0;
    }
    if (laid.empty()) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // Works on a copy, so the stored block keeps a zero link and the run can be rebuilt
            // after the chain grows.
            std::vector<u8> block = blocks[i];
            const std::int16_t next =
                i + 1 < blocks.size() ? static_cast<std::int16_t>(block.size()) : 0;
            Put<std::int16_t>(block, 2, next);
            laid.insert(laid.end(), block.begin(), block.end());
        }
    }
    return reinterpret_cast<u64>(laid.data());
}

Engine::Engine(u32 grain_, u32 rate) : grain(grain_) {
    Ngs2SystemOption option{};
    EXPECT_EQ(sceNgs2SystemResetOption(&option), 0);
    option.numGrainSamples = grain;
    option.sampleRate = rate;
    // Sized before its address is taken and not resized afterwards, since the system is given this
    // storage.
    systemMemory.resize(104);
    Ngs2BufferInfo info{};
    info.hostBuffer = reinterpret_cast<u64>(systemMemory.data());
    info.hostBufferSize = systemMemory.size();
    EXPECT_EQ(sceNgs2SystemCreate(&option, &info, &system), 0);
}

Engine::~Engine() {
    // The destructor body runs before the members are destroyed, so the system and rack memory
    // still exist during this call.
    if (system != 0) {
        sceNgs2SystemDestroy(system, nullptr);
    }
}

Engine::Rack Engine::AddRack(u32 rackId, const RackOptions& options) {
    const std::vector<u8> option = RackOptionBytes(options);
    // The size grows with the voice count: one voice gives 128 bytes, four give 200. A deque keeps
    // earlier racks' memory in place when another rack is added.
    std::vector<u8>& memory = rackMemory.emplace_back(104 + 24 * options.maxVoices, 0);
    Ngs2BufferInfo info{};
    info.hostBuffer = reinterpret_cast<u64>(memory.data());
    info.hostBufferSize = memory.size();
    Rack rack;
    EXPECT_EQ(sceNgs2RackCreate(system, rackId, option.data(), &info, &rack.handle), 0);
    for (u32 i = 0; i < options.maxVoices; ++i) {
        u64 voice = 0;
        EXPECT_EQ(sceNgs2RackGetVoiceHandle(rack.handle, i, &voice), 0);
        // Handles are stored in index order, so voices[i] is voice i of the rack.
        rack.voices.push_back(voice);
    }
    return rack;
}

Engine::Rack Engine::AddRackWithoutOption(u32 rackId) {
    // The 128 bytes match what AddRack reserves for a single voice, and only voice 0 is looked up.
    std::vector<u8>& memory = rackMemory.emplace_back(128, 0);
    Ngs2BufferInfo info{};
    info.hostBuffer = reinterpret_cast<u64>(memory.data());
    info.hostBufferSize = memory.size();
    Rack rack;
    EXPECT_EQ(sceNgs2RackCreate(system, rackId, nullptr, &info, &rack.handle), 0);
    u64 voice = 0;
    EXPECT_EQ(sceNgs2RackGetVoiceHandle(rack.handle, 0, &voice), 0);
    rack.voices.push_back(voice);
    return rack;
}

// Returns the result unchecked so that tests can expect errors too. An empty chain passes address
// 0.
s32 Engine::Control(u64 voice, Chain& chain) {
    return sceNgs2VoiceControl(voice, chain.Address());
}

Ngs2Voice& Engine::Voice(u64 voiceHandle) {
    const std::optional<Ngs2Object> found = FindHandle(voiceHandle, KindVoice);
    EXPECT_TRUE(found.has_value());
    return *found->voice;
}

Ngs2System& Engine::System() {
    return *FindHandle(system, KindSystem)->system;
}

std::vector<std::vector<u8>> Engine::Render(const std::vector<Output>& outputs) {
    std::vector<std::vector<u8>> buffers;
    std::vector<Ngs2RenderBufferInfo> infos;
    for (const Output& out : outputs) {
        // Type 18 takes 2 bytes per sample and any other type is sized at 4. With a grain of 256
        // and two channels that makes 1024 or 2048 bytes.
        const u64 sampleBytes = out.type == 18 ? 2 : 4;
        const u64 bytes = out.bytes != 0 ? out.bytes : u64{grain} * out.channels * sampleBytes;
        std::vector<u8>& buffer = buffers.emplace_back(bytes, 0x55);
        // Growing the outer vector moves the inner ones without moving their storage, so addresses
        // already recorded here stay valid. A null output passes address 0 but keeps its size, and
        // its returned buffer still holds the 0x55 fill.
        infos.push_back(
            {out.null ? 0 : reinterpret_cast<u64>(buffer.data()), bytes, out.type, out.channels});
    }
    EXPECT_EQ(sceNgs2SystemRender(system, infos.data(), static_cast<u32>(infos.size())), 0);
    return buffers;
}

std::vector<float> Engine::RenderFloats(u32 channels) {
    return AsFloats(Render({{24, channels}})[0]);
}

std::vector<float> AsFloats(const std::vector<u8>& bytes) {
    // Division rounds down, so trailing bytes short of a whole sample are dropped: 10 bytes give 2
    // floats.
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

std::vector<std::int16_t> AsS16(const std::vector<u8>& bytes) {
    std::vector<std::int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

std::vector<float> ChannelOf(const std::vector<float>& interleaved, u32 channels, u32 channel) {
    std::vector<float> out;
    // Steps one frame at a time; channel 1 of 2 reads indices 1, 3, 5. The channel count must not
    // be zero, or the index would never advance.
    for (std::size_t i = channel; i < interleaved.size(); i += channels) {
        out.push_back(interleaved[i]);
    }
    return out;
}

// Creates all three racks before connecting them, because the patch needs the mastering voice's
// handle. Sampler voices are left unpatched: callers pass g.submixer.voices[0] as the destination
// to PlayPcm16.
Graph MakeGraph(Engine& engine, u32 samplerVoices, u32 submixChannels, u32 masterChannels) {
    Graph g;
    g.sampler = engine.AddRack(RackSampler, {.maxVoices = samplerVoices});
    g.submixer = engine.AddRack(RackSubmixer);
    g.mastering = engine.AddRack(RackMastering);
    Chain sub;
    sub.Channels(0x20000000, submixChannels).Patch(0, g.mastering.voices[0]);
    EXPECT_EQ(engine.Control(g.submixer.voices[0], sub), 0);
    // Played, so that its first grain starts at its output gains rather than ramping to them.
    Chain master;
    master.MasteringSetup(masterChannels).Event(0);
    EXPECT_EQ(engine.Control(g.mastering.voices[0], master), 0);
    return g;
}

// Sends setup, waveform, patch and event 0 in one chain. The chain is local, but the waveform base
// is the address of the caller's vector, so data must stay alive and must not reallocate while the
// voice plays it.
void PlayPcm16(Engine& engine, u64 voice, u64 destination, const std::vector<std::int16_t>& data,
               u32 channels, s32 repeats, u8 flags) {
    Chain chain;
    chain.SamplerSetup(18, channels)
        .Waveforms(data.data(),
                   {{.dataSize = static_cast<u32>(data.size() * 2), .numRepeats = repeats}}, flags)
        .Patch(0, destination)
        .Event(0);
    EXPECT_EQ(engine.Control(voice, chain), 0);
}

// The 7-bit predictor index is split over two bytes. Shift 3, predictor 0x25 and flag 1 give 0x53
// and 0x21: the low four bits go above the shift, the upper three above the flag. Bit 7 of the
// second byte stays clear.
std::array<u8, 16> HevagFrame(u32 shift, u32 predictor, u32 flag,
                              const std::array<int, 28>& nibbles) {
    std::array<u8, 16> frame{};
    frame[0] = static_cast<u8>((shift & 15) | ((predictor & 15) << 4));
    frame[1] = static_cast<u8>((flag & 15) | (((predictor >> 4) & 7) << 4));
    for (int i = 0; i < 28; ++i) {
        // Even samples take the low half of a byte and odd ones the high half. The mask keeps a
        // negative value in four bits, so -1 is stored as 15.
        frame[2 + i / 2] |= static_cast<u8>((nibbles[i] & 15) << ((i & 1) * 4));
    }
    return frame;
}

std::vector<float> DecodeHevag(const std::vector<std::array<u8, 16>>& frames) {
    std::vector<float> out;
    // The last four outputs, newest first. They carry over from frame to frame, so frames must be
    // given in playing order.
    std::array<float, 4> h{};
    for (const std::array<u8, 16>& f : frames) {
        const u32 index = (f[1] & 0x80) != 0 ? 0 : (f[0] >> 4) | (((f[1] >> 4) & 7) << 4);
        const std::array<s32, 4>* row = HevagPredictor(index);
        // A flag of 7 or more, or an index without a predictor row, yields 28 silent samples and
        // clears the history, so the next frame starts from zero.
        if ((f[1] & 15) >= 7 || row == nullptr) {
            out.insert(out.end(), 28, 0.0f);
            h = {};
            continue;
        }
        for (int i = 0; i < 28; ++i) {
            const int nibble = (f[2 + i / 2] >> ((i & 1) * 4)) & 15;
            // Moving the nibble to the top of a 16-bit value makes its high bit the sign, and the
            // right shift then scales it. Nibble 15 becomes -4096; with shift 3 that is -512, or
            // -0.015625 as a float.
            const std::int16_t top = static_cast<std::int16_t>(nibble << 12);
            const float s = static_cast<float>(top >> (f[0] & 15)) / 32768.0f;
            // Coefficients are fixed point with 8192 as 1.0. The result is kept as an unclamped
            // float, both in the output and in the history.
            const float y = s + static_cast<float>((*row)[0]) / 8192.0f * h[0] +
                            static_cast<float>((*row)[1]) / 8192.0f * h[1] +
                            static_cast<float>((*row)[2]) / 8192.0f * h[2] +
                            static_cast<float>((*row)[3]) / 8192.0f * h[3];
            // Shifts from the oldest entry down, so that no value is overwritten before it has
            // been copied.
            h[3] = h[2];
            h[2] = h[1];
            h[1] = h[0];
            h[0] = y;
            out.push_back(y);
        }
    }
    return out;
}

void Ngs2LoggedTest::SetUp() {
    // The base set-up runs first, so the level chosen below is applied after it.
    LoggedTest::SetUp();
    Common::Log::UpdateLogLevels("Lib.Ngs2:Debug");
}

} // namespace Ngs2Test
