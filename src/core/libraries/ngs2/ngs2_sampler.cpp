// The sampler source: the waveform blocks a sampler voice plays, decoded (PCM, HEVAG, ATRAC9)
// into a per-channel queue of samples and resampled to the system's rate at the voice's pitch.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "common/logging/log.h"
#include "core/ffmpeg/ffmpeg.h"
#include "core/libraries/ajm/atrac9_frame_decoder.h"
#include "core/libraries/ngs2/ngs2_impl.h"
#include "core/memory.h"

namespace Libraries::Ngs2 {

namespace {

// Fills a grain of the mix buffer from a queue of decoded samples, at a step set by pitch and
// rates. RenderSamplerSource works out how many input frames the grain needs and calls TakeChunk
// until the queue holds them. TakeChunk decodes one piece of the front block into the shared
// decode buffer, where channels lie 256 samples apart, or moves on to a repeat or the next block.
// Deliver trims skipped and surplus frames and appends the rest to the queue. Four-tap
// interpolation then reads the queue, and the unread frames and the fractional position carry over
// to the next grain.
constexpr u32 DecodeStride = 256;
constexpr s32 TypeHevag = 28;
constexpr s32 TypeAtrac9 = 64;

// One flag for all voices, so the warning is logged once rather than for each frame.
std::atomic_flag g_warned_hevag_row;

// The console's HEVAG predictors that are known here; frames of any other row play silent.
struct KnownPredictor {
    u32 index;
    // In units of 1/8192, newest past sample first: 7680 stands for 0.9375.
    std::array<s32, 4> coefficients;
};
constexpr std::array<KnownPredictor, 7> KnownPredictors{{
    {0, {0, 0, 0, 0}},
    {1, {7680, 0, 0, 0}},
    {2, {14720, -6656, 0, 0}},
    {3, {12544, -7040, 0, 0}},
    {4, {15616, -7680, 0, 0}},
    {29, {5376, -9216, 3328, -3072}},
    {127, {5333, 2999, 775, -1132}},
}};

// FFmpeg's ATRAC9 decoder behind the sampler's decoder interface.
class FfmpegAtrac9 final : public Ngs2Atrac9Decoder {
public:
    int Init(const std::array<u8, 4>& config) override {
        const Ffmpeg::Codecs* const codecs = Ffmpeg::LoadCodecs(Common::Log::Class::Lib_Ngs2);
        if (codecs == nullptr) {
            return -1;
        }
        decoder = std::make_unique<Ajm::Atrac9FrameDecoder>(*codecs);
        return decoder->InitDecoder(config);
    }
    Info GetInfo() const override {
        if (!decoder) {
            return {};
        }
        const Ajm::Atrac9CodecInfo& info = decoder->GetCodecInfo();
        return {info.channels, info.superframe_size, info.frames_in_superframe, info.frame_samples};
    }
    int Decode(const u8* input, u32 length, float* output, u32* used) override {
        *used = 0;
        if (!decoder) {
            return -1;
        }
        const int result =
            decoder->Decode(input, length, output, Ajm::Atrac9SampleFormat::Float, true, used);
        if (result == 0) {
            // FFmpeg's full scale is 32768; the sampler takes 32767 as 1.0.
            const Ajm::Atrac9CodecInfo& info = decoder->GetCodecInfo();
            const std::size_t samples = std::size_t{info.channels} * info.frame_samples;
            // DecodeAtrac9 scales the other way by 32767 / 32768, so the two cancel here. A
            // decoder from the factory has to follow the same rule, with 32767 as 1.0.
            for (std::size_t i = 0; i < samples; ++i) {
                output[i] *= 32768.0f / 32767.0f;
            }
        }
        return result;
    }
    void Restart() override {
        // RestartBlock may call this on a decoder whose Init hasn't succeeded in creating one.
        if (decoder) {
            decoder->Restart();
        }
    }

private:
    std::unique_ptr<Ajm::Atrac9FrameDecoder> decoder;
};

std::mutex g_factory_mutex;
Ngs2Atrac9Factory g_factory;

// Bytes per sample of one channel. TakeChunk also uses zero as the sign that a type isn't PCM.
u32 PcmSampleBytes(s32 type) {
    switch (type) {
    case 16:
    case 17:
        return 1;
    case 18:
    case 19:
        return 2;
    case 20:
    case 21:
        return 3;
    case 22:
    case 23:
    case 24:
    case 25:
        return 4;
    case 26:
    case 27:
        return 8;
    default:
        return 0;
    }
}

// One sample of a PCM layout as a float of full scale 1.0; big-endian layouts are the odd ones
// from 19 up.
template <s32 Type>
float PcmSample(const u8* at) {
    if constexpr (Type == 16) {
        return static_cast<float>(static_cast<std::int8_t>(at[0])) / 128.0f;
    } else if constexpr (Type == 17) {
        return static_cast<float>(static_cast<int>(at[0]) - 128) / 128.0f;
    } else if constexpr (Type == 18 || Type == 19) {
        std::uint16_t v;
        // Copied rather than read through a cast pointer, as sample data need not be aligned.
        std::memcpy(&v, at, 2);
        if constexpr (Type == 19) {
            v = __builtin_bswap16(v);
        }
        return static_cast<float>(static_cast<std::int16_t>(v)) / 32768.0f;
    } else if constexpr (Type == 20 || Type == 21) {
        const u32 b0 = Type == 20 ? at[0] : at[2];
        const u32 b2 = Type == 20 ? at[2] : at[0];
        // The three bytes go to the top of the word, so the signed shift back down extends the
        // sign: FF FF FF becomes 0xFFFFFF00 and then -1.
        const std::int32_t v =
            static_cast<std::int32_t>((b0 << 8) | (u32{at[1]} << 16) | (b2 << 24)) >> 8;
        return static_cast<float>(v) / 8388608.0f;
    } else if constexpr (Type == 22 || Type == 23 || Type == 24 || Type == 25) {
        u32 v;
        std::memcpy(&v, at, 4);
        if constexpr (Type == 23 || Type == 25) {
            v = __builtin_bswap32(v);
        }
        if constexpr (Type == 22 || Type == 23) {
            return static_cast<float>(static_cast<std::int32_t>(v)) / 2147483648.0f;
        } else {
            return std::bit_cast<float>(v);
        }
    } else {
        u64 v;
        std::memcpy(&v, at, 8);
        if constexpr (Type == 27) {
            v = __builtin_bswap64(v);
        }
        return static_cast<float>(std::bit_cast<double>(v));
    }
}

// Interleaved frames into the planar decode buffer.
template <s32 Type>
void ConvertFrames(const u8* data, u32 frames, u32 channels, float* out) {
    // Has to agree with PcmSampleBytes, from which DecodePcm sizes the range it checks for
    // reading.
    constexpr u32 Bytes = Type <= 17 ? 1 : Type <= 19 ? 2 : Type <= 21 ? 3 : Type <= 25 ? 4 : 8;
    for (u32 f = 0; f < frames; ++f) {
        const u8* const frame = data + std::size_t{f} * channels * Bytes;
        for (u32 c = 0; c < channels; ++c) {
            // The 256 is DecodeStride; more frames than that would run into the next channel.
            out[c * 256 + f] = PcmSample<Type>(frame + c * Bytes);
        }
    }
}

// Picks the layout once per chunk, so the sample loop is compiled for each type without a branch
// on it.
void ConvertPcm(s32 type, const u8* data, u32 frames, u32 channels, float* out) {
    switch (type) {
    case 16:
        return ConvertFrames<16>(data, frames, channels, out);
    case 17:
        return ConvertFrames<17>(data, frames, channels, out);
    case 18:
        return ConvertFrames<18>(data, frames, channels, out);
    case 19:
        return ConvertFrames<19>(data, frames, channels, out);
    case 20:
        return ConvertFrames<20>(data, frames, channels, out);
    case 21:
        return ConvertFrames<21>(data, frames, channels, out);
    case 22:
        return ConvertFrames<22>(data, frames, channels, out);
    case 23:
        return ConvertFrames<23>(data, frames, channels, out);
    case 24:
        return ConvertFrames<24>(data, frames, channels, out);
    case 25:
        return ConvertFrames<25>(data, frames, channels, out);
    case 26:
        return ConvertFrames<26>(data, frames, channels, out);
    case 27:
        return ConvertFrames<27>(data, frames, channels, out);
    default:
        return;
    }
}

// Moves the unread frames of each channel to the front of its queue, making room at the end. The
// ranges may overlap, hence memmove.
void Compact(Ngs2SamplerState& s, u32 channels) {
    if (s.fifoStart == 0) {
        return;
    }
    for (u32 c = 0; c < channels; ++c) {
        float* const fifo = s.fifo.data() + std::size_t{c} * FifoChannelFrames;
        std::memmove(fifo, fifo + s.fifoStart, std::size_t{s.fifoFill} * sizeof(float));
    }
    s.fifoStart = 0;
}

// Hands `frames` decoded frames of the current block to the queue of samples.
void Deliver(Ngs2System& system, Ngs2SamplerState& s, u32 channels, u32 frames) {
    const Ngs2WaveformBlock& block = s.blocks.front();
    // The skip can span several chunks: with 300 frames to skip and chunks of 256, the first is
    // dropped whole and the second loses 44 and keeps 212.
    const u32 dropped = std::min(s.skipRemaining, frames);
    s.skipRemaining -= dropped;
    u32 kept = frames - dropped;
    // A sample limit of 0 means none. Otherwise it counts frames after the skip: with a limit of
    // 1000 and 900 taken, only 100 of the next chunk are kept.
    if (block.numSamples != 0) {
        kept = std::min(kept,
                        block.numSamples > s.samplesTaken ? block.numSamples - s.samplesTaken : 0u);
    }
    s.samplesTaken += kept;
    s.samplesDecoded += frames;
    if (kept == 0) {
        return;
    }
    // Tells TakeChunk that this pass yielded sound, which a repeat requires.
    s.deliveredThisPass = true;
    if (s.fifoStart + s.fifoFill + kept > FifoChannelFrames) {
        Compact(s, channels);
    }
    // Keeps the copy inside this channel's part of the queue, even when compacting didn't free
    // enough room.
    const u32 count = std::min(FifoChannelFrames - s.fifoFill, kept);
    for (u32 c = 0; c < channels; ++c) {
        const float* const from =
            system.decodeBuffer.data() + std::size_t{c} * DecodeStride + dropped;
        float* const to =
            s.fifo.data() + std::size_t{c} * FifoChannelFrames + s.fifoStart + s.fifoFill;
        std::copy_n(from, count, to);
    }
    s.fifoFill += count;
}

bool CanReadData(u64 address, u64 size) {
    return Core::GuestCanRead(reinterpret_cast<const void*>(address), size);
}

void DecodePcm(Ngs2System& system, Ngs2SamplerState& s, u32 channels, u32 remaining) {
    Ngs2WaveformBlock& block = s.blocks.front();
    const u32 sampleBytes = PcmSampleBytes(s.waveformType);
    const u32 frameBytes = channels * sampleBytes;
    // A tail shorter than one frame can't be played. Moving the position to the end makes the next
    // TakeChunk call treat the block as used up; failures in the other decoders end a block the
    // same way.
    if (remaining < frameBytes) {
        s.blockPosition = block.dataSize;
        return;
    }
    // At most one decode buffer's worth. For 16-bit stereo, 1000 remaining bytes give 250 frames
    // of 4 bytes.
    const u32 frames = std::min(remaining / frameBytes, DecodeStride);
    if (!CanReadData(s.dataAddress, u64{frames} * frameBytes)) {
        s.blockPosition = block.dataSize;
        return;
    }
    ConvertPcm(s.waveformType, reinterpret_cast<const u8*>(s.dataAddress), frames, channels,
               system.decodeBuffer.data());
    s.blockPosition += frames * frameBytes;
    s.bytesConsumed += u64{frames} * frameBytes;
    Deliver(system, s, channels, frames);
}

// Decodes one 16-byte frame per channel into 28 samples: two header bytes, then 14 bytes of
// nibbles.
void DecodeHevag(Ngs2System& system, Ngs2SamplerState& s, u32 channels, u32 remaining) {
    Ngs2WaveformBlock& block = s.blocks.front();
    const u32 frameBytes = 16 * channels;
    if (remaining < frameBytes || !CanReadData(s.dataAddress, frameBytes)) {
        s.blockPosition = block.dataSize;
        return;
    }
    const u8* const data = reinterpret_cast<const u8*>(s.dataAddress);
    for (u32 c = 0; c < channels; ++c) {
        const u8* const frame = data + 16 * c;
        float* const out = system.decodeBuffer.data() + std::size_t{c} * DecodeStride;
        std::array<float, 4>& h = s.hevagHistory[c];
        const u32 shift = frame[0] & 15;
        const u32 flag = frame[1] & 15;
        // Seven bits, the low four from byte 0 and the high three from byte 1. Header bytes D5 10
        // give shift 5, flag 0 and row 13 + 16 = 29.
        u32 index = (frame[0] >> 4) | (((frame[1] >> 4) & 7u) << 4);
        if ((frame[1] & 0x80) != 0) {
            index = 0;
        }
        // Flags from 7 up mean silence without a warning; a null predictor otherwise marks an
        // unknown row.
        const std::array<s32, 4>* const predictor = flag >= 7 ? nullptr : HevagPredictor(index);
        if (predictor == nullptr) {
            if (flag < 7 && !g_warned_hevag_row.test_and_set()) {
                LOG_WARNING(Lib_Ngs2,
                            "HEVAG frames of predictor row {} play silent: the row is "
                            "not known",
                            index);
            }
            std::fill(out, out + 28, 0.0f);
            // The next frame predicts from these values, so they must match the silence just
            // written.
            h = {};
            continue;
        }
        const float c0 = static_cast<float>((*predictor)[0]) / 8192.0f;
        const float c1 = static_cast<float>((*predictor)[1]) / 8192.0f;
        const float c2 = static_cast<float>((*predictor)[2]) / 8192.0f;
        const float c3 = static_cast<float>((*predictor)[3]) / 8192.0f;
        for (u32 i = 0; i < 28; ++i) {
            const u8 byte = frame[2 + i / 2];
            // The low nibble of each byte comes first.
            const u32 nibble = (i & 1) != 0 ? byte >> 4 : byte & 15u;
            // Placing the nibble in the top four bits gives it a sign before scaling: 0xF becomes
            // -4096, and a shift of 4 makes that -256.
            const std::int16_t top =
                static_cast<std::int16_t>(static_cast<std::uint16_t>(nibble << 12));
            const std::int16_t sample = static_cast<std::int16_t>(top >> shift);
            const float y = static_cast<float>(sample) / 32768.0f + c0 * h[0] + c1 * h[1] +
                            c2 * h[2] + c3 * h[3];
            h[3] = h[2];
            h[2] = h[1];
            h[1] = h[0];
            h[0] = y;
            out[i] = y;
        }
    }
    s.blockPosition += frameBytes;
    s.bytesConsumed += frameBytes;
    Deliver(system, s, channels, 28);
}

// Decodes one frame, not a whole superframe; frameInSuperframe remembers the place between calls.
// A frame must fit the decode stride, and the stream's channel count must equal the voice's.
void DecodeAtrac9(Ngs2System& system, Ngs2SamplerState& s, u32 channels, u32 remaining) {
    Ngs2WaveformBlock& block = s.blocks.front();
    if (s.frameSamples < 1 || s.frameSamples > DecodeStride || s.atrac9Channels != channels ||
        s.superframeBytes == 0 || s.framesPerSuperframe == 0 || !s.atrac9Decoder) {
        s.blockPosition = block.dataSize;
        return;
    }
    const u32 length = std::min(remaining, s.superframeBytes);
    u32 used = 0;
    float* const out = system.decodeBuffer.data();
    if (!CanReadData(s.dataAddress, length) ||
        s.atrac9Decoder->Decode(reinterpret_cast<const u8*>(s.dataAddress), length, out, &used) !=
            0 ||
        used < 1) {
        s.blockPosition = block.dataSize;
        return;
    }
    const std::size_t samples = std::size_t{channels} * s.frameSamples;
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] *= 32767.0f / 32768.0f;
    }
    if (s.frameSamples != DecodeStride && channels >= 2) {
        // The decoder packs channels frameSamples apart, and the rest of the code expects them
        // DecodeStride apart. Going from the last channel down matters: with four channels of 128
        // samples, moving channel 1 to 256 first would overwrite channel 2.
        for (u32 c = channels; c-- > 1;) {
            std::memmove(out + std::size_t{c} * DecodeStride, out + std::size_t{c} * s.frameSamples,
                         std::size_t{s.frameSamples} * sizeof(float));
        }
    }
    s.blockPosition = static_cast<u32>(std::min<u64>(u64{s.blockPosition} + used, block.dataSize));
    ++s.frameInSuperframe;
    if (s.frameInSuperframe >= s.framesPerSuperframe) {
        // Superframes start at multiples of their size from the block's start, so padding after
        // the last frame is stepped over: with 400-byte superframes, position 1150 becomes 1200.
        const u64 rounded =
            (u64{s.blockPosition} + s.superframeBytes - 1) / s.superframeBytes * s.superframeBytes;
        s.blockPosition = static_cast<u32>(std::min<u64>(rounded, 0xFFFFFFFFu));
        s.frameInSuperframe = 0;
        s.bytesConsumed += s.superframeBytes;
    }
    Deliver(system, s, channels, s.frameSamples);
    // The sample limit was reached inside a superframe. Its other frames won't be decoded, so the
    // whole of it is counted as consumed now.
    if (s.frameInSuperframe != 0 && block.numSamples != 0 && s.samplesTaken >= block.numSamples) {
        s.bytesConsumed += s.superframeBytes;
        s.frameInSuperframe = 0;
    }
}

