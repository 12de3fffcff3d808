/*
 * Shared groundwork for the video decoder libraries: NV12 frame layout and copying, checks of
 * records in game memory, and an FFmpeg decoder that carries the game's stamps. StampedDecoder
 * numbers each packet, lets FFmpeg bring the number back on the picture and swaps it for the
 * stamps kept under it. Pictures in other formats go through ConvertFrameToNV12, and
 * CopyFrameToNV12 then writes them in the layout that NV12LayoutOf computes. The front-end helpers
 * take the calling library's log class and error codes as arguments, so one body can answer for
 * several libraries.
 */
#include "core/libraries/videodec/video_utils.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/unaligned.h"
#include "core/ffmpeg/ffmpeg.h"
#include "core/memory.h"

// The libraries' messages go out in the class of the library that asked.
#define LOG_ERROR_CLASS(log_class, ...)                                                            \
    do {                                                                                           \
        if (::Common::Log::IsEnabled(log_class, ::Common::Log::Level::Error)) {                    \
            ::Common::Log::FmtLogMessage(log_class, ::Common::Log::Level::Error, __FILE__,         \
                                         __LINE__, __func__, __VA_ARGS__);                         \
        }                                                                                          \
    } while (0)

namespace Libraries::Videodec {

namespace {

// Divides instead of masking, so the alignment need not be a power of two, but it must not be 0.
// For example, 1080 at 16 gives 1087 / 16 = 67 whole and, since 1080 + 15 = 1095, the result is 68
// * 16 = 1088.
constexpr std::uint64_t AlignUp64(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The offset is computed as a signed pointer-sized value, because FFmpeg line sizes may be
// negative and row times line size may not fit an int.
const std::uint8_t* SourceRow(const std::uint8_t* plane, int linesize, int row) {
    return plane + static_cast<std::ptrdiff_t>(row) * linesize;
}

// Copies `rows` rows of `width` bytes at `pitch`, then repeats source row `last` down to
// `plane_height`.
void CopyPlane(std::uint8_t* destination, std::uint32_t pitch, std::uint32_t plane_height,
               const std::uint8_t* source, int linesize, std::uint32_t width, int rows, int last) {
    // One block only when the source rows lie exactly as the destination's.
    if (width == pitch && linesize == static_cast<int>(width)) {
        std::memcpy(destination, source, std::size_t{pitch} * static_cast<std::size_t>(rows));
    } else {
        // The line sizes differ, so only the `width` picture bytes of each row are copied. The
        // bytes from there to the pitch keep what the destination held.
        for (int row = 0; row < rows; ++row) {
            std::memcpy(destination + std::size_t{pitch} * static_cast<std::size_t>(row),
                        SourceRow(source, linesize, row), width);
        }
    }
    const std::uint8_t* const repeated = SourceRow(source, linesize, last);
    // Fills the rows added by the height alignment: for 1080 rows in a plane of 1088, the last
    // source row is written 8 more times. With `rows` at 0 the whole plane is filled from the one
    // repeated row.
    for (std::uint32_t row = static_cast<std::uint32_t>(rows); row < plane_height; ++row) {
        std::memcpy(destination + std::size_t{pitch} * row, repeated, width);
    }
}

} // namespace

// Sizes a frame buffer for the largest picture expected: rows padded to `row_alignment`, which
// must not be 0, height to 16, the total to 256, plus 16384 bytes. For 1920x1080 at an alignment
// of 64 that is 3133440, already a multiple of 256, and 3149824 with the addition.
std::uint64_t DecoderFrameBufferBytes(std::int32_t max_width, std::int32_t max_height,
                                      std::uint32_t level_limit, std::uint64_t row_alignment) {
    // Negative sizes are raised to 0 first, as the cast would turn them into huge numbers.
    std::uint64_t width = static_cast<std::uint64_t>(std::max(max_width, 0));
    std::uint64_t height = static_cast<std::uint64_t>(std::max(max_height, 0));
    // If either side is not given, both are replaced by a size chosen from the level limit, so a
    // single known side is not used.
    if (max_width < 1 || max_height < 1) {
        width = level_limit < 150 ? 1920 : 3840;
        height = level_limit < 150 ? 1080 : 2160;
    }
    const std::uint64_t picture = (width + row_alignment - 1) / row_alignment * row_alignment *
                                  ((height + 15) / 16 * 16) * 3 / 2;
    return (picture + 255) / 256 * 256 + 16384;
}

// Pitch is the width rounded up to 64 and plane height the height rounded up to 16; the
// half-height chroma plane makes the size 3 / 2 of their product. 1360x768 gives a pitch of 1408,
// a height of 768 and 1622016 bytes. Empty or too large pictures give no layout.
std::optional<Nv12FrameLayout> NV12LayoutOf(int width, int height) {
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    const std::uint64_t pitch = AlignUp64(static_cast<std::uint64_t>(width), 64);
    const std::uint64_t plane_height = AlignUp64(static_cast<std::uint64_t>(height), 16);
    // Tested before the halving, so it is stricter than the 32-bit size field needs. The 64-bit
    // product itself cannot wrap for any two int sides.
    if (pitch * plane_height * 3 > UINT32_MAX) {
        return std::nullopt;
    }
    return Nv12FrameLayout{static_cast<std::uint32_t>(pitch),
                           static_cast<std::uint32_t>(plane_height),
                           static_cast<std::uint32_t>(pitch * plane_height * 3 / 2)};
}

// Writes the fields at fixed byte offsets that the AVC and HEVC blocks share; `crops` is the
// offset of the four crop words, which differs between them. The caller clears the block first, as
// the other bytes are not written.
void PutPictureInfo(std::uint8_t* info, const AVFrame* picture, const Nv12FrameLayout& layout,
                    std::size_t crops) {
    const auto width = static_cast<std::uint32_t>(picture->width);
    const auto height = static_cast<std::uint32_t>(picture->height);
    // Bytes 0 to 7 are left alone: in the game's record they hold its size, and CopyPictureInfo
    // skips them.
    PutField<std::uint8_t>(info, 8, 1);
    PutField<std::int64_t>(info, 16, picture->pts);
    PutField<std::int64_t>(info, 24, picture->pkt_dts);
    // Receive stores the game's attached value in `opaque`; it is a number carried in a pointer
    // and must not be dereferenced.
    PutField<std::uint64_t>(info, 32, reinterpret_cast<std::uintptr_t>(picture->opaque));
    PutField<std::uint32_t>(info, crops, 0);
    // The crops cover the padding added by the alignment. For 1360x768 the four words are 0, 48,
    // 0, 0; for 1920x1080 they are 0, 0, 0, 8.
    PutField<std::uint32_t>(info, crops + 4, layout.pitch - width);
    PutField<std::uint32_t>(info, crops + 8, 0);
    PutField<std::uint32_t>(info, crops + 12, layout.plane_height - height);
}

// Expects a frame already in NV12, with luma in plane 0 and interleaved chroma in plane 1. Nothing
// is written when the capacity falls short or the picture has no layout.
bool CopyFrameToNV12(std::uint8_t* destination, std::uint64_t capacity, const AVFrame* frame) {
    const std::optional<Nv12FrameLayout> layout = NV12LayoutOf(frame->width, frame->height);
    if (!layout || capacity < layout->size || destination == nullptr) {
        return false;
    }
    const auto width = static_cast<std::uint32_t>(frame->width);
    const int height = frame->height;
    CopyPlane(destination, layout->pitch, layout->plane_height, frame->data[0], frame->linesize[0],
              width, height, height - 1);
    // A picture of one row has no full chroma row; its only (half) row is repeated instead.
    const int chroma_rows = height / 2;
    // Chroma starts after the padded luma plane, not after the last picture row. Its rows are as
    // many bytes wide as luma, since each pair of pixels shares two chroma bytes. At 1080 rows,
    // 540 are copied and row 539 is repeated to fill 544.
    CopyPlane(destination + std::size_t{layout->pitch} * layout->plane_height, layout->pitch,
              layout->plane_height / 2, frame->data[1], frame->linesize[1], width, chroma_rows,
              chroma_rows > 0 ? chroma_rows - 1 : 0);
    return true;
}

bool GuestRangeReadable(const void* record, std::uint64_t size) {
    return record != nullptr && Core::GuestCanRead(record, size);
}

bool GuestRangeWritable(void* record, std::uint64_t size) {
    return record != nullptr && Core::GuestCanWrite(record, size);
}

// The record's own size field tells how much may be written, so it has to be readable first. Every
// size other than 56 is checked as the 48-byte form; rejecting odd sizes is left to the caller.
bool OutputInfoWritable(void* output) {
    if (!GuestRangeReadable(output, 8)) {
        return false;
    }
    const auto size = Common::Load<std::uint64_t>(output);
    return GuestRangeWritable(output, size == 56 ? 56 : 48);
}

// Logs the reason in the class of the asking library and hands the code back, so that a check can
// refuse in one return statement.
std::int32_t Refuse(const FrontEnd& front, const char* why, std::int32_t code) {
    LOG_ERROR_CLASS(front.log_class, "{}", why);
    return code;
}

std::int32_t RefuseArguments(const FrontEnd& front) {
    return Refuse(front, "Invalid arguments", front.arguments);
}

std::int32_t RefuseStructSize(const FrontEnd& front) {
    return Refuse(front, "Invalid struct size", front.struct_size);
}

std::int32_t RefuseDecoder(const FrontEnd& front) {
    return Refuse(front, front.decoder_reason, front.decoder);
}

// Checks the records and then answers with the game's own memory as the queue; nothing is
// allocated here. The order of the checks decides which error a call with several faults gets.
std::int32_t AllocateComputeQueue(const ComputeConfigInfo* config, const ComputeMemoryInfo* memory,
                                  void** queue, const ComputeQueueAnswers& answers) {
    const FrontEnd& front = answers.front;
    // Comes first because every later check reads fields of these records.
    if (!Readable(config) || !Readable(memory) || !GuestRangeWritable(queue, 8)) {
        return RefuseArguments(front);
    }
    if (config->thisSize != sizeof(ComputeConfigInfo) ||
        memory->thisSize != sizeof(ComputeMemoryInfo)) {
        return RefuseStructSize(front);
    }
    if (config->reserved13 != 0 || config->reserved14 != 0) {
        return Refuse(front, "Invalid compute config", answers.config);
    }
    // Pipes 0 to 4 are accepted, and below queues 0 to 7.
    if (config->pipeId >= 5) {
        return Refuse(front, "Invalid compute pipe id", answers.pipe_id);
    }
    if (config->queueId >= 8) {
        return Refuse(front, "Invalid compute queue id", answers.queue_id);
    }
    // This pointer becomes the handle, so a null one would give the game a null queue with a
    // success code.
    if (memory->memory == nullptr) {
        return Refuse(front, "Invalid memory pointer", answers.memory);
    }
    *queue = memory->memory;
    return 0;
}

// The game sets `thisSize` beforehand. It gets back a size of 16 MiB and a null pointer, which it
// must replace with its own memory before AllocateComputeQueue accepts the record.
std::int32_t QueryComputeMemoryInfo(ComputeMemoryInfo* memory, const FrontEnd& front) {
    if (!Writable(memory)) {
        return RefuseArguments(front);
    }
    if (memory->thisSize != sizeof(ComputeMemoryInfo)) {
        return RefuseStructSize(front);
    }
    memory->memorySize = 0x1000000;
    memory->memory = nullptr;
    return 0;
}

// Copies the information block stored behind a picture into the game's record, as far as that
// record's size field asks. `stored` is the length of the block with its first 8 bytes included
// and must be at least 8.
std::int32_t CopyPictureInfo(std::uint32_t picture_count, const void* frame_buffer,
                             std::uint64_t frame_buffer_size, std::uint64_t stored, void* picture,
                             bool size_must_read, const FrontEnd& front) {
    // Logged, yet answered with success and the game's record untouched.
    if (picture_count == 0) {
        LOG_ERROR_CLASS(front.log_class, "No picture info available");
        return 0;
    }
    if (picture == nullptr) {
        return 0;
    }
    // The record's first 8 bytes give its size. When they cannot be read, `size_must_read` decides
    // between an error and a size of 0, which copies nothing.
    std::uint64_t wanted = 0;
    if (Core::GuestCanRead(picture, 8)) {
        std::memcpy(&wanted, picture, 8);
    } else if (size_must_read) {
        return RefuseArguments(front);
    }
    // Never more than the block stored behind the picture.
    const std::uint64_t count = std::min(wanted, stored) - std::min<std::uint64_t>(wanted, 8);
    // The size field itself is not copied. A wanted 100 with 80 stored gives 80 - 8 = 72 bytes; a
    // wanted 5 gives 5 - 5 = 0 and ends here.
    if (count == 0) {
        return 0;
    }
    // Both sides skip 8 bytes, so the size the game wrote into its record survives the copy.
    const auto* const source =
        static_cast<const std::uint8_t*>(frame_buffer) + frame_buffer_size + 8;
    auto* const target = static_cast<std::uint8_t*>(picture) + 8;
    if (!Core::GuestCanRead(source, count) || !Core::GuestCanWrite(target, count)) {
        return RefuseArguments(front);
    }
    std::memcpy(target, source, count);
    return 0;
}

// Returns a new frame that the caller must free, or null after logging. `scaler` belongs to the
// caller and is replaced in place, so passing the same variable each time reuses the context
// between pictures.
AVFrame* ConvertFrameToNV12(const Ffmpeg::Media& ff, SwsContext*& scaler, const AVFrame* frame,
                            Common::Log::Class log_class, Nv12Filter filter) {
    const Ffmpeg::Codecs& codecs = *ff.codecs;
    AVFrame* converted = codecs.av_frame_alloc();
    if (converted == nullptr) {
        LOG_ERROR_CLASS(log_class, "Could not convert to NV12: no frame");
        return nullptr;
    }
    // Scaling moves pixels only, so the stamps, crops and attached value are carried over by hand.
    // A negative decoding stamp becomes 0 on this path.
    converted->best_effort_timestamp = frame->best_effort_timestamp;
    converted->pts = frame->pts;
    converted->pkt_dts = frame->pkt_dts < 0 ? 0 : frame->pkt_dts;
    converted->format = AV_PIX_FMT_NV12;
    converted->width = frame->width;
    converted->height = frame->height;
    converted->sample_aspect_ratio = frame->sample_aspect_ratio;
    converted->crop_top = frame->crop_top;
    converted->crop_bottom = frame->crop_bottom;
    converted->crop_left = frame->crop_left;
    converted->crop_right = frame->crop_right;
    converted->color_primaries = frame->color_primaries;
    converted->opaque = frame->opaque;
    // Allocates by the format, width and height set above, so those must come first.
    int result = codecs.av_frame_get_buffer(converted, 0);
    if (result >= 0) {
        // Made again should the picture's size or format change, never used at a wrong size.
        scaler = ff.sws_getCachedContext(
            scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
            frame->width, frame->height, AV_PIX_FMT_NV12,
            filter == Nv12Filter::Bilinear ? SWS_BILINEAR : SWS_FAST_BILINEAR, nullptr, nullptr,
            nullptr);
        // A failed context is turned into an error code, so that it shares the clean-up below with
        // a failed allocation or scaling.
        result = scaler == nullptr
                     ? AVERROR(EINVAL)
                     : ff.sws_scale(scaler, frame->data, frame->linesize, 0, frame->height,
                                    converted->data, converted->linesize);
    }
    if (result < 0) {
        LOG_ERROR_CLASS(log_class, "Could not convert to NV12: {}",
                        codecs.ErrorText(result).substr(0, 64));
        codecs.av_frame_free(&converted);
        return nullptr;
    }
    return converted;
}

namespace {
// Far more than any decoder's reorder depth.
constexpr std::size_t MaxWaitingStamps = 64;
} // namespace

// Returns null when FFmpeg, the codec or its context is not to be had. The result of opening the
// codec goes out through `open_result`, which is not written on those earlier returns.
std::unique_ptr<StampedDecoder> StampedDecoder::Create(Common::Log::Class log_class, bool hevc,
                                                       int width, int height, int& open_result,
                                                       int threads) {
    const Ffmpeg::Media* const ff = Ffmpeg::LoadMedia(log_class);
    if (ff == nullptr) {
        return nullptr;
    }
    const Ffmpeg::Codecs& codecs = *ff->codecs;
    const AVCodec* const codec =
        codecs.avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (codec == nullptr) {
        LOG_ERROR_CLASS(log_class, "FFmpeg has no {} decoder", hevc ? "HEVC" : "H.264");
        return nullptr;
    }
    // Owned from here on, so the return below also runs the destructor, which copes with a context
    // that is still null.
    std::unique_ptr<StampedDecoder> decoder{new StampedDecoder(*ff, log_class)};
    decoder->context = codecs.avcodec_alloc_context3(codec);
    if (decoder->context == nullptr) {
        LOG_ERROR_CLASS(log_class, "Could not allocate a {} codec context",
                        hevc ? "HEVC" : "H.264");
        return nullptr;
    }
    // Starting values only; the decoder takes the real picture size from the stream.
    decoder->context->width = width;
    decoder->context->height = height;
    decoder->context->thread_count = threads;
    open_result = codecs.avcodec_open2(decoder->context, codec, nullptr);
    return decoder;
}

StampedDecoder::~StampedDecoder() {
    ff.codecs->avcodec_free_context(&context);
    ff.sws_freeContext(scaler);
}

// Copies the access unit into a packet that the caller must free. Returns null when it cannot be
// allocated.
AVPacket* StampedDecoder::MakePacket(const std::uint8_t* data, std::uint32_t size) const {
    AVPacket* packet = ff.codecs->av_packet_alloc();
    // av_new_packet adds its padding to an int size, so the limit leaves room for it. The tests
    // run in order, and av_packet_free accepts the null packet of the first one.
    if (packet == nullptr || size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE ||
        ff.codecs->av_new_packet(packet, static_cast<int>(size)) < 0) {
        ff.codecs->av_packet_free(&packet);
        return nullptr;
    }
    std::memcpy(packet->data, data, size);
    return packet;
}

// Sends the packet under a running number in place of the game's time stamp. The decoder hands
// that number back on the picture, so stamps that repeat or are out of order still find their own
// picture.
int StampedDecoder::Send(AVPacket* packet, const AccessUnitStamps& stamps) {
    packet->pts = next_sequence;
    packet->dts = AV_NOPTS_VALUE;
    const int result = ff.codecs->avcodec_send_packet(context, packet);
    if (result >= 0) {
        // Kept only for packets the codec took, as a refused one yields no picture.
        waiting[next_sequence] = stamps;
        // An access unit that never gives a picture would leave its entry behind, so the table is
        // held to 64.
        if (waiting.size() > MaxWaitingStamps) {
            waiting.erase(waiting.begin());
        }
    }
    // Raised after a refusal too, so a number is not used twice and a packet sent again gets a new
    // one.
    ++next_sequence;
    return result;
}

// A null packet starts draining. Afterwards Receive gives the remaining pictures and then
// AVERROR_EOF, and new packets are refused until Flush.
int StampedDecoder::SendEnd() {
    return ff.codecs->avcodec_send_packet(context, nullptr);
}

// Swaps the running number on the picture for the game's stamps. A unit sent as number 7 with a
// pts of 90000 comes out with `pts` 7, which finds the entry and is overwritten with 90000.
int StampedDecoder::Receive(AVFrame* frame) {
    const int result = ff.codecs->avcodec_receive_frame(context, frame);
    if (result < 0) {
        return result;
    }
    // Used when no entry is found, for instance for a second picture from the same access unit,
    // since the first one removes the entry.
    AccessUnitStamps stamps{-1, -1, 0};
    if (const auto found = waiting.find(frame->pts); found != waiting.end()) {
        stamps = found->second;
        waiting.erase(found);
    }
    frame->pts = stamps.pts;
    frame->pkt_dts = stamps.dts;
    frame->best_effort_timestamp = stamps.pts;
    frame->opaque = reinterpret_cast<void*>(static_cast<std::uintptr_t>(stamps.attached));
    return result;
}

// Drops the codec's held pictures and, with them, the stamps that no picture will ask for any
// more. The numbering runs on, and the codec takes packets again after draining.
void StampedDecoder::Flush() {
    ff.codecs->avcodec_flush_buffers(context);
    waiting.clear();
}

// Hands over the member `scaler`, so the context lasts from picture to picture until the
// destructor frees it.
AVFrame* StampedDecoder::ToNV12(const AVFrame* frame, Nv12Filter filter) {
    return ConvertFrameToNV12(ff, scaler, frame, log_class, filter);
}

} // namespace Libraries::Videodec
