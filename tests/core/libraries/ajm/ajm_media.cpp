/*
 * Makes audio test streams and works out the samples libavcodec gets from them. AAC and MP3
 * streams come from the sox and ffmpeg command-line tools, run through the shell; ATRAC9 streams
 * are found by drawing random bytes until the decoder accepts them. The decoding functions push
 * packets through a Decoder and pass its frames to Convert, which changes only the sample format
 * and layout. A failed command gives an empty stream, while a failed conversion throws
 * std::runtime_error.
 */
#include "core/libraries/ajm/ajm_media.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace AjmTest {

namespace {

// The default branch serves Format::Float. Planar changes only how the channels are laid out, not
// the width of a sample.
AVSampleFormat ToAv(Format format, bool planar) {
    switch (format) {
    case Format::S16:
        return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    case Format::S32:
        return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    default:
        return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    }
}

// Converts one decoded frame (samples [first, first + count) of each channel) to `target`;
// planar targets come out one channel after the other.
Bytes Convert(AVFrame* frame, AVSampleFormat target, int first, int count) {
    SwrContext* swr = nullptr;
    // Layout and sample rate are the same on both sides, so no resampling takes place and `count`
    // samples in must give `count` samples out; the check on swr_convert below relies on this.
    if (swr_alloc_set_opts2(&swr, &frame->ch_layout, target, frame->sample_rate, &frame->ch_layout,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(swr) < 0) {
        throw std::runtime_error("swr");
    }
    const int channels = frame->ch_layout.nb_channels;
    const int in_size = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
    const bool in_planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
    std::vector<const std::uint8_t*> in(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        // Planar input has one pointer per channel, packed input has everything behind the first.
        // Skipping 256 stereo float samples therefore means 1024 bytes in each plane, but 2048
        // bytes in a packed frame.
        in[static_cast<std::size_t>(c)] =
            in_planar ? frame->extended_data[c] + static_cast<std::size_t>(first) * in_size
                      : frame->extended_data[0] +
                            static_cast<std::size_t>(first) * channels * in_size;
    }
    const int out_size = av_get_bytes_per_sample(target);
    Bytes out(static_cast<std::size_t>(count) * channels * out_size);
    const bool out_planar = av_sample_fmt_is_planar(target);
    std::vector<std::uint8_t*> planes(static_cast<std::size_t>(out_planar ? channels : 1));
    // A packed target has one plane at offset 0. For planar 16-bit stereo with a count of 256,
    // `out` has 1024 bytes and the second channel starts at byte 512.
    for (std::size_t c = 0; c < planes.size(); ++c) {
        planes[c] = out.data() + c * static_cast<std::size_t>(count) * out_size;
    }
    if (swr_convert(swr, planes.data(), count, in.data(), count) != count) {
        throw std::runtime_error("swr_convert");
    }
    swr_free(&swr);
    return out;
}

// Owns the codec context and one packet and one frame that are used again for each call. Receive
// drops the previous frame, so callers must convert or copy the samples before they call it again.
struct Decoder {
    AVCodecContext* context = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();

    Decoder(AVCodecID id, const Bytes& extradata = {}, int block_align = 0) {
        const AVCodec* codec = avcodec_find_decoder(id);
        context = avcodec_alloc_context3(codec);
        // The context frees its extradata itself, so the copy has to come from FFmpeg's allocator.
        // The zeroed padding is there because libavcodec's bit readers may read past the end. All
        // of this must be in place before avcodec_open2, where the decoder reads its setup.
        if (!extradata.empty()) {
            context->extradata = static_cast<std::uint8_t*>(
                av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(context->extradata, extradata.data(), extradata.size());
            context->extradata_size = static_cast<int>(extradata.size());
        }
        context->block_align = block_align;
        if (avcodec_open2(context, codec, nullptr) < 0) {
            throw std::runtime_error("avcodec_open2");
        }
    }
    ~Decoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }

    // Sends one packet; true when it was taken.
    bool Send(const std::uint8_t* data, std::size_t size) {
        // Releases the last payload before a new one is allocated. Copying into av_new_packet's
        // buffer also supplies the padding libavcodec requires, so `data` may point into the
        // middle of a larger stream.
        av_packet_unref(packet);
        av_new_packet(packet, static_cast<int>(size));
        std::memcpy(packet->data, data, size);
        return avcodec_send_packet(context, packet) >= 0;
    }
    // The next frame, or false.
    bool Receive() {
        av_frame_unref(frame);
        // A nonzero result covers both a decoder that needs more input and a real decoding error,
        // so false alone does not tell them apart.
        return avcodec_receive_frame(context, frame) == 0;
    }
};

// Builds the same 12 bytes that MakeAt9Riff puts at the end of its "fmt " chunk: a little-endian
// 2, the four configuration bytes, then a zero word.
Bytes At9Extradata(const At9Config& config) {
    Bytes extradata(12, 0);
    extradata[0] = 2;
    std::memcpy(extradata.data() + 4, config.bytes.data(), 4);
    return extradata;
}

// Appends the low byte first whatever the host's byte order: 48000 (0xBB80) becomes 80 BB 00 00.
void PutU32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}
void PutU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// Reads exactly four characters and writes no terminator, which is why "fmt " needs its trailing
// space.
void PutId(Bytes& out, const char* id) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(id[i]));
    }
}

} // namespace

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// A file that cannot be opened reads as empty rather than throwing, the same result the Make
// functions give when a command fails.
Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes MakeAdts(const std::filesystem::path& dir, double seconds) {
    const auto wav = dir / "tone48.wav";
    const auto aac = dir / "tone.aac";
    const std::string length = std::to_string(seconds);
    // The second command needs the first one's file, and || skips it if sox fails. File names
    // within `dir` are fixed, so a second call with the same directory overwrites the first call's
    // files.
    if (!Run("sox -n -r 48000 -c 2 -b 16 '" + wav.string() + "' synth " + length +
             " sine 440 sine 660 gain -3") ||
        !Run("ffmpeg -v error -y -i '" + wav.string() + "' -c:a aac -b:a 128k '" + aac.string() +
             "'")) {
        return {};
    }
    return ReadBytes(aac);
}

