// What the video decoder libraries share: the copy of a decoded NV12 picture into a game
// buffer in the console's frame-buffer layout (the AV player hands its pictures over through it
// too), the conversion of other pictures to NV12, and an FFmpeg decoder that gives every picture
// the time stamps and attached data of the access unit it was decoded from.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "common/logging/log.h"
#include "core/libraries/videodec/compute_queue.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace Ffmpeg {
struct Media;
}

namespace Libraries::Videodec {

constexpr std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Writes `value` at `offset` of a console record that is laid out by offsets.
template <typename T>
void PutField(std::uint8_t* record, std::size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof(value));
}

// The codec types Vdecsw and Videodec2 name, and the picture information each stores behind a
// picture of that codec.
inline constexpr std::uint32_t CodecTypeAvc = 1;
inline constexpr std::uint32_t CodecTypeHevc = 0xEE049;
inline constexpr std::uint64_t AvcPictureInfoSize = 120;
inline constexpr std::uint64_t HevcPictureInfoSize = 184;

// The fields that open both libraries' decoder configuration and decoder memory records.
struct DecoderConfigHead {
    std::uint64_t thisSize;
    std::uint32_t unused8;
    std::uint32_t codecType;
    std::uint32_t unused16;
    std::uint32_t levelLimit;
    std::int32_t maxWidth;
    std::int32_t maxHeight;
};
static_assert(sizeof(DecoderConfigHead) == 32);
struct DecoderMemoryHead {
    std::uint64_t thisSize;
    std::uint64_t memorySize1;
    void* memory1;
    std::uint64_t memorySize2;
    void* memory2;
    std::uint64_t memorySize3;
    void* memory3;
};
static_assert(sizeof(DecoderMemoryHead) == 56);

// The access unit a game hands Videodec and Videodec2 to decode.
struct AccessUnitInput {
    std::uint64_t thisSize;
    const void* auData;
    std::uint64_t auSize;
    std::int64_t pts;
    std::int64_t dts;
    std::uint64_t attachedData;
};
static_assert(sizeof(AccessUnitInput) == 48);

// A record of the game: readable (or writable) for its whole C++ size; a null one never is.
bool GuestRangeReadable(const void* record, std::uint64_t size);
bool GuestRangeWritable(void* record, std::uint64_t size);
template <typename T>
bool Readable(const T* record) {
    return GuestRangeReadable(record, sizeof(T));
}
template <typename T>
bool Writable(T* record) {
    return GuestRangeWritable(record, sizeof(T));
}
// A Vdecsw or Videodec2 output info the game hands in to be filled: its size readable and that
// many bytes writable, 56 for the longer form and 48 for any other size.
bool OutputInfoWritable(void* output);

// Where a decoder library logs and what it answers the refusals every library makes.
struct FrontEnd {
    Common::Log::Class log_class;
    std::int32_t arguments;
    std::int32_t struct_size;
    std::int32_t decoder;
    const char* decoder_reason;
};
// `code`, with `why` logged in the library's class.
std::int32_t Refuse(const FrontEnd& front, const char* why, std::int32_t code);
std::int32_t RefuseArguments(const FrontEnd& front);
std::int32_t RefuseStructSize(const FrontEnd& front);
std::int32_t RefuseDecoder(const FrontEnd& front);

// What each library answers when the compute queue records are refused.
struct ComputeQueueAnswers {
    FrontEnd front;
    std::int32_t config;
    std::int32_t pipe_id;
    std::int32_t queue_id;
    std::int32_t memory;
};
// Checks the records of a compute queue and hands out the memory's address as the queue.
std::int32_t AllocateComputeQueue(const ComputeConfigInfo* config, const ComputeMemoryInfo* memory,
                                  void** queue, const ComputeQueueAnswers& answers);
// The memory a compute queue asks for.
std::int32_t QueryComputeMemoryInfo(ComputeMemoryInfo* memory, const FrontEnd& front);

// The frame buffer a decoder of at most `max_width` x `max_height` asks for: its NV12 picture with
// rows rounded up to `row_alignment` and the height to 16, in whole 256 bytes, and 16 KiB of
// picture information. A size below 1 takes the level's largest picture (3840x2160 from level
// 150, 1920x1080 below).
std::uint64_t DecoderFrameBufferBytes(std::int32_t max_width, std::int32_t max_height,
                                      std::uint32_t level_limit, std::uint64_t row_alignment);