// One chunk of the current block, or the step to the next block when it is used up.
void TakeChunk(Ngs2System& system, Ngs2SamplerState& s, u32 channels) {
    Ngs2WaveformBlock& block = s.blocks.front();
    // The position can lie past the end after superframe rounding, where a plain unsigned
    // subtraction would wrap to a huge count.
    const u32 remaining = block.dataSize > s.blockPosition ? block.dataSize - s.blockPosition : 0;
    if (remaining > 0 && block.base != 0 &&
        (block.numSamples == 0 || s.samplesTaken < block.numSamples)) {
        s.dataAddress = block.base + block.dataOffset + s.blockPosition;
        if (PcmSampleBytes(s.waveformType) != 0) {
            DecodePcm(system, s, channels, remaining);
        } else if (s.waveformType == TypeHevag) {
            DecodeHevag(system, s, channels, remaining);
        } else if (s.waveformType == TypeAtrac9) {
            DecodeAtrac9(system, s, channels, remaining);
        } else {
            // An unknown type is marked used up, so that the caller's loop still moves on.
            s.blockPosition = block.dataSize;
        }
        return;
    }
    // Used up. A pass that gave nothing would give nothing again: such a block is left for
    // good, or a block repeating forever would never let the grain fill.
    const bool repeats =
        block.numRepeats == -1 || static_cast<std::int64_t>(s.repeatsDone) < block.numRepeats;
    if (repeats && s.deliveredThisPass) {
        ++s.repeatsDone;
        RestartBlock(s);
        return;
    }
    s.repeatsDone = 0;
    // This ends the life of the block that `block` refers to, so nothing below may use it.
    s.blocks.pop_front();
    if (!s.blocks.empty()) {
        RestartBlock(s);
    }
}

} // namespace