Bytes MakeMp3(const std::filesystem::path& dir, bool id3) {
    const auto wav = dir / "tone44.wav";
    const auto mp3 = dir / (id3 ? "tagged.mp3" : "tone.mp3");
    // The tagged and plain streams have separate names and can share a directory. An ID3v2 version
    // of 0 tells ffmpeg to write no leading tag.
    if (!Run("sox -n -r 44100 -c 2 -b 16 '" + wav.string() +
             "' synth 1 sine 523 sine 784 gain -3") ||
        !Run("ffmpeg -v error -y -i '" + wav.string() + "' -c:a libmp3lame -b:a 128k " +
             (id3 ? "-id3v2_version 4" : "-id3v2_version 0") +
             " -write_xing 1 -metadata:s:a:0 encoder=LAME3.100 '" +
             mp3.string() + "'")) {
        return {};
    }
    return ReadBytes(mp3);
}

std::vector<Bytes> AdtsFrames(const Bytes& adts) {
    std::vector<Bytes> frames;
    std::size_t at = 0;
    while (at + 7 <= adts.size()) {
        const std::uint8_t* h = adts.data() + at;
        // The 13-bit frame length is spread over three bytes and counts the header too. For 371
        // the fields hold 0, 46 and 3: 46 * 8 + 3 = 371.
        const std::size_t length = ((h[3] & 3u) << 11) | (h[4] << 3) | (h[5] >> 5);
        // Stops at the first lost sync word or cut-off frame and keeps the frames found so far.
        // Refusing lengths below 7 also keeps `at` moving, since a length of 0 would loop forever.
        if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0 || length < 7 || at + length > adts.size()) {
            break;
        }
        frames.emplace_back(h, h + length);
        at += length;
    }
    return frames;
}

std::vector<Bytes> RawAccessUnits(const Bytes& adts) {
    std::vector<Bytes> units;
    for (const Bytes& frame : AdtsFrames(adts)) {
        // AdtsFrames returns no frame shorter than 7 bytes, so this range is valid; a frame that
        // is only a header gives an empty unit.
        units.emplace_back(frame.begin() + 7, frame.end());
    }
    return units;
}

