/*
 * Plays one movie: FFmpeg reads and decodes it on three worker threads, and the game collects
 * finished pictures and sound by polling. The demuxer sorts packets into a queue for each media, a
 * decoder for each media turns them into frames copied into memory from the game's allocator, and
 * the data calls hand those frames out against a clock. Buffers circulate: a frame's buffer
 * returns to its pool when the next frame of that media is taken, which lets a waiting decoder go
 * on. The calls build on each other: Init, ProbeStreams, EnableStream, then Start.
 * start_stop_mutex covers starting and stopping, handout_mutex covers the clock and the frames in
 * the game's hands, and where both are needed start_stop_mutex is taken first.
 */
#include "core/libraries/avplayer/avplayer_source.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/thread.h"
#include "core/ffmpeg/ffmpeg.h"
#include "core/file_sys/fs.h"
#include "core/libraries/videodec/video_utils.h"

namespace Libraries::AvPlayer {

namespace {

using namespace std::chrono_literals;

// Bytes in one audio buffer. At two bytes a sample, stereo fits 8192 samples and eight channels
// fit 2048; DeliverFrame cuts whatever exceeds that.
constexpr std::uint32_t AudioBufferSize = 32768;
// Marks at which the demuxer pauses, not hard caps: with both streams enabled it reads on until
// both are reached, so the video queue can pass 31 while audio is still below 9.
constexpr std::uint32_t MaxVideoPackets = 31;
constexpr std::uint32_t MaxAudioPackets = 9;
// In milliseconds, like the frame timestamps it is compared with in GetVideoData.
constexpr std::uint32_t LatenessForCatchUp = 100;
constexpr auto DemuxerBackOff = 5ms;

// A decoder's lines, whole for each media, in media order.
struct DecoderLines {
    fmt::format_string<std::uint32_t> not_opened; // the stream's index
    fmt::format_string<std::string> not_sent;     // the codec's reason
    fmt::format_string<> end;
    fmt::format_string<std::string> not_received; // the codec's reason
    fmt::format_string<> exited;
};
// The row is picked at run time, so the lines that take an argument go through fmt::runtime when
// logged. The argument types declared in DecoderLines still have the texts checked when this table
// is compiled.
const DecoderLines DecoderLinesOf[] = {
    {
        .not_opened = "Could not open avcodec for video stream {}.",
        .not_sent = "Could not send packet to the video codec. Error = {}",
        .end = "EOF reached in video decoder",
        .not_received = "Could not receive frame from the video codec. Error = {}",
        .exited = "Video Decoder Thread exited normally",
    },
    {
        .not_opened = "Could not open avcodec for audio stream {}.",
        .not_sent = "Could not send packet to the audio codec. Error = {}",
        .end = "EOF reached in audio decoder",
        .not_received = "Could not receive frame from the audio codec. Error = {}",
        .exited = "Audio Decoder Thread exited normally",
    },
};

// The alignment must be a power of two, since the mask only clears low bits. For 1080 and 16: 1095
// with its low four bits cleared is 1088. A multiple stays as it is, and 0 stays 0.
constexpr std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

// Truncates toward zero, so 1.9 ms counts as 1.
std::int64_t ToMilliseconds(std::chrono::nanoseconds span) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

OrbisAvPlayerStreamType CodecTypeToStreamType(const Ffmpeg::Codecs& ff, AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return OrbisAvPlayerStreamType::Video;
    case AVMEDIA_TYPE_AUDIO:
        return OrbisAvPlayerStreamType::Audio;
    case AVMEDIA_TYPE_SUBTITLE:
        return OrbisAvPlayerStreamType::TimedText;
    default: {
        const char* const name = ff.av_get_media_type_string(type);
        LOG_ERROR(Lib_AvPlayer, "Unexpected AVMediaType {}", name != nullptr ? name : "");
        return OrbisAvPlayerStreamType::Unknown;
    }
    }
}

// Only the movie named by the game is opened: nested opens (playlists, references to other
// files) are refused, and the movie itself only through the file protocol.
int OpenOnlyTheMovie(AVFormatContext* context, AVIOContext** pb, const char* url, int flags,
                     AVDictionary** options) {
    const Ffmpeg::Media& ffm = *static_cast<const Ffmpeg::Media*>(context->opaque);
    const Ffmpeg::Codecs& ff = *ffm.codecs;
    // FFmpeg opens the main file into the context's own pb while that is still null. Another
    // target, or a pb already in place as with the streamers, marks a nested open.
    if (pb != &context->pb || context->pb != nullptr) {
        LOG_WARNING(Lib_AvPlayer, "Refused to open {} from inside a movie", url);
        return AVERROR(EPERM);
    }
    AVDictionary* own = nullptr;
    // The whitelist has to go into the dictionary that avio_open2 reads. The local one stands in
    // when the caller passed none, and it is the only one freed here; freeing it while still null
    // does nothing.
    AVDictionary** dict = options != nullptr ? options : &own;
    ff.av_dict_set(dict, "protocol_whitelist", "file", 0);
    const int result = ffm.avio_open2(pb, url, flags, &context->interrupt_callback, dict);
    ff.av_dict_free(&own);
    return result;
}

// The language code of a stream: up to three characters, the rest zero.
void CopyLanguage(const Ffmpeg::Codecs& ff, const AVStream* stream, std::uint8_t (&code)[4]) {
    std::memset(code, 0, sizeof(code));
    const AVDictionaryEntry* const language =
        ff.av_dict_get(stream->metadata, "language", nullptr, 0);
    if (language != nullptr) {
        std::strncpy(reinterpret_cast<char*>(code), language->value, 3);
    }
}

// `count` buffers from the game's allocator added to `into`; false once it gives one no memory.
bool TakeBuffers(const OrbisAvPlayerMemAllocator& allocator, std::uint32_t count,
                 std::uint32_t alignment, std::uint32_t size, GuestBuffer::Kind kind,
                 std::vector<GuestBuffer>& into) {
    for (std::uint32_t i = 0; i < count; ++i) {
        GuestBuffer buffer{allocator, alignment, size, kind};
        // On a refusal the buffers taken so far stay in `into`, so the caller gives them back by
        // dropping the vector.
        if (!buffer) {
            return false;
        }
        into.push_back(std::move(buffer));
    }
    return true;
}

} // namespace

void AvPacketDeleter::operator()(AVPacket* packet) const {
    ff->av_packet_free(&packet);
}

