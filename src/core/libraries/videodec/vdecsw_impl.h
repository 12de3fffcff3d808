// The decoder behind a Vdecsw handle, its worker thread and the library's console records.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/libraries/error_codes.h"
#include "core/libraries/videodec/video_utils.h"

namespace Libraries::Vdecsw {

#include "core/libraries/videodec/vdecsw_errors.inc"

constexpr std::uint32_t ORBIS_VDECSW_CODEC_TYPE_AVC = Videodec::CodecTypeAvc;
constexpr std::uint32_t ORBIS_VDECSW_CODEC_TYPE_HEVC = Videodec::CodecTypeHevc;
using Videodec::AvcPictureInfoSize;
using Videodec::HevcPictureInfoSize;

using OrbisVdecswComputeMemoryInfo = Videodec::ComputeMemoryInfo;

using OrbisVdecswComputeConfigInfo = Videodec::ComputeConfigInfo;

// 72 bytes, or 80 in the longer form; the fields read lie in the first 32.
struct OrbisVdecswDecoderConfigInfo : Videodec::DecoderConfigHead {
    // The inherited head takes the first 32 bytes, and 32 + 40 gives the 72 asserted below.
    std::uint8_t unused32[40];
};
// The game fills this record, so its layout must match the console's byte for byte. The same holds
// for the asserts that follow.
static_assert(sizeof(OrbisVdecswDecoderConfigInfo) == 72);

struct OrbisVdecswDecoderMemoryInfo : Videodec::DecoderMemoryHead {
    std::uint64_t frameBufferSize;
    std::uint32_t frameBufferAlignment;
    std::uint32_t unused68;
};
static_assert(sizeof(OrbisVdecswDecoderMemoryInfo) == 72);

struct OrbisVdecswDecodeInput {
    std::uint64_t thisSize;
    std::uint64_t auAddress;
    std::uint64_t auSize;
    // The two stamps and `attachedData` do not steer the decoding. They are kept beside the access
    // unit and come back with the picture made from it.
    std::int64_t pts;
    std::int64_t dts;
    std::uint64_t attachedData;
};
static_assert(sizeof(OrbisVdecswDecodeInput) == 48);

struct OrbisVdecswInputResult {
    std::uint64_t thisSize;
    std::uint64_t auAddress;
    std::uint32_t pictureCount;
    std::uint32_t unused20;
};
static_assert(sizeof(OrbisVdecswInputResult) == 24);

// `size` must cover the NV12 picture with its aligned pitch and height plus the information block
// behind it, or Deliver refuses the buffer.
struct OrbisVdecswFrameBuffer {
    std::uint64_t thisSize;
    std::uint64_t address;
    std::uint64_t size;
};
static_assert(sizeof(OrbisVdecswFrameBuffer) == 24);

// The form in use is told by `thisSize`: the shorter one ends at byte 48, right before
// `frameFormat`, so the last two fields may be touched only when it says 56.
struct OrbisVdecswOutputInfo {
    std::uint64_t thisSize;
    std::uint8_t isValid;
    std::uint8_t isLast;
    std::uint8_t unused10;
    std::uint8_t pictureCount;
    std::uint32_t codecType;
    std::uint32_t frameWidth;
    std::uint32_t framePitch;
    std::uint32_t frameHeight;
    std::uint8_t unused28;
    std::uint8_t unused29[3];
    std::uint64_t frameBuffer;
    std::uint64_t frameBufferSize;
    // Only in the 56-byte form.
    std::uint32_t frameFormat;
    std::uint32_t framePitchInBytes;
};
static_assert(sizeof(OrbisVdecswOutputInfo) == 56);

// The game's threads call the public methods while one worker owns the decoding. The private
// methods run on the worker, except Deliver, which runs on the thread that asks for the picture.
class VdecDecoder {
public:
    // Null, logged, when FFmpeg cannot give the codec.
    static std::unique_ptr<VdecDecoder> Create(const OrbisVdecswDecoderConfigInfo& config);
    ~VdecDecoder();

    std::int32_t SetDecodeInput(const OrbisVdecswDecodeInput& input);
    void FinalizeDecodeSequence();
    void Reset();
    std::int32_t SyncDecodeInput(OrbisVdecswInputResult& result, bool wait);
    std::int32_t SetDecodeOutput(const OrbisVdecswFrameBuffer& frame);
    std::int32_t SyncDecodeOutput(OrbisVdecswOutputInfo& output, bool wait);

private:
    enum class Kind { AccessUnit, EndOfSequence, Reset };
    struct Command {
        Kind kind;
        std::vector<std::uint8_t> bytes;
        // Meaningful for AccessUnit alone; the other kinds leave it and `bytes` empty.
        OrbisVdecswDecodeInput input;
    };
    struct Result {
        std::uint64_t address;
        std::uint32_t count;
        // 0, or ORBIS_VDECSW_ERROR_API_FAIL when the packet could not be made or sent.
        std::int32_t code;
    };

    VdecDecoder() = default;
    void Work(std::stop_token stop);
    void ProcessInput(const Command& command);
    std::uint32_t ReceiveFrames();
    void Record(const Result& result);
    // Delivers `picture` into `frame` (the picture is freed), or gives it back when it does not
    // fit.
    std::int32_t Deliver(AVFrame* picture, const OrbisVdecswFrameBuffer& frame, bool last,
                         OrbisVdecswOutputInfo& output);

    std::unique_ptr<Videodec::StampedDecoder> codec;
    bool avc = true;
    std::uint32_t codec_type = ORBIS_VDECSW_CODEC_TYPE_AVC;

    // Guards the queues, counters, flags and frame buffer below. `codec`, `avc` and `codec_type`
    // are set before the worker starts, and decoding runs outside the lock.
    std::mutex mutex;
    // Shared by the worker, waiting for commands, and SyncDecodeInput, waiting for results. Notify
    // all of them: a single wake-up could reach the wrong one.
    std::condition_variable_any input_ready;
    std::condition_variable_any output_ready;
    std::deque<Command> inputs;
    std::deque<Result> results;
    // Access units set whose result has not been collected: those queued, the one being decoded
    // and those in `results`.
    std::uint32_t pending = 0;
    bool end_of_sequence = false;
    OrbisVdecswFrameBuffer output_buffer{};
    bool output_set = false;
    // Frames owned by the queue, in the order the codec gave them out. Whoever takes one out must
    // free it or put it back.
    std::deque<AVFrame*> pictures;
    std::jthread worker;
};

} // namespace Libraries::Vdecsw
