/*
 * Decodes H.264 for the older interface, one access unit in and at most one picture out. Decode
 * and Flush both clear the picture flag at byte 8 of the info record, feed the codec and end in
 * ReceiveOne, which takes a single frame, brings it to NV12, copies it to the game's buffer and
 * sets the flag. No frame is kept between calls outside the codec, so a picture that cannot be
 * copied is lost.
 */
#include "core/libraries/videodec/videodec_impl.h"

#include <cstring>

#include "common/logging/log.h"
#include "core/ffmpeg/ffmpeg.h"
#include "core/memory.h"

namespace Libraries::Videodec {

// found tells two failures apart: false means no codec could be had, while true with a null result
// means the codec exists but did not open.
std::unique_ptr<VideodecDecoder> VideodecDecoder::Create(const OrbisVideodecConfigInfo& config,
                                                         bool& found) {
    auto decoder = std::make_unique<VideodecDecoder>();
    int opened = 0;
    decoder->codec = StampedDecoder::Create(Common::Log::Class::Lib_Videodec, false,
                                            config.maxWidth, config.maxHeight, opened);
    found = decoder->codec != nullptr;
    if (!found) {
        return nullptr;
    }
    if (opened < 0) {
        // A decoder that could never decode is not handed out.
        LOG_ERROR(Lib_Videodec, "Could not open codec: {}", opened);
        return nullptr;
    }
    return decoder;
}

void VideodecDecoder::Reset() {
    codec->Flush();
}

std::int32_t VideodecDecoder::Decode(const OrbisVideodecInputData& input,
                                     OrbisVideodecFrameBuffer& frame,
                                     OrbisVideodecPictureInfo& picture) {
    // Byte 8 says whether a picture was delivered. Clearing it first makes every early return read
    // as none.
    PutField<std::uint32_t>(picture.bytes, 8, 0);
    if (input.auData == nullptr) {
        return ORBIS_VIDEODEC_ERROR_AU_POINTER;
    }
    const auto size = static_cast<std::uint32_t>(input.auSize);
    if (size == 0) {
        return ORBIS_VIDEODEC_ERROR_AU_SIZE;
    }
    if (!Core::GuestCanRead(input.auData, size)) {
        return ORBIS_VIDEODEC_ERROR_AU_POINTER;
    }
    AVPacket* packet = codec->MakePacket(static_cast<const std::uint8_t*>(input.auData), size);
    if (packet == nullptr) {
        LOG_ERROR(Lib_Videodec, "Failed to allocate packet");
        return ORBIS_VIDEODEC_ERROR_API_FAIL;
    }
    const AccessUnitStamps stamps{input.pts, input.dts, input.attachedData};
    int result = codec->Send(packet, stamps);
    // A Flush before this call put the codec at end of stream, where it refuses input. Flushing
    // its state lets the same packet start a new run.
    if (result == AVERROR_EOF) {
        codec->Flush();
        result = codec->Send(packet, stamps);
    }
    // Freed before the result is looked at, so success and failure share one release.
    codec->Ff().codecs->av_packet_free(&packet);
    if (result < 0) {
        LOG_ERROR(Lib_Videodec, "Error sending packet to decoder: {}", result);
        return ORBIS_VIDEODEC_ERROR_API_FAIL;
    }
    return ReceiveOne(frame, picture);
}

std::int32_t VideodecDecoder::Flush(OrbisVideodecFrameBuffer& frame,
                                    OrbisVideodecPictureInfo& picture) {
    PutField<std::uint32_t>(picture.bytes, 8, 0);
    // Repeated calls end the stream again and still collect the remaining pictures one by one,
    // since ReceiveOne takes one each time.
    codec->SendEnd();
    return ReceiveOne(frame, picture);
}

std::int32_t VideodecDecoder::ReceiveOne(OrbisVideodecFrameBuffer& frame,
                                         OrbisVideodecPictureInfo& picture) {
    const Ffmpeg::Codecs& ff = *codec->Ff().codecs;
    AVFrame* decoded = ff.av_frame_alloc();
    if (decoded == nullptr) {
        LOG_ERROR(Lib_Videodec, "Failed to allocate frame");
        return ORBIS_VIDEODEC_ERROR_API_FAIL;
    }
    const int result = codec->Receive(decoded);
    // Needing more input and having nothing left both count as success; the cleared flag at byte 8
    // tells the game there is no picture.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
        ff.av_frame_free(&decoded);
        return 0;
    }
    if (result < 0) {
        LOG_ERROR(Lib_Videodec, "Error receiving frame from decoder: {}", result);
        ff.av_frame_free(&decoded);
        return ORBIS_VIDEODEC_ERROR_API_FAIL;
    }
    if (decoded->format != AV_PIX_FMT_NV12) {
        AVFrame* const converted = codec->ToNV12(decoded);
        // ToNV12 leaves its source to the caller, so the original is freed whether or not the
        // conversion worked.
        ff.av_frame_free(&decoded);
        if (converted == nullptr) {
            return ORBIS_VIDEODEC_ERROR_API_FAIL;
        }
        decoded = converted;
    }
    const auto layout = NV12LayoutOf(decoded->width, decoded->height);
    auto* const buffer = static_cast<std::uint8_t*>(frame.frameBuffer);
    // Size and null are tested before the memory check. All four cases share one error code, and
    // the frame is dropped, unlike in Videodec2, where it stays queued.
    if (!layout || frame.frameBufferSize < layout->size || buffer == nullptr ||
        !Core::GuestCanWrite(buffer, layout->size)) {
        LOG_ERROR(Lib_Videodec, "A {}x{} picture does not fit a frame buffer of {} bytes",
                  decoded->width, decoded->height, frame.frameBufferSize);
        ff.av_frame_free(&decoded);
        return ORBIS_VIDEODEC_ERROR_API_FAIL;
    }
    CopyFrameToNV12(buffer, frame.frameBufferSize, decoded);
    const auto width = static_cast<std::uint32_t>(decoded->width);
    const auto height = static_cast<std::uint32_t>(decoded->height);
    std::uint8_t* const info = picture.bytes;
    PutField<std::uint32_t>(info, 8, 1);
    PutField<std::uint32_t>(info, 12, 0);
    // Rounded up to a multiple of 16: 1918 becomes 1920, and 1920 stays.
    PutField<std::uint32_t>(info, 16, AlignUp(width, 16));
    PutField<std::uint32_t>(info, 20, layout->pitch);
    PutField<std::uint32_t>(info, 24, layout->plane_height);
    PutField<std::uint32_t>(info, 28, 0);
    // After a conversion these values come from the new frame, so ToNV12 has to carry pts, opaque
    // and color_primaries over.
    PutField<std::int64_t>(info, 32, decoded->pts);
    PutField<std::uint64_t>(info, 40, reinterpret_cast<std::uintptr_t>(decoded->opaque));
    PutField<std::uint8_t>(info, 62, static_cast<std::uint8_t>(decoded->color_primaries));
    PutField<std::uint32_t>(info, 68, 0);
    // Padding columns beside the picture: a pitch of 1920 and a width of 1900 give 20. The
    // subtraction is unsigned and relies on a pitch no smaller than the width.
    PutField<std::uint32_t>(info, 72, layout->pitch - width);
    PutField<std::uint32_t>(info, 76, 0);
    // Padding rows below the picture: a plane height of 1088 and a height of 1080 give 8.
    PutField<std::uint32_t>(info, 80, layout->plane_height - height);
    ff.av_frame_free(&decoded);
    return 0;
}

} // namespace Libraries::Videodec
