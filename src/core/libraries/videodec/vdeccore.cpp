/*
 * Decodes H.264 and HEVC access units through FFmpeg, with one worker thread per decoder. Input,
 * reset and flush calls queue commands; the worker carries them out in order and appends decoded
 * frames to `pictures`, from which the output call takes the oldest, converts it to NV12 and
 * copies it into guest or fallback memory. The decoder's mutex guards the queues, `busy`, the
 * slots and the latest stamps, while the codec calls themselves run outside it. `work` wakes the
 * worker and `done` wakes callers waiting for it. A game creates a decoder, may map memory for its
 * slots, then feeds input, syncs and takes output until it deletes the handle.
 */
#include "core/libraries/videodec/vdeccore.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/ffmpeg/ffmpeg.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::VdecCore {

namespace {

constexpr const char* LibraryName = "libSceVdecCore";
// Slots of all blocks of one decoder together; a block claiming more memory gets no more.
constexpr std::size_t MaxSlots = 1024;

// The handles the exports accept: creation adds one and deletion removes it.
Videodec::HandleRegistry<VdecCoreDecoder> decoders;

// A handle arrives from the game as a raw pointer, so it is looked up here before its mutex or
// queues are touched.
bool Known(const VdecCoreDecoder* decoder) {
    return decoders.Contains(decoder);
}

using Core::GuestMayRead;

// A width of zero in the config stands for 1920, just as a height of zero stands for 1080.
std::uint32_t Width(const OrbisVdecCoreDecoderConfig& config) {
    return config.width == 0 ? 1920 : config.width;
}
std::uint32_t Height(const OrbisVdecCoreDecoderConfig& config) {
    return config.height == 0 ? 1080 : config.height;
}
// Zero and negative alignments become 256, which also keeps the remainder in FrameBufferSize from
// dividing by zero.
std::uint32_t HorizontalAlignment(const OrbisVdecCoreDecoderConfig& config) {
    return config.horizontalAlignment <= 0 ? 256
                                           : static_cast<std::uint32_t>(config.horizontalAlignment);
}

// In 32 bits, as the console computes it.
std::uint32_t FrameBufferSize(const OrbisVdecCoreDecoderConfig& config) {
    // With 1920x1080 and alignment 256, the width grows by 128 to 2048 and the height to 1088. The
    // two NV12 planes then take 0x330000 bytes, the extra page makes 0x331000, and rounding up to
    // 64 KiB gives 0x340000.
    const std::uint32_t alignment = HorizontalAlignment(config);
    std::uint32_t width = Width(config);
    if (width % alignment != 0) {
        width += alignment - width % alignment;
    }
    const std::uint32_t height = Videodec::AlignUp(Height(config), 16);
    const std::uint32_t size = height * width * 3 / 2 + 0x1000;
    return (size + 0xFFFF) & ~0xFFFFu;
}

// Frees each frame and empties the queue. The worker calls this under the mutex; the destructor
// needs no lock because the worker has already been joined.
void FreeFrames(const Ffmpeg::Codecs& ff, std::deque<AVFrame*>& frames) {
    for (AVFrame*& frame : frames) {
        ff.av_frame_free(&frame);
    }
    frames.clear();
}

} // namespace

// The worker uses the codec and both queues, so it is stopped and joined before anything is
// released. A command already in progress is finished first.
VdecCoreDecoder::~VdecCoreDecoder() {
    worker.request_stop();
    work.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
    const Ffmpeg::Codecs& ff = *codec->Ff().codecs;
    // Commands the worker never reached still own their packets. Resets and flushes carry a null
    // packet, which av_packet_free ignores.
    for (Command& command : commands) {
        ff.av_packet_free(&command.packet);
    }
    commands.clear();
    FreeFrames(ff, pictures);
}

// Moves every frame the codec can give now into `pictures`, which then owns them. The worker calls
// it without holding the mutex: the lock is taken only for each append, so callers are not held up
// while a frame is decoded.
void DrainDecodedFrames(VdecCoreDecoder* decoder) {
    const Ffmpeg::Codecs& ff = *decoder->codec->Ff().codecs;
    for (;;) {
        AVFrame* frame = ff.av_frame_alloc();
        if (frame == nullptr) {
            return;
        }
        const int result = decoder->codec->Receive(frame);
        if (result < 0) {
            // EAGAIN means the codec wants more input and EOF that it is fully drained. Both are
            // the normal end of this loop, so only other errors are logged.
            if (result != AVERROR_EOF && result != AVERROR(EAGAIN)) {
                LOG_WARNING(Lib_Videodec, "VdecCore: avcodec_receive_frame ret={}", result);
            }
            ff.av_frame_free(&frame);
            return;
        }
        std::scoped_lock lock{decoder->mutex};
        decoder->pictures.push_back(frame);
        LOG_DEBUG(Lib_Videodec, "VdecCore: frame decoded, queue_size={}, frame={}x{}, pts={}",
                  decoder->pictures.size(), frame->width, frame->height, frame->pts);
    }
}