// Begins a pass over the front block, so the list must not be empty. The repeat count is left
// alone, because repeats start here too. Codec history is cleared since a new pass must not
// predict from the end of the last.
void RestartBlock(Ngs2SamplerState& s) {
    const Ngs2WaveformBlock& block = s.blocks.front();
    s.blockPosition = 0;
    s.skipRemaining = block.numSkipSamples;
    s.samplesTaken = 0;
    s.deliveredThisPass = false;
    s.hevagHistory = {};
    s.frameInSuperframe = 0;
    if (s.atrac9Decoder) {
        s.atrac9Decoder->Restart();
    }
    s.blockUserData = block.userData;
}

void SetAtrac9Factory(Ngs2Atrac9Factory factory) {
    std::scoped_lock lock{g_factory_mutex};
    g_factory = std::move(factory);
}

std::unique_ptr<Ngs2Atrac9Decoder> MakeAtrac9Decoder() {
    {
        // The factory runs with the lock held, so it must not call SetAtrac9Factory or this
        // function itself.
        std::scoped_lock lock{g_factory_mutex};
        if (g_factory) {
            return g_factory();
        }
    }
    return std::make_unique<FfmpegAtrac9>();
}

// The result points into a constant table and stays valid; null means the row isn't in it.
const std::array<s32, 4>* HevagPredictor(u32 index) {
    for (const KnownPredictor& row : KnownPredictors) {
        if (row.index == index) {
            return &row.coefficients;
        }
    }
    return nullptr;
}