// Bytes of 16-bit interleaved sound to copy, cut to whole samples across all channels so that the
// channels stay in step. Six channels take 12 bytes a sample: 32768 / 12 gives 2730 samples, so at
// most 32760 bytes are used and the last 8 stay free. Zero channels give 0 instead of a division
// by zero.
std::uint32_t AudioFrameBytes(std::uint32_t channels, std::uint32_t samples,
                              std::uint64_t buffer_size) {
    const std::uint64_t frame_bytes = std::uint64_t{channels} * 2;
    if (frame_bytes == 0) {
        return 0;
    }
    const std::uint64_t fit = std::min<std::uint64_t>(samples, buffer_size / frame_bytes);
    return static_cast<std::uint32_t>(fit * frame_bytes);
}

// Keeps the allocator's address, not a copy, so the allocator has to outlive the buffer and
// everything the buffer is moved into. The kind is remembered because texture memory must go back
// through the texture function.
GuestBuffer::GuestBuffer(const OrbisAvPlayerMemAllocator& allocator_, std::uint32_t alignment,
                         std::uint32_t size_, Kind kind_)
    : allocator(&allocator_), kind(kind_) {
    const AvPlayerAllocate allocate =
        kind == Kind::Texture ? allocator->allocate_texture : allocator->allocate;
    data = static_cast<std::uint8_t*>(allocate(allocator->object_ptr, alignment, size_));
    // A refused allocation leaves size 0 along with the null pointer, so the size can't promise
    // room that isn't there.
    size = data != nullptr ? size_ : 0;
}

// The source is left with null data, which makes its destructor release nothing. The memory keeps
// its address, so a pointer already written into a frame's info stays right as the frame moves
// through queues.
GuestBuffer::GuestBuffer(GuestBuffer&& other) noexcept
    : allocator(other.allocator), data(std::exchange(other.data, nullptr)),
      size(std::exchange(other.size, 0)), kind(other.kind) {}

GuestBuffer& GuestBuffer::operator=(GuestBuffer&& other) noexcept {
    if (this != &other) {
        // Must come before the members are overwritten: the old memory has to go back through its
        // own allocator and kind.
        Release();
        allocator = other.allocator;
        data = std::exchange(other.data, nullptr);
        size = std::exchange(other.size, 0);
        kind = other.kind;
    }
    return *this;
}

GuestBuffer::~GuestBuffer() {
    Release();
}

// Can be called repeatedly, as data is nulled after the first release.
void GuestBuffer::Release() {
    if (data == nullptr) {
        return;
    }
    const AvPlayerDeallocate deallocate =
        kind == Kind::Texture ? allocator->deallocate_texture : allocator->deallocate;
    deallocate(allocator->object_ptr, data);
    data = nullptr;
    size = 0;
}

// Holds references only: the callback object and the FFmpeg tables must outlive the source, its
// threads included.
AvPlayerSource::AvPlayerSource(AvPlayerStateCallback& state_, const Ffmpeg::Media& ffm_)
    : state(state_), ffm(ffm_), ff(*ffm_.codecs) {}

AvPlayerSource::~AvPlayerSource() {
    // Workers that ended by themselves don't count as running, so after a normal end Stop is
    // skipped, and the joins and clearing below do its work. The threads must be gone before the
    // codecs and the format context they use are freed.
    if (AnyWorkerRunning()) {
        Stop();
    }
    for (Libraries::Kernel::Thread& worker : workers) {
        worker.Join();
    }
    ffm.sws_freeContext(scaler);
    scaler = nullptr;
    ff.swr_free(&resampler);
    ff.avcodec_free_context(&pipelines[Audio].codec);
    ff.avcodec_free_context(&pipelines[Video].codec);
    // Closed before the streamer is reset further down, because for streamed input the context's
    // pb belongs to the streamer.
    ffm.avformat_close_input(&format_context);
    for (std::optional<DecodedFrame>& frame : current_frames) {
        frame.reset();
    }
    // Returns the remaining game memory while memory_replacement, whose address the buffers hold,
    // still exists.
    for (Pipeline& pipeline : pipelines) {
        pipeline.packets.Clear();
        pipeline.frames.Clear();
        pipeline.buffers.Clear();
    }
    streamer.reset();
}

// Opens the movie and stores its format context, without looking at its streams yet. The source is
// tried in this order: the game's own file functions, a host file behind the mount, another
// mounted handle, and last the translated host path. A false return leaves format_context as it
// was.
bool AvPlayerSource::Init(const OrbisAvPlayerInitData& init_data, std::string_view path) {
    // This member, rather than the caller's init data, is what the buffers point to, so it must be
    // set before Start and must not move while buffers exist.
    memory_replacement = init_data.memory_replacement;
    // Sets the video pool's size, and twice this sets the audio pool's. A request of 0 gives 2 and
    // a request of 40 gives 16; clamping before the cast keeps a negative value from turning into
    // a huge count.
    num_output_video_framebuffers =
        static_cast<std::uint32_t>(std::clamp(init_data.num_output_video_framebuffers, 2, 16));

    AVFormatContext* context = ffm.avformat_alloc_context();
    if (context == nullptr) {
        LOG_ERROR(Lib_AvPlayer, "Could not allocate AVFormatContext for {}", path);
        return false;
    }
    // The nested-open guard finds the tables here.
    context->opaque = const_cast<Ffmpeg::Media*>(&ffm);
    context->io_open = &OpenOnlyTheMovie;
    AVDictionary* options = nullptr;
    ff.av_dict_set(&options, "ignore_editlist", "1", 0);
    ff.av_dict_set(&options, "protocol_whitelist", "file", 0);

    // Used for input that FFmpeg can't open by itself. The context reads through the streamer's
    // pb, and the custom-IO flag keeps FFmpeg from closing a pb it doesn't own. On failure the
    // context is freed here, since avformat_open_input hasn't received it yet.
    const auto open_streamed = [&](std::unique_ptr<IDataStreamer> opened) {
        streamer = std::move(opened);
        if (!streamer->Init(path)) {
            ffm.avformat_free_context(context);
            return false;
        }
        context->pb = streamer->GetContext();
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        return true;
    };

    // FFmpeg reads a host file through a descriptor opened here as a regular file: by its path
    // it could meet a pipe there and wait for a writer for good.
    std::string url;
    int owned_fd = -1;
    // Descriptor 7 becomes "file:/proc/self/fd/7", which also satisfies the file-only whitelist.
    // An empty url later means that the context already has a pb to read from.
    const auto by_descriptor = [&url](std::int64_t fd) {
        url = fmt::format("file:/proc/self/fd/{}", fd);
    };
    std::unique_ptr<Core::FileSys::IFile> file;
    bool ready = true;
    if (init_data.file_replacement.open != nullptr) {
        LOG_INFO(Lib_AvPlayer, "Opening {} through the game-provided file replacement", path);
        ready =
            open_streamed(std::make_unique<AvPlayerFileStreamer>(ffm, init_data.file_replacement));
    } else {
        Core::FileSys::MntPoints* const mounts = Core::FileSys::MntPoints::GetInstance();
        file = mounts->OpenFile(path, Common::FS::FileAccessMode::Read);
        Common::FS::IOFile* const host_file = file ? file->GetIOFile() : nullptr;
        if (file && file->GetHostPath() && host_file != nullptr) {
            LOG_INFO(Lib_AvPlayer, "Opening {} directly from host path {}", path,
                     file->GetHostPath()->string());
            // `file` keeps this descriptor open until avformat_open_input has run, so it must not
            // be reset earlier.
            by_descriptor(host_file->GetFileDescriptor());
        } else if (file) {
            LOG_INFO(Lib_AvPlayer, "Opening {} through a non-host backend handle", path);
            ready = open_streamed(std::make_unique<AvPlayerHandleStreamer>(ffm, std::move(file)));
        } else {
            const std::filesystem::path host = mounts->GetHostPath(path);
            LOG_INFO(Lib_AvPlayer, "Opening {} via GetHostPath fallback {}", path, host.string());
            const Common::FS::OpenedFile opened = Common::FS::OpenRegularFile(host, O_RDONLY);
            if (opened.fd < 0) {
                LOG_ERROR(Lib_AvPlayer, "Could not open {}: {}: {}", path, host.string(),
                          opened.error.Text());
                ffm.avformat_free_context(context);
                ready = false;
            } else {
                owned_fd = opened.fd;
                by_descriptor(owned_fd);
            }
        }
    }
    // Each failing branch has freed the context by now, so only the options remain.
    if (!ready) {
        ff.av_dict_free(&options);
        return false;
    }
    // On failure FFmpeg frees the context passed in, so the error path below must not free it
    // again.
    const int result =
        ffm.avformat_open_input(&context, url.empty() ? nullptr : url.c_str(), nullptr, &options);
    ff.av_dict_free(&options);
    // FFmpeg holds a descriptor of its own once the open has run, so the borrowed one can go
    // whether the open succeeded or not. The same holds for the file handle reset below.
    if (owned_fd >= 0) {
        ::close(owned_fd);
    }
    file.reset();
    if (result < 0) {
        LOG_ERROR(Lib_AvPlayer, "Could not open {}: {}", path, ff.ErrorText(result));
        return false;
    }
    ffm.avformat_close_input(&format_context);
    format_context = context;
    return true;
}

