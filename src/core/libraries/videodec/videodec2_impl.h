// The decoder behind a Videodec2 handle and the library's console records.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "core/libraries/error_codes.h"
#include "core/libraries/videodec/video_utils.h"
#include "core/libraries/videodec/videodec2.h"

namespace Libraries::Vdec2 {

#include "core/libraries/videodec/videodec2_errors.inc"

// These alias the shared Videodec values, so a codecType from the game can be handed to the shared
// helpers unchanged.
constexpr std::uint32_t ORBIS_VIDEODEC2_CODEC_TYPE_AVC = Videodec::CodecTypeAvc;
constexpr std::uint32_t ORBIS_VIDEODEC2_CODEC_TYPE_HEVC = Videodec::CodecTypeHevc;
using Videodec::AvcPictureInfoSize;
using Videodec::HevcPictureInfoSize;

using OrbisVideodec2ComputeMemoryInfo = Videodec::ComputeMemoryInfo;

using OrbisVideodec2ComputeConfigInfo = Videodec::ComputeConfigInfo;

// The shared head fills the first 32 bytes: 72 minus the 40 declared here. That puts pipelineDepth
// at 36 and threadPriority at 56.
struct OrbisVideodec2DecoderConfigInfo : Videodec::DecoderConfigHead {
    std::uint32_t unused32;
    std::uint32_t pipelineDepth;
    std::uint8_t unused40[16];
    std::uint32_t threadPriority;
    std::uint8_t unused60[12];
};
static_assert(sizeof(OrbisVideodec2DecoderConfigInfo) == 72);

struct OrbisVideodec2DecoderMemoryInfo : Videodec::DecoderMemoryHead {
    std::uint64_t maxFrameBufferSize;
    std::uint32_t frameBufferAlignment;
    std::uint32_t unused68;
};
// The head takes 56 bytes here, so maxFrameBufferSize sits at 56 and frameBufferAlignment at 64.
static_assert(sizeof(OrbisVideodec2DecoderMemoryInfo) == 72);

struct OrbisVideodec2FrameBuffer {
    std::uint64_t thisSize;
    void* frameBuffer;
    // Has to cover the NV12 picture and the codec's picture-info record behind it, or Deliver
    // refuses the buffer.
    std::uint64_t frameBufferSize;
    // Set to 1 once a picture has been copied in; Decode and Flush clear it first.
    std::uint8_t isAccepted;
    std::uint8_t unused25[7];
};
static_assert(sizeof(OrbisVideodec2FrameBuffer) == 32);

// The game reads this by offset, so fields must keep their order. Without the last two the record
// ends after frameBufferSize, at 48 bytes.
struct OrbisVideodec2OutputInfo {
    std::uint64_t thisSize;
    std::uint8_t isValid;
    std::uint8_t isErrorFrame;
    std::uint8_t pictureCount;
    std::uint8_t unused11;
    std::uint32_t codecType;
    std::uint32_t frameWidth;
    std::uint32_t framePitch;
    std::uint32_t frameHeight;
    std::uint32_t unused28;
    void* frameBuffer;
    std::uint64_t frameBufferSize;
    // Only in the 56-byte form.
    std::uint32_t frameFormat;
    std::uint32_t framePitchInBytes;
};
static_assert(sizeof(OrbisVideodec2OutputInfo) == 56);

struct OrbisVideodec2DirectMemoryInfo {
    std::uint64_t thisSize;
    std::uint64_t length;
    void* address;
    std::uint64_t unused24;
};
static_assert(sizeof(OrbisVideodec2DirectMemoryInfo) == 32);

// Owns one codec and the pictures it has given but the game has not yet received. It has no lock,
// so calls on one decoder must not overlap.
class VdecDecoder {
public:
    // Null, logged, when FFmpeg cannot give the configured codec.
    static std::unique_ptr<VdecDecoder> Create(const OrbisVideodec2DecoderConfigInfo& config);
    ~VdecDecoder();

    std::int32_t Decode(const OrbisVideodec2InputData& input, OrbisVideodec2FrameBuffer& frame,
                        OrbisVideodec2OutputInfo& output);
    std::int32_t Flush(OrbisVideodec2FrameBuffer& frame, OrbisVideodec2OutputInfo& output);
    void Reset();

private:
    explicit VdecDecoder(const OrbisVideodec2DecoderConfigInfo& config) : config{config} {}
    void ReceiveFrames();
    std::int32_t Deliver(OrbisVideodec2FrameBuffer& frame, OrbisVideodec2OutputInfo& output,
                         bool decoding);

    // A copy, so the game's record need not outlive creation; Deliver reads codecType from it for
    // each picture.
    OrbisVideodec2DecoderConfigInfo config;
    std::unique_ptr<Videodec::StampedDecoder> codec;
    // Owned frames, oldest first. Whatever removes an entry must also free it.
    std::deque<AVFrame*> pictures;
};

} // namespace Libraries::Vdec2
