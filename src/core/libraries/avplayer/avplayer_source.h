// One opened movie of a player: its playable streams, the start and stop of playback, the
// demuxer and decoder threads that fill game buffers with NV12 pictures and 16-bit PCM, and the
// hand-out of those frames to the game with the playback clock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/libraries/avplayer/avplayer_common.h"
#include "core/libraries/avplayer/avplayer_streamer.h"
#include "core/libraries/kernel/kernel_thread.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace Ffmpeg {
struct Codecs;
struct Media;
} // namespace Ffmpeg

namespace Libraries::AvPlayer {

// How a source reports to its player state, from its worker threads.
class AvPlayerStateCallback {
public:
    virtual ~AvPlayerStateCallback() = default;
    virtual std::uint32_t GetSyncMode() = 0;
    virtual void OnWarning(std::uint32_t code) = 0;
    virtual void OnError() = 0;
    virtual void OnEOF() = 0;
};

// One block of game memory with one owner at a time; released through the game's matching
// deallocator.
class GuestBuffer {
public:
    enum class Kind : std::uint8_t {
        Plain = 0,
        Texture = 1,
    };

    GuestBuffer() = default;
    // Holds no memory when the game's allocator gave none.
    GuestBuffer(const OrbisAvPlayerMemAllocator& allocator, std::uint32_t alignment,
                std::uint32_t size, Kind kind);
    GuestBuffer(GuestBuffer&& other) noexcept;
    GuestBuffer& operator=(GuestBuffer&& other) noexcept;
    GuestBuffer(const GuestBuffer&) = delete;
    GuestBuffer& operator=(const GuestBuffer&) = delete;
    ~GuestBuffer();

    std::uint8_t* Data() const {
        return data;
    }
    std::uint64_t Size() const {
        return size;
    }
    explicit operator bool() const {
        return data != nullptr;
    }

private:
    void Release();

    const OrbisAvPlayerMemAllocator* allocator = nullptr;
    std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    Kind kind = Kind::Plain;
};

struct DecodedFrame {
    GuestBuffer buffer;
    OrbisAvPlayerFrameInfoEx info{};
};

struct AvPacketDeleter {
    const Ffmpeg::Codecs* ff = nullptr;
    void operator()(AVPacket* packet) const;
};
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketDeleter>;

// The bytes a decoded 16-bit frame takes in a buffer of `buffer_size` bytes: whole sample
// frames only, never more than the buffer holds.
std::uint32_t AudioFrameBytes(std::uint32_t channels, std::uint32_t samples,
                              std::uint64_t buffer_size);

class AvPlayerSource {
public:
    // `ffm` is FFmpeg, loaded by the caller.
    AvPlayerSource(AvPlayerStateCallback& state, const Ffmpeg::Media& ffm);
    ~AvPlayerSource();
    AvPlayerSource(const AvPlayerSource&) = delete;
    AvPlayerSource& operator=(const AvPlayerSource&) = delete;

    // Opens the movie through the game's file callbacks, the guest file system or a host path.
    bool Init(const OrbisAvPlayerInitData& init_data, std::string_view path);
    bool ProbeStreams();
    std::uint32_t GetStreamCount();
    bool GetStreamInfo(std::uint32_t index, OrbisAvPlayerStreamInfo& info);
    bool EnableStream(std::uint32_t index);
    void SetLooping(bool looping);
    bool HasVideoPackets(std::uint32_t count);
    bool Start();
    bool Stop();
    void Pause();
    void Resume();
    bool IsActive();
    std::uint64_t CurrentTime();
    bool GetVideoData(OrbisAvPlayerFrameInfoEx& info);
    bool GetVideoData(OrbisAvPlayerFrameInfo& info);
    bool GetAudioData(OrbisAvPlayerFrameInfo& info);

private:
    enum Media : std::size_t {
        Video = 0,
        Audio = 1,
    };
    enum Worker : std::size_t {
        Demuxer = 0,
        VideoDecoder = 1,
        AudioDecoder = 2,
    };
    enum class Received {
        NextPacket,
        End,
        Failed,
    };