// Length in milliseconds, or 0 when unknown. The stream's own duration comes first: 900000 ticks
// of 1/90000 s give 10000. If that is missing, or rounds down to 0, the container's duration,
// counted in AV_TIME_BASE units, is used. FFmpeg's marker for no value is negative, so it fails
// the tests for at least 1.
std::uint64_t AvPlayerSource::StreamDuration(std::uint32_t media_index) const {
    const AVStream* const stream = format_context->streams[media_index];
    std::int64_t value = 0;
    if (stream->time_base.num >= 1 && stream->time_base.den >= 1 && stream->duration >= 1) {
        value = ff.av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    }
    if (value < 1 && format_context->duration >= 1) {
        value = ff.av_rescale_q(format_context->duration, AVRational{1, AV_TIME_BASE},
                                AVRational{1, 1000});
    }
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

// Takes FFmpeg's own stream index, not the game's index into `streams`.
OrbisAvPlayerStreamInfo AvPlayerSource::CreateStreamInfo(std::uint32_t media_index) {
    const AVStream* const stream = format_context->streams[media_index];
    OrbisAvPlayerStreamInfo info{};
    info.type = CodecTypeToStreamType(ff, stream->codecpar->codec_type);
    if (const AVDictionaryEntry* language =
            ff.av_dict_get(stream->metadata, "language", nullptr, 0)) {
        LOG_INFO(Lib_AvPlayer, "Stream {} language = {}", media_index, language->value);
    } else {
        LOG_WARNING(Lib_AvPlayer, "Stream {} language is unknown", media_index);
    }
    info.duration = StreamDuration(media_index);
    switch (info.type) {
    case OrbisAvPlayerStreamType::Audio:
        LOG_INFO(Lib_AvPlayer, "Stream {} is an audio stream.", media_index);
        info.details.audio.channel_count =
            static_cast<std::uint16_t>(stream->codecpar->ch_layout.nb_channels);
        info.details.audio.sample_rate = static_cast<std::uint32_t>(stream->codecpar->sample_rate);
        info.details.audio.size = 0;
        CopyLanguage(ff, stream, info.details.audio.language_code);
        break;
    case OrbisAvPlayerStreamType::Video: {
        LOG_INFO(Lib_AvPlayer, "Stream {} is a video stream.", media_index);
        // A negative size would turn into a huge number in the cast, so it is raised to 0 first;
        // the ratio below then tests for a height of 0.
        const auto width = static_cast<std::uint32_t>(std::max(stream->codecpar->width, 0));
        const auto height = static_cast<std::uint32_t>(std::max(stream->codecpar->height, 0));
        // The game gets the padded size, so 1920x1080 is reported as 1920x1088, while the ratio is
        // taken from the unpadded size and stays at 16:9.
        info.details.video.width = AlignUp(width, 16);
        info.details.video.height = AlignUp(height, 16);
        info.details.video.aspect_ratio =
            height != 0 ? static_cast<float>(width) / static_cast<float>(height) : 0.0f;
        CopyLanguage(ff, stream, info.details.video.language_code);
        break;
    }
    case OrbisAvPlayerStreamType::TimedText:
        info.details.subtitle.text_size = 12;
        info.details.subtitle.font_size = 12;
        CopyLanguage(ff, stream, info.details.subtitle.language_code);
        break;
    default:
        break;
    }
    return info;
}

// Fills `streams` with the entries the game may choose from, and sets `duration` to the longest of
// all streams. It appends without clearing, so it is meant to run once after Init. False also when
// no stream has a supported codec.
bool AvPlayerSource::ProbeStreams() {
    if (format_context == nullptr) {
        return false;
    }
    if (const int error = ffm.avformat_find_stream_info(format_context, nullptr); error < 0) {
        LOG_ERROR(Lib_AvPlayer, "Could not find stream info: {}", ff.ErrorText(error));
        return false;
    }
    duration = 0;
    for (std::uint32_t i = 0; i < format_context->nb_streams; ++i) {
        const AVCodecID id = format_context->streams[i]->codecpar->codec_id;
        // Other codecs are left out, so the game's index and FFmpeg's can differ. With a subtitle
        // stream at 0, H.264 at 1 and AAC at 2, the game sees index 0 for the video and 1 for the
        // audio; media_index keeps the link.
        if (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_AAC) {
            streams.push_back({i, CreateStreamInfo(i)});
        }
        duration = std::max(duration, StreamDuration(i));
    }
    return !streams.empty();
}

std::uint32_t AvPlayerSource::GetStreamCount() {
    LOG_INFO(Lib_AvPlayer, "Stream Count: {}", streams.size());
    return static_cast<std::uint32_t>(streams.size());
}

bool AvPlayerSource::GetStreamInfo(std::uint32_t index, OrbisAvPlayerStreamInfo& info) {
    if (index >= streams.size()) {
        LOG_ERROR(Lib_AvPlayer, "Could not get stream {} info.", index);
        return false;
    }
    info = streams[index].info;
    return true;
}

// Only notes the choice; the codec is opened and the buffers are taken in Start, so this has to
// come before it. Enabling a second stream of the same type replaces the first.
bool AvPlayerSource::EnableStream(std::uint32_t index) {
    if (format_context == nullptr || index >= streams.size()) {
        return false;
    }
    const std::uint32_t media_index = streams[index].media_index;
    const AVMediaType type = format_context->streams[media_index]->codecpar->codec_type;
    switch (type) {
    case AVMEDIA_TYPE_AUDIO:
        pipelines[Audio].stream = media_index;
        LOG_INFO(Lib_AvPlayer, "Audio stream {} enabled", index);
        break;
    case AVMEDIA_TYPE_VIDEO:
        pipelines[Video].stream = media_index;
        LOG_INFO(Lib_AvPlayer, "Video stream {} enabled", index);
        break;
    default: {
        const char* const name = ff.av_get_media_type_string(type);
        LOG_WARNING(Lib_AvPlayer, "Unknown stream type {} for stream {}",
                    name != nullptr ? name : "", media_index);
        break;
    }
    }
    return true;
}

void AvPlayerSource::SetLooping(bool looping_) {
    // Read by the demuxer each time it meets the end of the file, so a change during playback
    // counts from the next end on.
    looping = looping_;
}

bool AvPlayerSource::HasVideoPackets(std::uint32_t count) {
    // Strictly more than `count`: asking for 5 needs 6 queued. The end of the file counts as
    // enough, or a short movie would keep a caller waiting for packets that can't come.
    return pipelines[Video].packets.Size() > count || end_reached;
}

void AvPlayerSource::SeekToStart(std::uint32_t media_index) {
    const AVStream* const stream = format_context->streams[media_index];
    // The target is 0 and the allowed range runs from 0 to the stream's duration, all in the
    // stream's own time base because a stream index is given.
    ffm.avformat_seek_file(format_context, static_cast<int>(media_index), 0, 0, stream->duration,
                           0);
}

// The media must have a stream enabled, as the optional is read without a test. A codec from an
// earlier Start is freed first, so decoding begins with no leftover state.
bool AvPlayerSource::OpenCodec(Media media) {
    Pipeline& pipeline = pipelines[media];
    const std::uint32_t index = *pipeline.stream;
    const AVStream* const stream = format_context->streams[index];
    const AVCodec* const decoder = ff.avcodec_find_decoder(stream->codecpar->codec_id);
    if (decoder == nullptr) {
        return false;
    }
    ff.avcodec_free_context(&pipeline.codec);
    pipeline.codec = ff.avcodec_alloc_context3(decoder);
    if (pipeline.codec == nullptr ||
        ff.avcodec_parameters_to_context(pipeline.codec, stream->codecpar) < 0) {
        LOG_ERROR(Lib_AvPlayer, "Could not copy stream {} avcodec parameters to context.", index);
        return false;
    }
    if (ff.avcodec_open2(pipeline.codec, decoder, nullptr) < 0) {
        LOG_ERROR(Lib_AvPlayer, fmt::runtime(DecoderLinesOf[media].not_opened), index);
        return false;
    }
    return true;
}

// Runs after OpenCodec, because the video buffer size comes from the opened codec's width and
// height. A count of 0 skips that media.
bool AvPlayerSource::FillPools(std::uint32_t video_buffers, std::uint32_t audio_buffers) {
    // Everything taken here goes back to the game when any allocation fails.
    std::vector<GuestBuffer> video;
    std::vector<GuestBuffer> audio;
    if (video_buffers != 0) {
        const AVCodecContext* const codec = pipelines[Video].codec;
        const auto layout = Videodec::NV12LayoutOf(codec->width, codec->height);
        if (!layout) {
            LOG_ERROR(Lib_AvPlayer, "Could not size video buffers for {}x{}", codec->width,
                      codec->height);
            return false;
        }
        if (!TakeBuffers(memory_replacement, video_buffers, 256, layout->size,
                         GuestBuffer::Kind::Texture, video)) {
            LOG_ERROR(Lib_AvPlayer, "The game's allocator gave no video buffer");
            return false;
        }
    }
    if (!TakeBuffers(memory_replacement, audio_buffers, 16, AudioBufferSize,
                     GuestBuffer::Kind::Plain, audio)) {
        LOG_ERROR(Lib_AvPlayer, "The game's allocator gave no audio buffer");
        return false;
    }
    // The pools are filled only after both media got all their buffers, so a failed Start leaves
    // no half-filled pool behind.
    for (GuestBuffer& buffer : video) {
        pipelines[Video].buffers.Push(std::move(buffer));
    }
    for (GuestBuffer& buffer : audio) {
        pipelines[Audio].buffers.Push(std::move(buffer));
    }
    return true;
}

void AvPlayerSource::RunWorker(Worker worker, void (AvPlayerSource::*body)(std::stop_token)) {
    // Both flags are cleared before the thread exists. Cleared afterwards, they could wipe out
    // what a quickly finishing worker had already set.
    left_normally[worker] = false;
    returned[worker] = false;
    workers[worker].Run([this, worker, body](std::stop_token stop) {
        (this->*body)(stop);
        // Set however the body ended, by error, stop or normal end, because the demuxer waits for
        // this flag from both decoders. It must precede the notify, or the woken demuxer could
        // still read false.
        returned[worker] = true;
        workers_signal.Notify();
    });
}

// Called only on the clean way out. A worker that failed or was stopped keeps the flag false and
// still counts as running, so Stop will join it and clear up after it.
void AvPlayerSource::LeaveNormally(Worker worker) {
    left_normally[worker] = true;
}

bool AvPlayerSource::AnyWorkerRunning() const {
    for (std::size_t i = 0; i < workers.size(); ++i) {
        if (workers[i].Joinable() && !left_normally[i]) {
            return true;
        }
    }
    return false;
}

// Order matters: old threads are joined, the video stream is rewound, the codecs are opened, the
// pools are sized from them, and only then do workers run. On a false return no new worker has
// been started.
bool AvPlayerSource::Start() {
    std::scoped_lock lock{start_stop_mutex};
    if (format_context == nullptr || (!pipelines[Video].stream && !pipelines[Audio].stream)) {
        LOG_ERROR(Lib_AvPlayer, "Could not start playback. No streams.");
        return false;
    }
    // Threads that ended on their own are collected before new ones start.
    for (Libraries::Kernel::Thread& worker : workers) {
        worker.Join();
    }
    if (pipelines[Video].stream) {
        SeekToStart(*pipelines[Video].stream);
        if (!OpenCodec(Video)) {
            return false;
        }
    }
    if (pipelines[Audio].stream && !OpenCodec(Audio)) {
        return false;
    }
    const std::uint32_t count = num_output_video_framebuffers;
    // Audio gets two buffers for each video buffer, so the clamped range of 2 to 16 means 4 to 32
    // audio buffers. A media without a stream takes none.
    if (!FillPools(pipelines[Video].stream ? count : 0, pipelines[Audio].stream ? 2 * count : 0)) {
        return false;
    }
    // Both decoders are started even when only one media is enabled. The idle one waits for
    // packets until the end is flagged and then leaves, which the demuxer needs because it waits
    // for both to return.
    RunWorker(Demuxer, &AvPlayerSource::DemuxerThread);
    RunWorker(VideoDecoder, &AvPlayerSource::VideoDecoderThread);
    RunWorker(AudioDecoder, &AvPlayerSource::AudioDecoderThread);
    // The clock starts last, so opening codecs and allocating buffers doesn't count as playing
    // time. Until then a request for the time gives 0.
    std::scoped_lock handout{handout_mutex};
    clock.start_time = std::chrono::system_clock::now();
    return true;
}

bool AvPlayerSource::Stop() {
    std::scoped_lock lock{start_stop_mutex};
    if (!AnyWorkerRunning()) {
        LOG_WARNING(Lib_AvPlayer, "Could not stop playback: already stopped.");
        return false;
    }
    // The threads are gone before anything they use is rewound or cleared.
    workers[VideoDecoder].Join();
    workers[AudioDecoder].Join();
    workers[Demuxer].Join();
    if (streamer) {
        streamer->Reset();
    }
    // Taken only after the joins, and held while the data calls could otherwise be using the same
    // frames. Clearing returns all buffers to the game, so data pointers handed out earlier are no
    // longer valid after Stop.
    std::scoped_lock handout{handout_mutex};
    current_frames[Audio].reset();
    current_frames[Video].reset();
    for (Pipeline& pipeline : pipelines) {
        pipeline.packets.Clear();
        pipeline.frames.Clear();
        pipeline.buffers.Clear();
    }
    // Drops the start time too, so CurrentTime gives 0 until the next Start.
    clock = {};
    paused = false;
    end_reached = false;
    return true;
}

// Reads packets and sorts them by stream until the end, an error or a stop. At the end it flags
// end_reached, wakes the others, and waits for the decoders before it reports.
void AvPlayerSource::DemuxerThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Orvane:AvDemuxer");
    const std::optional<std::uint32_t> video = pipelines[Video].stream;
    const std::optional<std::uint32_t> audio = pipelines[Audio].stream;
    if (!video && !audio) {
        LOG_WARNING(Lib_AvPlayer, "Could not start DEMUXER thread. No streams enabled.");
        return;
    }
    LOG_INFO(Lib_AvPlayer, "Demuxer Thread started");
    while (!stop.stop_requested()) {
        // With both streams enabled, one full queue alone doesn't pause reading: the other decoder
        // may need a packet that lies further on in the file.
        if (pipelines[Video].packets.Size() >= MaxVideoPackets &&
            (!audio || pipelines[Audio].packets.Size() >= MaxAudioPackets)) {
            std::this_thread::sleep_for(DemuxerBackOff);
            continue;
        }
        AvPacketPtr packet{ff.av_packet_alloc(), AvPacketDeleter{&ff}};
        const int result = ffm.av_read_frame(format_context, packet.get());
        if (result == AVERROR_EOF) {
            // While looping, end_reached stays false, so the decoders keep waiting for packets.
            // Timestamps begin again near 0 after the seeks, which is what GetVideoData looks for
            // in a video-only file.
            if (!looping) {
                LOG_INFO(Lib_AvPlayer, "EOF reached in demuxer. Exiting.");
                break;
            }
            LOG_INFO(Lib_AvPlayer, "EOF reached in demuxer. Looping the source...");
            state.OnWarning(ORBIS_AVPLAYER_ERROR_WAR_FILE_NONINTERLEAVED);
            ffm.avio_seek(format_context->pb, 0, SEEK_SET);
            if (video) {
                SeekToStart(*video);
            }
            if (audio) {
                SeekToStart(*audio);
            }
            continue;
        }
        if (result < 0) {
            LOG_ERROR(Lib_AvPlayer, "Could not read AV frame: error = {}", result);
            state.OnError();
            return;
        }
        const auto stream = static_cast<std::uint32_t>(packet->stream_index);
        for (const Media media : {Video, Audio}) {
            Pipeline& pipeline = pipelines[media];
            // An unset stream compares unequal to any index. A packet that matches neither media
            // is freed when `packet` goes out of scope.
            if (pipeline.stream == stream) {
                // The push comes before the notify so that the woken decoder finds the packet. The
                // move leaves `packet` empty, hence the break.
                pipeline.packets.Push(std::move(packet));
                pipeline.packets_signal.Notify();
                break;
            }
        }
    }
    // Set after the last push; DecoderLoop relies on that order. Stop also leads here, and clears
    // the flag again once the threads are joined.
    end_reached = true;
    for (Pipeline& pipeline : pipelines) {
        pipeline.packets_signal.Notify();
        pipeline.frames_signal.Notify();
        pipeline.buffers_signal.Notify();
    }
    // The decoders leave once their queues are drained; the end of the file is reported after.
    workers_signal.Wait(stop, [this] { return returned[VideoDecoder] && returned[AudioDecoder]; });
    if (stop.stop_requested()) {
        return;
    }
    // Runs on the demuxer's own thread, which Stop waits to join. Decoded frames may still be
    // queued for the game at this point, so IsActive can stay true after the report.
    state.OnEOF();
    LOG_INFO(Lib_AvPlayer, "Demuxer Thread exited normally");
    LeaveNormally(Demuxer);
}

