/*
 * Checks the game's records and turns the library's exported calls into calls on VideodecDecoder
 * objects. The game asks for memory sizes, creates a decoder, then decodes, flushes or resets it
 * and finally deletes it. Creation enters the decoder in the `decoders` registry and writes its
 * address into the control record as the handle. Later calls look that address up before using it
 * as an object, and refuse bad pointers, sizes and handles with the codes held in `Front`.
 */
#include "core/libraries/videodec/videodec.h"

#include <algorithm>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/videodec/videodec_impl.h"
#include "core/memory.h"

namespace Libraries::Videodec {

namespace {

constexpr const char* LibraryName = "libSceVideodec";

// Holds plain pointers and frees nothing itself: a decoder lives from Adopt at creation until
// sceVideodecDeleteDecoder removes and deletes it.
HandleRegistry<VideodecDecoder> decoders;

constexpr FrontEnd Front{Common::Log::Class::Lib_Videodec, ORBIS_VIDEODEC_ERROR_ARGUMENT_POINTER,
                         ORBIS_VIDEODEC_ERROR_STRUCT_SIZE, ORBIS_VIDEODEC_ERROR_HANDLE,
                         "Invalid decoder handle"};

// The decoder a control record names, when it is one of ours.
VideodecDecoder* DecoderOf(const OrbisVideodecCtrl* ctrl) {
    // The handle is a number from game memory, so the pointer made of it is only compared here; it
    // must not be followed unless the registry knows it. The caller has to make sure that `ctrl`
    // is readable.
    auto* const decoder = reinterpret_cast<VideodecDecoder*>(ctrl->handle);
    return decoders.Contains(decoder) ? decoder : nullptr;
}

std::int32_t CheckConfig(const OrbisVideodecConfigInfo* config,
                         const OrbisVideodecResourceInfo* resource) {
    // Has to come before the size test, which reads from both records. Null records are refused
    // here as well.
    if (!Readable(config) || !Readable(resource)) {
        return RefuseArguments(Front);
    }
    if (config->thisSize != sizeof(OrbisVideodecConfigInfo) ||
        resource->thisSize != sizeof(OrbisVideodecResourceInfo)) {
        return RefuseStructSize(Front);
    }
    return 0;
}

} // namespace

std::int32_t sceVideodecQueryResourceInfo(const OrbisVideodecConfigInfo* config,
                                          OrbisVideodecResourceInfo* resource) {
    LOG_INFO(Lib_Videodec, "called");
    // Null is left to CheckConfig, which refuses it with the same code. This catches a record that
    // is there but could not take the answers stored below.
    if (resource != nullptr && !Writable(resource)) {
        return RefuseArguments(Front);
    }
    if (const std::int32_t refused = CheckConfig(config, resource); refused != 0) {
        return refused;
    }
    // Rows are rounded up to 256 bytes here, against 64 in SetDecoderMemory. For 1920x1080 that is
    // a pitch of 2048 and a height of 1088: 2048 * 1088 * 3 / 2 = 3342336 bytes, and 16384 more
    // for picture information make 3358720.
    const std::uint64_t frame =
        DecoderFrameBufferBytes(config->maxWidth, config->maxHeight, config->levelLimit, 256);
    // Frames to make room for: the reference pictures and two more, or 10 when the count is below
    // 1. A count of 4 gives 6 frames, so memorySize2 becomes 6 * frame + 8 MiB. The cast comes
    // before the addition so that sum and product are worked out in 64 bits.
    const std::uint64_t pictures = config->maxReferenceCount >= 1
                                       ? static_cast<std::uint64_t>(config->maxReferenceCount) + 2
                                       : 10;
    resource->thisSize = sizeof(OrbisVideodecResourceInfo);
    resource->memorySize1 = 0x1000000;
    resource->memory1 = nullptr;
    resource->memorySize2 = pictures * frame + 0x800000;
    resource->memory2 = nullptr;
    resource->maxFrameBufferSize = frame;
    resource->frameBufferAlignment = 256;
    return 0;
}

std::int32_t sceVideodecCreateDecoder(const OrbisVideodecConfigInfo* config,
                                      const OrbisVideodecResourceInfo* resource,
                                      OrbisVideodecCtrl* ctrl) {
    LOG_INFO(Lib_Videodec, "called");
    // Tested before anything is made, so that no decoder is created without a place to store its
    // handle.
    if (!Writable(ctrl)) {
        return RefuseArguments(Front);
    }
    if (const std::int32_t refused = CheckConfig(config, resource); refused != 0) {
        return refused;
    }
    bool found = false;
    std::unique_ptr<VideodecDecoder> decoder = VideodecDecoder::Create(*config, found);
    // Two failures are kept apart: an absent FFmpeg decoder is asserted on, while a null result
    // with `found` set goes back to the game as an API failure.
    ASSERT_MSG(found, "FFmpeg gives no H.264 decoder");
    if (decoder == nullptr) {
        return ORBIS_VIDEODEC_ERROR_API_FAIL;
    }
    ctrl->thisSize = sizeof(OrbisVideodecCtrl);
    // Adopt registers the object and gives up the unique_ptr's ownership, so from here on only a
    // delete call frees it.
    ctrl->handle = reinterpret_cast<std::uint64_t>(decoders.Adopt(std::move(decoder)));
    ctrl->version = 1;
    return 0;
}

std::int32_t sceVideodecDecode(OrbisVideodecCtrl* ctrl, const OrbisVideodecInputData* input,
                               OrbisVideodecFrameBuffer* frame, OrbisVideodecPictureInfo* picture) {
    if (!Readable(ctrl) || !Readable(input) || !Readable(frame) || !Writable(picture)) {
        return RefuseArguments(Front);
    }
    if (ctrl->thisSize != sizeof(OrbisVideodecCtrl) ||
        frame->thisSize != sizeof(OrbisVideodecFrameBuffer)) {
        return RefuseStructSize(Front);
    }
    VideodecDecoder* const decoder = DecoderOf(ctrl);
    if (decoder == nullptr) {
        return RefuseDecoder(Front);
    }
    return decoder->Decode(*input, *frame, *picture);
}

std::int32_t sceVideodecFlush(OrbisVideodecCtrl* ctrl, OrbisVideodecFrameBuffer* frame,
                              OrbisVideodecPictureInfo* picture) {
    LOG_INFO(Lib_Videodec, "called");
    if (!Readable(frame) || !Writable(picture)) {
        return RefuseArguments(Front);
    }
    std::uint64_t picture_size;
    // The picture record is raw bytes at this point; memcpy reads its leading 64-bit size without
    // asking for any alignment.
    std::memcpy(&picture_size, picture->bytes, 8);
    if (frame->thisSize != sizeof(OrbisVideodecFrameBuffer) ||
        picture_size != VideodecPictureInfoSize) {
        return RefuseStructSize(Front);
    }
    // An unreadable control record is answered like an unknown handle, and only after the frame
    // and picture records have passed.
    VideodecDecoder* const decoder = Readable(ctrl) ? DecoderOf(ctrl) : nullptr;
    if (decoder == nullptr) {
        return RefuseDecoder(Front);
    }
    return decoder->Flush(*frame, *picture);
}

std::int32_t sceVideodecDeleteDecoder(OrbisVideodecCtrl* ctrl) {
    LOG_INFO(Lib_Videodec, "(STUBBED) called");
    if (!Readable(ctrl)) {
        return RefuseDecoder(Front);
    }
    auto* const decoder = reinterpret_cast<VideodecDecoder*>(ctrl->handle);
    // Remove looks up and unregisters under one lock, so of two deletes of the same handle one
    // reaches `delete` and the other is refused.
    if (!decoders.Remove(decoder)) {
        return RefuseDecoder(Front);
    }
    delete decoder;
    return 0;
}

LIB_STUB(Lib_Videodec, sceVideodecMapMemory)

std::int32_t sceVideodecReset(OrbisVideodecCtrl* ctrl) {
    LOG_INFO(Lib_Videodec, "(STUBBED) called");
    // Unlike decode and flush, a reset answers 0 for an unreadable record or an unknown handle
    // too, and then touches no decoder.
    if (Readable(ctrl)) {
        if (VideodecDecoder* const decoder = DecoderOf(ctrl); decoder != nullptr) {
            decoder->Reset();
        }
    }
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, LibraryName};
    add("qkgRiwHyheU", sceVideodecCreateDecoder);
    add("q0W5GJMovMs", sceVideodecDecode);
    add("U0kpGF1cl90", sceVideodecDeleteDecoder);
    add("jeigLlKdp5I", sceVideodecFlush);
    add("kg+lH0V61hM", sceVideodecMapMemory);
    add("leCAscipfFY", sceVideodecQueryResourceInfo);
    add("f8AgDv-1X8A", sceVideodecReset);
}

} // namespace Libraries::Videodec