// Runs on the decoder's own thread and carries out one command at a time, in the order queued.
// Being the only place that sends to, drains or flushes the codec, it needs no lock around those
// calls.
void DecoderWorkerLoop(std::stop_token stop, VdecCoreDecoder* decoder) {
    const Ffmpeg::Codecs& ff = *decoder->codec->Ff().codecs;
    Videodec::StampedDecoder& codec = *decoder->codec;
    while (!stop.stop_requested()) {
        VdecCoreDecoder::Command command;
        {
            std::unique_lock lock{decoder->mutex};
            // The wait gives false only when a stop was requested and the queue is empty. If
            // commands remain at a stop, at most one more is run and the destructor frees the
            // rest.
            if (!decoder->work.wait(lock, stop, [&] { return !decoder->commands.empty(); })) {
                return;
            }
            command = std::move(decoder->commands.front());
            decoder->commands.pop_front();
            // Set under the same lock as the pop, so a waiter cannot see an empty queue and an
            // idle worker while this command is still in hand.
            decoder->busy = true;
        }
        switch (command.kind) {
        case VdecCoreDecoder::Kind::Decode:
            if (command.packet != nullptr) {
                int result = codec.Send(command.packet, command.stamps);
                // EOF on sending means the codec was drained and takes no input until it is
                // flushed, so it is flushed and the same packet is sent again.
                if (result == AVERROR_EOF) {
                    codec.Flush();
                    result = codec.Send(command.packet, command.stamps);
                }
                // EAGAIN means finished frames are blocking the input side. Taking them out makes
                // room, and the packet is then sent once more.
                if (result == AVERROR(EAGAIN)) {
                    DrainDecodedFrames(decoder);
                    result = codec.Send(command.packet, command.stamps);
                }
                // The command owns the packet, so it is freed here whether or not the codec
                // accepted it.
                ff.av_packet_free(&command.packet);
                if (result < 0 && result != AVERROR(EAGAIN)) {
                    LOG_WARNING(Lib_Videodec, "VdecCore: avcodec_send_packet warning: {}", result);
                }
                DrainDecodedFrames(decoder);
            }
            break;
        case VdecCoreDecoder::Kind::Reset: {
            // The codec drops the frames it holds, then the pictures not yet taken are freed and
            // the slot count restarts, so the next picture placed in a slot goes to the first one.
            // The braces of this case release the lock before the one after the switch is taken.
            codec.Flush();
            std::scoped_lock lock{decoder->mutex};
            FreeFrames(ff, decoder->pictures);
            decoder->slot_counter = 0;
            command.done->store(true);
            break;
        }
        case VdecCoreDecoder::Kind::Flush:
            // The end marker makes the codec hand out frames it was holding back for reordering.
            // They join `pictures`, and the flush afterwards lets the codec accept input again.
            // Unlike a reset, this keeps the pictures.
            codec.SendEnd();
            DrainDecodedFrames(decoder);
            codec.Flush();
            command.done->store(true);
            break;
        }
        // The waiters test their conditions under this mutex, so taking it before notifying means
        // a waiter either sees the new state or is already asleep and gets woken. `busy` stays
        // true while more commands are queued.
        std::scoped_lock lock{decoder->mutex};
        decoder->busy = !decoder->commands.empty();
        decoder->done.notify_all();
    }
}

// The sizes are fixed: from the config only the codec type is checked, and nothing in it changes
// the answer.
std::int32_t sceVdecCoreQueryInstanceSize(const OrbisVdecCoreDecoderConfig* config,
                                          std::uint64_t* out1, std::uint64_t* out2,
                                          std::uint64_t* out3) {
    LOG_DEBUG(Lib_Videodec, "sceVdecCoreQueryInstanceSize called");
    if (!GuestMayRead(config, sizeof(*config))) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    if (config->codecType > 4) {
        return ORBIS_VDEC_CORE_ERROR_CODEC_TYPE;
    }
    // Each result is optional: a null or unwritable pointer is skipped without an error.
    const auto put = [](std::uint64_t* at, std::uint64_t value) {
        if (at != nullptr && Core::GuestCanWrite(at, sizeof(*at))) {
            *at = value;
        }
    };
    put(out1, 0x40000);
    put(out2, 0x10000);
    put(out3, 0);
    return 0;
}