void AvPlayerSource::VideoDecoderThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Orvane:AvVideoDecoder");
    LOG_INFO(Lib_AvPlayer, "Video Decoder Thread started");
    DecoderLoop(stop, Video);
}

void AvPlayerSource::AudioDecoderThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Orvane:AvAudioDecoder");
    LOG_INFO(Lib_AvPlayer, "Audio Decoder Thread started");
    DecoderLoop(stop, Audio);
}

// Shared by both decoders: take a packet, send it to the codec, then collect every frame it
// yields. Errors are reported to the state and end the thread without LeaveNormally.
void AvPlayerSource::DecoderLoop(std::stop_token stop, Media media) {
    Pipeline& pipeline = pipelines[media];
    const DecoderLines& lines = DecoderLinesOf[media];
    while (!stop.stop_requested()) {
        // end_reached is read before the queue size. Since it is set after the last push, an empty
        // queue seen afterwards is final; read the other way round, a packet pushed between the
        // two reads could be missed.
        if (end_reached && pipeline.packets.Size() == 0) {
            // The decoder still holds the frames it reorders or delays: drain them.
            if (pipeline.codec != nullptr && pipeline.stream) {
                // A null packet tells the codec that no more input follows, so it releases the
                // frames it was holding. A decoder without a stream has no codec to drain and
                // skips this.
                ff.avcodec_send_packet(pipeline.codec, nullptr);
                if (ReceiveFrames(stop, media) == Received::Failed) {
                    return;
                }
            }
            break;
        }
        std::optional<AvPacketPtr> packet = pipeline.packets.Pop();
        if (!packet) {
            pipeline.packets_signal.Wait(
                stop, [&] { return pipeline.packets.Size() != 0 || end_reached; });
            continue;
        }
        const int sent = ff.avcodec_send_packet(pipeline.codec, packet->get());
        if (sent == AVERROR(EAGAIN)) {
            continue;
        }
        if (sent < 0) {
            state.OnError();
            LOG_ERROR(Lib_AvPlayer, fmt::runtime(lines.not_sent), ff.ErrorText(sent));
            return;
        }
        if (const Received received = ReceiveFrames(stop, media);
            received != Received::NextPacket) {
            return;
        }
    }
    // A stop also ends the loop above, and it must not be recorded as a normal exit.
    if (stop.stop_requested()) {
        return;
    }
    LOG_INFO(Lib_AvPlayer, lines.exited);
    LeaveNormally(media == Video ? VideoDecoder : AudioDecoder);
}

