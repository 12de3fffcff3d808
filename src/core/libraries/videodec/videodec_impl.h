// The decoder behind a Videodec handle and the library's console records.
#pragma once

#include <cstdint>
#include <memory>

#include "core/libraries/error_codes.h"
#include "core/libraries/videodec/video_utils.h"
#include "core/libraries/videodec/videodec.h"

namespace Libraries::Videodec {

#include "core/libraries/videodec/videodec_errors.inc"

// VideodecDecoder::Create reads just maxWidth and maxHeight from this record.
struct OrbisVideodecConfigInfo {
    std::uint64_t thisSize;
    std::uint64_t unused8;
    std::uint32_t levelLimit;
    std::int32_t maxWidth;
    std::int32_t maxHeight;
    std::int32_t maxReferenceCount;
    std::uint64_t unused32;
};
static_assert(sizeof(OrbisVideodecConfigInfo) == 40);

struct OrbisVideodecResourceInfo {
    std::uint64_t thisSize;
    std::uint64_t memorySize1;
    void* memory1;
    std::uint64_t memorySize2;
    void* memory2;
    std::uint64_t maxFrameBufferSize;
    std::uint32_t frameBufferAlignment;
    std::uint32_t unused52;
};
// The pointers and 64-bit sizes fill bytes 0 to 47, which leaves frameBufferAlignment at 48
// without padding.
static_assert(sizeof(OrbisVideodecResourceInfo) == 56);

struct OrbisVideodecCtrl {
    std::uint64_t thisSize;
    std::uint64_t handle;
    std::uint64_t version;
};
static_assert(sizeof(OrbisVideodecCtrl) == 24);

// Has no accepted flag as the Videodec2 record does; the outcome is told by byte 8 of the picture
// info.
struct OrbisVideodecFrameBuffer {
    std::uint64_t thisSize;
    void* frameBuffer;
    std::uint64_t frameBufferSize;
};
static_assert(sizeof(OrbisVideodecFrameBuffer) == 24);

// Written by offset: only the console's fields, every other byte stays the game's.
struct OrbisVideodecPictureInfo {
    // The last field ReceiveOne writes starts at 80 and is 4 bytes long, so bytes from 84 on are
    // left alone.
    std::uint8_t bytes[112];
};
constexpr std::uint64_t VideodecPictureInfoSize = 112;

// Keeps no queue of its own: each call takes at most one picture from the codec, and one that does
// not fit the buffer is gone.
class VideodecDecoder {
public:
    // Null, logged, when FFmpeg's H.264 decoder cannot be had or opened.
    static std::unique_ptr<VideodecDecoder> Create(const OrbisVideodecConfigInfo& config,
                                                   bool& found);

    std::int32_t Decode(const OrbisVideodecInputData& input, OrbisVideodecFrameBuffer& frame,
                        OrbisVideodecPictureInfo& picture);
    std::int32_t Flush(OrbisVideodecFrameBuffer& frame, OrbisVideodecPictureInfo& picture);
    // Discards the codec's buffered state, so pictures not yet flushed out are lost.
    void Reset();

private:
    std::int32_t ReceiveOne(OrbisVideodecFrameBuffer& frame, OrbisVideodecPictureInfo& picture);

    // Null after a failed creation, but such a decoder is not handed out, so the methods use it
    // unchecked.
    std::unique_ptr<StampedDecoder> codec;
};

} // namespace Libraries::Videodec