std::size_t SampleSize(Format format) {
    return format == Format::S16 ? 2 : 4;
}

// Needs frames with their ADTS headers, because the decoder gets no extradata and learns the
// stream's setup from them. One decoder runs over all frames in order, as AAC overlaps each frame
// with the one before. Each packet must yield a frame at once, so result i belongs to frames[i].
std::vector<std::vector<std::int16_t>> DecodeAacFrames(const std::vector<Bytes>& frames) {
    Decoder decoder{AV_CODEC_ID_AAC};
    std::vector<std::vector<std::int16_t>> decoded;
    for (const Bytes& frame : frames) {
        if (!decoder.Send(frame.data(), frame.size()) || !decoder.Receive()) {
            throw std::runtime_error("AAC frame did not decode");
        }
        const Bytes bytes = Convert(decoder.frame, AV_SAMPLE_FMT_S16, 0, decoder.frame->nb_samples);
        std::vector<std::int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), bytes.size());
        decoded.push_back(std::move(samples));
    }
    return decoded;
}

Bytes AacSamplesAs(const std::vector<std::int16_t>& samples, Format format) {
    Bytes out(samples.size() * SampleSize(format));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (format == Format::S16) {
            std::memcpy(out.data() + 2 * i, &samples[i], 2);
        } else if (format == Format::S32) {
            // Puts the 16 bits in the upper half of the word. The lowest input, -32768, becomes
            // exactly -2^31, so the product cannot overflow.
            const std::int32_t value = static_cast<std::int32_t>(samples[i]) * 65536;
            std::memcpy(out.data() + 4 * i, &value, 4);
        } else {
            // Dividing by 32767 maps the highest sample to about 1.0, so -32768 lands slightly
            // below -1.0.
            const float value = samples[i] * (1.0f / 32767.0f);
            std::memcpy(out.data() + 4 * i, &value, 4);
        }
    }
    return out;
}

Bytes DecodeMp3(const Bytes& mp3, Format format) {
    Decoder decoder{AV_CODEC_ID_MP3};
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MP3);
    Bytes out;
    const std::uint8_t* at = mp3.data();
    int left = static_cast<int>(mp3.size());
    for (bool flushed = false; !flushed;) {
        // An empty call at the end hands over what the parser still holds.
        flushed = left == 0;
        std::uint8_t* data = nullptr;
        int size = 0;
        // The parser may take bytes without completing a packet, which leaves `size` at 0, so
        // position and remainder advance before that check. The `continue` still tests `flushed`,
        // so the final empty call ends the loop even when it yields nothing.
        const int taken = av_parser_parse2(parser, decoder.context, &data, &size,
                                           flushed ? nullptr : at, left, AV_NOPTS_VALUE,
                                           AV_NOPTS_VALUE, 0);
        at += taken;
        left -= taken;
        if (size == 0) {
            continue;
        }
        decoder.Send(data, static_cast<std::size_t>(size));
        while (decoder.Receive()) {
            // Packed output is what lets frames be joined by plain appending; planar frames would
            // leave the channels in alternating blocks.
            const Bytes samples = Convert(decoder.frame, ToAv(format, false), 0,
                                          decoder.frame->nb_samples);
            out.insert(out.end(), samples.begin(), samples.end());
        }
    }
    av_parser_close(parser);
    return out;
}

At9Config MakeAt9Config(std::uint32_t channel_config, std::uint32_t frame_bytes,
                        std::uint32_t superframe_index) {
    constexpr std::uint32_t Rate48000 = 7;
    // Packs the fields from the top bit down; the low 11 bits stay zero, so three bytes carry them
    // all. For channel_config 2, frame_bytes 128 and superframe_index 2, `bits` is 0x740FF000 and
    // the configuration is FE 74 0F F0, with 4 frames in a 512-byte superframe. `frame_bytes` must
    // be at least 1, and an index above 3 would spill into the frame size.
    const std::uint32_t bits = (Rate48000 << 28) | (channel_config << 25) |
                               ((frame_bytes - 1) << 13) | (superframe_index << 11);
    At9Config config{};
    config.bytes = {0xFE, static_cast<std::uint8_t>(bits >> 24),
                    static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 8)};
    config.channels = channel_config == 0 ? 1 : 2;
    config.frame_samples = 256;
    config.frames_per_superframe = 1u << superframe_index;
    config.superframe_size = frame_bytes << superframe_index;
    return config;
}