// Moves frames from the codec into game buffers until the codec wants more input. NextPacket asks
// for another packet, End means the codec is fully drained, and Failed means the error has already
// been reported to the state.
AvPlayerSource::Received AvPlayerSource::ReceiveFrames(std::stop_token stop, Media media) {
    Pipeline& pipeline = pipelines[media];
    const DecoderLines& lines = DecoderLinesOf[media];
    for (;;) {
        // A free buffer is secured before a frame is taken from the codec, so a decoded frame has
        // somewhere to go. This is also the brake on decoding: with all buffers queued or in the
        // game's hands, the thread sleeps until NextFrameLocked returns one.
        if (pipeline.buffers.Size() == 0) {
            pipeline.buffers_signal.Wait(stop, [&] { return pipeline.buffers.Size() != 0; });
            // Still empty after the wait means a stop was requested; the caller's loop test then
            // ends the thread.
            if (pipeline.buffers.Size() == 0) {
                return Received::NextPacket;
            }
        }
        AVFrame* frame = ff.av_frame_alloc();
        const int result = ff.avcodec_receive_frame(pipeline.codec, frame);
        if (result == AVERROR(EAGAIN)) {
            ff.av_frame_free(&frame);
            return Received::NextPacket;
        }
        if (result == AVERROR_EOF) {
            ff.av_frame_free(&frame);
            LOG_INFO(Lib_AvPlayer, lines.end);
            return Received::End;
        }
        if (result < 0) {
            ff.av_frame_free(&frame);
            state.OnError();
            LOG_ERROR(Lib_AvPlayer, fmt::runtime(lines.not_received), ff.ErrorText(result));
            return Received::Failed;
        }
        std::optional<GuestBuffer> buffer = pipeline.buffers.Pop();
        if (!buffer) {
            ff.av_frame_free(&frame);
            return Received::NextPacket;
        }
        // The buffer changes owner here but the frame doesn't: DeliverFrame copies out of it, so
        // it is freed right after, delivered or not.
        const bool delivered = DeliverFrame(media, frame, std::move(*buffer));
        ff.av_frame_free(&frame);
        if (!delivered) {
            return Received::Failed;
        }
    }
}