std::int32_t sceVdecCoreQueryFrameBufferInfo(const OrbisVdecCoreDecoderConfig* config,
                                             OrbisVdecCoreFrameBufferInfo* info) {
    if (!GuestMayRead(config, sizeof(*config)) || info == nullptr ||
        !Core::GuestCanWrite(info, sizeof(*info))) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    if (config->codecType > 4) {
        return ORBIS_VDEC_CORE_ERROR_CODEC_TYPE;
    }
    // Here -1 and 0 both leave the count open and 16 is the largest accepted value; anything
    // outside -1 to 16 is refused.
    if (config->dpbSize < -1 || config->dpbSize > 16) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    info->alignment = 256;
    // One buffer more than the decoded picture buffer holds: a size of 4 gives 5, while 0 or -1
    // assumes the full 16 and gives 17.
    info->minimumCount = config->dpbSize > 0 ? static_cast<std::uint32_t>(config->dpbSize) + 1 : 17;
    info->horizontalAlignment = HorizontalAlignment(*config);
    info->frameBufferSize = FrameBufferSize(*config);
    info->width = Width(*config);
    info->height = Height(*config);
    LOG_INFO(Lib_Videodec,
             "sceVdecCoreQueryFrameBufferInfo: fb_size={:#x}, align={}, min_count={}, "
             "horiz_align={}, w={}, h={}",
             info->frameBufferSize, info->alignment, info->minimumCount, info->horizontalAlignment,
             info->width, info->height);
    return 0;
}

