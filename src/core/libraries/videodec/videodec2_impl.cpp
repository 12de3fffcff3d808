/*
 * Turns access units into NV12 pictures in the game's buffer, at most one picture a call. Decode
 * sends a stamped packet to the codec, ReceiveFrames moves whatever comes out into the pictures
 * queue, and Deliver converts and copies the oldest one, with its info record right behind it.
 * Flush works off that queue first and ends the stream once it is empty. A picture leaves the
 * queue after a successful copy, a failed conversion or a Reset, so one refused for its buffer is
 * offered again by the next call that delivers.
 */
#include "core/libraries/videodec/videodec2_impl.h"

#include <cstring>

#include "common/logging/log.h"
#include "core/ffmpeg/ffmpeg.h"
#include "core/memory.h"

namespace Libraries::Vdec2 {

std::unique_ptr<VdecDecoder> VdecDecoder::Create(const OrbisVideodec2DecoderConfigInfo& config) {
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<VdecDecoder> decoder{new VdecDecoder(config)};
    int opened = 0;
    decoder->codec = Videodec::StampedDecoder::Create(
        Common::Log::Class::Lib_Vdec2, config.codecType == ORBIS_VIDEODEC2_CODEC_TYPE_HEVC,
        config.maxWidth, config.maxHeight, opened);
    if (decoder->codec == nullptr || opened < 0) {
        LOG_ERROR(Lib_Vdec2, "Could not open codec");
        return nullptr;
    }
    return decoder;
}

VdecDecoder::~VdecDecoder() {
    // Queued frames are freed through the codec's FFmpeg table, so this has to happen before the
    // codec member is destroyed.
    Reset();
}

// Any negative result ends the loop: needing more input, end of stream and a real error are
// treated alike. Each received frame is owned by the queue from then on.
void VdecDecoder::ReceiveFrames() {
    const Ffmpeg::Codecs& ff = *codec->Ff().codecs;
    for (;;) {
        AVFrame* frame = ff.av_frame_alloc();
        if (frame == nullptr) {
            return;
        }
        if (codec->Receive(frame) < 0) {
            ff.av_frame_free(&frame);
            return;
        }
        pictures.push_back(frame);
    }
}

std::int32_t VdecDecoder::Decode(const OrbisVideodec2InputData& input,
                                 OrbisVideodec2FrameBuffer& frame,
                                 OrbisVideodec2OutputInfo& output) {
    // Cleared before the checks, so every early return reports no picture and an unused buffer.
    frame.isAccepted = 0;
    output.isValid = 0;
    output.pictureCount = 0;
    if (input.auData == nullptr) {
        LOG_ERROR(Lib_Vdec2, "Invalid access unit data pointer");
        return ORBIS_VIDEODEC2_ERROR_ACCESS_UNIT_POINTER;
    }
    const auto size = static_cast<std::uint32_t>(input.auSize);
    if (size == 0) {
        LOG_ERROR(Lib_Vdec2, "Invalid access unit size");
        return ORBIS_VIDEODEC2_ERROR_ACCESS_UNIT_SIZE;
    }
    if (!Core::GuestCanRead(input.auData, size)) {
        LOG_ERROR(Lib_Vdec2, "Invalid access unit data pointer");
        return ORBIS_VIDEODEC2_ERROR_ACCESS_UNIT_POINTER;
    }
    const Ffmpeg::Codecs& ff = *codec->Ff().codecs;
    AVPacket* packet = codec->MakePacket(static_cast<const std::uint8_t*>(input.auData), size);
    if (packet == nullptr) {
        LOG_ERROR(Lib_Vdec2, "Failed to allocate packet");
        return ORBIS_VIDEODEC2_ERROR_API_FAIL;
    }
    const Videodec::AccessUnitStamps stamps{input.pts, input.dts, input.attachedData};
    int result = codec->Send(packet, stamps);
    if (result == AVERROR_EOF) {
        // The stream was drained by flushes: start it again.
        codec->Flush();
        result = codec->Send(packet, stamps);
    }
    // EAGAIN means the codec takes no input until its output is collected. The packet was not
    // consumed, so the same one is sent again.
    if (result == AVERROR(EAGAIN)) {
        ReceiveFrames();
        result = codec->Send(packet, stamps);
    }
    ff.av_packet_free(&packet);
    if (result < 0) {
        LOG_ERROR(Lib_Vdec2, "Error sending packet to decoder: {}", result);
        return ORBIS_VIDEODEC2_ERROR_API_FAIL;
    }
    ReceiveFrames();
    // Not an error: the codec may need further access units before it can release a picture.
    if (pictures.empty()) {
        return 0;
    }
    return Deliver(frame, output, true);
}

std::int32_t VdecDecoder::Flush(OrbisVideodec2FrameBuffer& frame,
                                OrbisVideodec2OutputInfo& output) {
    frame.isAccepted = 0;
    output.isValid = 0;
    output.pictureCount = 0;
    // If ending the stream yields three pictures, this call delivers the first, the next two calls
    // skip this block and take the others, and a fourth comes back with isValid 0.
    if (pictures.empty()) {
        codec->SendEnd();
        ReceiveFrames();
    }
    if (pictures.empty()) {
        return 0;
    }
    return Deliver(frame, output, false);
}

void VdecDecoder::Reset() {
    for (AVFrame*& frame : pictures) {
        codec->Ff().codecs->av_frame_free(&frame);
    }
    pictures.clear();
    // The codec is null when Create failed and the destructor runs; the queue is empty then, so
    // the loop above does not touch it.
    if (codec != nullptr) {
        codec->Flush();
    }
}

std::int32_t VdecDecoder::Deliver(OrbisVideodec2FrameBuffer& frame,
                                  OrbisVideodec2OutputInfo& output, bool decoding) {
    const Ffmpeg::Codecs& ff = *codec->Ff().codecs;
    AVFrame* picture = pictures.front();
    if (decoding && picture->interlaced_frame != 0) {
        LOG_ERROR(Lib_Vdec2, "Interlaced video output is not supported.");
    }
    if (picture->format != AV_PIX_FMT_NV12) {
        AVFrame* const converted = codec->ToNV12(picture);
        if (converted == nullptr) {
            // Nothing can be made of this picture: it goes, and the game hears of it.
            pictures.pop_front();
            ff.av_frame_free(&picture);
            return ORBIS_VIDEODEC2_ERROR_API_FAIL;
        }
        // The converted frame takes the original's place in the queue, so a retry with a larger
        // buffer does not convert twice.
        ff.av_frame_free(&picture);
        pictures.front() = picture = converted;
    }
    const bool hevc = config.codecType == ORBIS_VIDEODEC2_CODEC_TYPE_HEVC;
    const std::uint64_t info_size = hevc ? HevcPictureInfoSize : AvcPictureInfoSize;
    const auto layout = Videodec::NV12LayoutOf(picture->width, picture->height);
    auto* const buffer = static_cast<std::uint8_t*>(frame.frameBuffer);
    // A picture that does not fit stays first in the queue for a larger buffer.
    if (!layout || frame.frameBufferSize < info_size ||
        frame.frameBufferSize - info_size < layout->size) {
        LOG_ERROR(Lib_Vdec2, "A {}x{} picture does not fit a frame buffer of {} bytes",
                  picture->width, picture->height, frame.frameBufferSize);
        return ORBIS_VIDEODEC2_ERROR_FRAME_BUFFER_SIZE;
    }
    if (buffer == nullptr || !Core::GuestCanWrite(buffer, layout->size + info_size)) {
        LOG_ERROR(Lib_Vdec2, "Invalid frame buffer pointer");
        return ORBIS_VIDEODEC2_ERROR_FRAME_BUFFER_POINTER;
    }
    Videodec::CopyFrameToNV12(buffer, frame.frameBufferSize - info_size, picture);
    frame.isAccepted = 1;

    const auto width = static_cast<std::uint32_t>(picture->width);
    output.isValid = 1;
    output.isErrorFrame = 0;
    Videodec::FillOutputPicture(output, width, *layout, config.codecType, frame.frameBuffer);

    std::uint8_t* const info = buffer + layout->size;
    // The first 8 bytes take the record's size, and the rest is zeroed so that unset fields do not
    // show old buffer contents.
    std::memset(info + 8, 0, info_size - 8);
    Videodec::PutField<std::uint64_t>(info, 0, info_size);
    Videodec::PutPictureInfo(info, picture, *layout, hevc ? 168 : 56);

    pictures.pop_front();
    ff.av_frame_free(&picture);
    return 0;
}

} // namespace Libraries::Vdec2