// Row r weights four neighbouring samples for a position r / 512 of the way from the second to the
// third. The curve is a sinc under a Hann window that reaches zero two samples out. Row 0 is 0, 1,
// 0, 0 and row 256 is about -0.03, 0.53, 0.53, -0.03.
const std::array<std::array<float, 4>, 512>& InterpolationTable() {
    static const std::array<std::array<float, 4>, 512> table = [] {
        constexpr double pi = std::numbers::pi;
        const auto h = [](double t) {
            // Exactly zero at the other whole numbers, where sin(pi t) only comes close: a
            // step of one input sample per output sample then passes the samples unchanged.
            const double sinc = t == 0.0             ? 1.0
                                : t == std::floor(t) ? 0.0
                                                     : std::sin(pi * t) / (pi * t);
            return sinc * 0.5 * (1.0 + std::cos(pi * t / 2.0));
        };
        std::array<std::array<float, 4>, 512> rows{};
        for (int r = 0; r < 512; ++r) {
            const double b = r / 512.0;
            const std::array<double, 4> taps{h(1.0 + b), h(b), h(1.0 - b), h(2.0 - b)};
            // Dividing by the sum makes each row add up to 1, so a steady level doesn't ripple
            // with the position.
            const double sum = taps[0] + taps[1] + taps[2] + taps[3];
            for (int k = 0; k < 4; ++k) {
                rows[r][k] = static_cast<float>(taps[k] / sum);
            }
        }
        return rows;
    }();
    return table;
}