Bytes MakeAt9Superframes(const At9Config& config, std::uint32_t count, std::uint32_t seed) {
    // A whole superframe of random bits almost never decodes, but FFmpeg decodes as many frames
    // as a packet holds: each frame's bytes are drawn until the frames so far decode. A frame
    // that cannot be made to decode sends the superframe back to its start.
    std::mt19937 random{seed};
    const std::uint32_t frame_bytes = config.superframe_size / config.frames_per_superframe;
    Bytes stream;
    Decoder check{AV_CODEC_ID_ATRAC9, At9Extradata(config),
                  static_cast<int>(config.superframe_size)};
    // Rejected attempts are expected in great numbers and would flood the log. The level is global
    // to the process, so it is put back before both the throw and the return below.
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    const auto decodes = [&](const Bytes& bytes, std::size_t size) {
        // Clears what earlier attempts left behind, so each try is judged from a fresh start and
        // only on the first `size` bytes.
        avcodec_flush_buffers(check.context);
        return check.Send(bytes.data(), size) && check.Receive();
    };
    // Each pass adds one superframe or leaves `stream` as it was. `restarts` counts all passes,
    // the successful ones too, and bounds the search.
    for (int restarts = 0; stream.size() < std::size_t{count} * config.superframe_size;
         ++restarts) {
        if (restarts > 100000) {
            av_log_set_level(level);
            throw std::runtime_error("no ATRAC9 superframe decodes");
        }
        Bytes superframe(config.superframe_size);
        bool whole = true;
        for (std::uint32_t frame = 0; frame < config.frames_per_superframe && whole; ++frame) {
            whole = false;
            for (int attempt = 0; attempt < 2000 && !whole; ++attempt) {
                // The frame starts where the one before it ended, somewhere inside that one's
                // bytes: the drawn bytes reach back a random distance into them.
                const std::size_t back = frame == 0 ? 0 : random() % frame_bytes;
                // With 128-byte frames, frame 2 and a `back` of 30, bytes 226 to the end are
                // redrawn. This alters the tail of frame 1, so the check below decodes again from
                // the start of the superframe, not just the new frame.
                for (std::size_t i = std::size_t{frame} * frame_bytes - back; i < superframe.size();
                     ++i) {
                    superframe[i] = static_cast<std::uint8_t>(random());
                }
                whole = decodes(superframe, std::size_t{frame + 1} * frame_bytes);
            }
        }
        if (!whole) {
            continue;
        }
        // A frame may lean on the frame before it, in the superframe before: the stream so far
        // and this superframe must decode from the start, as the comparison decodes them.
        Decoder replay{AV_CODEC_ID_ATRAC9, At9Extradata(config),
                       static_cast<int>(config.superframe_size)};
        // Works on a copy, so a superframe that fails the replay is dropped without touching the
        // accepted stream.
        Bytes candidate = stream;
        candidate.insert(candidate.end(), superframe.begin(), superframe.end());
        bool all = true;
        for (std::size_t at = 0; at < candidate.size() && all; at += config.superframe_size) {
            all = replay.Send(candidate.data() + at, config.superframe_size) && replay.Receive();
        }
        if (all) {
            stream = std::move(candidate);
        }
    }
    av_log_set_level(level);
    return stream;
}