// What a Vdecsw or Videodec2 decoder of `config` asks for: three work areas, the frame-buffer
// alignment and, in the field each library names its own way, the frame buffer with rows
// rounded up to 64.
template <typename DecoderMemory>
void SetDecoderMemory(DecoderMemory& memory, std::uint64_t DecoderMemory::*frame_buffer_size,
                      const DecoderConfigHead& config) {
    memory.memorySize1 = 0x1000000;
    memory.memory1 = nullptr;
    memory.memorySize2 = 0x1000000;
    memory.memory2 = nullptr;
    memory.memorySize3 = 0x1000000;
    memory.memory3 = nullptr;
    memory.frameBufferAlignment = 256;
    memory.*frame_buffer_size =
        DecoderFrameBufferBytes(config.maxWidth, config.maxHeight, config.levelLimit, 64);
}

// Copies the picture information a decoder stored behind the picture of `frame_buffer_size`
// bytes at `frame_buffer`, `stored` bytes of it at the most, behind the size that starts the
// game's record at `picture`. Nothing is copied without a picture (`picture_count` 0, logged)
// or a record; a record whose size cannot be read is refused when `size_must_read`, else it
// counts as empty.
std::int32_t CopyPictureInfo(std::uint32_t picture_count, const void* frame_buffer,
                             std::uint64_t frame_buffer_size, std::uint64_t stored, void* picture,
                             bool size_must_read, const FrontEnd& front);

// The picture info behind the picture a Vdecsw or Videodec2 output info (48 or 56 bytes) tells
// of, as CopyPictureInfo gives it: the block stored is the AVC or the HEVC one by the picture's
// codec, and `unknown_codec_stored` for a codec type the library does not know.
template <typename OutputInfo>
std::int32_t GetPictureInfo(const OutputInfo* output, std::uint64_t unknown_codec_stored,
                            void* picture, bool size_must_read, const FrontEnd& front) {
    if (!GuestRangeReadable(output, 48)) {
        return RefuseArguments(front);
    }
    if (output->thisSize != 48 && output->thisSize != 56) {
        return RefuseStructSize(front);
    }
    const std::uint64_t stored = output->codecType == CodecTypeAvc    ? AvcPictureInfoSize
                                 : output->codecType == CodecTypeHevc ? HevcPictureInfoSize
                                                                      : unknown_codec_stored;
    return CopyPictureInfo(output->pictureCount, reinterpret_cast<const void*>(output->frameBuffer),
                           output->frameBufferSize, stored, picture, size_must_read, front);
}

// The console's NV12 layout of a picture: rows of `pitch` bytes (the width rounded up to 64),
// `plane_height` rows per plane (the height rounded up to 16), chroma at pitch * plane_height.
struct Nv12FrameLayout {
    std::uint32_t pitch;
    std::uint32_t plane_height;
    std::uint32_t size; // pitch * plane_height * 3 / 2
};

// Nullopt for a picture without pixels or one whose pitch * plane height * 3 leaves 32 bits.
std::optional<Nv12FrameLayout> NV12LayoutOf(int width, int height);

// The picture fields of both libraries' output records, for a picture of `width` copied in NV12;
// the longer form of a record also takes the frame's format and pitch in bytes.
template <typename Output, typename Buffer>
void FillOutputPicture(Output& output, std::uint32_t width, const Nv12FrameLayout& layout,
                       std::uint32_t codec_type, Buffer frame_buffer) {
    output.pictureCount = 1;
    output.codecType = codec_type;
    output.frameWidth = AlignUp(width, 16);
    output.framePitch = layout.pitch;
    output.frameHeight = layout.plane_height;
    output.frameBuffer = frame_buffer;
    output.frameBufferSize = layout.size;
    if (output.thisSize == sizeof(Output)) {
        output.frameFormat = 0;
        output.framePitchInBytes = layout.pitch;
    }
}

// Writes what both libraries' picture records after the frame hold alike: the decoded flag, the
// picture's times and tag, and the crop at `crops` from the picture to its padded frame.
void PutPictureInfo(std::uint8_t* info, const AVFrame* picture, const Nv12FrameLayout& layout,
                    std::size_t crops);

// Writes the NV12 `frame` at `destination` with its pitch and plane height; rows below the
// picture repeat the last row of their plane, bytes past the width of each row are left alone.
// Writes nothing and answers false when the layout does not exist or needs more than
// `capacity` bytes.
bool CopyFrameToNV12(std::uint8_t* destination, std::uint64_t capacity, const AVFrame* frame);

// The filter of a conversion to NV12; each library uses the one its console library does.
enum class Nv12Filter { FastBilinear, Bilinear };