// Builds the decoder completely, starts its worker and only then publishes the handle. The two
// unnamed memory arguments are ignored, since the decoder lives in host memory.
std::int32_t sceVdecCoreCreateDecoder(const OrbisVdecCoreDecoderConfig* config, const void*,
                                      const void*, VdecCoreDecoder** out) {
    LOG_INFO(Lib_Videodec, "sceVdecCoreCreateDecoder called");
    if (!GuestMayRead(config, sizeof(*config)) || out == nullptr ||
        !Core::GuestCanWrite(out, sizeof(*out))) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    if (config->decoderType >= 9) {
        LOG_ERROR(Lib_Videodec, "VdecCore: invalid decoder_type={}", config->decoderType);
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    if (config->codecType > 4) {
        LOG_ERROR(Lib_Videodec, "VdecCore: unsupported codec_type={}", config->codecType);
        return ORBIS_VDEC_CORE_ERROR_CODEC_TYPE;
    }
    auto decoder = std::make_unique<VdecCoreDecoder>();
    decoder->codec_type = config->codecType;
    decoder->width = Width(*config);
    decoder->height = Height(*config);
    // Creation does not refuse a size outside 1 to 16 as the frame buffer query may; it uses 16
    // instead.
    decoder->dpb_size = config->dpbSize >= 1 && config->dpbSize <= 16 ? config->dpbSize : 16;
    LOG_INFO(Lib_Videodec,
             "VdecCore: config decoder_type={}, codec_type={}, width={}, height={}, dpb={}",
             config->decoderType, config->codecType, decoder->width, decoder->height,
             decoder->dpb_size);
    // Type 4 selects HEVC and types 0 to 3 all select H.264. The numbers 173 and 27 logged below
    // are FFmpeg's ids for the two codecs.
    const bool hevc = config->codecType == 4;
    LOG_INFO(Lib_Videodec, "VdecCore: creating decoder codec_type={}, ffmpeg_codec_id={}",
             config->codecType, hevc ? 173 : 27);
    int opened = 0;
    decoder->codec = Videodec::StampedDecoder::Create(Common::Log::Class::Lib_Videodec, hevc,
                                                      static_cast<int>(decoder->width),
                                                      static_cast<int>(decoder->height), opened);
    ASSERT_MSG(decoder->codec != nullptr, "VdecCore: FFmpeg gives no {} decoder",
               hevc ? "HEVC" : "H.264");
    if (opened < 0) {
        LOG_ERROR(Lib_Videodec, "VdecCore: avcodec_open2 failed: {}", opened);
    }
    decoder->frame_buffer_size = FrameBufferSize(*config);
    // The worker keeps a plain pointer, which stays valid when ownership moves into the registry
    // because the object itself does not move. It starts last because its loop uses the codec at
    // once.
    VdecCoreDecoder* const raw = decoder.get();
    decoder->worker = std::jthread([raw](std::stop_token stop) { DecoderWorkerLoop(stop, raw); });
    *out = decoders.Adopt(std::move(decoder));
    return 0;
}

std::int32_t sceVdecCoreDeleteDecoder(VdecCoreDecoder* decoder) {
    LOG_INFO(Lib_Videodec, "sceVdecCoreDeleteDecoder called");
    // Only a call that gets the handle out of the registry goes on to delete it. The destructor
    // then joins the worker, so this call can wait for a command in progress.
    if (!decoders.Remove(decoder)) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    delete decoder;
    return 0;
}

namespace {

// Queues a reset or flush and waits until the worker has carried it out.
void RunCommand(VdecCoreDecoder* decoder, VdecCoreDecoder::Kind kind) {
    // The flag is shared because the worker's command may still hold it after this call has seen
    // it set and returned.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::unique_lock lock{decoder->mutex};
    // The command goes behind the inputs already queued, so those are decoded before the reset or
    // flush takes effect.
    decoder->commands.push_back({kind, nullptr, {-1, -1, 0}, finished});
    decoder->work.notify_one();
    decoder->done.wait(lock, [&] { return finished->load(); });
}

} // namespace

// Blocks until done. Pictures decoded but not yet taken are lost, while mapped blocks and their
// slots stay.
std::int32_t sceVdecCoreResetDecoder(VdecCoreDecoder* decoder) {
    LOG_INFO(Lib_Videodec, "sceVdecCoreResetDecoder called");
    if (!Known(decoder)) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    RunCommand(decoder, VdecCoreDecoder::Kind::Reset);
    return 0;
}

// The count covers all pictures waiting to be taken, including those decoded before the flush.
std::int32_t sceVdecCoreFlushDecodeOutput(VdecCoreDecoder* decoder, std::uint32_t* count) {
    LOG_INFO(Lib_Videodec, "sceVdecCoreFlushDecodeOutput called");
    if (!Known(decoder)) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    RunCommand(decoder, VdecCoreDecoder::Kind::Flush);
    if (count != nullptr && Core::GuestCanWrite(count, sizeof(*count))) {
        std::scoped_lock lock{decoder->mutex};
        *count = static_cast<std::uint32_t>(decoder->pictures.size());
    }
    return 0;
}

// Queues one access unit and returns without waiting for it. Decoding errors therefore do not show
// in the result; the worker only logs them.
std::int32_t sceVdecCoreSetDecodeInput(VdecCoreDecoder* decoder, const OrbisVdecCoreInput* input,
                                       const void*, std::uint32_t* out) {
    if (!Known(decoder) || !GuestMayRead(input, sizeof(*input))) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    // Both words are written before the input's address and size are checked, so they are set even
    // when the call then fails on those.
    if (out != nullptr && Core::GuestCanWrite(out, 8)) {
        out[0] = 1;
        out[1] = 1;
    }
    if (input->address == 0 || input->size == 0) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    // This limit also means the cast to 32 bits for MakePacket loses nothing.
    if (input->size > 0x7FFFFFBE) {
        return ORBIS_VDEC_CORE_ERROR_PACKET;
    }
    const auto* const data = reinterpret_cast<const std::uint8_t*>(input->address);
    if (!Core::GuestCanRead(data, input->size)) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    AVPacket* const packet =
        decoder->codec->MakePacket(data, static_cast<std::uint32_t>(input->size));
    if (packet == nullptr) {
        return ORBIS_VDEC_CORE_ERROR_PACKET;
    }
    {
        std::scoped_lock lock{decoder->mutex};
        // The newest input's stamps are kept for sceVdecCoreGetDecodeOutput, which falls back on
        // them when a picture has none of its own. The packet belongs to the queue from here on.
        decoder->recent = {input->pts, input->dts, input->attachedData};
        decoder->commands.push_back(
            {VdecCoreDecoder::Kind::Decode, packet, decoder->recent, nullptr});
        decoder->busy = true;
    }
    decoder->work.notify_one();
    return 0;
}

std::int32_t sceVdecCoreSyncDecode(VdecCoreDecoder* decoder, std::uint32_t* count) {
    if (!Known(decoder)) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    std::unique_lock lock{decoder->mutex};
    // Waits until a picture is ready or all queued input is used up. The second case matters
    // because a codec may need several inputs before its first frame; the call then succeeds with
    // a count of 0.
    decoder->done.wait(lock, [&] {
        return !decoder->pictures.empty() || (!decoder->busy && decoder->commands.empty());
    });
    const auto queued = static_cast<std::uint32_t>(decoder->pictures.size());
    if (count != nullptr && Core::GuestCanWrite(count, sizeof(*count))) {
        *count = queued;
    }
    LOG_DEBUG(Lib_Videodec, "VdecCore: sceVdecCoreSyncDecode returning out_count={}",
              count != nullptr ? queued : 0);
    return 0;
}

// Like sceVdecCoreSyncDecode but without the wait. It reports busy only when no picture is ready
// and work is still pending; the count is written in that case too.
std::int32_t sceVdecCoreTrySyncDecode(VdecCoreDecoder* decoder, std::uint32_t* count) {
    LOG_DEBUG(Lib_Videodec, "sceVdecCoreTrySyncDecode called");
    if (!Known(decoder)) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    std::scoped_lock lock{decoder->mutex};
    const auto queued = static_cast<std::uint32_t>(decoder->pictures.size());
    if (count != nullptr && Core::GuestCanWrite(count, sizeof(*count))) {
        *count = queued;
    }
    if (queued == 0 && (decoder->busy || !decoder->commands.empty())) {
        return ORBIS_VDEC_CORE_ERROR_BUSY;
    }
    return 0;
}

// Takes the oldest picture, picks a destination, copies the pixels there, then writes the info
// block and the output record. The picture leaves the queue at the start, so a later failure drops
// it and a repeated call gets the next one.
std::int32_t sceVdecCoreGetDecodeOutput(VdecCoreDecoder* decoder,
                                        const OrbisVdecCoreFrameBuffer* frame, const void*,
                                        void* output_record) {
    if (!Known(decoder) || output_record == nullptr ||
        !Core::GuestCanWrite(output_record, DecodeOutputSize) ||
        (frame != nullptr && !GuestMayRead(frame, sizeof(*frame)))) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    auto* const output = static_cast<std::uint8_t*>(output_record);
    // Fills the record for a call that gives no picture: the configured size remains, and the
    // plane addresses at 16, 72, 184 and 192 become zero. Fields not listed here keep what the
    // game had in them.
    const auto no_picture = [&] {
        Videodec::PutField<std::uint32_t>(output, 0, decoder->width);
        Videodec::PutField<std::uint32_t>(output, 4, Videodec::AlignUp(decoder->width, 64));
        Videodec::PutField<std::uint32_t>(output, 8, decoder->height);
        std::memset(output + 12, 0, 20);
        Videodec::PutField<std::uint64_t>(output, 72, 0);
        Videodec::PutField<std::uint64_t>(output, 136, 0);
        Videodec::PutField<std::uint64_t>(output, 184, 0);
        Videodec::PutField<std::uint64_t>(output, 192, 0);
    };
    AVFrame* picture = nullptr;
    {
        std::scoped_lock lock{decoder->mutex};
        if (decoder->pictures.empty()) {
            no_picture();
            return ORBIS_VDEC_CORE_ERROR_NO_PICTURE;
        }
        picture = decoder->pictures.front();
        // From here this call owns the frame, so every way out below has to free it.
        decoder->pictures.pop_front();
    }
    const Ffmpeg::Codecs& ff = *decoder->codec->Ff().codecs;
    // The original is freed whether or not the conversion works. The stamps, aspect ratio and
    // colour range are read from the converted frame further down, so ToNV12 has to carry them
    // over.
    if (picture->format != AV_PIX_FMT_NV12) {
        AVFrame* const converted = decoder->codec->ToNV12(picture, Videodec::Nv12Filter::Bilinear);
        ff.av_frame_free(&picture);
        if (converted == nullptr) {
            no_picture();
            return ORBIS_VDEC_CORE_ERROR_NO_PICTURE;
        }
        picture = converted;
    }
    const auto layout = Videodec::NV12LayoutOf(picture->width, picture->height);

    // Where the picture goes and how much room is there.
    std::uint8_t* destination = nullptr;
    std::uint64_t capacity = 0;
    std::uint64_t info_offset = 0;
    bool slot = false;
    // A destination named by the game comes first, then the next mapped slot, then the decoder's
    // fallback buffer. A frame size of zero means the size computed at creation.
    if (frame != nullptr && frame->address != 0) {
        destination = reinterpret_cast<std::uint8_t*>(frame->address);
        info_offset = frame->size != 0 ? frame->size : decoder->frame_buffer_size;
        capacity = info_offset;
    } else {
        info_offset =
            frame != nullptr && frame->size != 0 ? frame->size : decoder->frame_buffer_size;
        std::scoped_lock lock{decoder->mutex};
        if (!decoder->slots.empty()) {
            // Slots are used in turn: with 3 slots, a counter of 4 selects index 1.
            const std::size_t index = decoder->slot_counter < decoder->slots.size()
                                          ? decoder->slot_counter
                                          : decoder->slot_counter % decoder->slots.size();
            destination = reinterpret_cast<std::uint8_t*>(decoder->slots[index]);
            capacity = decoder->frame_buffer_size;
            slot = true;
        }
    }
    if (destination == nullptr) {
        // Only the caller takes pictures, so the fallback buffer is its own.
        const std::uint64_t wanted =
            std::max<std::uint64_t>(info_offset, layout ? layout->size : 0);
        // The buffer only grows and is reused, so a picture placed here lasts until the next one
        // that falls back to it.
        if (wanted <= UINT32_MAX && decoder->fallback.size() < wanted) {
            decoder->fallback.resize(wanted);
        }
        destination = decoder->fallback.data();
        capacity = decoder->fallback.size();
    }
    // The fallback is host memory, so the guest write check below does not apply to it.
    const bool host_fallback = destination == decoder->fallback.data();
    if (!layout || capacity < layout->size ||
        (!host_fallback && !Core::GuestCanWrite(destination, capacity))) {
        LOG_ERROR(Lib_Videodec, "VdecCore: a {}x{} picture does not fit its {} bytes at {}",
                  picture->width, picture->height, capacity, fmt::ptr(destination));
        ff.av_frame_free(&picture);
        no_picture();
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    // The counter moves on only after the picture has passed the checks, so a refused one does not
    // use up a slot.
    if (slot) {
        std::scoped_lock lock{decoder->mutex};
        ++decoder->slot_counter;
    }
    Videodec::CopyFrameToNV12(destination, capacity, picture);

    const auto width = static_cast<std::uint32_t>(picture->width);
    const auto height = static_cast<std::uint32_t>(picture->height);
    const std::uint32_t pitch = layout->pitch;
    const std::uint32_t plane_height = layout->plane_height;
    const bool hevc = decoder->codec_type == 4;
    Videodec::AccessUnitStamps recent;
    {
        std::scoped_lock lock{decoder->mutex};
        recent = decoder->recent;
    }
    // A stamp of -1 means the picture has none, and the newest input's value is used instead.
    const std::int64_t pts = picture->pts != -1 ? picture->pts : recent.pts;
    const std::int64_t dts = picture->pkt_dts != -1 ? picture->pkt_dts : recent.dts;
    // The opaque pointer is read as a plain number for the game and is not dereferenced.
    const auto attached =
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(picture->opaque));
    // FFmpeg reports an unknown aspect ratio as 0/1; raising both parts to at least 1 turns that
    // into 1:1.
    const std::uint32_t sar_num = std::max(picture->sample_aspect_ratio.num, 1);
    const std::uint32_t sar_den = std::max(picture->sample_aspect_ratio.den, 1);

    // The info block ends at the info offset, and only inside the destination.
    if (info_offset >= PictureInfoSize && info_offset <= capacity) {
        std::uint8_t* const info = destination + info_offset - PictureInfoSize;
        std::memset(info, 0, PictureInfoSize);
        // Crops are given in steps of two luma samples: a height of 1080 in a plane of 1088 rows
        // gives 4. The field at 76 is 3 when either crop is set and 1 otherwise.
        const std::uint32_t crop_right = pitch == width ? 0 : (pitch - width) / 2;
        const std::uint32_t crop_bottom = plane_height == height ? 0 : (plane_height - height) / 2;
        Videodec::PutField<std::uint32_t>(info, 0, hevc ? 1 : 0);
        Videodec::PutField<std::uint64_t>(info, 8, attached);
        Videodec::PutField<std::int64_t>(info, 16, pts);
        Videodec::PutField<std::int64_t>(info, 24, dts);
        Videodec::PutField<std::uint32_t>(info, 32, 1);
        Videodec::PutField<std::uint32_t>(info, 40, Videodec::AlignUp(width, 16));
        Videodec::PutField<std::uint32_t>(info, 44, Videodec::AlignUp(height, 16));
        Videodec::PutField<std::uint32_t>(info, 52, crop_right);
        Videodec::PutField<std::uint32_t>(info, 60, crop_bottom);
        Videodec::PutField<std::uint32_t>(info, 64, sar_num);
        Videodec::PutField<std::uint32_t>(info, 68, sar_den);
        Videodec::PutField<std::uint32_t>(info, 76, crop_right != 0 || crop_bottom != 0 ? 3 : 1);
    }

    // The record repeats this address at 16, 72 and 184. It is a host address when the fallback
    // buffer was used.
    const auto luma = reinterpret_cast<std::uint64_t>(destination);
    Videodec::PutField<std::uint32_t>(output, 0, Videodec::AlignUp(width, 16));
    Videodec::PutField<std::uint32_t>(output, 4, pitch);
    Videodec::PutField<std::uint32_t>(output, 8, plane_height);
    Videodec::PutField<std::uint32_t>(output, 12, 1);
    Videodec::PutField<std::uint64_t>(output, 16, luma);
    Videodec::PutField<std::uint64_t>(output, 24, 0);
    Videodec::PutField<std::uint32_t>(output, 32, decoder->codec_type);
    Videodec::PutField<std::uint32_t>(output, 36, 0);
    Videodec::PutField<std::int64_t>(output, 40, pts);
    Videodec::PutField<std::int64_t>(output, 48, dts);
    Videodec::PutField<std::uint64_t>(output, 56, attached);
    Videodec::PutField<std::uint64_t>(output, 64, 0);
    Videodec::PutField<std::uint64_t>(output, 72, luma);
    Videodec::PutField<std::uint32_t>(output, 80, layout->size);
    Videodec::PutField<std::uint32_t>(output, 84, pitch);
    Videodec::PutField<std::uint64_t>(output, 88, 0);
    Videodec::PutField<std::uint64_t>(output, 136, 0);
    Videodec::PutField<std::uint32_t>(output, 160, 1);
    Videodec::PutField<std::uint32_t>(output, 164, sar_num);
    Videodec::PutField<std::uint32_t>(output, 168, 5);
    Videodec::PutField<std::uint32_t>(output, 172, 1);
    Videodec::PutField<std::uint32_t>(output, 176, 1);
    Videodec::PutField<std::uint32_t>(output, 180, pitch);
    Videodec::PutField<std::uint64_t>(output, 184, luma);
    // The interleaved chroma plane follows the full padded luma plane. The pitch is widened first
    // so that the product is computed in 64 bits.
    Videodec::PutField<std::uint64_t>(output, 192, luma + std::uint64_t{pitch} * plane_height);
    Videodec::PutField<std::uint32_t>(output, 200,
                                      picture->color_range == AVCOL_RANGE_JPEG ? 1 : 0);
    Videodec::PutField<std::uint32_t>(output, 204, 1);
    // The colour range above was the last thing read from the frame, so it can be released now.
    ff.av_frame_free(&picture);
    return 0;
}

// Cuts each block into frame buffer slots for sceVdecCoreGetDecodeOutput. Repeated calls add to
// the slots already there, and a null block list succeeds without changing anything.
std::int32_t sceVdecCoreMapMemoryBlock(VdecCoreDecoder* decoder,
                                       const OrbisVdecCoreMemoryBlock* blocks,
                                       std::uint32_t count) {
    LOG_INFO(Lib_Videodec, "sceVdecCoreMapMemoryBlock called with count={}", count);
    if (!Known(decoder)) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    if (blocks == nullptr) {
        return 0;
    }
    // The count is widened first so that a large one cannot wrap the byte size being checked.
    if (!GuestMayRead(blocks, std::uint64_t{count} * sizeof(OrbisVdecCoreMemoryBlock))) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    std::scoped_lock lock{decoder->mutex};
    const std::uint64_t slot_size = decoder->frame_buffer_size;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Copied out of guest memory once, so the address and size that are checked are also the
        // ones used.
        const OrbisVdecCoreMemoryBlock block = blocks[i];
        decoder->blocks.push_back(block);
        LOG_INFO(Lib_Videodec, "VdecCore: mapped block[{}] addr={}, size={:#x}", i,
                 fmt::ptr(reinterpret_cast<const void*>(block.address)), block.size);
        // Such a block is recorded but yields no slots. Testing for a zero slot size also protects
        // the division below.
        if (block.address == 0 || slot_size == 0 || block.size < slot_size) {
            continue;
        }
        // A block of 0x700000 bytes with slots of 0x340000 yields two; the last 0x80000 bytes stay
        // unused.
        const std::uint64_t made = block.size / slot_size;
        for (std::uint64_t j = 0; j < made; ++j) {
            if (decoder->slots.size() >= MaxSlots) {
                LOG_WARNING(Lib_Videodec, "VdecCore: no more than {} frame buffer slots", MaxSlots);
                // Leaves only the inner loop: later blocks are still recorded but get no slots.
                break;
            }
            decoder->slots.push_back(block.address + j * slot_size);
            LOG_DEBUG(Lib_Videodec, "VdecCore: created frame buffer slot[{}] at {}", j,
                      fmt::ptr(reinterpret_cast<const void*>(block.address + j * slot_size)));
        }
    }
    return 0;
}