    // What a decoder thread works on.
    struct Pipeline {
        AvPlayerFifo<AvPacketPtr> packets;
        AvPlayerFifo<GuestBuffer> buffers;
        AvPlayerFifo<DecodedFrame> frames;
        AvPlayerSignal packets_signal;
        AvPlayerSignal frames_signal;
        AvPlayerSignal buffers_signal;
        std::optional<std::uint32_t> stream;
        AVCodecContext* codec = nullptr;
    };

    struct Clock {
        std::optional<std::chrono::system_clock::time_point> start_time;
        std::chrono::system_clock::time_point pause_time{};
        std::chrono::nanoseconds pause_duration{};
        std::optional<std::uint64_t> last_audio_ts;
        std::optional<std::chrono::system_clock::time_point> audio_handout_time;
        std::uint64_t last_video_ts = 0;
        std::uint64_t video_offset = 0;
    };

    bool OpenCodec(Media media);
    bool FillPools(std::uint32_t video_buffers, std::uint32_t audio_buffers);
    void RunWorker(Worker worker, void (AvPlayerSource::*body)(std::stop_token));
    // The worker has left by a natural end (its handle would be gone).
    void LeaveNormally(Worker worker);
    bool AnyWorkerRunning() const;

    void DemuxerThread(std::stop_token stop);
    void VideoDecoderThread(std::stop_token stop);
    void AudioDecoderThread(std::stop_token stop);
    void DecoderLoop(std::stop_token stop, Media media);
    Received ReceiveFrames(std::stop_token stop, Media media);
    bool DeliverFrame(Media media, AVFrame* frame, GuestBuffer buffer);
    AVFrame* ConvertVideoFrame(const AVFrame* frame);
    AVFrame* ConvertAudioFrame(const AVFrame* frame);
    std::uint64_t FrameTimestamp(const AVFrame* frame, Media media) const;
    OrbisAvPlayerStreamInfo CreateStreamInfo(std::uint32_t media_index);
    std::uint64_t StreamDuration(std::uint32_t media_index) const;
    void SeekToStart(std::uint32_t media_index);

    bool IsActiveUnlocked();
    // The frame the game held goes back to its pool's buffers; gives the next decoded one, if
    // any. Under handout_mutex.
    std::optional<DecodedFrame> NextFrameLocked(Media media);
    std::uint64_t CurrentTimeLocked();
    std::int64_t ElapsedSinceStart(std::chrono::system_clock::time_point now) const;

    AvPlayerStateCallback& state;
    const Ffmpeg::Media& ffm;
    const Ffmpeg::Codecs& ff;
    struct StreamEntry {
        std::uint32_t media_index;
        OrbisAvPlayerStreamInfo info;
    };
    std::vector<StreamEntry> streams;
    std::uint64_t duration = 0;
    OrbisAvPlayerMemAllocator memory_replacement{};
    std::uint32_t num_output_video_framebuffers = 2;
    std::atomic<bool> looping = false;
    std::atomic<bool> paused = false;
    std::atomic<bool> end_reached = false;
    std::unique_ptr<IDataStreamer> streamer;
    std::array<Pipeline, 2> pipelines;

    // Guards the frames the game holds and the clock: hand-outs, pause, resume and the end of
    // a stop take it, so that every reader sees whole values.
    std::mutex handout_mutex;
    std::array<std::optional<DecodedFrame>, 2> current_frames;
    Clock clock;

    std::mutex start_stop_mutex;
    std::array<Libraries::Kernel::Thread, 3> workers;
    std::array<std::atomic<bool>, 3> left_normally{};
    std::array<std::atomic<bool>, 3> returned{};
    AvPlayerSignal workers_signal;

    AVFormatContext* format_context = nullptr;
    SwrContext* resampler = nullptr;
    SwsContext* scaler = nullptr;
};

} // namespace Libraries::AvPlayer