// Milliseconds from the first time value the frame has: best effort, then pts, then the packet's
// dts. In a time base of 1/90000, 180000 becomes 2000. A missing or negative time, or an unusable
// time base, gives 0.
std::uint64_t AvPlayerSource::FrameTimestamp(const AVFrame* frame, Media media) const {
    std::int64_t value = frame->best_effort_timestamp;
    if (value == AV_NOPTS_VALUE) {
        value = frame->pts;
    }
    if (value == AV_NOPTS_VALUE) {
        value = frame->pkt_dts;
    }
    const std::optional<std::uint32_t> stream = pipelines[media].stream;
    if (value == AV_NOPTS_VALUE || value < 0 || !stream) {
        return 0;
    }
    const AVRational time_base = format_context->streams[*stream]->time_base;
    if (time_base.den <= 0) {
        return 0;
    }
    const std::int64_t milliseconds = ff.av_rescale_q(value, time_base, AVRational{1, 1000});
    return milliseconds > 0 ? static_cast<std::uint64_t>(milliseconds) : 0;
}

AVFrame* AvPlayerSource::ConvertVideoFrame(const AVFrame* frame) {
    // `scaler` is handed over so that it can be kept from one frame to the next; the destructor
    // frees it.
    return Videodec::ConvertFrameToNV12(ffm, scaler, frame, Common::Log::Class::Lib_AvPlayer);
}

AVFrame* AvPlayerSource::ConvertAudioFrame(const AVFrame* frame) {
    AVFrame* converted = ff.av_frame_alloc();
    // DeliverFrame reads the timestamp from the converted frame, so the times are carried over by
    // hand. A negative dts, including FFmpeg's marker for no value, becomes 0.
    converted->best_effort_timestamp = frame->best_effort_timestamp;
    converted->pts = frame->pts;
    converted->pkt_dts = frame->pkt_dts < 0 ? 0 : frame->pkt_dts;
    converted->format = AV_SAMPLE_FMT_S16;
    converted->sample_rate = frame->sample_rate;
    int result = ff.av_channel_layout_copy(&converted->ch_layout, &frame->ch_layout);
    // Made from the first frame that needs it and kept for the later ones. Only the sample format
    // changes; rate and channel layout are the same on both sides. A half-made resampler is freed,
    // which also nulls the pointer, so a broken one can't be reused.
    if (result >= 0 && resampler == nullptr) {
        AVChannelLayout* const layout = const_cast<AVChannelLayout*>(&frame->ch_layout);
        result = ff.swr_alloc_set_opts2(&resampler, layout, AV_SAMPLE_FMT_S16, frame->sample_rate,
                                        layout, static_cast<AVSampleFormat>(frame->format),
                                        frame->sample_rate, 0, nullptr);
        if (result >= 0) {
            result = ff.swr_init(resampler);
        }
        if (result < 0) {
            ff.swr_free(&resampler);
        }
    }
    if (result >= 0) {
        result = ff.swr_convert_frame(resampler, converted, frame);
    }
    if (result < 0) {
        LOG_ERROR(Lib_AvPlayer, "Could not convert to S16: {}", ff.ErrorText(result));
        ff.av_frame_free(&converted);
        return nullptr;
    }
    return converted;
}