std::vector<Bytes> DecodeAt9Frames(const At9Config& config, const Bytes& superframes,
                                   Format format, bool planar) {
    Decoder decoder{AV_CODEC_ID_ATRAC9, At9Extradata(config),
                    static_cast<int>(config.superframe_size)};
    std::vector<Bytes> frames;
    // A trailing piece shorter than a superframe is ignored. One decoder is kept throughout
    // because a superframe may depend on the one before it.
    for (std::size_t at = 0; at + config.superframe_size <= superframes.size();
         at += config.superframe_size) {
        if (!decoder.Send(superframes.data() + at, config.superframe_size) || !decoder.Receive()) {
            throw std::runtime_error("ATRAC9 superframe did not decode");
        }
        for (std::uint32_t f = 0; f < config.frames_per_superframe; ++f) {
            // The decoder returns a whole superframe as one frame, which is cut up here: with 256
            // samples per frame, f = 3 starts at sample 768. Converting slice by slice keeps
            // planar channels together within each codec frame.
            frames.push_back(Convert(decoder.frame, ToAv(format, planar),
                                     static_cast<int>(f * config.frame_samples),
                                     static_cast<int>(config.frame_samples)));
        }
    }
    return frames;
}

Bytes MakeAt9Riff(const At9Config& config, const Bytes& superframes, std::uint32_t total_samples,
                  std::uint32_t skip_samples) {
    static constexpr std::uint8_t SubFormat[16] = {0xD2, 0x42, 0xE1, 0x47, 0xBA, 0x36,
                                                   0x8D, 0x4D, 0x88, 0xFC, 0x61, 0x65,
                                                   0x4F, 0x8C, 0x83, 0x6C};
    // Built apart from the file so that its size is known when the chunk header is written.
    Bytes fmt;
    PutU16(fmt, 0xFFFE);
    PutU16(fmt, static_cast<std::uint16_t>(config.channels));
    PutU32(fmt, 48000);
    // Average bytes per second, multiplied first so the division loses little: 512 bytes per 1024
    // samples gives 24000. The product fits in 32 bits for any superframe size the 16-bit field
    // below can hold.
    PutU32(fmt, 48000 * config.superframe_size /
                    (config.frame_samples * config.frames_per_superframe));
    PutU16(fmt, static_cast<std::uint16_t>(config.superframe_size));
    PutU16(fmt, 0);  // bits per sample
    // Counts the bytes after this field: 2 + 4 + 16 + 4 + 4 + 4 = 34.
    PutU16(fmt, 34); // extension size
    PutU16(fmt, static_cast<std::uint16_t>(config.frame_samples));
    // Speaker mask: front centre for mono, front left and right for two channels.
    PutU32(fmt, config.channels == 1 ? 0x4 : 0x3);
    fmt.insert(fmt.end(), std::begin(SubFormat), std::end(SubFormat));
    PutU32(fmt, 2); // version
    fmt.insert(fmt.end(), config.bytes.begin(), config.bytes.end());
    PutU32(fmt, 0);

    Bytes riff;
    PutId(riff, "RIFF");
    // Holds the place of the RIFF size, which is filled in at the end once all chunks are written.
    PutU32(riff, 0);
    PutId(riff, "WAVE");
    PutId(riff, "fmt ");
    PutU32(riff, static_cast<std::uint32_t>(fmt.size()));
    riff.insert(riff.end(), fmt.begin(), fmt.end());
    PutId(riff, "fact");
    PutU32(riff, 12);
    PutU32(riff, total_samples);
    PutU32(riff, skip_samples);
    PutU32(riff, skip_samples);
    PutId(riff, "data");
    PutU32(riff, static_cast<std::uint32_t>(superframes.size()));
    riff.insert(riff.end(), superframes.begin(), superframes.end());
    // The RIFF size leaves out the "RIFF" id and the size field itself, 8 bytes together.
    const std::uint32_t riff_size = static_cast<std::uint32_t>(riff.size() - 8);
    std::memcpy(riff.data() + 4, &riff_size, 4);
    return riff;
}

// Takes the half-open range [first, last). A `last` beyond the end is cut to the item count, so
// the default means "to the end"; an empty range gives empty bytes.
Bytes Join(const std::vector<Bytes>& items, std::size_t first, std::size_t last) {
    Bytes out;
    for (std::size_t i = first; i < items.size() && i < last; ++i) {
        out.insert(out.end(), items[i].begin(), items[i].end());
    }
    return out;
}

} // namespace AjmTest
