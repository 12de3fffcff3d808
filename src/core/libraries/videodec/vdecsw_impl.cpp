/*
 * Runs one video decoder on its own thread, fed by a queue of commands. Access units, ends of
 * sequence and resets pass through that single queue, so they take effect in the order the game
 * gave them. The worker decodes with the mutex released, then leaves one result per access unit
 * for SyncDecodeInput and the finished NV12 pictures for SyncDecodeOutput. The output side holds
 * one frame buffer at a time and writes the picture into it on the calling thread, with the
 * picture information right behind the pixels. The destructor stops and joins the worker before it
 * frees what is left.
 */
#include "core/libraries/videodec/vdecsw_impl.h"

#include <cstring>

#include "common/logging/log.h"
#include "common/thread.h"
#include "core/ffmpeg/ffmpeg.h"
#include "core/memory.h"

namespace Libraries::Vdecsw {

std::unique_ptr<VdecDecoder> VdecDecoder::Create(const OrbisVdecswDecoderConfigInfo& config) {
    std::unique_ptr<VdecDecoder> decoder{new VdecDecoder};
    // Any codec type other than AVC is handled as HEVC, and `codec_type` is set to match instead
    // of keeping the raw value.
    decoder->avc = config.codecType == ORBIS_VDECSW_CODEC_TYPE_AVC;
    decoder->codec_type = decoder->avc ? ORBIS_VDECSW_CODEC_TYPE_AVC : ORBIS_VDECSW_CODEC_TYPE_HEVC;
    int opened = 0;
    decoder->codec = Videodec::StampedDecoder::Create(Common::Log::Class::Lib_Vdecsw, !decoder->avc,
                                                      config.maxWidth, config.maxHeight, opened);
    if (decoder->codec == nullptr) {
        return nullptr;
    }
    // The thread keeps a plain pointer. It stays valid when the unique_ptr is moved to the caller,
    // since the object itself does not move, and the destructor joins the thread before the object
    // goes.
    VdecDecoder* const raw = decoder.get();
    // Started last, because Work uses `codec` without checking that it is there.
    decoder->worker = std::jthread([raw](std::stop_token stop) { raw->Work(stop); });
    return decoder;
}

VdecDecoder::~VdecDecoder() {
    // Ends the waits of the worker and of the Sync calls alike, since they all wait on this
    // thread's stop token.
    worker.request_stop();
    input_ready.notify_all();
    output_ready.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
    // After the join no worker can touch the queue, so no lock is taken. The frames are freed
    // through `codec`, which as a member outlives this body.
    for (AVFrame*& picture : pictures) {
        codec->Ff().codecs->av_frame_free(&picture);
    }
}

// The mutex is held at the top of every pass and released while a command runs. A stop request
// wins over commands still queued: they are dropped, not worked off.
void VdecDecoder::Work(std::stop_token stop) {
    Common::SetCurrentThreadName("Orvane:VdecswWorker");
    std::unique_lock lock{mutex};
    for (;;) {
        if (stop.stop_requested()) {
            return;
        }
        input_ready.wait(lock, stop, [&] { return !inputs.empty(); });
        // The wait comes back with an empty queue only when a stop was requested.
        if (inputs.empty()) {
            return;
        }
        Command command = std::move(inputs.front());
        inputs.pop_front();
        // Decoding can take long. With the lock released the game can go on queuing inputs and
        // collecting results meanwhile.
        lock.unlock();
        switch (command.kind) {
        case Kind::AccessUnit:
            ProcessInput(command);
            break;
        case Kind::EndOfSequence:
            // Puts the codec into draining, so that ReceiveFrames gets the pictures it still held
            // back for reordering.
            codec->SendEnd();
            ReceiveFrames();
            {
                std::scoped_lock done{mutex};
                // Set after the drained pictures are queued. Set earlier, SyncDecodeOutput could
                // find the queue empty for a moment and report the end before the last pictures.
                end_of_sequence = true;
            }
            // Needed even when draining gave no picture, as a waiting SyncDecodeOutput also ends
            // on `end_of_sequence`.
            output_ready.notify_all();
            break;
        case Kind::Reset: {
            // Touches the codec alone, so it runs before the lock is taken. The braces of this
            // case end `done` before the loop locks the same mutex again.
            codec->Flush();
            std::scoped_lock done{mutex};
            // Only the results thrown away leave the count; access units queued after the reset
            // still count. With 3 pending, 2 of them as uncollected results, 1 remains.
            pending -= std::min<std::uint32_t>(pending, static_cast<std::uint32_t>(results.size()));
            results.clear();
            for (AVFrame*& picture : pictures) {
                codec->Ff().codecs->av_frame_free(&picture);
            }
            pictures.clear();
            end_of_sequence = false;
            break;
        }
        }
        lock.lock();
        command.bytes = {};
    }
}

// Each path of ProcessInput ends in exactly one call of this, which keeps the results in step with
// `pending`. The notification goes to all, since the worker and SyncDecodeInput callers wait on
// the same condition.
void VdecDecoder::Record(const Result& result) {
    {
        std::scoped_lock lock{mutex};
        results.push_back(result);
    }
    input_ready.notify_all();
}

// Decodes one access unit and records its outcome under the address the game gave. The pictures
// are queued before the result, so a game that sees a picture count can already fetch them.
void VdecDecoder::ProcessInput(const Command& command) {
    const Ffmpeg::Codecs& ff = *codec->Ff().codecs;
    AVPacket* packet =
        codec->MakePacket(command.bytes.data(), static_cast<std::uint32_t>(command.bytes.size()));
    if (packet == nullptr) {
        LOG_ERROR(Lib_Vdecsw, "Failed to allocate packet");
        Record({command.input.auAddress, 0, ORBIS_VDECSW_ERROR_API_FAIL});
        return;
    }
    const Videodec::AccessUnitStamps stamps{command.input.pts, command.input.dts,
                                            command.input.attachedData};
    int result = codec->Send(packet, stamps);
    // After an end of sequence the codec refuses packets with this code until it is flushed. The
    // same packet is then sent once more, and Send gives it a new sequence number.
    if (result == AVERROR_EOF) {
        codec->Flush();
        result = codec->Send(packet, stamps);
    }
    // Sending leaves the packet with the caller, so it is freed here whether or not the codec took
    // it.
    ff.av_packet_free(&packet);
    if (result < 0) {
        LOG_ERROR(Lib_Vdecsw, "Error sending packet to decoder: {}", result);
        Record({command.input.auAddress, 0, ORBIS_VDECSW_ERROR_API_FAIL});
        return;
    }
    // The count is of pictures that came out now, not of this unit's own picture. With reordering
    // it can be 0 for one unit and 2 for a later one.
    Record({command.input.auAddress, ReceiveFrames(), 0});
}

// Takes pictures until the codec has no more, which also leaves it ready for the next packet.
// Returns how many were queued; the queue owns those frames from then on.
std::uint32_t VdecDecoder::ReceiveFrames() {
    const Ffmpeg::Codecs& ff = *codec->Ff().codecs;
    AVFrame* frame = ff.av_frame_alloc();
    if (frame == nullptr) {
        LOG_ERROR(Lib_Vdecsw, "Failed to allocate frame");
        return 0;
    }
    std::uint32_t queued = 0;
    for (;;) {
        const int result = codec->Receive(frame);
        // EAGAIN means the codec wants more input, EOF that draining is complete. Both are the
        // normal end of the loop.
        if (result == AVERROR_EOF || result == AVERROR(EAGAIN)) {
            break;
        }
        if (result < 0) {
            LOG_ERROR(Lib_Vdecsw, "Error receiving frame from decoder: {}", result);
            break;
        }
        if (frame->interlaced_frame != 0) {
            LOG_ERROR(Lib_Vdecsw, "Interlaced video output is not suported.");
        }
        AVFrame* picture = nullptr;
        if (frame->format == AV_PIX_FMT_NV12) {
            // The working frame becomes the picture; the next one gets a new frame.
            picture = frame;
            frame = ff.av_frame_alloc();
        } else {
            // A picture that cannot be converted is not counted.
            picture = codec->ToNV12(frame);
            // The converted picture has its own pixels, so the codec's buffers can go back at once
            // and the frame serves for the next pass.
            ff.av_frame_unref(frame);
        }
        if (picture != nullptr) {
            std::scoped_lock lock{mutex};
            pictures.push_back(picture);
            ++queued;
        }
        // No new working frame could be allocated. The picture just handed over is already queued
        // and stays so.
        if (frame == nullptr) {
            break;
        }
    }
    ff.av_frame_free(&frame);
    if (queued > 0) {
        output_ready.notify_all();
    }
    return queued;
}

std::int32_t VdecDecoder::SetDecodeInput(const OrbisVdecswDecodeInput& input) {
    if (input.auAddress == 0) {
        LOG_ERROR(Lib_Vdecsw, "ORBIS_VDECSW_ERROR_ACCESS_UNIT_POINTER");
        return ORBIS_VDECSW_ERROR_ACCESS_UNIT_POINTER;
    }
    // A packet holds at most 2 GiB less its padding.
    if (input.auSize == 0 || input.auSize > 0x7FFFFFBE) {
        LOG_ERROR(Lib_Vdecsw, "ORBIS_VDECSW_ERROR_ACCESS_UNIT_SIZE");
        return ORBIS_VDECSW_ERROR_ACCESS_UNIT_SIZE;
    }
    const auto* const data = reinterpret_cast<const std::uint8_t*>(input.auAddress);
    // The address comes from the game, so the whole range is checked before the copy below reads
    // it.
    if (!Core::GuestCanRead(data, input.auSize)) {
        LOG_ERROR(Lib_Vdecsw, "ORBIS_VDECSW_ERROR_ACCESS_UNIT_POINTER");
        return ORBIS_VDECSW_ERROR_ACCESS_UNIT_POINTER;
    }
    // The worker reads the bytes later, so they are copied here and the game may reuse its buffer
    // once the call returns. The copy is made before the lock is taken.
    std::vector<std::uint8_t> bytes(data, data + input.auSize);
    {
        std::scoped_lock lock{mutex};
        inputs.push_back({Kind::AccessUnit, std::move(bytes), input});
        // Raised under the same lock as the push, so the worker cannot record a result that is not
        // yet counted.
        ++pending;
    }
    input_ready.notify_all();
    return 0;
}

// Queued behind the access units already set, so they are decoded before the codec drains. It
// yields no result and so does not raise `pending`.
void VdecDecoder::FinalizeDecodeSequence() {
    {
        std::scoped_lock lock{mutex};
        inputs.push_back({Kind::EndOfSequence, {}, {}});
    }
    input_ready.notify_all();
}

// The frame buffer is given up at once; the codec, results and pictures are cleared when the
// worker reaches the command. Access units queued earlier are still decoded first.
void VdecDecoder::Reset() {
    {
        std::scoped_lock lock{mutex};
        output_set = false;
        inputs.push_back({Kind::Reset, {}, {}});
    }
    input_ready.notify_all();
}

std::int32_t VdecDecoder::SyncDecodeInput(OrbisVdecswInputResult& out, bool wait) {
    std::unique_lock lock{mutex};
    if (wait) {
        const std::stop_token stop = worker.get_stop_token();
        // With nothing pending no result can come, so the wait ends instead of blocking for good.
        input_ready.wait(lock, stop, [&] { return !results.empty() || pending == 0; });
    }
    if (results.empty()) {
        // NOT_YET is for work still under way. With nothing pending, or after a wait that ended
        // without a result, the queue counts as empty.
        if (!wait && pending != 0) {
            return ORBIS_VDECSW_ERROR_NOT_YET;
        }
        LOG_ERROR(Lib_Vdecsw, "ORBIS_VDECSW_ERROR_INPUT_QUEUE_EMPTY");
        return ORBIS_VDECSW_ERROR_INPUT_QUEUE_EMPTY;
    }
    const Result result = results.front();
    results.pop_front();
    pending -= pending != 0 ? 1 : 0;
    out.auAddress = result.address;
    out.pictureCount = result.count;
    out.unused20 = 0;
    // The outcome of the decoding itself. On a failed unit `out` is filled too, with the unit's
    // address and a picture count of 0.
    return result.code;
}

std::int32_t VdecDecoder::SetDecodeOutput(const OrbisVdecswFrameBuffer& frame) {
    if (frame.address == 0) {
        LOG_ERROR(Lib_Vdecsw, "ORBIS_VDECSW_ERROR_FRAME_BUFFER_POINTER");
        return ORBIS_VDECSW_ERROR_FRAME_BUFFER_POINTER;
    }
    if (frame.size == 0) {
        LOG_ERROR(Lib_Vdecsw, "ORBIS_VDECSW_ERROR_FRAME_BUFFER_SIZE");
        return ORBIS_VDECSW_ERROR_FRAME_BUFFER_SIZE;
    }
    std::scoped_lock lock{mutex};
    // One buffer waits at a time. It is released by SyncDecodeOutput or by Reset.
    if (output_set) {
        LOG_ERROR(Lib_Vdecsw, "ORBIS_VDECSW_ERROR_OUTPUT_BUFFER_FULL");
        return ORBIS_VDECSW_ERROR_OUTPUT_BUFFER_FULL;
    }
    output_buffer = frame;
    output_set = true;
    return 0;
}

std::int32_t VdecDecoder::SyncDecodeOutput(OrbisVdecswOutputInfo& output, bool wait) {
    // Cleared before anything can fail, so every early return leaves the record saying that it
    // holds no picture.
    output.isValid = 0;
    output.isLast = 0;
    output.unused10 = 0;
    output.pictureCount = 0;
    output.unused28 = 0;
    std::unique_lock lock{mutex};
    if (!output_set) {
        LOG_ERROR(Lib_Vdecsw, "ORBIS_VDECSW_ERROR_OUTPUT_BUFFER_EMPTY");
        return ORBIS_VDECSW_ERROR_OUTPUT_BUFFER_EMPTY;
    }
    if (wait) {
        // Copied and released before the wait, because waiting unlocks the mutex and the game may
        // set the next buffer meanwhile.
        const OrbisVdecswFrameBuffer frame = output_buffer;
        output_set = false;
        const std::stop_token stop = worker.get_stop_token();
        output_ready.wait(lock, stop, [&] { return !pictures.empty() || end_of_sequence; });
        if (pictures.empty()) {
            output.isLast = end_of_sequence ? 1 : 0;
            return 0;
        }
        AVFrame* const picture = pictures.front();
        pictures.pop_front();
        const bool last = pictures.empty() && end_of_sequence;
        // Deliver locks the mutex itself when the picture does not fit, so holding it here would
        // deadlock.
        lock.unlock();
        return Deliver(picture, frame, last, output);
    }
    if (pictures.empty()) {
        if (end_of_sequence) {
            output.isLast = 1;
            output_set = false;
            return 0;
        }
        // The buffer stays set, so the game can try again without setting it anew.
        return ORBIS_VDECSW_ERROR_NOT_YET;
    }
    const OrbisVdecswFrameBuffer frame = output_buffer;
    output_set = false;
    AVFrame* const picture = pictures.front();
    pictures.pop_front();
    const bool last = pictures.empty() && end_of_sequence;
    lock.unlock();
    return Deliver(picture, frame, last, output);
}

std::int32_t VdecDecoder::Deliver(AVFrame* picture, const OrbisVdecswFrameBuffer& frame, bool last,
                                  OrbisVdecswOutputInfo& output) {
    const std::uint64_t info_size = avc ? AvcPictureInfoSize : HevcPictureInfoSize;
    const auto layout = Videodec::NV12LayoutOf(picture->width, picture->height);
    auto* const buffer = reinterpret_cast<std::uint8_t*>(frame.address);
    // The information size is compared first so that the subtraction cannot wrap. A 1920x1080
    // picture takes 1920 * 1088 * 3 / 2 = 3133440 bytes, and the information block must fit behind
    // that.
    if (!layout || frame.size < info_size || frame.size - info_size < layout->size ||
        !Core::GuestCanWrite(buffer, layout->size + info_size)) {
        // The picture waits, first in line, for a buffer it fits.
        LOG_ERROR(Lib_Vdecsw, "A {}x{} picture does not fit a frame buffer of {} bytes",
                  picture->width, picture->height, frame.size);
        // The buffer has already been released by SyncDecodeOutput, so the game must set another
        // before it asks again.
        std::scoped_lock lock{mutex};
        pictures.push_front(picture);
        return ORBIS_VDECSW_ERROR_FRAME_BUFFER_SIZE;
    }
    Videodec::CopyFrameToNV12(buffer, frame.size - info_size, picture);
    const auto width = static_cast<std::uint32_t>(picture->width);
    const auto height = static_cast<std::uint32_t>(picture->height);
    output.isValid = 1;
    output.isLast = last ? 1 : 0;
    Videodec::FillOutputPicture(output, width, *layout, codec_type, frame.address);
    std::uint8_t* const info = buffer + layout->size;
    // The block is written field by field below; clearing it keeps old contents of the game's
    // buffer out of the rest.
    std::memset(info, 0, info_size);
    Videodec::PutPictureInfo(info, picture, *layout, avc ? 56 : 168);
    // The HEVC block also carries the picture's size, at byte offsets 40 and 44.
    if (!avc) {
        Videodec::PutField<std::uint32_t>(info, 40, width);
        Videodec::PutField<std::uint32_t>(info, 44, height);
    }
    codec->Ff().codecs->av_frame_free(&picture);
    return 0;
}

} // namespace Libraries::Vdecsw