// Copies one decoded frame into a game buffer, fills in its info and queues it. It takes over the
// buffer, but `frame` stays the caller's. False means the conversion failed; a dropped picture
// still returns true so that decoding goes on.
bool AvPlayerSource::DeliverFrame(Media media, AVFrame* frame, GuestBuffer buffer) {
    Pipeline& pipeline = pipelines[media];
    AVFrame* converted = nullptr;
    // NV12 pictures and interleaved 16-bit sound can be copied as they are; other formats are
    // converted first.
    const bool direct =
        media == Video ? frame->format == AV_PIX_FMT_NV12 : frame->format == AV_SAMPLE_FMT_S16;
    if (!direct) {
        converted = media == Video ? ConvertVideoFrame(frame) : ConvertAudioFrame(frame);
        if (converted == nullptr) {
            // The buffer goes back to the game with its owner.
            state.OnError();
            return false;
        }
    }
    const AVFrame* const source = converted != nullptr ? converted : frame;
    DecodedFrame decoded{std::move(buffer), {}};
    OrbisAvPlayerFrameInfoEx& info = decoded.info;
    // Read from decoded.buffer, as the parameter `buffer` was emptied by the move above.
    info.data = decoded.buffer.Data();
    info.timestamp = FrameTimestamp(source, media);
    bool keep = true;
    if (media == Video) {
        const auto width = static_cast<std::uint32_t>(source->width);
        const auto height = static_cast<std::uint32_t>(source->height);
        const auto layout = Videodec::NV12LayoutOf(source->width, source->height);
        if (!layout ||
            !Videodec::CopyFrameToNV12(decoded.buffer.Data(), decoded.buffer.Size(), source)) {
            // A picture larger than the stream said at the start has no room in the buffers.
            LOG_ERROR(Lib_AvPlayer, "Dropped a {}x{} picture: its buffer holds {} bytes", width,
                      height, decoded.buffer.Size());
            keep = false;
        } else {
            auto& video = info.details.video;
            const std::uint32_t aligned_height = AlignUp(height, 16);
            video.width = AlignUp(width, 16);
            video.height = aligned_height;
            video.aspect_ratio = source->sample_aspect_ratio.den != 0
                                     ? static_cast<float>(source->sample_aspect_ratio.num) /
                                           static_cast<float>(source->sample_aspect_ratio.den)
                                     : 0.0f;
            video.crop_left_offset = static_cast<std::uint32_t>(source->crop_left);
            // The padding counts as cropped, so that the game shows only the real picture. A
            // height of 1080 is reported as 1088, which adds 8 to the bottom crop; on the right,
            // the gap between width and pitch is added.
            video.crop_right_offset =
                static_cast<std::uint32_t>(source->crop_right) + (layout->pitch - width);
            video.crop_top_offset = static_cast<std::uint32_t>(source->crop_top);
            video.crop_bottom_offset =
                static_cast<std::uint32_t>(source->crop_bottom) + (aligned_height - height);
            video.pitch = layout->pitch;
            video.luma_bit_depth = 8;
            video.chroma_bit_depth = 8;
        }
    } else {
        const auto channels = static_cast<std::uint32_t>(source->ch_layout.nb_channels);
        const auto samples = static_cast<std::uint32_t>(source->nb_samples);
        const std::uint32_t bytes = AudioFrameBytes(channels, samples, decoded.buffer.Size());
        // The full size is worked out in 64 bits so that a large product can't wrap and hide a
        // cut.
        if (bytes < std::uint64_t{channels} * samples * 2) {
            LOG_WARNING(Lib_AvPlayer, "Audio frame of {} samples in {} channels cut to {} bytes",
                        samples, channels, bytes);
        }
        // Interleaved samples of all channels lie together in the first plane, so one copy is
        // enough.
        std::memcpy(decoded.buffer.Data(), source->data[0], bytes);
        auto& audio = info.details.audio;
        audio.channel_count = static_cast<std::uint16_t>(channels);
        audio.sample_rate = static_cast<std::uint32_t>(source->sample_rate);
        audio.size = bytes;
    }
    // `source` may point to this frame, so it is freed only after the last read from it. When no
    // conversion was needed the pointer is null and the call does nothing.
    ff.av_frame_free(&converted);
    if (!keep) {
        // No notify is needed: the only thread that waits for this pool is the decoder running
        // this code.
        pipeline.buffers.Push(std::move(decoded.buffer));
        return true;
    }
    pipeline.frames.Push(std::move(decoded));
    pipeline.frames_signal.Notify();
    return true;
}

// Takes no lock itself, so the data calls can use it while they hold handout_mutex. Before the end
// is reached the answer is yes, even with empty queues.
bool AvPlayerSource::IsActiveUnlocked() {
    if (!end_reached) {
        return true;
    }
    // A decoder still at work after the end holds frames that are yet to come out of it.
    const bool decoding = !returned[VideoDecoder] || !returned[AudioDecoder];
    return decoding || pipelines[Audio].packets.Size() != 0 ||
           pipelines[Video].packets.Size() != 0 || pipelines[Video].frames.Size() != 0 ||
           pipelines[Audio].frames.Size() != 0;
}

bool AvPlayerSource::IsActive() {
    return IsActiveUnlocked();
}

void AvPlayerSource::Pause() {
    std::scoped_lock lock{handout_mutex};
    // While paused, CurrentTimeLocked uses this moment as the present, so the time stands still.
    clock.pause_time = std::chrono::system_clock::now();
    paused = true;
}

void AvPlayerSource::Resume() {
    std::scoped_lock lock{handout_mutex};
    // Pauses add up. Paused at 3000 ms and resumed at 5000, the sum is 2000, so at 6000 the
    // elapsed time is 4000.
    clock.pause_duration += std::chrono::system_clock::now() - clock.pause_time;
    paused = false;
}

std::int64_t AvPlayerSource::ElapsedSinceStart(std::chrono::system_clock::time_point now) const {
    if (!clock.start_time) {
        return 0;
    }
    return std::max<std::int64_t>(0,
                                  ToMilliseconds(now - *clock.start_time - clock.pause_duration));
}