// The answer is the same for every caller, as decoding here does not use a compute queue.
std::int32_t sceVdecCoreQueryComputeResourceInfo(OrbisVdecCoreComputeResourceInfo* info) {
    LOG_DEBUG(Lib_Videodec, "sceVdecCoreQueryComputeResourceInfo called");
    if (info == nullptr || !Core::GuestCanWrite(info, sizeof(*info))) {
        return ORBIS_VDEC_CORE_ERROR_ARGUMENT;
    }
    info->values[0] = 0;
    info->values[1] = 0x10000;
    info->values[2] = 0x10000;
    return 0;
}

namespace {

// This and the four functions after it report success without doing any work; the game's arguments
// are not looked at.
std::int32_t AnalyzeStream() {
    LOG_DEBUG(Lib_Videodec, "sceVdecCoreAnalyzeStream stub called");
    return 0;
}
std::int32_t InitializeComputeResource() {
    LOG_DEBUG(Lib_Videodec, "sceVdecCoreInitializeComputeResource called");
    return 0;
}
std::int32_t FinalizeComputeResource() {
    LOG_DEBUG(Lib_Videodec, "sceVdecCoreFinalizeComputeResource stub called");
    return 0;
}
std::int32_t SetDecodeOutputSw() {
    LOG_DEBUG(Lib_Videodec, "sceVdecCoreSetDecodeOutputSw stub called");
    return 0;
}
std::int32_t SyncDecodeOutputSw() {
    LOG_DEBUG(Lib_Videodec, "sceVdecCoreSyncDecodeOutputSw stub called");
    return 0;
}
std::int32_t TrySyncDecodeOutputSw() {
    LOG_DEBUG(Lib_Videodec, "sceVdecCoreTrySyncDecodeOutputSw stub called");
    return 0;
}
// The Wptr exports behave exactly like the plain sync calls, including their handle checks.
std::int32_t SyncDecodeWptr(VdecCoreDecoder* decoder, std::uint32_t* count) {
    LOG_DEBUG(Lib_Videodec, "sceVdecCoreSyncDecodeWptr called");
    return sceVdecCoreSyncDecode(decoder, count);
}
std::int32_t TrySyncDecodeWptr(VdecCoreDecoder* decoder, std::uint32_t* count) {
    LOG_DEBUG(Lib_Videodec, "sceVdecCoreTrySyncDecodeWptr called");
    return sceVdecCoreTrySyncDecode(decoder, count);
}

} // namespace