// A new NV12 frame of `frame`'s size holding its picture, with its time stamps (the decode time
// stamp raised to at least 0), aspect ratio, crops, colour primaries and opaque value; null,
// logged in `log_class`, when the conversion fails. `scaler` is made again whenever the size,
// pixel format or filter differs from what it was made for.
AVFrame* ConvertFrameToNV12(const Ffmpeg::Media& ff, SwsContext*& scaler, const AVFrame* frame,
                            Common::Log::Class log_class,
                            Nv12Filter filter = Nv12Filter::FastBilinear);

// What the game attached to an access unit; it comes back with each picture decoded from it.
struct AccessUnitStamps {
    std::int64_t pts;
    std::int64_t dts;
    std::uint64_t attached;
};

// One FFmpeg H.264 or HEVC decoder. Each packet sent carries a sequence number in its pts,
// which FFmpeg moves with the picture through reordering and frame threads; the stamps of the
// access unit are looked up by it when the picture comes out. Not thread-safe.
class StampedDecoder {
public:
    // Null, logged, when FFmpeg or its decoder for `hevc` cannot be had. `open_result` receives
    // avcodec_open2's answer; the decoder exists even when that failed.
    static std::unique_ptr<StampedDecoder> Create(Common::Log::Class log_class, bool hevc,
                                                  int width, int height, int& open_result,
                                                  int threads = 1);
    ~StampedDecoder();
    StampedDecoder(const StampedDecoder&) = delete;
    StampedDecoder& operator=(const StampedDecoder&) = delete;

    const Ffmpeg::Media& Ff() const {
        return ff;
    }
    // A packet of `size` bytes copied from `data`; null when it cannot be had.
    AVPacket* MakePacket(const std::uint8_t* data, std::uint32_t size) const;
    // avcodec_send_packet of `packet` (kept by the caller) tagged with `stamps`.
    int Send(AVPacket* packet, const AccessUnitStamps& stamps);
    // The end of the stream: FFmpeg gives out the pictures it still holds.
    int SendEnd();
    // avcodec_receive_frame; a picture gets its access unit's time stamps in pts and pkt_dts and
    // its attached data in opaque.
    int Receive(AVFrame* frame);
    // avcodec_flush_buffers: the pictures held and the stamps waiting for them are dropped.
    void Flush();
    // ConvertFrameToNV12 with this decoder's scaler.
    AVFrame* ToNV12(const AVFrame* frame, Nv12Filter filter = Nv12Filter::FastBilinear);

private:
    StampedDecoder(const Ffmpeg::Media& ff, Common::Log::Class log_class)
        : ff{ff}, log_class{log_class} {}

    const Ffmpeg::Media& ff;
    Common::Log::Class log_class;
    AVCodecContext* context = nullptr;
    SwsContext* scaler = nullptr;
    std::int64_t next_sequence = 0;
    // Stamps of access units whose pictures have not all come out; bounded, oldest dropped
    // first (an access unit that never gives a picture must not grow it).
    std::map<std::int64_t, AccessUnitStamps> waiting;
};

// The decoders a library handed out. The game passes handles back; they are looked up here
// before they are used as the objects they name.
template <typename T>
class HandleRegistry {
public:
    void Add(T* object) {
        std::scoped_lock lock{mutex};
        live.insert(object);
    }
    // Whether `object` was live; it is not any more.
    bool Remove(T* object) {
        std::scoped_lock lock{mutex};
        return live.erase(object) != 0;
    }
    // Registers an object made for the game and hands it out: Remove and delete take it back.
    T* Adopt(std::unique_ptr<T> object) {
        Add(object.get());
        return object.release();
    }
    bool Contains(const T* object) {
        std::scoped_lock lock{mutex};
        return object != nullptr && live.contains(object);
    }

private:
    std::mutex mutex;
    std::unordered_set<const T*> live;
};

// Forgets and deletes a decoder the library handed out; one it does not know is refused.
template <typename T>
std::int32_t DeleteDecoder(HandleRegistry<T>& registry, T* decoder, const FrontEnd& front) {
    if (!registry.Remove(decoder)) {
        return Refuse(front, "Invalid arguments", front.decoder);
    }
    delete decoder;
    return 0;
}

template <typename T>
std::int32_t ResetDecoder(HandleRegistry<T>& registry, T* decoder, const FrontEnd& front) {
    if (!registry.Contains(decoder)) {
        return RefuseDecoder(front);
    }
    decoder->Reset();
    return 0;
}

} // namespace Libraries::Videodec