// Playing time in milliseconds; the caller holds handout_mutex. Sound leads when an audio stream
// is enabled, and otherwise the wall clock less the pauses does. Once everything has been decoded
// and handed out, it gives the movie's duration.
std::uint64_t AvPlayerSource::CurrentTimeLocked() {
    if (!clock.start_time) {
        return 0;
    }
    if (!IsActiveUnlocked()) {
        return end_reached ? duration : 0;
    }
    const auto now = paused ? clock.pause_time : std::chrono::system_clock::now();
    if (pipelines[Audio].stream) {
        const std::chrono::nanoseconds since =
            clock.audio_handout_time ? now - *clock.audio_handout_time : std::chrono::nanoseconds{};
        // The last sound's timestamp plus the time since it was handed out, less pauses since
        // then. Sound stamped 4000 and taken 30 ms ago gives 4030, or 4020 if 10 ms of that were
        // paused. Before the first sound is taken the result is 0, as a negative sum is raised to
        // 0.
        const std::int64_t time = ToMilliseconds(since - clock.pause_duration) +
                                  static_cast<std::int64_t>(clock.last_audio_ts.value_or(0));
        return time > 0 ? static_cast<std::uint64_t>(time) : 0;
    }
    const auto elapsed = static_cast<std::uint64_t>(ElapsedSinceStart(now));
    return duration != 0 ? std::min(elapsed, duration) : elapsed;
}

std::uint64_t AvPlayerSource::CurrentTime() {
    std::scoped_lock lock{handout_mutex};
    return CurrentTimeLocked();
}

// Taking a new frame ends the game's right to the previous one: its buffer goes back to the pool
// and the decoder may overwrite it. Callers hold handout_mutex and first check that a frame is
// queued, so the old one isn't given up for nothing.
std::optional<DecodedFrame> AvPlayerSource::NextFrameLocked(Media media) {
    Pipeline& pipeline = pipelines[media];
    if (current_frames[media]) {
        pipeline.buffers.Push(std::move(current_frames[media]->buffer));
        current_frames[media].reset();
        pipeline.buffers_signal.Notify();
    }
    return pipeline.frames.Pop();
}

// Hands out the front picture once it is due, and otherwise returns false with the clock and queue
// unchanged so that the game can ask again. A picture is due when its timestamp plus the offset
// for completed loops has been reached.
bool AvPlayerSource::GetVideoData(OrbisAvPlayerFrameInfoEx& info) {
    std::scoped_lock lock{handout_mutex};
    Pipeline& pipeline = pipelines[Video];
    if (!IsActiveUnlocked() || paused || pipeline.frames.Size() == 0) {
        return false;
    }
    std::uint64_t clock_now = CurrentTimeLocked();
    std::uint64_t front = 0;
    // Only looks at the front frame; it must stay queued in case it is still too early.
    if (!pipeline.frames.Front([&](const DecodedFrame& frame) { front = frame.info.timestamp; })) {
        return false;
    }
    std::uint64_t offset = clock.video_offset;
    bool looped = false;
    if (!pipelines[Audio].stream && duration != 0) {
        // A video-only file: a frame far before the last one means the file started over.
        looped = front + duration / 2 < clock.last_video_ts;
        const std::uint64_t base = clock.video_offset + (looped ? duration : 0);
        // CurrentTimeLocked caps its result at the duration, so later rounds need the uncapped
        // time. The base grows by one duration a round, which makes the picture at 0 due at 10000
        // in the second round.
        clock_now = static_cast<std::uint64_t>(ElapsedSinceStart(std::chrono::system_clock::now()));
        offset = base;
        // If a looping movie falls more than 100 ms behind, the offset moves so that the front
        // picture is due now. With the clock at 10500, a front of 200 and a base of 10000, the
        // offset becomes 10300, and a picture at 240 is then due at 10540 instead of being rushed
        // out.
        if (looping && clock_now > front + base + LatenessForCatchUp) {
            offset = clock_now - front;
        }
    }
    // Only sync mode 0 holds pictures back; in other modes the front one goes out at once. With
    // the clock at 4030 and no offset, a picture at 4000 passes and one at 4040 waits.
    if (state.GetSyncMode() == 0 && front + offset > clock_now) {
        return false;
    }
    std::optional<DecodedFrame> frame = NextFrameLocked(Video);
    if (!frame) {
        return false;
    }
    info = frame->info;
    // A new round has to reset this to the small timestamp, or the next picture would look like
    // yet another round. Within a round it only grows.
    if (looped || frame->info.timestamp > clock.last_video_ts) {
        clock.last_video_ts = frame->info.timestamp;
    }
    // Stored only together with a handed-out picture. If it were stored on a refused call,
    // repeated polling would add the duration again and again for the same round.
    clock.video_offset = offset;
    // Keeps the buffer owned while the game reads from info.data, until the next picture is taken
    // or playback stops.
    current_frames[Video] = std::move(frame);
    return true;
}

// Takes the picture through the extended call, with the same timing, and copies the fields the
// smaller record shares with it. On false, `info` is left untouched.
bool AvPlayerSource::GetVideoData(OrbisAvPlayerFrameInfo& info) {
    OrbisAvPlayerFrameInfoEx ex{};
    if (!GetVideoData(ex)) {
        return false;
    }
    info = {};
    info.data = ex.data;
    info.timestamp = ex.timestamp;
    info.details.video.width = ex.details.video.width;
    info.details.video.height = ex.details.video.height;
    info.details.video.aspect_ratio = ex.details.video.aspect_ratio;
    return true;
}

// Sound isn't held back by time: the game takes it as fast as it plays it, and each handout sets
// the clock that pictures are timed against.
bool AvPlayerSource::GetAudioData(OrbisAvPlayerFrameInfo& info) {
    std::scoped_lock lock{handout_mutex};
    Pipeline& pipeline = pipelines[Audio];
    if (!IsActiveUnlocked() || paused || pipeline.frames.Size() == 0) {
        return false;
    }
    std::optional<DecodedFrame> frame = NextFrameLocked(Audio);
    if (!frame) {
        return false;
    }
    clock.last_audio_ts = frame->info.timestamp;
    clock.audio_handout_time = std::chrono::system_clock::now();
    // Earlier pauses lie before the new handout time and must not be subtracted from it. Pictures
    // timed from the start of playback don't lose anything by this, as that path is used only
    // without an audio stream.
    clock.pause_duration = {};
    info = {};
    info.data = frame->info.data;
    info.timestamp = frame->info.timestamp;
    info.details.audio.channel_count = frame->info.details.audio.channel_count;
    info.details.audio.sample_rate = frame->info.details.audio.sample_rate;
    info.details.audio.size = frame->info.details.audio.size;
    current_frames[Audio] = std::move(frame);
    return true;
}

} // namespace Libraries::AvPlayer