// The game's imports are matched by these ids, so each one has to stay paired with its function.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, LibraryName};
    add("Zsh1K8YTD1E", sceVdecCoreQueryInstanceSize);
    add("UxV5adxfBFg", sceVdecCoreQueryFrameBufferInfo);
    add("wnWMkCYv0m4", sceVdecCoreCreateDecoder);
    add("D0RWslNmK9s", sceVdecCoreDeleteDecoder);
    add("nFn-3CWQEyo", sceVdecCoreResetDecoder);
    add("F4nrEfi-M84", sceVdecCoreSetDecodeInput);
    add("OyxRC7GT4Es", sceVdecCoreSyncDecode);
    add("K4sH-0WUfuc", sceVdecCoreGetDecodeOutput);
    add("b0xbD0x+02M", sceVdecCoreFlushDecodeOutput);
    add("7YW9rloMLYo", sceVdecCoreMapMemoryBlock);
    add("bWPuW6TnMjk", AnalyzeStream);
    add("zwcpjJ7WUgQ", sceVdecCoreQueryComputeResourceInfo);
    add("HPpz-oyX4vM", InitializeComputeResource);
    add("DHQXNKiY-Dw", FinalizeComputeResource);
    add("hF8Pz0rtPLU", SetDecodeOutputSw);
    add("1hE5Sdn4U3U", SyncDecodeOutputSw);
    add("WMhw0IVNNC8", TrySyncDecodeOutputSw);
    add("JFcSDC6AD+k", SyncDecodeWptr);
    add("iQRVLJQ+OYs", sceVdecCoreTrySyncDecode);
    add("T9yCBYaGDew", TrySyncDecodeWptr);
}

} // namespace Libraries::VdecCore