// Returns true when the blocks ran out and silence had to fill the grain. The queue must have room
// for need + 4 frames per channel.
bool RenderSamplerSource(Ngs2System& system, Ngs2Voice& voice) {
    Ngs2SamplerState& s = *voice.samplerState;
    const u32 n = system.numGrainSamples;
    // A channel setup block may have raised the voice's count past what its queue was sized for.
    const u32 channels = std::min(voice.numChannels, s.fifoChannels);
    const u32 rate = s.waveformSampleRate != 0 ? s.waveformSampleRate : system.sampleRate;
    const float scaled =
        s.pitch * 16384.0f * static_cast<float>(rate) / static_cast<float>(system.sampleRate);
    // Fixed point with 14 fraction bits, where 16384 is one input frame per output frame. Playing
    // 44100 Hz at 48000 Hz with pitch 1 gives 15052. The cap stays just under four frames per
    // step; a pitch of zero or below holds the position still.
    const u32 step = scaled > 0.0f ? static_cast<u32>(std::min(65535.0f, scaled)) : 0;
    const u32 advance = step * n;
    const u32 need = (s.phase + advance) >> 14;
    bool exhausted = false;
    // The last read position can be frame `need`, and its four taps extend three frames further,
    // hence need + 4.
    while (s.fifoFill < need + 4) {
        if (s.blocks.empty()) {
            if (s.fifoStart + need + 4 > FifoChannelFrames) {
                Compact(s, channels);
            }
            for (u32 c = 0; c < channels; ++c) {
                float* const fifo =
                    s.fifo.data() + std::size_t{c} * FifoChannelFrames + s.fifoStart;
                // Only the missing end is zeroed; samples already queued are still played.
                std::fill(fifo + s.fifoFill, fifo + need + 4, 0.0f);
            }
            s.fifoFill = need + 4;
            exhausted = true;
            break;
        }
        TakeChunk(system, s, channels);
    }
    // Frame by frame, all channels at once: the read position and the taps are shared.
    const auto& table = InterpolationTable();
    std::array<const float*, 8> x{};
    std::array<float*, 8> out{};
    for (u32 c = 0; c < channels; ++c) {
        x[c] = s.fifo.data() + std::size_t{c} * FifoChannelFrames + s.fifoStart;
        out[c] = system.mixBuffer.data() + std::size_t{c} * n;
    }
    for (u32 i = 0; i < n; ++i) {
        const u32 p = s.phase + i * step;
        const u32 at = p >> 14;
        // The top nine fraction bits choose among 512 rows; the lowest five are dropped.
        const std::array<float, 4>& row = table[(p >> 5) & 511];
        for (u32 c = 0; c < channels; ++c) {
            const float* const v = x[c] + at;
            out[c][i] = v[0] * row[0] + v[1] * row[1] + v[2] * row[2] + v[3] * row[3];
        }
    }
    // Channels the voice has beyond its queue's stay silent.
    std::fill(system.mixBuffer.begin() + std::size_t{channels} * n,
              system.mixBuffer.begin() + std::size_t{std::max(channels, voice.numChannels)} * n,
              0.0f);
    // Only whole frames passed over are released. At least four stay queued, so the next grain
    // interpolates across the border without a gap.
    s.fifoStart += need;
    s.fifoFill -= need;
    s.phase = (s.phase + advance) & 16383;
    return exhausted;
}

// Empties the voice's source and primes the queue with four silent frames. The taps centre on the
// second frame they read, so at unit pitch the first block sample comes out three frames late.
// Clearing four frames is enough, since nothing beyond fifoFill is read.
void ResetSampler(Ngs2SamplerState& s) {
    s.blocks.clear();
    s.waitForBlocks = false;
    s.frameInSuperframe = 0;
    s.blockPosition = 0;
    s.repeatsDone = 0;
    s.skipRemaining = 0;
    s.samplesTaken = 0;
    s.deliveredThisPass = false;
    for (u32 c = 0; c < s.fifoChannels; ++c) {
        std::fill_n(s.fifo.begin() + std::size_t{c} * FifoChannelFrames, 4, 0.0f);
    }
    s.fifoStart = 0;
    s.fifoFill = 4;
    s.phase = 0;
    s.publishedLevel = 0.0f;
    s.samplesDecoded = 0;
    s.bytesConsumed = 0;
    s.blockUserData = 0;
    s.dataAddress = 0;
}

} // namespace Libraries::Ngs2
